// The engine header and the "Parameter" record: reading the record from the
// service key, the volume's boot-sector geometry, the header validator and
// the repair of its invariants in memory. Everything runs at PASSIVE_LEVEL
// (volume arrival, the control device's dispatch path, the snapshot code).
#include "engine_header.h"
#include "engine_io.h"
#include "snapshot_maps.h"

namespace {

constexpr ULONG SectorBytes = vh::kSectorBytes;
constexpr ULONG PartialHeadBytes = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
constexpr ULONG RegistryQueryBytes = 2048;

bool HasLetters(const UCHAR* bytes, const char* letters, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    if (bytes[i] != static_cast<UCHAR>(letters[i])) return false;
  }
  return true;
}

USHORT ReadU16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
ULONG ReadU32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) |
         (static_cast<ULONG>(p[2]) << 16) | (static_cast<ULONG>(p[3]) << 24);
}

}  // namespace

NTSTATUS ReadRegistryValue(PUNICODE_STRING registryPath, vh::EngineParameters* destination) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             nullptr, nullptr);
  HANDLE key;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    return status;
  }
  auto* answer = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
      ExAllocatePoolWithTag(PagedPool, RegistryQueryBytes, EnginePoolTag));
  if (answer == nullptr) {
    ZwClose(key);
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, VH_WIDE("Parameter"));
  ULONG resultLength = 0;
  status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, answer, RegistryQueryBytes,
                           &resultLength);
  if (NT_SUCCESS(status)) {
    // The data length comes from the registry: never copy more than the
    // answer holds or the record has room for.
    ULONG bytes = answer->DataLength;
    if (bytes > RegistryQueryBytes - PartialHeadBytes)
      bytes = RegistryQueryBytes - PartialHeadBytes;
    if (bytes > sizeof *destination) bytes = sizeof *destination;
    RtlCopyMemory(destination, answer->Data, bytes);
  } else {
    LogFailure("SNAP %08x\n", status);
  }
  ExFreePoolWithTag(answer, EnginePoolTag);
  ZwClose(key);
  return status;
}

NTSTATUS ReadBootSectorGeometry(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->LowerDevice == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  auto* boot = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, SectorBytes, EnginePoolTag));
  if (boot == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IO_STATUS_BLOCK ioStatus;
  NTSTATUS status = ReadDiskSectors(volume->LowerDevice, 0, SectorBytes, boot, &ioStatus);
  ULONG kind = 0;
  ULONG dataStart = 0;
  ULONGLONG totalSectors = 0;
  if (NT_SUCCESS(status)) {
    // NTFS wins when both names are present: its name sits at byte 3.
    if (HasLetters(boot + 3, "NTFS", 4)) {
      kind = vh::kFileSystemNtfs;
      totalSectors = ReadU32(boot + 0x28);
    } else if (HasLetters(boot + 0x52, "FAT32", 5)) {
      kind = vh::kFileSystemFat32;
      dataStart = ReadU16(boot + 0x0E) + static_cast<ULONG>(boot[0x10]) * ReadU32(boot + 0x24);
      totalSectors = static_cast<ULONGLONG>(ReadU16(boot + 0x13)) + ReadU32(boot + 0x20);
    } else {
      status = STATUS_UNSUCCESSFUL;
    }
  }
  const USHORT bytesPerSector = NT_SUCCESS(status) ? ReadU16(boot + 0x0B) : 0;
  const UCHAR sectorsPerCluster = NT_SUCCESS(status) ? boot[0x0D] : 0;
  if (NT_SUCCESS(status) && bytesPerSector != SectorBytes) {
    // Every engine offset is counted in 512-byte sectors; a volume with
    // other sectors would be misread rather than tracked.
    status = STATUS_NOT_SUPPORTED;
  }
  if (NT_SUCCESS(status) && sectorsPerCluster == 0) {
    // Clusters of no sectors describe no file system the engine can map.
    status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    volume->FileSystemKind = kind;
    volume->BytesPerSector = bytesPerSector;
    volume->SectorsPerCluster = sectorsPerCluster;
    volume->DataStartSector = dataStart;
    volume->TotalVolumeSectors = totalSectors;
  } else {
    LogFailure("SNAP %08x\n", status);
  }
  ExFreePoolWithTag(boot, EnginePoolTag);
  return status;
}

