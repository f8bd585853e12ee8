// The header's mouse and keyboard input: it sees the tree's messages first.
// Built so far: column width tracking by a border drag (with the window
// updated while tracking), Escape and focus loss ending it, the resize
// cursor over a border, hover with its timer, clicks on a column and the
// double click on a border that fits that column to its content.
#pragma once

#include "classlib/wintypes.h"

namespace kelm::lazytree {

class TBaseLazyTree;

// Header input states, kept by the tree's header while the mouse works it.
enum THeaderInputState : uint8_t {
  hisColumnWidthTrackPending = 0x01,
  hisColumnWidthTracking = 0x02,
};

// True when the header consumed the message (its result set).
bool DispatchHeaderMessage(TBaseLazyTree& tree, classlib::TMessage& m);

}  // namespace kelm::lazytree
