/*
 * Owns the nodes and structure of a lazily built tree. Each node is one zeroed block: header, an
 * internal data area fixed before any node exists, then owner data at an aligned offset; the
 * hidden root links to itself and keeps the sender as its Parent. Children are made only on demand
 * through DoInitChildren and SetChildCount, and navigation methods without NoInit in their name
 * initialize nodes through DoInitNode as they reach them. Every change keeps TotalCount,
 * TotalHeight and visibleNodeCount_ in step, while updateCount_ holds back cache validation,
 * repainting and change notices until the outermost update closes.
 */
#include "lazytree/lazy_tree_model.h"

#include <cstring>
#include <new>

#include "lazytree/lazy_tree_error.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

constexpr char16_t kIterating[] =
    u"Deleting nodes during tree iteration leads to invalid pointers.";
constexpr char16_t kNotRoot[] = u"Node must not be the hidden root node.";

// Rounds up to the next multiple: AlignUp(37, 8) is 40 and AlignUp(40, 8) stays 40; align must not
// be zero.
size_t AlignUp(size_t value, size_t align) { return (value + align - 1) / align * align; }

// The next node after n in pre-order that lies inside top's subtree, without
// descending into n's children; none at the end of the subtree.
PLazyNode SkipSubtree(PLazyNode n, PLazyNode top) {
  // Climbs until some node on the way has a next sibling; reaching top means the subtree is done,
  // and n equal to top yields none at once.
  while (n != top) {
    if (n->NextSibling) return n->NextSibling;
    n = n->Parent;
  }
  return nullptr;
}

// Node memory, aligned for the owner's data. Where the default allocation
// already is, the cheaper plain form is taken.
void* AllocateNodeMemory(size_t size) {
  void* memory;
  // The test is decided at compile time, and ReleaseNodeMemory repeats it so each block is freed
  // in the form it was allocated with.
  if constexpr (kNodeDataAlign <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    memory = ::operator new(size);
  } else {
    memory = ::operator new(size, std::align_val_t(kNodeDataAlign));
  }
  // Zeroing makes every link, count, flag and data byte start empty; MakeNewNode and ResetRootNode
  // only set the fields that must differ.
  std::memset(memory, 0, size);
  return memory;
}

void ReleaseNodeMemory(void* memory) {
  if constexpr (kNodeDataAlign <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(memory);
  } else {
    ::operator delete(memory, std::align_val_t(kNodeDataAlign));
  }
}

PLazyNode NextWithin(PLazyNode n, PLazyNode top) {
  // One pre-order step: into the first child if any, otherwise past the subtree.
  if (n->FirstChild) return n->FirstChild;
  return SkipSubtree(n, top);
}

}  // namespace

TLazyTreeModel::TLazyTreeModel(classlib::TObject* sender) : sender_(sender) {}

// Freeing here includes the root and calls no hook.
TLazyTreeModel::~TLazyTreeModel() { FreeAllNodes(); }

// ---- memory

size_t TLazyTreeModel::OwnerDataOffset() const {
  // Owner data begins after the header and internal area, rounded up to kNodeDataAlign: with 76
  // bytes in front and an alignment of 8 it starts at 80.
  return AlignUp(sizeof(TLazyNode) + internalDataSize_, kNodeDataAlign);
}

size_t TLazyTreeModel::NodeAllocationSize() const {
  // No owner area is made at design time or while the size is 0 or -1.
  const size_t owner = IsDesigning() || nodeDataSize_ <= 0 ? 0 : static_cast<size_t>(nodeDataSize_);
  return OwnerDataOffset() + owner;
}

PLazyNode TLazyTreeModel::MakeNewNode() {
  // -1 means the size has not been asked for; the first node made asks OnGetNodeDataSize, and
  // without a handler the size becomes 0.
  if (nodeDataSize_ == -1) ValidateNodeDataSize(nodeDataSize_);
  auto* node = static_cast<PLazyNode>(AllocateNodeMemory(NodeAllocationSize()));
  // A new node counts itself, shows one default-height row and starts visible but uninitialized,
  // so DoInitNode runs on first access.
  node->TotalCount = 1;
  node->NodeHeight = static_cast<uint16_t>(defaultNodeHeight_);
  node->TotalHeight = defaultNodeHeight_;
  node->States = nsVisible;
  node->Align = 50;
  return node;
}

void TLazyTreeModel::FreeNodeMemory(PLazyNode node) { ReleaseNodeMemory(node); }

void TLazyTreeModel::CreateRootNode() {
  if (root_) return;
  // The root block has no owner data area, which is why GetNodeData returns none for it.
  root_ = static_cast<PLazyNode>(AllocateNodeMemory(sizeof(TLazyNode) + internalDataSize_));
  ResetRootNode();
}

void TLazyTreeModel::ResetRootNode() {
  // The root's Parent is a back reference to the tree, never followed.
  root_->Parent = reinterpret_cast<PLazyNode>(sender_);
  // Pointing both sibling links at itself is what marks the root; OwnerTreeOf searches for exactly
  // this.
  root_->PrevSibling = root_;
  root_->NextSibling = root_;
  root_->States = nsInitialized | nsExpanded | nsHasChildren | nsVisible;
  root_->NodeHeight = static_cast<uint16_t>(defaultNodeHeight_);
  root_->TotalHeight = defaultNodeHeight_;
  root_->TotalCount = 1;
  root_->Align = 50;
}

