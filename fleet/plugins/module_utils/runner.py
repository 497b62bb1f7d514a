# -*- coding: utf-8 -*-
# Running kelvane-flash-update once with its answers given on standard input,
# running kelvane-prom, and the survey every module starts with: the boards
# as `kelvane-prom list --json` gives them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import subprocess

from ansible_collections.kelvane.flash.plugins.module_utils import boards as board_list
from ansible_collections.kelvane.flash.plugins.module_utils import listing

# Where the programs are looked for besides PATH (an install puts them under
# the prefix's sbin).
PROGRAM_DIRS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/opt/kelvane/bin"]

# The options that name the programs (plugins/doc_fragments).
PROGRAM_OPTION = {"type": "str", "default": "kelvane-flash-update"}
PROM_OPTION = {"type": "str", "default": "kelvane-prom"}

# The answers: the update says y to both questions; a run declined at the
# first writes nothing.
DECLINE = b"n\n"
CONFIRM = b"y\ny\n"


def _text(data):
    # Header bytes the program prints as they are (an erased name is six
    # 0xFF bytes) are kept as escapes, so every result is valid text.
    return data.decode("utf-8", "backslashreplace")


def find_program(module, name):
    """A program's path: name itself when it holds a slash, else looked up."""
    if "/" in name:
        if not os.access(name, os.X_OK):
            module.fail_json(msg="%s: not an executable file" % name)
        return name
    return module.get_bin_path(name, required=True, opt_dirs=PROGRAM_DIRS)


def _c_locale():
    """This process's environment for a program run in the C locale (the
    texts parsed are the untranslated ones)."""
    env = dict(os.environ)
    for name in ("LANGUAGE", "LC_MESSAGES", "LANG"):
        env.pop(name, None)
    env["LC_ALL"] = "C"
    return env


def run_program(argv, answers, timeout=None):
    """Runs the program with answers on its standard input, in the C locale.

    Both output streams go to one pipe, so the transcript holds every
    diagnostic where the program printed it: beside the board and the step
    it was about. Returns rc, the transcript and whether the run timed out.
    A timeout (seconds) ends a run that takes longer with SIGKILL; it is
    given only for runs that write nothing.
    """
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=_c_locale(), close_fds=True)
    timed_out = False
    try:
        output = proc.communicate(answers, timeout=timeout)[0]
    except subprocess.TimeoutExpired:
        timed_out = True
        proc.kill()
        output = proc.communicate()[0]
    return {"rc": proc.returncode, "timed_out": timed_out, "transcript": _text(output)}


def run_prom(argv, timeout=None):
    """Runs kelvane-prom with nothing on its standard input, in the C locale,
    its output streams apart. Returns rc, out, err and whether it timed out
    (a timeout only for commands that write nothing)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=_c_locale(), close_fds=True)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        proc.kill()
        out, err = proc.communicate()
    return {"rc": proc.returncode, "timed_out": timed_out, "out": _text(out), "err": _text(err)}


def prom_failure(run):
    """kelvane-prom's own words about a run that failed: its lines on
    standard error, or on standard output when it said nothing there."""
    lines = [line.strip() for line in (run["err"] or run["out"]).split("\n") if line.strip()]
    return "; ".join(listing.unique(lines)) or "no message"


def diagnostics(run):
    """The program's own last words in a run: what it printed after its
    listing."""
    return listing.unique(listing.messages(run["transcript"]))


def survey_boards(prom, timeout):
    """The boards as kelvane-prom lists them: (the survey, None), or (None,
    why it failed). A survey is complete only when the listing ran to the
    last board (status 0)."""
    run = run_prom([prom, "list", "--json"], timeout)
    if run["timed_out"]:
        return None, "kelvane-prom did not finish its listing in %s seconds" % timeout
    if run["rc"] != 0:
        if listing.WRONG_PLATFORM in run["out"]:
            return None, "kelvane-prom refuses this machine: %s" % listing.WRONG_PLATFORM
        return None, "kelvane-prom list exited with status %d: %s" % (run["rc"], prom_failure(run))
    try:
        found = board_list.summary(board_list.parse_document(run["out"]))
    except board_list.DocumentError as e:
        return None, "kelvane-prom list --json gave no listing this collection reads (%s)" % e
    found["transcript"] = run["out"] + run["err"]
    return found, None


def survey(module, prom, timeout):
    """The survey of survey_boards; fails the module when there is none."""
    found, why = survey_boards(prom, timeout)
    if found is None:
        module.fail_json(msg=why)
    return found


def board_lines(boards, revisions=None):
    """The diff text of a host: one line per board with its revision;
    revisions (number -> text) replaces the revision of the boards named."""
    revisions = revisions or {}
    return "".join("Board %d (%s): %s\n" % (b["number"], b["type"], revisions.get(b["number"], b["revision"]))
                   for b in boards)
