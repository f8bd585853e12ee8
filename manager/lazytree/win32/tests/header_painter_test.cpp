// The header band in pixels: a borderless tree, 300 x 200, with a 20-pixel
// header of three 80-pixel columns "Name", "Size" (the sort column) and
// "When", printed through WM_PRINT with PRF_NONCLIENT into a 32-bit DIB and
// painted for real through WM_NCPAINT.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "classlib/forms.h"
#include "lazytree/check_images.h"
#include "lazytree/header_paint.h"
#include "lazytree/header_painter.h"
#include "lazytree/lazy_string_tree.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

using classlib::New;
using classlib::TForm;

constexpr COLORREF kHot = RGB(255, 0, 255);
constexpr int kCell = 80;
constexpr int kBand = 20;

class THeaderPaintTree : public TLazyStringTree {
 public:
  using TLazyStringTree::TLazyStringTree;
};

// A memory DC over a top-down 32-bit DIB section.
struct TDibDC {
  TDibDC(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc = CreateCompatibleDC(nullptr);
    dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, dib);
  }
  ~TDibDC() {
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
  }
  TDibDC(const TDibDC&) = delete;
  TDibDC& operator=(const TDibDC&) = delete;
  const uint32_t* Bits() const {
    GdiFlush();
    return static_cast<const uint32_t*>(bits);
  }
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

class HeaderPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(0, 0, 400, 300);
    tree = New<THeaderPaintTree>(form);
    tree->SetParent(form);
    tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
    tree->SetBounds(0, 0, kWidth, kHeight);
    tree->Colors()->SetColor(14, kHot);
    header = tree->HeaderObject();
    for (const char16_t* caption : {u"Name", u"Size", u"When"}) {
      TLazyTreeColumn* c = header->Columns()->Add();
      c->SetWidth(kCell);
      c->SetText(caption);
    }
    header->Font()->SetColor(static_cast<classlib::TColor>(RGB(0, 0, 0)));
    header->SetStyle(TLTHeaderStyle::hsXPStyle);
    header->SetHeight(kBand);
    header->SetSortColumn(1);
    header->SetOptions(header->Options() +
                       TLTHeaderOptions{hoVisible, hoShowSortGlyphs, hoHotTrack});
    // The hand-drawn looks; the themed one has its own test.
    tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() -
                                         TLTPaintOptions{toThemeAware});
    form->Show();
  }
  void TearDown() override { classlib::Free(form); }

  void Print() {
    TDibDC target(kWidth, kHeight);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(target.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SendMessageW(tree->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(target.dc), PRF_NONCLIENT);
    pixels.assign(target.Bits(), target.Bits() + kWidth * kHeight);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;  // alpha left by themes is no colour
  }
  COLORREF At(int x, int y) const {
    const uint32_t p = pixels[(static_cast<size_t>(y) * kWidth) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  int Count(COLORREF color, RECT r) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += At(x, y) == color ? 1 : 0;
    return n;
  }
  // The bounding box of a colour's pixels in r (empty when none).
  RECT Box(COLORREF color, RECT r) const {
    RECT box{r.right, r.bottom, r.left, r.top};
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (At(x, y) == color) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1);
          box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
  }
  static RECT CellRect(int column) { return RECT{column * kCell, 0, (column + 1) * kCell, kBand}; }
  // The width x height square at (x, y) of a print, with draw run over it.
  static std::vector<uint32_t> SquareWith(const std::vector<uint32_t>& printed, int x, int y,
                                          int width, int height,
                                          const std::function<void(HDC)>& draw) {
    return probe::DibPixels(width, height, [&](HDC dc) {
      for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx)
          SetPixelV(dc, dx, dy, probe::PixelColor(printed, kWidth, x + dx, y + dy));
      draw(dc);
    });
  }
  std::vector<uint32_t> Square(int x, int y, int width, int height) const {
    return SquareWith(pixels, x, y, width, height, [](HDC) {});
  }
  // Utility image index drawn at (x, y), its top-left width x height part
  // (all of it for 0).
  static std::function<void(HDC)> Utility(int index, int x = 0, int y = 0, int width = 0,
                                          int height = 0) {
    return [=](HDC dc) {
      TCustomImageList* list = CheckImageSet(cisUtilities);
      ASSERT_NE(list, nullptr);
      ImageList_DrawEx(list->Handle(), index, dc, x, y, width, height, CLR_NONE, CLR_DEFAULT,
                       ILD_TRANSPARENT);
    };
  }

  static constexpr int kWidth = 300;
  static constexpr int kHeight = 200;
  TForm* form = nullptr;
  THeaderPaintTree* tree = nullptr;
  TLTHeader* header = nullptr;
  std::vector<uint32_t> pixels;
};

