// The tree's side of the clipboard: the formats it offers, rendering its
// private format, copy, cut and paste, and the cut/copy marks.
#include <cstring>

#include "classlib/comobj.h"
#include "lazytree/base_lazy_tree.h"
#include "lazytree/lazy_tree_error.h"
#include "lazytree/tree_clipboard.h"
#include "lazytree/tree_transfer.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// Holds one reference and lets go of it on every way out.
template <class T>
class TComRef {
 public:
  // Starts empty, so operator& can give a call such as OleGetClipboard the slot to fill.
  TComRef() = default;
  ~TComRef() {
    if (p_) p_->Release();
  }
  // Copying is blocked, so that two holders never release one reference twice.
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;
  // Meant for an empty holder: the pointer it exposes is overwritten without being released.
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Releases a medium on every way out.
struct TMediumGuard {
  // Value-initialised to TYMED_NULL, so the destructor releases nothing when GetData never filled
  // the medium.
  STGMEDIUM medium{};
  ~TMediumGuard() {
    if (medium.tymed != TYMED_NULL) ReleaseStgMedium(&medium);
  }
};

// Describes the whole content at any index (-1), offered as either a global block or a stream.
FORMATETC PrivateFormat(UINT format) {
  return {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1,
          TYMED_HGLOBAL | TYMED_ISTREAM};
}

}  // namespace

// Replaces the list with value's entries in their order; a null value leaves the list empty.
void TBaseLazyTree::SetClipboardFormats(TClipboardFormats* value) {
  clipboardFormats_->Clear();
  if (!value) return;
  for (int i = 0; i < value->Count(); ++i) clipboardFormats_->Add(value->Get(i));
}

// Fills formats from the global format list for this class, with this tree's format list passed
// along, and then the user hook may add more.
void TBaseLazyTree::CollectClipboardFormats(TFormatEtcArray& formats) {
  ClipboardFormatList().EnumerateFormats(ClassType(), formats, clipboardFormats_);
  DoGetUserClipboardFormats(formats);
}

// A clipboard transfer carries the nodes marked for cut or copy, and any other transfer carries
// the selection.
std::vector<PLazyNode> TBaseLazyTree::NodesToTransfer(bool isClipboard) {
  return isClipboard ? GetSortedCutCopySet(true) : GetSortedSelection(true);
}

// Renders the private LazyTreeData format itself and leaves every other request to
// DoRenderOLEData. When both media are allowed, the stream is chosen.
HRESULT TBaseLazyTree::RenderData(const FORMATETC& formatEtcIn, STGMEDIUM& medium,
                                  bool isClipboard) {
  if (formatEtcIn.cfFormat != TreeClipboardFormats().LazyTreeData ||
      (formatEtcIn.tymed & (TYMED_ISTREAM | TYMED_HGLOBAL)) == 0)
    return DoRenderOLEData(formatEtcIn, medium, isClipboard);
  // Cleared first, so every early failure leaves TYMED_NULL and nothing for the caller to release.
  medium = STGMEDIUM{};
  const std::vector<PLazyNode> nodes = NodesToTransfer(isClipboard);
  if (formatEtcIn.tymed & TYMED_ISTREAM) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return E_OUTOFMEMORY;
    // Releases the stream if writing throws. It is dismissed once the medium owns the stream.
    classlib::TScopeExit failed([&] { stream->Release(); });
    classlib::TOleStream out(stream);
    WriteTransferNodes(out, nodes);
    // Rewinds the stream so the reader starts at the first node.
    out.Seek(0, classlib::TSeekOrigin::soBeginning);
    failed.Dismiss();
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    return S_OK;
  }
  classlib::TMemoryStream data;
  WriteTransferNodes(data, nodes);
  const auto length = static_cast<uint32_t>(data.Size());
  // An empty write fails instead of handing out a block that holds only a zero length.
  if (length == 0) return E_FAIL;
  // Four extra bytes hold the length prefix.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE, SIZE_T{length} + 4);
  auto* p = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
  if (!p) {
    if (block) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  // The length is written little-endian: 300 bytes gives 2C 01 00 00, followed by the data, in a
  // 304-byte block.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(length >> (8 * i));
  std::memcpy(p + 4, data.Memory(), length);
  GlobalUnlock(block);
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  return S_OK;
}

// Finds the tree that placed the data through the reference format. It gives null when there is no
// reference, the medium is not a global block, or the decoded view is not a lazy tree.
TBaseLazyTree* TBaseLazyTree::SourceTreeOf(IDataObject* dataObject) {
  if (!dataObject) return nullptr;
  FORMATETC format = PrivateFormat(TreeClipboardFormats().LazyTreeReference);
  TMediumGuard guard;
  if (FAILED(dataObject->GetData(&format, &guard.medium)) || guard.medium.tymed != TYMED_HGLOBAL)
    return nullptr;
  const auto* block = static_cast<const uint8_t*>(GlobalLock(guard.medium.hGlobal));
  if (!block) return nullptr;
  TLazyTreeView* tree =
      DecodeTreeReference(block, GlobalSize(guard.medium.hGlobal), GetCurrentProcessId());
  GlobalUnlock(guard.medium.hGlobal);
  return dynamic_cast<TBaseLazyTree*>(tree);
}

// Does nothing when no cut or copy is pending. Otherwise it clears the marks from every node
// without initialising any, drops both states and repaints.
void TBaseLazyTree::CancelCutOrCopy() {
  if (!States().Contains(tsCopyPending) && !States().Contains(tsCutPending)) return;
  for (PLazyNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) n->Exclude(nsCutOrCopy);
  DoStateChange({}, {tsCopyPending, tsCutPending});
  Invalidate();
}

