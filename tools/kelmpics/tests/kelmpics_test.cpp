// The picture generator as the build uses it: every file it writes read back
// (the PNGs through our own decoder, the strip and icon by their records),
// the form filling, and the program's exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pictures.h"
#include "png/png_bitmap.h"
#include "png/png_picture.h"

namespace kelmpics {
namespace {

namespace fs = std::filesystem;

// The top byte is widened to uint32_t before its shift by 24, so the result is built in unsigned
// arithmetic.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

std::map<std::string, Bytes> Files() {
  std::map<std::string, Bytes> files;
  // Files are keyed by name, so a name given twice would keep the later data.
  for (PictureFile& f : MakePictureFiles()) files[f.name] = std::move(f.data);
  return files;
}

// What our own decoder makes of a PNG, pixel for pixel against the image.
void ExpectPngHolds(const Bytes& png, const Image& image, const std::string& name) {
  kelm::png::PngPicture picture;
  kelm::png::PngReadStream in(png);
  // A failed load ends this file's checks, since the pixel checks below need a decoded picture.
  ASSERT_NO_THROW(picture.LoadFromStream(in)) << name;
  ASSERT_EQ(picture.Width(), static_cast<uint32_t>(image.Width())) << name;
  ASSERT_EQ(picture.Height(), static_cast<uint32_t>(image.Height())) << name;
  int opaque = 0, clear = 0;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const Rgba c = image.At(x, y);
      ASSERT_EQ(kelm::png::PixelAlpha(picture, static_cast<uint32_t>(x), static_cast<uint32_t>(y)),
                c.a)
          << name << " at " << x << "," << y;
      // Colour is compared only at alpha 255, so partly covered edge pixels are checked by alpha
      // alone.
      if (c.a == 255) {
        ++opaque;
        EXPECT_EQ(picture.Pixel(x, y), kelm::png::PngRgb(c.r, c.g, c.b)) << name;
      }
      clear += c.a == 0;
    }
  EXPECT_GT(opaque, 0) << name << " draws nothing";
  // Clear pixels must exist exactly when the top-left pixel is clear: the header tile is filled
  // everywhere and so has none.
  EXPECT_EQ(clear > 0, image.At(0, 0).a == 0) << name << ": its corner is its clear part";
}

TEST(KelmPics, EveryPngReadsBackAsDrawn) {
  const std::map<std::string, Bytes> files = Files();
  const std::vector<Image> snapshots = SnapshotImages();
  struct Case {
    const char* file;
    Image image;
  } const cases[] = {
      {"logo.png", Mark(50, 50)},        {"title_icon.png", Mark(19, 18)},
      {"btn_min.png", MinimiseButton()}, {"btn_close.png", CloseButton()},
      {"header_tile.png", HeaderTile()}, {"kelm_icon48.png", Mark(48, 48)},
      {"crop.png", CropPicture()},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(files.count(c.file)) << c.file;
    ExpectPngHolds(files.at(c.file), c.image, c.file);
  }
}

TEST(KelmPics, TheShapesLeaveTheirCornersClearAndFillTheirMiddle) {
  // The round pictures show the background at their corners; the tile and
  // the buttons are what they cover.
  for (const Image& m : {Mark(50, 50), Mark(19, 18), Mark(16, 16)}) {
    // Corners must be clear at the off-square 19 x 18 too. There k = 0.36 and the 50-unit square
    // is centred with ox = 0.5.
    EXPECT_EQ(m.At(0, 0).a, 0);
    EXPECT_EQ(m.At(m.Width() - 1, m.Height() - 1).a, 0);
  }
  const Image logo = Mark(50, 50);
  // (25, 46) lies inside the disc of radius 24 around the centre, below the clock.
  EXPECT_EQ(logo.At(25, 46).a, 255);
  EXPECT_GT(logo.At(25, 46).g, logo.At(25, 46).r) << "the green disc";
  // (25, 20) lies on the vertical hand from (25, 25) to (25, 17).
  EXPECT_EQ(logo.At(25, 20), (Rgba{255, 255, 255, 255})) << "the clock's hand";
  const Image tile = HeaderTile();
  // Column 3 at the top, middle and bottom rows is opaque because the tile's gradient fills every
  // pixel.
  for (int y : {0, 45, 89}) EXPECT_EQ(tile.At(3, y).a, 255);
  EXPECT_NE(MinimiseButton().At(10, 12), CloseButton().At(10, 12)) << "the glyphs differ";
  // The crop picture: its two marks opaque and of two colours, the kept
  // area between them clear.
  const Image crop = CropPicture();
  EXPECT_EQ(crop.Width(), 16);
  // (4, 8) lies on the vertical stroke at x = 4.5 and (11, 8) on the one at x = 11.5; (8, 8) lies
  // between them.
  EXPECT_EQ(crop.At(4, 8).a, 255);
  EXPECT_EQ(crop.At(11, 8).a, 255);
  EXPECT_NE(crop.At(4, 8), crop.At(11, 8));
  EXPECT_EQ(crop.At(8, 8).a, 0);
}

TEST(KelmPics, TheSnapshotImagesFitATreeRowAndDiffer) {
  const std::vector<Image> images = SnapshotImages();
  ASSERT_EQ(images.size(), 3u);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(images[0].At(x, y).a, 0) << "image 0 is kept empty";
      // A 25-pixel row centred on the 32-pixel image shows rows 4 to 28.
      if (y < 4 || y > 27) {
        EXPECT_EQ(images[1].At(x, y).a, 0) << x << "," << y;
        EXPECT_EQ(images[2].At(x, y).a, 0) << x << "," << y;
      }
    }
  // (6, 22) is inside the camera body, and (16, 24) is 8 away from the disc's centre, within its
  // radius of 10.5.
  EXPECT_EQ(images[1].At(6, 22).a, 255);
  EXPECT_EQ(images[2].At(16, 24).a, 255);
  // (6, 22) is about 11.7 from the disc's centre, so image 2 is clear there while image 1 is
  // opaque.
  EXPECT_NE(images[1].At(6, 22), images[2].At(6, 22));
}

