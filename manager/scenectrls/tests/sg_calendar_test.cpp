// The calendar on a fake scene with the default book and a fixed clock:
// the fill over first days of the week and months of every shape, picks
// of greyed and current days, the time kept by the Date setter and the old
// date put back on failure, the week column across year ends, the wheel,
// the month and year boxes, data binding, and the two boxes that drop the
// calendar down.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "classlib/datetime.h"
#include "classlib/sysutils.h"
#include "classlib/streams.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_calendar.h"
#include "scenectrls/sg_registration.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::EncodeDate;
using classlib::EncodeTime;
using classlib::TDateTime;
using test::CtrlScene;

// 15 June 2024, 18:00.
classlib::TSystemTime FixedClock() { return {2024, 6, 6, 15, 18, 0, 0, 0}; }

class Calendars : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    saved_ = classlib::FormatSettings();
    oldClock_ = classlib::SetLocalTimeFunc(FixedClock);
  }
  void TearDown() override {
    classlib::SetLocalTimeFunc(oldClock_);
    classlib::FormatSettings() = saved_;
    test::DropDefaultStyleBook();
  }
  TsgCalendar* Make() { return ctrl.Add<TsgCalendar>(0, 0, 180, 160); }
  static std::u16string Cell(TsgCalendar* cal, int i) {
    return cal->Days()->ItemByIndex(i)->Text();
  }
  static bool Greyed(TsgCalendar* cal, int i) {
    return cal->Days()->ItemByIndex(i)->Opacity() == 0.3f;
  }
  CtrlScene ctrl;

 private:
  classlib::TFormatSettings saved_;
  classlib::TLocalTimeFunc oldClock_ = nullptr;
};

class Refuser : public classlib::TObject {
 public:
  void Refuse(classlib::TObject* sender) {
    (void)sender;
    throw classlib::Exception(u"refused");
  }
};

struct FillRow {
  const char* name;
  TsgCalDayOfWeek first;
  int year, month, day;
  const char16_t* firstCell;  // the text of item 0
  int dayOne;                 // the item of the 1st
  int nextMonth;              // the first item of the next month
  int selected;               // the item of the day
};

// Worked out on a wall calendar, not from the code's formula.
const FillRow kFills[] = {
    // 1 June 2024 is a Saturday.
    {"June, Monday first", sgMonday, 2024, 6, 15, u"27", 5, 35, 19},
    {"June, Sunday first", sgSunday, 2024, 6, 15, u"26", 6, 36, 20},
    // A month starting on the first day shows a whole leading week.
    {"April 2024 starts on a Monday", sgMonday, 2024, 4, 10, u"25", 7, 37, 16},
    {"June, Saturday first", sgSaturday, 2024, 6, 1, u"25", 7, 37, 7},
    // 1 July 2024 is a Monday: pushed a week down, then back up so that
    // 31 days still fit.
    {"July 2024, Sunday first", sgSunday, 2024, 7, 31, u"30", 1, 32, 31},
    // February: 2015 common, starting on a Sunday; 2024 leap, a Thursday.
    {"February 2015", sgSunday, 2015, 2, 28, u"25", 7, 35, 34},
    {"February 2024 (leap)", sgMonday, 2024, 2, 29, u"29", 3, 32, 31},
    // January's previous month is December (31 days).
    {"January 2025", sgMonday, 2025, 1, 1, u"30", 2, 33, 2},
    {"September 2024 starts on a Sunday", sgTuesday, 2024, 9, 30, u"27", 5, 35, 34},
};

