// The scene bitmap and the default image filter class.
#include "scene/sg_bitmap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_bridges.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_resources.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TPersistent;
using classlib::TStream;

// Registers the filter class with no published properties; decoding and encoding go through the
// filter's own LoadFromStream, LoadFromFile, SaveToFile and SaveToStream.
CL_CLASS(TsgFilter) {}

CL_CLASS(TsgBitmap) {
  // A weak link, found again through the name: only the name is stored.
  c.Object("Resource", &TsgBitmap::Resource, &TsgBitmap::SetResource).Stored(false);
  // ResourceName is the stored property; GetResourceBitmap uses it to look the resource up again
  // when no object is linked.
  c.Str("ResourceName", &TsgBitmap::ResourceName, &TsgBitmap::SetResourceName);
}

namespace {
// Function-local static holding the factory that sgCreateFilter calls; until SetDefaultFilterClass
// installs one, each LoadFrom and SaveTo method of TsgBitmap gets no filter and returns false.
TsgFilterClass& DefaultFilter() {
  static TsgFilterClass maker;
  return maker;
}

// Filters from the factory are released through classlib::Free, so FilterPtr frees the filter on
// every return path of the load and save methods.
struct FilterFree {
  void operator()(TsgFilter* f) const { classlib::Free(f); }
};
using FilterPtr = std::unique_ptr<TsgFilter, FilterFree>;
// Zeroed pixels for width x height; std::bad_alloc when the byte count does
// not fit the address space (a 32-bit size_t would otherwise wrap and give
// a block smaller than the bitmap).
std::vector<uint32_t> NewPixelBlock(int width, int height) {
  // A zero or negative side gives an empty block, which is how a 0 x N bitmap holds no pixels.
  if (width <= 0 || height <= 0) return {};
  // The product is taken in 64 bits: 70000 x 70000 = 4.9e9 is exact here but would overflow a
  // 32-bit int.
  const uint64_t count = uint64_t(width) * uint64_t(height);
  if (count > std::vector<uint32_t>().max_size()) throw std::bad_alloc();
  return std::vector<uint32_t>(size_t(count), 0u);
}
}  // namespace

void SetDefaultFilterClass(TsgFilterClass maker) { DefaultFilter() = std::move(maker); }
bool DefaultFilterClassSet() { return static_cast<bool>(DefaultFilter()); }
// Returns null rather than calling an empty factory; each caller in TsgBitmap treats null as a
// failed load or save.
TsgFilter* sgCreateFilter() { return DefaultFilter() ? DefaultFilter()() : nullptr; }

// Negative sizes are clamped to 0 before Recreate, so TsgBitmap(-5, 10) starts as a 0 x 10 bitmap
// that holds no pixels.
TsgBitmap::TsgBitmap(int width, int height)
    : height_(std::max(height, 0)), width_(std::max(width, 0)) {
  Recreate();
}

// A bitmap that is not freed through Free still frees its canvas.
TsgBitmap::~TsgBitmap() { FreeCanvas(); }

// Teardown order: observers hear OnDestroy while the pixels still exist, then the native handle is
// released, Link(nullptr) removes this bitmap from the resource's notify list, and the canvas goes
// last.
void TsgBitmap::BeforeDestruction() {
  if (OnDestroy) OnDestroy(this);
  FreeNativeHandle();
  Link(nullptr);
  FreeCanvas();
}

// The field is cleared before the free, so a call that re-enters while the canvas is being freed
// finds null and does not free it again.
void TsgBitmap::FreeCanvas() {
  TsgCanvas* c = canvas_;
  canvas_ = nullptr;
  classlib::Free(c);
}

// The canvas is made on first use and set to the identity matrix; it stays null when no bitmap
// canvas class is installed, so callers must check the result.
TsgCanvas* TsgBitmap::GetCanvas() {
  if (!canvas_) {
    canvas_ = sgCreateCanvasFromBitmap(this);
    if (canvas_) canvas_->SetMatrix(IdentityMatrix);
  }
  return canvas_;
}

uint32_t* TsgBitmap::GetScanline(int row) {
  // Rows outside 0..height-1, or a bitmap without pixels, give null before the back end is asked;
  // the row address itself comes from the installed canvas bitmap class.
  if (row < 0 || row >= height_ || bits_.empty()) return nullptr;
  return sgCanvasBitmapScanline(this, row);
}

