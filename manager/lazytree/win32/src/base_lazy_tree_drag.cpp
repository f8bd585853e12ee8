// Drags that start in the tree (OLE and the class library's), the class
// library's drags over it, and the tree's own drag picture.
#include <algorithm>

#include "classlib/forms.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/blend_rect.h"
#include "lazytree/drag_image.h"
#include "lazytree/drag_manager.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

// Drops a pending hint and stops the scroll and edit timers together with their states, so no
// delayed scroll or edit fires after the caller has moved on.
void TBaseLazyTree::LeaveScrollAndEditPending() {
  CancelHint();
  StopTimer(ScrollTimer);
  StopTimer(EditTimer);
  DoStateChange({}, {tsScrollPending, tsScrolling, tsEditPending});
}

// Creates the drag picture on first use and keeps it in dragImage_; other trees reach this same
// picture through SourceDragPicture, so it lives as long as the tree rather than one drag.
TLTDragImage& TBaseLazyTree::DragImage() {
  if (!dragImage_) dragImage_ = std::make_unique<TLTDragImage>(this);
  return *dragImage_;
}

// There are two paths. A native drag sets tsNativeDragPending and hands off to the class library.
// Otherwise the tree runs its own OLE drag, either now from pressPoint_ or later, when
// InputMouseMove sees the mouse move dragThreshold_ pixels from pressPoint_ while tsOLEDragPending
// is set.
void TBaseLazyTree::BeginDrag(bool immediate, int threshold) {
  if (DragType == dtNative) {
    DoStateChange({tsNativeDragPending});
    TCustomControl::BeginDrag(immediate, threshold);
    return;
  }
  // A drag that is already pending or running is not started a second time.
  if (States().Contains(tsOLEDragging) || States().Contains(tsOLEDragPending)) return;
  // A negative threshold means the screen's setting, or 5 pixels when there is no Screen object;
  // for example, BeginDrag(false, -1) with a screen threshold of 4 stores 4.
  dragThreshold_ = threshold >= 0                ? threshold
                   : classlib::Screen != nullptr ? classlib::Screen->DragThreshold()
                                                 : 5;
  if (immediate) {
    StartOleDrag(pressPoint_);
  } else {
    DoStateChange({tsOLEDragPending});
  }
}

// True as soon as an OLE drag is pending, not only while it runs, and also during the class
// library's own drag.
bool TBaseLazyTree::Dragging() const {
  return States().Contains(tsOLEDragging) || States().Contains(tsOLEDragPending) ||
         TCustomControl::Dragging();
}

