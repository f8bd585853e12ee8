/*
 * Keeps an in-memory model of an NTFS or FAT32 volume on top of a Volume: a geometry, a
 * one-bit-per-cluster allocation bitmap with a free count, and a list of file records whose runs
 * map virtual clusters to logical clusters. Format computes the geometry, writes a boot sector and
 * reserves the first metadata (the NTFS $Boot extent or the FAT root cluster). Open only
 * recomputes the geometry from an existing boot sector, so it starts with an empty bitmap and no
 * files. Files enter through CreateFile, CreateContiguousFile or Adopt, which mark their runs in
 * the bitmap before AddFile stores the record under a normalised path. Data transfers map file
 * byte ranges to sector runs through MapFileRange, and the query methods turn the bitmap and run
 * lists into little-endian answers. A recursive mutex guards the model's state so locked methods
 * can call one another, while AddFile, SetBits and RangeInside take no lock of their own.
 */
#include "vh/storage/file_system.h"

#include <algorithm>
#include <cstring>

#include "vh/checked.h"
#include "vh/storage/byte_order.h"

namespace vh::storage {

namespace {

// Reserved as $Boot at LCN 0 when formatting NTFS, in whole clusters and capped at half the
// volume; with 8 sectors per cluster this is 256 clusters.
constexpr uint64_t kNtfsMetadataSectors = 2048;  // boot file and MFT zone at the start

// Folds only a to z, so path matching ignores case for ASCII letters alone.
char16_t UpcaseAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

// Gives every path one key: a missing leading backslash is added and ASCII letters are upcased, so
// "foo" and "\FOO" both become "\FOO". An empty path becomes "\", the root, while trailing or
// doubled backslashes are kept as they are.
std::u16string Normalise(const std::u16string& path) {
  std::u16string out;
  out.reserve(path.size() + 1);
  if (path.empty() || path[0] != u'\\') out.push_back(u'\\');
  for (const char16_t c : path) out.push_back(UpcaseAscii(c));
  return out;
}

// Copies the text without its terminating NUL, so each fixed-width field takes its padding from
// the literal the caller passes.
void PutText(uint8_t* p, const char* text) { std::memcpy(p, text, std::strlen(text)); }

}  // namespace

// Counts the clusters of every run, holes (negative LCN) included, so this is the file's length in
// clusters rather than the space it takes on the volume.
uint64_t FileRecord::AllocatedClusters() const {
  uint64_t total = 0;
  for (const auto& run : runs) total += run.clusters;
  return total;
}

Status FileSystemModel::Format(Volume& volume, const FormatOptions& options,
                               std::unique_ptr<FileSystemModel>* out) {
  const uint32_t spc = options.sectorsPerCluster;
  // Sectors per cluster must be a power of two from 1 to 128; spc & (spc - 1) clears the lowest
  // set bit, so it is 0 only for a power of two.
  if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return kStatusInvalidParameter;
  std::unique_ptr<FileSystemModel> fs(new FileSystemModel(volume));
  Geometry& g = fs->geometry_;
  g.kind = options.kind;
  g.sectorsPerCluster = spc;
  g.volumeSectors = volume.SectorCount();
  if (options.kind == FileSystemKind::kNtfs) {
    // NTFS keeps a copy of its boot sector in the last sector, outside the clusters.
    g.dataStartSector = 0;
    // With 1,000,001 sectors and 8 sectors per cluster this gives 125,000 clusters starting at
    // sector 0, leaving the last sector for the copy.
    g.clusterCount = (g.volumeSectors - 1) / spc;
  } else {
    if (options.fatCount == 0) return kStatusInvalidParameter;
    const uint64_t roughClusters = g.volumeSectors / spc;
    // The FAT is sized from a rough cluster count taken before the FATs are subtracted, so it is
    // never too small: 4 bytes per entry plus two reserved entries, rounded up to whole sectors.
    // For example, 131,072 rough clusters need 131,074 × 4 bytes.
    const uint64_t fatSectors = ((roughClusters + 2) * 4 + kDiskSectorBytes - 1) / kDiskSectorBytes;
    g.fatSectors = static_cast<uint32_t>(fatSectors);
    g.dataStartSector = options.fatReservedSectors + uint64_t{options.fatCount} * fatSectors;
    // Reserved sectors plus all FAT copies must leave room for data, or the subtraction below
    // would wrap.
    if (g.dataStartSector >= g.volumeSectors) return kStatusInvalidParameter;
    g.clusterCount = (g.volumeSectors - g.dataStartSector) / spc;
  }
  // At least 16 clusters, and a sector count that fits the 32-bit total the FAT boot sector stores
  // at 0x20.
  if (g.clusterCount < 16 || g.volumeSectors > 0xFFFFFFFFull) return kStatusInvalidParameter;
  // One bit per cluster, rounded up to whole bytes; the spare bits of the last byte stay clear,
  // which FillVolumeBitmap relies on.
  fs->bitmap_.assign((g.clusterCount + 7) / 8, 0);
  fs->freeClusters_ = g.clusterCount;

  // The boot sector is written before any allocation; if this or the reservation below fails, *out
  // is left untouched, though sector 0 may already be rewritten.
  Status status = fs->WriteBootSector(options);
  if (!IsSuccess(status)) return status;
  if (options.kind == FileSystemKind::kNtfs) {
    // The $Boot extent at LCN 0 has exactly the bytes of its clusters, so CreateFile's size check
    // passes and the clusters are marked through Adopt.
    const uint64_t metadata = std::min<uint64_t>(kNtfsMetadataSectors / spc, g.clusterCount / 2);
    status = fs->CreateFile(u"\\$Boot", metadata * spc * kDiskSectorBytes, {{0, metadata}});
  } else {
    FileRecord root;
    root.path.push_back(u'\\');  // the root directory, "\"
    root.attributes = kFileAttributeDirectory;
    root.runs = {{0, 1}};  // the root directory is cluster 2, LCN 0
    // The root cluster is marked in the bitmap before the record is added, as AddFile allocates
    // nothing itself.
    status = fs->AllocateRun(0, 1);
    if (IsSuccess(status)) status = fs->AddFile(std::move(root));
  }
  if (!IsSuccess(status)) return status;
  *out = std::move(fs);
  return kStatusSuccess;
}

// Rebuilds only the geometry from sector 0: the bitmap starts all free and no records are loaded,
// so until files are adopted FindFreeRun treats every cluster as free.
Status FileSystemModel::Open(Volume& volume, std::unique_ptr<FileSystemModel>* out) {
  uint8_t boot[kDiskSectorBytes];
  const IoAnswer read = volume.Read(0, sizeof boot, boot);
  if (!IsSuccess(read.status)) return read.status;
  std::unique_ptr<FileSystemModel> fs(new FileSystemModel(volume));
  Geometry& g = fs->geometry_;
  g.sectorsPerCluster = boot[0x0D];
  g.volumeSectors = volume.SectorCount();
  const uint32_t spc = g.sectorsPerCluster;
  // The volume must use the engine's own sector size and a power-of-two cluster size, and must
  // carry the 0x55 0xAA signature; the kind is then chosen by the text at 3 or at 0x52.
  if (GetLe16(boot + 0x0B) != kDiskSectorBytes || spc == 0 || (spc & (spc - 1)) != 0 ||
      boot[510] != 0x55 || boot[511] != 0xAA) {
    return kStatusInvalidParameter;
  }
  if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) {
    g.kind = FileSystemKind::kNtfs;
    g.dataStartSector = 0;
    // The same count Format computes, so an NTFS volume formatted here reopens with the same
    // geometry.
    g.clusterCount = (g.volumeSectors - 1) / spc;
  } else if (std::memcmp(boot + 0x52, "FAT32   ", 8) == 0) {
    g.kind = FileSystemKind::kFat32;
    g.fatSectors = GetLe32(boot + 0x24);
    // Data starts after the reserved sectors (0x0E) and every FAT copy (count at 0x10, size at
    // 0x24), as Format places it; for example, 32 reserved sectors and 2 FATs of 1,025 sectors put
    // data at sector 2,082.
    g.dataStartSector = GetLe16(boot + 0x0E) + uint64_t{boot[0x10]} * g.fatSectors;
    if (g.dataStartSector >= g.volumeSectors) return kStatusInvalidParameter;
    g.clusterCount = (g.volumeSectors - g.dataStartSector) / spc;
  } else {
    return kStatusInvalidParameter;
  }
  if (g.clusterCount < 16) return kStatusInvalidParameter;
  fs->bitmap_.assign((g.clusterCount + 7) / 8, 0);
  fs->freeClusters_ = g.clusterCount;
  *out = std::move(fs);
  return kStatusSuccess;
}

