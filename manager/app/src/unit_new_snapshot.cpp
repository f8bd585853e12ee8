// The new-snapshot dialog: OK and Cancel as modal results, the close image
// as Cancel, and the title bar that drags the borderless window.
#include "app/unit_new_snapshot.h"

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "classlib/classdef.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_memo.h"
#include "texts/unit_language.h"

namespace kelm::app {
// Each handler is listed under the name by which the stored form refers to it, so renaming a
// method means changing its string here as well.
CL_CLASS(TfrmNewSnapshot) {
  c.Method<&TfrmNewSnapshot::FormCreate>("FormCreate");
  c.Method<&TfrmNewSnapshot::btnOKClick>("btnOKClick");
  c.Method<&TfrmNewSnapshot::btnCancelClick>("btnCancelClick");
  c.Method<&TfrmNewSnapshot::btnCloseClick>("btnCloseClick");
  c.Method<&TfrmNewSnapshot::rgtTopMouseMove>("rgtTopMouseMove");
}

TfrmNewSnapshot::TfrmNewSnapshot(classlib::TComponent* AOwner) : TForm(AOwner) {}

// The fields looked up here are the ones AskNameAndRemark fills before ShowModal and reads after
// it, so each lookup has to have run by the time New returns.
void TfrmNewSnapshot::FormCreate(classlib::TObject*) {
  sgSceneTop = FindComponentAs<scene::TsgScene>("sgSceneTop");
  txtInfo = FindComponentAs<scene::TsgText>("txtInfo");
  lblSnapshotName = FindComponentAs<scene::TsgText>("lblSnapshotName");
  lblSnapshotInfo = FindComponentAs<scene::TsgText>("lblSnapshotInfo");
  txtSnapshotName = FindComponentAs<scenectrls::TsgMemo>("txtSnapshotName");
  txtSnapshotInfo = FindComponentAs<scenectrls::TsgMemo>("txtSnapshotInfo");
  btnOK = FindComponentAs<scenectrls::TsgButton>("btnOK");
  btnCancel = FindComponentAs<scenectrls::TsgButton>("btnCancel");
  btnOK->SetTextProp(texts::LangText(texts::ltOk));
  btnCancel->SetTextProp(texts::LangText(texts::ltCancel));
  SetCaption(classlib::Application->Title());
}

// Setting the modal result ends ShowModal; AskNameAndRemark copies the two memos back only when
// the result is mrOk.
void TfrmNewSnapshot::btnOKClick(classlib::TObject*) { SetModalResult(classlib::mrOk); }

void TfrmNewSnapshot::btnCancelClick(classlib::TObject*) { SetModalResult(classlib::mrCancel); }

// AskNameAndRemark treats any result other than mrOk as a refusal, so closing the window keeps
// none of the typed text, just as Cancel does.
void TfrmNewSnapshot::btnCloseClick(classlib::TObject*) { Close(); }

void TfrmNewSnapshot::rgtTopMouseMove(classlib::TObject*, classlib::TShiftState shift, float, float,
                                      float, float) {
  // Only a drag with the left button held moves the window; the capture is released first so the
  // system command gets the mouse.
  if (!shift.Contains(classlib::ssLeft)) return;
  ReleaseCapture();
  SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE + 1, 0);
}

}  // namespace kelm::app
