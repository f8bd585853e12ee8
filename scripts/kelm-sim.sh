#!/usr/bin/env bash
# Kelm on the hosted engine, by hand: KelmSim.exe under Wine on a kept
# machine (build/kelm-sim/machine), restarted as Windows restarts it, with
# the control commands from a second terminal.
#   kelm-sim.sh start [--new] [--display :N]
#       runs the simulation until the program ends (Exit from its tray
#       menu, or Ctrl-C). On the X display given (or $KELM_SIM_DISPLAY),
#       else on Xvfb with x11vnc at localhost:5900 (vncviewer localhost:5900).
#       --new: a new machine (the kept one is deleted first).
#   kelm-sim.sh write NAME MB     a program writes MB megabytes to C:\kelmsim\NAME
#   kelm-sim.sh check NAME MB     whether that file still holds what was written
#   kelm-sim.sh clock SECONDS     the clock moved on (negative: back)
#   kelm-sim.sh restart           Windows restarts (the next start boots at once)
#   kelm-sim.sh restored K        the programs' files as the restorer rebuilds snapshot K
#   kelm-sim.sh engine | rows | windows | text NAME | where NAME | ping
#                                 what the engine and the window show
# Needs the win32 build (or build/win64 where Wine runs no 32-bit programs).
# KELM_SIM_HOME (the session's folder, build/kelm-sim), KELM_SIM_EXE (the
# program) and KELM_SIM_VNC_PORT (5900) change where it runs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
home=${KELM_SIM_HOME:-$root/build/kelm-sim}
machine=$home/machine
vnc_port=${KELM_SIM_VNC_PORT:-5900}
# shellcheck source=time-scale.sh
. "$root/scripts/time-scale.sh"

channel() {  # command words...
  local port
  port=$(cat "$machine/channel.port" 2>/dev/null) ||
    { echo "kelm-sim: no simulation runs (start one with: $0 start)" >&2; return 1; }
  timeout "$(scaled_seconds 70)" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "%s\n" "$1" >&3 && cat <&3' \
    "$port" "$*"
}

# What start() started, for the EXIT trap: it runs after start() has
# returned, when start()'s locals are gone (and unset under set -u).
sim_pid=
vnc_pid=
session_started=0

finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  # x11vnc lets go of its port only once it has gone.
  [ -n "$vnc_pid" ] && kill "$vnc_pid" 2>/dev/null && wait "$vnc_pid" 2>/dev/null
  [ $session_started = 1 ] && "$root/scripts/wine-session.sh" stop "$home" >/dev/null
  return 0
}

start() {
  local new=0 display=${KELM_SIM_DISPLAY:-} exe build code
  while [ $# -gt 0 ]; do
    case $1 in
      --new) new=1 ;;
      --display) display=${2:?display}; shift ;;
      *) echo "kelm-sim: unknown option $1" >&2; return 2 ;;
    esac
    shift
  done
  build=win32
  [ "$("$root/scripts/wine-session.sh" arch)" = 64 ] && build=win64
  exe=${KELM_SIM_EXE:-$root/build/$build/manager/app/KelmSim.exe}
  [ -f "$exe" ] || { echo "kelm-sim: $exe is not built (cmake --build build/$build --target KelmSim)" >&2; return 1; }
  mkdir -p "$home"
  if [ -f "$machine/channel.port" ] && channel ping >/dev/null 2>&1; then
    echo "kelm-sim: a simulation already runs on $machine" >&2
    return 1
  fi
  [ $new = 1 ] && rm -rf "$machine"
  local create=()
  [ -f "$machine/machine.txt" ] || create=(--new)

  trap finish EXIT
  trap 'exit 130' INT TERM
  session_started=1
  VH_SESSION_DISPLAY=$display "$root/scripts/wine-session.sh" start "$home" || return 1
  # shellcheck disable=SC1091
  . "$home/wine-session.env"
  if [ -z "$display" ]; then
    x11vnc -display "$DISPLAY" -localhost -rfbport "$vnc_port" -forever -shared -nopw -quiet \
      >"$home/x11vnc.log" 2>&1 &
    vnc_pid=$!
    echo "kelm-sim: on Xvfb $DISPLAY; watch it with: vncviewer localhost:$vnc_port"
  fi
  local winmachine="Z:${machine//\//\\}"
  echo "kelm-sim: machine $machine; control: $0 write|check|clock|restart|engine|rows ..."
  while :; do
    "$root/scripts/wine-session.sh" exec "$home" "$exe" --machine "$winmachine" "${create[@]}" &
    sim_pid=$!
    wait "$sim_pid"
    code=$?
    sim_pid=
    create=()
    case $code in
      3) echo "kelm-sim: Windows restarted; the next start boots on what persisted" ;;
      0) echo "kelm-sim: the program ended"; return 0 ;;
      *) echo "kelm-sim: the program ended with $code (see $machine/kelmsim.log)" >&2; return 1 ;;
    esac
  done
}

case ${1:-} in
  start) shift; start "$@" ;;
  write | check | clock | restart | restored | engine | rows | windows | text | where | ping) channel "$@" ;;
  *) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
