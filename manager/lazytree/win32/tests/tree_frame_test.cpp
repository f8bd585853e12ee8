// Grid lines in rows and below them, the frame inside the system border
// (bevel and BorderWidth ring) through WM_PRINT and the real WM_NCPAINT,
// the themed border and the frame's answers to enabling and Ctl3D, the
// image lists' change links, and right-to-left rows mirrored.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "lazytree/check_images.h"
#include "lazytree/lazy_string_tree.h"
#include "message_pump.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;

constexpr COLORREF kGridTree = RGB(250, 250, 240);
constexpr COLORREF kGrid = RGB(200, 0, 100);
constexpr COLORREF kRing = RGB(0, 90, 200);
constexpr int kGridRow = 20;

class TreeFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 400, 300);
    tree = New<TLazyStringTree>(form);
    tree->SetParent(form);
    tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
    tree->SetBounds(0, 0, kWidth, kHeight);
    tree->SetColor(kGridTree);
    tree->Colors()->SetColor(4, kGrid);
    tree->SetDefaultNodeHeightValue(kGridRow);
    tree->SetDefaultText(u"");  // rows without text
    for (int i = 0; i < 3; ++i) tree->HeaderObject()->Columns()->Add()->SetWidth(80);
    for (int i = 0; i < 3; ++i) tree->AddChild(nullptr);
    form->Show();
  }
  void TearDown() override { classlib::Free(form); }
  void Print() { pixels = probe::PrintWindowPixels(tree->Handle(), kWidth, kHeight); }
  COLORREF At(int x, int y) const { return probe::PixelColor(pixels, kWidth, x, y); }
  // A dotted line's pixel: the grid colour where x + y is even, else the
  // tree's colour.
  static COLORREF Dot(int x, int y) { return ((x + y) & 1) == 0 ? kGrid : kGridTree; }
  // Two neighbours of a dotted line (one of them in the grid colour).
  bool HorzDots(int x, int y) const {
    return At(x, y) == Dot(x, y) && At(x + 1, y) == Dot(x + 1, y);
  }
  bool VertDots(int x, int y) const {
    return At(x, y) == Dot(x, y) && At(x, y + 1) == Dot(x, y + 1);
  }
  // Row 0 expanded, the last row collapsed with a child: their buttons'
  // left edge and tops.
  struct TButtonRows {
    PLazyNode first, last;
    int left, firstTop, lastTop;
  };
  TButtonRows MakeButtonRows() {
    TButtonRows b{};
    b.first = tree->GetFirst();
    tree->AddChild(b.first);
    tree->SetExpanded(b.first, true);
    b.last = tree->GetLast();
    tree->AddChild(b.last);
    tree->SetExpanded(b.last, false);
    const int size = tree->ButtonWidth;
    b.left = ButtonX(static_cast<int>(tree->Indent), size, 1, false);
    auto top = [&](PLazyNode n, int row) {
      return row * kGridRow +
             ComputeVAlign(TBaseLazyTree::naProportional, n->Align, kGridRow, 0, size) - size / 2;
    };
    b.firstTop = top(b.first, 0);
    b.lastTop = top(b.last, 3);
    return b;
  }
  int GridPixels() const {
    int n = 0;
    for (uint32_t p : pixels) n += (p & 0xFFFFFF) == 0xC80064 ? 1 : 0;
    return n;
  }

  static constexpr int kWidth = 300;
  static constexpr int kHeight = 120;
  TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
  std::vector<uint32_t> pixels;
};

TEST_F(TreeFrame, GridLinesDotTheRowBottomsAndColumnEdgesAsTheOptionsAsk) {
  struct TCase {
    const char* name;
    TLTPaintOptions options;
    bool horizontal, vertical, below;
  };
  const TCase cases[] = {
      {"none", {}, false, false, false},
      {"horizontal", {toShowHorzGridLines}, true, false, false},
      {"vertical", {toShowVertGridLines}, false, true, false},
      {"vertical to the bottom",
       {toShowHorzGridLines, toShowVertGridLines, toFullVertGridLines},
       true,
       true,
       true},
  };
  const int lastRowBottom = 3 * kGridRow;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->TreeOptions()->SetPaintOptions(c.options);
    Print();
    if (!c.horizontal && !c.vertical) {
      EXPECT_EQ(GridPixels(), 0);
    }
    for (int row = 0; row < 3; ++row) {
      const int y = row * kGridRow + kGridRow - 1;
      for (int x : {10, 11, 100, 101}) {
        EXPECT_EQ(HorzDots(x, y), c.horizontal) << x << "," << y;
      }
    }
    // Every column's right pixel column, the last one too (no auto-resize).
    for (int x : {79, 159, 239}) {
      for (int y : {3, 4, kGridRow + 5}) {
        EXPECT_EQ(VertDots(x, y) && At(x - 1, y) == kGridTree, c.vertical) << x << "," << y;
      }
      for (int y : {lastRowBottom + 10, lastRowBottom + 11})
        EXPECT_EQ(VertDots(x, y), c.below) << x << "," << y;
    }
  }
}

TEST_F(TreeFrame, TheLastColumnGetsNoVerticalLineUnderAutoResize) {
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowVertGridLines});
  TLTHeaderOptions options = tree->HeaderObject()->Options();
  options.Include(hoAutoResize);
  tree->HeaderObject()->SetOptions(options);
  Print();
  const int right = tree->ClientWidth() - 1;
  const int firstEdge = tree->HeaderObject()->Columns()->Items(0)->Width() - 1;
  ASSERT_LT(firstEdge, right - 2);
  for (int y : {3, 4}) {
    EXPECT_TRUE(VertDots(firstEdge, y));
    EXPECT_EQ(At(right, y), kGridTree) << y;
    EXPECT_EQ(At(right - 1, y), kGridTree) << y;
  }
}

