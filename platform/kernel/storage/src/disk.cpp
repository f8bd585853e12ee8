/*
 * An emulated disk over a sparse image file: Create writes an MBR and Open reads one back, and
 * both fill the partition list through ReadPartitionTable. Reads, writes and flushes pass through
 * a set of armed test faults (failed, short or held transfers, a failing-disk pattern, power cuts
 * with torn sectors, a write cache, an undo log) before reaching the image. Transfers hold
 * ioMutex_ shared and setters hold it exclusively, always before mutex_, so a setting never
 * changes under a transfer in flight. When nothing is armed, a transfer drops mutex_ and goes
 * straight to the image, so transfers can run in parallel. Volume shifts partition-relative
 * offsets onto the disk.
 */
#include "vh/storage/disk.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vh/checked.h"
#include "vh/storage/byte_order.h"

namespace vh::storage {

namespace {

// MBR layout: disk signature at 440, four 16-byte partition entries from 446, boot signature in
// bytes 510 and 511.
constexpr size_t kMbrSignatureOffset = 440;
constexpr size_t kPartitionTableOffset = 446;
constexpr size_t kPartitionEntryBytes = 16;

// The MBR stores starts and lengths as u32 sectors: partitions beyond 2 TB
// cannot be described and are refused.
bool ValidPartitions(const DiskOptions& options) {
  if (options.partitions.empty() || options.partitions.size() > kMaxPrimaryPartitions) return false;
  for (size_t i = 0; i < options.partitions.size(); ++i) {
    const auto& p = options.partitions[i];
    uint64_t end = 0;
    // Each partition must be non-empty, start at or after kFirstPartitionSector, and end
    // (overflow-checked) inside the disk and inside the u32 range the table can hold.
    if (p.sectorCount == 0 || p.startSector < kFirstPartitionSector ||
        !CheckedAdd(p.startSector, p.sectorCount, &end) || end > options.sectorCount ||
        end > 0xFFFFFFFFull) {
      return false;
    }
    // Half-open ranges overlap when each starts before the other ends: p at 100..200 and q at
    // 150..300 give 100 < 300 and 150 < 200, so they are refused. q passed these checks already,
    // so its own sum cannot overflow.
    for (size_t j = 0; j < i; ++j) {
      const auto& q = options.partitions[j];
      if (p.startSector < q.startSector + q.sectorCount && q.startSector < end) return false;
    }
  }
  return true;
}

}  // namespace

Status Disk::Create(const std::string& path, const DiskOptions& options,
                    std::unique_ptr<Disk>* out) {
  if (options.bytesPerSector != kDiskSectorBytes) return kStatusNotSupported;
  if (!ValidPartitions(options)) return kStatusInvalidParameter;
  uint64_t bytes = 0;
  // Overflow-checked: a sector count too large for a byte size is refused before any file is made.
  if (!CheckedMul<uint64_t>(options.sectorCount, kDiskSectorBytes, &bytes)) {
    return kStatusInvalidParameter;
  }
  std::unique_ptr<Disk> disk(new Disk());
  // The image starts as a hole of the full size; the MBR is the only sector written here.
  Status status = ImageFile::Create(path, bytes, &disk->image_, options.image);
  if (!IsSuccess(status)) return status;

  // Zeroed, so unused entries have type 0 and are skipped when the table is read back.
  uint8_t mbr[kDiskSectorBytes] = {};
  PutLe32(mbr + kMbrSignatureOffset, options.signature);
  for (size_t i = 0; i < options.partitions.size(); ++i) {
    const auto& p = options.partitions[i];
    uint8_t* entry = mbr + kPartitionTableOffset + i * kPartitionEntryBytes;
    entry[0] = p.bootable ? 0x80 : 0x00;
    // CHS fields hold the "use LBA" maximum, as for any disk above 8 GB.
    entry[1] = entry[5] = 0xFE;
    entry[2] = entry[6] = 0xFF;
    entry[3] = entry[7] = 0xFF;
    entry[4] = p.type;
    // The casts cannot truncate: ValidPartitions kept every end at or below 0xFFFFFFFF.
    PutLe32(entry + 8, static_cast<uint32_t>(p.startSector));
    PutLe32(entry + 12, static_cast<uint32_t>(p.sectorCount));
  }
  // The 0x55AA signature that ReadPartitionTable requires.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  if (!disk->image_->WriteAt(0, mbr, sizeof mbr) || !disk->image_->Flush()) {
    return kStatusUnsuccessful;
  }
  // Reading the table back fills the sector count, signature and partitions with the same code
  // Open uses, so a created and an opened disk agree.
  status = disk->ReadPartitionTable();
  if (!IsSuccess(status)) return status;
  *out = std::move(disk);
  return kStatusSuccess;
}

