// checkimages: draws the tree's check image strips, its utility strip, its
// shaded buttons, panning pictures and cursors (the tree embeds them as
// bitmap and cursor resources).
//   checkimages OUTDIR
// Writes LT_CHECK_LIGHT, LT_CHECK_DARK, LT_TICK_LIGHT, LT_TICK_DARK, LT_FLAT
// (25 images of 16 x 16, 4 bits per pixel), LT_XP (25 images, 24 bits) and
// LT_UTILITIES (9 images, 8 bits), each NAME.bmp. The top-left pixel of every
// strip is the mask colour; white, silver and grey are the colours the tree
// replaces by the window, button face and button shadow colours.
// Also LT_XPBUTTONPLUS and LT_XPBUTTONMINUS (9 x 9, 24 bits), the panning
// pictures LT_MOVEALL, LT_MOVEEW and LT_MOVENS (32 x 32, 24 bits, magenta
// outside the picture) and the cursors NAME.cur: LT_HEADERSPLIT,
// LT_VERTSPLIT and the panning cursors LT_MOVE... (32 x 32, two colours,
// hot spot in the middle).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kSilver = 0xC0C0C0, kGrey = 0x808080;
constexpr uint32_t kNavy = 0x000080, kMask = 0xFF00FF;
constexpr int kSize = 16;

// The 16 colours of the 4-bit strips.
const std::vector<uint32_t> kPalette16 = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

struct Strip {
  int width, height;
  std::vector<uint32_t> px;  // 0xRRGGBB, top-down
  Strip(int images, int h) : width(images * kSize), height(h), px(size_t(width) * h, kMask) {}
  void Set(int image, int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= kSize || y >= height) return;
    px[size_t(y) * width + image * kSize + x] = c;
  }
  void Fill(int image, int l, int t, int r, int b, uint32_t c) {  // inclusive
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) Set(image, x, y, c);
  }
};

enum Look { kLightCheck, kDarkCheck, kLightTick, kDarkTick, kFlat, kXP };
enum Variant { kNormal, kHot, kPressed, kDisabled };

struct Colors {
  uint32_t outer1, outer2, inner1, inner2;  // top-left and bottom-right edges
  uint32_t face, mark;
};

Colors ColorsFor(Look look, Variant v) {
  const bool dim = v == kPressed || v == kDisabled;
  Colors c{};
  c.face = dim ? kSilver : kWhite;
  c.mark = v == kDisabled ? kGrey : kBlack;
  switch (look) {
    case kLightCheck:
    case kLightTick:
      c.outer1 = c.outer2 = v == kHot ? kNavy : (v == kPressed ? kBlack : kGrey);
      c.inner1 = c.inner2 = c.face;
      break;
    case kDarkCheck:
    case kDarkTick:
      c.outer1 = kGrey;
      c.outer2 = kWhite;
      c.inner1 = v == kHot ? kNavy : (v == kDisabled ? kGrey : kBlack);
      c.inner2 = kSilver;
      break;
    case kFlat:
      c.outer1 = c.outer2 = v == kHot ? kNavy : (v == kDisabled ? kGrey : kBlack);
      c.inner1 = c.inner2 = c.face;
      break;
    case kXP:
      c.outer1 = c.outer2 = v == kHot ? 0xE8A030 : (v == kDisabled ? 0xC0C0B0 : 0x1C5180);
      c.inner1 = c.inner2 = v == kHot ? 0xF8D070 : c.face;
      c.face = v == kPressed ? 0xB0B0A8 : (v == kDisabled ? 0xF0F0EC : 0xF4F4F0);
      c.mark = v == kDisabled ? 0xC0C0B0 : 0x21A121;
      break;
  }
  return c;
}

// A check mark with its corner at x 6; a tick is longer and thinner.
void Mark(Strip& s, int image, bool tick, uint32_t c) {
  const int thickness = tick ? 2 : 3;
  const int left = tick ? 3 : 4, corner = 6, right = tick ? 12 : 10;
  const int cornerY = tick ? 10 : 9;
  for (int x = left; x <= right; ++x) {
    const int y = x <= corner ? cornerY - (corner - x) : cornerY - (x - corner);
    for (int t = 0; t < thickness; ++t) s.Set(image, x, y - t, c);
  }
}

