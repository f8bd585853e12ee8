// The engine's on-disk metadata: the one unit that reads the engine area's
// tables into memory and writes them back, and the only one that writes
// engine sectors at all (WriteEngineSectors is private to it). Each write
// below keeps its place in its commit's order (docs/engine-on-disk.md).
// Everything runs at PASSIVE_LEVEL.
#include "bitmap_bits.h"
#include "direct_rewrites.h"
#include "engine_header.h"
#include "engine_io.h"
#include "engine_lock.h"
#include "engine_metadata.h"
#include "snapshot_maps.h"

namespace {

constexpr ULONG SectorBytes = vh::kSectorBytes;
// Bytes of a block bitmap per sector of the block map: a sector holds 128
// entries, one bit each.
constexpr ULONG RedirectBytesPerMapSector = SectorBytes / 32;
// The block bitmaps are RTL bitmaps: their bit count must fit in a ULONG.
constexpr ULONGLONG MaxRedirectBytes = 0xFFFFFFFFull / 8;

bool ParametersAreValid(const vh::EngineParameters& parameters) {
  return parameters.Magic == vh::kEngineMagic && parameters.Word008 != 0 &&
         parameters.Signature == vh::kRecordSignature;
}

// Blocks of the space area; a map entry may name only these.
ULONGLONG SpaceBlocks(const vh::EngineHeader* header) {
  if (header->SpaceLast < header->SpaceFirst) return 0;
  ULONGLONG span = header->SpaceLast - header->SpaceFirst;
  return span / vh::kBlockSectors + ((span % vh::kBlockSectors) + 1) / vh::kBlockSectors;
}

void FreeBitmap(PULONG* buffer, ULONG* bytes, PRTL_BITMAP bitmap) {
  if (*buffer != nullptr) ExFreePoolWithTag(*buffer, EnginePoolTag);
  *buffer = nullptr;
  *bytes = 0;
  RtlInitializeBitMap(bitmap, nullptr, 0);
}

// Keeps a buffer of exactly `bytes` (freeing one of another size), zeroed
// and described as bytes x 8 bits.
NTSTATUS PrepareBitmap(PULONG* buffer, ULONG* size, PRTL_BITMAP bitmap, ULONG bytes) {
  if (*buffer != nullptr && *size != bytes) FreeBitmap(buffer, size, bitmap);
  if (*buffer == nullptr) {
    *buffer = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, bytes, EnginePoolTag));
    if (*buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    *size = bytes;
  }
  RtlZeroMemory(*buffer, bytes);
  RtlInitializeBitMap(bitmap, *buffer, bytes * 8);
  return STATUS_SUCCESS;
}

void FreeRedirectBitmaps(PVolumeFilterExtension volume) {
  FreeBitmap(&volume->MarkedBlocksBuffer, &volume->MarkedBlocksBytes, &volume->MarkedBlocks);
  FreeBitmap(&volume->SavedBlocksBuffer, &volume->SavedBlocksBytes, &volume->SavedBlocks);
  volume->StampedSlot = 0;
  FreeBitmap(&volume->LivePagesWrittenBuffer, &volume->LivePagesWrittenBytes,
             &volume->LivePagesWritten);
}

void FreeSpaceBitmap(PVolumeFilterExtension volume) {
  FreeBitmap(&volume->SpaceBitmapBuffer, &volume->SpaceBitmapBytes, &volume->SpaceBitmap);
  WriteShared(volume->FreeSectors, static_cast<ULONG>(0));
  WriteShared(volume->TotalSectors, static_cast<ULONG>(0));
}

