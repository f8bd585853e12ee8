// One process at a time on a kept machine: a lock file in its folder, held
// open and locked for the life of the machine. The system lets it go when
// the holder ends, however it ends, so a crashed run never blocks the next.
#pragma once

#include <memory>
#include <string>

namespace vh::storage {

class FolderLock {
 public:
  // Takes the lock on `path` (made when missing); false when another open
  // of it, in this process or another, holds it.
  static bool Take(const std::string& path, std::unique_ptr<FolderLock>* out);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  FolderLock() = default;
  void* handle_ = nullptr;  // the system's handle (Windows) or descriptor + 1 (POSIX)
};

}  // namespace vh::storage
