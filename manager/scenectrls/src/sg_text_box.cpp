// Text boxes: the caret, the selection (SelStart is its moving end), the
// scrolled text, keys, mouse, clipboard and menu; the number, spin, clear
// button, combo text and combo track boxes.
#include "scenectrls/sg_text_box.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "classlib/classdef.h"
#include "classlib/datetime.h"
#include "classlib/sysutils.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_tracks.h"
#include "sg_key_codes.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using classlib::TVariant;
using scene::TsgPoint;
using scene::TsgRect;

namespace {
// Typed characters outside this set are dropped in the number, spin and combo track boxes. Both
// separators and both signs pass anywhere, so the text can still fail to parse; Change then puts
// back the text of the current value.
const char16_t kNumberFilter[] = u"0123456789.,-+";

// True only for Ctrl with neither Alt nor Shift held; other flags in the set are not checked.
bool OnlyCtrl(scene::TShiftState s) {
  return s.Contains(classlib::ssCtrl) && !s.Contains(classlib::ssAlt) &&
         !s.Contains(classlib::ssShift);
}

// Selects Shift+Delete as cut and Shift+Insert as paste in KeyDown.
bool OnlyShift(scene::TShiftState s) {
  return s.Contains(classlib::ssShift) && !s.Contains(classlib::ssAlt) &&
         !s.Contains(classlib::ssCtrl);
}

// Applies min first, then max, so when lo > hi the result is lo. Example: Clamped(12, 0, 10) is
// 10, and Clamped(5, 10, 0) is 10.
float Clamped(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }
}  // namespace

// Enum names for streaming, in the order of the TsgValueType values.
const classlib::TTypeInfo TypeInfo_TsgValueType =
    classlib::EnumTypeInfo("TsgValueType", {"sgValueInteger", "sgValueFloat"});

std::u16string sgNumberText(double v, TsgValueType type, int digits) {
  if (type == sgValueFloat && v != std::trunc(v)) {
    std::u16string fmt = u"%." + classlib::IntToStr(std::clamp(digits, 0, 18)) + u"f";
    std::u16string s = classlib::Format(fmt, {v});
    std::replace(s.begin(), s.end(), u'.', classlib::FormatSettings().DecimalSeparator);
    return s;
  }
  // The ±9e18 clamp keeps the truncated value inside the int64_t range before the cast.
  return classlib::IntToStr(static_cast<int64_t>(std::trunc(std::clamp(v, -9.0e18, 9.0e18))));
}

// Parses with the locale settings and rejects infinities and NaN. On failure out is left
// untouched, so callers keep their previous value.
bool sgParseNumber(const std::u16string& text, double& out) {
  double d = 0;
  if (!classlib::TryStrToFloat(text, d, classlib::FormatSettings()) || !std::isfinite(d))
    return false;
  out = d;
  return true;
}

// ---- TsgCustomTextBox
CL_CLASS(TsgCustomTextBox) {
  // Each entry pairs a getter with a setter for streaming. Default names the declared default
  // value of that property.
  c.Bool("CanFocused", &TsgCustomTextBox::CanFocused, &TsgCustomTextBox::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgCustomTextBox::DisableFocusEffect,
         &TsgCustomTextBox::DisableFocusEffect)
      .Default(false);
  c.Object("Font", &TsgCustomTextBox::Font, &TsgCustomTextBox::SetFont);
  c.Enum("TextAlign", &TsgCustomTextBox::TextAlign, &TsgCustomTextBox::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
  c.Object("BindingSource", &TsgCustomTextBox::BindingSource, &TsgCustomTextBox::SetBindingSource);
  c.Bool("ReadOnly", &TsgCustomTextBox::ReadOnly, &TsgCustomTextBox::ReadOnly).Default(false);
  c.Event("OnChange", &TsgCustomTextBox::OnChange, &TsgCustomTextBox::OnChange);
  c.Event("OnChangeTracking", &TsgCustomTextBox::OnChangeTracking,
          &TsgCustomTextBox::OnChangeTracking);
  c.Event("OnTyping", &TsgCustomTextBox::OnTyping, &TsgCustomTextBox::OnTyping);
}

// The box owns the foreground brush, the font and the selection brush, and the destructor frees
// them. The edit menu items capture this, so they act on this box only.
TsgCustomTextBox::TsgCustomTextBox(TComponent* AOwner)
    : TsgControl(AOwner),
      foregroundBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF000000u)),
      font_(classlib::New<scene::TsgFont>()),
      selectionBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0x802A8ADFu)) {
  // Changes to the owned font come back to this box, which repaints.
  font_->OnChange = classlib::EventOf<&TsgCustomTextBox::FontChangedEvent>(this);
  CanFocused = true;
  SetCursor(-4);
  AutoCapture = true;
  SetWidth(100);
  SetHeight(22);
  // Appends one item to the box's own context menu. ContextPopup later finds items by their
  // caption, so the captions here must match the ones it tests.
  auto add = [&](const char16_t* caption, std::function<void()> click) {
    TsgMenuItem item;
    item.Caption = caption;
    item.OnClick = std::move(click);
    editMenu_.Items.push_back(std::move(item));
  };
  add(u"Cut", [this] { CutToClipboard(); });
  add(u"Copy", [this] { CopyToClipboard(); });
  add(u"Paste", [this] { PasteFromClipboard(); });
  add(u"Delete", [this] { DeleteSelection(); });
  add(u"Select All", [this] { SelectAll(); });
}

TsgCustomTextBox::~TsgCustomTextBox() {
  classlib::Free(selectionBrush_);
  classlib::Free(font_);
  classlib::Free(foregroundBrush_);
}

void TsgCustomTextBox::SetTextAlign(scene::TsgTextAlign v) {
  if (v == textAlign_) return;
  textAlign_ = v;
  Repaint();
}

// Password mode measures every character as half the font size. The caret position is set again so
// that scrolling and the platform caret follow the new widths.
void TsgCustomTextBox::SetPassword(bool v) {
  if (v == password_) return;
  password_ = v;
  SetCaretPosition(caretPosition_);
}

void TsgCustomTextBox::FontChanged(classlib::TObject* sender) {
  (void)sender;
  Repaint();
}

// ---- text
void TsgCustomTextBox::SetText(const std::u16string& text) {
  // Equal text is a no-op, so OnChangeTracking does not fire and modified_ is not set. A shorter
  // text pulls the caret back to its end. OnChange is not fired here; it waits for Change on Enter
  // or on focus loss.
  if (text == text_) return;
  text_ = text;
  if (caretPosition_ > static_cast<int>(text_.size()))
    SetCaretPosition(static_cast<int>(text_.size()));
  if (!IsLoading() && OnChangeTracking) OnChangeTracking(this);
  modified_ = true;
  Repaint();
}

// Replaces the text without events, without setting modified_ and without a repaint or scroll.
// firstVisibleChar_ is 1-based, so it is kept in [1, max(len, 1)]. Example: an empty text gives 1.
void TsgCustomTextBox::SetTextQuiet(const std::u16string& text) {
  text_ = text;
  const int len = static_cast<int>(text_.size());
  if (caretPosition_ > len) caretPosition_ = len;
  firstVisibleChar_ = std::clamp(firstVisibleChar_, 1, std::max(len, 1));
}

