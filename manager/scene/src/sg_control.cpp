// The control base: style lookup and application, bindings, actions, help
// and tab order; the background and content classes beside it.
#include "scene/sg_control.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "scene/sg_canvas.h"
#include "scene/sg_classes.h"
#include "scene/sg_hold_updates.h"
#include "scene/sg_style.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::THelpType;
using classlib::TOperation;

namespace {
// Shared by every control. While it is null, SetAction with a non-null action does nothing,
// GetAction returns null, and HelpStored returns true.
IsgActionBridge* g_actionBridge = nullptr;

// Shared empty list returned by BindingTargets when no target list has been allocated yet.
const std::vector<TsgControl*> kNoTargets;
}  // namespace

void SetActionBridge(IsgActionBridge* bridge) { g_actionBridge = bridge; }
IsgActionBridge* ActionBridge() { return g_actionBridge; }

CL_CLASS(TsgControl) {
  // HelpKeyword and HelpContext are streamed only while HelpStored holds. A TabOrder of -1 means
  // the control is not in its parent's tab list.
  c.Enum("HelpType", &TsgControl::HelpType, &TsgControl::SetHelpType, &classlib::TypeInfo_THelpType)
      .Default(THelpType::htContext);
  c.Str("HelpKeyword", &TsgControl::HelpKeyword, &TsgControl::SetHelpKeyword)
      .Stored(&TsgControl::HelpStored);
  c.Int("HelpContext", &TsgControl::HelpContext, &TsgControl::SetHelpContext)
      .Default(0)
      .Stored(&TsgControl::HelpStored);
  c.Str("Resource", &TsgControl::Resource, &TsgControl::SetResource);
  c.Int("TabOrder", &TsgControl::GetTabOrder, &TsgControl::SetTabOrder).Default(-1);
}

TsgControl::TsgControl(TComponent* AOwner) : TsgVisualObject(AOwner) {}

TsgControl::~TsgControl() = default;

void TsgControl::BeforeDestruction() {
  // The action link and binding links are dropped before the inherited teardown, so no link is
  // left pointing at a control being destroyed.
  if (actionLink_) classlib::Free(actionLink_);
  actionLink_ = nullptr;
  ReleaseBindingTargets();
  if (bindingSource_) bindingSource_->RemoveBindingTarget(this);
  inherited::BeforeDestruction();
}

void TsgControl::ReleaseBindingTargets() {
  if (!bindingTargets_) return;
  // Pops from the back, so the loop ends even though the list shrinks. Each target stops sending
  // notifications to this control.
  while (!bindingTargets_->empty()) {
    TsgControl* target = bindingTargets_->back();
    bindingTargets_->pop_back();
    target->RemoveNotifyClient(this);
    // The target must not keep following a source that is gone.
    if (target->bindingSource_ == this) target->bindingSource_ = nullptr;
  }
  bindingTargets_.reset();
}

void TsgControl::Loaded() {
  inherited::Loaded();
  // Restores focus after streaming when the scene names this control as its active one.
  if (IsgScene* sc = Scene(); sc && sc->GetActiveControl() == this) SetFocus();
}

void TsgControl::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Only removals matter. Every reference to the removed component is cleared: the binding source,
  // any target entries, the style object, and the action. SetAction(nullptr) also frees the link.
  if (operation != TOperation::opRemove) return;
  if (component == bindingSource_) bindingSource_ = nullptr;
  if (bindingTargets_) {
    auto& list = *bindingTargets_;
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
  }
  if (component == styleObject_) styleObject_ = nullptr;
  if (component && component == action_) SetAction(nullptr);
}

// ---- style lookup
std::string TsgControl::StyleNameOf(classlib::TClass cls) {
  // Drops the first three characters of the class name and appends "style". For example,
  // "TsgButton" gives "Buttonstyle"; a name of three characters or fewer gives just "style".
  const std::string& name = cls->ClassName();
  return (name.size() > 3 ? name.substr(3) : std::string()) + "style";
}

TsgObject* TsgControl::FindInStyleRoot(TsgObject* root, bool parentClass) const {
  // Only visual objects count as styles. A non-empty resource_ that is not found at all ends the
  // lookup here, without trying the class names.
  if (!root) return nullptr;
  if (!resource_.empty()) {
    TsgObject* found = root->FindResource(resource_);
    if (!found) return nullptr;
    if (found->IsVisual()) return found;
    // A resource that is no style (a brush, a path) leaves the lookup to
    // the class-derived name.
  }
  // Tries the control's own class name first. The parent class's name is tried only when
  // parentClass is set.
  TsgObject* found = root->FindResource(StyleNameOf(ClassType()));
  if (found && found->IsVisual()) return found;
  if (!parentClass) return nullptr;
  classlib::TClass parent = ClassType()->ClassParent();
  if (!parent) return nullptr;
  found = root->FindResource(StyleNameOf(parent));
  return found && found->IsVisual() ? found : nullptr;
}