// Frees node and its whole subtree bottom-up without hooks, count updates or unlinking node from
// its own parent.
void TLazyTreeModel::FreeSubtreeQuietly(PLazyNode node) {
  PLazyNode n = node;
  for (;;) {
    if (n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    const bool top = n == node;
    PLazyNode parent = n->Parent;
    PLazyNode next = n->NextSibling;
    FreeNodeMemory(n);
    // The top node's Parent is read but never followed, so the root's back reference to the tree
    // is never dereferenced.
    if (top) break;
    // After a leaf is freed its parent's FirstChild moves on to the next sibling, so a parent
    // becomes a leaf once its children are gone and is freed in turn: for A with children B and C,
    // B goes, then C, then A.
    parent->FirstChild = next;
    n = next ? next : parent;
  }
}

void TLazyTreeModel::FreeAllNodes() {
  if (!root_) return;
  FreeSubtreeQuietly(root_);
  root_ = nullptr;
  visibleNodeCount_ = 0;
  selectedCount_ = 0;
  // These would otherwise point into freed memory.
  focusedNode_ = hotNode_ = dropTargetNode_ = rangeAnchor_ = nullptr;
  lastChangedNode_ = lastStructureChangeNode_ = nullptr;
}

// Grows the area kept inside every node and returns the offset where the new part begins; only the
// root exists yet, so only its block is remade. Sizes round up to 4 bytes: with 80 bytes in use,
// asking for 5 returns 80 and adds 8.
uint32_t TLazyTreeModel::AllocateInternalDataArea(uint32_t size) {
  LT_ASSERT(root_->ChildCount == 0 && root_->FirstChild == nullptr,
            u"Internal data allocation must be done before any node is created.");
  const size_t oldSize = sizeof(TLazyNode) + internalDataSize_;
  const uint32_t offset = static_cast<uint32_t>(oldSize);
  const uint32_t newInternal = internalDataSize_ + (size + 3) / 4 * 4;
  const size_t newSize = sizeof(TLazyNode) + newInternal;
  void* memory = AllocateNodeMemory(newSize);
  std::memcpy(memory, root_, oldSize);
  FreeNodeMemory(root_);
  root_ = static_cast<PLazyNode>(memory);
  // The copied self-links still name the freed block and must point at the new one.
  root_->PrevSibling = root_;
  root_->NextSibling = root_;
  internalDataSize_ = newInternal;
  return offset;
}

void TLazyTreeModel::ValidateNodeDataSize(int32_t& size) {
  size = 0;
  if (OnGetNodeDataSize) OnGetNodeDataSize(sender_, size);
}

void TLazyTreeModel::SetNodeDataSize(int32_t size) {
  // Anything below -1 is treated as -1, the unset value.
  if (size < -1) size = -1;
  if (size == nodeDataSize_) return;
  nodeDataSize_ = size;
  // While loading or designing only the value is kept.
  if (IsLoading() || IsDesigning()) return;
  // Every node is made again at the new size.
  const uint32_t count = RootNodeCount();
  // Only the top-level count is restored; deeper nodes come back through InitChildren when
  // reached, and all owner data is lost.
  Clear();
  SetRootNodeCount(count);
}

void* TLazyTreeModel::GetNodeData(PLazyNode node) {
  LT_ASSERT(nodeDataSize_ > 0, u"NodeDataSize not initialized.");
  if (!node || node == root_) return nullptr;
  // The owner data sits inside the node's own block at the aligned offset, so it lives and dies
  // with the node.
  return reinterpret_cast<char*>(node) + OwnerDataOffset();
}

// ---- totals

bool TLazyTreeModel::FullyVisible(PLazyNode node) const {
  LT_ASSERT(node, u"Invalid parameter.");
  // Climbs to the root and fails at the first node that is hidden or whose parent is collapsed;
  // the root itself always passes.
  for (PLazyNode n = node; n != root_; n = n->Parent) {
    // A chain that ends before the root belongs to no tree (an unlinked or
    // damaged node): stop there rather than read through none.
    LT_ASSERT(n->Parent, u"Invalid parameters.");
    if (!n->Has(nsVisible) || !n->Parent->Has(nsExpanded)) return false;
  }
  return true;
}

uint32_t TLazyTreeModel::VisibleDescendants(PLazyNode node) const {
  // A collapsed node shows nothing below it.
  if (!node->Has(nsExpanded)) return 0;
  // The visible children of node and of every expanded visible node below.
  uint32_t count = CountVisibleChildren(node);
  PLazyNode n = node->FirstChild;
  while (n) {
    // Only a visible, expanded node with children adds rows and is descended into: for an expanded
    // node with 3 visible children, one of them expanded with 2 visible children, the result is 5.
    if (n->Has(nsVisible) && n->Has(nsExpanded) && n->FirstChild) {
      count += CountVisibleChildren(n);
      n = n->FirstChild;
      continue;
    }
    // Moves past n's subtree, returning none once the walk leaves node's subtree.
    n = SkipSubtree(n, node);
  }
  return count;
}

uint32_t TLazyTreeModel::CountVisibleChildren(PLazyNode node) const {
  uint32_t count = 0;
  for (PLazyNode c = node->FirstChild; c; c = c->NextSibling) count += c->Has(nsVisible) ? 1 : 0;
  return count;
}

void TLazyTreeModel::AdjustTotalHeight(PLazyNode node, int64_t value, bool relative) {
  // A relative value is the difference itself; an absolute one sets node's total and passes the
  // same difference on: a total of 90 set to 18 subtracts 72 from node and its ancestors.
  const int64_t diff = relative ? value : value - static_cast<int64_t>(node->TotalHeight);
  if (diff == 0) return;
  for (PLazyNode n = node;;) {
    // The sum is cut back to 32 bits.
    n->TotalHeight = static_cast<uint32_t>(n->TotalHeight + diff);
    if (n == root_) break;
    PLazyNode parent = n->Parent;
    // Stops at a hidden node or a collapsed parent, since such a subtree's height is not part of
    // the parent's total.
    if (!n->Has(nsVisible) || !parent->Has(nsExpanded)) break;
    n = parent;
  }
}

void TLazyTreeModel::AdjustTotalCount(PLazyNode node, int64_t value, bool relative) {
  const int64_t diff = relative ? value : value - static_cast<int64_t>(node->TotalCount);
  if (diff == 0) return;
  // Counts climb to the root regardless of visibility, since TotalCount counts nodes rather than
  // rows.
  for (PLazyNode n = node;; n = n->Parent) {
    n->TotalCount = static_cast<uint32_t>(n->TotalCount + diff);
    if (n == root_) break;
  }
}

void TLazyTreeModel::UpdateHiddenChildrenFlag(PLazyNode node) {
  // The first visible child decides: deleting many siblings one by one
  // stays linear.
  PLazyNode visible = node->FirstChild;
  while (visible && !visible->Has(nsVisible)) visible = visible->NextSibling;
  // The flag is set only for a node that has children and no visible one among them.
  if (node->ChildCount > 0 && !visible) {
    node->Include(nsAllChildrenHidden);
  } else {
    node->Exclude(nsAllChildrenHidden);
  }
}

void TLazyTreeModel::UpdateAllHiddenChildrenFlags() {
  // Visits every node, the root included, in pre-order; EndUpdate uses this when DisconnectNode
  // deferred the per-parent updates.
  for (PLazyNode n = root_; n; n = NextWithin(n, root_)) UpdateHiddenChildrenFlag(n);
}

// ---- child counts

uint32_t TLazyTreeModel::ChildCount(PLazyNode node) const {
  return (node ? node : root_)->ChildCount;
}

void TLazyTreeModel::SetChildCount(PLazyNode node, uint32_t count) {
  // A read-only tree keeps its children as they are.
  if (Options.ReadOnly) return;
  if (!node) node = root_;
  // A count of zero removes every child through DeleteChildren.
  if (count == 0) {
    DeleteChildren(node);
    return;
  }
  if (count == node->ChildCount) return;
  HaltCacheValidation();
  // Growing appends new nodes at the end; shrinking deletes from the end, renumbering as it goes.
  if (count > node->ChildCount) {
    // New indexes continue after the last existing child, and a node that had no children gains
    // nsHasChildren.
    uint32_t index = node->LastChild ? node->LastChild->Index + 1 : 0;
    if (!node->LastChild) node->Include(nsHasChildren);
    // A stale measured height is worse than measuring again.
    node->Exclude(nsAllChildrenHidden | nsHeightMeasured);
    uint32_t added = 0;
    int64_t heights = 0;
    // The links are whole after every node, so the counts can follow the
    // nodes really made even when an allocation fails half way.
    auto account = [&] {
      // Height and rows change only for an expanded node, and rows only when that node is on
      // screen.
      if (node->Has(nsExpanded)) {
        AdjustTotalHeight(node, heights, true);
        if (FullyVisible(node)) visibleNodeCount_ += added;
      }
      AdjustTotalCount(node, added, true);
      // ChildCount is raised last, by the number really made.
      node->ChildCount += added;
    };
    {
      // The guard settles the counts after the loop, or after an allocation throws part way.
      classlib::TScopeExit cleanup([&] { account(); });
      // The number wanted is fixed at the start since ChildCount grows only afterwards: going from
      // 2 children to 5 appends three nodes with indexes 2, 3 and 4.
      for (uint32_t wanted = count - node->ChildCount; added < wanted; ++added) {
        PLazyNode child = MakeNewNode();
        child->Index = index++;
        child->Parent = node;
        child->PrevSibling = node->LastChild;
        if (node->LastChild) {
          node->LastChild->NextSibling = child;
        } else {
          node->FirstChild = child;
        }
        node->LastChild = child;
        // Each new node adds its default-height row to the sum passed up.
        heights += child->NodeHeight;
      }
    }
    // Automatic sorting runs only outside an update, and only for a SortColumn above -2.
    if (updateCount_ == 0 && Options.AutoSort && SortColumn > -2)
      Sort(node, SortColumn, SortDirection, true);
    MarkCacheStale();
  } else {
    while (node->ChildCount > count) DeleteNode(node->LastChild, true);
  }
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    InvalidateAll();
  }
  // The root is reported as none.
  StructureChange(node == root_ ? nullptr : node, crChildAdded);
}

