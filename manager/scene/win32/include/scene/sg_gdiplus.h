// The GDI+ wrapper classes: one small class per kind of GDI+ object, each
// owning one native handle and the last failing status of the calls made
// through it.
//
// - Instances live in GDI+'s own heap: TGdiplusBase's operator new and
//   delete go through GdipAlloc and GdipFree. They are made with
//   classlib::New and freed with classlib::Free (or held in a TGPOwned);
//   none lives on the stack or inside another object.
// - Every operation is one flat call on the handle. A status other than Ok
//   is stored in LastStatus and returned; nothing is raised. A failed
//   creation leaves the handle empty, and every call through an empty
//   handle fails (InvalidParameter) without drawing anything.
// - The handle and the wrapper's block are freed while the library run
//   that made them is still going; after a stop or restart they are gone
//   with that run, and nothing is freed twice.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "classlib/object.h"
#include "scene/sg_gdiplus_api.h"

namespace kelm::scene::gdip {

class TGdiplusBase : public classlib::TObject {
  CL_DECLARE_CLASS(TGdiplusBase, classlib::TObject)
 public:
  // Raises classlib::Exception while GDI+ is not started, std::bad_alloc
  // when its heap has no room.
  static void* operator new(std::size_t size);
  // Frees only into the run of the library that allocated the block.
  static void operator delete(void* block) noexcept;

  // Whether the wrapper was made in the library run now going.
  bool Live() const { return Started() && session_ == Session(); }

 protected:
  TGdiplusBase() = default;
  ~TGdiplusBase() override;

 private:
  unsigned session_ = Session();
};

// Whether the wrapper exists and holds an object.
template <class T>
bool Usable(const T* wrapper) {
  return wrapper && wrapper->Get();
}

// Frees a wrapper through the class library.
struct TGPFree {
  void operator()(TGdiplusBase* wrapper) const { classlib::Free(wrapper); }
};
template <class T>
using TGPOwned = std::unique_ptr<T, TGPFree>;

template <class T, class... A>
TGPOwned<T> MakeGP(A&&... args) {
  return TGPOwned<T>(classlib::New<T>(std::forward<A>(args)...));
}

// The shared part of every wrapper: the handle, the last failing status
// and, when the kind has one, the flat function that frees the handle.
template <class H, auto Delete>
class TGPObject : public TGdiplusBase {
 public:
  H* Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  GpStatus LastStatus() const { return lastStatus_; }

 protected:
  TGPObject() = default;
  TGPObject(H* handle, GpStatus status) : handle_(handle) { Check(status); }
  ~TGPObject() override {
    if constexpr (Delete != nullptr) {
      if (handle_ && Live()) (Gdip().*Delete)(handle_);
    }
  }

  // Records a failing status and hands it back.
  GpStatus Check(GpStatus status) {
    if (status != Ok) lastStatus_ = status;
    return status;
  }
  // The slot a creating call fills.
  H** Receive() { return &handle_; }

 private:
  H* handle_ = nullptr;
  GpStatus lastStatus_ = Ok;
};

// The handle of a wrapper that may be none.
template <class T>
auto Handle(const T* wrapper) -> decltype(wrapper->Get()) {
  return wrapper ? wrapper->Get() : nullptr;
}

class TGPImage;
class TGPGraphicsPath;
class TGPFontCollection;

class TGPImageAttributes final
    : public TGPObject<GpImageAttributes, &Api::GdipDisposeImageAttributes> {
  CL_DECLARE_CLASS(TGPImageAttributes, TGdiplusBase)
 public:
  TGPImageAttributes();
  // The matrix for bitmaps, enabled, without a grey matrix.
  GpStatus SetColorMatrix(const GpColorMatrix& matrix);
};

class TGPMatrix final : public TGPObject<GpMatrix, &Api::GdipDeleteMatrix> {
  CL_DECLARE_CLASS(TGPMatrix, TGdiplusBase)
 public:
  TGPMatrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  GpStatus Shear(REAL shearX, REAL shearY, int order);
};

class TGPStringFormat final : public TGPObject<GpStringFormat, &Api::GdipDeleteStringFormat> {
  CL_DECLARE_CLASS(TGPStringFormat, TGdiplusBase)
 public:
  explicit TGPStringFormat(INT flags = 0, LANGID language = 0);
  GpStatus SetFlags(INT flags);
  GpStatus GetFlags(INT& flags);
  GpStatus SetAlign(int align);
  GpStatus SetLineAlign(int align);
  GpStatus SetMeasurableCharacterRanges(INT count, const GpCharacterRange* ranges);
  GpStatus GetMeasurableCharacterRangeCount(INT& count);
};

class TGPGraphics;

class TGPRegion final : public TGPObject<GpRegion, &Api::GdipDeleteRegion> {
  CL_DECLARE_CLASS(TGPRegion, TGdiplusBase)
 public:
  // The infinite region.
  TGPRegion();
  explicit TGPRegion(TGPGraphicsPath* path);
  GpStatus MakeEmpty();
  // Unites the rectangle into the region.
  GpStatus Union(const GpRectF& rect);
  GpStatus GetBounds(TGPGraphics* graphics, GpRectF& bounds);
};

class TGPBrush;

class TGPPen final : public TGPObject<GpPen, &Api::GdipDeletePen> {
  CL_DECLARE_CLASS(TGPPen, TGdiplusBase)
 public:
  // Both in world units.
  TGPPen(ARGB color, REAL width);
  TGPPen(TGPBrush* brush, REAL width);
  GpStatus SetWidth(REAL width);
  GpStatus SetLineCap(int startCap, int endCap, int dashCap);
  GpStatus SetLineJoin(int join);
  GpStatus SetDashStyle(int style);
  GpStatus SetDashOffset(REAL offset);
  GpStatus SetDashPattern(const REAL* dashes, INT count);
};

class TGPBrush : public TGPObject<GpBrush, &Api::GdipDeleteBrush> {
  CL_DECLARE_CLASS(TGPBrush, TGdiplusBase)
 public:
  // An independent copy of the brush (kind, colours, blends, transform,
  // wrap mode) in a wrapper of this one's class; none when GDI+ makes no
  // copy, or when no wrapper can be made (the copy is deleted again and
  // OutOfMemory kept).
  virtual TGPBrush* Clone();

