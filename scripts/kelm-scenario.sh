#!/usr/bin/env bash
# The manager's scenario: KelmSim.exe under Wine on a fresh kept machine,
# driven from outside (xdotool on the session's X display), each step
# waiting for what the program's control channel reports (with a timeout,
# never a fixed sleep), a picture of the screen per step (xwd + convert)
# checked at a few fixed points, and a Markdown report.
#   kelm-scenario.sh [--short] SESSION EXE OUT
# SESSION is a started wine-session.sh build folder, EXE KelmSim.exe, OUT
# the report's folder (made afresh). --short runs the test command's few
# steps. Ends "ALL STEPS OK" or fails at the first failing step. Every
# KelmSim process it started is ended when it ends, however it ends.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
short=0
if [ "${1:-}" = --short ]; then short=1; shift; fi
session=$(cd "${1:?session folder}" && pwd)
exe=${2:?KelmSim.exe}
out=${3:?report folder}
# shellcheck disable=SC1091
. "$session/wine-session.env"
export DISPLAY

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
machine=$out/machine
report=$out/report.md
winmachine="Z:${machine//\//\\}"
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the program and its channel

sim_pid=
log_start=1
start_sim() {  # extra args...
  rm -f "$machine/channel.port"
  # This start's lines of the program's log come after those already there.
  log_start=$(( $(wc -l 2>/dev/null <"$machine/kelmsim.log" || echo 0) + 1 ))
  "$root/scripts/wine-session.sh" exec "$session" "$exe" --machine "$winmachine" "$@" \
    >>"$out/wine.log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  # From now on a wait sees the program end (a failed start) at once.
  watch_program "$sim_pid"
  wait_for "the channel listens" 60 listening_or_box || return 1
  local box
  box=$(start_box)
  [ -z "$box" ] || { fail_reason="the start showed a box before its channel listened: $box"; return 1; }
}
# A box this start showed (the program logs each one's text as it shows
# it): before the channel listens, a refusal or windows it could not make,
# which would hold the start until someone answers.
start_box() { tail -n +"$log_start" "$machine/kelmsim.log" 2>/dev/null | sed -n 's/^box: //p' | head -n 1; }
listening_or_box() { test -s "$machine/channel.port" || [ -n "$(start_box)" ]; }

