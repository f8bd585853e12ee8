// Bitmap, path, colour, corner and state buttons on a fake scene with the
// default book: glyph layouts, the colour conversion and the dialogs'
// entries, the corner values and their stored rules, the state button's
// bitmap and rectangle, and an action's image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_registration.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using scene::TsgRect;
using scene::TsgVisualObject;
using test::CtrlScene;

// Formats a rectangle with sgRectToStr, so that paddings can be compared as text such as
// "(3,3,5,3)".
std::string RectText(const TsgRect& r) { return scene::sgRectToStr(r); }

// The padding comes out as left, top, right, bottom: sgGlyphLeft puts its spacing of 5 in the
// third place, which is the side that faces the caption.
std::string PaddingText(TsgVisualObject* v) { return RectText(v->Padding()->GetRect()); }

class PictureButtons : public ::testing::Test {
 protected:
  // Every control here styles itself from the default book. TearDown drops that book again so the
  // next test starts without it.
  void SetUp() override { test::UseDefaultStyleBook(); }
  void TearDown() override { test::DropDefaultStyleBook(); }
  CtrlScene ctrl;
};

// One expected layout for each glyph position, shared by the bitmap and path tests.
struct GlyphRow {
  TsgButtonLayout layout;
  scene::TsgAlign align;
  // -1 skips that dimension. Only the side across the alignment is checked: the width for left and
  // right, the height for top and bottom, both for center.
  float width, height;  // the part's size after layout
  // The spacing of 5 sits on the side toward the caption and the padding of 3 on the others.
  // Center has the spacing on all four sides.
  std::string padding;
};

// Size 24, spacing 5, padding 3 over a 16 x 16 glyph in a 50 x 60 button.
const std::vector<GlyphRow> kGlyphRows = {
    {sgGlyphLeft, scene::vaLeft, 24, -1, "(3,3,5,3)"},
    {sgGlyphRight, scene::vaRight, 24, -1, "(5,3,3,3)"},
    {sgGlyphTop, scene::vaTop, -1, 24, "(3,3,3,5)"},
    {sgGlyphBottom, scene::vaBottom, -1, 24, "(3,5,3,3)"},
    {sgGlyphCenter, scene::vaCenter, 24, 24, "(5,5,5,5)"},
};

TEST_F(PictureButtons, TheBitmapIsLaidOutByEveryLayoutAndAnEmptyOneNotAtAll) {
  auto* button = ctrl.Add<TsgBitmapButton>(0, 0, 50, 60);
  auto* image = dynamic_cast<scene::TsgImage*>(button->FindResource("image"));
  auto* text = dynamic_cast<TsgVisualObject*>(button->FindResource("text"));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(text, nullptr);
  // 1 x 1 at creation: the caption alone.
  EXPECT_EQ(image->Align(), scene::vaNone);
  // A 1 x 1 bitmap gets no alignment and leaves the caption padded by 2. Once a real glyph is set,
  // the caption takes the bitmap padding of 3.
  EXPECT_EQ(PaddingText(text), "(2,2,2,2)");

  button->SetBitmapSize(24);
  button->SetBitmapSpacing(5);
  button->SetBitmapPadding(3);
  scene::TsgBitmap glyph(16, 16);
  glyph.Clear(0xFF00FF00u);
  button->SetBitmap(&glyph);
  EXPECT_EQ(image->Bitmap()->Width(), 16) << "the part shows a copy";
  EXPECT_NE(image->Bitmap(), button->Bitmap());
  for (const GlyphRow& row : kGlyphRows) {
    // Labels any failure inside the loop with the layout being checked.
    SCOPED_TRACE(row.layout);
    button->SetBitmapLayout(row.layout);
    EXPECT_EQ(image->Align(), row.align);
    if (row.width >= 0) {
      EXPECT_EQ(image->Width(), row.width);
    }
    if (row.height >= 0) {
      EXPECT_EQ(image->Height(), row.height);
    }
    EXPECT_EQ(PaddingText(image), row.padding);
    EXPECT_EQ(PaddingText(text), "(3,3,3,3)");
  }

  // One pixel wide or high without a resource name: no layout; a named
  // (shared) bitmap of that size is laid out.
  button->SetBitmapLayout(sgGlyphLeft);
  // Made and freed as the library's objects are: a named bitmap links to
  // the shared one and must leave its list when it goes.
  auto* thin = classlib::New<scene::TsgBitmap>(1, 20);
  // A 1 x 20 bitmap with no resource name is treated as empty: the image gets no alignment. The 20
  // x 1 case below does the same.
  button->SetBitmap(thin);
  EXPECT_EQ(image->Align(), scene::vaNone);
  scene::TsgBitmap flat(20, 1);
  button->SetBitmap(&flat);
  EXPECT_EQ(image->Align(), scene::vaNone);
  // A shared bitmap object named "shared", also 1 x 20, joins the scene. Once thin carries that
  // name, the same thin size is laid out, at vaLeft under sgGlyphLeft.
  auto* shared = classlib::New<scene::TsgBitmapObject>(nullptr);
  shared->SetResourceName("shared");
  shared->Bitmap()->SetSize(1, 20);
  ctrl.Root->AddObject(shared);
  thin->SetResourceName("shared");
  button->SetBitmap(thin);
  // thin is freed right after it is set; the image part still reports the shared name.
  classlib::Free(thin);
  EXPECT_EQ(image->Bitmap()->ResourceName(), "shared");
  EXPECT_EQ(image->Align(), scene::vaLeft);
}

