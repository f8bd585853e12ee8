// The tree's input on a shown window, driven by real presses, keys and
// wheel turns (SendInput): selection and focus by clicks, the expand
// button, the rubber band, the column double click, the wheel, the keys,
// the incremental search with its timer, the clean-ups of focus loss and
// WM_CANCELMODE, the tree-view queries and the oleacc binding.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "classlib/scope_guards.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/oleacc_binding.h"
#include "lazytree/string_edit_link.h"
#include "message_pump.h"
#include "print_probe.h"
#include "tree_input_support.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;
using test::PumpFor;
using test::PumpPending;
using test::PumpUntil;
using namespace input;

// Drives a shown tree with real input (SendInput) through the support helpers and checks the
// results through the tree's states, selection, offsets, cursors and printed pixels. TreeInput's
// SetUp builds the form through the virtual MakeForm, which TreeInputOverrides replaces to bring
// in a tree with its own input steps. TRecorder supplies one text per node for all columns and
// records double-clicked columns and reported focus moves. Press, Click and Key pump messages
// after the input so the tree has handled it before the checks. TearDown releases Shift, Ctrl and
// the left button, so a test that stops halfway leaves no input held for the next.
class TRecorder : public TObject {
 public:
  // One text per node, used for every column; an unlisted node keeps the text the tree passed in.
  std::map<PLazyNode, std::u16string> texts;
  // Columns from OnColumnDblClick, in the order they came.
  std::vector<TColumnIndex> dblClicks;
  void GetText(TBaseLazyTree*, PLazyNode node, TColumnIndex, TLTTextType, std::u16string& text) {
    auto it = texts.find(node);
    if (it != texts.end()) text = it->second;
  }
  void DblClick(TBaseLazyTree*, TColumnIndex column, TShiftState) { dblClicks.push_back(column); }
  // Filled only where a test hooks OnFocusChanged.
  std::vector<PLazyNode> focused;
  void FocusChanged(TBaseLazyTree*, PLazyNode node, TColumnIndex) { focused.push_back(node); }
};

class TreeInput : public ::testing::Test {
 protected:
  // MakeForm is virtual so a subclass can choose the tree's type; the handlers are attached before
  // the form shows.
  void SetUp() override {
    MakeForm();
    form = ui.form;
    tree = ui.tree;
    other = ui.other;
    tree->OnGetText = EventOf<&TRecorder::GetText>(&rec);
    tree->OnColumnDblClick = EventOf<&TRecorder::DblClick>(&rec);
    ui.Show();
    // Every test sends input to the real window, so it has to exist.
    ASSERT_NE(tree->Handle(), nullptr);
  }
  virtual void MakeForm() { ui.Make(); }
  void TearDown() override {
    // Releases keys and the button even after a failed check, so nothing stays held for the next
    // test; (900, 900) is an arbitrary screen point.
    for (WORD vk : {VK_SHIFT, VK_CONTROL}) KeyInput(vk, true);
    MouseInput(MOUSEEVENTF_LEFTUP, 900, 900);
    PumpFor(20);
    classlib::Free(form);
  }
  // Rows of 20 pixels with the given texts.
  std::vector<PLazyNode> AddRows(const std::vector<std::u16string>& names) {
    // Row i spans client y 20i to 20i+19 while the view is not scrolled.
    tree->SetDefaultNodeHeight(20);
    std::vector<PLazyNode> nodes;
    for (auto& n : names) {
      nodes.push_back(tree->AddChild(nullptr));
      rec.texts[nodes.back()] = n;
    }
    // Updates the ranges and paints at once, so the hit tests and pixel reads that follow see the
    // new rows.
    tree->UpdateScrollBars(true);
    UpdateWindow(tree->Handle());
    return nodes;
  }
  void AddColumns(const std::vector<int>& widths) {
    TLTHeader* header = tree->HeaderObject();
    for (int w : widths) header->Columns()->Add()->SetWidth(w);
    // Column widths add up from x 0, so widths {80, 80, 80} give columns at 0..79, 80..159 and
    // 160..239.
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
    tree->UpdateScrollBars(true);
  }
  // Adds options to those already set; it never removes any.
  void Options(TLTSelectionOptions selection, TLTMiscOptions misc = {}) {
    tree->TreeOptions()->SetSelectionOptions(tree->TreeOptions()->SelectionOptions() + selection);
    tree->TreeOptions()->SetMiscOptions(tree->TreeOptions()->MiscOptions() + misc);
  }
  POINT Screen(int x, int y) {
    POINT p{x, y};
    ClientToScreen(tree->Handle(), &p);
    return p;
  }
  // The middle of a node's text in client coordinates.
  POINT Label(PLazyNode node, TColumnIndex column = NoColumn) {
    // With a text rectangle from 20 to 60 across and 20 to 39 down, the label point is (40, 29).
    TRect r = tree->GetDisplayRect(node, column, true);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // A left press or release, waited for.
  void Press(POINT client, DWORD flags) {
    POINT s = Screen(client.x, client.y);
    MouseInput(flags, s.x, s.y);
    const bool down = flags == MOUSEEVENTF_LEFTDOWN;
    PumpUntil([&] { return tree->States().Contains(tsLeftButtonDown) == down; }, 1000);
  }
  // Down and up at the same point; a second Click within the double-click time forms a double
  // click.
  void Click(POINT client, DWORD down = MOUSEEVENTF_LEFTDOWN, DWORD up = MOUSEEVENTF_LEFTUP) {
    POINT s = Screen(client.x, client.y);
    MouseInput(down, s.x, s.y);
    MouseInput(up, s.x, s.y);
    PumpFor(20);
  }
  // Held keys go down in order before the key and come up after it.
  void Key(WORD vk, const std::vector<WORD>& held = {}) {
    for (WORD h : held) KeyInput(h, false);
    KeyInput(vk, false);
    KeyInput(vk, true);
    for (WORD h : held) KeyInput(h, true);
    PumpFor(30);
  }
  // In the tree's selection order, so the checks can compare vectors directly.
  std::vector<PLazyNode> Selected() {
    std::vector<PLazyNode> out;
    for (PLazyNode n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n)) out.push_back(n);
    return out;
  }

  TRecorder rec;
  TInputForm ui;
  TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
  classlib::TCustomEdit* other = nullptr;
};

// The snapshot list's road: full-row select, right clicks select, a double
// click on a cell reports its column, arrows move the focus.
TEST_F(TreeInput, SnapshotListClicksSelectAndADoubleClickReportsItsColumn) {
  // Columns at 0..79, 80..159 and 160..239.
  AddColumns({80, 80, 80});
  Options({toFullRowSelect, toRightClickSelect});
  auto rows = AddRows({u"one", u"two", u"three", u"four"});

  // Full-row select lets a click away from the text still select row 1.
  Click(POINT{200, 30});  // column 2, row 1, right of any text
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[1]});

  Click(POINT{40, 50}, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  EXPECT_EQ(tree->FocusedNode(), rows[2]) << "toRightClickSelect";
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[2]});

  // Waits past the double-click time, so the coming press does not pair with the right click.
  PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  rec.dblClicks.clear();
  // (200, 70) is column 2 of row 3; two quick clicks there form one double click.
  POINT s = Screen(200, 70);
  for (int i = 0; i < 2; ++i) {
    MouseInput(MOUSEEVENTF_LEFTDOWN, s.x, s.y);
    MouseInput(MOUSEEVENTF_LEFTUP, s.x, s.y);
  }
  PumpFor(30);
  EXPECT_EQ(rec.dblClicks, std::vector<TColumnIndex>{2});
  EXPECT_EQ(tree->FocusedNode(), rows[3]);

  Key(VK_UP);
  EXPECT_EQ(tree->FocusedNode(), rows[2]);
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[2]});
  // The second press of Down finds no row below row 3.
  Key(VK_DOWN);
  Key(VK_DOWN);
  EXPECT_EQ(tree->FocusedNode(), rows[3]) << "the last row stays focused";
}

