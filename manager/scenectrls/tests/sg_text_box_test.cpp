// Text boxes on a fake scene (recording canvas: 7 units a character): the
// moving end of the selection, Select All and Shift+Left, word steps, the
// filter and exactly-Ctrl keys, clipboard keys, scrolling of the text by
// 500/100/50/10/1, password circles, the mouse, number texts under both
// separators, number drags, the spin and clear buttons, completion of the
// combo text box and the input method's query.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/datetime.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_memo.h"
#include "scenectrls/sg_text_box.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using scene::TsgRect;
using test::CtrlScene;

using test::FakeClipboard;

// The locale's separator for one test.
class Separator {
 public:
  explicit Separator(char16_t c) : old_(classlib::FormatSettings().DecimalSeparator) {
    classlib::FormatSettings().DecimalSeparator = c;
  }
  ~Separator() { classlib::FormatSettings().DecimalSeparator = old_; }
  Separator(const Separator&) = delete;
  Separator& operator=(const Separator&) = delete;

 private:
  char16_t old_;
};

using test::Counter;

const scene::TShiftState kNone{};
const scene::TShiftState kCtrl{classlib::ssCtrl};
const scene::TShiftState kShift{classlib::ssShift};
const scene::TShiftState kLeftButton{classlib::ssLeft};

class TextBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
  }
  void TearDown() override { test::DropDefaultStyleBook(); }
  template <class T = TsgTextBox>
  T* Box(float w = 100) {
    T* b = ctrl.Add<T>(10, 10, w, 22);
    b->Font()->SetSize(12);
    return b;
  }
  static void Key(TsgCustomTextBox* b, uint16_t key, scene::TShiftState shift = kNone,
                  char16_t ch = 0) {
    b->KeyDown(key, ch, shift);
  }
  static void Type(TsgCustomTextBox* b, const std::u16string& s) {
    for (char16_t c : s) Key(b, 0, kNone, c);
  }
  // Before the scene: a box freed with it may still report.
  Counter changes, tracking, cleared;
  CtrlScene ctrl;
  FakeClipboard clipboard;
};

TEST_F(TextBoxes, SelectAllKeepsTheMovingEndAtTheCaret) {
  // Select All by the keys, by entering the box and from code: Shift+Left
  // then gives back one character, and Delete keeps the last one.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TsgTextBox* b = Box();
    ASSERT_NE(b->StyleObject(), nullptr);
    b->SetText(u"hello");
    if (way == 0) Key(b, 'A', kCtrl, u'a');
    if (way == 1) b->EnterFocus();
    if (way == 2) b->SelectAll();
    EXPECT_EQ(b->SelText(), u"hello");
    EXPECT_EQ(b->CaretPosition(), 5);
    Key(b, 37, kShift);
    EXPECT_EQ(b->SelStart(), 4);
    EXPECT_EQ(b->SelLength(), -4);
    EXPECT_EQ(b->SelText(), u"hell");
    EXPECT_EQ(b->CaretPosition(), 4);
    Key(b, 46);
    EXPECT_EQ(b->Text(), u"o");
    EXPECT_EQ(b->CaretPosition(), 0);
  }
}

TEST_F(TextBoxes, ShiftArrowsMoveTheMovingEndAndDeleteTakesTheRange) {
  TsgTextBox* b = Box();
  b->SetText(u"abcdef");
  b->SetCaretPosition(2);
  Key(b, 39, kShift);
  Key(b, 39, kShift);
  EXPECT_EQ(b->SelStart(), 4);
  EXPECT_EQ(b->SelLength(), -2);
  EXPECT_EQ(b->SelText(), u"cd");
  Key(b, 36, kShift);  // Shift+Home: past the fixed end
  EXPECT_EQ(b->SelStart(), 0);
  EXPECT_EQ(b->SelLength(), 2);
  EXPECT_EQ(b->SelText(), u"ab");
  Key(b, 39);  // a plain arrow drops the selection
  EXPECT_EQ(b->SelLength(), 0);
  EXPECT_EQ(b->CaretPosition(), 1);
  // Typed over a selection.
  Key(b, 35, kShift);
  Type(b, u"Z");
  EXPECT_EQ(b->Text(), u"aZ");
}

