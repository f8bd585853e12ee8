// Every ordered pair of engine operations at every hold point of the first.
// A hold point is found by running the first operation once with recorders
// on: each wait it makes for the engine lock, each disk transfer made while
// it runs, each answer of the file system's bitmap it passes, and an
// arrival's volume added and started but not yet online. A case starts
// operation A, holds it at one point (the disk's held transfer, or a gate in
// the wait or bitmap hook), runs B until B answers or blocks, lets A go,
// waits for both, then checks one set of rules on the final state.
//
// With a power cut inside the pair: A held at one of its disk writes, B run
// until it answers or blocks, then the power goes at the next write (which
// lands whole, or torn: only its first half), both end, the machine
// restarts, and the same rules hold on the image the cut left (read as a
// reader that does not repair reads it) and on the volume after the
// restart, for what was answered before the cut.
//
// By default each pair runs a sample of its hold points chosen from the
// commit's hash (with a cut: a sample of the pairs, one case each);
// VH_PAIR_FULL=1 runs them all (scripts/pair-matrix.sh, with --cut the
// power cuts), VH_PAIR_CASE=<hold point> one (with a filter for its pair).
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

#include "matrix_sample.h"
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
// nth transfer of one kind at one disk byte, its nth bitmap answer, or its
// volume's nth arrival before the online request.
enum class HoldKind { kLock, kTransfer, kBitmap, kOnline };
struct HoldPoint {
  HoldKind kind;
  bool write = false;
  bool flush = false;
  uint64_t byteOffset = 0;
  uint64_t nth = 1;
  std::string name;
  uint32_t length = 0;  // a transfer's bytes
};

// Where the power goes in a case: nowhere, or at the next write once A is
// held and B has answered or blocked, that write landing whole or only its
// first half (a one-sector write: none of it).
enum class Cut { kNone, kWhole, kTorn };
struct Case {
  HoldPoint at;
  Cut cut = Cut::kNone;
  std::string name;
};
bool IsWriteHold(const HoldPoint& p) {
  return p.kind == HoldKind::kTransfer && p.write && !p.flush;
}

std::string TransferKey(bool write, bool flush, uint64_t byteOffset) {
  if (flush) return "flush";
  char text[40];
  std::snprintf(text, sizeof text, "%s@%llx", write ? "write" : "read",
                static_cast<unsigned long long>(byteOffset));
  return text;
}

std::string SampleSeed() { return vh::test::SampleSeed("VH_PAIR_SEED"); }

bool Full() { return Switched("VH_PAIR_FULL"); }
const char* OnlyCase() { return std::getenv("VH_PAIR_CASE"); }
unsigned SamplePerPair() {
  const char* text = std::getenv("VH_PAIR_SAMPLE");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<unsigned>(n) : 1;
}
constexpr uint64_t kThreadSanitizerPairEvery = 4;
// The sample with a power cut inside the pair: one pair in this many, one
// case each (a restart per case).
constexpr uint64_t kCutPairEvery = 6;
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
  // Per first operation and scene: hold points, and disk writes among them.
  std::map<std::string, size_t> holdPoints;
  std::map<std::string, size_t> writePoints;
  struct Runs {
    size_t pairs = 0;
    size_t cases = 0;
    size_t unreached = 0;
    size_t failed = 0;
  };
  Runs held;  // without a cut
  Runs cut;   // with a power cut inside the pair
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
    size_t writes = 0;
    for (const auto& [key, n] : t.holdPoints) points += n;
    for (const auto& [key, n] : t.writePoints) writes += n;
    const auto print = [&](const char* mode, const char* what, size_t n, const Totals::Runs& r) {
      std::printf(
          "[pair matrix] %zu operations%s, %zu %s over %zu recorded (operation, scene), "
          "%zu pairs, %zu cases run (%zu held nowhere: the point was not reached), %zu failed; "
          "%s, seed %s\n",
          kOpCount, mode, n, what, t.holdPoints.size(), r.pairs, r.cases, r.unreached, r.failed,
          Full() ? "full" : "sample", SampleSeed().c_str());
    };
    if (t.held.pairs != 0 || t.cut.pairs == 0) print("", "hold points", points, t.held);
    if (t.cut.pairs != 0)
      print(" with a power cut inside the pair", "disk writes to cut at", writes, t.cut);
    for (const std::string& line : t.failures)
      std::printf("[pair matrix] FAILED %s\n", line.c_str());
  }
};
[[maybe_unused]] const auto* const kPrintSize = ::testing::AddGlobalTestEnvironment(new PrintSize);