void TsgBitmap::SetNativeHandle(void* handle, TNativeRelease release) {
  // Passing the current handle only replaces the release function; releasing it here would free
  // the handle the caller is handing over.
  if (handle == nativeHandle_) {
    nativeRelease_ = release;
    return;
  }
  FreeNativeHandle();
  nativeHandle_ = handle;
  nativeRelease_ = release;
}

// Both fields are cleared before the release runs, so a release that re-enters finds no handle; a
// handle with no release function is dropped without a call.
void TsgBitmap::FreeNativeHandle() {
  void* handle = nativeHandle_;
  TNativeRelease release = nativeRelease_;
  nativeHandle_ = nullptr;
  nativeRelease_ = nullptr;
  if (handle && release) release(handle);
}

// Keeps resource_ and resourceName_ in step: linking copies the object's name and registers for
// its free notice, unlinking empties the name. No change event fires here; SetResource adds it.
void TsgBitmap::Link(TsgBitmapObject* obj) {
  if (obj == resource_) return;
  if (resource_) resource_->RemoveNotifyClient(this);
  resource_ = obj;
  if (obj) {
    resourceName_ = obj->ResourceName();
    obj->AddNotifyClient(this);
  } else {
    resourceName_.clear();
  }
}

void TsgBitmap::SetResource(TsgBitmapObject* obj) {
  if (obj == resource_) return;
  Link(obj);
  Changed();
}

// The weak link is resolved lazily: when only a name is held, the global resources are searched by
// it and a match of type TsgBitmapObject is linked; no match leaves the result null.
TsgBitmap* TsgBitmap::GetResourceBitmap() {
  if (!resource_ && !resourceName_.empty()) {
    if (auto* obj = dynamic_cast<TsgBitmapObject*>(FindGlobalResource(resourceName_)))
      SetResource(obj);
  }
  return resource_ ? resource_->Bitmap() : nullptr;
}

// Only the pointer is dropped when the resource is freed; the name stays, so a later
// GetResourceBitmap can link a resource of that name.
void TsgBitmap::ObjectFreed(TsgObject* obj) {
  if (obj == resource_) resource_ = nullptr;
}

void TsgBitmap::Changed() {
  if (OnChange) OnChange(this);
}

void TsgBitmap::BitmapChanged() { Changed(); }

// The same size returns before any reallocation or OnChange; a new size discards the old pixels
// and leaves a zeroed block.
void TsgBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  bits_.clear();
  width_ = width;
  height_ = height;
  Recreate();
  Changed();
}

