// The tab control and its tabs.
#include "scenectrls/sg_tab_control.h"

#include <vector>

#include "classlib/classdef.h"
#include "scene/sg_canvas.h"
#include "scenectrls/sg_layouts.h"
#include "classlib/scope_guards.h"

namespace kelm::scenectrls {

using classlib::TComponent;
using scene::TsgObject;
using scene::TsgVisualObject;

namespace {
// Null for any child that is not a tab, such as the style object or a page.
TsgTabItem* AsTab(TsgObject* obj) { return dynamic_cast<TsgTabItem*>(obj); }
}  // namespace

// ---- TsgTabItem
CL_CLASS(TsgTabItem) {
  c.Int("Index", &TsgTabItem::Index, &TsgTabItem::SetIndex);
  // IsSelected has no setter and is not stored; it follows the control's ItemIndex.
  c.Bool("IsSelected", &TsgTabItem::IsSelected, nullptr).Stored(false);
  c.Object("Layout", &TsgTabItem::Layout, &TsgTabItem::SetLayout);
}

TsgTabItem::TsgTabItem(TComponent* AOwner) : TsgTextControl(AOwner) {
  AutoTranslate = true;
  SetHeight(20);
  SetWidth(80);
  SetHitTest(true);
}

void TsgTabItem::BeforeDestruction() {
  // The tab unregisters from its layout before destruction, so the layout holds no pointer to it.
  if (layout_) layout_->RemoveNotifyClient(this);
  layout_ = nullptr;
  inherited::BeforeDestruction();
}

TsgTabControl* TsgTabItem::TabControl() const { return dynamic_cast<TsgTabControl*>(Parent()); }

void TsgTabItem::SetIndex(int v) {
  if (v == index_) return;
  index_ = v;
  // While loading, or with no parent, only the number is kept, and the child order is left alone.
  if (IsLoading() || !Parent()) return;
  // Bad input is clamped to the parent's list.
  const int last = Parent()->GetChildrenCount() - 1;
  // Example: with 3 children, 7 becomes 2 and -1 becomes 0.
  TsgObject::SetIndex(v < 0 ? 0 : v > last ? last : v);
  Realign();
}

void TsgTabItem::SetLayout(TsgVisualObject* v) {
  if (v == layout_) return;
  if (layout_) layout_->RemoveNotifyClient(this);
  layout_ = v;
  if (layout_) layout_->AddNotifyClient(this);
  // The control re-places every tab and page, since the new layout may be the page to show.
  if (TsgTabControl* tc = TabControl(); tc && !IsLoading()) tc->Realign();
}

void TsgTabItem::Notification(TComponent* component, classlib::TOperation operation) {
  inherited::Notification(component, operation);
  if (operation == classlib::TOperation::opRemove && component == layout_) layout_ = nullptr;
}

void TsgTabItem::SetSelectedState(bool selected) {
  isSelected_ = selected;
  // The trigger animation and the trigger effect both react to the new IsSelected value.
  StartTriggerAnimation(this, "IsSelected");
  ApplyTriggerEffect(this, "IsSelected");
}

void TsgTabItem::ApplyStyle() {
  inherited::ApplyStyle();
  TsgTabControl* tc = TabControl();
  // A newly styled tab takes its selected look from the control's current ItemIndex.
  SetSelectedState(tc && tc->ItemIndex() == index_);
}

void TsgTabItem::MouseUp(scene::TMouseButton button, scene::TShiftState shift, float x, float y) {
  inherited::MouseUp(button, shift, x, y);
  // Selecting happens on release.
  if (button != scene::TMouseButton::mbLeft) return;
  if (TsgTabControl* tc = TabControl()) tc->SetItemIndex(index_);
}

void TsgTabItem::SetVisible(bool v) {
  if (v == Visible()) return;
  TsgTabControl* tc = TabControl();
  // The selected tab is captured before the change, because hiding or showing a tab shifts the
  // indexes.
  TsgTabItem* selected = tc ? tc->TabByIndex(tc->ItemIndex()) : nullptr;
  inherited::SetVisible(v);
  if (!tc || IsLoading()) return;
  if (v || selected != this) {
    // The same tab stays selected under its new index.
    tc->Realign();
    if (selected) {
      tc->ResetItemIndex();
      tc->SetItemIndex(selected->Index());
    }
    return;
  }
  // The selected tab went: the one now in its place, or the last.
  SetSelectedState(false);
  tc->ResetItemIndex();
  const int count = tc->VisibleTabCount();
  // Example: the selected tab had index 2 and 2 tabs are still visible, so index 1, the last, is
  // selected.
  tc->SetItemIndex(index_ < count ? index_ : count - 1);
}

void TsgTabItem::Realign() {
  // tabRealigning_ blocks re-entry while the layout is moved and sized below.
  if (tabRealigning_) return;
  classlib::TFlagGuard guard(tabRealigning_);
  inherited::Realign();
  TsgTabControl* tc = TabControl();
  if (!layout_ || !tc) return;
  const scene::TsgRect m = tc->Margins()->GetRect();
  const scene::TsgRect p = layout_->Padding()->GetRect();
  // Example: a 200 by 200 control with no margins or padding and a 20-high tab puts the page at
  // (0, 20), 200 wide and 180 high.
  layout_->Position()->SetPoint({m.Left + p.Left, Height() + m.Top + p.Top});
  layout_->SetWidth(tc->Width() - m.Left - m.Right - p.Left - p.Right);
  layout_->SetHeight(tc->Height() - Height() - m.Top - m.Bottom - p.Top - p.Bottom);
}

void TsgTabItem::DesignInsert() {
  if (TsgTabControl* tc = TabControl()) tc->SetItemIndex(index_);
}

void TsgTabItem::DesignSelect() {
  TsgTabControl* tc = TabControl();
  if (layout_ || !tc) return;
  // At design time, selecting a tab with no page makes a layout, owned by the tab's owner and
  // named by the designer, as its page.
  auto* page = classlib::New<TsgLayout>(Owner());
  if (scene::DesignerHook) page->SetName(scene::DesignerHook->UniqueName(page->ClassName()));
  tc->AddObject(page);
  SetLayout(page);
}

// ---- TsgTabControl
CL_CLASS(TsgTabControl) {
  c.Bool("FullSize", &TsgTabControl::FullSize, &TsgTabControl::SetFullSize).Default(false);
  c.Int("ItemIndex", &TsgTabControl::ItemIndex, &TsgTabControl::SetItemIndex).Default(-1);
  c.Float("ItemHeight", &TsgTabControl::ItemHeight, &TsgTabControl::SetItemHeight,
          &classlib::TypeInfo_Single);
  c.Event("OnChange", &TsgTabControl::OnChange, &TsgTabControl::OnChange);
}

TsgTabControl::TsgTabControl(TComponent* AOwner) : TsgControl(AOwner) {
  SetWidth(200);
  SetHeight(200);
}

int TsgTabControl::VisibleTabCount() const {
  int n = 0;
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgTabItem* tab = AsTab(GetChild(i)); tab && tab->Visible()) ++n;
  return n;
}

