// The tree view: rows of shown items in a flat list, their layout and
// highlight bands, selection by mouse and keys, drag and drop.
#include "scenectrls/sg_tree_view.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_primitives.h"
#include "scenectrls/sg_panels.h"
#include "sg_key_codes.h"
#include "sg_row_bands.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using scene::TsgObject;
using scene::TsgPoint;
using scene::TsgRect;
using scene::TsgVisualObject;

// ---- TsgTreeViewItem
CL_CLASS(TsgTreeViewItem) {
  // TextAlign defaults to near, matching what the constructor sets.
  c.Bool("IsChecked", &TsgTreeViewItem::IsChecked, &TsgTreeViewItem::SetIsChecked).Default(false);
  c.Bool("IsExpanded", &TsgTreeViewItem::IsExpanded, &TsgTreeViewItem::SetIsExpanded)
      .Default(false);
  c.Bool("IsSelected", &TsgTreeViewItem::IsSelected, &TsgTreeViewItem::SetIsSelected)
      .Default(false);
  c.Enum("TextAlign", &TsgTreeViewItem::TextAlign, &TsgTreeViewItem::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
}

// Hit testing is off: the tree finds rows by geometry in ItemByPoint. Items take no focus, so keys
// go to the tree.
TsgTreeViewItem::TsgTreeViewItem(TComponent* AOwner) : TsgTextControl(AOwner) {
  // Parked until the tree lays it out.
  Position()->SetPoint({5000, 5000});
  AutoTranslate = true;
  SetTextAlign(scene::sgTextAlignNear);
  SetHeight(19);
  SetHitTest(false);
  CanFocused = false;
}

// Counts only direct children that are items; style parts and other children are skipped.
int TsgTreeViewItem::ChildItemCount() const {
  int n = 0;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (dynamic_cast<TsgTreeViewItem*>(GetChild(i))) ++n;
  return n;
}

// Index among item children only: with children [button, A, B], index 1 gives B. A negative or too
// large index gives null.
TsgTreeViewItem* TsgTreeViewItem::ChildItem(int index) const {
  if (index < 0) return nullptr;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (auto* item = dynamic_cast<TsgTreeViewItem*>(GetChild(i)))
      if (index-- == 0) return item;
  return nullptr;
}

// Nearest TsgTreeView ancestor; null while the item is detached.
TsgTreeView* TsgTreeViewItem::TreeView() const {
  for (TsgObject* p = Parent(); p; p = p->Parent())
    if (auto* tree = dynamic_cast<TsgTreeView*>(p)) return tree;
  return nullptr;
}

// Counts ancestors up to the content object or the tree: a top-level item is level 0 and its child
// is level 1.
int TsgTreeViewItem::Level() const {
  int level = 0;
  for (TsgObject* p = Parent(); p && !p->IsContentObject() && !dynamic_cast<TsgTreeView*>(p);
       p = p->Parent())
    ++level;
  return level;
}

// The expand button shows only when there are child items, and then its IsExpanded trigger
// animation starts.
void TsgTreeViewItem::UpdateButton() {
  if (!expandButton_) return;
  const bool show = ChildItemCount() > 0;
  expandButton_->SetVisible(show);
  if (show) expandButton_->StartTriggerAnimation(this, "IsExpanded");
}

// While loading, the button is left for ApplyStyle. The tree rebuilds its rows and layout, because
// expanding changes which rows are listed.
void TsgTreeViewItem::SetIsExpanded(bool v) {
  if (v == isExpanded_) return;
  isExpanded_ = v;
  if (!IsLoading()) UpdateButton();
  if (TsgTreeView* tree = TreeView()) tree->ItemsChanged();
}

// Changes only the item's flag and animation; the tree's selected_ reference is left alone, and
// the tree only redraws its bands.
void TsgTreeViewItem::SetIsSelected(bool v) {
  if (v == isSelected_) return;
  isSelected_ = v;
  StartTriggerAnimation(this, "IsSelected");
  if (TsgTreeView* tree = TreeView()) tree->UpdateHighlights();
}

// Only mirrors the state into the check part; OnChangeCheck fires only from CheckChanged, when the
// user toggles the box.
void TsgTreeViewItem::SetIsChecked(bool v) {
  if (v == isChecked_) return;
  isChecked_ = v;
  if (checkPart_) checkPart_->SetIsChecked(v);
}

// Parts are looked up again on every style application, since each style brings new ones.
void TsgTreeViewItem::ApplyStyle() {
  inherited::ApplyStyle();
  expandButton_ = dynamic_cast<TsgCustomButton*>(FindResource("button"));
  if (expandButton_) {
    expandButton_->OnClick = classlib::EventOf<&TsgTreeViewItem::ButtonClick>(this);
    expandButton_->SetVisible(ChildItemCount() > 0);
    if (expandButton_->Visible()) {
      expandButton_->ApplyResource();
      expandButton_->StartTriggerAnimation(this, "IsExpanded");
    }
  }
  checkPart_ = dynamic_cast<TsgCheckBox*>(FindResource("check"));
  if (checkPart_) {
    // OnChange is cleared while the stored state is copied in, so CheckChanged does not select the
    // item or fire OnChangeCheck.
    checkPart_->OnChange = nullptr;
    checkPart_->SetIsChecked(isChecked_);
    checkPart_->OnChange = classlib::EventOf<&TsgTreeViewItem::CheckChanged>(this);
    TsgTreeView* tree = TreeView();
    checkPart_->SetVisible(tree && tree->ShowCheckboxes());
  }
  StartTriggerAnimation(this, "IsSelected");
}

// The parts go with the style, so the pointers are dropped.
void TsgTreeViewItem::FreeStyle() {
  inherited::FreeStyle();
  expandButton_ = nullptr;
  checkPart_ = nullptr;
}

void TsgTreeViewItem::ButtonClick(classlib::TObject* sender) {
  (void)sender;
  SetIsExpanded(!isExpanded_);
}

// Runs when the user toggles the box: it takes the new state, moves focus and selection to this
// item, then fires OnChangeCheck.
void TsgTreeViewItem::CheckChanged(classlib::TObject* sender) {
  (void)sender;
  if (!checkPart_) return;
  isChecked_ = checkPart_->IsChecked();
  TsgTreeView* tree = TreeView();
  if (!tree) return;
  tree->SetFocus();
  tree->SetSelected(this);
  if (tree->OnChangeCheck) tree->OnChangeCheck(this);
}

// Children that are not items, such as style parts, are only added.
void TsgTreeViewItem::AddObject(TsgObject* child) {
  inherited::AddObject(child);
  auto* item = dynamic_cast<TsgTreeViewItem*>(child);
  if (!item) return;
  // The first child item brings the button.
  if (!IsLoading()) UpdateButton();
  if (TsgTreeView* tree = TreeView()) tree->ItemsChanged();
}

// The tree forgets the row and everything under it, and selection is cleared, before the child is
// detached, while TreeView can still be reached. After the removal nothing more runs while this
// item is being destroyed.
void TsgTreeViewItem::RemoveObject(TsgObject* child) {
  auto* item = dynamic_cast<TsgTreeViewItem*>(child);
  if (item)
    if (TsgTreeView* tree = TreeView()) tree->ForgetItem(item);
  if (item) item->SetIsSelected(false);
  inherited::RemoveObject(child);
  if (!item || IsDestroying()) return;
  if (!IsLoading()) UpdateButton();
  if (TsgTreeView* tree = TreeView()) tree->ItemsChanged();
}

void TsgTreeViewItem::Realign() {
  // While the tree is updating, layout waits for EndUpdate.
  if (TsgTreeView* tree = TreeView(); tree && tree->UpdateCount() > 0) return;
  inherited::Realign();
}

// At design time an outline is drawn, unless the item is locked or hidden in the designer.
void TsgTreeViewItem::Paint() {
  inherited::Paint();
  if (!IsDesignTime() || Locked() || DesignHide()) return;
  if (scene::TsgCanvas* canvas = Canvas())
    scene::DrawDesignOutline(canvas, GetLocalRect(), GetAbsoluteOpacity());
}

// Focusing anything inside the item selects the item.
bool TsgTreeViewItem::ChildFocused(TsgVisualObject* child) {
  inherited::ChildFocused(child);
  if (TsgTreeView* tree = TreeView()) tree->SetSelected(this);
  return true;
}

// Ends any drag-over state, both on the item and in the tree.
void TsgTreeViewItem::DragEnd() {
  inherited::DragEnd();
  DragLeave();
  if (TsgTreeView* tree = TreeView()) tree->ReleaseDragOverItem();
}

// ---- TsgTreeView
CL_CLASS(TsgTreeView) {
  // Turning AllowDrag on also sets DragDisableHighlight; turning it off leaves that flag as it is.
  c.Bool("AllowDrag", &TsgTreeView::AllowDrag, &TsgTreeView::SetAllowDrag).Default(false);
  c.Bool("CanFocused", &TsgTreeView::CanFocused, &TsgTreeView::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgTreeView::DisableFocusEffect, &TsgTreeView::DisableFocusEffect)
      .Default(false);
  // ItemHeight 0 lets each item keep its own height (see LayoutItem).
  c.Float("ItemHeight", &TsgTreeView::ItemHeight, &TsgTreeView::SetItemHeight,
          &classlib::TypeInfo_Single);
  c.Bool("HideSelectionUnfocused", &TsgTreeView::HideSelectionUnfocused,
         &TsgTreeView::HideSelectionUnfocused)
      .Default(true);
  c.Bool("MultiSelect", &TsgTreeView::MultiSelect, &TsgTreeView::MultiSelect).Default(false);
  c.Bool("ShowCheckboxes", &TsgTreeView::ShowCheckboxes, &TsgTreeView::SetShowCheckboxes)
      .Default(false);
  c.Bool("Sorted", &TsgTreeView::Sorted, &TsgTreeView::SetSorted).Default(false);
  c.Event("OnChange", &TsgTreeView::OnChange, &TsgTreeView::OnChange);
  c.Event("OnChangeCheck", &TsgTreeView::OnChangeCheck, &TsgTreeView::OnChangeCheck);
  c.Event("OnCompare", &TsgTreeView::OnCompare, &TsgTreeView::OnCompare);
  c.Event("OnDragChange", &TsgTreeView::OnDragChange, &TsgTreeView::OnDragChange);
}

// Room for 100 rows is reserved up front.
TsgTreeView::TsgTreeView(TComponent* AOwner) : TsgScrollBox(AOwner) {
  FlatItems.reserve(100);
  CanFocused = true;
  SetWidth(100);
  SetHeight(100);
  // The tree places its items itself.
  if (Content()) Content()->AlignDisabled = true;
}

TsgTreeView::~TsgTreeView() = default;

// Pairs with the FreeNotification calls in the reference setters: a freed item or part is cleared
// from every reference, from the band clones and from the flat row list.
void TsgTreeView::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == selected_) selected_ = nullptr;
  if (component == dragOverItem_) dragOverItem_ = nullptr;
  if (component == mouseItem_) mouseItem_ = nullptr;
  if (component == selectionPart_) selectionPart_ = nullptr;
  auto it = std::find(selectionClones_.begin(), selectionClones_.end(), component);
  if (it != selectionClones_.end()) selectionClones_.erase(it);
  auto flat = std::find(FlatItems.begin(), FlatItems.end(), component);
  if (flat != FlatItems.end()) FlatItems.erase(flat);
}

