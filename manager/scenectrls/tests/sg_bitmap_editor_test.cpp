// The bitmap editor's arithmetic: the selection across zooms, the first
// crop selection, the resize proposals, fitting, and the crop copy exact,
// clipped at the bitmap's edges and refused outside it.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "classlib/sysutils.h"
#include "scenectrls/sg_bitmap_editor.h"

namespace kelm::scenectrls {
namespace {

using scene::TsgRect;

// EXPECT_FLOAT_EQ allows a few units in the last place, so rounding from scaling by zoom factors
// does not fail the comparison.
void ExpectRect(const TsgRect& got, const TsgRect& want) {
  EXPECT_FLOAT_EQ(got.Left, want.Left);
  EXPECT_FLOAT_EQ(got.Top, want.Top);
  EXPECT_FLOAT_EQ(got.Right, want.Right);
  EXPECT_FLOAT_EQ(got.Bottom, want.Bottom);
}

// One zoom case: the rectangle (Left, Top, Right, Bottom) at zoom from and the one expected at
// zoom to.
struct ZoomRow {
  float from, to;
  TsgRect before, after;
};

TEST(BitmapEditorArithmetic, ASelectionKeepsItsPlaceOnThePictureAcrossZooms) {
  // (x, y, w, h) = (10, 10, 80, 60) at zoom 1 is (20, 20, 160, 120) at 2.
  const std::vector<ZoomRow> rows = {
      {1, 2, {10, 10, 90, 70}, {20, 20, 180, 140}},
      {2, 1, {20, 20, 180, 140}, {10, 10, 90, 70}},
      {1, 0.5f, {10, 10, 90, 70}, {5, 5, 45, 35}},
      {0.25f, 4, {1, 2, 3, 4}, {16, 32, 48, 64}},
  };
  for (const ZoomRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
    ExpectRect(sgZoomSelection(row.before, row.from, row.to), row.after);
  }
  // Back and forth lands where it started.
  const TsgRect r{13, 7, 53, 39};
  // Going 1 to 3.7 and back must land on r within float tolerance.
  ExpectRect(sgZoomSelection(sgZoomSelection(r, 1, 3.7f), 3.7f, 1), r);
}

TEST(BitmapEditorArithmetic, CroppingStartsATenthInWithFourFifthsOfEachSide) {
  // 200 x 100 at 1: (20, 10) sized 160 x 80; at 0.33 the left, top and
  // height are truncated, the width is not.
  ExpectRect(sgInitialCropSelection(200, 100, 1), {20, 10, 180, 90});
  // At 0.33 the left is 200 * 0.1 * 0.33 = 6.6 cut to 6, the top 3.3 cut to 3 and the height 26.4
  // cut to 26, while the width 52.8 stays as computed.
  ExpectRect(sgInitialCropSelection(200, 100, 0.33f), {6, 3, 6 + 200 * 0.8f * 0.33f, 3 + 26});
}

struct ProposalRow {
  int w, h, given, proposed;
};

TEST(BitmapEditorArithmetic, ResizingProposesTheOtherSideKeepingTheAspect) {
  // Height is width-given times h over w: 51 * 100 / 200 = 25.5 gives 26, but 1 gives 0.5 and 0,
  // which agrees with rounding half to even; 3 by 7 and 10 give 23.3, so 23; a zero width gives 0.
  const std::vector<ProposalRow> widthRows = {
      {200, 100, 50, 25}, {200, 100, 51, 26}, {200, 100, 1, 0}, {3, 7, 10, 23}, {0, 10, 5, 0},
  };
  for (const ProposalRow& row : widthRows)
    EXPECT_EQ(sgProposedHeight(row.w, row.h, row.given), row.proposed)
        << row.w << "x" << row.h << " width " << row.given;
  const std::vector<ProposalRow> heightRows = {
      {200, 100, 25, 50},
      {200, 100, 33, 66},
      {7, 3, 10, 23},
      {10, 0, 5, 0},
  };
  for (const ProposalRow& row : heightRows)
    EXPECT_EQ(sgProposedWidth(row.w, row.h, row.given), row.proposed)
        << row.w << "x" << row.h << " height " << row.given;
}

TEST(BitmapEditorArithmetic, FitZoomsTheBitmapIntoTheViewAndTheLabelRoundsIt) {
  // The zoom is the smaller of the two view-to-bitmap ratios: 450 / 900 = 0.5 beats 452 / 450, and
  // 452 / 226 = 2 beats 450 / 100 = 4.5.
  EXPECT_FLOAT_EQ(sgFitZoom(900, 450, {0, 0, 450, 452}), 0.5f);
  EXPECT_FLOAT_EQ(sgFitZoom(100, 226, {0, 0, 450, 452}), 2);
  EXPECT_FLOAT_EQ(sgFitZoom(0, 0, {0, 0, 0, 0}), 1) << "no view: left at 1:1";
  EXPECT_EQ(sgScaleText(1), u"Scale: 100%");
  // 33.3 percent is shown as 33.
  EXPECT_EQ(sgScaleText(0.333f), u"Scale: 33%");
  EXPECT_EQ(sgScaleText(2.5f), u"Scale: 250%");
}

struct CropRow {
  const char* what;
  TsgRect selection;
  float zoom;
  TsgPixelRect pixels;
};

TEST(BitmapEditorArithmetic, TheCropIsTheSelectionOverTheZoomCutToTheBitmap) {
  // A 10 x 8 bitmap.
  const float inf = std::numeric_limits<float>::infinity();
  // At zoom 2 the selection (5, 3, 12, 10) divides to 2.5, 1.5, 6 and 5, truncated to left 2, top
  // 1 and sizes 3 by 3; the third row's right 20 and bottom 15 are cut to the bitmap's 10 and 8,
  // leaving 4 by 4.
  const std::vector<CropRow> rows = {
      {"inside, zoom 1", {2, 1, 6, 5}, 1, {2, 1, 4, 4}},
      {"inside, zoom 2, truncated", {5, 3, 12, 10}, 2, {2, 1, 3, 3}},
      {"past the right and bottom", {12, 8, 40, 30}, 2, {6, 4, 4, 4}},
      {"past the left and top", {-3, -2, 4, 3}, 1, {0, 0, 4, 3}},
      {"the whole bitmap and more", {-100, -100, 100, 100}, 1, {0, 0, 10, 8}},
      {"wholly right of it", {10, 0, 20, 8}, 1, {}},
      {"wholly below it", {0, 16, 10, 30}, 2, {}},
      {"no size", {3, 3, 3, 3}, 1, {}},
      {"no zoom", {1, 1, 5, 5}, 0, {}},
      {"not a number", {inf, 0, inf, 5}, 1, {}},
  };
  for (const CropRow& row : rows) {
    SCOPED_TRACE(row.what);
    const TsgPixelRect got = sgCropPixels(row.selection, row.zoom, 10, 8);
    EXPECT_EQ(got.Left, row.pixels.Left);
    EXPECT_EQ(got.Top, row.pixels.Top);
    EXPECT_EQ(got.Width, row.pixels.Width);
    EXPECT_EQ(got.Height, row.pixels.Height);
  }
}

// Every pixel tells its place: 0xFF000000 | y << 8 | x.
scene::TsgBitmap* Numbered(int w, int h) {
  auto* b = classlib::New<scene::TsgBitmap>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->Bits()[y * w + x] = 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
  return b;
}

// Counts the bitmap's OnChange calls so the test can check that a copy reports its change.
struct Counter : classlib::TObject {
  int changes = 0;
  void Changed(classlib::TObject*) { ++changes; }
};

TEST(BitmapEditorArithmetic, TheCropCopiesExactlyItsPixelsAndClipsAtTheEdges) {
  struct Row {
    const char* what;
    TsgPixelRect asked, copied;
  };
  const std::vector<Row> rows = {
      {"inside", {1, 2, 3, 2}, {1, 2, 3, 2}},
      {"past the right and bottom", {4, 3, 9, 9}, {4, 3, 2, 2}},
      {"past the left", {-2, 0, 4, 1}, {0, 0, 2, 1}},
  };
  scene::TsgBitmap* source = Numbered(6, 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A 1 by 1 target checks that the copy resizes it to the copied area.
    auto* target = classlib::New<scene::TsgBitmap>(1, 1);
    Counter counter;
    target->OnChange = classlib::EventOf<&Counter::Changed>(&counter);
    ASSERT_TRUE(sgCopyPixels(*source, row.asked, *target));
    ASSERT_EQ(target->Width(), row.copied.Width);
    ASSERT_EQ(target->Height(), row.copied.Height);
    for (int y = 0; y < row.copied.Height; ++y)
      for (int x = 0; x < row.copied.Width; ++x)
        EXPECT_EQ(target->Bits()[y * row.copied.Width + x],
                  0xFF000000u | static_cast<uint32_t>(row.copied.Top + y) << 8 |
                      static_cast<uint32_t>(row.copied.Left + x))
            << x << "," << y;
    EXPECT_GE(counter.changes, 1) << "the target tells its change";
    classlib::Free(target);
  }

  // Outside the source nothing is copied and the target stays as it was.
  auto* target = Numbered(2, 2);
  // Left 6 equals the source width, so the area lies wholly outside; the next call asks for zero
  // width.
  EXPECT_FALSE(sgCopyPixels(*source, {6, 0, 3, 3}, *target));
  EXPECT_FALSE(sgCopyPixels(*source, {0, 0, 0, 3}, *target));
  ASSERT_EQ(target->Width(), 2);
  // Index 3 of the 2 by 2 target is pixel (1, 1), still holding its own number, so the refused
  // copies left it untouched.
  EXPECT_EQ(target->Bits()[3], 0xFF000101u);

  // A bitmap cropped into itself.
  EXPECT_TRUE(sgCopyPixels(*source, {2, 1, 2, 2}, *source));
  ASSERT_EQ(source->Width(), 2);
  // After cropping into itself the source is 2 by 2 and its pixel (1, 1) came from (3, 2) of the
  // old bitmap.
  EXPECT_EQ(source->Bits()[3], 0xFF000203u);
  classlib::Free(target);
  classlib::Free(source);
}

}  // namespace
}  // namespace kelm::scenectrls
