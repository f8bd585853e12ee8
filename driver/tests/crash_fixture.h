// The crash and fault sweeps' machine: three snapshots over a window of
// blocks, what each froze, and the check of a listing on the image (every
// listed snapshot numbered densely and restoring exactly what it froze,
// the space accounted for). Used by the power-cut sweeps
// (snapshot_crash_test.cpp) and the fault sweeps (fault_sweep_test.cpp).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "copy_on_write.h"
#include "engine_lock.h"
#include "fault_kinds.h"

namespace vh::test {

inline constexpr uint64_t kBase = 28000;
inline constexpr uint64_t kBlocks = 4;

// Sectors of the cut write that land in the torn sweeps: the first sector
// of a header alone, a few slot sectors, part of a map piece or copy.
inline constexpr uint32_t kTornSectors[] = {1, 9, 40};

enum class DiskKind { kWhole, kTorn, kCached };

// The number a reader that does not repair takes a header's rollback
// record to name: a number left without its slot (a removal cut short)
// moves the numbers above it down one. None where the record names such a
// number itself: that reader refuses it.
inline std::optional<uint32_t> RecordAsReadWithoutRepair(const EngineHeader& header) {
  std::vector<bool> has(header.SnapshotCount + 1, false);
  for (const SnapshotSlot& slot : header.Slots)
    if (slot.Used == 1 && slot.Number < has.size()) has[slot.Number] = true;
  uint32_t below = 0;
  for (uint32_t n = 1; n < header.SnapshotCount; ++n) {
    if (has[n]) continue;
    if (n == header.RollbackTarget) return std::nullopt;
    if (n < header.RollbackTarget) ++below;
  }
  return header.RollbackTarget - below;
}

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
  // `space`: the space bitmap against every listed map too (reads them all).
  void CheckListed(const std::string& when, const Listings& allowed = {}, bool restarted = false,
                   bool asStated = false, bool space = true) {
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
    if (r.Count() > 0 && space) ExpectSpaceAccountedFor(r, restarted, when);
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

}  // namespace vh::test
