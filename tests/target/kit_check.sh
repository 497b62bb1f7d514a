#!/usr/bin/env bash
# kit_check.sh CMAKE BINARY_DIR WIDTH SCRATCH MAKE CC NM
#
# The server kit of the target build in BINARY_DIR (WIDTH sparc64 or
# sparc32), staged with `CMAKE --install BINARY_DIR --prefix SCRATCH/stage`
# as the README says, checked as the server's build host would take it:
# - exactly the files of kit-files.txt, and nothing else;
# - `make -n` (this machine's make, MAKE) prints kit-make.txt and
#   `sh install.sh -n` prints kit-install.txt, byte for byte, with the
#   kit's width and the stage's path put in, and runs nothing; the make
#   variables given to install.sh reach make, quoted as the shell reads them;
# - install.sh run for real among stand-ins for the system's commands: it
#   removes an installed driver first, links each board's minor node as
#   /dev/quarlet:N, and runs exactly the commands it prints, with the
#   system's make folder /usr/ccs/bin on the PATH; it refuses, before it runs
#   any, a machine of another platform (uname -i: a stand-in's, and this
#   machine's own), a user other than root, a kernel of the other width and
#   an argument that is no make variable; nothing of it changes the kit;
# - the Makefile's catalogue rule compiles the catalogue (this machine's
#   msgfmt, when there is one);
# - install.sh uses nothing the system's Bourne shell lacks
#   (tests/support/not-bourne.ere), the Makefile nothing POSIX make lacks;
# - the host side completes the program: host/process.c, host/files.c and
#   target/machine.c, compiled by the Makefile's own rules with this
#   build's C compiler CC in gcc's C89 dialect against the server's
#   interfaces (server_cc.sh, server-include/), linked with the program
#   object into one relocatable object, define every function of
#   platform/host.h and leave none of them undefined (NM);
# - the manual pages are in section 1M and say nothing of the simulated
#   server.
# Exit 77 when there is no make.
set -uo pipefail
cmake=$1 binary_dir=$2 width=$3 scratch=$4 make=$5 cc=$6 nm=$7
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$make" ] || { echo "skipped: no make on this machine"; exit 77; }

# The kit's width as its Makefile and install.sh have it.
case $width in
    sparc64) arch=-xarch=v9 module_dir=/kernel/drv/sparcv9 isa=sparcv9 bits=-m64 ;;
    sparc32) arch=-xarch=v8plus module_dir=/kernel/drv isa=sparc bits=-m32 ;;
    *) echo "FAILED: unknown width $width"; exit 1 ;;
esac

fail=0
failed() {
    echo "FAILED: $*"
    fail=1
}
# same NAME EXPECTED ACTUAL: the two files are byte for byte the same.
same() {
    cmp -s "$2" "$3" || { failed "$1 differs from the expected (- expected, + actual):"; diff -u "$2" "$3" | tail -n +3; }
}
# listing DIR: every file and folder under DIR, folders with a slash.
listing() {
    (cd "$1" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)
}
# expected FILE: FILE with the kit's width and the stage's path put in.
expected() {
    sed -e "s|{ARCH}|$arch|g" -e "s|{MODULE_DIR}|$module_dir|g" -e "s|{STAGE}|$stage|g" "$here/$1"
}

rm -rf "$scratch"
mkdir -p "$scratch"
stage=$scratch/stage
"$cmake" --install "$binary_dir" --prefix "$stage" >"$scratch/install.log" 2>&1 ||
    { failed "cmake --install failed:"; cat "$scratch/install.log"; exit 1; }

listing "$stage" >"$scratch/files"
same "the staged kit's files" "$here/kit-files.txt" "$scratch/files"

# The commands. Nothing of this build's environment may reach make.
unset MAKEFLAGS MAKELEVEL MFLAGS MAKEFILES GNUMAKEFLAGS
(cd "$stage" && "$make" -n) >"$scratch/make.out" 2>&1
expected kit-make.txt >"$scratch/make.expected"
same "make -n" "$scratch/make.expected" "$scratch/make.out"

# install.sh runs among stand-ins for the system's commands: each records
# its command line in $scratch/ran and does nothing (make also its PATH, in
# $scratch/make-path), but for id (root, or not: STUB_UID), isainfo (the
# kernel's instruction set: STUB_ISA), grep (the driver installed already,
# or not: STUB_INSTALLED), find (two boards' minor nodes under /devices) and
# uname (the platform: STUB_PLATFORM), which is apart, in $platform_stub.
stubs=$scratch/stubs platform_stub=$scratch/platform-stub
mkdir -p "$stubs" "$platform_stub"
for c in make cp chown chgrp chmod mkdir rm rem_drv add_drv ln; do
    printf '#!/bin/sh\necho %s "$@" >>"%s"\n' "$c" "$scratch/ran" >"$stubs/$c"
