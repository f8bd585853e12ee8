// The header object with its tree: which refresh each header and column
// change asks for, columns inserted and moved in the collection, the
// header in the stored form (with the option sets and the old "Options"
// set), and what loading finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/classes.h"
#include "classlib/textform.h"
#include "lazytree/tree_header.h"
#include "lazytree/tree_options.h"
#include "stream_helpers.h"

namespace kelm::lazytree {
namespace {

using classlib::New;
using classlib::TComponent;
using Log = std::vector<std::string>;

// Stands in for the tree's answers and records what the header asks of it.
class TRecordingHeaderHost : public THeaderHost {
 public:
  // The geometry handed to the header on every HeaderView call. Cases change its Loading and
  // HasWindow flags between steps to steer which refreshes and which clamps the header applies.
  TTreeGeometry view;
  bool updating = false;
  Log log;

  // A window of 600 by 400 client pixels. ValuesAfterTheChanges derives its height limit from the
  // 400: 10 % of 400 plus the 10-pixel header height gives 41.
  TRecordingHeaderHost() {
    view.HasWindow = true;
    view.ClientWidth = 600;
    view.ClientHeight = 400;
    view.TreeHeight = 420;
  }
  // Copies the whole struct, so the header sees the flags as they are at the moment it asks.
  void HeaderView(TTreeGeometry& v) override { v = view; }
  bool HeaderTreeUpdating() const override { return updating; }
  void HeaderRepaintTree() override { log.emplace_back("tree"); }
  void HeaderRepaint(int column) override {
    // A negative column is logged as a whole-header repaint ("header"), any other as "cell N". The
    // expected logs below tell the two apart this way.
    log.push_back(column < 0 ? "header" : "cell " + std::to_string(column));
  }
  void HeaderRefreshFrame() override { log.emplace_back("frame"); }
  void HeaderHeightChanged() override { log.emplace_back("height"); }
  void HeaderUpdateHorizontalScrollBar() override { log.emplace_back("hscroll"); }
  void HeaderColumnResized(int column) override {
    log.push_back("resized " + std::to_string(column));
  }
  void HeaderCancelEditing() override { log.emplace_back("cancel edit"); }
  void HeaderMainColumnChanged(int column) override {
    log.push_back("main " + std::to_string(column));
  }
  void HeaderSortChanged() override { log.emplace_back("sort"); }
  // A fixed colour, so a column that follows its parent's colour can be checked by value
  // (0x00C0FFEE at the coParentColor step).
  uint32_t HeaderColor() const override { return 0x00C0FFEE; }
};

// A header of its own plus a recording host, attached before any column exists. The constructor
// clears the log, so the refreshes from adding columns never count towards a case.
struct THeaderFixture {
  TRecordingHeaderHost host;
  // Created in the member initializer, after the host because the host is declared first. The
  // destructor body frees it while the host still exists.
  TLTCustomHeader* header = New<TLTCustomHeader>();

