// The engine's on-disk metadata, its one owner: where each table of the
// engine area lies (header, slots, live and saved maps, release list, space
// bitmap, saved copies, boot images), loading them, and every write to the
// area in its commit's order. No other unit writes engine sectors: the I/O
// paths and the snapshot operations change the header, the maps and the
// bitmaps in memory or in page buffers and hand them to the writes below.
#pragma once

#include "engine.h"

// Loading.
NTSTATUS LocateEngineHeader(PDEVICE_OBJECT volume, vh::EngineHeader* buffer);
NTSTATUS LoadEngineHeader(PDEVICE_OBJECT volume);
// The header's invariants restored on a loaded header (RepairHeaderInvariants),
// written back when repaired.
NTSTATUS CheckLoadedHeader(PDEVICE_OBJECT volume);
// Space blocks marked in use that no listed map names (a cut between the
// bitmap and the map) go back to the free pool, on disk too.
NTSTATUS ReclaimUnnamedBlocks(PDEVICE_OBJECT volume);
NTSTATUS LoadSpaceBitmap(PDEVICE_OBJECT volume);
// Sets the space bitmap to exactly the saved copies the listed snapshots'
// maps reference, and FreeSectors from it; does not write it.
NTSTATUS RebuildSpaceBitmap(PDEVICE_OBJECT volume);
NTSTATUS BuildRedirectBitmaps(PDEVICE_OBJECT volume);
BOOLEAN IsValidMapEntry(PVolumeFilterExtension volume, ULONG entry);
// Engine sectors in either form of the area: at AreaBaseSector + n on the
// lower device, or through the header's extents when the base is 0.
NTSTATUS ReadEngineSectors(PDEVICE_OBJECT volume, ULONGLONG engineSector, ULONG length,
                           PVOID buffer);
// What a snapshot drive kept of the engine area is stale from here on.
inline void NoteEngineAreaChanged(PVolumeFilterExtension volume) {
  InterlockedIncrement(&volume->EngineAreaGeneration);
}
// Frees the header and every bitmap of the volume (no engine afterwards).
void FreeVolumeEngineState(PVolumeFilterExtension volume);

// The header's commits. Its first sector holds SnapshotCount, CountCopy,
// the newest descriptor and the rollback record: it is the commit sector.
// One sector lands whole or not at all; the header's 128 do not, and a
// disk cache may persist them in any order, so each part is flushed before
// the next goes down, and a part (or flush) that fails is sent once more.
// Every write notes the header unsure (HeaderRewrite) before its first
// transfer; only a write of the whole header from memory clears the note.
//
// A header commit: everything it names made durable, then the rest of the
// header (the slots: never live before the commit sector counts them),
// then the commit sector alone. A cut anywhere leaves the previous count
// with slots the load-time check can tell apart (CheckLoadedHeader).
NTSTATUS WriteHeader(PDEVICE_OBJECT device);
// The commit sector alone (count, CountCopy, the newest descriptor, the
// rollback record), after what it names.
NTSTATUS WriteCommitSector(PDEVICE_OBJECT device);
// The header but its commit sector (the slots and what follows them):
// tidying after a commit sector that lists no snapshot, where nothing reads
// them.
NTSTATUS WriteHeaderSlots(PDEVICE_OBJECT device);
// A whole header from a copy (the client's fields merged into it), in one
// transfer, flushed. Written, the caller takes the copy's fields into
// memory.
NTSTATUS WriteHeaderCopy(PDEVICE_OBJECT device, const vh::EngineHeader* copy);

// A removal's commit, or the closing of a gap: `walk` (Start, Slot, Number
// and UsedOnly filled in; the volume owns it from here) run from Start to
// its end a sector at a time, memory holding the end. Failed, the walk
// stays noted where the disk may be.
NTSTATUS WalkHeader(PDEVICE_OBJECT device, HeaderWalk* walk);
// After a failed walk: memory back to its Start, and the walk noted to go
// back there from where the disk may be.
void TakeBackWalk(PVolumeFilterExtension volume);
// After a failed commit whose caller put the header in memory back as it
// was: whatever of the newer header landed, the old one goes down again
// commit sector first (the disk may hold the newer commit sector over slots
// of either kind).
void NoteHeaderTakenBack(PVolumeFilterExtension volume);
// The header part of settling (SettleEngineDisk): the header in memory
// written again in the order the note says (a walk on or back, slots
// first, commit sector first); nothing to do without the note.
NTSTATUS SettleHeader(PDEVICE_OBJECT device);
// A header dropped from memory takes its note with it.
void ForgetDiskNote(PVolumeFilterExtension volume);

// The whole space bitmap as it stands in memory.
NTSTATUS WriteSpaceBitmap(PDEVICE_OBJECT device);

// `length` bytes of one map table (the live map at BlockMapFirst, a saved
// map at its slot's SavedMapSector, the release list) from page `page`.
NTSTATUS WriteMapPages(PDEVICE_OBJECT device, ULONGLONG mapFirst, ULONG page, ULONG length,
                       const void* pages);

// The old contents of `blocks` blocks into space blocks `spaceBlock`
// onwards; unreferenced until a map names them.
NTSTATUS WriteSavedCopies(PDEVICE_OBJECT device, ULONG spaceBlock, ULONG blocks, const void* data);

// What a batch of first writes changed, staged for its commit once its
// copies are down: the sectors of the space bitmap holding its new bits
// (one flag byte per sector), and the live map sectors it holds (their
// place in the map, their entries as they are to be written, one flag
// byte each for those that changed).
struct StagedCopies {
  const UCHAR* bitmapChanged;
  ULONG bitmapSectors;
  const ULONGLONG* mapSector;
  const ULONG* entries;
  const UCHAR* changed;
  ULONG sectors;
};
// The batch's commit: its bitmap sectors, a flush, its changed map sectors
// (neighbours in one transfer each), a flush. Only then may the batch's
// writes go down. `mapSent`: the map sectors went down (failed or not, they
// may have landed and name the copies).
NTSTATUS CommitCopies(PDEVICE_OBJECT device, const StagedCopies& staged, bool* mapSent);

// The loader image with its parameters and, when `backup` is given, the
// backup of disk 0's own sectors, both durable before disk 0 changes.
NTSTATUS WriteBootImages(PDEVICE_OBJECT device, const UCHAR* loader, const UCHAR* backup);