// Unlike SetSize, the new block is allocated before anything changes: on bad_alloc the old size
// and pixels remain and false is returned. The old block is released only once the new one exists,
// so two blocks are held briefly.
bool TsgBitmap::TrySetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return true;
  std::vector<uint32_t> fresh;
  try {
    fresh = NewPixelBlock(width, height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  ReleasePixels();
  bits_.swap(fresh);
  PixelsReplaced();
  Changed();
  return true;
}

// If allocation throws, the scope guard sets the size to 0 x 0 and signals PixelsReplaced before
// the exception leaves, so width and height match the empty block.
void TsgBitmap::Recreate() {
  // The old block goes first, so that the peak stays at one block.
  ReleasePixels();
  classlib::TScopeExit failed([&] {
    width_ = height_ = 0;
    PixelsReplaced();
  });
  bits_ = NewPixelBlock(width_, height_);
  failed.Dismiss();
  PixelsReplaced();
}

// Listeners hear OnBeforeRealloc and OnDestroy, then the canvas and native handle tied to the old
// pixels are freed; shrink_to_fit returns the memory instead of only emptying the vector.
void TsgBitmap::ReleasePixels() {
  if (OnBeforeRealloc) OnBeforeRealloc(this);
  if (OnDestroy) OnDestroy(this);
  FreeCanvas();
  FreeNativeHandle();
  bits_.clear();
  bits_.shrink_to_fit();
}

void TsgBitmap::PixelsReplaced() {
  NeedUpdate = true;
  if (OnAfterRealloc) OnAfterRealloc(this);
}

// Pixels are stored premultiplied, so the colour is converted once before the fill.
void TsgBitmap::Clear(TsgColor color) {
  std::fill(bits_.begin(), bits_.end(), sgPremultiplyAlpha(color));
  NeedUpdate = true;
  Changed();
}

void TsgBitmap::ClearRect(const TsgRect& r, TsgColor color) {
  if (bits_.empty()) return;
  // Clamps to 0..hi; the !(v > 0) test also maps NaN to 0.
  auto clampTo = [](double v, int hi) {
    if (!(v > 0)) return 0;
    return v > hi ? hi : static_cast<int>(v);
  };
  // Left and top are truncated, right and bottom rounded: a rect from 2.7 to 5.5 gives left 2 and
  // right 6, clearing columns 2 to 5. The max below makes an inverted rect clear nothing.
  const int left = clampTo(std::trunc(r.Left), width_);
  const int top = clampTo(std::trunc(r.Top), height_);
  const int right = std::max(left, clampTo(std::round(r.Right), width_));
  const int bottom = std::max(top, clampTo(std::round(r.Bottom), height_));
  const TsgColor c = sgPremultiplyAlpha(color);
  for (int y = top; y < bottom; ++y)
    std::fill(bits_.begin() + long(y) * width_ + left, bits_.begin() + long(y) * width_ + right, c);
  NeedUpdate = true;
}

void TsgBitmap::FlipVertical() {
  // Row y swaps with row height-1-y over the top half; height 5 swaps 0 with 4 and 1 with 3, and
  // the middle row stays.
  for (int y = 0; y < height_ / 2; ++y)
    std::swap_ranges(bits_.begin() + long(y) * width_, bits_.begin() + long(y + 1) * width_,
                     bits_.begin() + long(height_ - 1 - y) * width_);
  NeedUpdate = true;
  Changed();
}

void TsgBitmap::InvertAlpha() {
  for (uint32_t& p : bits_) {
    // Alpha is inverted on the straight colour and then premultiplied again, so alpha 255 becomes
    // 0 and alpha 0 becomes 255.
    const uint32_t s = sgUnpremultiplyAlpha(p);
    p = sgPremultiplyAlpha((s & 0x00FFFFFFu) | ((255u - (s >> 24)) << 24));
  }
  NeedUpdate = true;
  Changed();
}

void TsgBitmap::FillColorByAlpha(TsgColor color) {
  for (uint32_t& p : bits_) {
    // Fully transparent pixels are skipped; every other pixel takes the given colour with its
    // alpha passed as opacity, e.g. alpha 51 gives 0.2.
    const uint32_t a = p >> 24;
    if (a != 0) p = sgPremultiplyAlpha(sgOpacityColor(color, float(a) / 255));
  }
  NeedUpdate = true;
  Changed();
}

std::vector<uint8_t> TsgBitmap::CreateAlphaMask() const {
  // One byte per pixel, the top byte of each pixel in row-major order, in the layout
  // ApplyAlphaMask reads.
  std::vector<uint8_t> mask(bits_.size());
  for (size_t i = 0; i < bits_.size(); ++i) mask[i] = uint8_t(bits_[i] >> 24);
  return mask;
}

void TsgBitmap::ApplyAlphaMask(const std::vector<uint8_t>& mask, int dx, int dy) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // The mask is shifted by (dx, dy): pixel (x, y) reads mask position (x-dx, y-dy), and pixels
      // whose mask position lies outside the bitmap keep their value.
      const int mx = x - dx, my = y - dy;
      if (mx < 0 || mx >= width_ || my < 0 || my >= height_) continue;
      const size_t at = size_t(mx) + size_t(my) * size_t(width_);
      // A mask shorter than the bitmap covers what it holds.
      if (at >= mask.size()) continue;
      const uint8_t m = mask[at];
      if (m == 0) continue;
      uint32_t& p = bits_[size_t(x) + size_t(y) * size_t(width_)];
      // The pixel is unpremultiplied, given opacity factor (255 - m) / 255 through sgOpacityColor
      // and premultiplied again; m 51 gives 0.8 and m 255 gives 0.
      p = sgPremultiplyAlpha(sgOpacityColor(sgUnpremultiplyAlpha(p), float(255 - m) / 255));
    }
  }
  NeedUpdate = true;
  Changed();
}

// Only the stored name changes; GetResourceBitmap looks it up when no resource is linked.
void TsgBitmap::SetResourceName(const std::string& v) {
  if (v == resourceName_) return;
  resourceName_ = v;
  Changed();
}

