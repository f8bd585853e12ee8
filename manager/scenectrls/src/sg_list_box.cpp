// List boxes: items laid out in the content, the current item, the
// multiple selection drawn with clones of "selection", keys, mouse, drag
// and drop, check boxes and alternating rows; combo boxes and the string
// variants; the image lists.
#include "scenectrls/sg_list_box.h"

#include <algorithm>
#include <cwctype>

#include "classlib/classdef.h"
#include "classlib/sysutils.h"
#include "scene/sg_bitmap.h"
#include "scene/sg_classes.h"
#include "scene/sg_canvas.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scenectrls/sg_check_boxes.h"
#include "scenectrls/sg_panels.h"
#include "sg_key_codes.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using namespace keys;

using classlib::TComponent;
using classlib::TVariant;
using scene::TsgObject;
using scene::TsgPoint;
using scene::TsgRect;
using scene::TsgVisualObject;

namespace {
// Lower-cases one UTF-16 unit through towlower.
char16_t Lower(char16_t c) { return static_cast<char16_t>(std::towlower(c)); }

// The first item whose text starts with ch (both lower-cased), -1 when none.
template <class ItemAt>
int FirstLetterIndex(int count, char16_t ch, ItemAt itemAt) {
  // Null items and empty texts are skipped, and the first match wins, so pressing the same letter
  // again lands on the same item.
  for (int i = 0; i < count; ++i) {
    TsgListBoxItem* item = itemAt(i);
    if (item && !item->Text().empty() && Lower(item->Text()[0]) == Lower(ch)) return i;
  }
  return -1;
}

// A plain control standing in for a popup where no popups are installed:
// open while shown.
class TsgInlineDropDown : public scene::TsgControl {
 public:
  // Starts hidden, because IsOpen reads the visibility.
  explicit TsgInlineDropDown(TComponent* AOwner) : TsgControl(AOwner) { SetVisible(false); }
  classlib::TNotifyEvent OnClose;
};

// Used while SetDropDowns has installed no provider. Opening shows the control; closing hides it
// and calls its OnClose. Close on a hidden control does nothing, so OnClose fires once per
// opening. Controls of other types get no OnClose.
class InlineDropDowns : public IsgDropDowns {
 public:
  InlineDropDowns() = default;
  virtual ~InlineDropDowns() = default;
  scene::TsgControl* Create(TComponent* owner, TsgVisualObject* target) override {
    (void)target;
    return classlib::New<TsgInlineDropDown>(owner);
  }
  bool IsOpen(scene::TsgControl* d) override { return d->Visible(); }
  void Open(scene::TsgControl* d, scene::TsgPlacement placement) override {
    (void)placement;
    d->SetVisible(true);
  }
  void Close(scene::TsgControl* d) override {
    if (!d->Visible()) return;
    d->SetVisible(false);
    if (auto* inl = dynamic_cast<TsgInlineDropDown*>(d); inl && inl->OnClose) inl->OnClose(d);
  }
  void SetOnClose(scene::TsgControl* d, classlib::TNotifyEvent onClose) override {
    if (auto* inl = dynamic_cast<TsgInlineDropDown*>(d)) inl->OnClose = onClose;
  }
};

// DropDowns falls back to this one whenever g_dropDowns is null.
InlineDropDowns g_inline;
IsgDropDowns* g_dropDowns = nullptr;
}  // namespace

// Passing nullptr goes back to the inline drop-downs.
void SetDropDowns(IsgDropDowns* dropDowns) { g_dropDowns = dropDowns; }
IsgDropDowns* DropDowns() { return g_dropDowns ? g_dropDowns : &g_inline; }

const classlib::TTypeInfo TypeInfo_TsgListStyle =
    classlib::EnumTypeInfo("TsgListStyle", {"sgListVertical", "sgListHorizontal"});

// ---- TsgListBoxItem
CL_CLASS(TsgListBoxItem) {
  c.Bool("IsChecked", &TsgListBoxItem::IsChecked, &TsgListBoxItem::SetIsChecked).Default(false);
  c.Bool("IsSelected", &TsgListBoxItem::IsSelected, &TsgListBoxItem::SetIsSelected).Default(false);
  c.Enum("TextAlign", &TsgListBoxItem::TextAlign, &TsgListBoxItem::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignNear);
}

TsgListBoxItem::TsgListBoxItem(TComponent* AOwner) : TsgTextControl(AOwner) {
  // Parked until the list lays it out.
  Position()->SetPoint({5000, 5000});
  SetTextAlign(scene::sgTextAlignNear);
  // The default size is 19 by 19. Hit testing is off: the list box finds items under the mouse
  // through ItemAt and calls their OnClick itself.
  AutoTranslate = true;
  SetWidth(19);
  SetHeight(19);
  SetHitTest(false);
}

// Only an item whose parent is the list's Content, itself a child of the list box, has a list.
// Items nested deeper or placed elsewhere get null.
TsgListBox* TsgListBoxItem::ListBox() const {
  TsgObject* p = Parent();
  if (!p) return nullptr;
  if (auto* box = dynamic_cast<TsgListBox*>(p->Parent()); box && box->Content() == p) return box;
  return nullptr;
}

// Inside a list, the list's ChildWritingParent is reported as the parent. For a combo's list that
// is the combo's object rather than the list.
classlib::TComponent* TsgListBoxItem::GetParentComponent() const {
  if (TsgListBox* box = ListBox()) return box->ChildWritingParent();
  return inherited::GetParentComponent();
}

// The trigger animation starts on every change. In a multi-select list only the bands are redrawn.
// Otherwise, selecting makes this item current, and deselecting the current item leaves none
// current.
void TsgListBoxItem::SetIsSelected(bool v) {
  if (v == isSelected_) return;
  isSelected_ = v;
  StartTriggerAnimation(this, "IsSelected");
  TsgListBox* box = ListBox();
  if (!box) return;
  if (box->MultiSelect()) {
    box->UpdateSelection();
  } else if (v) {
    box->SetItemIndex(GetIndex());
  } else if (box->ItemIndex() == GetIndex()) {
    box->SetItemIndex(-1);
  }
}

// The style's check box, when there is one, is kept in step. Without a style the flag waits for
// ApplyStyle.
void TsgListBoxItem::SetIsChecked(bool v) {
  if (v == isChecked_) return;
  isChecked_ = v;
  if (checkPart_) checkPart_->SetIsChecked(v);
}

void TsgListBoxItem::ApplyStyle() {
  inherited::ApplyStyle();
  checkPart_ = dynamic_cast<TsgCheckBox*>(FindResource("check"));
  if (!checkPart_) return;
  // The handler is off while the part takes the stored state, so this sync runs no CheckChanged.
  checkPart_->OnChange = nullptr;
  checkPart_->SetIsChecked(isChecked_);
  checkPart_->OnChange = classlib::EventOf<&TsgListBoxItem::CheckChanged>(this);
  TsgListBox* box = ListBox();
  // Hidden unless the list shows check boxes. SetShowCheckboxes updates parts made earlier.
  checkPart_->SetVisible(box && box->ShowCheckboxes());
}

void TsgListBoxItem::FreeStyle() {
  inherited::FreeStyle();
  // Dropped together with the style, so SetIsChecked and CheckChanged stop reaching a part that
  // belonged to it.
  checkPart_ = nullptr;
}

// Runs when the check box part changes. The flag is taken from the part, the list gets focus, this
// item becomes current, and then OnChangeCheck runs with the item as sender.
void TsgListBoxItem::CheckChanged(classlib::TObject* sender) {
  (void)sender;
  if (!checkPart_) return;
  isChecked_ = checkPart_->IsChecked();
  TsgListBox* box = ListBox();
  if (!box) return;
  box->SetFocus();
  box->SetItemIndex(GetIndex());
  if (box->OnChangeCheck) box->OnChangeCheck(this);
}

void TsgListBoxItem::Paint() {
  inherited::Paint();
  // The design outline is drawn only at design time, and never on locked items such as the ones
  // the string lists make.
  if (!IsDesignTime() || Locked()) return;
  if (scene::TsgCanvas* canvas = Canvas())
    scene::DrawDesignOutline(canvas, GetLocalRect(), GetAbsoluteOpacity());
}

void TsgListBoxItem::DragEnd() {
  inherited::DragEnd();
  // Clears the list's hover pointer if it still names this item.
  if (TsgListBox* box = ListBox()) box->DragLeaveItem(this);
}

