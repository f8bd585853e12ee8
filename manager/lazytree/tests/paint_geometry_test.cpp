// Line images over a small tree in each mode, their band look, the check
// image table, the button offset and the row's centre line.
#include "lazytree/paint_geometry.h"

#include <gtest/gtest.h>

#include <string>

#include "lazytree/lazy_tree_view.h"

namespace kelm::lazytree {
namespace {

// Minimal concrete tree with a root, enough for the paint geometry functions.
class TPlainTree : public TLazyTreeView {
 public:
  explicit TPlainTree(classlib::TObject* sender) : TLazyTreeView(sender) { CreateRootNode(); }
};

// Letters for line types, one per level: . none, b bottom-right, | top-down,
// + top-down-right, - right, t top-right, L left, _ left-bottom.
std::string Show(const TLineImage& lines) {
  std::string s;
  // Each line type's numeric value indexes the letter string, so this holds only while the enum
  // keeps that order.
  for (TLTLineType t : lines) s += ".b|+-tL_"[t];
  return s;
}

// a (a1, a2 (a2x)), b, c
class LineImages : public ::testing::Test {
 protected:
  void SetUp() override {
    a = tree.AddChild(nullptr);
    a1 = tree.AddChild(a);
    a2 = tree.AddChild(a);
    a2x = tree.AddChild(a2);
    b = tree.AddChild(nullptr);
    c = tree.AddChild(nullptr);
  }
  classlib::TObject sender;
  TPlainTree tree{&sender};
  PLazyNode a, a1, a2, a2x, b, c;
};

// An image has one entry per level, plus one for the root column when the root is shown; e.g. a2x
// with the root gives "|.t": a has later siblings, a2 is a's last child, and a2x is the last
// child.
TEST_F(LineImages, EveryModeOverTheTree) {
  struct TCase {
    const char* name;
    bool lines, root, above;
    const char* expected[6];  // a, a1, a2, a2x, b, c
  } cases[] = {
      {"lines with the root", true, true, false, {"b", "|+", "|t", "|.t", "+", "t"}},
      {"lines without the root", true, false, false, {"", "+", "t", ".t", "", ""}},
      {"no lines", false, true, false, {".", "..", "..", "...", ".", "."}},
      {"children above, with the root", true, true, true, {"b", ".b", ".+", ".|b", "+", "t"}},
      {"children above, without the root", true, false, true, {"", "b", "+", "|b", "", ""}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const PLazyNode nodes[] = {a, a1, a2, a2x, b, c};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(Show(GetLineImage(tree, nodes[i], t.lines, t.root, t.above)), t.expected[i]) << i;
  }
}

// The flags alone decide which sibling is last shown: hiding c ends the lines at b, and hiding b
// as well leaves a as the only top-level node shown.
TEST_F(LineImages, HiddenSiblingsEndTheLinesEarlier) {
  c->Exclude(nsVisible);  // only the flag: the lines read nothing else
  EXPECT_EQ(Show(GetLineImage(tree, b, true, true, false)), "t") << "b is the last one shown";
  b->Exclude(nsVisible);  // only the flag: the lines read nothing else
  EXPECT_EQ(Show(GetLineImage(tree, a, true, true, false)), "-") << "the only one shown";
  EXPECT_EQ(Show(GetLineImage(tree, a2x, true, true, false)), "..t") << "a passes nothing on";
  a1->Exclude(nsVisible);  // only the flag: the lines read nothing else
  EXPECT_EQ(Show(GetLineImage(tree, a2, true, true, true)), ".b") << "above: no previous shown";
}

// Each string is parsed back into line types with the same letters; expanding turns the final
// column from _ into L in the "|+" case.
TEST_F(LineImages, BandsFollowTheLineImage) {
  struct TCase {
    const char* lines;
    bool expanded;
    const char* bands;
  } cases[] = {
      {"|+", false, "L_"},   {"|.t", false, "___"}, {"b", false, "_"}, {"|+", true, "LL"},
      {"||t", false, "L__"}, {".|", false, "LL"},   {"", false, ""},
  };
  for (const TCase& t : cases) {
    TLineImage lines;
    for (const char* p = t.lines; *p; ++p)
      lines.push_back(static_cast<TLTLineType>(std::string(".b|+-tL_").find(*p)));
    EXPECT_EQ(Show(GetBandImage(lines, t.expanded)), t.bands) << t.lines;
  }
}

// An index of -1 means no image, given here for ctNone; mixed states of radio buttons and buttons
// share index 17.
TEST(CheckImages, IndexTable) {
  struct TCase {
    TCheckType type;
    TCheckState state;
    bool disabled, hot;
    int expected;
  } cases[] = {
      {ctNone, csCheckedNormal, false, false, -1},
      {ctCheckBox, csUncheckedNormal, false, false, 9},
      {ctCheckBox, csUncheckedNormal, false, true, 10},
      {ctCheckBox, csUncheckedPressed, false, true, 11},
      {ctCheckBox, csUncheckedNormal, true, true, 12},
      {ctTriStateCheckBox, csCheckedNormal, false, false, 13},
      {ctTriStateCheckBox, csCheckedPressed, false, false, 15},
      {ctCheckBox, csMixedNormal, false, true, 18},
      {ctCheckBox, csMixedPressed, true, false, 20},
      {ctRadioButton, csUncheckedNormal, false, false, 1},
      {ctRadioButton, csCheckedNormal, false, true, 6},
      {ctRadioButton, csCheckedPressed, false, false, 7},
      {ctRadioButton, csMixedNormal, false, false, 17},
      {ctButton, csUncheckedNormal, false, false, 21},
      {ctButton, csCheckedNormal, false, true, 22},
      {ctButton, csCheckedPressed, true, false, 24},
      {ctButton, csMixedNormal, false, false, 17},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CheckImageIndex(c.type, c.state, c.disabled, c.hot), c.expected)
        << int(c.type) << " " << int(c.state) << " " << c.disabled << c.hot;
}

// The results match (indent - width) / 2, rounded half to even, plus one indent per level beyond
// the first unless fixed; e.g. 20 - 9 = 11, halved 5.5, rounds to 6, and three levels add 2 * 18.
TEST(RowGeometry, ButtonXRoundsHalvesToEven) {
  struct TCase {
    int indent, width;
    uint32_t levels;
    bool fixed;
    int expected;
  } cases[] = {
      {18, 9, 1, false, 4},                                 // 4.5
      {16, 9, 1, false, 4},                                 // 3.5
      {19, 9, 1, false, 5},          {20, 9, 1, false, 6},  // 5.5
      {8, 9, 1, false, 0},                                  // -0.5
      {6, 9, 1, false, -2},                                 // -1.5
      {18, 9, 3, false, 4 + 2 * 18}, {18, 9, 3, true, 4},  {18, 9, 0, false, 4},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ButtonX(c.indent, c.width, c.levels, c.fixed), c.expected)
        << c.indent << " " << c.width << " " << c.levels;
}

// From the bottom, 25 - 5 gives 20; from the top, the value is 5; a third of an 18 row is 5.94,
// which rounds to 6.
TEST(RowGeometry, CentreLineByNodeAlignment) {
  struct TCase {
    const char* name;
    TLTNodeAlignment alignment;
    int align, height, image, button, expected;
  } cases[] = {
      {"from the bottom", naFromBottom, 5, 25, 16, 9, 20},
      {"from the top", naFromTop, 5, 25, 16, 9, 5},
      {"proportional to the images", naProportional, 50, 25, 16, 9, 5 + 8},  // 4.5 rounds up
      {"proportional to the button", naProportional, 50, 25, 0, 9, 8 + 4},
      {"proportional to the row", naProportional, 50, 25, 0, 0, 13},  // 12.5 rounds up
      {"a third of the row", naProportional, 33, 18, 0, 0, 6},
      {"an image taller than the row", naProportional, 50, 10, 32, 0, -11 + 16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComputeVAlign(c.alignment, c.align, c.height, c.image, c.button), c.expected);
  }
  // -12.5 rounds away from zero to -13; a zero divisor gives -1.
  EXPECT_EQ(MulDivRound(-25, 50, 100), -13) << "halves away from zero";
  EXPECT_EQ(MulDivRound(7, 3, 0), -1);
}

// Each case checked by what the rectangles are for: the scrolled part and
// the sampled strips tile the new place exactly, the scrolled part and the
// drawn strips the old place.
TEST(ComputeDragRects, MovesTable) {
  struct TCase {
    const char* name;
    int dx, dy;
    TCellRect scroll, sample1, sample2, draw1, draw2;
  } cases[] = {
      {"no move", 0, 0, {}, {}, {}, {}, {}},
      {"right", 3, 0, {3, 0, 20, 10}, {17, 0, 20, 10}, {}, {0, 0, 3, 10}, {}},
      {"left", -3, 0, {0, 0, 17, 10}, {0, 0, 3, 10}, {}, {17, 0, 20, 10}, {}},
      {"down", 0, 4, {0, 4, 20, 10}, {}, {0, 6, 20, 10}, {}, {0, 0, 20, 4}},
      {"up", 0, -4, {0, 0, 20, 6}, {}, {0, 0, 20, 4}, {}, {0, 6, 20, 10}},
      {"right and down",
       3,
       4,
       {3, 4, 20, 10},
       {17, 0, 20, 10},
       {0, 6, 17, 10},
       {0, 0, 3, 10},
       {3, 0, 20, 4}},
      {"left and up",
       -3,
       -4,
       {0, 0, 17, 6},
       {0, 0, 3, 10},
       {3, 0, 20, 4},
       {17, 0, 20, 10},
       {0, 6, 17, 10}},
      {"a whole width", 20, 1, {}, {0, 0, 20, 10}, {}, {0, 0, 20, 10}, {}},
      {"more than the height", 0, -11, {}, {0, 0, 20, 10}, {}, {0, 0, 20, 10}, {}},
  };
  // Empty rects count as zero area, so unused strips add nothing to the tiling sums.
  auto area = [](const TCellRect& r) {
    return r.Empty() ? 0 : (r.Right - r.Left) * (r.Bottom - r.Top);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCellRects r = ComputeDragRects(20, 10, c.dx, c.dy);
    EXPECT_EQ(r.Clip, (TCellRect{0, 0, 20, 10}));
    EXPECT_EQ(r.Scroll, c.scroll);
    EXPECT_EQ(r.Sample1, c.sample1);
    EXPECT_EQ(r.Sample2, c.sample2);
    EXPECT_EQ(r.Draw1, c.draw1);
    EXPECT_EQ(r.Draw2, c.draw2);
    // With no move every rect is empty, so the tiling sums are skipped.
    if (c.dx != 0 || c.dy != 0) {
      EXPECT_EQ(area(r.Scroll) + area(r.Sample1) + area(r.Sample2), 200) << "the new place";
      EXPECT_EQ(area(r.Scroll) + area(r.Draw1) + area(r.Draw2), 200) << "the old place";
    }
  }
  // A zero-width image yields no sample strip.
  EXPECT_TRUE(ComputeDragRects(0, 10, 3, 3).Sample1.Empty()) << "an empty image";
}

// Distances up to 7 on both axes give the all-directions cursor and 9 picks a direction; with one
// axis scrollable only that axis's sign matters, and with neither there is no cursor.
TEST(PanningCursorName, ByDistanceAndScrollableDirections) {
  struct TCase {
    int dx, dy;
    bool horizontal, vertical;
    const char16_t* expected;
  } cases[] = {
      {0, 0, true, true, u"LT_MOVEALL"},   {7, -7, true, true, u"LT_MOVEALL"},
      {7, 0, true, false, u"LT_MOVEEW"},   {0, 7, false, true, u"LT_MOVENS"},
      {-9, -9, true, true, u"LT_MOVENW"},  {-9, 8, true, true, u"LT_MOVEW"},
      {-9, 9, true, true, u"LT_MOVESW"},   {8, -20, true, true, u"LT_MOVEN"},
      {-8, 20, true, true, u"LT_MOVES"},   {9, -9, true, true, u"LT_MOVENE"},
      {9, 0, true, true, u"LT_MOVEE"},     {9, 9, true, true, u"LT_MOVESE"},
      {-30, 30, true, false, u"LT_MOVEW"}, {30, -30, true, false, u"LT_MOVEE"},
      {30, -30, false, true, u"LT_MOVEN"}, {-30, 30, false, true, u"LT_MOVES"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dx << "," << c.dy << " h" << c.horizontal << " v" << c.vertical);
    const char16_t* name = PanningCursorName(c.dx, c.dy, c.horizontal, c.vertical);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), c.expected);
  }
  EXPECT_EQ(PanningCursorName(30, 30, false, false), nullptr);
}

}  // namespace
}  // namespace kelm::lazytree
