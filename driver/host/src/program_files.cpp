/*
 * Writes and reads whole program files on the protected drive of an engine host, going through the
 * host's kernel file calls in the same way a program in the guest would. WriteProgramFile makes
 * sure the file exists in the file-system model, fills a buffer from ProgramFileBytes and sends it
 * through TransferFile. TransferFile opens a FileHandle for synchronous, unbuffered I/O and moves
 * the data in chunks of kChunkBytes. ProtectedVolumeMode asks the engine which mode the drive is
 * in. WriteProgramFile uses that answer to decide whether the kept machine's record is saved after
 * a file is created.
 */
#include "vh/enginehost/program_files.h"

#include <algorithm>
#include <cstring>

#include "hostkernel/ntkernel.h"

namespace vh::enginehost {

namespace {

constexpr uint64_t kChunkBytes = 1024 * 1024;  // one request at a time, as a copy program does

// Owns one kernel file handle and closes it when destroyed. It cannot be copied, so two objects
// never close the same handle.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() {
    if (handle_ != nullptr) ZwClose(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  NTSTATUS Open(char16_t drive, const std::u16string& path, bool write) {
    std::u16string name = std::u16string(u"\\??\\") + drive + u":" + path;
    UNICODE_STRING unicode;
    unicode.Buffer = name.data();
    unicode.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    const ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE | (write ? GENERIC_WRITE : 0);
    return ZwCreateFile(&handle_, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, nullptr, 0);
  }

  // Reads or writes exactly length bytes at offset. A call that succeeds but moves fewer bytes is
  // reported as STATUS_UNSUCCESSFUL, so callers never need to check for a partial transfer.
  NTSTATUS Transfer(bool write, uint64_t offset, uint8_t* data, ULONG length) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS status =
        write ? ZwWriteFile(handle_, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr)
              : ZwReadFile(handle_, nullptr, nullptr, nullptr, &io, data, length, &at, nullptr);
    if (NT_SUCCESS(status) && io.Information != length) status = STATUS_UNSUCCESSFUL;
    return status;
  }

 private:
  HANDLE handle_ = nullptr;
};

char16_t ProtectedDrive(EngineHost& host) {
  return static_cast<char16_t>(host.Installed().parameters.ProtectedDrive);
}

// Opens the file once, then walks the buffer in 1 MiB steps. For 2.5 MiB the steps are 1 MiB, 1
// MiB and 0.5 MiB. The loop stops at the first failing status and returns it; it returns the open
// status if the open failed.
NTSTATUS TransferFile(EngineHost& host, bool write, const std::u16string& path, uint8_t* data,
                      uint64_t bytes) {
  FileHandle file;
  NTSTATUS status = file.Open(ProtectedDrive(host), path, write);
  for (uint64_t done = 0; NT_SUCCESS(status) && done < bytes; done += kChunkBytes) {
    const auto length = static_cast<ULONG>(std::min(kChunkBytes, bytes - done));
    status = file.Transfer(write, done, data + done, length);
  }
  return status;
}

}  // namespace

// Builds deterministic content that depends on the seed. With seed 1, byte 0 is (0+0+101+1)&0xFF =
// 102 and byte 512 is (3584+13+102)&0xFF = 115. The (i>>9) term changes the pattern every 512
// bytes, and a different seed shifts every byte: seed 2 gives 203 at byte 0.
std::vector<uint8_t> ProgramFileBytes(uint64_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint64_t i = 0; i < bytes; ++i)
    data[i] = static_cast<uint8_t>((i * 7 + (i >> 9) * 13 + seed * 101 + 1) & 0xFF);
  return data;
}

// Sends a zeroed request that names the drive by letter. The mode is written to *mode only when
// the query succeeds.
NTSTATUS ProtectedVolumeMode(EngineHost& host, uint32_t* mode) {
  VolumeRequest request;
  std::memset(&request, 0, sizeof request);
  request.VolumeNameKind = kVolumeNameIsDriveLetter;
  request.VolumeName[0] = ProtectedDrive(host);
  EngineStatus answer;
  std::memset(&answer, 0, sizeof answer);
  const hk::UserIoResult r =
      host.Control(IOCTL_ENGINE_QUERY_STATUS, &request, sizeof request, &answer, sizeof answer);
  if (NT_SUCCESS(r.status)) *mode = answer.EngineMode;
  return r.status;
}

NTSTATUS WriteProgramFile(EngineHost& host, const std::u16string& path, uint64_t bytes,
                          uint32_t seed) {
  // A zero size, or a size that is not a multiple of whole sectors, is refused before anything is
  // created, because the unbuffered transfers need sector-sized lengths.
  if (bytes == 0 || bytes % kSectorBytes != 0) return STATUS_INVALID_PARAMETER;
  storage::FileSystemModel& fs = *host.Installed().fs;
  const storage::FileRecord* file = fs.Find(path);
  if (file == nullptr) {
    // A missing file is first created in the model as one contiguous allocation of the requested
    // size.
    const storage::Status made = fs.CreateContiguousFile(path, bytes, nullptr);
    if (!storage::IsSuccess(made)) return static_cast<NTSTATUS>(made);
    uint32_t mode = 0;
    NTSTATUS status = ProtectedVolumeMode(host, &mode);
    // The machine record is saved only outside temporary mode. A file created while the mode is
    // temporary is therefore not in the record and is gone after a restart.
    if (NT_SUCCESS(status) && mode != kEngineTemporary && host.Machine().IsKept())
      status = host.Machine().SaveRecord();
    if (!NT_SUCCESS(status)) return status;
  } else if (file->size < bytes) {
    return STATUS_DISK_FULL;
  }
  std::vector<uint8_t> data = ProgramFileBytes(bytes, seed);
  return TransferFile(host, true, path, data.data(), bytes);
}

NTSTATUS ReadProgramFile(EngineHost& host, const std::u16string& path, uint64_t bytes,
                         std::vector<uint8_t>* data) {
  data->assign(bytes, 0);
  return TransferFile(host, false, path, data->data(), bytes);
}

}  // namespace vh::enginehost
