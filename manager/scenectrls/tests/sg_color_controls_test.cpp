// Colour controls on a fake scene with the default styles: the bitmap
// bars' pixels and their remaking, the square's colour, clamping and
// pixels, the strip following its size, the gradient editor's stops and
// its band following them, the panel's colour text (a bad one raising with
// OnChange attached again), the drop-down box's hexadecimal field, and no
// mouse mapping for controls of no size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_classes.h"
#include "scenectrls/sg_color_controls.h"
#include "scenectrls/sg_list_box.h"
#include "ctrl_scene.h"

namespace kelm::scenectrls {
namespace {

using scene::TsgBitmap;
using scene::TsgColor;
using test::Counter;

// Bits are stored row after row, so (x, y) is element y × Width + x, computed in size_t so the
// product cannot overflow int; in a 120-wide bitmap, (3, 2) is element 243. Nothing checks bounds,
// so callers keep x below Width and y below Height.
TsgColor Pixel(TsgBitmap* b, int x, int y) {
  return b
      ->Bits()[static_cast<size_t>(y) * static_cast<size_t>(b->Width()) + static_cast<size_t>(x)];
}

// Channels within one step of each other.
bool Near(TsgColor a, TsgColor b) {
  // Shifts of 0, 8, 16 and 24 reach all four 8-bit channels, alpha included; 0xFF000001 against
  // 0xFF000000 passes, while 0xFF000002 against it fails.
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1)
      return false;
  return true;
}

class ColorControls : public ::testing::Test {
 protected:
  // The default book goes in first and the scene's own book second; TearDown drops only the
  // default book.
  void SetUp() override {
    test::UseDefaultStyleBook();
    ctrl.SetBook(test::FixtureBook(""));
  }
  void TearDown() override { test::DropDefaultStyleBook(); }
  // Press, move and release all happen at one point with the left button held, so one call runs a
  // control's down, move and up handlers.
  static void Drag(scene::TsgVisualObject* c, float x, float y) {
    c->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, x, y);
    c->MouseMove(test::kLeft, x, y, 0, 0);
    c->MouseUp(scene::TMouseButton::mbLeft, test::kNone, x, y);
  }
  // Google Test builds a new fixture for each test, so this counter and the scene are never shared
  // between tests.
  Counter changes;
  test::CtrlScene ctrl;
};

