// The tree view: a scroll box whose content holds tree items, child items
// being scene children of their parent item. Shown items are laid out as
// rows indented by 19 per level, kept in a flat list in display order
// (the keyboard and range selection move by its indexes); selected rows
// are highlighted with clones of the style part "selection", one per run
// of adjacent rows; items move by drag and drop.
#pragma once

#include <vector>

#include "scenectrls/sg_buttons.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_text_control.h"

namespace kelm::scenectrls {

class TsgTreeView;

// The indent of one level.
inline constexpr float kTreeIndent = 19;

class TsgTreeViewItem : public TsgTextControl {
  CL_DECLARE_CLASS(TsgTreeViewItem, TsgTextControl)
 public:
  explicit TsgTreeViewItem(classlib::TComponent* AOwner);

  bool IsExpanded() const { return isExpanded_; }
  void SetIsExpanded(bool v);
  bool IsChecked() const { return isChecked_; }
  void SetIsChecked(bool v);
  bool IsSelected() const { return isSelected_; }
  void SetIsSelected(bool v);
  // Position in the tree's flat list, set at each rebuild.
  int FlatIndex = -1;
  TsgCustomButton* ExpandButton() const { return expandButton_; }
  TsgCheckBox* CheckPart() const { return checkPart_; }

  int ChildItemCount() const;
  // None when out of range.
  TsgTreeViewItem* ChildItem(int index) const;
  // The nearest tree above, none outside a tree.
  TsgTreeView* TreeView() const;
  // Ancestors before the first tree or content object.
  int Level() const;

  void ApplyStyle() override;
  void FreeStyle() override;
  void AddObject(scene::TsgObject* child) override;
  void RemoveObject(scene::TsgObject* child) override;
  void Realign() override;
  // The dashed frame in the designer, unless locked or hidden there.
  void Paint() override;
  void DesignClick() override { SetIsExpanded(!isExpanded_); }
  std::string GetDesignItemClasses() override { return "TsgTreeViewItem"; }
  bool ChildFocused(scene::TsgVisualObject* child) override;
  void DragEnd() override;

 private:
  void CheckChanged(classlib::TObject* sender);
  void ButtonClick(classlib::TObject* sender);
  // The button shows only with child items; its "IsExpanded" look follows.
  void UpdateButton();

  bool isExpanded_ = false, isChecked_ = false, isSelected_ = false;
  TsgCustomButton* expandButton_ = nullptr;
  TsgCheckBox* checkPart_ = nullptr;
};

// (item1, item2, var result): below 0 puts item1 first, above 0 item2;
// result starts at 0.
using TOnCompareTreeViewItemEvent = classlib::TEvent<TsgTreeViewItem*, TsgTreeViewItem*, int&>;
// (source item, destination item, allow): a notice before the source moves
// under the destination (none: the top level); allow is always True.
using TOnTreeViewDragChange = classlib::TEvent<TsgTreeViewItem*, TsgTreeViewItem*, bool>;

class TsgTreeView : public TsgScrollBox {
  CL_DECLARE_CLASS(TsgTreeView, TsgScrollBox)
 public:
  explicit TsgTreeView(classlib::TComponent* AOwner);
  ~TsgTreeView() override;

  // ---- published
  bool AllowDrag() const { return allowDrag_; }
  void SetAllowDrag(bool v);
  float ItemHeight() const { return itemHeight_; }
  void SetItemHeight(float v);
  bool HideSelectionUnfocused = true;
  bool MultiSelect = false;
  bool ShowCheckboxes() const { return showCheckboxes_; }
  void SetShowCheckboxes(bool v);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  classlib::TNotifyEvent OnChange, OnChangeCheck;
  TOnCompareTreeViewItemEvent OnCompare;
  TOnTreeViewDragChange OnDragChange;

  // ---- state: the flat list and its indexes are public, as the inspector
  // moves by them
  std::vector<TsgTreeViewItem*> FlatItems;
  int FlatCount() const { return static_cast<int>(FlatItems.size()); }
  TsgTreeViewItem* FlatItem(int index) const {
    return index >= 0 && index < FlatCount() ? FlatItems[static_cast<size_t>(index)] : nullptr;
  }
  TsgTreeViewItem* Selected() const { return selected_; }
  TsgTreeViewItem* MouseItem() const { return mouseItem_; }
  bool MousePressed() const { return mousePressed_; }
  TsgTreeViewItem* DragOverItem() const { return dragOverItem_; }
  scene::TsgVisualObject* SelectionPart() const { return selectionPart_; }
  const std::vector<scene::TsgVisualObject*>& SelectionClones() const { return selectionClones_; }

  // ---- operations
  // Top-level items.
  int ItemCount() const;
  TsgTreeViewItem* Items(int index) const;
  // The shown item under a point of the tree, none when nothing is hit.
  TsgTreeViewItem* ItemByPoint(float x, float y);
  void Clear();
  void RebuildFlatItems();
  void UpdateHighlights();
  // Flat items outside a and b's span lose the selection, those inside
  // get it.
  void SelectRange(TsgTreeViewItem* a, TsgTreeViewItem* b);
  // The item's children changed: rebuild and realign unless updating.
  void ItemsChanged();
  // A row going away leaves the flat list with the rows below it.
  void ForgetItem(TsgTreeViewItem* item);
  // An item's drag ended: it is no longer the one dragged over.
  void ReleaseDragOverItem();
  // Whether target is item itself or lies below it.
  static bool IsSelfOrDescendant(TsgTreeViewItem* target, TsgTreeViewItem* item);
  // The tree's key table (End, Home, Up, Down, plus, minus) applied to
  // the selected item; false when the key is none of them or nothing is
  // selected.
  bool MoveByKey(uint16_t key);

  // ---- virtual operations added, in slot order
  virtual void SetSelected(TsgTreeViewItem* item);

  // ---- overrides
  std::string GetDesignItemClasses() override { return "TsgTreeViewItem"; }
  void AddObject(scene::TsgObject* child) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                bool& accept) override;
  void DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) override;
  void EnterFocus() override;
  void KillFocus() override;
  void ApplyStyle() override;
  void FreeStyle() override;
  void EndUpdate() override;
  void ContentAddObject(scene::TsgObject* child) override;
  void ContentBeforeRemoveObject(scene::TsgObject* child) override;
  void ContentRemoveObject(scene::TsgObject* child) override;
  void HScrollChange(classlib::TObject* sender) override;
  void VScrollChange(classlib::TObject* sender) override;
  void GetContentBounds(scene::TsgRect& r) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  void SortItems();
  void LayoutItem(TsgTreeViewItem* item, const scene::TsgRect& r, float& y, float& indent);
  void HideDescendants(TsgTreeViewItem* item);
  void ScrollIntoView(TsgTreeViewItem* item);
  // Each reference is watched while it is held.
  void Unwatch(TsgTreeViewItem* item);
  void SetSelectedRef(TsgTreeViewItem* item);
  void SetMouseItem(TsgTreeViewItem* item);
  void SetDragOverItem(TsgTreeViewItem* item);
  void AppendFlat(TsgTreeViewItem* item);

  TsgTreeViewItem* selected_ = nullptr;
  TsgTreeViewItem* mouseItem_ = nullptr;
  TsgTreeViewItem* dragOverItem_ = nullptr;
  bool mousePressed_ = false;
  scene::TsgVisualObject* selectionPart_ = nullptr;
  std::vector<scene::TsgVisualObject*> selectionClones_;
  bool allowDrag_ = false, showCheckboxes_ = false, sorted_ = false;
  float itemHeight_ = 0;
};

}  // namespace kelm::scenectrls
