#include "sim_channel.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "sim_command.h"

namespace kelm::sim {
namespace {

constexpr UINT kRunJob = WM_APP + 0x51;
constexpr wchar_t kWindowClass[] = L"KelmSimChannel";
// A serving thread looks at its line's clock at least this often while its
// client is silent, so a clock moved on (by a test) is seen without a byte.
constexpr uint64_t kClockLookMs = 100;

struct TChannelJob {
  std::string line;
  std::string answer;
};
using PChannelJob = std::shared_ptr<TChannelJob>;

}  // namespace

struct TSimChannel::TState {
  ~TState() {
    if (allServed) CloseHandle(allServed);
    if (winsock) WSACleanup();
  }

  // The UI thread's alone.
  THandler handler;
  bool stopping = false;
  // Set before the serving threads start, then only read.
  TSimChannelTimes times;
  HWND window = nullptr;
  SOCKET listener = INVALID_SOCKET;
  bool winsock = false;  // WSAStartup answered, so WSACleanup is owed (by the last share)
  // Set while no thread of the channel runs: the listener's and every
  // connection's have ended.
  HANDLE allServed = nullptr;

  // Jobs handed to the UI thread and not yet taken by it, by number. A job
  // leaves the table when the UI thread takes it or when its client was
  // answered without it, whichever comes first; each side holds its own
  // share, so the job lives as long as either may touch it.
  std::mutex mutex;
  std::map<uint64_t, PChannelJob> pending;
  uint64_t nextJob = 0;
  std::set<SOCKET> clients;  // the connections being served
  int threads = 0;           // the channel's threads still running
  bool closed = false;       // the channel is going: serve nobody more

  uint64_t Now() const { return times.clock ? times.clock() : GetTickCount64(); }
};

namespace {

using PState = std::shared_ptr<TSimChannel::TState>;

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
// come within the time. Serving threads ask side by side; the UI thread
// answers them one at a time.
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

// The client's next byte of a line due by `deadline` on the channel's
// clock: 1 with it, 0 at the client's end of sending, -1 once the line's
// time is up (a byte arriving after it too) or the connection failed.
int ReceiveByte(const TSimChannel::TState& state, SOCKET client, uint64_t deadline, char* c) {
  for (;;) {
    const uint64_t now = state.Now();
    if (now >= deadline) return -1;
    const uint64_t waitMs = std::min(deadline - now, kClockLookMs);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(client, &readable);
    timeval wait{0, static_cast<long>(waitMs * 1000)};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    // The socket does not block: a readiness with nothing behind it costs
    // a look, not the rest of the line's time.
    const int got = recv(client, c, 1, 0);
    if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
    if (got == 1 && state.Now() >= deadline) return -1;
    return got == 1 ? 1 : (got == 0 ? 0 : -1);
  }
}

void Serve(TSimChannel::TState& state, SOCKET client) {
  // One time for the whole line, from the connection: a client that
  // trickles its bytes gets no more than a silent one.
  const uint64_t deadline = state.Now() + state.times.receiveMs;
  u_long nonBlocking = 1;
  ioctlsocket(client, FIONBIO, &nonBlocking);
  std::string line;
  const TSimLineStatus status =
      ReadSimLine([&](char* c) { return ReceiveByte(state, client, deadline, c); }, &line);
  // The answer goes whole, blocking: a client that does not read it holds
  // only its own thread, and that for a limited time.
  nonBlocking = 0;
  ioctlsocket(client, FIONBIO, &nonBlocking);
  const DWORD sendMs = state.times.receiveMs;
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendMs),
             sizeof sendMs);
  const std::string answer = EscapeControlBytes(
      status == TSimLineStatus::Complete ? AskUiThread(state, line) : SimLineRefusal(status), true);
  send(client, answer.data(), static_cast<int>(answer.size()), 0);
  shutdown(client, SD_SEND);
}

// A channel's thread ends: the last one to end tells the channel's end.
void ThreadEnded(TSimChannel::TState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  if (--state.threads == 0) SetEvent(state.allServed);
}

struct TConnection {
  PState state;
  SOCKET client;
};

DWORD WINAPI ConnectionThread(void* param) {
  const std::unique_ptr<TConnection> connection(static_cast<TConnection*>(param));
  TSimChannel::TState& state = *connection->state;
  Serve(state, connection->client);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.clients.erase(connection->client);
    closesocket(connection->client);
  }
  ThreadEnded(state);
  return 0;
}

// Serves the client on a thread of its own, or refuses it at once when
// the channel is going or already serves as many as it may.
void Admit(const PState& share, SOCKET client) {
  TSimChannel::TState& state = *share;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.closed) {
    closesocket(client);
    return;
  }
  if (state.clients.size() >= state.times.maxClients) {
    lock.unlock();
    static constexpr char kBusy[] = "ERR too many clients\n";
    send(client, kBusy, static_cast<int>(sizeof kBusy - 1), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
    return;
  }
  auto* connection = new TConnection{share, client};
  state.clients.insert(client);
  ++state.threads;
  ResetEvent(state.allServed);
  HANDLE thread = CreateThread(nullptr, 0, ConnectionThread, connection, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
    return;
  }
  state.clients.erase(client);
  --state.threads;
  lock.unlock();
  delete connection;
  closesocket(client);
}

DWORD WINAPI ListeningThread(void* param) {
  // The thread's own share of the state, handed over by Listen.
  const std::unique_ptr<PState> share(static_cast<PState*>(param));
  for (;;) {
    const SOCKET client = accept((*share)->listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) break;
    Admit(*share, client);
  }
  ThreadEnded(**share);
  return 0;
}

}  // namespace

TSimChannel::TSimChannel(THandler handler, TSimChannelTimes times)
    : state_(std::make_shared<TState>()) {
  state_->handler = std::move(handler);
  state_->times = std::move(times);
  state_->allServed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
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
  if (listening_ || state_->winsock || !state_->window || !state_->allServed) return 0;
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
      listen(state_->listener, SOMAXCONN) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  auto* share = new PState(state_);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->threads;
    ResetEvent(state_->allServed);
  }
  HANDLE thread = CreateThread(nullptr, 0, ListeningThread, share, 0, nullptr);
  if (!thread) {
    delete share;
    ThreadEnded(*state_);
    return 0;
  }
  CloseHandle(thread);
  listening_ = true;
  return ntohs(address.sin_port);
}

TSimChannel::~TSimChannel() {
  state_->stopping = true;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
    // Wakes every thread of the channel wherever it waits on a socket.
    if (state_->listener != INVALID_SOCKET) closesocket(state_->listener);
    for (const SOCKET client : state_->clients) shutdown(client, SD_BOTH);
  }
  if (state_->allServed) {
    // A job a thread is handing over meanwhile is refused here (stopping),
    // so the threads end promptly; past the limit they are left to end
    // alone, each with its own share of the state.
    const ULONGLONG limit = GetTickCount64() + 10000;
    HANDLE served = state_->allServed;
    while (MsgWaitForMultipleObjects(1, &served, FALSE, 100, QS_SENDMESSAGE) != WAIT_OBJECT_0 &&
           GetTickCount64() < limit) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
  if (state_->window) DestroyWindow(state_->window);
}

}  // namespace kelm::sim
