// Compound editors: a caption label beside an editor, both sub-components
// with fixed names that are streamed inline ("TextLabel.Text = ..."), never
// as children.
#pragma once

#include <string>

#include "scene/sg_control.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_splitter_expander.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_tracks.h"
#include "scenectrls/sg_value_controls.h"

namespace kelm::scenectrls {

// A caption label, a track bar and a value label. Value and SetValue sit on the compound itself,
// so callers and streaming need not reach into TrackBar for the number.
class TsgCompoundTrackBar : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundTrackBar, TsgControl)
 public:
  explicit TsgCompoundTrackBar(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgTrackBar* TrackBar() const { return trackBar_; }
  TsgValueLabel* ValueLabel() const { return valueLabel_; }
  float Value() const;
  void SetValue(float v);
  int DecimalDigits() const { return decimalDigits_; }
  void SetDecimalDigits(int v);
  const std::u16string& Suffix() const { return suffix_; }
  void SetSuffix(const std::u16string& v);
  // Each compound has its own OnChange. The private handlers take the TNotifyEvent signature (a
  // TObject* sender), so they can be attached to the parts' events.
  classlib::TNotifyEvent OnChange;

  // The value label's text: DecimalDigits decimals (the locale's
  // separator) when the track steps by fractions or freely, else the whole
  // number; then Suffix.
  std::u16string ValueText() const;

 private:
  // TrackChanged and TrackTracking are separate handlers, one for a finished change and one for a
  // change while dragging.
  void UpdateLabel();
  void TrackChanged(classlib::TObject* sender);
  void TrackTracking(classlib::TObject* sender);
  // These three pointers have no default initializer, unlike the pointer fields in the other
  // classes here. The constructor must set them before any accessor or Value call uses them.
  TsgLabel* textLabel_;
  TsgTrackBar* trackBar_;
  TsgValueLabel* valueLabel_;
  // The default of 2 applies only when ValueText writes fractions. For a value of 0.5, ValueText
  // gives "0.50" with the locale's separator, then Suffix.
  int decimalDigits_ = 2;
  // Empty by default, so the value label shows the bare number.
  std::u16string suffix_;
};

// The same caption-and-value pattern with an angle button in place of the track bar. It has no
// DecimalDigits or Suffix, so its label format cannot be set from here.
class TsgCompoundAngleBar : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundAngleBar, TsgControl)
 public:
  explicit TsgCompoundAngleBar(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgAngleButton* AngleButton() const { return angleButton_; }
  TsgValueLabel* ValueLabel() const { return valueLabel_; }
  float Value() const;
  void SetValue(float v);
  classlib::TNotifyEvent OnChange;

 private:
  void AngleChanged(classlib::TObject* sender);
  void UpdateLabel();
  TsgLabel* textLabel_;
  TsgAngleButton* angleButton_;
  TsgValueLabel* valueLabel_;
};

// The value is UTF-16 text, matching what the text box edits.
class TsgCompoundTextBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundTextBox, TsgControl)
 public:
  explicit TsgCompoundTextBox(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgTextBox* TextBox() const { return textBox_; }
  std::u16string Value() const;
  void SetValue(const std::u16string& v);
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgTextBox* textBox_;
};

// Like the text box compound, but the editor is a memo. Its Value is still one u16string.
class TsgCompoundMemo : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundMemo, TsgControl)
 public:
  explicit TsgCompoundMemo(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgMemo* Memo() const { return memo_; }
  std::u16string Value() const;
  void SetValue(const std::u16string& v);
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgMemo* memo_;
};

// The value is a float, like the track bar compound's.
class TsgCompoundNumberBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundNumberBox, TsgControl)
 public:
  explicit TsgCompoundNumberBox(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgNumberBox* NumberBox() const { return numberBox_; }
  float Value() const;
  void SetValue(float v);
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgNumberBox* numberBox_;
};

// The value is a 32-bit integer rather than text.
class TsgCompoundPopupBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundPopupBox, TsgControl)
 public:
  explicit TsgCompoundPopupBox(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgPopupBox* PopupBox() const { return popupBox_; }
  int32_t Value() const;
  void SetValue(int32_t v);
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgPopupBox* popupBox_;
};

// The value is narrow colour text, not UTF-16, in the same form the colour controls pass colours
// as.
class TsgCompoundColorButton : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundColorButton, TsgControl)
 public:
  explicit TsgCompoundColorButton(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgColorButton* ColorButton() const { return colorButton_; }
  std::string Value() const;
  void SetValue(const std::string& v);
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgColorButton* colorButton_;
};

// The only compound without Value or SetValue. Callers reach the picture through Image(), and
// OnChange is the compound's own event.
class TsgCompoundImage : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCompoundImage, TsgControl)
 public:
  explicit TsgCompoundImage(classlib::TComponent* AOwner);

  TsgLabel* TextLabel() const { return textLabel_; }
  TsgImageControl* Image() const { return image_; }
  classlib::TNotifyEvent OnChange;

 private:
  void EditorChanged(classlib::TObject* sender);
  TsgLabel* textLabel_;
  TsgImageControl* image_;
};

}  // namespace kelm::scenectrls
