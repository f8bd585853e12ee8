// The GDI+ canvas: buffers, state, clip, transform, fills, strokes, paths
// and bitmaps. Text is in sg_canvas_gdiplus_text.cpp.
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_filter_gdiplus.h"
#include "scene/sg_visual.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using namespace gdip;

CL_CLASS(TsgCanvasGdiPlus) {}

namespace {

// Converts edge coordinates to GDI+'s x, y, width, height; for example the edges 10, 20, 50, 60
// become 10, 20, 40, 40. A reversed rectangle gives a negative width, passed on unchanged.
GpRectF GpRect(const TsgRect& r) { return {r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top}; }

// The scene matrix as GDI+ takes it: the affine part, then the two
// perspective terms as a shear.
TGPOwned<TGPMatrix> MakeMatrix(const TsgMatrix& m) {
  // The six affine entries go in GDI+'s order: m11, m12, m21, m22, then the translation m31, m32.
  auto out = MakeGP<TGPMatrix>(m.m11, m.m12, m.m21, m.m22, m.m31, m.m32);
  // Only a matrix that tests true gets the shear, so a failed matrix is returned as it is for the
  // caller to test.
  if (*out) out->Shear(m.m13, m.m23, MatrixOrderPrepend);
  return out;
}

// The GDI+ bitmap over a scene bitmap's pixels, with what it was made over.
struct NativeBitmap {
  // Owns the GDI+ wrapper; the fields below record the pixels and size it was made over, so
  // UpdateBitmapHandle can tell when the scene bitmap has moved or resized its pixels.
  TGPOwned<TGPBitmap> Image;
  const uint32_t* Bits = nullptr;
  int Width = 0, Height = 0;
};

// The release callback given with SetNativeHandle; deleting the record also destroys the GDI+
// bitmap it owns.
void ReleaseNativeBitmap(void* handle) { delete static_cast<NativeBitmap*>(handle); }

// A premultiplied GDI+ bitmap over the pixels; none when GDI+ makes none.
TGPOwned<TGPBitmap> CreateScan0(int width, int height, uint32_t* bits) {
  // The stride is width * 4 because each pixel is 32 bits and rows are packed with no padding. A
  // GDI+ bitmap made over a scan0 buffer reads that memory in place, so the pixels must outlive
  // the returned image.
  auto image = MakeGP<TGPBitmap>(width, height, width * 4, PixelFormat32bppPARGB,
                                 reinterpret_cast<BYTE*>(bits));
  // A bitmap that tests false is dropped, so callers only need to test the returned owner.
  if (!*image) image.reset();
  return image;
}

// Gradient stops sized for each call: an end stop is added at 0 and at 1
// when the points do not reach them.
void GradientStops(TsgGradientPoints* points, float opacity, bool addEnds,
                   std::vector<ARGB>& colors, std::vector<REAL>& positions) {
  // At most two end stops are added, hence n + 2. For example, stops red at 0.2 and blue at 0.8
  // with addEnds give red, red, blue, blue at 0, 0.2, 0.8, 1. Opacity is baked into every colour.
  // The callers here pass at least two points, so Points(0) and Points(n - 1) exist.
  const int n = points->Count();
  colors.clear();
  positions.clear();
  colors.reserve(size_t(n) + 2);
  positions.reserve(size_t(n) + 2);
  auto add = [&](TsgColor c, float pos) {
    colors.push_back(sgOpacityColor(c, opacity));
    positions.push_back(pos);
  };
  if (addEnds && points->Points(0)->Offset() > 0) add(points->Points(0)->IntColor(), 0);
  for (int i = 0; i < n; ++i) add(points->Points(i)->IntColor(), points->Points(i)->Offset());
  if (addEnds && points->Points(n - 1)->Offset() < 1) add(points->Points(n - 1)->IntColor(), 1);
}

// A resource brush copies into itself the brush its resource now yields, so the style checks that
// follow see the real style. This changes the canvas's own brush. A null result, or the brush
// itself, is skipped so nothing is assigned to itself.
TsgBrush* Resolved(TsgBrush* brush) {
  if (brush->Style() == sgBrushResource) {
    if (TsgBrush* b = brush->Resource()->GetBrush(); b && b != brush) brush->Assign(b);
  }
  return brush;
}

// Image attributes that scale alpha by the opacity; none at 1 or more.
TGPOwned<TGPImageAttributes> OpacityAttributes(float opacity) {
  // The negated test also returns none for NaN. At 0.5, for example, the colour matrix halves
  // alpha.
  if (!(opacity < 1)) return nullptr;
  auto attributes = MakeGP<TGPImageAttributes>();
  if (*attributes) attributes->SetColorMatrix(OpacityColorMatrix(opacity));
  return attributes;
}

// A texture brush over a bitmap's GDI+ image. Tiles start at the world
// origin; a stretch lays the whole picture exactly over the box (a side of
// the box without extent keeps the bitmap's own scale). Opacity below 1
// scales alpha through image attributes; none is applied when opacity is
// negative.
TGPOwned<TGPBrush> MakeTexture(TGPBitmap* image, int bw, int bh, TsgWrapMode mode,
                               const TsgRect& box, float opacity) {
  // A stretched picture is clamped so its single copy is not repeated past the box. Original tiles
  // mirror along X, and every other mode tiles plainly.
  const int wrap = mode == sgWrapTileStretch    ? WrapModeClamp
                   : mode == sgWrapTileOriginal ? WrapModeTileFlipX
                                                : WrapModeTile;
  TGPOwned<TGPTextureBrush> out;
  // A negative opacity, as ApplyStroke passes, takes the constructor without attributes. The
  // attribute constructor needs an explicit source rectangle, here the whole bitmap, and gets null
  // attributes at opacity 1 or more.
  if (opacity < 0) {
    out = MakeGP<TGPTextureBrush>(image, wrap);
  } else {
    const auto attributes = OpacityAttributes(opacity);
    out = MakeGP<TGPTextureBrush>(image, attributes.get(), GpRectF{0, 0, REAL(bw), REAL(bh)});
    if (*out) out->SetWrapMode(wrap);
  }
  // Modes other than stretch leave the brush transform alone, so tiles stay anchored at the world
  // origin.
  if (!*out || mode != sgWrapTileStretch) return out;
  // Example: a 100 by 50 bitmap over the box 10, 20, 210, 120 gives sx = 2 and sy = 2. The
  // appended translate then moves texel 0, 0 onto the box's top-left corner. Scale must come
  // before translate, or the offset would be scaled too.
  const float w = box.Right - box.Left, h = box.Bottom - box.Top;
  const float sx = std::fabs(w) > 0 ? w / float(bw) : 1;
  const float sy = std::fabs(h) > 0 ? h / float(bh) : 1;
  out->ScaleTransform(sx, sy, MatrixOrderAppend);
  out->TranslateTransform(box.Left, box.Top, MatrixOrderAppend);
  return out;
}

// The bitmap a bitmap brush paints: its shared resource bitmap when it
// names one, else its own.
TsgBitmap* BrushBitmap(TsgBrush* brush) {
  // The brush's bitmap slot may be empty, so the shared bitmap is only looked up when there is
  // one.
  TsgBitmap* bitmap = brush->Bitmap()->Bitmap();
  if (TsgBitmap* shared = bitmap ? bitmap->GetResourceBitmap() : nullptr) bitmap = shared;
  return bitmap;
}

// Visual objects whose picture is being made for a brush right now; an
// object painted through a brush showing itself gets a transparent brush
// there instead of recursing for ever.
std::vector<TsgVisualObject*> g_rendering;

// Every call goes through the bound table: without it nothing can draw.
void RequireStarted() {
  // Both constructors call this first, so no canvas is ever built without GDI+.
  if (!Started()) throw classlib::Exception("GDI+ is not started");
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

TsgCanvasGdiPlus::TsgCanvasGdiPlus(int width, int height) : TsgCanvas(0, 0) {
  // A buffered canvas owns a DIB section that ResizeBuffer creates, together with its graphics.
  // dpiScale_ is set to 1 afterwards, which overrides what ResizeBuffer derived from the DC.
  RequireStarted();
  buffered_ = true;
  ResizeBuffer(width, height);
  MakeTools();
  dpiScale_ = 1;
}

// A bitmap canvas draws straight into the bitmap's pixels through a scan0 wrapper. For a null or
// empty bitmap graphics_ stays unset, and every drawing call then returns early through
// HasGraphics.
TsgCanvasGdiPlus::TsgCanvasGdiPlus(TsgBitmap* bitmap) : TsgCanvas(bitmap) {
  RequireStarted();
  if (bitmap_ && !bitmap_->IsEmpty()) {
    canvasImage_ = CreateScan0(bitmap_->Width(), bitmap_->Height(), bitmap_->Bits());
    if (canvasImage_) graphics_ = MakeGP<TGPGraphics>(canvasImage_.get());
    SetupGraphics(false);
  }
  MakeTools();
  // Example: a reported 120 DPI gives dpiScale_ = 96 / 120 = 0.8. A failed or non-positive reading
  // leaves dpiScale_ untouched.
  REAL dpi = 96;
  if (HasGraphics() && graphics_->GetDpiX(dpi) == Ok && dpi > 0) dpiScale_ = 96 / dpi;
}

TsgCanvasGdiPlus::~TsgCanvasGdiPlus() {
  // Graphics before the fonts and the image it draws into.
  graphics_.reset();
  fontFamily_.reset();
  privateFonts_.reset();
  fontMemory_.clear();
  fillBrush_.reset();
  strokeBrush_.reset();
  pen_.reset();
  // The visual picture's texture brush was reset above, so the bitmap it reads can now be freed.
  FreeVisualPicture();
  // Images go last, after the graphics and brushes that read them.
  radialImage_.reset();
  canvasImage_.reset();
}

// The defaults are a black one-unit pen, a black stroke brush and a white fill. ApplyFill and
// ApplyStroke replace them before each draw.
void TsgCanvasGdiPlus::MakeTools() {
  pen_ = MakeGP<TGPPen>(ARGB(0xFF000000u), 1.0f);
  strokeBrush_ = MakeGP<TGPSolidBrush>(0xFF000000u);
  fillBrush_ = MakeGP<TGPSolidBrush>(0xFFFFFFFFu);
  FontChanged(nullptr);
}

// Only a window (buffered) canvas gets high-quality interpolation and explicit source-over
// compositing. A bitmap canvas keeps GDI+'s defaults for these.
void TsgCanvasGdiPlus::SetupGraphics(bool window) {
  if (!HasGraphics()) return;
  TGPGraphics* g = graphics_.get();
  g->SetSmoothingMode(SmoothingModeHighQuality);
  if (window) g->SetInterpolationMode(InterpolationModeHighQuality);
  g->SetPixelOffsetMode(PixelOffsetModeHalf);
  if (window) g->SetCompositingMode(CompositingModeSourceOver);
  g->SetTextContrast(2);
}

// The graphics goes first because it draws into the DC or image freed below. A buffered canvas
// deletes its DC before the DIB still selected into it. A bitmap canvas drops only its wrapper,
// since the pixels belong to the bitmap.
void TsgCanvasGdiPlus::FreeBuffer() {
  graphics_.reset();
  if (buffered_) {
    if (bufferDC_) DeleteDC(bufferDC_);
    if (bufferBitmap_) DeleteObject(bufferBitmap_);
    bufferDC_ = nullptr;
    bufferBitmap_ = nullptr;
    bits_ = nullptr;
  } else {
    canvasImage_.reset();
  }
}

// Zero or negative sizes become 1, so a buffer always exists. An unchanged size returns early only
// while graphics exist, so a canvas whose graphics failed retries on the next call.
void TsgCanvasGdiPlus::ResizeBuffer(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_ && HasGraphics()) return;
  FreeBuffer();
  width_ = width;
  height_ = height;
  if (buffered_) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    // The DIB's memory comes back through pixels and belongs to bufferBitmap_, so it is freed when
    // FreeBuffer deletes that object.
    bufferBitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    // Each failure path deletes what it made and nulls the members before throwing, so a later
    // FreeBuffer or the destructor finds nothing to delete twice.
    if (!bufferBitmap_ || !pixels) {
      if (bufferBitmap_) DeleteObject(bufferBitmap_);
      bufferBitmap_ = nullptr;
      throw classlib::Exception("Can't allocate the DIB handle");
    }
    bufferDC_ = CreateCompatibleDC(nullptr);
    if (!bufferDC_) {
      DeleteObject(bufferBitmap_);
      bufferBitmap_ = nullptr;
      throw classlib::Exception("Can't create compatible DC");
    }
    // SelectObject returns null on failure; on success it returns the object it displaced.
    if (!SelectObject(bufferDC_, bufferBitmap_)) {
      DeleteDC(bufferDC_);
      DeleteObject(bufferBitmap_);
      bufferDC_ = nullptr;
      bufferBitmap_ = nullptr;
      throw classlib::Exception("Can't select an object into DC");
    }
    bits_ = static_cast<uint32_t*>(pixels);
    // The same pixels stay reachable through bits_, which ClearRect writes directly.
    graphics_ = MakeGP<TGPGraphics>(bufferDC_);
  } else if (bitmap_ && !bitmap_->IsEmpty()) {
    // A bitmap canvas re-binds to the bitmap's current pixels.
    width_ = bitmap_->Width();
    height_ = bitmap_->Height();
    canvasImage_ = CreateScan0(width_, height_, bitmap_->Bits());
    if (canvasImage_) graphics_ = MakeGP<TGPGraphics>(canvasImage_.get());
  }
  SetupGraphics(buffered_);
  REAL dpi = 96;
  if (HasGraphics() && graphics_->GetDpiX(dpi) == Ok && dpi > 0) dpiScale_ = 96 / dpi;
}

