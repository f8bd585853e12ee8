// Single-line text boxes drawn in the scene: caret, a selection whose
// moving end follows the caret, horizontal scrolling of the text, password
// circles, the clipboard, a context menu and a character filter; the
// number and spin boxes, the box with a clear button, the combo text box
// (a drop-down list with completion) and the combo track bar.
#pragma once

#include <string>

#include "scene/sg_brush.h"
#include "scene/sg_control.h"
#include "scene/sg_popup_placement.h"
#include "scene/sg_wide_strings.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_menu.h"

namespace kelm::scenectrls {

// Declares the scene's single-line editors on one shared base, TsgCustomTextBox, which holds the
// text together with a selection start and length, a caret position and a first visible character.
// It turns keys, mouse, clipboard and context-menu actions into edits and reports them through
// OnChange, OnChangeTracking and OnTyping. The number and spin boxes keep a float value, bounded
// by Min and Max, beside that text. The combo text box and the combo track bar each keep a
// drop-down popup control holding a list box or a track bar. The HUD classes add no members.
class TsgCustomButton;
class TsgTrackBar;

// sgNumberText takes this with its digits: sgValueInteger shows only the integer part, and
// sgValueFloat shows a value with a fractional part at the given digits, so 2.5 with 2 digits
// becomes 2.50 with the locale's separator, while 3.0 stays 3.
enum TsgValueType : uint8_t { sgValueInteger, sgValueFloat };
extern const classlib::TTypeInfo TypeInfo_TsgValueType;

// The text of a number as the boxes show it: "%.<digits>f" with the
// locale's separator for a float with a fractional part, else the integer
// part.
std::u16string sgNumberText(double v, TsgValueType type, int digits);
// Parses with the locale's separator; false for no number or a non-finite
// one.
bool sgParseNumber(const std::u16string& text, double& out);

// The three boxes below that hold a value (number, spin and combo track) override Change. They
// keep their own value next to text_.
class TsgCustomTextBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgCustomTextBox, TsgControl)
 public:
  explicit TsgCustomTextBox(classlib::TComponent* AOwner);
  ~TsgCustomTextBox() override;

  // ---- published
  scene::TsgFont* Font() const { return font_; }
  // Assign copies the given font's values into the box's own font_, so the pointer passed in is
  // not kept and stays the caller's.
  void SetFont(scene::TsgFont* v) { font_->Assign(v); }
  scene::TsgTextAlign TextAlign() const { return textAlign_; }
  void SetTextAlign(scene::TsgTextAlign v);
  bool ReadOnly = false;
  classlib::TNotifyEvent OnChange, OnChangeTracking, OnTyping;
  const std::u16string& Text() const { return text_; }
  // Forwards to the virtual SetText, so a property write reaches a subclass's SetText override as
  // well.
  void SetTextProp(const std::u16string& v) { SetText(v); }
  bool Password() const { return password_; }
  void SetPassword(bool v);

  // ---- fields
  scene::TsgBrush* ForegroundBrush() const { return foregroundBrush_; }
  scene::TsgBrush* SelectionBrush() const { return selectionBrush_; }
  std::u16string FilterChars;
  bool ShowCaret = true;
  uint16_t LastKey = 0;
  char16_t LastKeyChar = 0;
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }
  bool Selecting() const { return selecting_; }
  // SelStart and SelLength may reach past the text. Code that needs the part inside the text uses
  // SelBegin, SelCount and SelText.
  int SelStart() const { return selStart_; }
  void SetSelStart(int n);
  int SelLength() const { return selLength_; }
  void SetSelLength(int n);
  int CaretPosition() const { return caretPosition_; }
  void SetCaretPosition(int n);
  // Has no setter here, so only the box's own code moves the horizontal scroll.
  int FirstVisibleChar() const { return firstVisibleChar_; }
  // The context menu as built and last enabled.
  const TsgMenu& EditMenu() const { return editMenu_; }

  // ---- derived: the selection cut to the text
  int SelBegin() const;
  int SelCount() const;
  std::u16string SelText() const;

  // ---- operations
  void CutToClipboard();
  void CopyToClipboard();
  void PasteFromClipboard();
  void DeleteSelection();
  void SelectAll();
  void InsertText(const std::u16string& text);
  scene::TsgRect ContentRect();
  float TextWidth(const std::u16string& text);
  float CaretX(int n);
  int PosAt(float x);
  int NextWordStart(int p) const;
  int PrevWordStart(int p) const;

  // ---- virtual operations added, in slot order
  virtual void Change();
  void SetText(const std::u16string& text) override;
  // Kept virtual so subclasses can react when the font changes. The font's change event is hooked
  // through FontChangedEvent, which only forwards here.
  virtual void FontChanged(classlib::TObject* sender);

  // ---- overrides
  std::u16string GetText() const override { return text_; }
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void DblClick() override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  // Edits nothing: the box acts on presses.
  void KeyUp(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void ContextPopup(const scene::TsgPoint& screenPoint) override;
  void EnterFocus() override;
  void KillFocus() override;
  void ApplyStyle() override;
  // The IME writes at the caret, in the box's font.
  bool ImeCompositionInfo(scene::TsgFont*& font, scene::TsgPoint& caretOffset) override;

 protected:
  // Stores a text without the setter's reports (a number written from its
  // value); the caret stays inside it.
  void SetTextQuiet(const std::u16string& text);
  void PaintText(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);

 private:
  // A plain event method that calls the virtual FontChanged, so the handler hooked to the font
  // still reaches a subclass override.
  void FontChangedEvent(classlib::TObject* sender) { FontChanged(sender); }
  void ScrollToCaret();
  float AlignOffset();
  std::u16string Visible(int from, int to) const;

  std::u16string text_;
  scene::TsgBrush* foregroundBrush_;
  scene::TsgFont* font_;
  scene::TsgTextAlign textAlign_ = scene::sgTextAlignNear;
  // firstVisibleChar_ starts at 1, while the selection and caret positions start at 0.
  int selStart_ = 0, selLength_ = 0, caretPosition_ = 0, firstVisibleChar_ = 1;
  bool selecting_ = false, password_ = false;
  TsgMenu editMenu_;
  scene::TsgBrush* selectionBrush_;
  bool modified_ = false;
};