TEST_F(ColorControls, BitmapBarsFillTheirBackgroundAndRemakeItAtANewSize) {
  auto* hue = ctrl.Add<TsgHueTrackBar>(0, 0, 120, 20);
  auto* bw = ctrl.Add<TsgBWTrackBar>(0, 30, 120, 20);
  auto* alpha = ctrl.Add<TsgAlphaTrackBar>(0, 60, 120, 20);
  for (TsgBitmapTrackBar* bar :
       {static_cast<TsgBitmapTrackBar*>(hue), static_cast<TsgBitmapTrackBar*>(bw),
        static_cast<TsgBitmapTrackBar*>(alpha)}) {
    // The bitmap is checked only after Realign, which sizes it to the background part's width.
    bar->Realign();
    ASSERT_NE(bar->BackgroundPart(), nullptr) << bar->ClassName();
    ASSERT_NE(bar->Bitmap(), nullptr) << bar->ClassName();
    EXPECT_EQ(bar->Bitmap()->Width(), static_cast<int>(bar->BackgroundPart()->Width()));
    EXPECT_EQ(bar->BackgroundPart()->Fill()->Style(), scene::sgBrushBitmap);
    EXPECT_FLOAT_EQ(bar->Max(), 1);
  }
  EXPECT_FLOAT_EQ(hue->Value(), 0.5f);
  EXPECT_FLOAT_EQ(alpha->Value(), 1);
  TsgBitmap* h = hue->Bitmap();
  const int w = h->Width();
  // Column x of the hue bar has hue x / width at saturation 0.9 and lightness 0.5; in a 120-wide
  // bar, column 60 has hue 0.5.
  EXPECT_EQ(Pixel(h, 0, 0), scene::sgColorToNative(scene::sgHSLtoRGB(0, 0.9f, 0.5f)));
  const int mid = w / 2;
  EXPECT_EQ(Pixel(h, mid, 0), scene::sgColorToNative(scene::sgHSLtoRGB(
                                  static_cast<float>(mid) / static_cast<float>(w), 0.9f, 0.5f)));
  TsgBitmap* g = bw->Bitmap();
  EXPECT_EQ(Pixel(g, 0, 0), scene::sgColorToNative(0xFF000000));
  // Column x of the grey bar is x / width × 255, rounded; in a 120-wide bar the last column is 119
  // / 120 × 255 = 252.875, which rounds to 253.
  const auto v = static_cast<uint8_t>(
      std::lround(static_cast<float>(g->Width() - 1) / static_cast<float>(g->Width()) * 255));
  EXPECT_EQ(Pixel(g, g->Width() - 1, 0), scene::sgColorToNative(scene::sgMakeColor(v, v, v, 255)));
  // The checkerboard without a canvas class: cells of 3.
  TsgBitmap* a = alpha->Bitmap();
  // Row 3 must exist for the third probe below.
  ASSERT_GE(a->Height(), 4);
  EXPECT_EQ(Pixel(a, 0, 0), scene::sgColorToNative(0xFFFFFFFF));
  EXPECT_EQ(Pixel(a, 3, 0), scene::sgColorToNative(0xFFA0A0A0));
  // Moving one cell along both axes returns to white, as on a chessboard.
  EXPECT_EQ(Pixel(a, 3, 3), scene::sgColorToNative(0xFFFFFFFF));
  // The same size keeps the bitmap; another makes a new one.
  hue->Realign();
  // Compares pointers, so this checks that the same object was kept, not just an equal one.
  EXPECT_EQ(hue->Bitmap(), h);
  hue->SetWidth(200);
  hue->Realign();
  EXPECT_EQ(hue->Bitmap()->Width(), static_cast<int>(hue->BackgroundPart()->Width()));
  EXPECT_NE(hue->Bitmap()->Width(), w);
}

TEST_F(ColorControls, TheSquareReportsItsColourOnceAndClamps) {
  auto* quad = ctrl.Add<TsgColorQuad>(0, 0, 100, 50);
  auto* box = ctrl.Add<TsgColorBox>(0, 60, 20, 20);
  quad->SetColorBox(box);
  quad->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  // Full saturation at half luminance, with the square's hue as made, puts opaque red on the
  // linked box.
  quad->SetSat(1);
  quad->SetLum(0.5f);
  EXPECT_EQ(box->Color(), 0xFFFF0000u);
  // Alpha 0.5 gives 0x80 as the top byte: 0.5 × 255 = 127.5, rounded to 128.
  quad->SetAlpha(0.5f);
  EXPECT_EQ(box->Color(), 0x80FF0000u);
  const int before = changes.Count;
  quad->SetHue(0.25f);
  // A second call with the same hue must raise no OnChange.
  quad->SetHue(0.25f);
  EXPECT_EQ(changes.Count, before + 1);
  struct Case {
    float in, want;
  };
  // Luminance is clamped into [0, 1]: −0.5 becomes 0, 1.5 becomes 1 and 0.3 is kept.
  for (const Case& c : {Case{-0.5f, 0}, Case{1.5f, 1}, Case{0.3f, 0.3f}}) {
    quad->SetLum(c.in);
    EXPECT_FLOAT_EQ(quad->Lum(), c.want) << c.in;
  }
  // A freed box is forgotten.
  classlib::Free(box);
  EXPECT_EQ(quad->ColorBox(), nullptr);
  // After the box is freed, this call must not reach it.
  quad->SetSat(0.2f);
}

