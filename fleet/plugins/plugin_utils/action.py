# -*- coding: utf-8 -*-
# What the collection's four actions share: each runs on the controller and
# reaches its server only through the task's connection (plugin_utils/runner),
# so no module, and no Python, runs on the server. The modules' files
# (plugins/modules) hold their documentation only.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.plugins.action import ActionBase
from ansible_collections.kelvane.flash.plugins.plugin_utils import runner


class Failure(Exception):
    """Ends an action as failed: msg and the result's other keys."""

    def __init__(self, msg, **result):
        Exception.__init__(self, msg)
        self.result = dict(result, msg=msg)


class ServerAction(ActionBase):
    """An action of the collection: act() gets the server and the validated
    options (self.params) and returns the result, or raises Failure."""

    TRANSFERS_FILES = False
    ARGUMENT_SPEC = {}
    MUTUALLY_EXCLUSIVE = None
    REQUIRED_ONE_OF = None

    def run(self, tmp=None, task_vars=None):
        result = super(ServerAction, self).run(tmp, task_vars)
        validation, _ = self.validate_argument_spec(argument_spec=self.ARGUMENT_SPEC,
                                                    mutually_exclusive=self.MUTUALLY_EXCLUSIVE,
                                                    required_one_of=self.REQUIRED_ONE_OF)
        self.params = validation.validated_parameters
        self.check_mode = bool(self._task.check_mode)
        self.warnings = []
        environment = {}
        self._compute_environment_string(environment)
        try:
            server = runner.Server(self._execute, self._connection.fetch_file, self._connection.put_file,
                                   environment, root=self.params.get("root"))
            result.update(self.act(server))
            result.setdefault("changed", False)
        except Failure as e:
            result.update(e.result)
            result.setdefault("changed", False)
            result["failed"] = True
        except runner.ServerError as e:
            result.update(failed=True, changed=False, msg=str(e))
        if self.warnings:
            result["warnings"] = result.get("warnings", []) + self.warnings
        return result

    def _execute(self, script, sudoable):
        """The connection's run of a script: status, standard output as
        bytes and standard error as text."""
        res = self._low_level_execute_command(script, sudoable=sudoable, encoding_errors="surrogateescape")
        err = res["stderr"].encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        return res["rc"], res["stdout"].encode("utf-8", "surrogateescape"), err

    def warn(self, text):
        self.warnings.append(text)

    def survey(self, server, prom, timeout, also=()):
        """The survey of runner.survey_boards; fails the action when there is none."""
        found, why = runner.survey_boards(server, prom, timeout, also)
        if found is None:
            raise Failure(why)
        return found

    def act(self, server):
        raise NotImplementedError