// Adds nothing to the base. It and TsgRoundTextBox differ only by class.
class TsgTextBox : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgTextBox, TsgCustomTextBox)
 public:
  explicit TsgTextBox(classlib::TComponent* AOwner) : TsgCustomTextBox(AOwner) {}
};

class TsgRoundTextBox : public TsgTextBox {
  CL_DECLARE_CLASS(TsgRoundTextBox, TsgTextBox)
 public:
  explicit TsgRoundTextBox(classlib::TComponent* AOwner) : TsgTextBox(AOwner) {}
};

// Keeps value_ apart from the text and overrides Change, the keys and the mouse. dragging_,
// dragVertical_, lastDragPos_ and dragDelta_ carry a mouse drag across MouseDown, MouseMove and
// MouseUp, and Dragging and DragVertical read them.
class TsgNumberBox : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgNumberBox, TsgCustomTextBox)
 public:
  explicit TsgNumberBox(classlib::TComponent* AOwner);

  int DecimalDigits = 2;
  float Min = 0, Max = 10;
  TsgValueType ValueType = sgValueInteger;
  // Two step sizes, one per drag direction; by default the vertical one is five times the
  // horizontal one.
  float HorzIncrement = 1, VertIncrement = 5;
  float Value() const { return value_; }
  void SetValue(float v);
  bool Dragging() const { return dragging_; }
  bool DragVertical() const { return dragVertical_; }

  void Change() override;
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void PaintChildren() override;

 private:
  float value_ = 0;
  bool dragging_ = false;
  scene::TsgPoint lastDragPos_{};
  bool dragVertical_ = false;
  float dragDelta_ = 0;
};

// Unlike TsgNumberBox, its value type and increment go through accessors. SetValueType is out of
// line, while SetIncrement only stores the value, so a zero or negative increment is kept as
// given.
class TsgSpinBox : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgSpinBox, TsgCustomTextBox)
 public:
  explicit TsgSpinBox(classlib::TComponent* AOwner);

  int DecimalDigits = 2;
  float Min = 0, Max = 10;
  float Increment() const { return increment_; }
  void SetIncrement(float v) { increment_ = v; }
  TsgValueType ValueType() const { return valueType_; }
  void SetValueType(TsgValueType v);
  float Value() const { return value_; }
  void SetValue(float v);
  // Both buttons start null. Callers of MinusButton and PlusButton must allow for none when no
  // button has been set.
  TsgCustomButton* MinusButton() const { return minusButton_; }
  TsgCustomButton* PlusButton() const { return plusButton_; }

  void Change() override;
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void ApplyStyle() override;
  void FreeStyle() override;

 private:
  void Step(float delta);
  void MinusClick(classlib::TObject* sender);
  void PlusClick(classlib::TObject* sender);

  float value_ = 0, increment_ = 1;
  TsgValueType valueType_ = sgValueInteger;
  TsgCustomButton* minusButton_ = nullptr;
  TsgCustomButton* plusButton_ = nullptr;
};

// clearButton_ starts null, so ClearButton can answer none.
class TsgTextBoxClearBtn : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgTextBoxClearBtn, TsgCustomTextBox)
 public:
  explicit TsgTextBoxClearBtn(classlib::TComponent* AOwner) : TsgCustomTextBox(AOwner) {}
  TsgCustomButton* ClearButton() const { return clearButton_; }
  void ApplyStyle() override;
  void FreeStyle() override;

 private:
  void ClearClick(classlib::TObject* sender);
  TsgCustomButton* clearButton_ = nullptr;
};

