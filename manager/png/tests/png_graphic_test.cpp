// The PNG graphic on the class library under Wine: the registered picture
// format, drawing with each kind of transparency (pixels checked at points
// the quadrant geometry fixes), bitmaps in and out, palette and clipboard.
#include "png/png_graphic.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "png/png_errors.h"
#include "png_test_image.h"

namespace kelm::test {
namespace {

using namespace classlib;
using kelm::png::TPngGraphic;

// ---- test pictures: 8x8, four 4x4 quadrants of one sample tuple each

using Samples = std::vector<uint16_t>;

// One sample tuple per quadrant, with as many values as the colour type has channels.
struct Quadrants {
  Samples topLeft, topRight, bottomLeft, bottomRight;
};

// Each Samples must hold at least Channels() values, because s[c] is read for every channel of
// every pixel.
Image QuadrantImage(uint8_t colourType, uint8_t bitDepth, const Quadrants& q) {
  Image im;
  im.width = im.height = 8;
  im.colourType = colourType;
  im.bitDepth = bitDepth;
  im.samples.resize(64 * size_t(im.Channels()));
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const Samples& s =
          y < 4 ? (x < 4 ? q.topLeft : q.topRight) : (x < 4 ? q.bottomLeft : q.bottomRight);
      for (unsigned c = 0; c < im.Channels(); ++c) im.At(x, y, c) = s[c];
    }
  return im;
}

// beforeImage chunks, such as tRNS, go into the file ahead of the image data.
std::vector<uint8_t> Encoded(const Image& im, std::vector<Chunk> beforeImage = {}) {
  EncodeOptions options;
  options.beforeImage = std::move(beforeImage);
  return Encode(im, options);
}

std::u16string TempFile(const std::u16string& name) {
  wchar_t dir[MAX_PATH];
  // GetTempPathW returns a path that ends in a backslash, so the name can be appended directly.
  GetTempPathW(MAX_PATH, dir);
  return FromWStr(dir) + name;
}

void WriteFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  // The bytes pass through a memory stream so that SaveToFile writes them under a UTF-16 path.
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SaveToFile(path);
}

// ---- what a drawn pixel must be

const TColor kBackground = 0x3C7A1E;  // B 0x3C, G 0x7A, R 0x1E: no channel shared with the pictures

// A bitmap of the background colour for pictures to be drawn on.
void Backdrop(TBitmap& b, int width, int height) {
  // SetSize comes first so that FillRect covers the whole new area.
  b.SetSize(width, height);
  b.Canvas()->Brush()->SetColor(kBackground);
  b.Canvas()->FillRect(Rect(0, 0, width, height));
}

// kind selects how Resolve works out the expected pixel; alpha matters only for Blend.
struct Expect {
  enum Kind { Opaque, Clear, Blend } kind;
  TColor colour;
  unsigned alpha;
};
Expect Shows(TColor c) { return {Expect::Opaque, c, 255}; }
Expect See() { return {Expect::Clear, 0, 0}; }
Expect Over(TColor c, unsigned alpha) { return {Expect::Blend, c, alpha}; }

// Worked blend for Over(kYellow, 128): red is (255 x 128 + 127 x 30 + 255) >> 8 = 143, green is
// (255 x 128 + 127 x 122 + 255) >> 8 = 189, and blue is (0 + 127 x 60 + 255) >> 8 = 30, giving
// 0x1EBD8F.
TColor Resolve(const Expect& e) {
  switch (e.kind) {
    case Expect::Opaque:
      return e.colour;
    case Expect::Clear:
      return kBackground;
    default: {
      // The blend of the graphic's partial transparency, channel by channel.
      TColor out = 0;
      // TColor keeps red in the low byte, green next and blue above, so shift 0 is red.
      for (int shift : {0, 8, 16}) {
        unsigned s = (unsigned(e.colour) >> shift) & 0xFF,
                 d = (unsigned(kBackground) >> shift) & 0xFF;
        out |= TColor(((s * e.alpha + (255 - e.alpha) * d + 255) >> 8) << shift);
      }
      return out;
    }
  }
}

