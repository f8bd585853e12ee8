// Colour controls: the bitmap track bars, the swatch, the square, the hue
// strip, the gradient editor, the panel and the drop-down colour box.
#include "scenectrls/sg_color_controls.h"

#include <algorithm>
#include <cmath>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_control.h"
#include "scenectrls/sg_list_box.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgBitmap;
using scene::TsgCanvas;
using scene::TsgColor;
using scene::TsgPoint;
using scene::TsgRect;

namespace {
// The collection raises for an index outside it.
scene::TsgGradientPoint* PointAt(scene::TsgGradient* g, int index) {
  // Gives null for any index outside the points, so callers can pass currentPoint_ plus or minus
  // 1, or -1, without checking Count first.
  if (index < 0 || index >= g->Points()->Count()) return nullptr;
  return g->Points()->Points(index);
}

// Colours are 32-bit with alpha in the top byte, the layout that QuadColor and the shifts by 24
// below also use.
constexpr TsgColor kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kLightGrey = 0xFFD3D3D3;

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A bitmap of w x h (truncated), none for an empty size.
TsgBitmap* NewBitmap(float w, float h) {
  // Sizes truncate toward zero, so 100.7 by 20.2 gives 100 by 20. Anything under one pixel in
  // either direction gives null, and FillPixels and DrawStretched both accept null.
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  if (iw <= 0 || ih <= 0) return nullptr;
  return classlib::New<TsgBitmap>(iw, ih);
}

void SetPixel(TsgBitmap* b, int x, int y, TsgColor c) {
  // Row-major index y * Width + x with no bounds check, so callers keep x and y inside the bitmap.
  // The colour is converted to the native pixel format first.
  b->Bits()[static_cast<size_t>(y) * static_cast<size_t>(b->Width()) + static_cast<size_t>(x)] =
      scene::sgColorToNative(c);
}

// Every pixel from colorAt(x, y).
template <class F>
void FillPixels(TsgBitmap* b, F colorAt) {
  if (!b) return;
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) SetPixel(b, x, y, colorAt(x, y));
}

// The whole bitmap is drawn scaled into dest, so a bitmap built at a truncated size still covers a
// fractional rectangle.
void DrawStretched(TsgCanvas* canvas, TsgBitmap* b, const TsgRect& dest, float opacity) {
  if (!b) return;
  canvas->DrawBitmap(b, {0, 0, static_cast<float>(b->Width()), static_cast<float>(b->Height())},
                     dest, opacity, false);
}

// The marker of the square and the strip: outlined black, then white one
// in, then filled one further in.
void PaintMarker(TsgCanvas* canvas, const TsgPoint& centre, TsgColor fill, float opacity) {
  // A 10 by 10 box around the centre. Each ring shrinks it by 1 on every side: a black ring at 10,
  // a white ring at 8 and a fill of 6.
  TsgRect r{centre.X - 5, centre.Y - 5, centre.X + 5, centre.Y + 5};
  canvas->StrokeThickness = 1;
  canvas->Stroke()->SetStyle(scene::sgBrushSolid);
  canvas->Stroke()->SetSolidColor(kBlack);
  canvas->DrawEllipse(r, opacity);
  scene::sgInflateRect(r, -1, -1);
  canvas->Stroke()->SetSolidColor(kWhite);
  canvas->DrawEllipse(r, opacity);
  scene::sgInflateRect(r, -1, -1);
  canvas->Fill()->SetStyle(scene::sgBrushSolid);
  canvas->Fill()->SetSolidColor(fill);
  canvas->FillEllipse(r, opacity);
}

void FillSolid(TsgCanvas* canvas, const TsgRect& r, TsgColor c, float opacity) {
  canvas->Fill()->SetStyle(scene::sgBrushSolid);
  canvas->Fill()->SetSolidColor(c);
  canvas->FillRect(r, 0, 0, scene::sgAllCorners, opacity, scene::sgCornerRound);
}
}  // namespace

TsgColor ColorFromText(const std::string& text) {
  // Accepts '#' or '$' followed by one to eight hex digits, always passed on with a leading '#',
  // so "$1A" becomes "#1A".
  if (text.size() >= 2 && text.size() <= 9 && (text[0] == '#' || text[0] == '$') &&
      std::all_of(text.begin() + 1, text.end(), IsHex))
    return scene::sgStrToColor("#" + text.substr(1));
  // Otherwise the text is compared, ignoring case, with each named colour.
  for (const scene::TsgColorName& n : scene::sgColorNames)
    if (classlib::SameText(text, n.Name)) return scene::sgStrToColor(n.Value);
  // Callers rely on this exception: TsgColorPanel::SetColor lets it pass before changing anything,
  // and TsgComboColorBox::TextChanged catches it.
  throw classlib::Exception("not a colour");
}

void PaintCheckerboard(TsgCanvas* canvas, const TsgRect& r, float cell, float opacity) {
  // The clip to r is undone by RestoreState, so cells that reach past r never show and the
  // caller's clip returns.
  const int state = canvas->SaveState();
  canvas->IntersectClipRect(r);
  canvas->Stroke()->SetStyle(scene::sgBrushNone);
  FillSolid(canvas, r, kWhite, opacity);
  canvas->Fill()->SetSolidColor(kLightGrey);
  // One extra column and row, visited inclusively, cover a partial last cell, and the clip trims
  // the overflow. Example: r is 22 wide with cell 5, so columns is 5 and cells 0 to 5 are visited;
  // cell 5 lies wholly outside and is clipped.
  const int columns = static_cast<int>(scene::sgRectWidth(r) / cell) + 1;
  const int rows = static_cast<int>(scene::sgRectHeight(r) / cell) + 1;
  for (int c = 0; c <= columns; ++c)
    for (int row = 0; row <= rows; ++row) {
      // White already lies under everything, so only cells with odd c + row are painted grey,
      // starting the pattern white at the top left.
      if ((c + row) % 2 == 0) continue;
      const float x = r.Left + static_cast<float>(c) * cell;
      const float y = r.Top + static_cast<float>(row) * cell;
      canvas->FillRect({x, y, x + cell, y + cell}, 0, 0, scene::sgAllCorners, opacity,
                       scene::sgCornerRound);
    }
  canvas->RestoreState(state);
}