// Used at design time. When this item sits in a combo's list and the combo's drop-down is not
// design-hidden, a click on the item is passed on as a DesignClick of the combo's object.
void TsgListBoxItem::PassDesignClick() {
  auto* list = dynamic_cast<TsgComboListBox*>(ListBox());
  if (!list || !list->ComboOwner) return;
  scene::TsgControl* d = list->ComboOwner->ComboDropDown();
  if (!d || d->DesignHide()) return;
  TsgObject* combo = list->ComboOwner->ComboObject();
  if (combo && combo->Visual()) combo->Visual()->DesignClick();
}

void TsgListBoxItem::DesignInsert() {
  inherited::DesignInsert();
  PassDesignClick();
}

void TsgListBoxItem::DesignSelect() {
  inherited::DesignSelect();
  PassDesignClick();
}

// A focused child makes its item current. In a multi-select list the selection is cleared first.
bool TsgListBoxItem::ChildFocused(TsgVisualObject* child) {
  const bool r = inherited::ChildFocused(child);
  if (TsgListBox* box = ListBox()) {
    if (box->MultiSelect()) box->ClearSelection();
    box->SetItemIndex(GetIndex());
  }
  return r;
}

// ---- TsgListBox
CL_CLASS(TsgListBox) {
  c.Bool("AllowDrag", &TsgListBox::AllowDrag, &TsgListBox::SetAllowDrag).Default(false);
  c.Bool("CanFocused", &TsgListBox::CanFocused, &TsgListBox::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgListBox::DisableFocusEffect, &TsgListBox::DisableFocusEffect)
      .Default(false);
  c.Bool("AlternatingRowBackground", &TsgListBox::AlternatingRowBackground,
         &TsgListBox::SetAlternatingRowBackground)
      .Default(false);
  c.Int("Columns", &TsgListBox::Columns, &TsgListBox::SetColumns).Default(1);
  c.Bool("HideSelectionUnfocused", &TsgListBox::HideSelectionUnfocused,
         &TsgListBox::HideSelectionUnfocused)
      .Default(true);
  c.Int("ItemIndex", &TsgListBox::ItemIndex, &TsgListBox::SetItemIndex).Default(-1);
  c.Float("ItemWidth", &TsgListBox::ItemWidth, &TsgListBox::SetItemWidth,
          &classlib::TypeInfo_Single);
  c.Float("ItemHeight", &TsgListBox::ItemHeight, &TsgListBox::SetItemHeight,
          &classlib::TypeInfo_Single);
  c.Enum("ListStyle", &TsgListBox::ListStyle, &TsgListBox::SetListStyle, &TypeInfo_TsgListStyle)
      .Default(sgListVertical);
  c.Bool("MultiSelect", &TsgListBox::MultiSelect, &TsgListBox::SetMultiSelect).Default(false);
  c.Bool("Sorted", &TsgListBox::Sorted, &TsgListBox::SetSorted).Default(false);
  c.Bool("ShowCheckboxes", &TsgListBox::ShowCheckboxes, &TsgListBox::SetShowCheckboxes)
      .Default(false);
  c.Object("BindingSource", &TsgListBox::BindingSource, &TsgListBox::SetBindingSource);
  c.Event("OnChange", &TsgListBox::OnChange, &TsgListBox::OnChange);
  c.Event("OnChangeCheck", &TsgListBox::OnChangeCheck, &TsgListBox::OnChangeCheck);
  c.Event("OnCompare", &TsgListBox::OnCompare, &TsgListBox::OnCompare);
  c.Event("OnDragChange", &TsgListBox::OnDragChange, &TsgListBox::OnDragChange);
}

// The row brush is owned by the list and freed in the destructor. A style's
// AlternatingRowBackground brush is copied into it.
TsgListBox::TsgListBox(TComponent* AOwner)
    : TsgScrollBox(AOwner),
      rowBrush_(classlib::New<scene::TsgBrush>(scene::sgBrushSolid, 0x20000000u)) {
  CanFocused = true;
  AutoCapture = true;
  SetWidth(100);
  SetHeight(100);
  // The list places its items itself.
  if (Content()) Content()->AlignDisabled = true;
}

TsgListBox::~TsgListBox() { classlib::Free(rowBrush_); }

// Pointers to the selection template and its clones are dropped when those objects are freed, so
// UpdateSelection and FreeStyle stop using them.
void TsgListBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  if (component == selectionPart_) selectionPart_ = nullptr;
  auto it = std::find(selectionVisuals_.begin(), selectionVisuals_.end(), component);
  if (it != selectionVisuals_.end()) selectionVisuals_.erase(it);
}

// Counts every child of Content, item or not. ItemByIndex can therefore give null for an index
// below Count, and callers check for it.
int TsgListBox::Count() const { return Content() ? Content()->GetChildrenCount() : 0; }

TsgListBoxItem* TsgListBox::ItemByIndex(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return dynamic_cast<TsgListBoxItem*>(Content()->GetChild(index));
}

// The point goes to absolute coordinates once, then into each item's local space. Hidden items are
// skipped, and the first hit in child order wins.
TsgListBoxItem* TsgListBox::ItemAt(float x, float y) {
  const TsgPoint abs = LocalToAbsolute({x, y});
  for (int i = 0; i < Count(); ++i) {
    TsgListBoxItem* item = ItemByIndex(i);
    if (!item || !item->Visible()) continue;
    if (scene::sgPtInRect(item->AbsoluteToLocal(abs), item->GetLocalRect())) return item;
  }
  return nullptr;
}

// While an update is open, no layout runs from here.
void TsgListBox::RealignUnlessUpdating() {
  if (UpdateCount() == 0) Realign();
}

// ---- setters
void TsgListBox::SetAllowDrag(bool v) {
  allowDrag_ = v;
  // Turning drag off leaves DragDisableHighlight as it was.
  if (v) DragDisableHighlight = true;
}

void TsgListBox::SetAlternatingRowBackground(bool v) {
  if (v == alternatingRowBackground_) return;
  alternatingRowBackground_ = v;
  Repaint();
}

void TsgListBox::SetColumns(int v) {
  // Values below 1 become 1, because the layouts divide by the column count. A vertical layout
  // with ItemWidth set works the count out anyway.
  v = std::max(v, 1);
  if (v == columns_) return;
  columns_ = v;
  Realign();
}

void TsgListBox::SetItemWidth(float v) {
  if (v == itemWidth_) return;
  itemWidth_ = v;
  Realign();
}

void TsgListBox::SetItemHeight(float v) {
  if (v == itemHeight_) return;
  itemHeight_ = v;
  Realign();
}

void TsgListBox::SetListStyle(TsgListStyle v) {
  if (v == listStyle_) return;
  listStyle_ = v;
  Realign();
}

void TsgListBox::SetSorted(bool v) {
  if (v == sorted_) return;
  sorted_ = v;
  Realign();
}

void TsgListBox::SetMultiSelect(bool v) {
  if (v == multiSelect_) return;
  multiSelect_ = v;
  // Leaving multi-select deselects every item. In single-select mode, deselecting a selected
  // current item also clears ItemIndex.
  if (!v) ClearSelection();
}

void TsgListBox::SetShowCheckboxes(bool v) {
  if (v == showCheckboxes_) return;
  showCheckboxes_ = v;
  // Items nested in items too.
  std::vector<TsgObject*> tree;
  if (Content()) Content()->CollectTree(tree);
  for (TsgObject* o : tree)
    if (auto* item = dynamic_cast<TsgListBoxItem*>(o); item && item->CheckPart())
      item->CheckPart()->SetVisible(v);
}

// ---- items in and out
void TsgListBox::AddObject(TsgObject* child) {
  // Items and selection items go into Content, where the list lays them out; any other child goes
  // to the scroll box.
  const bool item = dynamic_cast<TsgListBoxItem*>(child) || dynamic_cast<TsgSelectionItem*>(child);
  if (item && Content())
    Content()->AddObject(child);
  else
    inherited::AddObject(child);
}

// Content calls this after a child arrives. The layout waits while an update is open.
void TsgListBox::ContentAddObject(TsgObject* child) {
  (void)child;
  RealignUnlessUpdating();
}

void TsgListBox::ContentBeforeRemoveObject(TsgObject* child) {
  auto* item = dynamic_cast<TsgListBoxItem*>(child);
  // Pointers to the leaving child are dropped before it goes.
  if (child == selectionAnchor_) selectionAnchor_ = nullptr;
  if (child == dragOverItem_) dragOverItem_ = nullptr;
  if (!item) return;
  // The current item stays current: its index drops with the removal.
  if (item->GetIndex() < itemIndex_) {
    // With item 3 current and item 1 removed, itemIndex_ becomes 2, which is still the same item.
    itemIndex_ -= 1;
    UpdateSelection();
  }
  // This runs before the removal, while GetIndex still reports the old place. In single-select
  // mode a leaving current item sets ItemIndex to -1.
  item->SetIsSelected(false);
}

