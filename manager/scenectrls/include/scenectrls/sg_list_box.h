// List boxes and combo boxes: a scroll box whose content holds list box
// items laid out in rows (or columns), a current item, an optional multiple
// selection drawn with clones of the style part "selection", sorting,
// check boxes, alternating rows and reordering by drag and drop; the combo
// box shows the current item of a list held in a drop-down; the string
// variants build their items from wide strings; the image lists show a
// picture per item.
#pragma once

#include <string>
#include <vector>

#include "scene/sg_brush.h"
#include "scene/sg_popup_placement.h"
#include "scene/sg_wide_strings.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_layouts.h"
#include "scenectrls/sg_text_control.h"

namespace kelm::scene {
class TsgImage;
}

namespace kelm::scenectrls {

class TsgListBox;
class TsgComboListBox;

// ---- the drop-down of the combo boxes
// The Win32 part installs the scene's popups. Without it a drop-down is a
// plain control that opens by showing itself inside its box (tests).
class IsgDropDowns {
 public:
  // A drop-down owned by owner, placed against target, closing on a click
  // elsewhere.
  virtual scene::TsgControl* Create(classlib::TComponent* owner,
                                    scene::TsgVisualObject* target) = 0;
  virtual bool IsOpen(scene::TsgControl* dropDown) = 0;
  virtual void Open(scene::TsgControl* dropDown, scene::TsgPlacement placement) = 0;
  virtual void Close(scene::TsgControl* dropDown) = 0;
  // Called after the drop-down closed, by whatever means.
  virtual void SetOnClose(scene::TsgControl* dropDown, classlib::TNotifyEvent onClose) = 0;

 protected:
  ~IsgDropDowns() = default;
};
void SetDropDowns(IsgDropDowns* dropDowns);
IsgDropDowns* DropDowns();

// What a combo list asks of the box it belongs to.
class IsgComboOwner {
 public:
  virtual scene::TsgControl* ComboDropDown() = 0;
  virtual void ComboChoose(int index) = 0;
  virtual scene::TsgObject* ComboObject() = 0;

 protected:
  ~IsgComboOwner() = default;
};

// ---- items
class TsgListBoxItem : public TsgTextControl {
  CL_DECLARE_CLASS(TsgListBoxItem, TsgTextControl)
 public:
  explicit TsgListBoxItem(classlib::TComponent* AOwner);

  bool IsChecked() const { return isChecked_; }
  void SetIsChecked(bool v);
  bool IsSelected() const { return isSelected_; }
  void SetIsSelected(bool v);
  // The list whose content holds the item, or none.
  TsgListBox* ListBox() const;
  TsgCheckBox* CheckPart() const { return checkPart_; }

  void ApplyStyle() override;
  void FreeStyle() override;
  // The dashed frame in the designer, unless locked.
  void Paint() override;
  void DragEnd() override;
  bool ChildFocused(scene::TsgVisualObject* child) override;
  // Chosen or inserted in the designer inside a combo box's shown
  // drop-down: the combo box hears a design click, as at run time a click
  // on an item reaches it.
  void DesignInsert() override;
  void DesignSelect() override;
  // Written as the combo box's child when the list is a combo list.
  classlib::TComponent* GetParentComponent() const override;

 private:
  void CheckChanged(classlib::TObject* sender);
  void PassDesignClick();

  bool isChecked_ = false;
  TsgCheckBox* checkPart_ = nullptr;
  bool isSelected_ = false;
};

enum TsgListStyle : uint8_t { sgListVertical, sgListHorizontal };
extern const classlib::TTypeInfo TypeInfo_TsgListStyle;

// (item1, item2, var result): below 0 puts item1 first, above 0 item2;
// result starts at 0.
using TOnCompareListBoxItemEvent = classlib::TEvent<TsgListBoxItem*, TsgListBoxItem*, int&>;
// (source item, destination item, allow): a notice before the two trade
// places; allow is always True and changes nothing.
using TOnListBoxDragChange = classlib::TEvent<TsgListBoxItem*, TsgListBoxItem*, bool>;

class TsgListBox : public TsgScrollBox {
  CL_DECLARE_CLASS(TsgListBox, TsgScrollBox)
 public:
  explicit TsgListBox(classlib::TComponent* AOwner);
  ~TsgListBox() override;