// Counts every child of Content, not only items; Items returns null for the others.
int TsgTreeView::ItemCount() const { return Content() ? Content()->GetChildrenCount() : 0; }

TsgTreeViewItem* TsgTreeView::Items(int index) const {
  if (index < 0 || index >= ItemCount()) return nullptr;
  return dynamic_cast<TsgTreeViewItem*>(Content()->GetChild(index));
}

// Ignored while updating, and EndUpdate calls it again. Also ignored while destroying, when the
// rows may already be freed.
void TsgTreeView::ItemsChanged() {
  if (UpdateCount() > 0 || IsDestroying()) return;
  RebuildFlatItems();
  Realign();
}

// ---- setters
void TsgTreeView::SetAllowDrag(bool v) {
  if (v == allowDrag_) return;
  allowDrag_ = v;
  if (v) DragDisableHighlight = true;
}

void TsgTreeView::SetItemHeight(float v) {
  if (v == itemHeight_) return;
  itemHeight_ = v;
  Realign();
}

// The order is applied during layout, in GetContentBounds through SortItems.
void TsgTreeView::SetSorted(bool v) {
  if (v == sorted_) return;
  sorted_ = v;
  Realign();
}

// Walks the whole content tree, so nested items change too.
void TsgTreeView::SetShowCheckboxes(bool v) {
  if (v == showCheckboxes_) return;
  showCheckboxes_ = v;
  std::vector<TsgObject*> tree;
  if (Content()) Content()->CollectTree(tree);
  for (TsgObject* o : tree)
    if (auto* item = dynamic_cast<TsgTreeViewItem*>(o); item && item->CheckPart())
      item->CheckPart()->SetVisible(v);
}

