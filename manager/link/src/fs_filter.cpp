/*
 * Keeps one process-wide connection to the file-system filter's communication port and sends it
 * commands. The fltlib.dll entry points are bound on first use unless a replacement table was
 * installed with SetFltLib, and connecting and sending both go through FltLib(). ConnectFsFilter
 * must succeed before SendQuietly or SendFsFilterCommand can send, and DisconnectFsFilter closes
 * both handles. The port handle is the shared state that tells connected from not connected.
 * NotifyFsFilterOfFirstSnapshot runs the whole connect, send and disconnect cycle and keeps its
 * errors to itself.
 */
#include "link/fs_filter.h"

#include <cstring>

#include "classlib/resources.h"
#include "classlib/sysutils.h"
#include "link/system_helpers.h"
#include "texts/unit_language.h"
#include "classlib/scope_guards.h"

namespace kelm::link {

namespace {

// Set only by ConnectFsFilter and cleared by CloseIfOpen; non-null means connected.
HANDLE port = nullptr;
HANDLE completionPort = nullptr;
// Installed by SetFltLib and used in place of the system table while non-null; the caller keeps
// ownership and must keep it alive while it is installed.
const TFltLib* replacement = nullptr;

// If the DLL cannot be loaded, both entry points stay null and callers fall back to
// LastErrorResult. The module is never freed here, so bound pointers stay valid.
TFltLib BindFltLib() {
  TFltLib lib{};
  HMODULE module = LoadLibraryW(L"fltlib.dll");
  if (module == nullptr) return lib;
  lib.FilterConnectCommunicationPort =
      reinterpret_cast<decltype(lib.FilterConnectCommunicationPort)>(
          reinterpret_cast<void*>(GetProcAddress(module, "FilterConnectCommunicationPort")));
  lib.FilterSendMessage = reinterpret_cast<decltype(lib.FilterSendMessage)>(
      reinterpret_cast<void*>(GetProcAddress(module, "FilterSendMessage")));
  return lib;
}

// Used when an entry point is null: the thread's last error, or ERROR_PROC_NOT_FOUND when that is
// 0, so the result always counts as FAILED.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_PROC_NOT_FOUND);
}

[[noreturn]] void RaiseNotConnected() {
  throw classlib::Exception::CreateFmt(texts::LangText(texts::ltServiceConnectFailed),
                                       {u"vexgard"});
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

// The system table is bound once, by the function-local static, on the first call that finds no
// replacement.
const TFltLib& FltLib() {
  if (replacement != nullptr) return *replacement;
  static const TFltLib system = BindFltLib();
  return system;
}

// Returns the previous table so a caller can restore it; nullptr goes back to the system table.
const TFltLib* SetFltLib(const TFltLib* lib) {
  const TFltLib* previous = replacement;
  replacement = lib;
  return previous;
}

bool FsFilterConnected() { return port != nullptr; }

bool ConnectFsFilter() {
  // A second connect while a port is open throws the connect-failed text instead of opening
  // another port.
  if (port != nullptr) RaiseNotConnected();
  const TFltLib& lib = FltLib();
  HANDLE connected = nullptr;
  const HRESULT result = lib.FilterConnectCommunicationPort != nullptr
                             ? lib.FilterConnectCommunicationPort(kFsFilterPortName, 0, nullptr, 0,
                                                                  nullptr, &connected)
                             : LastErrorResult();
  if (FAILED(result)) {
    throw classlib::Exception::CreateFmt(texts::LangText(texts::ltServiceConnectFailedWith),
                                         {u"vexgard#", SystemMessageText(HRESULT_CODE(result))});
  }
  port = connected;
  // Nothing ever waits on this port; it is made because the service's
  // protocol expects the connection to have one.
  completionPort = CreateIoCompletionPort(port, nullptr, 0, 1);
  if (completionPort == nullptr) {
    const DWORD error = GetLastError();
    CloseIfOpen(port);  // else the next connect would find a stale port
    throw classlib::Exception::CreateFmt(texts::LangText(texts::ltServiceConnectFailedWith),
                                         {u"vexgard@", SystemMessageText(error)});
  }
  return true;
}

namespace {
// The send without the box: the first-snapshot notice runs inside the
// background refresh, where a box would bother the user and pump messages
// inside the refresh.
void SendQuietly(void* reply) {
  if (port == nullptr) RaiseNotConnected();
  FilterCommand command{1, 0};
  DWORD returned = 0;
  const TFltLib& lib = FltLib();
  const HRESULT result = lib.FilterSendMessage != nullptr
                             ? lib.FilterSendMessage(port, &command, sizeof command, reply,
                                                     kFsFilterReplyBytes, &returned)
                             : LastErrorResult();
  // The message carries the thread's last error code and its text.
  if (FAILED(result)) {
    const DWORD error = GetLastError();
    throw classlib::Exception::CreateFmt(
        texts::LangText(texts::ltServiceControlFailed),
        {u"fs Error 2025", static_cast<unsigned>(error), SystemMessageText(error)});
  }
}
}  // namespace

// Returns true only on success; on failure the message is shown as a warning and the same
// exception goes on to the caller.
bool SendFsFilterCommand(void* reply) {
  try {
    SendQuietly(reply);
    return true;
  } catch (const classlib::Exception& e) {
    ShowWarning(u"Set Engine 1 FS:" + e.Message());
    throw;
  }
}

// With nothing open this does nothing; both handles are null afterwards, so a later
// ConnectFsFilter starts afresh.
bool DisconnectFsFilter() {
  CloseIfOpen(port);
  CloseIfOpen(completionPort);
  return true;
}

void NotifyFsFilterOfFirstSnapshot() {
  try {
    ConnectFsFilter();
    uint16_t reply[kFsFilterReplyBytes / 2] = {0, 1};
    // Also when the send fails: the port must not stay open.
    classlib::TScopeExit disconnect([] { DisconnectFsFilter(); });
    SendQuietly(reply);
  } catch (const std::exception& e) {
    DebugPrint(classlib::Utf8ToWide(e.what()));
  }
}

}  // namespace kelm::link
