// The tree's view geometry on a shown window, driven by real messages: the
// scroll bars against the ranges, the scroll-bar messages, the frame and the
// header band, bringing nodes and columns into view, and the hit test.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_string_tree.h"
#include "message_pump.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

// A draw tree whose owner answers every node's width: 40 pixels unless
// listed.
class TWidthTree : public TCustomLazyDrawTree {
 public:
  // Every node-width query is routed to QueryWidth here, so the node widths the view uses for its
  // horizontal range are decided only by the widths map below.
  explicit TWidthTree(classlib::TComponent* owner) : TCustomLazyDrawTree(owner) {
    OnQueryNodeWidth = EventOf<&TWidthTree::QueryWidth>(this);
  }
  // Per-node widths; a node without an entry answers 40. A test that changes an entry must call
  // UpdateScrollBars before RangeX reflects it.
  std::map<PLazyNode, int> widths;
  // Canvas and column are ignored, so a listed node reports the same width in every column.
  void QueryWidth(DrawTree, TCanvas*, PLazyNode node, TColumnIndex, int& width) {
    auto it = widths.find(node);
    width = it == widths.end() ? 40 : it->second;
  }
  using TBaseLazyTree::FrameRing;
};

// Owner of the image and empty-cell events used by the HitTest fixture; its three fields are read
// on every query, so a test may change them between hit tests.
class TImages : public TObject {
 public:
  // Columns whose cells get normal image index 0: NoColumn covers the tree without header columns,
  // 0 and 1 the first two header columns. Any other column keeps the index the caller passed in.
  std::vector<TColumnIndex> imageColumns{NoColumn, 0, 1};
  std::vector<TColumnIndex> stateColumns;
  // When set, every cell right of column 0 reports itself empty; column 0 never does, so spanning
  // always has a main column to join.
  bool emptyCells = false;
  void Image(TBaseLazyTree*, PLazyNode, TLTImageKind kind, TColumnIndex column, bool&, int& i) {
    // Only normal and state images are answered; any other kind leaves the index untouched.
    if (kind != ikNormal && kind != ikState) return;
    for (TColumnIndex c : kind == ikNormal ? imageColumns : stateColumns)
      if (c == column) i = 0;
  }
  // Column 0 is never empty, whatever emptyCells says.
  void CellEmpty(TBaseLazyTree*, PLazyNode, TColumnIndex column, bool& empty) {
    empty = emptyCells && column > 0;
  }
};

// Records the column of each OnColumnResize call in call order, so a test can count calls as well
// as check their columns.
class TResized : public TObject {
 public:
  std::vector<TColumnIndex> columns;
  void Resized(TLTHeader*, TColumnIndex column) { columns.push_back(column); }
};

class TreeView : public ::testing::Test {
 protected:
  // A 300 by 200 tree on a shown 500 by 400 form, so the window has a handle and the scroll bars,
  // styles and update regions the tests read are real. The ASSERT ends the test at once when no
  // handle could be made.
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 500, 400);
    tree = New<TWidthTree>(form);
    tree->SetParent(form);
    tree->SetBounds(0, 0, 300, 200);
    form->Show();
    ASSERT_NE(tree->Handle(), nullptr);
  }
  // The form owns the tree (created with the form as owner), so freeing the form releases both.
  void TearDown() override {
    if (form) classlib::Free(form);
  }
  // Fifty 20-pixel rows.
  void AddRows(int count = 50) {
    tree->SetDefaultNodeHeight(20);
    for (int i = 0; i < count; ++i) tree->AddChild(nullptr);
  }
  // Shown columns of the given widths; the first ones fixed.
  void AddColumns(std::vector<int> widths, int fixed = 0) {
    TLTHeader* header = tree->HeaderObject();
    for (size_t i = 0; i < widths.size(); ++i) {
      TLazyTreeColumn* c = header->Columns()->Add();
      c->SetWidth(widths[i]);
      // Only the first `fixed` columns get coFixed; those columns stay put when the view scrolls
      // sideways.
      if (static_cast<int>(i) < fixed) c->SetOptions(c->Options() + TLTColumnOptions{coFixed});
    }
    // The header is made visible and the bars refreshed so RangeX is the sum of the widths at
    // once, e.g. {100, 400} gives 500.
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
    tree->UpdateScrollBars(true);
  }
  // The scroll code goes in the low word of wParam with a zero thumb position, and lParam 0
  // addresses the window's own bars.
  void Send(UINT msg, int code) { SendMessageW(tree->Handle(), msg, MAKEWPARAM(code, 0), 0); }
  // Every field of the window's own bar for `bar` (SB_VERT or SB_HORZ) is requested.
  SCROLLINFO Info(int bar) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    GetScrollInfo(tree->Handle(), bar, &info);
    return info;
  }
  // A bar counts as shown only through the WS_VSCROLL or WS_HSCROLL style bit, not through its
  // scroll info.
  bool BarShown(int bar) {
    const LONG style = GetWindowLongW(tree->Handle(), GWL_STYLE);
    return (style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) != 0;
  }

  TImages images;
  TForm* form = nullptr;
  TWidthTree* tree = nullptr;
};