void TLazyTreeModel::SetRootNodeCount(uint32_t count) {
  if (IsLoading()) {
    // Only a count, no nodes yet: the tree is not walked before loading ends.
    root_->ChildCount = count;
    // tsNeedRootCountUpdate marks that ChildCount holds a wanted number rather than the real one
    // until ApplyStoredRootNodeCount runs.
    DoStateChange({tsNeedRootCountUpdate});
    return;
  }
  if (count == root_->ChildCount) return;
  // The bracket holds back validation and repainting until the whole change is done.
  classlib::TUpdateGuard update(this);
  HaltCacheValidation();
  SetChildCount(root_, count);
}

void TLazyTreeModel::ApplyStoredRootNodeCount() {
  if (!states_.Contains(tsNeedRootCountUpdate)) return;
  DoStateChange({}, {tsNeedRootCountUpdate});
  // The stored count stands for nodes not made yet; the real ones (if any)
  // are the last child's index + 1.
  const uint32_t count = root_->ChildCount;
  // The real count is restored first because SetRootNodeCount compares with and builds from
  // ChildCount: a stored 10 with no nodes yet resets to 0 and then makes 10.
  root_->ChildCount = root_->LastChild ? root_->LastChild->Index + 1 : 0;
  SetRootNodeCount(count);
}

// ---- adding

PLazyNode TLazyTreeModel::AddChild(PLazyNode parent, void* userData) {
  if (Options.ReadOnly) return nullptr;
  // An open or pending edit is cancelled since the structure changes under it.
  if (states_.Contains(tsEditing) || states_.Contains(tsEditPending)) CancelEditing();
  if (!parent) parent = root_;
  if (!parent->Has(nsInitialized)) InitNode(parent);
  // The raised count makes SetChildCount skip validation, sorting and sending its notice here;
  // they follow once below.
  ++updateCount_;
  {
    classlib::TScopeExit cleanup([&] { --updateCount_; });
    SetChildCount(parent, parent->ChildCount + 1);
    parent->Exclude(nsAllChildrenHidden);
  }
  // Read before the sort below, which could move the new node away from the end.
  PLazyNode result = parent->LastChild;
  if (userData) {
    // The value is a pointer: it needs a pointer's room.
    if (nodeDataSize_ < static_cast<int32_t>(sizeof(void*)))
      RaiseTreeError(TLazyTreeErrorKind::UserDataSpace);
    // The pointer's value itself is stored in the owner data; nsFreeNotifyRequired is one of the
    // flags DoFreeNode tests before calling OnFreeNode.
    std::memcpy(GetNodeData(result), &userData, sizeof userData);
    result->Include(nsFreeNotifyRequired);
  }
  MarkCacheStale();
  if (updateCount_ == 0) {
    ValidateCache();
    // The structure notice queued by SetChildCount inside the bracket is delivered now.
    if (states_.Contains(tsStructureChangePending))
      StructureChange(parent == root_ ? nullptr : parent, crChildAdded);
    if (Options.AutoSort && SortColumn > -2) Sort(parent, SortColumn, SortDirection, true);
    InvalidateToBottom(parent);
    UpdateScrollBars(true);
  }
  return result;
}

// ---- deleting

