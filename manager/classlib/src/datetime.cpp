/*
 * Converts between calendar values and TDateTime, a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day, and formats and parses such values through a
 * TFormatSettings. Each decoding function first splits the double into whole days and milliseconds
 * of the day through ToStamp, which also rejects values out of range. The date part then goes
 * through a day count from 1970-01-01. FormatSettings fills one process-wide instance from the
 * user locale on Windows the first time it is called, and LocalTime reads the clock through a
 * function that can be replaced.
 */
#include "classlib/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "classlib/sysutils.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace classlib {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (civil calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so the leap day falls last in the year: January and February
  // belong to the year before, and the month index below runs from 0 for March to 11 for February.
  y -= m <= 2;
  // An era is 400 years, which always hold 146097 days; subtracting 399 first makes the division
  // round down for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: March 1 gives (0 + 2) / 5 + 1 - 1 = 0, and April 1 gives
  // (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The final subtraction shifts the count so that 1970-01-01 gives 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: the same March-based eras and the same shift, then the day of the era
// is split into year, day of year and month.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// DaysFromCivil(1899, 12, 30) is negative; subtracting it turns a 1970-based day count into a
// TDateTime day number, so EncodeDate(1899, 12, 30) gives 0 and EncodeDate(1900, 1, 1) gives 2.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // day 0

// A date-time as whole days and milliseconds of the day (the time part
// counts from midnight also for days before 1899-12-30).
struct Stamp {
  int64_t days;
  // Always 0 to kMsPerDay - 1, taken from the magnitude of the fraction whatever the sign of the
  // value.
  int64_t ms;
};

// NaN is rejected too, since both comparisons fail for it. Examples: -1.25 gives days -1 and ms
// 21600000 (06:00); 2.5 gives days 2 and ms 43200000; -0.5 gives days 0, because trunc yields
// -0.0, so it decodes like 0.5.
Stamp ToStamp(TDateTime dt) {
  if (!(dt > -2958466.0 && dt < 2958466.0)) throw EConvertError(u"Invalid date-time value");
  double whole = std::trunc(dt);
  int64_t ms = static_cast<int64_t>(std::nearbyint(std::fabs(dt - whole) * kMsPerDay));
  int64_t days = static_cast<int64_t>(whole);
  // A fraction within half a millisecond of the next midnight rounds to 86400000; it is held at
  // the last millisecond of the same day instead of spilling into the next.
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  return {days, ms};
}

// Milliseconds on one scale for the Between functions; -0.5 and 0.5 both map to 43200000, so
// MinutesBetween of the two is 0.
int64_t TotalMs(TDateTime dt) {
  Stamp s = ToStamp(dt);
  // Before day 0 the time still runs forward within its day.
  return s.days >= 0 ? s.days * kMsPerDay + s.ms : s.days * kMsPerDay - s.ms;
}

}  // namespace

