// Panels, the size grip, window frames and the HUD variants.
#include "scenectrls/sg_panels.h"

#include "classlib/classdef.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgVisualObject;

// Lets the HUD window's ButtonAlign property stream and show by name.
const classlib::TTypeInfo TypeInfo_TsgCloseAlign =
    classlib::EnumTypeInfo("TsgCloseAlign", {"sgButtonAlignLeft", "sgButtonAlignRight"});

namespace {
// Returns null both when the style has no part of that name and when the part is not a visual
// object, so callers need only one pointer test.
TsgVisualObject* VisualPart(scene::TsgControl* c, const char* name) {
  return dynamic_cast<TsgVisualObject*>(c->FindResource(name));
}

// Writes the current style name again, which loads the style afresh.
void ReloadStyle(scene::TsgControl* c) { c->SetResource(std::string(c->Resource())); }
}  // namespace

// ---- panels
CL_CLASS(TsgPanel) {}

// A fresh panel is 120 wide and 100 high until the designer or a stream sets other sizes.
TsgPanel::TsgPanel(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(120);
  SetHeight(100);
}

CL_CLASS(TsgCalloutPanel) {
  c.Float("CalloutLength", &TsgCalloutPanel::CalloutLength, &TsgCalloutPanel::SetCalloutLength,
          &classlib::TypeInfo_Single)
      .FloatDefault(11);
  c.Float("CalloutWidth", &TsgCalloutPanel::CalloutWidth, &TsgCalloutPanel::SetCalloutWidth,
          &classlib::TypeInfo_Single)
      .FloatDefault(23);
  c.Enum("CalloutPosition", &TsgCalloutPanel::CalloutPosition, &TsgCalloutPanel::SetCalloutPosition,
         &scene::TypeInfo_TsgCalloutPosition)
      .Default(scene::sgCalloutTop);
  // CalloutOffset declares no default, unlike the other three callout properties.
  c.Float("CalloutOffset", &TsgCalloutPanel::CalloutOffset, &TsgCalloutPanel::SetCalloutOffset,
          &classlib::TypeInfo_Single);
}

// Each callout setter returns early on an equal value, so writing the same value again does no
// style work; otherwise all four callout values are pushed again through ApplyStyle.
void TsgCalloutPanel::SetCalloutLength(float v) {
  if (v == calloutLength_) return;
  calloutLength_ = v;
  ApplyStyle();
}

void TsgCalloutPanel::SetCalloutWidth(float v) {
  if (v == calloutWidth_) return;
  calloutWidth_ = v;
  ApplyStyle();
}

void TsgCalloutPanel::SetCalloutPosition(scene::TsgCalloutPosition v) {
  if (v == calloutPosition_) return;
  calloutPosition_ = v;
  ApplyStyle();
}

void TsgCalloutPanel::SetCalloutOffset(float v) {
  if (v == calloutOffset_) return;
  calloutOffset_ = v;
  ApplyStyle();
}

void TsgCalloutPanel::ApplyStyle() {
  inherited::ApplyStyle();
  // The part named "Backgound" is looked up first; when it is absent, the style root itself is
  // tried.
  scene::TsgObject* target = FindResource("Backgound");
  if (!target) target = StyleObject();
  auto* callout = dynamic_cast<scene::TsgCalloutRectangle*>(target);
  // If neither object is a callout rectangle, the four values are kept only in the fields and are
  // pushed on a later ApplyStyle.
  if (!callout) return;
  callout->SetCalloutWidth(calloutWidth_);
  callout->SetCalloutLength(calloutLength_);
  callout->SetCalloutPosition(calloutPosition_);
  callout->SetCalloutOffset(calloutOffset_);
}

CL_CLASS(TsgStatusBar) {
  c.Bool("ShowSizeGrip", &TsgStatusBar::ShowSizeGrip, &TsgStatusBar::SetShowSizeGrip).Default(true);
}