void TLazyTreeModel::DeleteNode(PLazyNode node, bool reindex) {
  // Nothing happens for none, the root or a read-only tree.
  if (!node || node == root_ || Options.ReadOnly) return;
  LT_ASSERT(!states_.Contains(tsIterating), kIterating);
  PLazyNode parent = node->Parent;
  // A clearing parent has halted the cache fill and reports the change itself.
  const bool parentClearing = parent->Has(nsClearing);
  if (!parentClearing) {
    HaltCacheValidation();
    StructureChange(parent == root_ ? nullptr : parent, crChildDeleted);
  }
  if (node->Has(nsSelected)) {
    if (updateCount_ > 0) {
      RemoveFromSelection(node);
    } else {
      // Synchronous mode makes the selection's change event fire at once.
      const bool enterSynch = !states_.Contains(tsSynchMode);
      if (enterSynch) DoStateChange({tsSynchMode});
      classlib::TScopeExit cleanup([&] {
        if (enterSynch) DoStateChange({}, {tsSynchMode});
      });
      RemoveFromSelection(node);
    }
  }
  // Rows from the parent downward shift once the node is gone.
  InvalidateToBottom(parent);
  // An open hint is closed since it may refer to the node.
  if (states_.Contains(tsHint)) {
    CancelHint();
    DoStateChange({}, {tsHint});
  }
  // Order matters: children go first, then the node is unlinked while its totals are still whole,
  // and only then freed; after DoFreeNode the node must not be touched.
  DeleteChildren(node, false);
  DisconnectNode(node, false, reindex);
  DoFreeNode(node);
  if (!parentClearing) {
    UpdateHiddenChildrenFlag(parent);
    MarkCacheStale();
    if (updateCount_ == 0) {
      ValidateCache();
      UpdateScrollBars(true);
    }
  }
}

void TLazyTreeModel::DisconnectNode(PLazyNode node, bool keepFocus, bool reindex) {
  LT_ASSERT(node && node != root_, u"Node must neither be nil nor the root node.");
  // The focus leaves the node unless keepFocus; the default FocusLeaves simply clears it.
  if (node == focusedNode_ && !keepFocus) FocusLeaves(node);
  // A range anchor must not outlive its node.
  if (node == rangeAnchor_) rangeAnchor_ = nullptr;
  PLazyNode parent = node->Parent;
  // Inside an update the hidden-children flag is left for EndUpdate to rebuild tree-wide; a
  // clearing parent is reset as a whole.
  if (parent != root_ && !parent->Has(nsClearing)) {
    if (updateCount_ > 0) {
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    } else {
      UpdateHiddenChildrenFlag(parent);
    }
  }
  // A parent being cleared is wiped as a whole.
  if (node->Has(nsDeleting)) return;
  node->Exclude(nsChecking);
  // Both are taken before the count is lowered, since losing the last child collapses the parent.
  const bool parentWasExpanded = parent->Has(nsExpanded);
  const bool wasFullyVisible = FullyVisible(node);
  const uint32_t visibleBelow = wasFullyVisible ? VisibleDescendants(node) : 0;
  // With the last child gone the parent drops its child flags and, unless it is the root,
  // collapses.
  if (--parent->ChildCount == 0) {
    parent->Exclude(nsHasChildren | nsAllChildrenHidden);
    if (parent != root_) parent->Exclude(nsExpanded);
  }
  // The whole subtree's count leaves every ancestor.
  AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
  // The parent's height holds the node's only while it shows its children
  // and the node is not hidden.
  if (parentWasExpanded && node->Has(nsVisible))
    AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
  // The node's own row plus the visible rows under it leave the count.
  if (wasFullyVisible) visibleNodeCount_ -= visibleBelow + 1;
  if (node->PrevSibling) {
    node->PrevSibling->NextSibling = node->NextSibling;
  } else {
    parent->FirstChild = node->NextSibling;
  }
  if (node->NextSibling) {
    node->NextSibling->PrevSibling = node->PrevSibling;
  } else {
    parent->LastChild = node->PrevSibling;
  }
  // Later siblings take over from the node's index: removing index 1 of 4 renumbers the old 2 and
  // 3 as 1 and 2.
  if (reindex) {
    uint32_t index = node->Index;
    for (PLazyNode n = node->NextSibling; n; n = n->NextSibling) n->Index = index++;
  }
  // Sibling links are cleared; Parent is kept.
  node->PrevSibling = node->NextSibling = nullptr;
}

void TLazyTreeModel::DeleteChildren(PLazyNode node, bool resetHasChildren) {
  if (!node || node->ChildCount == 0 || Options.ReadOnly) return;
  LT_ASSERT(!states_.Contains(tsIterating), kIterating);
  // The raised count makes each child's DeleteNode skip validation and scroll bars.
  ++updateCount_;
  {
    classlib::TScopeExit cleanup([&] { --updateCount_; });
    HaltCacheValidation();
    // The children's rows are on screen only under the root or under an expanded node that is
    // itself on screen.
    const bool parentShown = node == root_ || (FullyVisible(node) && node->Has(nsExpanded));
    node->Include(nsClearing);
    // Children go from last to first, each cut off the end of the list by hand. nsDeleting makes
    // DisconnectNode return before touching counts, and nsClearing on the parent makes DeleteNode
    // skip its per-child notice and flag update; the totals are reset once below.
    for (PLazyNode child = node->LastChild; child;) {
      PLazyNode previous = child->PrevSibling;
      // Only the child's own row is counted here; its descendants' rows leave through the
      // DeleteChildren that DeleteNode runs on it.
      if (parentShown && child->Has(nsVisible)) --visibleNodeCount_;
      child->Include(nsDeleting);
      if (previous) previous->NextSibling = nullptr;
      node->LastChild = previous;
      DeleteNode(child, true);
      child = previous;
    }
    node->Exclude(nsClearing);
    if (resetHasChildren) node->Exclude(nsHasChildren);
    if (node != root_) node->Exclude(nsExpanded);
    node->ChildCount = 0;
    // The root returns to its bare row and count. A node itself being deleted sets its totals
    // without touching ancestors, whose totals its clearing parent resets; otherwise the absolute
    // adjustments pass the difference up to every ancestor.
    if (node == root_) {
      node->TotalHeight = defaultNodeHeight_;
      node->TotalCount = 1;
    } else if (node->Has(nsDeleting)) {
      node->TotalHeight = node->NodeHeight;
      node->TotalCount = 1;
    } else {
      AdjustTotalHeight(node, node->NodeHeight, false);
      AdjustTotalCount(node, 1, false);
    }
    node->FirstChild = node->LastChild = nullptr;
  }
  MarkCacheStale();
  if (updateCount_ == 0) {
    CompactSelection();
    ValidateCache();
    UpdateScrollBars(true);
    InvalidateToBottom(node);
  }
  // Sent even inside an update; AdviseChange holds it back until the bracket closes.
  StructureChange(node == root_ ? nullptr : node, crChildDeleted);
}

