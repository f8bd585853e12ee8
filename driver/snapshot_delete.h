// Snapshot deletion, the oldest-drop, the reset and block release.
#pragma once

#include "engine.h"

NTSTATUS FreeReleasedBlocks(PDEVICE_OBJECT volume);
NTSTATUS DropOldestSnapshot(PDEVICE_OBJECT volume);
NTSTATUS DeleteSnapshotSlot(PDEVICE_OBJECT volume, ULONG number);
// Every snapshot discarded. Its status is its commit's (the commit sector
// with a count of 0): once that is durable the reset has happened, and the
// rest only tidies up. A commit that fails leaves every snapshot listed, in
// memory as on disk.
NTSTATUS ResetEngine(PDEVICE_OBJECT volume);
// A middle delete cut before its commit leaves the snapshot listed and the
// next older map naming copies merged from it: each such entry goes back
// to 0 (both maps naming one copy happens in no other state). At load.
NTSTATUS UndoUnfinishedMerges(PDEVICE_OBJECT volume);
