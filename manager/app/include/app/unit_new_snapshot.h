// TfrmNewSnapshot, the small modal dialog in which the user types a
// snapshot's name and remark, for a new snapshot and for a rename. The
// caller fills in the texts, shows it modally, reads the memos back after
// OK and frees it.
#pragma once

#include <string>

#include "classlib/forms.h"

namespace kelm::scene {
class TsgScene;
class TsgText;
}  // namespace kelm::scene
namespace kelm::scenectrls {
class TsgButton;
class TsgMemo;
}  // namespace kelm::scenectrls

namespace kelm::app {

class TfrmNewSnapshot : public classlib::TForm {
  CL_DECLARE_CLASS(TfrmNewSnapshot, TForm)
 public:
  explicit TfrmNewSnapshot(classlib::TComponent* AOwner);

  void FormCreate(classlib::TObject* sender);
  void btnOKClick(classlib::TObject* sender);
  void btnCancelClick(classlib::TObject* sender);
  void btnCloseClick(classlib::TObject* sender);
  void rgtTopMouseMove(classlib::TObject* sender, classlib::TShiftState shift, float x, float y,
                       float dx, float dy);

  // ---- components of the stored form
  scene::TsgScene* sgSceneTop = nullptr;
  scene::TsgText* txtInfo = nullptr;
  scene::TsgText* lblSnapshotName = nullptr;
  scene::TsgText* lblSnapshotInfo = nullptr;
  scenectrls::TsgMemo* txtSnapshotName = nullptr;
  scenectrls::TsgMemo* txtSnapshotInfo = nullptr;
  scenectrls::TsgButton* btnOK = nullptr;
  scenectrls::TsgButton* btnCancel = nullptr;
};

}  // namespace kelm::app