TEST_F(TextBoxes, EditingKeysAtTheEdgesAndWordSteps) {
  TsgTextBox* b = Box();
  b->SetText(u"ab");
  b->SetCaretPosition(0);
  Key(b, 8);
  EXPECT_EQ(b->Text(), u"ab");
  EXPECT_EQ(b->CaretPosition(), 0);
  b->SetCaretPosition(2);
  Key(b, 46);
  EXPECT_EQ(b->Text(), u"ab");
  Key(b, 8);
  EXPECT_EQ(b->Text(), u"a");
  EXPECT_EQ(b->CaretPosition(), 1);
  // Only the space separates words; a trailing space is not passed over.
  struct Step {
    std::u16string text;
    int from;
    bool right;
    int want;
  };
  const Step steps[] = {{u"one two three", 0, true, 4},  {u"one two three", 4, true, 8},
                        {u"one two three", 8, true, 13}, {u"one,two three", 0, true, 8},
                        {u"one two ", 4, true, 7},       {u"one two three", 13, false, 8},
                        {u"one two three", 8, false, 4}, {u"one two three", 5, false, 4},
                        {u"one  two", 5, false, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.text.begin(), s.text.end()) + " " + std::to_string(s.from));
    b->SetText(s.text);
    b->SetCaretPosition(s.from);
    Key(b, s.right ? 39 : 37, kCtrl);
    EXPECT_EQ(b->CaretPosition(), s.want);
  }
}

TEST_F(TextBoxes, SelectionSetPastTheTextIsCutWhereUsed) {
  TsgTextBox* b = Box();
  b->SetText(u"hello");
  b->SetSelStart(2);
  b->SetSelLength(50);
  EXPECT_EQ(b->SelText(), u"llo");
  Key(b, 46);
  EXPECT_EQ(b->Text(), u"he");
  b->SetSelStart(-7);
  b->SetSelLength(-3);
  EXPECT_EQ(b->SelText(), u"");
  b->SetSelStart(40);
  b->SetSelLength(-45);
  EXPECT_EQ(b->SelText(), u"he");
}

TEST_F(TextBoxes, ClipboardKeysAndTheFilterSwallowingCtrlLetters) {
  TsgTextBox* t = Box();
  t->SetText(u"copy me");
  Key(t, 'A', kCtrl, u'a');
  Key(t, 'C', kCtrl, u'c');
  EXPECT_EQ(clipboard.Text, u"copy me");
  Key(t, 36);
  Key(t, 'V', kCtrl, u'v');
  EXPECT_EQ(t->Text(), u"copy mecopy me");
  Key(t, 'A', kCtrl, u'a');
  Key(t, 'X', kCtrl, u'x');
  EXPECT_EQ(t->Text(), u"");
  // Ctrl+Alt letters are characters of some layouts, not commands.
  Key(t, 'A', scene::TShiftState{classlib::ssCtrl, classlib::ssAlt}, u'a');
  EXPECT_EQ(t->Text(), u"a");

  // The number box's filter takes the Ctrl letters; Ctrl+Insert and
  // Shift+Insert still reach the clipboard.
  auto* n = Box<TsgNumberBox>();
  n->SetText(u"123");
  n->SelectAll();
  clipboard.Text = u"old";
  Key(n, 'C', kCtrl, u'c');
  EXPECT_EQ(clipboard.Text, u"old");
  Key(n, 45, kCtrl);
  EXPECT_EQ(clipboard.Text, u"123");
  clipboard.Text = u"45";
  Key(n, 36);
  Key(n, 'V', kCtrl, u'v');
  Key(n, 'X', kCtrl, u'x');
  Key(n, 'A', kCtrl, u'a');
  EXPECT_EQ(n->Text(), u"123");
  EXPECT_EQ(n->CaretPosition(), 0);
  Key(n, 45, kShift);
  EXPECT_EQ(n->Text(), u"45123");
  Type(n, u"x7");
  EXPECT_EQ(n->Text(), u"457123");
}

