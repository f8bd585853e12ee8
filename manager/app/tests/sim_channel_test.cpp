// The control channel over real connections on 127.0.0.1, with this thread
// as the program's thread: only whole lines reach it, a client has one time
// for its whole line however it trickles it, silent clients delay nobody
// else, an answer carries no control bytes but its line ends, and an answer
// that comes too late is refused while the job it was for stays alive for
// the handler (held inside the handler, or queued and never taken).
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim_channel.h"
#include "sim_command.h"

namespace kelm::sim {
namespace {

constexpr DWORD kClientLimitMs = 30000;  // generous: a client never waits longer

// One client on its own thread: connects, sends its bytes, keeps its
// sending side open when `silent` (else ends it), and reads the answer
// until the channel closes.
class TTestClient {
 public:
  TTestClient(uint16_t port, std::string bytes, bool silent)
      : port_(port), bytes_(std::move(bytes)), silent_(silent) {
    connected_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &TTestClient::Body, this, 0, nullptr);
  }
  ~TTestClient() {
    WaitForSingleObject(thread_, kClientLimitMs * 2);
    CloseHandle(thread_);
    CloseHandle(connected_);
  }
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  HANDLE Thread() const { return thread_; }
  bool WaitConnected() const { return WaitForSingleObject(connected_, kClientLimitMs) == 0; }
  bool Ended() const { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }
  // More bytes of a silent client's line, from the test's thread once
  // connected (its own thread only reads).
  void Send(const std::string& bytes) const {
    send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
  }
  // Read once the thread has ended.
  const std::string& Answer() const { return answer_; }

 private:
  static DWORD WINAPI Body(void* self) {
    static_cast<TTestClient*>(self)->Run();
    return 0;
  }
  void Run() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    socket_ = s;
    const DWORD limit = kClientLimitMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      answer_ = "(no connection)";
      SetEvent(connected_);
      closesocket(s);
      return;
    }
    SetEvent(connected_);
    if (!bytes_.empty()) send(s, bytes_.data(), static_cast<int>(bytes_.size()), 0);
    if (!silent_) shutdown(s, SD_SEND);
    char buffer[4096];
    for (int got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;)
      answer_.append(buffer, static_cast<size_t>(got));
    closesocket(s);
  }

  uint16_t port_;
  std::string bytes_;
  bool silent_;
  std::string answer_;
  SOCKET socket_ = INVALID_SOCKET;
  HANDLE connected_ = nullptr;
  HANDLE thread_ = nullptr;
};

// Runs this thread's messages until `seen` holds; false past the limit.
bool PumpUntilSeen(const std::function<bool()>& seen) {
  const ULONGLONG end = GetTickCount64() + kClientLimitMs;
  while (!seen()) {
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// The channel's clock, moved by the test. Each connection is served on a
// thread of its own, which reads the clock as it starts: the threads seen
// reading are the connections being served.
class TTestClock {
 public:
  std::function<uint64_t()> Function() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_.insert(GetCurrentThreadId());
      return now_.load();
    };
  }
  void Advance(uint64_t ms) { now_ += ms; }
  size_t Readers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_.size();
  }

 private:
  std::atomic<uint64_t> now_{1000};
  std::mutex mutex_;
  std::set<DWORD> readers_;
};

