/*
 * Expands, collapses and sorts nodes of the view while keeping the model's height totals and
 * visible-row count in step with each node's expanded flag. ToggleNode is the single path that
 * changes that flag here: it asks the DoCollapsing or DoExpanding hook first, updates the totals,
 * then calls the matching after hook. SetExpanded, FullExpand and FullCollapse all go through it.
 * Sort relinks one node's children in a stable order and SortTree applies it level by level. Each
 * structural change halts cache validation first and marks the cache stale after, and validation
 * and repainting happen only when no update is open.
 */
#include "lazytree/lazy_tree_view.h"

#include <algorithm>

#include "lazytree/lazy_tree_error.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

constexpr char16_t kNodeNotNil[] = u"Node must not be nil.";

}  // namespace

// ---- expansion

bool TLazyTreeView::DoCollapsing(PLazyNode /*node*/) { return true; }
// Each -ing hook is a veto asked before anything changes, and the after hooks run once the change
// is done; these defaults allow every toggle and do nothing.
bool TLazyTreeView::DoExpanding(PLazyNode /*node*/) { return true; }
void TLazyTreeView::DoCollapsed(PLazyNode /*node*/) {}
void TLazyTreeView::DoExpanded(PLazyNode /*node*/) {}

void TLazyTreeView::ToggleNode(PLazyNode node) {
  LT_ASSERT(node, kNodeNotNil);
  // nsToggling blocks a second toggle of the same node while a hook or InitNode is still inside
  // the first one.
  if (node == RootNode() || node->Has(nsToggling | nsDeleting)) return;
  const bool collapse = node->Has(nsExpanded);
  if (collapse ? !DoCollapsing(node) : !DoExpanding(node)) return;
  HaltCacheValidation();
  // A toggle nested inside another finds tsToggling already set and leaves clearing it to the
  // outermost call.
  const bool enterToggling = !States().Contains(tsToggling);
  if (enterToggling) DoStateChange({tsToggling});
  node->Include(nsToggling);
  bool changed = false;
  auto finish = [&] {
    node->Exclude(nsToggling);
    if (enterToggling) DoStateChange({}, {tsToggling});
  };
  {
    // The guard runs finish even when a hook throws, so the node never stays marked as toggling.
    classlib::TScopeExit cleanup([&] { finish(); });
    if (collapse) {
      // The animated amount is the height the children take up: a node with TotalHeight 90 and
      // NodeHeight 18 animates 72.
      if (UpdateCount() == 0)
        AnimateToggle(
            node, false,
            static_cast<int64_t>(node->TotalHeight) - static_cast<int64_t>(node->NodeHeight));
      // Counted before nsExpanded is cleared, since VisibleDescendants finds nothing under a
      // collapsed node; rows leave the count only if the node itself is on screen.
      const uint32_t below = FullyVisible(node) ? VisibleDescendants(node) : 0;
      AdjustTotalHeight(node, node->NodeHeight, false);
      SetVisibleNodeCount(VisibleNodeCount() - below);
      node->Exclude(nsExpanded);
      changed = true;
      DoCollapsed(node);
      // The children are freed, but nsHasChildren is set again so the next expand asks for them
      // anew through InitChildren.
      if (ViewOptions.AutoFreeOnCollapse) {
        DeleteChildren(node, false);
        node->Include(nsHasChildren);
      }
    } else {
      if (!node->Has(nsInitialized)) InitNode(node);
      if (node->Has(nsHasChildren) && node->ChildCount == 0) InitChildren(node);
      // nsExpanded is tested again because InitNode may already have expanded the node when its
      // hook asked for it.
      if (node->ChildCount > 0 && !node->Has(nsExpanded)) {
        // The new total is the node's own row plus each visible child's subtree total: 18 + 18 +
        // 36 gives 72, and hidden children add nothing.
        int64_t height = node->NodeHeight;
        for (PLazyNode c = node->FirstChild; c; c = c->NextSibling)
          if (c->Has(nsVisible)) height += c->TotalHeight;
        if (UpdateCount() == 0) AnimateToggle(node, true, height - node->NodeHeight);
        node->Include(nsExpanded);
        AdjustTotalHeight(node, height, false);
        // This must follow setting nsExpanded, or VisibleDescendants would count zero.
        if (FullyVisible(node)) SetVisibleNodeCount(VisibleNodeCount() + VisibleDescendants(node));
        changed = true;
        DoExpanded(node);
      }
    }
  }
  MarkCacheStale();
  if (UpdateCount() == 0) {
    ValidateCache();
    if (changed) UpdateScrollBars(true);
    // When expanding scrolled the view, everything repaints; otherwise only rows from the node
    // downward move, and a node without children repaints alone.
    if (changed && node->Has(nsExpanded) && ViewOptions.AutoScrollOnExpand &&
        ScrollExpandedIntoView(node)) {
      UpdateScrollBars(true);
      InvalidateAll();
    } else if (node->ChildCount > 0) {
      InvalidateToBottom(node);
    } else {
      InvalidateNode(node);
    }
  }
}

