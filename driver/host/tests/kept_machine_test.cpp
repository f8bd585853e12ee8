// A kept machine is the same PC across restarts: what the engine and the
// file system persisted comes back, what the temporary mode wrote does not,
// and one process at a time may use it. A missing or damaged machine is
// refused before anything boots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vh/enginehost/engine_host.h"
#include "vh/enginehost/program_files.h"
#include "vh/enginehost/restorer.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vh::enginehost {
namespace {

namespace fs = std::filesystem;

// Two chunks of kChunkBytes, so each file transfer takes more than one request.
constexpr uint64_t kFileBytes = 2 * 1024 * 1024;

// Gives each test its own temporary folder. The name is made from the test name and a process-wide
// counter, and leftovers are removed both before use and after the test.
class KeptFolder {
 public:
  KeptFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (fs::temp_directory_path() /
             (std::string("vh-kept-") + info->name() + "-" + std::to_string(Counter()++)))
                .string();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ~KeptFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  KeptFolder(const KeptFolder&) = delete;
  KeptFolder& operator=(const KeptFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const char* name) const { return (fs::path(path_) / name).string(); }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  std::string path_;
};

// The request that addresses drive C by letter, used by every control call in these tests.
VolumeRequest DriveRequest() {
  VolumeRequest request;
  std::memset(&request, 0, sizeof request);
  request.VolumeNameKind = kVolumeNameIsDriveLetter;
  request.VolumeName[0] = u'C';
  return request;
}

// The minute lets a test tell snapshots apart by creation time. The static counter gives each call
// in the process a new identifier, so repeated calls are not refused as duplicates. The request
// buffer is also the output buffer.
NTSTATUS Create(EngineHost& host, const char* name, uint16_t minute) {
  VolumeRequest request = DriveRequest();
  request.CreateTime.Year = 2026;
  request.CreateTime.Month = 12;
  request.CreateTime.Day = 11;
  request.CreateTime.Hour = 10;
  request.CreateTime.Minute = minute;
  std::snprintf(request.SnapshotName, sizeof request.SnapshotName, "%s", name);
  // Each snapshot has its own identifier; the engine refuses one it lists.
  static uint32_t s_guid = 0x1000;
  request.SnapshotGuid.Data1 = ++s_guid;
  return host
      .Control(IOCTL_ENGINE_CREATE_SNAPSHOT, &request, sizeof request, &request, sizeof request)
      .status;
}

NTSTATUS ReadHeader(EngineHost& host, EngineHeader* header) {
  VolumeRequest request = DriveRequest();
  return host.Control(IOCTL_ENGINE_READ_HEADER, &request, sizeof request, header, sizeof *header)
      .status;
}

// The write buffer is laid out as the request at offset 0 and the header at kRequestBytes, inside
// a zero-filled buffer of kHeaderWriteBytes.
NTSTATUS WriteHeader(EngineHost& host, const EngineHeader& header) {
  std::vector<uint8_t> write(kHeaderWriteBytes, 0);
  VolumeRequest request = DriveRequest();
  std::memcpy(write.data(), &request, sizeof request);
  std::memcpy(write.data() + kRequestBytes, &header, sizeof header);
  return host.Control(IOCTL_ENGINE_WRITE_HEADER, write.data(), kHeaderWriteBytes, nullptr, 0)
      .status;
}

NTSTATUS StartTemporary(EngineHost& host) {
  VolumeRequest request = DriveRequest();
  return host
      .Control(IOCTL_ENGINE_START_TEMPORARY, &request, sizeof request, &request, sizeof request)
      .status;
}

// Reads at most 24 characters, so a name that fills the field without a terminator is still read
// within bounds.
std::string Name(const SnapshotSlot& slot) {
  return std::string(slot.Name, strnlen(slot.Name, 24));
}

// The file counts as the same only if the read succeeds and the bytes match the pattern for the
// given seed exactly.
bool SameFile(EngineHost& host, const std::u16string& path, uint32_t seed) {
  std::vector<uint8_t> data;
  return ReadProgramFile(host, path, kFileBytes, &data) == STATUS_SUCCESS &&
         data == ProgramFileBytes(kFileBytes, seed);
}

// The first start (true) installs a new machine and the later start (false) opens it. Everything
// changed before Stop must be read back after the reopen.
TEST(KeptMachine, SnapshotsNamesScheduleClockAndFilesSurviveARestart) {
  KeptFolder folder;
  std::string why;
  std::unique_ptr<EngineHost> host;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
  ASSERT_EQ(WriteProgramFile(*host, u"\\notes.bin", kFileBytes, 1), STATUS_SUCCESS);
  ASSERT_EQ(Create(*host, "First", 1), STATUS_SUCCESS);
  ASSERT_EQ(WriteProgramFile(*host, u"\\notes.bin", kFileBytes, 2), STATUS_SUCCESS);
  ASSERT_EQ(Create(*host, "Second", 5), STATUS_SUCCESS);
  auto header = std::make_unique<EngineHeader>();
  ASSERT_EQ(ReadHeader(*host, header.get()), STATUS_SUCCESS);
  // The old name is cleared before the new one is printed, so no bytes from the earlier name
  // remain in the field.
  std::memset(header->NewestSnapshot.Name, 0, sizeof header->NewestSnapshot.Name);
  std::snprintf(header->NewestSnapshot.Name, sizeof header->NewestSnapshot.Name, "Renamed");
  header->HourlySchedule = 1;
  ASSERT_EQ(WriteHeader(*host, *header), STATUS_SUCCESS);
  // The clock offset here is 3 hours and 3 minutes, or 10980 seconds. It is saved with an explicit
  // SaveRecord before stopping.
  host->Machine().SetClockOffsetSeconds(3 * 3600 + 180);
  ASSERT_EQ(host->Machine().SaveRecord(), STATUS_SUCCESS);
  EXPECT_EQ(host->Stop(), "");
  host.reset();

  // The reopened machine must show two snapshots, the edited name and schedule, the minute of the
  // second snapshot, the saved offset, and the seed-2 file contents.
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS) << why;
  auto again = std::make_unique<EngineHeader>();
  ASSERT_EQ(ReadHeader(*host, again.get()), STATUS_SUCCESS);
  EXPECT_EQ(again->SnapshotCount, 2);
  EXPECT_EQ(again->HourlySchedule, 1);
  EXPECT_EQ(Name(again->NewestSnapshot), "Renamed");
  EXPECT_EQ(again->NewestSnapshot.CreateTime.Minute, 5);
  EXPECT_EQ(host->Machine().ClockOffsetSeconds(), 3 * 3600 + 180);
  EXPECT_TRUE(SameFile(*host, u"\\notes.bin", 2));
  // The engine carries on tracking: a third snapshot is taken as before.
  EXPECT_EQ(Create(*host, "Third", 9), STATUS_SUCCESS);
  EXPECT_EQ(host->Stop(), "");
}

