// Snapshots on an installed machine: the engine booted by the boot fixture,
// the create and delete requests' engine steps, a restorer that does what
// the pre-boot program does (rebuild the volume as it was at snapshot k from
// the on-disk header and maps alone), and a reboot after a power cut.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boot_fixture.h"
#include "vh/enginehost/restorer.h"
#include "engine_header.h"
#include "engine_metadata.h"
#include "engine_lock.h"
#include "run_table.h"
#include "snapshot_create.h"
#include "snapshot_delete.h"

namespace vh::test {

constexpr uint32_t kProtectedVolume = 1;

// Seeds of the crash sweeps on a disk with a write cache: a few in CI, more
// through VH_CRASH_SEEDS. Variant 0 is not random: only the newest unflushed
// write lands, the reordering that a missing flush before it always exposes.
inline uint32_t CrashCacheSeeds() {
  const char* text = std::getenv("VH_CRASH_SEEDS");
  const long seeds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seeds > 0 ? static_cast<uint32_t>(seeds) : 2;
}
constexpr uint32_t kBlockBytes = vh::kBlockBytes;

// The restorer lives beside the engine host, where the simulation build
// checks a scheduled rollback with it too.
using enginehost::RestoredWindow;
using enginehost::Restorer;

inline RecordGuid GuidFor(uint32_t serial) {
  RecordGuid g{};
  g.Data1 = 0x5EED0000u + serial;
  g.Data2 = 0x1234;
  return g;
}

// The space bitmap against the maps `r` lists: every space block a map
// names is in use. Once the engine has loaded the image since a cut
// (`loaded`), also the converse (the load returns blocks a cut left marked
// that no map names) and no block named by two maps (a delete the cut undid
// took back what it had merged).
inline void ExpectSpaceAccountedFor(const Restorer& r, bool loaded, const std::string& when) {
  const std::set<uint32_t> inUse = r.BitmapInUse();
  std::set<uint32_t> twice;
  const std::set<uint32_t> referenced = r.Referenced(&twice);
  for (uint32_t block : referenced)
    EXPECT_TRUE(inUse.count(block)) << when << ": space block " << block << " is named but free";
  if (!loaded) return;
  for (uint32_t block : twice)
    ADD_FAILURE() << when << ": space block " << block << " is named by two maps";
  for (uint32_t block : inUse) {
    EXPECT_TRUE(referenced.count(block))
        << when << ": space block " << block << " is in use but no map names it";
  }
}

class SnapshotTest : public BootTest {
 protected:
  // A 1 GiB protected volume (four map pages) on NTFS with 4 KB clusters.
  static MachineOptions Options(uint32_t lowWaterSectors = 0) {
    MachineOptions options;
    options.install.lowWaterSectors = lowWaterSectors;
    return options;
  }

  void BootMachine(const MachineOptions& options = Options()) {
    // The worker parks for a map change at its one-second tick at the
    // latest; the tests need not wait that long.
    hk::SetTimeScale(200);
    ASSERT_NO_FATAL_FAILURE(Boot(options));
  }

  PDEVICE_OBJECT Device() const { return Filter(kProtectedVolume); }
  PVolumeFilterExtension Ext() const { return Volume(kProtectedVolume); }

  // The engine steps of the create request (its rule checks and flush are
  // the control protocol's).
  NTSTATUS Create(uint32_t serial) {
    PDEVICE_OBJECT device = Device();
    PVolumeFilterExtension volume = Ext();
    if (volume->Header == nullptr) {
      NTSTATUS status = LoadEngineHeader(device);
      if (!NT_SUCCESS(status)) return status;
    }
    NTSTATUS status = CollectFreeRuns(device);
    if (!NT_SUCCESS(status)) return status;
    volume->EngineMode = EngineModeTracking;
    VolumeRequest request{};
    request.CreateTime.Year = 2026;
    std::snprintf(request.SnapshotName, sizeof request.SnapshotName, "snap %u", serial);
    request.SnapshotGuid = GuidFor(serial);
    EngineLock();
    PauseWorker(volume);
    status = TakeSnapshot(device, &request);
    ResumeWorker(volume);
    EngineUnlock();
    FreeRunTable(&volume->FreeRuns);
    return status;
  }

  // The engine steps of the delete request.
  NTSTATUS Delete(uint32_t number) {
    PVolumeFilterExtension volume = Ext();
    EngineLock();
    PauseWorker(volume);
    NTSTATUS status =
        number == 1 ? DropOldestSnapshot(Device()) : DeleteSnapshotSlot(Device(), number);
    ResumeWorker(volume);
    EngineUnlock();
    return status;
  }

  NTSTATUS Write(uint64_t byteOffset, std::vector<uint8_t>& data) {
    return WriteSectors(Device(), byteOffset, data);
  }

  storage::Disk& Disk0() { return *Installed().disk; }
  storage::FileSystemModel& Fs() { return *Installed().fs; }

