# -*- coding: utf-8 -*-
# kelvane.flash.save on the controller (its documentation:
# plugins/modules/save.py): kelvane-prom save into a new folder on the
# server, and with dest the copy fetched to the controller with the
# connection's own transfer and removed from the server.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import posixpath
import shutil
import tempfile

from ansible_collections.kelvane.flash.plugins.plugin_utils import action, runner


class ActionModule(action.ServerAction):

    ARGUMENT_SPEC = {
        "prom_program": runner.PROM_OPTION,
        "root": runner.ROOT_OPTION,
        "parent": {"type": "str"},
        "dest": {"type": "path"},
    }

    def act(self, server):
        nothing = {"path": "", "files": [], "boards": []}
        if self.check_mode:
            return dict(nothing, changed=False, msg="check mode: nothing saved")
        path = runner.scratch_folder(self.params["parent"])
        # Made by the login user, and so only the login user and root can
        # reach what the save puts in it, and the login user can fetch it.
        server.make_folders([path])
        try:
            return self.save(server, path, nothing)
        except (action.Failure, runner.ServerError):
            self.remove(server, path)
            raise

    def remove(self, server, path):
        """Removes the folder from the server; a folder left there is only
        warned about."""
        try:
            server.remove(path)
        except runner.ServerError as e:
            self.warn(str(e))

    def save(self, server, path, nothing):
        manifest_path = posixpath.join(path, runner.MANIFEST)
        run = runner.run_prom(server, self.params["prom_program"], ["save", path], probes=[manifest_path])
        if run["rc"] != 0 or manifest_path not in run["present"]:
            raise action.Failure("kelvane-prom save exited with status %d: %s" % (run["rc"], runner.prom_failure(run)),
                                 **nothing)
        scratch = tempfile.mkdtemp(prefix="kelvane-save-")
        try:
            server.fetch(manifest_path, os.path.join(scratch, runner.MANIFEST))
            with open(os.path.join(scratch, runner.MANIFEST)) as f:
                manifest = json.load(f)
        except (OSError, ValueError) as e:
            raise action.Failure("%s is no manifest of a save: %s" % (manifest_path, e), **nothing)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        saved = [b for b in manifest["boards"] if b.get("file")]
        files = [b["file"] for b in saved] + [runner.MANIFEST]
        result = {"changed": True, "path": path, "files": files, "manifest": manifest,
                  "boards": [b["board"] for b in saved],
                  "msg": "saved boards %s" % ", ".join(str(b["board"]) for b in manifest["boards"])}
        dest = self.params["dest"]
        if dest:
            # The manifest last: a folder on the controller that holds one
            # holds the whole copy.
            try:
                if not os.path.isdir(dest):
                    os.makedirs(dest)
                for name in files:
                    server.fetch(posixpath.join(path, name), os.path.join(dest, name))
            except OSError as e:
                raise action.Failure("cannot make %s: %s" % (dest, e), **dict(result, changed=False))
            except runner.ServerError as e:
                raise action.Failure(str(e), **dict(result, changed=False))
            self.remove(server, path)
            result["dest"] = dest
        return result