// Sets the block bits of one page of the live map; `entries` of it are
// inside the map. Ends the scan (without failing it) at an invalid entry.
NTSTATUS MarkPageEntries(PVolumeFilterExtension volume, const ULONG* page, ULONG entries,
                         ULONG firstBlock, bool* stop) {
  for (ULONG j = 0; j < entries; ++j) {
    ULONG entry = page[j];
    if (!IsValidMapEntry(volume, entry)) {
      LogFailure("SNAP %08x\n", entry);
      *stop = true;
      return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (entry == vh::kMapEntryFree) {
      status = SetBitmapBit(&volume->MarkedBlocks, firstBlock + j);
    } else if (entry >= vh::kBlockSectors) {
      status = SetBitmapBit(&volume->SavedBlocks, firstBlock + j);
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Sets the bits of the saved copies one map names.
NTSTATUS CollectReferences(PDEVICE_OBJECT device, ULONGLONG mapSector, PULONG page,
                           PRTL_BITMAP references) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const vh::EngineHeader* header = volume->Header;
  const ULONG pages = snapshot_maps::MapPages(header);
  for (ULONG p = 0; p < pages; ++p) {
    const ULONG length = snapshot_maps::PageLength(header, p);
    NTSTATUS status = ReadEngineSectors(
        device, mapSector + static_cast<ULONGLONG>(p) * snapshot_maps::PageSectors, length, page);
    if (!NT_SUCCESS(status)) return status;
    for (ULONG j = 0; j < length / sizeof(ULONG); ++j) {
      if (!snapshot_maps::IsSavedCopy(page[j]) || !IsValidMapEntry(volume, page[j])) continue;
      const ULONG block = snapshot_maps::SpaceBlockOf(page[j]);
      if (block < references->SizeOfBitMap) RtlSetBit(references, block);
    }
  }
  return STATUS_SUCCESS;
}

// Engine sectors in either form of the area: at AreaBaseSector + n on the
// lower device, or through the header's extents when the base is 0.
NTSTATUS ReadWriteEngineSectors(UCHAR read, PDEVICE_OBJECT device, ULONGLONG engineSector,
                                ULONG length, PVOID buffer) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr || volume->LowerDevice == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  IO_STATUS_BLOCK ioStatus;
  const ULONGLONG base = volume->Header->AreaBaseSector;
  // Sector numbers come from the header: their byte offsets must not wrap.
  const ULONGLONG limit = 0x7FFFFFFFFFFFFFFFull / SectorBytes;
  if (engineSector > limit || base > limit - engineSector) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status;
  if (base != 0) {
    status = (read ? ReadDiskSectors : WriteDiskSectors)(
        volume->LowerDevice, (base + engineSector) * SectorBytes, length, buffer, &ioStatus);
  } else {
    status = ReadWriteVolumeSectors(read, device, static_cast<LONGLONG>(engineSector * SectorBytes),
                                    length, buffer, &ioStatus);
  }
  // Failed or not, the sectors may hold something new.
  if (!read) NoteEngineAreaChanged(volume);
  return status;
}

NTSTATUS WriteEngineSectors(PDEVICE_OBJECT device, ULONGLONG engineSector, ULONG length,
                            const void* buffer) {
  return ReadWriteEngineSectors(0, device, engineSector, length, const_cast<PVOID>(buffer));
}

// The header on disk may differ from memory from now on: noted before the
// first transfer of a header write, the flush before it included.
void NoteHeaderUnsure(PVolumeFilterExtension volume) {
  if (volume->HeaderRewrite == HeaderRewriteNone) volume->HeaderRewrite = HeaderRewriteSlotsFirst;
}

// A header write that failed: until the disk is settled no write skips
// the worker, whose barrier holds them all (rewrites already sent land
// first).
NTSTATUS Failed(PVolumeFilterExtension volume, NTSTATUS status) {
  if (!NT_SUCCESS(status)) CloseDirectRewrites(volume);
  return status;
}

// A header write's first step: noted, then what it names made durable. A
// flush that fails is sent once more (a passing fault is worth a retry;
// the commit steps depend on each flush).
NTSTATUS BeginHeaderWrite(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NoteHeaderUnsure(volume);
  NTSTATUS status = FlushLowerDevice(device);
  if (!NT_SUCCESS(status)) status = FlushLowerDevice(device);
  return Failed(volume, status);
}

// Header sectors first .. first + sectors - 1 of `image` (memory's header
// or a step of a walk), flushed. A part that fails is written once more: a
// commit left half done stays on disk until the next header write, so a
// passing fault is worth a retry.
NTSTATUS WriteHeaderPart(PDEVICE_OBJECT device, const vh::EngineHeader* image, ULONG firstSector,
                         ULONG sectors) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NoteHeaderUnsure(volume);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int attempt = 0; attempt < 2 && !NT_SUCCESS(status); ++attempt) {
    status = WriteEngineSectors(
        device, volume->Header->HeaderSector + firstSector, sectors * vh::kSectorBytes,
        reinterpret_cast<const UCHAR*>(image) + firstSector * vh::kSectorBytes);
    if (NT_SUCCESS(status)) status = FlushLowerDevice(device);
  }
  return Failed(volume, status);
}