  // Marks the clusters of blocks first .. first + count - 1 allocated.
  void AllocateBlocks(uint64_t first, uint64_t count) {
    const uint64_t perBlock = 64 / Fs().GetGeometry().sectorsPerCluster;
    ASSERT_EQ(Fs().AllocateRun(first * perBlock, count * perBlock), storage::kStatusSuccess);
  }
  void FreeBlocks(uint64_t first, uint64_t count) {
    const uint64_t perBlock = 64 / Fs().GetGeometry().sectorsPerCluster;
    ASSERT_EQ(Fs().FreeRun(first * perBlock, count * perBlock), storage::kStatusSuccess);
  }
  bool BlockAllocated(uint64_t block) {
    const uint64_t perBlock = 64 / Fs().GetGeometry().sectorsPerCluster;
    return Fs().IsAllocated(block * perBlock);
  }

  // The byte on disk 0 where engine sector `sector` lies.
  uint64_t EngineDiskByte(uint64_t sector) {
    uint64_t volumeSector = 0;
    EXPECT_EQ(Installed().EngineToVolumeSector(sector, &volumeSector), storage::kStatusSuccess);
    return (Installed().volume->PartitionInfo().startSector + volumeSector) * 512;
  }
  // The byte on disk 0 where volume block `block` starts.
  uint64_t VolumeDiskByte(uint64_t block) {
    return Installed().volume->PartitionInfo().StartByte() + block * kBlockBytes;
  }

  // The space full but for one free block: the first at or after where the
  // search for volume block `block`'s copy starts. That copy, or one that
  // searches from before it, takes it.
  void LeaveOneSpaceBlockFor(uint64_t block) {
    EngineLockedWorkerPaused locked(Ext());
    const EngineHeader* h = Ext()->Header;
    const uint64_t spaceBlocks = (h->SpaceLast - h->SpaceFirst + 1) / 64;
    const auto start = static_cast<ULONG>(spaceBlocks * block / (h->VolumeBytes / kBlockBytes));
    const ULONG left = RtlFindClearBits(&Ext()->SpaceBitmap, 1, start);
    ASSERT_TRUE(left != 0xFFFFFFFF && left >= start)
        << "no free space block after the search's start";
    RtlSetAllBits(&Ext()->SpaceBitmap);
    RtlClearBits(&Ext()->SpaceBitmap, left, 1);
  }

  // Writes queued for the worker and not yet taken.
  size_t QueuedWrites() {
    PVolumeFilterExtension volume = Ext();
    KIRQL irql;
    KeAcquireSpinLock(&volume->WriteQueueLock, &irql);
    size_t n = 0;
    for (PLIST_ENTRY e = volume->WriteQueue.Flink; e != &volume->WriteQueue; e = e->Flink) ++n;
    KeReleaseSpinLock(&volume->WriteQueueLock, irql);
    return n;
  }

  // Each (byte offset, data) written from its own thread, all queued in
  // this order behind the parked worker before it runs again: the worker
  // finds them waiting together. A write answered without queueing (a
  // failed allocation) does not stop the others. The answers, in order.
  std::vector<NTSTATUS> WriteQueuedTogether(
      std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes) {
    std::vector<NTSTATUS> answers(writes.size(), STATUS_PENDING);
    std::vector<std::atomic<bool>> done(writes.size());
    EngineLock();
    PauseWorker(Ext());
    std::vector<std::thread> writers;
    size_t expected = QueuedWrites();
    bool waited = true;
    for (size_t i = 0; i < writes.size() && waited; ++i) {
      writers.emplace_back([this, &answers, &writes, &done, i] {
        answers[i] = Write(writes[i].first, writes[i].second);
        done[i] = true;
      });
      waited = hk::testing::Eventually([&] { return QueuedWrites() == expected + 1 || done[i]; });
      if (!done[i]) ++expected;
    }
    ResumeWorker(Ext());
    EngineUnlock();
    for (std::thread& t : writers) t.join();
    EXPECT_TRUE(waited) << "a write neither queued behind the parked worker nor answered";
    return answers;
  }

  // The power goes on a disk with a write cache: of the writes not flushed
  // at the cut, a random subset by (variant, cut) lands; variant 0 keeps
  // the newest alone.
  void CutCachedPower(uint32_t variant, uint64_t cut) {
    std::mt19937 random(variant * 7919u + static_cast<uint32_t>(cut));
    std::vector<bool> keep(Disk0().CachedWriteCount());
    for (size_t i = 0; i < keep.size(); ++i)
      keep[i] = variant == 0 ? i + 1 == keep.size() : (random() & 1) != 0;
    Disk0().CutPowerNow([&keep](size_t i) { return i < keep.size() && keep[i]; });
  }

  // The next boot after the power went: nothing written from now on (or
  // after the armed cut) reaches the image; the engine is shut down and
  // removed as the machine stops, and loads again from what persisted.
  void Reboot() {
    if (!Disk0().PowerIsCut()) Disk0().CutPowerAfterWrites({0, 0});
    Restart();
  }

  // The next boot after a clean shutdown: what the engine writes as the
  // machine stops reaches the image too. `whileOff` runs between the two.
  void Restart(const std::function<void()>& whileOff = nullptr) {
    ShutDownEngine();
    if (whileOff) whileOff();
    ASSERT_EQ(Disk0().Reload(), storage::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(LoadEngine());
    ASSERT_NO_FATAL_FAILURE(ArriveVolume(kProtectedVolume));
    enginehost::EngineBoot::Reinitialise();
  }
};

}  // namespace vh::test
