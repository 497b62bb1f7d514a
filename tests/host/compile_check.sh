#!/usr/bin/env bash
# compile_check.sh COMPILER SOURCE_DIR
#
# Compiles SOURCE_DIR/host/process.c and host/files.c with COMPILER against
# this machine's C library as the server's build host holds them to: C89,
# pedantic (long long allowed), warnings as errors, at XPG5, with
# <stdint.h> blocked but from <inttypes.h> (no-stdint/), no object kept.
# Exit 77 (skipped) when COMPILER is not installed here.
set -u
cc=$(command -v "$1") || { echo "SKIPPED: $1 is not installed"; exit 77; }
root=$2
status=0
for f in host/process.c host/files.c; do
    (set -x; "$cc" -std=c89 -pedantic -Wall -Wextra -Werror -Wno-long-long -fsyntax-only -D_XOPEN_SOURCE=500 \
        -isystem "$root/tests/host/no-stdint" -I"$root" "$root/$f") || status=1
done
exit $status