void TsgListBox::ContentRemoveObject(TsgObject* child) {
  (void)child;
  RealignUnlessUpdating();
}

// Items are freed from the end inside one update guard, so no layout runs per removal, and
// children that are not items stay. Both scroll bars then go back to 0.
void TsgListBox::Clear() {
  {
    classlib::TUpdateGuard update(this);
    for (int i = Count() - 1; i >= 0; --i)
      if (TsgListBoxItem* item = ItemByIndex(i)) classlib::Free(item);
  }
  if (VScrollBar()) VScrollBar()->SetValue(0);
  if (HScrollBar()) HScrollBar()->SetValue(0);
}

// ---- layout
void TsgListBox::Sort() {
  // Runs only with Sorted. The comparer returns an int above zero when a belongs after b.
  // Non-items compare equal; without OnCompare the texts are compared, and OnCompare fills result.
  if (!sorted_ || !Content()) return;
  auto cmp = [this](TsgObject* a, TsgObject* b) {
    auto* i1 = dynamic_cast<TsgListBoxItem*>(a);
    auto* i2 = dynamic_cast<TsgListBoxItem*>(b);
    if (!i1 || !i2) return 0;
    if (!OnCompare) return classlib::UnicodeCompareText(i1->Text(), i2->Text());
    int result = 0;
    OnCompare(i1, i2, result);
    return result;
  };
  // In order already: left as it is (an unstable sort would shuffle equal
  // items at every layout).
  bool ordered = true;
  for (int i = 1; i < Count() && ordered; ++i)
    ordered = cmp(Content()->GetChild(i - 1), Content()->GetChild(i)) <= 0;
  if (ordered) return;
  // The current item stays current wherever it goes.
  TsgListBoxItem* current = Selected();
  Content()->SortChildren(cmp);
  // Set as the field, so the reorder raises no OnChange.
  if (current) itemIndex_ = current->GetIndex();
}

// c is the content rect: its width is read, and the size the items take is written back. With
// ItemWidth set, columns_ becomes the number of items that fit, at least 1: width 250 and
// ItemWidth 100 give 2. Each row is as tall as its tallest child plus padding.
void TsgListBox::LayoutVertical(TsgRect& c) {
  const int n = Count();
  const float cw = scene::sgRectWidth(c);
  if (itemWidth_ != 0) {
    columns_ = std::max(1, static_cast<int>(classlib::Trunc(cw / itemWidth_)));
    for (int i = 0; i < n; ++i)
      if (TsgVisualObject* v = Content()->GetChild(i)->Visual()) {
        v->SetWidth(itemWidth_);
        if (itemHeight_ != 0) v->SetHeight(itemHeight_);
      }
  } else if (itemHeight_ != 0) {
    for (int i = 0; i < n; ++i)
      if (TsgListBoxItem* item = ItemByIndex(i)) item->SetHeight(itemHeight_);
  }
  // Without ItemWidth each column takes an equal share: width 300 over 3 columns gives 100, so
  // child 4 lands in row 1 at x 100 plus its left padding.
  const float w = itemWidth_ != 0 ? itemWidth_ : cw / static_cast<float>(columns_);
  float top = 0;
  for (int row = 0; row * columns_ < n; ++row) {
    const int first = row * columns_, last = std::min(n, first + columns_);
    float rowHeight = 0;
    for (int i = first; i < last; ++i)
      if (TsgVisualObject* v = Content()->GetChild(i)->Visual())
        rowHeight = std::max(rowHeight, v->Height() + v->Padding()->Top() + v->Padding()->Bottom());
    for (int i = first; i < last; ++i) {
      TsgVisualObject* v = Content()->GetChild(i)->Visual();
      if (!v) continue;
      scene::TsgBounds* p = v->Padding();
      v->SetBounds(p->Left() + w * static_cast<float>(i - first), top + p->Top(),
                   w - p->Left() - p->Right(), rowHeight - p->Top() - p->Bottom());
    }
    top += rowHeight;
  }
  // An empty list keeps the rect's own height. With ItemWidth set, the width is exactly the
  // columns used.
  if (top > 0) c.Bottom = c.Top + top;
  if (itemWidth_ != 0) c.Right = c.Left + itemWidth_ * static_cast<float>(columns_);
}

// The same grid turned on its side, where columns_ counts items per column. With ItemHeight set,
// the height less the list's top and bottom padding decides it: 100 - 5 - 5 = 90 over 30 gives 3.
void TsgListBox::LayoutHorizontal(TsgRect& c) {
  const int n = Count();
  const float ch = scene::sgRectHeight(c);
  if (itemHeight_ != 0) {
    columns_ = std::max(1, static_cast<int>(classlib::Trunc(
                               (ch - Padding()->Top() - Padding()->Bottom()) / itemHeight_)));
    for (int i = 0; i < n; ++i)
      if (TsgVisualObject* v = Content()->GetChild(i)->Visual()) {
        v->SetHeight(itemHeight_);
        if (itemWidth_ != 0) v->SetWidth(itemWidth_);
      }
  } else if (itemWidth_ != 0) {
    for (int i = 0; i < n; ++i)
      if (TsgVisualObject* v = Content()->GetChild(i)->Visual()) v->SetWidth(itemWidth_);
  }
  // The current index is pulled back onto the last item as a field, with no OnChange. An empty
  // list gives -1.
  if (itemIndex_ > n - 1) itemIndex_ = n - 1;
  const float h = itemHeight_ != 0 ? itemHeight_ : ch / static_cast<float>(columns_);
  float left = 0;
  for (int col = 0; col * columns_ < n; ++col) {
    const int first = col * columns_, last = std::min(n, first + columns_);
    float colWidth = 0;
    for (int i = first; i < last; ++i)
      if (TsgVisualObject* v = Content()->GetChild(i)->Visual())
        colWidth = std::max(colWidth, v->Width() + v->Padding()->Left() + v->Padding()->Right());
    for (int i = first; i < last; ++i) {
      TsgVisualObject* v = Content()->GetChild(i)->Visual();
      if (!v) continue;
      scene::TsgBounds* p = v->Padding();
      // In content coordinates: the scroll box moves the content.
      v->SetBounds(left + p->Left(), p->Top() + h * static_cast<float>(i - first),
                   colWidth - p->Left() - p->Right(), h - p->Top() - p->Bottom());
    }
    left += colWidth;
  }
  if (left > 0) c.Right = c.Left + left;
  if (itemHeight_ != 0) c.Bottom = c.Top + itemHeight_ * static_cast<float>(columns_);
}

// While HoldLayout keeps layoutHolds_ above 0, realigns are skipped.
void TsgListBox::Realign() {
  if (layoutHolds_ == 0) inherited::Realign();
}

// During an update, or without the content parts, the list's own rect is returned and nothing is
// laid out. Otherwise the items are sorted first so they are placed in order. A single-select list
// marks its current item selected, and the bands are redrawn at the new places.
void TsgListBox::GetContentBounds(TsgRect& r) {
  if (UpdateCount() > 0 || !ContentLayout() || !Content()) {
    r = GetLocalRect();
    return;
  }
  TsgRect c = ContentLayout()->GetLocalRect();
  Sort();
  if (!multiSelect_)
    if (TsgListBoxItem* item = Selected()) item->SetIsSelected(true);
  if (listStyle_ == sgListVertical)
    LayoutVertical(c);
  else
    LayoutHorizontal(c);
  UpdateSelection();
  r = c;
}

// ---- the current item and the selection
void TsgListBox::ScrollIntoView(TsgListBoxItem* item) {
  // Scrolls by the overflow. For example: content at y -40, item at 200 with height 20 and no
  // padding, part at 0 with height 100. The bottom is 180, which is 80 past the part, so the value
  // grows by 80. An item above the part is scrolled to its top.
  TsgVisualObject* part = ContentLayout();
  if (!item || !Content() || !part) return;
  const float cy = Content()->Position()->Y(), cx = Content()->Position()->X();
  const float iy = item->Position()->Y(), ix = item->Position()->X();
  if (TsgScrollBar* v = VScrollBar()) {
    const float bottom =
        cy + iy + item->Padding()->Top() + item->Padding()->Bottom() + item->Height();
    const float partBottom = part->Position()->Y() + part->Height();
    if (bottom > partBottom) v->SetValue(v->Value() + bottom - partBottom);
    // The content's position is read again, because setting the value above can move it.
    if (Content()->Position()->Y() + iy < part->Position()->Y())
      v->SetValue(iy + Content()->Position()->Y() + v->Value() - part->Position()->Y());
  }
  if (TsgScrollBar* h = HScrollBar()) {
    const float right =
        cx + ix + item->Padding()->Left() + item->Padding()->Right() + item->Width();
    const float partRight = part->Position()->X() + part->Width();
    if (right > partRight) h->SetValue(h->Value() + right - partRight);
    if (Content()->Position()->X() + ix < part->Position()->X())
      h->SetValue(ix + Content()->Position()->X() + h->Value() - part->Position()->X());
  }
}

