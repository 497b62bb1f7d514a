#!/usr/bin/env bash
# doctored_include.sh SOURCE_DIR
#
# The map's inner arrows hold: a copy of the tree whose chip model
# (sim/board/chip.cpp) includes a kernel header fails architecture_check.sh
# with that include named, and the same copy undoctored passes.
set -uo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT

if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z | xargs -0 cp --parents -t "$copy" 2>/dev/null)
else
    (cd "$source_dir" && find . \( -path ./.git -o -path './build*' \) -prune -o -type f -print0 |
        xargs -0 cp --parents -t "$copy")
fi
bash "$here/architecture_check.sh" "$copy" >/dev/null || { echo "FAILED: the undoctored copy fails the check"; exit 1; }

sed -i '1a #include "sim/kernel/mmu.h"' "$copy/sim/board/chip.cpp"
out=$(bash "$here/architecture_check.sh" "$copy")
status=$?
expected='FAILED: sim/board/chip.cpp includes sim/kernel/mmu.h: sim/board/ may not include sim/kernel/'
if [ $status -eq 0 ] || [ "$out" != "$expected" ]; then
    echo "FAILED: the doctored include was not refused as it should be; the check said:"
    echo "$out"
    exit 1
fi
echo "the doctored include is refused: $out"