TEST_F(TextBoxes, ReleasesReachOnKeyUpAndEditNothing) {
  // The box answers releases itself (the host sends each Ctrl letter as a
  // press and a release of it), passing them on and acting on none.
  static_assert(
      std::is_same_v<decltype(&TsgCustomTextBox::KeyUp),
                     void (TsgCustomTextBox::*)(uint16_t&, char16_t&, scene::TShiftState)>);
  TsgTextBox* t = Box();
  t->SetText(u"copy me");
  t->SetSelStart(2);
  t->SetSelLength(2);
  const int caret = t->CaretPosition();
  clipboard.Text = u"clip";
  t->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  test::KeysSeen seen;
  t->OnKeyUp = classlib::EventOf<&test::KeysSeen::Hit>(&seen);
  struct TRelease {
    uint16_t key;
    scene::TShiftState shift;
    char16_t ch;
  };
  const TRelease releases[] = {
      {8, kNone, 0},    {46, kNone, 0},   {46, kShift, 0},  {13, kNone, 0},
      {35, kShift, 0},  {36, kNone, 0},   {37, kCtrl, 0},   {39, kShift, 0},
      {45, kCtrl, 0},   {45, kShift, 0},  {0, kCtrl, u'a'}, {0, kCtrl, u'c'},
      {0, kCtrl, u'v'}, {0, kCtrl, u'x'}, {0, kCtrl, u'z'}, {0, kNone, u'q'}};
  std::vector<std::pair<uint16_t, char16_t>> sent;
  for (TRelease r : releases) {
    sent.emplace_back(r.key, r.ch);
    t->KeyUp(r.key, r.ch, r.shift);
    // Passed on as it came.
    EXPECT_EQ(std::make_pair(r.key, r.ch), sent.back());
  }
  EXPECT_EQ(seen.Keys, sent);
  EXPECT_EQ(t->Text(), u"copy me");
  EXPECT_EQ(t->CaretPosition(), caret);
  EXPECT_EQ(t->SelStart(), 2);
  EXPECT_EQ(t->SelLength(), 2);
  EXPECT_EQ(clipboard.Text, u"clip");
  EXPECT_EQ(changes.Count, 0);
}

TEST_F(TextBoxes, ReadOnlyKeepsTheText) {
  TsgTextBox* b = Box();
  b->SetText(u"fixed");
  b->ReadOnly = true;
  clipboard.Text = u"x";
  b->SelectAll();
  for (uint16_t key : {8, 46}) Key(b, key);
  Key(b, 'V', kCtrl, u'v');
  Key(b, 'X', kCtrl, u'x');
  Type(b, u"q");
  EXPECT_EQ(b->Text(), u"fixed");
  Key(b, 'C', kCtrl, u'c');
  EXPECT_EQ(clipboard.Text, u"fixed");
}

TEST_F(TextBoxes, ScrollingStepsBy500100501011) {
  TsgTextBox* b = Box();
  const float w = scene::sgRectWidth(b->ContentRect());
  ASSERT_GT(w, 50);
  b->SetText(std::u16string(1000, u'a'));
  ctrl.Canvas->Calls.clear();
  b->SetCaretPosition(1000);
  // The first character from which the text up to the caret fits.
  const int fits = static_cast<int>(w / 7);
  EXPECT_EQ(b->FirstVisibleChar(), 1000 - fits + 1);
  int measures = 0;
  for (const std::string& c : ctrl.Canvas->Calls) measures += c == "MeasureText";
  // Single steps would measure about a thousand times.
  EXPECT_LT(measures, 120);
  // Back to the start: the first character again.
  b->SetCaretPosition(0);
  EXPECT_EQ(b->FirstVisibleChar(), 1);
  // The caret's x follows the shown part.
  b->SetCaretPosition(1000);
  EXPECT_FLOAT_EQ(b->CaretX(1000), b->ContentRect().Left + 7.0f * static_cast<float>(fits));
}

