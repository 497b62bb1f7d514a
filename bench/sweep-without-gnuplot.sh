#!/bin/sh
# sweep-without-gnuplot.sh BENCH
#
# Runs BENCH --sweep where no gnuplot can be found (PATH names no folder):
# it must end with status 2 and its one line saying so, not by a signal,
# and leave the data and the gnuplot scripts.
set -u
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
PATH=/nonexistent "$1" --sweep --out "$out" >"$out/report"
status=$?
fail=0
if [ "$status" -ne 2 ]; then
    echo "exit status $status, not 2"
    fail=1
fi
line="kelvane-bench: gnuplot did not draw the plots (apt-get install gnuplot-nox); the data and scripts are in $out"
if ! grep -qxF "$line" "$out/report"; then
    echo "the report lacks: $line"
    fail=1
fi
for f in sweep.dat sweep.gp timeline.dat timeline.gp; do
    [ -s "$out/$f" ] || { echo "no $f"; fail=1; }
done
[ $fail -eq 0 ] || sed 's/^/    /' "$out/report"
exit $fail