// Takes a record whose runs are already decided and marks each run that is not a hole in the
// bitmap. If a run is out of range or overlaps a used cluster, the runs marked so far are freed
// again, so a failed Adopt leaves the bitmap as it was.
Status FileSystemModel::Adopt(FileRecord record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Find(record.path) != nullptr) return kStatusObjectNameCollision;
  size_t done = 0;
  Status status = kStatusSuccess;
  for (; done < record.runs.size(); ++done) {
    const ClusterRun& run = record.runs[done];
    // Negative LCNs are holes and own no clusters.
    if (run.lcn < 0) continue;
    status = AllocateRun(static_cast<uint64_t>(run.lcn), run.clusters);
    if (!IsSuccess(status)) break;
  }
  if (!IsSuccess(status)) {
    // Only the runs before the failing one were allocated, so only those are released.
    for (size_t i = 0; i < done; ++i) {
      if (record.runs[i].lcn >= 0)
        (void)FreeRun(static_cast<uint64_t>(record.runs[i].lcn), record.runs[i].clusters);
    }
    return status;
  }
  return AddFile(std::move(record));
}

// The fields the engine reads: "NTFS" at 3 or "FAT32" at 0x52, bytes per
// sector at 0x0B, sectors per cluster at 0x0D, then the kind's own fields.
Status FileSystemModel::WriteBootSector(const FormatOptions& options) {
  // Zeroed, so every field not set below reads as 0.
  uint8_t boot[kDiskSectorBytes] = {};
  const Geometry& g = geometry_;
  boot[0] = 0xEB;
  boot[2] = 0x90;
  // Open rejects the volume unless this value equals kDiskSectorBytes.
  PutLe16(boot + 0x0B, options.bootSectorBytesPerSector);
  boot[0x0D] = static_cast<uint8_t>(g.sectorsPerCluster);
  boot[0x15] = 0xF8;  // fixed disk
  PutLe16(boot + 0x18, 63);
  PutLe16(boot + 0x1A, 255);
  // The partition's start sector, truncated to 32 bits.
  PutLe32(boot + 0x1C, static_cast<uint32_t>(volume_->PartitionInfo().startSector));
  if (g.kind == FileSystemKind::kNtfs) {
    boot[1] = 0x52;
    PutText(boot + 3, "NTFS    ");
    boot[0x24] = 0x80;
    PutLe64(boot + 0x28, g.volumeSectors - 1);  // total sectors, backup boot sector excluded
    PutLe64(boot + 0x30, g.clusterCount / 3);   // $MFT, informational
    PutLe64(boot + 0x38, g.clusterCount / 2);   // $MFTMirr, informational
    boot[0x40] = 0xF6;                          // 1,024-byte file records
    boot[0x44] = 0x01;
  } else {
    boot[1] = 0x58;
    PutText(boot + 3, "MSWIN4.1");
    PutLe16(boot + 0x0E, options.fatReservedSectors);
    boot[0x10] = options.fatCount;
    PutLe32(boot + 0x20, static_cast<uint32_t>(g.volumeSectors));  // 0x13 stays 0 on FAT32
    PutLe32(boot + 0x24, g.fatSectors);
    PutLe32(boot + 0x2C, 2);  // root directory cluster
    PutLe16(boot + 0x30, 1);  // FSInfo sector
    PutLe16(boot + 0x32, 6);  // backup boot sector
    boot[0x40] = 0x80;
    boot[0x42] = 0x29;
    PutText(boot + 0x47, "NO NAME    ");
    PutText(boot + 0x52, "FAT32   ");
  }
  boot[510] = 0x55;
  boot[511] = 0xAA;
  const IoAnswer answer = volume_->Write(0, sizeof boot, boot);
  return answer.status;
}

