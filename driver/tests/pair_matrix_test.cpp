// Every ordered pair of engine operations at every hold point of the first.
// A hold point is found by running the first operation once with recorders
// on: each wait it makes for the engine lock, each disk transfer made while
// it runs, each answer of the file system's bitmap it passes. A case starts
// operation A, holds it at one point (the disk's held transfer, or a gate in
// the wait or bitmap hook), runs B until B answers or blocks, lets A go,
// waits for both, then checks one set of rules on the final state.
//
// By default each pair runs a sample of its hold points chosen from the
// commit's hash; VH_PAIR_FULL=1 runs them all (scripts/pair-matrix.sh),
// VH_PAIR_CASE=<hold point> one (with a filter for its pair).
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "race_fixture.h"

namespace vh::test {
namespace {

enum class Op {
  kCreate,
  kDelete,
  kRename,
  kHeaderRead,
  kMount,
  kUnmount,
  kTable,
  kRollback,
  kCancel,
  kTemporary,
  kExclude,
  kStatus,
  kStopVolume,
  kStopEngine,
  kReclaim,
  kProbe,
  kDrop,
  kRemoval,
  kArrival,
  kDriveRead,
  kFirstWrite,
  kRewrite,
  kTemporaryWrite,
  kShutdown,
};

// What an operation needs of the machine before it starts.
enum Need : unsigned {
  kNeedNothing = 0,
  kNeedRollback = 1,   // a rollback scheduled (to snapshot 2)
  kNeedTemporary = 2,  // temporary mode on
  kNeedFullSpace = 4,  // no free space block: the next first write drops the oldest
  kNeedRemoved = 8,    // the protected volume gone, to arrive again
};

struct OpInfo {
  Op op;
  const char* name;
  unsigned needs;
  bool sharedState;  // changes what other requests read (the ThreadSanitizer subset)
};

constexpr OpInfo kOps[] = {
    {Op::kCreate, "Create", kNeedNothing, true},
    {Op::kDelete, "Delete", kNeedNothing, true},
    {Op::kRename, "Rename", kNeedNothing, true},
    {Op::kHeaderRead, "HeaderRead", kNeedNothing, false},
    {Op::kMount, "Mount", kNeedNothing, true},
    {Op::kUnmount, "Unmount", kNeedNothing, true},
    {Op::kTable, "Table", kNeedNothing, false},
    {Op::kRollback, "Rollback", kNeedNothing, true},
    {Op::kCancel, "Cancel", kNeedRollback, true},
    {Op::kTemporary, "Temporary", kNeedNothing, true},
    {Op::kExclude, "Exclude", kNeedNothing, true},
    {Op::kStatus, "Status", kNeedNothing, false},
    {Op::kStopVolume, "StopVolume", kNeedNothing, true},
    {Op::kStopEngine, "StopEngine", kNeedNothing, true},
    {Op::kReclaim, "Reclaim", kNeedNothing, true},
    {Op::kProbe, "Probe", kNeedNothing, false},
    {Op::kDrop, "Drop", kNeedFullSpace, true},
    {Op::kRemoval, "Removal", kNeedNothing, true},
    {Op::kArrival, "Arrival", kNeedRemoved, true},
    {Op::kDriveRead, "DriveRead", kNeedNothing, false},
    {Op::kFirstWrite, "FirstWrite", kNeedNothing, true},
    {Op::kRewrite, "Rewrite", kNeedNothing, true},
    {Op::kTemporaryWrite, "TemporaryWrite", kNeedTemporary, true},
    {Op::kShutdown, "Shutdown", kNeedNothing, true},
};
constexpr size_t kOpCount = sizeof kOps / sizeof kOps[0];

const OpInfo& InfoOf(Op op) { return kOps[static_cast<size_t>(op)]; }

// The control code each operation sends (0: none). Every code of the
// engine's list has an operation, so a new request joins the matrix.
constexpr uint32_t CodeOf(Op op) {
  switch (op) {
    case Op::kCreate:
      return IOCTL_ENGINE_CREATE_SNAPSHOT;
    case Op::kDelete:
      return IOCTL_ENGINE_DELETE_SNAPSHOT;
    case Op::kRename:
      return IOCTL_ENGINE_WRITE_HEADER;
    case Op::kHeaderRead:
      return IOCTL_ENGINE_READ_HEADER;
    case Op::kMount:
      return IOCTL_ENGINE_MOUNT_SNAPSHOT;
    case Op::kUnmount:
      return IOCTL_ENGINE_UNMOUNT_SNAPSHOT;
    case Op::kTable:
      return IOCTL_ENGINE_GET_MOUNT_TABLE;
    case Op::kRollback:
    case Op::kCancel:
      return IOCTL_ENGINE_SET_ROLLBACK;
    case Op::kTemporary:
      return IOCTL_ENGINE_START_TEMPORARY;
    case Op::kExclude:
      return IOCTL_ENGINE_ADD_EXCLUDED_FILE;
    case Op::kStatus:
      return IOCTL_ENGINE_QUERY_STATUS;
    case Op::kStopVolume:
      return IOCTL_ENGINE_STOP_VOLUME;
    case Op::kStopEngine:
      return IOCTL_ENGINE_SYSTEM_CONTROL;
    case Op::kReclaim:
      return IOCTL_ENGINE_RECLAIM_SPACE;
    case Op::kProbe:
      return IOCTL_ENGINE_PROBE_FILE;
    default:
      return 0;
  }
}
constexpr bool EveryControlCodeHasAnOperation() {
  for (uint32_t code : kEngineControlCodes) {
    bool found = false;
    for (const OpInfo& info : kOps) found = found || CodeOf(info.op) == code;
    if (!found) return false;
  }
  return true;
}
static_assert(EveryControlCodeHasAnOperation(), "a control code without an operation here");

// PnP sends a device's own requests one at a time, and the system its
// shutdown once: these pairs never meet.
bool PairMeets(Op a, Op b) {
  const auto pnp = [](Op op) { return op == Op::kRemoval || op == Op::kArrival; };
  if (pnp(a) && pnp(b)) return false;
  return !(a == Op::kShutdown && b == Op::kShutdown);
}

// The blocks each write lands on: one each, so the final contents are known
// whatever the order.
uint64_t BlockOf(Op op) {
  switch (op) {
    case Op::kFirstWrite:
      return kBase + 2;
    case Op::kDrop:
      return kBase + 3;
    case Op::kRewrite:
      return kBase + 5;  // written after the newest snapshot while the scene is set
    case Op::kTemporaryWrite:
      return kBase + 6;
    default:
      return 0;
  }
}
bool IsWrite(Op op) { return BlockOf(op) != 0; }
uint8_t SeedOf(Op op, bool second) {
  return static_cast<uint8_t>(40 + BlockOf(op) - kBase + (second ? 8 : 0));
}
constexpr uint32_t kRegionBlocks = 8;  // kBase .. kBase + 7

// Where A is held: its nth wait for the engine lock (in its own thread), the
// nth transfer of one kind at one disk byte, or its nth bitmap answer.
enum class HoldKind { kLock, kTransfer, kBitmap };
struct HoldPoint {
  HoldKind kind;
  bool write = false;
  bool flush = false;
  uint64_t byteOffset = 0;
  uint64_t nth = 1;
  std::string name;
};

std::string TransferKey(bool write, bool flush, uint64_t byteOffset) {
  if (flush) return "flush";
  char text[40];
  std::snprintf(text, sizeof text, "%s@%llx", write ? "write" : "read",
                static_cast<unsigned long long>(byteOffset));
  return text;
}

uint64_t Fnv(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The sample's seed: VH_PAIR_SEED, else the commit checked out, so each
// commit runs other cases.
std::string SampleSeed() {
  if (const char* seed = std::getenv("VH_PAIR_SEED")) return seed;
  std::string out;
#ifdef VH_SOURCE_DIR
  const std::string command =
      std::string("git -C '") + VH_SOURCE_DIR + "' rev-parse HEAD 2>/dev/null";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[80] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) out = line;
    pclose(pipe);
  }
#endif
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "0" : out;
}

bool Full() {
  const char* full = std::getenv("VH_PAIR_FULL");
  return full != nullptr && full[0] == '1';
}
const char* OnlyCase() { return std::getenv("VH_PAIR_CASE"); }
unsigned SamplePerPair() {
  const char* text = std::getenv("VH_PAIR_SAMPLE");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<unsigned>(n) : 1;
}
constexpr uint64_t kThreadSanitizerPairEvery = 4;
bool UnderThreadSanitizer() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Sizes over the whole run, printed at its end.
struct Totals {
  std::mutex lock;
  std::map<std::string, size_t> holdPoints;  // per first operation and scene
  size_t pairs = 0;
  size_t cases = 0;
  size_t unreached = 0;
  size_t failed = 0;
  std::vector<std::string> failures;
};
Totals& TheTotals() {
  static Totals totals;
  return totals;
}

class PrintSize : public ::testing::Environment {
 public:
  void TearDown() override {
    Totals& t = TheTotals();
    size_t points = 0;
    for (const auto& [key, n] : t.holdPoints) points += n;
    std::printf(
        "[pair matrix] %zu operations, %zu hold points over %zu recorded (operation, scene), "
        "%zu pairs, %zu cases run (%zu held nowhere: the point was not reached), %zu failed; %s, "
        "seed %s\n",
        kOpCount, points, t.holdPoints.size(), t.pairs, t.cases, t.unreached, t.failed,
        Full() ? "full" : "sample", SampleSeed().c_str());
    for (const std::string& line : t.failures)
      std::printf("[pair matrix] FAILED %s\n", line.c_str());
  }
};
[[maybe_unused]] const auto* const kPrintSize = ::testing::AddGlobalTestEnvironment(new PrintSize);

// Failures so far, so that a case knows whether it failed.
std::atomic<size_t> g_failedParts{0};
class FailureCounter : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed()) ++g_failedParts;
  }
};
[[maybe_unused]] const bool kCounting = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
  return true;
}();

