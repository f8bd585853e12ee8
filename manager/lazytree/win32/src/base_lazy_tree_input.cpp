// The tree's input: presses, releases and double clicks with the states
// they leave pending, the rubber band, hot tracking, the wheel, the keys
// and the incremental search, focus loss and WM_CANCELMODE, the edit,
// scroll and search timers, and the tree-view queries of accessibility
// clients.
#include "lazytree/base_lazy_tree.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "classlib/forms.h"
#include "classlib/resources.h"
#include "lazytree/check_images.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/oleacc_binding.h"
#include "lazytree/tree_hint_window.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

using classlib::ssAlt;
using classlib::ssCtrl;
using classlib::ssShift;
using classlib::TMessage;
using classlib::TMouseButton;

namespace {

constexpr UINT kDlgCodeQuery = 0xB7D0;

// Sign-extends the 16-bit word so that positions left of or above the client area come out
// negative; for example, 0xFFFB gives -5.
int GET_X_LPARAM(LPARAM lp) { return static_cast<short>(LOWORD(lp)); }
int GET_Y_LPARAM(LPARAM lp) { return static_cast<short>(HIWORD(lp)); }

// Alt does not count here; ProcessMouseDown strips it before calling this.
bool NoShiftKey(TShiftState s) { return !s.Contains(ssShift) && !s.Contains(ssCtrl); }

// The same 5-pixel fallback that BeginDrag uses.
int DragThresholdPixels() { return classlib::Screen ? classlib::Screen->DragThreshold() : 5; }

// The band in the selection's terms, corners in order.
TBandRect BandOf(TRect r) {
  TBandRect b;
  b.Left = r.left;
  b.Top = r.top;
  b.Right = r.right;
  b.Bottom = r.bottom;
  return b.Normalized();
}

// Maps each normal check state to its pressed look and returns any other state unchanged, so
// applying it twice gives the same result.
TCheckState PressedForm(TCheckState s) {
  switch (s) {
    case csUncheckedNormal:
      return csUncheckedPressed;
    case csCheckedNormal:
      return csCheckedPressed;
    case csMixedNormal:
      return csMixedPressed;
    default:
      return s;
  }
}

// The inverse of PressedForm: UnpressedForm(PressedForm(s)) equals s for the three normal states.
TCheckState UnpressedForm(TCheckState s) {
  switch (s) {
    case csUncheckedPressed:
      return csUncheckedNormal;
    case csCheckedPressed:
      return csCheckedNormal;
    case csMixedPressed:
      return csMixedNormal;
    default:
      return s;
  }
}

// A column's hint shows at once over a header with columns while no
// tree's hint window is up (the first hint over the header).
bool HeaderHintAtOnce(TBaseLazyTree& tree) {
  TLTHeader& header = *tree.HeaderObject();
  if (!NoTreeHintWindow() || header.Columns()->Count() == 0 ||
      !header.Options().Contains(hoShowHint) || !tree.HandleAllocated())
    return false;
  POINT p{};
  RECT window{};
  // The cursor is made window-relative, because HeaderRect is laid out in window coordinates.
  if (!GetCursorPos(&p) || !GetWindowRect(tree.Handle(), &window)) return false;
  tree.ComputeHeaderRect();
  const TRect band = tree.HeaderRect();
  const RECT r{band.left, band.top, band.right, band.bottom};
  return PtInRect(&r, POINT{p.x - window.left, p.y - window.top}) != 0;
}

}  // namespace

// Drops every reference this part of the tree keeps to the node before the base frees it. These
// are the search start, the drag list, the height-tracking node and a pending check node; the
// pending states of the last two go as well.
void TBaseLazyTree::DoFreeNode(PLazyNode node) {
  if (node == searchStart_) searchStart_ = nullptr;
  if (!dragSelection_.empty())
    dragSelection_.erase(std::remove(dragSelection_.begin(), dragSelection_.end(), node),
                         dragSelection_.end());
  if (node == trackNode_) {
    trackNode_ = nullptr;
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
  }
  if (node == checkNode_) {
    checkNode_ = nullptr;
    DoStateChange({}, {tsMouseCheckPending, tsKeyCheckPending});
  }
  TLazyTreeView::DoFreeNode(node);
}

// Autoscroll needs toAutoScroll and one of the moving states, so plain hovering never scrolls.
bool TBaseLazyTree::AutoScrollAllowed() {
  const TLazyTreeStates moving{tsDrawSelecting, tsOLEDragging, tsNativeDragging, tsWheelPanning,
                               tsWheelScrolling};
  return treeOptions_->AutoOptions().Contains(toAutoScroll) && !(States() * moving).Empty();
}

// The input messages, one line each; false hands the message to the
// window's other parts.
bool TBaseLazyTree::InputMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      return InputLeftButtonDown(m);
    case WM_LBUTTONUP:
      return InputLeftButtonUp(m);
    case WM_LBUTTONDBLCLK:
      return InputLeftDoubleClick(m);
    case WM_RBUTTONDOWN:
      return InputRightButtonDown(m);
    case WM_RBUTTONUP:
      return InputRightButtonUp(m);
    case WM_RBUTTONDBLCLK:
      return InputRightDoubleClick(m);
    case WM_MBUTTONDOWN:
      return InputMiddleButtonDown(m);
    case WM_MBUTTONUP:
      return InputMiddleButtonUp(m);
    case WM_MBUTTONDBLCLK:
      return InputMiddleDoubleClick(m);
    case WM_NCDESTROY:
      // WM_NCDESTROY answers false after its cleanup, so the default handling still sees it.
      return InputNCDestroy(m);
    case WM_MOUSEMOVE:
      return InputMouseMove(m);
    case classlib::CM_MOUSEWHEEL:
      return InputWheel(m);
    case WM_KEYDOWN:
      return InputKeyDown(m);
    case WM_KEYUP:
      return InputKeyUp(m);
    case WM_CHAR:
      return InputChar(m);
    case WM_GETDLGCODE:
      return InputGetDlgCode(m);
    case WM_SETFOCUS:
      return InputSetFocus(m);
    case WM_KILLFOCUS:
      return InputKillFocus(m);
    case WM_CANCELMODE:
      return InputCancelMode(m);
    case WM_CONTEXTMENU:
      return InputContextMenu(m);
    case WM_TIMER:
      return InputTimer(m);
    case classlib::CM_MOUSELEAVE:
      return InputMouseLeave(m);
    case classlib::CM_HINTSHOW:
      return InputHintShow(m);
    case classlib::CM_HINTSHOWPAUSE:
      return InputHintShowPause(m);
    case WM_SETCURSOR:
      return InputSetCursor(m);
    case kDlgCodeQuery:
      return InputDlgCodeQuery(m);
    case TVM_GETITEMRECT:
    case TVM_GETNEXTITEM:
    case TVM_GETITEMA:
      return InputTreeViewQuery(m);
    case WM_GETOBJECT:
      return InputGetObject(m);
    default:
      return false;
  }
}

// The class library's handling (OnMouseDown and the like), then the tree's
// step at the hit when the button selects.
void TBaseLazyTree::PressAndStep(TMessage& m, bool selects, TPressStep step) {
  // An automatic drag is the tree's to begin (from the press's step), not
  // the class library's at every press.
  const bool automatic = m.Msg == WM_LBUTTONDOWN &&
                         DragMode() == classlib::TDragMode::dmAutomatic &&
                         DragKind() == classlib::TDragKind::dkDrag && !IsDesigning();
  // Automatic mode is switched off for the default handling only; the tree's own step then decides
  // whether a drag begins.
  if (automatic) SetDragMode(classlib::TDragMode::dmManual);
  {
    // The guard restores automatic mode even if the default handling throws.
    classlib::TScopeExit cleanup([&] {
      if (automatic) SetDragMode(classlib::TDragMode::dmAutomatic);
    });
    TCustomControl::WndProc(m);
  }
  if (!selects) return;
  THitInfo hit;
  // The hit is tested after the class library's handlers have run, at the message's position.
  GetHitTestInfoAt(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam), true, hit);
  (this->*step)(m, hit);
}

bool TBaseLazyTree::InputLeftButtonDown(TMessage& m) {
  // The button state is set before the default handling, so handlers run from it already see
  // tsLeftButtonDown.
  DoStateChange({tsLeftButtonDown});
  PressAndStep(m, true, &TBaseLazyTree::ProcessMouseDown);
  return true;
}

bool TBaseLazyTree::InputLeftButtonUp(TMessage& m) {
  // Height tracking ends with the left release.
  DoStateChange({}, {tsLeftButtonDown, tsNodeHeightTracking, tsNodeHeightTrackPending});
  THitInfo hit;
  GetHitTestInfoAt(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam), true, hit);
  // The tree's release step runs before the class library's, so OnMouseUp sees the selection as
  // the release left it.
  ProcessMouseUp(m, hit);
  TCustomControl::WndProc(m);
  return true;
}

bool TBaseLazyTree::InputLeftDoubleClick(TMessage& m) {
  // tsLeftDblClick is set only while the double click is being handled.
  DoStateChange({tsLeftDblClick});
  PressAndStep(m, true, &TBaseLazyTree::ProcessMouseDblClick);
  DoStateChange({}, {tsLeftDblClick});
  return true;
}

bool TBaseLazyTree::InputRightButtonDown(TMessage& m) {
  DoStateChange({tsRightButtonDown});
  // A right press selects only with toRightClickSelect.
  PressAndStep(m, treeOptions_->SelectionOptions().Contains(toRightClickSelect),
               &TBaseLazyTree::ProcessMouseDown);
  return true;
}

bool TBaseLazyTree::InputRightButtonUp(TMessage& m) {
  const int x = GET_X_LPARAM(m.LParam);
  const int y = GET_Y_LPARAM(m.LParam);
  DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  CancelHint();
  // A band started under a right press ends here when a popup menu is set.
  if (States().Contains(tsDrawSelecting) && PopupMenu()) EndBand();
  TCustomControl::WndProc(m);
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  if (treeOptions_->SelectionOptions().Contains(toRightClickSelect)) ProcessMouseUp(m, hit);
  // Without a PopupMenu property, ShowPopupMenu is called with the hit node, column and release
  // point.
  if (!PopupMenu()) ShowPopupMenu(hit.HitNode, hit.HitColumn, TPoint{x, y});
  return true;
}

bool TBaseLazyTree::InputRightDoubleClick(TMessage& m) {
  DoStateChange({tsRightDblClick});
  PressAndStep(m, treeOptions_->SelectionOptions().Contains(toMiddleClickSelect),
               &TBaseLazyTree::ProcessMouseDblClick);
  DoStateChange({}, {tsRightDblClick});
  return true;
}

