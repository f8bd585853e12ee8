// The calendar and its boxes.
#include "scenectrls/sg_calendar.h"

#include <cmath>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using classlib::TDateTime;
using scene::TsgVisualObject;

namespace {

// Six week rows of seven columns fill the day list.
constexpr int kDayItems = 42;
constexpr int kWeekRows = 6;
// Opacity of the days that belong to the neighbouring months.
constexpr float kGreyed = 0.3f;

// Creates a part owned by owner, locks it, keeps it out of the stream and adds it under parent.
template <class T>
T* LockedPart(TsgVisualObject* parent, TComponent* owner) {
  auto* part = classlib::New<T>(owner);
  part->SetLocked(true);
  part->SetStored(false);
  parent->AddObject(part);
  return part;
}

// A round transparent button of the top bar holding a 5 x 5 glyph.
template <class Glyph>
TsgButton* BarButton(TsgVisualObject* bar, TComponent* owner, float x) {
  auto* button = LockedPart<TsgButton>(bar, owner);
  button->SetResource("transparentcirclebuttonstyle");
  button->SetWidth(19);
  button->Position()->SetX(x);
  button->SetAlign(scene::vaLeft);
  button->Padding()->SetRight(2);
  button->SetRepeatClick(true);
  auto* glyph = LockedPart<Glyph>(button, owner);
  glyph->SetWidth(5);
  glyph->SetHeight(5);
  glyph->Stroke()->SetStyle(scene::sgBrushNone);
  glyph->SetAlign(scene::vaCenter);
  glyph->SetHitTest(false);
  return button;
}

// Counts OnDayChange holds; undone on the way out, also by an exception.
class HoldGuard {
 public:
  explicit HoldGuard(int& count) : count_(count) { ++count_; }
  ~HoldGuard() { --count_; }
  HoldGuard(const HoldGuard&) = delete;
  HoldGuard& operator=(const HoldGuard&) = delete;

 private:
  int& count_;
};

}  // namespace

const classlib::TTypeInfo TypeInfo_TsgCalDayOfWeek = classlib::EnumTypeInfo(
    "TsgCalDayOfWeek", {"sgMonday", "sgTuesday", "sgWednesday", "sgThursday", "sgFriday",
                        "sgSaturday", "sgSunday", "sgLocaleDefault"});

// ---- TsgCalendar
CL_CLASS(TsgCalendar) {
  c.Object("BindingSource", &TsgCalendar::BindingSource, &TsgCalendar::SetBindingSource);
  c.Float("Date", &TsgCalendar::Date, &TsgCalendar::SetDate, &classlib::TypeInfo_TDateTime);
  c.Enum("FirstDayOfWeek", &TsgCalendar::FirstDayOfWeek, &TsgCalendar::SetFirstDayOfWeek,
         &TypeInfo_TsgCalDayOfWeek)
      .Default(sgLocaleDefault);
  c.Bool("TodayDefault", &TsgCalendar::TodayDefault, &TsgCalendar::SetTodayDefault).Default(false);
  c.Bool("WeekNumbers", &TsgCalendar::WeekNumbers, &TsgCalendar::SetWeekNumbers).Default(false);
  c.Event("OnChange", &TsgCalendar::OnChange, &TsgCalendar::OnChange);
  c.Event("OnDayChange", &TsgCalendar::OnDayChange, &TsgCalendar::OnDayChange);
}

