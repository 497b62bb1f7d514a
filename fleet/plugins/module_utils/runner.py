# -*- coding: utf-8 -*-
# Running kelvane-flash-update once with its answers given on standard input,
# and the survey every module starts with.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import subprocess

from ansible_collections.kelvane.flash.plugins.module_utils import listing

# Where the program is looked for besides PATH (an install puts it under the
# prefix's bin).
PROGRAM_DIRS = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/opt/kelvane/bin"]

# The option of both modules that names the program (plugins/doc_fragments).
PROGRAM_OPTION = {"type": "str", "default": "kelvane-flash-update"}

# The answers: the survey declines at the first question; the update says y
# to both.
DECLINE = b"n\n"
CONFIRM = b"y\ny\n"

STATUS_DECLINED = 25


def _text(data):
    # Header bytes the program prints as they are (an erased name is six
    # 0xFF bytes) are kept as escapes, so every result is valid text.
    return data.decode("utf-8", "backslashreplace")


def find_program(module, name):
    """The program's path: name itself when it holds a slash, else looked up."""
    if "/" in name:
        if not os.access(name, os.X_OK):
            module.fail_json(msg="%s: not an executable file" % name)
        return name
    return module.get_bin_path(name, required=True, opt_dirs=PROGRAM_DIRS)


def run_program(argv, answers, timeout=None):
    """Runs the program with answers on its standard input, in the C locale
    (the texts parsed are the untranslated ones).

    Both output streams go to one pipe, so the transcript holds every
    diagnostic where the program printed it: beside the board and the step
    it was about. Returns rc, the transcript and whether the run timed out.
    A timeout (seconds) ends a run that takes longer with SIGKILL; it is
    given only for runs that write nothing.
    """
    env = dict(os.environ)
    for name in ("LANGUAGE", "LC_MESSAGES", "LANG"):
        env.pop(name, None)
    env["LC_ALL"] = "C"
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, close_fds=True)
    timed_out = False
    try:
        output = proc.communicate(answers, timeout=timeout)[0]
    except subprocess.TimeoutExpired:
        timed_out = True
        proc.kill()
        output = proc.communicate()[0]
    return {"rc": proc.returncode, "timed_out": timed_out, "transcript": _text(output)}


def diagnostics(run):
    """The program's own last words in a run: what it printed after its
    listing."""
    return listing.unique(listing.messages(run["transcript"]))


def survey(module, program, timeout):
    """Runs the program once, declining at the first question, and reads its
    listing; fails the module when the listing is not complete."""
    run = run_program([program], DECLINE, timeout)
    found = listing.parse_listing(run["transcript"])
    complete = found["checksums"] == "Okay" and (
        (run["rc"] == STATUS_DECLINED and found["asked"]) or (run["rc"] == 1 and found["write_protected"]))
    if not complete:
        if run["timed_out"]:
            why = "did not finish the listing in %s seconds" % timeout
        elif found["wrong_platform"]:
            why = "refuses this machine"
        else:
            why = "exited with status %d before it asked" % run["rc"]
        module.fail_json(msg="kelvane-flash-update %s: %s" % (why, "; ".join(diagnostics(run))),
                         rc=run["rc"], transcript=run["transcript"])
    needing = listing.compare(found)
    return {
        "run": run,
        "boards": found["boards"],
        "carried": found["carried"],
        "checksums": found["checksums"],
        "write_enabled": not found["write_protected"],
        "boards_to_update": needing,
        "up_to_date": not needing,
    }


def board_lines(boards, revisions=None):
    """The diff text of a host: one line per board with its revision;
    revisions (number -> text) replaces the revision of the boards named."""
    revisions = revisions or {}
    return "".join("Board %d (%s): %s\n" % (b["number"], b["type"], revisions.get(b["number"], b["revision"]))
                   for b in boards)
