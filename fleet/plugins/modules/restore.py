#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: restore
short_description: Put saved copies back into a server's system-board PROMs with kelvane-prom
description:
  - Takes a folder on the server that a save made (C(manifest.json) and one
    C(board-N.img) per board, as M(kelvane.flash.save) and C(kelvane-prom
    save) make it), reads every board's PROM as it is now, and puts the copy
    back into each board whose PROM differs from it, with C(kelvane-prom
    restore --yes) (the update's erase, verify, program and verify cycle).
  - Boards that already hold their copy are not written. Afterwards every
    board restored is read again and must hold its copy byte for byte.
  - kelvane-prom refuses, with nothing written, a copy that is not a whole,
    sound image of the board's type, and a write-protected board; the
    module then fails with its message.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.prom
options:
  src:
    description:
      - The folder on the server that holds the copies.
    type: path
    required: true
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
- name: Put board 2 back from its copy
  kelvane.flash.restore:
    src: /var/tmp/kelvane-prom-copy
    boards: [2]
  become: true
"""

RETURN = r"""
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

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvane.flash.plugins.module_utils import runner


def read(path):
    with open(path, "rb") as f:
        return f.read()


def current_proms(module, prom, numbers):
    """Every board's PROM now, read with kelvane-prom save: number -> bytes."""
    path = tempfile.mkdtemp(prefix="kelvane-prom-now-")
    try:
        run = runner.run_prom([prom, "save", path])
        found = {}
        for number in numbers:
            copy = os.path.join(path, "board-%d.img" % number)
            if not os.path.exists(copy):
                module.fail_json(msg="board %d could not be read (kelvane-prom save exited with status %d: %s)"
                                 % (number, run["rc"], runner.prom_failure(run)), boards_restored=[],
                                 boards_same=[], transcript="")
            found[number] = read(copy)
        return found
    finally:
        shutil.rmtree(path, ignore_errors=True)


def main():
    module = AnsibleModule(
        argument_spec={
            "prom_program": runner.PROM_OPTION,
            "src": {"type": "path", "required": True},
            "boards": {"type": "list", "elements": "int"},
        },
        supports_check_mode=True,
    )
    prom = runner.find_program(module, module.params["prom_program"])
    src = module.params["src"]
    try:
        with open(os.path.join(src, "manifest.json")) as f:
            manifest = json.load(f)
    except (OSError, ValueError) as e:
        module.fail_json(msg="%s holds no save's manifest: %s" % (src, e))
    saved = dict((b["board"], os.path.join(src, b["file"])) for b in manifest["boards"] if b.get("file"))
    wanted = module.params["boards"]
    if wanted is None:
        wanted = sorted(saved)
    missing = [n for n in wanted if n not in saved]
    if missing:
        module.fail_json(msg="the copy in %s holds no board %s" % (src, ", ".join(map(str, missing))))

    now = current_proms(module, prom, wanted)
    differ = [n for n in wanted if now[n] != read(saved[n])]
    same = [n for n in wanted if n not in differ]
    if module.check_mode or not differ:
        msg = ("would restore boards %s" % ", ".join(map(str, differ)) if differ
               else "every board holds its copy")
        module.exit_json(changed=bool(differ), boards_restored=differ, boards_same=same, transcript="", msg=msg)

    transcript = ""
    restored = []
    for number in differ:
        run = runner.run_prom([prom, "restore", "--yes", str(number), saved[number]])
        transcript += run["out"] + run["err"]
        if run["rc"] != 0:
            module.fail_json(msg="board %d was not restored (kelvane-prom exited with status %d): %s"
                             % (number, run["rc"], runner.prom_failure(run)), changed=bool(restored),
                             boards_restored=restored, boards_same=same, transcript=transcript)
        restored.append(number)

    again = current_proms(module, prom, restored)
    wrong = [n for n in restored if again[n] != read(saved[n])]
    if wrong:
        module.fail_json(msg="boards %s do not hold their copies after the restore" % ", ".join(map(str, wrong)),
                         changed=True, boards_restored=restored, boards_same=same, transcript=transcript)
    module.exit_json(changed=True, boards_restored=restored, boards_same=same, transcript=transcript,
                     msg="restored boards %s" % ", ".join(map(str, restored)))


if __name__ == "__main__":
    main()
