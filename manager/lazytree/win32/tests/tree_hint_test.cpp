// The tree's hints as the class library's hint machinery asks for them
// (CM_HINTSHOW) and shows them (the tree's hint window): the control's
// short hint, a cut-off cell's tooltip right over its text, none for a
// cell that fits, a column's hint over the header, the desktop corner,
// and a fade whose last frame on the screen is the hint itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "classlib/forms.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_hint_window.h"
#include "message_pump.h"
#include "tree_input_support.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::THintInfo;
using test::PumpFor;

// Tests how the lazy string tree answers and shows hints, on a shown form built by TInputForm
// whose tree takes its cell texts from a (node, column) map. Ask fills a THintInfo the way the
// hint machinery would and sends CM_HINTSHOW, and the tests read a zero result as a hint to show.
// Show sizes the hint window with CalcHintRect, moves it to HintPos, activates it and returns the
// window's screen rectangle. CM_HINTSHOWPAUSE is sent directly, and fades run inside
// ActivateHintData. TColumnTexts::GetText leaves the text untouched for a pair with no entry.
class TColumnTexts : public TObject {
 public:
  // Keyed by node and column, so two cells of one row can carry different texts; a cell with no
  // entry keeps whatever text the tree passed in.
  std::map<std::pair<PLazyNode, TColumnIndex>, std::u16string> texts;
  void GetText(TBaseLazyTree*, PLazyNode node, TColumnIndex column, TLTTextType,
               std::u16string& text) {
    auto it = texts.find({node, column});
    if (it != texts.end()) text = it->second;
  }
};

// A derived tree's own hint window class.
class TOwnHintWindow : public TLazyTreeHintWindow {
  // Registers the class with the class machinery, so StaticClass gives a class distinct from its
  // base that the derived-tree test can compare.
  CL_DECLARE_CLASS(TOwnHintWindow, TLazyTreeHintWindow)
 public:
  using TLazyTreeHintWindow::TLazyTreeHintWindow;
};
CL_CLASS(TOwnHintWindow) {}

// The tree the derived-class test builds; its only change is the hint window class it reports.
class TOwnHintTree : public TLazyStringTree {
 public:
  using TLazyStringTree::TLazyStringTree;
  // CM_HINTSHOW reports this class in HintWindowClass, so a derived tree's tooltip comes in
  // TOwnHintWindow instead of the base window class.
  classlib::TClass GetHintWindowClass() const override { return TOwnHintWindow::StaticClass(); }
};

class TreeHint : public ::testing::Test {
 protected:
  // The text handler and ShowHint are set before the form shows. Rows are 20 pixels high, so a
  // client y of 10 lies in the first row.
  void SetUp() override {
    ui.Make();
    tree = ui.tree;
    tree->OnGetText = EventOf<&TColumnTexts::GetText>(&cells);
    tree->SetShowHint(true);
    ui.Show();
    tree->SetDefaultNodeHeight(20);
  }
  // Frees the hint window that Show or a test created, then the form, which owns the tree.
  void TearDown() override {
    classlib::Free(window);
    classlib::Free(ui.form);
  }
  // The tree's answer for the mouse at a client point.
  LRESULT Ask(THintInfo& info, int x, int y) {
    info.HintControl = tree;
    // The cursor goes in client coordinates, as the tree reads them.
    info.CursorPos = TPoint{x, y};
    POINT screen{x, y};
    ClientToScreen(tree->Handle(), &screen);
    // The hint is placed 20 pixels below the cursor on the screen; with the client origin at
    // screen (100, 100), (10, 10) gives HintPos (110, 130).
    info.HintPos = TPoint{screen.x, screen.y + 20};
    info.HintMaxWidth = GetSystemMetrics(SM_CXSCREEN);
    // Starts from the short hint, as the library does, so the tree only has to change it or
    // refuse.
    info.HintStr = classlib::GetShortHint(tree->Hint());
    return tree->Perform(classlib::CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  }
  // Shown as the library shows it; the window's screen rectangle.
  RECT Show(THintInfo& info) {
    // Created once and reused, so the second Show of a test, or a window a test made itself, is
    // the same window.
    if (!window) window = classlib::New<TLazyTreeHintWindow>(nullptr);
    // CalcHintRect returns only a size at the origin; the offset moves it to HintPos.
    TRect r = window->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
    OffsetRect(&r, info.HintPos.x, info.HintPos.y);
    window->ActivateHintData(r, info.HintStr, info.HintData);
    // Lets activation and painting finish before the rectangle is read.
    PumpFor(30);
    RECT shown{};
    GetWindowRect(window->Handle(), &shown);
    return shown;
  }
  // Adds one column per width and shows the header; UpdateScrollBars makes the new widths count
  // before any hit test or display rectangle.
  void Columns(std::initializer_list<int> widths) {
    TLTHeader* header = tree->HeaderObject();
    for (int w : widths) header->Columns()->Add()->SetWidth(w);
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible});
    tree->UpdateScrollBars(true);
  }

  input::TInputForm ui;
  TLazyStringTree* tree = nullptr;
  TColumnTexts cells;
  TLazyTreeHintWindow* window = nullptr;
};

