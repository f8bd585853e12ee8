// The header's input with real mouse input (SendInput) under the window
// system: a borderless form at (0, 0) holding a borderless tree with a
// 20-pixel header of three 80-pixel columns. Screen and window coordinates
// coincide, so the header band is y 0..19 and column 0's border is x 80.
// Class names differ from other test files': the Windows builds may merge
// handler thunks of same-named classes in unnamed namespaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "classlib/forms.h"
#include "lazytree/header_input.h"
#include "lazytree/header_paint.h"
#include "lazytree/lazy_string_tree.h"
#include "message_pump.h"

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

class TWideTexts : public TObject {
 public:
  void GetText(TBaseLazyTree*, PLazyNode, TColumnIndex column, TLTTextType, std::u16string& s) {
    s = column == 0 ? u"WWWWWWWWWWWWWWWWWWWWWWWW" : u"x";
  }
};

void HeaderMouse(int x, int y, DWORD flags = 0) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65536 + w - 1) / w;
  in.mi.dy = (y * 65536 + h - 1) / h;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
  PumpPending();
}

class HeaderInput : public ::testing::Test {
 protected:
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(0, 0, 400, 300);
    tree = New<THeaderInputTree>(form);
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

TEST_F(HeaderInput, MessagesFarOutsideDoNothingWrong) {
  for (LPARAM p : {MAKELPARAM(-30000, -30000), MAKELPARAM(30000, 30000), MAKELPARAM(0, 0)}) {
    for (UINT msg :
         {UINT(WM_NCLBUTTONDOWN), UINT(WM_NCMOUSEMOVE), UINT(WM_NCLBUTTONUP), UINT(WM_LBUTTONDOWN),
          UINT(WM_MOUSEMOVE), UINT(WM_LBUTTONUP), UINT(WM_NCLBUTTONDBLCLK)})
      SendMessageW(tree->Handle(), msg, HTBORDER, p);
  }
  EXPECT_FALSE(Tracking());
  EXPECT_EQ(Width0(), kInputCell);
  EXPECT_NE(GetCapture(), tree->Handle());
}

}  // namespace
}  // namespace kelm::lazytree