// Paints the selected nodes into a 32-bit bitmap of DragWidth by DragHeight centred on the press
// and hands it to the drag picture. Nothing is made when no picture is wanted, there is no window,
// or either size is zero or less.
void TBaseLazyTree::PrepareDragImage(TPoint p, IDataObject* data) {
  if (!DragImageWanted() || !HandleAllocated()) return;
  const int width = static_cast<int>(DragWidth), height = static_cast<int>(DragHeight);
  if (width <= 0 || height <= 0) return;
  // The picture is centred on the press in tree coordinates; what would lie
  // left of or above the tree stays in the tree's colour.
  const TPoint tree{p.x + EffectiveOffsetX(), p.y - offsetY_};
  // Example: a press at tree x 30 with a width of 200 gives left -70. The window is clipped to 0
  // and target.x becomes 70, so painting starts 70 pixels into the bitmap and the strip to its
  // left keeps the background fill.
  TRect window{tree.x - width / 2, tree.y - height / 2, 0, 0};
  window.right = window.left + width;
  window.bottom = window.top + height;
  // corner keeps the unclipped top-left, so the bitmap's screen position below matches the centred
  // layout even when window was clipped.
  const TPoint corner{window.left, window.top};
  TPoint target{0, 0};
  if (window.left < 0) {
    target.x = -window.left;
    window.left = 0;
  }
  if (window.top < 0) {
    target.y = -window.top;
    window.top = 0;
  }
  void* bits = nullptr;
  HBITMAP picture = CreateDib32(nullptr, width, height, &bits);
  if (!picture) return;  // out of GDI resources: a drag without a picture
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, picture);
  // The fill colour is also given to the picture as its ColorKey below.
  const COLORREF back = classlib::ColorToRGB(Color());
  HBRUSH brush = CreateSolidBrush(back);
  RECT all{0, 0, width, height};
  FillRect(mem, &all, brush);
  DeleteObject(brush);
  auto* canvas = classlib::New<TCanvas>();
  // The picture outlives the paint on success: it becomes the drag image.
  classlib::TScopeExit failed([&] { DeleteObject(picture); });
  {
    // Detaches and frees the canvas, then restores and deletes the memory DC on every exit from
    // this block, before the bitmap is handed on.
    classlib::TScopeExit release([&] {
      canvas->SetHandle(nullptr);
      classlib::Free(canvas);
      SelectObject(mem, old);
      DeleteDC(mem);
    });
    canvas->SetHandle(mem);
    // Only selected nodes are painted, drawn as selected; the main column alone when DragImageKind
    // asks for it.
    const uint32_t options = PaintSelectedOnly | PaintSelection |
                             (DragImageKind == diMainColumnOnly ? PaintMainOnly : 0u);
    PaintTree(canvas, window, target, options);
  }
  // Reached only when PaintTree returns normally; if it throws, failed stays armed and the bitmap
  // is deleted.
  failed.Dismiss();
  // Turns the unclipped corner back from tree to client coordinates, the reverse of the shift made
  // for tree, and then into screen coordinates.
  POINT at{corner.x - EffectiveOffsetX(), corner.y + offsetY_};
  ::ClientToScreen(Handle(), &at);
  POINT hot{p.x, p.y};
  ::ClientToScreen(Handle(), &hot);
  TLTDragImage& image = DragImage();
  image.ColorKey = back;
  image.BeginDragPicture(picture, at, hot, data);
  // The bitmap stays this method's to delete; it goes right after BeginDragPicture returns.
  DeleteObject(picture);
}

// Runs the modal OLE loop with the drag manager's IDropSource. If QueryInterface fails, its result
// is returned and effect is not touched; otherwise effect gets whatever DoDragDrop left in done,
// starting from DROPEFFECT_NONE.
HRESULT TBaseLazyTree::RunDragAndDrop(uint32_t allowedEffects, IDataObject* data,
                                      uint32_t& effect) {
  IDropSource* source = nullptr;
  HRESULT result =
      DragManager()->QueryInterface(IID_IDropSource, reinterpret_cast<void**>(&source));
  if (FAILED(result)) return result;
  DWORD done = DROPEFFECT_NONE;
  result = ::DoDragDrop(data, source, allowedEffects, &done);
  source->Release();
  effect = done;
  return result;
}