bool TBaseLazyTree::InputMiddleButtonDown(TMessage& m) {
  const int x = GET_X_LPARAM(m.LParam);
  const int y = GET_Y_LPARAM(m.LParam);
  DoStateChange({tsMiddleButtonDown});
  TCustomControl::WndProc(m);
  // fits means nothing can scroll in either direction; then a middle press selects (with
  // toMiddleClickSelect) instead of panning.
  const bool fits = ClientWidth() >= RangeX && ClientHeight() >= RangeY;
  // A middle press while already panning takes the else branch and ends the pan.
  if (treeOptions_->MiscOptions().Contains(toWheelPanning) && !Panning() && !fits) {
    BeginPanning(TPoint{x, y});
  } else {
    EndPanning();
    if (treeOptions_->SelectionOptions().Contains(toMiddleClickSelect)) {
      THitInfo hit;
      GetHitTestInfoAt(x, y, true, hit);
      ProcessMouseDown(m, hit);
    }
  }
  return true;
}

bool TBaseLazyTree::InputMiddleButtonUp(TMessage& m) {
  DoStateChange({}, {tsMiddleButtonDown});
  if (Panning()) {
    // Released where it was pressed: panning goes on until the next press.
    if (States().Contains(tsWheelScrolling)) {
      // tsWheelScrolling is still set when the mouse stayed within the threshold of the anchor.
      // Only tsWheelPanning is cleared, so Panning() stays true. When the mouse moved further, the
      // pan followed the held button and ends with it.
      DoStateChange({}, {tsWheelPanning});
    } else {
      EndPanning();
    }
    return true;
  }
  PressAndStep(m, treeOptions_->SelectionOptions().Contains(toMiddleClickSelect),
               &TBaseLazyTree::ProcessMouseUp);
  return true;
}

bool TBaseLazyTree::InputMiddleDoubleClick(TMessage& m) {
  DoStateChange({tsMiddleDblClick});
  PressAndStep(m, treeOptions_->SelectionOptions().Contains(toMiddleClickSelect),
               &TBaseLazyTree::ProcessMouseDblClick);
  DoStateChange({}, {tsMiddleDblClick});
  return true;
}

// Answers false so the message still reaches the default handling once the panning window and
// capture are gone.
bool TBaseLazyTree::InputNCDestroy(TMessage&) {
  EndPanning();
  return false;
}

bool TBaseLazyTree::InputKeyUp(TMessage& m) {
  TCustomControl::WndProc(m);
  // A space release completes a keyboard check only while focus is still on the pressed node;
  // otherwise the box springs back.
  if (m.WParam == VK_SPACE && States().Contains(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    PLazyNode node = checkNode_;
    checkNode_ = nullptr;
    if (node) {
      if (node == FocusedNode()) {
        // The state chosen at press time is applied, not a new one.
        ApplyCheckClick(node, pendingCheckState_);
      } else {
        node->CheckState = UnpressedForm(static_cast<TCheckState>(node->CheckState));
      }
      RepaintNode(node);
    }
  }
  return true;
}

bool TBaseLazyTree::InputChar(TMessage& m) {
  // CommandByKey or Backspace sets tsIncrementalSearchPending on WM_KEYDOWN; the WM_CHAR that
  // follows feeds the search once and clears it.
  if (States().Contains(tsIncrementalSearchPending)) {
    // Our windows are Unicode: the character is already UTF-16.
    ProcessIncrementalSearch(static_cast<char16_t>(m.WParam));
    DoStateChange({}, {tsIncrementalSearchPending});
  }
  TCustomControl::WndProc(m);
  return true;
}

bool TBaseLazyTree::InputGetDlgCode(TMessage& m) {
  // Arrows and characters always come to the tree; Tab comes only with WantTabs.
  m.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (WantTabs ? DLGC_WANTTAB : 0);
  return true;
}

bool TBaseLazyTree::InputSetFocus(TMessage& m) {
  TCustomControl::WndProc(m);
  // With nothing selected and toGhostedIfUnfocused set, no repaint is made here.
  if (SelectedCount() > 0 || !treeOptions_->PaintOptions().Contains(toGhostedIfUnfocused))
    InvalidateAll();
  return true;
}

bool TBaseLazyTree::InputKillFocus(TMessage& m) {
  TCustomControl::WndProc(m);
  CancelHint();
  EndPanning();
  // On focus loss every timer, the search and the button states go, as if all buttons were
  // released.
  ClearPendingInput(false);
  // In that case only the focused node is repainted; otherwise everything is.
  if (SelectedCount() == 0 && treeOptions_->PaintOptions().Contains(toGhostedIfUnfocused)) {
    if (FocusedNode()) InvalidateNode(FocusedNode());
  } else {
    InvalidateAll();
  }
  return true;
}

bool TBaseLazyTree::InputCancelMode(TMessage& m) {
  ClearPendingInput(true);
  TCustomControl::WndProc(m);
  return true;
}

bool TBaseLazyTree::InputContextMenu(TMessage& m) {
  const bool shown = States().Contains(tsPopupMenuShown);
  // Pending click actions are dropped either way; the default handling runs only if the tree has
  // not shown its own menu.
  DoStateChange({}, {tsClearPending, tsEditPending, tsOLEDragPending, tsNativeDragPending});
  if (!shown) TCustomControl::WndProc(m);
  return true;
}

bool TBaseLazyTree::InputTimer(TMessage& m) {
  switch (m.WParam) {
    case ExpandTimer:
      // A drag rested on a collapsed node.
      ExpandDropTarget();
      return true;
    case EditTimer:
      StartEditing();
      return true;
    case ScrollTimer:
      // The scroll timer is shared: while panning it drives PanningTick at the 20 ms that
      // BeginPanning set.
      if (Panning()) {
        PanningTick();
        return true;
      }
      // The first tick after the delay turns pending into scrolling and restarts the timer at
      // AutoScrollInterval.
      if (States().Contains(tsScrollPending)) {
        CancelHint();
        StartTimer(ScrollTimer, AutoScrollInterval);
        DoStateChange({tsScrolling}, {tsScrollPending});
      }
      TimerScroll();
      return true;
    case SearchTimer:
      // On the search timeout the typed text is forgotten, and the next character starts a new
      // search.
      DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
      StopTimer(SearchTimer);
      searchText_.clear();
      searchStart_ = nullptr;
      return true;
    default:
      return false;
  }
}

bool TBaseLazyTree::InputMouseLeave(TMessage& m) {
  // While panning, the mouse may leave the tree; hot and scroll states stay as they are.
  if (!(States() * TLazyTreeStates{tsWheelPanning, tsWheelScrolling}).Empty()) {
    TCustomControl::WndProc(m);
    return true;
  }
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsScrollPending, tsScrolling, tsHint});
  if (hotNode_) {
    PLazyNode old = hotNode_;
    DoHotChange(old, nullptr);
    hotNode_ = nullptr;
    hotColumn_ = NoColumn;
    const TLTPaintOptions paint = treeOptions_->PaintOptions();
    if (paint.Contains(toHotTrack) || treeOptions_->MiscOptions().Contains(toCheckSupport))
      InvalidateNode(old);
  }
  TCustomControl::WndProc(m);
  return true;
}

bool TBaseLazyTree::InputHintShowPause(TMessage& m) {
  // The int the message points to is set to 0, which removes the pause before the hint.
  if (HeaderHintAtOnce(*this) && m.LParam) *reinterpret_cast<int*>(m.LParam) = 0;
  // A cut-off cell's tooltip shows at once.
  if (HintMode == hmTooltip && m.LParam) *reinterpret_cast<int*>(m.LParam) = 0;
  return true;
}

bool TBaseLazyTree::InputDlgCodeQuery(TMessage& m) {
  m.Result = 1;
  return true;
}

bool TBaseLazyTree::InputGetObject(TMessage& m) {
  // The binding and the factory run; no provider is registered, so no
  // accessible object comes back and the default answer (0) stands.
  if (AccessibilityFactory() != nullptr && static_cast<LONG>(m.LParam) == OBJID_CLIENT) {
    m.Result = 0;
    return true;
  }
  TCustomControl::WndProc(m);
  return true;
}

// Shared by focus loss (false) and WM_CANCELMODE (true). Both stop every timer and forget the
// search; they differ in which states they clear.
void TBaseLazyTree::ClearPendingInput(bool cancelMode) {
  for (int id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer}) StopTimer(id);
  searchText_.clear();
  searchStart_ = nullptr;
  if (cancelMode) {
    DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsEditPending,
                       tsIncrementalSearching, tsOLEDragPending, tsNativeDragPending});
  } else {
    DoStateChange(
        {}, {tsEditPending, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching,
             tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown, tsOLEDragPending, tsScrolling,
             tsScrollPending, tsNativeDragPending});
  }
  // A check held down by the mouse or the space bar is not given.
  if (checkNode_ &&
      (cancelMode ||
       !(States() * TLazyTreeStates{tsMouseCheckPending, tsKeyCheckPending}).Empty())) {
    checkNode_->CheckState = UnpressedForm(static_cast<TCheckState>(checkNode_->CheckState));
    InvalidateNode(checkNode_);
    checkNode_ = nullptr;
    DoStateChange({}, {tsMouseCheckPending, tsKeyCheckPending});
  }
  if (cancelMode && MouseCapture()) SetMouseCapture(false);
  if (!cancelMode && MouseCapture()) SetMouseCapture(false);
  // Both paths end the band and the selection states left from the press.
  DoStateChange({}, {tsDrawSelPending, tsDrawSelecting, tsClearPending, tsToggleFocusedSelection});
}

// A check box held down: the state it will take shows pressed until the
// release (or the space bar's) applies it.
void TBaseLazyTree::PressCheck(PLazyNode node, TLazyTreeState pendingState) {
  // A press while another check is pending is ignored, as is a press on a disabled node.
  const TLazyTreeStates pending{tsMouseCheckPending, tsKeyCheckPending};
  if (!(States() * pending).Empty() || node->Has(nsDisabled)) return;
  // The new state is chosen now from the check type and current state; if DoChecking vetoes it,
  // nothing becomes pending.
  TCheckState state = NextCheckState(static_cast<TCheckType>(node->CheckType),
                                     static_cast<TCheckState>(node->CheckState));
  if (!DoChecking(node, state)) return;
  DoStateChange({pendingState});
  checkNode_ = node;
  pendingCheckState_ = state;
  // The node shows the pressed form of its current state; the new state is applied only on
  // release.
  node->CheckState = PressedForm(static_cast<TCheckState>(node->CheckState));
  RepaintNode(node);
}