void TsgListBox::SetItemIndex(int v) {
  if (v == itemIndex_) return;
  if (IsLoading()) {
    // The items are read after the index: checked in Loaded.
    itemIndex_ = v;
    return;
  }
  // An index out of range becomes -1, meaning no current item. The second test catches an index
  // that is already -1.
  if (v < 0 || v >= Count()) v = -1;
  if (v == itemIndex_) return;
  if (!multiSelect_)
    if (TsgListBoxItem* old = Selected()) {
      itemIndex_ = -1;  // so that the old item's deselection does not come back here
      old->SetIsSelected(false);
    }
  itemIndex_ = v;
  TsgListBoxItem* item = Selected();
  // Scrolled into view before it is marked selected.
  ScrollIntoView(item);
  if (item) item->SetIsSelected(true);
  // Bindings and OnChange run only outside an update. OnChange gets the new item, or null for -1.
  if (UpdateCount() == 0) {
    if (!BindingTargets().empty()) NotifyBindingTargets();
    if (OnChange) OnChange(item);
  }
  UpdateSelection();
}

void TsgListBox::Loaded() {
  inherited::Loaded();
  // The index kept raw while loading now meets the real items; anything out of range becomes -1.
  if (itemIndex_ < -1 || itemIndex_ >= Count()) itemIndex_ = -1;
}

void TsgListBox::SelectRange(TsgListBoxItem* from, TsgListBoxItem* to) {
  if (!from || !to) return;
  // The range is inclusive and works in either order. Every item outside it is deselected, and
  // nothing happens when either end is null.
  const int a = std::min(from->GetIndex(), to->GetIndex());
  const int b = std::max(from->GetIndex(), to->GetIndex());
  for (int i = 0; i < Count(); ++i)
    if (TsgListBoxItem* item = ItemByIndex(i)) item->SetIsSelected(i >= a && i <= b);
}

void TsgListBox::ClearSelection() {
  for (int i = 0; i < Count(); ++i)
    if (TsgListBoxItem* item = ItemByIndex(i)) item->SetIsSelected(false);
}

void TsgListBox::UpdateSelection() {
  if (!selectionPart_ || !Content()) return;
  // The template's parent hosts the bands. Selected items that meet the visible rect become rects
  // in the host's coordinates. Runs of selected items next to each other in index order merge into
  // one union rect, and an unselected or out-of-view item ends a run. Items 2, 3 and 5 selected
  // give two bands.
  TsgVisualObject* host = selectionPart_->VisualParent();
  if (!host) return;
  std::vector<TsgRect> rects;
  const TsgRect view = GetUpdateRect();
  bool previousCollected = false;
  for (int i = 0; i < Count(); ++i) {
    TsgListBoxItem* item = ItemByIndex(i);
    TsgRect meet;
    if (!item || !item->IsSelected() ||
        !scene::sgIntersectRect(meet, item->GetUpdateRect(), view)) {
      previousCollected = false;
      continue;
    }
    const TsgPoint o = host->AbsoluteToLocal(item->LocalToAbsolute({0, 0}));
    const TsgRect r{o.X, o.Y, o.X + item->Width(), o.Y + item->Height()};
    // A run of adjacent selected items is one band.
    if (previousCollected)
      rects.back() = scene::sgUnionRect(rects.back(), r);
    else
      rects.push_back(r);
    previousCollected = true;
  }
  // Clones of the template are made only to catch up with the band count and are never freed here;
  // spare clones are hidden and reused. They are not stored, and their resource name is cleared.
  while (selectionVisuals_.size() < rects.size()) {
    auto* clone = dynamic_cast<TsgVisualObject*>(scene::CloneSceneObject(selectionPart_, this));
    // A failed clone stops the loop, and bands beyond the clones made stay undrawn.
    if (!clone) break;
    clone->SetResourceName("");
    host->AddObject(clone);
    clone->SetStored(false);
    selectionVisuals_.push_back(clone);
  }
  // With HideSelectionUnfocused set and no focus, every band is hidden.
  const bool hide = HideSelectionUnfocused && !IsFocused();
  for (size_t i = 0; i < selectionVisuals_.size(); ++i) {
    TsgVisualObject* clone = selectionVisuals_[i];
    if (hide || i >= rects.size()) {
      clone->SetVisible(false);
      continue;
    }
    const TsgRect& r = rects[i];
    clone->SetBounds(r.Left, r.Top, scene::sgRectWidth(r), scene::sgRectHeight(r));
    clone->SetVisible(true);
  }
}

void TsgListBox::ExchangeItems(TsgListBoxItem* item1, TsgListBoxItem* item2) {
  if (!item1 || !item2 || item1 == item2 || !Content()) return;
  // Both items must belong to this list. The current index follows the current item: with 2
  // current, exchanging 2 and 5 makes it 5.
  if (item1->ListBox() != this || item2->ListBox() != this) return;
  const int i1 = item1->GetIndex(), i2 = item2->GetIndex();
  if (i1 == itemIndex_)
    itemIndex_ = i2;
  else if (i2 == itemIndex_)
    itemIndex_ = i1;
  Content()->Exchange(item1, item2);
  RealignUnlessUpdating();
}

// ---- style
void TsgListBox::ApplyStyle() {
  inherited::ApplyStyle();
  // The "selection" part is a template for the bands and stays hidden.
  selectionPart_ = dynamic_cast<TsgVisualObject*>(FindResource("selection"));
  if (selectionPart_) selectionPart_->SetVisible(false);
  // Rows are painted before the content part paints.
  if (TsgVisualObject* part = ContentLayout())
    part->OnBeforePaint = classlib::EventOf<&TsgListBox::PaintRows>(this);
  // The AlternatingRowBackground resource only lends its brush and is hidden. Without it, the
  // default brush stays.
  TsgObject* rows = FindResource("AlternatingRowBackground");
  if (auto* b = dynamic_cast<scene::TsgBrushObject*>(rows)) rowBrush_->Assign(b->Brush());
  if (auto* v = dynamic_cast<TsgVisualObject*>(rows)) v->SetVisible(false);
  UpdateSelection();
}

void TsgListBox::FreeStyle() {
  // A copy is walked, because freeing a clone reaches Notification, which erases it from
  // selectionVisuals_. The clones go before the inherited style is freed.
  for (TsgVisualObject* clone : std::vector<TsgVisualObject*>(selectionVisuals_))
    classlib::Free(clone);
  selectionVisuals_.clear();
  selectionPart_ = nullptr;
  inherited::FreeStyle();
}

// Bands go on odd rows (1, 3 and so on). Each band is as tall as the row's first item and as wide
// as the part. With 2 columns and 7 items, rows 1 and 3 get bands, at items 2 and 6. Bands outside
// r are skipped.
void TsgListBox::PaintRows(classlib::TObject* sender, scene::TsgCanvas* canvas, const TsgRect& r) {
  auto* part = dynamic_cast<TsgVisualObject*>(sender);
  if (!alternatingRowBackground_ || !part || !canvas) return;
  const int n = Count();
  if (n == 0) return;
  canvas->Fill()->Assign(rowBrush_);
  for (int row = 1; row * columns_ < n; row += 2) {
    TsgListBoxItem* item = ItemByIndex(std::min(row * columns_, n - 1));
    if (!item) continue;
    const TsgPoint o = part->AbsoluteToLocal(item->LocalToAbsolute({0, 0}));
    const TsgRect band{o.X, o.Y, o.X + part->Width(), o.Y + item->Height()};
    TsgRect meet;
    if (!scene::sgIntersectRect(meet, band, r)) continue;
    canvas->FillRect(band, 0, 0, scene::sgAllCorners, part->GetAbsoluteOpacity(),
                     scene::sgCornerRound);
  }
}

// Bands are placed from the items' positions in host coordinates, so they are placed again when
// scrolling moves the content.
void TsgListBox::HScrollChange(classlib::TObject* sender) {
  inherited::HScrollChange(sender);
  UpdateSelection();
}

void TsgListBox::VScrollChange(classlib::TObject* sender) {
  inherited::VScrollChange(sender);
  UpdateSelection();
}

// With HideSelectionUnfocused set, focus changes show or hide the bands. With no current item
// nothing is done.
void TsgListBox::EnterFocus() {
  inherited::EnterFocus();
  if (HideSelectionUnfocused && Selected()) UpdateSelection();
}