// This copies the whole buffer to dc at x, y. It does nothing for a bitmap canvas, which has no
// bufferBitmap_.
void TsgCanvasGdiPlus::FlushBuffer(int x, int y, TsgDeviceContext dc) {
  if (!bufferBitmap_ || !dc) return;
  BitBlt(static_cast<HDC>(dc), x, y, width_, height_, bufferDC_, 0, 0, SRCCOPY);
}

void TsgCanvasGdiPlus::FlushBufferRect(int x, int y, TsgDeviceContext dc, const TsgRect& r) {
  if (!bufferBitmap_ || !dc) return;
  // The near edges are truncated and each far edge gets 1 added, so partly covered pixels are
  // copied. For example 10.4 to 20.6 copies columns 10 up to 21, a width of 11.
  const int left = int(std::trunc(r.Left)), top = int(std::trunc(r.Top));
  const int right = int(std::trunc(r.Right)) + 1, bottom = int(std::trunc(r.Bottom)) + 1;
  BitBlt(static_cast<HDC>(dc), x + left, y + top, right - left, bottom - top, bufferDC_, left, top,
         SRCCOPY);
}

// The wrapper cached on the bitmap is reused while it is live and its recorded size and pixel
// address still match. Otherwise a new one is made; a bitmap resized from 100 to 200 wide, for
// example, fails the width check and is rewrapped.
gdip::TGPBitmap* TsgCanvasGdiPlus::UpdateBitmapHandle(TsgBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty() || !Started()) return nullptr;
  auto* nb = static_cast<NativeBitmap*>(bitmap->NativeHandle());
  if (nb && nb->Image->Live() && nb->Width == bitmap->Width() && nb->Height == bitmap->Height() &&
      nb->Bits == bitmap->Bits())
    return nb->Image.get();
  TGPOwned<TGPBitmap> image = CreateScan0(bitmap->Width(), bitmap->Height(), bitmap->Bits());
  // On failure the old handle is freed, so no wrapper over outdated pixels stays cached.
  if (!image) {
    bitmap->FreeNativeHandle();
    return nullptr;
  }
  // The raw pointer is taken before the owner is moved into the record.
  TGPBitmap* made = image.get();
  bitmap->SetNativeHandle(
      new NativeBitmap{std::move(image), bitmap->Bits(), bitmap->Width(), bitmap->Height()},
      &ReleaseNativeBitmap);
  return made;
}

