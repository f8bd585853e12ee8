// A failing disk as a generated class. Every operation that changes the
// header or the boot sectors runs on a disk that fails one kind of transfer
// (a write; a flush after its write landed, the retry moving nothing; a
// flush refused; a read) from its Nth chance on: once, twice in a row,
// within a few transfers, or until the power goes. Then comes nothing, a
// write that needs a copy, one that needs none, or another request; then a
// clean restart, a power cut at once, or a power cut at each write of the
// header or of sectors 0-4 from the fault on (just before it, whole, and
// torn where it spans sectors). After the reboot the
// listing is the one the answers promised (the other one only where the
// engine could not settle the disk before the power went), every listed
// snapshot restores its bytes, a rollback record names its snapshot by
// identity and comes with the program in sectors 0-4 (and no program comes
// without one), the space is accounted for, and an answered write reads
// back while a refused one never reached the volume. On the image a cut
// left, the raw header reads by the rules for readers that do not repair,
// and a program in sector 0 comes with a record naming its snapshot.
//
// An instance is an operation under one kind of failure, its lengths of
// failure swept on one machine prepared once. The test command runs a
// sample chosen from the commit checked out, and the slices that failed
// before the engine's one note of what the disk may not hold;
// VH_FAULT_FULL=1 runs every case (scripts/fault-matrix.sh, in shards),
// VH_FAULT_CASE=<length/N/before/end> one (with a filter for its instance).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash_fixture.h"
#include "matrix_sample.h"

namespace vh::test {
namespace {

using Kind = storage::FailingDisk::Kind;

// ---- The dimensions --------------------------------------------------------

struct DiskKindRow {
  const char* name;
  Kind kind;
};
constexpr DiskKindRow kKinds[] = {
    {"Write", Kind::kWrite},
    {"LandedFlush", Kind::kLandedFlush},
    {"RefusedFlush", Kind::kRefusedFlush},
    {"Read", Kind::kRead},
};

struct Duration {
  const char* name;
  uint32_t times;
  uint64_t recoverAfter;
};
constexpr Duration kDurations[] = {
    {"Once", 1, 0},
    // So the settle right after the failure meets it too.
    {"Twice", 2, 0},
    // Through the take-back and into what follows, then it recovers.
    {"Within12", 1, 12},
    {"UntilThePowerGoes", 1, storage::FailingDisk::kNeverRecovers},
};

enum class Before { kNothing, kWriteWithCopy, kWriteWithoutCopy, kRequest };
constexpr Before kBefores[] = {Before::kNothing, Before::kWriteWithCopy, Before::kWriteWithoutCopy,
                               Before::kRequest};
const char* Name(Before before) {
  switch (before) {
    case Before::kNothing:
      return "nothing";
    case Before::kWriteWithCopy:
      return "copy";
    case Before::kWriteWithoutCopy:
      return "rewrite";
    case Before::kRequest:
      return "request";
  }
  return "?";
}

// The end: a clean restart, a power cut at once, or at write `cut` counted
// from the arming (whole, or its first sector alone).
struct End {
  enum Kind { kClean, kCutNow, kCutAt } kind = kClean;
  uint64_t cut = 0;
  bool torn = false;
};
std::string Name(const End& end) {
  if (end.kind == End::kClean) return "clean";
  if (end.kind == End::kCutNow) return "cut";
  return "cut@" + std::to_string(end.cut) + (end.torn ? "/torn" : "/whole");
}

// What the engine lists and schedules, by snapshot serial: the listing
// oldest first, the rollback's target (0: none), snapshot 2's name.
struct State {
  std::vector<uint32_t> listing;
  uint32_t rollback = 0;
  std::string name2;
  bool operator==(const State& o) const {
    return listing == o.listing && rollback == o.rollback && name2 == o.name2;
  }
};
std::string Text(const State& s) {
  std::string out = "{";
  for (uint32_t serial : s.listing) out += " " + std::to_string(serial);
  out += " }";
  if (s.rollback != 0) out += " rollback to " + std::to_string(s.rollback);
  if (!s.name2.empty()) out += " '" + s.name2 + "'";
  return out;
}

// A case's coordinates, as VH_FAULT_CASE gives them: "N/before/end".
struct Case {
  unsigned n = 1;
  Before before = Before::kNothing;
  End end;
};
std::string Name(const Case& c) {
  return std::to_string(c.n) + "/" + Name(c.before) + "/" + Name(c.end);
}
bool Parse(const std::string& text, Case* c) {
  const size_t a = text.find('/');
  const size_t b = a == std::string::npos ? a : text.find('/', a + 1);
  if (b == std::string::npos) return false;
  c->n = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  const std::string before = text.substr(a + 1, b - a - 1);
  bool found = false;
  for (Before candidate : kBefores) {
    if (before == Name(candidate)) {
      c->before = candidate;
      found = true;
    }
  }
  const std::string end = text.substr(b + 1);
  if (end == "clean") {
    c->end = {End::kClean, 0, false};
  } else if (end == "cut") {
    c->end = {End::kCutNow, 0, false};
  } else if (end.rfind("cut@", 0) == 0) {
    c->end = {End::kCutAt, std::strtoull(end.c_str() + 4, nullptr, 10),
              end.find("/torn") != std::string::npos};
  } else {
    return false;
  }
  return found && c->n != 0;
}

// ---- Sample, full run, and the figures --------------------------------------

std::string SampleSeed() { return vh::test::SampleSeed("VH_FAULT_SEED"); }

bool Full() { return Switched("VH_FAULT_FULL"); }
const char* OnlyCase() { return std::getenv("VH_FAULT_CASE"); }

struct Totals {
  std::mutex lock;
  size_t instances = 0;
  size_t chances = 0;  // fault positions that struck
  size_t cases = 0;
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
    std::printf(
        "[fault matrix] %zu instance sweeps (operation, disk fault, how long), %zu fault positions "
        "that struck, %zu cases run, %zu failed; %s, seed %s\n",
        t.instances, t.chances, t.cases, t.failed, Full() ? "full" : "sample",
        SampleSeed().c_str());
    for (const std::string& line : t.failures)
      std::printf("[fault matrix] FAILED %s\n", line.c_str());
  }
};
[[maybe_unused]] const auto* const kPrintSize = ::testing::AddGlobalTestEnvironment(new PrintSize);

// ---- The fixture --------------------------------------------------------------

constexpr uint32_t kCreated = 5;  // the serial the create under test gives
constexpr uint32_t kLater = 9;    // the serial a request after it gives
constexpr uint8_t kOpSeed = 0x61;
constexpr uint8_t kBeforeSeed = 0xB1;

class FaultMatrix : public SnapshotCrashTest {
 public:
  struct Row;
  // What the rows' steps call.
  using ControlTest::HeaderOnDisk;
  using ControlTest::Send;
  using SnapshotCrashTest::ExpectStoppedWorkerEnds;
  using SnapshotCrashTest::ExpectTake;
  using SnapshotCrashTest::ScheduleFirst;
  using SnapshotTest::Delete;

