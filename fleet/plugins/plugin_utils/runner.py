# -*- coding: utf-8 -*-
# The servers as the collection's actions reach them, from the controller:
# every command is a script for the server's Bourne shell, sent through the
# task's connection (and its become), which runs kelvane-prom or
# kelvane-flash-update and the shell's own commands with mkdir, rm, cat,
# sleep and expr; files go both ways with the connection's own transfer.
# Nothing else is needed on a server, Python least of all.
#
# A script's answer comes back on its standard output between lines that
# begin with a mark of its own: the program's exit status, its standard
# output and its standard error, each kept in a file on the server while it
# runs. A connection that gives the command a terminal (ssh -tt, which
# Ansible uses with become) merges the script's two streams and ends its
# lines with CR LF, and a become method may leave text of its own; the marks
# and the files keep the answer whole through all of that.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import binascii
import os
import posixpath
import re
import shlex

from ansible_collections.kelvane.flash.plugins.plugin_utils import boards as board_list
from ansible_collections.kelvane.flash.plugins.plugin_utils import listing

# Where the programs are looked for, in this order, before PATH: where the
# server kit's install.sh puts them, then where the Debian package does.
PROGRAM_DIRS = ("/usr/platform/VORQ,Ostrel-Server/sbin", "/usr/sbin")

# The options that name the programs and the folder that stands for the
# server's root (plugins/doc_fragments).
PROGRAM_OPTION = {"type": "str", "default": "kelvane-flash-update"}
PROM_OPTION = {"type": "str", "default": "kelvane-prom"}
ROOT_OPTION = {"type": "str", "default": ""}

# The server's folder for the scratch folders of the commands.
SCRATCH = "/tmp"

# The file in a folder of kelvane-prom save that lists the boards' copies.
MANIFEST = "manifest.json"

# The answers: the update says y to both questions; a run declined at the
# first writes nothing.
DECLINE = ["n"]
CONFIRM = ["y", "y"]

_ENV_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class ServerError(Exception):
    """A command the server did not run to its end, or a file not moved;
    its text says which and why."""


def _text(data):
    # Header bytes the program prints as they are (an erased name is six
    # 0xFF bytes) are kept as escapes, so every result is valid text.
    return data.decode("utf-8", "backslashreplace")


def quote(word):
    """A word as a Bourne shell reads it back unchanged (single quotes)."""
    return shlex.quote(str(word))


def token():
    """A name no other command on the server has: 16 random hex digits."""
    return binascii.hexlify(os.urandom(8)).decode("ascii")


