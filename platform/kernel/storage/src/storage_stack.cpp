/*
 * Models a Windows storage stack on the host kernel's I/O manager: a whole-disk device from
 * Create, a device per partition from AddVolume, an optional unnamed file-system device mounted on
 * each volume, and an optional mount manager device. The file system resends its data, flush and
 * device-control requests to the top of the volume's attached stack, so filters there see them.
 * Each device extension holds a pointer to a DeviceContext owned by the stack; knobs on it inject
 * failures or choose how requests complete, and records count what arrived. The destructor deletes
 * links, joins completion threads, then deletes devices newest first.
 */
#include "vh/storage/storage_stack.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "hostkernel/call_and_wait.h"
#include "hostkernel/test_hooks.h"
#include "vh/storage/byte_order.h"

namespace vh::storage {

namespace {

constexpr ULONG kFsctlUnlockVolume = 0x0009001Cu;
constexpr ULONG kMountDevUniqueIdBytes = 12;  // MBR signature, then the partition's byte offset
constexpr NTSTATUS kStatusFileDeleted = static_cast<NTSTATUS>(0xC0000123);
constexpr NTSTATUS kStatusDiskFullNt = static_cast<NTSTATUS>(kStatusDiskFull);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);

// FILE_OBJECT context of the file-system device: what the open named.
struct FileContext {
  // kVolumeOpen is an open with an empty name, of the volume itself. kDirectory covers the root
  // and directory records, and kFile is any other record.
  enum Kind { kVolumeOpen, kDirectory, kFile } kind;
  std::u16string path;  // model path; files are found again on each request
  // The file-system device's context, which IsVolumeHandleOf compares to tell which volume a
  // handle belongs to.
  StorageStack::DeviceContext* owner;
};

// Contexts handed out, so that a handle named in a request (MARK_HANDLE) is
// recognised without trusting another driver's FsContext.
std::mutex g_contextLock;
// FsCreate inserts each FsContext and FsClose erases it, both under g_contextLock, so membership
// shows the pointer is still a live FileContext made here.
std::set<const FileContext*> g_liveContexts;

// After IoCompleteRequest the IRP may already be gone, so callers return this status and touch the
// IRP no more.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Complete(PIRP irp, const IoAnswer& answer) {
  return Complete(irp, static_cast<NTSTATUS>(answer.status), answer.information);
}

// For example, prefix \Device\HarddiskVolume and number 3 give \Device\HarddiskVolume3.
std::u16string NumberedName(const char16_t* prefix, uint32_t number) {
  std::u16string name = prefix;
  std::string digits = std::to_string(number);
  name.append(digits.begin(), digits.end());
  return name;
}

}  // namespace

struct StorageStack::DeviceContext {
  // kind decides which fields matter. Disk and volume contexts use disk, volume and partition;
  // kFileSystem also uses fs, volumeDevice and volumeContext; kMountManager uses only name, its
  // maps and its records.
  enum Kind { kDisk, kVolume, kFileSystem, kMountManager } kind = kDisk;
  // The model pointers are borrowed, so the models must outlive the stack.
  Disk* disk = nullptr;
  Volume* volume = nullptr;
  FileSystemModel* fs = nullptr;
  Partition partition;  // number 0 for the whole disk
  std::u16string name;
  // Set by NewDevice once the device exists.
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT volumeDevice = nullptr;   // the file system's volume
  DeviceContext* volumeContext = nullptr;  // the file system's volume's context
  VolumeKnobs knobs;
  // A volume is offline from its creation, and again from its removal,
  // until the mount manager's IOCTL_VOLUME_ONLINE; disk 0 never is.
  std::atomic<bool> online{false};
  mutable std::mutex recordLock;  // also guards completions
  // Counts of unusual requests, read out by Records as a copy.
  VolumeRecords records;
  std::vector<std::thread> completions;  // joined before the device goes
  // The mount manager's.
  std::map<std::u16string, char16_t> lettersOnArrival;  // upper-case device names
  std::map<std::u16string, std::u16string> points;      // link (PointKey) -> device name
  MountManagerRecords mountManager;
};