  // ---- The machine and its state ----

  // Four snapshots over the window: after the newest, block 0 was written
  // (saved), blocks 1 and 2 were not (their next write needs a copy), and
  // block 3 stays free.
  void FourSnapshots() {
    ThreeSnapshots();
    Take(4);
    Fill(kBase, 1, 0x48);
  }

  static State StateOf(const EngineHeader& h,
                       const std::function<const SnapshotSlot*(uint32_t)>& at, uint32_t count,
                       uint32_t recordNumber) {
    State s;
    for (uint32_t k = 1; k <= count; ++k) {
      const SnapshotSlot* d = at(k);
      const uint32_t serial = d == nullptr ? 0 : d->Guid.Data1 - GuidFor(0).Data1;
      s.listing.push_back(serial);
      if (serial == 2) s.name2 = d->Name;
      if (h.RollbackPending != 0 && k == recordNumber) s.rollback = serial;
    }
    if (h.RollbackPending != 0 && s.rollback == 0) s.rollback = ~0u;  // names no snapshot
    return s;
  }

  State MemoryState() {
    const EngineHeader* h = Ext() != nullptr ? Ext()->Header : nullptr;
    if (h == nullptr) return {};
    return StateOf(
        *h,
        [h](uint32_t k) -> const SnapshotSlot* {
          if (k == h->SnapshotCount) return &h->NewestSnapshot;
          for (const SnapshotSlot& slot : h->Slots)
            if (slot.Used == 1 && slot.Number == k) return &slot;
          return nullptr;
        },
        h->SnapshotCount, h->RollbackTarget);
  }

  // The disk's state as a loaded engine reads it (`asStated`: the raw
  // image, as a reader that does not repair reads it; a record naming a
  // number left without its slot names no snapshot there, and such a
  // reader refuses it: reported as 0).
  State DiskState(bool asStated) {
    Restorer r(Installed(), asStated, asStated);
    uint32_t record = r.Header().RollbackTarget;
    if (asStated && r.Header().RollbackPending != 0)
      record = RecordAsReadWithoutRepair(r.Header()).value_or(0);
    State s = StateOf(
        r.Header(), [&r](uint32_t k) { return r.Descriptor(k); }, r.Count(), record);
    if (asStated && r.Header().RollbackPending != 0 && record == 0) s.rollback = 0;
    return s;
  }

  // Disk 0's sectors 0-4 as the image file holds them (what a cut left).
  std::vector<uint8_t> BootSectorsOnImage() {
    std::vector<uint8_t> out(kBootImageBytes);
    EXPECT_TRUE(Disk0().Image().ReadAt(0, out.data(), out.size()));
    return out;
  }

  // ---- Requests ----

  NTSTATUS CreateRequest(uint32_t serial) {
    std::vector<uint8_t> in = VolumeRequestFor();
    std::snprintf(reinterpret_cast<char*>(&in[offsetof(VolumeRequest, SnapshotName)]), 24,
                  "snap %u", serial);
    const RecordGuid guid = GuidFor(serial);
    std::memcpy(&in[offsetof(VolumeRequest, SnapshotGuid)], &guid, sizeof guid);
    return Send(IOCTL_ENGINE_CREATE_SNAPSHOT, in, 0).status;
  }
  static std::vector<uint8_t> NumberRequest(uint32_t number) {
    std::vector<uint8_t> in = VolumeRequestFor();
    SetU32(in, offsetof(VolumeRequest, SnapshotNumber), number);
    return in;
  }
  NTSTATUS DeleteRequest(uint32_t number) {
    return Send(IOCTL_ENGINE_DELETE_SNAPSHOT, NumberRequest(number), 0).status;
  }
  NTSTATUS Rename2() {
    std::vector<uint8_t> in = VolumeRequestFor(u'C', kHeaderWriteBytes);
    std::memcpy(&in[kRequestBytes], headerCopy_.data(), headerCopy_.size());
    return Send(IOCTL_ENGINE_WRITE_HEADER, in, 8).status;
  }

