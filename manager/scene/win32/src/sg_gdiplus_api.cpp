// Finding, binding, starting and stopping GDI+.
#include "scene/sg_gdiplus_api.h"

#include <string>

#include "classlib/scope_guards.h"
#include "classlib/sysutils.h"
#include "scene/sg_gdiplus.h"

namespace kelm::scene::gdip {
namespace {

// Process-wide binding state. token stays 0 while GDI+ is not started. starts counts nested
// Startup calls. session grows by one on each successful start. testLibrary replaces the library
// name, and testExtraEntry names one more export that must be present.
struct Binding {
  Api api;
  HMODULE library = nullptr;
  ULONG_PTR token = 0;
  int starts = 0;
  unsigned session = 0;
  std::string testLibrary;
  std::string testExtraEntry;
} g;

// Only the system folder: a copy planted beside the program (or anywhere on
// the search path) must never be the one that draws.
std::string SystemLibraryPath(const std::string& name) {
  char folder[MAX_PATH];
  const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
  // GetSystemDirectoryA returns 0 on failure, or the size it needs when MAX_PATH is too small;
  // either way the empty path makes Bind fail without loading anything.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(folder, n) + "\\" + name;
}

[[noreturn]] void Fail(const std::string& message) { throw classlib::Exception(message.c_str()); }

// Puts the binding back to its unloaded state: module released, every table entry null, token 0.
// The start count is left to Startup's guard.
void Unbind() {
  if (g.library) FreeLibrary(g.library);
  g.library = nullptr;
  g.api = Api{};
  g.token = 0;
}

template <class F>
void BindOne(F& field, const char* name, const std::string& library) {
  FARPROC proc = GetProcAddress(g.library, name);
  // A missing export unbinds everything bound so far before throwing, so a half-filled table never
  // stays behind.
  if (!proc) {
    const std::string missing = name;
    Unbind();
    Fail(library + " lacks the entry point " + missing);
  }
  // The cast goes through void* because FARPROC and the typed entry are unrelated function pointer
  // types.
  field = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

void Bind(const std::string& library) {
  const std::string path = SystemLibraryPath(library);
  g.library = path.empty() ? nullptr : LoadLibraryA(path.c_str());
  if (!g.library) Fail("Can't load " + library);
// Each entry in the list is bound to the table field of the same name; the first one missing
// throws.
#define VH_GDIP_BIND(name, params) BindOne(g.api.name, #name, library);
  VH_GDIP_ENTRIES(VH_GDIP_BIND)
#undef VH_GDIP_BIND
  BindOne(g.api.GdiplusShutdown, "GdiplusShutdown", library);
  BindOne(g.api.GdipAlloc, "GdipAlloc", library);
  BindOne(g.api.GdipFree, "GdipFree", library);
  // The extra entry is only checked for presence: its pointer is dropped, but a missing one throws
  // like any table entry.
  if (!g.testExtraEntry.empty()) {
    void (*extra)() = nullptr;
    BindOne(extra, g.testExtraEntry.c_str(), library);
  }
}

}  // namespace

const Api& Gdip() { return g.api; }
// True only between a successful GdiplusStartup and the next Unbind.
bool Started() { return g.token != 0; }
unsigned Session() { return g.session; }
HMODULE LibraryHandle() { return g.library; }

namespace {

// The table's slot of an entry by its exported name; none for a name the
// table does not hold.
FARPROC* EntrySlot(const std::string& name) {
  // Treats any typed table field as a FARPROC slot, so lookup and replacement work the same for
  // every entry.
  auto slot = [](auto& entry) { return reinterpret_cast<FARPROC*>(&entry); };
#define VH_GDIP_LOOKUP(entry, params) \
  if (name == #entry) return slot(g.api.entry);
  VH_GDIP_ENTRIES(VH_GDIP_LOOKUP)
#undef VH_GDIP_LOOKUP
  if (name == "GdiplusShutdown") return slot(g.api.GdiplusShutdown);
  if (name == "GdipAlloc") return slot(g.api.GdipAlloc);
  if (name == "GdipFree") return slot(g.api.GdipFree);
  return nullptr;
}

}  // namespace

FARPROC BoundEntry(const std::string& name) {
  FARPROC* slot = EntrySlot(name);
  return slot ? *slot : nullptr;
}

FARPROC SetTestEntry(const std::string& name, FARPROC entry) {
  FARPROC* slot = EntrySlot(name);
  // Nothing changes for an unknown name or while no library is loaded; the caller then gets null.
  if (!slot || !g.library) return nullptr;
  const FARPROC previous = *slot;
  *slot = entry;
  return previous;
}

void Startup() {
  // Only the first of nested calls binds and starts. For example, starts goes 0→1 and the call
  // proceeds; a second call goes 1→2 and returns.
  if (g.starts++ > 0) return;
  // If Bind or the start throws, the count drops back to 0 so a later Startup tries again. Dismiss
  // keeps it at 1 on success.
  classlib::TScopeExit failed([&] { g.starts = 0; });
  const std::string library = g.testLibrary.empty() ? "gdiplus.dll" : g.testLibrary;
  Bind(library);
  // Fields in the GDI+ startup-input order: version 1, no debug callback, background thread and
  // external codecs not suppressed.
  const GpStartupInput input{1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  const GpStatus status = g.api.GdiplusStartup(&token, &input, nullptr);
  // A zero token is refused too, because Started reads token 0 as not started.
  if (status != Ok || token == 0) {
    Unbind();
    Fail("Can't start " + library + " (status " + std::to_string(status) + ")");
  }
  g.token = token;
  ++g.session;
  failed.Dismiss();
}

void Shutdown() {
  // A Shutdown without a matching Startup is ignored. Of two Startups, the first Shutdown only
  // takes the count from 2 to 1.
  if (g.starts == 0 || --g.starts > 0) return;
  if (!g.library) return;
  // GDI+ objects must be released before GdiplusShutdown, so the cached font family goes first.
  TGPFontFamily::FreeGenericSansSerif();
  if (g.token) g.api.GdiplusShutdown(g.token);
  Unbind();
}

void SetTestLibraryName(const std::string& name) { g.testLibrary = name; }
void SetTestExtraEntry(const std::string& name) { g.testExtraEntry = name; }

}  // namespace kelm::scene::gdip

namespace kelm::scene::d2d {
namespace {

// Direct2D and DirectWrite factory entries. Each is optional: a missing library or export leaves
// its entry null, and Startup does not fail.
struct Binding {
  HMODULE d2d1 = nullptr;
  HMODULE dwrite = nullptr;
  FARPROC createFactory = nullptr;
  FARPROC dwriteCreateFactory = nullptr;
  int starts = 0;
} g;

HMODULE LoadSystemLibrary(const char* name) {
  char folder[MAX_PATH];
  const UINT n = GetSystemDirectoryA(folder, MAX_PATH);
  // A system folder path that does not fit gives no module instead of a search elsewhere.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  return LoadLibraryA((std::string(folder, n) + "\\" + name).c_str());
}

}  // namespace

void Startup() {
  // Nested like the GDI+ count: only the first call loads.
  if (g.starts++ > 0) return;
  g.d2d1 = LoadSystemLibrary("d2d1.dll");
  if (g.d2d1) g.createFactory = GetProcAddress(g.d2d1, "D2D1CreateFactory");
  g.dwrite = LoadSystemLibrary("DWrite.dll");
  if (g.dwrite) g.dwriteCreateFactory = GetProcAddress(g.dwrite, "DWriteCreateFactory");
}

void Shutdown() {
  if (g.starts == 0 || --g.starts > 0) return;
  // Entries are cleared before their modules are released, so none is left pointing into an
  // unloaded library.
  g.createFactory = nullptr;
  g.dwriteCreateFactory = nullptr;
  if (g.d2d1) FreeLibrary(g.d2d1);
  if (g.dwrite) FreeLibrary(g.dwrite);
  g.d2d1 = nullptr;
  g.dwrite = nullptr;
}

// Null while not started, or when the library or export was not found.
FARPROC D2D1CreateFactoryEntry() { return g.createFactory; }
FARPROC DWriteCreateFactoryEntry() { return g.dwriteCreateFactory; }

}  // namespace kelm::scene::d2d
