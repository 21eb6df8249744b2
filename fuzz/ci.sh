#!/bin/sh
# CI's fuzzing step: builds the fuzz targets and runs each for 30 seconds
# (about 3 minutes in all, plus the build). Fails when a target finds a fault.
set -eu
cd "$(dirname "$0")/.."
exec fuzz/run.sh "${TARNWICK_FUZZ_SECONDS:-30}"
