# -*- coding: utf-8 -*-
# The rollout playbook against eight simulated servers: each host a machine
# folder of the simulated server, reached with Ansible's local connection.
#
# srv01 is up to date already, srv03's dual-kort chip fails every erase, srv04
# has a write-protected CPU board; the others need their update. A report-only
# run writes nothing; the first rollout (batches of three) stops after the
# batch of srv03 and srv04, leaving srv05 to srv08 untouched; once both are
# mended, a second rollout (batches of one) passes over what is done and
# updates the rest.
#
# Needs KELVANE_PROGRAM, KELVANE_SIM, KELVANE_IMAGE_DIR (the carried images,
# TYPE.img) and KELVANE_FLEET (the collection: its source folder or a built
# tarball); ansible-playbook and ansible-galaxy on PATH.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest

PROGRAM = os.environ.get("KELVANE_PROGRAM", "")
SIM = os.environ.get("KELVANE_SIM", "")
IMAGE_DIR = os.environ.get("KELVANE_IMAGE_DIR", "")
FLEET = os.environ.get("KELVANE_FLEET", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PLAYBOOK = os.path.join(os.path.dirname(os.path.dirname(HERE)), "update.yml")

DEFAULT_BOARDS = {0: "cpu", 1: "cpu", 4: "dual-kort", 7: "qpt-kort-mivo+", 10: "dual-pci"}

CHIP_FAILS = """
[[node]]
board = 0
type = "cpu"

[[node]]
board = 2
type = "dual-kort"
  [[node.prom.fault]]
  kind = "sector-wont-erase"
  first = 2
"""

# Each host: its machine description (None: the default machine) and the
# image type each board must hold once updated.
HOSTS = [
    ("srv01", None, DEFAULT_BOARDS),
    ("srv02", None, DEFAULT_BOARDS),
    ("srv03", CHIP_FAILS, {0: "cpu", 2: "dual-kort"}),
    ("srv04", "write-protected", {0: "cpu", 3: "dual-kort", 6: "qpt-kort"}),
    ("srv05", '[[node]]\nboard = 1\ntype = "mem"\n\n[[node]]\nboard = 9\ntype = "dual-pci"\n', {1: "cpu", 9: "dual-pci"}),
    ("srv06", None, DEFAULT_BOARDS),
    ("srv07", '[[node]]\nboard = 0\ntype = "cpu"\n\n[[node]]\nboard = 2\ntype = "qpt-kort"\nprom = { erased = true }\n',
     {0: "cpu", 2: "qpt-kort"}),
    ("srv08", '[[node]]\nboard = 4\ntype = "dual-kort-mivo+"\n\n[[node]]\nboard = 5\ntype = "qpt-kort-mivo+"\n',
     {4: "dual-kort-mivo+", 5: "qpt-kort-mivo+"}),
]
NAMES = [h[0] for h in HOSTS]
TYPES = dict((h[0], h[2]) for h in HOSTS)


def tools_missing():
    return [t for t in ("ansible-playbook", "ansible-galaxy", "ansible") if shutil.which(t) is None]


@unittest.skipUnless(PROGRAM and SIM and IMAGE_DIR and FLEET, "the KELVANE_* variables name the programs")
@unittest.skipIf(tools_missing(), "ansible-core is not installed")
class Rollout(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvane-rollout-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.report = os.path.join(self.dir, "report")
        self.env = self.ansible_env()
        subprocess.check_call(["ansible-galaxy", "collection", "install", FLEET, "-p",
                               os.path.join(self.dir, "collections")], env=self.env, stdout=subprocess.DEVNULL)
        for name, description, _ in HOSTS:
            self.make_machine(name, description)
        # srv01 is brought up to date by hand before the rollout.
        self.run_program("srv01")
        self.inventory = self.write_inventory()

    def ansible_env(self):
        env = dict(os.environ)
        # Debian's ansible runs under /usr/bin/python3; keep a python of
        # another install (pyenv) off the path ahead of it.
        env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
        config = os.path.join(self.dir, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\n")
        env.update({
            "ANSIBLE_CONFIG": config,
            "ANSIBLE_HOME": os.path.join(self.dir, "ansible-home"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.dir, "ansible-local"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.dir, "ansible-remote"),
            "ANSIBLE_COLLECTIONS_PATH": os.path.join(self.dir, "collections"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_LOCALHOST_WARNING": "0",
            "ANSIBLE_PYTHON_INTERPRETER": "/usr/bin/python3",
            # Every host at once in the survey, and no module file copied
            # before each task: the run takes half the time.
            "ANSIBLE_FORKS": "10",
            "ANSIBLE_PIPELINING": "1",
        })
        env.pop("KELVANE_MACHINE", None)
        return env

    def machine(self, name):
        return os.path.join(self.dir, "machines", name)

    def make_machine(self, name, description):
        argv = [SIM, "create", self.machine(name)]
        if description == "write-protected":
            argv += ["--example", description]
        elif description is not None:
            path = os.path.join(self.dir, name + ".toml")
            with open(path, "w") as f:
                f.write(description)
            argv += ["--from", path]
        subprocess.check_call(argv, stdout=subprocess.DEVNULL)

    def run_program(self, name):
        env = dict(self.env, KELVANE_MACHINE=self.machine(name), LC_ALL="C")
        subprocess.run([PROGRAM], input=b"y\ny\n", env=env, stdout=subprocess.DEVNULL, check=True)

    def write_inventory(self, names=NAMES, path="inventory"):
        lines = ["[kelvane_servers]"]
        for name in names:
            lines.append("%s kelvane_environment='{\"KELVANE_MACHINE\": \"%s\"}'" % (name, self.machine(name)))
        lines += ["", "[kelvane_servers:vars]", "ansible_connection=local",
                  "ansible_python_interpreter=/usr/bin/python3", "kelvane_program=" + PROGRAM,
                  "kelvane_become=false"]
        inventory = os.path.join(self.dir, path)
        with open(inventory, "w") as f:
            f.write("\n".join(lines) + "\n")
        return inventory

    def proms(self, name):
        """Each PROM file of a host's machine and its bytes."""
        found = {}
        for path in glob.glob(os.path.join(self.machine(name), "board-*.prom")):
            with open(path, "rb") as f:
                found[int(os.path.basename(path)[len("board-"):-len(".prom")], 16)] = f.read()
        return found

    def all_proms(self):
        return dict((name, self.proms(name)) for name in NAMES)

    def assert_carried(self, name):
        """Every board of the host holds the carried image of its type."""
        proms = self.proms(name)
        self.assertEqual(sorted(proms), sorted(TYPES[name]), name)
        for number, image_type in TYPES[name].items():
            with open(os.path.join(IMAGE_DIR, image_type + ".img"), "rb") as f:
                self.assertTrue(proms[number] == f.read(), "%s board %d does not hold the %s image"
                                % (name, number, image_type))

    def playbook(self, *args, **kwargs):
        argv = ["ansible-playbook", "-i", kwargs.get("inventory", self.inventory), PLAYBOOK, "-e", "kelvane_report_dir=" + self.report]
        run = subprocess.run(argv + list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        # The whole output is kept for the checks; a failing check shows its end.
        self.last_output = run.stdout
        return run.returncode, run.stdout

    def records(self):
        found = {}
        for path in glob.glob(os.path.join(self.report, "*.json")):
            with open(path) as f:
                record = json.load(f)
            found[record["host"]] = record
        return found

    def summary_rows(self):
        """The summary table's rows: host -> its cells."""
        with open(os.path.join(self.report, "summary.md")) as f:
            text = f.read()
        rows = [line.strip("|").split(" | ") for line in text.splitlines()
                if line.startswith("| srv")]
        return text, dict((cells[0].strip(), [c.strip() for c in cells]) for cells in rows)

    def test_rollout(self):
        self.survey_fails()
        self.report_only()
        self.check_mode()
        self.first_rollout()
        self.second_rollout()

    def survey_fails(self):
        # A host the program refuses stops the rollout before any update,
        # here srv02's.
        self.make_machine("other", 'platform = "VORQ,Ostrel-Workstation"\n[[node]]\nboard = 0\ntype = "cpu"\n')
        before = self.all_proms()
        rc, out = self.playbook(inventory=self.write_inventory(["srv02", "other"], "inventory-other"))
        self.assertEqual(rc, 2, out[-3000:])
        self.assertNotIn("Update the boards", out)
        self.assertEqual(self.all_proms(), before)
        records = self.records()
        self.assertEqual(records["other"]["status"], "survey failed")
        self.assertEqual(records["other"]["msg"],
                         "kelvane-flash-update refuses this machine: Wrong platform/architecture.")
        self.assertEqual(records["srv02"]["status"], "not reached")
        text, rows = self.summary_rows()
        self.assertIn("The rollout stopped at other;", text)
        shutil.rmtree(self.report)

    def report_only(self):
        before = self.all_proms()
        rc, out = self.playbook("-e", "kelvane_report_only=true", "-e", "kelvane_serial=8")
        self.assertEqual(rc, 0, out[-3000:])
        self.assertEqual(self.all_proms(), before, "a report-only run wrote a PROM")
        records = self.records()
        self.assertEqual(sorted(records), NAMES)
        self.assertEqual(records["srv01"]["status"], "nothing to do")
        for name in NAMES[1:]:
            self.assertEqual(records[name]["status"], "would update", name)
            self.assertEqual(records[name]["boards_updated"], [], name)
        self.assertEqual(records["srv07"]["boards_to_update"], [0, 2])
        self.assertEqual(records["srv07"]["msg"], "would update boards 0, 2")

    def check_mode(self):
        before = self.proms("srv07")
        # The local connection hands the module the ad hoc run's environment.
        run = subprocess.run(["ansible", "srv07", "-i", self.inventory, "-m", "kelvane.flash.update",
                              "-a", "program=" + PROGRAM, "--check", "--diff"],
                             env=dict(self.env, KELVANE_MACHINE=self.machine("srv07")), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertIn("srv07 | CHANGED", run.stdout)
        self.assertIn('"status": "would update"', run.stdout)
        # The diff shows each board's revision now and the one it would get.
        self.assertIn("\n-Board 0 (cpu): kboot 3.2.11 2003/06/17 10:42, post 3.2.11 2003/06/17 10:42\n"
                      "-Board 2 (unknown): (No valid code in this PROM)\n"
                      "+Board 0 (cpu): KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                      "+Board 2 (unknown): (the carried image of its board type)\n", run.stdout)
        self.assertEqual(self.proms("srv07"), before, "check mode wrote a PROM")

    def first_rollout(self):
        before = self.all_proms()
        rc, out = self.playbook("-e", "kelvane_serial=3")
        self.assertEqual(rc, 2, out[-3000:])
        records = self.records()
        status = dict((name, records[name]["status"]) for name in NAMES)
        self.assertEqual(status, {
            "srv01": "nothing to do", "srv02": "updated", "srv03": "failed", "srv04": "failed",
            "srv05": "not reached", "srv06": "not reached", "srv07": "not reached", "srv08": "not reached"})
        # One batch of three ran: the hosts that needed an update, in order.
        for name in ("srv02", "srv03", "srv04"):
            self.assertEqual(records[name]["batch"], ["srv02", "srv03", "srv04"], name)
        # Nothing after the failing batch was touched, nor the host up to date.
        for name in ("srv01", "srv05", "srv06", "srv07", "srv08"):
            self.assertEqual(self.proms(name), before[name], "%s was written" % name)
            self.assertEqual(records[name]["boards_updated"], [])
        self.assert_carried("srv02")
        self.assertEqual(records["srv02"]["rc"], 0)
        self.assertEqual(records["srv02"]["boards_updated"], [0, 1, 4, 7, 10])
        self.assertEqual([b["state"] for b in records["srv02"]["after"]], ["current"] * 5)
        self.assertIn("Updating Board 10: Type 'dual-pci'", records["srv02"]["transcript"])
        self.assertIn("Name: boot-device", records["srv02"]["transcript"])
        self.assertEqual([v["name"] for v in records["srv02"]["nvram"]],
                         ["boot-device", "diag-level", "nvramrc", "use-nvramrc?"])
        # The failures name the board and carry the program's own words.
        chip = records["srv03"]
        self.assertEqual((chip["rc"], chip["boards_updated"]), (1, [0]))
        self.assertEqual([(b["number"], b["outcome"], b["passes"]) for b in chip["boards_left"]],
                         [(2, "not updated", 5)])
        self.assertIn("board 2 (dual-kort) not updated after 5 passes: Board 2 was not updated", chip["msg"])
        self.assertEqual([b["state"] for b in chip["after"]], ["current", "no valid code"])
        protected = records["srv04"]
        self.assertEqual((protected["rc"], protected["boards_updated"]), (1, [3, 6]))
        self.assertIn("board 0 (cpu) not updated after 5 passes: ", protected["msg"])
        self.assertIn("Board 0 was not updated", protected["msg"])
        self.assertEqual(self.proms("srv04")[0], before["srv04"][0], "the write-protected board changed")
        self.assertIn('fatal: [srv04]: FAILED! => {"changed": false, "msg": "kelvane-flash-update exited with status 1: '
                      'board 0 (cpu) not updated', out)
        text, rows = self.summary_rows()
        self.assertIn("8 hosts: 1 updated, 1 nothing to do, 2 failed, 4 not reached.", text)
        self.assertIn("The rollout stopped at srv03, srv04;", text)
        self.assertEqual(sorted(rows), NAMES)
        self.assertEqual(rows["srv02"][1:6], ["updated", "srv02, srv03, srv04", "0", "0, 1, 4, 7, 10", ""])
        self.assertEqual(rows["srv03"][1:6], ["failed", "srv02, srv03, srv04", "1", "0", "2"])
        self.assertTrue(rows["srv03"][7].startswith("kelvane-flash-update exited with status 1: board 2"))
        self.assertEqual(rows["srv02"][6].split("<br>")[0], "0 cpu: kboot 3.2.8 → KBOOT 3.2.12")
        self.assertEqual(rows["srv07"][1:7], ["not reached", "", "", "", "", "0 cpu: kboot 3.2.11<br>"
                                              "2 unknown: (No valid code in this PROM)"])

    def second_rollout(self):
        # The chip is replaced: the same machine without the fault, and the
        # PROM as the failed update left it.
        failed_prom = self.proms("srv03")[2]
        shutil.rmtree(self.machine("srv03"))
        self.make_machine("srv03", CHIP_FAILS.split("  [[node.prom.fault]]")[0])
        with open(os.path.join(self.machine("srv03"), "board-2.prom"), "wb") as f:
            f.write(failed_prom)
        # The key switch of srv04's CPU board is turned.
        description = os.path.join(self.machine("srv04"), "machine.toml")
        with open(description) as f:
            text = f.read()
        with open(description, "w") as f:
            f.write(text.replace("write-enabled = false", "write-enabled = true"))
        before = self.all_proms()

        rc, out = self.playbook()
        self.assertEqual(rc, 0, out[-3000:])
        records = self.records()
        self.assertEqual(dict((name, records[name]["status"]) for name in NAMES), dict(
            [("srv01", "nothing to do"), ("srv02", "nothing to do")] + [(name, "updated") for name in NAMES[2:]]))
        for name in ("srv01", "srv02"):
            self.assertEqual(self.proms(name), before[name], "%s was written again" % name)
        for name in NAMES:
            self.assert_carried(name)
        # Batches of one, by default.
        for name in NAMES[2:]:
            self.assertEqual(records[name]["batch"], [name], name)
        self.assertEqual(records["srv03"]["before"][1]["state"], "no valid code")
        text, rows = self.summary_rows()
        self.assertIn("8 hosts: 6 updated, 2 nothing to do.", text)
        self.assertNotIn("stopped", text)


if __name__ == "__main__":
    unittest.main()