// True for a non-empty range that ends within the cluster count without overflowing: on 16
// clusters, lcn 10 with count 6 ends at 16 and passes, while count 7 fails.
bool FileSystemModel::RangeInside(uint64_t lcn, uint64_t count) const {
  uint64_t end = 0;
  return count > 0 && CheckedAdd(lcn, count, &end) && end <= geometry_.clusterCount;
}

bool FileSystemModel::IsAllocated(uint64_t lcn) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Bit lcn % 8 of byte lcn / 8, least significant bit first; an LCN past the end reports not
  // allocated.
  return lcn < geometry_.clusterCount && (bitmap_[lcn / 8] >> (lcn % 8) & 1) != 0;
}

// No bounds check: callers validate the range with RangeInside first and hold the lock.
void FileSystemModel::SetBits(uint64_t lcn, uint64_t count, bool value) {
  for (uint64_t i = lcn; i < lcn + count; ++i) {
    const auto mask = static_cast<uint8_t>(1u << (i % 8));
    bitmap_[i / 8] = value ? (bitmap_[i / 8] | mask) : (bitmap_[i / 8] & ~mask);
  }
}

// All or nothing: every cluster is checked before any bit is set, so a run that overlaps one used
// cluster changes nothing and reports access denied.
Status FileSystemModel::AllocateRun(uint64_t lcn, uint64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!RangeInside(lcn, count)) return kStatusInvalidParameter;
  for (uint64_t i = lcn; i < lcn + count; ++i) {
    if (IsAllocated(i)) return kStatusAccessDenied;
  }
  SetBits(lcn, count, true);
  freeClusters_ -= count;
  return kStatusSuccess;
}

