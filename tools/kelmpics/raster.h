// A small raster for the program's pictures: straight-alpha RGBA pixels and
// shapes filled by their coverage, measured with 4 x 4 samples per pixel so
// edges come out smooth at icon sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kelmpics {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// 0xAARRGGBB, as the scene's colours are written.
constexpr Rgba Argb(uint32_t v) {
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
          static_cast<uint8_t>(v >> 24)};
}

// Linear blend of two colours, t in [0, 1].
Rgba Mix(Rgba from, Rgba to, double t);

// Whether a point (in pixels, the pixel's centre at x + 0.5) is inside a shape.
using Shape = std::function<bool(double x, double y)>;
// The colour of the fill at a point (gradients).
using Paint = std::function<Rgba(double x, double y)>;

class Image {
 public:
  Image(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgba At(int x, int y) const { return pixels_[Index(x, y)]; }
  void Set(int x, int y, Rgba c) { pixels_[Index(x, y)] = c; }

  // Composites the paint over the image where the shape covers, weighted by
  // its coverage (source over, straight alpha).
  void Fill(const Shape& shape, const Paint& paint);
  void Fill(const Shape& shape, Rgba colour) {
    Fill(shape, [colour](double, double) { return colour; });
  }
  // A copy of another image placed at (left, top), composited over this.
  void Draw(const Image& other, int left, int top);

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }
  int width_, height_;
  std::vector<Rgba> pixels_;
};

// Shapes, in pixel coordinates.
Shape Circle(double cx, double cy, double radius);
Shape RoundRect(double left, double top, double right, double bottom, double radius);
// A stroke of the given width between two points, with round ends.
Shape Segment(double x1, double y1, double x2, double y2, double width);
// A ring between two radii, limited to the angles from `from` to `to`
// (degrees, counter-clockwise from the positive x axis, y pointing down).
Shape Arc(double cx, double cy, double inner, double outer, double from, double to);
Shape Triangle(double x1, double y1, double x2, double y2, double x3, double y3);
Shape Minus(Shape a, Shape b);
Shape Union(Shape a, Shape b);

// A vertical gradient between two rows.
Paint VerticalGradient(double top, Rgba atTop, double bottom, Rgba atBottom);

}  // namespace kelmpics
