// The memo in a real scene window with real input: typing, Shift+arrows,
// Ctrl+C and Ctrl+V through the real clipboard, Backspace over CR LF, a
// double click selecting a word, MaxLength, a wheel notch, an input-method
// composition, the real menu's Undo, the selection's colour by focus, and
// a text wider or taller than the box drawn where the bars and keys put it.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "classlib/classdef.h"
#include "classlib/clipbrd.h"
#include "classlib/forms.h"
#include "classlib/timers.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_tracks.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::MouseAt;

using test::KeyEvent;
using test::Press;
using test::TypeLetters;

class MemoWindow : public test::SceneWindow {
 protected:
  void SetUp() override {
    MakeWindow(100, 100, 400, 300);
    memo = New<TsgMemo>(form);
    memo->SetBounds(20, 20, 240, 120);
    memo->Font()->SetFamily("DejaVu Sans");
    memo->Animated = false;
    root->AddObject(memo);
  }
  // A click at the memo's middle.
  void ShowAndFocus() {
    Show();
    const int x = 100 + static_cast<int>(memo->Position()->X() + memo->Width() / 2);
    const int y = 100 + static_cast<int>(memo->Position()->Y() + memo->Height() / 2);
    MouseAt(x, y);
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(test::PumpUntil([&] { return memo->IsFocused(); }, 2000));
  }
  // A dark pixel in the memo's rectangle [left, right) x [top, bottom)
  // (the memo's own coordinates): the black text, not the white ground,
  // the bluish selection or the grey frame. The window's pixels are read
  // once, as a block.
  bool InkIn(float left, float top, float right, float bottom) {
    const int x0 = static_cast<int>(memo->Position()->X() + std::ceil(left));
    const int y0 = static_cast<int>(memo->Position()->Y() + std::ceil(top));
    const int w = static_cast<int>(std::ceil(right) - std::ceil(left));
    const int h = static_cast<int>(std::ceil(bottom) - std::ceil(top));
    if (w <= 0 || h <= 0) return false;
    UpdateWindow(host->Handle());
    HDC dc = GetDC(host->Handle());
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bitmap);
    BitBlt(mem, 0, 0, w, h, dc, x0, y0, SRCCOPY);
    bool ink = false;
    const auto* px = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < w * h && !ink; ++i)
      ink = (px[i] & 0xFF) < 0x80 && (px[i] >> 8 & 0xFF) < 0x80 && (px[i] >> 16 & 0xFF) < 0x80;
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(host->Handle(), dc);
    return ink;
  }
  TsgMemo* memo = nullptr;
};

TEST_F(MemoWindow, TypingSelectingCopyingPastingAndBackspacingAPair) {
  ShowAndFocus();
  TypeLetters("ab cd");
  EXPECT_TRUE(test::PumpUntil([&] { return memo->Text() == u"ab cd"; }, 2000));
  Press(VK_LEFT, {VK_SHIFT});
  Press(VK_LEFT, {VK_SHIFT});
  EXPECT_EQ(memo->GetSelText(), u"cd");
  Press('C', {VK_CONTROL});
  EXPECT_EQ(classlib::Clipboard()->AsText(), u"cd");
  Press(VK_END);
  Press(VK_RETURN);
  Press('V', {VK_CONTROL});
  EXPECT_TRUE(test::PumpUntil([&] { return memo->Text() == u"ab cd\r\ncd"; }, 2000));
  for (int i = 0; i < 3; ++i) Press(VK_BACK);
  EXPECT_TRUE(test::PumpUntil([&] { return memo->Text() == u"ab cd"; }, 2000));
  // The menu's Undo restores what the Backspaces took, as one step.
  EXPECT_TRUE(memo->Undo());
  EXPECT_EQ(memo->Text(), u"ab cd\r\ncd");
}

