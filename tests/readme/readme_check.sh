#!/usr/bin/env bash
# readme_check.sh SOURCE_DIR BINARY_DIR SCRATCH
#
# Runs the command lines of SOURCE_DIR/README.md (the lines of its indented
# blocks, outside ``` fences) one after the other, in SCRATCH, which stands
# for the source tree after ./run: sim/ and docs/ are the sources',
# build/default is BINARY_DIR (built), and ./run is the program that ./run
# would run after its build. Paths under /tmp/ go to SCRATCH/tmp/, and
# cmake --install installs under SCRATCH/destdir (DESTDIR); what it installs
# comes first on PATH, and nothing of the build tree is on it.
#
# BINARY_DIR holds more than ./run builds (the tests), so every path
# build/default/FILE that a command names must be one that ./run's build
# target makes (ninja's graph of the target that ./run names), or one that
# the configure step writes (no target of the build at all).
#
# Each command gets "y" twice on standard input when its comment says
# "(answer y, y)", nothing otherwise, and must end with the status its
# comment names ("exit status N"), or else 0 (25 for ./run without answers:
# the operator declined). A few lines are not run, each for its reason
# (skip_reason); a few outputs are checked (output_checks).
set -uo pipefail
source_dir=$(cd "$1" && pwd) binary_dir=$(cd "$2" && pwd) scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch/tmp" "$scratch/build" "$scratch/destdir"
ln -s "$source_dir/sim" "$scratch/sim"
ln -s "$source_dir/docs" "$scratch/docs"
ln -s "$binary_dir" "$scratch/build/default"
cat >"$scratch/run" <<RUN
#!/bin/sh
exec "$binary_dir/program/kelvane-flash-update" "\$@"
RUN
chmod +x "$scratch/run"
for d in usr/local/sbin usr/local/bin; do PATH=$scratch/destdir/$d:$PATH; done
export PATH DESTDIR=$scratch/destdir MANPAGER=cat
unset LANGUAGE LC_ALL LC_MESSAGES KELVANE_MACHINE KELVANE_CONSOLE

# What ./run builds: the files of the build graph of the target it names.
run_target=$(sed -nE 's/.*--target ([A-Za-z0-9_-]+).*/\1/p' "$source_dir/run" | head -n 1)
if [ -z "$run_target" ]; then
    echo "FAILED: ./run names no build target (--target NAME)"
    exit 1
fi
built_by_run=$(ninja -C "$binary_dir" -t graph "$run_target" | sed -nE 's/.*label="([^"]*)".*/\1/p' | sort -u)

# not_built_by_run COMMAND: the paths build/default/FILE it names that ./run
# does not make, one a line.
not_built_by_run() {
    local path file
    for path in $(grep -oE '(^|[[:space:]=])build/default/[^[:space:];|&<>()"'"'"']+' <<<"$1"); do
        path=build/default/${path#*build/default/}
        file=${path#build/default/}
        grep -qxF -- "$file" <<<"$built_by_run" && continue
        # No target of the build: a file the configure step writes.
        ninja -C "$binary_dir" -t query "$file" >/dev/null 2>&1 || continue
        echo "$path"
    done
}

# skip_reason COMMAND: why the line is not run, or nothing.
skip_reason() {
    case $1 in
        ./run-tests*) echo "the whole suite, of which this test is a part" ;;
        "cmake --preset"*|"cmake --build"*|ctest*) echo "builds or tests a configuration in the source tree, as the suite has" ;;
        scripts/build-deb.sh*) echo "the package test builds the package" ;;
        man\ *) command -v man >/dev/null || echo "man is not installed" ;;
    esac
}

# The outputs checked: a part of the command line, the stream, a text the
# stream must (+) or must not (-) hold. Each must match some line.
output_checks=(
    "LANGUAGE=de|out|-Current System Board PROM Revisions"
    "LANGUAGE=de|out|+Möchten Sie"
    "KELVANE_CONSOLE=1|err|+WARNING: flash_attach"
    "kelvane-sim show /tmp/ostrel|out|+3.2.12"
    "lists them as current|out|+Board  0: CPU/Memory KBOOT 3.2.12"
    "kelvane-prom list --json|out|+\"action\": \"update\"}"
    "verify /tmp/kept-copy|out|+Board 4 (dual-kort): the same as"
    "verify /tmp/kept-copy|out|+Board 0 (cpu): differs from"
    "restore --yes 1 /tmp/short.img|err|+is 1000 bytes, not the 524288 of a PROM; nothing is written"
    "no-such-machine ./run|err|+kelvane-flash-update: "
    "ordinary-user.toml ./run|err|+Can't open PROM /dev/quarlet:0: Permission denied"
    "bench/kelvane-bench --smoke|out|+(b) update walk, simulated / plain-memory replay"
)
declare -A check_used

fail=0 ran=0
while IFS= read -r line; do
    command=$(sed -E 's/[[:space:]]+#.*$//' <<<"$line")
    comment=$(sed -nE 's/^[^#]*#[[:space:]]*//p' <<<"$line")
    reason=$(skip_reason "$command")
    if [ -n "$reason" ]; then
        echo "not run: $command  ($reason)"
        continue
    fi
    unbuilt=$(not_built_by_run "$command")
    command=${command//\/tmp\//$scratch/tmp/}
    input=/dev/null
    [[ $comment == *"(answer y, y)"* ]] && input=$scratch/answers && printf 'y\ny\n' >"$input"
    want=0
    if [[ $comment =~ exit\ status\ ([0-9]+) ]]; then want=${BASH_REMATCH[1]}
    elif [[ $command =~ (^|\ )\./run($|\ ) && $input == /dev/null ]]; then want=25
    fi
    (cd "$scratch" && bash -c "$command") <"$input" >"$scratch/out" 2>"$scratch/err"
    status=$?
    ran=$((ran + 1))
    echo "ran ($status): $line"
    for path in $unbuilt; do
        echo "  FAILED: $path is not built by ./run (its target $run_target)"
        fail=1
    done
    if [ "$status" -ne "$want" ]; then
        echo "  FAILED: exit status $status, not $want; its output:"
        sed 's/^/    /' "$scratch/out" "$scratch/err" | tail -n 30
        fail=1
    fi
    for check in "${output_checks[@]}"; do
        IFS='|' read -r part stream text <<<"$check"
        [[ $line == *"$part"* ]] || continue
        check_used[$check]=1
        sign=${text:0:1} text=${text:1}
        if grep -qF -- "$text" "$scratch/$stream"; then found=+; else found=-; fi
        if [ "$found" != "$sign" ]; then
            echo "  FAILED: standard $stream $([ "$sign" = + ] && echo lacks || echo holds) \"$text\""
            fail=1
        fi
    done
done < <(awk '/^```/ { fenced = !fenced; next } !fenced && /^    [^ ]/ { print substr($0, 5) }' "$source_dir/README.md")

for check in "${output_checks[@]}"; do
    if [ -z "${check_used[$check]:-}" ]; then
        echo "FAILED: no README command holds \"${check%%|*}\" any more; change the check"
        fail=1
    fi
done
[ "$ran" -gt 0 ] || { echo "FAILED: no command found in the README"; fail=1; }
exit $fail