Status Disk::Open(const std::string& path, std::unique_ptr<Disk>* out, const ImageOptions& image) {
  std::unique_ptr<Disk> disk(new Disk());
  Status status = ImageFile::Open(path, &disk->image_, image);
  if (!IsSuccess(status)) return status;
  status = disk->ReadPartitionTable();
  if (!IsSuccess(status)) return status;
  *out = std::move(disk);
  return kStatusSuccess;
}

Status Disk::ReadPartitionTable() {
  // Only images of whole sectors are accepted.
  if (image_->Size() % kDiskSectorBytes != 0) return kStatusNotSupported;
  sectorCount_ = image_->Size() / kDiskSectorBytes;
  uint8_t mbr[kDiskSectorBytes];
  if (!image_->ReadAt(0, mbr, sizeof mbr)) return kStatusUnsuccessful;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return kStatusUnsuccessful;
  signature_ = GetLe32(mbr + kMbrSignatureOffset);
  partitions_.clear();
  // Numbers are given in order among used entries, not by slot: entries in slots 0 and 2 become
  // partitions 1 and 2.
  for (uint32_t i = 0; i < kMaxPrimaryPartitions; ++i) {
    const uint8_t* entry = mbr + kPartitionTableOffset + i * kPartitionEntryBytes;
    if (entry[4] == 0) continue;
    Partition p;
    p.number = static_cast<uint32_t>(partitions_.size()) + 1;
    p.bootable = entry[0] == 0x80;
    p.type = entry[4];
    p.startSector = GetLe32(entry + 8);
    p.sectorCount = GetLe32(entry + 12);
    // One empty entry or one that runs past the image refuses the whole table.
    if (p.sectorCount == 0 || p.startSector + p.sectorCount > sectorCount_) {
      return kStatusUnsuccessful;
    }
    partitions_.push_back(p);
  }
  return kStatusSuccess;
}

bool Disk::PowerIsCut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CutPassed();
}

uint64_t Disk::TransferCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

uint64_t Disk::WriteCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

size_t Disk::CachedWriteCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_.size();
}

// The exclusive ioMutex_ waits out transfers in flight, which hold it shared; the other setters
// below rely on the same order.
void Disk::EnableWriteCache(bool on) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  writeCache_ = on;
}

void Disk::FailTransfer(uint64_t nth, Status status) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts from now: with 10 transfers done, nth 3 arms transfer 13; nth 0 disarms.
  failAt_ = nth == 0 ? 0 : transfers_ + nth;
  failStatus_ = status;
}

void Disk::FailFlush(uint64_t nth) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  flushFailAt_ = nth == 0 ? 0 : flushes_ + nth;
}

bool Disk::FlushFailurePending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flushFailAt_ != 0;
}

void Disk::FailFor(const FailingDisk& fault) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  failing_ = fault;
  // The new pattern counts its chances and failures from zero.
  failingChances_ = failingFailures_ = failingFirst_ = failingFirstWrites_ = 0;
}

uint64_t Disk::FailingDiskFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failingFailures_;
}

uint64_t Disk::FailingDiskFirstFailureWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failingFirstWrites_;
}

bool Disk::FailingDiskOver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FailingDiskOverLocked();
}

