// A sparse image file: the bytes of one emulated disk. Holes read as zeros,
// so a multi-gigabyte disk costs only the sectors that were written.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vh/storage/status.h"

namespace vh::storage {

// How the host file is opened. The default suits tests: every completed
// write is in the host's page cache, which another open sees at once.
// Benchmarks ask for what a disk sees instead.
struct ImageOptions {
  // Transfers bypass the host's page cache (O_DIRECT through aligned bounce
  // buffers). A file system that refuses it gets ordinary transfers instead;
  // ImageFile::Unbuffered() tells which.
  bool unbuffered = false;
  // Flush() waits until the data is on the host's device (fdatasync).
  bool syncOnFlush = false;
};

class ImageFile {
 public:
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Creates (or truncates) the file with the given size, leaving it a hole.
  static Status Create(const std::string& path, uint64_t bytes, std::unique_ptr<ImageFile>* out,
                       const ImageOptions& options = {});
  static Status Open(const std::string& path, std::unique_ptr<ImageFile>* out,
                     const ImageOptions& options = {});

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }
  const ImageOptions& Options() const { return options_; }
  // True when transfers really bypass the host's page cache.
  bool Unbuffered() const { return direct_; }
  // True when transfers may run from several threads at once (a host
  // descriptor; the default stream path serves one at a time). Writes that
  // share an unbuffered block then still take turns, since each rewrites
  // the whole block.
  bool ServesConcurrently() const { return fd_ >= 0; }
  // Whole-range transfers inside the file; false on a host I/O error.
  bool ReadAt(uint64_t offset, void* buffer, size_t length);
  bool WriteAt(uint64_t offset, const void* buffer, size_t length);
  bool Flush();
  // Tests: runs between an unbuffered write's read of a partly written
  // block and its write of the block, on the writing thread.
  void SetBlockMergeHook(std::function<void()> hook) { mergeHook_ = std::move(hook); }

 private:
  ImageFile(std::string path, uint64_t size, const ImageOptions& options)
      : path_(std::move(path)), size_(size), options_(options) {}
  bool UsesDescriptor() const { return options_.unbuffered || options_.syncOnFlush; }
  bool OpenDescriptor(bool create);
  bool DescriptorRead(uint64_t offset, void* buffer, size_t length);
  bool DescriptorWrite(uint64_t offset, const void* buffer, size_t length);

  std::string path_;
  uint64_t size_;
  ImageOptions options_;
  std::fstream stream_;  // the default path
  int fd_ = -1;          // with options: a host descriptor
  std::atomic<bool> direct_{false};
  // Unbuffered writes lock the blocks they cover (by block number, striped),
  // so two writes into one block never merge it from the same old copy.
  std::array<std::mutex, 64> blockLocks_;
  std::function<void()> mergeHook_;
};

}  // namespace vh::storage
