#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, and any
# named as arguments, when run as root and something is missing.
# Usage: tools/deps.sh [--build] [EXTRA-PACKAGE...]
#   --build  only what configuring and building without the tests needs (the
#            demo); otherwise the tests' packages too (servers, proxies, Xvfb,
#            lintian).
# The test proxies (tinyproxy, dante) come with system services; they are
# installed without being started, and are not enabled at boot.
set -eu
BUILD_PACKAGES="cmake g++ make pkg-config libwxgtk3.2-dev libace-dev libcurl4-openssl-dev
libexpat1-dev libsodium-dev python3 curl"
TEST_PACKAGES="libgtest-dev tinyproxy dante-server microsocks xvfb xauth xdotool util-linux
mount lintian minisign groff-base"
if [ "${1:-}" = --build ]; then
    shift
    PACKAGES="$BUILD_PACKAGES"
else
    PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES"
fi
PACKAGES="$PACKAGES $*"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages:$missing (run as root, or install them)" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# A policy that forbids starting services while installing (unless the
# system has a policy of its own already).
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$POLICY"
    chmod 755 "$POLICY"
    trap 'rm -f "$POLICY"' EXIT
fi
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
# The proxies are for the tests only: not started at boot either.
keep_off() { # package service
    case "$missing " in *" $1 "*) ;; *) return 0 ;; esac
    if command -v systemctl >/dev/null; then
        systemctl disable "$2" >/dev/null 2>&1 || true
    fi
    if command -v update-rc.d >/dev/null; then
        update-rc.d "$2" disable >/dev/null 2>&1 || true
    fi
    echo "$1: installed for the tests; its service $2 was not started and is not enabled"
}
keep_off tinyproxy tinyproxy
keep_off dante-server danted
