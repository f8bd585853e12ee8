// The GDI+ wrapper classes: they live in GDI+'s heap, keep a failing
// status without drawing, copy brushes of every kind (deleting a copy no
// wrapper can hold), refuse an empty preset blend without a call, read a
// path back, and set string format flags.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_gdiplus.h"

namespace kelm::scene {
namespace {

using namespace gdip;

// GDI+ started for each test; entries a test replaces are put back.
class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override { sgStartupScene(); }
  void TearDown() override {
    // Hooks are put back in reverse order, so a slot hooked twice ends with the entry it had
    // before the first hook. In the heap test GdipAlloc goes to Alloc, then to None: None's record
    // puts back Alloc, then Alloc's record puts back the library's own.
    for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) SetTestEntry(it->first, it->second);
    // The scene stops only after every hook is put back, so whatever the stop frees goes through
    // the library's own entries and not through a test's counters.
    sgShutdownScene();
  }
  // Puts entry in the table's slot of name; answers what was there.
  template <class F>
  F Hook(const std::string& name, F entry) {
    // SetTestEntry answers the slot's previous entry. It is recorded for TearDown and handed back
    // typed as F, so a hook can forward to it.
    const FARPROC previous =
        SetTestEntry(name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(entry)));
    hooks_.emplace_back(name, previous);
    return reinterpret_cast<F>(reinterpret_cast<void*>(previous));
  }

 private:
  // Pairs of entry name and the entry the slot held before, in the order the hooks were made.
  std::vector<std::pair<std::string, FARPROC>> hooks_;
};

// A small premultiplied bitmap over our own pixels, all of one colour, and
// a graphics on it.
struct Surface {
  // 32-bit pixels, so one row is W * 4 = 160 bytes, the stride passed below.
  static constexpr int W = 40, H = 8;
  // Declared before image and graphics, so the pixels are built first and destroyed last. The
  // bitmap draws straight into this buffer, so it must outlive both GDI+ objects.
  std::vector<uint32_t> pixels;
  TGPOwned<TGPBitmap> image;
  TGPOwned<TGPGraphics> graphics;
  // The default colour 0 is fully transparent black.
  explicit Surface(uint32_t color = 0)
      : pixels(size_t(W) * H, color),
        image(MakeGP<TGPBitmap>(W, H, W * 4, PixelFormat32bppPARGB,
                                reinterpret_cast<BYTE*>(pixels.data()))),
        graphics(MakeGP<TGPGraphics>(image.get())) {}
  // The rectangle covers the whole W x H surface. A failed ASSERT returns from Fill early, leaving
  // the pixels unpainted.
  void Fill(TGPBrush* brush) {
    ASSERT_TRUE(*graphics);
    ASSERT_EQ(graphics->FillRectangle(brush, {0, 0, W, H}), Ok);
  }
};

// ------------------------------------------------------------------- heap

struct Heap {
  // Shared by the static WINAPI hooks, which have no object to hold state. allocated pairs each
  // block with the size asked for; freed lists blocks in the order they came back.
  static inline std::vector<std::pair<void*, size_t>> allocated;
  static inline std::vector<void*> freed;
  static inline void*(WINAPI* realAlloc)(size_t) = nullptr;
  static inline void(WINAPI* realFree)(void*) = nullptr;
  // realAlloc must be set by Hook before any wrapper is made through this entry.
  static void* WINAPI Alloc(size_t size) {
    void* block = realAlloc(size);
    allocated.emplace_back(block, size);
    return block;
  }
  static void WINAPI Free(void* block) {
    freed.push_back(block);
    realFree(block);
  }
  // Stands for a heap with no room: every request gets nullptr.
  static void* WINAPI None(size_t) { return nullptr; }
};

