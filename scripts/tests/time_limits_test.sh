#!/usr/bin/env bash
# Time limits on a slow or loaded machine: ctest's timeouts multiplied by
# VH_TIME_SCALE as ctest reads them (the tests' own arguments untouched),
# the factor time-scale.sh measures, and a program run in the Wine session
# that ends while a daemon it started keeps its output still ends its test.
# The session's verdict is the code the program gave, not how the waiter's
# Unix process ended (Wine's server may SIGKILL it after a clean exit).
#   time_limits_test.sh ROOT CMAKE CTEST
set -uo pipefail
root=${1:?source root}
cmake=${2:?cmake}
ctest=${3:?ctest}
work=$(mktemp -d)
daemons=()
trap 'kill "${daemons[@]}" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"

# ---- ctest's timeouts: a project whose tests have their own, none, and
# arguments with semicolons, read through the project's include.
mkdir -p "$work/src/sub"
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(limits NONE)
enable_testing()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES $root/cmake/ScaledTimeouts.cmake)
add_test(NAME own COMMAND true)
set_tests_properties(own PROPERTIES TIMEOUT 60)
add_subdirectory(sub)
CMAKE
cat >"$work/src/sub/CMakeLists.txt" <<'CMAKE'
add_test(NAME none COMMAND sh -c "echo a\;b" "x;y")
set_tests_properties(none PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\];a" ENVIRONMENT "X=1;Y=2")
CMAKE
"$cmake" -S "$work/src" -B "$work/b" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAILED: the project does not configure"; exit 1; }
# name, command, then each property as name=value, one line per test.
listed() {  # VH_TIME_SCALE value ("-": unset)
  if [ "$1" = - ]; then unset VH_TIME_SCALE; else export VH_TIME_SCALE=$1; fi
  "$ctest" --test-dir "$work/b" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print(t["name"], json.dumps(t["command"][1:]), props.get("TIMEOUT"),
          json.dumps(props.get("PASS_REGULAR_EXPRESSION")), json.dumps(props.get("ENVIRONMENT")))'
}
while read -r scale own none; do
  got=$(listed "$scale")
  check "scale '$scale': its own 60 s limit is ${own} s" grep -q "^own \[\] $own.0 " <<<"$got"
  check "scale '$scale': the 1500 s for a test without its own is ${none} s" grep -q "^none .* $none.0 " <<<"$got"
done <<'CASES'
- 60 1500
1 60 1500
2.5 150 3750
3 180 4500
0.04 60 1500
abc 60 1500
CASES
got=$(listed 4)
check "the arguments and properties are passed as written: $got" grep -qF \
  'none ["-c", "echo a\\;b", "x;y"] 6000.0 ["\\[  PASSED  \\]", "a"] ["X=1", "Y=2"]' <<<"$got"

# ---- the factor for this machine: never below what a person asks, and
# more than 1 where few cores are left to the tests.
got=$(VH_TIME_SCALE=7 "$root/scripts/time-scale.sh" 2>/dev/null)
check "VH_TIME_SCALE=7 raises the factor to 7 (got $got)" awk -v f="$got" 'BEGIN { exit !(f + 0 >= 7) }'
if taskset -c 0 true 2>/dev/null; then
  got=$(unset VH_TIME_SCALE; taskset -c 0 "$root/scripts/time-scale.sh" 2>"$work/why")
  check "one core: at least 4 (got $got: $(cat "$work/why"))" awk -v f="$got" 'BEGIN { exit !(f + 0 >= 4) }'
fi
got=$(VH_TIME_SCALE=x "$root/scripts/time-scale.sh" 2>/dev/null)
check "a factor that is no number is ignored (got $got)" grep -qE '^[0-9]+\.[0-9]$' <<<"$got"

# ---- the Wine session's run: Wine's first program starts its daemons,
# which keep the program's output open until the session stops. The test
# ends with the program, not with them. A stand-in loader runs each
# "program" as a shell script, under the stand-in waiter.
session=$work/session
mkdir -p "$session"
printf 'XVFB_PID=\nDISPLAY=:99\nexport DISPLAY\n' >"$session/wine-session.env"
printf '#!/usr/bin/env bash\nexec bash "$@"\n' >"$work/loader"
chmod +x "$work/loader"
export VH_EXIT_WAITER=$root/scripts/tests/exitwait-standin.sh
# Its limit, and a daemon that outlives it well.
# shellcheck source=../time-scale.sh
limit=$(. "$root/scripts/time-scale.sh"; scaled_seconds 10)
cat >"$work/daemon.exe" <<EOF2
sleep $(( limit * 4 )) &
echo \$! >"$work/daemon.pid"
echo "[  PASSED  ] 4 tests"
exit 0
EOF2
start=$(date +%s)
out=$(VH_SESSION_LOADER=$work/loader timeout $(( limit * 2 )) "$root/scripts/wine-session.sh" run "$session" "$work/daemon.exe" 2>&1)
rc=$?
took=$(( $(date +%s) - start ))
daemons+=("$(cat "$work/daemon.pid" 2>/dev/null)")
check "a passed program whose daemon keeps its output ends its test (${took} s, exit $rc)" \
  [ "$took" -le "$limit" ] && [ $rc = 0 ]
