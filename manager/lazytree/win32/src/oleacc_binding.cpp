/*
 * Loads oleacc.dll on demand and shares its entry points across the process, all under one mutex
 * in a single static binding. LoadOleacc and UnloadOleacc are paired: each load raises a count,
 * the library is loaded when none is held, and it is freed when the count returns to zero.
 * SetOleaccLoader can replace the loader's three functions. AccessibilityFactory builds one
 * factory on first use; the factory holds a load until its destructor gives it back, and it picks
 * a registered provider to make a tree's IAccessible.
 */
#include "lazytree/oleacc_binding.h"

#include <algorithm>
#include <mutex>

namespace kelm::lazytree {

namespace {

HMODULE SystemLoad(const wchar_t* name) { return LoadLibraryW(name); }
FARPROC SystemFind(HMODULE module, const char* name) { return GetProcAddress(module, name); }
BOOL SystemRelease(HMODULE module) { return FreeLibrary(module); }

struct TBinding {
  std::mutex lock;
  TOleaccLoader loader{&SystemLoad, &SystemFind, &SystemRelease};
  HMODULE module = nullptr;
  int32_t count = 0;
  TOleaccEntryPoints entries;
  bool factoryReady = false;  // the factory holds one load
  std::unique_ptr<TLTAccessibilityFactory> factory;

  // Unit shut-down: every load given back.
  ~TBinding() {
    // The factory goes first, since its destructor gives back its own load; any loads left are
    // then released one by one.
    factory.reset();
    while (count > 0) UnloadLocked();
  }
  void UnloadLocked() {
    // The guard keeps the count from going below zero on an unpaired unload.
    if (count > 0) --count;
    if (module && count == 0) {
      loader.Release(module);
      module = nullptr;
      // Entry points are cleared along with the module, so none outlive it.
      entries = TOleaccEntryPoints{};
    }
  }
};

TBinding& Binding() {
  static TBinding binding;
  return binding;
}

template <typename F>
F Entry(TBinding& b, const char* name) {
  // The address is cast through void* to the typed function pointer.
  return reinterpret_cast<F>(reinterpret_cast<void*>(b.loader.Find(b.module, name)));
}

}  // namespace

void SetOleaccLoader(const TOleaccLoader* loader) {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  // A null loader restores the system functions; a replaced loader is also the one that later
  // releases any module loaded at that time.
  b.loader = loader ? *loader : TOleaccLoader{&SystemLoad, &SystemFind, &SystemRelease};
}

bool LoadOleacc() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  // The count rises on every call, even when loading fails, and each rise is given back by one
  // UnloadOleacc.
  ++b.count;
  if (!b.module) {
    b.module = b.loader.Load(L"oleacc.dll");
    if (b.module) {
      b.entries.LresultFromObject =
          Entry<decltype(TOleaccEntryPoints::LresultFromObject)>(b, "LresultFromObject");
      b.entries.ObjectFromLresult =
          Entry<decltype(TOleaccEntryPoints::ObjectFromLresult)>(b, "ObjectFromLresult");
      b.entries.AccessibleObjectFromWindow =
          Entry<decltype(TOleaccEntryPoints::AccessibleObjectFromWindow)>(
              b, "AccessibleObjectFromWindow");
      b.entries.CreateStdAccessibleObject =
          Entry<decltype(TOleaccEntryPoints::CreateStdAccessibleObject)>(
              b, "CreateStdAccessibleObject");
      // Kept as found, without a typed cast.
      b.entries.CreateStdAccessibleProxyA = b.loader.Find(b.module, "CreateStdAccessibleProxyA");
    }
  }
  return b.module != nullptr;
}

void UnloadOleacc() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  b.UnloadLocked();
}

bool OleaccLoaded() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.module != nullptr;
}

int OleaccLoadCount() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.count;
}

TOleaccEntryPoints OleaccEntryPoints() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.lock);
  return b.entries;
}

TLTAccessibilityFactory::~TLTAccessibilityFactory() {
  providers_.clear();
  UnloadOleacc();
}

void TLTAccessibilityFactory::RegisterProvider(std::shared_ptr<ILTAccessibilityProvider> provider) {
  if (provider) providers_.push_back(std::move(provider));
}

void TLTAccessibilityFactory::UnregisterProvider(
    const std::shared_ptr<ILTAccessibilityProvider>& provider) {
  providers_.erase(std::remove(providers_.begin(), providers_.end(), provider), providers_.end());
}

IAccessible* TLTAccessibilityFactory::GetAccessible(TBaseLazyTree* tree,
                                                    IAccessible* treeAccessible,
                                                    IAccessible* focusedAccessible) {
  if (!tree) return nullptr;
  // A tree with no accessible object of its own gets one from the first provider; otherwise a
  // focused object is returned as it is.
  if (!treeAccessible && !providers_.empty()) return providers_.front()->CreateAccessible(tree);
  if (focusedAccessible) return focusedAccessible;
  if (providers_.empty()) return nullptr;
  // The remaining providers are asked from the last back to the second, and the first provider
  // answers only when all of them give null. With one provider the loop does not run.
  for (size_t i = providers_.size() - 1; i >= 1; --i) {
    if (IAccessible* a = providers_[i]->CreateAccessible(tree)) return a;
  }
  return providers_.front()->CreateAccessible(tree);
}

TLTAccessibilityFactory* AccessibilityFactory() {
  TBinding& b = Binding();
  {
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.factoryReady) return b.factory.get();
  }
  // Loading happens outside the lock, since LoadOleacc takes the lock itself.
  if (!LoadOleacc()) return nullptr;
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.factoryReady) {
    b.factory = std::make_unique<TLTAccessibilityFactory>();
    b.factoryReady = true;
  }
  return b.factory.get();
}

}  // namespace kelm::lazytree
