// What snapshots cost the writer, measured side by side in one run on
// installed machines (sparse disk images opened unbuffered, flushes down to
// the host's device, the engine booted as Windows boots it): 20,000 random
// 4 KB writes inside 1 GiB of written data, at the same offsets in every
// phase and every run, with no snapshot, right after one (every write the
// first to its block) and again (rewrites of saved blocks); against them the
// least a copy-on-write can do on the same kind of file (with and without the
// flushes that make it durable; one write at a time and 16 together, as a
// batch can), each engine phase followed by its minimum, three rounds on
// fresh machines, a verdict per goal from the rounds' median, the disk transfers
// each copy took, the same on a larger volume and space, and, when qemu-io is
// installed, the same writes on a qcow2 image with an internal snapshot.
// The first writes and no snapshot again with 16 writes in flight at a time
// (after a second snapshot), as a file system's write-back sends them. Then
// what taking a snapshot costs on volumes of 1, 8 and 64 GiB. Prints
// ratios; never a test.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "copy_on_write.h"

namespace {

using vh::bench::Clock;
using vh::bench::Machine;
using vh::storage::Disk;
using vh::storage::ImageOptions;
using vh::storage::InstalledMachine;

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr uint64_t kMiB = 1024ull * 1024;
constexpr uint32_t kWrite = 4096;
constexpr size_t kWrites = 20000;
constexpr uint64_t kPrefillBytes = kGiB;
constexpr uint32_t kSeed = 17;
// Writes outstanding at once in the queued phases.
constexpr unsigned kInFlight = 16;
// Fresh machines per volume size; the goals take the min and median.
constexpr size_t kRounds = 3;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the written gigabyte starts: past the engine's area, as the user's
// files lie around it; 1 MiB aligned.
uint64_t PrefillStart(InstalledMachine& machine) {
  uint64_t areaEnd = 0;
  for (const vh::AreaExtent& piece : machine.Installed().pieces) {
    areaEnd = std::max(areaEnd, (piece.StartSector + piece.SectorCount) * 512);
  }
  return (areaEnd + 64 * kMiB + kMiB - 1) / kMiB * kMiB;
}

// One 4 KB write in each of kWrites different blocks of the written
// gigabyte, in random order, relative to its start: the same every run.
std::vector<uint64_t> WorkloadOffsets() {
  std::mt19937_64 random(kSeed);
  std::vector<uint64_t> blocks(kPrefillBytes / vh::kBlockBytes);
  std::iota(blocks.begin(), blocks.end(), 0);
  std::shuffle(blocks.begin(), blocks.end(), random);
  std::vector<uint64_t> out;
  out.reserve(kWrites);
  for (size_t i = 0; i < kWrites; ++i) {
    out.push_back(blocks[i] * vh::kBlockBytes + random() % (vh::kBlockBytes / kWrite) * kWrite);
  }
  return out;
}

std::vector<uint64_t> Shifted(const std::vector<uint64_t>& offsets, uint64_t by) {
  std::vector<uint64_t> out(offsets);
  for (uint64_t& at : out) at += by;
  return out;
}

struct Figures {
  double none = 0, first = 0, rewrite = 0, raw = 0, durable = 0;  // seconds for kWrites writes
  // Both minimums again kInFlight writes at a time, as the engine's batch
  // sees them: each step for all of them before the next.
  double rawQueued = 0, durableQueued = 0;
  double noneTransfers = 0, firstTransfers = 0, firstDiskWrites = 0, rewriteTransfers = 0;
  // The same with kInFlight writes outstanding at a time.
  double noneQueued = 0, firstQueued = 0, firstQueuedTransfers = 0, firstQueuedDiskWrites = 0;
  bool unbuffered = false;
  uint64_t start = 0;  // where the written gigabyte lies in the volume
};

// The gigabyte allocated and written before the engine boots.
bool Prefill(InstalledMachine& machine, uint64_t start) {
  auto& installed = machine.Installed();
  if (installed.fs->AllocateRun(start / 4096, kPrefillBytes / 4096) !=
      vh::storage::kStatusSuccess) {
    return false;
  }
  std::vector<uint8_t> chunk(8 * kMiB);
  for (uint64_t at = 0; at < kPrefillBytes; at += chunk.size()) {
    for (size_t i = 0; i < chunk.size(); i += 512) chunk[i] = static_cast<uint8_t>((at + i) >> 9);
    if (installed.volume->Write(start + at, static_cast<uint32_t>(chunk.size()), chunk.data())
            .status != vh::storage::kStatusSuccess) {
      return false;
    }
  }
  return installed.disk->Flush().status == vh::storage::kStatusSuccess;
}

// A minimum's map: a 4-byte entry per block of the written gigabyte.
constexpr uint64_t kMinimumMapBytes = kPrefillBytes / vh::kBlockBytes * 4;

// A minimum's region: the part of the space the written gigabyte's copies
// are placed in, room for every copy to spill past it, then its map.
uint64_t MinimumRegionBytes(uint64_t volumeBytes, uint64_t spaceBytes) {
  const uint64_t window = spaceBytes / vh::kBlockBytes * (kPrefillBytes / vh::kBlockBytes) /
                          (volumeBytes / vh::kBlockBytes) * vh::kBlockBytes;
  return window + kWrites * vh::kBlockBytes + kMinimumMapBytes;
}

// The least a first write can cost on the same kind of file, through a
// second open of the machine's own image: the old block read, its copy
// written to free space, the new data written. `durable` adds what any
// copy-on-write that survives a power cut needs: a flush after the copy,
// the map sector naming it, a flush, then the data. `batch` writes go
// through each step together (one flush each, a map sector shared by two
// of them written once), as a batch of queued writes can.
// The copies land where the engine would place them (in proportion to
// their block's place in the volume, else the next free block), in a region
// past the written gigabyte that only this minimum's kind writes: on a
// sparse image the host's cost of a write into a hole depends on where it
// lands and on whether it was written before, so copies packed side by side,
// or over blocks another phase allocated, would make the minimum cheaper
// than what the engine meets. `region` 0 serves the one-at-a-time phases,
// 1 the batched ones; each is followed by its map.
double RawMinimum(const std::string& path, const ImageOptions& image, uint64_t start,
                  const std::vector<uint64_t>& offsets, uint64_t volumeBytes, uint64_t spaceBytes,
                  unsigned region, bool durable, size_t batch = 1) {
  std::unique_ptr<Disk> disk;
  if (Disk::Open(path, &disk, image) != vh::storage::kStatusSuccess) return -1;
  vh::storage::Volume volume(*disk, disk->Partitions()[0]);
  std::vector<uint8_t> block(vh::kBlockBytes);
  std::vector<uint8_t> data(kWrite, 0x5A);
  const uint64_t regionBytes = MinimumRegionBytes(volumeBytes, spaceBytes);
  const uint64_t copies = start + kPrefillBytes + region * regionBytes;
  const uint64_t spaceBlocks = spaceBytes / vh::kBlockBytes;
  const uint64_t volumeBlocks = volumeBytes / vh::kBlockBytes;
  const uint64_t windowStart = spaceBlocks * (start / vh::kBlockBytes) / volumeBlocks;
  std::vector<uint64_t> place(offsets.size());
  std::vector<bool> taken(kWrites + regionBytes / vh::kBlockBytes);
  for (size_t i = 0; i < offsets.size(); ++i) {
    uint64_t at = spaceBlocks * (offsets[i] / vh::kBlockBytes) / volumeBlocks - windowStart;
    while (taken[at]) ++at;  // the region holds every copy past the window
    taken[at] = true;
    place[i] = copies + at * vh::kBlockBytes;
  }
  // The map closes the region, past the copies.
  const uint64_t map = copies + regionBytes - kMinimumMapBytes;
  std::vector<uint8_t> mapSector(512, 0x40);
  auto ok = [](const vh::storage::IoAnswer& answer) {
    return answer.status == vh::storage::kStatusSuccess;
  };
  std::vector<uint64_t> entrySectors;
  const auto begin = Clock::now();
  for (size_t from = 0; from < offsets.size(); from += batch) {
    const size_t to = std::min(offsets.size(), from + batch);
    entrySectors.clear();
    for (size_t i = from; i < to; ++i) {
      const uint64_t blockStart = offsets[i] / vh::kBlockBytes * vh::kBlockBytes;
      if (!ok(volume.Read(blockStart, vh::kBlockBytes, block.data())) ||
          !ok(volume.Write(place[i], vh::kBlockBytes, block.data()))) {
        return -1;
      }
      entrySectors.push_back((offsets[i] - start) / vh::kBlockBytes * 4 / 512 * 512);
    }
    if (durable) {
      std::sort(entrySectors.begin(), entrySectors.end());
      entrySectors.erase(std::unique(entrySectors.begin(), entrySectors.end()), entrySectors.end());
      if (!ok(disk->Flush())) return -1;
      for (uint64_t entrySector : entrySectors) {
        if (!ok(volume.Write(map + entrySector, 512, mapSector.data()))) return -1;
      }
      if (!ok(disk->Flush())) return -1;
    }
    for (size_t i = from; i < to; ++i) {
      if (!ok(volume.Write(offsets[i], kWrite, data.data()))) return -1;
    }
  }
  return Seconds(begin);
}

// One round on a fresh machine. Each engine phase is followed at once by the
// minimum it is set against, so a disk whose flushes slow down over minutes
// weighs on both sides of a ratio alike.
bool Measure(uint64_t volumeBytes, uint64_t spaceBytes, Figures* out) {
  ImageOptions image;
  image.unbuffered = true;
  image.syncOnFlush = true;
  uint64_t start = 0;
  Machine m;
  m.KeepImageAs("copy-on-write-" + std::to_string(volumeBytes / kGiB) + "g");
  const bool booted = m.Boot(volumeBytes, spaceBytes, image, [&](InstalledMachine& machine) {
    start = PrefillStart(machine);
    // Room past the written gigabyte for the minimums' two regions.
    return start + kPrefillBytes + 2 * MinimumRegionBytes(volumeBytes, spaceBytes) <= volumeBytes &&
           Prefill(machine, start);
  });
  if (!booted) return false;
  out->unbuffered = m.Disk0().Image().Unbuffered();
  out->start = start;
  const std::vector<uint64_t> offsets = Shifted(WorkloadOffsets(), start);
  Disk& disk = m.Disk0();
  auto phase = [&](double* seconds, double* transfers, double* writes, unsigned inFlight = 1) {
    const uint64_t t0 = disk.TransferCount();
    const uint64_t w0 = disk.WriteCount();
    *seconds = m.Writes(kWrite, offsets, inFlight);
    *transfers = static_cast<double>(disk.TransferCount() - t0) / kWrites;
    if (writes != nullptr) *writes = static_cast<double>(disk.WriteCount() - w0) / kWrites;
    return *seconds >= 0;
  };
  auto minimum = [&](double* seconds, bool durable, size_t batch) {
    *seconds = RawMinimum(disk.Path(), image, start, offsets, volumeBytes, spaceBytes,
                          batch == 1 ? 0 : 1, durable, batch);
    return *seconds >= 0;
  };
  // One unmeasured pass first: every phase then writes over sectors the
  // host has already written once by the same kind of transfer.
  if (m.Writes(kWrite, offsets) < 0) return false;
  if (!phase(&out->none, &out->noneTransfers, nullptr)) return false;
  double ignored = 0;
  if (!phase(&out->noneQueued, &ignored, nullptr, kInFlight)) return false;
  if (m.Snapshot() < 0) return false;
  if (!phase(&out->first, &out->firstTransfers, &out->firstDiskWrites)) return false;
  if (!minimum(&out->durable, true, 1)) return false;
  if (!phase(&out->rewrite, &out->rewriteTransfers, nullptr)) return false;
  // The writes in flight below race for space blocks: the image before them
  // is the last that two runs leave alike.
  m.KeepImageCopy("one-at-a-time");
  // A second snapshot makes every block a first write again.
  if (m.Snapshot() < 0) return false;
  if (!phase(&out->firstQueued, &out->firstQueuedTransfers, &out->firstQueuedDiskWrites,
             kInFlight)) {
    return false;
  }
  if (!minimum(&out->durableQueued, true, kInFlight)) return false;
  // The minimums without flushes last: they write over their region's
  // copies, already allocated, so they are the least either way.
  return minimum(&out->raw, false, 1) && minimum(&out->rawQueued, false, kInFlight);
}

// Every figure of `rounds` at its median, for the rows; the goals take
// their ratios round by round.
Figures MedianFigures(const std::vector<Figures>& rounds) {
  Figures out = rounds.front();
  for (double Figures::*field :
       {&Figures::none, &Figures::first, &Figures::rewrite, &Figures::raw, &Figures::durable,
        &Figures::rawQueued, &Figures::durableQueued, &Figures::noneTransfers,
        &Figures::firstTransfers, &Figures::firstDiskWrites, &Figures::rewriteTransfers,
        &Figures::noneQueued, &Figures::firstQueued, &Figures::firstQueuedTransfers,
        &Figures::firstQueuedDiskWrites}) {
    std::vector<double> values;
    values.reserve(rounds.size());
    for (const Figures& f : rounds) values.push_back(f.*field);
    std::sort(values.begin(), values.end());
    out.*field = values[values.size() / 2];
  }
  for (const Figures& f : rounds) out.unbuffered = out.unbuffered && f.unbuffered;
  return out;
}

// The same writes through qemu-io on a qcow2 image (32 KB clusters, so each
// write after the snapshot is the first to its cluster, as above) opened
// with cache=none. False with a message when qemu-io is not installed.
struct Peer {
  double none = 0, first = 0, rewrite = 0;
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Seconds for qemu-io to run the command file, less its own start and stop.
double QemuIo(const std::string& image, const std::string& commands, const std::string& empty) {
  const std::string prefix = "qemu-io -f qcow2 -t none " + image + " < ";
  auto start = Clock::now();
  if (!Run(prefix + empty + " > /dev/null")) return -1;
  const double idle = Seconds(start);
  start = Clock::now();
  if (!Run(prefix + commands + " > /dev/null")) return -1;
  return Seconds(start) - idle;
}

bool MeasurePeer(uint64_t volumeBytes, uint64_t start, Peer* out) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("vh-bench-qcow2-" + std::to_string(kSeed));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!fs::create_directories(folder)) return false;
  const std::string image = (folder / "disk.qcow2").string();
  const std::string fill = (folder / "fill.txt").string();
  const std::string writes = (folder / "writes.txt").string();
  const std::string empty = (folder / "empty.txt").string();
  {
    std::ofstream f(fill), w(writes), e(empty);
    for (uint64_t at = 0; at < kPrefillBytes; at += 64 * kMiB) {
      f << "write -P 0x11 " << start + at << " 64M\n";
    }
    f << "quit\n";
    for (uint64_t at : WorkloadOffsets()) w << "write -P 0x5a " << start + at << " 4k\n";
    w << "quit\n";
    e << "quit\n";
  }
  bool ok = Run("qemu-img create -q -f qcow2 -o cluster_size=32k " + image + " " +
                std::to_string(volumeBytes)) &&
            Run("qemu-io -f qcow2 -t none " + image + " < " + fill + " > /dev/null");
  if (ok) ok = (out->none = QemuIo(image, writes, empty)) > 0;
  if (ok) ok = Run("qemu-img snapshot -c before " + image);
  if (ok) ok = (out->first = QemuIo(image, writes, empty)) > 0;
  if (ok) ok = (out->rewrite = QemuIo(image, writes, empty)) > 0;
  fs::remove_all(folder, ignored);
  return ok;
}