# One command on the channel; its answer on stdout, non-zero when the
# channel cannot be reached or answers ERR.
chan() {
  local port answer
  port=$(cat "$machine/channel.port" 2>/dev/null) || return 1
  answer=$(timeout "$chan_limit" bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "%s\n" "$1" >&3 && cat <&3' \
             "$port" "$*" 2>/dev/null) || return 1
  printf '%s\n' "$answer"
  [ "${answer:0:2}" = OK ]
}

# shellcheck source=scenario-waits.sh
. "$root/scripts/scenario-waits.sh"
seen_file=$out/.seen
# A channel command answers at once; its limit only ends one that never does.
chan_limit=$(scaled_seconds 70)

# The predicates print what they saw: a wait that times out names it.
main_shown() { chan windows | grep '|Quorvel Varnholt|'; }
main_hidden() { chan ping >/dev/null && ! main_shown; }
tray_gone() { ! xdotool search --onlyvisible --name '^Wine System Tray$' >/dev/null 2>&1; }
menu_shown() { chan windows | grep '^#32768|'; }

# The engine's view (status and header) has a line matching the pattern.
engine_has() {  # pattern
  local view
  view=$(chan engine) || { echo "the channel: $view"; return 1; }
  echo "engine: $(tail -n +2 <<<"$view" | paste -sd ';' -)"
  grep -q "$1" <<<"$view"
}

# Clicks the middle of a named control (a dialog's before the window's).
click_named() {  # name [button]
  local x y w h
  read -r _ x y w h < <(chan where "$1") || { fail_reason="$1 is not on screen"; return 1; }
  xdotool mousemove $(( x + w / 2 )) $(( y + h / 2 )) click "${2:-1}"
}
box_shown() { chan windows | grep '^#32770|'; }
no_box() { chan ping >/dev/null && ! box_shown; }
box_text() { chan windows | sed -n 's/^#32770|[^|]*|[^|]*|//p' | head -n 1; }
# "x y w h" of the message box on screen.
box_place() { chan windows | sed -n 's/^#32770|[^|]*|\([^|]*\)|.*/\1/p' | head -n 1; }
# Answers the message box with a key, the pointer on its caption first
# (without a window manager the keys go to the window under the pointer).
answer_box() {  # key
  local x y w h
  read -r x y w h < <(box_place)
  [ "${w:-0}" -gt 0 ] || { fail_reason="no box to answer"; return 1; }
  xdotool mousemove $(( x + w / 2 )) $(( y + 8 )) key "$1"
  wait_for "the box answered" 60 no_box
}
dialog_shown() { chan windows | grep '^TfrmNewSnapshot|'; }
no_dialog() { chan ping >/dev/null && ! dialog_shown; }
name_typed() {
  local seen
  seen=$(chan text txtSnapshotName)
  echo "the name box holds: ${seen#OK }"
  [ "$seen" = "OK $1" ]
}
# A named control shows the text.
name_of() {  # name, text
  local seen
  seen=$(chan text "$1")
  echo "$1 shows: ${seen#OK }"
  [ "$seen" = "OK $2" ]
}
# The rows as shown: "x y w h|number|date|name|remarks".
row_named() {
  local names
  names=$(chan rows | tail -n +2 | cut -d'|' -f4)
  echo "rows: $(paste -sd , - <<<"$names")"
  grep -qx "$1" <<<"$names"
}
row_count() { chan rows | tail -n +2 | grep -c .; }
# The middle of the row showing `name`.
row_point() {  # name
  local x y w h
  read -r x y w h < <(chan rows | tail -n +2 | awk -F'|' -v n="$1" '$4 == n { print $1 }')
  [ "${w:-0}" -gt 0 ] || return 1
  row_x=$(( x + w / 2 )); row_y=$(( y + h / 2 ))
}

# ---- pictures

# The message box on screen, if one is shown: its place in box_x, box_y,
# box_w, box_h and its X window in box_id.
find_box() {
  read -r box_x box_y box_w box_h < <(box_place) || return 1
  box_id=$(xwininfo -display "$DISPLAY" -root -children |
             awk -v g=" ${box_w}x${box_h}+${box_x}+${box_y} " 'index($0, g) { print $1; exit }')
  [ -n "$box_id" ]
}
# Wine on Xvfb leaves a message box owned by a window black on the screen
# while its own X window holds what it drew (a box with no owner shows), a
# window and a compositing manager or not: the picture lays the box's own
# window over the screen, as Windows shows it.
#
# picture NAME [PART...] takes the whole screen into $shots/NAME.png (what
# the checks read, at screen coordinates) and the report's picture
# $out/NAME.png cut to the parts named, each with a margin: main (the
# window), dialog, box, menu, tray (the tray window; the place it last had
# once it is gone).
shots=$out/.screens
mkdir -p "$shots"
readonly kScreenW=1280 kScreenH=1024 kMargin=16
tray_rect=
# The place of a part in part_x, part_y, part_w, part_h (in this shell: it
# keeps the tray's last place).
part_rect() {  # part
  local x= y= w= h=
  case $1 in
    main) read -r _ x y w h < <(chan where main) ;;
    tray)
      if read -r _ x y w h < <(chan where tray) && [ "${w:-0}" -gt 0 ]; then
        tray_rect="$x $y $w $h"
      fi
      read -r x y w h <<<"$tray_rect"
      ;;
    dialog) read -r x y w h < <(chan windows | sed -n 's/^TfrmNewSnapshot|[^|]*|\([^|]*\)|.*/\1/p' | head -n 1) ;;
    box) read -r x y w h < <(box_place) ;;
    menu) read -r x y w h < <(chan windows | sed -n 's/^#32768|[^|]*|\([^|]*\)|.*/\1/p' | head -n 1) ;;
  esac
  part_x=$x part_y=$y part_w=$w part_h=$h
  [ "${w:-0}" -gt 0 ] && [ "${h:-0}" -gt 0 ]
}
picture() {  # name, parts...
  local name=$1 file="$shots/$1.png" part x y w h
  local left=$kScreenW top=$kScreenH right=0 bottom=0
  shift
  xwd -root -silent -display "$DISPLAY" | convert xwd:- "png:$file"
  if find_box 2>/dev/null; then
    xwd -id "$box_id" -silent -display "$DISPLAY" |
      convert "png:$file" xwd:- -geometry "+$box_x+$box_y" -composite "png:$file"
  fi
  for part in "$@"; do
    part_rect "$part" || continue
    x=$part_x y=$part_y w=$part_w h=$part_h
    left=$(( x < left ? x : left )); top=$(( y < top ? y : top ))
    right=$(( x + w > right ? x + w : right )); bottom=$(( y + h > bottom ? y + h : bottom ))
  done
  if [ $right -le $left ]; then  # nothing named is on screen: the whole screen
    cp "$file" "$out/$name.png"
    return 0
  fi
  # A tray alone is a few icons wide: a strip of the screen's top left
  # shows where it stands.
  if [ "$*" = tray ]; then
    right=$(( right < 240 ? 240 : right )); bottom=$(( bottom < 72 ? 72 : bottom ))
  fi
  left=$(( left - kMargin < 0 ? 0 : left - kMargin ))
  top=$(( top - kMargin < 0 ? 0 : top - kMargin ))
  right=$(( right + kMargin > kScreenW ? kScreenW : right + kMargin ))
  bottom=$(( bottom + kMargin > kScreenH ? kScreenH : bottom + kMargin ))
  convert "$file" -crop "$(( right - left ))x$(( bottom - top ))+$left+$top" +repage \
    "png:$out/$name.png"
}
# The report's picture NAME made of two taken before and after (side by
# side, a white gap between): a step whose claim spans a restart or an
# ending.
join_pictures() {  # name, first, second
  convert "$out/$2.png" -size 12x1 xc:white "$out/$3.png" -background white -gravity center \
    +append "png:$out/$1.png" && rm -f "$out/$2.png" "$out/$3.png"
}
# The box has drawn itself: the middle of its own window is not black.
box_drawn() {
  find_box || return 1
  [ "$(xwd -id "$box_id" -silent -display "$DISPLAY" |
       convert xwd:- -format "%[fx:int(255*p{$(( box_w / 2 )),$(( box_h / 2 ))}.intensity+0.5)]" info:)" != 0 ]
}