void TLazyTreeModel::DoFreeNode(PLazyNode node) {
  // Every stored pointer to the node is dropped before the memory goes.
  if (node == lastChangedNode_) lastChangedNode_ = nullptr;
  if (node == hotNode_) hotNode_ = nullptr;
  if (node == dropTargetNode_) dropTargetNode_ = nullptr;
  // A pending structure change must not hand out a freed node.
  if (node == lastStructureChangeNode_) lastStructureChangeNode_ = nullptr;
  // The guard frees the memory after the handler, even if the handler throws.
  classlib::TScopeExit cleanup([&] { FreeNodeMemory(node); });
  if (OnFreeNode && node->Has(nsInitialized | nsFreeNotifyRequired)) OnFreeNode(sender_, node);
}

void TLazyTreeModel::Clear() {
  // A read-only tree is cleared only while it is being destroyed.
  if (Options.ReadOnly && !IsDestroying()) return;
  classlib::TUpdateGuard update(this);
  HaltCacheValidation();
  if (states_.Contains(tsEditing)) CancelEditing();
  if (states_.Contains(tsCopyPending) || states_.Contains(tsCutPending)) {
    // A pending cut or copy refers to nodes about to vanish.
    EmptyOleClipboard();
    DoStateChange({}, {tsCopyPending, tsCutPending});
  }
  ClearSelection();
  // Reset before deleting so none of these ever points at a freed node.
  focusedNode_ = hotNode_ = dropTargetNode_ = rangeAnchor_ = nullptr;
  lastChangedNode_ = nullptr;
  // resetHasChildren is true, so the root also loses nsHasChildren.
  DeleteChildren(root_, true);
}

void TLazyTreeModel::ResetNode(PLazyNode node) {
  CancelEditing();
  // None or the root resets the whole tree.
  if (!node || node == root_) {
    Clear();
    return;
  }
  DoResetNode(node);
  DeleteChildren(node, false);
  // Cleared so the next access runs DoInitNode again and asks for children anew.
  node->Exclude(nsInitialized | nsChecking | nsCutOrCopy | nsDeleting | nsExpanded | nsHasChildren |
                nsHeightMeasured);
  InvalidateNode(node);
}

void TLazyTreeModel::ReinitNode(PLazyNode node, bool recursive) {
  if (node && node != root_) {
    // The transient flags and the measured height are dropped before DoInitNode runs again.
    node->Exclude(nsChecking | nsCutOrCopy | nsDeleting | nsHeightMeasured);
    InitNode(node);
  }
  // With none as node, the recursion starts at the root's children.
  if (recursive) ReinitChildren(node, true);
}

void TLazyTreeModel::ReinitChildren(PLazyNode node, bool recursive) {
  if (!node) node = root_;
  // InitChildren leaves the root alone, so the root-level children keep their count.
  InitChildren(node);
  for (PLazyNode child = node->FirstChild; child;) {
    PLazyNode next = child->NextSibling;
    ReinitNode(child, recursive);
    child = next;
  }
}

// ---- initialising

void TLazyTreeModel::InitNode(PLazyNode node) {
  // Set before the hook so a nested access from inside it does not initialize the node twice.
  node->Include(nsInitialized);
  TLazyNodeInitStates initStates;
  // Top-level nodes get none as parent.
  DoInitNode(node->Parent == root_ ? nullptr : node->Parent, node, initStates);
  if (initStates.Contains(ivsDisabled)) node->Include(nsDisabled);
  if (initStates.Contains(ivsHasChildren)) node->Include(nsHasChildren);
  if (initStates.Contains(ivsSelected)) AddToSelection(node);
  if (initStates.Contains(ivsMultiline)) node->Include(nsMultiline);
  // Only a difference acts: a hook asking for expansion calls ToggleNode; an expanded node the
  // hook did not mark gets its children asked for again instead of being collapsed.
  if (initStates.Contains(ivsExpanded) != node->Has(nsExpanded)) {
    if (initStates.Contains(ivsExpanded)) {
      ToggleNode(node);
    } else {
      InitChildren(node);
    }
  }
}

void TLazyTreeModel::InitChildren(PLazyNode node) {
  // The root and nodes without the children flag are left alone.
  if (!node || node == root_ || !node->Has(nsHasChildren)) return;
  uint32_t count = node->ChildCount;
  // The hook starts from the current count and may change it.
  DoInitChildren(node, count);
  // A count of zero deletes any children and drops the flag, so the node is treated as a leaf from
  // now on.
  if (count == 0) {
    DeleteChildren(node);
    node->Exclude(nsHasChildren);
  } else {
    SetChildCount(node, count);
  }
}

void TLazyTreeModel::EnsureNodeInitialized(PLazyNode node, bool recursive) {
  if (!node->Has(nsInitialized)) InitNode(node);
  if (recursive) EnsureChildrenInitialized(node, true);
}

void TLazyTreeModel::EnsureChildrenInitialized(PLazyNode node, bool recursive) {
  if (!node) node = root_;
  // Children are made where the flag promises them, and with recursive set every node below is
  // initialized as well.
  if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  for (PLazyNode child = node->FirstChild; child; child = child->NextSibling) {
    EnsureNodeInitialized(child, recursive);
  }
}

// ---- heights

uint32_t TLazyTreeModel::NodeHeight(PLazyNode node) {
  if (!node || node == root_) return 0;
  // With fixed heights the stored value is returned as is.
  if (Options.VariableNodeHeight) {
    if (!node->Has(nsInitialized)) InitNode(node);
    if (!node->Has(nsHeightMeasured)) {
      // Set before measuring so each node is measured once until nsHeightMeasured is cleared.
      node->Include(nsHeightMeasured);
      int height = node->NodeHeight;
      DoMeasureItem(node, height);
      // SetNodeHeight carries the difference up through the totals.
      if (height != node->NodeHeight) SetNodeHeight(node, static_cast<uint32_t>(height));
    }
  }
  return node->NodeHeight;
}

