// Check boxes, the path check box and radio buttons.
#include "scenectrls/sg_check_boxes.h"

#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using classlib::TVariant;
using scene::TMouseButton;
using scene::TShiftState;

namespace {
constexpr uint16_t kEnter = 13, kSpace = 32;

// Bounds are inclusive and local, with the origin at the control's top left, so a point exactly on
// the right or bottom edge (x equal to Width) still counts as inside.
bool InsideLocal(const scene::TsgVisualObject* obj, float x, float y) {
  return x >= 0 && x <= obj->Width() && y >= 0 && y <= obj->Height();
}

// Shared by both classes: their published press and check state.
template <class Box>
void PublishToggle(classlib::ClassDef<Box>& c) {
  c.Object("BindingSource", &Box::BindingSource, &Box::SetBindingSource);
  c.Bool("CanFocused", &Box::CanFocused, &Box::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &Box::DisableFocusEffect, &Box::DisableFocusEffect).Default(false);
  c.Enum("TextAlign", &Box::TextAlign, &Box::SetTextAlign, &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
  c.Event("OnChange", &Box::OnChange, &Box::OnChange);
  // IsPressed has no setter and is marked not stored: only the mouse handling of TsgTogglePress
  // writes it.
  c.Bool("IsPressed", &Box::IsPressed, nullptr).Stored(false);
  c.Bool("IsChecked", &Box::IsChecked, &Box::SetIsChecked).Default(false);
}

// These values match the defaults published in PublishToggle (CanFocused true, TextAlign near);
// both classes start at 120 by 19.
void SetUpToggle(TsgTextControl* box) {
  box->AutoTranslate = true;
  box->AutoCapture = true;
  box->CanFocused = true;
  box->SetTextAlign(scene::sgTextAlignNear);
  box->SetWidth(120);
  box->SetHeight(19);
}

// Null for anything but a method reference.
bool ReadChangeEvent(const TVariant& value, classlib::TNotifyEvent& event) {
  if (!scene::IsVariantMethodRef(value)) return false;
  event = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  return true;
}
}  // namespace

// ---- the press state
void TsgTogglePress::Down(TsgTextControl* control, TMouseButton button) {
  // Only the left button starts a press. Pressing records that the press began on this control,
  // while IsPressed follows whether the pointer is still over it.
  if (button != TMouseButton::mbLeft) return;
  Pressing = IsPressed = true;
  control->StartTriggerAnimation(control, "IsPressed");
}

void TsgTogglePress::Move(TsgTextControl* control, TShiftState shift, float x, float y) {
  // Moves without the left button held, or without a press begun in Down, are ignored.
  if (!shift.Contains(classlib::ssLeft) || !Pressing) return;
  const bool inside = InsideLocal(control, x, y);
  // The trigger restarts only when the pointer crosses the edge: dragging from (10,5) to (200,5)
  // on a 120-wide box clears IsPressed once, and coming back inside sets it once.
  if (inside == IsPressed) return;
  IsPressed = inside;
  control->StartTriggerAnimation(control, "IsPressed");
}

// Returns true only for a release inside the control after a press that started here, and callers
// toggle on that. Dragging off and releasing outside returns false and leaves the check state as
// it was. Both flags are reset before the test, so the next press starts clean.
bool TsgTogglePress::Up(TsgTextControl* control, float x, float y) {
  if (!Pressing) return false;
  // No trigger here: the styles show no release.
  Pressing = IsPressed = false;
  return InsideLocal(control, x, y);
}

// ---- TsgCheckBox
CL_CLASS(TsgCheckBox) { PublishToggle(c); }

TsgCheckBox::TsgCheckBox(TComponent* AOwner) : TsgTextControl(AOwner) { SetUpToggle(this); }

void TsgCheckBox::SetIsChecked(bool v) {
  // Setting the current value again does nothing, so neither the trigger nor OnChange fires on a
  // repeat.
  if (v == isChecked_) return;
  isChecked_ = v;
  StartTriggerAnimation(this, "IsChecked");
  if (OnChange) OnChange(this);
}

TVariant TsgCheckBox::GetData() { return TVariant(isChecked_); }

void TsgCheckBox::SetData(const TVariant& value) {
  // A method reference replaces the OnChange handler and leaves the state alone. Any other value
  // checks the box only if it is a boolean true: an integer 1 or a string unchecks it.
  if (ReadChangeEvent(value, OnChange)) return;
  SetIsChecked(value.VarType() == classlib::TVarType::varBoolean && value.ToBoolean());
}

void TsgCheckBox::ApplyStyle() {
  inherited::ApplyStyle();
  // Replaying the IsChecked trigger after a new style is applied makes the style's parts show the
  // current state.
  StartTriggerAnimation(this, "IsChecked");
}

void TsgCheckBox::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  press_.Down(this, button);
}

void TsgCheckBox::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  press_.Move(this, shift, x, y);
}

