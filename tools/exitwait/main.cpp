// exitwait CODEFILE PROGRAM [ARGS...]: runs PROGRAM under Wine as a child
// process, waits for it, writes the exit code Windows reports for it
// (GetExitCodeProcess, in decimal) to CODEFILE and ends with that code.
//
// Once a Wine process's last thread has ended, Wine's server gives its Unix
// side one second to be gone and then sends SIGKILL: on a loaded machine a
// program that exited cleanly can reach the shell as signal 9. The code in
// CODEFILE is the program's own, however either Unix process ended, which
// is why it is written to a file before this program returns.
//
// The child shares this program's standard handles and folder. It sits
// alone in a job that ends it when this program ends (a killed waiter
// leaves no child behind); its own children break away from the job, as
// Wine's desktop process, started by whichever program first needs it,
// must outlive the test that started it.
//
// Exit codes of its own: 125 usage, 126 PROGRAM could not be started or
// waited for, 124 CODEFILE could not be written (each with its reason on
// standard error, and then CODEFILE is not written).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kUsage = 125;
constexpr int kNotStarted = 126;
constexpr int kNotRecorded = 124;

// One argument as the C run-time's parser reads it back: quoted when it
// holds a blank or a quote or is empty, backslashes doubled only before a
// quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

void Fail(const char* what, const std::wstring& name) {
  std::fprintf(stderr, "exitwait: %s %ls: error %lu\n", what, name.c_str(), GetLastError());
}

// An inheritable copy of a standard handle, or null where there is none.
HANDLE InheritableStd(DWORD which) {
  HANDLE h = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Written whole, then renamed: a reader sees the code or no file.
bool Record(const std::wstring& file, DWORD code) {
  const std::wstring part = file + L".part";
  FILE* f = _wfopen(part.c_str(), L"wb");
  if (!f) return false;
  const bool written = std::fprintf(f, "%lu\n", code) > 0;
  if (std::fclose(f) != 0 || !written) return false;
  return MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: exitwait CODEFILE PROGRAM [ARGS...]\n");
    return kUsage;
  }
  std::wstring command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? L" " : L"") + Quoted(argv[i]);

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = InheritableStd(STD_INPUT_HANDLE);
  si.hStdOutput = InheritableStd(STD_OUTPUT_HANDLE);
  si.hStdError = InheritableStd(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job; no console of its own (a new one
  // would be a window on the desktop the tests share): it writes to ours.
  if (!CreateProcessW(argv[2], command.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    Fail("cannot start", argv[2]);
    return kNotStarted;
  }
  if (job) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(pi.hProcess, &code)) {
    Fail("cannot wait for", argv[2]);
    return kNotStarted;
  }
  if (!Record(argv[1], code)) {
    Fail("cannot write the exit code to", argv[1]);
    return kNotRecorded;
  }
  std::fflush(stdout);
  return static_cast<int>(code);
}

}  // namespace

// The C run-time's wide arguments (-municode): no shell32, whose load (and
// the user32 and gdi32 it brings) would cost every test's start.
int wmain(int argc, wchar_t** argv) { return Run(argc, argv); }
