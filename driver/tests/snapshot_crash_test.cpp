// Power cuts during create, copy-on-write, delete and oldest-drop, at every
// write of the operation, on three kinds of disk: durable on completion with
// whole writes (the image keeps writes 1..N and nothing later); the same
// with the cut write torn (only its first sectors land); and a volatile
// write cache, where any subset of the writes since the last flush may
// land. After the next boot the engine lists exactly the snapshots committed
// before the cut (or those with the operation done), numbered densely;
// every one restores exactly as it was taken, none names a space block the
// bitmap calls free, and the engine goes on protecting the volume.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "copy_on_write.h"
#include "engine_lock.h"
#include "fault_kinds.h"

namespace vh::test {
namespace {

constexpr uint64_t kBase = 28000;
constexpr uint64_t kBlocks = 4;

// Sectors of the cut write that land in the torn sweeps: the first sector
// of a header alone, a few slot sectors, part of a map piece or copy.
constexpr uint32_t kTornSectors[] = {1, 9, 40};

enum class DiskKind { kWhole, kTorn, kCached };

// The snapshots (by serial, oldest first) the engine may list after the
// cut: as before the operation, or as after it.
using Listings = std::vector<std::vector<uint32_t>>;

struct Taken {
  std::vector<uint8_t> image;
  std::vector<bool> free;
};

class SnapshotCrashTest : public ControlTest {
 protected:
  std::map<uint32_t, Taken> taken_;  // by serial (the GUID's low word)
  // The most writes a write cache held at a cut so far.
  size_t mostCached_ = 0;
  // Blocks from kBase that each snapshot's check restores.
  uint64_t window_ = kBlocks;
  // Run by the sweeps after each restart's check, and on the image a cut
  // left before the restart, when set.
  std::function<void()> afterRestart_;
  std::function<void()> afterCut_;

  // Blocks snapshot k's map stamps free-at-snapshot, read from the image.
  std::set<uint64_t> Stamped(uint32_t k) {
    Restorer r(Installed());
    const uint64_t entries = (r.Header().BlockMapLast - r.Header().BlockMapFirst + 1) * 128;
    std::vector<uint32_t> map;
    EXPECT_TRUE(r.MapEntries(k, 0, entries, &map)) << "snapshot " << k;
    std::set<uint64_t> out;
    for (uint64_t b = 0; b < map.size(); ++b)
      if (map[b] == kMapEntryFree) out.insert(b);
    return out;
  }

  std::vector<uint8_t> Window() {
    std::vector<uint8_t> out(window_ * kBlockBytes);
    Installed().volume->Read(kBase * kBlockBytes, static_cast<uint32_t>(out.size()), out.data());
    return out;
  }

  void Take(uint32_t serial) {
    Taken t;
    t.image = Window();
    for (uint64_t b = 0; b < window_; ++b) t.free.push_back(!BlockAllocated(kBase + b));
    ASSERT_EQ(Create(serial), STATUS_SUCCESS);
    taken_[serial] = std::move(t);
  }

  // The contents the sweeps write: `blocks` blocks of a pattern by seed.
  static std::vector<uint8_t> Filled(uint64_t blocks, uint8_t seed) {
    std::vector<uint8_t> data(blocks * kBlockBytes);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(seed + i * 3 + (i >> 10));
    return data;
  }

  void Fill(uint64_t block, uint64_t blocks, uint8_t seed) {
    ASSERT_EQ(TryFill(block, blocks, seed), STATUS_SUCCESS);
  }