# "r,g,b" of a pixel of a picture (of the whole screen).
pixel() {  # file, x, y
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}

# The pixel holds the colour; otherwise the step fails saying where.
expect_pixel() {  # picture name, x, y, "r,g,b", what
  local got
  got=$(pixel "$shots/$1.png" "$2" "$3")
  if [ "$got" != "$4" ]; then
    fail_reason="$5 at ($2, $3) is $got, not $4"
    return 1
  fi
}
# The pixel is not the colour (e.g. the icon is not the tray's background).
expect_not_pixel() {  # picture name, x, y, "r,g,b", what
  local got
  got=$(pixel "$shots/$1.png" "$2" "$3")
  if [ "$got" = "$4" ]; then
    fail_reason="$5 at ($2, $3) is $got"
    return 1
  fi
}

# The tray icon's centre: the first icon slot (a square of the client
# area's height) of Wine's own tray window, which shows while it holds an
# icon.
tray_point() {
  local x y w h
  read -r _ x y w h < <(chan where tray) || return 1
  [ "${h:-0}" -gt 0 ] || return 1
  tray_x=$(( x + h / 2 )); tray_y=$(( y + h / 2 ))
}

# The frame of the main window (the form colour, 1 px wide) and the tray.
readonly kFrameColour=0,140,65
check_window_picture() {  # picture name
  local x y w h
  read -r _ x y w h < <(chan where main) || { fail_reason="main window not found"; return 1; }
  expect_pixel "$1" "$x" $(( y + h / 2 )) $kFrameColour "the window's left frame" &&
    expect_pixel "$1" $(( x + w - 1 )) $(( y + h / 2 )) $kFrameColour "the window's right frame" &&
    expect_pixel "$1" $(( x + w / 2 )) $(( y + h - 1 )) $kFrameColour "the window's bottom frame" &&
    check_tree_ring "$1" &&
    check_tray_picture "$1"
}
# The list's ring (its non-client border, 1 px in the form's colour) on
# its left side.
check_tree_ring() {  # picture name
  local x y w h
  read -r _ x y w h < <(chan where SnapshotTree) || { fail_reason="the list not found"; return 1; }
  expect_pixel "$1" "$x" $(( y + h / 2 )) $kFrameColour "the list's left ring"
}
# The message box is in the picture: its middle is not black.
check_box_picture() {  # picture name
  find_box || { fail_reason="no box on screen"; return 1; }
  expect_not_pixel "$1" $(( box_x + box_w / 2 )) $(( box_y + box_h / 2 )) 0,0,0 "the box's middle"
}
# The icon's slot in the tray is drawn: a black or empty picture fails here
# (the icon's own colours are not checked).
check_tray_picture() {  # picture name
  tray_point || { fail_reason="the tray is not on screen"; return 1; }
  expect_not_pixel "$1" "$tray_x" "$tray_y" 0,0,0 "the tray icon's slot"
}

