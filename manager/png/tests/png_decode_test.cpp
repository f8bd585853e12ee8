// Decoding files written by the independent test generator.
#include <gtest/gtest.h>

#include <cmath>

#include "png/png_errors.h"
#include "png/png_records.h"
#include "png_test_support.h"

namespace kelm::test {
namespace {

using kelm::png::PngPicture;
using kelm::png::PngTransparency;

// Widths run through the list in order and heights through the same list, picked by (i * 7 + 3) %
// n with n = 19, so each size is paired with a different one; for example i = 0 gives width 1 and
// height kSizes[3] = 4. Sizes 1 to 10 leave partial bytes at low bit depths and leave some Adam7
// passes empty, and 32 to 40 run across a multiple of Adam7's 8-pixel grid.
const uint32_t kSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// Loads the image as the test writer encodes it (rows cycling through all
// five filter types) and compares the storage with its samples.
void CheckDecodes(const Image& im, bool interlace) {
  // Attaches the format, size and interlace flag to any failure inside, so a failing case among
  // the hundreds the callers generate can be identified.
  SCOPED_TRACE(Describe(im, interlace));
  EncodeOptions options;
  options.interlace = interlace;
  PngPicture picture;
  Load(picture, Encode(im, options));
  // ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop their
  // loops at the first mismatch instead of going on.
  ASSERT_TRUE(StorageMatches(picture, im));
  // Interlacing holds the header's method: 1 for Adam7, 0 for none.
  EXPECT_EQ(picture.Interlacing, interlace ? 1 : 0);
}

TEST(PngDecode, EveryFormatSizeAndInterlaceDecodesToTheWrittenSamples) {
  // Widths and heights each run over every size.
  const size_t n = sizeof kSizes / sizeof kSizes[0];
  // Each generated image takes the next seed, so no two cases share their samples.
  uint32_t seed = 1;
  for (const Format& f : AllFormats())
    for (size_t i = 0; i < n; ++i)
      for (bool interlace : {false, true})
        ASSERT_NO_FATAL_FAILURE(CheckDecodes(
            RandomImage(kSizes[i], kSizes[(i * 7 + 3) % n], f.colourType, f.bitDepth, seed++),
            interlace));
}

// Forces a single filter type on every row, 0 to 4 being PNG's None, Sub, Up, Average and Paeth,
// so a bug in one unfilter routine cannot hide behind rows that use the others.
TEST(PngDecode, EachFilterTypeAlone) {
  for (const Format& f : AllFormats())
    for (int filter = 0; filter < 5; ++filter)
      for (bool interlace : {false, true}) {
        // The seed depends only on the filter, so all formats with the same filter share one seed;
        // 11 by 9 keeps both sizes odd and away from whole bytes.
        Image im = RandomImage(11, 9, f.colourType, f.bitDepth, uint32_t(filter * 100 + 7));
        SCOPED_TRACE(Describe(im, interlace) + " filter " + std::to_string(filter));
        EncodeOptions options;
        options.filter = filter;
        options.interlace = interlace;
        PngPicture picture;
        Load(picture, Encode(im, options));
        ASSERT_TRUE(StorageMatches(picture, im));
      }
}

TEST(PngDecode, EveryZlibLevel) {
  // Colour type 6 at depth 8 is 8-bit RGBA; 37 by 33 gives enough rows for levels 1 to 9 to
  // produce real compressed blocks, while level 0 writes stored blocks.
  Image im = RandomImage(37, 33, 6, 8, 99);
  for (int level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    EncodeOptions options;
    options.level = level;
    PngPicture picture;
    Load(picture, Encode(im, options));
    EXPECT_TRUE(StorageMatches(picture, im));
  }
}

// Worked row sizes, each row including its filter byte: 300 x 8 + 1 = 2401 bytes x 150 = 360150;
// 601 x 3 + 1 = 1804 x 199 = 358996; 2099 + 1 = 2100 x 171 = 359100. At 131072 bytes a batch, each
// image spans three batches.
TEST(PngDecode, LargeImagesDecodeAcrossManyRowBatches) {
  // Rows are inflated and unfiltered 128 KB at a time: these images (about
  // 360 KB of rows each) cross several such batches, with the row before
  // each batch's first row and Adam7's pass changes falling inside.
  const struct {
    uint32_t width, height;
    uint8_t colourType, bitDepth;
  } cases[] = {{300, 150, 6, 16}, {601, 199, 2, 8}, {2099, 171, 0, 8}};
  uint32_t seed = 5;
  for (const auto& c : cases)
    for (bool interlace : {false, true})
      ASSERT_NO_FATAL_FAILURE(CheckDecodes(
          RandomImage(c.width, c.height, c.colourType, c.bitDepth, seed++), interlace));
}

// Each case makes the encoder start new IDAT chunks at certain positions in the zlib stream, to
// check that reading continues across chunk boundaries wherever they fall.
TEST(PngDecode, ImageDataSplitOverManyChunks) {
  struct Case {
    const char* name;
    // Positions in the zlib stream where a new IDAT begins: positive values count from the start
    // and negative ones from the end, so 2 falls after the two-byte zlib header and -4 puts the
    // four-byte Adler-32 trailer in a chunk of its own, as the case names say.
    std::vector<long> cuts;
    bool oneByte;
  };
  const Case cases[] = {
      {"inside the zlib header", {1}, false},
      {"after the zlib header", {2}, false},
      {"inside the Adler-32 trailer", {-3}, false},
      {"last trailer byte alone", {-1}, false},
      {"trailer in its own chunk", {-4}, false},
      {"header and trailer split", {1, 2, -4, -2, -1}, false},
      {"every few bytes", {5, 9, 17, 40, 41, 100, 180}, false},
      {"one byte per chunk", {}, true},
  };
  for (bool interlace : {false, true})
    for (const Case& c : cases) {
      // 34 pixels of 16-bit RGB make a row of 34 x 6 + 1 = 205 bytes, so the cuts fall both inside
      // and between rows.
      Image im = RandomImage(34, 10, 2, 16, 5);
      SCOPED_TRACE(std::string(c.name) + (interlace ? " interlaced" : ""));
      EncodeOptions options;
      options.interlace = interlace;
      options.cuts = c.cuts;
      options.oneBytePerIdat = c.oneByte;
      std::vector<uint8_t> file = Encode(im, options);
      size_t idats = 0;
      for (const FileChunk& chunk : ListChunks(file)) idats += chunk.type == "IDAT";
      // Without a real split the case would test nothing, so this guards the encoder's options
      // before the decoder is judged.
      ASSERT_GT(idats, 1u);
      PngPicture picture;
      Load(picture, file);
      EXPECT_TRUE(StorageMatches(picture, im));
      // The run is decoded as one image chunk.
      size_t kept = 0;
      // After loading, the chunk list holds the whole run merged into a single IDAT entry, no
      // matter how many chunks the file held.
      for (size_t i = 0; i < picture.ChunkList().Count(); ++i)
        kept += picture.ChunkList().Item(i)->TypeName() == "IDAT";
      EXPECT_EQ(kept, 1u);
    }
}

TEST(PngDecode, ImageChunksPastTheEndOfTheZlibStreamAreNotPartOfTheImage) {
  // The decoder reads whole image chunks ahead of zlib's need; those the
  // zlib stream does not reach must be left as they were always left (not
  // part of the image, their CRC not held against the file), and the chunks
  // after them must still load. Here the extra chunks hold junk, one has a
  // broken CRC, and one is empty.
  const std::vector<uint8_t> junk = {0x12, 0x34, 0x56, 0x78, 0x9A};
  // Layout 0 uses the encoder's default chunking, 1 splits the stream at three places, and 2 puts
  // every byte in its own chunk, so the stream's end falls at different places relative to the
  // read-ahead.
  for (int layout = 0; layout < 3; ++layout) {
    Image im = RandomImage(20, 12, 6, 8, 41);
    SCOPED_TRACE(layout);
    EncodeOptions options;
    if (layout == 1) options.cuts = {7, 50, -3};
    options.oneBytePerIdat = layout == 2;
    // Chunks the encoder appends after the image's own IDAT run: two five-byte junk IDATs, an
    // empty IDAT, and a tEXt that must still be read after them.
    options.afterImage = {{"IDAT", junk},
                          {"IDAT", junk},
                          {"IDAT", {}},
                          {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a', 'b', 'c'}}};
    std::vector<uint8_t> file = Encode(im, options);
    std::vector<FileChunk> chunks = ListChunks(file);
    size_t junkSeen = 0;
    for (const FileChunk& c : chunks)
      if (c.type == "IDAT" && c.data == junk && ++junkSeen == 2)
        file[c.offset + 12 + c.data.size() - 1] ^= 0x55;
    // Confirms that both junk chunks were found and that the CRC flip hit one of them.
    ASSERT_EQ(junkSeen, 2u);
    PngPicture picture;
    Load(picture, file);
    EXPECT_TRUE(StorageMatches(picture, im));
    auto* text = picture.ChunkList().Find<kelm::png::TChunktEXt>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text, "abc");
    size_t kept = 0;
    for (size_t i = 0; i < picture.ChunkList().Count(); ++i)
      kept += picture.ChunkList().Item(i)->TypeName() == "IDAT";
    // The trailing IDATs are not kept as chunks of their own; only the merged image chunk stays.
    EXPECT_EQ(kept, 1u);
  }
}

TEST(PngDecode, TransparencyKinds) {
  struct Case {
    uint8_t colourType, bitDepth;
    std::vector<uint8_t> trns;
    PngTransparency kind;
    bool single;
  };
  // The grey case with two bytes marks the single grey value 7, and the RGB case with six bytes
  // marks one colour. For palettes, alphas of only 0 and 255 count as SingleColour, while any
  // value in between, such as 128, makes the picture Partial. Types 4 and 6 carry an alpha channel
  // and are Partial with no tRNS.
  const Case cases[] = {
      {0, 8, {}, PngTransparency::None, false},
      {0, 8, {0, 7}, PngTransparency::SingleColour, true},
      {2, 8, {0, 1, 0, 2, 0, 3}, PngTransparency::SingleColour, true},
      {3, 4, {255, 0, 255}, PngTransparency::SingleColour, true},
      {3, 4, {255, 0, 128}, PngTransparency::Partial, false},
      {3, 4, {}, PngTransparency::None, false},
      {4, 8, {}, PngTransparency::Partial, false},
      {6, 16, {}, PngTransparency::Partial, false},
  };
  for (const Case& c : cases) {
    Image im = RandomImage(5, 4, c.colourType, c.bitDepth, 3);
    SCOPED_TRACE(Describe(im, false) + " tRNS " + std::to_string(c.trns.size()));
    EncodeOptions options;
    if (!c.trns.empty()) options.beforeImage.push_back({"tRNS", c.trns});
    PngPicture picture;
    Load(picture, Encode(im, options));
    EXPECT_EQ(picture.TransparencyMode(), c.kind);
    auto* trns = picture.ChunkList().Find<kelm::png::TChunktRNS>();
    // The parsed chunk exists exactly when the file held tRNS bytes.
    ASSERT_EQ(trns != nullptr, !c.trns.empty());
    if (!trns) continue;
    EXPECT_EQ(trns->SingleTransparent, c.single);
    // The table holds the chunk's bytes as they were given, padded with 255 to 256 entries. This
    // holds for every case here, grey and RGB included, where the bytes are a sample value rather
    // than alphas.
    for (size_t i = 0; i < 256; ++i)
      ASSERT_EQ(trns->AlphaTable[i], i < c.trns.size() ? c.trns[i] : 255) << i;
  }
}

TEST(PngDecode, GammaChunkCorrectsColourSamples) {
  const uint32_t gamma = 100000;  // display exponent 1/2.2
  Image im = RandomImage(9, 7, 2, 8, 12);
  EncodeOptions options;
  // The four big-endian bytes of the gAMA value; the check on Gamma() below ties them to gamma.
  options.beforeImage.push_back({"gAMA", {0, 1, 0x86, 0xA0}});
  PngPicture picture;
  Load(picture, Encode(im, options));
  // With gamma at 100000 the exponent is 1 / 2.2; worked for v = 128: (128 / 255) ^ 0.4545 =
  // 0.731, times 255 is 186.4, which rounds to 186.
  auto expected = [&](uint16_t v) {
    return uint16_t(std::lround(255.0 * std::pow(v / 255.0, 1.0 / (gamma / 100000.0 * 2.2))));
  };
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x)
      for (unsigned c = 0; c < 3; ++c)
        ASSERT_EQ(StoredSample(*picture.Header(), x, y, c), expected(im.At(x, y, c)));
  auto* chunk = picture.ChunkList().Find<kelm::png::TChunkgAMA>();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->Gamma(), gamma);
  // GammaLut maps an 8-bit sample to its corrected value, so entry 128 must hold the same 186
  // computed above.
  EXPECT_EQ(picture.GammaLut[128], expected(128));
}

// Puts a chunk right after the header, where the PNG standard wants gAMA
// (before PLTE) and where a stray PLTE of a grey file would be.
std::vector<uint8_t> WithChunkAfterHeader(const std::vector<uint8_t>& file, const std::string& type,
                                          const std::vector<uint8_t>& data) {
  // Copies the 8-byte signature, then rebuilds every chunk in file order and inserts the new one
  // directly after IHDR, which comes before any PLTE or IDAT.
  std::vector<uint8_t> out(file.begin(), file.begin() + 8);
  for (const FileChunk& c : ListChunks(file)) {
    std::vector<uint8_t> bytes = MakeChunk(c.type, c.data);
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (c.type == "IHDR") {
      bytes = MakeChunk(type, data);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

// Colour types 0, 2, 3, 4 and 6 each reach the display through a different path, so each path is
// checked for applying the correction exactly once.
TEST(PngDecode, GammaIsAppliedOnceForEveryColourType) {
  // Each shown colour is the file's sample, scaled to 8 bits, corrected
  // once: round(255 x (v / 255) ^ (1 / (g x 2.2))).
  for (uint32_t gamma : {100000u, 45455u * 2}) {
    // For gamma 90910, g x 2.2 = 2.0, so the exponent is 1/2 and the correction is a square root:
    // v = 64 gives 255 x sqrt(64 / 255) = 127.75, which rounds to 128.
    auto direct = [gamma](unsigned v) {
      return unsigned(std::lround(255.0 * std::pow(v / 255.0, 1.0 / (gamma / 100000.0 * 2.2))));
    };
    std::vector<uint8_t> gama(4);
    kelm::png::PutBE32(gama.data(), gamma);
    uint32_t seed = 70;
    for (const Format& f : AllFormats()) {
      Image im = RandomImage(7, 5, f.colourType, f.bitDepth, seed++);
      SCOPED_TRACE(Describe(im, false) + " gamma " + std::to_string(gamma));
      PngPicture picture;
      Load(picture, WithChunkAfterHeader(Encode(im), "gAMA", gama));
      auto to8 = [&](uint16_t v) {
        // Sixteen-bit samples keep their high byte. Lower depths scale up to 255: 4-bit 10 becomes
        // 10 x 255 / 15 = 170, and 1-bit 1 becomes 255. The division is exact for depths 1, 2, 4
        // and 8.
        return f.bitDepth == 16 ? unsigned(v >> 8) : v * 255u / ((1u << f.bitDepth) - 1);
      };
      for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
          unsigned r, g, b;
          // Palette pixels take their colour from the entry and are corrected after the lookup;
          // grey types repeat one scaled sample in all three channels.
          if (f.colourType == 3) {
            const auto& e = im.palette[im.At(x, y, 0)];
            r = e[0], g = e[1], b = e[2];
          } else if (f.colourType == 0 || f.colourType == 4) {
            r = g = b = to8(im.At(x, y, 0));
          } else {
            r = to8(im.At(x, y, 0)), g = to8(im.At(x, y, 1)), b = to8(im.At(x, y, 2));
          }
          // Only the colour is compared, so any alpha in types 4 and 6 does not enter the check.
          ASSERT_EQ(picture.Pixel(x, y),
                    kelm::png::PngRgb(uint8_t(direct(r)), uint8_t(direct(g)), uint8_t(direct(b))))
              << x << "," << y;
        }
    }
  }
}

TEST(PngDecode, PaletteOfAGreyPictureIsIgnored) {
  Image im = RandomImage(6, 4, 0, 8, 5);
  std::vector<uint8_t> reds;
  // A palette of 256 red entries, so using it would turn every grey pixel red and show up at once.
  for (int i = 0; i < 256; ++i) reds.insert(reds.end(), {255, 0, 0});
  PngPicture picture;
  Load(picture, WithChunkAfterHeader(Encode(im), "PLTE", reds));
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x) {
      auto v = uint8_t(im.At(x, y, 0));
      ASSERT_EQ(picture.Pixel(x, y), kelm::png::PngRgb(v, v, v)) << x << "," << y;
    }
  // What is drawn: the grey ramp stays.
  const kelm::png::PngRgbQuad* ramp = picture.Header()->Storage().Palette();
  // The storage's palette stays the identity ramp, entry i being grey i, rather than taking the
  // red entries.
  for (unsigned i = 0; i < 256; ++i) {
    ASSERT_EQ(ramp[i].red, i);
    ASSERT_EQ(ramp[i].green, i);
  }
  // Kept as a chunk and written back as it was read.
  EXPECT_EQ(ChunkData(Save(picture), "PLTE"), reds);
}

TEST(PngDecode, PaletteComesFromThePLTEChunk) {
  Image im = RandomImage(6, 6, 3, 2, 44);
  PngPicture picture;
  Load(picture, Encode(im));
  const auto* palette = picture.Header()->Storage().Palette();
  for (size_t i = 0; i < im.palette.size(); ++i) {
    EXPECT_EQ(palette[i].red, im.palette[i][0]);
    EXPECT_EQ(palette[i].green, im.palette[i][1]);
    EXPECT_EQ(palette[i].blue, im.palette[i][2]);
  }
  // Pixels read back as their palette colour.
  const auto& e = im.palette[im.At(2, 3, 0)];
  EXPECT_EQ(picture.Pixel(2, 3), kelm::png::PngRgb(e[0], e[1], e[2]));
  auto* plte = picture.ChunkList().Find<kelm::png::TChunkPLTE>();
  ASSERT_NE(plte, nullptr);
  // A 2-bit picture has four entries, so Item(3) is the last valid one and Item(4) is out of range
  // and must throw.
  EXPECT_EQ(plte->EntryCount, 4u);
  EXPECT_EQ(plte->Item(3).red, im.palette[3][0]);
  EXPECT_THROW(plte->Item(4), kelm::png::EPngError);
}

TEST(PngDecode, TextTimeAndResolutionChunks) {
  // zTXt data is the keyword, a zero separator, a compression method byte of 0, then the zlib
  // stream appended below.
  std::vector<uint8_t> ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const std::string words = "zipped words";
  std::vector<uint8_t> z = Compress(std::vector<uint8_t>(words.begin(), words.end()), 9);
  ztxt.insert(ztxt.end(), z.begin(), z.end());
  EncodeOptions options;
  options.afterImage = {
      {"tEXt", {'T', 'i', 't', 'l', 'e', 0, 'a', 'b', 'c'}},
      {"zTXt", ztxt},
      {"tIME", {0x07, 0xEA, 12, 10, 13, 59, 7}},
      {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1}},
  };
  PngPicture picture;
  Load(picture, Encode(RandomImage(3, 3, 0, 8, 1), options));
  auto& list = picture.ChunkList();
  auto* text = list.Find<kelm::png::TChunktEXt>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Keyword, "Title");
  EXPECT_EQ(text->Text, "abc");
  auto* ztext = list.Find<kelm::png::TChunkzTXt>();
  ASSERT_NE(ztext, nullptr);
  EXPECT_EQ(ztext->Keyword, "Comment");
  EXPECT_EQ(ztext->Text, "zipped words");
  auto* time = list.Find<kelm::png::TChunktIME>();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->Year, 2026);
  EXPECT_EQ(time->Month, 12);
  EXPECT_EQ(time->Second, 7);
  auto* phys = list.Find<kelm::png::TChunkpHYs>();
  ASSERT_NE(phys, nullptr);
  EXPECT_EQ(phys->PPUnitX, 2835u);
  EXPECT_EQ(phys->PPUnitY, 2834u);
  EXPECT_EQ(phys->UnitType, 1);
}