  // Each added column starts 50 pixels wide, as the width and hit-test checks below rely on.
  explicit THeaderFixture(int columns) {
    header->SetHost(&host);
    for (int i = 0; i < columns; ++i) header->Columns()->Add();
    // Adding columns already asks the host for refreshes; clearing here keeps them out of every
    // expectation.
    host.log.clear();
  }
  ~THeaderFixture() { classlib::Free(header); }
  // The header pointer is owned; a copy would free it twice.
  THeaderFixture(const THeaderFixture&) = delete;
  THeaderFixture& operator=(const THeaderFixture&) = delete;
  // Returns a reference into the collection, so changes go straight to the header's column.
  TLazyTreeColumn& Column(int i) const { return *header->Columns()->Items(i); }
};

// Each case gets a fresh four-column fixture, then runs prepare, clears the log and runs act. Only
// what act asks of the host is compared, in order. The first case shows the default height is 17,
// since setting 17 asks for nothing.
TEST(TreeHeaderHost, EachChangeAsksForItsRefresh) {
  struct TCase {
    const char* name;
    // Whatever prepare triggers is cleared at the loop's log reset, so it can set up state, such
    // as a prior sort column, freely.
    std::function<void(THeaderFixture&)> prepare;  // not recorded
    std::function<void(THeaderFixture&)> act;
    Log expected;
  };
  auto none = [](THeaderFixture&) {};
  auto loading = [](THeaderFixture& f) { f.host.view.Loading = true; };
  auto noWindow = [](THeaderFixture& f) { f.host.view.HasWindow = false; };
  // With four columns, out-of-range main and sort columns clamp to 3. Moving the sort column from
  // 1 to 9 therefore repaints the old cell 1 and the new cell 3 before the sort notice.
  const std::vector<TCase> cases = {
      {"equal height", none, [](THeaderFixture& f) { f.header->SetHeight(17); }, {}},
      {"height", none, [](THeaderFixture& f) { f.header->SetHeight(30); }, {"frame", "height"}},
      {"height while loading",
       loading,
       [](THeaderFixture& f) { f.header->SetHeight(30); },
       {"height"}},
      {"height without a window", noWindow, [](THeaderFixture& f) { f.header->SetHeight(30); }, {}},
      {"default height takes the height along",
       none,
       [](THeaderFixture& f) { f.header->SetDefaultHeight(20); },
       {"frame", "height"}},
      {"main column clamps",
       none,
       [](THeaderFixture& f) { f.header->SetMainColumn(7); },
       {"main 3"}},
      {"main column while loading",
       loading,
       [](THeaderFixture& f) { f.header->SetMainColumn(7); },
       {}},
      {"sort column",
       none,
       [](THeaderFixture& f) { f.header->SetSortColumn(1); },
       {"cell 1", "sort"}},
      {"sort column moves",
       [](THeaderFixture& f) { f.header->SetSortColumn(1); },
       [](THeaderFixture& f) { f.header->SetSortColumn(9); },
       {"cell 1", "cell 3", "sort"}},
      {"sort direction",
       none,
       [](THeaderFixture& f) { f.header->SetSortDirection(sdDescending); },
       {"header", "sort"}},
      {"header shown",
       none,
       [](THeaderFixture& f) {
         // Showing the header changes the frame, so the frame is refreshed before the header and
         // then the tree are repainted.
         f.header->SetOptions(f.header->Options() + TLTHeaderOptions{hoVisible});
       },
       {"frame", "header", "tree"}},
      {"auto-resize on",
       none,
       [](THeaderFixture& f) {
         // Turning auto-resize on first sends a resize notice for column 0, then the scroll-bar
         // update. The tree is repainted on both sides of the header repaint.
         f.header->SetOptions(f.header->Options() + TLTHeaderOptions{hoAutoResize});
       },
       {"resized 0", "hscroll", "tree", "header", "tree"}},
      {"options while loading",
       loading,
       [](THeaderFixture& f) {
         // While the host reports loading, the option change is kept but asks the host for
         // nothing.
         f.header->SetOptions(f.header->Options() + TLTHeaderOptions{hoVisible});
       },
       {}},
      {"style",
       none,
       [](THeaderFixture& f) { f.header->SetStyle(TLTHeaderStyle::hsPlates); },
       {"header"}},
      {"style while loading",
       loading,
       [](THeaderFixture& f) { f.header->SetStyle(TLTHeaderStyle::hsPlates); },
       {}},
      {"background",
       none,
       [](THeaderFixture& f) { f.header->SetBackground(0x123456); },
       {"header"}},
      {"height limit",
       none,
       [](THeaderFixture& f) { f.header->FixedAreaConstraints()->SetMinHeightPercent(10); },
       {"frame", "height"}},
      {"column text", none, [](THeaderFixture& f) { f.Column(1).SetText(u"x"); }, {"cell 1"}},
      {"column alignment",
       none,
       [](THeaderFixture& f) { f.Column(1).SetAlignment(TAlignment::taCenter); },
       {"cell 1", "tree"}},
      {"caption alignment",
       none,
       [](THeaderFixture& f) { f.Column(1).SetCaptionAlignment(TAlignment::taCenter); },
       {"cell 1"}},
      {"column width", none, [](THeaderFixture& f) { f.Column(1).SetWidth(80); }, {"resized 1"}},
      {"column position",
       none,
       [](THeaderFixture& f) { f.Column(1).SetPosition(3); },
       {"cancel edit", "cell 1", "header", "tree"}},
      {"equal column position", none, [](THeaderFixture& f) { f.Column(1).SetPosition(1); }, {}},
      {"column hidden",
       none,
       [](THeaderFixture& f) {
         // Hiding a column repaints its cell, the header and the tree. The horizontal scroll bar
         // is updated last, because the total width shrank.
         f.Column(1).SetOptions(f.Column(1).Options() - TLTColumnOptions{coVisible});
       },
       {"cell 1", "header", "tree", "hscroll"}},
      {"column hidden while the tree is updating",
       [](THeaderFixture& f) { f.host.updating = true; },
       [](THeaderFixture& f) {
         // Same change while HeaderTreeUpdating answers true: the tree repaint is left out, the
         // scroll-bar update is not.
         f.Column(1).SetOptions(f.Column(1).Options() - TLTColumnOptions{coVisible});
       },
       {"cell 1", "header", "hscroll"}},
      {"column fixed",
       none,
       [](THeaderFixture& f) {
         // Fixing a column only touches the header's own drawing: its cell and the header, no tree
         // repaint.
         f.Column(1).SetOptions(f.Column(1).Options() + TLTColumnOptions{coFixed});
       },
       {"cell 1", "header"}},
      {"column follows the tree's colour again",
       [](THeaderFixture& f) { f.Column(1).SetColor(0x000000FF); },
       [](THeaderFixture& f) {
         // The column had its own colour from prepare. Switching back to the parent colour
         // repaints the cell and the tree, whose cells use that colour.
         f.Column(1).SetOptions(f.Column(1).Options() + TLTColumnOptions{coParentColor});
       },
       {"cell 1", "tree"}},
      {"column moved in the collection",
       none,
       [](THeaderFixture& f) { f.Column(3).SetIndex(0); },
       {"hscroll", "header", "tree"}},
      {"damaged stream",
       none,
       [](THeaderFixture& f) {
         // Three 0xFF bytes are no valid header stream. Loading them must throw EReadError, and
         // the host still gets the same column-resize notice for -1 that a finished read sends.
         const uint8_t bytes[] = {0xFF, 0xFF, 0xFF};
         EXPECT_THROW(f.header->LoadFromBytes(bytes, sizeof bytes), classlib::EReadError);
       },
       {"resized -1"}},
  };
  // Fresh fixture per case, so no state from one case leaks into the next.
  for (const TCase& tc : cases) {
    THeaderFixture f(4);
    tc.prepare(f);
    // Clears what prepare logged; see the prepare field.
    f.host.log.clear();
    tc.act(f);
    // The case name is streamed onto the failure message, since all cases share one assertion
    // line.
    EXPECT_EQ(f.host.log, tc.expected) << tc.name;
  }
}

// The values behind the refreshes above.
TEST(TreeHeaderHost, ValuesAfterTheChanges) {
  // Four columns of 50 pixels; the host has a window and a 400-pixel client height.
  THeaderFixture f(4);
  f.host.view.HasWindow = false;
  // Without a window no limit is applied, so 3 is stored as given.
  f.header->SetHeight(3);  // kept unchecked until a window exists
  EXPECT_EQ(f.header->Height(), 3);
  f.host.view.HasWindow = true;
  // With a window the same value is checked again and raised to the minimum height.
  f.header->SetHeight(3);
  EXPECT_EQ(f.header->Height(), 10);  // MinHeight

  // Height limits of 10 % of the client plus header height (400 + 10).
  f.header->FixedAreaConstraints()->SetMinHeightPercent(10);
  // The percentage limit is taken from client height plus current header height: 10 % of (400 +
  // 10) = 41. Setting the limit lifts the height from 10 to 41.
  EXPECT_EQ(f.header->Height(), 41);
  // 20000 is clamped to MaxHeight, 10000. The height only follows a default it currently equals,
  // and 41 is not the old default, so it stays 41.
  f.header->SetDefaultHeight(20000);  // clamped to MaxHeight; the height is not at the default
  EXPECT_EQ(f.header->DefaultHeight(), 10000);
  EXPECT_EQ(f.header->Height(), 41);

  // An explicit colour first, so the next step shows coParentColor overriding it.
  f.Column(1).SetColor(0x000000FF);
  f.Column(1).SetOptions(f.Column(1).Options() + TLTColumnOptions{coParentColor});
  EXPECT_EQ(f.Column(1).Color(), 0x00C0FFEEu);

  // While loading, the setters store values unchecked: 7 and 9 exceed the last index 3 but are
  // kept.
  f.host.view.Loading = true;
  f.header->SetMainColumn(7);
  f.header->SetSortColumn(9);
  EXPECT_EQ(f.header->Layout().SortColumn(), 9);  // as read, until loading ends
  f.host.view.Loading = false;
  // FinishLoading with no reading-direction reorder clamps both stored indices to the last column,
  // 3.
  f.header->FinishLoading(false);
  EXPECT_EQ(f.header->MainColumn(), 3);
  EXPECT_EQ(f.header->SortColumn(), 3);
}

// Inserting and moving items keeps each column's geometry with it, the
// shown order of the others, and every index that names a column.
TEST(TreeHeaderColumns, InsertAndIndexChangesCarryGeometryAndIndices) {
  // Each case builds four columns A–D with widths 10, 20, 30, 40. D is shown first and B, C and D
  // are named as main, sort and auto-size column, then act changes the collection. Afterwards
  // every width must still belong to its text, the shown order D A B C must survive, and the three
  // header indices must still name B, C and D.
  struct TCase {
    const char* name;
    std::function<void(TLazyTreeColumns&)> act;
    std::vector<std::u16string> expectedItems;
  };
  // Inserting at 0 shifts every stored index up by one. Moving D to index 0 turns B from index 1
  // into 2; the header must follow both.
  const std::vector<TCase> cases = {
      {"insert at the front",
       [](TLazyTreeColumns& c) { c.Insert(0); },
       {u"", u"A", u"B", u"C", u"D"}},
      {"insert in the middle",
       [](TLazyTreeColumns& c) { c.Insert(2); },
       {u"A", u"B", u"", u"C", u"D"}},
      {"last to the front",
       [](TLazyTreeColumns& c) { c.Items(3)->SetIndex(0); },
       {u"D", u"A", u"B", u"C"}},
      {"first to the back",
       [](TLazyTreeColumns& c) { c.Items(0)->SetIndex(3); },
       {u"B", u"C", u"D", u"A"}},
      {"out of range changes nothing",
       [](TLazyTreeColumns& c) { EXPECT_THROW(c.Items(1)->SetIndex(4), classlib::EListError); },
       {u"A", u"B", u"C", u"D"}},
  };
  // A fresh header with no columns per case, so all four are added with known texts and widths.
  for (const TCase& tc : cases) {
    THeaderFixture f(0);
    TLazyTreeColumns& columns = *f.header->Columns();
    const char16_t* texts[] = {u"A", u"B", u"C", u"D"};
    for (int i = 0; i < 4; ++i) {
      TLazyTreeColumn* c = columns.Add();
      c->SetText(texts[i]);
      c->SetWidth(10 * (i + 1));
    }
    // Giving D position 0 pushes the others one place right: shown order D A B C.
    columns.Items(3)->SetPosition(0);  // shown: D A B C
    f.header->SetMainColumn(1);        // B
    f.header->SetSortColumn(2);        // C
    f.header->SetAutoSizeIndex(3);     // D
    tc.act(columns);

    // Traces the assertions after the action with the case name.
    SCOPED_TRACE(tc.name);
    // Inserting makes five columns, moving keeps four; ASSERT stops the case before indexing past
    // the end.
    ASSERT_EQ(columns.Count(), static_cast<int>(tc.expectedItems.size()));
    std::vector<std::u16string> items, shown;
    for (int i = 0; i < columns.Count(); ++i) {
      const TLazyTreeColumn& c = *columns.Items(i);
      items.push_back(c.Text());
      // Widths stayed with their texts; a new column has the default.
      EXPECT_EQ(c.Width(), c.Text().empty() ? 50 : 10 * (c.Text()[0] - u'A' + 1));
    }
    EXPECT_EQ(items, tc.expectedItems);
    // PositionToIndex lists column indices in shown order. Each listed column must report its
    // place in that list as its Position.
    for (int32_t index : f.header->Layout().PositionToIndex()) {
      shown.push_back(columns.Items(index)->Text());
      EXPECT_EQ(columns.Items(index)->Position(), shown.size() - 1);
    }
    std::vector<std::u16string> expectedShown = {u"D", u"A", u"B", u"C"};
    // An inserted column is appended to the shown order, whatever its index in the collection.
    if (columns.Count() == 5) expectedShown.emplace_back(u"");  // a new column is shown last
    EXPECT_EQ(shown, expectedShown);
    EXPECT_EQ(columns.Items(f.header->MainColumn())->Text(), u"B");
    EXPECT_EQ(columns.Items(f.header->SortColumn())->Text(), u"C");
    EXPECT_EQ(columns.Items(f.header->AutoSizeIndex())->Text(), u"D");
    // Left edges are the running sum of widths in shown order: D 0, A 40, B 50, C 70, and the
    // inserted column 100.
    int left = 0;
    for (int32_t index : f.header->Layout().PositionToIndex()) {
      EXPECT_EQ(f.header->Layout().Column(index).Left, left);
      left += columns.Items(index)->Width();
    }
  }
}

// Auto-fitting walks the positions of the range inside one operation,
// skipping hidden, fixed-size, refused and cancelled columns.
class TFittingHost : public TRecordingHeaderHost {
 public:
  // The column the per-column event refuses; -1 refuses none.
  int refuse = -1;
  // The column at whose per-column event the operation is marked cancelled; -1 never.
  int cancelAt = -1;
  // Once set, HeaderOperationCanceled answers true for the rest of the fitting run.
  bool cancelled = false;
  // Replaces whatever type the header passes into the before-all event, so each case chooses smart
  // fitting by this value.
  TSmartAutoFitType forceAll = smaUseColumnOption;  // what the first event answers

