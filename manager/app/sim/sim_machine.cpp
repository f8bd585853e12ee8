#include "sim_machine.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "link/hosted_engine_device.h"
#include "vh/enginehost/engine_host.h"
#include "vh/enginehost/program_files.h"
#include "vh/enginehost/restorer.h"

namespace kelm::sim {
namespace {

std::unique_ptr<vh::enginehost::EngineHost> g_host;
// How often this start wrote each file: every write gives other bytes, so
// a snapshot's old blocks differ from the file's new ones.
std::map<std::string, uint32_t> g_writes;

std::u16string ProgramPath(const std::string& name) {
  std::u16string path = u"\\kelmsim\\";
  // Each byte becomes one UTF-16 unit of the same value: "ab" gives \kelmsim\ab.
  for (char c : name) path += static_cast<char16_t>(static_cast<unsigned char>(c));
  return path;
}

// Each file's own pattern, so a file read back from another's sectors
// fails, and each write's own (`generation`, counted from 0 per start).
uint32_t SeedOf(const std::string& name, uint32_t generation) {
  uint32_t seed = 5381;
  // For name "a" at generation 0 the seed is 5381*33+97 = 177670, and generation 1 adds 7919 to
  // give 185589; the arithmetic wraps modulo 2^32.
  for (char c : name) seed = seed * 33 + static_cast<unsigned char>(c);
  return seed + generation * 7919;
}

// The generation of the last write of this start (0 when none).
uint32_t LastGeneration(const std::string& name) {
  const auto it = g_writes.find(name);
  // g_writes counts successful writes, so after two writes the last generation is 1; before any
  // write in this start, the check expects generation 0's pattern.
  return it == g_writes.end() ? 0 : it->second - 1;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

}  // namespace

bool OpenMachine(const std::string& folder, bool create, std::string* why) {
  // The link drops its pointer before the old host is destroyed, and it is pointed at a host again
  // only after a successful start.
  link::SetHostedEngine(nullptr);
  g_host.reset();
  const NTSTATUS status = vh::enginehost::EngineHost::StartKept(folder, create, &g_host, why);
  if (!NT_SUCCESS(status)) {
    *why += " (" + Hex(static_cast<uint32_t>(status)) + ")";
    return false;
  }
  link::SetHostedEngine(g_host.get());
  return true;
}

bool MachineOpen() { return g_host != nullptr; }

bool ProgramWrites(const std::string& name, uint32_t megabytes, std::string* why) {
  if (!g_host) {
    *why = "no machine";
    return false;
  }
  // operator[] inserts 0 for a new name. The count moves on only after a successful write, so a
  // failed write leaves the expected pattern unchanged.
  const uint32_t generation = g_writes[name];
  const NTSTATUS status = vh::enginehost::WriteProgramFile(
      *g_host, ProgramPath(name), uint64_t{megabytes} << 20, SeedOf(name, generation));
  if (NT_SUCCESS(status)) {
    g_writes[name] = generation + 1;
    return true;
  }
  *why = "the write failed with " + Hex(static_cast<uint32_t>(status));
  return false;
}

bool ProgramFileIntact(const std::string& name, uint32_t megabytes) {
  if (!g_host) return false;
  // Shifting a 64-bit value by 20 turns megabytes into bytes: 256 gives 268435456.
  const uint64_t bytes = uint64_t{megabytes} << 20;
  std::vector<uint8_t> data;
  if (!NT_SUCCESS(vh::enginehost::ReadProgramFile(*g_host, ProgramPath(name), bytes, &data)))
    return false;
  return data == vh::enginehost::ProgramFileBytes(bytes, SeedOf(name, LastGeneration(name)));
}

bool RestoredFiles(uint32_t k, std::string* fingerprint, std::string* why) {
  if (!g_host) {
    *why = "no machine";
    return false;
  }
  vh::storage::Installation& installed = g_host->Installed();
  const std::vector<uint64_t> blocks = vh::enginehost::FileBlocks(installed, u"\\kelmsim\\");
  uint64_t hash = 0;
  uint64_t kept = 0;
  if (!vh::enginehost::RestoredFingerprint(installed, k, blocks, &hash, &kept, why)) return false;
  char text[48];
  // Writes 16 hex digits of the hash, then the count of kept blocks in decimal: at most 37
  // characters plus the NUL.
  std::snprintf(text, sizeof text, "%016llX %llu", static_cast<unsigned long long>(hash),
                static_cast<unsigned long long>(kept));
  *fingerprint = text;
  return true;
}

int64_t ClockOffsetSeconds() { return g_host ? g_host->Machine().ClockOffsetSeconds() : 0; }

bool MoveClock(int64_t seconds, std::string* why) {
  if (!g_host) {
    *why = "no machine";
    return false;
  }
  vh::storage::InstalledMachine& machine = g_host->Machine();
  // The move is relative to the current offset and is set in memory before the record is saved, so
  // a failed save still leaves it moved for this run.
  machine.SetClockOffsetSeconds(machine.ClockOffsetSeconds() + seconds);
  const NTSTATUS status = machine.SaveRecord();
  if (NT_SUCCESS(status)) return true;
  *why = "the record was not saved: " + Hex(static_cast<uint32_t>(status));
  return false;
}

std::string EngineView() {
  if (!g_host) return "machine=none\n";
  std::string view;
  uint32_t mode = 0;
  const NTSTATUS modeStatus = vh::enginehost::ProtectedVolumeMode(*g_host, &mode);
  view += NT_SUCCESS(modeStatus) ? "mode=" + std::to_string(mode) + "\n"
                                 : "mode=error " + Hex(static_cast<uint32_t>(modeStatus)) + "\n";
  auto header = std::make_unique<vh::EngineHeader>();
  const NTSTATUS headerStatus = g_host->ReadHeaderOnImage(header.get());
  // The mode line is kept even when the header cannot be read, so the answer shows how far the
  // read got.
  if (!NT_SUCCESS(headerStatus))
    return view + "header=error " + Hex(static_cast<uint32_t>(headerStatus)) + "\n";
  const vh::EngineHeader& h = *header;
  view += "snapshots=" + std::to_string(h.SnapshotCount) + "\n";
  view += "schedule=" + std::to_string(h.HourlySchedule) + "\n";
  view += "rollback=" + std::to_string(h.RollbackPending) +
          " target=" + std::to_string(h.RollbackTarget) + "\n";
  for (const vh::SnapshotSlot& slot : h.Slots) {
    // Only slots marked used and carrying the record signature are listed; the newest name appears
    // only when the header counts at least one snapshot.
    if (slot.Used == 0 || slot.Signature != vh::kRecordSignature) continue;
    view +=
        "slot " + std::to_string(slot.Number) + "=" + FieldText(slot.Name, sizeof slot.Name) + "\n";
  }
  if (h.SnapshotCount > 0)
    view += "newest=" + FieldText(h.NewestSnapshot.Name, sizeof h.NewestSnapshot.Name) + "\n";
  view += "clock=" + std::to_string(ClockOffsetSeconds()) + "\n";
  return view;
}

std::string ShutDownMachine() {
  if (!g_host) return std::string();
  // Unregistered first, as in OpenMachine; the caller gets the text Stop returns, or an empty
  // string when no machine was open.
  link::SetHostedEngine(nullptr);
  std::string leaks = g_host->Stop();
  g_host.reset();
  return leaks;
}

}  // namespace kelm::sim
