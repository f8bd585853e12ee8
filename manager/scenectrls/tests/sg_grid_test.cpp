// The scene grid on a fake scene with the default styles: the key table
// from several starting states, RowCount 0 and lowered below the
// selection, cells only for the rows there are, stale and foreign writes
// refused, header layout, grips, refused drops, a drag across a selection
// item, removed columns leaving the header, Esc restoring with no report,
// read-only columns, alternating rows and lines where they belong.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_types.h"
#include "scenectrls/sg_grid.h"
#include "scenectrls/sg_panels.h"
#include "scenectrls/sg_tracks.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using classlib::TVariant;
using scene::TsgPoint;
using test::CtrlScene;

// Key codes handed to KeyDown by reference. A handled key comes back as 0 and an unhandled one
// comes back unchanged, so the tests compare the result with 0 or with the key itself.
constexpr uint16_t kEnter = 13, kEscape = 27, kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36,
                   kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kF2 = 113;
// The empty shift state and a Ctrl-only state. kCtrl is what turns End and Home into moves to the
// last and first row.
const scene::TShiftState kNoShift{};
const scene::TShiftState kCtrl{classlib::ssCtrl};

// A free-function handler for the grid's editing-done event. The first argument is the data object
// the event was bound with, the fixture's Counter, so each report goes to that counter with its
// sender.
void Hit(classlib::TObject* counter, classlib::TObject* sender, int, int) {
  static_cast<test::Counter*>(counter)->Hit(sender);
}

// Each test runs on a fresh CtrlScene whose root is moved onto a FocusScene. Focus changes then
// reach the objects, and the tests can ask which object holds the focus.
class Grids : public ::testing::Test {
 protected:
  // The host's focus change: the old object hears KillFocus, the new one
  // EnterFocus (the fake scene only records the object).
  class FocusScene : public test::FakeScene {
   public:
    using FakeScene::FakeScene;
    // The early return means focusing the holder again fires nothing. Focused is updated before
    // the notifications, so during KillFocus the scene already names the new object.
    void SetFocused(scene::TsgVisualObject* obj) override {
      scene::TsgVisualObject* old = Focused;
      if (old == obj) return;
      Focused = obj;
      if (old) old->KillFocus();
      if (obj) obj->EnterFocus();
    }
  };
  // The default style book must be in use before any control is made, or the grid parts would get
  // no styles. The focus scene shares the fake scene's style and canvas, so moving the root onto
  // it changes only how focus is handled.
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
    focus = New<FocusScene>(nullptr);
    focus->Style = ctrl.Scene->Style;
    focus->Canvas = ctrl.Scene->Canvas;
    ctrl.Root->SetScene(focus);
  }
  // The root goes back to its own scene before the focus scene is freed, so the root never points
  // at a freed scene. The style book is dropped last, in the reverse order of SetUp.
  void TearDown() override {
    ctrl.Root->SetScene(ctrl.Scene);
    classlib::Free(focus);
    test::DropDefaultStyleBook();
  }
  bool Focused(scene::TsgVisualObject* v) const { return focus->Focused == v; }
  FocusScene* focus = nullptr;

  // A string grid of rows rows and three 100-wide columns "A", "B", "C";
  // each value names its place ("B7").
  TsgStringGrid* Grid(int rows, float w = 400, float h = 200) {
    // Rows are set before the columns exist. Each column then takes its strings from the grid's
    // RowCount.
    TsgStringGrid* grid = ctrl.Add<TsgStringGrid>(0, 0, w, h);
    // With animation off, scrolling and selection land at once, so a test can read positions right
    // after a call.
    grid->Animated = false;
    grid->SetRowCount(rows);
    for (const char16_t* name : {u"A", u"B", u"C"}) {
      auto* column = New<TsgStringColumn>(nullptr);
      grid->AddObject(column);
      column->SetHeader(name);
    }
    // Each value is the column letter and the row number, for example column 1, row 7 gives "B7".
    // A cell's text then shows where it was filled from.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < rows; ++r)
        grid->SetValue(c, r, TVariant(std::u16string(1, u"ABC"[c]) + Num(r)));
    // Realign lays out and fills the cells, so callers can read CellForRow at once.
    grid->Realign();
    return grid;
  }
  // Widens each byte of the decimal text to a char16_t. This holds for the digits and sign that
  // std::to_string makes.
  static std::u16string Num(int n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
  }
  static std::u16string Text(scene::TsgControl* cell) {
    return cell ? cell->GetData().ToString() : u"<none>";
  }
  // Returns the column's own string store by reference, so tests can read and resize it directly.
  // The static_cast holds only for TsgStringColumn columns.
  static std::vector<std::u16string>& Strings(TsgStringGrid* grid, int col) {
    return static_cast<TsgStringColumn*>(grid->Column(col))->Strings();
  }
  // Cells can exist while hidden, for example after RowCount shrinks. Only visible cells are
  // counted.
  static int ShownCells(TsgColumn* column) {
    int n = 0;
    for (scene::TsgControl* cell : column->Cells()) n += cell->Visible() ? 1 : 0;
    return n;
  }
  // KeyDown may clear the key through the reference. Returning it lets a caller tell a consumed
  // key (0) from one passed on.
  static uint16_t Key(TsgCustomGrid* grid, uint16_t key, scene::TShiftState shift = kNoShift,
                      char16_t ch = 0) {
    grid->KeyDown(key, ch, shift);
    return key;
  }
  // Sends the key straight to a cell, as the scene does while that cell holds the focus.
  static void Type(scene::TsgControl* cell, uint16_t key, char16_t ch = 0) {
    cell->KeyDown(key, ch, kNoShift);
  }
  // Receives OnEdititingDone reports through Hit. The tests read its Count.
  test::Counter done;
  CtrlScene ctrl;
};

// ---- keys
struct KeyCase {
  const char* name;
  // The selection a case starts from. wantRow and wantColumn are where the key must leave it.
  int row, column;
  uint16_t key;
  bool ctrl;
  int wantRow, wantColumn;
};