constexpr ULONG HeaderSectors = vh::kEngineHeaderBytes / vh::kSectorBytes;

void ForgetWalk(PVolumeFilterExtension volume) {
  if (volume->Walk != nullptr) ExFreePoolWithTag(volume->Walk, EnginePoolTag);
  volume->Walk = nullptr;
}

// The noted walk from the step the disk may hold (At) on to its end, or
// back to its start; `image` is room for one header. Each step's sectors go
// down after a flush, as any header part does, but the count right after
// the slots (a whole header write's two parts).
NTSTATUS WalkOn(PDEVICE_OBJECT device, HeaderWalk* walk, vh::EngineHeader* image) {
  HeaderWalkStep step = {0, 0};
  const ULONG steps = BuildWalkHeader(*walk, 0, image, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  if (walk->Forward != 0) {
    for (; walk->At <= steps; ++walk->At) {
      BuildWalkHeader(*walk, walk->At, image, &step);
      if (walk->At != steps) status = BeginHeaderWrite(device);
      if (NT_SUCCESS(status))
        status = WriteHeaderPart(device, image, step.FirstSector, step.Sectors);
      if (!NT_SUCCESS(status)) return status;
    }
    return status;
  }
  if (walk->At > steps) walk->At = steps;
  for (; walk->At >= 1; --walk->At) {
    BuildWalkHeader(*walk, walk->At, image, &step);
    BuildWalkHeader(*walk, walk->At - 1, image, nullptr);
    status = BeginHeaderWrite(device);
    if (NT_SUCCESS(status)) status = WriteHeaderPart(device, image, step.FirstSector, step.Sectors);
    if (!NT_SUCCESS(status)) return status;
  }
  return status;
}

// Runs the noted walk. Ended, the disk holds the walk's last header (or its
// start): where memory holds another (a load's repair beyond the gap), the
// whole header follows.
NTSTATUS RunWalk(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  auto* image = static_cast<vh::EngineHeader*>(
      ExAllocatePoolWithTag(NonPagedPool, vh::kEngineHeaderBytes, EnginePoolTag));
  if (image == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = WalkOn(device, volume->Walk, image);
  if (NT_SUCCESS(status)) {
    BuildWalkHeader(*volume->Walk, volume->Walk->Forward != 0 ? WalkAllSteps : 0, image, nullptr);
    const bool same =
        RtlCompareMemory(image, volume->Header, vh::kEngineHeaderBytes) == vh::kEngineHeaderBytes;
    ForgetWalk(volume);
    volume->HeaderRewrite = same ? HeaderRewriteNone : HeaderRewriteSlotsFirst;
  }
  ExFreePoolWithTag(image, EnginePoolTag);
  return status;
}

// Writes the sectors of the space bitmap that hold a batch's new bits, each
// run of neighbours in one transfer: the rest on disk is unchanged.
NTSTATUS WriteTakenBitmapSectors(PDEVICE_OBJECT device, const StagedCopies& b) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume->SpaceBitmapBuffer == nullptr) return STATUS_INVALID_PARAMETER;
  for (ULONG s = 0; s < b.bitmapSectors;) {
    if (b.bitmapChanged[s] == 0) {
      ++s;
      continue;
    }
    ULONG end = s;
    while (end + 1 < b.bitmapSectors && b.bitmapChanged[end + 1] != 0) ++end;
    const ULONG offset = s * vh::kSectorBytes;
    ULONG length = (end - s + 1) * vh::kSectorBytes;
    if (length > volume->SpaceBitmapBytes - offset) length = volume->SpaceBitmapBytes - offset;
    NTSTATUS status =
        WriteEngineSectors(device, volume->Header->SpaceBitmapSector + s, length,
                           reinterpret_cast<PUCHAR>(volume->SpaceBitmapBuffer) + offset);
    if (!NT_SUCCESS(status)) return status;
    s = end + 1;
  }
  return STATUS_SUCCESS;
}

