// The scene host window on real windows under the test desktop: dirty
// rectangles snapped and dropped, WM_PAINT drawing only what is dirty, the
// queued layered updates drawn once, the layered and the normal road, keys,
// characters, Tab, the IME, the mouse, drops, and frames.
#include <windows.h>

#include <gtest/gtest.h>
#include <imm.h>
#include <shlobj.h>
#undef FindResource

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "classlib/forms.h"
#include "classlib/menus.h"
#include "classlib/streams.h"
#include "classlib/textform.h"
#include "scene/sg_animation_base.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"
#include "scene/sg_selection.h"
#include "scene/sg_style.h"
#include "file_drop_data.h"
#include "message_pump.h"
#include "scene_fakes.h"

namespace kelm::scene {

// A visual object that fills itself with one colour and notes what reaches
// it.
class TSwatch : public TsgVisualObject {
  // Paired with CL_CLASS(TSwatch) further down; the design tests pass TSwatch::StaticClass() to
  // RegisterClasses so that InsertObject and AddObjectClick can build a swatch from the name
  // "TSwatch".
  CL_DECLARE_CLASS(TSwatch, TsgVisualObject)
 public:
  explicit TSwatch(classlib::TComponent* AOwner) : TsgVisualObject(AOwner) {}
  // Opaque blue as 0xAARRGGBB, which is why the tests expect 0xFF0000FFu in the canvas buffer and
  // RGB(0, 0, 255) on the window or screen wherever the root shows.
  TsgColor Color = 0xFF0000FF;
  // Counts every paint; Make checks that it is above zero once the first WM_PAINT has been
  // handled.
  int Paints = 0;
  // The scene's update-rectangle count as seen at the start of each paint, one entry per paint, so
  // a test can tell how many rectangles reached a single pass.
  std::vector<int> RectCountsSeen;
  // Both fields are written as decimal numbers, so the character 'q' with no virtual key is
  // recorded as "down 0 113".
  std::vector<std::string> Keys;  // "down k c" / "up k c"
  // Each MouseWheel call adds one, whether or not the swatch claims the wheel.
  int Wheels = 0;
  // Copied into the handled flag; left false, the test expects the wheel to travel on to the
  // parent.
  bool HandlesWheel = false;
  // Runs once, at the end of the next paint.
  std::function<void()> DuringPaint;
  // Fills the whole local rectangle with Color, passing zero corner radii, so the swatch covers
  // its bounds exactly and a buffer pixel anywhere inside reads back as Color.
  void Paint() override {
    ++Paints;
    // Skipped when the swatch is not in a scene; otherwise the count is taken before drawing, so
    // it shows what the current pass was asked to cover.
    if (Scene()) RectCountsSeen.push_back(Scene()->GetUpdateRectsCount());
    Canvas()->Fill()->SetStyle(sgBrushSolid);
    Canvas()->Fill()->SetSolidColor(Color);
    Canvas()->FillRect(GetLocalRect(), 0, 0, sgAllCorners, 1, sgCornerRound);
    // The callback is moved out and the member reset before it runs, so a paint it triggers from
    // inside finds DuringPaint empty and the callback never runs twice; a moved-from std::function
    // is only left in a valid state, which is why the explicit nullptr is needed.
    if (auto f = std::move(DuringPaint)) {
      DuringPaint = nullptr;
      f();
    }
  }
  // Records the key and character as they arrive; the references are left unchanged, so nothing is
  // consumed here.
  void KeyDown(uint16_t& key, char16_t& ch, TShiftState) override {
    Keys.push_back("down " + std::to_string(key) + " " + std::to_string(int(ch)));
  }
  void KeyUp(uint16_t& key, char16_t& ch, TShiftState) override {
    Keys.push_back("up " + std::to_string(key) + " " + std::to_string(int(ch)));
  }
  // Reports a caret at (5, 3) in local coordinates; with the object at (30, 20) the composition
  // test expects the IME window at (35, 23). The return value tells the scene whether this object
  // edits text.
  bool ImeCompositionInfo(TsgFont*&, TsgPoint& caret) override {
    caret = {5, 3};
    return EditsText;
  }
  // Off by default, so objects only answer the IME query as text editors when a test asks for it.
  bool EditsText = false;
  // Dialog keys this object takes (sets to 0).
  std::vector<uint16_t> TakesDialogKeys;
  // Every dialog key offered to this object, in order, whether it took it or not.
  std::vector<uint16_t> DialogKeysSeen;
  // Setting the key to 0 marks it consumed, so the scene does not pass it on; any key not in
  // TakesDialogKeys goes to the base class, which decides for itself.
  void DialogKey(uint16_t& key, TShiftState shift) override {
    DialogKeysSeen.push_back(key);
    if (std::find(TakesDialogKeys.begin(), TakesDialogKeys.end(), key) != TakesDialogKeys.end())
      key = 0;
    else
      TsgVisualObject::DialogKey(key, shift);
  }
  // Drops: accepted when set; what arrived.
  bool AcceptsDrops = false;
  // Lets the drop test check that an exception raised by an object inside a drag is turned into an
  // error result instead of escaping through the COM interface.
  bool ThrowOnDragEnter = false;
  // Filled only by DragDrop, from the drag object's file list.
  std::vector<std::u16string> DroppedFiles;
  // The drag object's data as text; with three dropped files the test expects only the first name
  // here.
  std::u16string DroppedData;
  // Leaves the decision to AcceptsDrops, so with it false the object refuses every drag over it.
  void DragOver(const TsgDragObject&, const TsgPoint&, bool& accept) override {
    accept = AcceptsDrops;
  }
  // The throw happens before the base call, so the base DragEnter never runs for a refusing
  // object.
  void DragEnter(const TsgDragObject& data, const TsgPoint& point) override {
    if (ThrowOnDragEnter) throw classlib::Exception(u"refused");
    TsgVisualObject::DragEnter(data, point);
  }
  // Copies what arrived before handing the drop to the base class, so the fields hold the data
  // even if the base call changes the drag object.
  void DragDrop(const TsgDragObject& data, const TsgPoint& point) override {
    DroppedFiles = data.Files;
    DroppedData = data.Data.ToString();
    TsgVisualObject::DragDrop(data, point);
  }
  // Counts the design action asked for by a double click at design time.
  int DesignClicks = 0;
  void DesignClick() override { ++DesignClicks; }
  // Counts the wheel and reports it handled only when HandlesWheel is set.
  void MouseWheel(TShiftState, int, bool& handled) override {
    ++Wheels;
    handled = HandlesWheel;
  }
};
// Class registration body for TSwatch; it adds nothing beyond the declaration.
CL_CLASS(TSwatch) {}

namespace {

using classlib::New;
using classlib::TForm;

// Starts the scene system once for the whole test program, before any fixture builds a window.
class SceneStart : public ::testing::Environment {
 public:
  void SetUp() override { sgStartupScene(); }
};
// The global pointer exists only to run AddGlobalTestEnvironment at static initialisation;
// googletest takes ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SceneStart);

// Used after each sent input or repaint request, so the messages they queue are handled before the
// test looks at the result.
void Pump() { test::PumpPending(); }

// Handles messages as they come until pred holds or timeoutMs passes.
template <typename Pred>
bool PumpUntil(Pred pred, DWORD timeoutMs) {
  // Unsigned subtraction keeps the elapsed time right even if the tick count wraps between the two
  // readings.
  const DWORD start = GetTickCount();
  // If pred already holds, the loop is skipped and true comes back without handling any messages.
  while (!pred()) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    // With no handles, MsgWaitForMultipleObjects returns as soon as any input arrives or when the
    // rest of the budget is gone: with a 3000 ms budget and 1200 ms spent it waits at most 1800 ms
    // before handling messages and testing pred again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
    Pump();
  }
  return true;
}

// Pixel of the canvas buffer as 0xAARRGGBB.
uint32_t BufferPixel(TsgCustomScene* s, int x, int y) {
  // Assumes the buffer is exactly the scene's width per row; the size_t casts keep the product out
  // of int range, so (50, 50) in a 200-wide scene reads element 50 * 200 + 50 = 10050.
  return s->Canvas()
      ->Bits()[static_cast<size_t>(y) * static_cast<size_t>(s->Width()) + static_cast<size_t>(x)];
}

// Builds a borderless form at screen (100, 100) with a 200 x 100 scene at its origin, so a client
// point (x, y) is the screen point (100 + x, 100 + y) that the mouse tests send.
class SceneHost : public ::testing::Test {
 protected:
  // The form owns the scene and the root, so freeing the form in TearDown frees all three. With
  // show false the form stays hidden, which lets the modal test show it through ShowModal instead.
  void Make(bool transparency, bool show = true) {
    form = New<TForm>(nullptr, 0);
    form->SetBounds(100, 100, 300, 200);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    scene = New<TsgScene>(form);
    scene->SetTransparency(transparency);
    scene->SetParent(form);
    scene->SetBounds(0, 0, 200, 100);
    root = New<TSwatch>(form);
    scene->AddObject(root);
    if (show) form->Show();
    // Asking for the handle creates the window; the fatal assertion here only leaves Make, not the
    // test that called it.
    ASSERT_NE(scene->Handle(), nullptr);
    // Handles the first WM_PAINT at once, so the root has painted before Make returns.
    UpdateWindow(scene->Handle());
    Pump();
  }
  // Repaints the root in green and reads the window back.
  bool ChangeReachesTheWindow() {
    // Opaque green; the check reads the window DC at (40, 40), inside the root, and compares it
    // against RGB(0, 255, 0).
    root->Color = 0xFF00FF00;
    root->Repaint();
    UpdateWindow(scene->Handle());
    HDC dc = GetDC(scene->Handle());
    const COLORREF seen = GetPixel(dc, 40, 40);
    ReleaseDC(scene->Handle(), dc);
    return seen == RGB(0, 255, 0);
  }
  // Restores the UpdateLayeredWindow binding taken when the fixture was built, since one test sets
  // it to null and later tests need the real entry back.
  void TearDown() override {
    if (form) classlib::Free(form);
    SetUpdateLayeredWindowBinding(saved);
  }
  TForm* form = nullptr;
  TsgScene* scene = nullptr;
  TSwatch* root = nullptr;
  // Read when the fixture object is constructed, before any test body can change the binding.
  TUpdateLayeredWindowFn saved = UpdateLayeredWindowBinding();
};

// In the expected results the left and top are floored, and the right and bottom become their
// floor plus one: 10.4 becomes 11 and 260 becomes 261. A rectangle is kept when it has width and
// still reaches into the 200 x 100 area, even by one column at its edge.
TEST(SceneRects, SnapsAndDropsAsTheHostNeeds) {
  struct Case {
    TsgRect in;
    bool kept;
    RECT out;
  } const cases[] = {
      {{0.6f, 0.6f, 10.4f, 10.4f}, true, {0, 0, 11, 11}},
      {{5, 5, 5, 20}, false, {}},                      // width 0
      {{200, 10, 260, 20}, true, {200, 10, 261, 21}},  // touches the right edge only
      {{201.5f, 10, 260, 20}, false, {}},              // beyond it
      {{-30, -30, -1.5f, -2}, false, {}},              // misses above and left
      {{-1, -1, 0, 0}, true, {-1, -1, 1, 1}},          // not clipped to the client area
  };
  for (const Case& c : cases) {
    RECT r{};
    EXPECT_EQ(SnapUpdateRect(c.in, 200, 100, r), c.kept) << c.in.Left << "," << c.in.Top;
    if (c.kept) {
      EXPECT_EQ(r.left, c.out.left);
      EXPECT_EQ(r.top, c.out.top);
      EXPECT_EQ(r.right, c.out.right);
      EXPECT_EQ(r.bottom, c.out.bottom);
    }
  }
  // Non-finite values and values past the int range (3e9 is above about 2.1e9) must be dropped
  // instead of being cast to pixels.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RECT r{};
  for (const TsgRect& bad :
       {TsgRect{nan, 0, 10, 10}, TsgRect{0, 0, inf, 10}, TsgRect{-inf, 0, 10, 10},
        TsgRect{0, 0, 10, 3e9f}, TsgRect{-3e9f, -3e9f, 3e9f, 3e9f}})
    EXPECT_FALSE(SnapUpdateRect(bad, 200, 100, r));
}

TEST_F(SceneHost, PaintDrawsOnlyTheDirtyRectangleAndShowsIt) {
  Make(false);
  ASSERT_GT(root->Paints, 0);
  EXPECT_EQ(BufferPixel(scene, 50, 50), 0xFF0000FFu);
  // A sentinel everywhere; only the dirty rectangle is drawn again.
  uint32_t* bits = scene->Canvas()->Bits();
  // Overwrites the 200 x 100 buffer made by Make with a value no paint produces, so any pixel
  // still holding it was not drawn again.
  std::fill(bits, bits + 200 * 100, 0xFF123456u);
  root->Color = 0xFF00FF00;
  // By the snapping checked above, 29.5 becomes 30, so the dirty area is columns and rows 10 to
  // 29: pixel 29 is redrawn and pixel 31 keeps the sentinel.
  scene->AddUpdateRect({10, 10, 29.5f, 29.5f});
  // UpdateWindow sends WM_PAINT at once, so the buffer can be checked straight after it.
  UpdateWindow(scene->Handle());
  EXPECT_EQ(BufferPixel(scene, 15, 15), 0xFF00FF00u);
  EXPECT_EQ(BufferPixel(scene, 29, 29), 0xFF00FF00u);
  EXPECT_EQ(BufferPixel(scene, 31, 15), 0xFF123456u);
  EXPECT_EQ(BufferPixel(scene, 100, 80), 0xFF123456u);
  // The window shows the drawn rectangle.
  HDC dc = GetDC(scene->Handle());
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(0, 255, 0));
  ReleaseDC(scene->Handle(), dc);
  // A scene without transparency takes the normal WM_PAINT road and is never layered.
  EXPECT_FALSE(scene->Layered());
}

