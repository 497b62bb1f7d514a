#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: update
short_description: Update the firmware of a server's system boards with kelvane-flash-update
description:
  - Surveys the boards first (the program run once, declined at its first
    question, as M(kelvane.flash.survey) does). When every board already holds
    the carried revision for its type there is nothing to do and nothing is
    run again.
  - Otherwise runs the program with the answers C(y) and C(y), and with C(-w)
    so that the customised NVRAM variables are in the record, and returns its
    exit status, the boards updated, the boards left and the full transcript.
  - The host fails when the program does not end with status 0; the message
    names each board that was not updated with the program's own diagnostic.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.program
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
      - Run the update even when every board holds the carried revision.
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
    updated.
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
  description: The exit status of the update run (of the survey when nothing was run after it).
  returned: always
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
  description: Numbers of the boards the survey found needing an update.
  returned: always
  type: list
  elements: int
boards:
  description: The boards of the listing, as M(kelvane.flash.survey) returns them.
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
  description: Everything the update run printed, both streams in the order they came (the survey's when nothing ran after it).
  returned: always
  type: str
survey_transcript:
  description: Everything the survey run printed.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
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


def main():
    module = AnsibleModule(
        argument_spec={
            "program": runner.PROGRAM_OPTION,
            "nvram_report": {"type": "bool", "default": True},
            "report_only": {"type": "bool", "default": False},
            "force": {"type": "bool", "default": False},
            "survey_timeout": {"type": "int", "default": 600},
        },
        supports_check_mode=True,
    )
    program = runner.find_program(module, module.params["program"])
    found = runner.survey(module, program, module.params["survey_timeout"])
    survey_run = found["run"]
    needing = found["boards_to_update"]
    # failed is given, or Ansible would take the status 25 of the declined
    # survey for a failure.
    result = {
        "changed": False,
        "failed": False,
        "rc": survey_run["rc"],
        "boards": found["boards"],
        "boards_to_update": needing,
        "boards_updated": [],
        "boards_left": [],
        "nvram": [],
        "transcript": survey_run["transcript"],
        "survey_transcript": survey_run["transcript"],
    }
    before = runner.board_lines(found["boards"])

    if not needing and not module.params["force"]:
        module.exit_json(status="nothing to do", msg="every board holds the carried revision", **result)

    if module.check_mode or module.params["report_only"]:
        # A board without valid code shows no type; the program writes the
        # image of the type its controller reports.
        predicted = dict((b["number"], b["carried"]["revision"] if b["carried"] else UNKNOWN_IMAGE)
                         for b in found["boards"] if b["number"] in needing)
        result["changed"] = module.check_mode and bool(needing)
        result["diff"] = {"before_header": "boards (now)", "after_header": "boards (after the update)",
                          "before": before, "after": runner.board_lines(found["boards"], predicted)}
        if not found["write_enabled"]:
            module.warn("no board is write-enabled: the update would stop at its write-protect check")
        module.exit_json(status="would update", msg="would update boards %s" % ", ".join(map(str, needing)),
                         **result)

    if not found["write_enabled"]:
        module.fail_json(status="failed", msg="no board is write-enabled: %s" % "; ".join(
            runner.diagnostics(survey_run)), **result)

    argv = [program, "-w"] if module.params["nvram_report"] else [program]
    run = runner.run_program(argv, runner.CONFIRM)
    shown = listing.parse_listing(run["transcript"])
    listing.compare(shown)
    listed = shown["boards"] or found["boards"]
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
    carried = dict((c["type"], c["revision"]) for c in shown["carried"] or found["carried"] if c["valid"])
    written = dict((b["number"], carried.get(b["type"], UNKNOWN_IMAGE))
                   for b in walk["boards"] if b["outcome"] == "updated")
    for b in walk["boards"]:
        if b["outcome"] == "not updated":
            written[b["number"]] = "(not updated: its PROM may hold no valid code)"
    result["diff"] = {"before_header": "boards (before)", "after_header": "boards (after)",
                      "before": runner.board_lines(listed),
                      "after": runner.board_lines(listed, written)}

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
