// Row painting: each visible row of the painted area is composed in one
// reused 32-bit bitmap (background, selection, tree lines, buttons, the
// cell contents, the focus rectangle) and copied to the target once; the
// area below the last row gets the background. The window's paint, erase
// and print-client messages come here.
#include <algorithm>

#include "classlib/resources.h"
#include "lazytree/alpha_blend.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/blend_rect.h"
#include "lazytree/check_images.h"
#include "lazytree/header_painter.h"
#include "classlib/scope_guards.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

namespace kelm::lazytree {

namespace {

// Inverted rectangles count as empty too. A rectangle whose right edge is at or left of its left
// edge (left 10, right 10, for example) holds no pixels, so callers skip blending or painting it.
bool IsEmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The line pattern's 8 x 8 cells over the tree's own coordinates (the
// dotted one a one-pixel checkerboard: drawn where x + y is even), so lines
// continue from row to row and across separately painted areas. A 0 bit
// (the row's high bit for x = 0) is drawn in the line's colour; a 1 bit in
// the gap colour, or left as it is without one.
void PatternLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color, int originX, int originY,
                 const uint8_t* pattern, COLORREF gap = CLR_NONE) {
  // Both ends are put in order so the loops run upward. A line given right to left or bottom to
  // top covers the same pixels as its reverse.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Every pixel of the span is tested. The pattern row is (y + originY) mod 8 and the bit is (x +
  // originX) mod 8, counted from the high bit. With the dotted row 0x55 on an even row, x +
  // originX = 0 tests 0x80, which is clear, so the pixel is drawn. x + originX = 1 tests 0x40,
  // which is set, so the pixel is a gap.
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if ((pattern[(y + originY) & 7] & (0x80 >> ((x + originX) & 7))) == 0)
        SetPixelV(dc, x, y, color);
      else if (gap != CLR_NONE)
        SetPixelV(dc, x, y, gap);
}

}  // namespace

// One indent-wide step is drawn for each entry of lines, the first at the cell's leading edge.
// vAlign is the row's y for horizontal connectors. originX and originY key the dots to the tree so
// they meet the neighbouring rows' dots.
void TBaseLazyTree::DrawTreeLines(HDC dc, const TLineImage& lines, TRect cell, int vAlign,
                                  int originX, int originY, bool rightToLeft) {
  // Bands are drawn in the grid's colour.
  const COLORREF color =
      classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(LineMode() == lmBands ? 4 : 5)));
  // The vertical line of a step sits half an indent into it. With Indent 18 it is at pixel 9 of
  // the step, and a connector runs from there to pixel 17.
  const int indent = static_cast<int>(Indent);
  const int half = indent / 2;
  // The exclusive bottom minus one is the cell's last pixel row, so through lines end inside this
  // row and the next row starts its own.
  const int bottom = cell.bottom - 1;
  for (size_t level = 0; level < lines.size(); ++level) {
    // Each step drawn as left to right; a right-to-left step is its mirror
    // image, the steps running from the cell's right edge.
    const int step = static_cast<int>(level) * indent;
    // Example: level 2 with Indent 18 in a cell from 0 to 200 starts at 36 left to right, or at
    // 200 - 36 - 18 = 146 right to left.
    const int stepLeft = rightToLeft ? cell.right - step - indent : cell.left + step;
    const int x = stepLeft;
    const int xm = x + half;
    const int right = x + indent - 1;
    // mirror reflects an x about the step's centre. With stepLeft 146 and right 163, xm (155) maps
    // to 154 and right maps to 146, so a connector drawn toward the step's right edge ends up
    // pointing toward its left edge.
    auto mirror = [&](int px) { return rightToLeft ? stepLeft + right - px : px; };
    auto line = [&](int x1, int y1, int x2, int y2) {
      PatternLine(dc, mirror(x1), y1, mirror(x2), y2, color, originX, originY, linePattern_);
    };
    // Each type is a vertical line through the step's middle (full, upper part or lower part),
    // with or without a connector to the step's right at vAlign. The two ltLeft types draw on the
    // step's leading edge instead, and ltLeftBottom adds a line along the bottom row. Any other
    // value leaves the step empty.
    switch (lines[level]) {
      case ltBottomRight:
        line(xm, vAlign, xm, bottom);
        line(xm, vAlign, right, vAlign);
        break;
      case ltTopDown:
        line(xm, cell.top, xm, bottom);
        break;
      case ltTopDownRight:
        line(xm, cell.top, xm, bottom);
        line(xm, vAlign, right, vAlign);
        break;
      case ltRight:
        line(xm, vAlign, right, vAlign);
        break;
      case ltTopRight:
        line(xm, cell.top, xm, vAlign);
        line(xm, vAlign, right, vAlign);
        break;
      case ltLeft:
        line(x, cell.top, x, bottom);
        break;
      case ltLeftBottom:
        line(x, cell.top, x, bottom);
        line(x, bottom, right, bottom);
        break;
      default:
        break;
    }
  }
}

// Grid lines alternate between the grid colour and the tree's colour, the
// pattern fixed to the tree's coordinates.
void TBaseLazyTree::DrawHorzLine(HDC dc, int left, int right, int y, int originX, int originY) {
  // Unlike tree lines, the gap pixels here are set to the tree's colour, so a grid line replaces
  // whatever lay under it along its whole length.
  PatternLine(dc, left, y, right, y, classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(4))),
              originX, originY, linePattern_, classlib::ColorToRGB(Color()));
}

void TBaseLazyTree::DrawVertLine(HDC dc, int top, int bottom, int x, int originX, int originY) {
  PatternLine(dc, x, top, x, bottom, classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(4))),
              originX, originY, linePattern_, classlib::ColorToRGB(Color()));
}

// Fills the eight rows PatternLine reads. lsSolid gets all zero bits, so every pixel is drawn;
// every other style first gets the alternating 0x55 / 0xAA checkerboard.
void TBaseLazyTree::PrepareLinePattern() {
  for (int row = 0; row < 8; ++row)
    linePattern_[row] = LineStyle() == lsSolid ? 0 : (row % 2 == 0 ? 0x55 : 0xAA);
  // Only lsCustomStyle goes on to ask the owner. When DoGetLineStyle leaves bits null, the
  // checkerboard set above stays.
  if (LineStyle() != lsCustomStyle) return;
  void* bits = nullptr;
  DoGetLineStyle(bits);
  // Eight 16-bit rows, the low byte used.
  if (bits)
    for (int row = 0; row < 8; ++row)
      linePattern_[row] = static_cast<uint8_t>(static_cast<const uint16_t*>(bits)[row] & 0xFF);
}

// All three must hold: the platform flag, tsUseThemes and toUseExplorerTheme. Otherwise buttons,
// selection and focus take the classic paths below.
bool TBaseLazyTree::ExplorerTheme() const {
  return TreeUnitFlags().IsWinVistaOrAbove && States().Contains(tsUseThemes) &&
         treeOptions_->PaintOptions().Contains(toUseExplorerTheme);
}