// Builds the parts from top to bottom: first the bar with its three buttons and the month and year
// boxes, then the weekday names, the hidden week-number column and the 42-item day list. It then
// fills them all for the current moment.
TsgCalendar::TsgCalendar(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(180);
  SetHeight(160);
  date_ = classlib::Now();

  auto* bar = LockedPart<TsgLayout>(this, this);
  bar->SetHeight(19);
  bar->SetAlign(scene::vaMostTop);
  bar->Padding()->SetBottom(2);
  prev_ = BarButton<scene::TsgScrollArrowLeft>(bar, this, 0);
  prev_->OnClick = classlib::EventOf<&TsgCalendar::PrevClicked>(this);
  today_ = BarButton<scene::TsgEllipse>(bar, this, 30);
  today_->OnClick = classlib::EventOf<&TsgCalendar::TodayClicked>(this);
  next_ = BarButton<scene::TsgScrollArrowRight>(bar, this, 50);
  next_->OnClick = classlib::EventOf<&TsgCalendar::NextClicked>(this);
  monthBox_ = LockedPart<TsgPopupBox>(bar, this);
  monthBox_->SetAlign(scene::vaClient);
  monthBox_->Padding()->SetLeft(5);
  monthBox_->Padding()->SetRight(5);
  monthBox_->SetResource("labelstyle");
  monthBox_->DisableFocusEffect = true;
  monthBox_->Font()->SetStyle(scene::sgFontBold);
  monthBox_->SetTextAlign(scene::sgTextAlignFar);
  // The month box lists the locale's month names in order, so its index plus 1 is the month that
  // MonthChanged uses.
  for (const std::u16string& name : classlib::FormatSettings().LongMonthNames)
    monthBox_->Items()->Add(name);
  monthBox_->OnChange = classlib::EventOf<&TsgCalendar::MonthChanged>(this);
  yearBox_ = LockedPart<TsgPopupBox>(bar, this);
  yearBox_->SetWidth(40);
  yearBox_->SetAlign(scene::vaRight);
  yearBox_->SetResource("labelstyle");
  yearBox_->DisableFocusEffect = true;
  yearBox_->Font()->SetStyle(scene::sgFontBold);
  yearBox_->SetTextAlign(scene::sgTextAlignNear);
  yearBox_->OnChange = classlib::EventOf<&TsgCalendar::YearChanged>(this);

  dayNames_ = LockedPart<TsgGridLayout>(this, this);
  dayNames_->SetHeight(19);
  dayNames_->Position()->SetY(20);
  dayNames_->SetItemHeight(19);
  dayNames_->SetAlign(scene::vaTop);
  dayNames_->Padding()->SetBottom(2);
  for (int i = 0; i < 7; ++i) {
    auto* label = LockedPart<TsgLabel>(dayNames_, this);
    label->SetTextAlign(scene::sgTextAlignCenter);
    label->SetWordWrap(false);
  }
  // Starts each cell at a seventh of the row; Realign later narrows it slightly.
  dayNames_->SetItemWidth(dayNames_->Width() / 7);

  weekColumn_ = LockedPart<TsgGridLayout>(this, this);
  weekColumn_->SetWidth(23);
  weekColumn_->SetAlign(scene::vaMostLeft);
  weekColumn_->Padding()->SetTop(21);
  weekColumn_->SetItemHeight(19);
  weekColumn_->SetItemWidth(weekColumn_->Width());
  weekColumn_->SetVisible(false);
  for (int i = 0; i < kWeekRows; ++i) LockedPart<TsgLabel>(weekColumn_, this);

  days_ = LockedPart<TsgListBox>(this, this);
  days_->Position()->SetY(50);
  days_->SetHeight(114);
  days_->SetAlign(scene::vaTop);
  days_->SetColumns(7);
  days_->SetItemHeight(19);
  days_->SetAlternatingRowBackground(true);
  days_->HideSelectionUnfocused = false;
  days_->SetShowScrollBars(false);
  days_->SetResource("transparentlistboxstyle");
  // The update bracket batches the 42 additions into one change of the list.
  days_->BeginUpdate();
  for (int i = 0; i < kDayItems; ++i) {
    auto* item = classlib::New<TsgListBoxItem>(this);
    item->SetLocked(true);
    item->SetStored(false);
    item->SetTextAlign(scene::sgTextAlignFar);
    item->SetWordWrap(false);
    days_->AddObject(item);
  }
  days_->EndUpdate();
  days_->OnChange = classlib::EventOf<&TsgCalendar::DayPicked>(this);
  Fill();
}