// Refuses unless every cluster in the run is allocated, which keeps freeClusters_ from counting a
// cluster as freed twice.
Status FileSystemModel::FreeRun(uint64_t lcn, uint64_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!RangeInside(lcn, count)) return kStatusInvalidParameter;
  for (uint64_t i = lcn; i < lcn + count; ++i) {
    if (!IsAllocated(i)) return kStatusInvalidParameter;
  }
  SetBits(lcn, count, false);
  freeClusters_ += count;
  return kStatusSuccess;
}

// First-fit scan from `from`, where a used cluster restarts the candidate just after it. Asking
// for 3 with clusters 0 and 4 used moves runStart to 1, reaches length 3 at cluster 3 and returns
// 1. Nothing is reserved here, which is why CreateContiguousFile keeps the lock across the search
// and the create.
Status FileSystemModel::FindFreeRun(uint64_t count, uint64_t from, uint64_t* lcn) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (count == 0) return kStatusInvalidParameter;
  uint64_t runStart = from;
  uint64_t runLength = 0;
  for (uint64_t i = from; i < geometry_.clusterCount; ++i) {
    if (IsAllocated(i)) {
      runLength = 0;
      runStart = i + 1;
      continue;
    }
    if (++runLength == count) {
      *lcn = runStart;
      return kStatusSuccess;
    }
  }
  return kStatusDiskFull;
}

// Stores the path in normalised form, the form Find and DeleteFile compare against, and marks no
// clusters, so callers allocate the runs first.
Status FileSystemModel::AddFile(FileRecord record) {
  record.path = Normalise(record.path);
  if (Find(record.path) != nullptr) return kStatusObjectNameCollision;
  files_.push_back(std::move(record));
  return kStatusSuccess;
}

// A directory record with no runs, so it owns no clusters.
Status FileSystemModel::CreateDirectory(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FileRecord dir;
  dir.path = path;
  dir.attributes = kFileAttributeDirectory;
  return AddFile(std::move(dir));
}

// Merges and validates the given runs and checks that the size fits them, then hands the record to
// Adopt, which marks the clusters.
Status FileSystemModel::CreateFile(const std::u16string& path, uint64_t size,
                                   const std::vector<ClusterRun>& runs, uint32_t attributes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Find(path) != nullptr) return kStatusObjectNameCollision;
  FileRecord file;
  file.path = path;
  file.attributes = attributes;
  file.size = size;
  // Physically adjacent runs are one extent, as the file system would record them.
  for (const auto& run : runs) {
    // A run of zero clusters or an LCN below -1 is refused; -1 alone marks a hole.
    if (run.clusters == 0 || run.lcn < -1) return kStatusInvalidParameter;
    if (!file.runs.empty()) {
      auto& last = file.runs.back();
      const bool bothHoles = last.lcn == -1 && run.lcn == -1;
      const bool adjacent =
          last.lcn >= 0 && run.lcn >= 0 &&
          static_cast<uint64_t>(last.lcn) + last.clusters == static_cast<uint64_t>(run.lcn);
      if (bothHoles || adjacent) {
        last.clusters += run.clusters;
        continue;
      }
    }
    file.runs.push_back(run);
  }
  uint64_t allocatedBytes = 0;
  // The size may not exceed the bytes of all runs, holes included; 3 clusters allow at most 3 ×
  // sectorsPerCluster sectors of data. The multiplication is checked so a huge run list cannot
  // wrap.
  if (!CheckedMul<uint64_t>(file.AllocatedClusters(),
                            uint64_t{geometry_.sectorsPerCluster} * kDiskSectorBytes,
                            &allocatedBytes) ||
      size > allocatedBytes) {
    return kStatusInvalidParameter;
  }
  return Adopt(std::move(file));
}

