// The bitmap editor's arithmetic: zoom, the crop selection, the resize
// panel's proposals and the crop copy. The editor form is a window (the
// Win32 part); what it computes lives here so it runs natively.
#pragma once

#include <string>

#include "scene/sg_bitmap.h"
#include "scene/sg_types.h"

namespace kelm::scenectrls {

// A crop selection (preview coordinates) keeping its place on the picture
// when the zoom goes from `previous` to `zoom`.
scene::TsgRect sgZoomSelection(const scene::TsgRect& selection, float previous, float zoom);

// The selection placed when cropping starts on a w x h bitmap shown at
// `zoom`: a tenth in from the top left, four fifths of each side.
scene::TsgRect sgInitialCropSelection(int width, int height, float zoom);

// The other side of a resize keeping the aspect of a w x h bitmap:
// round(h / w x newWidth) and round(w / h x newHeight); 0 for an empty
// bitmap.
int sgProposedHeight(int width, int height, int newWidth);
int sgProposedWidth(int width, int height, int newHeight);

// The zoom that fits a w x h bitmap into `bounds` keeping its aspect.
float sgFitZoom(int width, int height, const scene::TsgRect& bounds);

// "Scale: " and the zoom in whole percent.
std::u16string sgScaleText(float zoom);

// Pixels of a bitmap, in whole columns and rows.
struct TsgPixelRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool IsEmpty() const { return Width <= 0 || Height <= 0; }
  bool operator==(const TsgPixelRect& o) const {
    return Left == o.Left && Top == o.Top && Width == o.Width && Height == o.Height;
  }
};

// The pixels of a w x h bitmap under a selection shown at `zoom`: the
// selection over the zoom, truncated, then cut to the bitmap (empty when
// nothing of it lies on the bitmap or the zoom is not positive).
TsgPixelRect sgCropPixels(const scene::TsgRect& selection, float zoom, int width, int height);

// The target becomes the pixels of `source` under `r` (cut to the source
// first) and fires its change; an empty cut copies nothing and answers
// false.
bool sgCopyPixels(scene::TsgBitmap& source, TsgPixelRect r, scene::TsgBitmap& target);

}  // namespace kelm::scenectrls