  // `restarted`: the engine has loaded the image since the cut, and its
  // load returns blocks a cut left marked but no listed map names.
  // `asStated`: the image a cut left, before any engine loads it, read by
  // the rules stated for readers that do not repair.
  void CheckListed(const std::string& when, const Listings& allowed = {}, bool restarted = false,
                   bool asStated = false) {
    Restorer r(Installed(), asStated, asStated);
    ASSERT_TRUE(r.Loaded()) << when;
    EXPECT_TRUE(ValidateEngineHeader(&r.Header())) << when;
    // Dense numbering: count - 1 used slots, one for each of 1 .. count - 1.
    std::set<uint32_t> numbers;
    uint32_t used = 0;
    for (const SnapshotSlot& slot : r.Header().Slots) {
      if (slot.Used != 1) continue;
      ++used;
      numbers.insert(slot.Number);
    }
    const uint32_t expectedSlots = r.Count() == 0 ? 0 : r.Count() - 1;
    // A count of 0 lists nothing, whatever the slots hold: a reset cut after
    // its commit leaves them used, and no load repairs them before the next
    // create's (an arrival loads no header without snapshots).
    const bool slotsCount = !asStated && r.Count() != 0;
    if (slotsCount) {
      EXPECT_EQ(used, expectedSlots) << when << ": used slots for " << r.Count() << " snapshots";
      EXPECT_EQ(numbers.size(), expectedSlots) << when << ": slot numbers repeat";
    }
    if (!numbers.empty() && slotsCount) {
      EXPECT_EQ(*numbers.begin(), 1u) << when;
      EXPECT_EQ(*numbers.rbegin(), expectedSlots) << when;
    }
    if (!allowed.empty()) {
      std::vector<uint32_t> listed;
      for (uint32_t k = 1; k <= r.Count(); ++k) {
        const SnapshotSlot* d = r.Descriptor(k);
        listed.push_back(d == nullptr ? 0 : d->Guid.Data1 - GuidFor(0).Data1);
      }
      bool matches = false;
      for (const std::vector<uint32_t>& one : allowed) matches = matches || one == listed;
      std::string text;
      for (uint32_t serial : listed) text += " " + std::to_string(serial);
      EXPECT_TRUE(matches) << when << ": listed serials" << text;
    }
    for (uint32_t k = 1; k <= r.Count(); ++k) {
      const SnapshotSlot* d = r.Descriptor(k);
      ASSERT_NE(d, nullptr) << when << ": number " << k;
      auto found = taken_.find(d->Guid.Data1 - GuidFor(0).Data1);
      ASSERT_NE(found, taken_.end())
          << when << ": number " << k << " is no snapshot that was taken";
      RestoredWindow w = r.Restore(k, kBase, window_);
      ASSERT_EQ(w.fault, "") << when;
      for (uint64_t b = 0; b < window_; ++b) {
        if (w.free[b]) {
          EXPECT_TRUE(found->second.free[b]) << when << ": snapshot " << k << " block " << b;
          continue;
        }
        EXPECT_TRUE(std::equal(w.bytes.begin() + b * kBlockBytes,
                               w.bytes.begin() + (b + 1) * kBlockBytes,
                               found->second.image.begin() + b * kBlockBytes))
            << when << ": snapshot " << k << " of " << r.Count() << " block " << b;
      }
    }
    // On the image as the cut left it, bits that no listed map names are
    // one of the stated forms (a removal cut before its rebuilt bitmap, a
    // batch cut before its maps): only the other way round is a fault.
    if (r.Count() > 0) ExpectSpaceAccountedFor(r, restarted, when);
  }

  // Sweeps the cut over every write of `operation` run on the state that
  // `prepare` builds, on a disk of the given kind.
  // `cacheSeeds`: the random variants of a cached sweep, when not the
  // default number.
  void Sweep(const MachineOptions& options, const std::function<void()>& prepare,
             const std::function<void()>& operation, const Listings& allowed,
             DiskKind kind = DiskKind::kWhole, uint32_t cacheSeeds = 0) {
    std::vector<uint32_t> variants = {0};
    if (kind == DiskKind::kTorn) variants.assign(std::begin(kTornSectors), std::end(kTornSectors));
    if (kind == DiskKind::kCached) {
      variants.clear();
      const uint32_t seeds = cacheSeeds != 0 ? cacheSeeds : CrashCacheSeeds();
      for (uint32_t seed = 0; seed <= seeds; ++seed) variants.push_back(seed);
    }
    uint64_t writes = 0;
    for (uint32_t variant : variants) {
      for (uint64_t cut = 0;; ++cut) {
        SCOPED_TRACE("cut after write " + std::to_string(cut) + ", variant " +
                     std::to_string(variant));
        ASSERT_NO_FATAL_FAILURE(
            CutOnce(options, prepare, operation, allowed, kind, variant, cut, &writes));
        if (HasFatalFailure()) return;
        if (cut >= writes) break;
      }
    }
    EXPECT_GE(writes, 2u);
  }

  // The sweep on each kind of disk, up to the first fatal failure.
  void SweepAllKinds(const MachineOptions& options, const std::function<void()>& prepare,
                     const std::function<void()>& operation, const Listings& allowed) {
    const DiskKind kinds[] = {DiskKind::kWhole, DiskKind::kTorn, DiskKind::kCached};
    const char* const names[] = {"whole writes", "torn writes", "write cache"};
    for (int k = 0; k < 3 && !HasFatalFailure(); ++k) {
      SCOPED_TRACE(names[k]);
      Sweep(options, prepare, operation, allowed, kinds[k]);
    }
  }