// Fifty rectangles added before the queue is handled must give only one draw, because the queued
// update message is handled once for all of them.
TEST_F(SceneHost, QueuedLayeredUpdatesDrawOnceAndManyRectsCollapse) {
  Make(true);
  ASSERT_TRUE(scene->Layered());
  EXPECT_TRUE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  const int before = scene->DrawCount();
  // Each rectangle is 2 x 2 and they overlap step by step along the top row.
  for (int i = 0; i < 50; ++i) scene->AddUpdateRect({float(i), 0, float(i) + 2, 2});
  Pump();
  EXPECT_EQ(scene->DrawCount(), before + 1);

  struct Case {
    int rects;
    int seen;
  } const cases[] = {{20, 20}, {21, 1}};
  for (const Case& c : cases) {
    root->RectCountsSeen.clear();
    // Each case runs after the queue from the case before has been drained, so the counts do not
    // mix.
    for (int i = 0; i < c.rects; ++i) scene->AddUpdateRect({i * 9.0f, 5, i * 9.0f + 3, 8});
    Pump();
    ASSERT_EQ(root->RectCountsSeen.size(), 1u) << c.rects;
    EXPECT_EQ(root->RectCountsSeen[0], c.seen) << c.rects;
  }
}

TEST_F(SceneHost, TheLayeredFormShowsAChangeOnTheScreen) {
  Make(true);
  ASSERT_TRUE(scene->Layered());
  // Screen (150, 150) is scene point (50, 50), because the form sits at (100, 100) and the scene
  // at the form's origin.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, 100 + 50, 100 + 50), RGB(0, 0, 255));
  root->Color = 0xFFFF0000;
  root->Repaint();
  Pump();
  EXPECT_EQ(GetPixel(screen, 100 + 50, 100 + 50), RGB(255, 0, 0));
  // A translucent fill keeps its alpha in the buffer handed over.
  root->Color = 0x80800000;
  root->Repaint();
  Pump();
  EXPECT_EQ(BufferPixel(scene, 50, 50) >> 24, 0x80u);
  ReleaseDC(nullptr, screen);
}

// Transparency switched on after the window already exists: the test expects the form to stay
// without WS_EX_LAYERED and the scene to go on painting through WM_PAINT.
TEST_F(SceneHost, TransparencySetLaterRepaintsOnTheNormalRoad) {
  Make(false);
  const int before = scene->DrawCount();
  scene->SetTransparency(true);
  UpdateWindow(scene->Handle());
  Pump();
  EXPECT_FALSE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(scene->Layered());
  EXPECT_GT(scene->DrawCount(), before);
  // The scene keeps updating: a later change reaches the window.
  EXPECT_TRUE(ChangeReachesTheWindow());
}

TEST_F(SceneHost, WithoutTheLayeredEntryTheNormalRoadServes) {
  // Set before Make, so the scene is created with no layered update function to call and has to
  // fall back to normal painting even though transparency is asked for.
  SetUpdateLayeredWindowBinding(nullptr);
  Make(true);
  EXPECT_FALSE(scene->Layered());
  EXPECT_FALSE(GetWindowLongW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_TRUE(ChangeReachesTheWindow());
}

// A quit request sits between two update requests. Handling WM_SG_UPDATE must draw only once, yet
// the WM_QUIT with exit code 7 must still be there to be found afterwards.
TEST_F(SceneHost, TheDrainPutsAQuitBack) {
  Make(true);
  Pump();
  const int before = scene->DrawCount();
  scene->AddUpdateRect({0, 0, 5, 5});
  PostQuitMessage(7);
  scene->AddUpdateRect({0, 0, 6, 6});
  SendMessageW(scene->Handle(), WM_SG_UPDATE, 0, 0);
  EXPECT_EQ(scene->DrawCount(), before + 1);
  MSG msg{};
  bool quit = false;
  // Empties the whole queue; the quit flag set by PostQuitMessage is returned as WM_QUIT once no
  // other messages are waiting.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(msg.wParam, 7u);
    }
  EXPECT_TRUE(quit);
}

// A green child window covers (120, 20)-(160, 60) of a layered scene whose root is translucent.
TEST_F(SceneHost, ChildWindowsOnALayeredSceneKeepTheBufferAlpha) {
  Make(true);
  ASSERT_TRUE(scene->Layered());
  auto* child = New<classlib::TCustomControl>(form);
  child->SetParent(scene);
  child->SetBounds(120, 20, 40, 40);
  child->SetColor(RGB(0, 255, 0));
  // Alpha 0x80 over blue only, so the check beside the child masks red and green and expects both
  // to be zero.
  root->Color = 0x80000080;
  root->Repaint();
  Pump();
  // Inside the child the colour is the child's green, but the alpha stays the scene's 0x80 instead
  // of becoming opaque.
  const uint32_t inChild = BufferPixel(scene, 140, 40);
  EXPECT_EQ(inChild >> 24, 0x80u);
  EXPECT_EQ(inChild & 0x00FFFFFFu, 0x0000FF00u);
  // Beside the child the scene's own translucent blue stays.
  EXPECT_EQ(BufferPixel(scene, 40, 40) >> 24, 0x80u);
  EXPECT_EQ(BufferPixel(scene, 40, 40) & 0x00FFFF00u, 0u);
}

