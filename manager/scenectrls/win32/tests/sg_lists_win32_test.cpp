// List, combo and text boxes in a real scene window with real input: a
// combo box's drop-down (its window's height, a click that chooses) and its
// chosen item drawn inside it at its content part's width, before and after
// a drop-down, typing, Shift+Home, Ctrl+C and Shift+Insert
// through the real clipboard, a drag selecting text, a shift-click range,
// an item dragged onto another, an image list's picture dragged out, an
// input-method composition, and pixels of a selection band, an alternating
// row and a password circle.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/clipbrd.h"
#include "classlib/forms.h"
#include "scene/sg_primitives.h"
#include "scene/sg_popup.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_text_box.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::ClickAt;
using test::MouseAt;

using test::Press;
using test::TypeLetters;

constexpr int kLeft = 100, kTop = 100;

class ListsWindow : public test::SceneWindow {
 protected:
  void SetUp() override { MakeWindow(kLeft, kTop, 500, 400); }
  static TsgListBoxItem* Item(scene::TsgObject* box, const std::u16string& text, float h = 20) {
    auto* item = New<TsgListBoxItem>(box->Owner());
    item->SetHeight(h);
    item->SetTextProp(text);
    box->AddObject(item);
    return item;
  }
  // A point of an object in the main window's client, rounded.
  POINT ClientOf(scene::TsgVisualObject* v, float x, float y) {
    const scene::TsgPoint p = v->LocalToAbsolute({x, y});
    return {std::lround(p.X), std::lround(p.Y)};
  }
  void ClickOn(scene::TsgVisualObject* v, float x, float y) {
    const POINT p = ClientOf(v, x, y);
    ClickAt(kLeft + p.x, kTop + p.y);
  }
};

TEST_F(ListsWindow, AComboBoxOpensItsListAndAClickChooses) {
  auto* combo = Add<TsgComboBox>(20, 20, 120, 22);
  combo->SetItemHeight(19);
  for (const char16_t* s : {u"one", u"two", u"three"}) Item(combo, s, 19);
  Show();
  auto* popup = dynamic_cast<scene::TsgPopup*>(combo->DropDownPopup());
  ASSERT_NE(popup, nullptr);
  ClickOn(combo, 30, 11);
  ASSERT_TRUE(test::PumpUntil([&] { return popup->IsOpen() && popup->PopupForm(); }, 3000));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(popup->PopupForm()->Handle(), &r));
  EXPECT_EQ(r.bottom - r.top, 61);
  EXPECT_EQ(r.right - r.left, 120);
  // The second item, in the popup's own window.
  TsgListBoxItem* second = combo->ListBox()->ItemByIndex(1);
  ASSERT_TRUE(test::PumpUntil([&] { return second->Position()->Y() < 1000; }, 2000));
  const scene::TsgPoint p = second->LocalToAbsolute({20, second->Height() / 2});
  ClickAt(r.left + static_cast<int>(p.X), r.top + static_cast<int>(p.Y));
  EXPECT_TRUE(test::PumpUntil([&] { return !popup->IsOpen(); }, 3000));
  EXPECT_EQ(combo->ItemIndex(), 1);
}

TEST_F(ListsWindow, AComboBoxShowsItsChosenItemInsideItself) {
  auto* combo = Add<TsgComboBox>(150, 120, 140, 24);
  for (const char16_t* s : {u"one", u"WWWW"}) Item(combo, s, 19);
  combo->SetItemIndex(1);
  Show();
  // Dark text pixels: inside the box's "Content" part, and none at the
  // scene's origin where an item painted without its parent would land.
  auto* part = dynamic_cast<scene::TsgVisualObject*>(combo->FindResource("Content"));
  ASSERT_NE(part, nullptr);
  auto darkIn = [this](POINT from, POINT to) {
    int n = 0;
    for (int y = from.y; y < to.y; ++y)
      for (int x = from.x; x < to.x; ++x)
        if (GetRValue(Pixel(x, y)) < 0x60) ++n;
    return n;
  };
  EXPECT_GT(darkIn(ClientOf(part, 1, 1), ClientOf(part, part->Width() - 1, part->Height() - 1)), 4);
  EXPECT_EQ(darkIn({0, 0}, {140, 24}), 0);
}