TEST_F(MemoWindow, ADoubleClickSelectsAWordAndMaxLengthHolds) {
  memo->SetText(u"alpha beta");
  ShowAndFocus();
  scene::TsgRect cr;
  memo->ContentRect(cr);
  const scene::TsgPoint p = memo->CaretToPoint({0, 8});
  const int x = 100 + 20 + static_cast<int>(p.X), y = 100 + 20 + static_cast<int>(p.Y + 6);
  MouseAt(x, y);
  for (int i = 0; i < 2; ++i) {
    MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
    MouseAt(x, y, MOUSEEVENTF_LEFTUP);
  }
  EXPECT_TRUE(test::PumpUntil([&] { return memo->GetSelText() == u"beta"; }, 2000))
      << std::string(memo->GetSelText().begin(), memo->GetSelText().end());
  memo->SetMaxLength(12);
  Press(VK_END);
  TypeLetters("xyzw");
  test::PumpFor(50);
  EXPECT_EQ(memo->Text(), u"alpha betaxy");
}

TEST_F(MemoWindow, AWheelNotchScrollsThreeStepsAndFourMore) {
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += u"line\r\n";
  memo->SetText(text);
  ShowAndFocus();
  TsgScrollBar* v = memo->VScrollBar();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(test::PumpUntil([&] { return v->Visible(); }, 2000));
  v->SetValue(300);
  MouseAt(100 + 100, 100 + 80, MOUSEEVENTF_WHEEL, WHEEL_DELTA);
  EXPECT_TRUE(test::PumpUntil([&] { return v->Value() < 300; }, 2000));
  EXPECT_FLOAT_EQ(v->Value(), 300 - 3 * v->SmallChange - 4);
}

TEST_F(MemoWindow, AComposedStringArrivesOnceWithItsWindowAtTheCaret) {
  memo->SetText(u"xyz");
  ShowAndFocus();
  Press(VK_END);
  const scene::TsgPoint before = memo->CaretToPoint(memo->Caret());
  HIMC imc = ImmGetContext(host->Handle());
  ASSERT_NE(imc, nullptr);
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t text[] = L"ab";
  ASSERT_TRUE(ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(text), 4, nullptr, 0));
  ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  test::PumpFor(100);
  EXPECT_EQ(memo->Text(), u"xyzab");
  COMPOSITIONFORM cf{};
  ASSERT_TRUE(ImmGetCompositionWindow(imc, &cf));
  ImmReleaseContext(host->Handle(), imc);
  // The memo sits at (20, 20): the window stands at the caret, as it was
  // when the composition began or after it.
  const scene::TsgPoint after = memo->CaretToPoint(memo->Caret());
  const LONG y = static_cast<LONG>(20 + before.Y);
  EXPECT_EQ(cf.ptCurrentPos.y, y);
  EXPECT_TRUE(cf.ptCurrentPos.x == static_cast<LONG>(20 + before.X) ||
              cf.ptCurrentPos.x == static_cast<LONG>(20 + after.X))
      << cf.ptCurrentPos.x << " " << before.X << " " << after.X;
}

// Posts Escape if the menu is still up when it fires.
class MenuWatchdog : public classlib::TObject {
 public:
  void Fire(classlib::TObject*) {
    Fired = true;
    PostMessageW(Window, WM_KEYDOWN, VK_ESCAPE, 0);
  }
  HWND Window = nullptr;
  bool Fired = false;
};

TEST_F(MemoWindow, TheMenusUndoRestores) {
  ShowAndFocus();
  TypeLetters("abc");
  ASSERT_TRUE(test::PumpUntil([&] { return memo->Text() == u"abc"; }, 2000));
  auto* dog = New<MenuWatchdog>();
  dog->Window = host->Handle();
  auto* timer = New<classlib::TTimer>(nullptr);
  timer->SetInterval(5000);
  timer->SetOnTimer(classlib::EventOf<&MenuWatchdog::Fire>(dog));
  // The first item, "Undo".
  for (WPARAM vk : {VK_DOWN, VK_RETURN}) PostMessageW(host->Handle(), WM_KEYDOWN, vk, 0);
  memo->ContextPopup({300, 200});
  EXPECT_FALSE(dog->Fired);
  EXPECT_EQ(memo->Text(), u"");
  classlib::Free(timer);
  classlib::Free(dog);
}

