#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: update
short_description: Update the firmware of a server's system boards with kelvane-flash-update
description:
  - Surveys the boards first, as M(kelvane.flash.survey) does (C(kelvane-prom
    list --json)). When no board needs an update there is nothing to do and
    nothing is run.
  - Otherwise runs C(kelvane-flash-update) with the answers C(y) and C(y),
    and with C(-w) so that the customised NVRAM variables are in the record,
    and returns its exit status, the boards updated, the boards left and the
    full transcript.
  - The host fails when the program does not end with status 0; the message
    names each board that was not updated with the program's own diagnostic.
  - Check mode and report-only name the boards the update would write, and
    apart from them the write-protected boards (on which the update would
    fail) and the boards passed over for a number an earlier board has.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.program
  - kelvane.flash.prom
options:
  nvram_report:
    description:
      - Run the program with C(-w), so that it lists the customised NVRAM
        configuration variables (which the update may reset) and they are
        returned in C(nvram).
    type: bool
    default: true
  report_only:
    description:
      - Survey and compare only; write nothing. The result says which boards
        would be updated and C(changed) stays false.
    type: bool
    default: false
  force:
    description:
      - Run the update even when no board needs it (the program writes every
        board it carries an image for); in check mode and report-only, name
        every such board.
    type: bool
    default: false
  survey_timeout:
    description:
      - Seconds the survey's listing may take. The update run itself has no
        time limit, since stopping it would leave a board half written.
    type: int
    default: 600
attributes:
  check_mode:
    support: full
    description: In check mode the survey runs and the module reports the boards it would update; nothing is written.
  diff_mode:
    support: full
    description: Each board's revision before and after (the carried revision for each board updated).
notes:
  - C(changed) is true when the program began to update a board (its PROM may
    have been erased from then on), and in check mode when a board would be
    written.
  - Boards of a type the program carries no image for are passed over by the
    program with status 0; they are listed in C(boards_left) and warned about.
"""

EXAMPLES = r"""
- name: Update the boards that need it
  kelvane.flash.update:
  become: true
  register: update

- name: Only say what would be done
  kelvane.flash.update:
    report_only: true
  become: true
"""

RETURN = r"""
status:
  description: C(updated), C(nothing to do), C(would update) (check mode or report-only) or C(failed).
  returned: always
  type: str
rc:
  description: The exit status of the update run.
  returned: when the update ran
  type: int
boards_updated:
  description: Numbers of the boards the program updated and verified.
  returned: always
  type: list
  elements: int
boards_left:
  description: >-
    The boards not updated: number, type, outcome (C(not updated), C(unknown type),
    C(unsupported), C(image bad), C(passed over) for a second board of one number, C(not reached)),
    passes and the program's diagnostics.
  returned: always
  type: list
  elements: dict
boards_to_update:
  description: Numbers of the boards the survey found needing an update (the write-protected ones among them).
  returned: always
  type: list
  elements: int
boards_would_update:
  description: >-
    In check mode and report-only, the numbers of the boards the update would
    write (with C(force), every board it carries an image for).
  returned: always
  type: list
  elements: int
boards_write_protected:
  description: Numbers of the boards that need an update but are write-protected, so the update would fail on them.
  returned: always
  type: list
  elements: int
boards_duplicate:
  description: Numbers of the boards passed over because an earlier board has their number.
  returned: always
  type: list
  elements: int
boards:
  description: The boards of the survey, as M(kelvane.flash.survey) returns them.
  returned: always
  type: list
  elements: dict
walk:
  description: Every board the update walk reached, with its passes and the verdict of each step.
  returned: when the update ran
  type: list
  elements: dict
nvram:
  description: The customised NVRAM variables the program listed (name, default, current).
  returned: always
  type: list
  elements: dict
transcript:
  description: Everything the update run printed, both streams in the order they came (empty when it did not run).
  returned: always
  type: str
survey_transcript:
  description: What the survey's kelvane-prom printed.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvane.flash.plugins.module_utils import boards as board_list
from ansible_collections.kelvane.flash.plugins.module_utils import listing, runner


UNKNOWN_IMAGE = "(the carried image of its board type)"


def board_message(board):
    """One board left by a failed update, for the module's message."""
    text = "board %s (%s) %s" % (board["number"], board["type"], board["outcome"])
    if board["passes"]:
        text += " after %d pass%s" % (board["passes"], "" if board["passes"] == 1 else "es")
    diagnostics = listing.unique(board["diagnostics"])
    if board["diagnostics_more"]:
        diagnostics.append("and %d more lines" % board["diagnostics_more"])
    return text + (": " + "; ".join(diagnostics) if diagnostics else "")


def left_entry(board):
    return {"number": board["number"], "type": board["type"], "outcome": board["outcome"],
            "passes": board["passes"], "diagnostics": listing.unique(board["diagnostics"]),
            "diagnostics_more": board["diagnostics_more"]}


def prediction(found, force):
    """What the update would do, as the check mode's and report-only's
    message and the boards it would write."""
    boards = found["boards"]
    if force:
        writes = [b["number"] for b in boards if b["action"] in (board_list.UPDATE, board_list.CURRENT)]
    else:
        writes = [b["number"] for b in boards if b["action"] == board_list.UPDATE]
    parts = ["would update boards %s" % ", ".join(map(str, writes))] if writes else ["would update no board"]
    for b in boards:
        if b["action"] == board_list.WRITE_PROTECTED:
            parts.append("board %d (%s) is write-protected: the update would fail on it" % (b["number"], b["type"]))
        elif b["action"] == board_list.DUPLICATE:
            parts.append("board %d (%s) at %s has an earlier board's number: the update would pass it over"
                         % (b["number"], b["type"], b["path"]))
    return writes, "; ".join(parts)


