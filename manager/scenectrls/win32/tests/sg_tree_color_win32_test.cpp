// The tree view and the colour controls in a real scene window with real
// input: clicks on expand buttons and rows, Ctrl and Shift clicks, the
// arrow, Home, End and numeric-pad keys, a child row 19 right of its
// parent and a band under a selected row, drags that re-parent (never
// into the dragged row's own child); the square's, the hue strip's and
// the gradient band's pixels, the alpha bar's gradient over its
// checkerboard, and the drop-down colour box's field following
// a click in its square, taking a typed colour and undoing an emptied one.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <cmath>
#include <cstdlib>
#include <string>

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "classlib/sysutils.h"
#include "scene/sg_popup.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_color_controls.h"
#include "scenectrls/sg_tree_view.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::ClickAt;
using test::MouseAt;
using test::Press;

constexpr int kLeft = 100, kTop = 100;

bool Near(COLORREF got, scene::TsgColor want, int within = 1) {
  const int r = static_cast<int>((want >> 16) & 0xFF), g = static_cast<int>((want >> 8) & 0xFF),
            b = static_cast<int>(want & 0xFF);
  return std::abs(GetRValue(got) - r) <= within && std::abs(GetGValue(got) - g) <= within &&
         std::abs(GetBValue(got) - b) <= within;
}

class TreeColorWindow : public test::SceneWindow {
 protected:
  void SetUp() override { MakeWindow(kLeft, kTop, 520, 420); }
  TsgTreeViewItem* Item(scene::TsgObject* parent, const std::u16string& text) {
    auto* item = New<TsgTreeViewItem>(form);
    item->SetTextProp(text);
    parent->AddObject(item);
    return item;
  }
  // A point of an object in the window's client, rounded.
  static POINT ClientOf(scene::TsgVisualObject* v, float x, float y) {
    const scene::TsgPoint p = v->LocalToAbsolute({x, y});
    return {std::lround(p.X), std::lround(p.Y)};
  }
  static void ClickOn(scene::TsgVisualObject* v, float x, float y) {
    const POINT p = ClientOf(v, x, y);
    ClickAt(kLeft + p.x, kTop + p.y);
  }
  static void ModifiedClickOn(WORD vk, scene::TsgVisualObject* v, float x, float y) {
    const POINT p = ClientOf(v, x, y);
    test::ModifiedClickAt(vk, kLeft + p.x, kTop + p.y);
  }
};

// a (a1, a2 (a2x)), b, c
struct Tree {
  TsgTreeView* view;
  TsgTreeViewItem *a, *a1, *a2, *a2x, *b, *c;
};