// The live map's pages holding sectors first .. last no longer hold only
// the last create's stamps (noted before the write: a failed one may have
// landed all the same).
void NoteLivePagesWritten(PVolumeFilterExtension volume, ULONGLONG first, ULONGLONG last) {
  if (volume->LivePagesWrittenBuffer == nullptr) return;
  const ULONG size = volume->LivePagesWritten.SizeOfBitMap;
  for (ULONGLONG p = first / vh::kMapPageSectors; p <= last / vh::kMapPageSectors; ++p) {
    if (p < size) {
      RtlSetBit(&volume->LivePagesWritten, static_cast<ULONG>(p));
    } else {
      volume->StampedSlot = 0;  // a page the create did not count: trust nothing
    }
  }
}

// Writes the map sectors whose entries changed, neighbours read together
// in one transfer.
NTSTATUS WriteChangedMapSectors(PDEVICE_OBJECT device, const StagedCopies& b) {
  constexpr ULONG EntriesPerSector = vh::kSectorBytes / sizeof(ULONG);
  PVolumeFilterExtension volume = VolumeOf(device);
  for (ULONG i = 0; i < b.sectors;) {
    if (b.changed[i] == 0) {
      ++i;
      continue;
    }
    ULONG end = i;
    while (end + 1 < b.sectors && b.changed[end + 1] != 0 &&
           b.mapSector[end + 1] == b.mapSector[end] + 1) {
      ++end;
    }
    NoteLivePagesWritten(volume, b.mapSector[i], b.mapSector[end]);
    NTSTATUS status = WriteEngineSectors(device, volume->Header->BlockMapFirst + b.mapSector[i],
                                         (end - i + 1) * vh::kSectorBytes,
                                         b.entries + static_cast<SIZE_T>(i) * EntriesPerSector);
    if (!NT_SUCCESS(status)) return status;
    i = end + 1;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ReadEngineSectors(PDEVICE_OBJECT device, ULONGLONG engineSector, ULONG length,
                           PVOID buffer) {
  return ReadWriteEngineSectors(1, device, engineSector, length, buffer);
}

NTSTATUS LocateEngineHeader(PDEVICE_OBJECT device, vh::EngineHeader* buffer) {
  PVolumeFilterExtension volume = VolumeOf(device);
  DriverExtension* driver;
  NTSTATUS status = GetDriverExtension(&driver);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    return status;
  }
  const vh::EngineParameters& parameters = driver->EngineParameters;
  if (volume == nullptr || volume->LowerDevice == nullptr || buffer == nullptr ||
      !ParametersAreValid(parameters)) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  for (ULONG i = 0; i < vh::kHeaderLocationCount; ++i) {
    const vh::HeaderLocation& location = parameters.HeaderLocations[i];
    // A sector whose byte offset does not fit is no place on any volume.
    if (location.Sector > (0x7FFFFFFFFFFFFFFFull - vh::kEngineHeaderBytes) / SectorBytes) {
      LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
      continue;
    }
    IO_STATUS_BLOCK ioStatus;
    status = ReadDiskSectors(volume->LowerDevice, location.Sector * SectorBytes,
                             vh::kEngineHeaderBytes, buffer, &ioStatus);
    if (!NT_SUCCESS(status)) {
      LogFailure("SNAP %08x\n", status);
      continue;
    }
    if (buffer->Magic != vh::kEngineMagic || buffer->Version == 0 ||
        buffer->Signature != vh::kRecordSignature || buffer->VolumeId != location.VolumeId) {
      continue;
    }
    // The first header that names this volume decides.
    if (!ValidateEngineHeader(buffer)) {
      LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
      return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
  }
  LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS LoadEngineHeader(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr) return STATUS_INVALID_PARAMETER;
  // Callers load only a volume without header; one already loaded may be in
  // use by the worker and is kept.
  if (volume->Header != nullptr) return STATUS_SUCCESS;
  auto* header = static_cast<vh::EngineHeader*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(vh::EngineHeader), EnginePoolTag));
  if (header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(header, sizeof *header);
  NTSTATUS status = LocateEngineHeader(device, header);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    ExFreePoolWithTag(header, EnginePoolTag);
    return status;
  }
  volume->Header = header;
  NoteEngineAreaChanged(volume);
  CheckLoadedHeader(device);
  return STATUS_SUCCESS;
}