// A one-pixel system border, a flat raised bevel of 1 and a ring of 3: the
// client area starts 5 pixels in.
TEST_F(TreeFrame, TheRingOfBorderWidthLiesInsideTheBevelInPrintAndOnScreen) {
  tree->SetCtl3D(false);
  tree->BevelKind = TBaseLazyTree::bkFlat;
  tree->BevelInner = TBaseLazyTree::bvNone;
  tree->BevelOuter = TBaseLazyTree::bvRaised;
  tree->Colors()->SetColor(7, kRing);
  tree->SetBorderWidth(3);
  tree->SetBorderStyle(classlib::TBorderStyle::bsSingle);  // a new window takes the frame
  ASSERT_EQ(tree->Width() - tree->ClientWidth(), 10);
  const COLORREF background = RGB(1, 2, 3);
  const std::vector<uint32_t> printed = probe::PrintWindowPixels(
      tree->Handle(), tree->Width(), tree->Height(), WM_PRINT, PRF_NONCLIENT, background);
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  HDC screen = GetWindowDC(tree->Handle());
  const int middle = tree->Height() / 2;
  struct TProbe {
    const char* name;
    std::function<COLORREF(int, int)> at;
  };
  const TProbe probes[] = {
      {"print", [&](int x, int y) { return probe::PixelColor(printed, tree->Width(), x, y); }},
      {"screen", [&](int x, int y) { return GetPixel(screen, x, y); }},
  };
  for (const TProbe& p : probes) {
    SCOPED_TRACE(p.name);
    for (int x : {2, 3, 4}) EXPECT_EQ(p.at(x, middle), kRing) << x;
    for (int y : {2, 4}) EXPECT_EQ(p.at(tree->Width() / 2, y), kRing) << y;
    const int right = tree->Width() - 1;
    for (int x : {right - 2, right - 4}) EXPECT_EQ(p.at(x, middle), kRing) << x;
    // The bevel is drawn, outside the ring.
    EXPECT_NE(p.at(1, middle), kRing);
    EXPECT_NE(p.at(1, middle), background);
    EXPECT_NE(p.at(5, middle), kRing) << "the client area";
  }
  ReleaseDC(tree->Handle(), screen);
}

// A change of any of the three lists repaints the tree; a list no longer
// used does not.
TEST_F(TreeFrame, AChangedImageListRepaintsTheTreeUntilItIsReplaced) {
  auto* images = New<classlib::TImageList>(form);
  auto* states = New<classlib::TImageList>(form);
  auto* checks = New<classlib::TImageList>(form);
  tree->SetImages(images);
  tree->SetStateImages(states);
  tree->SetCustomCheckImages(checks);
  classlib::TBitmap picture;
  picture.SetSize(16, 16);
  auto pending = [&] {
    RECT r{};
    return GetUpdateRect(tree->Handle(), &r, FALSE) != FALSE;
  };
  for (classlib::TImageList* list : {images, states, checks}) {
    ValidateRect(tree->Handle(), nullptr);
    ASSERT_FALSE(pending());
    list->AddMasked(&picture, classlib::clRed);
    EXPECT_TRUE(pending());
  }
  tree->SetImages(nullptr);
  tree->SetStateImages(nullptr);
  tree->SetCustomCheckImages(nullptr);
  ValidateRect(tree->Handle(), nullptr);
  for (classlib::TImageList* list : {images, states, checks}) list->Clear();
  EXPECT_FALSE(pending()) << "unlinked";
}

// Whether the tree takes the themed road follows the system (the test
// session runs with a theme active); a theme change message decides the
// look again and repaints frame and rows.
TEST_F(TreeFrame, AThemeChangeDecidesTheLookAgainAndRepaintsFrameAndRows) {
  TLTPaintOptions options = tree->TreeOptions()->PaintOptions();
  options.Include(toThemeAware);
  tree->TreeOptions()->SetPaintOptions(options);
  const bool themed = IsThemeActive() != FALSE;
  EXPECT_EQ(tree->States().Contains(tsUseThemes), themed);
  tree->DoStateChange({tsUseThemes});  // as if themes had been on
  ValidateRect(tree->Handle(), nullptr);
  SendMessageW(tree->Handle(), WM_THEMECHANGED, 0, 0);
  EXPECT_EQ(tree->States().Contains(tsUseThemes), themed);
  RECT r{};
  EXPECT_TRUE(GetUpdateRect(tree->Handle(), &r, FALSE));
  EXPECT_EQ(r.right - r.left, tree->ClientWidth());
  // Without toThemeAware never themed.
  options.Exclude(toThemeAware);
  tree->TreeOptions()->SetPaintOptions(options);
  SendMessageW(tree->Handle(), WM_THEMECHANGED, 0, 0);
  EXPECT_FALSE(tree->States().Contains(tsUseThemes));
}

// The window's outer edge ring (SM_CXEDGE by SM_CYEDGE inside its
// rectangle): on the screen, and as the system's sunken edge or the edit
// theme's text part in a state draw it over the same rectangle.
class TEdgeRing {
 public:
  explicit TEdgeRing(HWND wnd) : wnd_(wnd) {
    RECT r{};
    GetWindowRect(wnd, &r);
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
    cx_ = GetSystemMetrics(SM_CXEDGE);
    cy_ = GetSystemMetrics(SM_CYEDGE);
  }
  std::vector<uint32_t> Shown() const {
    return probe::DibPixels(width_, height_, [&](HDC dc) {
      HDC screen = GetWindowDC(wnd_);
      BitBlt(dc, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
      ReleaseDC(wnd_, screen);
    });
  }
  std::vector<uint32_t> Classic() const {
    return probe::DibPixels(width_, height_, [&](HDC dc) {
      RECT all{0, 0, width_, height_};
      DrawEdge(dc, &all, EDGE_SUNKEN, BF_RECT);
    });
  }
  std::vector<uint32_t> Themed(int state) const {
    return probe::DibPixels(width_, height_, [&](HDC dc) {
      HTHEME theme = OpenThemeData(wnd_, L"EDIT");
      const RECT all{0, 0, width_, height_};
      DrawThemeBackground(theme, dc, EP_EDITTEXT, state, &all, nullptr);
      CloseThemeData(theme);
    });
  }
  // Ring pixels where a and b differ.
  int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) const {
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const bool ring = x < cx_ || y < cy_ || x >= width_ - cx_ || y >= height_ - cy_;
        n += ring && probe::PixelColor(a, width_, x, y) != probe::PixelColor(b, width_, x, y);
      }
    return n;
  }

 private:
  HWND wnd_;
  int width_ = 0, height_ = 0, cx_ = 0, cy_ = 0;
};