void TBaseLazyTree::DrawNodeButton(HDC dc, int x, int y, bool expanded, bool hot) {
  // The button is a square of ButtonWidth on each side. The same size bounds the fill, the bitmap
  // copy, the frame and the theme rectangle.
  const int size = ButtonWidth;
  const bool explorer = ExplorerTheme();
  if (explorer) {
    // The theme draws all of it over the main column's colour.
    const TColumnIndex main = HeaderMainColumn();
    // The main column's colour is used only when its index is valid and it lacks coParentColor. In
    // every other case the tree's colour goes behind the glyph.
    TColor back = Color();
    if (header_->Layout().ColumnIndexValid(main) &&
        !header_->Columns()->Items(main)->Options().Contains(coParentColor))
      back = static_cast<TColor>(header_->Columns()->Items(main)->Color());
    HBRUSH brush = CreateSolidBrush(classlib::ColorToRGB(back));
    const RECT r{x, y, x + size, y + size};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  } else if (ButtonStyle() == bsTriangle) {
    // Black filled triangles: pointing down when expanded, right when not.
    const POINT minus[3] = {{x, y + 2}, {x + 8, y + 2}, {x + 4, y + 6}};
    const POINT plus[3] = {{x + 2, y}, {x + 6, y + 4}, {x + 2, y + 8}};
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // The triangles use fixed coordinates 0 to 8 from (x, y), so they are not scaled by
    // ButtonWidth.
    Polygon(dc, expanded ? minus : plus, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  } else if (ButtonFillMode() == fmShaded) {
    // stored refers to the member itself, so a bitmap loaded once is kept for later buttons. A
    // failed load leaves it null, draws nothing and is tried again on the next button.
    HBITMAP& stored = expanded ? shadedMinus_ : shadedPlus_;
    if (!stored)
      stored = static_cast<HBITMAP>(LoadImageW(classlib::HInstance(),
                                               expanded ? L"LT_XPBUTTONMINUS" : L"LT_XPBUTTONPLUS",
                                               IMAGE_BITMAP, 0, 0, 0));
    if (stored) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(source, stored);
      // The bitmap is copied size by size from its top-left corner, with no scaling.
      BitBlt(dc, x, y, size, size, source, 0, 0, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
    }
  } else {
    // The rectangle style: a frame in the line colour, filled by
    // ButtonFillMode, a minus, and for a collapsed node the plus's upright.
    const COLORREF frame = classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(5)));
    const bool filled = ButtonFillMode() != fmTransparent;
    const COLORREF fill =
        classlib::ColorToRGB(ButtonFillMode() == fmWindowColor ? classlib::clWindow : Color());
    const COLORREF glyph = classlib::ColorToRGB(Font()->Color());
    for (int dy = 0; dy < size; ++dy)
      for (int dx = 0; dx < size; ++dx) {
        // Edge pixels always get the frame colour. Interior pixels get the fill colour, unless
        // fmTransparent leaves them as they are.
        const bool edge = dx == 0 || dy == 0 || dx == size - 1 || dy == size - 1;
        if (edge || filled) SetPixelV(dc, x + dx, y + dy, edge ? frame : fill);
      }
    // The minus runs from 2 to size - 3 along the middle row, and a collapsed node adds the same
    // span down the middle column. Size 9 gives mid 4 and pixels 2 to 6 in each direction.
    const int mid = size / 2;
    for (int d = 2; d <= size - 3; ++d) {
      SetPixelV(dc, x + d, y + mid, glyph);
      if (!expanded) SetPixelV(dc, x + mid, y + d, glyph);
    }
  }
  if (!States().Contains(tsUseThemes)) return;
  // With themes the theme's glyph goes over it; only the explorer look has
  // hot glyphs (elsewhere the hot buttons are the normal ones).
  HTHEME theme = OpenThemeData(Handle(), L"TREEVIEW");
  // If the TREEVIEW theme cannot be opened, the button drawn above is the result.
  if (!theme) return;
  const RECT r{x, y, x + size, y + size};
  if (explorer && hot) {
    DrawThemeBackground(theme, dc, TVP_HOTGLYPH, expanded ? HGLPS_OPENED : HGLPS_CLOSED, &r,
                        nullptr);
  } else {
    DrawThemeBackground(theme, dc, TVP_GLYPH, expanded ? GLPS_OPENED : GLPS_CLOSED, &r, nullptr);
  }
  CloseThemeData(theme);
}

// Draws one image of the node. The list's own Draw is used where possible; otherwise
// ImageList_DrawEx is called with flags built from the list's drawing style, a 50% blend and an
// overlay mask.
void TBaseLazyTree::DrawNodeImage(TCanvas* canvas, PLazyNode node, TCustomImageList* images,
                                  TColumnIndex column, int index, int x, int y, bool ghosted,
                                  bool withOverlay) {
  int overlay = -1;
  if (withOverlay) {
    bool overlayGhosted = false;
    DoGetImageIndex(node, ikOverlay, column, overlayGhosted, overlay);
  }
  const TLTPaintOptions paint = treeOptions_->PaintOptions();
  const bool selected = node->Has(nsSelected);
  const bool enabled = !node->Has(nsDisabled) && Enabled();
  bool blend = false;
  // Blending needs toUseBlendedImages, and also focus or toGhostedIfUnfocused. Then a ghosted
  // image, a selected node whose selection spans neither the row nor the grid, or a node marked
  // cut or copied while tsCutPending holds is drawn blended.
  if (paint.Contains(toUseBlendedImages) && (Focused() || paint.Contains(toGhostedIfUnfocused)))
    blend = ghosted ||
            (selected && !treeOptions_->SelectionOptions().Contains(toFullRowSelect) &&
             !treeOptions_->MiscOptions().Contains(toGridExtensions)) ||
            (node->Has(nsCutOrCopy) && States().Contains(tsCutPending));
  // The plain path is taken when the node or the tree is disabled. It is also taken when nothing
  // blends and the overlay is absent or 15 and up. Overlays 0 to 14 go through the DrawEx mask,
  // and a higher overlay is drawn as a second image on top.
  if (!enabled || (!blend && (overlay < 0 || overlay >= 15))) {
    // The list's own drawing: its alpha, and grey when disabled.
    images->Draw(canvas, x, y, index, enabled);
    if (overlay >= 15) images->Draw(canvas, x, y, overlay, enabled);
    return;
  }
  UINT style = ILD_TRANSPARENT;
  switch (images->DrawingStyle()) {
    case classlib::TDrawingStyle::dsFocus:
      style |= ILD_FOCUS;
      break;
    case classlib::TDrawingStyle::dsSelected:
      style |= ILD_SELECTED;
      break;
    default:
      break;
  }
  if (blend) style |= ILD_BLEND50;
  // Selected, non-ghosted images pass CLR_DEFAULT as the background colour; every other case
  // passes the tree's colour.
  const COLORREF back = selected && !ghosted ? CLR_DEFAULT : classlib::ColorToRGB(Color());
  HIMAGELIST list = images->Handle();
  HDC dc = canvas->Handle();
  // Overlay numbers in the mask start at 1, so overlay index 3 is passed as 4. No overlay gives no
  // mask bits.
  const UINT mark = overlay >= 0 && overlay < 15 ? INDEXTOOVERLAYMASK(overlay + 1) : 0;
  ImageList_DrawEx(list, index, dc, x, y, 0, 0, back, CLR_DEFAULT, style | mark);
  // The second draw keeps the style and blend flags but carries no overlay mask.
  if (overlay >= 15) ImageList_DrawEx(list, overlay, dc, x, y, 0, 0, back, CLR_DEFAULT, style);
}

// Fills the whole given row as one rounded rectangle in the selection fill and border colours.
// Popup mode gives an unfocused tree the focused colours.
void TBaseLazyTree::EraseRowAsSelected(TCanvas* canvas, TRect row) {
  const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
  canvas->Brush()->SetColor(static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6)));
  canvas->Pen()->SetColor(static_cast<TColor>(Colors()->Color(focusedLook ? 9 : 10)));
  // The same radius serves both corner axes. Radius 0 makes a plain rectangle outlined by the pen.
  const int radius = static_cast<int>(SelectionCurveRadius());
  canvas->RoundRect(row.left, row.top, row.right, row.bottom, radius, radius);
}

void TBaseLazyTree::PaintCellSelection(TCanvas* canvas, TRect inner) {
  const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
  const TColor fill = static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6));
  const TColor border = static_cast<TColor>(Colors()->Color(focusedLook ? 9 : 10));
  if (treeOptions_->PaintOptions().Contains(toUseBlendedSelection)) {
    HDC dc = canvas->Handle();
    // The canvas draws into rowBitmap_, so the bitmap's size bounds where the blend may write.
    classlib::TBitmap* bitmap = rowBitmap_;
    TRect r = inner;
    // Clamping keeps BlendRect inside the bitmap. A cell starting at -20 blends from 0, and one
    // reaching past a 300-wide bitmap stops at 300. A cell wholly outside ends up empty and is
    // skipped.
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, bitmap->Width());
    r.bottom = std::min<LONG>(r.bottom, bitmap->Height());
    if (IsEmptyRect(r)) return;
    // Source and destination are the same DC, so the selection colour is blended into the pixels
    // in place.
    BlendRect(dc, dc, r, TPoint{r.left, r.top}, BlendColor, SelectionBlendFactor,
              static_cast<int32_t>(classlib::ColorToRGB(fill)));
    return;
  }
  canvas->Brush()->SetColor(fill);
  canvas->Pen()->SetColor(border);
  const int radius = static_cast<int>(SelectionCurveRadius());
  canvas->RoundRect(inner.left, inner.top, inner.right, inner.bottom, radius, radius);
}

