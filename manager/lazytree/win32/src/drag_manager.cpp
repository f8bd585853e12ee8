/*
 * Connects a lazy tree to OLE drag and drop. TLTDragManager answers the COM drop-source and
 * drop-target calls. It passes each target callback (enter, over, leave, drop) to the tree's
 * Process methods, turning the POINTL into a POINT and the effect pointer into a uint32_t
 * reference. DragEnter stores the data object and its source tree; later callbacks rely on them
 * until DragLeave or Drop lets them go. If the shell's drop-target helper could be created, every
 * event is also passed to it. The tree creates the manager lazily, registers it as its window's
 * drop target, and turns key states into shift states, one drop effect and a target node with a
 * drop mode.
 */
#include "lazytree/drag_manager.h"

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/drag_image.h"
#include "lazytree/tree_clipboard.h"

namespace kelm::lazytree {

CL_CLASS(TLTDragManager) {}

// If the shell helper cannot be created, dropHelper_ stays null and the destructor skips its
// Release.
TLTDragManager::TLTDragManager(TBaseLazyTree* tree) : tree_(tree) {
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDropTargetHelper, reinterpret_cast<void**>(&dropHelper_))))
    dropHelper_ = nullptr;
}

TLTDragManager::~TLTDragManager() {
  if (currentData_) currentData_->Release();
  if (dropHelper_) dropHelper_->Release();
}

HRESULT TLTDragManager::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown and ILTDragManager return the same pointer, so every IUnknown query on this object
  // gives one identity. Each success adds a reference that the caller owns.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ILTDragManager))
    *object = static_cast<ILTDragManager*>(this);
  else if (IsEqualIID(iid, IID_IDropSource))
    *object = static_cast<IDropSource*>(this);
  else if (IsEqualIID(iid, IID_IDropTarget))
    *object = static_cast<IDropTarget*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

void TLTDragManager::LeaveDropHelper() {
  if (UseHelper()) dropHelper_->DragLeave();
}

// Uses the data of the drag in progress first. Otherwise it takes the tree's DoCreateDataObject,
// and last it builds a TLTDataObject. Any non-null result carries an AddRef that the caller must
// release.
IDataObject* TLTDragManager::DataObject() {
  IDataObject* data = currentData_;
  if (!data && tree_) data = tree_->DoCreateDataObject();
  if (!data && tree_) data = new TLTDataObject(tree_, false);
  if (data) data->AddRef();
  return data;
}

HRESULT TLTDragManager::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // Escape, or both buttons held, cancels the drag. Releasing both buttons drops. Example:
  // MK_LBUTTON alone continues; a key state without either button drops.
  const bool left = (keyState & MK_LBUTTON) != 0, right = (keyState & MK_RBUTTON) != 0;
  if (escapePressed || (left && right)) return DRAGDROP_S_CANCEL;
  if (!left && !right) return DRAGDROP_S_DROP;
  return S_OK;
}

HRESULT TLTDragManager::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

HRESULT TLTDragManager::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  // The new object gets its AddRef before the old one is released, so entering again with the same
  // object cannot free it in between.
  if (data) data->AddRef();
  if (currentData_) currentData_->Release();
  currentData_ = data;
  entered_ = true;
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullWindowDrag_, 0);
  // Without full-window dragging, any window locked with LockWindowUpdate is unlocked.
  if (!fullWindowDrag_) LockWindowUpdate(nullptr);
  POINT p{pt.x, pt.y};
  if (UseHelper() && tree_ && tree_->HandleAllocated())
    dropHelper_->DragEnter(tree_->Handle(), data, &p, *effect);
  // OLE passes no data object to DragOver, so the source tree is found once here and kept in
  // overSource_.
  overSource_ = TBaseLazyTree::SourceTreeOf(data);
  if (!tree_) return E_UNEXPECTED;
  uint32_t e = *effect;
  const HRESULT result = tree_->ProcessDragEnter(keyState, data, p, e);
  *effect = e;
  return result;
}

