// Disk 0 and its volumes: the partition table on the image, transfers checked
// as a disk driver checks them, and the injected faults crash tests rely on.
#include "vh/storage/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scratch_file.h"
#include "vh/storage/byte_order.h"
#include "vh/storage/control_answers.h"

namespace vh::storage {
namespace {

constexpr uint64_t kVolumeStart = 63;
constexpr uint64_t kVolumeSectors = 1000;  // not a multiple of a 64-sector block

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskOptions options;
    options.sectorCount = 4096;
    options.partitions = {{kVolumeStart, kVolumeSectors, 0x07, true}, {2048, 1024, 0x0C, false}};
    ASSERT_EQ(kStatusSuccess, Disk::Create(scratch_.Path(), options, &disk_));
    volume_ = std::make_unique<Volume>(*disk_, disk_->Partitions()[0]);
  }

  std::vector<uint8_t> Pattern(uint32_t sectors, uint8_t seed) {
    std::vector<uint8_t> data(sectors * kDiskSectorBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / 512 + seed);
    return data;
  }

  std::vector<uint8_t> ReadDisk(uint64_t sector, uint32_t count) {
    std::vector<uint8_t> data(count * kDiskSectorBytes);
    EXPECT_EQ(kStatusSuccess, disk_->Read(sector * 512, count * 512, data.data()).status);
    return data;
  }

  testing::ScratchFile scratch_{"disk"};
  std::unique_ptr<Disk> disk_;
  std::unique_ptr<Volume> volume_;
};

TEST_F(DiskTest, PartitionTableIsWrittenAsAnMbrAndReadBack) {
  const auto mbr = ReadDisk(0, 1);
  EXPECT_EQ(0x55, mbr[510]);
  EXPECT_EQ(0xAA, mbr[511]);
  EXPECT_EQ(0x80, mbr[446]);
  EXPECT_EQ(0x07, mbr[446 + 4]);
  EXPECT_EQ(kVolumeStart, GetLe32(&mbr[446 + 8]));
  EXPECT_EQ(kVolumeSectors, GetLe32(&mbr[446 + 12]));
  EXPECT_EQ(0x0C, mbr[462 + 4]);

  std::unique_ptr<Disk> reopened;
  ASSERT_EQ(kStatusSuccess, Disk::Open(scratch_.Path(), &reopened));
  ASSERT_EQ(2u, reopened->Partitions().size());
  EXPECT_EQ(2u, reopened->Partitions()[1].number);
  EXPECT_EQ(2048u, reopened->Partitions()[1].startSector);
  EXPECT_EQ(4096u, reopened->SectorCount());
  EXPECT_EQ(disk_->Signature(), reopened->Signature());
}

TEST(DiskCreate, RefusesWhatItCannotDescribe) {
  testing::ScratchFile scratch("disk");
  struct Case {
    const char* what;
    uint32_t bytesPerSector;
    std::vector<NewPartition> partitions;
    Status expected;
  };
  const Case cases[] = {
      {"4 KB sectors", 4096, {{2048, 1024}}, kStatusNotSupported},
      {"520-byte sectors", 520, {{2048, 1024}}, kStatusNotSupported},
      {"inside the boot sectors", 512, {{4, 1024}}, kStatusInvalidParameter},
      {"past the disk's end", 512, {{2048, 4096}}, kStatusInvalidParameter},
      {"overlapping", 512, {{2048, 1024}, {3000, 10}}, kStatusInvalidParameter},
      {"no partition", 512, {}, kStatusInvalidParameter},
      {"five primaries", 512, {{8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}}, kStatusInvalidParameter},
  };
  for (const auto& c : cases) {
    DiskOptions options;
    options.bytesPerSector = c.bytesPerSector;
    options.sectorCount = 4096;
    options.partitions = c.partitions;
    std::unique_ptr<Disk> disk;
    EXPECT_EQ(c.expected, Disk::Create(scratch.Path(), options, &disk)) << c.what;
    EXPECT_EQ(nullptr, disk) << c.what;
  }
}

