// Nodes leaving and entering a tree through a transfer (clipboard, drag):
// the stream of the nodes, inserting what a stream brings, moving what a
// tree of this process offers, and the private formats' blocks.
#include "lazytree/tree_transfer.h"

#include <algorithm>
#include <unordered_set>

#include "lazytree/lazy_tree_error.h"
#include "lazytree/lazy_tree_view.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// Reads four bytes as a little-endian unsigned value, so the caller must have four readable bytes.
// For example, the bytes 01 02 00 00 give 0x0201, which is 513.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// A block is a four-byte little-endian length followed by that many bytes. On any failure the
// outputs stay null and 0. With blockSize 10, a stored length of 6 passes, while 7 fails.
bool DecodeTreeDataBlock(const uint8_t* block, size_t blockSize, const uint8_t*& data,
                         uint32_t& length) {
  data = nullptr;
  length = 0;
  if (!block || blockSize < 4) return false;
  const uint32_t stored = Le32(block);
  // Comparing with blockSize - 4 instead of stored + 4 cannot wrap for a stored value near 2^32.
  // The check above keeps the subtraction from going below zero.
  if (stored > blockSize - 4) return false;
  data = block + 4;
  length = stored;
  return true;
}

// The process id goes first and the tree number second, each little-endian, as DecodeTreeReference
// reads them back with Le32.
std::array<uint8_t, kTreeReferenceSize> EncodeTreeReference(uint32_t processId,
                                                            uint32_t treeNumber) {
  std::array<uint8_t, kTreeReferenceSize> out{};
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(processId >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(treeNumber >> (8 * i));
  }
  return out;
}

TLazyTreeView* DecodeTreeReference(const uint8_t* block, size_t blockSize, uint32_t ownProcessId) {
  // A reference written by another process gives null, so tree numbers are looked up only for
  // references made in this process.
  if (!block || blockSize < kTreeReferenceSize || Le32(block) != ownProcessId) return nullptr;
  return TLazyTreeView::TreeByNumber(Le32(block + 4));
}

void TLazyTreeView::WriteTransferNodes(classlib::TStream& stream,
                                       const std::vector<PLazyNode>& nodes) {
  const std::unordered_set<PLazyNode> listed(nodes.begin(), nodes.end());
  std::vector<PLazyNode> kept;
  for (PLazyNode n : nodes) {
    bool covered = false;
    // Walks the ancestors up to the root but not including it. A node is kept only when none of
    // its ancestors is also listed, and the header count equals the number of kept records.
    for (PLazyNode p = n->Parent; p != RootNode() && !covered; p = p->Parent)
      covered = listed.count(p) != 0;
    if (!covered) kept.push_back(n);
  }
  WriteStreamHeader(stream, static_cast<uint32_t>(kept.size()));
  for (PLazyNode n : kept) WriteNodeRecord(stream, n);
}

void TLazyTreeView::InsertStreamedNodes(classlib::TStream& stream, PLazyNode target,
                                        TLTNodeAttachMode mode, TChangeReason reason) {
  // Nothing is inserted in these cases, and the stream is then not read at all.
  if (Options.ReadOnly || mode == amNoWhere) return;
  if (!target) target = RootNode();
  // The root has no siblings, so the sibling modes become the first-child and last-child modes.
  if (target == RootNode()) {
    if (mode == amInsertBefore) mode = amAddChildFirst;
    if (mode == amInsertAfter) mode = amAddChildLast;
  }
  uint32_t count = ReadStreamHeader(stream);
  PLazyNode place = target;
  TLTNodeAttachMode placeMode = mode;
  classlib::TUpdateGuard update(this);
  // Stops at the header count or at the stream's end, whichever comes first.
  for (; count > 0 && stream.Position() < stream.Size(); --count) {
    PLazyNode node = MakeNewNode();
    LinkNode(node, place, placeMode);
    AddNodeFromStream(stream, 2, node);
    // The handler gets null when pasting at root level. A refused node is deleted and the place is
    // left unchanged, so the next node takes its spot.
    if (!DoNodeCopying(node, target == RootNode() ? nullptr : target)) {
      DeleteNode(node, true);
      continue;
    }
    DoNodeCopied(node);
    StructureChange(node, reason);
    // The next node follows this one, so the order survives.
    if (mode == amInsertAfter || mode == amAddChildFirst) {
      // With amAddChildFirst and nodes A and B, A becomes the first child and B goes after A. The
      // before and last-child modes keep the order without moving the place.
      place = node;
      placeMode = amInsertAfter;
    }
  }
}

void TLazyTreeView::DeleteSelectedNodes() {
  if (SelectedCount() == 0 || Options.ReadOnly) return;
  classlib::TUpdateGuard update(this);
  const std::vector<PLazyNode> nodes = GetSortedSelection(true);
  // Siblings are renumbered once, when the first of them goes.
  for (size_t i = nodes.size(); i-- > 1;)
    DeleteNode(nodes[i], nodes[i]->Parent != nodes[i - 1]->Parent);
  DeleteNode(nodes[0], true);
}

void TLazyTreeView::MoveTransferredNodes(TLazyTreeView& sourceTree, std::vector<PLazyNode> nodes,
                                         PLazyNode target, TLTNodeAttachMode mode) {
  if (Options.ReadOnly || mode == amNoWhere) return;
  if (!target) target = RootNode();
  if (target == RootNode()) {
    if (mode == amInsertBefore) mode = amAddChildFirst;
    if (mode == amInsertAfter) mode = amAddChildLast;
  }
  // Placing each at the same spot: after or first-child reverses, so they
  // go in reverse order.
  if (mode != amInsertBefore && mode != amAddChildLast) std::reverse(nodes.begin(), nodes.end());
  classlib::TUpdateGuard update(this);
  for (PLazyNode n : nodes) {
    // Within one tree, a node is not moved onto itself or under itself.
    if (&sourceTree == this && (n == target || HasAsParent(target, n))) continue;
    sourceTree.MoveNode(n, target, mode, false);
  }
}

}  // namespace kelm::lazytree
