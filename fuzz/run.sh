#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan, the whole updater
# core instrumented) and runs each for SECONDS (default 30), one after the
# other. Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Targets: compare_version proxy_setting update_info command_line client_read
# manifest_signature.
# Seeds come from fuzz/corpus/<target>/ (update_info also takes the test
# manifests in tests/fixtures/manifests/); what the fuzzer finds on top is kept
# in <build>/fuzz-corpus/<target>/ between runs. A crash leaves its input in
# <build>/fuzz-artifacts/ and makes the script fail.
# Environment: TARNWICK_FUZZ_BUILD_DIR (default build-fuzz).
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-30}
[ $# -gt 0 ] && shift
TARGETS=${*:-compare_version proxy_setting update_info command_line client_read manifest_signature}
BUILD=${TARNWICK_FUZZ_BUILD_DIR:-build-fuzz}
case $BUILD in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

# The base packages, the compiler and its fuzzer runtime.
tools/deps.sh clang-14 libclang-rt-14-dev

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_TOOLS=OFF >/dev/null
build_targets=""
for t in $TARGETS; do build_targets="$build_targets fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$(nproc)" --target $build_targets >/dev/null

mkdir -p "$BUILD/fuzz-artifacts" "$BUILD/fuzz-logs"
failed=""
for t in $TARGETS; do
    work="$BUILD/fuzz-corpus/$t"
    mkdir -p "$work"
    set -- -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$BUILD/fuzz-artifacts/$t-"
    [ -f "fuzz/dict/$t.dict" ] && set -- "$@" -dict="fuzz/dict/$t.dict"
    # Long enough for a message the link's reader takes in two reads.
    [ "$t" = client_read ] && set -- "$@" -max_len=24576
    set -- "$@" "$work" "fuzz/corpus/$t"
    # The tests' manifests seed the parser too, rather than copies of them.
    [ "$t" = update_info ] && set -- "$@" tests/fixtures/manifests
    log="$BUILD/fuzz-logs/$t.log"
    start=$(date +%s)
    status=0
    "$BUILD/fuzz/fuzz_$t" "$@" >"$log" 2>&1 || status=$?
    took=$(($(date +%s) - start))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "$t: ${took} s, ${runs:-?} runs, ${cov:-cov: ?}, exit $status"
    echo "$(date -u +%FT%TZ) $t $took" >>"$BUILD/fuzz-logs/durations.txt"
    if [ "$status" -ne 0 ]; then
        failed="$failed $t"
        grep -E '^(==[0-9]+==|SUMMARY|.*: (runtime error|assertion))' "$log" | head -n 5 >&2 || true
        echo "  log: $log" >&2
    fi
done
if [ -n "$failed" ]; then
    echo "fuzzing found faults in:$failed (inputs in $BUILD/fuzz-artifacts/)" >&2
    exit 1
fi
