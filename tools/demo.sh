#!/bin/sh
# The built-in local demo: runs the updater's main job on this machine only.
# Usage: tools/demo.sh
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
tools/deps.sh
BUILD=${TARNWICK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TARNWICK_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target tarnwick-updater-headless-loopback >/dev/null

DEMO=$(mktemp -d /tmp/tarnwick-demo-XXXXXX)
trap 'rm -rf "$DEMO"' EXIT
mkdir -p "$DEMO/home/AppData/Local/Tarnwick2"
cat > "$DEMO/installer.sh" <<'EOS'
#!/bin/sh
echo "installer started with $# arguments:"
for a in "$@"; do echo "  [$a]"; done
EOS
chmod +x "$DEMO/installer.sh"

echo "== Install mode: tarnwick-updater-headless Install $DEMO/installer.sh force"
status=0
HOME="$DEMO/home" "$BUILD/app/updater2.0/updater/tarnwick-updater-headless-loopback" \
    Install "$DEMO/installer.sh" force || status=$?
sleep 0.5
echo "== updater exit status: $status (255 after every Install-mode run)"
