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
# The configure step and cpack are quiet unless they fail; the build shows
# the build tool's own progress on standard error (a minute or so from a
# fresh folder). Standard output is the package's path alone.
if ! log=$(cmake --preset package -B "$dir" "$@" 2>&1); then
    echo "$log" >&2
    exit 1
fi
cmake --build "$dir" >&2 || exit 1
if ! log=$(cd "$dir" && cpack -G DEB 2>&1); then
    echo "$log" >&2
    exit 1
fi
ls "$dir"/kelvane-flash-update_*.deb