// With 1000 rows, each case sets its start explicitly, so the order of the cases does not matter.
TEST_F(Grids, KeyTableMovesTheSelectionAndConsumesItsKeys) {
  TsgStringGrid* grid = Grid(1000);
  // The page size is the rows shown, capped by RowCount. Page Down from row 0 lands on row page,
  // and Page Up from page + 2 lands on row 2.
  const int page = std::min(grid->RowCount(), grid->VisibleRows());
  // Above 3, so "Page Up" (from page + 2) and "Page Up near the top" (from 2) test different
  // paths.
  ASSERT_GT(page, 3);
  // Without Ctrl, End and Home move the column within the row. With Ctrl they move the row and
  // keep the column. F2 changes no selection but must still be consumed.
  const KeyCase cases[] = {
      {"Down", 0, 0, kDown, false, 1, 0},
      {"Up at the top", 0, 0, kUp, false, 0, 0},
      {"Down at the end", 999, 1, kDown, false, 999, 1},
      {"Page Down", 0, 0, kPageDown, false, page, 0},
      {"Page Down near the end", 998, 0, kPageDown, false, 999, 0},
      {"Page Down at the end", 999, 0, kPageDown, false, 999, 0},
      {"Page Up", page + 2, 0, kPageUp, false, 2, 0},
      {"Page Up near the top", 2, 0, kPageUp, false, 0, 0},
      {"End", 5, 0, kEnd, false, 5, 2},
      {"Ctrl+End", 5, 1, kEnd, true, 999, 1},
      {"Home", 5, 2, kHome, false, 5, 0},
      {"Ctrl+Home", 500, 2, kHome, true, 0, 2},
      {"Left at the first", 3, 0, kLeft, false, 3, 0},
      {"Left", 3, 2, kLeft, false, 3, 1},
      {"Right at the last", 3, 2, kRight, false, 3, 2},
      {"Right", 3, 0, kRight, false, 3, 1},
      {"F2", 3, 1, kF2, false, 3, 1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is set before the column, and the assert confirms that the row the case starts from
    // was accepted.
    grid->SetSelectedRow(c.row);
    grid->SetSelectedColumn(c.column);
    ASSERT_EQ(grid->SelectedRow(), c.row);
    EXPECT_EQ(Key(grid, c.key, c.ctrl ? kCtrl : kNoShift), 0) << "not consumed";
    EXPECT_EQ(grid->SelectedRow(), c.wantRow);
    EXPECT_EQ(grid->SelectedColumn(), c.wantColumn);
    // The selected row is scrolled into view: its cell is shown.
    EXPECT_EQ(Text(grid->Column(0)->CellForRow(c.wantRow)), u"A" + Num(c.wantRow));
  }
  // Other keys pass on.
  EXPECT_EQ(Key(grid, 'Q'), 'Q');
}

// After the rows drop to 0, the selection bands and the focus frame hide, and no navigation key is
// consumed.
TEST_F(Grids, EmptyGridShowsNoSelectionAndIgnoresKeys) {
  TsgStringGrid* grid = Grid(5);
  // The focus frame comes from the default style. Without it the later checks would prove nothing.
  ASSERT_NE(grid->FocusPart(), nullptr) << "the default grid style did not apply";
  // A visible frame at row 2 first, so hiding it below is caused by the drop to zero rows.
  grid->SetSelectedRow(2);
  ASSERT_TRUE(grid->FocusPart()->Visible());
  grid->SetRowCount(0);
  for (scene::TsgVisualObject* band : grid->SelectionVisuals()) EXPECT_FALSE(band->Visible());
  EXPECT_FALSE(grid->FocusPart()->Visible());
  EXPECT_EQ(ShownCells(grid->Column(0)), 0);
  // Each key comes back unchanged: an empty grid consumes none of them, and End and Right leave
  // the column at 0.
  for (uint16_t key : {kDown, kPageDown, kEnd, kRight}) EXPECT_EQ(Key(grid, key), key);
  EXPECT_EQ(grid->SelectedColumn(), 0);
  // Typing finds no cell.
  char16_t ch = u'x';
  // Key 0 with a character is the typing path. With no rows there is no cell to edit, so no string
  // is written.
  uint16_t none = 0;
  grid->KeyDown(none, ch, kNoShift);
  EXPECT_EQ(Strings(grid, 0).size(), 0u);
}

TEST_F(Grids, FewRowsFillOnlyTheirCellsAndShrinkingMovesTheSelection) {
  TsgStringGrid* grid = Grid(3);
  // Three rows fill three cells in each column, and there is no cell for row 3.
  EXPECT_EQ(ShownCells(grid->Column(1)), 3);
  EXPECT_EQ(Text(grid->Column(1)->CellForRow(2)), u"B2");
  EXPECT_EQ(grid->Column(1)->CellForRow(3), nullptr);

  grid->SetRowCount(50);
  // Row 40 is selected, then RowCount drops to 10. The selection is pulled to the new last row, 9.
  grid->SetSelectedRow(40);
  grid->SetRowCount(10);
  EXPECT_EQ(grid->SelectedRow(), 9);
  // Cells exist for rows up to 9 only. Row 10 has none.
  EXPECT_NE(grid->Column(0)->CellForRow(9), nullptr);
  EXPECT_EQ(grid->Column(0)->CellForRow(10), nullptr);
  // A requested height of 2 comes back as 5, so the row height has a floor.
  grid->SetRowHeight(2);
  EXPECT_EQ(grid->RowHeight(), 5);
}

// A stored form binds a string column's UpdateColumn by name: called so,
// it sizes the column's strings to the rows.
TEST_F(Grids, AStringColumnPublishesUpdateColumnAsAHandler) {
  TsgStringGrid* grid = Grid(4);
  TsgColumn* column = grid->Column(2);
  // The method is looked up by its name, the way a stored form would bind it.
  const classlib::TMethodCode code = column->MethodAddress("UpdateColumn");
  ASSERT_NE(code, nullptr);
  // The strings are cut to one, then the method is called through an event built from the
  // looked-up address. It must grow them back to RowCount, which is 4.
  Strings(grid, 2).resize(1);
  classlib::TEvent<>::FromMethod(classlib::TMethod{column, code})();
  EXPECT_EQ(Strings(grid, 2).size(), 4u);
  // The check column is never added to a grid, so the test frees it itself.
  auto* other = New<TsgCheckColumn>(nullptr);
  EXPECT_EQ(other->MethodAddress("UpdateColumn"), nullptr) << "only the string column publishes it";
  classlib::Free(other);
}

// Values are read and written only for a string column's rows 0 ..
// RowCount - 1; a cell filled before RowCount shrank still names its old
// row and reports nothing, to a string grid or to a grid's owner.
TEST_F(Grids, StringGridRefusesStaleRowsAndForeignColumns) {
  TsgStringGrid* grid = Grid(20);
  // Edit reports go to done. None must arrive from the stale cell.
  grid->OnEdititingDone = TOnEdititingDone(&done, &Hit);
  // A plain column has no strings of its own. Added fourth, it is column 3.
  auto* plain = New<TsgColumn>(nullptr);
  grid->AddObject(plain);  // column 3, no strings of its own
  // The cell for row 7 is taken while 20 rows exist, then kept across the shrink to 5.
  scene::TsgControl* stale = grid->Column(0)->CellForRow(7);
  ASSERT_NE(stale, nullptr);
  grid->SetRowCount(5);
  ASSERT_FALSE(stale->Visible());
  ASSERT_EQ(CellPlace(stale).Y, 7) << "the cell keeps the place it was filled for";
  // The cell edited after the shrink reports its stale place.
  static_cast<TsgTextCell*>(stale)->SetText(u"a value too long to be kept inline");
  // OnChange is called by hand as an edit would fire it. Since the cell's row 7 is past RowCount,
  // nothing is stored or reported.
  static_cast<TsgTextCell*>(stale)->OnChange(stale);
  EXPECT_EQ(done.Count, 0);
  // Each pair is outside what may be read or written. Row 5 equals RowCount, row 7 is stale,
  // negative indexes fall below range, column 3 has no strings, and column 7 does not exist.
  struct Bad {
    int col, row;
  };
  for (const Bad& b : {Bad{0, 5}, Bad{0, 7}, Bad{0, -1}, Bad{3, 2}, Bad{7, 2}, Bad{-1, 0}}) {
    SCOPED_TRACE(std::to_string(b.col) + "," + std::to_string(b.row));
    grid->SetValue(b.col, b.row, TVariant(u"x"));
    // v starts non-empty, so the empty result shows that GetValue cleared it rather than leaving
    // it untouched.
    TVariant v(u"stale");
    grid->GetValue(b.col, b.row, v);
    EXPECT_TRUE(v.IsEmpty());
  }
  // The refused writes left the five live strings as Grid wrote them.
  EXPECT_EQ(Strings(grid, 0).size(), 5u);
  for (size_t r = 0; r < 5; ++r) EXPECT_EQ(Strings(grid, 0)[r], u"A" + Num(int(r)));
  // A column without strings yields a null store.
  EXPECT_EQ(grid->ColumnStrings(3), nullptr);
}

TEST_F(Grids, AGridHandsOnlyLiveCellsToItsOwner) {
  auto* grid = ctrl.Add<TsgGrid>(0, 0, 400, 200);
  grid->Animated = false;
  auto* column = New<TsgColumn>(nullptr);
  grid->AddObject(column);
  grid->SetRowCount(20);
  // The owner supplies every value as "v" + column + "." + row and records each write it is
  // handed.
  struct Owner : classlib::TObject {
    std::vector<std::string> writes;
    void Get(classlib::TObject*, int col, int row, TVariant& value) {
      value = TVariant(u"v" + Num(col) + u"." + Num(row));
    }
    void Set(classlib::TObject*, int col, int row, const TVariant& value) {
      writes.push_back(std::to_string(col) + "," + std::to_string(row) + "=" +
                       classlib::WideToUtf8(value.ToString()));
    }
  } owner;
  grid->OnGetValue = classlib::EventOf<&Owner::Get>(&owner);
  grid->OnSetValue = classlib::EventOf<&Owner::Set>(&owner);
  grid->Realign();
  // Both cells are taken while 20 rows exist. Row 2 stays live after the shrink to 5, and row 7
  // goes stale.
  auto* live = static_cast<TsgTextCell*>(column->CellForRow(2));
  auto* stale = static_cast<TsgTextCell*>(column->CellForRow(7));
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(live->Text(), u"v0.2");
  grid->SetRowCount(5);
  live->SetText(u"new");
  live->OnChange(live);
  stale->SetText(u"gone");
  stale->OnChange(stale);
  // Only the live cell's edit reaches OnSetValue. The stale cell's "gone" is dropped.
  EXPECT_EQ(owner.writes, std::vector<std::string>{"0,2=new"});
}

// Each column kind makes its own cell, set up from the column; a check
// cell reports a click, never a refill; a column outside a grid makes no
// cells.
TEST_F(Grids, ColumnKindsMakeTheirCells) {
  // Five column kinds in one grid, at indexes 0 to 4. Column 1 is the check column.
  auto* grid = ctrl.Add<TsgGrid>(0, 0, 600, 200);
  grid->Animated = false;
  grid->SetRowCount(4);
  auto* text = New<TsgColumn>(nullptr);
  auto* check = New<TsgCheckColumn>(nullptr);
  auto* progress = New<TsgProgressColumn>(nullptr);
  progress->Min = 5;
  progress->Max = 50;
  auto* popup = New<TsgPopupColumn>(nullptr);
  popup->Items()->Add(u"one");
  popup->Items()->Add(u"two");
  auto* image = New<TsgImageColumn>(nullptr);
  for (TsgColumn* column : std::vector<TsgColumn*>{text, check, progress, popup, image})
    grid->AddObject(column);
  // Values only for column 1: odd rows are checked. Every write is recorded as "col,row=bool".
  struct Owner : classlib::TObject {
    std::vector<std::string> writes;
    void Get(classlib::TObject*, int col, int row, TVariant& value) {
      if (col == 1) value = TVariant(row % 2 == 1);
    }
    void Set(classlib::TObject*, int col, int row, const TVariant& value) {
      writes.push_back(std::to_string(col) + "," + std::to_string(row) + "=" +
                       (value.ToBoolean() ? "true" : "false"));
    }
  } owner;
  grid->OnGetValue = classlib::EventOf<&Owner::Get>(&owner);
  grid->OnSetValue = classlib::EventOf<&Owner::Set>(&owner);
  grid->Realign();
  // One cell per row, so four cells.
  ASSERT_EQ(check->Cells().size(), 4u);
  EXPECT_TRUE(dynamic_cast<TsgTextCell*>(text->CellForRow(0)));
  auto* box = dynamic_cast<TsgCheckCell*>(check->CellForRow(1));
  ASSERT_NE(box, nullptr);
  // Row 1 is odd, so its box is filled as checked. Filling it must not count as a change.
  EXPECT_TRUE(box->IsChecked());
  EXPECT_TRUE(owner.writes.empty()) << "a refill reports nothing";
  // A change made on the cell itself is reported with the cell's place and its new value.
  box->SetIsChecked(false);
  EXPECT_EQ(owner.writes, std::vector<std::string>{"1,1=false"});
  auto* bar = dynamic_cast<TsgProgressCell*>(progress->CellForRow(0));
  ASSERT_NE(bar, nullptr);
  // The progress cell takes its range from the column's Min and Max.
  EXPECT_EQ(bar->Min(), 5);
  EXPECT_EQ(bar->Max(), 50);
  auto* choice = dynamic_cast<TsgPopupCell*>(popup->CellForRow(0));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->Items()->Count(), 2);
  auto* picture = dynamic_cast<TsgImageCell*>(image->CellForRow(0));
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->EnableOpenDialog);
  for (scene::TsgControl* cell : text->Cells()) EXPECT_FALSE(cell->Stored());

  // A column placed directly in the scene belongs to no grid. Updating it or setting its header
  // makes no cells, and its index is -1.
  auto* alone = ctrl.Add<TsgColumn>(0, 300, 100, 100);
  alone->UpdateColumn();
  alone->SetHeader(u"x");
  EXPECT_TRUE(alone->Cells().empty());
  EXPECT_EQ(alone->ColumnIndex(), -1);
}

