#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: survey
short_description: The firmware revisions on a server's system boards and those kelvane-flash-update carries
description:
  - Runs C(kelvane-flash-update) once, answers C(n) at its first question,
    and reads its listing, so that nothing is written.
  - Returns every board's number, type and current revisions, the revisions
    the program carries, and which boards do not hold the carried revision,
    as results and as the fact C(kelvane_flash).
version_added: "1.0.0"
author: kelvane-flash-update developers
extends_documentation_fragment:
  - kelvane.flash.program
options:
  timeout:
    description:
      - Seconds the listing may take before the run is stopped and the
        survey fails. The survey writes nothing, so stopping it is safe.
    type: int
    default: 600
attributes:
  check_mode:
    support: full
    description: The survey writes nothing; it runs in check mode as well.
  diff_mode:
    support: none
notes:
  - A board counts as needing an update when its PROM holds no valid code,
    when its line carries a mark (such as a failed checksum of its sections),
    when its header names no known type, or when its sections differ from the
    carried image of its type. A board of a type the program carries nothing
    for is left as it is.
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
  description: Every board, in the program's order.
  returned: always
  type: list
  elements: dict
  sample:
    - number: 0
      type: cpu
      description: CPU/Memory
      valid: true
      sections:
        - {name: kboot, version: 3.2.8, date: "2001/03/12 16:05"}
        - {name: post, version: 3.2.8, date: "2001/03/12 16:05"}
      revision: "kboot 3.2.8 2001/03/12 16:05, post 3.2.8 2001/03/12 16:05"
      mark: null
      carried:
        type: cpu
        description: CPU/Memory
        sections:
          - {name: KBOOT, version: 3.2.12, date: "2001/06/14 09:30"}
          - {name: POST, version: 3.2.12, date: "2001/06/14 09:12"}
        revision: "KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12"
      state: outdated
      needs_update: true
      line: "Board  0: CPU/Memory kboot 3.2.8  2001/03/12 16:05 post 3.2.8 2001/03/12 16:05"
carried:
  description: The images the program carries, with their type, description, sections and revision.
  returned: always
  type: list
  elements: dict
boards_to_update:
  description: The numbers of the boards that need an update.
  returned: always
  type: list
  elements: int
up_to_date:
  description: Whether every board holds the carried revision for its type (or has none carried).
  returned: always
  type: bool
write_enabled:
  description: Whether a board is write-enabled; false when the program stopped at its write-protect check.
  returned: always
  type: bool
checksums:
  description: The program's verdict on the carried images' checksums (C(Okay)).
  returned: always
  type: str
rc:
  description: The program's exit status (25, as it was declined; 1 when no board is write-enabled).
  returned: always
  type: int
transcript:
  description: Everything the program printed, both streams in the order they came.
  returned: always
  type: str
ansible_facts:
  description: The same as C(kelvane_flash) with boards, carried, boards_to_update, up_to_date and write_enabled.
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kelvane.flash.plugins.module_utils import runner


def main():
    module = AnsibleModule(
        argument_spec={
            "program": runner.PROGRAM_OPTION,
            "timeout": {"type": "int", "default": 600},
        },
        supports_check_mode=True,
    )
    program = runner.find_program(module, module.params["program"])
    found = runner.survey(module, program, module.params["timeout"])
    run = found.pop("run")
    facts = dict(found)
    # failed is given, or Ansible would take the status 25 of a declined run
    # for a failure.
    module.exit_json(changed=False, failed=False, rc=run["rc"], transcript=run["transcript"],
                     ansible_facts={"kelvane_flash": facts}, **found)


if __name__ == "__main__":
    main()
