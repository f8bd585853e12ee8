// Thumbs, tracks, track bars and scroll bars.
#include "scenectrls/sg_tracks.h"

#include <cmath>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "sg_key_codes.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using classlib::TVariant;
using scene::TMouseButton;
using scene::TShiftState;

// The names are listed in the order of the TsgOrientation values.
const classlib::TTypeInfo TypeInfo_TsgOrientation =
    classlib::EnumTypeInfo("TsgOrientation", {"sgHorizontal", "sgVertical"});

namespace {
// Only integer and double variants count; strings and everything else make SetData fall back to
// Min.
bool IsNumber(const TVariant& v) {
  return v.VarType() == classlib::TVarType::varInteger ||
         v.VarType() == classlib::TVarType::varDouble;
}

// Exchanges Width and Height when the scene is being designed (not while
// loading): turning a control turns its frame.
void SwapSidesAtDesignTime(scene::TsgVisualObject* obj) {
  // Skipped while loading, because the stored Width and Height already belong to the stored
  // orientation.
  if (!obj->IsDesignTime() || obj->IsLoading()) return;
  const float w = obj->Width();
  obj->SetWidth(obj->Height());
  obj->SetHeight(w);
}
}  // namespace

// ---- TsgThumb
CL_CLASS(TsgThumb) {}

// The thumb never takes focus. AutoCapture keeps mouse moves coming to it while a drag leaves its
// bounds.
TsgThumb::TsgThumb(TComponent* AOwner) : TsgControl(AOwner) {
  CanFocused = false;
  AutoCapture = true;
}

// Only an enabled thumb under the left button starts a drag. The press point, in thumb
// coordinates, is kept for MouseMove. Focus goes to the track so that keys act on it.
void TsgThumb::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft || !Enabled()) return;
  pressing_ = true;
  pressX_ = x;
  pressY_ = y;
  if (track_) track_->SetFocus();
}

// Maps the pointer onto the track's axis. Example: track width 100, Min 0, Max 200, pointer at
// local X 25 with no viewport gives 0 + 25/100*200 = 50.
void TsgThumb::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (!pressing_ || !track_ || !Enabled() || !VisualParent()) return;
  const bool horizontal = track_->Orientation() == sgHorizontal;
  const scene::TsgPoint p = track_->AbsoluteToLocal(
      LocalToAbsolute(horizontal ? scene::TsgPoint{x, 0} : scene::TsgPoint{0, y}));
  const float length = horizontal ? track_->Width() : track_->Height();
  // No length to map a position onto.
  if (!(length > 0)) return;
  float along = horizontal ? p.X : p.Y;
  // With a viewport the thumb's start, not the grip point, follows the pointer, so the press
  // offset is taken off first.
  if (track_->ViewportSize() != 0) along -= horizontal ? pressX_ : pressY_;
  track_->SetValue(track_->Min() + along / length * (track_->Max() - track_->Min()));
}

// With Tracking on, SetValue has already reported every step of the drag, so ReportValue runs only
// when Tracking is off.
void TsgThumb::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  if (!pressing_) return;
  pressing_ = false;
  // The drag changed the value silently: report its end once.
  if (track_ && !track_->Tracking()) track_->ReportValue();
}

// ---- TsgCustomTrack
CL_CLASS(TsgCustomTrack) {}

// Default frame of a horizontal track.
TsgCustomTrack::TsgCustomTrack(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(100);
  SetHeight(15);
}

// Links the thumb back to this track on every lookup, so a thumb from a freshly applied style
// knows its track before the first drag.
TsgThumb* TsgCustomTrack::Thumb() {
  auto* thumb = dynamic_cast<TsgThumb*>(FindResource("thumb"));
  if (thumb) thumb->SetTrack(this);
  return thumb;
}

bool TsgCustomTrack::Dragging() {
  TsgThumb* thumb = Thumb();
  return thumb && thumb->Pressing();
}

