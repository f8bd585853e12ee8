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
# (VH_TIME_SCALE, measured by scripts/time-scale.sh when not set) is killed
# and counts as a failure, with the case it was in. A killed shard's line
# says how it ended (exit status, signal, seconds), and names the limit only
# when the shard reached it; the log of every failed or killed shard is kept
# in <build folder>/pair-matrix-logs/.
#   scripts/pair-matrix.sh [--cut] [build folder, default build/host]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=time-scale.sh
. "$root/scripts/time-scale.sh"
mode=BothEndAndTheStateHolds
what="pair matrix"
if [ "${1:-}" = --cut ]; then
  mode=APowerCutInsideThePairLosesNothingAnswered
  what="pair matrix with power cuts"
  shift
fi
build=$(cd "${1:-$root/build/host}" && pwd)
jobs=${VH_JOBS:-2}
base=${VH_PAIR_SHARD_SECONDS:-1800}
if [ -z "${VH_PAIR_SHARD_SECONDS:-}" ] && grep -q '^VH_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  base=$((base * 10))
fi
[ -n "${VH_TIME_SCALE:-}" ] || VH_TIME_SCALE=$("$root/scripts/time-scale.sh" 2>/dev/null) || VH_TIME_SCALE=1
limit=$(VH_TIME_SCALE=$VH_TIME_SCALE scaled_seconds "$base")
program=$build/driver/engine_pair_matrix_test
[ -x "$program" ] || { echo "no $program: build the target engine_pair_matrix_test" >&2; exit 2; }
kept=$build/pair-matrix-logs
rm -rf "$kept"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
t0=$(date +%s)
pids=()
for ((i = 0; i < jobs; i++)); do
  # Each shard's exit status and its seconds, for the line of a killed one;
  # the shell's own word on a killed shard goes to its log.
  (set +e; start=$(date +%s); cd "$build/driver" && VH_PAIR_FULL=1 GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
     timeout -k 30 "$limit" "$program" --gtest_filter="*PairMatrixTest.$mode/*" \
     >"$logs/$i.log" 2>&1; echo "$? $(( $(date +%s) - start ))" >"$logs/$i.rc") 2>>"$logs/$i.log" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
failed=0
shards_bad=0  # failed shards whose own line counts no failed case
killed=0
at_limit=0
for ((i = 0; i < jobs; i++)); do
  log=$logs/$i.log
  grep -h '^\[pair matrix\] [0-9]* operations' "$log" || true
  grep -h '^\[pair matrix\] \(FAILED\|HANG\)' "$log" | sort -u || true
  read -r rc took <"$logs/$i.rc" 2>/dev/null || { rc=none; took=?; }
  [ "$rc" = 0 ] && continue
  failed=1
  # 124: timeout ended it at the limit; above 128: a signal ended it (the
  # limit's KILL 30 s later, or someone outside).
  if [ "$rc" = 124 ] || { [ "$rc" != none ] && [ "$rc" -gt 128 ] && [ "$rc" -lt 160 ]; }; then
    killed=$((killed + 1))
    how="exit $rc"
    [ "$rc" -gt 128 ] && how="$how (SIG$(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128))))"
    how="$how after $took s"
    if [ "$rc" = 124 ] || [ "$took" -ge "$limit" ]; then
      at_limit=$((at_limit + 1))
      how="$how, at the $limit s limit"
    fi
    echo "[pair matrix] KILLED shard $i: $how, in $(grep '^\[ RUN' "$log" | tail -1)"
    grep '^\[pair matrix\] case ' "$log" | tail -1
  else
    # A sanitizer ends the shard at its first report: the report, and the
    # pair it stopped in.
    sed -n '/WARNING: .*Sanitizer\|ERROR: .*Sanitizer/,/^SUMMARY/p' "$log" | head -120
    grep '^\[ RUN' "$log" | tail -1
    tail -5 "$log"
  fi
  own=$(sed -n 's/^\[pair matrix\] .*), \([0-9]*\) failed;.*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
  [ "$own" = 0 ] && shards_bad=$((shards_bad + 1))
  mkdir -p "$kept"
  cp "$log" "$kept/shard-$i.log"
  echo "[pair matrix] shard $i (exit $rc): its log is kept in $kept/shard-$i.log"
done
cases=$(cat "$logs"/*.log | sed -n 's/^\[pair matrix\] .* pairs, \([0-9]*\) cases run.*/\1/p' | awk '{s += $1} END {print s + 0}')
bad=$(cat "$logs"/*.log | sed -n 's/^\[pair matrix\] .*), \([0-9]*\) failed;.*/\1/p' | awk '{s += $1} END {print s + 0}')
bad=$(( ${bad:-0} + shards_bad ))
note=""
if [ "$killed" -gt 0 ]; then
  note=" ($killed shard(s) killed, their cases uncounted"
  [ "$at_limit" -gt 0 ] && note="$note; $at_limit at the $limit s limit"
  note="$note)"
fi
echo "$what: ${cases:-0} cases, $bad failed$note, $jobs shards, $(( $(date +%s) - t0 )) s"
exit $failed
