// The header's painting geometry: XP button colours and hot pieces, the
// classic frame table, and the cell layout in a 100 x 20 cell (margin 4,
// spacing 3) with a 30 x 14 caption and 16 x 16 glyphs.
#include "lazytree/header_paint.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm::lazytree {
namespace {

TEST(XPButton, FillsAndBottomLinesStepTowardsTheDarkLine) {
  EXPECT_EQ(XPButtonFill(false, false), 0xDBEAEBu);
  EXPECT_EQ(XPButtonFill(false, true), 0xF3F8FAu);
  EXPECT_EQ(XPButtonFill(true, true), 0xD8DFDEu);
  // Each line lies between the fill and the one below it, channel by channel.
  uint32_t above = kXPFillNormal;
  for (uint32_t line : kXPBottomLines) {
    for (int shift : {0, 8, 16}) EXPECT_LT((line >> shift) & 0xFF, (above >> shift) & 0xFF);
    above = line;
  }
  EXPECT_EQ(kXPBottomLines[2], 0xB8C7CBu);
}

TEST(XPButton, HotUnderlinePieces) {
  using P = THotUnderlinePiece;
  struct Case {
    int left, right;
    std::vector<P> pieces;
  } cases[] = {
      // Narrow: the right piece, then the left one cut to half the width.
      {0, 20, {{8, 4, 16}, {6, 0, 10}}},
      {10, 42, {{8, 26, 16}, {6, 10, 16}}},
      {0, 64, {{6, 0, 16}, {7, 16, 16}, {7, 32, 16}, {8, 48, 16}}},
      // An uneven width: the last middle piece runs under the right one.
      {0, 70, {{6, 0, 16}, {7, 16, 16}, {7, 32, 16}, {7, 48, 16}, {8, 54, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right - c.left);
    EXPECT_EQ(HotUnderlinePieces(c.left, c.right), c.pieces);
  }
}

TEST(ClassicFrames, StyleTable) {
  using S = THeaderCellState;
  struct Case {
    TLTHeaderStyle style;
    S state;
    bool right;
    unsigned edge, flags;
  } cases[] = {
      {TLTHeaderStyle::hsThickButtons, S::Normal, false, 5, 0x380B},
      {TLTHeaderStyle::hsThickButtons, S::Pressed, false, 5, 0x780F},
      {TLTHeaderStyle::hsThickButtons, S::Hot, true, 5, 0x380F},
      {TLTHeaderStyle::hsFlatButtons, S::Normal, true, 4, 0x280F},
      {TLTHeaderStyle::hsFlatButtons, S::Pressed, false, 2, 0x280F},
      {TLTHeaderStyle::hsPlates, S::Normal, false, 4, 0x380F},
      {TLTHeaderStyle::hsPlates, S::Pressed, false, 2, 0x280F},
      {TLTHeaderStyle::hsPlates, S::Hot, false, 4, 0x280B},
      {TLTHeaderStyle::hsPlates, S::Hot, true, 4, 0x280F},
      {TLTHeaderStyle::hsXPStyle, S::Normal, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style) * 10 + static_cast<int>(c.state));
    const THeaderFrame f = HeaderFrameStyle(c.style, c.state, c.right);
    EXPECT_EQ(f.Edge, c.edge);
    EXPECT_EQ(f.Flags, c.flags);
  }
}

THeaderCellInput Cell(TAlignment align, bool glyph, bool sort, bool text = true) {
  THeaderCellInput in;
  in.Width = 100;
  in.Height = 20;
  in.Alignment = align;
  in.ShowGlyph = glyph;
  in.ShowSortGlyph = sort;
  in.Glyph = {16, 16};
  in.SortGlyph = {16, 16};
  if (text) in.Text = {30, 14};
  return in;
}

TEST(HeaderCellLayout, PlacementTable) {
  using A = TAlignment;
  struct Case {
    const char* name;
    THeaderCellInput in;
    int glyphX, glyphY, sortX, sortY, textLeft, textTop, textRight;
    bool drawGlyph;
  } cases[] = {
      {"left, text only", Cell(A::taLeftJustify, false, false), 0, 0, 0, 0, 4, 3, 34, false},
      {"left, glyph and sort", Cell(A::taLeftJustify, true, true), 4, 2, 56, 2, 23, 3, 53, true},
      {"right, sort outermost", Cell(A::taRightJustify, false, true), 0, 0, 80, 2, 47, 3, 77,
       false},
      {"centre, sort after the block", Cell(A::taCenter, false, true), 0, 0, 68, 2, 35, 3, 65,
       false},
      {"sort alone is centred", Cell(A::taLeftJustify, false, true, false), 0, 0, 42, 2, 4, 0, 4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const THeaderCellLayout l = LayoutHeaderCell(c.in);
    ASSERT_TRUE(l.Computed);
    if (c.in.ShowGlyph) {
      EXPECT_EQ(l.GlyphX, c.glyphX);
      EXPECT_EQ(l.GlyphY, c.glyphY);
    }
    if (c.in.ShowSortGlyph) {
      EXPECT_EQ(l.SortX, c.sortX);
      EXPECT_EQ(l.SortY, c.sortY);
    }
    if (c.in.Text.cx > 0) {
      EXPECT_EQ(l.TextLeft, c.textLeft);
      EXPECT_EQ(l.TextTop, c.textTop);
      EXPECT_EQ(l.TextRight, c.textRight);
    }
    EXPECT_EQ(l.DrawGlyph, c.drawGlyph);
  }
}

TEST(HeaderCellLayout, MirroredColumnPutsTheSortArrowLeftOfTheCaption) {
  THeaderCellInput in = Cell(TAlignment::taLeftJustify, false, true);
  in.Mirrored = true;  // left alignment reads as right
  const THeaderCellLayout l = LayoutHeaderCell(in);
  EXPECT_EQ(l.TextLeft, 66);
  EXPECT_EQ(l.TextRight, 96);
  EXPECT_EQ(l.SortX, 47);
  EXPECT_LT(l.SortX + 16, l.TextLeft);
}

TEST(HeaderCellLayout, SortGlyphOverlappingTheImageDropsTheImage) {
  THeaderCellInput in = Cell(TAlignment::taLeftJustify, true, true);
  in.Width = 36;
  const THeaderCellLayout l = LayoutHeaderCell(in);
  EXPECT_EQ(l.SortX, 16);  // pushed left to end at the margin
  EXPECT_EQ(l.GlyphX, 4);
  EXPECT_FALSE(l.DrawGlyph);
  EXPECT_LE(l.TextRight, l.TextLeft);  // no room left for the caption
  // A mirrored column keeps its image: the arrow sits on the other side.
  in.Mirrored = true;
  EXPECT_TRUE(LayoutHeaderCell(in).DrawGlyph);
}

TEST(HeaderCellLayout, StackedLayoutsAndEmptyCells) {
  THeaderCellInput in = Cell(TAlignment::taLeftJustify, true, false);
  in.Height = 40;
  in.Layout = TLTHeaderColumnLayout::blGlyphTop;
  THeaderCellLayout l = LayoutHeaderCell(in);
  EXPECT_EQ(l.GlyphY, 3);  // (40 - 16 - 14 - 3) / 2
  EXPECT_EQ(l.TextTop, 22);
  EXPECT_EQ(l.GlyphX, 42);  // centred
  EXPECT_EQ(l.TextLeft, 4);
  in.Layout = TLTHeaderColumnLayout::blGlyphBottom;
  l = LayoutHeaderCell(in);
  EXPECT_EQ(l.TextTop, 3);
  EXPECT_EQ(l.GlyphY, 20);
  // Positions follow the cell's corner.
  in.Left = 200;
  in.Top = 7;
  EXPECT_EQ(LayoutHeaderCell(in).GlyphX, 242);
  EXPECT_EQ(LayoutHeaderCell(in).TextTop, 10);
  EXPECT_FALSE(LayoutHeaderCell(Cell(TAlignment::taCenter, false, false, false)).Computed);
}

}  // namespace
}  // namespace kelm::lazytree
