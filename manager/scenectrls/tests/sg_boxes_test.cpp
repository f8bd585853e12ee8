// Labels, check boxes, radio buttons and group boxes on a fake scene: the
// toggle on release, silent IsChecked, the radio group rule, AutoSize
// against a recording canvas that measures 7 units a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_labels.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;
using scene::TMouseButton;
using test::CtrlScene;
using test::FixtureBook;
using test::FixtureStyle;
using test::PartOpacity;

using test::kLeft;
using test::kNone;

// Notes which control changed, in order.
class Sink : public classlib::TObject {
 public:
  // Records the sender of each OnChange in arrival order, so tests can check both how many changes
  // fired and in which order. Every sender wired to this sink comes from Box, which makes check
  // boxes and radio buttons, so the cast to TsgTextControl holds.
  void Changed(classlib::TObject* sender) {
    Changes.push_back(static_cast<TsgTextControl*>(sender));
  }
  // Tests clear this between cases that share the fixture's sink.
  std::vector<TsgTextControl*> Changes;
};

// Each test gets a fresh CtrlScene whose book holds the check box, radio button and path check box
// styles plus a label style written inline, with a "text" part that fills the control and takes no
// hits.
class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    ctrl.SetBook(FixtureBook(FixtureStyle("checkboxstyle") + FixtureStyle("radiobuttonstyle") +
                             FixtureStyle("pathcheckboxstyle") +
                             "  object TsgVisualObject\n    ResourceName = 'labelstyle'\n"
                             "    HitTest = False\n    object TsgText\n"
                             "      ResourceName = 'text'\n      Align = vaClient\n"
                             "      HitTest = False\n    end\n  end\n"));
  }
  template <class T>
  T* Box(float y, const std::string& group = "") {
    T* b = ctrl.Add<T>(10, y, 120, 19);
    b->OnChange = classlib::EventOf<&Sink::Changed>(&sink);
    if constexpr (std::is_same_v<T, TsgRadioButton>) b->SetGroupName(group);
    return b;
  }
  CtrlScene ctrl;
  Sink sink;
};

// One press at (5, 5) with the left button, then the listed moves with the button held, then a
// release at (upX, upY). The checked flag is both the expected state and whether exactly one
// change fired.
struct ToggleCase {
  const char* name;
  float upX, upY;
  std::vector<float> moves;  // x of each move with the button held, y 5
  bool checked;
};

TEST_F(Boxes, CheckBoxTogglesOnAReleaseInside) {
  // The box is 120 by 19, so (120, 19) on its far corner still counts as inside, and x 130 is
  // outside. In "dragged off and back", the move to 200 leaves and the move to 50 returns before
  // the release at (5, 5).
  const ToggleCase cases[] = {{"inside", 5, 5, {}, true},
                              {"edge", 120, 19, {}, true},
                              {"released outside", 130, 5, {}, false},
                              {"dragged off and back", 5, 5, {200, 50}, true},
                              {"dragged off", 200, 5, {200}, false}};
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Changes.clear();
    // A new box per case keeps one case's toggle from carrying into the next; it is freed at the
    // end of the loop body.
    auto* box = Box<TsgCheckBox>(10);
    box->MouseDown(TMouseButton::mbLeft, kLeft, 5, 5);
    EXPECT_TRUE(box->IsPressed());
    EXPECT_FALSE(box->IsChecked());  // not on the press
    for (float x : c.moves) {
      box->MouseMove(kLeft, x, 5, 0, 0);
      // The pressed state follows the pointer while the button is held: x 200 is past the 120
      // width and clears it, and x 50 sets it again.
      EXPECT_EQ(box->IsPressed(), x <= 120);
      EXPECT_EQ(PartOpacity(box, "pressed"), x <= 120 ? 1.0f : 0.0f);
    }
    box->MouseUp(TMouseButton::mbLeft, kNone, c.upX, c.upY);
    EXPECT_FALSE(box->IsPressed());
    EXPECT_EQ(box->IsChecked(), c.checked);
    EXPECT_EQ(sink.Changes.size(), c.checked ? 1u : 0u);
    EXPECT_EQ(PartOpacity(box, "checked"), c.checked ? 1.0f : 0.0f);
    classlib::Free(box);
  }
}

