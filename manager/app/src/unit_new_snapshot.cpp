// The new-snapshot dialog: OK and Cancel as modal results, the close image
// as Cancel, and the title bar that drags the borderless window.
#include "app/unit_new_snapshot.h"

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "classlib/classdef.h"
#include "scene/sg_objects.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_memo.h"
#include "texts/unit_language.h"

namespace kelm::app {
namespace {

constexpr classlib::TModalResult kResultOk = 1, kResultCancel = 2;

template <class T>
T* Find(classlib::TComponent* owner, const char* name) {
  return dynamic_cast<T*>(owner->FindComponent(name));
}

}  // namespace

CL_CLASS(TfrmNewSnapshot) {
  c.Method<&TfrmNewSnapshot::FormCreate>("FormCreate");
  c.Method<&TfrmNewSnapshot::btnOKClick>("btnOKClick");
  c.Method<&TfrmNewSnapshot::btnCancelClick>("btnCancelClick");
  c.Method<&TfrmNewSnapshot::btnCloseClick>("btnCloseClick");
  c.Method<&TfrmNewSnapshot::rgtTopMouseMove>("rgtTopMouseMove");
}

TfrmNewSnapshot::TfrmNewSnapshot(classlib::TComponent* AOwner) : TForm(AOwner) {}

void TfrmNewSnapshot::FormCreate(classlib::TObject*) {
  sgSceneTop = Find<scene::TsgScene>(this, "sgSceneTop");
  txtInfo = Find<scene::TsgText>(this, "txtInfo");
  lblSnapshotName = Find<scene::TsgText>(this, "lblSnapshotName");
  lblSnapshotInfo = Find<scene::TsgText>(this, "lblSnapshotInfo");
  txtSnapshotName = Find<scenectrls::TsgMemo>(this, "txtSnapshotName");
  txtSnapshotInfo = Find<scenectrls::TsgMemo>(this, "txtSnapshotInfo");
  btnOK = Find<scenectrls::TsgButton>(this, "btnOK");
  btnCancel = Find<scenectrls::TsgButton>(this, "btnCancel");
  btnOK->SetTextProp(texts::LangText(texts::ltOk));
  btnCancel->SetTextProp(texts::LangText(texts::ltCancel));
  SetCaption(classlib::Application->Title());
}

void TfrmNewSnapshot::btnOKClick(classlib::TObject*) { SetModalResult(kResultOk); }

void TfrmNewSnapshot::btnCancelClick(classlib::TObject*) { SetModalResult(kResultCancel); }

void TfrmNewSnapshot::btnCloseClick(classlib::TObject*) { Close(); }

void TfrmNewSnapshot::rgtTopMouseMove(classlib::TObject*, classlib::TShiftState shift, float, float,
                                      float, float) {
  if (!shift.Contains(classlib::ssLeft)) return;
  ReleaseCapture();
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE + 1, 0);
}

}  // namespace kelm::app