// Makes sure the focused node is selected, freezes a sorted copy of the selection in
// dragSelection_ and runs the OLE loop. The cleanup guard gives back the states and the data
// object on every exit.
void TBaseLazyTree::StartOleDrag(TPoint p) {
  CancelEditing();
  // The hot highlight is cleared so no node stays lit as hot for the length of the drag.
  if (hotNode_) {
    InvalidateNode(hotNode_);
    hotNode_ = nullptr;
  }
  PLazyNode focused = FocusedNode();
  if (focused && !focused->Has(nsSelected)) {
    AddSelection(focused);
    InvalidateNode(focused);
  }
  // Paints the selection change at once, before the drag picture is painted from the tree.
  if (HandleAllocated()) Update();
  dragSelection_ = GetSortedSelection(true);
  // tsClearPending goes too, so the release that ends the drag does not collapse the selection to
  // the focused node.
  DoStateChange({tsOLEDragging}, {tsOLEDragPending, tsClearPending});
  IDataObject* data = nullptr;
  // Whatever fails, the states and what the drag holds are given back.
  auto finish = [&] {
    if (dragImage_) dragImage_->EndDrag();
    if (data) data->Release();
    dragSelection_.clear();
    DoStateChange({}, {tsOLEDragging});
  };
  // finish runs on every exit, also after a normal end, where EndDrag has already been called once
  // further down.
  classlib::TScopeExit cleanup([&] { finish(); });
  classlib::TDragObject* object = nullptr;
  // Calls the class library's start handler directly, which bypasses this class's DoStartDrag
  // override. A drag object it creates is not used on the OLE path and is freed at once.
  TCustomControl::DoStartDrag(object);
  if (object) classlib::Free(object);
  data = DragManager()->DataObject();
  PrepareDragImage(p, data);
  LastDropMode = dmOnNode;
  uint32_t allowed = 0;
  if (DragOperations.Contains(doCopy)) allowed |= DROPEFFECT_COPY;
  if (DragOperations.Contains(doMove)) allowed |= DROPEFFECT_MOVE;
  if (DragOperations.Contains(doLink)) allowed |= DROPEFFECT_LINK;
  // When no operation is configured, all three are offered.
  if (allowed == 0) allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  uint32_t effect = DROPEFFECT_NONE;
  // The HRESULT is not checked; effect stays DROPEFFECT_NONE when nothing was dropped.
  RunDragAndDrop(allowed, data, effect);
  DragManager()->LeaveDropHelper();
  POINT at{};
  GetCursorPos(&at);
  if (HandleAllocated()) ::ScreenToClient(Handle(), &at);
  // The end event gets the cursor's client position. DoEndDrag also runs ProcessDragFinished,
  // which clears the drag states and sends a button-up message.
  DoEndDrag(nullptr, at.x, at.y);
  if (dragImage_) dragImage_->EndDrag();
  // Only a pure move deletes the dragged nodes, and only with toAutoDeleteMovedNodes; a copy or
  // link effect keeps them.
  if (effect == DROPEFFECT_MOVE && treeOptions_->AutoOptions().Contains(toAutoDeleteMovedNodes)) {
    // Only what is still ours: a handler may have moved nodes to another
    // tree (freed ones left the list when they went).
    std::vector<PLazyNode> moved = dragSelection_;
    // The tree stays in an update while the nodes are deleted.
    classlib::TUpdateGuard update(this);
    // The copy is walked while membership is checked against the live list, because DeleteNode can
    // shrink dragSelection_ through DoFreeNode.
    for (PLazyNode node : moved)
      if (std::find(dragSelection_.begin(), dragSelection_.end(), node) != dragSelection_.end() &&
          OwnerTreeOf(node) == this)
        DeleteNode(node);
  }
}

// Clears every drag state and sends the button-up for the button recorded as down, at the cursor's
// current client position, so the tree's release path runs as for an ordinary release.
void TBaseLazyTree::ProcessDragFinished() {
  if (!HandleAllocated()) return;
  // Right wins over middle, and left is the fallback when neither is recorded.
  const UINT up = States().Contains(tsRightButtonDown)    ? WM_RBUTTONUP
                  : States().Contains(tsMiddleButtonDown) ? WM_MBUTTONUP
                                                          : WM_LBUTTONUP;
  DoStateChange({}, {tsOLEDragPending, tsOLEDragging, tsNativeDragPending, tsNativeDragging,
                     tsUserDragObject});
  POINT at{};
  GetCursorPos(&at);
  ::ScreenToClient(Handle(), &at);
  SendMessageW(Handle(), up, 0, MAKELPARAM(at.x, at.y));
}

// tsUserDragObject records that the handler supplied its own drag object; CMDrag then passes that
// object, not its control, as the source.
void TBaseLazyTree::DoStartDrag(classlib::TDragObject*& dragObject) {
  TCustomControl::DoStartDrag(dragObject);
  if (dragObject) DoStateChange({tsUserDragObject});
}

void TBaseLazyTree::DoEndDrag(TObject* target, int x, int y) {
  TCustomControl::DoEndDrag(target, x, y);
  ProcessDragFinished();
}

// The picture of the drag's source tree, found through the drag manager. It is null when there is
// no source or no picture, or while the system image is in use.
TLTDragImage* TBaseLazyTree::SourceDragPicture() {
  TBaseLazyTree* source = dragManager_ ? dragManager_->SourceTree() : nullptr;
  if (!source || !source->dragImage_ || source->dragImage_->SystemImageInUse()) return nullptr;
  return source->dragImage_.get();
}

