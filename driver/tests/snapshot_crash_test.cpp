// Power cuts during create, copy-on-write, delete and oldest-drop, at every
// write of the operation, on three kinds of disk: durable on completion with
// whole writes (the image keeps writes 1..N and nothing later); the same
// with the cut write torn (only its first sectors land); and a volatile
// write cache, where any subset of the writes since the last flush may
// land. After the next boot the engine lists exactly the snapshots committed
// before the cut (or those with the operation done), numbered densely;
// every one restores exactly as it was taken, none names a space block the
// bitmap calls free, and the engine goes on protecting the volume.
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "snapshot_maps.h"

namespace vh::test {
namespace {

// Also: a create the restart finishes stamps its free blocks as an uncut
// one does, and so does the next create.
TEST_F(SnapshotCrashTest, Create) {
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  ASSERT_NO_FATAL_FAILURE(ThreeSnapshots());
  ASSERT_NO_FATAL_FAILURE(Take(4));
  ASSERT_NO_FATAL_FAILURE(Take(5));
  const std::set<uint64_t> stamped4 = Stamped(4);
  const std::set<uint64_t> stamped5 = Stamped(5);
  ASSERT_FALSE(stamped5.empty());
  TearDown();
  SetUp();
  afterRestart_ = [&] {
    if (Restorer(Installed()).Count() != 4) return;
    ASSERT_NO_FATAL_FAILURE(Take(5));
    EXPECT_TRUE(Stamped(4) == stamped4) << "the finished create's free blocks";
    EXPECT_TRUE(Stamped(5) == stamped5) << "the next create's free blocks";
  };
  SweepAllKinds(
      Options(), [this] { ThreeSnapshots(); }, [this] { Take(4); }, {{1, 2, 3}, {1, 2, 3, 4}});
}

TEST_F(SnapshotCrashTest, FirstCreate) {
  SweepAllKinds(
      Options(), [this] { AllocateBlocks(kBase, 2); }, [this] { Take(1); }, {{}, {1}});
}

TEST_F(SnapshotCrashTest, CopyOnWrite) {
  SweepAllKinds(
      Options(), [this] { ThreeSnapshots(); }, [this] { Fill(kBase + 1, 3, 0x50); }, {{1, 2, 3}});
}

// Several writes waiting for the worker at once, served as one batch under
// one commit: the cut lands between any two of its writes.
TEST_F(SnapshotCrashTest, QueuedWritesTogether) {
  // In use at every snapshot and never written: its copy's search starts
  // past every copy the window's blocks have.
  constexpr uint64_t kFar = kBase + 1000;
  const struct {
    const char* name;
    std::vector<uint64_t> blocks;
    bool spaceFull;  // one space block left: the oldest goes between the copies
    Listings allowed;
  } batches[] = {
      {"first writes, a rewrite of a block saved for the newest and a block free at it",
       {kBase + 1, kBase, kBase + 2, kBase + 3},
       false,
       {{1, 2, 3}}},
      {"two copies in one map sector, each block written twice",
       {kBase + 1, kBase + 2, kBase + 2, kBase + 1},
       false,
       {{1, 2, 3}}},
      // The window's copy takes the block left, where the far block's
      // search starts; the far block finds the space full and drops the
      // oldest. Unless the batch's copy is marked again in the rebuilt
      // bitmap, the far block's copy lands on it.
      {"the oldest dropped between the copies", {kBase + 1, kFar}, true, {{1, 2, 3}, {2, 3}}},
  };
  for (const auto& batch : batches) {
    SCOPED_TRACE(batch.name);
    SweepAllKinds(
        Options(),
        [this, &batch] {
          AllocateBlocks(kFar, 1);
          ThreeSnapshots();
          if (batch.spaceFull) LeaveOneSpaceBlockFor(kFar);
        },
        [this, &batch] { FillQueuedTogether(batch.blocks, 0x70); }, batch.allowed);
    if (HasFatalFailure()) return;
  }
}

// A create finished after the restart takes from the spare slot's area
// only stamps the previous snapshot has too: what a create cannot have
// written there (here every block stamped) never spares a block its copy.
TEST_F(SnapshotCrashTest, AFinishedCreateTakesOnlyStampsThePreviousSnapshotHas) {
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  ASSERT_NO_FATAL_FAILURE(ThreeSnapshots());
  ASSERT_NO_FATAL_FAILURE(Take(4));
  const std::set<uint64_t> stamped3 = Stamped(3);
  ASSERT_FALSE(stamped3.empty());
  // As if header B never landed, with the spare's area not the create's.
  EngineHeader header = Restorer(Installed()).Header();
  header.CountCopy = 3;
  ASSERT_EQ(Installed().WriteEngineSectors(header.HeaderSector, 1, &header),
            storage::kStatusSuccess);
  uint32_t spare = 0;
  while (header.Slots[spare].Used != 0) ++spare;
  const uint64_t mapSectors = header.BlockMapLast - header.BlockMapFirst + 1;
  const std::vector<uint32_t> everything(mapSectors * 128, kMapEntryFree);
  ASSERT_EQ(Installed().WriteEngineSectors(header.Slots[spare].SavedMapSector, mapSectors,
                                           everything.data()),
            storage::kStatusSuccess);
  ASSERT_NO_FATAL_FAILURE(Reboot());
  ASSERT_NO_FATAL_FAILURE(Fill(kBase, 1, 0x66));  // finishes the create
  EXPECT_TRUE(Stamped(4) == stamped3);
  ASSERT_NO_FATAL_FAILURE(CheckListed("after the create is finished", {{1, 2, 3, 4}}, true));
}

// Sixteen first writes queued together on a disk with a write cache: the
// batch's copies, then its writes, wait unflushed together, so the cut
// finds the cache at its fullest and keeps any part of them.
TEST_F(SnapshotCrashTest, SixteenQueuedFirstWritesOnACachedDisk) {
  constexpr uint64_t kBatch = 16;
  window_ = kBatch;
  std::vector<uint64_t> blocks;
  for (uint64_t b = 0; b < kBatch; ++b) blocks.push_back(kBase + (b * 5) % kBatch);
  Sweep(
      Options(),
      [this] {
        // In use and unchanged since the first snapshot: each first write
        // past the window of ThreeSnapshots needs a copy.
        AllocateBlocks(kBase + kBlocks, kBatch - kBlocks);
        Fill(kBase + kBlocks, kBatch - kBlocks, 0x08);
        ThreeSnapshots();
      },
      [this, &blocks] { FillQueuedTogether(blocks, 0x70); }, {{1, 2, 3}}, DiskKind::kCached,
      // The newest write alone and one random subset (VH_CRASH_SEEDS for more).
      std::getenv("VH_CRASH_SEEDS") != nullptr ? 0 : 1);
  EXPECT_GE(mostCached_, kBatch) << "no cut found the batch's writes in the cache together";
}

TEST_F(SnapshotCrashTest, DeleteMiddle) {
  SweepAllKinds(
      Options(), [this] { ThreeSnapshots(); }, [this] { ASSERT_EQ(Delete(2), STATUS_SUCCESS); },
      {{1, 2, 3}, {1, 3}});
}

TEST_F(SnapshotCrashTest, DeleteOldest) {
  SweepAllKinds(
      Options(), [this] { ThreeSnapshots(); }, [this] { ASSERT_EQ(Delete(1), STATUS_SUCCESS); },
      {{1, 2, 3}, {2, 3}});
}

// A stop (by either request, with or without a rollback pending) discards
// every snapshot, and a write follows it; the cut lands at every write of
// the two. Whatever the image keeps, each snapshot still listed restores
// what it held when taken (the write must not have reached it), a rollback
// is recorded exactly when the pre-boot program is in sectors 0-4 and only
// for a listed snapshot, and after a reset that committed the next create
// trusts none of the slots or map entries left behind.
TEST_F(SnapshotCrashTest, AWriteAfterAStopNeverReachesAListedSnapshot) {
  const struct {
    const StopRequest& stop;
    bool rollback;
    // Torn writes too, once: the paths share everything after the
    // request's checks, and a rollback adds the boot sectors' writes.
    bool torn;
  } rows[] = {
      {kStopRequests[0], false, false},
      {kStopRequests[1], false, false},
      {kStopRequests[0], true, false},
      {kStopRequests[1], true, true},
  };
  std::vector<uint8_t> own;      // disk 0's sectors 0-4 before any rollback
  std::vector<uint8_t> program;  // the same with the pre-boot program in place
  afterRestart_ = [&] {
    Restorer r(Installed());
    const std::vector<uint8_t> boot = BootSectors();
    if (r.Header().RollbackPending != 0) {
      EXPECT_EQ(r.Header().RollbackTarget, 2) << "the record names another snapshot";
      EXPECT_LE(r.Header().RollbackTarget, r.Count()) << "the record names no listed snapshot";
      EXPECT_TRUE(boot == program) << "a rollback is recorded without the pre-boot program";
    } else {
      EXPECT_TRUE(boot == own) << "the pre-boot program is there without a record";
    }
    if (r.Count() != 0) return;
    ASSERT_NO_FATAL_FAILURE(Take(9));
    // Bits of the space bitmap the reset did not clear on disk stay set
    // there until the next load returns them: a leak, never a copy named
    // but free.
    ASSERT_NO_FATAL_FAILURE(CheckListed("after the next create", {{9}}));
  };
  const DiskKind kinds[] = {DiskKind::kWhole, DiskKind::kTorn};
  for (const auto& row : rows) {
    for (DiskKind kind : kinds) {
      if (kind == DiskKind::kTorn && !row.torn) continue;
      SCOPED_TRACE(std::string(row.stop.name) + (row.rollback ? ", rollback pending" : "") +
                   (kind == DiskKind::kTorn ? ", torn" : ", whole"));
      Sweep(
          Options(),
          [&] {
            ThreeSnapshots();
            own = BootSectors();
            program = own;
            if (!row.rollback) return;
            ASSERT_EQ(Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(1, 2), 0).status,
                      STATUS_SUCCESS);
            program = BootSectors();
            ASSERT_NE(program, own);
          },
          [&] {
            ASSERT_EQ(SendStop(row.stop), STATUS_SUCCESS);
            ASSERT_NO_FATAL_FAILURE(Fill(kBase, kBlocks, 0x77));
            ExpectStoppedWorkerEnds();
          },
          {{1, 2, 3}, {}}, kind);
      if (HasFatalFailure()) return;
    }
  }
}

// A rollback pending while the oldest snapshot goes: at every cut the
// record on the image names its snapshot (or, between the two writes that
// move it down, the number left without a slot: never another snapshot),
// and after the restart it names that snapshot again. Whole writes only:
// the removal writes one sector at a time, each flushed before the next,
// so a torn or cached cut leaves no state a whole one does not.
TEST_F(SnapshotCrashTest, DeleteOldestWithARollbackPending) {
  const auto targetSerial = [](const Restorer& r) -> uint32_t {
    const SnapshotSlot* d = r.Descriptor(r.Header().RollbackTarget);
    return r.Header().RollbackPending == 0 || d == nullptr ? 0 : d->Guid.Data1 - GuidFor(0).Data1;
  };
  afterCut_ = [&] {
    Restorer r(Installed(), true);
    ASSERT_TRUE(r.Loaded());
    EXPECT_EQ(r.Header().RollbackPending, 1);
    const uint32_t serial = targetSerial(r);
    EXPECT_TRUE(serial == 3 || serial == 0) << "the record names snapshot " << serial;
  };
  afterRestart_ = [&] {
    Restorer r(Installed());
    EXPECT_EQ(targetSerial(r), 3u);
    EXPECT_EQ(Ext()->Header->RollbackTarget, r.Header().RollbackTarget);
  };
  Sweep(
      Options(),
      [this] {
        ThreeSnapshots();
        Take(4);
        Take(5);
        ASSERT_EQ(Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(1, 3), 0).status,
                  STATUS_SUCCESS);
      },
      [this] { ASSERT_EQ(Delete(1), STATUS_SUCCESS); }, {{1, 2, 3, 4, 5}, {2, 3, 4, 5}});
}