// ---- TsgBitmapTrackBar
CL_CLASS(TsgBitmapTrackBar) {}

TsgBitmapTrackBar::TsgBitmapTrackBar(TComponent* AOwner) : TsgTrackBar(AOwner) {
  SetResource("trackbarstyle");
}

TsgBitmapTrackBar::~TsgBitmapTrackBar() { classlib::Free(bitmap_); }

// Maps a bitmap pixel to its fraction along the bar: on a horizontal bar with a 100-pixel bitmap,
// x 50 gives 0.5. It needs bitmap_ set, which holds while UpdateBitmap runs FillBitmap.
float TsgBitmapTrackBar::Along(int x, int y) const {
  if (Orientation() == sgVertical)
    return static_cast<float>(y) / static_cast<float>(bitmap_->Height());
  return static_cast<float>(x) / static_cast<float>(bitmap_->Width());
}

void TsgBitmapTrackBar::UpdateBitmap() {
  // Until a style supplies a "background" shape there is nothing to paint into.
  if (!backgroundPart_) return;
  const int w = static_cast<int>(backgroundPart_->Width());
  const int h = static_cast<int>(backgroundPart_->Height());
  // A bitmap of another size is dropped and rebuilt. One of the same size is reused without
  // refilling, so FillBitmap runs once per size.
  if (bitmap_ && (bitmap_->Width() != w || bitmap_->Height() != h)) {
    classlib::Free(bitmap_);
    bitmap_ = nullptr;
  }
  if (!bitmap_) {
    bitmap_ = NewBitmap(backgroundPart_->Width(), backgroundPart_->Height());
    // A part of no area shows its own fill.
    if (!bitmap_) return;
    FillBitmap();
  }
  // The background's fill is switched to bitmap style on every call, including when the existing
  // bitmap is reused.
  backgroundPart_->Fill()->SetStyle(scene::sgBrushBitmap);
  backgroundPart_->Fill()->Bitmap()->SetBitmap(bitmap_);
  Repaint();
}

void TsgBitmapTrackBar::ApplyStyle() {
  inherited::ApplyStyle();
  // A background that is not a TsgShape leaves backgroundPart_ null, and UpdateBitmap then does
  // nothing.
  backgroundPart_ = dynamic_cast<scene::TsgShape*>(FindResource("background"));
  UpdateBitmap();
}

void TsgBitmapTrackBar::FreeStyle() {
  inherited::FreeStyle();
  // Cleared along with the style, so UpdateBitmap waits for the next ApplyStyle.
  backgroundPart_ = nullptr;
}

void TsgBitmapTrackBar::Realign() {
  // A resize can change the background's size, which UpdateBitmap detects and answers with a new
  // bitmap.
  inherited::Realign();
  UpdateBitmap();
}

// ---- the three bars: Max 1 from the constructors
CL_CLASS(TsgHueTrackBar) {}
CL_CLASS(TsgAlphaTrackBar) {}
CL_CLASS(TsgBWTrackBar) {}
CL_CLASS(TsgHudHueTrackBar) {}
CL_CLASS(TsgHudAlphaTrackBar) {}
CL_CLASS(TsgHudBWTrackBar) {}

TsgHueTrackBar::TsgHueTrackBar(TComponent* AOwner) : TsgBitmapTrackBar(AOwner) {
  // The range 0 to 1 matches the fractions the bitmaps draw. Hue and grey start mid-range, and
  // alpha starts fully opaque.
  SetMax(1);
  SetValue(0.5f);
}

void TsgHueTrackBar::FillBitmap() {
  // Each pixel's hue is its fraction along the bar, at fixed saturation 0.9 and lightness 0.5, so
  // Value reads directly as hue.
  FillPixels(Bitmap(), [this](int x, int y) { return scene::sgHSLtoRGB(Along(x, y), 0.9f, 0.5f); });
}

TsgAlphaTrackBar::TsgAlphaTrackBar(TComponent* AOwner) : TsgBitmapTrackBar(AOwner) {
  SetMax(1);
  SetValue(1);
}

void TsgAlphaTrackBar::FillBitmap() {
  TsgBitmap* b = Bitmap();
  // The base layer is a 3-pixel checkerboard of grey and white, so the overlay's transparency
  // shows.
  FillPixels(b, [](int x, int y) { return (x / 3) % 2 != (y / 3) % 2 ? 0xFFA0A0A0 : kWhite; });
  // The gradient from transparent to opaque white runs left to right
  // whatever the orientation.
  TsgCanvas* canvas = b->GetCanvas();
  // Without a canvas, or if BeginScene fails, the bar keeps only the checkerboard.
  if (!canvas || !canvas->BeginScene()) return;
  scene::TsgGradient* g = canvas->Fill()->Gradient();
  g->Points()->Clear();
  g->Points()->AddPoint(0x00FFFFFF, 0);
  g->Points()->AddPoint(kWhite, 1);
  g->StartPosition()->SetPoint({0, 0});
  g->StopPosition()->SetPoint({1, 0});
  canvas->Fill()->SetStyle(scene::sgBrushGradient);
  canvas->FillRect({0, 0, static_cast<float>(b->Width()), static_cast<float>(b->Height())}, 0, 0,
                   scene::sgAllCorners, 1, scene::sgCornerRound);
  canvas->EndScene();
}

