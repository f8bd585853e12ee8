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

bool IsEmptyRect(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The line pattern's 8 x 8 cells over the tree's own coordinates (the
// dotted one a one-pixel checkerboard: drawn where x + y is even), so lines
// continue from row to row and across separately painted areas. A 0 bit
// (the row's high bit for x = 0) is drawn in the line's colour; a 1 bit in
// the gap colour, or left as it is without one.
void PatternLine(HDC dc, int x1, int y1, int x2, int y2, COLORREF color, int originX, int originY,
                 const uint8_t* pattern, COLORREF gap = CLR_NONE) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if ((pattern[(y + originY) & 7] & (0x80 >> ((x + originX) & 7))) == 0)
        SetPixelV(dc, x, y, color);
      else if (gap != CLR_NONE)
        SetPixelV(dc, x, y, gap);
}

}  // namespace

void TBaseLazyTree::DrawTreeLinesAt(HDC dc, const TLineImage& lines, TRect cell, int vAlign,
                                    int originX, int originY, bool rightToLeft) {
  // Bands are drawn in the grid's colour.
  const COLORREF color =
      classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(LineMode() == lmBands ? 4 : 5)));
  const int indent = static_cast<int>(Indent);
  const int half = indent / 2;
  const int bottom = cell.bottom - 1;
  for (size_t level = 0; level < lines.size(); ++level) {
    // Each step drawn as left to right; a right-to-left step is its mirror
    // image, the steps running from the cell's right edge.
    const int step = static_cast<int>(level) * indent;
    const int stepLeft = rightToLeft ? cell.right - step - indent : cell.left + step;
    const int x = stepLeft;
    const int xm = x + half;
    const int right = x + indent - 1;
    auto mirror = [&](int px) { return rightToLeft ? stepLeft + right - px : px; };
    auto line = [&](int x1, int y1, int x2, int y2) {
      PatternLine(dc, mirror(x1), y1, mirror(x2), y2, color, originX, originY, linePattern_);
    };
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
  PatternLine(dc, left, y, right, y, classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(4))),
              originX, originY, linePattern_, classlib::ColorToRGB(Color()));
}

void TBaseLazyTree::DrawVertLine(HDC dc, int top, int bottom, int x, int originX, int originY) {
  PatternLine(dc, x, top, x, bottom, classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(4))),
              originX, originY, linePattern_, classlib::ColorToRGB(Color()));
}

void TBaseLazyTree::PrepareLinePattern() {
  for (int row = 0; row < 8; ++row)
    linePattern_[row] = LineStyle() == lsSolid ? 0 : (row % 2 == 0 ? 0x55 : 0xAA);
  if (LineStyle() != lsCustomStyle) return;
  void* bits = nullptr;
  DoGetLineStyle(bits);
  // Eight 16-bit rows, the low byte used.
  if (bits)
    for (int row = 0; row < 8; ++row)
      linePattern_[row] = static_cast<uint8_t>(static_cast<const uint16_t*>(bits)[row] & 0xFF);
}

bool TBaseLazyTree::ExplorerTheme() const {
  return TreeUnitFlags().IsWinVistaOrAbove && States().Contains(tsUseThemes) &&
         treeOptions_->PaintOptions().Contains(toUseExplorerTheme);
}

