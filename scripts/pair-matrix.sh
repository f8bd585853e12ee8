#!/usr/bin/env bash
# The engine's whole pair matrix (the test command runs a sample): every
# ordered pair of operations at every hold point of the first, in
# VH_JOBS shards side by side. With --cut, its power-cut mode instead: every
# pair with the power cut at each disk write of the first (that write
# landing whole, then torn), the machine restarted and the rules checked on
# the image the cut left and after the restart.
# Prints each shard's size line and every failed case as a line that reruns
# it alone. A shard still running after VH_PAIR_SHARD_SECONDS (default
# 1800; ten times that in a ThreadSanitizer build) times the time factor
# is killed and counts as a failure, with the case it was in (shards and
# their lines: scripts/matrix-shards.sh).
#   scripts/pair-matrix.sh [--cut] [build folder, default build/host]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=matrix-shards.sh
. "$root/scripts/matrix-shards.sh"
mode=BothEndAndTheStateHolds
what="pair matrix"
if [ "${1:-}" = --cut ]; then
  mode=APowerCutInsideThePairLosesNothingAnswered
  what="pair matrix with power cuts"
  shift
fi
build=$(cd "${1:-$root/build/host}" && pwd)
base=${VH_PAIR_SHARD_SECONDS:-1800}
if [ -z "${VH_PAIR_SHARD_SECONDS:-}" ] && grep -q '^VH_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  base=$((base * 10))
fi
run_matrix_shards "pair matrix" "$build/driver/engine_pair_matrix_test" \
  "*PairMatrixTest.$mode/*" VH_PAIR_FULL "$base" "$what"