// Commits only when something set modified_. EnterFocus clears the flag, and this method does not.
void TsgCustomTextBox::Change() {
  if (!modified_) return;
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
}

TVariant TsgCustomTextBox::GetData() { return TVariant(text_); }

// A null value empties the text and a date is shown as date text. A method reference becomes the
// OnChange handler rather than text. Anything else is shown as its string.
void TsgCustomTextBox::SetData(const TVariant& value) {
  if (value.IsNull())
    SetText(u"");
  else if (value.VarType() == classlib::TVarType::varDate)
    SetText(classlib::DateTimeToStr(value.ToDateTime()));
  else if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else
    SetText(value.ToString());
}

// ---- the selection
int TsgCustomTextBox::SelBegin() const {
  // Returns the low end of the selection. selStart_ is the moving end and selLength_ is signed, so
  // with no selection the low end is the caret. Example: selStart_=5, selLength_=-3 gives 2, and
  // selStart_=2, selLength_=3 also gives 2.
  const int len = static_cast<int>(text_.size());
  if (selLength_ == 0) return std::clamp(caretPosition_, 0, len);
  const int s = std::clamp(selStart_, 0, len);
  return std::clamp(selLength_ > 0 ? s : s + selLength_, 0, len);
}

int TsgCustomTextBox::SelCount() const {
  if (selLength_ == 0) return 0;
  const int len = static_cast<int>(text_.size());
  const int s = std::clamp(selStart_, 0, len);
  // Set past the text from outside: only what lies inside counts.
  const int e = std::clamp(s + selLength_, 0, len);
  // Example: on "abcdefgh" with selStart_=6 and selLength_=-4, e is 2 and the count is 4.
  return std::abs(e - s);
}

std::u16string TsgCustomTextBox::SelText() const {
  return text_.substr(static_cast<size_t>(SelBegin()), static_cast<size_t>(SelCount()));
}

// Collapses the selection and moves the caret with it. To select a range, call this first and
// SetSelLength after, because this call zeroes the length.
void TsgCustomTextBox::SetSelStart(int n) {
  if (n == selStart_) return;
  selLength_ = 0;
  selStart_ = n;
  SetCaretPosition(n);
  Repaint();
}

// The length is stored as given. SelBegin and SelCount clamp it to the text only when they read
// it.
void TsgCustomTextBox::SetSelLength(int n) {
  if (n == selLength_) return;
  selLength_ = n;
  Repaint();
}

void TsgCustomTextBox::SelectAll() {
  // The moving end stays with the caret, at the end: Shift+Left then
  // gives back the last character.
  const int len = static_cast<int>(text_.size());
  // Example: for a length of 5, selStart_=5 and selLength_=-5, so SelBegin is 0 and SelCount is 5.
  selStart_ = len;
  selLength_ = -len;
  SetCaretPosition(len);
  Repaint();
}

// Replaces the selection, or inserts at the caret when nothing is selected. selLength_ is zeroed
// before SetText so that SetCaretPosition moves selStart_ along with the caret. Example: "hello"
// with [1,3) selected plus "EY" gives "hEYlo" with the caret at 3.
void TsgCustomTextBox::InsertText(const std::u16string& text) {
  if (ReadOnly) return;
  const int b = SelBegin(), n = SelCount();
  std::u16string t = text_;
  t.replace(static_cast<size_t>(b), static_cast<size_t>(n), text);
  selLength_ = 0;
  SetText(t);
  SetCaretPosition(b + static_cast<int>(text.size()));
}

// With an empty selection nothing is erased, SetText sees equal text and does nothing, and only
// the caret is set again.
void TsgCustomTextBox::DeleteSelection() {
  if (ReadOnly) return;
  const int b = SelBegin(), n = SelCount();
  std::u16string t = text_;
  t.erase(static_cast<size_t>(b), static_cast<size_t>(n));
  selLength_ = 0;
  SetText(t);
  SetCaretPosition(b);
}

// ---- clipboard
void TsgCustomTextBox::CopyToClipboard() {
  // An empty selection leaves the clipboard as it was, and so does a missing clipboard.
  const std::u16string s = SelText();
  if (!s.empty() && Clipboard()) Clipboard()->SetText(s);
}

void TsgCustomTextBox::CutToClipboard() {
  // In a read-only box the copy still happens; DeleteSelection then returns without deleting.
  CopyToClipboard();
  DeleteSelection();
}

void TsgCustomTextBox::PasteFromClipboard() {
  if (ReadOnly || !Clipboard()) return;
  InsertText(Clipboard()->GetText());
}

// ---- metrics
TsgRect TsgCustomTextBox::ContentRect() {
  // All caret, hit and scroll geometry is measured from the style's "content" part, placed in
  // parent coordinates. Without that part, the whole local rect is used.
  if (auto* part = dynamic_cast<scene::TsgVisualObject*>(FindResource("content")))
    return part->GetParentedRect();
  return GetLocalRect();
}

float TsgCustomTextBox::TextWidth(const std::u16string& text) {
  // In password mode each character counts as half the font size, with no canvas needed. Otherwise
  // the width is measured on the canvas with the font copied in.
  if (password_) return font_->Size() / 2 * static_cast<float>(text.size());
  scene::TsgCanvas* c = Canvas();
  if (!c || text.empty()) return 0;
  c->Font()->Assign(font_);
  TsgRect r = ContentRect();
  // Widening the rect keeps the box's own width from limiting the measurement.
  r.Right = r.Left + 100000;
  c->MeasureText(r, text, false, scene::sgTextAlignNear, scene::sgTextAlignCenter);
  return scene::sgRectWidth(r);
}