// A removal cut right after its commit (the oldest's slot freed, the
// rollback's record still naming snapshot 2 by its old number) is finished
// by the next load; that load is cut at each of its writes in turn. Every
// image it leaves lists the removal done and keeps the record on snapshot
// 2, for the load after it and for a reader that does not repair: a whole
// header written over the gap, slots first, would leave the old count's
// record naming the snapshot after it.
TEST_F(SnapshotCrashTest, ALoadThatClosesARemovalsGapKeepsTheRecordOnItsSnapshot) {
  const auto serialAt = [](const Restorer& r, uint32_t number) -> uint32_t {
    const SnapshotSlot* d = r.Descriptor(number);
    return d == nullptr ? 0 : d->Guid.Data1 - GuidFor(0).Data1;
  };
  uint64_t writes = 0;
  for (const uint32_t torn : {0u, 1u}) {
    for (uint64_t cut = 0;; ++cut) {
      SCOPED_TRACE("cut after write " + std::to_string(cut) + (torn ? ", torn" : ""));
      ASSERT_NO_FATAL_FAILURE(BootMachine());
      ASSERT_NO_FATAL_FAILURE(ThreeSnapshots());
      ASSERT_NO_FATAL_FAILURE(Take(4));
      ASSERT_NO_FATAL_FAILURE(ScheduleFirst(2));
      ShutDownEngine();
      EngineHeader header = Restorer(Installed()).Header();
      for (SnapshotSlot& slot : header.Slots)
        if (slot.Used == 1 && slot.Number == 1) snapshot_maps::FreeSlot(&slot);
      ASSERT_EQ(Installed().WriteEngineSectors(header.HeaderSector, kEngineHeaderSectors, &header),
                storage::kStatusSuccess);
      ASSERT_EQ(Disk0().Reload(), storage::kStatusSuccess);
      Disk0().CutPowerAfterWrites({cut, torn});
      ASSERT_NO_FATAL_FAILURE(LoadEngine());
      ASSERT_NO_FATAL_FAILURE(ArriveVolume(kProtectedVolume));
      enginehost::EngineBoot::Reinitialise();
      if (cut == 0 && torn == 0) writes = Disk0().WriteCount();
      if (!Disk0().PowerIsCut()) Disk0().CutPowerAfterWrites({0, 0});
      {
        // A record on a number left without its slot is refused, never
        // read as another snapshot.
        Restorer raw(Installed(), true, true);
        ASSERT_NO_FATAL_FAILURE(CheckListed("on the image the cut left", {{2, 3, 4}}, false, true));
        if (const std::optional<uint32_t> record = RecordAsReadWithoutRepair(raw.Header())) {
          EXPECT_EQ(serialAt(raw, *record), 2u) << "on the image the cut left";
        }
      }
      ASSERT_NO_FATAL_FAILURE(Reboot());
      ASSERT_NO_FATAL_FAILURE(CheckListed("after the restart", {{2, 3, 4}}, true));
      ASSERT_NO_FATAL_FAILURE(ExpectRollback(true, 2, "after the restart"));
      TearDown();
      SetUp();
      if (cut >= writes) break;
    }
  }
  EXPECT_GE(writes, 4u) << "the load closed the gap in fewer steps than a walk takes";
}

