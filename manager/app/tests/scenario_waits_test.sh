#!/usr/bin/env bash
# The scenario's waits: a limit that VH_TIME_SCALE stretches, a wait that
# ends as soon as its command succeeds, a timeout that says what the
# command last printed, and a wait for a program that has ended failing at
# once, the scenario's own start of one included.
#   scenario_waits_test.sh ROOT
set -uo pipefail
root=${1:?source root}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seen_file=$work/seen
# shellcheck source=../../../scripts/scenario-waits.sh
. "$root/scripts/scenario-waits.sh" || { echo "FAILED: no wait helpers"; exit 1; }
failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# The limit as scaled: whole seconds, at least one; a scale that is no
# number counts as 1.
while read -r scale seconds want; do
  got=$(VH_TIME_SCALE=$scale scaled_seconds "$seconds")
  check "scale '$scale' of ${seconds}s is ${want}s (got $got)" [ "$got" = "$want" ]
done <<'CASES'
1 10 10
2.5 10 25
3 60 180
0.01 10 1
abc 10 10
-2 10 10
CASES
got=$(unset VH_TIME_SCALE; scaled_seconds 20)
check "no scale keeps 20s (got $got)" [ "$got" = 20 ]

# A command that succeeds only after two seconds, printing each try; it
# counts its tries in this shell (a wait must not run it in a subshell).
tries=0
ready_at=0
ready_later() {
  tries=$((tries + 1))
  echo "try $tries, the name box holds: Rena"
  [ "$(date +%s)" -ge "$ready_at" ]
}
ready_at=$(( $(date +%s) + 2 ))
fail_reason=
VH_TIME_SCALE=4 wait_for "the name" 1 ready_later
check "a 1 s wait scaled by 4 outlasts a 2 s delay ($fail_reason)" [ -z "$fail_reason" ]
check "the command ran in the waiting shell ($tries tries)" [ "$tries" -ge 2 ]

# A wait unscaled: its result in rc, how long it took in took.
timed_wait() {  # description, seconds, command...
  local start
  fail_reason=
  start=$(date +%s)
  if VH_TIME_SCALE=1 wait_for "$@"; then rc=0; else rc=1; fi
  took=$(( $(date +%s) - start ))
}

tries=0
ready_at=$(( $(date +%s) + 100 ))
timed_wait "the name typed into the dialog" 1 ready_later
check "an unmet wait fails" [ $rc = 1 ]
check "and ends near its limit (${took}s)" [ "$took" -le 3 ]
check "the failure names the wait: $fail_reason" \
  grep -q 'timed out after 1s waiting for: the name typed into the dialog' <<<"$fail_reason"
check "and what was last seen" grep -q "(last seen: try $tries, the name box holds: Rena)" <<<"$fail_reason"

# A process's end is waited for under the same scale.
sleep 2 &
pid=$!
fail_reason=
ended_code=
VH_TIME_SCALE=4 wait_exit "$pid" 1
check "a 1 s end scaled by 4 sees a 2 s process end ($fail_reason)" [ "$ended_code" = 0 ]
sleep 30 &
pid=$!
fail_reason=
VH_TIME_SCALE=1 wait_exit "$pid" 1 && rc=0 || rc=1
kill "$pid" 2>/dev/null
check "a process still running fails the wait: $fail_reason" [ $rc = 1 ]

# A wait for a program that has ended fails at once, saying so, however
# long its limit; once that end is awaited, waits no longer look at it.
never() { echo "the channel: no answer"; return 1; }
bash -c 'exit 7' &
watch_program $!
timed_wait "the channel listens" 30 never
check "a wait for an ended program fails" [ $rc = 1 ]
check "at once (${took}s of a 30s limit)" [ "$took" -le 3 ]
check "naming the end and its code: $fail_reason" \
  grep -q '^the program ended (exit 7) while waiting for: the channel listens (last seen: the channel: no answer)$' <<<"$fail_reason"
ended_code=
VH_TIME_SCALE=1 wait_exit "${watched_pid:-none}" 5
check "its end awaited gives its code (got '$ended_code')" [ "$ended_code" = 7 ]
fail_reason=
VH_TIME_SCALE=1 wait_for "a later wait" 1 never
check "a later wait runs to its own limit: $fail_reason" grep -q '^timed out after 1s' <<<"$fail_reason"

# The scenario started on a program that ends at once (through the
# session's stand-in loader, without Wine): its first step fails at once,
# saying that the program ended, not after the channel's whole limit.
session=$work/session
mkdir -p "$session"
printf 'XVFB_PID=\nDISPLAY=:0\nexport DISPLAY\n' >"$session/wine-session.env"
# The session's waiter without Wine: the program's own code is its verdict.
export VH_EXIT_WAITER=$root/scripts/tests/exitwait-standin.sh
# The scenario's short form on a stand-in program (its output in
# scenario.log): it fails, and well before the channel's 60 s limit.
scenario_fails_at_once_on() {  # program
  local start took code
  start=$(date +%s)
  VH_TIME_SCALE=1 VH_SESSION_LOADER=/bin/sh timeout 120 "$root/scripts/kelm-scenario.sh" --short \
    "$session" "$1" "$work/report" >"$work/scenario.log" 2>&1
  code=$?
  took=$(( $(date +%s) - start ))
  sed 's/^/  scenario: /' "$work/scenario.log"
  check "the scenario fails (exit $code)" [ $code = 1 ]
  check "at once (${took}s; the channel's limit is 60s)" [ "$took" -le 20 ]
}
cat >"$work/ends_at_once.exe" <<'PROGRAM'
# A program that carries the manifest's request and ends at once:
# <requestedExecutionLevel level="requireAdministrator"/>
exit 5
PROGRAM
scenario_fails_at_once_on "$work/ends_at_once.exe"
check "its first step says the program ended" \
  grep -q '^step 1: start in the tray: FAILED: the program ended (exit 5) while waiting for: the channel listens' "$work/scenario.log"

# The scenario on a program whose start shows a box (its windows could not
# be made) and waits for an answer: the first step fails at once with the
# box's text from the program's log.
cat >"$work/box_at_start.exe" <<'PROGRAM'
# <requestedExecutionLevel level="requireAdministrator"/>
machine=$(printf '%s' "$2" | sed 's/^Z://; s#\\#/#g')
mkdir -p "$machine"
echo "box: Warning: The window of class TApplication could not be made." >>"$machine/kelmsim.log"
exec sleep 60
PROGRAM
scenario_fails_at_once_on "$work/box_at_start.exe"
check "its first step gives the box's text" \
  grep -q '^step 1: start in the tray: FAILED: the start showed a box before its channel listened: Warning: The window of class TApplication could not be made.$' "$work/scenario.log"

if [ $failures = 0 ]; then echo "scenario waits: all checks passed"; exit 0; fi
echo "scenario waits: $failures check(s) failed"
exit 1
