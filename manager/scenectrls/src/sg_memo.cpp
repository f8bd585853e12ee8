// The memo: caret, selection, keys, mouse, painting of the visible band,
// the context menu and the clipboard over the line store.
#include "scenectrls/sg_memo.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "classlib/classdef.h"
#include "scene/sg_canvas.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "sg_key_codes.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using scene::TsgPoint;
using scene::TsgRect;

namespace {
// One clipboard shared by every memo in the process. While it is null, copy and paste do nothing,
// the Paste menu item stays disabled, and Cut still deletes the selection.
IsgClipboard* g_clipboard = nullptr;

// Only Ctrl, Alt and Shift are tested, so other flags in the set, such as ssDouble, do not change
// the result.
bool OnlyCtrl(scene::TShiftState s) {
  return s.Contains(classlib::ssCtrl) && !s.Contains(classlib::ssAlt) &&
         !s.Contains(classlib::ssShift);
}
}  // namespace

// Passing null turns clipboard use off for all memos at once, since they all read the same global.
void SetClipboard(IsgClipboard* clipboard) { g_clipboard = clipboard; }

// Returns the lower-case command letter for Ctrl+A, C, V, X or Z, and 0 otherwise. Upper case is
// folded by adding the distance between the two alphabets, so u'C' becomes u'c'; any other
// modifier makes the result 0.
char16_t EditCommandLetter(scene::TShiftState shift, char16_t keyChar) {
  if (!OnlyCtrl(shift)) return 0;
  const char16_t c = keyChar >= u'A' && keyChar <= u'Z' ? keyChar + (u'a' - u'A') : keyChar;
  return c == u'a' || c == u'c' || c == u'v' || c == u'x' || c == u'z' ? c : 0;
}

// Each brush is copied only when the style supplies a brush object under that name. Otherwise the
// target keeps its current value, such as the colours set in the memo constructor.
void TakeEditBrushes(scene::TsgControl* control, scene::TsgBrush* selection,
                     scene::TsgBrush* foreground) {
  if (auto* b = dynamic_cast<scene::TsgBrushObject*>(control->FindResource("selection")))
    selection->Assign(b->Brush());
  if (auto* b = dynamic_cast<scene::TsgBrushObject*>(control->FindResource("foreground")))
    foreground->Assign(b->Brush());
}
// Returns the global set by SetClipboard; callers must expect null.
IsgClipboard* Clipboard() { return g_clipboard; }

// Value names for the CharCase property, which the class registration below binds through this
// type info.
const classlib::TTypeInfo TypeInfo_TEditCharCase =
    classlib::EnumTypeInfo("TEditCharCase", {"sgecNormal", "sgecUpperCase", "sgecLowerCase"});

// Registers the streamed properties with their getter and setter pairs and default values. Lines
// is not stored because it reads and writes the same store that Text already streams.
CL_CLASS(TsgMemo) {
  c.Bool("CanFocused", &TsgMemo::CanFocused, &TsgMemo::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgMemo::DisableFocusEffect, &TsgMemo::DisableFocusEffect)
      .Default(false);
  c.Bool("AutoSelect", &TsgMemo::AutoSelect, &TsgMemo::AutoSelect).Default(true);
  c.Enum("CharCase", &TsgMemo::CharCase, &TsgMemo::CharCase, &TypeInfo_TEditCharCase)
      .Default(sgecNormal);
  c.Bool("HideSelection", &TsgMemo::HideSelection, &TsgMemo::SetHideSelection).Default(true);
  c.Int("MaxLength", &TsgMemo::MaxLength, &TsgMemo::SetMaxLength);
  c.Bool("ReadOnly", &TsgMemo::ReadOnly, &TsgMemo::ReadOnly).Default(false);
  c.Event("OnChange", &TsgMemo::OnChange, &TsgMemo::OnChange);
  c.Event("OnChangeTracking", &TsgMemo::OnChangeTracking, &TsgMemo::OnChangeTracking);
  c.Bool("WordWrap", &TsgMemo::WordWrap, &TsgMemo::SetWordWrap).Default(false);
  c.Object("Font", &TsgMemo::Font, &TsgMemo::SetFont);
  c.WStr("Text", &TsgMemo::Text, &TsgMemo::SetText);
  c.Enum("TextAlign", &TsgMemo::TextAlign, &TsgMemo::TextAlign, &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
  c.Bool("Transparent", &TsgMemo::Transparent, &TsgMemo::Transparent).Default(false);
  c.Object("Lines", &TsgMemo::Lines, &TsgMemo::SetLines).Stored(false);
}

// Each owned object is created here and freed in the destructor. Without an owner the memo starts
// transparent, and the width is set last, once the store is wired up.
TsgMemo::TsgMemo(TComponent* AOwner)
    : TsgScrollBox(AOwner),
      textBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF000000u)),
      font_(classlib::New<scene::TsgFont>()),
      selectionBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0x802A8ADFu)),
      lines_(classlib::New<TsgMemoLines>()) {
  // The back link lets the TsgMemoLines wrapper forward every read and edit to this memo.
  lines_->Memo = this;
  font_->OnChange = classlib::EventOf<&TsgMemo::FontChanged>(this);
  store_.Actions().SetTarget(this);
  // The store breaks lines with this measure. TextWidth returns 0 while no canvas exists, so line
  // starts built before a scene arrives must be rebuilt later (SetScene and Loaded do this).
  store_.SetMeasure([this](std::u16string_view s) { return TextWidth(s); });
  CanFocused = true;
  SetCursor(-4);
  CreatePopupMenu();
  Transparent = AOwner == nullptr;
  SetWidth(100);
}