BOOLEAN ValidateEngineHeader(const vh::EngineHeader* header) {
  struct Region {
    ULONGLONG first;
    ULONGLONG last;
  };
  bool valid = header->Version == vh::kEngineVersion && header->Magic == vh::kEngineMagic &&
               header->VolumeId != 0 && header->Signature == vh::kRecordSignature &&
               header->SnapshotCount <= header->MaxSnapshots;
  if (valid) {
    const Region regions[] = {
        {header->BootBackupSector, header->BootBackupLastSector},
        {header->BootImageSector, header->BootImageLastSector},
        {header->SpaceBitmapSector, header->SpaceBitmapLastSector},
        {header->SpaceFirst, header->SpaceLast},
        {header->AreaBaseSector, header->AreaLastSector},
        {header->LoaderImageSector, header->LoaderImageLastSector},
        {header->HeaderSector, header->HeaderLastSector},
        {header->BlockMapFirst, header->BlockMapLast},
    };
    for (const Region& region : regions) {
      if (region.first > region.last) {
        valid = false;
        break;
      }
    }
  }
  valid = valid && header->OldestNumber <= header->MaxSnapshots &&
          header->CountCopy <= header->SnapshotCount;
  if (!valid) LogFailure("Error %08x\n", 0);
  return valid ? TRUE : FALSE;
}