// A wait hook's view of the case: A's thread and its lock waits, B's thread
// and the last object it waited on.
struct Watch {
  std::atomic<std::thread::id> aThread{};
  std::atomic<std::thread::id> bThread{};
  std::atomic<const void*> bLast{nullptr};
  std::atomic<uint64_t> bWaits{0};
  std::atomic<uint64_t> aLockWaits{0};
  std::atomic<uint64_t> bitmapAnswers{0};
  const void* lock = nullptr;
  uint64_t holdNth = 0;  // 0: record only
  HoldKind holdKind = HoldKind::kLock;
  Gate* gate = nullptr;
  std::atomic<bool> gateUsed{false};
  Gate ownGate;
};

using PairParam = std::tuple<size_t, size_t>;

class PairMatrixTest : public RaceTest, public ::testing::WithParamInterface<PairParam> {
 protected:
  // ------------------------------------------------------------ the scene

  struct Scene {
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> atCreation;  // serial -> blocks
    std::vector<std::vector<uint8_t>> before;  // the region as the pair starts
  };

  std::vector<std::vector<uint8_t>> RegionRaw() {
    std::vector<std::vector<uint8_t>> out(kRegionBlocks, std::vector<uint8_t>(kBlockBytes));
    for (uint32_t i = 0; i < kRegionBlocks; ++i)
      EXPECT_EQ(
          Installed().volume->Read((kBase + i) * kBlockBytes, kBlockBytes, out[i].data()).status,
          storage::kStatusSuccess);
    return out;
  }
  // Through the top of the volume's stack while the filter is there (what
  // temporary mode redirected shows), else the volume below.
  std::vector<std::vector<uint8_t>> RegionNow() {
    if (Device() == nullptr) return RegionRaw();
    std::vector<std::vector<uint8_t>> out(kRegionBlocks, std::vector<uint8_t>(kBlockBytes));
    for (uint32_t i = 0; i < kRegionBlocks; ++i)
      EXPECT_EQ(ReadSectors(Device(), (kBase + i) * kBlockBytes, out[i]), STATUS_SUCCESS);
    return out;
  }

