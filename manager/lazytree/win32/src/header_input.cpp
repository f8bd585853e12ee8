/*
 * Handles mouse and keyboard input on the tree's header. For each message,
 * TLTHeader::DispatchHeaderMessage builds a short-lived THeaderInput, whose Dispatch routes it to
 * the hover, press, move, release, double-click and menu handlers. Non-client messages carry
 * screen points that are turned into client coordinates, where the header band lies above y 0.
 * Client messages arrive while the mouse is captured. State that lasts between messages lives in
 * the header's InputStates bits, its Drag record and the layout's hover, down and track indexes. A
 * press sets a pending bit and captures the mouse; the first move turns it into width or height
 * tracking or a column drag. Release, Escape or losing focus ends it. A true result means handled,
 * with m.Result set.
 */
#include "lazytree/header_input.h"

#include <windows.h>

#include <cstdlib>

#include "classlib/forms.h"
#include "classlib/menus.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/drag_image.h"
#include "lazytree/header_painter.h"

namespace kelm::lazytree {

namespace {

constexpr uint8_t kWidthStates = hisColumnWidthTrackPending | hisColumnWidthTracking;
constexpr uint8_t kHeightStates = hisHeightTrackPending | hisHeightTracking;
// The width and height bits, pending or tracking. Column-drag bits stay out because they have
// their own path in Track and EndTracking.
constexpr uint8_t kTrackStates = kWidthStates | kHeightStates;

POINT ScreenPoint(LPARAM lp) {
  // The casts to short keep negative coordinates signed, e.g. a low word of 0xFFF6 gives -10. The
  // function also unpacks client points through FromClient.
  return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
}

class THeaderInput {
 public:
  THeaderInput(TLTHeader& header, TBaseLazyTree& tree)
      : tree_(tree), header_(header), layout_(header_.Layout()), wnd_(tree.Handle()) {
    // The layout's view is synced before any handler reads it.
    layout_.SyncView();
  }

  bool Dispatch(classlib::TMessage& m) {
    switch (m.Msg) {
      case WM_SETCURSOR:
        return SetCursorMessage(m);
      case WM_NCMOUSEMOVE:
        return Hover(m, FromScreen(ScreenPoint(m.LParam)));
      case WM_TIMER:
        // The header timer: hover is cleared once the mouse left the header.
        return m.WParam == HeaderTimer && HoverTimer(m);
      case WM_NCLBUTTONDOWN:
        // The press point is kept in screen coordinates. The drag threshold check and
        // StartColumnDrag use it later.
        header_.Drag.StartX = ScreenPoint(m.LParam).x;
        header_.Drag.StartY = ScreenPoint(m.LParam).y;
        return ButtonDown(m, FromScreen(ScreenPoint(m.LParam)), true);
      case WM_LBUTTONDOWN:
        return ButtonDown(m, FromClient(m.LParam), false);
      case WM_MOUSEMOVE:
        return Track(m, FromClient(m.LParam));
      case WM_NCLBUTTONUP:
        return ButtonUp(m, FromScreen(ScreenPoint(m.LParam)), true);
      case WM_LBUTTONUP:
        return ButtonUp(m, FromClient(m.LParam), false);
      case WM_NCLBUTTONDBLCLK:
      case WM_NCRBUTTONDBLCLK:
      case WM_NCMBUTTONDBLCLK:
        return DoubleClick(m, FromScreen(ScreenPoint(m.LParam)));
      case WM_LBUTTONDBLCLK:
        return DoubleClick(m, FromClient(m.LParam));
      case WM_NCRBUTTONDOWN:
      case WM_NCMBUTTONDOWN:
        return OtherButtonDown(m, FromScreen(ScreenPoint(m.LParam)));
      case WM_NCRBUTTONUP:
        return RightButtonUp(m, FromScreen(ScreenPoint(m.LParam)));
      case WM_NCMBUTTONUP:
        return MiddleButtonUp(FromScreen(ScreenPoint(m.LParam)));
      case WM_KEYDOWN:
        // Only Escape ends tracking; other keys go on to the tree.
        return m.WParam == VK_ESCAPE && EndTracking(m);
      case WM_KILLFOCUS:
        return EndTracking(m);
      default:
        return false;
    }
  }

 private:
  // The bits live on the header, so they last across the THeaderInput built for each message.
  uint8_t& States() { return header_.InputStates; }
  bool Designing() { return static_cast<classlib::TComponent&>(tree_).IsDesigning(); }