// The measure lambda captures this, so it is cleared before anything else is freed; otherwise the
// store could call back into a half-destroyed memo.
TsgMemo::~TsgMemo() {
  store_.SetMeasure(nullptr);
  classlib::Free(lines_);
  classlib::Free(selectionBrush_);
  classlib::Free(font_);
  classlib::Free(textBrush_);
}

// ---- text
void TsgMemo::SetText(const std::u16string& text) {
  // Text equal to the current text returns here, so it fires no change event and leaves modified_
  // as it is. The comparison is made before the case conversion below.
  if (!ValidText(text) || text == store_.Text()) return;
  std::u16string t = text;
  // Case is converted one UTF-16 unit at a time, so each half of a surrogate pair is passed to
  // towupper or towlower on its own.
  if (CharCase == sgecUpperCase)
    for (char16_t& ch : t) ch = static_cast<char16_t>(std::towupper(ch));
  else if (CharCase == sgecLowerCase)
    for (char16_t& ch : t) ch = static_cast<char16_t>(std::towlower(ch));
  // ReflowOnSet is false only while TextEdited reports a change. A Text assignment made from an
  // OnChangeTracking handler then keeps the line starts the edit just built, instead of rewrapping
  // and realigning.
  if (ReflowOnSet) {
    // A text from outside: the undo records belong to the old one.
    store_.SetViewWidth(ViewportWidth());
    store_.SetText(t);
    RealignUnlessLocked();
  } else {
    store_.SetTextKeepingLines(t);
  }
  // OnChangeTracking is suppressed during loading, but modified_ is still set so that a later
  // DoChange fires OnChange.
  if (!IsLoading() && OnChangeTracking) OnChangeTracking(this);
  modified_ = true;
}

void TsgMemo::TextEdited() {
  // As for a text set: the edit has brought the line starts up to date, so
  // ReflowOnSet is off while the change is reported (and on again after,
  // also when a handler raises).
  struct TReflowOff {
    explicit TReflowOff(bool& f) : flag(f) { flag = false; }
    TReflowOff(const TReflowOff&) = delete;
    TReflowOff& operator=(const TReflowOff&) = delete;
    ~TReflowOff() { flag = true; }
    bool& flag;
  } off(ReflowOnSet);
  if (!IsLoading() && OnChangeTracking) OnChangeTracking(this);
  modified_ = true;
}

// While TsgMemoLines holds an update lock, realigns are skipped. SetUpdateLocked(false) performs
// the one realign that catches up.
void TsgMemo::RealignUnlessLocked() {
  if (!updateLocked_) Realign();
}

void TsgMemo::SetWordWrap(bool v) {
  // The view width is passed in before wrapping is switched, so the store wraps at the current
  // viewport width. The caret is then repositioned without scrolling.
  if (v == store_.WordWrap()) return;
  store_.SetViewWidth(ViewportWidth());
  store_.SetWordWrap(v);
  RealignUnlessLocked();
  UpdateCaret(false);
}

void TsgMemo::SetHideSelection(bool v) {
  if (v == hideSelection_) return;
  hideSelection_ = v;
  Repaint();
}

void TsgMemo::FontChanged(classlib::TObject* sender) {
  (void)sender;
  // While loading, nothing is rebuilt; Loaded rebuilds the line starts once the scene is known.
  if (IsLoading()) return;
  // Text widths depend on the font, so line starts are recomputed before the caret is placed and
  // the layout is realigned.
  store_.RebuildLineStarts();
  UpdateCaret(false);
  RealignUnlessLocked();
}

// Data binding reads the whole text as a variant, and SetData below writes it back through
// SetText, with its validation and case rules.
classlib::TVariant TsgMemo::GetData() { return classlib::TVariant(store_.Text()); }

void TsgMemo::SetData(const classlib::TVariant& value) { SetText(value.ToString()); }

// ---- metrics
float TsgMemo::LineHeight() const {
  // Halves to even, as the library rounds.
  return std::nearbyint(font_->Size() * 1.25f);
}

void TsgMemo::ApplyCanvasFont() {
  if (scene::TsgCanvas* c = Canvas()) c->Font()->Assign(font_);
}

// The rectangle starts at the content left and is stretched to 10000 on the right so the text is
// measured on one line. The width is read back from the rectangle MeasureText adjusts. Without a
// canvas the result is 0.
float TsgMemo::TextWidth(std::u16string_view s) {
  scene::TsgCanvas* c = Canvas();
  if (!c) return 0;
  ApplyCanvasFont();
  TsgRect r;
  ContentRect(r);
  r.Right = 10000;
  c->MeasureText(r, std::u16string(s), false, TextAlign, scene::sgTextAlignCenter);
  return r.Right - r.Left;
}

// The result is fractional: a content height of 100 with a line height of 12 gives 8.33.
float TsgMemo::VisibleLineCount() {
  TsgRect r;
  ContentRect(r);
  return (r.Bottom - r.Top) / LineHeight();
}

TsgPoint TsgMemo::CaretToPoint(TsgCaret q) {
  TsgRect cr;
  ContentRect(cr);
  TsgPoint p{cr.Left, LineHeight() * static_cast<float>(q.Line) + cr.Top - VScrollBarValue()};
  if (Canvas() && q.Line < store_.LineCount()) {
    const std::u16string s = store_.GetLine(q.Line);
    const size_t n = std::min(s.size(), static_cast<size_t>(std::max(q.Column, 0)));
    p.X += TextWidth(std::u16string_view(s).substr(0, n));
    const float w = TextWidth(s), view = cr.Right - cr.Left;
    if (w < view) {
      if (TextAlign == scene::sgTextAlignCenter) p.X += (view - w) / 2;
      if (TextAlign == scene::sgTextAlignFar) p.X += view - w;
    }
  }
  p.X -= HScrollBarValue();
  return p;
}

