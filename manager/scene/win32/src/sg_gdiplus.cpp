// The GDI+ wrapper classes: each operation one flat call on the handle.
#include "scene/sg_gdiplus.h"

#include <algorithm>
#include <new>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"

namespace kelm::scene::gdip {

// One CL_CLASS entry with an empty body for each wrapper class in this file, from the common base
// down to the path and path-data classes.
CL_CLASS(TGdiplusBase) {}
CL_CLASS(TGPImageAttributes) {}
CL_CLASS(TGPMatrix) {}
CL_CLASS(TGPStringFormat) {}
CL_CLASS(TGPRegion) {}
CL_CLASS(TGPPen) {}
CL_CLASS(TGPBrush) {}
CL_CLASS(TGPSolidBrush) {}
CL_CLASS(TGPTextureBrush) {}
CL_CLASS(TGPLinearGradientBrush) {}
CL_CLASS(TGPPathGradientBrush) {}
CL_CLASS(TGPImage) {}
CL_CLASS(TGPBitmap) {}
CL_CLASS(TGPGraphics) {}
CL_CLASS(TGPFontCollection) {}
CL_CLASS(TGPPrivateFontCollection) {}
CL_CLASS(TGPFontFamily) {}
CL_CLASS(TGPFont) {}
CL_CLASS(TPathData) {}
CL_CLASS(TGPGraphicsPath) {}

// ------------------------------------------------------------------ heap

namespace {
// The library run whose heap the block being freed came from: set when it
// is allocated (for a construction that fails) and by the destructor that
// runs just before operator delete. Wrappers live on one thread.
thread_local unsigned t_blockRun = 0;
}  // namespace

// Wrappers live on the GDI+ heap, so creating one before startup, or without the allocator export,
// throws rather than returning null. A null block becomes std::bad_alloc, which the clone,
// thumbnail and font-family helpers below catch so they can release the native handle they were
// about to wrap.
void* TGdiplusBase::operator new(std::size_t size) {
  if (!Started() || !Gdip().GdipAlloc) throw classlib::Exception("GDI+ is not started");
  void* block = Gdip().GdipAlloc(size);
  if (!block) throw std::bad_alloc();
  // Recorded here for a constructor that throws: no destructor runs then, so operator delete reads
  // the run set at allocation.
  t_blockRun = Session();
  return block;
}

// Calls GdipFree only while the library is started, the recorded run is the current one and the
// export is loaded. In any other case the block is left alone. The value it reads was set on this
// thread just before, either by the destructor or by operator new.
void TGdiplusBase::operator delete(void* block) noexcept {
  // A block from an earlier run went with that run's heap.
  if (block && Started() && t_blockRun == Session() && Gdip().GdipFree) Gdip().GdipFree(block);
}

// Hands the object's session_ to the operator delete that follows. A wrapper that outlives a
// shutdown and restart therefore carries the old run, and its block is not passed to the new run's
// GdipFree.
TGdiplusBase::~TGdiplusBase() { t_blockRun = session_; }

// --------------------------------------------------------------- attributes

TGPImageAttributes::TGPImageAttributes() { Check(Gdip().GdipCreateImageAttributes(Receive())); }

// Applies to bitmap drawing only, with the adjustment enabled and no grey matrix (default flags).
// A texture brush or image draw that takes these attributes then has its colours run through the
// matrix.
GpStatus TGPImageAttributes::SetColorMatrix(const GpColorMatrix& matrix) {
  return Check(Gdip().GdipSetImageAttributesColorMatrix(Get(), ColorAdjustTypeBitmap, TRUE, &matrix,
                                                        nullptr, ColorMatrixFlagsDefault));
}

// Builds a 5x5 identity and sets only the alpha entry [3][3]. With opacity 0.5, a pixel of alpha
// 200 is drawn with alpha 100 and its colour channels unchanged. Opacity 1 gives the plain
// identity.
GpColorMatrix OpacityColorMatrix(float opacity) {
  GpColorMatrix m{};
  // The matrix is value-initialised to zero, so only the diagonal needs setting, including [4][4]
  // for the translation row.
  for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
  m.m[3][3] = opacity;
  return m;
}

// ------------------------------------------------------------------ matrix

TGPMatrix::TGPMatrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  // The six values are the 2x2 linear part followed by the translation dx, dy.
  Check(Gdip().GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, Receive()));
}

// order goes to GDI+ unchanged and picks whether the shear is prepended or appended to the
// existing matrix.
GpStatus TGPMatrix::Shear(REAL shearX, REAL shearY, int order) {
  return Check(Gdip().GdipShearMatrix(Get(), shearX, shearY, order));
}

