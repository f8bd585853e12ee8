// Writes racing a stop of the engine: the worker's last round against a
// write that read the volume as running. Every write is answered, by
// either stop request, and every answered write reads back.
#include <memory>

#include "race_fixture.h"

namespace vh::test {

void PrintTo(const StopRequest& stop, std::ostream* out) { *out << stop.name; }

namespace {

// The writer thread the spin-lock hook holds at the write queue's lock.
thread_local bool tHoldAtQueue = false;

class StopRaceTest : public RaceTest {
 protected:
  // `answered` holds within the bounded wait. A write left queued after
  // the worker ended is answered only by the filter's removal: the volume
  // is removed then (`beforeRemoval` first), so that the test still ends.
  bool AnsweredOrRemoved(const std::function<bool()>& answered,
                         const std::function<void()>& beforeRemoval = {}) {
    if (hk::testing::Eventually(answered)) return true;
    if (beforeRemoval) beforeRemoval();
    Remove(kProtectedVolume);
    return false;
  }
  bool WorkerEnded() {
    LARGE_INTEGER now{};
    return KeWaitForSingleObject(Ext()->WorkerThread, Executive, KernelMode, FALSE, &now) ==
           STATUS_SUCCESS;
  }
  std::vector<uint8_t> ReadBack(uint64_t block) {
    std::vector<uint8_t> out(kBlockBytes);
    EXPECT_EQ(ReadSectors(Device(), block * kBlockBytes, out), STATUS_SUCCESS);
    return out;
  }
};

// ------------------------------------------------------------ the window held open

// Which of the two comes first to the queue's lock once the stop has
// answered: the write that read the volume as running, or the worker's
// last round.
enum class First { kWorkersLastRound, kWrite };
struct WindowCase {
  const char* name;
  const StopRequest* stop;
  First first;
};
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class StopWindowTest : public StopRaceTest, public ::testing::WithParamInterface<WindowCase> {};

// Both threads are held short of the queue's spin lock (the writer past
// its look at the stop flag, the worker at its round after the stop) and
// let in in the chosen order.
TEST_P(StopWindowTest, TheWriteIsAnsweredAndReadsBack) {
  const WindowCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Prepare(2));
  const uint64_t block = kBase + 2;  // first written since snapshot 2: the worker copies it
  PVolumeFilterExtension volume = Ext();
  PKTHREAD worker = volume->WorkerThread;
  Gate writerGate;
  Gate workerGate;
  std::atomic<bool> workerHeld{false};
  const bool holdWorker = c.first == First::kWrite;
  hk::OnSpinLock([&](const void* lock) {
    if (lock != &volume->WriteQueueLock) return;
    if (tHoldAtQueue) {
      tHoldAtQueue = false;
      writerGate.Arrive();
    } else if (holdWorker && KeGetCurrentThread() == worker &&
               ReadShared(volume->StopFlag) != StopNone && !workerHeld.exchange(true)) {
      workerGate.Arrive();
    }
  });
  std::unique_ptr<Caller> writer;
  struct Opened {  // no thread stays held once the test ends
    Gate& a;
    Gate& b;
    ~Opened() {
      a.Open();
      b.Open();
    }
  } opened{writerGate, workerGate};
  writer = std::make_unique<Caller>([this] {
    tHoldAtQueue = true;
    std::vector<uint8_t> data = Pattern(kBlockBytes, 9);
    return Write(block * kBlockBytes, data);
  });
  ASSERT_TRUE(writerGate.WaitReached()) << "the write never reached the queue";
  Caller stopper([&c] { return SendStop(*c.stop); });
  if (c.first == First::kWorkersLastRound) {
    EXPECT_EQ(stopper.Join(), STATUS_SUCCESS);
    ASSERT_TRUE(hk::testing::Eventually([&] { return WorkerEnded(); }))
        << "the worker did not end after the stop";
    writerGate.Open();
  } else {
    ASSERT_TRUE(workerGate.WaitReached()) << "the worker's round after the stop never came";
    EXPECT_EQ(stopper.Join(), STATUS_SUCCESS);
    writerGate.Open();
    ASSERT_TRUE(hk::testing::Eventually([&] { return writer->Done() || Queued(); }));
    workerGate.Open();
  }
  const bool answered = AnsweredOrRemoved([&] { return writer->Done(); });
  hk::OnSpinLock(nullptr);
  ASSERT_TRUE(answered) << "the write was never answered";
  EXPECT_EQ(writer->Join(), STATUS_SUCCESS);
  EXPECT_EQ(ReadBack(block), Pattern(kBlockBytes, 9));
  EXPECT_EQ(Restorer(Installed()).Count(), 0u) << "the stop discards every snapshot";
}

INSTANTIATE_TEST_SUITE_P(
    WriteAtTheQueueDuringAStop, StopWindowTest,
    ::testing::Values(WindowCase{"StopVolume_WorkersLastRoundFirst", &kStopRequests[0],
                                 First::kWorkersLastRound},
                      WindowCase{"StopVolume_WriteFirst", &kStopRequests[0], First::kWrite},
                      WindowCase{"SystemControlStop_WorkersLastRoundFirst", &kStopRequests[1],
                                 First::kWorkersLastRound},
                      WindowCase{"SystemControlStop_WriteFirst", &kStopRequests[1], First::kWrite}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------ a storm beside the stop

// Writers, each on blocks of its own that need a copy, write without pause
// while a stop comes, and once more after it has answered. Unheld, the
// window is narrow: the rounds give it many chances.
class StopStormTest : public StopRaceTest, public ::testing::WithParamInterface<StopRequest> {};

constexpr int kStormWriters = 6;
constexpr uint64_t kStormBlocksEach = 32;
constexpr int kStormRounds = 30;

TEST_P(StopStormTest, EveryWriteIsAnsweredAndEveryAnsweredWriteReadsBack) {
  const StopRequest& stop = GetParam();
  for (int round = 0; round < kStormRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The writers' blocks hold data at the snapshot, so each first write
    // needs its copy and goes through the worker's queue.
    ASSERT_NO_FATAL_FAILURE(Prepare(0));
    const uint64_t first = kBase + 8;
    ASSERT_NO_FATAL_FAILURE(AllocateBlocks(first, kStormWriters * kStormBlocksEach));
    ASSERT_EQ(CreateWithIdentity(1), STATUS_SUCCESS);
    std::atomic<bool> stopAnswered{false};
    std::atomic<bool> quit{false};  // the volume is being removed
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Per writer: the seed each block got last from an answered write (0:
    // none), and how many writes failed.
    std::vector<std::vector<uint8_t>> last(kStormWriters,
                                           std::vector<uint8_t>(kStormBlocksEach, 0));
    std::vector<int> failedWrites(kStormWriters, 0);
    std::vector<std::thread> writers;
    writers.reserve(kStormWriters);
    for (int w = 0; w < kStormWriters; ++w) {
      writers.emplace_back([&, w] {
        bool counted = false;
        for (int n = 0;; ++n) {
          const bool after = stopAnswered.load();
          const uint64_t i = static_cast<uint64_t>(n) % kStormBlocksEach;
          const auto seed = static_cast<uint8_t>(1 + (w * 41 + n) % 250);
          std::vector<uint8_t> data = Pattern(kBlockBytes, seed);
          const uint64_t block = first + static_cast<uint64_t>(w) * kStormBlocksEach + i;
          if (Write(block * kBlockBytes, data) == STATUS_SUCCESS) {
            last[w][i] = seed;
          } else {
            ++failedWrites[w];
          }
          if (!counted) {
            counted = true;
            ++started;
          }
          if (after || quit) break;
        }
        ++finished;
      });
    }
    // The stop comes once every writer has had one write answered.
    const bool running = hk::testing::Eventually([&] { return started.load() == kStormWriters; });
    EXPECT_TRUE(running) << "a writer's first write was never answered";
    EXPECT_EQ(SendStop(stop), STATUS_SUCCESS);
    stopAnswered = true;
    const bool answered =
        AnsweredOrRemoved([&] { return finished.load() == kStormWriters; }, [&] { quit = true; });
    for (std::thread& t : writers) t.join();
    ASSERT_TRUE(answered) << "a write beside the stop was never answered";
    for (int w = 0; w < kStormWriters; ++w) {
      EXPECT_EQ(failedWrites[w], 0) << "writer " << w;
      for (uint64_t i = 0; i < kStormBlocksEach; ++i) {
        if (last[w][i] == 0) continue;
        const uint64_t block = first + static_cast<uint64_t>(w) * kStormBlocksEach + i;
        ASSERT_EQ(ReadBack(block), Pattern(kBlockBytes, last[w][i]))
            << "writer " << w << " block " << block;
      }
    }
    EXPECT_EQ(Restorer(Installed()).Count(), 0u) << "the stop discards every snapshot";
    if (HasFailure()) return;
    TearDown();
    SetUp();
  }
}

INSTANTIATE_TEST_SUITE_P(WritersBesideAStop, StopStormTest, ::testing::ValuesIn(kStopRequests),
                         [](const ::testing::TestParamInfo<StopRequest>& p) {
                           return p.param.selector == 0 ? std::string("StopVolume")
                                                        : std::string("SystemControlStop");
                         });

}  // namespace
}  // namespace vh::test