  // ---- published
  bool AllowDrag() const { return allowDrag_; }
  void SetAllowDrag(bool v);
  bool AlternatingRowBackground() const { return alternatingRowBackground_; }
  void SetAlternatingRowBackground(bool v);
  int Columns() const { return columns_; }
  void SetColumns(int v);
  bool HideSelectionUnfocused = true;
  int ItemIndex() const { return itemIndex_; }
  float ItemWidth() const { return itemWidth_; }
  void SetItemWidth(float v);
  float ItemHeight() const { return itemHeight_; }
  virtual void SetItemHeight(float v);
  TsgListStyle ListStyle() const { return listStyle_; }
  void SetListStyle(TsgListStyle v);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool v);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v);
  bool ShowCheckboxes() const { return showCheckboxes_; }
  void SetShowCheckboxes(bool v);
  classlib::TNotifyEvent OnChange, OnChangeCheck;
  TOnCompareListBoxItemEvent OnCompare;
  TOnListBoxDragChange OnDragChange;

  // ---- state
  scene::TsgBrush* RowBrush() const { return rowBrush_; }
  const std::vector<scene::TsgVisualObject*>& SelectionVisuals() const { return selectionVisuals_; }
  TsgListBoxItem* DragOverItem() const { return dragOverItem_; }
  TsgListBoxItem* SelectionAnchor() const { return selectionAnchor_; }

  // ---- operations
  int Count() const;
  // None when index is out of range.
  TsgListBoxItem* ItemByIndex(int index) const;
  TsgListBoxItem* Selected() const { return ItemByIndex(itemIndex_); }
  // The first item whose area holds the point (box coordinates).
  TsgListBoxItem* ItemAt(float x, float y);
  void SelectRange(TsgListBoxItem* from, TsgListBoxItem* to);
  void ClearSelection();
  void UpdateSelection();
  // Moves item1 to item2's place and item2 to item1's; ItemIndex follows
  // the current item. Only items of this list.
  void ExchangeItems(TsgListBoxItem* item1, TsgListBoxItem* item2);
  // Sets ItemIndex without the setter's steps (a rebuild of the same
  // items); out of range is -1.
  void SetItemIndexQuiet(int v) { itemIndex_ = v >= 0 && v < Count() ? v : -1; }
  void ScrollToSelected() { ScrollIntoView(Selected()); }
  // An item's drag ended: it is no longer the one dragged over.
  void DragLeaveItem(TsgListBoxItem* item);
  // While held, the box lays nothing out and its items keep the sizes
  // given them: a combo box borrows its chosen item to paint it at another
  // width. Counted; releasing lays nothing out either.
  void HoldLayout() { ++layoutHolds_; }
  void ReleaseLayout() { layoutHolds_ = layoutHolds_ > 0 ? layoutHolds_ - 1 : 0; }

  // ---- virtual operations added, in slot order
  virtual void Sort();
  virtual void SetItemIndex(int v);
  virtual void Clear();

  // ---- overrides
  std::string GetDesignItemClasses() override { return "TsgListBoxItem"; }
  void AddObject(scene::TsgObject* child) override;
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  // Moves nothing: the list acts on presses.
  void KeyUp(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void DragOver(const scene::TsgDragObject& data, const scene::TsgPoint& point,
                bool& accept) override;
  void DragDrop(const scene::TsgDragObject& data, const scene::TsgPoint& point) override;
  void EnterFocus() override;
  void KillFocus() override;
  void ApplyStyle() override;
  void FreeStyle() override;
  void ContentAddObject(scene::TsgObject* child) override;
  void ContentBeforeRemoveObject(scene::TsgObject* child) override;
  void ContentRemoveObject(scene::TsgObject* child) override;
  void HScrollChange(classlib::TObject* sender) override;
  void VScrollChange(classlib::TObject* sender) override;
  void GetContentBounds(scene::TsgRect& r) override;
  void Realign() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  void Loaded() override;

 protected:
  void LayoutVertical(scene::TsgRect& c);
  void LayoutHorizontal(scene::TsgRect& c);
  // Stores ItemIndex with no other step (removal lowers it this way).
  void SetItemIndexField(int v) { itemIndex_ = v; }
  // Before this box starts a drag: its press ends without a click and the
  // scene's mouse is let go.
  void EndPressForDrag();

 private:
  void PaintRows(classlib::TObject* sender, scene::TsgCanvas* canvas, const scene::TsgRect& r);
  void ScrollIntoView(TsgListBoxItem* item);
  void RealignUnlessUpdating();

  TsgListBoxItem* selectionAnchor_ = nullptr;
  scene::TsgVisualObject* selectionPart_ = nullptr;
  std::vector<scene::TsgVisualObject*> selectionVisuals_;
  scene::TsgBrush* rowBrush_;
  bool pressed_ = false;
  TsgListBoxItem* dragOverItem_ = nullptr;
  bool allowDrag_ = false, alternatingRowBackground_ = false;
  int columns_ = 1;
  int itemIndex_ = -1;
  float itemWidth_ = 0, itemHeight_ = 0;
  TsgListStyle listStyle_ = sgListVertical;
  bool multiSelect_ = false, sorted_ = false, showCheckboxes_ = false;
  int layoutHolds_ = 0;
};