done
printf 'echo "$PATH" >"%s"\n' "$scratch/make-path" >>"$stubs/make"
printf '#!/bin/sh\necho "uid=$STUB_UID gid=0(root)"\n' >"$stubs/id"
printf '#!/bin/sh\n[ "$1" = -k ] && echo "$STUB_ISA"\n' >"$stubs/isainfo"
printf '#!/bin/sh\n[ "$STUB_INSTALLED" = yes ]\n' >"$stubs/grep"
printf '#!/bin/sh\necho /devices/zdv@0,0/quarlet@0,0:0\necho /devices/zdv@a,0/quarlet@a,0:a\n' >"$stubs/find"
printf '#!/bin/sh\n[ "$1" = -i ] && echo "$STUB_PLATFORM"\n' >"$platform_stub/uname"
chmod +x "$stubs"/* "$platform_stub"/*
# installs NAME STATUS DIR ARG...: runs sh install.sh ARG... in DIR among the
# stand-ins, into $scratch/NAME.out; it must end with STATUS. With
# REAL_UNAME=yes, uname is this machine's.
installs() {
    local name=$1 want=$2 dir=$3 status path=$stubs:$platform_stub:$PATH
    shift 3
    [ "${REAL_UNAME-}" = yes ] && path=$stubs:$PATH
    rm -f "$scratch/ran"
    (cd "$dir" && PATH=$path sh "$stage/install.sh" "$@") >"$scratch/$name.out" 2>&1
    status=$?
    [ "$status" -eq "$want" ] || failed "install.sh $* ($name): exit status $status, not $want: $(cat "$scratch/$name.out")"
}
# ran_nothing NAME: the run NAME ran no command.
ran_nothing() {
    [ ! -e "$scratch/ran" ] || failed "install.sh ($1) ran commands: $(cat "$scratch/ran")"
}
export STUB_UID='0(root)' STUB_ISA=$isa STUB_INSTALLED=no STUB_PLATFORM=VORQ,Ostrel-Server

installs dry 0 "$stage" -n
expected kit-install.txt >"$scratch/dry.expected"
same "sh install.sh -n" "$scratch/dry.expected" "$scratch/dry.out"
ran_nothing dry

# From another folder, with make variables: the same commands, make given them.
installs args 0 "$scratch" -n CC=gcc 'ARCH=-m32 -mcpu=v9' LIBINTL=-lintl
sed "s|^make\$|make CC=gcc 'ARCH=-m32 -mcpu=v9' LIBINTL=-lintl|" "$scratch/dry.expected" >"$scratch/args.expected"
same "sh install.sh -n NAME=VALUE..." "$scratch/args.expected" "$scratch/args.out"
ran_nothing args

# For real, the driver installed already: it goes first; then every board's
# minor node gets its link; what ran is what was printed.
STUB_INSTALLED=yes installs real 0 "$stage"
sed -e '/^make$/a rem_drv quarlet' -e '/^# then,/,$d' "$scratch/dry.expected" >"$scratch/real.expected"
cat >>"$scratch/real.expected" <<'LINKS'
ln -s ../devices/zdv@0,0/quarlet@0,0:0 /dev/quarlet:0
ln -s ../devices/zdv@a,0/quarlet@a,0:a /dev/quarlet:a
install.sh: 2 board devices /dev/quarlet:N; run /usr/platform/VORQ,Ostrel-Server/sbin/kelvane-flash-update to update them
LINKS
same "sh install.sh" "$scratch/real.expected" "$scratch/real.out"
sed -e '1d' -e '$d' -e "s/'//g" "$scratch/real.out" >"$scratch/real.ran"
same "the commands sh install.sh ran" "$scratch/real.ran" "$scratch/ran"
# The system's make is in /usr/ccs/bin, which root's default PATH lacks.
case :$(cat "$scratch/make-path" 2>/dev/null): in
    *:/usr/ccs/bin:*) ;;
    *) failed "install.sh ran make with a PATH without /usr/ccs/bin: $(cat "$scratch/make-path" 2>/dev/null)" ;;
esac

# Refused before anything runs: a machine of another platform, named (a
# stand-in's, and this one's own, as root); not root; a kernel of the other
# width; an argument that is no make variable.
STUB_PLATFORM=mivo+ installs platform 1 "$stage"
grep -qF "this kit is for VORQ,Ostrel-Server; this machine's platform (uname -i) is mivo+" "$scratch/platform.out" ||
    failed "install.sh on another platform: $(cat "$scratch/platform.out")"
ran_nothing platform
here_platform=$(uname -i 2>/dev/null)
REAL_UNAME=yes installs here 1 "$stage"
grep -qF "this machine's platform (uname -i) is ${here_platform:-not known}" "$scratch/here.out" ||
    failed "install.sh on this machine: $(cat "$scratch/here.out")"
ran_nothing here
STUB_UID='100(kort)' installs user 1 "$stage"
ran_nothing user
STUB_ISA=other installs kernel 1 "$stage"
grep -qF "this kit is for the $isa kernel; this system runs the other kernel" "$scratch/kernel.out" ||
    failed "install.sh on another kernel: $(cat "$scratch/kernel.out")"
ran_nothing kernel
installs bad 2 "$stage" -n -x
grep -qx 'usage: sh install.sh \[-n\] \[NAME=VALUE ...\]' "$scratch/bad.out" ||
    failed "sh install.sh -n -x: no usage line: $(cat "$scratch/bad.out")"

listing "$stage" >"$scratch/files.after"
same "the kit after the -n runs" "$scratch/files" "$scratch/files.after"

# The catalogue rule for real, in a copy of the kit.
if command -v msgfmt >/dev/null; then
    cp -R "$stage" "$scratch/copy"
    (cd "$scratch/copy" && "$make" catalogues MSGFMT='msgfmt --check') >"$scratch/catalogues.out" 2>&1 ||
        { failed "make catalogues:"; cat "$scratch/catalogues.out"; }
    for po in "$stage"/po/*.po; do
        language=$(basename "$po" .po)
        [ -s "$scratch/copy/po/$language/VORQ_UXFL_SRVR.mo" ] || failed "make catalogues made no po/$language/VORQ_UXFL_SRVR.mo"
    done
fi

# code FILE: FILE without its comment lines.
code() {
    grep -v '^[[:space:]]*#' "$1"
}
# not_bourne: the lines of standard input (N:line) that use what the
# system's Bourne shell lacks: the patterns of tests/support/not-bourne.ere,
# which the collection's scripts are held to as well (its cases are checked
# by fleet_listing, with this grep -E and with Python's re).
not_bourne_patterns=$(grep -v -e '^#' -e '^$' "$here/../support/not-bourne.ere")
[ -n "$not_bourne_patterns" ] || failed "tests/support/not-bourne.ere: no patterns"
not_bourne() {
    grep -nE -e "$not_bourne_patterns"
}
sh -n "$stage/install.sh" || failed "install.sh: the shell cannot read it"
bourne=$(code "$stage/install.sh" | not_bourne)
[ -z "$bourne" ] || failed "install.sh: not for the Bourne shell: $bourne"
[ "$(code "$stage/Makefile" | grep -v '^$' | head -n 1)" = ".POSIX:" ] ||
    failed "Makefile: its first line that is not a comment is not .POSIX:"
gnu=$(code "$stage/Makefile" |
    grep -nE ':=|\?=|\+=|!=|^-?include[[:space:]]|^(ifeq|ifneq|ifdef|ifndef|else|endif|define|endef|export|override|vpath)\b|\$\((shell|wildcard|patsubst|subst|foreach|call|filter|filter-out|notdir|addprefix|addsuffix|dir|basename|if|or|and|eval|origin|info|error|warning)[[:space:]]|\$[\^+<*]|%|^\.PHONY')
[ -z "$gnu" ] || failed "Makefile: not POSIX make: $gnu"

# Each program object with its host side, as the Makefile compiles and
# links them: its rules, in a copy of the kit, with gcc in the dialect of
# that year's (gnu89) against the server's interfaces.
objects=$scratch/objects
rm -rf "$objects"
cp -R "$stage" "$objects"
if (cd "$objects" && "$make" CC="sh $here/server_cc.sh $cc" ARCH="$bits" CFLAGS="-O2 -std=gnu89 -Werror" \
    host/process.o host/files.o target/machine.o); then
    "$cc" $bits -nostdlib -r -o "$objects/host.o" "$objects/host/process.o" "$objects/host/files.o" \
        "$objects/target/machine.o" &&
        "$nm" "$objects/host.o" >"$objects/host-symbols"
    for f in $(grep -oE '\bkvh_[a-z0-9_]+\(' "$stage/platform/host.h" | tr -d '(' | sort -u); do
        grep -qE "^[0-9a-f]+ T $f\$" "$objects/host-symbols" || failed "the host side does not define $f of platform/host.h"
    done
    for program in kelvane-flash-update kelvane-prom; do
        if "$cc" $bits -nostdlib -r -o "$objects/$program-linked.o" "$stage/$program.o" "$objects/host.o"; then
            undefined=$("$nm" "$objects/$program-linked.o" | grep -E '^ +U kvh_')
            [ -z "$undefined" ] || failed "$program.o and its host side leave undefined: $undefined"
        else
            failed "$program.o does not link with its host side"
        fi
    done
else
    failed "the host side does not compile"
fi >"$objects/link.log" 2>&1
grep -q FAILED "$objects/link.log" && { cat "$objects/link.log"; fail=1; }

for page in "$stage"/man/kelvane-flash-update.1m "$stage"/man/kelvane-prom.1m; do
    grep -qE '^\.TH [A-Z-]+ 1M ' "$page" || failed "the kit's manual page $(basename "$page") is not in section 1M"
    grep -nE '\((8|1m)\)' "$page" && failed "the kit's manual page $(basename "$page") names a page of a section the system has not"
    simulator=$(grep -niE 'simulat|KELVANE_|kelvane-sim|machine (folder|description)|toml|\[(simulator|server)|\](simulator|server)' "$page")
    [ -z "$simulator" ] || failed "the kit's manual page $(basename "$page") speaks of the simulator: $simulator"
done

exit $fail
