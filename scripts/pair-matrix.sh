#!/usr/bin/env bash
# The engine's whole pair matrix (the test command runs a sample): every
# ordered pair of operations at every hold point of the first, in
# VH_JOBS shards side by side. Prints each shard's size line and every
# failed case as a line that reruns it alone.
#   scripts/pair-matrix.sh [build folder, default build/host]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/host}" && pwd)
jobs=${VH_JOBS:-2}
program=$build/driver/engine_pair_matrix_test
[ -x "$program" ] || { echo "no $program: build the target engine_pair_matrix_test" >&2; exit 2; }
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
t0=$(date +%s)
pids=()
for ((i = 0; i < jobs; i++)); do
  (set +e; cd "$build/driver" && VH_PAIR_FULL=1 GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
     "$program" >"$logs/$i.log" 2>&1; echo $? >"$logs/$i.rc") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
failed=0
for ((i = 0; i < jobs; i++)); do
  grep -h '^\[pair matrix\] [0-9]* operations' "$logs/$i.log" || true
  grep -h '^\[pair matrix\] \(FAILED\|HANG\)' "$logs/$i.log" | sort -u || true
  if [ "$(cat "$logs/$i.rc" 2>/dev/null)" != 0 ]; then
    # A sanitizer ends the shard at its first report: the report, and the
    # pair it stopped in.
    failed=1
    sed -n '/WARNING: .*Sanitizer\|ERROR: .*Sanitizer/,/^SUMMARY/p' "$logs/$i.log" | head -120
    grep '^\[ RUN' "$logs/$i.log" | tail -1
    tail -5 "$logs/$i.log"
  fi
done
cases=$(cat "$logs"/*.log | sed -n 's/^\[pair matrix\] .* pairs, \([0-9]*\) cases run.*/\1/p' | awk '{s += $1} END {print s + 0}')
bad=$(cat "$logs"/*.log | sed -n 's/^\[pair matrix\] .*), \([0-9]*\) failed;.*/\1/p' | awk '{s += $1} END {print s + 0}')
echo "pair matrix: ${cases:-0} cases, ${bad:-0} failed, $jobs shards, $(( $(date +%s) - t0 )) s"
exit $failed
