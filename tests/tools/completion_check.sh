#!/bin/bash
# Completes kelvane-sim command lines with the installed completion file, as
# bash would at a TAB: commands, options, example names and board names.
# Arguments: the completion file, the tool, and the emulator words (if any).
set -u
completion=$1
tool=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The tool as the command word: a wrapper, so a cross build's emulator runs it.
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$tool" >"$scratch/kelvane-sim"
chmod +x "$scratch/kelvane-sim"
"$scratch/kelvane-sim" create "$scratch/m" --example write-protected >/dev/null || exit 1

source "$completion"
failed=0
# expect WANTED WORD...: completing the words (the last one being typed)
# offers exactly WANTED.
expect() {
    local wanted=$1
    shift
    COMP_WORDS=("$scratch/kelvane-sim" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _kelvane_sim
    local got="${COMPREPLY[*]}"
    if [[ "$got" != "$wanted" ]]; then
        echo "completing '$*': got '$got', wanted '$wanted'"
        failed=1
    fi
}

expect "create show reset diff export console examples --help --version" ""
expect "create console" c
expect "--json" show --j
expect "--from --example --help" create x --
expect "write-protected wrong-platform" create x --example w
expect "board-0 board-3 board-6" export "$scratch/m" ""
expect "board-3" export "$scratch/m" board-3
expect "board-3" export --force "$scratch/m" board-3
expect "--force" export --f
exit $failed
