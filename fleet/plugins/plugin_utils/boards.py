# -*- coding: utf-8 -*-
# The boards of a server as kelvane-prom lists them (`kelvane-prom list
# --json`, its manual page gives the document), turned into the records the
# modules return and the report keeps.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

NO_VALID_CODE = "(No valid code in this PROM)"
NO_SECOND_SECTION = "(no second section)"

# What an update would do with a board, as kelvane-prom names it.
UPDATE = "update"
CURRENT = "current"
NO_IMAGE = "no-image"
WRITE_PROTECTED = "write-protected"
DUPLICATE = "duplicate"

# The actions that mean the board does not hold the carried image: a
# write-protected one needs the update as much, and its update fails.
NEEDING = (UPDATE, WRITE_PROTECTED)


class DocumentError(ValueError):
    """A listing that is not kelvane-prom's document."""


def section_text(section):
    return "%s %s %s" % (section["name"], section["version"], section["date"])


def revision_text(sections):
    """Both sections of a revision as one line: name version date, twice."""
    if sections is None:
        return NO_VALID_CODE
    parts = [section_text(sections["first"]) if sections.get("first") else NO_SECOND_SECTION,
             section_text(sections["second"]) if sections.get("second") else NO_SECOND_SECTION]
    return ", ".join(parts)


def section_list(sections):
    """The sections of a revision as a list, first and second; empty for none."""
    if sections is None:
        return []
    return [s for s in (sections.get("first"), sections.get("second")) if s]


def state_of(board):
    """A word for what the board holds, beside the carried image."""
    action = board["action"]
    if action == CURRENT:
        return "current"
    if action == NO_IMAGE:
        return "no carried image"
    if action == DUPLICATE:
        return "duplicate"
    if action == WRITE_PROTECTED:
        return "write-protected"
    if action != UPDATE:
        return "unreadable"
    if board["current"] is None:
        return "no valid code"
    checksums = board.get("checksums") or {}
    if not (checksums.get("first") and checksums.get("second")):
        return "damaged"
    return "outdated"


def board_record(board):
    """One board of the document as the modules return it."""
    for key in ("board", "type", "action"):
        if key not in board:
            raise DocumentError("a board without \"%s\"" % key)
    carried = board.get("carried")
    state = state_of(board)
    return {
        "number": board["board"],
        "type": board["type"],
        "path": board.get("path"),
        "device": board.get("device"),
        "valid": board.get("current") is not None,
        "sections": section_list(board.get("current")),
        "revision": revision_text(board.get("current")) if board["action"] != DUPLICATE else "(not reachable)",
        "checksums": board.get("checksums"),
        "write_enabled": board.get("write_enabled"),
        "carried": None if carried is None else {
            "type": "cpu" if board["type"] == "mem" else board["type"],
            "sections": section_list(carried),
            "revision": revision_text(carried),
        },
        "action": board["action"],
        "state": state,
        # An action this collection does not know is taken to need the
        # update, so that no host is passed over on a guess.
        "needs_update": board["action"] in NEEDING or state == "unreadable",
    }


def parse_document(text):
    """The boards of a listing's text, in the device tree's order."""
    try:
        document = json.loads(text)
    except ValueError as e:
        raise DocumentError("not JSON: %s" % e)
    if not isinstance(document, dict) or not isinstance(document.get("boards"), list):
        raise DocumentError("no list of boards")
    return [board_record(b) for b in document["boards"]]


def carried_images(boards):
    """The carried images the boards' types take, each once, in board order."""
    seen = []
    for b in boards:
        if b["carried"] is not None and b["carried"] not in seen:
            seen.append(b["carried"])
    return seen


def numbers(boards, *actions):
    return [b["number"] for b in boards if b["action"] in actions]


def summary(boards):
    """What the modules return of a survey."""
    needing = [b["number"] for b in boards if b["needs_update"]]
    return {
        "boards": boards,
        "carried": carried_images(boards),
        "boards_to_update": needing,
        "boards_write_protected": numbers(boards, WRITE_PROTECTED),
        "boards_duplicate": numbers(boards, DUPLICATE),
        "up_to_date": not needing,
        "write_enabled": any(b["write_enabled"] is True for b in boards),
    }