BOOLEAN IsValidMapEntry(PVolumeFilterExtension volume, ULONG entry) {
  if (volume == nullptr || volume->Header == nullptr) return FALSE;
  if (entry == 0 || entry == vh::kMapEntryFree) return TRUE;
  const LONG value = static_cast<LONG>(entry);
  if (value < static_cast<LONG>(vh::kBlockSectors) ||
      value % static_cast<LONG>(vh::kBlockSectors) != 0)
    return FALSE;
  // Entry E names space block (E - 64) / 64: it must be one of the space's
  // blocks, never the one just past the space's end.
  return static_cast<ULONGLONG>(value) <= SpaceBlocks(volume->Header) * vh::kBlockSectors ? TRUE
                                                                                          : FALSE;
}

NTSTATUS LoadSpaceBitmap(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  const vh::EngineHeader* header = volume->Header;
  const ULONGLONG size = vh::SpaceBitmapBytes(header->SpaceFirst, header->SpaceLast);
  if (size < vh::kSpaceBitmapMinBytes || size > vh::kSpaceBitmapMaxBytes) {
    LogFailure("SNAP %08x-%I64d-%I64d-%I64d\n\n", STATUS_INVALID_PARAMETER, size, header->SpaceLast,
               header->SpaceFirst);
    FreeSpaceBitmap(volume);
    return STATUS_INVALID_PARAMETER;
  }
  // The bitmap is read and later written whole: a region shorter than the
  // bitmap would let those writes run over the table after it.
  if (header->SpaceBitmapLastSector < header->SpaceBitmapSector ||
      header->SpaceBitmapLastSector - header->SpaceBitmapSector < size / SectorBytes - 1) {
    LogFailure("SNAP %08x-%I64d-%I64d-%I64d\n\n", STATUS_INVALID_PARAMETER, size,
               header->SpaceBitmapLastSector, header->SpaceBitmapSector);
    FreeSpaceBitmap(volume);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG bytes = static_cast<ULONG>(size);
  NTSTATUS status = PrepareBitmap(&volume->SpaceBitmapBuffer, &volume->SpaceBitmapBytes,
                                  &volume->SpaceBitmap, bytes);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x %08x\n", status, bytes);
    FreeSpaceBitmap(volume);
    return status;
  }
  WriteShared(volume->TotalSectors, static_cast<ULONG>(bytes * SectorBytes));
  WriteShared(volume->FreeSectors, static_cast<ULONG>(volume->TotalSectors));
  if (header->SnapshotCount == 0) return STATUS_SUCCESS;  // nothing in use yet
  status = ReadEngineSectors(device, header->SpaceBitmapSector, bytes, volume->SpaceBitmapBuffer);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    FreeSpaceBitmap(volume);
    return status;
  }
  WriteShared(volume->FreeSectors,
              static_cast<ULONG>(RtlNumberOfClearBits(&volume->SpaceBitmap) * vh::kBlockSectors));
  return STATUS_SUCCESS;
}