// row is the area being painted in the bitmap. band is the rubber band already moved into that
// area's coordinates, so it may reach far outside the area, and each row paints only the slice it
// holds.
void TBaseLazyTree::DrawSelectionRectangle(TCanvas* canvas, TRect row, TRect band) {
  HDC dc = canvas->Handle();
  // The blended look needs MMX and either smBlendedRectangle or themes. Otherwise a dotted frame
  // is drawn with DrawFocusRect.
  if (TreeUnitFlags().MMXAvailable &&
      (DrawSelectionMode == smBlendedRectangle || States().Contains(tsUseThemes))) {
    // inside is the band's overlap with the area. A row the band misses gets no fill, and its
    // frame strokes fall outside the bitmap.
    TRect inside{std::max(band.left, row.left), std::max(band.top, row.top),
                 std::min(band.right, row.right), std::min(band.bottom, row.bottom)};
    if (!IsEmptyRect(inside))
      BlendRect(
          dc, dc, inside, TPoint{inside.left, inside.top}, BlendColor, SelectionBlendFactor,
          static_cast<int32_t>(classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(12)))));
    // The whole band's frame: each row shows the part of it that it holds.
    HBRUSH border =
        CreateSolidBrush(classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(13))));
    const RECT frame{band.left, band.top, band.right, band.bottom};
    FrameRect(dc, &frame, border);
    DeleteObject(border);
    return;
  }
  // DrawFocusRect draws by XOR using the DC's text and background colours. White on black makes
  // its dots invert the pixels under them, and the previous colours are put back afterwards.
  const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
  const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
  const RECT frame{band.left, band.top, band.right, band.bottom};
  DrawFocusRect(dc, &frame);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
}

// Maps each listed check image kind to its image set; a kind not listed gives nullptr.
TCustomImageList* TBaseLazyTree::CheckImageListFor(TCheckImageKind kind) {
  switch (kind) {
    case ckLightCheck:
      return CheckImageSet(cisLightCheck);
    case ckDarkCheck:
      return CheckImageSet(cisDarkCheck);
    case ckLightTick:
      return CheckImageSet(cisLightTick);
    case ckDarkTick:
      return CheckImageSet(cisDarkTick);
    case ckFlat:
      return CheckImageSet(cisFlat);
    case ckXP:
      return CheckImageSet(cisXP);
    case ckSystemFlat:
      return CheckImageSet(cisSystemFlat);
    case ckSystemDefault:
      return CheckImageSet(cisSystemDefault);
    default:
      return nullptr;
  }
}

// The disabled flag passed on is set when either the node or the whole tree is disabled. The last
// argument says whether this node is the hot one.
int TBaseLazyTree::CheckImageIndex(PLazyNode node) {
  return lazytree::CheckImageIndex(static_cast<TCheckType>(node->CheckType),
                                   static_cast<TCheckState>(node->CheckState),
                                   node->Has(nsDisabled) || !Enabled(), node == HotNode());
}

void TBaseLazyTree::DrawCheckImage(TCanvas* canvas, PLazyNode node, int x, int y, int index,
                                   bool ghosted) {
  // Only system-default check images under themes, with an index from 1 to 24, go to the BUTTON
  // theme. Index 0, an index above 24, or a theme that will not open falls through to the image
  // list below.
  if (States().Contains(tsUseThemes) && CheckImageKind() == ckSystemDefault && index > 0 &&
      index <= 24) {
    if (HTHEME theme = OpenThemeData(Handle(), L"BUTTON")) {
      // The table's rows: radio buttons 1-8, check boxes 9-20, buttons
      // 21-24, each in the theme's state order.
      int part = BP_RADIOBUTTON;
      // Example: index 12 is above 8 but not above 20, so it becomes BP_CHECKBOX state 4. Index 22
      // becomes BP_PUSHBUTTON state 2, and index 5 stays BP_RADIOBUTTON state 5.
      int state = index;
      if (index > 20) {
        part = BP_PUSHBUTTON;
        state = index - 20;
      } else if (index > 8) {
        part = BP_CHECKBOX;
        state = index - 8;
      }
      // The theme rectangle starts one pixel left of x and is 17 pixels wide and 16 high.
      const RECT r{x - 1, y, x + 16, y + 16};
      DrawThemeBackground(theme, canvas->Handle(), part, state, &r, nullptr);
      CloseThemeData(theme);
      // Push-button states get an image from the utilities set drawn over them at the same place,
      // when that set exists.
      if (part == BP_PUSHBUTTON)
        if (TCustomImageList* marks = CheckImageSet(cisUtilities)) marks->Draw(canvas, x - 1, y, 4);
      return;
    }
  }
  TCustomImageList* list = CheckImages;
  // With no list, or an index outside it (negative ones included), nothing is drawn.
  if (!list || index < 0 || index >= list->Count()) return;
  uint32_t fore = ColorToRef(static_cast<uint32_t>(list->BlendColor()));
  // For a selected, non-ghosted node, the selection fill colour is passed as the foreground colour
  // in place of the list's blend colour.
  if (node->Has(nsSelected) && !ghosted) {
    const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
    fore = classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6)));
  }
  ImageList_DrawEx(list->Handle(), index, canvas->Handle(), x, y, 0, 0,
                   ColorToRef(static_cast<uint32_t>(list->BkColor())), fore, ILD_TRANSPARENT);
}

// Widens cell over the empty columns that follow it in display order. Hidden columns are passed
// over, each visible empty one adds its width, and the first non-empty or right-to-left column
// stops the span. Widths 100, 80 and 60 with the last two empty add 140 to cell.right and return
// the third column's position; with nothing to span, position itself comes back.
size_t TBaseLazyTree::SpanPaintCell(PLazyNode node, const std::vector<int32_t>& order,
                                    size_t position, TRect& cell) {
  const THeaderLayout& layout = header_->Layout();
  // A right-to-left cell never spans, and a right-to-left column also ends another cell's span.
  if (ColumnRightToLeft(order[position])) return position;
  size_t last = position;
  for (size_t next = position + 1; next < order.size(); ++next) {
    const TColumnIndex column = order[next];
    const TColumnGeometry& geometry = layout.Column(column);
    if (!geometry.Visible()) continue;
    if (!CellIsEmpty(node, column) || ColumnRightToLeft(column)) break;
    cell.right += geometry.Width;
    last = next;
  }
  return last;
}

void TBaseLazyTree::PaintTree(TCanvas* target, TRect window, TPoint targetPoint,
                              uint32_t paintOptions) {
  // tsPainting guards against re-entry: a paint asked for while one runs returns at once.
  if (States().Contains(tsPainting)) return;
  DoStateChange({tsPainting});
  // The row bitmap lives only for this pass. The guard's lambda frees it, nulls the member and
  // clears tsPainting when PaintTree leaves.
  rowBitmap_ = classlib::New<classlib::TBitmap>();
  classlib::TScopeExit cleanup([&] {
    classlib::Free(rowBitmap_);
    rowBitmap_ = nullptr;
    DoStateChange({}, {tsPainting});
  });
  PaintRows(target, window, targetPoint, paintOptions);
}

// What one pass of PaintRows keeps for all its rows.
struct TBaseLazyTree::TPaintPass {
  // Built once by BeginPaintPass and then read by every row, every cell and the area below.
  TCanvas* Target = nullptr;
  TRect Window{};
  TPoint TargetPoint{};
  // The caller's paint flags, after BeginPaintPass has removed selection and focus-rectangle
  // painting where the tree's options hide them.
  uint32_t Options = 0;
  TLTPaintOptions Paint;
  bool FullRow = false;
  bool GridExtensions = false;
  bool HorzGrid = false;
  bool VertGrid = false;
  bool AutoResize = false;
  bool AutoSpan = false;
  bool Explorer = false;
  bool UseBackground = false;
  bool StaticBackground = false;
  bool UseColumns = false;
  TColumnIndex MainColumn = NoColumn;
  // The last visible column gets no grid line at its right under
  // hoAutoResize.
  TColumnIndex LastVisible = NoColumn;
  // The painted window's width, which is also the row bitmap's width for the whole pass.
  int Width = 0;
  classlib::TBitmap* Bitmap = nullptr;
  TCanvas* Canvas = nullptr;
  HDC TargetDC = nullptr;
  // The target y one past the last pixel to paint. Rows stop at it, and the area below fills up to
  // it.
  int WindowBottomInTarget = 0;
  // The rubber band in target coordinates across, tree coordinates down.
  TRect Band{};
  // Set only when a band is being drawn and is not empty; otherwise no row or area touches it.
  bool BandShown = false;
};

// One row: its node, where it goes, its centre line and line image.
struct TBaseLazyTree::TPaintRow {
  PLazyNode Node = nullptr;
  int Height = 0;
  int NodeTop = 0;  // in the tree
  int RowTop = 0;   // in the target
  // The y inside the row where horizontal tree lines and connectors run, from ComputeVAlign.
  int VAlign = 0;
  // The number of indentation steps: the node's level, plus one when the root is shown.
  uint32_t Levels = 0;
  TLineImage Lines;
};