void TsgCheckBox::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  // The inherited handling runs first. The state flips only when TsgTogglePress::Up reports a
  // release inside the box.
  if (press_.Up(this, x, y)) SetIsChecked(!isChecked_);
}

void TsgCheckBox::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  // Each key down with Enter or Space flips the state once.
  if (key == kEnter || key == kSpace) SetIsChecked(!isChecked_);
}

// ---- TsgPathCheckBox
CL_CLASS(TsgPathCheckBox) { c.Object("Path", &TsgPathCheckBox::Path, &TsgPathCheckBox::SetPath); }

TsgPathCheckBox::TsgPathCheckBox(TComponent* AOwner)
    : TsgCheckBox(AOwner), path_(classlib::New<scene::TsgPathData>()) {
  // path_ is created here, owned by this box and freed in the destructor. The preset data gives
  // the mark a shape before any Path is assigned.
  path_->SetData(
      "M 341.236,311.738 L 309.372,342.676 L 291.667,325.488 L 291.667,304.863 L 309.372,321.997 "
      "L 341.236,291.113 Z");
  // Every change to the path data reapplies the style, and that copies the path into the style's
  // "checkmark" shape.
  path_->OnChange = classlib::EventOf<&TsgPathCheckBox::PathChanged>(this);
}

TsgPathCheckBox::~TsgPathCheckBox() { classlib::Free(path_); }

void TsgPathCheckBox::PathChanged(classlib::TObject* sender) {
  (void)sender;
  ApplyStyle();
}

void TsgPathCheckBox::ApplyStyle() {
  inherited::ApplyStyle();
  // Only a "checkmark" resource that is a TsgPath receives the data. A style without one keeps its
  // own mark.
  if (auto* mark = dynamic_cast<scene::TsgPath*>(FindResource("checkmark")))
    mark->AssignData(path_);
}

// ---- TsgRadioButton
CL_CLASS(TsgRadioButton) {
  PublishToggle(c);
  c.Str("GroupName", &TsgRadioButton::GroupName, &TsgRadioButton::SetGroupName);
}

TsgRadioButton::TsgRadioButton(TComponent* AOwner) : TsgTextControl(AOwner) { SetUpToggle(this); }

void TsgRadioButton::SetIsChecked(bool v) {
  if (v == isChecked_) return;
  // Stored first: each member unchecked below then sees a checked member.
  if (v) isChecked_ = true;
  // members counts the other buttons in the scene with the same GroupName, and checkedMembers
  // counts how many of them are checked. This button itself is skipped.
  int members = 0, checkedMembers = 0;
  scene::IsgScene* sc = Scene();
  // Without a scene or a root both counts stay 0, so the button can be checked but never
  // unchecked.
  if (scene::TsgObject* root = sc ? sc->GetRoot() : nullptr) {
    std::vector<scene::TsgObject*> controls;
    root->CollectControls(controls);
    std::vector<TsgRadioButton*> group;
    for (scene::TsgObject* obj : controls) {
      auto* other = dynamic_cast<TsgRadioButton*>(obj);
      if (!other || other == this || other->groupName_ != groupName_) continue;
      ++members;
      if (other->isChecked_) ++checkedMembers;
      group.push_back(other);
    }
    if (v)
      for (TsgRadioButton* other : group) other->SetIsChecked(false);
  }
  // The last checked button of a group stays checked.
  if (!v && (members == 0 || checkedMembers == 0)) return;
  // Example: A is checked and B is not, in one group. Clicking A calls SetIsChecked(false), finds
  // checkedMembers 0 and returns, so A stays checked. Clicking B stores B as checked and unchecks
  // A, and A, counting B as checked, clears.
  isChecked_ = v;
  StartTriggerAnimation(this, "IsChecked");
  if (OnChange) OnChange(this);
}

TVariant TsgRadioButton::GetData() { return TVariant(isChecked_); }

void TsgRadioButton::SetData(const TVariant& value) {
  if (ReadChangeEvent(value, OnChange)) return;
  // Same rules as the check box: a method reference sets OnChange, and only a boolean true checks.
  SetIsChecked(value.VarType() == classlib::TVarType::varBoolean && value.ToBoolean());
}

void TsgRadioButton::ApplyStyle() {
  inherited::ApplyStyle();
  StartTriggerAnimation(this, "IsChecked");
}

void TsgRadioButton::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  press_.Down(this, button);
}

void TsgRadioButton::MouseMove(TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  press_.Move(this, shift, x, y);
}

void TsgRadioButton::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  if (press_.Up(this, x, y)) SetIsChecked(!isChecked_);
}

void TsgRadioButton::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  // On a checked button this asks to uncheck it, and the group rule refuses that unless another
  // member is checked.
  if (key == kEnter || key == kSpace) SetIsChecked(!isChecked_);
}

}  // namespace kelm::scenectrls
