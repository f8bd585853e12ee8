// Dates and times: the calendar, SYSTEMTIME, whole minutes between, text
// in the locale settings and back.
#include <gtest/gtest.h>

#include <cmath>

#include "classlib/classes.h"

namespace classlib {
namespace {

// Day 0 is 1899-12-30, so 1900-01-01 is day 2 and earlier days are negative; the round trips reach
// year 1, a leap century year and year 9999.
TEST(DateTime, EncodeDecodeAndTheCalendar) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  struct Case {
    int y, m, d;
  } cases[] = {{1, 1, 1},      {1600, 2, 29}, {1899, 12, 31},
               {1999, 12, 31}, {2024, 2, 29}, {9999, 12, 31}};
  for (auto c : cases) {
    int y, m, d;
    DecodeDate(EncodeDate(c.y, c.m, c.d), y, m, d);
    // Packing year, month and day into one number shows all three on a mismatch, e.g. 2024-02-29
    // as 20240229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  // Invalid dates and times throw EConvertError, while DaysInAMonth answers month 0 with 0
  // instead.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_EQ(DaysInAMonth(1900, 2), 28);
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DaysInAMonth(2000, 0), 0);
  int h, n, s, ms;
  DecodeTime(EncodeDate(2020, 5, 17) + EncodeTime(13, 45, 30, 250), h, n, s, ms);
  // 13:45:30.250 packs to 134530250: hours times 10^7, minutes 10^5, seconds 10^3, then
  // milliseconds.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 134530250);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  // Days are numbered 1 for Sunday through 7 for Saturday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);    // a Sunday
  // Before day 0 the whole part is the day and the fraction its time:
  // -5.5 is noon of 1899-12-25, a Monday; -4.5 noon of the Tuesday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25) - 0.5), 2);
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 25) + 0.5), 3);
}

TEST(DateTime, IncMonthClampsTheDayAndKeepsTheTime) {
  struct Case {
    int y, m, d, months;
    int wantY, wantM, wantD;
  } cases[] = {
      {2024, 1, 31, 1, 2024, 2, 29},     // into a leap February
      {2023, 1, 31, 1, 2023, 2, 28},     // a common one
      {2024, 3, 31, -1, 2024, 2, 29},    // backwards
      {2024, 1, 15, -1, 2023, 12, 15},   // across the year's start
      {2023, 12, 15, 1, 2024, 1, 15},    // and its end
      {2024, 5, 31, -17, 2022, 12, 31},  // more than a year back
      {2024, 8, 30, 18, 2026, 2, 28},    // more than a year on
      {2024, 2, 29, 12, 2025, 2, 28},    // a leap day a year on
      {2024, 7, 4, 0, 2024, 7, 4},
  };
  // The same time of day added to start and result checks that IncMonth keeps the fraction; a day
  // past the target month's end clamps to its last day, so Jan 31 plus one month in 2024 is Feb
  // 29.
  const TDateTime noon = EncodeTime(12, 30, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
    EXPECT_EQ(IncMonth(EncodeDate(c.y, c.m, c.d) + noon, c.months),
              EncodeDate(c.wantY, c.wantM, c.wantD) + noon);
  }
  // Before day 0 the fraction still is the time of its own day.
  int h, n, s, ms;
  // -30.25 is day -30 (1899-11-30) at 06:00; a month on is day 0 at 06:00, i.e. 0.25, whose whole
  // part is day 0.
  DecodeTime(IncMonth(EncodeDate(1899, 11, 30) - 0.25, 1), h, n, s, ms);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(std::trunc(IncMonth(EncodeDate(1899, 11, 30) - 0.25, 1)), EncodeDate(1899, 12, 30));
  // Stepping past 9999-12 or before 0001-01 throws.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
}

