/*
 * Links nodes into and out of sibling lists while keeping indexes, subtree counts, heights and the
 * visible-row count consistent, and drives check states. LinkNode places a node relative to a
 * destination and adds its whole subtree's totals to the ancestors; UnlinkNode removes it again
 * through DisconnectNode without freeing it. SetCheckState and ApplyCheckClick ask DoChecking,
 * then ChangeCheckState applies the value: tri-state boxes push it down to their children and
 * recompute their own state, radio buttons uncheck their siblings, and PropagateCheckState carries
 * the result up to tri-state parents. nsChecking and a nesting counter keep this recursion from
 * looping.
 */
#include "lazytree/lazy_tree_view.h"

#include "lazytree/lazy_tree_error.h"
#include "classlib/scope_guards.h"

namespace kelm::lazytree {

namespace {

// A node linked in anew drops what only lasted while it was being checked,
// cut or copied, deleted or cleared; everything else it carries along.
constexpr uint16_t kStatesEndedByLink = nsChecking | nsCutOrCopy | nsDeleting | nsClearing;
// Every bit but those four survives relinking.
constexpr uint16_t kStatesKeptOnLink = static_cast<uint16_t>(~kStatesEndedByLink);
// Checked and mixed each cover both the normal and the pressed form.
bool IsChecked(uint8_t state) { return state == csCheckedNormal || state == csCheckedPressed; }
bool IsMixed(uint8_t state) { return state == csMixedNormal || state == csMixedPressed; }
bool IsCheckBoxType(uint8_t type) { return type == ctTriStateCheckBox || type == ctCheckBox; }

}  // namespace

// ---- linking and counting

void TLazyTreeView::LinkNode(PLazyNode node, PLazyNode destination, TLTNodeAttachMode mode) {
  LT_ASSERT(node && node != RootNode(), u"Node must neither be nil nor the root node.");
  LT_ASSERT(destination, u"Destination must not be nil.");
  // Sibling modes need a parent, which the root lacks.
  LT_ASSERT(mode == amAddChildFirst || mode == amAddChildLast || destination != RootNode(),
            u"The root node has no siblings.");
  if (mode == amNoWhere) return;
  HaltCacheValidation();
  PLazyNode parent =
      (mode == amInsertBefore || mode == amInsertAfter) ? destination->Parent : destination;
  PLazyNode before = nullptr;  // the node goes in front of this one, or last
  switch (mode) {
    case amInsertBefore:
      before = destination;
      break;
    case amInsertAfter:
      before = destination->NextSibling;
      break;
    case amAddChildFirst:
      before = parent->FirstChild;
      break;
    // amAddChildLast and any other mode append: no successor means the node becomes the last
    // child.
    default:
      before = nullptr;
      break;
  }
  node->Parent = parent;
  node->NextSibling = before;
  // Without a successor the node follows the current last child, which is none in an empty list,
  // making it the first child as well.
  node->PrevSibling = before ? before->PrevSibling : parent->LastChild;
  if (node->PrevSibling) {
    node->PrevSibling->NextSibling = node;
  } else {
    parent->FirstChild = node;
  }
  if (before) {
    before->PrevSibling = node;
  } else {
    parent->LastChild = node;
  }
  // Indexes are renumbered from the node to the end: inserted between siblings 2 and 3, the node
  // takes 3 and the old 3 becomes 4.
  uint32_t index = node->PrevSibling ? node->PrevSibling->Index + 1 : 0;
  for (PLazyNode n = node; n; n = n->NextSibling) n->Index = index++;
  node->States = static_cast<uint16_t>(node->States & kStatesKeptOnLink);
  ++parent->ChildCount;
  parent->Include(nsHasChildren);
  // TotalCount covers the node's whole subtree and is added to the parent and every ancestor up to
  // the root.
  AdjustTotalCount(parent, node->TotalCount, true);
  // Height counts only when the parent shows its children and the node is not hidden;
  // AdjustTotalHeight climbs further only through visible nodes under expanded parents.
  if (parent->Has(nsExpanded) && node->Has(nsVisible))
    AdjustTotalHeight(parent, node->TotalHeight, true);
  // The node's own row plus the visible rows under it appear, when the node now lies on screen.
  if (FullyVisible(node)) SetVisibleNodeCount(VisibleNodeCount() + 1 + VisibleDescendants(node));
  // A visible child clears the hidden-children flag; a hidden child sets it only when it is the
  // sole child, and otherwise leaves the flag as it was.
  if (parent != RootNode()) {
    if (node->Has(nsVisible)) {
      parent->Exclude(nsAllChildrenHidden);
    } else if (parent->ChildCount == 1) {
      parent->Include(nsAllChildrenHidden);
    }
  }
  MarkCacheStale();
}

void TLazyTreeView::UnlinkNode(PLazyNode node, bool keepFocus, bool reindex) {
  LT_ASSERT(node && node != RootNode(), u"Node must neither be nil nor the root node.");
  HaltCacheValidation();
  // The node's memory is kept, so it can be linked again elsewhere.
  DisconnectNode(node, keepFocus, reindex);
  MarkCacheStale();
}

int TLazyTreeView::LevelDelta(PLazyNode node1, PLazyNode node2) const {
  LT_ASSERT(node1 && node2, u"Both nodes must be Assigned.");
  // Positive when node2 lies deeper: levels 1 and 3 give 2.
  return static_cast<int>(GetNodeLevel(node2)) - static_cast<int>(GetNodeLevel(node1));
}

uint32_t TLazyTreeView::VisibleDescendantCount(PLazyNode node) const {
  return node && node->Has(nsExpanded) ? VisibleDescendants(node) : 0;
}

// ---- check states

TCheckState DefaultNextCheckState(TCheckType checkType, TCheckState checkState) {
  // Clicks never produce a mixed state: boxes flip between checked and unchecked (a pressed
  // checked box counts as checked), radio buttons always become checked, buttons return to
  // unchecked, and other types keep their state.
  switch (checkType) {
    case ctCheckBox:
    case ctTriStateCheckBox:
      return checkState == csCheckedNormal || checkState == csCheckedPressed ? csUncheckedNormal
                                                                             : csCheckedNormal;
    case ctRadioButton:
      return csCheckedNormal;
    case ctButton:
      return csUncheckedNormal;
    default:
      return checkState;
  }
}

TCheckState TLazyTreeView::NextCheckState(TCheckType checkType, TCheckState checkState) {
  return DefaultNextCheckState(checkType, checkState);
}

bool TLazyTreeView::DoChecking(PLazyNode /*node*/, TCheckState& /*newState*/) {
  // newState is passed by reference so an override can change the state that is applied; the
  // default refuses every change in a read-only tree.
  return !Options.ReadOnly;
}

void TLazyTreeView::DoChecked(PLazyNode /*node*/) {}

void TLazyTreeView::ApplyCheckClick(PLazyNode node, TCheckState newState) {
  // Unlike SetCheckState, a click on a disabled node is ignored.
  if (!node || node == RootNode() || node->CheckState == newState || node->Has(nsDisabled)) return;
  if (!DoChecking(node, newState)) return;
  ChangeCheckState(node, newState);
  DoChecked(node);
}

void TLazyTreeView::SetCheckState(PLazyNode node, TCheckState value) {
  if (!node || node == RootNode() || node->CheckState == value) return;
  if (!DoChecking(node, value)) return;
  ChangeCheckState(node, value);
  DoChecked(node);
}

bool TLazyTreeView::ChangeCheckState(PLazyNode node, TCheckState value) {
  // A node already being changed returns false, which ends the loop where a parent's change
  // reaches back to its children or a child's to its parent.
  if (node->Has(nsChecking)) return false;
  node->Include(nsChecking);
  if (!node->Has(nsInitialized)) InitNode(node);
  // checkNesting_ counts nested changes so only the outermost call enters and leaves
  // tsCheckPropagation.
  if (checkNesting_++ == 0) DoStateChange({tsCheckPropagation});
  bool result = true;
  auto finish = [&] {
    InvalidateNode(node);
    node->Exclude(nsChecking);
    if (--checkNesting_ == 0) DoStateChange({}, {tsCheckPropagation});
  };
  {
    // finish repaints the node, clears nsChecking and leaves propagation even if a hook throws.
    classlib::TScopeExit cleanup([&] { finish(); });
    // A tri-state box set to checked or unchecked pushes that state down to its check-box children
    // first, then takes its own state from what they ended with, since a child's hook may refuse.
    if (node->CheckType == ctTriStateCheckBox && ViewOptions.AutoTristateTracking &&
        (value == csUncheckedNormal || value == csCheckedNormal) && node->ChildCount > 0) {
      // Each child's change would propagate up to this node, but nsChecking here stops it at the
      // parent test below.
      for (PLazyNode c = node->FirstChild; c; c = c->NextSibling)
        if (IsCheckBoxType(c->CheckType)) SetCheckState(c, value);
      bool anyMixed = false;
      bool anyChecked = false;
      bool anyUnchecked = false;
      for (PLazyNode c = node->FirstChild; c; c = c->NextSibling) {
        anyMixed |= c->CheckState == csMixedNormal;
        anyChecked |= c->CheckState == csCheckedNormal;
        anyUnchecked |= c->CheckState == csUncheckedNormal;
      }
      // Any mixed child makes the node mixed; checked beside unchecked children also gives mixed,
      // all checked gives checked; with none checked or mixed the requested value stands.
      if (anyMixed) {
        value = csMixedNormal;
      } else if (anyChecked) {
        value = anyUnchecked ? csMixedNormal : csCheckedNormal;
      }
    }
    // Checking a radio button sets every other radio sibling to unchecked directly, without hooks,
    // and repaints the whole view since several rows change.
    if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
      for (PLazyNode s = node->Parent->FirstChild; s; s = s->NextSibling)
        if (s != node && s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
      InvalidateAll();
    }
    node->CheckState = value;
    PLazyNode parent = node->Parent;
    // The parent is initialized so its CheckType is settled before the test.
    if (parent != RootNode() && !parent->Has(nsInitialized)) InitNode(parent);
    // Propagation needs a check-box node and a tri-state parent that is neither disabled nor
    // itself in the middle of a change.
    if (ViewOptions.AutoTristateTracking && parent != RootNode() &&
        !parent->Has(nsChecking | nsDisabled) && IsCheckBoxType(node->CheckType) &&
        parent->CheckType == ctTriStateCheckBox) {
      // result takes whether the parent's hook allowed its new state.
      PropagateCheckState(node, value, result);
    }
  }
  return result;
}

PLazyNode TLazyTreeView::PropagateCheckState(PLazyNode node, TCheckState newState, bool& allowed) {
  PLazyNode parent = node->Parent;
  // Each check-box sibling counts, with the changing node taken at its new state: 2 checked of 3
  // gives mixed, 3 of 3 checked, 0 of 3 unchecked, and any mixed sibling gives mixed.
  uint32_t total = 0;
  uint32_t checked = 0;
  bool mixed = false;
  for (PLazyNode s = parent->FirstChild; s; s = s->NextSibling) {
    if (!IsCheckBoxType(s->CheckType)) continue;
    const uint8_t state = s == node ? static_cast<uint8_t>(newState) : s->CheckState;
    ++total;
    if (IsChecked(state)) ++checked;
    if (IsMixed(state)) mixed = true;
  }
  TCheckState parentState = csUncheckedNormal;
  if (mixed || (checked > 0 && checked < total)) {
    parentState = csMixedNormal;
  } else if (checked > 0 && checked == total) {
    parentState = csCheckedNormal;
  }
  allowed = DoChecking(parent, parentState);
  if (allowed) {
    // The parent's own change carries the propagation on upwards.
    ChangeCheckState(parent, parentState);
    DoChecked(parent);
  }
  // The parent is returned whether or not its change was allowed.
  return parent;
}

}  // namespace kelm::lazytree
