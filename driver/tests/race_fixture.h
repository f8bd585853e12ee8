// The race tests' fixture: an installed machine with snapshots over a few
// blocks, requests sent from their own threads, and the waits a race test
// uses to see a thread held (a transfer held, a thread at the engine lock,
// a write queued behind a parked worker), never time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "engine_lock.h"
#include "snapshot_drive.h"
#include "temporary_fixture.h"

namespace vh::test {

constexpr uint64_t kBase = 28000;

inline std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(seed * 37 + i / 512 + i % 251);
  return out;
}

// Packed field: read by value.
inline uint64_t DeviceIn(const MountTable& table, uint32_t index) {
  const uint64_t value = table.Entries[index].MountDevice;
  return value;
}

inline RecordTime TimeFor(uint32_t serial) {
  RecordTime t{};
  t.Year = 2026;
  t.Month = 12;
  t.Day = 1;
  t.Second = static_cast<uint16_t>(serial);
  return t;
}

// A thread running one request; done once it answered.
class Caller {
 public:
  explicit Caller(const std::function<NTSTATUS()>& run)
      : thread_([this, run] {
          status_ = run();
          done_ = true;
        }) {}
  ~Caller() {
    if (thread_.joinable()) thread_.join();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  bool Done() const { return done_; }
  NTSTATUS Join() {
    thread_.join();
    return status_;
  }

 private:
  std::atomic<bool> done_{false};
  NTSTATUS status_ = STATUS_PENDING;
  std::thread thread_;
};

class RaceTest : public ControlTest {
 protected:
  // Snapshots 1..count over blocks kBase..kBase+7; snapshot 1 saved the
  // first content of kBase and kBase+1 (written after it).
  void Prepare(uint32_t count) {
    ASSERT_NO_FATAL_FAILURE(BootMachine());
    ASSERT_NO_FATAL_FAILURE(AllocateBlocks(kBase, 8));
    first_ = Pattern(2 * kBlockBytes, 1);
    ASSERT_EQ(Installed().volume->Write(kBase * kBlockBytes, 2 * kBlockBytes, first_.data()).status,
              storage::kStatusSuccess);
    for (uint32_t k = 1; k <= count; ++k) {
      ASSERT_EQ(CreateWithIdentity(k), STATUS_SUCCESS);
      if (k == 1) {
        std::vector<uint8_t> second = Pattern(2 * kBlockBytes, 2);
        ASSERT_EQ(Write(kBase * kBlockBytes, second), STATUS_SUCCESS);
      }
    }
  }

  NTSTATUS CreateWithIdentity(uint32_t serial) {
    std::vector<uint8_t> in = VolumeRequestFor();
    std::snprintf(reinterpret_cast<char*>(&in[offsetof(VolumeRequest, SnapshotName)]), 24,
                  "snap %u", serial);
    const RecordGuid guid = GuidFor(serial);
    const RecordTime time = TimeFor(serial);
    std::memcpy(&in[offsetof(VolumeRequest, SnapshotGuid)], &guid, sizeof guid);
    std::memcpy(&in[offsetof(VolumeRequest, CreateTime)], &time, sizeof time);
    return Send(IOCTL_ENGINE_CREATE_SNAPSHOT, in, 0).status;
  }

  void HoldHeaderWrite() {
    const uint64_t at = EngineDiskByte(Installed().header->HeaderSector);
    Disk0().HoldTransfer([at](const storage::Disk::TransferInfo& t) {
      return t.write && !t.flush && t.byteOffset == at;
    });
  }
  // The worker's read of a block's old contents.
  void HoldWorkerRead(uint64_t block) {
    const uint64_t at = VolumeDiskByte(block);
    Disk0().HoldTransfer([at](const storage::Disk::TransferInfo& t) {
      return !t.write && !t.flush && t.byteOffset == at;
    });
  }
  // The read of snapshot 1's saved copy of kBase (a drive's read).
  void HoldSavedCopyRead() {
    Restorer r(Installed());
    std::vector<uint32_t> entry;
    ASSERT_TRUE(r.MapEntries(1, kBase, 1, &entry));
    ASSERT_GE(entry[0], 64u);
    const uint64_t at = EngineDiskByte(r.Header().SpaceFirst + entry[0] - 64);
    Disk0().HoldTransfer([at](const storage::Disk::TransferInfo& t) {
      return !t.write && !t.flush && t.byteOffset == at;
    });
  }
  void HoldFlush() {
    Disk0().HoldTransfer([](const storage::Disk::TransferInfo& t) { return t.flush; });
  }

  // The next save needs a space block and finds none: the worker drops the
  // oldest snapshot inside the write.
  void FillSpace() {
    EngineLockedWorkerPaused locked(Ext());
    RtlSetAllBits(&Ext()->SpaceBitmap);
  }

  KMUTEX* Lock() {
    DriverExtension* driver = nullptr;
    EXPECT_EQ(GetDriverExtension(&driver), STATUS_SUCCESS);
    return &driver->EngineLock;
  }
  // `caller` answered, or waits for the engine lock.
  bool AnsweredOrWaitsForLock(const Caller& caller) {
    return hk::testing::Eventually(
        [&] { return caller.Done() || hk::WaitForWaiters(Lock(), 1, 1); });
  }
  // `writer` answered, or its write waits in the queue of a parked worker.
  bool WrittenOrQueuedBehindPause(const Caller& writer) {
    PVolumeFilterExtension volume = Ext();
    return hk::testing::Eventually([&] {
      if (writer.Done()) return true;
      return volume->PauseFlag != 0 && Queued();
    });
  }
  // A request waits in the worker's queue.
  bool Queued() {
    KIRQL irql;
    KeAcquireSpinLock(&Ext()->WriteQueueLock, &irql);
    const bool queued = !IsListEmpty(&Ext()->WriteQueue);
    KeReleaseSpinLock(&Ext()->WriteQueueLock, irql);
    return queued;
  }
  Caller* WriteBlock(uint64_t block, uint8_t seed) {
    return new Caller([this, block, seed] {
      std::vector<uint8_t> data = Pattern(kBlockBytes, seed);
      return Write(block * kBlockBytes, data);
    });
  }