// With themes a client edge is the edit theme's border (dimmed while the
// tree is disabled) instead of the system's sunken edge; without
// toThemeAware, or with no theme active, the system's edge stays.
TEST_F(TreeFrame, WithThemesTheClientEdgeIsTheThemesBorder) {
  tree->SetBorderStyle(classlib::TBorderStyle::bsSingle);
  ASSERT_NE(GetWindowLongW(tree->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  const bool active = IsThemeActive() != FALSE;
  const TEdgeRing ring(tree->Handle());
  if (active) {
    ASSERT_GT(ring.Differing(ring.Themed(ETS_NORMAL), ring.Classic()), 0)
        << "the theme's border differs from the system's edge";
    ASSERT_GT(ring.Differing(ring.Themed(ETS_NORMAL), ring.Themed(ETS_DISABLED)), 0);
  }
  struct TCase {
    const char* name;
    bool themeAware, enabled;
    int state;
  };
  const TCase cases[] = {
      {"theme aware", true, true, ETS_NORMAL},
      {"theme aware, disabled", true, false, ETS_DISABLED},
      {"not theme aware", false, true, ETS_NORMAL},
      {"not theme aware, disabled", false, false, ETS_DISABLED},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->TreeOptions()->SetPaintOptions(c.themeAware ? TLTPaintOptions{toThemeAware}
                                                      : TLTPaintOptions{});
    const bool themed = c.themeAware && active;
    ASSERT_EQ(tree->States().Contains(tsUseThemes), themed);
    tree->SetEnabled(c.enabled);
    RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(ring.Differing(ring.Shown(), themed ? ring.Themed(c.state) : ring.Classic()), 0);
  }
}

// Enabling and disabling paint the frame again by themselves: the
// non-client paint arrives, and a themed border takes the new state.
TEST_F(TreeFrame, EnablingOrDisablingTheTreePaintsItsFrameAgain) {
  tree->SetBorderStyle(classlib::TBorderStyle::bsSingle);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toThemeAware});
  const bool themed = tree->States().Contains(tsUseThemes);
  int frames = 0;
  const auto proc = tree->WindowProc;
  tree->WindowProc = [&frames, proc](classlib::TMessage& m) {
    if (m.Msg == WM_NCPAINT) ++frames;
    proc(m);
  };
  const TEdgeRing ring(tree->Handle());
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    test::PumpPending();
    frames = 0;
    tree->SetEnabled(enabled);
    EXPECT_TRUE(test::PumpUntil([&] { return frames > 0; }));
    if (themed) {
      EXPECT_EQ(ring.Differing(ring.Shown(), ring.Themed(enabled ? ETS_NORMAL : ETS_DISABLED)), 0);
    }
  }
  tree->WindowProc = proc;
}

// Ctl3D chooses a bsSingle tree's border, so a change makes the window
// again with the other border (also when the tree follows its parent's
// Ctl3D); nodes, selection, focus and expansion stay. A tree without a
// border keeps its window.
TEST_F(TreeFrame, Ctl3DMakesTheWindowAgainWithTheOtherBorder) {
  tree->SetBorderStyle(classlib::TBorderStyle::bsSingle);
  PLazyNode first = tree->GetFirst();
  tree->AddChild(first);
  tree->SetExpanded(first, true);
  PLazyNode last = tree->GetLast();
  tree->AddSelection(last);
  tree->FocusNode(first, false);
  tree->SetFocus();
  ASSERT_TRUE(tree->Focused());
  struct TCase {
    const char* name;
    std::function<void()> change;
    bool remade, clientEdge, thinBorder;
  };
  const TCase cases[] = {
      {"own Ctl3D off", [&] { tree->SetCtl3D(false); }, true, false, true},
      {"own Ctl3D on", [&] { tree->SetCtl3D(true); }, true, true, false},
      {"follows the form's, the same", [&] { tree->SetParentCtl3D(true); }, false, true, false},
      {"the form's Ctl3D off", [&] { form->SetCtl3D(false); }, true, false, true},
      {"no border", [&] { tree->SetBorderStyle(classlib::TBorderStyle::bsNone); }, true, false,
       false},
      {"no border, the form's Ctl3D on", [&] { form->SetCtl3D(true); }, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND before = tree->Handle();
    c.change();
    ASSERT_TRUE(tree->HandleAllocated());
    EXPECT_EQ(tree->Handle() != before, c.remade);
    EXPECT_EQ(IsWindow(before) == FALSE, c.remade);
    const LONG style = GetWindowLongW(tree->Handle(), GWL_STYLE);
    EXPECT_EQ((GetWindowLongW(tree->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0, c.clientEdge);
    EXPECT_EQ((style & WS_BORDER) != 0, c.thinBorder);
    EXPECT_TRUE(IsWindowVisible(tree->Handle()));
    EXPECT_EQ(tree->RootNodeCount(), 3U);
    EXPECT_TRUE(first->Has(nsExpanded));
    EXPECT_EQ(tree->ChildCount(first), 1U);
    EXPECT_TRUE(last->Has(nsSelected));
    EXPECT_EQ(tree->SelectedCount(), 1U);
    EXPECT_EQ(tree->FocusedNode(), first);
    EXPECT_TRUE(tree->Focused());
  }
}

class TLinePattern : public TObject {
 public:
  uint16_t rows[8] = {0xFF0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};  // high bytes unused
  void LineStyle(TBaseLazyTree*, void*& bits) { bits = rows; }
};

// lsCustomStyle: the owner's 8 x 8 pattern draws the lines, 4 pixels on and
// 4 off here, fixed to the tree's coordinates.
TEST_F(TreeFrame, ACustomLineStyleDrawsTheOwnersPattern) {
  TLinePattern pattern;
  tree->OnGetLineStyle = EventOf<&TLinePattern::LineStyle>(&pattern);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowHorzGridLines});
  tree->SetLineStyle(TBaseLazyTree::lsCustomStyle);
  Print();
  for (int y : {kGridRow - 1, 2 * kGridRow - 1}) {
    for (int x = 0; x < 64; ++x) {
      EXPECT_EQ(At(x, y), (x & 7) < 4 ? kGrid : kGridTree) << x << "," << y;
    }
  }
  tree->SetLineStyle(TBaseLazyTree::lsSolid);
  Print();
  for (int x = 0; x < 64; ++x) EXPECT_EQ(At(x, kGridRow - 1), kGrid) << x;
}

// Band mode draws the tree lines as bands in the grid colour, and only
// where grid lines may be drawn; the normal mode in the tree line colour.
TEST_F(TreeFrame, BandModeDrawsBandsInTheGridColourInsteadOfLines) {
  const COLORREF treeLine = RGB(0, 128, 0);
  tree->Colors()->SetColor(5, treeLine);
  tree->SetLineStyle(TBaseLazyTree::lsSolid);
  PLazyNode first = tree->GetFirst();
  tree->AddChild(first);
  tree->SetExpanded(first, true);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toShowTreeLines});
  const int half = static_cast<int>(tree->Indent) / 2;
  // Row 0 (first, expanded): bands put every level's line on the step's
  // left edge; normal lines run down from the middle of the step.
  for (bool bands : {false, true}) {
    SCOPED_TRACE(bands);
    tree->SetLineMode(bands ? TBaseLazyTree::lmBands : TBaseLazyTree::lmNormal);
    Print();
    EXPECT_EQ(At(0, kGridRow - 4), bands ? kGrid : kGridTree);
    EXPECT_EQ(At(half, kGridRow - 4), bands ? kGridTree : treeLine);
    // Bands stop a pixel above the row's end.
    if (bands) {
      EXPECT_EQ(At(0, kGridRow - 1), kGridTree);
    }
  }
  // Without the grid option (a window paint of 0x1F) no bands at all.
  const std::vector<uint32_t> noGrid = probe::DibPixels(kWidth, kHeight, [&](HDC dc) {
    auto* canvas = New<classlib::TCanvas>();
    canvas->SetHandle(dc);
    tree->PaintTree(canvas, TRect{0, 0, kWidth, kHeight}, classlib::TPoint{0, 0}, 0x1F);
    canvas->SetHandle(nullptr);
    classlib::Free(canvas);
  });
  EXPECT_EQ(probe::PixelColor(noGrid, kWidth, 0, kGridRow - 4), kGridTree);
}

