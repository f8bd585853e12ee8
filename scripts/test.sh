#!/usr/bin/env bash
# Does all the set-up on a fresh machine, builds every flavour and runs every
# test: host (ASan + UBSan), the driver image checks, win32 under Wine and
# Xvfb, then each fuzz target for a bounded time, then the engine's race
# tests under ThreadSanitizer. Exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VH_JOBS:-$(nproc)}
start=$(date +%s)
# Each step's wall time, printed at the end (scripts/build.sh adds its own).
times="$root/build/times.txt"
mkdir -p "$root/build"
: >"$times"
timed() {  # label, command...
  local label=$1 t0 rc; shift
  t0=$(date +%s)
  "$@"; rc=$?
  printf '%-13s %5d s\n' "$label" $(( $(date +%s) - t0 )) >>"$times"
  return $rc
}

"$root/scripts/bootstrap.sh" || exit 1
"$root/scripts/build.sh" --fuzz || { echo "test: build failed" >&2; exit 1; }

# One factor stretches every time limit below (ctest's timeouts, the
# scripts' waits), measured now that the build's own load is gone.
VH_TIME_SCALE=$("$root/scripts/time-scale.sh") || VH_TIME_SCALE=1
export VH_TIME_SCALE

status=0
# The committed format holds for every source.
echo "== format"
timed format "$root/scripts/check-format.sh" || status=1
# The bug-prone and performance checks over the host build's sources, then
# over the Win32-only sources of the Win32 build whose tests run here. They
# run beside the host, driver and Wine tests in the idle scheduling class:
# those tests wait on their disk (the engine's crash sweeps), on timers and
# on messages much of the time, and tidy takes only a processor nobody else
# wants, so a test that wakes runs at once. The fuzz targets, which keep
# every processor busy, start once tidy has ended.
win_build=win64
[ "$("$root/scripts/wine-session.sh" arch)" = 32 ] && win_build=win32
tidy_log="$root/build/tidy.log"
tidy_rc="$root/build/tidy.rc"
tidy_free="$root/build/tidy.free"
rm -f "$tidy_rc" "$tidy_free"
idle=(nice -n 19)
chrt --idle 0 true 2>/dev/null && idle=(chrt --idle 0 nice -n 19)
(
  rc=0
  # Once the tests have ended (tidy_free), a step starts at ordinary priority.
  lowly() { if [ -f "$tidy_free" ]; then "$@"; else "${idle[@]}" "$@"; fi; }
  timed "tidy host" lowly "$root/scripts/check-tidy.sh" "$root/build/host" || rc=1
  timed "tidy $win_build" lowly "$root/scripts/check-tidy.sh" "$root/build/$win_build" \
        "$root/build/host" || rc=1
  echo $rc >"$tidy_rc"
) >"$tidy_log" 2>&1 &
tidy_pid=$!

run_ctest() {  # flavour, extra ctest args...
  local dir=$1; shift
  echo "== tests: $dir"
  timed "test $dir" ctest --test-dir "$root/build/$dir" --output-on-failure --no-tests=error "$@" || status=1
}
run_ctest host -j "$jobs"
run_ctest driver
if [ "$win_build" = win32 ]; then
  run_ctest win32 -j "$jobs"
else
  # The kernel here runs no 32-bit programs, so Wine cannot start the
  # 32-bit tests: the same sources, built for x86-64, run instead.
  echo "test: this machine cannot run 32-bit programs; the Win32 tests run as 64-bit programs"
  run_ctest win64 -j "$jobs"
fi
# The engine's races (held transfers, the request storm, a sample of the
# pair matrix, the drives and the worker handshake), the emulated disk's
# transfers side by side and the tree's validation thread under
# ThreadSanitizer: any report fails the run.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" run_ctest tsan -j "$jobs" -R "^(engine_(race|pair_matrix|drive|io)|lazytree_validation_thread|storage_disk)_test$"
# The tests have ended: tidy has no one left to yield to, and on a loaded
# machine the idle class leaves it only what every other program there
# leaves over, which may be nothing. What runs of it takes ordinary turns
# from now on, and so does what it starts. Both changes need root, as CI
# runs; without it tidy stays as it was.
touch "$tidy_free"
unidle() {  # pid: it, then what it has started
  local child
  chrt --other -p 0 "$1" && renice -n 0 -p "$1"
  for child in $(pgrep -P "$1"); do unidle "$child"; done
} >/dev/null 2>&1
unidle "$tidy_pid"
t0=$(date +%s)
wait "$tidy_pid"
printf '%-13s %5d s\n' "tidy after" $(( $(date +%s) - t0 )) >>"$times"
echo "== tidy"
cat "$tidy_log"
[ "$(cat "$tidy_rc" 2>/dev/null)" = 0 ] || { echo "test: tidy failed" >&2; status=1; }
if ctest --test-dir "$root/build/fuzz" -N | grep -q "Total Tests: [1-9]"; then
  run_ctest fuzz -j "$jobs"
fi

echo "== time per step"
cat "$times"
echo "test: finished in $(( $(date +%s) - start )) s"
if [ $status -ne 0 ]; then
  echo "test: FAILED" >&2
fi
exit $status