// Clears each part's pointer when that part is freed. Fill and the handlers check these pointers
// before using a part.
void TsgCalendar::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == prev_) prev_ = nullptr;
  if (component == today_) today_ = nullptr;
  if (component == next_) next_ = nullptr;
  if (component == monthBox_) monthBox_ = nullptr;
  if (component == yearBox_) yearBox_ = nullptr;
  if (component == dayNames_) dayNames_ = nullptr;
  if (component == weekColumn_) weekColumn_ = nullptr;
  if (component == days_) days_ = nullptr;
}

// The result is value + 1 mod 7 and always lies in 0..6. Value 0 gives 1, value 6 gives 0, and -3
// gives ((5 % 7) + 7) % 7 = 5.
int TsgCalendar::FirstDay() const {
  const int value = firstDayOfWeek_ == sgLocaleDefault ? classlib::FormatSettings().FirstDayOfWeek
                                                       : static_cast<int>(firstDayOfWeek_);
  // A digit outside 0..7 (a test's or a stream's) still names a weekday.
  return ((value + 8) % 7 + 7) % 7;
}

// Counts weeks from 1 January. k is that day's DayOfWeek + 1 mod 7. The days since 1 January, plus
// k minus 3, are divided by 7, increased by 1 and truncated toward zero. With k = 3, 1 January
// gives 1 and the 8th gives 2. With k = 0, 1 January gives trunc(4/7) = 0, so week 0 can occur.
int TsgCalendar::WeekOfDate(TDateTime t) {
  int y, m, d;
  classlib::DecodeDate(t, y, m, d);
  const TDateTime j = classlib::EncodeDate(y, 1, 1);
  const int k = (classlib::DayOfWeek(j) + 1) % 7;
  return static_cast<int>(std::trunc((std::trunc(t) - j + k - 3) / 7 + 1));
}

// Rewrites every part from date_ and FirstDay: weekday names, the 42 day numbers, week numbers,
// the selected day and month, and a year list of y-10..y+10. It returns early while any part is
// gone. The hold keeps OnDayChange quiet, and filling_ makes DayPicked, MonthChanged and
// YearChanged ignore the box changes that Fill causes.
void TsgCalendar::Fill() {
  if (!days_ || !dayNames_ || !weekColumn_ || !monthBox_ || !yearBox_) return;
  HoldGuard hold(dayChangeHeld_);
  classlib::TFlagGuard filling(filling_);
  const classlib::TFormatSettings& fs = classlib::FormatSettings();
  const int f = FirstDay();
  // Label i names weekday (i + f) mod 7 from ShortDayNames.
  for (int i = 0; i < 7 && i < dayNames_->GetChildrenCount(); ++i)
    if (auto* label = dynamic_cast<TsgLabel*>(dayNames_->GetChild(i)))
      label->SetTextProp(fs.ShortDayNames[(i + f + 7) % 7]);

  int y, m, d;
  classlib::DecodeDate(date_, y, m, d);
  const int p = m == 1 ? 12 : m - 1;
  // s begins as the weekday of the 1st. It moves a week later when s - f < 3, and a week earlier
  // when 42 + f - n - s < 3. Day 1 then sits at index s - f - 1. With f = 1, s = 4 and a 30-day
  // month, day 1 is at index 2, day 30 is at 31, and indexes 32..41 show 1..10 greyed.
  int s = classlib::DayOfWeek(classlib::EncodeDate(y, m, 1));
  if (s - f < 3) s += 7;
  const int n = classlib::DaysInAMonth(y, m);
  if (42 + f - n - s < 3) s -= 7;
  // The tag keeps s for DayPicked, which maps an index back to a day as index + f - s + 2.
  days_->SetTag(s);

  const int count = days_->Count();
  const int previous = classlib::DaysInAMonth(y, p);
  auto set = [&](int i, int number, float opacity) {
    if (i < 0 || i >= count) return;
    TsgListBoxItem* item = days_->ItemByIndex(i);
    item->SetOpacity(opacity);
    item->SetTextProp(classlib::IntToStr(number));
  };
  // The leading cells count up so that index s - f - 2, just before day 1, shows previous, the
  // last day of the previous month. The later loops overwrite any cell they share with it, and the
  // trailing cells restart at 1.
  for (int i = 0; i < s; ++i) set(i, i + previous + f - s + 2, kGreyed);
  for (int day = 1; day <= n; ++day) set(s - f - 2 + day, day, 1);
  for (int i = s + n - f - 1, day = 1; i < count; ++i, ++day) set(i, day, kGreyed);

  weekColumn_->SetVisible(weekNumbers_);
  if (weekNumbers_) {
    // Row r shows w + r, wrapping past 52, with 52 for row 0 when w is 0. w = 51 gives 51, 52, 1,
    // 2, 3, 4, and w = 0 gives 52, 1, 2, 3, 4, 5.
    const int w = WeekOfDate(classlib::EncodeDate(y, m, 1));
    for (int r = 0; r < kWeekRows && r < weekColumn_->GetChildrenCount(); ++r) {
      int shown;
      if (r + w == 0)
        shown = 52;
      else if (w == 0)
        shown = r;
      else if (r + w < 53)
        shown = r + w;
      else
        shown = r + w - 52;
      if (auto* label = dynamic_cast<TsgLabel*>(weekColumn_->GetChild(r)))
        label->SetTextProp(classlib::IntToStr(shown));
    }
  }

  // Selects the index at which the day loop above put day d.
  days_->SetItemIndex(d + s - f - 2);
  monthBox_->SetItemIndex(m - 1);
  yearBox_->Items()->BeginUpdate();
  yearBox_->Items()->Clear();
  for (int year = y - 10; year <= y + 10; ++year) yearBox_->Items()->Add(classlib::IntToStr(year));
  yearBox_->Items()->EndUpdate();
  yearBox_->SetTextProp(classlib::IntToStr(y));
}