// The point is clamped into the content rectangle first, so a drag outside the memo maps to the
// nearest edge line or column. The line is the sum of the whole lines scrolled away and the whole
// lines below the top: with line height 12, scroll 24 and a point 30 below the top, that is 2 + 2
// = 4, capped at the last line.
TsgCaret TsgMemo::PointToCaret(TsgPoint pt) {
  if (store_.LineCount() == 0) return {};
  TsgRect cr;
  ContentRect(cr);
  pt.X = std::clamp(pt.X, cr.Left, cr.Right);
  pt.Y = std::clamp(pt.Y, cr.Top, cr.Bottom);
  const float lh = LineHeight();
  int line = static_cast<int>(VScrollBarValue() / lh) + static_cast<int>((pt.Y - cr.Top) / lh);
  line = std::min(line, store_.LineCount() - 1);
  const std::u16string s = store_.GetLine(line);
  if (s.empty()) return {line, 0};
  // The alignment shift that CaretToPoint adds is taken away here, so that both methods agree on
  // where the text starts.
  float x = pt.X;
  const float w = TextWidth(s), view = cr.Right - cr.Left;
  if (w < view) {
    if (TextAlign == scene::sgTextAlignCenter) x -= (view - w) / 2;
    if (TextAlign == scene::sgTextAlignFar) x -= view - w;
  }
  x += HScrollBarValue();
  int column = 0;
  // The column advances while its threshold lies left of the point. The first threshold is the
  // middle of the first character; later ones are the prefix width plus a quarter of the font
  // size. For example, with a first character 8 wide, x = 3 gives column 0 and x = 5 gives column
  // 1.
  float threshold = cr.Left + TextWidth(std::u16string_view(s).substr(0, 1)) / 2;
  while (threshold < x) {
    if (column + 1 > static_cast<int>(s.size()) || threshold >= HScrollBarValue() + cr.Right) break;
    ++column;
    threshold =
        cr.Left + TextWidth(std::u16string_view(s).substr(0, size_t(column))) + font_->Size() / 4;
  }
  return {line, column};
}

// ---- caret and selection
void TsgMemo::SetCaret(TsgCaret q) {
  const int lines = store_.LineCount();
  q.Line = lines > 0 ? std::clamp(q.Line, 0, lines - 1) : 0;
  q.Column = std::clamp(q.Column, 0, static_cast<int>(store_.GetLine(q.Line).size()));
  caret_ = q;
  UpdateCaret(true);
}

// Keeps the caret's horizontal position across lines: it takes the current X and the target line's
// Y, then maps that point back to a column. Unlike SetCaret it does not scroll; KeyDown calls
// UpdateCaret afterwards.
void TsgMemo::MoveCaretByLines(int k) {
  if (store_.LineCount() == 0) return;
  const int target = std::clamp(caret_.Line + k, 0, store_.LineCount() - 1);
  const TsgPoint from = CaretToPoint(caret_);
  const TsgPoint to = CaretToPoint({target, caret_.Column});
  caret_.Line = target;
  caret_.Column = PointToCaret({std::round(from.X), std::round(to.Y)}).Column;
  // PointToCaret clamps to the visible content, so the column is clamped again to the target
  // line's length.
  caret_.Column = std::min(caret_.Column, static_cast<int>(store_.GetLine(target).size()));
}

// At or past the end of a line, moves to the start of the next line, or stays put on the last
// line. Otherwise it scans from column + 1 up to len - 2 for the first non-space after a space
// that follows a word. For "ab cd" from column 0 this gives 3. For "ab  " it gives 3 (len - 1),
// because the scan ends on a space. Only u' ' counts as a space.
TsgCaret TsgMemo::NextWordCaret(TsgCaret q) const {
  const std::u16string s = store_.GetLine(q.Line);
  const int len = static_cast<int>(s.size());
  if (q.Column >= len) return q.Line + 1 < store_.LineCount() ? TsgCaret{q.Line + 1, 0} : q;
  bool passedWord = false, lastSpace = false, examined = false;
  for (int i = q.Column + 1; i < len - 1; ++i) {
    examined = true;
    const bool space = s[size_t(i)] == u' ';
    if (!space && lastSpace && passedWord) return {q.Line, i};
    if (!space) passedWord = true;
    lastSpace = space;
  }
  if (!examined || !lastSpace) return {q.Line, len};
  return {q.Line, len - 1};
}

// At column 0, moves to the end of the previous line. Otherwise it walks left and stops just after
// the first space found once a word has been passed. In "ab cd", column 5 gives 3 and column 3
// gives 0.
TsgCaret TsgMemo::PrevWordCaret(TsgCaret q) const {
  if (q.Column <= 0) {
    if (q.Line == 0) return q;
    return {q.Line - 1, static_cast<int>(store_.GetLine(q.Line - 1).size())};
  }
  const std::u16string s = store_.GetLine(q.Line);
  int i = std::min(q.Column, static_cast<int>(s.size()));
  bool passedWord = false;
  while (i > 0) {
    const bool space = s[size_t(i) - 1] == u' ';
    if (space && passedWord) return {q.Line, i};
    if (!space) passedWord = true;
    --i;
  }
  return {q.Line, 0};
}

