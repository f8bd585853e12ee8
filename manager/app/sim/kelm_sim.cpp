// KelmSim.exe: Kelm's application library unchanged, on the engine hosted in
// this process over a kept machine. Only the system's boundaries differ:
// the device (the hosted engine), the restart (end-session messages, the
// engine's shutdown, the process ends and the next start boots on what
// persisted), the clock (the machine's offset) and the shell (logged).
// A control channel on 127.0.0.1 lets scripts and people ask what shows and
// act as the system around the program would (kelm-sim.sh).
//   KelmSim.exe --machine FOLDER [--new]
// The channel's port is written to FOLDER\channel.port once it listens; the
// log is FOLDER\kelmsim.log (every message box's text among the rest). Exit
// codes: 0 the program ended, 1 a start-up refusal or a start whose windows
// could not be made (the engine shut down after it), 2 the machine was
// refused, 3 Windows restarted, 4 the engine's shutdown left something
// behind.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
// The scene's objects have a FindResource of their own.
#undef FindResource

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "app/kelm_startup.h"
#include "app/unit_snapshot.h"
#include "classlib/datetime.h"
#include "classlib/dialogs.h"
#include "classlib/forms.h"
#include "link/engine_client.h"
#include "link/system_seams.h"
#include "scene/sg_primitives.h"
#include "scene/sg_scene.h"
#include "scene/sg_visual.h"
#include "scenectrls/sg_memo.h"
#include "sim_channel.h"
#include "sim_command.h"
#include "sim_machine.h"