void TLazyTreeModel::SetNodeHeight(PLazyNode node, uint32_t height) {
  if (!node || node == root_ || height == node->NodeHeight || Options.ReadOnly) return;
  // The cache fill reads heights on its own thread: it stops first.
  const bool stopped = states_.Contains(tsStopValidation);
  if (!stopped) HaltCacheValidation();
  // The height is cut to 16 bits before the difference is taken, so the totals match the stored
  // value: 70000 is stored as 4464, and the difference is measured from that.
  const int64_t diff = static_cast<int64_t>(static_cast<uint16_t>(height)) - node->NodeHeight;
  node->NodeHeight = static_cast<uint16_t>(height);
  AdjustTotalHeight(node, diff, true);
  // When a caller already stopped validation, that caller revalidates; and only a node on screen
  // moves other rows.
  if (!stopped && FullyVisible(node)) {
    MarkCacheStale();
    if (updateCount_ == 0) {
      ValidateCache();
      InvalidateToBottom(node);
      UpdateScrollBars(true);
    }
  }
}

void TLazyTreeModel::SetDefaultNodeHeight(uint32_t height) {
  // Zero selects 18.
  if (height == 0) height = 18;
  // Node heights are 16 bits: a larger default would wrap in every node.
  if (height > 0xFFFF) height = 0xFFFF;
  if (height == defaultNodeHeight_) return;
  // The cache fill reads the root's heights on its own thread.
  HaltCacheValidation();
  DoStateChange({tsNeedScale});
  const int64_t diff = static_cast<int64_t>(height) - defaultNodeHeight_;
  // Only the root's own row and total shift: going from 18 to 24 adds 6 to each, while other nodes
  // keep their heights.
  root_->NodeHeight = static_cast<uint16_t>(root_->NodeHeight + diff);
  root_->TotalHeight = static_cast<uint32_t>(root_->TotalHeight + diff);
  defaultNodeHeight_ = height;
  MarkCacheStale();
}

// ---- update bracket and notices

void TLazyTreeModel::BeginUpdate() {
  // Counted while destroying too, so the EndUpdate that follows stays even.
  if (IsDestroying()) {
    ++updateCount_;
    return;
  }
  // The outermost bracket reports usBegin and switches the update state on; nested ones report
  // usUpdate.
  if (updateCount_ == 0) {
    DoUpdating(usBegin);
    SetUpdateState(true);
  } else {
    DoUpdating(usUpdate);
  }
  ++updateCount_;
  DoStateChange({tsUpdating});
}