TEST_F(TextBoxes, PasswordCirclesAndTheSelectionBandWhileFocused) {
  TsgTextBox* b = Box();
  b->SetPassword(true);
  b->SetText(u"abcd");
  auto* content = dynamic_cast<scene::TsgVisualObject*>(b->FindResource("content"));
  ASSERT_NE(content, nullptr);
  auto paint = [&] {
    ctrl.Canvas->Calls.clear();
    content->OnPaint(content, ctrl.Canvas, content->GetLocalRect());
    return ctrl.Canvas->Calls;
  };
  std::vector<scene::TsgRect> circles;
  for (const std::string& c : paint())
    if (c.rfind("FillEllipse", 0) == 0) {
      const size_t open = c.find('('), close = c.find(')');
      circles.push_back(scene::sgStrToRect(c.substr(open, close - open + 1)));
    }
  ASSERT_EQ(circles.size(), 4u);
  for (size_t i = 0; i < circles.size(); ++i) {
    EXPECT_FLOAT_EQ(scene::sgRectWidth(circles[i]), 5);
    EXPECT_FLOAT_EQ(scene::sgRectHeight(circles[i]), 5);
    EXPECT_FLOAT_EQ(circles[i].Left, 6.0f * static_cast<float>(i));
  }
  // The selection band only while focused: from CaretX of its begin to
  // one past its end, in the content's coordinates.
  b->SetPassword(false);
  b->SetSelStart(1);
  b->SetSelLength(2);
  auto bands = [&] {
    std::vector<std::string> r;
    for (const std::string& c : paint())
      if (c.rfind("FillRect", 0) == 0) r.push_back(c);
    return r;
  };
  EXPECT_TRUE(bands().empty());
  b->EnterFocus();
  b->SetSelStart(1);
  b->SetSelLength(2);
  const std::vector<std::string> shown = bands();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("#802A8ADF"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("(7,"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(",22,"), std::string::npos) << shown[0];
}

TEST_F(TextBoxes, MousePlacesTheCaretAndDragsASelection) {
  TsgTextBox* b = Box();
  b->SetText(u"abcdefgh");
  const float left = b->ContentRect().Left;
  // The first press focuses and selects all; the caret moves only once
  // the box has the focus.
  b->EnterFocus();
  b->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, left + 7 * 2 + 2, 11);
  EXPECT_EQ(b->CaretPosition(), 2);
  EXPECT_EQ(b->SelLength(), 0);
  // Right half of a character: after it.
  b->MouseMove(kLeftButton, left + 7 * 5 + 5, 11, 0, 0);
  EXPECT_EQ(b->CaretPosition(), 6);
  EXPECT_EQ(b->SelText(), u"cdef");
  b->MouseUp(scene::TMouseButton::mbLeft, kNone, left + 7 * 5 + 5, 11);
  EXPECT_FALSE(b->Selecting());
  b->MouseMove(kNone, left, 11, 0, 0);
  EXPECT_EQ(b->SelText(), u"cdef");
  b->DblClick();
  EXPECT_EQ(b->SelText(), u"abcdefgh");
}

TEST_F(TextBoxes, NumberTextsUnderBothSeparators) {
  for (char16_t sep : {u'.', u','}) {
    SCOPED_TRACE(static_cast<char>(sep));
    Separator s(sep);
    auto* n = Box<TsgNumberBox>();
    n->Max = 100;
    n->SetValue(3.7f);
    EXPECT_EQ(n->Text(), u"3");
    n->ValueType = sgValueFloat;
    n->SetValue(2.25f);
    EXPECT_EQ(n->Text(), std::u16string(u"2") + sep + u"25");
    n->SetValue(3.7f);
    EXPECT_EQ(n->Text(), std::u16string(u"3") + sep + u"70");
    n->SetValue(4);
    EXPECT_EQ(n->Text(), u"4");
    // Typed with the locale's separator, read on Enter.
    n->SelectAll();
    Type(n, std::u16string(u"1") + sep + u"5");
    Key(n, 13);
    EXPECT_FLOAT_EQ(n->Value(), 1.5f);
    EXPECT_EQ(n->Text(), std::u16string(u"1") + sep + u"5");
  }
}

TEST_F(TextBoxes, NumberBoxClampsAndRestoresBadText) {
  auto* n = Box<TsgNumberBox>();
  n->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  EXPECT_EQ(n->Text(), u"0");
  n->EnterFocus();
  Type(n, u"99");
  Key(n, 13);
  EXPECT_FLOAT_EQ(n->Value(), 10);
  EXPECT_EQ(n->Text(), u"10");
  EXPECT_EQ(changes.Count, 1);
  // Not a number, or one that does not fit a float: the value's text.
  for (const std::u16string& bad : {std::u16string(u"+-"), std::u16string(u"1e999")}) {
    n->SetText(bad);
    Key(n, 13);
    EXPECT_FLOAT_EQ(n->Value(), 10);
    EXPECT_EQ(n->Text(), u"10");
  }
  clipboard.Text = u"1e400";
  n->SelectAll();
  Key(n, 45, kShift);
  Key(n, 13);
  EXPECT_EQ(n->Text(), u"10");
  n->SetValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(n->Value(), 10);
  // Up and Down step by HorzIncrement and are consumed.
  uint16_t key = 40;
  char16_t ch = 0;
  n->KeyDown(key, ch, kNone);
  EXPECT_EQ(key, 0);
  EXPECT_FLOAT_EQ(n->Value(), 9);
}