// Loaded adds a one-shot timer as the scene's only component; once it has fired and freed itself,
// one full repaint must have replaced every sentinel pixel.
TEST_F(SceneHost, LoadingEndsWithOneFullRepaint) {
  Make(false);
  uint32_t* bits = scene->Canvas()->Bits();
  std::fill(bits, bits + 200 * 100, 0xFF123456u);
  scene->Loaded();
  ASSERT_EQ(scene->ComponentCount(), 1);  // the one-shot timer
  // The timer fires through the message queue, so messages are handled until the scene owns no
  // components, for at most 3 s.
  EXPECT_TRUE(PumpUntil([&] { return scene->ComponentCount() == 0; }, 3000));
  UpdateWindow(scene->Handle());
  // No sentinel left anywhere in the 200 x 100 buffer means the whole client area was repainted,
  // not only a dirty part of it.
  EXPECT_EQ(std::count(bits, bits + 200 * 100, 0xFF123456u), 0);
}

// The scene is always written by a designing owner. The grid-show flag is expected to come back
// only when the reading owner is designing too, while the two snap flags round-trip either way.
TEST(SceneStream, SnapFlagsRoundTripAndTheGridShowsOnlyWhileDesigning) {
  struct Case {
    bool designing;
    bool gridShown;
  } const cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    auto* owner = New<classlib::TComponent>(nullptr);
    owner->SetDesigning(true);
    auto* written = New<TsgScene>(owner);
    written->DesignSnapGridShow = true;
    written->DesignSnapToGrid = true;
    written->DesignSnapToLines = false;
    classlib::TMemoryStream stream;
    // Writes the scene as a root component into the memory stream; reading starts again from
    // position 0.
    classlib::TWriter(stream).WriteRootComponent(written);
    auto* readOwner = New<classlib::TComponent>(nullptr);
    readOwner->SetDesigning(c.designing);
    auto* read = New<TsgScene>(readOwner);
    stream.SetPosition(0);
    classlib::TReader(stream).ReadRootComponent(read);
    EXPECT_EQ(read->DesignSnapGridShow, c.gridShown);
    EXPECT_TRUE(read->DesignSnapToGrid);
    EXPECT_FALSE(read->DesignSnapToLines);
    // Freeing each owner also frees the scene it owns.
    classlib::Free(owner);
    classlib::Free(readOwner);
  }
}

// Text form data is turned into the binary form and read into a fresh form; the scene's Style must
// resolve to the resources component by name, and writing and reading again must keep that link on
// the copy.
TEST(SceneStream, AFormFileCarriesTheStyleBookItsSceneNames) {
  const std::string text =
      "object Probe: TForm\n"
      "  object sgResources1: TsgResources\n"
      "  end\n"
      "  object sgSceneTop: TsgScene\n"
      "    Width = 50\n"
      "    Height = 40\n"
      "    Style = sgResources1\n"
      "  end\n"
      "end\n";
  classlib::TMemoryStream textStream, binary;
  // The text goes in without a terminator; the explicit size is the only length the converter
  // gets.
  textStream.Write(text.data(), static_cast<int64_t>(text.size()));
  textStream.SetPosition(0);
  classlib::ObjectTextToBinary(textStream, binary);
  binary.SetPosition(0);
  auto* form = New<TForm>(nullptr);
  classlib::TReader(binary).ReadRootComponent(form);
  // dynamic_cast gives null if no component has the name or it is not a scene, and the assertion
  // catches both.
  auto* scene = dynamic_cast<TsgScene*>(form->FindComponent("sgSceneTop"));
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(static_cast<classlib::TComponent*>(scene->Style()),
            form->FindComponent("sgResources1"));
  classlib::TMemoryStream again;
  classlib::TWriter(again).WriteRootComponent(form);
  again.SetPosition(0);
  auto* copy = New<TForm>(nullptr);
  classlib::TReader(again).ReadRootComponent(copy);
  auto* copied = dynamic_cast<TsgScene*>(copy->FindComponent("sgSceneTop"));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copy->FindComponent("sgResources1"), nullptr);
  EXPECT_EQ(static_cast<classlib::TComponent*>(copied->Style()),
            copy->FindComponent("sgResources1"));
  classlib::Free(form);
  classlib::Free(copy);
}

// Runs once on the normal road and once on the layered road: a paint that asks for a repaint of an
// object already painted in the same pass must still lead to that object being drawn.
TEST_F(SceneHost, ARepaintAskedForDuringAPassIsDrawnOnBothRoads) {
  for (const bool layered : {false, true}) {
    // Each round builds a fresh form; the form from the last round is left for TearDown.
    if (form) classlib::Free(form);
    Make(layered);
    ASSERT_EQ(scene->Layered(), layered);
    auto* c = New<TSwatch>(form);
    root->AddObject(c);
    // Placed at (150, 50), away from the (5, 5) pixel that shows whether the root was painted
    // again.
    c->SetBounds(150, 50, 20, 20);
    Pump();
    // Finishes any pending paint, so the DuringPaint hook is set only after the earlier passes are
    // done.
    UpdateWindow(scene->Handle());
    // c's paint changes the root, which this pass has painted already.
    c->DuringPaint = [&] {
      root->Color = 0xFFFF0000;
      root->Repaint();
    };
    c->Repaint();
    // The condition calls UpdateWindow itself, because on the normal road the repaint arrives as
    // WM_PAINT, which only handling invalid areas produces.
    EXPECT_TRUE(PumpUntil(
        [&] {
          UpdateWindow(scene->Handle());
          return BufferPixel(scene, 5, 5) == 0xFFFF0000u;
        },
        2000))
        << (layered ? "layered" : "normal");
  }
}

// While the root paints, the hook asks for a draw, an update message and a WM_PAINT; none of them
// may start a second pass, so DrawCount rises by exactly one.
TEST_F(SceneHost, APassIgnoresReentryAndErasingCopiesTheBuffer) {
  Make(false);
  const int before = scene->DrawCount();
  root->DuringPaint = [&] {
    scene->Draw();
    SendMessageW(scene->Handle(), WM_SG_UPDATE, 0, 0);
    SendMessageW(scene->Handle(), WM_PAINT, 0, 0);
  };
  scene->AddUpdateRect({0, 0, 200, 100});
  UpdateWindow(scene->Handle());
  EXPECT_EQ(scene->DrawCount(), before + 1);
  // With nothing left to paint, erasing copies the whole buffer and says so.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 200, 100);
  HGDIOBJ old = SelectObject(mem, bmp);
  // With nothing left dirty, WM_ERASEBKGND is expected to copy the whole buffer into the given DC
  // and return 1; the root's blue at (50, 50) in the memory bitmap shows the copy happened.
  EXPECT_EQ(SendMessageW(scene->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0), 1);
  EXPECT_EQ(GetPixel(mem, 50, 50), RGB(0, 0, 255));
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// Needs no scene to be alive when it starts; the clock thread survives freeing the first scene and
// goes with the second, the last one.
TEST(SceneLife, TheLastSceneFreesTheAnimationClock) {
  ASSERT_EQ(LiveSceneCount(), 0);
  auto* s = New<TsgScene>(nullptr);
  EnsureAniThread();
  ASSERT_NE(AniThread(), nullptr);
  auto* s2 = New<TsgScene>(nullptr);
  classlib::Free(s);
  EXPECT_NE(AniThread(), nullptr);
  classlib::Free(s2);
  EXPECT_EQ(AniThread(), nullptr);
}

// ---- keys

class SceneKeys : public SceneHost {
 protected:
  // Three focusable swatches are added under the root; the tab tests expect Tab to visit them in
  // the order they were added.
  void SetUp() override {
    Make(false);
    for (int i = 0; i < 3; ++i) {
      auto* s = New<TSwatch>(form);
      s->CanFocused = true;
      root->AddObject(s);
      entries.push_back(s);
    }
  }
  // Sends straight to the scene window with lParam 0, bypassing the input queue.
  void Key(UINT msg, WPARAM w) { SendMessageW(scene->Handle(), msg, w, 0); }
  // GetKeyboardState and SetKeyboardState change only this thread's view of the keys, so the sent
  // WM_KEYDOWN sees Shift down without a real key press. Shift is cleared afterwards so later keys
  // arrive unshifted.
  void Tab(bool shift) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    Key(WM_KEYDOWN, VK_TAB);
    state[VK_SHIFT] = 0;
    SetKeyboardState(state);
  }
  std::vector<TSwatch*> entries;
};

// Each expected entry has virtual key 0, so a WM_CHAR reaches the object through KeyDown and KeyUp
// with only the character set.
TEST_F(SceneKeys, ControlCharactersAndPlainCharacters) {
  scene->SetFocused(entries[0]);
  Key(WM_CHAR, 3);
  Key(WM_CHAR, 13);
  Key(WM_CHAR, 'q');
  const std::vector<std::string> want = {"down 0 99", "up 0 99", "down 0 113"};
  EXPECT_EQ(entries[0]->Keys, want);
}