TEST_F(Boxes, TheReleaseRaisesNoPressedTrigger) {
  auto* box = Box<TsgCheckBox>(10);
  box->MouseDown(TMouseButton::mbLeft, kLeft, 5, 5);
  // The press shows through the style's "pressed" part at full opacity.
  EXPECT_EQ(PartOpacity(box, "pressed"), 1);
  box->MouseUp(TMouseButton::mbLeft, kNone, 5, 5);
  EXPECT_FALSE(box->IsPressed());
  // Which is why check and radio styles animate no "IsPressed".
  EXPECT_EQ(PartOpacity(box, "pressed"), 1);
}

TEST_F(Boxes, KeysToggleCheckAndRadioBoxes) {
  auto* box = Box<TsgCheckBox>(10);
  // Traced in order: 13 checks the box, 32 unchecks it, 65 leaves it unchecked, and a second 32
  // checks it again.
  const struct {
    uint16_t key;
    bool checked;
  } keys[] = {{13, true}, {32, false}, {65, false}, {32, true}};
  for (const auto& k : keys) {
    uint16_t key = k.key;
    // The character stays zero, so only the key code can toggle.
    char16_t ch = 0;
    box->KeyDown(key, ch, kNone);
    EXPECT_EQ(box->IsChecked(), k.checked) << k.key;
  }
  // A radio button in the empty group, unchecked at first, is checked by one press of key 32.
  auto* radio = Box<TsgRadioButton>(40);
  uint16_t key = 32;
  char16_t ch = 0;
  radio->KeyDown(key, ch, kNone);
  EXPECT_TRUE(radio->IsChecked());
}

TEST_F(Boxes, IsCheckedIsSilentWithItsHandlerDetachedAndRaisesAnimationsOnly) {
  auto* box = Box<TsgCheckBox>(10);
  // The box starts unchecked, so writing false is no change and raises no event.
  box->SetIsChecked(false);
  EXPECT_TRUE(sink.Changes.empty());
  box->SetIsChecked(true);
  // Writing true a second time is a duplicate and adds no second event.
  box->SetIsChecked(true);
  EXPECT_EQ(sink.Changes.size(), 1u);
  // The style's animation shows it; its effect does not hear the trigger.
  EXPECT_EQ(PartOpacity(box, "checked"), 1);
  // The checked trigger reaches the style's animation but not its effect.
  EXPECT_FALSE(test::PartEffectEnabled(box, "checked"));
  // Detaching OnChange is how the state is changed without an event; the handler is put back right
  // after.
  const classlib::TNotifyEvent handler = box->OnChange;
  box->OnChange = {};
  box->SetIsChecked(false);
  box->OnChange = handler;
  EXPECT_EQ(sink.Changes.size(), 1u);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(PartOpacity(box, "checked"), 0);
  // A fresh style shows the state at once.
  box->SetIsChecked(true);
  box->SetResource("checkboxstyle");
  EXPECT_EQ(PartOpacity(box, "checked"), 1);
}

// Each non-bool value follows a true, so the case proves that a string "True", an integer 1 and
// Null all clear the box. GetData always returns the state as a bool variant.
TEST_F(Boxes, SetDataKinds) {
  auto* box = Box<TsgCheckBox>(10);
  auto* radio = Box<TsgRadioButton>(40, "solo");
  Sink other;
  const struct {
    classlib::TVariant value;
    bool checked;
  } cases[] = {{classlib::TVariant(true), true}, {classlib::TVariant(u"True"), false},
               {classlib::TVariant(true), true}, {classlib::TVariant(1), false},
               {classlib::TVariant(true), true}, {classlib::TVariant::Null(), false}};
  for (const auto& c : cases) {
    box->SetData(c.value);
    EXPECT_EQ(box->IsChecked(), c.checked);
    EXPECT_EQ(box->GetData(), classlib::TVariant(c.checked));
  }
  // Alone in its group, a checked radio button refuses false.
  radio->SetData(classlib::TVariant(true));
  // An integer 7 clears a check box, but this radio button is the only checked one in "solo", so
  // it stays checked.
  radio->SetData(classlib::TVariant(7));
  EXPECT_TRUE(radio->IsChecked());
  const classlib::TVariant ref =
      scene::MethodRefToVariant(classlib::EventOf<&Sink::Changed>(&other).ToMethod());
  box->SetData(ref);
  radio->SetData(ref);
  // The loop ended with Null, so the box is unchecked and this is a real change. It reaches
  // other's handler, which shows the method reference replaced OnChange.
  box->SetIsChecked(true);
  EXPECT_TRUE(box->IsChecked());  // a method reference leaves the state alone
  EXPECT_EQ(other.Changes, std::vector<TsgTextControl*>{box});
}