void TsgListBox::KillFocus() {
  inherited::KillFocus();
  if (HideSelectionUnfocused && Selected()) UpdateSelection();
}

// ---- data
TVariant TsgListBox::GetData() {
  // Gives the current item's text, or an empty string when there is none.
  TsgListBoxItem* item = Selected();
  return TVariant(item ? item->Text() : std::u16string());
}

// Without a current item the value is dropped.
void TsgListBox::SetData(const TVariant& value) {
  if (TsgListBoxItem* item = Selected()) item->SetTextProp(value.ToString());
}

// ---- mouse
void TsgListBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseDown(button, shift, x, y);
  // Only the left button counts, and nothing happens while MouseTracking, where MouseUp picks the
  // item. In multi-select, Ctrl toggles the item, Shift selects from the current item to it, and a
  // plain click selects it alone; the item becomes the anchor for dragging a range. In
  // single-select, a click on another item makes it current, and a click on the current item
  // starts a drag when AllowDrag is set.
  if (button != scene::TMouseButton::mbLeft || MouseTracking) return;
  bool dragging = false;
  if (TsgListBoxItem* item = ItemAt(x, y)) {
    if (multiSelect_) {
      if (shift.Contains(classlib::ssCtrl)) {
        item->SetIsSelected(!item->IsSelected());
      } else if (shift.Contains(classlib::ssShift)) {
        // With no current item, SelectRange does nothing and only the index moves.
        SelectRange(Selected(), item);
        SetItemIndex(item->GetIndex());
      } else {
        SelectRange(item, item);
        SetItemIndex(item->GetIndex());
      }
      selectionAnchor_ = item;
    } else if (item->GetIndex() != itemIndex_) {
      SetItemIndex(item->GetIndex());
    } else if (allowDrag_ && Scene()) {
      dragging = true;
      EndPressForDrag();
      // The picture is the caller's, as the host only reads it.
      scene::TsgBitmap* picture = RenderToBitmap();
      classlib::TScopeExit cleanup([&] { classlib::Free(picture); });
      Scene()->BeginDragDrop(item, picture);
    }
    // Items do not hit test, so their OnClick is called from here.
    if (item->OnClick) item->OnClick(item);
  }
  // A drag started here is not a press, so later moves do not change the selection.
  pressed_ = !dragging;
}

void TsgListBox::EndPressForDrag() {
  // The drag owns the mouse until it ends, and it ends without a release
  // reaching this box: the press ends here, or the scene would keep
  // sending every move and the next release to it.
  pressed_ = false;
  selectionAnchor_ = nullptr;
  if (scene::IsgScene* sc = Scene(); sc && sc->GetCaptured() == this) sc->SetCaptured(nullptr);
}

void TsgListBox::MouseMove(scene::TShiftState shift, float x, float y, float dx, float dy) {
  inherited::MouseMove(shift, x, y, dx, dy);
  // Acts only while the left button holds a press that started in this list. Moving onto a new
  // item makes it current. In multi-select, Ctrl toggles each item entered; otherwise the range
  // from the anchor is selected.
  if (!shift.Contains(classlib::ssLeft) || !pressed_) return;
  TsgListBoxItem* item = ItemAt(x, y);
  if (!item || item == Selected()) return;
  if (multiSelect_) {
    if (shift.Contains(classlib::ssCtrl))
      item->SetIsSelected(!item->IsSelected());
    else
      SelectRange(selectionAnchor_, item);
  }
  SetItemIndex(item->GetIndex());
}

void TsgListBox::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  selectionAnchor_ = nullptr;
  // With MouseTracking, an item is chosen on release, and only when the mouse velocity is zero.
  if (MouseTracking && MouseVelocity().X == 0 && MouseVelocity().Y == 0)
    if (TsgListBoxItem* item = ItemAt(x, y)) SetItemIndex(item->GetIndex());
  pressed_ = false;
}

// ---- keys
// A release only reaches OnKeyUp: the arrows and Home and End step once per
// press (and per repeat), never again on letting go.
void TsgListBox::KeyUp(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyUp(key, keyChar, shift);
}

void TsgListBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  const int n = Count();
  if (n == 0) return;
  // A typed character jumps to the first item starting with it. The character is consumed even
  // when nothing matches.
  if (keyChar != 0) {
    const int i = FirstLetterIndex(n, keyChar, [this](int k) { return ItemByIndex(k); });
    if (i >= 0) SetItemIndex(i);
    keyChar = 0;
  }
  // Up and Down move by columns_, while Left and Right move by one. With no current item, Right
  // chooses 0, Down chooses columns_ - 1, and Left and Up do nothing. Handled keys are cleared and
  // other keys pass on. End with 10 items and 3 columns gives 7.
  switch (key) {
    case kEnd:
      // A list shorter than a row: its first item, not a negative index.
      SetItemIndex(std::max(0, n - columns_));
      break;
    case kHome:
      SetItemIndex(0);
      break;
    case kLeft:
      if (itemIndex_ > 0) SetItemIndex(itemIndex_ - 1);
      break;
    case kUp:
      if (itemIndex_ > 0) SetItemIndex(std::max(0, itemIndex_ - columns_));
      break;
    case kRight:
      if (itemIndex_ < n - 1) SetItemIndex(itemIndex_ + 1);
      break;
    case kDown:
      if (itemIndex_ < n - 1) SetItemIndex(std::min(n - 1, itemIndex_ + columns_));
      break;
    default:
      return;
  }
  key = 0;
}

// ---- drag and drop
void TsgListBox::DragLeaveItem(TsgListBoxItem* item) {
  // Called from an item's DragEnd.
  if (item == dragOverItem_) dragOverItem_ = nullptr;
}

void TsgListBox::DragOver(const scene::TsgDragObject& data, const TsgPoint& point, bool& accept) {
  inherited::DragOver(data, point, accept);
  // The point arrives in absolute coordinates. The hovered item gets DragEnter and the previous
  // one gets DragLeave. A drop is accepted only over an item other than the current one.
  const TsgPoint p = AbsoluteToLocal(point);
  TsgListBoxItem* item = ItemAt(p.X, p.Y);
  if (item != dragOverItem_) {
    if (dragOverItem_) dragOverItem_->DragLeave();
    dragOverItem_ = item;
    if (item) item->DragEnter(data, point);
  }
  accept = item && item != Selected();
}

void TsgListBox::DragDrop(const scene::TsgDragObject& data, const TsgPoint& point) {
  inherited::DragDrop(data, point);
  // The hover state ends before the drop is handled.
  if (dragOverItem_) {
    dragOverItem_->DragLeave();
    dragOverItem_ = nullptr;
  }
  const TsgPoint p = AbsoluteToLocal(point);
  TsgListBoxItem* target = ItemAt(p.X, p.Y);
  // Only an item of this list trades places: anything else dropped here is
  // not ours to move.
  auto* source = dynamic_cast<TsgListBoxItem*>(data.Source);
  if (!target || !source || source->ListBox() != this) return;
  // OnDragChange runs before the exchange, with true as its third argument.
  if (OnDragChange) OnDragChange(source, target, true);
  ExchangeItems(source, target);
}

// ---- TsgComboListBox
CL_CLASS(TsgComboListBox) {}

TsgComboListBox::TsgComboListBox(TComponent* AOwner) : TsgListBox(AOwner) {
  // The bands stay shown without focus.
  HideSelectionUnfocused = false;
}

// Without a combo, the list writes its children itself.
TsgObject* TsgComboListBox::ChildWritingParent() {
  return ComboOwner ? ComboOwner->ComboObject() : this;
}

// True only while this list is the direct child of the combo's drop-down and that drop-down is
// open.
bool TsgComboListBox::InOpenDropDown() {
  if (!ComboOwner) return false;
  scene::TsgControl* d = ComboOwner->ComboDropDown();
  return d && Parent() == d && DropDowns()->IsOpen(d);
}

void TsgComboListBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  // Read before the base handlers, which may clear key.
  const bool enter = key == kEnter;
  inherited::KeyDown(key, keyChar, shift);
  // Enter in an open drop-down chooses the current item and closes the drop-down.
  if (!enter || !InOpenDropDown()) return;
  scene::TsgControl* d = ComboOwner->ComboDropDown();
  ComboOwner->ComboChoose(ItemIndex());
  DropDowns()->Close(d);
}

void TsgComboListBox::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x,
                              float y) {
  inherited::MouseUp(button, shift, x, y);
  // In an open drop-down any release closes it. A release inside the list on an item chooses that
  // item first.
  if (!InOpenDropDown()) return;
  scene::TsgControl* d = ComboOwner->ComboDropDown();
  if (scene::sgPtInRect({x, y}, GetLocalRect()))
    if (TsgListBoxItem* item = ItemAt(x, y)) ComboOwner->ComboChoose(item->GetIndex());
  DropDowns()->Close(d);
}

