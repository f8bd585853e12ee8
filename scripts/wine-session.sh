#!/usr/bin/env bash
# Runs win32 test programs under Wine, for ctest.
#   wine-session.sh start BUILD     fresh prefix under BUILD, Xvfb, pinned settings
#                                   (VH_SESSION_DISPLAY=:N: that display instead of Xvfb)
#   wine-session.sh run BUILD EXE [ARGS...]
#   wine-session.sh exec BUILD EXE [ARGS...]
#                                   a program of the session as it is, once
#                                   (no retry, no output capture): the
#                                   simulation's scenario starts Kelm this way
#                                   (a TERM or INT ends the program too)
#   wine-session.sh stop BUILD      wineserver -k, Xvfb stopped
#   wine-session.sh env BUILD       the session's settings as shell lines to
#                                   eval, with wine= the loader: a program
#                                   run by hand (a benchmark's) as run does
#   wine-session.sh arch            32 when this machine runs 32-bit Windows
#                                   programs under Wine, else 64
# The session's display and prefix are kept in BUILD/wine-session.env.
#
# run and exec end with the exit code Windows reports for the program, not
# with how its Unix process ended: once a Wine process's last thread has
# ended, Wine's server gives its Unix side one second to be gone and then
# sends SIGKILL, so on a loaded machine a clean exit can reach the shell as
# 137. The program runs under the build's waiter (tools/exitwait, found in
# the build folder above EXE; VH_EXIT_WAITER names another), which records
# the code in a file. Where the waiter records nothing (it could not start
# the program, or it was killed) its own Unix status is the verdict.
set -uo pipefail
# shellcheck source=time-scale.sh
. "$(dirname "$0")/time-scale.sh"

cmd=${1:?command}

# Some kernels run no 32-bit programs at all (no IA-32 emulation): Wine's
# 32-bit loader then fails with "Exec format error". Such machines run the
# 64-bit test build under the 64-bit loader.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  arch=32
  wine=wine
else
  arch=64
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
fi
if [ "$cmd" = arch ]; then
  echo $arch
  exit 0
fi
# A stand-in for Wine's loader: the session's own tests run programs that
# behave as Wine's do (daemons that keep their output) without Wine.
wine=${VH_SESSION_LOADER:-$wine}

build=$(cd "${2:?build dir}" && pwd)
shift 2
envfile=$build/wine-session.env
prefix=$build/wineprefix

common_env() {
  export WINEPREFIX=$prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  # Pin the locale so number, date and code-page conversions are the same
  # on every machine.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

stop_session() {
  if [ -f "$envfile" ]; then
    # shellcheck disable=SC1090
    . "$envfile"
    common_env
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "${XVFB_PID:-}" ]; then
      kill "$XVFB_PID" >/dev/null 2>&1 || true
    fi
    rm -f "$envfile"
  fi
}