TEST_F(TreeColorWindow, ExpandButtonsRowsAndKeys) {
  Tree t{};
  t.view = Add<TsgTreeView>(20, 20, 220, 300);
  t.view->Animated = false;
  t.a = Item(t.view, u"a");
  t.a1 = Item(t.a, u"a1");
  t.a2 = Item(t.a, u"a2");
  t.a2x = Item(t.a2, u"a2x");
  t.b = Item(t.view, u"b");
  t.c = Item(t.view, u"c");
  Show();
  ASSERT_TRUE(test::PumpUntil([&] { return t.a->ExpandButton() != nullptr; }, 2000));
  ASSERT_TRUE(t.a->ExpandButton()->Visible());
  TsgCustomButton* button = t.a->ExpandButton();
  ClickOn(button, button->Width() / 2, button->Height() / 2);
  ASSERT_TRUE(test::PumpUntil([&] { return t.a->IsExpanded(); }, 2000));
  EXPECT_EQ(t.view->FlatCount(), 5);
  // A row: selects it, and the tree takes the keys.
  ClickOn(t.b, 60, 9);
  ASSERT_TRUE(test::PumpUntil([&] { return t.view->Selected() == t.b; }, 2000));
  ASSERT_TRUE(test::PumpUntil([&] { return t.view->IsFocused(); }, 2000));
  struct Step {
    WORD vk;
    TsgTreeViewItem* want;
  };
  for (const Step& s : {Step{VK_UP, t.a2}, Step{VK_UP, t.a1}, Step{VK_END, t.c}, Step{VK_HOME, t.a},
                        Step{VK_DOWN, t.a1}}) {
    Press(s.vk);
    EXPECT_TRUE(test::PumpUntil([&] { return t.view->Selected() == s.want; }, 2000)) << s.vk;
  }
  // Numeric-pad plus and minus on a2.
  Press(VK_DOWN);
  ASSERT_TRUE(test::PumpUntil([&] { return t.view->Selected() == t.a2; }, 2000));
  Press(VK_ADD);
  EXPECT_TRUE(test::PumpUntil([&] { return t.a2->IsExpanded() && t.a2x->Visible(); }, 2000));
  Press(VK_SUBTRACT);
  EXPECT_TRUE(test::PumpUntil([&] { return !t.a2->IsExpanded() && !t.a2x->Visible(); }, 2000));
  // The child row starts 19 right of its parent; the selected row shows
  // the band at its left end, the empty indent in front stays white.
  const POINT parent = ClientOf(t.a, 0, 0), child = ClientOf(t.a2, 0, 0);
  EXPECT_EQ(child.x - parent.x, 19);
  const POINT inBand = ClientOf(t.a2, 2, t.a2->Height() / 2);
  const POINT indent = ClientOf(t.a2, -8, t.a2->Height() / 2);
  EXPECT_TRUE(
      test::PumpUntil([&] { return Pixel(inBand.x, inBand.y) == RGB(0x9D, 0xB9, 0xD6); }, 2000))
      << std::hex << Pixel(inBand.x, inBand.y);
  EXPECT_EQ(Pixel(indent.x, indent.y), RGB(255, 255, 255)) << std::hex << Pixel(indent.x, indent.y);
}

TEST_F(TreeColorWindow, CtrlAndShiftClicksSelectSeveralRows) {
  auto* view = Add<TsgTreeView>(20, 20, 220, 300);
  view->Animated = false;
  view->MultiSelect = true;
  TsgTreeViewItem* items[5];
  for (int i = 0; i < 5; ++i)
    items[i] = Item(view, std::u16string(1, static_cast<char16_t>(u'p' + i)));
  Show();
  ClickOn(items[1], 60, 9);
  ASSERT_TRUE(test::PumpUntil([&] { return view->Selected() == items[1]; }, 2000));
  ModifiedClickOn(VK_SHIFT, items[3], 60, 9);
  ASSERT_TRUE(test::PumpUntil([&] { return view->Selected() == items[3]; }, 2000));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(items[i]->IsSelected(), i >= 1 && i <= 3) << i;
  ModifiedClickOn(VK_CONTROL, items[2], 60, 9);
  EXPECT_TRUE(test::PumpUntil([&] { return !items[2]->IsSelected(); }, 2000));
  EXPECT_TRUE(items[1]->IsSelected());
  EXPECT_TRUE(items[3]->IsSelected());
}