TEST_F(TreeView, RowsThatFitShowNoBarAndAlwaysVisibleShowsItDisabled) {
  // Three 20-pixel rows: a range of 60, well inside the client height, so there is nothing to
  // scroll.
  AddRows(3);
  EXPECT_EQ(tree->RangeY, 60);
  EXPECT_FALSE(BarShown(SB_VERT));
  EXPECT_EQ(tree->OffsetY(), 0);
  Send(WM_VSCROLL, SB_PAGEDOWN);
  EXPECT_EQ(tree->OffsetY(), 0) << "a range smaller than the client keeps the offset";

  // With AlwaysVisible the bar appears although the range fits; the system marks it unavailable
  // (disabled) instead of hiding it.
  tree->ScrollBarOptions()->SetAlwaysVisible(true);
  tree->UpdateScrollBars(true);
  ASSERT_TRUE(BarShown(SB_VERT));
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof(bar);
  ASSERT_TRUE(GetScrollBarInfo(tree->Handle(), OBJID_VSCROLL, &bar));
  EXPECT_NE(bar.rgstate[0] & STATE_SYSTEM_UNAVAILABLE, 0u) << "shown, but disabled";
  EXPECT_EQ(tree->OffsetY(), 0);

  tree->ScrollBarOptions()->SetAlwaysVisible(false);
  // 47 more rows make 50: a range of 1000, taller than the client.
  AddRows(47);
  EXPECT_TRUE(BarShown(SB_VERT)) << "rows beyond the client show the bar";
  const SCROLLINFO info = Info(SB_VERT);
  // nMax is the range itself; the page is expected one pixel more than the client height.
  EXPECT_EQ(info.nMax, 1000);
  EXPECT_EQ(static_cast<int>(info.nPage), tree->ClientHeight() + 1);
}

TEST_F(TreeView, DeletedBottomRowsPullTheOffsetWithTheBar) {
  AddRows();
  // SB_BOTTOM places the last row at the client's bottom edge: the offset is negative, the client
  // height less the range.
  Send(WM_VSCROLL, SB_BOTTOM);
  const int client = tree->ClientHeight();
  ASSERT_EQ(tree->OffsetY(), client - 1000);
  // The last ten rows go: the system corrects the position and the offset
  // follows it.
  PLazyNode node = tree->GetLast();
  for (int i = 0; i < 10; ++i) {
    // The previous node is fetched before the deletion, so the walk never touches a deleted node.
    PLazyNode before = tree->GetPrevious(node);
    tree->DeleteNode(node);
    node = before;
  }
  // Forty rows remain: 40 times 20 is 800, and the offset clamps to the new bottom, client less
  // 800.
  EXPECT_EQ(tree->RangeY, 800);
  EXPECT_EQ(tree->OffsetY(), client - 800);
  // Offsets are zero or negative while bar positions are zero or positive, hence the sign flip.
  EXPECT_EQ(GetScrollPos(tree->Handle(), SB_VERT), -tree->OffsetY());
}

TEST_F(TreeView, ScrollBarMessagesMoveTheOffsets) {
  AddRows();
  // One fixed 100-pixel column and a 400-pixel one give RangeX 500; a page right then moves by the
  // client width less the fixed column.
  AddColumns({100, 400}, 1);
  ASSERT_EQ(tree->RangeX, 500);
  const int h = tree->ClientHeight();
  const int w = tree->ClientWidth();
  struct TCase {
    const char* name;
    UINT msg;
    int code;
    bool mirrored;
    int expected;  // the offset of the message's direction
  } cases[] = {
      {"line down", WM_VSCROLL, SB_LINEDOWN, false, -20},
      {"page down", WM_VSCROLL, SB_PAGEDOWN, false, -20 - h},
      {"page up", WM_VSCROLL, SB_PAGEUP, false, -20},
      {"bottom shows the last row at the bottom", WM_VSCROLL, SB_BOTTOM, false, h - 1000},
      {"line down at the end", WM_VSCROLL, SB_LINEDOWN, false, h - 1000},
      {"top", WM_VSCROLL, SB_TOP, false, 0},
      {"line up at the top", WM_VSCROLL, SB_LINEUP, false, 0},
      {"line right", WM_HSCROLL, SB_LINERIGHT, false, -20},
      {"page right: the client less the fixed column", WM_HSCROLL, SB_PAGERIGHT, false,
       -20 - (w - 100)},
      {"right end", WM_HSCROLL, SB_RIGHT, false, w - 500},
      {"left end", WM_HSCROLL, SB_LEFT, false, 0},
      {"mirrored: line left moves the other way", WM_HSCROLL, SB_LINELEFT, true, -20},
      {"mirrored: line right comes back", WM_HSCROLL, SB_LINERIGHT, true, 0},
  };
  // The cases run in order on one tree and each starts from the offset the previous one left: page
  // up returns from -20 - h to -20, and the mirrored cases start from the left end's 0.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Mirroring flips the horizontal direction: line left moves the offset to -20 and line right
    // brings it back to 0.
    tree->RightToLeft = c.mirrored;
    Send(c.msg, c.code);
    // SB_ENDSCROLL closes every step, so no thumb-tracking state should be left at the end.
    Send(c.msg, SB_ENDSCROLL);
    if (c.msg == WM_VSCROLL) {
      EXPECT_EQ(tree->OffsetY(), c.expected);
      EXPECT_EQ(GetScrollPos(tree->Handle(), SB_VERT), -tree->OffsetY());
    } else {
      EXPECT_EQ(tree->OffsetX(), c.expected);
      // The horizontal bar is compared with EffectiveOffsetX rather than with the negated OffsetX,
      // since in the mirrored cases the two differ.
      EXPECT_EQ(GetScrollPos(tree->Handle(), SB_HORZ), tree->EffectiveOffsetX());
    }
  }
  EXPECT_FALSE(tree->States().Contains(tsThumbTracking));
}

TEST_F(TreeView, RangesBeyondTheSignedLimitAreClampedForTheBars) {
  // 33000 rows of the largest height pass 2^31 - 1 pixels.
  tree->SetDefaultNodeHeight(70000);
  // 70000 does not fit a 16-bit height and is clamped to 65535; zero falls back to 18.
  EXPECT_EQ(tree->DefaultNodeHeight(), 65535u) << "node heights are 16 bits";
  tree->SetDefaultNodeHeight(0);
  EXPECT_EQ(tree->DefaultNodeHeight(), 18u);
  tree->SetDefaultNodeHeight(65535);
  // The 33000 additions are batched in one update. 33000 times 65535 is 2,162,655,000, above
  // INT_MAX (2,147,483,647).
  tree->BeginUpdate();
  for (int i = 0; i < 33000; ++i) tree->AddChild(nullptr);
  tree->EndUpdate();
  EXPECT_GT(static_cast<int64_t>(tree->RootNode()->TotalHeight), int64_t{INT_MAX} - 65535);
  // Both the range and the bar's nMax stop at INT_MAX instead of wrapping negative.
  EXPECT_EQ(tree->RangeY, INT_MAX);
  EXPECT_EQ(Info(SB_VERT).nMax, INT_MAX);
  Send(WM_VSCROLL, SB_BOTTOM);
  // The bottom offset is computed from the clamped range: client height less INT_MAX, a valid
  // negative int.
  EXPECT_EQ(tree->OffsetY(), tree->ClientHeight() - INT_MAX) << "never wrapped";
}

