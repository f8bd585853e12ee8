// The scene object tree.
#include "scene/sg_object.h"

#include <algorithm>
#include <thread>

#include "classlib/classdef.h"
#include "scene/sg_classes.h"
#include "classlib/scope_guards.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::TObject;
using classlib::TOperation;
using classlib::TVariant;

// Starts null; nothing in this file reads or sets it.
IsgDesignerHook* DesignerHook = nullptr;

namespace {
// Message pump that StartTriggerAnimationWait calls while it waits; while it is null, that method
// starts animations but never waits for them.
TsgProcessMessages g_processMessages = nullptr;

// Hears when a watched component is freed, so a wait that pumps messages
// notices an object or animation that went away meanwhile.
class TFreeWatch : public TComponent {
 public:
  // Has no owner, so whoever creates one must free it; StartTriggerAnimationWait does this through
  // a scope guard.
  TFreeWatch() : TComponent(nullptr) {}
  // Registers for a free notification, so Notification is called with opRemove when c is freed.
  void Watch(TComponent* c) { FreeNotification(c); }
  bool Gone(TComponent* c) const { return std::find(gone_.begin(), gone_.end(), c) != gone_.end(); }
  // Each opRemove is appended and entries are never taken out, so Gone stays true for a component
  // for the rest of the watch's life.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) gone_.push_back(component);
  }

 private:
  std::vector<TComponent*> gone_;
};
}  // namespace

// Passing null turns off the waiting in StartTriggerAnimationWait.
void SetProcessMessagesHook(TsgProcessMessages hook) { g_processMessages = hook; }
TsgProcessMessages ProcessMessagesHook() { return g_processMessages; }

// Index and Parent are published but not stored. The two names are read straight from their fields
// and written through their setters.
CL_CLASS(TsgObject) {
  c.Int("Index", &TsgObject::GetIndex, &TsgObject::SetIndex).Stored(false);
  c.Object("Parent", &TsgObject::Parent, &TsgObject::SetParent).Stored(false);
  c.Str("BindingName", &TsgObject::bindingName_, &TsgObject::SetBindingName);
  c.Str("ResourceName", &TsgObject::resourceName_, &TsgObject::SetResourceName);
}

// Registration comes first, before any derived constructor runs; the destructor undoes it.
TsgObject::TsgObject(TComponent* AOwner) : TComponent(AOwner) { RegisterObject(this); }

// A constructor further down the chain that fails never reaches
// BeforeDestruction: the global entry must not outlive the memory.
TsgObject::~TsgObject() { UnregisterObject(this); }

// Order: tell the scene, tell every notify client, unregister, leave the parent or scene, drop the
// scene, and only then free the children.
void TsgObject::BeforeDestruction() {
  inherited::BeforeDestruction();
  if (scene_) scene_->Notification(this, TOperation::opRemove);
  // Each client is popped before it is called, so a callback that calls RemoveNotifyClient cannot
  // disturb the loop. The loop runs until the list is empty, so a client added during a callback
  // is told as well.
  while (!notifyClients_.empty()) {
    TObject* client = notifyClients_.back();
    notifyClients_.pop_back();
    // A client that is neither an IsgFreeNotifyClient nor a TComponent is dropped without a call.
    if (auto* c = dynamic_cast<IsgFreeNotifyClient*>(client))
      c->ObjectFreed(this);
    else if (auto* comp = dynamic_cast<TComponent*>(client))
      comp->Notification(this, TOperation::opRemove);
  }
  // Releases the list's memory, since the object is going away.
  notifyClients_.shrink_to_fit();
  UnregisterObject(this);
  if (parent_)
    parent_->RemoveObject(this);
  else if (scene_)
    scene_->RemoveObject(this);
  // The scene is cleared before DeleteChildren, which detaches each child from the scene again as
  // it frees it.
  scene_ = nullptr;
  DeleteChildren();
}