TEST_F(TreeHint, DefaultModeShowsTheShortHint) {
  tree->SetHint(u"Snapshots|All snapshots of the system volume");
  // One row, so (10, 10) lies over a node.
  tree->AddChild(nullptr);
  THintInfo info;
  ASSERT_EQ(Ask(info, 10, 10), 0);
  // Only the part before the bar is the short hint.
  EXPECT_EQ(info.HintStr, u"Snapshots");
  // The default mode attaches no hint data.
  EXPECT_EQ(info.HintData, nullptr);
  tree->SetShowHint(false);
  EXPECT_NE(Ask(info, 10, 10), 0) << "no hint without ShowHint";
}

TEST_F(TreeHint, ACutOffCellGetsATooltipOverItsTextAndAFittingOneNone) {
  // Column 0 spans x 0..59 and column 1 spans 60..179.
  Columns({60, 120});
  PLazyNode node = tree->AddChild(nullptr);
  // The first text is far wider than 60 pixels; "fits" fits in 120.
  cells.texts[{node, 0}] = u"a text far too long for its cell";
  cells.texts[{node, 1}] = u"fits";
  tree->HintMode = TBaseLazyTree::hmTooltip;
  // The text rectangle of column 0, which the shown tooltip has to frame.
  const TRect text = tree->GetDisplayRect(node, 0, true, true);
  THintInfo info;
  // x 40 lies in column 0, and y is the middle of the row.
  ASSERT_EQ(Ask(info, 40, (text.top + text.bottom) / 2), 0);
  EXPECT_EQ(info.HintWindowClass, TLazyTreeHintWindow::StaticClass());
  RECT shown = Show(info);
  POINT origin{text.left, text.top};
  ClientToScreen(tree->Handle(), &origin);
  // The window starts one pixel above and to the left of the text and is two pixels wider and
  // taller. A 100 by 16 text rectangle gives a 102 by 18 window.
  EXPECT_EQ(shown.left, origin.x - 1);
  EXPECT_EQ(shown.top, origin.y - 1);
  EXPECT_EQ(shown.right - shown.left, text.right - text.left + 2);
  EXPECT_EQ(shown.bottom - shown.top, text.bottom - text.top + 2);
  EXPECT_EQ(window->HintData().HintText, u"a text far too long for its cell");

  THintInfo fitting;
  // x 100 lies in column 1, whose text fits, so no tooltip is given.
  EXPECT_NE(Ask(fitting, 100, (text.top + text.bottom) / 2), 0) << "the second cell fits";
}

// A shown hint stays up through keys and moves over a frame; a press ends
// it, and a hidden window leaves every message to the library's test.
TEST_F(TreeHint, KeysAndFrameMovesLeaveAShownHintUp) {
  tree->SetHint(u"Snapshots");
  tree->AddChild(nullptr);
  THintInfo info;
  ASSERT_EQ(Ask(info, 10, 10), 0);
  Show(info);
  ASSERT_TRUE(IsWindowVisible(window->Handle()));
  // For each message: whether IsHintMsg reports it while the hint is visible (shownEnds) and once
  // it is hidden (hiddenEnds).
  struct TCase {
    UINT message;
    bool shownEnds, hiddenEnds;
  } cases[] = {
      {WM_KEYDOWN, false, true},   {WM_CHAR, false, true},         {WM_SYSKEYUP, false, true},
      {0x108, false, true},        {WM_NCMOUSEMOVE, false, false}, {WM_LBUTTONDOWN, true, true},
      {WM_MOUSEWHEEL, true, true}, {WM_MOUSEMOVE, false, false},
  };
  for (const TCase& c : cases) {
    MSG msg{};
    msg.message = c.message;
    EXPECT_EQ(window->IsHintMsg(msg), c.shownEnds) << std::hex << c.message << " shown";
  }
  // Hidden directly, so that only the window's visibility changes between the two loops.
  ShowWindow(window->Handle(), SW_HIDE);
  for (const TCase& c : cases) {
    MSG msg{};
    msg.message = c.message;
    EXPECT_EQ(window->IsHintMsg(msg), c.hiddenEnds) << std::hex << c.message << " hidden";
  }
}

