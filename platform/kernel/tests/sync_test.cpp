// Dispatcher objects, waits, spin locks, IRQL tracking and system threads.
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "kernel_test.h"

namespace hk::testing {
namespace {

using SyncTest = KernelTest;

// Converts milliseconds to a relative kernel timeout, which is negative and counted in
// 100-nanosecond units, so Relative(1000) gives -10,000,000.
LARGE_INTEGER Relative(LONGLONG milliseconds) {
  LARGE_INTEGER t;
  t.QuadPart = -milliseconds * 10000;
  return t;
}

TEST_F(SyncTest, BlockingWaitAtDispatchLevelIsLoudButAPollIsAllowed) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  LARGE_INTEGER zero{};
  // A zero timeout is a poll that never blocks, so it is allowed at DISPATCH_LEVEL and returns
  // STATUS_TIMEOUT on the unsignalled event.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  LARGE_INTEGER second = Relative(1000);
  // A one-second timeout could block, so the same call faults; the message carries the numeric
  // IRQL, 2 for DISPATCH_LEVEL.
  EXPECT_TRUE(FaultOf([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &second); },
                      "may block at IRQL 2"));
  // Lowering to the saved level shows the fault left the IRQL tracking able to return to
  // PASSIVE_LEVEL.
  KeLowerIrql(old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, SpinLockRaisesIrqlAndForbidsWaitsAndRecursion) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  KIRQL old;
  // Acquiring raises the thread to DISPATCH_LEVEL and saves the previous level in old.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // A null timeout waits forever, so it faults while the lock is held.
  EXPECT_TRUE(FaultOf([&] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); },
                      "may block"));
  // The holder taking its own lock again faults rather than spinning on itself forever.
  EXPECT_TRUE(FaultOf(
      [&] {
        KIRQL again;
        KeAcquireSpinLock(&lock, &again);
      },
      "acquired recursively"));
  // Paged pool is refused at DISPATCH_LEVEL, so even a 16-byte paged allocation faults under the
  // lock.
  EXPECT_TRUE(
      FaultOf([&] { ExAllocatePoolWithTag(PagedPool, 16, 0x74736554); }, "paged pool allocation"));
  // Release restores the IRQL saved at acquisition.
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, SpinLockExcludesOtherThreads) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      // The read and the write are separate steps, so without exclusion the two threads would lose
      // increments and fall short of 2 × 20000 = 40000.
      long v = counter;
      counter = v + 1;
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

// The spin-lock hook runs in the acquiring thread at its own IRQL, before
// the lock is looked at, for the list calls too: a hook that blocks holds
// the thread short of a lock that others still take meanwhile.
TEST_F(SyncTest, TheSpinLockHookHoldsTheAcquirerShortOfTheLock) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  LIST_ENTRY head;
  InitializeListHead(&head);
  LIST_ENTRY entry;
  std::atomic<int> reached{0};
  std::atomic<bool> open{false};
  std::atomic<KIRQL> irqlAtHook{HIGH_LEVEL};
  // The hook skips the test thread, so only the inserter is held and the test's own acquisition at
  // the later line goes through.
  const std::thread::id self = std::this_thread::get_id();
  OnSpinLock([&](const void* object) {
    if (object != &lock || std::this_thread::get_id() == self) return;
    // The IRQL is sampled inside the hook; PASSIVE_LEVEL shows the hook ran before the lock raised
    // the inserter's IRQL.
    irqlAtHook = KeGetCurrentIrql();
    ++reached;
    while (!open) std::this_thread::yield();
  });
  std::thread inserter([&] { ExInterlockedInsertTailList(&head, &entry, &lock); });
  // Waits until the inserter is parked inside the hook.
  ASSERT_TRUE(Eventually([&] { return reached.load() > 0; })) << "the hook never ran";
  EXPECT_EQ(irqlAtHook.load(), PASSIVE_LEVEL);
  KIRQL old;
  // This succeeds only because the held inserter has not yet looked at the lock.
  KeAcquireSpinLock(&lock, &old);  // free while its acquirer is held
  // The list is read under the lock; empty proves the insert has not happened.
  const bool emptyWhileHeld = IsListEmpty(&head) != FALSE;
  KeReleaseSpinLock(&lock, old);
  EXPECT_TRUE(emptyWhileHeld) << "the held thread took the lock";
  // Setting open ends the hook's spin, so the inserter takes the lock and inserts.
  open = true;
  inserter.join();
  // The hook is cleared so that later acquisitions are not held.
  OnSpinLock(nullptr);
  // Exactly one hit: the inserter's, since the test thread's acquisition is filtered out.
  EXPECT_EQ(reached.load(), 1);
  EXPECT_EQ(head.Flink, &entry);
}