// In temporary mode both the rewrite of an existing file and a newly created file are visible
// while the machine runs, but both are gone after a reopen.
TEST(KeptMachine, TemporaryModeWritesAreGoneAfterARestart) {
  KeptFolder folder;
  std::string why;
  std::unique_ptr<EngineHost> host;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
  ASSERT_EQ(WriteProgramFile(*host, u"\\kept.bin", kFileBytes, 1), STATUS_SUCCESS);
  ASSERT_EQ(Create(*host, "Base", 1), STATUS_SUCCESS);
  ASSERT_EQ(StartTemporary(*host), STATUS_SUCCESS);
  uint32_t mode = 0;
  ASSERT_EQ(ProtectedVolumeMode(*host, &mode), STATUS_SUCCESS);
  ASSERT_EQ(mode, kEngineTemporary);
  ASSERT_EQ(WriteProgramFile(*host, u"\\kept.bin", kFileBytes, 7), STATUS_SUCCESS);
  ASSERT_EQ(WriteProgramFile(*host, u"\\new.bin", kFileBytes, 8), STATUS_SUCCESS);
  EXPECT_TRUE(SameFile(*host, u"\\kept.bin", 7));  // the running system sees its writes
  EXPECT_TRUE(SameFile(*host, u"\\new.bin", 8));
  EXPECT_EQ(host->Stop(), "");
  host.reset();

  ASSERT_EQ(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS) << why;
  EXPECT_TRUE(SameFile(*host, u"\\kept.bin", 1));
  // A file created in temporary mode is missing from the file-system model itself, not merely
  // different in content.
  EXPECT_EQ(host->Installed().fs->Find(u"\\new.bin"), nullptr);
  ASSERT_EQ(ProtectedVolumeMode(*host, &mode), STATUS_SUCCESS);
  EXPECT_EQ(mode, kEngineTracking);
  EXPECT_EQ(host->Stop(), "");
}