// The guard frees the bitmap only if loading throws; a load that returns false still yields an
// empty 0 x 0 bitmap, not null.
TsgBitmap* TsgBitmap::CreateFromStream(TStream& stream) {
  auto* bitmap = classlib::New<TsgBitmap>(0, 0);
  classlib::TScopeExit failed([&] { classlib::Free(bitmap); });
  bitmap->LoadFromStream(stream);
  failed.Dismiss();
  return bitmap;
}

bool TsgBitmap::LoadFromStream(TStream& stream) {
  FilterPtr filter(sgCreateFilter());
  if (!filter) return false;
  // The filter decodes into a scratch bitmap, so undecodable data leaves
  // this one untouched.
  auto* scratch = classlib::New<TsgBitmap>();
  bool ok = false;
  classlib::TScopeExit failed([&] { classlib::Free(scratch); });
  {
    // Data after the current position is copied into a memory stream that starts at 0, so the
    // filter sees the image at position 0.
    if (stream.Position() > 0) {
      classlib::TMemoryStream rest;
      const int64_t n = stream.Remaining();
      if (n > 0) rest.CopyFrom(stream, n);
      rest.SetPosition(0);
      ok = filter->LoadFromStream(rest, *scratch);
    } else {
      ok = filter->LoadFromStream(stream, *scratch);
    }
  }
  // From here scratch is freed by the explicit Free below on both the success and failure paths.
  failed.Dismiss();
  if (ok) {
    // SetSize reallocates and fires OnChange when the size differs; the decoded pixels are then
    // copied over the zeroed block and Changed fires again.
    SetSize(scratch->width_, scratch->height_);
    bits_ = scratch->bits_;
    NeedUpdate = true;
    Changed();
  }
  classlib::Free(scratch);
  return ok;
}

// A missing file returns false before any filter is made; here the filter writes straight into
// this bitmap rather than into a scratch one.
bool TsgBitmap::LoadFromFile(const std::u16string& fileName, float rotation) {
  if (!classlib::FileExists(fileName)) return false;
  FilterPtr filter(sgCreateFilter());
  if (!filter || !filter->LoadFromFile(fileName, *this, rotation)) return false;
  Changed();
  return true;
}

bool TsgBitmap::SaveToFile(const std::u16string& fileName, const std::string& params) {
  FilterPtr filter(sgCreateFilter());
  return filter && filter->SaveToFile(fileName, *this, params);
}

// Any pixel with alpha below 255 selects PNG to keep transparency; a fully opaque bitmap, an empty
// one included, is written as JPEG at quality 100.
bool TsgBitmap::SaveToStream(TStream& stream) {
  FilterPtr filter(sgCreateFilter());
  if (!filter) return false;
  const bool translucent =
      std::any_of(bits_.begin(), bits_.end(), [](uint32_t p) { return (p >> 24) < 255; });
  return translucent ? filter->SaveToStream(stream, *this, "png", "")
                     : filter->SaveToStream(stream, *this, "jpeg", "quality=100");
}

// A source linked to a resource, resolved by name if needed, is copied as a link rather than
// pixels; otherwise the link is dropped and size and pixels are copied. Other sources try the
// registered bridges and then the base class.
void TsgBitmap::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TsgBitmap*>(source)) {
    if (src == this) return;
    if (src->GetResourceBitmap()) {
      Link(src->resource_);
      resourceName_ = src->resourceName_;
      Changed();
      return;
    }
    Link(nullptr);
    resourceName_.clear();
    SetSize(src->width_, src->height_);
    bits_ = src->bits_;
    NeedUpdate = true;
    Changed();
    return;
  }
  if (sgAssignThroughBridges(this, source)) return;
  TPersistent::Assign(source);
}

void TsgBitmap::AssignTo(TPersistent* dest) {
  if (sgAssignThroughBridges(dest, this)) return;
  TPersistent::AssignTo(dest);
}

// Pixels are written as a binary property named PNG only when the bitmap has any; writing goes
// through SaveToStream, which picks JPEG for opaque images, and reading through LoadFromStream.
void TsgBitmap::DefineProperties(classlib::TFiler& filer) {
  TPersistent::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "PNG", [this](TStream& s) { LoadFromStream(s); }, [this](TStream& s) { SaveToStream(s); },
      !bits_.empty());
}

}  // namespace kelm::scene
