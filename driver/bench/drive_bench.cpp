// What temporary mode and snapshot drives cost, measured side by side in
// one run on one installed machine (sparse disk image, the engine booted as
// Windows boots it): 64 KB reads and writes of a 32 MB region through the
// volume's plain pass-through, then the same through temporary mode's
// redirection, and reads of the region's snapshot through a snapshot drive.
// Then, on an unbuffered image, the drive's reads against pass-through in
// alternated pairs, for unsaved blocks and again once every block is saved.
// Prints ratios; never a test.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_machine.h"
#include "engine_lock.h"
#include "engine_state.h"
#include "hostkernel/call_and_wait.h"
#include "snapshot_drive.h"
#include "temporary_mode.h"

namespace {

using vh::bench::Clock;
using vh::bench::Machine;

constexpr uint32_t kTransfer = 65536;
constexpr uint64_t kRegionBlocks = 1024;  // 32 MB
constexpr int kRounds = 3;
constexpr int kPairs = 9;  // drive and pass-through alternated, on the unbuffered image

std::vector<uint64_t> RegionOffsets(uint64_t firstBlock) {
  std::vector<uint64_t> out;
  for (uint64_t at = firstBlock * vh::kBlockBytes;
       at < (firstBlock + kRegionBlocks) * vh::kBlockBytes; at += kTransfer) {
    out.push_back(at);
  }
  return out;
}

// Seconds for 64 KB reads over the region, or -1.
double Reads(PDEVICE_OBJECT target, uint64_t firstBlock) {
  std::vector<uint8_t> data(kTransfer);
  const auto start = Clock::now();
  for (uint64_t at : RegionOffsets(firstBlock)) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(at);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, target, data.data(), kTransfer, &offset,
                                            &event, &ioStatus);
    if (irp == nullptr) return -1;
    NTSTATUS status = hk::CallDriverAndWait(target, irp, &event, &ioStatus);
    if (status != STATUS_SUCCESS) return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A drive of snapshot 1 without a letter; the caller deletes it.
PDEVICE_OBJECT MountFirstSnapshot(Machine& machine) {
  MountRequest mount{};
  mount.DriveIndex = 5;
  mount.ReadOnly = 1;
  mount.NoLetter = 1;
  mount.SnapshotNumber = 1;
  if (!NT_SUCCESS(MountSnapshot(machine.Filter(), &mount))) return nullptr;
  auto* control = static_cast<ControlExtension*>(EngineControlDevice->DeviceExtension);
  vh::MountEntry& entry = control->MountTable->Entries[0];
  auto* drive = reinterpret_cast<PDEVICE_OBJECT>(static_cast<ULONG_PTR>(entry.MountDevice));
  entry.MountDevice = 0;
  return drive;
}

bool StartTemporary(Machine& machine) {
  EngineLock();
  NTSTATUS status = StartTemporaryMode(machine.Filter());
  EngineUnlock();
  return NT_SUCCESS(status);
}

void Ratio(const char* what, double with, double without) {
  const double megabytes = kRegionBlocks * vh::kBlockBytes / 1048576.0;
  std::printf("%-48s %8.1f MB/s vs %8.1f MB/s pass-through   time ratio %6.2f\n", what,
              megabytes / with, megabytes / without, with / without);
}

struct Pairs {
  std::vector<double> ratios;  // drive time / pass-through time, per pair
  double driveTransfers = 0;   // disk transfers per drive read, over every pair
  double plainTransfers = 0;
};

// kPairs pairs of region reads through the drive and through the volume,
// which goes first alternating; false when a read fails.
bool ReadPairs(Machine& machine, PDEVICE_OBJECT drive, uint64_t firstBlock, Pairs* out) {
  vh::storage::Disk& disk = machine.Disk0();
  const double reads = static_cast<double>(RegionOffsets(firstBlock).size()) * kPairs;
  auto timed = [&](PDEVICE_OBJECT target, double* transfers) {
    const uint64_t before = disk.TransferCount();
    const double seconds = Reads(target, firstBlock);
    *transfers += static_cast<double>(disk.TransferCount() - before) / reads;
    return seconds;
  };
  for (int pair = 0; pair < kPairs; ++pair) {
    double d = 0, p = 0;
    if (pair % 2 == 0) {
      d = timed(drive, &out->driveTransfers);
      p = timed(machine.Filter(), &out->plainTransfers);
    } else {
      p = timed(machine.Filter(), &out->plainTransfers);
      d = timed(drive, &out->driveTransfers);
    }
    if (d < 0 || p < 0) return false;
    out->ratios.push_back(d / p);
  }
  return true;
}

void PairsRow(const char* what, Pairs pairs, double goal) {
  std::sort(pairs.ratios.begin(), pairs.ratios.end());
  const double median = pairs.ratios[pairs.ratios.size() / 2];
  std::printf(
      "%-34s median %5.2fx (%5.2f-%5.2f)  transfers/read %4.2f vs %4.2f   goal <= %.1fx: %s\n",
      what, median, pairs.ratios.front(), pairs.ratios.back(), pairs.driveTransfers,
      pairs.plainTransfers, goal, median <= goal ? "met" : "NOT met");
}

// Snapshot 1's drive against the live volume on an unbuffered image: the
// region unchanged since the snapshot (the drive reads the volume), then
// written over once (the drive reads the saved copies).
bool UnbufferedDriveReads(uint64_t firstBlock) {
  vh::storage::ImageOptions image;
  image.unbuffered = true;
  image.syncOnFlush = true;
  Machine machine;
  machine.KeepImageAs("drive-unbuffered");
  if (!machine.Boot(1ull << 30, 0, image) || !machine.Allocate(firstBlock, kRegionBlocks)) {
    std::fprintf(stderr, "machine did not boot\n");
    return false;
  }
  const std::vector<uint64_t> offsets = RegionOffsets(firstBlock);
  PDEVICE_OBJECT drive = nullptr;
  // The region laid out, then written again as the plain figure.
  const double plain =
      machine.Writes(kTransfer, offsets) >= 0 ? machine.Writes(kTransfer, offsets) : -1;
  if (plain >= 0 && machine.Snapshot() >= 0) drive = MountFirstSnapshot(machine);
  if (drive == nullptr) {
    std::fprintf(stderr, "no snapshot drive\n");
    return false;
  }
  Pairs unsaved, saved;
  bool ok = ReadPairs(machine, drive, firstBlock, &unsaved);
  // Each 64 KB write the first to its two blocks: two copies.
  const uint64_t before = machine.Disk0().TransferCount();
  const double first = ok ? machine.Writes(kTransfer, offsets) : -1;
  const double firstTransfers =
      static_cast<double>(machine.Disk0().TransferCount() - before) / offsets.size();
  ok = first >= 0 && ReadPairs(machine, drive, firstBlock, &saved);
  DeleteMountDevice(drive);
  if (!ok) {
    std::fprintf(stderr, "a transfer failed\n");
    return false;
  }
  std::printf(
      "\nunbuffered image, 64 KB reads over 32 MB, %d pairs alternated, drive / pass-through%s\n",
      kPairs, machine.Disk0().Image().Unbuffered() ? "" : "  [image NOT unbuffered here]");
  PairsRow("snapshot drive, unsaved blocks", unsaved, 1.5);
  PairsRow("snapshot drive, saved blocks", saved, 2.0);
  std::printf(
      "first writes of 64 KB after the snapshot: %.1f us/write, %.2fx the same writes "
      "before it, %.2f transfers/write\n",
      first * 1e6 / offsets.size(), first / plain, firstTransfers);
  return true;
}

}  // namespace