// A fixed first column keeps its place when the view scrolls sideways; the
// other columns move under it.
TEST_F(TreeFrame, AFixedColumnStaysWhileTheRestScrolls) {
  const COLORREF colors[3] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200)};
  const int widths[3] = {60, 200, 200};
  for (int i = 0; i < 3; ++i) {
    TLazyTreeColumn* column = tree->HeaderObject()->Columns()->Items(i);
    column->SetWidth(widths[i]);
    column->SetColor(colors[i]);
  }
  tree->Clear();
  // The columns give the scroll range while the header shows.
  TLTHeaderOptions headerOptions = tree->HeaderObject()->Options();
  headerOptions.Include(hoVisible);
  tree->HeaderObject()->SetOptions(headerOptions);
  struct TCase {
    const char* name;
    bool fixed;
    COLORREF at30, at70, at170;
  };
  const TCase cases[] = {
      {"scrolled, none fixed", false, colors[1], colors[1], colors[2]},
      {"scrolled, the first fixed", true, colors[0], colors[1], colors[2]},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLazyTreeColumn* first = tree->HeaderObject()->Columns()->Items(0);
    TLTColumnOptions options = first->Options();
    if (c.fixed) {
      options.Include(coFixed);
    } else {
      options.Exclude(coFixed);
    }
    first->SetOptions(options);
    tree->SetOffsetX(0);
    tree->SetOffsetX(-100);
    ASSERT_EQ(tree->EffectiveOffsetX(), 100);
    InvalidateRect(tree->Handle(), nullptr, FALSE);
    UpdateWindow(tree->Handle());
    const std::vector<uint32_t> shown =
        probe::ScreenPixels(tree->Handle(), kWidth, tree->ClientHeight());
    // Without a fixed column client x shows tree x + 100; with one, client
    // x past its 60 pixels shows tree x + 100 as well.
    EXPECT_EQ(probe::PixelColor(shown, kWidth, 30, 20), c.at30);
    EXPECT_EQ(probe::PixelColor(shown, kWidth, 70, 20), c.at70);
    EXPECT_EQ(probe::PixelColor(shown, kWidth, 170, 20), c.at170);
  }
}

// The drop target's row shows the drop mark above or below it (a window
// paint passes 0x10), nothing for a drop onto the node.
TEST_F(TreeFrame, TheDropTargetShowsItsMarkAboveOrBelow) {
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowDropmark});
  tree->DropMarkColor = static_cast<classlib::TColor>(RGB(10, 20, 250));
  PLazyNode second = tree->GetNext(tree->GetFirst());
  tree->SetDropTargetNode(second);
  struct TCase {
    const char* name;
    TDropMode mode;
    bool above, below;
  };
  const TCase cases[] = {
      {"above", dmAbove, true, false},
      {"below", dmBelow, false, true},
      {"on the node", dmOnNode, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->LastDropMode = c.mode;
    InvalidateRect(tree->Handle(), nullptr, FALSE);
    UpdateWindow(tree->Handle());
    const std::vector<uint32_t> shown = probe::ScreenPixels(tree->Handle(), kWidth, kHeight);
    auto at = [&](int x, int y) { return probe::PixelColor(shown, kWidth, x, y); };
    EXPECT_EQ(at(kWidth / 2, kGridRow) == RGB(10, 20, 250), c.above);
    EXPECT_EQ(at(kWidth / 2, 2 * kGridRow - 2) == RGB(10, 20, 250), c.below);
    EXPECT_NE(at(kWidth / 2, 1), RGB(10, 20, 250)) << "the row above keeps its look";
  }
  // Without the option no mark.
  tree->LastDropMode = dmAbove;
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{});
  Print();
  EXPECT_NE(At(kWidth / 2, kGridRow), RGB(10, 20, 250));
}

