// The brush designer form and the modal run behind TsgBrushDialog.
#include "scenectrls/sg_brush_design_win32.h"

#include <algorithm>
#include <cmath>

#include "../../src/sg_flag_guard.h"
#include "classlib/classdef.h"
#include "classlib/sysutils.h"

namespace kelm::scenectrls {
namespace {

constexpr classlib::TModalResult kResultOk = 1, kResultCancel = 2;
// The tabs in the order of TsgBrushStyle.

template <class T>
T* Find(classlib::TComponent* owner, const char* name) {
  return dynamic_cast<T*>(owner->FindComponent(name));
}

std::u16string ColorText(scene::TsgColor c) {
  return classlib::AsciiToWide(scene::sgColorToStr(c));
}

std::string Narrow(const std::u16string& text) {
  std::string s;
  for (char16_t ch : text) s += ch < 0x80 ? static_cast<char>(ch) : '?';
  return s;
}

void ShowChannels(scene::TsgColor color, TsgNumberBox* r, TsgNumberBox* g, TsgNumberBox* b,
                  TsgNumberBox* a) {
  const TsgChannels ch = sgChannelsOfColor(color);
  r->SetValue(static_cast<float>(ch.R));
  g->SetValue(static_cast<float>(ch.G));
  b->SetValue(static_cast<float>(ch.B));
  a->SetValue(static_cast<float>(ch.A));
}

scene::TsgColor ChannelsColor(const TsgNumberBox* r, const TsgNumberBox* g, const TsgNumberBox* b,
                              const TsgNumberBox* a) {
  return sgColorOfChannels(r->Value(), g->Value(), b->Value(), a->Value());
}

}  // namespace

CL_CLASS(TsgBrushDesign) {
  c.Method<&TsgBrushDesign::FormCreate>("FormCreate");
  c.Method<&TsgBrushDesign::FormClose>("FormClose");
  c.Method<&TsgBrushDesign::brushTabControlChange>("brushTabControlChange");
  c.Method<&TsgBrushDesign::solidQuadChange>("solidQuadChange");
  c.Method<&TsgBrushDesign::textSolidRChange>("textSolidRChange");
  c.Method<&TsgBrushDesign::textSolidHexChange>("textSolidHexChange");
  c.Method<&TsgBrushDesign::gradEditorChange>("gradEditorChange");
  c.Method<&TsgBrushDesign::gradQuadChange>("gradQuadChange");
  c.Method<&TsgBrushDesign::textGradRChange>("textGradRChange");
  c.Method<&TsgBrushDesign::textGradHexChange>("textGradHexChange");
  c.Method<&TsgBrushDesign::gradKindChange>("gradKindChange");
  c.Method<&TsgBrushDesign::gradAngleChange>("gradAngleChange");
  c.Method<&TsgBrushDesign::btnOKClick>("btnOKClick");
  c.Method<&TsgBrushDesign::btnCancelClick>("btnCancelClick");
}

TsgBrushDesign::TsgBrushDesign(classlib::TComponent* AOwner) : TForm(AOwner) {}

void TsgBrushDesign::FormCreate(classlib::TObject*) {
  sgBrushDesigner = Find<scene::TsgScene>(this, "sgBrushDesigner");
  brushList = Find<TsgListBox>(this, "brushList");
  brushTabControl = Find<TsgTabControl>(this, "brushTabControl");
  tabNone = Find<TsgTabItem>(this, "tabNone");
  tabSolid = Find<TsgTabItem>(this, "tabSolid");
  tabGradient = Find<TsgTabItem>(this, "tabGradient");
  solidQuad = Find<TsgColorQuad>(this, "solidQuad");
  solidPicker = Find<TsgColorPicker>(this, "solidPicker");
  solidColorRect = Find<TsgColorBox>(this, "solidColorRect");
  textSolidR = Find<TsgNumberBox>(this, "textSolidR");
  textSolidG = Find<TsgNumberBox>(this, "textSolidG");
  textSolidB = Find<TsgNumberBox>(this, "textSolidB");
  textSolidA = Find<TsgNumberBox>(this, "textSolidA");
  textSolidHex = Find<TsgTextBox>(this, "textSolidHex");
  gradEditor = Find<TsgGradientEdit>(this, "gradEditor");
  gradQuad = Find<TsgColorQuad>(this, "gradQuad");
  gradPicker = Find<TsgColorPicker>(this, "gradPicker");
  gradColorRect = Find<TsgColorBox>(this, "gradColorRect");
  textGradR = Find<TsgNumberBox>(this, "textGradR");
  textGradG = Find<TsgNumberBox>(this, "textGradG");
  textGradB = Find<TsgNumberBox>(this, "textGradB");
  textGradA = Find<TsgNumberBox>(this, "textGradA");
  textGradHex = Find<TsgTextBox>(this, "textGradHex");
  gradKind = Find<TsgPopupBox>(this, "gradKind");
  gradAngle = Find<TsgAngleButton>(this, "gradAngle");
  gradAngleLabel = Find<TsgLabel>(this, "gradAngleLabel");
  btnOK = Find<TsgButton>(this, "btnOK");
  btnCancel = Find<TsgButton>(this, "btnCancel");
}

void TsgBrushDesign::FormClose(classlib::TObject*, classlib::TCloseAction& action) {
  // A modal run is freed by whoever ran it.
  if (!IsShownModally()) action = classlib::TCloseAction::caFree;
}

void TsgBrushDesign::SetBrush(scene::TsgBrush* brush) {
  brush_ = brush;
  if (!brush_) return;
  {
    FlagGuard guard(updating_);
    // Tab indexes count the shown tabs only.
    const int style = brush_->Style();
    TsgTabItem* tab = style < kBrushDesignTabs ? Tabs()[style] : nullptr;
    brushTabControl->SetItemIndex(tab && tab->Visible() ? tab->Index() : -1);
    solidPicker->SetColor(brush_->SolidColor());
    ShowSolidChannels(brush_->SolidColor(), true, true);
    scene::TsgGradient* gradient = brush_->Gradient();
    gradEditor->Gradient()->Assign(gradient);
    gradKind->SetItemIndex(gradient->Style());
    if (gradient->IsLinear()) {
      gradAngle->SetValue(sgGradientAngleOfLine(gradient->StartPosition()->GetPoint(),
                                                gradient->StopPosition()->GetPoint(),
                                                gradAngle->Value()));
    }
    gradAngle->SetVisible(gradient->IsLinear());
  }
  ShowStopColor();
}

void TsgBrushDesign::ShowSolidChannels(scene::TsgColor color, bool boxes, bool text) {
  FlagGuard guard(updating_);
  if (boxes) ShowChannels(color, textSolidR, textSolidG, textSolidB, textSolidA);
  if (text) textSolidHex->SetText(ColorText(color));
}

scene::TsgGradientPoint* TsgBrushDesign::CurrentStop() const {
  scene::TsgGradientPoints* points = gradEditor->Gradient()->Points();
  const int i = gradEditor->CurrentPoint();
  return i >= 0 && i < points->Count() ? points->Points(i) : nullptr;
}

void TsgBrushDesign::ShowStopColor() {
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  FlagGuard guard(updating_);
  gradPicker->SetColor(stop->IntColor());
  ShowChannels(stop->IntColor(), textGradR, textGradG, textGradB, textGradA);
  textGradHex->SetText(ColorText(stop->IntColor()));
}

void TsgBrushDesign::WriteStopColor(scene::TsgColor color) {
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  stop->SetIntColor(color);
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradEditor->Repaint();
}

void TsgBrushDesign::brushTabControlChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TsgTabItem* tab = brushTabControl->TabByIndex(brushTabControl->ItemIndex());
  const std::array<TsgTabItem*, kBrushDesignTabs> tabs = Tabs();
  const auto found = std::find(tabs.begin(), tabs.end(), tab);
  if (!tab || found == tabs.end()) return;
  const int style = static_cast<int>(found - tabs.begin());
  brush_->SetStyle(static_cast<scene::TsgBrushStyle>(style));
  if (style == scene::sgBrushGradient) {
    ShowStopColor();
    gradAngleLabel->SetTextProp(
        classlib::AsciiToWide(std::to_string(static_cast<int>(gradAngle->Value()))));
  }
}