std::u16string TsgCustomTextBox::Visible(int from, int to) const {
  // Characters [from, to) of the text, cut to it.
  const int len = static_cast<int>(text_.size());
  // Example: from=-1 and to=3 on "ab" become 0 and 2, which gives "ab". If to < from, the result
  // is empty.
  from = std::clamp(from, 0, len);
  to = std::clamp(to, from, len);
  return text_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Left-aligned text needs no shift. Otherwise the whole text is measured, and an empty text counts
// as "a". The free width is halved for center and used whole for far. Example: a content width of
// 100 and a text width of 40 give 30 when centered and 60 when far. Text wider than the box gets
// 0, and scrolling takes over.
float TsgCustomTextBox::AlignOffset() {
  if (textAlign_ == scene::sgTextAlignNear) return 0;
  const TsgRect cr = ContentRect();
  const float w = TextWidth(text_.empty() ? std::u16string(u"a") : text_);
  const float free = scene::sgRectWidth(cr) - w;
  if (free <= 0) return 0;
  return textAlign_ == scene::sgTextAlignCenter ? free / 2 : free;
}

// Returns the x of the boundary before character n. firstVisibleChar_-1 is the index drawn at the
// content's left edge, so only the characters from there up to n are measured. Example for
// password mode: font size 12, firstVisibleChar_=1 and n=3 give left + 3*6 = 18 plus the align
// offset.
float TsgCustomTextBox::CaretX(int n) {
  const TsgRect cr = ContentRect();
  float x = cr.Left;
  if (n > 0) {
    if (password_)
      x += font_->Size() / 2 * static_cast<float>(std::max(n - firstVisibleChar_ + 1, 0));
    else
      x += TextWidth(Visible(firstVisibleChar_ - 1, n));
  }
  return x + AlignOffset();
}

// Maps an x back to the nearest character boundary, which is the inverse of CaretX. Password mode
// divides by the fixed step. Otherwise each growing prefix is measured, and x past a character's
// midpoint lands after that character. Example: 'a' is 6 wide and "ab" is 14 wide; x=9 is below
// the midpoint 10, so the result is 1. Each step measures a prefix again.
int TsgCustomTextBox::PosAt(float x) {
  const int len = static_cast<int>(text_.size());
  x -= AlignOffset() + ContentRect().Left;
  if (password_) {
    const float step = font_->Size() / 2;
    const int k = step > 0 ? static_cast<int>(std::trunc(x / step)) : 0;
    return std::clamp(firstVisibleChar_ - 1 + k, 0, len);
  }
  const int first = std::clamp(firstVisibleChar_ - 1, 0, len);
  if (x <= 0) return first;
  float before = 0;
  for (int k = first; k < len; ++k) {
    const float after = TextWidth(Visible(first, k + 1));
    if (x < after) return x >= (before + after) / 2 ? k + 1 : k;
    before = after;
  }
  return len;
}

// Returns the first non-space after a run of spaces that follows a non-space. Example: "ab  cd"
// from 0 gives 4. With no later word, the end of the text is used; for "ab " from 0 the result is
// 2.
int TsgCustomTextBox::NextWordStart(int p) const {
  const int len = static_cast<int>(text_.size());
  if (p >= len) return len;
  bool seen = false, lastSpace = false;
  for (int i = std::max(p, 0); i < len; ++i) {
    const bool space = text_[static_cast<size_t>(i)] == u' ';
    if (!space && lastSpace && seen) return i;
    if (!space) seen = true;
    lastSpace = space;
  }
  // A trailing space is not passed over.
  if (text_.back() == u' ' && len - 1 > p) return len - 1;
  return len;
}

// Steps left over any spaces just before p, then over the word, and stops after the space that
// comes before the word. Example: "ab cd" from 5 gives 3. From 3 it passes the space and "ab" and
// gives 0.
int TsgCustomTextBox::PrevWordStart(int p) const {
  int i = std::clamp(p, 0, static_cast<int>(text_.size()));
  bool passed = false;
  while (i > 0) {
    const bool space = text_[static_cast<size_t>(i) - 1] == u' ';
    if (space && passed) return i;
    if (!space) passed = true;
    --i;
  }
  return 0;
}

// ---- caret and scrolling
void TsgCustomTextBox::SetCaretPosition(int n) {
  // Clamps the caret into the text and scrolls it into view. selStart_ follows the caret only
  // while nothing is selected. The platform caret is 2 wide and 1.25 times the font size high, and
  // it is centered on the content vertically. It is placed one unit left of the boundary, and only
  // when the box is focused and ShowCaret is set.
  caretPosition_ = std::clamp(n, 0, static_cast<int>(text_.size()));
  ScrollToCaret();
  if (selLength_ == 0) selStart_ = caretPosition_;
  Repaint();
  if (IsFocused() && ShowCaret) {
    const TsgRect cr = ContentRect();
    const float h = font_->Size() * 1.25f;
    SetCaretSize({2, h});
    SetCaretPos({CaretX(caretPosition_) - 1, (cr.Top + cr.Bottom - h) / 2});
    SetCaretColor(foregroundBrush_->SolidColor());
  }
}

// Keeps the caret inside the content width by moving the 1-based firstVisibleChar_.
void TsgCustomTextBox::ScrollToCaret() {
  const int len = static_cast<int>(text_.size());
  // If the caret is left of the view, the view jumps so that the caret's left neighbour sits at
  // the left edge.
  if (firstVisibleChar_ > caretPosition_) {
    firstVisibleChar_ = std::max(caretPosition_, 1);
  } else {
    const float w = scene::sgRectWidth(ContentRect());
    if (password_) {
      const float step = font_->Size() / 2;
      while (step * static_cast<float>(caretPosition_ - firstVisibleChar_ + 1) > w &&
             firstVisibleChar_ < len)
        ++firstVisibleChar_;
    } else {
      // Width of the characters from the view start up to the caret. Starting past the caret gives
      // the empty string and so a width of 0.
      auto shown = [&](int from) { return TextWidth(Visible(from - 1, caretPosition_)); };
      while (shown(firstVisibleChar_) > w && firstVisibleChar_ < len) {
        int step = 1;
        // Takes the largest leap after which the text still overflows, so long texts do not
        // advance one measured character at a time. A leap past the caret measures 0 and is never
        // taken. Example: caret 40 and view start 1: leaps of 500, 100 and 50 all pass the caret,
        // so 10 is taken if characters 10..39 are still too wide.
        for (int s : {500, 100, 50, 10})
          if (shown(firstVisibleChar_ + s) > w) {
            step = s;
            break;
          }
        firstVisibleChar_ = std::min(firstVisibleChar_ + step, len);
      }
    }
  }
  Repaint();
}

// ---- painting
void TsgCustomTextBox::PaintText(classlib::TObject* sender, scene::TsgCanvas* canvas,
                                 const TsgRect& r) {
  (void)sender;
  // An empty text paints nothing, and that includes the selection.
  if (text_.empty() || !canvas) return;
  // The guard restores the clip, font and fill on exit, so the clipping below does not leak to
  // later painting.
  classlib::TCanvasStateGuard state(canvas);
  canvas->IntersectClipRect(r);
  canvas->Font()->Assign(font_);
  canvas->Fill()->Assign(foregroundBrush_);
  const int first = std::clamp(firstVisibleChar_ - 1, 0, static_cast<int>(text_.size()));
  // Dots are font size/2 - 1 wide and spaced font size/2 apart. This matches the step that CaretX
  // and PosAt use.
  if (password_) {
    const float side = font_->Size() / 2 - 1;
    const float top = r.Top + (scene::sgRectHeight(r) - side) / 2;
    for (int i = first; i < static_cast<int>(text_.size()); ++i) {
      const float left = r.Left + (side + 1) * static_cast<float>(i - first);
      canvas->FillEllipse({left, top, left + side, top + side}, GetAbsoluteOpacity());
    }
  } else {
    TsgRect t = r;
    if (textAlign_ == scene::sgTextAlignNear) t.Right += font_->Size() / 2;
    canvas->FillText(t, text_.substr(static_cast<size_t>(first)), false, GetAbsoluteOpacity(),
                     textAlign_, scene::sgTextAlignCenter);
  }
  // The selection is filled over the text and only while the box is focused. CaretX works in the
  // box's coordinates, so the rect is moved by the content's offset into the content's own
  // coordinates.
  if (IsFocused() && SelCount() > 0) {
    canvas->Fill()->Assign(selectionBrush_);
    const TsgRect cr = ContentRect();
    TsgRect s = cr;
    s.Left = CaretX(SelBegin());
    s.Right = CaretX(SelBegin() + SelCount()) + 1;
    scene::sgOffsetRect(s, -cr.Left, -cr.Top);
    canvas->FillRect(s, 0, 0, scene::sgAllCorners, GetAbsoluteOpacity(), scene::sgCornerRound);
  }
}

void TsgCustomTextBox::ApplyStyle() {
  inherited::ApplyStyle();
  // The content part is repainted through PaintText. This hook is made again each time a style is
  // applied.
  if (auto* content = dynamic_cast<scene::TsgContent*>(FindResource("content")))
    content->OnPaint = classlib::EventOf<&TsgCustomTextBox::PaintText>(this);
  TakeEditBrushes(this, selectionBrush_, foregroundBrush_);
}

// ---- keys
// A release only reaches OnKeyUp: the host sends Ctrl+A, C, V, X and Z as a
// press and a release of the same letter, and the press has acted already.
void TsgCustomTextBox::KeyUp(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyUp(key, keyChar, shift);
}

void TsgCustomTextBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  // The key and the character are kept before any filtering. Complete uses them to tell deletions
  // from typing.
  LastKeyChar = keyChar;
  LastKey = key;
  // The caret before this key. Shift with navigation uses it to grow the selection.
  const int old = caretPosition_;
  const int len = static_cast<int>(text_.size());
  switch (key) {
    case kBack:
    case kDelete:
      if (ReadOnly) break;
      // With a selection, Back or Delete removes it, and Shift+Delete cuts it to the clipboard.
      // Otherwise one character is erased: Back erases the one left of the caret, Delete the one
      // right of it. Nothing happens at the text's edges. Example: caret 3 and Back erase index 2
      // and leave the caret at 2.
      if (SelCount() > 0) {
        if (OnlyShift(shift))
          CutToClipboard();
        else
          DeleteSelection();
        if (OnTyping) OnTyping(this);
      } else if (key == kDelete ? caretPosition_ < len : caretPosition_ > 0) {
        const int at = key == kDelete ? caretPosition_ : caretPosition_ - 1;
        std::u16string t = text_;
        t.erase(static_cast<size_t>(at), 1);
        SetText(t);
        SetCaretPosition(at);
        if (OnTyping) OnTyping(this);
      }
      break;
    case kEnter:
      // Enter commits the edit through Change.
      Change();
      break;
    case kEnd:
      SetCaretPosition(len);
      break;
    case kHome:
      SetCaretPosition(0);
      break;
    case kLeft:
      // Ctrl jumps by words. A plain step past either end is clamped by SetCaretPosition.
      SetCaretPosition(shift.Contains(classlib::ssCtrl) ? PrevWordStart(caretPosition_)
                                                        : caretPosition_ - 1);
      break;
    case kRight:
      SetCaretPosition(shift.Contains(classlib::ssCtrl) ? NextWordStart(caretPosition_)
                                                        : caretPosition_ + 1);
      break;
    case kInsert:
      // Ctrl+Insert copies and Shift+Insert pastes; Insert with other modifiers does nothing.
      if (OnlyCtrl(shift)) {
        CopyToClipboard();
      } else if (OnlyShift(shift)) {
        PasteFromClipboard();
        if (OnTyping) OnTyping(this);
      }
      break;
    default:
      break;
  }
  if (keyChar != 0 && !FilterChars.empty() && FilterChars.find(keyChar) == std::u16string::npos)
    keyChar = 0;
  // Typed letters the filter let through; paste counts as typing.
  switch (EditCommandLetter(shift, keyChar)) {
    case u'a':
      SelectAll();
      break;
    case u'c':
      CopyToClipboard();
      break;
    case u'v':
      PasteFromClipboard();
      if (OnTyping) OnTyping(this);
      break;
    case u'x':
      CutToClipboard();
      break;
    default:
      break;
  }
  // A command letter that acted is consumed here, so it is not also inserted as text below.
  if (EditCommandLetter(shift, keyChar)) keyChar = 0;
  // Shift extends the selection: the moving end follows the caret, and the length gathers old
  // minus new. Example: caret 5, then Shift+Left twice gives selStart_=4, length 1, then
  // selStart_=3, length 2, which is the range [3,5).
  if (key == kEnd || key == kHome || key == kLeft || key == kRight) {
    if (shift.Contains(classlib::ssShift)) {
      selStart_ = caretPosition_;
      selLength_ += old - caretPosition_;
    } else {
      selLength_ = 0;
      selStart_ = caretPosition_;
    }
    Repaint();
  }
  // Only characters from 32 up are inserted, each one replacing the selection. Control characters
  // fall through.
  if (keyChar >= 32 && !ReadOnly) {
    InsertText(std::u16string(1, keyChar));
    if (OnTyping) OnTyping(this);
  }
  UpdateEffects();
  // The platform caret is placed again after every change this key made.
  SetCaretPosition(caretPosition_);
}

