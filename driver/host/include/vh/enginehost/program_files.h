// A program on the hosted machine writing and reading a file of the
// protected volume. Its data takes the road a program's does on Windows:
// opened by name, through the file-system device at the top of the volume's
// stack, so every write passes the engine's filter (copy-on-write, or the
// temporary mode's redirection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vh/enginehost/engine_host.h"

namespace vh::enginehost {

// The bytes a program writes: a pattern of `seed`, so two writes with
// different seeds differ in every 512-byte sector.
std::vector<uint8_t> ProgramFileBytes(uint64_t bytes, uint32_t seed);

// Writes ProgramFileBytes(bytes, seed) to `path` ("\dir\name" on the
// protected volume) from offset 0. A missing file is made first, in one run
// of free clusters; an existing one must be large enough. On a kept machine
// the new file goes into its record, except while the engine runs the
// volume in temporary mode: then, as on Windows, where the file system's
// own metadata writes are redirected too, the file is gone at the restart.
NTSTATUS WriteProgramFile(EngineHost& host, const std::u16string& path, uint64_t bytes,
                          uint32_t seed);
// Reads the file's first `bytes` bytes the same way.
NTSTATUS ReadProgramFile(EngineHost& host, const std::u16string& path, uint64_t bytes,
                         std::vector<uint8_t>* data);
// The engine mode of the protected volume (0 off, 1 tracking, 2 temporary),
// or a failure status.
NTSTATUS ProtectedVolumeMode(EngineHost& host, uint32_t* mode);

}  // namespace vh::enginehost
