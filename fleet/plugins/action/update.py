# -*- coding: utf-8 -*-
# kelvane.flash.update on the controller (its documentation:
# plugins/modules/update.py): the survey, then kelvane-flash-update with its
# answers, through the connection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.kelvane.flash.plugins.plugin_utils import action
from ansible_collections.kelvane.flash.plugins.plugin_utils import boards as board_list
from ansible_collections.kelvane.flash.plugins.plugin_utils import listing, runner

UNKNOWN_IMAGE = "(the carried image of its board type)"


def board_message(board):
    """One board left by a failed update, for the action's message."""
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


class ActionModule(action.ServerAction):

    ARGUMENT_SPEC = {
        "program": runner.PROGRAM_OPTION,
        "prom_program": runner.PROM_OPTION,
        "root": runner.ROOT_OPTION,
        "nvram_report": {"type": "bool", "default": True},
        "report_only": {"type": "bool", "default": False},
        "force": {"type": "bool", "default": False},
        "survey_timeout": {"type": "int", "default": 600},
    }

    def act(self, server):
        program = self.params["program"]
        # The survey finds both programs on the server before anything is judged.
        found = self.survey(server, self.params["prom_program"], self.params["survey_timeout"], also=[program])
        needing = found["boards_to_update"]
        force = self.params["force"]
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
            return dict(result, status="nothing to do", msg="every board holds the carried revision")

        if self.check_mode or self.params["report_only"]:
            writes, msg = prediction(found, force)
            predicted = dict((b["number"], b["carried"]["revision"]) for b in found["boards"] if b["number"] in writes)
            for b in found["boards"]:
                if b["action"] == board_list.WRITE_PROTECTED:
                    predicted[b["number"]] = "(write-protected: not updated)"
            result["boards_would_update"] = writes
            result["changed"] = self.check_mode and bool(writes)
            result["diff"] = {"before_header": "boards (now)", "after_header": "boards (after the update)",
                              "before": before, "after": runner.board_lines(found["boards"], predicted)}
            if not found["write_enabled"]:
                self.warn("no board is write-enabled: the update would stop at its write-protect check")
            return dict(result, status="would update", msg=msg)

        if not found["write_enabled"]:
            raise action.Failure("no board is write-enabled: the update would write nothing (boards %s are "
                                 "write-protected)" % ", ".join(map(str, found["boards_write_protected"])),
                                 status="failed", **result)

        run = runner.run_program(server, program, ["-w"] if self.params["nvram_report"] else [], runner.CONFIRM)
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
            raise action.Failure(msg, status="failed", **result)

        msg = "updated boards %s" % ", ".join(map(str, updated)) if updated else "no board was updated"
        for b in left:
            self.warn("board %s (%s) was passed over: %s" % (b["number"], b["type"], b["outcome"]))
        if left:
            msg += "; passed over: %s" % ", ".join("%s (%s)" % (b["number"], b["outcome"]) for b in left)
        return dict(result, status="updated", msg=msg)