TEST_F(ColorControls, TheSquaresPixelsAndHueAreMadeAtPaintAndMappedFromTheMouse) {
  auto* quad = ctrl.Add<TsgColorQuad>(0, 0, 80, 40);
  quad->SetHue(0.6f);
  quad->Paint();
  TsgBitmap* b = quad->Bitmap();
  ASSERT_NE(b, nullptr);
  // Pixel (x, y) takes saturation x / 80 and luminance 1 − y / 40; at (40, 20) both are 0.5, and
  // at (79, 39) they are 0.9875 and 0.025.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{40, 20}, std::pair{79, 39}})
    EXPECT_EQ(Pixel(b, x, y),
              scene::sgColorToNative(scene::sgHSLtoRGB(0.6f, x / 80.0f, 1 - y / 40.0f)))
        << x << "," << y;
  quad->SetHue(0.1f);
  // Once the hue changes, Bitmap reads null until the next Paint.
  EXPECT_EQ(quad->Bitmap(), nullptr) << "a new hue keeps the old square";
  // In the 80 × 40 square a drag at (20, 10) gives saturation 20 / 80 = 0.25 and luminance 1 − 10
  // / 40 = 0.75.
  Drag(quad, 20, 10);
  EXPECT_FLOAT_EQ(quad->Sat(), 0.25f);
  EXPECT_FLOAT_EQ(quad->Lum(), 0.75f);
  // Hit up to 5 outside, open at the ends.
  EXPECT_TRUE(quad->PointInObject(quad->LocalToAbsolute({-4.9f, 20})));
  EXPECT_FALSE(quad->PointInObject(quad->LocalToAbsolute({-5, 20})));
}

TEST_F(ColorControls, ControlsOfNoSizeMapNoMousePosition) {
  auto* quad = ctrl.Add<TsgColorQuad>(0, 0, 0, 0);
  auto* picker = ctrl.Add<TsgColorPicker>(0, 0, 10, 0);
  auto* edit = ctrl.Add<TsgGradientEdit>(0, 0, 20, 20);
  quad->SetSat(0.5f);
  quad->SetLum(0.5f);
  picker->SetHue(0.5f);
  // The square has no width or height and the strip no height; the drags must leave every value as
  // it was set above.
  Drag(quad, 3, 3);
  Drag(picker, 3, 3);
  EXPECT_FLOAT_EQ(quad->Sat(), 0.5f);
  EXPECT_FLOAT_EQ(quad->Lum(), 0.5f);
  EXPECT_FLOAT_EQ(picker->Hue(), 0.5f);
  quad->Paint();
  picker->Paint();
  // Painting with no size leaves the square without a bitmap.
  EXPECT_EQ(quad->Bitmap(), nullptr);
  // An editor 20 wide has no band between its margins: nothing added or
  // moved.
  edit->Gradient()->Points()->Clear();
  edit->Gradient()->Points()->AddPoint(0xFF000000, 0);
  edit->Gradient()->Points()->AddPoint(0xFFFFFFFF, 1);
  edit->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  Drag(edit, 10, 5);
  EXPECT_EQ(edit->Gradient()->Points()->Count(), 2);
  EXPECT_EQ(changes.Count, 0);
  // The press is below the band and the move goes to x 3, left of the margin; the offsets of both
  // stops must stay finite numbers.
  edit->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, 10, 15);
  edit->MouseMove(test::kLeft, 3, 15, 0, 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(std::isfinite(edit->Gradient()->Points()->Points(i)->Offset()));
}

TEST_F(ColorControls, TheStripFollowsItsSizeAndPassesItsHueToTheSquare) {
  auto* picker = ctrl.Add<TsgColorPicker>(0, 0, 15, 100);
  auto* quad = ctrl.Add<TsgColorQuad>(20, 0, 100, 100);
  picker->SetColorQuad(quad);
  picker->Paint();
  ASSERT_NE(picker->Bitmap(), nullptr);
  // Row y of the strip takes its hue from y / height: row 50 of 100 and, after resizing, row 100
  // of 200 both give hue 0.5.
  EXPECT_EQ(Pixel(picker->Bitmap(), 7, 50),
            scene::sgColorToNative(scene::sgHSLtoRGB(0.5f, 0.9f, 0.5f)));
  picker->SetHeight(200);
  picker->Paint();
  EXPECT_EQ(picker->Bitmap()->Height(), 200);
  EXPECT_EQ(Pixel(picker->Bitmap(), 7, 100),
            scene::sgColorToNative(scene::sgHSLtoRGB(0.5f, 0.9f, 0.5f)));
  Drag(picker, 7, 50);
  // The strip and its linked square must agree on the hue after the drag.
  EXPECT_FLOAT_EQ(picker->Hue(), 0.25f);
  EXPECT_FLOAT_EQ(quad->Hue(), 0.25f);
  // A colour: hue to both, alpha, saturation and luminance to the square.
  picker->SetColor(0x80FF0000);
  EXPECT_FLOAT_EQ(picker->Hue(), 0);
  EXPECT_FLOAT_EQ(quad->Sat(), 1);
  EXPECT_FLOAT_EQ(quad->Lum(), 0.5f);
  EXPECT_NEAR(quad->Alpha(), 128.0f / 255, 1e-6);
}