// Over when none is armed, not yet when nothing has failed, after `times` failures when it never
// recovers by count, never with kNeverRecovers, and otherwise recoverAfter transfers after the
// first failure: first failure at transfer 20 with recoverAfter 5 ends at transfer 25.
bool Disk::FailingDiskOverLocked() const {
  if (failing_.nth == 0) return true;
  if (failingFailures_ == 0) return false;
  if (failing_.recoverAfter == 0) return failingFailures_ >= failing_.times;
  if (failing_.recoverAfter == FailingDisk::kNeverRecovers) return false;
  return transfers_ - failingFirst_ >= failing_.recoverAfter;
}

// Counts only transfers of the armed kind and strikes on the nth and on each later one until the
// pattern is over. The first strike records the transfer and write counts at that moment.
bool Disk::FailingDiskStrikesLocked(FailingDisk::Kind kind) {
  if (FailingDiskOverLocked()) return false;
  // Both flush faults strike at flushes.
  const auto flush = [](FailingDisk::Kind k) {
    return k == FailingDisk::Kind::kLandedFlush || k == FailingDisk::Kind::kRefusedFlush;
  };
  if (kind != failing_.kind && !(flush(kind) && flush(failing_.kind))) return false;
  if (++failingChances_ < failing_.nth) return false;
  if (failingFailures_++ == 0) {
    failingFirst_ = transfers_;
    failingFirstWrites_ = writes_;
  }
  return true;
}

void Disk::ShortenTransfer(uint64_t nth, uint32_t bytes) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  shortAt_ = nth == 0 ? 0 : transfers_ + nth;
  shortBytes_ = bytes;
}

void Disk::CutPowerAfterWrites(const PowerCut& cut) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  cutArmed_ = true;
  // Writes up to cutAfterWrite_ land whole, the next lands only tornSectors_ sectors, later ones
  // none: with 7 writes done and afterWrites 2, writes 8 and 9 land, 10 is torn, 11 on lands
  // nothing.
  cutAfterWrite_ = writes_ + cut.afterWrites;
  tornSectors_ = cut.tornSectors;
}

void Disk::MarkForUndo() {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  undoMarked_ = true;
  // undoMarked_ stays set after UndoToMark, so the log simply restarts from each undo.
  undo_.clear();
}

void Disk::UndoToMark() {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [sector, data] : undo_)
    (void)image_->WriteAt(sector * kDiskSectorBytes, data.data(), data.size());
  undo_.clear();
}

// Only the first copy of a sector since the mark is kept, so an undo returns it to its state at
// the mark, not an in-between one.
void Disk::KeepForUndoLocked(uint64_t sector, uint64_t sectors) {
  if (!undoMarked_) return;
  for (uint64_t s = sector; s < sector + sectors; ++s) {
    if (undo_.count(s) != 0) continue;
    std::vector<uint8_t> before(kDiskSectorBytes);
    if (!image_->ReadAt(s * kDiskSectorBytes, before.data(), before.size())) continue;
    undo_.emplace(s, std::move(before));
  }
}

bool Disk::WriteImageLocked(uint64_t sector, const uint8_t* data, size_t bytes) {
  // A byte count rounds up to sectors, so a part-sector tail is also kept.
  KeepForUndoLocked(sector, (bytes + kDiskSectorBytes - 1) / kDiskSectorBytes);
  return image_->WriteAt(sector * kDiskSectorBytes, data, bytes);
}

// transfers_ is already counted for the current transfer, so a fault armed for this or a later
// transfer (failAt_ >= transfers_) forces the slow path, while a disarmed 0 does not.
bool Disk::PlainTransferLocked() const {
  // A fault armed for a later transfer counts; one already passed does not.
  return image_->ServesConcurrently() && failAt_ < transfers_ && shortAt_ < transfers_ &&
         !cutArmed_ && !writeCache_ && cached_.empty() && volatileSectors_.empty();
}

