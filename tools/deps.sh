#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, and any
# named as arguments, when run as root and something is missing.
# Usage: tools/deps.sh [EXTRA-PACKAGE...]
set -eu
PACKAGES="cmake g++ make pkg-config libwxgtk3.2-dev libace-dev libcurl4-openssl-dev
libexpat1-dev libgtest-dev python3 tinyproxy dante-server microsocks xvfb xauth xdotool curl util-linux mount groff-base"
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
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