// Runs this thread's messages (the channel's jobs among them) until the
// client's thread has ended.
bool PumpUntilEnded(const TTestClient& client) {
  const ULONGLONG end = GetTickCount64() + kClientLimitMs * 2;
  HANDLE thread = client.Thread();
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    const DWORD r =
        MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

class SimChannel : public ::testing::Test {
 protected:
  void Open(const TSimChannelTimes& times) {
    channel = std::make_unique<TSimChannel>(
        [this](const std::string& line) {
          seen.push_back(line);
          if (onLine) return onLine(line);
          return "OK " + line + "\n";
        },
        times);
    port = channel->Listen();
    ASSERT_NE(port, 0);
  }
  // Lines due within 10 s on the test's clock, which only the test moves.
  void OpenOnTestClock(uint32_t maxClients = TSimChannelTimes{}.maxClients) {
    TSimChannelTimes times;
    times.receiveMs = kTestLineMs;
    times.maxClients = maxClients;
    times.clock = clock.Function();
    Open(times);
  }
  // One client's whole exchange with this thread pumping.
  std::string Exchange(const std::string& bytes) {
    TTestClient client(port, bytes, false);
    EXPECT_TRUE(PumpUntilEnded(client));
    return client.Answer();
  }

  static constexpr uint32_t kTestLineMs = 10000;
  TTestClock clock;  // outlives the channel, which reads it
  std::unique_ptr<TSimChannel> channel;
  uint16_t port = 0;
  std::vector<std::string> seen;
  std::function<std::string(const std::string&)> onLine;
};

TEST_F(SimChannel, OnlyWholeLinesReachTheProgram) {
  Open({});
  struct Case {
    std::string bytes;
    std::string answer;  // its start
    bool reaches;
  } const cases[] = {
      {"ping\n", "OK ping\n", true},
      {"ping\r\n", "OK ping\n", true},
      {"res\rtart\n", "ERR carriage return", false},
      {"restart" + std::string(600, ' ') + "now\n", "ERR line longer than 512", false},
  };
  for (const Case& c : cases) {
    seen.clear();
    const std::string answer = Exchange(c.bytes);
    EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.bytes.substr(0, 12) << ": " << answer;
    EXPECT_EQ(seen.size(), c.reaches ? 1u : 0u) << c.bytes.substr(0, 12);
  }
}

TEST_F(SimChannel, ASilentClientIsRefusedAfterItsTimeAndTheNextIsServed) {
  TSimChannelTimes times;
  times.receiveMs = 300;
  Open(times);
  // Connected first, so it is served first; it never ends its line.
  TTestClient silent(port, "pi", true);
  ASSERT_TRUE(silent.WaitConnected());
  TTestClient next(port, "ping\n", false);
  ASSERT_TRUE(PumpUntilEnded(next));
  EXPECT_EQ(next.Answer(), "OK ping\n");
  ASSERT_TRUE(PumpUntilEnded(silent));
  EXPECT_EQ(silent.Answer(), "ERR no whole line in time\n");
  EXPECT_EQ(seen, std::vector<std::string>{"ping"}) << "the half line never ran";
}

TEST_F(SimChannel, ALineHasOneTimeHoweverItsClientTricklesIt) {
  OpenOnTestClock();
  TTestClient trickling(port, "p", true);
  ASSERT_TRUE(trickling.WaitConnected());
  ASSERT_TRUE(PumpUntilSeen([&] { return clock.Readers() == 1; })) << "its line has begun";
  // A byte every 3 s: each comes well within 10 s of the one before, the
  // line's end only after 12 s.
  for (const char* more : {"i", "n", "g", "\n"}) {
    clock.Advance(3000);
    trickling.Send(more);
  }
  ASSERT_TRUE(PumpUntilEnded(trickling));
  EXPECT_EQ(trickling.Answer(), "ERR no whole line in time\n");
  EXPECT_TRUE(seen.empty()) << "the late line never ran";
}

TEST_F(SimChannel, SilentClientsDelayNoOtherClientsCommand) {
  OpenOnTestClock();
  // Connected first; none of them ever ends its line.
  std::vector<std::unique_ptr<TTestClient>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<TTestClient>(port, "pi", true));
    ASSERT_TRUE(silent.back()->WaitConnected());
  }
  ASSERT_TRUE(PumpUntilSeen([&] { return clock.Readers() == silent.size(); }))
      << "their lines have begun";
  TTestClient fast(port, "ping\n", false);
  ASSERT_TRUE(PumpUntilEnded(fast));
  EXPECT_EQ(fast.Answer(), "OK ping\n");
  for (const auto& client : silent) EXPECT_FALSE(client->Ended()) << "answered before its time";
  // Their time runs out on the channel's clock alone.
  clock.Advance(kTestLineMs + 1);
  for (const auto& client : silent) {
    ASSERT_TRUE(PumpUntilEnded(*client));
    EXPECT_EQ(client->Answer(), "ERR no whole line in time\n");
  }
  EXPECT_EQ(seen, std::vector<std::string>{"ping"});
}

TEST_F(SimChannel, AClientBeyondTheServedOnesIsRefusedAtOnce) {
  OpenOnTestClock(2);
  TTestClient first(port, "pi", true), second(port, "pi", true);
  ASSERT_TRUE(PumpUntilSeen([&] { return clock.Readers() == 2; })) << "both are being served";
  EXPECT_EQ(Exchange("ping\n"), "ERR too many clients\n");
  clock.Advance(kTestLineMs + 1);
  ASSERT_TRUE(PumpUntilEnded(first));
  ASSERT_TRUE(PumpUntilEnded(second));
  EXPECT_EQ(Exchange("ping\n"), "OK ping\n") << "served again once they have gone";
  EXPECT_EQ(seen, std::vector<std::string>{"ping"});
}

TEST_F(SimChannel, AnAnswerCarriesItsLineEndsAndNoOtherControlByte) {
  Open({});
  onLine = [](const std::string&) {
    static const char kAnswer[] = "OK a\0b\r\nc\td\x7F\x1B[2J caf\xC3\xA9\nrows\n";
    return std::string(kAnswer, sizeof kAnswer - 1);
  };
  EXPECT_EQ(Exchange("text x\n"), "OK a\\x00b\\x0D\nc\\x09d\\x7F\\x1B[2J caf\xC3\xA9\nrows\n");
}

TEST_F(SimChannel, ALateAnswerIsRefusedAndItsJobOutlivesTheWait) {
  TSimChannelTimes times;
  times.commandMs = 3000;  // well past the moment this thread takes the job
  Open(times);
  // Held inside the handler until its client has read its refusal and
  // ended: the handler then writes its answer into the job the serving
  // thread gave up on.
  HANDLE heldClient = nullptr;
  onLine = [&](const std::string& line) {
    if (line == "hold") {
      EXPECT_EQ(WaitForSingleObject(heldClient, kClientLimitMs), WAIT_OBJECT_0);
    }
    return "OK " + std::string(4000, 'x') + "\n";
  };
  {
    TTestClient held(port, "hold\n", false);
    heldClient = held.Thread();
    ASSERT_TRUE(PumpUntilEnded(held));
    EXPECT_EQ(held.Answer(), "ERR the program did not answer in time\n");
  }
  onLine = nullptr;

  // Not taken at all before its client was refused: this thread does not
  // run its messages meanwhile, and the queued job must not run later.
  {
    TTestClient unanswered(port, "restart\n", false);
    ASSERT_EQ(WaitForSingleObject(unanswered.Thread(), kClientLimitMs), WAIT_OBJECT_0);
    EXPECT_EQ(unanswered.Answer(), "ERR the program did not answer in time\n");
  }
  EXPECT_EQ(Exchange("ping\n"), "OK ping\n") << "the channel still serves";
  EXPECT_EQ(seen, (std::vector<std::string>{"hold", "ping"})) << "the refused restart never ran";
}

}  // namespace
}  // namespace kelm::sim