void TBaseLazyTree::ProcessMouseDown(TMessage& m, THitInfo& hit) {
  const TLTSelectionOptions selection = treeOptions_->SelectionOptions();
  const TLTMiscOptions misc = treeOptions_->MiscOptions();
  const int x = GET_X_LPARAM(m.LParam);
  const int y = GET_Y_LPARAM(m.LParam);
  if (Panning()) {
    EndPanning();
    return;
  }
  if (States().Contains(tsEditPending)) {
    StopTimer(EditTimer);
    DoStateChange({}, {tsEditPending});
  }
  // A running edit that refuses to end swallows the press.
  if (States().Contains(tsEditing) && !EndEditing()) return;
  if (!Focused() && CanFocus()) {
    SetFocus();
    // Taking focus may change the view, so the hit is tested again.
    GetHitTestInfoAt(x, y, true, hit);
  }
  // Kept so ProcessMouseUp and ProcessMouseDblClick fire column clicks only when press and release
  // hit the same column.
  headerClickIndex_ = hit.HitColumn;

  const uint32_t pos = hit.HitPositions;
  const bool onLabel = (pos & HitOnLabel) != 0;
  const THeaderLayout& layout = header_->Layout();
  bool columnChanged = false;
  TColumnIndex newColumn = focusedColumn_;
  // The focused column changes only on a label hit or in full-row and grid modes. A column that
  // cannot take focus keeps the old one.
  if (onLabel || selection.Contains(toFullRowSelect) || misc.Contains(toGridExtensions)) {
    columnChanged = hit.HitColumn != focusedColumn_;
    newColumn = selection.Contains(toExtendedFocus) ? hit.HitColumn : HeaderMainColumn();
    if (layout.ColumnIndexValid(newColumn) && !layout.ColumnCanTakeFocus(newColumn)) {
      columnChanged = false;
      newColumn = focusedColumn_;
    }
  }
  if (newColumn == focusedColumn_) columnChanged = false;

  TShiftState shift = classlib::MouseShiftState(m.WParam);
  const bool altPressed = shift.Contains(ssAlt);
  shift.Exclude(ssAlt);
  const bool noShiftKey = NoShiftKey(shift);

  // singleSelect is a label or normal-image hit, unless Alt or toSimpleDrawSelection asks for the
  // band. fullRowSelect is any other spot in a row except the button and check box, in full-row
  // mode or on a grid column.
  const bool singleSelect = !altPressed && !selection.Contains(toSimpleDrawSelection) &&
                            (pos & (HitOnLabel | HitOnNormalImage)) != 0;
  const bool fullRowSelect = !altPressed && !singleSelect && hit.HitNode &&
                             (pos & (HitOnButton | HitOnCheckBox)) == 0 &&
                             (selection.Contains(toFullRowSelect) ||
                              (misc.Contains(toGridExtensions) && hit.HitColumn > NoColumn));
  const bool select = singleSelect || fullRowSelect;
  const bool nodeSelected = select && hit.HitNode->Has(nsSelected);
  // A class-library drag, not the tree's own OLE one, decides here.
  const bool nativeDrag = TCustomControl::Dragging();
  // Automatic mode, or a class-library drag already under way, allows a drag. In manual mode,
  // DoDragAllowed for the hit node decides instead. Full-row hits drag only with toFullRowDrag.
  bool dragPossible = (DragMode() == classlib::TDragMode::dmAutomatic || nativeDrag) &&
                      (!fullRowSelect || misc.Contains(toFullRowDrag));
  if (hit.HitNode && DragMode() == classlib::TDragMode::dmManual && !nativeDrag)
    dragPossible = DoDragAllowed(hit.HitNode, hit.HitColumn) &&
                   (!fullRowSelect || misc.Contains(toFullRowDrag));

  // A left press on a row edge in a fixed column starts height tracking and returns before any
  // selection change; the first mouse move turns pending into tracking.
  if (m.Msg == WM_LBUTTONDOWN && misc.Contains(toNodeHeightResize) &&
      (pos & (HitUpperSplitter | HitLowerSplitter)) != 0 &&
      layout.ColumnIndexValid(hit.HitColumn) &&
      layout.Column(hit.HitColumn).Options.Contains(coFixed)) {
    // The lower splitter belongs to the hit row and the upper one to the row above; for example, a
    // press on the top edge of row 5 tracks row 4.
    PLazyNode node = (pos & HitLowerSplitter) != 0 ? hit.HitNode : GetPreviousVisible(hit.HitNode);
    if (node && node != RootNode()) {
      const TRect row = GetDisplayRect(node, NoColumn, false);
      trackNode_ = node;
      trackColumn_ = hit.HitColumn;
      trackPoint_ = TPoint{row.left, row.top};
      DoStateChange({tsNodeHeightTrackPending});
      pressPoint_ = TPoint{x, y};
      return;
    }
  }

  // Only a node with children, or one flagged as having them, toggles; a button hit on a leaf
  // falls through to selection.
  if ((pos & HitOnButton) != 0 && hit.HitNode &&
      (hit.HitNode->ChildCount > 0 || hit.HitNode->Has(nsHasChildren))) {
    ToggleNode(hit.HitNode);
    return;
  }

  if ((pos & HitOnCheckBox) != 0 && hit.HitNode) {
    PressCheck(hit.HitNode, tsMouseCheckPending);
    return;
  }

  // On a plain click or with nothing selected, the anchor level is reset from the hit node, or
  // from the first visible node when the press is off the rows.
  if (SelectedCount() == 0 || (RootNode()->ChildCount > 0 && noShiftKey)) {
    PLazyNode levelNode = hit.HitNode ? hit.HitNode : GetFirstVisible();
    rangeAnchorLevel_ = levelNode ? GetNodeLevel(levelNode) : 0;
  }

  const bool multi = selection.Contains(toMultiSelect);
  // Pressing an already selected node in a multi-selection may start a drag of them all, so
  // collapsing to this node waits for the release (tsClearPending).
  if (multi && noShiftKey && select && dragPossible && nodeSelected && !SelectionLocked)
    DoStateChange({tsClearPending});

  if (!SelectionLocked) {
    const bool rightOverMenu = m.Msg == WM_RBUTTONDOWN && hit.HitNode &&
                               HasPopupMenu(hit.HitNode, hit.HitColumn, TPoint{x, y});
    // A plain click off any selectable spot clears a multi-selection. A click on one clears unless
    // Shift or Ctrl extend a multi-selection and the node is selected and can be dragged or has a
    // menu.
    const bool clearNoSelect = !select && !misc.Contains(toFullRowDrag) && multi && noShiftKey;
    const bool clearSelect = select &&
                             (!hit.HitNode->Has(nsSelected) || (!dragPossible && !rightOverMenu)) &&
                             (noShiftKey || !multi);
    if (clearNoSelect || clearSelect) {
      // keep means the clicked node survives the clear; an Alt click on the main column keeps it
      // too.
      const bool keep =
          nodeSelected || (altPressed && hit.HitNode && hit.HitColumn == HeaderMainColumn());
      if (keep && hit.HitNode) {
        const bool many = SelectedCount() > 1;
        ClearSelection();
        AddSelection(hit.HitNode);
        if (many) {
          InvalidateAll();
          // A single change notice for the bulk change, after the repaint.
          AdviseChange(false, nullptr, crIgnore);
        }
      } else {
        ClearSelection();
      }
    }
  }

  // A second plain click on the focused, selected node in the same column arms editing;
  // ProcessMouseUp starts the edit timer if toEditOnClick allows.
  if (hit.HitNode && hit.HitNode == FocusedNode() &&
      (onLabel || (misc.Contains(toGridExtensions) && (pos & HitOnItem) != 0)) &&
      hit.HitNode->Has(nsSelected) && !columnChanged && noShiftKey)
    DoStateChange({tsEditPending});

  // Off a single-item hit, a multi-select tree arms the rubber band. bandRect_ is kept in tree
  // coordinates, with the offsets removed, so it stays correct while the view scrolls.
  if (!treeOptions_->SelectionOptions().Contains(toDisableDrawSelection) && !singleSelect &&
      !misc.Contains(toFullRowDrag) && multi) {
    SetMouseCapture(true);
    DoStateChange({tsDrawSelPending});
    drawSelShift_ = shift;
    const int tx = x - offsetX_;
    const int ty = y - offsetY_;
    bandRect_ = TRect{tx, ty, tx, ty};
    // In full-row mode the press still focuses and selects the row below; otherwise the band waits
    // for the mouse to move.
    if (!fullRowSelect) return;
  }

  pressPoint_ = TPoint{x, y};

  if (select && hit.HitNode) {
    PLazyNode oldFocus = FocusedNode();
    if (DoFocusChanging(oldFocus, hit.HitNode, focusedColumn_, newColumn)) {
      if (columnChanged) {
        InvalidateColumn(focusedColumn_);
        InvalidateColumn(newColumn);
        focusedColumn_ = newColumn;
      }
      const bool nodeChanged = hit.HitNode != oldFocus;
      // false is passed, so FocusNode does not select; the code below decides the selection.
      if (nodeChanged) FocusNode(hit.HitNode, false);
      if (!multi || noShiftKey) {
        // A plain click makes the node the anchor for later Shift ranges.
        if (noShiftKey) rangeAnchor_ = hit.HitNode;
        if (!hit.HitNode->Has(nsSelected)) {
          AddSelection(hit.HitNode);
          InvalidateNode(hit.HitNode);
        }
      } else {
        // Shift and Ctrl clicks in a multi-selection are left to HandleClickSelection.
        HandleClickSelection(oldFocus, hit.HitNode, shift.Contains(ssShift), shift.Contains(ssCtrl),
                             dragPossible);
      }
      if (nodeChanged || columnChanged) {
        BringNodeIntoView(FocusedNode(), selection.Contains(toCenterScrollIntoView),
                          !treeOptions_->AutoOptions().Contains(toDisableAutoscrollOnFocus));
        DoFocusChanged(FocusedNode(), focusedColumn_);
      }
    }
  }
  // A drag begins once the mouse moves far enough with the button held.
  if (dragPossible && select && hit.HitNode && DragKind() == classlib::TDragKind::dkDrag)
    BeginDrag(false);
}

void TBaseLazyTree::EndBand() {
  DoStateChange({}, {tsDrawSelecting, tsDrawSelPending, tsToggleFocusedSelection});
  InvalidateAll();
}

void TBaseLazyTree::ProcessMouseUp(TMessage& m, THitInfo& hit) {
  if (MouseCapture()) SetMouseCapture(false);
  // Only a class-library drag keeps the release; a pending OLE drag ends here.
  if (TCustomControl::Dragging()) return;
  DoStateChange({}, {tsOLEDragPending, tsNativeDragPending});
  if (!(States() * TLazyTreeStates{tsDrawSelecting, tsDrawSelPending}).Empty()) EndBand();
  // This is the clear deferred from the press: no drag happened, so the selection now collapses to
  // the focused node.
  if (States().Contains(tsClearPending)) {
    PLazyNode focused = FocusedNode();
    const bool wasSelected = focused && focused->Has(nsSelected);
    ClearSelection();
    if (wasSelected) AddSelection(focused);
    InvalidateAll();
  }
  // A toggle deferred to the release applies only when the release is on the focused node.
  if (States().Contains(tsToggleFocusedSelection) && hit.HitNode && hit.HitNode == FocusedNode()) {
    if (hit.HitNode->Has(nsSelected)) {
      RemoveSelection(hit.HitNode);
    } else {
      AddSelection(hit.HitNode);
    }
    InvalidateNode(hit.HitNode);
  }
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsScrollPending, tsScrolling, tsClearPending, tsToggleFocusedSelection});
  if (States().Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PLazyNode node = checkNode_;
    checkNode_ = nullptr;
    if (node) {
      // A mouse check completes only if released over the same node; released elsewhere, the box
      // springs back.
      if (hit.HitNode == node) {
        ApplyCheckClick(node, pendingCheckState_);
      } else {
        node->CheckState = UnpressedForm(static_cast<TCheckState>(node->CheckState));
      }
      InvalidateNode(node);
    }
  }
  const TShiftState shift = classlib::MouseShiftState(m.WParam);
  // A column click fires only when the release is in the column the press hit.
  if (headerClickIndex_ > NoColumn && hit.HitColumn == headerClickIndex_)
    DoColumnClick(headerClickIndex_, shift);
  if (States().Contains(tsEditPending)) {
    // Editing starts after EditDelay, not at once, so a double click can still stop EditTimer
    // first.
    if (hit.HitNode && hit.HitNode == FocusedNode() &&
        treeOptions_->MiscOptions().Contains(toEditOnClick) &&
        CanEditCell(hit.HitNode, hit.HitColumn)) {
      editColumn_ = hit.HitColumn;
      StartTimer(EditTimer, EditDelay);
    } else {
      DoStateChange({}, {tsEditPending});
    }
  }
}

