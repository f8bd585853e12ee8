// engine_report: boots the engine on a freshly installed disk image and
// drives it through its control device the way the manager would (plus a
// program's file writes on C: and reads of a snapshot drive), printing what
// the engine answered and what it left on the image. Exits non-zero when any
// step fails, so the main job can rely on it.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vh/enginehost/engine_host.h"

namespace {

using vh::EngineHeader;
using vh::SnapshotSlot;
using vh::VolumeRequest;
using vh::enginehost::EngineHost;

constexpr char16_t kLetter = u'C';
constexpr uint32_t kMountIndex = 6;  // drive "G"
constexpr char16_t kFileDir1[] = u"\\Users";
constexpr char16_t kFileDir2[] = u"\\Users\\Demo";
constexpr char16_t kFilePath[] = u"\\Users\\Demo\\notes.txt";
// Step 2 derives the expected saved space from FileBlocks rather than from this size, since a file
// that starts partway into a block spans one more block than its size alone gives.
constexpr uint32_t kFileBytes = 3 * vh::kBlockBytes;

// Incremented only by Check; Run turns it into the exit status.
int g_failures = 0;

// The format attribute lets the compiler check each call's arguments against its format string.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("  ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  va_end(args);
}

// One checked fact: printed with its verdict, counted when false.
bool Check(bool ok, const std::string& what) {
  std::printf("  [%s] %s\n", ok ? "OK" : "FAILED", what.c_str());
  if (!ok) ++g_failures;
  // Returning the verdict lets a caller skip work that depends on it, as
  // RenameThroughTheHeaderWrite does when snapshot 1 has no descriptor.
  return ok;
}

std::string Hex(uint32_t value) {
  char text[16];
  // "0x" plus eight hex digits and the terminator use 11 of the 16 characters.
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Answer(const hk::UserIoResult& r) {
  return "status " + Hex(static_cast<uint32_t>(r.status)) + ", " + std::to_string(r.bytesReturned) +
         " bytes back";
}

void Title(int step, const char* text) { std::printf("\n== Step %d: %s\n", step, text); }

VolumeRequest DriveRequest() {
  VolumeRequest request;
  // Zeroed, so every field a caller does not set reaches the engine as 0, and the one-letter
  // VolumeName ends in a terminator.
  std::memset(&request, 0, sizeof request);
  request.VolumeNameKind = vh::kVolumeNameIsDriveLetter;
  request.VolumeName[0] = kLetter;
  return request;
}

// tm_year counts years from 1900 and tm_mon months from 0, hence the two offsets; DayOfWeek keeps
// tm_wday's numbering with Sunday as 0.
vh::RecordTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  vh::RecordTime t{};
  t.Year = static_cast<uint16_t>(local.tm_year + 1900);
  t.Month = static_cast<uint16_t>(local.tm_mon + 1);
  t.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.Day = static_cast<uint16_t>(local.tm_mday);
  t.Hour = static_cast<uint16_t>(local.tm_hour);
  t.Minute = static_cast<uint16_t>(local.tm_min);
  t.Second = static_cast<uint16_t>(local.tm_sec);
  return t;
}