// Changes date_ to a new value: it refills the parts, notifies any binding targets, then raises
// OnChange. An equal value does nothing at all.
void TsgCalendar::StoreDate(TDateTime v) {
  if (v == date_) return;
  date_ = v;
  Fill();
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
}

// Keeps the current time of day on the new day. With date_ 45000.25 and v 45010.9, the result is
// 45010.25; for a day below zero the fraction is subtracted instead. If storing raises, the scope
// guard restores the old date and refills. The hold keeps OnDayChange quiet throughout.
void TsgCalendar::SetDate(TDateTime v) {
  HoldGuard hold(dayChangeHeld_);
  const TDateTime old = date_;
  classlib::TScopeExit failed([&] {
    date_ = old;
    Fill();
  });
  // The day of the new value at the time of the current one.
  const double time = std::fabs(date_ - std::trunc(date_));
  const double day = std::trunc(v);
  StoreDate(day >= 0 ? day + time : day - time);
  failed.Dismiss();
}

void TsgCalendar::SetYearMonth(int year, int month) {
  int y, m, d;
  classlib::DecodeDate(date_, y, m, d);
  (void)y, (void)m;
  // A day the new month does not have becomes its last (31 January, then
  // February: the 28th or 29th); a year or month outside the calendar
  // raises, and the date stays.
  const int last = classlib::DaysInAMonth(year, month);
  SetDate(classlib::EncodeDate(year, month, last > 0 && d > last ? last : d));
}

// OnDayChange fires only when no hold is active, so Fill and SetDate never raise it themselves.
void TsgCalendar::DayChange() {
  if (dayChangeHeld_ == 0 && OnDayChange) OnDayChange(this);
}