HRESULT TLTDragManager::DragOver(DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  POINT p{pt.x, pt.y};
  if (UseHelper()) dropHelper_->DragOver(&p, *effect);
  if (!tree_) return E_UNEXPECTED;
  uint32_t e = *effect;
  // Uses the source tree cached by DragEnter and always reports dsDragMove.
  const HRESULT result =
      tree_->ProcessDragOver(overSource_, keyState, e, p, classlib::TDragState::dsDragMove);
  *effect = e;
  return result;
}

HRESULT TLTDragManager::DragLeave() {
  // Resets all drag state and returns S_OK even when the tree is already gone.
  if (UseHelper()) dropHelper_->DragLeave();
  if (tree_) tree_->ProcessDragLeave();
  entered_ = false;
  overSource_ = nullptr;
  if (currentData_) currentData_->Release();
  currentData_ = nullptr;
  return S_OK;
}

HRESULT TLTDragManager::Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  POINT p{pt.x, pt.y};
  // The helper hears of the drop before the tree handles it. Without a tree the result stays
  // E_UNEXPECTED.
  if (UseHelper()) dropHelper_->Drop(data, &p, *effect);
  HRESULT result = E_UNEXPECTED;
  if (tree_) {
    uint32_t e = *effect;
    result = tree_->ProcessDrop(data, keyState, p, e);
    *effect = e;
  }
  entered_ = false;
  if (currentData_) currentData_->Release();
  currentData_ = nullptr;
  return result;
}

// ---- the tree's side

ILTDragManager* TBaseLazyTree::DragManager() {
  // Created on first use, from DoCreateDragManager if that gives one. The tree's single reference
  // is dropped in ReleaseDragManager.
  if (!dragManager_) {
    dragManager_ = DoCreateDragManager();
    if (!dragManager_) dragManager_ = new TLTDragManager(this);
    dragManager_->AddRef();
  }
  return dragManager_;
}

void TBaseLazyTree::RegisterDropTarget(bool registered) {
  // Does nothing without a window handle or when the window is already in the requested state.
  if (!HandleAllocated() || registered == dropRegistered_) return;
  if (registered) {
    IDropTarget* target = nullptr;
    if (SUCCEEDED(
            DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target)))) {
      // RegisterDragDrop keeps its own reference, so the one returned by QueryInterface is
      // released right away.
      dropRegistered_ = SUCCEEDED(RegisterDragDrop(Handle(), target));
      target->Release();
    }
  } else {
    RevokeDragDrop(Handle());
    dropRegistered_ = false;
  }
}

void TBaseLazyTree::ReleaseDragManager() {
  if (!dragManager_) return;
  // Only a manager of this type is told through TreeGone before the tree drops its reference. A
  // different manager from DoCreateDragManager is just released.
  if (auto* own = dynamic_cast<TLTDragManager*>(dragManager_)) own->TreeGone();
  dragManager_->Release();
  dragManager_ = nullptr;
}

TShiftState TBaseLazyTree::KeysToShift(uint32_t keyState) {
  TShiftState shift;
  if (keyState & MK_SHIFT) shift.Include(classlib::ssShift);
  if (keyState & MK_CONTROL) shift.Include(classlib::ssCtrl);
  if (keyState & MK_ALT) shift.Include(classlib::ssAlt);
  if (keyState & MK_LBUTTON) shift.Include(classlib::ssLeft);
  if (keyState & MK_RBUTTON) shift.Include(classlib::ssRight);
  if (keyState & MK_MBUTTON) shift.Include(classlib::ssMiddle);
  return shift;
}