TEST_F(TreeInput, ClicksSelectFocusAndTheButtonOnlyToggles) {
  auto rows = AddRows({u"alpha", u"beta", u"gamma"});
  tree->AddChild(rows[0]);
  rec.texts[rows[0]->FirstChild] = u"child";

  Click(Label(rows[1]));
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
  EXPECT_TRUE(rows[1]->Has(nsSelected));
  EXPECT_TRUE(tree->Focused());

  // The button of the first row: found by the hit test.
  int buttonX = -1;
  // Scans the first 40 pixels of row 0 with the hit test; the first x that is on the button is
  // used, and the click lands one pixel further in.
  for (int x = 0; x < 40 && buttonX < 0; ++x) {
    TBaseLazyTree::THitInfo hit;
    tree->GetHitTestInfoAt(x, 10, true, hit);
    if (hit.HitPositions & TBaseLazyTree::HitOnButton) buttonX = x;
  }
  ASSERT_GE(buttonX, 0);
  Click(POINT{buttonX + 1, 10});
  EXPECT_TRUE(rows[0]->Has(nsExpanded));
  EXPECT_EQ(tree->FocusedNode(), rows[1]) << "the button changes neither focus";
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[1]}) << "nor selection";
  Click(POINT{buttonX + 1, 10});
  EXPECT_FALSE(rows[0]->Has(nsExpanded));

  // Without toRightClickSelect a right click leaves the selection.
  Click(Label(rows[2]), MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
}

// A right press on a selected row of a multi-selection keeps it when a
// menu is to come for the cell: the tree's own PopupMenu counts as one, as
// OnGetPopupMenu's answer does.
TEST_F(TreeInput, ARightPressWhereAMenuWillShowKeepsTheSelection) {
  Options({toMultiSelect, toRightClickSelect});
  auto rows = AddRows({u"m1", u"m2", u"m3"});
  // A menu the tree can own, so HasPopupMenu reports it.
  auto* menu = New<classlib::TPopupMenu>(form);
  menu->SetAutoPopup(false);  // nothing pops up to hold the test
  // Expected selections after a right press on row 1 while all three rows are selected: all three
  // kept when a menu is to come, or row 1 alone otherwise.
  struct TCase {
    const char* name;
    bool menu;
    std::vector<PLazyNode> selected;
  } cases[] = {
      {"the tree's menu", true, {rows[0], rows[1], rows[2]}},
      {"no menu: the pressed row alone", false, {rows[1]}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->SetPopupMenu(c.menu ? menu : nullptr);
    EXPECT_EQ(tree->HasPopupMenu(rows[1], NoColumn, TPoint{0, 0}), c.menu);
    // Selects all three rows again before each case.
    tree->SelectAll(false);
    ASSERT_EQ(Selected().size(), 3u);
    Click(Label(rows[1]), MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
    EXPECT_EQ(tree->FocusedNode(), rows[1]);
    EXPECT_EQ(Selected(), c.selected);
    // The next press is no double click.
    PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  }
  tree->SetPopupMenu(nullptr);
}

TEST_F(TreeInput, CtrlAndShiftClicksExtendTheSelection) {
  Options({toMultiSelect});
  auto rows = AddRows({u"a1", u"a2", u"a3", u"a4", u"a5"});
  Click(Label(rows[1]));
  // Ctrl goes down before the click and up after it; the pump lets the release be handled before
  // the check.
  KeyInput(VK_CONTROL, false);
  Click(Label(rows[3]));
  KeyInput(VK_CONTROL, true);
  PumpFor(20);
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[1], rows[3]}));
  KeyInput(VK_CONTROL, false);
  Click(Label(rows[1]));
  KeyInput(VK_CONTROL, true);
  PumpFor(20);
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[3]})) << "Ctrl toggles";

  // The Ctrl click made rows[1] the anchor: Shift selects from there.
  KeyInput(VK_SHIFT, false);
  Click(Label(rows[4]));
  KeyInput(VK_SHIFT, true);
  PumpFor(20);
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[1], rows[2], rows[3], rows[4]}));
  Click(Label(rows[0]));
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[0]})) << "a plain click starts over";
}

TEST_F(TreeInput, ARubberBandSelectsTheRowsItCrosses) {
  Options({toMultiSelect});
  auto rows = AddRows({u"r1", u"r2", u"r3", u"r4", u"r5"});
  // A selection exists first, so the press beside the rows can be seen to clear it.
  Click(Label(rows[4]));
  // x 250 is past every short text, at row 0; the band goes to (10, 50) in row 2.
  POINT from = Screen(250, 5);
  POINT to = Screen(10, 50);
  EXPECT_FALSE(tree->IsMouseSelecting());
  MouseInput(MOUSEEVENTF_LEFTDOWN, from.x, from.y);
  EXPECT_TRUE(tree->States().Contains(tsDrawSelPending));
  EXPECT_TRUE(tree->IsMouseSelecting()) << "pending";
  EXPECT_TRUE(Selected().empty()) << "a press beside the rows clears the selection";
  // Two pixels each way stays within the drag threshold.
  MouseInput(0, from.x - 2, from.y + 2);
  EXPECT_FALSE(tree->States().Contains(tsDrawSelecting)) << "still within the drag threshold";
  // A midpoint move, so the drag passes the threshold before the end point.
  MouseInput(0, (from.x + to.x) / 2, (from.y + to.y) / 2);
  MouseInput(0, to.x, to.y);
  EXPECT_TRUE(tree->States().Contains(tsDrawSelecting));
  EXPECT_TRUE(tree->IsMouseSelecting()) << "drawn";
  MouseInput(MOUSEEVENTF_LEFTUP, to.x, to.y);
  PumpFor(20);
  // Rows 0 to 2 are the ones the band's y range 5..50 crosses.
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[0], rows[1], rows[2]}));
  EXPECT_FALSE(tree->States().Contains(tsDrawSelecting));
  EXPECT_FALSE(tree->IsMouseSelecting());
}

// The band as the pixels show it while the button is held: blended and
// framed, or a dotted focus frame; gone with the release.
TEST_F(TreeInput, ARubberBandIsPaintedWhileHeldInEitherLook) {
  // The tree's background and the two band colours the checks look for.
  constexpr COLORREF kTreeColor = RGB(250, 250, 250);
  constexpr COLORREF kBandFill = RGB(0, 100, 200);
  constexpr COLORREF kBandBorder = RGB(200, 0, 0);
  Options({toMultiSelect});
  tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
  tree->SetColor(kTreeColor);
  // Colour entries set to the fill and border the checks below expect.
  tree->Colors()->SetColor(12, kBandFill);
  tree->Colors()->SetColor(13, kBandBorder);
  AddRows({u"r1", u"r2", u"r3", u"r4", u"r5"});
  const int width = tree->ClientWidth();
  const int height = tree->ClientHeight();
  // The window's client pixels as a row-major buffer, read through PixelColor.
  auto print = [&] { return probe::PrintWindowPixels(tree->Handle(), width, height); };
  auto at = [&](const std::vector<uint32_t>& p, int x, int y) {
    return probe::PixelColor(p, width, x, y);
  };
  // Each channel is half the band colour plus half the colour beneath it. Fill (0, 100, 200) over
  // (250, 250, 250) gives (125, 175, 225).
  auto blended = [](COLORREF c, COLORREF under) {
    auto mix = [](int a, int b) { return (a * 128 + b * 128) >> 8; };
    return RGB(mix(GetRValue(c), GetRValue(under)), mix(GetGValue(c), GetGValue(under)),
               mix(GetBValue(c), GetBValue(under)));
  };
  // From (250, 5) to (150, 75): across four rows and below the fifth's end
  // at 100 only when the band reaches there (it does not).
  auto hold = [&] {
    const POINT from = Screen(250, 5);
    const POINT to = Screen(150, 75);
    MouseInput(MOUSEEVENTF_LEFTDOWN, from.x, from.y);
    MouseInput(0, (from.x + to.x) / 2, (from.y + to.y) / 2);
    MouseInput(0, to.x, to.y);
    return tree->States().Contains(tsDrawSelecting);
  };
  // Releases at the band's end point and lets the repaint run.
  auto release = [&] {
    const POINT to = Screen(150, 75);
    MouseInput(MOUSEEVENTF_LEFTUP, to.x, to.y);
    PumpFor(20);
  };

  tree->DrawSelectionMode = TBaseLazyTree::smBlendedRectangle;
  ASSERT_TRUE(hold());
  std::vector<uint32_t> p = print();
  // The band spans x 150..249 and y 5..74. x 200 is inside it, 150 and 249 are its side edges, and
  // 140 is outside.
  for (int y : {10, 30, 50, 70}) {  // a point in each crossed row
    SCOPED_TRACE(y);
    EXPECT_EQ(at(p, 200, y), blended(kBandFill, kTreeColor));
    EXPECT_EQ(at(p, 150, y), kBandBorder) << "left edge";
    EXPECT_EQ(at(p, 249, y), kBandBorder) << "right edge";
    EXPECT_EQ(at(p, 140, y), kTreeColor) << "outside";
  }
  EXPECT_EQ(at(p, 200, 5), kBandBorder) << "top edge, in the first row only";
  EXPECT_EQ(at(p, 200, 74), kBandBorder) << "bottom edge";
  EXPECT_EQ(at(p, 200, 76), kTreeColor) << "below the band";
  release();
  p = print();
  EXPECT_EQ(at(p, 200, 30), kTreeColor) << "gone with the release";
  EXPECT_EQ(at(p, 150, 30), kTreeColor);

  // The dotted look needs both the mode and no themes (with themes the band
  // is always blended).
  PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  tree->DrawSelectionMode = TBaseLazyTree::smDottedRectangle;
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() -
                                       TLTPaintOptions{toThemeAware});
  // Removing toThemeAware has to turn the themes off, or the band would still be blended.
  ASSERT_FALSE(tree->States().Contains(tsUseThemes));
  ASSERT_TRUE(hold());
  p = print();
  // The dotted frame: every other pixel of its edges, nothing inside.
  int left = 0;
  int top = 0;
  // Counts the frame pixels on the left edge (68 rows) and the top edge (98 columns); about half
  // of each is set, with room for where the dots start.
  for (int y = 6; y < 74; ++y) left += at(p, 150, y) != kTreeColor ? 1 : 0;
  for (int x = 151; x < 249; ++x) top += at(p, x, 5) != kTreeColor ? 1 : 0;
  EXPECT_GE(left, 30);
  EXPECT_LE(left, 40);
  EXPECT_GE(top, 45);
  EXPECT_LE(top, 55);
  EXPECT_EQ(at(p, 200, 30), kTreeColor) << "nothing blended";
  release();
}

