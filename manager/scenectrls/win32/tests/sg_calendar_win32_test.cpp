// The calendar boxes and the image viewer in a real scene window with real
// input: the calendar box's popup window under the box and a click on a
// day choosing it, the calendar text box keeping only date characters from
// WM_CHAR, wheel notches zooming the viewer (read at a fixed pixel), and
// the calendar's first day name following the prefix's locale.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <cmath>
#include <string>

#include "classlib/datetime.h"
#include "classlib/forms.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_popup.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_calendar.h"
#include "scenectrls/sg_extra_controls.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using test::ClickAt;
using test::MouseAt;

constexpr int kLeft = 100, kTop = 100;

class CalendarWindow : public test::SceneWindow {
 protected:
  void SetUp() override { MakeWindow(kLeft, kTop, 400, 300); }
  void ClickOn(scene::TsgVisualObject* v, float x, float y) {
    const scene::TsgPoint p = v->LocalToAbsolute({x, y});
    ClickAt(kLeft + static_cast<int>(std::lround(p.X)), kTop + static_cast<int>(std::lround(p.Y)));
  }
};

TEST_F(CalendarWindow, TheBoxDropsItsCalendarBelowItAndADayClickedChoosesAndCloses) {
  auto* box = Add<TsgCalendarBox>(20, 20, 100, 22);
  box->SetDate(classlib::EncodeDate(2024, 6, 15));
  Show();
  auto* popup = dynamic_cast<scene::TsgPopup*>(box->Popup());
  ASSERT_NE(popup, nullptr);
  ClickOn(box, 30, 11);
  ASSERT_TRUE(test::PumpUntil([&] { return popup->IsOpen() && popup->PopupForm(); }, 3000));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(popup->PopupForm()->Handle(), &r));
  // Placed at the bottom: its top-left is the box's bottom-left.
  EXPECT_EQ(r.left, kLeft + 20);
  EXPECT_EQ(r.top, kTop + 20 + 22);
  EXPECT_EQ(r.right - r.left, 186);
  EXPECT_EQ(r.bottom - r.top, 166);
  TsgCalendar* cal = box->Calendar();
  TsgListBox* days = cal->Days();
  // The 20th, in the popup's own window once it is laid out there.
  TsgListBoxItem* twentieth = days->ItemByIndex(days->Tag() - cal->FirstDay() - 2 + 20);
  ASSERT_EQ(twentieth->Text(), u"20");
  ASSERT_TRUE(
      test::PumpUntil([&] { return twentieth->Width() > 0 && twentieth->Width() < 100; }, 2000));
  const scene::TsgPoint p =
      twentieth->LocalToAbsolute({twentieth->Width() / 2, twentieth->Height() / 2});
  ClickAt(r.left + static_cast<int>(p.X), r.top + static_cast<int>(p.Y));
  EXPECT_TRUE(test::PumpUntil([&] { return !popup->IsOpen(); }, 3000));
  EXPECT_EQ(std::trunc(box->Date()), classlib::EncodeDate(2024, 6, 20));
  EXPECT_EQ(box->Text(), classlib::DateTimeToStr(box->Date()));
  EXPECT_NE(box->Text().find(u"20"), std::u16string::npos);
}

TEST_F(CalendarWindow, TheTextBoxKeepsOnlyDateCharactersOfWmChar) {
  auto* box = Add<TsgCalendarTextBox>(20, 20, 120, 22);
  Show();
  ClickOn(box, 20, 11);
  ASSERT_TRUE(test::PumpUntil([&] { return box->IsFocused(); }, 2000));
  EXPECT_FALSE(box->IsOpen()) << "a press on the text places the caret only";
  for (char16_t ch : std::u16string(u"1a2/-3.x 4")) PostMessageW(host->Handle(), WM_CHAR, ch, 1);
  EXPECT_TRUE(test::PumpUntil([&] { return box->Text() == u"12/3.4"; }, 2000))
      << std::string(box->Text().begin(), box->Text().end());
}

TEST_F(CalendarWindow, WheelNotchesZoomTheImageViewer) {
  auto* viewer = Add<TsgImageViewer>(20, 20, 200, 100);
  viewer->Animated = false;
  {
    scene::TsgBitmap red(100, 50);
    red.Clear(0xFFFF0000u);
    viewer->SetBitmap(&red);
  }
  Show();
  // The viewport is 198 x 98 inside a 1-pixel frame: the image starts at
  // 1 + 49 across; after two notches (1.08: 108 x 54) at 1 + 45.
  const int x = 20 + 1 + 47, y = 20 + 1 + 49;
  const COLORREF before = Pixel(x, y);
  EXPECT_NE(before, RGB(255, 0, 0));
  EXPECT_EQ(Pixel(20 + 1 + 50, y), RGB(255, 0, 0)) << "the image itself";
  MouseAt(kLeft + 120, kTop + 70);
  MouseAt(kLeft + 120, kTop + 70, MOUSEEVENTF_WHEEL, WHEEL_DELTA);
  MouseAt(kLeft + 120, kTop + 70, MOUSEEVENTF_WHEEL, WHEEL_DELTA);
  ASSERT_TRUE(
      test::PumpUntil([&] { return std::fabs(viewer->BitmapScale() - 1.08f) < 1e-4; }, 2000))
      << viewer->BitmapScale();
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(x, y) == RGB(255, 0, 0); }, 2000));
}

TEST_F(CalendarWindow, TheDefaultFirstDayIsTheLocales) {
  auto* cal = Add<TsgCalendar>(20, 20, 180, 160);
  Show();
  ASSERT_EQ(cal->FirstDayOfWeek(), sgLocaleDefault);
  wchar_t digit[4] = {};
  ASSERT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IFIRSTDAYOFWEEK, digit, 4), 2);
  const int first = digit[0] - L'0';  // 0 = Monday
  wchar_t name[32] = {};
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SABBREVDAYNAME1 + first, name, 32), 1);
  auto* label = dynamic_cast<TsgLabel*>(cal->DayNames()->GetChild(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Text(), std::u16string(reinterpret_cast<const char16_t*>(name)));
  // Monday is 0 in the locale's count and 1 in the calendar's.
  EXPECT_EQ(cal->FirstDay(), (first + 1) % 7);
}

}  // namespace
}  // namespace kelm::scenectrls
