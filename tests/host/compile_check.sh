#!/usr/bin/env bash
# compile_check.sh COMPILER SOURCE_DIR
#
# Compiles SOURCE_DIR/host/process.c with COMPILER as the server's build host
# would: strict C99, pedantic, warnings as errors, no object kept. Exit 77
# (skipped) when COMPILER is not installed here.
set -u
cc=$(command -v "$1") || { echo "SKIPPED: $1 is not installed"; exit 77; }
exec "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$2" -c -o /dev/null "$2/host/process.c"
