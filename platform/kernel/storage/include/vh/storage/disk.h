// Disk 0 and the volumes on it. The disk is one sparse image with an MBR
// partition table; each volume is a window into it, so disk sector =
// partition start + volume sector holds for every path that reaches the same
// bytes (raw-disk filter, rollback, restorer).
//
// Transfers are checked as a disk driver checks them: sector-multiple offset
// and length, inside the device, never shortened. The engine's workers and
// the caller's threads reach the same disk at once: the bookkeeping (counts,
// faults, the cache, what a cut left in memory) is atomic under one lock.
// While no fault, cut or cache is armed and the image serves transfers
// concurrently (a host descriptor, as benchmarks open it), the image's own
// reads, writes and flushes run outside that lock, as a disk serves several
// commands at once; anything armed makes every transfer whole under the lock
// again, so the fault models stay exact. Faults are injected here:
// failing the Nth transfer, a short "successful" transfer, a disk that
// fails one kind of transfer for a while (FailingDisk), and a power cut
// after the Nth write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vh/storage/image_file.h"
#include "vh/storage/status.h"

namespace vh::storage {

inline constexpr uint32_t kDiskSectorBytes = 512;
// The engine rewrites sectors 0-4 of disk 0 when it schedules a rollback.
inline constexpr uint64_t kFirstPartitionSector = 5;
inline constexpr uint32_t kMaxPrimaryPartitions = 4;

struct NewPartition {
  uint64_t startSector = 2048;
  uint64_t sectorCount = 0;
  uint8_t type = 0x07;  // 0x07 NTFS, 0x0C FAT32 (LBA)
  bool bootable = false;
};

struct DiskOptions {
  uint32_t bytesPerSector = kDiskSectorBytes;  // anything else is refused
  uint64_t sectorCount = 0;
  uint32_t signature = 0x1EE7C0DE;  // MBR disk signature at byte 440
  std::vector<NewPartition> partitions;
  ImageOptions image;  // how the host file is opened (kept across Reload())
};

struct Partition {
  uint32_t number = 0;  // 1-based, as Windows numbers MBR partitions
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  uint8_t type = 0;
  bool bootable = false;
  uint64_t StartByte() const { return startSector * kDiskSectorBytes; }
  uint64_t ByteLength() const { return sectorCount * kDiskSectorBytes; }
};

// What a power cut leaves on the image. Writes 1..afterWrites persist; write
// afterWrites+1 persists only its first tornSectors sectors; nothing later.
struct PowerCut {
  uint64_t afterWrites = 0;
  uint32_t tornSectors = 0;
};

// A disk that fails for a while: from the Nth chance of one kind of
// transfer on (counted from the arming), that kind fails `times` in a row,
// or (with `recoverAfter`) every time within that many transfers of any
// kind from the first failure on, that one included; then it works again.
struct FailingDisk {
  enum class Kind {
    kWrite,         // the write moves nothing
    kLandedFlush,   // the flush does its work, answers failure, and the
                    // transfer right after it fails and moves nothing (a
                    // retry on a device that has just failed)
    kRefusedFlush,  // the flush does nothing (cached writes stay cached)
    kRead,          // the read moves nothing
  };
  static constexpr uint64_t kNeverRecovers = ~0ull;  // until the next boot
  Kind kind = Kind::kWrite;
  uint64_t nth = 0;  // 0 disarms
  uint32_t times = 1;
  uint64_t recoverAfter = 0;  // 0: `times` counts
};

class Disk {
 public:
  // Creates the image and writes the MBR (signature, partition entries, 0xAA55).
  static Status Create(const std::string& path, const DiskOptions& options,
                       std::unique_ptr<Disk>* out);
  // Opens an image made earlier and reads its partition table.
  static Status Open(const std::string& path, std::unique_ptr<Disk>* out,
                     const ImageOptions& image = {});

  uint64_t SectorCount() const { return sectorCount_; }
  uint64_t ByteLength() const { return sectorCount_ * kDiskSectorBytes; }
  uint32_t Signature() const { return signature_; }
  const std::vector<Partition>& Partitions() const { return partitions_; }
  const std::string& Path() const { return image_->Path(); }
  const ImageFile& Image() const { return *image_; }
  ImageFile& Image() { return *image_; }