TEST_F(Calendars, FillsTheGreyedTailsTheMonthAndTheSelection) {
  TsgCalendar* cal = Make();
  for (const FillRow& row : kFills) {
    SCOPED_TRACE(row.name);
    cal->SetFirstDayOfWeek(row.first);
    cal->SetDate(EncodeDate(row.year, row.month, row.day));
    const int days = classlib::DaysInAMonth(row.year, row.month);
    ASSERT_EQ(cal->Days()->Count(), 42);
    EXPECT_EQ(Cell(cal, 0), row.firstCell);
    for (int i = 0; i < 42; ++i) {
      const bool inMonth = i >= row.dayOne && i < row.dayOne + days;
      EXPECT_EQ(Greyed(cal, i), !inMonth) << i;
      if (inMonth) {
        EXPECT_EQ(Cell(cal, i), classlib::IntToStr(i - row.dayOne + 1)) << i;
      }
    }
    ASSERT_EQ(row.dayOne + days, row.nextMonth);
    EXPECT_EQ(Cell(cal, row.nextMonth), u"1");
    EXPECT_EQ(Cell(cal, 41), classlib::IntToStr(42 - row.nextMonth));
    // The leading tail counts up to the previous month's last day.
    if (row.dayOne > 0) {
      const int prevMonth = row.month == 1 ? 12 : row.month - 1;
      const int prevYear = row.month == 1 ? row.year - 1 : row.year;
      EXPECT_EQ(Cell(cal, row.dayOne - 1),
                classlib::IntToStr(classlib::DaysInAMonth(prevYear, prevMonth)));
    }
    EXPECT_EQ(cal->Days()->ItemIndex(), row.selected);
    EXPECT_EQ(cal->MonthBox()->ItemIndex(), row.month - 1);
    EXPECT_EQ(cal->YearBox()->Text(), classlib::IntToStr(row.year));
    ASSERT_EQ(cal->YearBox()->Items()->Count(), 21);
    EXPECT_EQ(cal->YearBox()->Items()->Get(0), classlib::IntToStr(row.year - 10));
    EXPECT_EQ(cal->YearBox()->Items()->Get(20), classlib::IntToStr(row.year + 10));
  }
}

TEST_F(Calendars, DayNamesStartAtTheFirstDayAndTheDefaultFollowsTheLocale) {
  TsgCalendar* cal = Make();
  auto name = [&](int i) { return static_cast<TsgLabel*>(cal->DayNames()->GetChild(i))->Text(); };
  cal->SetFirstDayOfWeek(sgMonday);
  EXPECT_EQ(name(0), u"Mon");
  EXPECT_EQ(name(6), u"Sun");
  cal->SetFirstDayOfWeek(sgSunday);
  EXPECT_EQ(name(0), u"Sun");
  EXPECT_EQ(name(6), u"Sat");
  // The locale's digit counts from Monday: 2 is Wednesday.
  classlib::FormatSettings().FirstDayOfWeek = 2;
  classlib::FormatSettings().ShortDayNames[3] = u"Mi";
  cal->SetFirstDayOfWeek(sgLocaleDefault);
  EXPECT_EQ(cal->FirstDay(), 3);
  EXPECT_EQ(name(0), u"Mi");
  EXPECT_EQ(name(1), u"Thu");
  // A digit the system never gives still picks a day.
  classlib::FormatSettings().FirstDayOfWeek = -1;
  cal->SetFirstDayOfWeek(sgMonday);
  cal->SetFirstDayOfWeek(sgLocaleDefault);
  EXPECT_EQ(cal->FirstDay(), 0);
  EXPECT_EQ(name(0), u"Sun");
}

