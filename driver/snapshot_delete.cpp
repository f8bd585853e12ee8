// Snapshots leaving the engine: a requested deletion, the oldest dropped
// under space pressure, everything discarded, and the blocks of the release
// list given back. Numbering stays dense (1 .. SnapshotCount) on every path.
// Requested deletions run under the engine lock with the worker paused; the
// oldest-drop also runs inside the worker during a write. PASSIVE_LEVEL.
//
// Order on disk: maps first, then the header (the commit point, written a
// sector at a time: CommitRemoval), then the space bitmap. The bitmap is rebuilt from the maps of
// the snapshots that remain, so a cut before it only leaves blocks in use that nothing needs, and
// the next rebuild gives them back; a block some listed map still names is never given away.
#include "bitmap_bits.h"
#include "direct_rewrites.h"
#include "engine_header.h"
#include "engine_io.h"
#include "engine_metadata.h"
#include "engine_state.h"
#include "rollback.h"
#include "snapshot_create.h"
#include "snapshot_delete.h"
#include "snapshot_maps.h"

using namespace snapshot_maps;

namespace {

// A pending rollback is cancelled when its snapshot goes (removed 0: all of
// them go): the pre-boot program comes off first, before the record
// (`programOff`). A program that will not come off (a second try reads
// disk 0 afresh) fails the operation before the header changed; the settle
// puts back what did come off.
NTSTATUS TakeRollbackOff(PDEVICE_OBJECT device, ULONG removed, bool* programOff) {
  const vh::EngineHeader* header = VolumeOf(device)->Header;
  *programOff = false;
  if (header->RollbackPending == 0 || (removed != 0 && header->RollbackTarget != removed))
    return STATUS_SUCCESS;
  NTSTATUS status = RemovePreBoot(device);
  if (!NT_SUCCESS(status)) status = RemovePreBoot(device);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    NTSTATUS back = SettleEngineDisk(device);
    if (!NT_SUCCESS(back)) LogFailure("SNAP %08x\n", back);
    return status;
  }
  *programOff = true;
  return STATUS_SUCCESS;
}

// The commit of a removal, a header walk (HeaderWalk): the removed slot
// freed first (the commit: from then on the listing has one gap), then each
// slot above it moved down one number in turn (the gap moves up by one),
// the record following its snapshot at once, then the whole header with the
// count. A record of the removed snapshot goes before all of it, after its
// program. Last, the bitmap rebuilt for the snapshots that remain.
//
// Its answer is what the disk holds: success once the whole header with
// the new count is durable (a failure of the bitmap after it is logged:
// the next load rebuilds it); otherwise the walk goes back the way it
// came, so memory and disk hold the header as it was, and a rollback to
// the removed snapshot goes back on with it.
NTSTATUS CommitRemoval(PDEVICE_OBJECT device, ULONG slot, ULONG number, bool usedOnly) {
  PVolumeFilterExtension volume = VolumeOf(device);
  auto* walk = static_cast<HeaderWalk*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(HeaderWalk), EnginePoolTag));
  if (walk == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  bool programOff = false;
  NTSTATUS status = TakeRollbackOff(device, number, &programOff);
  if (!NT_SUCCESS(status)) {
    FreePool(walk);
    return status;
  }
  RtlCopyMemory(&walk->Start, volume->Header, vh::kEngineHeaderBytes);
  walk->Slot = slot;
  walk->Number = number;
  walk->UsedOnly = usedOnly ? 1 : 0;
  status = WalkHeader(device, walk);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    TakeBackWalk(volume);
    NTSTATUS back = SettleEngineDisk(device);
    if (!NT_SUCCESS(back)) LogFailure("SNAP %08x\n", back);
    return status;
  }
  if (programOff) volume->BootAreaUnsure = 0;
  NTSTATUS rebuilt = RebuildSpaceBitmap(device);
  if (NT_SUCCESS(rebuilt)) rebuilt = WriteSpaceBitmap(device);
  if (!NT_SUCCESS(rebuilt)) LogFailure("SNAP %08x\n", rebuilt);
  return STATUS_SUCCESS;
}

