#!/bin/sh
# Installs the Debian packages the build and the tests need, only those missing.
# Runs apt-get update once, and only when something must be installed.
set -eu
PACKAGES="cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 zlib1g-dev libgtest-dev libgmock-dev attr nlohmann-json3-dev clang libclang-rt-dev libfltk1.3-dev xvfb xdotool imagemagick fonts-dejavu-core fonts-dejavu-extra fonts-vlgothic liblnk-utils"
missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
echo "installing:$missing" >&2
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