TEST_F(MemoWindow, SelectedSpacesShowTheSelectionOnlyWhileFocused) {
  memo->SetText(u"a      b");
  ShowAndFocus();
  Press('A', {VK_CONTROL});
  ASSERT_EQ(memo->GetSelText(), u"a      b");
  const scene::TsgPoint p = memo->CaretToPoint({0, 4});
  const int x = 20 + static_cast<int>(p.X), y = 20 + static_cast<int>(p.Y + memo->LineHeight() / 2);
  EXPECT_TRUE(test::PumpUntil(
      [&] {
        const COLORREF c = Pixel(x, y);
        return GetBValue(c) > GetRValue(c) + 0x30;
      },
      2000))
      << std::hex << Pixel(x, y);
  host->SetFocused(nullptr);
  EXPECT_FALSE(memo->IsFocused());
  EXPECT_TRUE(memo->HasSelection());
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(x, y) == RGB(255, 255, 255); }, 2000))
      << std::hex << Pixel(x, y);
}

// Drags a horizontal bar's thumb by real mouse input past one end of its
// track, in steps.
void DragThumbPastEnd(TsgScrollBar* bar, bool toMax) {
  auto* track = dynamic_cast<TsgCustomTrack*>(bar->FindResource("htrack"));
  ASSERT_TRUE(track && track->Thumb());
  const scene::TsgRect thumb = track->Thumb()->GetAbsoluteRect(), r = track->GetAbsoluteRect();
  const int x = 100 + static_cast<int>((thumb.Left + thumb.Right) / 2);
  const int y = 100 + static_cast<int>((thumb.Top + thumb.Bottom) / 2);
  const int to = 100 + static_cast<int>(toMax ? r.Right + 20 : r.Left - 20);
  MouseAt(x, y);
  MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
  for (int i = 1; i <= 8; ++i) MouseAt(x + (to - x) * i / 8, y);
  MouseAt(to, y, MOUSEEVENTF_LEFTUP);
  test::PumpFor(50);
}

// Clicks the middle of a scene object by real mouse input.
void ClickOn(scene::TsgVisualObject* o) {
  const scene::TsgRect r = o->GetAbsoluteRect();
  test::ClickAt(100 + static_cast<int>((r.Left + r.Right) / 2),
                100 + static_cast<int>((r.Top + r.Bottom) / 2));
}

// "w", spaces, "w", wider than the box: after each step the ink lies where
// the bar's value puts the text, in each "w" the viewport holds and nowhere
// among the spaces; and the step shows the "w" it should.
TEST_F(MemoWindow, AWideLineIsDrawnWhereTypingKeysAndTheBarScrollIt) {
  memo->SetBounds(20, 20, 140, 60);
  ShowAndFocus();
  const std::u16string text = u"w" + std::u16string(50, u' ') + u"w";
  for (char16_t ch : text) {
    Press(ch == u'w' ? 'W' : VK_SPACE);
    scene::TsgRect cr;
    memo->ContentRect(cr);
    const float x = memo->CaretToPoint(memo->Caret()).X;
    ASSERT_TRUE(cr.Left <= x && x <= cr.Right) << "typing left the caret out of view at " << x;
  }
  ASSERT_EQ(memo->Text(), text);
  TsgScrollBar* h = memo->HScrollBar();
  ASSERT_TRUE(h && h->Visible());
  auto* track = dynamic_cast<TsgCustomTrack*>(h->FindResource("htrack"));
  auto* rightButton = dynamic_cast<scene::TsgVisualObject*>(h->FindResource("rightbutton"));
  ASSERT_TRUE(track && track->Thumb() && rightButton);
  const int n = static_cast<int>(text.size());

  enum Shows { kFirst, kLast, kNeither };
  struct Step {
    const char* name;
    std::function<void()> act;
    Shows shows;
  } const steps[] = {
      {"typed to the end", [] {}, kLast},
      {"Home", [] { Press(VK_HOME); }, kFirst},
      {"End", [] { Press(VK_END); }, kLast},
      {"Home again", [] { Press(VK_HOME); }, kFirst},
      {"the right arrow of the bar, one small step", [&] { ClickOn(rightButton); }, kNeither},
      {"the track right of the thumb, a page",
       [&] {
         const scene::TsgRect t = track->Thumb()->GetAbsoluteRect(), r = track->GetAbsoluteRect();
         test::ClickAt(100 + static_cast<int>((t.Right + r.Right) / 2),
                       100 + static_cast<int>((t.Top + t.Bottom) / 2));
       },
       kLast},
      {"thumb dragged to the start", [&] { DragThumbPastEnd(h, false); }, kFirst},
      {"thumb dragged to the end", [&] { DragThumbPastEnd(h, true); }, kLast},
      {"Home, then the thumb to the end",
       [&] {
         Press(VK_HOME);
         DragThumbPastEnd(h, true);
       },
       kLast},
      {"Right brings the caret and the start back", [] { Press(VK_RIGHT); }, kFirst},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    test::PumpFor(50);
    scene::TsgRect cr;
    memo->ContentRect(cr);
    const auto x = [&](int column) { return memo->CaretToPoint({0, column}).X; };
    const float top = memo->CaretToPoint({0, 0}).Y;
    const float bottom = top + memo->LineHeight(), caret = x(memo->Caret().Column);
    // Ink in [left, right) cut to the viewport, the caret's columns left out.
    const auto ink = [&](float left, float right) {
      left = std::max(left, cr.Left);
      right = std::min(right, cr.Right);
      const float caretFrom = std::clamp(caret - 1, left, right);
      const float caretTo = std::clamp(caret + 3, left, right);
      return InkIn(left, top, caretFrom, bottom) || InkIn(caretTo, top, right, bottom);
    };
    const bool firstIn = x(0) >= cr.Left && x(1) <= cr.Right;
    const bool lastIn = x(n - 1) >= cr.Left && x(n) <= cr.Right;
    EXPECT_EQ(firstIn, step.shows == kFirst) << "bar at " << h->Value();
    EXPECT_EQ(lastIn, step.shows == kLast) << "bar at " << h->Value();
    EXPECT_TRUE(!firstIn || ink(x(0), x(1))) << "the first w is not drawn at its place";
    EXPECT_TRUE(!lastIn || ink(x(n - 1), x(n))) << "the last w is not drawn at its place";
    // One column kept off each "w" for its soft edge.
    EXPECT_FALSE(ink(x(1) + 1, x(n - 1) - 1)) << "ink among the spaces";
  }
}