 protected:
  TGPBrush() = default;
  TGPBrush(GpBrush* handle, GpStatus status) : TGPObject(handle, status) {}
  template <class T>
  T* CloneAs();
};

class TGPSolidBrush final : public TGPBrush {
  CL_DECLARE_CLASS(TGPSolidBrush, TGPBrush)
 public:
  explicit TGPSolidBrush(ARGB color);
  TGPSolidBrush* Clone() override;

 private:
  friend class TGPBrush;
  TGPSolidBrush(GpBrush* handle, GpStatus status) : TGPBrush(handle, status) {}
};

class TGPTextureBrush final : public TGPBrush {
  CL_DECLARE_CLASS(TGPTextureBrush, TGPBrush)
 public:
  TGPTextureBrush(TGPImage* image, int wrapMode);
  // The source rectangle of the image, through the attributes (may be none).
  TGPTextureBrush(TGPImage* image, TGPImageAttributes* attributes, const GpRectF& source);
  TGPTextureBrush* Clone() override;
  GpStatus ScaleTransform(REAL sx, REAL sy, int order);
  GpStatus TranslateTransform(REAL dx, REAL dy, int order);
  GpStatus SetWrapMode(int wrapMode);

 private:
  friend class TGPBrush;
  TGPTextureBrush(GpBrush* handle, GpStatus status) : TGPBrush(handle, status) {}
};

class TGPLinearGradientBrush final : public TGPBrush {
  CL_DECLARE_CLASS(TGPLinearGradientBrush, TGPBrush)
 public:
  // Tiled from p1 to p2.
  TGPLinearGradientBrush(const GpPointF& p1, const GpPointF& p2, ARGB color1, ARGB color2);
  TGPLinearGradientBrush* Clone() override;
  // A count of 0 or less keeps InvalidParameter without calling GDI+.
  GpStatus SetPresetBlend(const ARGB* colors, const REAL* positions, INT count);
  GpStatus ScaleTransform(REAL sx, REAL sy, int order);
  GpStatus SetWrapMode(int wrapMode);

 private:
  friend class TGPBrush;
  TGPLinearGradientBrush(GpBrush* handle, GpStatus status) : TGPBrush(handle, status) {}
};

class TGPPathGradientBrush final : public TGPBrush {
  CL_DECLARE_CLASS(TGPPathGradientBrush, TGPBrush)
 public:
  explicit TGPPathGradientBrush(TGPGraphicsPath* path);
  TGPPathGradientBrush* Clone() override;
  // A count of 0 or less keeps InvalidParameter without calling GDI+.
  GpStatus SetPresetBlend(const ARGB* colors, const REAL* positions, INT count);
  GpStatus SetTransform(TGPMatrix* matrix);
  GpStatus SetWrapMode(int wrapMode);