// The list inside a combo box's drop-down.
class TsgComboListBox : public TsgListBox {
  CL_DECLARE_CLASS(TsgComboListBox, TsgListBox)
 public:
  explicit TsgComboListBox(classlib::TComponent* AOwner);
  IsgComboOwner* ComboOwner = nullptr;
  // Its items are written as the combo box's.
  scene::TsgObject* ChildWritingParent() override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;

 private:
  bool InOpenDropDown();
};

class TsgComboBox : public scene::TsgControl, public IsgComboOwner {
  CL_DECLARE_CLASS(TsgComboBox, TsgControl)
 public:
  explicit TsgComboBox(classlib::TComponent* AOwner);

  // ---- published
  int DropDownCount = 8;
  scene::TsgPlacement Placement = scene::sgPlacementBottom;
  classlib::TNotifyEvent OnChange;
  int ItemIndex() const;
  void SetItemIndexProp(int v) { SetItemIndex(v); }
  float ItemHeight() const;
  virtual void SetItemHeight(float v);
  std::string ListBoxResource() const;
  void SetListBoxResource(const std::string& v);

  scene::TsgControl* DropDownPopup() const { return dropDownPopup_; }
  TsgComboListBox* ListBox() const { return listBox_; }
  int Count() const { return listBox_ ? listBox_->Count() : 0; }

  // ---- virtual operations added, in slot order
  virtual void PaintSelected(classlib::TObject* sender, scene::TsgCanvas* canvas,
                             const scene::TsgRect& r);
  virtual void Clear();
  virtual void DropDown();
  virtual void SetItemIndex(int v);

  // ---- overrides
  void AddObject(scene::TsgObject* child) override;
  void GetChildren(const classlib::TGetChildProc& proc, classlib::TComponent* root) override;
  void ApplyStyle() override;
  void Realign() override;
  void MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) override;
  // In the designer: shows or hides the drop-down below the box, locked
  // while hidden.
  void DesignClick() override;
  void MouseWheel(scene::TShiftState shift, int delta, bool& handled) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;
  void Loaded() override;
  scene::TsgControl* ComboDropDown() override { return dropDownPopup_; }
  void ComboChoose(int index) override { SetItemIndex(index); }
  scene::TsgObject* ComboObject() override { return this; }

 private:
  scene::TsgControl* dropDownPopup_ = nullptr;
  TsgComboListBox* listBox_ = nullptr;
  bool comboRealigning_ = false;
  // A stream names the index before its items: kept until Loaded.
  int loadedIndex_ = -1;
};

// Items made from a list of wide strings.
class TsgStringListBox : public TsgListBox {
  CL_DECLARE_CLASS(TsgStringListBox, TsgListBox)
 public:
  explicit TsgStringListBox(classlib::TComponent* AOwner);
  ~TsgStringListBox() override;

  bool AutoTranslate = true;
  scene::TsgTextAlign TextAlign() const { return textAlign_; }
  void SetTextAlign(scene::TsgTextAlign v);
  scene::TsgFont* Font() const { return font_; }
  void SetFont(scene::TsgFont* v) { font_->Assign(v); }
  scene::TsgWideStringList* Items() const { return items_; }
  void SetItems(scene::TsgWideStrings* v) { items_->Assign(v); }
  std::string ItemStyle = "listboxitemstyle";

  void RebuildItems();
  void Sort() override;
  void EndUpdate() override;
  classlib::TVariant GetData() override;
  void SetData(const classlib::TVariant& value) override;

 private:
  void ItemsChanged(classlib::TObject* sender) {
    (void)sender;
    RebuildItems();
  }
  void FontChanged(classlib::TObject* sender);

  scene::TsgTextAlign textAlign_ = scene::sgTextAlignCenter;
  scene::TsgFont* font_;
  scene::TsgWideStringList* items_;
  bool rebuilding_ = false;
};

class TsgStringComboBox : public TsgComboBox {
  CL_DECLARE_CLASS(TsgStringComboBox, TsgComboBox)
 public:
  explicit TsgStringComboBox(classlib::TComponent* AOwner);
  ~TsgStringComboBox() override;

  bool AutoTranslateItems = true;
  scene::TsgTextAlign TextAlign() const { return textAlign_; }
  void SetTextAlign(scene::TsgTextAlign v);
  float OwnItemHeight() const { return ownItemHeight_; }
  void SetItemHeight(float v) override;
  scene::TsgWideStringList* Items() const { return items_; }
  void SetItems(scene::TsgWideStrings* v) { items_->Assign(v); }
  std::string ItemStyle = "listboxitemstyle";

