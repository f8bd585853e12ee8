// Where the header's painting puts things, without a device context: the
// XP-like button's colours and hot underline pieces, the classic frame
// styles for DrawEdge, and the cell layout (header glyph, sort glyph and
// caption inside one column's cell). The window side draws what these say.
#pragma once

#include <cstdint>
#include <vector>

#include "lazytree/header_columns.h"
#include "lazytree/tree_header.h"

namespace kelm::lazytree {

// ---- the XP-like button (COLORREF values, 0x00BBGGRR)
inline constexpr uint32_t kXPFillNormal = 0xDBEAEB;
inline constexpr uint32_t kXPFillHot = 0xF3F8FA;
inline constexpr uint32_t kXPFillPressed = 0xD8DFDE;
inline constexpr uint32_t kXPSplitterDark = 0xB2C5C7;
inline constexpr uint32_t kXPSplitterLight = 0xFFFFFF;
// The normal button's three bottom lines, top to bottom.
inline constexpr uint32_t kXPBottomLines[3] = {0xCFDEE0, 0xC3D2D5, 0xB8C7CB};
// The pressed button's three pens, outer to inner.
inline constexpr uint32_t kXPPressedPens[3] = {0x97A5A5, 0xB8C2C1, 0xC9D1D0};

uint32_t XPButtonFill(bool pressed, bool hot);

// One 16 x 3 piece of the hot underline: utility image 6, 7 or 8 at x,
// drawn Width pixels wide.
struct THotUnderlinePiece {
  int Image;
  int X;
  int Width;
  bool operator==(const THotUnderlinePiece& o) const {
    return Image == o.Image && X == o.X && Width == o.Width;
  }
};
// The pieces of a hot button spanning left..right, in drawing order.
std::vector<THotUnderlinePiece> HotUnderlinePieces(int left, int right);

// ---- classic frames
enum class THeaderCellState : uint8_t { Normal, Pressed, Hot };
struct THeaderFrame {
  unsigned Edge;   // 0: no frame
  unsigned Flags;  // BF_* bits
};
// The DrawEdge frame of a cell in one of the three classic styles; hot
// frames exist only for plates (the others answer the normal frame).
THeaderFrame HeaderFrameStyle(TLTHeaderStyle style, THeaderCellState state, bool rightBorder);

// ---- cell layout
struct TCellSize {
  int cx = 0;
  int cy = 0;
};

struct THeaderCellInput {
  int Left = 0, Top = 0, Width = 0, Height = 0;      // the cell's client rectangle
  TAlignment Alignment = TAlignment::taLeftJustify;  // before mirroring
  bool Mirrored = false;                             // a right-to-left column
  TLTHeaderColumnLayout Layout = TLTHeaderColumnLayout::blGlyphLeft;
  int Margin = 4;
  int Spacing = 3;
  bool ShowGlyph = false;
  bool ShowSortGlyph = false;
  TCellSize Glyph;      // header image or check image
  TCellSize SortGlyph;  // the utility images'
  TCellSize Text;       // the caption's extent (width already + 2); 0 without caption
};

struct THeaderCellLayout {
  bool Computed = false;  // false: no caption, no glyph, no sort glyph
  int GlyphX = 0, GlyphY = 0;
  int SortX = 0, SortY = 0;
  int TextLeft = 0, TextTop = 0, TextRight = 0, TextBottom = 0;
  // The header glyph is drawn: shown, and not under a sort glyph that
  // starts left of its right edge in a left-to-right column.
  bool DrawGlyph = false;
};

THeaderCellLayout LayoutHeaderCell(const THeaderCellInput& in);

}  // namespace kelm::lazytree