  void HeaderBeginOperation() override { log.emplace_back("begin"); }
  void HeaderEndOperation() override { log.emplace_back("end"); }
  bool HeaderOperationCanceled() override { return cancelled; }
  // Logs first, then overwrites the type; the header must use the answer it gets back.
  void HeaderBeforeAutoFitColumns(TSmartAutoFitType& type) override {
    log.emplace_back("before all");
    type = forceAll;
  }
  // The flag is set before answering. The "cancelled" case shows the header checks cancellation
  // after this event: column 0 is neither measured nor fitted.
  bool HeaderBeforeAutoFitColumn(int column, TSmartAutoFitType&) override {
    if (column == cancelAt) cancelled = true;
    return column != refuse;
  }
  void HeaderAfterAutoFitColumn(int column) override {
    log.push_back("after " + std::to_string(column));
  }
  void HeaderAfterAutoFitColumns() override { log.emplace_back("after all"); }
  // The answer grows with the column index (column 2 gives 102), so each resulting width shows
  // which column was measured.
  int HeaderWidestContent(int column, bool smart) override {
    log.push_back("measure " + std::to_string(column) + (smart ? " smart" : ""));
    return 100 + column;
  }
};

// Four columns shown in order 3 0 1 2, column 1 hidden and column 2 marked smart. Each case fits a
// position range under a type the host forces, and checks the events in order and the resulting
// widths. In the first case, hidden column 1 is skipped and column 2 alone is measured smart
// because of its option. Positions 1 to 2 are columns 0 and 1, so only 0 is fitted. In the third
// case -5..99 covers every position and column 0 is refused. When start exceeds end, no begin/end
// pair is sent at all.
TEST(TreeHeaderColumns, FitColumnsToContent) {
  struct TCase {
    const char* name;
    TSmartAutoFitType type;
    int start, end, refuse, cancelAt;
    Log expected;
    std::vector<int> widths;
  };
  // Shown order 3 0 1 2; column 1 hidden; column 2 smart.
  const std::vector<TCase> cases = {
      {"all, by each column's option",
       smaUseColumnOption,
       0,
       -1,
       -1,
       -1,
       Log{"begin", "before all", "measure 3", "after 3", "measure 0", "after 0", "measure 2 smart",
           "after 2", "after all", "end"},
       {100, 50, 102, 103}},
      {"positions 1 to 2, all smart",
       smaAllColumns,
       1,
       2,
       -1,
       -1,
       Log{"begin", "before all", "measure 0 smart", "after 0", "after all", "end"},
       {100, 50, 50, 50}},
      {"none smart, one refused",
       smaNoColumn,
       -5,
       99,
       0,
       -1,
       Log{"begin", "before all", "measure 3", "after 3", "measure 2", "after 2", "after all",
           "end"},
       {50, 50, 102, 103}},
      {"cancelled from column 0 on",
       smaUseColumnOption,
       0,
       -1,
       -1,
       0,
       Log{"begin", "before all", "measure 3", "after 3", "after all", "end"},
       {50, 50, 50, 103}},
      {"empty range", smaUseColumnOption, 3, 2, -1, -1, Log{}, {50, 50, 50, 50}},
  };
  // A host and header of their own per case, freed at the loop's end.
  for (const TCase& tc : cases) {
    TFittingHost host;
    host.forceAll = tc.type;
    host.refuse = tc.refuse;
    host.cancelAt = tc.cancelAt;
    TLTCustomHeader* header = New<TLTCustomHeader>();
    header->SetHost(&host);
    for (int i = 0; i < 4; ++i) header->Columns()->Add();
    // Position 0 for column 3 gives the shown order 3 0 1 2 that the position ranges refer to.
    header->Columns()->Items(3)->SetPosition(0);
    TLazyTreeColumn& hidden = *header->Columns()->Items(1);
    hidden.SetOptions(hidden.Options() - TLTColumnOptions{coVisible});
    TLazyTreeColumn& smart = *header->Columns()->Items(2);
    smart.SetOptions(smart.Options() + TLTColumnOptions{coSmartResize});
    host.log.clear();
    // The type passed here is replaced by the host's before-all answer. An end of -1 reaches the
    // last position, as the first case shows.
    header->FitColumnsToContent(false, smaUseColumnOption, tc.start, tc.end);
    Log fitLog;
    // Column-resize notices are left out: rfind with position 0 matches only a "resized" prefix.
    // The comparison covers just the fitting events.
    for (const std::string& entry : host.log)
      if (entry.rfind("resized", 0) != 0) fitLog.push_back(entry);
    EXPECT_EQ(fitLog, tc.expected) << tc.name;
    // Untouched columns keep the default 50.
    std::vector<int> widths(4);
    for (int i = 0; i < 4; ++i)
      widths[static_cast<size_t>(i)] = header->Columns()->Items(i)->Width();
    EXPECT_EQ(widths, tc.widths) << tc.name;
    classlib::Free(header);
  }
}

// The hover column follows the mouse over the header (also to none); only
// a clickable, enabled column becomes the pressed one.
TEST(TreeHeaderColumns, HoverAndPressedColumns) {
  // Four 50-pixel columns: x 60 and 70 lie in column 1, 120 in column 2, 900 past all of them.
  THeaderFixture f(4);  // 50 pixels each; the header spans y -17..0
  // Each call answers whether the hover column changed: none to 1 is true, 1 to 1 is false.
  EXPECT_TRUE(f.header->UpdateHoverColumn(60, -5));
  EXPECT_FALSE(f.header->UpdateHoverColumn(70, -5));
  EXPECT_TRUE(f.header->UpdateHoverColumn(120, -5));
  EXPECT_TRUE(f.header->UpdateHoverColumn(900, -5));  // beyond the columns
  EXPECT_EQ(f.header->Layout().HoverIndex, kInvalidColumn);
  // A change repaints the cell left, if any, and the cell entered, if any. None→1 gives cell 1,
  // 1→2 gives cells 1 and 2, and 2→none gives cell 2.
  EXPECT_EQ(f.host.log, (Log{"cell 1", "cell 1", "cell 2", "cell 2"}));

  f.host.log.clear();
  // Disabling column 2 repaints it. The log is cleared after so only the pressing steps are
  // compared.
  f.Column(2).SetOptions(f.Column(2).Options() - TLTColumnOptions{coEnabled});
  f.host.log.clear();
  // Returns the hit column; column 0 is enabled and becomes the pressed one, repainting its cell.
  EXPECT_EQ(f.header->UpdatePressedColumn(10, -5), 0);
  // Column 2 is hit, but as it is disabled the pressed column stays 0 and nothing is repainted.
  EXPECT_EQ(f.header->UpdatePressedColumn(110, -5), 2);  // hit, but not pressable
  EXPECT_EQ(f.header->Layout().DownIndex, 0);
  // A new pressed column repaints the old one (0) and the new one (3).
  EXPECT_EQ(f.header->UpdatePressedColumn(160, -5), 3);
  EXPECT_EQ(f.header->Layout().DownIndex, 3);
  EXPECT_EQ(f.host.log, (Log{"cell 0", "cell 0", "cell 3"}));
}

// A header check box advances through its kind's states.
TEST(TreeHeaderColumns, CheckBoxValuesAreKeptAndStored) {
  // A new column starts as an unchecked plain check box with the box itself off.
  THeaderFixture f(2);
  TLazyTreeColumn& c = f.Column(1);
  EXPECT_EQ(c.CheckType(), ctCheckBox);
  EXPECT_EQ(c.CheckState(), csUncheckedNormal);
  c.SetCheckBox(true);
  c.SetCheckType(ctTriStateCheckBox);
  c.SetCheckState(csMixedNormal);
  // Each of the three setters repaints the column's cell once.
  EXPECT_EQ(f.host.log, (Log{"cell 1", "cell 1", "cell 1"}));
  EXPECT_TRUE(c.CheckBox());
  EXPECT_EQ(c.CheckType(), ctTriStateCheckBox);
  EXPECT_EQ(c.CheckState(), csMixedNormal);
}

// An animated width change scrolls what lies right of the column in 32
// equal steps, the edge following each step, before the width is set;
// without a window, with animation switched off or for less than a pixel
// a step, the width is set at once.
class TAnimationHost : public TRecordingHeaderHost {
 public:
  // Set before animating so each step can read the column's current width.
  TLTCustomHeader* header = nullptr;
  // The recorded width shows the column is not resized while the steps run.
  std::vector<std::vector<int>> steps;  // column, edge, dx, width during the step
  // Records the column, the x of the scrolled edge, the step size and the width at that moment.
  void HeaderAnimationStep(int column, int edge, int dx) override {
    steps.push_back({column, edge, dx, header->Columns()->Items(column)->Width()});
  }
};

// Each case animates column 1 from its 50 pixels to a target and counts the steps. The step size
// is the difference over 32: growing to 114 gives 64 / 32 = 2, shrinking to 18 gives -1. 500 is
// first clamped to 178, giving 4. To 80 the step would be 30 / 32, under a pixel, so no steps are
// sent.
TEST(TreeHeaderColumns, AnimatedWidthScrollsInStepsThenSets) {
  struct TCase {
    const char* name;
    int to;
    bool window, headerOff, columnOff;
    int steps, dx, width;
  };
  const std::vector<TCase> cases = {
      {"growing", 114, true, false, false, 32, 2, 114},
      {"shrinking", 18, true, false, false, 32, -1, 18},
      {"clamped to MaxWidth first", 500, true, false, false, 32, 4, 178},
      {"less than a pixel a step", 80, true, false, false, 0, 0, 80},
      {"no window", 114, false, false, false, 0, 0, 114},
      {"hoDisableAnimatedResize", 114, true, true, false, 0, 0, 114},
      {"coDisableAnimatedResize", 114, true, false, true, 0, 0, 114},
  };
  for (const TCase& tc : cases) {
    TAnimationHost host;
    host.view.HasWindow = tc.window;
    // The horizontal offset moves the first edge from 100 to 90 in every expected step.
    host.view.EffectiveOffsetX = 10;
    TLTCustomHeader* header = New<TLTCustomHeader>();
    host.header = header;
    header->SetHost(&host);
    for (int i = 0; i < 3; ++i) header->Columns()->Add();
    TLazyTreeColumn& c = *header->Columns()->Items(1);
    // A maximum width for the clamping case, above each other target.
    c.SetMaxWidth(178);
    if (tc.columnOff) c.SetOptions(c.Options() + TLTColumnOptions{coDisableAnimatedResize});
    if (tc.headerOff)
      header->SetOptions(header->Options() + TLTHeaderOptions{hoDisableAnimatedResize});
    // Runs on the layout directly; the width is set after the steps, so each step still sees 50.
    header->Layout().AnimateColumnWidth(1, tc.to);
    ASSERT_EQ(host.steps.size(), static_cast<size_t>(tc.steps)) << tc.name;
    for (size_t i = 0; i < host.steps.size(); ++i) {
      // Column 1 spans 50..100, scrolled 10 to the left.
      EXPECT_EQ(host.steps[i], (std::vector<int>{1, 90 + static_cast<int>(i) * tc.dx, tc.dx, 50}))
          << tc.name << " step " << i;
    }
    EXPECT_EQ(c.Width(), tc.width) << tc.name;
    classlib::Free(header);
  }
}

// The header's input and fitting go through its override points, so a
// derived header changes what they do; the band's hit tests answer by the
// band the tree maps into client coordinates.
class TRefusingHeader : public TLTCustomHeader {
  // Registers the class with the class library, so New can make it.
  CL_DECLARE_CLASS(TRefusingHeader, TLTCustomHeader)
 public:
  std::vector<int> fitted;
  // Column 1 is refused before the base event, which is asked only for the other columns.
  bool DoBeforeAutoFitColumn(int column, TSmartAutoFitType& type) override {
    return column != 1 && TLTCustomHeader::DoBeforeAutoFitColumn(column, type);
  }
  // Does not call the base, so the tree's after-fit event for that column is never sent.
  void DoAfterAutoFitColumn(int column) override { fitted.push_back(column); }
};

}  // namespace
// An empty body publishes no properties of its own.
CL_CLASS(TRefusingHeader) {}
namespace {

// Three columns, none hidden or smart. The derived header refuses column 1, so columns 0 and 2 get
// 100 and 102 from the host while 1 keeps 50.
TEST(TreeHeaderColumns, ADerivedHeaderDecidesWhatIsFitted) {
  TFittingHost host;
  auto* header = New<TRefusingHeader>();
  header->SetHost(&host);
  for (int i = 0; i < 3; ++i) header->Columns()->Add();
  host.log.clear();
  // Positions from 0 to the last, by the same -1 end as the fitting cases.
  header->FitColumnsToContent(false, smaNoColumn, 0, -1);
  EXPECT_EQ(header->Columns()->Items(0)->Width(), 100);
  EXPECT_EQ(header->Columns()->Items(1)->Width(), 50) << "refused by the derived header";
  EXPECT_EQ(header->Columns()->Items(2)->Width(), 102);
  EXPECT_EQ(header->fitted, (std::vector<int>{0, 2}));
  // Its own after-fit step replaced the tree's event.
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "after 0"), 0);
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "after 2"), 0);
  classlib::Free(header);
}