// Merges page p of snapshot `number`'s map into the next older map where
// that one has no entry. Fails on an entry the check refuses.
NTSTATUS MergePage(PDEVICE_OBJECT device, ULONG p, const vh::SnapshotSlot& removed,
                   const vh::SnapshotSlot& older, PULONG removedPage, PULONG olderPage) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const ULONG length = PageLength(volume->Header, p);
  const ULONGLONG removedSector = removed.SavedMapSector + static_cast<ULONGLONG>(p) * PageSectors;
  const ULONGLONG olderSector = older.SavedMapSector + static_cast<ULONGLONG>(p) * PageSectors;
  NTSTATUS status = ReadEngineSectors(device, removedSector, length, removedPage);
  if (NT_SUCCESS(status)) status = ReadEngineSectors(device, olderSector, length, olderPage);
  if (!NT_SUCCESS(status)) return status;
  bool merged = false;
  for (ULONG j = 0; j < length / sizeof(ULONG); ++j) {
    const ULONG mine = removedPage[j];
    const ULONG theirs = olderPage[j];
    if (!IsValidMapEntry(volume, mine) || !IsValidMapEntry(volume, theirs)) {
      LogFailure("SNAP %08x %08x\n", mine, theirs);
      LogFailure("SNAP %08x %08x %I64d %I64d\n", p, j, removedSector * vh::kSectorBytes,
                 olderSector * vh::kSectorBytes);
      return STATUS_UNSUCCESSFUL;
    }
    // The older snapshot saw the block unchanged until this one: this
    // one's copy is its content too. Where the older map has its own entry,
    // that entry stands and this copy is no longer needed.
    if (IsSavedCopy(mine) && theirs == 0) {
      olderPage[j] = mine;
      merged = true;
    }
  }
  return merged ? WriteMapPages(device, older.SavedMapSector, p, length, olderPage)
                : STATUS_SUCCESS;
}

// Takes back what a merge put into the older page: entries naming the copy
// the newer page names for the same block. Restores read the same either
// way (the newer map names that copy); the older map keeps only its own.
bool UnmergeEntries(PULONG olderPage, const ULONG* newerPage, ULONG entries) {
  bool changed = false;
  for (ULONG j = 0; j < entries; ++j) {
    if (IsSavedCopy(newerPage[j]) && olderPage[j] == newerPage[j]) {
      olderPage[j] = 0;
      changed = true;
    }
  }
  return changed;
}

// Page p of the older map without the entries merged from the newer one.
NTSTATUS UnmergePage(PDEVICE_OBJECT device, ULONG p, ULONGLONG newerMap, ULONGLONG olderMap,
                     PULONG newerPage, PULONG olderPage) {
  const ULONG length = PageLength(VolumeOf(device)->Header, p);
  const ULONGLONG olderSector = olderMap + static_cast<ULONGLONG>(p) * PageSectors;
  NTSTATUS status = ReadEngineSectors(device, newerMap + static_cast<ULONGLONG>(p) * PageSectors,
                                      length, newerPage);
  if (NT_SUCCESS(status)) status = ReadEngineSectors(device, olderSector, length, olderPage);
  if (!NT_SUCCESS(status) || !UnmergeEntries(olderPage, newerPage, length / sizeof(ULONG)))
    return status;
  return WriteMapPages(device, olderMap, p, length, olderPage);
}

// The snapshot stays: the older map gets back to its own entries in its
// first `pages` pages (a page that failed too, in case part of it
// landed). What cannot be taken back now the next load does
// (UndoUnfinishedMerges).
void TakeBackMerges(PDEVICE_OBJECT device, ULONG slot, ULONG olderSlot, ULONG pages,
                    PULONG removedPage, PULONG olderPage) {
  const vh::EngineHeader* header = VolumeOf(device)->Header;
  for (ULONG p = 0; p < pages && removedPage != nullptr && olderPage != nullptr; ++p) {
    NTSTATUS undone = UnmergePage(device, p, header->Slots[slot].SavedMapSector,
                                  header->Slots[olderSlot].SavedMapSector, removedPage, olderPage);
    if (!NT_SUCCESS(undone)) LogFailure("SNAP %08x\n", undone);
  }
}

void FreeBitmapBuffer(PULONG* buffer, ULONG* bytes, PRTL_BITMAP bitmap) {
  FreePool(*buffer);
  *buffer = nullptr;
  *bytes = 0;
  RtlInitializeBitMap(bitmap, nullptr, 0);
}

}  // namespace