// transparent is what the graphic's Transparent() must report after loading.
struct Case {
  const char* name;
  uint8_t colourType, bitDepth;
  Quadrants samples;
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<Chunk> beforeImage;
  Expect topLeft, topRight, bottomLeft, bottomRight;
  bool transparent;
};

// TColor values are 0x00BBGGRR, so kRed is 0x0000FF and kYellow is 0x00FFFF.
const TColor kRed = 0x0000FF, kGreen = 0x008000, kYellow = 0x00FFFF, kWhite = 0xFFFFFF;
const TColor kGrey128 = 0x808080, kGrey200 = 0xC8C8C8;
// Index 0 is red, 1 green, 2 yellow and 3 white, the same colours as the RGB cases' quadrants.
const std::vector<std::array<uint8_t, 3>> kPalette = {
    {255, 0, 0}, {0, 128, 0}, {255, 255, 0}, {255, 255, 255}};

// clang-format off
const Case kCases[] = {
    {"rgb opaque", 2, 8, {{255, 0, 0}, {255, 255, 255}, {0, 128, 0}, {255, 255, 0}}, {}, {},
     Shows(kRed), Shows(kWhite), Shows(kGreen), Shows(kYellow), false},
    {"rgb with a transparent colour", 2, 8, {{255, 0, 0}, {255, 255, 255}, {0, 128, 0}, {255, 255, 0}}, {},
     {{"tRNS", {0, 255, 0, 255, 0, 255}}},
     Shows(kRed), See(), Shows(kGreen), Shows(kYellow), true},
    {"rgb 16-bit with a transparent colour", 2, 16,
     {{0xFFFF, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0x8000, 0}, {0xFFFF, 0xFFFF, 0}}, {},
     {{"tRNS", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}},
     Shows(kRed), See(), Shows(kGreen), Shows(kYellow), true},
    {"palette with one transparent entry", 3, 8, {{0}, {3}, {1}, {2}}, kPalette,
     {{"tRNS", {255, 255, 255, 0}}},
     Shows(kRed), See(), Shows(kGreen), Shows(kYellow), true},
    {"4-bit palette, partly transparent", 3, 4, {{0}, {3}, {1}, {2}}, kPalette,
     {{"tRNS", {255, 255, 128, 0}}},
     Shows(kRed), See(), Shows(kGreen), Over(kYellow, 128), true},
    {"grey with a transparent grey", 0, 8, {{0}, {255}, {128}, {200}}, {},
     {{"tRNS", {0, 255}}},
     Shows(0), See(), Shows(kGrey128), Shows(kGrey200), true},
    {"1-bit grey with a transparent white", 0, 1, {{0}, {1}, {0}, {1}}, {},
     {{"tRNS", {0, 1}}},
     Shows(0), See(), Shows(0), See(), true},
    {"grey and alpha", 4, 8, {{0, 255}, {255, 0}, {128, 255}, {200, 128}}, {}, {},
     Shows(0), See(), Shows(kGrey128), Over(kGrey200, 128), true},
    {"rgb and alpha", 6, 8, {{255, 0, 0, 255}, {255, 255, 255, 0}, {0, 128, 0, 255}, {255, 255, 0, 128}}, {}, {},
     Shows(kRed), See(), Shows(kGreen), Over(kYellow, 128), true},
};
// clang-format on

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

// Counts the OnChange notices of a graphic.
struct ChangeCounter : TObject {
  int count = 0;
  void Changed(TObject*) { ++count; }
  // Replaces any previous OnChange handler, so every notice the graphic raises lands in count.
  void Watch(TGraphic& graphic) { graphic.OnChange = EventOf<&ChangeCounter::Changed>(this); }
};

void LoadInto(TPngGraphic& png, const std::vector<uint8_t>& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Rewinds after writing; otherwise the load would start at the end of the stream.
  stream.SetPosition(0);
  png.LoadFromStream(stream);
}