// A header with its own sort-column step, frame refresh and stored-form rule.
class TFramingHeader : public TLTCustomHeader {
  CL_DECLARE_CLASS(TFramingHeader, TLTCustomHeader)
 public:
  int frames = 0;
  // A value of 2 is dropped before reaching the base, so the previous sort column stays.
  void InternalSetSortColumn(int32_t value) override {
    if (value != 2) TLTCustomHeader::InternalSetSortColumn(value);
  }
  // Counts frame refreshes instead of asking the host, which then logs none.
  void RefreshFrame() override { ++frames; }
  // Answers false, so the columns are left out of the stored form; see
  // ADerivedHeaderThatWritesNoColumnsStoresNone.
  bool CanWriteColumns() const override { return false; }
};

}  // namespace
CL_CLASS(TFramingHeader) {}
namespace {

// The same changes of height and visibility, and the sort columns 1 and 2,
// asked of a plain header and of a derived one.
TEST(TreeHeaderHost, ADerivedHeaderSetsTheSortColumnAndRefreshesTheFrameItsOwnWay) {
  // Answers how often the tree was asked to refresh the frame.
  const auto run = [](TLTCustomHeader* header) {
    // A host local to one run, counting the refreshes of just this header.
    TRecordingHeaderHost host;
    header->SetHost(&host);
    for (int i = 0; i < 3; ++i) header->Columns()->Add();
    // Sort column 1, then 2; a derived header may refuse the second.
    header->SetSortColumn(1);
    header->SetSortColumn(2);
    // A height change and turning the header on and off: each kind is expected to refresh the
    // frame.
    header->SetHeight(header->Height() + 5);
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
    header->SetOptions(TLTHeaderOptions{});
    // Detaches the header before the local host goes out of scope, as the header lives on after
    // the lambda.
    header->SetHost(nullptr);
    return std::count(host.log.begin(), host.log.end(), "frame");
  };
  auto* plain = New<TLTCustomHeader>();
  const auto plainFrames = run(plain);
  EXPECT_EQ(plain->SortColumn(), 2);
  // At least two frame refreshes, as the message says.
  ASSERT_GE(plainFrames, 2) << "a height and a visibility change each refresh the frame";
  auto* derived = New<TFramingHeader>();
  // The same steps on the derived header: the host sees no frame refresh, the header counts as
  // many as the plain one sent.
  EXPECT_EQ(run(derived), 0) << "its own refresh replaced the tree's";
  EXPECT_EQ(derived->frames, plainFrames);
  EXPECT_EQ(derived->SortColumn(), 1) << "column 2 refused by the derived header";
  classlib::Free(plain);
  classlib::Free(derived);
}

// Hands the header a fixed band in client coordinates and lets a flag say whether a window exists.
class TBandHost : public TRecordingHeaderHost {
 public:
  bool window = true;
  // The band 20 high above the client area, the window's frame 3 wide.
  bool HeaderBandInClient(THeaderRect& band) override {
    // 300 wide from -3 to 297 and 20 high from -20 to 0; the right and bottom sides lie outside,
    // as the cases at x 297 and y 0 show.
    band = THeaderRect{-3, -20, 297, 0};
    return window;
  }
};

// The band covers x -3..296 and y -20..-1. The bottom edge is the strip from y -2 to 1 inside the
// same x range: y -3 and 2 miss it, and so does x 400. A point may be on the edge without being in
// the header (y 0 and 1).
TEST(TreeHeaderHost, PointInHeaderAndOnItsBottomEdge) {
  struct TCase {
    int x, y;
    bool inHeader, onEdge;
  };
  const std::vector<TCase> cases = {
      {10, -10, true, false},  {-3, -20, true, false},  {296, -1, true, true},
      {297, -1, false, false}, {10, -21, false, false}, {10, -3, true, false},
      {10, -2, true, true},    {10, 0, false, true},    {10, 1, false, true},
      {10, 2, false, false},   {400, 1, false, false},
  };
  TBandHost host;
  TLTCustomHeader* header = New<TLTCustomHeader>();
  header->SetHost(&host);
  // Only a visible header answers for its band.
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  for (const TCase& tc : cases) {
    EXPECT_EQ(header->PointInHeader(tc.x, tc.y), tc.inHeader) << tc.x << "," << tc.y;
    EXPECT_EQ(header->PointOnHeaderBottomEdge(tc.x, tc.y), tc.onEdge) << tc.x << "," << tc.y;
  }
  header->SetOptions(header->Options() - TLTHeaderOptions{hoVisible});
  EXPECT_FALSE(header->PointOnHeaderBottomEdge(10, 1)) << "a hidden header has no edge";
  host.window = false;
  EXPECT_FALSE(header->PointInHeader(10, -10)) << "no window, no band";
  classlib::Free(header);
}

// The form scales by M / D: the font, the height (and a default it is at)
// and every column's width follow, in one column-resize notice.
TEST(TreeHeaderHost, ChangeScaleScalesFontHeightAndWidths) {
  // Three columns; column 1 widened to 75, the height at its default 17, the font 11 pixels high
  // (negative height).
  THeaderFixture f(3);
  f.header->SetHeight(17);
  f.Column(1).SetWidth(75);
  THeaderFontValues font = f.header->FontValues();
  font.Height = -11;
  f.header->SetFontValues(font);
  f.host.log.clear();
  // Scaling by 144 / 96 = 1.5 rounds half away from zero: -11 gives -17, 17 gives 26, 50 gives 75
  // and 75 gives 113. The default moves with the height because the height was at it.
  f.header->ChangeScale(144, 96);
  EXPECT_EQ(f.header->FontValues().Height, -17);
  EXPECT_EQ(f.header->Height(), 26);
  EXPECT_EQ(f.header->DefaultHeight(), 26);
  EXPECT_EQ(f.Column(0).Width(), 75);
  EXPECT_EQ(f.Column(1).Width(), 113);
  // Column 2's left edge is the sum of the scaled widths shown before it: 75 + 113 = 188.
  EXPECT_EQ(f.header->Layout().Column(2).Left, 188);
  // All widths change under one resize notice for -1, not one per column.
  EXPECT_EQ(std::count(f.host.log.begin(), f.host.log.end(), "resized -1"), 1);
  // Back to 96 DPI gives the old sizes; an equal scale changes nothing.
  f.header->ChangeScale(96, 144);
  EXPECT_EQ(f.header->Height(), 17);
  EXPECT_EQ(f.Column(1).Width(), 75);
  EXPECT_EQ(f.header->FontValues().Height, -11);
  f.host.log.clear();
  // M equal to D leaves every value as it is and asks the host for nothing.
  f.header->ChangeScale(96, 96);
  EXPECT_TRUE(f.host.log.empty());
}

// A column collection of a derived header's own: it counts the collection
// updates it runs.
class TCountingColumns : public TLazyTreeColumns {
  // Registered so the header can make it by class reference.
  CL_DECLARE_CLASS(TCountingColumns, TLazyTreeColumns)
 public:
  using TLazyTreeColumns::TLazyTreeColumns;
  // Raised by every Update the collection runs.
  int updates = 0;