TEST_F(DiskTest, VolumeSectorsAreDiskSectorsAfterThePartitionStart) {
  const auto data = Pattern(3, 0x40);
  const IoAnswer w = volume_->Write(10 * 512, 3 * 512, data.data());
  EXPECT_EQ(kStatusSuccess, w.status);
  EXPECT_EQ(3u * 512, w.information);
  EXPECT_EQ(data, ReadDisk(kVolumeStart + 10, 3));
  // The neighbours are untouched.
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart + 9, 1));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart + 13, 1));
}

TEST_F(DiskTest, TransfersOutsideTheRulesFailWholeAndTouchNothing) {
  std::vector<uint8_t> buffer(32768, 0xEE);
  struct Case {
    const char* what;
    uint64_t offset;
    uint32_t length;
    Status expected;
    uint32_t information;
  };
  const Case cases[] = {
      {"aligned, inside", 512, 1024, kStatusSuccess, 1024},
      {"last sector", (kVolumeSectors - 1) * 512, 512, kStatusSuccess, 512},
      {"zero length", 0, 0, kStatusSuccess, 0},
      {"unaligned offset", 100, 512, kStatusInvalidParameter, 0},
      {"partial sector", 512, 300, kStatusInvalidParameter, 0},
      {"starts at the end", kVolumeSectors * 512, 512, kStatusInvalidParameter, 0},
      // A whole 32 KB block read at the last, partial block of the volume.
      {"block past the end", (kVolumeSectors / 64) * 64 * 512, 32768, kStatusInvalidParameter, 0},
      {"offset wraps", ~0ull - 511, 1024, kStatusInvalidParameter, 0},
  };
  for (const auto& c : cases) {
    const IoAnswer w = volume_->Write(c.offset, c.length, buffer.data());
    EXPECT_EQ(c.expected, w.status) << c.what;
    EXPECT_EQ(c.information, w.information) << c.what;
    const IoAnswer r = volume_->Read(c.offset, c.length, buffer.data());
    EXPECT_EQ(c.expected, r.status) << c.what;
  }
  // The refused block write left the volume's last sector and the next
  // partition's sectors as they were.
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart + kVolumeSectors, 1));
}

TEST_F(DiskTest, TheNthTransferFailsAloneAndMovesNothing) {
  const auto data = Pattern(1, 7);
  std::vector<uint8_t> read(512);
  disk_->FailTransfer(2, kStatusDeviceDataError);
  EXPECT_EQ(kStatusSuccess, volume_->Read(0, 512, read.data()).status);
  const IoAnswer failed = volume_->Write(0, 512, data.data());
  EXPECT_EQ(kStatusDeviceDataError, failed.status);
  EXPECT_EQ(0u, failed.information);
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart, 1));  // transfer 3
  EXPECT_EQ(kStatusSuccess, volume_->Write(0, 512, data.data()).status);
  EXPECT_EQ(data, ReadDisk(kVolumeStart, 1));
}

// The write before the failed flush has landed (it outlives the next
// boot); the retry after it moves nothing; the flush after that works.
TEST_F(DiskTest, AFailedFlushKeepsTheWriteBeforeItAndFailsTheRetry) {
  const auto first = Pattern(1, 0x21), retry = Pattern(1, 0x22);
  disk_->FailFlush(2);
  EXPECT_TRUE(disk_->FlushFailurePending());
  ASSERT_EQ(kStatusSuccess, disk_->Flush().status);  // flush 1
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, first.data()).status);
  EXPECT_EQ(kStatusDeviceDataError, disk_->Flush().status);
  EXPECT_FALSE(disk_->FlushFailurePending());
  const IoAnswer again = volume_->Write(0, 512, retry.data());
  EXPECT_EQ(kStatusDeviceDataError, again.status);
  EXPECT_EQ(0u, again.information);
  EXPECT_EQ(kStatusSuccess, disk_->Flush().status);
  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  EXPECT_EQ(first, ReadDisk(kVolumeStart, 1));
}