namespace {

using DeviceContext = StorageStack::DeviceContext;

DeviceContext* ContextOfDevice(PDEVICE_OBJECT device) {
  // NewDevice stored the context pointer as the extension's only content.
  return *static_cast<DeviceContext**>(device->DeviceExtension);
}

// ------------------------------------------------------------ disk and volumes

IoAnswer Transfer(DeviceContext* c, bool write, uint64_t offset, uint32_t length, void* buffer) {
  // The disk device takes absolute disk offsets; a volume hands the request to its Volume model.
  if (c->kind == DeviceContext::kDisk) {
    return write ? c->disk->Write(offset, length, buffer) : c->disk->Read(offset, length, buffer);
  }
  return c->volume->Transfer(write, offset, length, buffer);
}

IoAnswer DispatchTransfer(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const bool write = stack->MajorFunction == IRP_MJ_WRITE;
  // Read and Write parameters share one layout in the stack location, so the Read fields serve
  // both.
  const ULONG length = stack->Parameters.Read.Length;
  const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
  if (offset < 0) return IoAnswer{STATUS_INVALID_PARAMETER, 0};
  // A zero length succeeds before the MDL is looked at, so it needs no buffer.
  if (length == 0) return IoAnswer{STATUS_SUCCESS, 0};
  void* buffer =
      irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr;
  if (buffer == nullptr) return IoAnswer{STATUS_INSUFFICIENT_RESOURCES, 0};
  // The MDL describes the caller's buffer: never move more than it holds.
  if (MmGetMdlByteCount(irp->MdlAddress) < length) return IoAnswer{STATUS_INVALID_PARAMETER, 0};
  return Transfer(c, write, static_cast<uint64_t>(offset), length, buffer);
}

IoAnswer AnswerLengthInfo(uint64_t bytes, void* out, uint32_t outLength) {
  // The answer is eight little-endian bytes of length; for example, a 1 GiB volume writes
  // 0x40000000. A buffer that is too small gets kStatusBufferTooSmall with nothing written.
  if (out == nullptr || outLength < sizeof(GET_LENGTH_INFORMATION))
    return {kStatusBufferTooSmall, 0};
  PutLe64(static_cast<uint8_t*>(out), bytes);
  return {kStatusSuccess, sizeof(GET_LENGTH_INFORMATION)};
}

// MOUNTDEV_UNIQUE_ID as a basic disk's volume gives it: the disk signature
// and the partition's starting offset.
IoAnswer AnswerUniqueId(const DeviceContext* c, void* out, uint32_t outLength) {
  // The answer comes in two stages. The 2-byte length is written whenever the header fits. If the
  // 14 bytes of length plus id do not fit, the caller gets kStatusBufferOverflow and the header
  // size, so it can retry with 2 plus the reported 12.
  if (out == nullptr || outLength < sizeof(MOUNTDEV_UNIQUE_ID)) return {kStatusInvalidParameter, 0};
  auto* p = static_cast<uint8_t*>(out);
  PutLe16(p, static_cast<uint16_t>(kMountDevUniqueIdBytes));
  if (outLength < 2 + kMountDevUniqueIdBytes)
    return {kStatusBufferOverflow, sizeof(MOUNTDEV_UNIQUE_ID)};
  PutLe32(p + 2, c->disk->Signature());
  PutLe64(p + 6, c->partition.StartByte());
  return {kStatusSuccess, 2 + kMountDevUniqueIdBytes};
}

IoAnswer DispatchDeviceControl(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Only buffered controls are understood, since every answer is written into the system buffer.
  if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED)
    return IoAnswer{STATUS_INVALID_DEVICE_REQUEST, 0};
  void* out = irp->AssociatedIrp.SystemBuffer;
  const VolumeKnobs& knobs = c->knobs;
  switch (code) {
    case IOCTL_DISK_GET_PARTITION_INFO:
      // A nonzero knob status replaces the answer, letting a test make the device refuse this
      // query.
      if (knobs.partitionInfoStatus != 0) return IoAnswer{knobs.partitionInfoStatus, 0};
      return AnswerPartitionInfo(c->partition, out, outLength);
    case IOCTL_STORAGE_GET_HOTPLUG_INFO:
      if (knobs.hotplugStatus != 0) return IoAnswer{knobs.hotplugStatus, 0};
      return AnswerHotplugInfo(knobs.hotplug, out, outLength);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
      if (knobs.deviceNumberStatus != 0) return IoAnswer{knobs.deviceNumberStatus, 0};
      // The device number is always 0, for the one disk; the partition number is the context's,
      // which is 0 for the whole disk.
      return AnswerDeviceNumber(0, c->partition.number, out, outLength);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      return AnswerDriveGeometry(*c->disk, knobs.geometryBytesPerSector, out, outLength);
    case IOCTL_DISK_GET_LENGTH_INFO:
      return AnswerLengthInfo(c->partition.ByteLength(), out, outLength);
    case IOCTL_DISK_IS_WRITABLE:
      return IoAnswer{STATUS_SUCCESS, 0};
    // Any device accepts the online request, but only a volume ever checks the flag.
    case IOCTL_VOLUME_ONLINE:
      c->online = true;
      return IoAnswer{STATUS_SUCCESS, 0};
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME:
      return AnswerMountDevName(c->name, out, outLength);
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID:
      // Only volumes give a unique id; on the disk the request falls through to
      // STATUS_INVALID_DEVICE_REQUEST.
      if (c->kind != DeviceContext::kVolume) break;
      return AnswerUniqueId(c, out, outLength);
    default:
      break;
  }
  return IoAnswer{STATUS_INVALID_DEVICE_REQUEST, 0};
}

// Completes a disk or volume request in the way the device's knob names,
// as real disk drivers do (inline, or pending and from another thread).
NTSTATUS Finish(DeviceContext* c, PIRP irp, const IoAnswer& answer) {
  // The status is stored before any pending mark or thread, so every mode completes with the same
  // answer.
  irp->IoStatus.Status = answer.status;
  irp->IoStatus.Information = answer.information;
  const StorageCompletion mode = c->knobs.completion;
  // kInline returns the answer's status. Every other mode marks the IRP pending first and returns
  // STATUS_PENDING, as an IRP completed after the return must be.
  if (mode == StorageCompletion::kInline) {
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return answer.status;
  }
  IoMarkIrpPending(irp);
  // kPendingInline completes on the caller's thread even though STATUS_PENDING is returned;
  // callers must handle that path too.
  if (mode == StorageCompletion::kPendingInline) {
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  // The remaining modes complete on a new thread, raising to DISPATCH_LEVEL for
  // kOtherThreadAtDispatch. The thread is stored under recordLock so the destructor can join it.
  const bool raise = mode == StorageCompletion::kOtherThreadAtDispatch;
  std::lock_guard<std::mutex> guard(c->recordLock);
  c->completions.emplace_back([irp, raise] {
    // A kernel fault inside the thread is reported rather than let escape, which would end the
    // process through std::terminate.
    try {
      KIRQL old = PASSIVE_LEVEL;
      if (raise) KeRaiseIrql(DISPATCH_LEVEL, &old);
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      if (raise) KeLowerIrql(old);
    } catch (const hk::KernelFault& fault) {
      hk::ReportThreadFault(fault.what());
    }
  });
  return STATUS_PENDING;
}

// An offline volume fails its reads, writes, flushes and control requests
// with the status Windows reports as "not ready"; opens, PnP and power
// still reach it, and so do the mount manager's own requests that bring it
// online (its name and unique id, the online request itself).
bool RefusedOffline(const DeviceContext* c, PIO_STACK_LOCATION stack) {
  // Disk devices and online volumes are never refused.
  if (c->kind != DeviceContext::kVolume || c->online) return false;
  switch (stack->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
    case IRP_MJ_FLUSH_BUFFERS:
      return true;
    case IRP_MJ_DEVICE_CONTROL: {
      const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
      return code != IOCTL_VOLUME_ONLINE && code != IOCTL_MOUNTDEV_QUERY_DEVICE_NAME &&
             code != IOCTL_MOUNTDEV_QUERY_UNIQUE_ID;
    }
    default:
      return false;
  }
}

NTSTATUS StorageDispatch(PDEVICE_OBJECT device, PIRP irp) {
  DeviceContext* c = ContextOfDevice(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The refusal goes through Finish, so it completes in the mode the knob chooses, like any other
  // answer.
  if (RefusedOffline(c, stack)) return Finish(c, irp, IoAnswer{STATUS_DEVICE_NOT_READY, 0});
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      return Finish(c, irp, DispatchTransfer(c, stack, irp));
    case IRP_MJ_FLUSH_BUFFERS:
      return Finish(c, irp, c->disk->Flush());
    case IRP_MJ_DEVICE_CONTROL:
      return Finish(c, irp, DispatchDeviceControl(c, stack, irp));
    case IRP_MJ_FILE_SYSTEM_CONTROL: {
      // Only a file system answers these; one reached the volume itself
      // with a file object its stack never opened.
      std::lock_guard<std::mutex> guard(c->recordLock);
      // The request is counted here, then completed below as STATUS_INVALID_DEVICE_REQUEST.
      ++c->records.foreignFileSystemControls;
      break;
    }
    case IRP_MJ_PNP:
      // The hook sees every PnP minor code before the request completes.
      if (c->knobs.pnpReached) c->knobs.pnpReached(stack->MinorFunction);
      // The volume leaves; the same device coming back is a new arrival.
      if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) c->online = false;
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_POWER:
      // The next power IRP is started before this one completes.
      PoStartNextPowerIrp(irp);
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      break;
  }
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

// ------------------------------------------------------------ the file system

// One synchronous request to the top of the volume's stack, so that it
// passes every filter attached there. PASSIVE_LEVEL, the caller's thread.
NTSTATUS SendDown(DeviceContext* c, UCHAR major, uint64_t offset, ULONG length, void* buffer) {
  // The reference on the top device is dropped at the end on every path.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(c->volumeDevice);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  // The call waits on the event, so this must run at PASSIVE_LEVEL. A request that cannot be built
  // leaves STATUS_INSUFFICIENT_RESOURCES.
  PIRP irp = IoBuildSynchronousFsdRequest(major, top, buffer, length, &position, &event, &ioStatus);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp != nullptr) {
    status = hk::CallDriverAndWait(top, irp, &event, &ioStatus);
    // A flush carries no length, so only reads and writes are checked for a full transfer.
    if (NT_SUCCESS(status) && major != IRP_MJ_FLUSH_BUFFERS && ioStatus.Information != length) {
      status = STATUS_IO_DEVICE_ERROR;  // a short transfer below is an I/O error to the file system
    }
  }
  ObDereferenceObject(top);
  return status;
}