// Docked to the bottom with a height of 22.
TsgStatusBar::TsgStatusBar(TComponent* AOwner) : TsgControl(AOwner) {
  SetHeight(22);
  SetAlign(scene::vaBottom);
}

// A grip change reloads the whole style rather than only reapplying it.
void TsgStatusBar::SetShowSizeGrip(bool v) {
  if (v == showSizeGrip_) return;
  showSizeGrip_ = v;
  ReloadStyle(this);
}

void TsgStatusBar::ApplyStyle() {
  inherited::ApplyStyle();
  TsgVisualObject* grip = VisualPart(this, "sizegrip");
  if (!grip) return;
  grip->SetVisible(showSizeGrip_);
  // At design time the grip is only shown or hidden, and it stays locked and without hit testing.
  if (IsDesignTime()) return;
  // A style part is locked and blind to the mouse; the grip must feel it.
  grip->SetLocked(false);
  grip->SetHitTest(true);
}

CL_CLASS(TsgToolBar) {}

// Docked to the top with a height of 40.
TsgToolBar::TsgToolBar(TComponent* AOwner) : TsgControl(AOwner) {
  SetHeight(40);
  SetAlign(scene::vaTop);
}

CL_CLASS(TsgSelectionItem) {}

// The selection item does not take mouse hits.
TsgSelectionItem::TsgSelectionItem(TComponent* AOwner) : TsgControl(AOwner) { SetHitTest(false); }

// Children are painted only at run time; in the designer this item paints none of them.
void TsgSelectionItem::PaintChildren() {
  if (IsDesignTime()) return;
  inherited::PaintChildren();
}

CL_CLASS(TsgSizeGrip) {}

// A query for the size-grip marker IID is answered with this object itself; every other IID goes
// to the base.
bool TsgSizeGrip::GetInterface(const classlib::TGUID& iid, void** obj) {
  if (iid == scene::IsgSizeGripMarker::IID) {
    *obj = static_cast<scene::IsgSizeGripMarker*>(this);
    return true;
  }
  return inherited::GetInterface(iid, obj);
}

