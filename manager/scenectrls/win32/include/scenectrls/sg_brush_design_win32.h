// The brush designer form: a transparent scene window editing one brush
// (none, solid, gradient, bitmap or a shared resource), run modally as
// TsgBrushDialog's designer or modeless as the one shared designer of
// EditBrushOf.
#pragma once

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include <array>
#include <vector>

#include "classlib/forms.h"
#include "scene/sg_brush.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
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
inline constexpr int kBrushDesignTabs = 5;

class TsgBrushDesign : public classlib::TForm {
  CL_DECLARE_CLASS(TsgBrushDesign, TForm)
 public:
  explicit TsgBrushDesign(classlib::TComponent* AOwner);
  ~TsgBrushDesign() override;
  void Notification(classlib::TComponent* AComponent, classlib::TOperation op) override;

  // The brush being edited (not owned); nil edits nothing.
  scene::TsgBrush* Brush() const { return brush_; }
  std::array<TsgTabItem*, kBrushDesignTabs> Tabs() const {
    return {tabNone, tabSolid, tabGradient, tabBitmap, tabRes};
  }
  // `ofEditedObject`: the brush belongs to the edited object and goes
  // with it when that is freed.
  void SetBrush(scene::TsgBrush* brush, bool ofEditedObject = false);

  // The object whose brushes are listed (a scene or a scene object),
  // watched: when it or its scene is freed the designer lists nothing and
  // lets go of the brush it took from it. Nil lists nothing.
  classlib::TComponent* EditedObject() const { return editedObject_; }
  void SetEditedObject(classlib::TComponent* object);
  scene::IsgScene* Scene() const { return scene_; }
  // The brushes listed, in the list's order.
  const std::vector<scene::TsgBrush*>& ListedBrushes() const { return listedBrushes_; }
  // The brush resources under the scene's root, in the list's order.
  const std::vector<scene::TsgBrushObject*>& ListedResources() const { return listedResources_; }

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
  void brushListChange(classlib::TObject* sender);
  void btnSelectBitmapClick(classlib::TObject* sender);
  void tileModeListChange(classlib::TObject* sender);
  void resListChange(classlib::TObject* sender);
  void btnMakeResClick(classlib::TObject* sender);
  void btnOKClick(classlib::TObject* sender);
  void btnCancelClick(classlib::TObject* sender);

  // ---- components of the stored form
  scene::TsgScene* sgBrushDesigner = nullptr;
  TsgListBox* brushList = nullptr;
  TsgTabControl* brushTabControl = nullptr;
  TsgTabItem *tabNone = nullptr, *tabSolid = nullptr, *tabGradient = nullptr, *tabBitmap = nullptr,
             *tabRes = nullptr;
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
  scene::TsgImage* bitmapImage = nullptr;
  TsgButton* btnSelectBitmap = nullptr;
  TsgPopupBox* tileModeList = nullptr;
  TsgListBox* resList = nullptr;
  scene::TsgVisualObject* makeResLayout = nullptr;
  TsgButton* btnMakeRes = nullptr;
  TsgButton *btnOK = nullptr, *btnCancel = nullptr;

 private:
  // The edited object is gone: nothing listed, its brush let go.
  void ForgetEditedObject();
  void BuildResourceList();
  void RepaintEditedObject();
  void Watch(classlib::TComponent* c);
  void Unwatch(classlib::TComponent* c);

  // The gradient editor's current stop, or nil.
  scene::TsgGradientPoint* CurrentStop() const;
  void ShowStopColor();
  void ShowSolidChannels(scene::TsgColor color, bool boxes, bool text);
  void WriteStopColor(scene::TsgColor color);
  // A colour typed into the boxes or the text: shown in the others.
  void TypedSolidColor(scene::TsgColor color, bool boxes, bool text);
  void TypedStopColor(scene::TsgColor color, bool boxes, bool text);

  scene::TsgBrush* brush_ = nullptr;
  bool brushOfObject_ = false;
  classlib::TComponent* editedObject_ = nullptr;
  scene::IsgScene* scene_ = nullptr;
  // The scene's component, watched with the object.
  classlib::TComponent* sceneComponent_ = nullptr;
  std::vector<scene::TsgBrush*> listedBrushes_;
  std::vector<scene::TsgBrushObject*> listedResources_;
  // Set while the form writes its own controls, so their change events do
  // not write back half-updated values.
  bool updating_ = false;
};

// Runs the form modally for a brush dialog; installed as the designer by
// the start-up.
bool RunBrushDesign(TsgBrushDialog& dialog);

// Opens the one shared designer modeless (made on first use, owned by the
// application, freed when closed): for a brush, the owner's brushes are
// listed and that brush edited; for a scene or scene object, its brushes
// are listed and the first edited; for nil nothing is listed.
void EditBrushOf(classlib::TPersistent* object, classlib::TComponent* owner);
// The shared designer while it is open, else nil.
TsgBrushDesign* SharedBrushDesign();

}  // namespace kelm::scenectrls
