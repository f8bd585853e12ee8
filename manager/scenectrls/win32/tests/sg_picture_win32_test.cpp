// The splitter, expander, image control, bitmap and colour buttons in a
// real scene window styled from the embedded default book, driven by real
// messages: splitter drags with SendInput, a click on the expander's arrow,
// a PNG dropped through the scene's drop target, an action's image list,
// and the colour dialog answered through the class library's dialog entry.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <filesystem>
#include <string>
#include <vector>

#include "classlib/actions.h"
#include "classlib/classdef.h"
#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "classlib/imglist.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_panels.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_splitter_expander.h"
#include "ctrl_window.h"
#include "file_drop_data.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using test::MouseAt;

// A shown form at (100, 100), 400 x 200, with a scene over all of it.
class Pictures : public test::SceneWindow {
 protected:
  void SetUp() override { MakeWindow(100, 100, 400, 200); }
  // A panel and a splitter aligned alike in the root; the panel 100 across.
  TsgPanel* SplitPanel(scene::TsgAlign align, TsgSplitter*& splitter) {
    auto* panel = New<TsgPanel>(form);
    panel->SetAlign(align);
    panel->SetWidth(100);
    root->AddObject(panel);
    splitter = New<TsgSplitter>(form);
    splitter->SetAlign(align);
    root->AddObject(splitter);
    // Realign lays the panel and splitter out before Show, so the tests can check positions at
    // once: aligned left, the 100-wide panel takes x 0 to 100 and the splitter starts at 100;
    // aligned right in the 400-wide root, the panel starts at 300 and the splitter sits just left
    // of it.
    root->Realign();
    return panel;
  }
};

TEST_F(Pictures, DraggingALeftSplitterResizesItsPanelNeverUnderMinSize) {
  TsgSplitter* splitter = nullptr;
  TsgPanel* panel = SplitPanel(scene::vaLeft, splitter);
  Show();
  ASSERT_EQ(splitter->Position()->X(), 100);
  // Screen x 202 is client x 102, just inside the splitter. Each 10-unit move to the right should
  // widen the panel by the same amount, so step 3 expects 130.
  MouseAt(100 + 102, 100 + 100);
  MouseAt(100 + 102, 100 + 100, MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 3; ++step) {
    MouseAt(100 + 102 + 10 * step, 100 + 100);
    EXPECT_TRUE(test::PumpUntil([&] { return panel->Width() == 100 + 10 * step; }, 2000))
        << step << ": " << panel->Width();
  }
  // Far to the left: MinSize and no less.
  MouseAt(100 + 2, 100 + 100);
  EXPECT_TRUE(test::PumpUntil([&] { return panel->Width() == splitter->MinSize; }, 2000))
      << panel->Width();
  // The button is released further left still, at client x 1. The width must stay at the clamp,
  // and the test expects that clamp to be 20.
  MouseAt(100 + 1, 100 + 100);
  MouseAt(100 + 1, 100 + 100, MOUSEEVENTF_LEFTUP);
  test::PumpFor(50);
  EXPECT_EQ(panel->Width(), 20);
  // Once the drag has ended, the splitter no longer holds a neighbour.
  EXPECT_EQ(splitter->Neighbour(), nullptr);
}

TEST_F(Pictures, DraggingARightSplitterKeepsThePanelsRightEdge) {
  TsgSplitter* splitter = nullptr;
  TsgPanel* panel = SplitPanel(scene::vaRight, splitter);
  Show();
  ASSERT_EQ(panel->Position()->X(), 300);
  // Client x 297 lies in the splitter, left of the panel at 300. Each 15-unit move to the left
  // widens the panel by 15, and its right edge stays at 400.
  MouseAt(100 + 297, 100 + 100);
  MouseAt(100 + 297, 100 + 100, MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 3; ++step) {
    MouseAt(100 + 297 - 15 * step, 100 + 100);
    EXPECT_TRUE(test::PumpUntil([&] { return panel->Width() == 100 + 15 * step; }, 2000))
        << step << ": " << panel->Width();
    EXPECT_EQ(panel->Position()->X() + panel->Width(), 400);
  }
  // The release at 252 is 45 left of the press, so the panel ends 145 wide at x 400 - 145 = 255.
  MouseAt(100 + 252, 100 + 100, MOUSEEVENTF_LEFTUP);
  test::PumpFor(50);
  EXPECT_EQ(panel->Position()->X(), 255);
}