NTSTATUS RebuildSpaceBitmap(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const vh::EngineHeader* header = volume->Header;
  if (header == nullptr || volume->SpaceBitmapBuffer == nullptr) return STATUS_INVALID_PARAMETER;
  auto* buffer = static_cast<PULONG>(
      ExAllocatePoolWithTag(NonPagedPool, volume->SpaceBitmapBytes, EnginePoolTag));
  auto* page = static_cast<PULONG>(snapshot_maps::AllocatePage());
  NTSTATUS status = STATUS_SUCCESS;
  if (buffer == nullptr || page == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  RTL_BITMAP references;
  if (NT_SUCCESS(status)) {
    RtlZeroMemory(buffer, volume->SpaceBitmapBytes);
    RtlInitializeBitMap(&references, buffer, volume->SpaceBitmapBytes * 8);
    if (header->SnapshotCount != 0)
      status = CollectReferences(device, header->BlockMapFirst, page, &references);
  }
  for (ULONG i = 0; i < vh::kSlotCount && NT_SUCCESS(status); ++i) {
    const vh::SnapshotSlot& slot = header->Slots[i];
    if (slot.Used != 1 || slot.Number == 0 || slot.Number >= header->SnapshotCount) continue;
    status = CollectReferences(device, slot.SavedMapSector, page, &references);
  }
  // Only a complete scan replaces the bitmap: a partial one would give
  // away blocks the unread maps still name.
  if (NT_SUCCESS(status)) {
    RtlCopyMemory(volume->SpaceBitmapBuffer, buffer, volume->SpaceBitmapBytes);
    snapshot_maps::CountFreeSpace(volume);
  } else {
    LogFailure("SNAP %08x\n", status);
  }
  snapshot_maps::FreePool(buffer);
  snapshot_maps::FreePool(page);
  return status;
}

NTSTATUS BuildRedirectBitmaps(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // The bitmaps are rebuilt, perhaps reallocated: no rewrite trusts them
  // meanwhile. The marks are read back from the live map (a scan may stop
  // short of its end), so no slot's area is known to hold them.
  CloseDirectRewrites(volume);
  volume->StampedSlot = 0;
  const vh::EngineHeader* header = volume->Header;
  // The map's sector count; a pair that spans every sector wraps to 0.
  const ULONGLONG mapSectors = header->BlockMapLast < header->BlockMapFirst
                                   ? 0
                                   : header->BlockMapLast - header->BlockMapFirst + 1;
  if (mapSectors == 0 || mapSectors > MaxRedirectBytes / RedirectBytesPerMapSector) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    FreeRedirectBitmaps(volume);
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG bytes = static_cast<ULONG>(mapSectors * RedirectBytesPerMapSector);
  NTSTATUS status = PrepareBitmap(&volume->MarkedBlocksBuffer, &volume->MarkedBlocksBytes,
                                  &volume->MarkedBlocks, bytes);
  if (NT_SUCCESS(status)) {
    status = PrepareBitmap(&volume->SavedBlocksBuffer, &volume->SavedBlocksBytes,
                           &volume->SavedBlocks, bytes);
  }
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    FreeRedirectBitmaps(volume);
    return status;
  }
  if (header->SnapshotCount == 0) return STATUS_SUCCESS;  // the live map is all zero

  auto* page =
      static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, vh::kBlockBytes, EnginePoolTag));
  if (page == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    FreeRedirectBitmaps(volume);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  bool stop = false;
  for (ULONGLONG first = 0; first < mapSectors && !stop && NT_SUCCESS(status);
       first += vh::kMapPageSectors) {
    // A map that ends inside a page is read only as far as it goes.
    ULONGLONG left = mapSectors - first;
    ULONG sectors = left < vh::kMapPageSectors ? static_cast<ULONG>(left) : vh::kMapPageSectors;
    status = ReadEngineSectors(device, header->BlockMapFirst + first, sectors * SectorBytes, page);
    if (NT_SUCCESS(status)) {
      ULONG firstBlock = static_cast<ULONG>(first / vh::kMapPageSectors * vh::kMapPageEntries);
      status =
          MarkPageEntries(volume, page, sectors * (SectorBytes / sizeof(ULONG)), firstBlock, &stop);
    }
  }
  ExFreePoolWithTag(page, EnginePoolTag);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    FreeRedirectBitmaps(volume);
  }
  return status;
}