// Lines scrolled by a wheel notch to a value between two lines: each line
// is drawn at its own place, the one cut at the top too.
TEST_F(MemoWindow, LinesScrolledPartWayAreDrawnAtTheirOwnPlaces) {
  memo->SetBounds(20, 20, 140, 60);
  // A "w" on every third line, starting with line 2.
  std::u16string text;
  const int count = 15;
  for (int i = 0; i < count; ++i) text += (i % 3 == 2 ? u"w" : u"") + std::u16string(u"\r\n");
  memo->SetText(text);
  ShowAndFocus();
  Press(VK_HOME, {VK_CONTROL});  // drops the focus's select-all
  TsgScrollBar* v = memo->VScrollBar();
  ASSERT_TRUE(v && test::PumpUntil([&] { return v->Visible(); }, 2000));
  MouseAt(100 + 60, 100 + 40, MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
  ASSERT_TRUE(test::PumpUntil([&] { return v->Value() > 0; }, 2000));
  const float lh = memo->LineHeight();
  ASSERT_NE(std::fmod(v->Value(), lh), 0) << "the notch must stop between two lines";
  test::PumpFor(50);
  scene::TsgRect cr;
  memo->ContentRect(cr);
  const float cell = memo->TextWidth(u"w");
  int blank = 0, inked = 0;
  for (int i = 0; i < count; ++i) {
    const float top = memo->CaretToPoint({i, 0}).Y;
    if (top + lh <= cr.Top || top >= cr.Bottom) continue;
    SCOPED_TRACE(i);
    // One row kept off each line's edges, for the glyphs' soft edges.
    const float from = std::max(top, cr.Top) + 1, to = std::min(top + lh, cr.Bottom) - 1;
    if (i % 3 != 2) {
      EXPECT_FALSE(InkIn(cr.Left, from, cr.Left + cell, to)) << "an empty line shows ink";
      ++blank;
    } else if (top >= cr.Top && top + lh <= cr.Bottom) {
      EXPECT_TRUE(InkIn(cr.Left, from, cr.Left + cell, to)) << "a whole line shows no w";
      ++inked;
    }
  }
  EXPECT_GE(blank, 2);
  EXPECT_GE(inked, 1);
}

}  // namespace
}  // namespace kelm::scenectrls