void TLazyTreeModel::EndUpdate() {
  // The count never drops below zero.
  if (updateCount_ > 0) --updateCount_;
  if (IsDestroying()) return;
  // Only closing the outermost bracket does the held-back work, in this order: hidden-children
  // flags, selection, cache, scroll bars, the structure notice, then the change notice.
  if (updateCount_ == 0 && states_.Contains(tsUpdating)) {
    if (states_.Contains(tsUpdateHiddenChildrenNeeded)) {
      UpdateAllHiddenChildrenFlags();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    DoStateChange({}, {tsUpdating});
    CompactSelection();
    MarkCacheStale();
    ValidateCache();
    UpdateScrollBars(false);
    if (states_.Contains(tsStructureChangePending))
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
    // finish sorts, ends the update state and repaints even if the change handler throws.
    auto finish = [this] {
      if (Options.AutoSort) SortTree(SortColumn, SortDirection, true);
      SetUpdateState(false);
      InvalidateAll();
      if (IsDesigning()) NotifyDesignerModified();
    };
    classlib::TScopeExit cleanup([&] { finish(); });
    if (states_.Contains(tsChangePending)) DoChange(lastChangedNode_);
  }
  // Reported even when the count was already zero.
  DoUpdating(updateCount_ == 0 ? usEnd : usUpdate);
}

void TLazyTreeModel::StructureChange(PLazyNode node, TChangeReason reason) {
  AdviseChange(true, node, reason);
}

void TLazyTreeModel::AdviseChange(bool isStructureChange, PLazyNode node, TChangeReason reason) {
  if (isStructureChange) {
    // A repeated notice restarts the wait rather than queueing; the last node given wins.
    if (states_.Contains(tsStructureChangePending)) {
      StopTimer(StructureChangeTimer);
    } else {
      DoStateChange({tsStructureChangePending});
    }
    lastStructureChangeNode_ = node;
    // Reasons merge: the first is kept, and any further reason other than crIgnore turns it into
    // crAccumulated, e.g. crChildAdded followed by crChildDeleted.
    if (lastStructureChangeReason_ == crIgnore) {
      lastStructureChangeReason_ = reason;
    } else if (reason != crIgnore) {
      lastStructureChangeReason_ = crAccumulated;
    }
  } else {
    if (states_.Contains(tsChangePending)) {
      StopTimer(ChangeTimer);
    } else {
      DoStateChange({tsChangePending});
    }
    lastChangedNode_ = node;
  }
  // Inside a bracket nothing is sent; EndUpdate delivers what is pending.
  if (updateCount_ != 0) return;
  // Zero delay or synchronous mode sends at once; otherwise a timer sends later through
  // ChangeTimerExpired.
  if (ChangeDelay == 0 || states_.Contains(tsSynchMode)) {
    if (isStructureChange) {
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
    } else {
      DoChange(lastChangedNode_);
    }
  } else {
    StartTimer(isStructureChange ? StructureChangeTimer : ChangeTimer, ChangeDelay);
  }
}

void TLazyTreeModel::ChangeTimerExpired(int timerId) {
  if (timerId == StructureChangeTimer) {
    // A timer that finds no pending notice is simply stopped.
    if (states_.Contains(tsStructureChangePending)) {
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
    } else {
      StopTimer(timerId);
    }
  } else if (timerId == ChangeTimer) {
    if (states_.Contains(tsChangePending)) {
      DoChange(lastChangedNode_);
    } else {
      StopTimer(timerId);
    }
  }
}

void TLazyTreeModel::DoStateChange(TLazyTreeStates enter, TLazyTreeStates leave) {
  if (OnStateChange) {
    // The handler hears only of real changes: states entered that were not set, or left that were.
    // Entering tsUpdating while already updating reports nothing.
    const TLazyTreeStates effective = (enter - states_) + (leave * states_);
    if (!effective.Empty()) OnStateChange(sender_, enter, leave);
  }
  // Leaving is applied after entering, so a state named in both ends up cleared.
  states_ = (states_ + enter) - leave;
}

// ---- dispatchers

void TLazyTreeModel::DoInitNode(PLazyNode parent, PLazyNode node, TLazyNodeInitStates& initStates) {
  if (OnInitNode) OnInitNode(sender_, parent, node, initStates);
}

void TLazyTreeModel::DoInitChildren(PLazyNode node, uint32_t& childCount) {
  if (OnInitChildren) OnInitChildren(sender_, node, childCount);
}

void TLazyTreeModel::DoResetNode(PLazyNode node) {
  if (OnResetNode) OnResetNode(sender_, node);
}

void TLazyTreeModel::DoChange(PLazyNode node) {
  // The timer stops first, so a delayed notice is not sent a second time.
  StopTimer(ChangeTimer);
  if (OnChange) OnChange(sender_, node);
  DoStateChange({}, {tsChangePending});
  lastChangedNode_ = nullptr;
}

void TLazyTreeModel::DoStructureChange(PLazyNode node, TChangeReason reason) {
  StopTimer(StructureChangeTimer);
  if (OnStructureChange) OnStructureChange(sender_, node, reason);
  DoStateChange({}, {tsStructureChangePending});
  // Cleared after the handler so the next notice starts a fresh merge.
  lastStructureChangeNode_ = nullptr;
  lastStructureChangeReason_ = crIgnore;
}

void TLazyTreeModel::DoUpdating(TLTUpdateState state) {
  if (OnUpdating) OnUpdating(sender_, state);
}

void TLazyTreeModel::DoMeasureItem(PLazyNode /*node*/, int& /*nodeHeight*/) {}

// ---- defaults of the view parts

void TLazyTreeModel::AddToSelection(PLazyNode node) {
  if (node->Has(nsSelected)) return;
  // The first node selected becomes the range anchor; a node selected twice counts once.
  if (selectedCount_ == 0) rangeAnchor_ = node;
  node->Include(nsSelected);
  ++selectedCount_;
}

void TLazyTreeModel::RemoveFromSelection(PLazyNode node) {
  if (!node->Has(nsSelected)) return;
  node->Exclude(nsSelected);
  --selectedCount_;
}

void TLazyTreeModel::ClearSelection() {
  if (selectedCount_ == 0) return;
  // Walks every node, since selected ones are not listed anywhere.
  for (PLazyNode n = root_->FirstChild; n; n = NextWithin(n, root_)) n->Exclude(nsSelected);
  selectedCount_ = 0;
}

// The default only clears the focus; no other node receives it.
void TLazyTreeModel::FocusLeaves(PLazyNode /*node*/) { focusedNode_ = nullptr; }

void TLazyTreeModel::ToggleNode(PLazyNode node) {
  if (!node || node == root_) return;
  // A plain toggle without hooks, animation or repainting; the rows under the node are counted
  // before nsExpanded is cleared.
  if (node->Has(nsExpanded)) {
    const uint32_t below = FullyVisible(node) ? VisibleDescendants(node) : 0;
    node->Exclude(nsExpanded);
    AdjustTotalHeight(node, node->NodeHeight, false);
    visibleNodeCount_ -= below;
    return;
  }
  if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  // A node still without children after initialization stays collapsed.
  if (node->ChildCount == 0) return;
  node->Include(nsExpanded);
  int64_t height = node->NodeHeight;
  for (PLazyNode c = node->FirstChild; c; c = c->NextSibling) {
    if (c->Has(nsVisible)) height += c->TotalHeight;
  }
  AdjustTotalHeight(node, height, false);
  if (FullyVisible(node)) visibleNodeCount_ += VisibleDescendants(node);
}

// ---- navigation

PLazyNode TLazyTreeModel::DeepestFirst(PLazyNode node, bool init) {
  for (;;) {
    // Descends through first children, making and initializing them when init is set, down to a
    // node without children.
    if (init && node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
    if (!node->FirstChild) return node;
    node = node->FirstChild;
    if (init && !node->Has(nsInitialized)) InitNode(node);
  }
}

PLazyNode TLazyTreeModel::DeepestLast(PLazyNode node, bool init) {
  for (;;) {
    if (init && node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
    if (!node->LastChild) return node;
    node = node->LastChild;
    if (init && !node->Has(nsInitialized)) InitNode(node);
  }
}

PLazyNode TLazyTreeModel::NextPreOrder(PLazyNode node, bool init) {
  // Children are made first so the step can enter them.
  if (init && node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PLazyNode result = NextWithin(node, root_);
  if (result && init && !result->Has(nsInitialized)) InitNode(result);
  return result;
}

PLazyNode TLazyTreeModel::GetFirst(bool considerChildrenAbove) {
  PLazyNode first = GetFirstChild(nullptr);
  if (first && considerChildrenAbove && Options.ChildrenAbove) return DeepestFirst(first, true);
  return first;
}

PLazyNode TLazyTreeModel::GetFirstNoInit(bool considerChildrenAbove) {
  PLazyNode first = root_->FirstChild;
  if (first && considerChildrenAbove && Options.ChildrenAbove) return DeepestFirst(first, false);
  return first;
}

PLazyNode TLazyTreeModel::GetNext(PLazyNode node, bool considerChildrenAbove) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  // With children above, a node follows its own subtree: for A with children A1 and A2 followed by
  // B, the order is A1, A2, A, then B's deepest first descendant.
  if (considerChildrenAbove && Options.ChildrenAbove) {
    if (node->NextSibling) {
      PLazyNode next = node->NextSibling;
      if (!next->Has(nsInitialized)) InitNode(next);
      return DeepestFirst(next, true);
    }
    // The last sibling is followed by its parent; a top-level node ends the walk.
    return node->Parent == root_ ? nullptr : node->Parent;
  }
  return NextPreOrder(node, true);
}

PLazyNode TLazyTreeModel::GetNextNoInit(PLazyNode node, bool considerChildrenAbove) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  if (considerChildrenAbove && Options.ChildrenAbove) {
    if (node->NextSibling) return DeepestFirst(node->NextSibling, false);
    return node->Parent == root_ ? nullptr : node->Parent;
  }
  return NextPreOrder(node, false);
}

PLazyNode TLazyTreeModel::GetPrevious(PLazyNode node, bool considerChildrenAbove) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  if (considerChildrenAbove && Options.ChildrenAbove) {
    // Mirrored: the last child if any, else the previous sibling of the node
    // or of its nearest ancestor.
    if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
    PLazyNode result = node->LastChild;
    for (PLazyNode n = node; !result && n != root_; n = n->Parent) result = n->PrevSibling;
    if (result && !result->Has(nsInitialized)) InitNode(result);
    return result;
  }
  // Normally the previous node is the deepest last descendant of the previous sibling, else the
  // parent; top-level nodes have none.
  if (node->PrevSibling) {
    PLazyNode previous = node->PrevSibling;
    if (!previous->Has(nsInitialized)) InitNode(previous);
    return DeepestLast(previous, true);
  }
  return node->Parent == root_ ? nullptr : node->Parent;
}

PLazyNode TLazyTreeModel::GetPreviousNoInit(PLazyNode node, bool considerChildrenAbove) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  if (considerChildrenAbove && Options.ChildrenAbove) {
    PLazyNode result = node->LastChild;
    for (PLazyNode n = node; !result && n != root_; n = n->Parent) result = n->PrevSibling;
    return result;
  }
  if (node->PrevSibling) return DeepestLast(node->PrevSibling, false);
  return node->Parent == root_ ? nullptr : node->Parent;
}