// The chosen item is drawn at the width of the box's content part, before
// the list first drops down (its items still parked at a width of their
// own) and after (laid out at the list's width), and its text as wide as
// the list draws it.
TEST_F(ListsWindow, AHudComboDrawsItsChosenItemAtTheContentWidthBeforeAndAfterADropDown) {
  auto* combo = Add<TsgHudStringComboBox>(40, 60, 130, 22);
  combo->Items()->Add(u"HUD text");
  combo->Items()->Add(u"second");
  combo->SetItemIndex(0);
  Show();
  auto* part = dynamic_cast<scene::TsgVisualObject*>(combo->FindResource("Content"));
  ASSERT_NE(part, nullptr);
  const POINT partFrom = ClientOf(part, 0, 0);
  const POINT partTo = ClientOf(part, part->Width(), part->Height());
  // The columns and rows of white text in a rectangle of the screen.
  struct Ink {
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    int Width() const { return right - left; }
  };
  auto inkIn = [](POINT from, POINT to) {
    Ink k;
    HDC dc = GetDC(nullptr);
    for (int y = from.y; y < to.y; ++y)
      for (int x = from.x; x < to.x; ++x)
        if (GetRValue(GetPixel(dc, x, y)) > 0xA0) {
          k.left = std::min(k.left, x);
          k.right = std::max(k.right, x + 1);
          k.top = std::min(k.top, y);
          k.bottom = std::max(k.bottom, y + 1);
        }
    ReleaseDC(nullptr, dc);
    return k;
  };
  // From inside the box's rounded edge to the content part's right edge
  // (the arrow beyond it is white too), in the main window's client.
  auto boxInk = [&] {
    UpdateWindow(host->Handle());
    const POINT box = ClientOf(combo, 3, 3);
    Ink k = inkIn({kLeft + box.x, kTop + box.y}, {kLeft + partTo.x, kTop + box.y + 16});
    k.left -= kLeft;
    k.right -= kLeft;
    return k;
  };
  const Ink before = boxInk();

  auto* popup = dynamic_cast<scene::TsgPopup*>(combo->DropDownPopup());
  ASSERT_NE(popup, nullptr);
  ClickOn(combo, 30, 11);
  ASSERT_TRUE(test::PumpUntil([&] { return popup->IsOpen() && popup->PopupForm(); }, 3000));
  TsgListBoxItem* first = combo->ListBox()->ItemByIndex(0);
  ASSERT_TRUE(test::PumpUntil([&] { return first->Position()->Y() < 1000; }, 2000));
  UpdateWindow(popup->PopupForm()->Handle());
  RECT pr{};
  ASSERT_TRUE(GetWindowRect(popup->PopupForm()->Handle(), &pr));
  const scene::TsgPoint a = first->LocalToAbsolute({2, 2});
  const scene::TsgPoint b = first->LocalToAbsolute({first->Width() - 2, first->Height() - 2});
  const Ink listed = inkIn({pr.left + std::lround(a.X), pr.top + std::lround(a.Y)},
                           {pr.left + std::lround(b.X), pr.top + std::lround(b.Y)});
  combo->DropDown();  // closes it again
  ASSERT_TRUE(test::PumpUntil([&] { return !popup->IsOpen(); }, 3000));
  combo->Repaint();
  const Ink after = boxInk();

  ASSERT_GT(before.Width(), 0);
  ASSERT_GT(listed.Width(), 0);
  for (const Ink& k : {before, after}) {
    EXPECT_GE(k.left, partFrom.x);
    EXPECT_LE(k.right, partTo.x);
    // Centred in the part, as the string box aligns its items.
    EXPECT_NEAR((k.left + k.right) / 2.0, (partFrom.x + partTo.x) / 2.0, 2);
    // Neither stretched nor squeezed: as wide as in the list.
    EXPECT_NEAR(k.Width(), listed.Width(), 1);
  }
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.right, after.right);
  EXPECT_EQ(before.top, after.top);
  EXPECT_EQ(before.bottom, after.bottom);
}

