// Four controls that carry their own logic: the splitter that resizes its
// aligned neighbour, the expander whose content collapses under a header,
// the image control that loads pictures by click or drop, and the spinning
// activity indicator.
#pragma once

#include <string>
#include <vector>

#include "scene/sg_property_animations.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_control.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_text_control.h"

namespace kelm::scenectrls {

// The class library's split cursors.
constexpr int32_t crHSplit = -14;
constexpr int32_t crVSplit = -15;

class TsgSplitter : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgSplitter, TsgControl)
 public:
  explicit TsgSplitter(classlib::TComponent* AOwner);

  float MinSize = 20;
  bool ShowGrip() const { return showGrip_; }
  void SetShowGrip(bool v);
  // The neighbour a press found (not owned), none outside a drag.
  scene::TsgVisualObject* Neighbour() const { return neighbour_; }
  float MaxSize() const { return maxSize_; }

  // The aligned visual sibling just outside the splitter on its Align's
  // side; none for other alignments.
  scene::TsgVisualObject* FindControl();
  // The neighbour's new size for a pointer position, kept inside MinSize
  // and the maximum.
  float CalcSplitSize(float x, float y);

  void SetAlign(scene::TsgAlign v) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void ApplyStyle() override;
  void Paint() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  bool Horizontal() const;
  bool pressed_ = false;
  scene::TsgVisualObject* neighbour_ = nullptr;
  float pressX_ = 0, pressY_ = 0;
  float maxSize_ = 0, newSize_ = 0, lastSize_ = 0, split_ = 0;
  bool showGrip_ = true;
};

class TsgExpander : public TsgTextControl {
  CL_DECLARE_CLASS(TsgExpander, TsgTextControl)
 public:
  explicit TsgExpander(classlib::TComponent* AOwner);
  ~TsgExpander() override;

  bool ShowCheck() const { return showCheck_; }
  void SetShowCheck(bool v);
  bool IsChecked() const { return isChecked_; }
  void SetIsChecked(bool v);
  bool IsExpanded() const { return isExpanded_; }
  classlib::TNotifyEvent OnCheckChange;
  // Holds the objects added to the expander; locked, not stored.
  scene::TsgContent* Content() const { return content_; }

  // ---- the one virtual operation added
  virtual void SetIsExpanded(bool v);

  void AddObject(scene::TsgObject* child) override;
  void ApplyStyle() override;
  void FreeStyle() override;
  void Realign() override;
  void DesignClick() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  // "ContentSize": the content's height, three decimals and "." always.
  void DefineProperties(classlib::TFiler& filer) override;

 private:
  void CheckChanged(classlib::TObject* sender);
  void ButtonClicked(classlib::TObject* sender);
  bool showCheck_ = false, isChecked_ = true, isExpanded_ = true;
  bool realigning_ = false;
  TsgCustomButton* button_ = nullptr;
  TsgCheckBox* check_ = nullptr;
  scene::TsgContent* content_ = nullptr;
};

class TsgImageControl : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgImageControl, TsgControl)
 public:
  explicit TsgImageControl(classlib::TComponent* AOwner);
  ~TsgImageControl() override;

  scene::TsgBitmap* Bitmap() const { return bitmap_; }
  // Copies the value; one change for the copy's resize and fill.
  void SetBitmap(scene::TsgBitmap* v);
  bool EnableOpenDialog = true;
  classlib::TNotifyEvent OnChange;
  // The style's "image" part (not owned).
  scene::TsgImage* ImagePart() const { return image_; }

  // Loads through a fresh bitmap: a file that does not decode leaves the
  // bitmap as it was. True when it loaded.
  bool LoadFromFile(const std::u16string& fileName);
  // The extensions (".png", lower case) the default filter's file types name.
  static std::vector<std::u16string> FilterExtensions(const std::string& fileTypes);

  // ---- the one virtual operation added
  virtual void BitmapChanged();

  void ApplyStyle() override;
  void FreeStyle() override;
  void Click() override;
  void DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                bool& accept) override;
  void DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) override;
  // A reference to this control, standing for its bitmap.
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;

 private:
  void BitmapChangedEvent(classlib::TObject* sender) {
    (void)sender;
    BitmapChanged();
  }
  scene::TsgBitmap* bitmap_;
  scene::TsgImage* image_ = nullptr;
};

enum TsgAniIndicatorStyle { sgAniIndicatorLine, sgAniIndicatorCircle };
extern const classlib::TTypeInfo TypeInfo_TsgAniIndicatorStyle;

class TsgAniIndicator : public scene::TsgControl {
  CL_DECLARE_CLASS(TsgAniIndicator, TsgControl)
 public:
  explicit TsgAniIndicator(classlib::TComponent* AOwner);

  // Its own switch, not the visual object's enabled state: runs the spin.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  TsgAniIndicatorStyle Style() const { return style_; }
  void SetStyle(TsgAniIndicatorStyle v);
  // The turning inner object and its animation (owned).
  scene::TsgVisualObject* Inner() const { return inner_; }
  scene::TsgFloatAnimation* Animation() const { return animation_; }
  // The dark overlay's factor of mark i at the inner angle; the marks'
  // phases step by 30 / divisor degrees (12 for lines, 7 for dots).
  static float MarkOpacity(float angle, int i, int divisor);

  void Paint() override;

 private:
  scene::TsgVisualObject* inner_;
  scene::TsgFloatAnimation* animation_;
  bool enabled_ = false;
  TsgAniIndicatorStyle style_ = sgAniIndicatorLine;
};

}  // namespace kelm::scenectrls
