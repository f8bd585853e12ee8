// A create copies into the new snapshot's slot only the live map pages
// written since the previous create (the slot's area already holds that
// create's stamps). Every page the tracking missed would leave the frozen
// map holding stamps where the live map held copies: each create here is
// checked entry by entry against the live map it replaced, and every
// snapshot against the volume as it was, after writes spread over the
// map's four pages, a restart, a middle delete, the oldest's drop and the
// volume leaving and coming back.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "snapshot_fixture.h"

namespace vh::test {
namespace {

constexpr uint64_t kPages = 4;  // the fixture's 1 GiB volume
constexpr uint64_t kRun = 4;    // blocks of each page's window

struct Frozen {
  std::vector<uint8_t> bytes;  // the windows, page by page
  std::vector<bool> free;
};

class SnapshotTrackingTest : public SnapshotTest {
 protected:
  std::vector<uint64_t> window_;      // the first block of a window in each page that has one
  std::map<uint32_t, Frozen> taken_;  // by serial
  std::vector<uint32_t> listed_;      // serials by number

  // A window of free blocks in each page that has one (the engine's own
  // area fills a page of this volume), the first two then put in use.
  void SetUpWindows() {
    for (uint64_t p = 0; p < kPages; ++p) {
      uint64_t b = p * vh::kMapPageEntries;
      const uint64_t end = (p + 1) * vh::kMapPageEntries - kRun;
      while (b < end && !AllFree(b, kRun)) ++b;
      if (b < end) window_.push_back(b);
    }
    ASSERT_GE(window_.size(), 3u) << "pages with free blocks";
    for (size_t w = 0; w < window_.size(); ++w) {
      ASSERT_NO_FATAL_FAILURE(AllocateBlocks(window_[w], 2));
      std::vector<uint8_t> data = Pattern(2, static_cast<uint8_t>(w));
      ASSERT_EQ(Write(window_[w] * kBlockBytes, data), STATUS_SUCCESS);
    }
  }

  bool AllFree(uint64_t block, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
      if (BlockAllocated(block + i)) return false;
    return true;
  }

  static std::vector<uint8_t> Pattern(uint64_t blocks, uint8_t seed) {
    std::vector<uint8_t> out(blocks * kBlockBytes);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<uint8_t>(seed * 37 + i * 5 + (i >> 11));
    return out;
  }

  // One block of window p written (in use from now).
  void WriteBlock(size_t p, uint64_t i, uint8_t seed) {
    if (!BlockAllocated(window_[p] + i)) {
      ASSERT_NO_FATAL_FAILURE(AllocateBlocks(window_[p] + i, 1));
    }
    std::vector<uint8_t> data = Pattern(1, seed);
    ASSERT_EQ(Write((window_[p] + i) * kBlockBytes, data), STATUS_SUCCESS);
  }

  std::vector<uint32_t> Map(uint32_t k) {
    Restorer r(Installed());
    const uint64_t entries = (r.Header().BlockMapLast - r.Header().BlockMapFirst + 1) * 128;
    std::vector<uint32_t> map;
    EXPECT_TRUE(r.MapEntries(k, 0, entries, &map)) << "snapshot " << k;
    return map;
  }

  // Map page reads a create makes (the rest of its reads are the header's).
  uint64_t MapPageReads(const std::function<void()>& create) {
    uint64_t reads = 0;
    Disk0().HoldTransfer(
        [&reads](const storage::Disk::TransferInfo& t) {
          if (!t.write && !t.flush && t.length == vh::kBlockBytes) ++reads;
          return false;
        },
        1);
    create();
    Disk0().HoldTransfer([](const storage::Disk::TransferInfo&) { return false; }, 1);
    return reads;
  }

  // Creates snapshot `serial`: the newest one's map afterwards is exactly
  // the live map before. Returns the map pages the create read.
  uint64_t Take(uint32_t serial) {
    Frozen f;
    for (size_t p = 0; p < window_.size(); ++p) {
      std::vector<uint8_t> bytes(kRun * kBlockBytes);
      Installed().volume->Read(window_[p] * kBlockBytes, static_cast<uint32_t>(bytes.size()),
                               bytes.data());
      f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
      for (uint64_t i = 0; i < kRun; ++i) f.free.push_back(!BlockAllocated(window_[p] + i));
    }
    const uint32_t count = Restorer(Installed()).Count();
    const std::vector<uint32_t> live = count > 0 ? Map(count) : std::vector<uint32_t>{};
    uint64_t reads = 0;
    EXPECT_EQ(STATUS_SUCCESS, [&] {
      NTSTATUS status = STATUS_UNSUCCESSFUL;
      reads = MapPageReads([&] { status = Create(serial); });
      return status;
    }());
    taken_[serial] = std::move(f);
    listed_.push_back(serial);
    if (count > 0) {
      const std::vector<uint32_t> frozen = Map(count);
      EXPECT_TRUE(frozen == live) << "snapshot " << count << "'s map is not the live map it froze";
      for (size_t b = 0; b < frozen.size() && b < live.size(); ++b) {
        if (frozen[b] != live[b]) {
          ADD_FAILURE() << "first difference: block " << b << " (page " << b / vh::kMapPageEntries
                        << ")";
          break;
        }
      }
    }
    return reads;
  }