void TBaseLazyTree::DrawButtonAt(HDC dc, int x, int y, bool expanded, bool hot) {
  const int size = ButtonWidth;
  const bool explorer = ExplorerTheme();
  if (explorer) {
    // The theme draws all of it over the main column's colour.
    const TColumnIndex main = HeaderMainColumn();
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
    Polygon(dc, expanded ? minus : plus, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  } else if (ButtonFillMode() == fmShaded) {
    HBITMAP& stored = expanded ? shadedMinus_ : shadedPlus_;
    if (!stored)
      stored = static_cast<HBITMAP>(LoadImageW(classlib::HInstance(),
                                               expanded ? L"LT_XPBUTTONMINUS" : L"LT_XPBUTTONPLUS",
                                               IMAGE_BITMAP, 0, 0, 0));
    if (stored) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(source, stored);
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
        const bool edge = dx == 0 || dy == 0 || dx == size - 1 || dy == size - 1;
        if (edge || filled) SetPixelV(dc, x + dx, y + dy, edge ? frame : fill);
      }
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
  if (paint.Contains(toUseBlendedImages) && (Focused() || paint.Contains(toGhostedIfUnfocused)))
    blend = ghosted ||
            (selected && !treeOptions_->SelectionOptions().Contains(toFullRowSelect) &&
             !treeOptions_->MiscOptions().Contains(toGridExtensions)) ||
            (node->Has(nsCutOrCopy) && States().Contains(tsCutPending));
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
  const COLORREF back = selected && !ghosted ? CLR_DEFAULT : classlib::ColorToRGB(Color());
  HIMAGELIST list = images->Handle();
  HDC dc = canvas->Handle();
  const UINT mark = overlay >= 0 && overlay < 15 ? INDEXTOOVERLAYMASK(overlay + 1) : 0;
  ImageList_DrawEx(list, index, dc, x, y, 0, 0, back, CLR_DEFAULT, style | mark);
  if (overlay >= 15) ImageList_DrawEx(list, overlay, dc, x, y, 0, 0, back, CLR_DEFAULT, style);
}

void TBaseLazyTree::EraseRowAsSelected(TCanvas* canvas, TRect row) {
  const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
  canvas->Brush()->SetColor(static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6)));
  canvas->Pen()->SetColor(static_cast<TColor>(Colors()->Color(focusedLook ? 9 : 10)));
  const int radius = static_cast<int>(SelectionCurveRadius());
  canvas->RoundRect(row.left, row.top, row.right, row.bottom, radius, radius);
}

void TBaseLazyTree::PaintCellSelection(TCanvas* canvas, TRect inner) {
  const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
  const TColor fill = static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6));
  const TColor border = static_cast<TColor>(Colors()->Color(focusedLook ? 9 : 10));
  if (treeOptions_->PaintOptions().Contains(toUseBlendedSelection)) {
    HDC dc = canvas->Handle();
    classlib::TBitmap* bitmap = rowBitmap_;
    TRect r = inner;
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, bitmap->Width());
    r.bottom = std::min<LONG>(r.bottom, bitmap->Height());
    if (IsEmptyRect(r)) return;
    BlendRect(dc, dc, r, TPoint{r.left, r.top}, BlendColor, SelectionBlendFactor,
              static_cast<int32_t>(classlib::ColorToRGB(fill)));
    return;
  }
  canvas->Brush()->SetColor(fill);
  canvas->Pen()->SetColor(border);
  const int radius = static_cast<int>(SelectionCurveRadius());
  canvas->RoundRect(inner.left, inner.top, inner.right, inner.bottom, radius, radius);
}

