/*
 * A fake scene host and two test doubles for the scene's global hooks. FakeScene registers itself
 * with the scene on construction and unregisters in BeforeDestruction. Each IsgScene call it
 * receives is appended to Log. It keeps the root objects handed to it in Roots, and the first of
 * them is the scene's root. ScriptedPump swaps its static Pump in as the process-messages hook for
 * its lifetime and reaches its own state through a file-level pointer, so only one pump can be
 * current at a time. RecordingDesignerHook logs each designer query and answers it from its own
 * fields.
 */
#include "scene_fakes.h"

#include <algorithm>
#include <stdexcept>

#include "classlib/classdef.h"
#include "classlib/streams.h"
#include "scene/sg_classes.h"
#include "scene/sg_style.h"

namespace kelm::test {

using scene::TsgObject;

// Writes obj with the scene's text writer into a string stream and returns the stream's contents.
std::string SavedText(classlib::TComponent* obj) {
  classlib::TStringStream s;
  scene::SaveObjectToTextStream(obj, s);
  return s.DataString();
}

CL_CLASS(FakeScene) {}

FakeScene::FakeScene(classlib::TComponent* AOwner) : TComponent(AOwner) { scene::AddScene(this); }

// Each root is popped before being detached and freed, so if that work reaches RemoveObject, the
// erase there finds nothing left to remove.
void FakeScene::BeforeDestruction() {
  inherited::BeforeDestruction();
  scene::RemoveScene(this);
  // The roots belong to the host.
  while (!Roots.empty()) {
    TsgObject* obj = Roots.back();
    Roots.pop_back();
    obj->SetScene(nullptr);
    classlib::Free(obj);
  }
}

bool FakeScene::GetInterface(const classlib::TGUID& iid, void** obj) {
  if (iid == scene::IsgScene::IID) {
    *obj = static_cast<scene::IsgScene*>(this);
    return true;
  }
  return TComponent::GetInterface(iid, obj);
}

std::string LogName(const classlib::TComponent* c) {
  if (!c) return "nil";
  return c->Name().empty() ? c->ClassName() : c->Name();
}

std::string FakeScene::NameOf(const classlib::TComponent* c) { return LogName(c); }

int FakeScene::CountLog(const std::string& prefix) const {
  // An entry counts when it begins with prefix: "Notification" matches "Notification btn remove",
  // and a line shorter than the prefix never matches.
  return static_cast<int>(std::count_if(Log.begin(), Log.end(), [&](const std::string& l) {
    return l.compare(0, prefix.size(), prefix) == 0;
  }));
}

void FakeScene::AddObject(TsgObject* obj) {
  // The call is logged before the null check, so a null object still leaves an "AddObject nil"
  // entry.
  Record("AddObject " + NameOf(obj));
  if (!obj) return;
  // The object is detached from its parent so it becomes a root, and it is stored at most once.
  if (obj->Parent()) obj->SetParent(nullptr);
  if (std::find(Roots.begin(), Roots.end(), obj) == Roots.end()) Roots.push_back(obj);
  obj->SetScene(this);
}

void FakeScene::RemoveObject(TsgObject* obj) {
  Record("RemoveObject " + NameOf(obj));
  if (!obj) return;
  obj->SetScene(nullptr);
  // Erase-remove drops every occurrence of obj from Roots.
  Roots.erase(std::remove(Roots.begin(), Roots.end(), obj), Roots.end());
}

void FakeScene::AddUpdateRect(const scene::TsgRect& r) {
  Record("AddUpdateRect");
  UpdateRects.push_back(r);
}

void FakeScene::UpdateStyle() {
  Record("UpdateStyle");
  // Only the first root, the one GetRoot returns, is asked to update its style.
  if (TsgObject* root = GetRoot()) root->UpdateStyle();
}

void FakeScene::Notification(classlib::TComponent* component, classlib::TOperation operation) {
  // Notifications about the scene itself are not logged, but all of them still reach TComponent.
  if (component != this)
    Record("Notification " + NameOf(component) +
           (operation == classlib::TOperation::opRemove ? " remove" : " insert"));
  TComponent::Notification(component, operation);
}

scene::TsgRect FakeScene::GetUpdateRectItem(int index) {
  // An out-of-range index gives a default-constructed rect instead of reading past the vector.
  if (index < 0 || index >= GetUpdateRectsCount()) return {};
  return UpdateRects[static_cast<size_t>(index)];
}

void FakeScene::BeginDragDrop(TsgObject* obj, scene::TsgBitmap* dragImage) {
  (void)dragImage;
  Record("BeginDragDrop " + NameOf(obj));
}

// ---- ScriptedPump
namespace {
// The hook is a plain function with no arguments, so Pump finds the current pump through this
// pointer.
ScriptedPump* g_current = nullptr;
}

ScriptedPump::ScriptedPump() {
  // The previous hook is saved here so the destructor can put it back.
  previous_ = scene::ProcessMessagesHook();
  g_current = this;
  scene::SetProcessMessagesHook(&ScriptedPump::Pump);
}

ScriptedPump::~ScriptedPump() {
  scene::SetProcessMessagesHook(previous_);
  // Cleared so that a later call to Pump returns at once.
  g_current = nullptr;
}

void ScriptedPump::Pump() {
  ScriptedPump* p = g_current;
  if (!p) return;
  ++p->pumps_;
  // The count is checked before any step runs: with Limit 1000, the 1001st pump throws.
  if (p->pumps_ > p->Limit) {
    p->limitHit_ = true;
    throw std::runtime_error("the wait did not end within the pump limit");
  }
  if (!p->script_.empty()) {
    // The step is taken off the queue before it runs, so it can queue further steps with Then.
    auto step = std::move(p->script_.front());
    p->script_.pop_front();
    step();
  } else if (p->Idle) {
    p->Idle();
  }
}

// ---- RecordingDesignerHook
RecordingDesignerHook::~RecordingDesignerHook() {
  // Clears the global only while it still points here, so a hook installed later stays in place.
  if (scene::DesignerHook == this) scene::DesignerHook = nullptr;
}

std::string RecordingDesignerHook::GetMethodName(const classlib::TMethod& method) {
  (void)method;
  return {};
}

classlib::TMethod RecordingDesignerHook::GetMethod(const std::string& name) {
  (void)name;
  return {};
}

std::string RecordingDesignerHook::UniqueName(const std::string& baseName) {
  Log.push_back("UniqueName " + baseName);
  // names_ is one counter shared by all base names: asking for "TsgLayout" and then "TsgButton"
  // gives "TsgLayout1" and "TsgButton2".
  return baseName + std::to_string(++names_);
}

bool RecordingDesignerHook::IsSelected(scene::TsgObject* obj) {
  Log.push_back("IsSelected " + LogName(obj));
  // Selection is searched linearly for the exact pointer.
  return std::find(Selection.begin(), Selection.end(), obj) != Selection.end();
}

void RecordingDesignerHook::SelectionHidden(classlib::TComponent* owner, scene::TsgObject* parent) {
  Log.push_back("SelectionHidden " + LogName(owner) + " " + LogName(parent));
}

void RecordingDesignerHook::ObjectInserted(scene::TsgObject* obj) {
  Log.push_back("ObjectInserted " + LogName(obj));
}

void RecordingDesignerHook::EditStyle(scene::TsgResources* book, const std::string& resourceName) {
  Log.push_back("EditStyle " + LogName(book) + " " + resourceName);
}

}  // namespace kelm::test