// ---- header
TEST_F(Grids, HeaderLaysItemsOutWithTheFillerLastAndFollowsTheScroll) {
  auto* header = ctrl.Add<TsgHeader>(0, 0, 300, 20);
  std::vector<TsgHeaderItem*> items;
  for (float w : {60.0f, 70.0f}) {
    auto* item = New<TsgHeaderItem>(nullptr);
    item->SetWidth(w);
    header->AddObject(item);
    items.push_back(item);
  }
  // Offset shifts every item left by 10. Items 60 and 70 wide land at -10 and 50, the filler
  // starts at 120, and it takes the remaining 300 - 120 = 180.
  header->Offset = -10;
  header->Realign();
  TsgHeaderItem* filler = header->Filler();
  ASSERT_EQ(filler->GetIndex(), header->GetChildrenCount() - 1);
  EXPECT_EQ(items[0]->Position()->X(), -10);
  EXPECT_EQ(items[1]->Position()->X(), 50);
  EXPECT_EQ(filler->Position()->X(), 120);
  EXPECT_EQ(filler->Width(), 180);
  // Only the outer ends are rounded: the first item at the top left and the filler, which is last,
  // at the top right.
  EXPECT_EQ(items[0]->Corners(), scene::sgCornerTopLeft);
  EXPECT_EQ(items[1]->Corners(), 0);
  EXPECT_EQ(filler->Corners(), scene::sgCornerTopRight);
  // The first item drops its right side, while the filler keeps all four.
  EXPECT_EQ(items[0]->Sides(), scene::sgAllSides & ~scene::sgSideRight);
  EXPECT_EQ(filler->Sides(), scene::sgAllSides);
  // The header's sides restrict every item. The middle item gets the header's top and bottom plus
  // its own left.
  header->SetSides(scene::sgSideTop | scene::sgSideBottom);
  EXPECT_EQ(items[1]->Sides(), scene::sgSideTop | scene::sgSideBottom | scene::sgSideLeft);
  // Past the right edge the filler has no room.
  items[1]->SetWidth(400);
  // Items now end past the 300-wide header, so the filler's width is clamped to 0 rather than
  // going negative.
  header->Realign();
  EXPECT_EQ(filler->Width(), 0);
}