TEST_F(Boxes, RadioGroupRule) {
  auto* a1 = Box<TsgRadioButton>(0, "A");
  auto* a2 = Box<TsgRadioButton>(20, "A");
  auto* a3 = Box<TsgRadioButton>(40, "A");
  // The name "a" differs from "A" only in case.
  auto* lower = Box<TsgRadioButton>(60, "a");  // another group: names are case-sensitive
  auto* e1 = Box<TsgRadioButton>(80);
  auto* e2 = Box<TsgRadioButton>(100);  // the empty name is one group
  lower->SetIsChecked(true);
  e1->SetIsChecked(true);
  // Checking a3 right after a2 already unchecks a2, so before the next step only a3 is checked in
  // group "A".
  a2->SetIsChecked(true);
  a3->SetIsChecked(true);
  sink.Changes.clear();

  // Checking a1 first clears the other checked members of its group, then reports a1 itself.
  a1->SetIsChecked(true);
  EXPECT_TRUE(a1->IsChecked());
  EXPECT_FALSE(a2->IsChecked());
  EXPECT_FALSE(a3->IsChecked());
  // Buttons in other groups keep their checks.
  EXPECT_TRUE(lower->IsChecked());
  EXPECT_TRUE(e1->IsChecked());
  // Only a3 was checked: a2 changes nothing, a3 reports, then a1.
  EXPECT_EQ(sink.Changes, (std::vector<TsgTextControl*>{a3, a1}));
  // The unchecked member's style follows at once.
  EXPECT_EQ(PartOpacity(a3, "checked"), 0);

  // The only checked button of its group stays checked.
  sink.Changes.clear();
  a1->SetIsChecked(false);
  EXPECT_TRUE(a1->IsChecked());
  EXPECT_TRUE(sink.Changes.empty());
  // So does a press and release on it.
  a1->MouseDown(TMouseButton::mbLeft, kLeft, 5, 5);
  a1->MouseUp(TMouseButton::mbLeft, kNone, 5, 5);
  EXPECT_TRUE(a1->IsChecked());
  // A click on another member moves the check.
  e2->MouseDown(TMouseButton::mbLeft, kLeft, 5, 5);
  e2->MouseUp(TMouseButton::mbLeft, kNone, 5, 5);
  EXPECT_TRUE(e2->IsChecked());
  EXPECT_FALSE(e1->IsChecked());
  EXPECT_TRUE(a1->IsChecked());
}

TEST_F(Boxes, ARadioButtonOutsideASceneCannotBeUnchecked) {
  // The button has no owner and no scene, so no group members can take the check over.
  auto* loose = New<TsgRadioButton>(nullptr);
  loose->OnChange = classlib::EventOf<&Sink::Changed>(&sink);
  loose->SetIsChecked(true);
  EXPECT_TRUE(loose->IsChecked());
  loose->SetIsChecked(false);
  EXPECT_TRUE(loose->IsChecked());
  // Only the first write, from false to true, fires.
  EXPECT_EQ(sink.Changes.size(), 1u);
  classlib::Free(loose);
}