TEST_F(HeaderPixels, NormalXPButtonsWithSplitterAndBottomLines) {
  Print();
  // Right of the last column: the background button, no splitter there.
  EXPECT_EQ(At(270, 8), kXPFillNormal);
  EXPECT_EQ(At(kWidth - 2, 8), kXPFillNormal);
  for (int column = 0; column < 3; ++column) {
    SCOPED_TRACE(column);
    const int right = (column + 1) * kCell;
    EXPECT_EQ(At(right - 10, 8), kXPFillNormal);
    // The splitter runs from top + 3 to bottom - 5.
    EXPECT_EQ(At(right - 2, 8), kXPSplitterDark);
    EXPECT_EQ(At(right - 1, 8), kXPSplitterLight);
    EXPECT_EQ(At(right - 2, 3), kXPSplitterDark);
    EXPECT_EQ(At(right - 2, 2), kXPFillNormal);
    EXPECT_EQ(At(right - 2, kBand - 5), kXPFillNormal);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(right - 10, kBand - 3 + i), kXPBottomLines[i]) << i;
  }
  // Captions in the font colour, the sort arrow only in the sort column.
  for (int column = 0; column < 3; ++column)
    EXPECT_GT(Count(RGB(0, 0, 0), CellRect(column)), 10) << column;
  const COLORREF arrow = GetSysColor(COLOR_BTNSHADOW);
  EXPECT_GT(Count(arrow, RECT{kCell + 40, 0, 2 * kCell - 2, kBand}), 4);
  EXPECT_EQ(Count(arrow, CellRect(0)), 0);
  header->SetOptions(header->Options() - TLTHeaderOptions{hoShowSortGlyphs});
  Print();
  EXPECT_EQ(Count(arrow, CellRect(1)), 0);
}

// Captions are drawn in the header's font object: a bigger font draws
// "Name" wider and taller, in the font's colour.
TEST_F(HeaderPixels, CaptionsTakeTheHeadersFont) {
  const COLORREF ink = RGB(0, 0, 0);
  Print();
  const RECT small = Box(ink, CellRect(0));
  ASSERT_LT(small.left, small.right) << "no caption drawn";
  header->Font()->SetHeight(-16);
  Print();
  const RECT big = Box(ink, CellRect(0));
  EXPECT_GT(big.right - big.left, small.right - small.left);
  EXPECT_GT(big.bottom - big.top, small.bottom - small.top);
  constexpr COLORREF kBlue = RGB(0, 0, 255);
  header->Font()->SetColor(static_cast<classlib::TColor>(kBlue));
  Print();
  EXPECT_GT(Count(kBlue, CellRect(0)), 10);
  EXPECT_EQ(Count(ink, CellRect(0)), 0);
}

TEST_F(HeaderPixels, HotAndPressedCells) {
  header->Layout().HoverIndex = 0;
  header->Layout().DownIndex = 2;
  Print();
  // Hot: the light fill down to the underline, the caption in the hot colour.
  EXPECT_EQ(At(70, 8), kXPFillHot);
  EXPECT_EQ(At(70, kBand - 4), kXPFillHot);
  EXPECT_EQ(At(kCell - 2, 8), kXPFillHot);  // no splitter
  EXPECT_GT(Count(kHot, CellRect(0)), 10);
  EXPECT_EQ(Count(kHot, CellRect(1)), 0);
  // Pressed: the dark fill and its three pens.
  const int left = 2 * kCell, right = 3 * kCell;
  EXPECT_EQ(At(right - 10, 8), kXPFillPressed);
  EXPECT_EQ(At(left, 0), kXPPressedPens[0]);
  EXPECT_EQ(At(left, 8), kXPPressedPens[0]);
  EXPECT_EQ(At(left + 40, kBand - 1), kXPPressedPens[0]);
  EXPECT_EQ(At(right - 1, 8), kXPPressedPens[0]);
  EXPECT_EQ(At(left + 1, 8), kXPPressedPens[1]);
  EXPECT_EQ(At(left + 40, 0), kXPPressedPens[1]);
  EXPECT_EQ(At(left + 2, 8), kXPPressedPens[2]);
  EXPECT_EQ(At(left + 40, 1), kXPPressedPens[2]);
}

TEST_F(HeaderPixels, PressedContentMovesOnePixelRightAndDown) {
  Print();
  const RECT before = Box(RGB(0, 0, 0), CellRect(2));
  header->Layout().DownIndex = 2;
  Print();
  const RECT after = Box(RGB(0, 0, 0), CellRect(2));
  ASSERT_LT(before.left, before.right);
  EXPECT_EQ(after.left, before.left + 1);
  EXPECT_EQ(after.top, before.top + 1);
  EXPECT_EQ(after.right, before.right + 1);
  EXPECT_EQ(after.bottom, before.bottom + 1);
}