// A resize veto hook: any requested size above 40 is replaced by 42 through the in-out size.
void HeaderSize(classlib::TObject* data, classlib::TObject* sender, float& size) {
  (void)data, (void)sender;
  if (size > 40) size = 42;
}

TEST_F(Grids, GripsResizeTheirItemNeverBelowZeroAndAskTheHeader) {
  auto* header = ctrl.Add<TsgHeader>(0, 0, 300, 20);
  auto* first = New<TsgHeaderItem>(nullptr);
  auto* second = New<TsgHeaderItem>(nullptr);
  header->AddObject(first);
  header->AddObject(second);
  header->Realign();
  // Moves count as drags only while the left button is held.
  const scene::TShiftState held{classlib::ssLeft};
  scene::TsgVisualObject* grip = first->RightGrip();
  // The grip's x 0 lies at the item's right edge less its width.
  grip->OnMouseMove(grip, held, -grip->Position()->X() - 5, 1, 0, 0);
  EXPECT_EQ(first->Width(), 0);
  grip->OnMouseMove(grip, kNoShift, 30, 1, 0, 0);
  EXPECT_EQ(first->Width(), 0) << "moves without the button resize nothing";
  // After the realign, the grip sits at the zero-width edge, so its new position is used for the
  // next target.
  header->Realign();
  // The x is chosen so the item's right edge lands at 30. The second item then follows to x 30.
  grip->OnMouseMove(grip, held, 30 - grip->Position()->X(), 1, 0, 0);
  EXPECT_EQ(first->Width(), 30);
  EXPECT_EQ(second->Position()->X(), 30);
  // The left grip of the second item resizes the first.
  scene::TsgVisualObject* left = second->LeftGrip();
  // The second item's left grip moves relative to its own place: a 20 move widens the first item
  // from 30 to 50.
  left->OnMouseMove(left, held, 20, 1, 0, 0);
  EXPECT_EQ(first->Width(), 50);
  header->OnResizeItem = TsgOnResizeItemEvent(nullptr, &HeaderSize);
  // The header's hook replaces the requested 80 with 42.
  first->ResizeTo(80);
  EXPECT_EQ(first->Width(), 42);
}