TEST_F(TreeHint, ADerivedTreesTooltipComesInItsOwnHintWindowClass) {
  // A second tree on the same form; the fixture's tree stays on the form and is freed with it.
  tree = classlib::New<TOwnHintTree>(ui.form);
  tree->SetParent(ui.form);
  tree->SetBounds(0, 0, 300, 200);
  tree->OnGetText = EventOf<&TColumnTexts::GetText>(&cells);
  tree->SetShowHint(true);
  Columns({60, 120});
  PLazyNode node = tree->AddChild(nullptr);
  cells.texts[{node, 0}] = u"a text far too long for its cell";
  tree->HintMode = TBaseLazyTree::hmTooltip;
  const TRect text = tree->GetDisplayRect(node, 0, true, true);
  THintInfo info;
  ASSERT_EQ(Ask(info, 40, (text.top + text.bottom) / 2), 0);
  // The class comes from the GetHintWindowClass override.
  EXPECT_EQ(info.HintWindowClass, TOwnHintWindow::StaticClass());
}

// Over a header with columns and hoShowHint a hint shows at once while no
// tree's hint window exists in the process; a tree window going in the
// middle of a hint animation counts as its hint window going.
TEST_F(TreeHint, AHintOverTheHeaderShowsAtOnceWhileNoHintWindowExists) {
  Columns({80, 80});
  TLTHeader* header = tree->HeaderObject();
  // Moves the real cursor to the client point and asks for the pause with 500 ms. A result of 0
  // means the hint shows at once; 500 means the tree left the pause unchanged.
  auto pause = [&](int x, int y) {
    POINT screen{x, y};
    ClientToScreen(tree->Handle(), &screen);
    SetCursorPos(screen.x, screen.y);
    int value = 500;
    tree->Perform(classlib::CM_HINTSHOWPAUSE, 0, reinterpret_cast<LPARAM>(&value));
    return value;
  };
  // No hint window left over from earlier tests.
  classlib::Free(classlib::New<TLazyTreeHintWindow>(nullptr));
  // y of -3 is above the client area, over the header.
  EXPECT_EQ(pause(40, -3), 500) << "not without hoShowHint";
  header->SetOptions(header->Options() + TLTHeaderOptions{hoShowHint});
  EXPECT_EQ(pause(40, -3), 0);
  // Over the rows the header rule does not apply.
  EXPECT_EQ(pause(40, 10), 500) << "over the rows";

  // While this hint window lives, the header hint waits for the normal pause.
  window = classlib::New<TLazyTreeHintWindow>(nullptr);
  EXPECT_EQ(pause(40, -3), 500) << "a hint window exists";
  auto* other = classlib::New<TLazyStringTree>(ui.form);
  other->SetParent(ui.form);
  other->HandleNeeded();
  // The other tree is freed while its state says it is animating.
  other->DoStateChange({tsInAnimation});
  classlib::Free(other);
  EXPECT_EQ(pause(40, -3), 0) << "a tree window went during an animation";
  // Creating and freeing one more hint window also brings back the immediate hint, although
  // `window` is still alive.
  classlib::Free(classlib::New<TLazyTreeHintWindow>(nullptr));
  EXPECT_EQ(pause(40, -3), 0) << "the hint window went";

  // Without columns, the header gives no immediate hint.
  header->Columns()->Clear();
  EXPECT_EQ(pause(40, -3), 500) << "no columns";
}