// ----------------------------------------------------------- string format

TGPStringFormat::TGPStringFormat(INT flags, LANGID language) {
  // Flags and language reach GDI+ as given. SetFlags below replaces the flags later; it does not
  // add to them.
  Check(Gdip().GdipCreateStringFormat(flags, language, Receive()));
}

GpStatus TGPStringFormat::SetFlags(INT flags) {
  return Check(Gdip().GdipSetStringFormatFlags(Get(), flags));
}

GpStatus TGPStringFormat::GetFlags(INT& flags) {
  return Check(Gdip().GdipGetStringFormatFlags(Get(), &flags));
}

GpStatus TGPStringFormat::SetAlign(int align) {
  return Check(Gdip().GdipSetStringFormatAlign(Get(), align));
}

GpStatus TGPStringFormat::SetLineAlign(int align) {
  return Check(Gdip().GdipSetStringFormatLineAlign(Get(), align));
}

// Sets count ranges. MeasureCharacterRanges then needs that many regions, and
// GetMeasurableCharacterRangeCount reads the number back.
GpStatus TGPStringFormat::SetMeasurableCharacterRanges(INT count, const GpCharacterRange* ranges) {
  return Check(Gdip().GdipSetStringFormatMeasurableCharacterRanges(Get(), count, ranges));
}

GpStatus TGPStringFormat::GetMeasurableCharacterRangeCount(INT& count) {
  return Check(Gdip().GdipGetStringFormatMeasurableCharacterRangeCount(Get(), &count));
}

// ------------------------------------------------------------------ region

TGPRegion::TGPRegion() { Check(Gdip().GdipCreateRegion(Receive())); }

// The region takes the path's figures as they are at this call. Later changes to the path do not
// reach it.
TGPRegion::TGPRegion(TGPGraphicsPath* path) {
  Check(Gdip().GdipCreateRegionPath(Handle(path), Receive()));
}

// Clearing and then calling Union once per rectangle builds a region out of several rectangles.
GpStatus TGPRegion::MakeEmpty() { return Check(Gdip().GdipSetEmpty(Get())); }

GpStatus TGPRegion::Union(const GpRectF& rect) {
  return Check(Gdip().GdipCombineRegionRect(Get(), &rect, CombineModeUnion));
}

// GDI+ gives the bounds in the coordinate space of the graphics passed in.
GpStatus TGPRegion::GetBounds(TGPGraphics* graphics, GpRectF& bounds) {
  return Check(Gdip().GdipGetRegionBounds(Get(), Handle(graphics), &bounds));
}

// --------------------------------------------------------------------- pen

TGPPen::TGPPen(ARGB color, REAL width) {
  // The width is in world units, so a scaling world transform on the graphics also thickens or
  // thins the stroke.
  Check(Gdip().GdipCreatePen1(color, width, UnitWorld, Receive()));
}

TGPPen::TGPPen(TGPBrush* brush, REAL width) {
  Check(Gdip().GdipCreatePen2(Handle(brush), width, UnitWorld, Receive()));
}

GpStatus TGPPen::SetWidth(REAL width) { return Check(Gdip().GdipSetPenWidth(Get(), width)); }

// The flat API's export for setting all three caps at once carries this numbered name.
GpStatus TGPPen::SetLineCap(int startCap, int endCap, int dashCap) {
  return Check(Gdip().GdipSetPenLineCap197819(Get(), startCap, endCap, dashCap));
}

GpStatus TGPPen::SetLineJoin(int join) { return Check(Gdip().GdipSetPenLineJoin(Get(), join)); }

GpStatus TGPPen::SetDashStyle(int style) { return Check(Gdip().GdipSetPenDashStyle(Get(), style)); }

GpStatus TGPPen::SetDashOffset(REAL offset) {
  return Check(Gdip().GdipSetPenDashOffset(Get(), offset));
}

// GDI+ reads dashes as lengths that are multiples of the pen width, count entries long.
GpStatus TGPPen::SetDashPattern(const REAL* dashes, INT count) {
  return Check(Gdip().GdipSetPenDashArray(Get(), dashes, count));
}

// ------------------------------------------------------------------ brushes

