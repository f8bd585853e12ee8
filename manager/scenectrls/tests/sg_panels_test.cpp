// Panels, window frames and the HUD window on a fake scene: callout values,
// the flags that reload the style, the size grip's marker, and the HUD
// window's caption.
#include <gtest/gtest.h>

#include <string>

#include "classlib/classdef.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_panels.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using scene::TsgVisualObject;
using test::CtrlScene;
using test::FixtureBook;

// Builds one style entry for the fixture book as text: a TsgVisualObject root with the given
// ResourceName and HitTest off, with the given part blocks nested inside, then its closing "end".
// The root is indented two spaces and its parts four, which is the indentation that Part produces.
std::string Style(const std::string& name, const std::string& parts) {
  return "  object TsgVisualObject\n    ResourceName = '" + name + "'\n    HitTest = False\n" +
         parts + "  end\n";
}
// Builds one named child block of class cls with HitTest off. The more text is spliced in before
// its "end" so a caller can add properties. For example, Part("TsgSizeGrip", "sizegrip") gives an
// object TsgSizeGrip block whose ResourceName is 'sizegrip'.
std::string Part(const std::string& cls, const std::string& name, const std::string& more = "") {
  return "    object " + cls + "\n      ResourceName = '" + name + "'\n      HitTest = False\n" +
         more + "    end\n";
}

// Counts the close events a window raises. The test wires Closed through EventOf and then reads
// Closes after one click.
class WindowSink : public classlib::TObject {
 public:
  // The sender is ignored; only the number of calls matters.
  void Closed(classlib::TObject*) { ++Closes; }
  int Closes = 0;
};

// Each test gets its own CtrlScene, whose book holds the five entries that SetUp builds.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 'rootcallout' entry is written out by hand instead of through Style, because its root
    // itself must be a TsgCalloutRectangle rather than a TsgVisualObject. The callout test
    // switches to it to reach the case where the values land on the style root.
    ctrl.SetBook(FixtureBook(
        Style("calloutpanelstyle", Part("TsgCalloutRectangle", "Backgound")) +
        "  object TsgCalloutRectangle\n    ResourceName = 'rootcallout'\n    HitTest = False\n"
        "  end\n" +
        Style("statusbarstyle", Part("TsgSizeGrip", "sizegrip")) +
        Style("windowstyle", Part("TsgCloseButton", "close") + Part("TsgSizeGrip", "sizegrip")) +
        Style("hudwindowstyle", Part("TsgRectangle", "back") + Part("TsgRectangle", "stroke") +
                                    Part("TsgVisualObject", "caption") + Part("TsgText", "text") +
                                    Part("TsgCloseButton", "close"))));
  }
  // Looks a part up by resource name and casts it. The result is null when the part is missing or
  // is not a TsgVisualObject, so callers assert on it where a null would crash the test.
  TsgVisualObject* VisualPart(scene::TsgControl* c, const char* name) {
    return dynamic_cast<TsgVisualObject*>(c->FindResource(name));
  }
  CtrlScene ctrl;
};

TEST_F(Panels, CalloutValuesReachTheBackgoundPartOrACalloutRoot) {
  auto* panel = ctrl.Add<TsgCalloutPanel>(0, 0, 120, 100);
  auto* part = dynamic_cast<scene::TsgCalloutRectangle*>(panel->FindResource("Backgound"));
  ASSERT_NE(part, nullptr);
  // 11 and 23 are the values the part holds once the style applies, checked before any setter
  // runs.
  EXPECT_EQ(part->CalloutLength(), 11);
  EXPECT_EQ(part->CalloutWidth(), 23);
  panel->SetCalloutLength(5);
  panel->SetCalloutWidth(9);
  panel->SetCalloutPosition(scene::sgCalloutRight);
  panel->SetCalloutOffset(14);
  EXPECT_EQ(part->CalloutLength(), 5);
  EXPECT_EQ(part->CalloutWidth(), 9);
  EXPECT_EQ(part->CalloutPosition(), scene::sgCalloutRight);
  EXPECT_EQ(part->CalloutOffset(), 14);
  // No such part: the style root, when it is a callout rectangle.
  panel->SetResource("rootcallout");
  // 'rootcallout' has no "Backgound" part, yet the offset 14 and the right position set earlier
  // show on its root. So switching the resource carries the panel's stored values over to the new
  // style.
  auto* root = dynamic_cast<scene::TsgCalloutRectangle*>(panel->StyleObject());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->CalloutOffset(), 14);
  EXPECT_EQ(root->CalloutPosition(), scene::sgCalloutRight);
  // Neither: nothing to set, nothing breaks.
  panel->SetResource("statusbarstyle");
  // 'statusbarstyle' has neither a "Backgound" part nor a callout root. The setter still keeps the
  // value, as its getter shows.
  panel->SetCalloutOffset(3);
  EXPECT_EQ(panel->CalloutOffset(), 3);
}