// The lambda runs once, on the first call, as C++ does for a function-local static; every caller
// gets a reference to that one instance, so a change made through it is seen by all later calls.
// Off Windows the instance keeps the defaults of TFormatSettings.
TFormatSettings& FormatSettings() {
  static TFormatSettings fs = [] {
    TFormatSettings s;
#ifdef _WIN32
    // GetLocaleInfoW returns the count including the terminating null, so n > 1 means a non-empty
    // value and n - 1 drops the null; on failure, for instance with a value longer than the
    // 128-unit buffer, it returns 0 and out keeps what it held.
    auto get = [](LCTYPE type, std::u16string& out) {
      wchar_t buf[128];
      int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 128);
      if (n > 1) out.assign(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1));
    };
    std::u16string v;
    get(LOCALE_SDECIMAL, v);
    // A separator longer than one unit cannot fit the single-character field, so the default
    // stays.
    if (v.size() == 1) s.DecimalSeparator = v[0];
    for (int i = 0; i < 12; ++i) {
      get(LOCALE_SMONTHNAME1 + static_cast<LCTYPE>(i), s.LongMonthNames[i]);
      get(LOCALE_SABBREVMONTHNAME1 + static_cast<LCTYPE>(i), s.ShortMonthNames[i]);
    }
    // Example: i = 0 (Sunday) asks for index 6, the locale's seventh day, and i = 1 (Monday) asks
    // for index 0.
    for (int i = 0; i < 7; ++i) {
      // The locale's list starts with Monday; ours with Sunday.
      get(LOCALE_SDAYNAME1 + static_cast<LCTYPE>((i + 6) % 7), s.LongDayNames[i]);
      get(LOCALE_SABBREVDAYNAME1 + static_cast<LCTYPE>((i + 6) % 7), s.ShortDayNames[i]);
    }
    // v still holds the decimal separator; it is cleared so that a failed read is not taken for
    // the first day of the week.
    v.clear();
    get(LOCALE_IFIRSTDAYOFWEEK, v);
    // Only a single digit from 0 to 6 is taken, and it is stored as its number.
    if (v.size() == 1 && v[0] >= u'0' && v[0] <= u'6') s.FirstDayOfWeek = v[0] - u'0';
    get(LOCALE_S1159, s.TimeAMString);
    get(LOCALE_S2359, s.TimePMString);
    // The locale's pictures: "M" month, "m" minute, "tt" AM/PM; ours
    // use "m" after an hour for minutes and "AMPM".
    auto translate = [](const std::u16string& pic, bool time) {
      // Example: "dd/MM/yyyy" becomes "dd/mm/yyyy", and "HH:mm:ss tt" with time set becomes
      // "hh:nn:ss AMPM".
      std::u16string r;
      for (size_t i = 0; i < pic.size(); ++i) {
        char16_t c = pic[i];
        // A single-quoted literal becomes a double-quoted one; an unclosed quote takes the rest of
        // the picture.
        if (c == u'\'') {
          size_t e = pic.find(u'\'', i + 1);
          if (e == std::u16string::npos) e = pic.size();
          r += u'"' + pic.substr(i + 1, e - i - 1) + u'"';
          // i now points at the closing quote, which the loop's ++i steps past.
          i = e;
        } else if (c == u'M') {
          r += u'm';
        } else if (time && c == u'm') {
          r += u'n';
        } else if (c == u't') {
          while (i + 1 < pic.size() && pic[i + 1] == u't') ++i;
          // Any run of t, one or more, becomes a single AMPM.
          r += u"AMPM";
        } else if (c == u'H') {
          r += u'h';
        } else {
          r += c;
        }
      }
      return r;
    };
    std::u16string pic;
    get(LOCALE_SSHORTDATE, pic);
    // An empty picture from the locale leaves the default format in place.
    if (!pic.empty()) s.ShortDateFormat = translate(pic, false);
    pic.clear();
    get(LOCALE_SLONGDATE, pic);
    if (!pic.empty()) s.LongDateFormat = translate(pic, false);
    pic.clear();
    get(LOCALE_STIMEFORMAT, pic);
    if (!pic.empty()) s.LongTimeFormat = translate(pic, true);
    // The date separator is the first character of the translated short date that is neither a
    // field letter nor a quote, e.g. '/' in "dd/mm/yyyy".
    for (char16_t c : s.ShortDateFormat)
      if (c != u'd' && c != u'm' && c != u'y' && c != u'"') {
        s.DateSeparator = c;
        break;
      }
    // Likewise for the time: ':' in "hh:nn:ss".
    for (char16_t c : s.LongTimeFormat)
      if (c != u'h' && c != u'n' && c != u's' && c != u'"') {
        s.TimeSeparator = c;
        break;
      }
#endif
    return s;
  }();
  return fs;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInAMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for a month outside 1 to 12, so callers that test the day against this value reject
  // such a month.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The month is checked only through DaysInAMonth: a bad month yields 0 days, so no day of at
  // least 1 can pass.
  if (year < 1 || year > 9999 || day < 1 || day > DaysInAMonth(year, month)) return false;
  // Example: 1900-01-01 is two days after 1899-12-30 and encodes as 2.0.
  out = static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // Example: 12:00:00.000 gives 43200000 / 86400000 = 0.5, and 06:00 gives 0.25.
  out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r))
    throw EConvertError(u"Invalid argument to time encode");
  return r;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  // Adding kEpochOffset back turns the TDateTime day number into the 1970-based count that
  // CivilFromDays expects.
  CivilFromDays(ToStamp(dt).days + kEpochOffset, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  int64_t ms = ToStamp(dt).ms;
  // Example: 45296789 ms of the day decodes as 12:34:56.789.
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime dt) {
  int64_t d = ToStamp(dt).days;  // day 0 was a Saturday
  // The result runs from 1 for Sunday to 7 for Saturday; adding 7 keeps the remainder positive for
  // days before day 0. Day 0 gives (0 + 13) % 7 + 1 = 7, day 1 gives 1, day -1 gives 6.
  return static_cast<int>(((d % 7) + 7 + 6) % 7) + 1;
}

