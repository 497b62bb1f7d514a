#!/bin/bash
# Times the NVRAM report (kelvane-flash-update -w: the listing, the first
# answer y, the report of the customised variables, then n) on machines of
# many NVRAM variables, each run a fresh process, and prints the median wall
# time for each count and the ratio of each count's time to the first's: a
# report that grows linearly takes ten times as long for ten times the
# variables.
#
# The machine, written for the purpose: one CPU board, and COUNT variables
# of the three types in turn, every third one customised, a fifth of them
# without a default. The firmware answers the driver's questions for the
# defaults by its config-default service, or, with --forth, by the Forth
# text the driver falls back on when the firmware has no such service.
#
# Usage: bench/nvram-report.sh [--forth] [BUILD_DIR] [RUNS] [COUNT...]
#   BUILD_DIR  the build tree holding program/kelvane-flash-update
#              (default: build/default beside this script's folder)
#   RUNS       runs of each count (default 5)
#   COUNT      numbers of variables (default 1000 10000 30000)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
service=true
if [[ ${1-} == --forth ]]; then
    service=false
    shift
fi
build=${1:-$here/build/default}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(1000 10000 30000)
program=$build/program/kelvane-flash-update

if [[ ! -x $program ]]; then
    echo "nvram-report: $program not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
for n in "$runs" "${counts[@]}"; do
    if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
        echo "nvram-report: RUNS and COUNT must be positive numbers" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The machine description with $1 variables.
machine() {
    printf 'timing = "fast"\n\n[[node]]\nboard = 0\ntype = "cpu"\nprom = { version = "3.2.8" }\n\n'
    printf '[firmware]\nconfig-default = %s\n\n' "$service"
    awk -v n="$1" 'BEGIN {
        for (i = 1; i <= n; ++i) {
            printf "[[nvram]]\nname = \"kv-setting-%06d\"\n", i
            custom = i % 3 == 0
            if (i % 3 == 1) {
                printf "type = \"boolean\"\ncurrent = \"%s\"\n", custom ? "true" : "false"
                value = "false"
            } else if (i % 3 == 2) {
                printf "type = \"number\"\ncurrent = \"%d\"\n", custom ? i + 1 : i
                value = i
            } else {
                printf "current = \"%s\"\n", custom ? "disk" i " net" : "disk net"
                value = "disk net"
            }
            if (i % 5 == 0)
                printf "no-default = true\n\n"
            else
                printf "default = \"%s\"\n\n", value
        }
    }'
}

# Wall seconds of one report on the machine $1; the report must be made.
time_run() {
    local start end
    start=$EPOCHREALTIME
    printf 'y\nn\n' | KELVANE_MACHINE="$1" "$program" -w >"$work/out.log" 2>&1 || [[ $? -eq 25 ]] || return 1
    end=$EPOCHREALTIME
    grep -q "^Name: " "$work/out.log" || return 1
    echo "$start $end" | awk '{ printf "%.4f\n", $2 - $1 }'
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "kelvane-flash-update -w, defaults by $([[ $service == true ]] && echo "the config-default service" ||
    echo "the driver's Forth text"), fresh process each, $runs runs"
first=
for n in "${counts[@]}"; do
    machine "$n" >"$work/machine-$n.toml"
    times=()
    for ((i = 1; i <= runs; ++i)); do
        t=$(time_run "$work/machine-$n.toml") || { echo "nvram-report: the report failed:"; cat "$work/out.log"; exit 1; }
        times+=("$t")
    done
    m=$(printf '%s\n' "${times[@]}" | median)
    first=${first:-$m}
    printf '  %6d variables: %s s; median %s s; %s times the first count\n' "$n" "${times[*]}" "$m" \
        "$(echo "$m $first" | awk '{ printf "%.1f", $1 / $2 }')"
done