// ---------------------------------------------------------------- pixels

void TsgCanvasGdiPlus::Clear(TsgColor color) {
  if (HasGraphics()) graphics_->Clear(color);
}

// Writes the colour value straight into the pixels, bypassing the transform, the clip and
// blending.
void TsgCanvasGdiPlus::ClearRect(const TsgRect& r, TsgColor color) {
  // A bitmap canvas writes the bitmap's own pixels.
  uint32_t* pixels = buffered_ ? bits_ : (bitmap_ ? bitmap_->Bits() : nullptr);
  const int w = buffered_ ? width_ : (bitmap_ ? bitmap_->Width() : 0);
  const int h = buffered_ ? height_ : (bitmap_ ? bitmap_->Height() : 0);
  if (!pixels) return;
  // Clamping to plus or minus 1e9 keeps the int conversion defined, and NaN fails the first test
  // and becomes the low bound.
  auto toInt = [](double v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    return int(v);
  };
  // Example on an 8-pixel-wide target: r = 2.7, 3.2, 10.5, 8.6 gives left 2 and top 3. The right
  // edge rounds to 10 under the default round-half-even mode and is then capped at 8. The bottom
  // edge rounds to 9.
  int left = std::max(toInt(std::trunc(r.Left)), 0);
  int top = std::max(toInt(std::trunc(r.Top)), 0);
  int right = std::min(toInt(std::nearbyint(r.Right)), w);
  int bottom = std::min(toInt(std::nearbyint(r.Bottom)), h);
  // Raising the far edges to the near ones turns an inverted rectangle into an empty span rather
  // than a negative fill.
  bottom = std::max(bottom, top);
  right = std::max(right, left);
  if (right < 0 || left > w || top > h) return;
  for (int y = top; y < bottom; ++y)
    std::fill(pixels + size_t(y) * size_t(w) + size_t(left),
              pixels + size_t(y) * size_t(w) + size_t(right), color);
}

// Rows lie Width() pixels apart with no padding, matching the stride CreateScan0 uses.
uint32_t* TsgCanvasGdiPlus::GetBitmapScanline(TsgBitmap* bitmap, int row) {
  if (!bitmap || row < 0 || row >= bitmap->Height() || bitmap->IsEmpty()) return nullptr;
  return bitmap->Bits() + size_t(row) * size_t(bitmap->Width());
}

// ---------------------------------------------------------------- state

void TsgCanvasGdiPlus::SetMatrix(const TsgMatrix& m) {
  // The base class records the matrix; the GDI+ transform is then replaced with the same matrix.
  TsgCanvas::SetMatrix(m);
  if (!HasGraphics()) return;
  const auto gm = MakeMatrix(m);
  if (*gm) graphics_->SetTransform(gm.get());
}

void TsgCanvasGdiPlus::MultiplyMatrix(const TsgMatrix& m) {
  // The scene matrix becomes m times the current matrix; the GDI+ side mirrors this by prepending,
  // so m acts before the existing transform.
  matrix_ = sgMatrixMultiply(m, matrix_);
  if (!HasGraphics()) return;
  const auto gm = MakeMatrix(m);
  if (*gm) graphics_->MultiplyTransform(gm.get(), MatrixOrderPrepend);
}

// Returns -1 without graphics or when Save fails. Otherwise the GDI+ token is stored and the index
// StoreState gives back is returned.
int TsgCanvasGdiPlus::SaveState() {
  if (!HasGraphics()) return -1;
  GraphicsState token = 0;
  if (graphics_->Save(token) != Ok) return -1;
  return StoreState(static_cast<int>(token));
}

