// The header's input with real mouse input (SendInput) under the window
// system: a borderless form at (0, 0) holding a borderless tree with a
// 20-pixel header of three 80-pixel columns. Screen and window coordinates
// coincide, so the header band is y 0..19 and column 0's border is x 80.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "classlib/forms.h"
#include "classlib/menus.h"
#include "lazytree/drag_image.h"
#include "lazytree/header_input.h"
#include "lazytree/header_paint.h"
#include "lazytree/lazy_string_tree.h"
#include "lazytree/tree_hint_window.h"
#include "message_pump.h"
#include "screen_mouse.h"

namespace kelm::lazytree {
namespace {

using classlib::EventOf;
using classlib::New;
using classlib::TForm;
using test::PumpPending;
using test::PumpUntil;

constexpr int kInputCell = 80;
constexpr int kInputBand = 20;

class THeaderInputTree : public TLazyStringTree {
 public:
  using TLazyStringTree::TLazyStringTree;
  // Told after each step of an animated width change, with its number.
  std::function<void(int)> onAnimationStep;
  int animationSteps = 0;
  void HeaderAnimationStep(int column, int edge, int dx) override {
    TLazyStringTree::HeaderAnimationStep(column, edge, dx);
    ++animationSteps;
    if (onAnimationStep) onAnimationStep(animationSteps);
  }
};

class TTrackEvents : public TObject {
 public:
  int before = 0, after = 0, afterColumn = -1;
  void Before(TLTHeader*, TColumnIndex, TShiftState) { ++before; }
  void After(TLTHeader*, TColumnIndex column) {
    ++after;
    afterColumn = column;
  }
};

// What the header's drag, height and popup events report.
class THeaderDragEvents : public TObject {
 public:
  int dragged = 0, draggedColumn = -1, oldPosition = -1;
  int out = 0, outColumn = -1;
  TPoint outPoint{};
  int clicks = 0;
  int heightBefore = 0, heightAfter = 0;
  std::vector<std::pair<PLazyNode, TColumnIndex>> asked;
  bool refuseDrag = false;
  HWND menuOwner = nullptr;
  int popups = 0;
  classlib::TComponent* popupComponent = nullptr;
  classlib::TPopupMenu* menu = nullptr;
  void Dragged(TLTHeader*, TColumnIndex column, int old) {
    ++dragged;
    draggedColumn = column;
    oldPosition = old;
  }
  void DraggedOut(TLTHeader*, TColumnIndex column, TPoint p) {
    ++out;
    outColumn = column;
    outPoint = p;
  }
  void Click(TLTHeader*, TColumnIndex, TMouseButton, TShiftState, int, int) { ++clicks; }
  void BeforeHeight(TLTHeader*, TShiftState) { ++heightBefore; }
  void AfterHeight(TLTHeader*) { ++heightAfter; }
  void GetPopup(TBaseLazyTree*, PLazyNode node, TColumnIndex column, const TPoint&, bool&,
                classlib::TPopupMenu*& m) {
    asked.emplace_back(node, column);
    m = menu;
  }
  // The menu's modal loop ends on a posted Escape.
  void Popup(TObject*) {
    ++popups;
    popupComponent = menu->PopupComponent();
    PostMessageW(menuOwner, WM_KEYDOWN, VK_ESCAPE, 0);
  }
  void Dragging(TLTHeader*, TColumnIndex, bool& allowed) { allowed = !refuseDrag; }
};

class TWideTexts : public TObject {
 public:
  void GetText(TBaseLazyTree*, PLazyNode, TColumnIndex column, TLTTextType, std::u16string& s) {
    s = column == 0 ? u"WWWWWWWWWWWWWWWWWWWWWWWW" : u"x";
  }
};

void HeaderMouse(int x, int y, DWORD flags = 0) { test_input::ScreenMouse(x, y, flags); }

// A popup menu of one item, "Columns" (not owned by anything).
classlib::TPopupMenu* NewColumnsMenu() {
  classlib::TPopupMenu* menu = New<classlib::TPopupMenu>(nullptr);
  classlib::TMenuItem* item = New<classlib::TMenuItem>(nullptr);
  item->SetCaption(u"Columns");
  menu->Items()->Add(item);
  return menu;
}

class HeaderInput : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(0, 0, 400, 300);
    tree = MakeTree(form);
    tree->SetParent(form);
    tree->SetBorderStyle(classlib::TBorderStyle::bsNone);
    tree->SetBounds(0, 0, 300, 200);
    header = tree->HeaderObject();
    for (int i = 0; i < 3; ++i) header->Columns()->Add()->SetWidth(kInputCell);
    header->SetStyle(TLTHeaderStyle::hsXPStyle);
    header->SetHeight(kInputBand);
    header->SetOptions(header->Options() + TLTHeaderOptions{hoVisible, hoColumnResize});
    tree->OnBeforeColumnWidthTracking = EventOf<&TTrackEvents::Before>(&events);
    tree->OnAfterColumnWidthTracking = EventOf<&TTrackEvents::After>(&events);
    form->Show();
    PumpPending();
  }
  void TearDown() override {
    HeaderMouse(390, 290, MOUSEEVENTF_LEFTUP);
    classlib::Free(form);
  }
  virtual THeaderInputTree* MakeTree(TForm* owner) { return New<THeaderInputTree>(owner); }
  int Width0() const { return header->Columns()->Items(0)->Width(); }
  bool Tracking() const { return header->InputStates != 0; }
  // Presses on column 0's border (from: the press's offset from the edge,
  // inside the tolerance) and moves the mouse to x.
  void DragBorderTo(int x, int from = -1) {
    HeaderMouse(kInputCell + from, 10);
    HeaderMouse(kInputCell + from, 10, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(PumpUntil([&] { return Tracking(); }));
    HeaderMouse(x, 10);
    ASSERT_TRUE(PumpUntil([&] { return Width0() == x; })) << Width0();
  }

  TForm* form = nullptr;
  THeaderInputTree* tree = nullptr;
  TLTHeader* header = nullptr;
  TTrackEvents events;
};

TEST_F(HeaderInput, BorderDragResizesWithTheWindowFollowing) {
  // Unthemed: the hand-drawn splitter shows where the band was painted.
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() -
                                       TLTPaintOptions{toThemeAware});
  DragBorderTo(110);
  EXPECT_EQ(GetCapture(), tree->Handle());
  EXPECT_EQ(events.before, 1);
  // Painted while the button is still down: the splitter sits at the new edge.
  HDC dc = GetWindowDC(tree->Handle());
  EXPECT_EQ(GetPixel(dc, 110 - 2, 8), kXPSplitterDark);
  EXPECT_EQ(GetPixel(dc, kInputCell - 2, 8), kXPFillNormal);
  ReleaseDC(tree->Handle(), dc);
  HeaderMouse(130, 10);
  ASSERT_TRUE(PumpUntil([&] { return Width0() == 130; }));
  HeaderMouse(130, 10, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(PumpUntil([&] { return !Tracking(); }));
  EXPECT_EQ(Width0(), 130);
  EXPECT_EQ(events.after, 1);
  EXPECT_EQ(events.afterColumn, 0);
  EXPECT_NE(GetCapture(), tree->Handle());
  // Moves after the release leave the width alone.
  HeaderMouse(150, 10);
  PumpPending();
  EXPECT_EQ(Width0(), 130);
  EXPECT_EQ(header->Columns()->Items(1)->Width(), kInputCell);
}

// A derived header whose override points each change what the input does
// when told to; every call is counted by name.
class TOverridingHeader : public TLTHeader {
  CL_DECLARE_CLASS(TOverridingHeader, TLTHeader)
 public:
  enum TWhat {
    kNone,
    kRefuseWidth,
    kMoveTrackPoint,
    kRefuseHeight,
    kRefuseFit,
    kRefuseEdge,
    kMenu
  };
  TWhat what = kNone;
  std::map<std::string, int> calls;
  classlib::TPopupMenu* menu = nullptr;
  bool DoColumnWidthTracking(int column, TShiftState shift, int& trackX, int& trackY, int x,
                             int y) override {
    ++calls["width"];
    if (what == kRefuseWidth) return false;
    if (what == kMoveTrackPoint) trackX = -20;
    return TLTHeader::DoColumnWidthTracking(column, shift, trackX, trackY, x, y);
  }
  bool DoHeaderHeightTracking(int& x, int& y, TShiftState shift) override {
    ++calls["height"];
    return what != kRefuseHeight && TLTHeader::DoHeaderHeightTracking(x, y, shift);
  }
  bool DoColumnWidthDblClickResize(int column, int x, int y, TShiftState shift) override {
    ++calls["fit"];
    return what != kRefuseFit && TLTHeader::DoColumnWidthDblClickResize(column, x, y, shift);
  }
  bool DoHeaderHeightDblClickResize(int x, int y, TShiftState shift) override {
    ++calls["edge"];
    return what != kRefuseEdge && TLTHeader::DoHeaderHeightDblClickResize(x, y, shift);
  }
  classlib::TPopupMenu* DoGetPopupMenu(int column, int x, int y) override {
    ++calls["menu"];
    return what == kMenu ? menu : TLTHeader::DoGetPopupMenu(column, x, y);
  }
  // Every message the tree hands over, by number; a right button release
  // is kept from everyone else when told to.
  std::map<UINT, int> messages;
  bool keepRightButtonUp = false;
  bool DispatchHeaderMessage(classlib::TMessage& m) override {
    ++messages[m.Msg];
    if (keepRightButtonUp && m.Msg == WM_NCRBUTTONUP) {
      m.Result = 0;
      return true;
    }
    return TLTHeader::DispatchHeaderMessage(m);
  }
};

}  // namespace
CL_CLASS(TOverridingHeader) {}
namespace {

class TOverridingHeaderTree : public THeaderInputTree {
 public:
  using THeaderInputTree::THeaderInputTree;
  classlib::TClass GetHeaderClass() const override { return TOverridingHeader::StaticClass(); }
};

class TMenuShown : public TObject {
 public:
  int shown = 0;
  HWND owner = nullptr;
  // The menu's modal loop ends on a posted Escape.
  void Popup(TObject*) {
    ++shown;
    PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
  }
};

class THeaderMouseUps : public TObject {
 public:
  int ups = 0;
  void Up(TLTHeader*, TMouseButton, TShiftState, int, int) { ++ups; }
};

class DerivedHeaderInput : public HeaderInput {
 protected:
  THeaderInputTree* MakeTree(TForm* owner) override { return New<TOverridingHeaderTree>(owner); }
  TOverridingHeader& Header() { return *static_cast<TOverridingHeader*>(header); }
  // A press and release at (x, y), twice for a double click.
  static void ClickAt(int x, int y, int times) {
    HeaderMouse(x, y);
    for (int i = 0; i < times; ++i) {
      HeaderMouse(x, y, MOUSEEVENTF_LEFTDOWN);
      HeaderMouse(x, y, MOUSEEVENTF_LEFTUP);
    }
  }
  // Presses at (x, y) and moves to (toX, toY), the button held.
  void PressAndMove(int x, int y, int toX, int toY) {
    HeaderMouse(x, y);
    HeaderMouse(x, y, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(PumpUntil([&] { return Tracking(); }));
    HeaderMouse(toX, toY);
  }
  void Release(int x, int y) {
    HeaderMouse(x, y, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpUntil([&] { return !Tracking(); }));
  }
};

TEST_F(DerivedHeaderInput, ItsOverridesChangeWhatTheInputDoes) {
  ASSERT_EQ(header->ClassType(), TOverridingHeader::StaticClass());
  TWideTexts texts;
  tree->OnGetText = EventOf<&TWideTexts::GetText>(&texts);
  tree->AddChild(nullptr);
  header->SetOptions(header->Options() +
                     TLTHeaderOptions{hoDblClickResize, hoHeightResize, hoHeightDblClickResize});
  classlib::TPopupMenu* menu = NewColumnsMenu();
  TMenuShown shown;
  shown.owner = tree->Handle();
  menu->OnPopup = EventOf<&TMenuShown::Popup>(&shown);
  Header().menu = menu;
  struct TRow {
    const char* name;
    TOverridingHeader::TWhat what;
    const char* call;  // the override the input reaches
    std::function<void()> act;
    std::function<bool()> done;  // waited for, then checked
  };
  // Presses at least 3 pixels apart, so no two rows make a double click.
  const std::vector<TRow> rows = {
      {"a refused width tracking", TOverridingHeader::kRefuseWidth, "width",
       [&] { PressAndMove(78, 10, 110, 10); }, [&] { return Width0() == kInputCell; }},
      {"a moved track point", TOverridingHeader::kMoveTrackPoint, "width",
       [&] { PressAndMove(81, 10, 110, 10); }, [&] { return Width0() == 130; }},
      {"a refused border double click", TOverridingHeader::kRefuseFit, "fit",
       [&] { ClickAt(84, 10, 2); }, [&] { return Width0() == kInputCell; }},
      {"a refused height tracking", TOverridingHeader::kRefuseHeight, "height",
       [&] { PressAndMove(30, kInputBand, 30, 30); },
       [&] { return header->Height() == kInputBand; }},
      {"a refused bottom edge double click", TOverridingHeader::kRefuseEdge, "edge",
       [&] { ClickAt(60, kInputBand, 2); }, [&] { return header->Height() == kInputBand; }},
      {"its own popup menu", TOverridingHeader::kMenu, "menu",
       [&] {
         HeaderMouse(170, 10, MOUSEEVENTF_RIGHTDOWN);
         HeaderMouse(170, 10, MOUSEEVENTF_RIGHTUP);
       },
       [&] { return shown.shown == 1; }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    Header().what = row.what;
    Header().calls.clear();
    row.act();
    EXPECT_TRUE(PumpUntil([&] { return Header().calls[row.call] > 0; }));
    PumpPending();
    EXPECT_TRUE(PumpUntil(row.done)) << Width0() << " " << header->Height();
    if (Tracking()) Release(110, 30);
    header->Columns()->Items(0)->SetWidth(kInputCell);
    header->SetHeight(kInputBand);
  }
  Header().what = TOverridingHeader::kNone;
  Header().menu = nullptr;
  classlib::Free(menu);
}

// The tree hands its messages to the header's dispatch before its own
// handling: a derived header that keeps one keeps it from the default
// handling and the tree; passed on, the default handling does its work.
TEST_F(DerivedHeaderInput, TheTreesMessagesReachTheHeadersDispatchFirst) {
  classlib::TPopupMenu* menu = NewColumnsMenu();
  TMenuShown shown;
  shown.owner = tree->Handle();
  menu->OnPopup = EventOf<&TMenuShown::Popup>(&shown);
  header->SetPopupMenu(menu);
  THeaderMouseUps ups;
  tree->OnHeaderMouseUp = EventOf<&THeaderMouseUps::Up>(&ups);
  const auto rightClick = [](int x) {
    HeaderMouse(x, 10);
    HeaderMouse(x, 10, MOUSEEVENTF_RIGHTDOWN);
    HeaderMouse(x, 10, MOUSEEVENTF_RIGHTUP);
  };

  rightClick(170);
  ASSERT_TRUE(PumpUntil([&] { return shown.shown == 1; }));
  EXPECT_GE(Header().messages[WM_NCRBUTTONDOWN], 1);
  EXPECT_GE(Header().messages[WM_NCRBUTTONUP], 1);
  EXPECT_EQ(ups.ups, 1);

  Header().keepRightButtonUp = true;
  Header().messages.clear();
  rightClick(30);
  ASSERT_TRUE(PumpUntil([&] { return Header().messages[WM_NCRBUTTONUP] > 0; }));
  PumpPending();
  EXPECT_EQ(shown.shown, 1) << "kept from the default handling";
  EXPECT_EQ(ups.ups, 1) << "kept from the tree";
  Header().keepRightButtonUp = false;

  // The tree's font change reaches the header as a parent's font change.
  header->SetParentFont(true);
  Header().messages.clear();
  tree->Font()->SetHeight(-19);
  EXPECT_GE(Header().messages[classlib::CM_PARENTFONTCHANGED], 1);
  EXPECT_EQ(header->Font()->Height(), -19);
  header->SetPopupMenu(nullptr);
  classlib::Free(menu);
}

// An animated width change scrolls the band right of the column on the
// window's DC step by step, the uncovered strip in the tree's colour, so
// the screen shows the new layout before the band is painted again.
TEST_F(HeaderInput, AnAnimatedWidthScrollsTheBandBeforeItIsPainted) {
  // Unthemed: the hand-drawn splitter marks where the band was scrolled.
  tree->TreeOptions()->SetPaintOptions(tree->TreeOptions()->PaintOptions() -
                                       TLTPaintOptions{toThemeAware});
  tree->SetColor(0x00FF0000);  // blue
  PumpPending();
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  HDC dc = GetWindowDC(tree->Handle());
  const int oldSplitter = 2 * kInputCell - 2, newSplitter = oldSplitter + 64;
  ASSERT_EQ(GetPixel(dc, oldSplitter, 8), kXPSplitterDark);
  ASSERT_NE(GetPixel(dc, newSplitter, 8), kXPSplitterDark);
  std::vector<COLORREF> atLastStep;
  int widthAtLastStep = 0;
  tree->onAnimationStep = [&](int step) {
    if (step != 32) return;
    widthAtLastStep = Width0();
    for (int x : {newSplitter, kInputCell + 1, kInputCell + 62})
      atLastStep.push_back(GetPixel(dc, x, 8));
  };
  header->Layout().AnimateColumnWidth(0, kInputCell + 64);  // 32 steps of 2
  tree->onAnimationStep = nullptr;
  EXPECT_EQ(tree->animationSteps, 32);
  EXPECT_EQ(widthAtLastStep, kInputCell) << "the width is set after the steps";
  // Column 1's edge moved along; the uncovered strip took the tree's colour.
  EXPECT_EQ(atLastStep, (std::vector<COLORREF>{kXPSplitterDark, RGB(0, 0, 255), RGB(0, 0, 255)}));
  EXPECT_EQ(Width0(), kInputCell + 64);
  // The repaint that follows draws the edge where the steps left it.
  RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(GetPixel(dc, newSplitter, 8), kXPSplitterDark);
  ReleaseDC(tree->Handle(), dc);
  // Without animation no step is taken.
  header->SetOptions(header->Options() + TLTHeaderOptions{hoDisableAnimatedResize});
  header->Layout().AnimateColumnWidth(0, kInputCell);
  EXPECT_EQ(tree->animationSteps, 32);
  EXPECT_EQ(Width0(), kInputCell);
}

TEST_F(HeaderInput, EscapeAndFocusLossEndTracking) {
  // Presses 3 pixels apart, so the second is no double click.
  struct Case {
    UINT end;
    int from;
  } cases[] = {{WM_KEYDOWN, -1}, {WM_KILLFOCUS, 2}};
  for (const Case& c : cases) {
    const UINT end = c.end;
    SCOPED_TRACE(end);
    header->Columns()->Items(0)->SetWidth(kInputCell);
    events.after = 0;
    DragBorderTo(100, c.from);
    SendMessageW(tree->Handle(), end, end == WM_KEYDOWN ? VK_ESCAPE : 0, 0);
    EXPECT_FALSE(Tracking());
    EXPECT_NE(GetCapture(), tree->Handle());
    EXPECT_EQ(events.after, 1);
    // The button still down: further moves track nothing.
    HeaderMouse(140, 10);
    PumpPending();
    EXPECT_EQ(Width0(), 100);
    HeaderMouse(140, 10, MOUSEEVENTF_LEFTUP);
    PumpPending();
  }
}

TEST_F(HeaderInput, ResizeCursorOnlyOverABorder) {
  const HCURSOR split = LoadCursorW(nullptr, IDC_SIZEWE);
  struct Case {
    int x, y;
    bool split;
  } cases[] = {{kInputCell - 1, 10, true}, {40, 10, false}, {kInputCell - 1, 60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    SetCursorPos(c.x, c.y);
    SendMessageW(tree->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(tree->Handle()),
                 MAKELPARAM(HTBORDER, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor() == split, c.split);
  }
  // Without hoColumnResize no border is offered.
  header->SetOptions(header->Options() - TLTHeaderOptions{hoColumnResize});
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  SetCursorPos(kInputCell - 1, 10);
  SendMessageW(tree->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(tree->Handle()),
               MAKELPARAM(HTBORDER, WM_MOUSEMOVE));
  EXPECT_NE(GetCursor(), split);
}

TEST_F(HeaderInput, HoverFollowsTheMouseAndTheTimerClearsIt) {
  header->SetOptions(header->Options() + TLTHeaderOptions{hoHotTrack});
  HeaderMouse(120, 10);
  ASSERT_TRUE(PumpUntil([&] { return header->Layout().HoverIndex == 1; }));
  HeaderMouse(120, 120);  // into the rows: the header timer notices
  ASSERT_TRUE(PumpUntil([&] { return header->Layout().HoverIndex == -1; }));
}

// Over the header with hoShowHint the column's hint shows in the tree's
// hint window, and moving on to the next column shows that one's.
TEST_F(HeaderInput, TheColumnsHintShowsInTheTreesHintWindow) {
  classlib::Application->Initialize();  // the library's hint timers run on its window
  tree->SetShowHint(true);
  tree->SetHint(u"Snapshots");
  header->Columns()->Items(1)->SetHint(u"Created");
  header->Columns()->Items(2)->SetHint(u"Changed");
  header->SetOptions(header->Options() + TLTHeaderOptions{hoShowHint});
  auto shown = [] {
    auto* w = dynamic_cast<TLazyTreeHintWindow*>(classlib::Application->HintWindow());
    return w && w->HandleAllocated() && IsWindowVisible(w->Handle()) ? w->HintData().HintText
                                                                     : std::u16string();
  };
  HeaderMouse(120, 10);
  ASSERT_TRUE(PumpUntil([&] { return shown() == u"Created"; })) << "no column hint";
  HeaderMouse(200, 10);
  ASSERT_TRUE(PumpUntil([&] { return shown() == u"Changed"; }));
  HeaderMouse(390, 290);
  classlib::Application->CancelHint();
}

TEST_F(HeaderInput, DoubleClickOnABorderFitsOnlyThatColumn) {
  TWideTexts texts;
  tree->OnGetText = EventOf<&TWideTexts::GetText>(&texts);
  tree->AddChild(nullptr);
  header->SetOptions(header->Options() + TLTHeaderOptions{hoDblClickResize});
  for (int i = 0; i < 2; ++i) {
    HeaderMouse(kInputCell - 1, 10, MOUSEEVENTF_LEFTDOWN);
    HeaderMouse(kInputCell - 1, 10, MOUSEEVENTF_LEFTUP);
  }
  ASSERT_TRUE(PumpUntil([&] { return Width0() > 2 * kInputCell; })) << Width0();
  EXPECT_FALSE(Tracking());
  EXPECT_EQ(header->Columns()->Items(1)->Width(), kInputCell);
  EXPECT_EQ(header->Columns()->Items(2)->Width(), kInputCell);
}

TEST_F(HeaderInput, BelowTheHeaderOnlyTheFixedAreasEdgeResizes) {
  tree->SetRootNodeCount(3);
  const int rows = 3 * static_cast<int>(tree->DefaultNodeHeight());
  // Screen y of a client row: the client area starts below the band.
  const int row = kInputBand + rows / 2;
  struct Case {
    bool fixed;
    int y;
    bool resizes;
  } cases[] = {
      {true, row, true},
      {false, row, false},                    // no fixed area: the rows' press
      {true, kInputBand + rows + 20, false},  // below the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed * 1000 + c.y);
    TLazyTreeColumn* column = header->Columns()->Items(0);
    column->SetWidth(kInputCell);
    column->SetOptions(c.fixed ? column->Options() + TLTColumnOptions{coFixed}
                               : column->Options() - TLTColumnOptions{coFixed});
    PumpPending();
    HeaderMouse(kInputCell - 1, c.y);
    HeaderMouse(kInputCell - 1, c.y, MOUSEEVENTF_LEFTDOWN);
    HeaderMouse(kInputCell + 25, c.y);
    HeaderMouse(kInputCell + 25, c.y, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpUntil([&] { return !tree->States().Contains(tsLeftButtonDown); }));
    EXPECT_FALSE(Tracking());
    EXPECT_EQ(Width0(), c.resizes ? kInputCell + 25 : kInputCell);
    HeaderMouse(390, 290);  // away, so the next press is no double click
  }
}

TEST_F(HeaderInput, APressOnTheHeaderEndsTheRowsPendingScrollAndEdit) {
  tree->DoStateChange({tsEditPending, tsScrollPending});
  HeaderMouse(2 * kInputCell + 30, 10);
  HeaderMouse(2 * kInputCell + 30, 10, MOUSEEVENTF_LEFTDOWN);
  HeaderMouse(2 * kInputCell + 30, 10, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(PumpUntil([&] { return !tree->States().Contains(tsEditPending); }));
  EXPECT_FALSE(tree->States().Contains(tsScrollPending));
}

TEST_F(HeaderInput, ResizingKeepsTheFixedColumnsWithinTheirShare) {
  TLazyTreeColumn* column = header->Columns()->Items(0);
  column->SetOptions(column->Options() + TLTColumnOptions{coFixed});
  column->SetWidth(120);
  TLTFixedAreaConstraints* limits = header->FixedAreaConstraints();
  limits->SetMaxHeightPercent(50);
  limits->SetMaxWidthPercent(40);  // of 300: 120 fits
  EXPECT_EQ(Width0(), 120);
  tree->SetBounds(0, 0, 200, 200);  // 40 % is now 80
  PumpPending();
  EXPECT_EQ(Width0(), 80);
}

TEST_F(HeaderInput, MessagesFarOutsideDoNothingWrong) {
  for (LPARAM p : {MAKELPARAM(-30000, -30000), MAKELPARAM(30000, 30000), MAKELPARAM(0, 0)}) {
    for (UINT msg : {UINT(WM_NCLBUTTONDOWN), UINT(WM_NCMOUSEMOVE), UINT(WM_NCLBUTTONUP),
                     UINT(WM_LBUTTONDOWN), UINT(WM_MOUSEMOVE), UINT(WM_LBUTTONUP),
                     UINT(WM_NCLBUTTONDBLCLK), UINT(WM_NCRBUTTONDOWN), UINT(WM_NCRBUTTONUP),
                     UINT(WM_NCMBUTTONDOWN), UINT(WM_NCMBUTTONUP), UINT(WM_NCRBUTTONDBLCLK)})
      SendMessageW(tree->Handle(), msg, HTBORDER, p);
  }
  EXPECT_FALSE(Tracking());
  EXPECT_EQ(Width0(), kInputCell);
  EXPECT_NE(GetCapture(), tree->Handle());
}

}  // namespace
}  // namespace kelm::lazytree

namespace kelm::lazytree {
namespace {

// Four 60-pixel columns: position p spans x 60p..60p+59 in the header.
class HeaderDrag : public HeaderInput {
 protected:
  void SetUp() override {
    HeaderInput::SetUp();
    header->Columns()->Add();
    for (int i = 0; i < 4; ++i) header->Columns()->Items(i)->SetWidth(kDragCell);
    header->SetOptions(header->Options() + TLTHeaderOptions{hoDrag});
    tree->OnHeaderDragged = EventOf<&THeaderDragEvents::Dragged>(&drag);
    tree->OnHeaderDraggedOut = EventOf<&THeaderDragEvents::DraggedOut>(&drag);
    tree->OnHeaderClick = EventOf<&THeaderDragEvents::Click>(&drag);
    PumpPending();
  }
  void TearDown() override {
    classlib::Screen->SetDragThreshold(5);
    HeaderInput::TearDown();
  }
  uint8_t States() const { return header->InputStates; }
  uint32_t PositionOf(int column) const { return header->Columns()->Items(column)->Position(); }
  // Presses column 1 at x (apart from the last press, so no double click)
  // and moves past the threshold.
  void TakeColumn1(int x) {
    HeaderMouse(x, 10);
    HeaderMouse(x, 10, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(PumpUntil([&] { return States() == hisColumnDragPending; })) << int(States());
    HeaderMouse(x + 10, 10);
    ASSERT_TRUE(PumpUntil([&] { return States() == hisColumnDragging; })) << int(States());
  }
  void DropAt(int x, int y) {
    HeaderMouse(x, y);
    HeaderMouse(x, y, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpUntil([&] { return States() == 0; }));
  }

  static constexpr int kDragCell = 60;
  THeaderDragEvents drag;
};

TEST_F(HeaderDrag, AColumnDragStartsOnlyPastTheThreshold) {
  classlib::Screen->SetDragThreshold(4);
  struct Case {
    int dx, dy;
    bool drags;
  } cases[] = {{3, 0, false}, {0, 3, false}, {-3, 3, false}, {5, 0, true}, {0, -5, true}};
  int x = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx * 100 + c.dy);
    x += 8;
    HeaderMouse(x, 10);
    HeaderMouse(x, 10, MOUSEEVENTF_LEFTDOWN);
    ASSERT_TRUE(PumpUntil([&] { return States() == hisColumnDragPending; }));
    EXPECT_EQ(GetCapture(), tree->Handle());
    HeaderMouse(x + c.dx, 10 + c.dy);
    PumpPending();
    EXPECT_EQ(States(), c.drags ? hisColumnDragging : hisColumnDragPending);
    if (c.drags) {
      EXPECT_EQ(header->Drag.Column, 1);
      EXPECT_EQ(header->Layout().DownIndex, -1) << "a dragged column is no longer pressed";
    }
    drag.clicks = 0;
    HeaderMouse(x + c.dx, 10 + c.dy, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpUntil([&] { return States() == 0; }));
    // A press that never became a drag is a click; a drag back onto its
    // own column moves nothing.
    EXPECT_EQ(drag.clicks, c.drags ? 0 : 1);
    EXPECT_EQ(drag.dragged, 0);
    EXPECT_EQ(drag.out, 0);
    EXPECT_EQ(PositionOf(1), 1u);
    EXPECT_NE(GetCapture(), tree->Handle());
  }
}

TEST_F(HeaderDrag, DroppingBeforeOrAfterAColumn) {
  // Column 1 dropped on position 3's left or right half.
  struct Case {
    int x;
    uint32_t position;
  } cases[] = {{3 * kDragCell + 10, 2}, {3 * kDragCell + 50, 3}, {10, 0}, {kDragCell - 10, 1}};
  int x = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    header->Columns()->Items(1)->SetPosition(1);
    drag.dragged = 0;
    x += 10;
    TakeColumn1(x);
    // The column's picture starts at its cell and follows the mouse.
    const TLTDragImage& image = tree->HeaderDragImage();
    EXPECT_TRUE(image.Visible());
    EXPECT_EQ(image.DragImageRect().left, kDragCell);
    EXPECT_EQ(image.DragImageRect().top, 0);
    EXPECT_EQ(image.DragImageRect().right, 2 * kDragCell);
    EXPECT_EQ(image.DragImageRect().bottom, kInputBand);
    HeaderMouse(c.x, 10);
    PumpPending();
    EXPECT_EQ(image.DragImageRect().left, kDragCell + c.x - (x + 10));
    DropAt(c.x, 12);
    EXPECT_FALSE(image.Visible());
    EXPECT_EQ(PositionOf(1), c.position);
    EXPECT_EQ(drag.dragged, 1);
    EXPECT_EQ(drag.draggedColumn, 1);
    EXPECT_EQ(drag.oldPosition, 1);
    EXPECT_EQ(header->Drag.DropTarget, -1);
  }
}

TEST_F(HeaderDrag, DroppedOutsideTheWindowKeepsThePositions) {
  header->SetOptions(header->Options() + TLTHeaderOptions{hoRestrictDrag});
  TakeColumn1(90);
  HeaderMouse(3 * kDragCell + 10, 10);
  PumpPending();
  HeaderMouse(350, 250);
  PumpPending();
  // Restricted, the picture moves along the header only.
  EXPECT_EQ(tree->HeaderDragImage().DragImageRect().left, kDragCell + 350 - 100);
  EXPECT_EQ(tree->HeaderDragImage().DragImageRect().top, 0);
  DropAt(350, 250);
  EXPECT_EQ(drag.out, 1);
  EXPECT_EQ(drag.outColumn, 1);
  EXPECT_EQ(drag.outPoint.x, 350);
  EXPECT_EQ(drag.outPoint.y, 250);
  EXPECT_EQ(drag.dragged, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PositionOf(i), uint32_t(i));
}

TEST_F(HeaderDrag, EscapeAndFocusLossEndADrag) {
  int x = 70;
  for (UINT end : {UINT(WM_KEYDOWN), UINT(WM_KILLFOCUS)}) {
    SCOPED_TRACE(end);
    x += 20;
    TakeColumn1(x);
    HeaderMouse(3 * kDragCell + 50, 10);
    PumpPending();
    SendMessageW(tree->Handle(), end, end == WM_KEYDOWN ? VK_ESCAPE : 0, 0);
    EXPECT_EQ(States(), 0);
    EXPECT_FALSE(tree->HeaderDragImage().Visible());
    EXPECT_NE(GetCapture(), tree->Handle());
    HeaderMouse(3 * kDragCell + 50, 10, MOUSEEVENTF_LEFTUP);
    PumpPending();
    EXPECT_EQ(drag.dragged, 0);
    EXPECT_EQ(PositionOf(1), 1u);
  }
}

TEST_F(HeaderDrag, AColumnNotDraggableOrRefusedStaysInPlace) {
  tree->OnHeaderDragging = EventOf<&THeaderDragEvents::Dragging>(&drag);
  struct Case {
    bool draggable, refused;
    int x;
  } cases[] = {{false, false, 70}, {true, true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    TLazyTreeColumn* column = header->Columns()->Items(1);
    column->SetOptions(c.draggable ? column->Options() + TLTColumnOptions{coDraggable}
                                   : column->Options() - TLTColumnOptions{coDraggable});
    drag.refuseDrag = c.refused;
    HeaderMouse(c.x, 10);
    HeaderMouse(c.x, 10, MOUSEEVENTF_LEFTDOWN);
    HeaderMouse(c.x + 40, 10);
    PumpPending();
    EXPECT_NE(States(), hisColumnDragging);
    HeaderMouse(c.x + 40, 10, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(PumpUntil([&] { return States() == 0; }));
    EXPECT_EQ(drag.dragged, 0);
    EXPECT_EQ(PositionOf(1), 1u);
  }
}

TEST_F(HeaderDrag, TheBottomEdgeTracksTheHeightWithinItsLimits) {
  header->SetOptions(header->Options() + TLTHeaderOptions{hoHeightResize});
  header->SetMaxHeight(40);
  tree->OnBeforeHeaderHeightTracking = EventOf<&THeaderDragEvents::BeforeHeight>(&drag);
  tree->OnAfterHeaderHeightTracking = EventOf<&THeaderDragEvents::AfterHeight>(&drag);
  // The split cursors: height over the bottom edge, width over a border.
  struct Cursor {
    int x, y;
    LPCWSTR id;
  } cursors[] = {{30, kInputBand - 1, IDC_SIZENS},
                 {30, kInputBand + 1, IDC_SIZENS},
                 {kDragCell - 1, 10, IDC_SIZEWE},
                 {30, 10, IDC_ARROW}};
  for (const Cursor& c : cursors) {
    SCOPED_TRACE(c.x * 1000 + c.y);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    SetCursorPos(c.x, c.y);
    SendMessageW(tree->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(tree->Handle()),
                 MAKELPARAM(HTBORDER, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, c.id));
  }
  HeaderMouse(30, kInputBand);
  HeaderMouse(30, kInputBand, MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(PumpUntil([&] { return States() == hisHeightTrackPending; }));
  EXPECT_EQ(drag.heightBefore, 1);
  HeaderMouse(30, 30);
  ASSERT_TRUE(PumpUntil([&] { return header->Height() == 30; })) << header->Height();
  EXPECT_EQ(States(), hisHeightTracking);
  HeaderMouse(30, 90);  // past MaxHeight
  ASSERT_TRUE(PumpUntil([&] { return header->Height() == 40; })) << header->Height();
  HeaderMouse(30, 0);  // past MinHeight
  ASSERT_TRUE(PumpUntil([&] { return header->Height() == header->MinHeight(); }))
      << header->Height();
  HeaderMouse(30, 0, MOUSEEVENTF_LEFTUP);
  ASSERT_TRUE(PumpUntil([&] { return States() == 0; }));
  EXPECT_EQ(drag.heightAfter, 1);
  EXPECT_NE(GetCapture(), tree->Handle());
  // The client area starts below the header whatever its height.
  RECT window{}, client{};
  GetWindowRect(tree->Handle(), &window);
  GetClientRect(tree->Handle(), &client);
  EXPECT_EQ(window.bottom - window.top - client.bottom, header->MinHeight());
}

TEST_F(HeaderDrag, ARightClickPopsTheHeadersMenuUp) {
  classlib::TPopupMenu* menu = NewColumnsMenu();
  menu->OnPopup = EventOf<&THeaderDragEvents::Popup>(&drag);
  drag.menu = menu;
  drag.menuOwner = tree->Handle();
  tree->OnGetPopupMenu = EventOf<&THeaderDragEvents::GetPopup>(&drag);
  HeaderMouse(2 * kDragCell + 10, 10);
  HeaderMouse(2 * kDragCell + 10, 10, MOUSEEVENTF_RIGHTDOWN);
  HeaderMouse(2 * kDragCell + 10, 10, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(PumpUntil([&] { return drag.popups == 1; }));
  ASSERT_EQ(drag.asked.size(), 1u);
  EXPECT_EQ(drag.asked[0].first, nullptr);
  EXPECT_EQ(drag.asked[0].second, 2);
  EXPECT_EQ(drag.popupComponent, tree);
  // No menu given: nothing pops up.
  drag.menu = nullptr;
  HeaderMouse(10, 10, MOUSEEVENTF_RIGHTDOWN);
  HeaderMouse(10, 10, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(PumpUntil([&] { return drag.asked.size() >= 2; }));
  EXPECT_EQ(drag.asked[1].first, nullptr);
  EXPECT_EQ(drag.asked[1].second, 0);
  EXPECT_EQ(drag.popups, 1);
  classlib::Free(menu);
}

// A right click takes the header's own menu before asking the tree for
// one; a freed menu is let go, and the tree's answer counts again.
TEST_F(HeaderDrag, TheHeadersOwnMenuComesBeforeTheTreesAnswer) {
  classlib::TPopupMenu* treeMenu = NewColumnsMenu();
  treeMenu->OnPopup = EventOf<&THeaderDragEvents::Popup>(&drag);
  drag.menu = treeMenu;
  drag.menuOwner = tree->Handle();
  tree->OnGetPopupMenu = EventOf<&THeaderDragEvents::GetPopup>(&drag);
  classlib::TPopupMenu* own = NewColumnsMenu();
  TMenuShown shown;
  shown.owner = tree->Handle();
  own->OnPopup = EventOf<&TMenuShown::Popup>(&shown);
  header->SetPopupMenu(own);

  HeaderMouse(2 * kDragCell + 10, 10);
  HeaderMouse(2 * kDragCell + 10, 10, MOUSEEVENTF_RIGHTDOWN);
  HeaderMouse(2 * kDragCell + 10, 10, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(PumpUntil([&] { return shown.shown == 1; }));
  EXPECT_TRUE(drag.asked.empty()) << "the tree is not asked";
  EXPECT_EQ(drag.popups, 0);
  EXPECT_EQ(own->PopupComponent(), tree);

  classlib::Free(own);
  EXPECT_EQ(header->PopupMenu(), nullptr);
  HeaderMouse(10, 10, MOUSEEVENTF_RIGHTDOWN);
  HeaderMouse(10, 10, MOUSEEVENTF_RIGHTUP);
  ASSERT_TRUE(PumpUntil([&] { return drag.popups == 1; }));
  ASSERT_EQ(drag.asked.size(), 1u);
  EXPECT_EQ(drag.asked[0].second, 0);
  EXPECT_EQ(shown.shown, 1);
  classlib::Free(treeMenu);
}

}  // namespace
}  // namespace kelm::lazytree