// Returns the flat text offset of whichever selection end comes first, or the caret's offset when
// there is no selection.
int TsgMemo::GetSelStart() const {
  if (!hasSelection_) return store_.CaretToPos(caret_);
  return store_.CaretToPos(Earlier(selEnd_, selAnchor_) ? selEnd_ : selAnchor_);
}

int TsgMemo::GetSelLength() const {
  if (!hasSelection_) return 0;
  return std::abs(store_.CaretToPos(selEnd_) - store_.CaretToPos(selAnchor_));
}

// Relies on CaretToPos giving offsets into the same flat string that Text() returns.
std::u16string TsgMemo::GetSelText() const {
  if (!hasSelection_) return {};
  return store_.Text().substr(size_t(GetSelStart()), size_t(GetSelLength()));
}

// Only the first call after hasSelection_ was cleared sets the anchor; later calls move just the
// free end. KeyDown uses this to anchor at the caret position from before the key.
void TsgMemo::ExtendSelection(TsgCaret q) {
  if (!hasSelection_) {
    selAnchor_ = q;
    hasSelection_ = true;
  }
  selEnd_ = q;
}

// Places the free end k characters after the anchor. hasSelection_ is left unchanged.
void TsgMemo::CollapseSelection(int k) {
  selEnd_ = store_.PosToCaret(store_.CaretToPos(selAnchor_) + k);
}

// The anchor is the end of the text and the free end is the start, while the caret goes to the end
// of the last line. Copy and the menu treat the whole text as selected.
void TsgMemo::SelectAll() {
  selAnchor_ = store_.PosToCaret(static_cast<int>(store_.Text().size()));
  selEnd_ = {};
  hasSelection_ = true;
  const int last = std::max(store_.LineCount() - 1, 0);
  caret_ = {last, static_cast<int>(store_.GetLine(last).size())};
  Repaint();
}

// The caret itself does not move. After a double click it is still where the first click put it.
void TsgMemo::SelectWord() {
  selAnchor_ = PrevWordCaret(caret_);
  selEnd_ = NextWordCaret(caret_);
  hasSelection_ = true;
  Repaint();
}

void TsgMemo::ClearSelection() {
  if (ReadOnly || GetSelLength() == 0) return;
  // Deletes from the earlier end, resets the selection and records undo. Read-only memos and empty
  // selections return before this.
  DeleteText(Earlier(selEnd_, selAnchor_) ? selEnd_ : selAnchor_, GetSelLength(), true, true);
}

// ---- editing
void TsgMemo::InsertText(TsgCaret at, const std::u16string& s, bool selectInserted, bool recordUndo,
                         bool group) {
  // The caret's flat offset is saved before the store changes, because the insertion shifts every
  // later line and column.
  const int oldPos = store_.CaretToPos(caret_);
  store_.SetViewWidth(ViewportWidth());
  // The store returns how many characters it actually inserted; a change is reported only when
  // that count is above 0.
  const int n = store_.InsertText(at, s, recordUndo, group);
  if (n > 0) TextEdited();
  // A selecting insert anchors at the insertion point, puts the free end n characters later and
  // moves the caret there. Otherwise the caret moves n characters forward from its old offset,
  // which is skipped during loading.
  if (selectInserted) {
    selAnchor_ = at;
    selEnd_ = store_.MoveCaretByChars(at, n);
    hasSelection_ = true;
    SetCaret(selEnd_);
  } else if (!IsLoading()) {
    SetCaret(store_.PosToCaret(oldPos + n));
    UpdateCaret(false);
  }
  RealignUnlessLocked();
}

void TsgMemo::DeleteText(TsgCaret at, int n, bool resetSelection, bool recordUndo) {
  store_.SetViewWidth(ViewportWidth());
  // The second value of the result is the number of characters removed, and a change is reported
  // only when it is above 0.
  if (store_.DeleteText(at, n, recordUndo).second > 0) TextEdited();
  // A selection that is still non-empty is dropped as well, since its carets may no longer match
  // the text after the deletion.
  if (resetSelection || GetSelLength() != 0) {
    hasSelection_ = false;
    SetCaret(at);
  }
  RealignUnlessLocked();
}

void TsgMemo::RestoreText(int position, const std::u16string& text, bool select) {
  // Inserts without recording undo and without grouping.
  InsertText(store_.PosToCaret(position), text, select, false, false);
}

void TsgMemo::RemoveText(int position, int length) {
  // Reports a change even when the length is 0, then leaves the caret at the removal point with no
  // selection.
  store_.RemoveText(position, length);
  TextEdited();
  hasSelection_ = false;
  SetCaret(store_.PosToCaret(position));
  RealignUnlessLocked();
}

void TsgMemo::TypeText(const std::u16string& s) {
  // Grouped only with a deletion that took something away.
  const bool deleted = GetSelLength() > 0;
  if (deleted) ClearSelection();
  hasSelection_ = false;
  InsertText(caret_, s, false, true, deleted);
  // The selection was switched off above, so this only sets the free end to the anchor.
  CollapseSelection(0);
}

// ---- clipboard
void TsgMemo::CopyToClipboard() {
  const std::u16string s = GetSelText();
  // An empty selection leaves the clipboard contents untouched.
  if (!s.empty() && g_clipboard) g_clipboard->SetText(s);
}

void TsgMemo::CutToClipboard() {
  CopyToClipboard();
  // In a read-only memo ClearSelection returns at once, so Cut then only copies.
  ClearSelection();
}

