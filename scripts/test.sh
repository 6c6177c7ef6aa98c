#!/bin/sh
# Builds everything and runs every test (CTest). Exits non-zero when any test fails.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SETWRIGHT_BUILD:-$ROOT/build}
"$ROOT/scripts/build.sh"
cd "$BUILD"
ctest --output-on-failure -j"$(nproc)" "$@"
