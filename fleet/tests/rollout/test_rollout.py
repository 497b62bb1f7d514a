# -*- coding: utf-8 -*-
# The rollout playbook against the demo fleet of eight simulated servers
# (fleet/demo/make-fleet, fleet/demo/inventory.ini as the README shows them):
# each host a machine folder of the simulated server, reached with Ansible's
# local connection.
#
# srv01 is up to date already, srv03's dual-kort chip fails every erase, srv04
# has a write-protected CPU board; the others need their update. A report-only
# run writes nothing, names srv04's board as write-protected, and run again
# changes nothing; the first rollout (batches of three) keeps a copy of each
# host's PROMs on the controller before it updates it, and stops after the
# batch of srv03 and srv04, leaving srv05 to srv08 untouched, and prints what
# fleet/README.md shows of it; once both are mended (fleet/demo/mend-fleet),
# a second rollout (batches of one) passes over what is done and updates the
# rest; a third has nothing to do, reports nothing changed and leaves every
# record as it was; the restore playbook refuses to start on hosts not named,
# and puts a host's copy back, and its record says so.
#
# The servers have no Python (the inventory's interpreter always fails), and
# their programs are only where the kit installs them (srv07: where the
# Debian package does), below each server's root folder: every run proves
# that nothing but the programs and a Bourne shell is used there. The
# report-only run becomes root with su (asked for its password), the
# restores with sudo: stand-ins that run the command as this user and check
# that it is one for a Bourne shell; su gives the command's two streams as
# one, with CR LF line ends, as a connection with a terminal (ssh -tt) does.
#
# Needs KELVANE_PROGRAM, KELVANE_PROM_PROGRAM, KELVANE_SIM, KELVANE_BUILD_DIR
# (the build whose programs the demo inventory names), KELVANE_IMAGE_DIR (the
# carried images, TYPE.img), KELVANE_FLEET (the collection: its source
# folder or a built tarball) and KELVANE_NOT_BOURNE (the Bourne-shell check's
# patterns, tests/bourne.py); ansible-playbook and ansible-galaxy on PATH.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ansible_collections.kelvane.flash.tests import bourne

PROGRAM = os.environ.get("KELVANE_PROGRAM", "")
PROM_PROGRAM = os.environ.get("KELVANE_PROM_PROGRAM", "")
SIM = os.environ.get("KELVANE_SIM", "")
BUILD_DIR = os.environ.get("KELVANE_BUILD_DIR", "")
IMAGE_DIR = os.environ.get("KELVANE_IMAGE_DIR", "")
FLEET = os.environ.get("KELVANE_FLEET", "")
HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.dirname(os.path.dirname(HERE))
PLAYBOOK = os.path.join(COLLECTION, "update.yml")
RESTORE = os.path.join(COLLECTION, "restore.yml")
DEMO = os.path.join(COLLECTION, "demo")
README = os.path.join(COLLECTION, "README.md")
KIT = "usr/platform/VORQ,Ostrel-Server/sbin"
PACKAGE = "usr/sbin"
BECOME_PASSWORD = "kelvane-demo"

# The stand-ins for su and sudo on the demo servers: each asks for the
# password (sudo when Ansible gives it a prompt), runs the command it is given
# for root as this user, and keeps it in KELVANE_BECOME_LOG; su gives both
# output streams as one, each line ending in CR LF.
FAKE_SU = """#!/bin/sh
[ "$1" = root ] && [ "$2" = -c ] || { echo "su: not asked for root: $*" >&2; exit 1; }
printf 'Password: '
read password
[ "$password" = "$KELVANE_BECOME_PASSWORD" ] || { echo 'su: Sorry'; exit 1; }
printf 'su\\n%s\\n\\036\\n' "$3" >>"$KELVANE_BECOME_LOG"
/bin/sh -c "$3" 2>&1 | sed 's/$/\\r/'
"""
FAKE_SUDO = """#!/bin/sh
user= prompt=
while [ $# -gt 0 ]; do
    case $1 in
        -u) user=$2; shift 2 ;;
        -p) prompt=$2; shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
[ "$user" = root ] || { echo "sudo: not asked for root" >&2; exit 1; }
if [ -n "$prompt" ]; then
    printf '%s' "$prompt"
    read password
    [ "$password" = "$KELVANE_BECOME_PASSWORD" ] || { echo 'sudo: Sorry, try again.'; exit 1; }
fi
printf 'sudo\\n%s\\n\\036\\n' "$3" >>"$KELVANE_BECOME_LOG"
exec "$@"
"""
RUN_TIME = re.compile(r"\d{8}T\d{6}\.\d{6}Z")