// Shared by copy and cut. The AddRef/Release pair keeps the object alive through OleSetClipboard,
// and after that only the clipboard's reference holds it. clipboardObject_ is cleared again in
// DataObjectDestroyed.
bool TBaseLazyTree::PutOnClipboard() {
  if (SelectedCount() == 0) return false;
  auto* object = new TLTDataObject(this, true);
  object->AddRef();
  const HRESULT put = OleSetClipboard(object);
  if (SUCCEEDED(put)) clipboardObject_ = object;
  object->Release();
  if (FAILED(put)) return false;
  // Nodes are marked only after the clipboard has accepted the object.
  MarkSelectedForTransfer();
  return true;
}

void TBaseLazyTree::CopyToClipboard() {
  if (!PutOnClipboard()) return;
  DoStateChange({tsCopyPending});
  Invalidate();
}

void TBaseLazyTree::CutToClipboard() {
  if (Options.ReadOnly || !PutOnClipboard()) return;
  // A cut replaces a pending copy.
  DoStateChange({tsCutPending}, {tsCopyPending});
  Invalidate();
}

bool TBaseLazyTree::PasteFromClipboard() {
  if (Options.ReadOnly) return false;
  TComRef<IDataObject> data;
  if (FAILED(OleGetClipboard(&data))) RaiseTreeError(TLazyTreeErrorKind::ClipboardFailed);
  TBaseLazyTree* source = SourceTreeOf(data.get());
  // Counts as a cut only when the source tree is known and has a cut pending.
  const bool sourceCut = source && source->States().Contains(tsCutPending);
  if (!InsertTransferredData(source, data.get(), FocusedNode(), DefaultPasteMode, sourceCut))
    return false;
  // A paste of this tree's own cut just ends the cut state. Another tree's cut is finished by that
  // tree.
  if (source == this)
    DoStateChange({}, {tsCutPending});
  else if (sourceCut)
    source->FinishCut();
  return true;
}

// Returns false when the data lacks LazyTreeData. A read-only tree returns true and inserts
// nothing.
bool TBaseLazyTree::InsertTransferredData(TBaseLazyTree* sourceTree, IDataObject* dataObject,
                                          PLazyNode target, TLTNodeAttachMode mode,
                                          bool optimized) {
  FORMATETC format = PrivateFormat(TreeClipboardFormats().LazyTreeData);
  if (!dataObject || dataObject->QueryGetData(&format) != S_OK) return false;
  if (Options.ReadOnly) return true;
  classlib::TUpdateGuard update(this);
  if (optimized && sourceTree) {
    // A drop inside one tree has left the drag's states before its owner
    // inserts: the drag's own list still tells what it carries.
    const bool dragging =
        sourceTree->States().Contains(tsOLEDragging) || !sourceTree->DragSelection().empty();
    MoveTransferredNodes(
        *sourceTree, dragging ? sourceTree->DragSelection() : sourceTree->GetSortedCutCopySet(true),
        target, mode);
    // Placed, not gone: the drag's end must not delete them as moved away.
    if (dragging) sourceTree->dragSelection_.clear();
    return true;
  }
  // Data pasted into its own tree counts as copied, and data from anywhere else counts as added.
  const TChangeReason reason = sourceTree == this ? crNodeCopied : crNodeAdded;
  TMediumGuard guard;
  if (FAILED(dataObject->GetData(&format, &guard.medium))) return false;
  if (guard.medium.tymed == TYMED_ISTREAM) {
    classlib::TOleStream in(guard.medium.pstm);
    InsertStreamedNodes(in, target, mode, reason);
    return true;
  }
  if (guard.medium.tymed != TYMED_HGLOBAL) return false;
  const auto* block = static_cast<const uint8_t*>(GlobalLock(guard.medium.hGlobal));
  if (!block) return false;
  classlib::TScopeExit unlock([&] { GlobalUnlock(guard.medium.hGlobal); });
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // Checks the length prefix against the block's real size before any reading.
  if (!DecodeTreeDataBlock(block, GlobalSize(guard.medium.hGlobal), bytes, length)) return false;
  // Read in place: the block is the data object's, so a reader that tries
  // to write into it raises instead.
  classlib::TResourceStream in(bytes, length);
  InsertStreamedNodes(in, target, mode, reason);
  return true;
}

void TBaseLazyTree::EmptyOleClipboard() {
  // Only this tree's own data leaves the clipboard.
  if (!clipboardObject_ || OleIsCurrentClipboard(clipboardObject_) != S_OK) return;
  // While this flag is set, DataObjectDestroyed leaves the cut or copy marks in place.
  DoStateChange({tsClipboardFlushing});
  OleSetClipboard(nullptr);
  DoStateChange({}, {tsClipboardFlushing});
}

void TBaseLazyTree::DataObjectDestroyed(TLTDataObject* object) {
  // Only the object the clipboard held ends the pending copy or cut: one
  // the clipboard refused leaves the earlier one in force.
  if (!object->IsClipboard() || clipboardObject_ != static_cast<IDataObject*>(object)) return;
  // The pointer is forgotten because the object is going away.
  clipboardObject_ = nullptr;
  if (!States().Contains(tsClipboardFlushing)) CancelCutOrCopy();
}

}  // namespace kelm::lazytree
