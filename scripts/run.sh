#!/usr/bin/env bash
# The main job. Sets up a fresh machine, builds every flavour, reports what
# was built and the engine at work on a disk image, then runs the manager's
# scenario (KelmSim.exe under Wine on Xvfb, driven from outside) and writes
# its report to build/report/. Ends "ALL STEPS OK" or fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
"$root/scripts/build.sh"
# One factor stretches the scenario's waits on a slow or loaded machine.
VH_TIME_SCALE=$("$root/scripts/time-scale.sh")
export VH_TIME_SCALE

echo
echo "== built"
report() {  # label, file
  if [ -f "$2" ]; then
    printf '  %-44s %s (%s bytes)\n' "$1" "${2#$root/}" "$(stat -c %s "$2")"
  fi
}
report "Varnholt (engine driver, x86-64 kernel mode)" "$root/build/driver/driver/Varnholt.sys"
"$root/scripts/check-driver-image.sh" "$root/build/driver/driver/Varnholt.sys" | sed 's/^/    /'
report "Kelm (manager, 32-bit GUI)" "$root/build/win32/manager/app/Kelm.exe"
report "KelmSim (Kelm on the hosted engine, 32-bit)" "$root/build/win32/manager/app/KelmSim.exe"
for dir in host win32 win64; do
  [ -d "$root/build/$dir" ] || continue
  count=$(ctest --test-dir "$root/build/$dir" -N 2>/dev/null | sed -n 's/^Total Tests: //p')
  echo "  $dir flavour: ${count:-0} test programs"
done

# The engine at work: its control requests on an installed disk image.
echo
echo "== engine report"
"$root/build/host/driver/host/engine_report"

# The manager on the engine: its scenario on a Wine session of its own,
# stopped (Wine and Xvfb) however the scenario ends.
echo
echo "== the manager's scenario"
sim_build=win32
[ "$("$root/scripts/wine-session.sh" arch)" = 64 ] && sim_build=win64
session=$root/build/sim
mkdir -p "$session"
trap '"$root/scripts/wine-session.sh" stop "$session" >/dev/null' EXIT
"$root/scripts/wine-session.sh" start "$session"
"$root/scripts/kelm-scenario.sh" "$session" "$root/build/$sim_build/manager/app/KelmSim.exe" \
  "$root/build/report"