TsgVisualObject* TsgControl::CloneStyle(TsgObject* found) {
  // A clone that is not a TsgVisualObject gives null, which counts as no style. The clone's
  // resource name is cleared.
  auto* clone = dynamic_cast<TsgVisualObject*>(CloneSceneObject(found, this));
  if (clone) clone->SetResourceName("");
  return clone;
}

TsgVisualObject* TsgControl::FindStyleResource() {
  // A style never applies itself.
  if (!resource_.empty() && classlib::SameText(resource_, ResourceName())) return nullptr;
  TsgObject* bookRoot = nullptr;
  if (IsgScene* sc = Scene())
    if (TsgResources* book = sc->GetStyle()) bookRoot = book->Root();
  // An explicit Resource is searched in this order: the scene's style book, the loaded default
  // style, then global stored resources. Only a visual hit is cloned.
  if (!resource_.empty()) {
    TsgObject* found = bookRoot ? bookRoot->FindResource(resource_) : nullptr;
    if (!found)
      if (TsgObject* def = LoadedDefaultStyle()) found = def->FindResource(resource_);
    if (!found) found = FindGlobalResource(resource_);
    if (found && found->IsVisual()) return CloneStyle(found);
  }
  // For class-derived names, the scene book is searched for the own class only; the default style
  // from DefaultStyle() is searched with the parent-class fallback.
  TsgObject* def = DefaultStyle();
  if (TsgObject* found = FindInStyleRoot(bookRoot, false)) return CloneStyle(found);
  if (TsgObject* found = FindInStyleRoot(def, true)) return CloneStyle(found);
  return nullptr;
}

// ---- style application
void TsgControl::ApplyResource() {
  // The flag is cleared before the lookup, so a failed lookup is not retried until UpdateStyle,
  // SetResource or TakeStyleObject sets it again.
  if (!needStyle_) return;
  needStyle_ = false;
  TsgVisualObject* clone = FindStyleResource();
  if (!clone) return;
  // A clone copied from a style that is still loading gets Loaded called on each of its objects
  // that is still loading, before it is used.
  if (clone->IsLoading()) {
    std::vector<TsgObject*> tree;
    clone->CollectTree(tree);
    for (TsgObject* obj : tree)
      if (obj->IsLoading()) obj->Loaded();
  }
  // Scene updates are held only while this control itself is loading.
  HoldSceneUpdates hold(IsLoading() ? Scene() : nullptr);
  // The old style is taken out through FreeStyle, detached, and then freed.
  if (styleObject_) {
    FreeStyle();
    TsgVisualObject* old = styleObject_;
    styleObject_ = nullptr;
    classlib::Free(old);
  }
  // Not parented yet, so this only stores the alignment.
  clone->SetAlign(vaContents);
  clone->SetDesignHide(false);
  styleObject_ = clone;
  AddObject(clone);
  // Moved to index 0, so the style comes before the control's own children.
  if (clone->GetIndex() != 0) clone->SetIndex(0);
  // The style is never streamed with the control. Every visual in its tree is locked.
  clone->SetStored(false);
  std::vector<TsgObject*> tree;
  clone->CollectTree(tree);
  for (TsgObject* obj : tree)
    if (TsgVisualObject* v = obj->Visual()) v->SetLocked(true);
  ApplyStyle();
  MarkEffectsDirty();
  if (OnApplyResource) OnApplyResource(this);
}

TsgVisualObject* TsgControl::TakeStyleObject() {
  // Hands the style to the caller. The control no longer refers to it and needs a new style, so
  // the next ApplyResource builds one.
  TsgVisualObject* style = styleObject_;
  if (!style) return nullptr;
  FreeStyle();
  styleObject_ = nullptr;
  needStyle_ = true;
  return style;
}

void TsgControl::ApplyStyle() {
  // A fresh style has to be told about the current focus by replaying the "IsFocused" trigger.
  if (IsFocused() && CanFocused && !DisableFocusEffect) {
    MarkUpdateRectDirty();
    Repaint();
    // The fresh style has not seen the focus yet.
    StartTriggerAnimation(this, "IsFocused");
    ApplyTriggerEffect(this, "IsFocused");
  }
  // Hints are translated only at run time, and only when AutoTranslate and ShowHint are set.
  if (AutoTranslate && ShowHint && !Hint().empty() && !IsDesignTime()) SetHint(sgTranslate(Hint()));
}

void TsgControl::UpdateStyle() {
  if (IsLoading() || IsDestroying()) return;
  // Children first, then this control. A control that is loading or being destroyed is skipped,
  // and so are its children.
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->UpdateStyle();
  needStyle_ = true;
  ApplyResource();
}

