// Buttons that show more than a caption: a bitmap or a vector path laid
// out beside it (and their tool-bar forms), a colour button that opens a
// colour dialog, a button with chosen rounded corners and sides, and a
// button that paints one of three bitmaps by its state.
#pragma once

#include <string>

#include "scene/sg_bitmap.h"
#include "scene/sg_brush.h"
#include "scene/sg_canvas.h"
#include "scene/sg_primitives.h"
#include "scene/sg_path.h"
#include "scenectrls/sg_buttons.h"

namespace kelm::scenectrls {

enum TsgButtonLayout { sgGlyphLeft, sgGlyphRight, sgGlyphTop, sgGlyphBottom, sgGlyphCenter };
extern const classlib::TTypeInfo TypeInfo_TsgButtonLayout;

// Aligns a glyph part by layout: size across the caption's direction,
// spacing on the side that faces the caption (all sides when centred).
void LayoutGlyphPart(scene::TsgVisualObject* part, TsgButtonLayout layout, float size,
                     float spacing);

class TsgBitmapButton : public TsgCustomButton {
  CL_DECLARE_CLASS(TsgBitmapButton, TsgCustomButton)
 public:
  explicit TsgBitmapButton(classlib::TComponent* AOwner);
  ~TsgBitmapButton() override;

  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  // Copies the value.
  void SetBitmap(scene::TsgBitmap* v) { bitmap_->Assign(v); }
  TsgButtonLayout BitmapLayout() const { return bitmapLayout_; }
  void SetBitmapLayout(TsgButtonLayout v);
  float BitmapSpacing() const { return bitmapSpacing_; }
  void SetBitmapSpacing(float v);
  float BitmapSize() const { return bitmapSize_; }
  void SetBitmapSize(float v);
  float BitmapPadding() const { return bitmapPadding_; }
  void SetBitmapPadding(float v);

  void ApplyStyle() override;
  // A custom action's image replaces a bitmap that is still empty.
  void ActionChange(classlib::TComponent* action, bool checkDefaults) override;

 private:
  void BitmapChanged(classlib::TObject* sender);
  // The "image" part: a copy of Bitmap, aligned by the layout values.
  void LayoutImage();
  // Re-applies the style unless the button is being read.
  void Restyle();

  scene::TsgBitmap* bitmap_;
  TsgButtonLayout bitmapLayout_ = sgGlyphLeft;
  float bitmapSpacing_ = 0, bitmapSize_ = 32, bitmapPadding_ = 2;
};

class TsgToolButton : public TsgBitmapButton {
  CL_DECLARE_CLASS(TsgToolButton, TsgBitmapButton)
 public:
  explicit TsgToolButton(classlib::TComponent* AOwner);
};

class TsgPathButton : public TsgCustomButton {
  CL_DECLARE_CLASS(TsgPathButton, TsgCustomButton)
 public:
  explicit TsgPathButton(classlib::TComponent* AOwner);
  ~TsgPathButton() override;

  scene::TsgPathData* Path() const { return path_; }
  void SetPath(scene::TsgPathData* v) { path_->Assign(v); }
  scene::TsgBrush* PathFill() const { return fill_; }
  void SetPathFill(scene::TsgBrush* v) { fill_->Assign(v); }
  scene::TsgBrush* PathStroke() const { return stroke_; }
  void SetPathStroke(scene::TsgBrush* v) { stroke_->Assign(v); }
  TsgButtonLayout PathLayout() const { return pathLayout_; }
  void SetPathLayout(TsgButtonLayout v);
  float PathSize() const { return pathSize_; }
  void SetPathSize(float v);
  float PathSpacing() const { return pathSpacing_; }
  void SetPathSpacing(float v);
  float PathPadding() const { return pathPadding_; }
  void SetPathPadding(float v);
  float PathStrokeThickness() const { return strokeThickness_; }
  void SetPathStrokeThickness(float v);
  scene::TsgStrokeCap PathStrokeCap() const { return strokeCap_; }
  void SetPathStrokeCap(scene::TsgStrokeCap v);
  scene::TsgStrokeDash PathStrokeDash() const { return strokeDash_; }
  void SetPathStrokeDash(scene::TsgStrokeDash v);
  scene::TsgStrokeJoin PathStrokeJoin() const { return strokeJoin_; }
  void SetPathStrokeJoin(scene::TsgStrokeJoin v);
  bool PathStrokeThicknessStored() const { return strokeThickness_ != 1; }

  void ApplyStyle() override;

 private:
  void PartChanged(classlib::TObject* sender);
  void Restyle();