// A wait hook's view of the case: A's thread and its lock waits, B's thread
// and the last object it waited on.
struct Watch {
  std::atomic<std::thread::id> aThread{};
  std::atomic<std::thread::id> bThread{};
  std::atomic<const void*> bLast{nullptr};
  std::atomic<uint64_t> bWaits{0};
  std::atomic<uint64_t> aLockWaits{0};
  std::atomic<uint64_t> bitmapAnswers{0};
  std::atomic<uint64_t> beforeOnline{0};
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
      case Op::kArrival: {
        if (Filter(kProtectedVolume) != nullptr) return STATUS_SUCCESS;
        PDEVICE_OBJECT volume = machine_->Storage().VolumeDevice(kProtectedVolume);
        const NTSTATUS status = boot_.Attach(volume);
        if (!NT_SUCCESS(status)) return status;
        BeforeOnline();
        return enginehost::EngineBoot::Online(volume);
      }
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
    onlineWatch_ = watch;
  }
  // Between an arrival's START_DEVICE and its online request, in A's thread.
  void BeforeOnline() {
    Watch* watch = onlineWatch_.load();
    if (watch == nullptr || std::this_thread::get_id() != watch->aThread.load()) return;
    const uint64_t n = ++watch->beforeOnline;
    if (watch->holdKind == HoldKind::kOnline && n == watch->holdNth && watch->gate != nullptr) {
      watch->gateUsed = true;
      watch->gate->Arrive();
    }
  }
  // A hook copied just before its removal may still run in a system thread:
  // what it sees lives until the fixture goes, after the kernel's threads.
  Watch& NewWatch() {
    watches_.push_back(std::make_unique<Watch>());
    return *watches_.back();
  }

  // Whatever a hook holds goes on: a hold point reached just after the case
  // found it unreached (a flush the worker makes once A has answered) waits
  // for a release nobody else sends.
  void RemoveHooks() {
    onlineWatch_ = nullptr;
    hk::OnWait(nullptr);
    Fs().OnVolumeBitmapAnswered(nullptr);
    Disk0().ReleaseHeld();
    for (const std::unique_ptr<Watch>& watch : watches_) watch->ownGate.Open();
  }

  // Bounded: a request that never answers ends the run with its case named.
  void AnsweredOrEnd(const Caller& caller, const std::string& what) {
    const auto deadline =
        std::chrono::steady_clock::now() + hk::testing::Scaled(std::chrono::seconds(30));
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
      p.length = t.length;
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
    // A stop's worker ends after the answer, passing on the writes that
    // waited for the stop's reset: the recording ends after it.
    Settle();
    recording = false;
    RemoveHooks();
    for (uint64_t n = 1; n <= watch.aLockWaits; ++n)
      points.push_back({HoldKind::kLock, false, false, 0, n, "lock#" + std::to_string(n)});
    for (uint64_t n = 1; n <= watch.bitmapAnswers; ++n)
      points.push_back({HoldKind::kBitmap, false, false, 0, n, "bitmap#" + std::to_string(n)});
    for (uint64_t n = 1; n <= watch.beforeOnline; ++n)
      points.push_back({HoldKind::kOnline, false, false, 0, n, "online#" + std::to_string(n)});
    TearDown();
    SetUp();
    recorded[key] = points;
    {
      std::lock_guard<std::mutex> guard(TheTotals().lock);
      const std::string name = std::string(InfoOf(a).name) + "/" + std::to_string(needs);
      TheTotals().holdPoints[name] = points.size();
      TheTotals().writePoints[name] =
          static_cast<size_t>(std::count_if(points.begin(), points.end(), IsWriteHold));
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

  // What the final state is checked against: each answer, whether it came
  // before the power cut (one that came after it may not be on the disk),
  // and whether a cut and a restart came between the pair and the check.
  struct Ends {
    Answer a;
    Answer b;
    bool aBeforeCut = true;
    bool bBeforeCut = true;
    bool restarted = false;
  };

  void RunCase(const Case& c, unsigned needs, bool* reached) {
    const HoldPoint& h = c.at;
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
    Ends ends;
    Caller callerA([&] {
      watch.aThread = std::this_thread::get_id();
      return Run(a, false, &ends.a);
    });
    // Held, or A ran past the point (it went elsewhere this time): answered,
    // and a stop's worker ended.
    const auto held = [&] {
      if (h.kind == HoldKind::kTransfer) return Disk0().WaitHeld(0);
      return watch.gateUsed.load();
    };
    hk::testing::Eventually([&] { return held() || (callerA.Done() && WorkerSettled()); });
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
      return Run(b, true, &ends.b);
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
    if (c.cut != Cut::kNone) {
      ends.aBeforeCut = callerA.Done();
      ends.bBeforeCut = callerB.Done();
      ends.restarted = true;
      const uint32_t sectors = h.length / storage::kDiskSectorBytes;
      Disk0().CutPowerAfterWrites(c.cut == Cut::kWhole ? storage::PowerCut{1, 0}
                                                       : storage::PowerCut{0, sectors / 2});
    }
    if (*reached) {
      if (h.kind == HoldKind::kTransfer) {
        Disk0().ReleaseHeld();
      } else {
        gate.Open();
      }
    }
    AnsweredOrEnd(callerA, InfoOf(a).name);
    AnsweredOrEnd(callerB, InfoOf(b).name);
    ends.a.status = callerA.Join();
    ends.b.status = callerB.Join();
    RemoveHooks();
    ASSERT_NO_FATAL_FAILURE(Settle());
    if (c.cut != Cut::kNone) {
      // Before anything repairs it, the image as the cut left it, read by
      // the rules for a reader that does not repair (the pre-boot program).
      {
        const Restorer asLeft(Installed(), true, true);
        std::set<uint32_t> listed;
        ASSERT_NO_FATAL_FAILURE(
            CheckOnDisk(scene, asLeft, false, "on the image the cut left", &listed));
      }
      ASSERT_NO_FATAL_FAILURE(Reboot());
    }
    ASSERT_NO_FATAL_FAILURE(CheckFinalState(scene, ends));
  }

  // A stop's worker ends after the answer: the final state is after it.
  bool WorkerSettled() {
    PVolumeFilterExtension volume = Ext();
    if (volume == nullptr || volume->StopFlag == 0 || volume->WorkerThread == nullptr) return true;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    return KeWaitForSingleObject(volume->WorkerThread, Executive, KernelMode, FALSE, &now) ==
           STATUS_SUCCESS;
  }
  void Settle() {
    EXPECT_TRUE(hk::testing::Eventually([&] { return WorkerSettled(); }))
        << "a stopped worker never ended";
  }

  // ------------------------------------------------------------ the rules

  bool Succeeded(Op op, const Answer& ra, const Answer& rb) const {
    if (A() == op && NT_SUCCESS(ra.status)) return true;
    return B() == op && NT_SUCCESS(rb.status);
  }
  bool InPair(Op op) const { return A() == op || B() == op; }
  // Temporary mode may have taken a write of the pair (a restart loses it).
  bool TemporaryMayHold() const {
    return ((InfoOf(A()).needs | InfoOf(B()).needs) & kNeedTemporary) != 0 ||
           InPair(Op::kTemporary);
  }

  // The engine area as `r` reads it: the header validates, the space bitmap
  // accounts for the listed maps (`loaded`: the engine has loaded the image
  // since a cut), and every listed snapshot restores block for block what
  // it held when taken. `listed` gets their serials.
  void CheckOnDisk(const Scene& scene, const Restorer& r, bool loaded, const std::string& when,
                   std::set<uint32_t>* listed) {
    ASSERT_TRUE(r.Loaded()) << when << ": the header on disk does not read";
    EXPECT_TRUE(ValidateEngineHeader(&r.Header())) << when << ": the header does not validate";
    ExpectSpaceAccountedFor(r, loaded && r.Count() > 0, when);
    for (uint32_t n = 1; n <= r.Count(); ++n) {
      const SnapshotSlot* slot = r.Descriptor(n);
      if (slot == nullptr) {
        ADD_FAILURE() << when << ": snapshot " << n << " is listed without a descriptor";
        continue;
      }
      const uint32_t serial = slot->Guid.Data1 - GuidFor(0).Data1;
      listed->insert(serial);
      RestoredWindow w = r.Restore(n, kBase, kRegionBlocks);
      EXPECT_EQ(w.fault, "") << when << ": snapshot " << serial;
      if (w.bytes.size() != size_t{kRegionBlocks} * kBlockBytes) continue;
      for (uint32_t i = 0; i < kRegionBlocks; ++i) {
        const std::vector<uint8_t> got(w.bytes.begin() + i * kBlockBytes,
                                       w.bytes.begin() + (i + 1) * kBlockBytes);
        if (auto it = scene.atCreation.find(serial); it != scene.atCreation.end()) {
          EXPECT_TRUE(got == it->second[i])
              << when << ": snapshot " << serial << " block " << i << " is not as taken";
        } else if (serial == 10 || serial == 11) {
          EXPECT_TRUE(BlockMayRead(scene, i, got))
              << when << ": new snapshot " << serial << " block " << i;
        } else {
          ADD_FAILURE() << when << ": a snapshot nobody made is listed: " << std::hex
                        << slot->Guid.Data1;
          break;
        }
      }
    }
  }

  // Each sector of `got` is that sector of one of `may`: a write the cut
  // tore.
  static bool SectorsFrom(const std::vector<uint8_t>& got,
                          const std::vector<const std::vector<uint8_t>*>& may) {
    for (size_t at = 0; at < got.size(); at += storage::kDiskSectorBytes) {
      const auto sector = got.begin() + static_cast<std::ptrdiff_t>(at);
      bool found = false;
      for (const std::vector<uint8_t>* one : may) {
        found = found || std::equal(sector, sector + storage::kDiskSectorBytes,
                                    one->begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (!found) return false;
    }
    return true;
  }

  void CheckFinalState(const Scene& scene, const Ends& e) {
    const Answer& ra = e.a;
    const Answer& rb = e.b;
    const bool wiped = Succeeded(Op::kStopVolume, ra, rb) || Succeeded(Op::kStopEngine, ra, rb);
    const std::string when = e.restarted ? "after the restart" : "at the end";
    // The header on disk validates, its maps name only space in use, each
    // listed snapshot restores what it held when taken.
    Restorer r(Installed());
    std::set<uint32_t> listed;
    ASSERT_NO_FATAL_FAILURE(CheckOnDisk(scene, r, e.restarted, when, &listed));
    PVolumeFilterExtension volume = Ext();
    if (volume != nullptr && volume->Header != nullptr)
      EXPECT_EQ(r.Count(), volume->Header->SnapshotCount) << "memory and disk list other counts";

    // The volume reads back what was written to it last (with a cut: what
    // was answered before it; one answered after it may have landed torn).
    const std::vector<std::vector<uint8_t>> now = RegionNow();
    const std::vector<uint8_t> first = Pattern(kBlockBytes, SeedOf(A(), false));
    const std::vector<uint8_t> second = Pattern(kBlockBytes, SeedOf(B(), true));
    for (uint32_t i = 0; i < kRegionBlocks; ++i) {
      const bool byA = IsWrite(A()) && BlockOf(A()) == kBase + i;
      const bool byB = IsWrite(B()) && BlockOf(B()) == kBase + i;
      if (!byA && !byB) {
        EXPECT_EQ(now[i], scene.before[i])
            << when << ": block " << i << " changed with no write to it";
        continue;
      }
      std::vector<const std::vector<uint8_t>*> may = {&scene.before[i]};
      if (byA) may.push_back(&first);
      if (byB) may.push_back(&second);
      // Two writes of one block at once: either may land last. One write
      // answered (before the cut, with one) reads back, unless temporary
      // mode held it and the volume or the machine went since; a failed one
      // may or may not have landed, one answered after the cut torn too.
      bool mustRead = false;
      if (byA != byB) {
        const Op writer = byA ? A() : B();
        const bool lost = (writer == Op::kTemporaryWrite && Device() == nullptr) ||
                          (e.restarted && TemporaryMayHold());
        mustRead =
            !lost && NT_SUCCESS(byA ? ra.status : rb.status) && (byA ? e.aBeforeCut : e.bBeforeCut);
      }
      if (mustRead) may.erase(may.begin());
      const bool torn = (byA && !e.aBeforeCut) || (byB && !e.bBeforeCut);
      bool fits = false;
      for (const std::vector<uint8_t>* one : may) fits = fits || now[i] == *one;
      if (!fits && torn) fits = SectorsFrom(now[i], may);
      EXPECT_TRUE(fits) << when << ": block " << i
                        << (mustRead ? " does not read back its write" : " holds another write");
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

    // Each answer as the final state shows it: with a cut, what a request
    // changed on disk only when it answered before the cut; a restart ends
    // temporary mode and mounts no drive.
    const auto listedNow = [&](uint32_t serial) { return listed.count(serial) != 0; };
    const uint32_t number2 = NumberOf(2);
    for (int which = 0; which < 2; ++which) {
      const Op op = which == 0 ? A() : B();
      const Answer& answer = which == 0 ? ra : rb;
      const Op other = which == 0 ? B() : A();
      const bool durable = which == 0 ? e.aBeforeCut : e.bBeforeCut;
      if (!NT_SUCCESS(answer.status)) continue;
      switch (op) {
        case Op::kCreate:
          if (durable && !wiped)
            EXPECT_TRUE(listedNow(which == 0 ? 10 : 11)) << "a create answered but is not listed";
          break;
        case Op::kDelete:
          if (durable) EXPECT_FALSE(listedNow(2)) << "a delete answered but its snapshot is listed";
          break;
        case Op::kRename:
          if (durable && number2 != 0 && r.Descriptor(number2) != nullptr)
            EXPECT_STREQ(r.Descriptor(number2)->Name, "renamed");
          break;
        case Op::kRollback:
          if (durable && !InPair(Op::kCancel) && !wiped && number2 != 0) {
            EXPECT_EQ(r.Header().RollbackPending, 1);
            EXPECT_EQ(r.Header().RollbackTarget, number2) << "the rollback names another snapshot";
          }
          break;
        case Op::kCancel:
          if (durable && !InPair(Op::kRollback)) EXPECT_EQ(r.Header().RollbackPending, 0);
          break;
        case Op::kTemporary:
          if (!e.restarted && Ext() != nullptr && other != Op::kShutdown)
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
          if (!e.restarted && number2 != 0 && Ext() != nullptr && other != Op::kUnmount)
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

  // Every chosen case of the pair, each on a machine of its own; with
  // `cut`, the cases with a power cut inside the pair.
  void RunPair(bool cut) {
    const Op a = A();
    const Op b = B();
    if (!PairMeets(a, b)) GTEST_SKIP() << "never sent together";
    if (UnderThreadSanitizer() && !InfoOf(a).sharedState) GTEST_SKIP() << "reads only";
    const bool sample = !Full() && OnlyCase() == nullptr;
    // ThreadSanitizer runs ten times slower: a sample of the pairs too.
    if (UnderThreadSanitizer() && sample &&
        Fnv(PairName(), Fnv(SampleSeed())) % kThreadSanitizerPairEvery != 0)
      GTEST_SKIP() << "not in this commit's sample";
    if (cut && sample && UnderThreadSanitizer())
      GTEST_SKIP() << "under ThreadSanitizer the power cuts run whole (scripts/pair-matrix.sh)";
    // A restart per case: a sample of the pairs. The hash's low bits follow
    // the names' low bits alone; a generator seeded with it mixes them all.
    if (cut && sample &&
        std::mt19937_64(Fnv(PairName(), Fnv(SampleSeed() + "/cut")))() % kCutPairEvery != 0)
      GTEST_SKIP() << "not in this commit's sample";
    const unsigned needs = InfoOf(a).needs | InfoOf(b).needs;
    std::vector<HoldPoint> points = Record(a, needs);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Case> cases;
    for (const HoldPoint& p : points) {
      if (!cut) {
        cases.push_back({p, Cut::kNone, p.name});
      } else if (IsWriteHold(p)) {
        cases.push_back({p, Cut::kWhole, p.name + "/whole"});
        cases.push_back({p, Cut::kTorn, p.name + "/torn"});
      }
    }
    std::vector<Case> chosen;
    if (const char* only = OnlyCase()) {
      for (const Case& c : cases) {
        if (c.name == only) chosen.push_back(c);
      }
    } else if (Full()) {
      chosen = cases;
    } else {
      std::mt19937_64 random(Fnv(PairName(), Fnv(SampleSeed())));
      std::vector<Case> pool = cases;
      for (unsigned k = 0; k < SamplePerPair() && !pool.empty(); ++k) {
        const size_t at = random() % pool.size();
        chosen.push_back(pool[at]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    size_t ran = 0;
    size_t unreached = 0;
    size_t failed = 0;
    for (const Case& c : chosen) {
      current_ = c.name;
      if (Full()) {
        // The last of these names the case a killed run was in.
        std::printf("[pair matrix] case %s\n", RerunLine().c_str());
        std::fflush(stdout);
      }
      const size_t before = g_failedParts.load();
      bool reached = false;
      {
        SCOPED_TRACE("case " + PairName() + " at " + c.name);
        RunCase(c, needs, &reached);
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
    Totals::Runs& runs = cut ? TheTotals().cut : TheTotals().held;
    ++runs.pairs;
    runs.cases += ran;
    runs.unreached += unreached;
    runs.failed += failed;
    std::printf("[pair matrix] %s%s: %zu %s, %zu run, %zu not reached, %zu failed\n",
                PairName().c_str(), cut ? " with a power cut" : "", cases.size(),
                cut ? "cases" : "hold points", ran, unreached, failed);
  }

  std::string current_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::atomic<Watch*> onlineWatch_{nullptr};
};

TEST_P(PairMatrixTest, BothEndAndTheStateHolds) { RunPair(false); }

// The power goes inside the pair: what the image keeps reads by the rules,
// and after the restart nothing answered before the cut is lost.
TEST_P(PairMatrixTest, APowerCutInsideThePairLosesNothingAnswered) { RunPair(true); }

using PairMatrixHookTest = PairMatrixTest;

// A thread a hook holds, at a transfer or at a gate in a wait, goes on once
// the hooks are removed.
TEST_F(PairMatrixHookTest, RemovingTheHooksLetsGoWhatTheyHold) {
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  const uint64_t at = VolumeDiskByte(kBase);
  const struct {
    const char* what;
    HoldKind kind;
  } rows[] = {{"a held transfer", HoldKind::kTransfer}, {"a wait at its gate", HoldKind::kLock}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Watch& watch = NewWatch();
    watch.lock = Lock();
    watch.holdKind = row.kind;
    watch.holdNth = row.kind == HoldKind::kLock ? 1 : 0;
    watch.gate = &watch.ownGate;
    InstallWaitHook(&watch);
    if (row.kind == HoldKind::kTransfer) {
      Disk0().HoldTransfer(
          [at](const storage::Disk::TransferInfo& t) { return !t.write && t.byteOffset == at; });
    }
    Caller held([&] {
      watch.aThread = std::this_thread::get_id();
      if (row.kind == HoldKind::kTransfer) {
        std::vector<uint8_t> block(kBlockBytes);
        return Disk0().Read(at, kBlockBytes, block.data()).status == storage::kStatusSuccess
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
      }
      EngineLock();
      EngineUnlock();
      return STATUS_SUCCESS;
    });
    ASSERT_TRUE(hk::testing::Eventually([&] {
      return row.kind == HoldKind::kTransfer ? Disk0().WaitHeld(0) : watch.gateUsed.load();
    }));
    RemoveHooks();
    const bool ended = hk::testing::Eventually([&] { return held.Done(); });
    EXPECT_TRUE(ended) << "still held once the hooks are gone";
    if (!ended) {
      Disk0().ReleaseHeld();
      watch.ownGate.Open();
    }
    EXPECT_EQ(held.Join(), STATUS_SUCCESS);
  }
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
