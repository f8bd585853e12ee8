// The header painted on the window side: each cell's button (hand-drawn XP
// buttons or classic DrawEdge frames), its caption and sort arrow, placed by
// the portable cell layout, all into one 32-bit bitmap copied in one BitBlt.
#pragma once

#include <windows.h>

namespace kelm::lazytree {

class TBaseLazyTree;

// Paints r (window coordinates, inside the header band) of tree's header
// into dc at r; ho moves the scrolling columns (fixed ones stay put).
void PaintHeader(TBaseLazyTree& tree, HDC dc, RECT r, int ho);

// The whole band into a DC of the whole window (WM_NCPAINT, WM_PRINT with
// PRF_NONCLIENT); nothing when the header is hidden.
void PaintHeaderBand(TBaseLazyTree& tree, HDC windowDC);

// An XP-like button over r: the fill, then the splitter, the pressed frame
// or the three bottom lines.
void DrawXPButton(HDC dc, RECT r, bool splitter, bool pressed, bool hot);

}  // namespace kelm::lazytree
