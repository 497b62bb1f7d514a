#!/bin/sh
# ensure-packages.sh PACKAGE...
#
# Makes sure the Debian packages named are installed. As root it installs the
# missing ones (apt-get update first, since a fresh machine's lists may be
# empty or old); otherwise it prints the exact command to run and fails.
# Used by ./run-tests and ./run.
#
# Never asks for g++-multilib or gcc-multilib: they conflict with the SPARC
# cross compiler and apt would remove it. g++-12-multilib gives -m32 instead.
set -eu
missing=""
for pkg in "$@"; do
    case $pkg in
        g++-multilib|gcc-multilib)
            echo "ensure-packages: refusing $pkg (it removes the SPARC cross compiler); use g++-12-multilib" >&2
            exit 2 ;;
    esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case $status in
        *" installed") ;;
        *) missing="$missing $pkg" ;;
    esac
done
[ -z "$missing" ] && exit 0

command="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && $command" >&2
    exit 1
fi
echo "Installing Debian packages:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