void TsgCanvasGdiPlus::RestoreState(int index) {
  // Indices out of range and slots holding -1 are ignored. After the restore, a successful
  // LoadState re-applies the loaded matrix_, keeping the GDI+ transform and the scene matrix in
  // step.
  if (!HasGraphics() || index < 0 || index >= static_cast<int>(states_.size())) return;
  const int token = states_[size_t(index)].Handle;
  if (token == -1) return;
  graphics_->Restore(static_cast<GraphicsState>(token));
  if (LoadState(index)) SetMatrix(matrix_);
}

// The region starts empty and gathers the union of the rectangles. An empty list therefore
// replaces the clip with an empty region, and nothing draws.
void TsgCanvasGdiPlus::SetClipRects(const std::vector<TsgRect>& rects) {
  if (!HasGraphics()) return;
  const auto region = MakeGP<TGPRegion>();
  if (!*region) return;
  region->MakeEmpty();
  for (const TsgRect& r : rects) region->Union(GpRect(r));
  graphics_->SetClip(region.get(), CombineModeReplace);
}

void TsgCanvasGdiPlus::IntersectClipRect(const TsgRect& r) {
  if (HasGraphics()) graphics_->SetClip(GpRect(r), CombineModeIntersect);
}

void TsgCanvasGdiPlus::ExcludeClipRect(const TsgRect& r) {
  if (HasGraphics()) graphics_->SetClip(GpRect(r), CombineModeExclude);
}

void TsgCanvasGdiPlus::ResetClipRect() {
  if (HasGraphics()) graphics_->ResetClip();
}

// ---------------------------------------------------------------- brushes

void TsgCanvasGdiPlus::ApplyFill(const TsgRect& box, float opacity) {
  // The brush is reset first, so every path below leaves either a new brush or none. The choice is
  // tried in order: a gradient with at least two stops, then a bitmap, then a visual, then a solid
  // colour. A gradient with fewer stops falls through to its solid colour.
  fillBrush_.reset();
  TsgBrush* fill = Resolved(Fill());
  TsgGradient* grad = fill->Gradient();
  if (fill->Style() == sgBrushGradient && grad->Points()->Count() >= 2) {
    if (grad->IsRadial()) {
      RadialBrush(box, opacity);
      return;
    }
    // Positions are in units of the box, from its top-left corner.
    const float w = box.Right - box.Left, h = box.Bottom - box.Top;
    const GpPointF start{box.Left + grad->StartPosition()->X() * w,
                         box.Top + grad->StartPosition()->Y() * h};
    const GpPointF stop{box.Left + grad->StopPosition()->X() * w,
                        box.Top + grad->StopPosition()->Y() * h};
    std::vector<ARGB> colors;
    std::vector<REAL> positions;
    GradientStops(grad->Points(), opacity, true, colors, positions);
    // Both constructor colours are placeholders; the preset blend replaces them. Beyond the end
    // points the gradient mirrors.
    auto line = MakeGP<TGPLinearGradientBrush>(start, stop, fill->SolidColor(), fill->SolidColor());
    if (*line) {
      line->SetWrapMode(WrapModeTileFlipX);
      line->SetPresetBlend(colors.data(), positions.data(), INT(colors.size()));
    }
    fillBrush_ = std::move(line);
    return;
  }
  if (fill->Style() == sgBrushBitmap) {
    // If no GDI+ image can be made, or the texture is unusable, control falls through to a
    // transparent solid brush. Opacity is clamped to zero or more so MakeTexture takes the
    // attribute path.
    TsgBitmap* bitmap = BrushBitmap(fill);
    if (TGPBitmap* image = UpdateBitmapHandle(bitmap)) {
      fillBrush_ = MakeTexture(image, bitmap->Width(), bitmap->Height(), fill->Bitmap()->WrapMode(),
                               box, std::max(opacity, 0.0f));
      if (Usable(fillBrush_.get())) return;
    }
  } else if (fill->Style() == sgBrushVisual) {
    VisualFill(fill->Visual()->VisualObject(), box, opacity);
    if (Usable(fillBrush_.get())) return;
  }
  // Styles other than solid and gradient, and bitmap or visual brushes that failed, end up with
  // the transparent colour 0.
  TsgColor color = 0;
  if (fill->Style() == sgBrushSolid || fill->Style() == sgBrushGradient)
    color = sgOpacityColor(fill->SolidColor(), opacity);
  fillBrush_ = MakeGP<TGPSolidBrush>(color);
}

// The visual's picture, made by the object painting itself into a bitmap
// of its own size, then stretched over the box like a bitmap brush. Painted
// this way the picture follows the canvas's current transform and clip.
void TsgCanvasGdiPlus::VisualFill(TsgVisualObject* object, const TsgRect& box, float opacity) {
  // A null object, or one already being rendered further up the stack, returns with fillBrush_
  // still reset, and ApplyFill then uses a transparent brush.
  if (!object || std::find(g_rendering.begin(), g_rendering.end(), object) != g_rendering.end())
    return;
  g_rendering.push_back(object);
  TsgBitmap* picture = nullptr;
  {
    // The scope guard pops the entry even when RenderToBitmap throws, so the stack never keeps a
    // stale object.
    classlib::TScopeExit cleanup([&] { g_rendering.pop_back(); });
    picture = object->RenderToBitmap();
  }
  // The previous picture is freed, and the new one is kept in visualPicture_ because the texture
  // reads its pixels in place.
  FreeVisualPicture();
  visualPicture_ = picture;
  if (TGPBitmap* image = UpdateBitmapHandle(picture))
    fillBrush_ = MakeTexture(image, picture->Width(), picture->Height(), sgWrapTileStretch, box,
                             std::max(opacity, 0.0f));
}

// The member is set to null after freeing, so a second call does nothing.
void TsgCanvasGdiPlus::FreeVisualPicture() {
  if (visualPicture_) classlib::Free(visualPicture_);
  visualPicture_ = nullptr;
}