  // Every space block a listed map names is in use in the bitmap on disk,
  // and the header in memory lists what the header on disk lists.
  void ExpectConsistent() {
    Restorer r(Installed());
    ASSERT_TRUE(r.Loaded());
    ExpectSpaceAccountedFor(r, false, "on disk");
    EXPECT_EQ(r.Count(), Ext()->Header->SnapshotCount);
  }

  // The number snapshot `serial` has now, by its GUID on disk (0: gone).
  uint32_t NumberOf(uint32_t serial) {
    Restorer r(Installed());
    for (uint32_t n = 1; n <= r.Count(); ++n) {
      const SnapshotSlot* slot = r.Descriptor(n);
      if (slot != nullptr && slot->Guid.Data1 == GuidFor(serial).Data1) return n;
    }
    return 0;
  }

  // The request for `number` followed by snapshot `serial`'s identity.
  static std::vector<uint8_t> Identified(std::vector<uint8_t> in, uint32_t number,
                                         uint32_t serial) {
    in.resize(kIdentifiedRequestBytes);
    SetU32(in, offsetof(VolumeRequest, SnapshotNumber), number);
    const RecordGuid guid = GuidFor(serial);
    const RecordTime time = TimeFor(serial);
    std::memcpy(&in[offsetof(IdentifiedVolumeRequest, TargetGuid)], &guid, sizeof guid);
    std::memcpy(&in[offsetof(IdentifiedVolumeRequest, TargetCreateTime)], &time, sizeof time);
    return in;
  }

  // A four-cluster file under \Windows, for the exclusion requests to name.
  void MakeFile(const std::u16string& file) {
    uint64_t lcn = 0;
    ASSERT_EQ(Fs().FindFreeRun(4, 100000, &lcn), storage::kStatusSuccess);
    const uint64_t clusterBytes = uint64_t{Fs().GetGeometry().sectorsPerCluster} * 512;
    ASSERT_EQ(
        Fs().CreateFile(u"\\Windows\\" + file, 4 * clusterBytes, {{static_cast<int64_t>(lcn), 4}}),
        storage::kStatusSuccess);
  }

  std::vector<uint8_t> MountRequest(uint32_t number, uint32_t driveIndex, uint32_t noLetter) {
    std::vector<uint8_t> in = VolumeRequestFor();
    SetU32(in, offsetof(VolumeRequest, SnapshotNumber), number);
    SetU32(in, offsetof(VolumeRequest, MountDriveIndex), driveIndex);
    SetU32(in, offsetof(VolumeRequest, MountNoLetter), noLetter);
    return in;
  }
  NTSTATUS MountNumber(uint32_t number, uint32_t driveIndex, uint32_t noLetter = 1) {
    return Send(IOCTL_ENGINE_MOUNT_SNAPSHOT, MountRequest(number, driveIndex, noLetter), 0).status;
  }
  NTSTATUS UnmountNumber(uint32_t number) {
    return Send(IOCTL_ENGINE_UNMOUNT_SNAPSHOT, MountRequest(number, 0, 0), 0).status;
  }
  MountTable TableNow() {
    MountTable table;
    ControlAnswer a = Send(IOCTL_ENGINE_GET_MOUNT_TABLE, VolumeRequestFor(), sizeof table);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    std::memcpy(&table, a.out.data(), sizeof table);
    return table;
  }
  // Snapshot drives that exist, listed in the table or not.
  ULONG Drives() {
    ULONG drives = 0;
    for (PDEVICE_OBJECT d = driver_->DeviceObject; d != nullptr; d = d->NextDevice) {
      if (VolumeOf(d)->Kind == KindMount) ++drives;
    }
    return drives;
  }
  PDEVICE_OBJECT DriveOf(uint32_t number) {
    const uint64_t device = DeviceIn(TableNow(), number - 1);
    return reinterpret_cast<PDEVICE_OBJECT>(device);
  }
  std::vector<uint8_t> RenamedHeader(uint32_t number, const char* name) {
    std::vector<uint8_t> header = HeaderOnDisk();
    auto* h = reinterpret_cast<EngineHeader*>(header.data());
    SnapshotSlot* slot = nullptr;
    if (number == h->SnapshotCount) {
      slot = &h->NewestSnapshot;
    } else {
      for (SnapshotSlot& s : h->Slots) {
        if (s.Used == 1 && s.Number == number) slot = &s;
      }
    }
    EXPECT_NE(slot, nullptr);
    if (slot != nullptr) {
      std::memset(slot->Name, 0, sizeof slot->Name);
      std::snprintf(slot->Name, sizeof slot->Name, "%s", name);
    }
    std::vector<uint8_t> in = VolumeRequestFor(u'C', kHeaderWriteBytes);
    std::memcpy(&in[kRequestBytes], header.data(), header.size());
    return in;
  }

  std::vector<uint8_t> first_;  // blocks kBase, kBase+1 at snapshot 1
};

// A gate a held thread waits at until the test opens it.
class Gate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, hk::testing::Scaled(std::chrono::seconds(10)),
                             [this] { return reached_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace vh::test