TEST_F(TreeView, FrameTakesBorderWidthAndHeaderPlacesItselfAbove) {
  // A border width of 1 adds a one-pixel ring inside the system frame; the 24-pixel header is
  // placed above the client area, outside it.
  tree->SetBorderWidth(1);
  TLTHeader* header = tree->HeaderObject();
  header->SetHeight(24);
  header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
  // SWP_FRAMECHANGED makes the system recompute the non-client area, so the ring and header band
  // take effect on the live window.
  SetWindowPos(tree->Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  // The system's own frame, for the window's style.
  RECT frame{0, 0, 0, 0};
  // The scroll-bar styles are masked off so AdjustWindowRectEx reports only the system frame;
  // frame.left and frame.top come out zero or negative, hence the negations below.
  AdjustWindowRectEx(&frame,
                     static_cast<DWORD>(GetWindowLongW(tree->Handle(), GWL_STYLE)) &
                         ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL),
                     FALSE, static_cast<DWORD>(GetWindowLongW(tree->Handle(), GWL_EXSTYLE)));
  RECT window{};
  GetWindowRect(tree->Handle(), &window);
  POINT origin{0, 0};
  ClientToScreen(tree->Handle(), &origin);
  // Sideways the client starts after the system frame and the one-pixel ring.
  EXPECT_EQ(origin.x - window.left, -frame.left + 1) << "the ring of one pixel";
  // Downwards it starts after the frame, the ring and the 24-pixel header band.
  EXPECT_EQ(origin.y - window.top, -frame.top + 1 + 24) << "ring, then the header";

  // The header band begins where the client did before: right below the frame and ring, in window
  // coordinates.
  tree->ComputeHeaderRect();
  const TRect band = tree->HeaderRect();
  EXPECT_EQ(band.top, -frame.top + 1);
  EXPECT_EQ(band.bottom - band.top, 24);
  auto hit = [&](int x, int y) {
    return SendMessageW(tree->Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, y));
  };
  // A point 12 pixels above the client origin lies inside the 24-pixel band, and the hit test
  // reports the band as HTBORDER.
  EXPECT_EQ(hit(origin.x + 10, origin.y - 12), HTBORDER) << "in the header";
  EXPECT_EQ(hit(origin.x + 10, origin.y + 12), HTCLIENT) << "below it";
  header->SetOptions(header->Options() - TLTHeaderOptions{hoVisible});
  // The old origin is reused: once hidden, the header no longer claims that point.
  EXPECT_NE(hit(origin.x + 10, origin.y - 12), HTBORDER) << "a hidden header takes nothing";
}

TEST_F(TreeView, BringNodeIntoViewExpandsAndCentres) {
  AddRows();
  // The first root plus 25 NextSibling steps: the 26th root, whose row starts at 500 pixels, below
  // the 200-pixel view.
  PLazyNode parent = tree->GetFirstChild(nullptr);
  for (int i = 0; i < 25; ++i) parent = parent->NextSibling;
  PLazyNode child = tree->AddChild(parent);
  PLazyNode grandChild = tree->AddChild(child);
  ASSERT_FALSE(parent->Has(nsExpanded));
  // Centring is checked at the bottom of a node's row: that bottom lands on half the client
  // height.
  const int half = tree->ClientHeight() / 2;

  // Returns true because the view moved; both collapsed ancestors are expanded on the way.
  EXPECT_TRUE(tree->BringNodeIntoView(grandChild, true));
  EXPECT_TRUE(parent->Has(nsExpanded) && child->Has(nsExpanded));
  EXPECT_EQ(tree->GetDisplayRect(grandChild, NoColumn, false).bottom, half);

  // Already in view: centring still moves it.
  PLazyNode nearby = tree->GetPrevious(parent);
  // The root just above the parent is already visible, yet centring moves it and reports true.
  EXPECT_TRUE(tree->BringNodeIntoView(nearby, true));
  EXPECT_EQ(tree->GetDisplayRect(nearby, NoColumn, false).bottom, half);
  // Uncentred, a node in view stays where it is.
  EXPECT_FALSE(tree->BringNodeIntoView(nearby, false));
  // Below the view: to the bottom edge; above it: to the top edge.
  PLazyNode last = tree->GetLast();
  // A node below the view is scrolled up until its bottom meets the client's bottom edge; a node
  // above it comes down to the top edge.
  EXPECT_TRUE(tree->BringNodeIntoView(last, false));
  EXPECT_EQ(tree->GetDisplayRect(last, NoColumn, false).bottom, tree->ClientHeight());
  PLazyNode first = tree->GetFirst();
  EXPECT_TRUE(tree->BringNodeIntoView(first, false));
  EXPECT_EQ(tree->GetDisplayRect(first, NoColumn, false).top, 0);
  // Neither a null node nor the invisible root node can be brought into view: both return false.
  EXPECT_FALSE(tree->BringNodeIntoView(nullptr, true));
  EXPECT_FALSE(tree->BringNodeIntoView(tree->RootNode(), true));
}

