// The path data designer loaded from its resource and driven by real
// messages: typed path text redraws the preview, "Paste" replaces the
// whole text from the real clipboard, "OK" writes the text back and
// "Cancel" does not; and the inspector's "Edit..." button opening it for a
// path's data.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <string>

#include "classlib/classdef.h"
#include "classlib/clipbrd.h"
#include "classlib/forms.h"
#include "classlib/timers.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_inspector.h"
#include "scenectrls/sg_path_designer_win32.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;

// One key per character: lower-case letters, digits, spaces and commas.
void TypePath(const char* s) {
  for (; *s; ++s) {
    const char c = *s;
    WORD vk = static_cast<unsigned char>(c);
    if (c >= 'a' && c <= 'z') vk = static_cast<WORD>(c - 'a' + 'A');
    if (c == ' ') vk = VK_SPACE;
    if (c == ',') vk = VK_OEM_COMMA;
    test::Press(vk);
  }
}

// The centre of v in its scene window's client coordinates.
POINT CentreOf(scene::TsgVisualObject* v) {
  const scene::TsgRect r = v->GetAbsoluteRect();
  return {static_cast<int>((r.Left + r.Right) / 2), static_cast<int>((r.Top + r.Bottom) / 2)};
}

void PostClick(HWND window, POINT p) {
  PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}

TsgPathDataDesigner* OpenDesigner() {
  for (int i = 0; i < classlib::Screen->FormCount(); ++i)
    if (auto* d = dynamic_cast<TsgPathDataDesigner*>(classlib::Screen->Forms(i)))
      if (d->HandleAllocated() && IsWindowVisible(d->Handle())) return d;
  return nullptr;
}

// Drives the modal designer once it shows: optionally types into the
// memo and clicks "Paste", then clicks the button named last.
class ModalDriver : public classlib::TObject {
 public:
  void Tick(classlib::TObject*) {
    TsgPathDataDesigner* d = OpenDesigner();
    if (!d || Done) return;
    Done = true;
    Seen = classlib::WideToAnsi(d->PathData->Text());
    const HWND scene = d->sgScene1->Handle();
    for (char16_t ch : Typed) PostMessageW(scene, WM_CHAR, ch, 0);
    if (Paste) PostClick(scene, CentreOf(d->Button1));
    PostClick(scene, CentreOf(Ok ? d->Button2 : d->Button3));
  }
  std::u16string Typed;
  bool Paste = false, Ok = true, Done = false;
  std::string Seen;
};

class PathDesigner : public test::SceneWindow {
 protected:
  void TearDown() override {
    classlib::Free(timer);
    classlib::Free(designer);
    test::SceneWindow::TearDown();
  }
  // Runs the designer on path modally, driven by driver.
  bool RunModal(scene::TsgPathData& path) {
    timer = New<classlib::TTimer>(nullptr);
    timer->SetInterval(50);
    timer->SetOnTimer(classlib::EventOf<&ModalDriver::Tick>(&driver));
    const bool ok = EditPathData(path);
    classlib::Free(timer);
    timer = nullptr;
    return ok;
  }
  COLORREF DesignerPixel(int x, int y) {
    const HWND w = designer->sgScene1->Handle();
    UpdateWindow(w);
    HDC dc = GetDC(w);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  }

  TsgPathDataDesigner* designer = nullptr;
  classlib::TTimer* timer = nullptr;
  ModalDriver driver;
};