// The radial gradient is computed here rather than through a path-gradient
// brush, whose preset blends and transform some GDI+ builds ignore: the
// box's ellipse seen through the gradient's transform, position 0 on the
// ellipse and 1 at its centre, nothing outside; painted as a clamped
// texture over the box.
void TsgCanvasGdiPlus::RadialBrush(const TsgRect& box, float opacity) {
  // Both the brush and the image are reset first, so an empty box or a singular transform leaves
  // no brush; ApplyFill returns after this call without a fallback, so nothing is filled.
  fillBrush_.reset();
  radialImage_.reset();
  const float bw = box.Right - box.Left, bh = box.Bottom - box.Top;
  if (!(bw > 0) || !(bh > 0)) return;
  // Each side of the texture is capped at 1024 and then scaled up. For example a box 2048 wide and
  // 100 high gives tw = 1024 with sx = 2, and th = 100 with sy = 1.
  constexpr float kMaxSide = 1024;
  const int tw = int(std::ceil(std::min(bw, kMaxSide)));
  const int th = int(std::ceil(std::min(bh, kMaxSide)));
  const float sx = bw / float(tw), sy = bh / float(th);

  TsgGradient* grad = Fill()->Gradient();
  std::vector<ARGB> colors;
  std::vector<REAL> positions;
  GradientStops(grad->Points(), opacity, true, colors, positions);

  // The perspective terms are cleared so that only the affine part is inverted. A near-zero
  // determinant means no inverse, and no brush is made.
  TsgMatrix inverse = grad->RadialTransform()->Matrix();
  inverse.m13 = inverse.m23 = 0;
  inverse.m33 = 1;
  if (std::fabs(sgMatrixDeterminant(inverse)) < 1e-12f) return;
  sgInvertMatrix(inverse);

  const float cx = (box.Left + box.Right) / 2, cy = (box.Top + box.Bottom) / 2;
  const float rx = bw / 2, ry = bh / 2;
  // Pixels outside the ellipse keep 0, which is transparent. The pixel vector is a member because
  // the GDI+ image made over it below reads it in place.
  radialPixels_.assign(size_t(tw) * size_t(th), 0u);
  for (int j = 0; j < th; ++j) {
    for (int i = 0; i < tw; ++i) {
      // Each pixel's centre in world space is mapped through the inverse transform and measured as
      // a normalised distance d from the box centre. Position t = 1 - d is 0 on the ellipse and 1
      // at its centre.
      const float qx = box.Left + (float(i) + 0.5f) * sx, qy = box.Top + (float(j) + 0.5f) * sy;
      const float px = qx * inverse.m11 + qy * inverse.m21 + inverse.m31;
      const float py = qx * inverse.m12 + qy * inverse.m22 + inverse.m32;
      const float dx = (px - cx) / rx, dy = (py - cy) / ry;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > 1) continue;
      const float t = 1 - d;
      // k is the first stop at or beyond t, capped at the last one; GradientStops with ends gives
      // at least two entries. Example: stops at 0, 0.5, 1 and t = 0.75 give k = 2 and f = (0.75 -
      // 0.5) / 0.5 = 0.5.
      size_t k = 1;
      while (k < positions.size() - 1 && positions[k] < t) ++k;
      const float span = positions[k] - positions[k - 1];
      const float f = span > 0 ? std::clamp((t - positions[k - 1]) / span, 0.0f, 1.0f) : 1.0f;
      // Colours are premultiplied because CreateScan0 wraps the pixels as premultiplied ARGB.
      radialPixels_[size_t(j) * size_t(tw) + size_t(i)] =
          sgPremultiplyAlpha(sgInterpolateColor(colors[k - 1], colors[k], f));
    }
  }
  radialImage_ = CreateScan0(tw, th, radialPixels_.data());
  if (!radialImage_) return;
  // Clamping keeps the single picture from repeating. The appended scale and translate map texels
  // back onto the box as MakeTexture does for a stretch.
  auto texture = MakeGP<TGPTextureBrush>(radialImage_.get(), WrapModeClamp);
  if (*texture) {
    texture->ScaleTransform(sx, sy, MatrixOrderAppend);
    texture->TranslateTransform(box.Left, box.Top, MatrixOrderAppend);
  }
  fillBrush_ = std::move(texture);
}

// The pen and brush are reset first and rebuilt below. The pen is always built on whichever stroke
// brush results, so pen and brush stay paired.
void TsgCanvasGdiPlus::ApplyStroke(const TsgRect& box, float opacity) {
  pen_.reset();
  strokeBrush_.reset();
  TsgBrush* stroke = Resolved(Stroke());
  TsgGradient* grad = stroke->Gradient();
  if (stroke->Style() == sgBrushGradient && grad->Points()->Count() >= 2) {
    // Always linear, over exactly the points; the end points lie in the box
    // already, so the gradient needs no further scaling.
    const float w = box.Right - box.Left, h = box.Bottom - box.Top;
    const GpPointF start{box.Left + grad->StartPosition()->X() * w,
                         box.Top + grad->StartPosition()->Y() * h};
    const GpPointF stop{box.Left + grad->StopPosition()->X() * w,
                        box.Top + grad->StopPosition()->Y() * h};
    std::vector<ARGB> colors;
    std::vector<REAL> positions;
    // Without end stops, the gradient uses exactly the stroke's points.
    GradientStops(grad->Points(), opacity, false, colors, positions);
    auto line =
        MakeGP<TGPLinearGradientBrush>(start, stop, stroke->SolidColor(), stroke->SolidColor());
    if (*line) line->SetPresetBlend(colors.data(), positions.data(), INT(colors.size()));
    strokeBrush_ = std::move(line);
  }
  // A bitmap stroke uses the brush's own bitmap without the shared-resource lookup fill uses. It
  // passes -1, so the texture gets no opacity attributes.
  if (stroke->Style() == sgBrushBitmap) {
    TsgBitmap* bitmap = stroke->Bitmap()->Bitmap();
    if (TGPBitmap* image = UpdateBitmapHandle(bitmap))
      strokeBrush_ = MakeTexture(image, bitmap->Width(), bitmap->Height(),
                                 stroke->Bitmap()->WrapMode(), box, -1);
  }
  // Any stroke left without a usable brush gets a solid one. Styles other than solid and gradient
  // get the transparent colour 0.
  if (!Usable(strokeBrush_.get())) {
    TsgColor color = 0;
    if (stroke->Style() == sgBrushSolid || stroke->Style() == sgBrushGradient)
      color = sgOpacityColor(stroke->SolidColor(), opacity);
    strokeBrush_ = MakeGP<TGPSolidBrush>(color);
  }
  // The pen starts one unit wide; its width is set to StrokeThickness last, after caps, dashes and
  // joins.
  pen_ = MakeGP<TGPPen>(strokeBrush_.get(), 1.0f);
  TGPPen* p = pen_.get();
  if (!*p) return;
  if (StrokeCap == sgCapRound)
    p->SetLineCap(LineCapRound, LineCapRound, DashCapRound);
  else
    p->SetLineCap(LineCapFlat, LineCapFlat, DashCapFlat);
  // An empty dash array means a solid line. Otherwise the offset is set before the pattern.
  if (DashArray.empty()) {
    p->SetDashStyle(DashStyleSolid);
  } else {
    p->SetDashOffset(DashOffset);
    p->SetDashPattern(DashArray.data(), INT(DashArray.size()));
  }
  // Round and bevel map directly; every other join becomes a miter.
  const int join = StrokeJoin == sgJoinRound   ? LineJoinRound
                   : StrokeJoin == sgJoinBevel ? LineJoinBevel
                                               : LineJoinMiter;
  p->SetLineJoin(join);
  p->SetWidth(StrokeThickness);
}

