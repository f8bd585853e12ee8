// Real input for the tree's window tests (SendInput), and the shown form
// they run on: a borderless form with a tree and an edit to move the focus to.
#pragma once

#include <windows.h>

#include "classlib/forms.h"
#include "lazytree/lazy_string_tree.h"
#include "message_pump.h"

namespace kelm::lazytree::input {

inline void MouseInput(DWORD flags, int screenX, int screenY, DWORD data = 0) {
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (screenX * 65536 + w - 1) / w;
  in.mi.dy = (screenY * 65536 + h - 1) / h;
  in.mi.mouseData = data;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
  // The input reaches the queue through the display server: a short wait.
  test::PumpFor(15);
}

inline void KeyInput(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

// A typed character as it comes, whatever the keyboard layout.
inline void UnicodeInput(char16_t ch) {
  INPUT in[2]{};
  for (int i = 0; i < 2; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wScan = ch;
    in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
  }
  SendInput(2, in, sizeof in[0]);
  test::PumpFor(40);
}

struct TInputForm {
  classlib::TForm* form = nullptr;
  TLazyStringTree* tree = nullptr;
  classlib::TCustomEdit* other = nullptr;
  // The tree is a TLazyStringTree or a descendant a test brings.
  template <class TTree = TLazyStringTree>
  void Make() {
    form = classlib::New<classlib::TForm>(nullptr, 0);
    form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
    form->SetBounds(100, 100, 400, 300);
    tree = classlib::New<TTree>(form);
    tree->SetParent(form);
    tree->SetBounds(0, 0, 300, 200);
    other = classlib::New<classlib::TCustomEdit>(form);
    other->SetParent(form);
    other->SetBounds(310, 10, 80, 24);
  }
  void Show() {
    form->Show();
    SetForegroundWindow(form->Handle());
    tree->SetFocus();
    test::PumpFor(30);
  }
};

}  // namespace kelm::lazytree::input