// ---- mouse
void TsgCustomTextBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                 float y) {
  // Focus is read before the base handler, because that call can focus the box and EnterFocus
  // selects all. A first click into the box keeps that selection; only a click in an
  // already-focused box places the caret. A double click skips placement so that DblClick's
  // SelectAll stands.
  const bool hadFocus = IsFocused();
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  selecting_ = true;
  if (hadFocus && !shift.Contains(classlib::ssDouble)) {
    selLength_ = 0;
    SetCaretPosition(PosAt(x));
  }
}

void TsgCustomTextBox::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (!selecting_) return;
  const int old = caretPosition_;
  // Dragging past the content's right edge adds one, so the caret keeps moving and the view keeps
  // scrolling right. The selection grows by the same rule as Shift with the arrow keys.
  SetCaretPosition(PosAt(x) + (x > ContentRect().Right ? 1 : 0));
  selStart_ = caretPosition_;
  selLength_ += old - caretPosition_;
  Repaint();
}

void TsgCustomTextBox::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x,
                               float y) {
  inherited::MouseUp(button, shift, x, y);
  selecting_ = false;
}

void TsgCustomTextBox::DblClick() {
  inherited::DblClick();
  SelectAll();
}

// ---- focus, menu, IME
void TsgCustomTextBox::EnterFocus() {
  inherited::EnterFocus();
  // Clearing modified_ makes Change fire only for edits made during this focus.
  modified_ = false;
  if (ShowCaret) TsgVisualObject::ShowCaret();
  SelectAll();
}

void TsgCustomTextBox::KillFocus() {
  if (ShowCaret) HideCaret();
  inherited::KillFocus();
  // Leaving the box commits any edit.
  Change();
}

void TsgCustomTextBox::ContextPopup(const TsgPoint& screenPoint) {
  inherited::ContextPopup(screenPoint);
  // No menu is shown at design time or when a popup of the control's own is assigned.
  if (IsDesignTime() || Popup()) return;
  const std::u16string sel = SelText();
  const bool clip = Clipboard() && !Clipboard()->GetText().empty();
  for (TsgMenuItem& item : editMenu_.Items) {
    if (item.Caption == u"Cut" || item.Caption == u"Delete")
      item.Enabled = !sel.empty() && !ReadOnly;
    if (item.Caption == u"Copy") item.Enabled = !sel.empty();
    if (item.Caption == u"Paste") item.Enabled = clip && !ReadOnly;
    // Select All is disabled when everything is already selected, and also when the text is empty,
    // since both strings are then empty.
    if (item.Caption == u"Select All") item.Enabled = sel != text_;
  }
  PopupMenuAt(editMenu_, static_cast<int>(std::lround(screenPoint.X)),
              static_cast<int>(std::lround(screenPoint.Y)));
}