Status FileSystemModel::CreateContiguousFile(const std::u16string& path, uint64_t size,
                                             uint64_t* firstLcn) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint64_t clusterBytes = uint64_t{geometry_.sectorsPerCluster} * kDiskSectorBytes;
  // Rounds up to whole clusters with a floor of one, so an empty file still takes a cluster; with
  // 4,096-byte clusters, 10,000 bytes need 3.
  const uint64_t clusters = std::max<uint64_t>(1, (size + clusterBytes - 1) / clusterBytes);
  uint64_t lcn = 0;
  Status status = FindFreeRun(clusters, 0, &lcn);
  if (!IsSuccess(status)) return status;
  status = CreateFile(path, size, {{static_cast<int64_t>(lcn), clusters}});
  if (IsSuccess(status) && firstLcn != nullptr) *firstLcn = lcn;
  return status;
}

// Frees each run that is not a hole before erasing the record; a FreeRun failure does not stop the
// record from being removed.
Status FileSystemModel::DeleteFile(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::u16string key = Normalise(path);
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const FileRecord& f) { return f.path == key; });
  if (it == files_.end()) return kStatusObjectNameNotFound;
  for (const auto& run : it->runs) {
    if (run.lcn >= 0) (void)FreeRun(static_cast<uint64_t>(run.lcn), run.clusters);
  }
  // Erasing from the vector invalidates pointers Find returned for this and later records.
  files_.erase(it);
  return kStatusSuccess;
}

// Linear search on the normalised path; the pointer points into files_ and stays valid only until
// a record is added or erased.
FileRecord* FileSystemModel::Find(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::u16string key = Normalise(path);
  for (auto& f : files_) {
    if (f.path == key) return &f;
  }
  return nullptr;
}

const FileRecord* FileSystemModel::Find(const std::u16string& path) const {
  // Reuses the non-const search, which only reads the list.
  return const_cast<FileSystemModel*>(this)->Find(path);
}

// Turns a sector-aligned byte range of the file into volume sector runs by walking the runs in VCN
// order and emitting the part of each that overlaps. With 8 sectors per cluster and runs (LCN 10,
// 2 clusters), (LCN 50, 1), a range of 8 sectors from file sector 12 gives 4 sectors from
// ClusterToSector(10) + 12, then 4 from ClusterToSector(50).
Status FileSystemModel::MapFileRange(const FileRecord& file, uint64_t byteOffset, uint64_t length,
                                     std::vector<SectorRun>* runs) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  runs->clear();
  const uint64_t spc = geometry_.sectorsPerCluster;
  uint64_t end = 0;
  if (byteOffset % kDiskSectorBytes != 0 || length % kDiskSectorBytes != 0 ||
      !CheckedAdd(byteOffset, length, &end) ||
      end > file.AllocatedClusters() * spc * kDiskSectorBytes) {
    return kStatusInvalidParameter;
  }
  uint64_t sector = byteOffset / kDiskSectorBytes;  // file sector
  uint64_t remaining = length / kDiskSectorBytes;
  uint64_t runFirst = 0;  // first file sector of the run
  for (const auto& run : file.runs) {
    const uint64_t runSectors = run.clusters * spc;
    if (remaining > 0 && sector < runFirst + runSectors) {
      // A range that touches a hole has no sectors to map and fails.
      if (run.lcn < 0) return kStatusInvalidParameter;
      const uint64_t inRun = sector - runFirst;
      const uint64_t take = std::min(remaining, runSectors - inRun);
      runs->push_back({ClusterToSector(static_cast<uint64_t>(run.lcn)) + inRun, take});
      sector += take;
      remaining -= take;
    }
    runFirst += runSectors;
  }
  return remaining == 0 ? kStatusSuccess : kStatusInvalidParameter;
}