// The button styles and fill modes over a selected, blended row: an
// expanded node (row 0) and a collapsed one with children (row 2).
TEST_F(TreeFrame, ButtonsFollowTheirStyleAndFillMode) {
  const COLORREF kSelected = RGB(0, 0, 200);
  tree->Colors()->SetColor(3, kSelected);
  tree->Colors()->SetColor(6, kSelected);
  tree->TreeOptions()->SetPaintOptions(
      TLTPaintOptions{toShowRoot, toShowButtons, toUseBlendedSelection});
  tree->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toFullRowSelect});
  const TButtonRows rows = MakeButtonRows();
  for (PLazyNode n : {rows.first, rows.last}) tree->AddSelection(n);
  const int size = tree->ButtonWidth;
  const int bx = rows.left;
  const int firstTop = rows.firstTop;
  const int lastTop = rows.lastTop;
  const COLORREF black = RGB(0, 0, 0);
  // Triangles: down for the expanded node, right for the collapsed one.
  tree->SetButtonStyle(TBaseLazyTree::bsTriangle);
  Print();
  EXPECT_EQ(At(bx + 4, firstTop + 3), black);
  EXPECT_NE(At(bx + 4, firstTop + 7), black);
  EXPECT_EQ(At(bx + 3, lastTop + 4), black);
  EXPECT_NE(At(bx + 7, lastTop + 4), black);
  // Rectangles: the inside takes the fill mode's colour, or shows the row.
  tree->SetButtonStyle(TBaseLazyTree::bsRectangle);
  Print();
  const COLORREF row = At(bx + size + 3, firstTop + 1);
  struct TCase {
    const char* name;
    TBaseLazyTree::TLTButtonFillMode mode;
    COLORREF inside;
  };
  const TCase cases[] = {
      {"tree colour", TBaseLazyTree::fmTreeColor, kGridTree},
      {"window colour", TBaseLazyTree::fmWindowColor, GetSysColor(COLOR_WINDOW)},
      {"transparent", TBaseLazyTree::fmTransparent, row},
  };
  ASSERT_NE(row, kGridTree) << "the row is blended";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    tree->SetButtonFillMode(c.mode);
    Print();
    EXPECT_EQ(At(bx + 1, firstTop + 1), c.inside);
    EXPECT_EQ(At(bx + 1, lastTop + 1), c.inside);
  }
}

class TAnimationWatch : public TObject {
 public:
  int animations = 0;
  void StateChange(TObject*, TLazyTreeStates enter, TLazyTreeStates) {
    if (enter.Contains(tsInAnimation)) ++animations;
  }
};

// An animated toggle slides the rows below; afterwards the window shows
// what an unanimated paint of the new state shows, pixel for pixel.
TEST_F(TreeFrame, AnAnimatedToggleEndsWithTheRowsOfAnUnanimatedOne) {
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toShowTreeLines, toShowButtons});
  tree->SetDefaultText(u"Node");
  PLazyNode first = tree->GetFirst();
  for (int i = 0; i < 2; ++i) tree->AddChild(first);
  TAnimationWatch watch;
  tree->OnStateChange = EventOf<&TAnimationWatch::StateChange>(&watch);
  tree->SetAnimationDuration(60);
  ASSERT_TRUE(tree->TreeOptions()->AnimationOptions().Contains(toAnimatedToggle));
  UpdateWindow(tree->Handle());
  const int width = tree->ClientWidth();
  const int height = tree->ClientHeight();
  for (bool expand : {true, false}) {
    SCOPED_TRACE(expand);
    const int before = watch.animations;
    tree->ToggleNode(first);
    ASSERT_EQ(first->Has(nsExpanded), expand);
    EXPECT_EQ(watch.animations, before + 1) << "animated";
    UpdateWindow(tree->Handle());
    const std::vector<uint32_t> shown = probe::ScreenPixels(tree->Handle(), width, height);
    const std::vector<uint32_t> printed = probe::PrintWindowPixels(tree->Handle(), width, height);
    int differ = 0;
    for (size_t i = 0; i < shown.size(); ++i) differ += (shown[i] & 0xFFFFFF) != printed[i] ? 1 : 0;
    EXPECT_EQ(differ, 0);
  }
}