  // What a create about to run freezes: the window as the model has it.
  void ExpectTakeFromModel(uint32_t serial) {
    Taken t;
    t.image = model_;
    for (uint64_t b = 0; b < window_; ++b) t.free.push_back(!BlockAllocated(kBase + b));
    taken_[serial] = std::move(t);
  }

  // A write of `blocks` blocks from kBase + `first`, kept in the model when
  // answered; a refused one is remembered, so its bytes are never found.
  NTSTATUS ModelWrite(uint64_t first, uint64_t blocks, uint8_t seed) {
    const std::vector<uint8_t> data = Filled(blocks, seed);
    const NTSTATUS status = TryFill(kBase + first, blocks, seed);
    if (NT_SUCCESS(status)) {
      if (!temporary_) std::copy(data.begin(), data.end(), model_.begin() + first * kBlockBytes);
    } else {
      refused_.push_back({first, data});
    }
    return status;
  }

  // The next copy takes the space to its low-water mark: the worker drops
  // the oldest snapshot after that write.
  void SetLowWater() {
    EngineLockedWorkerPaused locked(Ext());
    Ext()->Header->LowWaterSectors = Ext()->FreeSectors - kBlockSectors;
  }

  // The newest create cut between its two headers, and the machine
  // restarted over it: its first write finishes it.
  void InterruptNewest() {
    // Nothing may be written after the snapshot a cut create leaves.
    ASSERT_NO_FATAL_FAILURE(Take(kCreated));
    EngineHeader header = Restorer(Installed()).Header();
    header.CountCopy = static_cast<uint8_t>(header.SnapshotCount - 1);
    ASSERT_EQ(Installed().WriteEngineSectors(header.HeaderSector, 1, &header),
              storage::kStatusSuccess);
    ASSERT_NO_FATAL_FAILURE(Reboot());
    ASSERT_NE(Ext()->Header, nullptr);
    ASSERT_LT(Ext()->Header->CountCopy, Ext()->Header->SnapshotCount);
  }

  // ---- One case ----

  // What a case saw, for the sweep: whether the fault struck, and the
  // writes (from the arming) before its first failure and in all.
  struct Seen {
    bool struck = false;  // during the operation
    uint64_t firstWrite = 0;
    // Each write from the arming to the restart: its sectors, and whether it
    // writes the header or disk 0's sectors 0-4.
    std::vector<uint32_t> lengths;
    std::vector<bool> settling;
  };

  // What the engine held when the power went: whether the disk may hold
  // another state than memory, and memory's state. Taken in the thread
  // that makes the first write the cut loses, before it goes.
  struct AtTheCut {
    uint64_t lost = 0;       // that write, counted from the arming (0: none is lost)
    uint64_t armed = 0;      // the disk's write count at the arming
    uint64_t lastCount = 0;  // the count the last write found; ~0 once restarted
    bool taken = false;
    bool unsure = false;
    State state;
  };

  // The row's machine, made once: four snapshots and what the row
  // prepares, made durable by a clean restart, and marked for every case
  // to start from.
  void PrepareRow(const Row& row);
  void RunCase(const Row& row, const DiskKindRow& kind, const Duration& duration, const Case& c,
               Seen* seen);
  // Runs the cases of one length of failure on the prepared row: with
  // `befores` and `ends` (End::Kind bits; kCutAt: each write that settles)
  // at every chance the operation reaches, or (`sample`) one chance, step
  // and end chosen by `random`. `instance` names its test for the rerun
  // lines.
  void Sweep(const Row& row, const DiskKindRow& kind, const Duration& duration,
             const std::string& instance, const std::vector<Before>& befores, unsigned ends,
             std::mt19937_64* sample);