// Repaints the part of treeRect that lies in the client area, leaving out the rectangle under the
// source tree's drag picture. The picture then refreshes the background it saved, so it is neither
// painted over nor left on stale pixels.
void TBaseLazyTree::RedrawAroundDragImage(TBaseLazyTree* tree, TRect treeRect, bool updateNCArea,
                                          bool reshowDragImage) {
  if (!tree || !tree->dragImage_ || !tree->dragImage_->Visible() || !HandleAllocated()) return;
  TLTDragImage& picture = *tree->dragImage_;
  RECT client{};
  GetClientRect(Handle(), &client);
  const RECT wanted{treeRect.left, treeRect.top, treeRect.right, treeRect.bottom};
  RECT r{};
  if (!IntersectRect(&r, &wanted, &client)) return;
  POINT origin{0, 0};
  ::ClientToScreen(Handle(), &origin);
  // DragImageRect is in screen coordinates; shifting it by the client origin gives the hole in
  // client coordinates, as the region calls below need.
  RECT shown = picture.DragImageRect();
  OffsetRect(&shown, -origin.x, -origin.y);
  HRGN hole = CreateRectRgnIndirect(&shown);
  classlib::TScopeExit freeHole([&] { DeleteObject(hole); });
  // What lies under the picture is kept for its saved background below:
  // painted on the screen it would cover the picture.
  ValidateRgn(Handle(), hole);
  // RDW_UPDATENOW paints before RedrawWindow returns, so the area is current when the background
  // is taken afterwards.
  constexpr UINT flags =
      RDW_INVALIDATE | RDW_VALIDATE | RDW_NOERASE | RDW_NOCHILDREN | RDW_UPDATENOW;
  if (updateNCArea) {
    RECT window{};
    GetWindowRect(Handle(), &window);
    OffsetRect(&window, -origin.x, -origin.y);
    HRGN frame = CreateRectRgnIndirect(&window);
    // The window rectangle is shifted by the same client origin and has the hole cut out, so the
    // frame is redrawn everywhere except under the picture.
    CombineRgn(frame, frame, hole, RGN_DIFF);
    RedrawWindow(Handle(), nullptr, frame, flags | RDW_FRAME);
    DeleteObject(frame);
  }
  HRGN around = CreateRectRgnIndirect(&r);
  CombineRgn(around, around, hole, RGN_DIFF);
  RedrawWindow(Handle(), nullptr, around, flags);
  DeleteObject(around);
  // The background is taken from the tree itself, where the screen shows
  // the window (its visible region, client coordinates); drawn last, the
  // picture stays over whatever the frame painted.
  HRGN visible = CreateRectRgn(0, 0, 0, 0);
  classlib::TScopeExit freeVisible([&] { DeleteObject(visible); });
  HDC dc = GetDC(Handle());
  // GetRandomRgn with SYSRGN gives screen coordinates and returns 1 only when a region was copied;
  // otherwise null is passed and the background is taken without that clip.
  const bool clipped = GetRandomRgn(dc, visible, SYSRGN) == 1;
  ReleaseDC(Handle(), dc);
  if (clipped) OffsetRgn(visible, -origin.x, -origin.y);
  picture.RefreshSavedBackground(*this, r, clipped ? visible : nullptr, reshowDragImage,
                                 updateNCArea);
}

// Scrolls one increment in each direction that ScrollDirectionsAt reports for the point, hiding
// the source's drag picture around the change. For example, near the top with VerticalIncrement
// 20, offsetY_ grows by 20 and the rows move down.
void TBaseLazyTree::DragScrollStep(POINT client) {
  const uint8_t d = ScrollDirectionsAt(client.x, client.y);
  if (d == 0) return;
  // At most one client height per step.
  const int vertical = std::min<int>(scrollBarOptions_->VerticalIncrement, ClientHeight());
  const int horizontal = scrollBarOptions_->HorizontalIncrement;
  int dx = 0, dy = 0;
  if (d & sdUp) dy = vertical;
  if (d & sdDown) dy = -vertical;
  if (d & sdLeft) dx = horizontal;
  if (d & sdRight) dx = -horizontal;
  // In a right-to-left view the horizontal sense flips.
  if (MirroredView()) dx = -dx;
  TLTDragImage* picture = SourceDragPicture();
  const bool shown = picture && picture->Visible();
  if (shown) picture->ConcealDragPicture();
  SetOffsetXY(TPoint{offsetX_ + dx, offsetY_ + dy});
  if (shown) {
    // The scrolled area is painted before the picture shows again.
    Update();
    picture->RevealDragPicture();
  }
}

