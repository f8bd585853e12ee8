// The progress bar and the angle button.
#include "scenectrls/sg_value_controls.h"

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using classlib::TVariant;
using scene::TMouseButton;
using scene::TsgVisualObject;
using scene::TShiftState;

namespace {
// Only integer and double variants count as numbers; strings, empty variants and every other type
// make the SetData methods below fall back to a default.
bool IsNumber(const TVariant& v) {
  return v.VarType() == classlib::TVarType::varInteger ||
         v.VarType() == classlib::TVarType::varDouble;
}
}  // namespace

// ---- TsgProgressBar
CL_CLASS(TsgProgressBar) {
  c.Object("BindingSource", &TsgProgressBar::BindingSource, &TsgProgressBar::SetBindingSource);
  c.Float("Min", &TsgProgressBar::Min, &TsgProgressBar::SetMin, &classlib::TypeInfo_Single);
  // Max defaults to 100 while Min has no stated default, so a fresh bar spans Min to 100.
  c.Float("Max", &TsgProgressBar::Max, &TsgProgressBar::SetMax, &classlib::TypeInfo_Single)
      .FloatDefault(100);
  c.Enum("Orientation", &TsgProgressBar::Orientation, &TsgProgressBar::SetOrientation,
         &TypeInfo_TsgOrientation)
      .Default(sgHorizontal);
  c.Float("Value", &TsgProgressBar::Value, &TsgProgressBar::SetValue, &classlib::TypeInfo_Single);
}

// The bar never takes focus and starts as a 100 by 20 horizontal strip.
TsgProgressBar::TsgProgressBar(TComponent* AOwner) : TsgControl(AOwner) {
  CanFocused = false;
  SetWidth(100);
  SetHeight(20);
}

// The value is stored as given, without clamping to Min and Max; an equal value returns before
// Realign, so repeated sets cost nothing.
void TsgProgressBar::SetValue(float v) {
  if (v == value_) return;
  value_ = v;
  Realign();
}

void TsgProgressBar::SetOrientation(TsgOrientation v) {
  if (v == orientation_) return;
  orientation_ = v;
  // Only when edited at design time, not while streaming in, are width and height swapped, so a
  // 100 by 20 bar turns into 20 by 100; loaded sizes are kept as saved.
  if (IsDesignTime() && !IsLoading()) {
    const float w = Width();
    SetWidth(Height());
    SetHeight(w);
  }
  Realign();
}

TVariant TsgProgressBar::GetData() { return TVariant(static_cast<double>(value_)); }

// A non-numeric value, such as an empty variant, resets the bar to min_ and so empties it.
void TsgProgressBar::SetData(const TVariant& value) {
  SetValue(IsNumber(value) ? static_cast<float>(value.ToDouble()) : min_);
}

void TsgProgressBar::ApplyStyle() {
  inherited::ApplyStyle();
  // Only the indicator of the current orientation gets the "IsVisible" trigger animation; Realign
  // runs after the style's resources exist.
  const char* name = orientation_ == sgVertical ? "vindicator" : "hindicator";
  if (auto* indicator = dynamic_cast<TsgVisualObject*>(FindResource(name)))
    indicator->StartTriggerAnimation(this, "IsVisible");
  Realign();
}

void TsgProgressBar::Realign() {
  // SetWidth, SetHeight and SetVisible below may lead back into Realign; the flag guard stops the
  // recursion and clears inRealign_ when the scope ends.
  if (inRealign_) return;
  classlib::TFlagGuard inRealign(inRealign_);
  const bool horizontal = orientation_ == sgHorizontal;
  auto part = [this](const char* name) {
    return dynamic_cast<TsgVisualObject*>(FindResource(name));
  };
  if (TsgVisualObject* other = part(horizontal ? "vtrack" : "htrack")) other->SetVisible(false);
  // The track of the orientation shows again after a turn.
  TsgVisualObject* track = part(horizontal ? "htrack" : "vtrack");
  // A style without an oriented track may offer a plain "track", which is used without changing
  // its visibility.
  if (track)
    track->SetVisible(true);
  else
    track = part("track");
  // With max_ not above min_ no share is computed, which avoids dividing by zero, and the
  // indicator keeps its last size.
  if (track && max_ > min_) {
    const float share = (value_ - min_) / (max_ - min_);
    TsgVisualObject* indicator = part(horizontal ? "hindicator" : "vindicator");
    if (TsgVisualObject* other = part(horizontal ? "vindicator" : "hindicator"))
      other->SetVisible(false);
    if (indicator) {
      const scene::TsgBounds* m = track->Margins();
      const scene::TsgBounds* p = indicator->Padding();
      float size = 0;
      if (horizontal) {
        // The indicator gets share of the track's inner length: track 100 wide, margins 2 and 2,
        // padding 1 and 1 leave 94, and value 25 of 0 to 100 gives 23.5.
        size = share * (track->Width() - m->Left() - m->Right() - p->Left() - p->Right());
        indicator->SetWidth(size);
      } else {
        size = share * (track->Height() - m->Top() - m->Bottom() - p->Top() - p->Bottom());
        indicator->SetHeight(size);
      }
      // An indicator of 2 units or less is hidden.
      indicator->SetVisible(size > 2);
    }
  }
  inherited::Realign();
}

