#!/usr/bin/env bash
# architecture_check.sh SOURCE_DIR [MAP]
#
# Checks the map of the house, MAP (SOURCE_DIR/docs/architecture.md unless
# given), against the tree:
# - its folder table (the rows of the section "## Folders", each folder
#   written `name/` in the first cell) names every tracked folder of depth one
#   and two, and only folders that exist;
# - every path it names anywhere (a word that begins with a top-level folder
#   and a slash) is a tracked file or folder;
# - every function in the section "## Where each behaviour lives" (third
#   cell, in backticks; Class::name for a member) appears, followed by "(",
#   in one of the files of its row (second cell, in backticks).
# - every include of a simulator header ("sim/...") by a file of sim/ keeps
#   to the table of the section "## Inside sim/": a file of the folder in a
#   row's first cell includes from its own folder and from the folders of
#   the second cell only (the top of sim/ is the folder `sim/`).
# The tracked files are git's when SOURCE_DIR is a git work tree, else those
# that find sees outside .git and the build folders at the top (build*).
set -uo pipefail
source_dir=$(cd "$1" && pwd)
map=${2:-$source_dir/docs/architecture.md}
[ -f "$map" ] || { echo "FAILED: no map at $map"; exit 1; }

if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git -C "$source_dir" ls-files)
else
    files=$(cd "$source_dir" && find . \( -path ./.git -o -path './build*' \) -prune -o -type f -print | sed 's|^\./||')
fi
# Every folder that holds a tracked file, with every folder above it.
dirs=$(awk -F/ '{ p = ""; for (i = 1; i < NF; i++) { p = p (i > 1 ? "/" : "") $i; print p } }' <<<"$files" | sort -u)
covered=$(awk -F/ 'NF <= 2' <<<"$dirs")
top=$(awk -F/ 'NF == 1' <<<"$dirs")

fail=0
failed() {
    echo "FAILED: $*"
    fail=1
}
is_dir() { grep -qxF -- "$1" <<<"$dirs"; }
is_file() { grep -qxF -- "$1" <<<"$files"; }

# section TITLE: the lines of the section with that "## " heading.
section() {
    awk -v title="## $1" '$0 == title { inside = 1; next } /^## / { inside = 0 } inside' "$map"
}
# rows: the table rows on standard input, without the header and its rule.
rows() {
    awk '/^\|/ && !/^\|[-| :]+\|$/ { if (++row > 1) print }'
}
# cell N: the Nth cell of each row on standard input.
cell() {
    awk -F'|' -v n="$(($1 + 1))" '{ print $n }'
}
# backticked: the words in backticks on standard input, one a line.
backticked() {
    grep -oE '`[^`]+`' | tr -d '`'
}

# The folder table.
named=$(section Folders | rows | cell 1 | backticked | grep -E '/$' | sed 's|/$||' | sort -u)
[ -n "$named" ] || failed "no folder written \`name/\` in the table of \"## Folders\""
while IFS= read -r d; do
    [ -n "$d" ] || continue
    is_dir "$d" || failed "the folder table names $d/, which is not a tracked folder"
done <<<"$named"
while IFS= read -r d; do
    grep -qxF -- "$d" <<<"$named" || failed "the tracked folder $d/ is missing from the folder table"
done <<<"$covered"

# Every path the map names.
paths=$(grep -oE '(^|[^A-Za-z0-9_./-])\.?[A-Za-z0-9_-]+/[A-Za-z0-9_.+*/-]*' "$map" |
        sed -E 's|^[^.A-Za-z0-9_-]||; s|\.+$||' | sort -u)
while IFS= read -r p; do
    [ -n "$p" ] || continue
    grep -qxF -- "${p%%/*}" <<<"$top" || continue # not a folder of this tree (a "/dev/" path, "64/32")
    [[ $p == *'*'* ]] && continue                 # a pattern
    if [[ $p == */ ]]; then
        is_dir "${p%/}" || failed "the map names the folder $p, which is not a tracked folder"
    else
        is_file "$p" || is_dir "$p" || failed "the map names $p, which is not a tracked file or folder"
    fi
done <<<"$paths"

# The functions beside their files.
behaviours=$(section 'Where each behaviour lives' | rows)
[ -n "$behaviours" ] || failed "no rows in the table of \"## Where each behaviour lives\""
while IFS= read -r row; do
    [ -n "$row" ] || continue
    row_files=$(cell 2 <<<"$row" | backticked)
    functions=$(cell 3 <<<"$row" | backticked)
    [ -n "$row_files" ] && [ -n "$functions" ] || { failed "a behaviour row without a file or a function: $row"; continue; }
    sources=()
    while IFS= read -r f; do
        is_file "$f" && sources+=("$source_dir/$f")
    done <<<"$row_files"
    [ ${#sources[@]} -gt 0 ] || continue # already said: not a tracked file
    while IFS= read -r fn; do
        name=${fn##*::}
        pattern="(^|[^A-Za-z0-9_])${name}\("
        if [[ $fn == *::* ]]; then
            class=${fn%::*}
            grep -qE "(^|[^A-Za-z0-9_])(${class}::${name}\(|(class|struct) ${class}([^A-Za-z0-9_]|$))" "${sources[@]}" ||
                { failed "no $class in $(tr '\n' ' ' <<<"$row_files")for $fn"; continue; }
        fi
        grep -qE "$pattern" "${sources[@]}" || failed "$fn is not in $(tr '\n' ' ' <<<"$row_files")"
    done <<<"$functions"
done <<<"$behaviours"

# The inner arrows.
# Includes against the order that the simulator still has, to go with the
# rework of the bus and the MMU (the bus's hook for the MMU, the MMU's tables
# handed to it); none may be added.
pending_includes=''
layers=$(section 'Inside sim/' | rows)
[ -n "$layers" ] || failed "no rows in the table of \"## Inside sim/\""
declare -A may_include=()
while IFS= read -r row; do
    [ -n "$row" ] || continue
    folder=$(cell 1 <<<"$row" | backticked | head -n 1)
    folder=${folder%/}
    [ -n "$folder" ] || { failed "a row of \"## Inside sim/\" without a folder: $row"; continue; }
    may_include[$folder]=" $folder $(cell 2 <<<"$row" | backticked | sed 's|/$||' | tr '\n' ' ')"
done <<<"$layers"
while IFS= read -r f; do
    [ -n "$f" ] || continue
    from=${f%/*}
    [ -n "${may_include[$from]+x}" ] || { failed "$f is in $from/, which the table of \"## Inside sim/\" does not name"; continue; }
    while IFS= read -r inc; do
        [ -n "$inc" ] || continue
        grep -qxF -- "$f -> $inc" <<<"$pending_includes" && continue
        to=${inc%/*}
        [[ ${may_include[$from]} == *" $to "* ]] || failed "$f includes $inc: $from/ may not include $to/"
    done < <(sed -nE 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"(sim/[^"]+)".*|\1|p' "$source_dir/$f")
done < <(grep -E '^sim/.+\.(h|cpp|in)$' <<<"$files" | grep -v '^sim/machines/')

[ $fail -eq 0 ] && echo "the map names $(wc -l <<<"$named") folders, all there; every tracked folder to depth 2 is named"
exit $fail