TDateTime IncMonth(TDateTime dt, int months) {
  int year, month, day;
  DecodeDate(dt, year, month, day);
  // Months counted from year 0 so that going back across January works
  // with plain division.
  const int64_t total = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  // Rounds down for negative totals so the month index stays 0 to 11: a total of -1 gives year -1
  // and month 12.
  const int64_t newYear = total >= 0 ? total / 12 : (total - 11) / 12;
  const int newMonth = static_cast<int>(total - newYear * 12) + 1;
  if (newYear < 1 || newYear > 9999) throw EConvertError(u"Invalid argument to date encode");
  const int y = static_cast<int>(newYear);
  // The day is clamped to the length of the target month: 2020-01-31 plus one month gives
  // 2020-02-29.
  const int last = DaysInAMonth(y, newMonth);
  const TDateTime date = EncodeDate(y, newMonth, day > last ? last : day);
  // The time of day as a fraction, whichever side of day 0 the date is on.
  const double time = std::fabs(dt - std::trunc(dt));
  // Mirrors the encoding, in which a date before day 0 carries its time as a fraction taken away
  // from a negative whole number.
  return date >= 0 ? date + time : date - time;
}

namespace {

// Reads the local clock into a TSystemTime; wDayOfWeek is 0 for Sunday on both paths.
TSystemTime SystemLocalTime() {
  TSystemTime t;
#ifdef _WIN32
  SYSTEMTIME st;
  GetLocalTime(&st);
  t.wYear = st.wYear;
  t.wMonth = st.wMonth;
  t.wDayOfWeek = st.wDayOfWeek;
  t.wDay = st.wDay;
  t.wHour = st.wHour;
  t.wMinute = st.wMinute;
  t.wSecond = st.wSecond;
  t.wMilliseconds = st.wMilliseconds;
#else
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same clock reading as the seconds, so they belong to that
  // second.
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  t.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  t.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.wDay = static_cast<uint16_t>(local.tm_mday);
  t.wHour = static_cast<uint16_t>(local.tm_hour);
  t.wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second (tm_sec 60) is held at 59, since TryEncodeTime accepts only 0 to 59.
  t.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.wMilliseconds = static_cast<uint16_t>(ms);
#endif
  return t;
}

// The current clock source; SetLocalTimeFunc replaces it.
TLocalTimeFunc g_localTime = SystemLocalTime;

}  // namespace

// A null func restores the system clock; the previous function is returned so a caller can put it
// back.
TLocalTimeFunc SetLocalTimeFunc(TLocalTimeFunc func) {
  TLocalTimeFunc previous = g_localTime;
  g_localTime = func ? func : SystemLocalTime;
  return previous;
}

TSystemTime LocalTime() { return g_localTime(); }

TDateTime Now() { return SystemTimeToDateTime(LocalTime()); }

// trunc drops the fraction, which leaves midnight of the current day for any date on or after day
// 0.
TDateTime Date() { return std::trunc(Now()); }

// Absolute difference in whole minutes, truncated: 10:00:00 and 10:01:59 give 1.
int64_t MinutesBetween(TDateTime a, TDateTime b) {
  int64_t d = TotalMs(a) - TotalMs(b);
  return (d < 0 ? -d : d) / 60000;
}

int64_t HoursBetween(TDateTime a, TDateTime b) {
  int64_t d = TotalMs(a) - TotalMs(b);
  return (d < 0 ? -d : d) / 3600000;
}

// Either part being invalid fails the whole conversion; wDayOfWeek is never read.
bool TrySystemTimeToDateTime(const TSystemTime& st, TDateTime& out) {
  TDateTime date, time;
  if (!TryEncodeDate(st.wYear, st.wMonth, st.wDay, date)) return false;
  if (!TryEncodeTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, time)) return false;
  out = date + time;
  return true;
}