// Column 0 shows the header's image 0 (a blue square), column 2 a check
// box; clicks find both where they were painted.
TEST_F(HeaderPixels, ImagesAndCheckBoxesArePaintedWhereClicksFindThem) {
  auto* images = New<classlib::TImageList>(form);
  classlib::TBitmap picture;
  picture.SetSize(16, 16);
  picture.Canvas()->Brush()->SetColor(classlib::clBlue);
  picture.Canvas()->FillRect(classlib::TRect{0, 0, 16, 16});
  images->AddMasked(&picture, classlib::clFuchsia);
  header->SetImages(images);
  TLazyTreeColumn* image = header->Columns()->Items(0);
  TLazyTreeColumn* check = header->Columns()->Items(2);
  image->SetImageIndex(0);
  check->SetImageIndex(0);
  check->SetCheckType(ctCheckBox);
  check->SetCheckState(csCheckedNormal);
  check->SetCheckBox(true);
  Print();
  EXPECT_EQ(Count(RGB(0, 0, 255), CellRect(0)), 0) << "no images without hoShowImages";

  header->SetOptions(header->Options() + TLTHeaderOptions{hoShowImages});
  Print();
  // Inside the 2-pixel inset, after the 4-pixel margin, centred in height.
  const RECT glyph = Box(RGB(0, 0, 255), CellRect(0));
  EXPECT_EQ(glyph.left, 6);
  EXPECT_EQ(glyph.top, 2);
  EXPECT_EQ(glyph.right - glyph.left, 16);
  EXPECT_EQ(glyph.bottom - glyph.top, 16);
  EXPECT_GE(Box(RGB(0, 0, 0), CellRect(0)).left, glyph.right) << "the caption follows the image";

  // The check box: the tree's check image for its state, drawn over the fill.
  ASSERT_NE(tree->CheckImages, nullptr);
  const RECT box{check->ImageRect.Left, check->ImageRect.Top, check->ImageRect.Right,
                 check->ImageRect.Bottom};
  ASSERT_TRUE(check->HasImage);
  ASSERT_EQ(box.right - box.left, tree->CheckImages->Width());
  TDibDC expected(box.right - box.left, box.bottom - box.top);
  const HBRUSH fill = CreateSolidBrush(kXPFillNormal);
  RECT all{0, 0, box.right - box.left, box.bottom - box.top};
  FillRect(expected.dc, &all, fill);
  DeleteObject(fill);
  ImageList_DrawEx(tree->CheckImages->Handle(),
                   CheckImageIndex(ctCheckBox, csCheckedNormal, false, false), expected.dc, 0, 0, 0,
                   0, CLR_NONE, CLR_DEFAULT, ILD_TRANSPARENT);
  int differing = 0, drawn = 0;
  for (int y = box.top; y < std::min<int>(box.bottom, kBand - 3); ++y)
    for (int x = box.left; x < box.right; ++x) {
      const uint32_t p = expected.Bits()[(y - box.top) * (box.right - box.left) + (x - box.left)];
      const COLORREF want = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      differing += At(x, y) != want ? 1 : 0;
      drawn += want != kXPFillNormal ? 1 : 0;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(drawn, 20) << "the check image is really there";

  // Clicks at client points (the header above 0): on the image, on the box.
  struct TClicks : TObject {
    std::vector<int> images, captions;
    void Image(TLTHeader*, TColumnIndex c, TMouseButton, TShiftState, int, int) {
      images.push_back(c);
    }
    void Caption(TLTHeader*, TColumnIndex c, TMouseButton, TShiftState, int, int) {
      captions.push_back(c);
    }
  } clicks;
  tree->OnHeaderImageClick = classlib::EventOf<&TClicks::Image>(&clicks);
  tree->OnHeaderClick = classlib::EventOf<&TClicks::Caption>(&clicks);
  header->ProcessHeaderClick(glyph.left + 8, glyph.top + 8 - kBand, 0, true, false);
  header->ProcessHeaderClick(glyph.right + 20, glyph.top + 8 - kBand, 0, true, false);
  EXPECT_EQ(clicks.images, std::vector<int>{0});
  EXPECT_EQ(clicks.captions, std::vector<int>{0});
  header->ProcessHeaderClick((box.left + box.right) / 2, (box.top + box.bottom) / 2 - kBand, 0,
                             true, false);
  EXPECT_EQ(check->CheckState(), csUncheckedNormal);
  header->ProcessHeaderClick(box.right + 20, (box.top + box.bottom) / 2 - kBand, 0, true, false);
  EXPECT_EQ(check->CheckState(), csUncheckedNormal) << "the caption is no check box";

  // A freed list leaves the header, which then paints no image.
  classlib::Free(images);
  EXPECT_EQ(header->Images(), nullptr);
  Print();
  EXPECT_EQ(Count(RGB(0, 0, 255), CellRect(0)), 0);
}

// Column 2 is vsOwnerDraw: with hoOwnerDraw the owner fills the whole cell
// (no frame, no caption of ours), told its state; never without the option,
// nor when it asks for the element-wise drawing.
TEST_F(HeaderPixels, OwnerDrawnCellsAreTheOwnersAlone) {
  constexpr COLORREF kOwner = RGB(0, 200, 0);
  struct TOwnerCells : TObject {
    std::vector<std::vector<int>> calls;  // left, right, hover, pressed, drop mark
    void Draw(TLTHeader*, TCanvas* canvas, TLazyTreeColumn*, TRect r, bool hover, bool pressed,
              TLTDropMarkMode mark) {
      const HBRUSH brush = CreateSolidBrush(RGB(0, 200, 0));
      RECT at{r.left, r.top, r.right, r.bottom};
      FillRect(canvas->Handle(), &at, brush);
      DeleteObject(brush);
      calls.push_back({r.left, r.right, hover, pressed, static_cast<int>(mark)});
    }
    void Query(TLTHeader*, THeaderPaintInfo&, THeaderPaintElements&) {}
    void Advanced(TLTHeader*, THeaderPaintInfo&, THeaderPaintElements) {}
  } owner;
  TLazyTreeColumn* column = header->Columns()->Items(2);
  column->SetStyle(TLazyTreeColumnStyle::vsOwnerDraw);
  column->SetOptions(column->Options() + TLTColumnOptions{coShowDropMark});
  tree->OnHeaderDraw = classlib::EventOf<&TOwnerCells::Draw>(&owner);
  Print();
  EXPECT_TRUE(owner.calls.empty()) << "not without hoOwnerDraw";
  EXPECT_GT(Count(RGB(0, 0, 0), CellRect(2)), 0);

  header->SetOptions(header->Options() + TLTHeaderOptions{hoOwnerDraw});
  header->Layout().DownIndex = 2;
  header->Drag.Column = 0;
  header->Drag.DropTarget = 2;
  header->Drag.DropBefore = true;
  Print();
  ASSERT_EQ(owner.calls.size(), 1u) << "only the owner-drawn column";
  EXPECT_EQ(owner.calls[0], (std::vector<int>{2 * kCell, 3 * kCell, 0, 1, dmmLeft}));
  const RECT cell = CellRect(2);
  EXPECT_EQ(Count(kOwner, cell), kCell * kBand) << "the whole cell, nothing of ours over it";
  EXPECT_EQ(At(kCell - 2, 8), kXPSplitterDark) << "the other cells as before";
  EXPECT_GT(Count(RGB(0, 0, 0), CellRect(0)), 0);

  header->Drag.DropBefore = false;
  header->Drag.Column = 2;  // the dragged column itself shows no mark
  Print();
  ASSERT_EQ(owner.calls.size(), 2u);
  EXPECT_EQ(owner.calls[1][4], dmmNone);

  tree->OnHeaderDrawQueryElements = classlib::EventOf<&TOwnerCells::Query>(&owner);
  tree->OnAdvancedHeaderDraw = classlib::EventOf<&TOwnerCells::Advanced>(&owner);
  Print();
  EXPECT_EQ(owner.calls.size(), 2u) << "the element-wise owner gets no whole cells";
  EXPECT_EQ(Count(kOwner, cell), 0);
}

// An owner painting chosen elements: what it claims per column (the
// background's query has none), filled in a colour of its own.
struct TElementOwner : TObject {
  static constexpr COLORREF kBack = RGB(0, 120, 240);
  static constexpr COLORREF kText = RGB(240, 120, 0);
  static constexpr COLORREF kMark = RGB(120, 0, 120);
  THeaderPaintElements band = 0;
  std::vector<THeaderPaintElements> claims{0, 0, 0};
  struct Call {
    int column;
    THeaderPaintElements elements;
    TLTDropMarkMode mark;
    bool down;
    TRect text;
  };
  std::vector<Call> calls;
  void Query(TLTHeader*, THeaderPaintInfo& info, THeaderPaintElements& elements) {
    elements = info.Column ? claims[static_cast<size_t>(info.Column->Index())] : band;
  }
  void Fill(const THeaderPaintInfo& info, TRect r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    RECT at{r.left, r.top, r.right, r.bottom};
    FillRect(info.TargetCanvas->Handle(), &at, brush);
    DeleteObject(brush);
  }
  void Draw(TLTHeader*, THeaderPaintInfo& info, THeaderPaintElements elements) {
    calls.push_back({info.Column ? info.Column->Index() : -1, elements, info.DropMark,
                     info.IsDownIndex, info.TextRectangle});
    if (elements & hpeBackground) Fill(info, info.PaintRectangle, kBack);
    if (elements & hpeText) Fill(info, info.TextRectangle, kText);
    if (elements & hpeDropMark)
      Fill(info, TRect{info.PaintRectangle.left, 0, info.PaintRectangle.left + 3, 3}, kMark);
  }
};

TEST_F(HeaderPixels, AnElementWiseOwnerPaintsOnlyWhatItClaims) {
  TElementOwner owner;
  tree->OnHeaderDrawQueryElements = classlib::EventOf<&TElementOwner::Query>(&owner);
  tree->OnAdvancedHeaderDraw = classlib::EventOf<&TElementOwner::Draw>(&owner);
  owner.claims = {hpeBackground | hpeText, 0, hpeDropMark};
  Print();
  EXPECT_TRUE(owner.calls.empty()) << "not without hoOwnerDraw";

  header->SetOptions(header->Options() + TLTHeaderOptions{hoOwnerDraw});
  header->Layout().DownIndex = 0;
  header->Drag.Column = 1;
  header->Drag.DropTarget = 2;
  header->Drag.DropBefore = true;
  Print();
  ASSERT_EQ(owner.calls.size(), 3u) << "column 0's background and text, column 2's mark";
  EXPECT_EQ(owner.calls[0].column, 0);
  EXPECT_EQ(owner.calls[0].elements, THeaderPaintElements{hpeBackground});
  EXPECT_EQ(owner.calls[1].elements, THeaderPaintElements{hpeText});
  EXPECT_TRUE(owner.calls[1].down);
  EXPECT_EQ(owner.calls[2].column, 2);
  EXPECT_EQ(owner.calls[2].elements, THeaderPaintElements{hpeDropMark});
  EXPECT_EQ(owner.calls[2].mark, dmmLeft);
  // Column 0: the owner's background and its text box, none of our caption.
  const TRect text = owner.calls[1].text;
  EXPECT_EQ(Count(RGB(0, 0, 0), CellRect(0)), 0);
  EXPECT_EQ(Count(TElementOwner::kText, CellRect(0)),
            (text.right - text.left) * (text.bottom - text.top));
  EXPECT_EQ(Count(TElementOwner::kBack, CellRect(0)) + Count(TElementOwner::kText, CellRect(0)),
            kCell * kBand);
  // Column 1 is ours alone; column 2 has its caption but the owner's mark.
  EXPECT_EQ(At(2 * kCell - 2, 8), kXPSplitterDark);
  EXPECT_GT(Count(RGB(0, 0, 0), CellRect(1)), 0);
  EXPECT_GT(Count(RGB(0, 0, 0), CellRect(2)), 0);
  EXPECT_EQ(Count(TElementOwner::kMark, CellRect(2)), 9);
  // Our mark (image 0, black along the paint rectangle's left edge) is not
  // under it; the caption starts right of it.
  EXPECT_EQ(Count(RGB(0, 0, 0), RECT{2 * kCell + 2, 3, 2 * kCell + 5, kBand - 3}), 0)
      << "our mark not under it";

  // Claiming the background without a column paints the band behind the
  // cells (right of the last one here).
  owner.band = hpeBackground;
  Print();
  EXPECT_EQ(At(3 * kCell + 10, 5), TElementOwner::kBack);
}

// The drop mark is utility image 0 at the paint rectangle's left edge or
// image 1 at its right edge, vertically centred in it.
TEST_F(HeaderPixels, TheDropMarkShowsAtTheSideTheDraggedColumnLands) {
  Print();
  const std::vector<uint32_t> unmarked = pixels;
  const int top = (2 + kBand - 2 - 16) / 2;
  const int leftX = kCell + 2, rightX = 2 * kCell - 2 - 16;
  struct Case {
    int dragged;
    bool before;
    bool showMark;
    int inLeft, inRight;  // whether the mark shows on each side
  } cases[] = {
      {0, true, true, 1, 0},
      {0, false, true, 0, 1},
      {1, true, true, 0, 0},   // the dragged column over itself
      {0, true, false, 0, 0},  // the column shows no drop marks
  };
  const std::vector<uint32_t> left = SquareWith(unmarked, leftX, top, 16, 16, Utility(0));
  const std::vector<uint32_t> right = SquareWith(unmarked, rightX, top, 16, 16, Utility(1));
  ASSERT_NE(left, SquareWith(unmarked, leftX, top, 16, 16, [](HDC) {})) << "the mark shows";
  ASSERT_NE(right, SquareWith(unmarked, rightX, top, 16, 16, [](HDC) {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dragged * 100 + c.before * 10 + c.showMark);
    TLazyTreeColumn* column = header->Columns()->Items(1);
    column->SetOptions(c.showMark ? column->Options() + TLTColumnOptions{coShowDropMark}
                                  : column->Options() - TLTColumnOptions{coShowDropMark});
    header->Drag.Column = c.dragged;
    header->Drag.DropTarget = 1;
    header->Drag.DropBefore = c.before;
    Print();
    EXPECT_EQ(Square(leftX, top, 16, 16) == left, c.inLeft == 1);
    EXPECT_EQ(Square(rightX, top, 16, 16) == right, c.inRight == 1);
    // Nothing else changes.
    std::vector<uint32_t> expected = unmarked;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const size_t at = static_cast<size_t>(top + y) * kWidth;
        expected[at + leftX + x] = pixels[at + leftX + x];
        expected[at + rightX + x] = pixels[at + rightX + x];
      }
    EXPECT_EQ(pixels, expected);
  }
}

// The sort arrow is utility image 3 ascending and 2 descending; alone in
// its cell it sits in the middle of the cell's paint rectangle.
TEST_F(HeaderPixels, SortArrowsAreTheUtilityImages) {
  for (int i = 0; i < 3; ++i) header->Columns()->Items(i)->SetText(u"");
  const int x = kCell + 2 + (kCell - 4 - 16) / 2, y = 2;
  header->SetOptions(header->Options() - TLTHeaderOptions{hoShowSortGlyphs});
  Print();
  const std::vector<uint32_t> bare = pixels;
  header->SetOptions(header->Options() + TLTHeaderOptions{hoShowSortGlyphs});
  for (const auto& [direction, image] : {std::pair{sdAscending, 3}, std::pair{sdDescending, 2}}) {
    SCOPED_TRACE(image);
    header->SetSortDirection(direction);
    Print();
    const std::vector<uint32_t> expected = SquareWith(bare, x, y, 16, 16, Utility(image));
    EXPECT_NE(expected, SquareWith(bare, x, y, 16, 16, [](HDC) {})) << "the arrow shows";
    EXPECT_EQ(Square(x, y, 16, 16), expected);
  }
}

// A hot XP button's underline: utility images 6, 7 and 8 (their top three
// rows) along the bottom; a narrow button gets the right piece and the
// left one cut to half its width.
TEST_F(HeaderPixels, HotXPButtonsAreUnderlined) {
  struct TPiece {
    int image, x, width;
  };
  struct TCase {
    int width;
    std::vector<TPiece> pieces;  // in drawing order
  };
  const TCase cases[] = {
      {kCell, {{6, 0, 16}, {7, 16, 16}, {7, 32, 16}, {7, 48, 16}, {8, 64, 16}}},
      {20, {{8, 4, 16}, {6, 0, 10}}},
  };
  header->Columns()->Items(0)->SetText(u"");
  header->Layout().HoverIndex = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.width);
    header->Columns()->Items(0)->SetWidth(c.width);
    Print();
    const std::vector<uint32_t> expected = probe::DibPixels(c.width, 3, [&](HDC dc) {
      HBRUSH brush = CreateSolidBrush(kXPFillHot);
      const RECT all{0, 0, c.width, 3};
      FillRect(dc, &all, brush);
      DeleteObject(brush);
      for (const TPiece& piece : c.pieces) Utility(piece.image, piece.x, 0, piece.width, 3)(dc);
    });
    EXPECT_EQ(Square(0, kBand - 3, c.width, 3), expected);
    EXPECT_EQ(At(c.width / 2, kBand - 4), kXPFillHot);
    // The underline is not the fill.
    EXPECT_NE(At(c.width / 2, kBand - 1), kXPFillHot);
  }
}