void Row(const char* what, double seconds, double base, const char* baseName) {
  std::printf("  %-44s %8.1f us/write   %5.2fx %s\n", what, seconds * 1e6 / kWrites, seconds / base,
              baseName);
}

// A goal's ratio in each round, its min and median; the verdict is the
// median's.
void Verdict(const char* what, const std::vector<Figures>& rounds, double (*ratio)(const Figures&),
             double goal) {
  std::vector<double> values;
  values.reserve(rounds.size());
  for (const Figures& f : rounds) values.push_back(ratio(f));
  std::string each;
  for (double v : values) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%s%.2f", each.empty() ? "" : ", ", v);
    each += figure;
  }
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  std::printf("    %-48s min %5.2fx, median %5.2fx (%s)   goal <= %.2fx: %s\n", what,
              values.front(), median, each.c_str(), goal, median <= goal ? "met" : "NOT met");
}

void Print(const char* title, const std::vector<Figures>& rounds) {
  const Figures f = MedianFigures(rounds);
  std::printf("%s%s\n", title, f.unbuffered ? "" : "  [image NOT unbuffered here: page cache]");
  Row("no snapshot", f.none, f.none, "no snapshot");
  Row("first writes after a snapshot", f.first, f.none, "no snapshot");
  Row("  the same against the raw minimum", f.first, f.raw, "raw minimum");
  Row("  the same against the durable minimum", f.first, f.durable, "durable minimum");
  Row("rewrites of saved blocks", f.rewrite, f.none, "no snapshot");
  Row("raw minimum (read 32K, write 32K, write 4K)", f.raw, f.none, "no snapshot");
  Row("durable minimum (copy, flush, map, flush, 4K)", f.durable, f.none, "no snapshot");
  std::printf(
      "  disk transfers per write: no snapshot %.2f, first writes %.2f (%.2f writes, %.2f reads "
      "and flushes; least 3), rewrites %.2f\n",
      f.noneTransfers, f.firstTransfers, f.firstDiskWrites, f.firstTransfers - f.firstDiskWrites,
      f.rewriteTransfers);
  std::printf("  %u writes in flight at a time:\n", kInFlight);
  Row("  no snapshot", f.noneQueued, f.noneQueued, "no snapshot, in flight");
  Row("  first writes after a snapshot", f.firstQueued, f.noneQueued, "no snapshot, in flight");
  Row("  the same against one at a time", f.firstQueued, f.first, "first writes one at a time");
  Row("  the same against the raw minimum", f.firstQueued, f.rawQueued, "raw minimum, batched");
  Row("  the same against the durable minimum", f.firstQueued, f.durableQueued,
      "durable minimum, batched");
  Row("  raw minimum, batched", f.rawQueued, f.noneQueued, "no snapshot, in flight");
  Row("  durable minimum, batched", f.durableQueued, f.noneQueued, "no snapshot, in flight");
  std::printf("    disk transfers per first write %.2f (%.2f writes, %.2f reads and flushes)\n",
              f.firstQueuedTransfers, f.firstQueuedDiskWrites,
              f.firstQueuedTransfers - f.firstQueuedDiskWrites);
  std::printf("  goals, over %zu rounds:\n", rounds.size());
  Verdict(
      "first writes / durable minimum, one at a time", rounds,
      [](const Figures& r) { return r.first / r.durable; }, 1.1);
  Verdict(
      "first writes / durable minimum, batched", rounds,
      [](const Figures& r) { return r.firstQueued / r.durableQueued; }, 1.1);
  Verdict(
      "rewrites / no snapshot", rounds, [](const Figures& r) { return r.rewrite / r.none; }, 1.05);
}