 private:
  friend class TGPBrush;
  TGPPathGradientBrush(GpBrush* handle, GpStatus status) : TGPBrush(handle, status) {}
};

class TGPImage : public TGPObject<GpImage, &Api::GdipDisposeImage> {
  CL_DECLARE_CLASS(TGPImage, TGdiplusBase)
 public:
  // Decoded from the stream, with the colour profile the image embeds
  // applied or left alone.
  TGPImage(IStream* stream, bool useEmbeddedColorManagement);
  GpStatus Save(const WCHAR* fileName, const CLSID& encoder, const GpEncoderParameters* params);
  GpStatus Save(IStream* stream, const CLSID& encoder, const GpEncoderParameters* params);
  GpStatus GetWidth(UINT& width);
  GpStatus GetHeight(UINT& height);
  GpStatus GetHorizontalResolution(REAL& dpi);
  GpStatus GetVerticalResolution(REAL& dpi);
  // The image's thumbnail (the caller frees it); none when GDI+ makes none
  // or no wrapper can be made (the thumbnail is disposed again).
  TGPImage* GetThumbnail(UINT width, UINT height);
  GpStatus RotateFlip(int rotateFlip);

 protected:
  TGPImage() = default;
  TGPImage(GpImage* handle, GpStatus status) : TGPObject(handle, status) {}
};

class TGPBitmap final : public TGPImage {
  CL_DECLARE_CLASS(TGPBitmap, TGPImage)
 public:
  TGPBitmap(IStream* stream, bool useEmbeddedColorManagement);
  // Over the caller's pixels, which must outlive the bitmap.
  TGPBitmap(INT width, INT height, INT stride, INT format, BYTE* scan0);
  // Pixels GDI+ allocates.
  TGPBitmap(INT width, INT height, INT format);
  GpStatus LockBits(const GpRectI& rect, UINT flags, INT format, GpBitmapData& data);
  GpStatus UnlockBits(GpBitmapData& data);
  GpStatus SetResolution(REAL dpiX, REAL dpiY);
};

class TGPFont;
class TGPFontFamily;

class TGPGraphics final : public TGPObject<GpGraphics, &Api::GdipDeleteGraphics> {
  CL_DECLARE_CLASS(TGPGraphics, TGdiplusBase)
 public:
  explicit TGPGraphics(HDC dc);
  explicit TGPGraphics(TGPImage* image);

  GpStatus SetCompositingMode(int mode);
  GpStatus SetTextRenderingHint(int hint);
  GpStatus SetTextContrast(UINT contrast);
  GpStatus SetInterpolationMode(int mode);
  GpStatus SetSmoothingMode(int mode);
  GpStatus SetPixelOffsetMode(int mode);

  GpStatus SetTransform(TGPMatrix* matrix);
  GpStatus MultiplyTransform(TGPMatrix* matrix, int order);
  GpStatus ScaleTransform(REAL sx, REAL sy, int order);
  GpStatus GetDpiX(REAL& dpi);

  GpStatus DrawLine(TGPPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  GpStatus DrawLines(TGPPen* pen, const GpPointF* points, INT count);
  GpStatus DrawBezier(TGPPen* pen, const GpPointF& p1, const GpPointF& p2, const GpPointF& p3,
                      const GpPointF& p4);
  GpStatus DrawRectangle(TGPPen* pen, const GpRectF& rect);
  GpStatus DrawEllipse(TGPPen* pen, const GpRectF& rect);
  GpStatus DrawPath(TGPPen* pen, TGPGraphicsPath* path);
  GpStatus Clear(ARGB color);
  GpStatus FillRectangle(TGPBrush* brush, const GpRectF& rect);
  GpStatus FillPath(TGPBrush* brush, TGPGraphicsPath* path);
  // length -1: to the terminator.
  GpStatus DrawString(const WCHAR* text, INT length, TGPFont* font, const GpRectF& layout,
                      TGPStringFormat* format, TGPBrush* brush);
  // Fills count regions with the format's measurable ranges.
  GpStatus MeasureCharacterRanges(const WCHAR* text, INT length, TGPFont* font,
                                  const GpRectF& layout, TGPStringFormat* format, INT count,
                                  TGPRegion* const* regions);
  GpStatus DrawImage(TGPImage* image, REAL x, REAL y, REAL width, REAL height);
  GpStatus DrawImage(TGPImage* image, INT x, INT y);
  GpStatus DrawImage(TGPImage* image, INT x, INT y, INT width, INT height);
  // The source rectangle in the unit onto the destination, through the
  // attributes (may be none).
  GpStatus DrawImage(TGPImage* image, const GpRectF& dest, const GpRectF& source, int sourceUnit,
                     TGPImageAttributes* attributes);

  GpStatus SetClip(TGPRegion* region, int mode = CombineModeIntersect);
  // CombineModeIntersect or CombineModeExclude.
  GpStatus SetClip(const GpRectF& rect, int mode);
  GpStatus ResetClip();
  GpStatus Save(GraphicsState& state);
  GpStatus Restore(GraphicsState state);
};

class TGPFontCollection : public TGPObject<GpFontCollection, nullptr> {
  CL_DECLARE_CLASS(TGPFontCollection, TGdiplusBase)
 protected:
  TGPFontCollection() = default;
};

class TGPPrivateFontCollection final : public TGPFontCollection {
  CL_DECLARE_CLASS(TGPPrivateFontCollection, TGPFontCollection)
 public:
  TGPPrivateFontCollection();
  ~TGPPrivateFontCollection() override;
  // The memory must live as long as the collection.
  GpStatus AddMemoryFont(const void* memory, INT length);
};

class TGPFontFamily final : public TGPObject<GpFontFamily, &Api::GdipDeleteFontFamily> {
  CL_DECLARE_CLASS(TGPFontFamily, TGdiplusBase)
 public:
  // The family by name within the collection, or the installed fonts when
  // it is none.
  explicit TGPFontFamily(const WCHAR* name, TGPFontCollection* collection = nullptr);
  // GDI+'s generic sans-serif family, made on the first request and freed
  // when GDI+ stops; none while stopped. It may hold no family (check
  // IsAvailable); callers that keep it clone it.
  static TGPFontFamily* GenericSansSerif();
  // Frees the cached family (GDI+'s stop calls it).
  static void FreeGenericSansSerif();
  // A copy of the first installed family with the regular style (else the
  // first at all), for a machine that has neither the family asked for nor
  // the generic one; none when nothing is installed.
  static TGPFontFamily* CloneAnyInstalled();