TsgBWTrackBar::TsgBWTrackBar(TComponent* AOwner) : TsgBitmapTrackBar(AOwner) {
  SetMax(1);
  SetValue(0.5f);
}

void TsgBWTrackBar::FillBitmap() {
  FillPixels(Bitmap(), [this](int x, int y) {
    // The grey level is the fraction scaled to 0..255 and rounded: 0.5 gives 127.5, which rounds
    // to 128.
    const auto v = static_cast<uint8_t>(std::lround(Along(x, y) * 255));
    return scene::sgMakeColor(v, v, v, 255);
  });
}

TsgHudHueTrackBar::TsgHudHueTrackBar(TComponent* AOwner) : TsgHueTrackBar(AOwner) {
  SetResource("hudtrackbarstyle");
}
TsgHudAlphaTrackBar::TsgHudAlphaTrackBar(TComponent* AOwner) : TsgAlphaTrackBar(AOwner) {
  SetResource("hudtrackbarstyle");
}
TsgHudBWTrackBar::TsgHudBWTrackBar(TComponent* AOwner) : TsgBitmapTrackBar(AOwner) {
  SetResource("hudtrackbarstyle");
}

// ---- TsgColorBox
CL_CLASS(TsgColorBox) {}

void TsgColorBox::SetColor(TsgColor v) {
  // An equal colour skips the repaint.
  if (v == color_) return;
  color_ = v;
  Repaint();
}

void TsgColorBox::Paint() {
  TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  const float opacity = GetAbsoluteOpacity();
  // The 5-pixel checkerboard is painted first so that a translucent colour shows it through.
  PaintCheckerboard(canvas, GetLocalRect(), 5, opacity);
  FillSolid(canvas, GetLocalRect(), color_, opacity);
}

// ---- TsgColorQuad
CL_CLASS(TsgColorQuad) {
  c.Float("Hue", &TsgColorQuad::Hue, &TsgColorQuad::SetHue, &classlib::TypeInfo_Single);
  c.Float("Sat", &TsgColorQuad::Sat, &TsgColorQuad::SetSat, &classlib::TypeInfo_Single);
  c.Float("Lum", &TsgColorQuad::Lum, &TsgColorQuad::SetLum, &classlib::TypeInfo_Single);
  c.Float("Alpha", &TsgColorQuad::Alpha, &TsgColorQuad::SetAlpha, &classlib::TypeInfo_Single)
      .FloatDefault(1);
  c.Object("ColorBox", &TsgColorQuad::ColorBox, &TsgColorQuad::SetColorBox);
  c.Event("OnChange", &TsgColorQuad::OnChange, &TsgColorQuad::OnChange);
}

TsgColorQuad::TsgColorQuad(TComponent* AOwner) : TsgControl(AOwner) { AutoCapture = true; }

TsgColorQuad::~TsgColorQuad() { classlib::Free(bitmap_); }

// Alpha comes from alpha_, not from the HSL conversion: the RGB part keeps its low 24 bits and the
// top byte is replaced. Alpha 0.5 gives lround(127.5) = 128.
TsgColor TsgColorQuad::QuadColor() const {
  const TsgColor c = scene::sgHSLtoRGB(hue_, sat_, lum_);
  const auto a = static_cast<TsgColor>(std::lround(alpha_ * 255));
  return (c & 0x00FFFFFF) | (a << 24);
}

// The return value tells the caller whether to notify. The stored value is clamped to 0..1.
bool TsgColorQuad::Change(float& field, float v) {
  if (v == field) return false;
  field = Clamp01(v);
  return true;
}

// The linked colour box is updated first, then OnChange fires, then the control repaints when
// asked.
void TsgColorQuad::Changed(bool repaint) {
  if (colorBox_) colorBox_->SetColor(QuadColor());
  if (OnChange) OnChange(this);
  if (repaint) Repaint();
}

void TsgColorQuad::SetHue(float v) {
  if (!Change(hue_, v)) return;
  // Hue is baked into every pixel of the cached square, so only a hue change rebuilds it.
  // Saturation and lightness only move the marker.
  classlib::Free(bitmap_);
  bitmap_ = nullptr;
  Changed(true);
}

void TsgColorQuad::SetSat(float v) {
  if (Change(sat_, v)) Changed(true);
}

void TsgColorQuad::SetLum(float v) {
  if (Change(lum_, v)) Changed(true);
}

void TsgColorQuad::SetAlpha(float v) {
  // Alpha is in neither the square nor the marker colour, so there is no repaint; only the colour
  // box and OnChange learn of it.
  if (Change(alpha_, v)) Changed(false);
}

void TsgColorQuad::SetColorBox(TsgColorBox* v) {
  if (v == colorBox_) return;
  // A free notification is held only for the box currently linked, so Notification can clear
  // colorBox_ when that box is destroyed.
  if (colorBox_) colorBox_->RemoveFreeNotification(this);
  colorBox_ = v;
  if (!v) return;
  v->FreeNotification(this);
  // A newly linked box shows the current colour at once.
  v->SetColor(QuadColor());
}

void TsgColorQuad::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove && component == colorBox_) colorBox_ = nullptr;
}

