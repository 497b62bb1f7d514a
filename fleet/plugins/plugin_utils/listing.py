# -*- coding: utf-8 -*-
# Reading what kelvane-flash-update prints in an update run: the update walk
# (each board's passes, steps, verdicts and diagnostics), the NVRAM report,
# and its own messages apart from its listing. The boards themselves are
# surveyed with kelvane-prom's JSON document (boards.py), not from this text.
# The program is run in the C locale, so its texts are the untranslated ones
# matched here.
#
# The listing's board lines, which messages() passes over, look like
#   Board  0: CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12
#   Board  3:    unknown (No valid code in this PROM)
# and a carried image's line is the same with ten blanks for "Board NN: ".
# A line may end in a mark the program adds about the PROM (for example
# "(checksum not valid: interrupted update?)").

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re

# The program's board-type descriptions and the type each stands for: the
# listing names the type only through its description.
DESCRIPTION_TYPES = {
    "(unknown)": "unknown",
    "CPU/Memory": "cpu",
    "I/O Type 1": "dual-kort",
    "I/O Type 2": "qpt-kort",
    "I/O Type 3": "dual-pci",
    "I/O Type 4": "dual-kort-mivo+",
    "I/O Type 5": "qpt-kort-mivo+",
}

CURRENT_HEADING = "Current System Board PROM Revisions:"
CARRIED_HEADING = "Available 'Update' Revisions:"
CHECKSUMS = "Verifying Checksums:"
FIRST_PROMPT = "Do you wish to flash update your firmware? y/[n] : "
SECOND_PROMPT = "Are you sure you wish to continue? y/[n] : "
WRONG_PLATFORM = "Wrong platform/architecture."
WRITE_PROTECTED = "FPROM Write Protected: Check Write Enable Jumper or Front Panel Key Switch."
NO_VALID_CODE = "(No valid code in this PROM)"
NVRAM_NOTICE = "**IMPORTANT**"

_DESCRIPTION = "|".join(re.escape(d) for d in DESCRIPTION_TYPES)
# The first section's micro number is printed in two columns, so one or two
# blanks follow it; the second section's is followed by one.
_VALID = re.compile(
    r"^ *(?P<description>" + _DESCRIPTION + r") "
    r"(?P<name1>.*?) (?P<version1>\d+\.\d+\.\d+) +(?P<date1>\d+/\d+/\d+ \d+:\d+) "
    r"(?P<name2>.*?) (?P<version2>\d+\.\d+\.\d+) (?P<date2>\d+/\d+/\d+ \d+:\d+)"
    r"(?: +(?P<mark>\S.*?))? *$")
_NO_VALID = re.compile(r"^ *(?P<type>\S+) " + re.escape(NO_VALID_CODE) + r"(?: +(?P<mark>\S.*?))? *$")
_BOARD = re.compile(r"^Board +(?P<number>-?\d+): (?P<rest>.*)$")
_UPDATING = re.compile(r"^Updating Board (?P<number>-?\d+): Type '(?P<type>.*)' \(PromID=(?P<id>[0-9a-f]+)\)$")
# A step line: the pass number, the step, one dot per 16 KiB and the
# verdict; a diagnostic may come between the dots and the verdict.
_STEP_START = re.compile(r"^(?P<count>\d+) (?P<step>Erasing|Verifying Erase|Programming|Verifying Program) +")
_VERDICT = re.compile(r"^[ .]*(?P<verdict>Done|Failed)\. *$")
_PASSED_OVER = re.compile(r"^(?P<kind>Unknown|Unsupported) board (?P<number>-?\d+): type '(?P<type>.*)'$")
_IMAGE_BAD = re.compile(r"^Image is bad for type (?P<type>.*)$")
_NOT_UPDATED = re.compile(r"\bBoard (?P<number>-?\d+) was not updated\b")
# A second board with a number already updated in the walk is passed over
# with a diagnostic only; a walk that ends early says so after the last board
# it reached, which that board does not own.
_SAME_NUMBER = re.compile(r"^Board (?P<number>-?\d+) at (?P<path>\S+) is passed over\b")
_WALK_ENDED = re.compile(r"^Board enumeration ended\b")


def revision_text(sections):
    """The two sections of a revision as one line: name version date, twice."""
    return ", ".join("%s %s %s" % (s["name"], s["version"], s["date"]) for s in sections)


def parse_revision(text):
    """The revisions of one listing line after its prefix, or None when the
    line is neither a valid image's nor one without valid code."""
    m = _VALID.match(text)
    if m:
        sections = [{"name": m.group("name%d" % i), "version": m.group("version%d" % i),
                     "date": m.group("date%d" % i)} for i in (1, 2)]
        description = m.group("description")
        return {"description": description, "type": DESCRIPTION_TYPES[description], "valid": True,
                "sections": sections, "revision": revision_text(sections), "mark": m.group("mark")}
    m = _NO_VALID.match(text)
    if m:
        return {"description": None, "type": m.group("type"), "valid": False, "sections": [],
                "revision": NO_VALID_CODE, "mark": m.group("mark")}
    return None


def _lines(text):
    return text.split("\n")


def parse_nvram(transcript):
    """The customised NVRAM variables of the report a run with -w printed:
    a list of {name, default, current}."""
    settings = []
    if NVRAM_NOTICE not in transcript:
        return settings
    entry = None
    for line in _lines(transcript[transcript.index(NVRAM_NOTICE):]):
        if line.startswith(SECOND_PROMPT):
            break
        if line.startswith("Name: "):
            entry = {"name": line[len("Name: "):], "default": None, "current": None}
            settings.append(entry)
        elif entry is not None and line.startswith("  Default: "):
            entry["default"] = line[len("  Default: "):]
        elif entry is not None and line.startswith("  Current: "):
            entry["current"] = line[len("  Current: "):]
    return settings