TEST_F(Grids, DropsFromAnotherHeaderOrOntoTheFillerAreRefused) {
  auto* header = ctrl.Add<TsgHeader>(0, 0, 300, 20);
  auto* other = ctrl.Add<TsgHeader>(0, 30, 300, 20);
  auto* a = New<TsgHeaderItem>(nullptr);
  auto* b = New<TsgHeaderItem>(nullptr);
  auto* foreign = New<TsgHeaderItem>(nullptr);
  header->AddObject(a);
  header->AddObject(b);
  other->AddObject(foreign);
  // A manual-drag item takes no automatic drops.
  auto* manual = New<TsgHeaderItem>(nullptr);
  header->AddObject(manual);
  manual->DragMode = scene::sgDragManual;
  struct Drop {
    const char* name;
    TsgHeaderItem* source;
    TsgHeaderItem* target;
    bool accept;
  };
  // Only a drop from another item of the same header onto an ordinary item is accepted.
  const Drop drops[] = {{"same header", a, b, true},
                        {"another header", foreign, b, false},
                        {"onto the filler", a, header->Filler(), false},
                        {"onto a manual item", a, manual, false},
                        {"onto itself", a, a, false}};
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.name);
    scene::TsgDragObject data;
    data.Source = d.source;
    // accept starts as the opposite of the wanted answer, so the check proves that DragOver wrote
    // it.
    bool accept = !d.accept;
    d.target->DragOver(data, {1, 1}, accept);
    EXPECT_EQ(accept, d.accept);
    if (d.accept) continue;
    // A refused drop must leave the item order unchanged.
    const std::vector<TsgHeaderItem*> before = header->Items();
    d.target->DragDrop(data, {1, 1});
    EXPECT_EQ(header->Items(), before);
  }
}

// Column positions count columns only: a selection item among the
// content's children must not shift which column moves where.
TEST_F(Grids, HeaderDragMovesTheDraggedColumnPastASelectionItem) {
  TsgStringGrid* grid = Grid(5);
  // The selection item goes in front of every column among the grid's children.
  auto* band = New<TsgSelectionItem>(nullptr);
  grid->AddObject(band);
  band->SetIndex(0);
  ASSERT_EQ(grid->Column(0)->Header(), u"A");
  TsgHeader* header = grid->HeaderPart();
  ASSERT_NE(header, nullptr);
  struct Move {
    int from, to;
    std::u16string want;
  };
  // The moves run in sequence on one grid. 0->2 sends A last (BCA), 2->0 brings it back (ABC), and
  // 1->2 swaps the last two (ACB).
  for (const Move& m : {Move{0, 2, u"BCA"}, Move{2, 0, u"ABC"}, Move{1, 2, u"ACB"}}) {
    SCOPED_TRACE(std::to_string(m.from) + "->" + std::to_string(m.to));
    // The dragged column is selected first, so the selection can be checked following it to its
    // new place.
    grid->SetSelectedColumn(m.from);
    const std::vector<TsgHeaderItem*> items = header->Items();
    scene::TsgDragObject data;
    // A drop of the item at from onto the item at to, as a finished header drag would make.
    data.Source = items[static_cast<size_t>(m.from)];
    items[static_cast<size_t>(m.to)]->DragDrop(data, {1, 1});
    std::u16string order, shown;
    // Order is read from the grid's columns and from the header's items. Both must match.
    for (int i = 0; i < grid->ColumnCount(); ++i) order += grid->Column(i)->Header();
    for (TsgHeaderItem* item : header->Items()) shown += item->Text();
    EXPECT_EQ(order, m.want);
    EXPECT_EQ(shown, m.want);
    EXPECT_EQ(grid->SelectedColumn(), m.to) << "the selection follows the dragged column";
    // Values follow their columns.
    EXPECT_EQ(Text(grid->Column(m.to)->CellForRow(1)).substr(0, 1),
              std::u16string(1, m.want[static_cast<size_t>(m.to)]));
  }
}

TEST_F(Grids, RemovedColumnsLeaveTheHeaderAndResizingKeepsTenWide) {
  TsgStringGrid* grid = Grid(5);
  TsgHeader* header = grid->HeaderPart();
  ASSERT_EQ(header->Items().size(), 3u);
  // Freeing the middle column must remove or hide its header item. Only visible items are
  // collected.
  classlib::Free(grid->Column(1));
  grid->Realign();
  std::u16string shown;
  for (TsgHeaderItem* item : header->Items())
    if (item->Visible()) shown += item->Text();
  EXPECT_EQ(shown, u"AC");
  // Resizing through the header: at least 10, and the column follows.
  TsgHeaderItem* first = header->Items()[0];
  // A width of 4 is raised to 10 on both the header item and its column.
  first->ResizeTo(4);
  EXPECT_EQ(grid->Column(0)->Width(), 10);
  EXPECT_EQ(first->Width(), 10);
  // A width of 64 passes unchanged, and the next column moves to start at x 64.
  first->ResizeTo(64);
  EXPECT_EQ(grid->Column(0)->Width(), 64);
  EXPECT_EQ(grid->Column(1)->Position()->X(), 64);
}