void TsgMemo::PasteFromClipboard() {
  if (ReadOnly || !g_clipboard) return;
  const std::u16string s = g_clipboard->GetText();
  if (GetSelLength() > 0) {
    // The insertion point is taken before ClearSelection, because the deletion resets the
    // selection. The paste then joins the deletion's undo group.
    const TsgCaret at = Earlier(selEnd_, selAnchor_) ? selEnd_ : selAnchor_;
    ClearSelection();
    InsertText(at, s, false, true, true);
  } else {
    hasSelection_ = false;
    InsertText(caret_, s, false, true, false);
  }
  // Paste reports OnChange at once instead of waiting for focus loss; DoChange does this only if
  // modified_ is set.
  DoChange();
}

// ---- change and menu
void TsgMemo::DoChange() {
  // modified_ is cleared only on EnterFocus, so after one edit every DoChange call fires until
  // focus returns.
  if (!modified_) return;
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
}

// UpdatePopupMenu finds these items by caption, so a caption changed here must change there as
// well.
void TsgMemo::CreatePopupMenu() {
  menu_.Items.clear();
  auto add = [&](const char16_t* caption, std::function<void()> click) {
    TsgMenuItem item;
    item.Caption = caption;
    item.OnClick = std::move(click);
    menu_.Items.push_back(std::move(item));
  };
  add(u"Undo", [this] { Undo(); });
  add(u"Cut", [this] { CutToClipboard(); });
  add(u"Copy", [this] { CopyToClipboard(); });
  add(u"Paste", [this] { PasteFromClipboard(); });
  add(u"Delete", [this] { ClearSelection(); });
  add(u"Select All", [this] { SelectAll(); });
}

void TsgMemo::UpdatePopupMenu() {
  const std::u16string sel = GetSelText();
  const bool clip = g_clipboard && !g_clipboard->GetText().empty();
  for (TsgMenuItem& item : menu_.Items) {
    if (item.Caption == u"Undo") item.Enabled = ActionStack().Count() > 0 && !ReadOnly;
    if (item.Caption == u"Cut" || item.Caption == u"Delete")
      item.Enabled = !sel.empty() && !ReadOnly;
    if (item.Caption == u"Copy") item.Enabled = !sel.empty();
    if (item.Caption == u"Paste") item.Enabled = clip && !ReadOnly;
    // Select All is disabled when the whole text is already selected. This includes an empty memo
    // with no selection, because both strings are then empty.
    if (item.Caption == u"Select All") item.Enabled = sel != store_.Text();
  }
}

void TsgMemo::ContextPopup(const TsgPoint& screenPoint) {
  inherited::ContextPopup(screenPoint);
  // At design time the base popup is still raised, but the editing menu is not shown.
  if (IsDesignTime()) return;
  UpdatePopupMenu();
  PopupMenuAt(menu_, static_cast<int>(std::lround(screenPoint.X)),
              static_cast<int>(std::lround(screenPoint.Y)));
}

// ---- keys and mouse
void TsgMemo::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  TsgScrollBox::KeyDown(key, keyChar, shift);
  const TsgCaret old = caret_;
  const bool ctrl = shift.Contains(classlib::ssCtrl), shifted = shift.Contains(classlib::ssShift);
  // Enter types CRLF and zeroes both key and keyChar, so the switch and the character path below
  // do nothing more for it.
  if (key == kEnter && !ReadOnly) {
    TypeText(u"\r\n");
    key = 0;
    keyChar = 0;
  }
  switch (key) {
    case kBack:
    case kDelete:
      if (ReadOnly) break;
      // With a selection, Shift+Delete or Shift+Backspace cuts it and the unshifted keys delete
      // it. Without one, Delete removes the character at the caret and Backspace the one before
      // it, unless the caret is at offset 0.
      if (GetSelLength() != 0) {
        if (shifted)
          CutToClipboard();
        else
          ClearSelection();
      } else if (key == kDelete) {
        DeleteText(caret_, 1, true, true);
      } else if (store_.CaretToPos(caret_) > 0) {
        DeleteText(store_.MoveCaretByChars(caret_, -1), 1, true, true);
      }
      break;
    case kPageUp:
    case kPageDown: {
      // The page size is the visible line count rounded, so 8.33 lines gives a step of 8.
      const int page = static_cast<int>(std::nearbyint(VisibleLineCount()));
      MoveCaretByLines(key == kPageUp ? -page : page);
      break;
    }
    case kEnd:
      if (ctrl) {
        const int last = std::max(store_.LineCount() - 1, 0);
        SetCaret({last, static_cast<int>(store_.GetLine(last).size())});
      } else {
        SetCaret({caret_.Line, static_cast<int>(store_.GetLine(caret_.Line).size())});
      }
      break;
    case kHome:
      SetCaret(ctrl ? TsgCaret{} : TsgCaret{caret_.Line, 0});
      break;
    case kLeft:
      SetCaret(ctrl ? PrevWordCaret(caret_) : store_.MoveCaretByChars(caret_, -1));
      break;
    case kRight:
      SetCaret(ctrl ? NextWordCaret(caret_) : store_.MoveCaretByChars(caret_, 1));
      break;
    case kUp:
    case kDown:
      MoveCaretByLines(key == kUp ? -1 : 1);
      break;
    case kInsert:
      if (ctrl)
        CopyToClipboard();
      else if (shifted)
        PasteFromClipboard();
      break;
    default:
      break;
  }
  switch (EditCommandLetter(shift, keyChar)) {
    case u'a':
      SelectAll();
      break;
    case u'c':
      CopyToClipboard();
      break;
    case u'v':
      PasteFromClipboard();
      break;
    case u'x':
      CutToClipboard();
      break;
    default:
      break;
  }
  // A command letter is consumed so it is not also typed. This includes Ctrl+Z, which has no case
  // in the switch above.
  if (EditCommandLetter(shift, keyChar)) keyChar = 0;
  // Any character from 32 up is typed, and character 13 arriving without kEnter is typed as CRLF.
  if ((keyChar >= 32 || keyChar == 13) && !ReadOnly) {
    TypeText(keyChar == 13 ? std::u16string(u"\r\n") : std::u16string(1, keyChar));
    keyChar = 0;
  }
  // Keys numbered from kPageUp through kDown count as caret movement. With Shift, a fresh
  // selection is anchored at the caret from before the key and extended to the new caret. Without
  // Shift the selection is dropped.
  if (key >= kPageUp && key <= kDown) {
    if (shifted) {
      if (!hasSelection_) ExtendSelection(old);
      ExtendSelection(caret_);
    } else {
      hasSelection_ = false;
    }
    Repaint();
  }
  // Every key ends by scrolling the caret into view.
  UpdateCaret(true);
}