// One cell of a row: its rectangles from the layout and what it paints.
struct TBaseLazyTree::TPaintCell {
  TLTPaintInfo Info;
  // Narrowed by PaintCellGridLines when a grid line takes the cell's last pixel row or column.
  TRect Cell{};
  bool IsMain = false;
  bool RightToLeft = false;
  TCellPictures Pictures;
  TCellLayout Layout;
};

namespace {

// These helpers copy the four edges between the two rectangle types; ToCellRect narrows each edge
// to 32 bits.
TRect ToRect(const TCellRect& r) { return TRect{r.Left, r.Top, r.Right, r.Bottom}; }
TCellRect ToCellRect(const TRect& r) {
  return TCellRect{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                   static_cast<int32_t>(r.right), static_cast<int32_t>(r.bottom)};
}

}  // namespace

// Walks the visible nodes from the one at the window's top, painting one row at a time at rising
// target y. It stops when the nodes run out or the window's bottom is reached, and then fills what
// is left below.
void TBaseLazyTree::PaintRows(TCanvas* target, TRect window, TPoint targetPoint,
                              uint32_t paintOptions) {
  DoBeforePaint(target);
  TPaintPass pass = BeginPaintPass(target, window, targetPoint, paintOptions);
  TPaintRow row;
  // GetNodeAt also returns that node's top in tree coordinates, which lies above window.top when
  // the first row is cut. Window top 30 and a node starting at 20 give RowTop targetPoint.y - 10,
  // so the row's first 10 pixels fall above the area. With no node, RowTop is targetPoint.y and
  // the whole area is painted as below the rows.
  PLazyNode node = GetNodeAt(0, window.top, false, row.NodeTop);
  row.RowTop = targetPoint.y + (node ? row.NodeTop - window.top : 0);
  while (node != nullptr && row.RowTop < pass.WindowBottomInTarget) {
    row.Node = node;
    row.Height = static_cast<int>(NodeHeight(node));
    PaintRow(pass, row);
    row.RowTop += row.Height;
    row.NodeTop += row.Height;
    node = GetNextVisible(node);
  }
  // RowTop is now the first target y no row covered, even when no node was found at all.
  PaintBelowRows(pass, row.RowTop);
  DoAfterPaint(target);
}

TBaseLazyTree::TPaintPass TBaseLazyTree::BeginPaintPass(TCanvas* target, TRect window,
                                                        TPoint targetPoint, uint32_t paintOptions) {
  TPaintPass pass;
  pass.Target = target;
  pass.Window = window;
  pass.TargetPoint = targetPoint;
  pass.Paint = treeOptions_->PaintOptions();
  const TLTPaintOptions paint = pass.Paint;
  pass.FullRow = treeOptions_->SelectionOptions().Contains(toFullRowSelect);
  pass.GridExtensions = treeOptions_->MiscOptions().Contains(toGridExtensions);
  pass.HorzGrid = (paintOptions & PaintGridLines) != 0 && paint.Contains(toShowHorzGridLines);
  pass.VertGrid = (paintOptions & PaintGridLines) != 0 && paint.Contains(toShowVertGridLines);
  pass.AutoResize = header_->Options().Contains(hoAutoResize);
  pass.AutoSpan = treeOptions_->AutoOptions().Contains(toAutoSpanColumns);
  pass.Explorer = ExplorerTheme();
  pass.UseBackground = paint.Contains(toShowBackground) && (paintOptions & PaintBackground) != 0 &&
                       Background() != nullptr;
  pass.StaticBackground = paint.Contains(toStaticBackground);
  // Selection is dropped for the whole pass under toAlwaysHideSelection, or when the tree is
  // unfocused under toHideSelection.
  if (paint.Contains(toAlwaysHideSelection) || (!Focused() && paint.Contains(toHideSelection)))
    paintOptions &= ~PaintSelection;
  if (paint.Contains(toHideFocusRect)) paintOptions &= ~PaintFocusRect;
  pass.Options = paintOptions;
  const THeaderLayout& layout = header_->Layout();
  pass.UseColumns = layout.Count() > 0;
  pass.MainColumn = pass.UseColumns ? HeaderMainColumn() : NoColumn;
  // The last visible column in display order; with no visible column it stays NoColumn.
  for (int32_t index : layout.PositionToIndex())
    if (layout.Column(index).Visible()) pass.LastVisible = index;
  pass.Width = window.right - window.left;
  pass.Bitmap = rowBitmap_;
  // The bitmap is made 32-bit once per pass and is only resized after that, per row and for the
  // area below.
  pass.Bitmap->SetPixelFormat(classlib::TPixelFormat::pf32bit);
  pass.Canvas = pass.Bitmap->Canvas();
  pass.TargetDC = target->Handle();
  pass.WindowBottomInTarget = targetPoint.y + (window.bottom - window.top);
  // The band exists only while tsDrawSelecting holds. Normalising makes a drag up or left still
  // give left < right and top < bottom. Its x is then shifted by offsetX_ less the target's x,
  // while its y stays in tree coordinates for each row to subtract its own top.
  if (States().Contains(tsDrawSelecting)) {
    const TRect b = NormalizeRect(bandRect_);
    pass.Band = TRect{b.left + offsetX_ - targetPoint.x, b.top, b.right + offsetX_ - targetPoint.x,
                      b.bottom};
    pass.BandShown = !IsEmptyRect(pass.Band);
  }
  return pass;
}

void TBaseLazyTree::PaintRow(TPaintPass& pass, TPaintRow& row) {
  PLazyNode node = row.Node;
  const TLTPaintOptions paint = pass.Paint;
  // row.Levels and row.Lines are recomputed for every row; the line image depends on
  // toShowTreeLines, toShowRoot and toChildrenAbove.
  row.Levels = GetNodeLevel(node) + (paint.Contains(toShowRoot) ? 1 : 0);
  row.Lines = GetLineImage(*this, node, paint.Contains(toShowTreeLines), paint.Contains(toShowRoot),
                           paint.Contains(toChildrenAbove));
  // Counts the node's selected ancestors below the root, plus the node itself unless
  // toChildrenAbove. Under PaintSelectedOnly a row with count 0 returns before anything is copied,
  // so its target pixels stay as they were while later rows still move down.
  int selectionLevel = 0;
  for (PLazyNode p = node->Parent; p != nullptr && p != RootNode(); p = p->Parent)
    if (p->Has(nsSelected)) ++selectionLevel;
  if (node->Has(nsSelected) && !paint.Contains(toChildrenAbove)) ++selectionLevel;
  if ((pass.Options & PaintSelectedOnly) != 0 && selectionLevel == 0) return;
  classlib::TBitmap* bitmap = pass.Bitmap;
  if (bitmap->Height() != row.Height) {
    // Height 0 first: a resized row starts cleared.
    bitmap->SetSize(pass.Width, 0);
    bitmap->SetSize(pass.Width, row.Height);
  } else if (bitmap->Width() != pass.Width) {
    bitmap->SetSize(pass.Width, row.Height);
  }
  const int buttonHeight = paint.Contains(toShowButtons) ? ButtonWidth : 0;
  // The image height used for alignment is the normal list's, else the state list's, else 0.
  const int imageHeight = Images ? Images->Height() : (StateImages ? StateImages->Height() : 0);
  row.VAlign = ComputeVAlign(NodeAlignment, node->Align, row.Height, imageHeight, buttonHeight);
  TCanvas* canvas = pass.Canvas;
  const TRect itemRect{0, 0, pass.Width, row.Height};
  // An owner returning true from DoBeforeItemPaint has painted the row itself, so erasing and the
  // cells are skipped. DoAfterItemPaint, the drop mark, the band and the copy to the target still
  // follow.
  if (!DoBeforeItemPaint(canvas, node, itemRect)) {
    EraseRow(pass, row, itemRect);
    PaintCells(pass, row);
  }
  DoAfterItemPaint(canvas, node, itemRect);
  if (node == DropTargetNode() && paint.Contains(toShowDropmark) &&
      (pass.Options & lazytree::PaintDropMark) != 0)
    PaintDropMark(canvas, itemRect);
  // The band is moved into row coordinates by subtracting the row's tree top: band top 50 and
  // NodeTop 40 give 10 inside the row.
  if (pass.BandShown)
    DrawSelectionRectangle(canvas, itemRect,
                           TRect{pass.Band.left, pass.Band.top - row.NodeTop, pass.Band.right,
                                 pass.Band.bottom - row.NodeTop});
  // One copy per row: the bitmap's full width and the row's height, placed at the row's target y.
  BitBlt(pass.TargetDC, pass.TargetPoint.x, row.RowTop, pass.Width, row.Height, canvas->Handle(), 0,
         0, SRCCOPY);
}

