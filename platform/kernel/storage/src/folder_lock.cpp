#include "vh/storage/folder_lock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace vh::storage {

#if defined(_WIN32)

bool FolderLock::Take(const std::string& path, std::unique_ptr<FolderLock>* out) {
  // No sharing: a second open, from any process, fails while this one lives.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->reset(new FolderLock);
  (*out)->handle_ = file;
  return true;
}

FolderLock::~FolderLock() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

#else

bool FolderLock::Take(const std::string& path, std::unique_ptr<FolderLock>* out) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // flock locks belong to the open file, so a second open in this very
  // process is refused as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  out->reset(new FolderLock);
  (*out)->handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
  return true;
}

FolderLock::~FolderLock() {
  if (handle_ != nullptr) close(static_cast<int>(reinterpret_cast<intptr_t>(handle_) - 1));
}

#endif

}  // namespace vh::storage