// ---- references kept with free notifications
void TsgTreeView::Unwatch(TsgTreeViewItem* item) {
  // The free notification is dropped only when none of the three references still holds the item;
  // otherwise a held reference would lose its notification.
  if (item && item != selected_ && item != dragOverItem_ && item != mouseItem_)
    item->RemoveFreeNotification(this);
}

// The new item is watched before the old one is unwatched.
void TsgTreeView::SetSelectedRef(TsgTreeViewItem* item) {
  if (selected_ == item) return;
  TsgTreeViewItem* old = selected_;
  selected_ = item;
  if (item) item->FreeNotification(this);
  Unwatch(old);
}

void TsgTreeView::SetMouseItem(TsgTreeViewItem* item) {
  if (mouseItem_ == item) return;
  TsgTreeViewItem* old = mouseItem_;
  mouseItem_ = item;
  if (item) item->FreeNotification(this);
  Unwatch(old);
}

// The item being left gets DragLeave.
void TsgTreeView::SetDragOverItem(TsgTreeViewItem* item) {
  if (dragOverItem_ == item) return;
  TsgTreeViewItem* old = dragOverItem_;
  dragOverItem_ = item;
  if (old) old->DragLeave();
  if (item) item->FreeNotification(this);
  Unwatch(old);
}