// The quadrants of the last case: red, clear, green, half-transparent yellow.
Image RgbaQuadrants() {
  // The last case is 8-bit RGBA with an alpha of 0 in the top-right quadrant and 128 in the
  // bottom-right one.
  const Case& rgba = kCases[std::size(kCases) - 1];
  return QuadrantImage(rgba.colourType, rgba.bitDepth, rgba.samples);
}

class PngGraphicDraw : public ::testing::TestWithParam<Case> {};

// Loads through the picture's registered format, draws the picture 1:1 at
// (4, 4) and three times as large at (20, 20) over a plain background, and
// checks two points well inside every quadrant and points just outside.
TEST_P(PngGraphicDraw, PictureLoadsThroughTheFormatAndDrawsEachQuadrant) {
  const Case& k = GetParam();
  Image im = QuadrantImage(k.colourType, k.bitDepth, k.samples);
  im.palette = k.palette;
  std::u16string file = TempFile(u"quadrants.png");
  WriteFile(file, Encoded(im, k.beforeImage));
  TPicture picture;
  picture.LoadFromFile(file);
  // The file is deleted right after loading, so all later checks rely on what the picture holds in
  // memory.
  DeleteFileW(WStr(file));
  auto* png = dynamic_cast<TPngGraphic*>(picture.Graphic());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(picture.Width(), 8);
  EXPECT_EQ(picture.Height(), 8);
  // Each case states whether its picture must report any transparency at all.
  EXPECT_EQ(png->Transparent(), k.transparent);

  TBitmap target;
  Backdrop(target, 48, 48);
  TCanvas* canvas = target.Canvas();
  // The 1:1 copy covers pixels 4 to 11, and the stretched one covers 20 to 43 at three pixels per
  // source pixel.
  canvas->Draw(4, 4, png);
  canvas->StretchDraw(Rect(20, 20, 44, 44), png);

  const Expect* quadrant[2][2] = {{&k.topLeft, &k.topRight}, {&k.bottomLeft, &k.bottomRight}};
  struct Placement {
    int origin, scale;
  } placements[] = {{4, 1}, {20, 3}};
  for (const Placement& p : placements)
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx)
        // Inner points of the quadrant, clear of its edges when stretched.
        for (int offset : {p.scale - 1, 3 * p.scale}) {
          int x = p.origin + (qx * 4) * p.scale + offset,
              y = p.origin + (qy * 4) * p.scale + offset;
          SCOPED_TRACE(testing::Message() << k.name << " at " << x << "," << y);
          EXPECT_EQ(canvas->Pixel(x, y), Resolve(*quadrant[qy][qx]));
        }
  // Points just before each copy's origin, just past each copy's far corner, and one pixel in from
  // that corner on a single axis.
  for (POINT outside :
       {POINT{3, 3}, POINT{12, 12}, POINT{11, 12}, POINT{19, 19}, POINT{44, 44}, POINT{43, 44}}) {
    SCOPED_TRACE(testing::Message() << k.name << " outside at " << outside.x << "," << outside.y);
    EXPECT_EQ(canvas->Pixel(outside.x, outside.y), kBackground);
  }
}

