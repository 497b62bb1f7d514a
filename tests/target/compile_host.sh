#!/bin/sh
# compile_host.sh COMPILER SOURCE_ROOT [FLAG...]
#
# Compiles the kit's C host side, SOURCE_ROOT/host/process.c, host/files.c
# and target/machine.c, with COMPILER as the server's build host would
# (server_cc.sh: the server's interfaces, no stdint.h): C89, pedantic
# (long long allowed, as the system's compiler allows it in its default
# mode), warnings as errors. FLAGs come first (the width: -m64, -m32).
# Then it shows that the compile refuses what that host refuses: a copy of
# host/process.c doctored in one way each (it includes <stdint.h>, has a //
# comment, asks for _XOPEN_SOURCE 600) must fail, for that reason.
# Exit 77 when COMPILER is not installed.
cc=$1 root=$2
shift 2
flags="$*"
here=$(cd "$(dirname "$0")" && pwd)
command -v "$cc" >/dev/null 2>&1 || { echo "skipped: $cc is not installed"; exit 77; }

# compile FILE: FILE compiled so; its messages on standard error.
compile() {
    sh "$here/server_cc.sh" "$cc" $flags -std=c89 -pedantic -Wall -Wextra -Werror -Wno-long-long -I"$root" \
        -c -o /dev/null "$1"
}

status=0
for f in host/process.c host/files.c target/machine.c; do
    echo "+ $f"
    compile "$root/$f" || status=1
done

scratch=$(mktemp -d) || exit 1
# doctored NAME SED_SCRIPT REASON: host/process.c changed by SED_SCRIPT must
# fail to compile with a message that matches REASON (grep -E).
doctored() {
    sed -e "$2" "$root/host/process.c" >"$scratch/$1.c"
    if cmp -s "$root/host/process.c" "$scratch/$1.c"; then
        echo "FAILED: doctored $1: the sed script changed nothing in host/process.c"
        status=1
    elif compile "$scratch/$1.c" 2>"$scratch/$1.err"; then
        echo "FAILED: doctored $1: it compiles"
        status=1
    elif ! grep -qE "$3" "$scratch/$1.err"; then
        echo "FAILED: doctored $1: it fails, but not for its fault:"
        cat "$scratch/$1.err"
        status=1
    else
        echo "+ doctored $1: refused"
    fi
}
doctored stdint 's|^#include "platform/host.h"$|&\n#include <stdint.h>|' 'stdint\.h'
doctored comment 's|^/\* errno as it stands\. \*/$|// errno as it stands.|' 'comment'
doctored level 's|^#define _XOPEN_SOURCE 500$|#define _XOPEN_SOURCE 600|' 'no X/Open level after XPG5'
rm -rf "$scratch"
exit $status
