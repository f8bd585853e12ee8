// The header's mouse and keyboard input, the default handling of
// TLTHeader::DispatchHeaderMessage (window_header.h): it sees the tree's
// messages first. Built: column width tracking by a border drag (with the
// window updated while tracking), header height tracking by the bottom
// edge, column drag past the drag threshold with its drop position, Escape
// and focus loss ending any of them, the split cursors, hover with its
// timer, clicks with any button, the header popup menu (the header's own,
// else the tree's answer) and the double click on a border that fits that
// column to its content.
#pragma once

#include <cstdint>

namespace kelm::lazytree {

// Header input states, kept by the tree's header while the mouse works it.
enum THeaderInputState : uint8_t {
  hisColumnWidthTrackPending = 0x01,
  hisColumnWidthTracking = 0x02,
  hisHeightTrackPending = 0x04,
  hisHeightTracking = 0x08,
  hisColumnDragPending = 0x10,
  hisColumnDragging = 0x20,
};

}  // namespace kelm::lazytree