  POINT FromScreen(POINT p) {
    ScreenToClient(wnd_, &p);
    return p;
  }
  static POINT FromClient(LPARAM lp) { return ScreenPoint(lp); }
  POINT ToScreen(POINT p) {
    ClientToScreen(wnd_, &p);
    return p;
  }

  // P in client coordinates lies in the header band (above the client area).
  bool InHeader(POINT p) { return header_.PointInHeader(p.x, p.y); }

  // The header's bottom edge, two pixels either side, is its height handle.
  bool HeightHandleHit(POINT p) {
    return header_.Options().Contains(hoHeightResize) && header_.PointOnHeaderBottomEdge(p.x, p.y);
  }

  // After LocateBorderColumn succeeds, layout_.TrackIndex is taken as the column whose border is
  // hit.
  bool BorderHit(POINT p) {
    if (!header_.Options().Contains(hoColumnResize) || !header_.LocateBorderColumn(p.x, p.y))
      return false;
    if (InHeader(p)) return true;
    // In the rows only the edge between the fixed and the scrolling columns
    // is a handle, and only down to the last row.
    if (p.y < 0 || p.y > tree_.RangeY) return false;
    const int tracked = layout_.TrackIndex;
    if (!layout_.ColumnIndexValid(tracked) || !layout_.Column(tracked).Options.Contains(coFixed))
      return false;
    bool passed = false;
    // Walks columns in display order. The first visible valid column after the tracked one
    // decides. Example: A and B fixed, C not; tracking A meets fixed B and returns false, tracking
    // B meets C and returns true. A tracked last column returns false.
    for (int position = 0; position < layout_.Count(); ++position) {
      const int c = layout_.ColumnAtPosition(position);
      if (!layout_.ColumnIndexValid(c)) continue;
      if (passed && layout_.Column(c).Visible())
        return !layout_.Column(c).Options.Contains(coFixed);
      if (c == tracked) passed = true;
    }
    return false;
  }

  bool SetCursorMessage(classlib::TMessage& m) {
    // While tracking, or in the designer, the cursor is kept as it is; a Result of 1 ends default
    // handling.
    if (Designing() || States() != 0) {
      m.Result = 1;
      return true;
    }
    POINT p{};
    GetCursorPos(&p);
    p = FromScreen(p);
    const HCURSOR standard = classlib::Screen->Cursors(classlib::crDefault);
    HCURSOR cursor = classlib::Screen->Cursors(tree_.Cursor());
    if (HeightHandleHit(p))
      cursor = classlib::Screen->Cursors(classlib::crVSplit);
    else if (BorderHit(p))
      cursor = classlib::Screen->Cursors(classlib::crHSplit);
    if (tree_.OnGetHeaderCursor) {
      HICON asked = cursor;
      tree_.OnGetHeaderCursor(&header_, asked);
      cursor = asked;
    }
    // When the cursor is the default one, false lets the window's normal handling set it.
    if (cursor == standard) return false;
    SetCursor(cursor);
    m.Result = 1;
    return true;
  }

  bool Hover(const classlib::TMessage& m, POINT p) {
    // The tree hears every non-client move, with y shifted so the header's top is 0. Example:
    // height 20 and client y -15 report y 5.
    tree_.DoHeaderMouseMove(TBaseLazyTree::ReadShiftKeys(), p.x, p.y + header_.Height());
    if (!InHeader(p)) return false;
    // Work happens only when the hover column changes. The function always returns false, so
    // default handling also runs.
    if (header_.UpdateHoverColumn(p.x, p.y)) {
      RepaintNow();
      SetTimer(wnd_, HeaderTimer, 50, nullptr);
      // The library's hints see only client moves; over the header the
      // column's hint needs this move, with the point in client terms.
      if (header_.Options().Contains(hoShowHint) && classlib::Application) {
        POINT client = ScreenPoint(m.LParam);
        ScreenToClient(wnd_, &client);
        classlib::TMessage hint = m;
        hint.LParam = MAKELPARAM(client.x, client.y);
        classlib::Application->HintMouseMessage(&tree_, hint);
      }
    }
    return false;
  }

  // Polls while the header timer runs, every 50 ms. Once the cursor is outside the header, the
  // timer stops and the hover, click and down indexes are cleared.
  bool HoverTimer(classlib::TMessage& m) {
    POINT p{};
    GetCursorPos(&p);
    if (InHeader(FromScreen(p))) return false;
    KillTimer(wnd_, HeaderTimer);
    layout_.HoverIndex = -1;
    layout_.ClickIndex = -1;
    layout_.DownIndex = -1;
    RepaintNow();
    m.Result = 0;
    return true;
  }

