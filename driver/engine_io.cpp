// The engine's synchronous requests to other drivers, its sector transfers
// and the worker's queue. Everything that waits here blocks on kernel
// events at PASSIVE_LEVEL, in system threads or the control device's
// dispatch path.
#include "engine.h"
#include "engine_io.h"
#include "engine_state.h"

// True only for a device that has a volume extension, is neither the control device nor the
// raw-disk filter, and whose Kind is not KindMount; ReadWriteVolumeSectors refuses anything else.
bool IsEngineVolume(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  return volume != nullptr && device != EngineControlDevice && device != EngineRawDiskFilter &&
         volume->Kind != KindMount;
}

namespace {

constexpr ULONG SectorBytes = vh::kSectorBytes;

// The null timeout means no time limit: the caller stays blocked until the event is set, and the
// wait's own status is what comes back.
NTSTATUS WaitForever(PKEVENT event) {
  // PASSIVE_LEVEL; the completion of the request below sets the event.
  return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace

// Returns false when the queue is closed; the IRP is then neither marked pending nor queued, so
// the caller still owns it and must complete or pass it on itself.
bool QueueForWorker(PVolumeFilterExtension volume, PIRP irp) {
  KIRQL irql;
  KeAcquireSpinLock(&volume->WriteQueueLock, &irql);
  const bool open = volume->WriteQueueClosed == 0;
  if (open) {
    // Marked before the worker can see it: it may complete the IRP at once.
    IoMarkIrpPending(irp);
    InsertTailList(&volume->WriteQueue, &irp->Tail.Overlay.ListEntry);
  }
  KeReleaseSpinLock(&volume->WriteQueueLock, irql);
  // The event is set after the spin lock is released, so the woken worker never spins on a lock
  // this thread still holds.
  if (open) KeSetEvent(&volume->WakeEvent, IO_NO_INCREMENT, FALSE);
  return open;
}

// Closes the queue only when it is empty and returns whether it did; while IRPs wait, it leaves
// the queue open and returns false, so the caller has to let the worker drain it and try again.
// Once closed, QueueForWorker turns every IRP away.
bool CloseWriteQueue(PVolumeFilterExtension volume) {
  KIRQL irql;
  KeAcquireSpinLock(&volume->WriteQueueLock, &irql);
  const bool empty = IsListEmpty(&volume->WriteQueue) != FALSE;
  if (empty) volume->WriteQueueClosed = 1;
  KeReleaseSpinLock(&volume->WriteQueueLock, irql);
  return empty;
}

// A null IRP counts as an allocation failure, so a builder's result can be passed straight in. An
// answer given inline is returned as is; only after STATUS_PENDING is the status read from
// ioStatus, once the completion of the built IRP has set the event.
NTSTATUS CallDriverAndWait(PDEVICE_OBJECT device, PIRP irp, PKEVENT event,
                           PIO_STATUS_BLOCK ioStatus) {
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(device, irp);
  if (status != STATUS_PENDING) return status;
  NTSTATUS wait = WaitForever(event);
  if (!NT_SUCCESS(wait)) {
    LogFailure("UTIL %08x\n", wait);
    return wait;
  }
  return ioStatus->Status;
}

// bytesReturned is zeroed first, so it reads 0 even when the IRP cannot be built. The stack event
// and status block stay valid because this waits until the request completes.
NTSTATUS SendDeviceIoctl(PDEVICE_OBJECT device, ULONG code, PVOID input, ULONG inputLength,
                         PVOID output, ULONG outputLength, ULONG_PTR* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus;
  ioStatus.Status = STATUS_SUCCESS;
  ioStatus.Information = 0;
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength,
                                           FALSE, &event, &ioStatus);
  if (irp == nullptr) {
    LogFailure("UTIL %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = CallDriverAndWait(device, irp, &event, &ioStatus);
  // Information is copied even when the request failed.
  if (bytesReturned) *bytesReturned = ioStatus.Information;
  return status;
}

// Returns the status it stored, so a dispatch routine can end with return CompleteRequest(...).
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information, CCHAR boost) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, boost);
  return status;
}

// Information is forced to 0 on failure, so a failed answer never reports output bytes.
NTSTATUS CompleteAnswer(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  return CompleteRequest(irp, status, NT_SUCCESS(status) ? information : 0, IO_DISK_INCREMENT);
}

// Unlike CompleteAnswer, keeps Information on failure, so the count of bytes actually moved stays
// visible.
NTSTATUS CompleteTransfer(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  return CompleteRequest(irp, status, information, IO_DISK_INCREMENT);
}

