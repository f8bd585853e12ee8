// Where one cell of a row puts its parts, worked out once without a window:
// the indentation with its expand button, the check box, the state image,
// the normal image and the label. Painting draws these rectangles, the hit
// test reads them and width measuring adds them up, so a click lands on
// the part that was drawn there (portable).
#pragma once

#include <cstdint>

#include "lazytree/header_columns.h"
#include "lazytree/paint_geometry.h"

namespace kelm::lazytree {

// One of the cell's pictures: shown or not, and its list's size.
struct TCellImage {
  bool Shown = false;
  int32_t Width = 0;
  int32_t Height = 0;
};

struct TCellLayoutInput {
  // The cell's edges in the caller's coordinates and the row's height.
  int32_t Left = 0;
  int32_t Right = 0;
  int32_t Height = 0;
  // The y of the row's centre line (ComputeVAlign): pictures are centred on it.
  int32_t VAlign = 0;
  // A right-to-left cell is the left-to-right one mirrored: it reads from
  // its right edge, and its alignment is mirrored with it.
  bool RightToLeft = false;
  // The column's alignment in reading order.
  TAlignment Alignment = TAlignment::taLeftJustify;
  // Only the main column is indented and holds the button and check box.
  bool MainColumn = true;
  // Indentation steps: the node's ancestors below the root, one more with
  // the root shown; one step whatever the level under FixedIndent.
  uint32_t Levels = 0;
  bool FixedIndent = false;
  int32_t Indent = 0;
  int32_t Margin = 0;
  bool Button = false;  // the node shows an expand button
  int32_t ButtonSize = 0;
  TCellImage Check, State, Normal;
  int32_t LabelWidth = 0;  // the content's width (the node-width hook)
  // A vertical grid line takes the cell's right pixel column from the content.
  bool GridLine = false;
};

struct TCellLayout {
  // The indentation: the steps of the tree lines, the button in the last.
  TCellRect Indentation;
  // The indentation step holding the button, and the button as drawn;
  // both empty without a button.
  TCellRect ButtonArea;
  TCellRect Button;
  // The pictures as drawn (empty when not shown), and the part of the row
  // each answers for: from where the one before ends (the margin goes
  // with the first) to its 2-pixel gap after.
  TCellRect Check, State, Normal;
  TCellRect CheckSlot, StateSlot, NormalSlot;
  // The cell less margin, indentation and pictures: what the content may use.
  TCellRect Content;
  // The label placed in the content by its alignment; the whole content
  // when the label does not fit.
  TCellRect Label;
  // Margin, indentation and pictures: how far the content starts in from
  // the cell's reading edge; Extent adds the label's width.
  int32_t Lead = 0;
  int32_t Extent = 0;
  // The input's reading order and alignment, for the hit test.
  bool RightToLeft = false;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

TCellLayout LayoutCell(const TCellLayoutInput& in);

// The label's place in a content rectangle by a screen alignment: left
// keeps the left edge, right the right edge, centre the middle; the whole
// content when the label is as wide or wider.
TCellRect PlaceLabel(const TCellRect& content, int32_t labelWidth, TAlignment screenAlignment);

// What a point of the row falls on, by x.
enum TCellPart : uint8_t {
  cpIndentation,  // the indentation outside the button's step
  cpButtonArea,   // the button's step, not on the button
  cpButton,
  cpCheck,
  cpState,
  cpNormal,
  cpLeftOfLabel,
  cpLabel,
  cpRightOfLabel,
};
TCellPart HitCell(const TCellLayout& layout, int32_t x);

}  // namespace kelm::lazytree
