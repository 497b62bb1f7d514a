#!/usr/bin/env bash
# scripts/check-format.sh        lists the C++ files that clang-format-14 would
#                                change (.clang-format at the top), with the
#                                first lines of each change; exit 1 if any
# scripts/check-format.sh --fix  formats them in place
#
# Run it before committing; ./run-tests runs the check first of all.
# The files are the tracked C and C++ sources and headers (fleet/ holds none); the
# templates CMake fills in (*.cpp.in) are left as written, since clang-format
# would split their @NAME@ placeholders.
set -uo pipefail
cd "$(dirname "$0")/.."

fix=0
case ${1-} in
    --fix) fix=1 ;;
    '') ;;
    *) sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

format=$(command -v clang-format-14) || {
    echo "check-format: clang-format-14 is missing (scripts/ensure-packages.sh format)" >&2
    exit 2
}

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ files are tracked here" >&2
    exit 2
fi

if [ $fix -eq 1 ]; then
    "$format" -i --style=file -- "${files[@]}"
    exit $?
fi

bad=0
for f in "${files[@]}"; do
    if ! out=$("$format" --style=file -- "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
        [ $bad -eq 0 ] && echo "check-format: these files are not formatted (scripts/check-format.sh --fix):"
        bad=$((bad + 1))
        printf '%s\n' "$out" | head -n 12 | sed 's/^/    /'
    fi
done
[ $bad -eq 0 ] || { echo "check-format: $bad file(s) to format"; exit 1; }
echo "check-format: ${#files[@]} files formatted"