template <class T>
T* TGPBrush::CloneAs() {
  // Clones the native brush and wraps the copy in a T. If the clone fails, nothing is allocated
  // and the result is null. If the wrapper cannot be allocated, the copy is deleted here and
  // OutOfMemory goes through Check, so the caller sees null together with a recorded failure.
  GpBrush* copy = nullptr;
  if (Check(Gdip().GdipCloneBrush(Get(), &copy)) != Ok) return nullptr;
  try {
    // From here the new wrapper holds the copy, which is why only the catch path deletes it.
    return new T(copy, Ok);
  } catch (const std::bad_alloc&) {
    // No wrapper: the copy would be lost.
    Gdip().GdipDeleteBrush(copy);
    Check(OutOfMemory);
    return nullptr;
  }
}

// This always wraps as the base class, whatever kind of brush the handle is. Each subclass's Clone
// asks the template for its own type instead.
TGPBrush* TGPBrush::Clone() { return CloneAs<TGPBrush>(); }

TGPSolidBrush::TGPSolidBrush(ARGB color) { Check(Gdip().GdipCreateSolidFill(color, Receive())); }

TGPSolidBrush* TGPSolidBrush::Clone() { return CloneAs<TGPSolidBrush>(); }

TGPTextureBrush::TGPTextureBrush(TGPImage* image, int wrapMode) {
  Check(Gdip().GdipCreateTexture(Handle(image), wrapMode, Receive()));
}

// The brush tiles only the source rectangle of the image, passed through attributes, for example
// an OpacityColorMatrix.
TGPTextureBrush::TGPTextureBrush(TGPImage* image, TGPImageAttributes* attributes,
                                 const GpRectF& source) {
  Check(Gdip().GdipCreateTextureIA(Handle(image), Handle(attributes), source.X, source.Y,
                                   source.Width, source.Height, Receive()));
}

TGPTextureBrush* TGPTextureBrush::Clone() { return CloneAs<TGPTextureBrush>(); }

// The texture transform is scaled in the given order. TranslateTransform below moves where the
// tiling starts.
GpStatus TGPTextureBrush::ScaleTransform(REAL sx, REAL sy, int order) {
  return Check(Gdip().GdipScaleTextureTransform(Get(), sx, sy, order));
}

GpStatus TGPTextureBrush::TranslateTransform(REAL dx, REAL dy, int order) {
  return Check(Gdip().GdipTranslateTextureTransform(Get(), dx, dy, order));
}

GpStatus TGPTextureBrush::SetWrapMode(int wrapMode) {
  return Check(Gdip().GdipSetTextureWrapMode(Get(), wrapMode));
}

TGPLinearGradientBrush::TGPLinearGradientBrush(const GpPointF& p1, const GpPointF& p2, ARGB color1,
                                               ARGB color2) {
  // WrapModeTile repeats the gradient past p1 and p2, so areas outside the segment are not left in
  // a flat colour.
  Check(Gdip().GdipCreateLineBrush(&p1, &p2, color1, color2, WrapModeTile, Receive()));
}

TGPLinearGradientBrush* TGPLinearGradientBrush::Clone() {
  return CloneAs<TGPLinearGradientBrush>();
}

GpStatus TGPLinearGradientBrush::SetPresetBlend(const ARGB* colors, const REAL* positions,
                                                INT count) {
  // A preset blend needs at least one entry, so a count of zero or less is turned down before GDI+
  // is called and reported as InvalidParameter. colors and positions must each hold count entries,
  // with positions running from 0 to 1.
  if (count <= 0) return Check(InvalidParameter);
  return Check(Gdip().GdipSetLinePresetBlend(Get(), colors, positions, count));
}

GpStatus TGPLinearGradientBrush::ScaleTransform(REAL sx, REAL sy, int order) {
  return Check(Gdip().GdipScaleLineTransform(Get(), sx, sy, order));
}

GpStatus TGPLinearGradientBrush::SetWrapMode(int wrapMode) {
  return Check(Gdip().GdipSetLineWrapMode(Get(), wrapMode));
}

// The gradient takes the path's outline as its boundary.
TGPPathGradientBrush::TGPPathGradientBrush(TGPGraphicsPath* path) {
  Check(Gdip().GdipCreatePathGradientFromPath(Handle(path), Receive()));
}

TGPPathGradientBrush* TGPPathGradientBrush::Clone() { return CloneAs<TGPPathGradientBrush>(); }

GpStatus TGPPathGradientBrush::SetPresetBlend(const ARGB* colors, const REAL* positions,
                                              INT count) {
  // The same non-positive-count rule as the linear brush, for the same reason.
  if (count <= 0) return Check(InvalidParameter);
  return Check(Gdip().GdipSetPathGradientPresetBlend(Get(), colors, positions, count));
}