void TBaseLazyTree::EraseRow(TPaintPass& pass, const TPaintRow& row, TRect itemRect) {
  TCanvas* canvas = pass.Canvas;
  PLazyNode node = row.Node;
  TColor eraseColor = Color();
  TItemEraseAction action = eaDefault;
  // The owner may change the colour and action. eaDefault picks the background picture, the
  // selected-row shape or the tree's colour; eaColor fills with the returned colour; eaNone leaves
  // the bitmap as it was.
  DoBeforeItemErase(canvas, node, itemRect, eraseColor, action);
  if (action == eaDefault && pass.UseBackground) {
    // Tiles continue from row to row: placed by the row's place in the
    // tree, or in the window under toStaticBackground.
    PaintTiledBackground(canvas, itemRect,
                         pass.StaticBackground ? TPoint{pass.TargetPoint.x, row.RowTop}
                                               : TPoint{pass.Window.left, row.NodeTop});
  } else if (action == eaDefault && (pass.Options & PaintSelection) != 0 && node->Has(nsSelected) &&
             pass.FullRow && !pass.Explorer && !pass.Paint.Contains(toUseBlendedSelection)) {
    // A selected full row is one rounded shape; the cells' own rounded
    // selections go over it, so no tree colour shows between them.
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(itemRect);
    // The shape stops one pixel short of the bottom when horizontal grid lines are on, leaving
    // that pixel row for the line.
    EraseRowAsSelected(canvas, TRect{itemRect.left, itemRect.top, itemRect.right,
                                     itemRect.bottom - (pass.HorzGrid ? 1 : 0)});
  } else if (action != eaNone) {
    canvas->Brush()->SetColor(action == eaColor ? eraseColor : Color());
    canvas->FillRect(itemRect);
  }
  DoAfterItemErase(canvas, node, itemRect);
}

TColumnIndex TBaseLazyTree::NextPaintColumn(TColumnIndex column) {
  // A negative answer from ShownColumnAfter means there is no next column and becomes NoColumn.
  const int next = header_->Layout().ShownColumnAfter(column);
  return next < 0 ? NoColumn : next;
}

void TBaseLazyTree::PaintCells(TPaintPass& pass, const TPaintRow& row) {
  if (!pass.UseColumns) {
    // One cell spans the tree's width (a right-to-left row is laid out
    // from its right end, whatever part is painted).
    const TRect cell{-pass.Window.left, 0, std::max(ClientWidth(), RangeX) - pass.Window.left,
                     row.Height};
    // A cell lying wholly left of 0 or right of the bitmap is not laid out or painted.
    if (cell.left < pass.Width && cell.right > 0) {
      TPaintCell paintCell = LayOutPaintCell(pass, row, NoColumn, cell);
      PaintCell(pass, row, paintCell);
    }
    return;
  }
  // Cells from the first visible column on, each asking NextPaintColumn
  // for the one after it. Every column is visited at most once, so an
  // override that answers a column again cannot hold the row.
  const THeaderLayout& layout = header_->Layout();
  const std::vector<int32_t>& order = layout.PositionToIndex();
  const int first = layout.FirstShownColumn();
  TColumnIndex column = first < 0 ? NoColumn : first;
  for (int visited = 0; layout.ColumnIndexValid(column) && visited < layout.Count(); ++visited) {
    const TColumnGeometry& geometry = layout.Column(column);
    // Header geometry less the window's left gives bitmap x, just as for the single cell above.
    TRect cell{geometry.Left - pass.Window.left, 0,
               geometry.Left + geometry.Width - pass.Window.left, row.Height};
    // The loop ends at the first column that starts at or past the bitmap's right edge.
    if (cell.left >= pass.Width) break;
    // Hidden columns, and under PaintMainOnly every column but the main one, paint nothing but
    // still pass control on to the next column.
    if (!geometry.Visible() || ((pass.Options & PaintMainOnly) != 0 && column != pass.MainColumn)) {
      column = NextPaintColumn(column);
      continue;
    }
    // A spanning cell's next column is the one after the last it took.
    TColumnIndex last = column;
    // Spanning is off under PaintMainOnly. order[] turns the returned display position back into a
    // column index.
    if (pass.AutoSpan && (pass.Options & PaintMainOnly) == 0)
      last = order[SpanPaintCell(row.Node, order, geometry.Position, cell)];
    const TColumnIndex next = NextPaintColumn(last);
    // A cell ending at or left of 0 is scrolled out of view; the walk still moves on to the next
    // column.
    if (cell.right > 0) {
      TPaintCell paintCell = LayOutPaintCell(pass, row, column, cell);
      PaintCell(pass, row, paintCell);
    }
    column = next;
  }
}

TBaseLazyTree::TPaintCell TBaseLazyTree::LayOutPaintCell(TPaintPass& pass, const TPaintRow& row,
                                                         TColumnIndex column, TRect cell) {
  PLazyNode node = row.Node;
  TPaintCell c;
  c.Cell = cell;
  c.IsMain = !pass.UseColumns || column == pass.MainColumn;
  uint32_t cellOptions = pass.Options;
  // The cell being edited drops its selection: the edited column's cell, or the single cell when
  // there are no columns.
  if (States().Contains(tsEditing) && node == FocusedNode() &&
      (column == editColumn_ || !pass.UseColumns))
    cellOptions &= ~PaintSelection;
  TLTPaintInfo& info = c.Info;
  info.Canvas = pass.Canvas;
  info.Node = node;
  info.Column = column;
  info.CellRect = cell;
  // A right-to-left cell is laid out from its right edge: margin,
  // indentation, images, and its alignment mirrored.
  c.RightToLeft = ColumnRightToLeft(column);
  info.Alignment = ColumnAlignment(column);
  // Example: taLeftJustify in a right-to-left column becomes taRightJustify, and taCenter stays as
  // it is.
  if (c.RightToLeft && info.Alignment != TAlignment::taCenter)
    info.Alignment = info.Alignment == TAlignment::taLeftJustify ? TAlignment::taRightJustify
                                                                 : TAlignment::taLeftJustify;
  info.RightToLeft = c.RightToLeft;
  // No column colour is painted without columns, for a selected node under full-row select while
  // selection is painted, or when the column takes coParentColor.
  if (!pass.UseColumns ||
      (node->Has(nsSelected) && pass.FullRow && (cellOptions & PaintSelection)) ||
      header_->Columns()->Items(column)->Options().Contains(coParentColor))
    cellOptions &= ~PaintColumnColor;
  info.PaintOptions = cellOptions;
  // The label width feeds LayoutCell here and, later, CellInnerRect's placement of the label.
  info.NodeWidth = GetNodeWidth(node, column, pass.Canvas);
  c.Pictures = CellPictures(node, column, c.IsMain);
  // The input from CellLayoutInput has this cell's span, the row's height and its alignment line
  // written over it before LayoutCell places the button, check, images and content.
  TCellLayoutInput in = CellLayoutInput(node, column, c.IsMain, c.Pictures);
  in.Left = cell.left;
  in.Right = cell.right;
  in.Height = row.Height;
  in.VAlign = row.VAlign;
  in.LabelWidth = info.NodeWidth;
  c.Layout = LayoutCell(in);
  info.ContentRect = ToRect(c.Layout.Content);
  return c;
}

void TBaseLazyTree::PaintCell(TPaintPass& pass, const TPaintRow& row, TPaintCell& c) {
  HDC dc = pass.Canvas->Handle();
  HRGN clip = nullptr;
  // With columns, each cell is clipped to its own span within the bitmap, so nothing spills into
  // its neighbours; the single cell without columns is not clipped.
  if (pass.UseColumns) {
    clip = CreateRectRgn(std::max<LONG>(c.Cell.left, 0), 0,
                         std::min<LONG>(c.Cell.right, pass.Width), row.Height);
    SelectClipRgn(dc, clip);
  }
  // Order matters. Grid lines first narrow the cell; colour and selection then fill the narrowed
  // cell. Tree lines and the button go over them, then the pictures, the text, the focus rectangle
  // and the owner's after-paint.
  PaintCellGridLines(pass, row, c);
  PaintCellBackground(c.Info, -pass.Window.left);
  if (c.IsMain) {
    PaintCellTreeLines(pass, row, c);
    PaintCellButton(pass, row, c);
  }
  PaintCellPictures(c);
  // The text of the cell being edited is not painted.
  if (!(States().Contains(tsEditing) && row.Node == FocusedNode() && c.Info.Column == editColumn_))
    DoPaintNode(c.Info);
  PaintCellFocus(pass, row, c);
  DoAfterCellPaint(pass.Canvas, row.Node, c.Info.Column, c.Cell);
  // SelectClipRgn works on a copy of the region, so the handle can be deleted once the clip is
  // cleared.
  if (clip) {
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
  }
}

