// Forms loaded from their stored text form, shown, and driven with real
// window messages; modal runs, closing, releasing, timers.
#include <gtest/gtest.h>

#include <algorithm>

#include "classlib/filer.h"
#include "classlib/resources.h"
#include "classlib/textform.h"
#include "test_support.h"

namespace kelm::test {

// A form class of its own with no stored form, so reading it from a resource fails with
// EResNotFound. The form tests use this.
class TUnstoredForm : public TForm {
  CL_DECLARE_CLASS(TUnstoredForm, TForm)
 public:
  using TForm::TForm;
};
CL_CLASS(TUnstoredForm) {}

namespace {

// Each test gets a fresh TTestMainForm read from its stored form and owned by Application. The
// constructor looks up its named children; dynamic_cast leaves a pointer null if the name is
// missing or of another class. Tests that see the form freed set form to nullptr, so the
// destructor then passes nullptr to Free.
class StoredForm : public ::testing::Test {
 protected:
  StoredForm() : form(New<TTestMainForm>(Application)) {
    box = dynamic_cast<TTestBox*>(form->FindComponent("Box"));
    box2 = dynamic_cast<TTestBox*>(form->FindComponent("Box2"));
    panel = dynamic_cast<TTestPanel*>(form->FindComponent("Panel"));
    footer = dynamic_cast<TTestPanel*>(form->FindComponent("Footer"));
    mark = dynamic_cast<TTestMark*>(form->FindComponent("Mark"));
  }
  ~StoredForm() override { Free(form); }
  // Pumping after Show lets the windows get created and painted before a test reads pixels or
  // sends clicks.
  void ShowAndSettle() {
    form->Show();
    PumpFor(100);
  }
  TTestMainForm* form;
  TTestBox *box, *box2;
  TTestPanel *panel, *footer;
  TTestMark* mark;
};

TEST_F(StoredForm, ReadsNestedControlsAndBindsHandlersByName) {
  ASSERT_NE(box, nullptr);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(form->Name(), "TestMainForm");
  EXPECT_EQ(box->Parent(), panel);
  EXPECT_EQ(mark->Parent(), panel);
  EXPECT_EQ(panel->Parent(), form);
  EXPECT_EQ(box->Owner(), form);
  EXPECT_EQ(GetOwnerForm(box), form);
  EXPECT_EQ(GetOwnerForm(form), nullptr);  // owned by the application
  EXPECT_EQ(box->Color(), clRed);
  EXPECT_EQ(box->OnClick.Data(), form);
  EXPECT_EQ(form->MethodName(box->OnClick.ToMethod().Code), "BoxClick");
  EXPECT_EQ(form->ClientWidth(), 300);
  EXPECT_EQ(form->ClientHeight(), 200);
  // OnCreate ran once, after the whole form was read.
  EXPECT_TRUE(form->CreateSawLoadedChildren);
  // A log of exactly "create" also shows that no other logged handler ran during loading.
  EXPECT_EQ(form->Log, std::vector<std::string>{"create"});
  // A form starts hidden and without windows.
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(box->HandleAllocated());
}

TEST_F(StoredForm, AWrittenFormKeepsItsNonVisualComponentsOnce) {
  TMemoryStream binary, text;
  TWriter(binary).WriteRootComponent(form);
  binary.SetPosition(0);
  ObjectBinaryToText(binary, text);
  const std::string written(reinterpret_cast<const char*>(text.Memory()),
                            static_cast<size_t>(text.Size()));
  // Counts occurrences by restarting the search one character after each hit.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = written.find(what); at != std::string::npos; at = written.find(what, at + 1))
      ++n;
    return n;
  };
  // Written directly under the form, before the controls, each once; the
  // action list's actions and the menu's items under their holders.
  for (const char* line : {"\n  object Timer1: TTimer", "\n  object ActionList1: TActionList",
                           "\n    object ActGo: TAction", "\n  object Popup1: TPopupMenu",
                           "\n    object ItemGo: TMenuItem", "\n  object Panel: TTestPanel"})
    EXPECT_EQ(count(line), 1u) << line;
  EXPECT_LT(written.find("object Popup1"), written.find("object Panel"));
}

// The footer keeps its own height, which is 200 − 170 = 30. Raising the client height to 250
// therefore moves its top to 220.
TEST_F(StoredForm, AlignedControlsFollowTheClientArea) {
  EXPECT_EQ(footer->BoundsRect().left, 0);
  EXPECT_EQ(footer->Top(), 170);
  EXPECT_EQ(footer->Width(), 300);
  form->SetClientHeight(250);
  EXPECT_EQ(footer->Top(), 220);
}

TEST_F(StoredForm, ShownFormPaintsEveryLevelAtItsPlace) {
  ShowAndSettle();
  HWND wnd = form->Handle();
  ASSERT_TRUE(IsWindowVisible(wnd));
  ASSERT_TRUE(IsWindowVisible(box->Handle()));
  // Owned by the application window, so the task bar shows one button.
  EXPECT_EQ(GetWindow(wnd, GW_OWNER), Application->Handle());
  // Points are in the form's client coordinates. The mark has no window, so its colour comes from
  // the panel's painting.
  struct Case {
    const char* what;
    int x, y;
    TColor colour;
  } cases[] = {
      {"form", 5, 5, clLime},          {"panel", 15, 15, clBlue},
      {"box", 35, 45, clRed},          {"mark (painted by its parent)", 115, 25, clYellow},
      {"footer", 150, 185, clFuchsia},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowPixel(wnd, c.x, c.y), static_cast<COLORREF>(c.colour)) << c.what;
}

TEST_F(StoredForm, ClicksReachWindowedAndGraphicControls) {
  ShowAndSettle();
  Click(box->Handle(), 5, 5);
  EXPECT_EQ(form->BoxClicks, 1);
  // The graphic control gets the click through its parent's window.
  Click(panel->Handle(), 105, 15);
  EXPECT_EQ(form->MarkClicks, 1);
  // Elsewhere on the panel: its own mouse-down with panel coordinates.
  SendMessageW(panel->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(7, 9));
  // The log entry reads button 1 (right) and the panel-relative point 7,9, taken from lParam.
  EXPECT_EQ(form->Log.back(), "down 1 7,9");
}

TEST_F(StoredForm, ReleasingOutsideTheControlIsNoClick) {
  ShowAndSettle();
  SendMessageW(box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_TRUE(box->MouseCapture());
  // x = 200 lies outside the box, so the release ends the capture without a click.
  SendMessageW(box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
  EXPECT_EQ(form->BoxClicks, 0);
  EXPECT_FALSE(box->MouseCapture());
}

TEST_F(StoredForm, DoubleClickArrivesWithDoubleInTheShiftState) {
  ShowAndSettle();
  SendMessageW(panel->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 4));
  // Button 0 (left) with "double" marks the double-click flag in the shift state.
  EXPECT_EQ(form->Log.back(), "down 0 3,4 double");
  SendMessageW(box->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 4));
  EXPECT_EQ(form->BoxDblClicks, 1);
}

TEST_F(StoredForm, TabMovesTheFocusInTabOrderWithEnterAndExit) {
  ShowAndSettle();
  // Box2 comes first in the panel's tab order (TabOrder 0).
  box2->SetFocus();
  PumpFor(20);
  ASSERT_TRUE(box2->Focused());
  EXPECT_EQ(form->ActiveControl(), box2);
  // Tab is sent to box2's window, and moving the focus runs box2's exit and box's enter, once
  // each.
  SendMessageW(box2->Handle(), WM_KEYDOWN, VK_TAB, 0);
  PumpFor(20);
  EXPECT_TRUE(box->Focused());
  EXPECT_EQ(form->ActiveControl(), box);
  EXPECT_EQ(box2->Exits, 1);
  EXPECT_EQ(box->Enters, 1);
  // A control that wants Tab keeps it.
  box->WantTab = true;
  SendMessageW(box->Handle(), WM_KEYDOWN, VK_TAB, 0);
  PumpFor(20);
  EXPECT_TRUE(box->Focused());
}

TEST_F(StoredForm, AltKeysGoToEveryControlAsDialogChars) {
  ShowAndSettle();
  box->Notices.clear();
  footer->Notices.clear();
  // Sent to box2 only, yet box and footer each receive CM_DIALOGCHAR exactly once.
  SendMessageW(box2->Handle(), WM_SYSCHAR, 'g', 0);
  auto saw = [](TTestBox* c) {
    return std::count(c->Notices.begin(), c->Notices.end(), static_cast<UINT>(CM_DIALOGCHAR));
  };
  EXPECT_EQ(saw(box), 1);
  EXPECT_EQ(saw(footer), 1);
}

TEST_F(StoredForm, NotificationsTellChildrenOfParentColourAndFont) {
  // Footer keeps its own colour; a new child without one follows its parent.
  auto* child = New<TTestBox>(form);
  child->SetParent(panel);
  EXPECT_EQ(child->Color(), clBlue);
  child->Notices.clear();
  panel->SetColor(clGray);
  EXPECT_EQ(child->Color(), clGray);
  EXPECT_EQ(box->Color(), clRed);
  panel->Font()->SetHeight(-20);
  EXPECT_EQ(child->Font()->Height(), -20);
  EXPECT_NE(std::find(child->Notices.begin(), child->Notices.end(), CM_PARENTCOLORCHANGED),
            child->Notices.end());
  EXPECT_NE(std::find(child->Notices.begin(), child->Notices.end(), CM_PARENTFONTCHANGED),
            child->Notices.end());
  // Setting its own height ends the child's following of its parent's font.
  child->Font()->SetHeight(-9);
  EXPECT_FALSE(child->ParentFont());
}

// Ctl3D as parent colour and font go: a child that follows its parent takes
// a change as its own (CM_CTL3DCHANGED, passed on to its children), one
// with a value of its own keeps it until it follows again.
TEST_F(StoredForm, Ctl3DReachesTheChildrenThatFollowTheirParent) {
  auto* follower = New<TTestPanel>(form);
  follower->SetParent(panel);
  auto* grandchild = New<TTestBox>(form);
  grandchild->SetParent(follower);
  auto* own = New<TTestBox>(form);
  own->SetParent(panel);
  own->SetParentCtl3D(false);
  auto noticed = [](TTestBox* c, UINT msg) {
    return std::count(c->Notices.begin(), c->Notices.end(), msg);
  };
  for (TTestBox* c : std::vector<TTestBox*>{panel, follower, grandchild, own}) c->Notices.clear();

  // Setting Ctl3D on the panel ends its own ParentCtl3D. Followers change with it and stay
  // followers; own keeps true.
  panel->SetCtl3D(false);
  EXPECT_FALSE(panel->ParentCtl3D());
  EXPECT_EQ(noticed(panel, CM_CTL3DCHANGED), 1);
  for (TTestBox* c : std::vector<TTestBox*>{follower, grandchild}) {
    EXPECT_FALSE(c->Ctl3D());
    EXPECT_TRUE(c->ParentCtl3D()) << "still following";
    EXPECT_EQ(noticed(c, CM_CTL3DCHANGED), 1);
  }
  EXPECT_TRUE(own->Ctl3D());
  EXPECT_EQ(noticed(own, CM_CTL3DCHANGED), 0);
  // Setting the same value again sends no notice, so the follower's count stays 1.
  panel->SetCtl3D(false);
  EXPECT_EQ(noticed(follower, CM_CTL3DCHANGED), 1) << "no change, no notice";

  // Following again takes the parent's value at once; a new child takes
  // it as it joins.
  own->SetParentCtl3D(true);
  EXPECT_FALSE(own->Ctl3D());
  EXPECT_EQ(noticed(own, CM_CTL3DCHANGED), 1);
  auto* late = New<TTestBox>(form);
  late->SetParent(panel);
  EXPECT_FALSE(late->Ctl3D());
}

// Scaling a form from 96 to 144 DPI and back: every control's bounds by
// MulDiv, an own font's height with them, a parent's font reaching the
// children that follow it.
TEST_F(StoredForm, ScaleByScalesBoundsAndOwnFontsDownTheChildren) {
  auto* child = New<TTestBox>(form);
  child->SetParent(panel);
  child->SetBounds(10, 21, 101, 30);
  auto* own = New<TTestBox>(form);
  own->SetParent(panel);
  own->Font()->SetHeight(-13);
  ASSERT_FALSE(own->ParentFont());
  panel->Font()->SetHeight(-12);
  auto bounds = [](TControl* c) {
    return std::vector<int>{c->Left(), c->Top(), c->Width(), c->Height()};
  };
  const int panelWidth = panel->Width();
  // MulDiv rounds halves away from zero. 10, 21, 101 and 30 become 15, 32 (31.5), 152 (151.5) and
  // 45. The fonts −13 and −12 become −20 (−19.5) and −18.
  form->ScaleBy(144, 96);
  // 31.5 and 151.5 round away from zero.
  EXPECT_EQ(bounds(child), (std::vector<int>{15, 32, 152, 45}));
  EXPECT_EQ(panel->Width(), MulDiv(panelWidth, 144, 96));
  EXPECT_EQ(own->Font()->Height(), -20);
  EXPECT_EQ(panel->Font()->Height(), -18);
  EXPECT_EQ(child->Font()->Height(), -18) << "follows its parent's";
  // Back again, 32 × 96 / 144 = 21.33 gives 21, 152 gives 101.33 → 101, and −20 gives −13.33 →
  // −13, so these bounds return exactly. Scaling 96 by 96 changes nothing.
  form->ScaleBy(96, 144);
  EXPECT_EQ(bounds(child), (std::vector<int>{10, 21, 101, 30}));
  EXPECT_EQ(own->Font()->Height(), -13);
  form->ScaleBy(96, 96);
  EXPECT_EQ(bounds(child), (std::vector<int>{10, 21, 101, 30}));
}

class THelpShown : public TObject {
 public:
  std::vector<int> contexts;
  // Context 0 is reported as not handled, so HelpContext(0) answers false even though OnHelp ran
  // and recorded it.
  void Help(TObject*, int context, bool& handled) {
    contexts.push_back(context);
    handled = context != 0;
  }
};

// No help file is opened: a context reaches OnHelp, which answers.
TEST(ApplicationHelp, AContextGoesToOnHelp) {
  // With no OnHelp set, nothing handles the context.
  EXPECT_FALSE(Application->HelpContext(12)) << "nothing shows help";
  THelpShown shown;
  Application->OnHelp = EventOf<&THelpShown::Help>(&shown);
  EXPECT_TRUE(Application->HelpContext(12));
  EXPECT_FALSE(Application->HelpContext(0));
  Application->OnHelp = nullptr;
  EXPECT_EQ(shown.contexts, (std::vector<int>{12, 0}));
}

TEST_F(StoredForm, RecreatedWindowKeepsTheControlsState) {
  ShowAndSettle();
  HWND before = box->Handle();
  box->SetCaption(u"kept");
  box->SetFocus();
  ASSERT_TRUE(box->Focused());
  // The new window must bring back the caption, the focus, the colour and the click handling; each
  // is checked against the new handle.
  box->RecreateWnd();
  PumpFor(50);
  EXPECT_NE(box->Handle(), before);
  EXPECT_FALSE(IsWindow(before));
  EXPECT_TRUE(box->Focused());
  wchar_t text[16] = {};
  GetWindowTextW(box->Handle(), text, 16);
  EXPECT_EQ(FromWStr(text), u"kept");
  EXPECT_EQ(WindowPixel(box->Handle(), 5, 5), static_cast<COLORREF>(clRed));
  Click(box->Handle(), 5, 5);
  EXPECT_EQ(form->BoxClicks, 1);
}

TEST_F(StoredForm, ScreenCursorOverridesTheControlsCursor) {
  ShowAndSettle();
  box->SetCursor(crHandPoint);
  auto setCursor = [&] {
    return SendMessageW(box->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(box->Handle()),
                        MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  };
  // An answer of 1 means the control set the cursor itself.
  EXPECT_EQ(setCursor(), 1);
  EXPECT_EQ(GetCursor(), Screen->Cursors(crHandPoint));
  // A screen cursor other than crDefault wins over the control's own. It is reset afterwards so
  // later tests see control cursors again.
  Screen->SetCursor(crHourGlass);
  setCursor();
  EXPECT_EQ(GetCursor(), Screen->Cursors(crHourGlass));
  Screen->SetCursor(crDefault);
}

TEST_F(StoredForm, TimerTicksWhileMessagesAreHandled) {
  auto* timer = dynamic_cast<TTimer*>(form->FindComponent("Timer1"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Interval(), 20u);
  PumpFor(100);
  // The timer is stored disabled, so 100 ms of pumping brings no ticks even at its 20 ms interval.
  EXPECT_EQ(form->Ticks, 0);  // stored disabled
  timer->SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return form->Ticks >= 3; }));
}

