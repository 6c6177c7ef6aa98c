#!/bin/sh
# Configures (once) and builds the whole project into build/ (or $SETWRIGHT_BUILD).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SETWRIGHT_BUILD:-$ROOT/build}
"$ROOT/scripts/install-deps.sh"
if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" -- -j"$(nproc)"