// With themes the band and the cells are the HEADER theme's items (normal,
// hot, pressed), the arrow the themed one (utility image 5), and a hot
// caption keeps the font's colour.
TEST_F(HeaderPixels, ThemedHeaderIsTheThemesItems) {
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() +
                                       TLTPaintOptions{toThemeAware});
  if (!tree->States().Contains(tsUseThemes)) GTEST_SKIP() << "the system draws no themes";
  for (int i = 0; i < 3; ++i) header->Columns()->Items(i)->SetText(u"");
  header->Layout().HoverIndex = 0;
  header->Layout().DownIndex = 2;
  Print();
  HTHEME theme = OpenThemeData(tree->Handle(), L"HEADER");
  ASSERT_NE(theme, nullptr);
  const std::vector<uint32_t> expected = probe::DibPixels(kWidth, kBand, [&](HDC dc) {
    const RECT band{0, 0, kWidth, kBand};
    DrawThemeBackground(theme, dc, HP_HEADERITEMRIGHT, HIRS_NORMAL, &band, nullptr);
    const int states[3] = {HIS_HOT, HIS_NORMAL, HIS_PRESSED};
    for (int c = 0; c < 3; ++c) {
      const RECT cell = CellRect(c);
      DrawThemeBackground(theme, dc, HP_HEADERITEM, states[c], &cell, &cell);
    }
    Utility(5, kCell + 2 + (kCell - 4 - 16) / 2, 2)(dc);
  });
  CloseThemeData(theme);
  EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + kWidth * kBand), expected);
  EXPECT_GT(Count(RGB(0, 0, 128), CellRect(1)), 4) << "the themed arrow";

  header->Columns()->Items(0)->SetText(u"Name");
  Print();
  EXPECT_GT(Count(RGB(0, 0, 0), CellRect(0)), 10);
  EXPECT_EQ(Count(kHot, CellRect(0)), 0);
}