TEST(KeptMachine, TheRestorerRebuildsASnapshotAsItWasWhileTheVolumeMovesOn) {
  KeptFolder folder;
  std::string why;
  std::unique_ptr<EngineHost> host;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
  ASSERT_EQ(WriteProgramFile(*host, u"\\data\\moving.bin", kFileBytes, 1), STATUS_SUCCESS);
  ASSERT_EQ(Create(*host, "One", 1), STATUS_SUCCESS);
  // The block list is taken once and reused for every later comparison. That works because
  // rewrites go in place and the file keeps its clusters.
  const std::vector<uint64_t> blocks = FileBlocks(host->Installed(), u"\\data\\");
  ASSERT_GE(blocks.size(), kFileBytes / kBlockBytes);
  uint64_t atCreate = 0, kept = 0;
  ASSERT_TRUE(RestoredFingerprint(host->Installed(), 1, blocks, &atCreate, &kept, &why)) << why;
  EXPECT_GE(kept, kFileBytes / kBlockBytes);

  // The program overwrites its file: snapshot 1 still restores as it was,
  // also after a restart, while a snapshot of the new state differs.
  ASSERT_EQ(WriteProgramFile(*host, u"\\data\\moving.bin", kFileBytes, 2), STATUS_SUCCESS);
  uint64_t later = 0, keptLater = 0;
  ASSERT_TRUE(RestoredFingerprint(host->Installed(), 1, blocks, &later, &keptLater, &why)) << why;
  // Overwriting the file with seed 2 must not change what snapshot 1 restores: neither the hash
  // nor the number of blocks kept.
  EXPECT_EQ(later, atCreate);
  EXPECT_EQ(keptLater, kept);
  EXPECT_EQ(host->Stop(), "");
  host.reset();
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS) << why;
  ASSERT_TRUE(RestoredFingerprint(host->Installed(), 1, blocks, &later, &keptLater, &why)) << why;
  EXPECT_EQ(later, atCreate);
  ASSERT_EQ(Create(*host, "Two", 2), STATUS_SUCCESS);
  uint64_t second = 0;
  ASSERT_TRUE(RestoredFingerprint(host->Installed(), 2, blocks, &second, &keptLater, &why)) << why;
  // Snapshot 2 is taken after the seed-2 rewrite, so the blocks it restores must hash differently.
  EXPECT_NE(second, atCreate);

  // Only two snapshots exist, so asking for the third fails with the message from the range check.
  EXPECT_FALSE(RestoredFingerprint(host->Installed(), 3, blocks, &second, &keptLater, &why));
  EXPECT_EQ(why, "no snapshot 3");
  EXPECT_EQ(host->Stop(), "");
}

