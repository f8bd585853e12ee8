// The engine's dispatch: one table of routines per kind of device (control
// device, volume filter, snapshot drive, raw-disk filter, and a device whose
// extension is gone), reached from one entry that every major-function
// routine calls with its row. Read and write run at up to DISPATCH_LEVEL;
// device control, PnP, shutdown and power at PASSIVE_LEVEL.
#include "control_requests.h"
#include "copy_on_write.h"
#include "direct_rewrites.h"
#include "device_security.h"
#include "dispatch.h"
#include "engine.h"
#include "engine_header.h"
#include "engine_metadata.h"
#include "engine_io.h"
#include "engine_lock.h"
#include "engine_state.h"
#include "passthrough.h"
#include "rollback.h"
#include "run_table.h"
#include "snapshot_delete.h"
#include "snapshot_drive.h"
#include "temporary_mode.h"
#include "volume.h"
#include "volume_names.h"

namespace {

enum class Route { None, Control, Volume, Mount, RawDisk };

Route RouteOf(PDEVICE_OBJECT device) {
  if (device == EngineControlDevice) return Route::Control;
  if (device->DeviceExtension == nullptr) return Route::None;
  if (device == EngineRawDiskFilter) return Route::RawDisk;
  return VolumeOf(device)->Kind == KindMount ? Route::Mount : Route::Volume;
}

// Passes a request down and gives back the remove lock taken for it.
NTSTATUS PassDownReleasing(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NTSTATUS status = EngineDispatchPassThrough(device, irp);
  IoReleaseRemoveLock(&volume->RemoveLock, irp);
  return status;
}

// The worker is told to stop and waited for: it may still hold queued
// writes and touches the extension until it has returned. Its thread object
// stays referenced until the filter goes, so a pause after this returns at
// once (the ended thread is signalled) instead of waiting for ever.
void StopVolumeWorker(PVolumeFilterExtension volume) {
  WriteShared(volume->StopFlag, static_cast<UCHAR>(StopKeep));
  KeSetEvent(&volume->WakeEvent, IO_NO_INCREMENT, FALSE);
  if (volume->WorkerThread != nullptr) {
    // PASSIVE_LEVEL; the thread object is signalled when the worker returns.
    KeWaitForSingleObject(volume->WorkerThread, Executive, KernelMode, FALSE, nullptr);
  }
}

NTSTATUS StartDevice(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NTSTATUS status = ForwardIrpAndWait(device, irp);
  if (NT_SUCCESS(status)) {
    WriteShared(volume->PnpState, static_cast<ULONG>(PnpStarted));
    constexpr ULONG Taken = FILE_REMOVABLE_MEDIA | FILE_READ_ONLY_DEVICE | FILE_FLOPPY_DISKETTE;
    device->Characteristics |= volume->LowerDevice->Characteristics & Taken;
    if (volume->DeviceName.Length == 0 && !NT_SUCCESS(QueryVolumeDeviceName(volume))) {
      QueryTargetDeviceName(volume);
    }
  }
  CompleteRequest(irp, status);
  IoReleaseRemoveLock(&volume->RemoveLock, irp);
  return status;
}

NTSTATUS RemoveDevice(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  WriteShared(volume->PnpState, static_cast<ULONG>(PnpRemoved));
  // Every request that holds the remove lock has finished after this:
  // control requests hold it from their lookup to their answer, snapshot
  // drive requests from their dispatch to their answer, so none of them
  // meets a stopped worker or a freed extension.
  IoReleaseRemoveLockAndWait(&volume->RemoveLock, irp);
  // Rewrites sent down directly complete in the filter's completion
  // routine: none is left when the filter goes.
  CloseDirectRewrites(volume);
  // The worker ends before the stack below goes away, so the writes it
  // still holds reach a live device, and before the filter is deleted.
  StopVolumeWorker(volume);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(volume->LowerDevice, irp);
  // The engine lock keeps walkers of the device list (the space-file
  // guard) and the control requests off the filter while it goes; the
  // volume's snapshot drives go first, since each reads through it.
  EngineLock();
  DeleteVolumeDrives(device);
  ReleaseVolumeFilter(device);
  EngineUnlock();
  return status;
}

// The last paging file leaving makes the device pageable again; the first
// one arriving makes it non-pageable. Device in-rush power is never paged.
NTSTATUS DeviceUsageNotification(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.UsageNotification.Type != DeviceUsageTypePaging)
    return PassDownReleasing(device, irp);
  const bool inPath = stack->Parameters.UsageNotification.InPath != FALSE;
  // PASSIVE_LEVEL; the previous paging notification sets it when done.
  KeWaitForSingleObject(&volume->PagingEvent, Executive, KernelMode, FALSE, nullptr);
  bool setPageable = false;
  if (!inPath && volume->PagingCount == 1 && (device->Flags & DO_POWER_INRUSH) == 0) {
    LogFailure("VOL F1\n");
    device->Flags |= DO_POWER_PAGABLE;
    setPageable = true;
  }
  NTSTATUS status = ForwardIrpAndWait(device, irp);
  if (NT_SUCCESS(status)) {
    LONG count = inPath ? InterlockedIncrement(&volume->PagingCount)
                        : InterlockedDecrement(&volume->PagingCount);
    if (inPath && count == 1) device->Flags &= ~static_cast<ULONG>(DO_POWER_PAGABLE);
  } else if (setPageable) {
    device->Flags &= ~static_cast<ULONG>(DO_POWER_PAGABLE);
  }
  KeSetEvent(&volume->PagingEvent, IO_NO_INCREMENT, FALSE);
  CompleteRequest(irp, status);
  IoReleaseRemoveLock(&volume->RemoveLock, irp);
  return status;
}