TEST_F(Pictures, AClickOnTheExpandersArrowCollapsesItAndBack) {
  auto* expander = New<TsgExpander>(form);
  expander->SetBounds(20, 20, 150, 150);
  root->AddObject(expander);
  auto* body = New<scene::TsgRectangle>(form);
  body->SetAlign(scene::vaClient);
  // The body fills the expander below its header, and the pixel checks expect pure blue from this
  // colour. Client (100, 120) lies inside the body while the expander is expanded.
  body->Fill()->SetSolidColor(0xFF0000FFu);
  body->Stroke()->SetStyle(scene::sgBrushNone);
  expander->AddObject(body);
  Show();
  constexpr COLORREF kBlue = RGB(0, 0, 0xFF), kWhite = RGB(0xFF, 0xFF, 0xFF);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(100, 120) == kBlue; }, 2000))
      << std::hex << Pixel(100, 120);
  // The arrow: the header's first 25 x 25.
  MouseAt(100 + 32, 100 + 32);
  MouseAt(100 + 32, 100 + 32, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 32, 100 + 32, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(test::PumpUntil([&] { return !expander->IsExpanded(); }, 2000));
  // Collapsed, only the 25-high header is left, so the body's pixel at y 120 shows the white
  // ground.
  EXPECT_EQ(expander->Height(), 25);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(100, 120) == kWhite; }, 2000))
      << std::hex << Pixel(100, 120);
  MouseAt(100 + 32, 100 + 32, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 32, 100 + 32, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(test::PumpUntil([&] { return expander->IsExpanded(); }, 2000));
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(100, 120) == kBlue; }, 2000))
      << std::hex << Pixel(100, 120);
}

TEST_F(Pictures, APngDroppedOnTheImageControlShowsInIt) {
  auto* control = New<TsgImageControl>(form);
  control->SetBounds(20, 20, 100, 100);
  root->AddObject(control);
  Show();
  // A red 40 x 40 PNG through the default filter.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vh_drop_" + std::to_string(GetCurrentProcessId()) + ".png");
  const std::u16string name = classlib::Utf8ToWide(file.string());
  {
    scene::TsgBitmap red(40, 40);
    red.Clear(0xFFFF0000u);
    ASSERT_TRUE(red.SaveToFile(name, ""));
  }
  test::TFileDropData data(test::FileDropBytes(name));
  IDropTarget* target = host->DropTargetInterface();
  ASSERT_NE(target, nullptr);
  // IDropTarget takes screen coordinates, so the control's client point (70, 70) is converted
  // first. The calls then follow the OLE order: DragEnter, DragOver, Drop.
  POINT in{70, 70};
  ClientToScreen(host->Handle(), &in);
  const POINTL at{in.x, in.y};
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, at, &effect), S_OK);
  EXPECT_EQ(target->DragOver(MK_LBUTTON, at, &effect), S_OK);
  EXPECT_NE(effect, DWORD(DROPEFFECT_NONE)) << "a PNG is accepted";
  EXPECT_EQ(target->Drop(&data, MK_LBUTTON, at, &effect), S_OK);
  // 40 is the width of the PNG, so the dropped file itself was loaded.
  EXPECT_EQ(control->Bitmap()->Width(), 40);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(70, 70) == RGB(0xFF, 0, 0); }, 2000))
      << std::hex << Pixel(70, 70);
  std::filesystem::remove(file);
  // The count is expected back at 1, so every reference the target took on the data object has
  // been released again.
  EXPECT_EQ(data.refs, 1u);
}