int main() {
  hk::SetDbgEcho(false);
  hk::SetTimeScale(200);
  constexpr uint64_t kFirst = 4096;  // a region in the volume's second eighth
  const std::vector<uint64_t> offsets = RegionOffsets(kFirst);
  double plainWrite = 0, plainRead = 0, driveRead = 0, tempFirstWrite = 0, tempRewrite = 0,
         tempRead = 0;
  for (int round = 0; round < kRounds; ++round) {
    Machine machine;
    machine.KeepImageAs("drive-temporary");
    if (!machine.Boot(1ull << 30) || !machine.Allocate(kFirst, kRegionBlocks)) {
      std::fprintf(stderr, "machine did not boot\n");
      return 1;
    }
    // No engine yet: reads and writes pass straight through. A first pass
    // lays the region out in the image file, as temporary mode's rewrites
    // find their sectors laid out below.
    machine.Writes(kTransfer, offsets);
    const double w = machine.Writes(kTransfer, offsets);
    const double r = Reads(machine.Filter(), kFirst);
    PDEVICE_OBJECT drive = machine.Snapshot() < 0 ? nullptr : MountFirstSnapshot(machine);
    if (drive == nullptr) {
      std::fprintf(stderr, "no snapshot drive\n");
      return 1;
    }
    const double d = Reads(drive, kFirst);
    DeleteMountDevice(drive);
    if (!StartTemporary(machine)) {
      std::fprintf(stderr, "temporary mode did not start\n");
      return 1;
    }
    const double tw = machine.Writes(kTransfer, offsets);
    const double tr = Reads(machine.Filter(), kFirst);
    const double tw2 = machine.Writes(kTransfer, offsets);
    if (w < 0 || r < 0 || d < 0 || tw < 0 || tr < 0 || tw2 < 0) {
      std::fprintf(stderr, "a transfer failed\n");
      return 1;
    }
    plainWrite += w;
    plainRead += r;
    driveRead += d;
    tempFirstWrite += tw;
    tempRead += tr;
    tempRewrite += tw2;
  }
  std::printf("64 KB transfers over 32 MB, %d rounds each\n", kRounds);
  Ratio("temporary mode, first writes (new translations)", tempFirstWrite, plainWrite);
  Ratio("temporary mode, rewrites (translated)", tempRewrite, plainWrite);
  Ratio("temporary mode, reads (translated)", tempRead, plainRead);
  Ratio("snapshot drive, reads of snapshot 1", driveRead, plainRead);
  return UnbufferedDriveReads(kFirst) ? 0 : 1;
}