TEST_F(TreeInput, ABandHeldAtTheBottomEdgeScrollsAndSelectsOnward) {
  Options({toMultiSelect});
  // Auto scroll with a 1 ms delay, so holding the band at the edge scrolls almost at once.
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() +
                                      TLTAutoOptions{toAutoScroll});
  tree->AutoScrollDelay = 1;
  // Sixty rows, 1200 pixels, far more than the client area shows.
  std::vector<std::u16string> names(60, u"band");
  auto rows = AddRows(names);
  const POINT from = Screen(250, 5);
  // Four pixels above the client area's bottom edge.
  const POINT edge = Screen(10, tree->ClientHeight() - 4);
  MouseInput(MOUSEEVENTF_LEFTDOWN, from.x, from.y);
  // Moves past the drag threshold before reaching the edge.
  MouseInput(0, from.x - 100, from.y + 50);
  MouseInput(0, edge.x, edge.y);
  PumpFor(20);
  MouseInput(0, edge.x + 1, edge.y);  // past the delay: the view follows
  // Waits until the view has scrolled at least three rows.
  ASSERT_TRUE(PumpUntil([&] { return tree->OffsetY() <= -60; }, 3000));
  MouseInput(MOUSEEVENTF_LEFTUP, edge.x + 1, edge.y);
  // The scroll timer stops with the release.
  EXPECT_FALSE(tree->TimerRunning(ScrollTimer));
  const uint32_t shownRows = static_cast<uint32_t>(tree->ClientHeight() / 20);
  // A 196-pixel client area shows 9 rows, so more than 11 selected rows means rows scrolled in
  // joined the band.
  EXPECT_GT(tree->SelectedCount(), shownRows + 2) << "rows scrolled in joined the band";
  EXPECT_TRUE(rows[0]->Has(nsSelected));
}

TEST_F(TreeInput, TheWheelScrollsLinesOfRowsOrSidewaysWhenAllRowsFit) {
  std::vector<std::u16string> names(50, u"row");
  AddRows(names);
  // Keeps 3 when the system query fails.
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  POINT s = Screen(100, 100);
  MouseInput(MOUSEEVENTF_WHEEL, s.x, s.y, static_cast<DWORD>(-WHEEL_DELTA));
  PumpFor(20);
  // One notch scrolls lines × 20 pixels: -60 with three lines.
  EXPECT_EQ(tree->OffsetY(), -static_cast<int>(lines * 20));
  MouseInput(MOUSEEVENTF_WHEEL, s.x, s.y, WHEEL_DELTA);
  PumpFor(20);
  EXPECT_EQ(tree->OffsetY(), 0);

  tree->Clear();
  AddColumns({200, 200, 200});
  // Only two rows, so all rows fit and the wheel turns sideways.
  AddRows({u"x", u"y"});
  const int mean = tree->HeaderObject()->Layout().MeanScrollingColumnWidth(tree->Indent);
  MouseInput(MOUSEEVENTF_WHEEL, s.x, s.y, static_cast<DWORD>(-WHEEL_DELTA));
  PumpFor(20);
  EXPECT_EQ(tree->OffsetY(), 0);
  // Moves lines × the mean column width to the left, stopped at ClientWidth - RangeX. With 3
  // lines, a mean of 200, a client width of 296 and a range of 600, the offset is -304 and not
  // -600.
  const int expected =
      std::max(-static_cast<int>(lines) * mean, tree->ClientWidth() - tree->RangeX);
  EXPECT_EQ(tree->OffsetX(), expected) << "sideways, clamped to the range";
}

TEST_F(TreeInput, AMiddleClickPansUntilTheNextPressAndADragOnlyWhileHeld) {
  // Panning is on only with toWheelPanning.
  tree->TreeOptions()->SetMiscOptions(tree->TreeOptions()->MiscOptions() +
                                      TLTMiscOptions{toWheelPanning});
  std::vector<std::u16string> names(60, u"pan");
  AddRows(names);
  const POINT anchor = Screen(150, 80);
  // A click without moving: panning goes on after the release.
  MouseInput(MOUSEEVENTF_MIDDLEDOWN, anchor.x, anchor.y);
  ASSERT_TRUE(tree->Panning());
  ASSERT_NE(tree->PanningWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(tree->PanningWindow()));
  MouseInput(MOUSEEVENTF_MIDDLEUP, anchor.x, anchor.y);
  EXPECT_TRUE(tree->Panning());
  EXPECT_TRUE(tree->States().Contains(tsWheelScrolling));
  // 40 pixels below the anchor scrolls downward.
  MouseInput(0, anchor.x, anchor.y + 40);
  ASSERT_NE(tree->ShownPanningCursor(), nullptr);
  EXPECT_EQ(std::u16string(tree->ShownPanningCursor()), u"LT_MOVES") << "below the anchor";
  EXPECT_EQ(GetCursor(), tree->PanningCursor());
  ASSERT_TRUE(PumpUntil([&] { return tree->OffsetY() <= -64; }, 3000))
      << "timer ticks scroll by the distance beyond 8 pixels";
  // Back near the anchor, the cursor shows only the vertical directions, because all rows fit
  // across.
  MouseInput(0, anchor.x + 3, anchor.y - 2);
  EXPECT_EQ(std::u16string(tree->ShownPanningCursor()), u"LT_MOVENS")
      << "at the anchor: the directions that scroll (only vertical here)";
  // Any next press ends the click-started panning and frees its window and cursor.
  MouseInput(MOUSEEVENTF_LEFTDOWN, anchor.x, anchor.y + 40);
  MouseInput(MOUSEEVENTF_LEFTUP, anchor.x, anchor.y + 40);
  EXPECT_FALSE(tree->Panning()) << "the next press ends it";
  EXPECT_EQ(tree->PanningWindow(), nullptr);
  EXPECT_EQ(tree->PanningCursor(), nullptr);
  EXPECT_EQ(GetCursor(), classlib::Screen->Cursors(tree->Cursor())) << "the tree's own again";
  EXPECT_FALSE(tree->TimerRunning(ScrollTimer));
  const int stopped = tree->OffsetY();
  // The offset stays put once the timer has stopped.
  PumpFor(100);
  EXPECT_EQ(tree->OffsetY(), stopped);

  // A drag pans while the button is held and stops with its release.
  PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  MouseInput(MOUSEEVENTF_MIDDLEDOWN, anchor.x, anchor.y);
  // 30 pixels up passes the drag threshold, so panning follows the drag and stops with the
  // release.
  MouseInput(0, anchor.x, anchor.y - 30);
  EXPECT_FALSE(tree->States().Contains(tsWheelScrolling)) << "past the drag threshold";
  // The earlier panning left the view scrolled down, so there is room to move up.
  ASSERT_TRUE(PumpUntil([&] { return tree->OffsetY() > stopped; }, 3000));
  MouseInput(MOUSEEVENTF_MIDDLEUP, anchor.x, anchor.y - 30);
  EXPECT_FALSE(tree->Panning());
  const int released = tree->OffsetY();
  PumpFor(100);
  EXPECT_EQ(tree->OffsetY(), released);
}