TEST_F(PictureButtons, ThePathIsLaidOutLikeTheBitmapAndAnEmptyPathNotAtAll) {
  auto* button = ctrl.Add<TsgPathButton>(0, 0, 50, 60);
  auto* owner = dynamic_cast<TsgVisualObject*>(button->FindResource("pathowner"));
  auto* path = dynamic_cast<scene::TsgPath*>(button->FindResource("path"));
  auto* text = dynamic_cast<TsgVisualObject*>(button->FindResource("text"));
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(path, nullptr);
  ASSERT_NE(text, nullptr);
  // Without points, the path owner gets no alignment, just as the 1 x 1 bitmap did.
  EXPECT_EQ(owner->Align(), scene::vaNone) << "no points yet";

  button->SetPathSize(24);
  button->SetPathSpacing(5);
  button->SetPathPadding(3);
  scene::TsgPathData data;
  data.SetData("M 0,0 L 10,10 L 0,10 Z");
  button->SetPath(&data);
  // The path part holds the same number of points as the data that was set.
  EXPECT_EQ(path->Data()->Count(), data.Count());
  for (const GlyphRow& row : kGlyphRows) {
    SCOPED_TRACE(row.layout);
    button->SetPathLayout(row.layout);
    EXPECT_EQ(owner->Align(), row.align);
    if (row.width >= 0) {
      EXPECT_EQ(owner->Width(), row.width);
    }
    if (row.height >= 0) {
      EXPECT_EQ(owner->Height(), row.height);
    }
    EXPECT_EQ(PaddingText(owner), row.padding);
    EXPECT_EQ(PaddingText(text), "(3,3,3,3)");
  }

  // Brushes and stroke values reach the part; a brush change re-applies.
  button->PathFill()->SetSolidColor(0xFF123456u);
  EXPECT_EQ(path->Fill()->SolidColor(), 0xFF123456u);
  button->SetPathStrokeThickness(2.5f);
  button->SetPathStrokeDash(scene::sgDashDot);
  EXPECT_EQ(path->StrokeThickness(), 2.5f);
  EXPECT_EQ(path->StrokeDash(), scene::sgDashDot);
  // Only the thickness and dash were set, so the stroke brush keeps its black 0xFF000000.
  EXPECT_EQ(path->Stroke()->SolidColor(), 0xFF000000u);

  scene::TsgPathData empty;
  button->SetPath(&empty);
  // An empty path takes the alignment away again.
  EXPECT_EQ(owner->Align(), scene::vaNone);
}