// Null and duplicate clients are ignored, so each client is called at most once in
// BeforeDestruction.
void TsgObject::AddNotifyClient(TObject* client) {
  if (client &&
      std::find(notifyClients_.begin(), notifyClients_.end(), client) == notifyClients_.end())
    notifyClients_.push_back(client);
}

// Removes every copy of the client. An unknown client leaves the list unchanged.
void TsgObject::RemoveNotifyClient(TObject* client) {
  notifyClients_.erase(std::remove(notifyClients_.begin(), notifyClients_.end(), client),
                       notifyClients_.end());
}

// Recurses through the whole subtree. If this object already has the value, the early return
// leaves its children as they are, even where theirs differ.
void TsgObject::SetStored(bool flag) {
  if (stored_ == flag) return;
  stored_ = flag;
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->SetStored(flag);
}

void TsgObject::SetResourceName(const std::string& v) {
  if (resourceName_ != v) resourceName_ = v;
}

void TsgObject::SetBindingName(const std::string& v) {
  if (bindingName_ != v) bindingName_ = v;
}

// ---- tree
void TsgObject::SetScene(IsgScene* scene) {
  // Sets the scene for the whole subtree. AddObject, RemoveObject and DeleteChildren rely on this
  // to keep every descendant on its parent's scene.
  scene_ = scene;
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->SetScene(scene);
}

void TsgObject::SetParent(TsgObject* parent) {
  if (parent == parent_) return;
  // Refused before anything is detached: the new parent is this object or
  // lies below it.
  if (parent && parent->IsAncestorOrSelf(this)) return;
  // Leaving goes through the old holder's RemoveObject, which clears parent_ and the scene. For a
  // top-level object, the scene's RemoveObject is used instead.
  if (parent_)
    parent_->RemoveObject(this);
  else if (scene_)
    scene_->RemoveObject(this);
  // AddObject sets parent_ and the scene itself. Only the detach case clears the link here.
  if (parent)
    parent->AddObject(this);
  else
    parent_ = nullptr;
}

// Walks from this object up through the parents. Example: with A holding B and B holding C,
// C->IsAncestorOrSelf(A) and C->IsAncestorOrSelf(C) are true, and A->IsAncestorOrSelf(C) is false.
bool TsgObject::IsAncestorOrSelf(const TsgObject* obj) const {
  for (const TsgObject* p = this; p; p = p->parent_)
    if (p == obj) return true;
  return false;
}

void TsgObject::AddObject(TsgObject* child) {
  // An object cannot hold itself or one of its ancestors: the tree walks
  // would never end.
  if (!child || IsAncestorOrSelf(child)) return;
  // An object that is already a child is left alone, so ParentChanged and ChildAdded do not fire
  // twice.
  if (child->parent_ == this && children_ && children_->IndexOf(child) >= 0) return;
  // Detaches the child from its old parent, through that parent's RemoveObject, before it joins
  // this one.
  if (child->parent_) child->SetParent(nullptr);
  // The list is created on first use; a null list means the object has no children.
  if (!children_) children_ = std::make_unique<classlib::TList>();
  if (children_->IndexOf(child) >= 0) return;
  children_->Add(child);
  child->parent_ = this;
  // The child's subtree takes this object's scene, which is null when this object is not in a
  // scene.
  child->SetScene(scene_);
  child->ParentChanged();
  // ChildAdded fires only when both objects are visual. An effect child of a visual parent gets
  // EffectChildAdded instead.
  if (isVisual_ && child->isVisual_)
    ChildAdded(child);
  else if (isVisual_ && child->IsEffectObject())
    EffectChildAdded(child);
}