  // ---- Per-row and per-case state ----
  std::vector<uint8_t> prepared_;     // the window at the mark
  std::set<uint64_t> headerSectors_;  // the header's sectors on disk 0
  State before_;                      // the state the operation starts from
  std::vector<uint8_t> model_;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> refused_;
  std::vector<uint8_t> headerCopy_;  // a rename's header, read before the fault
  bool temporary_ = false;
  AtTheCut atCut_;
};

// One operation of the matrix. `answered`: its answer says whether it
// happened (the engine's memory must agree); otherwise (the worker's own
// steps) memory says, and the disk must follow memory.
struct FaultMatrix::Row {
  const char* name;
  // More state on disk, built once for every case of the row, and what each
  // case's boot needs in memory, before the fault is armed.
  std::function<void(FaultMatrix&)> prepare;
  std::function<NTSTATUS(FaultMatrix&)> operation;
  std::function<void(State&)> done;  // the state the operation leaves when it happens
  bool answered;
  std::function<void(FaultMatrix&)> arm = nullptr;
};

// A delete of `number` as the engine's step (a rollback pending refuses the
// request, but not the worker's drop, which runs the same step).
FaultMatrix::Row DeleteStep(const char* name, uint32_t number, uint32_t target) {
  return {name,
          [target](FaultMatrix& t) {
            if (target != 0) t.ScheduleFirst(static_cast<uint8_t>(target));
          },
          [number](FaultMatrix& t) { return t.Delete(number); },
          [number](State& s) {
            const uint32_t serial = s.listing[number - 1];
            s.listing.erase(s.listing.begin() + (number - 1));
            if (s.rollback == serial) s.rollback = 0;
            if (serial == 2) s.name2.clear();
          },
          true};
}

// A stop by either request, with or without a rollback scheduled.
FaultMatrix::Row Stop(const char* name, uint32_t selector, bool rollback) {
  return {name,
          [rollback](FaultMatrix& t) {
            if (rollback) t.ScheduleFirst(2);
          },
          [selector](FaultMatrix& t) {
            std::vector<uint8_t> in = VolumeRequestFor();
            if (selector != 0) SetU32(in, 0, selector);
            const NTSTATUS status =
                selector != 0 ? t.Send(IOCTL_ENGINE_SYSTEM_CONTROL, in, kStatusBytes).status
                              : t.Send(IOCTL_ENGINE_STOP_VOLUME, in, 0).status;
            if (NT_SUCCESS(status)) t.ExpectStoppedWorkerEnds();
            return status;
          },
          [](State& s) { s = {}; }, true};
}

const std::vector<FaultMatrix::Row>& Rows() {
  using T = FaultMatrix;
  static const std::vector<T::Row> rows = {
      {"Create", [](T& t) { t.ExpectTake(kCreated); },
       [](T& t) { return t.CreateRequest(kCreated); },
       [](State& s) { s.listing.push_back(kCreated); }, true},
      {"DeleteOldest", nullptr, [](T& t) { return t.DeleteRequest(1); },
       [](State& s) { s.listing.erase(s.listing.begin()); }, true},
      {"DeleteMiddle", nullptr, [](T& t) { return t.DeleteRequest(2); },
       [](State& s) {
         s.listing.erase(s.listing.begin() + 1);
         s.name2.clear();
       },
       true},
      {"DeleteNewestDeletable", nullptr, [](T& t) { return t.DeleteRequest(3); },
       [](State& s) { s.listing.erase(s.listing.begin() + 2); }, true},
      DeleteStep("DeleteOldestRollbackAtIt", 1, 1),
      DeleteStep("DeleteOldestRollbackAboveMiddle", 1, 2),
      DeleteStep("DeleteOldestRollbackAboveNewest", 1, 4),
      DeleteStep("DeleteMiddleRollbackBelow", 2, 1),
      DeleteStep("DeleteMiddleRollbackAtIt", 2, 2),
      DeleteStep("DeleteMiddleRollbackAbove", 2, 3),
      DeleteStep("DeleteNewestDeletableRollbackAtIt", 3, 3),
      DeleteStep("DeleteNewestDeletableRollbackAbove", 3, 4),
      {"Rename",
       [](T& t) {
         t.headerCopy_ = t.HeaderOnDisk();
         auto* h = reinterpret_cast<EngineHeader*>(t.headerCopy_.data());
         for (SnapshotSlot& slot : h->Slots) {
           if (slot.Used == 1 && slot.Guid.Data1 == GuidFor(2).Data1)
             std::snprintf(slot.Name, sizeof slot.Name, "renamed");
         }
       },
       [](T& t) { return t.Rename2(); }, [](State& s) { s.name2 = "renamed"; }, true},
      // Scheduled and cancelled once first, so the program's sectors are known.
      {"Schedule",
       [](T& t) {
         t.ScheduleFirst(2);
         ASSERT_EQ(t.Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(0, 0), 0).status,
                   STATUS_SUCCESS);
       },
       [](T& t) { return t.Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(1, 2), 0).status; },
       [](State& s) { s.rollback = 2; }, true},
      {"Cancel", [](T& t) { t.ScheduleFirst(2); },
       [](T& t) { return t.Send(IOCTL_ENGINE_SET_ROLLBACK, RollbackRequestFor(0, 0), 0).status; },
       [](State& s) { s.rollback = 0; }, true},
      Stop("StopVolume", 0, false),
      Stop("StopVolumeRollbackScheduled", 0, true),
      Stop("SystemControlStop", 3, false),
      Stop("SystemControlStopRollbackScheduled", 3, true),
      {"TemporaryStart", nullptr,
       [](T& t) {
         const NTSTATUS status = t.Send(IOCTL_ENGINE_START_TEMPORARY, VolumeRequestFor(), 0).status;
         t.temporary_ = NT_SUCCESS(status);
         return status;
       },
       nullptr, true},
      {"Mount", nullptr,
       [](T& t) {
         std::vector<uint8_t> in = T::NumberRequest(2);
         SetU32(in, offsetof(VolumeRequest, MountDriveIndex), 5);
         return t.Send(IOCTL_ENGINE_MOUNT_SNAPSHOT, in, 0).status;
       },
       nullptr, true},
      {"Unmount", nullptr,
       [](T& t) { return t.Send(IOCTL_ENGINE_UNMOUNT_SNAPSHOT, T::NumberRequest(2), 0).status; },
       nullptr, true,
       [](T& t) {
         std::vector<uint8_t> in = T::NumberRequest(2);
         SetU32(in, offsetof(VolumeRequest, MountDriveIndex), 5);
         ASSERT_EQ(t.Send(IOCTL_ENGINE_MOUNT_SNAPSHOT, in, 0).status, STATUS_SUCCESS);
       }},
      // The worker's drop under space pressure, after a first write's copy;
      // with a rollback to a middle snapshot (the drop renumbers it) and to
      // the oldest (the drop cancels it).
      {"WorkerDrop", nullptr, [](T& t) { return t.ModelWrite(1, 1, kOpSeed); },
       [](State& s) { s.listing.erase(s.listing.begin()); }, false, [](T& t) { t.SetLowWater(); }},
      {"WorkerDropRollbackToAMiddleSnapshot", [](T& t) { t.ScheduleFirst(2); },
       [](T& t) { return t.ModelWrite(1, 1, kOpSeed); },
       [](State& s) { s.listing.erase(s.listing.begin()); }, false, [](T& t) { t.SetLowWater(); }},
      {"WorkerDropRollbackToTheOldest", [](T& t) { t.ScheduleFirst(1); },
       [](T& t) { return t.ModelWrite(1, 1, kOpSeed); },
       [](State& s) {
         s.listing.erase(s.listing.begin());
         s.rollback = 0;
       },
       false, [](T& t) { t.SetLowWater(); }},
      // A first write: its copy, or the reset that discards every snapshot
      // when the copy cannot be made.
      {"FirstWrite", nullptr, [](T& t) { return t.ModelWrite(1, 2, kOpSeed); },
       [](State& s) { s = {}; }, false},
      {"FirstWriteRollbackScheduled", [](T& t) { t.ScheduleFirst(3); },
       [](T& t) { return t.ModelWrite(1, 2, kOpSeed); }, [](State& s) { s = {}; }, false},
      // A write that finishes a create a cut left between its two headers.
      {"FirstWriteAfterAnInterruptedCreate", [](T& t) { t.InterruptNewest(); },
       [](T& t) { return t.ModelWrite(1, 1, kOpSeed); }, [](State& s) { s = {}; }, false},
  };
  return rows;
}