 protected:
  // Counts and then passes to the base, which keeps the header's layout in step; without the base
  // call the order and edges checked below would not follow.
  void Update(classlib::TCollectionItem* item) override {
    ++updates;
    TLazyTreeColumns::Update(item);
  }
};

class TCountingColumnsHeader : public TLTCustomHeader {
  CL_DECLARE_CLASS(TCountingColumnsHeader, TLTCustomHeader)
 public:
  // The header makes its column collection from this class.
  classlib::TClass GetColumnsClass() const override { return TCountingColumns::StaticClass(); }
};

// Names a class that is no column collection.
class TWrongColumnsHeader : public TLTCustomHeader {
  CL_DECLARE_CLASS(TWrongColumnsHeader, TLTCustomHeader)
 public:
  // A class that is no column collection; making such a header throws EInvalidCast.
  classlib::TClass GetColumnsClass() const override {
    return TLTFixedAreaConstraints::StaticClass();
  }
};

// A header that keeps one value of its own after the header stream, and
// counts its stream steps.
class TTaggedStreamHeader : public TLTCustomHeader {
  CL_DECLARE_CLASS(TTaggedStreamHeader, TLTCustomHeader)
 public:
  // Written after the default header stream and read back in the same place.
  int32_t tag = 0;
  // Mutable because the write step is a const method.
  mutable int writes = 0;
  int reads = 0;
  // The base part first, then four bytes of tag; the read step keeps that order.
  void WriteHeaderStream(classlib::TStream& stream) const override {
    ++writes;
    TLTCustomHeader::WriteHeaderStream(stream);
    stream.WriteBuffer(&tag, sizeof tag);
  }
  // Reads the tag only after the base part has consumed its bytes, so it lands on the tag.
  void ReadHeaderStream(classlib::TStream& stream) override {
    ++reads;
    TLTCustomHeader::ReadHeaderStream(stream);
    stream.ReadBuffer(&tag, sizeof tag);
  }
};

}  // namespace
CL_CLASS(TCountingColumns) {}
CL_CLASS(TCountingColumnsHeader) {}
CL_CLASS(TWrongColumnsHeader) {}
CL_CLASS(TTaggedStreamHeader) {}
namespace {

// The header makes its columns in the class its getter names, once it is
// whole; the collection so made keeps the layout as the default one does.
TEST(TreeHeaderClasses, ADerivedHeaderMakesItsOwnColumnCollection) {
  // The collection's class comes from GetColumnsClass, and the made collection must keep the
  // layout the default one does.
  TRecordingHeaderHost host;
  auto* header = New<TCountingColumnsHeader>();
  header->SetHost(&host);
  auto* columns = dynamic_cast<TCountingColumns*>(header->Columns());
  ASSERT_NE(columns, nullptr) << header->Columns()->ClassName();
  for (int i = 0; i < 3; ++i) columns->Add();
  columns->Items(1)->SetWidth(70);
  // Column 2 to position 0: shown order 2 0 1.
  columns->Items(2)->SetPosition(0);
  EXPECT_GT(columns->updates, 0) << "the collection's own steps run";
  EXPECT_EQ(header->Layout().Count(), 3);
  EXPECT_EQ(header->Layout().PositionToIndex(), (std::vector<int32_t>{2, 0, 1}));
  // Column 1 follows columns 2 and 0, each 50 wide: left 100.
  EXPECT_EQ(header->Layout().Column(1).Left, 100);

  // Assigned to a plain header and back, columns and order stay.
  auto* plain = New<TLTCustomHeader>();
  EXPECT_EQ(plain->Columns()->ClassType(), TLazyTreeColumns::StaticClass());
  // Assign copies columns and order into the plain header. Equal bytes show the collection's class
  // does not enter the stream.
  plain->Assign(header);
  EXPECT_EQ(plain->SaveToBytes(), header->SaveToBytes());
  auto* again = New<TCountingColumnsHeader>();
  // Assigning back into a counting header keeps that header's own collection class.
  again->Assign(plain);
  EXPECT_EQ(again->Columns()->ClassType(), TCountingColumns::StaticClass());
  EXPECT_EQ(again->SaveToBytes(), header->SaveToBytes());
  classlib::Free(header);
  classlib::Free(plain);
  classlib::Free(again);

  // Construction fails, so no header is left to free.
  EXPECT_THROW(New<TWrongColumnsHeader>(), classlib::EInvalidCast);
  // Columns made for anything but a header have no layout to keep.
  EXPECT_THROW(TCountingColumns::StaticClass()->Create(nullptr), classlib::EInvalidCast);
}

// Saving and loading go through the stream steps a derived header
// overrides; the default steps read and write the whole header stream and
// leave the stream right after it.
TEST(TreeHeaderStream, SavingAndLoadingGoThroughTheHeadersStreamSteps) {
  // Two columns of 60 and 61 pixels, sort column 1 and a tag of its own.
  auto* a = New<TTaggedStreamHeader>();
  for (int i = 0; i < 2; ++i) a->Columns()->Add()->SetWidth(60 + i);
  a->SetSortColumn(1);
  a->tag = 0x5A5A1234;
  // One save runs the write step once.
  const std::vector<uint8_t> bytes = a->SaveToBytes();
  EXPECT_EQ(a->writes, 1);
  auto* plain = New<TLTCustomHeader>();
  plain->Assign(a);
  const std::vector<uint8_t> own = plain->SaveToBytes();
  // The derived stream is the plain header's stream followed by the 4 tag bytes.
  ASSERT_EQ(bytes.size(), own.size() + 4);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), bytes.begin())) << "the default part first";

  auto* b = New<TTaggedStreamHeader>();
  // One load runs the read step once and restores columns, widths, sort column and tag.
  b->LoadFromBytes(bytes.data(), bytes.size());
  EXPECT_EQ(b->reads, 1);
  EXPECT_EQ(b->tag, 0x5A5A1234) << "read right after the header's own part";
  EXPECT_EQ(b->Columns()->Count(), 2);
  EXPECT_EQ(b->Columns()->Items(1)->Width(), 61);
  EXPECT_EQ(b->SortColumn(), 1);

  // A damaged stream: nothing read, the position where it was, the tree
  // told as after any read.
  TRecordingHeaderHost host;
  plain->SetHost(&host);
  classlib::TMemoryStream damaged;
  // Two bytes ahead of the header part, so the position after a failed read can be checked.
  const uint8_t lead[] = {7, 7};
  damaged.WriteBuffer(lead, sizeof lead);
  // The header part cut 3 bytes short, so reading it must fail.
  damaged.WriteBuffer(own.data(), static_cast<int64_t>(own.size() - 3));
  damaged.SetPosition(2);
  EXPECT_THROW(plain->ReadHeaderStream(damaged), classlib::EReadError);
  // A failed read puts the stream back where it started, at 2.
  EXPECT_EQ(damaged.Position(), 2);
  // Even the failed read sends the one resize notice a finished read sends.
  EXPECT_EQ(host.log, (Log{"resized -1"}));
  // Detached before the local host is destroyed.
  plain->SetHost(nullptr);
  classlib::Free(a);
  classlib::Free(plain);
  classlib::Free(b);
}

}  // namespace