bool TsgCustomTextBox::ImeCompositionInfo(scene::TsgFont*& font, TsgPoint& caretOffset) {
  font = font_;
  // The IME gets the box's font and the caret position in box coordinates, at the content's top.
  caretOffset = {CaretX(caretPosition_), ContentRect().Top};
  return true;
}

// ---- TsgTextBox and the round one
CL_CLASS(TsgTextBox) {
  c.Bool("Password", &TsgTextBox::Password, &TsgTextBox::SetPassword).Default(false);
  c.WStr("Text", &TsgTextBox::Text, &TsgTextBox::SetTextProp);
}
CL_CLASS(TsgRoundTextBox) {}

// ---- TsgNumberBox
CL_CLASS(TsgNumberBox) {
  // The number box publishes limits and two drag increments. ValueType decides whether the text
  // shows decimals.
  c.Int("DecimalDigits", &TsgNumberBox::DecimalDigits, &TsgNumberBox::DecimalDigits).Default(2);
  c.Float("Min", &TsgNumberBox::Min, &TsgNumberBox::Min, &classlib::TypeInfo_Single);
  c.Float("Max", &TsgNumberBox::Max, &TsgNumberBox::Max, &classlib::TypeInfo_Single);
  c.Bool("ShowCaret", &TsgNumberBox::ShowCaret, &TsgNumberBox::ShowCaret).Default(true);
  c.Float("Value", &TsgNumberBox::Value, &TsgNumberBox::SetValue, &classlib::TypeInfo_Single);
  c.Enum("ValueType", &TsgNumberBox::ValueType, &TsgNumberBox::ValueType, &TypeInfo_TsgValueType)
      .Default(sgValueInteger);
  c.Float("HorzIncrement", &TsgNumberBox::HorzIncrement, &TsgNumberBox::HorzIncrement,
          &classlib::TypeInfo_Single);
  c.Float("VertIncrement", &TsgNumberBox::VertIncrement, &TsgNumberBox::VertIncrement,
          &classlib::TypeInfo_Single);
}

TsgNumberBox::TsgNumberBox(TComponent* AOwner) : TsgCustomTextBox(AOwner) {
  // Only number characters can be typed, and the text starts as "0".
  FilterChars = kNumberFilter;
  SetText(u"0");
}

void TsgNumberBox::SetValue(float v) {
  // Non-finite values are ignored. The equality check runs before clamping. The text is written
  // quietly, without modified_ or events, and the selection is cleared. Example: with Min 0 and
  // Max 10, 12.3 becomes 10 and is shown as "10" for integers.
  if (v == value_ || !std::isfinite(v)) return;
  value_ = Clamped(v, Min, Max);
  SetTextQuiet(sgNumberText(value_, ValueType, DecimalDigits));
  SetSelLength(0);
  Repaint();
}

void TsgNumberBox::Change() {
  double d = 0;
  // A parsed number is clamped into range. When the text does not parse, value_ stays as it was.
  if (sgParseNumber(Text(), d)) value_ = Clamped(static_cast<float>(d), Min, Max);
  // Not a number: the text of the value stays.
  const std::u16string shown = ValueType == sgValueFloat && value_ != std::trunc(value_)
                                   ? classlib::FloatToStr(value_, classlib::FormatSettings())
                                   : sgNumberText(value_, sgValueInteger, 0);
  // For a float with a fraction the text is rebuilt with FloatToStr rather than DecimalDigits.
  // When the rebuilt text differs, SetText sets modified_, so the inherited Change then fires
  // OnChange. Example: Min 0, Max 100 and text "250" give 100 and the text "100".
  SetText(shown);
  Repaint();
  inherited::Change();
}

TVariant TsgNumberBox::GetData() { return TVariant(static_cast<double>(value_)); }

void TsgNumberBox::SetData(const TVariant& value) {
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else
    SetValue(static_cast<float>(value.ToDouble()));
}

void TsgNumberBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  // Up and Down step by HorzIncrement. The key is consumed, and base key handling is skipped for
  // it.
  if (key == kUp || key == kDown) {
    SetValue(value_ + (key == kUp ? HorzIncrement : -HorzIncrement));
    key = 0;
    return;
  }
  inherited::KeyDown(key, keyChar, shift);
}

void TsgNumberBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                             float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  // Any left press starts a drag, so even a plain click commits through Change on release.
  dragging_ = true;
  lastDragPos_ = {x, y};
}

void TsgNumberBox::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  if (!dragging_) {
    inherited::MouseMove(shift, x, y, dx, dy);
    return;
  }
  // While dragging, each move is one increment whatever its distance, along the dominant axis.
  // Right increases the value. A move upward, with a negative y, increases it; a downward move
  // decreases it. The base handler is skipped, so no text is selected. Example: mx=1 and my=-4 add
  // VertIncrement.
  const float mx = x - lastDragPos_.X, my = y - lastDragPos_.Y;
  // A move message that did not move is no step.
  if (mx == 0 && my == 0) return;
  if (std::fabs(mx) >= std::fabs(my)) {
    SetValue(value_ + (mx > 0 ? HorzIncrement : -HorzIncrement));
    dragVertical_ = false;
    dragDelta_ = mx;
  } else {
    SetValue(value_ + (my >= 0 ? -VertIncrement : VertIncrement));
    dragVertical_ = true;
  }
  // Marking the box modified lets the Change on release fire OnChange.
  SetModified(true);
  lastDragPos_ = {x, y};
  Repaint();
}

void TsgNumberBox::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  if (!dragging_) return;
  dragging_ = false;
  // The value is committed once when the drag ends, not on each step.
  Change();
  Repaint();
}

// While dragging, a 5-unit bar is drawn inside a 1-unit inset. It runs along the right edge for a
// vertical drag and along the bottom edge for a horizontal one. The box's absolute matrix is set
// so that local coordinates apply.
void TsgNumberBox::PaintChildren() {
  inherited::PaintChildren();
  scene::TsgCanvas* canvas = Canvas();
  if (!dragging_ || !canvas) return;
  canvas->SetMatrix(GetAbsoluteMatrix());
  TsgRect r = GetLocalRect();
  r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  if (dragVertical_)
    r.Left = r.Right - 5;
  else
    r.Top = r.Bottom - 5;
  canvas->Fill()->SetStyle(scene::sgBrushSolid);
  canvas->Fill()->SetSolidColor(0xAA505050u);
  canvas->FillRect(r, 1, 1, scene::sgAllCorners, GetAbsoluteOpacity(), scene::sgCornerRound);
}