  bool ButtonDown(classlib::TMessage& m, POINT p, bool nonClient) {
    // In the designer, client presses go to the designer instead.
    if (!nonClient && Designing()) return false;
    tree_.LeaveScrollAndEditPending();
    const TShiftState shift = TBaseLazyTree::ReadShiftKeys();
    // The height handle is checked before column borders, so where both are hit, height tracking
    // wins. The mouse is captured so that later moves and the release come as client messages.
    if (HeightHandleHit(p)) {
      layout_.HoverIndex = -1;
      header_.DoBeforeHeaderHeightTracking(shift);
      States() |= hisHeightTrackPending;
      SetCapture(wnd_);
      m.Result = 0;
      return true;
    }
    if (BorderHit(p)) {
      layout_.HoverIndex = -1;
      const int column = layout_.TrackIndex;
      header_.DoBeforeColumnWidthTracking(column, shift);
      States() |= hisColumnWidthTrackPending;
      SetCapture(wnd_);
      m.Result = 0;
      return true;
    }
    // A client press that misses both handles is not the header's.
    if (!nonClient || !InHeader(p)) return false;
    const int column = header_.UpdatePressedColumn(p.x, p.y);
    // A drag only becomes pending with hoDrag set and a draggable column; otherwise the press just
    // repaints.
    if (header_.Options().Contains(hoDrag) && layout_.ColumnIndexValid(column) &&
        layout_.Column(column).Options.Contains(coDraggable)) {
      States() |= hisColumnDragPending;
      SetCapture(wnd_);
    }
    RepaintNow();
    tree_.DoHeaderMouseDown(TMouseButton::mbLeft, shift, p.x, p.y + header_.Height());
    m.Result = 0;
    return true;
  }

  bool Track(classlib::TMessage& m, POINT p) {
    // The first move after a pending press replaces all bits with a single tracking state. If
    // width and height bits were both set, width wins.
    if ((States() & kTrackStates) != 0) {
      KillTimer(wnd_, HeaderTimer);
      if ((States() & kWidthStates) != 0) {
        States() = hisColumnWidthTracking;
        TrackWidth(p);
      } else {
        States() = hisHeightTracking;
        TrackHeight(p);
      }
      m.Result = 0;
      return true;
    }
    const POINT screen = ToScreen(p);
    if ((States() & hisColumnDragPending) != 0) {
      // Besides the threshold, the drag starts only if DoHeaderDragging allows it for the pressed
      // column.
      if (!header_.Options().Contains(hoDrag) || !tree_.DoHeaderDragging(layout_.DownIndex))
        return false;
      const int threshold = classlib::Screen->DragThreshold();
      // Both axes must stay inside the system threshold to keep the drag pending. Example:
      // threshold 4 and a press at x 100: a move to 103 stays pending, a move to 105 starts the
      // drag.
      if (std::abs(screen.x - header_.Drag.StartX) <= threshold &&
          std::abs(screen.y - header_.Drag.StartY) <= threshold)
        return false;
      KillTimer(wnd_, HeaderTimer);
      const int pressed = layout_.DownIndex;
      layout_.DownIndex = -1;
      layout_.HoverIndex = -1;
      if (layout_.ColumnIndexValid(pressed)) RepaintNow();
      StartColumnDrag();
      // The pending bit is replaced by the dragging bit and other bits are kept.
      States() = (States() & ~hisColumnDragPending) | hisColumnDragging;
    }
    if ((States() & hisColumnDragging) == 0) return false;
    MoveColumnDrag(screen);
    m.Result = 0;
    return true;
  }