// Inverts Fill's mapping: with s = 4 and f = 1, index 2 gives 2 + 1 - 4 + 2 = 1.
void TsgCalendar::DayPicked(classlib::TObject* sender) {
  (void)sender;
  if (filling_ || !days_ || days_->ItemIndex() < 0) return;
  int y, m, d;
  classlib::DecodeDate(date_, y, m, d);
  const int day = days_->ItemIndex() + FirstDay() - days_->Tag() + 2;
  // A greyed day of a neighbouring month changes nothing.
  if (day < 1 || day > classlib::DaysInAMonth(y, m)) return;
  // SetDate's hold has ended by this point, so DayChange raises OnDayChange once for the picked
  // day.
  SetDate(classlib::EncodeDate(y, m, day));
  DayChange();
}

void TsgCalendar::PrevClicked(classlib::TObject* sender) {
  (void)sender;
  // IncMonth moves one month back. These buttons repeat while held and never raise OnDayChange.
  SetDate(classlib::IncMonth(date_, -1));
}

void TsgCalendar::NextClicked(classlib::TObject* sender) {
  (void)sender;
  SetDate(classlib::IncMonth(date_, 1));
}

void TsgCalendar::TodayClicked(classlib::TObject* sender) {
  (void)sender;
  // Unlike the arrow buttons, the today button also counts as a day change.
  SetDate(classlib::Now());
  DayChange();
}

void TsgCalendar::MonthChanged(classlib::TObject* sender) {
  (void)sender;
  // Keeps the year and takes the month from the box index, clipping the day as SetYearMonth does.
  if (filling_ || !monthBox_ || monthBox_->ItemIndex() < 0) return;
  int y, m, d;
  classlib::DecodeDate(date_, y, m, d);
  SetYearMonth(y, monthBox_->ItemIndex() + 1);
}

void TsgCalendar::YearChanged(classlib::TObject* sender) {
  (void)sender;
  if (filling_ || !yearBox_) return;
  int64_t year = 0;
  // Parsing into 64 bits lets an overlong number fail the 1..9999 check instead of overflowing
  // int.
  if (!classlib::TryStrToInt64(yearBox_->Text(), year) || year < 1 || year > 9999) {
    // A year the calendar cannot hold: the boxes show the date again.
    Fill();
    return;
  }
  int y, m, d;
  classlib::DecodeDate(date_, y, m, d);
  SetYearMonth(static_cast<int>(year), m);
}

void TsgCalendar::SetFirstDayOfWeek(TsgCalDayOfWeek v) {
  if (v == firstDayOfWeek_) return;
  firstDayOfWeek_ = v;
  Fill();
}

void TsgCalendar::SetWeekNumbers(bool v) {
  if (v == weekNumbers_) return;
  weekNumbers_ = v;
  Fill();
}

void TsgCalendar::SetTodayDefault(bool v) {
  todayDefault_ = v;
  // Setting the flag jumps to now; clearing it keeps the date.
  if (v) SetDate(classlib::Now());
}

classlib::TVariant TsgCalendar::GetData() { return classlib::TVariant::Date(date_); }

// A string that does not parse is ignored. Date, double and integer variants are converted, and
// every other type is ignored.
void TsgCalendar::SetData(const classlib::TVariant& value) {
  if (value.VarType() == classlib::TVarType::varString) {
    TDateTime parsed;
    if (classlib::TryStrToDateTime(value.ToString(), parsed)) SetDate(parsed);
    return;
  }
  if (value.VarType() == classlib::TVarType::varDate ||
      value.VarType() == classlib::TVarType::varDouble ||
      value.VarType() == classlib::TVarType::varInteger)
    SetDate(value.ToDateTime());
}

void TsgCalendar::MouseWheel(scene::TShiftState shift, int delta, bool& handled) {
  inherited::MouseWheel(shift, delta, handled);
  if (handled) return;
  // A wheel turn that no inherited handler took moves one month: forward for delta zero or below,
  // back for a positive delta.
  SetDate(classlib::IncMonth(date_, delta <= 0 ? 1 : -1));
  handled = true;
}

void TsgCalendar::Realign() {
  inherited::Realign();
  // realigning_ blocks re-entry while the cell width below is set.
  if (realigning_ || !dayNames_) return;
  classlib::TFlagGuard guard(realigning_);
  // A hair under a seventh, so seven cells never wrap to a second row.
  dayNames_->SetItemWidth(dayNames_->Width() / 7 - 0.1f);
}