void TsgColorQuad::Paint() {
  TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  if (!bitmap_) {
    // Columns map to saturation 0 to 1 from left to right, and rows to lightness 1 at the top down
    // to 0 at the bottom. DrawStretched scales the bitmap to the current size.
    bitmap_ = NewBitmap(Width(), Height());
    if (bitmap_) {
      const auto w = static_cast<float>(bitmap_->Width()),
                 h = static_cast<float>(bitmap_->Height());
      FillPixels(bitmap_, [&](int x, int y) {
        return scene::sgHSLtoRGB(hue_, static_cast<float>(x) / w, 1 - static_cast<float>(y) / h);
      });
    }
  }
  const float opacity = GetAbsoluteOpacity();
  DrawStretched(canvas, bitmap_, GetLocalRect(), opacity);
  // The marker sits at the inverse of MapPoint: sat 0.25 and lum 0.75 on a 200 by 100 quad put it
  // at (50, 25).
  PaintMarker(canvas, {sat_ * Width(), (1 - lum_) * Height()}, scene::sgHSLtoRGB(hue_, sat_, lum_),
              opacity);
}

bool TsgColorQuad::PointInObject(const TsgPoint& p) {
  const TsgPoint l = AbsoluteToLocal(p);
  // The hit area reaches 5 pixels past each edge, the marker's radius, so a marker on the border
  // can still be grabbed.
  return l.X > -5 && l.X < Width() + 5 && l.Y > -5 && l.Y < Height() + 5;
}

TsgRect TsgColorQuad::GetUpdateRect() {
  TsgRect r = inherited::GetUpdateRect();
  // A marker at the border reaches outside.
  scene::sgInflateRect(r, 11, 11);
  return r;
}

void TsgColorQuad::MapPoint(float x, float y) {
  // The inverse of the marker position; a zero size is skipped to avoid dividing by it. Change
  // clamps points outside the control, so y 120 on a 100-high quad gives -0.2 and stores 0.
  if (Height() != 0) SetLum(1 - y / Height());
  if (Width() != 0) SetSat(x / Width());
}

void TsgColorQuad::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (Pressed()) MapPoint(x, y);
}

void TsgColorQuad::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  // The final position is applied before the inherited release handling runs.
  if (Pressed()) MapPoint(x, y);
  inherited::MouseUp(button, shift, x, y);
}

// ---- TsgColorPicker
CL_CLASS(TsgColorPicker) {
  c.Float("Hue", &TsgColorPicker::Hue, &TsgColorPicker::SetHue, &classlib::TypeInfo_Single);
  c.Object("ColorQuad", &TsgColorPicker::ColorQuad, &TsgColorPicker::SetColorQuad);
}

TsgColorPicker::TsgColorPicker(TComponent* AOwner) : TsgControl(AOwner) { AutoCapture = true; }

TsgColorPicker::~TsgColorPicker() { classlib::Free(bitmap_); }

void TsgColorPicker::SetHue(float v) {
  if (v == hue_) return;
  // The value is compared before clamping, then clamped to 0..1, and then passed on to the linked
  // quad.
  hue_ = Clamp01(v);
  if (colorQuad_) colorQuad_->SetHue(hue_);
  Repaint();
}

void TsgColorPicker::SetColorQuad(TsgColorQuad* v) {
  if (v == colorQuad_) return;
  if (colorQuad_) colorQuad_->RemoveFreeNotification(this);
  colorQuad_ = v;
  if (v) v->FreeNotification(this);
}

void TsgColorPicker::SetColor(TsgColor c) {
  float h = 0, s = 0, l = 0;
  // Setting the strip's hue already forwards it to the quad. The explicit SetHue on the quad
  // covers the case where the strip already had this hue and returned early. Alpha comes from the
  // top byte: 0x80 gives 128/255, about 0.502.
  scene::sgRGBtoHSL(c, h, s, l);
  SetHue(h);
  if (!colorQuad_) return;
  colorQuad_->SetAlpha(static_cast<float>(c >> 24) / 255);
  colorQuad_->SetHue(h);
  colorQuad_->SetSat(s);
  colorQuad_->SetLum(l);
}

void TsgColorPicker::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove && component == colorQuad_) colorQuad_ = nullptr;
}

void TsgColorPicker::Paint() {
  TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  // Remade at a new size: a strip made once would show a stretched or cut
  // hue range after the first resize.
  if (bitmap_ && (bitmap_->Width() != static_cast<int>(Width()) ||
                  bitmap_->Height() != static_cast<int>(Height()))) {
    classlib::Free(bitmap_);
    bitmap_ = nullptr;
  }
  if (!bitmap_) {
    bitmap_ = NewBitmap(Width(), Height());
    if (bitmap_) {
      const auto h = static_cast<float>(bitmap_->Height());
      FillPixels(bitmap_, [h](int x, int y) {
        (void)x;
        // Rows map to hue from 0 at the top to 1 at the bottom, at saturation 0.9 and lightness
        // 0.5 as in TsgHueTrackBar. x is ignored, so each row is a single colour.
        return scene::sgHSLtoRGB(static_cast<float>(y) / h, 0.9f, 0.5f);
      });
    }
  }
  const float opacity = GetAbsoluteOpacity();
  DrawStretched(canvas, bitmap_, GetLocalRect(), opacity);
  PaintMarker(canvas, {Width() / 2, hue_ * Height()}, scene::sgHSLtoRGB(hue_, 0.9f, 0.5f), opacity);
}

bool TsgColorPicker::PointInObject(const TsgPoint& p) {
  const TsgPoint l = AbsoluteToLocal(p);
  // Sideways the hit area is the strip itself. Vertically it reaches 5 pixels past each end, so a
  // marker at hue 0 or 1 can be grabbed.
  return l.X > 0 && l.X < Width() && l.Y > -5 && l.Y < Height() + 5;
}

