#!/usr/bin/env bash
# Builds the optimised host tree and runs benchmarks from it. The engine's
# copy-on-write benchmark sets its writes against a peer, a qcow2 image with
# an internal snapshot through qemu-io: Debian's qemu-utils is installed here
# when it is missing, so that row is always printed.
#   bench.sh [PROGRAM ...]   default: snapshot_benchmark drive_benchmark
# Each program prints ratios measured side by side in one run (what each row
# measures: docs/benchmarks.md). sim_restarts is KelmSim restarted on a
# loaded machine under Wine (scripts/sim-restarts-bench.sh, from the
# Windows build that scripts/build.sh made).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VH_JOBS:-$(nproc)}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(snapshot_benchmark drive_benchmark)

"$root/scripts/bootstrap.sh"
if ! command -v qemu-io >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    qemu-utils >/dev/null
fi

targets=()
for p in "${programs[@]}"; do
  [ "$p" = sim_restarts ] || targets+=("$p")
done
if [ ${#targets[@]} -gt 0 ]; then
  cmake -S "$root" -B "$root/build/rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_WERROR=OFF >/dev/null
  cmake --build "$root/build/rel" -j "$jobs" --target "${targets[@]}"
fi
for p in "${programs[@]}"; do
  if [ "$p" = sim_restarts ]; then
    echo "== $p"
    "$root/scripts/sim-restarts-bench.sh"
    continue
  fi
  exe=$(find "$root/build/rel" -type f -name "$p" -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "bench: no program $p" >&2; exit 1; }
  echo "== $p"
  "$exe"
done