void TsgMemo::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  TsgRect cr;
  ContentRect(cr);
  // Only left presses inside the content rectangle are handled, so clicks on the scroll bars leave
  // the caret alone.
  if (!scene::sgPtInRect({x, y}, cr)) return;
  // A double click selects the word around the caret placed by the first click and ends any drag
  // selection.
  if (shift.Contains(classlib::ssDouble)) {
    mouseSelecting_ = false;
    SelectWord();
    return;
  }
  mouseSelecting_ = true;
  SetCaret(PointToCaret({x, y}));
  hasSelection_ = false;
  // The selection is reset, then anchored at the clicked caret, so dragging extends it from there.
  ExtendSelection(caret_);
  Repaint();
}

void TsgMemo::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // The position is stored on every move, even when no drag selection is in progress.
  mousePos_ = {x, y};
  if (!mouseSelecting_) return;
  SetCaret(PointToCaret({x, y}));
  ExtendSelection(caret_);
  Repaint();
}

void TsgMemo::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  mouseSelecting_ = false;
  // A click without a drag leaves a zero-length selection, which is switched off here.
  if (GetSelLength() == 0) hasSelection_ = false;
}

void TsgMemo::MouseWheel(scene::TShiftState shift, int delta, bool& handled) {
  inherited::MouseWheel(shift, delta, handled);
  // A wheel delta of 120 lowers the bar value by 4. The bar moves only when it is visible.
  if (TsgScrollBar* v = VScrollBar(); v && v->Visible())
    v->SetValue(v->Value() - static_cast<float>(delta) / 30);
}

// ---- caret display and scrolling
void TsgMemo::UpdateCaret(bool scroll) {
  // Scrolling first means the caret position below is computed against the new scroll values.
  if (scroll) {
    ScrollToCaretVert();
    ScrollToCaretHorz();
  }
  TsgRect cr;
  ContentRect(cr);
  SetCaretSize({2, LineHeight()});
  const TsgPoint p = CaretToPoint(caret_);
  // The caret is placed in content coordinates without scrolling: the scroll values CaretToPoint
  // subtracted are added back, and the content origin is removed.
  SetCaretPos({p.X + HScrollBarValue() - cr.Left, p.Y + VScrollBarValue() - cr.Top});
  SetCaretColor(textBrush_->SolidColor());
}

void TsgMemo::ScrollToCaretVert() {
  TsgScrollBar* v = VScrollBar();
  if (!v) return;
  const float lh = LineHeight();
  if (VScrollBarValue() > lh * static_cast<float>(caret_.Line))
    v->SetValue(lh * static_cast<float>(caret_.Line));
  if (lh * static_cast<float>(caret_.Line + 1) > VScrollBarValue() + ViewportHeight())
    v->SetValue(lh * (static_cast<float>(caret_.Line) - VisibleLineCount() + 1));
}

void TsgMemo::ScrollToCaretHorz() {
  if (store_.LineCount() == 0 || !Canvas()) return;
  TsgRect cr;
  ContentRect(cr);
  const float x = std::round(CaretToPoint(caret_).X);
  // Nothing changes when the rounded caret X already lies inside the content rectangle.
  if (cr.Left <= x && x <= cr.Right) return;
  const std::u16string s = store_.GetLine(caret_.Line);
  const int c = caret_.Column;
  // firstVisibleColumn_ is 1-based (the text before it is substr(0, first - 1)). Moving right, it
  // advances until the text from it to the caret fits in the view width less 5. Moving left, it
  // jumps to the caret column, but never below 1.
  if (firstVisibleColumn_ < c + 1) {
    auto shown = [&] {
      return TextWidth(std::u16string_view(s).substr(size_t(firstVisibleColumn_ - 1),
                                                     size_t(c - firstVisibleColumn_ + 1)));
    };
    while (shown() > cr.Right - cr.Left - 5 && firstVisibleColumn_ < static_cast<int>(s.size()))
      ++firstVisibleColumn_;
  } else {
    firstVisibleColumn_ = std::max(c, 1);
  }
  // The horizontal bar is set to the width of the text before the first visible column.
  if (TsgScrollBar* h = HScrollBar(); h && h->Visible())
    h->SetValue(TextWidth(std::u16string_view(s).substr(0, size_t(firstVisibleColumn_ - 1))));
}