// Completes an IRP that a lower driver already answered, with its own status and count, such as
// one that ForwardIrpAndWait has taken back.
NTSTATUS CompleteForwarded(PIRP irp) {
  return CompleteRequest(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

NTSTATUS EngineDispatchPassThrough(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (device == EngineControlDevice || volume == nullptr || volume->LowerDevice == nullptr) {
    // Nothing lies below the control device; a filter that lost its lower
    // device cannot pass anything on either.
    NTSTATUS status =
        device == EngineControlDevice ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    return CompleteRequest(irp, status);
  }
  // Skipping the stack location hands the IRP to the lower device with no completion routine of
  // this driver's.
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(volume->LowerDevice, irp);
}

NTSTATUS ForwardCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  // Only an IRP that went pending has a waiter; the IRP stays with the
  // forwarder either way.
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Expects a volume filter device with a lower device. The stack location is copied, not skipped,
// because a completion routine is set for success, error and cancel. On return the caller owns the
// IRP and must complete it, unless the wait failed, in which case it is completed here.
NTSTATUS ForwardIrpAndWait(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, ForwardCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(volume->LowerDevice, irp);
  if (status == STATUS_PENDING) {
    NTSTATUS wait = WaitForever(&event);
    if (!NT_SUCCESS(wait)) {
      LogFailure("UTIL %08x\n", STATUS_PENDING);
      return CompleteRequest(irp, wait, irp->IoStatus.Information);
    }
    status = irp->IoStatus.Status;
  }
  return status;
}

namespace {

NTSTATUS TransferDiskSectors(UCHAR majorFunction, PDEVICE_OBJECT device, ULONGLONG byteOffset,
                             ULONG length, PVOID buffer, PIO_STATUS_BLOCK ioStatus) {
  // A zero-length transfer is logged but reported as success, and no IRP is sent.
  if (length == 0) {
    LogFailure("UTIL %08x\n", STATUS_UNSUCCESSFUL);
    return STATUS_SUCCESS;
  }
  if (device == nullptr || buffer == nullptr || ioStatus == nullptr) {
    LogFailure("UTIL %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(byteOffset);
  ioStatus->Status = STATUS_SUCCESS;
  ioStatus->Information = 0;
  // The offset is in bytes from the start of the device; the lower driver fills the caller's
  // ioStatus, which is read after the wait.
  PIRP irp = IoBuildSynchronousFsdRequest(majorFunction, device, buffer, length, &offset, &event,
                                          ioStatus);
  if (irp == nullptr) {
    LogFailure("UTIL %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = CallDriverAndWait(device, irp, &event, ioStatus);
  // A transfer that moved fewer bytes than asked is a failure however the
  // lower driver answered, inline or pending.
  if (NT_SUCCESS(status) && ioStatus->Information != length) {
    LogFailure("UTIL %08x\n", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}

}  // namespace

NTSTATUS ReadDiskSectors(PDEVICE_OBJECT device, ULONGLONG byteOffset, ULONG length, PVOID buffer,
                         PIO_STATUS_BLOCK ioStatus) {
  return TransferDiskSectors(IRP_MJ_READ, device, byteOffset, length, buffer, ioStatus);
}

NTSTATUS WriteDiskSectors(PDEVICE_OBJECT device, ULONGLONG byteOffset, ULONG length, PVOID buffer,
                          PIO_STATUS_BLOCK ioStatus) {
  return TransferDiskSectors(IRP_MJ_WRITE, device, byteOffset, length, buffer, ioStatus);
}

// A null file leaves the next stack location without a file object, as FlushLowerDevice sends it.
NTSTATUS SendFlushAndWait(PDEVICE_OBJECT target, PFILE_OBJECT file) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus;
  ioStatus.Status = STATUS_SUCCESS;
  ioStatus.Information = 0;
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, target, nullptr, 0, nullptr, &event,
                                          &ioStatus);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  return CallDriverAndWait(target, irp, &event, &ioStatus);
}

NTSTATUS FlushLowerDevice(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->LowerDevice == nullptr) {
    LogFailure("UTIL %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = SendFlushAndWait(volume->LowerDevice, nullptr);
  if (!NT_SUCCESS(status)) LogFailure("UTIL %08x\n", status);
  return status;
}

// Maps an engine byte offset through the header's AreaExtents, which lay the engine area out as
// extents placed end to end. Example: extents {start 1000, 8 sectors} and {start 5000, 16
// sectors}, offset 3072 and length 2048 give sector 6 in extent 0 (into 6) and 4 sectors, so 2 are
// moved at byte (1000+6)*512 and then 2 at 5000*512.
NTSTATUS ReadWriteVolumeSectors(UCHAR read, PDEVICE_OBJECT device, LONGLONG engineByteOffset,
                                ULONG length, PVOID buffer, PIO_STATUS_BLOCK ioStatus) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (!IsEngineVolume(device) || length == 0 || buffer == nullptr || ioStatus == nullptr ||
      volume->Header == nullptr || engineByteOffset < 0) {
    LogFailure("UTIL %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  const vh::AreaExtent* extents = volume->Header->AreaExtents;
  ULONGLONG sector = static_cast<ULONGLONG>(engineByteOffset) / SectorBytes;
  // The extent that holds the first engine sector.
  ULONG index = 0;
  ULONGLONG before = 0;
  while (index < vh::kAreaExtentCount && sector >= before + extents[index].SectorCount) {
    before += extents[index].SectorCount;
    ++index;
  }
  if (index == vh::kAreaExtentCount) {
    LogFailure("UTIL %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // A length below one sector fails here without a log, after the extent lookup.
  if (length < SectorBytes) return STATUS_UNSUCCESSFUL;
  if (length % SectorBytes != 0) {
    // Whole sectors only: a tail would silently stay untransferred.
    LogFailure("UTIL %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG remaining = length / SectorBytes;
  auto* position = static_cast<PUCHAR>(buffer);
  ULONGLONG into = sector - before;
  for (; index < vh::kAreaExtentCount && remaining != 0; ++index, into = 0) {
    ULONGLONG available = extents[index].SectorCount - into;
    ULONG piece = available < remaining ? static_cast<ULONG>(available) : remaining;
    if (piece == 0) continue;  // an unused extent
    // Each piece is its own synchronous request; if a later piece fails, the earlier ones have
    // already been transferred.
    NTSTATUS status = (read ? ReadDiskSectors : WriteDiskSectors)(
        volume->LowerDevice, (extents[index].StartSector + into) * SectorBytes, piece * SectorBytes,
        position, ioStatus);
    if (!NT_SUCCESS(status)) {
      LogFailure("UTIL %08x\n", status);
      return status;
    }
    position += static_cast<SIZE_T>(piece) * SectorBytes;
    remaining -= piece;
  }
  // Sectors left over mean the request ran past the last extent.
  if (remaining != 0) {
    LogFailure("UTIL %08x\n", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  // ioStatus held only the last piece's count; it now reports the whole length.
  ioStatus->Information = length;
  return STATUS_SUCCESS;
}

// On success the caller owns both the kernel handle and the object reference and must release
// each; on failure both outputs are null.
NTSTATUS OpenAndReferenceFile(PUNICODE_STRING path, PHANDLE handle, PFILE_OBJECT* file) {
  *handle = nullptr;
  *file = nullptr;
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle: this runs on the caller's thread, and a handle in the
  // caller's process could be closed or replaced from user mode meanwhile.
  InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  IO_STATUS_BLOCK ioStatus;
  HANDLE opened;
  NTSTATUS status = ZwCreateFile(&opened, GENERIC_READ | SYNCHRONIZE, &attributes, &ioStatus,
                                 nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    LogFailure("UTIL %08x\n", status);
    return status;
  }
  PVOID object;
  // The reference keeps the file object valid on its own, apart from the handle.
  status = ObReferenceObjectByHandle(opened, 0, *IoFileObjectType, KernelMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    LogFailure("UTIL %08x\n", status);
    ZwClose(opened);
    return status;
  }
  *handle = opened;
  *file = static_cast<PFILE_OBJECT>(object);
  return STATUS_SUCCESS;
}

// The request goes to the top of the file's device stack and carries no buffers, so it suits only
// control codes that take none; the code stays where the device-control IRP put it.
NTSTATUS SendFileSystemControl(PFILE_OBJECT file, ULONG code) {
  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(file);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus;
  ioStatus.Status = STATUS_SUCCESS;
  ioStatus.Information = 0;
  PIRP irp =
      IoBuildDeviceIoControlRequest(code, device, nullptr, 0, nullptr, 0, FALSE, &event, &ioStatus);
  if (irp == nullptr) {
    LogFailure("UTIL %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The device-control parameters overlay the file-system-control ones.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  next->MinorFunction = IRP_MN_USER_FS_REQUEST;
  next->FileObject = file;
  return CallDriverAndWait(device, irp, &event, &ioStatus);
}