// Snaps first, then clamps: frequency 5 turns 12 into 5*Round(2.4) = 10. The upper clamp
// max-viewport runs before the lower one, so Min wins when the viewport fills the range. During a
// drag OnTracking fires; binding targets hear only when Tracking is on, and OnChange is held back
// while dragging with Tracking off.
void TsgCustomTrack::SetValue(float v) {
  if (frequency_ != 0) v = frequency_ * static_cast<float>(classlib::Round(v / frequency_));
  if (v == value_) return;
  value_ = v;
  if (value_ > max_ - viewportSize_) value_ = max_ - viewportSize_;
  if (value_ < min_) value_ = min_;
  const bool dragging = Dragging();
  if (dragging && OnTracking) OnTracking(this);
  if (tracking_ && !BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange && !(dragging && !tracking_)) OnChange(this);
  Realign();
}

// Reports the current value unconditionally: to binding targets, then to OnChange.
void TsgCustomTrack::ReportValue() {
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
}

// Sets the range and value without clamping, realigning or reporting; the scroll bar uses it to
// mirror its own state into a track.
void TsgCustomTrack::StoreRange(float min, float max, float value) {
  min_ = min;
  max_ = max;
  value_ = value;
}

// A Max below Min becomes Min+0.001, so the range stays positive. The value is clamped directly,
// so no OnChange fires.
void TsgCustomTrack::SetMax(float v) {
  if (v == max_) return;
  max_ = v;
  if (max_ < min_) max_ = min_ + 0.001f;
  // The viewport first, then the value, stored without a report.
  if (viewportSize_ > max_ - min_) viewportSize_ = max_ - min_;
  if (value_ > max_ - viewportSize_) value_ = max_ - viewportSize_;
  Realign();
}

// The value is not pulled up to the new Min here; the next SetValue clamps it.
void TsgCustomTrack::SetMin(float v) {
  if (v == min_) return;
  min_ = v;
  Realign();
}

// A nonzero frequency re-snaps the current value through SetValue, which reports. Zero switches
// snapping off and leaves the value where it is.
void TsgCustomTrack::SetFrequency(float v) {
  if (v == frequency_) return;
  frequency_ = v;
  if (v != 0) SetValue(v * static_cast<float>(classlib::Round(value_ / v)));
}

// The viewport is limited to the range, and a value past max-viewport is pulled back through
// SetValue, which reports.
void TsgCustomTrack::SetViewportSize(float v) {
  if (v == viewportSize_) return;
  viewportSize_ = v;
  if (viewportSize_ > max_ - min_) viewportSize_ = max_ - min_;
  if (max_ - viewportSize_ < value_) SetValue(max_ - viewportSize_);
  Realign();
}

void TsgCustomTrack::SetOrientation(TsgOrientation v) {
  if (v == orientation_) return;
  orientation_ = v;
  SwapSidesAtDesignTime(this);
  Realign();
}