TEST_F(SyncTest, SynchronizationEventReleasesOneWaiterNotificationEventReleasesAll) {
  for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
    KEVENT event;
    KeInitializeEvent(&event, type, FALSE);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        LARGE_INTEGER t = Relative(300);
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS)
          ++woken;
      });
    }
    // This gives the waiters time to block; a waiter arriving late still gets the same count,
    // because a synchronization event stays set for the next waiter and a notification event stays
    // set for all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    for (auto& t : waiters) t.join();
    // A synchronization event wakes one waiter and resets itself, so the other two time out after
    // 300 ms; a notification event wakes all three.
    EXPECT_EQ(woken.load(), type == SynchronizationEvent ? 1 : 3);
    EXPECT_EQ(KeReadStateEvent(&event), type == SynchronizationEvent ? 0 : 1);
  }
}

// Parks until `count` waits are blocked on the object (no sleeping on hope).
void AwaitBlockedWaits(const void* object, std::size_t count) {
  while (WaitsBlockedOn(object) != count) std::this_thread::yield();
}

TEST_F(SyncTest, ASignalWakesOnlyTheWaitsBlockedOnItsOwnObject) {
  KEVENT a, b, c;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, NotificationEvent, FALSE);
  KeInitializeEvent(&c, NotificationEvent, FALSE);
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 4);
  // Both results start as STATUS_PENDING, so a wait that never returned shows as pending.
  NTSTATUS onA = STATUS_PENDING, onAny = STATUS_PENDING;
  std::thread waitA(
      [&] { onA = KeWaitForSingleObject(&a, Executive, KernelMode, FALSE, nullptr); });
  std::thread waitAny([&] {
    PVOID objects[] = {&a, &c};
    onAny = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                     nullptr);
  });
  // The single wait and the wait-any are both blocked on a, so a counts 2 and c counts 1.
  AwaitBlockedWaits(&a, 2);
  AwaitBlockedWaits(&c, 1);
  // The baseline lets the later checks count only the wake-ups caused from here on.
  const std::uint64_t before = WaitWakeUps();
  // Objects nobody waits on: no blocked wait may be stirred.
  for (int i = 0; i < 100; ++i) {
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    KeResetEvent(&b);
    KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
    LARGE_INTEGER zero{};
    // The poll takes back the unit just released, so the semaphore returns to 0 and never reaches
    // its limit of 4.
    KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero);
  }
  EXPECT_EQ(WaitWakeUps(), before);
  // The second object of a wait-any wakes that wait alone.
  KeSetEvent(&c, IO_NO_INCREMENT, FALSE);
  waitAny.join();
  // STATUS_WAIT_0 + 1 is index 1 of objects, that is c.
  EXPECT_EQ(onAny, STATUS_WAIT_0 + 1);
  EXPECT_EQ(WaitWakeUps(), before + 1);
  // The finished wait-any no longer counts on a, leaving only waitA.
  EXPECT_EQ(WaitsBlockedOn(&a), 1u);  // the finished wait is named nowhere
  EXPECT_EQ(WaitsBlockedOn(&c), 0u);
  // The one wait still blocked on a is released by this signal.
  KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
  waitA.join();
  EXPECT_EQ(onA, STATUS_SUCCESS);
  EXPECT_EQ(WaitWakeUps(), before + 2);
  EXPECT_EQ(WaitsBlockedOn(&a), 0u);
}