PLazyNode TLazyTreeModel::GetLast(PLazyNode node, bool considerChildrenAbove) {
  if (!node) node = root_;
  PLazyNode last = GetLastChild(node);
  // With children above the last child itself comes last, after its subtree.
  if (!last || (considerChildrenAbove && Options.ChildrenAbove)) return last;
  return DeepestLast(last, true);
}

PLazyNode TLazyTreeModel::GetLastNoInit(PLazyNode node, bool considerChildrenAbove) {
  if (!node) node = root_;
  PLazyNode last = node->LastChild;
  if (!last || (considerChildrenAbove && Options.ChildrenAbove)) return last;
  return DeepestLast(last, false);
}

PLazyNode TLazyTreeModel::GetFirstChild(PLazyNode node) {
  if (!node) node = root_;
  if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PLazyNode result = node->FirstChild;
  if (result && !result->Has(nsInitialized)) InitNode(result);
  return result;
}

PLazyNode TLazyTreeModel::GetFirstChildNoInit(PLazyNode node) {
  return (node ? node : root_)->FirstChild;
}

PLazyNode TLazyTreeModel::GetLastChild(PLazyNode node) {
  if (!node) node = root_;
  if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PLazyNode result = node->LastChild;
  if (result && !result->Has(nsInitialized)) InitNode(result);
  return result;
}

PLazyNode TLazyTreeModel::GetLastChildNoInit(PLazyNode node) {
  return (node ? node : root_)->LastChild;
}

PLazyNode TLazyTreeModel::GetNextSibling(PLazyNode node) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  PLazyNode result = node->NextSibling;
  if (result && !result->Has(nsInitialized)) InitNode(result);
  return result;
}

PLazyNode TLazyTreeModel::GetNextSiblingNoInit(PLazyNode node) {
  LT_ASSERT(node != root_, kNotRoot);
  return node ? node->NextSibling : nullptr;
}

PLazyNode TLazyTreeModel::GetPreviousSibling(PLazyNode node) {
  LT_ASSERT(node != root_, kNotRoot);
  if (!node) return nullptr;
  PLazyNode result = node->PrevSibling;
  if (result && !result->Has(nsInitialized)) InitNode(result);
  return result;
}

PLazyNode TLazyTreeModel::GetPreviousSiblingNoInit(PLazyNode node) {
  LT_ASSERT(node != root_, kNotRoot);
  return node ? node->PrevSibling : nullptr;
}

PLazyNode TLazyTreeModel::GetFirstInitialized() {
  PLazyNode first = root_->FirstChild;
  // The first initialized node in pre-order; the walk skips uninitialized nodes without
  // initializing them.
  if (!first || first->Has(nsInitialized)) return first;
  return GetNextInitialized(first);
}

PLazyNode TLazyTreeModel::GetNextInitialized(PLazyNode node) {
  if (!node) return nullptr;
  do {
    node = NextWithin(node, root_);
  } while (node && !node->Has(nsInitialized));
  return node;
}

PLazyNode TLazyTreeModel::GetFirstCutCopy() {
  // None unless a cut or copy is pending.
  if (!states_.Contains(tsCopyPending) && !states_.Contains(tsCutPending)) return nullptr;
  PLazyNode first = root_->FirstChild;
  if (!first || first->Has(nsCutOrCopy)) return first;
  return GetNextCutCopy(first);
}

PLazyNode TLazyTreeModel::GetNextCutCopy(PLazyNode node) {
  if (!node || (!states_.Contains(tsCopyPending) && !states_.Contains(tsCutPending)))
    return nullptr;
  do {
    node = NextWithin(node, root_);
  } while (node && !node->Has(nsCutOrCopy));
  return node;
}

PLazyNode TLazyTreeModel::GetFirstSelected(bool considerChildrenAbove) {
  return GetNextSelected(nullptr, considerChildrenAbove);
}

PLazyNode TLazyTreeModel::GetNextSelected(PLazyNode node, bool considerChildrenAbove) {
  // Stops at once with nothing selected. The walk uses the NoInit steps so unselected nodes are
  // not made or initialized; only the result is initialized.
  if (selectedCount_ == 0) return nullptr;
  node = !node || node == root_ ? GetFirstNoInit(considerChildrenAbove)
                                : GetNextNoInit(node, considerChildrenAbove);
  while (node && !node->Has(nsSelected)) node = GetNextNoInit(node, considerChildrenAbove);
  if (node && !node->Has(nsInitialized)) InitNode(node);
  return node;
}

classlib::TObject* OwnerTreeOf(PLazyNode node) {
  LT_ASSERT(node, u"Node must not be nil.");
  // Only the hidden root links to itself on both sides.
  while (node->PrevSibling != node || node->NextSibling != node) node = node->Parent;
  // ResetRootNode stored the sender in the root's Parent.
  return reinterpret_cast<classlib::TObject*>(node->Parent);
}

uint32_t TLazyTreeModel::GetNodeLevel(PLazyNode node) const {
  if (!node || node == root_) return 0;
  uint32_t level = 0;
  // Top-level nodes are level 0, their children level 1.
  for (PLazyNode n = node->Parent; n != root_; n = n->Parent) ++level;
  return level;
}

bool TLazyTreeModel::HasAsParent(PLazyNode node, PLazyNode potentialParent) const {
  // A node is never its own parent, and the root has none.
  if (!node || !potentialParent || node == potentialParent || node == root_) return false;
  for (PLazyNode n = node->Parent; n != root_; n = n->Parent) {
    if (n == potentialParent) return true;
  }
  // Reaching the root means every ancestor was checked; the root itself is an ancestor of every
  // other node.
  return potentialParent == root_;
}

}  // namespace kelm::lazytree