// A tree whose input steps are its own: its check boxes go to mixed, it
// places the editor itself, and it notes the panning cursor's updates, the
// panning window's messages and the rubber band's corners before the base
// does its part.
class TOwnInputTree : public TLazyStringTree {
 public:
  using TLazyStringTree::TLazyStringTree;
  // The editor's rectangle in client coordinates that PlaceEditor sets.
  static constexpr TRect kEditorPlace{5, 150, 105, 175};
  // Client points passed to UpdatePanningCursor.
  std::vector<POINT> cursorUpdates;
  std::vector<UINT> panningMessages;
  std::vector<POINT> bandCorners;

  // Alternates from mixed to unchecked, and from any other state to mixed, so two presses of the
  // space bar go unchecked → mixed → unchecked.
  TCheckState NextCheckState(TCheckType, TCheckState state) override {
    return state == csMixedNormal ? csUncheckedNormal : csMixedNormal;
  }
  // Each override records its input, then calls the base, so the tree still behaves as the base
  // does.
  void UpdatePanningCursor(int x, int y) override {
    cursorUpdates.push_back(POINT{x, y});
    TLazyStringTree::UpdatePanningCursor(x, y);
  }
  void PanningWindowHandler(classlib::TMessage& message) override {
    panningMessages.push_back(message.Msg);
    TLazyStringTree::PanningWindowHandler(message);
  }

 protected:
  // Places an open editor at kEditorPlace and leaves the base's placement out.
  void PlaceEditor() override {
    if (EditLink()) EditLink()->SetEditBounds(kEditorPlace);
  }
  bool UpdateRubberBand(int x, int y) override {
    bandCorners.push_back(POINT{x, y});
    return TLazyStringTree::UpdateRubberBand(x, y);
  }
};

// Runs every TreeInput step on a TOwnInputTree.
class TreeInputOverrides : public TreeInput {
 protected:
  void MakeForm() override { ui.Make<TOwnInputTree>(); }
  // The cast holds because MakeForm built a TOwnInputTree.
  TOwnInputTree* Own() { return static_cast<TOwnInputTree*>(tree); }
};

TEST_F(TreeInputOverrides, ADescendantsInputStepsAreTheOnesTaken) {
  // Check boxes, panning and editing are all turned on for this one tree.
  Options({toMultiSelect}, TLTMiscOptions{toCheckSupport, toWheelPanning, toEditable});
  std::vector<std::u16string> names(60, u"row");
  auto rows = AddRows(names);
  rows[0]->CheckType = ctCheckBox;
  tree->FocusNode(rows[0], false);
  for (TCheckState expected : {csMixedNormal, csUncheckedNormal}) {
    Key(VK_SPACE);
    EXPECT_EQ(rows[0]->CheckState, expected) << "the space bar takes the tree's next state";
  }

  const POINT anchor = Screen(150, 80);
  MouseInput(MOUSEEVENTF_MIDDLEDOWN, anchor.x, anchor.y);
  MouseInput(MOUSEEVENTF_MIDDLEUP, anchor.x, anchor.y);
  ASSERT_TRUE(tree->Panning());
  MouseInput(0, anchor.x, anchor.y + 40);
  ASSERT_FALSE(Own()->cursorUpdates.empty());
  // The move went to client y 80 + 40.
  EXPECT_EQ(Own()->cursorUpdates.back().y, 120) << "client coordinates of the move";
  EXPECT_EQ(std::u16string(tree->ShownPanningCursor()), u"LT_MOVES") << "the base still chose";
  // Forces a repaint of the panning window so that its WM_PAINT can be seen going through the
  // tree's handler.
  InvalidateRect(tree->PanningWindow(), nullptr, FALSE);
  auto painted = [&] {
    const auto& m = Own()->panningMessages;
    return std::find(m.begin(), m.end(), static_cast<UINT>(WM_PAINT)) != m.end();
  };
  EXPECT_TRUE(PumpUntil(painted, 2000)) << "the panning window paints through the tree";
  MouseInput(MOUSEEVENTF_LEFTDOWN, anchor.x, anchor.y + 40);
  MouseInput(MOUSEEVENTF_LEFTUP, anchor.x, anchor.y + 40);
  ASSERT_FALSE(tree->Panning());
  // Back to the top, so the band's client coordinates cross rows 0 to 2.
  tree->SetOffsetY(0);

  const POINT from = Screen(250, 5);
  const POINT to = Screen(10, 50);
  PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  MouseInput(MOUSEEVENTF_LEFTDOWN, from.x, from.y);
  MouseInput(0, to.x, to.y);
  MouseInput(MOUSEEVENTF_LEFTUP, to.x, to.y);
  PumpFor(20);
  ASSERT_FALSE(Own()->bandCorners.empty());
  EXPECT_EQ(Own()->bandCorners.back().x, 10);
  EXPECT_EQ(Own()->bandCorners.back().y, 50);
  EXPECT_EQ(Selected(), (std::vector<PLazyNode>{rows[0], rows[1], rows[2]}));

  tree->FocusNode(rows[1], false);
  Key(VK_F2);
  ASSERT_TRUE(tree->States().Contains(tsEditing));
  auto* link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
  ASSERT_NE(link, nullptr);
  RECT shown{};
  GetWindowRect(link->Edit->Handle(), &shown);
  // Maps the editor's screen rectangle into the tree's client coordinates.
  MapWindowPoints(HWND_DESKTOP, tree->Handle(), reinterpret_cast<POINT*>(&shown), 2);
  EXPECT_EQ(shown.left, TOwnInputTree::kEditorPlace.left);
  EXPECT_EQ(shown.top, TOwnInputTree::kEditorPlace.top) << "where the tree placed it";
  Key(VK_ESCAPE);

  // A column's check box in the header takes the tree's next state too.
  AddColumns({150, 150});
  TLTHeader* header = tree->HeaderObject();
  // The header spans client y -20..-1, so (10, -10) lies inside the column's image rectangle 4..20
  // by 2..18.
  header->SetHeight(20);
  TLazyTreeColumn* column = header->Columns()->Items(0);
  column->HasImage = true;
  column->ImageRect = {4, 2, 20, 18};  // header coordinates
  column->SetCheckBox(true);
  // The click lands on the column's check box, which advances through the tree's NextCheckState.
  header->ProcessHeaderClick(10, -10, 0, true, false);
  EXPECT_EQ(column->CheckState(), csMixedNormal);
}

// Records the cursor the tree offers to OnGetCursor, and replaces it unless chosen is crDefault.
class TCursorChoice : public TObject {
 public:
  classlib::TCursor chosen = classlib::crDefault;
  classlib::TCursor asked = 1;
  void Get(TBaseLazyTree*, classlib::TCursor& cursor) {
    asked = cursor;
    if (chosen != classlib::crDefault) cursor = chosen;
  }
};