TsgTabItem* TsgTabControl::TabByIndex(int n) const {
  for (int i = 0; i < GetChildrenCount(); ++i)
    if (TsgTabItem* tab = AsTab(GetChild(i)); tab && tab->Visible() && tab->Index() == n)
      return tab;
  return nullptr;
}

void TsgTabControl::SetItemIndex(int v) {
  if (v == itemIndex_) return;
  // Order: the old tab is deselected, Realign shows the new page, the new tab is selected, and
  // then OnChange fires.
  if (TsgTabItem* old = TabByIndex(itemIndex_)) old->SetSelectedState(false);
  itemIndex_ = v;
  Realign();
  if (TsgTabItem* now = TabByIndex(itemIndex_)) now->SetSelectedState(true);
  if (OnChange) OnChange(this);
}

void TsgTabControl::SetItemHeight(float v) {
  if (v == itemHeight_) return;
  itemHeight_ = v;
  Realign();
}

void TsgTabControl::SetFullSize(bool v) {
  if (v == fullSize_) return;
  fullSize_ = v;
  Realign();
}

void TsgTabControl::AddObject(TsgObject* child) {
  inherited::AddObject(child);
  // Only adding a tab re-places the row; other children wait for the next Realign.
  if (AsTab(child)) Realign();
}

void TsgTabControl::MouseDown(scene::TMouseButton button, scene::TShiftState shift, float x,
                              float y) {
  inherited::MouseDown(button, shift, x, y);
  Realign();
}

void TsgTabControl::ApplyStyle() {
  inherited::ApplyStyle();
  backgroundPart_ = dynamic_cast<TsgVisualObject*>(FindResource("background"));
  Realign();
}

