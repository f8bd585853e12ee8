// The tree as its header's host: the geometry the header reads and the
// refreshes its changes ask for.
#include "lazytree/base_lazy_tree.h"

#include <algorithm>

#include "lazytree/lazy_tree_error.h"

namespace kelm::lazytree {

// Fills the header's snapshot of the tree. Without a window the size fields fall back to the
// control's outer size, so the header can lay out before the handle exists.
void TBaseLazyTree::HeaderView(TTreeGeometry& view) {
  view.HasWindow = HandleAllocated();
  // Without a window the control's own size stands in.
  view.ClientWidth = view.HasWindow ? ClientWidth() : Width();
  view.ClientHeight = view.HasWindow ? ClientHeight() : Height();
  // TreeHeight is the outer height, with or without a window.
  view.TreeHeight = Height();
  view.EffectiveOffsetX = EffectiveOffsetX();
  view.RangeX = RangeX;
  view.Mirrored = UseRightToLeftAlignment();
  view.Loading = IsLoading();
}

void TBaseLazyTree::HeaderRepaintTree() {
  if (HandleAllocated()) Invalidate();
}

void TBaseLazyTree::HeaderRepaint(int column) {
  if (header_ != nullptr) header_->RepaintHeaderArea(column, false);
}

// Only the frame is recomputed: the flags keep the window's size, position and Z order, and
// SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE again.
void TBaseLazyTree::HeaderRefreshFrame() {
  if (!HandleAllocated()) return;
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                   SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
}

// Invalidates and paints at once, without waiting for a WM_PAINT from the queue.
void TBaseLazyTree::HeaderHeightChanged() {
  if (!HandleAllocated()) return;
  Invalidate();
  UpdateWindow(Handle());
}

void TBaseLazyTree::HeaderUpdateHorizontalScrollBar() {
  if (HandleAllocated()) UpdateScrollBars(false);
}

// Starts from the header's own allowed value, which the event may change.
bool TBaseLazyTree::HeaderCanSplitterResizeColumn(int column, int x, int y, bool allowed) {
  if (OnCanSplitterResizeColumn) OnCanSplitterResizeColumn(header_, TPoint{x, y}, column, allowed);
  return allowed;
}

void TBaseLazyTree::HeaderMainColumnChanged(int column) {
  // An edit and the accessible name belong to the old main column.
  CancelEditing();
  // Accessibility clients are told that the name changed.
  NotifyAccessible(EVENT_OBJECT_NAMECHANGE);
  // With extended focus the focused column stays where it is; otherwise focus follows the new main
  // column.
  if (treeOptions_ == nullptr || !treeOptions_->SelectionOptions().Contains(toExtendedFocus))
    focusedColumn_ = column;
  HeaderRepaintTree();
}

void TBaseLazyTree::HeaderSortChanged() {
  // Sorting after a header change needs toAutoSort and no update in progress; inside an update
  // this call does nothing.
  if (treeOptions_ == nullptr || !treeOptions_->AutoOptions().Contains(toAutoSort)) return;
  if (UpdateCount() > 0) return;
  SortTree(header_->SortColumn(), header_->SortDirection(), true);
}

bool TBaseLazyTree::HeaderTreeFont(THeaderFontValues& font) {
  const classlib::TFont* f = Font();
  if (f == nullptr) return false;
  font = FontValuesOf(*f);
  return true;
}

// Nested operations are counted. Only the outermost start clears the cancel flag, so a cancel
// inside a nested operation stays set until a new outermost operation begins.
void TBaseLazyTree::BeginOperation() {
  if (operationCount_++ == 0) operationCanceled_ = false;
}

void TBaseLazyTree::EndOperation() {
  LT_ASSERT(operationCount_ > 0, u"EndOperation must not be called when no operation in progress.");
  --operationCount_;
}

void TBaseLazyTree::HeaderBeforeAutoFitColumns(TSmartAutoFitType& type) {
  if (OnBeforeAutoFitColumns) OnBeforeAutoFitColumns(header_, type);
}

// Always answers true: the event can change the fit type but cannot veto the column.
bool TBaseLazyTree::HeaderBeforeAutoFitColumn(int column, TSmartAutoFitType& type) {
  if (OnBeforeAutoFitColumn) OnBeforeAutoFitColumn(header_, column, type);
  return true;
}

void TBaseLazyTree::HeaderAfterAutoFitColumn(int column) {
  if (OnAfterAutoFitColumn) OnAfterAutoFitColumn(header_, column);
}

void TBaseLazyTree::HeaderAfterAutoFitColumns() {
  if (OnAfterAutoFitColumns) OnAfterAutoFitColumns(header_);
}

void TBaseLazyTree::HeaderBeforeColumnWidthTracking(int column, TShiftState shift) {
  if (OnBeforeColumnWidthTracking) OnBeforeColumnWidthTracking(header_, column, shift);
}

// The event may move the tracking point and may veto it. Without a handler, tracking is allowed
// and the point stays unchanged.
bool TBaseLazyTree::HeaderColumnWidthTracking(int column, TShiftState shift, int& trackX,
                                              int& trackY, int x, int y) {
  bool allowed = true;
  if (!OnColumnWidthTracking) return allowed;
  TPoint track{trackX, trackY};
  OnColumnWidthTracking(header_, column, shift, track, TPoint{x, y}, allowed);
  trackX = track.x;
  trackY = track.y;
  return allowed;
}

void TBaseLazyTree::HeaderAfterColumnWidthTracking(int column) {
  if (OnAfterColumnWidthTracking) OnAfterColumnWidthTracking(header_, column);
}

void TBaseLazyTree::HeaderBeforeHeightTracking(TShiftState shift) {
  if (OnBeforeHeaderHeightTracking) OnBeforeHeaderHeightTracking(header_, shift);
}

// The same pattern as column tracking: the handler may move the point in place and veto, and
// without one both values pass through.
bool TBaseLazyTree::HeaderHeightTracking(int& x, int& y, TShiftState shift) {
  bool allowed = true;
  if (!OnHeaderHeightTracking) return allowed;
  TPoint p{x, y};
  OnHeaderHeightTracking(header_, p, shift, allowed);
  x = p.x;
  y = p.y;
  return allowed;
}

void TBaseLazyTree::HeaderAfterHeightTracking() {
  if (OnAfterHeaderHeightTracking) OnAfterHeaderHeightTracking(header_);
}

bool TBaseLazyTree::HeaderColumnWidthDblClickResize(int column, TShiftState shift, int x, int y) {
  bool allowed = true;
  if (OnColumnWidthDblClickResize)
    OnColumnWidthDblClickResize(header_, column, shift, TPoint{x, y}, allowed);
  return allowed;
}

bool TBaseLazyTree::HeaderHeightDblClickResize(TShiftState shift, int x, int y) {
  bool allowed = true;
  if (OnHeaderHeightDblClickResize)
    OnHeaderHeightDblClickResize(header_, shift, TPoint{x, y}, allowed);
  return allowed;
}

// The menu is whatever OnGetPopupMenu sets; without a handler there is none.
classlib::TPopupMenu* TBaseLazyTree::HeaderGetPopupMenu(int column, int x, int y) {
  classlib::TPopupMenu* menu = nullptr;
  if (!OnGetPopupMenu) return menu;
  bool askParent = false;
  OnGetPopupMenu(this, nullptr, column, TPoint{x, y}, askParent, menu);
  return menu;
}

// Reports headerRect_ shifted from window to client coordinates. For example, a window left of 100
// and a client origin of 102 give dx -2, so a band starting at window x 2 starts at client x 0.
bool TBaseLazyTree::HeaderBandInClient(THeaderRect& band) {
  if (!HandleAllocated()) return false;
  POINT origin{0, 0};
  ::ClientToScreen(Handle(), &origin);
  RECT window{};
  GetWindowRect(Handle(), &window);
  ComputeHeaderRect();
  // The band is laid out in window coordinates.
  const int dx = window.left - origin.x;
  // No handle means false, and band is left as it was.
  const int dy = window.top - origin.y;
  band = THeaderRect{headerRect_.left + dx, headerRect_.top + dy, headerRect_.right + dx,
                     headerRect_.bottom + dy};
  return true;
}

// Shifts the header band and the rows right of the edge by dx pixels with ScrollDC on the window
// DC. When moving right, it fills the opened strip with the tree's colour, and it sleeps 1 ms
// between steps.
void TBaseLazyTree::HeaderAnimationStep(int column, int edge, int dx) {
  (void)column;
  if (!HandleAllocated() || dx == 0) return;
  POINT origin{0, 0};
  ::ClientToScreen(Handle(), &origin);
  RECT window{};
  GetWindowRect(Handle(), &window);
  // ox and oy place the client area inside the window, since both rectangles below are in window
  // DC coordinates.
  const int ox = origin.x - window.left;
  const int oy = origin.y - window.top;
  ComputeHeaderRect();
  const int x = ox + edge;
  const RECT band{std::max<int>(x, headerRect_.left), headerRect_.top, headerRect_.right,
                  headerRect_.bottom};
  const RECT rows{std::max(x, ox), oy, ox + ClientWidth(), oy + ClientHeight()};
  HDC dc = GetWindowDC(Handle());
  if (dc == nullptr) return;
  // A move right opens a strip at the left of each rectangle that is filled; a move left fills
  // nothing.
  HBRUSH brush = dx > 0 ? CreateSolidBrush(classlib::ColorToRGB(Color())) : nullptr;
  for (const RECT& r : {band, rows}) {
    if (r.left >= r.right || r.top >= r.bottom) continue;
    ScrollDC(dc, dx, 0, &r, &r, nullptr, nullptr);
    if (brush == nullptr) continue;
    const RECT strip{r.left, r.top, std::min<LONG>(r.left + dx, r.right), r.bottom};
    FillRect(dc, &strip, brush);
  }
  if (brush != nullptr) DeleteObject(brush);
  ReleaseDC(Handle(), dc);
  Sleep(1);
}

// A negative GetKeyState means the key was down when the message being handled was posted.
TShiftState TBaseLazyTree::ReadShiftKeys() {
  TShiftState shift;
  if (GetKeyState(VK_SHIFT) < 0) shift.Include(classlib::ssShift);
  if (GetKeyState(VK_CONTROL) < 0) shift.Include(classlib::ssCtrl);
  if (GetKeyState(VK_MENU) < 0) shift.Include(classlib::ssAlt);
  return shift;
}

void TBaseLazyTree::HeaderClick(int column, uint8_t button, bool dblClick, int x, int y) {
  // Modifiers come from the keyboard now, since the header passes only the button and position.
  TShiftState shift = ReadShiftKeys();
  if (dblClick) shift.Include(classlib::ssDouble);
  DoHeaderClick(column, static_cast<TMouseButton>(button), shift, x, y);
}

void TBaseLazyTree::HeaderImageClick(int column, uint8_t button, bool dblClick, int x, int y) {
  TShiftState shift = ReadShiftKeys();
  if (dblClick) shift.Include(classlib::ssDouble);
  DoHeaderImageClick(column, static_cast<TMouseButton>(button), shift, x, y);
}

}  // namespace kelm::lazytree