// Hidden swatches are not tab entries; each case sets how many are visible and which one has
// focus, then presses Tab once.
TEST_F(SceneKeys, TabReachesEveryEntryBothWays) {
  struct Case {
    int entries;  // visible tab entries
    int focused;  // -1: none
    bool shift;
    int want;
  } const cases[] = {
      {3, 2, false, 0},                    // from the last wraps to the first
      {2, 0, false, 1},                    // with two entries Tab reaches the second
      {2, -1, false, 0},                   // nothing focused: the first
      {1, -1, false, 0}, {3, 0, true, 2},  // Shift+Tab from the first wraps to the last
      {3, 2, true, 1},   {2, -1, true, 1},
  };
  // Visibility and focus are reset for every case, so no case depends on where the one before left
  // the focus.
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) entries[size_t(i)]->SetVisible(i < c.entries);
    scene->SetFocused(c.focused < 0 ? nullptr : entries[size_t(c.focused)]);
    Tab(c.shift);
    EXPECT_EQ(scene->GetFocused(), entries[size_t(c.want)])
        << c.entries << " " << c.focused << " " << c.shift;
  }
}

// Freeing an object that holds both focus and capture must clear both references; the key and
// mouse messages sent afterwards must not reach the freed object.
TEST_F(SceneKeys, AFreedFocusedObjectLeavesNoReference) {
  scene->SetFocused(entries[1]);
  scene->SetCaptured(entries[1]);
  classlib::Free(entries[1]);
  EXPECT_EQ(scene->GetFocused(), nullptr);
  EXPECT_EQ(scene->GetCaptured(), nullptr);
  Key(WM_KEYDOWN, 'A');
  SendMessageW(scene->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
}

// A composition completed through the IME must reach the focused object once per character, as two
// KeyDown calls and nothing more.
TEST_F(SceneKeys, AComposedStringArrivesOnce) {
  scene->SetFocused(entries[0]);
  // The IME context only takes part when the scene window is the focus window of the foreground
  // form.
  SetForegroundWindow(form->Handle());
  SetFocus(scene->Handle());
  HIMC imc = ImmGetContext(scene->Handle());
  ASSERT_NE(imc, nullptr);
  ImmSetOpenStatus(imc, TRUE);
  const wchar_t text[] = L"ab";
  // The length is in bytes: 4 bytes is the two UTF-16 units of "ab", without a terminator.
  ASSERT_TRUE(ImmSetCompositionStringW(imc, SCS_SETSTR, const_cast<wchar_t*>(text), 4, nullptr, 0));
  ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
  ImmReleaseContext(scene->Handle(), imc);
  Pump();
  const std::vector<std::string> want = {"down 0 97", "down 0 98"};
  EXPECT_EQ(entries[0]->Keys, want);
}

// ---- the mouse, through the system's input queue

void MouseAt(int x, int y, DWORD flags = 0) {
  // Scales pixels into the 0 to 65535 range that MOUSEEVENTF_ABSOLUTE uses, rounding up: on a
  // 1000-pixel-wide screen x = 150 gives (9830400 + 999) / 1000 = 9831.
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65536 + w - 1) / w;
  in.mi.dy = (y * 65536 + h - 1) / h;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  // Goes through the system input queue, so the normal hit testing, capture and double-click
  // timing apply before Pump delivers the messages.
  SendInput(1, &in, sizeof in);
  Pump();
}

// With hit testing off on the root, the press lands on no object; dragging by (20, 10) is expected
// to move the form from (100, 100) to (120, 110).
TEST_F(SceneHost, DraggingEmptyAreaMovesTheForm) {
  Make(false);
  // Without this the root, which fills the scene, would take the press.
  root->SetHitTest(false);
  MouseAt(150, 150);
  MouseAt(150, 150, MOUSEEVENTF_LEFTDOWN);
  EXPECT_TRUE(scene->WindowMoving());
  MouseAt(170, 160);
  MouseAt(170, 160, MOUSEEVENTF_LEFTUP);
  EXPECT_FALSE(scene->WindowMoving());
  EXPECT_EQ(form->Left(), 120);
  EXPECT_EQ(form->Top(), 110);
}