// ---- TsgAngleButton
CL_CLASS(TsgAngleButton) {
  c.Object("BindingSource", &TsgAngleButton::BindingSource, &TsgAngleButton::SetBindingSource);
  // Frequency and Tracking are bound to the same member for reading and writing, so setting them
  // runs no extra code.
  c.Float("Frequency", &TsgAngleButton::Frequency, &TsgAngleButton::Frequency,
          &classlib::TypeInfo_Single);
  c.Bool("Tracking", &TsgAngleButton::Tracking, &TsgAngleButton::Tracking).Default(true);
  c.Bool("ShowValue", &TsgAngleButton::ShowValue, &TsgAngleButton::SetShowValue).Default(false);
  c.Float("Value", &TsgAngleButton::Value, &TsgAngleButton::SetValue, &classlib::TypeInfo_Single);
  c.Event("OnChange", &TsgAngleButton::OnChange, &TsgAngleButton::OnChange);
}

TsgAngleButton::TsgAngleButton(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(30);
  SetHeight(30);
  // AutoCapture keeps mouse moves arriving after a press even when the cursor leaves the button,
  // which the drag in MouseMove relies on.
  AutoCapture = true;
}

std::u16string TsgAngleButton::ValueText() const {
  // The degree sign itself, whatever the system's code page.
  return classlib::IntToStr(classlib::Round(value_)) + u"\u00B0";
}

void TsgAngleButton::UpdateTexts() {
  const std::u16string text = ValueText();
  if (auto* track = dynamic_cast<scene::TsgText*>(FindResource("tracktext"))) {
    // "tracktext" is always set invisible; its opacity is 1 only while dragging with Tracking off.
    track->SetVisible(false);
    track->SetText(text);
    track->SetOpacity(pressing_ && !Tracking ? 1 : 0);
  }
  if (auto* shown = dynamic_cast<scene::TsgText*>(FindResource("text"))) {
    shown->SetVisible(showValue_);
    shown->SetOpacity(showValue_ ? 1 : 0);
    shown->SetText(text);
  }
}

void TsgAngleButton::SetValue(float v) {
  // With a nonzero Frequency the value snaps to its nearest multiple: Frequency 15 and 37 give
  // round(2.47) = 2, so 30; a Frequency of 0 disables snapping.
  if (Frequency != 0) v = Frequency * static_cast<float>(classlib::Round(v / Frequency));
  // The comparison comes after snapping, so moves inside one step change nothing and fire no
  // event.
  if (v == value_) return;
  value_ = v;
  // The tick turns by the negated angle; a style without a tick gets a repaint instead.
  if (auto* tick = dynamic_cast<TsgVisualObject*>(FindResource("tick")))
    tick->SetRotateAngle(-value_);
  else
    Repaint();
  UpdateTexts();
  // OnChange fires on each change, except during a drag with Tracking off, when MouseUp reports
  // the change once.
  if (OnChange && (!pressing_ || Tracking)) OnChange(this);
}

void TsgAngleButton::SetShowValue(bool v) {
  if (v == showValue_) return;
  showValue_ = v;
  UpdateTexts();
  Repaint();
}

TVariant TsgAngleButton::GetData() { return TVariant(static_cast<double>(value_)); }

void TsgAngleButton::SetData(const TVariant& value) {
  // A method reference in the variant installs the OnChange handler instead of a value; any other
  // non-number sets 0.
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else
    SetValue(IsNumber(value) ? static_cast<float>(value.ToDouble()) : 0);
}

void TsgAngleButton::ApplyStyle() {
  inherited::ApplyStyle();
  // The tick may be a new resource after restyling, so the current angle is applied to it again.
  if (auto* tick = dynamic_cast<TsgVisualObject*>(FindResource("tick")))
    tick->SetRotateAngle(-value_);
  UpdateTexts();
}

void TsgAngleButton::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  pressing_ = true;
  lastX_ = x;
  lastY_ = y;
  // The value at press is kept so MouseUp can tell whether the drag changed anything.
  valueAtPress_ = value_;
  UpdateTexts();
}

void TsgAngleButton::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // Moves count only while the left button is held and the press started on this button.
  if (!shift.Contains(classlib::ssLeft) || !pressing_) return;
  // The value is the angle between the x axis and the vector from the centre to the cursor: on a
  // 30 by 30 button the cursor at (30, 15) gives (15, 0) and angle 0; SetValue then snaps it.
  SetValue(scene::sgVectorAngle(scene::sgVector(1, 0, 0),
                                scene::sgVector(x - Width() / 2, y - Height() / 2, 0)));
  lastX_ = x;
  lastY_ = y;
  UpdateTexts();
}

void TsgAngleButton::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  // Any button's release ends a drag that a left press started.
  if (!pressing_) return;
  pressing_ = false;
  UpdateTexts();
  // With Tracking on, the moves already fired OnChange, so this adds one more call when the value
  // differs from the press.
  if (value_ != valueAtPress_ && OnChange) OnChange(this);
}

}  // namespace kelm::scenectrls