TEST_F(HeaderPixels, DisabledCaptionIsEmbossedAndNeverHot) {
  TLazyTreeColumn* c = header->Columns()->Items(0);
  c->SetOptions(c->Options() - TLTColumnOptions{coEnabled});
  header->Layout().HoverIndex = 0;
  Print();
  EXPECT_EQ(Count(kHot, CellRect(0)), 0);
  EXPECT_EQ(Count(RGB(0, 0, 0), CellRect(0)), 0);
  EXPECT_GT(Count(GetSysColor(COLOR_BTNSHADOW), CellRect(0)), 10);
  EXPECT_GT(Count(GetSysColor(COLOR_BTNHIGHLIGHT), CellRect(0)), 10);
  EXPECT_EQ(At(70, 8), kXPFillNormal);  // a disabled column is not hot
}

// A wrapped caption is fitted into its cell line by line (CaptionText keeps
// the fitted lines) and painted as a block of lines; one that does not fit
// ends in "..."; an unwrapped one stays a single shortened line.
TEST_F(HeaderPixels, WrappedCaptionsAreFittedAndPaintedAsLines) {
  constexpr int kTall = 48;
  header->SetHeight(kTall);
  header->SetOptions(header->Options() - TLTHeaderOptions{hoShowSortGlyphs});
  TLazyTreeColumn* c = header->Columns()->Items(0);
  const RECT cell{0, 0, kCell, kTall};
  auto lines = [](const std::u16string& text) {
    size_t n = 1;
    for (size_t at = text.find(u"\r\n"); at != std::u16string::npos;
         at = text.find(u"\r\n", at + 2))
      ++n;
    return n;
  };
  // Single line first: its ink's height is one line's.
  c->SetText(u"Alpha Beta Gamma Delta");
  Print();
  const RECT single = Box(RGB(0, 0, 0), cell);
  const int line = single.bottom - single.top;
  ASSERT_GT(line, 4);
  EXPECT_TRUE(c->CaptionText().empty());

  struct Case {
    const char16_t* text;
    size_t minLines, maxLines;
    bool ellipsis;
  } cases[] = {
      {u"Ok", 1, 1, false},
      {u"Alpha Beta Gamma Delta", 2, 3, false},
      {u"one two three four five six seven eight nine ten eleven twelve", 2, 4, true},
  };
  c->SetOptions(c->Options() + TLTColumnOptions{coWrapCaption});
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text, k.text + std::char_traits<char16_t>::length(k.text)));
    c->SetText(k.text);
    EXPECT_TRUE(c->CaptionText().empty());  // a new text forgets the fitted one
    Print();
    const std::u16string fitted = c->CaptionText();
    EXPECT_GE(lines(fitted), k.minLines);
    EXPECT_LE(lines(fitted), k.maxLines);
    const bool dots = fitted.size() >= 3 && fitted.compare(fitted.size() - 3, 3, u"...") == 0;
    EXPECT_EQ(dots, k.ellipsis);
    if (!k.ellipsis) {
      // Every word is kept, only the spaces between lines became line breaks.
      std::u16string joined = fitted;
      for (size_t at; (at = joined.find(u"\r\n")) != std::u16string::npos;)
        joined.replace(at, 2, u" ");
      EXPECT_EQ(joined, k.text);
    }
    const RECT ink = Box(RGB(0, 0, 0), cell);
    ASSERT_LT(ink.left, ink.right);
    EXPECT_GE(ink.left, 2);
    EXPECT_LE(ink.right, kCell - 2);  // within the cell's margins
    EXPECT_GE(ink.top, 0);
    EXPECT_LE(ink.bottom, kTall);
    if (lines(fitted) > 1)
      EXPECT_GT(ink.bottom - ink.top, line + line / 2);
    else
      EXPECT_LE(ink.bottom - ink.top, line + 1);
    EXPECT_GT(Count(RGB(0, 0, 0), RECT{kCell, 0, kWidth, kTall}), 0);  // the other captions stay
  }
}