// ---- TsgComboBox
CL_CLASS(TsgComboBox) {
  c.Bool("CanFocused", &TsgComboBox::CanFocused, &TsgComboBox::CanFocused).Default(true);
  c.Bool("DisableFocusEffect", &TsgComboBox::DisableFocusEffect, &TsgComboBox::DisableFocusEffect)
      .Default(false);
  c.Int("ItemIndex", &TsgComboBox::ItemIndex, &TsgComboBox::SetItemIndexProp).Default(-1);
  c.Float("ItemHeight", &TsgComboBox::ItemHeight, &TsgComboBox::SetItemHeight,
          &classlib::TypeInfo_Single);
  c.Int("DropDownCount", &TsgComboBox::DropDownCount, &TsgComboBox::DropDownCount).Default(8);
  c.Enum("Placement", &TsgComboBox::Placement, &TsgComboBox::Placement,
         &scene::TypeInfo_TsgPlacement)
      .Default(scene::sgPlacementBottom);
  c.Object("BindingSource", &TsgComboBox::BindingSource, &TsgComboBox::SetBindingSource);
  c.Str("ListBoxResource", &TsgComboBox::ListBoxResource, &TsgComboBox::SetListBoxResource);
  c.Event("OnChange", &TsgComboBox::OnChange, &TsgComboBox::OnChange);
}

TsgComboBox::TsgComboBox(TComponent* AOwner) : TsgControl(AOwner) {
  CanFocused = true;
  // The drop-down control comes from the installed provider and holds the list. Neither is stored.
  // The drop-down is locked and hidden in the designer until DesignClick shows it. The list fills
  // the drop-down and reaches the combo through ComboOwner.
  dropDownPopup_ = DropDowns()->Create(this, this);
  dropDownPopup_->SetStored(false);
  AddObject(dropDownPopup_);
  dropDownPopup_->SetLocked(true);
  dropDownPopup_->SetDesignHide(true);
  listBox_ = classlib::New<TsgComboListBox>(this);
  dropDownPopup_->AddObject(listBox_);
  listBox_->ComboOwner = this;
  listBox_->SetStored(false);
  listBox_->SetAlign(scene::vaClient);
  listBox_->SetShowCheckboxes(false);
  SetWidth(100);
  SetHeight(22);
}

void TsgComboBox::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != classlib::TOperation::opRemove) return;
  // Once either part is freed, the forwarding getters return their defaults and setters do
  // nothing.
  if (component == dropDownPopup_) dropDownPopup_ = nullptr;
  if (component == listBox_) listBox_ = nullptr;
}

// Item index and height live in the list; with the list gone they read -1 and 0.
int TsgComboBox::ItemIndex() const { return listBox_ ? listBox_->ItemIndex() : -1; }

float TsgComboBox::ItemHeight() const { return listBox_ ? listBox_->ItemHeight() : 0; }

void TsgComboBox::SetItemHeight(float v) {
  if (listBox_) listBox_->SetItemHeight(v);
}

std::string TsgComboBox::ListBoxResource() const {
  return listBox_ ? listBox_->Resource() : std::string();
}

void TsgComboBox::SetListBoxResource(const std::string& v) {
  if (listBox_) listBox_->SetResource(v);
}

void TsgComboBox::AddObject(TsgObject* child) {
  // Items go into the list, so items loaded for the combo end up in its drop-down.
  const bool item = dynamic_cast<TsgListBoxItem*>(child) || dynamic_cast<TsgSelectionItem*>(child);
  if (item && listBox_)
    listBox_->AddObject(child);
  else
    inherited::AddObject(child);
}

void TsgComboBox::GetChildren(const classlib::TGetChildProc& proc, TComponent* root) {
  // The list is not stored, so its stored items are reported as the combo's own children. Items
  // made with Stored off are left out.
  inherited::GetChildren(proc, root);
  if (!listBox_ || !listBox_->Content()) return;
  for (int i = 0; i < listBox_->Count(); ++i)
    if (TsgObject* item = listBox_->Content()->GetChild(i); item->Stored()) proc(item);
}

void TsgComboBox::Clear() {
  if (listBox_) listBox_->Clear();
}

void TsgComboBox::ApplyStyle() {
  inherited::ApplyStyle();
  // The style's "Content" part paints the current item, and the item takes the part's width.
  if (auto* part = dynamic_cast<scene::TsgContent*>(FindResource("Content"))) {
    part->OnPaint = classlib::EventOf<&TsgComboBox::PaintSelected>(this);
    if (listBox_)
      if (TsgListBoxItem* item = listBox_->Selected()) item->SetWidth(part->Width());
  }
}

void TsgComboBox::PaintSelected(classlib::TObject* sender, scene::TsgCanvas* canvas,
                                const TsgRect& r) {
  // R is in the painted part's coordinates: the item borrows the part as
  // its parent, or it would land at the scene's origin.
  auto* part = dynamic_cast<scene::TsgObject*>(sender);
  TsgListBoxItem* item = listBox_ ? listBox_->Selected() : nullptr;
  scene::IsgScene* sc = Scene();
  if (!item || !sc || !canvas) return;
  // Borrowing the item for one paint changes nothing anyone should redraw.
  const bool oldDisable = sc->GetDisableUpdate();
  sc->SetDisableUpdate(true);
  item->ApplyResource();
  const float opacity = item->Opacity(), w = item->Width(), h = item->Height();
  scene::IsgScene* oldScene = item->Scene();
  // A size change of an item lays its list out, which would give the item
  // back the list's own width (or, before the list first showed, whatever
  // it was parked at) and the paint would stretch that to R.
  listBox_->HoldLayout();
  // The restore runs while the layout is still held, so putting the sizes back lays nothing out.
  // Layout and scene updates are then released in that order.
  classlib::TScopeExit cleanup([&] {
    item->SetOpacity(opacity);
    item->SetWidth(w);
    item->SetHeight(h);
    item->SetScene(oldScene);
    listBox_->ReleaseLayout();
    sc->SetDisableUpdate(oldDisable);
  });
  // The item is painted at r's size with the combo's opacity.
  item->SetScene(sc);
  item->SetWidth(scene::sgRectWidth(r));
  item->SetHeight(scene::sgRectHeight(r));
  item->SetOpacity(Opacity());
  item->PaintTo(canvas, r, part);
}

void TsgComboBox::Loaded() {
  inherited::Loaded();
  // No choice of the user's: no OnChange.
  if (listBox_) listBox_->SetItemIndexQuiet(loadedIndex_);
}

void TsgComboBox::Realign() {
  inherited::Realign();
  // The flag stops a nested Realign from resizing the drop-down again.
  if (comboRealigning_ || !dropDownPopup_) return;
  classlib::TFlagGuard guard(comboRealigning_);
  dropDownPopup_->SetWidth(Width());
}

void TsgComboBox::DropDown() {
  // A second call closes an open drop-down. The height shows at most DropDownCount items:
  // ItemHeight 19, 20 items and a count of 8 give 8 * 19 + 4 = 156, and 3 items give 61. Without
  // ItemHeight, each row takes the combo's height less 4.
  if (!dropDownPopup_ || !listBox_) return;
  IsgDropDowns* d = DropDowns();
  if (d->IsOpen(dropDownPopup_)) {
    d->Close(dropDownPopup_);
    return;
  }
  dropDownPopup_->SetWidth(Width());
  const int n = std::min(DropDownCount, Count());
  dropDownPopup_->SetHeight(listBox_->ItemHeight() > 0
                                ? listBox_->ItemHeight() * static_cast<float>(n) + 4
                                : static_cast<float>(n) * (Height() - 4));
  // A list that never showed has no style yet.
  if (listBox_->NeedStyle()) listBox_->ApplyResource();
  d->Open(dropDownPopup_, Placement);
  // Focus goes to the list only when the provider really opened it.
  if (d->IsOpen(dropDownPopup_)) listBox_->SetFocus();
}

void TsgComboBox::SetItemIndex(int v) {
  // While loading, only the index is kept, for Loaded. Otherwise bindings, OnChange, effects and a
  // repaint follow every call, even when the list's index did not move.
  if (IsLoading()) {
    loadedIndex_ = v;
    return;
  }
  if (listBox_) listBox_->SetItemIndex(v);
  if (!BindingTargets().empty()) NotifyBindingTargets();
  if (OnChange) OnChange(this);
  UpdateEffects();
  Repaint();
}

void TsgComboBox::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                            float y) {
  inherited::MouseDown(button, shift, x, y);
  if (button != scene::TMouseButton::mbLeft) return;
  // At design time a click toggles the designer's view of the drop-down instead of opening it.
  if (IsDesignTime())
    DesignClick();
  else
    DropDown();
}