// ---------------------------------------------------------------- shapes

void TsgCanvasGdiPlus::FillRectArea(const TsgRect& r, float opacity) {
  // The brush is built from the rectangle itself, so gradients and textures span it.
  if (Fill()->Style() == sgBrushNone || !HasGraphics()) return;
  ApplyFill(r, opacity);
  if (Usable(fillBrush_.get())) graphics_->FillRectangle(fillBrush_.get(), GpRect(r));
}

// The box sizes the brush and the path gives the shape, so a path's fill is laid out over its
// rectangle rather than its own bounds.
void TsgCanvasGdiPlus::FillGPPath(TGPGraphicsPath* path, const TsgRect& box, float opacity) {
  if (Fill()->Style() == sgBrushNone || !HasGraphics() || !Usable(path)) return;
  ApplyFill(box, opacity);
  if (Usable(fillBrush_.get())) graphics_->FillPath(fillBrush_.get(), path);
}

void TsgCanvasGdiPlus::DrawLine(const TsgPoint& p1, const TsgPoint& p2, float opacity) {
  if (Stroke()->Style() == sgBrushNone || !HasGraphics()) return;
  // Using the end points as the box makes a gradient run from p1 to p2.
  ApplyStroke({p1.X, p1.Y, p2.X, p2.Y}, opacity);
  if (Usable(pen_.get())) graphics_->DrawLine(pen_.get(), p1.X, p1.Y, p2.X, p2.Y);
}

TGPOwned<TGPGraphicsPath> TsgCanvasGdiPlus::RoundRectPath(const TsgRect& r, float xRadius,
                                                          float yRadius, TsgCorners corners,
                                                          TsgCornerType cornerType) {
  // A radius wider than half a side is cut to half that side; for example a width of 30 with
  // xRadius 20 gives x = 15.
  float x = xRadius, y = yRadius;
  if (r.Right - r.Left - 2 * x < 0) x = (r.Right - r.Left) / 2;
  if (r.Bottom - r.Top - 2 * y < 0) y = (r.Bottom - r.Top) / 2;
  constexpr float k = 0.4477152502f;
  auto out = MakeGP<TGPGraphicsPath>(FillModeAlternate);
  if (!*out) return out;
  TGPGraphicsPath* path = out.get();
  // For each corner, a ends the incoming side, c is the rectangle's corner point and b starts the
  // outgoing side. At the top left, for example, a = (L, T + y), c = (L, T) and b = (L + x, T).
  struct CornerPts {
    TsgCorner corner;
    TsgPoint a, c, b;
  };
  const CornerPts list[4] = {
      {sgCornerTopLeft, {r.Left, r.Top + y}, {r.Left, r.Top}, {r.Left + x, r.Top}},
      {sgCornerTopRight, {r.Right - x, r.Top}, {r.Right, r.Top}, {r.Right, r.Top + y}},
      {sgCornerBottomRight, {r.Right, r.Bottom - y}, {r.Right, r.Bottom}, {r.Right - x, r.Bottom}},
      {sgCornerBottomLeft, {r.Left + x, r.Bottom}, {r.Left, r.Bottom}, {r.Left, r.Bottom - y}}};
  // from + k (to - from): a quarter of the way along the corner's sides.
  auto toward = [&](const TsgPoint& from, const TsgPoint& to) {
    return TsgPoint{from.X + k * (to.X - from.X), from.Y + k * (to.Y - from.Y)};
  };
  // The first lineTo only records the start point. Later calls add a segment from the last point,
  // so the outline is one connected run.
  bool first = true;
  TsgPoint last{};
  auto lineTo = [&](const TsgPoint& p) {
    if (!first) path->AddLine(last.X, last.Y, p.X, p.Y);
    first = false;
    last = p;
  };
  auto bezierTo = [&](const TsgPoint& c1, const TsgPoint& c2, const TsgPoint& e) {
    path->AddBezier({last.X, last.Y}, {c1.X, c1.Y}, {c2.X, c2.Y}, {e.X, e.Y});
    last = e;
  };
  for (const CornerPts& cp : list) {
    // d is the corner's inner point, the corner of the a, c, b parallelogram opposite c; at the
    // top left it is (L + x, T + y). The inner corner types bend toward it.
    const TsgPoint d{cp.a.X + cp.b.X - cp.c.X, cp.a.Y + cp.b.Y - cp.c.Y};
    lineTo(cp.a);
    // A corner not set in the bit mask stays square: a, then c, then b.
    if (!(corners & cp.corner)) {
      lineTo(cp.c);
      lineTo(cp.b);
      continue;
    }
    switch (cornerType) {
      case sgCornerRound:
        bezierTo(toward(cp.c, cp.a), toward(cp.c, cp.b), cp.b);
        break;
      case sgCornerBevel:
        lineTo(cp.b);
        break;
      case sgCornerInnerRound:
        bezierTo(toward(cp.a, d), toward(cp.b, d), cp.b);
        break;
      case sgCornerInnerLine:
        lineTo(toward(cp.a, d));
        lineTo(toward(cp.b, d));
        lineTo(cp.b);
        break;
    }
  }
  // Returning to the first corner's a closes the last side before the figure is closed.
  lineTo(list[0].a);
  path->CloseFigure();
  return out;
}

void TsgCanvasGdiPlus::FillRect(const TsgRect& r, float xRadius, float yRadius, TsgCorners corners,
                                float opacity, TsgCornerType cornerType) {
  if (Fill()->Style() == sgBrushNone) return;
  // Zero radii, or no corners selected, skip the path and fill a plain rectangle.
  if ((xRadius == 0 && yRadius == 0) || corners == 0) {
    FillRectArea(r, opacity);
    return;
  }
  const auto path = RoundRectPath(r, xRadius, yRadius, corners, cornerType);
  FillGPPath(path.get(), r, opacity);
}

void TsgCanvasGdiPlus::DrawRect(const TsgRect& r, float xRadius, float yRadius, TsgCorners corners,
                                float opacity, TsgCornerType cornerType) {
  if (Stroke()->Style() == sgBrushNone || !HasGraphics()) return;
  ApplyStroke(r, opacity);
  if (!Usable(pen_.get())) return;
  // Radii that are zero, negative or vanishingly small draw a plain rectangle. With radii given,
  // even corners == 0 go through the path, which then has square corners.
  if (xRadius < 1e-40f && yRadius < 1e-40f) {
    graphics_->DrawRectangle(pen_.get(), GpRect(r));
    return;
  }
  const auto path = RoundRectPath(r, xRadius, yRadius, corners, cornerType);
  // The path is flattened before stroking; see StrokeCurvedPath.
  if (*path) StrokeCurvedPath(path.get());
}

