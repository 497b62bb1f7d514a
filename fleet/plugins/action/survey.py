# -*- coding: utf-8 -*-
# kelvane.flash.survey on the controller (its documentation:
# plugins/modules/survey.py): kelvane-prom list --json through the connection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.kelvane.flash.plugins.plugin_utils import action, runner


class ActionModule(action.ServerAction):

    ARGUMENT_SPEC = {
        "prom_program": runner.PROM_OPTION,
        "root": runner.ROOT_OPTION,
        "timeout": {"type": "int", "default": 600},
    }

    def act(self, server):
        found = self.survey(server, self.params["prom_program"], self.params["timeout"])
        facts = dict((k, v) for k, v in found.items() if k != "transcript")
        return dict(found, changed=False, ansible_facts={"kelvane_flash": facts})
