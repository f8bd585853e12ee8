// The engine's shared state: its device extensions, the records that hang
// off them, the constants and the failure log. Private to the engine: each
// unit declares what it offers in its own header (dispatch.h, engine_io.h,
// ...); hosts see only vh/engine/engine_entry.h.
#pragma once

#include "vh_kernel.h"
#include "vh/records.h"

// One pool tag for all of the engine's memory and remove locks: "qvrl".
constexpr ULONG EnginePoolTag = 0x6C727671;
// Every failure line reads "ERROR:QVR (<line>): <module> ...".
#define EngineLogTag "QVR"
// Logs a failure: the fixed prefix, the tag and the line of the call, then
// the module tag and values that `format` gives ("SNAP %08x\n", status).
#define LogFailure(format, ...) \
  DbgPrint("ERROR:%s (%d): " format, EngineLogTag, __LINE__, ##__VA_ARGS__)
// The same for a helper that logs on its caller's behalf and is given the
// caller's line.
#define LogFailureAt(line, format, ...) \
  DbgPrint("ERROR:%s (%d): " format, EngineLogTag, (line), ##__VA_ARGS__)

// Device kinds, the first field of every extension.
enum EngineDeviceKind : ULONG {
  KindVolumeUnset = 0,
  KindControl = 1,
  KindMount = 3,
  KindPrimaryVolume = 4,
  KindOtherVolume = 6,
  KindRawDisk = 7,
};

// Counted wide strings with room for 260 bytes inside the extension.
constexpr USHORT EngineNameBytes = 260;

struct DriverExtension {
  WCHAR RegistryPath[128];
  vh::EngineParameters EngineParameters;
  KMUTEX EngineLock;  // level 1; the one engine lock
  // Its holder (ReadShared/WriteShared: others only ask whether they hold
  // it) and how often the holder took it.
  PKTHREAD EngineLockOwner;
  ULONG EngineLockDepth;
  // The boot reinitialisation has pinned the system files and switched the
  // primary volume's protection on; a primary volume that arrives later is
  // protected at its arrival. ReadShared/WriteShared.
  UCHAR BootFinished;
};

struct VolumeFilterExtension {
  ULONG Kind;
  UCHAR Hotplug;
  PDEVICE_OBJECT LowerDevice;   // the device this filter is attached to
  PDEVICE_OBJECT TargetDevice;  // the physical device handed to AddDevice
  UNICODE_STRING DeviceName;    // upper case
  WCHAR DeviceNameBuffer[EngineNameBytes / sizeof(WCHAR)];
  UNICODE_STRING DosName;  // "\??\X:"
  WCHAR DosNameBuffer[EngineNameBytes / sizeof(WCHAR)];
  WCHAR DriveLetter;
  vh::EngineHeader* Header;  // the live 64 KB header, or none
  // Moves on after every write of the engine area and whenever the header
  // is loaded or dropped (NoteEngineAreaChanged): the map sectors a
  // snapshot drive keeps are good only while it has not moved.
  // Interlocked increments; read through ReadShared.
  LONG EngineAreaGeneration;
  // Boot-sector geometry (ReadBootSectorGeometry).
  ULONG FileSystemKind;  // vh::kFileSystemNtfs or vh::kFileSystemFat32
  ULONG BytesPerSector;
  ULONG SectorsPerCluster;
  ULONG DataStartSector;  // volume sector of cluster 0
  ULONGLONG TotalVolumeSectors;
  // Space bitmap (one bit per space block) and the block bitmaps built from
  // the live map (one bit per volume block); each buffer with its bytes.
  PULONG SpaceBitmapBuffer;
  ULONG SpaceBitmapBytes;
  RTL_BITMAP SpaceBitmap;
  PULONG MarkedBlocksBuffer;
  ULONG MarkedBlocksBytes;
  RTL_BITMAP MarkedBlocks;
  PULONG SavedBlocksBuffer;
  ULONG SavedBlocksBytes;
  RTL_BITMAP SavedBlocks;
  // What the last create left, so the next one copies only what changed
  // since: while StampedSlot is nonzero, the saved-map area of free slot
  // StampedSlot - 1 holds exactly the stamps of MarkedBlocks, and so does
  // every page of the live map whose bit in LivePagesWritten is clear (the
  // worker sets a page's bit before it writes any of its sectors). Set only
  // by a create that finished; 0 after anything else that may change the
  // marks, the live map or the slots' areas (a load or rebuild of the
  // block bitmaps, a reset, a repaired create, a failed create).
  // Changed only under the serialisation rule (Locks, docs/engine-on-disk.md).
  ULONG StampedSlot;
  // The disk may not hold what memory holds: the header (HeaderRewrite
  // says in which order it goes down again, HeaderRewriteOrder), and sectors
  // 0-4 of disk 0 may not be what the header's rollback record calls for
  // (BootAreaUnsure). Noted before the first transfer of any header or
  // boot-sector write (a write that landed before a flush that failed looks
  // the same as one that did not), cleared only once both are known
  // durable. Until SettleEngineDisk writes both from memory, the worker
  // lets no write reach the volume (DiskUnsure). Changed only under the
  // serialisation rule.
  UCHAR HeaderRewrite;
  UCHAR BootAreaUnsure;
  struct HeaderWalk* Walk;  // while HeaderRewrite is HeaderRewriteWalk
  PULONG LivePagesWrittenBuffer;
  ULONG LivePagesWrittenBytes;
  RTL_BITMAP LivePagesWritten;
  ULONG FreeSectors;  // space sectors, in whole blocks; ReadShared/WriteShared (status reads it
                      // unlocked)
  ULONG TotalSectors;
  // Worker handshake (the worker parks between requests while PauseFlag is
  // set; both events are notification events, each cleared by its waiter).
  PKTHREAD WorkerThread;  // referenced thread object
  UCHAR StopFlag;         // StopDiscard: end and discard every snapshot; StopKeep: end only
  UCHAR PauseFlag;
  KEVENT ResumeEvent;
  KEVENT PausedEvent;
  // Start-up, PnP and the write path.
  IO_REMOVE_LOCK RemoveLock;  // tag "qvrl"; PnP, power and device control
  ULONG PnpState;             // EnginePnpState
  ULONG EngineMode;           // EngineModeOff, ...Tracking, ...Temporary
  KEVENT PagingEvent;         // synchronisation; serialises paging notifications
  LONG PagingCount;           // paging files on the volume
  UCHAR ProtectionActive;     // writes are intercepted only while set; ReadShared/WriteShared
  UCHAR ArrivalInProgress;    // from AddDevice until the arrival ran; ReadShared/WriteShared
  ULONG DeviceNumber;         // primary protected volume only
  ULONG PartitionNumber;
  KEVENT WakeEvent;                          // synchronisation; set when a write is queued
  LIST_ENTRY WriteQueue;                     // IRPs through Tail.Overlay.ListEntry
  KSPIN_LOCK WriteQueueLock;                 // taken alone, only to insert and remove
  UCHAR WriteQueueClosed;                    // under WriteQueueLock: the worker's last round ran
  struct PassThroughChunk* PassThroughList;  // null = empty; only grows
  struct RunTableChunk* ExcludedRuns;        // while an exclusion request runs
  struct RunTableChunk* FreeRuns;            // while a create request runs
  // Blocks written between the start of the free-cluster collection and the
  // snapshot: the collection saw them free, but they hold data by then.
  // The worker sets bits while WatchWrites is 1; TakeSnapshot reads them.
  PULONG WrittenBlocksBuffer;
  ULONG WrittenBlocksBytes;
  RTL_BITMAP WrittenBlocks;
  UCHAR WatchWrites;  // read and written through ReadShared/WriteShared
  // Temporary mode (under WriteQueueLock): free runs left for redirection
  // and the translation of redirected home sectors.
  struct FreeRunChunk* FreeRunList;
  struct TranslationChunk* TranslationList;
  LIST_ENTRY TemporaryHeld;  // requests held while the switch finishes
  UCHAR TemporaryHolding;
  // Snapshot drives (Kind 3) only: the drive's own state.
  struct MountDrive* Mount;
  // A create runs (from its first check to its end, outside the lock for
  // the free-space collection): another create, a delete, a stop or a
  // switch to temporary mode is refused busy. Set and cleared under
  // EngineLock.
  UCHAR ChangeInProgress;
  // The space-file guard switched the engine off: no create switches it on.
  UCHAR ProtectionRefused;
  // Rewrites of blocks whose copy is durable go down in the writer's thread
  // (SendRewriteDown). RewriteLock (a spin lock, taken alone) guards the
  // SavedBlocks bits against the worker's changes (it sets a bit only once
  // the block's map entry is durable) and the direct path's state. Only the worker
  // opens the path, in a state it has checked; everything that changes the
  // maps, the bitmaps or the mode closes it first (CloseDirectRewrites)
  // and waits for the rewrites already sent.
  KSPIN_LOCK RewriteLock;
  UCHAR DirectRewritesOpen;
  LONG DirectRewritesInFlight;
  KEVENT DirectRewritesDrained;  // notification; set when none is in flight
};
using PVolumeFilterExtension = VolumeFilterExtension*;

// Values of StopFlag. A volume that leaves (PnP removal) keeps its
// snapshots on disk for the next boot; only a stop request discards them.
enum EngineStop : UCHAR { StopNone = 0, StopDiscard = 1, StopKeep = 2 };
// How a header the disk may not hold goes down again. Slots first is the
// header's own order, for a header that went forward; a header taken back
// to what it was before a failed commit goes commit sector first, since
// the disk may hold slots that only the newer count makes sense of. A
// removal (or the closing of a gap a cut removal left) is a walk of its
// own, one sector at a time (HeaderWalk): neither order keeps a rollback
// record on its snapshot from every state of it.
enum HeaderRewriteOrder : UCHAR {
  HeaderRewriteNone = 0,
  HeaderRewriteSlotsFirst = 1,
  HeaderRewriteCommitFirst = 2,
  HeaderRewriteWalk = 3
};

// Whether the disk may hold another header or boot area than memory.
inline bool DiskUnsure(const VolumeFilterExtension* volume) {
  return volume->HeaderRewrite != HeaderRewriteNone || volume->BootAreaUnsure != 0;
}

// A removal's header writes: the removed slot freed, each slot above it
// moved down one number, the rollback record following its snapshot, then
// the whole header with the new count; or, from a header a cut left with
// one number missing (Slot is WalkNoSlot), the same from the gap on. Each
// step writes one sector (the last but one: the slots) and is flushed
// before the next, so the disk holds the header after step At - 1 or after
// step At, and every one of those headers reads, by the load's repair and
// by a reader that does not repair, as before the removal or after it,
// with the record naming the same snapshot. A walk that cannot go on goes
// back the same way (Forward 0), so that from any step the disk again
// holds Start.
constexpr ULONG WalkNoSlot = 0xFFFFFFFF;
constexpr ULONG WalkAllSteps = 0xFFFFFFFF;
struct HeaderWalk {
  vh::EngineHeader Start;
  ULONG Slot;
  ULONG Number;    // the number left without a slot
  UCHAR UsedOnly;  // unused slots keep their numbers
  UCHAR Forward;   // memory holds the header after the last step; else Start
  ULONG At;        // 1 .. steps + 1
};

enum EngineMode : ULONG { EngineModeOff = 0, EngineModeTracking = 1, EngineModeTemporary = 2 };
enum EnginePnpState : ULONG {
  PnpStopped = 0,
  PnpStarted = 1,
  PnpStopPending = 2,
  PnpRemovePending = 3,
  PnpSurpriseRemoved = 4,
  PnpRemoved = 5,
};

// The control device's extension.
struct ControlExtension {
  ULONG Kind;  // KindControl
  ULONG Size;
  ULONG Flags;  // bit 0 set
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT ControlDevice;
  vh::MountTable* MountTable;  // non-paged, zero-filled
  HANDLE GuardThreadHandle;    // the space-file guard
  PKTHREAD GuardThread;        // referenced thread object
  KEVENT GuardEvent;           // notification; set only to end the guard
  UCHAR ResetEngine;           // 1 = every worker resets its engine and ends
};

// Pass-through range list: chunks of inclusive volume-sector ranges.
constexpr ULONG PassThroughChunkRanges = 1022;
struct PassThroughChunk {
  PassThroughChunk* Next;
  ULONG Count;
  ULONG First[PassThroughChunkRanges];
  ULONG Last[PassThroughChunkRanges];
};

// Chunked run table {first cluster, cluster count} (free clusters of a
// snapshot, clusters of an excluded file).
#pragma pack(push, 1)
struct ClusterRun {
  ULONGLONG FirstCluster;
  ULONG ClusterCount;
};
#pragma pack(pop)
static_assert(sizeof(ClusterRun) == 12, "runs are 12 bytes");
constexpr ULONG RunTableChunkRuns = 10240;
struct RunTableChunk {
  RunTableChunk* Next;
  ULONG ChunkCount;  // chunks in the chain, the same in every chunk
  ULONG Used;
  ClusterRun Runs[RunTableChunkRuns];
};

// Driver-wide lookaside list of 16,384-byte entries (temporary-mode splits).
constexpr ULONG EngineLookasideEntryBytes = 16384;

// A device's volume-filter extension (none for a null device). Every engine
// device's extension starts with the same kind field, so callers check Kind.
inline PVolumeFilterExtension VolumeOf(PDEVICE_OBJECT device) {
  return device ? static_cast<PVolumeFilterExtension>(device->DeviceExtension) : nullptr;
}

// Flags and the mode that one thread sets while others test them between
// waits or at DISPATCH_LEVEL (stop, pause, the engine mode): whole-value
// atomic reads and writes, never torn and never cached.
template <typename T>
inline T ReadShared(const T& value) {
  return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void WriteShared(T& value, T newValue) {
  __atomic_store_n(&value, newValue, __ATOMIC_RELEASE);
}
// Sets `value` to `newValue` only while it still holds `expected`: a flag
// or mode given back only if no one changed it since. True when it was set.
template <typename T>
inline bool CompareExchangeShared(T& value, T expected, T newValue) {
  return __atomic_compare_exchange_n(&value, &expected, newValue, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}
