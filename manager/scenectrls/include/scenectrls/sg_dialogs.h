// The dialogs and platform look-ups the picture controls need, each
// through one replaceable entry: the portable controls never see a window.
// The Win32 start-up installs the colour dialog, the open dialog and the
// action images; the brush dialog's entry stays empty until the brush
// designer exists, and a control asking for it is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/component.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_brush.h"

namespace kelm::scenectrls {

// color is 0x00BBGGRR in and out; true when the user confirmed.
using TsgColorDialogEntry = std::function<bool(uint32_t& color)>;
// filter in the "Text|*.txt|All|*.*" form; true with a chosen file name.
using TsgOpenDialogEntry =
    std::function<bool(const std::u16string& filter, std::u16string& fileName)>;
// Edits brush in place, offering only the brush styles in showStyles (a
// bit per TsgBrushStyle); true when confirmed.
using TsgBrushDialogEntry = std::function<bool(scene::TsgBrush& brush, uint32_t showStyles)>;
// A new bitmap (the caller's) with the image of the action's image index in
// its action list's image list, and that list's image size; none for an
// action that is not a custom action, without a list or an index outside it.
using TsgActionImageEntry =
    std::function<scene::TsgBitmap*(classlib::TComponent* action, float& imageSize)>;

// Each setter answers the entry it replaces; an empty one removes it.
TsgColorDialogEntry SetColorDialogEntry(TsgColorDialogEntry entry);
TsgOpenDialogEntry SetOpenDialogEntry(TsgOpenDialogEntry entry);
TsgBrushDialogEntry SetBrushDialogEntry(TsgBrushDialogEntry entry);
TsgActionImageEntry SetActionImageEntry(TsgActionImageEntry entry);

// Raised when a control asks for a dialog no entry serves.
class EsgDialogMissing : public classlib::Exception {
 public:
  using classlib::Exception::Exception;
};

// False without an entry (nothing to confirm).
bool ExecuteColorDialog(uint32_t& color);
bool ExecuteOpenDialog(const std::u16string& filter, std::u16string& fileName);
// Raises EsgDialogMissing without an entry: the brush designer is not
// built into this program.
bool ExecuteBrushDialog(scene::TsgBrush& brush, uint32_t showStyles);
scene::TsgBitmap* ActionImage(classlib::TComponent* action, float& imageSize);

}  // namespace kelm::scenectrls