// Example, horizontal track 100x15 over 0..100. Viewport 20 at value 30 gives the span 30..50.
// Viewport 0 at value 50 gives size 0, which is below 15, so half = Trunc(7.5) = 7 and the span
// becomes 43..57. Start is then kept inside 0..length-size.
scene::TsgRect TsgCustomTrack::GetThumbRect() {
  const float w = Width(), h = Height();
  const float range = max_ - min_;
  scene::TsgRect r{0, 0, w, h};
  if (range > 0) {
    const bool horizontal = orientation_ == sgHorizontal;
    const float length = horizontal ? w : h;
    const float thickness = horizontal ? h : w;
    float size = viewportSize_ / range * length;
    float start = static_cast<float>(classlib::Round((value_ - min_) / range * length));
    // Too short to grab: as long as the track is thick, centred on its start.
    if (size < thickness) {
      const auto half = static_cast<float>(classlib::Trunc(thickness / 2));
      start -= half;
      size = 2 * half;
    }
    if (start + size > length) start = length - size;
    if (start < 0) start = 0;
    r = horizontal ? scene::TsgRect{start, 0, start + size, h}
                   : scene::TsgRect{0, start, w, start + size};
  }
  TsgThumb* thumb = Thumb();
  scene::TsgVisualObject* parent = thumb ? thumb->VisualParent() : nullptr;
  // A thumb without a visual parent gets no margin or padding insets.
  if (!parent) return r;
  const scene::TsgBounds* m = parent->Margins();
  const scene::TsgBounds* p = thumb->Padding();
  // Minus the right padding, as the styles were drawn for.
  if (r.Right - r.Left > m->Left() + p->Left() + m->Right() - p->Right()) {
    r.Left += m->Left() + p->Left();
    r.Right -= m->Right() + p->Right();
  }
  // The vertical insets apply whatever the thumb's size.
  r.Top += m->Top() + p->Top();
  r.Bottom -= m->Bottom() + p->Bottom();
  return r;
}

// Places the thumb at the rectangle's top-left and gives it the rounded size. A size that rounds
// to zero or below leaves the old size in place.
void TsgCustomTrack::Realign() {
  inherited::Realign();
  TsgThumb* thumb = Thumb();
  if (!thumb) return;
  const scene::TsgRect r = GetThumbRect();
  thumb->Position()->SetPoint({r.Left, r.Top});
  const auto w = static_cast<float>(classlib::Round(r.Right - r.Left));
  const auto h = static_cast<float>(classlib::Round(r.Bottom - r.Top));
  if (w > 0) thumb->SetWidth(w);
  if (h > 0) thumb->SetHeight(h);
}

// Without a viewport the value jumps to the pressed point. With a viewport it pages one viewport
// toward it: value 30, viewport 20 and a press mapping to 80 give 50.
void TsgCustomTrack::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  const bool horizontal = orientation_ == sgHorizontal;
  const float length = horizontal ? Width() : Height();
  if (!(length > 0)) return;
  const float pressed = min_ + (horizontal ? x : y) / length * (max_ - min_);
  if (viewportSize_ == 0)
    SetValue(pressed);
  else
    SetValue(pressed > value_ ? value_ + viewportSize_ : value_ - viewportSize_);
}

// The step is the frequency, or 1 without one. Home and End go to Min and Max, which SetValue then
// clamps. A handled key is cleared so that the parent does not act on it too; other keys leave it
// untouched.
void TsgCustomTrack::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  const float step = frequency_ != 0 ? frequency_ : 1;
  float to = 0;
  switch (key) {
    case kEnd:
      to = max_;
      break;
    case kHome:
      to = min_;
      break;
    case kLeft:
    case kUp:
      to = value_ - step;
      break;
    case kRight:
    case kDown:
      to = value_ + step;
      break;
    default:
      return;
  }
  SetValue(to);
  if (!tracking_ && OnChange) OnChange(this);
  key = 0;
}

TVariant TsgCustomTrack::GetData() { return TVariant(static_cast<double>(value_)); }

// A method reference replaces OnChange instead of setting a value; numbers set the value, and
// anything else resets it to Min.
void TsgCustomTrack::SetData(const TVariant& value) {
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else if (IsNumber(value))
    SetValue(static_cast<float>(value.ToDouble()));
  else
    SetValue(min_);
}

