#!/bin/bash
# Times flashrom writing and verifying a 512 KiB image on its dummy
# programmer against one full update of one board by kelvane-flash-update on
# the simulated server, each in a fresh process, over several runs, and
# prints the ratio of the medians.
#
# flashrom's write (-w) verifies at its end, and before it verifies after a
# write it waits a fixed second; the dummy programmer's start also calibrates
# a delay loop. Neither is work on the chip, so flashrom is timed here as a
# write without its verification (-w -n) followed by a verification (-v) in
# a process of its own: the two times added are flashrom's figure.
#
# Usage: bench/flashrom-compare.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the build tree holding program/kelvane-flash-update
#              (default: build/default beside this script's folder)
#   RUNS       runs of each side (default 5)
# Installs flashrom with apt-get when it is missing and this runs as root;
# otherwise says why it skips and exits 0.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
runs=${2:-5}
program=$build/program/kelvane-flash-update

if [[ ! -x $program ]]; then
    echo "flashrom-compare: $program not found; build first (cmake --build --preset default)" >&2
    exit 2
fi
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
    echo "flashrom-compare: RUNS must be a positive number" >&2
    exit 2
fi

flashrom=$(command -v flashrom || true)
if [[ -z $flashrom && -x /usr/sbin/flashrom ]]; then
    flashrom=/usr/sbin/flashrom
fi
if [[ -z $flashrom ]]; then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
        echo "flashrom-compare: installing flashrom (apt-get install flashrom)"
        if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends flashrom >/dev/null 2>&1; then
            apt-get update >/dev/null 2>&1 || true
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends flashrom >/dev/null 2>&1 || true
        fi
        flashrom=$(command -v flashrom || true)
        [[ -z $flashrom && -x /usr/sbin/flashrom ]] && flashrom=/usr/sbin/flashrom
    fi
    if [[ -z $flashrom ]]; then
        echo "flashrom-compare: skipped: flashrom is not installed and cannot be installed here" \
             "(as root: apt-get install flashrom)"
        exit 0
    fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The image to write, and what the emulated chip holds before each write: two
# different fillings, so flashrom has to erase and write every block, as our
# update does.
head -c 524288 /dev/urandom >"$work/image.bin"
head -c 524288 /dev/urandom >"$work/old.bin"

# One write-enabled CPU board with older firmware: the program asks twice
# and updates it.
cat >"$work/machine.toml" <<'EOF'
hardware-class = "zim4u"
platform = "VORQ,Ostrel-Server"
timing = "fast"

[[node]]
board = 0
type = "cpu"
prom = { version = "3.2.8" }
EOF

# Wall seconds of one run of the command, which must succeed.
time_run() {
    local start end
    start=$EPOCHREALTIME
    "$@" || return 1
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.4f\n", $2 - $1 }'
}

# The write without verification, then the verification on its own.
flashrom_once() {
    cp "$work/old.bin" "$work/chip.bin"
    "$flashrom" -p "dummy:emulate=SST25VF040.REMS,image=$work/chip.bin" -c SST25VF040 \
        -w "$work/image.bin" -n >"$work/flashrom.log" 2>&1 &&
        "$flashrom" -p "dummy:emulate=SST25VF040.REMS,image=$work/chip.bin" -c SST25VF040 \
            -v "$work/image.bin" >>"$work/flashrom.log" 2>&1 &&
        cmp -s "$work/chip.bin" "$work/image.bin"
}

ours_once() {
    printf 'y\ny\n' | KELVANE_MACHINE="$work/machine.toml" "$program" >"$work/ours.log" 2>&1
    grep -q "Verifying Program .* Done\." "$work/ours.log"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fr_times=()
our_times=()
for ((i = 1; i <= runs; ++i)); do
    t=$(time_run flashrom_once) || { echo "flashrom-compare: flashrom run failed:"; cat "$work/flashrom.log"; exit 1; }
    fr_times+=("$t")
    t=$(time_run ours_once) || { echo "flashrom-compare: kelvane-flash-update run failed:"; cat "$work/ours.log"; exit 1; }
    our_times+=("$t")
done

fr=$(printf '%s\n' "${fr_times[@]}" | median)
ours=$(printf '%s\n' "${our_times[@]}" | median)
echo "one 512 KiB chip written and verified, fresh process each, $runs runs"
echo "  flashrom, dummy programmer (SST25VF040), -w -n then -v in its own process"
echo "  (without the fixed second -w waits before it verifies): ${fr_times[*]} s; median $fr s"
echo "  kelvane-flash-update, one board (fast):  ${our_times[*]} s; median $ours s"
echo "$ours $fr" | awk '{ printf "  ratio kelvane/flashrom: %.3f\n", $1 / $2 }'