TEST_F(ListsWindow, TypingSelectingCopyingAndPastingThroughTheClipboard) {
  auto* box = Add<TsgTextBox>(20, 60, 200, 24);
  box->Font()->SetFamily("DejaVu Sans");
  Show();
  ClickOn(box, 50, 12);
  ASSERT_TRUE(test::PumpUntil([&] { return box->IsFocused(); }, 2000));
  TypeLetters("abc");
  ASSERT_TRUE(test::PumpUntil([&] { return box->Text() == u"abc"; }, 2000));
  Press(VK_HOME, {VK_SHIFT});
  EXPECT_EQ(box->SelText(), u"abc");
  EXPECT_EQ(box->SelStart(), 0);
  Press('C', {VK_CONTROL});
  EXPECT_EQ(classlib::Clipboard()->AsText(), u"abc");
  Press(VK_END);
  classlib::Clipboard()->SetAsText(u"de");
  Press(VK_INSERT, {VK_SHIFT});
  EXPECT_TRUE(test::PumpUntil([&] { return box->Text() == u"abcde"; }, 2000));
  // A drag over "cd" from its left to its right.
  const float y = 12;
  const POINT from = ClientOf(box, box->CaretX(2) + 1, y), to = ClientOf(box, box->CaretX(4), y);
  MouseAt(kLeft + from.x, kTop + from.y);
  MouseAt(kLeft + from.x, kTop + from.y, MOUSEEVENTF_LEFTDOWN);
  MouseAt(kLeft + (from.x + to.x) / 2, kTop + to.y);
  MouseAt(kLeft + to.x, kTop + to.y);
  MouseAt(kLeft + to.x, kTop + to.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(test::PumpUntil([&] { return box->SelText() == u"cd"; }, 2000))
      << std::string(box->SelText().begin(), box->SelText().end());
}

TEST_F(ListsWindow, AShiftClickSelectsARangeShownAsABand) {
  auto* list = Add<TsgListBox>(20, 20, 200, 200);
  list->Animated = false;
  list->SetMultiSelect(true);
  for (int i = 0; i < 6; ++i) Item(list, std::u16string(1, static_cast<char16_t>(u'a' + i)));
  Show();
  ClickOn(list->ItemByIndex(1), 150, 10);
  ASSERT_TRUE(test::PumpUntil([&] { return list->ItemIndex() == 1; }, 2000));
  const POINT four = ClientOf(list->ItemByIndex(4), 150, 10);
  test::ModifiedClickAt(VK_SHIFT, kLeft + four.x, kTop + four.y);
  ASSERT_TRUE(test::PumpUntil([&] { return list->ItemIndex() == 4; }, 2000));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list->ItemByIndex(i)->IsSelected(), i >= 1 && i <= 4) << i;
  // The band's fill on a selected row, away from its text; white below.
  const POINT in = ClientOf(list->ItemByIndex(3), 150, 10);
  const POINT out = ClientOf(list->ItemByIndex(5), 150, 10);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(in.x, in.y) == RGB(0x9D, 0xB9, 0xD6); }, 2000))
      << std::hex << Pixel(in.x, in.y);
  EXPECT_EQ(Pixel(out.x, out.y), RGB(255, 255, 255)) << std::hex << Pixel(out.x, out.y);
}

// Records each drag notice as "source onto destination".
struct DragNotices : classlib::TObject {
  void Notice(TsgListBoxItem* source, TsgListBoxItem* dest, bool) {
    Notices.push_back(source->Text() + u" onto " + dest->Text());
  }
  std::vector<std::u16string> Notices;
};

TEST_F(ListsWindow, TheCurrentItemDraggedOntoAnotherTradesPlacesWithIt) {
  auto* list = Add<TsgListBox>(20, 20, 200, 200);
  list->Animated = false;
  list->SetAllowDrag(true);
  for (int i = 0; i < 4; ++i) Item(list, std::u16string(1, static_cast<char16_t>(u'a' + i)));
  auto* button = Add<TsgButton>(300, 20, 80, 22);
  DragNotices recorder;
  const std::vector<std::u16string>& notices = recorder.Notices;
  list->OnDragChange = classlib::EventOf<&DragNotices::Notice>(&recorder);
  Show();
  TsgListBoxItem* a = list->ItemByIndex(0);
  list->SetItemIndex(0);
  // Pressing the current item starts the drag; the button stays down over
  // the moves and comes up over the third item.
  const POINT from = ClientOf(a, 150, 10), to = ClientOf(list->ItemByIndex(2), 150, 10);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y, MOUSEEVENTF_LEFTDOWN);
  test::MouseThroughApplication(kLeft + from.x, kTop + (from.y + to.y) / 2);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y - 1);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(test::PumpUntil([&] { return list->ItemByIndex(2) == a; }, 2000));
  EXPECT_EQ(notices, std::vector<std::u16string>{u"a onto c"});
  EXPECT_EQ(list->ItemByIndex(0)->Text(), u"c");
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(list->DragOverItem(), nullptr);
  // Laid out again: the dragged item now sits where the third one was.
  EXPECT_TRUE(test::PumpUntil([&] { return a->Position()->Y() == 40; }, 2000))
      << a->Position()->Y();
  // The scene's mouse is free again: moving over a button reaches it.
  EXPECT_EQ(host->GetCaptured(), nullptr);
  const POINT over = ClientOf(button, 40, 11);
  test::MouseThroughApplication(kLeft + over.x, kTop + over.y);
  test::MouseThroughApplication(kLeft + over.x + 1, kTop + over.y);
  EXPECT_TRUE(test::PumpUntil([&] { return button->IsMouseOver(); }, 2000));
}

// A drop target taking anything, keeping what was dropped.
struct DropProbe : classlib::TObject {
  classlib::TObject* source = nullptr;
  int drops = 0;
  void Over(classlib::TObject*, const scene::TsgDragObject&, const scene::TsgPoint&, bool& accept) {
    accept = true;
  }
  void Drop(classlib::TObject*, const scene::TsgDragObject& data, const scene::TsgPoint&) {
    source = data.Source;
    ++drops;
  }
};