// Maps the whole range first, then moves each sector run in order, advancing the buffer by that
// run's bytes. The model's lock is held only during mapping, not during the volume transfers. The
// first failed transfer ends the loop with its status, and earlier runs stay transferred.
Status FileSystemModel::TransferFileData(bool write, const FileRecord& file, uint64_t byteOffset,
                                         uint8_t* data, uint64_t length) {
  std::vector<SectorRun> runs;
  Status status = MapFileRange(file, byteOffset, length, &runs);
  for (const auto& run : runs) {
    if (!IsSuccess(status)) break;
    const uint64_t bytes = run.sectors * kDiskSectorBytes;
    // A single Volume transfer takes a 32-bit length, so a longer contiguous run is refused rather
    // than split.
    if (bytes > 0xFFFFFFFFull) return kStatusInvalidParameter;
    status = volume_
                 ->Transfer(write, run.volumeSector * kDiskSectorBytes,
                            static_cast<uint32_t>(bytes), data)
                 .status;
    data += bytes;
  }
  return status;
}

Status FileSystemModel::WriteFileData(const FileRecord& file, uint64_t byteOffset, const void* data,
                                      uint64_t length) {
  // The transfer only reads the buffer when it writes.
  return TransferFileData(true, file, byteOffset,
                          const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length);
}

Status FileSystemModel::ReadFileData(const FileRecord& file, uint64_t byteOffset, void* data,
                                     uint64_t length) {
  return TransferFileData(false, file, byteOffset, static_cast<uint8_t*>(data), length);
}

IoAnswer FileSystemModel::GetVolumeBitmap(const void* in, uint32_t inLength, void* out,
                                          uint32_t outLength) const {
  // Copied under the lock by FillVolumeBitmap, so the hook runs after the answer is built and the
  // lock is released.
  std::function<void()> hook;
  const IoAnswer answer = FillVolumeBitmap(in, inLength, out, outLength, &hook);
  // Outside the model's lock, as a file system has let go of its volume
  // once it answered: a hook that holds this thread holds no other caller.
  if (answer.status == kStatusSuccess || answer.status == kStatusBufferOverflow) {
    // The hook runs only when bitmap bytes were returned, whether in full or in part.
    if (hook) hook();
  }
  return answer;
}

// Builds the answer: two little-endian 64-bit values (the start LCN rounded down to a multiple of
// 8, and the clusters from there to the end), then the bitmap bytes. With 100 clusters and a start
// of 13, first is 8, bitmapSize is 92 and 12 bytes are needed; a buffer with room for 5 gets 5 and
// a buffer-overflow status.
IoAnswer FileSystemModel::FillVolumeBitmap(const void* in, uint32_t inLength, void* out,
                                           uint32_t outLength, std::function<void()>* hook) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *hook = bitmapAnswered_;
  if (in == nullptr || inLength < 8) return {kStatusInvalidParameter, 0};
  if (out == nullptr || outLength < kVolumeBitmapHeadBytes) return {kStatusBufferTooSmall, 0};
  // The input is a signed 64-bit starting LCN; negatives and LCNs past the end are refused.
  const auto start = static_cast<int64_t>(GetLe64(static_cast<const uint8_t*>(in)));
  if (start < 0 || static_cast<uint64_t>(start) >= geometry_.clusterCount) {
    return {kStatusInvalidParameter, 0};
  }
  // Both NTFS and FAT round the start down to a whole byte of the bitmap.
  const uint64_t first = static_cast<uint64_t>(start) & ~uint64_t{7};
  const uint64_t bitmapSize = geometry_.clusterCount - first;
  const uint64_t needed = (bitmapSize + 7) / 8;
  const uint64_t copied = std::min<uint64_t>(needed, outLength - kVolumeBitmapHeadBytes);
  auto* p = static_cast<uint8_t*>(out);
  PutLe64(p, first);
  PutLe64(p + 8, bitmapSize);
  // Bits past the last cluster stay clear in the stored bitmap.
  std::memcpy(p + kVolumeBitmapHeadBytes, bitmap_.data() + first / 8, copied);
  const Status status = copied < needed ? kStatusBufferOverflow : kStatusSuccess;
  // The returned length counts the header plus the bitmap bytes copied.
  return {status, static_cast<uint32_t>(kVolumeBitmapHeadBytes + copied)};
}