void TBaseLazyTree::DrawSelectionRectangle(TCanvas* canvas, TRect row, TRect band) {
  HDC dc = canvas->Handle();
  if (TreeUnitFlags().MMXAvailable &&
      (DrawSelectionMode == smBlendedRectangle || States().Contains(tsUseThemes))) {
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
  const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
  const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
  const RECT frame{band.left, band.top, band.right, band.bottom};
  DrawFocusRect(dc, &frame);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
}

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

int TBaseLazyTree::CheckImageIndex(PLazyNode node) {
  return lazytree::CheckImageIndex(static_cast<TCheckType>(node->CheckType),
                                   static_cast<TCheckState>(node->CheckState),
                                   node->Has(nsDisabled) || !Enabled(), node == HotNode());
}

void TBaseLazyTree::DrawCheckImage(TCanvas* canvas, PLazyNode node, int x, int y, int index,
                                   bool ghosted) {
  if (States().Contains(tsUseThemes) && CheckImageKind() == ckSystemDefault && index > 0 &&
      index <= 24) {
    if (HTHEME theme = OpenThemeData(Handle(), L"BUTTON")) {
      // The table's rows: radio buttons 1-8, check boxes 9-20, buttons
      // 21-24, each in the theme's state order.
      int part = BP_RADIOBUTTON;
      int state = index;
      if (index > 20) {
        part = BP_PUSHBUTTON;
        state = index - 20;
      } else if (index > 8) {
        part = BP_CHECKBOX;
        state = index - 8;
      }
      const RECT r{x - 1, y, x + 16, y + 16};
      DrawThemeBackground(theme, canvas->Handle(), part, state, &r, nullptr);
      CloseThemeData(theme);
      if (part == BP_PUSHBUTTON)
        if (TCustomImageList* marks = CheckImageSet(cisUtilities)) marks->Draw(canvas, x - 1, y, 4);
      return;
    }
  }
  TCustomImageList* list = CheckImages;
  if (!list || index < 0 || index >= list->Count()) return;
  uint32_t fore = ColorToRef(static_cast<uint32_t>(list->BlendColor()));
  if (node->Has(nsSelected) && !ghosted) {
    const bool focusedLook = Focused() || treeOptions_->PaintOptions().Contains(toPopupMode);
    fore = classlib::ColorToRGB(static_cast<TColor>(Colors()->Color(focusedLook ? 3 : 6)));
  }
  ImageList_DrawEx(list->Handle(), index, canvas->Handle(), x, y, 0, 0,
                   ColorToRef(static_cast<uint32_t>(list->BkColor())), fore, ILD_TRANSPARENT);
}

size_t TBaseLazyTree::SpanPaintCell(PLazyNode node, const std::vector<int32_t>& order,
                                    size_t position, TRect& cell) {
  const THeaderLayout& layout = header_->Layout();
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
  if (States().Contains(tsPainting)) return;
  DoStateChange({tsPainting});
  rowBitmap_ = classlib::New<classlib::TBitmap>();
  classlib::TScopeExit cleanup([&] {
    classlib::Free(rowBitmap_);
    rowBitmap_ = nullptr;
    DoStateChange({}, {tsPainting});
  });
  PaintRows(target, window, targetPoint, paintOptions);
}

void TBaseLazyTree::PaintRows(TCanvas* target, TRect window, TPoint targetPoint,
                              uint32_t paintOptions) {
  DoBeforePaint(target);
  const TLTPaintOptions paint = treeOptions_->PaintOptions();
  const bool fullRow = treeOptions_->SelectionOptions().Contains(toFullRowSelect);
  const bool gridExtensions = treeOptions_->MiscOptions().Contains(toGridExtensions);
  const bool checksUsed = treeOptions_->MiscOptions().Contains(toCheckSupport) && CheckImages;
  const bool horzGrid = (paintOptions & PaintGridLines) != 0 && paint.Contains(toShowHorzGridLines);
  const bool vertGrid = (paintOptions & PaintGridLines) != 0 && paint.Contains(toShowVertGridLines);
  const bool autoResize = header_->Options().Contains(hoAutoResize);
  const bool autoSpan = treeOptions_->AutoOptions().Contains(toAutoSpanColumns);
  const bool explorer = ExplorerTheme();
  const bool useBackground = treeOptions_->PaintOptions().Contains(toShowBackground) &&
                             (paintOptions & PaintBackground) != 0 && Background() != nullptr;
  const bool staticBackground = treeOptions_->PaintOptions().Contains(toStaticBackground);
  if (paint.Contains(toAlwaysHideSelection) || (!Focused() && paint.Contains(toHideSelection)))
    paintOptions &= ~PaintSelection;
  if (paint.Contains(toHideFocusRect)) paintOptions &= ~PaintFocusRect;
  const THeaderLayout& layout = header_->Layout();
  const bool useColumns = layout.Count() > 0;
  const TColumnIndex mainColumn = useColumns ? HeaderMainColumn() : NoColumn;
  // The last visible column gets no grid line at its right under
  // hoAutoResize.
  TColumnIndex lastVisible = NoColumn;
  for (int32_t index : layout.PositionToIndex())
    if (layout.Column(index).Visible()) lastVisible = index;
  const int width = window.right - window.left;
  classlib::TBitmap* bitmap = rowBitmap_;
  bitmap->SetPixelFormat(classlib::TPixelFormat::pf32bit);
  TCanvas* canvas = bitmap->Canvas();
  HDC targetDC = target->Handle();
  const int windowBottomInTarget = targetPoint.y + (window.bottom - window.top);

  // The rubber band in target coordinates across, tree coordinates down.
  TRect band{};
  bool bandShown = false;
  if (States().Contains(tsDrawSelecting)) {
    const TRect b = NormalizeRect(bandRect_);
    band = TRect{b.left + offsetX_ - targetPoint.x, b.top, b.right + offsetX_ - targetPoint.x,
                 b.bottom};
    bandShown = !IsEmptyRect(band);
  }
  int nodeTop = 0;
  PLazyNode node = GetNodeAt(0, window.top, false, nodeTop);
  int rowTop = targetPoint.y + (node ? nodeTop - window.top : 0);

  while (node != nullptr && rowTop < windowBottomInTarget) {
    const int height = static_cast<int>(NodeHeight(node));
    const uint32_t levels = GetNodeLevel(node) + (paint.Contains(toShowRoot) ? 1 : 0);
    const TLineImage lines =
        GetLineImage(*this, node, paint.Contains(toShowTreeLines), paint.Contains(toShowRoot),
                     paint.Contains(toChildrenAbove));
    int selectionLevel = 0;
    for (PLazyNode p = node->Parent; p != nullptr && p != RootNode(); p = p->Parent)
      if (p->Has(nsSelected)) ++selectionLevel;
    if (node->Has(nsSelected) && !paint.Contains(toChildrenAbove)) ++selectionLevel;
    if ((paintOptions & PaintSelectedOnly) == 0 || selectionLevel > 0) {
      if (bitmap->Height() != height) {
        // Height 0 first: a resized row starts cleared.
        bitmap->SetSize(width, 0);
        bitmap->SetSize(width, height);
      } else if (bitmap->Width() != width) {
        bitmap->SetSize(width, height);
      }
      HDC dc = canvas->Handle();
      const int buttonHeight = paint.Contains(toShowButtons) ? ButtonWidth : 0;
      const int imageHeight = Images ? Images->Height() : (StateImages ? StateImages->Height() : 0);
      const int vAlign =
          ComputeVAlign(NodeAlignment, node->Align, height, imageHeight, buttonHeight);
      const TRect itemRect{0, 0, width, height};
      if (!DoBeforeItemPaint(canvas, node, itemRect)) {
        TColor eraseColor = Color();
        TItemEraseAction action = eaDefault;
        DoBeforeItemErase(canvas, node, itemRect, eraseColor, action);
        if (action == eaDefault && useBackground) {
          // Tiles continue from row to row: placed by the row's place in
          // the tree, or in the window under toStaticBackground.
          PaintTiledBackground(
              canvas, itemRect,
              staticBackground ? TPoint{targetPoint.x, rowTop} : TPoint{window.left, nodeTop});
        } else if (action == eaDefault && (paintOptions & PaintSelection) != 0 &&
                   node->Has(nsSelected) && fullRow && !explorer &&
                   !paint.Contains(toUseBlendedSelection)) {
          // A selected full row is one rounded shape; the cells' own
          // rounded selections go over it, so no tree colour shows
          // between them.
          canvas->Brush()->SetColor(Color());
          canvas->FillRect(itemRect);
          EraseRowAsSelected(canvas, TRect{itemRect.left, itemRect.top, itemRect.right,
                                           itemRect.bottom - (horzGrid ? 1 : 0)});
        } else if (action != eaNone) {
          canvas->Brush()->SetColor(action == eaColor ? eraseColor : Color());
          canvas->FillRect(itemRect);
        }
        DoAfterItemErase(canvas, node, itemRect);

        // Cells in display order; without columns one cell spans the row.
        const std::vector<int32_t>& order = layout.PositionToIndex();
        const size_t cellCount = useColumns ? order.size() : 1;
        for (size_t position = 0; position < cellCount; ++position) {
          const TColumnIndex column = useColumns ? order[position] : NoColumn;
          // Without columns the cell spans the tree's width (a right-to-left
          // row is laid out from its right end, whatever part is painted).
          TRect cell{-window.left, 0, std::max(ClientWidth(), RangeX) - window.left, height};
          if (useColumns) {
            const TColumnGeometry& geometry = layout.Column(column);
            if (!geometry.Visible()) continue;
            if ((paintOptions & PaintMainOnly) != 0 && column != mainColumn) continue;
            cell.left = geometry.Left - window.left;
            cell.right = cell.left + geometry.Width;
            if (autoSpan && (paintOptions & PaintMainOnly) == 0)
              position = SpanPaintCell(node, order, position, cell);
          }
          if (cell.left >= width) break;
          if (cell.right <= 0) continue;
          const bool isMain = !useColumns || column == mainColumn;
          uint32_t cellOptions = paintOptions;
          if (States().Contains(tsEditing) && node == FocusedNode() &&
              (column == editColumn_ || !useColumns))
            cellOptions &= ~PaintSelection;
          TLTPaintInfo info;
          info.Canvas = canvas;
          info.Node = node;
          info.Column = column;
          info.CellRect = cell;
          // A right-to-left cell is laid out from its right edge: margin,
          // indentation, images, and its alignment mirrored.
          const bool rtl = ColumnRightToLeft(column);
          info.Alignment = ColumnAlignment(column);
          if (rtl && info.Alignment != TAlignment::taCenter)
            info.Alignment = info.Alignment == TAlignment::taLeftJustify
                                 ? TAlignment::taRightJustify
                                 : TAlignment::taLeftJustify;
          info.RightToLeft = rtl;
          if (!useColumns || (node->Has(nsSelected) && fullRow && (cellOptions & PaintSelection)) ||
              header_->Columns()->Items(column)->Options().Contains(coParentColor))
            cellOptions &= ~PaintColumnColor;
          info.PaintOptions = cellOptions;
          info.NodeWidth = GetNodeWidth(node, column, canvas);
          TRect content = cell;
          if (rtl) {
            content.right -= Margin;
          } else {
            content.left += Margin;
          }
          const int indentation = isMain ? static_cast<int>(levels) * static_cast<int>(Indent) : 0;
          int lead = indentation;
          // The next image's x, from the leading edge.
          auto place = [&](int imageWidth) {
            const int at = rtl ? content.right - lead - imageWidth : content.left + lead;
            lead += imageWidth + 2;
            return at;
          };
          bool ghosted = false;
          const int checkIndex = isMain && checksUsed ? CheckImageIndex(node) : -1;
          const int checkX = checkIndex >= 0 ? place(CheckImages->Width()) : 0;
          int stateIndex = -1;
          if (StateImages) DoGetImageIndex(node, ikState, column, ghosted, stateIndex);
          int normalIndex = -1;
          if (Images)
            DoGetImageIndex(node, node->Has(nsSelected) ? ikSelected : ikNormal, column, ghosted,
                            normalIndex);
          const int stateX = stateIndex >= 0 ? place(StateImages->Width()) : 0;
          const int normalX = normalIndex >= 0 ? place(Images->Width()) : 0;
          if (rtl) {
            content.right -= lead;
          } else {
            content.left += lead;
          }
          info.ContentRect = content;

          HRGN clip = nullptr;
          if (useColumns) {
            clip = CreateRectRgn(std::max<LONG>(cell.left, 0), 0, std::min<LONG>(cell.right, width),
                                 height);
            SelectClipRgn(dc, clip);
          }
          if (horzGrid) {
            int left = cell.left;
            int right = cell.right - 1;
            if (isMain && LineMode() == lmBands) {
              if (rtl) {
                right -= indentation;
              } else {
                left += indentation;
              }
            }
            DrawHorzLine(dc, left, right, height - 1, window.left, nodeTop);
            cell.bottom -= 1;
            info.ContentRect.bottom = std::min(info.ContentRect.bottom, cell.bottom);
          }
          bool reportedEmpty = false;
          if (rtl && OnGetCellIsEmpty) OnGetCellIsEmpty(this, node, column, reportedEmpty);
          if (useColumns && vertGrid && (column != lastVisible || !autoResize) && !reportedEmpty) {
            DrawVertLine(dc, 0, height - 1, cell.right - 1, window.left, nodeTop);
            cell.right -= 1;
            info.ContentRect.right = std::min(info.ContentRect.right, cell.right);
          }
          info.CellRect = cell;
          if ((cellOptions & PaintColumnColor) != 0) {
            canvas->Brush()->SetColor(
                static_cast<TColor>(header_->Columns()->Items(column)->Color()));
            canvas->FillRect(cell);
          }
          TRect cellContent = info.ContentRect;
          DoBeforeCellPaint(canvas, node, column, cpmPaint, cell, cellContent);
          info.ContentRect = cellContent;
          // The part the content takes, unless grid extensions fill the cell.
          TRect inner = info.ContentRect;
          if (!gridExtensions) {
            if (info.Alignment == TAlignment::taRightJustify) {
              inner.left = std::max<LONG>(inner.left, inner.right - info.NodeWidth);
            } else if (info.Alignment == TAlignment::taCenter) {
              inner.left = (inner.left + inner.right - info.NodeWidth) / 2;
              inner.right = inner.left + info.NodeWidth;
            } else {
              inner.right = std::min<LONG>(inner.right, inner.left + info.NodeWidth);
            }
          }
          const bool inFocusedColumn = column == focusedColumn_ || fullRow;
          // The explorer look draws the theme's tree items over the row
          // across the whole range (cut to the cell) or over the content.
          TRect fullRowRect{-window.left, cell.top, std::max(ClientWidth(), RangeX) - window.left,
                            cell.bottom};
          if (paint.Contains(toShowVertGridLines)) fullRowRect.right -= 1;
          HTHEME theme = explorer ? OpenThemeData(Handle(), L"TREEVIEW") : nullptr;
          const bool hotCell =
              paint.Contains(toHotTrack) && node == HotNode() && (column == hotColumn_ || fullRow);
          auto themedItem = [&](int state) {
            const bool clipToCell = gridExtensions || fullRow;
            const RECT r = clipToCell ? RECT{fullRowRect.left, fullRowRect.top, fullRowRect.right,
                                             fullRowRect.bottom}
                                      : RECT{inner.left, inner.top, inner.right, inner.bottom};
            const RECT clipRect{cell.left, cell.top, cell.right, cell.bottom};
            DrawThemeBackground(theme, dc, TVP_TREEITEM, state, &r,
                                clipToCell ? &clipRect : nullptr);
          };
          if (inFocusedColumn && (cellOptions & PaintSelection) != 0 && node->Has(nsSelected)) {
            if (theme && node != DropTargetNode()) {
              if (!hotCell) themedItem(Focused() ? TREIS_SELECTED : TREIS_SELECTEDNOTFOCUS);
            } else {
              TRect selected = inner;
              if (gridExtensions || fullRow) selected = cell;
              PaintCellSelection(canvas, selected);
            }
          }
          if (theme && hotCell)
            themedItem(node->Has(nsSelected) && !paint.Contains(toAlwaysHideSelection)
                           ? TREIS_HOTSELECTED
                           : TREIS_HOT);
          if (theme) CloseThemeData(theme);
          if (isMain) {
            if (paint.Contains(toShowTreeLines)) {
              if (LineMode() != lmBands) {
                DrawTreeLinesAt(dc, lines, TRect{cell.left, 0, cell.right, height}, vAlign,
                                window.left, nodeTop, rtl);
              } else if ((paintOptions & PaintGridLines) != 0) {
                const TLineImage bands =
                    GetBandImage(lines, node->Has(nsExpanded) && !node->Has(nsAllChildrenHidden));
                DrawTreeLinesAt(dc, bands, TRect{cell.left, 0, cell.right, height - 1}, vAlign,
                                window.left, nodeTop, rtl);
              }
            }
            if (paint.Contains(toShowButtons) && node->Has(nsHasChildren) &&
                (!node->Has(nsAllChildrenHidden) ||
                 !treeOptions_->AutoOptions().Contains(toAutoHideButtons))) {
              const int buttonX = ButtonX(static_cast<int>(Indent), ButtonWidth, levels,
                                          paint.Contains(toFixedIndent));
              DrawButtonAt(dc, rtl ? cell.right - buttonX - ButtonWidth : cell.left + buttonX,
                           vAlign - ButtonWidth / 2, node->Has(nsExpanded),
                           paint.Contains(toHotTrack) && node == HotNode() && hotButton_);
            }
            if (checkIndex >= 0)
              DrawCheckImage(canvas, node, checkX, vAlign - CheckImages->Height() / 2, checkIndex,
                             ghosted);
          }
          if (stateIndex >= 0)
            DrawNodeImage(canvas, node, StateImages, column, stateIndex, stateX,
                          vAlign - StateImages->Height() / 2, ghosted, false);
          if (normalIndex >= 0)
            DrawNodeImage(canvas, node, Images, column, normalIndex, normalX,
                          vAlign - Images->Height() / 2, ghosted, true);
          if (!(States().Contains(tsEditing) && node == FocusedNode() && column == editColumn_))
            DoPaintNode(info);
          const bool explorerFocus =
              explorer && fullRow && !treeOptions_->SelectionOptions().Contains(toExtendedFocus);
          if ((column == focusedColumn_ || !useColumns || explorerFocus) &&
              (cellOptions & PaintFocusRect) && (Focused() || paint.Contains(toPopupMode)) &&
              node == FocusedNode()) {
            TRect focus = gridExtensions ? cell : inner;
            if (explorer)
              focus = TRect{fullRowRect.left + 1, fullRowRect.top + 1, fullRowRect.right - 1,
                            fullRowRect.bottom - 1};
            const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
            const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
            RECT fr{focus.left, focus.top, focus.right, focus.bottom};
            DrawFocusRect(dc, &fr);
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBack);
          }
          DoAfterCellPaint(canvas, node, column, cell);
          if (clip) {
            SelectClipRgn(dc, nullptr);
            DeleteObject(clip);
          }
        }
      }
      DoAfterItemPaint(canvas, node, itemRect);
      if (node == DropTargetNode() && paint.Contains(toShowDropmark) &&
          (paintOptions & lazytree::PaintDropMark) != 0)
        PaintDropMark(canvas, itemRect);
      if (bandShown)
        DrawSelectionRectangle(
            canvas, itemRect,
            TRect{band.left, band.top - nodeTop, band.right, band.bottom - nodeTop});
      BitBlt(targetDC, targetPoint.x, rowTop, width, height, canvas->Handle(), 0, 0, SRCCOPY);
    }
    rowTop += height;
    nodeTop += height;
    node = GetNextVisible(node);
  }

  // Below the last row: the owner's, else the picture, the columns'
  // colours or the tree's.
  if (rowTop < windowBottomInTarget) {
    const int height = windowBottomInTarget - rowTop;
    bitmap->SetSize(width, 0);
    bitmap->SetSize(width, height);
    const TRect area{0, 0, width, height};
    if (!DoPaintBackground(canvas, area)) {
      const int treeTop = window.top + (rowTop - targetPoint.y);
      if (useBackground) {
        PaintTiledBackground(
            canvas, area,
            staticBackground ? TPoint{targetPoint.x, rowTop} : TPoint{window.left, treeTop});
      } else {
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(area);
        if (useColumns)
          for (int32_t index : layout.PositionToIndex()) {
            const TColumnGeometry& geometry = layout.Column(index);
            if (!geometry.Visible()) continue;
            TLazyTreeColumn* item = header_->Columns()->Items(index);
            canvas->Brush()->SetColor(item->Options().Contains(coParentColor)
                                          ? Color()
                                          : static_cast<TColor>(item->Color()));
            canvas->FillRect(TRect{geometry.Left - window.left, 0,
                                   geometry.Left + geometry.Width - window.left, height});
            if ((paintOptions & PaintGridLines) != 0 && paint.Contains(toShowVertGridLines) &&
                paint.Contains(toFullVertGridLines) && (index != lastVisible || !autoResize))
              DrawVertLine(canvas->Handle(), 0, height - 1,
                           geometry.Left + geometry.Width - 1 - window.left, window.left, treeTop);
          }
      }
    }
    if (bandShown) {
      const int treeTop = window.top + (rowTop - targetPoint.y);
      DrawSelectionRectangle(
          canvas, area, TRect{band.left, band.top - treeTop, band.right, band.bottom - treeTop});
    }
    BitBlt(targetDC, targetPoint.x, rowTop, width, height, canvas->Handle(), 0, 0, SRCCOPY);
  }
  DoAfterPaint(target);
}

