/*
 * Backs a disk image with a host file, using a POSIX descriptor (optionally opened with O_DIRECT)
 * when UsesDescriptor says so, and an fstream otherwise. Create sizes a new file with ftruncate or
 * a last-byte write, leaving holes, while Open takes the size from an existing file. ReadAt and
 * WriteAt check bounds and then go to the descriptor or to the stream. Unbuffered transfers pass
 * through an aligned bounce buffer of whole kDirectAlign blocks and read-modify-write partial edge
 * blocks under striped block locks. Once the host refuses O_DIRECT with EINVAL, they drop to
 * buffered transfers for good.
 */
#include "vh/storage/image_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vh::storage {

namespace {

// True when offset + length fits a streamoff; written as length <= limit - offset so the sum is
// never formed.
bool FitsStreamOffset(uint64_t offset, size_t length) {
  const auto limit = static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max());
  return offset <= limit && length <= limit - offset;
}

#if !defined(_WIN32)
// Unbuffered transfers move whole blocks of this size from memory aligned to
// it: the largest logical block a host device is likely to demand.
constexpr uint64_t kDirectAlign = 4096;

// Reads up to `length` bytes; *got stops short only at the file's end.
bool ReadFully(int fd, void* buffer, size_t length, uint64_t offset, size_t* got) {
  *got = 0;
  while (*got < length) {
    const ssize_t n = pread(fd, static_cast<char*>(buffer) + *got, length - *got,
                            static_cast<off_t>(offset + *got));
    // A call interrupted by a signal is retried; other errors fail, and a zero return means the
    // file's end.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const void* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, static_cast<const char*>(buffer) + done, length - done,
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, since retrying it would never finish.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct AlignedFree {
  void operator()(void* p) const { std::free(p); }
};
using Bounce = std::unique_ptr<uint8_t, AlignedFree>;

// posix_memalign gives kDirectAlign-aligned memory that must be released with free, hence the
// custom deleter; null on failure.
Bounce MakeBounce(size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, kDirectAlign, bytes) != 0) return nullptr;
  return Bounce(static_cast<uint8_t*>(p));
}
#endif

}  // namespace

ImageFile::~ImageFile() {
#if !defined(_WIN32)
  if (fd_ >= 0) close(fd_);
#endif
}

bool ImageFile::OpenDescriptor(bool create) {
#if defined(_WIN32)
  (void)create;
  return false;
#else
  // Creating truncates an existing file to empty before it is sized.
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
#if defined(O_DIRECT)
  // O_DIRECT is tried only when unbuffered transfers are asked for; direct_ records whether the
  // open took it.
  if (options_.unbuffered) {
    fd_ = open(path_.c_str(), flags | O_DIRECT, 0644);
    if (fd_ >= 0) {
      direct_ = true;
      return true;
    }
    // A file system without unbuffered transfers (tmpfs) says EINVAL.
    if (errno != EINVAL) return false;
  }
#endif
  fd_ = open(path_.c_str(), flags, 0644);
  return fd_ >= 0;
#endif
}

Status ImageFile::Create(const std::string& path, uint64_t bytes, std::unique_ptr<ImageFile>* out,
                         const ImageOptions& options) {
  // Zero-byte images are refused, and the size must fit a stream offset.
  if (bytes == 0 || !FitsStreamOffset(bytes, 0)) return kStatusInvalidParameter;
  std::unique_ptr<ImageFile> image(new ImageFile(path, bytes, options));
#if !defined(_WIN32)
  if (image->UsesDescriptor()) {
    if (!image->OpenDescriptor(true)) return kStatusUnsuccessful;
    // Sets the size without writing data, a hole on file systems that support them.
    if (ftruncate(image->fd_, static_cast<off_t>(bytes)) != 0) return kStatusUnsuccessful;
    *out = std::move(image);
    return kStatusSuccess;
  }
#endif
  image->stream_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!image->stream_) return kStatusUnsuccessful;
  // Writing only the last byte leaves everything before it a hole.
  const char zero = 0;
  // The flush puts the byte on the host file, so the size is there before Create returns.
  if (!image->WriteAt(bytes - 1, &zero, 1) || !image->Flush()) return kStatusUnsuccessful;
  *out = std::move(image);
  return kStatusSuccess;
}

Status ImageFile::Open(const std::string& path, std::unique_ptr<ImageFile>* out,
                       const ImageOptions& options) {
  std::unique_ptr<ImageFile> image(new ImageFile(path, 0, options));
#if !defined(_WIN32)
  if (image->UsesDescriptor()) {
    if (!image->OpenDescriptor(false)) return kStatusObjectNameNotFound;
    struct stat info {};
    // An empty host file is refused: an image has at least one byte.
    if (fstat(image->fd_, &info) != 0 || info.st_size <= 0) return kStatusUnsuccessful;
    image->size_ = static_cast<uint64_t>(info.st_size);
    *out = std::move(image);
    return kStatusSuccess;
  }
#endif
  image->stream_.open(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!image->stream_) return kStatusObjectNameNotFound;
  image->stream_.seekg(0, std::ios::end);
  const std::streamoff end = image->stream_.tellg();
  if (end <= 0) return kStatusUnsuccessful;
  image->size_ = static_cast<uint64_t>(end);
  *out = std::move(image);
  return kStatusSuccess;
}

bool ImageFile::ReadAt(uint64_t offset, void* buffer, size_t length) {
  // Reads are bounded by size_; writes are not, and extend it.
  if (!FitsStreamOffset(offset, length) || offset + length > size_) return false;
  if (fd_ >= 0) return DescriptorRead(offset, buffer, length);
  // Clears an earlier failure or end-of-file state, which would otherwise make the seek and read
  // do nothing.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
  return static_cast<size_t>(stream_.gcount()) == length;
}