TEST(DateTime, SystemTimeConversionFailsOnInvalidFields) {
  // Fields run year, month, day of week, day, hour, minute, second, milliseconds; the day of week
  // given is ignored on input and computed on the way back, 0 meaning Sunday.
  TSystemTime st{2021, 3, 0, 14, 9, 26, 53, 589};
  TDateTime dt = SystemTimeToDateTime(st);
  TSystemTime back = DateTimeToSystemTime(dt);
  EXPECT_EQ(back.wYear, 2021);
  EXPECT_EQ(back.wDay, 14);
  EXPECT_EQ(back.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(back.wMilliseconds, 589);
  // Each record has one field out of range: the value-initialized one has month and day 0, then
  // February 30, hour 24, minute 60 and millisecond 1000; the Try form reports false where the
  // plain one throws.
  const TSystemTime bad[] = {{},
                             {2021, 2, 0, 30, 0, 0, 0, 0},
                             {2021, 1, 0, 1, 24, 0, 0, 0},
                             {2021, 1, 0, 1, 0, 60, 0, 0},
                             {2021, 1, 0, 1, 0, 0, 0, 1000}};
  for (const auto& b : bad) {
    TDateTime out;
    EXPECT_FALSE(TrySystemTimeToDateTime(b, out));
    EXPECT_THROW(SystemTimeToDateTime(b), EConvertError);
  }
}

TEST(DateTime, WholeMinutesAndHoursDropTheFraction) {
  // t0 is two minutes before midnight, so every later value lies in the next day.
  TDateTime t0 = EncodeDate(2022, 1, 1) + EncodeTime(23, 58, 0, 0);
  struct Case {
    TDateTime later;
    int64_t minutes, hours;
  } cases[] = {
      {t0 + EncodeTime(0, 3, 0, 0), 3, 0},
      {t0 + EncodeTime(0, 2, 59, 999), 2, 0},
      {t0 + EncodeTime(3, 0, 0, 0), 180, 3},
      {t0 + EncodeTime(2, 59, 59, 0), 179, 2},
  };
  // Results are whole units with the fraction dropped and the same whatever the argument order:
  // 2:59.999 counts as 2 minutes, 2:59:59 as 2 hours.
  for (const auto& c : cases) {
    EXPECT_EQ(MinutesBetween(c.later, t0), c.minutes);
    EXPECT_EQ(MinutesBetween(t0, c.later), c.minutes);
    EXPECT_EQ(HoursBetween(c.later, t0), c.hours);
  }
}

TEST(DateTime, FormatsInTheSettings) {
  TFormatSettings fs;  // the fixed defaults
  EXPECT_EQ(fs.FirstDayOfWeek, 6) << "the host's locale starts its weeks on Sunday";
  TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct Case {
    const char16_t* format;
    const char16_t* text;
  } cases[] = {
      {u"c", u"3/5/2024 2:07:09 PM"},
      {u"yyyy-mm-dd hh:nn:ss.zzz", u"2024-03-05 14:07:09.045"},
      {u"dddd d mmmm yy", u"Tuesday 5 March 24"},
      {u"ddd mmm", u"Tue Mar"},
      {u"h:mm am/pm", u"2:07 pm"},
      {u"h:mm AM/PM", u"2:07 PM"},
      {u"hh:mm a/p", u"02:07 p"},
      {u"'at' t", u"at 2:07 PM"},
      {u"ddddd", u"3/5/2024"},
  };
  // "c" joins the short date and the long time, "t" is the short time, quoted text is copied as
  // is, and the case of am/pm in the format sets the case of the output.
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.format, dt, fs), c.text) << WideToUtf8(c.format);
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5), fs), u"3/5/2024");  // no time part, no time
  fs.ShortDateFormat = u"dd.mm.yyyy";
  fs.DateSeparator = u'.';
  fs.LongTimeFormat = u"hh:nn:ss";
  // DateTimeToStr uses ShortDateFormat, DateSeparator and LongTimeFormat, so changing these three
  // gives day.month.year and a 24-hour time.
  EXPECT_EQ(DateTimeToStr(dt, fs), u"05.03.2024 14:07:09");
}

