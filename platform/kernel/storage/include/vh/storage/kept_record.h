// The small record beside a kept machine's disk image: what a real PC keeps
// outside its system volume's sectors and our emulation keeps in memory.
// It holds the file-system model's files (the model's allocation state is
// rebuilt from them), the "Parameter" registry value, the engine area's
// pieces, and the simulated clock's offset. It is plain text, one item a
// line, ending in a line with the checksum of everything before it, so a
// cut or edited record is refused rather than half believed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vh/records.h"
#include "vh/storage/file_system.h"

namespace vh::storage {

struct KeptRecord {
  char16_t driveLetter = u'C';
  std::vector<uint8_t> parameter;  // the 1,024-byte REG_BINARY value
  std::vector<AreaExtent> pieces;  // the engine area's runs, volume sectors, in engine order
  std::vector<FileRecord> files;   // the protected volume's files, in the model's order
  int64_t clockOffsetSeconds = 0;  // the simulated clock against the host's
  uint64_t imageBytes = 0;         // the disk image's length
};

std::string EncodeKeptRecord(const KeptRecord& record);
// `body` (whole lines) followed by its checksum line.
std::string SealKeptRecord(const std::string& body);
// False with the reason in `why` when the text is not a whole, well-formed
// record; `out` is then unspecified.
bool DecodeKeptRecord(const std::string& text, KeptRecord* out, std::string* why);

}  // namespace vh::storage