NTSTATUS VolumePnp(PDEVICE_OBJECT device, PIRP irp) {
  // Routed here only for a volume filter, whose extension is there (read
  // directly: the compiler then knows `device` is not null in the steps below).
  auto* volume = static_cast<PVolumeFilterExtension>(device->DeviceExtension);
  NTSTATUS status = IoAcquireRemoveLock(&volume->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return StartDevice(device, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      WriteShared(volume->PnpState, static_cast<ULONG>(PnpRemovePending));
      break;
    case IRP_MN_REMOVE_DEVICE:
      return RemoveDevice(device, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: {
      const bool removal =
          IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_CANCEL_REMOVE_DEVICE;
      if (ReadShared(volume->PnpState) != (removal ? PnpRemovePending : PnpStopPending)) {
        CompleteRequest(irp, STATUS_SUCCESS);
        IoReleaseRemoveLock(&volume->RemoveLock, irp);
        return STATUS_SUCCESS;
      }
      WriteShared(volume->PnpState, static_cast<ULONG>(PnpStarted));
      break;
    }
    case IRP_MN_STOP_DEVICE:
      WriteShared(volume->PnpState, static_cast<ULONG>(PnpStopped));
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      WriteShared(volume->PnpState, static_cast<ULONG>(PnpStopPending));
      break;
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      return DeviceUsageNotification(device, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      WriteShared(volume->PnpState, static_cast<ULONG>(PnpSurpriseRemoved));
      break;
    default:
      break;
  }
  return PassDownReleasing(device, irp);
}

// The shutdown work of the engine volumes. It runs while the raw-disk
// filter is still attached: the boot-area check reads and rewrites disk 0
// through it.
void ShutdownVolumes() {
  for (PDEVICE_OBJECT device = EngineDriverObject->DeviceObject; device != nullptr;
       device = device->NextDevice) {
    if (RouteOf(device) != Route::Volume) continue;
    PVolumeFilterExtension volume = VolumeOf(device);
    if ((volume->Kind != KindPrimaryVolume && volume->Kind != KindOtherVolume) ||
        volume->Header == nullptr)
      continue;
    // A header or boot area the disk may not hold goes down before the
    // machine stops.
    NTSTATUS status = SettleEngineDisk(device);
    if (!NT_SUCCESS(status)) LogFailure("VOL %08x\n", status);
    status = STATUS_SUCCESS;
    if (volume->Header->RollbackPending) {
      status = RecheckBootRestorer(device);
    } else if (volume->Header->ReclaimPending == 1) {
      status = FreeReleasedBlocks(device);
    }
    if (!NT_SUCCESS(status)) LogFailure("VOL %08x\n", status);
  }
}

// PauseWorker or ResumeWorker for every volume worker; the engine lock is held.
void ForEveryWorker(NTSTATUS (*step)(PVolumeFilterExtension volume)) {
  for (PDEVICE_OBJECT device = EngineDriverObject->DeviceObject; device != nullptr;
       device = device->NextDevice) {
    if (RouteOf(device) != Route::Volume) continue;
    PVolumeFilterExtension volume = VolumeOf(device);
    if (volume->WorkerThread != nullptr) step(volume);
  }
}

void DetachRawDiskFilter(PDEVICE_OBJECT raw) {
  if (raw == nullptr) return;
  PVolumeFilterExtension filter = VolumeOf(raw);
  // Power requests in flight hold the remove lock; they finish first.
  if (NT_SUCCESS(IoAcquireRemoveLock(&filter->RemoveLock, raw)))
    IoReleaseRemoveLockAndWait(&filter->RemoveLock, raw);
  IoDetachDevice(filter->LowerDevice);
  // The space guard walks the driver's device list under the engine lock:
  // the filter leaves that list under it too, never mid-walk.
  EngineLock();
  IoDeleteDevice(raw);
  EngineUnlock();
}

// ---- The routines, by kind of device -------------------------------------------

// Success with no bytes: what the control device answers to reads, writes
// and PnP, and what every device but the guarded ones answers to an open.
NTSTATUS AnswerSuccess(PDEVICE_OBJECT, PIRP irp) { return CompleteRequest(irp, STATUS_SUCCESS); }

// A device with no extension has nothing to route by.
NTSTATUS RefuseInvalid(PDEVICE_OBJECT, PIRP irp) {
  return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
}

// The control device's codes ask for no access rights, and a drive's raw
// sectors are an old snapshot's: only an administrator opens either,
// whatever the descriptor let through.
NTSTATUS OpenGuarded(PDEVICE_OBJECT, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE && !OpenAllowed(irp)) {
    LogFailure("VOL %08x\n", STATUS_ACCESS_DENIED);
    return CompleteRequest(irp, STATUS_ACCESS_DENIED);
  }
  return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS VolumeRead(PDEVICE_OBJECT device, PIRP irp) {
  if (ReadShared(VolumeOf(device)->EngineMode) == EngineModeTemporary)
    return SplitRedirectedIo(device, irp);
  return EngineDispatchPassThrough(device, irp);
}

// A write once the volume's worker is told to end, or has ended. A volume
// that is leaving keeps its snapshots: an unprotected write would break
// them, and a removed volume takes no more writes anyway.
NTSTATUS WriteAfterStop(PDEVICE_OBJECT device, PIRP irp, UCHAR stop, UCHAR protection) {
  if (stop == StopKeep && protection) return CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);
  return EngineDispatchPassThrough(device, irp);
}

NTSTATUS VolumeWrite(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const UCHAR stop = ReadShared(volume->StopFlag);
  const UCHAR protection = ReadShared(volume->ProtectionActive);
  if (stop != StopNone) return WriteAfterStop(device, irp, stop, protection);
  if (!protection && ReadShared(volume->ArrivalInProgress) && EngineBootFinished()) {
    // Not online until the arrival has loaded the snapshots this write
    // could break, or found none: refused as a volume offline refuses it,
    // whatever the driver below would do. (Waiting would deadlock a request
    // that writes under the lock the arrival needs.) Before start-up is
    // done nothing is protected yet, so nothing is refused.
    LogFailure("VOL %08x\n", STATUS_DEVICE_NOT_READY);
    return CompleteRequest(irp, STATUS_DEVICE_NOT_READY);
  }
  if (!protection) return EngineDispatchPassThrough(device, irp);
  const ULONG mode = ReadShared(volume->EngineMode);
  if (mode == EngineModeTracking) {
    // A rewrite of saved blocks needs no copy and goes down at once.
    NTSTATUS status;
    if (SendRewriteDown(device, irp, &status)) return status;
    // The worker finishes it. A stop may have come since the look above:
    // once the worker's last round has ended, the write goes as every
    // write after the stop.
    if (QueueForWorker(volume, irp)) return STATUS_PENDING;
    return WriteAfterStop(device, irp, ReadShared(volume->StopFlag), protection);
  }
  if (mode == EngineModeTemporary && !IsPassThroughWrite(device, irp)) {
    return SplitRedirectedIo(device, irp);
  }
  return EngineDispatchPassThrough(device, irp);
}

NTSTATUS VolumeDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&volume->RemoveLock, irp);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode !=
      IOCTL_VOLUME_ONLINE) {
    return PassDownReleasing(device, irp);
  }
  // The volume is online once the drivers below have completed the request.
  // Its arrival work blocks on I/O of its own, so it runs here, at
  // PASSIVE_LEVEL after that completion, never in the completion routine.
  // The arrival loads the volume's engine while writes may come: after
  // start-up they are refused until it is done (before, the
  // reinitialisation protects the volume).
  WriteShared(volume->ArrivalInProgress, static_cast<UCHAR>(1));
  status = ForwardIrpAndWait(device, irp);
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    VolumeOnlineCompletion(device);
  } else {
    LogFailure("VOL %08x\n", STATUS_INVALID_DEVICE_REQUEST);
  }
  WriteShared(volume->ArrivalInProgress, static_cast<UCHAR>(0));
  CompleteForwarded(irp);
  IoReleaseRemoveLock(&volume->RemoveLock, irp);
  return status;
}

