/*
 * Computes header drawing decisions as plain values, with no device context: the XP fill for a
 * button state, the pieces of the hot underline, the DrawEdge edge and flags for the classic
 * styles, and where a cell's glyph, sort glyph and text go. LayoutHeaderCell places everything in
 * cell coordinates from the margins, spacing and alignment. It then clamps the parts inside the
 * margins and offsets the result by the cell's Left and Top.
 */
#include "lazytree/header_paint.h"

#include <algorithm>

namespace kelm::lazytree {

uint32_t XPButtonFill(bool pressed, bool hot) {
  // Pressed takes precedence over hot.
  return pressed ? kXPFillPressed : hot ? kXPFillHot : kXPFillNormal;
}

// Splits an underline running from left to right into 16-pixel pieces: a left piece, middle pieces
// and a right piece ending at right. For 0..50 that gives the left piece at 0, middle pieces at 16
// and 32, and the right piece at 34.
std::vector<THotUnderlinePiece> HotUnderlinePieces(int left, int right) {
  std::vector<THotUnderlinePiece> pieces;
  const int width = right - left;
  if (width > 32) {
    pieces.push_back({6, left, 16});
    // Middle pieces run up to the right piece; it is drawn last and covers
    // any overlap, so no gap of the fill shows in a wide button.
    for (int x = left + 16; x < right - 16; x += 16) pieces.push_back({7, x, 16});
    pieces.push_back({8, right - 16, 16});
  } else {
    // Up to 32 pixels wide, the right piece comes first, then a left piece half the width. Width
    // 20 gives the right piece starting 4 pixels in and a left piece 10 wide.
    pieces.push_back({8, right - 16, 16});
    pieces.push_back({6, left, width / 2});
  }
  return pieces;
}

namespace {

// DrawEdge's values, kept here so the table is testable without windows.h.
constexpr unsigned kRaisedInner = 4, kSunkenOuter = 2, kRaised = 5;
constexpr unsigned kRight = 0x4;

}  // namespace

// XP style returns a zero frame with no flags added, even with rightBorder. The other styles pick
// edge and flags by cell state, and only plates treat Hot differently from the normal state.
THeaderFrame HeaderFrameStyle(TLTHeaderStyle style, THeaderCellState state, bool rightBorder) {
  THeaderFrame f{};
  switch (style) {
    case TLTHeaderStyle::hsThickButtons:
      f = state == THeaderCellState::Pressed ? THeaderFrame{kRaised, 0x780F}
                                             : THeaderFrame{kRaised, 0x380B};
      break;
    case TLTHeaderStyle::hsFlatButtons:
      f = state == THeaderCellState::Pressed ? THeaderFrame{kSunkenOuter, 0x280F}
                                             : THeaderFrame{kRaisedInner, 0x280B};
      break;
    case TLTHeaderStyle::hsPlates:
      f = state == THeaderCellState::Pressed ? THeaderFrame{kSunkenOuter, 0x280F}
          : state == THeaderCellState::Hot   ? THeaderFrame{kRaisedInner, 0x280B}
                                             : THeaderFrame{kRaisedInner, 0x380F};
      break;
    case TLTHeaderStyle::hsXPStyle:
      return f;
  }
  if (rightBorder) f.Flags |= kRight;
  return f;
}

namespace {

bool Stacked(TLTHeaderColumnLayout l) {
  return l == TLTHeaderColumnLayout::blGlyphTop || l == TLTHeaderColumnLayout::blGlyphBottom;
}

// Swaps left and right justification for a mirrored cell; centred text stays centred.
TAlignment Mirror(TAlignment a) {
  if (a == TAlignment::taLeftJustify) return TAlignment::taRightJustify;
  if (a == TAlignment::taRightJustify) return TAlignment::taLeftJustify;
  return a;
}

}  // namespace

THeaderCellLayout LayoutHeaderCell(const THeaderCellInput& in) {
  THeaderCellLayout out;
  const bool hasText = in.Text.cx > 0;
  const bool glyph = in.ShowGlyph;
  const bool sort = in.ShowSortGlyph;
  // With no text, glyph or sort glyph, Computed stays false and nothing is placed.
  if (!hasText && !glyph && !sort) return out;
  out.Computed = true;
  const int W = in.Width, H = in.Height;
  // Absent parts count as size 0, so the formulas below hold for every combination; the text
  // spacing ts is also 0 without text.
  const int gw = glyph ? in.Glyph.cx : 0, gh = glyph ? in.Glyph.cy : 0;
  const int sw = sort ? in.SortGlyph.cx : 0, sh = sort ? in.SortGlyph.cy : 0;
  const int tw = in.Text.cx, th = in.Text.cy;
  const int ts = hasText ? in.Spacing : 0;
  const TAlignment align = in.Mirrored ? Mirror(in.Alignment) : in.Alignment;
  // Without a glyph the stacked layouts have nothing to stack.
  const bool stacked = glyph && Stacked(in.Layout);
  const bool glyphLeft = in.Layout == TLTHeaderColumnLayout::blGlyphLeft;
  const bool glyphRight = in.Layout == TLTHeaderColumnLayout::blGlyphRight;
  int glyphX = 0, glyphY = 0, sortX = 0, textLeft = 0, textTop = 0;

  const int sortY = (H - sh) / 2;
  // A lone sort glyph is centred.
  if (sort && !hasText && !glyph) {
    sortX = (W - sw) / 2;
  } else {
    // Vertical placement.
    if (!stacked) {
      glyphY = (H - gh) / 2;
      // Text taller than the cell starts at its top.
      textTop = th < H ? (H - th) / 2 : 0;
    } else {
      // When stacked, glyph, spacing and text form one block centred vertically, with the glyph
      // above or below the text.
      const int y = (H - gh - th - ts) / 2;
      if (in.Layout == TLTHeaderColumnLayout::blGlyphTop) {
        glyphY = y;
        textTop = y + gh + ts;
      } else {
        textTop = y;
        glyphY = y + th + ts;
      }
    }
    // Horizontal placement by alignment.
    if (align == TAlignment::taLeftJustify) {
      // Left alignment packs parts rightwards from the margin. With W 100, margin 4, spacing 4, a
      // 16-pixel glyph on the left and 40-pixel text, the glyph goes at 4, the text at 24 and the
      // sort glyph at 68. Mirrored, the sort glyph comes first, at the margin.
      int minLeft = in.Margin;
      if (in.Mirrored && sort) {
        sortX = minLeft;
        minLeft += sw + in.Spacing;
      }
      if (!stacked) {
        if (glyph && glyphLeft) {
          glyphX = minLeft;
          minLeft += gw + in.Spacing;
        }
        textLeft = minLeft;
        minLeft += tw + ts;
        if (glyph && glyphRight) {
          glyphX = minLeft;
          minLeft += gw + in.Spacing;
        }
      } else {
        textLeft = minLeft;
        // The stacked glyph is centred but never placed left of the text start.
        glyphX = std::max(minLeft, (W - gw) / 2);
        minLeft = std::max(textLeft + tw + ts, glyphX + gw + in.Spacing);
      }
      if (!in.Mirrored && sort) sortX = minLeft;
    } else if (align == TAlignment::taCenter) {
      int blockLeft = 0, blockRight = 0;
      if (!stacked) {
        // Glyph, spacing and text form one centred block, and the sort glyph sits beside it, on
        // its left when mirrored.
        const int block = gw + (glyph ? ts : 0) + tw;
        blockLeft = (W - block) / 2;
        blockRight = blockLeft + block;
        if (glyph && glyphRight) {
          textLeft = blockLeft;
          glyphX = blockLeft + tw + ts;
        } else {
          glyphX = blockLeft;
          textLeft = blockLeft + (glyph ? gw + ts : 0);
        }
      } else {
        glyphX = (W - gw) / 2;
        // Stacked text shifts left by half the sort glyph's width to leave room for it.
        textLeft = (W - tw) / 2 - (sort ? sw / 2 : 0);
        blockLeft = std::min(glyphX, textLeft);
        blockRight = std::max(glyphX + gw, textLeft + tw);
      }
      if (sort) sortX = in.Mirrored ? blockLeft - in.Spacing - sw : blockRight + in.Spacing;
    } else {
      // Right alignment packs parts leftwards from the right margin, starting with the sort glyph
      // unless mirrored.
      int maxRight = W - in.Margin;
      if (!in.Mirrored && sort) {
        sortX = maxRight - sw;
        maxRight = sortX - in.Spacing;
      }
      if (!stacked) {
        if (glyph && glyphRight) {
          glyphX = maxRight - gw;
          maxRight = glyphX - in.Spacing;
        }
        textLeft = maxRight - tw;
        maxRight = textLeft - ts;
        if (glyph && glyphLeft) {
          glyphX = maxRight - gw;
          maxRight = glyphX - in.Spacing;
        }
      } else {
        textLeft = maxRight - tw;
        glyphX = std::min((W - gw) / 2, maxRight - in.Spacing - gw);
        maxRight = std::min(textLeft - ts, glyphX - in.Spacing);
      }
      if (in.Mirrored && sort) sortX = maxRight - sw;
    }
  }

  // Final limits: nothing passes the margins.
  int minLeft = in.Margin, maxRight = W - in.Margin;
  // The sort glyph is fitted first, and its space plus spacing is taken from the range left for
  // the glyph and text.
  if (sort) {
    if (!in.Mirrored) {
      if (sortX + sw > maxRight) sortX = maxRight - sw;
      sortX = std::max(sortX, minLeft);
      maxRight = std::min(maxRight, sortX - in.Spacing);
    } else {
      sortX = std::max(sortX, minLeft);
      minLeft = std::max(minLeft, sortX + sw + in.Spacing);
    }
  }
  if (glyph) {
    // The glyph is pulled inside the remaining range; a glyph beside the text then narrows the
    // text range as well.
    if (glyphX + gw > maxRight) glyphX = maxRight - gw;
    glyphX = std::max(glyphX, minLeft);
    if (!stacked && glyphRight) maxRight = std::min(maxRight, glyphX - in.Spacing);
    if (!stacked && glyphLeft) minLeft = std::max(minLeft, glyphX + gw + in.Spacing);
  }
  textLeft = std::max(textLeft, minLeft);
  // The text is clipped at maxRight rather than moved.
  const int textRight = std::min(textLeft + tw, maxRight);

  // The glyph is dropped when an unmirrored sort glyph starts before the glyph ends.
  out.DrawGlyph = glyph && (!sort || in.Mirrored || sortX >= glyphX + gw);
  out.GlyphX = in.Left + glyphX;
  out.GlyphY = in.Top + glyphY;
  out.SortX = in.Left + sortX;
  out.SortY = in.Top + sortY;
  out.TextLeft = in.Left + textLeft;
  out.TextTop = in.Top + textTop;
  out.TextRight = in.Left + textRight;
  out.TextBottom = in.Top + textTop + th;
  return out;
}

}  // namespace kelm::lazytree