// A failing disk, by kind and length: a fixed script of transfers (w a
// write, f a flush, r a read), and which of them fail. A failed write moves
// nothing; a landed flush's write outlives the next boot and the transfer
// after it fails; a refused flush keeps a cached write cached.
TEST_F(DiskTest, AFailingDiskFailsItsKindForAsLongAsItIsArmedThenRecovers) {
  using Kind = FailingDisk::Kind;
  constexpr uint64_t kNever = FailingDisk::kNeverRecovers;
  const struct {
    const char* what;
    FailingDisk fault;
    const char* script;
    const char* fails;  // one character per transfer: x failed
  } cases[] = {
      {"the second write, once", {Kind::kWrite, 2, 1, 0}, "wfwfwfr", "..x...."},
      {"writes twice in a row", {Kind::kWrite, 1, 2, 0}, "wrwfw", "x.x.."},
      {"writes within four transfers", {Kind::kWrite, 1, 1, 4}, "wfwfww", "x.x..."},
      {"writes until the next boot", {Kind::kWrite, 2, 1, kNever}, "wwfwrww", ".x.x.xx"},
      {"reads, once", {Kind::kRead, 1, 1, 0}, "rwr", "x.."},
      {"reads within three transfers", {Kind::kRead, 1, 1, 3}, "rrrr", "xxx."},
      {"a landed flush and the transfer after it",
       {Kind::kLandedFlush, 2, 1, 0},
       "wfwfwf",
       "...xx."},
      {"landed flushes twice", {Kind::kLandedFlush, 1, 2, 0}, "fwfrf", "xxxx."},
      {"refused flushes twice", {Kind::kRefusedFlush, 1, 2, 0}, "fwfrf", "x.x.."},
      {"refused flushes until the next boot",
       {Kind::kRefusedFlush, 1, 1, kNever},
       "fwfwf",
       "x.x.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(kStatusSuccess, disk_->Reload());
    disk_->FailFor(c.fault);
    EXPECT_FALSE(disk_->FailingDiskOver());
    std::string failed;
    std::vector<uint8_t> buffer = Pattern(1, 0x31);
    uint64_t at = 0;
    for (const char* t = c.script; *t != 0; ++t) {
      IoAnswer answer{kStatusSuccess, 0};
      if (*t == 'w') answer = volume_->Write((at++ % 8) * 512, 512, buffer.data());
      if (*t == 'r') answer = volume_->Read(0, 512, buffer.data());
      if (*t == 'f') answer = disk_->Flush();
      failed += IsSuccess(answer.status) ? '.' : 'x';
    }
    EXPECT_EQ(c.fails, failed);
    const uint64_t failures = static_cast<uint64_t>(std::count(failed.begin(), failed.end(), 'x'));
    // A landed flush's failed retry is the flush's own doing.
    if (c.fault.kind != Kind::kLandedFlush) {
      EXPECT_EQ(failures, disk_->FailingDiskFailures());
    }
    EXPECT_EQ(c.fault.recoverAfter != kNever, disk_->FailingDiskOver());
  }
}

TEST_F(DiskTest, AFailingWriteMovesNothingAndALandedFlushKeepsWhatCameBefore) {
  const auto lost = Pattern(1, 0x41), kept = Pattern(1, 0x42), cached = Pattern(1, 0x43);
  disk_->FailFor({FailingDisk::Kind::kWrite, 1, 1, 0});
  EXPECT_EQ(kStatusDeviceDataError, volume_->Write(0, 512, lost.data()).status);
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart, 1));
  disk_->EnableWriteCache(true);
  disk_->FailFor({FailingDisk::Kind::kLandedFlush, 1, 1, 0});
  ASSERT_EQ(kStatusSuccess, volume_->Write(512, 512, kept.data()).status);
  EXPECT_EQ(kStatusDeviceDataError, disk_->Flush().status);
  std::vector<uint8_t> read(512);
  EXPECT_EQ(kStatusDeviceDataError, volume_->Read(0, 512, read.data()).status);
  disk_->FailFor({FailingDisk::Kind::kRefusedFlush, 1, 1, 0});
  ASSERT_EQ(kStatusSuccess, volume_->Write(1024, 512, cached.data()).status);
  EXPECT_EQ(kStatusDeviceDataError, disk_->Flush().status);
  EXPECT_EQ(1u, disk_->CachedWriteCount());
  disk_->CutPowerNow();
  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  EXPECT_EQ(kept, ReadDisk(kVolumeStart + 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart + 2, 1));
}