TEST_F(TreeInput, TheCursorIsTheHotOneOverAHotNodeAndOnGetCursorHasTheLastWord) {
  // Hot tracking makes the node under the mouse hot, and with it HotCursor applies.
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() +
                                       TLTPaintOptions{toHotTrack});
  tree->HotCursor = classlib::crHandPoint;
  TCursorChoice choice;
  tree->OnGetCursor = EventOf<&TCursorChoice::Get>(&choice);
  auto rows = AddRows({u"hot", u"cold"});
  const POINT label = Screen(Label(rows[0]).x, Label(rows[0]).y);
  MouseInput(0, label.x, label.y);
  EXPECT_EQ(tree->HotNode(), rows[0]);
  // Asks for the cursor directly; a result of 1 means the tree set a cursor.
  auto setCursor = [&] {
    return SendMessageW(tree->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(tree->Handle()),
                        MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  };
  ASSERT_EQ(setCursor(), 1);
  EXPECT_EQ(choice.asked, classlib::crHandPoint);
  EXPECT_EQ(GetCursor(), classlib::Screen->Cursors(classlib::crHandPoint));
  // (280, 150) lies below both rows, over no node.
  const POINT away = Screen(280, 150);
  MouseInput(0, away.x, away.y);
  EXPECT_EQ(tree->HotNode(), nullptr);
  choice.chosen = classlib::crHelp;
  ASSERT_EQ(setCursor(), 1);
  // Away from hot nodes, the tree offers its own cursor, and the handler's choice still wins.
  EXPECT_EQ(choice.asked, tree->Cursor()) << "the tree's own cursor away from hot nodes";
  EXPECT_EQ(GetCursor(), classlib::Screen->Cursors(classlib::crHelp));
}

TEST_F(TreeInput, ARowEdgeInAFixedColumnDragsItsHeightAndADoubleClickResetsIt) {
  AddColumns({80, 80});
  TLazyTreeColumn* fixed = tree->HeaderObject()->Columns()->Items(0);
  // The row edge can be dragged only in a fixed column.
  fixed->SetOptions(fixed->Options() + TLTColumnOptions{coFixed});
  tree->TreeOptions()->SetMiscOptions(
      tree->TreeOptions()->MiscOptions() +
      TLTMiscOptions{toNodeHeightResize, toNodeHeightDblClickResize});
  auto rows = AddRows({u"tall", u"next", u"last"});
  // Row 0 spans y 0..19, so y 18 is on its lower splitter.
  const POINT edge = Screen(40, 18);  // the first row's lower edge
  TBaseLazyTree::THitInfo hit;
  tree->GetHitTestInfoAt(40, 18, true, hit);
  ASSERT_NE(hit.HitPositions & TBaseLazyTree::HitLowerSplitter, 0u);
  ASSERT_EQ(hit.HitColumn, 0);
  MouseInput(0, edge.x, edge.y);
  ASSERT_EQ(SendMessageW(tree->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(tree->Handle()),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            1);
  EXPECT_EQ(GetCursor(), LoadCursorW(classlib::HInstance(), L"LT_VERTSPLIT"))
      << "the program's split cursor, the screen's 62";
  MouseInput(MOUSEEVENTF_LEFTDOWN, edge.x, edge.y);
  // Pending until the first move (the system may send one with the press).
  EXPECT_FALSE(
      (tree->States() * TLazyTreeStates{tsNodeHeightTrackPending, tsNodeHeightTracking}).Empty());
  // Two moves, 10 and 22 pixels down. The edge ends at y 40, so row 0 becomes 40 pixels high.
  MouseInput(0, edge.x, edge.y + 10);
  MouseInput(0, edge.x, edge.y + 22);
  MouseInput(MOUSEEVENTF_LEFTUP, edge.x, edge.y + 22);
  EXPECT_EQ(rows[0]->NodeHeight, 40);
  EXPECT_FALSE(tree->States().Contains(tsNodeHeightTracking));
  EXPECT_EQ(tree->FocusedNode(), nullptr) << "an edge press selects nothing";

  PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
  // Row 0's moved lower edge; a double click on it resets the height.
  const POINT moved = Screen(40, 38);
  for (int i = 0; i < 2; ++i) {
    MouseInput(MOUSEEVENTF_LEFTDOWN, moved.x, moved.y);
    MouseInput(MOUSEEVENTF_LEFTUP, moved.x, moved.y);
  }
  EXPECT_EQ(rows[0]->NodeHeight, 20) << "back to DefaultNodeHeight";
  EXPECT_EQ(rows[1]->NodeHeight, 20);
}

TEST_F(TreeInput, KeysMoveTheFocusPageAndExtendRanges) {
  Options({toMultiSelect});
  std::vector<std::u16string> names;
  names.reserve(30);
  // Thirty rows with the texts "na" to "nd" repeating.
  for (int i = 0; i < 30; ++i) names.push_back(u"n" + std::u16string(1, u'a' + i % 26));
  auto rows = AddRows(names);
  tree->FocusNode(rows[0], false);
  // Row 0 is focused and selected, the start for the key walk.
  tree->AddSelection(rows[0]);
  // The last row that starts inside the client area.
  const int lastShown = (tree->ClientHeight() - 1) / 20;

  Key(VK_NEXT);
  EXPECT_EQ(tree->FocusedNode(), rows[lastShown]);
  Key(VK_END);
  EXPECT_EQ(tree->FocusedNode(), rows[29]);
  Key(VK_NEXT);
  EXPECT_EQ(tree->FocusedNode(), rows[29]) << "page down at the end";
  Key(VK_HOME);
  Key(VK_PRIOR);
  EXPECT_EQ(tree->FocusedNode(), rows[0]) << "page up at the top";
  // Plain keys move the selection with the focus.
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[0]});

  Key(VK_DOWN);
  Key(VK_DOWN);
  // From rows[2], Shift+End selects rows 2..29, 28 rows.
  Key(VK_END, {VK_SHIFT});
  EXPECT_EQ(Selected().size(), 28u) << "Shift+End selects from the focus to the end";
  EXPECT_EQ(Selected().front(), rows[2]);
  Key(VK_HOME, {VK_SHIFT});
  EXPECT_TRUE(rows[0]->Has(nsSelected));

  Key(VK_DOWN);
  const int offset = tree->OffsetY();
  PLazyNode focus = tree->FocusedNode();
  Key(VK_DOWN, {VK_CONTROL});
  EXPECT_EQ(tree->FocusedNode(), focus) << "Ctrl keys scroll only";
  // Ctrl+Down scrolls one 20-pixel row and moves no focus.
  EXPECT_EQ(tree->OffsetY(), offset - 20);
  Key('A', {VK_CONTROL});
  EXPECT_EQ(tree->SelectedCount(), 30u);
}

TEST_F(TreeInput, TabWalksTheColumnsAndWrapsToTheNextRow) {
  AddColumns({60, 60, 60});
  // Extended focus lets the focus sit in any column; WantTabs makes Tab reach the tree.
  Options({toExtendedFocus});
  tree->WantTabs = true;
  auto rows = AddRows({u"t1", u"t2"});
  tree->FocusNode(rows[0], false);
  tree->SetFocusedColumn(0);
  ASSERT_EQ(tree->FocusedColumn(), 0);
  struct Step {
    std::vector<WORD> held;
    PLazyNode node;
    TColumnIndex column;
  };
  for (const Step& step : std::vector<Step>{
           {{}, rows[0], 1}, {{}, rows[0], 2}, {{}, rows[1], 0}, {{VK_SHIFT}, rows[0], 2}}) {
    Key(VK_TAB, step.held);
    EXPECT_EQ(tree->FocusedNode(), step.node);
    EXPECT_EQ(tree->FocusedColumn(), step.column);
  }
}