// ---- layout and painting
void TsgMemo::GetContentBounds(TsgRect& r) {
  inherited::GetContentBounds(r);
  // When wrapping, the lines are rebuilt at the current width. The caret and the selection are
  // kept by flat offset, so a caret at offset 25 stays at offset 25 though its line and column may
  // change.
  if (store_.WordWrap()) {
    const int caretPos = store_.CaretToPos(caret_);
    const int anchor = store_.CaretToPos(selAnchor_), end = store_.CaretToPos(selEnd_);
    store_.SetViewWidth(ViewportWidth());
    store_.RebuildLineStarts();
    caret_ = store_.PosToCaret(caretPos);
    if (hasSelection_) {
      selAnchor_ = store_.PosToCaret(anchor);
      selEnd_ = store_.PosToCaret(end);
    }
  }
  // The content height is the line count times the line height. An empty store keeps the base
  // bounds.
  if (store_.LineCount() > 0)
    r.Bottom = r.Top + LineHeight() * static_cast<float>(store_.LineCount());
  // Without wrapping, the width grows to the widest line plus 10 so that horizontal scrolling can
  // reach the end of that line.
  if (!store_.WordWrap()) {
    const float w = TextWidth(store_.GetLine(store_.WidestLine()));
    if (w > r.Right - r.Left) r.Right = r.Left + w + 10;
  }
  ScrollToCaretHorz();
}

// first is the whole lines scrolled away; last is the rounded scroll plus the visible count minus
// 1, capped at the last line. With scroll 30 and line height 12, first is 2, the rounded position
// is 2 (round to even) and last is at most round(9.33) = 9.
void TsgMemo::VisibleBand(int& first, int& last) {
  const float lh = LineHeight();
  first = static_cast<int>(VScrollBarValue() / lh);
  last = store_.LineCount() - 1;
  const float r = std::nearbyint(VScrollBarValue() / lh);
  const float bandEnd = r + VisibleLineCount() - 1;
  if (static_cast<float>(last) > bandEnd) last = static_cast<int>(std::nearbyint(bandEnd));
}

// Returns one rectangle, in control coordinates, for each selected line in the visible band. Each
// covers the full line, except that the first selected line starts at the earlier caret and the
// last ends at the later one.
std::vector<TsgRect> TsgMemo::GetSelectionRects() {
  std::vector<TsgRect> rects;
  if (!hasSelection_) return rects;
  const TsgCaret a = Earlier(selEnd_, selAnchor_) ? selEnd_ : selAnchor_;
  const TsgCaret b = Earlier(selEnd_, selAnchor_) ? selAnchor_ : selEnd_;
  int bandFirst = 0, bandLast = 0;
  VisibleBand(bandFirst, bandLast);
  const int first = std::max(a.Line, bandFirst), last = std::min(b.Line, bandLast);
  for (int line = first; line <= last && line < store_.LineCount(); ++line) {
    const TsgPoint left = CaretToPoint({line, 0});
    const TsgPoint right = CaretToPoint({line, static_cast<int>(store_.GetLine(line).size())});
    TsgRect r{left.X, left.Y, right.X, left.Y + LineHeight()};
    if (line == a.Line) r.Left = CaretToPoint(a).X;
    if (line == b.Line) r.Right = CaretToPoint(b).X;
    rects.push_back(r);
  }
  return rects;
}

void TsgMemo::PaintLines(classlib::TObject* sender, scene::TsgCanvas* canvas, const TsgRect& r) {
  (void)sender;
  // The guard restores the canvas state, clip included, when painting returns.
  classlib::TCanvasStateGuard state(canvas);
  canvas->IntersectClipRect(r);
  canvas->Fill()->Assign(textBrush_);
  ApplyCanvasFont();
  TsgRect cr;
  ContentRect(cr);
  int first = 0, last = 0;
  VisibleBand(first, last);
  // Each line is laid out from its own left and top, which lie left of and
  // above the viewport once the bars have moved: only the canvas clip cuts
  // it. Cutting the layout rectangle instead would move a scrolled line
  // back to the viewport's edge and show its first characters again.
  for (int i = first; i <= last; ++i) {
    const TsgPoint p = CaretToPoint({i, 0});
    // The rectangle is in content coordinates, which is why the content origin is subtracted. Its
    // right edge of 65535 keeps FillText from wrapping. Near alignment is always used, because
    // CaretToPoint already includes the TextAlign shift.
    const TsgRect line{p.X - cr.Left, p.Y - cr.Top, 65535, p.Y - cr.Top + LineHeight() * 1.25f};
    canvas->FillText(line, store_.GetLine(i), false, 1, scene::sgTextAlignNear,
                     scene::sgTextAlignNear);
  }
  // Only while focused; each rectangle cut to the viewport.
  if (IsFocused()) {
    canvas->Fill()->Assign(selectionBrush_);
    for (TsgRect s : GetSelectionRects()) {
      TsgRect cut;
      // Rectangles outside the content area are skipped; the rest are moved into content
      // coordinates and drawn after the text, on top of it.
      if (!scene::sgIntersectRect(cut, s, cr)) continue;
      scene::sgOffsetRect(cut, -cr.Left, -cr.Top);
      canvas->FillRect(cut, 0, 0, scene::sgAllCorners, 1, scene::sgCornerRound);
    }
  }
}