// Acts as its list's combo owner. ComboDropDown answers the popup, ComboObject answers the box
// itself, and ComboChoose goes through SetItemIndex, so a choice from the list takes the same path
// as setting the index.
class TsgComboTextBox : public TsgCustomTextBox, public IsgComboOwner {
  CL_DECLARE_CLASS(TsgComboTextBox, TsgCustomTextBox)
 public:
  explicit TsgComboTextBox(classlib::TComponent* AOwner);
  ~TsgComboTextBox() override;

  int DropDownCount = 8;
  scene::TsgPlacement Placement = scene::sgPlacementBottom;
  float ItemHeight() const { return itemHeight_; }
  void SetItemHeight(float v);
  // Answers -1 while no list box exists, whatever the items hold.
  int ItemIndex() const { return listBox_ ? listBox_->ItemIndex() : -1; }
  void SetItemIndex(int v);
  scene::TsgWideStringList* Items() const { return items_; }
  // Copies the given strings into the box's own items_ list and keeps no pointer to the source.
  void SetItems(scene::TsgWideStrings* v) { items_->Assign(v); }
  std::string ListBoxResource() const;
  void SetListBoxResource(const std::string& v);
  scene::TsgControl* DropDownPopup() const { return dropDownPopup_; }
  TsgComboListBox* ListBox() const { return listBox_; }

  void DropDown();
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void Realign() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  scene::TsgControl* ComboDropDown() override { return dropDownPopup_; }
  void ComboChoose(int index) override { SetItemIndex(index); }
  scene::TsgObject* ComboObject() override { return this; }

 private:
  void ItemsChanged(classlib::TObject* sender);
  void Complete(classlib::TObject* sender);
  void DropDownClosed(classlib::TObject* sender);

  scene::TsgControl* dropDownPopup_ = nullptr;
  TsgComboListBox* listBox_ = nullptr;
  scene::TsgWideStringList* items_;
  float itemHeight_ = 19;
  bool comboRealigning_ = false;
};

// Has no fields for Min, Max, Value or Frequency. All four are out-of-line accessors, and the only
// other state is the popup and trackBar_, both null at the start.
class TsgComboTrackBar : public TsgCustomTextBox {
  CL_DECLARE_CLASS(TsgComboTrackBar, TsgCustomTextBox)
 public:
  explicit TsgComboTrackBar(classlib::TComponent* AOwner);

  scene::TsgPlacement Placement = scene::sgPlacementBottom;
  float Min() const;
  void SetMin(float v);
  float Max() const;
  void SetMax(float v);
  float Value() const;
  void SetValue(float v);
  float Frequency() const;
  void SetFrequency(float v);
  scene::TsgControl* DropDownPopup() const { return dropDownPopup_; }
  TsgTrackBar* TrackBar() const { return trackBar_; }

  void DropDown();
  void Change() override;
  // The track bar's change handler.
  virtual void TrackChanged(classlib::TObject* sender);
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void ParentChanged() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  // Forwards the track bar's change event to the virtual TrackChanged, so a subclass override is
  // the one that runs.
  void TrackChangedEvent(classlib::TObject* sender) { TrackChanged(sender); }
  void DropDownClosed(classlib::TObject* sender);

  scene::TsgControl* dropDownPopup_ = nullptr;
  TsgTrackBar* trackBar_ = nullptr;
};

// ---- HUD variants: their styles only
class TsgHudTextBox : public TsgTextBox {
  CL_DECLARE_CLASS(TsgHudTextBox, TsgTextBox)
 public:
  explicit TsgHudTextBox(classlib::TComponent* AOwner) : TsgTextBox(AOwner) {}
};

// Derives from TsgTextBox rather than TsgRoundTextBox, so a class check for TsgRoundTextBox does
// not match it.
class TsgHudRoundTextBox : public TsgTextBox {
  CL_DECLARE_CLASS(TsgHudRoundTextBox, TsgTextBox)
 public:
  explicit TsgHudRoundTextBox(classlib::TComponent* AOwner) : TsgTextBox(AOwner) {}
};

class TsgHudNumberBox : public TsgNumberBox {
  CL_DECLARE_CLASS(TsgHudNumberBox, TsgNumberBox)
 public:
  explicit TsgHudNumberBox(classlib::TComponent* AOwner) : TsgNumberBox(AOwner) {}
};

class TsgHudSpinBox : public TsgSpinBox {
  CL_DECLARE_CLASS(TsgHudSpinBox, TsgSpinBox)
 public:
  explicit TsgHudSpinBox(classlib::TComponent* AOwner) : TsgSpinBox(AOwner) {}
};

class TsgHudComboTextBox : public TsgComboTextBox {
  CL_DECLARE_CLASS(TsgHudComboTextBox, TsgComboTextBox)
 public:
  // Unlike the other HUD boxes, the two HUD combo boxes have out-of-line constructors.
  explicit TsgHudComboTextBox(classlib::TComponent* AOwner);
};

class TsgHudComboTrackBar : public TsgComboTrackBar {
  CL_DECLARE_CLASS(TsgHudComboTrackBar, TsgComboTrackBar)
 public:
  explicit TsgHudComboTrackBar(classlib::TComponent* AOwner);
};

}  // namespace kelm::scenectrls