// Answers from a starting VCN with the runs from the one that holds it: a header with the extent
// count and that run's first VCN, then each extent's next VCN and LCN. With runs (LCN 10, 4),
// (hole, 2), (LCN 50, 3) and VCN 5, the walk stops at the hole with runStart 4, giving extents (6,
// all bits set) and (9, 50).
IoAnswer FileSystemModel::GetRetrievalPointers(const FileRecord& file, const void* in,
                                               uint32_t inLength, void* out,
                                               uint32_t outLength) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in == nullptr || inLength < 8) return {kStatusInvalidParameter, 0};
  if (out == nullptr || outLength < kRetrievalHeadBytes + kRetrievalExtentBytes) {
    return {kStatusBufferTooSmall, 0};
  }
  const auto vcn = static_cast<int64_t>(GetLe64(static_cast<const uint8_t*>(in)));
  if (vcn < 0) return {kStatusInvalidParameter, 0};
  // A VCN at or past the allocated clusters is end of file, and this check also keeps the run walk
  // below inside the vector.
  if (static_cast<uint64_t>(vcn) >= file.AllocatedClusters()) return {kStatusEndOfFile, 0};
  // The answer starts with the whole extent that holds the requested VCN.
  size_t index = 0;
  uint64_t runStart = 0;
  while (runStart + file.runs[index].clusters <= static_cast<uint64_t>(vcn)) {
    runStart += file.runs[index].clusters;
    ++index;
  }
  // How many extents fit after the header; the size check above guarantees at least one.
  const size_t capacity = (outLength - kRetrievalHeadBytes) / kRetrievalExtentBytes;
  const size_t count = std::min(capacity, file.runs.size() - index);
  auto* p = static_cast<uint8_t*>(out);
  std::memset(p, 0, kRetrievalHeadBytes);
  PutLe32(p, static_cast<uint32_t>(count));
  PutLe64(p + 8, runStart);
  uint64_t nextVcn = runStart;
  for (size_t i = 0; i < count; ++i) {
    const auto& run = file.runs[index + i];
    nextVcn += run.clusters;
    uint8_t* extent = p + kRetrievalHeadBytes + i * kRetrievalExtentBytes;
    PutLe64(extent, nextVcn);
    PutLe64(extent + 8, static_cast<uint64_t>(run.lcn));
  }
  // Overflow when runs remain beyond those returned; the last extent's next VCN is where they
  // begin.
  const Status status = index + count < file.runs.size() ? kStatusBufferOverflow : kStatusSuccess;
  return {status, static_cast<uint32_t>(kRetrievalHeadBytes + count * kRetrievalExtentBytes)};
}

// Only NTFS accepts the request, and only with a volume handle of this volume; the
// protect-clusters flag pins the file, and other flags are accepted without effect.
Status FileSystemModel::MarkHandle(FileRecord& file, bool volumeHandleOfThisVolume,
                                   uint32_t handleInfo) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (geometry_.kind != FileSystemKind::kNtfs) return kStatusInvalidDeviceRequest;
  if (!volumeHandleOfThisVolume) return kStatusInvalidParameter;
  if ((handleInfo & kMarkHandleProtectClusters) != 0) file.pinned = true;
  return kStatusSuccess;
}

uint64_t FileSystemModel::FreeClusters() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return freeClusters_;
}

bool FileSystemModel::IsLocked() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return locked_;
}

bool FileSystemModel::IsDismounted() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return dismounted_;
}

// A second lock is refused with access denied until UnlockVolume runs.
Status FileSystemModel::LockVolume() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (locked_) return kStatusAccessDenied;
  locked_ = true;
  return kStatusSuccess;
}

// Unlocking a volume that is not locked is an invalid request.
Status FileSystemModel::UnlockVolume() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!locked_) return kStatusInvalidDeviceRequest;
  locked_ = false;
  return kStatusSuccess;
}

// Only sets the flag, which nothing here clears; the lock state and the files are left as they
// are.
Status FileSystemModel::DismountVolume() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dismounted_ = true;
  return kStatusSuccess;
}

}  // namespace vh::storage