class Server(object):
    """A server reached through a task's connection.

    execute(script, sudoable) runs a script in the server's shell, with
    become when sudoable, and returns its status, its standard output as
    bytes and its standard error as text; fetch(remote, local) and
    put(local, remote) move one file. environment is the task's, root the
    folder that stands for the server's / where the programs are looked for.
    """

    def __init__(self, execute, fetch=None, put=None, environment=None, root=""):
        self.execute = execute
        self.fetch_file = fetch
        self.put_file = put
        self.environment = environment or {}
        self.root = (root or "").rstrip("/")
        for name in self.environment:
            if not _ENV_NAME.match(name):
                raise ServerError("%s: not a name the server's shell can give a value" % name)

    def _lookup(self, var, name):
        """Lines that set var to the program's path on the server, or to
        nothing when it is not there."""
        if "/" in name:
            return ["%s=%s" % (var, quote(name)),
                    'if [ -f "$%s" ] && [ -x "$%s" ]; then :; else %s=; fi' % (var, var, var)]
        dirs = " ".join(quote(self.root + d) for d in PROGRAM_DIRS)
        # IFS splits PATH only: the folders above are quoted words.
        return ["%s=" % var, "o=$IFS", "IFS=:", "for d in %s $PATH" % dirs, "do", "    IFS=$o",
                '    if [ -n "$d" ] && [ -f "$d"/%s ] && [ -x "$d"/%s ]; then %s=$d/%s; break; fi'
                % (quote(name), quote(name), var, quote(name)),
                "done", "IFS=$o"]

    def missing(self, name):
        """What the failure says of a program that is not on the server."""
        if "/" in name:
            return "%s: not an executable file on the server" % name
        return "%s is not on the server: not in %s, %s or PATH" % (name, self.root + PROGRAM_DIRS[0],
                                                                    self.root + PROGRAM_DIRS[1])

    def _answer(self, script, sudoable, mark):
        """Runs a script and returns its marked lines (each a list of words)
        and its sections (name -> bytes)."""
        rc, out, err = self.execute(script, sudoable)
        text = out.replace(b"\r\n", b"\n")
        m = mark.encode("ascii")
        words, sections = [], {}
        at = text.find(m + b" out\n")
        head = text if at < 0 else text[:at]
        for line in head.split(b"\n"):
            if line.startswith(m + b" "):
                words.append(line[len(m) + 1:].decode("ascii", "replace").split())
        if at >= 0:
            start = at + len(m) + 5
            err_at = text.find(b"\n" + m + b" err\n", start)
            end_at = text.find(b"\n" + m + b" end", err_at + 1)
            if err_at < 0 or end_at < 0:
                words = []
            else:
                sections["out"] = text[start:err_at]
                sections["err"] = text[err_at + len(m) + 6:end_at]
        if not words:
            said = "; ".join(line.strip() for line in (_text(text) + "\n" + err).split("\n") if line.strip())
            raise ServerError("the server's shell did not run the command (status %s)%s" % (rc, ": " + said if said
                                                                                            else ""))
        return words, sections

    def run(self, program, args, answers=None, merged=False, timeout=None, also=(), probes=()):
        """Runs program (looked up on the server) with args, in the C locale,
        from the server's shell as the task's become user.

        answers: the lines given on its standard input (otherwise
        /dev/null); merged: both output streams into one, in the order they
        came (the transcript), else apart; timeout: seconds after which the
        run is ended with SIGKILL (only for runs that write nothing); also:
        other programs that must be on the server too; probes: server paths
        whose presence after the run is reported. Returns rc, timed_out,
        out, err and present (the probes found).
        """
        mark = "kelvane-" + token()
        names = [program] + list(also)
        lines = ["umask 077", "c=%s/kelvane-%s" % (SCRATCH, token()), 'if mkdir "$c"', "then"]
        body = []
        for name, value in sorted(self.environment.items()):
            body += ["%s=%s" % (name, quote(value)), "export %s" % name]
        # The texts parsed are the untranslated ones.
        body += ["LC_ALL=C", "export LC_ALL", "unset LANGUAGE"]
        for i, name in enumerate(names):
            body += self._lookup("p%d" % i, name)
        checks = ['if [ -z "$p%d" ]; then echo "%s missing %d"' % (i, mark, i) for i in range(len(names))]
        body += [checks[0]] + ["el" + c for c in checks[1:]] + ["else"]
        # What the program writes (a save) can be fetched by the login user.
        command = ["umask 022"]
        line = " ".join(['"$p0"'] + [quote(a) for a in args])
        if answers is None:
            line += " </dev/null"
        else:
            line = "(%s) | %s" % ("; ".join("echo %s" % quote(a) for a in answers), line)
        line += ' >"$c/out" ' + ("2>&1" if merged else '2>"$c/err"')
        if timeout is None:
            command += [line, "s=$?"]
        else:
            # The listing runs in the background while a second process
            # counts the seconds down and ends it with SIGKILL (it ignores
            # the other signals); that one is ended as soon as the listing is.
            command += [line + " &", "p=$!", "(", "    n=%d" % int(timeout), "    while [ $n -gt 0 ]", "    do",
                        "        sleep 1", "        n=`expr $n - 1`", "    done", '    echo >"$c/timedout"',
                        "    kill -9 $p", ") </dev/null >/dev/null 2>&1 &", "w=$!", "wait $p", "s=$?",
                        "kill $w 2>/dev/null"]
        command += ['echo "%s status $s"' % mark, 'if [ -f "$c/timedout" ]; then echo "%s timedout"; fi' % mark]
        command += ['if [ -f %s ]; then echo "%s present %d"; fi' % (quote(p), mark, i) for i, p in enumerate(probes)]
        command += ['echo "%s out"' % mark, 'cat "$c/out"', "echo", 'echo "%s err"' % mark,
                    'cat "$c/err" 2>/dev/null', "echo", 'echo "%s end"' % mark]
        body += ["    " + c for c in command] + ["fi"]
        lines += ["    " + b for b in body] + ['    rm -rf "$c"', "fi"]
        words, sections = self._answer("\n".join(lines) + "\n", True, mark)
        result = {"rc": None, "timed_out": False, "present": []}
        for w in words:
            if w[:1] == ["missing"]:
                raise ServerError(self.missing(names[int(w[1])]))
            if w[:1] == ["status"]:
                result["rc"] = int(w[1])
            elif w == ["timedout"]:
                result["timed_out"] = True
            elif w[:1] == ["present"]:
                result["present"].append(probes[int(w[1])])
        if result["rc"] is None or "out" not in sections:
            raise ServerError("the server's shell gave no exit status for %s" % program)
        result["out"] = _text(sections["out"])
        result["err"] = _text(sections["err"])
        return result

    def _simple(self, commands, sudoable):
        """Runs shell commands that say nothing, one after the other while
        each succeeds; the last marks the end."""
        mark = "kelvane-" + token()
        self._answer("umask 077\nif %s\nthen\n    echo \"%s done\"\nfi\n" % (" && ".join(commands), mark), sudoable,
                     mark)

    def make_folders(self, paths):
        """Makes new folders on the server (mode 0700) as the login user, so
        that files the become user writes there can be fetched."""
        try:
            self._simple(["mkdir %s" % quote(p) for p in paths], False)
        except ServerError as e:
            raise ServerError("cannot make the folder %s on the server: %s" % (paths[0], e))

    def remove(self, path):
        """Removes a folder of this collection's from the server."""
        try:
            self._simple(["rm -rf %s" % quote(path)], True)
        except ServerError as e:
            raise ServerError("cannot remove %s from the server: %s" % (path, e))

    def fetch(self, remote, local):
        try:
            self.fetch_file(remote, local)
        except Exception as e:
            raise ServerError("cannot fetch %s from the server: %s" % (remote, e))

    def put(self, local, remote):
        try:
            self.put_file(local, remote)
        except Exception as e:
            raise ServerError("cannot send %s to the server: %s" % (local, e))


