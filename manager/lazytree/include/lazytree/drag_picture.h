// The drag picture's alpha channel: a sphere fading from opaque at the
// centre towards the edges, with the colour key's pixels left out (portable).
#pragma once

#include <cstdint>

namespace kelm::lazytree {

// No colour key: every pixel gets its sphere alpha.
inline constexpr uint32_t kNoColorKey = 0x1FFFFFFF;

// The sphere alpha of pixel (x, y) in a width x height picture.
uint8_t DragPictureAlpha(int x, int y, int width, int height);

// Writes the alpha byte of each of the picture's 32-bit pixels (rows of
// width pixels, BGRA in memory); a pixel whose RGB is the key (a COLORREF,
// 0x00BBGGRR) gets 0.
void MakeDragPictureAlpha(uint32_t* pixels, int width, int height, uint32_t colorKey);

}  // namespace kelm::lazytree
