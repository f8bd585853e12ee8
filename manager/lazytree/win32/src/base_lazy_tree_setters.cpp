// The published values whose setters refresh the view, the focused column
// and the view's top and bottom node.
#include <algorithm>

#include "lazytree/base_lazy_tree.h"

namespace kelm::lazytree {

// The value is clamped to 1..1000, so 0 is stored as 1 and 5000 as 1000.
void TBaseLazyTree::SetAutoScrollInterval(uint32_t value) {
  AutoScrollInterval = std::min<uint32_t>(std::max<uint32_t>(value, 1), 1000);
}

// Any nonzero duration includes toAnimatedToggle and zero excludes it. For example, 250 turns
// animated toggling on, and a later 0 turns it off again.
void TBaseLazyTree::SetAnimationDuration(uint32_t value) {
  animationDuration_ = value;
  // The set is changed directly: no option reactions run for it.
  TLTAnimationOptions options = treeOptions_->AnimationOptions();
  if (value != 0) {
    options.Include(toAnimatedToggle);
  } else {
    options.Exclude(toAnimatedToggle);
  }
  treeOptions_->SetAnimationOptions(options);
}

void TBaseLazyTree::SetBackgroundOffset(int index, int value) {
  // index & 1 maps every index onto one of the two slots: even indexes write slot 0 and odd ones
  // slot 1, so index 3 writes slot 1. An unchanged value returns without a repaint.
  int& slot = backgroundOffset_[index & 1];
  if (slot == value) return;
  slot = value;
  InvalidateAll();
}

// Button and line images are drawn anew by the next paint.
void TBaseLazyTree::SetButtonFillMode(TLTButtonFillMode value) {
  if (value == buttonFillMode_) return;
  buttonFillMode_ = value;
  // The repaint is skipped while loading or before a window handle exists.
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetButtonStyle(TLTButtonStyle value) {
  if (value == buttonStyle_) return;
  buttonStyle_ = value;
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetLineMode(TLTLineMode value) {
  if (value == lineMode_) return;
  lineMode_ = value;
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetLineStyle(TLTLineStyle value) {
  if (value == lineStyle_) return;
  lineStyle_ = value;
  // The line pattern is rebuilt before the repaint, and also while loading, so whichever paint
  // comes next uses the pattern of the new style.
  PrepareLinePattern();
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetSelectionCurveRadius(uint32_t value) {
  if (value == selectionCurveRadius_) return;
  selectionCurveRadius_ = value;
  if (!IsLoading() && HandleAllocated()) InvalidateAll();
}

void TBaseLazyTree::SetIncrementalSearch(TLTIncrementalSearch value) {
  if (value == incrementalSearch_) return;
  incrementalSearch_ = value;
  // Turning search off stops the search timer and drops the typed text and the start node, so a
  // search enabled later begins from empty state.
  if (value == isNone) {
    StopTimer(SearchTimer);
    searchText_.clear();
    searchStart_ = nullptr;
  }
}

void TBaseLazyTree::SetCheckImageKind(TCheckImageKind value) {
  if (value == checkImageKind_) return;
  checkImageKind_ = value;
  TCustomImageList* list = CheckImageListFor(value);
  // Falls back to the custom list whenever CheckImageListFor gives null for the kind.
  CheckImages = list ? list : customCheckImages_;
  // Unlike the other setters, this also waits for UpdateCount to reach zero, and it invalidates
  // the whole client area without erasing the background.
  if (HandleAllocated() && UpdateCount() == 0 && !IsLoading())
    InvalidateRect(Handle(), nullptr, FALSE);
}

void TBaseLazyTree::SetCustomCheckImages(TCustomImageList* value) {
  if (value == customCheckImages_) return;
  // The outgoing list stops notifying this tree, and CheckImages is cleared if it still points at
  // that list.
  TCustomImageList* old = customCheckImages_;
  if (old) {
    old->UnRegisterChanges(checkChangeLink_);
    if (CheckImages == old) CheckImages = nullptr;
  }
  customCheckImages_ = value;
  ForgetUnlessNamed(old);
  if (value) {
    value->RegisterChanges(checkChangeLink_);
    value->FreeNotification(this);
  }
  // The new list becomes the active check images only for ckCustom; other kinds keep their own
  // list.
  if (checkImageKind_ == ckCustom) CheckImages = value;
  if (!IsLoading()) InvalidateAll();
}

void TBaseLazyTree::SetFocusedColumn(TColumnIndex value) {
  if (value == focusedColumn_) return;
  const THeaderLayout& layout = header_->Layout();
  // The handler gets the same node as old and new, since only the column changes, together with
  // the allowed flag. If allowed is false after the handler runs, focus stays on the old column.
  bool allowed = layout.ColumnCanTakeFocus(value);
  PLazyNode node = FocusedNode();
  if (OnFocusChanging) OnFocusChanging(this, node, node, focusedColumn_, value, allowed);
  if (!allowed) return;
  // Editing ends and the old cell is invalidated while focusedColumn_ still holds the old column,
  // so the old focus mark gets repainted.
  CancelEditing();
  if (node) InvalidateNode(node);
  focusedColumn_ = value;
  if (node && !DisableAutoscrollOnFocus) BringNodeIntoView(node, false, true);
  if (DropTargetNode()) InvalidateNode(DropTargetNode());
  DoFocusChanged(node, focusedColumn_);
}

void TBaseLazyTree::SetSelected(PLazyNode node, bool value) {
  // Returns without change when selection is locked, for null or the root, and when the node
  // already has the requested state.
  if (SelectionLocked || !node || node == RootNode() || Selected(node) == value) return;
  if (!value) {
    // The last one going puts the range anchor back on the focused node.
    RemoveSelection(node);
    if (IsVisible(node)) InvalidateNode(node);
    return;
  }
  // Without MultiSelect, selecting a node first clears the others, so at most one node stays
  // selected.
  if (SelectedCount() > 0 && !ViewOptions.MultiSelect) ClearSelection();
  // Ranges start at the first selected node; the cleared selection above
  // counts as none, so a sibling or level constraint measures from here.
  if (SelectedCount() == 0) rangeAnchor_ = node;
  AddSelection(node);
  const THeaderLayout& layout = header_->Layout();
  // If the focused column is invalid or hidden, focus moves to the main column when it can take
  // focus and is visible, otherwise to the first shown column. If neither is valid, focusedColumn_
  // is left as it was.
  if (!layout.ColumnIndexValid(focusedColumn_) || !layout.Column(focusedColumn_).Visible()) {
    const TColumnIndex main = HeaderMainColumn();
    const TColumnIndex column = layout.ColumnCanTakeFocus(main) && layout.Column(main).Visible()
                                    ? main
                                    : layout.FirstShownColumn(true);
    if (layout.ColumnIndexValid(column)) focusedColumn_ = column;
  }
}

void TBaseLazyTree::SetTopNode(PLazyNode node) {
  if (!node || node == RootNode()) return;
  // Every collapsed ancestor up to the root is expanded first, so the node has a display
  // rectangle.
  for (PLazyNode run = node->Parent; run && run != RootNode(); run = run->Parent) {
    if (!run->Has(nsExpanded)) ToggleNode(run);
  }
  const TColumnIndex main =
      header_->Layout().ColumnIndexValid(HeaderMainColumn()) ? HeaderMainColumn() : NoColumn;
  const TRect r = GetDisplayRect(node, main, false);
  // The offset moves by the node's top. For example, with offsetY_ -200 and r.top 50, the new
  // offset is -250 and the node's top lands at client row 0.
  SetOffsetY(offsetY_ - r.top);
}

void TBaseLazyTree::SetBottomNode(PLazyNode node) {
  if (!node || node == RootNode()) return;
  for (PLazyNode run = node->Parent; run && run != RootNode(); run = run->Parent) {
    if (!run->Has(nsExpanded)) ToggleNode(run);
  }
  const TColumnIndex main =
      header_->Layout().ColumnIndexValid(HeaderMainColumn()) ? HeaderMainColumn() : NoColumn;
  const TRect r = GetDisplayRect(node, main, false);
  // The header and the frame follow; the rows are painted anew rather than
  // scrolled.
  if (SetOffsetXY(
          TPoint{offsetX_, ClientHeight() + offsetY_ - r.top - static_cast<int>(NodeHeight(node))},
          DefaultScrollUpdateFlags & ~suoScrollClientArea))
    InvalidateAll();
}

}  // namespace kelm::lazytree
