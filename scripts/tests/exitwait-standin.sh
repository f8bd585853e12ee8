#!/bin/sh
# A stand-in for the build's waiter (tools/exitwait) in the session's script
# tests, which run without Wine through a stand-in loader
# (VH_SESSION_LOADER): runs PROGRAM (a shell script) through that loader,
# records its code in CODEFILE as the waiter does (a code a shell cannot
# carry is read from windows-code beside the program, where it wrote one),
# then ends itself with SIGKILL where STANDIN_SIGKILL is set, as Wine's
# server ends a Unix exit slower than a second. Its pid goes to waiter.pid
# beside the program.
#   exitwait-standin.sh CODEFILE PROGRAM [ARGS...]   (paths as Z:\...)
unix() { printf '%s' "$1" | sed 's/^Z://; s#\\#/#g'; }
code_file=$(unix "$1")
exe=$(unix "$2")
shift 2
dir=$(dirname "$exe")
echo $$ >"$dir/waiter.pid"
rm -f "$dir/windows-code"
"${VH_SESSION_LOADER:-sh}" "$exe" "$@"
code=$?
[ -f "$dir/windows-code" ] && code=$(cat "$dir/windows-code")
echo "$code" >"$code_file"
[ -z "${STANDIN_SIGKILL:-}" ] || kill -9 $$
exit $(( code % 256 ))