// A tree without columns, root0 (expanded, a check box, an image) over
// child0, printed left to right and then right to left: lines and buttons
// are mirrored, the images (not flipped) and the text move to the other side.
TEST(MirroredRows, ARightToLeftTreeMirrorsLinesButtonsImagesAndText) {
  auto* form = New<TForm>(nullptr, 0);
  form->SetBounds(0, 0, 400, 200);
  auto* tree = New<TLazyStringTree>(form);
  tree->SetParent(form);
  tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
  const int width = 301;  // even pixel distance between mirrored points: same dot parity
  const int height = 60;
  tree->SetBounds(0, 0, width, height);
  tree->SetColor(kGridTree);
  tree->SetDefaultNodeHeightValue(kGridRow);
  tree->Colors()->SetColor(5, RGB(0, 128, 0));
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toShowTreeLines, toShowButtons});
  tree->TreeOptions()->SetMiscOptions(TLTMiscOptions{toCheckSupport});
  tree->SetCheckImageKind(TBaseLazyTree::ckLightCheck);
  auto* images = New<classlib::TImageList>(form);
  classlib::TBitmap picture;
  picture.SetSize(16, 16);
  picture.Canvas()->Brush()->SetColor(classlib::clBlue);
  picture.Canvas()->FillRect(classlib::TRect{0, 0, 16, 16});
  picture.Canvas()->Brush()->SetColor(classlib::clRed);
  picture.Canvas()->FillRect(classlib::TRect{0, 0, 4, 16});  // not symmetric
  images->AddMasked(&picture, classlib::clFuchsia);
  tree->SetImages(images);
  struct TImageOwner : TObject {
    void Image(TBaseLazyTree*, PLazyNode, TLTImageKind, TColumnIndex, bool&, int& index) {
      index = 0;
    }
  } owner;
  tree->OnGetImageIndex = EventOf<&TImageOwner::Image>(&owner);
  PLazyNode root0 = tree->AddChild(nullptr);
  PLazyNode child0 = tree->AddChild(root0);
  root0->CheckType = ctCheckBox;
  tree->SetExpanded(root0, true);
  form->Show();

  const std::vector<uint32_t> ltr = probe::PrintWindowPixels(tree->Handle(), width, height);
  tree->SetBiDiMode(classlib::TBiDiMode::bdRightToLeft);
  const std::vector<uint32_t> rtl = probe::PrintWindowPixels(tree->Handle(), width, height);
  auto left = [&](int x, int y) { return probe::PixelColor(ltr, width, x, y); };
  auto right = [&](int x, int y) { return probe::PixelColor(rtl, width, x, y); };

  // Lines and buttons: each row's indentation (one level, then two), pixel
  // for pixel.
  const int indent = static_cast<int>(tree->Indent);
  int lineInk = 0;
  for (int y = 0; y < 2 * kGridRow; ++y)
    for (int x = 0; x < (y < kGridRow ? 1 : 2) * indent; ++x) {
      ASSERT_EQ(right(width - 1 - x, y), left(x, y)) << x << "," << y;
      lineInk += left(x, y) != kGridTree ? 1 : 0;
    }
  EXPECT_GT(lineInk, 40) << "lines and a button were drawn";

  // root0: check box then image from the leading edge, the same pixels.
  const int margin = static_cast<int>(tree->Margin);
  for (int offset : {margin + indent, margin + indent + 16 + 2}) {
    int differ = 0;
    for (int y = 0; y < kGridRow; ++y)
      for (int x = 0; x < 16; ++x)
        differ += left(offset + x, y) != right(width - offset - 16 + x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0) << offset;
  }
  EXPECT_EQ(right(width - margin - indent - 16 - 2 - 16, 10), RGB(255, 0, 0))
      << "the image's red strip stays on its left";

  // The text lies inside the display rectangle, right of the content in one
  // direction and left of it in the other.
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored);
    tree->SetBiDiMode(mirrored ? classlib::TBiDiMode::bdRightToLeft
                               : classlib::TBiDiMode::bdLeftToRight);
    const TRect text = tree->GetDisplayRect(child0, NoColumn, true);
    const std::vector<uint32_t>& pixels = mirrored ? rtl : ltr;
    int inside = 0;
    int outside = 0;
    for (int y = kGridRow; y < 2 * kGridRow; ++y)
      for (int x = 0; x < width; ++x) {
        if (probe::PixelColor(pixels, width, x, y) != classlib::ColorToRGB(tree->Font()->Color()))
          continue;
        (x >= text.left && x < text.right ? inside : outside) += 1;
      }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
    if (mirrored) {
      EXPECT_GT(text.left, width / 2);
    } else {
      EXPECT_LT(text.right, width / 2);
    }
  }
  classlib::Free(form);
}

// A square of the printed pixels as a DIB's pixels, with draw run over it
// (what the theme adds, drawn directly for comparison).
std::vector<uint32_t> SquareWith(const std::vector<uint32_t>& printed, int printedWidth, int left,
                                 int top, int size, const std::function<void(HDC)>& draw) {
  return probe::DibPixels(size, size, [&](HDC dc) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        SetPixelV(dc, x, y, probe::PixelColor(printed, printedWidth, left + x, top + y));
    draw(dc);
  });
}

// Buttons beyond the hand-drawn ones: the stored shaded bitmaps, the
// theme's glyph drawn over them, and the explorer look's hot glyph. Row 0
// is expanded, row 2 collapsed with a child.
TEST_F(TreeFrame, ShadedThemedAndHotButtons) {
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toShowButtons});
  const TButtonRows rows = MakeButtonRows();
  PLazyNode last = rows.last;
  const int size = tree->ButtonWidth;
  const int bx = rows.left;
  const int firstTop = rows.firstTop;
  const int lastTop = rows.lastTop;
  auto square = [&](int left, int squareTop) {
    return SquareWith(pixels, kWidth, left, squareTop, size, [](HDC) {});
  };

  // fmShaded: the program's 9 x 9 bitmaps as they are.
  tree->SetButtonFillMode(TBaseLazyTree::fmShaded);
  Print();
  for (const auto& [name, squareTop] :
       {std::pair{L"LT_XPBUTTONMINUS", firstTop}, std::pair{L"LT_XPBUTTONPLUS", lastTop}}) {
    SCOPED_TRACE(testing::Message() << squareTop);
    auto bitmap =
        static_cast<HBITMAP>(LoadImageW(classlib::HInstance(), name, IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    const std::vector<uint32_t> stored = probe::DibPixels(size, size, [&](HDC dc) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(source, bitmap);
      BitBlt(dc, 0, 0, size, size, source, 0, 0, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
    });
    DeleteObject(bitmap);
    EXPECT_EQ(square(bx, squareTop), stored);
  }
  const std::vector<uint32_t> unthemed = pixels;

  // With themes the TREEVIEW glyph goes over the same button.
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() +
                                       TLTPaintOptions{toThemeAware});
  if (!tree->States().Contains(tsUseThemes)) GTEST_SKIP() << "the system draws no themes";
  Print();
  HTHEME theme = OpenThemeData(tree->Handle(), L"TREEVIEW");
  ASSERT_NE(theme, nullptr);
  auto glyph = [&](int part, int state) {
    return [&theme, size, part, state](HDC dc) {
      const RECT r{0, 0, size, size};
      DrawThemeBackground(theme, dc, part, state, &r, nullptr);
    };
  };
  EXPECT_EQ(square(bx, firstTop),
            SquareWith(unthemed, kWidth, bx, firstTop, size, glyph(TVP_GLYPH, GLPS_OPENED)));
  EXPECT_EQ(square(bx, lastTop),
            SquareWith(unthemed, kWidth, bx, lastTop, size, glyph(TVP_GLYPH, GLPS_CLOSED)));
  EXPECT_NE(square(bx, lastTop), SquareWith(unthemed, kWidth, bx, lastTop, size, [](HDC) {}))
      << "the glyph shows";

  // The explorer look: the main column's colour and the theme's glyph only;
  // the hot node's button under the mouse takes the hot glyph.
  const COLORREF kMain = RGB(230, 240, 200);
  TLazyTreeColumn* main = tree->HeaderObject()->Columns()->Items(0);
  main->SetOptions(main->Options() - TLTColumnOptions{coParentColor});
  main->SetColor(kMain);
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() +
                                       TLTPaintOptions{toUseExplorerTheme, toHotTrack});
  tree->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toFullRowSelect});
  // The hit test counts the last ButtonWidth pixels of the step as the button.
  tree->ProcessHotTrack(bx + size - 2, lastTop + size / 2);
  ASSERT_EQ(tree->HotNode(), last);
  Print();
  // The window now has the explorer's subclass of the theme.
  CloseThemeData(theme);
  theme = OpenThemeData(tree->Handle(), L"TREEVIEW");
  ASSERT_NE(theme, nullptr);
  auto filled = [&](int part, int state) {
    return probe::DibPixels(size, size, [&](HDC dc) {
      HBRUSH brush = CreateSolidBrush(kMain);
      const RECT r{0, 0, size, size};
      FillRect(dc, &r, brush);
      DeleteObject(brush);
      glyph(part, state)(dc);
    });
  };
  EXPECT_EQ(square(bx, firstTop), filled(TVP_GLYPH, GLPS_OPENED));
  EXPECT_EQ(square(bx, lastTop), filled(TVP_HOTGLYPH, HGLPS_CLOSED));
  CloseThemeData(theme);
}