void TBaseLazyTree::PaintCellGridLines(TPaintPass& pass, const TPaintRow& row, TPaintCell& c) {
  HDC dc = pass.Canvas->Handle();
  TLTPaintInfo& info = c.Info;
  if (pass.HorzGrid) {
    int left = c.Cell.left;
    int right = c.Cell.right - 1;
    if (c.IsMain && LineMode() == lmBands) {
      // Bands take the indentation: the line starts after it.
      const int indentation = static_cast<int>(row.Levels) * static_cast<int>(Indent);
      if (c.RightToLeft) {
        right -= indentation;
      } else {
        left += indentation;
      }
    }
    // The line takes the row's last pixel row, with the pattern keyed to the row's tree top so the
    // alternation matches the rows above and below.
    DrawHorzLine(dc, left, right, row.Height - 1, pass.Window.left, row.NodeTop);
    // The cell and the content lose that pixel row, so later fills do not cover the line.
    c.Cell.bottom -= 1;
    info.ContentRect.bottom = std::min(info.ContentRect.bottom, c.Cell.bottom);
  }
  // CellHasVertGridLine decides whether this cell gets a right-hand line. The line takes the
  // cell's last pixel column, which is then removed from the cell in the same way.
  if (pass.UseColumns && pass.VertGrid &&
      CellHasVertGridLine(row.Node, info.Column, c.RightToLeft)) {
    DrawVertLine(dc, 0, row.Height - 1, c.Cell.right - 1, pass.Window.left, row.NodeTop);
    c.Cell.right -= 1;
    info.ContentRect.right = std::min(info.ContentRect.right, c.Cell.right);
  }
  // Later steps and the owner see the narrowed cell through paintInfo.
  info.CellRect = c.Cell;
}

TRect TBaseLazyTree::CellInnerRect(const TLTPaintInfo& paintInfo) const {
  // With grid extensions the whole content rectangle counts. Otherwise PlaceLabel narrows it to
  // the label's width, placed by the alignment.
  if (treeOptions_->MiscOptions().Contains(toGridExtensions)) return paintInfo.ContentRect;
  return ToRect(
      PlaceLabel(ToCellRect(paintInfo.ContentRect), paintInfo.NodeWidth, paintInfo.Alignment));
}

TRect TBaseLazyTree::CellFullRowRect(const TLTPaintInfo& paintInfo, int rowLeft) {
  // rowLeft is the window's left negated, so this spans from tree x 0 across the larger of the
  // client width and RangeX, between the cell's top and bottom.
  TRect fullRow{rowLeft, paintInfo.CellRect.top, std::max(ClientWidth(), RangeX) + rowLeft,
                paintInfo.CellRect.bottom};
  // One pixel less on the right when vertical grid lines are on.
  if (treeOptions_->PaintOptions().Contains(toShowVertGridLines)) fullRow.right -= 1;
  return fullRow;
}

// The column's colour, the owner's content rectangle, the selection and the
// explorer look's hot item.
void TBaseLazyTree::PaintCellBackground(TLTPaintInfo& paintInfo, int rowLeft) {
  TCanvas* canvas = paintInfo.Canvas;
  HDC dc = canvas->Handle();
  PLazyNode node = paintInfo.Node;
  const TColumnIndex column = paintInfo.Column;
  const TLTPaintOptions paint = treeOptions_->PaintOptions();
  const bool fullRowSelect = treeOptions_->SelectionOptions().Contains(toFullRowSelect);
  const bool gridExtensions = treeOptions_->MiscOptions().Contains(toGridExtensions);
  const TRect cell = paintInfo.CellRect;
  // The column colour fills the cell after grid lines have narrowed it.
  if ((paintInfo.PaintOptions & PaintColumnColor) != 0) {
    canvas->Brush()->SetColor(static_cast<TColor>(header_->Columns()->Items(column)->Color()));
    canvas->FillRect(cell);
  }
  TRect cellContent = paintInfo.ContentRect;
  // The owner may change the content rectangle. The change is kept in paintInfo for the label,
  // selection and focus that follow.
  DoBeforeCellPaint(canvas, node, column, cpmPaint, cell, cellContent);
  paintInfo.ContentRect = cellContent;
  // The part the content takes, unless grid extensions fill the cell.
  const TRect inner = CellInnerRect(paintInfo);
  // Selection paints only in the focused column, unless full-row select gives it to every column.
  const bool inFocusedColumn = column == focusedColumn_ || fullRowSelect;
  // The explorer look draws the theme's tree items over the row across
  // the whole range (cut to the cell) or over the content.
  const TRect fullRow = CellFullRowRect(paintInfo, rowLeft);
  // A theme is opened only for the explorer look; without it, theme is null and the classic
  // selection is drawn instead.
  HTHEME theme = ExplorerTheme() ? OpenThemeData(Handle(), L"TREEVIEW") : nullptr;
  const bool hotCell =
      paint.Contains(toHotTrack) && node == HotNode() && (column == hotColumn_ || fullRowSelect);
  auto themedItem = [&](int state) {
    // With grid extensions or full-row select, the item spans the full row and is clipped to this
    // cell, so neighbouring cells join into one item. Otherwise it covers just the inner
    // rectangle, unclipped.
    const bool clipToCell = gridExtensions || fullRowSelect;
    const RECT r = clipToCell ? RECT{fullRow.left, fullRow.top, fullRow.right, fullRow.bottom}
                              : RECT{inner.left, inner.top, inner.right, inner.bottom};
    const RECT clipRect{cell.left, cell.top, cell.right, cell.bottom};
    DrawThemeBackground(theme, dc, TVP_TREEITEM, state, &r, clipToCell ? &clipRect : nullptr);
  };
  if (inFocusedColumn && (paintInfo.PaintOptions & PaintSelection) != 0 && node->Has(nsSelected)) {
    // The drop target always gets the classic selection. A hot selected cell skips this draw
    // because the hot-selected item is drawn just below.
    if (theme && node != DropTargetNode()) {
      if (!hotCell) themedItem(Focused() ? TREIS_SELECTED : TREIS_SELECTEDNOTFOCUS);
    } else {
      PaintCellSelection(canvas, gridExtensions || fullRowSelect ? cell : inner);
    }
  }
  // Hot items appear only under the explorer look. With toAlwaysHideSelection, a selected hot node
  // shows as plain hot.
  if (theme && hotCell)
    themedItem(node->Has(nsSelected) && !paint.Contains(toAlwaysHideSelection) ? TREIS_HOTSELECTED
                                                                               : TREIS_HOT);
  if (theme) CloseThemeData(theme);
}

void TBaseLazyTree::PaintCellTreeLines(TPaintPass& pass, const TPaintRow& row,
                                       const TPaintCell& c) {
  if (!pass.Paint.Contains(toShowTreeLines)) return;
  HDC dc = pass.Canvas->Handle();
  // Ordinary lines use the whole row height. Bands appear only when grid lines are being painted;
  // they come from GetBandImage and stop one pixel higher, above the horizontal grid line.
  if (LineMode() != lmBands) {
    DrawTreeLines(dc, row.Lines, TRect{c.Cell.left, 0, c.Cell.right, row.Height}, row.VAlign,
                  pass.Window.left, row.NodeTop, c.RightToLeft);
  } else if ((pass.Options & PaintGridLines) != 0) {
    PLazyNode node = row.Node;
    const TLineImage bands =
        GetBandImage(row.Lines, node->Has(nsExpanded) && !node->Has(nsAllChildrenHidden));
    DrawTreeLines(dc, bands, TRect{c.Cell.left, 0, c.Cell.right, row.Height - 1}, row.VAlign,
                  pass.Window.left, row.NodeTop, c.RightToLeft);
  }
}

void TBaseLazyTree::PaintCellButton(TPaintPass& pass, const TPaintRow& row, const TPaintCell& c) {
  const TCellRect& button = c.Layout.Button;
  // The button's place comes from the layout, and an empty rectangle means the node has no button.
  if (button.Empty()) return;
  // The glyph is hot only under toHotTrack, for the hot node, while hotButton_ is set.
  DrawNodeButton(pass.Canvas->Handle(), button.Left, button.Top, row.Node->Has(nsExpanded),
                 pass.Paint.Contains(toHotTrack) && row.Node == HotNode() && hotButton_);
}

