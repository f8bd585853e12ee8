// The path data designer: a modal form editing the text of a vector path
// (SVG or XAML path syntax) with a live preview. Built from its stored
// form, the resource TSGPATHDATADESIGNER of the program that runs it.
#pragma once

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "classlib/forms.h"
#include "scene/sg_primitives.h"
#include "scene/sg_path.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_labels.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_memo.h"

namespace kelm::scenectrls {

class TsgPathDataDesigner : public classlib::TForm {
  CL_DECLARE_CLASS(TsgPathDataDesigner, TForm)
 public:
  explicit TsgPathDataDesigner(classlib::TComponent* AOwner);
  void AfterConstruction() override;

  void PathDataChange(classlib::TObject* sender);
  void Button2Click(classlib::TObject* sender);
  void Button3Click(classlib::TObject* sender);
  void Button1Click(classlib::TObject* sender);

  // ---- components of the stored form
  scene::TsgScene* sgScene1 = nullptr;
  TsgLabel* labelMemo = nullptr;
  scene::TsgVisualObject* previewLayout = nullptr;
  scene::TsgPath* previewPath = nullptr;
  TsgButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr;
  TsgMemo* PathData = nullptr;
};

// Runs the designer on path: the memo starts with its text, and on "OK"
// the memo's text becomes the path's. True when confirmed.
bool EditPathData(scene::TsgPathData& path);

}  // namespace kelm::scenectrls