IoAnswer Disk::Flush() {
  // Marked as a flush, so a hold chosen for flushes can catch it; it counts as a transfer, so
  // FailTransfer can hit it too.
  HoldIfChosen({false, 0, 0, true});
  std::shared_lock<std::shared_mutex> io(ioMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  ++transfers_;
  if (transfers_ == failAt_) return {failStatus_, 0};
  const bool failing = FailingDiskStrikesLocked(FailingDisk::Kind::kLandedFlush);
  // A refused flush does no work at all and only reports the error.
  if (failing && failing_.kind == FailingDisk::Kind::kRefusedFlush) {
    ++flushes_;
    return {kStatusDeviceDataError, 0};
  }
  // A landed flush, or the one FailFlush chose, does its work but answers failure and arms the
  // next transfer to fail too. Only the FailFlush arming is cleared here; a failing-disk pattern
  // keeps striking until it is over.
  if (++flushes_ == flushFailAt_ || failing) {
    // The work is done below; only the answer fails, and the retry after it.
    if (!failing) flushFailAt_ = 0;
    failAt_ = transfers_ + 1;
    failStatus_ = kStatusDeviceDataError;
    const IoAnswer done = FlushLocked(lock);
    return {IsSuccess(done.status) ? kStatusDeviceDataError : done.status, 0};
  }
  return FlushLocked(lock);
}

IoAnswer Disk::FlushLocked(std::unique_lock<std::mutex>& lock) {
  // Past the cut the flush never reached the disk: what was cached at the
  // cut stays cached, for CutPowerNow to choose from.
  if (CutPassed()) return {kStatusSuccess, 0};
  if (PlainTransferLocked()) {
    // Covers every write completed before it, as a disk's flush does.
    lock.unlock();
    return {image_->Flush() ? kStatusSuccess : kStatusDeviceDataError, 0};
  }
  // In arrival order, so a later write of the same sector wins. A failure returns before the lists
  // are cleared, so the cached writes stay for a later flush.
  for (const auto& w : cached_) {
    if (!WriteImageLocked(w.sector, w.data.data(), w.data.size())) {
      return {kStatusDeviceDataError, 0};
    }
  }
  volatileSectors_.clear();  // without a cut, only cached writes live there
  cached_.clear();
  // Down to the host's device when the image was opened to honour flushes.
  if (!image_->Flush()) return {kStatusDeviceDataError, 0};
  return {kStatusSuccess, 0};
}

// keep chooses by index in arrival order which cached writes land; the rest are lost. The cut is
// then armed at the current write count with nothing torn, so every later write lives only in
// volatileSectors_.
void Disk::CutPowerNow(const std::function<bool(size_t)>& keep) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < cached_.size(); ++i) {
    if (keep && keep(i)) {
      (void)WriteImageLocked(cached_[i].sector, cached_[i].data.data(), cached_[i].data.size());
    }
  }
  cached_.clear();
  cutArmed_ = true;
  cutAfterWrite_ = writes_;
  tornSectors_ = 0;
}

Status Disk::Reload() { return Reload(image_->Options()); }

// Clears every counter, fault and unflushed write; what was only in memory is gone, as after a
// restart.
Status Disk::Reload(const ImageOptions& image) {
  std::unique_lock<std::shared_mutex> io(ioMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  volatileSectors_.clear();
  cached_.clear();
  transfers_ = writes_ = flushes_ = 0;
  failAt_ = shortAt_ = flushFailAt_ = 0;
  failing_ = {};
  failingChances_ = failingFailures_ = failingFirst_ = failingFirstWrites_ = 0;
  cutArmed_ = false;
  // The old handle stays until the new one is open, so a failed reload
  // leaves a usable disk behind.
  std::unique_ptr<ImageFile> reopened;
  Status status = ImageFile::Open(image_->Path(), &reopened, image);
  if (!IsSuccess(status)) return status;
  image_ = std::move(reopened);
  return ReadPartitionTable();
}

// Offset and length must be whole sectors and their overflow-checked end must not pass limitBytes.
bool Disk::CheckRange(uint64_t byteOffset, uint32_t length, uint64_t limitBytes) const {
  uint64_t end = 0;
  return byteOffset % kDiskSectorBytes == 0 && length % kDiskSectorBytes == 0 &&
         CheckedAdd<uint64_t>(byteOffset, length, &end) && end <= limitBytes;
}

bool Disk::ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (!image_->ReadAt(sector * kDiskSectorBytes, buffer, size_t{count} * kDiskSectorBytes)) {
    return false;
  }
  // Sectors written only in memory (cached, or past a cut) overlay the image, so reads see them as
  // a disk's own cache would show them.
  if (!volatileSectors_.empty()) {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = volatileSectors_.find(sector + i);
      if (it != volatileSectors_.end()) {
        std::memcpy(buffer + size_t{i} * kDiskSectorBytes, it->second.data(), kDiskSectorBytes);
      }
    }
  }
  return true;
}