// Parameter names may hold only letters and digits, so spaces and punctuation are dropped from
// case names.
INSTANTIATE_TEST_SUITE_P(Kinds, PngGraphicDraw, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           std::string name;
                           for (const char* c = p.param.name; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The partly transparent kind normalises its rectangle; a flipped one
// draws the same, an empty one nothing.
TEST(PngGraphic, BlendingNormalisesTheRectangleAndSkipsEmptyOnes) {
  TPngGraphic png;
  LoadInto(png, Encoded(RgbaQuadrants()));

  TBitmap target;
  Backdrop(target, 20, 20);
  TCanvas* canvas = target.Canvas();
  // A flipped rectangle, from (12, 12) to (4, 4), must draw like Rect(4, 4, 12, 12): red at the
  // top left, clear at the top right, green at the bottom left and blended yellow at the bottom
  // right.
  canvas->StretchDraw(Rect(12, 12, 4, 4), &png);
  // Left and right are equal, so the width is zero and nothing is drawn; (16, 8) keeps the
  // background.
  canvas->StretchDraw(Rect(16, 2, 16, 18), &png);
  EXPECT_EQ(canvas->Pixel(4, 4), kRed);
  EXPECT_EQ(canvas->Pixel(11, 4), kBackground);
  EXPECT_EQ(canvas->Pixel(4, 11), kGreen);
  EXPECT_EQ(canvas->Pixel(11, 11), Resolve(Over(kYellow, 128)));
  EXPECT_EQ(canvas->Pixel(16, 8), kBackground);
}

TEST(PngGraphic, RegisteredAsThePngPictureFormat) {
  EXPECT_EQ(TPicture::FindFormat("png"), TPngGraphic::StaticClass());
  // The lookup accepts an extension with or without its dot, in either case.
  EXPECT_EQ(TPicture::FindFormat(".PNG"), TPngGraphic::StaticClass());
  EXPECT_NE(TPicture::GraphicFilter(nullptr).find(u"Portable Network Graphics (*.png)|*.png"),
            std::u16string::npos);
  // Streams of pictures name the graphic's class.
  EXPECT_EQ(GetClass("TPngGraphic"), TPngGraphic::StaticClass());

  // What shutdown does takes both away, leaving the other formats.
  kelm::png::UnregisterPngGraphic();
  EXPECT_EQ(TPicture::FindFormat("png"), nullptr);
  EXPECT_EQ(GetClass("TPngGraphic"), nullptr);
  EXPECT_EQ(TPicture::FindFormat("bmp"), TBitmap::StaticClass());
  // Registers the format again so that tests running later still find it.
  kelm::png::RegisterPngGraphic();
  EXPECT_EQ(TPicture::FindFormat("png"), TPngGraphic::StaticClass());
}

TEST(PngGraphic, AFailedLoadRaisesTheCodecsErrorAndKeepsThePicture) {
  Image im = QuadrantImage(2, 8, kCases[0].samples);
  std::u16string good = TempFile(u"good.png"), bad = TempFile(u"bad.png");
  WriteFile(good, Encoded(im));
  std::vector<uint8_t> broken = Encoded(im);
  // Changing byte 1 breaks the 8-byte signature, which must raise the invalid-header error.
  broken[1] = 'Q';
  WriteFile(bad, broken);
  TPicture picture;
  picture.LoadFromFile(good);
  TGraphic* before = picture.Graphic();
  try {
    picture.LoadFromFile(bad);
    ADD_FAILURE() << "loaded";
  } catch (const Exception& e) {
    EXPECT_NE(dynamic_cast<const kelm::png::EPNGInvalidFileHeader*>(&e), nullptr);
    // The message must match the exception's text exactly, character for character.
    EXPECT_EQ(e.Message(),
              u"The file being readed is not a valid \"Portable Network Graphics\" image because "
              u"it contains an "
              u"invalid header. This file may be corruped, try obtaining it again.");
  }
  // The failed load leaves the earlier graphic in place instead of emptying the picture.
  EXPECT_EQ(picture.Graphic(), before);
  DeleteFileW(WStr(good));
  DeleteFileW(WStr(bad));
}

// ---- bitmaps in and out

TColor PixelColour(int x, int y) { return TColor(RGB(17 * x + 3, 40 * y + 7, 9 * (x + y) + 100)); }

// Every pixel gets a different colour: red grows with x and green with y, so (4, 2) is RGB(71, 87,
// 154), and the sizes used stay within byte range.
void Paint(TBitmap& b, int width, int height) {
  b.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.Canvas()->SetPixel(x, y, PixelColour(x, y));
}

TEST(PngGraphic, BitmapSavesAndReloadsTheSamePixels) {
  // Width 5 pads 24-bit rows; both bitmap depths are read.
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    SCOPED_TRACE(format == TPixelFormat::pf24bit ? "24-bit" : "32-bit");
    TBitmap source;
    source.SetPixelFormat(format);
    Paint(source, 5, 3);
    TPngGraphic png;
    png.Assign(&source);
    EXPECT_FALSE(png.Transparent());
    TMemoryStream saved;
    png.SaveToStream(saved);

    // The file as an independent reader sees it: 8-bit true colour.
    Image decoded;
    std::string why;
    // Decode is the independent reader; on failure why receives its reason.
    ASSERT_TRUE(Decode(saved.Bytes(), &decoded, &why)) << why;
    EXPECT_EQ(decoded.colourType, 2);
    EXPECT_EQ(decoded.bitDepth, 8);
    ASSERT_EQ(decoded.width, 5u);
    ASSERT_EQ(decoded.height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x) {
        TColor c = PixelColour(int(x), int(y));
        EXPECT_EQ(decoded.At(x, y, 0), GetRValue(c));
        EXPECT_EQ(decoded.At(x, y, 1), GetGValue(c));
        EXPECT_EQ(decoded.At(x, y, 2), GetBValue(c));
      }

    TPngGraphic reloaded;
    saved.SetPosition(0);
    reloaded.LoadFromStream(saved);
    TBitmap back;
    // AssignTo turns the PNG into a bitmap, which must come back opaque at its original size.
    reloaded.AssignTo(&back);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_EQ(back.Height(), 3);
    EXPECT_FALSE(back.Transparent());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(back.Canvas()->Pixel(x, y), PixelColour(x, y)) << x << "," << y;
        EXPECT_EQ(reloaded.Pixels(x, y), PixelColour(x, y)) << x << "," << y;
      }
  }
}