# ---- steps and the report

step_no=0
fail_reason=
{
  echo "# Kelm on the hosted engine: scenario report"
  echo
  echo "KelmSim.exe under Wine on a fresh kept machine; input from outside (xdotool),"
  echo "pictures by xwd and convert, each checked at fixed points (the window's"
  echo "frame colour, the tray icon, a message box's middle) and cut to what the"
  echo "step is about (the window, a dialog or box over it, the tray at the top"
  echo "left); a step whose claim spans a restart shows before and after side by"
  echo "side. A step that ends with nothing of the program on screen (Exit, a"
  echo "refused start) shows what a person saw last, or says what was checked"
  echo "instead of a picture. Wine on Xvfb leaves a message box black on the screen,"
  echo "so a box is laid over the picture from its own window. The engine column"
  echo "is the engine's own view (its status and the header on the image) after"
  echo "the step."
  echo
  echo "| # | step | verdict | picture | engine |"
  echo "|---|---|---|---|---|"
} >"$report"

# Runs a step function; records its verdict, its picture (or, where it
# has none, what the step set in step_note) and the engine's view; the
# first failure ends the scenario.
step() {  # title, function
  local title=$1 verdict view shot shown
  step_no=$(( step_no + 1 ))
  fail_reason=
  step_note=
  shot=$(printf 'step%02d' "$step_no")
  current_picture=$shot
  if "$2"; then verdict=OK; else verdict="FAILED: ${fail_reason:-its check failed}"; fi
  shown=${step_note//|/\\|}
  [ -f "$out/$shot.png" ] && shown="![$shot]($shot.png)"
  view=$(chan engine 2>/dev/null | tail -n +2 | paste -sd ';' -)
  printf '| %d | %s | %s | %s | %s |\n' "$step_no" "$title" "$verdict" "$shown" \
    "${view:-(the program is not running)}" >>"$report"
  echo "step $step_no: $title: $verdict"
  if [ "$verdict" != OK ]; then
    echo "scenario: FAILED at step $step_no ($title); report in $report" >&2
    exit 1
  fi
}

# ---- the scenario's steps

s_start_in_tray() {
  # Every Wine process runs elevated, so the administrator request can
  # only be seen in the file.
  grep -aq 'level="requireAdministrator"' "$exe" ||
    { fail_reason="the program carries no administrator manifest"; return 1; }
  start_sim --new || return 1
  wait_for "the tray icon" 60 tray_point || return 1
  main_hidden || { fail_reason="the window shows at start"; return 1; }
  picture "$current_picture" tray
  check_tray_picture "$current_picture"
}

s_second_start_ends() {
  local code
  timeout "$(scaled_seconds 60)" "$root/scripts/wine-session.sh" exec "$session" "$exe" --machine "$winmachine" \
    >>"$out/wine.log" 2>&1
  code=$?
  [ $code = 0 ] || { fail_reason="the second start ended with $code"; return 1; }
  chan ping >/dev/null || { fail_reason="the first program no longer answers"; return 1; }
  main_hidden || { fail_reason="the window shows"; return 1; }
  grep -c '^boot:' "$machine/kelmsim.log" | grep -qx 1 ||
    { fail_reason="the second start booted the engine"; return 1; }
  picture "$current_picture" tray
  check_tray_picture "$current_picture"
}

show_from_tray() {
  tray_point || return 1
  xdotool mousemove "$tray_x" "$tray_y" click --repeat 2 --delay 100 1
  wait_for "the main window" 60 main_shown
}
s_show_from_tray() {
  show_from_tray || return 1
  picture "$current_picture" main
  check_window_picture "$current_picture"
}
# Right after a start on an engine that holds snapshots: the refresh at
# start-up filled the space line, so it shows at once.
s_show_after_restart() {
  show_from_tray || return 1
  local space
  space=$(chan text lblResource)
  [ "${space#OK }" != "" ] || { fail_reason="the space line is empty"; return 1; }
  picture "$current_picture" main
  check_window_picture "$current_picture"
}

s_minimise_to_tray() {
  local x y w h
  read -r _ x y w h < <(chan where btnMin) || { fail_reason="btnMin not on screen"; return 1; }
  xdotool mousemove $(( x + w / 2 )) $(( y + h / 2 )) click 1
  wait_for "the window hidden" 60 main_hidden || return 1
  picture "$current_picture" tray
  check_tray_picture "$current_picture"
}

# Windows restarts (the channel as the system): the program ends with 3
# after the engine's clean shutdown; the next start boots in the tray.
restart_and_boot_again() {
  chan restart >/dev/null || return 1
  wait_exit "$sim_pid" 90 || return 1
  [ "$ended_code" = 3 ] || { fail_reason="the restart ended the program with $ended_code"; return 1; }
  tail -n 1 "$machine/kelmsim.log" | grep -qx 'shutdown: clean' ||
    { fail_reason="the engine's shutdown left something: $(tail -n 1 "$machine/kelmsim.log")"; return 1; }
  start_sim || return 1
  wait_for "the tray icon" 60 tray_point
}

s_glaswint_then_restart() {
  # A file of the program's from before, Glaswint on, the program writes
  # it again; Windows restarts: the next start boots on what persisted, so
  # Glaswint's write is gone and the file is as it was.
  chan write gfile 4 >/dev/null || { fail_reason="the program's first write failed"; return 1; }
  click_named btnFastProtect || return 1
  wait_for "the engine in Glaswint's mode" 60 engine_has '^mode=2$' || return 1
  wait_for "the window saying so" 60 name_of lblProtectOnOff 'Glaswint is working now' || return 1
  # Before the restart: the window in Glaswint's mode; after: the program
  # back in the tray, the file as it was.
  picture "$current_picture-before" main
  check_window_picture "$current_picture-before" || return 1
  chan write gfile 4 >/dev/null || { fail_reason="the program's write failed"; return 1; }
  chan check gfile 4 | grep -q intact || { fail_reason="the running system misses its write"; return 1; }
  restart_and_boot_again || return 1
  # This start wrote nothing yet: the file must hold the first write's bytes.
  chan check gfile 4 | grep -q intact || { fail_reason="Glaswint's write survived the restart"; return 1; }
  wait_for "the engine back to tracking" 60 engine_has '^mode=1$' ||
    { fail_reason="the engine is not back to tracking"; return 1; }
  picture "$current_picture-after" tray
  check_tray_picture "$current_picture-after" || return 1
  join_pictures "$current_picture" "$current_picture-before" "$current_picture-after"
}

s_exit_from_tray_menu() {
  tray_point || return 1
  xdotool mousemove "$tray_x" "$tray_y" click 3
  wait_for "the tray menu" 60 menu_shown || return 1
  # The menu is the picture: once the program has ended nothing of it is
  # left on screen to show (checked below).
  picture "$current_picture" tray menu
  check_tray_picture "$current_picture" || return 1
  local x y w h
  read -r x y w h < <(chan windows | sed -n "s/^#32768|[^|]*|\([^|]*\)|.*/\1/p" | head -n 1)
  # Two items, Show and Exit: the lower half is Exit.
  xdotool mousemove $(( x + w / 2 )) $(( y + h * 3 / 4 )) click 1
  wait_exit "$sim_pid" 90 || return 1
  [ "$ended_code" = 0 ] || { fail_reason="Exit ended the program with $ended_code"; return 1; }
  tail -n 1 "$machine/kelmsim.log" | grep -qx 'shutdown: clean' ||
    { fail_reason="the engine's shutdown left something: $(tail -n 1 "$machine/kelmsim.log")"; return 1; }
  # Its icon left the tray, and Wine's tray window with it.
  wait_for "the tray icon gone" 60 tray_gone
}

# Create through the dialog: the button, the name typed into the dialog,
# OK, the box saying it was created answered with Return, the new row.
create_through_dialog() {  # name
  local before
  before=$(row_count)
  click_named btnCreateSnapshot || return 1
  wait_for "the new-snapshot dialog" 60 dialog_shown || return 1
  click_named txtSnapshotName || return 1
  xdotool type --delay 40 "$1"
  wait_for "the name typed into the dialog" 60 name_typed "$1" || return 1
  # The dialog with the name typed, then the window with the new row.
  picture "$current_picture-dialog" main dialog
  check_window_picture "$current_picture-dialog" || return 1
  click_named btnOK || return 1
  wait_for "the box saying it was created" 60 box_shown || return 1
  box_text | grep -q 'was created successfully' || { fail_reason="box: $(box_text)"; return 1; }
  answer_box Return || return 1
  wait_for "the row $1" 60 row_named "$1" || return 1
  last_created=$1
  [ "$(row_count)" = $(( before + 1 )) ] || { fail_reason="$(row_count) rows, not $(( before + 1 ))"; return 1; }
  picture "$current_picture-row" main
  check_window_picture "$current_picture-row" || return 1
  join_pictures "$current_picture" "$current_picture-dialog" "$current_picture-row"
}

s_create_first() {
  # A program's file already on C: when the snapshot is taken: writing it
  # again later makes the engine keep its old blocks.
  chan write bigfile 8 >/dev/null || { fail_reason="the program's write failed"; return 1; }
  create_through_dialog First || return 1
  # The programs' files as the restorer rebuilds snapshot 1, right now.
  first_restored=$(chan restored 1) || { fail_reason="restorer: $first_restored"; return 1; }
}

s_write_grows_space() {
  local before
  before=$(chan text lblResource) || return 1
  chan write bigfile 8 >/dev/null || { fail_reason="the program's write failed"; return 1; }
  space_grew() { [ "$(chan text lblResource)" != "$before" ]; }
  # The list refreshes every 10 s.
  wait_for "the space line to grow" 60 space_grew || return 1
  echo "  space line: ${before#OK } -> $(chan text lblResource | sed 's/^OK //')"
  picture "$current_picture" main
  check_window_picture "$current_picture"
}

s_create_too_soon() {
  click_named btnCreateSnapshot || return 1
  wait_for "the refusal" 60 box_shown || return 1
  wait_for "the box drawn" 60 box_drawn || return 1
  picture "$current_picture" main box
  check_box_picture "$current_picture" || return 1
  box_text | grep -q 'within three miniutes' || { fail_reason="box: $(box_text)"; return 1; }
  dialog_shown && { fail_reason="the dialog opened"; return 1; }
  answer_box Return || return 1
  [ "$(row_count)" = 1 ] || { fail_reason="$(row_count) rows"; return 1; }
  check_window_picture "$current_picture"
}

s_clock_then_create() {
  chan clock 180 >/dev/null || return 1
  create_through_dialog Second
}

s_rename_by_double_click() {
  row_point "$last_created" || { fail_reason="the row $last_created is not shown"; return 1; }
  xdotool mousemove "$row_x" "$row_y" click --repeat 2 --delay 100 1
  wait_for "the rename dialog" 60 dialog_shown || return 1
  click_named txtSnapshotName || return 1
  xdotool key --delay 20 End $(printf 'BackSpace %.0s' $(seq 1 24))
  xdotool type --delay 40 Renamed
  wait_for "the new name typed into the dialog" 60 name_typed Renamed || return 1
  picture "$current_picture-dialog" main dialog
  check_window_picture "$current_picture-dialog" || return 1
  click_named btnOK || return 1
  wait_for "the dialog closed" 60 no_dialog || return 1
  wait_for "the row Renamed" 60 row_named Renamed || return 1
  # The engine writes its header to the image on its own time.
  wait_for "the new name in the header on the image" 60 engine_has '^newest=Renamed$' || return 1
  picture "$current_picture-row" main
  check_window_picture "$current_picture-row" || return 1
  join_pictures "$current_picture" "$current_picture-dialog" "$current_picture-row"
}

s_schedule_hourly() {
  click_named chkSchedule || return 1
  wait_for "the schedule on in the header" 60 engine_has '^schedule=1$' || return 1
  chan clock 3600 >/dev/null || return 1
  wait_for "the row Schedule Snapshot" 60 row_named "Schedule Snapshot" || return 1
  picture "$current_picture" main
  check_window_picture "$current_picture"
}

# Selects the row showing `name` and clicks the named button.
row_then_button() {  # row name, button
  row_point "$1" || { fail_reason="the row $1 is not shown"; return 1; }
  xdotool mousemove "$row_x" "$row_y" click 1
  click_named "$2"
}

s_rollback_then_cancel() {
  # Roll back to 1: the restart question answered Cancel (Escape), so the
  # program runs on with the rollback scheduled.
  row_then_button First Button3 || return 1
  wait_for "the restart question" 60 box_shown || return 1
  wait_for "the box drawn" 60 box_drawn || return 1
  # The restart question, then the window after the restart with the
  # rollback cancelled.
  picture "$current_picture-question" main box
  check_box_picture "$current_picture-question" || return 1
  box_text | grep -q 'has to be restarted' || { fail_reason="box: $(box_text)"; return 1; }
  check_window_picture "$current_picture-question" || return 1
  answer_box Escape || return 1
  wait_for "the rollback to 1 in the header on the image" 60 engine_has '^rollback=1 target=1$' || return 1
  # A create is refused while the rollback waits for the restart.
  click_named btnCreateSnapshot || return 1
  wait_for "the refusal" 60 box_shown || return 1
  box_text | grep -q 'reboot the system to complete the rollback' ||
    { fail_reason="box: $(box_text)"; return 1; }
  answer_box Return || return 1
  # The pre-boot program is outside this system: the test restorer checks
  # that the image restores the target exactly (the programs' files as at
  # its creation, though written since).
  local now
  now=$(chan restored 1) || { fail_reason="restorer: $now"; return 1; }
  [ "$now" = "$first_restored" ] ||
    { fail_reason="the restorer rebuilds snapshot 1 as ${now#OK }, not ${first_restored#OK }"; return 1; }
  echo "  restorer: snapshot 1 restores exactly (${now#OK })"
  # Windows restarts with the rollback pending: the pre-boot program is not
  # run here, so the next start boots on the same image and still shows
  # the rollback scheduled.
  restart_and_boot_again || return 1
  # The channel answers as soon as the program is up; the engine's answer
  # may come a moment later on a loaded machine.
  wait_for "the rollback still scheduled after the restart" 60 engine_has '^rollback=1 target=1$' ||
    { fail_reason="the rollback is not scheduled after the restart"; return 1; }
  tray_point || return 1
  xdotool mousemove "$tray_x" "$tray_y" click --repeat 2 --delay 100 1
  wait_for "the main window" 60 main_shown || return 1
  # Rolling back to the target again cancels it.
  row_then_button First Button3 || return 1
  wait_for "the rollback cancelled" 60 engine_has '^rollback=0 ' || return 1
  picture "$current_picture-cancelled" main
  check_window_picture "$current_picture-cancelled" || return 1
  join_pictures "$current_picture" "$current_picture-question" "$current_picture-cancelled"
}

s_delete_one() {
  local before
  before=$(row_count)
  row_point First || { fail_reason="the row First is not shown"; return 1; }
  xdotool mousemove "$row_x" "$row_y" click 1
  click_named btn || return 1
  row_gone() { ! row_named First; }
  wait_for "the row First gone" 60 row_gone || return 1
  [ "$(row_count)" = $(( before - 1 )) ] || { fail_reason="$(row_count) rows, not $(( before - 1 ))"; return 1; }
  picture "$current_picture" main
  check_window_picture "$current_picture"
}

s_damaged_machine_refused() {
  # A copy of the machine whose record lost a character: the start is
  # refused with its reason and boots nothing.
  local damaged=$out/damaged code
  rm -rf "$damaged"
  cp -r "$machine" "$damaged"
  rm -f "$damaged/kelmsim.log" "$damaged/channel.port"
  sed -i '1s/.$//' "$damaged/machine.txt"
  timeout "$(scaled_seconds 60)" "$root/scripts/wine-session.sh" exec "$session" "$exe" \
    --machine "Z:${damaged//\//\\}" >>"$out/wine.log" 2>&1
  code=$?
  [ $code = 2 ] || { fail_reason="the start on a damaged machine ended with $code"; return 1; }
  grep -q '^machine refused: ' "$damaged/kelmsim.log" ||
    { fail_reason="no reason for the refusal in the log"; return 1; }
  ! grep -q '^boot:' "$damaged/kelmsim.log" || { fail_reason="the engine booted"; return 1; }
  tray_gone || { fail_reason="the refused start put an icon in the tray"; return 1; }
  # Nothing came up to take a picture of: the row says what was seen.
  step_note="no window, no icon; the log: $(grep '^machine refused: ' "$damaged/kelmsim.log" | head -n 1)"
  echo "  $step_note"
}

step "start in the tray" s_start_in_tray
# The test command's short form keeps to the few steps it names; each Wine
# start costs seconds there.
[ $short = 0 ] && step "a second start ends" s_second_start_ends
step "double click on the tray icon shows the window" s_show_from_tray
step "create through the dialog" s_create_first
if [ $short = 0 ]; then
  step "a program writes 8 MB, the space line grows" s_write_grows_space
  step "a create too soon is refused" s_create_too_soon
  step "clock + 3 min, create" s_clock_then_create
fi
step "rename by double click" s_rename_by_double_click
if [ $short = 0 ]; then
  step "schedule on, clock + 1 h: \"Schedule Snapshot\" appears" s_schedule_hourly
  step "roll back to 1, Cancel at the restart question, create refused, restorer check, restart: still scheduled, cancel" \
    s_rollback_then_cancel
  step "delete one" s_delete_one
  step "Glaswint on, a program writes, restart: the file is back" s_glaswint_then_restart
  step "double click on the tray icon shows the window, its space line filled" s_show_after_restart
  step "minimise to the tray" s_minimise_to_tray
fi
step "Exit from the tray menu" s_exit_from_tray_menu
[ $short = 0 ] && step "a damaged machine is refused" s_damaged_machine_refused

{
  echo
  echo "A restart with a rollback pending would run the pre-boot program, which"
  echo "is outside this system: the simulation does not invent it. The test"
  echo "restorer checks that the image restores the target exactly, and the next"
  echo "start still shows the rollback scheduled."
  echo
  echo "ALL STEPS OK"
} >>"$report"
echo "scenario: report in $report"
echo "ALL STEPS OK"
