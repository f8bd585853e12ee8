// The month calendar built from locked parts (the month and year boxes,
// the day names, the week numbers and a 42-day list), and the two boxes
// that drop it down: one showing the date as text, one a text box that
// takes typed dates.
#pragma once

#include <string>

#include "classlib/datetime.h"
#include "scene/sg_control.h"
#include "scene/sg_popup_placement.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_text_control.h"

namespace kelm::scenectrls {

enum TsgCalDayOfWeek : uint8_t {
  sgMonday,
  sgTuesday,
  sgWednesday,
  sgThursday,
  sgFriday,
  sgSaturday,
  sgSunday,
  sgLocaleDefault
};
extern const classlib::TTypeInfo TypeInfo_TsgCalDayOfWeek;

class TsgCalendar : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCalendar, TsgControl)
 public:
  explicit TsgCalendar(classlib::TComponent* AOwner);

  // ---- published
  classlib::TDateTime Date() const { return date_; }
  // Keeps the time of day of the current date; a failure puts the old
  // date back and passes on.
  void SetDate(classlib::TDateTime v);
  TsgCalDayOfWeek FirstDayOfWeek() const { return firstDayOfWeek_; }
  void SetFirstDayOfWeek(TsgCalDayOfWeek v);
  bool TodayDefault() const { return todayDefault_; }
  void SetTodayDefault(bool v);
  bool WeekNumbers() const { return weekNumbers_; }
  void SetWeekNumbers(bool v);
  classlib::TNotifyEvent OnChange, OnDayChange;

  // ---- the parts, locked and not stored
  TsgButton* PrevButton() const { return prev_; }
  TsgButton* TodayButton() const { return today_; }
  TsgButton* NextButton() const { return next_; }
  TsgPopupBox* MonthBox() const { return monthBox_; }
  TsgPopupBox* YearBox() const { return yearBox_; }
  TsgGridLayout* DayNames() const { return dayNames_; }
  TsgGridLayout* WeekColumn() const { return weekColumn_; }
  TsgListBox* Days() const { return days_; }

  // The first day of the shown weeks, 0 = Sunday .. 6 = Saturday.
  int FirstDay() const;
  // The week of a date as the week column counts it (not ISO 8601).
  static int WeekOfDate(classlib::TDateTime t);

  classlib::TVariant GetData() override;
  // A date value, or a text that parses as a date and time; a text that
  // does not parse is ignored.
  void SetData(const classlib::TVariant& value) override;
  // Forward a month for a delta <= 0, back otherwise, unless handled.
  void MouseWheel(scene::TShiftState shift, int delta, bool& handled) override;
  void Realign() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void Fill();
  // Stores a different date: refill, bound controls, OnChange.
  void StoreDate(classlib::TDateTime v);
  // Date := the day of the current month and year, keeping the time; a
  // day past the month's end is its last.
  void SetYearMonth(int year, int month);
  void DayPicked(classlib::TObject* sender);
  void PrevClicked(classlib::TObject* sender);
  void TodayClicked(classlib::TObject* sender);
  void NextClicked(classlib::TObject* sender);
  void MonthChanged(classlib::TObject* sender);
  void YearChanged(classlib::TObject* sender);
  void DayChange();

  classlib::TDateTime date_ = 0;
  TsgCalDayOfWeek firstDayOfWeek_ = sgLocaleDefault;
  bool todayDefault_ = false, weekNumbers_ = false;
  // OnDayChange is held while above 0 (filling, the Date setter).
  int dayChangeHeld_ = 0;
  bool filling_ = false, realigning_ = false;

  TsgButton* prev_ = nullptr;
  TsgButton* today_ = nullptr;
  TsgButton* next_ = nullptr;
  TsgPopupBox* monthBox_ = nullptr;
  TsgPopupBox* yearBox_ = nullptr;
  TsgGridLayout* dayNames_ = nullptr;
  TsgGridLayout* weekColumn_ = nullptr;
  TsgListBox* days_ = nullptr;
};

// The popup with its calendar, shared by the two boxes.
class TsgCalendarDropDown {
 public:
  TsgCalendarDropDown() = default;
  TsgCalendarDropDown(const TsgCalendarDropDown&) = delete;
  TsgCalendarDropDown& operator=(const TsgCalendarDropDown&) = delete;
  void Make(scene::TsgControl* box);
  scene::TsgControl* Popup() const { return popup_; }
  TsgCalendar* Calendar() const { return calendar_; }
  bool IsOpen() const;
  void Open(scene::TsgPlacement placement);
  void Close();
  void Forget(classlib::TComponent* component);

 private:
  scene::TsgControl* popup_ = nullptr;
  TsgCalendar* calendar_ = nullptr;
};

class TsgCalendarBox : public TsgTextControl {
  CL_DECLARE_CLASS(TsgCalendarBox, TsgTextControl)
 public:
  explicit TsgCalendarBox(classlib::TComponent* AOwner);

  classlib::TDateTime Date() const;
  void SetDate(classlib::TDateTime v);
  scene::TsgPlacement Placement = scene::sgPlacementBottom;
  scene::TsgControl* Popup() const { return dropDown_.Popup(); }
  TsgCalendar* Calendar() const { return dropDown_.Calendar(); }
  bool IsOpen() const { return dropDown_.IsOpen(); }

  // A left press opens the popup, or closes it when open.
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void ApplyStyle() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void ShowDate();
  void CalendarChanged(classlib::TObject* sender);
  void CalendarDayChanged(classlib::TObject* sender);
  void PopupClosed(classlib::TObject* sender);
  void PaintContent(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);
  TsgCalendarDropDown dropDown_;
};

class TsgCalendarTextBox : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgCalendarTextBox, TsgCustomTextBox)
 public:
  explicit TsgCalendarTextBox(classlib::TComponent* AOwner);

  classlib::TDateTime Date() const;
  void SetDate(classlib::TDateTime v);
  scene::TsgPlacement Placement = scene::sgPlacementBottom;
  scene::TsgControl* Popup() const { return dropDown_.Popup(); }
  TsgCalendar* Calendar() const { return dropDown_.Calendar(); }
  bool IsOpen() const { return dropDown_.IsOpen(); }

  // A left press outside the text area opens the popup (or closes it).
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void CalendarChanged(classlib::TObject* sender);
  void PopupClosed(classlib::TObject* sender);
  TsgCalendarDropDown dropDown_;
};

}  // namespace kelm::scenectrls