void Box(Strip& s, int image, Look look, Variant v, int state /*0 off, 1 on, 2 mixed*/) {
  const Colors c = ColorsFor(look, v);
  s.Fill(image, 1, 1, 13, 13, c.outer1);
  s.Fill(image, 2, 2, 13, 13, c.outer2);
  s.Fill(image, 2, 2, 12, 12, c.inner1);
  s.Fill(image, 3, 3, 12, 12, c.inner2);
  s.Fill(image, 3, 3, 11, 11, c.face);
  const bool tick = look == kLightTick || look == kDarkTick;
  if (state == 1) Mark(s, image, tick, c.mark);
  if (state == 2) s.Fill(image, 5, 5, 9, 9, look == kXP ? c.mark : kGrey);
}

void Radio(Strip& s, int image, Look look, Variant v, bool checked) {
  const Colors c = ColorsFor(look, v);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int d2 = (2 * x - 14) * (2 * x - 14) + (2 * y - 14) * (2 * y - 14);  // 4 * r^2
      if (d2 > 4 * 36) continue;
      const bool upperLeft = x + y < 14;
      if (d2 > 4 * 25)
        s.Set(image, x, y, upperLeft ? c.outer1 : c.outer2);
      else if (d2 > 4 * 16)
        s.Set(image, x, y, upperLeft ? c.inner1 : c.inner2);
      else
        s.Set(image, x, y, checked && d2 <= 4 * 5 ? c.mark : c.face);
    }
}

void Button(Strip& s, int image, Look look, Variant v) {
  const bool pressed = v == kPressed;
  uint32_t light = pressed ? kGrey : kWhite, dark = pressed ? kWhite : kBlack;
  uint32_t shade = pressed ? kSilver : kGrey, face = kSilver;
  if (look == kXP) {
    light = pressed ? 0xB0B0A8 : 0xFFFFFF;
    dark = 0x003C74;
    shade = pressed ? 0xE0E0D8 : 0xC8C8C0;
    face = 0xECE9D8;
  }
  if (v == kHot) dark = look == kXP ? 0xE8A030 : kNavy;
  if (v == kDisabled) dark = shade = kGrey;
  s.Fill(image, 0, 0, 15, 15, dark);
  s.Fill(image, 0, 0, 14, 14, light);
  s.Fill(image, 1, 1, 14, 14, shade);
  s.Fill(image, 1, 1, 13, 13, face);
}

Strip CheckStrip(Look look) {
  Strip s(25, kSize);
  for (int i = 1; i <= 24; ++i) {
    const Variant v = static_cast<Variant>((i - 1) % 4);
    if (i <= 8)
      Radio(s, i, look, v, i >= 5);
    else if (i <= 20)
      Box(s, i, look, v, i <= 12 ? 0 : (i <= 16 ? 1 : 2));
    else
      Button(s, i, look, v);
  }
  return s;
}

// 0, 1: the drop mark at the left and right edge; 2, 3: sort arrows down
// and up; 4, 5: the same for themed headers; 6, 7, 8: the left, middle and
// right piece of a hot button's underline (the top three rows).
Strip UtilityStrip() {
  Strip s(9, kSize);
  for (int d = 0; d < 5; ++d) {
    s.Fill(0, 0, 3 + d, 4 - d, 12 - d, kBlack);  // pointing right
    s.Fill(1, 11 + d, 3 + d, 15, 12 - d, kBlack);
  }
  for (int d = 0; d < 4; ++d) {
    s.Fill(2, 4 + d, 6 + d, 11 - d, 6 + d, kGrey);  // down
    s.Fill(3, 4 + d, 9 - d, 11 - d, 9 - d, kGrey);  // up
    s.Fill(4, 4 + d, 6 + d, 11 - d, 6 + d, kNavy);
    s.Fill(5, 4 + d, 9 - d, 11 - d, 9 - d, kNavy);
  }
  const uint32_t hot[3] = {0xF8B030, 0xF0C850, 0xE09020};
  for (int y = 0; y < 3; ++y) {
    s.Fill(6, 1, y, 15, y, hot[y]);
    s.Fill(7, 0, y, 15, y, hot[y]);
    s.Fill(8, 0, y, 14, y, hot[y]);
  }
  return s;
}

