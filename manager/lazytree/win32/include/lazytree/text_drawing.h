// Wide text on a device context: DrawTextW where the system draws wide
// text (the NT family), else the tree unit's own drawing, which knows the
// flags the tree passes: DT_CALCRECT, DT_SINGLELINE, DT_NOCLIP,
// DT_RTLREADING, DT_RIGHT, DT_CENTER and, for one line, DT_VCENTER. Lines
// break at CR, LF (a CR LF pair once) and U+2028, each a font height
// below the last; clipped, no line starts below the rectangle.
#pragma once

#include <windows.h>

#include <string_view>

namespace kelm::lazytree {

// DrawTextW's answer: the height of the text; with DT_CALCRECT, r becomes
// the text's extent from its top-left corner (the widest line by all lines).
int DrawTextEmulated(HDC dc, std::u16string_view text, RECT& r, UINT format);
// The text's extent as DrawTextEmulated measures it, from a 1 by 1
// rectangle at (x, y).
RECT MeasureTextEmulated(HDC dc, std::u16string_view text, int x, int y, UINT format = 0);
// The tree's text drawing: DrawTextW, or the emulation without it.
int DrawTextWide(HDC dc, std::u16string_view text, RECT& r, UINT format);

}  // namespace kelm::lazytree