TEST_F(TreeInput, ExpandKeysMirrorAndTheMainPlusIsTheKeypads) {
  auto rows = AddRows({u"top", u"next"});
  // A child, so rows[0] can expand.
  tree->AddChild(rows[0]);
  tree->FocusNode(rows[0], false);
  Key(VK_RIGHT);
  EXPECT_TRUE(rows[0]->Has(nsExpanded));
  Key(VK_LEFT);
  EXPECT_FALSE(rows[0]->Has(nsExpanded));
  // Shift+"=" types "+" on this layout: the keypad's expand.
  Key(VK_OEM_PLUS, {VK_SHIFT});
  EXPECT_TRUE(rows[0]->Has(nsExpanded));
  // The keypad's minus collapses.
  Key(VK_SUBTRACT);
  EXPECT_FALSE(rows[0]->Has(nsExpanded));

  tree->RightToLeft = true;
  Key(VK_LEFT);
  EXPECT_TRUE(rows[0]->Has(nsExpanded)) << "left and right swap in a right-to-left view";
  // Restores the default for the rest of the test.
  tree->RightToLeft = false;
}

// What F1 asks and what reaches the application's help.
class THelpProbe : public TObject {
 public:
  // Nodes passed to OnGetHelpContext, in the order asked.
  std::vector<PLazyNode> asked;
  // The context each node answers with; an unlisted node leaves the context as it came.
  std::map<PLazyNode, int> contexts;
  std::vector<int> shown;
  void GetHelpContext(TBaseLazyTree*, PLazyNode node, TColumnIndex, int& context) {
    asked.push_back(node);
    auto it = contexts.find(node);
    if (it != contexts.end()) context = it->second;
  }
  // Marks the help handled and records the context.
  void Help(TObject*, int context, bool& handled) {
    shown.push_back(context);
    handled = true;
  }
};

// Ctrl with the keypad's "+" fits the columns to their content and Ctrl
// with its "-" gives them their earlier widths back; F1 asks the focused
// node and its ancestors for a help context, or without a handler takes
// the tree's or a parent's.
TEST_F(TreeInput, CtrlKeypadKeysFitAndRestoreColumnsAndF1OpensHelp) {
  AddColumns({40, 40});
  auto rows = AddRows({u"a rather long first row", u"second"});
  PLazyNode child = tree->AddChild(rows[0]);
  // Expanded, so the child is visible and can take the focus.
  tree->ToggleNode(rows[0]);
  tree->FocusNode(child, false);
  THelpProbe help;
  classlib::Application->OnHelp = EventOf<&THelpProbe::Help>(&help);
  // The tree has no context of its own, so without a handler F1 falls back to the form's 7.
  tree->SetHelpContext(0);
  form->SetHelpContext(7);
  auto width = [&](int column) { return tree->HeaderObject()->Columns()->Items(column)->Width(); };
  // Each step: prepare, press the key with the held keys, wait for done, then check.
  struct TRow {
    const char* name;
    WORD key;
    std::vector<WORD> held;
    std::function<void()> prepare;
    std::function<bool()> done;  // waited for
    std::function<void()> check;
  };
  int fitted = 0;
  const std::vector<TRow> steps = {
      {"Ctrl and the keypad's +",
       VK_ADD,
       {VK_CONTROL},
       [] {},
       [&] { return width(0) > 100; },
       [&] {
         fitted = width(0);
         EXPECT_GT(width(1), 100);
       }},
      {"Ctrl and the keypad's -",
       VK_SUBTRACT,
       {VK_CONTROL},
       [] {},
       [&] { return width(0) == 40; },
       [&] {
         EXPECT_EQ(width(1), 40);
         EXPECT_GT(fitted, 100);
         EXPECT_TRUE(rows[0]->Has(nsExpanded)) << "Ctrl+- collapses nothing";
       }},
      {"F1 with OnGetHelpContext",
       VK_F1,
       {},
       [&] {
         help.contexts[rows[0]] = 42;
         tree->OnGetHelpContext = EventOf<&THelpProbe::GetHelpContext>(&help);
       },
       [&] { return !help.shown.empty(); },
       [&] {
         // The child has no entry, so the parent is asked next and answers 42.
         EXPECT_EQ(help.asked, (std::vector<PLazyNode>{child, rows[0]}));
         EXPECT_EQ(help.shown, std::vector<int>{42});
       }},
      {"F1 without a handler",
       VK_F1,
       {},
       [&] {
         tree->OnGetHelpContext = nullptr;
         help.shown.clear();
       },
       [&] { return !help.shown.empty(); },
       [&] { EXPECT_EQ(help.shown, std::vector<int>{7}) << "the form's context"; }},
  };
  for (const TRow& row : steps) {
    SCOPED_TRACE(row.name);
    row.prepare();
    Key(row.key, row.held);
    EXPECT_TRUE(PumpUntil(row.done, 3000));
    row.check();
  }
  classlib::Application->OnHelp = nullptr;
}

TEST_F(TreeInput, SpaceChecksOnReleaseOnlyForTheNodePressed) {
  tree->TreeOptions()->SetMiscOptions(tree->TreeOptions()->MiscOptions() +
                                      TLTMiscOptions{toCheckSupport});
  auto rows = AddRows({u"c1", u"c2"});
  for (PLazyNode n : rows) n->CheckType = ctCheckBox;
  tree->FocusNode(rows[0], false);
  // A space press marks the box as pressed and waits for the release.
  KeyInput(VK_SPACE, false);
  PumpFor(20);
  EXPECT_EQ(rows[0]->CheckState, csUncheckedPressed);
  EXPECT_TRUE(tree->States().Contains(tsKeyCheckPending));
  KeyInput(VK_SPACE, true);
  PumpFor(20);
  EXPECT_EQ(rows[0]->CheckState, csCheckedNormal);

  // Pressed on one node, released after the focus moved: nothing checks.
  KeyInput(VK_SPACE, false);
  PumpFor(20);
  // The focus moves away before the release.
  tree->FocusNode(rows[1], false);
  KeyInput(VK_SPACE, true);
  PumpFor(20);
  EXPECT_EQ(rows[0]->CheckState, csCheckedNormal);
  EXPECT_EQ(rows[1]->CheckState, csUncheckedNormal);
  EXPECT_FALSE(tree->States().Contains(tsKeyCheckPending));
}

TEST_F(TreeInput, IncrementalSearchCyclesBacksUpAndEndsByItsTimer) {
  // Three rows start with "b", one with "c", and one with a Cyrillic letter.
  auto rows = AddRows({u"bat", u"bee", u"cat", u"жук", u"bull"});
  // The default search mode ignores typing.
  UnicodeInput(u'b');
  EXPECT_FALSE(tree->TimerRunning(SearchTimer)) << "isNone starts no timer";
  EXPECT_EQ(tree->FocusedNode(), nullptr);

  tree->SetIncrementalSearch(TBaseLazyTree::isAll);
  // A long timeout, so the timer cannot end the search halfway.
  tree->IncrementalSearchTimeout = 60000;
  UnicodeInput(u'b');
  EXPECT_EQ(tree->FocusedNode(), rows[0]);
  EXPECT_TRUE(tree->TimerRunning(SearchTimer));
  // A repeated "b" goes from bat to bee, then to bull, skipping cat and жук, and then wraps to
  // bat.
  UnicodeInput(u'b');
  EXPECT_EQ(tree->FocusedNode(), rows[1]) << "a repeated letter goes to the next match";
  UnicodeInput(u'b');
  EXPECT_EQ(tree->FocusedNode(), rows[4]);
  UnicodeInput(u'b');
  EXPECT_EQ(tree->FocusedNode(), rows[0]) << "and wraps";
  // "b" then "e" builds "be", which matches bee.
  UnicodeInput(u'e');
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
  EXPECT_EQ(tree->SearchText(), u"be");
  Key(VK_BACK);
  EXPECT_EQ(tree->SearchText(), u"b");

  // The timer's own WM_TIMER ends the search.
  tree->IncrementalSearchTimeout = 30;
  // After the backspace, the text is "b"; "bu" finds bull.
  UnicodeInput(u'u');
  EXPECT_EQ(tree->FocusedNode(), rows[4]);
  ASSERT_TRUE(PumpUntil([&] { return !tree->TimerRunning(SearchTimer); }, 2000));
  EXPECT_TRUE(tree->SearchText().empty());
  EXPECT_FALSE(tree->States().Contains(tsIncrementalSearching));

  // A new search after the timeout.
  UnicodeInput(u'ж');
  EXPECT_EQ(tree->FocusedNode(), rows[3]) << "a character outside the code page";
  EXPECT_EQ(Selected(), std::vector<PLazyNode>{rows[3]});

  // No match anywhere: one cycle, no hang, focus kept.
  tree->IncrementalSearchStart = TBaseLazyTree::ssAlwaysStartOver;
  UnicodeInput(u'q');
  EXPECT_EQ(tree->FocusedNode(), rows[3]);
}