// Undone, the image is as at the mark: writes that landed, flushed from a
// cache or kept at a cut, across a reboot; a write lost at the cut never
// reached it anyway.
TEST_F(DiskTest, UndoingToAMarkPutsBackEverySectorWrittenSince) {
  const auto marked = Pattern(3, 0x51), later = Pattern(3, 0x52);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 3 * 512, marked.data()).status);
  disk_->MarkForUndo();
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, later.data()).status);
  disk_->EnableWriteCache(true);
  ASSERT_EQ(kStatusSuccess, volume_->Write(512, 512, later.data() + 512).status);
  ASSERT_EQ(kStatusSuccess, disk_->Flush().status);
  ASSERT_EQ(kStatusSuccess, volume_->Write(1024, 512, later.data() + 1024).status);
  disk_->CutPowerNow([](size_t) { return true; });
  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  EXPECT_EQ(later, ReadDisk(kVolumeStart, 3));
  disk_->UndoToMark();
  EXPECT_EQ(marked, ReadDisk(kVolumeStart, 3));
  // The mark stays: a second round comes back to it too.
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, later.data()).status);
  ASSERT_EQ(kStatusSuccess, disk_->Flush().status);
  disk_->UndoToMark();
  EXPECT_EQ(marked, ReadDisk(kVolumeStart, 3));
}

TEST_F(DiskTest, AShortTransferReportsSuccessWithFewerBytes) {
  const auto data = Pattern(4, 1);
  disk_->ShortenTransfer(1, 1024);
  const IoAnswer w = volume_->Write(0, 4 * 512, data.data());
  EXPECT_EQ(kStatusSuccess, w.status);
  EXPECT_EQ(1024u, w.information);
  const auto onDisk = ReadDisk(kVolumeStart, 4);
  EXPECT_EQ(0, std::memcmp(onDisk.data(), data.data(), 1024));
  EXPECT_EQ(std::vector<uint8_t>(onDisk.begin() + 1024, onDisk.end()),
            std::vector<uint8_t>(3 * 512 - 512, 0));
}

TEST_F(DiskTest, WritesAfterThePowerCutAreSeenUntilTheNextBootOnly) {
  disk_->CutPowerAfterWrites({2, 0});
  const auto a = Pattern(1, 0x10), b = Pattern(1, 0x20), c = Pattern(2, 0x30), d = Pattern(1, 0x40);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, a.data()).status);
  EXPECT_FALSE(disk_->PowerIsCut());
  ASSERT_EQ(kStatusSuccess, volume_->Write(512, 512, b.data()).status);
  EXPECT_TRUE(disk_->PowerIsCut());
  ASSERT_EQ(kStatusSuccess, volume_->Write(1024, 1024, c.data()).status);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, d.data()).status);  // overwrites a, lost
  // The running system still reads what it wrote.
  EXPECT_EQ(d, ReadDisk(kVolumeStart, 1));
  EXPECT_EQ(c, ReadDisk(kVolumeStart + 2, 2));

  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  EXPECT_EQ(a, ReadDisk(kVolumeStart, 1));
  EXPECT_EQ(b, ReadDisk(kVolumeStart + 1, 1));
  EXPECT_EQ(std::vector<uint8_t>(1024, 0), ReadDisk(kVolumeStart + 2, 2));
  // After the boot, writes persist again.
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, d.data()).status);
  std::unique_ptr<Disk> fresh;
  ASSERT_EQ(kStatusSuccess, Disk::Open(scratch_.Path(), &fresh));
  std::vector<uint8_t> persisted(512);
  ASSERT_EQ(kStatusSuccess, fresh->Read(kVolumeStart * 512, 512, persisted.data()).status);
  EXPECT_EQ(d, persisted);
}

TEST_F(DiskTest, ATornWriteKeepsOnlyItsFirstSectors) {
  disk_->CutPowerAfterWrites({0, 2});
  const auto data = Pattern(4, 0x50);
  ASSERT_EQ(kStatusSuccess, volume_->Write(8 * 512, 4 * 512, data.data()).status);
  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  const auto onDisk = ReadDisk(kVolumeStart + 8, 4);
  EXPECT_EQ(0, std::memcmp(onDisk.data(), data.data(), 2 * 512));
  EXPECT_EQ(std::vector<uint8_t>(onDisk.begin() + 1024, onDisk.end()),
            std::vector<uint8_t>(2 * 512, 0));
}