TEST_F(SyncTest, TimedWaitTimesOutAndTimeScaleShortensIt) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // With the factor at 100 the one-second wait must end well inside 500 ms, which an unscaled wait
  // could not.
  SetTimeScale(100.0);
  auto start = std::chrono::steady_clock::now();
  LARGE_INTEGER second = Relative(1000);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &second), STATUS_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The wait hook runs in the waiting thread before the wait looks at its
// object (so a hook that blocks holds the thread short of the mutex), for
// the first of several objects, and never at DISPATCH_LEVEL.
TEST_F(SyncTest, TheWaitHookSeesEachWaitInItsThreadBeforeTheObject) {
  KMUTEX mutex;
  // A newly initialised mutex is signalled, state 1.
  KeInitializeMutex(&mutex, 1);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  std::vector<std::pair<const void*, LONG>> seen;  // object, mutex state at the hook
  const std::thread::id self = std::this_thread::get_id();
  // Only the test thread's waits are recorded, each with the mutex state at that moment.
  OnWait([&](const void* object) {
    if (std::this_thread::get_id() == self) seen.emplace_back(object, KeReadStateMutex(&mutex));
  });
  // The hook sees state 1 here, before the wait takes the mutex.
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The event is first and already set, so the wait-any returns STATUS_WAIT_0 and the hook names
  // only the event.
  PVOID both[2] = {&event, &mutex};
  ASSERT_EQ(
      KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
      STATUS_WAIT_0);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  LARGE_INTEGER zero{};
  // This poll at DISPATCH_LEVEL must not reach the hook, so seen stays at two.
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero);
  KeLowerIrql(old);
  OnWait(nullptr);
  // One release undoes the single acquisition; the wait-any was satisfied by the event and took
  // nothing.
  KeReleaseMutex(&mutex, FALSE);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, &mutex);
  EXPECT_EQ(seen[0].second, 1) << "the hook ran after the wait took the mutex";
  EXPECT_EQ(seen[1].first, &event);
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerAndRefusesOtherReleasers) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 1);
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The owner acquires again without blocking, making the recursion depth 2.
  ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  std::string otherFault;
  // In another thread a poll times out because the mutex is owned, and a release throws
  // KernelFault.
  std::thread([&] {
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    try {
      // The fault is caught in that thread, because an exception leaving a std::thread function
      // terminates the program.
      KeReleaseMutex(&mutex, FALSE);
    } catch (const KernelFault& fault) {
      otherFault = fault.what();
    }
  }).join();
  EXPECT_NE(otherFault.find("does not own"), std::string::npos) << otherFault;
  // The first release lowers the depth to 1, so the mutex stays unsignalled; the second frees it.
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(KeReadStateMutex(&mutex), 0);
  KeReleaseMutex(&mutex, FALSE);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(SyncTest, SemaphoreCountsAndFaultsPastItsLimit) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 2);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // Releasing 2 brings the count from 0 to its limit of 2.
  KeReleaseSemaphore(&semaphore, 0, 2, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 1);
  // After the poll left 1, releasing 2 more would reach 3, past the limit of 2.
  EXPECT_TRUE(FaultOf([&] { KeReleaseSemaphore(&semaphore, 0, 2, FALSE); }, "past its limit"));
}

TEST_F(SyncTest, WaitOnAnUninitialisedObjectIsLoud) {
  KEVENT event;
  // The object is filled with bytes that never went through KeInitializeEvent, and setting it
  // faults.
  std::memset(&event, 0xA5, sizeof event);
  EXPECT_TRUE(FaultOf([&] { KeSetEvent(&event, 0, FALSE); }, "never initialised"));
}

// Shared by the test and the system thread; priority is atomic because the system thread writes it
// and the test reads it.
struct ThreadContext {
  KEVENT go;
  KMUTEX mutex;
  std::atomic<KPRIORITY> priority{0};
  bool holdMutex = false;
};