TEST_F(Calendars, APickSetsTheDayAndAGreyedPickChangesNothing) {
  TsgCalendar* cal = Make();
  cal->SetFirstDayOfWeek(sgMonday);
  cal->SetDate(EncodeDate(2024, 6, 15));
  test::Counter changes, dayChanges;
  cal->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  cal->OnDayChange = classlib::EventOf<&test::Counter::Hit>(&dayChanges);
  const TDateTime before = cal->Date();
  for (int greyed : {0, 4, 35, 41}) {
    cal->Days()->SetItemIndex(greyed);
    EXPECT_EQ(cal->Date(), before) << greyed;
  }
  EXPECT_EQ(changes.Count, 0);
  EXPECT_EQ(dayChanges.Count, 0);
  cal->Days()->SetItemIndex(5 + 20);  // the 21st
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 6, 21));
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(dayChanges.Count, 1);
  EXPECT_EQ(dayChanges.Last, cal);
  // Refilling, and the Date setter, hold OnDayChange.
  cal->SetFirstDayOfWeek(sgSunday);
  cal->SetDate(EncodeDate(2024, 8, 2));
  cal->SetWeekNumbers(true);
  EXPECT_EQ(dayChanges.Count, 1);
  EXPECT_EQ(changes.Count, 2);
}

TEST_F(Calendars, TheDateSetterKeepsTheTimeAndPutsTheOldDateBackOnFailure) {
  TsgCalendar* cal = Make();
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 6, 15) + EncodeTime(18, 0, 0, 0)) << "made at now";
  cal->SetDate(EncodeDate(2024, 7, 4) + EncodeTime(6, 0, 0, 0));
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 7, 4) + EncodeTime(18, 0, 0, 0));
  // The buttons go by month and keep the time too.
  cal->NextButton()->Click();
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 8, 4) + EncodeTime(18, 0, 0, 0));
  cal->PrevButton()->Click();
  cal->PrevButton()->Click();
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 6, 4) + EncodeTime(18, 0, 0, 0));
  const int selected = cal->Days()->ItemIndex();
  Refuser refuser;
  cal->OnChange = classlib::EventOf<&Refuser::Refuse>(&refuser);
  EXPECT_THROW(cal->SetDate(EncodeDate(2024, 9, 1)), classlib::Exception);
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 6, 4) + EncodeTime(18, 0, 0, 0));
  EXPECT_EQ(cal->Days()->ItemIndex(), selected) << "the list shows the old date again";
  EXPECT_EQ(cal->MonthBox()->ItemIndex(), 5);
  // A day the calendar cannot hold fails the same way.
  cal->OnChange = nullptr;
  EXPECT_THROW(cal->SetDate(1e7), classlib::EConvertError);
  EXPECT_EQ(cal->Date(), EncodeDate(2024, 6, 4) + EncodeTime(18, 0, 0, 0));
  EXPECT_EQ(cal->Days()->ItemIndex(), selected);
}

TEST_F(Calendars, TheTodayButtonAndTodayDefaultGoToNow) {
  TsgCalendar* cal = Make();
  cal->SetDate(EncodeDate(2020, 1, 1));
  test::Counter dayChanges;
  cal->OnDayChange = classlib::EventOf<&test::Counter::Hit>(&dayChanges);
  cal->TodayButton()->Click();
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 6, 15));
  EXPECT_EQ(dayChanges.Count, 1);
  cal->SetDate(EncodeDate(2020, 1, 1));
  cal->SetTodayDefault(true);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 6, 15));
  EXPECT_EQ(dayChanges.Count, 1);
}