// Column 1 spans x 80..159, so x 120 is over it and x 40 is over column 0, which has no hint.
TEST_F(TreeHint, AColumnsHintShowsOverTheHeader) {
  Columns({80, 80});
  tree->HeaderObject()->Columns()->Items(1)->SetHint(u"Created");
  tree->HeaderObject()->SetOptions(tree->HeaderObject()->Options() + TLTHeaderOptions{hoShowHint});
  THintInfo info;
  ASSERT_EQ(Ask(info, 120, -3), 0);
  EXPECT_EQ(info.HintStr, u"Created");
  THintInfo none;
  EXPECT_NE(Ask(none, 40, -3), 0) << "a column without a hint";
}

TEST_F(TreeHint, AHintAtTheDesktopCornerStaysOnIt) {
  RECT desk{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
  window = classlib::New<TLazyTreeHintWindow>(nullptr);
  // Sized first, in the same order Show uses.
  window->CalcHintRect(400, u"corner", nullptr);
  window->ActivateHintData(
      TRect{desk.right - 10, desk.bottom - 5, desk.right + 50, desk.bottom + 15}, u"corner",
      nullptr);
  RECT shown{};
  GetWindowRect(window->Handle(), &shown);
  EXPECT_EQ(shown.right, desk.right);
  EXPECT_EQ(shown.bottom, desk.bottom);
  EXPECT_EQ(shown.right - shown.left, 60);
}

TEST_F(TreeHint, AFadeEndsShowingTheHint) {
  // A 30 ms fade, so the test waits only briefly.
  tree->HintAnimation = hatFade;
  tree->SetAnimationDuration(30);
  TLTHintData data;
  // The hint data names the tree, whose animation settings the test set.
  data.Tree = tree;
  data.DefaultHint = u"Fading";
  window = classlib::New<TLazyTreeHintWindow>(nullptr);
  TRect r = window->CalcHintRect(400, u"Fading", &data);
  OffsetRect(&r, 200, 200);
  window->ActivateHintData(r, u"Fading", &data);
  // ActivateHintData returns only after the fade, with the animation state cleared.
  EXPECT_FALSE(tree->States().Contains(tsInAnimation));
  // Read from the screen: the frame's black pen and the hint colour inside.
  HDC screen = GetDC(nullptr);
  // The corner pixel lies on the frame; the inside pixel is one row down and two columns in from
  // the right.
  const COLORREF corner = GetPixel(screen, r.left, r.top);
  const COLORREF inside = GetPixel(screen, r.right - 2, r.top + 1);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(corner, RGB(0, 0, 0));
  EXPECT_EQ(inside, GetSysColor(COLOR_INFOBK));
}

// Frees the tree when its posted message arrives (pumped inside the fade).
TLazyStringTree* treeToFree = nullptr;
// Frees the tree on the first WM_APP only; all other messages go to the default procedure.
LRESULT CALLBACK FreeTreeProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP && treeToFree) {
    classlib::Free(treeToFree);
    treeToFree = nullptr;
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

TEST_F(TreeHint, ATreeFreedDuringItsHintFadeEndsTheFadeUntouched) {
  tree->HintAnimation = hatFade;
  // A long fade, so only an early end can keep the elapsed time under a second.
  tree->SetAnimationDuration(1000);
  TLTHintData data;
  data.Tree = tree;
  data.DefaultHint = u"Going";
  window = classlib::New<TLazyTreeHintWindow>(nullptr);
  TRect r = window->CalcHintRect(400, u"Going", &data);
  OffsetRect(&r, 200, 200);
  // A message-only STATIC window, subclassed so that the posted message reaches FreeTreeProc.
  HWND freer =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(freer, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FreeTreeProc));
  treeToFree = tree;
  // Posted before activation, so the message is waiting when the fade's own pumping dispatches it.
  PostMessageW(freer, WM_APP, 0, 0);
  const DWORD start = GetTickCount();
  window->ActivateHintData(r, u"Going", &data);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(treeToFree, nullptr) << "the tree went during the fade";
  EXPECT_LT(elapsed, 1000u) << "the 2-second fade stopped with its tree";
  // The hint data no longer points at the freed tree.
  EXPECT_EQ(window->HintData().Tree, nullptr);
  // The tree is gone; TearDown then frees only the hint window and the form.
  tree = nullptr;
  DestroyWindow(freer);
}

}  // namespace
}  // namespace kelm::lazytree