def scratch_folder(parent=None):
    """A new folder's name on the server, below parent or the scratch folder."""
    return posixpath.join(parent or SCRATCH, "kelvane-prom-" + token())


def run_program(server, program, args, answers):
    """Runs the update program with answers on its standard input.

    Both output streams go to one file, so the transcript holds every
    diagnostic where the program printed it: beside the board and the step
    it was about. Returns rc and the transcript. There is no time limit: an
    update ended from outside leaves a board half written.
    """
    run = server.run(program, args, answers=answers, merged=True)
    return {"rc": run["rc"], "transcript": run["out"]}


def run_prom(server, prom, args, timeout=None, probes=()):
    """Runs kelvane-prom with nothing on its standard input, its output
    streams apart. Returns rc, out, err, whether it timed out (a timeout
    only for commands that write nothing) and the probes present."""
    return server.run(prom, args, timeout=timeout, probes=probes)


def prom_failure(run):
    """kelvane-prom's own words about a run that failed: its lines on
    standard error, or on standard output when it said nothing there."""
    lines = [line.strip() for line in (run["err"] or run["out"]).split("\n") if line.strip()]
    return "; ".join(listing.unique(lines)) or "no message"


def diagnostics(run):
    """The program's own last words in a run: what it printed after its
    listing."""
    return listing.unique(listing.messages(run["transcript"]))


def survey_boards(server, prom, timeout, also=()):
    """The boards as kelvane-prom lists them: (the survey, None), or (None,
    why it failed). A survey is complete only when the listing ran to the
    last board (status 0). also: programs that must be on the server too."""
    try:
        run = server.run(prom, ["list", "--json"], timeout=timeout, also=also)
    except ServerError as e:
        return None, str(e)
    if run["timed_out"]:
        return None, "kelvane-prom did not finish its listing in %s seconds" % timeout
    if run["rc"] != 0:
        if listing.WRONG_PLATFORM in run["out"]:
            return None, "kelvane-prom refuses this machine: %s" % listing.WRONG_PLATFORM
        return None, "kelvane-prom list exited with status %d: %s" % (run["rc"], prom_failure(run))
    try:
        found = board_list.summary(board_list.parse_document(run["out"]))
    except board_list.DocumentError as e:
        return None, "kelvane-prom list --json gave no listing this collection reads (%s)" % e
    found["transcript"] = run["out"] + run["err"]
    return found, None


def board_lines(boards, revisions=None):
    """The diff text of a host: one line per board with its revision;
    revisions (number -> text) replaces the revision of the boards named."""
    revisions = revisions or {}
    return "".join("Board %d (%s): %s\n" % (b["number"], b["type"], revisions.get(b["number"], b["revision"]))
                   for b in boards)