// 9 x 9 shaded buttons: a blue-grey frame, a face shaded from white at the
// top to a warm grey, the sign in black.
Strip ShadedButton(bool plus) {
  Strip s(1, 9);
  s.width = 9;
  s.px.assign(81, 0x7A98AF);
  for (int y = 1; y < 8; ++y) {
    const uint32_t shade = 0xFF - uint32_t(y - 1) * 0x3A / 6;
    const uint32_t face =
        (shade << 16) | ((shade - (0xFF - shade) / 8) << 8) | (shade - (0xFF - shade) / 4);
    for (int x = 1; x < 8; ++x) s.px[size_t(y) * 9 + x] = face;
  }
  for (int d = 2; d <= 6; ++d) {
    s.px[4 * 9 + size_t(d)] = kBlack;
    if (plus) s.px[size_t(d) * 9 + 4] = kBlack;
  }
  return s;
}

// The directions of the panning cursors and pictures: unit steps in x and y
// (y down).
struct Direction {
  int x, y;
};
constexpr Direction kN{0, -1}, kS{0, 1}, kE{1, 0}, kW{-1, 0};

// A 32 x 32 two-colour picture: 0 nothing, 1 black, 2 white.
using Cells = std::vector<uint8_t>;
constexpr int kCursor = 32;

void Dot(Cells& c, int x, int y, uint8_t v) {
  if (x >= 0 && y >= 0 && x < kCursor && y < kCursor) c[size_t(y) * kCursor + x] = v;
}

// An arrow from the middle outwards: a shaft, then a head that narrows to
// its tip, measured along and across the direction.
void Arrow(Cells& c, Direction d) {
  const double length = std::sqrt(double(d.x * d.x + d.y * d.y));
  for (int y = 0; y < kCursor; ++y)
    for (int x = 0; x < kCursor; ++x) {
      const double px = x - 16, py = y - 16;
      const double along = (px * d.x + py * d.y) / length;
      const double across = std::fabs(px * d.y - py * d.x) / length;
      const bool shaft = along >= 3 && along <= 10 && across <= 0.75;
      const bool head = along >= 9 && along <= 14 && across <= (14 - along) * 0.8;
      if (shaft || head) Dot(c, x, y, 1);
    }
}

// Black shapes get a one-pixel white outline so they show on any ground.
void Outline(Cells& c) {
  Cells out = c;
  for (int y = 0; y < kCursor; ++y)
    for (int x = 0; x < kCursor; ++x) {
      if (c[size_t(y) * kCursor + x] != 0) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < kCursor && ny < kCursor &&
              c[size_t(ny) * kCursor + nx] == 1)
            out[size_t(y) * kCursor + x] = 2;
        }
    }
  c = out;
}

Cells MoveCursor(const std::vector<Direction>& arrows) {
  Cells c(kCursor * kCursor, 0);
  for (int y = 14; y <= 18; ++y)
    for (int x = 14; x <= 18; ++x)
      if ((x - 16) * (x - 16) + (y - 16) * (y - 16) <= 5) Dot(c, x, y, 1);
  for (Direction d : arrows) Arrow(c, d);
  Outline(c);
  return c;
}

// Two bars across the split with arrows away from it on either side.
Cells SplitCursor(bool vertical) {
  Cells c(kCursor * kCursor, 0);
  for (int t = 8; t <= 24; ++t)
    for (int bar : {14, 18}) vertical ? Dot(c, t, bar, 1) : Dot(c, bar, t, 1);
  if (vertical) {
    Arrow(c, kN);
    Arrow(c, kS);
  } else {
    Arrow(c, kE);
    Arrow(c, kW);
  }
  // The bars' gap stays open.
  for (int t = 8; t <= 24; ++t)
    for (int gap : {15, 16, 17}) vertical ? Dot(c, t, gap, 0) : Dot(c, gap, t, 0);
  Outline(c);
  return c;
}

