#!/usr/bin/env bash
# kelm-sim.sh run to a program that ends by itself (a refused machine):
# nothing it started is left behind (its Xvfb, x11vnc and the port it
# held, its wineserver, its window and compositing managers).
#   kelm_sim_cleanup_test.sh ROOT KELMSIM_EXE WORK
set -uo pipefail
root=${1:?source root}
exe=${2:?KelmSim.exe}
work=${3:?work folder}
rm -rf "$work"
mkdir -p "$work/machine"
work=$(cd "$work" && pwd)
# A machine record that is no machine: the program refuses it and ends.
echo "not a machine" >"$work/machine/machine.txt"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# shellcheck source=../../../scripts/time-scale.sh
. "$root/scripts/time-scale.sh"
failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

KELM_SIM_HOME=$work KELM_SIM_EXE=$exe KELM_SIM_VNC_PORT=$port KELM_SIM_DISPLAY= \
  timeout "$(scaled_seconds 300)" "$root/scripts/kelm-sim.sh" start >"$work/out.log" 2>&1
code=$?
cat "$work/out.log"
check "the script fails with the refusal (exit $code)" [ $code = 1 ]
check "it says the program ended with 2" grep -q 'the program ended with 2' "$work/out.log"
check "the script's own clean-up ran without error" \
  bash -c '! grep -q "unbound variable" "$1"' _ "$work/out.log"
display=$(sed -n 's/^kelm-sim: on Xvfb \(:[0-9][0-9]*\);.*/\1/p' "$work/out.log")
check "it ran on its own Xvfb (display '$display')" [ -n "$display" ]

# The processes of the session: every process with the display or the
# prefix in its environment, x11vnc serving the port.
leftovers() {
  local pid env cmd
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = $$ ] && continue
    env=$({ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null) || continue
    cmd=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)
    if grep -qx "DISPLAY=$display" <<<"$env" || grep -qx "WINEPREFIX=$work/wineprefix" <<<"$env" ||
      grep -q -- "-rfbport $port " <<<"$cmd"; then
      echo "$pid $cmd"
    fi
  done
}
x_answers() { xdpyinfo -display "$display" >/dev/null 2>&1; }
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# What was killed may take a moment to go: wait for it, up to a limit.
gone() { [ -z "$(leftovers)" ] && ! x_answers && ! port_taken; }
end=$(( $(date +%s) + $(scaled_seconds 30) ))
until gone || [ "$(date +%s)" -ge "$end" ]; do sleep 0.2; done
if [ -n "$display" ]; then
  check "its Xvfb on $display is gone" bash -c '! xdpyinfo -display "$1" >/dev/null 2>&1' _ "$display"
  left=$(leftovers)
  check "no process of its display, prefix or VNC port is left${left:+: $left}" [ -z "$left" ]
fi
check "the VNC port $port is free" bash -c '! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null' _ "$port"

# Its Wine prefix is a full one (over a gigabyte): a passed run keeps only
# its log, so a build folder holds one prefix, not two.
if [ $failures = 0 ]; then
  rm -rf "$work/wineprefix"
  echo "kelm-sim clean-up: all checks passed"
  exit 0
fi
# Leave nothing for the next run either.
for pid in $(leftovers | cut -d' ' -f1); do kill "$pid" 2>/dev/null; done
"$root/scripts/wine-session.sh" stop "$work" >/dev/null 2>&1
echo "kelm-sim clean-up: $failures check(s) failed"
exit 1
