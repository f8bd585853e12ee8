// The header's mouse and keyboard input: it sees the tree's messages first.
// Built: column width tracking by a border drag (with the window updated
// while tracking), header height tracking by the bottom edge, column drag
// past the drag threshold with its drop position, Escape and focus loss
// ending any of them, the split cursors, hover with its timer, clicks with
// any button, the header popup menu and the double click on a border that
// fits that column to its content.
#pragma once

#include "classlib/wintypes.h"

namespace kelm::lazytree {

class TBaseLazyTree;

// Header input states, kept by the tree's header while the mouse works it.
enum THeaderInputState : uint8_t {
  hisColumnWidthTrackPending = 0x01,
  hisColumnWidthTracking = 0x02,
  hisHeightTrackPending = 0x04,
  hisHeightTracking = 0x08,
  hisColumnDragPending = 0x10,
  hisColumnDragging = 0x20,
};

// True when the header consumed the message (its result set).
bool DispatchHeaderMessage(TBaseLazyTree& tree, classlib::TMessage& m);

}  // namespace kelm::lazytree