void ThreadBody(PVOID context) {
  auto* c = static_cast<ThreadContext*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  c->priority = KeQueryPriorityThread(KeGetCurrentThread());
  // The thread stays alive, and its object unsignalled, until the test sets go.
  KeWaitForSingleObject(&c->go, Executive, KernelMode, FALSE, nullptr);
  if (c->holdMutex) {
    KeWaitForSingleObject(&c->mutex, Executive, KernelMode, FALSE, nullptr);
    // Returning without releasing is what the kernel reports as a thread ending with a mutex held.
    return;  // ends holding it
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(SyncTest, SystemThreadIsWaitableThroughItsReferencedObject) {
  ThreadContext context;
  KeInitializeEvent(&context.go, NotificationEvent, FALSE);
  KeInitializeMutex(&context.mutex, 1);
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadBody,
                                 &context),
            STATUS_SUCCESS);
  PVOID thread;
  // A thread handle referenced as a file object is refused with a type mismatch.
  EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *IoFileObjectType, KernelMode,
                                      &thread, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread,
                                      nullptr),
            STATUS_SUCCESS);
  // Closing the handle early is allowed; the referenced object keeps the thread waitable.
  ZwClose(handle);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeSetEvent(&context.go, 0, FALSE);
  // The thread object becomes signalled when the thread ends.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(context.priority.load(), LOW_REALTIME_PRIORITY);
  ObDereferenceObject(thread);
  // Thread teardown can finish after the wait returns, so the leak report is polled until empty.
  EXPECT_TRUE(Eventually([] { return LeakReport().empty(); }));
}

TEST_F(SyncTest, SystemThreadEndingWithAMutexHeldIsReported) {
  ThreadContext context;
  context.holdMutex = true;
  // go starts signalled, so the thread takes the mutex and ends at once.
  KeInitializeEvent(&context.go, NotificationEvent, TRUE);
  KeInitializeMutex(&context.mutex, 1);
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadBody,
                                 &context),
            STATUS_SUCCESS);
  PVOID thread;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  std::vector<std::string> faults;
  EXPECT_TRUE(Eventually([&] {
    // Each poll's faults are appended, so none returned by an earlier poll is lost.
    auto more = TakeThreadFaults();
    faults.insert(faults.end(), more.begin(), more.end());
    return !faults.empty();
  }));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("holding 1 mutex"), std::string::npos) << faults[0];
}

}  // namespace
}  // namespace hk::testing

namespace hk::testing {
namespace {

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(KernelFaultDeathTest, DefaultHandlerStopsTheProgramWithTheMessage) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // In the child the kernel is reset and the default fault handler restored, so the blocking wait
  // at DISPATCH_LEVEL stops the program with the message.
  EXPECT_DEATH(
      {
        ResetKernel();
        SetFaultHandler(nullptr);
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      },
      "KERNEL FAULT: KeWaitForSingleObject may block at IRQL 2");
}
#endif

TEST_F(SyncTest, LastFileReferenceDroppedAtDispatchClosesOnAWorker) {
  PDRIVER_OBJECT driver = CreateTestDriver(u"\\Driver\\Files");
  // The routines are captureless lambdas converted to function pointers, so the counter must be
  // static rather than captured; it is zeroed each run.
  static std::atomic<int> closes{0};
  closes = 0;
  for (auto& routine : driver->MajorFunction) {
    routine = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
      if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CLOSE) {
        // A close must always arrive at PASSIVE_LEVEL, even when the last reference was dropped at
        // DISPATCH_LEVEL.
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        ++closes;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    };
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\Files");
  PDEVICE_OBJECT device;
  ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
            STATUS_SUCCESS);
  // Clearing DO_DEVICE_INITIALIZING lets the device be opened.
  device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  PFILE_OBJECT file;
  PDEVICE_OBJECT top;
  ASSERT_EQ(IoGetDeviceObjectPointer(&name, 0, &file, &top), STATUS_SUCCESS);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The last file reference is dropped at DISPATCH_LEVEL, so the close cannot run inline and is
  // sent from a worker.
  ObDereferenceObject(file);
  KeLowerIrql(old);
  // The worker runs later, so the test polls until the one close arrived, the device's references
  // reached 0 and no deferred work remains.
  EXPECT_TRUE(Eventually([&] {
    return closes.load() == 1 && device->ReferenceCount == 0 &&
           LeakReport().find("deferred") == std::string::npos;
  }));
  IoDeleteDevice(device);
}

}  // namespace
}  // namespace hk::testing
