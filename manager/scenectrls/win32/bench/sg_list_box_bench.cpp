// The string list box against the system list box holding the same
// strings, side by side in one run, at 10,000 and 100,000 strings: filling
// the list, End, a page of wheel notches each painted, and deleting the
// first string (painted). Prints milliseconds of each and their ratio (ours
// / system's); a row whose time grows with the count shows it between the
// two sizes. Run under Wine: wine-session.sh run BUILD scenectrls_list_box_benchmark.exe
#include <windows.h>
#undef FindResource

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "classlib/classdef.h"
#include "classlib/forms.h"
#include "scene/sg_canvas_gdiplus.h"
#include "scene/sg_scene.h"
#include "scenectrls/sg_list_box.h"

using namespace kelm;
using Clock = std::chrono::steady_clock;

namespace {

// The form is two widths wide: the scene list takes the left half and the system list sits at x =
// kWidth.
constexpr int kWidth = 300, kHeight = 400, kNotches = 10;

// Drains queued messages between timed steps, so that paint and layout work queued by one step is
// not counted in the next.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

double Ms(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The divisor is at least 1e-3 ms, so a system time of zero still gives a finite ratio: ours 5 ms
// against 0 prints 5000.
void Row(int count, const char* what, double ours, double system) {
  std::printf("%7d  %-34s %10.2f ms %10.2f ms  ratio %8.1f\n", count, what, ours, system,
              ours / (system > 1e-3 ? system : 1e-3));
}

std::u16string Name(int i) { return u"item number " + classlib::IntToStr(i); }

void Run(int count) {
  auto* form = classlib::New<classlib::TForm>(nullptr, 0);
  form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, 2 * kWidth, kHeight);
  auto* host = classlib::New<scene::TsgScene>(form);
  host->SetParent(form);
  host->SetBounds(0, 0, kWidth, kHeight);
  auto* root = classlib::New<scene::TsgBackground>(form);
  host->AddObject(root);
  auto* ours = classlib::New<scenectrls::TsgStringListBox>(form);
  ours->SetBounds(0, 0, kWidth, kHeight);
  ours->Animated = false;
  root->AddObject(ours);
  form->Show();
  // LBS_NOINTEGRALHEIGHT keeps the system list exactly kHeight tall rather than rounded to whole
  // rows, so both show the same area.
  HWND sys = CreateWindowExW(0, L"LISTBOX", L"",
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                             kWidth, 0, kWidth, kHeight, form->Handle(), nullptr, nullptr, nullptr);
  Pump();
  auto paintOurs = [&] { UpdateWindow(host->Handle()); };
  auto paintSys = [&] { UpdateWindow(sys); };

  // BeginUpdate/EndUpdate on our side and WM_SETREDRAW on the system side both hold back redraw
  // until the list is full; each timing includes the final paint.
  Row(count, "fill", Ms([&] {
        ours->BeginUpdate();
        for (int i = 0; i < count; ++i) ours->Items()->Add(Name(i));
        ours->EndUpdate();
        paintOurs();
      }),
      Ms([&] {
        SendMessageW(sys, WM_SETREDRAW, FALSE, 0);
        for (int i = 0; i < count; ++i) {
          const std::u16string s = Name(i);
          SendMessageW(sys, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        }
        SendMessageW(sys, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(sys, nullptr, TRUE);
        paintSys();
      }));
  Pump();
  // Our list gets the key through KeyDown directly; the system list gets WM_KEYDOWN, and each is
  // then painted.
  Row(count, "End, painted", Ms([&] {
        uint16_t key = VK_END;
        char16_t ch = 0;
        ours->KeyDown(key, ch, {});
        paintOurs();
      }),
      Ms([&] {
        SendMessageW(sys, WM_KEYDOWN, VK_END, 0);
        paintSys();
      }));
  Pump();
  // After End both lists are at the bottom, so positive WHEEL_DELTA notches, which scroll up,
  // really move the view.
  Row(count, "10 wheel notches up, each painted", Ms([&] {
        for (int i = 0; i < kNotches; ++i) {
          bool handled = false;
          ours->MouseWheel({}, WHEEL_DELTA, handled);
          paintOurs();
        }
      }),
      Ms([&] {
        for (int i = 0; i < kNotches; ++i) {
          SendMessageW(sys, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(kWidth + 10, 10));
          paintSys();
        }
      }));
  Pump();
  // Deleting index 0 shifts every remaining string, which is the cost a growing count would show.
  Row(count, "delete the first string, painted", Ms([&] {
        ours->Items()->Delete(0);
        paintOurs();
      }),
      Ms([&] {
        SendMessageW(sys, LB_DELETESTRING, 0, 0);
        paintSys();
      }));
  // Both counts should read count - 1 if every step took effect.
  std::printf("%7d  counts after: %d ours, %d system\n", count, ours->Count(),
              static_cast<int>(SendMessageW(sys, LB_GETCOUNT, 0, 0)));
  // The system list is destroyed while its parent window still exists; the scene objects were
  // created with the form as their owner.
  DestroyWindow(sys);
  classlib::Free(form);
  Pump();
}

}  // namespace

int main() {
  scene::sgStartupScene();
  std::printf("%7s  %-34s %13s %13s\n", "strings", "row", "string list", "system list");
  Run(10000);
  Run(100000);
  return 0;
}