TEST(ColorConversion, RedAndBlueSwapAlphaIsDroppedAndComesBackOpaque) {
  struct Row {
    scene::TsgColor argb;
    uint32_t system;
  };
  // sgColorToSystem swaps red and blue and drops alpha: 0xFF112233 and 0x80112233 both give
  // 0x00332211, and 0xFF0000FF gives 0x00FF0000.
  for (const Row& row : {Row{0xFF112233u, 0x00332211u}, Row{0x80112233u, 0x00332211u},
                         Row{0x00FF0000u, 0x000000FFu}, Row{0xFF0000FFu, 0x00FF0000u}}) {
    EXPECT_EQ(sgColorToSystem(row.argb), row.system) << std::hex << row.argb;
    // The way back swaps again and forces alpha to FF. So 0x80112233 returns as 0xFF112233, and
    // 0x00FF0000 goes to 0x000000FF and back as 0xFFFF0000.
    EXPECT_EQ(sgSystemToColor(row.system), (row.argb & 0x00FFFFFFu) | 0xFF000000u)
        << std::hex << row.system;
  }
}

// Installs a colour dialog answer for the test's lifetime.
struct ColorAnswer {
  // Every call appends the colour offered to asked. When ok is set, the answer is written back,
  // and ok is the return value.
  explicit ColorAnswer(bool ok, uint32_t answer) {
    // The lambda captures this, so the object must outlive the entry. The destructor puts the
    // previous entry back before the object goes away.
    previous = SetColorDialogEntry([this, ok, answer](uint32_t& color) {
      asked.push_back(color);
      if (ok) color = answer;
      return ok;
    });
  }
  ~ColorAnswer() { SetColorDialogEntry(previous); }
  std::vector<uint32_t> asked;
  TsgColorDialogEntry previous;
};

TEST_F(PictureButtons, TheColourDialogIsAskedInTheSystemsFormAndItsAnswerEndsOpaque) {
  auto* button = ctrl.Add<TsgColorButton>(0, 0, 40, 20);
  auto* fill = dynamic_cast<scene::TsgShape*>(button->FindResource("fill"));
  ASSERT_NE(fill, nullptr);
  test::Counter changes;
  button->OnChange = classlib::EventOf<&test::Counter::Hit>(&changes);
  // The colour string keeps its alpha: "#80102030" becomes a fill of 0x80102030 and counts one
  // change.
  button->SetColor("#80102030");
  EXPECT_EQ(fill->Fill()->SolidColor(), 0x80102030u);
  EXPECT_EQ(changes.Count, 1);
  {
    ColorAnswer cancel(false, 0);
    button->Click();
    ASSERT_EQ(cancel.asked.size(), 1u);
    // The dialog is offered the system form: red and blue swapped, alpha dropped, 0x80102030
    // becoming 0x00302010.
    EXPECT_EQ(cancel.asked[0], 0x00302010u);
    EXPECT_EQ(button->Color(), "#80102030") << "a cancelled dialog changes nothing";
    EXPECT_EQ(changes.Count, 1);
  }
  {
    ColorAnswer ok(true, 0x00CCBBAAu);
    button->Click();
    // The answer 0x00CCBBAA is swapped back and made opaque, giving "#FFAABBCC", and it counts as
    // a second change.
    EXPECT_EQ(button->Color(), "#FFAABBCC");
    EXPECT_EQ(fill->Fill()->SolidColor(), 0xFFAABBCCu);
    EXPECT_EQ(changes.Count, 2);
  }
  // No dialog at all: nothing to confirm.
  button->Click();
  // The previous entry is back once ok goes out of scope, and this click changes nothing.
  EXPECT_EQ(button->Color(), "#FFAABBCC");
}

