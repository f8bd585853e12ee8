// exitwait as the Wine session runs it: the code Windows reports for the
// child reaches the file and the waiter's own exit, the child's arguments
// and output pass through unchanged, a program that cannot start records
// nothing, and the job ends the child with a killed waiter but lets the
// child's own children live on. This program is also the child
// (--child ...).
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring ToWindowsPath(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring WaiterPath() { return ToWindowsPath(L"Z:" EXITWAIT_EXE); }

std::wstring SelfPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Limits stretched by the run's time factor.
DWORD ScaledMs(DWORD ms) {
  const char* text = std::getenv("VH_TIME_SCALE");
  const double factor = text ? std::atof(text) : 1.0;
  return factor > 1.0 ? static_cast<DWORD>(ms * factor) : ms;
}

std::wstring TempFile(const wchar_t* stem) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + stem + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

std::string ReadAll(const std::wstring& file) {
  std::string text;
  if (FILE* f = _wfopen(file.c_str(), L"rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

bool Exists(const std::wstring& file) {
  return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

struct Waiter {
  PROCESS_INFORMATION info{};
  std::wstring codeFile = TempFile(L"exitwait_code");

  Waiter() { DeleteFileW(codeFile.c_str()); }
  ~Waiter() {
    if (info.hProcess) {
      TerminateProcess(info.hProcess, 1);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
    DeleteFileW(codeFile.c_str());
  }
  // The waiter on PROGRAM with the (already quoted) tail; its standard
  // output into `output` when given.
  bool Start(const std::wstring& program, const std::wstring& tail, HANDLE output = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (output) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdOutput = output;
      si.hStdError = output;
    }
    std::wstring cmd = Quote(WaiterPath()) + L" " + Quote(codeFile) + L" " + Quote(program) +
                       (tail.empty() ? L"" : L" " + tail);
    return CreateProcessW(WaiterPath().c_str(), cmd.data(), nullptr, nullptr, output != nullptr, 0,
                          nullptr, nullptr, &si, &info) != FALSE;
  }
  // Its exit code once it ended within the limit, else STILL_ACTIVE.
  DWORD WaitExit(DWORD ms = 30000) {
    if (WaitForSingleObject(info.hProcess, ScaledMs(ms)) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

// A process by the id a child wrote, or null.
HANDLE OpenById(const std::string& id) {
  return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                     static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10)));
}

// The id a child writes to FILE, once it is there.
std::string AwaitId(const std::wstring& file) {
  const DWORD end = GetTickCount() + ScaledMs(30000);
  std::string text;
  while ((text = ReadAll(file)).empty() && GetTickCount() < end) Sleep(20);
  return text;
}

TEST(ExitWaitTest, RecordsAndReturnsTheCodeWindowsReports) {
  const DWORD cases[] = {0, 3, 255, 263, 0xC0000005};
  for (DWORD code : cases) {
    SCOPED_TRACE(code);
    Waiter w;
    ASSERT_TRUE(w.Start(SelfPath(), L"--child exit " + std::to_wstring(code)));
    EXPECT_EQ(w.WaitExit(), code);
    EXPECT_EQ(ReadAll(w.codeFile), std::to_string(code) + "\n");
  }
}

TEST(ExitWaitTest, PassesArgumentsAndOutputUnchanged) {
  // Each argument as the waiter's command line carries it, and as the
  // child must receive it.
  const struct {
    const wchar_t* written;
    const wchar_t* arg;
  } args[] = {
      {L"plain", L"plain"},
      {L"\"two words\"", L"two words"},
      {L"\"\"", L""},
      {L"quote\\\"in", L"quote\"in"},
      {L"\"trailing\\\\\"", L"trailing\\"},
      {L"a\\\\\\\"b", L"a\\\"b"},
      {L"\"end \\\\\\\\\"", L"end \\\\"},
      {L"\"tab\tand\\ slash\"", L"tab\tand\\ slash"},
      {L"C:\\dir\\", L"C:\\dir\\"},
  };
  const std::wstring argsFile = TempFile(L"exitwait_args");
  const std::wstring outFile = TempFile(L"exitwait_out");
  std::wstring tail = L"--child args " + Quote(argsFile);
  std::string expected;
  for (const auto& a : args) {
    tail += std::wstring(L" ") + a.written;
    char narrow[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, a.arg, -1, narrow, sizeof narrow, nullptr, nullptr);
    expected += std::string("<") + narrow + ">\n";
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  Waiter w;
  ASSERT_TRUE(w.Start(SelfPath(), tail, out));
  CloseHandle(out);
  EXPECT_EQ(w.WaitExit(), 0u);
  EXPECT_EQ(ReadAll(argsFile), expected);
  // The child writes in text mode, as a console program does.
  EXPECT_EQ(ReadAll(outFile), "child: 9 arguments\r\n");
  DeleteFileW(argsFile.c_str());
  DeleteFileW(outFile.c_str());
}

TEST(ExitWaitTest, AProgramThatCannotStartRecordsNothing) {
  const std::wstring missing = TempFile(L"exitwait_missing") + L".exe";
  Waiter w;
  ASSERT_TRUE(w.Start(missing, L""));
  EXPECT_EQ(w.WaitExit(), 126u);
  EXPECT_FALSE(Exists(w.codeFile));
}

// A waiter killed (a test's time limit, the scenario's clean-up) takes its
// child along; what the child started itself lives on.
TEST(ExitWaitTest, AKilledWaiterEndsItsChildButNotTheChildsChildren) {
  const std::wstring ids = TempFile(L"exitwait_ids");
  DeleteFileW(ids.c_str());
  Waiter w;
  ASSERT_TRUE(w.Start(SelfPath(), L"--child spawn " + Quote(ids)));
  const std::string both = AwaitId(ids);
  const size_t space = both.find(' ');
  ASSERT_NE(space, std::string::npos) << both;
  HANDLE child = OpenById(both.substr(0, space));
  HANDLE grandchild = OpenById(both.substr(space + 1));
  ASSERT_TRUE(child && grandchild);
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  TerminateProcess(w.info.hProcess, 137);
  EXPECT_EQ(w.WaitExit(), 137u);
  EXPECT_EQ(WaitForSingleObject(child, ScaledMs(30000)), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(Exists(w.codeFile));
  TerminateProcess(grandchild, 0);
  CloseHandle(child);
  CloseHandle(grandchild);
  DeleteFileW(ids.c_str());
}

// ---- the child

int ChildMain(int argc, wchar_t** argv) {
  const std::wstring mode = argv[2];
  if (mode == L"exit" && argc == 4) ExitProcess(std::wcstoul(argv[3], nullptr, 10));
  if (mode == L"args" && argc >= 4) {
    FILE* f = _wfopen(argv[3], L"wb");
    if (!f) return 2;
    for (int i = 4; i < argc; ++i) {
      char narrow[256] = {};
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, narrow, sizeof narrow, nullptr, nullptr);
      std::fprintf(f, "<%s>\n", narrow);
    }
    std::fclose(f);
    std::printf("child: %d arguments\n", argc - 4);
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"spawn" && argc == 4) {
    // A child of its own, then both ids in one write; then it waits to be
    // ended.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = Quote(SelfPath()) + L" --child sleep";
    if (!CreateProcessW(SelfPath().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
      return 2;
    const std::wstring part = std::wstring(argv[3]) + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f) return 2;
    std::fprintf(f, "%lu %lu", GetCurrentProcessId(), pi.dwProcessId);
    std::fclose(f);
    MoveFileExW(part.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING);
    Sleep(INFINITE);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (wargv && wargc >= 3 && std::wstring(wargv[1]) == L"--child") return ChildMain(wargc, wargv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