TEST_F(PathDesigner, LoadsFromItsResourceAndTypedTextRedrawsThePreview) {
  designer = New<TsgPathDataDesigner>(nullptr);
  ASSERT_NE(designer->PathData, nullptr);
  ASSERT_NE(designer->previewPath, nullptr);
  EXPECT_EQ(designer->Caption(), u"Path Designer");
  EXPECT_EQ(designer->labelMemo->Text(), u"Type path Data (like SVG or XAML):");
  EXPECT_EQ(designer->Button2->Text(), u"OK");
  EXPECT_EQ(designer->Button3->Text(), u"Cancel");
  EXPECT_EQ(designer->Button1->Text(), u"Paste");
  EXPECT_FALSE(designer->PathData->WordWrap());
  EXPECT_FLOAT_EQ(designer->previewLayout->Width(), 183);
  designer->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(designer->Handle()) != 0; }, 5000));
  EXPECT_EQ(designer->sgScene1->ActiveControl(), designer->PathData);

  // Near the preview's top right corner: the triangle typed below fills
  // it, the empty path leaves the background.
  const scene::TsgRect r = designer->previewPath->GetAbsoluteRect();
  const int x = static_cast<int>(r.Right) - 8, y = static_cast<int>(r.Top) + 8;
  const COLORREF before = DesignerPixel(x, y);

  POINT memo = CentreOf(designer->PathData);
  ClientToScreen(designer->sgScene1->Handle(), &memo);
  test::ClickAt(memo.x, memo.y);
  ASSERT_TRUE(test::PumpUntil([&] { return designer->PathData->IsFocused(); }, 3000));
  TypePath("m0 0 l90 0 l0 90 z");
  ASSERT_TRUE(
      test::PumpUntil([&] { return designer->PathData->Text() == u"m0 0 l90 0 l0 90 z"; }, 3000));
  EXPECT_EQ(designer->previewPath->Data()->Count(), 4) << "move, two lines and the close";
  const COLORREF after = DesignerPixel(x, y);
  EXPECT_NE(after, before);
  // The preview's fill, #3060C0.
  EXPECT_EQ(after, RGB(0x30, 0x60, 0xC0));

  // Paste: the real clipboard's text replaces all of it.
  classlib::Clipboard()->SetAsText(u"M 0 0 L 5 5");
  POINT paste = CentreOf(designer->Button1);
  ClientToScreen(designer->sgScene1->Handle(), &paste);
  test::ClickAt(paste.x, paste.y);
  ASSERT_TRUE(test::PumpUntil([&] { return designer->PathData->Text() == u"M 0 0 L 5 5"; }, 3000));
  EXPECT_EQ(designer->previewPath->Data()->Count(), 2);
  // One undo step brings the typed text back.
  EXPECT_TRUE(designer->PathData->Undo());
  EXPECT_EQ(designer->PathData->Text(), u"m0 0 l90 0 l0 90 z");
}

TEST_F(PathDesigner, OkWritesThePastedTextBackCancelLeavesThePath) {
  scene::TsgPathData path;
  path.SetData("M 0 0 L 10 0 L 10 10 Z");
  const std::string original = path.GetData();

  // Typed, then cancelled: unchanged.
  driver.Typed = u" L 3 3";
  driver.Ok = false;
  EXPECT_FALSE(RunModal(path));
  EXPECT_TRUE(driver.Done);
  EXPECT_EQ(driver.Seen, original) << "the memo starts with the path's text";
  EXPECT_EQ(path.GetData(), original);

  // Pasted over, then confirmed: the pasted path.
  classlib::Clipboard()->SetAsText(u"M 1 1 L 4 1 L 4 4");
  driver.Typed.clear();
  driver.Ok = true;
  driver.Done = false;
  driver.Paste = true;
  EXPECT_TRUE(RunModal(path));
  EXPECT_TRUE(driver.Done);
  scene::TsgPathData expected;
  expected.SetData("M 1 1 L 4 1 L 4 4");
  EXPECT_EQ(path.GetData(), expected.GetData());
}

TEST_F(PathDesigner, TheInspectorsEditButtonOpensItForAPathsData) {
  MakeWindow(100, 100, 400, 300);
  auto* shape = Add<scene::TsgPath>(10, 10, 40, 40);
  shape->Data()->SetData("M 0 0 L 10 10");
  auto* inspector = Add<TsgInspector>(60, 10, 330, 280);
  inspector->Animated = false;
  Show();
  inspector->SetSelectedObject(shape);
  TsgTreeViewItem* row = inspector->FindRow("Data");
  ASSERT_NE(row, nullptr);
  inspector->SetSelected(row);
  TsgButton* edit = inspector->ButtonEditor();
  ASSERT_EQ(inspector->CurrentEditor(), edit);
  test::PumpFor(50);

  classlib::Clipboard()->SetAsText(u"M 2 2 L 8 2 L 8 8 Z");
  driver.Paste = true;
  timer = New<classlib::TTimer>(nullptr);
  timer->SetInterval(50);
  timer->SetOnTimer(classlib::EventOf<&ModalDriver::Tick>(&driver));
  PostClick(host->Handle(), CentreOf(edit));
  ASSERT_TRUE(test::PumpUntil([&] { return driver.Done && !OpenDesigner(); }, 10000));
  scene::TsgPathData expected;
  expected.SetData("M 2 2 L 8 2 L 8 8 Z");
  EXPECT_EQ(shape->Data()->GetData(), expected.GetData());
}

}  // namespace
}  // namespace kelm::scenectrls