TDateTime SystemTimeToDateTime(const TSystemTime& st) {
  TDateTime r;
  if (!TrySystemTimeToDateTime(st, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

TSystemTime DateTimeToSystemTime(TDateTime dt) {
  int y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  TSystemTime st;
  st.wYear = static_cast<uint16_t>(y);
  st.wMonth = static_cast<uint16_t>(m);
  st.wDay = static_cast<uint16_t>(d);
  // DayOfWeek counts Sunday as 1, while TSystemTime counts Sunday as 0.
  st.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(dt) - 1);
  st.wHour = static_cast<uint16_t>(h);
  st.wMinute = static_cast<uint16_t>(n);
  st.wSecond = static_cast<uint16_t>(s);
  st.wMilliseconds = static_cast<uint16_t>(ms);
  return st;
}

// ---- formatting
namespace {

// Pads with zeros on the left up to width; a longer number is kept whole, so Num(2024, 2) gives
// "2024".
std::u16string Num(int64_t v, int width) {
  std::u16string s = IntToStr(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), u'0');
  return s;
}

// at must not exceed s.size(), which both callers keep because they only pass an index inside the
// string.
bool StartsWithNoCase(std::u16string_view s, size_t at, std::u16string_view word) {
  return s.size() - at >= word.size() && WideCompareText(s.substr(at, word.size()), word) == 0;
}

// Decides once per format whether hours print on the 12-hour clock; text in quotes does not count,
// and an unclosed quote ends the search with false.
bool HasAmPm(std::u16string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == u'"' || f[i] == u'\'') {
      size_t e = f.find(f[i], i + 1);
      if (e == std::u16string_view::npos) return false;
      i = e;
    } else if (StartsWithNoCase(f, i, u"am/pm") || StartsWithNoCase(f, i, u"a/p") ||
               StartsWithNoCase(f, i, u"ampm")) {
      return true;
    }
  }
  return false;
}

