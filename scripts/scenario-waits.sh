#!/usr/bin/env bash
# The scenario's waits, sourced by kelm-scenario.sh (and its test). A wait
# ends as soon as what it waits for is seen; its limit only bounds a wait
# that would never end. VH_TIME_SCALE (scripts/time-scale.sh; default 1,
# may be fractional) multiplies every limit for a slow or loaded machine.
# A wait that times out sets fail_reason to what it waited for and what
# the command last printed.
# Needs seen_file: a file the commands' output goes to.

# The program the waits are for (a pid of this shell's), or none. While it
# is set, a wait fails as soon as that program has ended, saying so, rather
# than at its limit; wait_exit, which awaits such an end, clears it.
watched_pid=
watched_code=

# True once the watched program has ended; its exit code in watched_code.
watched_ended() {
  [ -n "$watched_pid" ] || return 1
  [ -n "$watched_code" ] && return 0
  kill -0 "$watched_pid" 2>/dev/null && return 1
  wait "$watched_pid" 2>/dev/null
  watched_code=$?
}

# Watch a program just started (none: the pid left empty).
watch_program() {  # pid
  watched_pid=$1
  watched_code=
}

# shellcheck source=time-scale.sh
. "$(dirname "${BASH_SOURCE[0]}")/time-scale.sh"

# What the command last printed, on one line and cut short.
last_seen() {
  tr '\n' ' ' <"$seen_file" 2>/dev/null | sed 's/ *$//' | cut -c1-300
}

# Polls until the command succeeds; fails after the scaled limit. The
# command runs in this shell (it may set variables) with its output kept.
wait_for() {  # description, seconds, command...
  local what=$1 seconds end seen
  seconds=$(scaled_seconds "$2")
  shift 2
  end=$(( $(date +%s) + seconds ))
  until "$@" >"$seen_file" 2>&1; do
    if watched_ended; then
      seen=$(last_seen)
      fail_reason="the program ended (exit $watched_code) while waiting for: $what${seen:+ (last seen: $seen)}"
      return 1
    fi
    if [ "$(date +%s)" -ge "$end" ]; then
      seen=$(last_seen)
      fail_reason="timed out after ${seconds}s waiting for: $what${seen:+ (last seen: $seen)}"
      return 1
    fi
    sleep 0.2
  done
}

# The process ended within the scaled limit; its exit code in $ended_code.
wait_exit() {  # pid, seconds
  local seconds end
  # Its end is awaited here, not a failure of the waits.
  if [ "$1" = "$watched_pid" ]; then
    if [ -n "$watched_code" ]; then
      ended_code=$watched_code
      watch_program ""
      return 0
    fi
    watch_program ""
  fi
  seconds=$(scaled_seconds "$2")
  end=$(( $(date +%s) + seconds ))
  while kill -0 "$1" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$end" ]; then
      fail_reason="the program did not end within $seconds s"
      return 1
    fi
    sleep 0.2
  done
  wait "$1"
  ended_code=$?
}