  void CutOnce(const MachineOptions& options, const std::function<void()>& prepare,
               const std::function<void()>& operation, const Listings& allowed, DiskKind kind,
               uint32_t variant, uint64_t cut, uint64_t* writes) {
    taken_.clear();
    ASSERT_NO_FATAL_FAILURE(BootMachine(options));
    ASSERT_NO_FATAL_FAILURE(prepare());
    if (kind == DiskKind::kCached) {
      ASSERT_EQ(Disk0().Flush().status, storage::kStatusSuccess);
      Disk0().EnableWriteCache(true);
    }
    const uint64_t before = Disk0().WriteCount();
    Disk0().CutPowerAfterWrites({cut, kind == DiskKind::kTorn ? variant : 0});
    ASSERT_NO_FATAL_FAILURE(operation());
    if (cut == 0) *writes = Disk0().WriteCount() - before;
    if (kind == DiskKind::kCached) {
      mostCached_ = std::max(mostCached_, Disk0().CachedWriteCount());
      CutCachedPower(variant, cut);
    }
    // Before anything repairs it: the image as a reader that does not
    // repair finds it.
    if (!Disk0().PowerIsCut()) Disk0().CutPowerAfterWrites({0, 0});
    ASSERT_NO_FATAL_FAILURE(CheckListed("on the image the cut left", allowed, false, true));
    if (afterCut_) {
      ASSERT_NO_FATAL_FAILURE(afterCut_());
    }
    ASSERT_NO_FATAL_FAILURE(Reboot());
    ASSERT_NO_FATAL_FAILURE(CheckListed("after the restart", allowed, true));
    if (afterRestart_) {
      ASSERT_NO_FATAL_FAILURE(afterRestart_());
    }
    // The engine goes on: a write over every block, then the same check.
    const uint32_t listed = Restorer(Installed()).Count();
    if (listed > 0) {
      ASSERT_NE(Ext()->Header, nullptr);
      EXPECT_EQ(Ext()->Header->SnapshotCount, listed);
    }
    ASSERT_NO_FATAL_FAILURE(Fill(kBase, kBlocks, static_cast<uint8_t>(0xA0 + cut)));
    ASSERT_NO_FATAL_FAILURE(CheckListed("after a write"));
    TearDown();
    SetUp();
  }

  // Fault sweeps: `operation` runs with the fault armed to strike at its
  // Nth chance, N = 1, 2, ... until it runs without reaching it. The
  // snapshots listed are those its answer promised (`promise`: with the
  // operation done when it answers success, as before when it fails), and
  // each restores exactly, now and after the next boot: after a power cut
  // at once and, for a fault that leaves the disk unsure, after a clean
  // shutdown too. `check` looks at what else the answer promised, at the
  // same points. The kernel is left clean (the fixture's teardown checks
  // the leak report).
  struct Promise {
    Listings done;
    Listings notDone;
  };
  using AnswerCheck = std::function<void(NTSTATUS answer, const std::string& when)>;
  void FaultSweep(const FaultKind& fault, const std::function<void()>& prepare,
                  const std::function<NTSTATUS()>& operation, const Promise& promise,
                  const AnswerCheck& check = nullptr) {
    SweepFault(fault, [&](const FaultKind& kind, unsigned n) {
      bool reached = true;
      for (const bool clean : {false, true}) {
        if (clean && !kind.cleanRestartToo) break;
        SCOPED_TRACE(clean ? "clean restart" : "power cut");
        taken_.clear();
        own_.clear();
        program_.clear();
        [&] {
          ASSERT_NO_FATAL_FAILURE(BootMachine());
          ASSERT_NO_FATAL_FAILURE(prepare());
          const uint64_t before = Disk0().TransferCount();
          kind.arm(Disk0(), n);
          const NTSTATUS status = operation();
          reached = kind.reached(Disk0(), before, n);
          kind.disarm(Disk0());
          if (!reached) {
            EXPECT_EQ(status, STATUS_SUCCESS) << "without a fault";
          }
          const Listings& promised = NT_SUCCESS(status) ? promise.done : promise.notDone;
          const std::string answer =
              NT_SUCCESS(status) ? ", answered success" : ", answered failure";
          ASSERT_NO_FATAL_FAILURE(CheckListed("after the fault" + answer, promised));
          // What the engine goes on protecting is what the disk lists.
          if (Ext() != nullptr && Ext()->Header != nullptr) {
            EXPECT_EQ(Ext()->Header->SnapshotCount, Restorer(Installed()).Count())
                << "after the fault" << answer << ": the engine and the disk disagree";
          }
          if (check) {
            ASSERT_NO_FATAL_FAILURE(check(status, "after the fault" + answer));
          }
          if (clean) {
            ASSERT_NO_FATAL_FAILURE(Restart());
          } else {
            ASSERT_NO_FATAL_FAILURE(Reboot());
          }
          ASSERT_NO_FATAL_FAILURE(CheckListed("after the restart" + answer, promised, true));
          if (check) {
            ASSERT_NO_FATAL_FAILURE(check(status, "after the restart" + answer));
          }
          ASSERT_NO_FATAL_FAILURE(Fill(kBase, kBlocks, static_cast<uint8_t>(0xC0 + n)));
          ASSERT_NO_FATAL_FAILURE(CheckListed("after a write"));
        }();
        TearDown();
        SetUp();
        if (HasFailure()) break;
      }
      return reached;
    });
  }