def main():
    module = AnsibleModule(
        argument_spec={
            "program": runner.PROGRAM_OPTION,
            "prom_program": runner.PROM_OPTION,
            "nvram_report": {"type": "bool", "default": True},
            "report_only": {"type": "bool", "default": False},
            "force": {"type": "bool", "default": False},
            "survey_timeout": {"type": "int", "default": 600},
        },
        supports_check_mode=True,
    )
    program = runner.find_program(module, module.params["program"])
    prom = runner.find_program(module, module.params["prom_program"])
    found = runner.survey(module, prom, module.params["survey_timeout"])
    needing = found["boards_to_update"]
    force = module.params["force"]
    result = {
        "changed": False,
        "boards": found["boards"],
        "boards_to_update": needing,
        "boards_would_update": [],
        "boards_write_protected": found["boards_write_protected"],
        "boards_duplicate": found["boards_duplicate"],
        "boards_updated": [],
        "boards_left": [],
        "nvram": [],
        "transcript": "",
        "survey_transcript": found["transcript"],
    }
    before = runner.board_lines(found["boards"])

    if not needing and not force:
        module.exit_json(status="nothing to do", msg="every board holds the carried revision", **result)

    if module.check_mode or module.params["report_only"]:
        writes, msg = prediction(found, force)
        predicted = dict((b["number"], b["carried"]["revision"]) for b in found["boards"] if b["number"] in writes)
        for b in found["boards"]:
            if b["action"] == board_list.WRITE_PROTECTED:
                predicted[b["number"]] = "(write-protected: not updated)"
        result["boards_would_update"] = writes
        result["changed"] = module.check_mode and bool(writes)
        result["diff"] = {"before_header": "boards (now)", "after_header": "boards (after the update)",
                          "before": before, "after": runner.board_lines(found["boards"], predicted)}
        if not found["write_enabled"]:
            module.warn("no board is write-enabled: the update would stop at its write-protect check")
        module.exit_json(status="would update", msg=msg, **result)

    if not found["write_enabled"]:
        module.fail_json(status="failed", msg="no board is write-enabled: the update would write nothing (boards %s "
                         "are write-protected)" % ", ".join(map(str, found["boards_write_protected"])), **result)

    argv = [program, "-w"] if module.params["nvram_report"] else [program]
    run = runner.run_program(argv, runner.CONFIRM)
    listed = found["boards"]
    walk = listing.parse_update(run["transcript"], listed)
    updated = [b["number"] for b in walk["boards"] if b["outcome"] == "updated"]
    reached = set(b["number"] for b in walk["boards"])
    left = [left_entry(b) for b in walk["boards"] if b["outcome"] != "updated"]
    left += [{"number": b["number"], "type": b["type"], "outcome": "not reached", "passes": 0,
              "diagnostics": [], "diagnostics_more": 0} for b in listed if b["number"] not in reached]

    result.update({
        "rc": run["rc"],
        "changed": any("prom_id" in b for b in walk["boards"]),
        "boards_updated": updated,
        "boards_left": left,
        "walk": walk["boards"],
        "nvram": listing.parse_nvram(run["transcript"]),
        "transcript": run["transcript"],
    })
    carried = dict((b["number"], b["carried"]["revision"]) for b in listed if b["carried"])
    written = dict((b["number"], carried.get(b["number"], UNKNOWN_IMAGE))
                   for b in walk["boards"] if b["outcome"] == "updated")
    for b in walk["boards"]:
        if b["outcome"] == "not updated":
            written[b["number"]] = "(not updated: its PROM may hold no valid code)"
    result["diff"] = {"before_header": "boards (before)", "after_header": "boards (after)",
                      "before": before, "after": runner.board_lines(listed, written)}

    if run["rc"] != 0:
        # The boards not updated with their diagnostics first; then what the
        # program said outside a failed board (a walk that ended early is
        # reported after the last board it reached).
        left_behind = ("not updated", "passed over")
        parts = [board_message(b) for b in walk["boards"] if b["outcome"] in left_behind]
        parts += listing.unique(walk["diagnostics"])
        parts += ["board %s: %s" % (b["number"], d) for b in walk["boards"] if b["outcome"] not in left_behind
                  for d in listing.unique(b["diagnostics"])]
        if not walk["boards"]:
            parts += runner.diagnostics(run)
        msg = "kelvane-flash-update exited with status %d: %s" % (run["rc"], "; ".join(parts) or "no message")
        module.fail_json(status="failed", msg=msg, **result)

    msg = "updated boards %s" % ", ".join(map(str, updated)) if updated else "no board was updated"
    for b in left:
        module.warn("board %s (%s) was passed over: %s" % (b["number"], b["type"], b["outcome"]))
    if left:
        msg += "; passed over: %s" % ", ".join("%s (%s)" % (b["number"], b["outcome"]) for b in left)
    module.exit_json(status="updated", msg=msg, **result)


if __name__ == "__main__":
    main()