GpStatus TGPPathGradientBrush::SetTransform(TGPMatrix* matrix) {
  return Check(Gdip().GdipSetPathGradientTransform(Get(), Handle(matrix)));
}

GpStatus TGPPathGradientBrush::SetWrapMode(int wrapMode) {
  return Check(Gdip().GdipSetPathGradientWrapMode(Get(), wrapMode));
}

// ------------------------------------------------------------------- images

TGPImage::TGPImage(IStream* stream, bool useEmbeddedColorManagement) {
  // The ICM variant applies any colour profile embedded in the stream. The other variant ignores
  // it.
  Check(useEmbeddedColorManagement ? Gdip().GdipLoadImageFromStreamICM(stream, Receive())
                                   : Gdip().GdipLoadImageFromStream(stream, Receive()));
}

// encoder is the CLSID of an image encoder; GetEncoderClsid below finds one by MIME type. params
// may be null.
GpStatus TGPImage::Save(const WCHAR* fileName, const CLSID& encoder,
                        const GpEncoderParameters* params) {
  return Check(Gdip().GdipSaveImageToFile(Get(), fileName, &encoder, params));
}

GpStatus TGPImage::Save(IStream* stream, const CLSID& encoder, const GpEncoderParameters* params) {
  return Check(Gdip().GdipSaveImageToStream(Get(), stream, &encoder, params));
}

GpStatus TGPImage::GetWidth(UINT& width) { return Check(Gdip().GdipGetImageWidth(Get(), &width)); }

GpStatus TGPImage::GetHeight(UINT& height) {
  return Check(Gdip().GdipGetImageHeight(Get(), &height));
}

GpStatus TGPImage::GetHorizontalResolution(REAL& dpi) {
  return Check(Gdip().GdipGetImageHorizontalResolution(Get(), &dpi));
}

GpStatus TGPImage::GetVerticalResolution(REAL& dpi) {
  return Check(Gdip().GdipGetImageVerticalResolution(Get(), &dpi));
}

// Asks for the thumbnail with no abort callback. On success it is wrapped the same way CloneAs
// wraps a brush: if the wrapper cannot be allocated, the native image is disposed and null comes
// back with OutOfMemory recorded.
TGPImage* TGPImage::GetThumbnail(UINT width, UINT height) {
  GpImage* thumbnail = nullptr;
  if (Check(Gdip().GdipGetImageThumbnail(Get(), width, height, &thumbnail, nullptr, nullptr)) != Ok)
    return nullptr;
  try {
    return new TGPImage(thumbnail, Ok);
  } catch (const std::bad_alloc&) {
    Gdip().GdipDisposeImage(thumbnail);
    Check(OutOfMemory);
    return nullptr;
  }
}

GpStatus TGPImage::RotateFlip(int rotateFlip) {
  return Check(Gdip().GdipImageRotateFlip(Get(), rotateFlip));
}

TGPBitmap::TGPBitmap(IStream* stream, bool useEmbeddedColorManagement) {
  Check(useEmbeddedColorManagement ? Gdip().GdipCreateBitmapFromStreamICM(stream, Receive())
                                   : Gdip().GdipCreateBitmapFromStream(stream, Receive()));
}

// GDI+ uses scan0 as the pixel store without copying it, stride bytes per row. The caller's buffer
// must therefore outlive the bitmap.
TGPBitmap::TGPBitmap(INT width, INT height, INT stride, INT format, BYTE* scan0) {
  Check(Gdip().GdipCreateBitmapFromScan0(width, height, stride, format, scan0, Receive()));
}

// A stride of zero and a null scan0 let GDI+ allocate and own the pixel memory.
TGPBitmap::TGPBitmap(INT width, INT height, INT format) {
  Check(Gdip().GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, Receive()));
}

// Each LockBits that succeeds must be matched by UnlockBits with the same data. Until then the
// locked pixels are available only through data.
GpStatus TGPBitmap::LockBits(const GpRectI& rect, UINT flags, INT format, GpBitmapData& data) {
  return Check(Gdip().GdipBitmapLockBits(Get(), &rect, flags, format, &data));
}

GpStatus TGPBitmap::UnlockBits(GpBitmapData& data) {
  return Check(Gdip().GdipBitmapUnlockBits(Get(), &data));
}

GpStatus TGPBitmap::SetResolution(REAL dpiX, REAL dpiY) {
  return Check(Gdip().GdipBitmapSetResolution(Get(), dpiX, dpiY));
}

// ----------------------------------------------------------------- graphics