TEST_F(ListsWindow, AnImageListDragsThePictureOfTheItemPressed) {
  auto* list = Add<TsgImageListBox>(20, 20, 200, 200);
  list->Animated = false;
  list->DragMode = scene::sgDragAutomatic;
  std::vector<scene::TsgImage*> pictures;
  for (int i = 0; i < 3; ++i) {
    auto* item = New<TsgImageListBoxItem>(form);
    item->SetHeight(40);
    auto* picture = New<scene::TsgImage>(form);
    picture->Bitmap()->SetSize(8, 8);
    picture->SetAlign(scene::vaClient);
    picture->SetHitTest(false);
    item->AddObject(picture);
    item->SetTagObject(picture);
    list->AddObject(item);
    pictures.push_back(picture);
  }
  auto* target = Add<scene::TsgRectangle>(300, 20, 100, 100);
  DropProbe probe;
  target->OnDragOver = classlib::EventOf<&DropProbe::Over>(&probe);
  target->OnDragDrop = classlib::EventOf<&DropProbe::Drop>(&probe);
  Show();
  // The press makes the second item current, then the drag starts.
  const POINT from = ClientOf(list->ItemByIndex(1), 150, 20), to = ClientOf(target, 50, 50);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y);
  test::MouseThroughApplication(kLeft + from.x, kTop + from.y, MOUSEEVENTF_LEFTDOWN);
  test::MouseThroughApplication(kLeft + (from.x + to.x) / 2, kTop + to.y);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y - 1);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y);
  test::MouseThroughApplication(kLeft + to.x, kTop + to.y, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(test::PumpUntil([&] { return probe.drops > 0; }, 2000));
  EXPECT_EQ(probe.drops, 1);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_EQ(probe.source, pictures[1]);
  // The press that started it is over: the scene's mouse is free again.
  EXPECT_EQ(host->GetCaptured(), nullptr);
}

TEST_F(ListsWindow, AlternatingRowsAndPasswordCircles) {
  auto* list = Add<TsgListBox>(20, 20, 200, 120);
  list->Animated = false;
  for (int i = 0; i < 4; ++i) Item(list, u"");
  list->SetAlternatingRowBackground(true);
  auto* box = Add<TsgTextBox>(20, 200, 200, 30);
  box->Font()->SetSize(20);
  box->SetPassword(true);
  box->SetText(u"abc");
  Show();
  const POINT even = ClientOf(list->ItemByIndex(0), 100, 10);
  const POINT odd = ClientOf(list->ItemByIndex(1), 100, 10);
  EXPECT_EQ(Pixel(even.x, even.y), RGB(255, 255, 255));
  // White under #20000000.
  const COLORREF c = Pixel(odd.x, odd.y);
  EXPECT_NEAR(GetRValue(c), 223, 2) << std::hex << c;
  EXPECT_EQ(GetRValue(c), GetBValue(c));
  // The first circle's centre: side 9 from the content's left, centred.
  const scene::TsgRect cr = box->ContentRect();
  const POINT centre = ClientOf(box, cr.Left + 4.5f, (cr.Top + cr.Bottom) / 2);
  const POINT gap = ClientOf(box, cr.Left + 9.5f + 30, (cr.Top + cr.Bottom) / 2);
  EXPECT_LT(GetRValue(Pixel(centre.x, centre.y)), 0x40) << std::hex << Pixel(centre.x, centre.y);
  EXPECT_EQ(Pixel(gap.x, gap.y), RGB(255, 255, 255));
}

TEST_F(ListsWindow, AComposedStringArrivesOnceAtTheCaret) {
  auto* box = Add<TsgTextBox>(20, 60, 200, 24);
  box->Font()->SetFamily("DejaVu Sans");
  box->SetText(u"xy");
  Show();
  ClickOn(box, 50, 12);
  ASSERT_TRUE(test::PumpUntil([&] { return box->IsFocused(); }, 2000));
  Press(VK_END);
  const float caret = box->CaretX(2), top = box->ContentRect().Top;
  HIMC imc = ImmGetContext(host->Handle());
  ASSERT_NE(imc, nullptr);
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t text[] = L"ab";
  ASSERT_TRUE(ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(text), 4, nullptr, 0));
  ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  test::PumpFor(100);
  EXPECT_EQ(box->Text(), u"xyab");
  COMPOSITIONFORM cf{};
  ASSERT_TRUE(ImmGetCompositionWindow(imc, &cf));
  ImmReleaseContext(host->Handle(), imc);
  EXPECT_EQ(cf.ptCurrentPos.y, static_cast<LONG>(60 + top));
  EXPECT_TRUE(cf.ptCurrentPos.x == static_cast<LONG>(20 + caret) ||
              cf.ptCurrentPos.x == static_cast<LONG>(20 + box->CaretX(4)))
      << cf.ptCurrentPos.x << " " << caret;
}

}  // namespace
}  // namespace kelm::scenectrls