// ---- TsgSpinBox
CL_CLASS(TsgSpinBox) {
  // The spin box publishes one Increment, used both by the arrow keys and by the two buttons. Its
  // text is centered by default.
  c.Int("DecimalDigits", &TsgSpinBox::DecimalDigits, &TsgSpinBox::DecimalDigits).Default(2);
  c.Float("Min", &TsgSpinBox::Min, &TsgSpinBox::Min, &classlib::TypeInfo_Single);
  c.Float("Max", &TsgSpinBox::Max, &TsgSpinBox::Max, &classlib::TypeInfo_Single);
  c.Float("Increment", &TsgSpinBox::Increment, &TsgSpinBox::SetIncrement,
          &classlib::TypeInfo_Single);
  c.Bool("ShowCaret", &TsgSpinBox::ShowCaret, &TsgSpinBox::ShowCaret).Default(true);
  c.Float("Value", &TsgSpinBox::Value, &TsgSpinBox::SetValue, &classlib::TypeInfo_Single);
  c.Enum("ValueType", &TsgSpinBox::ValueType, &TsgSpinBox::SetValueType, &TypeInfo_TsgValueType)
      .Default(sgValueInteger);
  c.Enum("TextAlign", &TsgSpinBox::TextAlign, &TsgSpinBox::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignCenter);
}

TsgSpinBox::TsgSpinBox(TComponent* AOwner) : TsgCustomTextBox(AOwner) {
  FilterChars = kNumberFilter;
  SetTextAlign(scene::sgTextAlignCenter);
  SetText(u"0");
}

void TsgSpinBox::SetValueType(TsgValueType v) {
  valueType_ = v;
  // An integer spin box cannot step by a fraction, so a fractional increment becomes 1. Example:
  // 0.5 becomes 1, and 2 stays. The text is not reformatted here.
  if (v == sgValueInteger && increment_ != std::trunc(increment_)) increment_ = 1;
}

void TsgSpinBox::SetValue(float v) {
  if (v == value_ || !std::isfinite(v)) return;
  // Same rules as the number box: non-finite values are ignored, the value is clamped, and the
  // text is written quietly with the selection cleared.
  value_ = Clamped(v, Min, Max);
  SetTextQuiet(sgNumberText(value_, valueType_, DecimalDigits));
  SetSelLength(0);
  Repaint();
}

void TsgSpinBox::Change() {
  double d = 0;
  if (sgParseNumber(Text(), d)) value_ = Clamped(static_cast<float>(d), Min, Max);
  // Unlike the number box, the text is always rebuilt with DecimalDigits. Example: 2 digits, float
  // type and "3.14159" give "3.14".
  SetText(sgNumberText(value_, valueType_, DecimalDigits));
  Repaint();
  inherited::Change();
}

TVariant TsgSpinBox::GetData() { return TVariant(static_cast<double>(value_)); }

void TsgSpinBox::SetData(const TVariant& value) {
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else
    SetValue(static_cast<float>(value.ToDouble()));
}

void TsgSpinBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  if (key == kUp || key == kDown) {
    SetValue(value_ + (key == kUp ? increment_ : -increment_));
    key = 0;
    return;
  }
  inherited::KeyDown(key, keyChar, shift);
}

void TsgSpinBox::Step(float delta) {
  // The box is focused first and marked modified after. A focus change runs EnterFocus, which
  // clears modified_; marking afterwards keeps the flag, so each click's Change fires OnChange.
  SetFocus();
  SetValue(value_ + delta);
  SetModified(true);
  Change();
}

void TsgSpinBox::MinusClick(classlib::TObject* sender) {
  (void)sender;
  Step(-increment_);
}

void TsgSpinBox::PlusClick(classlib::TObject* sender) {
  (void)sender;
  Step(increment_);
}

void TsgSpinBox::ApplyStyle() {
  inherited::ApplyStyle();
  // The buttons are looked up by resource name in the applied style. A missing button stays null
  // and simply does nothing.
  minusButton_ = dynamic_cast<TsgCustomButton*>(FindResource("minusbutton"));
  plusButton_ = dynamic_cast<TsgCustomButton*>(FindResource("plusbutton"));
  if (minusButton_) minusButton_->OnClick = classlib::EventOf<&TsgSpinBox::MinusClick>(this);
  if (plusButton_) plusButton_->OnClick = classlib::EventOf<&TsgSpinBox::PlusClick>(this);
}

void TsgSpinBox::FreeStyle() {
  // The style's objects are released, so the button pointers are dropped with them.
  inherited::FreeStyle();
  minusButton_ = nullptr;
  plusButton_ = nullptr;
}

// ---- TsgTextBoxClearBtn
CL_CLASS(TsgTextBoxClearBtn) {
  c.Bool("Password", &TsgTextBoxClearBtn::Password, &TsgTextBoxClearBtn::SetPassword)
      .Default(false);
  c.WStr("Text", &TsgTextBoxClearBtn::Text, &TsgTextBoxClearBtn::SetTextProp);
}

void TsgTextBoxClearBtn::ApplyStyle() {
  inherited::ApplyStyle();
  // Only a style with a "clearbutton" part gets a working clear button.
  clearButton_ = dynamic_cast<TsgCustomButton*>(FindResource("clearbutton"));
  if (clearButton_)
    clearButton_->OnClick = classlib::EventOf<&TsgTextBoxClearBtn::ClearClick>(this);
}

void TsgTextBoxClearBtn::FreeStyle() {
  inherited::FreeStyle();
  clearButton_ = nullptr;
}

void TsgTextBoxClearBtn::ClearClick(classlib::TObject* sender) {
  (void)sender;
  // Focuses, empties and commits. If the text was already empty, SetText does nothing, and
  // OnChange fires only when modified_ was already set.
  SetFocus();
  SetText(u"");
  Change();
}

// ---- TsgComboTextBox
CL_CLASS(TsgComboTextBox) {
  // DropDownCount limits the visible rows of the list, and an ItemIndex of -1 means nothing is
  // chosen.
  c.Int("DropDownCount", &TsgComboTextBox::DropDownCount, &TsgComboTextBox::DropDownCount)
      .Default(8);
  c.Float("ItemHeight", &TsgComboTextBox::ItemHeight, &TsgComboTextBox::SetItemHeight,
          &classlib::TypeInfo_Single);
  c.Object("Items", &TsgComboTextBox::Items, &TsgComboTextBox::SetItems);
  c.Int("ItemIndex", &TsgComboTextBox::ItemIndex, &TsgComboTextBox::SetItemIndex).Default(-1);
  c.Str("ListBoxResource", &TsgComboTextBox::ListBoxResource, &TsgComboTextBox::SetListBoxResource);
  c.WStr("Text", &TsgComboTextBox::Text, &TsgComboTextBox::SetTextProp);
}

