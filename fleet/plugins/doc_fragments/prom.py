# -*- coding: utf-8 -*-
# The options of every action: which kelvane-prom to run, the folder that
# stands for the server's root, and how the server is reached.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r"""
options:
  prom_program:
    description:
      - The C(kelvane-prom) to run on the server (it lists, saves, verifies
        and restores the boards' PROMs); a path, or a name looked up by the
        server's shell in C(/usr/platform/VORQ,Ostrel-Server/sbin) (where the
        server kit installs it), then in C(/usr/sbin) (where the Debian
        package does), then on C(PATH).
      - It must run as the superuser; use C(become) (sudo or su) on a real
        server.
    type: str
    default: kelvane-prom
  root:
    description:
      - A folder on the server that stands for its C(/) where the programs
        are looked for (not on C(PATH)), C(ROOT/usr/platform/VORQ,Ostrel-Server/sbin)
        and then C(ROOT/usr/sbin). For simulated servers that share one
        machine, as the demo fleet's do; leave it empty for a real server.
    type: str
    default: ""
notes:
  - This is an action that runs on the controller. On the server it needs
    only a Bourne shell (with C(mkdir), C(rm), C(cat), C(sleep) and
    C(expr)) and the programs; it runs them through the connection, with
    the command lines quoted for that shell, and moves files with the
    connection's own transfer. No module, and no Python, runs on the
    server.
  - The task's C(environment) is given to the programs.
"""