TsgRect TsgColorPicker::GetUpdateRect() {
  TsgRect r = inherited::GetUpdateRect();
  scene::sgInflateRect(r, 5, 0);
  return r;
}

void TsgColorPicker::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // y over height gives the hue directly, and SetHue clamps a drag past either end to 0 or 1.
  if (Pressed() && Height() != 0) SetHue(y / Height());
}

void TsgColorPicker::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x,
                             float y) {
  if (Pressed() && Height() != 0) SetHue(y / Height());
  inherited::MouseUp(button, shift, x, y);
}

// ---- TsgGradientEdit
CL_CLASS(TsgGradientEdit) {
  c.Object("ColorPicker", &TsgGradientEdit::ColorPicker, &TsgGradientEdit::SetColorPicker);
  c.Event("OnChange", &TsgGradientEdit::OnChange, &TsgGradientEdit::OnChange);
  c.Event("OnSelectPoint", &TsgGradientEdit::OnSelectPoint, &TsgGradientEdit::OnSelectPoint);
}

TsgGradientEdit::TsgGradientEdit(TComponent* AOwner)
    : TsgControl(AOwner), gradient_(classlib::New<scene::TsgGradient>()) {
  // Every change to the stops made through the gradient object runs GradientChanged.
  gradient_->OnChange = classlib::EventOf<&TsgGradientEdit::GradientChanged>(this);
  AutoCapture = true;
  SetWidth(200);
  SetHeight(20);
}

TsgGradientEdit::~TsgGradientEdit() {
  classlib::Free(bitmap_);
  classlib::Free(gradient_);
}

void TsgGradientEdit::DropBitmap() {
  classlib::Free(bitmap_);
  bitmap_ = nullptr;
}

void TsgGradientEdit::SetColorPicker(TsgColorPicker* v) {
  if (colorPicker_ == v) return;
  if (colorPicker_) colorPicker_->RemoveFreeNotification(this);
  colorPicker_ = v;
  if (!v) return;
  v->FreeNotification(this);
  // A newly linked picker shows the selected stop's colour at once.
  TellPicker();
}

void TsgGradientEdit::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove && component == colorPicker_)
    colorPicker_ = nullptr;
}

void TsgGradientEdit::TellPicker() {
  if (!colorPicker_) return;
  // If currentPoint_ is out of range, for example -1, the picker is left as it is.
  if (scene::TsgGradientPoint* p = PointAt(gradient_, currentPoint_))
    colorPicker_->SetColor(p->IntColor());
}

TsgRect TsgGradientEdit::PointMarker(int index) {
  scene::TsgGradientPoint* p = PointAt(gradient_, index);
  if (!p) return {};
  // Stops span the width minus a 10-pixel margin on each side. On a 200-wide control, offset 0.5
  // gives x = 0.5 * 180 + 10 = 100, and the marker is the square from x 95 to 105 in the bottom 10
  // pixels.
  const float x = p->Offset() * (Width() - 20) + 10;
  return {x - 5, Height() - 10, x + 5, Height()};
}

void TsgGradientEdit::SelectPoint(int index) {
  if (index == currentPoint_) return;
  currentPoint_ = index;
  if (OnSelectPoint) OnSelectPoint(this);
  // A negative index clears the selection without telling the picker.
  if (index >= 0) TellPicker();
}

void TsgGradientEdit::DoChange() {
  // The band shows the stops as they are now.
  DropBitmap();
  if (OnChange) OnChange(this);
  TellPicker();
}

bool TsgGradientEdit::OffsetAt(float x, float& offset) const {
  // Narrower than its two margins: no position to map.
  if (Width() <= 20) return false;
  // The inverse of PointMarker: x 100 on a 200-wide control gives (100 - 10) / 180 = 0.5.
  // Positions in the margins clamp to 0 or 1.
  offset = Clamp01((x - 10) / (Width() - 20));
  return true;
}

void TsgGradientEdit::Paint() {
  TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  // The band bitmap is Width by Height minus 10, because the bottom strip holds the markers. Any
  // change of size rebuilds it.
  if (bitmap_ && (bitmap_->Width() != static_cast<int>(Width()) ||
                  bitmap_->Height() != static_cast<int>(Height() - 10)))
    DropBitmap();
  if (!bitmap_) {
    bitmap_ = NewBitmap(Width(), Height() - 10);
    if (bitmap_)
      for (int x = 0; x < bitmap_->Width(); ++x) {
        // Each column gets one colour, sampled at x / width, and the bitmap is then stretched into
        // the band between the margins.
        const TsgColor c = gradient_->InterpolateColor(static_cast<float>(x) /
                                                       static_cast<float>(bitmap_->Width()));
        for (int y = 0; y < bitmap_->Height(); ++y) SetPixel(bitmap_, x, y, c);
      }
  }
  const float opacity = GetAbsoluteOpacity();
  const TsgRect band{10, 0, Width() - 10, Height() - 10};
  PaintCheckerboard(canvas, band, 10, opacity);
  DrawStretched(canvas, bitmap_, band, opacity);
  canvas->StrokeThickness = 1;
  canvas->Stroke()->SetStyle(scene::sgBrushSolid);
  canvas->Fill()->SetStyle(scene::sgBrushSolid);
  for (int i = 0; i < gradient_->Points()->Count(); ++i) {
    // A stop being dragged off is hidden while the drag would remove it.
    if (removePending_ && i == currentPoint_) continue;
    TsgRect m = PointMarker(i);
    scene::sgInflateRect(m, -1, -1);
    canvas->Fill()->SetSolidColor(gradient_->Points()->Points(i)->IntColor());
    canvas->FillEllipse(m, opacity);
    canvas->Stroke()->SetSolidColor(0xFF757575);
    canvas->DrawEllipse(m, opacity);
    // The selected stop gets an extra white ring at the full marker size.
    if (i == currentPoint_) {
      canvas->Stroke()->SetSolidColor(kWhite);
      canvas->DrawEllipse(PointMarker(i), opacity);
    }
  }
}

