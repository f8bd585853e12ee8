// The brush designer form loaded from its resource and run through
// TsgBrushDialog and EditGradient, driven with real input while it runs
// modally: OK and Cancel, a colour typed into the solid tab read back at
// its swatch on the screen, the gradient tab alone.
#include <windows.h>

#include <gtest/gtest.h>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <functional>

#include "classlib/forms.h"
#include "classlib/timers.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_brush_design_win32.h"
#include "scenectrls/sg_dialogs.h"
#include "scenectrls/sg_picture_buttons.h"
#include "ctrl_window.h"
#include "message_pump.h"

namespace kelm::scenectrls {
namespace {

using classlib::New;

// Waits for the designer to run modally, then plays a script on it; a run
// the script did not end is ended with 77, so a failure cannot hang.
class Driver : public classlib::TObject {
 public:
  explicit Driver(std::function<void(TsgBrushDesign*)> script) : script_(std::move(script)) {
    timer_ = New<classlib::TTimer>(nullptr);
    timer_->SetInterval(50);
    timer_->SetOnTimer(classlib::EventOf<&Driver::Fire>(this));
  }
  ~Driver() override { classlib::Free(timer_); }
  void Fire(classlib::TObject*) {
    TsgBrushDesign* form = nullptr;
    for (int i = 0; i < classlib::Screen->FormCount(); ++i) {
      auto* f = dynamic_cast<TsgBrushDesign*>(classlib::Screen->Forms(i));
      if (f && f->IsShownModally() && f->Visible()) form = f;
    }
    if (!form) return;
    timer_->SetEnabled(false);
    Ran = true;
    script_(form);
    if (form->ModalResult() == 0) form->SetModalResult(77);
  }
  bool Ran = false;

 private:
  std::function<void(TsgBrushDesign*)> script_;
  classlib::TTimer* timer_;
};

POINT ScreenCentre(TsgBrushDesign* form, scene::TsgVisualObject* v) {
  const scene::TsgRect r = v->GetAbsoluteRect();
  return {form->Left() + static_cast<int>((r.Left + r.Right) / 2),
          form->Top() + static_cast<int>((r.Top + r.Bottom) / 2)};
}

void ClickAt(POINT p) {
  test::MouseAt(p.x, p.y);
  test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTDOWN);
  test::MouseAt(p.x, p.y, MOUSEEVENTF_LEFTUP);
}

COLORREF ScreenPixel(POINT p) {
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, p.x, p.y);
  ReleaseDC(nullptr, dc);
  return c;
}

struct ButtonRow {
  const char* button;
  bool answer;
};

TEST(BrushDesign, ExecuteAnswersTrueForOKAndFalseForCancel) {
  for (const ButtonRow row : {ButtonRow{"btnOK", true}, ButtonRow{"btnCancel", false}}) {
    SCOPED_TRACE(row.button);
    auto* dialog = New<TsgBrushDialog>(nullptr);
    bool shown = false;
    Driver driver([&](TsgBrushDesign* form) {
      shown = form->btnOK->Visible() && form->btnCancel->Visible();
      ClickAt(ScreenCentre(form,
                           dynamic_cast<scene::TsgVisualObject*>(form->FindComponent(row.button))));
    });
    EXPECT_EQ(dialog->Execute(), row.answer);
    EXPECT_TRUE(driver.Ran);
    EXPECT_TRUE(shown) << "OK and Cancel shown for a dialog";
    classlib::Free(dialog);
  }
}

TEST(BrushDesign, AColourTypedIntoTheSolidTextShowsInItsSwatch) {
  auto* dialog = New<TsgBrushDialog>(nullptr);
  COLORREF swatch = CLR_INVALID;
  int tab = -2;
  Driver driver([&](TsgBrushDesign* form) {
    tab = form->brushTabControl->ItemIndex();
    ClickAt(ScreenCentre(form, form->textSolidHex));
    test::Press(VK_HOME);
    test::Press(VK_END, {VK_SHIFT});
    test::TypeLetters("teal");
    test::Press(VK_RETURN);
    const POINT centre = ScreenCentre(form, form->solidColorRect);
    test::PumpUntil([&] { return ScreenPixel(centre) == RGB(0, 0x80, 0x80); }, 2000);
    swatch = ScreenPixel(centre);
    ClickAt(ScreenCentre(form, form->btnOK));
  });
  EXPECT_TRUE(dialog->Execute());
  EXPECT_EQ(tab, 1) << "the solid brush's tab";
  EXPECT_EQ(swatch, RGB(0, 0x80, 0x80)) << std::hex << swatch;
  EXPECT_EQ(dialog->Brush()->SolidColor(), 0xFF008080u);
  classlib::Free(dialog);
}

TEST(BrushDesign, EditGradientShowsTheGradientTabAloneAndOKWritesItBack) {
  auto* gradient = New<scene::TsgGradient>();
  bool onlyGradient = false, listShown = true;
  Driver driver([&](TsgBrushDesign* form) {
    onlyGradient =
        !form->tabNone->Visible() && !form->tabSolid->Visible() && form->tabGradient->Visible() &&
        form->brushTabControl->TabByIndex(form->brushTabControl->ItemIndex()) == form->tabGradient;
    listShown = form->brushList->Visible();
    form->gradAngle->SetValue(0);  // a horizontal line, left to right
    ClickAt(ScreenCentre(form, form->btnOK));
  });
  EXPECT_TRUE(EditGradient(*gradient));
  EXPECT_TRUE(onlyGradient);
  EXPECT_FALSE(listShown);
  EXPECT_FLOAT_EQ(gradient->StartPosition()->Y(), 0.5f);
  EXPECT_FLOAT_EQ(gradient->StopPosition()->Y(), 0.5f);
  EXPECT_FLOAT_EQ(gradient->StartPosition()->X(), 0);
  EXPECT_FLOAT_EQ(gradient->StopPosition()->X(), 1);
  classlib::Free(gradient);
}

// The start-up serves the colour button's brush dialog with this form.
TEST(BrushDesign, AColourButtonOpensTheFormOnItsSolidColour) {
  auto* button = New<TsgColorButton>(nullptr);
  button->UseStandardDialog = false;
  button->SetColor("#FF102030");
  bool onlySolid = false;
  std::u16string shownText;
  bool typed = false;
  int result = 0;
  Driver driver([&](TsgBrushDesign* form) {
    onlySolid =
        !form->tabNone->Visible() && form->tabSolid->Visible() && !form->tabGradient->Visible();
    shownText = form->textSolidHex->Text();
    ClickAt(ScreenCentre(form, form->textSolidHex));
    test::Press(VK_HOME);
    test::Press(VK_END, {VK_SHIFT});
    test::TypeLetters("teal");
    test::Press(VK_RETURN);
    typed = test::PumpUntil([&] { return form->Brush()->SolidColor() == 0xFF008080u; }, 2000);
    ClickAt(ScreenCentre(form, form->btnOK));
    result = form->ModalResult();
  });
  button->Click();
  EXPECT_TRUE(driver.Ran);
  EXPECT_TRUE(onlySolid);
  EXPECT_TRUE(typed);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shownText, u"#FF102030");
  EXPECT_EQ(button->Color(), "#FF008080");
  classlib::Free(button);
}

}  // namespace
}  // namespace kelm::scenectrls