void FormatInto(std::u16string& out, std::u16string_view f, TDateTime dt, const TFormatSettings& fs,
                int depth) {
  // Depth counts nested named formats (c, ddddd, dddddd, t, tt); a level deeper than 3 writes
  // nothing.
  if (depth > 3) return;  // formats naming formats: stop rather than loop
  int y, mo, d, h, n, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, n, s, ms);
  // Only this format's own text is searched: a nested format, such as the one t names, decides its
  // own clock.
  const bool twelve = HasAmPm(f);
  // Set by an h field and cleared by d, m, y, n and s fields; separators, literals, z and t leave
  // it unchanged, so in "hh:mm" the mm prints minutes.
  bool afterHour = false;
  size_t i = 0;
  // Counts the run of letter c starting at i, ignoring ASCII case, and moves i past it; f[k] |
  // 0x20 lowercases A to Z, so c must be passed in lowercase.
  auto run = [&](char16_t c) {
    size_t k = i;
    while (k < f.size() && (f[k] | 0x20) == c) ++k;
    size_t len = k - i;
    i = k;
    return static_cast<int>(len);
  };
  while (i < f.size()) {
    char16_t c = f[i];
    char16_t lc = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c | 0x20) : c;
    if (c == u'"' || c == u'\'') {
      size_t e = f.find(c, i + 1);
      // An unclosed quote copies the rest of the format as literal text.
      if (e == std::u16string_view::npos) e = f.size();
      out += f.substr(i + 1, e - i - 1);
      i = e + 1;
      continue;
    }
    // am/pm and a/p show in the case they are written in.
    if (StartsWithNoCase(f, i, u"am/pm")) {
      // Example: at 14:00 "AM/PM" writes "PM" and "am/pm" writes "pm", copied from the letters of
      // the format itself.
      out += h < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
      i += 5;
      continue;
    }
    if (StartsWithNoCase(f, i, u"a/p")) {
      out += h < 12 ? f.substr(i, 1) : f.substr(i + 2, 1);
      i += 3;
      continue;
    }
    if (StartsWithNoCase(f, i, u"ampm")) {
      // The ampm form writes the settings' strings instead of letters from the format.
      out += h < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 4;
      continue;
    }
    switch (lc) {
      case u'c':
        ++i;
        FormatInto(out, fs.ShortDateFormat, dt, fs, depth + 1);
        // The time follows the date only when the time of day is not exactly midnight.
        if (ToStamp(dt).ms != 0) {
          out += u' ';
          FormatInto(out, fs.LongTimeFormat, dt, fs, depth + 1);
        }
        break;
      case u'd': {
        int len = run(u'd');
        // d and dd print the day, padded to two digits for dd; ddd and dddd print day names; ddddd
        // prints the short date and six or more the long date.
        if (len <= 2)
          out += Num(d, len);
        else if (len == 3)
          out += fs.ShortDayNames[DayOfWeek(dt) - 1];
        else if (len == 4)
          out += fs.LongDayNames[DayOfWeek(dt) - 1];
        else if (len == 5)
          FormatInto(out, fs.ShortDateFormat, dt, fs, depth + 1);
        else
          FormatInto(out, fs.LongDateFormat, dt, fs, depth + 1);
        afterHour = false;
        break;
      }
      case u'm': {
        int len = run(u'm');
        // m or mm after an hour field means minutes, as in "h:m"; mmm and longer always name the
        // month.
        if (afterHour && len <= 2)
          out += Num(n, len);
        else if (len <= 2)
          out += Num(mo, len);
        else if (len == 3)
          out += fs.ShortMonthNames[mo - 1];
        else
          out += fs.LongMonthNames[mo - 1];
        afterHour = false;
        break;
      }
      case u'y': {
        int len = run(u'y');
        // y or yy prints the last two digits of the year, yyy and longer all four.
        out += len <= 2 ? Num(y % 100, 2) : Num(y, 4);
        afterHour = false;
        break;
      }
      case u'h': {
        int len = run(u'h');
        int hh = h;
        if (twelve) {
          // On the 12-hour clock, hours 0 and 12 both print as 12: 00:30 shows 12 and 13:00 shows
          // 1.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        out += Num(hh, len >= 2 ? 2 : 1);
        afterHour = true;
        break;
      }
      case u'n':
        out += Num(n, run(u'n') >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case u's':
        out += Num(s, run(u's') >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case u'z':
        // z prints milliseconds unpadded, zzz or longer pads them to three digits.
        out += Num(ms, run(u'z') >= 3 ? 3 : 1);
        break;
      case u't': {
        int len = run(u't');
        // A single t names the short time format; tt and longer name the long one.
        FormatInto(out, len >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, dt, fs, depth + 1);
        break;
      }
      case u'/':
        // The date separator comes from the settings, not from the format.
        out += fs.DateSeparator;
        ++i;
        break;
      case u':':
        // The time separator comes from the settings, not from the format.
        out += fs.TimeSeparator;
        ++i;
        break;
      default:
        // Any other character, including an a that does not start an AM/PM marker, is copied as
        // written.
        out += c;
        ++i;
        break;
    }
  }
}

}  // namespace

std::u16string FormatDateTime(std::u16string_view format, TDateTime dt, const TFormatSettings& fs) {
  std::u16string out;
  FormatInto(out, format, dt, fs, 0);
  return out;
}

std::u16string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  // c gives the short date, plus the long time when the time is not midnight.
  return FormatDateTime(u"c", dt, fs);
}
std::u16string DateToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(u"ddddd", dt, fs);
}
std::u16string TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(u"tt", dt, fs);
}