// The states a disk that could not be settled may hold: any state the
// operation or what came after it would leave if it ended at one of its
// steps, as the engine's on-disk forms allow.
void AddOnce(std::vector<State>* states, const State& s) {
  if (std::find(states->begin(), states->end(), s) == states->end()) states->push_back(s);
}

void FaultMatrix::PrepareRow(const Row& row) {
  taken_.clear();
  own_.clear();
  program_.clear();
  ASSERT_NO_FATAL_FAILURE(BootMachine());
  ASSERT_NO_FATAL_FAILURE(FourSnapshots());
  own_ = BootSectors();
  if (row.prepare) {
    ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
  }
  prepared_ = Window();
  headerSectors_.clear();
  for (uint64_t s = 0; s < kEngineHeaderSectors; ++s)
    headerSectors_.insert(EngineDiskByte(Installed().header->HeaderSector + s) / 512);
  ASSERT_NO_FATAL_FAILURE(Restart());
  Disk0().MarkForUndo();
}

void FaultMatrix::RunCase(const Row& row, const DiskKindRow& kind, const Duration& duration,
                          const Case& c, Seen* seen) {
  const size_t fatal = g_fatalParts;
  refused_.clear();
  temporary_ = false;
  model_ = prepared_;
  // Every case starts from the row's machine as it was marked.
  Disk0().ReleaseHeld();
  Disk0().FailFor({});
  ASSERT_NO_FATAL_FAILURE(Restart([this] { Disk0().UndoToMark(); }));
  if (row.arm) {
    ASSERT_NO_FATAL_FAILURE(row.arm(*this));
  }
  before_ = MemoryState();
  State after = before_;
  if (row.done) row.done(after);
  // Notes each write until the restart (its count starts again there), and
  // what the engine held when the first write the cut loses came.
  atCut_ = {};
  if (c.end.kind == End::kCutAt) atCut_.lost = c.end.torn ? c.end.cut : c.end.cut + 1;
  atCut_.armed = atCut_.lastCount = Disk0().WriteCount();
  Disk0().HoldTransfer(
      [this, seen](const storage::Disk::TransferInfo& t) {
        if (!t.write) return false;
        // The number this write takes if it lands (a failed one lands
        // nowhere, and its retry takes its number).
        const uint64_t count = Disk0().WriteCount();
        if (count < atCut_.lastCount) atCut_.lastCount = ~0ull;
        if (atCut_.lastCount == ~0ull) return false;
        atCut_.lastCount = count;
        const uint64_t number = count + 1 - atCut_.armed;
        if (seen != nullptr) {
          if (seen->lengths.size() < number) {
            seen->lengths.resize(number);
            seen->settling.resize(number);
          }
          seen->lengths[number - 1] = t.length / 512;
          seen->settling[number - 1] =
              t.byteOffset < kBootImageBytes || headerSectors_.count(t.byteOffset / 512) != 0;
        }
        if (number == atCut_.lost && Ext() != nullptr) {
          atCut_.taken = true;
          atCut_.unsure = DiskUnsure(Ext());
          atCut_.state = MemoryState();
        }
        return false;
      },
      1);
  // The fault, and the power cut when the end is one.
  const uint64_t armed = atCut_.armed;
  Disk0().FailFor({kind.kind, c.n, duration.times, duration.recoverAfter});
  if (c.end.kind == End::kCutAt)
    Disk0().CutPowerAfterWrites({c.end.torn ? c.end.cut - 1 : c.end.cut, c.end.torn ? 1u : 0u});
  const NTSTATUS answer = row.operation(*this);
  if (g_fatalParts != fatal) return;
  const bool struck = Disk0().FailingDiskFailures() != 0;
  const std::string answered = NT_SUCCESS(answer) ? "answered success" : "answered failure";
  // What the engine goes on with is what it answered.
  const State afterOp = MemoryState();
  if (row.answered) {
    const State& promised = NT_SUCCESS(answer) ? after : before_;
    EXPECT_TRUE(afterOp == promised)
        << answered << ": memory holds " << Text(afterOp) << ", not " << Text(promised);
  } else {
    // A write whose copy cannot be made discards every snapshot first.
    EXPECT_TRUE(afterOp == before_ || afterOp == after || afterOp == State{})
        << "memory holds " << Text(afterOp) << ", neither " << Text(before_) << " nor "
        << Text(after) << " nor { }";
  }

  // What comes before the end.
  std::vector<State> either = {before_, after, afterOp};
  if (!row.answered) AddOnce(&either, State{});
  NTSTATUS beforeAnswer = STATUS_SUCCESS;
  switch (c.before) {
    case Before::kNothing:
      break;
    case Before::kWriteWithCopy:
      beforeAnswer = ModelWrite(2, 1, kBeforeSeed);
      AddOnce(&either, State{});
      break;
    case Before::kWriteWithoutCopy:
      beforeAnswer = ModelWrite(0, 1, kBeforeSeed);
      AddOnce(&either, State{});
      break;
    case Before::kRequest: {
      ExpectTakeFromModel(kLater);
      beforeAnswer = CreateRequest(kLater);
      State more = afterOp;
      more.listing.push_back(kLater);
      AddOnce(&either, more);
      break;
    }
  }
  const State expected = MemoryState();
  AddOnce(&either, expected);
  if (c.before == Before::kRequest) {
    const bool listed = !expected.listing.empty() && expected.listing.back() == kLater;
    EXPECT_EQ(listed, NT_SUCCESS(beforeAnswer))
        << "the request after it answered " << std::hex << beforeAnswer << " but memory holds "
        << Text(expected);
  }
  const bool unsure = DiskUnsure(Ext());
  if (seen != nullptr) {
    seen->struck = struck;
    seen->firstWrite = struck ? Disk0().FailingDiskFirstFailureWrites() - armed : 0;
  }

  // Whether the disk may hold another state than memory at the end: the
  // engine could not settle it before the power went.
  State held = expected;
  bool unsettled = unsure;
  if (c.end.kind == End::kClean) unsettled = unsure && !Disk0().FailingDiskOver();
  if (atCut_.taken) {
    held = atCut_.state;
    unsettled = atCut_.unsure;
  }
  AddOnce(&either, held);
  // Whatever ends a rollback takes the program off before its record, and
  // start-up drops a record whose program is not in sector 0: unsettled,
  // any of these may have lost its rollback, never moved it.
  for (size_t i = 0, states = either.size(); i < states; ++i) {
    State dropped = either[i];
    dropped.rollback = 0;
    AddOnce(&either, dropped);
  }
  std::vector<State> allowed = unsettled ? either : std::vector<State>{held};
  Listings listings;
  for (const State& s : allowed) listings.push_back(s.listing);
  std::string allowedText;
  for (const State& s : allowed) allowedText += " " + Text(s);

  const auto expectAllowed = [&](const State& s, const std::string& when) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), s), allowed.end())
        << when << ", " << answered << ": the disk holds " << Text(s)
        << "; allowed:" << allowedText;
  };
  // Sectors 0-4 as `s` calls for: the program with a record, the machine's
  // own without one.
  const auto expectBootArea = [&](const std::vector<uint8_t>& sectors, const State& s,
                                  const std::string& when) {
    if (s.rollback != 0) {
      EXPECT_TRUE(!program_.empty() && sectors == program_)
          << when << ": a rollback is recorded but sectors 0-4 are not the program";
    } else {
      EXPECT_TRUE(sectors == own_) << when << ": sectors 0-4 are not the machine's own";
    }
  };

  // The end.
  if (c.end.kind != End::kClean) {
    if (!Disk0().PowerIsCut()) Disk0().CutPowerAfterWrites({0, 0});
    ASSERT_NO_FATAL_FAILURE(CheckListed("on the image the cut left", listings, false, true));
    const State raw = DiskState(true);
    // A record that names the number a removal left without its slot is
    // refused by such a reader, never read as another snapshot.
    State rawNamed = raw;
    bool refused = false;
    if (raw.rollback == 0 && Restorer(Installed(), true, true).Header().RollbackPending != 0) {
      refused = true;
    }
    const std::vector<uint8_t> sectors = BootSectorsOnImage();
    const bool programStarts =
        !program_.empty() && std::equal(sectors.begin(), sectors.begin() + 512, program_.begin());
    bool matches = false;
    for (const State& s : allowed) {
      if (s.listing != raw.listing || s.name2 != raw.name2) continue;
      // Without the program in sector 0 the machine starts as before and
      // start-up drops a record: only a program's record must name its
      // snapshot.
      matches = matches || !programStarts || s.rollback == raw.rollback || refused;
    }
    EXPECT_TRUE(matches) << "on the image the cut left, " << answered << ": " << Text(rawNamed)
                         << (programStarts ? " with the program in sector 0" : "")
                         << "; allowed:" << allowedText;
    if (programStarts) {
      EXPECT_TRUE(raw.rollback != 0 || refused)
          << "on the image the cut left: the program in sector 0 without a record";
    }
    for (size_t sector = 0; sector < kBootImageSectors && !program_.empty(); ++sector) {
      const auto at = [&](const std::vector<uint8_t>& v) { return v.begin() + sector * 512; };
      EXPECT_TRUE(std::equal(at(sectors), at(sectors) + 512, at(own_)) ||
                  std::equal(at(sectors), at(sectors) + 512, at(program_)))
          << "on the image the cut left: sector " << sector << " is neither";
    }
  }
  if (g_fatalParts != fatal) return;
  if (c.end.kind == End::kCutNow) {
    ASSERT_NO_FATAL_FAILURE(Reboot());
  } else {
    // A cut armed earlier loses every write the shutdown makes after it.
    ASSERT_NO_FATAL_FAILURE(Restart());
  }
  ASSERT_NO_FATAL_FAILURE(CheckListed("after the restart", listings, true));
  const State disk = DiskState(false);
  expectAllowed(disk, "after the restart");
  expectBootArea(BootSectors(), disk, "after the restart");
  if (Ext() != nullptr && Ext()->Header != nullptr) {
    EXPECT_TRUE(MemoryState() == disk) << "after the restart: the engine holds "
                                       << Text(MemoryState()) << ", the disk " << Text(disk);
  }
  // Answered writes read back (a cut may have taken the last ones); a
  // refused write never reached the volume.
  const std::vector<uint8_t> window = Window();
  if (c.end.kind != End::kCutAt) {
    EXPECT_TRUE(window == model_) << "after the restart: the volume is not what was answered";
  }
  for (const auto& [block, data] : refused_) {
    EXPECT_FALSE(std::equal(data.begin(), data.end(), window.begin() + block * kBlockBytes))
        << "after the restart: a refused write of block " << block << " is on the volume";
  }
  // The engine goes on.
  ASSERT_NO_FATAL_FAILURE(Fill(kBase, kBlocks, 0xE0));
  ASSERT_NO_FATAL_FAILURE(CheckListed("after a write", {}, false, false, false));
  Disk0().ReleaseHeld();
}

