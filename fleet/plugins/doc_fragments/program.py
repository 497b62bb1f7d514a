# -*- coding: utf-8 -*-
# The option of the update action: which kelvane-flash-update to run.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r"""
options:
  program:
    description:
      - The program to run on the server; a path, or a name looked up by the
        server's shell in C(/usr/platform/VORQ,Ostrel-Server/sbin) (where the
        server kit installs it), then in C(/usr/sbin) (where the Debian
        package does), then on C(PATH).
      - The program must run as the superuser; use C(become) (sudo or su)
        on a real server.
    type: str
    default: kelvane-flash-update
notes:
  - The programs run in the C locale, whatever the server's, so that the
    update's texts are the ones parsed.
"""