void TsgTreeView::ReleaseDragOverItem() { SetDragOverItem(nullptr); }

// ---- items in and out
void TsgTreeView::AddObject(TsgObject* child) {
  // Items and selection items go into Content, so they scroll; other children, such as style
  // parts, go to the base.
  const bool item = dynamic_cast<TsgTreeViewItem*>(child) || dynamic_cast<TsgSelectionItem*>(child);
  if (item && Content())
    Content()->AddObject(child);
  else
    inherited::AddObject(child);
}

void TsgTreeView::ContentAddObject(TsgObject* child) {
  (void)child;
  ItemsChanged();
}

// Runs before the child leaves, so ForgetItem can still walk its parent chain.
void TsgTreeView::ContentBeforeRemoveObject(TsgObject* child) {
  auto* item = dynamic_cast<TsgTreeViewItem*>(child);
  if (!item) return;
  ForgetItem(item);
  item->SetIsSelected(false);
}

// Removes the item and every row below it. Example: rows [A, B, C, D] with B and C under A;
// forgetting A leaves [D].
void TsgTreeView::ForgetItem(TsgTreeViewItem* item) {
  // While updating the list is not rebuilt: a removed row and the rows
  // below it must not stay listed once they may be freed.
  FlatItems.erase(
      std::remove_if(FlatItems.begin(), FlatItems.end(),
                     [item](TsgTreeViewItem* row) { return IsSelfOrDescendant(row, item); }),
      FlatItems.end());
}

