// Loading and binding GDI+ at the scene's start-up: only the system copy,
// every entry the drawing, text and image code is meant to call, and a
// missing library or entry stops start-up with its name. The operations
// of one kind of object: a cloned brush, string format flags.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/sysutils.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_gdiplus.h"

namespace kelm::scene {
namespace {

std::string ModulePath(HMODULE m) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m, path, MAX_PATH);
  return path;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string SystemFolder() {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  return Lower(folder);
}

// The message start-up fails with, or "" when it succeeds.
std::string StartupError() {
  try {
    sgStartupScene();
    return {};
  } catch (const classlib::Exception& e) {
    return e.what();
  }
}

TEST(GdiPlusBinding, StartsFromTheSystemFolderDespiteAPlantedCopy) {
  // A file named like the library beside the program.
  const std::string exe = ModulePath(nullptr);
  const std::string planted = exe.substr(0, exe.find_last_of('\\') + 1) + "gdiplus.dll";
  FILE* f = std::fopen(planted.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library", f);
  std::fclose(f);

  const std::string error = StartupError();
  std::remove(planted.c_str());
  ASSERT_EQ(error, "");
  EXPECT_TRUE(gdip::Started());
  EXPECT_EQ(Lower(ModulePath(gdip::LibraryHandle())), SystemFolder() + "\\gdiplus.dll");
  ASSERT_TRUE(DefaultCanvasClassSet());
  TsgCanvas* c = sgCreateCanvas(3, 2);
  ASSERT_NE(dynamic_cast<TsgCanvasGdiPlus*>(c), nullptr);
  EXPECT_EQ(c->Width(), 3);
  classlib::Free(c);

  sgStartupScene();  // counted: one more start, one more stop
  sgShutdownScene();
  EXPECT_TRUE(gdip::Started());
  sgShutdownScene();
  EXPECT_FALSE(gdip::Started());
  EXPECT_EQ(gdip::LibraryHandle(), nullptr);
  sgShutdownScene();  // without a start: nothing
  EXPECT_THROW(classlib::New<TsgCanvasGdiPlus>(2, 2), classlib::Exception);
}

// The flat functions the scene's canvas, its text and its image filter
// and their GDI+ objects are meant to call, by their exported names.
const char kCalledEntries[] =
    "GdipAddPathBezier GdipAddPathEllipse GdipAddPathLine GdipAddPathString GdipAlloc "
    "GdipBitmapLockBits GdipBitmapSetResolution GdipBitmapUnlockBits GdipCloneBrush "
    "GdipCloneFontFamily GdipClosePathFigure GdipCombineRegionRect GdipCreateBitmapFromScan0 "
    "GdipCreateBitmapFromStream GdipCreateBitmapFromStreamICM GdipCreateFont "
    "GdipCreateFontFamilyFromName GdipCreateFromHDC GdipCreateImageAttributes "
    "GdipCreateLineBrush GdipCreateMatrix2 GdipCreatePath GdipCreatePathGradientFromPath "
    "GdipCreatePen1 GdipCreatePen2 GdipCreateRegion GdipCreateRegionPath GdipCreateSolidFill "
    "GdipCreateStringFormat GdipCreateTexture GdipCreateTextureIA GdipDeleteBrush "
    "GdipDeleteFont GdipDeleteFontFamily GdipDeleteGraphics GdipDeleteMatrix GdipDeletePath "
    "GdipDeletePen GdipDeletePrivateFontCollection GdipDeleteRegion GdipDeleteStringFormat "
    "GdipDisposeImage GdipDisposeImageAttributes GdipDrawBezier GdipDrawEllipse "
    "GdipDrawImageI GdipDrawImageRect GdipDrawImageRectI GdipDrawImageRectRect GdipDrawLine "
    "GdipDrawPath GdipDrawRectangle GdipDrawString GdipFillPath GdipFillRectangle GdipFree "
    "GdipGetDpiX GdipGetGenericFontFamilySansSerif GdipGetImageEncoders "
    "GdipGetImageEncodersSize GdipGetImageGraphicsContext GdipGetImageHeight "
    "GdipGetImageHorizontalResolution GdipGetImageThumbnail GdipGetImageVerticalResolution "
    "GdipGetImageWidth GdipGetPathData GdipGetPointCount GdipGetRegionBounds "
    "GdipGetStringFormatFlags GdipGetStringFormatMeasurableCharacterRangeCount "
    "GdipGraphicsClear GdipImageRotateFlip GdipIsStyleAvailable GdipIsVisiblePathPoint "
    "GdipLoadImageFromStream GdipLoadImageFromStreamICM GdipMeasureCharacterRanges "
    "GdipMultiplyWorldTransform GdipNewPrivateFontCollection GdipPrivateAddMemoryFont "
    "GdipResetClip GdipRestoreGraphics GdipSaveGraphics GdipSaveImageToFile "
    "GdipSaveImageToStream GdipScaleLineTransform GdipScaleTextureTransform "
    "GdipScaleWorldTransform GdipSetClipRect GdipSetClipRegion GdipSetCompositingMode "
    "GdipSetEmpty GdipSetImageAttributesColorMatrix GdipSetInterpolationMode "
    "GdipSetLinePresetBlend GdipSetLineWrapMode GdipSetPathGradientPresetBlend "
    "GdipSetPathGradientTransform GdipSetPathGradientWrapMode GdipSetPenDashArray "
    "GdipSetPenDashOffset GdipSetPenDashStyle GdipSetPenLineCap197819 GdipSetPenLineJoin "
    "GdipSetPenWidth GdipSetPixelOffsetMode GdipSetSmoothingMode GdipSetStringFormatAlign "
    "GdipSetStringFormatFlags GdipSetStringFormatLineAlign "
    "GdipSetStringFormatMeasurableCharacterRanges GdipSetTextContrast "
    "GdipSetTextRenderingHint GdipSetTextureWrapMode GdipSetWorldTransform GdipShearMatrix "
    "GdipStartPathFigure GdiplusShutdown GdiplusStartup";

std::vector<std::string> CalledEntries() {
  std::istringstream words(kCalledEntries);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

TEST(GdiPlusBinding, EveryEntryTheCanvasTextAndImagesCallIsBoundToTheLibrarysOwn) {
  ASSERT_EQ(StartupError(), "");
  const std::vector<std::string> names = CalledEntries();
  ASSERT_EQ(names.size(), 120u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const FARPROC exported = GetProcAddress(gdip::LibraryHandle(), name.c_str());
    ASSERT_NE(exported, nullptr) << "the library exports it";
    EXPECT_EQ(gdip::BoundEntry(name), exported);
  }
  EXPECT_EQ(gdip::BoundEntry("GdipNoSuchEntryPoint"), nullptr);
  sgShutdownScene();
  for (const std::string& name : names) EXPECT_EQ(gdip::BoundEntry(name), nullptr) << name;
}

TEST(GdiPlusBinding, MissingLibraryOrEntryIsNamed) {
  struct Case {
    const char* library;
    const char* entry;
    const char* named;
  };
  const Case cases[] = {
      {"vh_no_such_library.dll", "", "vh_no_such_library.dll"},
      {"", "GdipNoSuchEntryPoint", "GdipNoSuchEntryPoint"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.named);
    gdip::SetTestLibraryName(k.library);
    gdip::SetTestExtraEntry(k.entry);
    const std::string error = StartupError();
    gdip::SetTestLibraryName("");
    gdip::SetTestExtraEntry("");
    EXPECT_NE(error.find(k.named), std::string::npos) << error;
    EXPECT_FALSE(gdip::Started());
    EXPECT_EQ(gdip::LibraryHandle(), nullptr);
    // The failed start counts for nothing: the next one works.
    ASSERT_EQ(StartupError(), "");
    sgShutdownScene();
  }
}

// A bitmap's GDI+ image from an earlier run of the library is neither
// drawn nor freed again after a restart: a new one is made.
TEST(GdiPlusBinding, BitmapHandlesDoNotCrossARestart) {
  ASSERT_EQ(StartupError(), "");
  auto* src = classlib::New<TsgBitmap>(1, 1);
  src->Bits()[0] = 0xFF00FF00u;
  auto* first = TsgCanvasGdiPlus::UpdateBitmapHandle(src);
  ASSERT_NE(first, nullptr);
  const void* handle = src->NativeHandle();
  sgShutdownScene();
  ASSERT_EQ(StartupError(), "");
  auto* target = classlib::New<TsgBitmap>(2, 2);
  auto* canvas = classlib::New<TsgCanvasGdiPlus>(target);
  canvas->DrawBitmap(src, {0, 0, 1, 1}, {0, 0, 2, 2}, 1, true);
  EXPECT_NE(src->NativeHandle(), handle);
  EXPECT_EQ(target->Bits()[3], 0xFF00FF00u);
  classlib::Free(canvas);
  classlib::Free(target);
  classlib::Free(src);
  sgShutdownScene();
}

// With the scene, Direct2D and DirectWrite are loaded and their factory
// entries looked up, and the printer canvas class is the GDI+ canvas; the
// last stop forgets the entries.
TEST(GdiPlusBinding, DirectDrawingEntriesAreLookedUpAndThePrinterCanvasIsGdiPlus) {
  ASSERT_EQ(StartupError(), "");
  HMODULE d2d1 = GetModuleHandleA("d2d1.dll");
  HMODULE dwrite = GetModuleHandleA("dwrite.dll");
  ASSERT_NE(d2d1, nullptr);
  ASSERT_NE(dwrite, nullptr);
  EXPECT_EQ(Lower(ModulePath(d2d1)), SystemFolder() + "\\d2d1.dll");
  EXPECT_EQ(d2d::D2D1CreateFactoryEntry(), GetProcAddress(d2d1, "D2D1CreateFactory"));
  EXPECT_EQ(d2d::DWriteCreateFactoryEntry(), GetProcAddress(dwrite, "DWriteCreateFactory"));
  EXPECT_NE(d2d::D2D1CreateFactoryEntry(), nullptr);
  ASSERT_TRUE(PrinterCanvasClass());
  TsgCanvas* printer = PrinterCanvasClass()(4, 3);
  EXPECT_NE(dynamic_cast<TsgCanvasGdiPlus*>(printer), nullptr);
  classlib::Free(printer);
  sgShutdownScene();
  EXPECT_EQ(d2d::D2D1CreateFactoryEntry(), nullptr);
  EXPECT_EQ(d2d::DWriteCreateFactoryEntry(), nullptr);
}

TEST(GdiPlusBinding, EncoderClsidByExactMimeType) {
  ASSERT_EQ(StartupError(), "");
  // The PNG encoder's published CLSID.
  const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  CLSID clsid{};
  EXPECT_GE(gdip::GetEncoderClsid(u"image/png", clsid), 0);
  EXPECT_TRUE(IsEqualCLSID(clsid, png));
  CLSID untouched = png;
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/PNG", untouched), -1);  // exact text only
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/x-none", untouched), -1);
  EXPECT_TRUE(IsEqualCLSID(untouched, png));
  sgShutdownScene();
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/png", untouched), -1);  // stopped
}

// A small premultiplied bitmap over our own pixels and a graphics on it.
struct Surface {
  static constexpr int W = 40, H = 8;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(W) * H, 0u);
  gdip::TGPImage image;
  gdip::TGPGraphics graphics;
  Surface() {
    using namespace gdip;
    image.Check(Gdip().GdipCreateBitmapFromScan0(W, H, W * 4, PixelFormat32bppPARGB,
                                                 reinterpret_cast<BYTE*>(pixels.data()),
                                                 image.Receive()));
    if (image) graphics.Check(Gdip().GdipGetImageGraphicsContext(image.Get(), graphics.Receive()));
  }
  void Fill(gdip::TGPBrush& brush) {
    ASSERT_TRUE(graphics);
    ASSERT_EQ(gdip::Gdip().GdipFillRectangle(graphics.Get(), brush.Get(), 0, 0, W, H), gdip::Ok);
  }
};

// Brushes of the kinds the canvas makes, each with settings a copy must
// carry: a colour; stops, a wrap mode and a transform.
void SolidBrush(gdip::TGPBrush& b) {
  b.Check(gdip::Gdip().GdipCreateSolidFill(0xFF3366CCu, b.Receive()));
}
void GradientBrush(gdip::TGPBrush& b) {
  using namespace gdip;
  const GpPointF from{0, 0}, to{10, 0};
  b.Check(
      Gdip().GdipCreateLineBrush(&from, &to, 0xFF000000u, 0xFF000000u, WrapModeTile, b.Receive()));
  if (!b) return;
  const ARGB colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  const REAL positions[] = {0, 0.5f, 1};
  b.Check(Gdip().GdipSetLinePresetBlend(b.Get(), colors, positions, 3));
  b.Check(Gdip().GdipSetLineWrapMode(b.Get(), WrapModeTileFlipX));
  b.Check(Gdip().GdipScaleLineTransform(b.Get(), 1.5f, 1, MatrixOrderPrepend));
}

// A copy paints what its source paints, also after the source is gone.
TEST(GdiPlusOwners, AClonedBrushPaintsAsTheOriginalAfterItIsFreed) {
  ASSERT_EQ(StartupError(), "");
  struct Kind {
    const char* name;
    void (*make)(gdip::TGPBrush&);
  };
  for (const Kind& k : {Kind{"solid", SolidBrush}, Kind{"line gradient", GradientBrush}}) {
    SCOPED_TRACE(k.name);
    Surface original, copied;
    gdip::TGPBrush brush, clone;
    k.make(brush);
    ASSERT_TRUE(brush);
    ASSERT_EQ(brush.LastStatus(), gdip::Ok);
    original.Fill(brush);
    gdip::CloneBrush(brush, clone);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.Get(), brush.Get());
    brush.Reset();
    copied.Fill(clone);
    EXPECT_EQ(copied.pixels, original.pixels);
  }
  // The gradient's bands differ along the row, so equal rows above are
  // not equal by being one colour.
  Surface banded;
  gdip::TGPBrush gradient;
  GradientBrush(gradient);
  banded.Fill(gradient);
  EXPECT_NE(banded.pixels[1], banded.pixels[8]);
  // Nothing to copy: an empty copy that says why.
  gdip::TGPBrush none, noCopy;
  gdip::CloneBrush(none, noCopy);
  EXPECT_FALSE(noCopy);
  EXPECT_EQ(noCopy.LastStatus(), gdip::InvalidParameter);
  sgShutdownScene();
}

TEST(GdiPlusOwners, StringFormatFlagsRoundTripAndStopTheWrap) {
  ASSERT_EQ(StartupError(), "");
  using namespace gdip;
  TGPStringFormat format;
  format.Check(Gdip().GdipCreateStringFormat(0, 0, format.Receive()));
  ASSERT_TRUE(format);
  for (const INT flags :
       {INT(StringFormatFlagsNoWrap),
        INT(StringFormatFlagsNoClip | StringFormatFlagsMeasureTrailingSpaces), 0}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(SetStringFormatFlags(format, flags), Ok);
    INT read = -1;
    ASSERT_EQ(GetStringFormatFlags(format, read), Ok);
    EXPECT_EQ(read, flags);
  }
  EXPECT_EQ(format.LastStatus(), Ok);

  // Laid out in a narrow box, three words wrap onto lines of their own;
  // with NoWrap set on the same format they stay on one line.
  auto* canvas = classlib::New<TsgCanvasGdiPlus>(200, 100);
  TGPFont font;
  font.Check(Gdip().GdipCreateFont(canvas->FontFamily(), 12, 0, UnitPixel, font.Receive()));
  ASSERT_TRUE(font);
  const std::u16string text = u"word word word";
  auto height = [&](INT flags) {
    EXPECT_EQ(SetStringFormatFlags(format, flags), Ok);
    const GpRectF box{0, 0, 50, 100};
    const GpCharacterRange range{0, INT(text.size())};
    EXPECT_EQ(Gdip().GdipSetStringFormatMeasurableCharacterRanges(format.Get(), 1, &range), Ok);
    TGPRegion region;
    region.Check(Gdip().GdipCreateRegion(region.Receive()));
    GpRegion* regions[] = {region.Get()};
    EXPECT_EQ(Gdip().GdipMeasureCharacterRanges(
                  canvas->Graphics(), reinterpret_cast<const WCHAR*>(text.c_str()),
                  INT(text.size()), font.Get(), &box, format.Get(), 1, regions),
              Ok);
    GpRectF bounds{};
    EXPECT_EQ(Gdip().GdipGetRegionBounds(region.Get(), canvas->Graphics(), &bounds), Ok);
    return bounds.Height;
  };
  const REAL wrapped = height(0), oneLine = height(StringFormatFlagsNoWrap);
  EXPECT_GT(oneLine, 0);
  EXPECT_GT(wrapped, oneLine * 2);
  font.Reset();
  format.Reset();
  classlib::Free(canvas);
  sgShutdownScene();
}

}  // namespace
}  // namespace kelm::scene
