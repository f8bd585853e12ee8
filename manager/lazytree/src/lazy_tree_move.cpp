// Moving nodes inside one tree and between the trees of this process, and
// the registry that finds a node's tree.
#include <algorithm>
#include <mutex>
#include <vector>

#include "lazytree/lazy_tree_error.h"
#include "lazytree/lazy_tree_view.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// Registry of every tree view in this process, guarded by one mutex. lastNumber only grows, so a
// number is handed out once even after its tree unregisters.
struct TLiveTrees {
  std::mutex lock;
  std::vector<TLazyTreeView*> trees;
  uint32_t lastNumber = 0;
};

// A function-local static is built on its first call, so every caller shares one registry.
TLiveTrees& LiveTrees() {
  static TLiveTrees live;
  return live;
}

}  // namespace

// Adds the tree and returns its new number: the first call returns 1, the next 2.
uint32_t RegisterLiveTree(TLazyTreeView* tree) {
  TLiveTrees& live = LiveTrees();
  std::lock_guard<std::mutex> guard(live.lock);
  live.trees.push_back(tree);
  return ++live.lastNumber;
}

void UnregisterLiveTree(TLazyTreeView* tree) {
  TLiveTrees& live = LiveTrees();
  std::lock_guard<std::mutex> guard(live.lock);
  // Erase-remove drops every entry equal to tree; an unknown tree leaves the list unchanged.
  live.trees.erase(std::remove(live.trees.begin(), live.trees.end(), tree), live.trees.end());
}

TLazyTreeView* TLazyTreeView::TreeByNumber(uint32_t number) {
  TLiveTrees& live = LiveTrees();
  std::lock_guard<std::mutex> guard(live.lock);
  for (TLazyTreeView* t : live.trees)
    if (t->TreeNumber() == number) return t;
  return nullptr;
}

// Walks Parent links up to the hidden root before taking the lock, then returns the registered
// tree with that root, or nullptr if none has it.
TLazyTreeView* TLazyTreeView::TreeOfNode(PLazyNode node) {
  if (!node) return nullptr;
  // The hidden root is the one node that is its own sibling.
  while (node->PrevSibling != node) node = node->Parent;
  TLiveTrees& live = LiveTrees();
  std::lock_guard<std::mutex> guard(live.lock);
  for (TLazyTreeView* t : live.trees)
    if (t->RootNode() == node) return t;
  return nullptr;
}

void TLazyTreeView::MoveNode(PLazyNode source, PLazyNode target, TLTNodeAttachMode mode,
                             bool childrenOnly) {
  LT_ASSERT(!source || TreeOfNode(source) == this,
            u"The source tree must contain the source node.");
  // Nothing happens for no mode, no source, the hidden root as source, or a read-only tree.
  if (mode == amNoWhere || !source || source == RootNode() || Options.ReadOnly) return;
  const bool insert = mode == amInsertBefore || mode == amInsertAfter;
  // A node may be its own target only when its children are inserted beside it.
  if (target == source && !(childrenOnly && insert)) return;

  TLazyTreeView* targetTree = this;
  // Without a target the source goes in as the first child of this tree's root.
  if (!target) {
    target = RootNode();
    mode = amAddChildFirst;
  } else {
    targetTree = TreeOfNode(target);
    LT_ASSERT(targetTree, u"The target node belongs to no tree.");
  }
  // The hidden root has no siblings, so inserting beside it becomes adding its first or last
  // child.
  if (target == targetTree->RootNode()) {
    if (mode == amInsertBefore) mode = amAddChildFirst;
    if (mode == amInsertAfter) mode = amAddChildLast;
  } else {
    // The target is initialised and its children loaded before anything is linked beside or under
    // it.
    if (!target->Has(nsInitialized)) targetTree->InitNode(target);
    if (target->Has(nsHasChildren) && target->ChildCount == 0) targetTree->InitChildren(target);
  }
  // The owner is told nullptr rather than the hidden root; a false answer cancels the move.
  PLazyNode reported = target == targetTree->RootNode() ? nullptr : target;
  if (!DoNodeMoving(source, reported)) return;

  // Each moved node after the first follows the one before it, so the
  // nodes keep their order whatever the mode.
  PLazyNode place = target;
  TLTNodeAttachMode placeMode = mode;
  // Example: children A, B moved with amAddChildFirst go in as first child A, then B after A,
  // keeping A, B. With amInsertBefore or amAddChildLast the place stays fixed, which already keeps
  // the order.
  auto advance = [&](PLazyNode placed) {
    if (mode == amInsertAfter || mode == amAddChildFirst) {
      place = placed;
      placeMode = amInsertAfter;
    }
  };
  PLazyNode changed = source;
  if (targetTree == this) {
    // A target inside the source's own subtree is refused before anything is unlinked.
    if (HasAsParent(target, source)) RaiseTreeError(TLazyTreeErrorKind::MoveIntoOwnChild);
    if (!childrenOnly) {
      UnlinkNode(source, true, true);
      LinkNode(source, place, placeMode);
      DoNodeMoved(source);
    } else {
      while (PLazyNode child = source->FirstChild) {
        UnlinkNode(child, true, false);
        LinkNode(child, place, placeMode);
        advance(child);
        DoNodeMoved(child);
      }
    }
  } else {
    // Between trees the nodes are written as records, rebuilt in the target tree, and only then
    // deleted here.
    classlib::TMemoryStream stream;
    if (childrenOnly) {
      for (PLazyNode c = source->FirstChild; c; c = c->NextSibling) WriteNodeRecord(stream, c);
    } else {
      WriteNodeRecord(stream, source);
    }
    stream.SetPosition(0);
    {
      classlib::TUpdateGuard update(targetTree);
      while (stream.Position() < stream.Size()) {
        PLazyNode node = targetTree->MakeNewNode();
        targetTree->LinkNode(node, place, placeMode);
        targetTree->AddNodeFromStream(stream, 2, node);
        advance(node);
        // Reported while Source still exists, so the owner may look at both.
        DoNodeMoved(node);
      }
    }
    classlib::TUpdateGuard update(this);
    if (childrenOnly) {
      DeleteChildren(source, true);
    } else {
      // The notice names what is left: Source's old parent.
      changed = source->Parent == RootNode() ? nullptr : source->Parent;
      DeleteNode(source, true);
    }
  }

  MarkCacheStale();
  // The view is repainted only when no outer update is running.
  if (UpdateCount() == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    InvalidateAll();
    if (targetTree != this) targetTree->InvalidateAll();
  }
  StructureChange(changed, crNodeMoved);
}

}  // namespace kelm::lazytree