TEST_F(Panels, TheStatusBarsGripFeelsTheMouseOutsideTheDesigner) {
  auto* bar = ctrl.Add<TsgStatusBar>(0, 0, 300, 22);
  // A status bar docks itself to the bottom.
  EXPECT_EQ(bar->Align(), scene::vaBottom);
  TsgVisualObject* grip = VisualPart(bar, "sizegrip");
  ASSERT_NE(grip, nullptr);
  EXPECT_TRUE(grip->Visible());
  EXPECT_FALSE(grip->Locked());
  EXPECT_TRUE(grip->HitTest());
  // The flag reloads the style: a new clone, its grip hidden.
  TsgVisualObject* before = bar->StyleObject();
  // Changing the flag reloads the style, as the check on StyleObject shows. The old grip pointer
  // belongs to the discarded clone, so the part is looked up again.
  bar->SetShowSizeGrip(false);
  EXPECT_NE(bar->StyleObject(), before);
  grip = VisualPart(bar, "sizegrip");
  ASSERT_NE(grip, nullptr);
  EXPECT_FALSE(grip->Visible());
  // In design time the grip is shown but locked and not hit-testable.
  ctrl.Scene->DesignTime = true;
  bar->SetShowSizeGrip(true);
  grip = VisualPart(bar, "sizegrip");
  EXPECT_TRUE(grip->Visible());
  EXPECT_TRUE(grip->Locked());
  EXPECT_FALSE(grip->HitTest());
}

TEST_F(Panels, TheSizeGripAnswersTheHostsMarker) {
  auto* grip = ctrl.Add<TsgSizeGrip>(0, 0, 16, 16);
  auto* hud = ctrl.Add<TsgHudSizeGrip>(20, 0, 16, 16);
  auto* panel = ctrl.Add<TsgPanel>(40, 0, 16, 16);
  void* marker = nullptr;
  // The marker comes back as the grip viewed through IsgSizeGripMarker. Comparing it with the
  // static_cast checks that the pointer is adjusted to that base. The HUD grip answers too; a
  // plain panel does not.
  EXPECT_TRUE(grip->GetInterface(scene::IsgSizeGripMarker::IID, &marker));
  EXPECT_EQ(marker, static_cast<scene::IsgSizeGripMarker*>(grip));
  EXPECT_TRUE(hud->GetInterface(scene::IsgSizeGripMarker::IID, &marker));
  EXPECT_FALSE(panel->GetInterface(scene::IsgSizeGripMarker::IID, &marker));
}

TEST_F(Panels, AWindowHandsItsCloseClickToTheStylesButton) {
  WindowSink sink;
  // Made without an owner and given its handler before it joins the scene and applies its style.
  // The click below still reaches the handler.
  auto* window = New<TsgWindow>(nullptr);
  window->OnCloseClick = classlib::EventOf<&WindowSink::Closed>(&sink);
  window->SetBounds(0, 0, 200, 200);
  ctrl.Root->AddObject(window);
  window->ApplyResource();
  auto* close = dynamic_cast<TsgCloseButton*>(window->FindResource("close"));
  ASSERT_NE(close, nullptr);
  // The style's close button has CloseForm off; the click then arrives as one OnCloseClick on the
  // sink.
  EXPECT_FALSE(close->CloseForm);
  // A press with ssLeft set, followed by a release at the same point, makes one click.
  close->MouseDown(scene::TMouseButton::mbLeft, {classlib::ssLeft}, 5, 5);
  close->MouseUp(scene::TMouseButton::mbLeft, {}, 5, 5);
  EXPECT_EQ(sink.Closes, 1);
  window->SetShowCloseButton(false);
  window->SetShowSizeGrip(false);
  EXPECT_FALSE(VisualPart(window, "close")->Visible());
  EXPECT_FALSE(VisualPart(window, "sizegrip")->Visible());
}

