// The scene host with the in-scene designer: in design mode a right click
// pops the designer's menu up at the cursor (while the design-menu switch
// is on), and "Tab Order..." runs the tab-order editor in a modal form
// made in code.
#pragma once

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "scene/sg_scene.h"
#include "scenectrls/sg_design_menu.h"

namespace kelm::scenectrls {

class TsgDesignScene : public scene::TsgScene, private IsgDesignHost {
  CL_DECLARE_CLASS(TsgDesignScene, TsgScene)
 public:
  explicit TsgDesignScene(classlib::TComponent* AOwner) : TsgScene(AOwner) {}

  // The design-menu switch.
  bool DesignMenu = true;
  TsgSceneDesigner& Designer() { return designer_; }

  // The host has set the insert point to the cursor before it asks.
  void BuildDesignMenu(const classlib::TPoint& screenPoint) override;

 private:
  scene::IsgScene* DesignScene() override { return this; }
  TsgSnapSettings Snap() override;
  void SetSnap(const TsgSnapSettings& snap) override;
  void RepaintScene() override;
  void DeleteSelected() override { DeleteObjectClick(nullptr); }
  void ToggleDesignHide() override { HideInDesignClick(nullptr); }
  void EditTabOrder(scene::TsgVisualObject* selected) override;

  TsgSceneDesigner designer_{*this};
};

// The tab-order editor on selected's parent's tab list: a borderless
// 400 x 300 form in the middle of the screen over a transparent scene,
// shown modally and freed when it closes.
void RunTabOrderEditor(scene::TsgVisualObject* selected);

}  // namespace kelm::scenectrls