TEST_F(DiskTest, CachedWritesReachTheImageOnlyWhenFlushed) {
  disk_->EnableWriteCache(true);
  const auto a = Pattern(1, 0x61);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, a.data()).status);
  EXPECT_EQ(a, ReadDisk(kVolumeStart, 1));  // the system reads its own write
  std::unique_ptr<Disk> other;
  ASSERT_EQ(kStatusSuccess, Disk::Open(scratch_.Path(), &other));
  std::vector<uint8_t> onImage(512);
  ASSERT_EQ(kStatusSuccess, other->Read(kVolumeStart * 512, 512, onImage.data()).status);
  EXPECT_EQ(std::vector<uint8_t>(512, 0), onImage);

  ASSERT_EQ(kStatusSuccess, disk_->Flush().status);
  EXPECT_EQ(0u, disk_->CachedWriteCount());
  ASSERT_EQ(kStatusSuccess, other->Read(kVolumeStart * 512, 512, onImage.data()).status);
  EXPECT_EQ(a, onImage);
}

// Any subset of the writes since the last flush may survive a cut; the
// chosen ones land in their order, so a kept older write of a sector is
// not overtaken by a lost newer one.
TEST_F(DiskTest, ACutWithACacheKeepsTheChosenWritesOnly) {
  disk_->EnableWriteCache(true);
  const auto w0 = Pattern(1, 0x70), w1 = Pattern(1, 0x71), w2 = Pattern(1, 0x72),
             w3 = Pattern(1, 0x73);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, w0.data()).status);
  ASSERT_EQ(kStatusSuccess, volume_->Write(512, 512, w1.data()).status);
  ASSERT_EQ(kStatusSuccess, volume_->Write(0, 512, w2.data()).status);
  ASSERT_EQ(kStatusSuccess, volume_->Write(1024, 512, w3.data()).status);
  disk_->CutPowerNow([](size_t i) { return i == 0 || i == 3; });
  EXPECT_TRUE(disk_->PowerIsCut());
  const auto late = Pattern(1, 0x7F);
  ASSERT_EQ(kStatusSuccess, volume_->Write(512, 512, late.data()).status);
  ASSERT_EQ(kStatusSuccess, disk_->Flush().status);  // too late: nothing reaches the image

  ASSERT_EQ(kStatusSuccess, disk_->Reload());
  EXPECT_EQ(w0, ReadDisk(kVolumeStart, 1));
  EXPECT_EQ(std::vector<uint8_t>(512, 0), ReadDisk(kVolumeStart + 1, 1));
  EXPECT_EQ(w3, ReadDisk(kVolumeStart + 2, 1));
}

// The engine's worker and the caller's thread reach the disk at once; each
// transfer must stay whole and be counted once.
TEST_F(DiskTest, TransfersFromSeveralThreadsStayWholeAndCounted) {
  constexpr int kThreads = 4;
  constexpr int kWritesEach = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kWritesEach; ++i) {
        const auto data = Pattern(1, static_cast<uint8_t>(t * 50 + i % 50));
        const uint64_t sector = static_cast<uint64_t>(t) * kWritesEach + i;
        EXPECT_EQ(kStatusSuccess, volume_->Write(sector * 512, 512, data.data()).status);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(uint64_t{kThreads} * kWritesEach, disk_->WriteCount());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWritesEach; i += 37) {
      EXPECT_EQ(Pattern(1, static_cast<uint8_t>(t * 50 + i % 50)),
                ReadDisk(kVolumeStart + static_cast<uint64_t>(t) * kWritesEach + i, 1));
    }
  }
}