void TsgBrushDesign::solidQuadChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  const scene::TsgColor alpha = brush_->SolidColor() >> 24;
  {
    FlagGuard guard(updating_);
    solidQuad->SetAlpha(static_cast<float>(alpha) / 255);
  }
  const scene::TsgColor color = (solidQuad->QuadColor() & 0xFFFFFFu) | alpha << 24;
  brush_->SetSolidColor(color);
  ShowSolidChannels(color, true, true);
}

void TsgBrushDesign::TypedSolidColor(scene::TsgColor color, bool boxes, bool text) {
  brush_->SetSolidColor(color);
  {
    FlagGuard guard(updating_);
    solidPicker->SetColor(color);
  }
  ShowSolidChannels(color, boxes, text);
}

void TsgBrushDesign::textSolidRChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedSolidColor(ChannelsColor(textSolidR, textSolidG, textSolidB, textSolidA), false, true);
}

void TsgBrushDesign::textSolidHexChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedSolidColor(scene::sgStrToColor(Narrow(textSolidHex->Text())), true, false);
}

void TsgBrushDesign::gradEditorChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  brush_->Gradient()->Assign(gradEditor->Gradient());
  ShowStopColor();
}

void TsgBrushDesign::gradQuadChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  scene::TsgGradientPoint* stop = CurrentStop();
  if (!stop) return;
  const scene::TsgColor color =
      (gradQuad->QuadColor() & 0xFFFFFFu) | (stop->IntColor() & 0xFF000000u);
  FlagGuard guard(updating_);
  WriteStopColor(color);
  ShowChannels(gradColorRect->Color(), textGradR, textGradG, textGradB, textGradA);
  textGradHex->SetText(ColorText(gradColorRect->Color()));
}

