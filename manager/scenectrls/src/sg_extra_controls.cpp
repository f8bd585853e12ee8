// The bitmap button over a brush, the drop target, the plot grid and the
// image viewer.
#include "scenectrls/sg_extra_controls.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_classes.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_splitter_expander.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgRect;

// ---- TsgPhoneButton
CL_CLASS(TsgPhoneButton) {
  // Background is streamed as an object property: it is read through Background and written
  // through SetBackground.
  c.Object("Background", &TsgPhoneButton::Background, &TsgPhoneButton::SetBackground);
}

// The button owns its brush and frees it in the destructor. Any change to the brush reaches the
// styled shape through BackgroundChanged.
TsgPhoneButton::TsgPhoneButton(TComponent* AOwner)
    : TsgBitmapButton(AOwner),
      background_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF808080u)) {
  background_->OnChange = classlib::EventOf<&TsgPhoneButton::BackgroundChanged>(this);
}

TsgPhoneButton::~TsgPhoneButton() { classlib::Free(background_); }

// Only a style resource named "background" that is a shape takes the brush. If the style has no
// such resource, or it is some other kind of object, nothing is painted from the brush.
void TsgPhoneButton::CopyBackground() {
  if (auto* shape = dynamic_cast<scene::TsgShape*>(FindResource("background")))
    shape->Fill()->Assign(background_);
}

void TsgPhoneButton::BackgroundChanged(classlib::TObject* sender) {
  (void)sender;
  CopyBackground();
}

// ApplyStyle runs after the base class has loaded the style, so the new shape gets the button's
// brush and the colour survives a change of style.
void TsgPhoneButton::ApplyStyle() {
  inherited::ApplyStyle();
  CopyBackground();
}

// ---- TsgDropTarget
CL_CLASS(TsgDropTarget) {
  c.WStr("Filter", &TsgDropTarget::Filter, &TsgDropTarget::Filter);
  c.Event("OnDroped", &TsgDropTarget::OnDroped, &TsgDropTarget::OnDroped);
}

TsgDropTarget::TsgDropTarget(TComponent* AOwner) : TsgTextControl(AOwner) {
  DragDisableHighlight = true;
  SetWidth(120);
  SetHeight(120);
}

void TsgDropTarget::DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                             bool& accept) {
  inherited::DragOver(data, point, accept);
  // Every drag is accepted, whatever the base class decided. Neither the source nor Filter is
  // checked here.
  accept = true;
}

void TsgDropTarget::DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) {
  inherited::DragDrop(data, point);
  // OnDroped fires after the base class has handled the drop, and gets the drag data and the drop
  // point. With no handler, only the base class sees the drop.
  if (OnDroped) OnDroped(this, data, point);
}

// ---- TsgPlotGrid
CL_CLASS(TsgPlotGrid) {
  // LineFill is streamed as an object. Marks and Frequency are streamed as single floats with
  // defaults of 25 and 5.
  c.Object("LineFill", &TsgPlotGrid::LineFill, &TsgPlotGrid::SetLineFill);
  c.Float("Marks", &TsgPlotGrid::Marks, &TsgPlotGrid::SetMarks, &classlib::TypeInfo_Single)
      .FloatDefault(25);
  c.Float("Frequency", &TsgPlotGrid::Frequency, &TsgPlotGrid::SetFrequency,
          &classlib::TypeInfo_Single)
      .FloatDefault(5);
}

TsgPlotGrid::TsgPlotGrid(TComponent* AOwner)
    : TsgVisualObject(AOwner),
      lineFill_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0xFF505050u)) {
  // Any change to the line brush repaints the grid.
  lineFill_->OnChange = classlib::EventOf<&TsgPlotGrid::LineFillChanged>(this);
}

TsgPlotGrid::~TsgPlotGrid() { classlib::Free(lineFill_); }

void TsgPlotGrid::LineFillChanged(classlib::TObject* sender) {
  (void)sender;
  Repaint();
}

// Frequency has a floor of 0.001, so the painting loop, which places line k at k x Frequency,
// always moves forward. SetFrequency(0) or a negative value stores 0.001.
void TsgPlotGrid::SetFrequency(float v) {
  if (v == frequency_) return;
  frequency_ = std::max(v, 0.001f);
  Repaint();
}

// Marks is stored as given. At 0 IsMark always answers false, so only the axis is drawn at full
// colour.
void TsgPlotGrid::SetMarks(float v) {
  if (v == marks_) return;
  marks_ = v;
  Repaint();
}

