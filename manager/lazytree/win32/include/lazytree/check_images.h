// The tree unit's process-wide resources: the nine check image lists every
// tree shares (six loaded from the program's bitmap strips, drawn by
// tools/checkimages, and two drawn with the system's frame controls, plus
// the utility marks), the unit's flags, its start-up and shut-down.
#pragma once

#include <string>

#include "classlib/graphics.h"
#include "classlib/imglist.h"

namespace kelm::lazytree {

// Fills list from the program's bitmap strip name: square images as high
// as the strip, the strip's top-left pixel leaving pixels out. Remapped,
// white becomes the window colour, silver the button face and grey the
// button shadow. A missing or empty strip asserts "Internal image
// \"<name>\" is missing or corrupt.". Serialised by the unit's lock.
void LoadCheckImageList(classlib::TCustomImageList* list, const std::u16string& name, bool remap);
// A check set drawn by the system's frame controls, (menu check size + 3)
// square: 0 empty, 1-20 radio buttons and check boxes in the order of the
// check image table (flat or not), 21-24 the buttons copied from buttons.
void CreateSystemCheckImages(classlib::TCustomImageList* list, bool flat,
                             classlib::TCustomImageList* buttons);

// The screen's cursors the unit installs from the program's "LT_HEADERSPLIT"
// and "LT_VERTSPLIT".
inline constexpr classlib::TCursor crHeaderSplit = 63;
inline constexpr classlib::TCursor crVertSplit = 62;

// The nine lists.
enum TCheckImageSet : uint8_t {
  cisLightCheck,
  cisDarkCheck,
  cisLightTick,
  cisDarkTick,
  cisFlat,
  cisXP,
  cisUtilities,
  cisSystemDefault,
  cisSystemFlat,
  cisCount
};

struct TTreeUnitFlags {
  bool MMXAvailable = false;
  bool IsWinNT = false;
  bool IsWin2K = false;
  bool IsWinXP = false;
  bool IsWinVistaOrAbove = false;
  bool OleInitialized = false;
};

// Run by every tree's construction; only the first call does the work (and
// when it fails, the next tree tries again). The lists are freed, the timer
// resolution and OLE given back when the process ends.
void InitializeTreeUnit();
const TTreeUnitFlags& TreeUnitFlags();
// A list of the nine; none before the unit started.
classlib::TCustomImageList* CheckImageSet(TCheckImageSet set);
// The system colours changed: the five remapped check lists and the
// utility list are loaded again.
void ReloadRemappedCheckImages();

}  // namespace kelm::lazytree
