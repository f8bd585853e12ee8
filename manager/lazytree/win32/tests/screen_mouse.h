// Real mouse input for the tests: the mouse moved (and its buttons pressed
// or released) at a screen point through SendInput, then the queue pumped.
#pragma once

#include <windows.h>

#include "message_pump.h"

namespace kelm::lazytree::test_input {

inline void ScreenMouse(int x, int y, DWORD flags = 0) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65536 + w - 1) / w;
  in.mi.dy = (y * 65536 + h - 1) / h;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
  test::PumpPending();
}

}  // namespace kelm::lazytree::test_input