// ---- the published classes
namespace {
// The shared property list. The viewport flag adds ViewportSize, which TsgTrack publishes and
// TsgTrackBar does not.
template <class T>
void PublishTrack(classlib::ClassDef<T>& c, bool viewport) {
  c.Object("BindingSource", &T::BindingSource, &T::SetBindingSource);
  c.Float("Min", &T::Min, &T::SetMin, &classlib::TypeInfo_Single);
  c.Float("Max", &T::Max, &T::SetMax, &classlib::TypeInfo_Single).FloatDefault(100);
  c.Float("Frequency", &T::Frequency, &T::SetFrequency, &classlib::TypeInfo_Single);
  c.Enum("Orientation", &T::Orientation, &T::SetOrientation, &TypeInfo_TsgOrientation)
      .Default(sgHorizontal);
  c.Float("Value", &T::Value, &T::SetValue, &classlib::TypeInfo_Single);
  if (viewport)
    c.Float("ViewportSize", &T::ViewportSize, &T::SetViewportSize, &classlib::TypeInfo_Single);
  c.Bool("Tracking", &T::Tracking, &T::SetTracking).Default(true);
  c.Event("OnChange", &T::OnChange, &T::OnChange);
}
}  // namespace

CL_CLASS(TsgTrack) { PublishTrack(c, true); }

CL_CLASS(TsgTrackBar) {
  PublishTrack(c, false);
  c.Bool("CanFocused", &TsgTrackBar::CanFocused, &TsgTrackBar::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgTrackBar::DisableFocusEffect, &TsgTrackBar::DisableFocusEffect)
      .Default(false);
}

// Unlike the thumb and the scroll bar's inner tracks, a track bar takes focus.
TsgTrackBar::TsgTrackBar(TComponent* AOwner) : TsgCustomTrack(AOwner) { CanFocused = true; }

void TsgTrackBar::SetMax(float v) {
  if (v != Max()) inherited::SetMax(v);
}

// ---- TsgScrollBar
CL_CLASS(TsgScrollBar) {
  c.Object("BindingSource", &TsgScrollBar::BindingSource, &TsgScrollBar::SetBindingSource);
  c.Float("Min", &TsgScrollBar::Min, &TsgScrollBar::SetMin, &classlib::TypeInfo_Single);
  c.Float("Max", &TsgScrollBar::Max, &TsgScrollBar::SetMax, &classlib::TypeInfo_Single)
      .FloatDefault(100);
  c.Enum("Orientation", &TsgScrollBar::Orientation, &TsgScrollBar::SetOrientation,
         &TypeInfo_TsgOrientation)
      .Default(sgHorizontal);
  c.Float("Value", &TsgScrollBar::Value, &TsgScrollBar::SetValue, &classlib::TypeInfo_Single);
  c.Float("ViewportSize", &TsgScrollBar::ViewportSize, &TsgScrollBar::SetViewportSize,
          &classlib::TypeInfo_Single);
  // The step used by the increment and decrement buttons.
  c.Float("SmallChange", &TsgScrollBar::SmallChange, &TsgScrollBar::SmallChange,
          &classlib::TypeInfo_Single)
      .FloatDefault(1);
  c.Event("OnChange", &TsgScrollBar::OnChange, &TsgScrollBar::OnChange);
}

// Default frame of a horizontal scroll bar.
TsgScrollBar::TsgScrollBar(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(150);
  SetHeight(18);
}

// Unlike the track, no frequency snapping and no drag or tracking rules: every real change
// notifies binding targets and OnChange, then realigns. Example: value already at max-viewport =
// 80 and v = 90 clamps back to 80 and returns.
void TsgScrollBar::SetValue(float v) {
  if (v == value_) return;
  const float old = value_;
  value_ = v;
  if (value_ > max_ - viewportSize_) value_ = max_ - viewportSize_;
  if (value_ < min_) value_ = min_;
  // Pushed past an end it already stands at: nothing moved, nothing to
  // report or redraw.
  if (value_ == old) return;
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
  Realign();
}

void TsgScrollBar::SetMax(float v) {
  if (v == max_) return;
  max_ = v;
  if (max_ < min_) max_ = min_ + 0.001f;
  // The value first, through its setter (it reports), then the viewport.
  if (value_ > max_ - viewportSize_) SetValue(max_ - viewportSize_);
  if (viewportSize_ > max_ - min_) viewportSize_ = max_ - min_;
  Realign();
}

