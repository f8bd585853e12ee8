// The simulation's machine: the engine hosted in this process over a kept
// machine (a folder holding the disk image and its record). Its own
// translation unit: the kernel layer's headers and <windows.h> do not mix,
// so this interface speaks in plain types.
#pragma once

#include <cstdint>
#include <string>

namespace kelm::sim {

// Boots the engine on the machine kept in `folder` (with `create`, a new
// machine is installed there first) and hands it to the in-process device.
// A missing, damaged or busy machine boots nothing: false, with the reason
// in `why`.
bool OpenMachine(const std::string& folder, bool create, std::string* why);
bool MachineOpen();

// A program writing `megabytes` MB to "\kelmsim\<name>" on the protected
// volume, through the volume's stack; each write of a start other bytes.
// False with the reason in `why`.
bool ProgramWrites(const std::string& name, uint32_t megabytes, std::string* why);
// Whether "\kelmsim\<name>" holds what this start's last ProgramWrites
// wrote there (the first write's bytes when this start wrote none).
bool ProgramFileIntact(const std::string& name, uint32_t megabytes);

// The programs' files ("\kelmsim\...") as the pre-boot restorer would
// rebuild them for snapshot `k`: a fingerprint (hash and kept blocks,
// "hash blocks") that equals the one taken right after the create when the
// image restores the snapshot exactly. False with the reason in `why`.
bool RestoredFiles(uint32_t k, std::string* fingerprint, std::string* why);

// The simulated clock against the host's, kept in the machine's record.
int64_t ClockOffsetSeconds();
bool MoveClock(int64_t seconds, std::string* why);

// The engine's own view: its status and the header as it stands on the
// image, one "key=value" a line.
std::string EngineView();

// Shuts the engine down as at system shutdown and answers what the kernel
// layer still held (empty when clean); the machine stays kept.
std::string ShutDownMachine();

}  // namespace kelm::sim