// The panning window's picture: a light disc ringed in black with the
// middle dot and a triangle for each direction that scrolls; magenta
// outside.
Strip PanningPicture(bool horizontal, bool vertical) {
  Strip s(2, 32);
  s.width = 32;
  s.px.assign(32 * 32, kMask);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const int d2 = (2 * x - 31) * (2 * x - 31) + (2 * y - 31) * (2 * y - 31);  // 4 * r^2
      if (d2 <= 4 * 15 * 15) s.px[size_t(y) * 32 + x] = d2 > 4 * 14 * 14 ? kBlack : 0xF0F0F0;
      if (d2 <= 4 * 2 * 2) s.px[size_t(y) * 32 + x] = kBlack;
    }
  auto triangle = [&](Direction d) {
    for (int t = 0; t < 5; ++t)
      for (int w = -t; w <= t; ++w) {
        const int x = 16 + d.x * (12 - t) - d.y * w, y = 16 + d.y * (12 - t) + d.x * w;
        s.px[size_t(y) * 32 + x] = kBlack;
      }
  };
  if (vertical) {
    triangle(kN);
    triangle(kS);
  }
  if (horizontal) {
    triangle(kE);
    triangle(kW);
  }
  return s;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The strip as a bottom-up BMP of bits 4, 8 or 24; an indexed file takes
// its colours from palette (the 8-bit one: every colour the strip uses).
bool WriteBmp(const std::string& path, const Strip& s, int bits, std::vector<uint32_t> palette) {
  if (bits == 8) {
    palette.clear();
    for (uint32_t c : s.px)
      if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    if (palette.size() > 256) return false;
  }
  const size_t colours = bits == 24 ? 0 : (size_t(1) << bits);
  const size_t rowBytes = ((size_t(s.width) * bits + 31) / 32) * 4;
  const size_t offset = 14 + 40 + colours * 4;
  std::string out;
  out += "BM";
  Put32(out, uint32_t(offset + rowBytes * s.height));
  Put32(out, 0);
  Put32(out, uint32_t(offset));
  Put32(out, 40);
  Put32(out, uint32_t(s.width));
  Put32(out, uint32_t(s.height));
  Put16(out, 1);
  Put16(out, uint32_t(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, uint32_t(rowBytes * s.height));
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, bits == 24 ? 0 : uint32_t(colours));
  Put32(out, 0);
  for (size_t i = 0; i < colours; ++i) Put32(out, i < palette.size() ? palette[i] : 0);
  for (int y = s.height - 1; y >= 0; --y) {
    std::string row(rowBytes, '\0');
    for (int x = 0; x < s.width; ++x) {
      const uint32_t c = s.px[size_t(y) * s.width + x];
      if (bits == 24) {
        row[size_t(x) * 3] = char(c & 0xFF);
        row[size_t(x) * 3 + 1] = char((c >> 8) & 0xFF);
        row[size_t(x) * 3 + 2] = char((c >> 16) & 0xFF);
        continue;
      }
      const auto it = std::find(palette.begin(), palette.end(), c);
      if (it == palette.end()) return false;
      const auto index = static_cast<unsigned>(it - palette.begin());
      if (bits == 8) {
        row[size_t(x)] = char(index);
      } else {
        char& b = row[size_t(x) / 2];
        b = char(x % 2 == 0 ? (index << 4) | (b & 0x0F) : (b & 0xF0) | index);
      }
    }
    out += row;
  }
  return WriteFile(path, out);
}