std::string InstanceName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const auto [row, kind] = info.param;
  return std::string(Rows()[static_cast<size_t>(row)].name) + "_" + kKinds[kind].name;
}

// The power cuts at each write of the header or of disk 0's sectors 0-4
// from the fault on (the take-back's, the settle's, the shutdown's): just
// before it, with it landed whole, and with only its first sector landed.
std::vector<End> CutsAtSettlingWrites(const FaultMatrix::Seen& seen) {
  std::vector<End> out;
  std::set<std::pair<uint64_t, bool>> made;
  const auto add = [&](uint64_t cut, bool torn) {
    if (cut >= 1 && made.insert({cut, torn}).second) out.push_back({End::kCutAt, cut, torn});
  };
  for (uint64_t w = seen.firstWrite + 1; w <= seen.lengths.size(); ++w) {
    if (!seen.settling[w - 1]) continue;
    add(w - 1, false);
    add(w, false);
    if (seen.lengths[w - 1] > 1) add(w, true);
  }
  return out;
}

// A bound on N far above any operation's chances here (the longest, a
// create, makes some 40 transfers).
constexpr unsigned kChanceBound = 200;

void FaultMatrix::Sweep(const Row& row, const DiskKindRow& kind, const Duration& duration,
                        const std::string& instance, const std::vector<Before>& befores,
                        unsigned ends, std::mt19937_64* sample) {
  size_t cases = 0;
  size_t chances = 0;
  size_t failed = 0;
  std::vector<std::string> failures;
  // Runs one case; false when it struck nowhere in the operation.
  const auto run = [&](const Case& c, Seen* seen) {
    SCOPED_TRACE("case " + Name(c));
    // The whole matrix names each case as it starts: a shard killed in one
    // says which.
    if (Full()) {
      std::printf("[fault matrix] case %s/%s of %s\n", duration.name, Name(c).c_str(),
                  instance.c_str());
      std::fflush(stdout);
    }
    const size_t before = g_failedParts;
    Seen local;
    RunCase(row, kind, duration, c, seen != nullptr ? seen : &local);
    ++cases;
    if (g_failedParts != before) {
      ++failed;
      failures.push_back("VH_FAULT_CASE='" + std::string(duration.name) + "/" + Name(c) +
                         "' engine_fault_matrix_test --gtest_filter='*FaultMatrix*/" + instance +
                         "'");
    }
    return seen != nullptr ? seen->struck : local.struck;
  };
  const auto wanted = [ends](End::Kind kind) { return (ends & (1u << kind)) != 0; };
  if (const char* only = OnlyCase()) {
    // Duration/N/before/end: the case of that duration alone.
    const std::string text = only;
    const size_t slash = text.find('/');
    if (text.substr(0, slash) != duration.name) return;
    Case c;
    ASSERT_TRUE(slash != std::string::npos && Parse(text.substr(slash + 1), &c))
        << "VH_FAULT_CASE='" << only << "' is not Duration/N/before/end";
    run(c, nullptr);
  } else if (sample == nullptr) {
    for (unsigned n = 1; n < kChanceBound; ++n) {
      bool struck = false;
      for (Before before : befores) {
        Seen seen;
        // The clean restart is also where the case learns its writes.
        if (!run({n, before, {End::kClean, 0, false}}, &seen)) continue;
        struck = true;
        if (wanted(End::kCutNow)) run({n, before, {End::kCutNow, 0, false}}, nullptr);
        if (!wanted(End::kCutAt)) continue;
        for (const End& end : CutsAtSettlingWrites(seen)) run({n, before, end}, nullptr);
      }
      if (!struck) break;
      ++chances;
    }
  } else {
    // One chance of the fault, then one of the ways on: a chance the
    // operation may not reach is halved until it does.
    std::mt19937_64& random = *sample;
    unsigned n = static_cast<unsigned>(random() % 12) + 1;
    const Before before = befores[random() % befores.size()];
    Seen seen;
    while (!run({n, before, {End::kClean, 0, false}}, &seen) && n > 1) {
      n /= 2;
      seen = {};
    }
    if (seen.struck) {
      ++chances;
      const std::vector<End> cuts = CutsAtSettlingWrites(seen);
      End end{End::kCutNow, 0, false};
      if (!cuts.empty() && random() % 3 != 0) end = cuts[random() % cuts.size()];
      run({n, before, end}, nullptr);
    }
  }
  Totals& t = TheTotals();
  std::lock_guard<std::mutex> lock(t.lock);
  ++t.instances;
  t.chances += chances;
  t.cases += cases;
  t.failed += failed;
  for (std::string& line : failures) t.failures.push_back(std::move(line));
}