  scene::TsgPathData* path_;
  scene::TsgBrush* fill_;
  scene::TsgBrush* stroke_;
  TsgButtonLayout pathLayout_ = sgGlyphLeft;
  float pathSize_ = 32, pathSpacing_ = 0, pathPadding_ = 2, strokeThickness_ = 1;
  scene::TsgStrokeCap strokeCap_ = scene::sgCapFlat;
  scene::TsgStrokeDash strokeDash_ = scene::sgDashSolid;
  scene::TsgStrokeJoin strokeJoin_ = scene::sgJoinMiter;
};

class TsgToolPathButton : public TsgPathButton {
  CL_DECLARE_CLASS(TsgToolPathButton, TsgPathButton)
 public:
  explicit TsgToolPathButton(classlib::TComponent* AOwner);
};

// The scene's ARGB colours and the system's 0x00BBGGRR: red and blue
// exchanged; the system form has no alpha, so what comes back is opaque.
uint32_t sgColorToSystem(scene::TsgColor color);
scene::TsgColor sgSystemToColor(uint32_t color);

class TsgColorButton : public TsgCustomButton {
  CL_DECLARE_CLASS(TsgColorButton, TsgCustomButton)
 public:
  explicit TsgColorButton(classlib::TComponent* AOwner);

  const std::string& Color() const { return color_; }
  // Recolours the "fill" part; OnChange unless loading.
  void SetColor(const std::string& v);
  bool UseStandardDialog = true;
  classlib::TNotifyEvent OnChange;

  // The standard colour dialog, or the brush dialog offering only solid
  // brushes; a cancelled dialog changes nothing.
  void Click() override;
  void ApplyStyle() override;
  void FreeStyle() override;

 private:
  std::string color_ = "#FF000000";
  scene::TsgShape* fillPart_ = nullptr;
};

class TsgCornerButton : public TsgCustomButton {
  CL_DECLARE_CLASS(TsgCornerButton, TsgCustomButton)
 public:
  explicit TsgCornerButton(classlib::TComponent* AOwner) : TsgCustomButton(AOwner) {}

  float xRadius() const { return xRadius_; }
  void SetxRadius(float v);
  float yRadius() const { return yRadius_; }
  void SetyRadius(float v);
  scene::TsgCorners Corners() const { return corners_; }
  void SetCorners(scene::TsgCorners v);
  scene::TsgCornerType CornerType() const { return cornerType_; }
  void SetCornerType(scene::TsgCornerType v);
  scene::TsgSides Sides() const { return sides_; }
  void SetSides(scene::TsgSides v);
  bool CornersStored() const { return corners_ != scene::sgAllCorners; }
  bool SidesStored() const { return sides_ != scene::sgAllSides; }

  // The "Background" rectangle takes the corner values.
  void ApplyStyle() override;

 private:
  float xRadius_ = 3, yRadius_ = 3;
  scene::TsgCorners corners_ = scene::sgAllCorners;
  scene::TsgCornerType cornerType_ = scene::sgCornerRound;
  scene::TsgSides sides_ = scene::sgAllSides;
};

class TsgBitmapStateButton : public TsgCustomButton {
  CL_DECLARE_CLASS(TsgBitmapStateButton, TsgCustomButton)
 public:
  explicit TsgBitmapStateButton(classlib::TComponent* AOwner);
  ~TsgBitmapStateButton() override;

  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  scene::TsgBitmap* BitmapHot() const { return bitmapHot_; }
  scene::TsgBitmap* BitmapDown() const { return bitmapDown_; }
  // Each copies the value into the button's own bitmap.
  void SetBitmap(scene::TsgBitmap* v) { bitmap_->Assign(v); }
  void SetBitmapHot(scene::TsgBitmap* v) { bitmapHot_->Assign(v); }
  void SetBitmapDown(scene::TsgBitmap* v) { bitmapDown_->Assign(v); }

  // The bitmap of the current state: down while pressed, hot while the
  // mouse is over the button, else the plain one.
  scene::TsgBitmap* StateBitmap();
  // Where it is drawn: fitted keeping its aspect when larger than the
  // button, else at its own size, centred.
  scene::TsgRect StateBitmapRect(scene::TsgBitmap* bitmap);

  void Paint() override;
  void MouseEnter() override;
  void MouseLeave() override;
  void StartTriggerAnimation(classlib::TObject* instance, const std::string& trigger) override;

 private:
  void BitmapChanged(classlib::TObject* sender);
  scene::TsgBitmap* bitmap_;
  scene::TsgBitmap* bitmapHot_;
  scene::TsgBitmap* bitmapDown_;
};

}  // namespace kelm::scenectrls