// The classic styles' cells against DrawEdge with the frame table's values
// over the header's background (captions emptied, so only the frame shows).
TEST_F(HeaderPixels, ClassicFramesByStyle) {
  for (int i = 0; i < 3; ++i) header->Columns()->Items(i)->SetText(u"");
  header->SetOptions(header->Options() - TLTHeaderOptions{hoShowSortGlyphs});
  const COLORREF background = RGB(10, 200, 30);
  header->SetBackground(background);
  struct Case {
    TLTHeaderStyle style;
    bool pressed;
  } cases[] = {{TLTHeaderStyle::hsThickButtons, false}, {TLTHeaderStyle::hsThickButtons, true},
               {TLTHeaderStyle::hsFlatButtons, false},  {TLTHeaderStyle::hsFlatButtons, true},
               {TLTHeaderStyle::hsPlates, false},       {TLTHeaderStyle::hsPlates, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style) * 2 + (c.pressed ? 1 : 0));
    header->SetStyle(c.style);
    header->Layout().DownIndex = c.pressed ? 1 : -1;
    Print();
    std::vector<uint32_t> printed = pixels;
    // The reference: the same frame drawn alone.
    TDibDC reference(kCell, kBand);
    HDC dc = reference.dc;
    RECT r{0, 0, kCell, kBand};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    const THeaderFrame f = HeaderFrameStyle(
        c.style, c.pressed ? THeaderCellState::Pressed : THeaderCellState::Normal, true);
    DrawEdge(dc, &r, f.Edge, f.Flags);
    const uint32_t* ref = reference.Bits();
    int differing = 0;
    for (int y = 0; y < kBand; ++y)
      for (int x = 0; x < kCell; ++x)
        differing +=
            (ref[y * kCell + x] & 0xFFFFFF) != (printed[y * kWidth + kCell + x] & 0xFFFFFF);
    EXPECT_EQ(differing, 0);
    // And the frame is really there: the cell is not just background.
    int framed = 0;
    for (int x = 0; x < kCell; ++x) framed += At(kCell + x, 0) != background ? 1 : 0;
    EXPECT_GT(framed, kCell / 2);
  }
}