TEST_F(TreeView, ExpandingScrollsTheChildrenIntoView) {
  AddRows(20);
  // Auto-scroll on expand is switched on; the tests below depend on it.
  tree->TreeOptions()->SetAutoOptions(tree->TreeOptions()->AutoOptions() +
                                      TLTAutoOptions{toAutoScrollOnExpand});
  const int client = tree->ClientHeight();
  // The row just above the bottom edge gets five children.
  PLazyNode node = tree->GetNodeAt(0, client - 30);
  ASSERT_NE(node, nullptr);
  // The node's row sits just above the bottom edge, so the five new children would all be hidden
  // below it when expanded.
  for (int i = 0; i < 5; ++i) tree->AddChild(node);
  // The node's top before expanding, to show that it moved up.
  const int top = tree->GetDisplayRect(node, NoColumn, false).top;
  tree->ToggleNode(node);
  const TRect shown = tree->GetDisplayRect(node, NoColumn, false);
  // The node and its five children take 6 times 20, 120 pixels, ending exactly at the client's
  // bottom.
  EXPECT_EQ(shown.top + 6 * 20, client) << "the node and its children end at the bottom";
  EXPECT_LT(shown.top, top);

  // A node whose children would push it out stays at the top.
  PLazyNode second = tree->GetNodeAt(0, client - 10);
  // Forty children are 800 pixels, more than the client can show along with the node.
  for (int i = 0; i < 40; ++i) tree->AddChild(second);
  tree->ToggleNode(second);
  // Scrolling stops with the node at the top, so the node itself stays visible.
  EXPECT_EQ(tree->GetDisplayRect(second, NoColumn, false).top, 0);
}

TEST_F(TreeView, BringNodeIntoViewCountsASidewaysStepOnlyWhenTheViewMoved) {
  AddRows();
  AddColumns({100, 100, 200, 200}, 1);
  // The second row; four columns with the first fixed give RangeX 600.
  PLazyNode node = tree->GetFirst()->NextSibling;
  tree->SetFocusedColumn(1);
  ASSERT_EQ(tree->FocusedColumn(), 1);
  ASSERT_EQ(tree->OffsetX(), 0);
  // Column 1 spans 100 to 200, inside the view at offset 0, so nothing moves and the call returns
  // false.
  EXPECT_FALSE(tree->BringNodeIntoView(node, false, true))
      << "row and column in view: a valid column alone is no move";
  EXPECT_EQ(tree->OffsetX(), 0);
  tree->SetFocusedColumn(3);
  // Column 3 spans 400 to 600, beyond the client's right edge; the offset is reset so that
  // bringing it into view must scroll.
  tree->SetOffsetX(0);
  // The third argument lets the call scroll sideways to the focused column; it counts as a move
  // only because the offset changed.
  EXPECT_TRUE(tree->BringNodeIntoView(node, false, true)) << "the column comes into view";
  EXPECT_LT(tree->OffsetX(), 0);
}