TEST_F(Grids, HeaderFollowsTheHorizontalScrollAndColumnsScrollIntoView) {
  // A 250-wide grid with 300 of columns needs the horizontal bar.
  TsgStringGrid* grid = Grid(5, 250);
  TsgScrollBar* bar = grid->HScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->Visible()) << "three 100-wide columns in a 250-wide grid";
  TsgHeader* header = grid->HeaderPart();
  // A scroll value of 30 becomes header Offset -30, so the items land at -30 and 70.
  bar->SetValue(30);
  EXPECT_EQ(header->Offset, -30);
  EXPECT_EQ(header->Items()[0]->Position()->X(), -30);
  EXPECT_EQ(header->Items()[1]->Position()->X(), 70);
  // The last column brought into view by the keys, then the first.
  Key(grid, kEnd);
  // After End, the last column's right edge is at the viewport's edge, so the scroll value is 300
  // minus the viewport width.
  const float view = grid->ViewportWidth();
  EXPECT_FLOAT_EQ(bar->Value(), 300 - view);
  EXPECT_EQ(header->Offset, -bar->Value());
  Key(grid, kHome);
  // After Home, the scroll is back at 0 and the first item sits at x 0.
  EXPECT_EQ(bar->Value(), 0);
  EXPECT_EQ(header->Items()[0]->Position()->X(), 0);
}

// ---- editing
TEST_F(Grids, TypingEditsTheSelectedCellAndEscRestoresWithoutReport) {
  TsgStringGrid* grid = Grid(5);
  // Edit reports go to done: none after Esc, one after Enter.
  grid->OnEdititingDone = TOnEdititingDone(&done, &Hit);
  grid->SetSelectedRow(2);
  grid->SetSelectedColumn(1);
  // The grid holds the focus before typing, so the handover to the cell and back can be checked.
  grid->SetFocus();
  // A typed character starts editing the selected cell.
  Key(grid, 0, kNoShift, u'z');
  // The character 'z' moved the focus to the selected cell. The column saved the prior value,
  // "B2", to restore on Esc.
  scene::TsgControl* cell = grid->Column(1)->CellForRow(2);
  ASSERT_TRUE(Focused(cell));
  EXPECT_EQ(grid->Column(1)->SavedValue().ToString(), u"B2");
  Type(cell, 0, u'q');
  // Esc puts the focus back on the grid, restores the text and the store, and reports nothing.
  Type(cell, kEscape);
  EXPECT_TRUE(Focused(grid));
  EXPECT_EQ(Text(cell), u"B2");
  EXPECT_EQ(Strings(grid, 1)[2], u"B2");
  EXPECT_EQ(done.Count, 0);
  // Enter keeps the edit and reports it once.
  Key(grid, kF2);
  ASSERT_TRUE(Focused(cell));
  // After F2 opens the cell again, Enter keeps the typed text in the store and reports once.
  Type(cell, 0, u'!');
  Type(cell, kEnter);
  EXPECT_TRUE(Focused(grid));
  EXPECT_NE(Strings(grid, 1)[2], u"B2");
  EXPECT_EQ(Strings(grid, 1)[2], Text(cell));
  EXPECT_EQ(done.Count, 1);
  // Down from a cell moves the selection from the grid.
  Key(grid, kF2);
  // Down in an editing cell hands the focus back to the grid and moves the selection from row 2 to
  // 3.
  Type(cell, kDown);
  EXPECT_TRUE(Focused(grid));
  EXPECT_EQ(grid->SelectedRow(), 3);
}

TEST_F(Grids, OnlyTheSelectedCellOfAWritableColumnTakesTheFocus) {
  TsgStringGrid* grid = Grid(5);
  // Column 2 is read-only, so none of its cells may take the focus.
  grid->Column(2)->ReadOnly = true;
  grid->SetSelectedRow(1);
  grid->SetSelectedColumn(0);
  grid->SetFocus();
  scene::TsgControl* other = grid->Column(0)->CellForRow(3);
  // Row 3 is not the selected row, so its cell refuses the focus.
  other->SetFocus();
  EXPECT_FALSE(Focused(other)) << "a cell of another row";
  grid->SetSelectedColumn(2);
  grid->Column(2)->CellForRow(1)->SetFocus();
  EXPECT_FALSE(Focused(grid->Column(2)->CellForRow(1))) << "a read-only column";
  // Typing and F2 on the read-only selected cell leave the focus on the grid and the value "C1"
  // unchanged.
  Key(grid, 0, kNoShift, u'x');
  Key(grid, kF2);
  EXPECT_TRUE(Focused(grid));
  EXPECT_EQ(Strings(grid, 2)[1], u"C1");
  // A selected column that names no column: no frame, no cell.
  grid->SetSelectedColumn(9);
  // Column 9 does not exist, so the frame hides and typing finds no cell. No cell of any column is
  // left focusable.
  EXPECT_FALSE(grid->FocusPart()->Visible());
  Key(grid, 0, kNoShift, u'x');
  EXPECT_TRUE(Focused(grid));
  for (int c = 0; c < 3; ++c)
    for (scene::TsgControl* cell : grid->Column(c)->Cells()) EXPECT_FALSE(cell->CanFocused);
}

