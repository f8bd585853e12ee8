#include "lazytree/alpha_blend.h"

#include <algorithm>
#include <vector>

namespace kelm::lazytree {

namespace {

int16_t Saturate16(int32_t value) {
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

uint8_t Channel(uint32_t pixel, int index) { return static_cast<uint8_t>(pixel >> (8 * index)); }

}  // namespace

uint8_t BlendChannel(uint8_t source, uint8_t target, uint8_t alpha, int16_t bias) {
  // Word arithmetic as the vector unit does it: products keep their low 16
  // bits and the shift is unsigned.
  const auto difference = static_cast<uint16_t>(source - target);
  const auto scaled = static_cast<uint16_t>(difference * alpha);
  const auto sum = static_cast<uint16_t>(scaled + static_cast<uint16_t>(target << 8));
  const int32_t t = sum >> 8;
  const int32_t biased = Saturate16(t - 128 + bias) + 128;
  return static_cast<uint8_t>(std::clamp<int32_t>(biased, 0, 255));
}

uint8_t BlendColorChannel(uint8_t color, uint8_t target, uint8_t alpha) {
  return static_cast<uint8_t>((color * alpha + (256 - alpha) * target) >> 8);
}

void BlendPixels(const uint32_t* source, uint32_t* target, size_t count, TBlendMode mode,
                 uint8_t constantAlpha, int32_t bias) {
  // The colour in the bitmap's order: blue lowest.
  const uint32_t color =
      ((bias & 0xFF) << 16) | (bias & 0xFF00) | ((static_cast<uint32_t>(bias) >> 16) & 0xFF);
  const auto wordBias = static_cast<int16_t>(bias);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t d = target[i];
    uint32_t result = 0;
    if (mode == BlendColor) {
      for (int c = 0; c < 4; ++c)
        result |= static_cast<uint32_t>(
                      BlendColorChannel(Channel(color, c), Channel(d, c), constantAlpha))
                  << (8 * c);
    } else {
      const uint32_t s = source[i];
      uint8_t alpha = constantAlpha;
      if (mode == BlendPerPixel) alpha = Channel(s, 3);
      if (mode == BlendMaster) alpha = static_cast<uint8_t>((Channel(s, 3) * constantAlpha) >> 8);
      for (int c = 0; c < 4; ++c)
        result |= static_cast<uint32_t>(BlendChannel(Channel(s, c), Channel(d, c), alpha, wordBias))
                  << (8 * c);
    }
    target[i] = result;
  }
}

uint32_t ColorToRef(uint32_t color) {
  if (color == 0x1FFFFFFF) return 0xFFFFFFFF;
  if (color == 0x20000000) return 0xFF000000;
  return color;
}

std::u16string ShortenWithEllipsis(const std::u16string& text, int width, int ellipsisWidth,
                                   const TTextMeasure& measure) {
  if (text.empty() || width <= 0) return {};
  if (ellipsisWidth == 0) ellipsisWidth = measure(u"...", 3);
  if (ellipsisWidth >= width) return {};
  // The longest prefix of at most length - 1 characters that fits with
  // the ellipsis.
  size_t low = 0;
  size_t high = text.size() - 1;
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    if (width < ellipsisWidth + measure(text.data(), middle)) {
      high = middle - 1;
    } else {
      low = middle;
    }
  }
  return text.substr(0, low) + u"...";
}

namespace {

// The longest part of word that fits width, at least one character so the
// wrap always moves on; from the front, or right-to-left from the back.
size_t FittingPart(const std::u16string& word, int width, bool fromBack,
                   const TTextMeasure& measure) {
  size_t low = 1;
  size_t high = word.size();
  while (low < high) {
    const size_t middle = (low + high + 1) / 2;
    const char16_t* start = fromBack ? word.data() + word.size() - middle : word.data();
    if (measure(start, middle) > width) {
      high = middle - 1;
    } else {
      low = middle;
    }
  }
  return low;
}

}  // namespace

std::u16string WrapToolTipText(const std::u16string& text, int width, bool rightToLeft,
                               const TTextMeasure& measure) {
  std::vector<std::u16string> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] == u' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != u' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  // Right-to-left works on the mirrored order: words and lines taken from
  // the end, each line's words put back in reading order.
  if (rightToLeft) std::reverse(words.begin(), words.end());
  auto join = [rightToLeft](const std::u16string& line, const std::u16string& word) {
    if (line.empty()) return word;
    return rightToLeft ? word + u" " + line : line + u" " + word;
  };
  auto fits = [&](const std::u16string& s) { return measure(s.data(), s.size()) <= width; };
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t i = 0; i < words.size();) {
    std::u16string& word = words[i];
    if (word.empty()) {  // a cut word's last character taken
      ++i;
      continue;
    }
    const std::u16string joined = join(line, word);
    if (fits(joined)) {
      line = joined;
      ++i;
      continue;
    }
    if (!line.empty()) {
      lines.push_back(line);
      line.clear();
      continue;
    }
    // Alone and still too wide: this line takes what fits.
    const size_t part = FittingPart(word, width, rightToLeft, measure);
    if (rightToLeft) {
      lines.push_back(word.substr(word.size() - part));
      word.erase(word.size() - part);
    } else {
      lines.push_back(word.substr(0, part));
      word.erase(0, part);
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (rightToLeft) std::reverse(lines.begin(), lines.end());
  std::u16string result;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += u"\r\n";
    result += lines[i];
  }
  return result;
}

}  // namespace kelm::lazytree