void TsgControl::SetResource(const std::string& v) {
  resource_ = v;
  needStyle_ = true;
  // While loading or inside an update, the style is applied later, on EnterFocus or BeforePaint,
  // both of which call ApplyResource.
  if (!IsLoading() && UpdateCount() == 0) ApplyResource();
}

TsgObject* TsgControl::FindResource(const std::string& name) {
  // Resources in the style object take precedence over the inherited lookup.
  if (styleObject_)
    if (TsgObject* found = styleObject_->FindResource(name)) return found;
  return inherited::FindResource(name);
}

void TsgControl::EnterFocus() {
  ApplyResource();
  inherited::EnterFocus();
}

void TsgControl::BeforePaint() {
  ApplyResource();
  inherited::BeforePaint();
}

// ---- bindings
const std::vector<TsgControl*>& TsgControl::BindingTargets() const {
  return bindingTargets_ ? *bindingTargets_ : kNoTargets;
}

void TsgControl::SetBindingSource(TsgControl* source) {
  // Setting the same source again is a no-op. Otherwise the control leaves the old source's target
  // list and joins the new one's.
  if (source == bindingSource_) return;
  if (bindingSource_) bindingSource_->RemoveBindingTarget(this);
  bindingSource_ = source;
  if (source) source->AddBindingTarget(this);
}

void TsgControl::AddBindingTarget(TsgControl* target) {
  if (!target) return;
  // The target list is allocated on first use. A duplicate target is ignored.
  if (!bindingTargets_) bindingTargets_ = std::make_unique<std::vector<TsgControl*>>();
  auto& list = *bindingTargets_;
  if (std::find(list.begin(), list.end(), target) != list.end()) return;
  list.push_back(target);
  target->AddNotifyClient(this);
  // Every target, the new one included, receives the current data at once.
  NotifyBindingTargets();
}

void TsgControl::RemoveBindingTarget(TsgControl* target) {
  if (!bindingTargets_) return;
  auto& list = *bindingTargets_;
  auto it = std::find(list.begin(), list.end(), target);
  // A target not in the list is a no-op.
  if (it == list.end()) return;
  target->RemoveNotifyClient(this);
  list.erase(it);
}

void TsgControl::NotifyBindingTargets() {
  if (!bindingTargets_) return;
  // By index: a target's SetData may change the list.
  for (size_t i = 0; i < bindingTargets_->size(); ++i) (*bindingTargets_)[i]->SetData(GetData());
}

// ---- actions
TComponent* TsgControl::GetAction() {
  // Reads the action through the bridge's link, not from action_.
  return actionLink_ && g_actionBridge ? g_actionBridge->LinkAction(actionLink_) : nullptr;
}

void TsgControl::SetAction(TComponent* action) {
  // Null clears the action, frees the link and stops free notification.
  if (!action) {
    if (action_) action_->RemoveFreeNotification(this);
    action_ = nullptr;
    if (actionLink_) classlib::Free(actionLink_);
    actionLink_ = nullptr;
    return;
  }
  // Without a bridge a non-null action is ignored and action_ keeps its old value.
  if (!g_actionBridge) return;
  if (!actionLink_) actionLink_ = g_actionBridge->CreateLink(this);
  if (action_ && action_ != action) action_->RemoveFreeNotification(this);
  action_ = action;
  g_actionBridge->SetLinkAction(actionLink_, action);
  // Defaults are respected while the action is still loading.
  ActionChange(action, action->IsLoading());
  // Registers for free notification, so Notification can clear the action when it is removed.
  action->FreeNotification(this);
}

void TsgControl::ActionChange(TComponent* action, bool checkDefaults) {
  TsgActionState state;
  // With checkDefaults, each property is taken from the action only while it still looks unset:
  // text empty or equal to the control's name, enabled, hint empty, visible, no OnClick. Without
  // it, every property is copied.
  if (!action || !g_actionBridge || !g_actionBridge->ReadCustomAction(action, state)) return;
  if (IsTextControl()) {
    const std::u16string text = GetText();
    if (!checkDefaults || text.empty() || text == classlib::Utf8ToWide(Name()))
      SetText(state.Caption);
  }
  if (!checkDefaults || Enabled()) SetEnabled(state.Enabled);
  if (!checkDefaults || Hint().empty()) SetHint(state.Hint);
  if (!checkDefaults || Visible()) SetVisible(state.Visible);
  if (!checkDefaults || !OnClick) OnClick = state.OnExecute;
}

void TsgControl::UpdateAction() {
  if (actionLink_ && g_actionBridge) g_actionBridge->UpdateLink(actionLink_);
}

// ---- help
bool TsgControl::HelpStored() const {
  // Help properties are not streamed while the linked action supplies help.
  return !(actionLink_ && g_actionBridge && g_actionBridge->IsHelpLinked(actionLink_));
}