// A search hit on another node moves the focus as an owner sees it; a
// longer text still matching the focused node moves nothing.
TEST_F(TreeInput, AnIncrementalSearchHitReportsTheFocusMove) {
  auto rows = AddRows({u"bat", u"cat", u"bee"});
  tree->OnFocusChanged = EventOf<&TRecorder::FocusChanged>(&rec);
  tree->SetIncrementalSearch(TBaseLazyTree::isAll);
  tree->IncrementalSearchTimeout = 60000;
  // "c" moves to cat and reports it; "ca" still matches cat and reports nothing more.
  UnicodeInput(u'c');
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
  UnicodeInput(u'a');
  EXPECT_EQ(tree->FocusedNode(), rows[1]);
  EXPECT_EQ(rec.focused, std::vector<PLazyNode>{rows[1]});
}

TEST_F(TreeInput, FocusLossAndCancelModeClearEveryPendingState) {
  Options({toMultiSelect});
  tree->SetIncrementalSearch(TBaseLazyTree::isAll);
  tree->IncrementalSearchTimeout = 60000;
  AddRows({u"p1", u"p2"});
  // The states a pending press or search leaves, which focus loss or cancel mode has to clear.
  const TLazyTreeStates pending{tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching,
                                tsLeftButtonDown, tsClearPending,  tsEditPending};
  for (bool cancelMode : {false, true}) {
    // Beside a row, a row apart each time (never a double click).
    const POINT beside{250, cancelMode ? 25 : 5};
    tree->SetFocus();
    PumpFor(20);
    // Starts a search, so its timer is running when the mode ends.
    UnicodeInput(u'p');
    ASSERT_TRUE(tree->TimerRunning(SearchTimer));
    // A press beside a row starts a pending band while the button is down.
    Press(beside, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(tree->States().Contains(tsDrawSelPending));
    ASSERT_TRUE(tree->States().Contains(tsLeftButtonDown));
    if (cancelMode) {
      SendMessageW(tree->Handle(), WM_CANCELMODE, 0, 0);
    } else {
      other->SetFocus();
    }
    PumpFor(20);
    // The held button itself ends only with its release under cancel mode.
    const TLazyTreeStates left = cancelMode ? pending - TLazyTreeStates{tsLeftButtonDown} : pending;
    EXPECT_TRUE((tree->States() * left).Empty()) << "cancel mode " << cancelMode;
    EXPECT_FALSE(tree->TimerRunning(SearchTimer));
    EXPECT_TRUE(tree->SearchText().empty());
    EXPECT_EQ(GetCapture(), nullptr);
    // Taken after the clean-up; the release must change neither focus nor selection.
    PLazyNode focused = tree->FocusedNode();
    const uint32_t selected = tree->SelectedCount();
    Press(beside, MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(tree->FocusedNode(), focused) << "nothing left pending acts on the release";
    EXPECT_EQ(tree->SelectedCount(), selected);
  }
}

// A double click whose button stays down, ended by anything but its release:
// the mouse must come free, so the next click reaches the control under it.
TEST(TreeInputCapture, AHeldDoubleClickEndedAnyOtherWayFreesTheMouse) {
  enum TWhere { kRow, kHeader };
  enum TEnd { kCancelMode, kFocusLoss, kFreeTree, kReleaseOutside, kEditorOpens };
  // Whether the double click is on a row or on the header, and what ends it other than a release
  // on the tree.
  struct TCase {
    TWhere where;
    TEnd end;
  };
  // Counts presses on the edit and double clicks reported by the header.
  struct TDowns : TObject {
    int count = 0;
    int headerDoubles = 0;
    void Down(TObject*, TMouseButton, TShiftState, int, int) { ++count; }
    void HeaderClick(TLTHeader*, TColumnIndex, TMouseButton, TShiftState shift, int, int) {
      if (shift.Contains(classlib::ssDouble)) ++headerDoubles;
    }
  };
  // Opening an editor applies only to a row, so the header has four cases.
  for (const TCase& c : std::vector<TCase>{{kRow, kCancelMode},
                                           {kRow, kFocusLoss},
                                           {kRow, kFreeTree},
                                           {kRow, kReleaseOutside},
                                           {kRow, kEditorOpens},
                                           {kHeader, kCancelMode},
                                           {kHeader, kFocusLoss},
                                           {kHeader, kFreeTree},
                                           {kHeader, kReleaseOutside}}) {
    SCOPED_TRACE(testing::Message() << "where " << c.where << ", end " << c.end);
    TRecorder rec;
    TDowns downs;
    TInputForm ui;
    ui.Make();
    // A failed row leaves no form behind for the next.
    classlib::TScopeExit freeForm([&] {
      MouseInput(MOUSEEVENTF_LEFTUP, 900, 900);
      classlib::Free(ui.form);
      PumpFor(20);
    });
    ui.tree->OnGetText = EventOf<&TRecorder::GetText>(&rec);
    ui.other->OnMouseDown = EventOf<&TDowns::Down>(&downs);
    ui.tree->OnHeaderClick = EventOf<&TDowns::HeaderClick>(&downs);
    TLTHeader* header = ui.tree->HeaderObject();
    for (int w : {120, 120}) header->Columns()->Add()->SetWidth(w);
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
    TLTMiscOptions misc{};
    // Only the editor case lets a double click open the editor.
    if (c.end == kEditorOpens) misc = TLTMiscOptions{toEditable, toEditOnDblClick};
    ui.tree->TreeOptions()->SetMiscOptions(ui.tree->TreeOptions()->MiscOptions() + misc);
    // A short delay, so the editor opens soon after the double click.
    ui.tree->EditDelay = 50;
    ui.tree->SetDefaultNodeHeight(20);
    std::vector<PLazyNode> rows;
    for (const char16_t* t : {u"first", u"second"}) {
      rows.push_back(ui.tree->AddChild(nullptr));
      rec.texts[rows.back()] = t;
    }
    ui.Show();
    ui.tree->UpdateScrollBars(true);
    UpdateWindow(ui.tree->Handle());
    TLazyStringTree* tree = ui.tree;
    const HWND wnd = tree->Handle();
    POINT at{0, 0};
    ClientToScreen(wnd, &at);
    if (c.where == kRow) {
      // The middle of row 1's text.
      TRect r = tree->GetDisplayRect(rows[1], 0, true);
      at.x += (r.left + r.right) / 2;
      at.y += (r.top + r.bottom) / 2;
    } else {
      at.x += 40;
      // The header lies above the client area, so half its height up is its middle; x 40 is in
      // column 0.
      at.y -= header->Height() / 2;
    }
    // Keeps this case's presses from pairing with earlier input.
    PumpFor(static_cast<int>(GetDoubleClickTime()) + 50);
    // Down, up, down: a double click whose button stays held.
    MouseInput(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
    MouseInput(MOUSEEVENTF_LEFTUP, at.x, at.y);
    MouseInput(MOUSEEVENTF_LEFTDOWN, at.x, at.y);
    PumpFor(30);
    if (c.where == kRow) {
      ASSERT_TRUE(PumpUntil([&] { return GetCapture() == wnd; }, 1000))
          << "the double click holds the mouse";
    } else {
      ASSERT_TRUE(PumpUntil([&] { return downs.headerDoubles == 1; }, 1000))
          << "the double click reached the header";
    }
    RECT otherRect;
    GetWindowRect(ui.other->Handle(), &otherRect);
    const POINT over{(otherRect.left + otherRect.right) / 2,
                     (otherRect.top + otherRect.bottom) / 2};
    switch (c.end) {
      case kCancelMode:
        SendMessageW(wnd, WM_CANCELMODE, 0, 0);
        break;
      case kFocusLoss:
        ui.other->SetFocus();
        break;
      case kFreeTree:
        // Frees the tree while the button is still down.
        classlib::Free(tree);
        tree = nullptr;
        break;
      case kReleaseOutside:
        MouseInput(MOUSEEVENTF_LEFTUP, over.x, over.y);
        break;
      case kEditorOpens:
        ASSERT_TRUE(PumpUntil([&] { return tree->States().Contains(tsEditing); }, 3000));
        break;
    }
    PumpFor(20);
    // Still held: the release may never come to the tree.
    EXPECT_NE(GetCapture(), wnd);
    // Compared only as addresses, because ui.tree can be freed by this point.
    EXPECT_NE(static_cast<void*>(classlib::CaptureControl()), static_cast<void*>(ui.tree));
    // Ends the held button, unless it was already released over the edit.
    if (c.end != kReleaseOutside) MouseInput(MOUSEEVENTF_LEFTUP, at.x, at.y);
    PumpFor(20);
    const int before = downs.count;
    MouseInput(MOUSEEVENTF_LEFTDOWN, over.x, over.y);
    MouseInput(MOUSEEVENTF_LEFTUP, over.x, over.y);
    PumpUntil([&] { return downs.count > before; }, 1000);
    // Exactly one press reaches the edit, so the tree no longer holds the mouse.
    EXPECT_EQ(downs.count, before + 1) << "a click on the edit reaches the edit";
  }
}

TEST_F(TreeInput, TreeViewQueriesAnswerForOwnNodesOnly) {
  auto rows = AddRows({u"q1", u"q2", u"q3"});
  // The child of rows[1], which stays collapsed.
  PLazyNode child = tree->AddChild(rows[1]);
  rec.texts[child] = u"kid";
  // The caret (TVGN_CARET) is the focused node.
  tree->FocusNode(rows[2], false);
  HWND h = tree->Handle();
  // Sends TVM_GETNEXTITEM with a node as the item handle and reads the answer back as a node.
  auto next = [&](WPARAM code, PLazyNode item) {
    return reinterpret_cast<PLazyNode>(
        SendMessageW(h, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  };
  struct Case {
    WPARAM code;
    PLazyNode item;
    PLazyNode expected;
  };
  for (const Case& c : std::vector<Case>{{TVGN_ROOT, nullptr, rows[0]},
                                         {TVGN_NEXT, rows[0], rows[1]},
                                         {TVGN_PREVIOUS, rows[1], rows[0]},
                                         {TVGN_PARENT, child, rows[1]},
                                         {TVGN_PARENT, rows[0], nullptr},
                                         {TVGN_CHILD, rows[1], child},
                                         {TVGN_FIRSTVISIBLE, nullptr, rows[0]},
                                         {TVGN_NEXTVISIBLE, rows[1], rows[2]},
                                         {TVGN_PREVIOUSVISIBLE, rows[2], rows[1]},
                                         {TVGN_CARET, nullptr, rows[2]},
                                         {TVGN_LASTVISIBLE, nullptr, rows[2]}}) {
    EXPECT_EQ(next(c.code, c.item), c.expected) << "code " << c.code;
  }
  // Handles that are not nodes of this tree: a number, another tree's node.
  TLazyStringTree* second = New<TLazyStringTree>(form);
  PLazyNode foreign = second->AddChild(nullptr);
  // Each bad handle gets no answer from the three queries.
  for (PLazyNode bad : {reinterpret_cast<PLazyNode>(0x1234), foreign}) {
    EXPECT_EQ(next(TVGN_NEXT, bad), nullptr);
    // As the tree-view messages expect, TVM_GETITEMRECT takes the item handle in the RECT's first
    // bytes.
    RECT r{};
    *reinterpret_cast<PLazyNode*>(&r) = bad;
    EXPECT_EQ(SendMessageW(h, TVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)), 0);
    TVITEMA item{};
    item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_CHILDREN;
    item.hItem = reinterpret_cast<HTREEITEM>(bad);
    EXPECT_EQ(SendMessageW(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)), 0);
  }

  RECT r{};
  *reinterpret_cast<PLazyNode*>(&r) = rows[1];
  // wParam 0 asks for the whole row; row 1 spans y 20..40.
  ASSERT_EQ(SendMessageW(h, TVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)), 1);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.bottom, 40);
  *reinterpret_cast<PLazyNode*>(&r) = child;
  EXPECT_EQ(SendMessageW(h, TVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)), 0)
      << "a collapsed parent's child is not visible";

  tree->AddSelection(rows[2]);
  // Three bytes hold "q3" and its terminating null.
  char text[3] = {};
  TVITEMA item{};
  item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_CHILDREN | TVIF_TEXT;
  item.hItem = reinterpret_cast<HTREEITEM>(rows[2]);
  item.pszText = text;
  item.cchTextMax = sizeof text;
  ASSERT_EQ(SendMessageW(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(item.state, static_cast<UINT>(0x0001 | TVIS_SELECTED)) << "focused and selected";
  EXPECT_EQ(item.stateMask, 0xFF2Fu);
  // A leaf reports no children; rows[1], with its child, reports one.
  EXPECT_EQ(item.cChildren, 0);
  EXPECT_STREQ(text, "q3") << "cut to the buffer";
  item.hItem = reinterpret_cast<HTREEITEM>(rows[1]);
  ASSERT_EQ(SendMessageW(h, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(item.cChildren, 1);
  classlib::Free(second);
}

// The oleacc binding through a loader that counts; the real library is
// never touched.
struct TFakeOleacc {
  // Counts of Load and Release calls, and whether Load fails. They are static and shared by the
  // loader's function pointers.
  static inline int loads = 0;
  static inline int releases = 0;
  static inline bool fail = true;
  // On success it returns a real module handle, so FreeLibrary in Release has a module to free.
  static HMODULE Load(const wchar_t*) {
    ++loads;
    return fail ? nullptr : LoadLibraryW(L"kernel32.dll");
  }
  // Resolves nothing, so no accessibility provider entry is found.
  static FARPROC Find(HMODULE, const char*) { return nullptr; }
  static BOOL Release(HMODULE module) {
    ++releases;
    return FreeLibrary(module);
  }
};

TEST_F(TreeInput, GetObjectBindsOleaccOnceAndAFailedLoadIsRetried) {
  // Lent to the binding by address for the rest of the test.
  const TOleaccLoader fake{&TFakeOleacc::Load, &TFakeOleacc::Find, &TFakeOleacc::Release};
  SetOleaccLoader(&fake);
  HWND h = tree->Handle();
  // WM_GETOBJECT loads on demand; the failed load leaves it unbound.
  EXPECT_EQ(SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT)), 0);
  EXPECT_EQ(TFakeOleacc::loads, 1);
  EXPECT_FALSE(OleaccLoaded());
  EXPECT_EQ(SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT)), 0);
  EXPECT_EQ(TFakeOleacc::loads, 2) << "a failed load is tried again";

  // The third message loads and binds.
  TFakeOleacc::fail = false;
  EXPECT_EQ(SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT)), 0);
  EXPECT_TRUE(OleaccLoaded());
  ASSERT_NE(AccessibilityFactory(), nullptr);
  EXPECT_EQ(AccessibilityFactory()->GetAccessible(tree, nullptr, nullptr), nullptr)
      << "no provider: no object";
  EXPECT_EQ(SendMessageW(h, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT)), 0);
  EXPECT_EQ(TFakeOleacc::loads, 3) << "loaded once";

  // The binding's own load count, which the explicit loads below add to.
  const int held = OleaccLoadCount();
  EXPECT_TRUE(LoadOleacc());
  // Each LoadOleacc adds one to the count and each UnloadOleacc takes one off; the count never
  // drops below the binding's hold, so Release is never called.
  EXPECT_TRUE(LoadOleacc());
  UnloadOleacc();
  EXPECT_TRUE(OleaccLoaded()) << "two loads and one unload keep it";
  EXPECT_EQ(OleaccLoadCount(), held + 1);
  UnloadOleacc();
  EXPECT_EQ(OleaccLoadCount(), held);
  EXPECT_EQ(TFakeOleacc::releases, 0);
  EXPECT_EQ(TFakeOleacc::loads, 3) << "a loaded library is not loaded again";
}

}  // namespace
}  // namespace kelm::lazytree