// A hold armed again while a transfer waits lets that transfer go (no later
// release reaches it) and holds the next match in its own right; a release
// disarms.
TEST_F(DiskTest, ArmingAHoldAgainLetsTheHeldTransferGo) {
  const auto writes = [](const Disk::TransferInfo& t) { return t.write; };
  const auto a = Pattern(1, 0x11), b = Pattern(1, 0x22), c = Pattern(1, 0x33);
  const auto writeFrom = [this](uint64_t sector, const std::vector<uint8_t>& data) {
    return std::async(std::launch::async, [this, sector, &data] {
      return volume_->Write(sector * 512, 512, data.data()).status;
    });
  };
  const auto ended = [this](std::future<Status>& write) {
    const bool ready = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ready) disk_->ReleaseHeld();  // so that the test ends either way
    return ready && write.get() == kStatusSuccess;
  };
  disk_->HoldTransfer(writes);
  auto first = writeFrom(0, a);
  ASSERT_TRUE(disk_->WaitHeld());
  disk_->HoldTransfer(writes);
  EXPECT_TRUE(ended(first)) << "the transfer held before the hold was armed again never went on";
  auto second = writeFrom(1, b);
  EXPECT_TRUE(disk_->WaitHeld()) << "the hold armed again holds nothing";
  disk_->ReleaseHeld();
  EXPECT_TRUE(ended(second));
  EXPECT_FALSE(disk_->WaitHeld(0));
  ASSERT_EQ(kStatusSuccess, volume_->Write(2 * 512, 512, c.data()).status);  // disarmed: not held
  EXPECT_EQ(a, ReadDisk(kVolumeStart, 1));
  EXPECT_EQ(b, ReadDisk(kVolumeStart + 1, 1));
  EXPECT_EQ(c, ReadDisk(kVolumeStart + 2, 1));
}

// A held transfer let go stays let go when the next hold is armed at once,
// before its thread has run on (a race case re-arms as soon as both of
// its requests answered, while a worker it let go may still be waking).
TEST_F(DiskTest, AReleasedTransferGoesOnWhenTheNextHoldIsArmedAtOnce) {
  disk_->HoldTransfer([](const Disk::TransferInfo& t) { return t.write; });
  const auto data = Pattern(1, 7);
  std::promise<IoAnswer> written;
  std::future<IoAnswer> answer = written.get_future();
  std::thread writer([&] { written.set_value(volume_->Write(0, 512, data.data())); });
  ASSERT_TRUE(disk_->WaitHeld());
  disk_->ReleaseHeld();
  disk_->HoldTransfer([](const Disk::TransferInfo&) { return false; });
  const bool done = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(done) << "the write stayed held after its release";
  if (!done) disk_->ReleaseHeld();  // so that the thread can end
  writer.join();
  EXPECT_EQ(kStatusSuccess, answer.get().status);
}

// Unbuffered images move whole aligned blocks through a bounce buffer: the
// bytes around a write, the image's odd-sized end and what a reopen reads
// must come out as on a default image, written the same way.
TEST(UnbufferedImage, HoldsWhatADefaultImageHolds) {
  testing::ScratchFile plainFile{"plain"}, directFile{"direct"};
  DiskOptions options;
  options.sectorCount = 4095;  // the image ends inside a 4 KB block
  options.partitions = {{kVolumeStart, kVolumeSectors, 0x07, true}};
  std::unique_ptr<Disk> plain, direct;
  ASSERT_EQ(kStatusSuccess, Disk::Create(plainFile.Path(), options, &plain));
  options.image.unbuffered = true;
  options.image.syncOnFlush = true;
  ASSERT_EQ(kStatusSuccess, Disk::Create(directFile.Path(), options, &direct));
  EXPECT_FALSE(plain->Image().Unbuffered());
  struct Case {
    uint64_t sector;
    uint32_t sectors;
  };
  const Case cases[] = {
      {8, 8},     // one whole block
      {9, 1},     // inside a block
      {15, 2},    // across a block edge
      {17, 30},   // unaligned at both ends, whole blocks between
      {4088, 7},  // up to the image's end, past the last whole block
      {4094, 1},  // the last sector alone
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> data(size_t{c.sectors} * kDiskSectorBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + seed);
    ++seed;
    for (Disk* disk : {plain.get(), direct.get()}) {
      ASSERT_EQ(kStatusSuccess, disk->Write(c.sector * 512, c.sectors * 512, data.data()).status);
    }
  }
  ASSERT_EQ(kStatusSuccess, direct->Flush().status);
  ASSERT_EQ(kStatusSuccess, direct->Reload());
  EXPECT_EQ(direct->SectorCount(), 4095u);
  EXPECT_EQ(std::filesystem::file_size(directFile.Path()), 4095u * 512);
  std::vector<uint8_t> want(4095 * 512), got(4095 * 512);
  ASSERT_EQ(kStatusSuccess, plain->Read(0, 4095 * 512, want.data()).status);
  ASSERT_EQ(kStatusSuccess, direct->Read(0, 4095 * 512, got.data()).status);
  EXPECT_TRUE(want == got);
  // A default open of the same file (a restorer, the next boot) sees it too.
  std::unique_ptr<Disk> reopened;
  ASSERT_EQ(kStatusSuccess, Disk::Open(directFile.Path(), &reopened));
  ASSERT_EQ(kStatusSuccess, reopened->Read(0, 4095 * 512, got.data()).status);
  EXPECT_TRUE(want == got);
}