void TsgComboBox::DesignClick() {
  // Showing also unlocks the drop-down, and hiding locks it. It is placed under the combo,
  // DropDownCount rows high whatever the item count, with no extra 4.
  inherited::DesignClick();
  if (!dropDownPopup_) return;
  const bool show = dropDownPopup_->DesignHide();
  dropDownPopup_->SetDesignHide(!show);
  dropDownPopup_->SetLocked(!show);
  const float h = ItemHeight() > 0 ? ItemHeight() * static_cast<float>(DropDownCount)
                                   : static_cast<float>(DropDownCount) * (Height() - 4);
  dropDownPopup_->SetBounds(0, Height(), Width(), h);
}

void TsgComboBox::MouseWheel(scene::TShiftState shift, int delta, bool& handled) {
  inherited::MouseWheel(shift, delta, handled);
  const int n = Count();
  // Wheel down (delta below 0) picks the next item and wheel up the previous one, both clamped;
  // with no current item, either way gives 0. The wheel counts as handled even with no items.
  if (n > 0) {
    if (delta < 0)
      SetItemIndex(std::min(ItemIndex() + 1, n - 1));
    else
      SetItemIndex(std::max(ItemIndex() - 1, 0));
  }
  handled = true;
}

void TsgComboBox::KeyDown(uint16_t& key, char16_t& keyChar, scene::TShiftState shift) {
  inherited::KeyDown(key, keyChar, shift);
  const int n = Count();
  if (n == 0) return;
  // A typed character jumps to the first item starting with it and is always consumed.
  if (keyChar != 0) {
    const int i = FirstLetterIndex(n, keyChar, [this](int k) { return listBox_->ItemByIndex(k); });
    if (i >= 0) SetItemIndex(i);
    keyChar = 0;
  }
  const int i = ItemIndex();
  // Left and Up step back, Right and Down step forward, clamped to the list; with no current item
  // each gives 0. Alt+Down opens or closes the drop-down instead.
  switch (key) {
    case kEnd:
      SetItemIndex(n - 1);
      break;
    case kHome:
      SetItemIndex(0);
      break;
    case kLeft:
    case kUp:
      SetItemIndex(std::max(i - 1, 0));
      break;
    case kRight:
      SetItemIndex(std::min(i + 1, n - 1));
      break;
    case kDown:
      if (shift.Contains(classlib::ssAlt))
        DropDown();
      else
        SetItemIndex(std::min(i + 1, n - 1));
      break;
    default:
      return;
  }
  key = 0;
}

// ---- TsgStringListBox
CL_CLASS(TsgStringListBox) {
  c.Bool("AutoTranslate", &TsgStringListBox::AutoTranslate, &TsgStringListBox::AutoTranslate)
      .Default(true);
  c.Enum("TextAlign", &TsgStringListBox::TextAlign, &TsgStringListBox::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignCenter);
  c.Object("Font", &TsgStringListBox::Font, &TsgStringListBox::SetFont);
  c.Object("Items", &TsgStringListBox::Items, &TsgStringListBox::SetItems);
}

TsgStringListBox::TsgStringListBox(TComponent* AOwner)
    : TsgListBox(AOwner),
      font_(classlib::New<scene::TsgFont>()),
      items_(classlib::New<scene::TsgWideStringList>()) {
  // The font and the string list are owned and freed in the destructor. Changes to either reach
  // the items through FontChanged and ItemsChanged.
  SetResource("listboxstyle");
  SetItemHeight(19);
  font_->OnChange = classlib::EventOf<&TsgStringListBox::FontChanged>(this);
  items_->OnChange = classlib::EventOf<&TsgStringListBox::ItemsChanged>(this);
}

TsgStringListBox::~TsgStringListBox() {
  // The handler goes first, so no ItemsChanged call comes from the list while it is being freed.
  items_->OnChange = nullptr;
  classlib::Free(items_);
  classlib::Free(font_);
}

void TsgStringListBox::SetTextAlign(scene::TsgTextAlign v) {
  textAlign_ = v;
  // While loading, the rebuild waits.
  if (!IsLoading()) RebuildItems();
}

void TsgStringListBox::FontChanged(classlib::TObject* sender) {
  (void)sender;
  // Every item takes the list's font.
  for (int i = 0; i < Count(); ++i)
    if (TsgListBoxItem* item = ItemByIndex(i)) item->SetFont(font_);
}

void TsgStringListBox::RebuildItems() {
  // Skipped inside an update, while destroying, and when already running. The scroll values and
  // the index are saved. If the body throws, the guard's EndUpdate runs with rebuilding_ still
  // set, so that EndUpdate rebuilds nothing.
  if (UpdateCount() > 0 || IsDestroying() || rebuilding_) return;
  classlib::TFlagGuard guard(rebuilding_);
  const float h = HScrollBarValue(), v = VScrollBarValue();
  const int index = ItemIndex();
  BeginUpdate();
  classlib::TScopeExit failed([&] { EndUpdate(); });
  // The items made before are reused: freeing an owned item tells every
  // other owned component, so making them all again costs n * n.
  const int want = items_->Count();
  // Surplus items and any child that is not an item are freed, from the end.
  for (int i = Count() - 1; i >= 0; --i)
    if (i >= want || !ItemByIndex(i)) classlib::Free(Content()->GetChild(i));
  for (int i = 0; i < want; ++i) {
    TsgListBoxItem* item = ItemByIndex(i);
    if (!item) {
      item = classlib::New<TsgListBoxItem>(this);
      item->AutoTranslate = AutoTranslate;
      AddObject(item);
      item->SetStored(false);
      item->SetLocked(true);
    }
    // Reused items are reset completely. Deselecting the current item clears ItemIndex here,
    // without OnChange inside the update, which is why the saved index is written back afterwards.
    item->SetIsSelected(false);
    item->SetIsChecked(false);
    item->SetHeight(ItemHeight());
    item->SetTextProp(items_->Get(i));
    item->SetFont(font_);
    item->SetResource(ItemStyle);
    item->SetTextAlign(textAlign_);
  }
  // Kept as a field: the rebuild is no new choice.
  SetItemIndexField(index < items_->Count() ? index : -1);
  failed.Dismiss();
  // The scroll values are put back only after the new layout.
  inherited::EndUpdate();
  Realign();
  if (VScrollBar()) VScrollBar()->SetValue(v);
  if (HScrollBar()) HScrollBar()->SetValue(h);
  UpdateSelection();
}

void TsgStringListBox::EndUpdate() {
  // UpdateCount is read before the base call lowers it. A value of 1 means this call closes the
  // outermost update, which then rebuilds the items.
  const bool outermost = UpdateCount() == 1;
  inherited::EndUpdate();
  if (outermost && !rebuilding_) RebuildItems();
}

void TsgStringListBox::Sort() {
  // Sorts the strings, not the item objects. The current index follows its string through IndexOf.
  if (!Sorted() || items_->Count() < 2) return;
  // Sorted already: no change, so no rebuild.
  for (int i = 1; i < items_->Count(); ++i)
    if (classlib::UnicodeCompareText(items_->Get(i - 1), items_->Get(i)) > 0) {
      const std::u16string current = ItemIndex() >= 0 ? items_->Get(ItemIndex()) : u"";
      const bool had = ItemIndex() >= 0;
      items_->Sort();
      if (had) SetItemIndexField(items_->IndexOf(current));
      return;
    }
}

TVariant TsgStringListBox::GetData() {
  // Read from the string list rather than the items; empty when there is no current string.
  const int i = ItemIndex();
  return TVariant(i >= 0 && i < items_->Count() ? items_->Get(i) : std::u16string());
}

void TsgStringListBox::SetData(const TVariant& value) {
  // Writes the current string. With no current index the value is dropped.
  const int i = ItemIndex();
  if (i >= 0 && i < items_->Count()) items_->Put(i, value.ToString());
}

// ---- TsgStringComboBox
CL_CLASS(TsgStringComboBox) {
  c.Bool("AutoTranslate", &TsgStringComboBox::AutoTranslateItems,
         &TsgStringComboBox::AutoTranslateItems)
      .Default(true);
  c.Enum("TextAlign", &TsgStringComboBox::TextAlign, &TsgStringComboBox::SetTextAlign,
         &scene::TypeInfo_TsgTextAlign)
      .Default(scene::sgTextAlignCenter);
  c.Object("Items", &TsgStringComboBox::Items, &TsgStringComboBox::SetItems);
}