// With themes a ckSystemDefault check box is the BUTTON theme's part in
// the table's state, over (x - 1, y) to (x + 16, y + 16).
TEST_F(TreeFrame, ThemedCheckBoxesAreTheThemesButtonParts) {
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowRoot, toThemeAware});
  tree->TreeOptions()->SetMiscOptions(TLTMiscOptions{toCheckSupport});
  if (!tree->States().Contains(tsUseThemes)) GTEST_SKIP() << "the system draws no themes";
  ASSERT_EQ(tree->CheckImageKind(), TBaseLazyTree::ckSystemDefault);
  PLazyNode row0 = tree->GetFirst();
  PLazyNode row1 = tree->GetNext(row0);
  row0->CheckType = ctCheckBox;
  row1->CheckType = ctRadioButton;
  row1->CheckState = csCheckedNormal;
  Print();
  HTHEME theme = OpenThemeData(tree->Handle(), L"BUTTON");
  ASSERT_NE(theme, nullptr);
  const int height = tree->CheckImages->Height();
  const int x = static_cast<int>(tree->Margin) + static_cast<int>(tree->Indent);
  struct TCase {
    PLazyNode node;
    int row, part, state;
  };
  for (const TCase& c : {TCase{row0, 0, BP_CHECKBOX, CBS_UNCHECKEDNORMAL},
                         TCase{row1, 1, BP_RADIOBUTTON, RBS_CHECKEDNORMAL}}) {
    SCOPED_TRACE(c.row);
    const int y = c.row * kGridRow +
                  ComputeVAlign(TBaseLazyTree::naProportional, c.node->Align, kGridRow, 0, 0) -
                  height / 2;
    // Compared inside the row: the part may reach past a short row.
    const int rows = std::min(16, (c.row + 1) * kGridRow - y);
    const std::vector<uint32_t> expected = probe::DibPixels(17, rows, [&](HDC dc) {
      HBRUSH brush = CreateSolidBrush(kGridTree);
      const RECT all{0, 0, 17, rows};
      FillRect(dc, &all, brush);
      DeleteObject(brush);
      const RECT r{0, 0, 17, 16};
      DrawThemeBackground(theme, dc, c.part, c.state, &r, nullptr);
    });
    int mismatches = 0;
    for (int dy = 0; dy < rows; ++dy)
      for (int dx = 0; dx < 17; ++dx)
        mismatches += At(x - 1 + dx, y + dy) == probe::PixelColor(expected, 17, dx, dy) ? 0 : 1;
    EXPECT_EQ(mismatches, 0);
  }
  CloseThemeData(theme);
}

// Node images: an overlay from the list's overlay table or as a second
// image, ghosted images blended, disabled ones grey.
class TImageChoice : public TObject {
 public:
  int overlay = -1;
  bool ghosted = false;
  void Get(TBaseLazyTree*, PLazyNode, TLTImageKind kind, TColumnIndex, bool& g, int& index) {
    if (kind == ikOverlay) {
      index = overlay;
      return;
    }
    if (kind == ikNormal || kind == ikSelected) {
      index = 0;
      g = ghosted;
    }
  }
};