  void SetScene(unsigned needs, Scene* scene) {
    ASSERT_NO_FATAL_FAILURE(BootMachine());
    ASSERT_NO_FATAL_FAILURE(AllocateBlocks(kBase, kRegionBlocks));
    first_ = Pattern(2 * kBlockBytes, 1);
    ASSERT_EQ(Installed().volume->Write(kBase * kBlockBytes, 2 * kBlockBytes, first_.data()).status,
              storage::kStatusSuccess);
    for (uint32_t k = 1; k <= 4; ++k) {
      scene->atCreation[k] = RegionRaw();
      ASSERT_EQ(CreateWithIdentity(k), STATUS_SUCCESS);
      if (k == 1) {
        std::vector<uint8_t> second = Pattern(2 * kBlockBytes, 2);
        ASSERT_EQ(Write(kBase * kBlockBytes, second), STATUS_SUCCESS);
      }
    }
    std::vector<uint8_t> saved = Pattern(kBlockBytes, 5);
    ASSERT_EQ(Write(BlockOf(Op::kRewrite) * kBlockBytes, saved), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(MakeFile(u"one.dat"));
    ASSERT_EQ(MountNumber(1, 12), STATUS_SUCCESS);
    auto* control = static_cast<ControlExtension*>(EngineControlDevice->DeviceExtension);
    ASSERT_TRUE(hk::WaitForWaiters(&control->GuardEvent, 1)) << "the guard's one scan is done";
    if (needs & kNeedRollback)
      ASSERT_EQ(Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackTo2(), 0).status, STATUS_SUCCESS);
    if (needs & kNeedTemporary)
      ASSERT_EQ(Send(IOCTL_ENGINE_START_TEMPORARY, VolumeRequestFor(), 0).status, STATUS_SUCCESS);
    if (needs & kNeedFullSpace) ASSERT_NO_FATAL_FAILURE(FillSpace());
    if (needs & kNeedRemoved) {
      ASSERT_EQ(Remove(kProtectedVolume), STATUS_SUCCESS);
      ASSERT_EQ(Device(), nullptr);
    }
    scene->before = RegionNow();
  }

  static std::vector<uint8_t> RollbackTo2() {
    std::vector<uint8_t> in = RollbackRequestFor(1, 2);
    const RecordGuid guid = GuidFor(2);
    const RecordTime time = TimeFor(2);
    std::memcpy(&in[offsetof(RollbackRequest, TargetGuid)], &guid, sizeof guid);
    std::memcpy(&in[offsetof(RollbackRequest, TargetCreateTime)], &time, sizeof time);
    return in;
  }
  std::vector<uint8_t> ExcludeRequest() {
    std::vector<uint8_t> in = VolumeRequestFor();
    const std::u16string path = u"\\??\\C:\\Windows\\one.dat";
    std::memcpy(&in[offsetof(VolumeRequest, ExcludePath)], path.c_str(),
                (path.size() + 1) * sizeof(char16_t));
    return in;
  }
  // The header as the client reads it (the image's when the read is
  // refused), with snapshot 2 renamed wherever it is.
  std::vector<uint8_t> RenameRequest() {
    ControlAnswer read = Send(IOCTL_ENGINE_READ_HEADER, VolumeRequestFor(), kEngineHeaderBytes);
    std::vector<uint8_t> header = read.status == STATUS_SUCCESS ? read.out : HeaderOnDisk();
    auto* h = reinterpret_cast<EngineHeader*>(header.data());
    const auto rename = [](SnapshotSlot& s) {
      if (s.Guid.Data1 != GuidFor(2).Data1) return;
      std::memset(s.Name, 0, sizeof s.Name);
      std::snprintf(s.Name, sizeof s.Name, "renamed");
    };
    rename(h->NewestSnapshot);
    for (SnapshotSlot& s : h->Slots) rename(s);
    std::vector<uint8_t> in = VolumeRequestFor(u'C', kHeaderWriteBytes);
    std::memcpy(&in[kRequestBytes], header.data(), header.size());
    return in;
  }
  // The drive the table lists for `number`, none when the table is refused.
  PDEVICE_OBJECT ListedDrive(uint32_t number) {
    ControlAnswer a = Send(IOCTL_ENGINE_GET_MOUNT_TABLE, VolumeRequestFor(), sizeof(MountTable));
    if (a.status != STATUS_SUCCESS || number == 0 || number > 31) return nullptr;
    MountTable table;
    std::memcpy(&table, a.out.data(), sizeof table);
    return reinterpret_cast<PDEVICE_OBJECT>(DeviceIn(table, number - 1));
  }

