// Fault sweeps: each engine operation and each control request run with
// one fault armed at its Nth chance (a pool allocation, a transfer, a
// flush that fails after the write before it landed), N = 1, 2, ... until
// it runs clean. Whatever it answers, the listing on disk, now and after
// the next boot (a power cut, and a clean shutdown for a flush), is the
// one its answer promised, every listed snapshot restores exactly, and a
// rollback, a rename and the boot sectors are as answered.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crash_fixture.h"

namespace vh::test {
namespace {

class FaultSweepTest : public SnapshotCrashTest {
 protected:
  // The first pool allocation of `operation`, run on what `prepare`
  // builds, whose failure has it answer success with no snapshot listed:
  // the engine reset before the write went down. 0 when none does.
  unsigned AllocationThatResets(const std::function<void()>& prepare,
                                const std::function<NTSTATUS()>& operation) {
    for (unsigned n = 1; n < kFaultSweepBound; ++n) {
      bool reached = false;
      bool resets = false;
      [&] {
        ASSERT_NO_FATAL_FAILURE(BootMachine());
        ASSERT_NO_FATAL_FAILURE(prepare());
        hk::FailPoolAllocation(n);
        const NTSTATUS status = operation();
        reached = !hk::PoolAllocationFailurePending();
        hk::FailPoolAllocation(0);
        resets = NT_SUCCESS(status) && Restorer(Installed()).Count() == 0;
      }();
      TearDown();
      SetUp();
      if (resets) return n;
      if (HasFatalFailure()) return 0;
      if (!reached) {
        ADD_FAILURE() << "no allocation of the write made it reset the engine";
        return 0;
      }
    }
    return 0;
  }
};

// The engine steps of the create and delete requests and the write path,
// each under every fault kind at each of its chances.
TEST_F(FaultSweepTest, EngineSteps) {
  // A write whose copy fails discards every snapshot before it goes down;
  // one that is refused leaves them all.
  const Promise anyWrite = {{{1, 2, 3}, {}}, {{1, 2, 3}}};
  const struct {
    const char* name;
    std::function<NTSTATUS()> operation;
    Promise promise;
    std::function<void()> before;  // more state, built before the fault is armed
    AnswerCheck check;
  } operations[] = {
      {"create", [this] { return Create(4); }, {{{1, 2, 3, 4}}, {{1, 2, 3}}}, nullptr, nullptr},
      {"delete middle", [this] { return Delete(2); }, {{{1, 3}}, {{1, 2, 3}}}, nullptr, nullptr},
      {"delete oldest", [this] { return Delete(1); }, {{{2, 3}}, {{1, 2, 3}}}, nullptr, nullptr},
      // As the worker drops the oldest under space pressure: the rollback
      // goes with its target only when the drop answers success.
      {"delete oldest, the rollback's target",
       [this] { return Delete(1); },
       {{{2, 3}}, {{1, 2, 3}}},
       [this] { ScheduleFirst(1); },
       RollbackAsAnswered(false, 1)},
      {"copy-on-write", [this] { return TryFill(kBase + 1, 3, 0x50); }, anyWrite, nullptr, nullptr},
      {"queued first writes",
       [this] {
         std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
         for (uint64_t block : {kBase + 1, kBase + 2, kBase + 1})
           writes.emplace_back(block * kBlockBytes, Filled(1, static_cast<uint8_t>(block)));
         NTSTATUS first = STATUS_SUCCESS;
         for (NTSTATUS answer : WriteQueuedTogether(std::move(writes)))
           if (first == STATUS_SUCCESS) first = answer;
         return first;
       },
       anyWrite, nullptr, nullptr},
  };
  for (const auto& op : operations) {
    for (const FaultKind& fault : kFaultKinds) {
      SCOPED_TRACE(op.name);
      FaultSweep(
          fault,
          [this, &op] {
            ThreeSnapshots();
            ExpectTake(4);
            if (op.before) {
              ASSERT_NO_FATAL_FAILURE(op.before());
            }
          },
          op.operation, op.promise, op.check);
      if (HasFailure()) return;
    }
  }
}

// A create whose last header never landed is finished by the next write,
// before its copy; when that cannot be done, the write goes down only once
// no snapshot is listed (its new bytes are what the newest would restore),
// and is refused otherwise. Answered success, it reads back. Each fault
// alone, then the finishing failed by an allocation with each disk fault
// striking the reset that follows.
TEST_F(FaultSweepTest, AWriteThatCannotFinishAnInterruptedCreateNeverReachesASnapshot) {
  constexpr uint64_t kFirst = kBase + 1;
  constexpr uint64_t kCount = 3;
  constexpr uint8_t kSeed = 0x50;
  const auto interruptedFourth = [this] {
    ThreeSnapshots();
    ASSERT_NO_FATAL_FAILURE(Take(4));
    EngineHeader header = Restorer(Installed()).Header();
    header.CountCopy = 3;
    ASSERT_EQ(Installed().WriteEngineSectors(header.HeaderSector, 1, &header),
              storage::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(Reboot());
    ASSERT_NE(Ext()->Header, nullptr);
    ASSERT_LT(Ext()->Header->CountCopy, Ext()->Header->SnapshotCount);
  };
  const AnswerCheck readsBack = [this](NTSTATUS answer, const std::string& when) {
    if (!NT_SUCCESS(answer)) return;
    const std::vector<uint8_t> window = Window();
    const std::vector<uint8_t> written = Filled(kCount, kSeed);
    EXPECT_TRUE(
        std::equal(written.begin(), written.end(), window.begin() + (kFirst - kBase) * kBlockBytes))
        << when << ": the answered write";
  };
  const auto write = [this] { return TryFill(kFirst, kCount, kSeed); };
  for (const FaultKind& fault : kFaultKinds) {
    FaultSweep(fault, interruptedFourth, write, {{{1, 2, 3, 4}, {}}, {{1, 2, 3, 4}}}, readsBack);
    if (HasFailure()) return;
  }
  const unsigned finishFails = AllocationThatResets(interruptedFourth, write);
  ASSERT_NE(finishFails, 0u);
  bool refused = false;
  const AnswerCheck refusedOrReadsBack = [&](NTSTATUS answer, const std::string& when) {
    refused = refused || (!NT_SUCCESS(answer) && Restorer(Installed()).Count() == 4);
    readsBack(answer, when);
  };
  for (const FaultKind& fault : kFaultKinds) {
    if (std::strcmp(fault.name, "pool allocation") == 0) continue;
    FaultSweep(
        fault, interruptedFourth,
        [&] {
          hk::FailPoolAllocation(finishFails);
          const NTSTATUS status = write();
          hk::FailPoolAllocation(0);
          return status;
        },
        {{{}}, {{1, 2, 3, 4}, {}}}, refusedOrReadsBack);
    if (HasFailure()) return;
  }
  EXPECT_TRUE(refused) << "no failed reset refused the write";
}

// A write whose copy cannot be saved resets the engine, and that reset's
// commit may land before its flush fails: one fault makes the copy fail
// (an allocation), the flush fault strikes at each flush of the reset.
// Answered failure, the snapshots stay listed, on disk too.
TEST_F(FaultSweepTest, AFailedCopyWhoseResetMayHaveLandedAnswersWhatTheDiskHolds) {
  // The write's allocation whose failure makes the batch reset the engine.
  const unsigned copyFails = AllocationThatResets([this] { ThreeSnapshots(); },
                                                  [this] { return TryFill(kBase + 1, 3, 0x50); });
  ASSERT_NE(copyFails, 0u);
  const FaultKind* flush = nullptr;
  for (const FaultKind& kind : kFaultKinds)
    if (kind.cleanRestartToo) flush = &kind;
  ASSERT_NE(flush, nullptr);
  FaultSweep(
      *flush, [this] { ThreeSnapshots(); },
      [this, copyFails] {
        hk::FailPoolAllocation(copyFails);
        const NTSTATUS status = TryFill(kBase + 1, 3, 0x50);
        hk::FailPoolAllocation(0);
        return status;
      },
      {{{}}, {{1, 2, 3}}});
}

// Every control request as a user-mode caller sends it, each under every
// fault kind at each of its chances: whatever it answers, nothing leaks,
// the listing is the one answered and every listed snapshot restores,
// also after a restart.
TEST_F(FaultSweepTest, ControlRequests) {
  const auto withNumber = [](uint32_t number) {
    std::vector<uint8_t> in = VolumeRequestFor();
    SetU32(in, offsetof(VolumeRequest, SnapshotNumber), number);
    return in;
  };
  std::vector<uint8_t> create = VolumeRequestFor();
  std::snprintf(reinterpret_cast<char*>(&create[offsetof(VolumeRequest, SnapshotName)]), 24,
                "snap 4");
  const RecordGuid guid = GuidFor(4);
  std::memcpy(&create[offsetof(VolumeRequest, SnapshotGuid)], &guid, sizeof guid);
  std::vector<uint8_t> mount = withNumber(2);
  SetU32(mount, offsetof(VolumeRequest, MountDriveIndex), 5);
  std::vector<uint8_t> exclude = VolumeRequestFor();
  const std::u16string path = u"\\??\\C:\\Windows\\excluded.dat";
  std::memcpy(&exclude[offsetof(VolumeRequest, ExcludePath)], path.c_str(),
              (path.size() + 1) * sizeof(char16_t));
  std::vector<uint8_t> probe = VolumeRequestFor();
  SetU32(probe, 0, 1);
  const char16_t windows[] = u"\\??\\C:\\Windows";
  std::memcpy(&probe[4], windows, sizeof windows);
  std::vector<uint8_t> otherSelector = VolumeRequestFor();
  SetU32(otherSelector, 0, 7);
  std::vector<uint8_t> headerWrite;  // the header as it is, read before the fault is armed
  const std::vector<uint8_t> middle = withNumber(2);
  const std::vector<uint8_t> oldest = withNumber(1);
  const std::vector<uint8_t> schedule = RollbackRequestFor(1, 2);
  const std::vector<uint8_t> cancel = RollbackRequestFor(0, 0);
  std::vector<uint8_t> stop = VolumeRequestFor();
  std::vector<uint8_t> systemStop = VolumeRequestFor();
  SetU32(systemStop, 0, 3);

  // Snapshot 2's name as the header write's answer promised.
  const auto nameIs = [](const char* name) {
    return [name](const Restorer& r, const std::string& when) {
      for (uint32_t k = 1; k <= r.Count(); ++k) {
        const SnapshotSlot* d = r.Descriptor(k);
        if (d == nullptr || d->Guid.Data1 != GuidFor(2).Data1) continue;
        EXPECT_STREQ(d->Name, name) << when;
        return;
      }
      ADD_FAILURE() << when << ": snapshot 2 is not listed";
    };
  };
  const Listings three = {{1, 2, 3}};
  const Promise unchanged = {three, three};
  const Promise stopped = {{{}}, three};

  const struct {
    const char* name;
    std::function<void()> before;  // more state, built before the fault is armed
    ULONG code;
    const std::vector<uint8_t>* in;
    ULONG out;
    Promise promise;
    AnswerCheck check;
  } requests[] = {
      {"query status", nullptr, IOCTL_ENGINE_QUERY_STATUS, &create, kStatusBytes, unchanged,
       nullptr},
      {"start temporary mode", nullptr, IOCTL_ENGINE_START_TEMPORARY, &create, 0, unchanged,
       nullptr},
      {"create",
       nullptr,
       IOCTL_ENGINE_CREATE_SNAPSHOT,
       &create,
       0,
       {{{1, 2, 3, 4}}, three},
       nullptr},
      {"delete middle",
       nullptr,
       IOCTL_ENGINE_DELETE_SNAPSHOT,
       &middle,
       0,
       {{{1, 3}}, three},
       nullptr},
      {"delete oldest",
       nullptr,
       IOCTL_ENGINE_DELETE_SNAPSHOT,
       &oldest,
       0,
       {{{2, 3}}, three},
       nullptr},
      // Scheduled and cancelled once first, so the program's sectors are known.
      {"schedule rollback",
       [&] {
         ScheduleFirst(2);
         ASSERT_EQ(Send(IOCTL_ENGINE_SET_ROLLBACK, cancel, 0).status, STATUS_SUCCESS);
       },
       IOCTL_ENGINE_SET_ROLLBACK, &schedule, 0, unchanged, RollbackAsAnswered(true, 2)},
      {"cancel rollback", [this] { ScheduleFirst(2); }, IOCTL_ENGINE_SET_ROLLBACK, &cancel, 0,
       unchanged, RollbackAsAnswered(false, 2)},
      {"read header", nullptr, IOCTL_ENGINE_READ_HEADER, &create, kEngineHeaderBytes, unchanged,
       nullptr},
      // A rename: snapshot 2's name in the header the client writes back.
      {"write header",
       [this, &headerWrite] {
         headerWrite = VolumeRequestFor(u'C', kHeaderWriteBytes);
         std::vector<uint8_t> header = HeaderOnDisk();
         auto* written = reinterpret_cast<EngineHeader*>(header.data());
         for (SnapshotSlot& slot : written->Slots) {
           if (slot.Used == 1 && slot.Guid.Data1 == GuidFor(2).Data1)
             std::snprintf(slot.Name, sizeof slot.Name, "renamed");
         }
         std::memcpy(&headerWrite[kRequestBytes], header.data(), header.size());
       },
       IOCTL_ENGINE_WRITE_HEADER, &headerWrite, 8, unchanged,
       [this, nameIs](NTSTATUS answer, const std::string& when) {
         nameIs(NT_SUCCESS(answer) ? "renamed" : "snap 2")(Restorer(Installed()), when);
       }},
      {"mount", nullptr, IOCTL_ENGINE_MOUNT_SNAPSHOT, &mount, 0, unchanged, nullptr},
      {"unmount",
       [&mount] { ASSERT_EQ(Send(IOCTL_ENGINE_MOUNT_SNAPSHOT, mount, 0).status, STATUS_SUCCESS); },
       IOCTL_ENGINE_UNMOUNT_SNAPSHOT, &middle, 0, unchanged, nullptr},
      {"mount table", nullptr, IOCTL_ENGINE_GET_MOUNT_TABLE, &create, sizeof(MountTable), unchanged,
       nullptr},
      {"reclaim", nullptr, IOCTL_ENGINE_RECLAIM_SPACE, &create, 0, unchanged, nullptr},
      {"system control", nullptr, IOCTL_ENGINE_SYSTEM_CONTROL, &otherSelector, kStatusBytes,
       unchanged, nullptr},
      {"probe file", nullptr, IOCTL_ENGINE_PROBE_FILE, &probe, kStatusBytes, unchanged, nullptr},
      {"stop", nullptr, IOCTL_ENGINE_STOP_VOLUME, &stop, 0, stopped, nullptr},
      // A stop that fails leaves the scheduled rollback as it was: after
      // the next boot it still runs to its target.
      {"stop with a rollback scheduled", [this] { ScheduleFirst(2); }, IOCTL_ENGINE_STOP_VOLUME,
       &stop, 0, stopped, RollbackAsAnswered(false, 2)},
      {"system control stop with a rollback scheduled", [this] { ScheduleFirst(2); },
       IOCTL_ENGINE_SYSTEM_CONTROL, &systemStop, kStatusBytes, stopped,
       RollbackAsAnswered(false, 2)},
      {"exclude a file",
       [this] {
         uint64_t lcn = 0;
         ASSERT_EQ(Fs().FindFreeRun(4, 100000, &lcn), storage::kStatusSuccess);
         const uint64_t clusterBytes = uint64_t{Fs().GetGeometry().sectorsPerCluster} * 512;
         ASSERT_EQ(Fs().CreateFile(u"\\Windows\\excluded.dat", 4 * clusterBytes,
                                   {{static_cast<int64_t>(lcn), 4}}),
                   storage::kStatusSuccess);
       },
       IOCTL_ENGINE_ADD_EXCLUDED_FILE, &exclude, 0, unchanged, nullptr},
  };
  // A new control code comes with its row here.
  for (const uint32_t code : kEngineControlCodes) {
    bool swept = false;
    for (const auto& request : requests) swept = swept || request.code == code;
    ASSERT_TRUE(swept) << "no fault sweep of control code " << std::hex << code;
  }
  for (const auto& request : requests) {
    for (const FaultKind& fault : kFaultKinds) {
      SCOPED_TRACE(request.name);
      FaultSweep(
          fault,
          [&] {
            ThreeSnapshots();
            ExpectTake(4);
            if (request.before) {
              ASSERT_NO_FATAL_FAILURE(request.before());
            }
          },
          [this, &request, &stop, &systemStop] {
            const NTSTATUS status = Send(request.code, *request.in, request.out).status;
            if ((request.in == &stop || request.in == &systemStop) && NT_SUCCESS(status))
              ExpectStoppedWorkerEnds();
            return status;
          },
          request.promise, request.check);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vh::test