int CopyOnWrite() {
  std::printf(
      "Copy-on-write: %zu random 4 KB writes, each in a different 32 KB block of 1 GiB written "
      "before,\nsame offsets in every phase and run; disk image unbuffered, flushes reach the "
      "host device.\n%zu rounds per size, each on a fresh machine, each engine phase followed "
      "by the minimum it is set against.\n",
      kWrites, kRounds);
  std::vector<Figures> small(kRounds), large(kRounds);
  for (Figures& round : small) {
    if (!Measure(8 * kGiB, 2 * kGiB, &round)) {
      std::fprintf(stderr, "8 GiB machine failed\n");
      return 1;
    }
  }
  Print("8 GiB volume, 2 GiB space (each row the median of the rounds):", small);
  for (Figures& round : large) {
    if (!Measure(64 * kGiB, 32 * kGiB, &round)) {
      std::fprintf(stderr, "64 GiB machine failed\n");
      return 1;
    }
  }
  Print("64 GiB volume, 32 GiB space (each row the median of the rounds):", large);
  const Figures smallMedian = MedianFigures(small), largeMedian = MedianFigures(large);
  std::printf("  first writes, 64/32 GiB against 8/2 GiB            %5.2fx\n",
              largeMedian.first / smallMedian.first);
  std::printf("  rewrites, 64/32 GiB against 8/2 GiB                %5.2fx\n",
              largeMedian.rewrite / smallMedian.rewrite);

  if (std::system("command -v qemu-io > /dev/null 2>&1 && command -v qemu-img > /dev/null 2>&1") !=
      0) {
    std::printf("qcow2 peer: skipped, qemu-io and qemu-img are not installed\n");
    return 0;
  }
  // The written gigabyte where the 8 GiB machine had it.
  Peer peer;
  if (!MeasurePeer(8 * kGiB, smallMedian.start, &peer)) {
    std::printf("qcow2 peer: qemu-io failed, no figures\n");
    return 0;
  }
  std::printf("qcow2 peer, 8 GiB image, 32 KB clusters, internal snapshot, qemu-io cache=none:\n");
  Row("no snapshot", peer.none, peer.none, "no snapshot");
  Row("first writes after a snapshot", peer.first, peer.none, "no snapshot");
  Row("rewrites of saved clusters", peer.rewrite, peer.none, "no snapshot");
  Row("engine first writes against qcow2's", smallMedian.first, peer.first, "qcow2");
  Row("engine rewrites against qcow2's", smallMedian.rewrite, peer.rewrite, "qcow2");
  return 0;
}

