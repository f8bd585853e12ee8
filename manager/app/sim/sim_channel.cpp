#include "sim_channel.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <map>
#include <mutex>
#include <utility>

#include "sim_command.h"

namespace kelm::sim {
namespace {

constexpr UINT kRunJob = WM_APP + 0x51;
constexpr wchar_t kWindowClass[] = L"KelmSimChannel";

struct TChannelJob {
  std::string line;
  std::string answer;
};
using PChannelJob = std::shared_ptr<TChannelJob>;

}  // namespace

struct TSimChannel::TState {
  // The UI thread's alone.
  THandler handler;
  bool stopping = false;
  // Set before the serving thread starts, then only read.
  TSimChannelTimes times;
  HWND window = nullptr;
  SOCKET listener = INVALID_SOCKET;

  // Jobs handed to the UI thread and not yet taken by it, by number. A job
  // leaves the table when the UI thread takes it or when its client was
  // answered without it, whichever comes first; each side holds its own
  // share, so the job lives as long as either may touch it.
  std::mutex mutex;
  std::map<uint64_t, PChannelJob> pending;
  uint64_t nextJob = 0;
  SOCKET client = INVALID_SOCKET;  // the connection being served
  bool closed = false;             // the channel is going: serve nobody more
  bool winsock = false;            // WSAStartup answered, so WSACleanup is owed
};

namespace {

PChannelJob TakeJob(TSimChannel::TState& state, uint64_t number) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto found = state.pending.find(number);
  if (found == state.pending.end()) return nullptr;
  PChannelJob job = std::move(found->second);
  state.pending.erase(found);
  return job;
}

LRESULT CALLBACK ChannelWindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kRunJob) return DefWindowProcW(wnd, msg, wp, lp);
  auto* state = reinterpret_cast<TSimChannel::TState*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  // Gone from the table: its client was already answered "no answer", so
  // acting now would do what nobody will hear of.
  const PChannelJob job = TakeJob(*state, static_cast<uint64_t>(wp));
  if (!job || state->stopping) return 0;
  job->answer = state->handler(job->line);
  return 1;
}

// The UI thread's answer to a whole line, or a refusal when it does not
// come within the time.
std::string AskUiThread(TSimChannel::TState& state, const std::string& line) {
  auto job = std::make_shared<TChannelJob>();
  job->line = line;
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    number = state.nextJob++;
    state.pending.emplace(number, job);
  }
  DWORD_PTR result = 0;
  const LRESULT sent = SendMessageTimeoutW(state.window, kRunJob, static_cast<WPARAM>(number), 0,
                                           SMTO_NORMAL, state.times.commandMs, &result);
  // Whether or not the message is still queued, the job is no longer
  // offered; if the UI thread took it meanwhile, it holds its own share.
  const bool taken = !TakeJob(state, number);
  if (sent && result == 1 && taken) return job->answer;
  return "ERR the program did not answer in time\n";
}

void Serve(TSimChannel::TState& state, SOCKET client) {
  // Neither a silent client nor one that does not read holds the channel.
  const DWORD receiveMs = state.times.receiveMs;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveMs),
             sizeof receiveMs);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&receiveMs),
             sizeof receiveMs);
  std::string line;
  const TSimLineStatus status = ReadSimLine([&](char* c) { return recv(client, c, 1, 0); }, &line);
  const std::string answer =
      status == TSimLineStatus::Complete ? AskUiThread(state, line) : SimLineRefusal(status);
  send(client, answer.data(), static_cast<int>(answer.size()), 0);
  shutdown(client, SD_SEND);
}

DWORD WINAPI ServingThread(void* param) {
  // The thread's own share of the state, handed over by Listen.
  std::unique_ptr<std::shared_ptr<TSimChannel::TState>> share(
      static_cast<std::shared_ptr<TSimChannel::TState>*>(param));
  TSimChannel::TState& state = **share;
  for (;;) {
    const SOCKET client = accept(state.listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return 0;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.closed) {
        closesocket(client);
        return 0;
      }
      state.client = client;
    }
    Serve(state, client);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.client = INVALID_SOCKET;
    closesocket(client);
  }
}

}  // namespace

TSimChannel::TSimChannel(THandler handler, TSimChannelTimes times)
    : state_(std::make_shared<TState>()) {
  state_->handler = std::move(handler);
  state_->times = times;
  WNDCLASSW wc{};
  wc.lpfnWndProc = ChannelWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);  // fails harmlessly when a channel registered it before
  state_->window =
      CreateWindowW(kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (state_->window)
    SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
}

uint16_t TSimChannel::Listen() {
  WSADATA wsa;
  if (thread_ || state_->winsock || !state_->window) return 0;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
  state_->winsock = true;
  state_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (state_->listener == INVALID_SOCKET ||
      bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state_->listener, 8) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  auto* share = new std::shared_ptr<TState>(state_);
  thread_ = CreateThread(nullptr, 0, ServingThread, share, 0, nullptr);
  if (!thread_) {
    delete share;
    return 0;
  }
  return ntohs(address.sin_port);
}

TSimChannel::~TSimChannel() {
  state_->stopping = true;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    // Wakes the serving thread wherever it waits on a socket.
    if (state_->listener != INVALID_SOCKET) closesocket(state_->listener);
    if (state_->client != INVALID_SOCKET) shutdown(state_->client, SD_BOTH);
  }
  if (thread_) {
    // A job the thread is handing over meanwhile is refused here (stopping),
    // so the thread ends promptly; past the limit it is left to end alone
    // with its own share of the state.
    const ULONGLONG limit = GetTickCount64() + 10000;
    HANDLE thread = thread_;
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 100, QS_SENDMESSAGE) != WAIT_OBJECT_0 &&
           GetTickCount64() < limit) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(thread_);
  }
  if (state_->window) DestroyWindow(state_->window);
  if (state_->winsock) WSACleanup();
}

}  // namespace kelm::sim