void TsgObject::RemoveObject(TsgObject* child) {
  if (!child || !children_) return;
  int index = children_->IndexOf(child);
  if (index < 0) return;
  // ChildRemoving runs while the child is still fully attached, so the visual hook can still see
  // it in place.
  if (isVisual_ && child->isVisual_) ChildRemoving(child);
  child->parent_ = nullptr;
  child->SetScene(nullptr);
  child->cachedIndex_ = -1;
  // The visual steps above may have moved things: find the child again.
  index = children_->IndexOf(child);
  if (index < 0) return;
  // Every child from the removed position onward moves down by one, so their cached indexes are
  // cleared. Example: removing index 2 of 5 clears 2, 3 and 4, then deletes 2.
  for (int i = index; i < children_->Count(); ++i) children_->Item<TsgObject>(i)->cachedIndex_ = -1;
  children_->Delete(index);
  // Unlike ChildRemoving, this fires for any child of a visual parent, whatever the child's own
  // flag.
  if (isVisual_) ChildRemoved(child);
}

void TsgObject::Exchange(TsgObject* child1, TsgObject* child2) {
  if (!children_ || !child1 || !child2) return;
  int i1 = children_->IndexOf(child1), i2 = children_->IndexOf(child2);
  if (i1 < 0 || i2 < 0) return;
  // The old positions are read before the swap, then traded. Example: child1 at 0 and child2 at 3
  // end with caches 3 and 0.
  int c1 = child1->GetIndex(), c2 = child2->GetIndex();
  children_->Exchange(i1, i2);
  child1->cachedIndex_ = c2;
  child2->cachedIndex_ = c1;
  // Realignment is skipped while loading.
  if (isVisual_ && !IsLoading()) RealignChildren();
}

void TsgObject::DeleteChildren() {
  if (!children_) return;
  // Each child leaves the list before it is freed: a child's end may free
  // siblings it owns, and those still remove themselves through
  // RemoveObject.
  while (children_ && children_->Count() > 0) {
    // Takes the last child each time, so Delete shifts no other entry. The loop checks children_
    // again on each pass.
    auto* child = children_->Item<TsgObject>(children_->Count() - 1);
    children_->Delete(children_->Count() - 1);
    child->parent_ = nullptr;
    child->SetScene(nullptr);
    classlib::Free(child);
  }
  children_.reset();
}

// An out-of-range index gives nullptr, not a list error.
TsgObject* TsgObject::GetChild(int index) const {
  if (!children_ || index < 0 || index >= children_->Count()) return nullptr;
  return children_->Item<TsgObject>(index);
}

int TsgObject::GetIndex() const {
  // -1 means not cached. The index is looked up in the parent's list and cached, and -1 is
  // returned for an object with no parent.
  if (cachedIndex_ >= 0) return cachedIndex_;
  if (!parent_ || !parent_->children_) return -1;
  cachedIndex_ = parent_->children_->IndexOf(const_cast<TsgObject*>(this));
  return cachedIndex_;
}

// Clears the cache of every sibling, this object included, because a move shifts all the entries
// between the old and new positions.
void TsgObject::ResetSiblingIndexes() {
  if (!parent_ || !parent_->children_) return;
  for (int i = 0; i < parent_->children_->Count(); ++i)
    parent_->children_->Item<TsgObject>(i)->cachedIndex_ = -1;
}

void TsgObject::SetIndex(int value) {
  if (!parent_ || !parent_->children_) return;
  int old = parent_->children_->IndexOf(this);
  if (old < 0) return;
  // Move checks both positions before changing anything, so a bad value
  // raises the list error with the list intact.
  parent_->children_->Move(old, value);
  ResetSiblingIndexes();
  if (isVisual_ && parent_->isVisual_ && !IsLoading()) parent_->RealignChildren();
}

void TsgObject::BringToFront() {
  if (!parent_ || !parent_->children_) return;
  int old = parent_->children_->IndexOf(this);
  if (old < 0) return;
  // Moves to the last position. Only this object is repainted here, while SendToBack realigns the
  // parent.
  parent_->children_->Move(old, parent_->children_->Count() - 1);
  ResetSiblingIndexes();
  if (isVisual_) RepaintObject();
}

void TsgObject::SendToBack() {
  if (!parent_ || !parent_->children_) return;
  int old = parent_->children_->IndexOf(this);
  if (old < 0) return;
  parent_->children_->Move(old, 0);
  ResetSiblingIndexes();
  if (parent_->isVisual_) parent_->RealignChildren();
}