TEST(PngDecode, BrokenCompressedTextLeavesTheTextEmpty) {
  EncodeOptions options;
  // A zlib header followed by bytes that do not inflate: the load must not throw, and the keyword
  // is still kept.
  options.afterImage = {{"zTXt", {'K', 0, 0, 0x78, 0x9C, 0xFF, 0xFF, 0xFF}}};
  PngPicture picture;
  Load(picture, Encode(RandomImage(2, 2, 0, 8, 1), options));
  auto* ztext = picture.ChunkList().Find<kelm::png::TChunkzTXt>();
  ASSERT_NE(ztext, nullptr);
  EXPECT_EQ(ztext->Keyword, "K");
  EXPECT_EQ(ztext->Text, "");
}

// Worked through the cap: A brings the total to 7 MiB and B to 14 MiB; C would reach 21 MiB and is
// left empty; D's 5 bytes bring it only to 14 MiB plus 5 bytes, so D fits. The total therefore
// counts only the texts that were kept.
TEST(PngDecode, CompressedTextsShareOneCap) {
  // Each text inflates to 7 MiB from a few kilobytes: two fit under the
  // 16 MiB cap together, the third is left empty, and a small one after it
  // still fits.
  const std::string big(7u << 20, 'z');
  auto ztxt = [](const std::string& keyword, const std::string& text) {
    std::vector<uint8_t> data(keyword.begin(), keyword.end());
    // Zero separator after the keyword, then compression method 0.
    data.insert(data.end(), {0, 0});
    std::vector<uint8_t> packed = Compress(std::vector<uint8_t>(text.begin(), text.end()), 9);
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
  };
  EncodeOptions options;
  options.afterImage = {{"zTXt", ztxt("A", big)},
                        {"zTXt", ztxt("B", big)},
                        {"zTXt", ztxt("C", big)},
                        {"zTXt", ztxt("D", "small")}};
  PngPicture picture;
  Load(picture, Encode(RandomImage(2, 2, 0, 8, 1), options));
  std::vector<size_t> sizes;
  // Walks the chunk list in file order and keeps only the zTXt entries, so the sizes line up with
  // A, B, C and D.
  for (size_t i = 0; i < picture.ChunkList().Count(); ++i)
    if (auto* text = dynamic_cast<kelm::png::TChunkzTXt*>(picture.ChunkList().Item(i)))
      sizes.push_back(text->Text.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{big.size(), big.size(), 0, 5}));
}