TEST_F(Calendars, WeekNumbersAcrossYearEnds) {
  TsgCalendar* cal = Make();
  EXPECT_FALSE(cal->WeekColumn()->Visible());
  cal->SetWeekNumbers(true);
  EXPECT_TRUE(cal->WeekColumn()->Visible());
  struct Row {
    int year, month;
    std::vector<std::u16string> rows;
  } rows[] = {
      // Week 1 holds 1 January 2025 (a Wednesday).
      {2025, 1, {u"1", u"2", u"3", u"4", u"5", u"6"}},
      // Past 52 the column starts again at 1.
      {2024, 12, {u"48", u"49", u"50", u"51", u"52", u"1"}},
      {2026, 12, {u"49", u"50", u"51", u"52", u"1", u"2"}},
      // 1 January 2027 (a Friday) falls in week 0, shown as 52.
      {2027, 1, {u"52", u"1", u"2", u"3", u"4", u"5"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.year * 100 + row.month);
    cal->SetDate(EncodeDate(row.year, row.month, 10));
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(static_cast<TsgLabel*>(cal->WeekColumn()->GetChild(r))->Text(), row.rows[r]) << r;
  }
  cal->SetWeekNumbers(false);
  EXPECT_FALSE(cal->WeekColumn()->Visible());
}

TEST_F(Calendars, TheWheelGoesForwardForADeltaAtOrBelowZeroUnlessHandled) {
  TsgCalendar* cal = Make();
  cal->SetDate(EncodeDate(2024, 1, 31));
  bool handled = false;
  cal->MouseWheel(test::kNone, -120, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 2, 29));
  handled = false;
  cal->MouseWheel(test::kNone, 0, handled);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 3, 29));
  handled = false;
  cal->MouseWheel(test::kNone, 120, handled);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 2, 29));
  handled = true;
  cal->MouseWheel(test::kNone, 120, handled);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 2, 29)) << "someone handled it first";
}

TEST_F(Calendars, TheMonthAndYearBoxesClampTheDay) {
  TsgCalendar* cal = Make();
  cal->SetDate(EncodeDate(2024, 1, 31));
  cal->MonthBox()->SetItemIndex(1);
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2024, 2, 29));
  cal->YearBox()->SetItemIndex(11);  // 2025
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2025, 2, 28));
  EXPECT_EQ(cal->YearBox()->Text(), u"2025") << "the years are rebuilt around the new one";
  EXPECT_EQ(cal->YearBox()->Items()->Get(0), u"2015");
  // Past the last year the calendar holds, the date stays and the boxes
  // show it again.
  cal->SetDate(EncodeDate(9995, 3, 3));
  cal->YearBox()->SetItemIndex(20);  // 10005
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(9995, 3, 3));
  EXPECT_EQ(cal->YearBox()->Text(), u"9995");
}

TEST_F(Calendars, DataTakesDatesAndParsedTextAndIgnoresOtherText) {
  TsgCalendar* cal = Make();
  cal->SetData(classlib::TVariant::Date(EncodeDate(2023, 3, 5)));
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2023, 3, 5));
  EXPECT_EQ(cal->GetData().ToDateTime(), cal->Date());
  cal->SetData(classlib::TVariant(u"12/24/2022"));
  EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2022, 12, 24));
  const char16_t* bad[] = {u"soon", u"2/30/2022", u""};
  for (size_t i = 0; i < std::size(bad); ++i) {
    cal->SetData(classlib::TVariant(bad[i]));
    EXPECT_EQ(std::trunc(cal->Date()), EncodeDate(2022, 12, 24)) << i;
  }
}

TEST_F(Calendars, APartOfItsOwnIsNeverWrittenAndTheSettingsComeBack) {
  RegisterSceneControlClasses();
  TsgCalendar* cal = Make();
  cal->SetFirstDayOfWeek(sgThursday);
  cal->SetWeekNumbers(true);
  cal->SetDate(EncodeDate(2023, 11, 9));
  classlib::TMemoryStream m;
  scene::SaveObjectToStream(cal, m);
  m.SetPosition(0);
  auto* back = dynamic_cast<TsgCalendar*>(scene::LoadObjectFromStream(nullptr, m));
  ASSERT_NE(back, nullptr);
  // The style aside, the same parts: none was read as a child.
  EXPECT_EQ(back->GetChildrenCount() + (cal->StyleObject() ? 1 : 0), cal->GetChildrenCount());
  EXPECT_EQ(back->Days()->Count(), 42);
  EXPECT_EQ(back->FirstDayOfWeek(), sgThursday);
  EXPECT_TRUE(back->WeekNumbers());
  EXPECT_EQ(std::trunc(back->Date()), EncodeDate(2023, 11, 9));
  EXPECT_EQ(back->Days()->ItemIndex(), cal->Days()->ItemIndex());
  classlib::Free(back);
}

