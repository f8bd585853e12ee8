// Colour editing: track bars whose track shows a generated bitmap (hue,
// alpha, black to white), a swatch, a saturation/luminance square for one
// hue, a vertical hue strip, a gradient-stop editor, a panel joining
// square, hue bar and alpha bar, and a drop-down colour box with a
// hexadecimal field. Components are HSL and alpha floats in [0, 1];
// colours pass as ARGB values or as colour text. Generated bitmaps are
// caches, made at the next paint after they were dropped.
#pragma once

#include <string>

#include "scene/sg_brush.h"
#include "scene/sg_primitives.h"
#include "scene/sg_popup_placement.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_tracks.h"

namespace kelm::scenectrls {

// The colour of a colour text: "#" or "$" and one to eight hexadecimal
// digits, or a colour name. Anything else raises classlib::Exception.
scene::TsgColor ColorFromText(const std::string& text);

// ---- track bars over a bitmap
class TsgBitmapTrackBar : public TsgTrackBar {
  CL_DECLARE_CLASS(TsgBitmapTrackBar, TsgTrackBar)
 public:
  explicit TsgBitmapTrackBar(classlib::TComponent* AOwner);
  ~TsgBitmapTrackBar() override;
  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  scene::TsgShape* BackgroundPart() const { return backgroundPart_; }

  // ---- virtual operations added, in slot order
  // Fills Bitmap, sized as the background part; the base fills nothing.
  virtual void FillBitmap() {}

  void ApplyStyle() override;
  void FreeStyle() override;
  void Realign() override;

 protected:
  // Remade when the background part's size differs; handed to its fill.
  void UpdateBitmap();
  // Along the bar: y / height when vertical, else x / width.
  float Along(int x, int y) const;

 private:
  scene::TsgBitmap* bitmap_ = nullptr;
  scene::TsgShape* backgroundPart_ = nullptr;
};

class TsgHueTrackBar : public TsgBitmapTrackBar {
  CL_DECLARE_CLASS(TsgHueTrackBar, TsgBitmapTrackBar)
 public:
  explicit TsgHueTrackBar(classlib::TComponent* AOwner);
  void FillBitmap() override;
};

class TsgAlphaTrackBar : public TsgBitmapTrackBar {
  CL_DECLARE_CLASS(TsgAlphaTrackBar, TsgBitmapTrackBar)
 public:
  explicit TsgAlphaTrackBar(classlib::TComponent* AOwner);
  void FillBitmap() override;
};

class TsgBWTrackBar : public TsgBitmapTrackBar {
  CL_DECLARE_CLASS(TsgBWTrackBar, TsgBitmapTrackBar)
 public:
  explicit TsgBWTrackBar(classlib::TComponent* AOwner);
  void FillBitmap() override;
};

class TsgHudHueTrackBar : public TsgHueTrackBar {
  CL_DECLARE_CLASS(TsgHudHueTrackBar, TsgHueTrackBar)
 public:
  explicit TsgHudHueTrackBar(classlib::TComponent* AOwner);
};

class TsgHudAlphaTrackBar : public TsgAlphaTrackBar {
  CL_DECLARE_CLASS(TsgHudAlphaTrackBar, TsgAlphaTrackBar)
 public:
  explicit TsgHudAlphaTrackBar(classlib::TComponent* AOwner);
};

// Keeps the base's empty fill.
class TsgHudBWTrackBar : public TsgBitmapTrackBar {
  CL_DECLARE_CLASS(TsgHudBWTrackBar, TsgBitmapTrackBar)
 public:
  explicit TsgHudBWTrackBar(classlib::TComponent* AOwner);
};

// ---- the swatch
class TsgColorBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgColorBox, TsgControl)
 public:
  explicit TsgColorBox(classlib::TComponent* AOwner) : TsgControl(AOwner) {}
  scene::TsgColor Color() const { return color_; }
  void SetColor(scene::TsgColor v);
  void Paint() override;

 private:
  scene::TsgColor color_ = 0;
};

// White, then grey cells of cell x cell anchored at r's corner, clipped
// to r; the canvas state is kept.
void PaintCheckerboard(scene::TsgCanvas* canvas, const scene::TsgRect& r, float cell,
                       float opacity);

// ---- the saturation/luminance square for one hue
class TsgColorQuad : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgColorQuad, TsgControl)
 public:
  explicit TsgColorQuad(classlib::TComponent* AOwner);
  ~TsgColorQuad() override;

  float Hue() const { return hue_; }
  void SetHue(float v);
  float Sat() const { return sat_; }
  void SetSat(float v);
  float Lum() const { return lum_; }
  void SetLum(float v);
  float Alpha() const { return alpha_; }
  void SetAlpha(float v);
  TsgColorBox* ColorBox() const { return colorBox_; }
  void SetColorBox(TsgColorBox* v);
  classlib::TNotifyEvent OnChange;
  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  // HSL with the alpha byte from Alpha.
  scene::TsgColor QuadColor() const;

  void Paint() override;
  bool PointInObject(const scene::TsgPoint& p) override;
  scene::TsgRect GetUpdateRect() override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  // Stores a clamped component; false when it was equal.
  bool Change(float& field, float v);
  void Changed(bool repaint);
  void MapPoint(float x, float y);

  float hue_ = 0, sat_ = 0, lum_ = 0, alpha_ = 1;
  TsgColorBox* colorBox_ = nullptr;
  scene::TsgBitmap* bitmap_ = nullptr;
};