TEST_F(Grids, ClickSelectsTheCellAndFramesIt) {
  TsgStringGrid* grid = Grid(20);
  scene::TsgControl* cell = grid->Column(1)->CellForRow(2);
  // A point 5 in from the cell's corner, turned into grid coordinates, so the click lands inside
  // that cell.
  const TsgPoint p = grid->AbsoluteToLocal(cell->LocalToAbsolute({5, 5}));
  grid->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, p.X, p.Y);
  grid->MouseUp(scene::TMouseButton::mbLeft, kNoShift, p.X, p.Y);
  EXPECT_EQ(grid->SelectedRow(), 2);
  EXPECT_EQ(grid->SelectedColumn(), 1);
  scene::TsgVisualObject* frame = grid->FocusPart();
  // The frame's origin, seen from the cell, equals the frame's padding. Its width is the cell's
  // width less both side paddings.
  const TsgPoint at = cell->AbsoluteToLocal(frame->LocalToAbsolute({0, 0}));
  const scene::TsgBounds* pad = frame->Padding();
  EXPECT_FLOAT_EQ(at.X, pad->Left());
  EXPECT_FLOAT_EQ(at.Y, pad->Top());
  EXPECT_FLOAT_EQ(frame->Width(), cell->Width() - pad->Left() - pad->Right());
  EXPECT_TRUE(cell->CanFocused);
  // The frame is the last child of its parent, so it is drawn after, and over, the selection band.
  EXPECT_EQ(frame->GetIndex(), frame->Parent()->GetChildrenCount() - 1) << "over the band";
  grid->SetShowSelectedCell(false);
  EXPECT_FALSE(frame->Visible());
  grid->SetShowSelectedCell(true);
  EXPECT_TRUE(frame->Visible());
  grid->SetShowHeader(false);
  EXPECT_FALSE(grid->HeaderPart()->Visible());
}

// ---- painting
TEST_F(Grids, OnlyOddDataRowsAreFilledAndLinesSitHalfAPixelOff) {
  TsgStringGrid* grid = Grid(100);
  grid->SetAlternatingRowBackground(true);
  const float rh = grid->RowHeight();
  // Scrolling by three row heights makes row 3 the top row.
  grid->VScrollBar()->SetValue(3 * rh);
  ASSERT_EQ(grid->TopRow(), 3);
  scene::TsgVisualObject* part = grid->ContentLayout();
  test::TRecordingCanvas canvas(400, 300);
  const scene::TsgRect all{0, 0, part->Width(), part->Height()};
  // OnBeforePaint fills the row backgrounds. Only the FillRect calls are kept for the comparison.
  part->OnBeforePaint(part, &canvas, all);
  const int n = std::min(grid->RowCount(), grid->VisibleRows());
  std::vector<std::string> fills, want;
  for (const std::string& call : canvas.Calls)
    if (call.rfind("FillRect", 0) == 0) fills.push_back(call);
  // Rows are counted in data terms: even rows get no fill. The y runs from the top row, so row 3
  // is at 0 and row 5 at 2 * rh, each the full content width.
  for (int row = 3; row < 3 + n; ++row) {
    if (row % 2 == 0) continue;
    const float y = static_cast<float>(row - 3) * rh;
    want.push_back("FillRect #20000000 " +
                   scene::sgRectToStr({0, y, grid->Content()->Width(), y + rh}) + " 0,0");
  }
  EXPECT_EQ(fills, want);

  canvas.Calls.clear();
  // OnPaint wraps its drawing in a saved state clipped to the painted rectangle.
  part->OnPaint(part, &canvas, all);
  ASSERT_GE(canvas.Calls.size(), 4u);
  EXPECT_EQ(canvas.Calls.front().rfind("SaveState", 0), 0u);
  EXPECT_EQ(canvas.Calls[1], "IntersectClipRect " + scene::sgRectToStr(all));
  EXPECT_EQ(canvas.Calls.back().rfind("RestoreState", 0), 0u);
  const std::string line = "DrawLine #FFC8CDD3 ";
  const float width = grid->Content()->Width();
  // The first line is the top border, half a pixel above row 0.
  EXPECT_EQ(canvas.Calls[2],
            line + scene::sgPointToStr({0, -0.5f}) + " " + scene::sgPointToStr({width, -0.5f}));
  const float bottom = static_cast<float>(n) * rh;
  // Vertical lines sit half a pixel right of each column boundary, 100, 200 and 300, and run down
  // to the bottom of the shown rows.
  for (float x : {100.5f, 200.5f, 300.5f}) {
    const std::string vertical =
        line + scene::sgPointToStr({x, 0}) + " " + scene::sgPointToStr({x, bottom});
    EXPECT_NE(std::find(canvas.Calls.begin(), canvas.Calls.end(), vertical), canvas.Calls.end())
        << vertical;
  }
  // Calls starting at x 0 are the horizontal lines, since the verticals start at x 100.5 or more.
  // n shown rows give n + 1 lines.
  int horizontal = 0;
  for (const std::string& call : canvas.Calls)
    horizontal += call.rfind("DrawLine", 0) == 0 && call.find(" (0,") != std::string::npos ? 1 : 0;
  EXPECT_EQ(horizontal, n + 1);
  // Without lines nothing is drawn; without the switch no rows are filled.
  grid->SetShowHorzLines(false);
  // With both line kinds and the alternating fill off, neither paint pass draws anything.
  grid->SetShowVertLines(false);
  grid->SetAlternatingRowBackground(false);
  canvas.Calls.clear();
  part->OnPaint(part, &canvas, all);
  part->OnBeforePaint(part, &canvas, all);
  EXPECT_TRUE(canvas.Calls.empty());
}

