// The tree's own wide text drawing, for systems without DrawTextW, held
// against DrawTextW itself on one bitmap and font: the same lines, the
// same extents, the same ink for every flag it knows.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "lazytree/text_drawing.h"
#include "print_probe.h"

namespace kelm::lazytree {
namespace {

// The bitmap every Ink comparison draws on; each case's rectangle below lies inside it.
constexpr int kTextWidth = 240, kTextHeight = 120;

// One font for every measure and drawing: fixed, without smoothing.
class TTextFont {
 public:
  // The members are initialised in declaration order: the font is created before the memory DC,
  // and it is selected into that DC last. The negative height asks for a 15-pixel character
  // height. Non-antialiased glyphs leave only pure text-colour pixels, so the two inks can be
  // compared pixel by pixel.
  TTextFont()
      : font_(CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                          NONANTIALIASED_QUALITY, 0, L"Tahoma")),
        dc_(CreateCompatibleDC(nullptr)),
        old_(SelectObject(dc_, font_)) {}
  // The original object is selected back before the DC and the font are deleted, so the font is
  // never deleted while it is still selected.
  ~TTextFont() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  TTextFont(const TTextFont&) = delete;
  TTextFont& operator=(const TTextFont&) = delete;
  // A device context with the font, for measuring.
  HDC Dc() const { return dc_; }
  // tmHeight is the line step: a measured block must be exactly this many pixels per line.
  int LineHeight() const {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc_, &metrics);
    return metrics.tmHeight;
  }
  // What draw leaves in black on white in the font.
  std::vector<uint32_t> Ink(const std::function<void(HDC)>& draw) const {
    // The white fill and the transparent background mode mean that only glyph pixels differ from
    // white.
    return probe::DibPixels(kTextWidth, kTextHeight, [&](HDC dc) {
      RECT all{0, 0, kTextWidth, kTextHeight};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      HGDIOBJ old = SelectObject(dc, font_);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0, 0, 0));
      draw(dc);
      SelectObject(dc, old);
    });
  }

 private:
  HFONT font_;
  HDC dc_;
  HGDIOBJ old_;
};

// The cast relies on char16_t and wchar_t both being 16 bits on Windows. The explicit length means
// no terminator is read.
int SystemDraw(HDC dc, const std::u16string& text, RECT& r, UINT format) {
  return DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), &r,
                   format);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The texts both draw alike, and how many lines each is.
struct TDrawnText {
  const char* name;
  std::u16string text;
  int lines;
};
// lines counts the breaks as DrawTextW makes them: CR LF is one break, and an empty line still
// counts.
const TDrawnText kDrawnTexts[] = {
    {"one line", u"Snapshot list", 1},
    {"CR LF, LF and CR each break once", u"first\r\nsecond line\nthird\rfourth", 4},
    {"an empty line between", u"above\n\nbelow", 3},
    {"beyond the code page", u"Ωжук \u00e9t\u00e9", 1},
};

TEST(TextDrawingFallback, MeasuresTheLinesAndExtentsDrawTextWMeasures) {
  TTextFont font;
  for (const TDrawnText& t : kDrawnTexts) {
    for (UINT format : {0u, UINT(DT_SINGLELINE)}) {
      SCOPED_TRACE(std::string(t.name) + (format ? " single line" : ""));
      // The origin is not zero and the rectangle is tiny, so DT_CALCRECT must keep left and top
      // and grow right and bottom. MeasureTextEmulated gets the same origin.
      RECT system{7, 9, 8, 10};
      RECT own = system;
      const int systemHeight = SystemDraw(font.Dc(), t.text, system, format | DT_CALCRECT);
      const int ownHeight = DrawTextEmulated(font.Dc(), t.text, own, format | DT_CALCRECT);
      EXPECT_TRUE(SameRect(own, system)) << RectText(own) << " against " << RectText(system);
      EXPECT_EQ(ownHeight, systemHeight);
      // For example, the CR LF text measures 4 × tmHeight, but 1 × tmHeight under DT_SINGLELINE.
      EXPECT_EQ(own.bottom - own.top, font.LineHeight() * (format ? 1 : t.lines));
      EXPECT_TRUE(SameRect(MeasureTextEmulated(font.Dc(), t.text, 7, 9, format), own));
    }
  }
  // The line separator breaks as a line feed does for DrawTextW.
  RECT separated{0, 0, 1, 1};
  RECT fed = separated;
  DrawTextEmulated(font.Dc(), u"one\u2028two", separated, DT_CALCRECT);
  SystemDraw(font.Dc(), u"one\ntwo", fed, DT_CALCRECT);
  EXPECT_TRUE(SameRect(separated, fed)) << RectText(separated) << " against " << RectText(fed);
}

TEST(TextDrawingFallback, DrawsTheInkDrawTextWDrawsForEveryFlagItKnows) {
  TTextFont font;
  const int line = font.LineHeight();
  struct TCase {
    const char* name;
    UINT format;
    RECT r;
  } cases[] = {
      {"left", 0, {10, 5, 200, 110}},
      {"right", DT_RIGHT, {10, 5, 200, 110}},
      {"centred", DT_CENTER, {10, 5, 200, 110}},
      {"one line centred both ways", DT_SINGLELINE | DT_VCENTER | DT_CENTER, {10, 5, 200, 110}},
      {"one line, right, centred vertically",
       DT_SINGLELINE | DT_VCENTER | DT_RIGHT,
       {10, 5, 200, 60}},
      {"clipped: the second line cut, the rest not drawn", 0, {10, 5, 60, 5 + line + line / 2}},
      {"not clipped: past the edges", DT_NOCLIP, {10, 5, 60, 5 + line + line / 2}},
      {"right-to-left reading", DT_RTLREADING | DT_RIGHT, {10, 5, 200, 110}},
  };
  for (const TDrawnText& t : kDrawnTexts) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ": " + c.name);
      // DT_NOPREFIX is added only on the DrawTextW side, so an '&' would be drawn as itself there.
      const std::vector<uint32_t> expected = font.Ink([&](HDC dc) {
        RECT r = c.r;
        SystemDraw(dc, t.text, r, c.format | DT_NOPREFIX);
      });
      const std::vector<uint32_t> drawn = font.Ink([&](HDC dc) {
        RECT r = c.r;
        DrawTextEmulated(dc, t.text, r, c.format);
      });
      size_t differing = 0;
      // Each bool adds 0 or 1. Both vectors come from the same bitmap size, so the indices line
      // up.
      for (size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i];
      EXPECT_EQ(differing, 0u);
      // A case where neither side drew anything would pass the comparison above; this check
      // requires some ink in the system drawing.
      EXPECT_NE(expected, std::vector<uint32_t>(expected.size(), 0xFFFFFFu)) << "ink drawn";
    }
  }
}

}  // namespace
}  // namespace kelm::lazytree