// The engine's shutdown work, sent to the control device.
NTSTATUS ShutdownEngine(PDEVICE_OBJECT, PIRP irp) {
  // A worker may be mid-request: a stop's reset with a rollback pending
  // writes the boot sectors back through the raw-disk filter. The volumes'
  // last steps and the filter's release wait until every worker is parked.
  EngineLock();
  ForEveryWorker(PauseWorker);
  ShutdownVolumes();
  PDEVICE_OBJECT raw = EngineRawDiskFilter;
  EngineRawDiskFilter = nullptr;
  ForEveryWorker(ResumeWorker);
  EngineUnlock();
  DetachRawDiskFilter(raw);
  return CompleteRequest(irp, STATUS_SUCCESS);
}

// Power requests to a device with nothing below: answered here, and the
// next power request may start.
NTSTATUS PowerAnswered(PDEVICE_OBJECT, PIRP irp) {
  PoStartNextPowerIrp(irp);
  return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS PowerRefused(PDEVICE_OBJECT, PIRP irp) {
  PoStartNextPowerIrp(irp);
  return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
}

// Power requests to a filter go down under its remove lock.
NTSTATUS PowerPassedDown(PDEVICE_OBJECT device, PIRP irp) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NTSTATUS status = IoAcquireRemoveLock(&volume->RemoveLock, irp);
  if (!NT_SUCCESS(status)) {
    LogFailure("VOL %08x\n", status);
    PoStartNextPowerIrp(irp);
    return CompleteRequest(irp, status);
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  status = PoCallDriver(volume->LowerDevice, irp);
  IoReleaseRemoveLock(&volume->RemoveLock, irp);
  return status;
}

// One row per kind of device: the routine of each major function the engine
// handles (every other one passes through, as the driver entry sets it).
struct KindRoutines {
  PDRIVER_DISPATCH createClose, read, write, deviceControl, shutdown, power, pnp;
};

constexpr PDRIVER_DISPATCH Pass = EngineDispatchPassThrough;
constexpr PDRIVER_DISPATCH Drive = MountDeviceDispatch;

// Indexed by Route.
constexpr KindRoutines kRoutines[] = {
    // None: the device's extension is gone.
    {AnswerSuccess, Pass, Pass, RefuseInvalid, Pass, PowerRefused, RefuseInvalid},
    // Control: nothing below it.
    {OpenGuarded, AnswerSuccess, AnswerSuccess, EngineControlIoctl, ShutdownEngine, PowerAnswered,
     AnswerSuccess},
    // Volume filter.
    {AnswerSuccess, VolumeRead, VolumeWrite, VolumeDeviceControl, Pass, PowerPassedDown, VolumePnp},
    // Snapshot drive: its own queue.
    {OpenGuarded, Drive, Drive, Drive, Drive, PowerAnswered, AnswerSuccess},
    // Raw-disk filter.
    {AnswerSuccess, Pass, Pass, Pass, Pass, PowerPassedDown, Pass},
};
static_assert(sizeof kRoutines / sizeof kRoutines[0] == static_cast<int>(Route::RawDisk) + 1,
              "one row per route");

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp, PDRIVER_DISPATCH KindRoutines::*routine) {
  return (kRoutines[static_cast<int>(RouteOf(device))].*routine)(device, irp);
}

}  // namespace