TEST(PngGraphic, TransparentBitmapKeepsItsColourBothWays) {
  TBitmap source;
  Paint(source, 4, 4);
  // Only pixel (2, 1) has this colour, so it is the only pixel that can turn transparent.
  const TColor key = PixelColour(2, 1);
  source.SetTransparentColor(key);
  source.SetTransparent(true);
  TPngGraphic png;
  png.Assign(&source);
  TMemoryStream saved;
  png.SaveToStream(saved);
  saved.SetPosition(0);
  TPngGraphic reloaded;
  reloaded.LoadFromStream(saved);
  EXPECT_TRUE(reloaded.Transparent());

  // Drawn, the key colour's pixel shows what was there.
  TBitmap target;
  Backdrop(target, 4, 4);
  target.Canvas()->Draw(0, 0, &reloaded);
  // The key-coloured pixel shows the background, while its neighbours draw as painted.
  EXPECT_EQ(target.Canvas()->Pixel(2, 1), kBackground);
  EXPECT_EQ(target.Canvas()->Pixel(1, 2), PixelColour(1, 2));

  // Back in a bitmap the pixel keeps the key colour, which the bitmap
  // leaves out when drawn.
  TBitmap back;
  reloaded.AssignTo(&back);
  EXPECT_TRUE(back.Transparent());
  EXPECT_EQ(back.TransparentColor(), key);
  // The bitmap keeps the key colour in the pixel itself and leaves it out only when drawn.
  EXPECT_EQ(back.Canvas()->Pixel(2, 1), key);
  TBitmap again;
  Backdrop(again, 4, 4);
  again.Canvas()->Draw(0, 0, &back);
  EXPECT_EQ(again.Canvas()->Pixel(2, 1), kBackground);
  EXPECT_EQ(again.Canvas()->Pixel(3, 3), PixelColour(3, 3));
}

TEST(PngGraphic, PartlyTransparentPictureLandsOnWhiteInABitmap) {
  TPngGraphic png;
  LoadInto(png, Encoded(RgbaQuadrants()));
  TBitmap back;
  Backdrop(back, 8, 8);  // old content must not show
  png.AssignTo(&back);
  EXPECT_FALSE(back.Transparent());
  EXPECT_EQ(back.Canvas()->Pixel(1, 1), kRed);
  EXPECT_EQ(back.Canvas()->Pixel(6, 1), kWhite);
  // Bottom-right yellow at alpha 128 over white: red and green are (255 x 128 + 127 x 255 + 255)
  // >> 8 = 255, and blue is (127 x 255 + 255) >> 8 = 127. The top-right pixel, alpha 0, becomes
  // pure white.
  EXPECT_EQ(back.Canvas()->Pixel(6, 6), TColor(RGB(255, 255, (255 * 127 + 255) >> 8)));
}