void TsgControl::SetHelpKeyword(const std::string& v) {
  helpKeyword_ = v;
  // During streaming the help type is kept as read; afterwards, setting a keyword switches the
  // type to keyword help.
  if (!IsLoading()) helpType_ = THelpType::htKeyword;
}

void TsgControl::SetHelpContext(int32_t v) {
  helpContext_ = v;
  // Same rule as SetHelpKeyword, switching the type to context help.
  if (!IsLoading()) helpType_ = THelpType::htContext;
}

// ---- tab order
int TsgControl::GetTabOrder() const {
  TsgVisualObject* parent = VisualParent();
  return parent ? parent->TabIndexOf(this) : -1;
}

void TsgControl::SetTabOrder(int value) {
  if (IsLoading()) {
    // During streaming the value is only kept, clamped to -1..32767 so it fits int16_t.
    PendingTabOrder = static_cast<int16_t>(std::clamp(value, -1, 32767));
    return;
  }
  TsgVisualObject* parent = VisualParent();
  if (!parent) return;
  const int current = parent->TabIndexOf(this);
  if (current < 0) return;
  const int count = static_cast<int>(parent->TabList().size());
  // Clamped into the parent's tab list. With 5 entries a value of 9 moves the control to 4, and a
  // value of -1 moves it to 0. A control not in the tab list is left alone.
  const int to = std::clamp(value, 0, count - 1);
  if (to != current) parent->MoveTabEntry(this, to);
}

namespace {
// Depth-first: each entry is followed by its own tab list when recursive is set.
void AppendTabList(const TsgVisualObject* from, std::vector<TsgVisualObject*>& list,
                   bool recursive) {
  for (TsgVisualObject* entry : from->TabList()) {
    list.push_back(entry);
    if (recursive) AppendTabList(entry, list, true);
  }
}
}  // namespace

void TsgControl::GetTabList(std::vector<TsgVisualObject*>& list, bool recursive) const {
  AppendTabList(this, list, recursive);
}

// ---- TsgBackground
CL_CLASS(TsgBackground) { c.Object("Fill", &TsgBackground::Fill, &TsgBackground::SetFill); }

TsgBackground::TsgBackground(TComponent* AOwner)
    : TsgControl(AOwner), fill_(classlib::New<TsgBrush>(sgBrushNone, 0xFFE0E0E0u)) {
  fill_->OnChange = classlib::EventOf<&TsgBackground::FillChangedEvent>(this);
}

TsgBackground::~TsgBackground() { classlib::Free(fill_); }

void TsgBackground::FillChanged(classlib::TObject* sender) {
  (void)sender;
  Repaint();
}

void TsgBackground::Paint() {
  // Paints nothing when the fill is sgBrushNone or there is no canvas.
  if (fill_->Style() == sgBrushNone) return;
  TsgCanvas* canvas = Canvas();
  if (!canvas) return;
  canvas->Fill()->Assign(fill_);
  canvas->FillRect(GetLocalRect(), 0, 0, sgAllCorners, GetAbsoluteOpacity(), sgCornerRound);
}

void TsgBackground::PaintChildren() {
  IsgScene* sc = Scene();
  const bool ownFill = fill_->Style() != sgBrushNone;
  const bool transparentRoot = !Parent() && sc && sc->GetTransparency();
  TsgVisualObject* style = StyleObject();
  // The style is hidden only when the background paints its own fill, or is a root in a
  // transparent scene.
  if (!style || (!ownFill && !transparentRoot)) {
    inherited::PaintChildren();
    return;
  }
  // The background paints itself: its style stays out of the picture.
  const bool shown = style->Visible();
  style->SetVisibleField(false);
  // Restores the style's visibility even if painting the children throws.
  classlib::TScopeExit cleanup([&] { style->SetVisibleField(shown); });
  inherited::PaintChildren();
}

// ---- TsgContent
CL_CLASS(TsgContent) {}

void TsgContent::Realign() {
  TsgObject* parent = Parent();
  // Nothing happens while the parent is loading.
  if (parent && parent->IsLoading()) return;
  inherited::Realign();
  if (inParentRealign_ || IsLoading()) return;
  TsgVisualObject* visualParent = VisualParent();
  if (!visualParent || visualParent->IsLoading()) return;
  // The flag stops the parent's realign from coming back into this one and realigning the parent
  // again.
  classlib::TFlagGuard inParentRealign(inParentRealign_);
  visualParent->Realign();
}

void RegisterControlClasses() {
  classlib::RegisterClasses({TsgVisualObject::StaticClass(), TsgControl::StaticClass(),
                             TsgBackground::StaticClass(), TsgContent::StaticClass()});
}

}  // namespace kelm::scene
