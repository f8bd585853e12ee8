// The run-time binding of oleacc.dll and the process's accessibility
// factory: the program starts on systems without the library, which is
// loaded only when a window is first asked for its accessible object.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <memory>
#include <vector>

namespace kelm::lazytree {

class TBaseLazyTree;

// The library calls behind the binding; tests put their own in.
struct TOleaccLoader {
  HMODULE (*Load)(const wchar_t* name) = nullptr;
  FARPROC (*Find)(HMODULE module, const char* name) = nullptr;
  BOOL (*Release)(HMODULE module) = nullptr;
};
// nullptr restores the system's LoadLibraryW, GetProcAddress and FreeLibrary.
void SetOleaccLoader(const TOleaccLoader* loader);

// Counted: every load adds one (also a failed one), every unload above 0
// takes one; the library goes when the count reaches 0.
bool LoadOleacc();
void UnloadOleacc();
bool OleaccLoaded();
int OleaccLoadCount();

// The entry points found in the loaded library (each may be missing).
struct TOleaccEntryPoints {
  decltype(&::LresultFromObject) LresultFromObject = nullptr;
  decltype(&::ObjectFromLresult) ObjectFromLresult = nullptr;
  decltype(&::AccessibleObjectFromWindow) AccessibleObjectFromWindow = nullptr;
  decltype(&::CreateStdAccessibleObject) CreateStdAccessibleObject = nullptr;
  FARPROC CreateStdAccessibleProxyA = nullptr;
};
TOleaccEntryPoints OleaccEntryPoints();

// Makes a tree's accessible object (or none).
class ILTAccessibilityProvider {
 public:
  virtual ~ILTAccessibilityProvider() = default;
  virtual IAccessible* CreateAccessible(TBaseLazyTree* tree) = 0;
};

class TLTAccessibilityFactory {
 public:
  ~TLTAccessibilityFactory();
  void RegisterProvider(std::shared_ptr<ILTAccessibilityProvider> provider);
  void UnregisterProvider(const std::shared_ptr<ILTAccessibilityProvider>& provider);
  // The first provider's object for a tree without one; else the focused
  // item's object; else the providers from the last down to the second,
  // then the first. Nil without providers.
  IAccessible* GetAccessible(TBaseLazyTree* tree, IAccessible* treeAccessible,
                             IAccessible* focusedAccessible);

 private:
  std::vector<std::shared_ptr<ILTAccessibilityProvider>> providers_;
};

// Tries LoadOleacc on each call until one succeeds; nil while the library
// could not be loaded; the factory is made on first success.
TLTAccessibilityFactory* AccessibilityFactory();

}  // namespace kelm::lazytree