TEST_F(PictureButtons, TheBrushDialogIsRefusedUntilAProgramInstallsIt) {
  auto* button = ctrl.Add<TsgColorButton>(0, 0, 40, 20);
  // This takes the brush dialog instead. With no entry installed, Click throws EsgDialogMissing
  // and the colour stays.
  button->UseStandardDialog = false;
  button->SetColor("#FF102030");
  EXPECT_THROW(button->Click(), EsgDialogMissing);
  EXPECT_EQ(button->Color(), "#FF102030");

  uint32_t offered = 0;
  scene::TsgColor shown = 0;
  scene::TsgBrushStyle style = scene::sgBrushNone;
  TsgBrushDialogEntry previous =
      SetBrushDialogEntry([&](scene::TsgBrush& brush, uint32_t showStyles) {
        offered = showStyles;
        shown = brush.SolidColor();
        style = brush.Style();
        brush.SetSolidColor(0x40AABBCCu);
        return true;
      });
  button->Click();
  // Restored straight after the click so the entry does not leak into other tests.
  SetBrushDialogEntry(previous);
  // showStyles is a bit set, here with only the bit 1 << sgBrushSolid.
  EXPECT_EQ(offered, 1u << scene::sgBrushSolid) << "only the solid style";
  EXPECT_EQ(style, scene::sgBrushSolid);
  EXPECT_EQ(shown, 0xFF102030u);
  // Unlike the colour dialog's answer, the brush answer keeps its alpha of 0x40.
  EXPECT_EQ(button->Color(), "#40AABBCC");
}

// A rectangle that notes the order its corner setters are called in.
class TOrderRect : public scene::TsgRectangle {
  CL_DECLARE_CLASS(TOrderRect, TsgRectangle)
 public:
  explicit TOrderRect(classlib::TComponent* AOwner) : TsgRectangle(AOwner) {}
  // A function-local static, so every instance writes to one log; tests clear it before the step
  // they measure.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  void SetxRadius(float v) override {
    Log().push_back("xRadius");
    TsgRectangle::SetxRadius(v);
  }
  void SetyRadius(float v) override {
    Log().push_back("yRadius");
    TsgRectangle::SetyRadius(v);
  }
  void SetCorners(scene::TsgCorners v) override {
    Log().push_back("Corners");
    TsgRectangle::SetCorners(v);
  }
  void SetCornerType(scene::TsgCornerType v) override {
    Log().push_back("CornerType");
    TsgRectangle::SetCornerType(v);
  }
  void SetSides(scene::TsgSides v) override {
    Log().push_back("Sides");
    TsgRectangle::SetSides(v);
  }
};
CL_CLASS(TOrderRect) {}

TEST_F(PictureButtons, CornerValuesReachTheBackgroundInOrder) {
  // Registered so that the book's text can create TOrderRect by its name.
  classlib::RegisterClasses({TOrderRect::StaticClass()});
  ctrl.SetBook(test::FixtureBook(
      "  object TsgVisualObject\n    ResourceName = 'cornerbuttonstyle'\n"
      "    object TOrderRect\n      ResourceName = 'Background'\n    end\n  end\n"));
  auto* button = ctrl.Add<TsgCornerButton>(0, 0, 60, 20);
  auto* back = dynamic_cast<scene::TsgRectangle*>(button->FindResource("Background"));
  ASSERT_NE(back, nullptr);
  // The radii start at 3 once the style applies.
  EXPECT_EQ(back->xRadius(), 3);
  EXPECT_EQ(back->yRadius(), 3);
  TOrderRect::Log().clear();
  button->SetCorners(scene::TsgCorners(1 | 2));
  // Setting Corners pushes the whole set to the background, always in this order: corner type,
  // corners, both radii, sides.
  const std::vector<std::string> order = {"CornerType", "Corners", "xRadius", "yRadius", "Sides"};
  EXPECT_EQ(TOrderRect::Log(), order);
  // 1 | 2 gives 3.
  EXPECT_EQ(back->Corners(), 3);
  TOrderRect::Log().clear();
  button->SetCorners(scene::TsgCorners(1 | 2));
  EXPECT_TRUE(TOrderRect::Log().empty()) << "an equal value does nothing";
  button->SetSides(4);
  button->SetCornerType(scene::sgCornerBevel);
  button->SetxRadius(6);
  EXPECT_EQ(back->Sides(), 4);
  EXPECT_EQ(back->CornerType(), scene::sgCornerBevel);
  EXPECT_EQ(back->xRadius(), 6);
}

// Saves the component to a text stream and returns the text, so tests can search it for property
// names.
std::string Written(classlib::TComponent* c) {
  classlib::TStringStream out("");
  scene::SaveObjectToTextStream(c, out);
  return out.DataString();
}

