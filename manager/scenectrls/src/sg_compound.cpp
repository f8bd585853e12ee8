// The compound editors.
#include "scenectrls/sg_compound.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/datetime.h"
#include "classlib/sysutils.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgControl;
using scene::TsgVisualObject;

namespace {

// A part of a compound editor: owned by it, named, streamed through its
// property and never as a child.
template <class T>
T* Part(TsgVisualObject* parent, TComponent* owner, const char* name) {
  // The owner and the visual parent can differ. The constructors pass a holder as the parent while
  // the editor stays the owner, so a part is drawn inside the holder but still belongs to, and is
  // named on, the editor.
  auto* part = classlib::New<T>(owner);
  part->SetName(name);
  part->SetSubComponent(true);
  part->SetLocked(true);
  part->SetStored(false);
  parent->AddObject(part);
  return part;
}

// Builds the caption on the editor's left edge: 70 wide, far-aligned and kept on one line, showing
// "Caption" until a caption is set. The padded flag adds 5 units of right padding between the
// caption and the editor beside it; only the memo passes false.
TsgLabel* CaptionLabel(TsgControl* editor, bool padded) {
  auto* label = Part<TsgLabel>(editor, editor, "TextLabel");
  label->SetTextProp(u"Caption");
  label->SetAlign(scene::vaLeft);
  label->SetWidth(70);
  if (padded) label->Padding()->SetRight(5);
  label->SetTextAlign(scene::sgTextAlignFar);
  label->SetWordWrap(false);
  return label;
}

// The plain control an editor sits in.
TsgControl* Holder(TsgControl* editor, scene::TsgAlign align) {
  // A holder is unnamed and not a subcomponent, unlike a part, but it is likewise locked and not
  // stored. Its only job is docking: the part placed inside it is aligned within the holder rather
  // than within the whole editor.
  auto* holder = classlib::New<TsgControl>(editor);
  holder->SetLocked(true);
  holder->SetStored(false);
  holder->SetAlign(align);
  editor->AddObject(holder);
  return holder;
}

// Adds a 40-wide holder docked right, with the value label filling it. The left padding of 5
// separates the number from the control beside it. The text starts as "0"; each editor that uses
// this calls UpdateLabel to replace it.
TsgValueLabel* ValueLabelPart(TsgControl* editor) {
  TsgControl* holder = Holder(editor, scene::vaRight);
  holder->SetWidth(40);
  auto* label = Part<TsgValueLabel>(holder, editor, "ValueLabel");
  label->SetAlign(scene::vaClient);
  label->Padding()->SetLeft(5);
  label->SetTextProp(u"0");
  return label;
}

}  // namespace

// ---- TsgCompoundTrackBar
CL_CLASS(TsgCompoundTrackBar) {
  // Parts are published read-only (no setter), so their own properties are streamed under the
  // editor's property names. Value is a Single and is read live from the track bar.
  c.Object("TextLabel", &TsgCompoundTrackBar::TextLabel, nullptr);
  c.Object("TrackBar", &TsgCompoundTrackBar::TrackBar, nullptr);
  c.Object("ValueLabel", &TsgCompoundTrackBar::ValueLabel, nullptr);
  c.Float("Value", &TsgCompoundTrackBar::Value, &TsgCompoundTrackBar::SetValue,
          &classlib::TypeInfo_Single);
  // Digits are clamped to 0..18 only when used in ValueText, so any int can be stored here.
  c.Int("DecimalDigits", &TsgCompoundTrackBar::DecimalDigits,
        &TsgCompoundTrackBar::SetDecimalDigits)
      .Default(2);
  c.WStr("Suffix", &TsgCompoundTrackBar::Suffix, &TsgCompoundTrackBar::SetSuffix);
  c.Event("OnChange", &TsgCompoundTrackBar::OnChange, &TsgCompoundTrackBar::OnChange);
}