bool Disk::WriteSectors(uint64_t sector, uint32_t count, const uint8_t* buffer) {
  ++writes_;
  uint32_t persisted = count;
  // persisted is how many leading sectors reach the image: all before the cut, tornSectors_ (at
  // most count) on the first write past it, none after.
  if (cutArmed_ && writes_ > cutAfterWrite_) {
    persisted = writes_ == cutAfterWrite_ + 1 ? std::min(tornSectors_, count) : 0;
  }
  // Only a write that would land whole is cached; a torn one is not.
  if (writeCache_ && persisted == count) {
    // Held back until a flush; a cut before it loses the write.
    cached_.push_back(
        {sector, std::vector<uint8_t>(buffer, buffer + size_t{count} * kDiskSectorBytes)});
    persisted = 0;
  }
  if (persisted > 0 && !WriteImageLocked(sector, buffer, size_t{persisted} * kDiskSectorBytes)) {
    return false;
  }
  // Sectors that did not reach the image stay readable from memory; ones that did drop their
  // in-memory copy.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* src = buffer + size_t{i} * kDiskSectorBytes;
    if (i >= persisted) {
      volatileSectors_[sector + i].assign(src, src + kDiskSectorBytes);
    } else {
      volatileSectors_.erase(sector + i);  // the image holds the newest copy again
    }
  }
  return true;
}

void Disk::HoldTransfer(std::function<bool(const TransferInfo&)> match, uint64_t nth) {
  std::lock_guard<std::mutex> lock(holdMutex_);
  holdMatch_ = std::move(match);
  // nth 0 is taken as 1: the first matching transfer is held.
  holdCountdown_ = nth == 0 ? 1 : nth;
  // Setting releasedRound_ to the old round frees a transfer still held from an earlier
  // HoldTransfer, whose round is now below holdRound_.
  releasedRound_ = holdRound_++;
  holding_ = false;
  holdChanged_.notify_all();
}

// True once a transfer is held, false when the timeout passes first.
bool Disk::WaitHeld(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(holdMutex_);
  return holdChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return holding_; });
}

void Disk::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(holdMutex_);
  releasedRound_ = holdRound_;
  holdCountdown_ = 0;
  holdMatch_ = nullptr;
  holdChanged_.notify_all();
}

void Disk::HoldIfChosen(const TransferInfo& transfer) {
  std::unique_lock<std::mutex> lock(holdMutex_);
  // Only one transfer is held at a time; this runs before ioMutex_ is taken, so a held transfer
  // blocks neither setters nor other transfers.
  if (holdCountdown_ == 0 || holding_ || !holdMatch_ || !holdMatch_(transfer)) return;
  if (--holdCountdown_ != 0) return;
  const uint64_t round = holdRound_;
  holding_ = true;
  holdChanged_.notify_all();
  holdChanged_.wait(lock, [this, round] { return releasedRound_ >= round; });
  // A newer HoldTransfer has already reset holding_ for its own round, so only the current round
  // clears it.
  if (holdRound_ == round) holding_ = false;
}

