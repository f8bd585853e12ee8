// The drag picture's sphere alpha and colour key.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lazytree/drag_picture.h"

namespace kelm::lazytree {
namespace {

TEST(DragPicture, SphereAlphaFallsFromTheCentre) {
  struct Case {
    int x, y, w, h;
    int alpha;
  } cases[] = {
      {16, 16, 32, 32, 255},  // the centre
      {0, 0, 32, 32, 1},      // a square's corner: 255 * exp(-8 * 0.7071) rounds to 1
      {31, 31, 32, 32, 1},   {16, 0, 32, 32, 5},  // an edge's middle: 255 * exp(-4) = 4.67
      {0, 2, 40, 4, 5},                           // a wide strip's end: distance 20/40
      {5, 5, 11, 11, 255},                        // odd sizes take the integer half
      {0, 0, 1, 1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.w << "x" << c.h);
    EXPECT_EQ(DragPictureAlpha(c.x, c.y, c.w, c.h), c.alpha);
  }
  // Monotonic along a row away from the centre.
  for (int x = 17; x < 32; ++x)
    EXPECT_LE(DragPictureAlpha(x, 16, 32, 32), DragPictureAlpha(x - 1, 16, 32, 32));
}

TEST(DragPicture, TheColourKeysPixelsAreTransparentAndColoursKept) {
  // 3 x 1: a key pixel (COLORREF 0x00332211 is RGB 0x112233), another colour,
  // and a key pixel carrying an old alpha.
  std::vector<uint32_t> pixels = {0x00112233, 0x00112234, 0x7F112233};
  MakeDragPictureAlpha(pixels.data(), 3, 1, 0x00332211);
  EXPECT_EQ(pixels[0], 0x00112233u);
  EXPECT_EQ(pixels[1], (uint32_t(DragPictureAlpha(1, 0, 3, 1)) << 24) | 0x112234u);
  EXPECT_EQ(pixels[1] >> 24, 255u);
  EXPECT_EQ(pixels[2], 0x00112233u);
  // Without a key the same pixel is faded, not cut.
  std::vector<uint32_t> plain = {0x00112233, 0x00112233, 0x00112233};
  MakeDragPictureAlpha(plain.data(), 3, 1, kNoColorKey);
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(plain[x], (uint32_t(DragPictureAlpha(x, 0, 3, 1)) << 24) | 0x112233u);
  EXPECT_GT(plain[0] >> 24, 0u);
}

}  // namespace
}  // namespace kelm::lazytree
