#!/usr/bin/env bash
# scripts/pair-matrix.sh and scripts/fault-matrix.sh on stand-in test
# programs: a shard ended from outside is told apart from one that reached
# the time limit, each line with its exit status and seconds, and the limit
# named only when reached; the cases and failures of every shard add up.
#   matrix_scripts_test.sh ROOT
set -uo pipefail
root=${1:?source root}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"

# The stand-in: shard 0 passes with its size line; shard 1 does what
# STAND_IN_SHARD1 says.
mkdir -p "$work/build/driver"
cat >"$work/build/driver/engine_pair_matrix_test" <<'EOF'
#!/usr/bin/env bash
echo "[ RUN      ] Shard$GTEST_SHARD_INDEX/PairMatrixTest.BothEndAndTheStateHolds/0"
if [ "$GTEST_SHARD_INDEX" = 0 ]; then
  echo "[pair matrix] 24 operations, 10 pairs, 12 cases run (12 passed), 0 failed; 1 s"
  exit 0
fi
echo "[pair matrix] case 7"
case $STAND_IN_SHARD1 in
  killed) sleep 1; kill -KILL $$ ;;
  hangs) exec sleep 60 ;;
esac
EOF
chmod +x "$work/build/driver/engine_pair_matrix_test"

run() {  # what shard 1 does, the shard limit in seconds
  STAND_IN_SHARD1=$1 VH_PAIR_SHARD_SECONDS=$2 VH_TIME_SCALE=1 VH_JOBS=2 \
    timeout 120 "$root/scripts/pair-matrix.sh" "$work/build" 2>&1
}

out=$(run killed 100)
rc=$?
check "a shard killed from outside fails the run (exit $rc)" [ $rc = 1 ]
check "its line gives its exit status, signal and seconds: $out" \
  grep -qE '^\[pair matrix\] KILLED shard 1: exit 137 \(SIGKILL\) after [0-9]+ s, in \[ RUN' <<<"$out"
check "it names no limit it did not reach" \
  bash -c '! grep -E "^\[?pair matrix" <<<"$1" | grep -q limit' _ "$out"
check "the summary counts it: $out" \
  grep -qF 'pair matrix: 12 cases, 1 failed (1 shard(s) killed, their cases uncounted), 2 shards' <<<"$out"
check "the case it was in is shown" grep -qF '[pair matrix] case 7' <<<"$out"

out=$(run hangs 2)
rc=$?
check "a shard at the limit fails the run (exit $rc)" [ $rc = 1 ]
check "its line names the limit it reached: $out" \
  grep -qE '^\[pair matrix\] KILLED shard 1: exit 124 after [2-9] s, at the 2 s limit, in' <<<"$out"
check "and so does the summary" \
  grep -qF '(1 shard(s) killed, their cases uncounted; 1 at the 2 s limit)' <<<"$out"

# The fault matrix's shards: each prints its own end line and the lines
# that rerun its failed cases.
cat >"$work/build/driver/engine_fault_matrix_test" <<'EOF'
#!/usr/bin/env bash
[ "$VH_FAULT_FULL" = 1 ] || exit 3
failed=$GTEST_SHARD_INDEX
echo "[fault matrix] 5 instances (operation, disk fault, how long), 9 fault positions that struck, 40 cases run, $failed failed; full, seed 0"
[ "$failed" = 0 ] && exit 0
echo "[fault matrix] FAILED VH_FAULT_CASE='3/copy/clean' engine_fault_matrix_test --gtest_filter='*FaultMatrix*/Create_Write_Once'"
exit 1
EOF
chmod +x "$work/build/driver/engine_fault_matrix_test"
out=$(VH_TIME_SCALE=1 VH_JOBS=2 timeout 120 "$root/scripts/fault-matrix.sh" "$work/build" 2>&1)
rc=$?
check "a failed case fails the fault matrix's run (exit $rc)" [ $rc = 1 ]
check "its shards add up: $out" grep -qF 'fault matrix: 80 cases, 1 failed, 2 shards' <<<"$out"
check "the failed case's line is shown" grep -qF "VH_FAULT_CASE='3/copy/clean'" <<<"$out"
check "the failed shard's log is kept" test -s "$work/build/fault-matrix-logs/shard-1.log"

finish "matrix scripts"