// Picks a single effect. Ctrl+Shift gives link, Ctrl gives copy, Shift gives move; a drag inside
// this tree gives move; otherwise copy. Example: Ctrl+Shift with allowed COPY|MOVE fails the first
// three tests, then gives MOVE within the same tree and COPY from elsewhere.
uint32_t TBaseLazyTree::DefaultDropEffect(TBaseLazyTree* source, TShiftState shift,
                                          uint32_t allowed) {
  const bool ctrl = shift.Contains(classlib::ssCtrl), shiftKey = shift.Contains(classlib::ssShift);
  if (ctrl && shiftKey && (allowed & DROPEFFECT_LINK)) return DROPEFFECT_LINK;
  if (ctrl && !shiftKey && (allowed & DROPEFFECT_COPY)) return DROPEFFECT_COPY;
  if (shiftKey && !ctrl && (allowed & DROPEFFECT_MOVE)) return DROPEFFECT_MOVE;
  if (source == this && (allowed & DROPEFFECT_MOVE)) return DROPEFFECT_MOVE;
  if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
  // Neither key rule applied and copy is not allowed, so any allowed move and link bits are
  // returned as they are, possibly both or none.
  return allowed & (DROPEFFECT_MOVE | DROPEFFECT_LINK);
}

// The node under a client point and where a drop there lands: on the
// node over its label or image, else above or below by the row's middle
// (with the drop mark shown), nowhere without a node.
PLazyNode TBaseLazyTree::DropTargetAt(POINT client, TDropMode& mode) {
  THitInfo hit;
  GetHitTestInfoAt(client.x, client.y, true, hit);
  mode = dmNowhere;
  if (!hit.HitNode) return nullptr;
  const bool onLabel = (hit.HitPositions & (HitOnLabel | HitOnNormalImage | HitOnStateImage)) != 0;
  if (onLabel) {
    mode = dmOnNode;
    return hit.HitNode;
  }
  // Without the drop mark option, a hit beside the label gives no target, and mode stays
  // dmNowhere.
  if (!treeOptions_->PaintOptions().Contains(toShowDropmark)) return nullptr;
  const TRect row = GetDisplayRect(hit.HitNode, NoColumn, false);
  // Example: a row from 100 to 118 has its middle at 109. y 108 is dmAbove and y 109 is dmBelow.
  mode = client.y < (row.top + row.bottom) / 2 ? dmAbove : dmBelow;
  return hit.HitNode;
}

void TBaseLazyTree::ChangeDropTarget(PLazyNode node) {
  // Old and new targets are both invalidated so the highlight moves. The expand timer restarts for
  // each new target, so it fires only after the mouse rests on one node for AutoExpandDelay.
  if (node == DropTargetNode()) return;
  if (DropTargetNode()) InvalidateNode(DropTargetNode());
  SetDropTargetNode(node);
  if (node) InvalidateNode(node);
  StopTimer(ExpandTimer);
  if (node && AutoExpandDelay > 0) StartTimer(ExpandTimer, AutoExpandDelay);
}

