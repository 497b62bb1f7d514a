#!/bin/sh
# run-fuzz.sh TARGET SEEDS WORK [FINDINGS]
#
# Fuzzes one libFuzzer target for $KELVANE_FUZZ_SECONDS seconds (default 30)
# from its seed corpus and past findings. New inputs go to WORK/corpus, never
# into the source tree; a crash input is written to WORK/ and named on the
# last lines, to be copied into FINDINGS once it is fixed.
set -eu
target=$1 seeds=$2 work=$3 findings=${4:-}
seconds=${KELVANE_FUZZ_SECONDS:-30}
mkdir -p "$work/corpus"
dirs="$seeds"
[ -n "$findings" ] && dirs="$dirs $findings"
# -rss_limit_mb: a description may describe many boards of 512 KiB each;
# -max_len: the seeds are small, and so are the inputs worth finding.
# shellcheck disable=SC2086
exec "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" $dirs