// compare gives an int, so its sign decides the order. All cached indexes are cleared afterwards;
// nothing is realigned or repainted.
void TsgObject::SortChildren(const std::function<int(TsgObject*, TsgObject*)>& compare) {
  if (!children_) return;
  children_->Sort([&compare](void* a, void* b) {
    return compare(static_cast<TsgObject*>(a), static_cast<TsgObject*>(b));
  });
  for (int i = 0; i < children_->Count(); ++i) children_->Item<TsgObject>(i)->cachedIndex_ = -1;
}

void TsgObject::CollectTree(std::vector<TsgObject*>& list) {
  // Depth-first, with each object before its children, starting with this object.
  list.push_back(this);
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->CollectTree(list);
}

void TsgObject::CollectControls(std::vector<TsgObject*>& list) {
  // Same order as CollectTree, but it keeps only control objects while still descending through
  // all of them.
  if (IsControlObject()) list.push_back(this);
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->CollectControls(list);
}

// ---- lookup
TsgObject* TsgObject::FindResource(const std::string& name) {
  // Searches the children, not this object, comparing names case-insensitively. It returns the
  // first depth-first match and does not descend into control objects. An empty name finds
  // nothing.
  if (name.empty() || !children_) return nullptr;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (classlib::SameText(child->resourceName_, name)) return child;
    if (!child->IsControlObject())
      if (TsgObject* found = child->FindResource(name)) return found;
  }
  return nullptr;
}

TsgObject* TsgObject::FindBindingObject(const std::string& name) {
  // Checks this object first, then each child before that child's own subtree, and returns the
  // first case-insensitive match.
  if (classlib::SameText(bindingName_, name)) return this;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (classlib::SameText(child->bindingName_, name)) return child;
    if (TsgObject* found = child->FindBindingObject(name)) return found;
  }
  return nullptr;
}

TVariant TsgObject::GetBinding(const std::string& name) {
  if (TsgObject* obj = FindBindingObject(name)) return obj->GetData();
  // When no object has the name, the result is an empty string variant.
  return TVariant(u"");
}

void TsgObject::SetBinding(const std::string& name, const TVariant& value) {
  TsgObject* obj = FindBindingObject(name);
  if (!obj) return;
  // A bound value that the target cannot take is dropped: binding is a
  // best-effort push between controls.
  try {
    obj->SetData(value);
  } catch (const std::exception&) {
  }
}

// By default, an object's data is its component name.
TVariant TsgObject::GetData() { return TVariant(Name()); }

void TsgObject::UpdateStyle() {
  // Skipped while loading or being destroyed; here it only passes the call down to the children.
  if (IsLoading() || IsDestroying()) return;
  for (int i = 0; i < GetChildrenCount(); ++i) GetChild(i)->UpdateStyle();
}

// ---- animations and effects
void TsgObject::StartAnimation(const std::u16string& name) {
  // The name is converted to UTF-8 to compare with Name(). Only direct children are searched.
  std::string n = classlib::WideToUtf8(name);
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (child->IsAnimationObject() && classlib::SameText(child->Name(), n)) child->AnimationStart();
  }
}

void TsgObject::StopAnimation(const std::u16string& name) {
  std::string n = classlib::WideToUtf8(name);
  // Walks from the end and checks for null, so a child that leaves the list when stopped does not
  // shift the children still to be visited.
  for (int i = GetChildrenCount() - 1; i >= 0; --i) {
    TsgObject* child = GetChild(i);
    if (child && child->IsAnimationObject() && classlib::SameText(child->Name(), n))
      child->AnimationStop();
  }
}

void TsgObject::StartTriggerAnimation(TObject* instance, const std::string& trigger) {
  // Any running trigger animation is stopped first. Only animations and locked parts among the
  // children are reached.
  StopTriggerAnimation(instance);
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (child->IsAnimationObject())
      child->AnimationStartTrigger(instance, trigger);
    else if (child->IsLockedPart())
      child->StartTriggerAnimation(instance, trigger);
  }
}

