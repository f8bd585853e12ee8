// Defining a class: its metaclass, published properties and published
// methods. Used in the class's .cpp file:
//
//   CL_CLASS(TMyButton) {
//     c.Int("Width", &TMyButton::GetWidth, &TMyButton::SetWidth).Default(75);
//     c.Bool("Flat", &TMyButton::FFlat, &TMyButton::SetFlat).Default(false);
//     c.Event("OnClick", &TMyButton::FOnClick, &TMyButton::FOnClick);
//     c.Method<&TMyButton::DoNothing>("DoNothing");
//   }
//
// The header declares the class with CL_DECLARE_CLASS(TMyButton, TBase).
// See README.md beside the library for the conventions.
#pragma once

#include <limits>
#include <type_traits>
#include <utility>

#include "classlib/collection.h"
#include "classlib/component.h"
#include "classlib/object.h"
#include "classlib/typinfo.h"

namespace classlib {

namespace detail {

// Fetch reads a property either by calling a getter member function or through a data member
// pointer; with decltype(auto) the parenthesised member case yields a reference to the field, so
// callers such as Str copy the value only when they build their own result.
template <class T, class G>
decltype(auto) Fetch(T* o, G g) {
  if constexpr (std::is_member_function_pointer_v<G>)
    return (o->*g)();
  else
    return (o->*g);
}

// SetterArg gives the value type a setter accepts; the primary template is left undefined, so a
// setter of any shape other than these two fails to compile.
template <class S>
struct SetterArg;
// For a setter method the parameter is decayed, so void SetName(const std::string&) gives
// std::string.
template <class C, class A>
struct SetterArg<void (C::*)(A)> {
  using type = std::decay_t<A>;
};
template <class C, class A>
struct SetterArg<A C::*> {
  using type = A;
};

// Store calls the setter method with the forwarded value or assigns straight into the field.
template <class T, class S, class V>
void Store(T* o, S s, V&& v) {
  if constexpr (std::is_member_function_pointer_v<S>)
    (o->*s)(std::forward<V>(v));
  else
    o->*s = std::forward<V>(v);
}

// Enums, bools and integers convert directly; any other type, such as a TSet, must provide ToInt,
// whose result becomes the ordinal.
template <class V>
int64_t ToOrd(const V& v) {
  if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
    return static_cast<int64_t>(v);
  else
    return static_cast<int64_t>(v.ToInt());
}

// The reverse of ToOrd: for bool any nonzero ordinal is true (2 gives true), and other class types
// are rebuilt by FromInt from the low 32 bits.
template <class V>
V FromOrd(int64_t o) {
  if constexpr (std::is_same_v<V, bool>)
    return o != 0;
  else if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
    return static_cast<V>(o);
  else
    return V::FromInt(static_cast<uint32_t>(o));
}

// Narrowing that stays defined for values beyond float's range (they come
// from streams): they become infinities, as the hardware conversion gives.
template <class A>
A NarrowFloat(double v) {
  // Only narrowing to float is range-checked: 1e39 gives +infinity and -1e39 gives -infinity,
  // while float's largest value itself stays finite; for double the value passes unchanged to the
  // cast below.
  if constexpr (std::is_same_v<A, float>) {
    if (v > 3.4028234663852886e38) return std::numeric_limits<float>::infinity();
    if (v < -3.4028234663852886e38) return -std::numeric_limits<float>::infinity();
  }
  return static_cast<A>(v);
}

template <class T>
TClassInfo::Factory FactoryFor() {
  // The first constructor shape that fits wins, in this order, so a class constructible from
  // TPersistent* takes that branch before the TComponent* test; a null factory means the class
  // cannot be created by name.
  if constexpr (std::is_abstract_v<T>) {
    return nullptr;
  } else if constexpr (std::is_constructible_v<T, TPersistent*>) {
    // An owned collection gets its owner, which need not be a component.
    return [](TObject* a) -> TObject* { return new T(dynamic_cast<TPersistent*>(a)); };
  } else if constexpr (std::is_constructible_v<T, TComponent*>) {
    // Unlike the TPersistent branch, the argument is cast here without a runtime check.
    return [](TObject* a) -> TObject* { return new T(static_cast<TComponent*>(a)); };
  } else if constexpr (std::is_constructible_v<T, TCollection*>) {
    return [](TObject* a) -> TObject* { return new T(static_cast<TCollection*>(a)); };
  } else if constexpr (std::is_default_constructible_v<T>) {
    return [](TObject*) -> TObject* { return new T(); };
  } else {
    return nullptr;
  }
}

// One TTypeInfo per event type, built on the first call and shared by every property of that event
// type; its EventTag is what a published method's tag is compared against.
template <class Ev>
const TTypeInfo* EventTypeInfo() {
  static const TTypeInfo info = [] {
    TTypeInfo t;
    t.Kind = TTypeKind::Method;
    t.Name = "TMethod";
    t.EventTag = Ev::Tag();
    return t;
  }();
  return &info;
}

}  // namespace detail

// Chained modifiers on the property just added; it edits through the reference that AddProperty
// returned.
template <class T>
class PropBuilder {
 public:
  explicit PropBuilder(TPropInfo& p) : p_(p) {}
  // Ordinal defaults, including enums and sets converted below, set HasDefault.
  PropBuilder& Default(int64_t v) {
    p_.HasDefault = true;
    p_.Default = v;
    return *this;
  }
  template <class E, class = std::enable_if_t<std::is_enum_v<E>>>
  PropBuilder& Default(E v) {
    return Default(static_cast<int64_t>(v));
  }
  template <class E>
  PropBuilder& Default(TSet<E> v) {
    return Default(static_cast<int64_t>(v.ToInt()));
  }
  // Records only the float value and leaves HasDefault as it was.
  PropBuilder& FloatDefault(double v) {
    p_.FloatDefault = v;
    return *this;
  }
  PropBuilder& NoDefault() {
    p_.HasDefault = false;
    return *this;
  }
  // A constant stored flag discards any predicate set before, so of the two Stored forms the later
  // call decides.
  PropBuilder& Stored(bool stored) {
    p_.StoredConst = stored;
    p_.StoredFn = nullptr;
    return *this;
  }
  PropBuilder& Stored(bool (T::*pred)() const) {
    p_.StoredFn = [pred](TObject* o) { return (static_cast<T*>(o)->*pred)(); };
    return *this;
  }
  TPropInfo& Info() { return p_; }