// The class library's dialog entry answers open dialogs with this file.
std::u16string g_openFile, g_openFilter;
// Returns false for any dialog other than an open dialog. For an open dialog it records the Filter
// it was given, sets FileName to g_openFile and returns true.
bool AnswerOpen(classlib::TCommonDialog& dialog) {
  auto* open = dynamic_cast<classlib::TOpenDialog*>(&dialog);
  if (!open) return false;
  g_openFilter = open->Filter;
  open->FileName = g_openFile;
  return true;
}

TEST_F(Pictures, AClickOnTheImageControlLoadsTheFileTheOpenDialogAnswers) {
  auto* control = New<TsgImageControl>(form);
  control->SetBounds(20, 20, 100, 100);
  root->AddObject(control);
  Show();
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vh_open_" + std::to_string(GetCurrentProcessId()) + ".png");
  g_openFile = classlib::Utf8ToWide(file.string());
  {
    scene::TsgBitmap blue(30, 30);
    blue.Clear(0xFF0000FFu);
    ASSERT_TRUE(blue.SaveToFile(g_openFile, ""));
  }
  g_openFilter.clear();
  // The previous entry is put back before any assertion runs, so an early ASSERT return cannot
  // leave this hook installed for later tests.
  classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(&AnswerOpen);
  MouseAt(100 + 70, 100 + 70);
  MouseAt(100 + 70, 100 + 70, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 70, 100 + 70, MOUSEEVENTF_LEFTUP);
  const bool loaded = test::PumpUntil([&] { return control->Bitmap()->Width() == 30; }, 2000);
  classlib::SetCommonDialogFunc(previous);
  std::filesystem::remove(file);
  EXPECT_TRUE(loaded);
  // The image filter's bare pattern list, given to the dialog as a pair.
  const size_t bar = g_openFilter.find(u'|');
  ASSERT_NE(bar, std::u16string::npos) << classlib::WideToUtf8(g_openFilter);
  EXPECT_EQ(g_openFilter.substr(0, bar), g_openFilter.substr(bar + 1));
  EXPECT_NE(g_openFilter.find(u"*.png"), std::u16string::npos);
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(70, 70) == RGB(0, 0, 0xFF); }, 2000))
      << std::hex << Pixel(70, 70);
}

TEST_F(Pictures, ABitmapButtonLinkedToAnActionShowsItsImage) {
  auto* images = New<classlib::TImageList>(form);
  images->SetWidth(16);
  images->SetHeight(16);
  auto* green = New<classlib::TBitmap>();
  green->SetSize(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      green->Canvas()->SetPixel(x, y, static_cast<classlib::TColor>(RGB(0, 0xC0, 0)));
  // The list holds one green 16 x 16 image at index 0, which is the action's ImageIndex.
  images->Add(green, nullptr);
  classlib::Free(green);
  auto* actions = New<classlib::TActionList>(form);
  actions->SetImages(images);
  auto* action = New<classlib::TAction>(form);
  action->SetCaption(u"Go");
  action->SetActionList(actions);
  action->SetImageIndex(0);
  auto* button = New<TsgBitmapButton>(form);
  button->SetBounds(20, 20, 120, 40);
  root->AddObject(button);
  // Linking the action gives the button that image before the window is shown, so its size can be
  // checked at once.
  button->SetActionProp(action);
  EXPECT_EQ(button->BitmapSize(), 16);
  EXPECT_EQ(button->Bitmap()->Width(), 16);
  Show();
  // The image: left, 16 wide inside the 2-unit padding, centred down 40.
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(20 + 2 + 8, 20 + 20) == RGB(0, 0xC0, 0); }, 2000))
      << std::hex << Pixel(20 + 2 + 8, 20 + 20);
}

