// The brush designer's arithmetic and the brush dialog over a fake
// designer: the gradient line of an angle and back, channel packing, the
// dialog's defaults and the entries it serves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "classlib/object.h"
#include "classlib/streams.h"
#include "classlib/typinfo.h"
#include "scene/sg_classes.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_picture_buttons.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using scene::TsgPoint;

// One gradient angle in degrees, its expected line inside the unit box, and the angle that reading
// that line back produces. 180 reads back as -180, and 135 reads back as -225, which points the
// same way.
struct AngleRow {
  float angle;
  TsgPoint start, stop;
  float readBack;  // the same direction, as the reading formula names it
};

// y grows downwards; diagonals reach the corners, 30 degrees stretches by
// 1/cos only.
const std::vector<AngleRow> kAngles = {
    {0, {0, 0.5f}, {1, 0.5f}, 0},      {90, {0.5f, 1}, {0.5f, 0}, 90},
    {-90, {0.5f, 0}, {0.5f, 1}, -90},  {45, {0, 1}, {1, 0}, 45},
    {-45, {0, 0}, {1, 1}, -45},        {30, {0, 0.788675f}, {1, 0.211325f}, 30},
    {180, {1, 0.5f}, {0, 0.5f}, -180}, {135, {1, 1}, {0, 0}, -225},
};

// At 30°, tan 30° / 2 ≈ 0.288675, so the line runs from y 0.5 + 0.288675 = 0.788675 at x 0 to y
// 0.211325 at x 1.
TEST(BrushDesignArithmetic, AnAngleGivesItsLineAndTheLineReadsBackAsTheAngle) {
  for (const AngleRow& row : kAngles) {
    SCOPED_TRACE(row.angle);
    const TsgGradientLine line = sgGradientLineOfAngle(row.angle);
    EXPECT_NEAR(line.Start.X, row.start.X, 1e-5);
    EXPECT_NEAR(line.Start.Y, row.start.Y, 1e-5);
    EXPECT_NEAR(line.Stop.X, row.stop.X, 1e-5);
    EXPECT_NEAR(line.Stop.Y, row.stop.Y, 1e-5);
    EXPECT_NEAR(sgGradientAngleOfLine(line.Start, line.Stop, 12), row.readBack, 1e-3);

    // The same angle is also set through a real gradient object, so the setter and the pure
    // function must agree. The gradient has no owner and is freed in the same iteration.
    scene::TsgGradient* gradient = classlib::New<scene::TsgGradient>();
    sgSetGradientAngle(*gradient, row.angle);
    EXPECT_NEAR(sgGradientAngleOfLine(gradient->StartPosition()->GetPoint(),
                                      gradient->StopPosition()->GetPoint(), 12),
                row.readBack, 1e-3);
    classlib::Free(gradient);
  }
}

// A vertical line is read as ±90 from the side its stop lies on, whatever its X or length. A
// zero-length line returns the given previous angle.
TEST(BrushDesignArithmetic, AVerticalLineReadsByWhereItsStopLies) {
  // Any X, any length: only the side of the stop counts.
  EXPECT_EQ(sgGradientAngleOfLine({0.3f, 0.2f}, {0.3f, 0.9f}, 12), -90) << "stop below";
  EXPECT_EQ(sgGradientAngleOfLine({0.3f, 0.9f}, {0.3f, 0.2f}, 12), 90) << "stop above";
  EXPECT_EQ(sgGradientAngleOfLine({0.7f, 0.5f}, {0.7f, 0.5f}, 12), 12) << "no line: unchanged";
}

// Channel values given as floats, and the packed ARGB colour they should give, with alpha in the
// top byte, then red, green and blue.
struct ChannelRow {
  float r, g, b, a;
  scene::TsgColor color;
};