DEFAULT_BOARDS = {0: "cpu", 1: "cpu", 4: "dual-kort", 7: "qpt-kort-mivo+", 10: "dual-pci"}

# The image type each board of a host must hold once updated.
TYPES = {
    "srv01": DEFAULT_BOARDS,
    "srv02": DEFAULT_BOARDS,
    "srv03": {0: "cpu", 2: "dual-kort"},
    "srv04": {0: "cpu", 3: "dual-kort", 6: "qpt-kort"},
    "srv05": {1: "cpu", 9: "dual-pci"},
    "srv06": DEFAULT_BOARDS,
    "srv07": {0: "cpu", 2: "qpt-kort"},
    "srv08": {4: "dual-kort-mivo+", 5: "qpt-kort-mivo+"},
}
NAMES = sorted(TYPES)

_RECAP = re.compile(r"^(?P<host>\S+)\s+: ok=\d+\s+changed=(?P<changed>\d+)\s", re.M)
_HEADER = re.compile(r"^(PLAY|TASK|NO MORE HOSTS LEFT|PLAY RECAP)\b.* \*{3,}$")
_ELIDED = re.compile(r"^\[\.\.\..*\]$")


def tools_missing():
    return [t for t in ("ansible-playbook", "ansible-galaxy", "ansible") if shutil.which(t) is None]


def changed_counts(output):
    """Each host's changed count of the play recap."""
    return dict((m.group("host"), int(m.group("changed"))) for m in _RECAP.finditer(output))


def output_blocks(text):
    """A playbook's output as its headers (PLAY, TASK, NO MORE HOSTS LEFT,
    PLAY RECAP), each with the lines below it."""
    blocks = []
    for line in text.splitlines():
        line = line.rstrip()
        if _HEADER.match(line):
            blocks.append((line, []))
        elif line and blocks:
            blocks[-1][1].append(line)
    return blocks


def readme_demo():
    """The transcript and the summary's rows fleet/README.md shows of the
    first rollout of the demo."""
    with open(README) as f:
        text = f.read().split("### A transcript of the demo rollout", 1)[1]
    transcript = re.search(r"```\n(.*?)```", text, re.S).group(1)
    rows = [line for line in text.splitlines() if line.startswith("| srv")]
    return transcript, rows


@unittest.skipUnless(PROGRAM and PROM_PROGRAM and SIM and BUILD_DIR and IMAGE_DIR and FLEET and bourne.PATTERN_FILE,
                     "the KELVANE_* variables name the programs and files")
