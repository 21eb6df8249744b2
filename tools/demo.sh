#!/bin/sh
# The built-in local demo: a whole check-mode run on loopback, without network
# access or root. It starts the reference client peer on port 10102, a local
# update server with a sample manifest that offers an update, and a probe
# listener; runs the updater (headless, and the GTK one when a display is
# present); shows what the client received and the log; stops what it started.
# It also builds the default-configuration updaters and the manifest checker,
# which docs/integration.md and docs/manifest.md use next.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tools/deps.sh --build
BUILD=${TARNWICK_BUILD_DIR:-build}
# A new build tree leaves the tests out (they need more packages); one that
# tools/test.sh configured keeps them.
TESTS=""
[ -f "$BUILD/CMakeCache.txt" ] || TESTS="-DTARNWICK_BUILD_TESTS=OFF"
echo "== configuring in $BUILD/ (cmake)"
LOG=$(mktemp)
# shellcheck disable=SC2086
if ! cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo $TESTS ${TARNWICK_CMAKE_ARGS:-} \
    >"$LOG" 2>&1; then
    cat "$LOG" >&2
    rm -f "$LOG"
    exit 1
fi
grep -E '^-- (Found|Configuring done|Build files)' "$LOG" || true
rm -f "$LOG"
echo "== building the updaters, the reference client peer and the manifest checker"
cmake --build "$BUILD" -j "$(nproc)" --target tarnwick-updater-headless-loopback \
    tarnwick-updater-loopback tarnwick-updater-headless tarnwick-updater tarnwick-client-peer \
    tarnwick-manifest-check
BIN="$ROOT/$BUILD/app/updater2.0/updater"
PEER="$ROOT/$BUILD/tools/tarnwick-client-peer"
# Loopback ports of the loopback build (see README).
UPDATE_PORT=18480
PROBE_PORT=18481

DEMO=$(mktemp -d /tmp/tarnwick-demo-XXXXXX)
PIDS=""
cleanup() {
    for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
    for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$DEMO"
}
trap cleanup EXIT INT TERM
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

mkdir -p "$DEMO/home/AppData/Local/Tarnwick2" "$DEMO/www/Tarnwick2.0/configupdate/Win32"
cp tools/demo/Beta_CheckUpdate.xml "$DEMO/www/Tarnwick2.0/configupdate/Win32/"

python3 -m http.server "$UPDATE_PORT" --bind 127.0.0.1 --directory "$DEMO/www" \
    >"$DEMO/server.log" 2>&1 &
PIDS="$PIDS $!"
python3 -m http.server "$PROBE_PORT" --bind 127.0.0.1 --directory "$DEMO/www" \
    >/dev/null 2>&1 &
PIDS="$PIDS $!"

wait_for() { # file text seconds
    i=0
    while ! grep -q "$2" "$1" 2>/dev/null; do
        i=$((i + 1)); [ "$i" -gt $(($3 * 10)) ] && { echo "timed out waiting for $2" >&2; return 1; }
        sleep 0.1
    done
}

run_updater() { # name program
    echo
    echo "== $1: the client (reference peer) listens on 10102; the updater checks"
    "$PEER" --port 10102 --timeout 60 >"$DEMO/peer.out" 2>"$DEMO/peer.err" &
    peer=$!
    PIDS="$PIDS $peer"
    wait_for "$DEMO/peer.out" listening 10
    status=0
    HOME="$DEMO/home" "$2" >"$DEMO/updater.out" 2>"$DEMO/updater.err" || status=$?
    wait "$peer" 2>/dev/null || true
    echo "-- the updater's exit status: $status; its standard output: [$(cat "$DEMO/updater.out")]"
    echo "-- the updater's standard error (diagnostics):"
    # (its last line may lack a line end)
    sed 's/^/   /' "$DEMO/updater.err"
    [ -z "$(tail -c 1 "$DEMO/updater.err")" ] || echo
    echo "-- what the client received (the peer's standard output: byte count and text per message):"
    sed 's/^/   /' "$DEMO/peer.out"
    echo "-- the peer's own diagnostics (its standard error, not from the updater):"
    sed 's/^/   /' "$DEMO/peer.err"
    echo "-- update.txt (each line is written as CR LF + text):"
    tr -d '\r' <"$DEMO/home/AppData/Local/Tarnwick2/update/temp/update.txt" | sed 's/^/   /'
    echo
}

i=0
until curl -s -o /dev/null "http://127.0.0.1:$UPDATE_PORT/"; do
    i=$((i + 1)); [ "$i" -gt 100 ] && { echo "the update server did not start" >&2; exit 1; }
    sleep 0.1
done
run_updater tarnwick-updater-headless "$BIN/tarnwick-updater-headless-loopback"
if [ -n "${DISPLAY:-}" ]; then
    run_updater tarnwick-updater "$BIN/tarnwick-updater-loopback"
else
    echo "(no DISPLAY: the GTK program tarnwick-updater is skipped; try: xvfb-run -a tools/demo.sh)"
fi
echo
echo "Built in $BUILD/ for docs/integration.md and docs/manifest.md:"
echo "   $BUILD/app/updater2.0/updater/tarnwick-updater-headless, tarnwick-updater (default settings)"
echo "   $BUILD/app/updater2.0/updater/tarnwick-updater-headless-loopback, tarnwick-updater-loopback"
echo "   $BUILD/tools/tarnwick-client-peer, $BUILD/tools/tarnwick-manifest-check"