// ---- parsing
namespace {

// Reads the text from left to right; every read first skips spaces, and i only moves past what was
// accepted.
struct Scanner {
  std::u16string_view s;
  size_t i = 0;
  void Blanks() {
    while (i < s.size() && s[i] == u' ') ++i;
  }
  // Reads at most maxDigits digits into v; returns false when no digit follows the spaces, with i
  // left after them.
  bool Number(int& v, int maxDigits) {
    Blanks();
    size_t b = i;
    v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && i - b < static_cast<size_t>(maxDigits))
      v = v * 10 + (s[i++] - u'0');
    return i > b;
  }
  bool Char(char16_t c) {
    Blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

}  // namespace

// Accepts the date fields in the order of the short-date format, separated by DateSeparator, then
// optionally hour, minute and second with TimeSeparator and an AM or PM string. Example with
// "dd/mm/yyyy" and '/': "5/3/24 3:07 PM" gives 5 March 2024 at 15:07:00. Any other text left over
// makes the parse fail.
bool TryStrToDateTime(std::u16string_view text, TDateTime& out, const TFormatSettings& fs) {
  // Field order from the short date format: the first of d, m, y that
  // appears in each position.
  char16_t order[3] = {0, 0, 0};
  int k = 0;
  for (char16_t c : fs.ShortDateFormat) {
    char16_t lc = static_cast<char16_t>(c | 0x20);
    if ((lc == u'd' || lc == u'm' || lc == u'y') && k < 3 && (k == 0 || order[k - 1] != lc)) {
      bool seen = false;
      for (int j = 0; j < k; ++j) seen = seen || order[j] == lc;
      if (!seen) order[k++] = lc;
    }
  }
  // A format that lacks one of the three fields cannot be parsed against.
  if (k != 3) return false;
  Scanner sc{text};
  int parts[3];
  for (int p = 0; p < 3; ++p) {
    if (p > 0 && !sc.Char(fs.DateSeparator)) return false;
    // Each field takes up to four digits; a fifth digit stays unread and later fails the separator
    // or time test.
    if (!sc.Number(parts[p], 4)) return false;
  }
  int y = 0, m = 0, d = 0;
  for (int p = 0; p < 3; ++p) (order[p] == u'y' ? y : (order[p] == u'm' ? m : d)) = parts[p];
  // Values 0 to 49 become 2000 to 2049 and 50 to 99 become 1950 to 1999; this holds for any value
  // below 100, so "0024" is also 2024.
  if (y < 100) y += y < 50 ? 2000 : 1900;  // two-digit years: the window around 2000
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return false;
  sc.Blanks();
  int h = 0, n = 0, s = 0;
  // Nothing after the date means midnight.
  if (sc.i < sc.s.size()) {
    if (!sc.Number(h, 2) || !sc.Char(fs.TimeSeparator) || !sc.Number(n, 2)) return false;
    // Seconds are optional, but a second time separator must be followed by digits.
    if (sc.Char(fs.TimeSeparator) && !sc.Number(s, 2)) return false;
    sc.Blanks();
    std::u16string_view rest = sc.s.substr(sc.i);
    if (!rest.empty()) {
      bool pm;
      if (WideCompareText(rest, fs.TimeAMString) == 0)
        pm = false;
      else if (WideCompareText(rest, fs.TimePMString) == 0)
        pm = true;
      else
        return false;
      // With an AM/PM marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM
      // becomes 15.
      if (h < 1 || h > 12) return false;
      h = h % 12 + (pm ? 12 : 0);
    }
  }
  TDateTime time;
  // Milliseconds are never parsed; TryEncodeTime also rejects hours over 23 and minutes or seconds
  // over 59.
  if (!TryEncodeTime(h, n, s, 0, time)) return false;
  out = date + time;
  return true;
}

TDateTime StrToDateTime(std::u16string_view text, const TFormatSettings& fs) {
  TDateTime r;
  if (!TryStrToDateTime(text, r, fs))
    throw EConvertError(Format(u"'%s' is not a valid date and time", {std::u16string(text)}));
  return r;
}

TDateTime StrToDate(std::u16string_view text, const TFormatSettings& fs) {
  TDateTime r;
  // A parsed time other than midnight fails here, because date + time then has a fraction;
  // "1/2/2024 0:00" passes.
  if (!TryStrToDateTime(text, r, fs) || r != std::trunc(r))
    throw EConvertError(Format(u"'%s' is not a valid date", {std::u16string(text)}));
  return r;
}

std::u16string FloatToStr(double v, const TFormatSettings& fs) {
  // Converts with the plain overload, then swaps its '.' for the separator from the settings.
  std::u16string s = FloatToStr(v);
  for (auto& c : s)
    if (c == u'.') c = fs.DecimalSeparator;
  return s;
}

bool TryStrToFloat(std::u16string_view s, double& out, const TFormatSettings& fs) {
  std::u16string t(s);
  for (auto& c : t) {
    // With ',' as the separator, "1,5" parses as 1.5 and "1.5" fails; with '.' as the separator,
    // the first branch takes every dot.
    if (c == fs.DecimalSeparator)
      c = u'.';
    else if (c == u'.')
      return false;  // only the locale's separator
  }
  return TryStrToFloat(t, out);
}

double StrToFloat(std::u16string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs))
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {std::u16string(s)}));
  return v;
}

}  // namespace classlib