// The write that saves one more block reaches the low-water mark and the
// oldest snapshot goes inside the same request.
TEST_F(SnapshotCrashTest, OldestDropUnderSpacePressure) {
  // ThreeSnapshots leaves 4 copies in use; the fifth reaches the mark.
  SweepAllKinds(
      Options(524288 - 5 * 64), [this] { ThreeSnapshots(); }, [this] { Fill(kBase + 2, 1, 0x60); },
      {{1, 2, 3}, {2, 3}});
}

// The protected volume leaves (surprise removal, then removal) and arrives
// again, twice: each time it is protected as at boot, so the snapshots it
// kept and those taken since restore exactly after every write.
TEST_F(SnapshotCrashTest, AVolumeThatComesBackIsProtectedAsAtBoot) {
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  ASSERT_NO_FATAL_FAILURE(ThreeSnapshots());
  const Ranges pinned = PassThroughRanges(Ext());
  std::vector<uint32_t> listed = {1, 2, 3};
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE("arrival " + std::to_string(round + 1));
    ASSERT_EQ(SendRequest(Device(), IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    ASSERT_EQ(Remove(kProtectedVolume), STATUS_SUCCESS);
    ASSERT_EQ(Device(), nullptr);
    ASSERT_NO_FATAL_FAILURE(CheckListed("after the removal", {listed}));
    ASSERT_NO_FATAL_FAILURE(ArriveVolume(kProtectedVolume));
    ASSERT_NE(Ext(), nullptr);
    EXPECT_EQ(EnginePrimaryVolume, Device());
    EXPECT_EQ(Normalised(PassThroughRanges(Ext())), Normalised(pinned));
    // Blocks saved for the newest before the removal, blocks first written
    // now, and one free at the newest.
    ASSERT_NO_FATAL_FAILURE(Fill(kBase, kBlocks, static_cast<uint8_t>(0x80 + round)));
    ASSERT_NO_FATAL_FAILURE(CheckListed("after writes", {listed}));
    ASSERT_NO_FATAL_FAILURE(Take(4 + round));
    listed.push_back(4 + round);
    ASSERT_NO_FATAL_FAILURE(Fill(kBase + 1, 2, static_cast<uint8_t>(0x90 + round)));
    ASSERT_NO_FATAL_FAILURE(CheckListed("after a create and writes", {listed}));
  }
}

// A middle delete whose merge fails on a later map page (every transfer of
// it failing in turn): while the engine still lists the snapshot, the
// older map on disk holds only its own entries again, at once.
TEST_F(SnapshotCrashTest, AMiddleDeleteThatFailsWhileMergingTakesItsMergeBack) {
  constexpr uint64_t kEarly = 6000;  // in the map's first page; the window is in its fourth
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE("transfer " + std::to_string(n) + " fails");
    ASSERT_NO_FATAL_FAILURE(BootMachine());
    AllocateBlocks(kEarly, 1);
    ThreeSnapshots();
    // Snapshot 2 gets a copy in the first page that snapshot 1 lacks, so
    // both pages merge.
    ASSERT_NO_FATAL_FAILURE(Take(4));
    ASSERT_NO_FATAL_FAILURE(Fill(kEarly, 1, 0x55));
    ASSERT_NO_FATAL_FAILURE(Take(5));
    std::vector<uint32_t> before;
    const uint64_t mapEntries =
        (Ext()->Header->BlockMapLast - Ext()->Header->BlockMapFirst + 1) * 128;
    ASSERT_TRUE(Restorer(Installed()).MapEntries(3, 0, mapEntries, &before));
    const uint64_t transfers = Disk0().TransferCount();
    Disk0().FailTransfer(n);
    const NTSTATUS status = Delete(4);
    const bool reached = Disk0().TransferCount() - transfers >= n;
    Disk0().FailTransfer(0);
    if (!reached) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_GE(n, 4u) << "the delete merged less than two pages";
      break;
    }
    if (Ext()->Header->SnapshotCount == 5) {
      EXPECT_NE(status, STATUS_SUCCESS);
      std::vector<uint32_t> after;
      ASSERT_TRUE(Restorer(Installed()).MapEntries(3, 0, mapEntries, &after));
      EXPECT_TRUE(after == before) << "snapshot 3's map keeps merged entries";
    }
    ASSERT_NO_FATAL_FAILURE(CheckListed("after the fault"));
    TearDown();
    SetUp();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vh::test
