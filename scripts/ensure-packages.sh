#!/bin/sh
# ensure-packages.sh USE...
#
# Makes sure the Debian packages that scripts/debian-packages lists for any
# of the uses given (build, cross, package, ...) are installed. As root it
# installs the missing ones (apt-get update first, since a fresh machine's
# lists may be empty or old); otherwise it prints the exact command to run and
# fails. Used by ./run, ./run-tests and scripts/build-deb.sh.
set -eu
list="$(dirname "$0")/debian-packages"
[ $# -gt 0 ] || { echo "usage: ensure-packages.sh USE..." >&2; exit 2; }
# The packages of the uses asked for, each once, in the list's order; a use
# that no line names is a mistake.
wanted=$(awk -v uses=" $* " '
    /^#/ || NF < 2 { next }
    { for (i = 2; i <= NF; ++i) { named[$i] = 1; if (index(uses, " " $i " ")) take[$1] = 1 } }
    $1 in take { print $1 }
    END { n = split(uses, u, " "); for (i = 1; i <= n; ++i) if (!(u[i] in named)) { print "?" u[i]; exit } }' "$list")
case $wanted in
    *"?"*) echo "ensure-packages: no package in $list is used for '${wanted##*\?}'" >&2; exit 2 ;;
esac

missing=""
for pkg in $wanted; do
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