TEST_F(TreeColorWindow, DragsReparentOntoAnotherRowButNotOntoTheirOwnChild) {
  auto* view = Add<TsgTreeView>(20, 20, 220, 300);
  view->Animated = false;
  view->SetAllowDrag(true);
  TsgTreeViewItem* p = Item(view, u"p");
  TsgTreeViewItem* q = Item(view, u"q");
  TsgTreeViewItem* r = Item(view, u"r");
  TsgTreeViewItem* r1 = Item(r, u"r1");
  r->SetIsExpanded(true);
  Show();
  // Pressing the selected row starts the drag; moves and the release go
  // to the row under the pointer.
  auto drag = [&](TsgTreeViewItem* from, TsgTreeViewItem* onto) {
    ClickOn(from, 60, 9);
    EXPECT_TRUE(test::PumpUntil([&] { return view->Selected() == from; }, 2000));
    const POINT a = ClientOf(from, 60, 9), b = ClientOf(onto, 60, 9);
    test::MouseThroughApplication(kLeft + a.x, kTop + a.y, MOUSEEVENTF_LEFTDOWN);
    for (int step = 1; step <= 4; ++step)
      test::MouseThroughApplication(kLeft + a.x + (b.x - a.x) * step / 4,
                                    kTop + a.y + (b.y - a.y) * step / 4);
    test::MouseThroughApplication(kLeft + b.x, kTop + b.y, MOUSEEVENTF_LEFTUP);
  };
  drag(q, p);
  ASSERT_TRUE(test::PumpUntil([&] { return q->Parent() == p; }, 2000))
      << "no drag reached the tree";
  EXPECT_TRUE(p->IsExpanded());
  EXPECT_EQ(q->Level(), 1);
  // The same drag onto its own child: nothing moves.
  ASSERT_TRUE(test::PumpUntil([&] { return r1->Visible() && r1->Position()->Y() < 1000; }, 2000));
  drag(r, r1);
  EXPECT_EQ(r->Parent(), view->Content()) << "dropped into its own child";
  EXPECT_EQ(r1->Parent(), r);
}

TEST_F(TreeColorWindow, SquareStripAndGradientBandPixels) {
  auto* quad = Add<TsgColorQuad>(20, 20, 100, 80);
  quad->SetHue(0.3f);
  // The marker far from the points read: bottom left.
  auto* picker = Add<TsgColorPicker>(150, 20, 15, 100);
  picker->SetHue(0.9f);
  auto* edit = Add<TsgGradientEdit>(20, 150, 220, 30);
  edit->Gradient()->Points()->Clear();
  edit->Gradient()->Points()->AddPoint(0xFF000000, 0);
  edit->Gradient()->Points()->AddPoint(0xFFFFFFFF, 1);
  Show();
  for (auto [x, y] : {std::pair{50, 20}, std::pair{80, 60}, std::pair{30, 40}}) {
    const scene::TsgColor want = scene::sgHSLtoRGB(0.3f, x / 100.0f, 1 - y / 80.0f);
    const COLORREF got = Pixel(20 + x, 20 + y);
    EXPECT_TRUE(Near(got, want)) << x << "," << y << " " << std::hex << got << " " << want;
  }
  EXPECT_TRUE(Near(Pixel(157, 21), scene::sgHSLtoRGB(0.01f, 0.9f, 0.5f), 3))
      << std::hex << Pixel(157, 21);
  EXPECT_TRUE(Near(Pixel(157, 70), scene::sgHSLtoRGB(0.5f, 0.9f, 0.5f), 3))
      << std::hex << Pixel(157, 70);
  // The first stop recoloured: the band's left end follows.
  const COLORREF before = Pixel(20 + 12, 150 + 10);
  EXPECT_LT(GetGValue(before), 0x20) << std::hex << before;
  edit->Gradient()->Points()->Points(0)->SetIntColor(0xFF00FF00);
  edit->Gradient()->Changed();
  edit->Repaint();
  EXPECT_TRUE(test::PumpUntil(
      [&] {
        const COLORREF c = Pixel(20 + 12, 150 + 10);
        return GetGValue(c) > 0xE0 && GetRValue(c) < 0x20;
      },
      2000))
      << std::hex << Pixel(20 + 12, 150 + 10);
}