TEST_F(TextBoxes, NumberBoxDragStepsOnceEachMove) {
  auto* n = Box<TsgNumberBox>();
  n->Max = 100;
  n->SetValue(50);
  n->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  n->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, 20, 10);
  ASSERT_TRUE(n->Dragging());
  struct Move {
    float x, y, want;
    bool vertical;
  };
  const Move moves[] = {{60, 10, 51, false},   // far right: one step
                        {61, 10, 52, false},   // a little right: one step
                        {61, 10, 52, false},   // no move: none
                        {55, 12, 51, false},   // left beats down
                        {55, 40, 46, true},    // down: minus VertIncrement
                        {56, 30, 51, true},    // up: plus
                        {59, 27, 52, false}};  // a tie is horizontal
  for (const Move& m : moves) {
    n->MouseMove(kLeftButton, m.x, m.y, 0, 0);
    EXPECT_FLOAT_EQ(n->Value(), m.want) << m.x << "," << m.y;
    EXPECT_EQ(n->DragVertical(), m.vertical);
  }
  EXPECT_EQ(changes.Count, 0);
  n->MouseUp(scene::TMouseButton::mbLeft, kNone, 59, 27);
  EXPECT_FALSE(n->Dragging());
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(n->Text(), u"52");
}

TEST_F(TextBoxes, SpinAndClearButtons) {
  auto* s = Box<TsgSpinBox>(120);
  ASSERT_NE(s->PlusButton(), nullptr);
  ASSERT_NE(s->MinusButton(), nullptr);
  s->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  s->PlusButton()->OnClick(s->PlusButton());
  s->PlusButton()->OnClick(s->PlusButton());
  s->MinusButton()->OnClick(s->MinusButton());
  EXPECT_FLOAT_EQ(s->Value(), 1);
  EXPECT_EQ(s->Text(), u"1");
  EXPECT_EQ(changes.Count, 3);
  EXPECT_EQ(ctrl.Scene->Focused, s);
  s->SetIncrement(0.5f);
  s->SetValueType(sgValueInteger);
  EXPECT_FLOAT_EQ(s->Increment(), 1);

  auto* c = Box<TsgTextBoxClearBtn>(120);
  ASSERT_NE(c->ClearButton(), nullptr);
  c->SetText(u"gone");
  c->OnChange = classlib::EventOf<&Counter::Hit>(&cleared);
  c->ClearButton()->OnClick(c->ClearButton());
  EXPECT_EQ(c->Text(), u"");
  EXPECT_EQ(cleared.Count, 1);
}

TEST_F(TextBoxes, ComboTextBoxCompletesAndChoosesFromItsList) {
  auto* b = Box<TsgComboTextBox>();
  b->Items()->Add(u"Alpha");
  b->Items()->Add(u"Beta");
  ASSERT_EQ(b->ListBox()->Count(), 2);
  b->EnterFocus();
  Type(b, u"b");
  EXPECT_EQ(b->Text(), u"Beta");
  EXPECT_EQ(b->CaretPosition(), 1);
  EXPECT_EQ(b->SelStart(), 1);
  EXPECT_EQ(b->SelLength(), 3);
  EXPECT_EQ(b->SelText(), u"eta");
  // Backspace does not complete again.
  Key(b, 8);
  EXPECT_EQ(b->Text(), u"B");
  b->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  Key(b, 40);
  EXPECT_EQ(b->ItemIndex(), 0);
  EXPECT_EQ(b->Text(), u"Alpha");
  EXPECT_FALSE(b->Modified());
  Key(b, 40);
  Key(b, 40);
  EXPECT_EQ(b->ItemIndex(), 1);
  EXPECT_EQ(changes.Count, 3);
  EXPECT_EQ(changes.Last, b);
  // The drop-down: opened by a press outside the text, closed by a
  // release over an item, which it chooses.
  b->MouseDown(scene::TMouseButton::mbLeft, kLeftButton, b->Width() - 3, 11);
  ASSERT_TRUE(DropDowns()->IsOpen(b->DropDownPopup()));
  EXPECT_FLOAT_EQ(b->DropDownPopup()->Height(), 19 * 2 + 4);
  TsgListBoxItem* first = b->ListBox()->ItemByIndex(0);
  const scene::TsgPoint p =
      b->ListBox()->AbsoluteToLocal(first->LocalToAbsolute({5, first->Height() / 2}));
  b->ListBox()->MouseUp(scene::TMouseButton::mbLeft, kNone, p.X, p.Y);
  EXPECT_FALSE(DropDowns()->IsOpen(b->DropDownPopup()));
  EXPECT_EQ(b->ItemIndex(), 0);
  EXPECT_EQ(b->Text(), u"Alpha");
  // Fewer items: the index is lowered to the last one.
  b->Items()->Delete(1);
  b->Items()->Delete(0);
  EXPECT_EQ(b->ItemIndex(), -1);
}

