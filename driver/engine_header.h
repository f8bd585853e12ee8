// The engine header and the "Parameter" record: the record from the service
// key, the volume's boot-sector geometry, the header's validation and the
// repair of its invariants in memory. Loading and writing the engine area:
// engine_metadata.h.
#pragma once

#include "engine.h"

NTSTATUS ReadRegistryValue(PUNICODE_STRING registryPath, vh::EngineParameters* destination);
NTSTATUS ReadBootSectorGeometry(PDEVICE_OBJECT volume);
BOOLEAN ValidateEngineHeader(const vh::EngineHeader* header);
// The header's invariants (used slots numbered densely 1 .. count - 1, one
// slot per number, none at or above the count) restored in memory: slots
// the commit sector does not count are freed, gaps a cut removal left are
// closed. True when anything changed.
BOOLEAN RepairHeaderInvariants(vh::EngineHeader* header);
// Its first part alone: used slots the count does not cover, and second
// claims on a number, freed.
BOOLEAN FreeUncountedSlots(vh::EngineHeader* header);
// The one number below the count without its slot (a removal cut after its
// commit), or 0 when there is none or more than one.
ULONG LoneGap(const vh::EngineHeader* header);
// Unused slots above a removed number follow the renumbering (their numbers
// mean nothing; they follow as they always did).
void CloseUnusedNumberGap(vh::EngineHeader* header, ULONG removed);

// What one step of a walk writes: header sectors FirstSector onwards.
struct HeaderWalkStep {
  ULONG FirstSector;
  ULONG Sectors;
};
// Builds in `out` the header after the first `steps` steps of `walk` from
// its Start (all of them when `steps` is at least their number), and in
// `last` the sectors that step `steps` writes. Returns the walk's number of
// steps.
ULONG BuildWalkHeader(const HeaderWalk& walk, ULONG steps, vh::EngineHeader* out,
                      HeaderWalkStep* last);
// The slot in use that holds snapshot `number`.
NTSTATUS FindSlotByNumber(const vh::EngineHeader* header, ULONG number, ULONG* index);