void TBaseLazyTree::ProcessMouseDblClick(TMessage& m, THitInfo& hit) {
  const TLTMiscOptions misc = treeOptions_->MiscOptions();
  // mayEdit is dropped whenever the double click does something else: a height reset, a check or a
  // toggle.
  bool mayEdit = !States().Contains(tsEditing) && misc.Contains(toEditOnDblClick);
  if (States().Contains(tsEditPending)) {
    StopTimer(EditTimer);
    DoStateChange({}, {tsEditPending});
  }
  if (States().Contains(tsEditing) && !EndEditing()) return;
  const TShiftState shift = classlib::MouseShiftState(m.WParam);
  const uint32_t pos = hit.HitPositions;
  if (hit.HitColumn > NoColumn && hit.HitColumn == headerClickIndex_)
    DoColumnDblClick(hit.HitColumn, shift);
  if (!HandleAllocated()) return;  // the handler closed the window
  const THeaderLayout& layout = header_->Layout();
  if (misc.Contains(toNodeHeightDblClickResize) &&
      (pos & (HitUpperSplitter | HitLowerSplitter)) != 0 &&
      layout.ColumnIndexValid(hit.HitColumn) &&
      layout.Column(hit.HitColumn).Options.Contains(coFixed)) {
    PLazyNode node = (pos & HitLowerSplitter) != 0 ? hit.HitNode : GetPreviousVisible(hit.HitNode);
    if (node && node != RootNode() &&
        DoNodeHeightDblClickResize(node, hit.HitColumn, shift,
                                   TPoint{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)})) {
      // A double click on a resizable edge resets the row to the default height when the handler
      // agrees.
      SetNodeHeight(node, DefaultNodeHeight());
      UpdateWindow(Handle());
      mayEdit = false;
    }
  } else if (hit.HitNode && (pos & HitOnCheckBox) != 0) {
    mayEdit = false;
    PressCheck(hit.HitNode, tsMouseCheckPending);
  } else if (hit.HitNode && (hit.HitNode->ChildCount > 0 || hit.HitNode->Has(nsHasChildren)) &&
             ((pos & HitOnButton) != 0 ||
              (misc.Contains(toToggleOnDblClick) &&
               ((pos & (HitOnLabel | HitOnNormalImage | HitOnStateImage | HitOnButtonArea)) != 0 ||
                treeOptions_->SelectionOptions().Contains(toFullRowSelect))))) {
    mayEdit = false;
    ToggleNode(hit.HitNode);
  }
  // Only the focused cell is edited, after EditDelay as with a single click.
  if (mayEdit && hit.HitNode && hit.HitNode == FocusedNode() && hit.HitColumn == focusedColumn_ &&
      CanEditCell(hit.HitNode, hit.HitColumn)) {
    DoStateChange({tsEditPending});
    editColumn_ = hit.HitColumn;
    StartTimer(EditTimer, EditDelay);
  }
}

// Moves the band's live corner to the cursor in tree coordinates, clamped to 0 through the larger
// of client size and range. It answers false when nothing changed, so callers skip repaints. For
// example, x 500 with offsetX_ -100, client width 400 and RangeX 450 gives 600, clamped to 450.
bool TBaseLazyTree::UpdateRubberBand(int x, int y) {
  const int tx = std::clamp(x - offsetX_, 0, std::max(ClientWidth(), RangeX));
  const int ty = std::clamp(y - offsetY_, 0, std::max(ClientHeight(), RangeY));
  if (tx == bandRect_.right && ty == bandRect_.bottom) return false;
  bandRect_.right = tx;
  bandRect_.bottom = ty;
  return true;
}

bool TBaseLazyTree::InputMouseMove(TMessage& m) {
  const int x = GET_X_LPARAM(m.LParam);
  const int y = GET_Y_LPARAM(m.LParam);
  // On the first move after a splitter press, every other pending action is dropped and tracking
  // begins.
  if (States().Contains(tsNodeHeightTrackPending)) {
    CancelHint();
    for (int id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer}) StopTimer(id);
    searchText_.clear();
    searchStart_ = nullptr;
    DoStateChange({tsNodeHeightTracking},
                  {tsEditPending, tsNodeHeightTrackPending, tsIncrementalSearching,
                   tsOLEDragPending, tsScrolling, tsScrollPending, tsNativeDragPending});
  }
  if (States().Contains(tsNodeHeightTracking)) {
    // The row's height follows the mouse (at least a pixel).
    if (trackNode_ &&
        DoNodeHeightTracking(trackNode_, trackColumn_, classlib::MouseShiftState(m.WParam),
                             trackPoint_, TPoint{x, y})) {
      // For example, trackPoint_.y 40 and mouse y 35 give max(-5, 1), a height of 1 pixel.
      SetNodeHeight(trackNode_, static_cast<uint32_t>(std::max<LONG>(y - trackPoint_.y, 1)));
      UpdateWindow(Handle());
    }
    return true;
  }
  if (Panning()) UpdatePanningCursor(x, y);
  // Both states still set means the mouse has not yet left the threshold box around the anchor
  // since the middle press.
  if (States().Contains(tsWheelPanning) && States().Contains(tsWheelScrolling)) {
    const int threshold = DragThresholdPixels();
    if (std::abs(x - panningAnchor_.x) >= threshold || std::abs(y - panningAnchor_.y) >= threshold)
      DoStateChange({}, {tsWheelScrolling});  // the pan now follows the held button
  }
  const TRect oldBand = bandRect_;
  // The band starts only once it exceeds the drag threshold in either direction, so a click with a
  // little jitter never draws one.
  if (States().Contains(tsDrawSelPending)) {
    UpdateRubberBand(x, y);
    const int threshold = DragThresholdPixels();
    if (std::abs(bandRect_.right - bandRect_.left) > threshold ||
        std::abs(bandRect_.bottom - bandRect_.top) > threshold) {
      // A deferred clear is applied now, as the band takes over the selection.
      if (States().Contains(tsClearPending)) {
        DoStateChange({}, {tsClearPending});
        ClearSelection();
      }
      DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
      OptionsFocusMainColumn(false);
      TRect start{bandRect_.left, bandRect_.top, bandRect_.left, bandRect_.top};
      // The first pass compares a zero-size band at the press point with the whole band. Ctrl is
      // taken from the press, not from the current keys.
      if (HandleDrawSelection(BandOf(start), BandOf(bandRect_), drawSelShift_.Contains(ssCtrl)))
        InvalidateAll();
      if (HandleAllocated()) UpdateWindow(Handle());
    }
    return true;
  }
  // Uses the threshold that BeginDrag stored, measured from the press point.
  if (States().Contains(tsOLEDragPending) && (std::abs(x - pressPoint_.x) >= dragThreshold_ ||
                                              std::abs(y - pressPoint_.y) >= dragThreshold_)) {
    StartOleDrag(pressPoint_);
    return true;
  }
  if (AutoScrollAllowed()) UpdateAutoScroll(x, y);
  if (!States().Contains(tsDrawSelecting)) {
    ProcessHotTrack(x, y);
    TCustomControl::WndProc(m);
    return true;
  }
  // While autoscrolling, TimerScroll moves the band instead.
  if (States().Contains(tsScrolling) || !UpdateRubberBand(x, y)) return true;
  if (HandleDrawSelection(BandOf(oldBand), BandOf(bandRect_), drawSelShift_.Contains(ssCtrl))) {
    InvalidateAll();
  } else {
    TBandRect u = BandOf(oldBand);
    const TBandRect n = BandOf(bandRect_);
    // The union of the old and new band, back in client coordinates and one pixel larger, because
    // a RECT leaves out its right and bottom edges.
    RECT r{std::min(u.Left, n.Left) + offsetX_, std::min(u.Top, n.Top) + offsetY_,
           std::max(u.Right, n.Right) + offsetX_ + 1, std::max(u.Bottom, n.Bottom) + offsetY_ + 1};
    if (HandleAllocated()) InvalidateRect(Handle(), &r, FALSE);
  }
  if (HandleAllocated()) UpdateWindow(Handle());
  return true;
}

// Tracks the node under the mouse. Only label or check-box hits make a node hot, unless full-row
// select makes the whole row hot. DoHotChange gets the old and new node before the fields change.
void TBaseLazyTree::ProcessHotTrack(int x, int y) {
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  const TLTPaintOptions paint = treeOptions_->PaintOptions();
  const bool repaintOld =
      paint.Contains(toHotTrack) || treeOptions_->MiscOptions().Contains(toCheckSupport);
  PLazyNode newHot = nullptr;
  if ((hit.HitPositions & (HitOnLabel | HitOnCheckBox)) != 0 ||
      treeOptions_->SelectionOptions().Contains(toFullRowSelect))
    newHot = hit.HitNode;
  const bool nodeChanged = newHot != hotNode_;
  if (nodeChanged || hit.HitColumn != hotColumn_) {
    PLazyNode old = hotNode_;
    DoHotChange(old, newHot);
    if (old && repaintOld) InvalidateNode(old);
    hotNode_ = newHot;
    hotColumn_ = hit.HitColumn;
  }
  const bool onButton = (hit.HitPositions & HitOnButton) != 0 && paint.Contains(toHotTrack);
  // The hot node is also repainted when the hover over its button comes or goes.
  if ((onButton != hotButton_ || nodeChanged) && hotNode_) InvalidateNode(hotNode_);
  hotButton_ = onButton;
}

