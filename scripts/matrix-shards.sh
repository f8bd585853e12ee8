#!/usr/bin/env bash
# Runs a generated test matrix in shards side by side and counts it
# honestly: sourced by scripts/pair-matrix.sh and scripts/fault-matrix.sh.
#   run_matrix_shards TAG PROGRAM FILTER FULL_VARIABLE BASE_SECONDS WHAT
# TAG is the prefix of the program's own lines ("pair matrix" prints
# "[pair matrix] ..."): its size lines start with a number, its end line
# says "N cases run" and ", M failed;", and its FAILED (or HANG) lines are
# the lines that rerun a case alone. Each of VH_JOBS shards (default 2)
# runs with FULL_VARIABLE=1 under the gtest filter. A shard still running
# after BASE_SECONDS times the time factor (VH_TIME_SCALE, measured by
# scripts/time-scale.sh when not set) is killed and counts as a failure; a
# killed shard's line says how it ended (exit status, signal, seconds),
# names the limit only when the shard reached it, and the test it was in.
# The log of every failed or killed shard is kept in
# <program's build folder>/<tag with dashes>-logs/. Ends with
# "WHAT: N cases, M failed..., J shards, S s" and the run's status.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=time-scale.sh
. "$root/scripts/time-scale.sh"

run_matrix_shards() {  # tag, program, filter, full variable, base seconds, what
  local tag=$1 program=$2 filter=$3 full=$4 base=$5 what=$6
  local jobs=${VH_JOBS:-2} limit logs kept t0 i pid log rc took
  local failed=0 shards_bad=0 killed=0 at_limit=0 own how cases bad note
  local pids=()
  [ -x "$program" ] || { echo "no $program: build it first" >&2; return 2; }
  [ -n "${VH_TIME_SCALE:-}" ] || VH_TIME_SCALE=$("$root/scripts/time-scale.sh" 2>/dev/null) || VH_TIME_SCALE=1
  limit=$(VH_TIME_SCALE=$VH_TIME_SCALE scaled_seconds "$base")
  kept=$(dirname "$(dirname "$program")")/${tag// /-}-logs
  rm -rf "$kept"
  logs=$(mktemp -d)
  t0=$(date +%s)
  for ((i = 0; i < jobs; i++)); do
    # Each shard's exit status and its seconds, for the line of a killed one;
    # the shell's own word on a killed shard goes to its log.
    (set +e; start=$(date +%s); cd "$(dirname "$program")" && env "$full=1" GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
       timeout -k 30 "$limit" "$program" --gtest_filter="$filter" \
       >"$logs/$i.log" 2>&1; echo "$? $(( $(date +%s) - start ))" >"$logs/$i.rc") 2>>"$logs/$i.log" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  for ((i = 0; i < jobs; i++)); do
    log=$logs/$i.log
    grep -h "^\[$tag\] [0-9]" "$log" || true
    grep -h "^\[$tag\] \(FAILED\|HANG\)" "$log" | sort -u || true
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
      echo "[$tag] KILLED shard $i: $how, in $(grep '^\[ RUN' "$log" | tail -1)"
      grep "^\[$tag\] case " "$log" | tail -1 || true
    else
      # A sanitizer ends the shard at its first report: the report, and the
      # test it stopped in.
      sed -n '/WARNING: .*Sanitizer\|ERROR: .*Sanitizer/,/^SUMMARY/p' "$log" | head -120
      grep '^\[ RUN' "$log" | tail -1 || true
      tail -5 "$log"
    fi
    own=$(sed -n "s/^\[$tag\] .*, \([0-9]*\) failed;.*/\1/p" "$log" | awk '{s += $1} END {print s + 0}')
    [ "$own" = 0 ] && shards_bad=$((shards_bad + 1))
    mkdir -p "$kept"
    cp "$log" "$kept/shard-$i.log"
    echo "[$tag] shard $i (exit $rc): its log is kept in $kept/shard-$i.log"
  done
  cases=$(cat "$logs"/*.log | sed -n "s/^\[$tag\] .* \([0-9]*\) cases run.*/\1/p" | awk '{s += $1} END {print s + 0}')
  bad=$(cat "$logs"/*.log | sed -n "s/^\[$tag\] .*, \([0-9]*\) failed;.*/\1/p" | awk '{s += $1} END {print s + 0}')
  bad=$(( ${bad:-0} + shards_bad ))
  note=""
  if [ "$killed" -gt 0 ]; then
    note=" ($killed shard(s) killed, their cases uncounted"
    [ "$at_limit" -gt 0 ] && note="$note; $at_limit at the $limit s limit"
    note="$note)"
  fi
  rm -rf "$logs"
  echo "$what: ${cases:-0} cases, $bad failed$note, $jobs shards, $(( $(date +%s) - t0 )) s"
  return $failed
}