namespace kelm::sim {
namespace {

constexpr UINT kRestartNow = WM_APP + 0x52;

enum TSimExit : int { kExitRan = 0, kExitRefused = 2, kExitRestarted = 3, kExitLeaks = 4 };

std::string g_folder;
// The program thread's own window for the restart, posted to from the
// system's boundary and the channel's command alike.
HWND g_systemWindow = nullptr;
std::unique_ptr<TSimChannel> g_channel;
bool g_restarting = false;

std::string Narrow(const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

void Log(const std::string& line) {
  if (FILE* f = std::fopen((g_folder + "\\kelmsim.log").c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

app::TfrmManager* MainForm() {
  return classlib::Application ? dynamic_cast<app::TfrmManager*>(classlib::Application->MainForm())
                               : nullptr;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
}

// ---- the system's boundaries

BOOL WINAPI SimExitWindowsEx(UINT flags, DWORD) {
  Log("system: ExitWindowsEx flags " + std::to_string(flags) + ": Windows restarts");
  PostMessageW(g_systemWindow, kRestartNow, 0, 0);
  return TRUE;
}

BOOL WINAPI SimShellExecuteExW(SHELLEXECUTEINFOW* info) {
  std::u16string file;
  if (info && info->lpFile) file = reinterpret_cast<const char16_t*>(info->lpFile);
  Log("shell: open " + Narrow(file));
  return TRUE;
}

// Every box the program shows, logged before it shows: a start that ends
// in a box tells the log why, which a script can read while the box waits.
classlib::TMessageBoxFunc g_systemBox = nullptr;
int LoggedBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags) {
  Log("box: " + Narrow(caption) + ": " + EscapeControlBytes(Narrow(text), false));
  return g_systemBox(owner, text, caption, flags);
}

UINT WINAPI SimWinExec(LPCSTR commandLine, UINT) {
  Log(std::string("shell: run ") + (commandLine ? commandLine : ""));
  return 33;  // above 31: started
}

// The machine's clock: the system's moved by the kept offset, as local time.
classlib::TSystemTime SimLocalTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart += static_cast<uint64_t>(ClockOffsetSeconds() * 10000000);
  FILETIME moved{ticks.LowPart, ticks.HighPart};
  FILETIME local;
  SYSTEMTIME st{};
  FileTimeToLocalFileTime(&moved, &local);
  FileTimeToSystemTime(&local, &st);
  return {st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
          st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

BOOL CALLBACK EndSessionProc(HWND wnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid != GetCurrentProcessId() || wnd == g_systemWindow) return TRUE;
  // As Windows does at a restart: every window is asked, then told; a
  // program's answer does not stop a forced restart.
  SendMessageW(wnd, WM_QUERYENDSESSION, 0, 0);
  SendMessageW(wnd, WM_ENDSESSION, TRUE, 0);
  return TRUE;
}

void RestartWindows() {
  if (g_restarting) return;
  g_restarting = true;
  Log("restart: end-session messages");
  EnumWindows(EndSessionProc, 0);
  // Windows ends the processes after the end-session messages.
  classlib::Application->Terminate();
}

// ---- what the channel's commands see and do (on the program's thread)

// A named component of the forms on screen: a shown dialog's before the
// main window's (both have a close button and an info text).
classlib::TComponent* FindNamed(const std::string& name) {
  app::TfrmManager* main = MainForm();
  for (int i = 0; classlib::Screen && i < classlib::Screen->FormCount(); ++i) {
    classlib::TCustomForm* form = classlib::Screen->Forms(i);
    if (form == main || !form->HandleAllocated() || !IsWindowVisible(form->Handle())) continue;
    if (classlib::TComponent* found = form->FindComponent(name)) return found;
  }
  return main ? main->FindComponent(name) : nullptr;
}

BOOL CALLBACK FindTrayProc(HWND wnd, LPARAM lp) {
  wchar_t cls[64] = {};
  wchar_t title[64] = {};
  GetClassNameW(wnd, cls, 64);
  GetWindowTextW(wnd, title, 64);
  if (!IsWindowVisible(wnd)) return TRUE;
  if (wcscmp(cls, L"Shell_TrayWnd") != 0 && wcscmp(title, L"Wine System Tray") != 0) return TRUE;
  *reinterpret_cast<HWND*>(lp) = wnd;
  return FALSE;
}

bool WhereOf(const std::string& name, RECT* rect) {
  if (name == "main") {
    app::TfrmManager* form = MainForm();
    return form && form->HandleAllocated() && GetWindowRect(form->Handle(), rect);
  }
  if (name == "tray") {
    // The notification area's icons: the client area of the system's
    // visible tray window (Wine draws its own, with a caption, while it
    // holds icons).
    HWND tray = nullptr;
    EnumWindows(FindTrayProc, reinterpret_cast<LPARAM>(&tray));
    if (!tray || !GetClientRect(tray, rect)) return false;
    MapWindowPoints(tray, nullptr, reinterpret_cast<POINT*>(rect), 2);
    return true;
  }
  classlib::TComponent* found = FindNamed(name);
  if (auto* control = dynamic_cast<classlib::TWinControl*>(found))
    return control->HandleAllocated() && GetWindowRect(control->Handle(), rect);
  auto* visual = dynamic_cast<scene::TsgVisualObject*>(found);
  if (!visual || !visual->Scene()) return false;
  auto* host = dynamic_cast<classlib::TWinControl*>(visual->Scene()->GetComponent());
  if (!host || !host->HandleAllocated()) return false;
  const scene::TsgRect r = visual->GetAbsoluteRect();
  POINT topLeft{static_cast<LONG>(r.Left), static_cast<LONG>(r.Top)};
  POINT bottomRight{static_cast<LONG>(r.Right), static_cast<LONG>(r.Bottom)};
  ClientToScreen(host->Handle(), &topLeft);
  ClientToScreen(host->Handle(), &bottomRight);
  *rect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  return true;
}

BOOL CALLBACK ListWindowProc(HWND wnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(wnd)) return TRUE;
  wchar_t cls[64] = {};
  wchar_t title[256] = {};
  GetClassNameW(wnd, cls, 64);
  GetWindowTextW(wnd, title, 256);
  RECT r{};
  GetWindowRect(wnd, &r);
  // A message box's text after its rectangle.
  wchar_t text[1024] = {};
  if (wcscmp(cls, L"#32770") == 0) GetDlgItemTextW(wnd, 0xFFFF, text, 1024);
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  auto* out = reinterpret_cast<std::string*>(lp);
  *out += Narrow(reinterpret_cast<const char16_t*>(cls)) + "|" +
          Narrow(reinterpret_cast<const char16_t*>(title)) + "|" + RectText(r) + "|" +
          Narrow(reinterpret_cast<const char16_t*>(text)) + "\n";
  return TRUE;
}

std::string RowsAsShown() {
  app::TfrmManager* form = MainForm();
  if (!form) return std::string();
  std::string rows;
  app::TLazyStringTree* tree = form->SnapshotTree;
  // Each row: where it shows on the screen (empty when it does not), then
  // its four cells.
  for (app::PLazyNode n = tree->GetFirst(); n; n = tree->GetNext(n)) {
    RECT r = tree->GetDisplayRect(n, -1, false);
    if (tree->HandleAllocated() && r.right > r.left)
      MapWindowPoints(tree->Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
    else
      r = RECT{};
    rows += RectText(r);
    for (int c = 0; c < 4; ++c) rows += "|" + Narrow(tree->GetText(n, c));
    rows += "\n";
  }
  return rows;
}

// The answer to one parsed command: "OK" or "ERR reason" on the first
// line, then what was asked for.
std::string Run(const TSimCommand& command) {
  std::string why;
  switch (command.kind) {
    case TSimCommandKind::Ping:
      return "OK\n";
    case TSimCommandKind::Where: {
      RECT r{};
      if (!WhereOf(command.name, &r)) return "ERR no such control on screen\n";
      return "OK " + RectText(r) + "\n";
    }
    case TSimCommandKind::Windows: {
      std::string list;
      EnumWindows(ListWindowProc, reinterpret_cast<LPARAM>(&list));
      return "OK\n" + list;
    }
    case TSimCommandKind::Rows:
      return "OK\n" + RowsAsShown();
    case TSimCommandKind::Text: {
      classlib::TComponent* found = FindNamed(command.name);
      // One line, whatever line breaks the text holds.
      if (auto* text = dynamic_cast<scene::TsgText*>(found))
        return "OK " + EscapeControlBytes(Narrow(text->Text()), false) + "\n";
      if (auto* memo = dynamic_cast<scenectrls::TsgMemo*>(found))
        return "OK " + EscapeControlBytes(Narrow(memo->Text()), false) + "\n";
      return "ERR no such text\n";
    }
    case TSimCommandKind::Engine:
      return "OK\n" + EngineView();
    case TSimCommandKind::Write:
      if (!ProgramWrites(command.name, static_cast<uint32_t>(command.number), &why))
        return "ERR " + why + "\n";
      Log("program: wrote " + std::to_string(command.number) + " MB to " + command.name);
      return "OK\n";
    case TSimCommandKind::Check:
      return ProgramFileIntact(command.name, static_cast<uint32_t>(command.number))
                 ? "OK intact\n"
                 : "OK changed\n";
    case TSimCommandKind::Clock:
      if (!MoveClock(command.number, &why)) return "ERR " + why + "\n";
      Log("clock: moved by " + std::to_string(command.number) + " s");
      return "OK " + std::to_string(ClockOffsetSeconds()) + "\n";
    case TSimCommandKind::Restored: {
      std::string fingerprint;
      if (!RestoredFiles(static_cast<uint32_t>(command.number), &fingerprint, &why))
        return "ERR " + why + "\n";
      return "OK " + fingerprint + "\n";
    }
    case TSimCommandKind::Restart:
      PostMessageW(g_systemWindow, kRestartNow, 0, 0);
      return "OK\n";
  }
  return "ERR unknown command\n";
}

LRESULT CALLBACK SystemWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRestartNow) {
    RestartWindows();
    return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

// Listens on a free port of 127.0.0.1 and says which in channel.port
// (written whole, then renamed, so a reader never sees half of it).
bool StartChannel() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = SystemWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KelmSimSystem";
  RegisterClassW(&wc);
  g_systemWindow = CreateWindowW(L"KelmSimSystem", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
  if (!g_systemWindow) return false;
  g_channel = std::make_unique<TSimChannel>([](const std::string& line) {
    TSimCommand command;
    std::string why;
    return ParseSimCommand(line, &command, &why) ? Run(command) : "ERR " + why + "\n";
  });
  const uint16_t listening = g_channel->Listen();
  if (listening == 0) return false;
  const std::string port = std::to_string(listening);
  const std::string file = g_folder + "\\channel.port";
  if (FILE* f = std::fopen((file + ".new").c_str(), "wb")) {
    std::fprintf(f, "%s\n", port.c_str());
    std::fclose(f);
  }
  if (!MoveFileExA((file + ".new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  Log("channel: listening on 127.0.0.1:" + port);
  return true;
}

void StopChannel() {
  DeleteFileA((g_folder + "\\channel.port").c_str());
  g_channel.reset();
}

}  // namespace

int Main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--new") create = true;
    if (arg == L"--machine" && i + 1 < argc)
      g_folder = Narrow(reinterpret_cast<const char16_t*>(argv[++i]));
  }
  LocalFree(argv);
  if (g_folder.empty()) {
    MessageBoxW(nullptr, L"KelmSim.exe --machine FOLDER [--new]", L"KelmSim", MB_ICONERROR);
    return kExitRefused;
  }

  link::SystemSeams() = link::TSystemSeams{SimExitWindowsEx, SimShellExecuteExW, SimWinExec};
  g_systemBox = classlib::SetMessageBoxFunc(LoggedBox);
  classlib::SetLocalTimeFunc(SimLocalTime);
  app::TStartupHooks hooks;
  // The single-instance checks have passed: this start owns the machine.
  hooks.AfterInstanceChecks = [&] {
    std::string why;
    if (!OpenMachine(g_folder, create, &why)) {
      Log("machine refused: " + why);
      std::fprintf(stderr, "KelmSim: the machine in %s is refused: %s\n", g_folder.c_str(),
                   why.c_str());
      // Nothing was booted; the start ends here, as Windows would not boot.
      ExitProcess(kExitRefused);
    }
    Log("boot: the engine runs on the kept machine");
  };
  hooks.BeforeLoop = [&] {
    if (!StartChannel()) Log("channel: not started");
  };
  const app::TStartupResult result = app::RunManager(hooks);
  // A refusal came before the engine booted; a start without windows after.
  const bool booted = result == app::TStartupResult::Ran || result == app::TStartupResult::NoWindow;
  if (!booted) return app::ExitCode(result);
  if (result == app::TStartupResult::NoWindow) Log("start-up: the program's windows were not made");
  StopChannel();
  const std::string leaks = ShutDownMachine();
  Log(leaks.empty() ? "shutdown: clean" : "shutdown: left behind: " + leaks);
  if (!leaks.empty()) return kExitLeaks;
  if (result == app::TStartupResult::NoWindow) return app::ExitCode(result);
  return g_restarting ? kExitRestarted : kExitRan;
}

}  // namespace kelm::sim

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kelm::sim::Main(); }
