// The faults the engine's sweeps inject, one row per kind: armed to strike
// at the Nth chance (allocation, transfer or flush), asked afterwards whether the operation got
// that far, and disarmed. A sweep runs its operation under each kind, N = 1, 2, ..., until the
// operation finishes without reaching the fault.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "hostkernel/test_hooks.h"
#include "vh/storage/disk.h"

namespace vh::test {

struct FaultKind {
  const char* name;
  // The Nth pool allocation or transfer of `disk` from now fails.
  void (*arm)(storage::Disk& disk, unsigned n);
  // Whether the armed fault struck; `transfers` is the disk's transfer
  // count when it was armed.
  bool (*reached)(const storage::Disk& disk, uint64_t transfers, unsigned n);
  void (*disarm)(storage::Disk& disk);
  // The fault leaves the engine unsure what the disk holds, and its
  // shutdown has work to do: the sweeps restart cleanly after it too, not
  // only after a power cut.
  bool cleanRestartToo;
};

inline constexpr FaultKind kFaultKinds[] = {
    {"pool allocation", [](storage::Disk&, unsigned n) { hk::FailPoolAllocation(n); },
     [](const storage::Disk&, uint64_t, unsigned) { return !hk::PoolAllocationFailurePending(); },
     [](storage::Disk&) { hk::FailPoolAllocation(0); }, false},
    {"transfer", [](storage::Disk& disk, unsigned n) { disk.FailTransfer(n); },
     [](const storage::Disk& disk, uint64_t transfers, unsigned n) {
       return disk.TransferCount() - transfers >= n;
     },
     [](storage::Disk& disk) { disk.FailTransfer(0); }, false},
    // Every commit is a write and a flush: the write lands, the flush says
    // it failed, and the retry moves nothing, so the engine cannot tell
    // which of the two sector images the disk holds.
    {"landed write, failed flush", [](storage::Disk& disk, unsigned n) { disk.FailFlush(n); },
     [](const storage::Disk& disk, uint64_t, unsigned) { return !disk.FlushFailurePending(); },
     [](storage::Disk& disk) {
       disk.FailFlush(0);
       disk.FailTransfer(0);
     },
     true},
};

// A bound on N far above what any operation here meets before it runs
// clean (the longest sweep ends at N = 27, a failing transfer): a sweep that
// gets there has an operation that never finishes without reaching the
// fault, a failure of its own rather than a long wait.
inline constexpr unsigned kFaultSweepBound = 1000;

// Runs `attempt(fault, n)` with the kind armed to strike at the Nth chance,
// N = 1, 2, ..., until the attempt answers that its operation ran without
// reaching the fault; stops at the first failure. The attempt arms and
// disarms through `fault` itself, between the steps it must take before and
// after.
template <class Attempt>
void SweepFault(const FaultKind& fault, Attempt&& attempt) {
  for (unsigned n = 1; n < kFaultSweepBound; ++n) {
    SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(n) + " fails");
    const bool reached = attempt(fault, n);
    if (::testing::Test::HasFailure() || !reached) return;
  }
  ADD_FAILURE() << fault.name << ": the operation never ran without reaching the fault";
}

// The same, under every kind in turn.
template <class Attempt>
void SweepEveryFault(Attempt&& attempt) {
  for (const FaultKind& fault : kFaultKinds) {
    SweepFault(fault, attempt);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace vh::test