TEST_F(Wrappers, LiveInGdiPlusHeapFromMakingToFreeing) {
  Heap::allocated.clear();
  Heap::freed.clear();
  Heap::realAlloc = Hook("GdipAlloc", &Heap::Alloc);
  Heap::realFree = Hook("GdipFree", &Heap::Free);
  struct Kind {
    const char* name;
    TGdiplusBase* (*make)();
    size_t size;
  };
  const Kind kinds[] = {
      {"solid brush", [] { return static_cast<TGdiplusBase*>(classlib::New<TGPSolidBrush>(1u)); },
       sizeof(TGPSolidBrush)},
      {"path", [] { return static_cast<TGdiplusBase*>(classlib::New<TGPGraphicsPath>()); },
       sizeof(TGPGraphicsPath)},
      {"matrix",
       [] { return static_cast<TGdiplusBase*>(classlib::New<TGPMatrix>(1, 0, 0, 1, 0, 0)); },
       sizeof(TGPMatrix)},
      {"string format", [] { return static_cast<TGdiplusBase*>(classlib::New<TGPStringFormat>()); },
       sizeof(TGPStringFormat)},
  };
  // For each kind, exactly one allocation is expected, at the wrapper's own address and of its
  // sizeof. That shows the wrapper object itself lives in the GDI+ heap, and that the same block
  // is freed only when classlib::Free runs.
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    Heap::allocated.clear();
    Heap::freed.clear();
    // The lambdas cast to TGdiplusBase* so that one table can hold every kind.
    TGdiplusBase* wrapper = k.make();
    ASSERT_EQ(Heap::allocated.size(), 1u);
    EXPECT_EQ(Heap::allocated[0].first, static_cast<void*>(wrapper));
    EXPECT_EQ(Heap::allocated[0].second, k.size);
    EXPECT_TRUE(Heap::freed.empty());
    classlib::Free(wrapper);
    EXPECT_EQ(Heap::freed, std::vector<void*>{Heap::allocated[0].first});
  }
  // No room in GDI+'s heap: no wrapper, and nothing to free.
  Hook("GdipAlloc", &Heap::None);
  Heap::freed.clear();
  // When GdipAlloc answers nullptr, New throws bad_alloc, and an empty freed list shows no block
  // was ever made.
  EXPECT_THROW(classlib::New<TGPSolidBrush>(1u), std::bad_alloc);
  EXPECT_TRUE(Heap::freed.empty());
}

// ------------------------------------------------------------ failing calls