void TsgBrushDesign::TypedStopColor(scene::TsgColor color, bool boxes, bool text) {
  FlagGuard guard(updating_);
  WriteStopColor(color);
  gradPicker->SetColor(color);
  if (boxes) ShowChannels(color, textGradR, textGradG, textGradB, textGradA);
  if (text) textGradHex->SetText(ColorText(color));
}

void TsgBrushDesign::textGradRChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedStopColor(ChannelsColor(textGradR, textGradG, textGradB, textGradA), false, true);
}

void TsgBrushDesign::textGradHexChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  TypedStopColor(scene::sgStrToColor(Narrow(textGradHex->Text())), true, false);
}

void TsgBrushDesign::gradKindChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  const bool linear = gradKind->ItemIndex() != scene::sgRadialGradient;
  gradEditor->Gradient()->SetStyle(linear ? scene::sgLinearGradient : scene::sgRadialGradient);
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradAngle->SetVisible(linear);
}

void TsgBrushDesign::gradAngleChange(classlib::TObject*) {
  if (!brush_ || updating_) return;
  sgSetGradientAngle(*gradEditor->Gradient(), gradAngle->Value());
  brush_->Gradient()->Assign(gradEditor->Gradient());
  gradEditor->Repaint();
  gradAngleLabel->SetTextProp(
      classlib::AsciiToWide(std::to_string(static_cast<int>(gradAngle->Value()))));
}

void TsgBrushDesign::btnOKClick(classlib::TObject*) { SetModalResult(kResultOk); }

void TsgBrushDesign::btnCancelClick(classlib::TObject*) { SetModalResult(kResultCancel); }

bool RunBrushDesign(TsgBrushDialog& dialog) {
  auto* form = classlib::New<TsgBrushDesign>(classlib::Application);
  bool confirmed = false;
  try {
    form->SetCaption(dialog.Title());
    const std::array<TsgTabItem*, kBrushDesignTabs> tabs = form->Tabs();
    form->brushTabControl->SetItemIndex(-1);
    for (int i = 0; i < kBrushDesignTabs; ++i)
      tabs[i]->SetVisible((dialog.ShowStyles() & (1u << i)) != 0);
    form->brushTabControl->Realign();
    form->btnOK->SetVisible(true);
    form->btnCancel->SetVisible(true);
    form->SetBrush(dialog.Brush());
    confirmed = form->ShowModal() == kResultOk;
  } catch (...) {
    classlib::Free(form);
    throw;
  }
  classlib::Free(form);
  return confirmed;
}

}  // namespace kelm::scenectrls
