#!/usr/bin/env bash
# The engine's whole fault matrix (the test command runs a sample): every
# operation that changes the header or the boot sectors, under every kind
# of disk failure at each of its chances, for each length of failure, with
# each step before the end and each end (a clean restart, a power cut at
# once, a power cut at every write from the fault on, whole and torn), in
# VH_JOBS shards side by side. Prints each shard's size line and every
# failed case as a line that reruns it alone. A shard still running after
# VH_FAULT_SHARD_SECONDS (default 7200) times the time factor is killed and
# counts as a failure (shards and their lines: scripts/matrix-shards.sh).
#   scripts/fault-matrix.sh [build folder, default build/host]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=matrix-shards.sh
. "$root/scripts/matrix-shards.sh"
build=$(cd "${1:-$root/build/host}" && pwd)
run_matrix_shards "fault matrix" "$build/driver/engine_fault_matrix_test" \
  "*FaultMatrixTest.*" VH_FAULT_FULL "${VH_FAULT_SHARD_SECONDS:-7200}" "fault matrix"