TEST_F(Panels, AHudWindowWithoutCaptionHidesCaptionTextAndClose) {
  auto* hud = ctrl.Add<TsgHudWindow>(0, 0, 200, 200);
  // A HUD window starts with a bold font.
  EXPECT_EQ(hud->Font()->Style(), scene::sgFontBold);
  TsgVisualObject* caption = VisualPart(hud, "caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->Height(), 21);
  EXPECT_TRUE(caption->Visible());
  hud->SetStrokeThickness(3);
  hud->SetButtonAlign(sgButtonAlignRight);
  hud->Fill()->SetSolidColor(0xFF102030u);
  // With the stroke thickness set to 3, the caption grows from 21 to 23. Its left padding takes
  // the thickness while its bottom padding stays 0. The stroke part gets the same thickness and a
  // top margin of 3.
  EXPECT_EQ(caption->Height(), 23);
  EXPECT_EQ(caption->Padding()->Left(), 3);
  EXPECT_EQ(caption->Padding()->Bottom(), 0);
  auto* stroke = dynamic_cast<scene::TsgShape*>(hud->FindResource("stroke"));
  EXPECT_EQ(stroke->StrokeThickness(), 3);
  EXPECT_EQ(stroke->Margins()->Top(), 3);
  EXPECT_EQ(dynamic_cast<scene::TsgShape*>(hud->FindResource("back"))->Fill()->SolidColor(),
            0xFF102030u);
  // With sgButtonAlignRight, the close part docks to the right.
  EXPECT_EQ(VisualPart(hud, "close")->Align(), scene::vaRight);

  // Hiding the caption hides the caption, text and close parts, and sets DesignHide on each of
  // them.
  hud->SetShowCaption(false);
  for (const char* name : {"caption", "text", "close"}) {
    TsgVisualObject* part = VisualPart(hud, name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_FALSE(part->Visible()) << name;
    EXPECT_TRUE(part->DesignHide()) << name;
  }
  hud->SetShowCaption(true);
  EXPECT_TRUE(VisualPart(hud, "caption")->Visible());
  EXPECT_TRUE(VisualPart(hud, "text")->Visible());
  // The window shows its close button first; the caption then decides.
  EXPECT_TRUE(VisualPart(hud, "close")->Visible());
  // Once the caption shows again, the close part follows ShowCloseButton.
  hud->SetShowCloseButton(false);
  EXPECT_FALSE(VisualPart(hud, "close")->Visible());
}

// None of these has an owner, so each is freed by hand at the end.
TEST(PanelDefaults, CreationValues) {
  auto* panel = New<TsgPanel>(nullptr);
  auto* tool = New<TsgToolBar>(nullptr);
  auto* window = New<TsgWindow>(nullptr);
  auto* item = New<TsgSelectionItem>(nullptr);
  EXPECT_EQ(panel->Width(), 120);
  EXPECT_EQ(panel->Height(), 100);
  EXPECT_EQ(tool->Height(), 40);
  EXPECT_EQ(tool->Align(), scene::vaTop);
  EXPECT_EQ(window->Width(), 200);
  EXPECT_EQ(window->TextAlign(), scene::sgTextAlignNear);
  EXPECT_FALSE(window->HitTest());
  EXPECT_FALSE(item->HitTest());
  // Each pointer is cast to TObject* so that the braced list has one element type.
  for (classlib::TObject* o :
       {static_cast<classlib::TObject*>(panel), static_cast<classlib::TObject*>(tool),
        static_cast<classlib::TObject*>(window), static_cast<classlib::TObject*>(item)})
    classlib::Free(o);
}

// Every part is looked up by name and class: one of the wrong class is
// passed over, and the control still does what needs no part.
TEST(MistypedParts, AreSkipped) {
  // Has no style book of its own until SetBook below.
  CtrlScene ctrl;
  auto rect = [](const char* name) { return Part("TsgRectangle", name); };
  std::string styles;
  // Every style gets the same parts. Most are TsgRectangle, and sizegrip, close and back are
  // TsgText, so each control finds the names it asks for but often with the wrong class.
  for (const char* style : {"buttonstyle", "labelstyle", "pathcheckboxstyle", "trackstyle",
                            "scrollbarstyle", "progressbarstyle", "anglebuttonstyle",
                            "calloutpanelstyle", "statusbarstyle", "hudwindowstyle"})
    styles += Style(style, rect("text") + rect("checkmark") + rect("thumb") + rect("htrack") +
                               rect("leftbutton") + rect("tracktext") + rect("Backgound") +
                               Part("TsgText", "sizegrip") + Part("TsgText", "close") +
                               Part("TsgText", "back") + rect("tick"));
  ctrl.SetBook(FixtureBook(styles));
  auto* button = ctrl.Add<TsgButton>(0, 0, 80, 22);
  button->SetTextProp(u"OK");
  EXPECT_EQ(button->Text(), u"OK");
  auto* label = ctrl.Add<TsgLabel>(0, 30, 80, 15);
  label->SetAutoSize(true);
  label->SetTextProp(u"Long text");
  // "text" is a rectangle here, so AutoSize has nothing to measure and the width stays 80.
  EXPECT_EQ(label->Width(), 80);  // nothing to measure with
  auto* box = ctrl.Add<TsgPathCheckBox>(0, 50, 80, 19);
  box->SetIsChecked(true);
  EXPECT_TRUE(box->IsChecked());
  auto* track = ctrl.Add<TsgTrack>(0, 80, 100, 15);
  // "thumb" is a rectangle, so the track keeps no thumb, yet SetValue still stores 40.
  EXPECT_EQ(track->Thumb(), nullptr);
  track->SetValue(40);
  EXPECT_EQ(track->Value(), 40);
  auto* bar = ctrl.Add<TsgScrollBar>(0, 100, 150, 18);
  bar->Realign();
  bar->SetValue(30);
  EXPECT_EQ(bar->Value(), 30);
  auto* progress = ctrl.Add<TsgProgressBar>(0, 130, 100, 20);
  progress->SetValue(50);
  auto* dial = ctrl.Add<TsgAngleButton>(0, 160, 30, 30);
  dial->SetValue(45);
  // "tick" is a rectangle but still a visual object, so it turns: a value of 45 gives an angle of
  // -45.
  EXPECT_EQ(dynamic_cast<TsgVisualObject*>(dial->FindResource("tick"))->RotateAngle(), -45);
  auto* callout = ctrl.Add<TsgCalloutPanel>(100, 0, 100, 100);
  callout->SetCalloutWidth(5);
  auto* status = ctrl.Add<TsgStatusBar>(100, 100, 100, 22);
  status->SetShowSizeGrip(false);
  auto* hud = ctrl.Add<TsgHudWindow>(200, 0, 200, 200);
  hud->SetShowCaption(false);
  // A close part that is no close button keeps its place; any visual
  // object serves as a grip.
  EXPECT_TRUE(dynamic_cast<TsgVisualObject*>(hud->FindResource("close"))->Visible());
  // A TsgText under the name "close" stays visible and keeps vaNone after the caption is hidden.
  EXPECT_EQ(dynamic_cast<TsgVisualObject*>(hud->FindResource("close"))->Align(), scene::vaNone);
  // A TsgText under "sizegrip" still serves as the grip and is hidden by the flag.
  EXPECT_FALSE(dynamic_cast<TsgVisualObject*>(status->FindResource("sizegrip"))->Visible());
}

}  // namespace
}  // namespace kelm::scenectrls