// ---- the hue strip
class TsgColorPicker : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgColorPicker, TsgControl)
 public:
  explicit TsgColorPicker(classlib::TComponent* AOwner);
  ~TsgColorPicker() override;

  float Hue() const { return hue_; }
  void SetHue(float v);
  TsgColorQuad* ColorQuad() const { return colorQuad_; }
  void SetColorQuad(TsgColorQuad* v);
  // Hue from the colour; a linked square takes alpha, then H, S, L.
  void SetColor(scene::TsgColor c);
  scene::TsgBitmap* Bitmap() const { return bitmap_; }

  void Paint() override;
  bool PointInObject(const scene::TsgPoint& p) override;
  scene::TsgRect GetUpdateRect() override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  float hue_ = 0;
  TsgColorQuad* colorQuad_ = nullptr;
  scene::TsgBitmap* bitmap_ = nullptr;
};

// ---- the gradient-stop editor
class TsgGradientEdit : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgGradientEdit, TsgControl)
 public:
  explicit TsgGradientEdit(classlib::TComponent* AOwner);
  ~TsgGradientEdit() override;

  scene::TsgGradient* Gradient() const { return gradient_; }
  int CurrentPoint() const { return currentPoint_; }
  bool RemovePending() const { return removePending_; }
  bool Moving() const { return moving_; }
  TsgColorPicker* ColorPicker() const { return colorPicker_; }
  void SetColorPicker(TsgColorPicker* v);
  classlib::TNotifyEvent OnChange, OnSelectPoint;
  scene::TsgBitmap* Bitmap() const { return bitmap_; }

  // Empty outside the points.
  scene::TsgRect PointMarker(int index);
  void SelectPoint(int index);
  // The gradient changed: the band is remade, OnChange, the picker told.
  void DoChange();

  void Paint() override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void GradientChanged(classlib::TObject* sender) {
    (void)sender;
    DoChange();
  }
  void TellPicker();
  void DropBitmap();
  // The offset under x; false where the editor maps no position.
  bool OffsetAt(float x, float& offset) const;

  scene::TsgGradient* gradient_;
  scene::TsgBitmap* bitmap_ = nullptr;
  int currentPoint_ = 0;
  bool removePending_ = false, moving_ = false;
  TsgColorPicker* colorPicker_ = nullptr;
};

// ---- square, hue bar and alpha bar together
class TsgColorPanel : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgColorPanel, TsgControl)
 public:
  explicit TsgColorPanel(classlib::TComponent* AOwner);

  TsgColorQuad* Quad() const { return quad_; }
  TsgHueTrackBar* HueBar() const { return hueBar_; }
  TsgAlphaTrackBar* AlphaBar() const { return alphaBar_; }
  // "#AARRGGBB" of the square, its alpha scaled by Alpha.
  std::string Color() const;
  scene::TsgColor ColorValue() const;
  // Raises, with the panel unchanged, for a text that is not a colour.
  void SetColor(const std::string& text);
  TsgColorBox* ColorBox() const { return colorBox_; }
  void SetColorBox(TsgColorBox* v);
  bool UseAlpha() const { return useAlpha_; }
  void SetUseAlpha(bool v);
  classlib::TNotifyEvent OnChange;

  void Loaded() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void QuadChanged(classlib::TObject* sender);
  void HueChanged(classlib::TObject* sender);
  void AlphaChanged(classlib::TObject* sender);

  TsgColorQuad* quad_ = nullptr;
  TsgHueTrackBar* hueBar_ = nullptr;
  TsgAlphaTrackBar* alphaBar_ = nullptr;
  TsgColorBox* colorBox_ = nullptr;
  bool useAlpha_ = true;
};

// ---- the drop-down colour box
class TsgComboColorBox : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgComboColorBox, TsgControl)
 public:
  explicit TsgComboColorBox(classlib::TComponent* AOwner);

  scene::TsgControl* Popup() const { return popup_; }
  TsgColorPanel* Panel() const { return panel_; }
  TsgColorBox* SwatchBox() const { return swatchBox_; }
  TsgTextBox* HexEdit() const { return hexEdit_; }
  scene::TsgPlacement DropPlacement = scene::TsgPlacement{};
  std::string Color() const { return panel_ ? panel_->Color() : std::string(); }
  void SetColor(const std::string& text);
  bool UseAlpha() const { return panel_ && panel_->UseAlpha(); }
  void SetUseAlpha(bool v);
  classlib::TNotifyEvent OnChange;

  // ---- virtual operations added, in slot order
  virtual void ColorChanged(classlib::TObject* sender);
  virtual void TextChanged(classlib::TObject* sender);

  // Opens the drop-down, or closes it when open.
  void DropDown();

  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void ApplyStyle() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void ColorChangedEvent(classlib::TObject* sender) { ColorChanged(sender); }
  void TextChangedEvent(classlib::TObject* sender) { TextChanged(sender); }
  void PaintSwatch(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);

  scene::TsgControl* popup_ = nullptr;
  TsgColorPanel* panel_ = nullptr;
  TsgColorBox* swatchBox_ = nullptr;
  TsgTextBox* hexEdit_ = nullptr;
};

class TsgHudComboColorBox : public TsgComboColorBox {
  CL_DECLARE_CLASS(TsgHudComboColorBox, TsgComboColorBox)
 public:
  explicit TsgHudComboColorBox(classlib::TComponent* AOwner);
};

}  // namespace kelm::scenectrls