// Traced: 12.9→12=0x0C, 34.2→34=0x22, 56.99→56=0x38 and 128.5→128=0x80, so values are truncated,
// not rounded. In the third row, -5→0, 300→255 and NaN→0, giving 0xFF00FF00.
TEST(BrushDesignArithmetic, ChannelsPackTruncatedAndClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<ChannelRow> rows = {
      {255, 0, 0, 255, 0xFFFF0000u},
      {12.9f, 34.2f, 56.99f, 128.5f, 0x800C2238u},
      {-5, 300, nan, 255, 0xFF00FF00u},
      {0, 0, 0, 0, 0u},
  };
  for (const ChannelRow& row : rows) {
    EXPECT_EQ(sgColorOfChannels(row.r, row.g, row.b, row.a), row.color)
        << row.r << "," << row.g << "," << row.b << "," << row.a;
  }
  // Unpacking 0x80FF4001 splits it into A 0x80, R 0xFF, G 0x40 and B 0x01, and packing those again
  // gives the same colour.
  const TsgChannels ch = sgChannelsOfColor(0x80FF4001u);
  EXPECT_EQ(ch.R, 0xFF);
  EXPECT_EQ(ch.G, 0x40);
  EXPECT_EQ(ch.B, 0x01);
  EXPECT_EQ(ch.A, 0x80);
  EXPECT_EQ(sgColorOfChannels(ch.R, ch.G, ch.B, ch.A), 0x80FF4001u);
}

// Installs a fake designer for one test and puts the previous one back.
class BrushDialog : public ::testing::Test {
 protected:
  // The dialog tests need a default style book; TearDown drops it.
  void SetUp() override { test::UseDefaultStyleBook(); }
  // Both global entries are restored, so a fake designer or dialog set by one test never reaches
  // the next.
  void TearDown() override {
    SetBrushDesignerEntry(previousDesigner_);
    SetBrushDialogEntry(previousDialog_);
    test::DropDefaultStyleBook();
  }
  // The setter returns the entry it replaces, which is kept for TearDown. Each test here calls
  // this at most once, so what is saved is the entry from before the test.
  void UseDesigner(TsgBrushDesignerEntry designer) {
    previousDesigner_ = SetBrushDesignerEntry(std::move(designer));
  }
  // The dialog entry in place before is saved for TearDown, then cleared before InstallBrushDialog
  // is called.
  void UseDialog() {
    previousDialog_ = SetBrushDialogEntry(nullptr);
    InstallBrushDialog();
  }

  test::CtrlScene ctrl;

 private:
  TsgBrushDesignerEntry previousDesigner_;
  TsgBrushDialogEntry previousDialog_;
};

// This test installs no designer, so Execute throws EsgDialogMissing after the defaults are
// checked.
TEST_F(BrushDialog, StartsWithEveryKindAGreyBrushAndRefusesWithoutADesigner) {
  TsgBrushDialog* dialog = classlib::New<TsgBrushDialog>(nullptr);
  EXPECT_EQ(dialog->ShowStyles(), sgDesignerBrushStyles);
  EXPECT_TRUE(dialog->ShowBrushList());
  EXPECT_FALSE(dialog->ShowMakeResource());
  EXPECT_EQ(dialog->Title(), u"Brush");
  EXPECT_EQ(dialog->Brush()->Style(), scene::sgBrushSolid);
  EXPECT_EQ(dialog->Brush()->SolidColor(), 0xFF808080u);
  EXPECT_THROW(dialog->Execute(), EsgDialogMissing);
  classlib::Free(dialog);
}

TEST_F(BrushDialog, ItsSettingsAreStoredAndReadBack) {
  // Registering the class lets the text loader create it from the name it finds in the stream.
  classlib::RegisterClasses({TsgBrushDialog::StaticClass()});
  TsgBrushDialog* dialog = classlib::New<TsgBrushDialog>(nullptr);
  dialog->SetShowStyles(sgBrushStyleBit(scene::sgBrushSolid) |
                        sgBrushStyleBit(scene::sgBrushGradient));
  dialog->SetShowBrushList(false);
  dialog->SetShowMakeResource(true);
  dialog->SetTitle(u"Fill");
  classlib::TStringStream out("");
  scene::SaveObjectToTextStream(dialog, out);
  // The saved text is read back into a new object; it is also printed with any failed expectation
  // below.
  classlib::TStringStream in(out.DataString());
  auto* read = dynamic_cast<TsgBrushDialog*>(scene::LoadObjectFromTextStream(nullptr, in));
  ASSERT_NE(read, nullptr) << out.DataString();
  EXPECT_EQ(read->ShowStyles(), dialog->ShowStyles()) << out.DataString();
  EXPECT_FALSE(read->ShowBrushList());
  EXPECT_TRUE(read->ShowMakeResource());
  EXPECT_EQ(read->Title(), u"Fill");
  classlib::Free(read);
  classlib::Free(dialog);
}