vh::RecordGuid NewGuid() {
  std::random_device seed;
  vh::RecordGuid g{};
  g.Data1 = seed();
  g.Data2 = static_cast<uint16_t>(seed());
  // Data3's top four bits and Data4[0]'s top two bits are forced after the random fill, giving the
  // version-4 and variant marks of a random GUID.
  g.Data3 = static_cast<uint16_t>((seed() & 0x0FFF) | 0x4000);
  for (uint8_t& b : g.Data4) b = static_cast<uint8_t>(seed());
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

std::string Text(const char* field, size_t width) {
  // Name and remark fields are fixed arrays that need not end in a NUL; strnlen stops at the
  // field's width, so a full field is read to its end and no further.
  return std::string(field, strnlen(field, width));
}

// ---- Requests --------------------------------------------------------------------

hk::UserIoResult Status(EngineHost& host, vh::EngineStatus* status) {
  VolumeRequest request = DriveRequest();
  // Zeroed first, so any field the engine leaves unwritten prints as 0.
  std::memset(status, 0, sizeof *status);
  return host.Control(vh::IOCTL_ENGINE_QUERY_STATUS, &request, sizeof request, status,
                      sizeof *status);
}

hk::UserIoResult ReadHeader(EngineHost& host, EngineHeader* header) {
  VolumeRequest request = DriveRequest();
  std::memset(header, 0, sizeof *header);
  return host.Control(vh::IOCTL_ENGINE_READ_HEADER, &request, sizeof request, header,
                      sizeof *header);
}

hk::UserIoResult CreateSnapshot(EngineHost& host, const char* name, const char* remark) {
  VolumeRequest request = DriveRequest();
  request.CreateTime = LocalNow();
  // snprintf cuts a name or remark that is too long for its field and always leaves a terminator.
  std::snprintf(request.SnapshotName, sizeof request.SnapshotName, "%s", name);
  std::snprintf(request.SnapshotRemark, sizeof request.SnapshotRemark, "%s", remark);
  request.SnapshotGuid = NewGuid();
  // The request is both the input and the output buffer, so whatever the engine copies back
  // overwrites it; callers keep only the result.
  return host.Control(vh::IOCTL_ENGINE_CREATE_SNAPSHOT, &request, sizeof request, &request,
                      sizeof request);
}

hk::UserIoResult Rollback(EngineHost& host, bool schedule, uint8_t target) {
  vh::RollbackRequest request;
  std::memset(&request, 0, sizeof request);
  // Schedule 0 asks the engine to cancel, as step 4's second request does.
  request.Schedule = schedule ? 1 : 0;
  request.TargetNumber = target;
  request.VolumeNameKind = vh::kVolumeNameIsDriveLetter;
  request.VolumeName[0] = kLetter;
  return host.Control(vh::IOCTL_ENGINE_SET_ROLLBACK, &request, sizeof request, &request,
                      sizeof request);
}

hk::UserIoResult NumberedRequest(EngineHost& host, uint32_t code, uint32_t number) {
  VolumeRequest request = DriveRequest();
  request.SnapshotNumber = number;
  // The same mount index goes with every numbered request, including delete and unmount; step 3
  // expects the mount it makes in the table's first entry.
  request.MountDriveIndex = kMountIndex;
  return host.Control(code, &request, sizeof request, &request, sizeof request);
}

// ---- The header's snapshot list ------------------------------------------------------

// Snapshot k's descriptor: the newest lives apart from the slots.
const SnapshotSlot* Descriptor(const EngineHeader& h, uint32_t number) {
  // The zero check matters when there are no snapshots: SnapshotCount is then 0, and asking for
  // number 0 must not answer NewestSnapshot.
  if (number != 0 && number == h.SnapshotCount) return &h.NewestSnapshot;
  for (const SnapshotSlot& slot : h.Slots) {
    // Unlike the newest descriptor, a slot is taken only if it is in use and also carries the
    // record signature.
    if (slot.Used == 1 && slot.Signature == vh::kRecordSignature && slot.Number == number)
      return &slot;
  }
  return nullptr;
}

SnapshotSlot* Descriptor(EngineHeader& h, uint32_t number) {
  // The non-const overload lets step 3 rename a descriptor in place in the caller's copy of the
  // header.
  return const_cast<SnapshotSlot*>(Descriptor(static_cast<const EngineHeader&>(h), number));
}

void PrintTable(const EngineHeader& h) {
  Line("%u snapshot(s), oldest number %u, rollback pending %u (target %u)", h.SnapshotCount,
       h.OldestNumber, h.RollbackPending, h.RollbackTarget);
  Line("%-3s  %-24s  %-19s  %s", "no", "name", "time", "remark");
  // Walks the numbers 1 .. count rather than the slots, so a number without a descriptor shows up
  // as its own line instead of vanishing from the table.
  for (uint32_t n = 1; n <= h.SnapshotCount; ++n) {
    const SnapshotSlot* s = Descriptor(h, n);
    if (s == nullptr) {
      Line("%-3u  (no descriptor in the header)", n);
      continue;
    }
    const vh::RecordTime& t = s->CreateTime;
    Line("%-3u  %-24s  %04u-%02u-%02u %02u:%02u:%02u  %s", n, Text(s->Name, sizeof s->Name).c_str(),
         t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
         Text(s->Remark, sizeof s->Remark).c_str());
  }
}

bool HasName(const EngineHeader& h, const std::string& name) {
  for (uint32_t n = 1; n <= h.SnapshotCount; ++n) {
    const SnapshotSlot* s = Descriptor(h, n);
    if (s != nullptr && Text(s->Name, sizeof s->Name) == name) return true;
  }
  return false;
}

// ---- Files and drives, as a program reaches them ----------------------------------------

class Handle {
 public:
  Handle() = default;
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  NTSTATUS Open(const std::u16string& ntName, bool write) {
    // The name is copied because UNICODE_STRING's Buffer is non-const; Length and MaximumLength
    // count bytes, with no terminator included.
    std::u16string name = ntName;
    UNICODE_STRING unicode;
    unicode.Buffer = &name[0];
    unicode.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes each read or write return only
    // when done; FILE_OPEN fails on a missing file, so step 2 creates the file in the file-system
    // model before the first write.
    const ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE | (write ? GENERIC_WRITE : 0);
    return ZwCreateFile(&handle_, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, nullptr, 0);
  }
  NTSTATUS Transfer(bool write, uint64_t offset, std::vector<uint8_t>* data) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    const ULONG length = static_cast<ULONG>(data->size());
    NTSTATUS status = write ? ZwWriteFile(handle_, nullptr, nullptr, nullptr, &io, data->data(),
                                          length, &at, nullptr)
                            : ZwReadFile(handle_, nullptr, nullptr, nullptr, &io, data->data(),
                                         length, &at, nullptr);
    // A short transfer becomes a failure, so a caller comparing whole buffers never sees a partial
    // transfer reported as success.
    if (NT_SUCCESS(status) && io.Information != length) status = STATUS_UNSUCCESSFUL;
    return status;
  }
  void Close() {
    // Clearing the handle makes Close callable more than once; the destructor calls it on every
    // return path.
    if (handle_ != nullptr) ZwClose(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Version n of the demo file: text lines that say which version they are.
std::vector<uint8_t> FileVersion(int version) {
  std::vector<uint8_t> data;
  data.reserve(kFileBytes);
  // Lines are appended until the data reaches kFileBytes, and the resize then cuts the last line
  // partway; every line names the version, so any two versions already differ in their first line.
  for (int line = 1; data.size() < kFileBytes; ++line) {
    char text[80];
    std::snprintf(text, sizeof text, "notes.txt version %d, line %05d: the quick brown fox.\n",
                  version, line);
    data.insert(data.end(), text, text + std::strlen(text));
  }
  data.resize(kFileBytes);
  return data;
}

std::string FirstLine(const std::vector<uint8_t>& data) {
  std::string out;
  for (uint8_t c : data) {
    // Stops at the first newline or at 60 characters, printing non-printable bytes as '.': enough
    // to show which version a buffer holds.
    if (c == '\n' || out.size() >= 60) break;
    out += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  }
  return "\"" + out + "\"";
}

NTSTATUS WriteFile(int version) {
  Handle file;
  std::u16string name = std::u16string(u"\\??\\C:") + kFilePath;
  NTSTATUS status = file.Open(name, true);
  std::vector<uint8_t> data = FileVersion(version);
  if (NT_SUCCESS(status)) status = file.Transfer(true, 0, &data);
  return status;
}

NTSTATUS ReadFile(std::vector<uint8_t>* data) {
  Handle file;
  std::u16string name = std::u16string(u"\\??\\C:") + kFilePath;
  // The buffer's size sets how many bytes Transfer asks for.
  data->assign(kFileBytes, 0);
  NTSTATUS status = file.Open(name, false);
  if (NT_SUCCESS(status)) status = file.Transfer(false, 0, data);
  return status;
}

// The file's bytes as a volume (or a snapshot drive of it) holds them, by
// its sector runs on the volume.
NTSTATUS ReadFileFromDrive(EngineHost& host, const std::u16string& drive,
                           std::vector<uint8_t>* out) {
  // The sector runs come from the host's file-system model of C:. The same volume sector offsets
  // are read from whichever device `drive` names, so on a snapshot drive they yield the file's
  // bytes as of that snapshot.
  const vh::storage::FileSystemModel& fs = *host.Installed().fs;
  const vh::storage::FileRecord* record = fs.Find(kFilePath);
  if (record == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::vector<vh::storage::SectorRun> runs;
  if (fs.MapFileRange(*record, 0, kFileBytes, &runs) != vh::storage::kStatusSuccess)
    return STATUS_UNSUCCESSFUL;
  Handle volume;
  NTSTATUS status = volume.Open(drive, false);
  out->clear();
  for (const vh::storage::SectorRun& run : runs) {
    // The loop ends at the first failed open or read, and that failure's status is what the
    // function returns.
    if (!NT_SUCCESS(status)) break;
    std::vector<uint8_t> piece(run.sectors * vh::kSectorBytes);
    status = volume.Transfer(false, run.volumeSector * vh::kSectorBytes, &piece);
    out->insert(out->end(), piece.begin(), piece.end());
  }
  return status;
}

// Engine blocks that the demo file's sectors touch.
uint64_t FileBlocks(EngineHost& host) {
  const vh::storage::FileSystemModel& fs = *host.Installed().fs;
  const vh::storage::FileRecord* record = fs.Find(kFilePath);
  std::vector<vh::storage::SectorRun> runs;
  if (record == nullptr ||
      fs.MapFileRange(*record, 0, kFileBytes, &runs) != vh::storage::kStatusSuccess)
    return 0;
  uint64_t blocks = 0;
  // UINT64_MAX matches no real block, so the first block is always counted. For runs covering
  // blocks 5 through 7 and then 7 through 8, the count is 3 and then 1 more, giving 4.
  uint64_t lastBlock = UINT64_MAX;
  for (const vh::storage::SectorRun& run : runs) {
    for (uint64_t b = run.volumeSector / vh::kBlockSectors;
         b <= (run.volumeSector + run.sectors - 1) / vh::kBlockSectors; ++b) {
      if (b != lastBlock) ++blocks;
      lastBlock = b;
    }
  }
  return blocks;
}

std::vector<uint8_t> BootSectors(EngineHost& host) {
  std::vector<uint8_t> bytes(vh::kBootImageBytes, 0);
  // Reads the disk from its byte 0, not the volume; the vector comes back empty on failure, which
  // the callers' empty checks catch.
  vh::storage::IoAnswer a = host.Installed().disk->Read(0, vh::kBootImageBytes, bytes.data());
  if (a.status != vh::storage::kStatusSuccess) bytes.clear();
  return bytes;
}

// Differing byte ranges of two equal-length buffers, as "a-b" text.
std::string Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                        size_t* count) {
  std::string out;
  *count = 0;
  // Ranges are inclusive. If two buffers differ at bytes 3, 4, 5 and 9, the text is "3-5, 9-9" and
  // the count is 4; equal buffers give "none" and 0.
  for (size_t i = 0; i < a.size() && i < b.size();) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < a.size() && a[j] != b[j]) ++j;
    *count += j - i;
    char text[32];
    std::snprintf(text, sizeof text, "%s%zu-%zu", out.empty() ? "" : ", ", i, j - 1);
    out += text;
    i = j;
  }
  return out.empty() ? "none" : out;
}

// ---- The walk ----------------------------------------------------------------------------

// The demo's rename, kept for the steps after it.
constexpr char kRenamed[] = "Before update (v1)";

const char* ModeName(uint32_t mode) {
  static const char* const kModes[] = {"off", "tracking", "temporary"};
  // Indexes 0, 1 and 2 name the three modes; any other value prints as "?".
  return mode < 3 ? kModes[mode] : "?";
}

// Step 1. Null when the machine did not boot: nothing after it can run.
std::unique_ptr<EngineHost> BootAndAskStatus() {
  Title(1, "boot an installed machine and ask the engine's status");
  std::unique_ptr<EngineHost> host;
  // Installs the default machine, a protected C: alone. On failure nothing later can run, so Run
  // exits with 1.
  NTSTATUS booted = EngineHost::Start(&host);
  if (!Check(booted == STATUS_SUCCESS,
             "machine installed and engine booted: status " + Hex(static_cast<uint32_t>(booted))))
    return nullptr;
  Line("disk image: %s", host->Installed().disk->Path().c_str());
  vh::EngineStatus status;
  hk::UserIoResult r = Status(*host, &status);
  Line("status request: %s", Answer(r).c_str());
  Line("interface version %s, mode %u (%s), PnP state %u, drive %c:",
       Hex(status.InterfaceVersion).c_str(), status.EngineMode, ModeName(status.EngineMode),
       status.PnpState, static_cast<char>(status.DriveLetter));
  // 2048 sectors of 512 bytes make one MiB, so 20480 free sectors prints as 10.0 MiB.
  Line("space area: %u of %u sectors free (%.1f of %.1f MiB)", status.FreeSectors,
       status.TotalSectors, status.FreeSectors / 2048.0, status.TotalSectors / 2048.0);
  if (status.TotalSectors == 0) Line("(no snapshot yet: the engine has no space area loaded)");
  Check(r.status == STATUS_SUCCESS && r.bytesReturned == vh::kStatusBytes &&
            status.InterfaceVersion == vh::kStatusInterfaceVersion && status.PnpState == 1 &&
            status.DriveLetter == kLetter,
        "status answer: 512 bytes, version 0x831, started, drive C:");
  return host;
}

// Step 2.
void WriteSnapshotAndOverwrite(EngineHost& host, EngineHeader* header) {
  Title(2, "write, snapshot, overwrite, snapshot, overwrite; list the header");
  vh::storage::FileSystemModel& fs = *host.Installed().fs;
  uint64_t firstLcn = 0;
  // The directories and the contiguous file are made straight in the file-system model; the engine
  // first sees the file when WriteFile opens it by name.
  bool made =
      fs.CreateDirectory(kFileDir1) == vh::storage::kStatusSuccess &&
      fs.CreateDirectory(kFileDir2) == vh::storage::kStatusSuccess &&
      fs.CreateContiguousFile(kFilePath, kFileBytes, &firstLcn) == vh::storage::kStatusSuccess;
  Check(made,
        "file C:\\Users\\Demo\\notes.txt (96 KB) created at cluster " + std::to_string(firstLcn));
  NTSTATUS w = WriteFile(1);
  Check(w == STATUS_SUCCESS,
        "version 1 written through C:'s stack: status " + Hex(static_cast<uint32_t>(w)));
  std::vector<uint8_t> onDisk;
  hk::UserIoResult r = CreateSnapshot(host, "Before update", "notes.txt at version 1");
  Check(r.status == STATUS_SUCCESS, "create \"Before update\": " + Answer(r));
  w = WriteFile(2);
  Check(w == STATUS_SUCCESS, "version 2 written over it: status " + Hex(static_cast<uint32_t>(w)));
  r = CreateSnapshot(host, "After first edit", "notes.txt at version 2");
  Check(r.status == STATUS_SUCCESS, "create \"After first edit\": " + Answer(r));
  w = WriteFile(3);
  Check(w == STATUS_SUCCESS, "version 3 written over it: status " + Hex(static_cast<uint32_t>(w)));
  NTSTATUS rd = ReadFile(&onDisk);
  Check(rd == STATUS_SUCCESS && onDisk == FileVersion(3),
        "C: now reads version 3: " + FirstLine(onDisk));
  vh::EngineStatus status;
  r = Status(host, &status);
  // Version 1 is written before any snapshot exists, so only the writes of versions 2 and 3 save
  // blocks; the space in use must equal that figure exactly.
  const uint32_t taken = status.TotalSectors - status.FreeSectors;
  // Each of the two overwrites saves every block the file touches once.
  const uint64_t expected = 2 * FileBlocks(host) * vh::kBlockSectors;
  Line("status: mode %u (%s), space %u of %u sectors free (%u taken by saved blocks, %" PRIu64
       " expected)",
       status.EngineMode, ModeName(status.EngineMode), status.FreeSectors, status.TotalSectors,
       taken, expected);
  Check(r.status == STATUS_SUCCESS && status.EngineMode == vh::kEngineTracking &&
            status.TotalSectors != 0 && taken == expected,
        "engine tracking; the earlier contents of the overwritten blocks are in the space area");
  // This header buffer belongs to Run and carries on into steps 3 to 5.
  r = ReadHeader(host, header);
  Check(r.status == STATUS_SUCCESS && r.bytesReturned == vh::kEngineHeaderBytes &&
            header->Magic == vh::kEngineMagic,
        "header read: " + Answer(r));
  PrintTable(*header);
  Check(header->SnapshotCount == 2 && HasName(*header, "Before update") &&
            HasName(*header, "After first edit"),
        "the header lists both snapshots");
}

// Step 3, first half: the header as read in step 2, with snapshot 1 renamed.
void RenameThroughTheHeaderWrite(EngineHost& host, EngineHeader* header) {
  // Edits the copy read at the end of step 2; every other field goes back to the engine as it was
  // read.
  SnapshotSlot* first = Descriptor(*header, 1);
  if (Check(first != nullptr, "snapshot 1 has a descriptor")) {
    std::memset(first->Name, 0, sizeof first->Name);
    std::snprintf(first->Name, sizeof first->Name, "%s", kRenamed);
  }
  // The write's input is the request followed by the whole header at offset kRequestBytes,
  // zero-filled to kHeaderWriteBytes; the request has no output buffer.
  std::vector<uint8_t> write(vh::kHeaderWriteBytes, 0);
  VolumeRequest request = DriveRequest();
  std::memcpy(write.data(), &request, sizeof request);
  std::memcpy(write.data() + vh::kRequestBytes, header, sizeof *header);
  hk::UserIoResult r =
      host.Control(vh::IOCTL_ENGINE_WRITE_HEADER, write.data(), vh::kHeaderWriteBytes, nullptr, 0);
  Check(r.status == STATUS_SUCCESS, "header write (66,560 bytes): " + Answer(r));
  r = ReadHeader(host, header);
  auto imageHeader = std::make_unique<EngineHeader>();
  // Reading the first header location on the image as well shows that the rename reached the disk,
  // not only the engine's copy.
  NTSTATUS img = host.ReadHeaderOnImage(imageHeader.get());
  Check(r.status == STATUS_SUCCESS && HasName(*header, kRenamed) && img == STATUS_SUCCESS &&
            HasName(*imageHeader, kRenamed),
        std::string("snapshot 1 is now \"") + kRenamed + "\" in the engine and on the image");
  PrintTable(*header);
}

// Step 3, second half.
void ReadSnapshotOneThroughADrive(EngineHost& host) {
  hk::UserIoResult r = NumberedRequest(host, vh::IOCTL_ENGINE_MOUNT_SNAPSHOT, 1);
  Check(r.status == STATUS_SUCCESS, "mount snapshot 1 as drive G: " + Answer(r));
  auto table = std::make_unique<vh::MountTable>();
  VolumeRequest tableRequest = DriveRequest();
  hk::UserIoResult t = host.Control(vh::IOCTL_ENGINE_GET_MOUNT_TABLE, &tableRequest,
                                    sizeof tableRequest, table.get(), sizeof *table);
  // Entry 0, shown as entry 1, is where this first mount is expected.
  const vh::MountEntry& entry = table->Entries[0];
  std::string device;
  // Each UTF-16 unit of the device name is copied as one character, with anything outside ASCII
  // shown as '?'.
  for (size_t i = 0; i < 47 && entry.DeviceName[i] != 0; ++i)
    device += static_cast<char>(entry.DeviceName[i] < 128 ? entry.DeviceName[i] : '?');
  Check(t.status == STATUS_SUCCESS && entry.InUse == 1,
        "mount table: " + Answer(t) + "; entry 1 in use as " + device);
  std::vector<uint8_t> fromSnapshot;
  // \DosDevices\G: exists only while the snapshot is mounted; the read uses C:'s sector runs,
  // which must hold version 1 there.
  NTSTATUS rd = ReadFileFromDrive(host, u"\\DosDevices\\G:", &fromSnapshot);
  Line("G: read status %s, file's sectors read: %s", Hex(static_cast<uint32_t>(rd)).c_str(),
       FirstLine(fromSnapshot).c_str());
  Check(rd == STATUS_SUCCESS && fromSnapshot == FileVersion(1),
        "G: holds the file byte for byte as written before snapshot 1 (version 1)");
  std::vector<uint8_t> onDisk;
  rd = ReadFile(&onDisk);
  Check(rd == STATUS_SUCCESS && onDisk == FileVersion(3), "C: still reads version 3");
  r = NumberedRequest(host, vh::IOCTL_ENGINE_UNMOUNT_SNAPSHOT, 1);
  // The table is read again after the unmount to show that entry 0 is free.
  t = host.Control(vh::IOCTL_ENGINE_GET_MOUNT_TABLE, &tableRequest, sizeof tableRequest,
                   table.get(), sizeof *table);
  Check(r.status == STATUS_SUCCESS && t.status == STATUS_SUCCESS && table->Entries[0].InUse == 0,
        "unmount drive G: " + Answer(r) + "; entry 1 free again");
}

// Step 4, first half: what scheduling leaves on disk 0's first sectors, given
// the sectors as they were before.
void CheckTheScheduledBootSectors(EngineHost& host, const std::vector<uint8_t>& before) {
  const std::vector<uint8_t> scheduled = BootSectors(host);
  // Measured against the sectors as they were before scheduling; at least one byte must change for
  // the pre-boot program to be in place.
  size_t changed = 0;
  std::string ranges = Differences(before, scheduled, &changed);
  Line("disk 0 sectors 0-4: %zu of %u bytes changed (bytes %s)", changed, vh::kBootImageBytes,
       ranges.c_str());
  // Both reads must have succeeded and be equal in size before memcmp looks at the 72 bytes from
  // offset 440 in each.
  const bool tableKept = before.size() == scheduled.size() && !before.empty() &&
                         std::memcmp(before.data() + 440, scheduled.data() + 440, 72) == 0;
  Check(tableKept, "disk signature, partition table and 0x55AA (bytes 440-511) kept");
  // The installed pre-boot image, padded with zeros or cut to kBootImageBytes, so it lines up byte
  // for byte with the disk's first sectors.
  std::vector<uint8_t> program = host.Installed().bootImage;
  program.resize(vh::kBootImageBytes);
  size_t patched = 0;
  std::string patchedAt = Differences(program, scheduled, &patched);
  size_t outsideTable = 0;
  // Differences within bytes 440 to 511 are left out, since those bytes are the disk's own and
  // checked as kept above.
  for (size_t i = 0; i < scheduled.size() && i < program.size(); ++i)
    if (program[i] != scheduled[i] && (i < 440 || i > 511)) ++outsideTable;
  Line("against the pre-boot image in the engine area: differs at bytes %s", patchedAt.c_str());
  Check(!scheduled.empty() && changed > 0 && outsideTable <= 16,
        "pre-boot program in place (" + std::to_string(outsideTable) +
            " bytes outside the partition table are its patched parameters)");
}

// Step 4.
void ScheduleARollbackAndCancelIt(EngineHost& host, EngineHeader* header) {
  Title(4, "schedule a rollback to snapshot 1, then cancel it");
  // Taken before scheduling: the reference for both the saved backup and the cancel's restore.
  const std::vector<uint8_t> before = BootSectors(host);
  hk::UserIoResult r = Rollback(host, true, 1);
  Check(r.status == STATUS_SUCCESS, "rollback request (schedule, target 1): " + Answer(r));
  CheckTheScheduledBootSectors(host, before);
  r = ReadHeader(host, header);
  auto imageHeader = std::make_unique<EngineHeader>();
  NTSTATUS img = host.ReadHeaderOnImage(imageHeader.get());
  std::vector<uint8_t> backup(vh::kBootImageBytes, 0);
  // The backup's location comes from the header on the image, and it is read from the engine area
  // there, not through the engine.
  bool backupRead =
      img == STATUS_SUCCESS &&
      host.Installed().ReadEngineSectors(imageHeader->BootBackupSector, vh::kBootImageSectors,
                                         backup.data()) == vh::storage::kStatusSuccess;
  Check(r.status == STATUS_SUCCESS && header->RollbackPending == 1 && header->RollbackTarget == 1 &&
            imageHeader->RollbackPending == 1,
        "header (engine and image): rollback pending, target 1");
  Check(backupRead && backup == before, "the earlier boot sectors are saved in the engine area");
  r = Rollback(host, false, 1);
  Check(r.status == STATUS_SUCCESS, "rollback request (cancel): " + Answer(r));
  const std::vector<uint8_t> after = BootSectors(host);
  size_t left = 0;
  std::string leftAt = Differences(before, after, &left);
  // The cancel must put back the exact bytes; the differences text names any that remain.
  Check(!after.empty() && after == before,
        "boot sectors back byte for byte (differences: " + leftAt + ")");
  r = ReadHeader(host, header);
  Check(r.status == STATUS_SUCCESS && header->RollbackPending == 0, "header: no rollback pending");
}

// Step 5, all but the stop.
void DeleteSnapshotTwo(EngineHost& host, EngineHeader* header) {
  Title(5, "delete snapshot 2, list again, stop the engine");
  hk::UserIoResult r = NumberedRequest(host, vh::IOCTL_ENGINE_DELETE_SNAPSHOT, 2);
  // Deleting the newest snapshot must be refused, so a third snapshot is created before 2 is
  // deleted.
  Check(r.status == STATUS_INVALID_PARAMETER,
        "delete 2 while it is the newest is refused by the engine's rule: " + Answer(r));
  r = CreateSnapshot(host, "Before cleanup", "a newer snapshot, so 2 may go");
  Check(r.status == STATUS_SUCCESS, "create \"Before cleanup\": " + Answer(r));
  r = NumberedRequest(host, vh::IOCTL_ENGINE_DELETE_SNAPSHOT, 2);
  Check(r.status == STATUS_SUCCESS, "delete snapshot 2: " + Answer(r));
  r = ReadHeader(host, header);
  PrintTable(*header);
  // The checks go by name, not by number, and the count must return to 2.
  Check(r.status == STATUS_SUCCESS && header->SnapshotCount == 2 && HasName(*header, kRenamed) &&
            HasName(*header, "Before cleanup") && !HasName(*header, "After first edit"),
        "\"After first edit\" is gone; the other two remain");
  // Mounting snapshot 1 again shows that deleting 2 kept everything snapshot 1 needs to read
  // version 1.
  r = NumberedRequest(host, vh::IOCTL_ENGINE_MOUNT_SNAPSHOT, 1);
  std::vector<uint8_t> fromSnapshot;
  NTSTATUS rd = ReadFileFromDrive(host, u"\\DosDevices\\G:", &fromSnapshot);
  hk::UserIoResult u = NumberedRequest(host, vh::IOCTL_ENGINE_UNMOUNT_SNAPSHOT, 1);
  Check(r.status == STATUS_SUCCESS && rd == STATUS_SUCCESS && u.status == STATUS_SUCCESS &&
            fromSnapshot == FileVersion(1),
        "snapshot 1 still reads version 1 after the delete (mount, read, unmount)");
}

int Run() {
  std::printf("Engine report: the snapshot engine on an installed disk image\n");
  std::unique_ptr<EngineHost> host = BootAndAskStatus();
  if (!host) return 1;
  // One header buffer serves steps 2 to 5; step 3's rename relies on the copy step 2 read, so the
  // steps must run in this order.
  auto header = std::make_unique<EngineHeader>();
  WriteSnapshotAndOverwrite(*host, header.get());
  Title(3, "rename through the header write; read snapshot 1 through a drive");
  RenameThroughTheHeaderWrite(*host, header.get());
  ReadSnapshotOneThroughADrive(*host);
  ScheduleARollbackAndCancelIt(*host, header.get());
  DeleteSnapshotTwo(*host, header.get());

  // Stop tears the engine down and reports what the kernel layer still holds; the reset then runs
  // the destructor, which only resets the layer.
  std::string leaks = host->Stop();
  host.reset();
  Check(leaks.empty(),
        leaks.empty() ? "engine stopped: no leaks" : "engine stopped; leak report:\n" + leaks);

  std::printf("\n%s: %d failed check(s)\n", g_failures == 0 ? "ALL STEPS OK" : "FAILED",
              g_failures);
  // Any failed Check, not only a failed boot, makes the exit status 1.
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main() { return Run(); }