void TsgGradientEdit::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  moving_ = false;
  scene::TsgGradientPoints* points = gradient_->Points();
  // Markers are tested first, lowest index first. A hit selects that stop and starts a drag
  // without inserting anything.
  for (int i = 0; i < points->Count(); ++i)
    if (scene::sgPtInRect({x, y}, PointMarker(i))) {
      SelectPoint(i);
      if (OnSelectPoint) OnSelectPoint(this);
      moving_ = true;
      Repaint();
      return;
    }
  float offset = 0;
  // Clicks outside the band's rows, or on a control too narrow to map, insert nothing.
  if (!(y > 0 && y < Height() - 10) || !OffsetAt(x, offset)) return;
  // The new stop goes before the first stop, from index 1 on, whose offset is greater than the
  // click, and it takes the gradient's colour there, so the band looks unchanged. With stops at 0
  // and 1, a click at 0.3 inserts at index 1. If no such stop exists, nothing is added.
  for (int i = 1; i < points->Count(); ++i) {
    if (points->Points(i)->Offset() <= offset) continue;
    const TsgColor c = gradient_->InterpolateColor(offset);
    auto* p = static_cast<scene::TsgGradientPoint*>(points->Insert(i));
    p->SetIntColor(c);
    p->SetOffset(offset);
    SelectPoint(i);
    Repaint();
    DoChange();
    return;
  }
}

void TsgGradientEdit::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  if (!shift.Contains(classlib::ssLeft) || !moving_) return;
  scene::TsgGradientPoints* points = gradient_->Points();
  scene::TsgGradientPoint* p = PointAt(gradient_, currentPoint_);
  float offset = 0;
  if (!p || !OffsetAt(x, offset)) return;
  const int n = points->Count();
  // Dragging more than 10 pixels above or below the control marks the stop for removal, but never
  // the first or the last stop. Paint hides a marked stop.
  removePending_ =
      (y < -10 || y > Height() + 10) && n >= 2 && currentPoint_ != 0 && currentPoint_ != n - 1;
  p->SetOffset(offset);
  // Crossing a neighbour swaps indexes with it, so stops stay ordered by offset and currentPoint_
  // still names the dragged stop. Each move takes one step at most.
  if (scene::TsgGradientPoint* right = PointAt(gradient_, currentPoint_ + 1);
      right && offset > right->Offset()) {
    p->SetIndex(currentPoint_ + 1);
    currentPoint_ += 1;
  } else if (scene::TsgGradientPoint* left = PointAt(gradient_, currentPoint_ - 1);
             left && offset < left->Offset()) {
    p->SetIndex(currentPoint_ - 1);
    currentPoint_ -= 1;
  }
  Repaint();
  // Each move repaints and raises OnChange, which also refreshes the picker.
  DoChange();
}

void TsgGradientEdit::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x,
                              float y) {
  inherited::MouseUp(button, shift, x, y);
  removePending_ = false;
  scene::TsgGradientPoints* points = gradient_->Points();
  // A drag released more than 10 pixels below the control deletes the selected stop when more than
  // one stop remains. The selection moves to the previous index, or stays at 0.
  if (moving_ && y > Height() + 10 && points->Count() > 1 && PointAt(gradient_, currentPoint_)) {
    points->Delete(currentPoint_);
    currentPoint_ = std::max(0, currentPoint_ - 1);
    Repaint();
    DoChange();
  }
  moving_ = false;
}

// ---- TsgColorPanel
CL_CLASS(TsgColorPanel) {
  c.Str("Color", &TsgColorPanel::Color, &TsgColorPanel::SetColor);
  c.Object("ColorBox", &TsgColorPanel::ColorBox, &TsgColorPanel::SetColorBox);
  c.Bool("UseAlpha", &TsgColorPanel::UseAlpha, &TsgColorPanel::SetUseAlpha).Default(true);
  c.Event("OnChange", &TsgColorPanel::OnChange, &TsgColorPanel::OnChange);
}

TsgColorPanel::TsgColorPanel(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(150);
  SetHeight(150);
  // The panel owns three children: an alpha bar along the bottom, a vertical hue bar on the right
  // and the quad filling the rest. Their OnChange handlers route every edit through the quad.
  alphaBar_ = classlib::New<TsgAlphaTrackBar>(this);
  AddObject(alphaBar_);
  alphaBar_->SetAlign(scene::vaBottom);
  alphaBar_->SetHeight(15);
  alphaBar_->Padding()->SetRect({0, 0, 15, 0});
  alphaBar_->DisableFocusEffect = true;
  alphaBar_->OnChange = classlib::EventOf<&TsgColorPanel::AlphaChanged>(this);
  hueBar_ = classlib::New<TsgHueTrackBar>(this);
  AddObject(hueBar_);
  hueBar_->SetAlign(scene::vaRight);
  hueBar_->SetOrientation(sgVertical);
  hueBar_->SetWidth(15);
  hueBar_->DisableFocusEffect = true;
  hueBar_->OnChange = classlib::EventOf<&TsgColorPanel::HueChanged>(this);
  quad_ = classlib::New<TsgColorQuad>(this);
  AddObject(quad_);
  quad_->SetAlign(scene::vaClient);
  quad_->Padding()->SetRect({5, 5, 3, 3});
  quad_->OnChange = classlib::EventOf<&TsgColorPanel::QuadChanged>(this);
  for (scene::TsgVisualObject* child :
       std::initializer_list<scene::TsgVisualObject*>{alphaBar_, hueBar_, quad_}) {
    // Locked and not stored, so they are not saved with the form; this constructor recreates them
    // every time.
    child->SetLocked(true);
    child->SetStored(false);
  }
  // The starting colour, opaque white, goes through the same parsing path as any other colour
  // text.
  SetColor("#FFFFFFFF");
}