// The handler goes first. Then the tree scrolls sideways when there is nothing to scroll
// vertically or Shift is held, and vertically otherwise. For example, one notch (delta 120) with 3
// lines and a default height of 18 raises offsetY_ by 54, showing earlier rows.
bool TBaseLazyTree::InputWheel(TMessage& m) {
  const TShiftState shift = classlib::MouseShiftState(GET_KEYSTATE_WPARAM(m.WParam));
  const int delta = GET_WHEEL_DELTA_WPARAM(m.WParam);
  EndPanning();
  m.Result = 1;
  // A handler that takes the wheel ends processing; m.Result already reports the message as
  // handled.
  if (DoMouseWheel(shift, delta, TPoint{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)}))
    return true;
  const double steps = delta / 120.0;
  UINT lines = 3;
  // If the call fails, lines keeps its value of 3.
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  if (ClientHeight() >= RangeY || shift.Contains(ssShift)) {
    double amount = 0;
    if (shift.Contains(ssCtrl)) {
      // Ctrl scrolls a page: the client width minus the fixed columns.
      amount = steps * (ClientWidth() - header_->Layout().FixedColumnsWidth());
    } else {
      amount = steps * lines * header_->Layout().MeanScrollingColumnWidth(static_cast<int>(Indent));
    }
    if (MirroredView()) amount = -amount;
    SetOffsetX(offsetX_ + static_cast<int>(std::lround(amount)));
    return true;
  }
  double amount = 0;
  // A line count of WHEEL_PAGESCROLL means page scrolling.
  if (shift.Contains(ssCtrl) || lines == WHEEL_PAGESCROLL) {
    amount = steps * ClientHeight();
  } else {
    amount = steps * lines * DefaultNodeHeight();
  }
  SetOffsetY(offsetY_ + static_cast<int>(std::lround(amount)));
  return true;
}

namespace {

constexpr wchar_t kPanningClass[] = L"LTPanningWindow";
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// The panning window carries its tree (the creation parameter) and hands
// every message after creation to the tree's handler.
LRESULT CALLBACK PanningWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE carries the creation parameter, so the tree pointer is stored then; messages
  // before it find no tree and go to DefWindowProc.
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tree = reinterpret_cast<TBaseLazyTree*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  // The window must also be the tree's current panning window; any other gets default handling.
  if (!tree || tree->PanningWindow() != wnd) return DefWindowProcW(wnd, msg, wp, lp);
  TMessage m{msg, wp, lp, 0};
  tree->PanningWindowHandler(m);
  return m.Result;
}

// The panning window's picture by the directions that scroll: the
// program's bitmap, magenta where the window is cut away.
HBITMAP LoadPanningImage(bool horizontal, bool vertical) {
  // The resource is chosen only by which directions can scroll.
  const wchar_t* name = horizontal && vertical ? L"LT_MOVEALL"
                        : horizontal           ? L"LT_MOVEEW"
                                               : L"LT_MOVENS";
  auto image = static_cast<HBITMAP>(
      LoadImageW(classlib::HInstance(), name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP info{};
  if (image && GetObjectW(image, sizeof info, &info) == 0) info.bmHeight = 0;
  if (!image || info.bmWidth < 1 || info.bmHeight < 1) {
    if (image) DeleteObject(image);
    LT_ASSERT(false, u"Invalid wheel panning image.");
  }
  return image;
}

// The window's shape: every pixel of the picture that is not magenta.
HRGN ShapeOf(HBITMAP image) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image);
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  // Each run of non-magenta pixels in a row becomes a one-pixel-high rectangle OR-ed into the
  // shape; the fixed 32 matches the window size in BeginPanning.
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32;) {
      while (x < 32 && GetPixel(dc, x, y) == kMagenta) ++x;
      const int start = x;
      while (x < 32 && GetPixel(dc, x, y) != kMagenta) ++x;
      if (x > start) {
        HRGN run = CreateRectRgn(start, y, x, y + 1);
        CombineRgn(shape, shape, run, RGN_OR);
        DeleteObject(run);
      }
    }
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return shape;
}

}  // namespace

bool TBaseLazyTree::Panning() const {
  return !(States() * TLazyTreeStates{tsWheelPanning, tsWheelScrolling}).Empty();
}

// Sets both panning states and makes sure the panning window class is registered. It shows a 32x32
// shaped popup centred on the anchor, takes capture for the tree and runs the scroll timer every
// 20 ms.
void TBaseLazyTree::BeginPanning(TPoint anchor) {
  StopTimer(ScrollTimer);
  panningAnchor_ = anchor;
  DoStateChange({tsWheelPanning, tsWheelScrolling});
  WNDCLASSW existing{};
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // A class of this name with another window procedure is unregistered, so the class registered
  // below points at PanningWindowProc.
  if (GetClassInfoW(instance, kPanningClass, &existing) &&
      existing.lpfnWndProc != PanningWindowProc)
    UnregisterClassW(kPanningClass, instance);
  if (!GetClassInfoW(instance, kPanningClass, &existing)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PanningWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kPanningClass;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZEALL));
    RegisterClassW(&wc);
  }
  POINT p{anchor.x, anchor.y};
  ::ClientToScreen(Handle(), &p);
  panningImage_ = LoadPanningImage(ClientWidth() < RangeX, ClientHeight() < RangeY);
  // this is the creation parameter that PanningWindowProc stores; WS_EX_NOACTIVATE keeps focus on
  // the tree.
  panningWindow_ =
      CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, kPanningClass, nullptr,
                      WS_POPUP, p.x - 16, p.y - 16, 32, 32, Handle(), nullptr, instance, this);
  if (panningWindow_) {
    // After a successful SetWindowRgn the system owns the region handle, so it is not deleted
    // here.
    SetWindowRgn(panningWindow_, ShapeOf(panningImage_), FALSE);
    ShowWindow(panningWindow_, SW_SHOWNOACTIVATE);
  }
  UpdateWindow(Handle());
  SetCapture(Handle());
  StartTimer(ScrollTimer, 20);
}

void TBaseLazyTree::EndPanning() {
  // Returns at once when there is neither a panning state nor a window, so it can be called on
  // every press, wheel turn and focus loss.
  if (!Panning() && !panningWindow_) return;
  StopTimer(ScrollTimer);
  if (GetCapture() == Handle()) ReleaseCapture();
  DoStateChange({}, {tsWheelPanning, tsWheelScrolling});
  if (panningWindow_) DestroyWindow(panningWindow_);
  panningWindow_ = nullptr;
  if (panningImage_) DeleteObject(panningImage_);
  panningImage_ = nullptr;
  // The normal cursor is set back before the panning cursor is destroyed, so the cursor being
  // destroyed is no longer the one shown.
  if (panningCursor_) {
    ::SetCursor(classlib::Screen ? classlib::Screen->Cursors(Cursor()) : nullptr);
    DestroyCursor(panningCursor_);
  }
  panningCursor_ = nullptr;
  panningCursorName_ = nullptr;
}