// Handles the class library's drag messages, not OLE ones. Enter, move and leave become
// ProcessDragOver calls, drop becomes DoDragDrop, and find-target answers the control under the
// point. Records without a source, and docking drags, go to the default handling.
void TBaseLazyTree::CMDrag(classlib::TMessage& m) {
  auto* rec = reinterpret_cast<classlib::TDragRec*>(m.LParam);
  if (!rec || !rec->Source || dynamic_cast<classlib::TDragDockObject*>(rec->Source)) {
    TCustomControl::WndProc(m);
    return;
  }
  TObject* source = rec->Source;
  // Unless the handler made its own drag object, the tree's handlers see the control that started
  // the drag instead of the library's object.
  if (!States().Contains(tsUserDragObject) && rec->Source->Control) source = rec->Source->Control;
  const POINT screen{rec->Pos.x, rec->Pos.y};
  POINT client = screen;
  ::ScreenToClient(Handle(), &client);
  // The current key states are read here and built into the MK_ flags that an OLE drag would
  // report.
  uint32_t keys = 0;
  if (GetKeyState(VK_SHIFT) < 0) keys |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) keys |= MK_CONTROL;
  if (GetKeyState(VK_MENU) < 0) keys |= MK_ALT;
  if (GetKeyState(VK_LBUTTON) < 0) keys |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) keys |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) < 0) keys |= MK_MBUTTON;
  switch (m.WParam) {
    case classlib::dmDragEnter:
    case classlib::dmDragLeave:
    case classlib::dmDragMove: {
      // The message code is used as the TDragState as it stands.
      const auto state = static_cast<TDragState>(m.WParam);
      if (m.WParam == classlib::dmDragEnter) DoStateChange({tsNativeDragging});
      if (m.WParam == classlib::dmDragLeave) DoStateChange({}, {tsNativeDragging});
      if (m.WParam == classlib::dmDragMove) UpdateAutoScroll(client.x, client.y);
      // Copy and move are offered; ProcessDragOver may narrow effect, and the message answers 1
      // whenever any effect is left.
      uint32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
      ProcessDragOver(source, keys, effect, screen, state);
      m.Result = effect != DROPEFFECT_NONE ? 1 : 0;
      if (m.WParam == classlib::dmDragLeave) {
        StopTimer(ExpandTimer);
        ChangeDropTarget(nullptr);
      }
      return;
    }
    case classlib::dmDragDrop: {
      // Repaints the drop target before the drop is handled.
      if (DropTargetNode()) InvalidateNode(DropTargetNode());
      uint32_t effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
      // DefaultDropEffect chooses from copy and move by the keys. The source is passed as a tree
      // only when it is one, otherwise as null.
      effect = DefaultDropEffect(dynamic_cast<TBaseLazyTree*>(source), KeysToShift(keys), effect);
      // The drop target, expand timer and native drag state are cleared whatever DoDragDrop does,
      // also if it throws.
      classlib::TScopeExit cleanup([&] {
        ChangeDropTarget(nullptr);
        StopTimer(ExpandTimer);
        DoStateChange({}, {tsNativeDragging});
      });
      // No data formats go with a class-library drop; LastDropMode is whatever the last drag-over
      // left.
      DoDragDrop(source, nullptr, TFormatArray{}, KeysToShift(keys), TPoint{client.x, client.y},
                 effect, LastDropMode);
      return;
    }
    case classlib::dmFindTarget: {
      // A graphic child under the point takes it, else the tree.
      TControl* at = ControlAtPos(TPoint{client.x, client.y}, false);
      m.Result = reinterpret_cast<LRESULT>(at ? at : static_cast<TControl*>(this));
      // Answering find-target ends the tsNativeDragPending state that BeginDrag set for a native
      // drag.
      DoStateChange({}, {tsNativeDragPending});
      return;
    }
    default:
      TCustomControl::WndProc(m);
      return;
  }
}

}  // namespace kelm::lazytree
