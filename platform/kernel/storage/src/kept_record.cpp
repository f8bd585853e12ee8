/*
 * Writes and reads the text record of a kept machine: one keyed line per fact, then a checksum
 * line over everything before it. EncodeKeptRecord prints the lines and SealKeptRecord appends the
 * checksum. DecodeKeptRecord checks that checksum first, then parses each line with strict number,
 * hex and path readers, failing on the first line it does not understand. Paths are escaped so
 * that each stays one word with no whitespace.
 */
#include "vh/storage/kept_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vh::storage {

namespace {

// The decoder refuses any record whose first line is not exactly this.
constexpr char kFirstLine[] = "kept-machine 1";
constexpr uint32_t kParameterBytes = sizeof(EngineParameters);

// FNV-1a over the record's lines: enough to tell a cut or edited record.
uint64_t Checksum(const char* data, size_t length) {
  // Every byte, newlines included, enters the hash, so any edited, cut or added line changes it.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(data[i]);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Printable ASCII as itself; '%' and everything else as %XXXX (a UTF-16
// unit), so a path never breaks its line.
std::string EncodePath(const std::u16string& path) {
  std::string out;
  for (const char16_t c : path) {
    // Space, control characters and every unit above 0x7E are escaped. For example, a space
    // becomes %0020, '%' becomes %0025 and u'é' becomes %00E9.
    if (c > 0x20 && c < 0x7F && c != u'%') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "%%%04X", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

bool DecodePath(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(static_cast<char16_t>(static_cast<uint8_t>(text[i])));
      continue;
    }
    // A '%' needs four more characters: for "%004" at i 0, i + 4 equals the size and the decode
    // fails. Only upper-case hex digits are accepted, as EncodePath writes them.
    if (i + 4 >= text.size()) return false;
    unsigned value = 0;
    for (size_t k = 1; k <= 4; ++k) {
      const char h = text[i + k];
      const int digit = (h >= '0' && h <= '9')   ? h - '0'
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                 : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out->push_back(static_cast<char16_t>(value));
    i += 4;
  }
  return !out->empty();
}

bool ReadUnsigned(std::istringstream& in, uint64_t* value) {
  std::string word;
  // Only plain decimal digits are accepted, at most 20 and with no sign. The overflow test stops
  // at UINT64_MAX, so 18446744073709551616 is refused.
  if (!(in >> word) || word.empty() || word.size() > 20) return false;
  uint64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool ReadSigned(std::istringstream& in, int64_t* value) {
  std::string word;
  if (!(in >> word)) return false;
  // A leading '-' is split off and the rest is read as unsigned. "-5" gives -5, but magnitudes
  // above INT64_MAX are refused, so INT64_MIN cannot be read.
  const bool negative = !word.empty() && word[0] == '-';
  std::istringstream digits(negative ? word.substr(1) : word);
  uint64_t magnitude = 0;
  if (!ReadUnsigned(digits, &magnitude) || magnitude > uint64_t{INT64_MAX}) return false;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool AtEnd(std::istringstream& in) {
  std::string rest;
  return !(in >> rest);
}

bool DecodeHex(const std::string& text, std::vector<uint8_t>* out) {
  // Lower-case only, two digits per byte, matching the %02x that EncodeKeptRecord prints.
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char h = text[i + k];
      const int digit = (h >= '0' && h <= '9')   ? h - '0'
                        : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                                 : -1;
      if (digit < 0) return false;
      byte = byte * 16 + static_cast<unsigned>(digit);
    }
    out->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// One "file" line: attributes, size, pinned, run count, the runs as
// lcn:clusters (lcn -1 for a hole), then the path.
bool DecodeFile(std::istringstream& in, FileRecord* file) {
  uint64_t attributes = 0;
  uint64_t pinned = 0;
  uint64_t runs = 0;
  // Each number is range-checked before narrowing: attributes must fit 32 bits, pinned must be 0
  // or 1, and the run count is capped at 2^20 so a damaged count cannot drive a huge loop.
  if (!ReadUnsigned(in, &attributes) || attributes > UINT32_MAX || !ReadUnsigned(in, &file->size) ||
      !ReadUnsigned(in, &pinned) || pinned > 1 || !ReadUnsigned(in, &runs) || runs > 1u << 20) {
    return false;
  }
  file->attributes = static_cast<uint32_t>(attributes);
  file->pinned = pinned != 0;
  for (uint64_t i = 0; i < runs; ++i) {
    std::string word;
    if (!(in >> word)) return false;
    // Each half of the word must hold nothing else. An lcn of -1 is the only negative allowed, and
    // clusters must be positive, so "-1:8" is an eight-cluster hole and "5:0" fails.
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    std::istringstream lcnText(word.substr(0, colon));
    std::istringstream countText(word.substr(colon + 1));
    ClusterRun run;
    if (!ReadSigned(lcnText, &run.lcn) || run.lcn < -1 || !AtEnd(lcnText) ||
        !ReadUnsigned(countText, &run.clusters) || run.clusters == 0 || !AtEnd(countText)) {
      return false;
    }
    file->runs.push_back(run);
  }
  std::string path;
  // A wrong run count either puts the path into a run slot or leaves extra words after it, and
  // both fail.
  if (!(in >> path) || !AtEnd(in)) return false;
  return DecodePath(path, &file->path);
}

}  // namespace

std::string EncodeKeptRecord(const KeptRecord& record) {
  std::ostringstream out;
  out << kFirstLine << "\n";
  out << "drive " << static_cast<char>(record.driveLetter) << "\n";
  out << "image-bytes " << record.imageBytes << "\n";
  out << "clock-offset " << record.clockOffsetSeconds << "\n";
  out << "parameter ";
  for (const uint8_t b : record.parameter) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out << hex;
  }
  out << "\n";
  for (const AreaExtent& piece : record.pieces)
    out << "piece " << piece.StartSector << " " << piece.SectorCount << "\n";
  for (const FileRecord& file : record.files) {
    out << "file " << file.attributes << " " << file.size << " " << (file.pinned ? 1 : 0) << " "
        << file.runs.size();
    for (const ClusterRun& run : file.runs) out << " " << run.lcn << ":" << run.clusters;
    out << " " << EncodePath(file.path) << "\n";
  }
  return SealKeptRecord(out.str());
}

std::string SealKeptRecord(const std::string& body) {
  char sum[40];
  // The hash is written as 16 lower-case hex digits and the line ends in a newline.
  std::snprintf(sum, sizeof sum, "checksum %016" PRIx64 "\n", Checksum(body.data(), body.size()));
  return body + sum;
}

bool DecodeKeptRecord(const std::string& text, KeptRecord* out, std::string* why) {
  auto fail = [why](const std::string& reason) {
    *why = reason;
    return false;
  };
  // The last line is the checksum of everything before it.
  const size_t last = text.rfind("checksum ");
  // The checksum must start a line. Because the body is resealed and compared with the whole text,
  // a changed digit, trailing text or a missing final newline all fail.
  if (last == std::string::npos || (last != 0 && text[last - 1] != '\n'))
    return fail("no checksum line (the record is cut short)");
  if (SealKeptRecord(text.substr(0, last)) != text)
    return fail("the checksum does not match its contents");

  *out = KeptRecord{};
  std::istringstream lines(text.substr(0, last));
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return fail("not a kept machine's record");
  bool haveDrive = false;
  bool haveImage = false;
  bool haveParameter = false;
  for (int number = 2; std::getline(lines, line); ++number) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    bool ok = false;
    // A repeated single-valued key overwrites the earlier value, while piece and file lines
    // accumulate. An empty or unknown key leaves ok false and fails the record.
    if (key == "drive") {
      std::string letter;
      ok =
          (in >> letter) && letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z' && AtEnd(in);
      if (ok) out->driveLetter = static_cast<char16_t>(letter[0]);
      haveDrive = ok;
    } else if (key == "image-bytes") {
      ok = ReadUnsigned(in, &out->imageBytes) && out->imageBytes > 0 && AtEnd(in);
      haveImage = ok;
    } else if (key == "clock-offset") {
      ok = ReadSigned(in, &out->clockOffsetSeconds) && AtEnd(in);
    } else if (key == "parameter") {
      std::string hex;
      ok = (in >> hex) && DecodeHex(hex, &out->parameter) &&
           out->parameter.size() == kParameterBytes && AtEnd(in);
      haveParameter = ok;
    } else if (key == "piece") {
      uint64_t start = 0;
      uint64_t count = 0;
      ok = ReadUnsigned(in, &start) && ReadUnsigned(in, &count) && count > 0 &&
           count <= UINT32_MAX && AtEnd(in);
      if (ok) out->pieces.push_back(AreaExtent{start, static_cast<uint32_t>(count)});
    } else if (key == "file") {
      FileRecord file;
      ok = DecodeFile(in, &file);
      if (ok) out->files.push_back(std::move(file));
    }
    if (!ok) return fail("line " + std::to_string(number) + " is not understood: " + line);
  }
  // clock-offset and file lines are optional and keep the values of KeptRecord{}; at least one
  // piece is required.
  if (!haveDrive || !haveImage || !haveParameter || out->pieces.empty())
    return fail("the drive, image length, parameter or engine area is missing");
  return true;
}

}  // namespace vh::storage