class GradientEdits : public ColorControls {
 protected:
  // Black at 0, white at 1, 220 wide: offset t lies at x = 10 + 200 t.
  TsgGradientEdit* Edit() {
    auto* edit = ctrl.Add<TsgGradientEdit>(0, 0, 220, 30);
    edit->Gradient()->Points()->Clear();
    edit->Gradient()->Points()->AddPoint(0xFF000000, 0);
    edit->Gradient()->Points()->AddPoint(0xFFFFFFFF, 1);
    edit->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
    return edit;
  }
  // X(0.5) is 110 and X(1) is 210.
  static float X(float offset) { return 10 + 200 * offset; }
};

TEST_F(GradientEdits, ClicksInTheBandAddStopsOnlyBeforeTheLast) {
  TsgGradientEdit* edit = Edit();
  auto* picker = ctrl.Add<TsgColorPicker>(0, 40, 15, 100);
  edit->SetColorPicker(picker);
  // A press in the band at y 5 adds a stop between the two ends, at index 1, coloured as the
  // gradient already was at that offset, and raises one change.
  Drag(edit, X(0.5f), 5);
  ASSERT_EQ(edit->Gradient()->Points()->Count(), 3);
  EXPECT_EQ(edit->CurrentPoint(), 1);
  EXPECT_FLOAT_EQ(edit->Gradient()->Points()->Points(1)->Offset(), 0.5f);
  EXPECT_EQ(edit->Gradient()->Points()->Points(1)->IntColor(),
            edit->Gradient()->InterpolateColor(0.5f));
  EXPECT_EQ(changes.Count, 1);
  // Right of the last stop, and below the band: nothing.
  Drag(edit, X(1) + 5, 5);
  Drag(edit, X(0.7f), 25);
  EXPECT_EQ(edit->Gradient()->Points()->Count(), 3);
  // A current point outside the stops passes no colour.
  picker->SetHue(0.3f);
  // Index 7 is past the three stops, so the strip keeps hue 0.3 and the marker's rectangle has a
  // right edge of 0.
  edit->SelectPoint(7);
  EXPECT_FLOAT_EQ(picker->Hue(), 0.3f);
  EXPECT_EQ(edit->PointMarker(7).Right, 0);
}