// A component carrying a header and the option sets as the tree does: the
// header's values under "Header", the columns as "Columns", the old
// "Options" set read into the option sets; the header finishes loading
// in Loaded.
class THeaderHolder : public TComponent, public THeaderHost {
  // Registered so the reader can make it by its name in the form.
  CL_DECLARE_CLASS(THeaderHolder, TComponent)
 public:
  // Both header_ and options_ already exist from their initializers when the body runs. Without a
  // window, the header keeps what is read unclamped. The 600-pixel client width is what the
  // auto-size column fills in LoadingFinishesOrderSizeAndMainColumn.
  explicit THeaderHolder(TComponent* owner) : TComponent(owner) {
    header_->SetHost(this);
    view.HasWindow = false;
    view.ClientWidth = 600;
  }
  ~THeaderHolder() override {
    classlib::Free(header_);
    classlib::Free(options_);
  }
  THeaderHolder(const THeaderHolder&) = delete;
  THeaderHolder& operator=(const THeaderHolder&) = delete;

  TLTCustomHeader* Header() const { return header_; }
  // The setter behind "Header": the values are assigned into the owned header, never replacing it.
  void SetHeader(TLTCustomHeader* v) { header_->Assign(v); }
  // Replaces the header by one of another class (owned from now on).
  void UseHeader(TLTCustomHeader* header) {
    classlib::Free(header_);
    header_ = header;
    header_->SetHost(this);
  }
  TStringTreeOptions* TreeOptions() const { return options_; }
  // Copies the option sets into the owned ones, as SetHeader does.
  void SetTreeOptions(TStringTreeOptions* v) { options_->Assign(v); }

