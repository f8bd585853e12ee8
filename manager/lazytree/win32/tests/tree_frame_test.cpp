// Grid lines in rows and below them, the frame inside the system border
// (bevel and BorderWidth ring) through WM_PRINT and the real WM_NCPAINT, and
// the image lists' change links.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/lazy_string_tree.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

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

}  // namespace
}  // namespace kelm::lazytree