NTSTATUS SendRuns(DeviceContext* c, bool write, const std::vector<SectorRun>& runs,
                  uint8_t* buffer) {
  for (const SectorRun& run : runs) {
    // Each run is its own request at its volume sector, and the buffer advances by each run's
    // bytes, so runs fill it back to back. For runs of 2 and 1 sectors, the second starts 2
    // sectors into the buffer. The first failure stops the rest.
    uint64_t bytes = run.sectors * kDiskSectorBytes;
    NTSTATUS status =
        SendDown(c, write ? IRP_MJ_WRITE : IRP_MJ_READ, run.volumeSector * kDiskSectorBytes,
                 static_cast<ULONG>(bytes), buffer);
    if (!NT_SUCCESS(status)) return status;
    buffer += bytes;
  }
  return STATUS_SUCCESS;
}

// File data through the volume stack. Cached handles may use any offset and
// length (partial sectors go through a bounce buffer, read-modify-write);
// non-cached ones need whole sectors, as NT requires.
NTSTATUS TransferFile(DeviceContext* c, const FileContext* file, PFILE_OBJECT fileObject,
                      bool write, uint64_t offset, ULONG length, uint8_t* buffer, ULONG* moved) {
  *moved = 0;
  // A handle opened without intermediate buffering must use whole sectors for both offset and
  // length.
  const bool noBuffering = (fileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING) != 0;
  if (noBuffering && (offset % kDiskSectorBytes != 0 || length % kDiskSectorBytes != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (file->kind == FileContext::kDirectory) return STATUS_INVALID_DEVICE_REQUEST;
  // A volume open moves raw volume bytes with no file mapping, so it always needs sector
  // alignment.
  if (file->kind == FileContext::kVolumeOpen) {
    if (offset % kDiskSectorBytes != 0 || length % kDiskSectorBytes != 0)
      return STATUS_INVALID_PARAMETER;
    NTSTATUS status = SendDown(c, write ? IRP_MJ_WRITE : IRP_MJ_READ, offset, length, buffer);
    if (NT_SUCCESS(status)) *moved = length;
    return status;
  }
  FileRecord* record = c->fs->Find(file->path);
  // The record is looked up by path on every request, so a file removed from the model since the
  // open gets kStatusFileDeleted.
  if (record == nullptr) return kStatusFileDeleted;
  const uint64_t allocated =
      record->AllocatedClusters() * c->fs->GetGeometry().sectorsPerCluster * kDiskSectorBytes;
  uint64_t count = length;
  if (write) {
    // The model never grows a file's allocation.
    if (offset > allocated || count > allocated - offset) return kStatusDiskFullNt;
  } else {
    if (offset >= record->size) return STATUS_END_OF_FILE;
    // For example, a 1000-byte file read at 900 for 500 bytes moves 100.
    count = std::min<uint64_t>(count, record->size - offset);  // a read across the end is short
  }
  if (count == 0) return STATUS_SUCCESS;
  // The range is widened to whole sectors. With 512-byte sectors, offset 700 and count 100 give
  // first 512 and end 1024: one sector, with the data at 188 inside it.
  const uint64_t first = offset / kDiskSectorBytes * kDiskSectorBytes;
  const uint64_t end =
      (offset + count + kDiskSectorBytes - 1) / kDiskSectorBytes * kDiskSectorBytes;
  std::vector<SectorRun> runs;
  Status mapped = c->fs->MapFileRange(*record, first, end - first, &runs);
  if (!IsSuccess(mapped)) return static_cast<NTSTATUS>(mapped);
  NTSTATUS status;
  // An aligned range goes straight between the caller's buffer and the runs.
  if (first == offset && end == offset + count) {
    status = SendRuns(c, write, runs, buffer);
  } else {
    // Otherwise the widened range is read into a bounce buffer first. A write patches its bytes
    // there and writes every run back, so the rest of each sector keeps its contents.
    std::vector<uint8_t> bounce(end - first);
    status = SendRuns(c, false, runs, bounce.data());
    if (NT_SUCCESS(status)) {
      if (write) {
        std::memcpy(bounce.data() + (offset - first), buffer, count);
        status = SendRuns(c, true, runs, bounce.data());
      } else {
        std::memcpy(buffer, bounce.data() + (offset - first), count);
      }
    }
  }
  if (!NT_SUCCESS(status)) return status;
  // Only a write past the end moves the size; reads never change it.
  if (write && offset + count > record->size) record->size = offset + count;
  *moved = static_cast<ULONG>(count);
  return STATUS_SUCCESS;
}

FileContext* FileContextOf(PIO_STACK_LOCATION stack) {
  if (stack->FileObject == nullptr) return nullptr;
  return static_cast<FileContext*>(stack->FileObject->FsContext);
}

NTSTATUS FsCreate(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  PFILE_OBJECT fileObject = stack->FileObject;
  // NT packs the create disposition into the top 8 bits of Options and the create options into the
  // low 24.
  const ULONG disposition = stack->Parameters.Create.Options >> 24;
  const ULONG options = stack->Parameters.Create.Options & 0x00FFFFFF;
  std::u16string path =
      fileObject ? std::u16string(fileObject->FileName.Buffer ? fileObject->FileName.Buffer : u"",
                                  fileObject->FileName.Length / sizeof(WCHAR))
                 : std::u16string();
  while (path.size() > 1 && path.back() == u'\\') path.pop_back();
  FileContext::Kind kind;
  if (path.empty()) {
    kind = FileContext::kVolumeOpen;
  } else if (path == u"\\") {
    kind = FileContext::kDirectory;
  } else {
    const FileRecord* record = c->fs->Find(path);
    if (record == nullptr) {
      // The model makes files only through its own calls.
      return Complete(irp,
                      disposition == FILE_OPEN || disposition == FILE_OVERWRITE
                          ? STATUS_OBJECT_NAME_NOT_FOUND
                          : STATUS_NOT_SUPPORTED,
                      0);
    }
    // An existing file may only be opened: create, overwrite and supersede are refused.
    if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF)
      return Complete(irp, STATUS_NOT_SUPPORTED, 0);
    kind = (record->attributes & kFileAttributeDirectory) ? FileContext::kDirectory
                                                          : FileContext::kFile;
  }
  // The kind found is checked against the directory options. The volume open counts as a
  // non-directory here.
  if (kind == FileContext::kDirectory && (options & FILE_NON_DIRECTORY_FILE)) {
    return Complete(irp, kStatusFileIsADirectory, 0);
  }
  if (kind != FileContext::kDirectory && (options & FILE_DIRECTORY_FILE)) {
    return Complete(irp, kStatusNotADirectory, 0);
  }
  // The context is registered before it is attached, so MARK_HANDLE recognises this handle as soon
  // as the open completes.
  auto* context = new FileContext{kind, path, c};
  {
    std::lock_guard<std::mutex> guard(g_contextLock);
    g_liveContexts.insert(context);
  }
  fileObject->FsContext = context;
  {
    std::lock_guard<std::mutex> guard(c->volumeContext->recordLock);
    // Opens are counted on the volume's records, not the file system's, so Records for the
    // partition shows them.
    ++c->volumeContext->records.creates;
  }
  return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
}

NTSTATUS FsClose(PIO_STACK_LOCATION stack, PIRP irp) {
  FileContext* context = FileContextOf(stack);
  // Cleanup does nothing and the context lives until close. It is removed from the live set and
  // freed under one lock, so IsVolumeHandleOf never reads a freed context.
  if (context != nullptr) {
    std::lock_guard<std::mutex> guard(g_contextLock);
    g_liveContexts.erase(context);
    delete context;
    stack->FileObject->FsContext = nullptr;
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS FsTransfer(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const FileContext* file = FileContextOf(stack);
  // A request with no context did not come through FsCreate and is refused.
  if (file == nullptr) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  const ULONG length = stack->Parameters.Read.Length;
  const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
  if (offset < 0) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  if (length == 0) return Complete(irp, STATUS_SUCCESS, 0);
  void* buffer =
      irp->MdlAddress ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr;
  if (buffer == nullptr) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  // The checks match the volume's, but the file system completes every request on the calling
  // thread.
  if (MmGetMdlByteCount(irp->MdlAddress) < length)
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  ULONG moved = 0;
  NTSTATUS status =
      TransferFile(c, file, stack->FileObject, stack->MajorFunction == IRP_MJ_WRITE,
                   static_cast<uint64_t>(offset), length, static_cast<uint8_t*>(buffer), &moved);
  // On failure Information is 0; a short read reports the bytes actually moved.
  return Complete(irp, status, NT_SUCCESS(status) ? moved : 0);
}

NTSTATUS FsQueryInformation(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const FileContext* file = FileContextOf(stack);
  if (file == nullptr) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  const ULONG length = stack->Parameters.QueryFile.Length;
  void* out = irp->AssociatedIrp.SystemBuffer;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t allocation = 0;
  // A volume open reports the volume's length as both size and allocation; the root reports a
  // directory of size 0.
  if (file->kind == FileContext::kVolumeOpen) {
    size = allocation = c->volume->ByteLength();
  } else if (file->path == u"\\") {
    attributes = kFileAttributeDirectory;
  } else {
    const FileRecord* record = c->fs->Find(file->path);
    if (record == nullptr) return Complete(irp, kStatusFileDeleted, 0);
    attributes = record->attributes;
    size = record->size;
    // Allocation is the record's clusters, times the geometry's sectors per cluster, times the
    // sector size.
    allocation =
        record->AllocatedClusters() * c->fs->GetGeometry().sectorsPerCluster * kDiskSectorBytes;
  }
  switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileBasicInformation: {
      if (out == nullptr || length < sizeof(FILE_BASIC_INFORMATION)) {
        return Complete(irp, STATUS_INFO_LENGTH_MISMATCH, 0);
      }
      auto* basic = static_cast<FILE_BASIC_INFORMATION*>(out);
      std::memset(basic, 0, sizeof *basic);
      // Zero attributes are reported as FILE_ATTRIBUTE_NORMAL, the value NT uses for none;
      // timestamps stay zero.
      basic->FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
      return Complete(irp, STATUS_SUCCESS, sizeof *basic);
    }
    case FileStandardInformation: {
      if (out == nullptr || length < sizeof(FILE_STANDARD_INFORMATION)) {
        return Complete(irp, STATUS_INFO_LENGTH_MISMATCH, 0);
      }
      auto* standard = static_cast<FILE_STANDARD_INFORMATION*>(out);
      std::memset(standard, 0, sizeof *standard);
      standard->AllocationSize.QuadPart = static_cast<LONGLONG>(allocation);
      standard->EndOfFile.QuadPart = static_cast<LONGLONG>(size);
      standard->NumberOfLinks = 1;
      standard->Directory = (attributes & kFileAttributeDirectory) ? TRUE : FALSE;
      return Complete(irp, STATUS_SUCCESS, sizeof *standard);
    }
    // Only basic and standard information are answered.
    default:
      return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
}

// MARK_HANDLE_INFO in the caller's word size: {u32, HANDLE, u32}.
struct MarkHandleInfo {
  // With 8-byte handles the members sit at 0, 8 and 16, and the memcpy below reads exactly this
  // layout from the input.
  ULONG UsnSourceInfo;
  HANDLE VolumeHandle;
  ULONG HandleInfo;
};

// True when the handle is a volume open of this file system's volume.
bool IsVolumeHandleOf(DeviceContext* c, HANDLE handle) {
  PVOID object = nullptr;
  if (!NT_SUCCESS(
          ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr))) {
    return false;
  }
  const auto* context =
      static_cast<const FileContext*>(static_cast<PFILE_OBJECT>(object)->FsContext);
  bool same;
  {
    std::lock_guard<std::mutex> guard(g_contextLock);
    // The pointer is looked up in the live set before it is read, so an FsContext from another
    // driver or a closed open is never dereferenced.
    same = g_liveContexts.count(context) != 0 && context->owner == c &&
           context->kind == FileContext::kVolumeOpen;
  }
  ObDereferenceObject(object);
  return same;
}

NTSTATUS FsControl(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const FileContext* file = FileContextOf(stack);
  if (file == nullptr) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  const ULONG code = stack->Parameters.FileSystemControl.FsControlCode;
  const ULONG inLength = stack->Parameters.FileSystemControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.FileSystemControl.OutputBufferLength;
  const bool neither = METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER;
  // METHOD_NEITHER passes the caller's buffers directly, while other methods share the system
  // buffer. A null buffer is passed on with length 0.
  const void* in = neither ? stack->Parameters.FileSystemControl.Type3InputBuffer
                           : irp->AssociatedIrp.SystemBuffer;
  void* out = neither ? irp->UserBuffer : irp->AssociatedIrp.SystemBuffer;
  const bool volumeOpen = file->kind == FileContext::kVolumeOpen;
  switch (code) {
    case FSCTL_GET_VOLUME_BITMAP:
      // Bitmap, lock, unlock and dismount need a volume open; retrieval pointers and MARK_HANDLE
      // need a file.
      if (!volumeOpen) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      return Complete(irp, c->fs->GetVolumeBitmap(in, in ? inLength : 0, out, out ? outLength : 0));
    case FSCTL_GET_RETRIEVAL_POINTERS: {
      if (file->kind != FileContext::kFile) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      const FileRecord* record = c->fs->Find(file->path);
      if (record == nullptr) return Complete(irp, kStatusFileDeleted, 0);
      return Complete(irp, c->fs->GetRetrievalPointers(*record, in, in ? inLength : 0, out,
                                                       out ? outLength : 0));
    }
    case FSCTL_MARK_HANDLE: {
      if (file->kind != FileContext::kFile) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      // The whole struct must be present before memcpy reads it.
      if (in == nullptr || inLength < sizeof(MarkHandleInfo))
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      MarkHandleInfo info;
      std::memcpy(&info, in, sizeof info);
      FileRecord* record = c->fs->Find(file->path);
      if (record == nullptr) return Complete(irp, kStatusFileDeleted, 0);
      return Complete(
          irp, c->fs->MarkHandle(*record, IsVolumeHandleOf(c, info.VolumeHandle), info.HandleInfo),
          0);
    }
    case FSCTL_LOCK_VOLUME:
      if (!volumeOpen) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      return Complete(irp, c->fs->LockVolume(), 0);
    case kFsctlUnlockVolume:
      if (!volumeOpen) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      return Complete(irp, c->fs->UnlockVolume(), 0);
    case FSCTL_DISMOUNT_VOLUME:
      if (!volumeOpen) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      return Complete(irp, c->fs->DismountVolume(), 0);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

// Device controls on a volume handle are the volume's: they go down the
// volume's stack as a new request and its answer is copied back.
NTSTATUS FsDeviceControl(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED)
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // The input is copied aside because the output below is written into the same system buffer.
  std::vector<uint8_t> input(inLength);
  if (inLength) std::memcpy(input.data(), irp->AssociatedIrp.SystemBuffer, inLength);
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(c->volumeDevice);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  // The new request goes to the top of the volume's stack, so filters on the volume see it. Its
  // output lands in the original IRP's system buffer.
  PIRP down = IoBuildDeviceIoControlRequest(code, top, inLength ? input.data() : nullptr, inLength,
                                            outLength ? irp->AssociatedIrp.SystemBuffer : nullptr,
                                            outLength, FALSE, &event, &ioStatus);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (down != nullptr) {
    status = hk::CallDriverAndWait(top, down, &event, &ioStatus);
  }
  ObDereferenceObject(top);
  // NT_ERROR is false for warnings, so a STATUS_BUFFER_OVERFLOW answer keeps its Information and
  // the partial header reaches the caller.
  return Complete(irp, status, NT_ERROR(status) ? 0 : ioStatus.Information);
}

NTSTATUS FsFlush(DeviceContext* c, PIO_STACK_LOCATION stack, PIRP irp) {
  if (stack->FileObject == nullptr) {
    // NT's file systems expect the file object of the handle being flushed.
    std::lock_guard<std::mutex> guard(c->volumeContext->recordLock);
    ++c->volumeContext->records.flushesWithoutFileObject;
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  // The flush goes to the top of the volume stack, with no buffer and no length check.
  return Complete(irp, SendDown(c, IRP_MJ_FLUSH_BUFFERS, 0, 0, nullptr), 0);
}

NTSTATUS FileSystemDispatch(PDEVICE_OBJECT device, PIRP irp) {
  DeviceContext* c = ContextOfDevice(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      return FsCreate(c, stack, irp);
    case IRP_MJ_CLEANUP:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLOSE:
      return FsClose(stack, irp);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      return FsTransfer(c, stack, irp);
    case IRP_MJ_QUERY_INFORMATION:
      return FsQueryInformation(c, stack, irp);
    case IRP_MJ_FILE_SYSTEM_CONTROL:
      return FsControl(c, stack, irp);
    case IRP_MJ_DEVICE_CONTROL:
      return FsDeviceControl(c, stack, irp);
    case IRP_MJ_FLUSH_BUFFERS:
      return FsFlush(c, stack, irp);
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

// ------------------------------------------------------------ the mount manager

std::u16string Upper(std::u16string text) {
  // Each UTF-16 unit is upper-cased on its own, so names compare without regard to case.
  for (char16_t& c : text) c = RtlUpcaseUnicodeChar(c);
  return text;
}

// "\DosDevices\X:" and "\??\X:" name one link.
std::u16string PointKey(const std::u16string& link) {
  // No static string: a machine shut down by an exit handler may reach
  // here after the statics made since that handler's registration are gone.
  constexpr std::u16string_view dos = u"\\DOSDEVICES\\";
  std::u16string key = Upper(link);
  if (key.compare(0, dos.size(), dos) == 0) key = u"\\??\\" + key.substr(dos.size());
  return key;
}

// A name inside a request's input: offset and length must lie within it.
bool NameInside(const uint8_t* input, ULONG inLength, ULONG offset, ULONG length,
                std::u16string* name) {
  // The order of the tests keeps the sum from overflowing: offset is checked against inLength
  // first, then length against what is left. With inLength 20 and offset 4, length 16 fits and 18
  // fails; an odd length fails too.
  if (offset > inLength || length > inLength - offset || length % 2 != 0) return false;
  name->resize(length / 2);
  std::memcpy(&(*name)[0], input + offset, length);
  return true;
}

NTSTATUS CreateLink(const std::u16string& link, const std::u16string& target) {
  UNICODE_STRING linkName;
  UNICODE_STRING targetName;
  // Both UNICODE_STRINGs point into the caller's strings, which live until the call returns.
  RtlInitUnicodeString(&linkName, link.c_str());
  RtlInitUnicodeString(&targetName, target.c_str());
  return IoCreateSymbolicLink(&linkName, &targetName);
}

// Asks the arriving device for its name as NT's mount manager does: the
// length first, then the whole name. PASSIVE_LEVEL, the caller's thread.
NTSTATUS QueryArrivingName(const std::u16string& deviceName, std::u16string* answered) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, deviceName.c_str());
  PFILE_OBJECT file;
  PDEVICE_OBJECT device;
  // The device is opened by name; the returned file object holds the reference, which is dropped
  // at the end.
  NTSTATUS status = IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &device);
  if (!NT_SUCCESS(status)) return status;
  // The first buffer holds only the header. On STATUS_BUFFER_OVERFLOW it is resized to 2 plus the
  // length the device reported, and the device is asked once more. For \Device\HarddiskVolume2, 46
  // bytes of name, the second buffer is 48 bytes. A second overflow ends with that status.
  std::vector<uint8_t> out(sizeof(MOUNTDEV_NAME));
  for (int round = 0; round < 2; ++round) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, device, nullptr, 0,
                                             out.data(), static_cast<ULONG>(out.size()), FALSE,
                                             &event, &ioStatus);
    if (irp == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    status = hk::CallDriverAndWait(device, irp, &event, &ioStatus);
    if (status != STATUS_BUFFER_OVERFLOW || round == 1) break;
    out.resize(2 + GetLe16(out.data()));
  }
  if (NT_SUCCESS(status)) {
    const ULONG length = GetLe16(out.data());
    // The reported length is checked against the buffer before copying.
    if (2 + length > out.size()) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      answered->assign(length / 2, u'\0');
      std::memcpy(&(*answered)[0], out.data() + 2, length);
    }
  }
  ObDereferenceObject(file);
  return status;
}

NTSTATUS MountArrival(DeviceContext* c, const uint8_t* in, ULONG inLength) {
  std::u16string name;
  // The input is a 2-byte length followed by the name.
  if (in == nullptr || inLength < 2 || !NameInside(in, inLength, 2, GetLe16(in), &name)) {
    return STATUS_INVALID_PARAMETER;
  }
  std::u16string answered;
  // The name is queried before recordLock is taken, so the mount manager's lock is not held while
  // waiting on the volume.
  NTSTATUS status = QueryArrivingName(name, &answered);
  std::lock_guard<std::mutex> guard(c->recordLock);
  // The arrival is recorded even when the query fails, but only a successful query can get a
  // letter.
  c->mountManager.arrivals.push_back(name);
  if (!NT_SUCCESS(status)) return status;
  c->mountManager.queriedNames.push_back(answered);
  auto letter = c->lettersOnArrival.find(Upper(name));
  if (letter != c->lettersOnArrival.end()) {
    // A letter from GiveLetterOnArrival becomes \DosDevices\X: for the device name as sent. A link
    // that fails is skipped, and the arrival still succeeds.
    const std::u16string link = u"\\DosDevices\\" + std::u16string{letter->second, u':'};
    if (NT_SUCCESS(CreateLink(link, name))) {
      c->mountManager.createdLinks.push_back(link);
      c->points[PointKey(link)] = name;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS MountCreatePoint(DeviceContext* c, const uint8_t* in, ULONG inLength) {
  std::u16string link;
  std::u16string device;
  // The input starts with four 2-byte fields: link offset and length, then device offset and
  // length, each offset counted from the start of the input.
  if (in == nullptr || inLength < sizeof(MOUNTMGR_CREATE_POINT_INPUT) ||
      !NameInside(in, inLength, GetLe16(in), GetLe16(in + 2), &link) ||
      !NameInside(in, inLength, GetLe16(in + 4), GetLe16(in + 6), &device) || link.empty() ||
      device.empty()) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = CreateLink(link, device);
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> guard(c->recordLock);
    c->mountManager.createdLinks.push_back(link);
    // Only a link actually made enters the database.
    c->points[PointKey(link)] = device;
  }
  return status;
}

// Deletes the point whose link the input names and answers it as
// MOUNTMGR_MOUNT_POINTS {Size, Count, one MOUNTMGR_MOUNT_POINT, link, device}.
IoAnswer MountDeletePoints(DeviceContext* c, const uint8_t* in, ULONG inLength, uint8_t* out,
                           ULONG outLength) {
  std::u16string link;
  // Only the link fields of the MOUNTMGR_MOUNT_POINT input are read: a 4-byte offset and a 2-byte
  // length.
  if (in == nullptr || inLength < sizeof(MOUNTMGR_MOUNT_POINT) ||
      !NameInside(in, inLength, GetLe32(in), GetLe16(in + 4), &link) || link.empty() ||
      out == nullptr || outLength < sizeof(MOUNTMGR_MOUNT_POINTS)) {
    return {kStatusInvalidParameter, 0};
  }
  // Only points of its own database: a link made by someone else is unknown.
  std::u16string deviceName;
  {
    std::lock_guard<std::mutex> guard(c->recordLock);
    auto point = c->points.find(PointKey(link));
    // The point leaves the database under the lock, and the link is deleted after the lock is
    // dropped.
    if (point == c->points.end()) return {kStatusObjectNameNotFound, 0};
    deviceName = point->second;
    c->points.erase(point);
  }
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, link.c_str());
  IoDeleteSymbolicLink(&linkName);
  {
    std::lock_guard<std::mutex> guard(c->recordLock);
    c->mountManager.deletedLinks.push_back(link);
  }
  // The point and link are already gone when the output size is checked, so a buffer that is too
  // small still gets Size, a count of 1 and kStatusBufferOverflow. For example, \DosDevices\D: (28
  // bytes) and \Device\HarddiskVolume2 (46 bytes) give Size = head + 74.
  const ULONG head = sizeof(MOUNTMGR_MOUNT_POINTS);
  const ULONG linkBytes = static_cast<ULONG>(link.size() * 2);
  const ULONG deviceBytes = static_cast<ULONG>(deviceName.size() * 2);
  const ULONG size = head + linkBytes + deviceBytes;
  std::memset(out, 0, head);
  PutLe32(out, size);
  PutLe32(out + 4, 1);
  if (outLength < size) return {kStatusBufferOverflow, head};
  uint8_t* point = out + 8;
  // Inside the point, the link offset and length sit at 0 and 4 and the device's at 16 and 20. The
  // unique id fields at 8 and 12 stay zero. Offsets count from the start of the output.
  PutLe32(point, head);
  PutLe16(point + 4, static_cast<uint16_t>(linkBytes));
  PutLe32(point + 16, head + linkBytes);
  PutLe16(point + 20, static_cast<uint16_t>(deviceBytes));
  std::memcpy(out + head, link.data(), linkBytes);
  std::memcpy(out + head + linkBytes, deviceName.data(), deviceBytes);
  return {kStatusSuccess, size};
}

NTSTATUS MountManagerDispatch(PDEVICE_OBJECT device, PIRP irp) {
  DeviceContext* c = ContextOfDevice(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_DEVICE_CONTROL:
      break;
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Input and output share the system buffer: take the input first.
  std::vector<uint8_t> input(inLength);
  if (inLength) std::memcpy(input.data(), irp->AssociatedIrp.SystemBuffer, inLength);
  const uint8_t* in = inLength ? input.data() : nullptr;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION:
      return Complete(irp, MountArrival(c, in, inLength), 0);
    case IOCTL_MOUNTMGR_CREATE_POINT:
      return Complete(irp, MountCreatePoint(c, in, inLength), 0);
    case IOCTL_MOUNTMGR_DELETE_POINTS:
      return Complete(irp, MountDeletePoints(c, in, inLength,
                                             static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer),
                                             outLength));
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

PDRIVER_OBJECT NewDriver(const std::u16string& name, PDRIVER_DISPATCH dispatch) {
  PDRIVER_OBJECT driver = hk::CreateTestDriver(name);
  // Every major function reaches the one dispatch, which sorts requests itself.
  for (auto& routine : driver->MajorFunction) routine = dispatch;
  return driver;
}

NTSTATUS NewDevice(PDRIVER_OBJECT driver, const std::u16string& name, DEVICE_TYPE type,
                   DeviceContext* context, PDEVICE_OBJECT* out) {
  UNICODE_STRING unicode;
  RtlInitUnicodeString(&unicode, name.empty() ? nullptr : name.c_str());
  // The extension holds only the context pointer, and the context stays owned by contexts_. An
  // empty name makes an unnamed device, as used for the file system.
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceContext*),
                                   name.empty() ? nullptr : &unicode, type, 0, FALSE, out);
  if (!NT_SUCCESS(status)) return status;
  *static_cast<DeviceContext**>((*out)->DeviceExtension) = context;
  (*out)->Flags |= DO_DIRECT_IO;
  (*out)->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  // The device is now direct I/O, so reads and writes arrive with an MDL as both transfer paths
  // require. It is also no longer initializing, so opens reach it.
  context->device = *out;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS StorageStack::Create(Disk& disk, std::unique_ptr<StorageStack>* out) {
  std::unique_ptr<StorageStack> stack(new StorageStack);
  stack->diskDriver_ = NewDriver(u"\\Driver\\Disk", StorageDispatch);
  stack->fileSystemDriver_ = NewDriver(u"\\FileSystem\\Model", FileSystemDispatch);
  auto context = std::make_unique<DeviceContext>();
  context->kind = DeviceContext::kDisk;
  context->disk = &disk;
  context->partition.number = 0;
  context->partition.startSector = 0;
  // The whole-disk device is partition 0 spanning every sector.
  context->partition.sectorCount = disk.SectorCount();
  context->name = u"\\Device\\Harddisk0\\Partition0";
  NTSTATUS status = NewDevice(stack->diskDriver_, context->name, FILE_DEVICE_DISK, context.get(),
                              &stack->diskDevice_);
  if (!NT_SUCCESS(status)) return status;
  stack->devices_.push_back(stack->diskDevice_);
  stack->contexts_.push_back(std::move(context));
  *out = std::move(stack);
  return STATUS_SUCCESS;
}

NTSTATUS StorageStack::AddMountManager() {
  for (const auto& context : contexts_) {
    // A stack has at most one mount manager; a second is refused.
    if (context->kind == DeviceContext::kMountManager) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto context = std::make_unique<DeviceContext>();
  context->kind = DeviceContext::kMountManager;
  context->name = MOUNTMGR_DEVICE_NAME;
  PDRIVER_OBJECT driver = NewDriver(u"\\Driver\\MountMgr", MountManagerDispatch);
  PDEVICE_OBJECT device;
  NTSTATUS status = NewDevice(driver, context->name, FILE_DEVICE_UNKNOWN, context.get(), &device);
  if (!NT_SUCCESS(status)) return status;
  // Unlike the other devices, the mount manager uses buffered I/O.
  device->Flags = (device->Flags & ~static_cast<ULONG>(DO_DIRECT_IO)) | DO_BUFFERED_IO;
  devices_.push_back(device);
  contexts_.push_back(std::move(context));
  return STATUS_SUCCESS;
}

StorageStack::DeviceContext* StorageStack::MountManagerContext() const {
  for (const auto& context : contexts_) {
    if (context->kind == DeviceContext::kMountManager) return context.get();
  }
  // A stack without a mount manager faults here instead of returning null.
  hk::Fault("the storage stack has no mount manager");
}

void StorageStack::GiveLetterOnArrival(const std::u16string& deviceName, char16_t letter) {
  DeviceContext* context = MountManagerContext();
  std::lock_guard<std::mutex> guard(context->recordLock);
  // The key is upper-cased, so the arrival's name matches whatever case either side used.
  context->lettersOnArrival[Upper(deviceName)] = letter;
}

StorageStack::MountManagerRecords StorageStack::MountManagerSeen() const {
  DeviceContext* context = MountManagerContext();
  std::lock_guard<std::mutex> guard(context->recordLock);
  // Returned as a copy taken under the lock.
  return context->mountManager;
}

StorageStack::~StorageStack() {
  for (const auto& context : contexts_) {
    if (context->kind != DeviceContext::kMountManager) continue;
    // Points the engine left behind.
    for (const auto& point : context->points) links_.push_back(point.first);
  }
  // This covers every link the stack or its mount manager made, whether by arrival, create-point,
  // drive letter or folder link.
  for (const std::u16string& link : links_) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, link.c_str());
    IoDeleteSymbolicLink(&name);
  }
  // Requests completed from other threads have ended by now (their callers
  // waited for them); the threads are joined before their devices go.
  for (const auto& context : contexts_) {
    for (std::thread& thread : context->completions) thread.join();
  }
  // Newest first: file systems before the volumes they are mounted on.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) IoDeleteDevice(*it);
}

NTSTATUS StorageStack::AddVolume(Volume& volume, FileSystemModel* fs, const HotplugFlags& hotplug,
                                 PDEVICE_OBJECT* device) {
  *device = nullptr;
  const Partition& partition = volume.PartitionInfo();
  // Partition 0 is the whole disk and cannot be a volume; a number already in use is a collision.
  if (partition.number == 0 || ContextOf(partition.number) != nullptr)
    return STATUS_OBJECT_NAME_COLLISION;
  auto context = std::make_unique<DeviceContext>();
  context->kind = DeviceContext::kVolume;
  context->disk = &volume.OwningDisk();
  context->volume = &volume;
  context->fs = fs;
  context->partition = partition;
  context->knobs.hotplug = hotplug;
  // Volumes are served by the disk driver, so StorageDispatch handles them as well as the disk.
  context->name = NumberedName(u"\\Device\\HarddiskVolume", partition.number);
  PDEVICE_OBJECT volumeDevice;
  NTSTATUS status =
      NewDevice(diskDriver_, context->name, FILE_DEVICE_DISK, context.get(), &volumeDevice);
  if (!NT_SUCCESS(status)) return status;
  devices_.push_back(volumeDevice);
  DeviceContext* volumeContext = context.get();
  // The volume is registered before its file system is made. If the file-system device then fails,
  // the volume device stays in the stack and *device stays null.
  contexts_.push_back(std::move(context));
  // Only a volume given a file-system model gets a file-system device.
  if (fs != nullptr) {
    auto fsContext = std::make_unique<DeviceContext>();
    fsContext->kind = DeviceContext::kFileSystem;
    fsContext->disk = &volume.OwningDisk();
    fsContext->volume = &volume;
    fsContext->fs = fs;
    fsContext->partition = partition;
    fsContext->volumeDevice = volumeDevice;
    fsContext->volumeContext = volumeContext;
    PDEVICE_OBJECT fsDevice;
    status =
        NewDevice(fileSystemDriver_, u"", FILE_DEVICE_DISK_FILE_SYSTEM, fsContext.get(), &fsDevice);
    if (!NT_SUCCESS(status)) return status;
    devices_.push_back(fsDevice);
    contexts_.push_back(std::move(fsContext));
    hk::MountFileSystem(volumeDevice, fsDevice);
  }
  *device = volumeDevice;
  return STATUS_SUCCESS;
}

NTSTATUS StorageStack::AssignDriveLetter(uint32_t partitionNumber, char16_t letter) {
  DeviceContext* context = ContextOf(partitionNumber);
  // Partition 0 finds the disk context, which is rejected, so only volumes get letters.
  if (context == nullptr || context->kind != DeviceContext::kVolume) return STATUS_NO_SUCH_DEVICE;
  std::u16string dos = {letter, u':'};
  std::u16string link = u"\\??\\" + dos;
  UNICODE_STRING linkName;
  UNICODE_STRING target;
  RtlInitUnicodeString(&linkName, link.c_str());
  RtlInitUnicodeString(&target, context->name.c_str());
  NTSTATUS status = IoCreateSymbolicLink(&linkName, &target);
  if (!NT_SUCCESS(status)) return status;
  links_.push_back(link);
  hk::SetVolumeDosName(context->device, dos);
  return STATUS_SUCCESS;
}

NTSTATUS StorageStack::LinkFolder(const std::u16string& linkName, uint32_t partitionNumber,
                                  const std::u16string& folder) {
  DeviceContext* context = ContextOf(partitionNumber);
  if (context == nullptr || context->kind != DeviceContext::kVolume) return STATUS_NO_SUCH_DEVICE;
  // For example, partition 1 with \Windows gives the target \Device\HarddiskVolume1\Windows.
  std::u16string targetText = context->name + folder;
  UNICODE_STRING link;
  UNICODE_STRING target;
  RtlInitUnicodeString(&link, linkName.c_str());
  RtlInitUnicodeString(&target, targetText.c_str());
  NTSTATUS status = IoCreateSymbolicLink(&link, &target);
  if (NT_SUCCESS(status)) links_.push_back(linkName);
  return status;
}

StorageStack::DeviceContext* StorageStack::ContextOf(uint32_t partitionNumber) const {
  for (const auto& context : contexts_) {
    // Partition 0 matches the disk; any other number matches only a volume, never the file-system
    // context that shares its number.
    bool device = context->kind == DeviceContext::kVolume ||
                  (context->kind == DeviceContext::kDisk && partitionNumber == 0);
    if (device && context->partition.number == partitionNumber) return context.get();
  }
  return nullptr;
}

PDEVICE_OBJECT StorageStack::VolumeDevice(uint32_t partitionNumber) const {
  DeviceContext* context = ContextOf(partitionNumber);
  return context ? context->device : nullptr;
}

PDEVICE_OBJECT StorageStack::FileSystemDevice(uint32_t partitionNumber) const {
  for (const auto& context : contexts_) {
    if (context->kind == DeviceContext::kFileSystem &&
        context->partition.number == partitionNumber) {
      return context->device;
    }
  }
  return nullptr;
}

std::u16string StorageStack::VolumeDeviceName(uint32_t partitionNumber) const {
  DeviceContext* context = ContextOf(partitionNumber);
  return context ? context->name : std::u16string();
}

VolumeKnobs& StorageStack::Knobs(uint32_t partitionNumber) {
  DeviceContext* context = ContextOf(partitionNumber);
  // The call faults when no disk or volume has that number. The reference stays valid for the
  // stack's life, since contexts_ holds each context by pointer.
  if (context == nullptr) hk::Fault("no storage device for partition %u", partitionNumber);
  return context->knobs;
}

VolumeRecords StorageStack::Records(uint32_t partitionNumber) const {
  DeviceContext* context = ContextOf(partitionNumber);
  if (context == nullptr) hk::Fault("no storage device for partition %u", partitionNumber);
  // Copied under recordLock.
  std::lock_guard<std::mutex> guard(context->recordLock);
  return context->records;
}

}  // namespace vh::storage
