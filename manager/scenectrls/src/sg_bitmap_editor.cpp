// The bitmap editor's arithmetic.
#include "scenectrls/sg_bitmap_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classlib/sysutils.h"

namespace kelm::scenectrls {

namespace {

// Truncated toward zero and kept within int, so a huge or NaN value
// cannot reach an undefined cast.
int Trunc(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Rounded half to even, as the proposals are.
int Round(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

}  // namespace

// Rescales a selection drawn at zoom previous to zoom by k = zoom / previous. From 2 to 3, k is
// 1.5 and a Left of 10 becomes 15. A previous that is zero, negative or NaN returns the selection
// unchanged, so nothing is divided by zero.
scene::TsgRect sgZoomSelection(const scene::TsgRect& selection, float previous, float zoom) {
  if (!(previous > 0)) return selection;
  const float k = zoom / previous;
  return {selection.Left * k, selection.Top * k, selection.Right * k, selection.Bottom * k};
}

// The crop frame starts a tenth in from the left and top and spans eight tenths, in zoomed
// coordinates. A 200 x 100 bitmap at zoom 2 gives left 40, top 20, right 40 + 320 = 360 and bottom
// 20 + 160 = 180.
scene::TsgRect sgInitialCropSelection(int width, int height, float zoom) {
  const double w = width, h = height;
  const float left = static_cast<float>(Trunc(w * 0.1 * zoom));
  const float top = static_cast<float>(Trunc(h * 0.1 * zoom));
  return {left, top, left + static_cast<float>(w * 0.8 * zoom),
          top + static_cast<float>(Trunc(h * 0.8 * zoom))};
}

// Keeps the aspect ratio: 400 x 300 resized to width 200 proposes height 150. A width of zero or
// below proposes 0.
int sgProposedHeight(int width, int height, int newWidth) {
  if (width <= 0) return 0;
  return Round(static_cast<double>(height) / width * newWidth);
}

int sgProposedWidth(int width, int height, int newHeight) {
  if (height <= 0) return 0;
  return Round(static_cast<double>(width) / height * newHeight);
}

// The zoom is the inverse of the ratio that sgFitRect returns for the bitmap's rect within bounds.
// When that ratio is not positive, the zoom falls back to 1.
float sgFitZoom(int width, int height, const scene::TsgRect& bounds) {
  scene::TsgRect r{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const float ratio = scene::sgFitRect(r, bounds);
  return ratio > 0 ? 1 / ratio : 1;
}

// Zoom 1.5 reads "Scale: 150%", and 1.005 rounds to 100 or 101 by the half-to-even rule.
std::u16string sgScaleText(float zoom) {
  return u"Scale: " + classlib::AsciiToWide(std::to_string(Round(zoom * 100.0))) + u"%";
}

// Maps a zoomed selection back to bitmap pixels and clips it to the bitmap. The selection
// 40,20,360,180 at zoom 2 on 200 x 100 gives left 20, top 10 and size 160 x 80. A zoom that is not
// positive, or a selection wholly outside, gives an empty rect.
TsgPixelRect sgCropPixels(const scene::TsgRect& selection, float zoom, int width, int height) {
  if (!(zoom > 0)) return {};
  const int left = Trunc(selection.Left / zoom);
  const int top = Trunc(selection.Top / zoom);
  const int w = Trunc((selection.Right - selection.Left) / zoom);
  const int h = Trunc((selection.Bottom - selection.Top) / zoom);
  // In 64 bits: a far selection must not wrap around into the bitmap.
  const int64_t l = std::max<int64_t>(left, 0), t = std::max<int64_t>(top, 0);
  const int64_t r = std::min<int64_t>(int64_t{left} + w, width);
  const int64_t b = std::min<int64_t>(int64_t{top} + h, height);
  if (r <= l || b <= t) return {};
  return {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
          static_cast<int>(b - t)};
}

bool sgCopyPixels(scene::TsgBitmap& source, TsgPixelRect r, scene::TsgBitmap& target) {
  const scene::TsgRect asked{static_cast<float>(r.Left), static_cast<float>(r.Top),
                             static_cast<float>(r.Left) + r.Width,
                             static_cast<float>(r.Top) + r.Height};
  // Clipping the asked rect again at zoom 1 keeps every row that is read inside the source,
  // whatever rect the caller passes.
  r = sgCropPixels(asked, 1, source.Width(), source.Height());
  if (r.IsEmpty() || !source.Bits()) return false;
  // Copying a bitmap into itself goes through a temporary, because resizing target would change
  // the pixels still being read.
  if (&target == &source) {
    scene::TsgBitmap copy(0, 0);
    if (!sgCopyPixels(source, r, copy)) return false;
    target.Assign(&copy);
    return true;
  }
  target.SetSize(r.Width, r.Height);
  const uint32_t* from = source.Bits();
  uint32_t* to = target.Bits();
  for (int y = 0; y < r.Height; ++y) {
    // Target row y starts at y * Width. Its source row starts at (Top + y) * source width + Left.
    std::memcpy(to + static_cast<size_t>(y) * r.Width,
                from + static_cast<size_t>(r.Top + y) * source.Width() + r.Left,
                static_cast<size_t>(r.Width) * sizeof(uint32_t));
  }
  target.BitmapChanged();
  return true;
}

}  // namespace kelm::scenectrls
