// The inspector's editors of value objects that need a window: the bitmap
// editor, the path data designer and the font dialog. Each form or dialog
// lives for one edit.
#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "../../src/sg_owned.h"
#include "classlib/dialogs.h"
#include "classlib/graphics.h"
#include "scenectrls/sg_bitmap_editor_win32.h"
#include "scenectrls/sg_inspector.h"
#include "scenectrls/sg_path_designer_win32.h"

namespace kelm::scenectrls {
namespace {

bool EditBitmap(scene::TsgBitmap& bitmap) {
  Owned<TsgBitmapEditor> editor{classlib::New<TsgBitmapEditor>(classlib::Application)};
  editor->AssignFromBitmap(&bitmap);
  if (editor->ShowModal() != classlib::mrOk) return false;
  editor->AssignToBitmap(&bitmap);
  return true;
}

bool EditFont(scene::TsgFont& font) {
  Owned<classlib::TFontDialog> dialog{classlib::New<classlib::TFontDialog>(nullptr)};
  font.AssignTo(dialog->Font());
  if (!dialog->Execute()) return false;
  font.Assign(dialog->Font());
  return true;
}

bool EditWithWindow(classlib::TObject* value) {
  if (auto* bitmap = dynamic_cast<scene::TsgBitmap*>(value)) return EditBitmap(*bitmap);
  if (auto* path = dynamic_cast<scene::TsgPathData*>(value)) return EditPathData(*path);
  if (auto* font = dynamic_cast<scene::TsgFont*>(value)) return EditFont(*font);
  return false;
}

// An object library: linked into a program, this start-up comes along.
struct Startup {
  Startup() { SetValueEditorEntry(&EditWithWindow); }
} startup;

}  // namespace
}  // namespace kelm::scenectrls