void TsgTreeView::ContentRemoveObject(TsgObject* child) {
  (void)child;
  ItemsChanged();
}

// The update guard keeps each Free from rebuilding and relaying the rows; items are freed from the
// end of the list.
void TsgTreeView::Clear() {
  classlib::TUpdateGuard update(this);
  for (int i = ItemCount() - 1; i >= 0; --i)
    if (TsgTreeViewItem* item = Items(i)) classlib::Free(item);
  SetSelectedRef(nullptr);
  RebuildFlatItems();
  UpdateHighlights();
}

// Nested updates wait for the outermost EndUpdate.
void TsgTreeView::EndUpdate() {
  inherited::EndUpdate();
  // Changes made while updating were not laid out.
  if (UpdateCount() == 0) ItemsChanged();
}

// ---- the flat list and the layout
void TsgTreeView::AppendFlat(TsgTreeViewItem* item) {
  // Pre-order and depth-first, with each row's FlatIndex set to its position. Example: expanded A
  // over B and C, then D, gives A0 B1 C2 D3. Children of a collapsed item get no rows.
  item->FlatIndex = FlatCount();
  FlatItems.push_back(item);
  if (!item->IsExpanded()) return;
  for (int i = 0; i < item->GetChildrenCount(); ++i)
    if (auto* child = dynamic_cast<TsgTreeViewItem*>(item->GetChild(i))) AppendFlat(child);
}

void TsgTreeView::RebuildFlatItems() {
  FlatItems.clear();
  for (int i = 0; i < ItemCount(); ++i)
    if (TsgTreeViewItem* item = Items(i)) AppendFlat(item);
}

// Only top-level items, the children of Content, are sorted. OnCompare, when set, replaces the
// text comparison and must set result like a compare function: negative, zero or positive.
// Non-items compare equal.
void TsgTreeView::SortItems() {
  if (!sorted_ || !Content()) return;
  auto cmp = [this](TsgObject* a, TsgObject* b) {
    auto* i1 = dynamic_cast<TsgTreeViewItem*>(a);
    auto* i2 = dynamic_cast<TsgTreeViewItem*>(b);
    if (!i1 || !i2) return 0;
    if (!OnCompare) return classlib::UnicodeCompareText(i1->Text(), i2->Text());
    int result = 0;
    OnCompare(i1, i2, result);
    return result;
  };
  // In order already: left as it is, so equal items do not trade places
  // at every layout.
  bool ordered = true;
  for (int i = 1; i < ItemCount() && ordered; ++i)
    ordered = cmp(Content()->GetChild(i - 1), Content()->GetChild(i)) <= 0;
  if (!ordered) Content()->SortChildren(cmp);
}

// Hides every level below a collapsed item, making it both invisible and fully transparent.
void TsgTreeView::HideDescendants(TsgTreeViewItem* item) {
  for (int i = 0; i < item->GetChildrenCount(); ++i)
    if (auto* child = dynamic_cast<TsgTreeViewItem*>(item->GetChild(i))) {
      child->SetVisible(false);
      child->SetOpacity(0);
      HideDescendants(child);
    }
}

