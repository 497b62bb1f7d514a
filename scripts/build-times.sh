#!/usr/bin/env bash
# scripts/build-times.sh BUILD_DIR [N]   where the last build of BUILD_DIR
#                                        (e.g. build/sparc64) spent its time
#
# Reads ninja's own record, BUILD_DIR/.ninja_log, of the last ninja run there
# (a run's entries are in the order its steps ended, so an end time smaller
# than the one before starts a later run), and prints the N slowest steps
# (default 25), then the steps' summed time and the run's wall time. A step's
# time is its wall time: with several jobs at once on fewer cores, each takes
# longer than alone.
set -euo pipefail
dir=${1:?usage: scripts/build-times.sh BUILD_DIR [N]}
count=${2:-25}
log=$dir/.ninja_log
[ -f "$log" ] || { echo "build-times: $log not found (not a ninja build folder?)" >&2; exit 2; }

awk -v count="$count" '
    /^#/ { next }
    {
        start = $1; end = $2; out = $4; key = $1 " " $2 " " $5
        if (n > 0 && end < last_end) { n = 0; delete seen }   # a later run begins
        last_end = end
        if (key in seen) next                                  # one command, several outputs
        seen[key] = 1
        ++n; dur[n] = end - start; name[n] = out
        if (n == 1 || start < first) first = start
        if (end > wall_end) wall_end = end
    }
    END {
        total = 0
        for (i = 1; i <= n; ++i) total += dur[i]
        for (i = 1; i <= n; ++i) printf "%8.1f s  %s\n", dur[i] / 1000, name[i] | "sort -rn | head -n " count
        close("sort -rn | head -n " count)
        printf "%d steps, %.1f s in all, %.1f s of wall time\n", n, total / 1000, (wall_end - first) / 1000
    }' "$log"
