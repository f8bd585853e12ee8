// The replaceable dialog and action-image entries.
#include "scenectrls/sg_dialogs.h"

#include <utility>

namespace kelm::scenectrls {

namespace {
// Each entry is tested for truth before it is called, so a slot that has never been set makes its
// Execute function report no dialog.
TsgColorDialogEntry g_color;
TsgOpenDialogEntry g_open;
TsgBrushDialogEntry g_brush;
TsgActionImageEntry g_actionImage;
}  // namespace

// Installs the new entry and returns the one it replaced, so a caller can put the old one back
// later. Passing an empty entry takes the dialog away.
TsgColorDialogEntry SetColorDialogEntry(TsgColorDialogEntry entry) {
  return std::exchange(g_color, std::move(entry));
}

TsgOpenDialogEntry SetOpenDialogEntry(TsgOpenDialogEntry entry) {
  return std::exchange(g_open, std::move(entry));
}

TsgBrushDialogEntry SetBrushDialogEntry(TsgBrushDialogEntry entry) {
  return std::exchange(g_brush, std::move(entry));
}

TsgActionImageEntry SetActionImageEntry(TsgActionImageEntry entry) {
  return std::exchange(g_actionImage, std::move(entry));
}

// With no entry installed this returns false, the same answer a cancelled dialog gives.
bool ExecuteColorDialog(uint32_t& color) { return g_color && g_color(color); }

bool ExecuteOpenDialog(const std::u16string& filter, std::u16string& fileName) {
  return g_open && g_open(filter, fileName);
}

// Unlike the other entries, a missing brush dialog is an error: this throws EsgDialogMissing
// instead of returning false.
bool ExecuteBrushDialog(scene::TsgBrush& brush, uint32_t showStyles) {
  if (!g_brush) throw EsgDialogMissing("The brush dialog is not available in this program");
  return g_brush(brush, showStyles);
}

// Without an entry the result is null.
scene::TsgBitmap* ActionImage(classlib::TComponent* action, float& imageSize) {
  return g_actionImage ? g_actionImage(action, imageSize) : nullptr;
}

}  // namespace kelm::scenectrls