# The session's settings for a program EXE of it (run, exec).
enter_session() {  # exe
  exe=${1:?exe}
  if [ ! -f "$envfile" ]; then
    echo "wine-session: no session; run 'start' first" >&2
    exit 1
  fi
  . "$envfile"
  common_env
  local dir
  dir=$(cd "$(dirname "$exe")" && pwd) || exit 1
  exe=$dir/${exe##*/}
  waiter=${VH_EXIT_WAITER:-}
  if [ -z "$waiter" ]; then
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    waiter=$dir/tools/exitwait/exitwait.exe
  fi
  if [ ! -f "$waiter" ]; then
    echo "wine-session: no waiter at $waiter (cmake --build BUILD --target exitwait)" >&2
    exit 1
  fi
  codefile=$(mktemp -u "${TMPDIR:-/tmp}/wine-exit.XXXXXX")
}

# A path of this machine as Wine's programs name it (drive Z: is /).
windows_path() {  # path
  local path=$1
  [ "${path:0:1}" = / ] || path=$PWD/$path
  printf 'Z:%s' "${path//\//\\}"
}

# The program under the waiter, in the background: its pid in waiter_pid.
start_waited() {  # args...
  "$wine" "$waiter" "$(windows_path "$codefile")" "$(windows_path "$exe")" "$@" &
  waiter_pid=$!
}

# The verdict once the waiter ended with Unix status RC: the code the
# waiter recorded, as the shell carries it (a code whose low byte is 0 but
# which is not 0 stays a failure), else RC. A Unix status that differs from
# the code is named on standard error.
verdict() {  # rc
  local rc=$1 code
  code=$(cat "$codefile" 2>/dev/null)
  rm -f "$codefile"
  if ! [[ "$code" =~ ^[0-9]+$ ]]; then
    echo "$rc"
    return
  fi
  local low=$(( code & 255 ))
  [ "$code" != 0 ] && [ $low = 0 ] && low=255
  if [ "$low" != "$rc" ]; then
    echo "wine-session: ${exe##*/} exited with $code as Windows reports it; its waiter's Unix process ended with $rc" >&2
  fi
  echo "$low"
}

# A TERM or INT ends the waited program with us (the waiter's job ends its
# child); nothing is judged then.
end_waited() {  # exit code
  trap - TERM INT
  [ -n "${waiter_pid:-}" ] && kill "$waiter_pid" 2>/dev/null && wait "$waiter_pid" 2>/dev/null
  rm -f "$codefile"
  exit "$1"
}
on_signals_end_waited() { trap 'end_waited 143' TERM; trap 'end_waited 130' INT; }

case $cmd in
start)
  stop_session
  rm -rf "$prefix"
  mkdir -p "$prefix"
  if [ -n "${VH_SESSION_DISPLAY:-}" ]; then
    # A person's own X display (kelm-sim.sh): no Xvfb of ours.
    printf 'XVFB_PID=\nDISPLAY=%s\nexport DISPLAY\n' "$VH_SESSION_DISPLAY" >"$envfile"
  else
    # Let Xvfb pick a free display and tell us which one.
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t "$(scaled_seconds 30)" display <"$fifo" || { echo "wine-session: Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
    rm -f "$fifo"
    printf 'XVFB_PID=%s\nDISPLAY=:%s\nexport DISPLAY\n' "$xvfb_pid" "$display" >"$envfile"
  fi
  . "$envfile"
  common_env
  "$wine" wineboot -i >/dev/null 2>&1
  wineserver -w
  # Windows 7, 96 DPI: what the tests measure against.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentVersion /t REG_SZ /d 6.1 /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber /t REG_SZ /d 7601 /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v ProductName /t REG_SZ /d 'Microsoft Windows 7' /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win7 /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  "$wine" reg add 'HKCU\Control Panel\International' /v Locale /t REG_SZ /d 00000409 /f >/dev/null 2>&1
  # Wine's own fonts (Tahoma, the dialogs' face; Marlett, the caption
  # buttons' glyphs): this Wine does not load them from its data folder,
  # so they go where a Windows machine keeps them.
  for fonts in /usr/share/wine/fonts /usr/local/share/wine/fonts; do
    [ -d "$fonts" ] || continue
    mkdir -p "$prefix/drive_c/windows/Fonts"
    ln -sf "$fonts"/*.ttf "$fonts"/*.fon "$prefix/drive_c/windows/Fonts/" 2>/dev/null
    break
  done
  # A Windows machine draws the full-width colon (U+FF1A) of the texts in
  # the dialog's face (Tahoma, from Wine's fonts package) through its font
  # link to a face that has it; Wine links a face only to fonts it is told
  # of. The first installed font that has the glyph (bootstrap installs
  # one) is linked to the dialog's and the message boxes' faces.
  link_font=$(fc-list ':charset=ff1a' file family 2>/dev/null | sort | awk '!/Mono/ { print; exit }')
  if [ -n "$link_font" ]; then
    link_file=${link_font%%:*}
    link_family=${link_font#*: }
    link_family=${link_family%%,*}
    for face in Tahoma 'Microsoft Sans Serif' 'MS Sans Serif'; do
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
        /v "$face" /t REG_MULTI_SZ /d "${link_file##*/},$link_family" /f >/dev/null 2>&1
    done
  else
    echo "wine-session: no font with U+FF1A installed (scripts/bootstrap.sh installs one)" >&2
  fi
  # No window manager runs on Xvfb: unmanaged windows spare every hide and
  # destroy the wait for a window-manager answer that never comes.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wineserver -w
  echo "wine-session: prefix $prefix on display $DISPLAY"
  ;;
run)
  enter_session "$@"
  shift
  cd "$(dirname "$exe")" || exit 1
  # Every program run here is a test that prints as it starts. Once in a
  # long run (seen once in about a hundred), Wine came back at once with
  # nothing printed and the program never ran: that start is made again,
  # once. A program that ran and failed printed something and is not rerun.
  # The program writes to a file, shown as it grows until the program
  # ends: the first program of a session starts Wine's daemons (the
  # wineserver, the desktop's explorer), which inherit its output and live
  # until the session stops, so a pipe would stay open and hold the test
  # (and its ctest slot) until then.
  # A program still running well after its closing summary says so in its
  # output (a timeout then shows why): the note goes into the file, not to
  # our output, which nothing of ours may hold once the program has ended.
  out=$(mktemp)
  exit_limit=$(scaled_seconds 10)
  on_signals_end_waited
  for attempt in 1 2; do
    start_waited "$@" >"$out" 2>&1
    pid=$waiter_pid
    (
      since=
      while kill -0 "$pid" 2>/dev/null; do
        if [ -z "$since" ] && grep -qa '^\[  \(PASSED\|FAILED\)  \]' "$out"; then since=$(date +%s); fi
        if [ -n "$since" ] && [ $(( $(date +%s) - since )) -ge "$exit_limit" ]; then
          echo "wine-session: ${exe##*/} printed its summary $exit_limit s ago and has not ended" >>"$out"
          break
        fi
        sleep 0.5
      done
    ) </dev/null >/dev/null 2>&1 &
    watcher=$!
    # bash's own note of a killed job is left out (the verdict names it).
    exec 3>&2 2>/dev/null
    tail -n +1 -s 0.1 -f --pid="$pid" "$out"
    wait "$pid"
    rc=$?
    exec 2>&3 3>&-
    rc=$(verdict "$rc")
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    if [ -s "$out" ] || [ $attempt = 2 ]; then break; fi
    echo "wine-session: $exe printed nothing (exit $rc); starting it again" >&2
  done
  rm -f "$out"
  exit $rc
  ;;
exec)
  enter_session "$@"
  shift
  on_signals_end_waited
  start_waited "$@"
  wait "$waiter_pid" 2>/dev/null
  exit "$(verdict $?)"
  ;;
env)
  [ -f "$envfile" ] || { echo "wine-session: no session; run 'start' first" >&2; exit 1; }
  . "$envfile"
  common_env
  for name in DISPLAY WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH LANG LC_ALL ${WINELOADER:+WINELOADER}; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'wine=%q\n' "$wine"
  ;;
stop)
  stop_session
  echo "wine-session: stopped"
  ;;
*)
  echo "usage: $0 arch | start|run|exec|env|stop BUILD [EXE ARGS...]" >&2
  exit 2
  ;;
esac