// ---- window frames
CL_CLASS(TsgWindow) {
  c.Bool("ShowCloseButton", &TsgWindow::ShowCloseButton, &TsgWindow::SetShowCloseButton)
      .Default(true);
  c.Bool("ShowSizeGrip", &TsgWindow::ShowSizeGrip, &TsgWindow::SetShowSizeGrip).Default(true);
  c.Event("OnCloseClick", &TsgWindow::OnCloseClick, &TsgWindow::OnCloseClick);
  // HitTest is republished with a default of false, which matches the constructor, so a fresh
  // window does not write it.
  c.Bool("HitTest", &TsgWindow::HitTest, &TsgWindow::SetHitTest).Default(false);
  c.Enum("TextAlign", &TsgWindow::TextAlign, &TsgWindow::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
}

// The near text alignment set here also matches its stream default.
TsgWindow::TsgWindow(TComponent* AOwner) : TsgTextControl(AOwner) {
  AutoTranslate = true;
  SetHitTest(false);
  SetTextAlign(scene::sgTextAlignNear);
  SetWidth(200);
  SetHeight(200);
}

// The close button and the size grip are style parts, so both setters reload the style instead of
// touching the parts directly.
void TsgWindow::SetShowCloseButton(bool v) {
  if (v == showCloseButton_) return;
  showCloseButton_ = v;
  ReloadStyle(this);
}

void TsgWindow::SetShowSizeGrip(bool v) {
  if (v == showSizeGrip_) return;
  showSizeGrip_ = v;
  ReloadStyle(this);
}

void TsgWindow::ApplyStyle() {
  inherited::ApplyStyle();
  if (TsgVisualObject* close = VisualPart(this, "close")) {
    close->SetVisible(showCloseButton_);
    // The close part is always shown or hidden by ShowCloseButton, but its click is rerouted only
    // when it is a TsgCloseButton and OnCloseClick is assigned; CloseForm is then cleared and the
    // window's handler is put in its place.
    if (auto* button = dynamic_cast<TsgCloseButton*>(close); button && OnCloseClick) {
      button->CloseForm = false;
      button->OnClick = OnCloseClick;
    }
  }
  // A missing size-grip part is skipped without error.
  if (TsgVisualObject* grip = VisualPart(this, "sizegrip")) grip->SetVisible(showSizeGrip_);
}

CL_CLASS(TsgHudWindow) {
  c.Object("Fill", &TsgHudWindow::Fill, &TsgHudWindow::SetFill);
  c.Float("StrokeThickness", &TsgHudWindow::StrokeThickness, &TsgHudWindow::SetStrokeThickness,
          &classlib::TypeInfo_Single)
      .Stored(&TsgHudWindow::StrokeThicknessStored)
      .FloatDefault(1.0);
  c.Object("Stroke", &TsgHudWindow::Stroke, &TsgHudWindow::SetStroke);
  c.Enum("StrokeCap", &TsgHudWindow::StrokeCap, &TsgHudWindow::SetStrokeCap,
         &scene::TypeInfo_TsgStrokeCap)
      .Default(scene::sgCapFlat);
  c.Enum("StrokeDash", &TsgHudWindow::StrokeDash, &TsgHudWindow::SetStrokeDash,
         &scene::TypeInfo_TsgStrokeDash)
      .Default(scene::sgDashSolid);
  c.Enum("StrokeJoin", &TsgHudWindow::StrokeJoin, &TsgHudWindow::SetStrokeJoin,
         &scene::TypeInfo_TsgStrokeJoin)
      .Default(scene::sgJoinMiter);
  c.Enum("ButtonAlign", &TsgHudWindow::ButtonAlign, &TsgHudWindow::SetButtonAlign,
         &TypeInfo_TsgCloseAlign)
      .Default(sgButtonAlignLeft);
  c.Bool("ShowCaption", &TsgHudWindow::ShowCaption, &TsgHudWindow::SetShowCaption).Default(true);
  c.Bool("DisableShadowOnOSX", &TsgHudWindow::DisableShadowOnOSX,
         &TsgHudWindow::SetDisableShadowOnOSX)
      .Default(true);
}

// The window owns a fill brush and a stroke brush, and a change to either one restyles it; the
// destructor frees both.
TsgHudWindow::TsgHudWindow(TComponent* AOwner)
    : TsgWindow(AOwner),
      fill_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xEA2F2F2Fu)),
      stroke_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0x5B000000u)) {
  Font()->SetStyle(scene::sgFontBold);
  fill_->OnChange = classlib::EventOf<&TsgHudWindow::BrushChanged>(this);
  stroke_->OnChange = classlib::EventOf<&TsgHudWindow::BrushChanged>(this);
}

TsgHudWindow::~TsgHudWindow() {
  classlib::Free(stroke_);
  classlib::Free(fill_);
}

// ApplyStyle is skipped while the component is loading, so a stream that sets many properties does
// not restyle after each one.
void TsgHudWindow::Restyle() {
  if (!IsLoading()) ApplyStyle();
}

void TsgHudWindow::BrushChanged(classlib::TObject* sender) {
  (void)sender;
  Restyle();
}

void TsgHudWindow::SetStrokeThickness(float v) {
  if (v == strokeThickness_) return;
  strokeThickness_ = v;
  Restyle();
}

void TsgHudWindow::SetStrokeCap(scene::TsgStrokeCap v) {
  if (v == strokeCap_) return;
  strokeCap_ = v;
  Restyle();
}

void TsgHudWindow::SetStrokeDash(scene::TsgStrokeDash v) {
  if (v == strokeDash_) return;
  strokeDash_ = v;
  Restyle();
}

void TsgHudWindow::SetStrokeJoin(scene::TsgStrokeJoin v) {
  if (v == strokeJoin_) return;
  strokeJoin_ = v;
  Restyle();
}

