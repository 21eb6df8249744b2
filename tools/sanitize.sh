#!/bin/sh
# Builds everything with sanitizers and runs the end-to-end check-mode table
# (and the link framework's queue, the link and the controller tests) under them.
# Usage: tools/sanitize.sh [address,undefined|thread] ...   (default: both)
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh
[ $# -eq 0 ] && set -- address,undefined thread
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# Leaks of the GTK stack at exit are not ours; everything else fails the run.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/tools/tsan.supp"
status=0
for sanitizer in "$@"; do
    build="build-$(echo "$sanitizer" | tr ',' '-')"
    echo "== $sanitizer in $build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitizer" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target test_check_mode test_client_link \
        test_ipc_service test_updater_app tarnwick-updater-loopback \
        tarnwick-updater-headless-loopback tarnwick-client-peer >/dev/null
    (cd "$build" && xvfb-run -a ctest --output-on-failure \
        -R 'CheckMode|ClientLink|ServiceQueue|Controller|UpdaterApp') || status=1
done
exit $status