TsgColor TsgColorPanel::ColorValue() const {
  // After a child is destroyed, Notification clears its pointer and the colour then reads as 0.
  if (!quad_) return 0;
  return scene::sgOpacityColor(scene::sgHSLtoRGB(quad_->Hue(), quad_->Sat(), quad_->Lum()),
                               quad_->Alpha());
}

std::string TsgColorPanel::Color() const { return scene::sgColorToStr(ColorValue()); }

void TsgColorPanel::SetColor(const std::string& text) {
  if (!quad_ || !hueBar_ || !alphaBar_) return;
  // Raises before anything changed.
  const TsgColor k = ColorFromText(text);
  {
    // The children's changes are one change of the panel, told once below;
    // restored also when a handler raises.
    classlib::TNotifyEvent saved = OnChange;
    OnChange = nullptr;
    struct Restore {
      TsgColorPanel* panel;
      classlib::TNotifyEvent& saved;
      ~Restore() { panel->OnChange = saved; }
    } restore{this, saved};
    float h = 0, s = 0, l = 0;
    scene::sgRGBtoHSL(k, h, s, l);
    // Lightness and saturation go straight into the quad. Hue and alpha are set on the bars so the
    // bars show them, and HueChanged and AlphaChanged carry them on to the quad.
    quad_->SetLum(l);
    quad_->SetSat(s);
    hueBar_->SetValue(h);
    alphaBar_->SetValue(static_cast<float>(k >> 24) / 255);
  }
  // While loading, no change is reported; Loaded calls SetColor again once loading ends.
  if (!IsLoading()) QuadChanged(quad_);
}

void TsgColorPanel::QuadChanged(classlib::TObject* sender) {
  (void)sender;
  // The swatch box is brought in step first, and then the change is reported.
  if (colorBox_) colorBox_->SetColor(ColorValue());
  if (OnChange) OnChange(this);
}

void TsgColorPanel::HueChanged(classlib::TObject* sender) {
  (void)sender;
  // A destroyed child leaves its pointer null through Notification, so these guards skip it.
  if (quad_ && hueBar_) quad_->SetHue(hueBar_->Value());
}

void TsgColorPanel::AlphaChanged(classlib::TObject* sender) {
  (void)sender;
  if (quad_ && alphaBar_) quad_->SetAlpha(alphaBar_->Value());
}

void TsgColorPanel::SetColorBox(TsgColorBox* v) {
  if (v == colorBox_) return;
  if (colorBox_) colorBox_->RemoveFreeNotification(this);
  colorBox_ = v;
  if (!v) return;
  v->FreeNotification(this);
  v->SetColor(ColorValue());
}

void TsgColorPanel::SetUseAlpha(bool v) {
  if (v == useAlpha_) return;
  useAlpha_ = v;
  // Hiding the bar leaves the quad's alpha unchanged; only the slider disappears.
  if (alphaBar_) alphaBar_->SetVisible(v);
}

void TsgColorPanel::Loaded() {
  inherited::Loaded();
  // The children in line with the colour read.
  SetColor(Color());
}

void TsgColorPanel::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == colorBox_) colorBox_ = nullptr;
  if (component == quad_) quad_ = nullptr;
  if (component == hueBar_) hueBar_ = nullptr;
  if (component == alphaBar_) alphaBar_ = nullptr;
}

// ---- TsgComboColorBox
CL_CLASS(TsgComboColorBox) {
  c.Bool("CanFocused", &TsgComboColorBox::CanFocused, &TsgComboColorBox::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgComboColorBox::DisableFocusEffect,
         &TsgComboColorBox::DisableFocusEffect)
      .Default(false);
  c.Str("Color", &TsgComboColorBox::Color, &TsgComboColorBox::SetColor);
  c.Bool("UseAlpha", &TsgComboColorBox::UseAlpha, &TsgComboColorBox::SetUseAlpha).Default(true);
  c.Event("OnChange", &TsgComboColorBox::OnChange, &TsgComboColorBox::OnChange);
}