HRESULT TBaseLazyTree::ProcessDragEnter(uint32_t keyState, IDataObject* data, POINT screen,
                                        uint32_t& effect) {
  // Exceptions must not cross the COM boundary, so any exception becomes E_UNEXPECTED.
  try {
    TBaseLazyTree* source = SourceTreeOf(data);
    const TShiftState shift = KeysToShift(keyState);
    POINT p = screen;
    ::ScreenToClient(Handle(), &p);
    effect = DefaultDropEffect(source, shift, effect);
    TDropMode mode = dmNowhere;
    PLazyNode node = DropTargetAt(p, mode);
    if (DoDragOver(source, shift, classlib::TDragState::dsDragEnter, TPoint{p.x, p.y}, mode,
                   effect)) {
      ChangeDropTarget(node);
      LastDropMode = mode;
    } else {
      // A vetoed enter leaves the current drop target unchanged and refuses the drop.
      effect = DROPEFFECT_NONE;
    }
    // Marks the OLE drag. ProcessDragLeave and ProcessDrop clear the mark.
    DoStateChange({tsOLEDragging});
    // Without the shell's picture the source's own follows the mouse here.
    if (TLTDragImage* picture = SourceDragPicture()) {
      picture->MoveDragPicture(screen, false);
      picture->RevealDragPicture();
    }
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TBaseLazyTree::ProcessDragOver(TObject* source, uint32_t keyState, uint32_t& effect,
                                       POINT screen, TDragState state) {
  POINT p = screen;
  ::ScreenToClient(Handle(), &p);
  DragScrollStep(p);
  TLTDragImage* picture = SourceDragPicture();
  if (picture && picture->Visible()) picture->MoveDragPicture(screen, false);
  TDropMode mode = dmNowhere;
  PLazyNode node = DropTargetAt(p, mode);
  // The target is changed while the picture is hidden, so the rows repaint without it. The
  // ChangeDropTarget call below then finds the same node and returns at once.
  if (node != DropTargetNode() && picture && picture->Visible()) {
    // The rows repaint under a hidden picture.
    picture->ConcealDragPicture();
    ChangeDropTarget(node);
    Update();
    picture->RevealDragPicture();
  }
  ChangeDropTarget(node);
  LastDropMode = mode;
  // One effect, not every allowed one: a source told "move" deletes what
  // it gave.
  const TShiftState shift = KeysToShift(keyState);
  // A source that is not a lazy tree gives null here, so the same-tree move rule cannot apply.
  effect = DefaultDropEffect(dynamic_cast<TBaseLazyTree*>(source), shift, effect);
  if (!DoDragOver(source, shift, state, TPoint{p.x, p.y}, mode, effect)) effect = DROPEFFECT_NONE;
  return S_OK;
}

void TBaseLazyTree::ProcessDragLeave() {
  StopTimer(ExpandTimer);
  if (TLTDragImage* picture = SourceDragPicture()) picture->ConcealDragPicture();
  ChangeDropTarget(nullptr);
  if (HandleAllocated()) Update();
  uint32_t effect = DROPEFFECT_NONE;
  // Called with a null source and dsDragLeave so the handler can clear its own state. The effect
  // it sets is ignored.
  DoDragOver(nullptr, TShiftState{}, classlib::TDragState::dsDragLeave, TPoint{}, dmNowhere,
             effect);
  DoStateChange({}, {tsOLEDragging});
}

HRESULT TBaseLazyTree::ProcessDrop(IDataObject* data, uint32_t keyState, POINT screen,
                                   uint32_t& effect) {
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  // What the drop changes is painted without the picture over it.
  if (TLTDragImage* picture = SourceDragPicture()) picture->ConcealDragPicture();
  // Both OLE drag states are cleared before the drop handlers run.
  DoStateChange({}, {tsOLEDragging, tsOLEDragPending});
  HRESULT result = S_OK;
  try {
    TBaseLazyTree* source = SourceTreeOf(data);
    // Runs a final drag-over so the effect and LastDropMode match the drop point. If the handler
    // refuses, the result is E_FAIL.
    ProcessDragOver(source, keyState, effect, screen, classlib::TDragState::dsDragMove);
    if (effect == DROPEFFECT_NONE) {
      result = E_FAIL;
    } else {
      POINT p = screen;
      ::ScreenToClient(Handle(), &p);
      TFormatArray formats;
      IEnumFORMATETC* list = nullptr;
      if (data && SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &list)) && list) {
        FORMATETC f{};
        while (list->Next(1, &f, nullptr) == S_OK) {
          formats.push_back(f.cfFormat);
          // The enumerator gives the caller each FORMATETC's target device, which must be freed
          // with CoTaskMemFree.
          if (f.ptd) CoTaskMemFree(f.ptd);
        }
        list->Release();
      }
      DoDragDrop(source, data, formats, KeysToShift(keyState), TPoint{p.x, p.y}, effect,
                 LastDropMode);
    }
  } catch (...) {
    // The application hears of it; OLE gets an answer, never the exception.
    if (classlib::Application) classlib::Application->HandleException(this);
    result = E_UNEXPECTED;
  }
  // The drop mark and the expand timer are reset whether the drop worked, failed or threw.
  ChangeDropTarget(nullptr);
  StopTimer(ExpandTimer);
  return result;
}

}  // namespace kelm::lazytree