namespace {

// Appends the end points of the lines that follow a Bezier within
// flatness: halves until both control points lie that close to the chord.
void FlattenBezier(GpPointF p0, GpPointF p1, GpPointF p2, GpPointF p3, float flatness, int depth,
                   std::vector<GpPointF>& out) {
  // off gives the perpendicular distance from the chord through the cross product. When the chord
  // has no length it gives the distance from p0 instead.
  const float dx = p3.X - p0.X, dy = p3.Y - p0.Y;
  const float chord = std::sqrt(dx * dx + dy * dy);
  auto off = [&](GpPointF p) {
    const float px = p.X - p0.X, py = p.Y - p0.Y;
    return chord > 1e-6f ? std::fabs(px * dy - py * dx) / chord : std::sqrt(px * px + py * py);
  };
  // Depth 16 bounds the recursion at 65536 segments. Only end points are appended, so the caller
  // supplies p0.
  if (depth >= 16 || (off(p1) <= flatness && off(p2) <= flatness)) {
    out.push_back(p3);
    return;
  }
  auto mid = [](GpPointF a, GpPointF b) { return GpPointF{(a.X + b.X) / 2, (a.Y + b.Y) / 2}; };
  // The midpoints split the curve in half, and the two halves are flattened in order so the points
  // stay sequential.
  const GpPointF a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
  const GpPointF ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
  FlattenBezier(p0, a, ab, m, flatness, depth + 1, out);
  FlattenBezier(m, bc, c, p3, flatness, depth + 1, out);
}

}  // namespace

float TsgCanvasGdiPlus::Flatness() const {
  // A quarter of a device pixel, in world units.
  const TsgMatrix& m = Matrix();
  // The square root of the determinant's size is the linear part's average scale. For example m11
  // = m22 = 2 gives 0.125 world units, a quarter pixel on the device. A degenerate matrix falls
  // back to 0.25.
  const float scale = std::sqrt(std::fabs(m.m11 * m.m22 - m.m12 * m.m21));
  return scale > 1e-6f ? 0.25f / scale : 0.25f;
}

void TsgCanvasGdiPlus::StrokeCurvedPath(TGPGraphicsPath* path) {
  // Flatten replaces the path's curves in place with lines, so the caller's path is changed.
  path->Flatten(nullptr, Flatness());
  graphics_->DrawPath(pen_.get(), path);
}

void TsgCanvasGdiPlus::StrokeBezier(GpPointF p0, GpPointF p1, GpPointF p2, GpPointF p3) {
  // Wine's GDI+ strokes a Bezier that bends both ways as its chord, and its
  // own flattening judges such a curve flat by its middle point alone, which
  // lies on the chord. Lines within a quarter pixel of the curve are what
  // GDI+ strokes on Windows anyway, so the result looks the same there.
  std::vector<GpPointF> points{p0};
  FlattenBezier(p0, p1, p2, p3, Flatness(), 0, points);
  // The point list was seeded with p0, and FlattenBezier appended the rest, so these lines run
  // from p0 through to p3.
  graphics_->DrawLines(pen_.get(), points.data(), INT(points.size()));
}

void TsgCanvasGdiPlus::FillEllipse(const TsgRect& r, float opacity) {
  if (Fill()->Style() == sgBrushNone) return;
  // The ellipse becomes a path so that it shares FillGPPath's brush handling with the other
  // shapes.
  const auto path = MakeGP<TGPGraphicsPath>(FillModeAlternate);
  if (!*path) return;
  path->AddEllipse(GpRect(r));
  FillGPPath(path.get(), r, opacity);
}

void TsgCanvasGdiPlus::DrawEllipse(const TsgRect& r, float opacity) {
  if (Stroke()->Style() == sgBrushNone || !HasGraphics()) return;
  ApplyStroke(r, opacity);
  // The ellipse's bounding rectangle is the stroke's box, so gradients span it.
  if (Usable(pen_.get())) graphics_->DrawEllipse(pen_.get(), GpRect(r));
}

// ---------------------------------------------------------------- paths

namespace {

// Maps path points onto r through the path's bounds; false when the path
// has no area to map from.
struct PathMapper {
  // Bounds is filled by Valid and must be set before Map is called. R is the rectangle to map
  // onto.
  TsgRect Bounds, R;
  bool Valid(const TsgPathData* path) {
    Bounds = path->GetBounds();
    // A zero width or height is rejected, which keeps Map from dividing by zero.
    return sgRectWidth(Bounds) * sgRectHeight(Bounds) != 0;
  }
  TsgPoint Map(float x, float y) const {
    // Example: bounds from 0 to 10 mapped onto R from 100 to 200 send x = 5 to 150.
    return {R.Left + sgRectWidth(R) * (x - Bounds.Left) / sgRectWidth(Bounds),
            R.Top + sgRectHeight(R) * (y - Bounds.Top) / sgRectHeight(Bounds)};
  }
};

}  // namespace

// None for a path without points or area, or when GDI+ makes no path.
TGPOwned<TGPGraphicsPath> TsgCanvasGdiPlus::BuildPath(TsgPathData* path, const TsgRect& r) {
  // A curve point starts three points: this control point, a second control, then the end point. A
  // curve cut short returns what has been built so far.
  if (!path || path->IsEmpty()) return nullptr;
  PathMapper m{{}, r};
  if (!m.Valid(path)) return nullptr;
  auto out = MakeGP<TGPGraphicsPath>(FillModeAlternate);
  if (!*out) return nullptr;
  TGPGraphicsPath* gp = out.get();
  const auto& pts = path->Points();
  // A line with no MoveTo before it starts from 0, 0 in output space, which is not mapped.
  TsgPoint current{}, start{};
  for (size_t i = 0; i < pts.size(); ++i) {
    const TsgPoint p = m.Map(pts[i].X, pts[i].Y);
    switch (pts[i].Kind) {
      case sgPathPointMoveTo:
        gp->StartFigure();
        current = start = p;
        break;
      case sgPathPointLineTo:
        gp->AddLine(current.X, current.Y, p.X, p.Y);
        current = p;
        break;
      case sgPathPointCurveTo: {
        if (i + 2 >= pts.size()) return out;
        const TsgPoint c2 = m.Map(pts[i + 1].X, pts[i + 1].Y);
        const TsgPoint e = m.Map(pts[i + 2].X, pts[i + 2].Y);
        gp->AddBezier({current.X, current.Y}, {p.X, p.Y}, {c2.X, c2.Y}, {e.X, e.Y});
        current = e;
        i += 2;
        break;
      }
      // After a close the current point returns to the figure's start, so a following line begins
      // there.
      case sgPathPointClose:
        gp->CloseFigure();
        current = start;
        break;
      default:
        break;
    }
  }
  return out;
}