void TBaseLazyTree::PanningWindowHandler(TMessage& message) {
  if (message.Msg != WM_PAINT) {
    // Every message but WM_PAINT goes to DefWindowProc.
    message.Result = DefWindowProcW(panningWindow_, message.Msg, message.WParam, message.LParam);
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(panningWindow_, &ps);
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, panningImage_);
  BitBlt(dc, 0, 0, 32, 32, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
  EndPaint(panningWindow_, &ps);
  message.Result = 0;
}

void TBaseLazyTree::UpdatePanningCursor(int x, int y) {
  const char16_t* name = PanningCursorName(x - panningAnchor_.x, y - panningAnchor_.y,
                                           ClientWidth() < RangeX, ClientHeight() < RangeY);
  // The name is compared by pointer, and a cursor is loaded only when it differs.
  if (!name || name == panningCursorName_) return;
  // Copies the char16_t name unit by unit into a wchar_t string; both are 16-bit on Windows.
  const std::wstring wide(name, name + std::char_traits<char16_t>::length(name));
  auto cursor = static_cast<HCURSOR>(
      LoadImageW(classlib::HInstance(), wide.c_str(), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  if (!cursor) return;
  ::SetCursor(cursor);
  // The old cursor is destroyed only after the new one is shown.
  if (panningCursor_) DestroyCursor(panningCursor_);
  panningCursor_ = cursor;
  panningCursorName_ = name;
}

// Each tick scrolls by the mouse's distance from the anchor beyond 8 pixels.
void TBaseLazyTree::PanningTick() {
  POINT p{};
  GetCursorPos(&p);
  ::ScreenToClient(Handle(), &p);
  // An 8-pixel dead zone: 20 pixels right of the anchor scrolls 12 pixels per tick, and 5 pixels
  // scrolls none.
  auto speed = [](int d) { return d > 8 ? d - 8 : d < -8 ? d + 8 : 0; };
  const int dx = speed(p.x - panningAnchor_.x);
  const int dy = speed(p.y - panningAnchor_.y);
  // Offsets move opposite to the mouse, so moving down shows later rows.
  if (dx != 0 || dy != 0) SetOffsetXY(TPoint{offsetX_ - dx, offsetY_ - dy});
}

// Returns a bit set of the directions to scroll at a client point. Panning uses the 8-pixel box
// around the anchor; otherwise the zones are one default row high at each edge and count only
// toward content beyond the view.
uint8_t TBaseLazyTree::ScrollDirectionsAt(int x, int y) {
  if (!AutoScrollAllowed()) return 0;
  uint8_t d = 0;
  if (Panning()) {
    if (x > panningAnchor_.x + 8) d |= sdRight;
    if (x < panningAnchor_.x - 8) d |= sdLeft;
    if (y < panningAnchor_.y - 8) d |= sdUp;
    if (y > panningAnchor_.y + 8) d |= sdDown;
    return d;
  }
  const int zone = static_cast<int>(DefaultNodeHeight());
  if (x < zone && offsetX_ != 0) d |= sdLeft;
  if (RangeX + offsetX_ > ClientWidth() && x > ClientWidth() - zone) d |= sdRight;
  if (y < zone && offsetY_ != 0) d |= sdUp;
  if (RangeY + offsetY_ > ClientHeight() && y > ClientHeight() - zone) d |= sdDown;
  if (d == 0) {
    autoScrollStart_ = 0;
    return 0;
  }
  // Over this tree the view waits AutoScrollDelay before it follows.
  const uint32_t now = GetTickCount() | 1;
  if (autoScrollStart_ == 0) autoScrollStart_ = now;
  // Unsigned subtraction also spans the wrap of the tick counter.
  return now - autoScrollStart_ >= AutoScrollDelay ? d : 0;
}

// Takes one autoscroll step toward scrollDirections_. Inside the client area it moves one
// increment per tick; outside it, while drawing a band, the step scales with the distance past the
// edge, so 3 pixels above the top scrolls 3 increments.
void TBaseLazyTree::TimerScroll() {
  POINT p{};
  GetCursorPos(&p);
  ::ScreenToClient(Handle(), &p);
  const bool inRect = p.x >= 0 && p.y >= 0 && p.x < ClientWidth() && p.y < ClientHeight();
  const bool band = States().Contains(tsDrawSelecting);
  uint8_t d = scrollDirections_;
  int dx = 0;
  int dy = 0;
  if (band || inRect) {
    const int vertical = std::min<int>(scrollBarOptions_->VerticalIncrement, ClientHeight());
    const int horizontal = scrollBarOptions_->HorizontalIncrement;
    if (d & sdUp) dy = inRect ? vertical : vertical * std::max<int>(-p.y, 1);
    if (d & sdDown)
      dy = inRect ? -vertical : -vertical * std::max<int>(p.y - ClientHeight() + 1, 1);
    if (d & sdLeft) dx = inRect ? horizontal : horizontal * std::max<int>(-p.x, 1);
    if (d & sdRight)
      dx = inRect ? -horizontal : -horizontal * std::max<int>(p.x - ClientWidth() + 1, 1);
    // Directions already at their end are dropped, and when none is left the timer stops below.
    if (offsetY_ == 0) d &= static_cast<uint8_t>(~sdUp);
    if (ClientHeight() - offsetY_ >= RangeY) d &= static_cast<uint8_t>(~sdDown);
    if (offsetX_ == 0) d &= static_cast<uint8_t>(~sdLeft);
    if (ClientWidth() - offsetX_ >= RangeX) d &= static_cast<uint8_t>(~sdRight);
    if (MirroredView()) dx = -dx;
    // The band moves only when SetOffsetXY reports that the offsets changed.
    if ((dx != 0 || dy != 0) && SetOffsetXY(TPoint{offsetX_ + dx, offsetY_ + dy}) && band) {
      // The band's corner stays under the cursor while the rows move.
      const TRect old = bandRect_;
      if (UpdateRubberBand(p.x, p.y)) {
        HandleDrawSelection(BandOf(old), BandOf(bandRect_), drawSelShift_.Contains(ssCtrl));
        InvalidateAll();
      }
    }
    UpdateWindow(Handle());
  }
  scrollDirections_ = d;
  if (d == 0) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

// The tree's cursor over its rows: the split cursor over a resizable
// row's edge, the hot cursor over a hot node, what OnGetCursor makes of it.
bool TBaseLazyTree::InputSetCursor(TMessage& m) {
  // Only the tree's own client area with the default screen cursor is handled here; anything else
  // answers false and keeps the class library's cursor.
  if (reinterpret_cast<HWND>(m.WParam) != Handle() || IsDesigning() || Panning() ||
      LOWORD(m.LParam) != HTCLIENT || !classlib::Screen ||
      classlib::Screen->Cursor() != classlib::crDefault)
    return false;
  POINT p{};
  GetCursorPos(&p);
  ::ScreenToClient(Handle(), &p);
  classlib::TCursor cursor = Cursor();
  bool split = false;
  if (treeOptions_->MiscOptions().Contains(toNodeHeightResize)) {
    THitInfo hit;
    GetHitTestInfoAt(p.x, p.y, true, hit);
    const THeaderLayout& layout = header_->Layout();
    if ((hit.HitPositions & (HitUpperSplitter | HitLowerSplitter)) != 0 &&
        layout.ColumnIndexValid(hit.HitColumn) &&
        layout.Column(hit.HitColumn).Options.Contains(coFixed)) {
      PLazyNode node = (hit.HitPositions & HitLowerSplitter) != 0 ? hit.HitNode
                                                                  : GetPreviousVisible(hit.HitNode);
      split = node && node != RootNode();
    }
  }
  if (split) {
    // Over a row edge, the split cursor wins over the hot cursor.
    cursor = crVertSplit;
  } else if (treeOptions_->PaintOptions().Contains(toHotTrack) && hotNode_ &&
             HotCursor != classlib::crDefault) {
    cursor = HotCursor;
  }
  DoGetCursor(cursor);
  ::SetCursor(classlib::Screen->Cursors(cursor));
  m.Result = 1;
  return true;
}

// Records the key as OnKeyDown left it; InputKeyDown reads keyPassed_ after the default handling,
// where 0 means the key was taken.
void TBaseLazyTree::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  keyPassed_ = key;
}

bool TBaseLazyTree::CanEditCell(PLazyNode node, TColumnIndex column) {
  if (!node || node->Has(nsDisabled) || Options.ReadOnly ||
      !treeOptions_->MiscOptions().Contains(toEditable))
    return false;
  // DoEditing may still veto after the fixed checks.
  bool allowed = true;
  DoEditing(node, column, allowed);
  return allowed;
}

namespace {

// A key that types "*", "+", "-" or "/" with Ctrl masked out becomes its
// keypad key, so the main keyboard's "+" expands as the keypad's does.
WORD NormalisedKey(WORD key, LPARAM keyData) {
  BYTE state[256];
  if (!GetKeyboardState(state)) return key;
  // Ctrl is cleared so ToAscii gives the printable character instead of a control code.
  state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_RCONTROL] = 0;
  WORD typed[2] = {0, 0};
  // The scan code is bits 16 to 23 of the key message's lParam.
  const UINT scan = (static_cast<UINT>(keyData) >> 16) & 0xFF;
  // Only a single produced character counts; none, or a dead key, keeps the key as it was.
  if (ToAscii(key, scan, state, typed, 0) != 1) return key;
  switch (typed[0] & 0xFF) {
    case '*':
      return VK_MULTIPLY;
    case '+':
      return VK_ADD;
    case '-':
      return VK_SUBTRACT;
    case '/':
      return VK_DIVIDE;
    default:
      return key;
  }
}

}  // namespace

// What a navigation key works with: the focus before it, where the focus
// goes, and the modifiers as the selection reads them.
struct TBaseLazyTree::TKeyMove {
  WORD Key = 0;
  PLazyNode Node = nullptr;    // the focused node when the key came
  PLazyNode Target = nullptr;  // where the focus goes
  bool Ctrl = false;
  bool Shift = false;
  bool Extend = false;  // Shift extends a multi-selection
  bool HasColumns = false;
};

bool TBaseLazyTree::InputKeyDown(TMessage& m) {
  WORD key = static_cast<WORD>(m.WParam);
  TShiftState shift = classlib::KeyboardShiftState();
  // The class library's handling first: OnKeyDown may take the key.
  keyPassed_ = 0;
  TCustomControl::WndProc(m);
  // keyPassed_ is set in KeyDown; 0 means the class library or OnKeyDown consumed the key.
  key = keyPassed_;
  if (key == 0) return true;
  // DoKeyAction may change the key or veto it.
  if (!DoKeyAction(key, shift)) return true;
  // Any key but space abandons a check held down by the space bar.
  if (States().Contains(tsKeyCheckPending) && key != VK_SPACE) {
    DoStateChange({}, {tsKeyCheckPending});
    if (checkNode_) {
      checkNode_->CheckState = UnpressedForm(static_cast<TCheckState>(checkNode_->CheckState));
      RepaintNode(checkNode_);
      checkNode_ = nullptr;
    }
  }
  // VK_PRIOR through VK_DOWN covers Page Up, Page Down, End, Home and the four arrows.
  if (key == VK_BACK || key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN)) {
    MoveByKey(key, shift);
  } else {
    CommandByKey(key, shift, m.LParam);
  }
  return true;
}

// The navigation keys: each key's step moves the focus (its target) or
// acts in place and answers false; then the selection follows the focus.
void TBaseLazyTree::MoveByKey(WORD key, TShiftState shift) {
  // A key without an entry keeps moveFocus true with the focused node as target.
  static constexpr struct {
    WORD Key;
    bool (TBaseLazyTree::*Step)(TKeyMove&);
  } kMoves[] = {
      {VK_BACK, &TBaseLazyTree::MoveToParentByBack},
      {VK_TAB, &TBaseLazyTree::MoveToNextCell},
      {VK_PRIOR, &TBaseLazyTree::MoveByPage},
      {VK_NEXT, &TBaseLazyTree::MoveByPage},
      {VK_HOME, &TBaseLazyTree::MoveToEnd},
      {VK_END, &TBaseLazyTree::MoveToEnd},
      {VK_LEFT, &TBaseLazyTree::MoveLeft},
      {VK_RIGHT, &TBaseLazyTree::MoveRight},
      {VK_UP, &TBaseLazyTree::MoveByRow},
      {VK_DOWN, &TBaseLazyTree::MoveByRow},
  };
  const TLTSelectionOptions selection = treeOptions_->SelectionOptions();
  const TLTMiscOptions misc = treeOptions_->MiscOptions();
  const bool multi = selection.Contains(toMultiSelect);
  TKeyMove move;
  move.Ctrl = shift.Contains(ssCtrl);
  move.Shift = shift.Contains(ssShift);
  move.HasColumns = header_->Layout().FirstShownColumn() > NoColumn;
  move.Extend = move.Shift && multi && !States().Contains(tsEditing);
  const bool rangeSelect =
      move.Extend && (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME);
  const bool repaintAll = rangeSelect || SelectedCount() > 1;
  // clearFirst holds unless Shift or Ctrl act in a multi-selection, where Ctrl alone counts only
  // outside grid mode. Back and Tab always clear.
  const bool clearFirst =
      !((move.Shift || move.Ctrl) && (!misc.Contains(toGridExtensions) || move.Shift) && multi &&
        key != VK_BACK && key != VK_TAB);
  PLazyNode oldFocus = FocusedNode();
  // A Shift or Ctrl move without a focus starts from the first visible node.
  if (!oldFocus && (move.Shift || move.Ctrl)) oldFocus = GetFirstVisible();
  if (!rangeAnchor_) rangeAnchor_ = GetFirstSelected() ? GetFirstSelected() : GetFirstVisible();
  // In a right-to-left view, Left and Right, and Home and End, swap.
  if (MirroredView()) {
    if (key == VK_LEFT) {
      key = VK_RIGHT;
    } else if (key == VK_RIGHT) {
      key = VK_LEFT;
    } else if (key == VK_HOME) {
      key = VK_END;
    } else if (key == VK_END) {
      key = VK_HOME;
    }
  }
  move.Key = key;
  move.Node = FocusedNode();
  move.Target = move.Node;
  bool moveFocus = true;
  for (const auto& entry : kMoves)
    if (entry.Key == key) moveFocus = (this->*entry.Step)(move);
  if (!moveFocus) return;
  PLazyNode node = move.Node;
  if (move.Target && move.Target != FocusedNode()) FocusNode(move.Target, true);
  const bool moved = FocusedNode() != node;
  // The clear is skipped when focus stayed on the only selected node.
  if (clearFirst && !(FocusedNode() == node && SelectedCount() == 1)) ClearSelection();
  if (!move.Shift && !move.Ctrl && FocusedNode()) {
    rangeAnchor_ = FocusedNode();
    rangeAnchorLevel_ = GetNodeLevel(FocusedNode());
  }
  // Shift with Page Up, Page Down, Home or End selects the whole span from the old focus.
  if (rangeSelect && oldFocus && FocusedNode()) SelectRange(oldFocus, FocusedNode(), true);
  if (FocusedNode() && (clearFirst || moved) && !FocusedNode()->Has(nsSelected)) {
    AddSelection(FocusedNode());
    InvalidateNode(FocusedNode());
  }
  if (move.Extend && !rangeSelect && FocusedNode() && !FocusedNode()->Has(nsSelected)) {
    AddSelection(FocusedNode());
    InvalidateNode(FocusedNode());
  }
  if (moved) DoFocusChanged(FocusedNode(), focusedColumn_);
  if (repaintAll) InvalidateAll();
}

// While searching, Backspace goes into the search instead of moving.
bool TBaseLazyTree::MoveToParentByBack(TKeyMove& k) {
  if (States().Contains(tsIncrementalSearching)) {
    DoStateChange({tsIncrementalSearchPending});
    return false;
  }
  if (k.Node && k.Node->Parent != RootNode()) k.Target = k.Node->Parent;
  return true;
}

// Tab walks cells to the next shown column, wrapping to the first column of the next visible row;
// Shift goes backwards. The first cell DoFocusChanging accepts wins, and past the last row the
// focus stays.
bool TBaseLazyTree::MoveToNextCell(TKeyMove& k) {
  if (!treeOptions_->SelectionOptions().Contains(toExtendedFocus) || !k.HasColumns || !k.Node)
    return true;
  const THeaderLayout& layout = header_->Layout();
  TColumnIndex column = focusedColumn_;
  PLazyNode at = k.Node;
  for (;;) {
    column = k.Shift ? layout.ShownColumnBefore(column) : layout.ShownColumnAfter(column);
    if (column <= NoColumn) {
      at = k.Shift ? GetPreviousVisible(at) : GetNextVisible(at);
      if (!at) break;
      column = k.Shift ? layout.LastShownColumn() : layout.FirstShownColumn();
    }
    if (DoFocusChanging(k.Node, at, focusedColumn_, column)) {
      focusedColumn_ = column;
      k.Target = at;
      InvalidateNode(k.Node);
      break;
    }
  }
  return true;
}

// The target is the farthest node whose summed heights stay below the client height. For example,
// with a client height of 100 and rows of 30 going down, sums of 30, 60 and 90 advance and 120
// stops, three rows on.
bool TBaseLazyTree::MoveByPage(TKeyMove& k) {
  const bool up = k.Key == VK_PRIOR;
  if (k.Ctrl) {
    const int page = ClientHeight();
    SetOffsetY(offsetY_ + (up ? page : -page));
    return false;
  }
  PLazyNode run = k.Node;
  if (!run) {
    k.Target = up ? GetFirstVisible() : GetLastVisible();
    return true;
  }
  int64_t sum = 0;
  k.Target = run;
  for (;;) {
    PLazyNode step = up ? GetPreviousVisible(run) : GetNextVisible(run);
    if (!step) break;
    // Going up counts the new node's height; going down counts the height of the node left behind.
    sum += up ? step->NodeHeight : run->NodeHeight;
    if (sum >= ClientHeight()) break;
    run = step;
    k.Target = run;
  }
  return true;
}

bool TBaseLazyTree::MoveToEnd(TKeyMove& k) {
  const TLTSelectionOptions selection = treeOptions_->SelectionOptions();
  const TLTMiscOptions misc = treeOptions_->MiscOptions();
  const bool home = k.Key == VK_HOME;
  PLazyNode end = home ? GetFirstVisible() : GetLastVisible();
  // Ctrl with Home or End (outside grid mode) brings the first or last node into view and scrolls
  // to the left or right end without moving focus.
  if (k.Ctrl && !misc.Contains(toGridExtensions)) {
    if (end)
      BringNodeIntoView(end, selection.Contains(toCenterScrollIntoView),
                        !treeOptions_->AutoOptions().Contains(toDisableAutoscrollOnFocus));
    SetOffsetX(home && !MirroredView() ? 0 : -0x7FFFFFFF);
    return false;
  }
  k.Target = end;
  if (k.HasColumns) {
    const THeaderLayout& layout = header_->Layout();
    TColumnIndex column = home ? layout.FirstShownColumn(true) : layout.LastShownColumn(true);
    if (misc.Contains(toGridExtensions) && !selection.Contains(toFullRowSelect) &&
        column > NoColumn && DoFocusChanging(k.Node, end, focusedColumn_, column))
      focusedColumn_ = column;
  }
  return true;
}

bool TBaseLazyTree::MoveLeft(TKeyMove& k) {
  const THeaderLayout& layout = header_->Layout();
  PLazyNode node = k.Node;
  if (k.Ctrl) {
    SetOffsetX(offsetX_ + layout.MeanScrollingColumnWidth(static_cast<int>(Indent)));
    return false;
  }
  if (treeOptions_->SelectionOptions().Contains(toExtendedFocus) &&
      treeOptions_->MiscOptions().Contains(toGridExtensions)) {
    const TColumnIndex column = layout.ShownColumnBefore(focusedColumn_, true);
    if (column > NoColumn) SetFocusedColumn(column);
    return false;
  }
  // Left collapses an expanded node first; a collapsed node, or Shift, moves to the parent
  // instead.
  if (node && node->Has(nsExpanded) && node->ChildCount > 0 && !k.Shift) {
    ToggleNode(node);
    return false;
  }
  if (node && node->Parent != RootNode()) k.Target = node->Parent;
  return true;
}

bool TBaseLazyTree::MoveRight(TKeyMove& k) {
  const THeaderLayout& layout = header_->Layout();
  PLazyNode node = k.Node;
  if (k.Ctrl) {
    SetOffsetX(offsetX_ - layout.MeanScrollingColumnWidth(static_cast<int>(Indent)));
    return false;
  }
  if (treeOptions_->SelectionOptions().Contains(toExtendedFocus) &&
      treeOptions_->MiscOptions().Contains(toGridExtensions)) {
    const TColumnIndex column = layout.ShownColumnAfter(focusedColumn_, true);
    if (column > NoColumn) SetFocusedColumn(column);
    return false;
  }
  // Right expands a collapsed node first; an expanded one moves to its first visible child.
  if (node && !node->Has(nsExpanded) && (node->ChildCount > 0 || node->Has(nsHasChildren)) &&
      !k.Shift) {
    ToggleNode(node);
    return false;
  }
  if (node)
    if (PLazyNode child = GetFirstVisibleChild(node)) k.Target = child;
  return true;
}

bool TBaseLazyTree::MoveByRow(TKeyMove& k) {
  const bool up = k.Key == VK_UP;
  PLazyNode node = k.Node;
  if (k.Ctrl) {
    const int step = static_cast<int>(DefaultNodeHeight());
    SetOffsetY(offsetY_ + (up ? step : -step));
    return false;
  }
  PLazyNode next = node ? (up ? GetPreviousVisible(node) : GetNextVisible(node))
                        : (up ? GetLastVisible() : GetFirstVisible());
  // While extending, moving back toward the anchor deselects the node left behind; with the anchor
  // at row 3 and focus at row 6, Up deselects row 6.
  if (k.Extend && node && next && rangeAnchor_ && node != rangeAnchor_) {
    // Moving back towards the anchor gives up the node left behind.
    const int side = CompareNodePositions(node, rangeAnchor_);
    if ((up && side > 0) || (!up && side < 0)) {
      RemoveSelection(node);
      InvalidateNode(node);
    }
  }
  // A row move gives a tree with columns a focused column.
  if (focusedColumn_ == NoColumn && k.HasColumns) focusedColumn_ = HeaderMainColumn();
  if (next) {
    k.Target = next;
  } else if (node) {
    InvalidateNode(node);
  }
  return true;
}

// The command keys, one step each; a step answers false to leave the key
// to the incremental search.
void TBaseLazyTree::CommandByKey(WORD key, TShiftState shift, LPARAM keyData) {
  static constexpr struct {
    WORD Key;
    bool (TBaseLazyTree::*Step)(TShiftState);
  } kCommands[] = {
      {VK_ESCAPE, &TBaseLazyTree::KeyEscape},
      {VK_SPACE, &TBaseLazyTree::KeySpace},
      {VK_APPS, &TBaseLazyTree::KeyApps},
      {VK_MULTIPLY, &TBaseLazyTree::KeyExpandAll},
      {VK_ADD, &TBaseLazyTree::KeyAdd},
      {VK_SUBTRACT, &TBaseLazyTree::KeySubtract},
      {VK_DIVIDE, &TBaseLazyTree::KeyCollapseAll},
      {VK_F1, &TBaseLazyTree::KeyHelp},
      {VK_F2, &TBaseLazyTree::KeyEdit},
  };
  // The main keyboard's + - * / act like the keypad keys.
  WORD normal = NormalisedKey(key, keyData);
  if (States().Contains(tsIncrementalSearching) &&
      (normal == VK_MULTIPLY || normal == VK_ADD || normal == VK_SUBTRACT || normal == VK_DIVIDE))
    normal = 0;  // typed into the search
  for (const auto& entry : kCommands)
    if (entry.Key == normal && (this->*entry.Step)(shift)) return;
  const bool ctrl = shift.Contains(ssCtrl);
  if (ctrl && key == 'A') {
    SelectAll(true);
    return;
  }
  // Any other key from 32 up, without Ctrl or Alt, arms the search for the WM_CHAR that follows.
  if (!ctrl && !shift.Contains(ssAlt) && key >= 32) DoStateChange({tsIncrementalSearchPending});
}

bool TBaseLazyTree::KeyEscape(TShiftState) {
  if (!(States() * TLazyTreeStates{tsDrawSelecting, tsDrawSelPending}).Empty()) {
    EndBand();
  } else {
    CancelEditing();
  }
  return true;
}

bool TBaseLazyTree::KeySpace(TShiftState) {
  PLazyNode node = FocusedNode();
  // Answers false when checking does not apply, so the space can go into the search.
  if (!treeOptions_->MiscOptions().Contains(toCheckSupport) || !node || node->CheckType == ctNone ||
      States().Contains(tsMouseCheckPending) || node->Has(nsDisabled))
    return false;
  PressCheck(node, tsKeyCheckPending);
  return true;
}

bool TBaseLazyTree::KeyApps(TShiftState) {
  PLazyNode node = FocusedNode();
  if (!node) return true;
  const TRect r = GetDisplayRect(node, focusedColumn_, true);
  const TRect row = GetDisplayRect(node, focusedColumn_, false);
  const int width = std::min<int>(r.right - r.left, row.right - row.left);
  // The menu opens at the middle of the narrower of the text and the row, at half the row's
  // height.
  ShowPopupMenu(node, focusedColumn_, TPoint{r.left + width / 2, (row.top + row.bottom) / 2});
  return true;
}

bool TBaseLazyTree::KeyExpandAll(TShiftState) {
  if (PLazyNode node = FocusedNode()) FullExpand(node);
  return true;
}

bool TBaseLazyTree::KeyAdd(TShiftState shift) {
  PLazyNode node = FocusedNode();
  if (shift.Contains(ssCtrl) && shift.Contains(ssShift)) {
    FullExpand();
  } else if (shift.Contains(ssCtrl)) {
    // Ctrl+Plus fits all columns to their content; Ctrl+Minus reverts the widths.
    header_->FitColumnsToContent(true, smaUseColumnOption, 0, -1);
  } else if (node && !node->Has(nsExpanded)) {
    ToggleNode(node);
  }
  return true;
}

bool TBaseLazyTree::KeySubtract(TShiftState shift) {
  PLazyNode node = FocusedNode();
  if (shift.Contains(ssCtrl) && shift.Contains(ssShift)) {
    FullCollapse();
  } else if (shift.Contains(ssCtrl)) {
    header_->Layout().RevertColumnWidths();
  } else if (node && node->Has(nsExpanded)) {
    ToggleNode(node);
  }
  return true;
}

bool TBaseLazyTree::KeyCollapseAll(TShiftState) {
  if (PLazyNode node = FocusedNode()) FullCollapse(node);
  return true;
}

bool TBaseLazyTree::KeyHelp(TShiftState) {
  ShowFocusedHelp();
  return true;
}

bool TBaseLazyTree::KeyEdit(TShiftState shift) {
  PLazyNode node = FocusedNode();
  if (!shift.Contains(ssShift) && !shift.Contains(ssCtrl) && node &&
      CanEditCell(node, focusedColumn_)) {
    editColumn_ = focusedColumn_;
    StartEditing();
  }
  return true;
}

void TBaseLazyTree::ShowFocusedHelp() {
  int context = 0;
  if (OnGetHelpContext) {
    // The nearest node up from the focus that names a context.
    for (PLazyNode n = FocusedNode(); n != nullptr && n != RootNode() && context == 0;
         n = n->Parent)
      OnGetHelpContext(this, n, focusedColumn_, context);
  } else {
    // Without the event, the nearest control up from the tree that has a help context is used.
    for (classlib::TControl* c = this; c != nullptr && context == 0; c = c->Parent())
      context = c->HelpContext();
  }
  if (context != 0 && classlib::Application != nullptr) classlib::Application->HelpContext(context);
}

void TBaseLazyTree::ProcessIncrementalSearch(char16_t charCode) {
  StopTimer(SearchTimer);
  if (incrementalSearch_ == isNone) return;
  DoStateChange({tsIncrementalSearching});
  const bool backspace = charCode == u'\b';
  // Backspace on empty text only restarts the timeout.
  if (backspace && searchText_.empty()) {
    StartTimer(SearchTimer, IncrementalSearchTimeout);
    return;
  }
  PLazyNode start = nullptr;
  if (IncrementalSearchStart == ssLastHit) start = searchStart_;
  if (IncrementalSearchStart == ssFocusedNode) start = FocusedNode();
  // A start node that the search mode would skip is dropped, so the walk begins from the first or
  // last node.
  if (start && incrementalSearch_ == isInitializedOnly && !start->Has(nsInitialized))
    start = nullptr;
  if (start && incrementalSearch_ == isVisibleOnly && !FullyVisible(start)) start = nullptr;

  // Backspace reverses the direction of the walk.
  const bool forward = (IncrementalSearchDirection == sdForward) != backspace;
  // One step in the search's order, wrapping at either end.
  auto step = [&](PLazyNode n) -> PLazyNode {
    PLazyNode r = nullptr;
    switch (incrementalSearch_) {
      case isVisibleOnly:
        r = n ? (forward ? GetNextVisible(n) : GetPreviousVisible(n)) : nullptr;
        if (!r) r = forward ? GetFirstVisible() : GetLastVisible();
        break;
      case isInitializedOnly:
        r = n;
        do {
          r = r ? (forward ? GetNextNoInit(r) : GetPreviousNoInit(r)) : nullptr;
          if (!r) r = forward ? GetFirstNoInit() : GetLastNoInit();
        } while (r && r != n && !r->Has(nsInitialized));
        // Only an initialized node is returned; coming back round to n without finding one gives
        // null unless n itself is initialized.
        if (r && !r->Has(nsInitialized)) r = nullptr;
        break;
      default:
        r = n ? (forward ? GetNext(n) : GetPrevious(n)) : nullptr;
        if (!r) r = forward ? GetFirst() : GetLast();
        break;
    }
    return r;
  };

  const std::u16string withChar = searchText_ + charCode;
  // Typing the same single character again moves to its next match, unless the start node matches
  // the doubled text. For example, "a" then "a" with no node matching "aa" searches "a" again from
  // the next node.
  const bool repeat = !backspace && searchText_.size() == 1 && searchText_[0] == charCode &&
                      !(start && DoIncrementalSearch(start, withChar) == 0);
  std::u16string text;
  if (repeat) {
    text = searchText_;
  } else if (backspace) {
    text = searchText_.substr(0, searchText_.size() - 1);
  } else {
    text = withChar;
  }
  PLazyNode run = start;
  // When the text is extended, the search starts at start itself, so the current match stays while
  // it still matches; a new, repeated or shortened search starts one step past it.
  if (searchText_.empty() || !start || repeat || backspace) run = step(start);
  // One cycle at most, also when the walk began without a start node.
  PLazyNode first = run;
  PLazyNode found = nullptr;
  bool lastMatched = false;
  while (run) {
    lastMatched = DoIncrementalSearch(run, text) == 0;
    if (lastMatched) {
      found = run;
      break;
    }
    run = step(run);
    // The walk stops after one cycle; when it began past start, start itself is tested last.
    if (run == first || (start && run == start && start != first)) {
      if (run == start && start != first) {
        lastMatched = DoIncrementalSearch(run, text) == 0;
        if (lastMatched) found = run;
      }
      break;
    }
  }
  if (found) {
    ClearSelection();
    searchText_ = text;
    searchStart_ = found;
    SetFocusedNode(found);
    AddSelection(found);
    InvalidateNode(found);
  } else if (!lastMatched) {
    // Beeps only when no match was found.
    MessageBeep(0);
  }
  // Every character restarts the timeout.
  StartTimer(SearchTimer, IncrementalSearchTimeout);
}

namespace {

// The states a tree-view item reports.
constexpr UINT kStateMask = 0xFF2F;
constexpr UINT kFocusedState = 0x0001;

}  // namespace

bool TBaseLazyTree::IsNodeOfTree(PLazyNode node) {
  // A handle from another process or window is only compared, never read.
  if (!node) return false;
  // A linear walk over every node that initializes none of them.
  for (PLazyNode run = GetFirstNoInit(); run; run = GetNextNoInit(run))
    if (run == node) return true;
  return false;
}

bool TBaseLazyTree::InputTreeViewQuery(TMessage& m) {
  m.Result = 0;
  switch (m.Msg) {
    case TVM_GETNEXTITEM: {
      PLazyNode item = reinterpret_cast<PLazyNode>(m.LParam);
      PLazyNode result = nullptr;
      // These codes need no item; for the others the answer stays 0 unless the item is a node of
      // this tree.
      const bool needsItem = m.WParam != TVGN_ROOT && m.WParam != TVGN_FIRSTVISIBLE &&
                             m.WParam != TVGN_DROPHILITE && m.WParam != TVGN_CARET &&
                             m.WParam != TVGN_LASTVISIBLE;
      if (needsItem && !IsNodeOfTree(item)) return true;
      switch (m.WParam) {
        case TVGN_ROOT:
          result = GetFirst();
          break;
        case TVGN_NEXT:
          result = GetNextSibling(item);
          break;
        case TVGN_PREVIOUS:
          result = GetPreviousSibling(item);
          break;
        case TVGN_PARENT:
          // Top-level nodes report no parent, as tree-view roots do.
          result = item->Parent != RootNode() ? item->Parent : nullptr;
          break;
        case TVGN_CHILD:
          result = GetFirstChild(item);
          break;
        case TVGN_FIRSTVISIBLE:
          result = GetFirstVisible();
          break;
        case TVGN_NEXTVISIBLE:
          result = GetNextVisible(item);
          break;
        case TVGN_PREVIOUSVISIBLE:
          result = GetPreviousVisible(item);
          break;
        case TVGN_DROPHILITE:
          result = DropTargetNode();
          break;
        case TVGN_CARET:
          result = FocusedNode();
          break;
        case TVGN_LASTVISIBLE:
          result = GetLastVisible();
          break;
        default:
          break;
      }
      m.Result = reinterpret_cast<LRESULT>(result);
      return true;
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(m.LParam);
      if (!r) return true;
      // For TVM_GETITEMRECT the RECT buffer carries the item handle on input, as the tree-view
      // message defines.
      PLazyNode node = *reinterpret_cast<PLazyNode*>(r);
      // A node that is not fully visible answers 0.
      if (!IsNodeOfTree(node) || !FullyVisible(node)) return true;
      *r = GetDisplayRect(node, NoColumn, m.WParam != 0);
      m.Result = 1;
      return true;
    }
    case TVM_GETITEMA: {
      auto* item = reinterpret_cast<TVITEMA*>(m.LParam);
      if (!item || (item->mask & TVIF_HANDLE) == 0) return true;
      PLazyNode node = reinterpret_cast<PLazyNode>(item->hItem);
      if (!IsNodeOfTree(node)) return true;
      if (item->mask & TVIF_CHILDREN) item->cChildren = static_cast<int>(node->ChildCount);
      if (item->mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
        bool ghosted = false;
        int index = -1;
        DoGetImageIndex(node, ikNormal, NoColumn, ghosted, index);
        item->iImage = index;
        index = -1;
        DoGetImageIndex(node, ikSelected, NoColumn, ghosted, index);
        item->iSelectedImage = index;
      }
      if (item->mask & TVIF_STATE) {
        UINT state = 0;
        if (node == FocusedNode()) state |= kFocusedState;
        if (node->Has(nsSelected)) state |= TVIS_SELECTED;
        if (node->Has(nsCutOrCopy)) state |= TVIS_CUT;
        if (node == DropTargetNode()) state |= TVIS_DROPHILITED;
        if (node->Has(nsExpanded)) state |= TVIS_EXPANDED;
        bool ghosted = false;
        int index = -1;
        DoGetImageIndex(node, ikState, NoColumn, ghosted, index);
        // Indexes are stored one-based, the state image in bits 12 to 15 and the overlay in bits 8
        // to 11, as TVIS_STATEIMAGEMASK and TVIS_OVERLAYMASK read them; for example, state image 0
        // becomes 1 << 12.
        if (index >= 0) state |= static_cast<UINT>((index + 1) & 0xF) << 12;
        index = -1;
        DoGetImageIndex(node, ikOverlay, NoColumn, ghosted, index);
        if (index >= 0) state |= static_cast<UINT>((index + 1) & 0xF) << 8;
        item->state = state;
        item->stateMask = kStateMask;
      }
      if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        const std::u16string text = NodeTextForQuery(node);
        // Converts to the ANSI code page with one character of the buffer kept for the terminator;
        // n is 0 when the call fails, which leaves an empty string.
        const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.c_str()),
                                          static_cast<int>(text.size()), item->pszText,
                                          item->cchTextMax - 1, nullptr, nullptr);
        item->pszText[std::max(n, 0)] = '\0';
      }
      m.Result = 1;
      return true;
    }
    default:
      return true;
  }
  return true;
}

}  // namespace kelm::lazytree