// Unlike the track, a value below the new Min is raised through SetValue, which reports.
void TsgScrollBar::SetMin(float v) {
  if (v == min_) return;
  min_ = v;
  if (value_ < min_) SetValue(min_);
  Realign();
}

void TsgScrollBar::SetViewportSize(float v) {
  if (v == viewportSize_) return;
  viewportSize_ = v;
  if (viewportSize_ > max_ - min_) viewportSize_ = max_ - min_;
  if (value_ > max_ - viewportSize_) SetValue(max_ - viewportSize_);
  Realign();
}

void TsgScrollBar::SetOrientation(TsgOrientation v) {
  if (v == orientation_) return;
  orientation_ = v;
  SwapSidesAtDesignTime(this);
  Realign();
}

TVariant TsgScrollBar::GetData() { return TVariant(static_cast<double>(value_)); }

void TsgScrollBar::SetData(const TVariant& value) {
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else if (IsNumber(value))
    SetValue(static_cast<float>(value.ToDouble()));
  else
    SetValue(min_);
}

// StoreRange copies state without reports. SetViewportSize then clamps the track and may call its
// SetValue; if an earlier pass hooked OnChange, that reaches TrackChanged, and inRealign_ stops
// the nested Realign. Only the track matching Orientation is shown.
void TsgScrollBar::UpdateTrack(const char* part, TsgOrientation orientation) {
  auto* track = dynamic_cast<TsgCustomTrack*>(FindResource(part));
  if (!track) return;
  track->SetOrientation(orientation);
  track->StoreRange(min_, max_, value_);
  track->SetViewportSize(viewportSize_);
  track->SetVisible(orientation_ == orientation);
  track->OnChange = classlib::EventOf<&TsgScrollBar::TrackChanged>(this);
  track->CanFocused = false;
  if (track->Visible()) track->Realign();
}

// Increment buttons add SmallChange and the others subtract it; buttons take no focus, so keys
// stay with the owner.
void TsgScrollBar::UpdateButton(const char* part, bool visible, bool increment) {
  auto* button = dynamic_cast<TsgCustomButton*>(FindResource(part));
  if (!button) return;
  button->SetVisible(visible);
  button->OnClick = increment ? classlib::EventOf<&TsgScrollBar::Increment>(this)
                              : classlib::EventOf<&TsgScrollBar::Decrement>(this);
  button->CanFocused = false;
}

void TsgScrollBar::Realign() {
  // A track's OnChange sets Value, which realigns again.
  if (inRealign_) return;
  classlib::TFlagGuard inRealign(inRealign_);
  // Both tracks are kept in sync, so switching orientation shows one that already holds the
  // current state.
  UpdateTrack("htrack", sgHorizontal);
  UpdateTrack("vtrack", sgVertical);
  const bool horizontal = orientation_ == sgHorizontal;
  UpdateButton("leftbutton", horizontal, false);
  UpdateButton("topbutton", !horizontal, false);
  UpdateButton("rightbutton", horizontal, true);
  UpdateButton("bottombutton", !horizontal, true);
  inherited::Realign();
}

// The cast relies on this handler being hooked only to tracks, in UpdateTrack.
void TsgScrollBar::TrackChanged(classlib::TObject* sender) {
  SetValue(static_cast<TsgCustomTrack*>(sender)->Value());
}

void TsgScrollBar::Decrement(classlib::TObject* sender) {
  (void)sender;
  SetValue(value_ - SmallChange);
}

void TsgScrollBar::Increment(classlib::TObject* sender) {
  (void)sender;
  SetValue(value_ + SmallChange);
}

CL_CLASS(TsgSmallScrollBar) {}

// Same behaviour as the scroll bar, with a thinner default height.
TsgSmallScrollBar::TsgSmallScrollBar(TComponent* AOwner) : TsgScrollBar(AOwner) { SetHeight(8); }

}  // namespace kelm::scenectrls
