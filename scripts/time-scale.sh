#!/usr/bin/env bash
# One factor for every time limit: the tests' timeouts (ctest reads it
# through cmake/ScaledTimeouts.cmake) and the scripts' waits. A limit only
# bounds a wait that would never end, so a slow or loaded machine gets
# longer limits, never a slower pass.
#   time-scale.sh      prints the factor for this machine as it is now:
#                      2 per core short of 4 (nproc: what taskset leaves),
#                      times how contended a processor is (a short spin's
#                      wall time over its CPU time, or the load average per
#                      online core, whichever is larger), at least
#                      VH_TIME_SCALE when that is set; one decimal
#   . time-scale.sh    defines scaled_seconds for a script's waits
# The test command and the main job export the factor as VH_TIME_SCALE;
# without it (a test run by hand) limits stay as written.

# A limit in seconds scaled by VH_TIME_SCALE, whole seconds, at least 1. A
# factor that is no positive number counts as 1.
scaled_seconds() {  # seconds
  awk -v s="$1" -v f="${VH_TIME_SCALE:-1}" 'BEGIN {
    if (f !~ /^[0-9]*\.?[0-9]+$/ || f + 0 <= 0) f = 1
    n = int(s * f + 0.999); if (n < 1) n = 1; print n }'
}

# The factor for this machine now, and how it came about on stderr.
measure_time_scale() {
  local cores online load spin wall cpu
  cores=$(nproc)
  online=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo "$cores")
  read -r load _ </proc/loadavg
  # Three short spins: a processor shared with others stretches their wall
  # time, not their CPU time.
  spin=$( { TIMEFORMAT='%R %U %S'
            for _ in 1 2 3; do time awk 'BEGIN { for (i = 0; i < 6000000; i++) s += i }'; done; } 2>&1)
  wall=$(awk '{ w += $1 } END { print w }' <<<"$spin")
  cpu=$(awk '{ c += $2 + $3 } END { print c }' <<<"$spin")
  awk -v cores="$cores" -v online="$online" -v load="$load" -v wall="$wall" -v cpu="$cpu" \
      -v asked="${VH_TIME_SCALE:-}" 'BEGIN {
    few = cores < 4 ? 4 / cores : 1
    spin = cpu > 0 ? wall / cpu : 1
    per_core = load / online
    busy = spin > per_core ? spin : per_core
    if (busy < 1) busy = 1
    f = few * busy
    if (asked ~ /^[0-9]*\.?[0-9]+$/ && asked + 0 > f) f = asked + 0
    f = int(f * 10 + 0.999) / 10
    printf "time limits x%.1f: %d core(s), a spin took %.2f s for %.2f s of CPU, load %.1f on %d core(s)%s\n",
      f, cores, wall, cpu, load, online, asked != "" ? ", VH_TIME_SCALE=" asked : "" > "/dev/stderr"
    printf "%.1f\n", f }'
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  measure_time_scale
fi