void TLazyTreeView::SetExpanded(PLazyNode node, bool value) {
  // Only a real change of state toggles; a node that has no children after initialization still
  // stays collapsed.
  if (node && node != RootNode() && node->Has(nsExpanded) != value) ToggleNode(node);
}

void TLazyTreeView::FullExpand(PLazyNode node) {
  // A TotalCount below 2 means only the hidden root exists.
  if (RootNode()->TotalCount < 2) return;
  classlib::TStateChangeGuard expanding(this, TLazyTreeStates{tsExpanding});
  // The update bracket keeps each ToggleNode from animating and repainting node by node.
  classlib::TUpdateGuard update(this);
  PLazyNode stop = nullptr;
  PLazyNode n = node;
  if (n && n != RootNode()) {
    // stop is the first node past the subtree, so the walk covers the node and all its
    // descendants; GetNext creates and initializes nodes as it goes and, after a node was
    // expanded, steps into its new children.
    stop = NodeAfterSubtree(n);
    if (!n->Has(nsInitialized)) InitNode(n);
  } else {
    // With no node or the root, the walk spans the whole tree and ends when GetNext returns none.
    n = GetFirst();
  }
  while (n && n != stop) {
    if (!n->Has(nsExpanded)) ToggleNode(n);
    n = GetNext(n);
  }
}

void TLazyTreeView::FullCollapse(PLazyNode node) {
  if (RootNode()->TotalCount < 2) return;
  if (node == RootNode()) node = nullptr;
  classlib::TStateChangeGuard collapsing(this, TLazyTreeStates{tsCollapsing});
  classlib::TUpdateGuard update(this);
  // The walk runs backward from the last visible node so children collapse before their parents; a
  // node not on screen is collapsed by itself, and with no node the walk starts from the last
  // visible node of the tree.
  PLazyNode n = node ? (FullyVisible(node) ? LastVisible(node, false) : node)
                     : GetLastVisibleNoInit(nullptr, false);
  while (n) {
    if (n->Has(nsExpanded) && n->ChildCount > 0) ToggleNode(n);
    // The starting node is the last one handled; with none the walk goes back to the first node.
    if (n == node) break;
    n = GetPreviousNoInit(n);
  }
}

// ---- sorting

int TLazyTreeView::DoCompareNodes(PLazyNode /*node1*/, PLazyNode /*node2*/, int /*column*/) {
  return 0;
}

