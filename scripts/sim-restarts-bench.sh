#!/usr/bin/env bash
# KelmSim restarts on a loaded machine: how often the shell sees a restart
# end otherwise than the program ended it, and what Windows reports.
#   sim-restarts-bench.sh [RESTARTS [LOADERS [CORE]]]
#                       default 30 restarts, 6 busy loops on any core; with
#                       CORE, the loops and the program share that one core
# Its own Wine session (build/bench-restarts) and LOADERS busy loops, each
# bounded in time; restarts alternate between KelmSim started by Wine
# directly (its Unix status is what the shell sees) and under the build's
# waiter (tools/exitwait: the code Windows reports, and the waiter's own
# Unix status). Each restart: start, the channel listens, "restart", the
# log says "shutdown: clean", the process is gone. Prints the counts and the
# seconds from "shutdown: clean" to the Unix process gone. Not a test: it
# runs by hand or from scripts/bench.sh sim_restarts. Needs the win32 build
# (build/win64 where Wine runs no 32-bit programs).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
restarts=${1:-30}
loaders=${2:-6}
pin=()
[ -n "${3:-}" ] && pin=(taskset -c "$3")
# shellcheck source=time-scale.sh
. "$root/scripts/time-scale.sh"
build=win32
[ "$("$root/scripts/wine-session.sh" arch)" = 64 ] && build=win64
exe=$root/build/$build/manager/app/KelmSim.exe
waiter=$root/build/$build/tools/exitwait/exitwait.exe
for f in "$exe" "$waiter"; do
  [ -f "$f" ] || { echo "bench: $f is not built (cmake --build build/$build --target KelmSim exitwait)" >&2; exit 1; }
done
home=$root/build/bench-restarts
machine=$home/machine
winpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

loads=()
program=
finish() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  [ ${#loads[@]} -gt 0 ] && kill "${loads[@]}" 2>/dev/null
  "$root/scripts/wine-session.sh" stop "$home" >/dev/null
}
trap finish EXIT
trap 'exit 130' INT TERM
mkdir -p "$home"
rm -rf "$machine"
"$root/scripts/wine-session.sh" start "$home" >/dev/null || exit 1
eval "$("$root/scripts/wine-session.sh" env "$home")"

# The load: busy loops, each ended after the longest the run may take.
limit=$(scaled_seconds 120)
for _ in $(seq 1 "$loaders"); do
  "${pin[@]}" timeout $(( restarts * limit )) sh -c 'while :; do :; done' &
  loads+=($!)
done

channel() {  # command
  timeout "$limit" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "%s\n" "$1" >&3 && cat <&3' \
    "$(cat "$machine/channel.port")" "$1"
}
now() { date +%s.%N; }
# Polls every 50 ms until the command succeeds or the limit passes.
poll() {  # command...
  local end=$(( $(date +%s) + limit ))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.05
  done
}
clean_after() { tail -n +"$1" "$machine/kelmsim.log" 2>/dev/null | grep -qx 'shutdown: clean'; }

declare -A count
results=$home/results.txt
: >"$results"
create=(--new)
echo "bench: $restarts restarts beside $loaders busy loops${3:+ on core $3 with the program} (load $(cut -d' ' -f1 /proc/loadavg) at the start)"
for i in $(seq 1 "$restarts"); do
  mode=direct
  [ $(( i % 2 )) = 0 ] && mode=waited
  rm -f "$machine/channel.port" "$home/code"
  lines=$(( $(wc -l 2>/dev/null <"$machine/kelmsim.log" || echo 0) + 1 ))
  if [ $mode = direct ]; then
    "${pin[@]}" "$wine" "$exe" --machine "$(winpath "$machine")" "${create[@]}" >>"$home/wine.log" 2>&1 &
  else
    "${pin[@]}" "$wine" "$waiter" "$(winpath "$home/code")" "$(winpath "$exe")" --machine "$(winpath "$machine")" \
      "${create[@]}" >>"$home/wine.log" 2>&1 &
  fi
  program=$!
  create=()
  if ! poll test -s "$machine/channel.port" || ! channel restart >/dev/null; then
    echo "bench: restart $i ($mode): the program did not come up; see $home/wine.log" >&2
    exit 1
  fi
  poll clean_after "$lines" || { echo "bench: restart $i: no clean shutdown in the log" >&2; exit 1; }
  clean=$(now)
  while kill -0 "$program" 2>/dev/null; do sleep 0.02; done
  gone=$(now)
  wait "$program" 2>/dev/null
  status=$?
  program=
  code=$(cat "$home/code" 2>/dev/null || echo -)
  echo "$mode $status $code $(awk -v a="$clean" -v b="$gone" 'BEGIN { printf "%.3f", b - a }')" >>"$results"
done

echo "restarts: $restarts ($(( (restarts + 1) / 2 )) direct, $(( restarts / 2 )) waited), load $(cut -d' ' -f1 /proc/loadavg) at the end"
awk '
  $1 == "direct" { d++; if ($2 == 3) d3++; else if ($2 == 137) d137++; else dother++ }
  $1 == "waited" { w++; if ($3 == 3) w3++; else wother++; if ($2 == 137) w137++ }
  END {
    printf "started by Wine directly: %d; Unix status 3: %d, 137 (SIGKILL): %d (%.1f%%), other: %d\n",
      d, d3, d137, d ? 100 * d137 / d : 0, dother
    printf "under the waiter:        %d; Windows code 3: %d, other: %d; the waiter'"'"'s Unix status 137: %d\n",
      w, w3, wother, w137
  }' "$results"
for mode in direct waited; do
  awk -v m=$mode '$1 == m { print $4 }' "$results" | sort -n | awk -v m=$mode '
    { v[NR] = $1 }
    END { if (NR) printf "%s: \"shutdown: clean\" to the Unix process gone: median %.2f s, max %.2f s\n",
                         m, v[int((NR + 1) / 2)], v[NR] }'
done
