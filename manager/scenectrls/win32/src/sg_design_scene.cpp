// The designer's scene host and the tab-order editor's form.
#include "scenectrls/sg_design_scene.h"

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "classlib/scope_guards.h"
#include "scenectrls/sg_menu.h"
#include "scenectrls/sg_panels.h"

namespace kelm::scenectrls {

CL_CLASS(TsgDesignScene) {}

void TsgDesignScene::BuildDesignMenu(const classlib::TPoint& screenPoint) {
  if (!DesignMenu) return;
  PopupMenuAt(designer_.BuildMenu(), screenPoint.x, screenPoint.y);
}

TsgSnapSettings TsgDesignScene::Snap() {
  return {DesignSnapGridShow, DesignSnapToGrid, DesignSnapToLines};
}

void TsgDesignScene::SetSnap(const TsgSnapSettings& snap) {
  DesignSnapGridShow = snap.ShowSnapGrid;
  DesignSnapToGrid = snap.SnapToGrid;
  DesignSnapToLines = snap.SnapToLines;
}

// The whole client area covers whatever was queued before it.
void TsgDesignScene::RepaintScene() {
  AddUpdateRect({0, 0, static_cast<float>(Width()), static_cast<float>(Height())});
}

void TsgDesignScene::EditTabOrder(scene::TsgVisualObject* selected) { RunTabOrderEditor(selected); }

void RunTabOrderEditor(scene::TsgVisualObject* selected) {
  auto* form = classlib::New<classlib::TForm>(nullptr, 0);
  TsgTabOrderEditor* editor = nullptr;
  // The form's parts go with it; the editor only pointed at them.
  classlib::TScopeExit release([&] {
    classlib::Free(form);
    classlib::Free(editor);
  });
  form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
  form->SetPosition(classlib::TPosition::poScreenCenter);
  form->SetBounds(0, 0, 400, 300);
  auto* host = classlib::New<scene::TsgScene>(form);
  host->SetParent(form);
  host->SetAlign(classlib::TAlign::alClient);
  host->SetTransparency(true);
  editor = classlib::New<TsgTabOrderEditor>(form, selected, static_cast<float>(form->Width()));
  host->AddObject(editor->Window());
  form->ShowModal();
}

namespace {
// Forms may name the designer's scene.
struct Startup {
  Startup() { classlib::RegisterClasses({TsgDesignScene::StaticClass()}); }
} startup;
}  // namespace

}  // namespace kelm::scenectrls
