#!/bin/sh
# Builds everything and runs the whole test suite (GUI tests under Xvfb).
# Usage: tools/test.sh [extra ctest arguments]
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
BUILD=${TARNWICK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TARNWICK_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
# The tests talk to loopback servers only; proxies of the environment would
# redirect libcurl.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
cd "$BUILD"
exec xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j "$(nproc)" "$@"