TGPGraphics::TGPGraphics(HDC dc) { Check(Gdip().GdipCreateFromHDC(dc, Receive())); }

// Drawing through this graphics changes the image's own pixels.
TGPGraphics::TGPGraphics(TGPImage* image) {
  Check(Gdip().GdipGetImageGraphicsContext(Handle(image), Receive()));
}

GpStatus TGPGraphics::SetCompositingMode(int mode) {
  return Check(Gdip().GdipSetCompositingMode(Get(), mode));
}

GpStatus TGPGraphics::SetTextRenderingHint(int hint) {
  return Check(Gdip().GdipSetTextRenderingHint(Get(), hint));
}

GpStatus TGPGraphics::SetTextContrast(UINT contrast) {
  return Check(Gdip().GdipSetTextContrast(Get(), contrast));
}

GpStatus TGPGraphics::SetInterpolationMode(int mode) {
  return Check(Gdip().GdipSetInterpolationMode(Get(), mode));
}

GpStatus TGPGraphics::SetSmoothingMode(int mode) {
  return Check(Gdip().GdipSetSmoothingMode(Get(), mode));
}

GpStatus TGPGraphics::SetPixelOffsetMode(int mode) {
  return Check(Gdip().GdipSetPixelOffsetMode(Get(), mode));
}

GpStatus TGPGraphics::SetTransform(TGPMatrix* matrix) {
  return Check(Gdip().GdipSetWorldTransform(Get(), Handle(matrix)));
}

GpStatus TGPGraphics::MultiplyTransform(TGPMatrix* matrix, int order) {
  return Check(Gdip().GdipMultiplyWorldTransform(Get(), Handle(matrix), order));
}

GpStatus TGPGraphics::ScaleTransform(REAL sx, REAL sy, int order) {
  return Check(Gdip().GdipScaleWorldTransform(Get(), sx, sy, order));
}

GpStatus TGPGraphics::GetDpiX(REAL& dpi) { return Check(Gdip().GdipGetDpiX(Get(), &dpi)); }

GpStatus TGPGraphics::DrawLine(TGPPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  return Check(Gdip().GdipDrawLine(Get(), Handle(pen), x1, y1, x2, y2));
}

GpStatus TGPGraphics::DrawLines(TGPPen* pen, const GpPointF* points, INT count) {
  return Check(Gdip().GdipDrawLines(Get(), Handle(pen), points, count));
}

// The points are unpacked in order: p1 is the start, p2 and p3 are the control points, and p4 is
// the end.
GpStatus TGPGraphics::DrawBezier(TGPPen* pen, const GpPointF& p1, const GpPointF& p2,
                                 const GpPointF& p3, const GpPointF& p4) {
  return Check(
      Gdip().GdipDrawBezier(Get(), Handle(pen), p1.X, p1.Y, p2.X, p2.Y, p3.X, p3.Y, p4.X, p4.Y));
}

GpStatus TGPGraphics::DrawRectangle(TGPPen* pen, const GpRectF& rect) {
  return Check(
      Gdip().GdipDrawRectangle(Get(), Handle(pen), rect.X, rect.Y, rect.Width, rect.Height));
}

GpStatus TGPGraphics::DrawEllipse(TGPPen* pen, const GpRectF& rect) {
  return Check(Gdip().GdipDrawEllipse(Get(), Handle(pen), rect.X, rect.Y, rect.Width, rect.Height));
}

GpStatus TGPGraphics::DrawPath(TGPPen* pen, TGPGraphicsPath* path) {
  return Check(Gdip().GdipDrawPath(Get(), Handle(pen), Handle(path)));
}

GpStatus TGPGraphics::Clear(ARGB color) { return Check(Gdip().GdipGraphicsClear(Get(), color)); }

GpStatus TGPGraphics::FillRectangle(TGPBrush* brush, const GpRectF& rect) {
  return Check(
      Gdip().GdipFillRectangle(Get(), Handle(brush), rect.X, rect.Y, rect.Width, rect.Height));
}

GpStatus TGPGraphics::FillPath(TGPBrush* brush, TGPGraphicsPath* path) {
  return Check(Gdip().GdipFillPath(Get(), Handle(brush), Handle(path)));
}

GpStatus TGPGraphics::DrawString(const WCHAR* text, INT length, TGPFont* font,
                                 const GpRectF& layout, TGPStringFormat* format, TGPBrush* brush) {
  return Check(Gdip().GdipDrawString(Get(), text, length, Handle(font), &layout, Handle(format),
                                     Handle(brush)));
}

