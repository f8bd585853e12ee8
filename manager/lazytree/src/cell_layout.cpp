#include "lazytree/cell_layout.h"

#include <algorithm>

#include "lazytree/paint_geometry.h"

namespace kelm::lazytree {

namespace {

// Halves rounded down, so a layout moved by any distance moves whole.
int32_t FloorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

TAlignment Mirrored(TAlignment a) {
  switch (a) {
    case TAlignment::taLeftJustify:
      return TAlignment::taRightJustify;
    case TAlignment::taRightJustify:
      return TAlignment::taLeftJustify;
    default:
      return a;
  }
}

}  // namespace

TCellRect PlaceLabel(const TCellRect& content, int32_t labelWidth, TAlignment screenAlignment) {
  if (labelWidth >= content.Width()) return content;
  TCellRect label = content;
  switch (screenAlignment) {
    case TAlignment::taRightJustify:
      label.Left = content.Right - labelWidth;
      break;
    case TAlignment::taCenter:
      label.Left = FloorHalf(content.Left + content.Right - labelWidth);
      label.Right = label.Left + labelWidth;
      break;
    default:
      label.Right = content.Left + labelWidth;
      break;
  }
  return label;
}

TCellLayout LayoutCell(const TCellLayoutInput& in) {
  TCellLayout out;
  out.RightToLeft = in.RightToLeft;
  out.Alignment = in.Alignment;
  // Spans are worked out from the reading edge, then put on the screen:
  // a right-to-left cell takes the mirror image.
  auto span = [&](int32_t from, int32_t to, int32_t top, int32_t bottom) {
    if (in.RightToLeft) return TCellRect{in.Right - to, top, in.Right - from, bottom};
    return TCellRect{in.Left + from, top, in.Left + to, bottom};
  };
  const int32_t indentation =
      !in.MainColumn ? 0
                     : (in.FixedIndent ? in.Indent : static_cast<int32_t>(in.Levels) * in.Indent);
  out.Indentation = span(0, indentation, 0, in.Height);
  // The button sits in the last indentation step; a row without one has
  // no room for it.
  if (in.MainColumn && in.Button && indentation > 0) {
    const int32_t x = ButtonX(in.Indent, in.ButtonSize, in.Levels, in.FixedIndent);
    const int32_t top = in.VAlign - in.ButtonSize / 2;
    out.ButtonArea = span(indentation - in.Indent, indentation, 0, in.Height);
    out.Button = span(x, x + in.ButtonSize, top, top + in.ButtonSize);
  }
  // The pictures follow the margin, each with a 2-pixel gap after it.
  int32_t slotStart = indentation;
  int32_t at = indentation + in.Margin;
  auto place = [&](const TCellImage& image, TCellRect& drawn, TCellRect& slot) {
    if (!image.Shown) return;
    const int32_t top = in.VAlign - image.Height / 2;
    drawn = span(at, at + image.Width, top, top + image.Height);
    at += image.Width + 2;
    slot = span(slotStart, at, 0, in.Height);
    slotStart = at;
  };
  const bool check = in.MainColumn && in.Check.Shown;
  if (check) place(in.Check, out.Check, out.CheckSlot);
  place(in.State, out.State, out.StateSlot);
  place(in.Normal, out.Normal, out.NormalSlot);
  out.Lead = at;
  out.Extent = at + in.LabelWidth;
  out.Content = span(at, std::max(at, in.Right - in.Left), 0, in.Height);
  if (in.GridLine) out.Content.Right = std::min(out.Content.Right, in.Right - 1);
  out.Label = PlaceLabel(out.Content, in.LabelWidth,
                         in.RightToLeft ? Mirrored(in.Alignment) : in.Alignment);
  return out;
}

TCellPart HitCell(const TCellLayout& layout, int32_t x) {
  if (layout.Indentation.ContainsX(x)) {
    if (layout.Button.ContainsX(x)) return cpButton;
    if (layout.ButtonArea.ContainsX(x)) return cpButtonArea;
    return cpIndentation;
  }
  if (layout.CheckSlot.ContainsX(x)) return cpCheck;
  if (layout.StateSlot.ContainsX(x)) return cpState;
  if (layout.NormalSlot.ContainsX(x)) return cpNormal;
  if (layout.Label.ContainsX(x)) return cpLabel;
  // Before a label that starts the content (the margin of a cell without
  // pictures) counts as the label.
  const bool beforeLabel = layout.RightToLeft ? x >= layout.Label.Right : x < layout.Label.Left;
  if (beforeLabel && layout.Alignment == TAlignment::taLeftJustify) return cpLabel;
  return x < layout.Label.Left ? cpLeftOfLabel : cpRightOfLabel;
}

}  // namespace kelm::lazytree