  // Disk 0's sectors 0-4 before a rollback is scheduled, and with the
  // pre-boot program on them.
  std::vector<uint8_t> own_;
  std::vector<uint8_t> program_;

  // A rollback to the snapshot now numbered `target`, scheduled before the
  // fault is armed.
  void ScheduleFirst(uint8_t target) {
    own_ = BootSectors();
    ASSERT_EQ(Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(1, target), 0).status,
              STATUS_SUCCESS);
    program_ = BootSectors();
    ASSERT_NE(program_, own_);
  }

  // A rollback to snapshot `serial` recorded with the program in place, or
  // neither. Recorded, it restores that snapshot (CheckListed restores
  // every listed one).
  void ExpectRollback(bool pending, uint32_t serial, const std::string& when) {
    Restorer r(Installed());
    ASSERT_TRUE(r.Loaded()) << when;
    EXPECT_EQ(r.Header().RollbackPending, pending ? 1 : 0) << when;
    ASSERT_FALSE(own_.empty()) << when << ": no rollback was scheduled before";
    const std::vector<uint8_t> boot = BootSectors();
    if (!pending) {
      EXPECT_TRUE(boot == own_) << when << ": sectors 0-4 are not the machine's own";
      return;
    }
    EXPECT_TRUE(boot == program_) << when << ": sectors 0-4 are not the pre-boot program";
    const SnapshotSlot* target = r.Descriptor(r.Header().RollbackTarget);
    ASSERT_NE(target, nullptr) << when << ": the record names no listed snapshot";
    EXPECT_EQ(target->Guid.Data1, GuidFor(serial).Data1) << when << ": the record names another";
  }

  // What the answer promised of a rollback to snapshot `serial`: recorded
  // after success when the operation schedules it (`schedules`), after
  // failure when it would end it.
  AnswerCheck RollbackAsAnswered(bool schedules, uint32_t serial) {
    return [this, schedules, serial](NTSTATUS answer, const std::string& when) {
      ExpectRollback(NT_SUCCESS(answer) == schedules, serial, when);
    };
  }

  // A stop's worker passes on what is queued and ends; a stop is done when
  // its thread has.
  void ExpectStoppedWorkerEnds() {
    LARGE_INTEGER timeout;
    // An hour of engine time: the fixture runs waits 200 times faster, so
    // some 18 s here.
    timeout.QuadPart = -3600LL * 10000000;
    EXPECT_EQ(KeWaitForSingleObject(Ext()->WorkerThread, Executive, KernelMode, FALSE, &timeout),
              STATUS_SUCCESS)
        << "the worker did not end";
  }

  // What a create about to run will freeze (read before any fault is armed).
  void ExpectTake(uint32_t serial) {
    Taken t;
    t.image = Window();
    for (uint64_t b = 0; b < window_; ++b) t.free.push_back(!BlockAllocated(kBase + b));
    taken_[serial] = std::move(t);
  }

  NTSTATUS TryFill(uint64_t block, uint64_t blocks, uint8_t seed) {
    std::vector<uint8_t> data = Filled(blocks, seed);
    return Write(block * kBlockBytes, data);
  }

  // One single-block write per entry of `blocks`, queued together in this
  // order behind the parked worker.
  void FillQueuedTogether(const std::vector<uint64_t>& blocks, uint8_t seed) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
    for (size_t i = 0; i < blocks.size(); ++i)
      writes.emplace_back(blocks[i] * kBlockBytes, Filled(1, static_cast<uint8_t>(seed + 16 * i)));
    for (NTSTATUS answer : WriteQueuedTogether(std::move(writes)))
      EXPECT_EQ(answer, STATUS_SUCCESS);
  }

  // Three snapshots; blocks changed before, between and after them.
  void ThreeSnapshots() {
    AllocateBlocks(kBase, kBlocks - 1);  // the last block stays free
    Fill(kBase, kBlocks, 0x10);
    Take(1);
    Fill(kBase, 2, 0x20);
    Take(2);
    Fill(kBase + 1, 2, 0x30);
    Take(3);
    Fill(kBase, 1, 0x40);
  }
};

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

// The engine steps of the create and delete requests and the write path,
// each under every pool allocation and every transfer failing in turn.
TEST_F(SnapshotCrashTest, FaultSweeps) {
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

// Every control request as a user-mode caller sends it, each under every
// pool allocation and every transfer failing in turn: whatever it answers,
// nothing leaks and every listed snapshot restores, also after a restart.
TEST_F(SnapshotCrashTest, ControlRequestFaultSweeps) {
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