TsgComboTextBox::TsgComboTextBox(TComponent* AOwner)
    : TsgCustomTextBox(AOwner), items_(classlib::New<scene::TsgWideStringList>()) {
  // The box owns the items list and frees it in the destructor. The drop-down and its list box are
  // made children, left out of streaming and locked; the list fills the drop-down. OnTyping is
  // taken for Complete, so assigning OnTyping elsewhere ends auto-completion.
  SetCursor(0);
  items_->OnChange = classlib::EventOf<&TsgComboTextBox::ItemsChanged>(this);
  dropDownPopup_ = DropDowns()->Create(this, this);
  dropDownPopup_->SetStored(false);
  AddObject(dropDownPopup_);
  dropDownPopup_->SetLocked(true);
  dropDownPopup_->SetDesignHide(true);
  DropDowns()->SetOnClose(dropDownPopup_,
                          classlib::EventOf<&TsgComboTextBox::DropDownClosed>(this));
  listBox_ = classlib::New<TsgComboListBox>(this);
  dropDownPopup_->AddObject(listBox_);
  listBox_->ComboOwner = this;
  listBox_->SetItemHeight(itemHeight_);
  listBox_->SetStored(false);
  listBox_->SetAlign(scene::vaClient);
  listBox_->SetShowCheckboxes(false);
  OnTyping = classlib::EventOf<&TsgComboTextBox::Complete>(this);
}

TsgComboTextBox::~TsgComboTextBox() {
  // The list is unhooked before it is freed, so freeing it cannot call ItemsChanged on a box that
  // is going away.
  items_->OnChange = nullptr;
  classlib::Free(items_);
}

void TsgComboTextBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  // Every later use of these two pointers checks for null, so removing them from outside is
  // tolerated.
  if (component == dropDownPopup_) dropDownPopup_ = nullptr;
  if (component == listBox_) listBox_ = nullptr;
}

void TsgComboTextBox::DropDownClosed(classlib::TObject* sender) {
  (void)sender;
  // DropDown hid the caret while the list was open; it is shown again here.
  if (IsFocused() && ShowCaret) TsgVisualObject::ShowCaret();
}

void TsgComboTextBox::ItemsChanged(classlib::TObject* sender) {
  (void)sender;
  if (IsDestroying() || !listBox_) return;
  // The list items are rebuilt from the strings in one update. The quiet index setters keep
  // selection events from firing during the rebuild. The old index is restored, clamped to the new
  // count. Example: index 5 with 3 items left gives 2, and any index with no items gives -1.
  classlib::TUpdateGuard update(this);
  const int index = listBox_->ItemIndex();
  listBox_->SetItemIndexQuiet(-1);
  listBox_->Clear();
  for (int i = 0; i < items_->Count(); ++i) {
    auto* item = classlib::New<TsgListBoxItem>(this);
    listBox_->AddObject(item);
    item->AutoTranslate = AutoTranslate;
    item->SetHeight(itemHeight_);
    item->SetStored(false);
    item->SetLocked(true);
    item->SetTextProp(items_->Get(i));
  }
  listBox_->SetItemIndexQuiet(std::min(index, listBox_->Count() - 1));
}

void TsgComboTextBox::SetItemHeight(float v) {
  if (v == itemHeight_) return;
  itemHeight_ = v;
  // The new height also goes to the list box. Items built later in ItemsChanged take itemHeight_
  // as well.
  if (listBox_) listBox_->SetItemHeight(v);
}

std::string TsgComboTextBox::ListBoxResource() const {
  return listBox_ ? listBox_->Resource() : std::string();
}

void TsgComboTextBox::SetListBoxResource(const std::string& v) {
  if (listBox_) listBox_->SetResource(v);
}

void TsgComboTextBox::SetItemIndex(int v) {
  // The list box decides the final index. Only a valid index copies its string into the text,
  // clears modified_, selects all and then notifies bindings and OnChange directly, not through
  // Change. An out-of-range index changes nothing and fires nothing.
  if (!listBox_) return;
  listBox_->SetItemIndex(v);
  const int i = listBox_->ItemIndex();
  if (i < 0 || i >= items_->Count()) return;
  SetText(items_->Get(i));
  SetModified(false);
  SelectAll();
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
  UpdateEffects();
  Repaint();
}

void TsgComboTextBox::Realign() {
  inherited::Realign();
  if (comboRealigning_) return;
  // Setting the widths can realign the box again. The flag stops that second pass from resizing
  // once more.
  classlib::TFlagGuard guard(comboRealigning_);
  if (dropDownPopup_) dropDownPopup_->SetWidth(Width());
  if (listBox_) listBox_->SetWidth(Width());
}

void TsgComboTextBox::DropDown() {
  if (!dropDownPopup_ || !listBox_) return;
  IsgDropDowns* d = DropDowns();
  // A second call closes an open list, so the same click toggles it.
  if (d->IsOpen(dropDownPopup_)) {
    d->Close(dropDownPopup_);
    return;
  }
  if (ShowCaret) HideCaret();
  dropDownPopup_->SetWidth(Width());
  // Shows at most DropDownCount rows, plus 4. When the list has no item height, each row takes the
  // box height minus 4. Example: 20 items at height 20 with a count of 8 give 8*20+4 = 164.
  const int n = std::min(DropDownCount, items_->Count());
  dropDownPopup_->SetHeight(listBox_->ItemHeight() > 0
                                ? listBox_->ItemHeight() * static_cast<float>(n) + 4
                                : static_cast<float>(n) * (Height() - 4));
  listBox_->ApplyResource();
  d->Open(dropDownPopup_, Placement);
  listBox_->SetFocus();
  listBox_->ScrollToSelected();
}

void TsgComboTextBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                float y) {
  // A left press outside the content part toggles the list instead of placing the caret.
  if (button == scene::TMouseButton::mbLeft && !scene::sgPtInRect({x, y}, ContentRect())) {
    DropDown();
    return;
  }
  inherited::MouseDown(button, shift, x, y);
}

void TsgComboTextBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  // Editing and auto-completion happen in the base handler first. An empty list leaves the arrows
  // and letters to it.
  inherited::KeyDown(key, keyChar, shift);
  const int n = listBox_ ? listBox_->Count() : 0;
  if (n == 0) return;
  // A read-only box jumps to the first item whose first letter matches, ignoring case. The typed
  // character is always consumed.
  if (ReadOnly && keyChar != 0) {
    for (int i = 0; i < items_->Count(); ++i) {
      const std::u16string s = items_->Get(i);
      if (!s.empty() && std::towlower(s[0]) == std::towlower(keyChar)) {
        SetItemIndex(i);
        break;
      }
    }
    keyChar = 0;
  }
  // The arrows move through the items, kept within 0..n-1. From -1, both Up and Down give 0.
  if (key == kUp) {
    SetItemIndex(std::max(ItemIndex() - 1, 0));
    key = 0;
  } else if (key == kDown) {
    SetItemIndex(std::min(ItemIndex() + 1, n - 1));
    key = 0;
  }
}

void TsgComboTextBox::Complete(classlib::TObject* sender) {
  (void)sender;
  // After Delete or Back the text is not filled again, so deleting the completed part sticks.
  if (LastKeyChar == 0 && (LastKey == kDelete || LastKey == kBack)) return;
  // An empty box stays empty: nothing was typed to complete.
  if (Text().empty()) return;
  // Finds the first item that starts with the typed text, ignoring case, and takes the item's own
  // spelling. The caret stays after the typed part, and the completed rest is selected so the next
  // key replaces it. Example: "ap" and "Apple" give the text "Apple", caret 2 and the range [2,5).
  const std::u16string typed = classlib::WideUpperCase(Text());
  for (int i = 0; i < items_->Count(); ++i) {
    const std::u16string item = items_->Get(i);
    if (classlib::WideUpperCase(item).compare(0, typed.size(), typed) != 0 ||
        item.size() < typed.size())
      continue;
    const int old = static_cast<int>(Text().size());
    SetText(item);
    SetSelLength(0);
    SetCaretPosition(old);
    SetSelStart(old);
    SetSelLength(static_cast<int>(item.size()) - old);
    return;
  }
}

