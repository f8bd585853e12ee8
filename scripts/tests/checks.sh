# The script tests' one way to check and to end: sourced by each.
#   check "description" command...   runs the command, prints ok or FAILED
#   finish "name"                     the verdict; exits 0 only if all passed
failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
finish() {  # name of the test
  if [ "$failures" = 0 ]; then echo "$1: all checks passed"; exit 0; fi
  echo "$1: $failures check(s) failed"
  exit 1
}
