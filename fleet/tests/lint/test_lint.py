# -*- coding: utf-8 -*-
# The collection as an operator gets it: installed with ansible-galaxy from
# the source tree, its modules' documentation readable with ansible-doc, and
# ansible-lint content with the whole of it.
#
# Needs KELVANE_FLEET_SOURCE (the collection's source folder); ansible-core
# and ansible-lint on PATH.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KELVANE_FLEET_SOURCE", "")


@unittest.skipUnless(SOURCE, "KELVANE_FLEET_SOURCE names the collection's source")
@unittest.skipIf(shutil.which("ansible-lint") is None or shutil.which("ansible-galaxy") is None,
                 "ansible-core or ansible-lint is not installed")
class Collection(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvane-lint-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.env = dict(os.environ)
        self.env.update({
            "PATH": "/usr/bin:/bin:" + self.env.get("PATH", ""),
            "ANSIBLE_HOME": os.path.join(self.dir, "ansible-home"),
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(self.dir, "collections"),
            "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
            "NO_COLOR": "1",
        })

    def run_tool(self, argv, cwd=None):
        run = subprocess.run(argv, cwd=cwd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        return run.returncode, run.stdout

    def test_installs_from_the_tree_with_its_documentation(self):
        rc, out = self.run_tool(["ansible-galaxy", "collection", "install", SOURCE, "-p",
                                 self.env["ANSIBLE_COLLECTIONS_PATH"]])
        self.assertEqual(rc, 0, out)
        self.assertIn("kelvane.flash:1.0.0 was installed successfully", out)
        for module in ("kelvane.flash.survey", "kelvane.flash.update"):
            rc, out = self.run_tool(["ansible-doc", "-t", "module", module])
            self.assertEqual(rc, 0, out)
            self.assertIn("RETURN VALUES", out, module)

    def test_lint(self):
        # Linted where a collection lives, so that ansible-lint takes the
        # folder for kelvane.flash; the source tree is left as it is.
        root = os.path.join(self.dir, "src", "ansible_collections", "kelvane", "flash")
        shutil.copytree(SOURCE, root, ignore=shutil.ignore_patterns("__pycache__", "*.tar.gz"))
        self.env["ANSIBLE_COLLECTIONS_PATH"] = os.path.join(self.dir, "src")
        rc, out = self.run_tool(["ansible-lint", "--offline", "--nocolor"], cwd=root)
        self.assertEqual(rc, 0, out)
        self.assertIn("Passed with production profile: 0 failure(s), 0 warning(s)", out)


if __name__ == "__main__":
    unittest.main()