 private:
  TPropInfo& p_;
};

template <class T>
class ClassDef {
 public:
  // CL_CLASS passes a ClassDef to the class's DefineClass; each property method adds one TPropInfo
  // and fills only the getter and setter pair for its kind.
  explicit ClassDef(TClassInfo& info) : info_(info) {}

  // Integer (colours, cursors and the like pass their own type).
  template <class G, class S>
  PropBuilder<T> Int(const char* name, G get, S set, const TTypeInfo* type = &TypeInfo_Integer) {
    // Int, Enum, Bool and Set all go through Ord and differ only in the type info they record.
    return Ord(name, get, set, type);
  }
  template <class G, class S>
  PropBuilder<T> Enum(const char* name, G get, S set, const TTypeInfo* type) {
    return Ord(name, get, set, type);
  }
  template <class G, class S>
  PropBuilder<T> Bool(const char* name, G get, S set) {
    return Ord(name, get, set, &TypeInfo_Boolean);
  }
  template <class G, class S>
  PropBuilder<T> Set(const char* name, G get, S set, const TTypeInfo* type) {
    return Ord(name, get, set, type);
  }

  template <class G, class S>
  PropBuilder<T> Float(const char* name, G get, S set, const TTypeInfo* type = &TypeInfo_Double) {
    // Passing nullptr as the setter leaves SetFloat empty, giving a read-only property; the same
    // holds for every property kind here.
    auto& p = Add(name, type);
    p.GetFloat = [get](TObject* o) {
      return static_cast<double>(detail::Fetch(static_cast<T*>(o), get));
    };
    if constexpr (!std::is_null_pointer_v<S>) {
      using A = typename detail::SetterArg<S>::type;
      p.SetFloat = [set](TObject* o, double v) {
        detail::Store(static_cast<T*>(o), set, detail::NarrowFloat<A>(v));
      };
    }
    return PropBuilder<T>(p);
  }

  template <class G, class S>
  PropBuilder<T> Str(const char* name, G get, S set) {
    auto& p = Add(name, &TypeInfo_String);
    // The getter may return anything std::string can be built from.
    p.GetStr = [get](TObject* o) { return std::string(detail::Fetch(static_cast<T*>(o), get)); };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetStr = [set](TObject* o, const std::string& v) {
        detail::Store(static_cast<T*>(o), set, v);
      };
    return PropBuilder<T>(p);
  }

  template <class G, class S>
  PropBuilder<T> WStr(const char* name, G get, S set) {
    auto& p = Add(name, &TypeInfo_WideString);
    p.GetWStr = [get](TObject* o) {
      return std::u16string(detail::Fetch(static_cast<T*>(o), get));
    };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetWStr = [set](TObject* o, const std::u16string& v) {
        detail::Store(static_cast<T*>(o), set, v);
      };
    return PropBuilder<T>(p);
  }

