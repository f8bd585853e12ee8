/*
 * Encodes Image rasters as PNG, BMP-strip and ICO bytes by hand, with zlib only for the PNG's
 * deflate stream and its chunk CRCs. EncodePng writes unfiltered RGBA rows, compresses them in one
 * call and wraps them in IHDR, IDAT and IEND chunks. EncodeBmpStrip composites same-sized images
 * into one wide Image, then writes a file header, an info header and bottom-up BGRA rows.
 * EncodeIco builds each entry first (info header, BGRA rows, AND mask) so the directory's sizes
 * and running offsets are known before any entry is written. Bad input throws.
 */
#include "picture_files.h"

#include <zlib.h>

#include <stdexcept>

namespace kelmpics {

namespace {

// Takes a uint32_t but writes only the low 16 bits, low byte first; higher bits are dropped by the
// casts.
void Put16(Bytes& out, uint32_t v) {  // little-endian
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
  // Low half first, so 0x12345678 becomes 78 56 34 12.
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put32Be(Bytes& out, uint32_t v) {  // PNG is big-endian
  // Most significant byte first: 0x12345678 becomes 12 34 56 78.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Only the first four characters of `type` are written, so the literal's terminator never reaches
// the file.
void PutChunk(Bytes& out, const char type[5], const Bytes& data) {
  Put32Be(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts after the length has
  // been written.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  Put32Be(out, static_cast<uint32_t>(crc));
}

// BITMAPINFOHEADER of a 32-bit BI_RGB bitmap; `height` as the header
// carries it (doubled for an icon entry).
void PutInfoHeader(Bytes& out, int width, int height, uint32_t imageSize) {
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);   // planes
  Put16(out, 32);  // bits per pixel
  Put32(out, 0);   // BI_RGB
  Put32(out, imageSize);
  // The four remaining fields (two resolutions, two colour counts) are left zero.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
}

// Bottom-up B, G, R, A rows.
void PutBgraRows(Bytes& out, const Image& image) {
  // The header carries a positive height, which means bottom-up, so the last image row is written
  // first.
  for (int y = image.Height() - 1; y >= 0; --y)
    for (int x = 0; x < image.Width(); ++x) {
      const Rgba c = image.At(x, y);
      out.insert(out.end(), {c.b, c.g, c.r, c.a});
    }
}

}  // namespace

Bytes EncodePng(const Image& image) {
  Bytes raw;
  for (int y = 0; y < image.Height(); ++y) {
    // Each PNG scanline starts with its filter byte, so raw holds height * (1 + 4 * width) bytes:
    // 10050 for 50 x 50.
    raw.push_back(0);  // filter type None
    for (int x = 0; x < image.Width(); ++x) {
      const Rgba c = image.At(x, y);
      raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
    }
  }
  // compressBound gives the worst-case size, so one compress2 call always has room; packedSize
  // then holds the actual length.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("deflate failed");
  packed.resize(packedSize);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32Be(header, static_cast<uint32_t>(image.Width()));
  Put32Be(header, static_cast<uint32_t>(image.Height()));
  // IHDR's last five bytes: bit depth 8, colour type 6 (RGBA), compression 0, filter 0, interlace
  // 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
  PutChunk(out, "IHDR", header);
  // The whole compressed stream goes into a single IDAT chunk.
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

Bytes EncodeBmpStrip(const std::vector<Image>& images) {
  if (images.empty()) throw std::invalid_argument("an empty strip");
  const int w = images[0].Width(), h = images[0].Height();
  // The strip is w times the count wide: three 32 x 32 images give 96 x 32.
  Image strip(w * static_cast<int>(images.size()), h);
  for (size_t i = 0; i < images.size(); ++i) {
    if (images[i].Width() != w || images[i].Height() != h)
      throw std::invalid_argument("strip images differ in size");
    // Over onto a fully transparent pixel returns the source colour and alpha, so each image is
    // copied into its slot as it is.
    strip.Draw(images[i], w * static_cast<int>(i), 0);
  }
  // At 4 bytes per pixel every row is a multiple of 4 bytes, so no row padding is needed: 96 * 32
  // * 4 = 12288.
  const uint32_t imageSize = static_cast<uint32_t>(strip.Width()) * h * 4;
  Bytes out = {'B', 'M'};
  // File size is the 14-byte file header plus the 40-byte info header plus the pixels, and the
  // pixels start at byte 54.
  Put32(out, 14 + 40 + imageSize);
  Put32(out, 0);
  Put32(out, 14 + 40);
  PutInfoHeader(out, strip.Width(), h, imageSize);
  PutBgraRows(out, strip);
  return out;
}

Bytes EncodeIco(const std::vector<Image>& sizes) {
  std::vector<Bytes> entries;
  for (const Image& image : sizes) {
    // The directory holds each dimension in one byte, with 256 written as 0, so larger sizes
    // cannot be stored.
    if (image.Width() > 256 || image.Height() > 256)
      throw std::invalid_argument("icon larger than 256");
    const int w = image.Width(), h = image.Height();
    // Mask rows hold 1 bit per pixel, padded to whole 32-bit words: a width of 16 gives 4 bytes
    // and 48 gives 8.
    const size_t maskRow = ((static_cast<size_t>(w) + 31) / 32) * 4;
    Bytes e;
    // The height is doubled because it counts the colour rows and the mask rows together; for 16 x
    // 16 the size is 1024 + 64 = 1088.
    PutInfoHeader(e, w, h * 2, static_cast<uint32_t>(w * h * 4 + maskRow * h));
    PutBgraRows(e, image);
    // Mask rows run bottom-up like the colour rows, most significant bit first: x = 9 sets 0x40 in
    // byte 1. A set bit marks a pixel of alpha 0.
    for (int y = h - 1; y >= 0; --y) {
      Bytes row(maskRow, 0);
      for (int x = 0; x < w; ++x)
        if (image.At(x, y).a == 0) row[static_cast<size_t>(x) / 8] |= 0x80 >> (x % 8);
      e.insert(e.end(), row.begin(), row.end());
    }
    entries.push_back(std::move(e));
  }
  Bytes out;
  Put16(out, 0);
  Put16(out, 1);  // icon
  Put16(out, static_cast<uint32_t>(entries.size()));
  // The first entry starts after the 6-byte header and one 16-byte record per entry: 54 for three
  // entries.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    out.push_back(static_cast<uint8_t>(sizes[i].Width() & 0xFF));  // 256 is written 0
    out.push_back(static_cast<uint8_t>(sizes[i].Height() & 0xFF));
    out.push_back(0);  // colours: none (true colour)
    out.push_back(0);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    // Each record holds its entry's byte count and offset, and the offset then moves past that
    // entry, matching the concatenation order used below.
    Put32(out, static_cast<uint32_t>(entries[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(entries[i].size());
  }
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

}  // namespace kelmpics