TEST(CornerButton, CornersAndSidesAreStoredOnlyWhenNotAllFour) {
  RegisterSceneControlClasses();
  auto* button = classlib::New<TsgCornerButton>(nullptr);
  // At creation, neither corners, sides nor any radius is written.
  std::string text = Written(button);
  EXPECT_EQ(text.find("Corners"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sides"), std::string::npos) << text;
  EXPECT_EQ(text.find("Radius"), std::string::npos) << text;
  // 1 | 8 gives 9, which is what the object reads back.
  button->SetCorners(scene::TsgCorners(1 | 8));
  button->SetSides(2);
  button->SetxRadius(7);
  text = Written(button);
  EXPECT_NE(text.find("Corners"), std::string::npos) << text;
  EXPECT_NE(text.find("Sides"), std::string::npos) << text;
  classlib::TStringStream in(text);
  auto* read = dynamic_cast<TsgCornerButton*>(scene::LoadObjectFromTextStream(nullptr, in));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Corners(), 9);
  EXPECT_EQ(read->Sides(), 2);
  EXPECT_EQ(read->xRadius(), 7);
  // Only xRadius was changed, so yRadius reads back as its default of 3.
  EXPECT_EQ(read->yRadius(), 3);
  classlib::Free(read);
  classlib::Free(button);
}

TEST_F(PictureButtons, TheStateButtonPaintsTheBitmapOfItsStateFittedOrCentred) {
  auto* button = ctrl.Add<TsgBitmapStateButton>(0, 0, 64, 64);
  scene::TsgBitmap plain(32, 16), hot(128, 64), down(64, 64);
  button->SetBitmap(&plain);
  button->SetBitmapHot(&hot);
  button->SetBitmapDown(&down);
  EXPECT_NE(button->Bitmap(), &plain) << "the button keeps copies";

  auto paint = [&] {
    ctrl.Canvas->Calls.clear();
    button->Paint();
    return ctrl.Canvas->Calls;
  };
  // Smaller than the button: its own size, centred.
  EXPECT_EQ(button->StateBitmap(), button->Bitmap());
  std::vector<std::string> calls = paint();
  ASSERT_EQ(calls.size(), 1u);
  // The 32 x 16 bitmap fits inside the 64 x 64 button and is centred: left (64 - 32) / 2 = 16, top
  // (64 - 16) / 2 = 24, giving (16,24,48,40).
  EXPECT_NE(calls[0].find("(16,24,48,40)"), std::string::npos) << calls[0];
  // Over it: the hot one, larger, fitted keeping its aspect.
  button->MouseEnter();
  EXPECT_EQ(button->StateBitmap(), button->BitmapHot());
  calls = paint();
  ASSERT_EQ(calls.size(), 1u);
  // The 128 x 64 bitmap is halved to 64 x 32 and centred vertically: top (64 - 32) / 2 = 16,
  // giving (0,16,64,48).
  EXPECT_NE(calls[0].find("(0,16,64,48)"), std::string::npos) << calls[0];
  // Held: the down one, whatever the mouse.
  button->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 10, 10);
  EXPECT_EQ(button->StateBitmap(), button->BitmapDown());
  // A 64 x 64 bitmap fills the button exactly.
  EXPECT_EQ(RectText(button->StateBitmapRect(button->BitmapDown())), "(0,0,64,64)");
  button->MouseUp(scene::TMouseButton::mbLeft, test::kNone, 10, 10);
  button->MouseLeave();
  EXPECT_EQ(button->StateBitmap(), button->Bitmap());
}

TEST_F(PictureButtons, TheStateButtonRepaintsOnPressTriggersAndBitmapChanges) {
  auto* button = ctrl.Add<TsgBitmapStateButton>(0, 0, 64, 64);
  struct Row {
    const char* trigger;
    bool repaints;
  };
  for (const Row& row : {Row{"IsPressed", true}, Row{"IsPressed=true", true},
                         Row{"IsFocused", false}, Row{"IsMouseOver", false}}) {
    // Cleared for each row so that only that trigger's repaint is counted.
    ctrl.Scene->UpdateRects.clear();
    button->StartTriggerAnimation(button, row.trigger);
    // Both forms of the IsPressed trigger repaint; focus and hover triggers do not.
    EXPECT_EQ(!ctrl.Scene->UpdateRects.empty(), row.repaints) << row.trigger;
  }
  ctrl.Scene->UpdateRects.clear();
  // Resizing a state bitmap in place asks for a repaint as well.
  button->BitmapDown()->SetSize(8, 8);
  EXPECT_FALSE(ctrl.Scene->UpdateRects.empty());
}