void TsgMemo::ApplyStyle() {
  inherited::ApplyStyle();
  // Painting of the style's "content" object is redirected to PaintLines. A style without that
  // resource paints no text.
  if (auto* content = dynamic_cast<scene::TsgVisualObject*>(FindResource("content")))
    content->OnPaint = classlib::EventOf<&TsgMemo::PaintLines>(this);
  TakeEditBrushes(this, selectionBrush_, textBrush_);
  // Transparent clears both the fill and the stroke of the style's background shape.
  if (auto* bg = dynamic_cast<scene::TsgShape*>(FindResource("background")); bg && Transparent) {
    bg->Fill()->SetStyle(scene::sgBrushNone);
    bg->Stroke()->SetStyle(scene::sgBrushNone);
  }
}

// ---- focus and IME
void TsgMemo::EnterFocus() {
  TsgControl::EnterFocus();
  // modified_ is cleared here, so the OnChange fired at KillFocus reports only edits made during
  // this focus.
  modified_ = false;
  UpdateCaret(false);
  ShowCaret();
  // A nonzero GetReserved1 puts the caret at the end of the text without selecting. Otherwise the
  // caret starts at the beginning, and AutoSelect selects everything, which also moves the caret
  // to the end.
  if (Scene() && Scene()->GetReserved1() != 0) {
    SetCaret(store_.PosToCaret(static_cast<int>(store_.Text().size())));
  } else {
    caret_ = {};
    if (AutoSelect) SelectAll();
  }
}

void TsgMemo::KillFocus() {
  if (Scene()) Scene()->GetReserved2();
  TsgVisualObject::KillFocus();
  HideCaret();
  // Focus loss reports the pending change through DoChange.
  DoChange();
}

bool TsgMemo::ImeCompositionInfo(scene::TsgFont*& font, TsgPoint& caretOffset) {
  font = font_;
  // The offset is in control coordinates after scrolling, as CaretToPoint returns it.
  caretOffset = CaretToPoint(caret_);
  return true;
}

// ---- Lines
void TsgMemo::InsertLine(int i, const std::u16string& s) {
  const int count = store_.LineCount();
  if (i < count)
    InsertText({i, 0}, s + u"\r\n", false, false, false);
  else if (count == 0 || i < 1)
    InsertText({i, 0}, s, false, false, false);
  else
    InsertText({i - 1, static_cast<int>(store_.RawLine(i - 1).size())}, u"\r\n" + s, false, false,
               false);
  // Line edits do not record undo, and the undo stack is cleared afterwards, so Undo cannot step
  // back past them.
  store_.Actions().Clear();
}

void TsgMemo::DeleteLine(int i) {
  const int count = store_.LineCount();
  // Out-of-range indexes are ignored.
  if (i < 0 || i >= count) return;
  // A line that is not the last is removed by its raw length from its start. The only line left is
  // removed by clearing the whole text.
  if (i + 1 < count) {
    DeleteText({i, 0}, static_cast<int>(store_.RawLine(i).size()), true, false);
  } else if (i > 0) {
    // The last line goes with the break in front of it.
    const TsgCaret from{i - 1, static_cast<int>(store_.GetLine(i - 1).size())};
    // The deletion runs from the end of the previous line to the end of the text.
    DeleteText(from, static_cast<int>(store_.Text().size()) - store_.CaretToPos(from), true, false);
  } else {
    DeleteText({0, 0}, static_cast<int>(store_.Text().size()), true, false);
  }
  store_.Actions().Clear();
}

void TsgMemo::SetUpdateLocked(bool v) {
  // Releasing the lock realigns once, to make up for the realigns RealignUnlessLocked skipped.
  updateLocked_ = v;
  if (!v) Realign();
}

CL_CLASS(TsgMemoLines) {}

// A wrapper without a memo reads as empty and ignores edits.
std::u16string TsgMemoLines::Get(int index) const {
  return Memo ? Memo->Store().GetLine(index) : u"";
}

int TsgMemoLines::GetCount() const { return Memo ? Memo->Store().LineCount() : 0; }

void TsgMemoLines::Clear() {
  if (!Memo) return;
  // Clearing goes through SetText, so validation, OnChangeTracking and modified_ apply. DoChange
  // then reports OnChange only if modified_ is set.
  Memo->SetText(u"");
  Memo->DoChange();
}

void TsgMemoLines::Delete(int index) {
  if (!Memo) return;
  Memo->DeleteLine(index);
  Memo->DoChange();
}

// The object argument is ignored; only the text is inserted as a line.
void TsgMemoLines::InsertObject(int index, const std::u16string& text, classlib::TObject* obj) {
  (void)obj;
  if (!Memo) return;
  Memo->InsertLine(index, text);
  Memo->DoChange();
}

// Beginning an update locks the memo's realigns, and ending it unlocks them and realigns.
void TsgMemoLines::SetUpdateState(bool updating) {
  inherited::SetUpdateState(updating);
  if (Memo) Memo->SetUpdateLocked(updating);
}

void TsgMemo::SetScene(scene::IsgScene* scene) {
  // Only the first arrival of a scene, not a move or a removal, triggers a rebuild. Line starts
  // built without a canvas used zero widths.
  const bool arriving = scene && !Scene();
  inherited::SetScene(scene);
  // While loading, the rebuild is left to Loaded.
  if (!arriving || IsLoading()) return;
  store_.SetViewWidth(ViewportWidth());
  store_.RebuildLineStarts();
}

void TsgMemo::Loaded() {
  inherited::Loaded();
  // The rebuild needs a scene, because TextWidth measures through its canvas.
  if (!Scene()) return;
  store_.SetViewWidth(ViewportWidth());
  store_.RebuildLineStarts();
}

// Registers TsgHudMemo with no properties beyond those it inherits.
CL_CLASS(TsgHudMemo) {}

}  // namespace kelm::scenectrls