TEST(DateTime, ParsesInTheOrderOfTheShortDate) {
  TFormatSettings us;
  TFormatSettings de;
  de.ShortDateFormat = u"dd.mm.yyyy";
  de.DateSeparator = u'.';
  struct Case {
    const TFormatSettings* fs;
    const char16_t* text;
    TDateTime expected;
  } cases[] = {
      {&us, u"3/5/2024", EncodeDate(2024, 3, 5)},
      {&us, u"3/5/2024 2:07 PM", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0)},
      {&us, u"12/31/99 12:00:01 am", EncodeDate(1999, 12, 31) + EncodeTime(0, 0, 1, 0)},
      {&de, u"05.03.2024 14:07:09", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)},
  };
  // Fields are read in the order of ShortDateFormat, month first for us and day first for de; "99"
  // is read as 1999 and "12 am" as hour 0.
  for (const auto& c : cases)
    EXPECT_EQ(StrToDateTime(c.text, *c.fs), c.expected) << WideToUtf8(c.text);
  // Rejected in turn: empty text, a missing year, February 30, hour 25, an unknown meridiem, a
  // foreign separator, and a 24-hour hour with PM.
  for (const char16_t* bad : {u"", u"3/5", u"2/30/2024", u"3/5/2024 25:00", u"3/5/2024 2:07 XM",
                              u"3-5-2024", u"3/5/2024 13:00 PM"}) {
    TDateTime out;
    EXPECT_FALSE(TryStrToDateTime(bad, out, us)) << WideToUtf8(bad);
  }
  // StrToDate takes a date alone; trailing time text makes it throw.
  EXPECT_THROW(StrToDate(u"3/5/2024 1:00", us), EConvertError);
  // Written and read back in the default format.
  TDateTime dt = EncodeDate(2030, 7, 8) + EncodeTime(9, 10, 11, 0);
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt, de), de), dt);
}

TEST(DateTime, FloatsWithTheLocaleSeparator) {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  // With ',' as the separator, a '.' is refused and output writes ','.
  EXPECT_EQ(StrToFloat(u"2,5", fs), 2.5);
  EXPECT_THROW(StrToFloat(u"2.5", fs), EConvertError);
  EXPECT_EQ(FloatToStr(0.25, fs), u"0,25");
}

TEST(DateTime, VariantsCarryDatesAsDefaultText) {
  TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  TVariant v = TVariant::Date(dt);
  // Variants read and write date text in the default settings; text that does not parse throws on
  // ToDateTime.
  EXPECT_EQ(v.ToString(), DateTimeToStr(dt));
  EXPECT_EQ(TVariant(DateTimeToStr(dt)).ToDateTime(), dt);
  EXPECT_THROW(TVariant(u"not a date").ToDateTime(), EConvertError);
}

TEST(DateTime, NowIsToday) {
  TDateTime now = Now();
  EXPECT_GE(now, Date());
  EXPECT_LT(now - Date(), 1.0);
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
}

TSystemTime FixedNoon() { return {2031, 2, 0, 28, 12, 0, 30, 250}; }

TEST(DateTime, AReplacedLocalTimeMovesNowUntilTheSystemsIsBack) {
  // SetLocalTimeFunc returns the function it replaces; nullptr goes back to the system clock and
  // here returns FixedNoon, and the previous function is put back at the end.
  const TLocalTimeFunc previous = SetLocalTimeFunc(FixedNoon);
  EXPECT_EQ(Now(), EncodeDate(2031, 2, 28) + EncodeTime(12, 0, 30, 250));
  EXPECT_EQ(Date(), EncodeDate(2031, 2, 28));
  EXPECT_EQ(LocalTime().wMilliseconds, 250);
  EXPECT_EQ(SetLocalTimeFunc(nullptr), FixedNoon);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
  EXPECT_NE(Date(), EncodeDate(2031, 2, 28));
  SetLocalTimeFunc(previous);
}

}  // namespace
}  // namespace classlib