TEST_F(TreeColorWindow, TheAlphaBarsGradientCoversItsCheckerboardTowardsTheRight) {
  auto* bar = Add<TsgAlphaTrackBar>(20, 20, 300, 30);
  // The thumb away from both ends.
  bar->SetValue(0.5f);
  Show();
  ASSERT_TRUE(test::PumpUntil([&] { return bar->Bitmap() != nullptr; }, 2000));
  scene::TsgShape* part = bar->BackgroundPart();
  const int w = bar->Bitmap()->Width();
  ASSERT_GT(w, 30);
  // Grey cells of row 1: columns whose third is odd.
  int right = w - 2;
  while ((right / 3) % 2 != 1) --right;
  const POINT l = ClientOf(part, 4.5f, 1.5f), r = ClientOf(part, right + 0.5f, 1.5f);
  const COLORREF atLeft = Pixel(l.x, l.y), atRight = Pixel(r.x, r.y);
  EXPECT_LT(GetRValue(atLeft), 0xB8) << std::hex << atLeft;
  EXPECT_GT(GetRValue(atRight), 0xF0) << std::hex << atRight;
}

TEST_F(TreeColorWindow, TheDropDownBoxsFieldFollowsItsSquareAndTakesTypedColours) {
  auto* combo = Add<TsgComboColorBox>(20, 20, 60, 22);
  combo->SetColor("#FF0000FF");
  Show();
  auto* popup = dynamic_cast<scene::TsgPopup*>(combo->Popup());
  ASSERT_NE(popup, nullptr);
  ClickOn(combo, 30, 11);
  ASSERT_TRUE(test::PumpUntil([&] { return popup->IsOpen() && popup->PopupForm(); }, 3000));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(popup->PopupForm()->Handle(), &r));
  TsgColorQuad* quad = combo->Panel()->Quad();
  ASSERT_TRUE(test::PumpUntil([&] { return quad->Width() > 20; }, 2000));
  const scene::TsgPoint p = quad->LocalToAbsolute({quad->Width() / 2, quad->Height() / 4});
  ClickAt(r.left + static_cast<int>(p.X), r.top + static_cast<int>(p.Y));
  EXPECT_TRUE(test::PumpUntil([&] { return quad->Sat() > 0.3f && quad->Sat() < 0.7f; }, 2000))
      << quad->Sat();
  EXPECT_NEAR(quad->Lum(), 0.75f, 0.1f);
  EXPECT_EQ(combo->HexEdit()->Text(), classlib::AsciiToWide(combo->Color()));
  EXPECT_EQ(combo->Color(), scene::sgColorToStr(combo->Panel()->ColorValue()));
  EXPECT_NE(combo->Color(), "#FF0000FF");
  // Typed into the field and entered: a colour is taken; an emptied field
  // gets the colour back.
  TsgTextBox* hex = combo->HexEdit();
  const scene::TsgPoint h = hex->LocalToAbsolute({hex->Width() / 2, hex->Height() / 2});
  ClickAt(r.left + static_cast<int>(h.X), r.top + static_cast<int>(h.Y));
  ASSERT_TRUE(test::PumpUntil([&] { return hex->IsFocused(); }, 2000));
  auto clear = [&] {
    Press(VK_END);
    for (size_t i = hex->Text().size(); i > 0; --i) Press(VK_BACK);
  };
  clear();
  Press('3', {VK_SHIFT});
  for (char c : std::string("ff00ff00")) Press(static_cast<WORD>(c >= 'a' ? c - 'a' + 'A' : c));
  EXPECT_TRUE(test::PumpUntil([&] { return hex->Text() == u"#ff00ff00"; }, 2000));
  Press(VK_RETURN);
  EXPECT_TRUE(test::PumpUntil([&] { return combo->Color() == "#FF00FF00"; }, 2000))
      << combo->Color();
  clear();
  EXPECT_TRUE(test::PumpUntil([&] { return hex->Text().empty(); }, 2000));
  Press(VK_RETURN);
  EXPECT_TRUE(test::PumpUntil([&] { return hex->Text() == u"#FF00FF00"; }, 2000));
  EXPECT_EQ(combo->Color(), "#FF00FF00");
}

}  // namespace
}  // namespace kelm::scenectrls
