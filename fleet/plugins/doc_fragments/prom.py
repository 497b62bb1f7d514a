# -*- coding: utf-8 -*-
# The option of the modules that run kelvane-prom: which one to run.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r"""
options:
  prom_program:
    description:
      - The C(kelvane-prom) to run (it lists, saves, verifies and restores the
        boards' PROMs); a name is looked up on C(PATH) and in
        C(/usr/local/sbin), C(/usr/local/bin), C(/usr/sbin), C(/usr/bin).
      - It must run as the superuser; use C(become) on a real server.
    type: str
    default: kelvane-prom
"""