// The region wrappers are unwrapped into a temporary handle array for the flat call, one handle
// per entry, so regions must hold count wrappers. A count of zero or less gives an empty array,
// but the count still reaches GDI+ as given.
GpStatus TGPGraphics::MeasureCharacterRanges(const WCHAR* text, INT length, TGPFont* font,
                                             const GpRectF& layout, TGPStringFormat* format,
                                             INT count, TGPRegion* const* regions) {
  std::vector<GpRegion*> handles(count > 0 ? static_cast<size_t>(count) : 0);
  for (size_t i = 0; i < handles.size(); ++i) handles[i] = Handle(regions[i]);
  return Check(Gdip().GdipMeasureCharacterRanges(Get(), text, length, Handle(font), &layout,
                                                 Handle(format), count, handles.data()));
}

// The float overload scales the image into the rectangle. The INT x, y overload below passes no
// size.
GpStatus TGPGraphics::DrawImage(TGPImage* image, REAL x, REAL y, REAL width, REAL height) {
  return Check(Gdip().GdipDrawImageRect(Get(), Handle(image), x, y, width, height));
}

GpStatus TGPGraphics::DrawImage(TGPImage* image, INT x, INT y) {
  return Check(Gdip().GdipDrawImageI(Get(), Handle(image), x, y));
}

GpStatus TGPGraphics::DrawImage(TGPImage* image, INT x, INT y, INT width, INT height) {
  return Check(Gdip().GdipDrawImageRectI(Get(), Handle(image), x, y, width, height));
}

// Crops source, measured in sourceUnit, and scales it into dest, optionally through attributes,
// with no abort callback.
GpStatus TGPGraphics::DrawImage(TGPImage* image, const GpRectF& dest, const GpRectF& source,
                                int sourceUnit, TGPImageAttributes* attributes) {
  return Check(Gdip().GdipDrawImageRectRect(
      Get(), Handle(image), dest.X, dest.Y, dest.Width, dest.Height, source.X, source.Y,
      source.Width, source.Height, sourceUnit, Handle(attributes), nullptr, nullptr));
}

GpStatus TGPGraphics::SetClip(TGPRegion* region, int mode) {
  return Check(Gdip().GdipSetClipRegion(Get(), Handle(region), mode));
}

GpStatus TGPGraphics::SetClip(const GpRectF& rect, int mode) {
  return Check(Gdip().GdipSetClipRect(Get(), rect.X, rect.Y, rect.Width, rect.Height, mode));
}

GpStatus TGPGraphics::ResetClip() { return Check(Gdip().GdipResetClip(Get())); }

// The state token from Save is what Restore takes to return clip, transform and modes to this
// point.
GpStatus TGPGraphics::Save(GraphicsState& state) {
  return Check(Gdip().GdipSaveGraphics(Get(), &state));
}

GpStatus TGPGraphics::Restore(GraphicsState state) {
  return Check(Gdip().GdipRestoreGraphics(Get(), state));
}

// -------------------------------------------------------------------- fonts

TGPPrivateFontCollection::TGPPrivateFontCollection() {
  Check(Gdip().GdipNewPrivateFontCollection(Receive()));
}

// The handle is deleted only while the wrapper holds one and Live() reports true.
TGPPrivateFontCollection::~TGPPrivateFontCollection() {
  // GDI+ frees the collection through a pointer to the handle.
  if (Get() && Live()) Gdip().GdipDeletePrivateFontCollection(Receive());
}

// Adds length bytes starting at memory to this collection.
GpStatus TGPPrivateFontCollection::AddMemoryFont(const void* memory, INT length) {
  return Check(Gdip().GdipPrivateAddMemoryFont(Get(), memory, length));
}

namespace {
// The generic family of the library run now going.
TGPFontFamily* g_sansSerif = nullptr;
}  // namespace

TGPFontFamily::TGPFontFamily(const WCHAR* name, TGPFontCollection* collection) {
  Check(Gdip().GdipCreateFontFamilyFromName(name, Handle(collection), Receive()));
}

// A failed status discards any handle that came with it, so the wrapper is built around null
// together with that status. If allocating the wrapper throws bad_alloc, the handle is deleted and
// null returns without Check.
TGPFontFamily* TGPFontFamily::Adopt(GpFontFamily* copy, GpStatus status) {
  if (status != Ok) copy = nullptr;
  try {
    return new TGPFontFamily(copy, status);
  } catch (const std::bad_alloc&) {
    if (copy) Gdip().GdipDeleteFontFamily(copy);
    return nullptr;
  }
}

