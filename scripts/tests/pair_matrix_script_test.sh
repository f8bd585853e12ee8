#!/usr/bin/env bash
# scripts/pair-matrix.sh on a stand-in test program: a shard ended from
# outside is told apart from one that reached the time limit, each line
# with its exit status and seconds, and the limit named only when reached.
#   pair_matrix_script_test.sh ROOT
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

finish "pair matrix script"