const FaultMatrix::Row& RowNamed(const std::string& name) {
  for (const FaultMatrix::Row& row : Rows())
    if (name == row.name) return row;
  ADD_FAILURE() << "no row " << name;
  return Rows().front();
}

constexpr unsigned kEveryEnd = (1u << End::kClean) | (1u << End::kCutNow) | (1u << End::kCutAt);

// An instance: an operation under one kind of failure, every length of it
// on one prepared machine.
class FaultMatrixTest : public FaultMatrix,
                        public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(FaultMatrixTest, TheDiskHoldsWhatTheAnswersSaid) {
  const auto [rowIndex, kindIndex] = GetParam();
  const Row& row = Rows()[static_cast<size_t>(rowIndex)];
  const DiskKindRow& kind = kKinds[kindIndex];
  const std::string instance = std::string(row.name) + "_" + kind.name;
  ASSERT_NO_FATAL_FAILURE(PrepareRow(row));
  // The sample takes one length, chosen from the commit checked out as
  // all of its choices are.
  const size_t sampled = Fnv(instance, Fnv(SampleSeed())) % std::size(kDurations);
  for (const Duration& duration : kDurations) {
    if (!Full() && OnlyCase() == nullptr && &duration != &kDurations[sampled]) continue;
    SCOPED_TRACE(duration.name);
    std::mt19937_64 random(Fnv(instance + duration.name, Fnv(SampleSeed())));
    Sweep(row, kind, duration, instance,
          std::vector<Before>(std::begin(kBefores), std::end(kBefores)), kEveryEnd,
          Full() ? nullptr : &random);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, FaultMatrixTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Rows().size())),
                                            ::testing::Range(0, 4)),
                         InstanceName);

