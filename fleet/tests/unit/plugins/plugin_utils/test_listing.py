# -*- coding: utf-8 -*-
# The survey (kelvane-prom's JSON document, read by boards.py) and the
# update walk's parser on what the programs really print, run on small
# machine folders of the simulated server, and on documents and lines about
# damaged PROMs; and the server's side of every command (runner.py): the
# scripts run by this machine's /bin/sh as a connection would run them, with
# the two streams merged and CR LF line ends as ssh -tt gives them.
#
# Needs KELVANE_PROGRAM (kelvane-flash-update), KELVANE_PROM_PROGRAM
# (kelvane-prom), KELVANE_SIM (kelvane-sim) and KELVANE_CATALOGUE_PROGRAM
# (the update procedure, or with "list --json" kelvane-prom's listing, over a
# catalogue with an absent entry, a placeholder and an image without its
# magic), and KELVANE_NOT_BOURNE (the Bourne-shell check's patterns,
# tests/bourne.py; without it no script is checked); the collection must be
# importable as ansible_collections.kelvane.flash.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from ansible_collections.kelvane.flash.plugins.plugin_utils import boards as board_list
from ansible_collections.kelvane.flash.plugins.plugin_utils import listing, runner
from ansible_collections.kelvane.flash.tests import bourne

PROGRAM = os.environ.get("KELVANE_PROGRAM", "")
PROM_PROGRAM = os.environ.get("KELVANE_PROM_PROGRAM", "")
SIM = os.environ.get("KELVANE_SIM", "")
CATALOGUE_PROGRAM = os.environ.get("KELVANE_CATALOGUE_PROGRAM", "")

CARRIED = {
    "cpu": "KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12",
    "dual-kort": "IOFW 1.8.27 2001/05/30 16:04, POST 1.8.27 2001/05/30 15:51",
    "qpt-kort": "IOFW 1.8.27 2001/05/30 16:10, POST 1.8.27 2001/05/30 15:58",
    "dual-pci": "PCIFW 1.4.9 2001/04/02 11:45, POST 1.4.9 2001/04/02 11:20",
    "dual-kort-mivo+": "MIVO 2.0.4 2001/06/01 08:15, POST 2.0.4 2001/06/01 08:02",
    "qpt-kort-mivo+": "MIVO 2.0.4 2001/06/01 08:40, POST 2.0.4 2001/06/01 08:27",
}
OLD = "kboot 2.4.3 2003/06/17 10:42, post 2.4.3 2003/06/17 10:42"

# Odd PROMs: erased; no magic but the dual-pci type code; a valid header of
# type code 7, named "odd", 1.2.3 of 2002/05/06 07:08; a board of a type
# nothing is carried for; a chip whose bits at 0x100..0x102 stick at 0, so
# every erase verification fails there.
ODD_MACHINE = """
[[node]]
board = 0
type = "cpu"

[[node]]
board = 2
type = "dual-kort"
prom = { erased = true }

[[node]]
board = 3
type = "dual-pci"
prom = { bytes = [0, 0, 0, 0, 0, 0, 0, 0, 4] }

[[node]]
board = 5
type = "qpt-kort"
prom = { bytes = [0x54, 0x47, 0x52, 0x58, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
                  0x6f, 0x64, 0x64, 0, 0, 0, 0x07, 0xd2, 5, 6, 7, 8, 1, 2, 3, 0] }

[[node]]
board = 6
type = "xyl-kort"
prom = { image = "dual-pci" }

[[node]]
board = 8
type = "dual-kort-mivo+"
  [[node.prom.fault]]
  kind = "stuck-bits"
  first = 0x100
  last = 0x102
  mask = 0x01
  value = 0
"""

# Board 0 is write-protected; board 3's chip never finishes an erase.
FAILING_MACHINE = """
[[node]]
board = 0
type = "cpu"
write-enabled = false

[[node]]
board = 3
type = "dual-kort"
  [[node.prom.fault]]
  kind = "never-finishes"

[[node]]
board = 4
type = "qpt-kort"
"""

# For the catalogue helper: cpu carried, dual-kort a placeholder, qpt-kort
# absent, dual-pci an image without its magic.
CATALOGUE_MACHINE = """
[[node]]
board = 0
type = "cpu"

[[node]]
board = 1
type = "dual-kort"

[[node]]
board = 2
type = "qpt-kort"

[[node]]
board = 3
type = "dual-pci"
"""