// With the form's tag set as below, the same empty-area drag must leave the form where it is;
// afterwards a wheel turn over a child that does not claim it must also reach the root.
TEST_F(SceneHost, APopupFormIsNotMovedAndTheWheelReachesTheParent) {
  Make(false);
  form->SetTag(65535);
  root->SetHitTest(false);
  MouseAt(150, 150);
  MouseAt(150, 150, MOUSEEVENTF_LEFTDOWN);
  MouseAt(170, 160);
  MouseAt(170, 160, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(form->Left(), 100);
  root->SetHitTest(true);
  root->HandlesWheel = true;
  auto* child = New<TSwatch>(form);
  root->AddObject(child);
  child->SetBounds(20, 20, 30, 30);
  MouseAt(100 + 30, 100 + 30);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // One notch of negative delta, stored in the DWORD field as its two's-complement bit pattern.
  in.mi.mouseData = static_cast<DWORD>(-WHEEL_DELTA);
  in.mi.dwFlags = MOUSEEVENTF_WHEEL;
  // Wheel messages go to the focus window, so the scene window is given the focus before the wheel
  // input is sent.
  SetFocus(scene->Handle());
  SendInput(1, &in, sizeof in);
  Pump();
  // The child leaves the wheel unhandled, so each object sees the single notch exactly once.
  EXPECT_EQ(child->Wheels, 1);
  EXPECT_EQ(root->Wheels, 1);
}

// While an object holds the capture, moving the pointer off the hovered object must not change the
// hover.
TEST_F(SceneHost, CapturedObjectKeepsHoverAndCursorUnchanged) {
  Make(false);
  auto* a = New<TSwatch>(form);
  root->AddObject(a);
  a->SetBounds(10, 10, 30, 30);
  MouseAt(100 + 20, 100 + 20);
  EXPECT_EQ(scene->Hovered(), a);
  // Capturing the root while a is hovered; the move to (80, 60) leaves a's bounds of (10, 10)-(40,
  // 40).
  scene->SetCaptured(root);
  MouseAt(100 + 80, 100 + 60);
  EXPECT_EQ(scene->Hovered(), a);
  EXPECT_TRUE(a->IsMouseOver());
  scene->SetCaptured(nullptr);
  // The hovered object freed mid-gesture leaves no reference.
  classlib::Free(a);
  EXPECT_EQ(scene->Hovered(), nullptr);
  MouseAt(100 + 25, 100 + 25);
  EXPECT_EQ(scene->Hovered(), root);
  // Leaving the window ends the hover (the system reports it a little later).
  MouseAt(600, 600);
  EXPECT_TRUE(PumpUntil([&] { return scene->Hovered() == nullptr; }, 3000));
  EXPECT_FALSE(root->IsMouseOver());
}

// Counts a selection's reports.
struct SelectionReports : classlib::TObject {
  // Counters for the selection's OnChange and OnTrack events, bound below through EventOf.
  int changes = 0, tracks = 0;
  void Change(TObject*) { ++changes; }
  void Track(TObject*) { ++tracks; }
};

// The selection covers (40, 20)-(100, 60). A press at (70, 40) is inside it and away from the
// grips, so a drag by (25, 15) moves it to (65, 35) and keeps the width at 60. The test expects
// one change at release and at least one track per move.
TEST_F(SceneHost, ASelectionDraggedByTheMouseMovesOrResizesByTheDrag) {
  Make(false);
  root->SetBounds(0, 0, 200, 100);
  auto* sel = New<TsgSelection>(form);
  root->AddObject(sel);
  sel->SetBounds(40, 20, 60, 40);
  SelectionReports reports;
  sel->OnChange = classlib::EventOf<&SelectionReports::Change>(&reports);
  sel->OnTrack = classlib::EventOf<&SelectionReports::Track>(&reports);
  // Grabbed inside, away from the grips: it follows the mouse.
  MouseAt(100 + 70, 100 + 40);
  MouseAt(100 + 70, 100 + 40, MOUSEEVENTF_LEFTDOWN);
  EXPECT_TRUE(sel->Moving());
  EXPECT_EQ(scene->GetCaptured(), sel);
  MouseAt(100 + 80, 100 + 45);
  MouseAt(100 + 95, 100 + 55);
  MouseAt(100 + 95, 100 + 55, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(sel->Position()->X(), 40 + 25);
  EXPECT_EQ(sel->Position()->Y(), 20 + 15);
  EXPECT_EQ(sel->Width(), 60);
  EXPECT_FALSE(sel->Moving());
  EXPECT_EQ(scene->GetCaptured(), nullptr);
  EXPECT_EQ(reports.changes, 1);
  EXPECT_GE(reports.tracks, 2);
  // Grabbed at the bottom-right grip: that corner follows, the top-left
  // stays.
  MouseAt(100 + 125, 100 + 75);
  EXPECT_TRUE(sel->Hot(TsgSelection::cnBottomRight));
  MouseAt(100 + 125, 100 + 75, MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(sel->Resizing(), TsgSelection::cnBottomRight);
  MouseAt(100 + 140, 100 + 85);
  MouseAt(100 + 140, 100 + 85, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(sel->Position()->X(), 65);
  EXPECT_EQ(sel->Position()->Y(), 35);
  EXPECT_EQ(sel->Width(), 75);
  EXPECT_EQ(sel->Height(), 50);
  EXPECT_EQ(reports.changes, 2);
}

// ---- design mode

// A scene that notes the designer's menu requests.
class TMenuScene : public TsgScene {
 public:
  using TsgScene::TsgScene;
  // Records each point at which the designer menu is asked for, instead of building a menu.
  std::vector<POINT> Menus;
  void BuildDesignMenu(const classlib::TPoint& at) override { Menus.push_back({at.x, at.y}); }
};

class SceneDesign : public SceneHost {
 protected:
  // The form is designing before the scene is created, so the scene runs at design time. a covers
  // (10, 10)-(50, 50); b covers (100, 11)-(140, 51), its top one pixel below a's, which the snap
  // test relies on. a starts selected.
  void SetUp() override {
    form = New<TForm>(nullptr, 0);
    form->SetDesigning(true);
    form->SetBounds(100, 100, 300, 200);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    menuScene = New<TMenuScene>(form);
    scene = menuScene;
    scene->SetParent(form);
    scene->SetBounds(0, 0, 200, 100);
    root = New<TSwatch>(form);
    scene->AddObject(root);
    a = New<TSwatch>(form);
    b = New<TSwatch>(form);
    root->AddObject(a);
    root->AddObject(b);
    a->SetBounds(10, 10, 40, 40);
    b->SetBounds(100, 11, 40, 40);
    form->Show();
    Pump();
    ASSERT_TRUE(scene->GetDesignTime());
    scene->SetSelected(a);
  }
  // Move, press and release at one point, all through the input queue.
  void Click(int x, int y, DWORD down, DWORD up) {
    MouseAt(100 + x, 100 + y);
    MouseAt(100 + x, 100 + y, down);
    MouseAt(100 + x, 100 + y, up);
  }
  TSwatch* a = nullptr;
  TSwatch* b = nullptr;
  TMenuScene* menuScene = nullptr;
};

// A Ctrl+click as the window receives it (the key flag in the message).
void CtrlClick(HWND wnd, int x, int y) {
  // MK_CONTROL is set in wParam, so the scene sees Ctrl from the message even though no Ctrl key
  // is down.
  SendMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(x, y));
  SendMessageW(wnd, WM_LBUTTONUP, MK_CONTROL, MAKELPARAM(x, y));
}

TEST_F(SceneDesign, ClicksSelectOpenTheMenuAndCtrlCollects) {
  // A click on b selects it; a double click asks it for its design action.
  Click(120, 30, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(scene->GetSelected(), b);
  MouseAt(100 + 120, 100 + 30, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 120, 100 + 30, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(b->DesignClicks, 1);
  // Ctrl adds a to the multi-selection; a second Ctrl+click swaps in b.
  CtrlClick(scene->Handle(), 20, 20);
  EXPECT_EQ(scene->MultiSelection(), (std::vector<TsgVisualObject*>{a}));
  CtrlClick(scene->Handle(), 25, 20);
  EXPECT_EQ(scene->MultiSelection(), (std::vector<TsgVisualObject*>{b}));
  EXPECT_EQ(scene->GetSelected(), b);
  // A right click asks the designer for its menu at the cursor.
  Click(160, 80, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  ASSERT_EQ(menuScene->Menus.size(), 1u);
  EXPECT_EQ(menuScene->Menus[0].x, 260);
  EXPECT_EQ(scene->InsertPoint().y, 180);
}

// The right click at client (60, 70) sets the insert point; a new object lands there under the
// selected root, and the insert point is then reset to -1. An unknown class name leaves the
// selection as it was.
TEST_F(SceneDesign, InsertedObjectsLandAtTheMenuPointAndDeleteFreesTheSelection) {
  classlib::RegisterClasses({TSwatch::StaticClass()});
  Click(60, 70, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  scene->SetSelected(root);
  scene->InsertObject("TSwatch");
  auto* added = dynamic_cast<TSwatch*>(scene->GetSelected());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Parent(), root);
  EXPECT_TRUE(added->Name().empty());
  EXPECT_FLOAT_EQ(added->Position()->X(), 60);
  EXPECT_FLOAT_EQ(added->Position()->Y(), 70);
  EXPECT_EQ(scene->InsertPoint().x, -1);
  scene->InsertObject("NoSuchClass");
  EXPECT_EQ(scene->GetSelected(), added);
  const int before = root->GetChildrenCount();
  // At design time a Delete key-up frees the selected object and clears the selection.
  SendMessageW(scene->Handle(), WM_KEYUP, VK_DELETE, 0);
  EXPECT_EQ(root->GetChildrenCount(), before - 1);
  EXPECT_EQ(scene->GetSelected(), nullptr);
}

// With a designer hook installed, the new object gets a unique name from the designer. An unknown
// class and a class that is not a scene object must not lead to a UniqueName request, so the log
// holds exactly one.
TEST_F(SceneDesign, AnInstalledDesignerNamesWhatIsInserted) {
  classlib::RegisterClasses({TSwatch::StaticClass(), classlib::TMenuItem::StaticClass()});
  test::RecordingDesignerHook designer;
  designer.Install();
  scene->SetSelected(root);
  scene->InsertObject("TSwatch");
  auto* added = dynamic_cast<TSwatch*>(scene->GetSelected());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Name(), "TSwatch1");
  // A name of no class, or of a class that is no scene object, makes
  // nothing to name.
  scene->InsertObject("NoSuchClass");
  scene->InsertObject("TMenuItem");
  std::vector<std::string> asked;
  for (const std::string& line : designer.Log)
    if (line.rfind("UniqueName ", 0) == 0) asked.push_back(line);
  EXPECT_EQ(asked, std::vector<std::string>{"UniqueName TSwatch"});
}

TEST_F(SceneDesign, MenuCommandsAddHideAndDeleteTheSelection) {
  classlib::RegisterClasses({TSwatch::StaticClass()});
  // Owned by the form, so it goes when the form is freed.
  classlib::TMenuItem* item = New<classlib::TMenuItem>(form);
  // An item with a class name in its hint adds that class to the selection.
  item->SetHint(u"TSwatch");
  // a is still selected from SetUp, so the new swatch becomes a child of a.
  scene->AddObjectClick(item);
  auto* added = dynamic_cast<TSwatch*>(scene->GetSelected());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Parent(), a);
  // Without a hint the caption names the class after "Tsg".
  item->SetHint(u"");
  // The expected class is TsgEllipse: the accelerator ampersand is dropped and "Tsg" is put in
  // front of the caption.
  item->SetCaption(u"&Ellipse");
  scene->SetSelected(root);
  scene->AddObjectClick(item);
  TsgVisualObject* ellipse = scene->GetSelected();
  ASSERT_NE(ellipse, nullptr);
  EXPECT_EQ(std::string(ellipse->ClassName()), "TsgEllipse");
  EXPECT_EQ(ellipse->Parent(), root);

  // Hiding hands the selection to the parent; showing again keeps it.
  scene->SetSelected(added);
  // The same command both hides and shows: the first call hides and moves the selection to the
  // parent, the second shows again and keeps the selection.
  scene->HideInDesignClick(item);
  EXPECT_TRUE(added->DesignHide());
  EXPECT_EQ(scene->GetSelected(), a);
  scene->SetSelected(added);
  scene->HideInDesignClick(item);
  EXPECT_FALSE(added->DesignHide());
  EXPECT_EQ(scene->GetSelected(), added);
  // Deleting frees the object and selects its parent.
  const int before = a->GetChildrenCount();
  scene->DeleteObjectClick(item);
  EXPECT_EQ(a->GetChildrenCount(), before - 1);
  EXPECT_EQ(scene->GetSelected(), a);
  // The root is neither hidden nor deleted.
  scene->SetSelected(root);
  // Neither command may act on the root: it stays shown, selected and still the scene's root.
  scene->HideInDesignClick(item);
  scene->DeleteObjectClick(item);
  EXPECT_FALSE(root->DesignHide());
  EXPECT_EQ(scene->GetSelected(), root);
  EXPECT_EQ(scene->GetRoot(), root);
}

// a spans (10, 10)-(50, 50) with its centre at (30, 30); the grip is at (30, 0). Moving it to (50,
// 30) turns the line from the centre from straight up to straight right, a quarter turn, so only
// the size of the angle is checked and not its sign.
TEST_F(SceneDesign, TheRotationGripTurnsTheObject) {
  // The rotation grip of a sits 10 above the middle of its top edge.
  MouseAt(100 + 30, 100 + 0);
  MouseAt(100 + 30, 100 + 0, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 50, 100 + 30);  // a quarter turn about the centre (30, 30)
  MouseAt(100 + 50, 100 + 30, MOUSEEVENTF_LEFTUP);
  EXPECT_NEAR(std::fabs(a->RotateAngle()), 90, 1);
}

// Dragging the right-middle grip from 50 to 97 would give a width of 97 - 10 = 87; b's left edge
// at 100 is within 4 of 97, so the width is pulled to 90 while the left stays at 10.
TEST_F(SceneDesign, AResizePullsToASiblingWithinFour) {
  // The right-middle grip of a sits at (50, 30).
  MouseAt(100 + 50, 100 + 30);
  MouseAt(100 + 50, 100 + 30, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 97, 100 + 30);
  EXPECT_FLOAT_EQ(a->Width(), 90);  // pulled from 87 to b's left edge
  MouseAt(100 + 97, 100 + 30, MOUSEEVENTF_LEFTUP);
  EXPECT_FLOAT_EQ(a->Position()->X(), 10);
}

// The drag moves a by (5, 0): x becomes 15, and y is pulled from 10 to b's top at 11 because they
// are one pixel apart. b is listed as the snap line while moving, and the list empties at release.
TEST_F(SceneDesign, AMoveSnapsToASiblingEdgeAndListsIt) {
  MouseAt(100 + 30, 100 + 40);
  MouseAt(100 + 30, 100 + 40, MOUSEEVENTF_LEFTDOWN);
  // Top edge 1 below b's: snapped onto it while moving.
  MouseAt(100 + 35, 100 + 40);
  EXPECT_FLOAT_EQ(a->Position()->X(), 15);
  EXPECT_FLOAT_EQ(a->Position()->Y(), 11);
  ASSERT_EQ(scene->SnapLines().size(), 1u);
  EXPECT_EQ(scene->SnapLines()[0], b);
  MouseAt(100 + 35, 100 + 40, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(scene->SnapLines().empty());
}

// Freeing the selected object mid-drag must clear the selection; the snap lines may still list b,
// but nothing else, and freeing b empties them.
TEST_F(SceneDesign, FreeingTheSelectedObjectMidMoveLeavesNoReference) {
  MouseAt(100 + 30, 100 + 40);
  MouseAt(100 + 30, 100 + 40, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 35, 100 + 40);
  classlib::Free(a);
  EXPECT_EQ(scene->GetSelected(), nullptr);
  EXPECT_TRUE(scene->SnapLines().empty() || scene->SnapLines()[0] == b);
  MouseAt(100 + 60, 100 + 60);
  MouseAt(100 + 60, 100 + 60, MOUSEEVENTF_LEFTUP);
  classlib::Free(b);
  EXPECT_TRUE(scene->SnapLines().empty());
}

// The entry sits at (30, 20) and reports its caret at (5, 3), so the composition window is
// expected at (35, 23). The bounding area reaches the scene's 200 x 100 client size.
TEST_F(SceneKeys, TheCompositionWindowSitsAtTheFocusedCaret) {
  entries[0]->SetBounds(30, 20, 40, 20);
  entries[0]->EditsText = true;
  scene->SetFocused(entries[0]);
  // Sent directly, so no real IME has to start a composition for the scene to place the window.
  SendMessageW(scene->Handle(), WM_IME_STARTCOMPOSITION, 0, 0);
  HIMC imc = ImmGetContext(scene->Handle());
  ASSERT_NE(imc, nullptr);
  COMPOSITIONFORM cf{};
  ASSERT_TRUE(ImmGetCompositionWindow(imc, &cf));
  ImmReleaseContext(scene->Handle(), imc);
  EXPECT_EQ(cf.dwStyle, DWORD(CFS_RECT));
  EXPECT_EQ(cf.ptCurrentPos.x, 35);
  EXPECT_EQ(cf.ptCurrentPos.y, 23);
  EXPECT_EQ(cf.rcArea.right, 200);
  EXPECT_EQ(cf.rcArea.bottom, 100);
}

// Home and End are offered to the root as dialog keys before the focused entry, but 'A' is not.
// Home is taken there, so the entry sees End (35) and 'A' (65) only.
TEST_F(SceneKeys, NavigationKeysReachTheRootFirst) {
  scene->SetFocused(entries[0]);
  root->TakesDialogKeys = {VK_HOME};
  Key(WM_KEYDOWN, VK_HOME);
  Key(WM_KEYDOWN, VK_END);
  Key(WM_KEYDOWN, 'A');
  EXPECT_EQ(root->DialogKeysSeen, (std::vector<uint16_t>{VK_HOME, VK_END}));
  // Home was taken by the root; End and A reach the focused object.
  const std::vector<std::string> want = {"down 35 0", "down 65 0"};
  EXPECT_EQ(entries[0]->Keys, want);
}

// A form shown modally, closed from a posted message inside its loop.
class SceneModal : public SceneHost {
 protected:
  // Runs from inside ShowModal's message loop; killing the timer first makes it fire once.
  // TIMERPROC has no user pointer, so the fixture is reached through the static current.
  static void CALLBACK SendEscape(HWND wnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(wnd, id);
    auto* self = current;
    SendMessageW(self->scene->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
    // A root that took Escape leaves the form open: close it another way.
    if (self->form->ModalResult() == 0) {
      self->escapeKept = true;
      self->form->SetModalResult(classlib::mrOk);
    }
  }
  // ShowModal's own loop dispatches the WM_TIMER, so the Escape is sent about 10 ms into the modal
  // run.
  int RunModal() {
    current = this;
    SetTimer(form->Handle(), 1, 10, &SendEscape);
    return form->ShowModal();
  }
  // Set by RunModal before the timer starts; only one modal run is active at a time.
  static SceneModal* current;
  bool escapeKept = false;
};
SceneModal* SceneModal::current = nullptr;

// The first run expects Escape to close the form with mrCancel; once the root takes Escape as a
// dialog key, the callback has to close it with mrOk.
TEST_F(SceneModal, EscapeClosesAModalFormUnlessTheRootTakesIt) {
  Make(false, false);
  EXPECT_EQ(RunModal(), classlib::mrCancel);
  EXPECT_FALSE(escapeKept);
  root->TakesDialogKeys = {VK_ESCAPE};
  EXPECT_EQ(RunModal(), classlib::mrOk);
  EXPECT_TRUE(escapeKept);
}

// The root fills the 200 x 100 client area. Turned by 90 degrees it becomes 100 x 200, placed at
// (50, -50), so its centre stays at (50 + 50, -50 + 100) = (100, 50), the client centre.
TEST_F(SceneHost, RootRealignsToTheClientAreaAndTurnedRootsSwapSides) {
  Make(false);
  EXPECT_FLOAT_EQ(root->Width(), 200);
  EXPECT_FLOAT_EQ(root->Height(), 100);
  root->SetRotateAngle(90);
  // A resize realigns (a call with the same bounds may do nothing).
  scene->SetBounds(0, 0, 201, 100);
  scene->SetBounds(0, 0, 200, 100);
  EXPECT_FLOAT_EQ(root->Position()->X(), 50);
  EXPECT_FLOAT_EQ(root->Position()->Y(), -50);
  EXPECT_FLOAT_EQ(root->Width(), 100);
  EXPECT_FLOAT_EQ(root->Height(), 200);
}

// With the root hidden only the scene's fill is drawn. A fill with alpha 0 must leave exactly
// 0x00FF0000 in the buffer, so the colour is written as it is instead of being blended.
TEST_F(SceneHost, AFillWithoutAlphaClearsInsteadOfFilling) {
  Make(false);
  root->SetVisible(false);
  auto* fill = classlib::New<TsgBrush>(sgBrushSolid, 0x00FF0000u);
  scene->SetFill(fill);
  UpdateWindow(scene->Handle());
  EXPECT_EQ(BufferPixel(scene, 50, 50), 0x00FF0000u);
  fill->SetSolidColor(0xFF00FF00u);
  scene->SetFill(fill);
  UpdateWindow(scene->Handle());
  EXPECT_EQ(BufferPixel(scene, 50, 50), 0xFF00FF00u);
  delete fill;
}

// A transparent scene inside a plain control is not layered; where its own objects don't cover,
// the buffer is expected to hold the panel's red.
TEST_F(SceneHost, ATransparentSceneInsideAControlShowsItsParent) {
  Make(false);
  auto* panel = New<classlib::TCustomControl>(form);
  panel->SetParent(form);
  panel->SetBounds(0, 110, 200, 80);
  panel->SetColor(RGB(255, 0, 0));
  auto* inner = New<TsgScene>(form);
  inner->SetTransparency(true);
  inner->SetParent(panel);
  inner->SetBounds(10, 10, 100, 50);
  auto* dot = New<TSwatch>(form);
  inner->AddObject(dot);
  // Without vaNone the first object, being the root, would be realigned to the scene's client
  // area; this keeps it at 10 x 10 in the corner.
  dot->SetAlign(vaNone);
  dot->SetBounds(0, 0, 10, 10);
  Pump();
  UpdateWindow(inner->Handle());
  EXPECT_FALSE(inner->Layered());
  EXPECT_EQ(BufferPixel(inner, 5, 5), 0xFF0000FFu);
  // The panel's red under the rest.
  EXPECT_EQ(BufferPixel(inner, 50, 30) & 0x00FFFFFFu, 0x00FF0000u);
}

// A windowed control that paints itself in its colour.
class TFilledBox : public classlib::TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Fills the control with its colour, so it can be told apart in the scene's buffer from the
  // controls around it.
  void Paint() override {
    Canvas()->Brush()->SetColor(Color());
    Canvas()->FillRect(classlib::Rect(0, 0, Width(), Height()));
  }
};

// The scene sits at panel (10, 10), so a scene point is the panel point minus 10. Scene (5, 5) is
// panel (15, 15), on the green card; (25, 15) is panel (35, 25), inside the chip at (20, 20)-(40,
// 40); (70, 30) is panel (80, 40), past the 60-wide card, so the panel's red shows.
TEST_F(SceneHost, ATransparentSceneShowsTheControlsBeforeItAndTheirOwnControls) {
  Make(false);
  auto* panel = New<classlib::TCustomControl>(form);
  panel->SetParent(form);
  panel->SetBounds(0, 110, 200, 80);
  panel->SetColor(RGB(255, 0, 0));
  // Before the scene in the panel's order: a green card holding a blue chip.
  auto* card = New<TFilledBox>(form);
  card->SetParent(panel);
  card->SetBounds(0, 0, 60, 60);
  card->SetColor(RGB(0, 255, 0));
  auto* chip = New<TFilledBox>(form);
  chip->SetParent(card);
  chip->SetBounds(20, 20, 20, 20);
  chip->SetColor(RGB(0, 0, 255));
  auto* inner = New<TsgScene>(form);
  inner->SetTransparency(true);
  inner->SetParent(panel);
  inner->SetBounds(10, 10, 100, 50);
  Pump();
  inner->AddUpdateRect({0, 0, 100, 50});
  // Draws directly instead of waiting for WM_PAINT, with the whole client area marked dirty.
  inner->Draw();
  // Scene points and what lies under them in the panel.
  const struct {
    int x, y;
    uint32_t rgb;
  } table[] = {{5, 5, 0x0000FF00u},   {45, 40, 0x0000FF00u}, {25, 15, 0x000000FFu},
               {29, 29, 0x000000FFu}, {70, 30, 0x00FF0000u}, {55, 45, 0x00FF0000u}};
  for (const auto& t : table)
    EXPECT_EQ(BufferPixel(inner, t.x, t.y) & 0x00FFFFFFu, t.rgb) << t.x << "," << t.y;
}

// CM_HINTSHOW at (20, 20) finds a and copies its hint and bounds into the hint info; at (100, 60)
// only the root is there, with no hint. The design hit test answers 1 over a even though the
// root's own hit testing is off, and 0 over empty area.
TEST_F(SceneHost, HintsAndDesignHitTestsAskTheObjectUnderThePoint) {
  Make(false);
  auto* a = New<TSwatch>(form);
  root->AddObject(a);
  a->SetBounds(10, 10, 30, 30);
  a->ShowHint = true;
  a->SetHint(u"swatch");
  classlib::THintInfo info;
  info.CursorPos = {20, 20};
  scene->Perform(classlib::CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.HintStr, u"swatch");
  EXPECT_EQ(info.CursorRect.left, 10);
  EXPECT_EQ(info.CursorRect.bottom, 40);
  info.CursorPos = {100, 60};
  scene->Perform(classlib::CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.HintStr, u"");
  root->SetHitTest(false);
  EXPECT_EQ(scene->Perform(classlib::CM_DESIGNHITTEST, 0, MAKELPARAM(20, 20)), 1);
  EXPECT_EQ(scene->Perform(classlib::CM_DESIGNHITTEST, 0, MAKELPARAM(100, 60)), 0);
}

// ---- OLE drops, through the window's registered drop target

using TFileData = test::TFileDropData;

// ---- drops

HGLOBAL MakeDrop(const std::vector<uint8_t>& bytes) {
  // A moveable block has to be locked for its address; the caller frees it with GlobalFree.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(GlobalLock(g)));
  GlobalUnlock(g);
  return g;
}

// Builds a DROPFILES header with all other fields zeroed, sets the name offset and the wide flag,
// and appends the names as little-endian UTF-16. With terminated set, one more null unit ends the
// list after the last name's own null.
std::vector<uint8_t> DropBytes(uint32_t offset, const std::u16string& names, bool terminated) {
  std::vector<uint8_t> b(sizeof(DROPFILES), 0);
  auto* h = reinterpret_cast<DROPFILES*>(b.data());
  h->pFiles = offset;
  h->fWide = TRUE;
  for (char16_t c : names) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

TEST(SceneDrop, FilesAreReadOnlyInsideTheBlock) {
  // The explicit length of 18 keeps the embedded nulls: three names of six units each, "a.txt"
  // plus its null.
  const std::u16string three(u"a.txt\0b.txt\0c.txt\0", 18);
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<std::u16string> want;
  } const cases[] = {
      {DropBytes(sizeof(DROPFILES), three, true), {u"a.txt", u"b.txt", u"c.txt"}},
      {DropBytes(4000, three, true), {}},  // offset beyond the block
      {DropBytes(2, three, true), {}},     // offset inside the header
      {DropBytes(sizeof(DROPFILES), std::u16string(u"a.txt\0bbbb", 10), false),
       {u"a.txt"}},                      // unterminated tail
      {std::vector<uint8_t>(6, 0), {}},  // shorter than a header
  };
  for (const Case& c : cases) {
    HGLOBAL g = MakeDrop(c.bytes);
    EXPECT_EQ(ReadDroppedFiles(g), c.want);
    GlobalFree(g);
  }
  // A 300-character name is expected to be cut to 260 units.
  std::u16string longName(300, u'x');
  longName.push_back(0);
  HGLOBAL g = MakeDrop(DropBytes(sizeof(DROPFILES), longName, true));
  const auto files = ReadDroppedFiles(g);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size(), 260u);
  GlobalFree(g);
}

// The drop goes through the window's IDropTarget at client (20, 20), over a. The test expects the
// link effect, a as the current drag target, the three names delivered, the target cleared after
// the drop and the data object's reference count back at 1.
TEST_F(SceneHost, ThreeDroppedFilesReachTheTargetAndNoExceptionLeaves) {
  Make(false);
  auto* a = New<TSwatch>(form);
  root->AddObject(a);
  a->SetBounds(10, 10, 30, 30);
  a->AcceptsDrops = true;
  TFileData data(DropBytes(sizeof(DROPFILES), std::u16string(u"a.txt\0b.txt\0c.txt\0", 18), true));
  IDropTarget* target = scene->DropTargetInterface();
  ASSERT_NE(target, nullptr);
  POINT in{20, 20};
  ClientToScreen(scene->Handle(), &in);
  // IDropTarget takes screen coordinates, hence ClientToScreen.
  const POINTL at{in.x, in.y};
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_LINK));
  EXPECT_EQ(CurrentDragTarget(), a);
  EXPECT_EQ(target->Drop(&data, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(a->DroppedFiles, (std::vector<std::u16string>{u"a.txt", u"b.txt", u"c.txt"}));
  EXPECT_EQ(a->DroppedData, u"a.txt");
  EXPECT_EQ(CurrentDragTarget(), nullptr);
  EXPECT_EQ(data.refs, 1u);

  // An object that raises: the drag answers E_UNEXPECTED, effect none.
  a->ThrowOnDragEnter = true;
  effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(target->DragOver(MK_LBUTTON, at, &effect), E_UNEXPECTED);
  EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(target->DragLeave(), S_OK);
  EXPECT_EQ(data.refs, 1u);
  // The drag target freed mid-drag leaves no reference.
  a->ThrowOnDragEnter = false;
  EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  // Freeing the drag target between DragOver and Drop must clear the current target, and the drop
  // that follows still answers S_OK.
  classlib::Free(a);
  EXPECT_EQ(CurrentDragTarget(), nullptr);
  EXPECT_EQ(target->Drop(&data, MK_LBUTTON, at, &effect), S_OK);
}

// Notes when its drag ends and when it goes.
class TDragProbe : public TsgVisualObject {
  CL_DECLARE_CLASS(TDragProbe, TsgVisualObject)
 public:
  explicit TDragProbe(classlib::TComponent* AOwner) : TsgVisualObject(AOwner) {}
  // Logs its own destruction, so the test can check that nothing else reached it.
  ~TDragProbe() override {
    if (Log) Log->push_back("freed");
  }
  // Logs before calling the base, so a drag end that reaches the object shows up in the log.
  void DragEnd() override {
    if (Log) Log->push_back("drag end");
    TsgVisualObject::DragEnd();
  }
  std::vector<std::string>* Log = nullptr;
};
CL_CLASS(TDragProbe) {}

// A drag whose release never came, cut short by freeing the form: no error
// leaves the freeing, nothing reaches the dragged object once it is freed
// (the form frees it before the scene that carries the drag), the capture
// goes and the next drag starts afresh.
TEST_F(SceneHost, FreeingTheFormEndsARunningDragQuietly) {
  // Both rounds log into the same vector, which is cleared just before each drag starts.
  std::vector<std::string> log;
  // Away from any window, and over the scene (the drag's target then).
  for (bool overScene : {false, true}) {
    SCOPED_TRACE(overScene);
    Make(false);
    auto* dragged = New<TDragProbe>(form);
    dragged->Log = &log;
    root->AddObject(dragged);
    dragged->SetBounds(10, 10, 30, 30);
    POINT at{50, 50};
    ClientToScreen(scene->Handle(), &at);
    // A point beyond the form, which covers (100, 100)-(400, 300) on the screen, so no scene lies
    // under the cursor.
    if (!overScene) at = POINT{1200, 1000};
    SetCursorPos(at.x, at.y);
    log.clear();
    // Starting the drag takes the mouse capture for the scene window, which the next check relies
    // on.
    scene->BeginDragDrop(dragged, nullptr);
    EXPECT_EQ(GetCapture(), scene->Handle()) << "the drag runs";
    EXPECT_NO_THROW(classlib::Free(form));
    // The form is already freed, so TearDown must not free it again.
    form = nullptr;
    EXPECT_EQ(log, std::vector<std::string>{"freed"});
    EXPECT_EQ(GetCapture(), nullptr);
  }
}

// ---- frames

class TTwoSceneForm : public TForm {
  // Builds a scene named "Shown" with a swatch root named "ShownRoot"; the frame tests find both
  // by these names, and a copy of this form is only kept if it holds a scene with the shown one's
  // name.
  CL_DECLARE_CLASS(TTwoSceneForm, TForm)
 public:
  explicit TTwoSceneForm(classlib::TComponent* o) : TForm(o, 0) {
    auto* s = New<TsgScene>(this);
    s->SetName("Shown");
    s->SetParent(this);
    auto* r = New<TSwatch>(this);
    r->SetName("ShownRoot");
    s->AddObject(r);
  }
};
CL_CLASS(TTwoSceneForm) {}

// The first frame borrows the shown scene's root, so the scene is left without one. A second frame
// on the same scene stays pending until a paint, then shows a copy made from a new instance of the
// scene's form. Freeing the first frame gives the root back.
TEST_F(SceneHost, TwoFramesOnOneScene) {
  Make(false);
  auto* other = New<TTwoSceneForm>(nullptr);
  auto* shown = static_cast<TsgCustomScene*>(other->FindComponent("Shown"));
  TsgObject* shownRoot = shown->GetRoot();
  auto* first = New<TsgFrame>(form);
  root->AddObject(first);
  first->SetSceneObject(shown);
  EXPECT_EQ(shown->Frame(), first);
  ASSERT_EQ(first->GetChildrenCount(), 1);
  EXPECT_EQ(first->GetChild(0), shownRoot);
  EXPECT_EQ(shown->GetRoot(), nullptr);

  auto* second = New<TsgFrame>(form);
  root->AddObject(second);
  second->SetSceneObject(shown);
  EXPECT_TRUE(second->Pending());
  scene->AddUpdateRect({0, 0, 200, 100});
  UpdateWindow(scene->Handle());
  EXPECT_FALSE(second->Pending());
  // The copy of the form is recorded with its scene, which the frame shows.
  TsgCustomScene* copy = second->SceneObject();
  ASSERT_NE(copy, shown);
  ASSERT_EQ(copy->Instances(), std::vector<classlib::TComponent*>{copy->Owner()});
  ASSERT_EQ(second->GetChildrenCount(), 1);
  EXPECT_NE(second->GetChild(0), shownRoot);
  EXPECT_EQ(second->GetChild(0)->Name(), "ShownRoot");

  // Freeing the frame hands the borrowed root back.
  classlib::Free(first);
  EXPECT_EQ(shown->GetRoot(), shownRoot);
  EXPECT_EQ(shown->Frame(), nullptr);
  // The copy's owner is the form instance made for the second frame, which the test frees itself.
  classlib::Free(copy->Owner());
  classlib::Free(other);
}

// Forms the application owns: a frame's copies of other forms are among
// them.
int ApplicationForms() {
  // Counts the application's components that are forms, so a leaked copy of a form shows up as one
  // more.
  int n = 0;
  for (int i = 0; i < classlib::Application->ComponentCount(); ++i)
    n += dynamic_cast<classlib::TCustomForm*>(classlib::Application->Components(i)) != nullptr;
  return n;
}

// Fixture for two frames on the scene of another form: the first borrows its root, the second
// makes its own copy at its first paint.
class SceneFrames : public SceneHost {
 protected:
  // Another form's scene, shown by a first frame and named by a second,
  // which makes its own copy of that form at its first paint.
  void ShareScene() {
    Make(false);
    other = New<TTwoSceneForm>(nullptr);
    shown = static_cast<TsgCustomScene*>(other->FindComponent("Shown"));
    first = New<TsgFrame>(form);
    root->AddObject(first);
    first->SetSceneObject(shown);
    second = New<TsgFrame>(form);
    root->AddObject(second);
    second->SetSceneObject(shown);
  }
  // Marks the whole client dirty and paints at once, which is when the second frame makes its
  // copy.
  void PaintAll() {
    scene->AddUpdateRect({0, 0, 200, 100});
    UpdateWindow(scene->Handle());
  }
  // The frames first: they hand the borrowed root back.
  void FreeAll() {
    // Freeing the form frees the frames it owns first, so the borrowed root goes back before other
    // is freed.
    if (form) classlib::Free(form);
    form = nullptr;
    classlib::FreeAndNil(other);
  }
  // FreeAll leaves form null, so the base TearDown only restores the layered binding.
  void TearDown() override {
    FreeAll();
    SceneHost::TearDown();
  }
  TTwoSceneForm* other = nullptr;
  TsgCustomScene* shown = nullptr;
  TsgFrame* first = nullptr;
  TsgFrame* second = nullptr;
};

// A second frame on a shown scene makes its own copy of the scene's form;
// the copy goes whenever the frame lets that scene go, so changing the
// frame's scene again and again leaves no forms behind.
TEST_F(SceneFrames, AFramesCopyOfAFormGoesWhenTheFrameLetsItsSceneGo) {
  // The ways the second frame can let its scene go; in each one its copy of the form must be
  // freed.
  enum class LetGo {
    ToNone,
    ToAnotherScene,
    BackToTheSharedScene,
    FrameFreed,
    FramesFormFreed,
    CopyFreedFirst
  };
  const struct {
    LetGo how;
    const char* what;
  } cases[] = {
      {LetGo::ToNone, "scene set to none"},
      {LetGo::ToAnotherScene, "another scene"},
      {LetGo::BackToTheSharedScene, "the shared scene again, shown by a fresh copy"},
      {LetGo::FrameFreed, "frame freed"},
      {LetGo::FramesFormFreed, "the frame's form freed"},
      {LetGo::CopyFreedFirst, "the copy freed by its owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShareScene();
    // A separate form supplying another scene for the ToAnotherScene case; it is freed at the end
    // of each round.
    auto* third = New<TTwoSceneForm>(nullptr);
    auto* thirdScene = static_cast<TsgCustomScene*>(third->FindComponent("Shown"));
    TsgObject* thirdRoot = thirdScene->GetRoot();
    // Counted before the first paint, so the copy made by the second frame adds exactly one form.
    const int before = ApplicationForms();
    PaintAll();
    TsgCustomScene* copy = second->SceneObject();
    ASSERT_NE(copy, shown);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(ApplicationForms(), before + 1);
    EXPECT_EQ(copy->Instances(), std::vector<classlib::TComponent*>{copy->Owner()});

    switch (c.how) {
      case LetGo::ToNone:
        second->SetSceneObject(nullptr);
        EXPECT_EQ(second->GetChildrenCount(), 0);
        break;
      case LetGo::ToAnotherScene:
        second->SetSceneObject(thirdScene);
        ASSERT_EQ(second->GetChildrenCount(), 1);
        EXPECT_EQ(second->GetChild(0), thirdRoot);
        break;
      case LetGo::BackToTheSharedScene:
        // Three rounds check that each pass through the shared scene makes one copy and frees it,
        // so copies never pile up.
        for (int round = 0; round < 3; ++round) {
          second->SetSceneObject(shown);
          EXPECT_TRUE(second->Pending());
          EXPECT_EQ(ApplicationForms(), before);
          PaintAll();
          EXPECT_NE(second->SceneObject(), shown);
          EXPECT_EQ(ApplicationForms(), before + 1);
          second->SetSceneObject(nullptr);
        }
        break;
      case LetGo::FrameFreed:
        classlib::Free(second);
        break;
      case LetGo::FramesFormFreed:
        // Cleared so that FreeAll does not free the form a second time.
        classlib::Free(form);
        form = nullptr;
        EXPECT_EQ(shown->Frame(), nullptr);
        break;
      case LetGo::CopyFreedFirst:
        // When the copy's owner is freed first, the frame must drop the scene and the borrowed
        // children together.
        classlib::Free(copy->Owner());
        EXPECT_EQ(second->SceneObject(), nullptr);
        EXPECT_EQ(second->GetChildrenCount(), 0);
        break;
    }
    // Checked once after letting go and again after freeing everything, so neither step may leave
    // a form behind.
    EXPECT_EQ(ApplicationForms(), before);
    FreeAll();
    EXPECT_EQ(ApplicationForms(), before);
    classlib::Free(third);
  }
}

// A copy of the form that holds no scene of the shown one's name is not
// kept: nothing would free it.
TEST_F(SceneFrames, AFormCopyWithoutTheSceneIsNotKept) {
  // Renaming the shown scene means the copied form holds no scene of that name; the test expects
  // the copy to be dropped, the frame to keep the shown scene with no children, and the form count
  // to stay the same.
  ShareScene();
  shown->SetName("Renamed");
  const int before = ApplicationForms();
  PaintAll();
  EXPECT_FALSE(second->Pending());
  EXPECT_EQ(second->SceneObject(), shown);
  EXPECT_EQ(second->GetChildrenCount(), 0);
  EXPECT_EQ(ApplicationForms(), before);
}

// At design time the frame neither borrows the root nor marks itself as the scene's frame; it
// paints a 40-wide snapshot instead. The red at (170, 70), the centre of the frame's area (150,
// 50)-(190, 90), comes from the root painted at the frame's size.
TEST_F(SceneDesign, AFrameAtDesignTimeShowsAPictureAndBorrowsNothing) {
  auto* other = New<TTwoSceneForm>(nullptr);
  auto* shown = static_cast<TsgCustomScene*>(other->FindComponent("Shown"));
  auto* shownRoot = static_cast<TSwatch*>(shown->GetRoot());
  shownRoot->Color = 0xFFFF0000;
  shownRoot->SetBounds(0, 0, 10, 10);
  auto* frame = New<TsgFrame>(form);
  root->AddObject(frame);
  frame->SetBounds(150, 50, 40, 40);
  frame->SetSceneObject(shown);
  EXPECT_EQ(shown->GetRoot(), shownRoot);
  EXPECT_EQ(shown->Frame(), nullptr);
  scene->AddUpdateRect({0, 0, 200, 100});
  UpdateWindow(scene->Handle());
  ASSERT_NE(frame->Snapshot(), nullptr);
  EXPECT_EQ(frame->Snapshot()->Width(), 40);
  EXPECT_EQ(BufferPixel(scene, 170, 70), 0xFFFF0000u);
  // The root painted at the frame's size got its own bounds back.
  EXPECT_FLOAT_EQ(shownRoot->Width(), 10);
  classlib::Free(other);
  // Freeing the shown scene's form must clear the frame's reference to the scene.
  EXPECT_EQ(frame->SceneObject(), nullptr);
}

}  // namespace
}  // namespace kelm::scene
