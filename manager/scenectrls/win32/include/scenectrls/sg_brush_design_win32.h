// The brush designer form: a transparent scene window editing one brush
// (none, solid or gradient), run modally as TsgBrushDialog's designer.
#pragma once

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <array>

#include "classlib/forms.h"
#include "scene/sg_brush.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_brush_design.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_color_controls.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_list_box.h"
#include "scenectrls/sg_popup_box.h"
#include "scenectrls/sg_tab_control.h"
#include "scenectrls/sg_text_box.h"
#include "scenectrls/sg_value_controls.h"

namespace kelm::scenectrls {

// The form's tabs, in the order of TsgBrushStyle.
inline constexpr int kBrushDesignTabs = 3;

class TsgBrushDesign : public classlib::TForm {
  CL_DECLARE_CLASS(TsgBrushDesign, TForm)
 public:
  explicit TsgBrushDesign(classlib::TComponent* AOwner);

  // The brush being edited (not owned); nil edits nothing.
  scene::TsgBrush* Brush() const { return brush_; }
  std::array<TsgTabItem*, kBrushDesignTabs> Tabs() const {
    return {tabNone, tabSolid, tabGradient};
  }
  void SetBrush(scene::TsgBrush* brush);

  void FormCreate(classlib::TObject* sender);
  void FormClose(classlib::TObject* sender, classlib::TCloseAction& action);
  void brushTabControlChange(classlib::TObject* sender);
  void solidQuadChange(classlib::TObject* sender);
  void textSolidRChange(classlib::TObject* sender);
  void textSolidHexChange(classlib::TObject* sender);
  void gradEditorChange(classlib::TObject* sender);
  void gradQuadChange(classlib::TObject* sender);
  void textGradRChange(classlib::TObject* sender);
  void textGradHexChange(classlib::TObject* sender);
  void gradKindChange(classlib::TObject* sender);
  void gradAngleChange(classlib::TObject* sender);
  void btnOKClick(classlib::TObject* sender);
  void btnCancelClick(classlib::TObject* sender);

  // ---- components of the stored form
  scene::TsgScene* sgBrushDesigner = nullptr;
  TsgListBox* brushList = nullptr;
  TsgTabControl* brushTabControl = nullptr;
  TsgTabItem *tabNone = nullptr, *tabSolid = nullptr, *tabGradient = nullptr;
  TsgColorQuad* solidQuad = nullptr;
  TsgColorPicker* solidPicker = nullptr;
  TsgColorBox* solidColorRect = nullptr;
  TsgNumberBox *textSolidR = nullptr, *textSolidG = nullptr, *textSolidB = nullptr,
               *textSolidA = nullptr;
  TsgTextBox* textSolidHex = nullptr;
  TsgGradientEdit* gradEditor = nullptr;
  TsgColorQuad* gradQuad = nullptr;
  TsgColorPicker* gradPicker = nullptr;
  TsgColorBox* gradColorRect = nullptr;
  TsgNumberBox *textGradR = nullptr, *textGradG = nullptr, *textGradB = nullptr,
               *textGradA = nullptr;
  TsgTextBox* textGradHex = nullptr;
  TsgPopupBox* gradKind = nullptr;
  TsgAngleButton* gradAngle = nullptr;
  TsgLabel* gradAngleLabel = nullptr;
  TsgButton *btnOK = nullptr, *btnCancel = nullptr;

 private:
  // The gradient editor's current stop, or nil.
  scene::TsgGradientPoint* CurrentStop() const;
  void ShowStopColor();
  void ShowSolidChannels(scene::TsgColor color, bool boxes, bool text);
  void WriteStopColor(scene::TsgColor color);
  // A colour typed into the boxes or the text: shown in the others.
  void TypedSolidColor(scene::TsgColor color, bool boxes, bool text);
  void TypedStopColor(scene::TsgColor color, bool boxes, bool text);

  scene::TsgBrush* brush_ = nullptr;
  // Set while the form writes its own controls, so their change events do
  // not write back half-updated values.
  bool updating_ = false;
};

// Runs the form modally for a brush dialog; installed as the designer by
// the start-up.
bool RunBrushDesign(TsgBrushDialog& dialog);

}  // namespace kelm::scenectrls
