#!/bin/sh
# install.sh: builds kelvane-flash-update and kelvane-prom from the server
# kit and installs them with the quarlet driver, on the server, as root (@KELVANE_KIT_WIDTH@ kit):
#
#     sh install.sh [-n] [NAME=VALUE ...]
#
# -n prints the commands it would run and runs none, on any machine.
# NAME=VALUE arguments go to make (CC=gcc ARCH=@KELVANE_KIT_GCC_ARCH@,
# LIBINTL=-lintl: see the Makefile). Each command is printed before it runs;
# the first that fails ends the installation. Before it runs any, it
# refuses a machine that is not the server (its platform, uname -i, is not
# VORQ,Ostrel-Server), a user other than root and a kernel of the other
# width. make is the system's, in /usr/ccs/bin, which root's default PATH
# lacks: the script looks there after the PATH.
#
#   1. make: the programs and the message catalogues, in the kit's folder;
#   2. rem_drv quarlet, when the driver is installed already (refused while a
#      board device is open: end the update first);
#   3. the driver into @KELVANE_KIT_MODULE_DIR@ (root, group sys, 0755), the
#      programs into /usr/platform/VORQ,Ostrel-Server/sbin (root, 0500), the
#      catalogues into /usr/lib/locale/LL.UTF-8/LC_MESSAGES (they are
#      UTF-8) and the manual pages into /usr/share/man/man1m (section 1M:
#      the system's administration commands);
#   4. add_drv: the kernel binds the driver to the boards' "quarlet" nodes by
#      name, loads it and attaches every board; each board's device is its
#      minor node /devices/...:N, N the board number in hexadecimal;
#   5. the links /dev/quarlet:N, one to each of those minor nodes.
#
# The links are made here because the system's link generator makes none:
# it links a minor node by its node type, and the driver gives its nodes
# none (ddi_create_minor_node with a null node type). A devlink.tab entry
# would name the nodes by a type too, so the script links what add_drv
# attached, as the system's own links are made: /dev/quarlet:N to
# ../devices/...:N. A board added later gets its link when the script runs
# again.
#
# Written for the system's Bourne shell: no $(...), no local, no [[ ]], no
# ${var#pattern} or ${var%pattern}, no $((...)), no "if !", no test -e.

MODULE_DIR=@KELVANE_KIT_MODULE_DIR@
KERNEL_ISA=@KELVANE_KIT_ISA@
PLATFORM=VORQ,Ostrel-Server
PROGRAM_DIR=/usr/platform/$PLATFORM/sbin
LOCALE_DIR=/usr/lib/locale
MAN_DIR=/usr/share/man/man1m
DOMAIN=VORQ_UXFL_SRVR

usage() {
    echo "usage: sh install.sh [-n] [NAME=VALUE ...]" >&2
    exit 2
}

dry_run=no
if [ "$1" = -n ]; then
    dry_run=yes
    shift
fi
for arg
do
    case $arg in
        *=*) ;;
        *) usage ;;
    esac
done

# run COMMAND ARG...: prints the command as the shell would read it and runs
# it, unless -n; a failure ends the installation.
run() {
    run_line=
    for run_arg
    do
        case $run_arg in
            '' | *[!A-Za-z0-9_./:,=+@%-]*) run_arg="'$run_arg'" ;;
        esac
        run_line="$run_line${run_line:+ }$run_arg"
    done
    echo "$run_line"
    if [ $dry_run = no ]; then
        "$@" || {
            echo "install.sh: failed: $run_line" >&2
            exit 1
        }
    fi
}

# copy FILE DESTINATION MODE [GROUP]: the file installed, owned by root.
copy() {
    run cp "$1" "$2"
    run chown root "$2"
    if [ -n "$4" ]; then
        run chgrp "$4" "$2"
    fi
    run chmod "$3" "$2"
}

kit=`dirname "$0"`
kit=`cd "$kit" && pwd` || exit 1
cd "$kit" || exit 1

if [ $dry_run = no ]; then
    # The kit is for the server only: anywhere else it would go as far as
    # make before the first command failed.
    platform=`uname -i 2>/dev/null`
    if [ "$platform" != "$PLATFORM" ]; then
        echo "install.sh: this kit is for $PLATFORM; this machine's platform (uname -i) is ${platform:-not known} (with -n it prints what it would do)" >&2
        exit 1
    fi
    case `id` in
        'uid=0('*) ;;
        *)
            echo "install.sh: run it as root (with -n it prints what it would do)" >&2
            exit 1
            ;;
    esac
fi
# A module of one width does not load into a kernel of the other.
if isainfo -k >/dev/null 2>&1; then
    kernel_isa=`isainfo -k`
    if [ "$kernel_isa" != "$KERNEL_ISA" ]; then
        echo "install.sh: this kit is for the $KERNEL_ISA kernel; this system runs the $kernel_isa kernel" >&2
        exit 1
    fi
fi

# The system's make, where PATH has none.
case :$PATH: in
    *:/usr/ccs/bin:*) ;;
    *)
        PATH=$PATH:/usr/ccs/bin
        export PATH
        ;;
esac

echo "cd $kit"
run make ${1+"$@"}

if grep '^quarlet[ 	]' /etc/name_to_major >/dev/null 2>&1; then
    run rem_drv quarlet
fi
for link in /dev/quarlet:*
do
    if [ -h "$link" ]; then
        run rm -f "$link"
    fi
done

copy quarlet "$MODULE_DIR/quarlet" 0755 sys
run mkdir -p "$PROGRAM_DIR"
copy kelvane-flash-update "$PROGRAM_DIR/kelvane-flash-update" 0500
copy kelvane-prom "$PROGRAM_DIR/kelvane-prom" 0500
for po in po/*.po
do
    language=`basename "$po" .po`
    run mkdir -p "$LOCALE_DIR/$language.UTF-8/LC_MESSAGES"
    copy "po/$language/$DOMAIN.mo" "$LOCALE_DIR/$language.UTF-8/LC_MESSAGES/$DOMAIN.mo" 0644
done
run mkdir -p "$MAN_DIR"
copy man/kelvane-flash-update.1m "$MAN_DIR/kelvane-flash-update.1m" 0644
copy man/kelvane-prom.1m "$MAN_DIR/kelvane-prom.1m" 0644

run add_drv -m '* 0600 root sys' quarlet

if [ $dry_run = yes ]; then
    echo "# then, for every minor node /devices/PATH:N of quarlet that add_drv attached:"
    echo "ln -s ../devices/PATH:N /dev/quarlet:N"
    exit 0
fi
boards=0
for node in `find /devices -type c -name 'quarlet@*:*' -print`
do
    minor=`expr "$node" : '.*:\([^:/]*\)$'`
    run ln -s "..$node" "/dev/quarlet:$minor"
    boards=`expr $boards + 1`
done
if [ $boards -eq 0 ]; then
    echo "install.sh: add_drv attached no board: no minor node of quarlet under /devices" >&2
    exit 1
fi
echo "install.sh: $boards board devices /dev/quarlet:N; run $PROGRAM_DIR/kelvane-flash-update to update them"
