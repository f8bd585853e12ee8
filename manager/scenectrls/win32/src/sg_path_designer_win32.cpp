// The path data designer form.
#include "scenectrls/sg_path_designer_win32.h"

#include "../../src/sg_owned.h"
#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "classlib/sysutils.h"

namespace kelm::scenectrls {
// Each event handler is registered under its own name, so the form's stored event bindings can
// find it.
CL_CLASS(TsgPathDataDesigner) {
  c.Method<&TsgPathDataDesigner::PathDataChange>("PathDataChange");
  c.Method<&TsgPathDataDesigner::Button2Click>("Button2Click");
  c.Method<&TsgPathDataDesigner::Button3Click>("Button3Click");
  c.Method<&TsgPathDataDesigner::Button1Click>("Button1Click");
}

TsgPathDataDesigner::TsgPathDataDesigner(classlib::TComponent* AOwner) : TForm(AOwner) {}

// The inherited construction runs first so the named components exist before they are looked up;
// the handlers below test these fields for null before use.
void TsgPathDataDesigner::AfterConstruction() {
  inherited::AfterConstruction();
  sgScene1 = FindComponentAs<scene::TsgScene>("sgScene1");
  labelMemo = FindComponentAs<TsgLabel>("labelMemo");
  previewLayout = FindComponentAs<scene::TsgVisualObject>("previewLayout");
  previewPath = FindComponentAs<scene::TsgPath>("previewPath");
  Button1 = FindComponentAs<TsgButton>("Button1");
  Button2 = FindComponentAs<TsgButton>("Button2");
  Button3 = FindComponentAs<TsgButton>("Button3");
  PathData = FindComponentAs<TsgMemo>("PathData");
  // Not a stored property of the memo.
  if (PathData) PathData->DisableFocusEffect = true;
}

// The preview is updated only while its layout is visible; the memo's wide text is converted to
// ANSI because the path data takes narrow text.
void TsgPathDataDesigner::PathDataChange(classlib::TObject*) {
  if (!previewLayout || !previewLayout->Visible() || !previewPath || !PathData) return;
  previewPath->Data()->SetData(classlib::WideToAnsi(PathData->Text()));
}

// Ends the modal run with mrOk, the only result on which EditPathData writes the memo's text back.
void TsgPathDataDesigner::Button2Click(classlib::TObject*) { SetModalResult(classlib::mrOk); }

void TsgPathDataDesigner::Button3Click(classlib::TObject*) { SetModalResult(classlib::mrCancel); }

void TsgPathDataDesigner::Button1Click(classlib::TObject*) {
  if (!PathData) return;
  // Pasting over the whole selection records its deletion for undo, so
  // the clipboard's text replaces all of it.
  PathData->SelectAll();
  PathData->PasteFromClipboard();
}

// The path's data is read into the memo and written back only when the form closes with mrOk; a
// cancel leaves it unchanged.
bool EditPathData(scene::TsgPathData& path) {
  Owned<TsgPathDataDesigner> designer{classlib::New<TsgPathDataDesigner>(classlib::Application)};
  designer->PathData->Lines()->SetTextStr(classlib::AnsiToWide(path.GetData()));
  if (designer->ShowModal() != classlib::mrOk) return false;
  path.SetData(classlib::WideToAnsi(designer->PathData->Text()));
  return true;
}

}  // namespace kelm::scenectrls