void FreeVolumeEngineState(PVolumeFilterExtension volume) {
  CloseDirectRewrites(volume);
  FreeRedirectBitmaps(volume);
  FreeSpaceBitmap(volume);
  if (volume->Header != nullptr) ExFreePoolWithTag(volume->Header, EnginePoolTag);
  volume->Header = nullptr;
  // A header loaded again is the disk's own.
  ForgetDiskNote(volume);
  NoteEngineAreaChanged(volume);
}

NTSTATUS CheckLoadedHeader(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) return STATUS_INVALID_PARAMETER;
  vh::EngineHeader* header = volume->Header;
  const UCHAR count = header->SnapshotCount;
  bool repaired = FreeUncountedSlots(header) != FALSE;
  // A removal cut after its commit goes on from its gap as it would have,
  // a sector at a time: a whole header written over the gap could leave a
  // rollback record naming the snapshot after its own.
  const ULONG gap = LoneGap(header);
  auto* walk = gap != 0 ? static_cast<HeaderWalk*>(ExAllocatePoolWithTag(
                              NonPagedPool, sizeof(HeaderWalk), EnginePoolTag))
                        : nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  if (walk != nullptr) {
    LogFailure("SNAP %08x %08x\n", count, count - 1);
    RtlCopyMemory(&walk->Start, header, vh::kEngineHeaderBytes);
    walk->Slot = WalkNoSlot;
    walk->Number = gap;
    walk->UsedOnly = 1;
    status = WalkHeader(device, walk);
  } else if (RepairHeaderInvariants(header) || repaired) {
    LogFailure("SNAP %08x %08x\n", count, header->SnapshotCount);
    status = WriteHeader(device);
  }
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  return status;
}

NTSTATUS ReclaimUnnamedBlocks(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr || volume->SpaceBitmapBuffer == nullptr ||
      volume->Header->SnapshotCount == 0) {
    return STATUS_SUCCESS;
  }
  const ULONG before = volume->FreeSectors;
  NTSTATUS status = RebuildSpaceBitmap(device);
  if (NT_SUCCESS(status) && volume->FreeSectors != before) {
    LogFailure("FREE %08x\n", volume->FreeSectors - before);
    status = WriteSpaceBitmap(device);
    if (NT_SUCCESS(status)) status = FlushLowerDevice(device);
  }
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  return status;
}

NTSTATUS WriteHeader(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  NTSTATUS status = BeginHeaderWrite(device);
  if (NT_SUCCESS(status)) status = WriteHeaderPart(device, volume->Header, 1, HeaderSectors - 1);
  if (NT_SUCCESS(status)) status = WriteHeaderPart(device, volume->Header, 0, 1);
  // The whole header from memory is on disk, whatever failed before.
  if (NT_SUCCESS(status)) volume->HeaderRewrite = HeaderRewriteNone;
  return status;
}

NTSTATUS SettleHeader(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  if (volume->HeaderRewrite == HeaderRewriteWalk) status = RunWalk(device);
  if (NT_SUCCESS(status) && volume->HeaderRewrite == HeaderRewriteSlotsFirst)
    status = WriteHeader(device);
  if (NT_SUCCESS(status) && volume->HeaderRewrite == HeaderRewriteCommitFirst) {
    status = BeginHeaderWrite(device);
    if (NT_SUCCESS(status)) status = WriteHeaderPart(device, volume->Header, 0, 1);
    if (NT_SUCCESS(status)) status = WriteHeaderPart(device, volume->Header, 1, HeaderSectors - 1);
    if (NT_SUCCESS(status)) volume->HeaderRewrite = HeaderRewriteNone;
  }
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  return status;
}

void NoteHeaderTakenBack(PVolumeFilterExtension volume) {
  volume->HeaderRewrite = HeaderRewriteCommitFirst;
}

NTSTATUS WalkHeader(PDEVICE_OBJECT device, HeaderWalk* walk) {
  PVolumeFilterExtension volume = VolumeOf(device);
  ForgetWalk(volume);
  volume->Walk = walk;
  walk->Forward = 1;
  walk->At = 1;
  BuildWalkHeader(*walk, WalkAllSteps, volume->Header, nullptr);
  volume->HeaderRewrite = HeaderRewriteWalk;
  return RunWalk(device);
}