namespace {
// Whole within a few float steps: the positions are float products, so
// 10 x 0.1 must count as 1.
bool IsWhole(double v) {
  // NaN and infinity are never whole.
  if (!std::isfinite(v)) return false;
  // The tolerance grows with the size of the value. At 1000 a gap of up to 0.01 still counts as
  // whole, and below 1 the limit is 1e-5. For example, 10 x 0.1 = 1.0000000000000002 passes.
  return std::fabs(v - std::round(v)) <= 1e-5 * std::max(1.0, std::fabs(v));
}
}  // namespace

bool TsgPlotGrid::IsMark(int64_t k) const {
  const double x = static_cast<double>(k) * frequency_;
  // x / Frequency is k itself: no division to drift.
  return IsWhole(x) && marks_ != 0 && IsWhole(static_cast<double>(k) / marks_);
}

void TsgPlotGrid::Paint() {
  scene::TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  const float opacity = GetAbsoluteOpacity();
  const scene::TsgColor full = lineFill_->SolidColor();
  // The stroke takes the whole brush first. Each line then replaces only its solid colour.
  canvas->Stroke()->Assign(lineFill_);
  // Each line at k x Frequency, never a running sum that drifts.
  auto lines = [&](float extent, float across, bool vertical) {
    // Without an end there is no last line.
    if (!std::isfinite(extent) || !std::isfinite(across)) return;
    // The axis is put on a whole unit by rounding half the extent.
    const float centre = static_cast<float>(classlib::Round(extent / 2));
    for (int64_t k = 0;; ++k) {
      const float x = static_cast<float>(static_cast<double>(k) * frequency_);
      // Lines go out from the centre until x reaches half the extent. With Width 100 and Frequency
      // 5, k runs from 0 to 9 (x up to 45), which gives 19 vertical lines: the axis plus 9 on each
      // side.
      if (!(x < extent / 2)) break;
      // The axis (k 0) is 2 thick and every other line is 1.
      const float thickness = k == 0 ? 2.0f : 1.0f;
      canvas->StrokeThickness = thickness;
      // The axis and the marks use the brush's full colour. Other lines use the same colour at 40%
      // opacity.
      canvas->Stroke()->SetSolidColor(k == 0 || IsMark(k) ? full
                                                          : scene::sgOpacityColor(full, 0.4f));
      auto draw = [&](float at) {
        if (vertical)
          canvas->DrawLine({at, 0}, {at, across}, opacity);
        else
          canvas->DrawLine({0, at}, {across, at}, opacity);
      };
      // Each line after the axis is drawn twice, at +x and at -x from the centre. The axis is
      // drawn once. Both are shifted by half their thickness.
      draw(centre + x + thickness / 2);
      if (k > 0) draw(centre - x + thickness / 2);
    }
  };
  // Vertical lines run the full height and horizontal lines the full width.
  lines(Width(), Height(), true);
  lines(Height(), Width(), false);
}

// ---- TsgImageViewer
CL_CLASS(TsgImageViewer) {
  c.Object("BackgroundFill", &TsgImageViewer::BackgroundFill, &TsgImageViewer::SetBackgroundFill);
  c.Object("Bitmap", &TsgImageViewer::Bitmap, &TsgImageViewer::SetBitmap);
  c.Float("BitmapScale", &TsgImageViewer::BitmapScale, &TsgImageViewer::SetBitmapScale,
          &classlib::TypeInfo_Single)
      .FloatDefault(1);
  c.Bool("ShowBackground", &TsgImageViewer::ShowBackground, &TsgImageViewer::SetShowBackground)
      .Default(false);
  c.Bool("MouseScaling", &TsgImageViewer::MouseScaling, &TsgImageViewer::MouseScaling)
      .Default(true);
}

// background_ and image_ are owned by the viewer and added as its children. Notification clears
// each pointer if that part is freed.
TsgImageViewer::TsgImageViewer(TComponent* AOwner)
    : TsgScrollBox(AOwner),
      background_(classlib::New<scene::TsgRectangle>(this)),
      image_(classlib::New<scene::TsgImage>(this)) {
  BeginUpdate();
  SetResource("framedscrollboxstyle");
  EndUpdate();
  MouseTracking = true;
  SetCursor(-21);  // the hand
  // Neither part takes hits, so clicks and the wheel land on the viewer itself.
  background_->SetHitTest(false);
  background_->Stroke()->SetStyle(scene::sgBrushNone);
  // The background stays hidden until ShowBackground turns it on.
  background_->SetVisible(false);
  background_->SetLocked(true);
  // Both parts are locked and unstored, so they are not written out as children of a stored
  // viewer.
  background_->SetStored(false);
  AddObject(background_);
  image_->SetHitTest(false);
  image_->SetWrapMode(scene::sgImageStretch);
  image_->SetLocked(true);
  image_->SetStored(false);
  AddObject(image_);
  // Bitmap changes go to BitmapChanged, which refreshes the image and realigns the viewer.
  image_->Bitmap()->OnChange = classlib::EventOf<&TsgImageViewer::BitmapChanged>(this);
}

