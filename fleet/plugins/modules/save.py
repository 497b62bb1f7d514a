#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: save
short_description: Save a copy of every system board's PROM on the server with kelvane-prom
description:
  - Runs C(kelvane-prom save) into a new folder on the server, which gets one
    file of 524,288 bytes per board (C(board-N.img)) and C(manifest.json),
    and returns the folder and its files, so that they can be fetched to the
    controller (M(ansible.builtin.fetch)) before anything is written.
  - The PROMs are only read. A board the program cannot reach (its number is
    an earlier board's) fails the save, and so does a folder it cannot write.
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.prom
options:
  parent:
    description:
      - The folder on the server in which the new folder is made; the
        server's temporary folder when not given.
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

- name: Fetch the copies
  ansible.builtin.fetch:
    src: "{{ saved.path }}/{{ item }}"
    dest: "copies/{{ inventory_hostname }}/"
    flat: true
  loop: "{{ saved.files }}"
"""

RETURN = r"""
path:
  description: The folder on the server that holds the copies (empty in check mode).
  returned: always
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

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvane.flash.plugins.module_utils import runner


def main():
    module = AnsibleModule(
        argument_spec={
            "prom_program": runner.PROM_OPTION,
            "parent": {"type": "path"},
        },
        supports_check_mode=True,
    )
    prom = runner.find_program(module, module.params["prom_program"])
    if module.check_mode:
        module.exit_json(changed=False, path="", files=[], boards=[], msg="check mode: nothing saved")
    path = tempfile.mkdtemp(prefix="kelvane-prom-", dir=module.params["parent"])
    run = runner.run_prom([prom, "save", path])
    manifest_path = os.path.join(path, "manifest.json")
    if run["rc"] != 0 or not os.path.exists(manifest_path):
        shutil.rmtree(path, ignore_errors=True)
        module.fail_json(msg="kelvane-prom save exited with status %d: %s" % (run["rc"], runner.prom_failure(run)),
                         path="", files=[], boards=[])
    with open(manifest_path) as f:
        manifest = json.load(f)
    files = [b["file"] for b in manifest["boards"] if b.get("file")] + ["manifest.json"]
    module.exit_json(changed=True, path=path, files=files, manifest=manifest,
                     boards=[b["board"] for b in manifest["boards"] if b.get("file")],
                     msg="saved boards %s" % ", ".join(str(b["board"]) for b in manifest["boards"]))


if __name__ == "__main__":
    main()