void TsgTabControl::FreeStyle() {
  inherited::FreeStyle();
  backgroundPart_ = nullptr;
}

void TsgTabControl::Realign() {
  // Skipped while loading or destroying; a loaded control is arranged on its next Realign.
  if (tabsRealigning_ || IsLoading() || IsDestroying()) return;
  classlib::TFlagGuard guard(tabsRealigning_);
  // Non-tabs (the style, the pages) go behind the tabs in their order;
  // when they already are, nothing moves and no repaint is requested.
  std::vector<TsgObject*> others;
  bool misplaced = false;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* c = GetChild(i);
    if (!AsTab(c))
      others.push_back(c);
    else if (!others.empty())
      misplaced = true;
  }
  if (misplaced)
    for (TsgObject* c : others) c->BringToFront();
  PlaceTabs();
}

void TsgTabControl::PlaceTabs() {
  float h = 0;
  int count = 0;
  std::vector<TsgTabItem*> tabs;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgTabItem* tab = AsTab(GetChild(i));
    if (!tab) continue;
    if (!tab->Visible()) {
      // A hidden tab's page goes with it.
      if (TsgVisualObject* page = tab->Layout()) page->SetVisible(false);
      continue;
    }
    // Visible tabs are renumbered 0, 1, 2… in child order, so ItemIndex counts visible tabs only.
    tab->StoreIndex(count++);
    tabs.push_back(tab);
    const scene::TsgRect p = tab->Padding()->GetRect();
    if (tab->Height() + p.Top + p.Bottom > h) h = tab->Height() + p.Top + p.Bottom;
  }
  // The row height is the tallest tab plus its vertical padding, unless ItemHeight is positive; it
  // is 0 when no tab is visible.
  if (count > 0 && itemHeight_ > 0) h = itemHeight_;
  if (count == 0) h = 0;
  // The style fills the area below the row.
  if (TsgVisualObject* style = StyleObject()) {
    const scene::TsgRect p = style->Padding()->GetRect();
    style->SetAlign(scene::vaNone);
    // The style is placed under the tab row, h units down.
    style->Position()->SetPoint({p.Left, h + p.Top});
    style->SetWidth(Width() - p.Left - p.Right);
    style->SetHeight(Height() - h - p.Top - p.Bottom);
    style->Realign();
  }
  float w = Width();
  if (backgroundPart_)
    w -= backgroundPart_->Margins()->Left() + backgroundPart_->Margins()->Right();
  // Example: FullSize with width 300, background margins 10 and 10, and 3 tabs makes each tab
  // 280/3, about 93.3 wide.
  if (fullSize_ && count > 0) w /= static_cast<float>(count);
  float x = 0;
  for (TsgTabItem* tab : tabs) {
    tab->SetAlign(scene::vaNone);
    if (TsgVisualObject* page = tab->Layout()) {
      // Only the selected tab's page is shown and realigned; the others are hidden in the designer
      // too.
      const bool shown = tab->Index() == itemIndex_;
      page->SetAlign(scene::vaNone);
      page->SetVisible(shown);
      page->SetDesignHide(!shown);
      page->SetClipChildren(true);
      if (shown) page->Realign();
    }
    const scene::TsgRect p = tab->Padding()->GetRect();
    tab->SetBounds(x + p.Left, p.Top, fullSize_ ? w : tab->Width(), h - p.Top - p.Bottom);
    // The next tab starts after this one's width as just set, padding included.
    x += p.Left + tab->Width() + p.Right;
    tab->Realign();
  }
}

void TsgTabControl::PaintChildren() {
  // With no visible selected tab, everything paints in plain child order.
  TsgTabItem* selected = TabByIndex(itemIndex_);
  if (!selected || !selected->Visible()) {
    inherited::PaintChildren();
    return;
  }
  // Left out of the common pass by its field alone: a repaint request from
  // here would keep painting for ever.
  selected->SetVisibleField(false);
  {
    classlib::TScopeExit cleanup([&] { selected->SetVisibleField(true); });
    inherited::PaintChildren();
  }
  scene::TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  // Then over its neighbours.
  canvas->SetMatrix(selected->GetAbsoluteMatrix());
  // The selected tab is painted last, under its own matrix, so it is drawn over its neighbours.
  selected->BeforePaint();
  selected->Paint();
  selected->PaintChildren();
}

CL_CLASS(TsgHudTabControl) {}
CL_CLASS(TsgHudTabItem) {}

}  // namespace kelm::scenectrls
