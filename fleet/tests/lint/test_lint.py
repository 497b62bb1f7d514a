# -*- coding: utf-8 -*-
# The collection as an operator gets it: installed with ansible-galaxy from
# the source tree with the very commands the READMEs give, run in the tree as
# written (with the trailing slash and without, and from the tarball the
# build makes), its plugins' documentation readable with ansible-doc, and
# ansible-lint content with the whole of it.
#
# Needs KELVANE_FLEET_SOURCE (the collection's source folder, fleet/ of the
# project's tree), KELVANE_BUILD_DIR (the build, for the tarball's command)
# and KELVANE_FLEET_TARBALL; ansible-core and ansible-lint on PATH.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("KELVANE_FLEET_SOURCE", "")
BUILD_DIR = os.environ.get("KELVANE_BUILD_DIR", "")
TARBALL = os.environ.get("KELVANE_FLEET_TARBALL", "")
INSTALLED = "kelvane.flash:1.0.0 was installed successfully"

# The plugins whose documentation ansible-doc must read.
PLUGINS = [("module", "kelvane.flash.survey"), ("module", "kelvane.flash.update"), ("module", "kelvane.flash.save"),
           ("module", "kelvane.flash.restore"), ("filter", "kelvane.flash.kept_record")]


def readme_install_commands():
    """Every `ansible-galaxy collection install` line of the two READMEs, as written."""
    tree = os.path.dirname(SOURCE.rstrip("/"))
    found = []
    for readme in (os.path.join(tree, "README.md"), os.path.join(SOURCE, "README.md")):
        with open(readme) as f:
            found += re.findall(r"^ *(ansible-galaxy collection install \S+)\s*$", f.read(), re.M)
    return found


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

    def install_as_written(self, command):
        """Runs an install line in the project's tree, where the READMEs run
        it, into a collections folder of its own; the tarball's path is the
        build's. Returns the folder the collection went to."""
        target = tempfile.mkdtemp(prefix="collections-", dir=self.dir)
        argv = command.split()
        if argv[-1].startswith("build/default/"):
            argv[-1] = os.path.join(BUILD_DIR, argv[-1][len("build/default/"):])
        env = dict(self.env, ANSIBLE_COLLECTIONS_PATH=target)
        run = subprocess.run(argv, cwd=os.path.dirname(SOURCE.rstrip("/")), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual(run.returncode, 0, "%s:\n%s" % (command, run.stdout))
        self.assertIn(INSTALLED, run.stdout, command)
        return os.path.join(target, "ansible_collections", "kelvane", "flash")

    @unittest.skipUnless(BUILD_DIR and TARBALL, "KELVANE_BUILD_DIR and KELVANE_FLEET_TARBALL name the build")
    def test_installs_with_the_readmes_commands(self):
        commands = readme_install_commands()
        # Both READMEs give the folder with its slash, and the tarball.
        self.assertEqual(sorted(set(commands)), ["ansible-galaxy collection install build/default/fleet/"
                                                 + os.path.basename(TARBALL), "ansible-galaxy collection install fleet/"])
        installed = [self.install_as_written(c) for c in sorted(set(commands))]
        # The folder without the slash too; every install holds the same files.
        installed.append(self.install_as_written("ansible-galaxy collection install fleet"))
        contents = []
        for root in installed:
            files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)
            contents.append(files)
        self.assertEqual(contents[0], contents[1])
        self.assertEqual(contents[0], contents[2])
        for name in ("update.yml", "restore.yml", "playbooks/update.yml", "playbooks/restore.yml",
                     "playbooks/templates/summary.md.j2", "plugins/filter/record.py", "plugins/modules/save.py"):
            self.assertIn(name, contents[0])
        for name in contents[0]:
            self.assertFalse(name.startswith(("demo/", "tests/rollout/", "tests/lint/")) or name == "CMakeLists.txt",
                             name)

    def test_the_readme_shows_the_demo_inventory(self):
        # The inventory fleet/README.md shows is the one fleet/demo holds (its
        # hosts but the first two and the last elided as "...").
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        shown = [b for b in re.findall(r"```ini\n(.*?)```", readme, re.S) if "kelvane_demo_build" in b]
        self.assertEqual(len(shown), 1, "the README shows no demo inventory")
        with open(os.path.join(SOURCE, "demo", "inventory.ini")) as f:
            held = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        lines = [line for line in shown[0].splitlines() if line]
        at = lines.index("...")
        self.assertEqual(lines[:at], held[:at])
        self.assertTrue(lines[at + 1].startswith("srv08 "), lines[at + 1])
        self.assertEqual(lines[at + 1:], held[held.index(lines[at + 1]):])

    def test_installs_from_the_tree_with_its_documentation(self):
        rc, out = self.run_tool(["ansible-galaxy", "collection", "install", SOURCE, "-p",
                                 self.env["ANSIBLE_COLLECTIONS_PATH"]])
        self.assertEqual(rc, 0, out)
        self.assertIn(INSTALLED, out)
        for kind, plugin in PLUGINS:
            rc, out = self.run_tool(["ansible-doc", "-t", kind, plugin])
            self.assertEqual(rc, 0, out)
            self.assertIn("RETURN VALUES" if kind == "module" else "OPTIONS", out, plugin)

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