TEST_F(Boxes, TheLabelSizesItselfToItsText) {
  auto* label = ctrl.Add<TsgLabel>(0, 0, 120, 15);
  label->SetTextProp(u"Hello");
  // Without AutoSize the label keeps its creation width of 120.
  EXPECT_EQ(label->Width(), 120);  // not without AutoSize
  auto* part = dynamic_cast<scene::TsgText*>(label->FindResource("text"));
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(part->WordWrap());
  label->SetAutoSize(true);
  // The canvas measures 7 a character and 13 high; the text adds half its
  // font size.
  EXPECT_FLOAT_EQ(label->Width(), 5.5f + 35);
  EXPECT_FLOAT_EQ(label->Height(), 13);
  // AutoSize turns wrapping off on the label and on its text part. It leaves the part itself not
  // auto-sized, with its vaClient alignment restored.
  EXPECT_FALSE(label->WordWrap());
  EXPECT_FALSE(part->WordWrap());
  EXPECT_FALSE(part->AutoSize());
  EXPECT_EQ(part->Align(), scene::vaClient);  // given back
  EXPECT_EQ(part->HorzTextAlign(), scene::sgTextAlignNear);
  label->SetTextProp(u"Hello, world");
  // "Hello, world" is 12 characters, so 12 × 7 = 84, plus 5.5.
  EXPECT_FLOAT_EQ(label->Width(), 5.5f + 84);
  // The update rects are cleared so that only this call's repaint could show.
  ctrl.Scene->UpdateRects.clear();
  label->SetTextProp(u"Hello, world");
  // Setting an equal text neither resizes nor repaints.
  EXPECT_TRUE(ctrl.Scene->UpdateRects.empty());
}

TEST_F(Boxes, ThePathCheckBoxGivesItsPathToTheCheckmark) {
  // The book is replaced by one holding only the path check box style, whose "checkmark" part is a
  // TsgPath.
  ctrl.SetBook(
      FixtureBook("  object TsgVisualObject\n    ResourceName = 'pathcheckboxstyle'\n"
                  "    HitTest = False\n    object TsgPath\n"
                  "      ResourceName = 'checkmark'\n      HitTest = False\n"
                  "    end\n  end\n"));
  auto* box = ctrl.Add<TsgPathCheckBox>(0, 0, 120, 19);
  auto* mark = dynamic_cast<scene::TsgPath*>(box->FindResource("checkmark"));
  ASSERT_NE(mark, nullptr);
  // At creation the mark holds the box's own path data.
  EXPECT_EQ(mark->Data()->GetData(), box->Path()->GetData());
  // The default path has more than five entries.
  EXPECT_GT(mark->Data()->Count(), 5);
  box->Path()->SetData("M 0,0 L 10,10 Z");
  // A later path change also reaches the mark.
  EXPECT_EQ(mark->Data()->GetData(), box->Path()->GetData());
}

// The controls are created without an owner, so these are the pure creation values.
TEST(BoxDefaults, CreationValues) {
  auto* label = New<TsgLabel>(nullptr);
  EXPECT_EQ(label->Width(), 120);
  EXPECT_EQ(label->Height(), 15);
  EXPECT_TRUE(label->WordWrap());
  EXPECT_FALSE(label->HitTest());
  EXPECT_TRUE(label->AutoTranslate);
  auto* value = New<TsgValueLabel>(nullptr);
  EXPECT_FALSE(value->WordWrap());
  EXPECT_FALSE(value->AutoTranslate);
  auto* box = New<TsgCheckBox>(nullptr);
  EXPECT_EQ(box->Width(), 120);
  EXPECT_EQ(box->Height(), 19);
  EXPECT_EQ(box->TextAlign(), scene::sgTextAlignNear);
  EXPECT_TRUE(box->CanFocused);
  EXPECT_TRUE(box->AutoCapture);
  auto* group = New<TsgGroupBox>(nullptr);
  EXPECT_EQ(group->Height(), 100);
  EXPECT_FALSE(group->CanFocused);
  // All four are freed together through their common TObject base.
  for (classlib::TObject* o : std::vector<classlib::TObject*>{label, value, box, group})
    classlib::Free(o);
}

}  // namespace
}  // namespace kelm::scenectrls