void TBaseLazyTree::PaintCellPictures(const TPaintCell& c) {
  TCanvas* canvas = c.Info.Canvas;
  PLazyNode node = c.Info.Node;
  const TCellPictures& p = c.Pictures;
  const TCellLayout& layout = c.Layout;
  // Check, then state, then normal image, each only where the layout gave it a place; only the
  // normal image carries the overlay.
  if (!layout.Check.Empty())
    DrawCheckImage(canvas, node, layout.Check.Left, layout.Check.Top, p.CheckIndex, p.Ghosted);
  if (!layout.State.Empty())
    DrawNodeImage(canvas, node, p.StateList, c.Info.Column, p.StateIndex, layout.State.Left,
                  layout.State.Top, p.Ghosted, false);
  if (!layout.Normal.Empty())
    DrawNodeImage(canvas, node, p.NormalList, c.Info.Column, p.NormalIndex, layout.Normal.Left,
                  layout.Normal.Top, p.Ghosted, true);
}

void TBaseLazyTree::PaintCellFocus(TPaintPass& pass, const TPaintRow& row, const TPaintCell& c) {
  const TLTPaintOptions paint = pass.Paint;
  // In the explorer look with full-row select and no toExtendedFocus, every cell of the focused
  // row qualifies, not just the focused column.
  const bool explorerFocus =
      pass.Explorer && pass.FullRow && !treeOptions_->SelectionOptions().Contains(toExtendedFocus);
  if (!((c.Info.Column == focusedColumn_ || !pass.UseColumns || explorerFocus) &&
        (c.Info.PaintOptions & PaintFocusRect) && (Focused() || paint.Contains(toPopupMode)) &&
        row.Node == FocusedNode()))
    return;
  HDC dc = pass.Canvas->Handle();
  // With grid extensions the focus frames the whole cell, otherwise the label. The explorer look
  // replaces both with the full row inset by one pixel, which each cell's clip cuts to its own
  // part.
  TRect focus = pass.GridExtensions ? c.Cell : CellInnerRect(c.Info);
  if (pass.Explorer) {
    const TRect fullRow = CellFullRowRect(c.Info, -pass.Window.left);
    focus = TRect{fullRow.left + 1, fullRow.top + 1, fullRow.right - 1, fullRow.bottom - 1};
  }
  const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
  const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
  RECT fr{focus.left, focus.top, focus.right, focus.bottom};
  DrawFocusRect(dc, &fr);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
}

// Below the last row: the owner's, else the picture, the columns' colours
// or the tree's.
void TBaseLazyTree::PaintBelowRows(TPaintPass& pass, int rowTop) {
  // Nothing to do when the rows already reached the window's bottom.
  if (rowTop >= pass.WindowBottomInTarget) return;
  const THeaderLayout& layout = header_->Layout();
  const TLTPaintOptions paint = pass.Paint;
  const int width = pass.Width;
  const int height = pass.WindowBottomInTarget - rowTop;
  classlib::TBitmap* bitmap = pass.Bitmap;
  TCanvas* canvas = pass.Canvas;
  // Resized through height 0, as in PaintRow, so the area starts cleared.
  bitmap->SetSize(width, 0);
  bitmap->SetSize(width, height);
  const TRect area{0, 0, width, height};
  // Converts the area's target top back to tree coordinates, used for the tile origin, the grid
  // pattern and the band. With window top 0 and target y 0, rows ending at 300 give 300.
  const int treeTop = pass.Window.top + (rowTop - pass.TargetPoint.y);
  // An owner returning true has painted the area itself, so no fill is made; the band and the copy
  // still follow.
  if (!DoPaintBackground(canvas, area)) {
    if (pass.UseBackground) {
      PaintTiledBackground(canvas, area,
                           pass.StaticBackground ? TPoint{pass.TargetPoint.x, rowTop}
                                                 : TPoint{pass.Window.left, treeTop});
    } else {
      canvas->Brush()->SetColor(Color());
      canvas->FillRect(area);
      if (pass.UseColumns)
        for (int32_t index : layout.PositionToIndex()) {
          const TColumnGeometry& geometry = layout.Column(index);
          if (!geometry.Visible()) continue;
          TLazyTreeColumn* item = header_->Columns()->Items(index);
          canvas->Brush()->SetColor(item->Options().Contains(coParentColor)
                                        ? Color()
                                        : static_cast<TColor>(item->Color()));
          // Each visible column gets its strip in its own colour, or the tree's colour under
          // coParentColor, at its header left less the window's left.
          canvas->FillRect(TRect{geometry.Left - pass.Window.left, 0,
                                 geometry.Left + geometry.Width - pass.Window.left, height});
          // Full vertical grid lines carry each column's line down through the empty area. The
          // last visible column is left out under hoAutoResize.
          if ((pass.Options & PaintGridLines) != 0 && paint.Contains(toShowVertGridLines) &&
              paint.Contains(toFullVertGridLines) &&
              (index != pass.LastVisible || !pass.AutoResize))
            DrawVertLine(canvas->Handle(), 0, height - 1,
                         geometry.Left + geometry.Width - 1 - pass.Window.left, pass.Window.left,
                         treeTop);
        }
    }
  }
  if (pass.BandShown)
    DrawSelectionRectangle(canvas, area,
                           TRect{pass.Band.left, pass.Band.top - treeTop, pass.Band.right,
                                 pass.Band.bottom - treeTop});
  BitBlt(pass.TargetDC, pass.TargetPoint.x, rowTop, width, height, canvas->Handle(), 0, 0, SRCCOPY);
}

int TBaseLazyTree::PaintOffsetX() {
  // Columns narrower than a mirrored view stand flush right, where the
  // header and the hit test put them.
  THeaderLayout& layout = header_->Layout();
  // The plain offset applies unless the header is visible, has a shown column and the view is
  // right-to-left; then ComputeRTLOffset's amount is taken off.
  if (!header_->Options().Contains(hoVisible) || layout.FirstShownColumn() <= NoColumn ||
      !UseRightToLeftAlignment())
    return EffectiveOffsetX();
  return EffectiveOffsetX() - ComputeRTLOffset(true);
}

void TBaseLazyTree::Paint() {
  // updateRect_ was stored by WMPaint; an empty one paints nothing.
  const TRect r = updateRect_;
  if (IsEmptyRect(r)) return;
  const int offsetX = PaintOffsetX();
  const int fixedWidth = header_->Layout().FixedColumnsWidth();
  if (fixedWidth > 0) {
    // Fixed columns stay where they are: the client area left of them is
    // painted unscrolled, the rest with the horizontal offset.
    const int clientWidth = ClientWidth();
    const int clientHeight = ClientHeight();
    // The fixed part covers x 0 to the smaller of the fixed width and the client width, scrolled
    // only vertically and placed at target 0. The whole client height is painted here, not just
    // the update rectangle.
    PaintTree(Canvas(),
              TRect{0, -offsetY_, std::min(fixedWidth, clientWidth), clientHeight - offsetY_},
              TPoint{0, 0}, 0x3F);
    // The scrolled part starts at the fixed width, shifted by the horizontal offset. With fixed
    // width 100 and offset 40, tree x 140 lands at target x 100.
    if (clientWidth > fixedWidth)
      PaintTree(
          Canvas(),
          TRect{fixedWidth + offsetX, -offsetY_, clientWidth + offsetX, clientHeight - offsetY_},
          TPoint{fixedWidth, 0}, 0x3F);
    return;
  }
  // Without fixed columns only the update rectangle is painted: its client coordinates shifted by
  // the offsets give the tree window, and it is copied back to its own client position.
  const TRect window{r.left + offsetX, r.top - offsetY_, r.right + offsetX, r.bottom - offsetY_};
  PaintTree(Canvas(), window, TPoint{r.left, r.top}, 0x3F);
}

void TBaseLazyTree::WMPaint(classlib::TMessage& message) {
  RECT update{};
  // A non-zero wParam is a DC supplied by the sender, so the whole client area is taken. Otherwise
  // the update rectangle is read without erasing, before the base handler runs.
  if (message.WParam != 0) {
    GetClientRect(Handle(), &update);
  } else {
    GetUpdateRect(Handle(), &update, FALSE);
  }
  updateRect_ = TRect{update.left, update.top, update.right, update.bottom};
  TCustomControl::WMPaint(message);
}

