#!/usr/bin/env bash
# columns_check.sh MACHINE ANSWERS EMULATOR... -- PROGRAM
#
# Runs PROGRAM (under EMULATOR, none in a native build) on MACHINE with
# ANSWERS, in English and in German, and checks the listing's layout in
# characters, not bytes: every line of dashes is as long as the heading above
# it, and the current revisions' text begins in the column of the available
# ones' (which are indented by a fixed ten blanks).
set -uo pipefail
machine=$1 answers=$2
shift 2
emulator=()
while [ "$1" != -- ]; do emulator+=("$1"); shift; done
program=$2
export LC_ALL=C.UTF-8 KELVANE_MACHINE=$machine

fail=0
for language in "" de; do
    mapfile -t lines < <(LANGUAGE=$language "${emulator[@]}" "$program" <"$answers")
    name=${language:-en}
    underlines=0 columns=()
    for ((i = 1; i < ${#lines[@]}; ++i)); do
        line=${lines[i]} above=${lines[i - 1]}
        if [[ $line =~ ^-+$ ]]; then
            underlines=$((underlines + 1))
            if [ ${#line} -ne ${#above} ]; then
                echo "$name: ${#line} dashes under the ${#above} characters of \"$above\""
                fail=1
            fi
            # The first line of the list under it: where its text begins.
            next=${lines[i + 1]} lead=${lines[i + 1]%%CPU/Memory*}
            [ "$lead" != "$next" ] && columns+=("${#lead}")
        fi
    done
    if [ $underlines -ne 2 ] || [ ${#columns[@]} -ne 2 ]; then
        echo "$name: not the two headed lists with a CPU/Memory line each"
        printf '    %s\n' "${lines[@]:0:16}"
        fail=1
    elif [ "${columns[0]}" -ne "${columns[1]}" ]; then
        echo "$name: the current revisions' text begins in column ${columns[0]}, the available ones' in ${columns[1]}"
        fail=1
    fi
done
exit $fail
