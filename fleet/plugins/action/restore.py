# -*- coding: utf-8 -*-
# kelvane.flash.restore on the controller (its documentation:
# plugins/modules/restore.py): the boards' PROMs now, saved on the server and
# fetched, are held against the copy on the controller (copy) or on the
# server (src); the copies of those that differ are sent to the server when
# they are the controller's, and put back with kelvane-prom restore --yes;
# then the PROMs are read back the same way.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import posixpath
import shutil
import tempfile

from ansible_collections.kelvane.flash.plugins.plugin_utils import action, runner


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ActionModule(action.ServerAction):

    ARGUMENT_SPEC = {
        "prom_program": runner.PROM_OPTION,
        "root": runner.ROOT_OPTION,
        "src": {"type": "str"},
        "copy": {"type": "path"},
        "boards": {"type": "list", "elements": "int"},
    }
    MUTUALLY_EXCLUSIVE = [["src", "copy"]]
    REQUIRED_ONE_OF = [["src", "copy"]]

    def act(self, server):
        self.work = tempfile.mkdtemp(prefix="kelvane-restore-")
        self.restored, self.same, self.transcript = [], [], ""
        try:
            return self.restore(server)
        finally:
            shutil.rmtree(self.work, ignore_errors=True)

    def fail(self, msg, changed=False):
        raise action.Failure(msg, status="failed", changed=changed, boards_restored=self.restored, boards_same=self.same,
                             transcript=self.transcript)

    def manifest(self, server):
        """The copy's manifest: board number -> its file's name."""
        src, copy = self.params["src"], self.params["copy"]
        where = os.path.join(copy, runner.MANIFEST) if copy else os.path.join(self.work, runner.MANIFEST)
        try:
            if src:
                server.fetch(posixpath.join(src, runner.MANIFEST), where)
            with open(where) as f:
                manifest = json.load(f)
            return dict((b["board"], b["file"]) for b in manifest["boards"] if b.get("file"))
        except (runner.ServerError, OSError, ValueError, KeyError, TypeError) as e:
            self.fail("%s holds no save's manifest: %s" % (src or copy, e))

    def read_proms(self, server, folder, numbers):
        """The boards' PROMs now, saved with kelvane-prom into folder on the
        server and fetched: number -> bytes."""
        prom = self.params["prom_program"]
        files = dict((n, posixpath.join(folder, "board-%d.img" % n)) for n in numbers)
        run = runner.run_prom(server, prom, ["save", folder], probes=[files[n] for n in numbers])
        found = {}
        for n in numbers:
            if files[n] not in run["present"]:
                self.fail("board %d could not be read (kelvane-prom save exited with status %d: %s)"
                          % (n, run["rc"], runner.prom_failure(run)), changed=bool(self.restored))
            local = os.path.join(self.work, "%s-board-%d.img" % (posixpath.basename(folder), n))
            server.fetch(files[n], local)
            found[n] = read(local)
        return found

    def restore(self, server):
        src, copy = self.params["src"], self.params["copy"]
        saved = self.manifest(server)
        wanted = self.params["boards"]
        if wanted is None:
            wanted = sorted(saved)
        missing = [n for n in wanted if n not in saved]
        if missing:
            self.fail("the copy in %s holds no board %s" % (src or copy, ", ".join(map(str, missing))))
        # Each copy as the controller has it, and as the server will read it.
        folder = runner.scratch_folder()
        local, remote = {}, {}
        for n in wanted:
            if copy:
                local[n] = os.path.join(copy, saved[n])
                remote[n] = posixpath.join(folder, "copy", saved[n])
            else:
                remote[n] = posixpath.join(src, saved[n])
                local[n] = os.path.join(self.work, "copy-" + saved[n])
                server.fetch(remote[n], local[n])
        server.make_folders([folder, posixpath.join(folder, "copy")])
        try:
            return self.put_back(server, folder, wanted, local, remote)
        except runner.ServerError as e:
            self.fail(str(e), changed=bool(self.restored))
        finally:
            try:
                server.remove(folder)
            except runner.ServerError as e:
                self.warn(str(e))

    def put_back(self, server, folder, wanted, local, remote):
        try:
            copies = dict((n, read(local[n])) for n in wanted)
        except OSError as e:
            self.fail("cannot read the copy: %s" % e)
        now = self.read_proms(server, posixpath.join(folder, "now"), wanted)
        differ = [n for n in wanted if now[n] != copies[n]]
        self.same = [n for n in wanted if n not in differ]
        if self.check_mode or not differ:
            msg = ("would restore boards %s" % ", ".join(map(str, differ)) if differ
                   else "every board holds its copy")
            return {"changed": bool(differ), "status": "would restore" if differ else "nothing to do",
                    "boards_restored": differ, "boards_same": self.same, "transcript": "", "msg": msg}

        prom = self.params["prom_program"]
        for n in differ:
            if self.params["copy"]:
                server.put(local[n], remote[n])
            run = runner.run_prom(server, prom, ["restore", "--yes", str(n), remote[n]])
            self.transcript += run["out"] + run["err"]
            if run["rc"] != 0:
                self.fail("board %d was not restored (kelvane-prom exited with status %d): %s"
                          % (n, run["rc"], runner.prom_failure(run)), changed=bool(self.restored))
            self.restored.append(n)

        again = self.read_proms(server, posixpath.join(folder, "after"), self.restored)
        wrong = [n for n in self.restored if again[n] != copies[n]]
        if wrong:
            self.fail("boards %s do not hold their copies after the restore" % ", ".join(map(str, wrong)), changed=True)
        return {"changed": True, "status": "restored", "boards_restored": self.restored, "boards_same": self.same,
                "transcript": self.transcript, "msg": "restored boards %s" % ", ".join(map(str, self.restored))}