def by_number(boards):
    return dict((b["number"], b) for b in boards)


def local_server(test, root="", environment=None, terminal=True, scripts=None):
    """A server that is this machine. With terminal, the scripts' two
    output streams come back as one, each line ending in CR LF, as through
    ssh -tt; every script must be one for a Bourne shell; scripts, a list,
    gets each script run."""

    def execute(script, sudoable):
        test.assertEqual(bourne.lacking(script), [], script)
        if scripts is not None:
            scripts.append((script, sudoable))
        run = subprocess.run(["/bin/sh", "-c", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT if terminal else subprocess.PIPE)
        out = run.stdout.replace(b"\n", b"\r\n") if terminal else run.stdout
        return run.returncode, out, (run.stderr or b"").decode()

    return runner.Server(execute, shutil.copyfile, shutil.copyfile, environment, root)


@unittest.skipUnless(PROGRAM and PROM_PROGRAM and SIM, "KELVANE_PROGRAM, KELVANE_PROM_PROGRAM and KELVANE_SIM name "
                     "the programs")
class RealOutput(unittest.TestCase):
    """Runs of the programs on machine folders, read."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvane-listing-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.server = local_server(self)

    def machine(self, description=None):
        folder = os.path.join(self.dir, "machine")
        argv = [SIM, "create", folder]
        if description is not None:
            path = os.path.join(self.dir, "machine-description.toml")
            with open(path, "w") as f:
                f.write(description)
            argv += ["--from", path]
        subprocess.check_call(argv, stdout=subprocess.DEVNULL)
        os.environ["KELVANE_MACHINE"] = folder
        self.addCleanup(os.environ.pop, "KELVANE_MACHINE")
        return folder

    def run_program(self, answers, program=PROGRAM, option=None):
        return runner.run_program(self.server, program, [option] if option else [], answers)

    def survey(self, prom=PROM_PROGRAM):
        found, why = runner.survey_boards(self.server, prom, 60)
        self.assertIsNone(why)
        return found

    def test_default_machine(self):
        self.machine()
        found = self.survey()
        self.assertEqual(found["boards_to_update"], [0, 1, 4, 7, 10])
        self.assertEqual((found["up_to_date"], found["write_enabled"]), (False, True))
        self.assertEqual((found["boards_write_protected"], found["boards_duplicate"]), ([], []))
        self.assertEqual([(c["type"], c["revision"]) for c in found["carried"]],
                         [(t, CARRIED[t]) for t in ("cpu", "dual-kort", "qpt-kort-mivo+", "dual-pci")])
        boards = [(b["number"], b["type"], b["device"], b["revision"], b["state"], b["carried"]["type"])
                  for b in found["boards"]]
        self.assertEqual(boards, [
            (0, "cpu", "/dev/quarlet:0", "kboot 3.2.8 2001/03/12 16:05, post 3.2.8 2001/03/12 16:05", "outdated",
             "cpu"),
            (1, "mem", "/dev/quarlet:1", "kboot 3.2.11 2003/06/17 10:42, post 3.2.11 2003/06/17 10:42", "outdated",
             "cpu"),
            (4, "dual-kort", "/dev/quarlet:4", OLD, "outdated", "dual-kort"),
            (7, "qpt-kort-mivo+", "/dev/quarlet:7", OLD, "outdated", "qpt-kort-mivo+"),
            (10, "dual-pci", "/dev/quarlet:a", OLD, "outdated", "dual-pci"),
        ])
        self.assertEqual(found["boards"][0]["sections"], [
            {"name": "kboot", "version": "3.2.8", "date": "2001/03/12 16:05"},
            {"name": "post", "version": "3.2.8", "date": "2001/03/12 16:05"}])
        # The document itself is what the transcript keeps, and it is JSON.
        self.assertEqual(json.loads(found["transcript"])["platform"], "VORQ,Ostrel-Server")

    def test_update_then_current(self):
        self.machine()
        listed = self.survey()["boards"]
        run = self.run_program(runner.CONFIRM, option="-w")
        self.assertEqual(run["rc"], 0)
        walk = listing.parse_update(run["transcript"], listed)
        self.assertEqual(walk["diagnostics"], [])
        self.assertEqual([(b["number"], b["type"], b["outcome"], b["passes"]) for b in walk["boards"]],
                         [(0, "cpu", "updated", 1), (1, "cpu", "updated", 1), (4, "dual-kort", "updated", 1),
                          (7, "qpt-kort-mivo+", "updated", 1), (10, "dual-pci", "updated", 1)])
        self.assertEqual([s["step"] for s in walk["boards"][0]["steps"]],
                         ["Erasing", "Verifying Erase", "Programming", "Verifying Program"])
        self.assertEqual(listing.parse_nvram(run["transcript"]), [
            {"name": "boot-device", "default": "disk net", "current": "disk1 disk net"},
            {"name": "diag-level", "default": "min", "current": "max"},
            {"name": "nvramrc", "default": "<null>", "current": "devalias net1 /zdv@a,0/lanx@1,0"},
            {"name": "use-nvramrc?", "default": "false", "current": "true"},
        ])
        again = self.survey()
        self.assertEqual((again["boards_to_update"], again["up_to_date"]), ([], True))
        self.assertEqual(set(b["state"] for b in again["boards"]), {"current"})
        self.assertEqual(set(b["action"] for b in again["boards"]), {"current"})

    def test_odd_boards(self):
        self.machine(ODD_MACHINE)
        found = self.survey()
        boards = by_number(found["boards"])
        self.assertEqual(sorted(boards), [0, 2, 3, 5, 6, 8])
        # No valid code: the board's own type, from the device tree.
        for number, board_type in ((2, "dual-kort"), (3, "dual-pci")):
            self.assertFalse(boards[number]["valid"])
            self.assertEqual(boards[number]["type"], board_type)
            self.assertEqual(boards[number]["state"], "no valid code")
            self.assertEqual(boards[number]["revision"], board_list.NO_VALID_CODE)
            self.assertEqual(boards[number]["carried"]["revision"], CARRIED[board_type])
        # A valid header of no known type: its first section, no second, and
        # its checksum does not hold.
        odd = boards[5]
        self.assertEqual(odd["revision"], "odd 1.2.3 2002/05/06 07:08, " + board_list.NO_SECOND_SECTION)
        self.assertEqual(odd["checksums"], {"first": False, "second": False})
        self.assertEqual(odd["state"], "damaged")
        # A type nothing is carried for is left as it is, whatever it holds.
        self.assertEqual((boards[6]["type"], boards[6]["carried"], boards[6]["state"]),
                         ("xyl-kort", None, "no carried image"))
        # Bits stuck in its first section's data: that checksum does not hold.
        self.assertEqual((boards[8]["state"], boards[8]["checksums"]), ("damaged", {"first": False, "second": True}))
        self.assertEqual(found["boards_to_update"], [0, 2, 3, 5, 8])

    def test_odd_update_walk(self):
        self.machine(ODD_MACHINE)
        listed = self.survey()["boards"]
        run = self.run_program(runner.CONFIRM)
        self.assertEqual(run["rc"], 1)
        walk = by_number(listing.parse_update(run["transcript"], listed)["boards"])
        self.assertEqual(dict((n, b["outcome"]) for n, b in walk.items()),
                         {0: "updated", 2: "updated", 3: "updated", 5: "updated", 6: "unknown type",
                          8: "not updated"})
        self.assertEqual(walk[6]["type"], "xyl-kort")
        stuck = walk[8]
        self.assertEqual(stuck["passes"], 5)
        # Every pass: the erase done, its verification failed, at the bytes
        # the diagnostics name; the progress dots cut by them are no message.
        self.assertEqual([(s["step"], s["verdict"]) for s in stuck["steps"]],
                         [("Erasing", "Done"), ("Verifying Erase", "Failed")] * 5)
        self.assertEqual(listing.unique(stuck["diagnostics"])[:3], [
            "FLASH PROM offset 0x%x is not erased :  Expected 0xff, Observed 0xfe (5 times)" % offset
            for offset in (0x100, 0x101, 0x102)])
        self.assertRegex(stuck["diagnostics"][-1], r"^Board 8 was not updated")
        self.assertEqual(walk[5]["diagnostics"], [])

    def test_failing_boards(self):
        self.machine(FAILING_MACHINE)
        found = self.survey()
        # The write-protected board is named as such before any run.
        self.assertEqual((found["boards_to_update"], found["boards_write_protected"]), ([0, 3, 4], [0]))
        self.assertEqual(by_number(found["boards"])[0]["write_enabled"], False)
        run = self.run_program(runner.CONFIRM)
        self.assertEqual(run["rc"], 1)
        walk = by_number(listing.parse_update(run["transcript"], found["boards"])["boards"])
        self.assertEqual(dict((n, b["outcome"]) for n, b in walk.items()),
                         {0: "not updated", 3: "not updated", 4: "updated"})
        for number in (0, 3):
            self.assertEqual(walk[number]["passes"], 5)
            self.assertTrue(walk[number]["diagnostics"], number)
            self.assertTrue(any(d.startswith("Board %d " % number) for d in walk[number]["diagnostics"]),
                            walk[number]["diagnostics"])
        self.assertTrue(all("offset" in d for d in walk[3]["diagnostics"][:-1]), walk[3]["diagnostics"])
        self.assertEqual(walk[4]["diagnostics"], [])

    def test_no_board_write_enabled(self):
        self.machine('[[node]]\nboard = 0\ntype = "cpu"\nwrite-enabled = false\n')
        found = self.survey()
        self.assertFalse(found["write_enabled"])
        self.assertEqual(found["boards_write_protected"], [0])
        run = self.run_program(runner.DECLINE)
        self.assertEqual(run["rc"], 1)
        self.assertEqual(runner.diagnostics(run), [listing.WRITE_PROTECTED, "flash-update of system aborted."])

    def test_wrong_platform(self):
        self.machine('platform = "VORQ,Ostrel-Workstation"\n[[node]]\nboard = 0\ntype = "cpu"\n')
        self.assertEqual(runner.survey_boards(self.server, PROM_PROGRAM, 60),
                         (None, "kelvane-prom refuses this machine: Wrong platform/architecture."))
        run = self.run_program(runner.DECLINE)
        self.assertEqual(run["rc"], 1)
        self.assertEqual(runner.diagnostics(run), [listing.WRONG_PLATFORM])

    def test_a_walk_that_ends_early_fails_the_survey(self):
        self.machine('[[node]]\nboard = 0\ntype = "cpu"\n[[node]]\nboard = 2\ntype = "cpu"\nquarlet = false\n')
        found, why = runner.survey_boards(self.server, PROM_PROGRAM, 60)
        self.assertIsNone(found)
        self.assertRegex(why, r"^kelvane-prom list exited with status 1: .*Board enumeration ended at board 2 ")

    def test_duplicate_numbers(self):
        self.machine('[[node]]\nboard = 3\ntype = "dual-kort"\n[[node]]\nboard = 3\ntype = "dual-pci"\n')
        found = self.survey()
        self.assertEqual([(b["number"], b["type"], b["state"]) for b in found["boards"]],
                         [(3, "dual-kort", "outdated"), (3, "dual-pci", "duplicate")])
        self.assertEqual((found["boards_to_update"], found["boards_duplicate"]), ([3], [3]))

    @unittest.skipUnless(CATALOGUE_PROGRAM, "KELVANE_CATALOGUE_PROGRAM names the catalogue helper")
    def test_unsupported_and_unknown_boards(self):
        self.machine(CATALOGUE_MACHINE)
        # The placeholder, the absent entry and the image without magic give
        # no image to take.
        found, why = runner.survey_boards(self.server, CATALOGUE_PROGRAM, 60)
        self.assertIsNone(why)
        self.assertEqual(dict((b["number"], b["state"]) for b in found["boards"]),
                         {0: "outdated", 1: "no carried image", 2: "no carried image", 3: "no carried image"})
        run = self.run_program(runner.CONFIRM, program=CATALOGUE_PROGRAM)
        self.assertEqual(run["rc"], 0)
        walk = listing.parse_update(run["transcript"], found["boards"])["boards"]
        self.assertEqual([(b["number"], b["type"], b["outcome"]) for b in walk],
                         [(0, "cpu", "updated"), (1, "dual-kort", "unsupported"), (2, "qpt-kort", "unknown type"),
                          (3, "dual-pci", "image bad")])


# A program that stands for kelvane-prom where a test installs it: it says
# which copy it is, its arguments, two lines of its standard input and
# variables of its environment, says something on standard error, and exits
# with status 3; with "hang", it ignores SIGTERM and never ends.
FAKE_PROGRAM = """#!/bin/sh
trap '' HUP INT QUIT TERM
if [ "$1" = hang ]; then while :; do sleep 1; done; fi
read first
read second
echo "%s: $*"
echo "input: $first, $second"
echo "environment: $KELVANE_MACHINE, $LC_ALL"
echo "on standard error" >&2
exit 3
"""


class Commands(unittest.TestCase):
    """The scripts the actions run on a server: the programs looked up where
    the kit, then the Debian package puts them, then on PATH; the answer
    whole through a terminal; the task's environment; a listing ended at
    its time limit; the scratch folders."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvane-commands-")
        self.addCleanup(shutil.rmtree, self.dir)
        # A root with a space and a quote in its name, read back unchanged.
        self.root = os.path.join(self.dir, "server's root")

    def install(self, where, name="kelvane-prom", mode=0o755):
        folder = os.path.join(self.root, where.lstrip("/"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(FAKE_PROGRAM % where)
        os.chmod(path, mode)
        return path

    @unittest.skipUnless(bourne.PATTERN_FILE, "KELVANE_NOT_BOURNE names the Bourne-shell check's pattern file")
    def test_the_bourne_shell_check(self):
        # The check every script here passes, and the server kit's
        # install.sh too (grep -E in kit_check.sh): both readers of the
        # patterns refuse each line of the cases that the shell lacks, and
        # take each of its own.
        with open(os.path.join(os.path.dirname(bourne.PATTERN_FILE), "not-bourne.cases")) as f:
            cases = [line.split(" ", 1) for line in f.read().split("\n") if line and not line.startswith("#")]
        self.assertEqual(sorted(set(verdict for verdict, _ in cases)), ["refuse", "take"])
        lines = "".join(line + "\n" for _, line in cases)
        grep = subprocess.run(["grep", "-nE", "-e", "\n".join(bourne.patterns())], input=lines.encode(),
                              stdout=subprocess.PIPE, check=False)
        self.assertIn(grep.returncode, (0, 1))
        by_grep = grep.stdout.decode().splitlines()
        by_re = bourne.lacking(lines.rstrip("\n"))
        for n, (verdict, line) in enumerate(cases, 1):
            seen = "%d:%s" % (n, line)
            self.assertEqual(seen in by_grep, verdict == "refuse", "grep -E: %s %s" % (verdict, line))
            self.assertEqual(seen in by_re, verdict == "refuse", "re: %s %s" % (verdict, line))

    def test_programs_are_looked_for_where_they_are_installed(self):
        kit, package, path = "/usr/platform/VORQ,Ostrel-Server/sbin", "/usr/sbin", "/elsewhere/bin"
        cases = [
            # (installed in, kelvane-prom's copy that runs)
            ([kit, package, path], kit),
            ([package, path], package),
            ([path], path),
        ]
        for installed, used in cases:
            shutil.rmtree(self.root, ignore_errors=True)
            for where in installed:
                self.install(where)
            server = local_server(self, self.root, {"PATH": self.root + path + ":/usr/bin:/bin"})
            run = server.run("kelvane-prom", ["list", "it's"], answers=["y", "n"])
            self.assertEqual((run["rc"], run["out"].split("\n")[0]), (3, "%s: list it's" % used), installed)
        # Not there at all, or named by a path that is no program.
        shutil.rmtree(self.root)
        server = local_server(self, self.root)
        with self.assertRaises(runner.ServerError) as e:
            server.run("kelvane-prom", ["list"])
        self.assertEqual(str(e.exception), "kelvane-prom is not on the server: not in %s/usr/platform/VORQ,Ostrel-"
                         "Server/sbin, %s/usr/sbin or PATH" % (self.root, self.root))
        not_program = self.install(kit, mode=0o644)
        for program in (not_program, os.path.join(self.dir, "none")):
            with self.assertRaises(runner.ServerError) as e:
                server.run(program, ["list"])
            self.assertEqual(str(e.exception), "%s: not an executable file on the server" % program)
        # The update needs both programs before its survey is taken.
        program = self.install(package, "kelvane-flash-update")
        with self.assertRaises(runner.ServerError) as e:
            server.run(program, ["list"], also=["kelvane-prom"])
        self.assertIn("kelvane-prom is not on the server", str(e.exception))

    def test_the_answer_comes_back_whole(self):
        program = self.install("/usr/sbin")
        environment = {"KELVANE_MACHINE": "/machines/srv'01 $HOME `x`", "LC_ALL": "de_DE.UTF-8"}
        for terminal in (True, False):
            server = local_server(self, environment=environment, terminal=terminal)
            run = server.run(program, ["save", "a b"], answers=["y", "y"])
            self.assertEqual((run["rc"], run["timed_out"], run["out"], run["err"]), (3, False, (
                "/usr/sbin: save a b\ninput: y, y\nenvironment: /machines/srv'01 $HOME `x`, C\n"),
                "on standard error\n"), terminal)
            # Merged, the streams are the transcript in the order they came.
            run = server.run(program, [], answers=["n"], merged=True)
            self.assertEqual(run["out"].split("\n")[-2:], ["on standard error", ""])
            self.assertEqual(run["err"], "")
        # Probes: which paths are there after the run.
        run = server.run(program, [], probes=[program, program + ".none"])
        self.assertEqual(run["present"], [program])
        # A shell that ran nothing (a become that failed) is no answer.
        failed = runner.Server(lambda script, sudoable: (1, b"su: Sorry\n", ""))
        with self.assertRaises(runner.ServerError) as e:
            failed.run(program, [])
        self.assertEqual(str(e.exception), "the server's shell did not run the command (status 1): su: Sorry")
        with self.assertRaises(runner.ServerError):
            runner.Server(lambda script, sudoable: (0, b"", ""), environment={"NOT A NAME": "x"})

    def test_a_listing_is_ended_at_its_time_limit(self):
        program = self.install("/usr/sbin")
        started = time.time()
        run = local_server(self).run(program, ["hang"], timeout=1)
        self.assertLess(time.time() - started, 5)
        self.assertTrue(run["timed_out"])
        self.assertEqual(run["rc"], 128 + 9)

    def test_scratch_folders(self):
        scripts = []
        server = local_server(self, scripts=scripts)
        folder = runner.scratch_folder(self.dir)
        self.assertRegex(folder, "^" + re.escape(self.dir) + "/kelvane-prom-[0-9a-f]{16}$")
        server.make_folders([folder, folder + "/copy"])
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        with self.assertRaises(runner.ServerError) as e:
            server.make_folders([folder])
        self.assertTrue(str(e.exception).startswith("cannot make the folder %s on the server: " % folder))
        server.put(__file__, folder + "/copy/file")
        server.fetch(folder + "/copy/file", os.path.join(self.dir, "back"))
        with open(__file__, "rb") as f, open(os.path.join(self.dir, "back"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        with self.assertRaises(runner.ServerError):
            server.fetch(folder + "/none", os.path.join(self.dir, "none"))
        server.remove(folder)
        self.assertFalse(os.path.exists(folder))
        # The folder is the login user's, the removal the become user's.
        self.assertEqual([sudoable for _, sudoable in scripts], [False, False, True])


class Lines(unittest.TestCase):
    """Board lines as the program prints them about damaged PROMs."""

    def test_revision_lines(self):
        cases = [
            # A mark after the line: the PROM's sections fail their checksums.
            ("CPU/Memory KBOOT 3.2.12 2001/06/14 09:30 POST 3.2.12 2001/06/14 09:12 "
             "(checksum not valid: interrupted update?)",
             {"type": "cpu", "valid": True, "mark": "(checksum not valid: interrupted update?)",
              "revision": "KBOOT 3.2.12 2001/06/14 09:30, POST 3.2.12 2001/06/14 09:12"}),
            # An erased second section, its name's bytes shown escaped.
            ("I/O Type 1 IOFW 1.8.27 2001/05/30 16:04 \\377\\377\\377\\377\\377\\377 255.255.255 65535/255/255 255:255",
             {"type": "dual-kort", "valid": True, "mark": None,
              "revision": "IOFW 1.8.27 2001/05/30 16:04, \\377\\377\\377\\377\\377\\377 255.255.255 65535/255/255 255:255"}),
            # The same, its bytes shown as question marks.
            ("I/O Type 1 IOFW 1.8.27 2001/05/30 16:04 ?????? 255.255.255 65535/255/255 255:255 "
             "(checksum not valid: interrupted update?)",
             {"type": "dual-kort", "valid": True, "mark": "(checksum not valid: interrupted update?)",
              "revision": "IOFW 1.8.27 2001/05/30 16:04, ?????? 255.255.255 65535/255/255 255:255"}),
            # An empty name and a one-digit micro number, padded to two.
            ("I/O Type 3  1.4.9  2001/04/02 11:45 POST 1.4.9 2001/04/02 11:20",
             {"type": "dual-pci", "valid": True, "mark": None,
              "revision": " 1.4.9 2001/04/02 11:45, POST 1.4.9 2001/04/02 11:20"}),
            ("  dual-kort-mivo+ (No valid code in this PROM) (checksum not valid: interrupted update?)",
             {"type": "dual-kort-mivo+", "valid": False, "mark": "(checksum not valid: interrupted update?)",
              "revision": listing.NO_VALID_CODE}),
            ("something else entirely", None),
        ]
        for text, expected in cases:
            got = listing.parse_revision(text)
            if expected is None:
                self.assertIsNone(got, text)
                continue
            self.assertEqual(dict((k, got[k]) for k in expected), expected, text)

    def test_walk_messages_that_name_no_step(self):
        # A write-protected board, a second board with board 3's number, and
        # a walk that ended early after it.
        steps = "".join("%d Erasing           Failed.\n" % n for n in range(1, 6))
        done = "".join("1 %-17s ................................ Done.\n" % s
                       for s in ("Erasing", "Verifying Erase", "Programming", "Verifying Program"))
        transcript = (listing.SECOND_PROMPT + "\nUpdating Board 0: Type 'cpu' (PromID=5447)\n" + steps +
                      "Board 0 was not updated: it is write-protected, so no write reached its PROM and the "
                      "PROM is unchanged. Set its write enable and run the update again.\n"
                      "\nUpdating Board 3: Type 'dual-kort' (PromID=1a4)\n" + done +
                      "Board 3 at /zdv/quarlet@1e,100000000 is passed over: the board at "
                      "/zdv/quarlet@1e,0 has the same number, and the one device /dev/quarlet:3 cannot "
                      "reach both.\n"
                      "Board enumeration ended after board 3: the device-tree request OPROMNEXT failed. "
                      "Boards beyond it were not reached.\n")
        listed = [{"number": 0, "type": "cpu"}, {"number": 3, "type": "dual-kort"}, {"number": 3, "type": "dual-pci"}]
        walk = listing.parse_update(transcript, listed)
        self.assertEqual([(b["number"], b["type"], b["outcome"], len(b["diagnostics"])) for b in walk["boards"]],
                         [(0, "cpu", "not updated", 1), (3, "dual-kort", "updated", 0),
                          (3, "dual-pci", "passed over", 1)])
        self.assertEqual(len(walk["diagnostics"]), 1)
        self.assertTrue(walk["diagnostics"][0].startswith("Board enumeration ended after board 3"))

    def test_damaged_and_unreadable_boards_need_their_update(self):
        revision = {"first": {"name": "KBOOT", "version": "3.2.12", "date": "2001/06/14 09:30"},
                    "second": {"name": "POST", "version": "3.2.12", "date": "2001/06/14 09:12"}}
        sound = {"first": True, "second": True}

        def board(number, action, checksums=sound, current=revision):
            return {"board": number, "type": "cpu", "path": "/zdv/quarlet@1e0,0", "device": "/dev/quarlet:0",
                    "current": current, "checksums": checksums, "write_enabled": True, "carried": revision,
                    "action": action}

        document = json.dumps({"platform": "VORQ,Ostrel-Server", "boards": [
            board(0, "update", checksums={"first": True, "second": False}),
            board(1, "current"),
            board(2, "something this collection does not know"),
            board(3, "update", current=None, checksums={"first": False, "second": False}),
            board(4, "write-protected"),
        ]})
        found = board_list.summary(board_list.parse_document(document))
        self.assertEqual(found["boards_to_update"], [0, 2, 3, 4])
        self.assertEqual([b["state"] for b in found["boards"]],
                         ["damaged", "current", "unreadable", "no valid code", "write-protected"])
        for text in ("", "[]", '{"boards": {}}', '{"boards": [{"board": 0}]}'):
            with self.assertRaises(board_list.DocumentError, msg=text):
                board_list.parse_document(text)

if __name__ == "__main__":
    unittest.main()