// Calls through a graphics over a painted surface with an argument GDI+
// refuses: each keeps InvalidParameter and leaves every pixel as it was.
TEST_F(Wrappers, AFailingCallKeepsItsStatusAndDrawsNothing) {
  // An opaque colour unlike the later clear colour, so a stray draw by any failing call would
  // change the pixels.
  constexpr uint32_t kPaint = 0xFF204060u;
  struct Call {
    const char* name;
    GpStatus (*call)(TGPGraphics*);
  };
  // Each call passes nullptr where GDI+ needs a pen, brush, path or image.
  const Call calls[] = {
      {"line without a pen",
       [](TGPGraphics* g) { return g->DrawLine(nullptr, 0, 0, Surface::W, Surface::H); }},
      {"rectangle without a brush",
       [](TGPGraphics* g) {
         return g->FillRectangle(nullptr, {0, 0, 10, 5});
       }},
      {"path without a path",
       [](TGPGraphics* g) {
         const auto brush = MakeGP<TGPSolidBrush>(0xFFFF0000u);
         return g->FillPath(brush.get(), nullptr);
       }},
      {"an image that is none", [](TGPGraphics* g) { return g->DrawImage(nullptr, 0, 0); }},
      {"a pen of no brush",
       [](TGPGraphics* g) {
         const auto pen = MakeGP<TGPPen>(static_cast<TGPBrush*>(nullptr), 3.0f);
         return g->DrawRectangle(pen.get(), {1, 1, 20, 5});
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh surface, so one case's pixels or status cannot carry over to the
    // next.
    Surface s(kPaint);
    ASSERT_TRUE(*s.graphics);
    ASSERT_EQ(s.graphics->LastStatus(), Ok);
    EXPECT_EQ(c.call(s.graphics.get()), InvalidParameter);
    EXPECT_EQ(s.graphics->LastStatus(), InvalidParameter);
    EXPECT_EQ(s.pixels, std::vector<uint32_t>(s.pixels.size(), kPaint));
    // A later call that works draws, and the failure stays on record.
    EXPECT_EQ(s.graphics->Clear(0xFF000000u), Ok);
    EXPECT_EQ(s.pixels[0], 0xFF000000u);
    EXPECT_EQ(s.graphics->LastStatus(), InvalidParameter);
  }
}

// ------------------------------------------------------------------ brushes

TGPBrush* MakeSolid() { return classlib::New<TGPSolidBrush>(0xFF3366CCu); }
TGPBrush* MakeLine() {
  // Both end colours are black; only the three-stop preset blend makes coloured bands. The wrap
  // mode and scale are set as well, so a copy that lost any of them would paint a different row.
  auto* b = classlib::New<TGPLinearGradientBrush>(GpPointF{0, 0}, GpPointF{10, 0}, 0xFF000000u,
                                                  0xFF000000u);
  const ARGB colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  const REAL positions[] = {0, 0.5f, 1};
  b->SetPresetBlend(colors, positions, 3);
  b->SetWrapMode(WrapModeTileFlipX);
  b->ScaleTransform(1.5f, 1, MatrixOrderPrepend);
  return b;
}
TGPBrush* MakeTexture() {
  // Static, because the bitmap is built over this buffer; the stride of 8 is 2 pixels times 4
  // bytes. The scale of 3 by 2 stretches each texel to a 3 x 2 block.
  static uint32_t pixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  const auto image =
      MakeGP<TGPBitmap>(2, 2, 8, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(pixels));
  auto* b = classlib::New<TGPTextureBrush>(image.get(), WrapModeTile);
  b->ScaleTransform(3, 2, MatrixOrderAppend);
  return b;
}

// A copy is of the brush's own class and paints what it paints, also
// after the original is gone.
TEST_F(Wrappers, AClonedBrushIsOfItsClassAndPaintsAsTheOriginalAfterItIsFreed) {
  struct Kind {
    const char* name;
    TGPBrush* (*make)();
  };
  for (const Kind& k :
       {Kind{"solid", MakeSolid}, Kind{"line gradient", MakeLine}, Kind{"texture", MakeTexture}}) {
    SCOPED_TRACE(k.name);
    Surface original, copied;
    TGPOwned<TGPBrush> brush(k.make());
    ASSERT_TRUE(*brush);
    ASSERT_EQ(brush->LastStatus(), Ok);
    original.Fill(brush.get());
    // The bands and tiles differ along the row: equal rows below are not
    // equal by being one colour.
    if (brush->ClassType() != TGPSolidBrush::StaticClass()) {
      EXPECT_GT(
          std::set<uint32_t>(original.pixels.begin(), original.pixels.begin() + Surface::W).size(),
          1u);
    }
    // The copy comes back as a new wrapper, which clone now owns.
    TGPOwned<TGPBrush> clone(brush->Clone());
    ASSERT_TRUE(clone);
    ASSERT_TRUE(*clone);
    EXPECT_EQ(clone->ClassType(), brush->ClassType());
    EXPECT_NE(clone->Get(), brush->Get());
    // The original is freed before the copy paints, so equal pixels prove the copy holds its own
    // native brush.
    brush.reset();
    copied.Fill(clone.get());
    EXPECT_EQ(copied.pixels, original.pixels);
  }
  // Nothing to copy: no copy, and the brush says why.
  const auto none = MakeGP<TGPTextureBrush>(static_cast<TGPImage*>(nullptr), WrapModeTile);
  ASSERT_FALSE(*none);
  EXPECT_EQ(none->Clone(), nullptr);
  EXPECT_EQ(none->LastStatus(), InvalidParameter);
}

// Records each native brush passed to GdipDeleteBrush, then forwards it to the real entry.
struct Deleted {
  static inline std::vector<GpBrush*> brushes;
  static inline GpStatus(WINAPI* real)(GpBrush*) = nullptr;
  static GpStatus WINAPI Delete(GpBrush* brush) {
    brushes.push_back(brush);
    return real(brush);
  }
};

TEST_F(Wrappers, ACopyNoWrapperCanHoldIsDeletedAgain) {
  const auto brush = MakeGP<TGPSolidBrush>(0xFF00FF00u);
  Deleted::brushes.clear();
  Deleted::real = Hook("GdipDeleteBrush", &Deleted::Delete);
  // With no room for a wrapper, GDI+ still makes the native copy, but no wrapper can hold it.
  const auto realAlloc = Hook("GdipAlloc", &Heap::None);
  EXPECT_EQ(brush->Clone(), nullptr);
  EXPECT_EQ(brush->LastStatus(), OutOfMemory);
  // Exactly one delete, of a handle other than the original's: the orphaned copy is not leaked.
  ASSERT_EQ(Deleted::brushes.size(), 1u);
  EXPECT_NE(Deleted::brushes[0], brush->Get());
  // With room again the copy is kept.
  Hook("GdipAlloc", realAlloc);
  const TGPOwned<TGPSolidBrush> copy(brush->Clone());
  ASSERT_TRUE(copy);
  // No further delete: this time the wrapper keeps the copy.
  EXPECT_EQ(Deleted::brushes.size(), 1u);
}

struct Blends {
  static inline int calls = 0;
  // Counts calls and answers Ok without touching the brush.
  static GpStatus WINAPI Set(GpBrush*, const ARGB*, const REAL*, INT) {
    ++calls;
    return Ok;
  }
};

TEST_F(Wrappers, APresetBlendOfNoStopsKeepsInvalidParameterWithoutACall) {
  // Both library entries are replaced, so Blends::calls counts only the calls the wrappers
  // actually pass on.
  Hook("GdipSetLinePresetBlend", &Blends::Set);
  Hook("GdipSetPathGradientPresetBlend", &Blends::Set);
  const auto ellipse = MakeGP<TGPGraphicsPath>();
  ellipse->AddEllipse(0, 0, 20, 10);
  const auto line =
      MakeGP<TGPLinearGradientBrush>(GpPointF{0, 0}, GpPointF{10, 0}, 0xFF000000u, 0xFFFFFFFFu);
  const auto radial = MakeGP<TGPPathGradientBrush>(ellipse.get());
  ASSERT_TRUE(*line);
  ASSERT_TRUE(*radial);
  const ARGB colors[] = {0xFF000000u, 0xFFFFFFFFu};
  const REAL positions[] = {0, 1};
  struct Case {
    const char* name;
    GpStatus (*set)(TGPBrush*, const ARGB*, const REAL*, INT);
    TGPBrush* brush;
  };
  const Case cases[] = {
      {"line",
       [](TGPBrush* b, const ARGB* c, const REAL* p, INT n) {
         return static_cast<TGPLinearGradientBrush*>(b)->SetPresetBlend(c, p, n);
       },
       line.get()},
      {"path gradient",
       [](TGPBrush* b, const ARGB* c, const REAL* p, INT n) {
         return static_cast<TGPPathGradientBrush*>(b)->SetPresetBlend(c, p, n);
       },
       radial.get()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Blends::calls = 0;
    // Zero and negative counts are both refused, and calls staying 0 shows the refusal happens
    // before any library call.
    for (INT count : {0, -1}) {
      EXPECT_EQ(k.set(k.brush, colors, positions, count), InvalidParameter);
      EXPECT_EQ(k.brush->LastStatus(), InvalidParameter);
    }
    EXPECT_EQ(Blends::calls, 0);
    EXPECT_EQ(k.set(k.brush, colors, positions, 2), Ok);
    EXPECT_EQ(Blends::calls, 1);
  }
}

// -------------------------------------------------------------------- paths

struct PathPoint {
  REAL x, y;
  BYTE type;
  // Exact float comparison; every expected point below is given as a whole number.
  bool operator==(const PathPoint& o) const { return x == o.x && y == o.y && type == o.type; }
};

std::vector<PathPoint> Points(const TPathData& data) {
  std::vector<PathPoint> out;
  // A negative Count would turn into a huge size_t, so it reserves nothing instead; the loop then
  // copies Count entries.
  out.reserve(data.Count > 0 ? static_cast<size_t>(data.Count) : 0);
  for (INT i = 0; i < data.Count; ++i)
    out.push_back({data.Points[i].X, data.Points[i].Y, data.Types[i]});
  return out;
}

TEST_F(Wrappers, PathDataReadsBackPointsAndTypesIntoArraysOfTheRightCount) {
  // A closed Bezier figure, then an open line.
  const auto two = MakeGP<TGPGraphicsPath>();
  two->AddBezier({0, 0}, {5, 0}, {10, 5}, {10, 10});
  two->CloseFigure();
  two->StartFigure();
  two->AddLine(20, 20, 30, 20);
  const auto one = MakeGP<TGPGraphicsPath>();
  one->AddLine(1, 2, 3, 4);
  const auto empty = MakeGP<TGPGraphicsPath>();

  // Start marks each figure's first point. The closed Bezier's last point carries the CloseSubpath
  // flag as well, and StartFigure makes the line a second figure with a Start of its own.
  const std::vector<PathPoint> twoFigures = {
      {0, 0, PathPointTypeStart},   {5, 0, PathPointTypeBezier},
      {10, 5, PathPointTypeBezier}, {10, 10, PathPointTypeBezier | PathPointTypeCloseSubpath},
      {20, 20, PathPointTypeStart}, {30, 20, PathPointTypeLine}};
  const std::vector<PathPoint> oneLine = {{1, 2, PathPointTypeStart}, {3, 4, PathPointTypeLine}};
  // Read in turn into one TPathData: a longer path after a shorter one, a
  // shorter after a longer, and an empty one.
  struct Step {
    const char* name;
    TGPGraphicsPath* path;
    const std::vector<PathPoint>* expected;
  };
  const std::vector<PathPoint> nothing;
  // One TPathData is read through paths of 2, 6, 2 and 0 points, so its arrays must grow, shrink
  // and empty to the count of each path read.
  const Step steps[] = {{"one line", one.get(), &oneLine},
                        {"two figures", two.get(), &twoFigures},
                        {"one line again", one.get(), &oneLine},
                        {"empty", empty.get(), &nothing}};
  auto* data = classlib::New<TPathData>();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.path->GetPathData(*data), Ok);
    EXPECT_EQ(Points(*data), *s.expected);
  }
  // After the empty path is read, both arrays are null.
  EXPECT_EQ(data->Points, nullptr);
  EXPECT_EQ(data->Types, nullptr);
  classlib::Free(data);
}

// ---------------------------------------------------------- string formats

TEST_F(Wrappers, StringFormatFlagsRoundTripAndStopTheWrap) {
  const auto format = MakeGP<TGPStringFormat>();
  ASSERT_TRUE(*format);
  // The list ends with 0, so clearing every flag must round-trip too.
  for (const INT flags :
       {INT(StringFormatFlagsNoWrap),
        INT(StringFormatFlagsNoClip | StringFormatFlagsMeasureTrailingSpaces), 0}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(format->SetFlags(flags), Ok);
    INT read = -1;
    ASSERT_EQ(format->GetFlags(read), Ok);
    EXPECT_EQ(read, flags);
  }
  EXPECT_EQ(format->LastStatus(), Ok);

  // Laid out in a narrow box, three words wrap onto lines of their own;
  // with NoWrap set on the same format they stay on one line.
  auto* canvas = classlib::New<TsgCanvasGdiPlus>(200, 100);
  // A 12-pixel font taken from the canvas's own family.
  const auto font = MakeGP<TGPFont>(canvas->FontFamily(), 12.0f, 0, UnitPixel);
  ASSERT_TRUE(*font);
  const std::u16string text = u"word word word";
  // Sets the flags, makes the whole text one measurable range, and measures it inside a 50 x 100
  // box. It answers the height of that range's region bounds.
  auto height = [&](INT flags) {
    EXPECT_EQ(format->SetFlags(flags), Ok);
    const GpCharacterRange range{0, INT(text.size())};
    EXPECT_EQ(format->SetMeasurableCharacterRanges(1, &range), Ok);
    INT count = 0;
    EXPECT_EQ(format->GetMeasurableCharacterRangeCount(count), Ok);
    EXPECT_EQ(count, 1);
    const auto region = MakeGP<TGPRegion>();
    TGPRegion* regions[] = {region.get()};
    EXPECT_EQ(canvas->Graphics()->MeasureCharacterRanges(
                  reinterpret_cast<const WCHAR*>(text.c_str()), INT(text.size()), font.get(),
                  {0, 0, 50, 100}, format.get(), 1, regions),
              Ok);
    GpRectF bounds{};
    EXPECT_EQ(region->GetBounds(canvas->Graphics(), bounds), Ok);
    return bounds.Height;
  };
  const REAL wrapped = height(0), oneLine = height(StringFormatFlagsNoWrap);
  EXPECT_GT(oneLine, 0);
  // Three wrapped lines stand taller than twice one line, so more than two lines were laid out.
  EXPECT_GT(wrapped, oneLine * 2);
  classlib::Free(canvas);
}

}  // namespace
}  // namespace kelm::scene
