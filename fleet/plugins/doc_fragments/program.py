# -*- coding: utf-8 -*-
# The option of the update module: which kelvane-flash-update to run.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r"""
options:
  program:
    description:
      - The program to run; a name is looked up on C(PATH) and in
        C(/usr/local/sbin), C(/usr/local/bin), C(/usr/sbin), C(/usr/bin).
      - The program must run as the superuser; use C(become) on a real server.
    type: str
    default: kelvane-flash-update
notes:
  - The programs run in the C locale, whatever the server's, so that the
    update's texts are the ones parsed.
"""
