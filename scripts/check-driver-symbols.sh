#!/bin/sh
# check-driver-symbols.sh NM OBJECT ALLOW-LIST
#
# Passes when every symbol OBJECT leaves undefined is one the kernel
# provides: a name on ALLOW-LIST (one a line, '#' starts a comment). A name
# matches either as the object spells it (mangled) or demangled without its
# parameter list ("plat::flash_read8"), so the list reads like the platform
# layer's declarations. Anything else (a C library call, operator new, a
# libgcc helper, a sanitizer hook) would not resolve when the kernel loads the
# module, and fails the check with the offending names.
set -eu
if [ $# -ne 3 ]; then
    echo "usage: $0 NM OBJECT ALLOW-LIST" >&2
    exit 2
fi
nm=$1 object=$2 allow=$3
[ -f "$object" ] || { echo "$object: no such object" >&2; exit 2; }
[ -f "$allow" ] || { echo "$allow: no such allow-list" >&2; exit 2; }

allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e 's/^[[:space:]]*//' "$allow" | grep -v '^$' || true)
undefined=$("$nm" -u "$object" | awk '{ print $NF }' | sort -u)

bad=""
count=0
for sym in $undefined; do
    count=$((count + 1))
    plain=$(printf '%s\n' "$sym" | c++filt | sed 's/(.*//')
    if printf '%s\n' "$allowed" | grep -qxF -e "$sym" -e "$plain"; then
        continue
    fi
    [ "$plain" = "$sym" ] && plain="" || plain="  ($plain)"
    bad="$bad
    $sym$plain"
done

if [ -n "$bad" ]; then
    echo "$object: undefined symbols outside the platform layer:$bad" >&2
    echo "(allowed names: $allow)" >&2
    exit 1
fi
echo "$object: $count undefined symbols, all on $allow"