TsgCompoundTrackBar::TsgCompoundTrackBar(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(20);
  // The caption is docked left and the value label right; the client holder built next, with the
  // track bar, fills the space between them.
  textLabel_ = CaptionLabel(this, true);
  valueLabel_ = ValueLabelPart(this);
  TsgControl* holder = Holder(this, scene::vaClient);
  trackBar_ = Part<TsgTrackBar>(holder, this, "TrackBar");
  trackBar_->SetAlign(scene::vaVertCenter);
  // Two handlers are wired. A committed change refreshes the label and raises the editor's
  // OnChange, while tracking (dragging) only refreshes the label, so listeners are not notified
  // mid-drag.
  trackBar_->OnChange = classlib::EventOf<&TsgCompoundTrackBar::TrackChanged>(this);
  trackBar_->OnTracking = classlib::EventOf<&TsgCompoundTrackBar::TrackTracking>(this);
  UpdateLabel();
}

// The value is not cached here; the track bar holds the only copy.
float TsgCompoundTrackBar::Value() const { return trackBar_->Value(); }

// The label is refreshed explicitly after setting the track bar, so the text matches even without
// any track bar event.
void TsgCompoundTrackBar::SetValue(float v) {
  trackBar_->SetValue(v);
  UpdateLabel();
}

void TsgCompoundTrackBar::SetDecimalDigits(int v) {
  decimalDigits_ = v;
  UpdateLabel();
}

void TsgCompoundTrackBar::SetSuffix(const std::u16string& v) {
  suffix_ = v;
  UpdateLabel();
}

// Chooses between decimal and integer text by the track bar's Frequency. For example, Frequency
// 0.25, value 0.5 and 2 digits build the format "%.2f", giving "0.50"; every '.' then becomes the
// decimal separator from FormatSettings, so a separator of ',' gives "0,50", and the suffix is
// appended. With Frequency 1, value 3.7 gives "3" and -2.9 gives "-2", since truncation is toward
// zero and DecimalDigits is ignored.
std::u16string TsgCompoundTrackBar::ValueText() const {
  const double value = trackBar_->Value();
  const float frequency = trackBar_->Frequency();
  // A zero or non-whole Frequency takes the decimal branch; a whole nonzero one, such as 1 or 5,
  // falls through to integer text.
  if (frequency == 0 || frequency != std::trunc(frequency)) {
    const std::u16string format =
        u"%." + classlib::IntToStr(std::clamp(decimalDigits_, 0, 18)) + u"f";
    std::u16string text = classlib::Format(format, {value});
    std::replace(text.begin(), text.end(), u'.', classlib::FormatSettings().DecimalSeparator);
    return text + suffix_;
  }
  // The clamp to ±9e18 keeps the value inside the int64 range (about ±9.22e18) before the cast.
  return classlib::IntToStr(static_cast<int64_t>(std::trunc(std::clamp(value, -9.0e18, 9.0e18)))) +
         suffix_;
}

// After construction this is the only writer of the value label's text, so DecimalDigits, Suffix
// and Value all change the display through it.
void TsgCompoundTrackBar::UpdateLabel() { valueLabel_->SetTextProp(ValueText()); }

// The label is updated before OnChange fires, so handlers already see the new text.
void TsgCompoundTrackBar::TrackChanged(classlib::TObject* sender) {
  (void)sender;
  UpdateLabel();
  if (OnChange) OnChange(this);
}

void TsgCompoundTrackBar::TrackTracking(classlib::TObject* sender) {
  (void)sender;
  UpdateLabel();
}

// ---- TsgCompoundAngleBar
CL_CLASS(TsgCompoundAngleBar) {
  // Mirrors the track bar editor but has no digits or suffix; the value is a Single read from the
  // angle button.
  c.Object("TextLabel", &TsgCompoundAngleBar::TextLabel, nullptr);
  c.Object("AngleButton", &TsgCompoundAngleBar::AngleButton, nullptr);
  c.Object("ValueLabel", &TsgCompoundAngleBar::ValueLabel, nullptr);
  c.Float("Value", &TsgCompoundAngleBar::Value, &TsgCompoundAngleBar::SetValue,
          &classlib::TypeInfo_Single);
  c.Event("OnChange", &TsgCompoundAngleBar::OnChange, &TsgCompoundAngleBar::OnChange);
}

TsgCompoundAngleBar::TsgCompoundAngleBar(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(20);
  textLabel_ = CaptionLabel(this, true);
  valueLabel_ = ValueLabelPart(this);
  TsgControl* holder = Holder(this, scene::vaClient);
  angleButton_ = Part<TsgAngleButton>(holder, this, "AngleBar");
  // The angle button is fit into the client holder between the caption and the value label.
  angleButton_->SetAlign(scene::vaFit);
  angleButton_->OnChange = classlib::EventOf<&TsgCompoundAngleBar::AngleChanged>(this);
  UpdateLabel();
}