  // Byte-addressed transfers of whole sectors on the whole disk.
  IoAnswer Read(uint64_t byteOffset, uint32_t length, void* buffer);
  IoAnswer Write(uint64_t byteOffset, uint32_t length, const void* buffer);

  // Faults. Transfer numbers count every read and write from the moment the
  // fault is armed, starting at 1.
  void FailTransfer(uint64_t nth, Status status = kStatusDeviceDataError);
  // The Nth flush from now does its work (the writes before it have
  // landed) but answers failure, and the transfer after it fails and moves
  // nothing, as a retry on a device that has just failed would. 0 disarms.
  void FailFlush(uint64_t nth);
  // True while an armed FailFlush has not struck.
  bool FlushFailurePending() const;
  // Arms a failing disk (one at a time; nth 0 disarms). Its failures so
  // far, and whether it is over: never armed, or every failure it will make
  // made (a disk that never recovers is over only at the next boot).
  void FailFor(const FailingDisk& fault);
  uint64_t FailingDiskFailures() const;
  bool FailingDiskOver() const;
  // Writes counted (as WriteCount counts them) before its first failure.
  uint64_t FailingDiskFirstFailureWrites() const;
  // The Nth transfer moves only `bytes` bytes but reports success with them.
  void ShortenTransfer(uint64_t nth, uint32_t bytes);
  // After the cut the running system goes on seeing its own writes (kept in
  // memory), but none of them reaches the image; Reload() is the next boot.
  void CutPowerAfterWrites(const PowerCut& cut);
  // True once the armed cut point has been passed: later writes are lost.
  bool PowerIsCut() const;
  // A volatile write cache: completed writes stay in memory (and are read
  // back) until Flush() puts them on the image in their order.
  void EnableWriteCache(bool on);
  IoAnswer Flush();
  size_t CachedWriteCount() const;
  // Cuts power now. Of the cached writes (0 = oldest since the last flush)
  // those that `keep` selects reach the image, in order; the rest and every
  // later write are lost. Without `keep` the whole cache is lost. After an
  // armed cut has passed, flushes do nothing: the cache keeps what it held
  // at the cut, and this chooses among those writes.
  void CutPowerNow(const std::function<bool(size_t)>& keep = nullptr);

  // Races: the Nth transfer from now that `match` selects waits, before it
  // reaches the disk, until ReleaseHeld(); other transfers go on meanwhile.
  // WaitHeld() is true once it waits (false after `timeoutMs` without).
  // ReleaseHeld() also disarms; arming again lets a transfer still held go,
  // since no later release would reach it.
  struct TransferInfo {
    bool write;
    uint64_t byteOffset;  // on the whole disk
    uint32_t length;
    bool flush = false;  // a flush (no offset, no length)
  };
  void HoldTransfer(std::function<bool(const TransferInfo&)> match, uint64_t nth = 1);
  bool WaitHeld(unsigned timeoutMs = 10000);
  void ReleaseHeld();

  // A mark to come back to: from here every sector that reaches the image
  // keeps what it held before its first write, and UndoToMark() puts them
  // all back (the image as it was at the mark; nothing may be in flight).
  // A matrix of cases starts each from one prepared image this way.
  void MarkForUndo();
  void UndoToMark();

  // Counts since creation or the last Reload().
  uint64_t TransferCount() const;
  uint64_t WriteCount() const;

  // The next boot: forgets every write that did not persist, disarms the
  // faults and re-reads the partition table from the image. The write cache
  // keeps its setting.
  Status Reload();
  // The same, with the image opened another way from now on (a benchmark
  // installs through the page cache, then measures unbuffered).
  Status Reload(const ImageOptions& image);