  void RebuildItems();

 private:
  void ItemsChanged(classlib::TObject* sender) {
    (void)sender;
    RebuildItems();
  }

  scene::TsgTextAlign textAlign_ = scene::sgTextAlignCenter;
  float ownItemHeight_ = 19;
  scene::TsgWideStringList* items_;
};

class TsgHorzListBox : public TsgListBox {
  CL_DECLARE_CLASS(TsgHorzListBox, TsgListBox)
 public:
  explicit TsgHorzListBox(classlib::TComponent* AOwner);
};

// ---- image lists
// An item showing a picture: the image in its tag object, its file name
// (from the tag text) in the "text" part inside "textborder".
class TsgImageListBoxItem : public TsgListBoxItem {
  CL_DECLARE_CLASS(TsgImageListBoxItem, TsgListBoxItem)
 public:
  explicit TsgImageListBoxItem(classlib::TComponent* AOwner) : TsgListBoxItem(AOwner) {}
  ~TsgImageListBoxItem() override;

  // Held, not owned (the picture is usually a child of the item); dropped
  // when it is freed.
  classlib::TComponent* TagObject() const { return tagObject_; }
  void SetTagObject(classlib::TComponent* v);
  // The tag object when it is an image.
  scene::TsgImage* Image() const;

  void ApplyStyle() override;
  void Notification(classlib::TComponent* component, classlib::TOperation operation) override;

 private:
  classlib::TComponent* tagObject_ = nullptr;
};

class TsgImageListBox : public TsgListBox {
  CL_DECLARE_CLASS(TsgImageListBox, TsgListBox)
 public:
  explicit TsgImageListBox(classlib::TComponent* AOwner);

  // Read by the items when their style is applied.
  bool ShowFileName() const { return showFileName_; }
  void SetShowFileName(bool v) { showFileName_ = v; }
  bool UseThumbnails = true;
  // The published ItemHeight: given to every item, not used by the layout.
  float OwnItemHeight() const { return ownItemHeight_; }
  void SetItemHeight(float v) override;

  void Clear() override;
  // Drags the current item's picture with its bitmap as the drag image;
  // without one nothing is dragged.
  void BeginAutoDrag() override;

 protected:
  void SetOwnItemHeightField(float v) { ownItemHeight_ = v; }

 private:
  bool showFileName_ = false;
  float ownItemHeight_ = 0;
};

class TsgHorzImageListBox : public TsgImageListBox {
  CL_DECLARE_CLASS(TsgHorzImageListBox, TsgImageListBox)
 public:
  explicit TsgHorzImageListBox(classlib::TComponent* AOwner);
};

// ---- HUD variants: their styles only
class TsgHudListBox : public TsgListBox {
  CL_DECLARE_CLASS(TsgHudListBox, TsgListBox)
 public:
  explicit TsgHudListBox(classlib::TComponent* AOwner) : TsgListBox(AOwner) {}
};

class TsgHudHorzListBox : public TsgHorzListBox {
  CL_DECLARE_CLASS(TsgHudHorzListBox, TsgHorzListBox)
 public:
  explicit TsgHudHorzListBox(classlib::TComponent* AOwner);
};

class TsgHudStringListBox : public TsgStringListBox {
  CL_DECLARE_CLASS(TsgHudStringListBox, TsgStringListBox)
 public:
  explicit TsgHudStringListBox(classlib::TComponent* AOwner);
};

class TsgHudComboBox : public TsgComboBox {
  CL_DECLARE_CLASS(TsgHudComboBox, TsgComboBox)
 public:
  explicit TsgHudComboBox(classlib::TComponent* AOwner);
};

class TsgHudStringComboBox : public TsgStringComboBox {
  CL_DECLARE_CLASS(TsgHudStringComboBox, TsgStringComboBox)
 public:
  explicit TsgHudStringComboBox(classlib::TComponent* AOwner);
};

class TsgHudImageListBox : public TsgImageListBox {
  CL_DECLARE_CLASS(TsgHudImageListBox, TsgImageListBox)
 public:
  explicit TsgHudImageListBox(classlib::TComponent* AOwner);
};

class TsgHudHorzImageListBox : public TsgHorzImageListBox {
  CL_DECLARE_CLASS(TsgHudHorzImageListBox, TsgHorzImageListBox)
 public:
  explicit TsgHudHorzImageListBox(classlib::TComponent* AOwner);
};

}  // namespace kelm::scenectrls
