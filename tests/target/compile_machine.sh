#!/bin/sh
# compile_machine.sh COMPILER SOURCE_ROOT [FLAG...]
#
# Compiles SOURCE_ROOT/target/machine.c as C99 with COMPILER against the
# server's interfaces as their manual pages give them (server-include/) and
# the compiler's own stddef.h and stdarg.h, nothing else: a call, a type or a
# constant the server's system does not document, or a call that does not
# match its prototype, fails the compile (warnings are errors). FLAGs come
# first (the width: -m64, -m32). Exit 77 when COMPILER is not installed.
cc=$1 root=$2
shift 2
command -v "$cc" >/dev/null 2>&1 || { echo "skipped: $cc is not installed"; exit 77; }
include=$("$cc" "$@" -print-file-name=include)
[ -d "$include" ] || { echo "FAILED: $cc names no folder of its own headers (-print-file-name=include)"; exit 1; }
set -x
"$cc" "$@" -std=c99 -pedantic -Wall -Wextra -Werror -nostdinc -isystem "$include" \
    -I"$root/tests/target/server-include" -I"$root" -c -o /dev/null "$root/target/machine.c"