float TsgCompoundAngleBar::Value() const { return angleButton_->Value(); }

void TsgCompoundAngleBar::SetValue(float v) {
  angleButton_->SetValue(v);
  UpdateLabel();
}

// Shows whole degrees truncated toward zero plus a degree sign: 45.9 gives "45°" and -10.5 gives
// "-10°". The ±9e18 clamp keeps the int64 cast in range.
void TsgCompoundAngleBar::UpdateLabel() {
  const double value = std::clamp(static_cast<double>(angleButton_->Value()), -9.0e18, 9.0e18);
  valueLabel_->SetTextProp(classlib::IntToStr(static_cast<int64_t>(std::trunc(value))) + u"\u00B0");
}

// OnChange fires before the label is refreshed, so a handler reading the value label still sees
// the previous angle.
void TsgCompoundAngleBar::AngleChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
  UpdateLabel();
}

// ---- TsgCompoundTextBox
CL_CLASS(TsgCompoundTextBox) {
  c.Object("TextLabel", &TsgCompoundTextBox::TextLabel, nullptr);
  c.Object("TextBox", &TsgCompoundTextBox::TextBox, nullptr);
  c.WStr("Value", &TsgCompoundTextBox::Value, &TsgCompoundTextBox::SetValue);
  c.Event("OnChange", &TsgCompoundTextBox::OnChange, &TsgCompoundTextBox::OnChange);
}

// Has a caption and an editor but no value label, so the client holder takes all the width to the
// right of the caption.
TsgCompoundTextBox::TsgCompoundTextBox(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(21);
  textLabel_ = CaptionLabel(this, true);
  TsgControl* holder = Holder(this, scene::vaClient);
  textBox_ = Part<TsgTextBox>(holder, this, "TextBox");
  textBox_->SetAlign(scene::vaVertCenter);
  textBox_->OnChange = classlib::EventOf<&TsgCompoundTextBox::EditorChanged>(this);
}

// Reads straight from the text box; nothing is stored in the compound editor.
std::u16string TsgCompoundTextBox::Value() const { return textBox_->Text(); }

void TsgCompoundTextBox::SetValue(const std::u16string& v) { textBox_->SetText(v); }

// Forwards the text box's change as this editor's OnChange, with the compound editor as sender.
void TsgCompoundTextBox::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

// ---- TsgCompoundMemo
CL_CLASS(TsgCompoundMemo) {
  c.Object("TextLabel", &TsgCompoundMemo::TextLabel, nullptr);
  c.Object("Memo", &TsgCompoundMemo::Memo, nullptr);
  c.WStr("Value", &TsgCompoundMemo::Value, &TsgCompoundMemo::SetValue);
  c.Event("OnChange", &TsgCompoundMemo::OnChange, &TsgCompoundMemo::OnChange);
}

TsgCompoundMemo::TsgCompoundMemo(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(60);
  // The caption is unpadded, and the memo sits directly on the editor, client-aligned, so it fills
  // the 60-high area to the right of the caption.
  textLabel_ = CaptionLabel(this, false);
  memo_ = Part<TsgMemo>(this, this, "Memo");
  memo_->SetAlign(scene::vaClient);
  memo_->OnChange = classlib::EventOf<&TsgCompoundMemo::EditorChanged>(this);
}

std::u16string TsgCompoundMemo::Value() const { return memo_->Text(); }

void TsgCompoundMemo::SetValue(const std::u16string& v) { memo_->SetText(v); }

void TsgCompoundMemo::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

// ---- TsgCompoundNumberBox
CL_CLASS(TsgCompoundNumberBox) {
  c.Object("TextLabel", &TsgCompoundNumberBox::TextLabel, nullptr);
  c.Object("NumberBox", &TsgCompoundNumberBox::NumberBox, nullptr);
  // Value is a Single that reads and writes the number box directly.
  c.Float("Value", &TsgCompoundNumberBox::Value, &TsgCompoundNumberBox::SetValue,
          &classlib::TypeInfo_Single);
  c.Event("OnChange", &TsgCompoundNumberBox::OnChange, &TsgCompoundNumberBox::OnChange);
}