TEST(PngDecode, ZlibStreamEndingEarlyIsAnUnexpectedEndKeepingTheRowsRead) {
  // A complete zlib stream that holds only the first rows.
  Image im = RandomImage(8, 6, 0, 8, 21);
  // Setting the low bit means no stored sample is 0, so rows that were decoded can be told apart
  // from storage left at zero.
  for (auto& s : im.samples) s = uint16_t(s | 1);  // no zero samples
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < 2; ++y) {
    // Filter byte 0 (None), so the row's bytes are the samples themselves.
    rows.push_back(0);
    for (uint32_t x = 0; x < 8; ++x) rows.push_back(uint8_t(im.At(x, y, 0)));
  }
  std::vector<uint8_t> z = Compress(rows);
  std::vector<uint8_t> file = Encode(im);
  std::vector<uint8_t> patched(file.begin(), file.begin() + 8);
  for (const FileChunk& c : ListChunks(file)) {
    // Every IDAT's data is replaced by the short stream while the other chunks keep their bytes.
    std::vector<uint8_t> bytes = MakeChunk(c.type, c.type == "IDAT" ? z : c.data);
    patched.insert(patched.end(), bytes.begin(), bytes.end());
  }
  PngPicture picture;
  // The header must survive the throw, so the picture stays usable with what was read.
  EXPECT_THROW(Load(picture, patched), kelm::png::EPngUnexpectedEnd);
  ASSERT_NE(picture.Header(), nullptr);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      ASSERT_EQ(StoredSample(*picture.Header(), x, y, 0), y < 2 ? im.At(x, y, 0) : 0)
          << x << "," << y;
}

}  // namespace
}  // namespace kelm::test
