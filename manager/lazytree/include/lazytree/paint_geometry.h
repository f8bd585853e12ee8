// Where the painting of a row puts its parts, worked out without a window:
// the tree lines of each indentation level, the check image of a node, the
// row's centre line and the expand button's offset (portable).
#pragma once

#include <cstdint>
#include <vector>

#include "lazytree/lazy_node.h"

namespace kelm::lazytree {

class TLazyTreeView;

// One indentation level's lines; x is the step's left edge, xm its middle.
enum TLTLineType : uint8_t {
  ltNone,
  ltBottomRight,   // xm from the centre line down; centre line to the right
  ltTopDown,       // xm over the whole row
  ltTopDownRight,  // xm over the whole row; centre line to the right
  ltRight,         // centre line from xm to the right
  ltTopRight,      // xm from the top to the centre line; centre line to the right
  ltLeft,          // the step's left edge over the whole row (bands)
  ltLeftBottom,    // as ltLeft, plus the row's bottom across the step
};
using TLineImage = std::vector<TLTLineType>;

// One entry per level: the node's ancestors below the hidden root, plus one
// with showRoot; the node's own entry last. All ltNone without tree lines.
TLineImage GetLineImage(const TLazyTreeView& view, PLazyNode node, bool showTreeLines,
                        bool showRoot, bool childrenAbove);
// The band look of a line image (lmBands): every level ltLeft for an
// expanded node whose children are not all hidden.
TLineImage GetBandImage(const TLineImage& lines, bool expandedWithShownChildren);

// The image of a node's check box in a 25-image check list; -1 for ctNone.
int CheckImageIndex(TCheckType type, TCheckState state, bool disabled, bool hot);

// The expand button's offset in its indentation step: half the room left
// by the button, rounded half to even; each level but the first adds an
// indent unless the indentation is fixed.
int ButtonX(int indent, int buttonWidth, uint32_t levels, bool fixedIndent);

// How a node's Align places its centre line.
enum TLTNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
// The y of the row's centre line. imageHeight: of the normal images, else
// the state images, 0 without either; buttonHeight: 0 without buttons.
int ComputeVAlign(TLTNodeAlignment alignment, int nodeAlign, int nodeHeight, int imageHeight,
                  int buttonHeight);

// a * b / c rounded to the nearest, halves away from zero.
int MulDivRound(int a, int b, int c);

// A rectangle of a cell's parts or of the drag image's strips: right and
// bottom exclusive; empty when Right <= Left or Bottom <= Top.
struct TCellRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  int32_t Width() const { return Right - Left; }
  bool ContainsX(int32_t x) const { return x >= Left && x < Right; }
  bool operator==(const TCellRect& o) const {
    return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
  }
};

// What a drag image of width x height moved by (deltaX, deltaY) redraws,
// in the image's own coordinates (0, 0 its top-left corner):
// Clip: the whole image. Scroll: the part of the old background that the
// moved image still covers (old coordinates; it moves by the delta).
// Sample1, Sample2: the strips of the new place not covered before, to be
// read anew from the screen (new coordinates; 1 the vertical strip of the
// x move, 2 the horizontal strip of the y move without 1's part).
// Draw1, Draw2: the strips of the old place the image left, to be given
// back their background (old coordinates, split likewise). A zero delta
// on an axis leaves that axis's strips empty; a move by a whole side or
// more scrolls nothing, samples and draws the whole image as strip 1.
struct TCellRects {
  TCellRect Clip, Scroll, Sample1, Sample2, Draw1, Draw2;
};
TCellRects ComputeDragRects(int width, int height, int deltaX, int deltaY);

// The panning cursor for the mouse at (dx, dy) from the anchor, by the
// directions the view can scroll: "LT_MOVEALL", "LT_MOVEEW" or "LT_MOVENS"
// within 7 pixels on both axes, else the arrow of the direction
// ("LT_MOVENW" ... "LT_MOVESE"); none when nothing scrolls.
const char16_t* PanningCursorName(int dx, int dy, bool horizontal, bool vertical);

}  // namespace kelm::lazytree