TEST_F(PictureButtons, ToolButtonsTakeNoFocusAndPutTheirGlyphOnTop) {
  auto* tool = ctrl.Add<TsgToolButton>(0, 0, 50, 60);
  auto* toolPath = ctrl.Add<TsgToolPathButton>(0, 0, 50, 60);
  EXPECT_FALSE(tool->CanFocused);
  EXPECT_FALSE(toolPath->CanFocused);
  EXPECT_EQ(tool->BitmapLayout(), sgGlyphTop);
  EXPECT_EQ(toolPath->PathLayout(), sgGlyphTop);
  auto* plain = ctrl.Add<TsgBitmapButton>(0, 0, 50, 60);
  EXPECT_TRUE(plain->CanFocused);
  EXPECT_EQ(plain->BitmapLayout(), sgGlyphLeft);
  // Written with their own defaults left out, read back the same.
  const std::string text = [&] {
    classlib::TStringStream out("");
    scene::SaveObjectToTextStream(tool, out);
    return out.DataString();
  }();
  // A tool button's defaults (no focus, glyph on top) are its own, so neither is written.
  EXPECT_EQ(text.find("BitmapLayout"), std::string::npos) << text;
  EXPECT_EQ(text.find("CanFocused"), std::string::npos) << text;
}

TEST_F(PictureButtons, AnEmptyBitmapButtonTakesItsActionsImage) {
  std::vector<classlib::TComponent*> asked;
  // Records each action it is asked about. Only Tag 1 yields an image: 16 x 16 blue, with the size
  // set to 16. Any other tag gets null.
  TsgActionImageEntry previous =
      SetActionImageEntry([&](classlib::TComponent* action, float& size) -> scene::TsgBitmap* {
        asked.push_back(action);
        if (action->Tag() != 1) return nullptr;  // not a custom action with an image
        size = 16;
        auto* image = classlib::New<scene::TsgBitmap>(16, 16);
        image->Clear(0xFF0000FFu);
        return image;
      });
  auto* action = classlib::New<classlib::TComponent>(nullptr);
  action->SetTag(1);
  auto* empty = ctrl.Add<TsgBitmapButton>(0, 0, 50, 60);
  // The button's bitmap is still the 1 x 1 one from creation, so it takes the action's image and
  // lays it out at its left.
  empty->ActionChange(action, false);
  EXPECT_EQ(empty->Bitmap()->Width(), 16);
  EXPECT_EQ(empty->BitmapSize(), 16);
  // The first pixel shows that the entry's image, 0xFF0000FF, is the one displayed.
  EXPECT_EQ(empty->Bitmap()->Bits()[0], 0xFF0000FFu);
  auto* image = dynamic_cast<scene::TsgImage*>(empty->FindResource("image"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Align(), scene::vaLeft);
  EXPECT_EQ(image->Width(), 16);

  // An own bitmap wider than 1 keeps its picture; no image leaves it.
  auto* own = ctrl.Add<TsgBitmapButton>(0, 0, 50, 60);
  scene::TsgBitmap mine(20, 20);
  own->SetBitmap(&mine);
  asked.clear();
  own->ActionChange(action, false);
  // A bitmap 20 wide counts as its own, so the entry is not even asked.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(own->Bitmap()->Width(), 20);
  auto* other = ctrl.Add<TsgBitmapButton>(0, 0, 50, 60);
  action->SetTag(0);
  other->ActionChange(action, false);
  EXPECT_EQ(asked.size(), 1u);
  // The entry is asked but returns null. The bitmap stays 1 wide and BitmapSize stays 32.
  EXPECT_EQ(other->Bitmap()->Width(), 1);
  EXPECT_EQ(other->BitmapSize(), 32);
  // Restores the earlier entry before the action it was asked about is freed.
  SetActionImageEntry(previous);
  classlib::Free(action);
}

}  // namespace
}  // namespace kelm::scenectrls
