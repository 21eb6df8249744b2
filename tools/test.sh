#!/bin/sh
# Builds everything with the strict warnings as errors and runs the whole
# test suite: the CTest suites (GUI tests under Xvfb), then each fuzz target
# for 30 seconds.
# Usage: tools/test.sh [extra ctest arguments]
# Environment: TARNWICK_BUILD_DIR (default build), TARNWICK_CMAKE_ARGS,
# TARNWICK_SKIP_FUZZ=1 to leave the fuzzing out.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
BUILD=${TARNWICK_BUILD_DIR:-build}
# Tests on, also in a build tree the demo configured without them; CI's
# build is strict: the stricter warning set, and any warning fails it.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=ON \
    -DTARNWICK_STRICT_WARNINGS=ON -DTARNWICK_WERROR=ON ${TARNWICK_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
# The tests talk to loopback servers only; proxies of the environment would
# redirect libcurl.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
status=0
(cd "$BUILD" && xvfb-run -a -s "-screen 0 1024x768x24" \
    ctest --output-on-failure -j "$(nproc)" "$@") || status=1
if [ "${TARNWICK_SKIP_FUZZ:-0}" != 1 ]; then
    fuzz/ci.sh || status=1
fi
exit $status