TEST_F(HeaderPixels, ScrolledColumnsMoveFixedOnesStay) {
  TLazyTreeColumn* c = header->Columns()->Items(0);
  c->SetOptions(c->Options() + TLTColumnOptions{coFixed});
  for (int i = 0; i < 3; ++i) header->Columns()->Items(i)->SetText(u"");
  header->SetOptions(header->Options() - TLTHeaderOptions{hoShowSortGlyphs});
  // Painted straight through the painter with the scrolling columns 30 to the left.
  TDibDC target(kWidth, kHeight);
  PaintHeader(*tree, target.dc, RECT{0, 0, kWidth, kBand}, -30);
  pixels.assign(target.Bits(), target.Bits() + kWidth * kHeight);
  // The fixed column stays whole over the scrolled one passing under it.
  EXPECT_EQ(At(kCell - 2, 8), kXPSplitterDark);
  EXPECT_EQ(At(2 * kCell - 30 - 2, 8), kXPSplitterDark);  // the next one, scrolled
  EXPECT_EQ(At(3 * kCell - 30 - 2, 8), kXPSplitterDark);
  EXPECT_EQ(At(2 * kCell - 2, 8), kXPFillNormal);
}

// The band drawn on screen by the window's own non-client painting.
TEST_F(HeaderPixels, WindowPaintsItsBand) {
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  HDC dc = GetWindowDC(tree->Handle());
  EXPECT_EQ(GetPixel(dc, 270, 8), kXPFillNormal);
  EXPECT_EQ(GetPixel(dc, kCell - 2, 8), kXPSplitterDark);
  EXPECT_EQ(GetPixel(dc, kCell - 10, kBand - 1), kXPBottomLines[2]);
  ReleaseDC(tree->Handle(), dc);
}

}  // namespace
}  // namespace kelm::lazytree