NTSTATUS FindSlotByNumber(const vh::EngineHeader* header, ULONG number, ULONG* index) {
  if (header == nullptr || index == nullptr || number > 32) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < vh::kSlotCount; ++i) {
    if (header->Slots[i].Number == number && header->Slots[i].Used == 1) {
      *index = i;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_UNSUCCESSFUL;
}

namespace {

// Bit n set: number n has its used slot.
ULONG NumbersWithSlots(const vh::EngineHeader* header) {
  ULONG seen = 0;
  for (const vh::SnapshotSlot& slot : header->Slots) {
    if (slot.Used == 1 && slot.Number < 32) seen |= 1u << slot.Number;
  }
  return seen;
}

// The header sector that holds slot `index`.
ULONG SlotSector(ULONG index) {
  return static_cast<ULONG>((offsetof(vh::EngineHeader, Slots) + index * sizeof(vh::SnapshotSlot)) /
                            vh::kSectorBytes);
}

}  // namespace

BOOLEAN FreeUncountedSlots(vh::EngineHeader* header) {
  bool changed = false;
  const ULONG count = header->SnapshotCount;
  // Used slots the commit sector does not count (a create cut before its
  // count landed, or everything discarded), and second claims on a number.
  ULONG seen = 0;  // bit n: number n has its slot
  for (vh::SnapshotSlot& slot : header->Slots) {
    if (slot.Used != 1) continue;
    const ULONG number = slot.Number;
    if (number == 0 || number >= count || number > vh::kSlotCount || (seen >> number) & 1) {
      snapshot_maps::FreeSlot(&slot);
      changed = true;
      continue;
    }
    seen |= 1u << number;
  }
  return changed ? TRUE : FALSE;
}

ULONG LoneGap(const vh::EngineHeader* header) {
  const ULONG seen = NumbersWithSlots(header);
  ULONG gap = 0;
  for (ULONG number = 1; number < header->SnapshotCount && number <= vh::kSlotCount; ++number) {
    if ((seen >> number) & 1) continue;
    if (gap != 0) return 0;
    gap = number;
  }
  return gap;
}

void CloseUnusedNumberGap(vh::EngineHeader* header, ULONG removed) {
  for (vh::SnapshotSlot& slot : header->Slots) {
    if (slot.Used == 1 || slot.Number == vh::kFreedSlotNumber || slot.Number <= removed) continue;
    --slot.Number;
  }
}

ULONG BuildWalkHeader(const HeaderWalk& walk, ULONG steps, vh::EngineHeader* out,
                      HeaderWalkStep* last) {
  const vh::EngineHeader& start = walk.Start;
  RtlCopyMemory(out, &start, sizeof start);
  ULONG done = 0;
  // Counts one step; true when it is one of the first `steps`, whose change
  // `out` takes.
  const auto step = [&](ULONG firstSector, ULONG sectors) {
    ++done;
    if (done == steps && last != nullptr) {
      last->FirstSector = firstSector;
      last->Sectors = sectors;
    }
    return done <= steps;
  };
  const ULONG count = start.SnapshotCount;
  // The record as the steps so far leave it on disk.
  ULONG record = start.RollbackPending != 0 ? start.RollbackTarget : 0;
  if (walk.Slot != WalkNoSlot) {
    // A record of the removed snapshot goes first: no state names the
    // number it leaves, which the next snapshot moves into.
    if (record != 0 && record == walk.Number) {
      record = 0;
      if (step(0, 1)) {
        out->RollbackPending = 0;
        out->RollbackTarget = 0;
      }
    }
    if (step(SlotSector(walk.Slot), 1)) snapshot_maps::FreeSlot(&out->Slots[walk.Slot]);
  }
  // The gap moves up a number at a time; a record follows its snapshot
  // at once (until it does, it names the gap itself, never another one).
  for (ULONG gap = walk.Number;;) {
    if (record > 1 && record == gap) {
      --record;
      if (step(0, 1)) out->RollbackTarget = static_cast<UCHAR>(record);
    }
    const ULONG above = gap + 1;
    ULONG index;
    if (above >= count || !NT_SUCCESS(FindSlotByNumber(&start, above, &index)) ||
        index == walk.Slot) {
      break;
    }
    if (step(SlotSector(index), 1)) out->Slots[index].Number = static_cast<UCHAR>(gap);
    gap = above;
  }
  // The whole header: the slots (unused ones renumbered too), then the
  // count, with the newest's record one lower.
  if (step(1, vh::kEngineHeaderSectors - 1) && walk.UsedOnly == 0)
    CloseUnusedNumberGap(out, walk.Number);
  if (record != 0 && record == count) --record;
  if (step(0, 1)) {
    out->SnapshotCount = static_cast<UCHAR>(count - 1);
    out->CountCopy = static_cast<UCHAR>(start.CountCopy >= count ? count - 1 : count - 2);
    if (out->RollbackPending != 0) out->RollbackTarget = static_cast<UCHAR>(record);
  }
  return done;
}

BOOLEAN RepairHeaderInvariants(vh::EngineHeader* header) {
  bool changed = FreeUncountedSlots(header) != FALSE;
  const ULONG count = header->SnapshotCount;
  const ULONG seen = NumbersWithSlots(header);
  // Numbers without their slot (a removal cut after its commit): the slots
  // above each gap move down, and the count with them.
  // A record still on disk names a snapshot that stays (a removal of its
  // target drops it before the commit) by its number before the removal,
  // or, once that snapshot moved down, by its new number. A gap at or
  // below the record's number therefore moves it down one.
  ULONG next = 1;
  ULONG target = header->RollbackTarget;
  for (ULONG number = 1; number < count && number <= vh::kSlotCount; ++number) {
    if (((seen >> number) & 1) == 0) {
      if (header->RollbackPending != 0 && number <= header->RollbackTarget && target > 1) --target;
      continue;
    }
    if (number != next) {
      ULONG index;
      if (NT_SUCCESS(FindSlotByNumber(header, number, &index))) {
        header->Slots[index].Number = static_cast<UCHAR>(next);
        changed = true;
      }
    }
    ++next;
  }
  const ULONG repaired = count == 0 ? 0 : next;
  if (repaired != count) {
    if (header->RollbackPending != 0) header->RollbackTarget = static_cast<UCHAR>(target);
    header->CountCopy = header->CountCopy >= count ? static_cast<UCHAR>(repaired)
                                                   : static_cast<UCHAR>(repaired - 1);
    header->SnapshotCount = static_cast<UCHAR>(repaired);
    changed = true;
  } else if (header->CountCopy > count) {
    header->CountCopy = static_cast<UCHAR>(count);
    changed = true;
  }
  return changed ? TRUE : FALSE;
}
