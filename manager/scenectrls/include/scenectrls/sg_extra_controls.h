// Controls reached only through registration and stored scenes: the
// bitmap button over a background brush, the drop target, the plot grid of
// axis lines and the zoomable image viewer.
#pragma once

#include <string>

#include "scene/sg_bitmap.h"
#include "scene/sg_brush.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_picture_buttons.h"
#include "scenectrls/sg_text_control.h"

namespace kelm::scenectrls {

// A bitmap button whose style's "background" shape is filled with its own
// brush.
class TsgPhoneButton : public TsgBitmapButton {
  CL_DECLARE_CLASS(TsgPhoneButton, TsgBitmapButton)
 public:
  explicit TsgPhoneButton(classlib::TComponent* AOwner);
  ~TsgPhoneButton() override;

  scene::TsgBrush* Background() const { return background_; }
  // Copies the value, as every owned brush's setter does.
  void SetBackground(scene::TsgBrush* v) { background_->Assign(v); }

  void ApplyStyle() override;

 private:
  void BackgroundChanged(classlib::TObject* sender);
  void CopyBackground();
  scene::TsgBrush* background_;
};

using TsgDragDropEvent =
    classlib::TEvent<classlib::TObject*, const scene::TsgDragObject&, const scene::TsgPoint&>;

// Accepts every drag and reports each drop.
class TsgDropTarget : public TsgTextControl {
  CL_DECLARE_CLASS(TsgDropTarget, TsgTextControl)
 public:
  explicit TsgDropTarget(classlib::TComponent* AOwner);

  // Stored only.
  std::u16string Filter;
  TsgDragDropEvent OnDroped;

  void DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                bool& accept) override;
  void DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) override;
};

// Axis lines every Frequency units out from the centre, every Marks-th in
// the full colour.
class TsgPlotGrid : public scene::TsgVisualObject {
  CL_DECLARE_CLASS(TsgPlotGrid, TsgVisualObject)
 public:
  explicit TsgPlotGrid(classlib::TComponent* AOwner);
  ~TsgPlotGrid() override;

  scene::TsgBrush* LineFill() const { return lineFill_; }
  void SetLineFill(scene::TsgBrush* v) { lineFill_->Assign(v); }
  float Marks() const { return marks_; }
  void SetMarks(float v);
  float Frequency() const { return frequency_; }
  // Never under 0.001.
  void SetFrequency(float v);

  // Whether the line k steps out is a mark, drawn in the full colour.
  bool IsMark(int64_t k) const;

  void Paint() override;

 private:
  void LineFillChanged(classlib::TObject* sender);
  scene::TsgBrush* lineFill_;
  float marks_ = 25, frequency_ = 5;
};

class TsgImageViewer : public TsgScrollBox {
  CL_DECLARE_CLASS(TsgImageViewer, TsgScrollBox)
 public:
  explicit TsgImageViewer(classlib::TComponent* AOwner);

  static constexpr float MinScale = 0.01f;
  static constexpr float MaxScale = 10;
  // The change of BitmapScale for one wheel notch.
  static constexpr float NotchScale = 0.04f;

  scene::TsgBrush* BackgroundFill() const;
  void SetBackgroundFill(scene::TsgBrush* v);
  scene::TsgBitmap* Bitmap() const;
  // Copies the value.
  void SetBitmap(scene::TsgBitmap* v);
  float BitmapScale() const { return bitmapScale_; }
  // Kept within MinScale .. MaxScale.
  void SetBitmapScale(float v);
  bool ShowBackground() const { return showBackground_; }
  void SetShowBackground(bool v);
  bool MouseScaling = true;

  scene::TsgImage* Image() const { return image_; }
  scene::TsgRectangle* BackgroundRect() const { return background_; }

  void GetContentBounds(scene::TsgRect& r) override;
  void MouseWheel(scene::TShiftState shift, int delta, bool& handled) override;
  // A reference to the viewer, standing for its bitmap.
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void BitmapChanged(classlib::TObject* sender);
  scene::TsgRectangle* background_;
  scene::TsgImage* image_;
  float bitmapScale_ = 1;
  bool showBackground_ = false;
};

}  // namespace kelm::scenectrls