  TTreeGeometry view;
  bool directional = false;
  // Loading follows the component's own loading state, so the header sees loading for as long as
  // the reader is filling the holder.
  void HeaderView(TTreeGeometry& v) override {
    v = view;
    v.Loading = IsLoading();
  }

 protected:
  // The columns are defined through the header under "Columns". "Options" has a reader that fills
  // the option sets and a writer that does nothing; the saved form in
  // OldOptionsSetFillsTheFiveSets has no "Options" line.
  void DefineProperties(classlib::TFiler& filer) override {
    TComponent::DefineProperties(filer);
    header_->DefineColumns(filer);
    filer.DefineProperty(
        "Options", [this](classlib::TReader& r) { options_->ReadLegacyOptions(r); },
        [](classlib::TWriter&) {}, false);
  }
  // Runs after every property is read, so the header can finish with columns, main column and
  // auto-size index all known.
  void Loaded() override {
    TComponent::Loaded();
    header_->FinishLoading(directional);
  }

 private:
  TLTCustomHeader* header_ = New<TLTCustomHeader>();
  TStringTreeOptions* options_ = New<TStringTreeOptions>();
};

// Publishes both objects as properties; their values appear in the form as "Header.X" and
// "TreeOptions.X".
CL_CLASS(THeaderHolder) {
  c.Object("Header", &THeaderHolder::Header, &THeaderHolder::SetHeader);
  c.Object("TreeOptions", &THeaderHolder::TreeOptions, &THeaderHolder::SetTreeOptions);
}