  // ------------------------------------------------------------ the operations

  struct Answer {
    NTSTATUS status = STATUS_PENDING;
    std::vector<uint8_t> out;
  };

  NTSTATUS WriteOp(Op op, bool second) {
    PDEVICE_OBJECT device = Device();
    if (device == nullptr) return STATUS_NO_SUCH_DEVICE;
    std::vector<uint8_t> data = Pattern(kBlockBytes, SeedOf(op, second));
    return WriteSectors(device, BlockOf(op) * kBlockBytes, data);
  }

  // Runs `op` (the pair's second when `second`) and keeps its answer.
  NTSTATUS Run(Op op, bool second, Answer* answer) {
    switch (op) {
      case Op::kCreate:
        return CreateWithIdentity(second ? 11 : 10);
      case Op::kDelete:
        return Send(IOCTL_ENGINE_DELETE_SNAPSHOT, Identified(VolumeRequestFor(), 2, 2), 0).status;
      case Op::kRename:
        return Send(IOCTL_ENGINE_WRITE_HEADER, RenameRequest(), 0).status;
      case Op::kHeaderRead: {
        ControlAnswer a = Send(IOCTL_ENGINE_READ_HEADER, VolumeRequestFor(), kEngineHeaderBytes);
        answer->out = a.out;
        return a.status;
      }
      case Op::kMount:
        return Send(IOCTL_ENGINE_MOUNT_SNAPSHOT, Identified(MountRequest(2, 13, 1), 2, 2), 0)
            .status;
      case Op::kUnmount:
        return Send(IOCTL_ENGINE_UNMOUNT_SNAPSHOT, Identified(MountRequest(1, 0, 0), 1, 1), 0)
            .status;
      case Op::kTable:
        return Send(IOCTL_ENGINE_GET_MOUNT_TABLE, VolumeRequestFor(), sizeof(MountTable)).status;
      case Op::kRollback:
        return Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackTo2(), 0).status;
      case Op::kCancel:
        return Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(0, 0), 0).status;
      case Op::kTemporary:
        return Send(IOCTL_ENGINE_START_TEMPORARY, VolumeRequestFor(), 0).status;
      case Op::kExclude:
        return Send(IOCTL_ENGINE_ADD_EXCLUDED_FILE, ExcludeRequest(), 0).status;
      case Op::kStatus: {
        ControlAnswer a = Send(IOCTL_ENGINE_QUERY_STATUS, VolumeRequestFor(), kStatusBytes);
        answer->out = a.out;
        return a.status;
      }
      case Op::kStopVolume:
        return Send(IOCTL_ENGINE_STOP_VOLUME, VolumeRequestFor(), 0).status;
      case Op::kStopEngine: {
        std::vector<uint8_t> in(kRequestBytes, 0);
        SetU32(in, 0, 3);
        return Send(IOCTL_ENGINE_SYSTEM_CONTROL, in, kStatusBytes).status;
      }
      case Op::kReclaim:
        return Send(IOCTL_ENGINE_RECLAIM_SPACE, VolumeRequestFor(), 0).status;
      case Op::kProbe: {
        std::vector<uint8_t> in(kRequestBytes, 0);
        const char16_t path[] = u"\\??\\C:\\Windows";
        std::memcpy(&in[sizeof(uint32_t)], path, sizeof path);
        ControlAnswer a = Send(IOCTL_ENGINE_PROBE_FILE, in, kStatusBytes);
        answer->out = a.out;
        return a.status;
      }
      case Op::kRemoval:
        return Filter(kProtectedVolume) == nullptr ? STATUS_NO_SUCH_DEVICE
                                                   : Remove(kProtectedVolume);
      case Op::kArrival:
        return Filter(kProtectedVolume) != nullptr ? STATUS_SUCCESS
                                                   : boot_.Arrive(*machine_, kProtectedVolume);
      case Op::kDriveRead: {
        // A reader opens the drive (mounted with no letter: by its device
        // name, M's), as a program does: the open file keeps the device
        // while a removal deletes the drive under it (a pointer read off
        // the mount table keeps nothing).
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\5E27-B4M9-4A1F-9C63");
        PFILE_OBJECT file = nullptr;
        PDEVICE_OBJECT drive = nullptr;
        if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &drive)))
          return STATUS_NO_SUCH_DEVICE;
        answer->out.assign(2 * kBlockBytes, 0);
        const NTSTATUS status = ReadSectors(drive, kBase * kBlockBytes, answer->out);
        ObDereferenceObject(file);
        return status;
      }
      case Op::kShutdown:
        return Shutdown();
      case Op::kDrop:
      case Op::kFirstWrite:
      case Op::kRewrite:
      case Op::kTemporaryWrite:
        return WriteOp(op, second);
    }
    return STATUS_UNSUCCESSFUL;
  }

  // ------------------------------------------------------------ recording and holding

  void InstallWaitHook(Watch* watch) {
    hk::OnWait([watch](const void* object) {
      const std::thread::id self = std::this_thread::get_id();
      if (self == watch->bThread.load()) {
        watch->bLast = object;
        ++watch->bWaits;
      }
      if (object != watch->lock || self != watch->aThread.load()) return;
      const uint64_t n = ++watch->aLockWaits;
      if (watch->holdKind == HoldKind::kLock && n == watch->holdNth && watch->gate != nullptr) {
        watch->gateUsed = true;
        watch->gate->Arrive();
      }
    });
    Fs().OnVolumeBitmapAnswered([watch] {
      const uint64_t n = ++watch->bitmapAnswers;
      if (watch->holdKind == HoldKind::kBitmap && n == watch->holdNth && watch->gate != nullptr) {
        watch->gateUsed = true;
        watch->gate->Arrive();
      }
    });
  }
  // A hook copied just before its removal may still run in a system thread:
  // what it sees lives until the fixture goes, after the kernel's threads.
  Watch& NewWatch() {
    watches_.push_back(std::make_unique<Watch>());
    return *watches_.back();
  }

  void RemoveHooks() {
    hk::OnWait(nullptr);
    Fs().OnVolumeBitmapAnswered(nullptr);
    Disk0().HoldTransfer([](const storage::Disk::TransferInfo&) { return false; });
  }

  // Bounded: a request that never answers ends the run with its case named.
  void AnsweredOrEnd(const Caller& caller, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!caller.Done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::printf("[pair matrix] HANG %s never answered in case %s\n", what.c_str(),
                    RerunLine().c_str());
        std::fflush(nullptr);
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The hold points of `a` in the scene `needs`: one run with recorders.
  std::vector<HoldPoint> Record(Op a, unsigned needs) {
    static std::map<std::pair<size_t, unsigned>, std::vector<HoldPoint>> recorded;
    const auto key = std::make_pair(static_cast<size_t>(a), needs);
    if (auto it = recorded.find(key); it != recorded.end()) return it->second;
    std::vector<HoldPoint> points;
    Scene scene;
    SetScene(needs, &scene);
    if (HasFatalFailure()) return points;
    Watch& watch = NewWatch();
    watch.lock = Lock();
    InstallWaitHook(&watch);
    std::mutex seenLock;
    std::map<std::string, uint64_t> seen;
    std::atomic<bool> recording{true};
    Disk0().HoldTransfer([&](const storage::Disk::TransferInfo& t) {
      if (!recording) return false;
      std::lock_guard<std::mutex> guard(seenLock);
      const std::string k = TransferKey(t.write, t.flush, t.byteOffset);
      HoldPoint p{HoldKind::kTransfer, t.write, t.flush, t.flush ? 0 : t.byteOffset, ++seen[k], ""};
      p.name = k + "#" + std::to_string(p.nth);
      points.push_back(p);
      return false;
    });
    Answer answer;
    Caller caller([&] {
      watch.aThread = std::this_thread::get_id();
      return Run(a, false, &answer);
    });
    AnsweredOrEnd(caller, std::string("the recording of ") + InfoOf(a).name);
    caller.Join();
    recording = false;
    RemoveHooks();
    for (uint64_t n = 1; n <= watch.aLockWaits; ++n)
      points.push_back({HoldKind::kLock, false, false, 0, n, "lock#" + std::to_string(n)});
    for (uint64_t n = 1; n <= watch.bitmapAnswers; ++n)
      points.push_back({HoldKind::kBitmap, false, false, 0, n, "bitmap#" + std::to_string(n)});
    TearDown();
    SetUp();
    recorded[key] = points;
    {
      std::lock_guard<std::mutex> guard(TheTotals().lock);
      TheTotals().holdPoints[std::string(InfoOf(a).name) + "/" + std::to_string(needs)] =
          points.size();
    }
    return points;
  }

  std::string PairName() const { return std::string(InfoOf(A()).name) + "_" + InfoOf(B()).name; }
  std::string RerunLine() const {
    return "VH_PAIR_CASE='" + current_ +
           "' engine_pair_matrix_test --gtest_filter='*PairMatrixTest*/" + PairName() + "'";
  }
  Op A() const { return kOps[std::get<0>(GetParam())].op; }
  Op B() const { return kOps[std::get<1>(GetParam())].op; }

  // ------------------------------------------------------------ one case

  void RunCase(const HoldPoint& h, unsigned needs, bool* reached) {
    const Op a = A();
    const Op b = B();
    Scene scene;
    ASSERT_NO_FATAL_FAILURE(SetScene(needs, &scene));
    Watch& watch = NewWatch();
    watch.lock = Lock();
    Gate& gate = watch.ownGate;
    watch.holdKind = h.kind;
    watch.holdNth = h.kind == HoldKind::kTransfer ? 0 : h.nth;
    watch.gate = &gate;
    InstallWaitHook(&watch);
    if (h.kind == HoldKind::kTransfer) {
      const HoldPoint p = h;
      Disk0().HoldTransfer(
          [p](const storage::Disk::TransferInfo& t) {
            return t.write == p.write && t.flush == p.flush &&
                   (p.flush || t.byteOffset == p.byteOffset);
          },
          h.nth);
    }
    Answer answerA;
    Answer answerB;
    Caller callerA([&] {
      watch.aThread = std::this_thread::get_id();
      return Run(a, false, &answerA);
    });
    // Held, or A ran past the point (it went elsewhere this time).
    const auto held = [&] {
      if (h.kind == HoldKind::kTransfer) return Disk0().WaitHeld(0);
      return watch.gateUsed.load();
    };
    hk::testing::Eventually([&] { return held() || callerA.Done(); });
    *reached = held();
    if (!*reached) {
      RemoveHooks();
      // A answered first, but a thread it woke (a stop's worker) may reach
      // the point still: nothing may stay held with no one to let it go.
      Disk0().ReleaseHeld();
      gate.Open();
    }
    Caller callerB([&] {
      watch.bThread = std::this_thread::get_id();
      return Run(b, true, &answerB);
    });
    // B answers, or stays blocked in one wait while A is held. B blocked
    // outside the kernel's waits shows in none: after a bound A goes on all
    // the same.
    const auto blocked = [&] {
      const void* object = watch.bLast.load();
      const uint64_t waits = watch.bWaits.load();
      if (object == nullptr || hk::WaitsBlockedOn(object) == 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return watch.bWaits.load() == waits && hk::WaitsBlockedOn(object) > 0;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!callerB.Done() && !blocked() && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*reached) {
      if (h.kind == HoldKind::kTransfer) {
        Disk0().ReleaseHeld();
      } else {
        gate.Open();
      }
    }
    AnsweredOrEnd(callerA, InfoOf(a).name);
    AnsweredOrEnd(callerB, InfoOf(b).name);
    answerA.status = callerA.Join();
    answerB.status = callerB.Join();
    RemoveHooks();
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_NO_FATAL_FAILURE(CheckFinalState(scene, answerA, answerB));
  }

  // A stop's worker resets the engine and ends: the final state is after it.
  void Settle() {
    PVolumeFilterExtension volume = Ext();
    if (volume == nullptr || volume->StopFlag == 0 || volume->WorkerThread == nullptr) return;
    EXPECT_TRUE(hk::testing::Eventually([&] {
      LARGE_INTEGER now;
      now.QuadPart = 0;
      return KeWaitForSingleObject(volume->WorkerThread, Executive, KernelMode, FALSE, &now) ==
             STATUS_SUCCESS;
    })) << "a stopped worker never ended";
  }

  // ------------------------------------------------------------ the rules

  bool Succeeded(Op op, const Answer& ra, const Answer& rb) const {
    if (A() == op && NT_SUCCESS(ra.status)) return true;
    return B() == op && NT_SUCCESS(rb.status);
  }
  bool InPair(Op op) const { return A() == op || B() == op; }

  void CheckFinalState(const Scene& scene, const Answer& ra, const Answer& rb) {
    const bool wiped = Succeeded(Op::kStopVolume, ra, rb) || Succeeded(Op::kStopEngine, ra, rb);
    // The header on disk validates and the maps name only space in use.
    Restorer r(Installed());
    ASSERT_TRUE(r.Loaded()) << "the header on disk does not read";
    std::vector<uint8_t> onDisk = HeaderOnDisk();
    EXPECT_TRUE(ValidateEngineHeader(reinterpret_cast<const EngineHeader*>(onDisk.data())))
        << "the header on disk does not validate";
    const std::set<uint32_t> inUse = r.BitmapInUse();
    for (uint32_t block : r.Referenced())
      EXPECT_TRUE(inUse.count(block)) << "space block " << block << " named but free";
    PVolumeFilterExtension volume = Ext();
    if (volume != nullptr && volume->Header != nullptr)
      EXPECT_EQ(r.Count(), volume->Header->SnapshotCount) << "memory and disk list other counts";

    // Every listed snapshot restores what it held when taken.
    std::set<uint32_t> listed;
    for (uint32_t n = 1; n <= r.Count(); ++n) {
      const SnapshotSlot* slot = r.Descriptor(n);
      if (slot == nullptr) {
        ADD_FAILURE() << "snapshot " << n << " is listed without a descriptor";
        continue;
      }
      const uint32_t serial = slot->Guid.Data1 - GuidFor(0).Data1;
      listed.insert(serial);
      RestoredWindow w = r.Restore(n, kBase, kRegionBlocks);
      EXPECT_EQ(w.fault, "") << "snapshot " << serial;
      if (w.bytes.size() != size_t{kRegionBlocks} * kBlockBytes) continue;
      for (uint32_t i = 0; i < kRegionBlocks; ++i) {
        const std::vector<uint8_t> got(w.bytes.begin() + i * kBlockBytes,
                                       w.bytes.begin() + (i + 1) * kBlockBytes);
        if (auto it = scene.atCreation.find(serial); it != scene.atCreation.end()) {
          EXPECT_EQ(got, it->second[i]) << "snapshot " << serial << " block " << i;
        } else if (serial == 10 || serial == 11) {
          EXPECT_TRUE(BlockMayRead(scene, i, got)) << "new snapshot " << serial << " block " << i;
        } else {
          ADD_FAILURE() << "a snapshot nobody made is listed: " << std::hex << slot->Guid.Data1;
          break;
        }
      }
    }

    // The volume reads back what was written to it last.
    const std::vector<std::vector<uint8_t>> now = RegionNow();
    for (uint32_t i = 0; i < kRegionBlocks; ++i) {
      Op writer = Op::kStatus;
      bool second = false;
      if (IsWrite(A()) && BlockOf(A()) == kBase + i) writer = A();
      if (IsWrite(B()) && BlockOf(B()) == kBase + i) {
        writer = B();
        second = true;
      }
      if (writer == Op::kStatus) {
        EXPECT_EQ(now[i], scene.before[i]) << "block " << i << " changed with no write to it";
        continue;
      }
      const std::vector<uint8_t> written = Pattern(kBlockBytes, SeedOf(writer, second));
      if (A() == B()) {
        // Two writes of one block at once: either may land last.
        const std::vector<uint8_t> first = Pattern(kBlockBytes, SeedOf(A(), false));
        EXPECT_TRUE(now[i] == written || now[i] == first || now[i] == scene.before[i])
            << "block " << i;
        continue;
      }
      const bool ok = NT_SUCCESS((writer == A() && !second) ? ra.status : rb.status);
      // A temporary write to a volume gone is lost with it; a failed write
      // may or may not have landed.
      const bool lost = writer == Op::kTemporaryWrite && Device() == nullptr;
      if (ok && !lost) {
        EXPECT_EQ(now[i], written) << "block " << i << " does not read back its write";
      } else {
        EXPECT_TRUE(now[i] == written || now[i] == scene.before[i]) << "block " << i;
      }
    }

    // Status and table as the listing says.
    if (volume != nullptr) {
      ControlAnswer s = Send(IOCTL_ENGINE_QUERY_STATUS, VolumeRequestFor(), kStatusBytes);
      if (s.status == STATUS_SUCCESS) {
        EngineStatus status;
        std::memcpy(&status, s.out.data(), sizeof status);
        EXPECT_LE(status.FreeSectors, status.TotalSectors);
      }
      ControlAnswer t = Send(IOCTL_ENGINE_GET_MOUNT_TABLE, VolumeRequestFor(), sizeof(MountTable));
      if (t.status == STATUS_SUCCESS) {
        MountTable table;
        std::memcpy(&table, t.out.data(), sizeof table);
        std::set<uint64_t> drives;
        for (PDEVICE_OBJECT d = driver_->DeviceObject; d != nullptr; d = d->NextDevice) {
          if (VolumeOf(d)->Kind == KindMount) drives.insert(reinterpret_cast<uint64_t>(d));
        }
        for (uint32_t n = 1; n <= 31; ++n) {
          const uint64_t device = DeviceIn(table, n - 1);
          if (device == 0) continue;
          EXPECT_TRUE(drives.count(device)) << "the table lists a drive that is gone at " << n;
          EXPECT_LE(n, r.Count()) << "the table lists a drive past the snapshots";
        }
      }
    }

    // Each answer as the final state shows it.
    const auto listedNow = [&](uint32_t serial) { return listed.count(serial) != 0; };
    const uint32_t number2 = NumberOf(2);
    for (int which = 0; which < 2; ++which) {
      const Op op = which == 0 ? A() : B();
      const Answer& answer = which == 0 ? ra : rb;
      const Op other = which == 0 ? B() : A();
      if (!NT_SUCCESS(answer.status)) continue;
      switch (op) {
        case Op::kCreate:
          if (!wiped)
            EXPECT_TRUE(listedNow(which == 0 ? 10 : 11)) << "a create answered but is not listed";
          break;
        case Op::kDelete:
          EXPECT_FALSE(listedNow(2)) << "a delete answered but its snapshot is listed";
          break;
        case Op::kRename:
          if (number2 != 0 && r.Descriptor(number2) != nullptr)
            EXPECT_STREQ(r.Descriptor(number2)->Name, "renamed");
          break;
        case Op::kRollback:
          if (!InPair(Op::kCancel) && !wiped && number2 != 0) {
            EXPECT_EQ(r.Header().RollbackPending, 1);
            EXPECT_EQ(r.Header().RollbackTarget, number2) << "the rollback names another snapshot";
          }
          break;
        case Op::kCancel:
          if (!InPair(Op::kRollback)) EXPECT_EQ(r.Header().RollbackPending, 0);
          break;
        case Op::kTemporary:
          if (Ext() != nullptr && other != Op::kShutdown)
            EXPECT_EQ(Ext()->EngineMode, EngineModeTemporary)
                << "temporary mode answered but is off";
          break;
        case Op::kDriveRead:
          EXPECT_TRUE(std::equal(answer.out.begin(), answer.out.end(), first_.begin()))
              << "the drive read other bytes than snapshot 1's";
          break;
        case Op::kHeaderRead:
          EXPECT_TRUE(
              ValidateEngineHeader(reinterpret_cast<const EngineHeader*>(answer.out.data())))
              << "the header read answered a header that does not validate";
          break;
        case Op::kStatus: {
          EngineStatus status;
          std::memcpy(&status, answer.out.data(), sizeof status);
          EXPECT_LE(status.FreeSectors, status.TotalSectors);
          break;
        }
        case Op::kMount:
          if (number2 != 0 && Ext() != nullptr && other != Op::kUnmount)
            EXPECT_NE(ListedDrive(number2), nullptr) << "a mount answered but lists no drive";
          break;
        case Op::kUnmount:
          if (NumberOf(1) != 0 && Ext() != nullptr)
            EXPECT_EQ(ListedDrive(NumberOf(1)), nullptr)
                << "an unmount answered but the drive is listed";
          break;
        case Op::kArrival:
          if (other != Op::kRemoval) EXPECT_NE(Device(), nullptr);
          break;
        case Op::kProbe:
          // \Windows is there unless the volume went.
          if (other != Op::kRemoval && other != Op::kArrival)
            EXPECT_EQ(answer.out.at(0), 1) << "the probe did not find \\Windows";
          break;
        default:
          break;
      }
    }
  }

  // A block of a snapshot taken during the pair: as before the pair, or as
  // a write of the pair left it.
  bool BlockMayRead(const Scene& scene, uint32_t i, const std::vector<uint8_t>& got) const {
    if (got == scene.before[i]) return true;
    if (IsWrite(A()) && BlockOf(A()) == kBase + i &&
        got == Pattern(kBlockBytes, SeedOf(A(), false)))
      return true;
    return IsWrite(B()) && BlockOf(B()) == kBase + i &&
           got == Pattern(kBlockBytes, SeedOf(B(), true));
  }

  std::string current_;
  std::vector<std::unique_ptr<Watch>> watches_;
};

TEST_P(PairMatrixTest, BothEndAndTheStateHolds) {
  const Op a = A();
  const Op b = B();
  if (!PairMeets(a, b)) GTEST_SKIP() << "never sent together";
  if (UnderThreadSanitizer() && !InfoOf(a).sharedState) GTEST_SKIP() << "reads only";
  // ThreadSanitizer runs ten times slower: a sample of the pairs too.
  if (UnderThreadSanitizer() && !Full() && OnlyCase() == nullptr &&
      Fnv(PairName(), Fnv(SampleSeed())) % kThreadSanitizerPairEvery != 0)
    GTEST_SKIP() << "not in this commit's sample";
  const unsigned needs = InfoOf(a).needs | InfoOf(b).needs;
  std::vector<HoldPoint> points = Record(a, needs);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<HoldPoint> chosen;
  if (const char* only = OnlyCase()) {
    for (const HoldPoint& p : points) {
      if (p.name == only) chosen.push_back(p);
    }
  } else if (Full()) {
    chosen = points;
  } else {
    std::mt19937_64 random(Fnv(PairName(), Fnv(SampleSeed())));
    std::vector<HoldPoint> pool = points;
    for (unsigned k = 0; k < SamplePerPair() && !pool.empty(); ++k) {
      const size_t at = random() % pool.size();
      chosen.push_back(pool[at]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  size_t ran = 0;
  size_t unreached = 0;
  size_t failed = 0;
  for (const HoldPoint& h : chosen) {
    current_ = h.name;
    const size_t before = g_failedParts.load();
    bool reached = false;
    {
      SCOPED_TRACE("case " + PairName() + " at " + h.name);
      RunCase(h, needs, &reached);
      // The machine goes with its case: the leak check counts for it.
      TearDown();
      SetUp();
    }
    ++ran;
    if (!reached) ++unreached;
    if (g_failedParts.load() != before) {
      ++failed;
      std::printf("[pair matrix] FAILED %s\n", RerunLine().c_str());
      std::lock_guard<std::mutex> guard(TheTotals().lock);
      TheTotals().failures.push_back(RerunLine());
    }
  }
  std::lock_guard<std::mutex> guard(TheTotals().lock);
  ++TheTotals().pairs;
  TheTotals().cases += ran;
  TheTotals().unreached += unreached;
  TheTotals().failed += failed;
  std::printf("[pair matrix] %s: %zu hold points, %zu run, %zu not reached, %zu failed\n",
              PairName().c_str(), points.size(), ran, unreached, failed);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairMatrixTest,
                         ::testing::Combine(::testing::Range<size_t>(0, kOpCount),
                                            ::testing::Range<size_t>(0, kOpCount)),
                         [](const ::testing::TestParamInfo<PairParam>& p) {
                           return std::string(kOps[std::get<0>(p.param)].name) + "_" +
                                  kOps[std::get<1>(p.param)].name;
                         });

}  // namespace
}  // namespace vh::test