  // Every listed snapshot restores each window as it was taken.
  void CheckRestores(const std::string& when) {
    Restorer r(Installed());
    ASSERT_TRUE(r.Loaded()) << when;
    ASSERT_EQ(r.Count(), listed_.size()) << when;
    for (uint32_t k = 1; k <= r.Count(); ++k) {
      const Frozen& f = taken_[listed_[k - 1]];
      for (size_t p = 0; p < window_.size(); ++p) {
        RestoredWindow w = r.Restore(k, window_[p], kRun);
        ASSERT_EQ(w.fault, "") << when;
        for (uint64_t i = 0; i < kRun; ++i) {
          const size_t at = p * kRun + i;
          if (w.free[i]) {
            EXPECT_TRUE(f.free[at]) << when << ": snapshot " << k << " window " << p << " block "
                                    << i << " stamped but in use";
            continue;
          }
          EXPECT_TRUE(std::equal(w.bytes.begin() + i * kBlockBytes,
                                 w.bytes.begin() + (i + 1) * kBlockBytes,
                                 f.bytes.begin() + at * kBlockBytes))
              << when << ": snapshot " << k << " window " << p << " block " << i;
        }
      }
    }
  }
};

TEST_F(SnapshotTrackingTest, EachCreateFreezesExactlyTheLiveMapItReplaces) {
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  ASSERT_NO_FATAL_FAILURE(SetUpWindows());
  Take(1);
  EXPECT_EQ(Take(2), 0u) << "nothing written since the last create: no map page read";
  ASSERT_NO_FATAL_FAILURE(CheckRestores("two creates"));

  // Copies in the pages of windows 0 and 2; in window 1's page a block
  // free at the newest is written (no copy, no map write, but no stamp at
  // the next create), and one in use at the newest is freed (never
  // stamped while a snapshot needs its content).
  ASSERT_NO_FATAL_FAILURE(WriteBlock(0, 0, 0x11));
  ASSERT_NO_FATAL_FAILURE(WriteBlock(2, 1, 0x13));
  ASSERT_NO_FATAL_FAILURE(WriteBlock(1, 2, 0x12));
  ASSERT_NO_FATAL_FAILURE(FreeBlocks(window_[1] + 1, 1));
  EXPECT_EQ(Take(3), 2u) << "only the two written pages are copied";
  const std::vector<uint32_t> live = Map(3);
  EXPECT_EQ(live[window_[1] + 3], kMapEntryFree) << "a block still free keeps its stamp";
  EXPECT_EQ(live[window_[1] + 2], 0u) << "a block written since the last create";
  EXPECT_EQ(live[window_[1] + 1], 0u) << "a block in use at the last create";
  ASSERT_NO_FATAL_FAILURE(CheckRestores("writes over two pages"));

  // After a restart nothing is known about the slots' areas: the next
  // create copies the whole map, and the one after it only what changed.
  ASSERT_NO_FATAL_FAILURE(Reboot());
  ASSERT_NO_FATAL_FAILURE(WriteBlock(1, 0, 0x20));
  EXPECT_EQ(Take(4), kPages) << "the first create after a load copies every page";
  ASSERT_NO_FATAL_FAILURE(WriteBlock(0, 1, 0x22));
  ASSERT_NO_FATAL_FAILURE(WriteBlock(2, 0, 0x21));
  EXPECT_EQ(Take(5), 2u);
  ASSERT_NO_FATAL_FAILURE(CheckRestores("after a restart"));

  // A middle delete frees a slot below the one the last create left ready.
  ASSERT_EQ(Delete(3), STATUS_SUCCESS);
  listed_.erase(listed_.begin() + 2);
  ASSERT_NO_FATAL_FAILURE(WriteBlock(1, 0, 0x31));
  EXPECT_EQ(Take(6), 1u);
  ASSERT_NO_FATAL_FAILURE(CheckRestores("after a middle delete"));

  // The oldest dropped, as the worker drops it under space pressure.
  ASSERT_EQ(Delete(1), STATUS_SUCCESS);
  listed_.erase(listed_.begin());
  ASSERT_NO_FATAL_FAILURE(WriteBlock(2, 0, 0x35));
  EXPECT_EQ(Take(7), 1u);
  ASSERT_NO_FATAL_FAILURE(CheckRestores("after the oldest was dropped"));

  // The volume leaves and comes back: loaded as at boot.
  ASSERT_EQ(SendRequest(Device(), IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  ASSERT_EQ(Remove(kProtectedVolume), STATUS_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(ArriveVolume(kProtectedVolume));
  ASSERT_NE(Ext(), nullptr);
  ASSERT_NO_FATAL_FAILURE(WriteBlock(2, 2, 0x40));
  EXPECT_EQ(Take(8), kPages);
  ASSERT_NO_FATAL_FAILURE(WriteBlock(0, 0, 0x41));
  EXPECT_EQ(Take(9), 1u);
  ASSERT_NO_FATAL_FAILURE(CheckRestores("after the volume came back"));
}

}  // namespace
}  // namespace vh::test