TsgStringComboBox::TsgStringComboBox(TComponent* AOwner)
    : TsgComboBox(AOwner), items_(classlib::New<scene::TsgWideStringList>()) {
  SetResource("comboboxstyle");
  // The combo's list takes the starting height too.
  TsgComboBox::SetItemHeight(ownItemHeight_);
  items_->OnChange = classlib::EventOf<&TsgStringComboBox::ItemsChanged>(this);
}

TsgStringComboBox::~TsgStringComboBox() {
  items_->OnChange = nullptr;
  classlib::Free(items_);
}

void TsgStringComboBox::SetTextAlign(scene::TsgTextAlign v) {
  textAlign_ = v;
  if (!IsLoading()) RebuildItems();
}

void TsgStringComboBox::SetItemHeight(float v) {
  // Also kept here, because each rebuilt item takes ownItemHeight_.
  ownItemHeight_ = v;
  TsgComboBox::SetItemHeight(v);
  RebuildItems();
}

void TsgStringComboBox::RebuildItems() {
  // Unlike the list box, this makes every item anew. The list is cleared inside an update guard,
  // and each string becomes a locked, unstored item owned by the combo and routed into the list by
  // AddObject.
  TsgComboListBox* list = ListBox();
  if (!list || IsDestroying() || UpdateCount() > 0) return;
  const int index = list->ItemIndex();
  {
    classlib::TUpdateGuard update(list);
    list->Clear();
    for (int i = 0; i < items_->Count(); ++i) {
      auto* item = classlib::New<TsgListBoxItem>(this);
      item->AutoTranslate = AutoTranslateItems;
      AddObject(item);
      item->SetHeight(ownItemHeight_);
      item->SetStored(false);
      item->SetLocked(true);
      item->SetTextProp(items_->Get(i));
      item->SetResource(ItemStyle);
      item->SetTextAlign(textAlign_);
    }
  }
  // Example: index 5 with 3 items gives 2; an empty list gives -1.
  list->Realign();
  // Lowered to the last item when beyond; no new choice, so no OnChange.
  list->SetItemIndexQuiet(std::min(index, list->Count() - 1));
  Repaint();
}

// ---- image lists
namespace {
// What follows the last path separator (or drive colon).
std::u16string FileNamePart(const std::u16string& path) {
  // "C:\pics\a.png" gives "a.png", and "C:a.png" also gives "a.png".
  const size_t cut = path.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}
}  // namespace

CL_CLASS(TsgImageListBoxItem) {}

// Removes the free-notification link before the item goes.
TsgImageListBoxItem::~TsgImageListBoxItem() { SetTagObject(nullptr); }

// Registers for the object's free notification, so Notification clears tagObject_ when the object
// is freed elsewhere.
void TsgImageListBoxItem::SetTagObject(TComponent* v) {
  if (v == tagObject_) return;
  if (tagObject_) tagObject_->RemoveFreeNotification(this);
  tagObject_ = v;
  if (v) v->FreeNotification(this);
}

// Null unless the tag object is an image.
scene::TsgImage* TsgImageListBoxItem::Image() const {
  return dynamic_cast<scene::TsgImage*>(tagObject_);
}

void TsgImageListBoxItem::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove && component == tagObject_) tagObject_ = nullptr;
}

void TsgImageListBoxItem::ApplyStyle() {
  inherited::ApplyStyle();
  auto* box = dynamic_cast<TsgImageListBox*>(ListBox());
  if (!box) return;
  // The text border shows only with ShowFileName, and the text gets the file name part of TagText.
  if (auto* border = dynamic_cast<TsgVisualObject*>(FindResource("textborder")))
    border->SetVisible(box->ShowFileName());
  if (auto* text = dynamic_cast<scene::TsgText*>(FindResource("text")))
    text->SetText(FileNamePart(TagText()));
}

CL_CLASS(TsgImageListBox) {
  c.Bool("ShowFileName", &TsgImageListBox::ShowFileName, &TsgImageListBox::SetShowFileName)
      .Default(false);
  c.Bool("UseThumbnails", &TsgImageListBox::UseThumbnails, &TsgImageListBox::UseThumbnails)
      .Default(true);
  c.Float("ItemHeight", &TsgImageListBox::OwnItemHeight, &TsgImageListBox::SetItemHeight,
          &classlib::TypeInfo_Single);
}

TsgImageListBox::TsgImageListBox(TComponent* AOwner) : TsgListBox(AOwner) {
  SetResource("listboxstyle");
  // Items start as tall as the list is wide: a list 100 wide gives 100.
  ownItemHeight_ = static_cast<float>(classlib::Trunc(Width()));
}

void TsgImageListBox::SetItemHeight(float v) {
  if (v == ownItemHeight_) return;
  ownItemHeight_ = v;
  // One layout for all the items, not one per item.
  {
    classlib::TUpdateGuard update(this);
    for (int i = 0; i < Count(); ++i)
      if (TsgListBoxItem* item = ItemByIndex(i)) item->SetHeight(v);
  }
  Realign();
}

void TsgImageListBox::Clear() {
  // The pictures are not the items': let go of them before the items go.
  for (int i = 0; i < Count(); ++i)
    if (TsgListBoxItem* item = ItemByIndex(i)) {
      item->SetTag(0);
      if (auto* image = dynamic_cast<TsgImageListBoxItem*>(item)) image->SetTagObject(nullptr);
    }
  inherited::Clear();
}

void TsgImageListBox::BeginAutoDrag() {
  // Starts a drag of the current item's image bitmap. Nothing starts without an image or with an
  // empty bitmap.
  auto* item = dynamic_cast<TsgImageListBoxItem*>(Selected());
  scene::TsgImage* image = item ? item->Image() : nullptr;
  scene::IsgScene* sc = Scene();
  if (!image || !sc || !image->Bitmap() || image->Bitmap()->IsEmpty()) return;
  // The picture's drag ends with no word to this box.
  EndPressForDrag();
  sc->BeginDragDrop(image, image->Bitmap());
}

CL_CLASS(TsgHorzImageListBox) {
  c.Enum("ListStyle", &TsgHorzImageListBox::ListStyle, &TsgHorzImageListBox::SetListStyle,
         &TypeInfo_TsgListStyle)
      .Default(sgListHorizontal);
}

TsgHorzImageListBox::TsgHorzImageListBox(TComponent* AOwner) : TsgImageListBox(AOwner) {
  SetResource("ListBoxStyle");
  SetListStyle(sgListHorizontal);
  // Items get no fixed height and a width of the list's height plus 10: 100 high gives 110.
  SetOwnItemHeightField(0);
  SetItemWidth(static_cast<float>(classlib::Trunc(Height() + 10)));
}

// ---- variants
CL_CLASS(TsgHorzListBox) {
  c.Enum("ListStyle", &TsgHorzListBox::ListStyle, &TsgHorzListBox::SetListStyle,
         &TypeInfo_TsgListStyle)
      .Default(sgListHorizontal);
}

TsgHorzListBox::TsgHorzListBox(TComponent* AOwner) : TsgListBox(AOwner) {
  SetResource("listboxstyle");
  SetListStyle(sgListHorizontal);
}

CL_CLASS(TsgHudListBox) {}

CL_CLASS(TsgHudHorzListBox) {}
TsgHudHorzListBox::TsgHudHorzListBox(TComponent* AOwner) : TsgHorzListBox(AOwner) {
  SetResource("hudlistboxstyle");
}

CL_CLASS(TsgHudStringListBox) {}
TsgHudStringListBox::TsgHudStringListBox(TComponent* AOwner) : TsgStringListBox(AOwner) {
  SetResource("hudlistboxstyle");
  // Items made by RebuildItems take this style.
  ItemStyle = "hudlistboxitemstyle";
}

CL_CLASS(TsgHudComboBox) {}
TsgHudComboBox::TsgHudComboBox(TComponent* AOwner) : TsgComboBox(AOwner) {
  SetListBoxResource("hudcombolistboxstyle");
}

CL_CLASS(TsgHudStringComboBox) {}
TsgHudStringComboBox::TsgHudStringComboBox(TComponent* AOwner) : TsgStringComboBox(AOwner) {
  SetResource("hudcomboboxstyle");
  SetListBoxResource("hudcombolistboxstyle");
  ItemStyle = "hudlistboxitemstyle";
}

CL_CLASS(TsgHudImageListBox) {}
TsgHudImageListBox::TsgHudImageListBox(TComponent* AOwner) : TsgImageListBox(AOwner) {
  SetResource("HudListBoxStyle");
}

CL_CLASS(TsgHudHorzImageListBox) {}
TsgHudHorzImageListBox::TsgHudHorzImageListBox(TComponent* AOwner) : TsgHorzImageListBox(AOwner) {
  SetResource("HudListBoxStyle");
}

}  // namespace kelm::scenectrls