TEST_F(TreeFrame, OverlaysGhostedAndDisabledImages) {
  constexpr COLORREF kGreen = RGB(0, 160, 0);
  constexpr COLORREF kRed = RGB(220, 0, 0);
  auto* images = New<classlib::TImageList>(form);
  classlib::TBitmap picture;
  picture.SetSize(16, 16);
  for (int i = 0; i < 16; ++i) {
    // 0: all green; the others: a red 4 x 4 corner, the rest left out.
    picture.Canvas()->Brush()->SetColor(i == 0 ? kGreen : RGB(255, 0, 255));
    picture.Canvas()->FillRect(classlib::TRect{0, 0, 16, 16});
    if (i > 0) {
      picture.Canvas()->Brush()->SetColor(kRed);
      picture.Canvas()->FillRect(classlib::TRect{0, 0, 4, 4});
    }
    images->AddMasked(&picture, RGB(255, 0, 255));
  }
  tree->SetImages(images);
  TImageChoice choice;
  tree->OnGetImageIndex = EventOf<&TImageChoice::Get>(&choice);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toGhostedIfUnfocused, toUseBlendedImages});
  const int x = static_cast<int>(tree->Margin);
  const int y =
      ComputeVAlign(TBaseLazyTree::naProportional, tree->GetFirst()->Align, kGridRow, 16, 0) - 8;

  // Image 0 as the system's list draws it over the tree's colour.
  auto SystemDrawn = [&](UINT style) {
    return probe::DibPixels(16, 16, [&](HDC dc) {
      HBRUSH brush = CreateSolidBrush(kGridTree);
      const RECT all{0, 0, 16, 16};
      FillRect(dc, &all, brush);
      DeleteObject(brush);
      ImageList_DrawEx(images->Handle(), 0, dc, 0, 0, 0, 0, CLR_NONE, CLR_DEFAULT, style);
    });
  };
  Print();
  EXPECT_EQ(At(x + 1, y + 1), kGreen) << "no overlay";
  choice.overlay = 15;  // past the table: drawn as an image of its own
  Print();
  EXPECT_EQ(At(x + 1, y + 1), kRed);
  EXPECT_EQ(At(x + 8, y + 8), kGreen);
  // The table's first overlay, set on the list's handle: drawn by the
  // system as its overlay mark (Wine 8 draws no mark through the table, so
  // this compares with the system's own drawing, not with red).
  choice.overlay = 0;
  ASSERT_TRUE(ImageList_SetOverlayImage(images->Handle(), 7, 1));
  Print();
  const std::vector<uint32_t> marked = SystemDrawn(ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1));
  EXPECT_EQ(At(x + 1, y + 1), probe::PixelColor(marked, 16, 1, 1));
  EXPECT_EQ(At(x + 8, y + 8), kGreen);

  // Ghosted: blended half with the highlight, as the system draws it.
  choice.overlay = -1;
  choice.ghosted = true;
  Print();
  const std::vector<uint32_t> blended = SystemDrawn(ILD_TRANSPARENT | ILD_BLEND50);
  EXPECT_EQ(At(x + 8, y + 8), probe::PixelColor(blended, 16, 8, 8));
  EXPECT_NE(At(x + 8, y + 8), kGreen);
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toGhostedIfUnfocused});
  Print();
  EXPECT_EQ(At(x + 8, y + 8), kGreen) << "only with toUseBlendedImages";

  // A disabled node's image is grey.
  choice.ghosted = false;
  tree->GetFirst()->Include(nsDisabled);
  Print();
  const COLORREF grey = At(x + 8, y + 8);
  EXPECT_EQ(GetRValue(grey), GetGValue(grey));
  EXPECT_EQ(GetGValue(grey), GetBValue(grey));
}

// The explorer look: a selected full row is the theme's tree item drawn
// over the whole range and cut to each cell; an unselected row keeps the
// tree's colour.
TEST_F(TreeFrame, ExplorerLookSelectsWithTheThemesTreeItem) {
  tree->TreeOptions()->SetPaintOptions(
      TLTPaintOptions{toShowRoot, toThemeAware, toUseExplorerTheme, toUseBlendedSelection});
  tree->TreeOptions()->SetSelectionOptions(TLTSelectionOptions{toFullRowSelect});
  if (!tree->States().Contains(tsUseThemes) || !TreeUnitFlags().IsWinVistaOrAbove)
    GTEST_SKIP() << "the system draws no themes";
  PLazyNode second = tree->GetNext(tree->GetFirst());
  tree->AddSelection(second);
  Print();
  HTHEME theme = OpenThemeData(tree->Handle(), L"TREEVIEW");
  ASSERT_NE(theme, nullptr);
  const int range = std::max(tree->ClientWidth(), tree->RangeX);
  const std::vector<uint32_t> expected = probe::DibPixels(kWidth, kGridRow, [&](HDC dc) {
    HBRUSH brush = CreateSolidBrush(kGridTree);
    const RECT all{0, 0, kWidth, kGridRow};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    const RECT row{0, 0, range, kGridRow};
    const RECT cells{0, 0, 240, kGridRow};  // three columns of 80
    DrawThemeBackground(theme, dc, TVP_TREEITEM,
                        tree->Focused() ? TREIS_SELECTED : TREIS_SELECTEDNOTFOCUS, &row, &cells);
  });
  CloseThemeData(theme);
  int mismatches = 0;
  int themed = 0;
  for (int y = 0; y < kGridRow; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const COLORREF want = probe::PixelColor(expected, kWidth, x, y);
      mismatches += At(x, kGridRow + y) == want ? 0 : 1;
      themed += want != kGridTree ? 1 : 0;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(themed, 200) << "the item is drawn";
  for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(At(x, 5), kGridTree) << "row 0 is not selected";
}

// A tiled Background behind the rows and below them: tiles line up across
// separately painted rows, move with the view, and stay with the window
// under toStaticBackground.
TEST_F(TreeFrame, ATiledBackgroundLinesUpAcrossRowsAndBelowThem) {
  // A 4 x 3 picture, each pixel its own colour.
  auto picture = [](int x, int y) { return RGB(40 * x, 60 * y, 200); };
  classlib::TBitmap* bitmap = tree->Background()->Bitmap();
  bitmap->SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) SetPixelV(bitmap->Canvas()->Handle(), x, y, picture(x, y));
  tree->SetBackground(tree->Background());
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowBackground});
  for (int i = 0; i < 10; ++i) tree->AddChild(nullptr);  // 13 rows: more than a view
  tree->UpdateScrollBars(true);
  auto mismatches = [&](int scrolled) {
    int n = 0;
    for (int y = 0; y < kHeight; y += 3)
      for (int x = 0; x < 240; x += 5) n += At(x, y) == picture(x % 4, (y + scrolled) % 3) ? 0 : 1;
    return n;
  };
  Print();
  EXPECT_EQ(mismatches(0), 0);
  tree->SetOffsetY(-10);
  ASSERT_EQ(tree->OffsetY(), -10);
  Print();
  EXPECT_EQ(mismatches(10), 0) << "the tiles move with the rows";
  tree->TreeOptions()->SetPaintOptions(TLTPaintOptions{toShowBackground, toStaticBackground});
  Print();
  EXPECT_EQ(mismatches(0), 0) << "fixed to the window";
}

}  // namespace
}  // namespace kelm::lazytree