void TBaseLazyTree::Paint() {
  const TRect r = updateRect_;
  if (IsEmptyRect(r)) return;
  const int fixedWidth = header_->Layout().FixedColumnsWidth();
  if (fixedWidth > 0) {
    // Fixed columns stay where they are: the client area left of them is
    // painted unscrolled, the rest with the horizontal offset.
    const int clientWidth = ClientWidth();
    const int clientHeight = ClientHeight();
    PaintTree(Canvas(),
              TRect{0, -offsetY_, std::min(fixedWidth, clientWidth), clientHeight - offsetY_},
              TPoint{0, 0}, 0x3F);
    if (clientWidth > fixedWidth)
      PaintTree(Canvas(),
                TRect{fixedWidth + EffectiveOffsetX(), -offsetY_, clientWidth + EffectiveOffsetX(),
                      clientHeight - offsetY_},
                TPoint{fixedWidth, 0}, 0x3F);
    return;
  }
  const TRect window{r.left + EffectiveOffsetX(), r.top - offsetY_, r.right + EffectiveOffsetX(),
                     r.bottom - offsetY_};
  PaintTree(Canvas(), window, TPoint{r.left, r.top}, 0x3F);
}

void TBaseLazyTree::WMPaint(classlib::TMessage& message) {
  RECT update{};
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
  if (!bevel && BorderWidth() <= 0) return;
  const TRect insets = BorderInsets();
  RECT outer{insets.left, insets.top, Width() - insets.right, Height() - insets.bottom};
  const TRect ring = FrameRing();
  const int width = BorderWidth();
  // The ring of BorderWidth inside the bevel, the bevel outside it.
  RECT inner{outer.left + ring.left - width, outer.top + ring.top - width,
             outer.right - (ring.right - width), outer.bottom - (ring.bottom - width)};
  if (bevel) {
    auto cut = [](TBevelCut c, UINT raised, UINT sunken) -> UINT {
      return c == bvRaised ? raised : c == bvLowered ? sunken : 0;
    };
    const UINT edge = cut(BevelInner, BDR_RAISEDINNER, BDR_SUNKENINNER) |
                      cut(BevelOuter, BDR_RAISEDOUTER, BDR_SUNKENOUTER);
    UINT flags = BevelEdges & (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM);
    if (BevelKind == bkFlat || !Ctl3D()) flags |= BF_FLAT;
    if (BevelKind == bkSoft) flags |= BF_SOFT;
    if (edge != 0) {
      // One pixel per cut: a wider bevel is filled with the face colour first.
      HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
      RECT band = outer;
      for (RECT strip : {RECT{band.left, band.top, inner.left, band.bottom},
                         RECT{band.left, band.top, band.right, inner.top},
                         RECT{inner.right, band.top, band.right, band.bottom},
                         RECT{band.left, inner.bottom, band.right, band.bottom}})
        if (strip.right > strip.left && strip.bottom > strip.top) FillRect(dc, &strip, face);
      DrawEdge(dc, &band, edge, flags);
    }
  }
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

void TBaseLazyTree::WMNCPaint(classlib::TMessage& message) {
  // The system's frame and bars first, then the ring inside them.
  TCustomControl::WndProc(message);
  UINT flags = DCX_CACHE | DCX_CLIPSIBLINGS | DCX_WINDOW | DCX_VALIDATE;
  HRGN region = nullptr;
  if (message.WParam > 1) {
    // The DC takes the region over: a copy, the caller keeps its own.
    region = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(region, reinterpret_cast<HRGN>(message.WParam), nullptr, RGN_COPY);
    flags |= DCX_INTERSECTRGN;
  }
  HDC dc = GetDCEx(Handle(), region, flags);
  if (!dc) {
    if (region) DeleteObject(region);
    return;
  }
  PaintBorder(dc);
  // The header band lies inside the ring.
  PaintHeaderBand(*this, dc);
  ReleaseDC(Handle(), dc);
  message.Result = 0;
}

void TBaseLazyTree::WMPrint(classlib::TMessage& message) {
  if ((message.LParam & PRF_CHECKVISIBLE) != 0 && !IsWindowVisible(Handle())) return;
  TCustomControl::WndProc(message);
  if ((message.LParam & PRF_NONCLIENT) != 0) {
    const auto dc = reinterpret_cast<HDC>(message.WParam);
    PaintBorder(dc);
    PaintHeaderBand(*this, dc);
  }
}

void TBaseLazyTree::WMPrintClient(classlib::TMessage& message) {
  if ((message.LParam & PRF_CHECKVISIBLE) != 0 && !IsWindowVisible(Handle())) return;
  auto* canvas = classlib::New<TCanvas>();
  classlib::TScopeExit cleanup([&] {
    canvas->SetHandle(nullptr);
    classlib::Free(canvas);
  });
  canvas->SetHandle(reinterpret_cast<HDC>(message.WParam));
  const TRect client{0, 0, ClientWidth(), ClientHeight()};
  const TRect window{EffectiveOffsetX(), -offsetY_, client.right + EffectiveOffsetX(),
                     client.bottom - offsetY_};
  PaintTree(canvas, window, TPoint{0, 0}, 0x3D);
}

}  // namespace kelm::lazytree
