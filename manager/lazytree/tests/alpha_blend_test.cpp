// The blends channel by channel against the arithmetic they stand for, the
// four modes on whole pixels, and shortening with a fixed-advance font.
#include "lazytree/alpha_blend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelm::lazytree {
namespace {

// The blend in plain integers: a weighted mean, then the bias with 16-bit
// saturation and the byte's.
int Expected(int s, int d, int a, int bias) {
  // The weighted mean gives the source a out of 256 parts, so alpha 255 leaves a trace of the
  // target: s 200, d 17, a 255 is (51000 + 17) >> 8 = 199, and s 200, d 100, a 128 is 38400 >> 8 =
  // 150.
  const int t = (s * a + d * (256 - a)) >> 8;
  // The bias is added to the value moved around 128, saturated to the int16 range, then moved
  // back: t 100 with bias 20 is 100 - 128 + 20 = -8, and -8 + 128 = 120.
  const int biased = std::clamp(t - 128 + bias, -32768, 32767) + 128;
  // Byte saturation comes last: t 250 with bias 40 gives 290, which lands on 255, and t 5 with
  // bias -40 gives -35, which lands on 0.
  return std::clamp(biased, 0, 255);
}

TEST(AlphaBlend, ChannelTable) {
  struct TCase {
    const char* name;
    int s, d, a, bias, expected;
  } cases[] = {
      {"alpha 0 keeps the target", 200, 17, 0, 0, 17},
      {"alpha 255 is within a step of the source", 200, 17, 255, 0, 199},
      {"alpha 255 of equal channels", 90, 90, 255, 0, 90},
      {"half way", 200, 100, 128, 0, 150},
      {"a bias lifts", 100, 100, 128, 20, 120},
      {"a bias lowers", 100, 100, 128, -20, 80},
      {"lifted past the top saturates at 255", 250, 250, 128, 40, 255},
      {"lowered past the bottom saturates at 0", 5, 5, 128, -40, 0},
      {"the largest bias: 255, never wrapped", 0, 0, 0, 32767, 255},
      {"the smallest bias: 0, never wrapped", 255, 255, 255, -32768, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each field is cast to the byte or int16_t parameter type, and every bias in the table fits
    // in int16_t.
    EXPECT_EQ(BlendChannel(static_cast<uint8_t>(c.s), static_cast<uint8_t>(c.d),
                           static_cast<uint8_t>(c.a), static_cast<int16_t>(c.bias)),
              c.expected);
  }
}

TEST(AlphaBlend, EveryChannelAndAlphaMatchesTheWeightedMean) {
  // The word arithmetic wraps in between (s - d is negative for s < d)
  // and still lands on the exact mean.
  for (int bias : {-300, -1, 0, 1, 127, 300}) {
    // Steps of 5 and 3 reach 255 exactly, so alpha 255 and source 255 are covered, while d stops
    // at 252. Biases of -300 and 300 are larger than any byte, so they drive every result to 0 or
    // 255.
    for (int a = 0; a < 256; a += 5) {
      for (int s = 0; s < 256; s += 3) {
        for (int d = 0; d < 256; d += 7) {
          const int got = BlendChannel(static_cast<uint8_t>(s), static_cast<uint8_t>(d),
                                       static_cast<uint8_t>(a), static_cast<int16_t>(bias));
          // ASSERT stops at the first mismatch instead of reporting thousands, and prints s, d, a
          // and bias.
          ASSERT_EQ(got, Expected(s, d, a, bias)) << s << " " << d << " " << a << " " << bias;
        }
      }
    }
  }
}

TEST(AlphaBlend, ModesOnPixels) {
  // All three pixels have the same colour, with alphas 0x80, 0x00 and 0xFF in the top byte, so the
  // modes that read the source alpha see three different weights.
  const uint32_t source[] = {0x80FF4020, 0x00FF4020, 0xFFFF4020};
  const uint32_t target = 0x40102030;
  auto pixel = [](int a, int r, int g, int b) {
    return static_cast<uint32_t>(a << 24 | r << 16 | g << 8 | b);
  };
  // The expected pixel runs Expected on all four bytes, including alpha, with one weight and one
  // bias for the whole pixel.
  auto blend = [&](uint32_t s, uint32_t d, int alpha, int bias) {
    // Byte i is counted from the low end: 0 is blue and 3 is alpha.
    auto ch = [](uint32_t p, int i) { return static_cast<int>((p >> (8 * i)) & 0xFF); };
    return pixel(
        Expected(ch(s, 3), ch(d, 3), alpha, bias), Expected(ch(s, 2), ch(d, 2), alpha, bias),
        Expected(ch(s, 1), ch(d, 1), alpha, bias), Expected(ch(s, 0), ch(d, 0), alpha, bias));
  };
  // In BlendPerPixel the constant 10 plays no part, and a source alpha of 0 leaves the target
  // unchanged. In BlendMaster the weight is source alpha times the constant, shifted right by 8:
  // 0x80 * 128 >> 8 = 0x40 and 255 * 128 >> 8 = 127.
  struct TCase {
    const char* name;
    TBlendMode mode;
    int constant, bias;
    uint32_t expected[3];
  } cases[] = {
      {"constant alpha for every pixel",
       BlendConstant,
       64,
       0,
       {blend(source[0], target, 64, 0), blend(source[1], target, 64, 0),
        blend(source[2], target, 64, 0)}},
      {"the source's own alpha",
       BlendPerPixel,
       10,
       0,
       {blend(source[0], target, 0x80, 0), target, blend(source[2], target, 255, 0)}},
      {"the source's alpha scaled by the constant",
       BlendMaster,
       128,
       5,
       {blend(source[0], target, 0x40, 5), blend(source[1], target, 0, 5),
        blend(source[2], target, 127, 5)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // BlendPixels writes into the target array, so each case starts from three fresh copies of the
    // target.
    uint32_t pixels[3] = {target, target, target};
    BlendPixels(source, pixels, 3, c.mode, static_cast<uint8_t>(c.constant), c.bias);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pixels[i], c.expected[i]) << i;
  }
  // A colour needs no source; COLORREF 0x00BBGGRR lands as blue lowest.
  uint32_t pixels[2] = {0x00000000, 0xFFFFFFFF};
  // In this mode the last argument carries the COLORREF instead of a bias: red 0x00, green 0x80,
  // blue 0xFF and an alpha byte of 0. Against black, blue becomes (255 * 128) >> 8 = 0x7F and
  // green becomes (128 * 128) >> 8 = 0x40. Against white, green becomes (128 * 128 + 255 * 128) >>
  // 8 = 0xBF, and red and alpha become 0x7F.
  BlendPixels(nullptr, pixels, 2, BlendColor, 128, 0x00FF8000);
  EXPECT_EQ(pixels[0], pixel(0, 0, 0x40, 0x7F));
  EXPECT_EQ(pixels[1], pixel(0x7F, 0x7F, 0xBF, 0xFF));
  // Alpha 0 is applied to the pixels left by the previous call, so nothing may change.
  BlendPixels(nullptr, pixels, 2, BlendColor, 0, 0x00FF8000);
  EXPECT_EQ(pixels[1], pixel(0x7F, 0x7F, 0xBF, 0xFF)) << "alpha 0 keeps the target";
}

TEST(AlphaBlend, ColorToRefMapsNoneAndDefault) {
  // Both special inputs map to their own marker values, and an ordinary colour passes through
  // unchanged.
  EXPECT_EQ(ColorToRef(0x1FFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(ColorToRef(0x20000000), 0xFF000000u);
  EXPECT_EQ(ColorToRef(0x00123456), 0x00123456u);
}

TEST(ShortenWithEllipsis, FixedAdvanceTable) {
  // Every character 7 pixels wide.
  int measured = 0;
  // The lambda counts its calls so that the bisection below can be bounded; a width is the
  // character count times 7.
  const TTextMeasure measure = [&](const char16_t*, size_t count) {
    ++measured;
    return static_cast<int>(count) * 7;
  };
  // A result fits when the ellipsis plus 7 pixels per kept character stays within the width, and
  // at most length - 1 characters are kept. Width 30 with ellipsis 9 leaves 21 pixels, room for
  // abc. Width 15 leaves 6 pixels, less than one character, so only the dots remain. An ellipsis
  // width of 0 is measured as three characters, 21 pixels.
  struct TCase {
    const char* name;
    const char16_t* text;
    int width, ellipsis;
    const char16_t* expected;
  } cases[] = {
      {"empty text", u"", 100, 9, u""},
      {"no width", u"abcdef", 0, 9, u""},
      {"negative width", u"abcdef", -5, 9, u""},
      {"narrower than the ellipsis", u"abcdef", 8, 9, u""},
      {"as wide as the ellipsis", u"abcdef", 9, 9, u""},
      {"room for no character", u"abcdef", 15, 9, u"..."},
      {"three characters and the ellipsis", u"abcdef", 30, 9, u"abc..."},
      {"exactly four", u"abcdef", 37, 9, u"abcd..."},
      {"never the whole text", u"abcdef", 500, 9, u"abcde..."},
      {"ellipsis measured when 0: 21 pixels", u"abcdef", 35, 0, u"ab..."},
      {"one character", u"a", 40, 9, u"..."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortenWithEllipsis(c.text, c.width, c.ellipsis, measure), c.expected);
  }
  // A bisection: a long text is measured a handful of times.
  measured = 0;
  const std::u16string longText(10000, u'x');
  // 35009 pixels leave 35000 after the ellipsis, exactly 5000 characters, and the three dots make
  // the size 5003.
  EXPECT_EQ(ShortenWithEllipsis(longText, 7 * 5000 + 9, 9, measure).size(), 5003u);
  // A bisection over 10000 characters takes about 14 measurements; measuring each prefix in turn
  // would take thousands.
  EXPECT_LE(measured, 15);
}

TEST(WrapToolTipText, FixedAdvanceTable) {
  // Every character 10 pixels wide, spaces too.
  const TTextMeasure measure = [](const char16_t*, size_t count) {
    // Width 50 holds five characters, so "ab cd" fills a line exactly and the next word goes to
    // the line below.
    return static_cast<int>(count) * 10;
  };
  // Right to left, lines are filled from the end, so the short line comes first. A word wider than
  // a line is cut into pieces of the line's width: at 30 pixels "abcdefg" gives abc, def and g,
  // and since "g hi" needs 40 pixels, hi starts its own line. Right to left the cutting starts
  // from the word's end, so a stands alone. When a line is narrower than one character, each line
  // still holds one character.
  struct TCase {
    const char* name;
    const char16_t* text;
    int width;
    bool rightToLeft;
    const char16_t* expected;
  } cases[] = {
      {"empty", u"", 100, false, u""},
      {"only spaces", u"   ", 100, false, u""},
      {"fits on one line, trimmed", u"  ab cd  ", 100, false, u"ab cd"},
      {"spaces between words collapse", u"ab   cd", 100, false, u"ab cd"},
      {"as many words as fit", u"ab cd ef gh", 50, false, u"ab cd\r\nef gh"},
      {"forwards the last line is short", u"ab cd ef", 50, false, u"ab cd\r\nef"},
      {"right-to-left the first line is short", u"ab cd ef", 50, true, u"ab\r\ncd ef"},
      {"a long word is cut, its rest carried", u"abcdefg hi", 30, false, u"abc\r\ndef\r\ng\r\nhi"},
      {"right-to-left a long word keeps its end", u"hi abcdefg", 30, true,
       u"hi\r\na\r\nbcd\r\nefg"},
      {"narrower than a character: one each", u"abc", 5, false, u"a\r\nb\r\nc"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapToolTipText(c.text, c.width, c.rightToLeft, measure), c.expected);
  }
}

}  // namespace
}  // namespace kelm::lazytree