TEST_F(TextBoxes, ComboTrackBarWritesTheTrackValue) {
  auto* b = Box<TsgComboTrackBar>();
  b->SetMax(10);
  b->SetValue(2.5f);
  EXPECT_EQ(b->Text(), u"2.500");
  b->SetValue(4);
  EXPECT_EQ(b->Text(), u"4");
  Separator s(u',');
  b->SetText(u"3,5");
  Key(b, 13);
  EXPECT_FLOAT_EQ(b->Value(), 3.5f);
  b->SetText(u"-+");
  Key(b, 13);
  EXPECT_EQ(b->Text(), u"3,5");
}

TEST_F(TextBoxes, TheInputMethodWritesAtTheCaretInTheFont) {
  TsgTextBox* b = Box();
  b->SetText(u"abc");
  b->SetCaretPosition(2);
  scene::TsgFont* font = nullptr;
  scene::TsgPoint at;
  ASSERT_TRUE(b->ImeCompositionInfo(font, at));
  EXPECT_EQ(font, b->Font());
  EXPECT_FLOAT_EQ(at.X, b->ContentRect().Left + 14);
  EXPECT_FLOAT_EQ(at.Y, b->ContentRect().Top);
}

TEST_F(TextBoxes, TheMenuEnablesWhatApplies) {
  TsgTextBox* b = Box();
  b->SetText(u"abc");
  b->SetCaretPosition(1);
  ctrl.Menu.Choose = -1;
  b->ContextPopup({5, 5});
  ASSERT_EQ(ctrl.Menu.Popups.size(), 1u);
  auto enabled = [&](const std::u16string& caption) {
    for (const TsgMenuItem& item : b->EditMenu().Items)
      if (item.Caption == caption) return item.Enabled;
    ADD_FAILURE();
    return false;
  };
  EXPECT_FALSE(enabled(u"Cut"));
  EXPECT_FALSE(enabled(u"Copy"));
  EXPECT_FALSE(enabled(u"Paste"));
  EXPECT_TRUE(enabled(u"Select All"));
  clipboard.Text = u"x";
  b->SelectAll();
  b->ContextPopup({5, 5});
  EXPECT_TRUE(enabled(u"Cut"));
  EXPECT_TRUE(enabled(u"Paste"));
  EXPECT_FALSE(enabled(u"Select All"));
  // The chosen item runs.
  ctrl.Menu.Choose = 3;
  b->ContextPopup({5, 5});
  EXPECT_EQ(b->Text(), u"");
}

TEST_F(TextBoxes, ChangeFiresOnEnterAndLeavingOnlyWhenModified) {
  TsgTextBox* b = Box();
  b->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  b->OnChangeTracking = classlib::EventOf<&Counter::Hit>(&tracking);
  b->EnterFocus();
  b->KillFocus();
  EXPECT_EQ(changes.Count, 0);
  b->EnterFocus();
  Type(b, u"ab");
  EXPECT_EQ(tracking.Count, 2);
  Key(b, 13);
  EXPECT_EQ(changes.Count, 1);
  b->KillFocus();
  EXPECT_EQ(changes.Count, 2);
  b->SetData(classlib::TVariant());
  EXPECT_EQ(b->Text(), u"");
  b->SetData(classlib::TVariant(42));
  EXPECT_EQ(b->Text(), u"42");
}

}  // namespace
}  // namespace kelm::scenectrls