void TakeBackWalk(PVolumeFilterExtension volume) {
  if (volume->Walk == nullptr) return;
  RtlCopyMemory(volume->Header, &volume->Walk->Start, vh::kEngineHeaderBytes);
  volume->Walk->Forward = 0;
}

void ForgetDiskNote(PVolumeFilterExtension volume) {
  ForgetWalk(volume);
  volume->HeaderRewrite = HeaderRewriteNone;
  volume->BootAreaUnsure = 0;
}

NTSTATUS WriteHeaderSlots(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const UCHAR note = volume->HeaderRewrite;
  const NTSTATUS status = WriteHeaderPart(device, volume->Header, 1, HeaderSectors - 1);
  // Tidying only: under a count of 0 nothing reads what it leaves.
  volume->HeaderRewrite = note;
  return status;
}

NTSTATUS WriteCommitSector(PDEVICE_OBJECT device) {
  NTSTATUS status = BeginHeaderWrite(device);
  return NT_SUCCESS(status) ? WriteHeaderPart(device, VolumeOf(device)->Header, 0, 1) : status;
}

NTSTATUS WriteHeaderCopy(PDEVICE_OBJECT device, const vh::EngineHeader* copy) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const bool sure = volume->HeaderRewrite == HeaderRewriteNone;
  // Part of the copy may land.
  NoteHeaderUnsure(volume);
  NTSTATUS status =
      WriteEngineSectors(device, volume->Header->HeaderSector, vh::kEngineHeaderBytes, copy);
  if (NT_SUCCESS(status)) {
    // A flush that fails is sent once more, as every commit's is.
    status = FlushLowerDevice(device);
    if (!NT_SUCCESS(status)) status = FlushLowerDevice(device);
  }
  if (NT_SUCCESS(status) && sure) volume->HeaderRewrite = HeaderRewriteNone;
  return Failed(volume, status);
}

NTSTATUS WriteSpaceBitmap(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume->SpaceBitmapBuffer == nullptr) return STATUS_INVALID_PARAMETER;
  return WriteEngineSectors(device, volume->Header->SpaceBitmapSector, volume->SpaceBitmapBytes,
                            volume->SpaceBitmapBuffer);
}

NTSTATUS WriteMapPages(PDEVICE_OBJECT device, ULONGLONG mapFirst, ULONG page, ULONG length,
                       const void* pages) {
  return WriteEngineSectors(
      device, mapFirst + static_cast<ULONGLONG>(page) * snapshot_maps::PageSectors, length, pages);
}

NTSTATUS WriteSavedCopies(PDEVICE_OBJECT device, ULONG spaceBlock, ULONG blocks, const void* data) {
  return WriteEngineSectors(
      device,
      VolumeOf(device)->Header->SpaceFirst + static_cast<ULONGLONG>(spaceBlock) * vh::kBlockSectors,
      blocks * vh::kBlockBytes, data);
}

NTSTATUS CommitCopies(PDEVICE_OBJECT device, const StagedCopies& staged, bool* mapSent) {
  NTSTATUS status = WriteTakenBitmapSectors(device, staged);
  if (NT_SUCCESS(status)) status = FlushLowerDevice(device);
  *mapSent = NT_SUCCESS(status);
  if (NT_SUCCESS(status)) status = WriteChangedMapSectors(device, staged);
  if (NT_SUCCESS(status)) status = FlushLowerDevice(device);
  return status;
}

NTSTATUS WriteBootImages(PDEVICE_OBJECT device, const UCHAR* loader, const UCHAR* backup) {
  const vh::EngineHeader* header = VolumeOf(device)->Header;
  NTSTATUS status =
      WriteEngineSectors(device, header->LoaderImageSector, vh::kBootImageBytes, loader);
  if (NT_SUCCESS(status) && backup != nullptr)
    status = WriteEngineSectors(device, header->BootBackupSector, vh::kBootImageBytes, backup);
  if (NT_SUCCESS(status)) {
    status = FlushLowerDevice(device);
    if (!NT_SUCCESS(status)) status = FlushLowerDevice(device);
  }
  return status;
}
