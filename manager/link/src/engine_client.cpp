/*
 * Carries out each engine operation as one synchronous control request: the record is built by the
 * engine_records functions, passed through SendEngineRequest to the device handle that
 * OpenEngineDevice returned, and any failure becomes a classlib::Exception carrying the
 * operation's text and the system's message for the error. The request functions return true or
 * throw, so they never return false; only FlushVolume reports failure through its result. The
 * status query and the header read zero their output first. Create, delete and rollback pass their
 * request record as the output buffer too. The flush, the clock and the GUID helpers call Windows
 * directly and feed the create request.
 */
#include "link/engine_client.h"

// The second needs <windows.h> first.
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include <cstring>
#include <memory>
#include <vector>

#include "classlib/datetime.h"
#include "classlib/resources.h"
#include "classlib/sysutils.h"
#include "link/engine_records.h"
#include "link/system_helpers.h"
#include "texts/unit_language.h"

namespace kelm::link {

namespace {

// Fills the "%s" in `format` with the system's text for `error` and throws, so callers need no
// code after the call.
[[noreturn]] void RaiseWithError(std::u16string_view format, uint32_t error) {
  throw classlib::Exception::CreateFmt(format, {SystemMessageText(error)});
}

// FlushVolume opens this path; the trailing backslash names the drive's root directory.
std::u16string DriveRoot(char16_t drive) {
  // "\\.\%s:\" with the drive letter.
  return classlib::Format(u"\\\\.\\%s:\\", {std::u16string(1, drive)});
}

}  // namespace

EngineHandle OpenEngineDevice() {
  uint32_t error = 0;
  // Open fills `error` only on failure, and the message below is built from it.
  EngineHandle handle = EngineDevice().Open(kEngineDevicePath, &error);
  if (handle == InvalidEngineHandle()) {
    throw classlib::Exception(u"Connect Error:" + SystemMessageText(error) + u"\r\n" +
                              texts::LangText(texts::ltNotInstalled));
  }
  return handle;
}

void CloseEngineDevice(EngineHandle handle) {
  // Both the invalid-handle value and null count as "nothing open", so neither reaches the
  // device's Close.
  if (handle != InvalidEngineHandle() && handle != nullptr) EngineDevice().Close(handle);
}

void SendEngineRequest(EngineHandle handle, uint32_t code, void* in, uint32_t inLen, void* out,
                       uint32_t outLen, std::u16string_view failureFormat) {
  uint32_t returned = 0;
  uint32_t error = 0;
  // A false result means the request failed; `error` then holds the system error that becomes the
  // exception text.
  if (!EngineDevice().Control(handle, code, in, inLen, out, outLen, &returned, &error)) {
    RaiseWithError(failureFormat, error);
  }
}

bool QueryEngineStatus(EngineHandle handle, char16_t drive, EngineStatus& status) {
  VolumeRequest request = MakeVolumeRequest(drive);
  // Zeroed first, so any field the engine leaves unwritten reads as zero.
  std::memset(&status, 0, sizeof status);
  SendEngineRequest(handle, IOCTL_ENGINE_QUERY_STATUS, &request, sizeof request, &status,
                    sizeof status, u"Fail to get the version :%s");
  return true;
}

bool CreateSnapshot(EngineHandle handle, char16_t drive, std::u16string_view name,
                    std::u16string_view remark) {
  FlushVolume(drive);  // best effort: the engine flushes again itself
  // The time and the GUID are taken once per call, so every create sends a new GUID.
  VolumeRequest request =
      MakeCreateRequest(drive, name, remark, LocalRecordTime(), NewRecordGuid());
  // The request also serves as the output buffer, with the same size.
  SendEngineRequest(handle, IOCTL_ENGINE_CREATE_SNAPSHOT, &request, sizeof request, &request,
                    sizeof request, u"Create Error:%s");
  return true;
}

bool DeleteSnapshot(EngineHandle handle, char16_t drive, uint32_t number) {
  VolumeRequest request = MakeDeleteRequest(drive, number);
  SendEngineRequest(handle, IOCTL_ENGINE_DELETE_SNAPSHOT, &request, sizeof request, &request,
                    sizeof request, u"Delete Error:%s");
  return true;
}

bool DeleteSnapshot(EngineHandle handle, char16_t drive, const SnapshotSlot& target) {
  // The identified record adds the target's GUID and creation time after the plain delete, so the
  // engine can refuse a number that has moved to another snapshot.
  IdentifiedVolumeRequest request = MakeDeleteRequest(drive, target);
  SendEngineRequest(handle, IOCTL_ENGINE_DELETE_SNAPSHOT, &request, sizeof request, &request,
                    sizeof request, u"Delete Error:%s");
  return true;
}

bool SetRollbackTarget(EngineHandle handle, char16_t drive, const SnapshotSlot& target,
                       bool cancel) {
  RollbackRequest request = MakeRollbackRequest(drive, target, cancel);
  // Scheduling and cancelling use the same code; only the record's Schedule field tells them
  // apart.
  SendEngineRequest(handle, IOCTL_ENGINE_SET_ROLLBACK, &request, sizeof request, &request,
                    sizeof request, u"Control Error:%s");
  return true;
}

bool ReadEngineHeader(EngineHandle handle, char16_t drive, EngineHeader& header) {
  VolumeRequest request = MakeVolumeRequest(drive);
  std::memset(&header, 0, sizeof header);
  SendEngineRequest(handle, IOCTL_ENGINE_READ_HEADER, &request, sizeof request, &header,
                    sizeof header, u"Read Error:%s");
  return true;
}

bool WriteEngineHeader(EngineHandle handle, char16_t drive, const EngineHeader& header) {
  // One buffer for the call, freed after it.
  std::vector<uint8_t> buffer = MakeHeaderWrite(drive, header);
  // No output buffer: the write returns nothing to the caller.
  SendEngineRequest(handle, IOCTL_ENGINE_WRITE_HEADER, buffer.data(),
                    static_cast<uint32_t>(buffer.size()), nullptr, 0, u"Write Error:%s");
  return true;
}

bool FlushVolume(char16_t drive) {
  // Every failure here is dropped: the flush only narrows what the engine
  // must copy, and the create request goes ahead either way.
  try {
    const std::u16string root = DriveRoot(drive);
    // Read-write access with read and write sharing, plus FILE_FLAG_BACKUP_SEMANTICS, which
    // Windows requires to open a directory handle such as the root.
    HANDLE volume = CreateFileW(reinterpret_cast<LPCWSTR>(root.c_str()),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The throw is caught below and turns into false.
    if (volume == INVALID_HANDLE_VALUE) RaiseWithError(u"CreateFile %s", GetLastError());
    const BOOL flushed = FlushFileBuffers(volume);
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD error = GetLastError();
    CloseHandle(volume);
    if (!flushed) RaiseWithError(u"FlushFileBuffers %s", error);
    return true;
  } catch (const classlib::Exception&) {
    // Only classlib::Exception is caught; any other exception still reaches the caller.
    return false;
  }
}

RecordTime LocalRecordTime() {
  // The class library's clock, so that a moved clock moves the records too.
  const classlib::TSystemTime now = classlib::LocalTime();
  RecordTime time;
  static_assert(sizeof time == sizeof now, "SYSTEMTIME is the record's time");
  // A byte copy; the assert above stops the build if the two layouts differ in size.
  std::memcpy(&time, &now, sizeof time);
  return time;
}

RecordGuid NewRecordGuid() {
  GUID guid{};
  CoCreateGuid(&guid);
  RecordGuid out;
  static_assert(sizeof out == sizeof guid, "GUID is the record's GUID");
  // Copied byte for byte into the record's GUID type, which the assert ties to the same size.
  std::memcpy(&out, &guid, sizeof out);
  return out;
}

}  // namespace kelm::link