// Rows are placed in Content coordinates. An item nested inside another item gets its point
// converted into its parent's space. Width is the layout width minus padding minus
// Level*kTreeIndent. With ItemHeight 0, height 19 and vertical padding 1 and 1, y grows by 21.
void TsgTreeView::LayoutItem(TsgTreeViewItem* item, const TsgRect& r, float& y, float& indent) {
  TsgPoint at{indent, y};
  if (auto* parent = dynamic_cast<TsgVisualObject*>(item->Parent()); parent && parent != Content())
    at = parent->AbsoluteToLocal(Content()->LocalToAbsolute(at));
  scene::TsgBounds* p = item->Padding();
  const float height = itemHeight_ != 0 ? itemHeight_ : item->Height();
  item->SetBounds(at.X + p->Left(), at.Y + p->Top(),
                  scene::sgRectWidth(r) - p->Left() - p->Right() -
                      static_cast<float>(item->Level()) * kTreeIndent,
                  height);
  if (TsgCustomButton* button = item->ExpandButton())
    button->SetVisible(item->ChildItemCount() > 0);
  y += item->Height() + p->Top() + p->Bottom();
  if (item->ChildItemCount() == 0) return;
  if (!item->IsExpanded()) {
    HideDescendants(item);
    return;
  }
  // Children are indented one step and laid out below their parent; the indent is restored
  // afterwards for the parent's siblings.
  indent += kTreeIndent;
  for (int i = 0; i < item->GetChildrenCount(); ++i)
    if (auto* child = dynamic_cast<TsgTreeViewItem*>(item->GetChild(i))) {
      child->SetVisible(true);
      child->SetOpacity(1);
      LayoutItem(child, r, y, indent);
    }
  indent -= kTreeIndent;
}

// While updating, the control's own rect is returned and nothing is laid out. The rows are rebuilt
// once more after sorting, since sorting can reorder them. Content height is the sum of the row
// heights, and an empty tree gets height 1.
void TsgTreeView::GetContentBounds(TsgRect& r) {
  r = GetLocalRect();
  if (UpdateCount() > 0) return;
  RebuildFlatItems();
  if (!ContentLayout()) return;
  TsgRect c = ContentLayout()->GetLocalRect();
  if (Content()) {
    SortItems();
    RebuildFlatItems();
    float y = 0, indent = 0;
    for (int i = 0; i < ItemCount(); ++i)
      if (TsgTreeViewItem* item = Items(i)) LayoutItem(item, c, y, indent);
    c.Bottom = c.Top + y;
  }
  if (c.Bottom == c.Top) c.Bottom = c.Top + 1;
  r = c;
  UpdateHighlights();
}

// ---- selection
bool TsgTreeView::IsSelfOrDescendant(TsgTreeViewItem* target, TsgTreeViewItem* item) {
  for (TsgObject* p = target; p; p = p->Parent())
    if (p == item) return true;
  return false;
}

// A row above the view scrolls up by its negative y. A row overflowing the bottom scrolls down:
// layout height 100, row at 90 with height 19 and no padding scrolls down 9.
void TsgTreeView::ScrollIntoView(TsgTreeViewItem* item) {
  TsgVisualObject* part = ContentLayout();
  TsgScrollBar* bar = VScrollBar();
  if (!part || !bar) return;
  const float y = part->AbsoluteToLocal(item->LocalToAbsolute({0, 0})).Y;
  if (y < 0) bar->SetValue(bar->Value() + y);
  const float bottom = y + item->Padding()->Top() + item->Padding()->Bottom() + item->Height();
  if (bottom > part->Height()) bar->SetValue(bar->Value() + bottom - part->Height());
}

// Every collapsed ancestor is expanded first, and each expansion rebuilds the rows, so the item is
// laid out before it is scrolled into view. OnChange fires for a null selection too.
void TsgTreeView::SetSelected(TsgTreeViewItem* item) {
  if (item == selected_) return;
  if (!MultiSelect && selected_) selected_->SetIsSelected(false);
  SetSelectedRef(item);
  if (item && Content()) {
    for (TsgObject* p = item->Parent(); p; p = p->Parent())
      if (auto* ancestor = dynamic_cast<TsgTreeViewItem*>(p)) ancestor->SetIsExpanded(true);
    ScrollIntoView(item);
    item->SetIsSelected(true);
  }
  if (OnChange) OnChange(this);
}

