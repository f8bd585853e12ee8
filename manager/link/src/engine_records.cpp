/*
 * Builds the request records the engine reads, without system calls. Each record starts
 * zero-filled; then the volume is named by its drive letter and the operation's fields are set.
 * Text fields pass through FieldText, which converts to the active code page one UTF-16 character,
 * or surrogate pair, at a time and stops before the first character that would overflow, leaving
 * room for the zero. The delete-by-descriptor and rollback records carry the listed snapshot's
 * GUID and creation time besides its number. The header write packs a volume request and the
 * header into one buffer.
 */
#include "link/engine_records.h"

#include <cstring>

#include "classlib/codepage.h"

namespace kelm::link {

namespace {

template <typename Request>
void NameVolume(Request& request, char16_t driveLetter) {
  // A template, so the same naming serves VolumeRequest and RollbackRequest.
  request.VolumeNameKind = kVolumeNameIsDriveLetter;
  request.VolumeName[0] = driveLetter;
  request.VolumeName[1] = 0;
}

template <std::size_t N>
void PutField(char (&field)[N], std::u16string_view text) {
  // N is the whole field including the terminator, so at most N - 1 bytes come back.
  const std::string bytes = FieldText(text, N);
  // Zeroing the whole field pads it, so a zero always follows the text; "ab" in a 24-byte field
  // leaves 22 zero bytes.
  std::memset(field, 0, N);
  std::memcpy(field, bytes.data(), bytes.size());
}

// Length of the UTF-16 character starting at text[i]: two for a surrogate
// pair, so a pair is converted (and kept or dropped) whole.
std::size_t CharLength(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  // Only a high surrogate followed by a low one counts as two; a lone surrogate is converted on
  // its own.
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    return 2;
  }
  return 1;
}

}  // namespace

std::string FieldText(std::u16string_view text, std::size_t fieldBytes) {
  std::string out;
  // A zero-byte field has no room even for the terminator, so it gets empty text.
  if (fieldBytes == 0) return out;
  const std::size_t room = fieldBytes - 1;  // the terminating zero stays
  // Character by character, since only the code page knows how many bytes
  // each character takes.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = CharLength(text, i);
    const std::string bytes = classlib::WideToAnsi(text.substr(i, n));
    // The loop stops at the first character that does not fit: with 23 bytes of room, 22 used and
    // a 2-byte character next, 24 > 23 and the text ends at 22 bytes. Later, shorter characters
    // are not squeezed in, so the result is always a prefix.
    if (out.size() + bytes.size() > room) break;
    out += bytes;
    i += n;
  }
  // A zero byte would end the field early on the reading side; cut there.
  const std::size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

VolumeRequest MakeVolumeRequest(char16_t driveLetter) {
  VolumeRequest request;
  std::memset(&request, 0, sizeof request);
  NameVolume(request, driveLetter);
  return request;
}

VolumeRequest MakeVolumeRequest(char16_t driveLetter, const RecordTime& now) {
  VolumeRequest request = MakeVolumeRequest(driveLetter);
  // Identical to the plain request apart from CreateTime.
  request.CreateTime = now;
  return request;
}

VolumeRequest MakeCreateRequest(char16_t driveLetter, std::u16string_view name,
                                std::u16string_view remark, const RecordTime& now,
                                const RecordGuid& guid) {
  VolumeRequest request = MakeVolumeRequest(driveLetter, now);
  PutField(request.SnapshotName, name.empty() ? std::u16string_view(kDefaultSnapshotName) : name);
  request.SnapshotGuid = guid;
  PutField(request.SnapshotRemark, remark);
  return request;
}

VolumeRequest MakeDeleteRequest(char16_t driveLetter, uint32_t number) {
  VolumeRequest request = MakeVolumeRequest(driveLetter);
  request.SnapshotNumber = number;
  return request;
}

IdentifiedVolumeRequest MakeDeleteRequest(char16_t driveLetter, const SnapshotSlot& target) {
  IdentifiedVolumeRequest request;
  std::memset(&request, 0, sizeof request);
  // The plain delete is embedded whole, so the number sits where the plain delete puts it.
  request.Request = MakeDeleteRequest(driveLetter, target.Number);
  std::memcpy(&request.TargetGuid, &target.Guid, sizeof request.TargetGuid);
  std::memcpy(&request.TargetCreateTime, &target.CreateTime, sizeof request.TargetCreateTime);
  return request;
}

RollbackRequest MakeRollbackRequest(char16_t driveLetter, const SnapshotSlot& target, bool cancel) {
  RollbackRequest request;
  std::memset(&request, 0, sizeof request);
  // 1 schedules and 0 cancels; the target fields are filled either way.
  request.Schedule = cancel ? 0 : 1;
  // Only the low 8 bits of the number are kept.
  request.TargetNumber = static_cast<uint8_t>(target.Number);
  std::memcpy(&request.TargetGuid, &target.Guid, sizeof request.TargetGuid);
  std::memcpy(&request.TargetCreateTime, &target.CreateTime, sizeof request.TargetCreateTime);
  request.ReclaimFlag = 1;
  request.SpareFlag = 0;
  // Named after the memset, which would otherwise clear it.
  NameVolume(request, driveLetter);
  return request;
}

std::vector<uint8_t> MakeHeaderWrite(char16_t driveLetter, const EngineHeader& header) {
  // The vector starts zeroed, so bytes past the header stay zero. kHeaderWriteBytes must hold the
  // request and the header together.
  std::vector<uint8_t> buffer(kHeaderWriteBytes);
  const VolumeRequest request = MakeVolumeRequest(driveLetter);
  std::memcpy(buffer.data(), &request, sizeof request);
  std::memcpy(buffer.data() + sizeof request, &header, sizeof header);
  return buffer;
}

}  // namespace kelm::link
