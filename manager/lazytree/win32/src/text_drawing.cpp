// The tree unit's wide text drawing for systems whose DrawTextW draws
// nothing (the Windows 9x family): plain GDI measures and draws line by
// line with the flags the tree's text, header and hints pass.
#include "lazytree/text_drawing.h"

#include <algorithm>
#include <vector>

#include "lazytree/check_images.h"

namespace kelm::lazytree {

namespace {

constexpr char16_t kLineSeparator = 0x2028;

// The lines of text; one line unless breaks count. A break ends its line,
// so a text ending in one ends with an empty line.
std::vector<std::u16string_view> Lines(std::u16string_view text, bool singleLine) {
  std::vector<std::u16string_view> lines;
  if (singleLine) {
    lines.push_back(text);
    return lines;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n' && c != kLineSeparator) continue;
    lines.push_back(text.substr(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

int Width(HDC dc, std::u16string_view line) {
  SIZE extent{};
  GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(line.data()), static_cast<int>(line.size()),
                        &extent);
  return extent.cx;
}

}  // namespace

int DrawTextEmulated(HDC dc, std::u16string_view text, RECT& r, UINT format) {
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = metrics.tmHeight;
  const bool singleLine = (format & DT_SINGLELINE) != 0;
  const std::vector<std::u16string_view> lines = Lines(text, singleLine);
  const int height = lineHeight * static_cast<int>(lines.size());
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (std::u16string_view line : lines) widest = std::max(widest, Width(dc, line));
    r.right = r.left + widest;
    r.bottom = r.top + height;
    return height;
  }
  const UINT options =
      ((format & DT_NOCLIP) ? 0 : ETO_CLIPPED) | ((format & DT_RTLREADING) ? ETO_RTLREADING : 0);
  // Lines are placed from their top-left corner, whatever the caller set.
  const UINT oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  int y = r.top;
  if (singleLine && (format & DT_VCENTER)) y = r.top + ((r.bottom - r.top) - lineHeight) / 2;
  for (std::u16string_view line : lines) {
    // Clipped, a line below the rectangle shows nothing; unclipped it shows
    // as DrawTextW's does.
    if (y >= r.bottom && !(format & DT_NOCLIP)) break;
    int x = r.left;
    if (format & DT_RIGHT) {
      x = r.right - Width(dc, line);
    } else if (format & DT_CENTER) {
      x = r.left + ((r.right - r.left) - Width(dc, line)) / 2;
    }
    ExtTextOutW(dc, x, y, options, &r, reinterpret_cast<LPCWSTR>(line.data()),
                static_cast<UINT>(line.size()), nullptr);
    y += lineHeight;
  }
  SetTextAlign(dc, oldAlign);
  return height;
}

RECT MeasureTextEmulated(HDC dc, std::u16string_view text, int x, int y, UINT format) {
  RECT r{x, y, x + 1, y + 1};
  DrawTextEmulated(dc, text, r, format | DT_CALCRECT);
  return r;
}

int DrawTextWide(HDC dc, std::u16string_view text, RECT& r, UINT format) {
  if (!TreeUnitFlags().IsWinNT) return DrawTextEmulated(dc, text, r, format);
  return DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), &r,
                   format);
}

}  // namespace kelm::lazytree
