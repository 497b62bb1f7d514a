# -*- coding: utf-8 -*-
# The documentation of an action that runs on the controller
# (plugins/action/restore.py): nothing of it runs on the server.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: restore
short_description: Put saved copies back into a server's system-board PROMs with kelvane-prom
description:
  - Takes a copy that a save made (C(manifest.json) and one C(board-N.img)
    per board, as M(kelvane.flash.save) and C(kelvane-prom save) make it),
    in a folder on the controller (C(copy)) or on the server (C(src)),
    reads every board's PROM as it is now, and puts the copy back into each
    board whose PROM differs from it, with C(kelvane-prom restore --yes)
    (the update's erase, verify, program and verify cycle). A copy on the
    controller is sent to the server with the connection's own transfer and
    removed from it afterwards.
  - Boards that already hold their copy are not written. Afterwards every
    board restored is read again and must hold its copy byte for byte.
  - kelvane-prom refuses, with nothing written, a copy that is not a whole,
    sound image of the board's type, and a write-protected board; the
    action then fails with its message.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.prom
options:
  copy:
    description:
      - The folder on the controller that holds the copy (the rollout's
        C(copies/HOST/RUN)). One of C(copy) and C(src) is required.
    type: path
  src:
    description:
      - The folder on the server that holds the copy.
    type: str
  boards:
    description:
      - The numbers of the boards to put back; every board of the manifest
        when not given.
    type: list
    elements: int
attributes:
  check_mode:
    support: full
    description: In check mode the PROMs are read and compared, and the boards that would be restored named.
  diff_mode:
    support: none
notes:
  - Do not stop a restore from outside. kelvane-prom ignores the signals
    that would stop it, and a half-written PROM holds no valid code.
"""

EXAMPLES = r"""
- name: Put board 2 back from its copy on the controller
  kelvane.flash.restore:
    copy: kelvane-report/copies/ostrel-02.example.net/20261219T061705.224660Z
    boards: [2]
  become: true

- name: Put every board back from a copy on the server
  kelvane.flash.restore:
    src: /var/tmp/kelvane-prom-copy
  become: true
"""

RETURN = r"""
status:
  description: >-
    C(restored), C(nothing to do) (every board holds its copy), C(would restore) (check mode) or
    C(failed).
  returned: always
  type: str
boards_restored:
  description: The numbers of the boards put back (in check mode, those that would be).
  returned: always
  type: list
  elements: int
boards_same:
  description: The numbers of the boards that held their copy already and were not written.
  returned: always
  type: list
  elements: int
transcript:
  description: What the restores printed, one after the other.
  returned: always
  type: str
"""
