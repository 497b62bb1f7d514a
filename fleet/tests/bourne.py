# -*- coding: utf-8 -*-
# The check that a script is one for the servers' Bourne shell: the patterns
# of the project's tests/support/not-bourne.ere (what that shell lacks, which
# the server kit's install.sh is held to as well), from the source tree, the
# file KELVANE_NOT_BOURNE names. The collection itself needs none of it.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re

PATTERN_FILE = os.environ.get("KELVANE_NOT_BOURNE", "")


def patterns(path=PATTERN_FILE):
    """The patterns of a pattern file: its lines but the comments (#) and blank ones."""
    with open(path) as f:
        return [line for line in f.read().split("\n") if line and not line.startswith("#")]


def _compiled():
    if not PATTERN_FILE:
        return None
    return re.compile("|".join("(?:%s)" % p for p in patterns()))


_NOT_BOURNE = _compiled()


def lacking(script):
    """The lines of script ("N:line", N from 1, as grep -n prints them) that
    use what the Bourne shell lacks; none when KELVANE_NOT_BOURNE names no
    pattern file."""
    if _NOT_BOURNE is None:
        return []
    return ["%d:%s" % (n, line) for n, line in enumerate(script.split("\n"), 1) if _NOT_BOURNE.search(line)]