// ---- the drop-down shared by the boxes
void TsgCalendarDropDown::Make(scene::TsgControl* box) {
  // The calendar is owned by the box. Both the popup and the calendar notify the box when freed,
  // and the box's Notification passes that on to Forget.
  popup_ = DropDowns()->Create(box, box);
  popup_->SetResource("combopopupstyle");
  popup_->SetWidth(186);
  popup_->SetHeight(166);
  popup_->SetStored(false);
  box->AddObject(popup_);
  popup_->SetLocked(true);
  popup_->SetDesignHide(true);
  popup_->FreeNotification(box);
  calendar_ = classlib::New<TsgCalendar>(box);
  calendar_->SetStored(false);
  calendar_->SetAlign(scene::vaClient);
  calendar_->Padding()->SetLeft(3);
  calendar_->Padding()->SetTop(3);
  calendar_->Padding()->SetRight(3);
  calendar_->Padding()->SetBottom(3);
  popup_->AddObject(calendar_);
  calendar_->FreeNotification(box);
}

bool TsgCalendarDropDown::IsOpen() const { return popup_ && DropDowns()->IsOpen(popup_); }

void TsgCalendarDropDown::Open(scene::TsgPlacement placement) {
  if (!popup_) return;
  // A calendar still waiting for its style gets it just before the first opening.
  if (calendar_ && calendar_->NeedStyle()) calendar_->ApplyResource();
  DropDowns()->Open(popup_, placement);
}

void TsgCalendarDropDown::Close() {
  if (popup_) DropDowns()->Close(popup_);
}

void TsgCalendarDropDown::Forget(TComponent* component) {
  if (component == popup_) popup_ = nullptr;
  if (component == calendar_) calendar_ = nullptr;
}

// ---- TsgCalendarBox
CL_CLASS(TsgCalendarBox) {
  c.Bool("CanFocused", &TsgCalendarBox::CanFocused, &TsgCalendarBox::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgCalendarBox::DisableFocusEffect,
         &TsgCalendarBox::DisableFocusEffect)
      .Default(false);
  c.Float("Date", &TsgCalendarBox::Date, &TsgCalendarBox::SetDate, &classlib::TypeInfo_TDateTime);
  c.Enum("TextAlign", &TsgCalendarBox::TextAlign, &TsgCalendarBox::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
}

TsgCalendarBox::TsgCalendarBox(TComponent* AOwner) : TsgTextControl(AOwner) {
  CanFocused = true;
  SetCursor(0);
  SetTextAlign(scene::sgTextAlignNear);
  BeginUpdate();
  SetResource("combotextboxstyle");
  EndUpdate();
  SetWidth(100);
  SetHeight(22);
  dropDown_.Make(this);
  // The box shows the calendar's date as text, and a day picked in the calendar closes the popup.
  DropDowns()->SetOnClose(dropDown_.Popup(), classlib::EventOf<&TsgCalendarBox::PopupClosed>(this));
  Calendar()->OnChange = classlib::EventOf<&TsgCalendarBox::CalendarChanged>(this);
  Calendar()->OnDayChange = classlib::EventOf<&TsgCalendarBox::CalendarDayChanged>(this);
  ShowDate();
}

void TsgCalendarBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove) dropDown_.Forget(component);
}

// Gives 0 once the calendar has been freed.
TDateTime TsgCalendarBox::Date() const { return Calendar() ? Calendar()->Date() : 0; }

void TsgCalendarBox::SetDate(TDateTime v) {
  if (!Calendar()) return;
  Calendar()->SetDate(v);
  ShowDate();
}

void TsgCalendarBox::ShowDate() {
  // DateTimeToStr shows the time as well as the date.
  if (Calendar()) ChangeText(classlib::DateTimeToStr(Calendar()->Date()));
}

void TsgCalendarBox::CalendarChanged(classlib::TObject* sender) {
  (void)sender;
  ShowDate();
}