// The class library's dialog entry answers every colour dialog with this.
COLORREF g_answer = 0;
// Counts the calls, so the test can wait for exactly one dialog.
int g_asked = 0;
bool AnswerColor(classlib::TCommonDialog& dialog) {
  auto* colour = dynamic_cast<classlib::TColorDialog*>(&dialog);
  if (!colour) return false;
  ++g_asked;
  // Every colour dialog is answered with g_answer, converted from COLORREF to the class library's
  // colour type.
  colour->Color = static_cast<classlib::TColor>(g_answer);
  return true;
}

TEST_F(Pictures, AColourButtonAnsweredThroughTheDialogEntryEndsOpaque) {
  auto* button = New<TsgColorButton>(form);
  button->SetBounds(20, 20, 60, 30);
  // The alpha here is 0x40. After the dialog's answer the expected colour is #FF108030, which is
  // opaque.
  button->SetColor("#40FF0000");
  root->AddObject(button);
  Show();
  g_answer = RGB(0x10, 0x80, 0x30);
  g_asked = 0;
  classlib::TCommonDialogFunc previous = classlib::SetCommonDialogFunc(&AnswerColor);
  // Client (50, 35) is the middle of the button's 20..80 by 20..50 rectangle.
  MouseAt(100 + 50, 100 + 35);
  MouseAt(100 + 50, 100 + 35, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 50, 100 + 35, MOUSEEVENTF_LEFTUP);
  const bool answered = test::PumpUntil([&] { return g_asked == 1; }, 2000);
  // The entry is restored before ASSERT_TRUE, so a timeout cannot leave it installed.
  classlib::SetCommonDialogFunc(previous);
  ASSERT_TRUE(answered);
  EXPECT_EQ(button->Color(), "#FF108030");
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(50, 35) == RGB(0x10, 0x80, 0x30); }, 2000))
      << std::hex << Pixel(50, 35);
}

// The start-up serves the brush dialog entry with TsgBrushDialog: a real
// click reaches whichever designer is installed, here one that answers.
TEST_F(Pictures, AColourButtonWithoutTheStandardDialogOpensTheBrushDesigner) {
  auto* button = New<TsgColorButton>(form);
  button->SetBounds(20, 20, 60, 30);
  button->UseStandardDialog = false;
  button->SetColor("#FF102030");
  root->AddObject(button);
  Show();
  int asked = 0;
  TsgBrushStyles offered = 0;
  scene::TsgColor shown = 0;
  // The hook counts the call, records the styles offered and the colour shown, then answers with
  // 0xFF20A040 and returns true. Its captures are locals, so it is replaced at 646 before the test
  // ends.
  TsgBrushDesignerEntry previous = SetBrushDesignerEntry([&](TsgBrushDialog& dialog) {
    ++asked;
    offered = dialog.ShowStyles();
    shown = dialog.Brush()->SolidColor();
    dialog.Brush()->SetSolidColor(0xFF20A040u);
    return true;
  });
  MouseAt(100 + 50, 100 + 35);
  MouseAt(100 + 50, 100 + 35, MOUSEEVENTF_LEFTDOWN);
  MouseAt(100 + 50, 100 + 35, MOUSEEVENTF_LEFTUP);
  const bool answered = test::PumpUntil([&] { return asked == 1; }, 2000);
  SetBrushDesignerEntry(previous);
  ASSERT_TRUE(answered);
  // Only the solid style is offered to the designer.
  EXPECT_EQ(offered, sgBrushStyleBit(scene::sgBrushSolid));
  // The designer receives the button's colour, #FF102030, as the value 0xFF102030.
  EXPECT_EQ(shown, 0xFF102030u);
  EXPECT_EQ(button->Color(), "#FF20A040");
  EXPECT_TRUE(test::PumpUntil([&] { return Pixel(50, 35) == RGB(0x20, 0xA0, 0x40); }, 2000))
      << std::hex << Pixel(50, 35);
}

}  // namespace
}  // namespace kelm::scenectrls
