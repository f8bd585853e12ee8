// Registries of the scene library and object references in data values.
#include "scene/sg_classes.h"

#include <algorithm>
#include <memory>

#include "classlib/classdef.h"
#include "scene/sg_property_animations.h"
#include "scene/sg_bounds.h"
#include "scene/sg_effects.h"
#include "scene/sg_control.h"
#include "scene/sg_object.h"
#include "scene/sg_primitives.h"
#include "scene/sg_resources.h"
#include "scene/sg_style.h"
#include "scene/sg_wide_strings.h"

namespace kelm::scene {

using classlib::TClass;
using classlib::TVariant;

namespace {
// Function-local static, so the list exists on first use whatever the order of static
// initialisation; RegisterSceneClasses keeps it sorted by category.
std::vector<TsgClassCategory>& Categories() {
  static std::vector<TsgClassCategory> list;
  return list;
}

// Slot i holds the object whose globalIndex_ is i. Slots are set to null on unregister and never
// erased, so the list only grows and every index it has handed out keeps its meaning.
std::vector<TsgObject*>& Objects() {
  static std::vector<TsgObject*> list = [] {
    std::vector<TsgObject*> v;
    v.reserve(100);
    return v;
  }();
  return list;
}

// Scenes known to the library, without duplicates; filled by AddScene and emptied by RemoveScene.
std::vector<IsgScene*>& Scenes() {
  static std::vector<IsgScene*> list;
  return list;
}

// Methods handed out as "sgmet" references. Entries are never removed, so an index stays valid for
// the life of the process.
std::vector<classlib::TMethod>& IssuedMethods() {
  static std::vector<classlib::TMethod> list;
  return list;
}

bool StartsWith(const std::u16string& s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The digits after a five-character prefix as a list index; -1 when the
// text is not exactly prefix + up to ten decimal digits.
int64_t IndexAfterPrefix(const TVariant& value, std::u16string_view prefix) {
  // Only string variants are read; any other type gives -1. Examples: "sgobj12" gives 12, "sgobj"
  // gives -1, "sgobj1a" gives -1. The ten-digit cap keeps the value below 10^10, well inside
  // int64_t.
  if (value.VarType() != classlib::TVarType::varString) return -1;
  std::u16string s = value.ToString();
  if (!StartsWith(s, prefix) || s.size() == prefix.size() || s.size() > prefix.size() + 10)
    return -1;
  int64_t v = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return -1;
    v = v * 10 + (s[i] - u'0');
  }
  return v;
}
}  // namespace

// The whole list is stable-sorted after each append. Categories end up in CompareText order, and
// classes within one category keep their registration order. Each class is also registered with
// classlib.
void RegisterSceneClasses(const std::string& category, std::initializer_list<TClass> classes) {
  auto& list = Categories();
  for (TClass cls : classes) {
    list.push_back({category, cls});
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return classlib::CompareText(a.Category, b.Category) < 0;
    });
    classlib::RegisterClass(cls);
  }
}

const std::vector<TsgClassCategory>& SceneClassCategories() { return Categories(); }

// Registers the core value and object classes first, then each subsystem's classes.
void RegisterSceneCoreClasses() {
  classlib::RegisterClasses(
      {TsgBounds::StaticClass(), TsgPosition::StaticClass(), TsgObject::StaticClass(),
       TsgWideStrings::StaticClass(), TsgWideStringList::StaticClass(), TsgPathData::StaticClass(),
       TsgBrush::StaticClass(), TsgGradient::StaticClass(), TsgGradientPoints::StaticClass(),
       TsgGradientPoint::StaticClass(), TsgFont::StaticClass(), TsgBitmap::StaticClass(),
       TsgBrushObject::StaticClass(), TsgPathObject::StaticClass(), TsgBitmapObject::StaticClass(),
       TsgBrushBitmap::StaticClass(), TsgVisual::StaticClass()});
  RegisterAnimationClasses();
  RegisterEffectClasses();
  RegisterShapeClasses();
  RegisterControlClasses();
  RegisterStyleClasses();
}