// A cell's display rectangle and the hit test agree on where each column
// is: scrolled past a fixed column, and mirrored narrower and wider than
// the client.
TEST_F(TreeView, DisplayRectanglesAndHitsPlaceColumnsAlike) {
  AddRows(3);
  // Three columns with the first fixed; the node below is the second row, so every rectangle's top
  // is 20.
  AddColumns({100, 200, 200}, 1);
  // Case one: at offset -50 column 1's left is 100 - 50, column 2's 300 - 50, while the fixed
  // column stays at 0.
  PLazyNode node = tree->GetFirst()->NextSibling;
  const int w = tree->ClientWidth();
  struct TCase {
    const char* name;
    std::vector<int> widths;
    bool mirrored;
    int offsetX;
    std::vector<int> lefts;  // each column's left edge in the client area
  } cases[] = {
      {"scrolled: the fixed column stays", {100, 200, 200}, false, -50, {0, 50, 250}},
      {"mirrored and narrower: flush right", {60, 70, 80}, true, 0, {w - 210, w - 150, w - 80}},
      {"mirrored and wider: the range's right end shows",
       {100, 200, 200},
       true,
       0,
       {0, 100 - (500 - w), 300 - (500 - w)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Case two: 60 + 70 + 80 is 210, narrower than the client, so mirrored columns end flush with
    // its right edge. Case three: the 500-pixel range is wider, so the non-fixed columns shift
    // left by the excess 500 - w.
    tree->SetBiDiMode(c.mirrored ? classlib::TBiDiMode::bdRightToLeft
                                 : classlib::TBiDiMode::bdLeftToRight);
    // Widths and mirroring persist between cases, so each case sets all three widths and refreshes
    // the bars before placing the offset.
    for (int i = 0; i < 3; ++i) tree->HeaderObject()->Columns()->Items(i)->SetWidth(c.widths[i]);
    tree->UpdateScrollBars(true);
    tree->SetOffsetX(c.offsetX);
    for (int column = 0; column < 3; ++column) {
      SCOPED_TRACE(column);
      const TRect r = tree->GetDisplayRect(node, column, false);
      EXPECT_EQ(r.left, c.lefts[column]);
      // A cell rectangle stops one pixel before the next column's left edge.
      EXPECT_EQ(r.right - r.left, c.widths[column] - 1) << "a pixel short of the next";
      EXPECT_EQ(r.top, 20);
      // A point in its last pixels, unless the fixed column covers it.
      const int x = r.right - 1;
      // After scrolling, a non-fixed column's last pixels may lie under the fixed column (x below
      // its width); the hit test would name column 0 there, so such points are skipped.
      if (column > 0 && x < c.widths[0]) continue;
      TBaseLazyTree::THitInfo info;
      // The hit test at the cell's last pixel must name the same column and node the rectangle
      // came from.
      tree->GetHitTestInfoAt(x, r.top + 1, true, info);
      EXPECT_EQ(info.HitColumn, column);
      EXPECT_EQ(info.HitNode, node);
    }
  }
  // Without columns the row spans the range, moved by the bar's position.
  tree->HeaderObject()->SetOptions(tree->HeaderObject()->Options() - TLTHeaderOptions{hoVisible});
  tree->SetBiDiMode(classlib::TBiDiMode::bdLeftToRight);
  // A 1000-pixel node makes the range wider than the client once the header columns are hidden.
  tree->widths[node] = 1000;
  tree->UpdateScrollBars(true);
  ASSERT_GT(tree->RangeX, w);
  // Unmirrored, the row starts at the offset and is as wide as the range: -30 to RangeX - 30.
  tree->SetOffsetX(-30);
  TRect row = tree->GetDisplayRect(node, NoColumn, false);
  EXPECT_EQ(row.left, -30);
  EXPECT_EQ(row.right, tree->RangeX - 30);
  // Mirrored at offset 0 the range's right end shows, so the row ends at the client's right edge
  // and starts the range's width to the left of it.
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  tree->UpdateScrollBars(true);
  tree->SetOffsetX(0);
  row = tree->GetDisplayRect(node, NoColumn, false);
  EXPECT_EQ(row.right, w) << "mirrored at offset 0: the range ends at the client's right edge";
  EXPECT_EQ(row.left, w - tree->RangeX);
}

// A mirrored view's columns narrower than it stand flush right: the
// offset is the header's room beyond the range, counted without the shown
// vertical bar or with it (the header spans the bar); columns wider than
// the view leave only the bar. It is where the header and the hit test
// place the columns too.
TEST_F(TreeView, TheMirroredOffsetIsTheHeadersRoomBeyondTheRange) {
  // 60 + 70 is 130, narrower than the client; the last case widens column 1 to 400 so that 460 no
  // longer fits.
  AddColumns({60, 70});
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  THeaderLayout& layout = tree->HeaderObject()->Layout();
  // The bar's system width, which the header spans and the client area loses.
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  struct TCase {
    const char* name;
    int rows;
    bool alwaysVisible;
    int lastWidth;
    bool barShown, fits;
  } cases[] = {
      {"the rows fit: no bar", 3, false, 70, false, true},
      {"more rows: the bar", 50, false, 70, true, true},
      {"a bar kept visible", 3, true, 70, true, true},
      {"columns wider than the view", 50, false, 400, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are rebuilt for each case so only the case's row count decides whether the vertical bar
    // shows.
    tree->Clear();
    AddRows(c.rows);
    tree->ScrollBarOptions()->SetAlwaysVisible(c.alwaysVisible);
    tree->HeaderObject()->Columns()->Items(1)->SetWidth(c.lastWidth);
    tree->UpdateScrollBars(true);
    ASSERT_EQ(BarShown(SB_VERT), c.barShown);
    const TRect header = tree->HeaderRect();
    // The header band covers the client plus the vertical bar when the bar shows.
    EXPECT_EQ(header.right - header.left, tree->ClientWidth() + (c.barShown ? bar : 0))
        << "the header spans the bar";
    // When the columns fit, the offset is the room left of them: client width less RangeX;
    // otherwise no offset.
    const int beyond = c.fits ? tree->ClientWidth() - tree->RangeX : 0;
    if (c.fits) {
      ASSERT_GT(beyond, 0);
    }
    EXPECT_EQ(tree->ComputeRTLOffset(true), beyond);
    // Measured without the bar, the room grows by the bar's width whenever the bar shows.
    EXPECT_EQ(tree->ComputeRTLOffset(false), beyond + (c.barShown ? bar : 0));
    // The header layout is synchronised with the view first; its mirrored shift must then equal
    // the offset measured with the bar.
    layout.SyncView();
    EXPECT_EQ(tree->ComputeRTLOffset(true), layout.MirroredShift());
  }
}

TEST_F(TreeView, ColumnResizeRepaintsTheColumnAndWhatFollowsIt) {
  AddRows();
  // Columns without the header band, so that only the client area repaints.
  for (int width : {100, 150, 30}) tree->HeaderObject()->Columns()->Add()->SetWidth(width);
  // With the header left hidden, the columns 100, 150 and 30 still divide the client area, and a
  // resize invalidates only client pixels.
  TResized resized;
  tree->OnColumnResize = EventOf<&TResized::Resized>(&resized);
  // Pending paints are flushed first, so the update region read below holds only what the resize
  // invalidates.
  UpdateWindow(tree->Handle());
  const int w = tree->ClientWidth();
  const int h = tree->ClientHeight();
  struct TCase {
    const char* name;
    bool span;
    TRect expected;
  } cases[] = {
      {"from the column's left edge on", false, TRect{100, 0, w, h}},
      {"spanned text may reach any column", true, TRect{0, 0, w, h}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomLazyTreeOptions* o = tree->TreeOptions();
    // Spanning is toggled per case and the bars refreshed before the resize is simulated.
    o->SetAutoOptions(c.span ? o->AutoOptions() + TLTAutoOptions{toAutoSpanColumns}
                             : o->AutoOptions() - TLTAutoOptions{toAutoSpanColumns});
    tree->UpdateScrollBars(true);
    // Clearing the update region makes it hold only what DoColumnResize invalidates.
    ValidateRect(tree->Handle(), nullptr);
    // Column 1 starts at 100; without spanning only it and what lies right of it repaint, with
    // spanning the whole client, since spanned text may come from any column.
    tree->DoColumnResize(1);
    RECT r{};
    GetUpdateRect(tree->Handle(), &r, FALSE);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // One resize event per case, both for column 1.
  EXPECT_EQ(resized.columns, (std::vector<TColumnIndex>{1, 1}));
}

TEST_F(TreeView, BringColumnIntoViewWithFixedColumnsAndMirrored) {
  AddRows(3);
  // A fixed 100-pixel column and three of 200: RangeX 700.
  AddColumns({100, 200, 200, 200}, 1);
  const THeaderLayout& layout = tree->HeaderObject()->Layout();
  const int w = tree->ClientWidth();
  // Layout lefts are range coordinates; adding the non-positive OffsetX gives the client position.
  auto screenLeft = [&](int column) { return layout.Column(column).Left + tree->OffsetX(); };

  // Column 3 spans 500 to 700; it is scrolled until its right edge meets the client's.
  EXPECT_TRUE(tree->BringColumnIntoView(3, false));
  EXPECT_EQ(screenLeft(3) + 200, w) << "its right edge at the client's";
  // Unlike BringNodeIntoView, a column already in view still returns true.
  EXPECT_TRUE(tree->BringColumnIntoView(3, false)) << "in view: true without a move";
  // Column 1 is brought to just right of the fixed column, not to the client's left edge, which
  // the fixed column covers.
  EXPECT_TRUE(tree->BringColumnIntoView(1, false));
  EXPECT_EQ(screenLeft(1), 100) << "just right of the fixed column";
  // Centring uses the scrolling part only: column 2's centre (left + 100) sits midway between 100
  // and the client's right edge.
  EXPECT_TRUE(tree->BringColumnIntoView(2, true));
  EXPECT_NEAR(screenLeft(2) + 100, (100 + w) / 2.0, 1) << "centred in the scrolling part";
  // Column 7 does not exist and NoColumn names none: both return false.
  EXPECT_FALSE(tree->BringColumnIntoView(7, false));
  EXPECT_FALSE(tree->BringColumnIntoView(NoColumn, false));

  // Mirrored, offset 0 shows the range's right end, so the effective offset is 700 less the client
  // width.
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  tree->SetOffsetX(0);
  // Mirrored, offset 0 shows the range's right end: the bar stands there.
  EXPECT_EQ(tree->EffectiveOffsetX(), 700 - tree->ClientWidth());
  EXPECT_TRUE(tree->BringColumnIntoView(2, false));
  // Column 2's layout left is 300; putting it at client 100 needs an effective offset of 200.
  EXPECT_EQ(layout.Column(2).Left - tree->EffectiveOffsetX(), 100) << "just past the fixed column";
  // With the offset at 0 giving 700 less the client width, an effective 200 corresponds to OffsetX
  // = client + 200 - 700; the bar shows the effective offset.
  EXPECT_EQ(tree->OffsetX(), tree->ClientWidth() + 200 - 700);
  EXPECT_EQ(GetScrollPos(tree->Handle(), SB_HORZ), tree->EffectiveOffsetX());
}

TEST_F(TreeView, RepaintsCoverTheRowsTheyNameAndNeverErase) {
  AddRows();
  AddColumns({100, 150});
  // Pending paints are flushed so each case starts from an empty update region.
  UpdateWindow(tree->Handle());
  // Reads the pending update rectangle, then clears it so the next case starts from nothing.
  auto pending = [&] {
    RECT r{};
    GetUpdateRect(tree->Handle(), &r, FALSE);
    ValidateRect(tree->Handle(), nullptr);
    return TRect{r.left, r.top, r.right, r.bottom};
  };
  const int w = tree->ClientWidth();
  const int h = tree->ClientHeight();
  PLazyNode third = tree->GetFirst()->NextSibling->NextSibling;
  // The node is initialised first, since an uninitialised one would repaint the whole window and
  // hide the per-row rectangles checked below.
  tree->InitNode(third);  // an uninitialised node repaints the whole window
  struct TCase {
    const char* name;
    std::function<void()> act;
    TRect expected;
  };
  // The third row spans 40 to 60; column 1 spans 100 to 250 across the full client height.
  const std::vector<TCase> cases = {
      {"a node's row", [&] { tree->InvalidateNode(third); }, TRect{0, 40, w, 60}},
      {"nothing inside an update",
       [&] {
         tree->BeginUpdate();
         tree->InvalidateNode(third);
         tree->InvalidateToBottom(third);
         tree->InvalidateColumn(1);
         // Inside BeginUpdate and EndUpdate none of the invalidations reach the window; the
         // validation here only clears the update's own repaint.
         ValidateRect(tree->Handle(), nullptr);  // the update's own repaint
         tree->InvalidateAll();
         EXPECT_EQ(GetUpdateRect(tree->Handle(), nullptr, FALSE), FALSE);
         // EndUpdate repaints by itself; that repaint is cleared so the case expects an empty
         // rectangle.
         tree->EndUpdate();
         ValidateRect(tree->Handle(), nullptr);
       },
       TRect{}},
      {"from a node down", [&] { tree->InvalidateToBottom(third); }, TRect{0, 40, w, h}},
      {"a column's strip", [&] { tree->InvalidateColumn(1); }, TRect{100, 0, 250, h}},
      {"a row below the view: nothing", [&] { tree->InvalidateNode(tree->GetLast()); }, TRect{}},
      {"a row painted at once", [&] { tree->RepaintNode(third); }, TRect{}},
  };
  // Each case starts with a cleared update region, so the rectangle read afterwards comes from its
  // action alone.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ValidateRect(tree->Handle(), nullptr);
    c.act();
    const TRect r = pending();
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // Scrolled down by 100: a node above the view moves every row in it.
  tree->SetOffsetY(-100);
  ValidateRect(tree->Handle(), nullptr);
  tree->InvalidateToBottom(third);
  const TRect r = pending();
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom, h);
}

// Hit tests: a node at level 0 with children, a check box and an image; a
// leaf below it. Indent 18, margin 4, button 9, check images 13 wide,
// images 16 wide, texts 40 wide; rows 20 pixels.
class HitTest : public TreeView {
 protected:
  void SetUp() override {
    TreeView::SetUp();
    // Rows are 20 pixels, so the parent spans y 0 to 20 and the leaf 20 to 40 while the parent is
    // collapsed.
    tree->SetDefaultNodeHeight(20);
    checks = New<classlib::TImageList>(form);
    checks->SetWidth(13);
    pictures = New<classlib::TImageList>(form);
    pictures->SetWidth(16);
    tree->CheckImages = checks;
    tree->Images = pictures;
    tree->OnGetImageIndex = EventOf<&TImages::Image>(&images);
    tree->OnGetCellIsEmpty = EventOf<&TImages::CellEmpty>(&images);
    TCustomLazyTreeOptions* o = tree->TreeOptions();
    // Fixed indent is removed and root buttons shown, so a root node's indentation holds its
    // button.
    o->SetPaintOptions(o->PaintOptions() + TLTPaintOptions{toShowRoot, toShowButtons} -
                       TLTPaintOptions{toFixedIndent});
    // Check support lets the parent's check box take room; report mode is turned off, since it
    // reduces cell hits to HitOnItem (see WithColumns).
    o->SetMiscOptions(o->MiscOptions() + TLTMiscOptions{toCheckSupport} -
                      TLTMiscOptions{toReportMode});
    parent = tree->AddChild(nullptr);
    // Only the parent has a check box; the leaf's image therefore starts further left.
    parent->CheckType = ctCheckBox;
    tree->AddChild(parent);
    leaf = tree->AddChild(nullptr);
  }
  // Returns the hit position flags; the column and node are written only when asked for.
  uint32_t At(int x, int y, TColumnIndex* column = nullptr, PLazyNode* node = nullptr) {
    TBaseLazyTree::THitInfo info;
    tree->GetHitTestInfoAt(x, y, true, info);
    if (column) *column = info.HitColumn;
    if (node) *node = info.HitNode;
    return info.HitPositions;
  }
  classlib::TImageList* checks = nullptr;
  classlib::TImageList* pictures = nullptr;
  PLazyNode parent = nullptr;
  PLazyNode leaf = nullptr;
};

using B = TBaseLazyTree;

TEST_F(HitTest, WithoutColumns) {
  // Parent: [0,18) indentation holding the button, [9,18) the button,
  // [18,37) margin and check box, [37,55) image, [55,95) label.
  const int right = std::max(tree->ClientWidth(), tree->RangeX);
  // The label is 40 pixels; right-aligned it occupies the last 40 pixels before `right`, and
  // centred its middle is halfway between 55 and `right`.
  struct TCase {
    const char* name;
    int x, y;
    TAlignment alignment;
    uint32_t expected;
  } cases[] = {
      {"button area", 3, 5, TAlignment::taLeftJustify, B::HitOnItem | B::HitOnButtonArea},
      {"on the button", 12, 5, TAlignment::taLeftJustify,
       B::HitOnItem | B::HitOnButtonArea | B::HitOnButton},
      {"check box", 30, 5, TAlignment::taLeftJustify, B::HitOnItem | B::HitOnCheckBox},
      {"image", 40, 5, TAlignment::taLeftJustify, B::HitOnItem | B::HitOnNormalImage},
      {"label", 60, 5, TAlignment::taLeftJustify, B::HitOnItem | B::HitOnLabel},
      {"right of the label", 95, 5, TAlignment::taLeftJustify, B::HitOnItem | B::HitRightOfLabel},
      {"right-aligned: left of the label", 60, 5, TAlignment::taRightJustify,
       B::HitOnItem | B::HitLeftOfLabel},
      {"right-aligned: label", right - 40, 5, TAlignment::taRightJustify,
       B::HitOnItem | B::HitOnLabel},
      {"centred: left of it", 56, 5, TAlignment::taCenter, B::HitOnItem | B::HitLeftOfLabel},
      {"centred: on it", (right + 55) / 2, 5, TAlignment::taCenter, B::HitOnItem | B::HitOnLabel},
      {"centred: right of it", right - 2, 5, TAlignment::taCenter,
       B::HitOnItem | B::HitRightOfLabel},
      {"bare indentation of a leaf", 12, 25, TAlignment::taLeftJustify, B::HitOnItem},
      {"a leaf without check box: its image", 25, 25, TAlignment::taLeftJustify,
       B::HitOnItem | B::HitOnNormalImage},
      {"below the rows", 30, 70, TAlignment::taLeftJustify, B::HitNowhere},
      {"above", 30, -1, TAlignment::taLeftJustify, B::HitAbove},
      {"left of the tree", -1, 5, TAlignment::taLeftJustify, B::HitLeftOfTree},
      {"right of the tree", right + 1, 5, TAlignment::taLeftJustify, B::HitRightOfTree},
  };
  // Alignment persists on the tree, so each case sets its own before hitting.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->Alignment = c.alignment;
    // Preset to a value no hit produces, proving every item hit overwrites it with NoColumn when
    // there are no columns.
    TColumnIndex column = 5;
    EXPECT_EQ(At(c.x, c.y, &column), c.expected);
    if (c.expected & B::HitOnItem) {
      EXPECT_EQ(column, NoColumn);
    }
  }
}

TEST_F(HitTest, StateImageComesBeforeTheNormalOne) {
  auto* states = New<classlib::TImageList>(form);
  states->SetWidth(12);
  tree->SetStateImages(states);
  // A 12-pixel state image in the column-less cell; with its gap it takes 14 pixels between the
  // check box and the normal image.
  images.stateColumns = {NoColumn};
  // After the check box [18,37): state image [37,51), image [51,69), label
  // [69,109).
  struct TCase {
    int x;
    uint32_t expected;
  } cases[] = {
      {36, B::HitOnItem | B::HitOnCheckBox},   {37, B::HitOnItem | B::HitOnStateImage},
      {50, B::HitOnItem | B::HitOnStateImage}, {51, B::HitOnItem | B::HitOnNormalImage},
      {69, B::HitOnItem | B::HitOnLabel},      {109, B::HitOnItem | B::HitRightOfLabel},
  };
  // Each pair of cases checks both sides of a boundary: 36/37, 50/51, and the label's start at 69
  // and end at 109.
  for (const TCase& c : cases) EXPECT_EQ(At(c.x, 5), c.expected) << c.x;
}

TEST_F(HitTest, SplittersAndMirroredCells) {
  TCustomLazyTreeOptions* o = tree->TreeOptions();
  // With node height resizing, the few pixels at each row edge also report a splitter alongside
  // the cell's own hit.
  o->SetMiscOptions(o->MiscOptions() + TLTMiscOptions{toNodeHeightResize});
  // y 21 is just inside the leaf's top edge at 20; y 17 just inside the parent's bottom edge; y 10
  // is mid-row and reports no splitter.
  EXPECT_EQ(At(60, 21), B::HitOnItem | B::HitUpperSplitter | B::HitOnLabel) << "leaf's top rows";
  EXPECT_EQ(At(60, 17), B::HitOnItem | B::HitLowerSplitter | B::HitOnLabel) << "parent's bottom";
  EXPECT_EQ(At(60, 10), B::HitOnItem | B::HitOnLabel);
  o->SetMiscOptions(o->MiscOptions() - TLTMiscOptions{toNodeHeightResize});

  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  // Mirrored, positions count leftwards from the last pixel of the wider of client and range.
  const int edge = std::max(tree->ClientWidth(), tree->RangeX) - 1;
  // edge - 12 mirrors x 12, edge - 30 mirrors x 30 and edge - 60 mirrors x 60 of the unmirrored
  // layout.
  EXPECT_EQ(At(edge - 12, 5), B::HitOnItem | B::HitOnButtonArea | B::HitOnButton);
  EXPECT_EQ(At(edge - 30, 5), B::HitOnItem | B::HitOnCheckBox);
  EXPECT_EQ(At(edge - 60, 5), B::HitOnItem | B::HitOnLabel);
  // The label ends 95 pixels from the edge, so 100 pixels in lies beyond it, which mirrored is
  // left of the label.
  EXPECT_EQ(At(edge - 100, 5), B::HitOnItem | B::HitLeftOfLabel) << "past the mirrored label";
}

TEST_F(HitTest, WithColumns) {
  // Columns 100 and 150 end at 250, so x 260 lies right of every column and reports column -2 with
  // no item.
  AddColumns({100, 150}, 0);
  struct TCase {
    const char* name;
    int x;
    bool span, report;
    TColumnIndex column;
    uint32_t expected;
  } cases[] = {
      {"main column keeps the indentation", 12, false, false, 0,
       B::HitOnItem | B::HitOnButtonArea | B::HitOnButton},
      {"another column: margin and image first", 110, false, false, 1,
       B::HitOnItem | B::HitOnNormalImage},
      {"another column: its label", 130, false, false, 1, B::HitOnItem | B::HitOnLabel},
      {"report mode: only the item", 130, false, true, 1, B::HitOnItem},
      {"right of all columns", 260, false, false, -2, B::HitNowhere},
      {"spanning: the empty cell joins the main column", 200, true, false, 0,
       B::HitOnItem | B::HitRightOfLabel},
  };
  // Each case sets both spanning and report mode, so no option leaks from one case into the next.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Spanning only joins cells reported empty, so the empty-cell answer follows the case.
    images.emptyCells = c.span;
    TCustomLazyTreeOptions* o = tree->TreeOptions();
    o->SetAutoOptions(c.span ? o->AutoOptions() + TLTAutoOptions{toAutoSpanColumns}
                             : o->AutoOptions() - TLTAutoOptions{toAutoSpanColumns});
    o->SetMiscOptions(c.report ? o->MiscOptions() + TLTMiscOptions{toReportMode}
                               : o->MiscOptions() - TLTMiscOptions{toReportMode});
    // Preset to a value no case expects, so every case proves the column is written.
    TColumnIndex column = 9;
    EXPECT_EQ(At(c.x, 5, &column), c.expected);
    EXPECT_EQ(column, c.column);
  }
}

TEST_F(HitTest, FixedColumnsDoNotScroll) {
  AddRows(3);
  AddColumns({100, 300, 300}, 1);
  // The columns 100, 300 and 300 make the range wider than the client, so scrolling 50 pixels is
  // possible.
  tree->SetOffsetX(-50);
  ASSERT_EQ(tree->OffsetX(), -50);
  TColumnIndex column = 9;
  EXPECT_EQ(At(12, 5, &column), B::HitOnItem | B::HitOnButtonArea | B::HitOnButton)
      << "the fixed column is where it always is";
  EXPECT_EQ(column, 0);
  // Client x 100 is range x 150, 50 pixels into column 1: past its 4-pixel margin and 18-pixel
  // image, on the label.
  EXPECT_EQ(At(100, 5, &column), B::HitOnItem | B::HitOnLabel) << "x 150 of the tree: 50 in";
  EXPECT_EQ(column, 1);
}

TEST_F(HitTest, MaxColumnWidthIsTheWidestContent) {
  AddColumns({100, 150}, 0);
  // Expanding the parent makes its child a visible row, so the child's 70 pixels count toward the
  // widest content.
  tree->ToggleNode(parent);
  PLazyNode child = tree->GetFirstChild(parent);
  // Parent, child and leaf get 40, 70 and 10; the child, one level deeper and widest, decides both
  // measures.
  tree->widths[parent] = 40;
  tree->widths[child] = 70;
  tree->widths[leaf] = 10;
  // Main column: the child at level 1 with root shown: indentation,
  // margin, image and its 2-pixel gap, text.
  EXPECT_EQ(tree->GetMaxColumnWidth(0, false), 36 + 4 + 18 + 70);
  // Column 1: margin, image and text; no indentation and no check box.
  EXPECT_EQ(tree->GetMaxColumnWidth(1, false), 4 + 18 + 70);
  // Vertical grid lines add a pixel to each measured width.
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() +
                                       TLTPaintOptions{toShowVertGridLines});
  EXPECT_EQ(tree->GetMaxColumnWidth(1, false), 4 + 18 + 70 + 1) << "the grid line";
  // Cancelled: the current width.
  tree->BeginOperation();
  // A cancelled operation makes the measure give up and answer the column's current width, 150.
  tree->CancelOperation();
  EXPECT_EQ(tree->GetMaxColumnWidth(1, false), 150);
  tree->EndOperation();
  // The header's fitting asks the same measure.
  tree->HeaderObject()->FitColumnsToContent(false, TSmartAutoFitType::smaAllColumns, 0, -1);
  // Fitting column 1 sets its width to the same measure, grid line included.
  EXPECT_EQ(tree->HeaderObject()->Columns()->Items(1)->Width(), 4 + 18 + 70 + 1);
}

}  // namespace
}  // namespace kelm::lazytree
