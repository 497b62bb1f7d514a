# -*- coding: utf-8 -*-
# The documentation of an action that runs on the controller
# (plugins/action/save.py): nothing of it runs on the server.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: save
short_description: Save a copy of every system board's PROM on the server with kelvane-prom
description:
  - Runs C(kelvane-prom save) into a new folder on the server, which gets one
    file of 524,288 bytes per board (C(board-N.img)) and C(manifest.json),
    and returns the folder and its files.
  - With C(dest), the files are fetched to that folder on the controller
    with the connection's own transfer, the manifest last (a folder with a
    manifest holds the whole copy), and the folder on the server is
    removed; this is how the rollout keeps a copy before anything is
    written.
  - The PROMs are only read. A board the program cannot reach (its number is
    an earlier board's) fails the save, and so does a folder it cannot write.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.prom
options:
  parent:
    description:
      - The folder on the server in which the new folder is made (by the
        login user, mode 0700, so that only it and the superuser can read
        the copies); C(/tmp) when not given.
    type: str
  dest:
    description:
      - A folder on the controller (made when missing) to fetch the copy to;
        the folder on the server is then removed. Without it the copy stays
        on the server.
    type: path
attributes:
  check_mode:
    support: full
    description: In check mode nothing is saved and the result names no files.
  diff_mode:
    support: none
"""

EXAMPLES = r"""
- name: Save the boards' PROMs
  kelvane.flash.save:
  become: true
  register: saved

- name: Save them and keep the copy on the controller
  kelvane.flash.save:
    dest: "copies/{{ inventory_hostname }}"
  become: true
"""

RETURN = r"""
path:
  description: >-
    The folder on the server that the copies were saved in (empty in check mode); with C(dest) it is
    removed once they are fetched.
  returned: always
  type: str
dest:
  description: The folder on the controller that holds the copy.
  returned: when C(dest) is given and the copy was fetched
  type: str
files:
  description: The names of its files, each board's copy and then C(manifest.json).
  returned: always
  type: list
  elements: str
boards:
  description: The numbers of the boards saved.
  returned: always
  type: list
  elements: int
manifest:
  description: The save's manifest (kelvane-prom(8)).
  returned: success
  type: dict
"""