TEST(KelmPics, TheStripHoldsTheImagesSideBySideBottomUp) {
  const std::map<std::string, Bytes> files = Files();
  const std::vector<Image> images = SnapshotImages();
  const Bytes& bmp = files.at("images32.bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  // The pixel data offset from the file header.
  const uint32_t bits = Le32(bmp, 10);
  // Info header fields: width at 18, height at 22, bit count at 28, compression at 30.
  EXPECT_EQ(Le32(bmp, 18), 96u) << "three images of 32";
  EXPECT_EQ(Le32(bmp, 22), 32u) << "positive: bottom-up";
  EXPECT_EQ(Le16(bmp, 28), 32u);
  EXPECT_EQ(Le32(bmp, 30), 0u) << "BI_RGB";
  // No row padding: 96 * 32 * 4 bytes of pixels follow the offset.
  ASSERT_EQ(bmp.size(), bits + 96u * 32 * 4);
  // Image 2's pixel (16, 24): column 64 + 16, file row 31 - 24; B, G, R, A.
  const Rgba c = images[2].At(16, 24);
  // Image 2 starts at column 64, and row 24 is file row 7 in a bottom-up file, so the pixel sits
  // (7 * 96 + 80) * 4 = 2752 bytes past the offset.
  const size_t at = bits + ((31 - 24) * 96 + 64 + 16) * 4;
  EXPECT_EQ((Rgba{bmp[at + 2], bmp[at + 1], bmp[at], bmp[at + 3]}), c);
  EXPECT_EQ(Le32(files.at("tray16.bmp"), 18), 16u) << "one tray image";
}

TEST(KelmPics, TheIconHoldsThreeSizesWithTheirMasks) {
  const Bytes ico = Files().at("kelm.ico");
  // The 6-byte header plus three 16-byte directory records.
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(Le16(ico, 0), 0);
  EXPECT_EQ(Le16(ico, 2), 1) << "an icon, not a cursor";
  ASSERT_EQ(Le16(ico, 4), 3);
  const int sizes[] = {16, 32, 48};
  for (int i = 0; i < 3; ++i) {
    const size_t dir = 6 + 16 * static_cast<size_t>(i);
    const int s = sizes[i];
    // In each directory record the width byte comes first, the bit count sits at +6, the size at
    // +8 and the offset at +12.
    EXPECT_EQ(ico[dir], s);
    EXPECT_EQ(Le16(ico, dir + 6), 32);
    const uint32_t size = Le32(ico, dir + 8), offset = Le32(ico, dir + 12);
    ASSERT_LE(static_cast<size_t>(offset) + size, ico.size());
    EXPECT_EQ(Le32(ico, offset + 4), static_cast<uint32_t>(s));
    // The entry's height counts the colour rows and the mask rows, so it is twice the size.
    EXPECT_EQ(Le32(ico, offset + 8), static_cast<uint32_t>(2 * s)) << "colour and mask";
    const size_t maskRow = ((s + 31) / 32) * 4;
    ASSERT_EQ(size, 40 + static_cast<uint32_t>(s * s * 4) + maskRow * s);
    // The top-left pixel is clear (its mask bit set), the centre opaque.
    const size_t mask = offset + 40 + static_cast<size_t>(s * s * 4);
    // Mask rows are bottom-up, so the image's top row is the last mask row, and bit 0x80 is pixel
    // x = 0.
    EXPECT_TRUE(ico[mask + maskRow * (s - 1)] & 0x80) << "top row, first pixel";
    // For s = 48 the centre pixel (24, 24) is byte 3, bit 0x80; for 16 it is byte 1, bit 0x80.
    EXPECT_FALSE(ico[mask + maskRow * (s / 2) + (s / 2) / 8] & (0x80 >> ((s / 2) % 8)));
  }
}

TEST(KelmPics, FillingAFormReplacesNamedValuesOnly) {
  const Bytes pic = {0x12, 0xAB};
  auto lookup = [&](const std::string& name) -> std::optional<Bytes> {
    if (name == "a.png") return pic;
    return std::nullopt;
  };
  struct Case {
    const char* form;
    const char* filled;  // nullptr: refused
  } const cases[] = {
      {"  Bitmap.PNG = {a.png}\r\n", "  Bitmap.PNG = {\r\n12AB}\r\n"},
      {"  Data = {0A 0B}\r\n", "  Data = {0A 0B}\r\n"},
      {"  Text = '{a.png}'\r\n", "  Text = '{a.png}'\r\n"},
      {"  Text = 'it''s {'\r\n  X = {a.png}", "  Text = 'it''s {'\r\n  X = {\r\n12AB}"},
      {"  Bitmap.PNG = {b.png}\r\n", nullptr},
      {"  Bitmap.PNG = {a.png\r\n", nullptr},
  };
  // The two bytes become "{", CRLF, "12AB", "}", because a line break precedes every 32nd byte,
  // the first included. In 'it''s {' the doubled quote flips the quote state twice, so the brace
  // stays text.
  for (const Case& c : cases) {
    std::string error;
    const std::optional<std::string> out = FillForm(c.form, lookup, error);
    if (c.filled) {
      ASSERT_TRUE(out) << c.form << ": " << error;
      EXPECT_EQ(*out, c.filled);
    } else {
      EXPECT_FALSE(out) << c.form;
      EXPECT_FALSE(error.empty());
    }
  }
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
int RunKelmPics(const std::string& args) {
  const std::string cmd = std::string(KELMPICS_EXE) + " " + args + " 2>/dev/null";
  // std::system returns a wait status, and WEXITSTATUS takes the program's exit code from it;
  // stderr is discarded by the shell.
  return WEXITSTATUS(std::system(cmd.c_str()));
}

TEST(KelmPics, TheProgramWritesTheSameFilesEachRunAndRefusesWithoutOutput) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kelmpics_out";
  // The folder starts empty, so each file read back is one this run wrote.
  fs::remove_all(dir);
  ASSERT_EQ(RunKelmPics(dir.string()), 0);
  std::map<std::string, std::string> first;
  for (const PictureFile& f : MakePictureFiles()) {
    first[f.name] = ReadFile(dir / f.name);
    EXPECT_EQ(first[f.name], std::string(f.data.begin(), f.data.end())) << f.name;
  }
  // A second run must leave every file byte for byte as the first run wrote it.
  ASSERT_EQ(RunKelmPics(dir.string()), 0);
  for (const auto& [name, data] : first) EXPECT_EQ(ReadFile(dir / name), data) << name;

  const fs::path form = dir / "form.txt", out = dir / "form_out.txt";
  std::ofstream(form) << "object f: TF\r\n  P.PNG = {logo.png}\r\nend\r\n";
  ASSERT_EQ(RunKelmPics("--form " + form.string() + " " + dir.string() + " " + out.string()), 0);
  // FillForm writes uppercase hex, so the PNG's eight signature bytes appear as this text.
  EXPECT_NE(ReadFile(out).find("89504E470D0A1A0A"), std::string::npos) << "the PNG signature";
  fs::remove(out);
  // A missing picture, or one named outside the folder, fails and writes
  // nothing.
  for (const char* ref : {"{nothere.png}", "{../kelmpics_out/logo.png}"}) {
    std::ofstream(form) << "object f: TF\r\n  P.PNG = " << ref << "\r\nend\r\n";
    // The second name refers to an existing file, but it holds a slash, so the lookup refuses it.
    // Both cases exit with 1 before the output is written.
    EXPECT_EQ(RunKelmPics("--form " + form.string() + " " + dir.string() + " " + out.string()), 1)
        << ref;
    EXPECT_FALSE(fs::exists(out)) << ref;
  }
  // With no arguments argc is 1, so the usage message is printed and the exit status is 2.
  EXPECT_EQ(RunKelmPics(""), 2);
}

}  // namespace
}  // namespace kelmpics
