// The brush designer's arithmetic and the brush dialog.
#include "scenectrls/sg_brush_design.h"

#include <cmath>
#include <utility>

#include "classlib/classdef.h"
#include "scenectrls/sg_dialogs.h"
#include "sg_owned.h"

namespace kelm::scenectrls {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A diagonal line is lengthened at most this much (just over sqrt 2).
constexpr double kMaxStretch = 1.42;

// Names the brush styles for the ShowStyles set property that is registered below.
const classlib::TTypeInfo TypeInfo_DesignerBrushStyle =
    classlib::EnumTypeInfo("TsgBrushStyle", {"sgBrushNone", "sgBrushSolid", "sgBrushGradient",
                                             "sgBrushBitmap", "sgBrushResource", "sgBrushVisual"});
const classlib::TTypeInfo TypeInfo_TsgBrushStyles =
    classlib::SetTypeInfo("TsgBrushStyles", &TypeInfo_DesignerBrushStyle);

TsgBrushDesignerEntry g_designer;

// Finds how far a diagonal must lengthen for one axis component: 1 / |component| when that lies in
// 1..kMaxStretch, else 1. At 45 degrees, 1 / 0.7071 ≈ 1.414 is kept. At 30 degrees cos gives
// 1.155, while sin would give 2, which falls back to 1.
double Stretch(double cosOrSin) {
  if (cosOrSin == 0) return 1;
  const double k = std::fabs(1 / cosOrSin);
  return k >= 1 && k <= kMaxStretch ? k : 1;
}

// Truncated into 0..255; NaN counts as 0 rather than reaching the cast.
uint32_t Channel(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint32_t>(v);
}

}  // namespace

// Lays a line through the centre 0.5,0.5 at the angle, with a positive angle pointing up, that is
// towards smaller y. At 0 degrees k is 0.5, giving start 0,0.5 and stop 1,0.5. At 45 degrees k is
// about 0.707, so the ends reach the corners 0,1 and 1,0.
TsgGradientLine sgGradientLineOfAngle(float degrees) {
  const double a = degrees * kPi / 180;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double k = std::fmax(Stretch(s), Stretch(c)) / 2;
  TsgGradientLine line;
  line.Start = {static_cast<float>(0.5 - c * k), static_cast<float>(s * k + 0.5)};
  line.Stop = {static_cast<float>(c * k + 0.5), static_cast<float>(0.5 - s * k)};
  return line;
}

// Inverts sgGradientLineOfAngle. A stop to the right of the start gives -atan(dy/dx), and one to
// the left gives that minus 180, so the line from 1,0.5 to 0,0.5 yields -180. Coincident points
// keep current.
float sgGradientAngleOfLine(const scene::TsgPoint& start, const scene::TsgPoint& stop,
                            float current) {
  const double dx = static_cast<double>(stop.X) - start.X;
  const double dy = static_cast<double>(stop.Y) - start.Y;
  if (dx == 0) {
    // y grows downwards: a stop below the start points down.
    if (dy > 0) return -90;
    if (dy < 0) return 90;
    return current;
  }
  const double a = -std::atan(dy / dx) * 180 / kPi;
  return static_cast<float>(dx > 0 ? a : a - 180);
}

void sgSetGradientAngle(scene::TsgGradient& gradient, float degrees) {
  const TsgGradientLine line = sgGradientLineOfAngle(degrees);
  gradient.StartPosition()->SetPoint(line.Start);
  gradient.StopPosition()->SetPoint(line.Stop);
}

scene::TsgColor sgColorOfChannels(float r, float g, float b, float a) {
  // Packs the channels as ARGB with alpha in the top byte, each channel truncated into 0..255 by
  // Channel.
  return Channel(a) << 24 | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
}

// Unpacks in r, g, b, a order, the inverse of sgColorOfChannels for whole channel values.
TsgChannels sgChannelsOfColor(scene::TsgColor color) {
  return {static_cast<int>(color >> 16 & 0xFF), static_cast<int>(color >> 8 & 0xFF),
          static_cast<int>(color & 0xFF), static_cast<int>(color >> 24)};
}

// Installs the designer callback and hands back the one it replaces, which the caller can
// reinstall later.
TsgBrushDesignerEntry SetBrushDesignerEntry(TsgBrushDesignerEntry entry) {
  return std::exchange(g_designer, std::move(entry));
}

// ---- TsgBrushDialog
CL_CLASS(TsgBrushDialog) {
  c.Set("ShowStyles", &TsgBrushDialog::ShowStyles, &TsgBrushDialog::SetShowStyles,
        &TypeInfo_TsgBrushStyles)
      .Default(sgDesignerBrushStyles);
  c.Bool("ShowBrushList", &TsgBrushDialog::ShowBrushList, &TsgBrushDialog::SetShowBrushList)
      .Default(true);
  c.Bool("ShowMakeResource", &TsgBrushDialog::ShowMakeResource,
         &TsgBrushDialog::SetShowMakeResource)
      .Default(false);
  c.WStr("Title", &TsgBrushDialog::Title, &TsgBrushDialog::SetTitle);
}

TsgBrushDialog::TsgBrushDialog(classlib::TComponent* AOwner)
    : TComponent(AOwner),
      brush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, scene::TsgColor{0xFF808080})) {}

TsgBrushDialog::~TsgBrushDialog() { classlib::Free(brush_); }

// Moves the free notification from the old component to the new one, so that Notification clears
// component_ when that component is freed.
void TsgBrushDialog::SetComponent(classlib::TComponent* v) {
  if (v == component_) return;
  if (component_) component_->RemoveFreeNotification(this);
  component_ = v;
  if (component_) component_->FreeNotification(this);
}

void TsgBrushDialog::Notification(classlib::TComponent* AComponent, classlib::TOperation op) {
  inherited::Notification(AComponent, op);
  if (op == classlib::TOperation::opRemove && AComponent == component_) component_ = nullptr;
}

// With no designer installed through SetBrushDesignerEntry, Execute raises EsgDialogMissing.
// Otherwise the designer's result is the dialog's result.
bool TsgBrushDialog::Execute() {
  if (!g_designer) throw EsgDialogMissing("The brush designer is not available in this program");
  return g_designer(*this);
}

// Offers only the gradient style, with the brush list hidden. The gradient takes the dialog
// brush's gradient only when Execute returns true.
bool EditGradient(scene::TsgGradient& gradient) {
  Owned<TsgBrushDialog> dialog{classlib::New<TsgBrushDialog>(nullptr)};
  dialog->Brush()->SetStyle(scene::sgBrushGradient);
  dialog->Brush()->SetGradient(&gradient);
  dialog->SetShowStyles(sgBrushStyleBit(scene::sgBrushGradient));
  dialog->SetShowBrushList(false);
  if (!dialog->Execute()) return false;
  gradient.Assign(dialog->Brush()->Gradient());
  return true;
}

void InstallBrushDialog() {
  // Each brush edit uses a fresh dialog: the brush is assigned in and shown with the given styles.
  // It is assigned back only when the dialog confirms.
  SetBrushDialogEntry([](scene::TsgBrush& brush, uint32_t showStyles) {
    Owned<TsgBrushDialog> dialog{classlib::New<TsgBrushDialog>(nullptr)};
    dialog->Brush()->Assign(&brush);
    dialog->SetShowStyles(showStyles);
    if (!dialog->Execute()) return false;
    brush.Assign(dialog->Brush());
    return true;
  });
}

}  // namespace kelm::scenectrls
