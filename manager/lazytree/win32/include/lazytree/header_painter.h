// The header painted on the window side: each cell's button (the HEADER
// theme's items when the tree draws themed, else hand-drawn XP buttons or
// classic DrawEdge frames), its caption, sort arrow and drop mark (from the
// utility images), placed by the portable cell layout, all into one 32-bit
// bitmap copied in one BitBlt.
#pragma once

#include <windows.h>

#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

// The elements of a header cell an element-wise owner paints itself.
enum : THeaderPaintElements {
  hpeBackground = 0x01,
  hpeDropMark = 0x02,
  hpeHeaderGlyph = 0x04,
  hpeSortGlyph = 0x08,
  hpeText = 0x10,
};

// What an element-wise owner is told of the part it paints (no column
// while the band's background is painted).
struct THeaderPaintInfo {
  TCanvas* TargetCanvas = nullptr;
  TLazyTreeColumn* Column = nullptr;
  TRect PaintRectangle{};
  TRect TextRectangle{};
  bool IsHoverIndex = false;
  bool IsDownIndex = false;
  bool IsEnabled = false;
  bool ShowHeaderGlyph = false;
  bool ShowSortGlyph = false;
  bool ShowRightBorder = false;
  TLTDropMarkMode DropMark = dmmNone;
  TPoint GlyphPos{};
  TPoint SortGlyphPos{};
};

// Paints r (window coordinates, inside the header band) of tree's header
// into dc at r; ho moves the scrolling columns (fixed ones stay put).
void PaintHeader(TBaseLazyTree& tree, HDC dc, RECT r, int ho);

// The whole band into a DC of the whole window (WM_NCPAINT, WM_PRINT with
// PRF_NONCLIENT); nothing when the header is hidden.
void PaintHeaderBand(TBaseLazyTree& tree, HDC windowDC);

// An XP-like button over r: the fill, then the splitter, the pressed frame,
// the hot underline (utility images 6-8) or the three bottom lines.
void DrawXPButton(HDC dc, RECT r, bool splitter, bool pressed, bool hot);

}  // namespace kelm::lazytree