// ---- copies, sizes, palette, clipboard

TEST(PngGraphic, CopiesThroughThePictureKeepPixelsAndSettings) {
  TBitmap source;
  Paint(source, 3, 2);
  TPngGraphic png;
  png.Assign(&source);
  // Non-default settings, so that the copy can be seen to take them over.
  png.Picture().DeflateLevel = 2;
  png.Picture().SetIdatLimit(100000);
  TPicture picture;
  // SetGraphic keeps a graphic of its own rather than the one passed in, which the inequality
  // below checks.
  picture.SetGraphic(&png);
  auto* copy = dynamic_cast<TPngGraphic*>(picture.Graphic());
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, &png);
  EXPECT_EQ(copy->Picture().DeflateLevel, 2);
  EXPECT_EQ(copy->Picture().IdatLimit(), 100000u);
  EXPECT_EQ(copy->Pixels(2, 1), PixelColour(2, 1));
  // The copy is its own: changing the original leaves it alone.
  png.SetPixels(2, 1, kRed);
  EXPECT_EQ(copy->Pixels(2, 1), PixelColour(2, 1));

  // Assigning nullptr clears the picture, leaving it empty with width 0.
  copy->Assign(nullptr);
  EXPECT_TRUE(copy->Empty());
  EXPECT_EQ(copy->Width(), 0);
}

TEST(PngGraphic, ResizingChecksTheSizeAndKeepsTheOverlap) {
  TPngGraphic empty;
  EXPECT_THROW(empty.SetSize(4, 4), kelm::png::EPNGHeaderNotPresent);
  TBitmap source;
  Paint(source, 4, 3);
  TPngGraphic png;
  png.Assign(&source);
  ChangeCounter changes;
  changes.Watch(png);
  // Zero and negative sizes are refused with no change notice sent.
  for (int bad : {0, -1}) {
    EXPECT_THROW(png.SetWidth(bad), kelm::png::EPNGInvalidNewSize);
    EXPECT_THROW(png.SetHeight(bad), kelm::png::EPNGInvalidNewSize);
  }
  EXPECT_EQ(changes.count, 0);
  png.SetWidth(6);
  png.SetHeight(2);
  // Each successful resize sends exactly one notice.
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(png.Width(), 6);
  EXPECT_EQ(png.Height(), 2);
  // Pixel (3, 1) lies inside both the old 4x3 size and the new 6x2 one, so it keeps its colour.
  EXPECT_EQ(png.Pixels(3, 1), PixelColour(3, 1));
  EXPECT_EQ(png.Pixels(5, 1), 0);  // new pixels are black
}