namespace {

using test::BinaryToText;
using test::Save;
using test::TextToBinary;

// Loads into a fresh holder prepared by the caller.
void LoadInto(THeaderHolder* holder, const std::vector<uint8_t>& bytes) {
  // Reads from the caller's bytes.
  classlib::TResourceStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  classlib::TReader r(in);
  // Fills the given holder in place of making a new one, so caller flags such as directional apply
  // during loading.
  r.ReadRootComponent(holder);
}

// Builds the text of a "Columns" collection. Each item opens with an "item" line, takes its body
// as given (indented, one line per value) and closes with "end". The closing ">" follows the last
// "end". One item with "      Position = 0\r\n" gives "  Columns = <\r\n    item\r\n      Position
// = 0\r\n    end>\r\n".
std::string Columns(const std::vector<std::string>& items) {
  std::string s = "  Columns = <";
  for (size_t i = 0; i < items.size(); ++i)
    s += std::string(i == 0 ? "\r\n" : "\r\n") + "    item\r\n" + items[i] + "    end";
  return s + ">\r\n";
}

// The stored form, text to binary to objects to binary, byte for byte.
TEST(TreeHeaderForm, HeaderAndOptionSetsRoundTripByteForByte) {
  // Registers the holder class so the reader finds it by the name in "object ...: THeaderHolder".
  classlib::RegisterClass(THeaderHolder::StaticClass());
  struct TCase {
    const char* name;
    std::string text;
    std::function<void(const THeaderHolder&)> check;
  };
  // Each text must survive text to binary to objects and back to text unchanged, so its lines must
  // be in the order and form the writer produces.
  const std::vector<TCase> cases = {
      {"the snapshot list",
       "object SnapshotList: THeaderHolder\r\n"
       "  Header.AutoSizeIndex = 0\r\n"
       "  Header.DefaultHeight = 17\r\n"
       "  Header.Height = 22\r\n"
       "  Header.Options = [hoColumnResize, hoDrag, hoVisible]\r\n"
       "  Header.Style = hsXPStyle\r\n"
       "  TreeOptions.PaintOptions = [toShowBackground, toShowButtons, toShowDropmark, "
       "toShowRoot, toShowTreeLines, toThemeAware, toUseBlendedImages, toUseBlendedSelection, "
       "toStaticBackground]\r\n"
       "  TreeOptions.SelectionOptions = [toFullRowSelect, toRightClickSelect]\r\n" +
           Columns({"      Position = 0\r\n      Width = 100\r\n      WideText = #8470\r\n",
                    "      Position = 1\r\n      Width = 200\r\n"
                    "      WideText = #1044#1072#1090#1072\r\n",
                    "      Position = 2\r\n      Width = 200\r\n"
                    "      WideText = #1054#1087#1080#1089#1072#1085#1080#1077\r\n",
                    "      Position = 3\r\n      Width = 250\r\n      WideText = #26085\r\n"}) +
           "end\r\n",
       [](const THeaderHolder& h) {
         const TLTCustomHeader& header = *h.Header();
         EXPECT_EQ(header.Height(), 22);
         EXPECT_EQ(header.Options(), (TLTHeaderOptions{hoVisible, hoColumnResize, hoDrag}));
         EXPECT_EQ(header.Style(), TLTHeaderStyle::hsXPStyle);
         EXPECT_EQ(header.MainColumn(), 0);
         ASSERT_EQ(header.Columns()->Count(), 4);
         EXPECT_EQ(header.Columns()->Items(3)->Width(), 250);
         // #26085 in the text is code point 0x65E5.
         EXPECT_EQ(header.Columns()->Items(3)->Text(), u"\u65E5");
         EXPECT_EQ(h.TreeOptions()->MiscOptions().ToInt(), 16809u);
       }},
      {"other header values",
       "object Tree: THeaderHolder\r\n"
       "  Header.AutoSizeIndex = 1\r\n"
       "  Header.Background = 255\r\n"
       "  Header.DefaultHeight = 19\r\n"
       "  Header.FixedAreaConstraints.MaxWidthPercent = 60\r\n"
       "  Header.FixedAreaConstraints.MinHeightPercent = 5\r\n"
       "  Header.Height = 30\r\n"
       "  Header.MainColumn = 2\r\n"
       "  Header.MaxHeight = 40\r\n"
       "  Header.MinHeight = 15\r\n"
       "  Header.Options = []\r\n"
       "  Header.ParentFont = True\r\n"
       "  Header.SortColumn = 1\r\n"
       "  Header.SortDirection = sdDescending\r\n"
       "  Header.Style = hsPlates\r\n"
       "  TreeOptions.AnimationOptions = [toAnimatedToggle]\r\n"
       "  TreeOptions.AutoOptions = [toAutoExpand, toAutoBidiColumnOrdering]\r\n"
       "  TreeOptions.MiscOptions = []\r\n"
       "  TreeOptions.StringOptions = [toShowStaticText]\r\n" +
           Columns({"      CheckBox = True\r\n      CheckState = csCheckedNormal\r\n"
                    "      CheckType = ctTriStateCheckBox\r\n      Position = 2\r\n",
                    "      Position = 0\r\n", "      Position = 1\r\n"}) +
           "end\r\n",
       [](const THeaderHolder& h) {
         const TLTCustomHeader& header = *h.Header();
         // Main column 2 is read before any column exists and is still 2 once three are loaded.
         EXPECT_EQ(header.MainColumn(), 2);  // read before the columns, kept
         EXPECT_EQ(header.SortColumn(), 1);
         EXPECT_EQ(header.SortDirection(), sdDescending);
         EXPECT_EQ(header.Height(), 30);
         EXPECT_EQ(header.MinHeight(), 15);
         EXPECT_EQ(header.FixedAreaConstraints()->MaxWidthPercent(), 60);
         // Positions 2, 0 and 1 for columns 0, 1 and 2 give the shown order 1 2 0.
         EXPECT_EQ(header.Layout().PositionToIndex(), (std::vector<int32_t>{1, 2, 0}));
         EXPECT_EQ(header.Columns()->Items(0)->CheckState(), csCheckedNormal);
       }},
  };
  for (const TCase& tc : cases) {
    // The text is turned into the binary form first, which the round trip must reproduce byte for
    // byte.
    const std::vector<uint8_t> binary = TextToBinary(tc.text);
    auto* holder = New<THeaderHolder>(nullptr);
    LoadInto(holder, binary);
    tc.check(*holder);
    // Back to text must give the case text exactly, as well as the same bytes.
    EXPECT_EQ(BinaryToText(Save(holder)), tc.text) << tc.name;
    EXPECT_EQ(Save(holder), binary) << tc.name;
    classlib::Free(holder);
  }
}

// Loading ends with the order of the reading direction when asked, the
// auto-size column fitted, and the main column within the columns.
// A derived header may keep its columns out of the stored form.
TEST(TreeHeaderForm, ADerivedHeaderThatWritesNoColumnsStoresNone) {
  // With a plain header, a single column already puts a "Columns = <" collection into the form.
  auto* holder = New<THeaderHolder>(nullptr);
  holder->Header()->Columns()->Add();
  EXPECT_NE(BinaryToText(Save(holder)).find("Columns = <"), std::string::npos);
  // The derived header replaces the plain one; its CanWriteColumns answers false.
  holder->UseHeader(New<TFramingHeader>());
  holder->Header()->Columns()->Add();
  // Not even the property name appears once the header writes no columns.
  EXPECT_EQ(BinaryToText(Save(holder)).find("Columns"), std::string::npos);
  classlib::Free(holder);
}

TEST(TreeHeaderForm, LoadingFinishesOrderSizeAndMainColumn) {
  // Positions 1, 2 and 0 give columns 0, 1 and 2 the stored order 2 0 1.
  classlib::RegisterClass(THeaderHolder::StaticClass());
  const std::string text =
      "object Tree: THeaderHolder\r\n"
      "  Header.AutoSizeIndex = 1\r\n"
      "  Header.MainColumn = 7\r\n"
      "  Header.Options = [hoAutoResize]\r\n" +
      Columns({"      Position = 1\r\n      Width = 100\r\n", "      Position = 2\r\n",
               "      Position = 0\r\n"}) +
      "end\r\n";
  struct TCase {
    bool directional, mirrored;
    std::vector<int32_t> order;
  };
  // Without the direction flag the stored order stays. With it, the columns are reordered by
  // index, reversed when the view is mirrored.
  for (const TCase& tc : {TCase{false, false, {2, 0, 1}}, TCase{true, false, {0, 1, 2}},
                          TCase{true, true, {2, 1, 0}}}) {
    auto* holder = New<THeaderHolder>(nullptr);
    holder->directional = tc.directional;
    // Read by HeaderView together with the loading state.
    holder->view.Mirrored = tc.mirrored;
    LoadInto(holder, TextToBinary(text));
    const TLTCustomHeader& header = *holder->Header();
    EXPECT_EQ(header.Layout().PositionToIndex(), tc.order);
    // A main column of 7 with three columns is clamped to 2 when loading finishes.
    EXPECT_EQ(header.MainColumn(), 2);
    // The auto-size column takes what the others leave of 600 pixels.
    EXPECT_EQ(header.Columns()->Items(1)->Width(), 600 - 100 - 50);
    classlib::Free(holder);
  }
}

// Forms of old versions keep every option in one set of "vo" names.
TEST(TreeHeaderForm, OldOptionsSetFillsTheFiveSets) {
  classlib::RegisterClass(THeaderHolder::StaticClass());
  // Builds a form with only the old "Options" line, which the holder's defined property reads.
  auto form = [](const std::string& set) {
    return TextToBinary("object Tree: THeaderHolder\r\n  Options = " + set + "\r\nend\r\n");
  };
  auto* h = New<THeaderHolder>(nullptr);
  // Six names of the old set, spread over five of today's sets below.
  LoadInto(h, form("[voAnimatedToggle, voAutoSort, voMultiSelect, voShowButtons, voEditable, "
                   "voAutoBidiColumnOrdering]"));
  const TStringTreeOptions& o = *h->TreeOptions();
  EXPECT_EQ(o.AnimationOptions(), TLTAnimationOptions{toAnimatedToggle});
  EXPECT_EQ(o.AutoOptions(), (TLTAutoOptions{toAutoSort, toAutoBidiColumnOrdering}));
  EXPECT_EQ(o.SelectionOptions(), TLTSelectionOptions{toMultiSelect});
  EXPECT_EQ(o.PaintOptions(), TLTPaintOptions{toShowButtons});
  EXPECT_EQ(o.MiscOptions(), TLTMiscOptions{toEditable});
  EXPECT_EQ(o.StringOptions().ToInt(), 5u);  // not part of the old set
  // Written back in today's sets only.
  const std::string saved = BinaryToText(Save(h));
  EXPECT_EQ(saved.find("  Options"), std::string::npos) << saved;
  EXPECT_NE(saved.find("TreeOptions.MiscOptions = [toEditable]"), std::string::npos) << saved;
  classlib::Free(h);

  // An unknown "vo" name, a name of today's sets and a bare number each make the read throw
  // EReadError.
  for (const char* bad : {"[voNoSuchOption]", "[toShowButtons]", "7"}) {
    auto* holder = New<THeaderHolder>(nullptr);
    EXPECT_THROW(LoadInto(holder, form(bad)), classlib::EReadError) << bad;
    classlib::Free(holder);
  }
}

}  // namespace
}  // namespace kelm::lazytree
