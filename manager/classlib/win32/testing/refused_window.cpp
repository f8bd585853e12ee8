/*
 * While a TRefusedWindowClass lives, a thread-local CBT hook makes the window system refuse to
 * create windows of one class. The constructor stores the class name's pointer, not a copy, for
 * RefuseCreation to compare against; the destructor unhooks and clears it.
 */
#include "refused_window.h"

#include <cwchar>

namespace kelm::test {
namespace {

const wchar_t* g_refused = nullptr;

LRESULT CALLBACK RefuseCreation(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND && g_refused) {
    const wchar_t* cls = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs->lpszClass;
    // A class given as an atom is not a string and cannot be compared. Answering 1 to
    // HCBT_CREATEWND makes the creation fail.
    if (!IS_INTRESOURCE(cls) && std::wcscmp(cls, g_refused) == 0) return 1;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

TRefusedWindowClass::TRefusedWindowClass(const wchar_t* className) {
  g_refused = className;
  hook_ = SetWindowsHookExW(WH_CBT, &RefuseCreation, nullptr, GetCurrentThreadId());
}

TRefusedWindowClass::~TRefusedWindowClass() {
  if (hook_) UnhookWindowsHookEx(hook_);
  g_refused = nullptr;
}

}  // namespace kelm::test