// ---- TsgComboTrackBar
CL_CLASS(TsgComboTrackBar) {
  // Min, Max, Value and Frequency are kept by the track bar in the drop-down. The text follows the
  // value, so it is not streamed.
  c.Float("Min", &TsgComboTrackBar::Min, &TsgComboTrackBar::SetMin, &classlib::TypeInfo_Single);
  c.Float("Max", &TsgComboTrackBar::Max, &TsgComboTrackBar::SetMax, &classlib::TypeInfo_Single);
  c.Float("Value", &TsgComboTrackBar::Value, &TsgComboTrackBar::SetValue,
          &classlib::TypeInfo_Single);
  c.Float("Frequency", &TsgComboTrackBar::Frequency, &TsgComboTrackBar::SetFrequency,
          &classlib::TypeInfo_Single);
  c.WStr("Text", &TsgComboTrackBar::Text, &TsgComboTrackBar::SetTextProp).Stored(false);
}

TsgComboTrackBar::TsgComboTrackBar(TComponent* AOwner) : TsgCustomTextBox(AOwner) {
  FilterChars = kNumberFilter;
  SetText(u"0");
  SetWidth(100);
  SetHeight(22);
  SetResource("combotextboxstyle");
  // The drop-down holds a track bar, inset by margins of 5 and 2 and centered vertically. Moves of
  // the track bar come back through TrackChangedEvent.
  dropDownPopup_ = DropDowns()->Create(this, this);
  dropDownPopup_->SetResource("combopopupstyle");
  dropDownPopup_->SetStored(false);
  AddObject(dropDownPopup_);
  dropDownPopup_->SetLocked(true);
  dropDownPopup_->SetDesignHide(true);
  dropDownPopup_->Margins()->SetRect({5, 2, 5, 2});
  DropDowns()->SetOnClose(dropDownPopup_,
                          classlib::EventOf<&TsgComboTrackBar::DropDownClosed>(this));
  trackBar_ = classlib::New<TsgTrackBar>(this);
  dropDownPopup_->AddObject(trackBar_);
  trackBar_->SetStored(false);
  trackBar_->DisableFocusEffect = true;
  trackBar_->SetAlign(scene::vaVertCenter);
  trackBar_->OnChange = classlib::EventOf<&TsgComboTrackBar::TrackChangedEvent>(this);
}

void TsgComboTrackBar::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == dropDownPopup_) dropDownPopup_ = nullptr;
  if (component == trackBar_) trackBar_ = nullptr;
}

// Each getter returns 0 once the track bar is removed, and each setter then does nothing. SetValue
// also drops non-finite values.
float TsgComboTrackBar::Min() const { return trackBar_ ? trackBar_->Min() : 0; }
void TsgComboTrackBar::SetMin(float v) {
  if (trackBar_) trackBar_->SetMin(v);
}
float TsgComboTrackBar::Max() const { return trackBar_ ? trackBar_->Max() : 0; }
void TsgComboTrackBar::SetMax(float v) {
  if (trackBar_) trackBar_->SetMax(v);
}
float TsgComboTrackBar::Value() const { return trackBar_ ? trackBar_->Value() : 0; }
void TsgComboTrackBar::SetValue(float v) {
  if (trackBar_ && std::isfinite(v)) trackBar_->SetValue(v);
}
float TsgComboTrackBar::Frequency() const { return trackBar_ ? trackBar_->Frequency() : 0; }
void TsgComboTrackBar::SetFrequency(float v) {
  if (trackBar_) trackBar_->SetFrequency(v);
}

void TsgComboTrackBar::DropDownClosed(classlib::TObject* sender) {
  (void)sender;
  if (IsFocused() && ShowCaret) TsgVisualObject::ShowCaret();
}

void TsgComboTrackBar::TrackChanged(classlib::TObject* sender) {
  (void)sender;
  // The value's text is converted from UTF-8. The text is rewritten, all of it selected, and
  // OnChange fired directly without waiting for Change.
  SetText(classlib::Utf8ToWide(scene::sgFloatToStr(Value())));
  SelectAll();
  if (OnChange) OnChange(this);
}

void TsgComboTrackBar::Change() {
  double d = 0;
  // A number typed in goes to the track bar. Text that does not parse is replaced by the current
  // value's text.
  if (sgParseNumber(Text(), d))
    SetValue(static_cast<float>(d));
  else
    SetText(classlib::FloatToStr(Value(), classlib::FormatSettings()));
  Repaint();
  inherited::Change();
}

void TsgComboTrackBar::DropDown() {
  if (!dropDownPopup_ || !trackBar_) return;
  IsgDropDowns* d = DropDowns();
  if (d->IsOpen(dropDownPopup_)) {
    d->Close(dropDownPopup_);
    return;
  }
  if (ShowCaret) HideCaret();
  // The drop-down is at least 100 wide and a fixed 30 high.
  dropDownPopup_->SetWidth(std::max(Width(), 100.0f));
  dropDownPopup_->SetHeight(30);
  trackBar_->ApplyResource();
  d->Open(dropDownPopup_, Placement);
}

void TsgComboTrackBar::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                 float y) {
  // As in the combo text box, a left press outside the content part toggles the drop-down.
  if (button == scene::TMouseButton::mbLeft && !scene::sgPtInRect({x, y}, ContentRect())) {
    DropDown();
    return;
  }
  inherited::MouseDown(button, shift, x, y);
}

void TsgComboTrackBar::ParentChanged() {
  inherited::ParentChanged();
  // The drop-down is re-parented to the box's parent whenever the parent changes. After that, it
  // is no longer a child of this box.
  if (dropDownPopup_ && Parent() && dropDownPopup_->Parent() != Parent())
    Parent()->AddObject(dropDownPopup_);
}

// ---- HUD variants
CL_CLASS(TsgHudTextBox) {}
// The HUD variants publish nothing of their own. The two combo variants below only choose other
// style resources.
CL_CLASS(TsgHudRoundTextBox) {}
CL_CLASS(TsgHudNumberBox) {}
CL_CLASS(TsgHudSpinBox) {}

CL_CLASS(TsgHudComboTextBox) {}
TsgHudComboTextBox::TsgHudComboTextBox(TComponent* AOwner) : TsgComboTextBox(AOwner) {
  SetResource("hudcombotextboxstyle");
  SetListBoxResource("hudcombolistboxstyle");
}

CL_CLASS(TsgHudComboTrackBar) {}
TsgHudComboTrackBar::TsgHudComboTrackBar(TComponent* AOwner) : TsgComboTrackBar(AOwner) {
  SetResource("hudcombotextboxstyle");
  // Each part gets its HUD style only if it is still present.
  if (DropDownPopup()) DropDownPopup()->SetResource("hudcombopopupstyle");
  if (TrackBar()) TrackBar()->SetResource("hudtrackbarstyle");
}

}  // namespace kelm::scenectrls