void TsgCalendarBox::CalendarDayChanged(classlib::TObject* sender) {
  (void)sender;
  // Only a day change closes the popup; month and year navigation keep it open.
  if (dropDown_.IsOpen()) dropDown_.Close();
}

void TsgCalendarBox::PopupClosed(classlib::TObject* sender) { (void)sender; }

void TsgCalendarBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                               float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  // A left click opens the popup at Placement, or closes it when it is open.
  if (dropDown_.IsOpen())
    dropDown_.Close();
  else
    dropDown_.Open(Placement);
}

void TsgCalendarBox::ApplyStyle() {
  inherited::ApplyStyle();
  // The text is drawn by PaintContent into the style's "Content" part, if that part exists.
  if (auto* part = dynamic_cast<scene::TsgContent*>(FindResource("Content")))
    part->OnPaint = classlib::EventOf<&TsgCalendarBox::PaintContent>(this);
}

void TsgCalendarBox::PaintContent(classlib::TObject* sender, scene::TsgCanvas* canvas,
                                  const scene::TsgRect& r) {
  (void)sender;
  if (!canvas) return;
  canvas->Font()->Assign(Font());
  canvas->Fill()->Assign(Foreground());
  // Text is aligned horizontally by TextAlign and always centred vertically.
  canvas->FillText(r, Text(), false, GetAbsoluteOpacity(), TextAlign(), scene::sgTextAlignCenter);
}

// ---- TsgCalendarTextBox
CL_CLASS(TsgCalendarTextBox) {
  c.Float("Date", &TsgCalendarTextBox::Date, &TsgCalendarTextBox::SetDate,
          &classlib::TypeInfo_TDateTime);
}

TsgCalendarTextBox::TsgCalendarTextBox(TComponent* AOwner) : TsgCustomTextBox(AOwner) {
  SetCursor(0);
  // Only digits, dots and slashes can be typed.
  FilterChars = u"0123456789./";
  BeginUpdate();
  SetResource("combotextboxstyle");
  EndUpdate();
  dropDown_.Make(this);
  DropDowns()->SetOnClose(dropDown_.Popup(),
                          classlib::EventOf<&TsgCalendarTextBox::PopupClosed>(this));
  Calendar()->OnChange = classlib::EventOf<&TsgCalendarTextBox::CalendarChanged>(this);
}

void TsgCalendarTextBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove) dropDown_.Forget(component);
}

TDateTime TsgCalendarTextBox::Date() const { return Calendar() ? Calendar()->Date() : 0; }

void TsgCalendarTextBox::SetDate(TDateTime v) {
  if (!Calendar()) return;
  Calendar()->SetDate(v);
  // DateToStr writes the date only, without the time.
  SetText(classlib::DateToStr(Calendar()->Date()));
}

void TsgCalendarTextBox::CalendarChanged(classlib::TObject* sender) {
  (void)sender;
  // Every calendar change while the popup is open writes the date, puts the caret at the end,
  // raises Change and closes the popup. A change while the popup is closed leaves the text alone.
  if (!dropDown_.IsOpen() || !Calendar()) return;
  SetText(classlib::DateToStr(Calendar()->Date()));
  SetCaretPosition(static_cast<int>(Text().size()));
  Change();
  dropDown_.Close();
}

void TsgCalendarTextBox::PopupClosed(classlib::TObject* sender) {
  (void)sender;
  // Restores the caret that MouseDown hid, if the box is focused and shows a caret.
  if (IsFocused() && ShowCaret) TsgVisualObject::ShowCaret();
}

void TsgCalendarTextBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                   float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  // Clicks inside the content rect are left to text editing. Other left clicks toggle the popup,
  // hiding the caret before it opens.
  if (scene::sgPtInRect({x, y}, ContentRect())) return;
  if (dropDown_.IsOpen()) {
    dropDown_.Close();
    return;
  }
  HideCaret();
  dropDown_.Open(Placement);
}

}  // namespace kelm::scenectrls
