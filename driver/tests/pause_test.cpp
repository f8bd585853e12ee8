// The engine lock and the pause handshake with a volume worker, under real
// threads. The worker here follows the volume worker's loop: a wake event
// with a one-second tick, and a pause check before each request.
#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "engine_lock.h"
#include "engine_state.h"

namespace vh::test {
namespace {

struct WorkerWorld {
  PVolumeFilterExtension volume = nullptr;
  KEVENT wake;
  std::atomic<int> queued{0};
  std::atomic<int> served{0};
};

// Parks only when a pause is asked for and no stop is, so a stopping worker never waits here. It
// signals PausedEvent to tell the pauser it has parked, then waits for ResumeEvent. Clearing
// ResumeEvent afterwards makes sure the next pause blocks again instead of passing a
// still-signalled event.
void PauseCheck(PVolumeFilterExtension volume) {
  if (ReadShared(volume->PauseFlag) && !ReadShared(volume->StopFlag)) {
    KeSetEvent(&volume->PausedEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&volume->ResumeEvent, Executive, KernelMode, FALSE, nullptr);
    KeClearEvent(&volume->ResumeEvent);
  }
}

void Worker(PVOID context) {
  auto* world = static_cast<WorkerWorld*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  for (;;) {
    LARGE_INTEGER second;
    // A negative value is a relative timeout in 100 ns units: -10,000,000 × 100 ns = 1 s, which is
    // 50 ms under the test's time scale of 20.
    second.QuadPart = -10000000;
    NTSTATUS status = KeWaitForSingleObject(&world->wake, Executive, KernelMode, FALSE, &second);
    // This check also runs after a timeout, so a pause with no wake is seen at the next tick.
    PauseCheck(world->volume);
    if (status != STATUS_TIMEOUT) {
      while (world->queued > 0) {
        // Checking before each request lets a pause that lands mid-batch stop the worker before it
        // takes another one.
        PauseCheck(world->volume);
        --world->queued;
        ++world->served;
      }
    }
    // The stop flag is read only after the queue is drained, so work queued before the stop is
    // still served.
    if (ReadShared(world->volume->StopFlag)) return;
  }
}

class PauseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    hk::SetTimeScale(20.0);  // the one-second tick every 50 ms
    world.volume = AddFilter(disk->device(), KindPrimaryVolume, u"\\DEVICE\\V", u"\\??\\C:");
    KeInitializeEvent(&world.wake, SynchronizationEvent, FALSE);
    // A pause also wakes the engine's worker; this model parks at its tick.
    KeInitializeEvent(&world.volume->WakeEvent, SynchronizationEvent, FALSE);
    HANDLE handle;
    ASSERT_EQ(
        PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Worker, &world),
        STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    // The reference taken just above keeps the thread object valid after its handle is closed.
    // StopWorker waits on that object and drops the reference.
    ZwClose(handle);
    world.volume->WorkerThread = static_cast<PKTHREAD>(thread);
  }
  void TearDown() override {
    StopWorker();
    EngineTest::TearDown();
  }
  void StopWorker() {
    // A null thread means the worker was already stopped, so TearDown does nothing after a test
    // that stopped it itself.
    if (world.volume->WorkerThread == nullptr) return;
    // The flag is set before the wake, so the woken worker sees it at the end of that pass and
    // returns.
    WriteShared(world.volume->StopFlag, static_cast<UCHAR>(1));
    KeSetEvent(&world.wake, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(world.volume->WorkerThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(world.volume->WorkerThread);
    world.volume->WorkerThread = nullptr;
  }
  void Queue(int n) {
    world.queued += n;
    KeSetEvent(&world.wake, IO_NO_INCREMENT, FALSE);
  }
  WorkerWorld world;
};

TEST_F(PauseTest, PausedWorkerServesNothingUntilResumed) {
  EngineLock();
  ASSERT_EQ(PauseWorker(world.volume), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&world.volume->PausedEvent), 0)
      << "the pauser clears the paused event";
  Queue(5);
  // 120 ms is more than two 50 ms ticks, so the parked worker has had tick chances to serve and
  // must not have used them.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // two worker ticks
  EXPECT_EQ(world.served.load(), 0);
  EXPECT_EQ(ResumeWorker(world.volume), STATUS_SUCCESS);
  EngineUnlock();
  // Once resumed, the worker drains all 5 queued requests.
  EXPECT_TRUE(hk::testing::Eventually([&] { return world.served.load() == 5; }));
}

TEST_F(PauseTest, RepeatedPausesWhileAnotherThreadQueuesWorkNeverOverlapTheWorker) {
  std::atomic<bool> done{false};
  std::thread producer([&] {
    while (!done) {
      Queue(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 40; ++round) {
    EngineLock();
    ASSERT_EQ(PauseWorker(world.volume), STATUS_SUCCESS);
    // While the engine lock and the pause are held, served must stay frozen over each 2 ms window,
    // even as the producer keeps queuing.
    int before = world.served.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(world.served.load(), before) << "round " << round;
    ResumeWorker(world.volume);
    EngineUnlock();
  }
  done = true;
  producer.join();
  EXPECT_GT(world.served.load(), 0);
}

TEST_F(PauseTest, PausingAWorkerThatHasEndedDoesNotWaitForEver) {
  PKTHREAD thread = world.volume->WorkerThread;
  // This extra reference keeps the ended thread's object alive after StopWorker dereferences it,
  // so it can be put back as WorkerThread.
  ObReferenceObject(thread);
  StopWorker();
  world.volume->WorkerThread = thread;
  // With StopFlag cleared, PauseWorker tries the handshake with a thread that will never signal
  // PausedEvent.
  world.volume->StopFlag = 0;
  EXPECT_EQ(PauseWorker(world.volume), STATUS_WAIT_1);
  ResumeWorker(world.volume);
  ObDereferenceObject(thread);
  // Nulling it makes TearDown's StopWorker return at once, because that thread has already ended
  // and been dereferenced.
  world.volume->WorkerThread = nullptr;
}

TEST_F(PauseTest, EngineLockExcludesOtherControlThreads) {
  EngineLock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EngineLock();
    entered = true;
    EngineUnlock();
  });
  // For 50 ms the second thread must stay blocked in EngineLock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  EngineUnlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST_F(PauseTest, EngineLockWithoutDriverExtensionLogsAndTakesNothing) {
  EngineDriverObject = nullptr;
  hk::ClearDbgLog();
  EngineLock();
  EngineUnlock();  // nothing to release: must not fault as a release by a non-owner
  EXPECT_EQ(ErrorLines().size(), 1u);
  EngineDriverObject = driver;
  // KeReadStateMutex returns 1 for a signalled, unowned mutex.
  EXPECT_EQ(KeReadStateMutex(&driverExtension->EngineLock), 1) << "the mutex stays free";
}

}  // namespace
}  // namespace vh::test