// Built once per run on first use and cached. Before startup it returns null without caching
// anything. If the GDI+ call fails, Adopt still caches a wrapper holding the failed status, so
// later calls return that wrapper instead of trying again.
TGPFontFamily* TGPFontFamily::GenericSansSerif() {
  if (!g_sansSerif && Started()) {
    GpFontFamily* family = nullptr;
    const GpStatus status = Gdip().GdipGetGenericFontFamilySansSerif(&family);
    g_sansSerif = Adopt(family, status);
  }
  return g_sansSerif;
}

// The cache is cleared before the free, so a GenericSansSerif call made during the free cannot
// hand out the dying object. The next call after that builds a fresh family.
void TGPFontFamily::FreeGenericSansSerif() {
  TGPFontFamily* family = g_sansSerif;
  g_sansSerif = nullptr;
  classlib::Free(family);
}

// Picks the first installed family that has the regular style (style 0), or the first family if
// none has it. The result is a separate copy. Any failed step returns null.
TGPFontFamily* TGPFontFamily::CloneAnyInstalled() {
  GpFontCollection* installed = nullptr;
  INT count = 0;
  if (!Started() || Gdip().GdipNewInstalledFontCollection(&installed) != Ok || !installed ||
      Gdip().GdipGetFontCollectionFamilyCount(installed, &count) != Ok || count <= 0)
    return nullptr;
  std::vector<GpFontFamily*> families(static_cast<size_t>(count));
  INT found = 0;
  if (Gdip().GdipGetFontCollectionFamilyList(installed, count, families.data(), &found) != Ok)
    return nullptr;
  // Keeps found within 0..count. For example, with count 50 and found 48, the two unfilled
  // trailing slots are dropped before the scan.
  families.resize(static_cast<size_t>(std::clamp(found, INT(0), count)));
  GpFontFamily* chosen = families.empty() ? nullptr : families.front();
  for (GpFontFamily* family : families) {
    BOOL regular = FALSE;
    // Entries that are null, or whose check fails, are skipped rather than treated as a match.
    if (family && Gdip().GdipIsStyleAvailable(family, 0, &regular) == Ok && regular) {
      chosen = family;
      break;
    }
  }
  if (!chosen) return nullptr;
  // The installed collection owns its families: hand out a copy.
  GpFontFamily* copy = nullptr;
  const GpStatus status = Gdip().GdipCloneFontFamily(chosen, &copy);
  return status == Ok ? Adopt(copy, status) : nullptr;
}

// Null from Adopt here can only mean the wrapper allocation failed, since the status passed is Ok.
// That is why the failure is recorded as OutOfMemory.
TGPFontFamily* TGPFontFamily::Clone() {
  GpFontFamily* copy = nullptr;
  if (Check(Gdip().GdipCloneFontFamily(Get(), &copy)) != Ok) return nullptr;
  TGPFontFamily* clone = Adopt(copy, Ok);
  if (!clone) Check(OutOfMemory);
  return clone;
}

// Gives false both when the style is missing and when the GDI+ call fails.
bool TGPFontFamily::IsStyleAvailable(INT style) {
  BOOL available = FALSE;
  return Check(Gdip().GdipIsStyleAvailable(Get(), style, &available)) == Ok && available;
}

// unit sets how emSize is measured, for example points or pixels.
TGPFont::TGPFont(TGPFontFamily* family, REAL emSize, INT style, int unit) {
  Check(Gdip().GdipCreateFont(Handle(family), emSize, style, unit, Receive()));
}

// -------------------------------------------------------------------- paths

TPathData::~TPathData() { Clear(); }

// Resets count and capacity along with the arrays, so the next GetPathData allocates from scratch.
void TPathData::Clear() {
  delete[] Points;
  delete[] Types;
  Points = nullptr;
  Types = nullptr;
  Count = 0;
  capacity_ = 0;
}

TGPGraphicsPath::TGPGraphicsPath(int fillMode) {
  Check(Gdip().GdipCreatePath(fillMode, Receive()));
}

GpStatus TGPGraphicsPath::StartFigure() { return Check(Gdip().GdipStartPathFigure(Get())); }

GpStatus TGPGraphicsPath::CloseFigure() { return Check(Gdip().GdipClosePathFigure(Get())); }

GpStatus TGPGraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  return Check(Gdip().GdipAddPathLine(Get(), x1, y1, x2, y2));
}

GpStatus TGPGraphicsPath::AddBezier(const GpPointF& p1, const GpPointF& p2, const GpPointF& p3,
                                    const GpPointF& p4) {
  return Check(Gdip().GdipAddPathBezier(Get(), p1.X, p1.Y, p2.X, p2.Y, p3.X, p3.Y, p4.X, p4.Y));
}

