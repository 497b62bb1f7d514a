#!/bin/sh
# server_cc.sh COMPILER ARG...
#
# Runs COMPILER ARG... as on the server's build host: against the server's
# interfaces as their manual pages give them (server-include/) and, of the
# compiler's own headers, stddef.h and stdarg.h only; the compiler of that
# year brought no others (no stdint.h). A call, a type, a constant or a
# header the server's system lacks, or a feature-test level it does not
# know, fails the compile. Exit 77 when COMPILER is not installed.
cc=$1
shift
command -v "$cc" >/dev/null 2>&1 || { echo "skipped: $cc is not installed"; exit 77; }
own=$("$cc" -print-file-name=include)
[ -f "$own/stddef.h" ] && [ -f "$own/stdarg.h" ] ||
    { echo "FAILED: $cc names no folder of its own stddef.h and stdarg.h (-print-file-name=include)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
compiler=$(mktemp -d) || exit 1
cp "$own/stddef.h" "$own/stdarg.h" "$compiler/" || { rm -rf "$compiler"; exit 1; }
"$cc" -nostdinc -isystem "$compiler" -I"$here/server-include" "$@"
status=$?
rm -rf "$compiler"
exit $status