void TsgCanvasGdiPlus::FillPath(TsgPathData* path, const TsgRect& r, float opacity) {
  if (Fill()->Style() == sgBrushNone) return;
  // Paths with no points or no area produce nothing, and nothing is filled.
  const auto gp = BuildPath(path, r);
  if (gp) FillGPPath(gp.get(), r, opacity);
}

void TsgCanvasGdiPlus::DrawPath(TsgPathData* path, const TsgRect& r, float opacity) {
  if (!path || path->IsEmpty() || Stroke()->Style() == sgBrushNone || !HasGraphics()) return;
  PathMapper m{{}, r};
  if (!m.Valid(path)) return;
  // The stroke's gradient spans the rectangle drawn into.
  ApplyStroke(r, opacity);
  if (!Usable(pen_.get())) return;
  TGPGraphics* g = graphics_.get();
  TGPPen* pen = pen_.get();
  const auto& pts = path->Points();
  TsgPoint current{}, start{};
  // Each segment is stroked on its own rather than as one GDI+ path, so curves can go through
  // StrokeBezier's flattening.
  for (size_t i = 0; i < pts.size(); ++i) {
    const TsgPoint p = m.Map(pts[i].X, pts[i].Y);
    switch (pts[i].Kind) {
      case sgPathPointMoveTo:
        current = start = p;
        break;
      case sgPathPointLineTo:
        g->DrawLine(pen, current.X, current.Y, p.X, p.Y);
        current = p;
        break;
      case sgPathPointCurveTo: {
        // A curve that lacks its two following points ends the drawing there.
        if (i + 2 >= pts.size()) return;
        const TsgPoint c2 = m.Map(pts[i + 1].X, pts[i + 1].Y);
        const TsgPoint e = m.Map(pts[i + 2].X, pts[i + 2].Y);
        StrokeBezier({current.X, current.Y}, {p.X, p.Y}, {c2.X, c2.Y}, {e.X, e.Y});
        current = e;
        i += 2;
        break;
      }
      case sgPathPointClose:
        g->DrawLine(pen, current.X, current.Y, start.X, start.Y);
        break;
      default:
        break;
    }
  }
}

bool TsgCanvasGdiPlus::PtInPath(const TsgPoint& p, const TsgRect& r, TsgPathData* path) {
  // Points outside r are rejected before any path is built. The hit test then uses the same
  // mapping onto r and passes no graphics, so the canvas transform plays no part.
  if (!sgPtInRect(p, r)) return false;
  const auto gp = BuildPath(path, r);
  bool inside = false;
  return gp && gp->IsVisible(p.X, p.Y, nullptr, inside) == Ok && inside;
}

// ---------------------------------------------------------------- bitmaps

void TsgCanvasGdiPlus::DrawBitmap(TsgBitmap* bitmap, const TsgRect& source, const TsgRect& dest,
                                  float opacity, bool highSpeed) {
  if (!HasGraphics()) return;
  // The interpolation mode is set before the opacity test and stays on the graphics even when
  // nothing is drawn.
  graphics_->SetInterpolationMode(highSpeed ? InterpolationModeNearestNeighbor
                                            : InterpolationModeHighQuality);
  // A zero, negative or NaN opacity draws nothing. At 1 or more the attributes are null and the
  // image is drawn as it is.
  if (!(opacity > 0)) return;
  TGPBitmap* image = UpdateBitmapHandle(bitmap);
  if (!image) return;
  const auto attributes = OpacityAttributes(opacity);
  // source is in bitmap pixels, as UnitPixel states, and dest is in world units.
  graphics_->DrawImage(image, GpRect(dest), GpRect(source), UnitPixel, attributes.get());
}

void TsgCanvasGdiPlus::DrawThumbnail(TsgBitmap* bitmap, float width, float height) {
  (void)height;  // the scale follows the width on both axes
  TGPBitmap* image = UpdateBitmapHandle(bitmap);
  if (!image || buffered_ || !HasGraphics()) return;
  // Example: a 400-pixel-wide bitmap drawn 100 wide gives s = 0.25 on both axes. The scale is
  // prepended to the graphics transform and stays there after the call.
  const float s = width / float(bitmap->Width());
  graphics_->ScaleTransform(s, s, MatrixOrderPrepend);
  graphics_->DrawImage(image, 0, 0, bitmap->Width(), bitmap->Height());
}

// ---------------------------------------------------------------- start-up

namespace {
// Counts nested start-ups, so only the first start and the last shutdown do any work.
int g_sceneStarts = 0;
}

void sgStartupScene() {
  // Later starts only raise the count.
  if (g_sceneStarts > 0) {
    ++g_sceneStarts;
    return;
  }
  gdip::Startup();
  d2d::Startup();
  // The count is raised after GDI+ and Direct2D start, so a throw from either leaves it at zero
  // and the next call tries again.
  ++g_sceneStarts;
  sgRegisterFilterGdiPlus();
  StartSceneHost();
  SetPrinterCanvasClass(
      [](int w, int h) -> TsgCanvas* { return classlib::New<TsgCanvasGdiPlus>(w, h); });
  // A default canvas class set earlier is kept, but the printer class is always GDI+.
  if (!DefaultCanvasClassSet()) {
    SetDefaultCanvasClass(
        [](int w, int h) -> TsgCanvas* { return classlib::New<TsgCanvasGdiPlus>(w, h); });
    // TsgBitmap's canvas and scan lines come from the same class.
    SetDefaultCanvasBitmapClass(
        {[](TsgBitmap* b) -> TsgCanvas* { return classlib::New<TsgCanvasGdiPlus>(b); },
         [](TsgBitmap* b, int row) -> uint32_t* {
           // This follows the same rule as GetBitmapScanline: out-of-range rows and empty bitmaps
           // give null, and rows are Width() pixels apart.
           if (!b || row < 0 || row >= b->Height() || b->IsEmpty()) return nullptr;
           return b->Bits() + size_t(row) * size_t(b->Width());
         }});
  }
}

void sgShutdownScene() {
  // A shutdown with no matching start is ignored. The last one stops the host, then Direct2D, then
  // GDI+, the reverse of start-up.
  if (g_sceneStarts == 0 || --g_sceneStarts > 0) return;
  StopSceneHost();
  d2d::Shutdown();
  gdip::Shutdown();
}

}  // namespace kelm::scene