 private:
  Disk() = default;
  Status ReadPartitionTable();
  bool CutPassed() const { return cutArmed_ && writes_ >= cutAfterWrite_; }
  // Caller holds mutex_ and has counted this transfer: nothing armed, nothing
  // held in memory, so the image alone answers it.
  bool PlainTransferLocked() const;
  bool CheckRange(uint64_t byteOffset, uint32_t length, uint64_t limitBytes) const;
  bool ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer);
  void HoldIfChosen(const TransferInfo& transfer);
  // A flush's work, the transfer already counted; may release `lock`.
  IoAnswer FlushLocked(std::unique_lock<std::mutex>& lock);
  bool WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer);
  // Caller holds mutex_ and has counted this transfer: whether the failing
  // disk fails it.
  bool FailingDiskStrikesLocked(FailingDisk::Kind kind);
  // Caller holds mutex_: `sectors` from `sector` are about to reach the image.
  void KeepForUndoLocked(uint64_t sector, uint64_t sectors);
  bool WriteImageLocked(uint64_t sector, const uint8_t* data, size_t bytes);
  bool FailingDiskOverLocked() const;

  // Transfers served outside mutex_ hold this shared while they use the
  // image; arming a fault, a cut or the cache and Reload() take it whole, so
  // they wait for those transfers and none outlives the image it uses. Taken
  // before mutex_.
  mutable std::shared_mutex ioMutex_;
  mutable std::mutex mutex_;
  std::unique_ptr<ImageFile> image_;
  uint64_t sectorCount_ = 0;
  uint32_t signature_ = 0;
  std::vector<Partition> partitions_;

  uint64_t transfers_ = 0;
  uint64_t writes_ = 0;
  uint64_t failAt_ = 0;  // absolute transfer number, 0 = off
  uint64_t flushes_ = 0;
  uint64_t flushFailAt_ = 0;  // absolute flush number, 0 = off
  Status failStatus_ = kStatusSuccess;
  uint64_t shortAt_ = 0;
  uint32_t shortBytes_ = 0;
  FailingDisk failing_;
  uint64_t failingChances_ = 0;  // chances of its kind since the arming
  uint64_t failingFailures_ = 0;
  uint64_t failingFirst_ = 0;        // the transfer number of its first failure
  uint64_t failingFirstWrites_ = 0;  // and the writes before it
  bool cutArmed_ = false;
  uint64_t cutAfterWrite_ = 0;  // absolute write number
  uint32_t tornSectors_ = 0;
  bool writeCache_ = false;
  struct CachedWrite {
    uint64_t sector;
    std::vector<uint8_t> data;
  };
  std::vector<CachedWrite> cached_;  // since the last flush, oldest first
  // The held transfer (its own lock: the disk goes on while it waits). Each
  // arming is a round; a transfer held in a round waits until that round is
  // released.
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  std::function<bool(const TransferInfo&)> holdMatch_;
  uint64_t holdCountdown_ = 0;  // matches still to pass; 0 = nothing armed
  uint64_t holdRound_ = 0;      // the arming in force
  uint64_t releasedRound_ = 0;  // rounds up to this one are released
  bool holding_ = false;        // a transfer of the round in force waits
  bool undoMarked_ = false;
  std::map<uint64_t, std::vector<uint8_t>> undo_;  // sector -> its content at the mark
  // Newest contents not on the image (cached or written after the cut).
  std::map<uint64_t, std::vector<uint8_t>> volatileSectors_;
};

// One partition seen as a volume: offsets are relative to its first sector.
class Volume {
 public:
  Volume(Disk& disk, const Partition& partition) : disk_(&disk), partition_(partition) {}

  IoAnswer Read(uint64_t byteOffset, uint32_t length, void* buffer);
  IoAnswer Write(uint64_t byteOffset, uint32_t length, const void* buffer);
  // Read or write by flag, for dispatch code that handles both alike.
  IoAnswer Transfer(bool write, uint64_t byteOffset, uint32_t length, void* buffer) {
    return write ? Write(byteOffset, length, buffer) : Read(byteOffset, length, buffer);
  }

  Disk& OwningDisk() const { return *disk_; }
  const Partition& PartitionInfo() const { return partition_; }
  uint64_t SectorCount() const { return partition_.sectorCount; }
  uint64_t ByteLength() const { return partition_.ByteLength(); }

 private:
  bool CheckRange(uint64_t byteOffset, uint32_t length) const;

  Disk* disk_;
  Partition partition_;
};

}  // namespace vh::storage
