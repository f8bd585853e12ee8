// The cell layout: where a row's parts go for each option set, level and
// picture combination, mirrored right to left, and that the hit test of
// every drawn part's pixels answers that part.
#include "lazytree/cell_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelm::lazytree {
namespace {

// Indent 18, margin 4, button 9, check box 13 x 13, state 12 x 12, images
// 16 x 16, label 40; a 20-pixel row centred at 10 in a 200-pixel cell.
TCellLayoutInput Base() {
  // Every picture starts hidden; each test turns on Shown and sets Levels, Button and the other
  // options it needs.
  TCellLayoutInput in;
  in.Left = 0;
  in.Right = 200;
  in.Height = 20;
  // VAlign is the centre line on which the pictures and the button are placed, measured from the
  // top of the row.
  in.VAlign = 10;
  in.Indent = 18;
  in.Margin = 4;
  in.ButtonSize = 9;
  in.Check = TCellImage{false, 13, 13};
  in.State = TCellImage{false, 12, 12};
  in.Normal = TCellImage{false, 16, 16};
  in.LabelWidth = 40;
  return in;
}

// Only the horizontal span is shown, as a half-open range, with - for an empty rectangle, so the
// expected strings stay short.
std::string Show(const TCellRect& r) {
  if (r.Empty()) return "-";
  return "[" + std::to_string(r.Left) + "," + std::to_string(r.Right) + ")";
}

TEST(CellLayout, PartsFollowTheIndentationInReadingOrder) {
  // Each step is 18 pixels wide and the 4-pixel margin follows the steps, so the label starts at
  // 22 for one level, 40 for two and 4 for none. A button is centred in the last step at (18 - 9)
  // / 2 = 4 into it, giving [4,13) or [22,31). Pictures come in check, state, image order with a
  // 2-pixel gap after each: the state starts at 22 + 13 + 2 = 37, the image at 37 + 12 + 2 = 51
  // and the label at 51 + 16 + 2 = 69.
  struct TCase {
    const char* name;
    uint32_t levels;
    bool fixed, button, check, state, normal, main;
    // button, check, state, normal, label; lead
    const char* expected;
  } cases[] = {
      {"root level, nothing but the label", 1, false, false, false, false, false, true,
       "- - - - [22,62) 22"},
      {"button in the only step", 1, false, true, false, false, false, true,
       "[4,13) - - - [22,62) 22"},
      {"button in the last of two steps", 2, false, true, false, false, false, true,
       "[22,31) - - - [40,80) 40"},
      {"fixed indentation: one step at any level", 3, true, true, false, false, false, true,
       "[4,13) - - - [22,62) 22"},
      {"no step, no room for a button", 0, false, true, false, false, false, true,
       "- - - - [4,44) 4"},
      {"check, state and image after the margin", 1, false, true, true, true, true, true,
       "[4,13) [22,35) [37,49) [51,67) [69,109) 69"},
      {"image only", 2, false, false, false, false, true, true, "- - - [40,56) [58,98) 58"},
      {"another column: no indentation, no check box", 2, false, true, true, true, true, false,
       "- - [4,16) [18,34) [36,76) 36"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCellLayoutInput in = Base();
    in.Levels = c.levels;
    in.FixedIndent = c.fixed;
    in.Button = c.button;
    in.Check.Shown = c.check;
    in.State.Shown = c.state;
    in.Normal.Shown = c.normal;
    in.MainColumn = c.main;
    const TCellLayout out = LayoutCell(in);
    EXPECT_EQ(Show(out.Button) + " " + Show(out.Check) + " " + Show(out.State) + " " +
                  Show(out.Normal) + " " + Show(out.Label) + " " + std::to_string(out.Lead),
              c.expected);
    // The extent ends where the 40-pixel label ends, and the content runs from the lead to the
    // right edge of the cell.
    EXPECT_EQ(out.Extent, out.Lead + 40);
    EXPECT_EQ(out.Content.Left, out.Lead);
    EXPECT_EQ(out.Content.Right, 200);
  }
}

TEST(CellLayout, PicturesAndButtonSitOnTheCentreLine) {
  TCellLayoutInput in = Base();
  in.Levels = 1;
  in.Button = true;
  in.Check.Shown = in.State.Shown = in.Normal.Shown = true;
  in.VAlign = 7;
  const TCellLayout out = LayoutCell(in);
  // Each part is centred on VAlign 7 using half its height rounded down: the 9-pixel button starts
  // at 7 - 4 = 3, the 13-pixel check box at 7 - 6 = 1, and the 16-pixel image at 7 - 8 = -1, above
  // the row.
  EXPECT_EQ(out.Button.Top, 3);
  EXPECT_EQ(out.Button.Bottom, 12);
  EXPECT_EQ(out.Check.Top, 1);
  EXPECT_EQ(out.State.Top, 1);
  EXPECT_EQ(out.Normal.Top, -1) << "a picture taller than the room above the line";
  EXPECT_EQ(out.Normal.Bottom, 15);
  // Whatever VAlign is, the label spans the whole 20-pixel row.
  EXPECT_EQ(out.Label.Top, 0);
  EXPECT_EQ(out.Label.Bottom, 20);
}

TEST(CellLayout, LabelPlacedByAlignmentWithinTheContent) {
  // The content is [22,200), which is 178 pixels wide. A right-justified label ends at 200, or one
  // pixel earlier when there is a grid line. A centred label 41 pixels wide starts at 22 + (178 -
  // 41) / 2 = 90. Right to left the content mirrors to [0,178), so a left-justified label ends at
  // 178.
  struct TCase {
    TAlignment alignment;
    bool rtl;
    int labelWidth;
    bool grid;
    const char* expected;
  } cases[] = {
      {TAlignment::taLeftJustify, false, 40, false, "[22,62)"},
      {TAlignment::taRightJustify, false, 40, false, "[160,200)"},
      {TAlignment::taRightJustify, false, 40, true, "[159,199)"},
      {TAlignment::taCenter, false, 41, false, "[90,131)"},
      // Too wide: the whole content, whatever the alignment.
      {TAlignment::taCenter, false, 500, false, "[22,200)"},
      {TAlignment::taRightJustify, false, 500, false, "[22,200)"},
      // Right to left: the reading start is the right edge.
      {TAlignment::taLeftJustify, true, 40, false, "[138,178)"},
      {TAlignment::taRightJustify, true, 40, false, "[0,40)"},
      {TAlignment::taCenter, true, 500, false, "[0,178)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.alignment)) + (c.rtl ? " rtl" : " ltr") + " " +
                 std::to_string(c.labelWidth));
    TCellLayoutInput in = Base();
    in.Levels = 1;
    in.Alignment = c.alignment;
    in.RightToLeft = c.rtl;
    in.LabelWidth = c.labelWidth;
    in.GridLine = c.grid;
    EXPECT_EQ(Show(LayoutCell(in).Label), c.expected);
  }
}

TEST(CellLayout, RightToLeftIsTheMirrorImage) {
  for (uint32_t levels : {0u, 1u, 3u})
    for (int pictures = 0; pictures < 8; ++pictures) {
      SCOPED_TRACE(std::to_string(levels) + " " + std::to_string(pictures));
      TCellLayoutInput in = Base();
      in.Left = -37;  // a cell scrolled partly out of the row
      in.Right = 163;
      in.Levels = levels;
      in.Button = true;
      in.Check.Shown = (pictures & 1) != 0;
      in.State.Shown = (pictures & 2) != 0;
      in.Normal.Shown = (pictures & 4) != 0;
      const TCellLayout ltr = LayoutCell(in);
      in.RightToLeft = true;
      const TCellLayout rtl = LayoutCell(in);
      auto mirror = [&](const TCellRect& r) {
        if (r.Empty()) return r;
        // Mirroring maps x to Left + Right - x, here -37 + 163 = 126, and swaps the two edges so
        // the rectangle stays half-open.
        return TCellRect{in.Left + in.Right - r.Right, r.Top, in.Left + in.Right - r.Left,
                         r.Bottom};
      };
      EXPECT_EQ(rtl.Button, mirror(ltr.Button));
      EXPECT_EQ(rtl.ButtonArea, mirror(ltr.ButtonArea));
      EXPECT_EQ(rtl.Check, mirror(ltr.Check));
      EXPECT_EQ(rtl.State, mirror(ltr.State));
      EXPECT_EQ(rtl.Normal, mirror(ltr.Normal));
      EXPECT_EQ(rtl.CheckSlot, mirror(ltr.CheckSlot));
      EXPECT_EQ(rtl.Content, mirror(ltr.Content));
      EXPECT_EQ(rtl.Label, mirror(ltr.Label));
      // The lead is a distance from the reading start, so it does not change with the direction.
      EXPECT_EQ(rtl.Lead, ltr.Lead);
    }
}

// Every drawn part answers the hit test on its first and last pixel
// columns and between them; the pixel after a picture's gap is the next part.
TEST(CellLayout, EveryDrawnPixelHitsItsPart) {
  // 2 directions, 2 indent modes, 3 levels, 8 picture sets and 3 alignments make 288 layouts, each
  // checked pixel by pixel.
  for (bool rtl : {false, true})
    for (bool fixed : {false, true})
      for (uint32_t levels : {0u, 1u, 2u})
        for (int pictures = 0; pictures < 8; ++pictures)
          for (TAlignment alignment :
               {TAlignment::taLeftJustify, TAlignment::taRightJustify, TAlignment::taCenter}) {
            SCOPED_TRACE(std::string(rtl ? "rtl" : "ltr") + (fixed ? " fixed" : "") + " level " +
                         std::to_string(levels) + " pictures " + std::to_string(pictures) +
                         " alignment " + std::to_string(static_cast<int>(alignment)));
            TCellLayoutInput in = Base();
            in.Left = 10;
            in.Right = 210;
            in.RightToLeft = rtl;
            in.FixedIndent = fixed;
            in.Levels = levels;
            in.Button = true;
            in.Alignment = alignment;
            in.Check.Shown = (pictures & 1) != 0;
            in.State.Shown = (pictures & 2) != 0;
            in.Normal.Shown = (pictures & 4) != 0;
            const TCellLayout out = LayoutCell(in);
            // The entries hold references into out, so the loop reads the layout's own rectangles,
            // each paired with the part it should hit.
            const struct {
              const TCellRect& drawn;
              TCellPart part;
            } parts[] = {{out.Button, cpButton},
                         {out.Check, cpCheck},
                         {out.State, cpState},
                         {out.Normal, cpNormal},
                         {out.Label, cpLabel}};
            for (const auto& p : parts) {
              if (p.drawn.Empty()) continue;
              for (int x = p.drawn.Left; x < p.drawn.Right; ++x)
                ASSERT_EQ(HitCell(out, x), p.part) << "x " << x;
            }
            if (!out.Button.Empty()) {
              // The rest of the button's step is its area.
              const int outside = rtl ? out.Button.Right : out.Button.Left - 1;
              EXPECT_EQ(HitCell(out, outside), cpButtonArea);
            }
            // Past each picture's gap the next part starts.
            for (const TCellRect* slot : {&out.CheckSlot, &out.StateSlot, &out.NormalSlot}) {
              if (slot->Empty()) continue;
              // A slot covers a picture and its gap; the first column past it in reading order,
              // Right or Left - 1, belongs to whatever part follows.
              const int after = rtl ? slot->Left - 1 : slot->Right;
              const TCellPart next = HitCell(out, after);
              EXPECT_TRUE(next == cpState || next == cpNormal || next == cpLabel ||
                          next == cpLeftOfLabel || next == cpRightOfLabel)
                  << "x " << after;
              // The hit must change across the boundary at the reading end of the slot.
              EXPECT_NE(HitCell(out, after), HitCell(out, rtl ? slot->Left : slot->Right - 1));
            }
            // The content beside the label, by the screen's side.
            if (out.Label.Right < out.Content.Right) {
              EXPECT_EQ(HitCell(out, out.Label.Right), cpRightOfLabel);
            }
            if (out.Label.Left > out.Content.Left) {
              EXPECT_EQ(HitCell(out, out.Label.Left - 1), cpLeftOfLabel);
            }
          }
}

// With one level the step ends at 18 and the label starts at 22, so pixel 18 lies in the margin.
// It counts as the label when the label is left-aligned, and as left of the label when the label
// is right-aligned. Pixel 2 lies in the step: it is the button's area when there is a button and
// plain indentation when there is none.
TEST(CellLayout, MarginOfACellWithoutPicturesCountsAsItsLeadingLabel) {
  TCellLayoutInput in = Base();
  in.Levels = 1;
  EXPECT_EQ(HitCell(LayoutCell(in), 18), cpLabel) << "the margin before a left-aligned label";
  in.Alignment = TAlignment::taRightJustify;
  EXPECT_EQ(HitCell(LayoutCell(in), 18), cpLeftOfLabel);
  in.Button = true;
  EXPECT_EQ(HitCell(LayoutCell(in), 2), cpButtonArea);
  in.Button = false;
  EXPECT_EQ(HitCell(LayoutCell(in), 2), cpIndentation);
}

}  // namespace
}  // namespace kelm::lazytree