  // An object: an owned sub-object (assigned into by its setter) or a
  // reference to a component. The declared class is the getter's.
  template <class G, class S>
  PropBuilder<T> Object(const char* name, G get, S set) {
    using R = std::decay_t<decltype(detail::Fetch(std::declval<T*>(), get))>;
    using C = std::remove_pointer_t<R>;
    // C is the pointee of the getter's result; each object property gets its own class-kind
    // TTypeInfo, kept in ownedTypes so the pointer stored in PropType stays valid.
    static_assert(std::is_base_of_v<TObject, C>, "object properties hold TObject descendants");
    auto type = std::make_unique<TTypeInfo>();
    type->Kind = TTypeKind::Class;
    type->Name = "class";
    type->ClassFn = &C::StaticClass;
    auto& p = Add(name, type.get());
    ownedTypes().push_back(std::move(type));
    p.GetObj = [get](TObject* o) -> TObject* { return detail::Fetch(static_cast<T*>(o), get); };
    if constexpr (!std::is_null_pointer_v<S>) {
      p.SetObj = [set](TObject* o, TObject* v) {
        // A null value passes and is stored as null; any object not of C or a descendant raises
        // EPropertyError naming both classes.
        if (v && !v->InheritsFrom(C::StaticClass()))
          throw EPropertyError(Format(u"Invalid property value: %s is not a %s",
                                      {v->ClassName(), C::StaticClass()->ClassName()}));
        detail::Store(static_cast<T*>(o), set, static_cast<C*>(v));
      };
    }
    return PropBuilder<T>(p);
  }

  template <class G, class S>
  PropBuilder<T> Event(const char* name, G get, S set) {
    using Ev = std::decay_t<decltype(detail::Fetch(std::declval<T*>(), get))>;
    // The event type must provide ToMethod and a static FromMethod to convert to and from the
    // generic TMethod.
    auto& p = Add(name, detail::EventTypeInfo<Ev>());
    p.GetMethod = [get](TObject* o) { return detail::Fetch(static_cast<T*>(o), get).ToMethod(); };
    if constexpr (!std::is_null_pointer_v<S>)
      p.SetMethod = [set](TObject* o, const TMethod& m) {
        detail::Store(static_cast<T*>(o), set, Ev::FromMethod(m));
      };
    return PropBuilder<T>(p);
  }

  // A published method that streams may name as an event handler.
  template <auto M>
  void Method(const char* name) {
    // Stores the thunk for M as the code and the tag of the thunk's event type, so a handler named
    // in a stream can be matched with an event property by tag.
    TMethodEntry e;
    e.Name = name;
    e.Code = reinterpret_cast<TMethodCode>(&MethodThunk<M>::Call);
    e.EventTag = MethodThunk<M>::Event::Tag();
    info_.AddMethod(std::move(e));
  }

 private:
  // V is the getter's type and A the setter's argument type; values travel between them as int64_t
  // ordinals.
  template <class G, class S>
  PropBuilder<T> Ord(const char* name, G get, S set, const TTypeInfo* type) {
    using V = std::decay_t<decltype(detail::Fetch(std::declval<T*>(), get))>;
    auto& p = Add(name, type);
    p.GetOrd = [get](TObject* o) {
      return detail::ToOrd<V>(detail::Fetch(static_cast<T*>(o), get));
    };
    if constexpr (!std::is_null_pointer_v<S>) {
      using A = typename detail::SetterArg<S>::type;
      p.SetOrd = [set](TObject* o, int64_t v) {
        detail::Store(static_cast<T*>(o), set, detail::FromOrd<A>(v));
      };
    }
    return PropBuilder<T>(p);
  }

  // The class info takes ownership of the new TPropInfo; builders then edit it through the
  // reference AddProperty returns.
  TPropInfo& Add(const char* name, const TTypeInfo* type) {
    auto p = std::make_unique<TPropInfo>();
    p->Name = name;
    p->PropType = type;
    return info_.AddProperty(std::move(p));
  }

  // Class types of object properties live as long as the program.
  static std::vector<std::unique_ptr<TTypeInfo>>& ownedTypes() {
    // A function-local static inside a class template, so each ClassDef<T> instantiation keeps its
    // own vector.
    static std::vector<std::unique_ptr<TTypeInfo>> types;
    return types;
  }

  TClassInfo& info_;
};

}  // namespace classlib

// StaticClass builds its TClassInfo once, on its first call, from the class name, the parent's
// StaticClass, the factory and a callback that hands a ClassDef to DefineClass; the macro ends in
// DefineClass's signature, so the braces written after CL_CLASS(...) become its body, with the
// builder named c.
#define CL_CLASS(Cls)                                                               \
  ::classlib::TClass Cls::StaticClass() {                                           \
    static const ::classlib::TClassInfo info(#Cls, &Cls::inherited::StaticClass,    \
                                             ::classlib::detail::FactoryFor<Cls>(), \
                                             [](::classlib::TClassInfo& i) {        \
                                               ::classlib::ClassDef<Cls> d(i);      \
                                               Cls::DefineClass(d);                 \
                                             });                                    \
    return &info;                                                                   \
  }                                                                                 \
  void Cls::DefineClass([[maybe_unused]] ::classlib::ClassDef<Cls>& c)