void TsgImageViewer::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == image_) image_ = nullptr;
  if (component == background_) background_ = nullptr;
}

scene::TsgBrush* TsgImageViewer::BackgroundFill() const { return background_->Fill(); }

void TsgImageViewer::SetBackgroundFill(scene::TsgBrush* v) { background_->Fill()->Assign(v); }

scene::TsgBitmap* TsgImageViewer::Bitmap() const { return image_->Bitmap(); }

void TsgImageViewer::SetBitmap(scene::TsgBitmap* v) { image_->Bitmap()->Assign(v); }

void TsgImageViewer::BitmapChanged(classlib::TObject* sender) {
  (void)sender;
  // image_ may already have been freed, because Notification clears it. In that case there is
  // nothing to refresh.
  if (!image_) return;
  image_->UpdateEffects();
  image_->Repaint();
  Realign();
}

void TsgImageViewer::SetBitmapScale(float v) {
  if (v == bitmapScale_) return;
  // Values outside MinScale..MaxScale are clamped, not refused.
  bitmapScale_ = std::clamp(v, MinScale, MaxScale);
  Realign();
}

void TsgImageViewer::SetShowBackground(bool v) {
  if (v == showBackground_) return;
  showBackground_ = v;
  if (background_) background_->SetVisible(v);
}

// When either part is gone, the base class's bounds are used.
void TsgImageViewer::GetContentBounds(TsgRect& r) {
  if (!image_ || !background_) {
    inherited::GetContentBounds(r);
    return;
  }
  const float w = static_cast<float>(image_->Bitmap()->Width()) * bitmapScale_;
  const float h = static_cast<float>(image_->Bitmap()->Height()) * bitmapScale_;
  // The image is sized to the bitmap times the scale and put back at the origin on every pass, so
  // an offset left from an earlier, larger viewport does not stay. A 200x100 bitmap at scale 1.5
  // becomes 300x150.
  image_->SetBounds(0, 0, w, h);
  if (Content() && ContentLayout()) {
    // A smaller image sits in the middle of the viewport.
    const float vw = ContentLayout()->Width(), vh = ContentLayout()->Height();
    // An image narrower than the viewport is centred: 300 wide in a 400-wide viewport gives X =
    // Round(50) = 50. A wider image stays at 0 and scrolls.
    if (w < vw) image_->Position()->SetX(static_cast<float>(classlib::Round((vw - w) / 2)));
    if (h < vh) image_->Position()->SetY(static_cast<float>(classlib::Round((vh - h) / 2)));
  }
  // The background follows the image's final position and size. The content rect is the union of
  // the empty origin rect and the image's rect.
  background_->SetBounds(image_->Position()->X(), image_->Position()->Y(), w, h);
  r = scene::sgUnionRect(TsgRect{0, 0, 0, 0}, image_->GetParentedRect());
}

void TsgImageViewer::MouseWheel(scene::TShiftState shift, int delta, bool& handled) {
  if (MouseScaling) {
    // One notch is 120 units of delta. A delta of 240 adds 2 x NotchScale to the scale, and
    // SetBitmapScale then clamps the result. The base class still runs afterwards, with handled
    // already set.
    SetBitmapScale(bitmapScale_ + static_cast<float>(delta) / 120 * NotchScale);
    handled = true;
  }
  inherited::MouseWheel(shift, delta, handled);
}

// The data is a reference to the viewer itself, not to its bitmap.
classlib::TVariant TsgImageViewer::GetData() { return scene::ObjectRefToVariant(this); }

void TsgImageViewer::SetData(const classlib::TVariant& value) {
  // A null value shrinks the bitmap to 1x1, which clears the image.
  if (value.IsNull()) {
    Bitmap()->SetSize(1, 1);
    return;
  }
  // For an object reference, the bitmap is copied from an image, another viewer, an image control
  // or a bitmap resource. Any other object changes nothing.
  if (scene::IsVariantObjectRef(value)) {
    scene::TsgObject* obj = scene::VariantToObjectRef(value);
    if (auto* image = dynamic_cast<scene::TsgImage*>(obj))
      SetBitmap(image->Bitmap());
    else if (auto* viewer = dynamic_cast<TsgImageViewer*>(obj))
      SetBitmap(viewer->Bitmap());
    else if (auto* control = dynamic_cast<TsgImageControl*>(obj))
      SetBitmap(control->Bitmap());
    else if (auto* resource = dynamic_cast<scene::TsgBitmapObject*>(obj))
      SetBitmap(resource->Bitmap());
    return;
  }
  // Any other value is taken as text and loaded as a file name.
  Bitmap()->LoadFromFile(value.ToString(), 0);
}

}  // namespace kelm::scenectrls