@unittest.skipIf(tools_missing(), "ansible-core is not installed")
class Rollout(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvane-rollout-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.report = os.path.join(self.dir, "report")
        self.machines = os.path.join(self.dir, "machines")
        self.env = self.ansible_env()
        subprocess.check_call(["ansible-galaxy", "collection", "install", FLEET, "-p",
                               os.path.join(self.dir, "collections")], env=self.env, stdout=subprocess.DEVNULL)
        # The demo fleet, made as the README makes it; srv01 is brought up
        # to date there.
        subprocess.check_call([os.path.join(DEMO, "make-fleet"), "--build", BUILD_DIR, "--machines", self.machines],
                              stdout=subprocess.DEVNULL)
        self.inventory = os.path.join(DEMO, "inventory.ini")
        self.become_log = os.path.join(self.dir, "become.log")
        self.su = self.helper("su", FAKE_SU)
        self.sudo = self.helper("sudo", FAKE_SUDO)

    def helper(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def become(self, method):
        """The extra variables that have the servers' commands run as root
        with method (su or sudo), and the log of them emptied."""
        if os.path.exists(self.become_log):
            os.remove(self.become_log)
        return ["-e", "kelvane_become=true", "-e", "ansible_become_method=" + method,
                "-e", "ansible_become_exe=" + (self.su if method == "su" else self.sudo),
                "-e", "ansible_become_password=" + BECOME_PASSWORD]

    def become_commands(self):
        """The commands run through su or sudo since become(): (method, command)."""
        with open(self.become_log) as f:
            entries = f.read().split("\x1e\n")
        return [tuple(e.split("\n", 1)) for e in entries if e]

    def assert_bourne(self, method):
        commands = self.become_commands()
        self.assertTrue(commands, "nothing was run as root")
        for used, command in commands:
            self.assertEqual(used, method)
            self.assertEqual(bourne.lacking(command), [], command)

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
            # The controller's own tasks (the report): no module file copied
            # before each task. The servers' interpreter is the inventory's.
            "ANSIBLE_PYTHON_INTERPRETER": "/usr/bin/python3",
            "ANSIBLE_PIPELINING": "1",
            # Every host at once in the survey.
            "ANSIBLE_FORKS": "10",
            # The stand-ins for su and sudo run even when this user is root.
            "ANSIBLE_BECOME_ALLOW_SAME_USER": "1",
            "KELVANE_BECOME_LOG": os.path.join(self.dir, "become.log"),
            "KELVANE_BECOME_PASSWORD": BECOME_PASSWORD,
        })
        env.pop("KELVANE_MACHINE", None)
        return env

    def machine(self, name):
        return os.path.join(self.machines, name)

    def make_machine(self, name, description):
        path = os.path.join(self.dir, name + ".toml")
        with open(path, "w") as f:
            f.write(description)
        subprocess.check_call([SIM, "create", self.machine(name), "--from", path], stdout=subprocess.DEVNULL)

    def demo_vars(self):
        """The demo inventory pointed at this build and these machine folders."""
        return ["-e", "kelvane_demo_build=" + BUILD_DIR, "-e", "kelvane_demo_machines=" + self.machines]

    def write_inventory(self, names, path):
        lines = ["[kelvane_servers]"]
        for name in names:
            lines.append("%s kelvane_environment='{\"KELVANE_MACHINE\": \"%s\"}'" % (name, self.machine(name)))
        lines += ["", "[kelvane_servers:vars]", "ansible_connection=local",
                  "ansible_python_interpreter=/bin/false", "kelvane_program=" + PROGRAM,
                  "kelvane_prom_program=" + PROM_PROGRAM, "kelvane_become=false"]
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

    def run_playbook(self, playbook, *args, **kwargs):
        inventory = kwargs.get("inventory", self.inventory)
        argv = ["ansible-playbook", "-i", inventory, playbook, "-e", "kelvane_report_dir=" + self.report]
        if inventory == self.inventory:
            argv += self.demo_vars()
        run = subprocess.run(argv + list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        return run.returncode, run.stdout

    def playbook(self, *args, **kwargs):
        return self.run_playbook(PLAYBOOK, *args, **kwargs)

    def records(self):
        found = {}
        for path in glob.glob(os.path.join(self.report, "*.json")):
            with open(path) as f:
                record = json.load(f)
            found[record["host"]] = record
        return found

    def report_files(self):
        """Every file of the report but the copies, and its bytes."""
        found = {}
        for path in glob.glob(os.path.join(self.report, "*")):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    found[os.path.basename(path)] = f.read()
        return found

    def copies(self, name):
        """The runs of a host's copies on the controller: run -> {file: bytes}."""
        found = {}
        for folder in sorted(glob.glob(os.path.join(self.report, "copies", name, "*"))):
            files = {}
            for path in glob.glob(os.path.join(folder, "*")):
                with open(path, "rb") as f:
                    files[os.path.basename(path)] = f.read()
            found[os.path.basename(folder)] = files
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
        self.save_fails()
        self.programs_where_the_kit_puts_them()
        self.report_only()
        self.check_mode()
        self.first_rollout()
        self.second_rollout()
        self.nothing_to_do()
        self.restore()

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
                         "kelvane-prom refuses this machine: Wrong platform/architecture.")
        self.assertEqual(records["srv02"]["status"], "not reached")
        # The survey's own status is nowhere in a record.
        self.assertEqual([records[n]["rc"] for n in ("srv02", "other")], [None, None])
        text, rows = self.summary_rows()
        self.assertIn("The rollout stopped at other;", text)
        shutil.rmtree(self.report)

    def save_fails(self):
        # A host whose PROMs cannot all be saved (a second board with the
        # first's number) is not written: no update without its copy.
        self.make_machine("twice", '[[node]]\nboard = 3\ntype = "dual-kort"\n[[node]]\nboard = 3\ntype = "dual-pci"\n')
        before = self.proms("twice")
        rc, out = self.playbook(inventory=self.write_inventory(["twice"], "inventory-twice"))
        self.assertEqual(rc, 2, out[-3000:])
        self.assertEqual([lines for header, lines in output_blocks(out) if header.startswith("TASK [Update the boards]")],
                         [["skipping: [twice]"]])
        self.assertEqual(self.proms("twice"), before)
        record = self.records()["twice"]
        self.assertEqual((record["status"], record["rc"], record["backup"]), ("failed", None, None))
        self.assertTrue(record["msg"].startswith("the PROMs could not be saved, so nothing was written: kelvane-prom "
                                                 "save exited with status 1: "), record["msg"])
        shutil.rmtree(self.report)

    def programs_where_the_kit_puts_them(self):
        # The demo's programs are only below each server's root, where the
        # kit installs them (srv07: where the Debian package does); the
        # inventory names none, and none is on PATH.
        with open(self.inventory) as f:
            self.assertNotIn("kelvane_program", f.read())
        self.assertIsNone(shutil.which("kelvane-prom", path=self.env["PATH"]))
        for name in NAMES:
            for where in (KIT, PACKAGE):
                installed = os.path.join(self.machine(name), "root", where, "kelvane-prom")
                self.assertEqual(os.path.exists(installed), where == (PACKAGE if name == "srv07" else KIT), installed)
        # The kit's are taken before the Debian package's: srv05 has
        # programs in /usr/sbin too that only fail.
        for program in ("kelvane-prom", "kelvane-flash-update"):
            path = os.path.join(self.machine("srv05"), "root", PACKAGE, program)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho 'not the kit'\\''s program' >&2\nexit 1\n")
            os.chmod(path, 0o755)

    def report_only(self):
        before = self.all_proms()
        rc, out = self.playbook("-e", "kelvane_report_only=true", "-e", "kelvane_serial=3", *self.become("su"))
        self.assertEqual(rc, 0, out[-3000:])
        self.assert_bourne("su")
        self.assertEqual(self.all_proms(), before, "a report-only run wrote a PROM")
        records = self.records()
        self.assertEqual(sorted(records), NAMES)
        self.assertEqual(records["srv01"]["status"], "nothing to do")
        for name in NAMES[1:]:
            self.assertEqual(records[name]["status"], "would update", name)
            self.assertEqual((records[name]["boards_updated"], records[name]["rc"], records[name]["backup"]),
                             ([], None, None), name)
        self.assertEqual(records["srv07"]["boards_to_update"], [0, 2])
        self.assertEqual(records["srv07"]["msg"], "would update boards 0, 2")
        # The write-protected board is named as such, and not as one the
        # update would write.
        self.assertEqual(records["srv04"]["boards_write_protected"], [0])
        self.assertEqual(records["srv04"]["msg"],
                         "would update boards 3, 6; board 0 (cpu) is write-protected: the update would fail on it")
        self.assertEqual([b["state"] for b in records["srv04"]["before"]], ["write-protected", "outdated", "outdated"])
        self.assertFalse(os.path.exists(os.path.join(self.report, "copies")), "a report-only run kept copies")

        # Run again, it finds all as it was: nothing changed, no file rewritten.
        files = self.report_files()
        rc, out = self.playbook("-e", "kelvane_report_only=true")
        self.assertEqual(rc, 0, out[-3000:])
        self.assertEqual(changed_counts(out), dict((name, 0) for name in NAMES), out[-3000:])
        self.assertEqual(self.report_files(), files)

    def check_mode(self):
        before = self.proms("srv07")
        # The local connection hands the module the ad hoc run's environment.
        argv = ["ansible", "srv07", "-i", self.inventory, "-m", "kelvane.flash.update",
                "-a", "program=%s prom_program=%s" % (PROGRAM, PROM_PROGRAM), "--check", "--diff"]
        env = dict(self.env, KELVANE_MACHINE=self.machine("srv07"))
        run = subprocess.run(argv + self.demo_vars(), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertIn("srv07 | CHANGED", run.stdout)
        self.assertIn('"status": "would update"', run.stdout)
        # The diff shows each board's revision now and the one it would get.
        self.assertIn("\n-Board 0 (cpu): kboot 3.2.11 2003/06/17 10:42, post 3.2.11 2003/06/17 10:42\n"
                      "-Board 2 (qpt-kort): (No valid code in this PROM)\n"
                      "+Board 0 (cpu): KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12\n"
                      "+Board 2 (qpt-kort): IOFW 1.8.27 2001/05/30 16:10, POST 1.8.27 2001/05/30 15:58\n",
                      run.stdout)
        self.assertEqual(self.proms("srv07"), before, "check mode wrote a PROM")

        # Forced, a host with nothing to do would have every board written.
        env = dict(self.env, KELVANE_MACHINE=self.machine("srv01"))
        argv = ["ansible", "srv01", "-i", self.inventory, "-m", "kelvane.flash.update",
                "-a", "program=%s prom_program=%s force=true" % (PROGRAM, PROM_PROGRAM), "--check"]
        run = subprocess.run(argv + self.demo_vars(), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        self.assertEqual(run.returncode, 0, run.stdout[-3000:])
        self.assertIn("srv01 | CHANGED", run.stdout)
        self.assertIn('"msg": "would update boards 0, 1, 4, 7, 10"', run.stdout)
        self.assertIn('"boards_would_update": [\n        0,\n        1,\n        4,\n        7,\n        10\n    ]',
                      run.stdout)

    def first_rollout(self):
        # As the README runs it: after the report-only run.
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
            self.assertEqual(self.copies(name), {}, "%s has a copy, and it was not updated" % name)
        self.assert_carried("srv02")
        self.assertEqual(records["srv02"]["rc"], 0)
        self.assertEqual(records["srv02"]["boards_updated"], [0, 1, 4, 7, 10])
        self.assertEqual([b["state"] for b in records["srv02"]["after"]], ["current"] * 5)
        self.assertIn("Updating Board 10: Type 'dual-pci'", records["srv02"]["transcript"])
        self.assertIn("Name: boot-device", records["srv02"]["transcript"])
        self.assertEqual([v["name"] for v in records["srv02"]["nvram"]],
                         ["boot-device", "diag-level", "nvramrc", "use-nvramrc?"])
        # Each host of the batch has its copy, taken before its update: each
        # board's PROM as it was, and the manifest, in the folder its record names.
        for name in ("srv02", "srv03", "srv04"):
            runs = self.copies(name)
            self.assertEqual(len(runs), 1, name)
            run, files = list(runs.items())[0]
            self.assertEqual(records[name]["backup"], os.path.join(self.report, "copies", name, run))
            self.assertEqual(sorted(files), sorted(["board-%d.img" % n for n in TYPES[name]] + ["manifest.json"]))
            for number in TYPES[name]:
                self.assertTrue(files["board-%d.img" % number] == before[name][number],
                                "%s board %d: the copy is not the PROM before the update" % (name, number))
            manifest = json.loads(files["manifest.json"].decode())
            self.assertEqual([b["board"] for b in manifest["boards"]], sorted(TYPES[name]))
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
        self.assertEqual(rows["srv02"][8], records["srv02"]["backup"])
        self.assertEqual(rows["srv07"][1:7], ["not reached", "", "", "", "", "0 cpu: kboot 3.2.11<br>"
                                              "2 qpt-kort: (No valid code in this PROM)"])
        self.assert_readme_shows(out)

    def assert_readme_shows(self, out):
        """fleet/README.md's transcript of this run: every line it shows
        below a header is the run's below that header, the headers in the
        run's order, the recap whole, NO MORE HOSTS LEFT as often; and the
        summary's rows as the run wrote them, the copies' times apart."""
        transcript, readme_rows = readme_demo()
        shown = output_blocks(transcript)
        ran = output_blocks(out)
        headers = [h for h, _ in ran]
        self.assertEqual([h for h, _ in shown].count("NO MORE HOSTS LEFT " + "*" * 61),
                         headers.count("NO MORE HOSTS LEFT " + "*" * 61))
        at = 0
        for header, lines in shown:
            self.assertIn(header, headers[at:], "README.md shows %s where the run has none" % header)
            at = headers.index(header, at)
            for line in lines:
                if not _ELIDED.match(line):
                    self.assertIn(line, ran[at][1], "README.md shows under %s a line the run did not print" % header)
            if header.startswith("PLAY RECAP"):
                self.assertEqual(lines, ran[at][1])
            at += 1
        _, rows = self.summary_rows()
        with open(os.path.join(self.report, "summary.md")) as f:
            written = [line.replace(self.report, "/tmp/demo-report") for line in f.read().splitlines()
                       if line.startswith("| srv")]
        self.assertEqual([RUN_TIME.sub("RUN", r) for r in readme_rows], [RUN_TIME.sub("RUN", r) for r in written])

    def second_rollout(self):
        # srv03's chip replaced and srv04's key switch turned, as the README
        # has them: srv03's PROM keeps what the failed update left.
        failed_prom = self.proms("srv03")[2]
        subprocess.check_call([os.path.join(DEMO, "mend-fleet"), "--build", BUILD_DIR, "--machines", self.machines],
                              stdout=subprocess.DEVNULL)
        self.assertEqual(self.proms("srv03")[2], failed_prom)
        before = self.all_proms()

        rc, out = self.playbook()
        self.assertEqual(rc, 0, out[-3000:])
        records = self.records()
        self.assertEqual(dict((name, records[name]["status"]) for name in NAMES), dict(
            [("srv01", "nothing to do"), ("srv02", "updated")] + [(name, "updated") for name in NAMES[2:]]))
        # srv02 was left alone: its record is the first rollout's, as it was.
        self.assertEqual(records["srv02"]["batch"], ["srv02", "srv03", "srv04"])
        for name in ("srv01", "srv02"):
            self.assertEqual(self.proms(name), before[name], "%s was written again" % name)
        # (srv01, the first host, writes the survey's summary, which changed.)
        self.assertEqual(changed_counts(out)["srv02"], 0)
        for name in NAMES:
            self.assert_carried(name)
        # Batches of one, by default; each updated host has a copy of this run.
        for name in NAMES[2:]:
            self.assertEqual(records[name]["batch"], [name], name)
            self.assertEqual(len(self.copies(name)), 2 if name in ("srv03", "srv04") else 1, name)
        self.assertEqual(records["srv03"]["before"][1]["state"], "no valid code")
        text, rows = self.summary_rows()
        self.assertIn("8 hosts: 7 updated, 1 nothing to do.", text)
        self.assertNotIn("stopped", text)

    def nothing_to_do(self):
        # A run with nothing to do: every host up to date, nothing changed,
        # every record and the summary as they were.
        files = self.report_files()
        copies = dict((name, self.copies(name)) for name in NAMES)
        before = self.all_proms()
        rc, out = self.playbook()
        self.assertEqual(rc, 0, out[-3000:])
        self.assertEqual(changed_counts(out), dict((name, 0) for name in NAMES), out[-3000:])
        self.assertEqual(self.report_files(), files, "a run with nothing to do rewrote the report")
        self.assertEqual(dict((name, self.copies(name)) for name in NAMES), copies)
        self.assertEqual(self.all_proms(), before)

    def restore(self):
        # Without the hosts named, nothing is started.
        before, files = self.all_proms(), self.report_files()
        rc, out = self.run_playbook(RESTORE)
        self.assertEqual(rc, 2, out[-3000:])
        self.assertIn('fatal: [localhost]: FAILED! => {"changed": false, "msg": "restore.yml puts saved PROMs back only on '
                      'the hosts it is given: name them with --limit (ansible-playbook restore.yml --limit HOST) or with '
                      '-e kelvane_hosts=HOST; nothing was restored"}', out)
        self.assertNotIn("Put the saved PROMs back", out)
        self.assertEqual((self.all_proms(), self.report_files()), (before, files))

        # srv06's PROMs back as they were before its update: its copy.
        ((run, files),) = self.copies("srv06").items()
        copy = dict((n, files["board-%d.img" % n]) for n in TYPES["srv06"])
        folder = os.path.join(self.report, "copies", "srv06", run)
        updated = self.proms("srv06")
        record = self.records()["srv06"]
        rc, out = self.run_playbook(RESTORE, "--limit", "srv06", "--check", *self.become("sudo"))
        self.assertEqual(rc, 0, out[-3000:])
        self.assertIn("would restore boards 0, 1, 4, 7, 10 (from %s)" % folder, out)
        self.assertEqual(self.proms("srv06"), updated, "check mode wrote a PROM")
        self.assertEqual(self.records()["srv06"], record, "check mode changed the record")

        rc, out = self.run_playbook(RESTORE, "-e", "kelvane_hosts=srv06", *self.become("sudo"))
        self.assertEqual(rc, 0, out[-3000:])
        self.assert_bourne("sudo")
        self.assertIn("restored boards 0, 1, 4, 7, 10 (from %s)" % folder, out)
        # The restore, the record and the summary.
        self.assertEqual(changed_counts(out), {"localhost": 0, "srv06": 3})
        self.assertEqual(self.proms("srv06"), copy, "srv06 does not hold its copy")
        # Its record: what it holds now, and that it was restored, from which copy.
        restored = self.records()["srv06"]
        self.assertEqual((restored["status"], restored["msg"], restored["order"], restored["backup"], restored["rc"]),
                         ("restored", "restored boards 0, 1, 4, 7, 10 (from %s)" % folder, record["order"],
                          record["backup"], None))
        self.assertEqual(dict((k, restored["restore"][k]) for k in ("copy", "run", "boards_restored", "boards_same")),
                         {"copy": folder, "run": run, "boards_restored": [0, 1, 4, 7, 10], "boards_same": []})
        self.assertIn("Restoring Board 10: Type 'dual-pci'", restored["restore"]["transcript"])
        self.assertEqual(restored["before"], record["after"])
        self.assertEqual([b["revision"] for b in restored["after"]], [b["revision"] for b in record["before"]])
        self.assertGreater(restored["recorded"], record["recorded"])
        text, rows = self.summary_rows()
        self.assertIn("8 hosts: 6 updated, 1 nothing to do, 1 restored.", text)
        self.assertEqual(rows["srv06"][1], "restored")
        self.assertTrue(rows["srv06"][6].startswith("0 cpu: KBOOT 3.2.12 → kboot 3.2.8<br>"), rows["srv06"][6])

        # Run again, every board holds its copy: nothing is written, the record stays.
        files = self.report_files()
        rc, out = self.run_playbook(RESTORE, "--limit", "srv06")
        self.assertEqual(rc, 0, out[-3000:])
        self.assertIn("every board holds its copy", out)
        self.assertEqual(changed_counts(out), {"srv06": 0})
        self.assertEqual(self.report_files(), files)

        # One board of srv02 back, from its only copy; a host without one is refused.
        rc, out = self.run_playbook(RESTORE, "--limit", "srv02", "-e", '{"kelvane_restore_boards": [4]}')
        self.assertEqual(rc, 0, out[-3000:])
        ((run, files),) = self.copies("srv02").items()
        self.assertEqual(self.proms("srv02")[4], files["board-4.img"])
        with open(os.path.join(IMAGE_DIR, "cpu.img"), "rb") as f:
            self.assertEqual(self.proms("srv02")[0], f.read(), "a board not named was restored")
        rc, out = self.run_playbook(RESTORE, "--limit", "srv01")
        self.assertEqual(rc, 2, out[-3000:])
        self.assertIn("no saved copy of srv01", out)

        # A restore that kelvane-prom refuses (srv04's key switch turned
        # back: the copy of its CPU board, taken before the second rollout,
        # cannot go back) fails the host, and its record says so.
        description = os.path.join(self.machine("srv04"), "machine.toml")
        with open(description) as f:
            text = f.read()
        with open(description, "w") as f:
            f.write(text.replace("write-enabled = true", "write-enabled = false"))
        before = self.proms("srv04")
        rc, out = self.run_playbook(RESTORE, "--limit", "srv04")
        self.assertEqual(rc, 2, out[-3000:])
        self.assertIn('fatal: [srv04]: FAILED! => {"changed": false, "msg": "board 0 was not restored (kelvane-prom exited '
                      'with status 1): ', out)
        self.assertEqual(self.proms("srv04"), before)
        record = self.records()["srv04"]
        self.assertEqual((record["status"], record["restore"]["boards_restored"]), ("restore failed", []))
        self.assertRegex(record["msg"], r"^board 0 was not restored \(kelvane-prom exited with status 1\): .*"
                         r"write-protected.* \(from .*/copies/srv04/%s\)$" % RUN_TIME.pattern)
        # What it holds now: the carried image still, on a write-protected board.
        self.assertEqual((record["after"][0]["state"], record["after"][0]["write_enabled"]), ("current", False))


if __name__ == "__main__":
    unittest.main()
