// A window system that cannot make the windows of one class, for the Win32
// test programs: while it lives, every creation of a window of that class
// on this thread comes back without a window and without an error code of
// its own (a creation hook refuses it), as a failed creation does.
#pragma once

#include <windows.h>

namespace kelm::test {

class TRefusedWindowClass {
 public:
  explicit TRefusedWindowClass(const wchar_t* className);
  ~TRefusedWindowClass();
  TRefusedWindowClass(const TRefusedWindowClass&) = delete;
  TRefusedWindowClass& operator=(const TRefusedWindowClass&) = delete;

  // False when the hook could not be set: the refusal does not hold.
  bool Holds() const { return hook_ != nullptr; }

 private:
  HHOOK hook_ = nullptr;
};

}  // namespace kelm::test