TEST(PngGraphic, PaletteFollowsTheStorageAndReplacesItsColours) {
  Image im = QuadrantImage(3, 8, {{0}, {3}, {1}, {2}});
  im.palette = kPalette;
  TPngGraphic png;
  LoadInto(png, Encoded(im));
  HPALETTE palette = png.Palette();
  ASSERT_NE(palette, nullptr);
  PALETTEENTRY entries[4];
  ASSERT_EQ(GetPaletteEntries(palette, 0, 4, entries), 4u);
  EXPECT_EQ(RGB(entries[1].peRed, entries[1].peGreen, entries[1].peBlue), COLORREF(kGreen));

  // Entry 1 becomes blue: drawing and the saved PLTE follow.
  entries[1] = {0, 0, 255, 0};
  // Matches LOGPALETTE's layout: version 0x300, the entry count, then the entries.
  struct {
    WORD version, count;
    PALETTEENTRY e[4];
  } logical{0x300, 4, {entries[0], entries[1], entries[2], entries[3]}};
  HPALETTE blue = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&logical));
  png.SetPalette(blue);
  // The handle is deleted right away, so the graphic must already hold the new colours.
  DeleteObject(blue);
  // Pixel (1, 6) lies in the bottom-left quadrant, which uses index 1, and 0xFF0000 is blue in
  // TColor's order.
  EXPECT_EQ(png.Pixels(1, 6), TColor(0xFF0000));
  TMemoryStream saved;
  png.SaveToStream(saved);
  Image decoded;
  std::string why;
  ASSERT_TRUE(Decode(saved.Bytes(), &decoded, &why)) << why;
  ASSERT_GE(decoded.palette.size(), 4u);
  EXPECT_EQ(decoded.palette[1], (std::array<uint8_t, 3>{0, 0, 255}));
  // Entry 2 was left alone and keeps its yellow.
  EXPECT_EQ(decoded.palette[2], (std::array<uint8_t, 3>{255, 255, 0}));

  TBitmap source;
  Paint(source, 2, 2);
  TPngGraphic trueColour;
  trueColour.Assign(&source);
  EXPECT_EQ(trueColour.Palette(), nullptr);
}

// Drawing on the graphic's canvas changes the picture's own pixels, in
// every storage (paletted and grey ones through the palette), its owners
// hear of it, and the pixels are what it saves.
TEST(PngGraphic, CanvasDrawsIntoThePicture) {
  struct CanvasCase {
    const char* name;
    uint8_t colourType, bitDepth;
    Quadrants samples;
    std::vector<std::array<uint8_t, 3>> palette;
    TColor drawn;
  };
  const Quadrants rgb = {{255, 0, 0}, {255, 255, 255}, {0, 128, 0}, {255, 255, 0}};
  const Quadrants indices = {{0}, {3}, {1}, {2}};
  // Each case's drawn colour is one its storage can hold: a palette entry for paletted pictures
  // and a grey for grey ones.
  const CanvasCase cases[] = {
      {"rgb", 2, 8, rgb, {}, TColor(0x336699)},
      {"rgb 16-bit",
       2,
       16,
       {{0xFFFF, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0x8000, 0}, {0xFFFF, 0xFFFF, 0}},
       {},
       TColor(0x336699)},
      {"rgb and alpha",
       6,
       8,
       {{255, 0, 0, 255}, {255, 255, 255, 0}, {0, 128, 0, 255}, {255, 255, 0, 128}},
       {},
       kYellow},
      {"palette", 3, 8, indices, kPalette, kGreen},
      {"4-bit palette", 3, 4, indices, kPalette, kYellow},
      {"grey", 0, 8, {{0}, {255}, {128}, {200}}, {}, kGrey128},
      {"1-bit grey", 0, 1, {{0}, {1}, {0}, {1}}, {}, kWhite},
  };
  for (const CanvasCase& k : cases) {
    SCOPED_TRACE(k.name);
    Image im = QuadrantImage(k.colourType, k.bitDepth, k.samples);
    im.palette = k.palette;
    TPngGraphic png;
    LoadInto(png, Encoded(im));
    // (0, 0) lies just outside the fill and (3, 3) just past its far corner, since FillRect
    // excludes the right and bottom edges.
    const TColor corner = png.Pixels(0, 0), beside = png.Pixels(3, 3);
    // The drawn colour must differ from the pixel it replaces, or the fill would not be visible.
    ASSERT_NE(corner, k.drawn);
    ChangeCounter changes;
    changes.Watch(png);

    png.Canvas()->Brush()->SetColor(k.drawn);
    png.Canvas()->FillRect(Rect(1, 1, 3, 3));
    EXPECT_GT(changes.count, 0);
    // Points inside Rect(1, 1, 3, 3), which fills columns and rows 1 and 2.
    for (auto [x, y] : {std::pair{1, 1}, {2, 2}, {1, 2}})
      EXPECT_EQ(png.Pixels(x, y), k.drawn) << x << "," << y;
    EXPECT_EQ(png.Pixels(0, 0), corner);
    EXPECT_EQ(png.Pixels(3, 3), beside);

    TMemoryStream saved;
    png.SaveToStream(saved);
    TPngGraphic back;
    // Reloading from the saved bytes shows that the drawn pixels were written to the file.
    LoadInto(back, saved.Bytes());
    EXPECT_EQ(back.Pixels(2, 2), k.drawn);
    EXPECT_EQ(back.Pixels(3, 3), beside);

    // Drawn on screen as it is stored.
    TBitmap target;
    Backdrop(target, 8, 8);
    target.Canvas()->Draw(0, 0, &png);
    EXPECT_EQ(target.Canvas()->Pixel(2, 2), k.drawn);
  }
}

