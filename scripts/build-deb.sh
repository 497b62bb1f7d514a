#!/bin/sh
# build-deb.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# Builds the Debian package with the preset "package" (the program for the
# prefix /usr, no tests) in BUILD_DIR (default build/package), the Debian
# packages it needs installed first (scripts/ensure-packages.sh), and prints
# the path of the .deb. CMAKE_OPTIONs go to the configure step.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/package}
[ $# -gt 0 ] && shift
scripts/ensure-packages.sh build package
# Quiet while the build goes well; all of its output when it does not.
if ! log=$(cmake --preset package -B "$dir" "$@" 2>&1 && cmake --build "$dir" 2>&1 &&
           cd "$dir" && cpack -G DEB 2>&1); then
    echo "$log" >&2
    exit 1
fi
ls "$dir"/kelvane-flash-update_*.deb