  void TrackWidth(POINT p) {
    const int column = layout_.TrackIndex;
    if (!layout_.ColumnIndexValid(column)) return;
    if (!header_.DoColumnWidthTracking(column, TBaseLazyTree::ReadShiftKeys(), layout_.TrackPointX,
                                       layout_.TrackPointY, p.x, p.y))
      return;
    // Width is measured from TrackPointX, leftward in a mirrored layout. Example: TrackPointX 200
    // and mouse at 260 give 60; mirrored, a mouse at 140 gives 60.
    const int width = layout_.View.Mirrored ? layout_.TrackPointX - p.x : p.x - layout_.TrackPointX;
    header_.Columns()->Items(column)->SetWidth(width);
    // The user sees the width follow the mouse, not after the release.
    RedrawWindow(wnd_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  }

  // P is relative to the client area's top, which is the header's bottom:
  // its Y is how far the edge moved.
  void TrackHeight(POINT p) {
    int x = p.x, y = p.y;
    // The handler may change x and y. An edge that has not moved changes nothing.
    if (!header_.DoHeaderHeightTracking(x, y, TBaseLazyTree::ReadShiftKeys()) || y == 0) return;
    header_.SetHeight(header_.Height() + y);
  }

  // The column under the press is the one dragged; its picture is the
  // header painted with the origin at the column's left edge.
  void StartColumnDrag() {
    const POINT p = FromScreen(POINT{header_.Drag.StartX, header_.Drag.StartY});
    const int column = layout_.ColumnAtPoint(p.x, p.y + header_.Height(), true);
    header_.Drag.Column = column;
    header_.Drag.DropTarget = -1;
    header_.Drag.DropBefore = false;
    if (!layout_.ColumnIndexValid(column)) return;
    int left = 0, right = 0;
    layout_.ColumnEdges(column, left, right);
    tree_.ComputeHeaderRect();
    const RECT band = tree_.HeaderRect();
    const int width = right - left, height = band.bottom - band.top;
    if (width <= 0 || height <= 0) return;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    if (!mem || !picture) {
      // Out of GDI resources: the column is dragged without its picture.
      if (picture) DeleteObject(picture);
      if (mem) DeleteDC(mem);
      return;
    }
    HGDIOBJ old = SelectObject(mem, picture);
    RECT all{0, 0, width, height};
    FillRect(mem, &all, GetSysColorBrush(COLOR_BTNFACE));
    // Shifting the origin lets the header paint in band coordinates while the column's left edge
    // lands at bitmap x 0.
    SetWindowOrgEx(mem, band.left + left, band.top, nullptr);
    PaintHeader(tree_, mem, band, -tree_.EffectiveOffsetX());
    SelectObject(mem, old);
    DeleteDC(mem);
    POINT corner{0, 0};
    ClientToScreen(wnd_, &corner);
    TLTDragImage& image = tree_.HeaderDragImage();
    image.Restriction = header_.Options().Contains(hoRestrictDrag) ? dmrHorizontalOnly : dmrNone;
    // The header band lies Height above the client origin, so this is the column's screen position
    // within the band.
    POINT at{corner.x + left, corner.y - header_.Height()};
    POINT mouse{};
    GetCursorPos(&mouse);
    image.BeginDragPicture(picture, at, mouse, nullptr);
    DeleteObject(picture);
    // The released cell is painted before the picture saves what it covers.
    RedrawWindow(wnd_, nullptr, nullptr, RDW_UPDATENOW);
    image.RevealDragPicture();
  }

  // The drop target follows the column under the mouse and the side of its
  // middle the mouse is on; no column leaves the target as it was.
  void MoveColumnDrag(POINT screen) {
    const POINT p = FromScreen(screen);
    int left = 0, right = 0;
    const int column =
        layout_.ColumnAtPointWithEdges(p.x, p.y + header_.Height(), true, left, right);
    bool changed = false;
    if (layout_.ColumnIndexValid(column)) {
      // Example: edges 100 and 180 give a middle of 140. x 139 drops before, x 140 drops after.
      const bool before = p.x < (left + right) / 2;
      changed = column != header_.Drag.DropTarget || before != header_.Drag.DropBefore;
      header_.Drag.DropTarget = column;
      header_.Drag.DropBefore = before;
    }
    if (changed) RepaintNow();
    // The picture moves on every call and is told when the target changed.
    tree_.HeaderDragImage().MoveDragPicture(screen, changed);
  }

  // Where the dragged column lands: before or after the target, counted
  // with the dragged column taken out of its old place.
  void DropColumn() {
    const int column = header_.Drag.Column;
    const int target = header_.Drag.DropTarget;
    const int old = static_cast<int>(layout_.Column(column).Position);
    const int at = static_cast<int>(layout_.Column(target).Position);
    int position = 0;
    // Example: the column at 1 dropped before the target at 3 goes to 2, which is before the
    // target once 1 is removed. Dropped after it, it goes to 3. From 4, before a target at 1 gives
    // 1, after it gives 2.
    if (header_.Drag.DropBefore)
      position = old < at ? std::max(at - 1, 0) : at;
    else
      position = old < at ? at : at + 1;
    header_.Columns()->Items(column)->SetPosition(static_cast<uint32_t>(position));
    tree_.DoHeaderDragged(column, old);
  }

  void EndColumnDrag(POINT screen) {
    tree_.HeaderDragImage().EndDrag();
    const int column = header_.Drag.Column;
    const int target = header_.Drag.DropTarget;
    RECT window{};
    GetWindowRect(wnd_, &window);
    const bool inside = PtInRect(&window, screen) != 0;
    // A drop inside the window on another column moves the column there. A drop outside the window
    // is reported as dragged out. Dropping on itself or on no target changes nothing.
    if (inside && layout_.ColumnIndexValid(column) && layout_.ColumnIndexValid(target) &&
        target != column)
      DropColumn();
    else if (!inside && layout_.ColumnIndexValid(column))
      tree_.DoHeaderDraggedOut(column, TPoint{screen.x, screen.y});
    header_.Drag.DropTarget = -1;
    header_.Drag.Column = -1;
  }

  bool ButtonUp(classlib::TMessage& m, POINT p, bool nonClient) {
    const uint8_t states = States();
    // With any state bit set, the release ends it wherever the mouse is. Otherwise only non-client
    // releases in the header are handled.
    if (states != 0) {
      ReleaseCapture();
      if ((states & hisColumnDragging) != 0) EndColumnDrag(ToScreen(p));
    } else if (!nonClient || !InHeader(p)) {
      return false;
    }
    const TShiftState shift = TBaseLazyTree::ReadShiftKeys();
    if (nonClient) {
      header_.ProcessHeaderClick(p.x, p.y, 0, false, false);
      tree_.DoHeaderMouseUp(TMouseButton::mbLeft, shift, p.x, p.y + header_.Height());
    } else {
      // A captured client release counts as a click only if a column was pressed.
      if (layout_.DownIndex >= 0) header_.ProcessHeaderClick(p.x, p.y, 0, false, false);
      tree_.DoHeaderMouseUp(TMouseButton::mbLeft, shift, p.x, p.y);
    }
    // Runs after every handled release, including pending presses that never moved.
    FinishTracking();
    m.Result = 0;
    return true;
  }

  bool DoubleClick(classlib::TMessage& m, POINT p) {
    // A double click on the height handle may, if the handler allows, set the height to MinHeight.
    if (header_.Options().Contains(hoHeightDblClickResize) && HeightHandleHit(p) &&
        header_.DefaultHeight() > 0) {
      if (header_.DoHeaderHeightDblClickResize(p.x, p.y, TBaseLazyTree::ReadShiftKeys()) &&
          header_.DefaultHeight() > 0)
        header_.SetHeight(header_.MinHeight());
      m.Result = 0;
      return true;
    }
    const bool left = m.Msg == WM_NCLBUTTONDBLCLK || m.Msg == WM_LBUTTONDBLCLK;
    if (left && header_.Options().Contains(hoDblClickResize) && BorderHit(p)) {
      const int column = layout_.TrackIndex;
      if (!layout_.ColumnIndexValid(column)) return false;
      if (header_.DoColumnWidthDblClickResize(column, p.x, p.y, TBaseLazyTree::ReadShiftKeys())) {
        const int position = static_cast<int>(layout_.Column(column).Position);
        // Fits only the double-clicked column, passing its own position as both ends of the range.
        header_.FitColumnsToContent(true, smaUseColumnOption, position, position);
        RepaintNow();
      }
      m.Result = 0;
      return true;
    }
    // Other double clicks in the header are reported as clicks with both flags set. False lets
    // default handling see them as well.
    if (m.Msg != WM_LBUTTONDBLCLK && InHeader(p)) {
      const uint8_t button = m.Msg == WM_NCRBUTTONDBLCLK   ? uint8_t(TMouseButton::mbRight)
                             : m.Msg == WM_NCMBUTTONDBLCLK ? uint8_t(TMouseButton::mbMiddle)
                                                           : uint8_t(TMouseButton::mbLeft);
      header_.ProcessHeaderClick(p.x, p.y, button, true, true);
    }
    return false;
  }

  bool OtherButtonDown(classlib::TMessage& m, POINT p) {
    // Only reports the press; the message goes on to default handling.
    if (InHeader(p))
      tree_.DoHeaderMouseDown(
          m.Msg == WM_NCRBUTTONDOWN ? TMouseButton::mbRight : TMouseButton::mbMiddle,
          TBaseLazyTree::ReadShiftKeys(), p.x, p.y + header_.Height());
    return false;
  }

  // A right click on the header pops the header's own menu up, or the one
  // the tree's handler gives for that column.
  bool RightButtonUp(classlib::TMessage& m, POINT p) {
    if (Designing() || !InHeader(p)) return false;
    header_.ProcessHeaderClick(p.x, p.y, uint8_t(TMouseButton::mbRight), true, false);
    tree_.DoHeaderMouseUp(TMouseButton::mbRight, TBaseLazyTree::ReadShiftKeys(), p.x,
                          p.y + header_.Height());
    // The pressed and tracked indexes are cleared whether or not a menu appears.
    layout_.DownIndex = -1;
    layout_.TrackIndex = -1;
    classlib::TPopupMenu* menu = header_.PopupMenu();
    // The header's own menu takes precedence. DoGetPopupMenu is asked only without one, given the
    // column under the point, which may be invalid.
    if (menu == nullptr) {
      const int column = layout_.ColumnAtPoint(p.x, p.y + header_.Height(), true);
      menu = header_.DoGetPopupMenu(column, p.x, p.y + header_.Height());
    }
    if (menu == nullptr) return false;
    KillTimer(wnd_, ScrollTimer);
    KillTimer(wnd_, HeaderTimer);
    layout_.HoverIndex = -1;
    menu->SetPopupComponent(&tree_);
    const POINT screen = ScreenPoint(m.LParam);
    // The menu appears at the message's screen point, not at the converted p.
    menu->Popup(screen.x, screen.y);
    m.Result = 0;
    return true;
  }

  bool MiddleButtonUp(POINT p) {
    if (!InHeader(p)) return false;
    header_.ProcessHeaderClick(p.x, p.y, uint8_t(TMouseButton::mbMiddle), true, false);
    tree_.DoHeaderMouseUp(TMouseButton::mbMiddle, TBaseLazyTree::ReadShiftKeys(), p.x,
                          p.y + header_.Height());
    layout_.DownIndex = -1;
    return false;
  }

  bool EndTracking(classlib::TMessage& m) {
    // A column drag is cancelled without moving anything. Other tracking ends as a release would,
    // so the After handlers still run. A press that is only drag-pending is left to its release.
    if ((States() & hisColumnDragging) != 0) {
      ReleaseCapture();
      tree_.HeaderDragImage().EndDrag();
      States() = 0;
      header_.Drag.DropTarget = -1;
      header_.Drag.Column = -1;
      RepaintNow();
      m.Result = 0;
      return true;
    }
    if ((States() & kTrackStates) == 0) return false;
    ReleaseCapture();
    FinishTracking();
    m.Result = 0;
    return true;
  }

  void FinishTracking() {
    // The bits are read before they are cleared, and the After handlers run only after the reset.
    // A press that never moved calls neither handler.
    const bool widthTracked = (States() & hisColumnWidthTracking) != 0;
    const bool heightTracked = (States() & hisHeightTracking) != 0;
    const int column = layout_.TrackIndex;
    States() = 0;
    layout_.TrackIndex = -1;
    layout_.DownIndex = -1;
    if (widthTracked) header_.DoAfterColumnWidthTracking(column);
    if (heightTracked) header_.DoAfterHeaderHeightTracking();
    RepaintNow();
  }

  void RepaintNow() {
    // Invalidates the frame, where the header is painted, and the client area without erasing.
    // Painting waits for the next paint message, unlike TrackWidth's RDW_UPDATENOW.
    RedrawWindow(wnd_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE);
  }

  // References borrowed from the caller for a single message.
  TBaseLazyTree& tree_;
  TLTHeader& header_;
  THeaderLayout& layout_;
  HWND wnd_;
};

}  // namespace

bool TLTHeader::DispatchHeaderMessage(classlib::TMessage& message) {
  // A font change is handled before the tree checks. False lets the tree process it as well.
  if (message.Msg == classlib::CM_PARENTFONTCHANGED) {
    TreeFontChanged();
    return false;
  }
  TBaseLazyTree* tree = Tree();
  // A tree being destroyed has let its header go.
  if (tree == nullptr || static_cast<classlib::TComponent*>(tree)->IsDestroying() ||
      !tree->HandleAllocated() || !Options().Contains(hoVisible))
    return false;
  // Each message gets a new THeaderInput, which syncs the layout's view again.
  return THeaderInput(*this, *tree).Dispatch(message);
}

}  // namespace kelm::lazytree