// Selects rows by FlatIndex, both ends included, whichever end comes first: ends at 5 and 2 select
// rows 2 to 5. Every other row is deselected.
void TsgTreeView::SelectRange(TsgTreeViewItem* a, TsgTreeViewItem* b) {
  if (!a || !b) return;
  const int from = std::min(a->FlatIndex, b->FlatIndex);
  const int to = std::max(a->FlatIndex, b->FlatIndex);
  // Copied: a selection change may rebuild the list.
  const std::vector<TsgTreeViewItem*> flat = FlatItems;
  for (size_t i = 0; i < flat.size(); ++i) {
    const int k = static_cast<int>(i);
    flat[i]->SetIsSelected(k >= from && k <= to);
  }
}

// Marks a band for each row that is both selected and visible. Show draws the bands from the
// hidden selection part and its clones, and hides them when HideSelectionUnfocused applies and the
// tree lacks focus.
void TsgTreeView::UpdateHighlights() {
  if (!selectionPart_ || IsDestroying()) return;
  TsgVisualObject* host = selectionPart_->VisualParent();
  if (!host) return;
  TsgRowBands bands;
  for (TsgTreeViewItem* item : FlatItems)
    bands.AddRow(host, item, item->IsSelected() && item->Visible());
  bands.Show(selectionPart_, this, selectionClones_, HideSelectionUnfocused && !IsFocused());
}

// Depth-first search over visible items that meet the visible area. A parent is tested before its
// children, and only expanded items are searched further, so the first hit in row order wins.
TsgTreeViewItem* TsgTreeView::ItemByPoint(float x, float y) {
  if (!Content()) return nullptr;
  const TsgPoint p = LocalToAbsolute({x, y});
  const TsgRect view = GetUpdateRect();
  std::function<TsgTreeViewItem*(TsgObject*)> search = [&](TsgObject* parent) -> TsgTreeViewItem* {
    for (int i = 0; i < parent->GetChildrenCount(); ++i) {
      auto* item = dynamic_cast<TsgTreeViewItem*>(parent->GetChild(i));
      if (!item || !item->Visible()) continue;
      TsgRect meet;
      if (!scene::sgIntersectRect(meet, item->GetUpdateRect(), view)) continue;
      if (item->PointInObject(p)) return item;
      if (item->IsExpanded() && item->ChildItemCount() > 0)
        if (TsgTreeViewItem* hit = search(item)) return hit;
    }
    return nullptr;
  };
  return search(Content());
}

// ---- style and focus
void TsgTreeView::ApplyStyle() {
  // The style's selection part is kept hidden, as a template for the highlight bands.
  inherited::ApplyStyle();
  selectionPart_ = dynamic_cast<TsgVisualObject*>(FindResource("selection"));
  if (selectionPart_) selectionPart_->SetVisible(false);
  UpdateHighlights();
}

void TsgTreeView::FreeStyle() {
  // Loops over a copy, because freeing a clone sends a Notification that erases it from
  // selectionClones_.
  for (TsgVisualObject* clone : std::vector<TsgVisualObject*>(selectionClones_))
    classlib::Free(clone);
  selectionClones_.clear();
  selectionPart_ = nullptr;
  inherited::FreeStyle();
}

// Scrolling moves the rows, so the bands are redrawn.
void TsgTreeView::HScrollChange(classlib::TObject* sender) {
  inherited::HScrollChange(sender);
  UpdateHighlights();
}

void TsgTreeView::VScrollChange(classlib::TObject* sender) {
  inherited::VScrollChange(sender);
  UpdateHighlights();
}

void TsgTreeView::EnterFocus() {
  inherited::EnterFocus();
  // Focus changes band visibility only when HideSelectionUnfocused is set.
  if (HideSelectionUnfocused && selected_) UpdateHighlights();
}

void TsgTreeView::KillFocus() {
  inherited::KillFocus();
  if (HideSelectionUnfocused && selected_) UpdateHighlights();
}