TEST_F(BrushDialog, ForgetsItsComponentWhenItIsFreed) {
  TsgBrushDialog* dialog = classlib::New<TsgBrushDialog>(nullptr);
  classlib::TComponent* listed = classlib::New<classlib::TComponent>(nullptr);
  dialog->SetComponent(listed);
  EXPECT_EQ(dialog->Component(), listed);
  // Freeing the component clears the dialog's reference to it.
  classlib::Free(listed);
  EXPECT_EQ(dialog->Component(), nullptr);
  classlib::Free(dialog);
}

TEST_F(BrushDialog, AColourButtonEditsACopyThatOnlyOKWritesBack) {
  auto* button = ctrl.Add<TsgColorButton>(0, 0, 40, 20);
  // With the standard dialog off, a click goes through the brush dialog and the fake designer.
  button->UseStandardDialog = false;
  button->SetColor("#FF102030");
  UseDialog();

  bool confirm = false;
  TsgBrushStyles offered = 0;
  scene::TsgColor shown = 0;
  // The fake designer records what it is offered, changes the colour, and answers with confirm, so
  // the same designer serves both the cancel and the OK click.
  UseDesigner([&](TsgBrushDialog& dialog) {
    offered = dialog.ShowStyles();
    shown = dialog.Brush()->SolidColor();
    dialog.Brush()->SetSolidColor(0x40AABBCCu);
    return confirm;
  });

  button->Click();  // cancelled after the designer changed its brush
  // A colour button offers the solid style only.
  EXPECT_EQ(offered, sgBrushStyleBit(scene::sgBrushSolid));
  // The dialog's brush starts from the button's colour, with "#FF102030" becoming 0xFF102030.
  EXPECT_EQ(shown, 0xFF102030u);
  EXPECT_EQ(button->Color(), "#FF102030");

  confirm = true;
  button->Click();
  // After OK the packed 0x40AABBCC is written back in the same "#AARRGGBB" text form.
  EXPECT_EQ(button->Color(), "#40AABBCC");
}

TEST_F(BrushDialog, EditGradientOffersTheGradientAloneAndWritesBackOnlyOnOK) {
  // Two stops, black at 0 and white at 1, so a change to the second stop is easy to see.
  scene::TsgGradient* gradient = classlib::New<scene::TsgGradient>();
  gradient->Points()->Clear();
  gradient->Points()->AddPoint(0xFF000000u, 0);
  gradient->Points()->AddPoint(0xFFFFFFFFu, 1);

  bool confirm = false;
  int stopsSeen = 0;
  // The designer sees a gradient-only brush without the list, then turns the second stop green and
  // makes the gradient radial.
  UseDesigner([&](TsgBrushDialog& dialog) {
    EXPECT_EQ(dialog.ShowStyles(), sgBrushStyleBit(scene::sgBrushGradient));
    EXPECT_FALSE(dialog.ShowBrushList());
    EXPECT_EQ(dialog.Brush()->Style(), scene::sgBrushGradient);
    stopsSeen = dialog.Brush()->Gradient()->Points()->Count();
    dialog.Brush()->Gradient()->Points()->Points(1)->SetIntColor(0xFF00FF00u);
    dialog.Brush()->Gradient()->SetStyle(scene::sgRadialGradient);
    return confirm;
  });

  // On cancel, EditGradient returns false and the original keeps its white stop and linear style.
  EXPECT_FALSE(EditGradient(*gradient));
  EXPECT_EQ(stopsSeen, 2);
  EXPECT_EQ(gradient->Points()->Points(1)->IntColor(), 0xFFFFFFFFu) << "cancelled";
  EXPECT_TRUE(gradient->IsLinear());

  confirm = true;
  // On OK both edits come back, and the stop count stays 2.
  EXPECT_TRUE(EditGradient(*gradient));
  EXPECT_EQ(gradient->Points()->Count(), 2);
  EXPECT_EQ(gradient->Points()->Points(1)->IntColor(), 0xFF00FF00u);
  EXPECT_TRUE(gradient->IsRadial());
  classlib::Free(gradient);
}

}  // namespace
}  // namespace kelm::scenectrls
