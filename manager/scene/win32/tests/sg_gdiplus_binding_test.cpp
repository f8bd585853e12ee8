// Loading and binding GDI+ at the scene's start-up: only the system copy,
// every entry the drawing, text and image code is meant to call, and a
// missing library or entry stops start-up with its name; a stop matches a
// start and frees the cached generic family.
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
  const int index = gdip::GetEncoderClsid(u"image/png", clsid);
  EXPECT_TRUE(IsEqualCLSID(clsid, png));
  // The index is the record's place in the plain list.
  UINT count = 0, size = 0;
  ASSERT_EQ(gdip::GetImageEncodersSize(count, size), gdip::Ok);
  ASSERT_GE(index, 0);
  ASSERT_LT(UINT(index), count);
  std::vector<uint8_t> block(size);
  auto* codecs = reinterpret_cast<gdip::GpImageCodecInfo*>(block.data());
  ASSERT_EQ(gdip::GetImageEncoders(count, size, codecs), gdip::Ok);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(codecs[index].MimeType)),
            u"image/png");
  EXPECT_TRUE(IsEqualCLSID(codecs[index].Clsid, png));
  CLSID untouched = png;
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/PNG", untouched), -1);  // exact text only
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/x-none", untouched), -1);
  EXPECT_TRUE(IsEqualCLSID(untouched, png));
  sgShutdownScene();
  EXPECT_EQ(gdip::GetEncoderClsid(u"image/png", untouched), -1);  // stopped
}

// Blocks handed back to GDI+'s heap, counted on their way to the real free.
std::vector<void*> g_freed;
void(WINAPI* g_realFree)(void*) = nullptr;
void WINAPI CountingFree(void* block) {
  g_freed.push_back(block);
  g_realFree(block);
}

TEST(GdiPlusBinding, AStopWithoutALibraryDoesNothingAndAStopFreesTheCachedFamily) {
  gdip::Shutdown();  // nothing started: nothing to stop, no count owed
  gdip::Shutdown();
  EXPECT_FALSE(gdip::Started());
  EXPECT_EQ(gdip::LibraryHandle(), nullptr);
  EXPECT_EQ(gdip::TGPFontFamily::GenericSansSerif(), nullptr);

  gdip::Startup();
  ASSERT_TRUE(gdip::Started());
  g_freed.clear();
  g_realFree = reinterpret_cast<void(WINAPI*)(void*)>(reinterpret_cast<void*>(gdip::SetTestEntry(
      "GdipFree", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CountingFree)))));
  ASSERT_NE(g_realFree, nullptr);
  // Made once; Wine's prefix may have no such family, the wrapper is made
  // all the same.
  gdip::TGPFontFamily* generic = gdip::TGPFontFamily::GenericSansSerif();
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(gdip::TGPFontFamily::GenericSansSerif(), generic);
  EXPECT_TRUE(g_freed.empty());

  gdip::Shutdown();  // the one stop the one start owes
  EXPECT_FALSE(gdip::Started());
  EXPECT_EQ(g_freed, std::vector<void*>{generic});
  // The next run makes its own.
  gdip::Startup();
  EXPECT_NE(gdip::TGPFontFamily::GenericSansSerif(), nullptr);
  gdip::Shutdown();
}

}  // namespace
}  // namespace kelm::scene
