/*
 * Implements the small raster: colour mixing, straight-alpha source-over compositing, supersampled
 * shape filling and the shape and paint builders. Shapes are closures over their parameters that
 * answer whether a point is inside, and Union and Minus combine them into new closures. Fill asks
 * the shape at 16 points per pixel, asks the paint once at the pixel's centre and composites
 * through Over, weighted by the share of hits. Draw uses the same Over with full coverage.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>

namespace kelmpics {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Rgba Mix(Rgba from, Rgba to, double t) {
  // t is clamped, so a gradient asked about rows outside its two rows keeps its end colours.
  t = std::clamp(t, 0.0, 1.0);
  auto lerp = [t](uint8_t a, uint8_t b) {
    // The uint8_t operands are promoted to int, so b - a may be negative: from 200 to 100 at t =
    // 0.25 gives 175.
    return static_cast<uint8_t>(std::lround(a + (b - a) * t));
  };
  return {lerp(from.r, to.r), lerp(from.g, to.g), lerp(from.b, to.b), lerp(from.a, to.a)};
}

Image::Image(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {}

namespace {

// Source over destination, straight alpha, with the source's alpha scaled
// by the coverage.
Rgba Over(Rgba dst, Rgba src, double coverage) {
  const double sa = src.a / 255.0 * coverage, da = dst.a / 255.0;
  // Standard "over" alpha. Example: an opaque white source at coverage 0.5 over a clear pixel
  // gives sa = 0.5, oa = 0.5, channels 255 and alpha lround(127.5) = 128.
  const double oa = sa + da * (1 - sa);
  // Both alphas are zero, so no colour can be weighted; the result is transparent.
  if (oa <= 0) return {};
  auto channel = [&](uint8_t s, uint8_t d) {
    return static_cast<uint8_t>(std::lround((s * sa + d * da * (1 - sa)) / oa));
  };
  return {channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b),
          static_cast<uint8_t>(std::lround(oa * 255))};
}

constexpr int kSamples = 4;

}  // namespace

void Image::Fill(const Shape& shape, const Paint& paint) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          hits += shape(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples) ? 1 : 0;
      // Pixels with no hits are skipped, so the paint is never asked there.
      if (hits == 0) continue;
      // 8 hits of 16 give coverage 0.5.
      const double coverage = static_cast<double>(hits) / (kSamples * kSamples);
      Set(x, y, Over(At(x, y), paint(x + 0.5, y + 0.5), coverage));
    }
}

void Image::Draw(const Image& other, int left, int top) {
  for (int y = 0; y < other.Height(); ++y)
    for (int x = 0; x < other.Width(); ++x) {
      const int tx = left + x, ty = top + y;
      // Parts of the other image that fall outside this one are clipped.
      if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
      Set(tx, ty, Over(At(tx, ty), other.At(x, y), 1.0));
    }
}

Shape Circle(double cx, double cy, double radius) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= radius; };
}

Shape RoundRect(double left, double top, double right, double bottom, double radius) {
  return [=](double x, double y) {
    if (x < left || x > right || y < top || y > bottom) return false;
    // Points are clamped into the rectangle shrunk by the radius, and the test is the distance to
    // that point. Inside the straight edges the distance is at most the radius; the corner point
    // itself lies r√2 away and is out.
    const double nx = std::clamp(x, left + radius, right - radius);
    const double ny = std::clamp(y, top + radius, bottom - radius);
    return std::hypot(x - nx, y - ny) <= radius;
  };
}

Shape Segment(double x1, double y1, double x2, double y2, double width) {
  return [=](double x, double y) {
    const double dx = x2 - x1, dy = y2 - y1, len2 = dx * dx + dy * dy;
    // t is the projection onto the segment, clamped to its ends, which gives the round caps. A
    // zero-length segment uses t = 0 and becomes a disc around (x1, y1).
    const double t = len2 > 0 ? std::clamp(((x - x1) * dx + (y - y1) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2;
  };
}

Shape Arc(double cx, double cy, double inner, double outer, double from, double to) {
  return [=](double x, double y) {
    const double r = std::hypot(x - cx, y - cy);
    if (r < inner || r > outer) return false;
    // atan2 gives angles from -180 to 180. With from = 70 and to = 340, a point at -30° becomes
    // 330 and is inside, while one at 20° becomes 380 and is outside.
    double a = std::atan2(cy - y, x - cx) * 180 / kPi;
    while (a < from) a += 360;
    return a <= to;
  };
}

Shape Triangle(double x1, double y1, double x2, double y2, double x3, double y3) {
  return [=](double x, double y) {
    auto side = [&](double ax, double ay, double bx, double by) {
      return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    };
    const double d1 = side(x1, y1, x2, y2), d2 = side(x2, y2, x3, y3), d3 = side(x3, y3, x1, y1);
    // A point is inside when no two edge tests have opposite signs, so either winding order works
    // and points on an edge count as inside.
    const bool negative = d1 < 0 || d2 < 0 || d3<0, positive = d1> 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
  };
}

Shape Minus(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) && !b(x, y); };
}

Shape Union(Shape a, Shape b) {
  return [a = std::move(a), b = std::move(b)](double x, double y) { return a(x, y) || b(x, y); };
}

Paint VerticalGradient(double top, Rgba atTop, double bottom, Rgba atBottom) {
  // The gradient varies with y only; x is ignored.
  return [=](double, double y) { return Mix(atTop, atBottom, (y - top) / (bottom - top)); };
}

}  // namespace kelmpics