TEST_F(StoredForm, WindowsMessagesReachAReplacedWindowProc) {
  // Others may put their own procedure in front and restore it later.
  ShowAndSettle();
  std::vector<UINT> seen;
  auto saved = box->WindowProc;
  // The lambda calls the saved procedure, so messages still reach the control while it is in
  // front.
  box->WindowProc = [&](TMessage& m) {
    seen.push_back(m.Msg);
    saved(m);
  };
  Click(box->Handle(), 2, 2);
  box->WindowProc = saved;
  Click(box->Handle(), 2, 2);
  // Only the first click passed through the lambda, but both clicks reached the control.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), static_cast<UINT>(WM_LBUTTONUP)), 1);
  EXPECT_EQ(form->BoxClicks, 2);
}

TEST_F(StoredForm, HintShowsTheShortPartAfterThePauseTheControlMayChange) {
  ShowAndSettle();
  box->SetHint(u"Short|Long text");
  box->SetShowHint(true);
  int pausesAsked = 0;
  std::u16string offered;
  auto saved = box->WindowProc;
  // CM_HINTSHOWPAUSE carries in lParam a pointer to the pause in ms. CM_HINTSHOW carries a
  // THintInfo whose HintStr holds only the part before '|' and may be edited.
  box->WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_HINTSHOWPAUSE) {
      ++pausesAsked;
      *reinterpret_cast<int*>(m.LParam) = 20;  // instead of the usual half second
    }
    if (m.Msg == CM_HINTSHOW) {
      auto* info = reinterpret_cast<THintInfo*>(m.LParam);
      offered = info->HintStr;
      EXPECT_EQ(info->HintControl, box);
      info->HintStr += u"!";
    }
    saved(m);
  };
  POINT p{5, 5};
  ClientToScreen(box->Handle(), &p);
  // The real cursor is placed over the box as well, so the hint logic finds the mouse over the
  // control.
  SetCursorPos(p.x, p.y);
  SendMessageW(box->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  auto hintVisible = [] {
    return Application->HintWindow() && Application->HintWindow()->HandleAllocated() &&
           IsWindowVisible(Application->HintWindow()->Handle());
  };
  ASSERT_TRUE(PumpUntil(hintVisible, 2000));
  EXPECT_EQ(pausesAsked, 1);
  EXPECT_EQ(offered, u"Short");
  EXPECT_EQ(Application->HintWindow()->Caption(), u"Short!");
  // A press ends the hint.
  PostMessageW(box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(PumpUntil([&] { return !hintVisible(); }, 2000));
  box->WindowProc = saved;
  // Switching hints off and on makes a new window for the next hint.
  Application->SetShowHint(false);
  EXPECT_EQ(Application->HintWindow(), nullptr);
  Application->SetShowHint(true);
}

// A dock drag through real mouse messages: dropped on a dock site the
// control docks there at its own size under the mouse; dropped where no
// site takes it, the docked control floats (a control that is no form just
// loses its parent).
TEST_F(StoredForm, ADockDragDocksOnASiteAndFloatsElsewhere) {
  ShowAndSettle();
  footer->SetDockSite(true);
  box2->SetDragKind(TDragKind::dkDock);
  const int w = box2->Width();
  const int h = box2->Height();
  auto moveTo = [](TWinControl* c, int x, int y) {
    POINT p{x, y};
    ClientToScreen(c->Handle(), &p);
    SetCursorPos(p.x, p.y);
  };
  auto post = [&](UINT msg, WPARAM wp) {
    PostMessageW(box2->Handle(), msg, wp, 0);
    PumpFor(30);
  };
  // The posted messages carry no coordinates. The 6,4 where box2 lands comes from the cursor that
  // moveTo places, in the footer's coordinates.
  moveTo(box2, 2, 2);
  box2->BeginDrag(false);
  moveTo(footer, 5, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  moveTo(footer, 6, 4);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  post(WM_LBUTTONUP, 0);
  EXPECT_FALSE(box2->Dragging());
  ASSERT_EQ(footer, box2->HostDockSite());
  EXPECT_EQ(footer, box2->Parent());
  EXPECT_EQ(6, box2->Left());
  EXPECT_EQ(4, box2->Top());
  EXPECT_EQ(w, box2->Width());
  EXPECT_EQ(h, box2->Height());

  // Off every dock site the drop floats it.
  moveTo(box2, 2, 2);
  box2->BeginDrag(false);
  // Box is no dock site, so the drop undocks box2 and it is left without a parent.
  moveTo(box, 5, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  post(WM_LBUTTONUP, 0);
  EXPECT_EQ(nullptr, box2->HostDockSite());
  EXPECT_EQ(nullptr, box2->Parent());
  footer->SetDockSite(false);
}

// Records the drag events it receives. By the expectations below, state 0 is the enter, 1 the
// leave and 2 a move over the target.
struct DragProbe : TObject {
  // Moving the cursor brings moves of its own: repeats collapse to one.
  std::vector<std::string> Steps() const {
    std::vector<std::string> out;
    for (const auto& e : log)
      if (out.empty() || out.back() != e) out.push_back(e);
    return out;
  }
  std::vector<std::string> log;
  TObject* dropSource = nullptr;
  void Over(TObject*, TObject*, int, int, TDragState state, bool& accept) {
    log.push_back("over " + std::to_string(static_cast<int>(state)));
    accept = true;
  }
  void Drop(TObject*, TObject* source, int, int) {
    log.push_back("drop");
    dropSource = source;
  }
  void End(TObject*, TObject* target, int, int) {
    log.push_back(target ? "end on target" : "end on none");
  }
};

TEST_F(StoredForm, DraggingOntoAControlThatAcceptsDropsThere) {
  ShowAndSettle();
  DragProbe probe;
  box2->OnDragOver = EventOf<&DragProbe::Over>(&probe);
  box2->OnDragDrop = EventOf<&DragProbe::Drop>(&probe);
  box->OnEndDrag = EventOf<&DragProbe::End>(&probe);
  auto moveTo = [](TWinControl* c, int x, int y) {
    POINT p{x, y};
    ClientToScreen(c->Handle(), &p);
    SetCursorPos(p.x, p.y);
  };
  auto post = [&](UINT msg, WPARAM wp) {
    PostMessageW(box->Handle(), msg, wp, 0);
    PumpFor(30);
  };
  moveTo(box, 5, 5);
  box->BeginDrag(true);
  EXPECT_TRUE(box->Dragging());
  moveTo(box2, 5, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  moveTo(box2, 6, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  post(WM_LBUTTONUP, 0);
  // A drop is reported to the target as "drop" with the source, and then to the source as an end
  // on that target.
  EXPECT_EQ(probe.Steps(), (std::vector<std::string>{"over 0", "over 2", "drop", "end on target"}));
  EXPECT_EQ(probe.dropSource, box);
  EXPECT_FALSE(box->Dragging());

  // Escape cancels: the target hears the leave, the source ends on none.
  probe.log.clear();
  moveTo(box, 5, 5);
  box->BeginDrag(true);
  moveTo(box2, 5, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  post(WM_KEYDOWN, VK_ESCAPE);
  std::vector<std::string> steps = probe.Steps();
  // Moving the cursor may or may not bring a move before Escape arrives. If it does, its "over 2"
  // is dropped so both timings compare equal.
  if (steps.size() == 4 && steps[1] == "over 2") steps.erase(steps.begin() + 1);
  EXPECT_EQ(steps, (std::vector<std::string>{"over 0", "over 1", "end on none"}));

  // Below the threshold there is no drag, and the press stays a click.
  probe.log.clear();
  moveTo(box, 5, 5);
  // The press is sent first so that the release afterwards counts as a click.
  SendMessageW(box->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  // With a threshold of 10, the move from x 5 to 8 covers only 3 pixels, so no drag starts and no
  // drag events reach the probe.
  box->BeginDrag(false, 10);
  moveTo(box, 8, 5);
  post(WM_MOUSEMOVE, MK_LBUTTON);
  PostMessageW(box->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(8, 5));
  PumpFor(30);
  EXPECT_TRUE(probe.log.empty());
  EXPECT_FALSE(box->Dragging());
  EXPECT_EQ(form->BoxClicks, 1);
}

TEST_F(StoredForm, WheelGoesUpTheParentsUntilOneTakesIt) {
  ShowAndSettle();
  struct Wheel : TObject {
    int calls = 0;
    int delta = 0;
    void OnWheel(TObject*, TShiftState, int d, TPoint, bool& handled) {
      ++calls;
      delta = d;
      handled = true;
    }
  } wheel;
  panel->OnMouseWheel = EventOf<&Wheel::OnWheel>(&wheel);
  // The box has no wheel handler, so the message climbs to the panel. −120 is packed as a WORD
  // into the high word and arrives as a signed delta.
  LRESULT r = SendMessageW(box->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)),
                           MAKELPARAM(1, 1));
  (void)r;
  EXPECT_EQ(wheel.calls, 1);
  EXPECT_EQ(wheel.delta, -120);
  // Perform answers 1 once a handler took the wheel.
  EXPECT_EQ(box->Perform(CM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 1);
  EXPECT_EQ(wheel.calls, 2);
}

TEST_F(StoredForm, RightButtonReleaseAsksForTheContextMenu) {
  ShowAndSettle();
  struct Asked : TObject {
    TObject* sender = nullptr;
    void Popup(TObject* s, TPoint, bool& handled) {
      sender = s;
      handled = true;
    }
  } asked;
  box->OnContextPopup = EventOf<&Asked::Popup>(&asked);
  mark->OnContextPopup = EventOf<&Asked::Popup>(&asked);
  POINT p{3, 3};
  ClientToScreen(box->Handle(), &p);
  SendMessageW(box->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 3));
  SendMessageW(box->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(asked.sender, box);
  // On a graphic control, through its parent's window.
  asked.sender = nullptr;
  // The release at the mark's point in the panel asks the mark, not the panel, for its menu.
  SendMessageW(panel->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(105, 15));
  EXPECT_EQ(asked.sender, mark);
}

TEST_F(StoredForm, EditTakesTypedTextWithinItsLimit) {
  ShowAndSettle();
  auto* edit = New<TCustomEdit>(form);
  edit->SetParent(panel);
  edit->SetBounds(5, 75, 100, 20);
  struct Changes : TObject {
    int n = 0;
    void Changed(TObject*) { ++n; }
  } changes;
  edit->OnChange = EventOf<&Changes::Changed>(&changes);
  edit->SetMaxLength(3);
  edit->SetFocus();
  // Each accepted character fires OnChange once, giving 3 for "abc".
  for (char16_t ch : std::u16string(u"abc")) SendMessageW(edit->Handle(), WM_CHAR, ch, 1);
  EXPECT_EQ(changes.n, 3);
  SendMessageW(edit->Handle(), WM_CHAR, u'd', 1);  // over the limit
  EXPECT_EQ(edit->GetText(), u"abc");
  EXPECT_EQ(edit->Text(), u"abc");
  // A character outside ASCII checks that the window text round-trips as wide characters.
  edit->SetText(u"\uFF1Ax");
  wchar_t text[8] = {};
  GetWindowTextW(edit->Handle(), text, 8);
  EXPECT_EQ(FromWStr(text), u"\uFF1Ax");
  // The text and the limit must both survive a new window.
  edit->RecreateWnd();
  EXPECT_EQ(edit->GetText(), u"\uFF1Ax");
  EXPECT_EQ(edit->MaxLength(), 3);
}

// ---- closing, releasing, modal runs
TEST_F(StoredForm, CloseActionsHideOrFreeTheForm) {
  ShowAndSettle();
  // Closing with no handlers hides the form and keeps it alive.
  form->Close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(IsWindowVisible(form->Handle()));

  struct Closer : TObject {
    void Close(TObject*, TCloseAction& a) { a = TCloseAction::caFree; }
    void Refuse(TObject*, bool& can) { can = false; }
  } closer;
  form->Show();
  form->OnCloseQuery = EventOf<&Closer::Refuse>(&closer);
  form->Close();
  EXPECT_TRUE(form->Visible());
  form->OnCloseQuery = nullptr;
  form->OnClose = EventOf<&Closer::Close>(&closer);
  // caFree does not free at once; the form goes only after pending messages are handled, so the
  // test pumps until the watch sees it freed.
  TFreeWatch watch(form);
  form->Close();
  EXPECT_FALSE(watch.Freed);  // freed only after pending messages
  EXPECT_TRUE(PumpUntil([&] { return watch.Freed; }));
  form = nullptr;
}

TEST_F(StoredForm, ReleaseFromTheFormsOwnHandler) {
  ShowAndSettle();
  struct Releaser : TObject {
    TTestMainForm* f;
    // Release lets the click handler return before the form and its windows are freed.
    void Click(TObject*) { f->Release(); }
  } releaser;
  releaser.f = form;
  box->OnClick = EventOf<&Releaser::Click>(&releaser);
  TFreeWatch watch(form);
  HWND wnd = box->Handle();
  Click(wnd, 3, 3);
  EXPECT_TRUE(PumpUntil([&] { return watch.Freed; }));
  EXPECT_FALSE(IsWindow(wnd));
  form = nullptr;
}

// Runs from a timer inside the dialog's modal loop. It disables the timer first so that only one
// action happens per run. The action field picks the way the dialog ends.
struct ModalDriver : TObject {
  TTestDialog* dialog = nullptr;
  TCustomForm* other = nullptr;
  bool otherWasDisabled = false;
  bool dialogWasModal = false;
  int action = 0;  // 0 click OK, 1 close, 2 click cancel
  void Tick(TObject* sender) {
    static_cast<TTimer*>(sender)->SetEnabled(false);
    // While the modal loop runs, the other form's window must be disabled.
    otherWasDisabled = other && !IsWindowEnabled(other->Handle());
    dialogWasModal = dialog->IsShownModally();
    auto* ok = static_cast<TTestBox*>(dialog->FindComponent("OkBox"));
    auto* cancel = static_cast<TTestBox*>(dialog->FindComponent("CancelBox"));
    if (action == 0) Click(ok->Handle(), 4, 4);
    if (action == 1) dialog->Close();
    if (action == 2) Click(cancel->Handle(), 4, 4);
  }
};

TEST_F(StoredForm, ModalDialogReturnsItsModalResult) {
  ShowAndSettle();
  struct Case {
    int action;
    int result;
  } cases[] = {{0, mrOk}, {1, mrCancel}, {2, mrCancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TTestDialog* dialog = New<TTestDialog>(nullptr);
    ModalDriver driver;
    driver.dialog = dialog;
    driver.other = form;
    driver.action = c.action;
    TTimer* timer = New<TTimer>(nullptr);
    timer->SetInterval(30);
    timer->SetOnTimer(EventOf<&ModalDriver::Tick>(&driver));
    EXPECT_EQ(dialog->ShowModal(), c.result);
    EXPECT_TRUE(driver.otherWasDisabled);
    EXPECT_TRUE(driver.dialogWasModal);
    EXPECT_FALSE(dialog->IsShownModally());
    EXPECT_FALSE(dialog->Visible());
    // After the modal run, the other form must be enabled again.
    EXPECT_TRUE(IsWindowEnabled(form->Handle()));
    Free(timer);
    Free(dialog);
  }
}

TEST_F(StoredForm, ModalDialogIsCentredOnTheMainForm) {
  // The main form of this process is the first one made by CreateForm;
  // without one the dialog takes the screen centre.
  TTestDialog* dialog = New<TTestDialog>(nullptr);
  ModalDriver driver;
  driver.dialog = dialog;
  TTimer* timer = New<TTimer>(nullptr);
  timer->SetInterval(30);
  timer->SetOnTimer(EventOf<&ModalDriver::Tick>(&driver));
  dialog->ShowModal();
  TRect work = Screen->WorkAreaRect();
  TCustomForm* main = Application->MainForm();
  TRect around = main && main->HandleAllocated() ? main->BoundsRect() : work;
  // The expected left assumes a dialog 200 wide: with a 1920-wide area at 0 it is (1920 − 200) / 2
  // = 860. The top uses a height of 120 the same way.
  EXPECT_EQ(dialog->Left(), around.left + (around.right - around.left - 200) / 2);
  EXPECT_EQ(dialog->Top(), around.top + (around.bottom - around.top - 120) / 2);
  Free(timer);
  Free(dialog);
}

TEST_F(StoredForm, AnExceptionInAHandlerGoesToTheErrorDisplay) {
  ShowAndSettle();
  struct Thrower : TObject {
    // The exception escapes the click handler. The application shows it in a message box with a
    // stop icon, its text ended with a period.
    void Click(TObject*) { throw Exception(u"Boom"); }
  } thrower;
  box->OnClick = EventOf<&Thrower::Click>(&thrower);
  MessageBoxRecorder boxes;
  Click(box->Handle(), 3, 3);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Boom.");
  EXPECT_EQ(boxes.boxes[0].caption, Application->Title());
  EXPECT_TRUE(boxes.boxes[0].flags & MB_ICONSTOP);
}

// ---- timers
struct TimerProbe : TObject {
  int ticks = 0;
  TTimer* timer = nullptr;
  // Each mode keeps the timer from firing again: it is freed, disabled, or set to 10 s, well past
  // the 150 ms pump.
  int mode = 0;  // 0 free itself, 1 disable, 2 lengthen
  void Tick(TObject* sender) {
    ++ticks;
    auto* t = static_cast<TTimer*>(sender);
    if (mode == 0) {
      Free(t);
      // Clearing timer makes the Free after the pump receive nullptr in mode 0.
      timer = nullptr;
    } else if (mode == 1) {
      t->SetEnabled(false);
    } else {
      t->SetInterval(10000);
    }
  }
};

TEST(Timer, ItsOwnEventMayFreeDisableOrSlowIt) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    TimerProbe probe;
    probe.mode = mode;
    probe.timer = New<TTimer>(nullptr);
    probe.timer->SetInterval(10);
    probe.timer->SetOnTimer(EventOf<&TimerProbe::Tick>(&probe));
    PumpFor(150);
    EXPECT_EQ(probe.ticks, 1);
    Free(probe.timer);
  }
}

TEST(Timer, WithoutHandlerOrIntervalItDoesNotRun) {
  TimerProbe probe;
  probe.mode = 1;
  TTimer* t = New<TTimer>(nullptr);
  // With a zero interval the timer gets no ticks even though a handler is set; giving it 10 ms
  // starts it.
  t->SetInterval(0);
  t->SetOnTimer(EventOf<&TimerProbe::Tick>(&probe));
  PumpFor(50);
  EXPECT_EQ(probe.ticks, 0);
  t->SetInterval(10);
  EXPECT_TRUE(PumpUntil([&] { return probe.ticks == 1; }));
  Free(t);
}

// ---- forms without a stored form
TEST(Form, CreateNewNeedsNoResourceButAClassOfItsOwnDoes) {
  // The second argument 0 builds the form without reading a stored form, so it has no components.
  TForm* plain = New<TForm>(nullptr, 0);
  EXPECT_EQ(plain->ComponentCount(), 0);
  Free(plain);
  TForm* base = New<TForm>(nullptr);  // TForm itself needs none
  Free(base);
  const int before = Screen->FormCount();
  // The throw happens during construction, and the form count shows the half-built form left the
  // screen's list.
  EXPECT_THROW(New<TUnstoredForm>(nullptr), EResNotFound);
  EXPECT_EQ(Screen->FormCount(), before);  // the half-made form is gone
  TUnstoredForm* made = New<TUnstoredForm>(nullptr, 0);
  Free(made);
}

TEST(Form, BorderStyleDecidesTheWindowFrame) {
  struct Case {
    TFormBorderStyle style;
    DWORD has, hasNot;
  } cases[] = {
      {TFormBorderStyle::bsNone, WS_POPUP, WS_CAPTION | WS_THICKFRAME},
      {TFormBorderStyle::bsSingle, WS_CAPTION, WS_THICKFRAME},
      {TFormBorderStyle::bsSizeable, WS_CAPTION | WS_THICKFRAME, 0},
      {TFormBorderStyle::bsDialog, WS_CAPTION, WS_THICKFRAME | WS_MINIMIZEBOX},
  };
  for (const Case& c : cases) {
    TForm* f = New<TForm>(nullptr, 0);
    f->SetBorderStyle(c.style);
    // Setting the client size after the style checks that each frame still leaves exactly 120 × 80
    // inside.
    f->SetClientWidth(120);
    f->SetClientHeight(80);
    DWORD style = static_cast<DWORD>(GetWindowLongW(f->Handle(), GWL_STYLE));
    EXPECT_EQ(style & c.has, c.has) << static_cast<int>(c.style);
    EXPECT_EQ(style & c.hasNot, 0u) << static_cast<int>(c.style);
    RECT r;
    GetClientRect(f->Handle(), &r);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 80);
    Free(f);
  }
  TForm* top = New<TForm>(nullptr, 0);
  top->SetFormStyle(TFormStyle::fsStayOnTop);
  EXPECT_TRUE(GetWindowLongW(top->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  Free(top);
}

TEST(Form, ConstraintsLimitTheSizeSetAndTheSizeTheUserDrags) {
  TForm* f = New<TForm>(nullptr, 0);
  f->SetBorderStyle(TFormBorderStyle::bsNone);
  f->Constraints()->SetMinWidth(200);
  f->Constraints()->SetMinHeight(150);
  // The width of 100 is raised to the 200 minimum, while the height of 400 is above its minimum of
  // 150 and stays.
  f->SetBounds(0, 0, 100, 400);
  EXPECT_EQ(f->Width(), 200);
  EXPECT_EQ(f->Height(), 400);
  MINMAXINFO info{};
  // The same minimums reach the window system as the smallest size the user can drag to.
  SendMessageW(f->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMinTrackSize.x, 200);
  EXPECT_EQ(info.ptMinTrackSize.y, 150);
  Free(f);
}

TEST(Form, ShowingGoesThroughShowingChangedSoAFormCanOverrideIt) {
  struct TQuietForm : TForm {
    explicit TQuietForm(TComponent* o) : TForm(o, 0) {}
    int changes = 0;
    void ShowingChanged(TMessage& m) override {
      ++changes;
      // When showing, it shows without activating instead of calling the base class; hiding goes
      // through the base class. Each change calls it once.
      if (Showing())
        ShowWindow(Handle(), SW_SHOWNOACTIVATE);
      else
        TForm::ShowingChanged(m);
    }
  };
  auto* f = New<TQuietForm>(nullptr);
  f->SetBorderStyle(TFormBorderStyle::bsNone);
  f->Show();
  EXPECT_EQ(f->changes, 1);
  EXPECT_TRUE(IsWindowVisible(f->Handle()));
  f->Hide();
  EXPECT_EQ(f->changes, 2);
  EXPECT_FALSE(IsWindowVisible(f->Handle()));
  Free(f);
}

TEST(Form, PrintClientPaintsTheFormColourForOthers) {
  TForm* f = New<TForm>(nullptr, 0);
  f->SetBorderStyle(TFormBorderStyle::bsNone);
  f->SetBounds(0, 0, 20, 20);
  f->SetColor(clPurple);
  TBitmap b;
  b.SetSize(20, 20);
  // The form paints its background colour into a bitmap's device context that belongs to the
  // caller.
  SendMessageW(f->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(b.Canvas()->Handle()),
               PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(b.Canvas()->Pixel(10, 10), clPurple);
  Free(f);
}

}  // namespace
}  // namespace kelm::test