TsgCompoundNumberBox::TsgCompoundNumberBox(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(21);
  textLabel_ = CaptionLabel(this, true);
  TsgControl* holder = Holder(this, scene::vaClient);
  numberBox_ = Part<TsgNumberBox>(holder, this, "NumberBox");
  numberBox_->SetAlign(scene::vaVertCenter);
  numberBox_->OnChange = classlib::EventOf<&TsgCompoundNumberBox::EditorChanged>(this);
}

float TsgCompoundNumberBox::Value() const { return numberBox_->Value(); }

void TsgCompoundNumberBox::SetValue(float v) { numberBox_->SetValue(v); }

void TsgCompoundNumberBox::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

// ---- TsgCompoundPopupBox
CL_CLASS(TsgCompoundPopupBox) {
  c.Object("TextLabel", &TsgCompoundPopupBox::TextLabel, nullptr);
  c.Object("PopupBox", &TsgCompoundPopupBox::PopupBox, nullptr);
  c.Int("Value", &TsgCompoundPopupBox::Value, &TsgCompoundPopupBox::SetValue);
  c.Event("OnChange", &TsgCompoundPopupBox::OnChange, &TsgCompoundPopupBox::OnChange);
}

TsgCompoundPopupBox::TsgCompoundPopupBox(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(21);
  textLabel_ = CaptionLabel(this, true);
  TsgControl* holder = Holder(this, scene::vaClient);
  popupBox_ = Part<TsgPopupBox>(holder, this, "PopupBox");
  popupBox_->SetAlign(scene::vaVertCenter);
  popupBox_->OnChange = classlib::EventOf<&TsgCompoundPopupBox::EditorChanged>(this);
}

// Value is the selected item index of the popup box, not its text.
int32_t TsgCompoundPopupBox::Value() const { return popupBox_->ItemIndex(); }

void TsgCompoundPopupBox::SetValue(int32_t v) { popupBox_->SetItemIndex(v); }

void TsgCompoundPopupBox::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

// ---- TsgCompoundColorButton
CL_CLASS(TsgCompoundColorButton) {
  c.Object("TextLabel", &TsgCompoundColorButton::TextLabel, nullptr);
  c.Object("ColorButton", &TsgCompoundColorButton::ColorButton, nullptr);
  c.Str("Value", &TsgCompoundColorButton::Value, &TsgCompoundColorButton::SetValue);
  c.Event("OnChange", &TsgCompoundColorButton::OnChange, &TsgCompoundColorButton::OnChange);
}

TsgCompoundColorButton::TsgCompoundColorButton(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(21);
  textLabel_ = CaptionLabel(this, true);
  // A second left-docked holder, 60 wide, keeps the color button at a fixed width instead of
  // stretching across the editor.
  TsgControl* holder = Holder(this, scene::vaLeft);
  holder->SetWidth(60);
  colorButton_ = Part<TsgColorButton>(holder, this, "ColorButton");
  colorButton_->SetAlign(scene::vaVertCenter);
  colorButton_->OnChange = classlib::EventOf<&TsgCompoundColorButton::EditorChanged>(this);
}

// The color is a narrow std::string, which is why it is registered with Str rather than WStr.
std::string TsgCompoundColorButton::Value() const { return colorButton_->Color(); }

void TsgCompoundColorButton::SetValue(const std::string& v) { colorButton_->SetColor(v); }

void TsgCompoundColorButton::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

// ---- TsgCompoundImage
CL_CLASS(TsgCompoundImage) {
  c.Object("TextLabel", &TsgCompoundImage::TextLabel, nullptr);
  c.Object("Image", &TsgCompoundImage::Image, nullptr);
  c.Event("OnChange", &TsgCompoundImage::OnChange, &TsgCompoundImage::OnChange);
}

TsgCompoundImage::TsgCompoundImage(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(60);
  textLabel_ = CaptionLabel(this, true);
  // The image control sits directly on the editor, client-aligned beside the caption.
  image_ = Part<TsgImageControl>(this, this, "Image");
  image_->SetAlign(scene::vaClient);
  image_->OnChange = classlib::EventOf<&TsgCompoundImage::EditorChanged>(this);
}

void TsgCompoundImage::EditorChanged(classlib::TObject* sender) {
  (void)sender;
  if (OnChange) OnChange(this);
}

}  // namespace kelm::scenectrls