TEST_F(GradientEdits, AStopDraggedFarBelowIsDeletedAndOneDraggedPastItsNeighbourMoves) {
  TsgGradientEdit* edit = Edit();
  scene::TsgGradientPoints* points = edit->Gradient()->Points();
  // Black 0, red 0.5, grey 0.7, white 1.
  for (auto [index, offset, color] :
       {std::tuple{1, 0.5f, 0xFFFF0000u}, std::tuple{2, 0.7f, 0xFF808080u}}) {
    points->Insert(index);
    points->Points(index)->SetOffset(offset);
    points->Points(index)->SetIntColor(color);
  }
  // Red pressed on its marker and moved past grey: one place right, still
  // current; back past grey: one place left.
  edit->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, X(0.5f), 25);
  ASSERT_TRUE(edit->Moving());
  EXPECT_EQ(edit->CurrentPoint(), 1);
  edit->MouseMove(test::kLeft, X(0.8f), 25, 0, 0);
  EXPECT_EQ(edit->CurrentPoint(), 2);
  EXPECT_EQ(points->Points(2)->IntColor(), 0xFFFF0000u);
  edit->MouseMove(test::kLeft, X(0.4f), 25, 0, 0);
  EXPECT_EQ(edit->CurrentPoint(), 1);
  EXPECT_EQ(points->Points(1)->IntColor(), 0xFFFF0000u);
  edit->MouseUp(scene::TMouseButton::mbLeft, test::kNone, X(0.4f), 25);
  // Moving a stop reorders the stops but keeps all four.
  EXPECT_EQ(points->Count(), 4);
  // Far below: pending while held, deleted on release; the one before
  // becomes current.
  edit->MouseDown(scene::TMouseButton::mbLeft, test::kLeft, X(0.4f), 25);
  // 30 + 11 is 41, which is 11 below the bottom of the 30-high editor.
  edit->MouseMove(test::kLeft, X(0.4f), 30 + 11, 0, 0);
  EXPECT_TRUE(edit->RemovePending());
  edit->MouseUp(scene::TMouseButton::mbLeft, test::kNone, X(0.4f), 30 + 11);
  EXPECT_FALSE(edit->RemovePending());
  ASSERT_EQ(points->Count(), 3);
  EXPECT_EQ(edit->CurrentPoint(), 0);
  // With red gone, grey moves down to index 1.
  EXPECT_EQ(points->Points(1)->IntColor(), 0xFF808080u);
}

TEST_F(GradientEdits, TheBandFollowsARecolouredStopAndANewSize) {
  TsgGradientEdit* edit = Edit();
  edit->Paint();
  ASSERT_NE(edit->Bitmap(), nullptr);
  // The band's last column is taken before any change in size.
  const int last = edit->Bitmap()->Width() - 1;
  EXPECT_TRUE(Near(Pixel(edit->Bitmap(), 0, 0), scene::sgColorToNative(0xFF000000)));
  edit->Gradient()->Points()->Points(0)->SetIntColor(0xFF00FF00);
  edit->Gradient()->Changed();
  edit->Paint();
  EXPECT_TRUE(Near(Pixel(edit->Bitmap(), 0, 0), scene::sgColorToNative(0xFF00FF00)))
      << "the band kept the old colour";
  // Column x of the band samples the gradient at x / width, so the last column uses last / (last +
  // 1), just short of 1.
  EXPECT_TRUE(Near(Pixel(edit->Bitmap(), last, 0),
                   scene::sgColorToNative(edit->Gradient()->InterpolateColor(
                       static_cast<float>(last) / static_cast<float>(last + 1)))));
  edit->SetWidth(120);
  edit->Paint();
  // After the editor becomes 120 wide, the bitmap is 120 wide too.
  EXPECT_EQ(edit->Bitmap()->Width(), 120);
}

TEST_F(ColorControls, ThePanelSplitsAColourTextAndRaisesForANonColour) {
  auto* panel = ctrl.Add<TsgColorPanel>(0, 0, 150, 150);
  auto* box = ctrl.Add<TsgColorBox>(0, 160, 20, 20);
  panel->SetColorBox(box);
  // The panel reports its colour as text, alpha first, and passes the same value to the linked
  // box.
  EXPECT_EQ(panel->Color(), "#FFFFFFFF");
  EXPECT_EQ(box->Color(), 0xFFFFFFFFu);
  panel->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  panel->SetColor("#80FF0000");
  // Hue, saturation, luminance and alpha all change, yet OnChange fires only once.
  EXPECT_EQ(changes.Count, 1) << "one colour, one change";
  EXPECT_FLOAT_EQ(panel->Quad()->Hue(), 0);
  EXPECT_FLOAT_EQ(panel->Quad()->Sat(), 1);
  EXPECT_FLOAT_EQ(panel->Quad()->Lum(), 0.5f);
  EXPECT_FLOAT_EQ(panel->AlphaBar()->Value(), 128.0f / 255);
  EXPECT_EQ(panel->Color(), "#80FF0000");
  EXPECT_EQ(box->Color(), 0x80FF0000u);
  // Names and both prefixes are colours; anything else raises and leaves
  // the panel as it was, its OnChange attached.
  panel->SetColor("Blue");
  EXPECT_EQ(panel->Color(), "#FF0000FF");
  // An empty string, a lone prefix, nine hex digits, a word and digits with no prefix must each
  // raise.
  for (const char* bad : {"", "#", "#123456789", "nocolour", "12345"}) {
    EXPECT_THROW(panel->SetColor(bad), classlib::Exception) << bad;
    EXPECT_EQ(panel->Color(), "#FF0000FF") << bad;
  }
  ASSERT_TRUE(panel->OnChange) << "the bad text left OnChange detached";
  const int before = changes.Count;
  // A dollar prefix is taken just as a hash is.
  panel->SetColor("$FF00FF00");
  EXPECT_EQ(changes.Count, before + 1);
  // The hue bar's own change reaches the square and the panel.
  panel->HueBar()->SetValue(0.5f);
  EXPECT_FLOAT_EQ(panel->Quad()->Hue(), 0.5f);
  // Turning alpha off hides the alpha bar.
  panel->SetUseAlpha(false);
  EXPECT_FALSE(panel->AlphaBar()->Visible());
}