check "its whole output is shown: $out" grep -qF '[  PASSED  ] 4 tests' <<<"$out"

printf 'echo "[ RUN      ] one"\nexit 3\n' >"$work/fails.exe"
out=$(VH_SESSION_LOADER=$work/loader timeout 100 "$root/scripts/wine-session.sh" run "$session" "$work/fails.exe" 2>&1)
rc=$?
check "a program's exit code is the test's (exit $rc)" [ $rc = 3 ]
check "and its output is shown: $out" grep -qF '[ RUN      ] one' <<<"$out"

# A program that printed its summary and does not end says so while the
# test waits (here after 1 s: the factor 0.1 of 10 s).
printf 'echo "[  PASSED  ] 1 test."\nsleep 4\n' >"$work/lingers.exe"
out=$(VH_TIME_SCALE=0.1 VH_SESSION_LOADER=$work/loader timeout 100 "$root/scripts/wine-session.sh" run "$session" "$work/lingers.exe" 2>&1)
check "a program lingering after its summary is named: $out" \
  grep -qF 'wine-session: lingers.exe printed its summary 1 s ago and has not ended' <<<"$out"

# A start that printed nothing is made again, once.
cat >"$work/silent.exe" <<EOF2
[ -f "$work/started" ] || { touch "$work/started"; exit 0; }
echo "second start"
EOF2
out=$(VH_SESSION_LOADER=$work/loader timeout 100 "$root/scripts/wine-session.sh" run "$session" "$work/silent.exe" 2>&1)
check "a start that printed nothing is made again: $out" grep -qF 'second start' <<<"$out"

# ---- the verdict: the code the program gave, however the waiter's Unix
# process ended. Each case: the program's code (as Windows reports it),
# whether the waiter is then SIGKILLed, the command, the verdict.
printf '[ -n "${CODE:-}" ] && echo "$CODE" >"%s/windows-code"\necho "[  PASSED  ] 1 test."\nexit 0\n' \
  "$work" >"$work/ends.exe"
while read -r code sigkill cmd expected; do
  out=$(CODE=$code STANDIN_SIGKILL=${sigkill#-} VH_SESSION_LOADER=$work/loader timeout 100 \
        "$root/scripts/wine-session.sh" "$cmd" "$session" "$work/ends.exe" 2>&1)
  rc=$?
  check "$cmd: code $code, waiter killed '${sigkill#-}': exit $expected (got $rc: $out)" [ $rc = "$expected" ]
done <<'CASES'
0 1 run 0
3 1 exec 3
3 - exec 3
256 - run 255
3221225477 1 exec 5
CASES
out=$(CODE=3 STANDIN_SIGKILL=1 VH_SESSION_LOADER=$work/loader timeout 100 \
      "$root/scripts/wine-session.sh" exec "$session" "$work/ends.exe" 2>&1)
check "a killed waiter after a clean exit is named: $out" \
  grep -qF 'ends.exe exited with 3 as Windows reports it; its waiter'"'"'s Unix process ended with 137' <<<"$out"

# A waiter killed before it recorded anything: its own end is the verdict.
printf 'echo "[ RUN      ] one"\nkill -9 $PPID\nsleep 1\n' >"$work/orphan.exe"
VH_SESSION_LOADER=$work/loader timeout 100 "$root/scripts/wine-session.sh" run "$session" "$work/orphan.exe" >/dev/null 2>&1
rc=$?
check "a waiter killed before the program ended fails the test (exit $rc)" [ $rc = 137 ]

# exec ended by TERM (a scenario's clean-up, a time limit) ends its waiter.
printf 'echo $$ >"%s/started"\nexec sleep %d\n' "$work" $(( limit * 4 )) >"$work/sleeps.exe"
rm -f "$work/started"
VH_SESSION_LOADER=$work/loader "$root/scripts/wine-session.sh" exec "$session" "$work/sleeps.exe" >/dev/null 2>&1 &
exec_pid=$!
for _ in $(seq 1 $(( limit * 10 ))); do [ -s "$work/started" ] && break; sleep 0.1; done
waiter_pid=$(cat "$work/waiter.pid")
kill "$exec_pid"
start=$(date +%s)
wait "$exec_pid"
rc=$?
for _ in $(seq 1 $(( limit * 10 ))); do kill -0 "$waiter_pid" 2>/dev/null || break; sleep 0.1; done
check "TERM ends exec (exit $rc) and its waiter ($(( $(date +%s) - start )) s)" \
  [ $rc = 143 ] && ! kill -0 "$waiter_pid" 2>/dev/null
daemons+=("$(cat "$work/started")")

finish "time limits"