void TsgObject::StartTriggerAnimationWait(TObject* instance, const std::string& trigger) {
  StopTriggerAnimation(instance);
  // The watch follows this object during every pump, so the method stops if this object is freed
  // meanwhile.
  TFreeWatch* watch = classlib::New<TFreeWatch>();
  watch->Watch(this);
  // Frees the watch on every exit, including an exception thrown by an animation call.
  classlib::TScopeExit cleanup([&] { classlib::Free(watch); });
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (child->IsAnimationObject()) {
      child->AnimationStartTrigger(instance, trigger);
      // A looping animation never ends by itself, and without a pump
      // nothing advances the clock: neither is waited for.
      if (child->AnimationLooping() || !g_processMessages) continue;
      watch->Watch(child);
      // Pumps messages and yields until the animation stops or either object is freed.
      while (!watch->Gone(this) && !watch->Gone(child) && child->AnimationRunning()) {
        g_processMessages();
        std::this_thread::yield();
      }
      if (watch->Gone(this)) break;
      // Freed while waiting: the next child has moved into its place.
      if (watch->Gone(child)) --i;
    } else if (child->IsLockedPart()) {
      watch->Watch(child);
      // The locked part waits for its own animations before the loop goes on.
      child->StartTriggerAnimationWait(instance, trigger);
      if (watch->Gone(this)) break;
      if (watch->Gone(child)) --i;
    }
  }
}

// Stops every child animation that has a trigger. instance is only passed on to locked parts; it
// is not used to choose which animations stop.
void TsgObject::StopTriggerAnimation(TObject* instance) {
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (child->IsAnimationObject()) {
      if (!child->AnimationTrigger().empty()) child->AnimationStop();
    } else if (child->IsLockedPart()) {
      child->StopTriggerAnimation(instance);
    }
  }
}

void TsgObject::ApplyTriggerEffect(TObject* instance, const std::string& trigger) {
  // Gives the trigger to effect children and to the effects inside locked parts.
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    if (child->IsEffectObject())
      child->EffectApplyTrigger(instance, trigger);
    else if (child->IsLockedPart())
      child->ApplyTriggerEffect(instance, trigger);
  }
}

// ---- streaming hooks
void TsgObject::GetChildren(const classlib::TGetChildProc& proc, TComponent* root) {
  // Components from the base come first. A content object reports no children here; the control
  // that holds it reports them.
  inherited::GetChildren(proc, root);
  if (IsContentObject()) return;
  for (int i = 0; i < GetChildrenCount(); ++i) {
    TsgObject* child = GetChild(i);
    // A content host's children are stored as the control's own.
    if (child->IsContentObject())
      for (int j = 0; j < child->GetChildrenCount(); ++j)
        if (TsgObject* grand = child->GetChild(j); grand->stored_) proc(grand);
    if (child->stored_) proc(child);
  }
}

TComponent* TsgObject::GetParentComponent() const {
  // The parent decides, through ChildWritingParent, which component a child is written under.
  if (parent_) return parent_->ChildWritingParent();
  // A top-level object reports its scene's component, or null when it has no scene.
  return scene_ ? scene_->GetComponent() : nullptr;
}

// Detaches like SetParent but without its cycle check. AddObject still refuses cycles.
void TsgObject::SetParentComponent(TComponent* parent) {
  if (parent_)
    parent_->RemoveObject(this);
  else if (scene_)
    scene_->RemoveObject(this);
  // A TsgObject parent adopts the object directly. Any other component must expose IsgScene.
  // Otherwise, or for null, the object stays detached.
  if (auto* obj = dynamic_cast<TsgObject*>(parent)) {
    obj->AddObject(this);
  } else if (parent) {
    void* intf = nullptr;
    if (parent->GetInterface(IsgScene::IID, &intf) && intf)
      static_cast<IsgScene*>(intf)->AddObject(this);
  }
}

}  // namespace kelm::scene