  // The caller frees the copy; none when GDI+ makes none or no wrapper can
  // be made (the copy is deleted again).
  TGPFontFamily* Clone();
  bool IsAvailable() const { return Get() != nullptr; }
  // False when the call fails.
  bool IsStyleAvailable(INT style);

 private:
  TGPFontFamily(GpFontFamily* handle, GpStatus status) : TGPObject(handle, status) {}
  static TGPFontFamily* Adopt(GpFontFamily* copy, GpStatus status);
};

class TGPFont final : public TGPObject<GpFont, &Api::GdipDeleteFont> {
  CL_DECLARE_CLASS(TGPFont, TGdiplusBase)
 public:
  TGPFont(TGPFontFamily* family, REAL emSize, INT style, int unit);
};

// Points and point types read back from a path.
class TPathData final : public classlib::TObject {
  CL_DECLARE_CLASS(TPathData, classlib::TObject)
 public:
  TPathData() = default;
  ~TPathData() override;
  // Frees both arrays; the count becomes 0.
  void Clear();
  INT Count = 0;
  GpPointF* Points = nullptr;
  BYTE* Types = nullptr;

 private:
  friend class TGPGraphicsPath;
  INT capacity_ = 0;
};

class TGPGraphicsPath final : public TGPObject<GpPath, &Api::GdipDeletePath> {
  CL_DECLARE_CLASS(TGPGraphicsPath, TGdiplusBase)
 public:
  explicit TGPGraphicsPath(int fillMode = FillModeAlternate);
  GpStatus StartFigure();
  GpStatus CloseFigure();
  GpStatus AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  GpStatus AddBezier(const GpPointF& p1, const GpPointF& p2, const GpPointF& p3,
                     const GpPointF& p4);
  GpStatus AddEllipse(const GpRectF& rect);
  GpStatus AddEllipse(REAL x, REAL y, REAL width, REAL height);
  // length -1: to the terminator.
  GpStatus AddString(const WCHAR* text, INT length, TGPFontFamily* family, INT style, REAL emSize,
                     const GpRectF& layout, TGPStringFormat* format);
  GpStatus GetPointCount(INT& count);
  GpStatus IsVisible(REAL x, REAL y, TGPGraphics* graphics, bool& visible);
  // Replaces the curves by lines within flatness, after the matrix (may
  // be none).
  GpStatus Flatten(TGPMatrix* matrix, REAL flatness);
  // Reads the path's points into data: its arrays are kept when they hold
  // at least the path's points, else made anew (OutOfMemory when they
  // cannot be). An empty path (or a failing count) empties data and
  // answers the path's last status.
  GpStatus GetPathData(TPathData& data);
};

// The installed encoders, as GDI+ lists them.
GpStatus GetImageEncodersSize(UINT& count, UINT& size);
GpStatus GetImageEncoders(UINT count, UINT size, GpImageCodecInfo* encoders);

// The index of the installed encoder whose MIME type is exactly mimeType
// (the last of several), its CLSID copied out; -1 when there is none.
int GetEncoderClsid(const std::u16string& mimeType, CLSID& clsid);

// The colour matrix that scales alpha by the opacity.
GpColorMatrix OpacityColorMatrix(float opacity);

}  // namespace kelm::scene::gdip