GpStatus TGPGraphicsPath::AddEllipse(const GpRectF& rect) {
  return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height);
}

GpStatus TGPGraphicsPath::AddEllipse(REAL x, REAL y, REAL width, REAL height) {
  return Check(Gdip().GdipAddPathEllipse(Get(), x, y, width, height));
}

GpStatus TGPGraphicsPath::AddString(const WCHAR* text, INT length, TGPFontFamily* family, INT style,
                                    REAL emSize, const GpRectF& layout, TGPStringFormat* format) {
  return Check(Gdip().GdipAddPathString(Get(), text, length, Handle(family), style, emSize, &layout,
                                        Handle(format)));
}

GpStatus TGPGraphicsPath::GetPointCount(INT& count) {
  return Check(Gdip().GdipGetPointCount(Get(), &count));
}

GpStatus TGPGraphicsPath::IsVisible(REAL x, REAL y, TGPGraphics* graphics, bool& visible) {
  BOOL inside = FALSE;
  const GpStatus status =
      Check(Gdip().GdipIsVisiblePathPoint(Get(), x, y, Handle(graphics), &inside));
  visible = status == Ok && inside;
  return status;
}

GpStatus TGPGraphicsPath::Flatten(TGPMatrix* matrix, REAL flatness) {
  return Check(Gdip().GdipFlattenPath(Get(), Handle(matrix), flatness));
}

// Reuses the arrays when their capacity covers the path. With capacity 10, a 6-point path keeps
// them and sets Count to 6; a 12-point path clears them and allocates 12. An empty path, or a
// failed count, clears the data and returns LastStatus() without a further GDI+ call.
GpStatus TGPGraphicsPath::GetPathData(TPathData& data) {
  INT n = 0;
  if (GetPointCount(n) != Ok) n = 0;
  if (n <= 0 || data.capacity_ < n) data.Clear();
  if (n <= 0) return LastStatus();
  if (data.capacity_ == 0) {
    // The nothrow form lets a failed allocation come back as OutOfMemory through Check instead of
    // throwing.
    data.Points = new (std::nothrow) GpPointF[size_t(n)];
    data.Types = new (std::nothrow) BYTE[size_t(n)];
    if (!data.Points || !data.Types) {
      data.Clear();
      return Check(OutOfMemory);
    }
    data.capacity_ = n;
  }
  // Arrays kept from a longer path still hold exactly this path's points.
  data.Count = n;
  // GDI+ fills n points and types into the caller's arrays.
  GpPathData native{n, data.Points, data.Types};
  return Check(Gdip().GdipGetPathData(Get(), &native));
}

// ------------------------------------------------------------------ encoders

GpStatus GetImageEncodersSize(UINT& count, UINT& size) {
  // This and GetImageEncoders call GDI+ directly, not through Check. Their failures are returned
  // to the caller and not passed to Check.
  return Gdip().GdipGetImageEncodersSize(&count, &size);
}

GpStatus GetImageEncoders(UINT count, UINT size, GpImageCodecInfo* encoders) {
  return Gdip().GdipGetImageEncoders(count, size, encoders);
}

// Returns the index of the encoder whose MIME type equals mimeType and sets clsid from it. It
// returns -1 if the library is not started, if a GDI+ call fails, if there are no encoders, or if
// size cannot hold count records. The loop does not stop at a match, so when several encoders
// match, the last one wins.
int GetEncoderClsid(const std::u16string& mimeType, CLSID& clsid) {
  UINT count = 0, size = 0;
  if (!Started() || GetImageEncodersSize(count, size) != Ok || count == 0 ||
      size < count * sizeof(GpImageCodecInfo))
    return -1;
  // One block: the records, then the texts they point into.
  std::vector<GpImageCodecInfo> block(size / sizeof(GpImageCodecInfo) + 1);
  GpImageCodecInfo* codecs = block.data();
  if (GetImageEncoders(count, size, codecs) != Ok) return -1;
  int found = -1;
  for (UINT i = 0; i < count; ++i) {
    const WCHAR* mime = codecs[i].MimeType;
    // Compared as whole UTF-16 strings, so the match is exact and case-sensitive.
    if (mime && std::u16string(reinterpret_cast<const char16_t*>(mime)) == mimeType) {
      found = int(i);
      clsid = codecs[i].Clsid;
    }
  }
  return found;
}

}  // namespace kelm::scene::gdip
