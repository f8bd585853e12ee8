/*
 * Paints a tree's column header band into an off-screen bitmap and then copies the finished pixels
 * to the target DC. PaintHeader builds a THeaderPainter for a single call. Its Paint method
 * creates a 32-bit DIB in a memory DC, selects the header font and opens the HEADER theme when the
 * tree draws themed. It then paints the background, followed by each visible column cell in
 * position order, each under its own clip region. A cell goes either whole to the owner's
 * OnHeaderDraw or through a query of the elements the owner paints itself, and this code draws the
 * frame, glyph, caption, sort arrow and drop mark for the rest.
 */
#include "lazytree/header_painter.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "classlib/graphics.h"
#include "lazytree/alpha_blend.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/blend_rect.h"
#include "lazytree/check_images.h"
#include "lazytree/header_paint.h"
#include "lazytree/text_drawing.h"
#include "classlib/scope_guards.h"

// After windows.h (through the headers above).
#include <uxtheme.h>
#include <vssym32.h>

namespace kelm::lazytree {

namespace {

// Plain colours and the system colours the class library names.
COLORREF Ref(uint32_t color) { return classlib::ColorToRGB(static_cast<classlib::TColor>(color)); }

// Draws a polyline with a one-pixel solid pen through the points in order, so the list must hold
// at least one point. The old pen is selected back before the new one is deleted, because GDI must
// not delete a pen still selected in a DC.
void Line(HDC dc, COLORREF color, std::initializer_list<POINT> points) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  const POINT* p = points.begin();
  MoveToEx(dc, p->x, p->y, nullptr);
  for (++p; p != points.end(); ++p) LineTo(dc, p->x, p->y);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// FillRect does not keep the brush, so it is deleted straight away.
void Fill(HDC dc, RECT r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// One of the utility images (arrows, drop marks, underline pieces) at
// (x, y), width x height of its top-left part; nothing when the unit's
// lists are missing.
void DrawUtility(HDC dc, int index, int x, int y, int width = 0, int height = 0) {
  TCustomImageList* list = CheckImageSet(cisUtilities);
  // A missing list or an index past its end draws nothing instead of handing ImageList_DrawEx an
  // index it does not have.
  if (!list || index >= list->Count()) return;
  // A width and height of 0 draw the whole image; the hot underline passes its own width and a
  // height of 3 to draw only a strip of each piece.
  ImageList_DrawEx(list->Handle(), index, dc, x, y, width, height, CLR_NONE, CLR_DEFAULT,
                   ILD_TRANSPARENT);
}

// Everything decided about one cell before it is painted: its column and index, its rectangle in
// the band, its hot, pressed, enabled and sort state, its right border and its drop mark.
struct TOneCell {
  TLazyTreeColumn* column;
  int index;
  RECT rect;
  bool hover, pressed, enabled, sort, rightBorder;
  TLTDropMarkMode mark;
  THeaderPaintElements owned;  // what the element-wise owner paints
};

// Pens and brushes of a canvas the owner may have changed are its own; the
// DC's are given back.
class TOwnerCanvas {
 public:
  // Wraps the memory DC in a class-library canvas so owner events can draw on it; the DC itself
  // stays Paint's to clean up.
  explicit TOwnerCanvas(HDC dc) : canvas_(classlib::New<TCanvas>()) { canvas_->SetHandle(dc); }
  ~TOwnerCanvas() {
    // The handle is detached before Free, so freeing the canvas does not act on the DC that Paint
    // deletes itself.
    canvas_->SetHandle(nullptr);
    classlib::Free(canvas_);
  }
  // Copying would free the same canvas twice.
  TOwnerCanvas(const TOwnerCanvas&) = delete;
  TOwnerCanvas& operator=(const TOwnerCanvas&) = delete;
  TCanvas* Get() const { return canvas_; }

 private:
  TCanvas* canvas_;
};

// Holds the state of one header paint: the memory DC, canvas, theme and owner-draw modes are set
// up in Paint and read by every private method, so those methods only work while Paint runs.
class THeaderPainter {
 public:
  THeaderPainter(TBaseLazyTree& tree, HDC dc)
      : tree_(tree), header_(*tree.HeaderObject()), dc_(dc) {}

  // r is the part to redraw in the target's coordinates, and ho is added to the x of every column
  // after the fixed ones. The bitmap is as wide as the band's right edge or r, whichever is more,
  // and as tall as the band's bottom, so mem and dc_ share coordinates. For example, a band
  // {0,0,400,24} and r = {100,0,300,24} give a 400 by 24 bitmap, of which 200 by 24 is copied from
  // (100,0) to (100,0).
  void Paint(RECT r, int ho) {
    const RECT band = tree_.HeaderRect();
    const int width = std::max<int>(band.right, r.right - r.left);
    const int height = band.bottom;
    // An empty band or an empty r returns before any GDI object is made.
    if (width <= 0 || height <= 0 || r.right <= r.left || r.bottom <= r.top) return;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc_);
    HBITMAP dib = CreateDib32(mem, width, height, &bits);
    if (!mem || !dib) {
      // Out of GDI resources: the band stays as it was rather than half drawn.
      if (dib) DeleteObject(dib);
      if (mem) DeleteDC(mem);
      return;
    }
    // The old bitmap and font are kept so they can be selected back before the DIB and DC are
    // deleted.
    HGDIOBJ oldBitmap = SelectObject(mem, dib);
    // The font object keeps its handle.
    HGDIOBJ oldFont = SelectObject(mem, header_.Font()->Handle());
    // The helpers below read mem_ and origin_ for the rest of this call.
    mem_ = mem;
    origin_ = POINT{band.left, band.top};
    // A theme that will not open leaves the hand-drawn look.
    if (tree_.States().Contains(tsUseThemes))
      theme_ = OpenThemeData(tree_.HandleAllocated() ? tree_.Handle() : nullptr, L"HEADER");
    // The owner's own drawing of vsOwnerDraw cells; an owner that asks for
    // the element-wise drawing does not get the whole cell as well.
    const bool owner = header_.Options().Contains(hoOwnerDraw) &&
                       !tree_.ComponentState().Contains(classlib::csDesigning);
    // The element-wise path needs both the query event and the draw event; either one alone leaves
    // it off.
    advanced_ = owner && tree_.OnAdvancedHeaderDraw && tree_.OnHeaderDrawQueryElements;
    // With all three events assigned, the element-wise path wins and OnHeaderDraw is never called.
    ownerDraws_ = owner && tree_.OnHeaderDraw && !advanced_;
    // An owner's exception leaves nothing of ours behind, and no half
    // painted band on the screen.
    std::exception_ptr failure;
    {
      // The canvas lives only in this block, so it is freed whether or not painting threw, and
      // always before the DC it wraps is torn down.
      TOwnerCanvas canvas(mem);
      canvas_ = canvas.Get();
      try {
        PaintBackground(r, band);
        PaintCells(r, ho);
      } catch (...) {
        // The exception is held instead of left to unwind, so the theme, font, bitmap and DC below
        // are released before it is rethrown.
        failure = std::current_exception();
      }
      canvas_ = nullptr;
    }
    // A cell that threw may have left its clip region selected, so it is removed here before the
    // copy and teardown.
    SelectClipRgn(mem, nullptr);
    if (theme_) CloseThemeData(theme_);
    theme_ = nullptr;
    if (!failure)
      BitBlt(dc_, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, r.left, r.top, SRCCOPY);
    SelectObject(mem, oldFont);
    SelectObject(mem, oldBitmap);
    DeleteObject(dib);
    DeleteDC(mem);
    // Rethrown only after every GDI object is released, so the caller gets the owner's own
    // exception.
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // An open theme takes precedence over this look in both the background and the frame.
  bool XP() const { return header_.Style() == TLTHeaderStyle::hsXPStyle; }

  // The element-wise owner's part: what it claims for the cell (or the
  // background without one), and its painting of it.
  THeaderPaintElements Query(THeaderPaintInfo& info) {
    THeaderPaintElements elements = 0;
    // Outside the element-wise mode the owner claims nothing, so every element is painted here.
    if (advanced_) tree_.DoHeaderDrawQueryElements(info, elements);
    return elements;
  }
  void OwnerPaints(THeaderPaintInfo& info, THeaderPaintElements elements) {
    // The owner's changes to the DC's state, such as pen, brush, clip or mapping, are undone
    // afterwards even if its event throws, so later cells are painted with Paint's own setup.
    const int saved = SaveDC(mem_);
    classlib::TScopeExit cleanup([&] { RestoreDC(mem_, saved); });
    tree_.DoAdvancedHeaderDraw(info, elements);
  }
  // Builds the owner's paint info for a cell; PaintContent adds the text and glyph positions once
  // the layout is known.
  THeaderPaintInfo InfoFor(const TOneCell& cell) const {
    THeaderPaintInfo info;
    info.TargetCanvas = canvas_;
    info.Column = cell.column;
    info.PaintRectangle = TRect{cell.rect.left, cell.rect.top, cell.rect.right, cell.rect.bottom};
    info.IsHoverIndex = cell.hover;
    info.IsDownIndex = cell.pressed;
    info.IsEnabled = cell.enabled;
    // Uses the same test as PaintContent, so the owner hears of a glyph whenever a list would
    // supply one.
    info.ShowHeaderGlyph = GlyphList(*cell.column) != nullptr;
    info.ShowSortGlyph = cell.sort;
    info.ShowRightBorder = cell.rightBorder;
    info.DropMark = cell.mark;
    return info;
  }

  // Paints the background of the whole of r before any cell. An owner that claims hpeBackground in
  // a query made without a column paints it instead. Otherwise the first that applies is drawn:
  // the theme's right-hand header item, the XP button over the whole band, or a plain fill of r.
  void PaintBackground(RECT r, RECT band) {
    if (advanced_) {
      THeaderPaintInfo info;
      info.TargetCanvas = canvas_;
      info.PaintRectangle = TRect{r.left, r.top, r.right, r.bottom};
      // Returning the void call ends the method, so nothing is painted over the owner's
      // background.
      if (Query(info) & hpeBackground) return OwnerPaints(info, hpeBackground);
    }
    if (theme_)
      DrawThemeBackground(theme_, mem_, HP_HEADERITEMRIGHT, HIRS_NORMAL, &r, nullptr);
    else if (XP())
      DrawXPButton(mem_, band, false, false, false);
    else
      Fill(mem_, r, Ref(header_.Background()));
  }

  // Walks the layout's positions left to right and places each visible column at a running x. The
  // first non-fixed column records where the fixed block ends and adds ho to x. For example, two
  // fixed columns of 50 from x = 0 give fixedEnd = 100, and ho = -30 puts the next column at 70,
  // clipped to start at 100. Cells wholly left of r are skipped, the first cell past r's right
  // edge ends the walk, and each drawn cell is clipped to its visible part.
  void PaintCells(RECT r, int ho) {
    const THeaderLayout& layout = header_.Layout();
    const TLTHeaderOptions options = header_.Options();
    int x = r.left + static_cast<int>(layout.MirroredShift());
    bool scrolled = false;
    int fixedEnd = r.left;
    const int count = layout.Count();
    int lastShown = -1;
    // A first pass finds the last visible position, so the loop below can tell which cell is the
    // rightmost one shown.
    for (int p = 0; p < count; ++p) {
      const int c = layout.ColumnAtPosition(p);
      if (layout.ColumnIndexValid(c) && layout.Column(c).Visible()) lastShown = p;
    }
    const bool beveled = tree_.BevelKind != TBaseLazyTree::bkNone;
    for (int p = 0; p < count; ++p) {
      const int c = layout.ColumnAtPosition(p);
      if (!layout.ColumnIndexValid(c)) continue;
      const TColumnGeometry& g = layout.Column(c);
      if (!g.Visible()) continue;
      if (!scrolled && !g.Options.Contains(coFixed)) {
        // Scrolled columns pass under the fixed ones, never over them.
        fixedEnd = x;
        x += ho;
        scrolled = true;
      }
      TOneCell cell{};
      cell.column = header_.Columns()->Items(c);
      cell.index = c;
      cell.rect = RECT{x, r.top, x + g.Width, r.bottom};
      x += g.Width;
      // x has already moved past the cell, so a skipped cell still pushes later cells right.
      if (cell.rect.right <= r.left) continue;
      // After the single ho step x only grows, so once a cell starts past r no later one can show.
      if (cell.rect.left > r.right) break;
      const bool enabled = g.Options.Contains(coEnabled);
      // Hot tracking needs the header option and an enabled column; the pressed state needs
      // neither.
      cell.hover = c == layout.HoverIndex && options.Contains(hoHotTrack) && enabled;
      cell.pressed = c == layout.DownIndex;
      cell.enabled = enabled && tree_.Enabled();
      cell.sort = c == layout.SortColumn() && options.Contains(hoShowSortGlyphs);
      // Only the last shown column of an auto-resizing header on a beveled tree drops its right
      // border, and a thick-button header never drops it.
      cell.rightBorder = header_.Style() == TLTHeaderStyle::hsThickButtons ||
                         !options.Contains(hoAutoResize) || !beveled || p != lastShown;
      cell.mark = dmmNone;
      // A drop mark shows on the drop target unless it is the dragged column itself; DropBefore
      // picks the side.
      if (g.Options.Contains(coShowDropMark) && c == header_.Drag.DropTarget &&
          c != header_.Drag.Column)
        cell.mark = header_.Drag.DropBefore ? dmmLeft : dmmRight;
      // Before the first scrolled column, r.left is the left bound. A cell left with no width
      // after clipping is skipped before any region is made.
      const int clipLeft = std::max<int>(cell.rect.left, scrolled ? fixedEnd : r.left);
      if (clipLeft >= std::min<int>(cell.rect.right, r.right)) continue;
      HRGN clip = CreateRectRgn(clipLeft, r.top, std::min(cell.rect.right, r.right), r.bottom);
      SelectClipRgn(mem_, clip);
      // Whole-cell owner drawing applies only to vsOwnerDraw columns; every other cell takes the
      // element path, where Query returns nothing unless advanced_ is set.
      if (ownerDraws_ && cell.column->Style() == TLazyTreeColumnStyle::vsOwnerDraw) {
        PaintOwnerCell(cell);
      } else {
        THeaderPaintInfo info = InfoFor(cell);
        cell.owned = Query(info);
        // An owner-claimed background replaces the frame, but the content step still runs and
        // paints whatever the owner did not claim.
        if (cell.owned & hpeBackground)
          OwnerPaints(info, hpeBackground);
        else
          PaintFrame(cell, g);
        PaintContent(cell, info);
      }
      // The region is deselected before it is deleted; the next cell selects its own.
      SelectClipRgn(mem_, nullptr);
      DeleteObject(clip);
    }
  }

  // Hands the whole cell to OnHeaderDraw with the DC's state saved and restored around it, so the
  // owner's pens, clip and mapping do not leak into later cells.
  void PaintOwnerCell(const TOneCell& cell) {
    // The cell keeps no image from an earlier look.
    cell.column->HasImage = false;
    const int saved = SaveDC(mem_);
    classlib::TScopeExit cleanup([&] { RestoreDC(mem_, saved); });
    tree_.DoHeaderDraw(canvas_, cell.column,
                       TRect{cell.rect.left, cell.rect.top, cell.rect.right, cell.rect.bottom},
                       cell.hover, cell.pressed, cell.mark);
  }

  // Draws the cell's frame. With a theme, this is a pressed, hot or normal header item. In the XP
  // look it is DrawXPButton, with the right border as its splitter. Otherwise it is a background
  // fill plus a DrawEdge whose edge and flags HeaderFrameStyle picks from the style, the state and
  // the border.
  void PaintFrame(const TOneCell& cell, const TColumnGeometry& g) {
    RECT rect = cell.rect;
    if (theme_) {
      // Pressed is checked first, so a pressed cell under the mouse is drawn pressed rather than
      // hot.
      const int state = cell.pressed ? HIS_PRESSED : cell.hover ? HIS_HOT : HIS_NORMAL;
      DrawThemeBackground(theme_, mem_, HP_HEADERITEM, state, &rect, nullptr);
      return;
    }
    if (XP()) return DrawXPButton(mem_, rect, cell.rightBorder, cell.pressed, cell.hover);
    THeaderCellState state = THeaderCellState::Normal;
    // The classic hot look needs the plates style and a column that is both clickable and enabled.
    if (cell.pressed)
      state = THeaderCellState::Pressed;
    else if (header_.Style() == TLTHeaderStyle::hsPlates && cell.hover &&
             g.Options.Contains(coAllowClick) && g.Options.Contains(coEnabled))
      state = THeaderCellState::Hot;
    const THeaderFrame frame = HeaderFrameStyle(header_.Style(), state, cell.rightBorder);
    Fill(mem_, rect, Ref(header_.Background()));
    DrawEdge(mem_, &rect, frame.Edge, frame.Flags);
  }

  // Measures the glyph, caption and sort arrow and places them with LayoutHeaderCell, then draws
  // each element the owner did not claim. Afterwards it calls the owner once for the content
  // elements it did claim, with the positions filled into info so the owner draws where this
  // method would have.
  void PaintContent(const TOneCell& cell, THeaderPaintInfo& info) {
    TLazyTreeColumn& column = *cell.column;
    RECT paint = cell.rect;
    // Content keeps two pixels in from every cell edge; for example, a cell {100,0,180,24} gives a
    // paint area {102,2,178,22}, 76 by 20.
    InflateRect(&paint, -2, -2);
    const TAlignment align = column.CaptionAlignment();
    UINT format = DT_NOPREFIX;
    if (align == TAlignment::taRightJustify) format |= DT_RIGHT;
    if (align == TAlignment::taCenter) format |= DT_CENTER;
    const bool rtl = column.BiDiMode() != TBiDiMode::bdLeftToRight;
    if (rtl) format |= DT_RTLREADING;

    std::u16string text = column.Text();
    THeaderCellInput in;
    in.Left = paint.left;
    in.Top = paint.top;
    in.Width = paint.right - paint.left;
    in.Height = paint.bottom - paint.top;
    in.Alignment = align;
    in.Mirrored = rtl;
    in.Layout = column.Layout();
    in.Margin = column.Margin();
    in.Spacing = column.Spacing();
    in.ShowSortGlyph = cell.sort;
    in.SortGlyph = {16, 16};
    TCustomImageList* glyphs = GlyphList(column);
    in.ShowGlyph = glyphs != nullptr;
    if (glyphs) in.Glyph = {glyphs->Width(), glyphs->Height()};
    const bool wrap = column.Options().Contains(coWrapCaption);
    if (wrap) {
      // Measured as a block of lines in the cell, then fitted into what the
      // layout leaves for it and placed again by the fitted lines' size.
      in.Text = MeasureBlock(column.CaptionText().empty() ? text : column.CaptionText(), in.Width,
                             format);
    } else if (!text.empty()) {
      SIZE extent{};
      GetTextExtentPoint32W(mem_, reinterpret_cast<LPCWSTR>(text.data()),
                            static_cast<int>(text.size()), &extent);
      // Two pixels are added to the measured width, so a caption 40 pixels wide is laid out as 42.
      in.Text = {extent.cx + 2, extent.cy};
    }
    // Cleared before layout, so a column whose glyph is not drawn this time keeps no old image
    // rectangle; DrawGlyph sets it again when it draws.
    column.HasImage = false;
    THeaderCellLayout l = LayoutHeaderCell(in);
    // If the layout could not be computed, nothing is drawn, owner-claimed content included.
    if (!l.Computed) return;
    if (wrap && !text.empty()) {
      // Fitting always starts from the column's text, while the caption stored here is what the
      // next paint measures first in its place.
      column.StoreCaptionText(FitCaption(text, l.TextRight - l.TextLeft, in.Height, rtl));
      text = column.CaptionText();
      in.Text = MeasureBlock(text, l.TextRight - l.TextLeft, format);
      l = LayoutHeaderCell(in);
    }
    // Pressed cells draw all their content one pixel down and to the right.
    const int shift = cell.pressed ? 1 : 0;
    const THeaderPaintElements owned = cell.owned;
    RECT bounds{l.TextLeft + shift, l.TextTop + shift, l.TextRight + shift, l.TextBottom + shift};
    info.TextRectangle = TRect{bounds.left, bounds.top, bounds.right, bounds.bottom};
    info.GlyphPos = TPoint{l.GlyphX + shift, l.GlyphY + shift};
    info.SortGlyphPos = TPoint{l.SortX + shift, l.SortY + shift};
    if (l.DrawGlyph && !(owned & hpeHeaderGlyph))
      DrawGlyph(column, *glyphs, l.GlyphX + shift, l.GlyphY + shift, cell.enabled);
    if (!text.empty() && !(owned & hpeText)) DrawCaption(text, bounds, cell, format, wrap);
    if (cell.sort && !(owned & hpeSortGlyph)) {
      const bool ascending = header_.SortDirection() == sdAscending;
      // The arrow image is 3 for ascending and 2 for descending, plus 2 with an open theme; for
      // example, ascending and themed gives image 5.
      const int arrow = (ascending ? 3 : 2) + (theme_ ? 2 : 0);
      DrawUtility(mem_, arrow, l.SortX + shift, l.SortY + shift);
    }
    if (cell.mark != dmmNone && !(owned & hpeDropMark)) {
      // The 16-pixel drop mark is centred vertically; a paint area from 2 to 22 gives y = (2 + 22
      // - 16) / 2 = 4.
      const int y = (paint.top + paint.bottom - 16) / 2;
      if (cell.mark == dmmLeft)
        DrawUtility(mem_, 0, paint.left, y);
      else
        DrawUtility(mem_, 1, paint.right - 16, y);
    }
    const THeaderPaintElements content = hpeDropMark | hpeHeaderGlyph | hpeSortGlyph | hpeText;
    // The owner is called once with all its claimed content elements together, after the others
    // are drawn, so its drawing lands on top.
    if (owned & content) OwnerPaints(info, owned & content);
  }

  // The list the column's glyph comes from: the tree's check images for a
  // check box column, else the header's; none when nothing is shown.
  TCustomImageList* GlyphList(const TLazyTreeColumn& column) const {
    // dynamic_cast gives null for an image object that is not a TCustomImageList, which hides
    // glyphs just as a missing list does.
    auto* images = dynamic_cast<TCustomImageList*>(header_.Images());
    if (!header_.Options().Contains(hoShowImages) || !images || column.ImageIndex() < 0)
      return nullptr;
    return column.CheckBox() ? tree_.CheckImages : images;
  }

  void DrawGlyph(TLazyTreeColumn& column, TCustomImageList& list, int x, int y, bool enabled) {
    // A check box column picks its image from its check type and state, also passing whether the
    // cell is disabled; any other column uses its own image index.
    const int index = column.CheckBox() ? CheckImageIndex(column.CheckType(), column.CheckState(),
                                                          !enabled, false)
                                        : column.ImageIndex();
    // An index outside the list draws nothing and leaves HasImage false.
    if (index < 0 || index >= list.Count()) return;
    ImageList_DrawEx(list.Handle(), index, mem_, x, y, 0, 0, CLR_NONE, CLR_DEFAULT,
                     ILD_TRANSPARENT);
    // Clicks find the image in header coordinates.
    column.ImageRect = {x - origin_.x, y - origin_.y, x - origin_.x + list.Width(),
                        y - origin_.y + list.Height()};
    column.HasImage = true;
  }

  // Width in pixels of count characters in the header font selected into the memory DC; it serves
  // as the measure for wrapping and shortening.
  int Measure(const char16_t* text, size_t count) const {
    SIZE extent{};
    GetTextExtentPoint32W(mem_, reinterpret_cast<LPCWSTR>(text), static_cast<int>(count), &extent);
    return extent.cx;
  }

  // The size of a caption drawn as lines in a block width pixels wide.
  TCellSize MeasureBlock(const std::u16string& text, int width, UINT format) const {
    if (text.empty()) return {};
    // DT_CALCRECT only measures, filling in the block's height. The width is kept at 1 or more, so
    // a zero or negative width still measures.
    RECT r{0, 0, std::max(width, 1), 0};
    DrawTextW(mem_, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), &r,
              format | DT_CALCRECT | DT_WORDBREAK);
    return {r.right - r.left, r.bottom - r.top};
  }

  // The caption's words in lines of the bounds' width, as many lines as the
  // cell holds; the last one ends in "..." when words were left over.
  std::u16string FitCaption(const std::u16string& text, int width, int height, bool rtl) const {
    // A text width of zero or less gives an empty caption.
    if (width <= 0) return {};
    const TTextMeasure measure = [this](const char16_t* t, size_t n) { return Measure(t, n); };
    const std::u16string wrapped = WrapToolTipText(text, width, rtl, measure);
    TEXTMETRICW metrics{};
    GetTextMetricsW(mem_, &metrics);
    // room is how many whole font lines fit in the height, never fewer than 1; for example, a
    // height of 40 with 16-pixel lines gives 2.
    const size_t room =
        static_cast<size_t>(std::max<LONG>(1, height / std::max<LONG>(1, metrics.tmHeight)));
    std::vector<std::u16string> lines;
    // Splits the wrapped text at each CR LF. Text without one gives a single line, and a trailing
    // CR LF gives an empty last line.
    for (size_t start = 0;;) {
      const size_t end = wrapped.find(u"\r\n", start);
      lines.push_back(wrapped.substr(start, end == std::u16string::npos ? end : end - start));
      if (end == std::u16string::npos) break;
      start = end + 2;
    }
    if (lines.size() > room) {
      std::u16string rest = lines[room - 1];
      for (size_t i = room; i < lines.size(); ++i) rest += u" " + lines[i];
      lines.resize(room);
      lines.back() = ShortenWithEllipsis(rest, width, 0, measure);
      // A first word longer than the line keeps at least its ellipsis.
      if (lines.back().empty()) lines.back() = u"...";
    }
    std::u16string fitted;
    for (const std::u16string& line : lines) fitted += (fitted.empty() ? u"" : u"\r\n") + line;
    return fitted;
  }

  // Draws the caption in bounds with the given format. An unwrapped caption wider than bounds is
  // shortened to fit; a wrapped one was fitted already by FitCaption.
  void DrawCaption(std::u16string text, RECT bounds, const TOneCell& cell, UINT format,
                   bool wrapped) {
    if (!wrapped && Measure(text.data(), text.size()) > bounds.right - bounds.left)
      text = ShortenString(mem_, text, bounds.right - bounds.left, 0);
    // The transparent background mode keeps the frame visible behind the letters.
    SetBkMode(mem_, TRANSPARENT);
    auto draw = [&](RECT at, COLORREF color) {
      SetTextColor(mem_, color);
      DrawTextWide(mem_, text, at, format);
    };
    if (cell.enabled) {
      // The theme shows a hot cell itself.
      const bool hot = cell.hover && !theme_;
      // Enabled text uses the header font's colour, or one of the tree's colours for a hot cell
      // drawn without a theme.
      draw(bounds, Ref(hot ? tree_.Colors()->Color(14) : header_.Font()->Color()));
      return;
    }
    // Embossed: highlight one pixel down and right, the shadow in place.
    RECT moved = bounds;
    OffsetRect(&moved, 1, 1);
    draw(moved, Ref(0xFF000014));
    draw(bounds, Ref(0xFF000010));
  }

  TBaseLazyTree& tree_;
  TLTHeader& header_;
  HDC dc_;
  HDC mem_ = nullptr;
  TCanvas* canvas_ = nullptr;  // over mem_, for the owner
  HTHEME theme_ = nullptr;     // the HEADER theme while the tree draws themed
  POINT origin_{};             // the band's top-left corner in the target
  bool ownerDraws_ = false;    // whole vsOwnerDraw cells
  bool advanced_ = false;      // element by element
};

}  // namespace

// Draws the hand-made XP header button over r. After a fill chosen by the pressed and hot state, a
// pressed button gets a three-pen sunken outline, a hot one gets the underline built from utility
// image pieces, and a normal one gets three bottom lines. The right-edge splitter is drawn only in
// the normal state; PaintBackground passes no splitter for the whole band.
void DrawXPButton(HDC dc, RECT r, bool splitter, bool pressed, bool hot) {
  Fill(dc, r, XPButtonFill(pressed, hot));
  if (splitter && !pressed && !hot) {
    Line(dc, kXPSplitterDark, {{r.right - 2, r.top + 3}, {r.right - 2, r.bottom - 5}});
    Line(dc, kXPSplitterLight, {{r.right - 1, r.top + 3}, {r.right - 1, r.bottom - 5}});
  }
  if (pressed) {
    Line(dc, kXPPressedPens[0],
         {{r.left, r.top},
          {r.left, r.bottom - 1},
          {r.right - 1, r.bottom - 1},
          {r.right - 1, r.top - 1}});
    Line(dc, kXPPressedPens[1],
         {{r.left + 1, r.bottom - 2}, {r.left + 1, r.top}, {r.right - 1, r.top}});
    Line(dc, kXPPressedPens[2],
         {{r.left + 2, r.bottom - 2}, {r.left + 2, r.top + 1}, {r.right - 1, r.top + 1}});
  } else if (hot) {
    // HotUnderlinePieces splits the span from r.left to r.right into pieces, each drawn as a strip
    // on the bottom three rows.
    for (const THotUnderlinePiece& piece : HotUnderlinePieces(r.left, r.right))
      DrawUtility(dc, piece.Image, piece.X, r.bottom - 3, piece.Width, 3);
  } else {
    // The lines fill rows r.bottom - 3 to r.bottom - 1, one colour each; LineTo leaves out its end
    // point, so each line stops at r.right - 1.
    for (int i = 0; i < 3; ++i)
      Line(dc, kXPBottomLines[i], {{r.left, r.bottom - 3 + i}, {r.right, r.bottom - 3 + i}});
  }
}

// Each call builds its own painter, so no state carries over from one paint to the next.
void PaintHeader(TBaseLazyTree& tree, HDC dc, RECT r, int ho) {
  THeaderPainter(tree, dc).Paint(r, ho);
}

// Paints the whole band when the header is visible. The rectangle is computed first and an empty
// band draws nothing. The tree's horizontal offset is negated, so a positive offset moves the
// scrolled columns left.
void PaintHeaderBand(TBaseLazyTree& tree, HDC windowDC) {
  if (!tree.HeaderObject()->Options().Contains(hoVisible)) return;
  tree.ComputeHeaderRect();
  const RECT band = tree.HeaderRect();
  if (band.bottom <= band.top) return;
  PaintHeader(tree, windowDC, band, -tree.EffectiveOffsetX());
}

}  // namespace kelm::lazytree