// ---- mouse
void TsgTreeView::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                            float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  TsgTreeViewItem* item = ItemByPoint(x, y);
  // With MultiSelect, Ctrl toggles one item without moving selected_. A plain click selects the
  // item alone, and Shift extends from selected_. A click on the item that is already selected
  // fires no OnChange. Without MultiSelect, a click on the selected item starts a drag when
  // AllowDrag is on.
  if (MultiSelect) {
    if (item && shift.Contains(classlib::ssCtrl)) {
      item->SetIsSelected(!item->IsSelected());
    } else if (item) {
      // Without a selected item a Shift-click selects the item alone.
      if (shift.Contains(classlib::ssShift) && selected_)
        SelectRange(selected_, item);
      else
        SelectRange(item, item);
      SetSelected(item);
    }
    SetMouseItem(item);
  } else if (item && item != selected_) {
    SetSelected(item);
  } else if (item && allowDrag_) {
    BeginDragWithPicture(this, item);
  }
  mousePressed_ = true;
}

void TsgTreeView::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  // Clears the item kept from the press.
  SetMouseItem(nullptr);
  mousePressed_ = false;
}

// ---- keys
void TsgTreeView::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  // Handled keys are cleared so that the parent does not act on them too.
  if (MoveByKey(key)) key = 0;
}

// Needs a selection. Up and Down move by one flat row only when FlatItem gives a row there, yet
// the key counts as handled at either end. kAdd and kSubtract expand and collapse the selected
// item.
bool TsgTreeView::MoveByKey(uint16_t key) {
  if (FlatItems.empty() || !selected_) return false;
  const int at = selected_->FlatIndex;
  switch (key) {
    case kEnd:
      SetSelected(FlatItems.back());
      return true;
    case kHome:
      SetSelected(FlatItems.front());
      return true;
    case kUp:
      if (TsgTreeViewItem* item = FlatItem(at - 1)) SetSelected(item);
      return true;
    case kDown:
      if (TsgTreeViewItem* item = FlatItem(at + 1)) SetSelected(item);
      return true;
    case kAdd:
      selected_->SetIsExpanded(true);
      return true;
    case kSubtract:
      selected_->SetIsExpanded(false);
      return true;
    default:
      return false;
  }
}

// ---- drag and drop
void TsgTreeView::DragOver(const scene::TsgDragObject& data, const TsgPoint& point, bool& accept) {
  // A newly entered item gets DragEnter after the old one got DragLeave in SetDragOverItem.
  // Dropping onto the selected item or onto empty space is refused.
  inherited::DragOver(data, point, accept);
  const TsgPoint p = AbsoluteToLocal(point);
  TsgTreeViewItem* item = ItemByPoint(p.X, p.Y);
  if (item != dragOverItem_) {
    SetDragOverItem(item);
    if (item) item->DragEnter(data, point);
  }
  accept = dragOverItem_ != nullptr && dragOverItem_ != selected_;
  // Onto the dragged item itself or below it would leave a cycle.
  if (auto* source = dynamic_cast<TsgTreeViewItem*>(data.Source))
    if (dragOverItem_ && IsSelfOrDescendant(dragOverItem_, source)) accept = false;
}

// OnDragChange hears every drop that passes the cycle check, including ones with no source or no
// target. A tree item then moves under the target, which is expanded first, or to the top level
// when dropped on empty space.
void TsgTreeView::DragDrop(const scene::TsgDragObject& data, const TsgPoint& point) {
  inherited::DragDrop(data, point);
  SetDragOverItem(nullptr);
  const TsgPoint p = AbsoluteToLocal(point);
  TsgTreeViewItem* target = ItemByPoint(p.X, p.Y);
  // Only a tree item moves: a drop from outside the scene has no source.
  auto* source = dynamic_cast<TsgTreeViewItem*>(data.Source);
  if (source && target && IsSelfOrDescendant(target, source)) return;
  if (OnDragChange) OnDragChange(source, target, true);
  if (!source) return;
  if (target) {
    target->SetIsExpanded(true);
    source->SetParent(target);
  } else if (Content()) {
    source->SetParent(Content());
  }
  ItemsChanged();
}

}  // namespace kelm::scenectrls