bool ImageFile::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  if (!FitsStreamOffset(offset, length)) return false;
  if (fd_ >= 0) {
    if (!DescriptorWrite(offset, buffer, length)) return false;
    if (offset + length > size_) size_ = offset + length;
    return true;
  }
  stream_.clear();
  stream_.seekp(static_cast<std::streamoff>(offset));
  stream_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
  // A completed write is on the image: another open of it (a restorer, the
  // next boot) must see it.
  stream_.flush();
  if (offset + length > size_) size_ = offset + length;
  return static_cast<bool>(stream_);
}

bool ImageFile::Flush() {
#if !defined(_WIN32)
  // fdatasync runs only when the options ask for it; otherwise a descriptor flush does nothing, as
  // pwrite already handed the data to the host.
  if (fd_ >= 0) return !options_.syncOnFlush || fdatasync(fd_) == 0;
#endif
  stream_.flush();
  return static_cast<bool>(stream_);
}

#if defined(_WIN32)
bool ImageFile::DescriptorRead(uint64_t, void*, size_t) { return false; }
bool ImageFile::DescriptorWrite(uint64_t, const void*, size_t) { return false; }
#else
bool ImageFile::DescriptorRead(uint64_t offset, void* buffer, size_t length) {
  if (!direct_) {
    size_t got = 0;
    if (!ReadFully(fd_, buffer, length, offset, &got)) return false;
    // Inside the size but past the host file's end: a hole.
    std::memset(static_cast<char*>(buffer) + got, 0, length - got);
    return true;
  }
  // The range widened to whole blocks: offset 5,000 with length 100 reads bytes 4,096 to 8,192 and
  // copies from 904 bytes into the buffer.
  const uint64_t first = offset / kDirectAlign * kDirectAlign;
  const uint64_t end = (offset + length + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
  Bounce bounce = MakeBounce(end - first);
  if (!bounce) return false;
  size_t got = 0;
  // EINVAL here means the host refused the unbuffered read; O_DIRECT is cleared on the descriptor
  // and the read is retried once buffered, as direct_ is now false.
  if (!ReadFully(fd_, bounce.get(), end - first, first, &got)) {
    if (errno != EINVAL) return false;
    // Opened unbuffered but refused at the first transfer: go on buffered.
    direct_ = false;
    (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT);
    return DescriptorRead(offset, buffer, length);
  }
  // Blocks past the host file's end read as zeros.
  std::memset(bounce.get() + got, 0, end - first - got);
  std::memcpy(buffer, bounce.get() + (offset - first), length);
  return true;
}

// Unbuffered writes lock the stripes of the blocks they touch, so two writers merging the same
// edge block cannot lose each other's bytes.
bool ImageFile::DescriptorWrite(uint64_t offset, const void* buffer, size_t length) {
  if (!direct_) return WriteFully(fd_, buffer, length, offset);
  const uint64_t first = offset / kDirectAlign * kDirectAlign;
  const uint64_t end = (offset + length + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
  // Every stripe of the blocks written, in one order for every writer.
  const uint64_t blocks = (end - first) / kDirectAlign;
  std::vector<size_t> stripes;
  // Consecutive blocks fall on distinct stripes, and a write spanning more blocks than there are
  // locks takes each stripe once.
  for (uint64_t i = 0; i < std::min<uint64_t>(blocks, blockLocks_.size()); ++i) {
    stripes.push_back(static_cast<size_t>((first / kDirectAlign + i) % blockLocks_.size()));
  }
  // Sorted so every writer takes the stripes in one order and two writers cannot deadlock.
  std::sort(stripes.begin(), stripes.end());
  std::vector<std::unique_lock<std::mutex> > held;
  held.reserve(stripes.size());
  for (size_t stripe : stripes) held.emplace_back(blockLocks_[stripe]);
  Bounce bounce = MakeBounce(end - first);
  if (!bounce) return false;
  // Partial blocks at either edge keep the bytes around the write.
  bool refused = false;
  auto fillBlock = [&](uint64_t at) {
    size_t got = 0;
    if (!ReadFully(fd_, bounce.get() + (at - first), kDirectAlign, at, &got)) {
      refused = errno == EINVAL;
      return false;
    }
    std::memset(bounce.get() + (at - first) + got, 0, kDirectAlign - got);
    return true;
  };
  bool ok = true;
  if (offset != first) ok = fillBlock(first);
  // The last block is read unless the write ends on a block edge, or unless it is the first block
  // and that block was already read.
  if (ok && offset + length != end && (end - kDirectAlign != first || offset == first)) {
    ok = fillBlock(end - kDirectAlign);
  }
  // mergeHook_ runs only for writes that merged a partial block, after the edges are read and
  // before the write back.
  if (ok && mergeHook_ && (offset != first || offset + length != end)) mergeHook_();
  if (ok) {
    std::memcpy(bounce.get() + (offset - first), buffer, length);
    ok = WriteFully(fd_, bounce.get(), end - first, first);
    refused = !ok && errno == EINVAL;
  }
  // On EINVAL the host refused the unbuffered write: O_DIRECT is cleared for good and the whole
  // write is retried buffered.
  if (!ok) {
    if (!refused) return false;
    direct_ = false;
    (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT);
    return DescriptorWrite(offset, buffer, length);
  }
  // Whole blocks may have written past the image's end: cut it back.
  const uint64_t size = offset + length > size_ ? offset + length : size_;
  // For example, 100 bytes written at offset 0 of a 50-byte image write a whole 4,096-byte block,
  // and the file is then cut back to 100 bytes.
  return end <= size || ftruncate(fd_, static_cast<off_t>(size)) == 0;
}
#endif

}  // namespace vh::storage