int SnapshotTaking() {
  double base = 0;
  std::printf("\nTaking a snapshot (free-space scan, map copy and stamps, header)\n");
  for (uint64_t gib : {1ull, 8ull, 64ull}) {
    Machine m;
    m.KeepImageAs("create-" + std::to_string(gib) + "g");
    if (!m.Boot(gib * kGiB)) {
      std::fprintf(stderr, "%llu GiB machine did not boot\n", static_cast<unsigned long long>(gib));
      return 1;
    }
    const double first = m.Snapshot();
    const double second = m.Snapshot();  // with a map copy into a slot
    if (first < 0 || second < 0) {
      std::fprintf(stderr, "snapshot failed\n");
      return 1;
    }
    if (gib == 1) base = second;
    std::printf("%3llu GiB volume: first %8.2f ms, next %8.2f ms   ratio to 1 GiB %6.2f\n",
                static_cast<unsigned long long>(gib), first * 1e3, second * 1e3, second / base);
  }
  return 0;
}

// A snapshot taken after 1 GiB of new files (allocated after the previous
// snapshot and written whole, 16 writes in flight): what a create costs
// when little changed on a large volume. Three creates per size, min and
// median; the 1 TiB goal is under half a second and within 2x of 64 GiB.
int SnapshotAfterWrites() {
  std::printf(
      "\nTaking a snapshot after 1 GiB written since the previous one (page cache; 3 runs)\n");
  constexpr int kRuns = 3;
  double medians[2] = {0, 0};
  int row = 0;
  for (uint64_t gib : {64ull, 1024ull}) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      Machine m;
      m.KeepImageAs("create-after-writes-" + std::to_string(gib) + "g");
      if (!m.Boot(gib * kGiB) || m.Snapshot() < 0) {
        std::fprintf(stderr, "%llu GiB machine failed\n", static_cast<unsigned long long>(gib));
        return 1;
      }
      const uint64_t firstBlock = PrefillStart(m.Installed()) / vh::kBlockBytes;
      const uint64_t blocks = kGiB / vh::kBlockBytes;
      std::vector<uint64_t> offsets;
      for (uint64_t b = 0; b < blocks; ++b) offsets.push_back((firstBlock + b) * vh::kBlockBytes);
      const double created =
          m.Allocate(firstBlock, blocks) && m.Writes(vh::kBlockBytes, offsets, kInFlight) >= 0
              ? m.Snapshot()
              : -1;
      if (created < 0) {
        std::fprintf(stderr, "snapshot after writes failed\n");
        return 1;
      }
      times.push_back(created);
    }
    std::sort(times.begin(), times.end());
    medians[row++] = times[kRuns / 2];
    std::printf("%5llu GiB volume: min %8.2f ms, median %8.2f ms, max %8.2f ms\n",
                static_cast<unsigned long long>(gib), times.front() * 1e3, times[kRuns / 2] * 1e3,
                times.back() * 1e3);
  }
  std::printf("  1 TiB median < 500 ms: %s; 1 TiB / 64 GiB %.2fx (goal <= 2x): %s\n",
              medians[1] < 0.5 ? "met" : "NOT met", medians[1] / medians[0],
              medians[1] <= 2 * medians[0] ? "met" : "NOT met");
  return 0;
}

}  // namespace

// `--create` measures snapshot creation only.
int main(int argc, char** argv) {
  hk::SetDbgEcho(false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a long run shows each figure as it comes
  if (argc > 1 && std::string(argv[1]) == "--create") {
    const int status = SnapshotTaking();
    return status != 0 ? status : SnapshotAfterWrites();
  }
  const int status = CopyOnWrite();
  if (status != 0) return status;
  const int taking = SnapshotTaking();
  return taking != 0 ? taking : SnapshotAfterWrites();
}