TEST_F(Calendars, SevenDayNamesFitOneRow) {
  TsgCalendar* cal = Make();
  cal->SetWidth(210);
  cal->Realign();
  EXPECT_FLOAT_EQ(cal->DayNames()->ItemWidth(), cal->DayNames()->Width() / 7 - 0.1f);
  EXPECT_GT(cal->DayNames()->Width(), 0);
}

// ---- the boxes (no popups installed: the drop-down opens by showing)
TEST_F(Calendars, TheBoxOpensOnAPressAndADayPickSetsItsTextAndClosesIt) {
  auto* box = ctrl.Add<TsgCalendarBox>(10, 10, 100, 22);
  EXPECT_EQ(box->Resource(), "combotextboxstyle");
  ASSERT_NE(box->Calendar(), nullptr);
  EXPECT_EQ(box->Text(), classlib::DateTimeToStr(box->Date()));
  box->SetDate(EncodeDate(2024, 6, 15));
  EXPECT_EQ(box->Text(), u"6/15/2024 6:00:00 PM");
  EXPECT_FALSE(box->IsOpen());
  box->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 5, 5);
  EXPECT_TRUE(box->IsOpen());
  box->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 5, 5);
  EXPECT_FALSE(box->IsOpen()) << "a second press closes it";
  box->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 5, 5);
  TsgCalendar* cal = box->Calendar();
  // A greyed day leaves it open and the date alone.
  cal->Days()->SetItemIndex(0);
  EXPECT_TRUE(box->IsOpen());
  cal->Days()->SetItemIndex(cal->Days()->Tag() - cal->FirstDay() - 2 + 20);  // the 20th
  EXPECT_FALSE(box->IsOpen());
  EXPECT_EQ(std::trunc(box->Date()), EncodeDate(2024, 6, 20));
  EXPECT_EQ(box->Text(), u"6/20/2024 6:00:00 PM");
  // Its style's content paints the box's text (20 characters).
  auto* content = dynamic_cast<scene::TsgContent*>(box->FindResource("Content"));
  ASSERT_NE(content, nullptr);
  ASSERT_TRUE(content->OnPaint);
  ctrl.Canvas->Calls.clear();
  content->OnPaint(content, ctrl.Canvas, {0, 0, 80, 18});
  ASSERT_EQ(ctrl.Canvas->Calls.size(), 1u);
  EXPECT_EQ(ctrl.Canvas->Calls[0], "FillText (0,0,80,18) 20 chars");
}

TEST_F(Calendars, TheTextBoxTakesOnlyDateCharactersAndWritesAPickedDate) {
  auto* box = ctrl.Add<TsgCalendarTextBox>(10, 10, 100, 22);
  box->SetFocus();
  for (char16_t ch : std::u16string(u"1a2/-3.x ")) {
    uint16_t key = 0;
    char16_t keyChar = ch;
    box->KeyDown(key, keyChar, test::kNone);
  }
  EXPECT_EQ(box->Text(), u"12/3.");
  test::Counter changes;
  box->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  // The calendar's own changes reach the text only while it is dropped.
  box->Calendar()->SetDate(EncodeDate(2024, 2, 3));
  EXPECT_EQ(box->Text(), u"12/3.");
  // A press on the arrow, right of the text area, drops it down.
  box->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 95, 10);
  ASSERT_TRUE(box->IsOpen());
  box->Calendar()->NextButton()->Click();
  EXPECT_FALSE(box->IsOpen());
  EXPECT_EQ(box->Text(), u"3/3/2024");
  EXPECT_EQ(box->CaretPosition(), 8);
  EXPECT_EQ(changes.Count, 1);
  box->SetDate(EncodeDate(2025, 12, 31));
  EXPECT_EQ(box->Text(), u"12/31/2025");
}

}  // namespace
}  // namespace kelm::scenectrls