// The failures the matrix was made for, each a slice of it that failed
// before the one note and its settle: every chance of the fault, with one
// step before the end and one kind of end (kCutAt: a cut at each write
// that settles).
struct Regression {
  const char* name;
  const char* row;
  int kind;
  int duration;
  Before before;
  End::Kind end;
};
constexpr Regression kRegressions[] = {
    // Header B's first flush fails and nothing notes it: a copy goes into
    // the live map that the next load replaces.
    {"ACreateWhoseHeaderBIsUnsureLosesNoCopy", "Create", 1, 0, Before::kWriteWithCopy, End::kClean},
    // A create answered failed may be listed on disk: a write that needs no
    // copy under memory's header must not reach its blocks.
    {"NoWriteReachesTheVolumeWhileTheHeaderIsUnsure", "Create", 2, 3, Before::kWriteWithoutCopy,
     End::kCutNow},
    // A failed cancel, stop or drop of the target whose settle failed too:
    // the settle that brings the record back brings its program back.
    {"AFailedCancelKeepsItsRollbackWhenTheSettleFailsToo", "Cancel", 0, 1, Before::kNothing,
     End::kClean},
    {"AFailedStopKeepsItsRollbackWhenTheSettleFailsToo", "StopVolumeRollbackScheduled", 0, 1,
     Before::kWriteWithoutCopy, End::kCutAt},
    {"AFailedDropOfTheTargetKeepsItsRollbackWhenTheSettleFailsToo", "WorkerDropRollbackToTheOldest",
     0, 1, Before::kNothing, End::kCutAt},
    // A batch whose map sectors landed before their flush failed: the
    // copies they name keep their space blocks, which the next copy would
    // otherwise take over.
    {"AFailedBatchWhoseMapLandedKeepsItsCopiesBlocks", "WorkerDrop", 1, 1, Before::kWriteWithCopy,
     End::kClean},
    // A drop taken back after its count landed: every step of the take-back
    // keeps the record on its snapshot.
    {"ATakenBackDropKeepsTheRecordOnItsSnapshot", "WorkerDropRollbackToAMiddleSnapshot", 1, 0,
     Before::kNothing, End::kCutAt},
};

// gtest names a case by this, not by its bytes.
[[maybe_unused]] void PrintTo(const Regression& r, std::ostream* os) { *os << r.name; }

class FaultMatrixRegression : public FaultMatrix,
                              public ::testing::WithParamInterface<Regression> {};

TEST_P(FaultMatrixRegression, HoldsAtEveryChance) {
  const Regression& r = GetParam();
  const Row& row = RowNamed(r.row);
  ASSERT_NO_FATAL_FAILURE(PrepareRow(row));
  Sweep(row, kKinds[r.kind], kDurations[r.duration], r.name, {r.before}, 1u << r.end, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Failures, FaultMatrixRegression, ::testing::ValuesIn(kRegressions),
                         [](const ::testing::TestParamInfo<Regression>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vh::test