// A canvas kept across changes of the picture draws into its rows of the
// moment: after a resize, after a load of another format, never into a
// copy's; on a picture without a header it raises.
TEST(PngGraphic, TheCanvasFollowsThePicturesRows) {
  TPngGraphic empty;
  EXPECT_THROW(empty.Canvas(), kelm::png::EPNGHeaderNotPresent);

  TPngGraphic png;
  LoadInto(png, Encoded(QuadrantImage(2, 8,
                                      {{255, 0, 0}, {255, 255, 255}, {0, 128, 0}, {255, 255, 0}})));
  // This pointer is kept and used again after the resize, the copy and the reload below.
  TCanvas* canvas = png.Canvas();
  canvas->Brush()->SetColor(kYellow);
  png.SetSize(12, 10);
  // After growing to 12 by 10, the kept canvas reaches columns 9 and 10 in rows 8 and 9, which lie
  // outside the old 8 by 8 rows.
  canvas->FillRect(Rect(9, 8, 11, 10));
  EXPECT_EQ(png.Pixels(10, 9), kYellow);
  EXPECT_EQ(png.Pixels(1, 1), kRed);

  TPngGraphic copy;
  copy.Assign(&png);
  copy.Canvas()->Brush()->SetColor(kWhite);
  copy.Canvas()->FillRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(copy.Pixels(1, 1), kWhite);
  // The copy's canvas draws only into the copy, so the original's pixel stays red.
  EXPECT_EQ(png.Pixels(1, 1), kRed);

  Image paletted = QuadrantImage(3, 8, {{0}, {3}, {1}, {2}});
  paletted.palette = kPalette;
  // Reloads the same graphic with a paletted picture; the kept canvas must now draw into those
  // rows.
  LoadInto(png, Encoded(paletted));
  canvas->Brush()->SetColor(kGreen);
  canvas->FillRect(Rect(0, 0, 1, 1));
  // kGreen is palette entry 1, so it can be stored exactly.
  EXPECT_EQ(png.Pixels(0, 0), kGreen);
  EXPECT_EQ(png.Pixels(1, 1), kRed);

  png.Assign(nullptr);
  // With the header gone, drawing through the kept canvas must raise instead of writing.
  EXPECT_THROW(canvas->FillRect(Rect(0, 0, 1, 1)), kelm::png::EPNGHeaderNotPresent);
}

TEST(PngGraphic, ClipboardPairGoesThroughADib) {
  TBitmap source;
  Paint(source, 3, 3);
  TPngGraphic png;
  png.Assign(&source);
  UINT format = 0;
  HANDLE data = nullptr;
  png.SaveToClipboardFormat(format, data);
  ASSERT_NE(data, nullptr);
  // The picture goes to the clipboard as a device-independent bitmap.
  EXPECT_EQ(format, UINT(CF_DIB));
  TPngGraphic pasted;
  pasted.LoadFromClipboardFormat(format, data);
  // Any format other than CF_DIB is refused.
  EXPECT_THROW(pasted.LoadFromClipboardFormat(CF_TEXT, data), EInvalidGraphic);
  // The handle stays with the caller and is freed only after both loads have used it.
  GlobalFree(data);
  ASSERT_EQ(pasted.Width(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pasted.Pixels(x, y), PixelColour(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace kelm::test
