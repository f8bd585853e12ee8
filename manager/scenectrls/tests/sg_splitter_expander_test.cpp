// The splitter, expander, image control and activity indicator on a fake
// scene: the splitter table, expander heights and its stored content size,
// the image control's drag acceptance and data, and the indicator's marks
// on a manual animation clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/datetime.h"
#include "classlib/streams.h"
#include "scene/sg_animation_base.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_panels.h"
#include "scenectrls/sg_registration.h"
#include "scenectrls/sg_splitter_expander.h"
#include "ctrl_scene.h"
#include "recording_filter.h"

namespace kelm::scenectrls {
namespace {

using scene::TMouseButton;
using scene::TsgVisualObject;
using test::CtrlScene;
using test::kLeft;
using test::kNone;

// Each test gets its own CtrlScene. The default style book is installed before the test and
// dropped after it, so every control added through ctrl is styled from the same book.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override { test::UseDefaultStyleBook(); }
  void TearDown() override { test::DropDefaultStyleBook(); }
  CtrlScene ctrl;
};

// ---- splitter
struct SplitRow {
  // Shown by SCOPED_TRACE, so a failing row can be told apart from the others.
  const char* name;
  // Both the panel and the splitter get this alignment, so the panel is the splitter's candidate
  // neighbour.
  scene::TsgAlign align;
  float dx, dy;   // the drag from the press point
  float size;     // the neighbour's size after it
  float farEdge;  // right or bottom edge of the neighbour after it (-1: not checked)
};

// Each round calls Build, works on the new objects and then frees only the frame; the panel and
// splitter have no owner of their own and are held by the frame.
class Splitters : public Controls {
 protected:
  // A 400 x 300 layout with a panel and a splitter aligned alike; the
  // panel is 100 across the splitter's axis.
  void Build(scene::TsgAlign align) {
    // The frame comes from ctrl, but the test still frees it itself at the end of every round.
    frame = ctrl.Add<TsgLayout>(0, 0, 400, 300);
    panel = classlib::New<TsgPanel>(nullptr);
    panel->SetBounds(0, 0, 100, 100);
    panel->SetAlign(align);
    frame->AddObject(panel);
    // The splitter is added after the panel. With the same alignment, the realign places it just
    // beyond the panel on that side.
    splitter = classlib::New<TsgSplitter>(nullptr);
    splitter->SetAlign(align);
    splitter->SetBounds(0, 0, 5, 5);
    frame->AddObject(splitter);
    // The splitter's style is applied before the layout runs. The cursor test later finds the
    // "grip" part through it.
    splitter->ApplyResource();
    frame->Realign();
  }
  // The press is at (2,2) in the splitter's own space. A single move goes to the press point plus
  // the delta, and the same delta is also passed as the move's offset; the release lands at the
  // end point.
  void Drag(float dx, float dy) {
    splitter->MouseDown(TMouseButton::mbLeft, kLeft, 2, 2);
    splitter->MouseMove(kLeft, 2 + dx, 2 + dy, dx, dy);
    splitter->MouseUp(TMouseButton::mbLeft, kNone, 2 + dx, 2 + dy);
  }
  TsgLayout* frame = nullptr;
  TsgPanel* panel = nullptr;
  TsgSplitter* splitter = nullptr;
};

// The vertical maximum is worked the same way: 300 - 20 - (100 + 5) + 100 = 275. A right or bottom
// splitter reverses the sign, so "right narrower" drags +50 and leaves 100 - 50 = 50, still ending
// at the far edge 400.
TEST_F(Splitters, ADragResizesTheNeighbourOnTheSideOfItsAlignWithinMinSizeAndTheMaximum) {
  // The maximum across 400: 400 - MinSize 20 - (100 + 5) + 100 = 375; 280
  // down 300.
  const std::vector<SplitRow> rows = {
      {"left wider", scene::vaLeft, 30, 0, 130, -1},
      {"left under MinSize", scene::vaLeft, -200, 0, 20, -1},
      {"left past the maximum", scene::vaLeft, 1000, 0, 375, -1},
      {"right wider", scene::vaRight, -30, 0, 130, 400},
      {"right narrower", scene::vaRight, 50, 0, 50, 400},
      {"right past the maximum", scene::vaRight, -1000, 0, 375, 400},
      {"top taller", scene::vaTop, 0, 20, 120, -1},
      {"top under MinSize", scene::vaTop, 0, -90, 20, -1},
      {"bottom taller", scene::vaBottom, 0, -20, 120, 300},
      {"bottom past the maximum", scene::vaBottom, 0, -1000, 275, 300},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build(row.align);
    const bool across = row.align == scene::vaLeft || row.align == scene::vaRight;
    // This press and release check that the neighbour and MaxSize are found on press and dropped
    // on release, before the real drag.
    splitter->MouseDown(TMouseButton::mbLeft, kLeft, 2, 2);
    ASSERT_EQ(splitter->Neighbour(), panel);
    EXPECT_EQ(splitter->MaxSize(), across ? 375 : 275);
    splitter->MouseUp(TMouseButton::mbLeft, kNone, 2, 2);
    EXPECT_EQ(splitter->Neighbour(), nullptr) << "a release forgets it";
    Drag(row.dx, row.dy);
    // The frame is laid out again so the panel's new size and position can be read.
    frame->Realign();
    EXPECT_EQ(across ? panel->Width() : panel->Height(), row.size);
    if (row.farEdge >= 0) {
      const float edge = across ? panel->Position()->X() + panel->Width()
                                : panel->Position()->Y() + panel->Height();
      EXPECT_EQ(edge, row.farEdge);
    }
    // Freeing the frame also disposes of the panel and splitter made by Build for this row.
    classlib::Free(frame);
  }
}

// Both alignments should leave the splitter without a neighbour, so a drag changes nothing.
TEST_F(Splitters, WithoutANeighbourOrAlongTheMostTopNothingMoves) {
  for (scene::TsgAlign align : {scene::vaMostTop, scene::vaClient}) {
    Build(align);
    EXPECT_EQ(splitter->FindControl(), nullptr);
    const float before = panel->Height();
    Drag(0, 40);
    EXPECT_EQ(panel->Height(), before);
    classlib::Free(frame);
  }
  // Aligned left with only a right-aligned panel beyond: nothing to the left.
  Build(scene::vaLeft);
  // A right-aligned panel moves to the far side, so nothing lies on the left-aligned splitter's
  // side.
  panel->SetAlign(scene::vaRight);
  frame->Realign();
  EXPECT_EQ(splitter->FindControl(), nullptr);
  Drag(30, 0);
  EXPECT_EQ(panel->Width(), 100);
  classlib::Free(frame);
  // A neighbour of no width still answers the probe.
  Build(scene::vaLeft);
  // The probe goes by position and alignment, not by size: a panel of zero width is still
  // returned.
  panel->SetWidth(0);
  frame->Realign();
  EXPECT_EQ(splitter->FindControl(), panel);
  classlib::Free(frame);
}

// The panel is freed while the splitter still holds it as its neighbour. The splitter must drop it
// at once, so the move and release that follow never touch the freed object.
TEST_F(Splitters, ANeighbourFreedDuringTheDragIsLetGo) {
  Build(scene::vaLeft);
  splitter->MouseDown(TMouseButton::mbLeft, kLeft, 2, 2);
  ASSERT_EQ(splitter->Neighbour(), panel);
  classlib::Free(panel);
  EXPECT_EQ(splitter->Neighbour(), nullptr);
  splitter->MouseMove(kLeft, 40, 2, 38, 0);
  splitter->MouseUp(TMouseButton::mbLeft, kNone, 40, 2);
  classlib::Free(frame);
}

// Canvas calls are recorded as text, so an empty list means nothing was painted.
TEST_F(Splitters, OnlyAnUnlockedSplitterAtDesignTimePaintsItsDashedFrame) {
  Build(scene::vaLeft);
  ctrl.Canvas->Calls.clear();
  splitter->Paint();
  EXPECT_TRUE(ctrl.Canvas->Calls.empty());
  ctrl.Scene->DesignTime = true;
  splitter->Paint();
  ASSERT_EQ(ctrl.Canvas->Calls.size(), 1u);
  // rfind from position 0 is a prefix test. The frame is inset by half a unit, so a splitter 5
  // wide gives 0.5 to 4.5, and the rest of the rectangle is not checked.
  EXPECT_EQ(ctrl.Canvas->Calls[0].rfind("DrawRect #A0909090 (0.500,0.500,4.500,", 0), 0u)
      << ctrl.Canvas->Calls[0];
  // The paint switches to a dashed stroke, and the canvas must be back to solid afterwards.
  EXPECT_EQ(ctrl.Canvas->StrokeDash(), scene::sgDashSolid) << "the canvas's dash is restored";
  ctrl.Canvas->Calls.clear();
  splitter->SetLocked(true);
  splitter->Paint();
  EXPECT_TRUE(ctrl.Canvas->Calls.empty());
  // Design time is switched back off before the frame is freed.
  ctrl.Scene->DesignTime = false;
  classlib::Free(frame);
}

TEST_F(Splitters, AlignSetsTheCursorAndTheGripFollowsShowGrip) {
  Build(scene::vaLeft);
  // Left, right and most-right get the horizontal split cursor; bottom gets the vertical one.
  EXPECT_EQ(splitter->Cursor(), crHSplit);
  splitter->SetAlign(scene::vaBottom);
  EXPECT_EQ(splitter->Cursor(), crVSplit);
  splitter->SetAlign(scene::vaMostRight);
  EXPECT_EQ(splitter->Cursor(), crHSplit);
  // The grip is a part of the style applied in Build; a null here means the style had no such
  // part.
  auto* grip = dynamic_cast<TsgVisualObject*>(splitter->FindResource("grip"));
  ASSERT_NE(grip, nullptr);
  EXPECT_TRUE(grip->Visible());
  splitter->SetShowGrip(false);
  EXPECT_FALSE(grip->Visible());
  classlib::Free(frame);
}

// ---- expander
TEST_F(Controls, AnExpanderCollapsesToItsButtonAndComesBackWithItsContent) {
  // The default style's button is 25 high. The content starts below it and takes the remaining 130
  // - 25 = 105.
  auto* expander = ctrl.Add<TsgExpander>(0, 0, 130, 130);
  expander->Realign();
  scene::TsgContent* content = expander->Content();
  auto* button = dynamic_cast<TsgCustomButton*>(expander->FindResource("button"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->CanFocused);
  EXPECT_EQ(content->Position()->Y(), 25);
  EXPECT_EQ(content->Height(), 105);
  // Added objects land in the content.
  auto* child = classlib::New<scene::TsgRectangle>(nullptr);
  // AddObject on the expander hands the child on to the content.
  expander->AddObject(child);
  EXPECT_EQ(child->Parent(), content);

  // Collapsing shrinks the expander to its button. The content is hidden, not emptied.
  button->Click();
  EXPECT_FALSE(expander->IsExpanded());
  EXPECT_EQ(expander->Height(), button->Height());
  EXPECT_FALSE(content->Visible());
  EXPECT_EQ(child->Parent(), content) << "kept while hidden";
  expander->SetIsExpanded(true);
  EXPECT_TRUE(content->Visible());
  // Expanding again restores the content's 105, so the height is kept across the collapse.
  EXPECT_EQ(expander->Height(), button->Height() + 105);
  // The designer's click toggles too.
  expander->DesignClick();
  EXPECT_FALSE(expander->IsExpanded());
}

// The check box is hidden until SetShowCheck(true). Its state and the expander's stay in step in
// both directions, and it also enables or disables the content.
TEST_F(Controls, TheExpandersCheckBoxEnablesItsContent) {
  auto* expander = ctrl.Add<TsgExpander>(0, 0, 130, 130);
  auto* check = dynamic_cast<TsgCheckBox*>(expander->FindResource("checkbox"));
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->Visible());
  expander->SetShowCheck(true);
  EXPECT_TRUE(check->Visible());
  test::Counter changes;
  // OnCheckChange is bound to the counter's Hit, so each change raises Count by one.
  expander->OnCheckChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  check->SetIsChecked(false);
  EXPECT_FALSE(expander->IsChecked());
  EXPECT_FALSE(expander->Content()->Enabled());
  // Exactly one event for the single uncheck.
  EXPECT_EQ(changes.Count, 1);
  expander->SetIsChecked(true);
  EXPECT_TRUE(check->IsChecked());
  EXPECT_TRUE(expander->Content()->Enabled());
}

// This test builds its own scene with a one-off book instead of using the Controls fixture. The
// animations have no duration, so each trigger's stop value is visible right after the setter
// returns.
TEST(Expander, IsExpandedAnimatesTheExpanderAndItsButtonWithTheExpanderAsSource) {
  CtrlScene ctrl;
  // Animations of no duration land at once; the button's turns it, the
  // style's own marker fades.
  ctrl.SetBook(test::FixtureBook(
      "  object TsgVisualObject\n    ResourceName = 'expanderstyle'\n    HitTest = False\n"
      "    object TsgRectangle\n      ResourceName = 'marker'\n      HitTest = False\n"
      "      object TsgFloatAnimation\n        Duration = 0\n"
      "        Trigger = 'IsExpanded=false'\n        TriggerInverse = 'IsExpanded=true'\n"
      "        StartValue = 1\n        StopValue = 0.25\n        PropertyName = 'Opacity'\n"
      "      end\n    end\n"
      "    object TsgExpanderButton\n      ResourceName = 'button'\n      Height = 25\n"
      "      object TsgFloatAnimation\n        Duration = 0\n"
      "        Trigger = 'IsExpanded=true'\n        TriggerInverse = 'IsExpanded=false'\n"
      "        StopValue = 90\n        PropertyName = 'RotateAngle'\n      end\n"
      "    end\n  end\n"));
  auto* expander = ctrl.Add<TsgExpander>(0, 0, 130, 130);
  auto* button = dynamic_cast<TsgCustomButton*>(expander->FindResource("button"));
  auto* marker = dynamic_cast<TsgVisualObject*>(expander->FindResource("marker"));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(marker, nullptr);
  // The style's start shows the expanded state.
  EXPECT_EQ(button->RotateAngle(), 90);
  expander->SetIsExpanded(false);
  EXPECT_EQ(button->RotateAngle(), 0);
  EXPECT_FLOAT_EQ(marker->Opacity(), 0.25f);
  // 25 is the button height set in the book above.
  EXPECT_EQ(expander->Height(), 25);
  expander->SetIsExpanded(true);
  EXPECT_EQ(button->RotateAngle(), 90);
  EXPECT_FLOAT_EQ(marker->Opacity(), 1);
}

// The decimal separator is forced to a comma to show the writer ignores the locale. It is put back
// before the first ASSERT, so a failing assertion cannot leave the comma in place.
TEST(Expander, ContentSizeIsWrittenWithThreeDecimalsAndAPointWhateverTheLocale) {
  // Registration lets the text loader create the expander and the rectangle by their class names.
  RegisterSceneControlClasses();
  classlib::TFormatSettings& fs = classlib::FormatSettings();
  const char16_t saved = fs.DecimalSeparator;
  fs.DecimalSeparator = u',';
  auto* expander = classlib::New<TsgExpander>(nullptr);
  auto* child = classlib::New<scene::TsgRectangle>(nullptr);
  expander->AddObject(child);
  // Collapsed, the content keeps the height it had expanded.
  expander->Content()->SetHeight(87.25f);
  expander->SetIsExpanded(false);
  classlib::TStringStream out("");
  scene::SaveObjectToTextStream(expander, out);
  const std::string text = out.DataString();
  EXPECT_NE(text.find("ContentSize = '87.250'"), std::string::npos) << text;
  classlib::TStringStream in(text);
  // The copy is loaded without an owner, so it must be freed by hand along with the original.
  auto* read = dynamic_cast<TsgExpander*>(scene::LoadObjectFromTextStream(nullptr, in));
  fs.DecimalSeparator = saved;
  ASSERT_NE(read, nullptr);
  // Exact float comparison holds here, since 87.25 survives the trip through three decimals
  // unchanged.
  EXPECT_EQ(read->Content()->Height(), 87.25f);
  EXPECT_FALSE(read->IsExpanded());
  // The content is not written; what it holds is, as the expander's, and
  // goes back into it.
  ASSERT_EQ(read->GetChildrenCount(), 1);
  EXPECT_EQ(read->GetChild(0), read->Content());
  ASSERT_EQ(read->Content()->GetChildrenCount(), 1);
  EXPECT_NE(dynamic_cast<scene::TsgRectangle*>(read->Content()->GetChild(0)), nullptr);
  classlib::Free(read);
  classlib::Free(expander);
}

// ---- image control
// The recording filter with file types and file loading: "RIMG" files load,
// anything else is refused.
class TTypesFilter : public test::TRecordingFilter {
  // The class-library macros register TTypesFilter under its name, so it can be created through
  // classlib::New.
  CL_DECLARE_CLASS(TTypesFilter, TRecordingFilter)
 public:
  // The patterns are mixed case, yet the drag test accepts both "b.PNG" and "c.bmp". The All
  // pair's *.* does not make "noext" or "d.b" acceptable, so only the listed image extensions
  // count.
  std::string GetFileTypes() override { return "Images (*.png;*.bmp)|*.png;*.BMP|All|*.*"; }
  // The whole file is read in binary into a string and handed to the base class's stream loader. A
  // file that cannot be opened gives an empty stream; the third argument is ignored.
  bool LoadFromFile(const std::u16string& fileName, scene::TsgBitmap& bitmap, float) override {
    std::ifstream f(std::filesystem::path(classlib::WideToUtf8(fileName)), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    classlib::TStringStream s(bytes);
    return LoadFromStream(s, bitmap);
  }
};
CL_CLASS(TTypesFilter) {}

class ImageControls : public Controls {
 protected:
  // Every image control created after this point gets a TTypesFilter from the default filter
  // factory. The test files go into a temporary directory named after gtest's random seed.
  void SetUp() override {
    Controls::SetUp();
    scene::SetDefaultFilterClass([] { return classlib::New<TTypesFilter>(); });
    dir = std::filesystem::temp_directory_path() /
          ("vh_image_control_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The factory is cleared before the directory is removed, and each control's filter is left to
    // the scene.
    scene::SetDefaultFilterClass(nullptr);
    std::filesystem::remove_all(dir);
    Controls::TearDown();
  }
  // A w x h image of one colour in the filter's raw form, or other bytes.
  std::u16string File(const std::string& name, int w = 2, int h = 2, uint32_t colour = 0,
                      bool valid = true) {
    std::ofstream f(dir / name, std::ios::binary);
    if (valid) {
      f.write("RIMG", 4);
      f.write(reinterpret_cast<const char*>(&w), 4);
      f.write(reinterpret_cast<const char*>(&h), 4);
      for (int i = 0; i < w * h; ++i) f.write(reinterpret_cast<const char*>(&colour), 4);
    } else {
      f << "not a picture";
    }
    // The path is returned in UTF-16, the form that drag Files and SetData take.
    return classlib::Utf8ToWide((dir / name).string());
  }
  std::filesystem::path dir;
};

TEST_F(ImageControls, ADragIsAcceptedOnlyForAKnownWholeExtensionOfAnExistingFileOrAnImage) {
  auto* control = ctrl.Add<TsgImageControl>(0, 0, 100, 100);
  struct Row {
    std::string file;
    bool make;
    bool accept;
  };
  // The extension must match whole. "d.b", "e.p" and "f.pn" (prefixes) and "g.pngx" are refused.
  // In "h.png.txt" only the last extension counts, and "gone.png" is never written.
  const std::vector<Row> rows = {{"a.png", true, true},      {"b.PNG", true, true},
                                 {"c.bmp", true, true},      {"d.b", true, false},
                                 {"e.p", true, false},       {"f.pn", true, false},
                                 {"g.pngx", true, false},    {"noext", true, false},
                                 {"gone.png", false, false}, {"h.png.txt", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    scene::TsgDragObject drag;
    drag.Files.push_back(row.make ? File(row.file)
                                  : classlib::Utf8ToWide((dir / row.file).string()));
    // Only the first name counts.
    drag.Files.push_back(File("second.png"));
    bool accept = false;
    control->DragOver(drag, {5, 5}, accept);
    EXPECT_EQ(accept, row.accept);
  }
  // A drag with neither files nor a source is refused. Once its source is an image, the same drag
  // is accepted.
  scene::TsgDragObject none;
  bool accept = false;
  control->DragOver(none, {5, 5}, accept);
  EXPECT_FALSE(accept);
  auto* image = ctrl.Add<scene::TsgImage>(0, 0, 10, 10);
  none.Source = image;
  control->DragOver(none, {5, 5}, accept);
  EXPECT_TRUE(accept);
}

TEST_F(ImageControls, DropsAndDataLoadOrCopyAndBadInputLeavesTheBitmap) {
  auto* control = ctrl.Add<TsgImageControl>(0, 0, 100, 100);
  test::Counter changes;
  control->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  scene::TsgDragObject drag;
  control->Realign();
  // A 200 x 100 red picture is dropped onto the control.
  drag.Files = {File("red.png", 200, 100, 0xFFFF0000u)};
  control->DragDrop(drag, {1, 1});
  ASSERT_EQ(control->Bitmap()->Width(), 200);
  EXPECT_EQ(control->Bitmap()->Bits()[0], 0xFFFF0000u);
  const int loaded = changes.Count;
  // At least one change here; EachLoadFiresOnChangeOnce pins it to exactly one.
  EXPECT_GE(loaded, 1);
  // The image part shows it fitted into its 92 x 92, keeping the aspect.
  ASSERT_NE(control->ImagePart(), nullptr);
  // Fitting 200 x 100 into 92 x 92 scales by 92 / 200 = 0.46, which gives 92 x 46.
  EXPECT_EQ(control->ImagePart()->Bitmap()->Width(), 92);
  EXPECT_EQ(control->ImagePart()->Bitmap()->Height(), 46);

  // A file that does not load leaves the bitmap as it was.
  drag.Files = {File("bad.png", 0, 0, 0, false)};
  control->DragDrop(drag, {1, 1});
  EXPECT_EQ(control->Bitmap()->Width(), 200);
  EXPECT_EQ(changes.Count, loaded);

  // An image dragged in is copied.
  auto* image = ctrl.Add<scene::TsgImage>(0, 0, 10, 10);
  image->Bitmap()->SetSize(3, 3);
  image->Bitmap()->Clear(0xFF00FF00u);
  // Resetting the drag object clears both its files and its source.
  drag = {};
  drag.Source = image;
  control->DragDrop(drag, {1, 1});
  EXPECT_EQ(control->Bitmap()->Width(), 3);
  EXPECT_EQ(control->Bitmap()->Bits()[0], 0xFF00FF00u);

  // Data: a reference standing for the bitmap, a file name, null, and
  // kinds it does not know.
  auto* other = ctrl.Add<TsgImageControl>(0, 0, 50, 50);
  // The other control's data stands for its bitmap, and SetData copies it in, so the width becomes
  // 3.
  other->SetData(control->GetData());
  EXPECT_EQ(other->Bitmap()->Width(), 3);
  other->SetData(classlib::TVariant(File("blue.png", 5, 5, 0xFF0000FFu)));
  EXPECT_EQ(other->Bitmap()->Width(), 5);
  // An integer and a boolean are ignored, and the 5-wide picture stays.
  other->SetData(classlib::TVariant(int32_t{7}));
  other->SetData(classlib::TVariant(true));
  EXPECT_EQ(other->Bitmap()->Width(), 5);
  // Null empties the bitmap to 1 x 1.
  other->SetData(classlib::TVariant::Null());
  EXPECT_EQ(other->Bitmap()->Width(), 1);
  EXPECT_EQ(other->Bitmap()->Height(), 1);
}

TEST_F(ImageControls, AClickOpensTheDialogWithTheFiltersTypesOnlyWhenEnabled) {
  auto* control = ctrl.Add<TsgImageControl>(0, 0, 100, 100);
  std::vector<std::u16string> filters;
  const std::u16string chosen = File("pick.png", 6, 6, 0xFF112233u);
  // The replacement dialog records the filter it was given and answers with a prepared file. The
  // previous entry is kept so it can be put back before the first ASSERT.
  TsgOpenDialogEntry previous =
      SetOpenDialogEntry([&](const std::u16string& filter, std::u16string& fileName) {
        filters.push_back(filter);
        fileName = chosen;
        return true;
      });
  control->EnableOpenDialog = false;
  control->Click();
  EXPECT_TRUE(filters.empty());
  // With the dialog disabled the control keeps its initial 1 x 1 bitmap.
  EXPECT_EQ(control->Bitmap()->Width(), 1);
  control->EnableOpenDialog = true;
  control->Click();
  SetOpenDialogEntry(previous);
  ASSERT_EQ(filters.size(), 1u);
  // The filter reaches the dialog exactly as the filter class returns it.
  EXPECT_EQ(filters[0], u"Images (*.png;*.bmp)|*.png;*.BMP|All|*.*");
  EXPECT_EQ(control->Bitmap()->Width(), 6);
}

// A load resizes the bitmap and then fills it; whoever listens hears of it
// once, whichever way the picture came in, and once more shows it again.
TEST_F(ImageControls, EachLoadFiresOnChangeOnce) {
  auto* control = ctrl.Add<TsgImageControl>(0, 0, 100, 100);
  control->Realign();
  auto* image = ctrl.Add<scene::TsgImage>(0, 0, 10, 10);
  image->Bitmap()->SetSize(3, 3);
  image->Bitmap()->Clear(0xFF00FF00u);
  auto* other = ctrl.Add<TsgImageControl>(0, 0, 50, 50);
  // This 7 x 4 bitmap is what the "another control as data" step copies from.
  other->Bitmap()->SetSize(7, 4);
  test::Counter changes;
  control->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  // Each click makes a new 6 x 6 file and reports success.
  TsgOpenDialogEntry previous = SetOpenDialogEntry([&](const std::u16string&, std::u16string& f) {
    f = File("picked.png", 6, 6, 0xFF112233u);
    return true;
  });
  struct Way {
    const char* name;
    std::function<void()> load;
    int width;
  };
  // The order matters. "the same size again" follows a 7-wide load, so it checks that a load of
  // unchanged size still fires once.
  const std::vector<Way> ways = {
      {"a dropped file",
       [&] {
         scene::TsgDragObject drag;
         drag.Files = {File("drop.png", 20, 10)};
         control->DragDrop(drag, {1, 1});
       },
       20},
      {"a dropped image",
       [&] {
         scene::TsgDragObject drag;
         drag.Source = image;
         control->DragDrop(drag, {1, 1});
       },
       3},
      {"a file chosen by a click", [&] { control->Click(); }, 6},
      {"a file name as data", [&] { control->SetData(classlib::TVariant(File("data.png", 9, 9))); },
       9},
      {"another control as data", [&] { control->SetData(other->GetData()); }, 7},
      {"the same size again", [&] { control->SetData(other->GetData()); }, 7},
      {"a bitmap set", [&] { control->SetBitmap(image->Bitmap()); }, 3},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // The count is reset for each way, so every load must raise it exactly once.
    changes.Count = 0;
    way.load();
    EXPECT_EQ(control->Bitmap()->Width(), way.width);
    EXPECT_EQ(changes.Count, 1);
  }
  SetOpenDialogEntry(previous);
}

// ---- activity indicator
uint32_t g_ticks = 0;
// The animation clock reads only g_ticks, so time moves only when Advance moves it.
uint32_t Ticks() { return g_ticks; }

class Indicators : public Controls {
 protected:
  void SetUp() override {
    Controls::SetUp();
    // The clock starts at 1000 ms. Any animation thread already there is freed, so a thread made
    // during the test runs on this clock.
    g_ticks = 1000;
    scene::SetAnimationTickSource(&Ticks);
    scene::FreeAniThread();
  }
  void TearDown() override {
    // The thread is freed before its tick source is removed.
    scene::FreeAniThread();
    scene::SetAnimationTickSource(nullptr);
    Controls::TearDown();
  }
  void Advance(uint32_t ms) {
    g_ticks += ms;
    // The thread is ticked once, and only if one exists. Without it nothing runs however far the
    // clock moves.
    if (scene::AniThread()) scene::AniThread()->Tick();
  }
  // The opacities of the dark marks painted, in order.
  std::vector<std::string> DarkMarks(TsgAniIndicator* indicator) {
    ctrl.Canvas->Calls.clear();
    indicator->Paint();
    std::vector<std::string> marks;
    for (const std::string& call : ctrl.Canvas->Calls)
      if (call.find("#FF000000") != std::string::npos) {
        const size_t at = call.find(" @");
        marks.push_back(at == std::string::npos ? "1" : call.substr(at + 2));
      }
    return marks;
  }
};

TEST(AniIndicator, MarkOpacitiesFollowThePhase) {
  struct Row {
    float angle;
    int i, divisor;
    float f;
  };
  // At angle 29.9 mark 0 of twelve is 1 - 29/30, while at 30 it is back to 1. With seven marks,
  // mark 1 at angle 0 gives 1 - 26/30.
  for (const Row& row :
       {Row{0, 0, 12, 1}, Row{15, 0, 12, 0.5f}, Row{29.9f, 0, 12, 1 - 29 / 30.f}, Row{30, 0, 12, 1},
        Row{90, 6, 12, 1 - 15 / 30.f}, Row{3, 1, 12, 1 - 1 / 30.f}, Row{0, 1, 7, 1 - 26 / 30.f},
        Row{359, 7, 7, 1 - 29 / 30.f}}) {
    EXPECT_FLOAT_EQ(TsgAniIndicator::MarkOpacity(row.angle, row.i, row.divisor), row.f)
        << row.angle << " " << row.i << "/" << row.divisor;
  }
}

TEST_F(Indicators, LinesAndDotsShowTheSpinAtFixedClockTimes) {
  auto* indicator = ctrl.Add<TsgAniIndicator>(0, 0, 40, 40);
  EXPECT_TRUE(DarkMarks(indicator).empty()) << "grey marks only while off";
  ctrl.Canvas->Calls.clear();
  indicator->Paint();
  // Switched off, the indicator still paints twelve marks, none of them dark.
  EXPECT_EQ(ctrl.Canvas->Calls.size(), 12u);

  indicator->SetEnabled(true);
  EXPECT_TRUE(indicator->Animation()->Running());
  // The angle is 360 * 0.25 / 10 = 9.
  Advance(250);  // 0.25 s of 10: 9 degrees
  EXPECT_FLOAT_EQ(indicator->Inner()->RotateAngle(), 9);
  std::vector<std::string> marks = DarkMarks(indicator);
  ASSERT_EQ(marks.size(), 12u);
  // Each mark is compared with sgFloatToStr of MarkOpacity, so paint and formula must agree to the
  // last printed digit.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(marks[static_cast<size_t>(i)],
              scene::sgFloatToStr(TsgAniIndicator::MarkOpacity(9, i, 12)))
        << i;
  EXPECT_EQ(marks[0], scene::sgFloatToStr(1 - 9 / 30.f));

  indicator->SetStyle(sgAniIndicatorCircle);
  // The clock is now at 250 + 500 = 750 ms, which gives 360 * 0.75 / 10 = 27 degrees.
  Advance(500);  // 27 degrees
  marks = DarkMarks(indicator);
  // The circle style paints eight dark marks, each compared against MarkOpacity with a divisor of
  // seven.
  ASSERT_EQ(marks.size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(marks[static_cast<size_t>(i)],
              scene::sgFloatToStr(TsgAniIndicator::MarkOpacity(27, i, 7)))
        << i;
  // The loop starts again after 10 s.
  for (int i = 0; i < 10; ++i) Advance(1000);
  EXPECT_TRUE(indicator->Animation()->Running());
  EXPECT_LT(indicator->Inner()->RotateAngle(), 360);
  indicator->SetEnabled(false);
  EXPECT_FALSE(indicator->Animation()->Running());
  EXPECT_TRUE(DarkMarks(indicator).empty());
}

}  // namespace
}  // namespace kelm::scenectrls