IoAnswer Disk::Read(uint64_t byteOffset, uint32_t length, void* buffer) {
  HoldIfChosen({false, byteOffset, length});
  std::shared_lock<std::shared_mutex> io(ioMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  // A refused range is not counted as a transfer, so armed faults do not advance on it.
  if (!CheckRange(byteOffset, length, ByteLength())) return {kStatusInvalidParameter, 0};
  ++transfers_;
  if (transfers_ == failAt_) return {failStatus_, 0};
  if (FailingDiskStrikesLocked(FailingDisk::Kind::kRead)) return {kStatusDeviceDataError, 0};
  if (PlainTransferLocked()) {
    lock.unlock();
    if (length > 0 && !image_->ReadAt(byteOffset, buffer, length)) {
      return {kStatusDeviceDataError, 0};
    }
    return {kStatusSuccess, length};
  }
  // A short read moves shortBytes_ when below length: the covering whole sectors are read and only
  // shortBytes_ bytes copied, so 1.5 sectors reads 2 and answers 1.5 sectors' worth.
  const uint32_t moved = transfers_ == shortAt_ && shortBytes_ < length ? shortBytes_ : length;
  const uint32_t sectors = (moved + kDiskSectorBytes - 1) / kDiskSectorBytes;
  std::vector<uint8_t> bounce(size_t{sectors} * kDiskSectorBytes);
  if (sectors > 0 && !ReadSectors(byteOffset / kDiskSectorBytes, sectors, bounce.data())) {
    return {kStatusDeviceDataError, 0};
  }
  if (moved > 0) std::memcpy(buffer, bounce.data(), moved);
  return {kStatusSuccess, moved};
}

IoAnswer Disk::Write(uint64_t byteOffset, uint32_t length, const void* buffer) {
  HoldIfChosen({true, byteOffset, length});
  std::shared_lock<std::shared_mutex> io(ioMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!CheckRange(byteOffset, length, ByteLength())) return {kStatusInvalidParameter, 0};
  ++transfers_;
  if (transfers_ == failAt_) return {failStatus_, 0};
  if (FailingDiskStrikesLocked(FailingDisk::Kind::kWrite)) return {kStatusDeviceDataError, 0};
  // A write the undo log must see goes the long way, under the lock.
  if (PlainTransferLocked() && !undoMarked_) {
    if (length == 0) return {kStatusSuccess, 0};
    ++writes_;  // counted before it lands: a cut armed later falls after it
    lock.unlock();
    if (!image_->WriteAt(byteOffset, buffer, length)) return {kStatusDeviceDataError, 0};
    return {kStatusSuccess, length};
  }
  // A short write moves whole sectors only: a disk never writes half of one.
  const uint32_t moved = transfers_ == shortAt_ && shortBytes_ < length
                             ? shortBytes_ / kDiskSectorBytes * kDiskSectorBytes
                             : length;
  if (moved > 0 && !WriteSectors(byteOffset / kDiskSectorBytes, moved / kDiskSectorBytes,
                                 static_cast<const uint8_t*>(buffer))) {
    return {kStatusDeviceDataError, 0};
  }
  return {kStatusSuccess, moved};
}

bool Volume::CheckRange(uint64_t byteOffset, uint32_t length) const {
  uint64_t end = 0;
  return byteOffset % kDiskSectorBytes == 0 && length % kDiskSectorBytes == 0 &&
         CheckedAdd<uint64_t>(byteOffset, length, &end) && end <= ByteLength();
}

// The range is checked against the volume's own length before being shifted by the partition's
// start byte.
IoAnswer Volume::Read(uint64_t byteOffset, uint32_t length, void* buffer) {
  // A transfer that passes the volume's end fails whole, as NT fails it.
  if (!CheckRange(byteOffset, length)) return {kStatusInvalidParameter, 0};
  return disk_->Read(partition_.StartByte() + byteOffset, length, buffer);
}

IoAnswer Volume::Write(uint64_t byteOffset, uint32_t length, const void* buffer) {
  if (!CheckRange(byteOffset, length)) return {kStatusInvalidParameter, 0};
  return disk_->Write(partition_.StartByte() + byteOffset, length, buffer);
}

}  // namespace vh::storage