// Holds the first unbuffered write that merges a partly written block
// between its read of the block and its write, until released.
class MergeGate {
 public:
  explicit MergeGate(ImageFile& image) {
    image.SetBlockMergeHook([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (used_) return;
      used_ = inside_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    });
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return inside_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false, inside_ = false, released_ = false;
};

// Waits (bounded) for a thread's work to finish; true when it did.
bool FinishesWithin(std::future<void>& done, std::chrono::milliseconds limit) {
  return done.wait_for(limit) == std::future_status::ready;
}

std::unique_ptr<ImageFile> UnbufferedImage(const std::string& path) {
  std::unique_ptr<ImageFile> image;
  ImageOptions options;
  options.unbuffered = true;
  if (ImageFile::Create(path, 64 * 1024, &image, options) != kStatusSuccess) return nullptr;
  // A file system that refuses unbuffered transfers says so at the first one.
  std::vector<uint8_t> zeros(4096);
  if (!image->WriteAt(0, zeros.data(), zeros.size())) return nullptr;
  return image;
}

// Two writes into different sectors of one unbuffered block, the first held
// after reading the block: the second must wait for it, else the first's
// stale copy of the block puts back what the second wrote.
TEST(UnbufferedImage, WritesIntoOneBlockTakeTurns) {
  testing::ScratchFile file{"merge"};
  std::unique_ptr<ImageFile> image = UnbufferedImage(file.Path());
  ASSERT_TRUE(image);
  if (!image->Unbuffered()) GTEST_SKIP() << "the temporary folder refuses unbuffered transfers";
  MergeGate gate(*image);
  const std::vector<uint8_t> first(512, 0xAA), second(512, 0xBB);
  auto held =
      std::async(std::launch::async, [&] { ASSERT_TRUE(image->WriteAt(0, first.data(), 512)); });
  ASSERT_TRUE(gate.WaitInside());
  auto other =
      std::async(std::launch::async, [&] { ASSERT_TRUE(image->WriteAt(512, second.data(), 512)); });
  EXPECT_FALSE(FinishesWithin(other, std::chrono::milliseconds(300)));
  gate.Release();
  held.get();
  other.get();
  std::vector<uint8_t> got(1024);
  ASSERT_TRUE(image->ReadAt(0, got.data(), got.size()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + 512));
}

// With nothing armed a descriptor-backed disk serves transfers side by
// side: a read completes while a write is still inside the image. Armed,
// every transfer is whole under the disk's lock again.
TEST(UnbufferedImage, TransfersRunSideBySideUntilAFaultIsArmed) {
  testing::ScratchFile file{"side"};
  DiskOptions options;
  options.sectorCount = 4096;
  options.partitions = {{kVolumeStart, kVolumeSectors, 0x07, true}};
  options.image.unbuffered = true;
  std::unique_ptr<Disk> disk;
  ASSERT_EQ(kStatusSuccess, Disk::Create(file.Path(), options, &disk));
  std::vector<uint8_t> data(512, 0x5A), got(512);
  ASSERT_EQ(kStatusSuccess, disk->Write(100 * 512, 512, data.data()).status);
  if (!disk->Image().Unbuffered())
    GTEST_SKIP() << "the temporary folder refuses unbuffered transfers";
  MergeGate gate(disk->Image());
  auto held = std::async(std::launch::async, [&] {
    EXPECT_EQ(kStatusSuccess, disk->Write(9 * 512, 512, data.data()).status);
  });
  ASSERT_TRUE(gate.WaitInside());
  auto read = std::async(std::launch::async, [&] {
    EXPECT_EQ(kStatusSuccess, disk->Read(100 * 512, 512, got.data()).status);
  });
  const bool sideBySide = FinishesWithin(read, std::chrono::seconds(10));
  // Arming waits for the write still inside the image.
  auto arm = std::async(std::launch::async, [&] { disk->FailTransfer(1); });
  EXPECT_FALSE(FinishesWithin(arm, std::chrono::milliseconds(300)));
  gate.Release();
  held.get();
  read.get();
  arm.get();
  EXPECT_TRUE(sideBySide);
  EXPECT_EQ(got, data);
  EXPECT_EQ(kStatusDeviceDataError, disk->Read(100 * 512, 512, got.data()).status);
  EXPECT_EQ(kStatusSuccess, disk->Read(100 * 512, 512, got.data()).status);
  EXPECT_EQ(disk->WriteCount(), 2u);  // the one served outside the lock counts too
}

TEST_F(DiskTest, StorageQueriesAnswerWithTheDdkLayouts) {
  const Partition& p = disk_->Partitions()[0];
  uint8_t out[64];
  std::memset(out, 0xCC, sizeof out);
  IoAnswer a = AnswerPartitionInfo(p, out, 32);
  ASSERT_EQ(kStatusSuccess, a.status);
  EXPECT_EQ(32u, a.information);
  EXPECT_EQ(kVolumeStart * 512, GetLe64(out));
  EXPECT_EQ(kVolumeSectors * 512, GetLe64(out + 8));
  EXPECT_EQ(1u, GetLe32(out + 20));
  EXPECT_EQ(0x07, out[24]);
  EXPECT_EQ(kStatusBufferTooSmall, AnswerPartitionInfo(p, out, 31).status);

  a = AnswerDeviceNumber(0, 2, out, 12);
  EXPECT_EQ(12u, a.information);
  EXPECT_EQ(7u, GetLe32(out));
  EXPECT_EQ(0u, GetLe32(out + 4));
  EXPECT_EQ(2u, GetLe32(out + 8));

  HotplugFlags flags;
  flags.deviceHotplug = true;
  a = AnswerHotplugInfo(flags, out, 8);
  EXPECT_EQ(8u, a.information);
  EXPECT_EQ(8u, GetLe32(out));
  EXPECT_EQ(1, out[6]);
  EXPECT_EQ(0, out[4]);

  a = AnswerDriveGeometry(*disk_, 512, out, 24);
  EXPECT_EQ(24u, a.information);
  EXPECT_EQ(12u, GetLe32(out + 8));
  EXPECT_EQ(512u, GetLe32(out + 20));
}

TEST(MountDevName, ShortBufferGetsTheLengthAndOverflowSoTheCallerCanAskAgain) {
  const std::u16string name = u"\\Device\\HarddiskVolume1";
  const uint16_t nameBytes = static_cast<uint16_t>(name.size() * 2);
  std::vector<uint8_t> out(128, 0xCC);
  struct Case {
    uint32_t outLength;
    Status status;
    uint32_t information;
  };
  const Case cases[] = {
      {3, kStatusInvalidParameter, 0},
      {4, kStatusBufferOverflow, 4},
      {2u + nameBytes - 1, kStatusBufferOverflow, 4},
      {2u + nameBytes, kStatusSuccess, 2u + nameBytes},
  };
  for (const auto& c : cases) {
    const IoAnswer a = AnswerMountDevName(name, out.data(), c.outLength);
    EXPECT_EQ(c.status, a.status) << c.outLength;
    EXPECT_EQ(c.information, a.information) << c.outLength;
    if (c.outLength >= 4) {
      EXPECT_EQ(nameBytes, GetLe16(out.data())) << c.outLength;
    }
  }
  EXPECT_EQ(u'\\', GetLe16(&out[2]));
  EXPECT_EQ(u'1', GetLe16(&out[2 + nameBytes - 2]));
  EXPECT_EQ(0xCC, out[2 + nameBytes]);  // nothing past the answer
}

}  // namespace
}  // namespace vh::storage