NTSTATUS UndoUnfinishedMerges(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  const vh::EngineHeader* header = volume != nullptr ? volume->Header : nullptr;
  // A merge goes from a slot into the slot one number below it.
  if (header == nullptr || header->SnapshotCount < 3) return STATUS_SUCCESS;
  auto* newerPage = static_cast<PULONG>(AllocatePage());
  auto* olderPage = static_cast<PULONG>(AllocatePage());
  NTSTATUS status = STATUS_SUCCESS;
  if (newerPage == nullptr || olderPage == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  const ULONG pages = MapPages(header);
  for (ULONG number = header->SnapshotCount - 2; number >= 1 && NT_SUCCESS(status); --number) {
    ULONG newer;
    ULONG older;
    status = FindSlotByNumber(header, number + 1, &newer);
    if (NT_SUCCESS(status)) status = FindSlotByNumber(header, number, &older);
    for (ULONG p = 0; p < pages && NT_SUCCESS(status); ++p) {
      status = UnmergePage(device, p, header->Slots[newer].SavedMapSector,
                           header->Slots[older].SavedMapSector, newerPage, olderPage);
    }
  }
  FreePool(newerPage);
  FreePool(olderPage);
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  return status;
}

NTSTATUS DropOldestSnapshot(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = SettleEngineDisk(device);
  if (NT_SUCCESS(status)) status = CompleteInterruptedSnapshot(device);
  if (!NT_SUCCESS(status)) return status;
  if (volume->Header->SnapshotCount <= 1) return ResetEngine(device);
  ULONG slot;
  status = FindSlotByNumber(volume->Header, 1, &slot);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    return status;
  }
  // Nothing is older than snapshot 1: its copies served it alone.
  return CommitRemoval(device, slot, 1, false);
}

NTSTATUS DeleteSnapshotSlot(PDEVICE_OBJECT device, ULONG number) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = SettleEngineDisk(device);
  if (NT_SUCCESS(status)) status = CompleteInterruptedSnapshot(device);
  if (!NT_SUCCESS(status)) return status;
  if (number == 1) return DropOldestSnapshot(device);
  ULONG slot;
  ULONG olderSlot = 0;
  status = FindSlotByNumber(volume->Header, number, &slot);
  if (NT_SUCCESS(status)) status = FindSlotByNumber(volume->Header, number - 1, &olderSlot);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    return status;
  }
  auto* removedPage = static_cast<PULONG>(AllocatePage());
  auto* olderPage = static_cast<PULONG>(AllocatePage());
  if (removedPage == nullptr || olderPage == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  // Merged pages name copies the removed map names too until the header
  // commits: both views stay exact if the power goes in between.
  const ULONG pages = MapPages(volume->Header);
  ULONG merging = 0;
  if (NT_SUCCESS(status)) {
    for (; merging < pages && NT_SUCCESS(status); ++merging) {
      status = MergePage(device, merging, volume->Header->Slots[slot],
                         volume->Header->Slots[olderSlot], removedPage, olderPage);
    }
  }
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    TakeBackMerges(device, slot, olderSlot, merging, removedPage, olderPage);
  }
  if (NT_SUCCESS(status)) {
    status = CommitRemoval(device, slot, number, true);
    // Failed, the removal was taken back whole: so is the merge, once the
    // disk is known to list the removed snapshot again. Until then the
    // older map needs the merged copies (the next load takes back what
    // is left: UndoUnfinishedMerges).
    if (!NT_SUCCESS(status) && !DiskUnsure(volume))
      TakeBackMerges(device, slot, olderSlot, pages, removedPage, olderPage);
  }
  FreePool(removedPage);
  FreePool(olderPage);
  return status;
}