NTSTATUS EngineDispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::createClose);
}
NTSTATUS EngineDispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::read);
}
NTSTATUS EngineDispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::write);
}
NTSTATUS EngineDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::deviceControl);
}
NTSTATUS EngineDispatchShutdown(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::shutdown);
}
NTSTATUS EngineDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::power);
}
NTSTATUS EngineDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  return Dispatch(device, irp, &KindRoutines::pnp);
}

void ReleaseVolumeFilter(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  // The worker closes its queue after its last round; a worker that never
  // ran to its end (one that could not be waited for) may have left some.
  for (PLIST_ENTRY entry =
           ExInterlockedRemoveHeadList(&volume->WriteQueue, &volume->WriteQueueLock);
       entry != nullptr;
       entry = ExInterlockedRemoveHeadList(&volume->WriteQueue, &volume->WriteQueueLock)) {
    EngineDispatchPassThrough(device, IrpOfQueueEntry(entry));
  }
  // The reference would dangle once the device is gone.
  if (EnginePrimaryVolume == device) EnginePrimaryVolume = nullptr;
  FreeVolumeEngineState(volume);
  FreePassThroughList(&volume->PassThroughList);
  FreeTemporaryTables(volume);
  if (volume->ExcludedRuns != nullptr) FreeRunTable(&volume->ExcludedRuns);
  if (volume->FreeRuns != nullptr) FreeRunTable(&volume->FreeRuns);
  if (volume->WorkerThread != nullptr) {
    ObDereferenceObject(volume->WorkerThread);
    volume->WorkerThread = nullptr;
  }
  IoDetachDevice(volume->LowerDevice);
  volume->LowerDevice = nullptr;
  IoDeleteDevice(device);
}
