#include "lazytree/drag_picture.h"

#include <algorithm>
#include <cmath>

namespace kelm::lazytree {

uint8_t DragPictureAlpha(int x, int y, int width, int height) {
  const double d = std::max(width, height);
  if (d <= 0) return 0;
  // The centre is a whole pixel, as the picture is laid out.
  const int cx = width / 2, cy = height / 2;
  const double dx = (x - cx) / d;
  const double dy = (y - cy) / d;
  return static_cast<uint8_t>(std::lround(255 * std::exp(-8 * std::sqrt(dx * dx + dy * dy))));
}

void MakeDragPictureAlpha(uint32_t* pixels, int width, int height, uint32_t colorKey) {
  // The pixel holds 0x00RRGGBB; the key as a COLORREF holds 0x00BBGGRR.
  const uint32_t key = ((colorKey & 0xFF) << 16) | (colorKey & 0xFF00) | ((colorKey >> 16) & 0xFF);
  const bool keyed = colorKey != kNoColorKey;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
      const uint32_t alpha =
          keyed && (p & 0xFFFFFF) == key ? 0u : DragPictureAlpha(x, y, width, height);
      p = (p & 0xFFFFFF) | (alpha << 24);
    }
  }
}

}  // namespace kelm::lazytree
