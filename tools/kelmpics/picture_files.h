// The file forms the build embeds: PNG (scene images, and a view of every
// picture), 32-bit BMP strips (image lists stored with a form) and ICO (the
// program's icon).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster.h"

namespace kelmpics {

using Bytes = std::vector<uint8_t>;

// 8-bit RGBA, no interlacing, every row unfiltered.
Bytes EncodePng(const Image& image);

// Images of one size side by side, left to right, as one bottom-up 32-bit
// BI_RGB bitmap file with straight alpha in the fourth byte.
Bytes EncodeBmpStrip(const std::vector<Image>& images);

// One icon file, one 32-bit BMP entry per image (its XOR rows with alpha,
// then the AND mask that leaves out pixels of alpha 0).
Bytes EncodeIco(const std::vector<Image>& sizes);

}  // namespace kelmpics