// A cursor file of one 32 x 32 two-colour image: the colour bits (1 white)
// then the mask (1 where the screen shows through), both bottom-up.
bool WriteCursor(const std::string& path, const Cells& c) {
  std::string out;
  Put16(out, 0);
  Put16(out, 2);  // a cursor
  Put16(out, 1);
  out += char(kCursor);
  out += char(kCursor);
  out += char(2);
  out += char(0);
  Put16(out, 16);  // hot spot
  Put16(out, 16);
  const uint32_t imageSize = 40 + 8 + 2 * kCursor * 4;
  Put32(out, imageSize);
  Put32(out, 22);
  Put32(out, 40);
  Put32(out, kCursor);
  Put32(out, 2 * kCursor);
  Put16(out, 1);
  Put16(out, 1);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  Put32(out, 0x000000);
  Put32(out, 0xFFFFFF);
  for (int mask = 0; mask < 2; ++mask)
    for (int y = kCursor - 1; y >= 0; --y)
      for (int byte = 0; byte < 4; ++byte) {
        unsigned bits = 0;
        for (int bit = 0; bit < 8; ++bit) {
          const uint8_t v = c[size_t(y) * kCursor + byte * 8 + bit];
          if (mask == 0 ? v == 2 : v == 0) bits |= 0x80u >> bit;
        }
        out += char(bits);
      }
  return WriteFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: checkimages OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Output {
    const char* name;
    Look look;
  };
  const Output checks[] = {{"LT_CHECK_LIGHT", kLightCheck},
                           {"LT_CHECK_DARK", kDarkCheck},
                           {"LT_TICK_LIGHT", kLightTick},
                           {"LT_TICK_DARK", kDarkTick},
                           {"LT_FLAT", kFlat},
                           {"LT_XP", kXP}};
  for (const Output& o : checks) {
    const int bits = o.look == kXP ? 24 : 4;
    if (!WriteBmp(dir + "/" + o.name + ".bmp", CheckStrip(o.look), bits, kPalette16)) {
      std::fprintf(stderr, "checkimages: cannot write %s\n", o.name);
      return 1;
    }
  }
  if (!WriteBmp(dir + "/LT_UTILITIES.bmp", UtilityStrip(), 8, {})) {
    std::fprintf(stderr, "checkimages: cannot write LT_UTILITIES\n");
    return 1;
  }
  struct Picture {
    const char* name;
    Strip strip;
  };
  const Picture pictures[] = {{"LT_XPBUTTONPLUS", ShadedButton(true)},
                              {"LT_XPBUTTONMINUS", ShadedButton(false)},
                              {"LT_MOVEALL", PanningPicture(true, true)},
                              {"LT_MOVEEW", PanningPicture(true, false)},
                              {"LT_MOVENS", PanningPicture(false, true)}};
  for (const Picture& p : pictures)
    if (!WriteBmp(dir + "/" + p.name + ".bmp", p.strip, 24, {})) {
      std::fprintf(stderr, "checkimages: cannot write %s\n", p.name);
      return 1;
    }
  const Direction kNE{1, -1}, kNW{-1, -1}, kSE{1, 1}, kSW{-1, 1};
  struct Cursor {
    const char* name;
    Cells cells;
  };
  const Cursor cursors[] = {{"LT_HEADERSPLIT", SplitCursor(false)},
                            {"LT_VERTSPLIT", SplitCursor(true)},
                            {"LT_MOVEALL", MoveCursor({kN, kS, kE, kW})},
                            {"LT_MOVEEW", MoveCursor({kE, kW})},
                            {"LT_MOVENS", MoveCursor({kN, kS})},
                            {"LT_MOVEN", MoveCursor({kN})},
                            {"LT_MOVES", MoveCursor({kS})},
                            {"LT_MOVEE", MoveCursor({kE})},
                            {"LT_MOVEW", MoveCursor({kW})},
                            {"LT_MOVENE", MoveCursor({kNE})},
                            {"LT_MOVENW", MoveCursor({kNW})},
                            {"LT_MOVESE", MoveCursor({kSE})},
                            {"LT_MOVESW", MoveCursor({kSW})}};
  for (const Cursor& c : cursors)
    if (!WriteCursor(dir + "/" + c.name + ".cur", c.cells)) {
      std::fprintf(stderr, "checkimages: cannot write %s\n", c.name);
      return 1;
    }
  return 0;
}
