#!/bin/sh
# Benchmarks of the updater (figures, not tests): builds a Release
# configuration with the loopback programs and the bench drivers, runs
# bench/bench.py and prints the table; also writes it to OUTPUT
# (default bench/results.md). Usage: bench/run.sh [OUTPUT] [bench.py options]
# Environment: TARNWICK_BENCH_BUILD_DIR (default build-bench).
#
# The runs use the fixed client port 10102 and the loopback build's ports 18480
# and 18481 (the single-instance lock is the run's own HOME's). As root the
# bench runs in private network and IPC namespaces (unshare), so that tests
# running at the same time cannot collide with it; otherwise nothing else may
# use them.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
OUT=${1:-bench/results.md}
[ $# -gt 0 ] && shift
case $OUT in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
BUILD=${TARNWICK_BENCH_BUILD_DIR:-build-bench}
case $BUILD in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

tools/deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF \
    -DTARNWICK_BUILD_TOOLS=ON -DTARNWICK_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target tarnwick-updater-headless-loopback \
    tarnwick-updater-loopback tarnwick-updater-headless-signed tarnwick-client-peer \
    tarnwick-bench-download tarnwick-bench-growth tarnwick-bench-bare-gui \
    tarnwick-manifest-check >/dev/null

BIN="$BUILD/app/updater2.0/updater"
MAX=$(sed -n 's/^TARNWICK_MANIFEST_MAX_BYTES:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
set -- python3 "$ROOT/bench/bench.py" \
    --headless "$BIN/tarnwick-updater-headless-loopback" \
    --signed "$BIN/tarnwick-updater-headless-signed" --secret-key "$BUILD/test-keys/manifest.sec" \
    --gui "$BIN/tarnwick-updater-loopback" \
    --bare "$BUILD/bench/tarnwick-bench-bare-gui" \
    --peer "$BUILD/tools/tarnwick-client-peer" \
    --download "$BUILD/bench/tarnwick-bench-download" \
    --growth "$BUILD/bench/tarnwick-bench-growth" \
    --manifest "$ROOT/tools/demo/Beta_CheckUpdate.xml" \
    --manifest-max-bytes "${MAX:-4194304}" \
    --check "$BUILD/tools/tarnwick-manifest-check" \
    --out "$OUT" "$@"

if [ "$(id -u)" -eq 0 ] && unshare -n -i true 2>/dev/null; then
    # shellcheck disable=SC2016
    exec unshare -n -i sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "(not in private namespaces: ports 10102, 18480 and 18481 must be free)" >&2
exec "$@"
