# -*- coding: utf-8 -*-
# The documentation of an action that runs on the controller
# (plugins/action/update.py): nothing of it runs on the server.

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