// ---- the cost of a scroll step
// A grid of 5 columns answering values from a source that counts them.
class ScrollSteps : public Grids {
 protected:
  // Counts every value asked for. Each value is the column letter and the row, as in "E12".
  struct CountingSource : classlib::TObject {
    int Asked = 0;
    void Get(classlib::TObject*, int col, int row, TVariant& value) {
      ++Asked;
      value = TVariant(std::u16string(1, u"ABCDE"[col]) + Num(row));
    }
  };
  // A named scroll action and the row the selection starts on.
  struct Step {
    const char* name;
    int startRow;
    std::function<void(TsgGrid*)> act;
  };
  TsgGrid* ValueGrid(int rows) {
    TsgGrid* grid = ctrl.Add<TsgGrid>(0, 0, 500, 400);
    grid->Animated = false;
    // RowCount is 0 while the columns are added, and the rows are given only once all five 90-wide
    // columns are in.
    grid->SetRowCount(0);
    grid->OnGetValue = classlib::EventOf<&CountingSource::Get>(&source);
    for (int c = 0; c < 5; ++c) {
      auto* column = New<TsgColumn>(nullptr);
      column->SetWidth(90);
      grid->AddObject(column);
    }
    grid->SetRowCount(rows);
    // Shown once, as a window shows it: the parts take their styles when
    // first painted.
    focus->UpdateRects = {{0, 0, 500, 400}};
    // One full paint gives the parts their styles. The update list is then left with what this
    // paint queued.
    ctrl.Root->PaintChildren();
    return grid;
  }
  // From the top, then the selection on startRow (scrolled into view);
  // the counts start afresh.
  void Start(TsgGrid* grid, int startRow) {
    // Each step starts from the top. Selecting startRow scrolls it into view, and only then are
    // the counts and queued repaints cleared, so they show the step alone.
    grid->VScrollBar()->SetValue(0);
    grid->SetSelectedRow(startRow);
    ASSERT_EQ(grid->SelectedRow(), startRow);
    source.Asked = 0;
    focus->UpdateRects.clear();
  }
  static void Wheel(TsgGrid* grid, int delta) {
    bool handled = false;
    // The handled flag is ignored.
    grid->MouseWheel(kNoShift, delta, handled);
  }
  static void BarPage(TsgGrid* grid) {
    TsgScrollBar* bar = grid->VScrollBar();
    // Advances the bar by one viewport, as a click in its track would.
    bar->SetValue(bar->Value() + bar->ViewportSize());
  }
  static int AllShownCells(TsgGrid* grid) {
    int n = 0;
    for (int c = 0; c < grid->ColumnCount(); ++c) n += ShownCells(grid->Column(c));
    return n;
  }
  CountingSource source;
};

// A step that scrolls refills each shown cell once from its value, makes
// no objects, and redraws the viewport once instead of every cell it moved.
TEST_F(ScrollSteps, AScrollRefillsEachShownCellOnceAndRedrawsTheViewportOnce) {
  // Each step in this table must move the top row.
  TsgGrid* grid = ValueGrid(1000);
  ASSERT_NE(grid->VScrollBar(), nullptr);
  const Step steps[] = {
      {"Page Down", 0, [](TsgGrid* g) { Key(g, kPageDown); }},
      {"Page Up", 500, [](TsgGrid* g) { Key(g, kPageUp); }},
      {"Ctrl+End", 0, [](TsgGrid* g) { Key(g, kEnd, kCtrl); }},
      {"wheel notch down", 0, [](TsgGrid* g) { Wheel(g, -120); }},
      {"scroll-bar page", 0, [](TsgGrid* g) { BarPage(g); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Start(grid, step.startRow);
    const int topBefore = grid->TopRow();
    // Cells are reused across a scroll, so the global object count must not change.
    const int objects = scene::GlobalObjectCount();
    step.act(grid);
    ASSERT_NE(grid->TopRow(), topBefore) << "the step did not scroll";
    const int shown = AllShownCells(grid);
    // More than ten rows across the five columns, so one ask per cell is a real bound.
    ASSERT_GT(shown, 5 * 10);
    // One ask per shown cell, no more.
    EXPECT_EQ(source.Asked, shown) << "each shown cell's value once";
    // The top row's last-column cell shows the new row's value.
    EXPECT_EQ(Text(grid->Column(4)->CellForRow(grid->TopRow())), u"E" + Num(grid->TopRow()));
    EXPECT_EQ(scene::GlobalObjectCount(), objects) << "objects made by a scroll step";
    // The viewport's own rectangle, then at most the selection band and the
    // focus frame placed after the scroll (old and new place each).
    const std::string viewRect = scene::sgRectToStr(grid->ContentLayout()->GetUpdateRect());
    // Update rectangles meeting the viewport: the viewport itself, plus up to two each for the
    // band and the frame (old and new place), which gives at most 5.
    int meeting = 0;
    bool whole = false;
    for (const scene::TsgRect& r : focus->UpdateRects) {
      meeting += scene::sgRectsIntersect(r, grid->ContentLayout()->GetUpdateRect()) ? 1 : 0;
      whole = whole || scene::sgRectToStr(r) == viewRect;
    }
    EXPECT_TRUE(whole) << "the viewport is not redrawn";
    EXPECT_LE(meeting, 5) << "an update rectangle per moved object";
  }
}

// A key, notch or bar page that moves nothing asks no value and queues no
// repaint, the bar's included.
TEST_F(ScrollSteps, AStepThatMovesNothingAsksNothingAndRedrawsNothing) {
  // Each step here starts at the first or last row, where it can move nothing.
  TsgGrid* grid = ValueGrid(1000);
  ASSERT_NE(grid->VScrollBar(), nullptr);
  const Step steps[] = {
      {"Page Down on the last row", 999, [](TsgGrid* g) { Key(g, kPageDown); }},
      {"Down on the last row", 999, [](TsgGrid* g) { Key(g, kDown); }},
      {"Page Up on the first row", 0, [](TsgGrid* g) { Key(g, kPageUp); }},
      {"wheel notch down at the end", 999, [](TsgGrid* g) { Wheel(g, -120); }},
      {"wheel notch up at the top", 0, [](TsgGrid* g) { Wheel(g, 120); }},
      {"scroll-bar page at the end", 999, [](TsgGrid* g) { BarPage(g); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Starting on 999 scrolls the bar to its end, so Page Down, a notch or a bar page has no room
    // to move.
    Start(grid, step.startRow);
    const float value = grid->VScrollBar()->Value();
    const int objects = scene::GlobalObjectCount();
    step.act(grid);
    // The scroll value, the selection, the asks, the repaints and the object count must all be
    // unchanged.
    EXPECT_EQ(grid->VScrollBar()->Value(), value);
    EXPECT_EQ(grid->SelectedRow(), step.startRow);
    EXPECT_EQ(source.Asked, 0);
    EXPECT_TRUE(focus->UpdateRects.empty()) << focus->UpdateRects.size() << " rectangles";
    EXPECT_EQ(scene::GlobalObjectCount(), objects);
  }
}

}  // namespace
}  // namespace kelm::scenectrls
