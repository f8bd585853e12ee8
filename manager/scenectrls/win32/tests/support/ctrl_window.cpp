/*
 * Drives the scene-control tests with real input: each helper builds mouse or keyboard events,
 * sends them through SendInput, then drains messages so the scene has reacted before the test
 * checks it. A global test environment starts the scene once, before the first test.
 * SceneWindow::MakeWindow must run before Show, Pixel or Add, which all dereference form, host or
 * root. TearDown releases the left button and then frees the form.
 */
#include "ctrl_window.h"

#include "classlib/classdef.h"
#include "scene/sg_canvas_gdiplus.h"
#include "message_pump.h"

namespace kelm::test {

namespace {
// A gtest environment: its SetUp runs once, before any test of the program.
class SceneStart : public ::testing::Environment {
 public:
  void SetUp() override { scene::sgStartupScene(); }
};
// Registering at namespace scope makes the call run during static initialisation; gtest takes over
// the environment object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SceneStart);
}  // namespace

void MouseAt(int x, int y, DWORD flags, DWORD data) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute mouse coordinates run from 0 to 65535 across the primary screen; adding w - 1 rounds
  // up, e.g. x = 100 on a 1920-wide screen gives (6553600 + 1919) / 1920 = 3414.
  in.mi.dx = (x * 65536 + w - 1) / w;
  in.mi.dy = (y * 65536 + h - 1) / h;
  in.mi.mouseData = data;
  // MOVE and ABSOLUTE are always set, so a button or wheel event also places the cursor at (x, y)
  // first.
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  SendInput(1, &in, sizeof in);
  PumpPending();
}

// The plain move before the press puts the cursor on the point before any button message is
// generated there.
void ClickAt(int x, int y) {
  MouseAt(x, y);
  MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
  MouseAt(x, y, MOUSEEVENTF_LEFTUP);
  PumpFor(30);
}

namespace {
// Builds the same event as MouseAt without sending it, so several events can go out in one
// SendInput call; mouseData is left zero.
INPUT MouseInput(int x, int y, DWORD flags) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = (x * 65536 + w - 1) / w;
  in.mi.dy = (y * 65536 + h - 1) / h;
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
  return in;
}
}  // namespace

void MouseThroughApplication(int x, int y, DWORD flags) {
  INPUT in = MouseInput(x, y, flags);
  SendInput(1, &in, sizeof in);
  // Pumps for a fixed time instead of draining only what is pending, unlike MouseAt.
  PumpFor(40);
}

void ModifiedClickAt(WORD vk, int x, int y) {
  MouseAt(x, y);
  // Order in the array: modifier down, left down, left up, modifier up; in[0] keeps dwFlags 0 from
  // the zero initialisation, which means key down.
  INPUT in[4]{};
  for (int i : {0, 3}) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = vk;
    // Both keyboard entries carry the scan code as well as the virtual key.
    in[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  }
  in[3].ki.dwFlags = KEYEVENTF_KEYUP;
  in[1] = MouseInput(x, y, MOUSEEVENTF_LEFTDOWN);
  in[2] = MouseInput(x, y, MOUSEEVENTF_LEFTUP);
  // The size argument is that of one INPUT, not of the whole array.
  SendInput(4, in, sizeof in[0]);
  PumpFor(50);
}

void KeyEvent(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  // Sets no scan code and pumps nothing; Press pumps after the whole sequence.
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

void Press(WORD vk, std::initializer_list<WORD> held) {
  for (WORD m : held) KeyEvent(m, false);
  KeyEvent(vk, false);
  KeyEvent(vk, true);
  // Modifiers are released in the order they were pressed, not reversed.
  for (WORD m : held) KeyEvent(m, true);
  PumpFor(30);
}

void TypeLetters(const char* s) {
  // Letter virtual-key codes equal the upper-case ASCII letters, so 'c' becomes 'C'; only
  // lower-case letters and spaces map to the intended keys.
  for (; *s; ++s) Press(*s == ' ' ? VK_SPACE : static_cast<WORD>(*s - 'a' + 'A'));
}

// The scene is parented to the form and sized to its whole client area; the root background is
// added last, so controls from Add sit on it.
void SceneWindow::MakeWindow(int left, int top, int width, int height) {
  form = classlib::New<classlib::TForm>(nullptr, 0);
  form->SetBorderStyle(classlib::TFormBorderStyle::bsNone);
  form->SetBounds(left, top, width, height);
  host = classlib::New<scene::TsgScene>(form);
  host->SetParent(form);
  host->SetBounds(0, 0, width, height);
  root = classlib::New<scene::TsgBackground>(form);
  root->Fill()->SetStyle(scene::sgBrushSolid);
  root->Fill()->SetSolidColor(0xFFFFFFFF);
  host->AddObject(root);
}

void SceneWindow::TearDown() {
  // Releases the left button far from the form first, so a test that ended mid-drag leaves no
  // pressed button for the next test.
  MouseAt(900, 900, MOUSEEVENTF_LEFTUP);
  classlib::Free(form);
}

void SceneWindow::Show() {
  form->Show();
  SetForegroundWindow(form->Handle());
  // Focus goes to the scene's own window so that key events from Press and TypeLetters reach it.
  SetFocus(host->Handle());
  UpdateWindow(host->Handle());
  PumpFor(50);
}

COLORREF SceneWindow::Pixel(int x, int y) {
  // Forces any pending paint to finish before the read, so the pixel reflects the latest state; x
  // and y are client coordinates of the scene window.
  UpdateWindow(host->Handle());
  HDC dc = GetDC(host->Handle());
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(host->Handle(), dc);
  return c;
}

}  // namespace kelm::test