TEST_F(ColorControls, TheDropDownBoxsHexTextFollowsAndABadTextIsUndone) {
  auto* combo = ctrl.Add<TsgComboColorBox>(0, 0, 60, 22);
  combo->OnChange = classlib::EventOf<&Counter::Hit>(&changes);
  combo->SetColor("#FF112233");
  // A set colour reaches both the hex field and the swatch; the count is only bounded below, since
  // one set may raise more than one change.
  EXPECT_EQ(combo->HexEdit()->Text(), u"#FF112233");
  EXPECT_EQ(combo->SwatchBox()->Color(), 0xFF112233u);
  EXPECT_GE(changes.Count, 1);
  // A click in the square moves the text with it.
  combo->DropDown();
  EXPECT_TRUE(DropDowns()->IsOpen(combo->Popup()));
  TsgColorQuad* quad = combo->Panel()->Quad();
  quad->SetSat(1);
  quad->SetLum(0.5f);
  // The field holds the panel's colour converted to UTF-16 text.
  EXPECT_EQ(combo->HexEdit()->Text(),
            classlib::AsciiToWide(scene::sgColorToStr(combo->Panel()->ColorValue())));
  // Typed text: a colour is taken, a non-colour undone.
  combo->HexEdit()->SetText(u"#FF00FF00");
  // TextChanged is called by hand, because setting the text alone is not what this test checks.
  combo->TextChanged(combo->HexEdit());
  EXPECT_EQ(combo->Color(), "#FF00FF00");
  combo->HexEdit()->SetText(u"12ab");
  // A text that is not a colour is swallowed here rather than raised, unlike the panel's SetColor,
  // and the field goes back to the last good colour.
  EXPECT_NO_THROW(combo->TextChanged(combo->HexEdit()));
  EXPECT_EQ(combo->Color(), "#FF00FF00");
  EXPECT_EQ(combo->HexEdit()->Text(), u"#FF00FF00");
  EXPECT_EQ(combo->GetData().ToString(), u"#FF00FF00");
  // An integer value is read as an ARGB colour.
  combo->SetData(classlib::TVariant(static_cast<int64_t>(0xFF0000FF)));
  EXPECT_EQ(combo->Color(), "#FF0000FF");
  // A second DropDown on an open box closes it.
  combo->DropDown();
  EXPECT_FALSE(DropDowns()->IsOpen(combo->Popup()));
}

TEST_F(ColorControls, TheDropDownBoxTakesAMethodAsItsOnChangeAndKeepsItsColour) {
  auto* combo = ctrl.Add<TsgComboColorBox>(0, 0, 60, 22);
  combo->SetColor("#FF112233");
  // A method passed as data becomes the handler and leaves the colour as it was; the next SetColor
  // must reach it.
  combo->SetData(scene::MethodRefToVariant(classlib::EventOf<&Counter::Hit>(&changes).ToMethod()));
  EXPECT_EQ(combo->Color(), "#FF112233");
  ASSERT_TRUE(combo->OnChange);
  const int before = changes.Count;
  combo->SetColor("#FF445566");
  EXPECT_GT(changes.Count, before);
}

}  // namespace
}  // namespace kelm::scenectrls