void TsgHudWindow::SetButtonAlign(TsgCloseAlign v) {
  if (v == buttonAlign_) return;
  buttonAlign_ = v;
  Restyle();
}

void TsgHudWindow::SetShowCaption(bool v) {
  if (v == showCaption_) return;
  showCaption_ = v;
  Restyle();
}

// The shadow setting reloads the whole style, unlike the other HUD setters, which only restyle.
void TsgHudWindow::SetDisableShadowOnOSX(bool v) {
  if (v == disableShadowOnOSX_) return;
  disableShadowOnOSX_ = v;
  ReloadStyle(this);
}

void TsgHudWindow::ApplyStyle() {
  inherited::ApplyStyle();
  if (auto* close = dynamic_cast<TsgCloseButton*>(FindResource("close"))) {
    // sgButtonAlignRight docks the close button right; any other value docks it left.
    close->SetAlign(buttonAlign_ == sgButtonAlignRight ? scene::vaRight : scene::vaLeft);
    // Only a close part that the base left visible through ShowCloseButton is then tied to
    // ShowCaption, so hiding the caption hides the button, but showing the caption never overrides
    // a ShowCloseButton of false.
    if (close->Visible()) {
      close->SetVisible(showCaption_);
      close->SetDesignHide(!showCaption_);
    }
  }
  // The brushes' settings are assigned into the style's shapes, so the window keeps ownership of
  // fill_ and stroke_.
  if (auto* back = dynamic_cast<scene::TsgShape*>(FindResource("back")))
    back->Fill()->Assign(fill_);
  if (auto* frame = dynamic_cast<scene::TsgShape*>(FindResource("stroke"))) {
    frame->Stroke()->Assign(stroke_);
    frame->SetStrokeThickness(strokeThickness_);
    frame->SetStrokeCap(strokeCap_);
    frame->SetStrokeDash(strokeDash_);
    frame->SetStrokeJoin(strokeJoin_);
    // The frame is inset by the stroke thickness on every side.
    frame->Margins()->SetRect(
        {strokeThickness_, strokeThickness_, strokeThickness_, strokeThickness_});
  }
  if (TsgVisualObject* caption = VisualPart(this, "caption")) {
    // The caption height follows the stroke: a thickness of 1 gives 21 and a thickness of 3 gives
    // 23; padding equals the thickness on the top and sides and is 0 at the bottom.
    caption->SetHeight(strokeThickness_ + 20);
    caption->Padding()->SetRect({strokeThickness_, strokeThickness_, strokeThickness_, 0});
    caption->SetVisible(showCaption_);
    caption->SetDesignHide(!showCaption_);
  }
  // The caption text follows ShowCaption in the same way as the caption part.
  if (TsgVisualObject* text = VisualPart(this, "text")) {
    text->SetVisible(showCaption_);
    text->SetDesignHide(!showCaption_);
  }
}

// ---- HUD variants
CL_CLASS(TsgHudPanel) {}
// The HUD variants register under their own names and declare no properties of their own.
CL_CLASS(TsgHudButton) {}
CL_CLASS(TsgHudRoundButton) {}
CL_CLASS(TsgHudCircleButton) {}
CL_CLASS(TsgHudSpeedButton) {}
CL_CLASS(TsgHudPopupBox) {}
CL_CLASS(TsgHudAngleButton) {}
CL_CLASS(TsgHudLabel) {}
CL_CLASS(TsgHudCheckBox) {}
CL_CLASS(TsgHudRadioButton) {}
CL_CLASS(TsgHudGroupBox) {}
CL_CLASS(TsgHudTrack) {}
CL_CLASS(TsgHudTrackBar) {}
CL_CLASS(TsgHudScrollBar) {}
CL_CLASS(TsgHudCloseButton) {}
CL_CLASS(TsgHudSizeGrip) {}
CL_CLASS(TsgHudStatusBar) {}
CL_CLASS(TsgHudCornerButton) {}

}  // namespace kelm::scenectrls