TEST(KeptMachine, OneProcessAtATime) {
  KeptFolder folder;
  std::string why;
  std::unique_ptr<EngineHost> host;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
  // Another open, here or in another process, is refused without touching
  // the running machine.
  std::unique_ptr<storage::InstalledMachine> second;
  // A second open in the same process is refused with STATUS_SHARING_VIOLATION and a reason, and
  // no machine is handed out.
  EXPECT_EQ(storage::InstalledMachine::OpenKept(folder.Path(), {}, &second, &why),
            STATUS_SHARING_VIOLATION);
  EXPECT_NE(why.find("in use by another process"), std::string::npos) << why;
  EXPECT_EQ(second, nullptr);
#if !defined(_WIN32)
  // The child process tries the same open and reports through its exit code: 0 means it was
  // refused with the sharing violation.
  const pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<storage::InstalledMachine> other;
    std::string reason;
    _exit(storage::InstalledMachine::OpenKept(folder.Path(), {}, &other, &reason) ==
                  STATUS_SHARING_VIOLATION
              ? 0
              : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was admitted";
#endif
  // After the refused opens, the running host must still answer a mode query successfully.
  uint32_t mode = 9;
  EXPECT_EQ(ProtectedVolumeMode(*host, &mode), STATUS_SUCCESS);
  EXPECT_EQ(host->Stop(), "");
  host.reset();
  // Let go: the next start has it.
  EXPECT_EQ(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS) << why;
}

// Ways a kept folder can be wrong, each refused with its reason before any
// device exists.
TEST(KeptMachine, AMissingOrDamagedMachineIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    void (*spoil)(const KeptFolder& folder);
    const char* reason;
  };
  // Reads the whole record file, applies the edit to the text, and writes it back truncated to the
  // new length.
  auto editRecord = [](const KeptFolder& folder, void (*edit)(std::string * text)) {
    std::ifstream in(folder.File(storage::kKeptRecordName), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    edit(&text);
    std::ofstream(folder.File(storage::kKeptRecordName), std::ios::binary | std::ios::trunc)
        << text;
  };
  // The case lambdas must convert to plain function pointers, so they cannot capture. A static
  // copy of editRecord can be used inside them without a capture.
  static auto s_edit = editRecord;
  const Case cases[] = {
      {"record removed", [](const KeptFolder& f) { fs::remove(f.File(storage::kKeptRecordName)); },
       "is missing"},
      {"record cut short",
       [](const KeptFolder& f) { s_edit(f, [](std::string* t) { t->resize(t->size() / 2); }); },
       "is damaged: no checksum line"},
      {"one byte changed",
       [](const KeptFolder& f) {
         // Offset 6 of "drive C" is the letter C itself. Changing it to D leaves the record
         // well-formed but breaks its checksum.
         s_edit(f, [](std::string* t) { (*t)[t->find("drive C") + 6] = 'D'; });
       },
       "is damaged: the checksum does not match"},
      {"image removed", [](const KeptFolder& f) { fs::remove(f.File(storage::kKeptImageName)); },
       "is damaged: its disk image disk0.img is missing"},
      {"image cut",
       [](const KeptFolder& f) { fs::resize_file(f.File(storage::kKeptImageName), 1 << 20); },
       "has another length"},
      {"empty folder", [](const KeptFolder& f) { fs::remove_all(f.Path()); }, "is missing"},
  };
  // Each case installs and stops a fresh machine, spoils it, and expects the reopen to fail with
  // no host and a reason containing the expected text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFolder folder;
    std::string why;
    std::unique_ptr<EngineHost> host;
    ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
    EXPECT_EQ(host->Stop(), "");
    host.reset();
    c.spoil(folder);
    why.clear();
    EXPECT_NE(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS);
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(KeptMachine, AFolderHoldingAMachineIsNotInstalledOver) {
  KeptFolder folder;
  std::string why;
  std::unique_ptr<EngineHost> host;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_SUCCESS) << why;
  ASSERT_EQ(Create(*host, "Kept", 1), STATUS_SUCCESS);
  EXPECT_EQ(host->Stop(), "");
  host.reset();
  // Installing into a folder that already holds a machine fails with STATUS_OBJECT_NAME_COLLISION.
  // The existing machine is left as it was, and the reopen still finds its one snapshot.
  EXPECT_EQ(EngineHost::StartKept(folder.Path(), true, &host, &why), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_NE(why.find("holds a machine already"), std::string::npos) << why;
  ASSERT_EQ(EngineHost::StartKept(folder.Path(), false, &host, &why), STATUS_SUCCESS) << why;
  auto header = std::make_unique<EngineHeader>();
  ASSERT_EQ(ReadHeader(*host, header.get()), STATUS_SUCCESS);
  EXPECT_EQ(header->SnapshotCount, 1);
  EXPECT_EQ(host->Stop(), "");
}

}  // namespace
}  // namespace vh::enginehost