TsgComboColorBox::TsgComboColorBox(TComponent* AOwner) : TsgControl(AOwner) {
  // The popup holds a TsgColorPanel, a hex text box and a swatch box. The panel holds the only
  // copy of the colour, and ColorChanged keeps the text box and the painted swatch in step with
  // it.
  CanFocused = true;
  SetWidth(60);
  SetHeight(22);
  SetResource("comboboxstyle");
  popup_ = DropDowns()->Create(this, this);
  popup_->SetResource("combopopupstyle");
  popup_->SetStored(false);
  AddObject(popup_);
  popup_->SetLocked(true);
  popup_->SetDesignHide(true);
  popup_->SetWidth(240);
  popup_->SetHeight(160);
  popup_->Margins()->SetRect({5, 5, 5, 5});
  swatchBox_ = classlib::New<TsgColorBox>(this);
  popup_->AddObject(swatchBox_);
  swatchBox_->SetStored(false);
  swatchBox_->SetWidth(50);
  swatchBox_->SetAlign(scene::vaRight);
  swatchBox_->Padding()->SetRect({15, 70, 15, 30});
  hexEdit_ = classlib::New<TsgTextBox>(this);
  popup_->AddObject(hexEdit_);
  hexEdit_->SetStored(false);
  hexEdit_->SetLocked(true);
  // The text box admits only '#' and hex digits, but '$' forms and colour names can still arrive
  // through SetColor or SetData.
  hexEdit_->FilterChars = u"#0123456789abcdefABCDEF";
  hexEdit_->SetBounds(160, 20, 70, 22);
  hexEdit_->SetAlign(scene::vaTopRight);
  hexEdit_->DisableFocusEffect = true;
  hexEdit_->OnChange = classlib::EventOf<&TsgComboColorBox::TextChangedEvent>(this);
  panel_ = classlib::New<TsgColorPanel>(this);
  popup_->AddObject(panel_);
  panel_->SetStored(false);
  panel_->SetAlign(scene::vaClient);
  panel_->DisableFocusEffect = true;
  // From here on the panel pushes its colour into the swatch box itself.
  panel_->SetColorBox(swatchBox_);
  panel_->OnChange = classlib::EventOf<&TsgComboColorBox::ColorChangedEvent>(this);
}

void TsgComboColorBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == popup_) popup_ = nullptr;
  if (component == panel_) panel_ = nullptr;
  if (component == swatchBox_) swatchBox_ = nullptr;
  if (component == hexEdit_) hexEdit_ = nullptr;
}

void TsgComboColorBox::SetColor(const std::string& text) {
  // All colour state lives in the panel; once the panel is destroyed, setting the colour does
  // nothing.
  if (panel_) panel_->SetColor(text);
}

void TsgComboColorBox::SetUseAlpha(bool v) {
  if (panel_) panel_->SetUseAlpha(v);
}

void TsgComboColorBox::ColorChanged(classlib::TObject* sender) {
  (void)sender;
  if (hexEdit_) hexEdit_->SetText(classlib::AsciiToWide(Color()));
  Repaint();
  if (OnChange) OnChange(this);
}

void TsgComboColorBox::TextChanged(classlib::TObject* sender) {
  (void)sender;
  if (!hexEdit_ || !panel_) return;
  // The colour before the edit, kept so it can be reapplied when the text is rejected.
  const std::string kept = Color();
  try {
    // A partial entry such as a lone "#" is too short for the hex form, matches no name and
    // raises.
    SetColor(classlib::WideToUtf8(hexEdit_->Text()));
  } catch (const classlib::Exception&) {
    // Not a colour: the colour it had, and its text, come back.
    SetColor(kept);
  }
}

void TsgComboColorBox::DropDown() {
  if (!popup_ || !panel_) return;
  IsgDropDowns* d = DropDowns();
  // Asking again while the popup is open closes it.
  if (d->IsOpen(popup_)) {
    d->Close(popup_);
    return;
  }
  panel_->ApplyResource();
  d->Open(popup_, DropPlacement);
}

void TsgComboColorBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                                 float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button == scene::TMouseButton::mbLeft) DropDown();
}

void TsgComboColorBox::ApplyStyle() {
  inherited::ApplyStyle();
  // Only a "Content" resource that is a TsgContent gets the painter; the swatch is drawn through
  // its OnPaint.
  if (auto* content = dynamic_cast<scene::TsgContent*>(FindResource("Content")))
    content->OnPaint = classlib::EventOf<&TsgComboColorBox::PaintSwatch>(this);
}

void TsgComboColorBox::PaintSwatch(classlib::TObject* sender, TsgCanvas* canvas, const TsgRect& r) {
  (void)sender;
  if (!canvas || !panel_) return;
  TsgRect s = r;
  // The swatch is inset by 2.5 on every side: a 5-pixel checkerboard goes under the colour, then a
  // 1-pixel black border on top.
  scene::sgInflateRect(s, -2.5f, -2.5f);
  const float opacity = GetAbsoluteOpacity();
  PaintCheckerboard(canvas, s, 5, opacity);
  FillSolid(canvas, s, panel_->ColorValue(), opacity);
  canvas->StrokeThickness = 1;
  canvas->Stroke()->SetStyle(scene::sgBrushSolid);
  canvas->Stroke()->SetSolidColor(kBlack);
  canvas->DrawRect(s, 0, 0, scene::sgAllCorners, opacity, scene::sgCornerRound);
}

classlib::TVariant TsgComboColorBox::GetData() {
  return classlib::TVariant(classlib::AsciiToWide(Color()));
}

// Strings and integers both end up in the panel's SetColor; an integer is first turned into colour
// text. A string that is not a colour raises from ColorFromText. Other variant types are ignored.
void TsgComboColorBox::SetData(const classlib::TVariant& value) {
  // A method travels as a string: it is taken before any colour text.
  if (scene::IsVariantMethodRef(value))
    OnChange = classlib::TNotifyEvent::FromMethod(scene::VariantToMethodRef(value));
  else if (value.VarType() == classlib::TVarType::varString)
    SetColor(classlib::WideToUtf8(value.ToString()));
  else if (value.VarType() == classlib::TVarType::varInteger)
    SetColor(scene::sgColorToStr(static_cast<TsgColor>(value.ToInt64())));
}

CL_CLASS(TsgHudComboColorBox) {}

TsgHudComboColorBox::TsgHudComboColorBox(TComponent* AOwner) : TsgComboColorBox(AOwner) {
  SetResource("hudcomboboxstyle");
  // The popup gets the matching style when it exists.
  if (Popup()) Popup()->SetResource("hudcombopopupstyle");
}

}  // namespace kelm::scenectrls
