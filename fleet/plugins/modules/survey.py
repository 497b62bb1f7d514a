# -*- coding: utf-8 -*-
# The documentation of an action that runs on the controller
# (plugins/action/survey.py): nothing of it runs on the server.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: survey
short_description: The firmware on a server's system boards, and what an update would do with each
description:
  - Runs C(kelvane-prom list --json), which reads every board's PROM and
    writes nothing, and returns every board with its number, type, current
    revisions, the health of its PROM, its write enable, the carried image
    for its type and what an update would do with it, as results and as the
    fact C(kelvane_flash).
  - The survey fails when the listing does not end with status 0 (another
    machine, a board enumeration that ended early, a board device held by
    another process), since boards it did not reach would go unjudged.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.prom
options:
  timeout:
    description:
      - Seconds the listing may take before it is stopped and the survey
        fails. The listing writes nothing, so stopping it is safe.
    type: int
    default: 600
attributes:
  check_mode:
    support: full
    description: The survey writes nothing; it runs in check mode as well.
  diff_mode:
    support: none
notes:
  - A board needs an update when kelvane-prom names its action C(update)
    (its sections are not the carried image's, or a checksum fails, or its
    PROM holds no valid code) or C(write-protected) (the same, on a
    write-protected board, where the update fails). A board of a type
    nothing is carried for (C(no-image)), and a second board with an earlier
    board's number (C(duplicate)), are left as they are.
"""

EXAMPLES = r"""
- name: Survey the boards
  kelvane.flash.survey:
  become: true
  register: survey

- name: Show what needs an update
  ansible.builtin.debug:
    msg: "Boards to update: {{ survey.boards_to_update }}"
"""

RETURN = r"""
boards:
  description: Every board, in the order of the device tree.
  returned: success
  type: list
  elements: dict
  sample:
    - number: 0
      type: cpu
      path: /zdv/quarlet@1e0,0
      device: /dev/quarlet:0
      valid: true
      sections:
        - {name: kboot, version: 3.2.8, date: "2001/03/12 16:05"}
        - {name: post, version: 3.2.8, date: "2001/03/12 16:05"}
      revision: "kboot 3.2.8 2001/03/12 16:05, post 3.2.8 2001/03/12 16:05"
      checksums: {first: true, second: true}
      write_enabled: true
      carried:
        type: cpu
        sections:
          - {name: KBOOT, version: 3.2.12, date: "2001/06/14 09:30"}
          - {name: POST, version: 3.2.12, date: "2001/06/14 09:12"}
        revision: "KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12"
      action: update
      state: outdated
      needs_update: true
carried:
  description: The carried images the boards' types take, with their type, sections and revision.
  returned: success
  type: list
  elements: dict
boards_to_update:
  description: The numbers of the boards that need an update (the write-protected ones among them).
  returned: success
  type: list
  elements: int
boards_write_protected:
  description: The numbers of the boards that need an update but are write-protected.
  returned: success
  type: list
  elements: int
boards_duplicate:
  description: The numbers of the boards passed over because an earlier board has their number.
  returned: success
  type: list
  elements: int
up_to_date:
  description: Whether no board needs an update.
  returned: success
  type: bool
write_enabled:
  description: Whether some board is write-enabled (the update writes nothing when none is).
  returned: success
  type: bool
transcript:
  description: What kelvane-prom printed, its JSON document and then its standard error.
  returned: success
  type: str
ansible_facts:
  description: The same as C(kelvane_flash) with boards, carried, boards_to_update, up_to_date and write_enabled.
  returned: success
  type: dict
"""
