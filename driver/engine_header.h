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
// The slot in use that holds snapshot `number`.
NTSTATUS FindSlotByNumber(const vh::EngineHeader* header, ULONG number, ULONG* index);