# A board whose verification fails reports every byte that differs: the
# diagnostics kept for one board are bounded, the rest only counted (the
# transcript holds them all).
MAX_DIAGNOSTICS = 200


def _board_entry(number, board_type, outcome):
    return {"number": number, "type": board_type, "outcome": outcome, "passes": 0, "steps": [],
            "diagnostics": [], "diagnostics_more": 0}


def parse_update(transcript, listed):
    """The update walk of a run that was answered y twice.

    transcript: both output streams as the program printed them; listed:
    the boards of the run's listing, in walk order. Returns {"boards": [...],
    "diagnostics": [...]}: each board the walk reached with its number, type,
    outcome ("updated", "not updated", "unknown type", "unsupported", "image
    bad", "passed over" for a second board of one number), its steps and the
    diagnostics printed while it was being updated (a diagnostic interrupts a
    progress line where it came); diagnostics printed before the first board,
    and the end of a walk that ended early, go to "diagnostics".
    """
    at = transcript.find(SECOND_PROMPT)
    boards = []
    general = []
    if at < 0:
        return {"boards": boards, "diagnostics": general}
    order = [b["number"] for b in listed]
    place = [0]

    def reached(number):
        # Boards are walked in listing order: keep the place, so that a line
        # naming no number ("Image is bad") falls to the next board.
        if number is None:
            number = order[place[0]] if place[0] < len(order) else None
            place[0] += 1
        elif number in order[place[0]:]:
            place[0] = order.index(number, place[0]) + 1
        return number

    step = None
    for line in transcript[at + len(SECOND_PROMPT):].split("\n"):
        for piece in line.split("\r"):
            m = _UPDATING.match(piece)
            if m:
                board = _board_entry(reached(int(m.group("number"))), m.group("type"), "not updated")
                board["prom_id"] = m.group("id")
                boards.append(board)
                step = None
                continue
            m = _PASSED_OVER.match(piece)
            if m:
                outcome = "unknown type" if m.group("kind") == "Unknown" else "unsupported"
                boards.append(_board_entry(reached(int(m.group("number"))), m.group("type"), outcome))
                step = None
                continue
            m = _IMAGE_BAD.match(piece)
            if m:
                boards.append(_board_entry(reached(None), m.group("type"), "image bad"))
                step = None
                continue
            m = _STEP_START.match(piece)
            if m and boards and "prom_id" in boards[-1]:
                step = {"pass": int(m.group("count")), "step": m.group("step"), "verdict": None}
                boards[-1]["steps"].append(step)
                boards[-1]["passes"] = step["pass"]
                piece = piece[m.end():]
            m = _VERDICT.match(piece)
            if m and step is not None and step["verdict"] is None:
                step["verdict"] = m.group("verdict")
                if step["step"] == "Verifying Program" and step["verdict"] == "Done":
                    boards[-1]["outcome"] = "updated"
                continue
            text = piece.lstrip(" .").strip()
            if not text:
                continue
            m = _SAME_NUMBER.match(text)
            if m:
                board = _board_entry(int(m.group("number")), None, "passed over")
                board["diagnostics"].append(text)
                boards.append(board)
                step = None
                continue
            if _WALK_ENDED.match(text):
                general.append(text)
                continue
            m = _NOT_UPDATED.search(text)
            owner = None
            if m:
                for board in boards:
                    if board["number"] == int(m.group("number")) and "prom_id" in board:
                        owner = board
                if owner is not None:
                    owner["outcome"] = "not updated"
            elif boards:
                owner = boards[-1]
            if owner is None:
                general.append(text)
            elif len(owner["diagnostics"]) < MAX_DIAGNOSTICS:
                owner["diagnostics"].append(text)
            else:
                owner["diagnostics_more"] += 1
    for board in boards:
        if board["type"] is None:
            # A second board of one number is the later one listed.
            same = [b["type"] for b in listed if b["number"] == board["number"]]
            board["type"] = same[-1] if same else None
    return {"boards": boards, "diagnostics": general}


def messages(transcript):
    """The lines of a run that are neither its listing nor its questions:
    the program's own messages (a diagnostic, an abort, a checksum verdict
    other than Okay)."""
    found = []
    for line in transcript.split("\n"):
        line = line.replace("\r", "")
        for prompt in (FIRST_PROMPT, SECOND_PROMPT):
            if line.startswith(prompt):
                line = line[len(prompt):]
        text = line.strip()
        if (not text or text in (CURRENT_HEADING, CARRIED_HEADING) or set(text) == {"-"}
                or _BOARD.match(line) or (line.startswith(" " * 10) and parse_revision(line))
                or text == CHECKSUMS + " Okay"):
            continue
        found.append(text)
    return found


def unique(texts, limit=10):
    """The texts in order, each once, a repeated one with its count; at most
    limit of them, then how many more there were."""
    counts = {}
    order = []
    for t in texts:
        if t not in counts:
            order.append(t)
            counts[t] = 0
        counts[t] += 1
    shown = [t if counts[t] == 1 else "%s (%d times)" % (t, counts[t]) for t in order[:limit]]
    if len(order) > limit:
        shown.append("and %d other messages" % (len(order) - limit))
    return shown
