// The path data designer form.
#include "scenectrls/sg_path_designer_win32.h"

#include "../../src/sg_owned.h"
#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "classlib/sysutils.h"

namespace kelm::scenectrls {
namespace {

constexpr classlib::TModalResult kResultOk = 1, kResultCancel = 2;

template <class T>
T* Find(classlib::TComponent* owner, const char* name) {
  return dynamic_cast<T*>(owner->FindComponent(name));
}

}  // namespace

CL_CLASS(TsgPathDataDesigner) {
  c.Method<&TsgPathDataDesigner::PathDataChange>("PathDataChange");
  c.Method<&TsgPathDataDesigner::Button2Click>("Button2Click");
  c.Method<&TsgPathDataDesigner::Button3Click>("Button3Click");
  c.Method<&TsgPathDataDesigner::Button1Click>("Button1Click");
}

TsgPathDataDesigner::TsgPathDataDesigner(classlib::TComponent* AOwner) : TForm(AOwner) {}

void TsgPathDataDesigner::AfterConstruction() {
  inherited::AfterConstruction();
  sgScene1 = Find<scene::TsgScene>(this, "sgScene1");
  labelMemo = Find<TsgLabel>(this, "labelMemo");
  previewLayout = Find<scene::TsgVisualObject>(this, "previewLayout");
  previewPath = Find<scene::TsgPath>(this, "previewPath");
  Button1 = Find<TsgButton>(this, "Button1");
  Button2 = Find<TsgButton>(this, "Button2");
  Button3 = Find<TsgButton>(this, "Button3");
  PathData = Find<TsgMemo>(this, "PathData");
  // Not a stored property of the memo.
  if (PathData) PathData->DisableFocusEffect = true;
}

void TsgPathDataDesigner::PathDataChange(classlib::TObject*) {
  if (!previewLayout || !previewLayout->Visible() || !previewPath || !PathData) return;
  previewPath->Data()->SetData(classlib::WideToAnsi(PathData->Text()));
}

void TsgPathDataDesigner::Button2Click(classlib::TObject*) { SetModalResult(kResultOk); }

void TsgPathDataDesigner::Button3Click(classlib::TObject*) { SetModalResult(kResultCancel); }

void TsgPathDataDesigner::Button1Click(classlib::TObject*) {
  if (!PathData) return;
  // Pasting over the whole selection records its deletion for undo, so
  // the clipboard's text replaces all of it.
  PathData->SelectAll();
  PathData->PasteFromClipboard();
}

bool EditPathData(scene::TsgPathData& path) {
  Owned<TsgPathDataDesigner> designer{classlib::New<TsgPathDataDesigner>(classlib::Application)};
  designer->PathData->Lines()->SetTextStr(classlib::AnsiToWide(path.GetData()));
  if (designer->ShowModal() != kResultOk) return false;
  path.SetData(classlib::WideToAnsi(designer->PathData->Text()));
  return true;
}

}  // namespace kelm::scenectrls
