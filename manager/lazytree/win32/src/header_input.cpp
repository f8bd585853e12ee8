#include "lazytree/header_input.h"

#include <windows.h>

#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

namespace {

POINT ScreenPoint(LPARAM lp) {
  return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
}

class THeaderInput {
 public:
  explicit THeaderInput(TBaseLazyTree& tree)
      : tree_(tree), header_(*tree.HeaderObject()), layout_(header_.Layout()), wnd_(tree.Handle()) {
    layout_.SyncView();
  }

  bool Dispatch(classlib::TMessage& m) {
    switch (m.Msg) {
      case WM_SETCURSOR:
        return SetCursorMessage(m);
      case WM_NCMOUSEMOVE:
        return Hover(FromScreen(ScreenPoint(m.LParam)));
      case WM_TIMER:
        // The header timer: hover is cleared once the mouse left the header.
        return m.WParam == HeaderTimer && HoverTimer(m);
      case WM_NCLBUTTONDOWN:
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
        return BorderDoubleClick(m, FromScreen(ScreenPoint(m.LParam)));
      case WM_LBUTTONDBLCLK:
        return BorderDoubleClick(m, FromClient(m.LParam));
      case WM_KEYDOWN:
        return m.WParam == VK_ESCAPE && EndTracking(m);
      case WM_KILLFOCUS:
        return EndTracking(m);
      default:
        return false;
    }
  }

 private:
  uint8_t& States() { return header_.InputStates; }

  POINT FromScreen(POINT p) {
    ScreenToClient(wnd_, &p);
    return p;
  }
  static POINT FromClient(LPARAM lp) { return ScreenPoint(lp); }

  // P in client coordinates lies in the header band (above the client area).
  bool InHeader(POINT p) {
    POINT origin{0, 0};
    ClientToScreen(wnd_, &origin);
    RECT window{};
    GetWindowRect(wnd_, &window);
    tree_.ComputeHeaderRect();
    const RECT band = tree_.HeaderRect();
    const POINT w{p.x + origin.x - window.left, p.y + origin.y - window.top};
    return PtInRect(&band, w) != 0;
  }

  bool BorderHit(POINT p) {
    return header_.Options().Contains(hoColumnResize) && layout_.LocateBorderColumn(p.x, p.y) &&
           InHeader(p);
  }

  bool SetCursorMessage(classlib::TMessage& m) {
    if (static_cast<classlib::TComponent&>(tree_).IsDesigning() || States() != 0) {
      m.Result = 1;
      return true;
    }
    POINT p{};
    GetCursorPos(&p);
    if (!BorderHit(FromScreen(p))) return false;
    SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
    m.Result = 1;
    return true;
  }

  bool Hover(POINT p) {
    if (!InHeader(p)) return false;
    if (header_.UpdateHoverColumn(p.x, p.y)) {
      RepaintNow();
      SetTimer(wnd_, HeaderTimer, 50, nullptr);
    }
    return false;
  }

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
    if (!nonClient && static_cast<classlib::TComponent&>(tree_).IsDesigning()) return false;
    if (BorderHit(p)) {
      layout_.HoverIndex = -1;
      const int column = layout_.TrackIndex;
      if (tree_.OnBeforeColumnWidthTracking)
        tree_.OnBeforeColumnWidthTracking(&header_, column, TShiftState{});
      States() |= hisColumnWidthTrackPending;
      SetCapture(wnd_);
      m.Result = 0;
      return true;
    }
    if (!nonClient || !InHeader(p)) return false;
    header_.UpdatePressedColumn(p.x, p.y);
    RepaintNow();
    tree_.DoHeaderMouseDown(TMouseButton::mbLeft, TShiftState{}, p.x, p.y + header_.Height());
    m.Result = 0;
    return true;
  }

  bool Track(classlib::TMessage& m, POINT p) {
    if ((States() & (hisColumnWidthTrackPending | hisColumnWidthTracking)) == 0) return false;
    States() = hisColumnWidthTracking;
    const int column = layout_.TrackIndex;
    if (!layout_.ColumnIndexValid(column)) return false;
    bool allowed = true;
    POINT point = p;
    if (tree_.OnColumnWidthTracking)
      tree_.OnColumnWidthTracking(&header_, column, TShiftState{}, point, p, allowed);
    if (allowed) {
      const int width =
          layout_.View.Mirrored ? layout_.TrackPointX - point.x : point.x - layout_.TrackPointX;
      header_.Columns()->Items(column)->SetWidth(width);
      // The user sees the width follow the mouse, not after the release.
      RedrawWindow(wnd_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    }
    m.Result = 0;
    return true;
  }

  bool ButtonUp(classlib::TMessage& m, POINT p, bool nonClient) {
    if (States() != 0) {
      ReleaseCapture();
      FinishTracking();
      m.Result = 0;
      return true;
    }
    if (!nonClient || !InHeader(p)) return false;
    header_.ProcessHeaderClick(p.x, p.y, 0, false, false);
    tree_.DoHeaderMouseUp(TMouseButton::mbLeft, TShiftState{}, p.x, p.y + header_.Height());
    layout_.DownIndex = -1;
    RepaintNow();
    m.Result = 0;
    return true;
  }

  bool BorderDoubleClick(classlib::TMessage& m, POINT p) {
    if (!header_.Options().Contains(hoDblClickResize) || !BorderHit(p)) return false;
    const int column = layout_.TrackIndex;
    if (!layout_.ColumnIndexValid(column)) return false;
    const int position = static_cast<int>(layout_.Column(column).Position);
    header_.FitColumnsToContent(true, smaUseColumnOption, position, position);
    RepaintNow();
    m.Result = 0;
    return true;
  }

  bool EndTracking(classlib::TMessage& m) {
    if (States() == 0) return false;
    ReleaseCapture();
    FinishTracking();
    m.Result = 0;
    return true;
  }

  void FinishTracking() {
    const bool tracked = (States() & hisColumnWidthTracking) != 0;
    const int column = layout_.TrackIndex;
    States() = 0;
    layout_.TrackIndex = -1;
    if (tracked && tree_.OnAfterColumnWidthTracking)
      tree_.OnAfterColumnWidthTracking(&header_, column);
    RepaintNow();
  }

  void RepaintNow() {
    RedrawWindow(wnd_, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE);
  }

  TBaseLazyTree& tree_;
  TLTHeader& header_;
  THeaderLayout& layout_;
  HWND wnd_;
};

}  // namespace

bool DispatchHeaderMessage(TBaseLazyTree& tree, classlib::TMessage& m) {
  // A tree being destroyed has let its header go.
  if (static_cast<classlib::TComponent&>(tree).IsDestroying() || !tree.HandleAllocated() ||
      !tree.HeaderObject()->Options().Contains(hoVisible))
    return false;
  return THeaderInput(tree).Dispatch(m);
}

}  // namespace kelm::lazytree