void TBaseLazyTree::PaintBorder(HDC dc) {
  const bool bevel = BevelKind != bkNone && (BevelInner != bvNone || BevelOuter != bvNone);
  // There is nothing to draw without a bevel that has some cut and without a border width.
  if (!bevel && BorderWidth() <= 0) return;
  const TRect insets = BorderInsets();
  // The window's rectangle inside BorderInsets, in window-DC coordinates.
  RECT outer{insets.left, insets.top, Width() - insets.right, Height() - insets.bottom};
  const TRect ring = FrameRing();
  const int width = BorderWidth();
  // The ring of BorderWidth inside the bevel, the bevel outside it.
  RECT inner{outer.left + ring.left - width, outer.top + ring.top - width,
             outer.right - (ring.right - width), outer.bottom - (ring.bottom - width)};
  if (bevel) {
    // bvRaised and bvLowered pick the matching DrawEdge flag, and any other cut adds none. When
    // both cuts add nothing, edge stays 0 and the bevel is skipped.
    auto cut = [](TBevelCut c, UINT raised, UINT sunken) -> UINT {
      return c == bvRaised ? raised : c == bvLowered ? sunken : 0;
    };
    const UINT edge = cut(BevelInner, BDR_RAISEDINNER, BDR_SUNKENINNER) |
                      cut(BevelOuter, BDR_RAISEDOUTER, BDR_SUNKENOUTER);
    // Only the four side bits of BevelEdges pass into DrawEdge's flags.
    UINT flags = BevelEdges & (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM);
    if (BevelKind == bkFlat || !Ctl3D()) flags |= BF_FLAT;
    if (BevelKind == bkSoft) flags |= BF_SOFT;
    if (edge != 0) {
      // One pixel per cut: a wider bevel is filled with the face colour first.
      HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
      RECT band = outer;
      // Four strips between outer and inner (left, top, right, bottom) are filled, each only when
      // it has area.
      for (RECT strip : {RECT{band.left, band.top, inner.left, band.bottom},
                         RECT{band.left, band.top, band.right, inner.top},
                         RECT{inner.right, band.top, band.right, band.bottom},
                         RECT{band.left, inner.bottom, band.right, band.bottom}})
        if (strip.right > strip.left && strip.bottom > strip.top) FillRect(dc, &strip, face);
      DrawEdge(dc, &band, edge, flags);
    }
  }
  // The border ring is width pixels inside inner on every side. It is filled strip by strip, and
  // strips with no area are skipped.
  if (width > 0) {
    HBRUSH brush = CreateSolidBrush(classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(7))));
    const RECT client{inner.left + width, inner.top + width, inner.right - width,
                      inner.bottom - width};
    for (RECT strip : {RECT{inner.left, inner.top, client.left, inner.bottom},
                       RECT{inner.left, inner.top, inner.right, client.top},
                       RECT{client.right, inner.top, inner.right, inner.bottom},
                       RECT{inner.left, client.bottom, inner.right, inner.bottom}})
      if (strip.right > strip.left && strip.bottom > strip.top) FillRect(dc, &strip, brush);
    DeleteObject(brush);
  }
}

namespace {

// The theme's border over the window's outer edge ring (the SM_CXEDGE by
// SM_CYEDGE band a client edge takes): no theme part is a tree's own
// border, so the edit's text part draws it, dimmed while the window is
// disabled. dc: the window's (0, 0 its corner).
void PaintThemedEdge(HWND wnd, HDC dc, HTHEME theme) {
  RECT window{};
  GetWindowRect(wnd, &window);
  // The window rectangle moved to (0, 0), matching the window DC's origin.
  const RECT all{0, 0, window.right - window.left, window.bottom - window.top};
  const int cx = GetSystemMetrics(SM_CXEDGE);
  const int cy = GetSystemMetrics(SM_CYEDGE);
  const int saved = SaveDC(dc);
  // Excluding the inside leaves only the edge ring for the theme to paint. SaveDC and RestoreDC
  // put the DC's clip back afterwards.
  ExcludeClipRect(dc, all.left + cx, all.top + cy, all.right - cx, all.bottom - cy);
  DrawThemeBackground(theme, dc, EP_EDITTEXT, IsWindowEnabled(wnd) ? ETS_NORMAL : ETS_DISABLED,
                      &all, nullptr);
  RestoreDC(dc, saved);
}

}  // namespace

void TBaseLazyTree::WMNCPaint(classlib::TMessage& message) {
  // Under themes a client edge is the theme's border: the system paints
  // its frame and bars everywhere but on the edge ring. Without a theme
  // to draw it (none active, or none for the window) the system's edge
  // stays.
  HTHEME theme = nullptr;
  // A theme is used only when the tree uses themes, themes are active, and the window has a client
  // edge.
  if (States().Contains(tsUseThemes) && IsThemeActive() &&
      (GetWindowLongW(Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0)
    theme = OpenThemeData(Handle(), L"EDIT");
  classlib::TScopeExit closeTheme([&] {
    if (theme) CloseThemeData(theme);
  });
  if (theme) {
    RECT inside{};
    GetWindowRect(Handle(), &inside);
    // The region the system may paint is the window less the edge ring, in screen coordinates.
    InflateRect(&inside, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    HRGN region = CreateRectRgnIndirect(&inside);
    // wParam 1 (or 0) asks for the whole frame; otherwise a screen region.
    if (message.WParam > 1)
      CombineRgn(region, region, reinterpret_cast<HRGN>(message.WParam), RGN_AND);
    // A copy of the message carries the new region, so message.WParam stays the caller's for the
    // DC below.
    classlib::TMessage system = message;
    system.WParam = reinterpret_cast<WPARAM>(region);
    TCustomControl::WndProc(system);
    DeleteObject(region);
  } else {
    // The system's frame and bars first, then the ring inside them.
    TCustomControl::WndProc(message);
  }
  // DCX_WINDOW gives a DC over the whole window with its origin at the window's corner; DCX_CACHE
  // takes it from the cache that ReleaseDC returns it to.
  UINT flags = DCX_CACHE | DCX_CLIPSIBLINGS | DCX_WINDOW | DCX_VALIDATE;
  HRGN region = nullptr;
  if (message.WParam > 1) {
    // The DC takes the region over: a copy, the caller keeps its own.
    region = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(region, reinterpret_cast<HRGN>(message.WParam), nullptr, RGN_COPY);
    flags |= DCX_INTERSECTRGN;
  }
  HDC dc = GetDCEx(Handle(), region, flags);
  // Without a DC, the copied region is deleted here, since no DC took it over.
  if (!dc) {
    if (region) DeleteObject(region);
    return;
  }
  // Border first, then the header band inside the ring, then the themed edge over the outer ring
  // last.
  PaintBorder(dc);
  // The header band lies inside the ring.
  PaintHeaderBand(*this, dc);
  if (theme) PaintThemedEdge(Handle(), dc, theme);
  ReleaseDC(Handle(), dc);
  message.Result = 0;
}

void TBaseLazyTree::WMEnable(classlib::TMessage& message) {
  TCustomControl::WndProc(message);
  // The themed border shows whether the window takes input.
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
}

void TBaseLazyTree::WMPrint(classlib::TMessage& message) {
  // With PRF_CHECKVISIBLE, a hidden window prints nothing.
  if ((message.LParam & PRF_CHECKVISIBLE) != 0 && !IsWindowVisible(Handle())) return;
  TCustomControl::WndProc(message);
  // The base handler prints first. For non-client printing, the border and header band are then
  // drawn into the same DC.
  if ((message.LParam & PRF_NONCLIENT) != 0) {
    const auto dc = reinterpret_cast<HDC>(message.WParam);
    PaintBorder(dc);
    PaintHeaderBand(*this, dc);
  }
}

void TBaseLazyTree::WMPrintClient(classlib::TMessage& message) {
  if ((message.LParam & PRF_CHECKVISIBLE) != 0 && !IsWindowVisible(Handle())) return;
  auto* canvas = classlib::New<TCanvas>();
  // The guard detaches the sender's DC from the canvas before freeing it, so the DC stays the
  // sender's.
  classlib::TScopeExit cleanup([&] {
    canvas->SetHandle(nullptr);
    classlib::Free(canvas);
  });
  canvas->SetHandle(reinterpret_cast<HDC>(message.WParam));
  const TRect client{0, 0, ClientWidth(), ClientHeight()};
  const int offsetX = PaintOffsetX();
  // The whole client area is painted at target (0, 0), scrolled by the same offsets as Paint but
  // with the flags 0x3D in place of Paint's 0x3F.
  const TRect window{offsetX, -offsetY_, client.right + offsetX, client.bottom - offsetY_};
  PaintTree(canvas, window, TPoint{0, 0}, 0x3D);
}

}  // namespace kelm::lazytree