void TLazyTreeView::Sort(PLazyNode node, int column, TSortDirection direction, bool doInit) {
  HaltCacheValidation();
  // A pending edit is called off, and a running edit must end first; if EndEditing refuses,
  // nothing is sorted.
  if (States().Contains(tsEditPending)) {
    StopTimer(EditTimer);
    DoStateChange({}, {tsEditPending});
  }
  if (States().Contains(tsEditing) && !EndEditing()) return;
  if (!node) node = RootNode();
  if (!node->Has(nsHasChildren)) return;
  if (doInit) {
    // With doInit the children are made and each one initialized, so DoCompareNodes sees
    // initialized nodes.
    if (node->ChildCount == 0) InitChildren(node);
    for (PLazyNode c = node->FirstChild; c; c = c->NextSibling)
      if (!c->Has(nsInitialized)) InitNode(c);
  }
  if (node->ChildCount > 1) {
    std::vector<PLazyNode> items;
    items.reserve(node->ChildCount);
    for (PLazyNode c = node->FirstChild; c; c = c->NextSibling) items.push_back(c);
    std::vector<PLazyNode> buffer(items.size());
    // Top-down merge sort: the second run's head goes first only when it
    // is strictly ordered before the first's, so equal nodes keep order.
    auto before = [&](PLazyNode first, PLazyNode second) {
      const int result = DoCompareNodes(first, second, column);
      // True means second must come first: ascending takes it when the compare result is above
      // zero, descending when below. Comparing "b" with "a" ascending gives a positive result, so
      // "a" is placed first.
      return direction == sdAscending ? result > 0 : result < 0;
    };
    // A std::function lets the lambda call itself; recursion depth grows with the log of the child
    // count.
    std::function<void(size_t, size_t)> sortRun = [&](size_t from, size_t count) {
      if (count < 2) return;
      // The left run is the smaller half: 5 children split into 2 and 3.
      const size_t left = count / 2;
      sortRun(from, left);
      sortRun(from + left, count - left);
      size_t a = from;
      size_t b = from + left;
      const size_t aEnd = b;
      const size_t bEnd = from + count;
      size_t out = from;
      while (a < aEnd && b < bEnd)
        buffer[out++] = before(items[a], items[b]) ? items[b++] : items[a++];
      while (a < aEnd) buffer[out++] = items[a++];
      while (b < bEnd) buffer[out++] = items[b++];
      // The merged run goes back into items so the enclosing call merges two sorted halves.
      std::copy(buffer.begin() + static_cast<ptrdiff_t>(from),
                buffer.begin() + static_cast<ptrdiff_t>(from + count),
                items.begin() + static_cast<ptrdiff_t>(from));
    };
    sortRun(0, items.size());
    PLazyNode previous = nullptr;
    uint32_t index = 0;
    // Sibling links and Index are rebuilt from the sorted order; each node's NextSibling is filled
    // when its successor comes, so the last one keeps none.
    for (PLazyNode c : items) {
      c->PrevSibling = previous;
      c->NextSibling = nullptr;
      c->Index = index++;
      if (previous) previous->NextSibling = c;
      previous = c;
    }
    node->FirstChild = items.front();
    node->LastChild = items.back();
    MarkCacheStale();
  }
  if (UpdateCount() == 0) {
    ValidateCache();
    InvalidateAll();
  }
}

void TLazyTreeView::SortTree(int column, TSortDirection direction, bool doInit) {
  // Raising the update count makes each inner Sort skip its own validation and repaint; this runs
  // once at the end.
  AdjustUpdateCount(1);
  {
    classlib::TScopeExit cleanup([&] { AdjustUpdateCount(-1); });
    // A column below -1 sorts nothing, yet the cache is still marked stale and the view repainted.
    if (column >= -1) {
      // An explicit stack replaces recursion; visiting order does not matter since each node's
      // children are sorted on their own.
      std::vector<PLazyNode> pending{RootNode()};
      while (!pending.empty()) {
        PLazyNode n = pending.back();
        pending.pop_back();
        Sort(n, column, direction, doInit);
        for (PLazyNode c = n->FirstChild; c; c = c->NextSibling) {
          if (doInit && !c->Has(nsInitialized)) InitNode(c);
          // Only initialized children that already have children are visited; without doInit,
          // uninitialized subtrees stay unsorted.
          if (c->Has(nsInitialized) && c->FirstChild) pending.push_back(c);
        }
      }
    }
    MarkCacheStale();
  }
  if (UpdateCount() == 0) {
    ValidateCache();
    InvalidateAll();
  }
}

}  // namespace kelm::lazytree