NTSTATUS ResetEngine(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  // The bitmaps are cleared or freed: no rewrite trusts them meanwhile.
  CloseDirectRewrites(volume);
  volume->StampedSlot = 0;
  vh::EngineHeader* header = volume->Header;
  if (header->SnapshotCount == 0) {
    FreeBitmapBuffer(&volume->SpaceBitmapBuffer, &volume->SpaceBitmapBytes, &volume->SpaceBitmap);
    FreeBitmapBuffer(&volume->MarkedBlocksBuffer, &volume->MarkedBlocksBytes,
                     &volume->MarkedBlocks);
    FreeBitmapBuffer(&volume->SavedBlocksBuffer, &volume->SavedBlocksBytes, &volume->SavedBlocks);
    return STATUS_SUCCESS;
  }
  NTSTATUS status = SettleEngineDisk(device);
  if (!NT_SUCCESS(status)) return status;
  bool programOff = false;
  status = TakeRollbackOff(device, 0, &programOff);
  if (!NT_SUCCESS(status)) return status;
  // The commit: the commit sector alone, with a count of 0. Until it is
  // durable every snapshot is still listed on disk, so nothing of theirs
  // changes before it; if it cannot be written they stay listed, in memory
  // and on disk (the commit sector settled from memory), a rollback stays
  // scheduled (its program back on), and the engine goes on protecting
  // them.
  const UCHAR count = header->SnapshotCount;
  const UCHAR countCopy = header->CountCopy;
  const UCHAR pending = header->RollbackPending;
  const UCHAR target = header->RollbackTarget;
  header->SnapshotCount = 0;
  header->CountCopy = 0;
  header->RollbackPending = 0;
  header->RollbackTarget = 0;
  const NTSTATUS committed = WriteCommitSector(device);
  if (!NT_SUCCESS(committed)) {
    LogFailure("SNAP %08x\n", committed);
    header->SnapshotCount = count;
    header->CountCopy = countCopy;
    header->RollbackPending = pending;
    header->RollbackTarget = target;
    NoteHeaderTakenBack(volume);
    NTSTATUS back = SettleEngineDisk(device);
    if (!NT_SUCCESS(back)) LogFailure("SNAP %08x\n", back);
    return committed;
  }
  // A count of 0 on disk lists nothing, and no record: the disk holds all
  // that is ever read of the header, and the boot sectors are the
  // machine's own.
  volume->HeaderRewrite = HeaderRewriteNone;
  if (programOff) volume->BootAreaUnsure = 0;
  // Once it lists no snapshot, whatever the slots, the maps and the bitmap
  // still hold on disk is never read: the next load frees the slots, and
  // the next first snapshot rewrites the live map whole and starts from a
  // clear bitmap. What follows only tidies up; its failures are logged.
  for (vh::SnapshotSlot& slot : header->Slots) FreeSlot(&slot);
  status = WriteHeaderSlots(device);
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  if (volume->SpaceBitmapBuffer != nullptr) RtlClearAllBits(&volume->SpaceBitmap);
  if (volume->MarkedBlocksBuffer != nullptr) RtlClearAllBits(&volume->MarkedBlocks);
  if (volume->SavedBlocksBuffer != nullptr) RtlClearAllBits(&volume->SavedBlocks);
  status = WriteSpaceBitmap(device);
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  PVOID page = AllocatePage();
  if (page == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_SUCCESS;
  }
  RtlZeroMemory(page, PageBytes);
  const ULONG pages = MapPages(header);
  for (ULONG p = 0; p < pages; ++p) {
    status = WriteMapPages(device, header->BlockMapFirst, p, PageLength(header, p), page);
    if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  }
  FreePool(page);
  return STATUS_SUCCESS;
}

NTSTATUS FreeReleasedBlocks(PDEVICE_OBJECT device) {
  PVolumeFilterExtension volume = VolumeOf(device);
  if (volume == nullptr || volume->Header == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS settled = SettleEngineDisk(device);
  if (!NT_SUCCESS(settled)) return settled;
  vh::EngineHeader* header = volume->Header;
  if (header->ReinitPending == 0) {
    LogFailure("SNAP %08x\n", 0);
    return STATUS_SUCCESS;
  }
  if (volume->SpaceBitmapBuffer == nullptr) {
    NTSTATUS status = LoadSpaceBitmap(device);
    if (!NT_SUCCESS(status)) return status;
  }
  auto* page = static_cast<PULONG>(AllocatePage());
  if (page == nullptr) {
    LogFailure("SNAP %08x\n", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = STATUS_SUCCESS;
  ULONG released = 0;
  const ULONG pages = MapPages(header);
  for (ULONG p = 0; p < pages && NT_SUCCESS(status); ++p) {
    const ULONG length = PageLength(header, p);
    const ULONGLONG sector = header->ReleaseListSector + static_cast<ULONGLONG>(p) * PageSectors;
    status = ReadEngineSectors(device, sector, length, page);
    for (ULONG j = 0; j < length / sizeof(ULONG) && NT_SUCCESS(status); ++j) {
      if (!IsValidMapEntry(volume, page[j])) {
        LogFailure("SNAP %08x\n", page[j]);
        status = STATUS_UNSUCCESSFUL;
      } else if (IsSavedCopy(page[j])) {
        status = ClearBitmapBit(&volume->SpaceBitmap, SpaceBlockOf(page[j]));
        released += vh::kBlockSectors;
      }
    }
    if (NT_SUCCESS(status)) {
      RtlZeroMemory(page, length);
      status = WriteMapPages(device, header->ReleaseListSector, p, length, page);
    }
  }
  FreePool(page);
  if (!NT_SUCCESS(status)) {
    LogFailure("SNAP %08x\n", status);
    return status;
  }
  LogFailure("FREE %08x\n", released);
  status = WriteSpaceBitmap(device);
  if (NT_SUCCESS(status)) {
    header->ReinitPending = 0;
    header->ReclaimPending = 0;
    status = WriteHeader(device);
  }
  CountFreeSpace(volume);
  if (!NT_SUCCESS(status)) LogFailure("SNAP %08x\n", status);
  return status;
}
