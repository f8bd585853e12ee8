// The faults the engine's sweeps inject, one row per kind: armed to strike
// at the Nth chance, asked afterwards whether the operation got that far,
// and disarmed. A sweep runs its operation under each kind, N = 1, 2, ...,
// until the operation finishes without reaching the fault.
#pragma once

#include <cstdint>

#include "hostkernel/control.h"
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
};

inline constexpr FaultKind kFaultKinds[] = {
    {"pool allocation", [](storage::Disk&, unsigned n) { hk::FailPoolAllocation(n); },
     [](const storage::Disk&, uint64_t, unsigned) { return !hk::PoolAllocationFailurePending(); },
     [](storage::Disk&) { hk::FailPoolAllocation(0); }},
    {"transfer", [](storage::Disk& disk, unsigned n) { disk.FailTransfer(n); },
     [](const storage::Disk& disk, uint64_t transfers, unsigned n) {
       return disk.TransferCount() - transfers >= n;
     },
     [](storage::Disk& disk) { disk.FailTransfer(0); }},
};

}  // namespace vh::test