// ---- global object list
void RegisterObject(TsgObject* obj) {
  // Null and already-registered objects (globalIndex_ >= 0) are skipped, so an object holds at
  // most one slot. The new index is the list size before the push, e.g. 0 for the first object.
  if (!obj || obj->globalIndex_ >= 0) return;
  auto& list = Objects();
  obj->globalIndex_ = static_cast<int>(list.size());
  list.push_back(obj);
}

// Only clears the slot while it still holds this object. The list keeps its size and the object's
// own globalIndex_ is left as it is.
void UnregisterObject(TsgObject* obj) {
  if (!obj) return;
  auto& list = Objects();
  int i = obj->GlobalIndex();
  if (i >= 0 && i < static_cast<int>(list.size()) && list[static_cast<size_t>(i)] == obj)
    list[static_cast<size_t>(i)] = nullptr;
}

// Includes slots set to null by UnregisterObject.
int GlobalObjectCount() { return static_cast<int>(Objects().size()); }

TsgObject* GlobalObject(int index) {
  auto& list = Objects();
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return list[static_cast<size_t>(index)];
}

// Walks from the newest slot to the oldest, so the most recently registered stored object with a
// matching name (compared by SameText) wins. Null slots are skipped.
TsgObject* FindGlobalResource(std::string_view name) {
  auto& list = Objects();
  for (size_t i = list.size(); i-- > 0;) {
    TsgObject* obj = list[i];
    if (obj && obj->Stored() && classlib::SameText(obj->ResourceName(), name)) return obj;
  }
  return nullptr;
}

// ---- scene list
void AddScene(IsgScene* scene) {
  auto& list = Scenes();
  if (scene && std::find(list.begin(), list.end(), scene) == list.end()) list.push_back(scene);
}

// Removes every occurrence; a scene not in the list is a no-op.
void RemoveScene(IsgScene* scene) {
  auto& list = Scenes();
  list.erase(std::remove(list.begin(), list.end(), scene), list.end());
}

const std::vector<IsgScene*>& SceneList() { return Scenes(); }

// ---- references
TVariant ObjectRefToVariant(TsgObject* obj) {
  // Null or unregistered objects give an empty string. For example, global index 7 gives "sgobj7".
  if (!obj || obj->GlobalIndex() < 0) return TVariant(u"");
  return TVariant(u"sgobj" + classlib::IntToStr(obj->GlobalIndex()));
}

bool IsVariantObjectRef(const TVariant& value) {
  // Checks the prefix only, for any non-empty, non-null variant type. "sgobjx" passes here, yet
  // VariantToObjectRef gives null for it.
  if (value.IsEmpty() || value.IsNull()) return false;
  return StartsWith(value.ToString(), u"sgobj");
}

TsgObject* VariantToObjectRef(const TVariant& value) {
  int64_t i = IndexAfterPrefix(value, u"sgobj");
  // Malformed text, an index past the list, or a slot cleared by UnregisterObject all give null.
  if (i < 0 || i >= GlobalObjectCount()) return nullptr;
  return GlobalObject(static_cast<int>(i));
}

// References are interned by the Code and Data pair, so the list never holds the same method
// twice. Example: a first method gives "sgmet0", a different one "sgmet1", and the first again
// "sgmet0". An unassigned method gives an empty string.
TVariant MethodRefToVariant(const classlib::TMethod& method) {
  if (!method.Assigned()) return TVariant(u"");
  auto& list = IssuedMethods();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].Code == method.Code && list[i].Data == method.Data)
      return TVariant(u"sgmet" + classlib::IntToStr(static_cast<int64_t>(i)));
  list.push_back(method);
  return TVariant(u"sgmet" + classlib::IntToStr(static_cast<int64_t>(list.size() - 1)));
}

bool IsVariantMethodRef(const TVariant& value) {
  // Unlike IsVariantObjectRef, this also requires a string variant.
  return value.VarType() == classlib::TVarType::varString && StartsWith(value.ToString(), u"sgmet");
}

classlib::TMethod VariantToMethodRef(const TVariant& value) {
  int64_t i = IndexAfterPrefix(value, u"sgmet");
  auto& list = IssuedMethods();
  // Malformed or out-of-range text gives a default-constructed TMethod.
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return {};
  return list[static_cast<size_t>(i)];
}

}  // namespace kelm::scene
