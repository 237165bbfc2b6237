"""Runs the real quendar binary on throwaway drives and shows what a user sees.

The binary (path in QUENDAR_BINARY) runs in a pseudo-terminal of 80 columns
and LINES rows (QUENDAR_TEST_LINES, else 25) whose output is fed live into a
pyte screen of that size; the screen answers the program's
cursor-position requests (ESC[6n) from its own cursor, as a real terminal does.
The whole raw output is kept, so that the screen at any moment can be rebuilt
by replaying it: the console writes ESC[2J exactly once per clear_screen, so
the screen just before the n-th clear is the replay of the output up to it.

Other modes: standard output redirected to a file with the pseudo-terminal
still the controlling terminal, standard input redirected, and no terminal at
all (a new session, standard input /dev/null, standard output a file).

Every wait is bounded; a run that does not end is killed (its own process
group) and the test fails with the screen it showed.
"""

import collections
import ctypes
import curses
import errno
import fcntl
import hashlib
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import pyte
import pyte.screens

COLUMNS = 80
# The rows of the pseudo-terminal and of the screen that reads it: 25, or
# QUENDAR_TEST_LINES (ctest runs the screen tests again on 24, the smallest
# window the screens are drawn in).
LINES = int(os.environ.get("QUENDAR_TEST_LINES", "25"))

# The terminal type the runs get (QUENDAR_TEST_TERM, else xterm), and the
# bytes its terminfo entry clears the screen with: the console sends them
# exactly once per clear_screen.
TERM = os.environ.get("QUENDAR_TEST_TERM", "xterm")


def terminfo_string(capability, term=TERM):
    """A capability of `term` as terminfo gives it (b"" when absent)."""
    with open(os.devnull, "wb") as null:
        curses.setupterm(term, null.fileno())
    return curses.tigetstr(capability) or b""


CLEAR = terminfo_string("clear")

# The colours the program shows, as DOS palette numbers.
LIGHT_GREY = 7
LIGHT_BLUE = 9
LIGHT_GREEN = 10
LIGHT_RED = 12
YELLOW = 14

# ANSI colour index 0-7 to the DOS palette number of the same colour.
ANSI_TO_DOS = (0, 4, 2, 6, 1, 5, 3, 7)

# 01-15-94 9:12a in UTC: the time stamp that the fixtures give their entries.
FIXED_TIME = 758625120

RUN_TIMEOUT = 90.0
WAIT_TIMEOUT = 30.0

# The system's folders on the PATH a run gets, after the drive's PATH folder.
SYSTEM_PATH = "/usr/bin:/bin"


def quendar_binary():
    path = os.environ.get("QUENDAR_BINARY")
    if not path:
        raise RuntimeError("QUENDAR_BINARY must name the quendar binary (ctest sets it)")
    if not os.access(path, os.X_OK):
        raise RuntimeError("QUENDAR_BINARY names no program: " + path)
    return path


def dos_program(name):
    """Host path of a DOS program of tests/dos, assembled by the build into
    the folder QUENDAR_DOS_PROGRAMS names: "SHOW_TAIL" from show_tail.asm."""
    folder = os.environ.get("QUENDAR_DOS_PROGRAMS")
    if not folder:
        raise RuntimeError("QUENDAR_DOS_PROGRAMS must name the folder of the assembled DOS "
                           "programs, build-test/dos (ctest sets it)")
    path = os.path.join(folder, name + ".COM")
    if not os.path.isfile(path):
        raise RuntimeError("no DOS program %s: build the tests (nasm assembles tests/dos)" % path)
    return path


# --- the emulated screen --------------------------------------------------

# One cell as the tests read it: DOS colour numbers, not ANSI names.
Cell = collections.namedtuple("Cell", "char fg bg blink")

_CellAttrs = collections.namedtuple(
    "_CellAttrs", pyte.screens.Char._fields + ("blink",))


class DosScreen(pyte.Screen):
    """A pyte screen that keeps colours as DOS numbers and knows blinking.

    pyte 0.8 folds the bright colours 90-97 into their dark names with bold,
    has no blink attribute, and ESC[2J erases only cells written before; this
    screen reads colours as a terminal shows them and erases every cell.
    """

    def __init__(self, responder=None):
        self._responder = responder
        super().__init__(COLUMNS, LINES)

    def reset(self):
        super().reset()
        self.cursor.attrs = self.default_char

    @property
    def default_char(self):
        return _CellAttrs(data=" ", fg=LIGHT_GREY, bg=0, bold=False, italics=False,
                          underscore=False, strikethrough=False, reverse=False, blink=False)

    def select_graphic_rendition(self, *attrs):
        attrs = list(attrs) or [0]
        changes = {}
        while attrs:
            attr = attrs.pop(0)
            if attr == 0:
                changes.update(self.default_char._asdict())
                del changes["data"]
            elif attr == 1:
                changes["bold"] = True
            elif attr == 22:
                changes["bold"] = False
            elif attr == 5 or attr == 6:
                changes["blink"] = True
            elif attr == 25:
                changes["blink"] = False
            elif attr == 7:
                changes["reverse"] = True
            elif attr == 27:
                changes["reverse"] = False
            elif 30 <= attr <= 37:
                changes["fg"] = ANSI_TO_DOS[attr - 30]
            elif 90 <= attr <= 97:
                changes["fg"] = ANSI_TO_DOS[attr - 90] + 8
            elif attr == 39:
                changes["fg"] = LIGHT_GREY
            elif 40 <= attr <= 47:
                changes["bg"] = ANSI_TO_DOS[attr - 40]
            elif 100 <= attr <= 107:
                changes["bg"] = ANSI_TO_DOS[attr - 100] + 8
            elif attr == 49:
                changes["bg"] = 0
            elif attr in (38, 48) and attrs:
                # 256-colour and direct colours: not DOS colours; skip their values.
                kind = attrs.pop(0)
                del attrs[:1 if kind == 5 else 3 if kind == 2 else 0]
                changes["fg" if attr == 38 else "bg"] = -1
        self.cursor.attrs = self.cursor.attrs._replace(**changes)

    def erase_in_display(self, how=0, private=False):
        if how == 0:
            rows = range(self.cursor.y + 1, self.lines)
        elif how == 1:
            rows = range(self.cursor.y)
        else:
            rows = range(self.lines)
        self.dirty.update(rows)
        for y in rows:
            line = self.buffer[y]
            for x in range(self.columns):
                line[x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)

    def index(self):
        # The row a scroll brings in is blank in the colours in force, as a
        # terminal that erases with the background colour shows it.
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        if self.cursor.y == bottom:
            super().index()
            self.buffer[bottom] = pyte.screens.StaticDefaultDict(self.cursor.attrs)
        else:
            super().index()

    def reverse_index(self):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        if self.cursor.y == top:
            super().reverse_index()
            self.buffer[top] = pyte.screens.StaticDefaultDict(self.cursor.attrs)
        else:
            super().reverse_index()

    def report_device_status(self, mode):
        if mode == 6:
            # A cursor in the pending-wrap column reports the last column.
            row = self.cursor.y + 1
            column = min(self.cursor.x, self.columns - 1) + 1
            self.write_process_input("\x1b[%d;%dR" % (row, column))
        else:
            super().report_device_status(mode)

    def write_process_input(self, data):
        if self._responder is not None:
            self._responder(data.encode())

    # --- reading the screen, 1-based ---

    def cell(self, row, column):
        attrs = self.buffer[row - 1][column - 1]
        # A terminal of 8 colours shows bold over a dark colour as the bright one.
        fg = attrs.fg + 8 if attrs.bold and 0 <= attrs.fg < 8 else attrs.fg
        return Cell(attrs.data, fg, attrs.bg, attrs.blink)

    def row_text(self, row):
        return "".join(self.buffer[row - 1][x].data for x in range(self.columns))

    def text(self):
        return "\n".join(self.row_text(row) for row in range(1, self.lines + 1))

    def cursor_at(self):
        """The cursor as (row, column), 1-based."""
        return self.cursor.y + 1, self.cursor.x + 1

    def cursor_shown(self):
        return not self.cursor.hidden

    def dump(self):
        rows = []
        for row in range(1, self.lines + 1):
            colours = "".join("%x" % self.cell(row, c).fg if self.cell(row, c).fg >= 0 else "?"
                              for c in range(1, self.columns + 1))
            rows.append("%2d |%s| %s" % (row, self.row_text(row), colours))
        rows.append("cursor %s %s" % (self.cursor_at(), "shown" if self.cursor_shown() else "hidden"))
        return "\n".join(rows)


def replay(raw):
    """The screen that the bytes `raw` leave on a fresh terminal of COLUMNS x LINES."""
    screen = DosScreen()
    pyte.ByteStream(screen).feed(raw)
    return screen


# --- throwaway drives -----------------------------------------------------

class Drive:
    """A temporary folder holding the drive folder (named folder_name), a
    PATH folder for DS.COM and what DS.COM records; all of it removed by
    cleanup()."""

    def __init__(self, folder_name="drive", under=None):
        self.base = tempfile.mkdtemp(prefix="quendar-e2e-", dir=under)
        self.root = os.path.join(self.base, folder_name)
        self.bin = os.path.join(self.base, "bin")
        self.ds_record = os.path.join(self.base, "ds_record")
        self.ds_started = os.path.join(self.base, "ds_started")
        os.mkdir(self.root)
        os.mkdir(self.bin)
        self._times = {}

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def host(self, path):
        """Host path of a drive path written with "/" ("BBS/MAIL")."""
        return os.path.join(self.root, *[part for part in path.split("/") if part])

    def make_folder(self, path, mtime=FIXED_TIME):
        os.makedirs(self.host(path), exist_ok=True)
        self._times[self.host(path)] = mtime
        return self.host(path)

    def make_file(self, path, content=b"", mtime=FIXED_TIME):
        host = self.host(path)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(content)
        self._times[host] = mtime
        return host

    def fix_times(self):
        """Gives every entry made here its time stamp (folders last, deepest
        first, since making entries inside a folder changes its time)."""
        for host in sorted(self._times, key=lambda p: -p.count(os.sep)):
            if os.path.lexists(host):
                os.utime(host, (self._times[host], self._times[host]), follow_symlinks=False)

    def install_ds(self, output="", seconds=0):
        """Puts DS.COM, a shell script, on the PATH folder: it records its
        folder and arguments, marks that it has started, waits, then prints."""
        script = os.path.join(self.bin, "DS.COM")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    "{ pwd -P; printf '%%s\\n' \"$#\"; for a in \"$@\"; do printf '%%s\\n' \"$a\"; "
                    "done; printf -- '--\\n'; } >> '%s'\n"
                    ": > '%s'\n"
                    "%s"
                    "printf '%%s' '%s'\n"
                    % (self.ds_record, self.ds_started,
                       "sleep %s\n" % seconds if seconds else "", output))
        os.chmod(script, 0o755)

    def ds_calls(self):
        """Each run of DS.COM as (host folder, [arguments])."""
        if not os.path.exists(self.ds_record):
            return []
        calls = []
        with open(self.ds_record) as f:
            lines = f.read().split("\n")
        while len(lines) >= 3 and lines[0]:
            folder, count = lines[0], int(lines[1])
            calls.append((folder, lines[2:2 + count]))
            assert lines[2 + count] == "--", lines
            lines = lines[3 + count:]
        return calls

    def snapshot(self):
        """Every entry on the drive: folders as "folder", files by size, time
        and content, links by target."""
        entries = {}
        for folder, folders, files in os.walk(self.root):
            for name in folders + files:
                host = os.path.join(folder, name)
                relative = os.path.relpath(host, self.root)
                info = os.lstat(host)
                if stat.S_ISLNK(info.st_mode):
                    entries[relative] = ("link", os.readlink(host))
                elif stat.S_ISDIR(info.st_mode):
                    entries[relative] = ("folder",)
                else:
                    with open(host, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    entries[relative] = ("file", info.st_size, info.st_mtime_ns, digest)
        return entries

    def read(self, path):
        with open(self.host(path), "rb") as f:
            return f.read()

    def make_dos_program(self, path, name):
        """Puts the DOS program `name` of tests/dos (dos_program) at path."""
        with open(dos_program(name), "rb") as f:
            return self.make_file(path, f.read())


class SharedDriveTest(unittest.TestCase):
    """Tests that share one drive, made once by the class's make_fixture();
    the drive goes when they have run, or at once when making it fails. The
    drive's folder is made under drive_under, the temporary folder if None."""

    drive_under = None

    @classmethod
    def setUpClass(cls):
        cls.drive = Drive(under=cls.drive_under)
        try:
            cls.make_fixture()
        except BaseException:
            cls.drive.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.drive.cleanup()

    @classmethod
    def make_fixture(cls):
        raise NotImplementedError


def write_script(path, body):
    """A shell script at path, mode 0755, that runs body."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


# --- another user ---------------------------------------------------------

# The user nobody and its group: the other user the tests run as root bring in.
NOBODY = 65534
THIRD = 4242  # a user that is neither root nor nobody


def become_nobody():
    """Makes the calling process nobody:nogroup, with no other group: a user
    with none of root's rights (a child_setup, or a preexec_fn)."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def give_to_nobody(folder):
    """Makes folder and every entry under it nobody's (a link itself, not
    what it leads to)."""
    for parent, folders, files in os.walk(folder):
        for path in [parent] + [os.path.join(parent, name) for name in folders + files]:
            os.lchown(path, NOBODY, NOBODY)


def make_link(target, path, owner=None):
    """A symbolic link at path to target, owned by owner (and its group of
    the same number) when given."""
    os.symlink(target, path)
    if owner is not None:
        os.lchown(path, owner, owner)


# Why a link is not followed, as a run and the check tell it.
LINK_OUT = "link not followed: it leads out of the drive"
LINK_BY_NOBODY = "link not followed: owned by nobody (uid 65534), what it leads to by root (uid 0)"


def link_out_to(folder):
    """Why a link out of the drive to folder is passed over, with the hint."""
    return "%s to %s (--follow=%s or QUENDAR_FOLLOW would follow it)" % (LINK_OUT, folder, folder)


def mount_read_only(testcase, folder):
    """Binds folder over itself read-only, as a CD-ROM or a read-only export
    is, until testcase's cleanup (as root)."""
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    testcase.addCleanup(subprocess.run, ["umount", folder], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)


# Flags of unshare(2) and mount(2).
CLONE_NEWNS = 0x00020000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18


def write_user_database(path, homes):
    """A password file at path: root, nobody, and one user a (name, uid,
    home folder) of homes."""
    lines = ["root:x:0:0:root:/root:/bin/sh",
             "nobody:x:%d:%d::/nonexistent:/bin/sh" % (NOBODY, NOBODY)]
    lines += ["%s:x:%d:%d::%s:/bin/sh" % (name, uid, uid, home) for name, uid, home in homes]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def in_mount_namespace(binds):
    """A child_setup (as root) after which the process has a mount namespace
    of its own, in which each (source, target) of binds is bound over
    target: what the run sees there alone."""
    def setup():
        libc = ctypes.CDLL(None, use_errno=True)
        steps = [lambda: libc.unshare(CLONE_NEWNS),
                 lambda: libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None)]
        steps += [lambda source=source, target=target:
                  libc.mount(source.encode(), target.encode(), None, MS_BIND, None)
                  for source, target in binds]
        for step in steps:
            if step() != 0:
                number = ctypes.get_errno()
                raise OSError(number, os.strerror(number))
    return setup


def seeing_user_database(passwd_path):
    """A child_setup (as root) after which the process reads passwd_path as
    /etc/passwd, so that a test chooses the users' home folders."""
    return in_mount_namespace([(passwd_path, "/etc/passwd")])


# --- DOS listings ---------------------------------------------------------

def listing_date_time(seconds):
    """Date and time columns of a DIR entry line for a UTC time stamp."""
    t = time.gmtime(seconds)
    hour = t.tm_hour % 12 or 12
    return "%02d-%02d-%02d  %2d:%02d%s" % (t.tm_mon, t.tm_mday, t.tm_year % 100, hour, t.tm_min,
                                           "a" if t.tm_hour < 12 else "p")


def entry_line(name, extension="", size=None, mtime=FIXED_TIME):
    """The DIR line of an entry: a folder when size is None, else a file."""
    field = "%-8s %-3s" % (name, extension)
    middle = " <DIR>        " if size is None else "{:>14,}".format(size)
    return field + middle + " " + listing_date_time(mtime)


ENTRY_WITH_ANY_TIME = r"\d\d-\d\d-\d\d  [ 1]\d:\d\d[ap]"


def listing_lines(data):
    """The lines of a listing file; every line must end in CR LF."""
    text = data.decode("latin-1")
    assert text.endswith("\r\n"), repr(text[-40:])
    lines = text.split("\r\n")[:-1]
    assert not any("\n" in line or "\r" in line for line in lines), repr(text)
    return lines


# --- running the program --------------------------------------------------

class Run:
    """One run of quendar.

    mode: "terminal" (all three standard streams the pseudo-terminal),
    "stdout_file" (standard output a file, the pseudo-terminal still the
    controlling terminal and standard input), "stdin_redirected" (standard
    input /dev/null, output the terminal), "no_terminal" (no terminal at
    all: a new session, standard input /dev/null, standard output and error
    one file), or "no_terminal_apart" (the same with standard error a file
    of its own, as under cron with standard output thrown away).
    child_setup, when given, is called in the child just before quendar
    starts.
    """

    def __init__(self, drive, mode="terminal", args=(), cwd=None, env=None, typed_after_answer=None,
                 echo=True, umask=None, window=None, child_setup=None):
        self.drive = drive
        self.child_setup = child_setup
        # (columns, lines) that the pseudo-terminal reports, when not
        # COLUMNS x LINES; the screen that reads its output stays that size.
        self.window = window or (COLUMNS, LINES)
        # {n: keys}: keys typed just after the terminal answered the n-th
        # cursor-position request (when the program has read that answer).
        self.typed_after_answer = typed_after_answer or {}
        self.answers = 0
        # False: the terminal does not echo typed keys (so that keys typed
        # ahead leave no trace on the screen).
        self.echo = echo
        self.umask = umask  # the program's umask, when not the test's own
        self.mode = mode
        self.raw = b""
        self.master = None
        self.slave_name = None
        self.termios_before = None
        self.termios_after = None  # the terminal's settings once the run has ended
        self.status = None
        self.stdout_path = os.path.join(drive.base, "stdout-%d" % id(self))
        self.stderr_path = os.path.join(drive.base, "stderr-%d" % id(self))
        self.sanitizer_logs = os.path.join(drive.base, "sanitizer-%d" % id(self))
        self.screen = DosScreen(responder=self._answer)
        self._stream = pyte.ByteStream(self.screen)
        self._start(args, cwd or drive.root, env or {})

    def _environment(self, extra):
        env = program_environment(self.drive, self.sanitizer_logs)
        env["TERM"] = TERM
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def _start(self, args, cwd, extra_env):
        streams = {}
        controlling = None
        if self.mode != "no_terminal":
            self.master, slave = os.openpty()
            columns, lines = self.window
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))
            self.slave_name = os.ttyname(slave)
            if not self.echo:
                modes = termios.tcgetattr(slave)
                modes[3] &= ~termios.ECHO
                termios.tcsetattr(slave, termios.TCSANOW, modes)
            self.termios_before = termios.tcgetattr(slave)
        null_input = open(os.devnull, "rb")
        output = open(self.stdout_path, "wb")
        errors = open(self.stderr_path, "wb")
        if self.mode == "terminal":
            streams = dict(stdin=slave, stdout=slave, stderr=slave)
            controlling = 0
        elif self.mode == "stdout_file":
            streams = dict(stdin=slave, stdout=output, stderr=slave)
            controlling = 0
        elif self.mode == "stdin_redirected":
            streams = dict(stdin=null_input, stdout=slave, stderr=slave)
            controlling = 1
        elif self.mode == "no_terminal":
            streams = dict(stdin=null_input, stdout=output, stderr=output)
        elif self.mode == "no_terminal_apart":
            streams = dict(stdin=null_input, stdout=output, stderr=errors)
        else:
            raise ValueError(self.mode)

        def prepare_child():
            # A session of its own; the pseudo-terminal becomes its controlling
            # terminal. Ctrl-C and Ctrl-\ start with their default handling.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGQUIT, signal.SIG_DFL)
            if self.umask is not None:
                os.umask(self.umask)
            if controlling is not None:
                fcntl.ioctl(controlling, termios.TIOCSCTTY, 0)
            if self.child_setup is not None:
                self.child_setup()

        try:
            self.process = subprocess.Popen([quendar_binary(), *args], cwd=cwd,
                                            env=self._environment(extra_env),
                                            start_new_session=True, preexec_fn=prepare_child,
                                            **streams)
        finally:
            null_input.close()
            output.close()
            errors.close()
            if self.master is not None:
                os.close(slave)
        self.started = time.monotonic()

    # --- the terminal side ---

    def _answer(self, data):
        if self.master is None:
            return
        os.write(self.master, data)
        self.answers += 1
        if self.answers in self.typed_after_answer:
            time.sleep(0.02)
            os.write(self.master, self.typed_after_answer[self.answers])

    def _pump(self, timeout):
        """Feeds what the terminal shows within `timeout` seconds into the
        screen. Returns False once the terminal has no writer left."""
        if self.master is None:
            time.sleep(timeout)
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError as error:
            if error.errno == errno.EIO:
                return False
            raise
        if not data:
            return False
        self.raw += data
        self._stream.feed(data)
        return True

    def send(self, keys):
        """Types `keys` (bytes) on the terminal."""
        os.write(self.master, keys)

    def wait_for(self, predicate, what, timeout=WAIT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("waited %.0f s for %s; the screen:\n%s"
                                     % (timeout, what, self.screen.dump()))
            if not self._pump(0.05) and self.process.poll() is not None:
                if predicate():
                    break
                raise AssertionError("the run ended (status %s) before %s; the screen:\n%s"
                                     % (self.process.returncode, what, self.screen.dump()))

    def wait_for_text(self, text, timeout=WAIT_TIMEOUT):
        self.wait_for(lambda: text in self.screen.text(), repr(text), timeout)

    def wait_for_file(self, path, timeout=WAIT_TIMEOUT):
        self.wait_for(lambda: os.path.exists(path), path, timeout)

    def still_running_after(self, seconds):
        """Keeps the screen live for `seconds`; True when the run has not ended."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._pump(0.05)
            if self.process.poll() is not None:
                return False
        return True

    def wait_exit(self, timeout=RUN_TIMEOUT):
        """Waits for the end of the run, reads the rest of its output, and
        returns its exit status. Fails on a sanitizer report."""
        deadline = self.started + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("the run did not end within %.0f s; the screen:\n%s"
                                     % (timeout, self.screen.dump()))
            self._pump(0.05)
        # The output still in the terminal; a program it left behind could
        # keep the terminal open, so stop at a short silence.
        quiet_until = time.monotonic() + 0.3
        while time.monotonic() < quiet_until:
            before = len(self.raw)
            if not self._pump(0.05):
                break
            if len(self.raw) != before:
                quiet_until = time.monotonic() + 0.3
        self.status = self.process.returncode
        if self.slave_name is not None:
            self.termios_after = self.read_terminal_modes()
        self._check_sanitizers()
        return self.status

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)

    def close(self):
        self.kill()
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def _check_sanitizers(self):
        reports = sanitizer_logs_found(self.sanitizer_logs)
        if reports:
            raise AssertionError("sanitizer report:\n" + "".join(reports))

    # --- what the run showed and wrote ---

    def read_terminal_modes(self):
        fd = os.open(self.slave_name, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def clear_count(self):
        return self.raw.count(CLEAR)

    def screen_before_clear(self, n):
        """The screen just before the n-th clear (1-based)."""
        position = -1
        for _ in range(n):
            position = self.raw.find(CLEAR, position + 1)
            if position < 0:
                raise AssertionError("the run cleared the screen %d times, not %d"
                                     % (self.clear_count(), n))
        return replay(self.raw[:position])

    def final_screen(self):
        return replay(self.raw)

    def row_history(self, row):
        """Each text that `row` showed, in order, successive repeats dropped."""
        screen = DosScreen()
        stream = pyte.ByteStream(screen)
        history = []
        pieces = re.split(b"(?=\x1b)", self.raw)
        for piece in pieces:
            stream.feed(piece)
            text = screen.row_text(row)
            if not history or history[-1] != text:
                history.append(text)
        return history

    def stdout_bytes(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def stderr_bytes(self):
        """Standard error in mode "no_terminal_apart"."""
        with open(self.stderr_path, "rb") as f:
            return f.read()


def program_environment(drive, sanitizer_logs):
    """The environment a run of quendar on `drive` gets (TERM left as it is),
    its sanitizers reporting into files that start with sanitizer_logs."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUENDAR_")}
    env.update({
        "QUENDAR_DRIVE": drive.root,
        "PATH": drive.bin + ":" + SYSTEM_PATH,
        "TZ": "UTC",
        "LC_ALL": "C",
        "ASAN_OPTIONS": "log_path=%s:detect_leaks=1" % sanitizer_logs,
        "UBSAN_OPTIONS": "log_path=%s:print_stacktrace=1" % sanitizer_logs,
        # A ThreadSanitizer build's reports land there too; the options the
        # caller gave (scripts/test.sh: halt_on_error, exitcode) come first.
        "TSAN_OPTIONS": ":".join(filter(None, [os.environ.get("TSAN_OPTIONS"),
                                               "log_path=%s" % sanitizer_logs])),
    })
    return env


def sanitizer_logs_found(sanitizer_logs):
    """The text of each file that starts with sanitizer_logs: a sanitizer
    makes one only to report."""
    folder = os.path.dirname(sanitizer_logs)
    prefix = os.path.basename(sanitizer_logs)
    texts = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(prefix):
            with open(os.path.join(folder, name), errors="replace") as f:
                texts.append(f.read())
    return texts


def session_processes(session):
    """{pid: (command name, state)} of the processes in the given session."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()  # state ppid pgrp session ...
        if int(fields[3]) == session:
            found[int(entry)] = (name, fields[0])
    return found


def session_commands(session):
    """The command names of the processes in the given session (a run's
    session is its process id): what a run started and left behind."""
    return [name for name, _ in session_processes(session).values()]


def run_to_end(drive, **options):
    """Runs quendar to its end and returns the finished Run."""
    run = Run(drive, **options)
    try:
        run.wait_exit()
    finally:
        run.close()
    return run


Checked = collections.namedtuple("Checked", "status stdout stderr")
_checks_run = [0]


def run_check(drive, args=("--check",), env=None, cwd=None, stdout=None, timeout=RUN_TIMEOUT,
              child_setup=None):
    """Runs quendar (by default with --check) on drive without a terminal:
    a session of its own, standard input /dev/null, standard output (or the
    file stdout, when given) and error kept apart; child_setup, when given,
    called in the child just before quendar starts. Returns its status and
    both outputs (standard output None when it went to the file); fails on a
    sanitizer report."""
    _checks_run[0] += 1
    logs = os.path.join(drive.base, "sanitizer-check-%d" % _checks_run[0])
    environment = program_environment(drive, logs)
    environment.update(env or {})
    finished = subprocess.run(
        [quendar_binary()] + list(args), cwd=cwd or drive.root, stdin=subprocess.DEVNULL,
        stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
        timeout=timeout, preexec_fn=child_setup,
        env={k: v for k, v in environment.items() if v is not None})
    reports = sanitizer_logs_found(logs)
    if reports:
        raise AssertionError("sanitizer report:\n" + "".join(reports))
    return Checked(finished.returncode, finished.stdout, finished.stderr)


Traced = collections.namedtuple("Traced", "status stdout stderr own_calls all_calls")
_traced_runs = [0]


def run_traced(drive, calls, injections=(), env=None, timeout=RUN_TIMEOUT, args=(), user=None,
               cwd=None, show_paths=False):
    """Runs quendar with args on drive (in cwd, when given) without a
    terminal (standard output and error apart) under strace -ff, tracing the
    system calls named in calls (and execve), each of injections given to
    strace's -e inject=; as user (strace -u) when given; with show_paths,
    each descriptor shown with the path it holds (strace -y). Returns its
    status, both outputs, and the traced calls as strace prints them: those
    of the run's own thread (own_calls) and of every thread and child
    (all_calls). Fails on a sanitizer report; LeakSanitizer, which cannot
    work under ptrace, is off."""
    _traced_runs[0] += 1
    name = "traced-%d" % _traced_runs[0]
    logs = os.path.join(drive.base, "sanitizer-" + name)
    trace = os.path.join(drive.base, name)
    environment = program_environment(drive, logs)
    environment["ASAN_OPTIONS"] += ":detect_leaks=0"
    environment.update(env or {})
    command = ["strace", "-ff", "-qq", "-e", "trace=execve," + ",".join(calls), "-o", trace]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    if user is not None:
        command += ["-u", user]
    if show_paths:
        command += ["-y"]
    finished = subprocess.run(
        command + [quendar_binary()] + list(args), cwd=cwd or drive.root, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True, timeout=timeout,
        env={k: v for k, v in environment.items() if v is not None})
    reports = sanitizer_logs_found(logs)
    if reports:
        raise AssertionError("sanitizer report:\n" + "".join(reports))
    own, every = [], []
    for file_name in sorted(os.listdir(drive.base)):
        if file_name.startswith(name + "."):
            with open(os.path.join(drive.base, file_name)) as f:
                lines = f.read().splitlines()
            os.remove(os.path.join(drive.base, file_name))
            # The run's own thread is the one strace started the program in.
            if lines and lines[0].startswith('execve("%s"' % quendar_binary()):
                own = lines
            every += lines
    return Traced(finished.returncode, finished.stdout, finished.stderr, own, every)


# --- DOSBox itself ---------------------------------------------------------

DOSBOX_TIMEOUT = 120

DOSBOX_CONF = "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[dos]\nkeyboardlayout=none\n"


def require_dosbox():
    """Without dosbox there is nothing to hold our names against: fail loudly."""
    if shutil.which("dosbox", path=SYSTEM_PATH) is None:
        raise RuntimeError("no dosbox on %s: install Debian's dosbox (scripts/install-deps.sh)"
                           % SYSTEM_PATH)


def run_dosbox(drive_root, capture, commands, base):
    """Runs Debian's dosbox headless with drive_root as C: and the folder
    capture as Q:, Q: current, typing each of commands at its prompt, then
    leaving; its own settings and HOME go under base. Fails when it does not
    end well within DOSBOX_TIMEOUT."""
    home = os.path.join(base, "dosbox-home")
    os.makedirs(home, exist_ok=True)
    conf = os.path.join(base, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)
    env = {"PATH": SYSTEM_PATH, "HOME": home, "TZ": "UTC", "LC_ALL": "C",
           "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
    arguments = ["dosbox", "-conf", conf, "-c", "mount c " + drive_root, "-c", "mount q " + capture,
                 "-c", "q:"]
    for command in commands:
        arguments += ["-c", command]
    process = subprocess.Popen(
        arguments + ["-c", "exit"], env=env, cwd=base, stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        status = process.wait(DOSBOX_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.wait()
        raise AssertionError("dosbox did not end within %d s" % DOSBOX_TIMEOUT)
    if status != 0:
        raise AssertionError("dosbox ended with status %d" % status)


# --- the demo tree --------------------------------------------------------

# Each area of the demo tree with the entries it holds besides ".", ".." and
# the DIR that the run writes: (name, extension, size or None for a folder).
DEMO_AREAS = {
    "EMPTY": [],
    "MAIL": [("MSG1", "TXT", 120), ("OLD", "", None), ("ZIP", "ARC", 1234567)],
    "NEWS.OLD": [("A", "TXT", 1234)],
    "OFFICE": [("REPORT", "DOC", 7)],
    "VOLUMES": [("VOL1", "", 0)],
}
# Folders of \BBS that are no areas (host names; "name" is NAME to DOS).
DEMO_EXCLUDED = ["CATALOG", "USERLOGS", "MSGS.LOG", "HOMEWORK", "name"]
# Files of \BBS.
DEMO_FILES = [("USERS", "DAT", 512), ("README", "", 80)]


def dos_file_name(name, extension):
    return name + "." + extension if extension else name


def make_demo_tree(drive):
    """\\BBS with areas, excluded folders and files, each with its fixed time,
    and a folder beside \\BBS that the run must leave alone."""
    drive.make_folder("BBS")
    for area, entries in DEMO_AREAS.items():
        drive.make_folder("BBS/" + area)
        for name, extension, size in entries:
            path = "BBS/%s/%s" % (area, dos_file_name(name, extension))
            if size is None:
                drive.make_folder(path)
            else:
                drive.make_file(path, b"x" * size)
    for name in DEMO_EXCLUDED:
        drive.make_folder("BBS/" + name)
        drive.make_file("BBS/%s/KEEP.TXT" % name, b"keep")
    for name, extension, size in DEMO_FILES:
        drive.make_file("BBS/" + dos_file_name(name, extension), b"u" * size)
    drive.make_file("OTHER/NOTES.TXT", b"notes")
    drive.fix_times()


def demo_drive(testcase):
    """A new drive holding the demo tree, removed when `testcase` ends."""
    drive = Drive()
    testcase.addCleanup(drive.cleanup)
    make_demo_tree(drive)
    return drive


# An area with this many files: its listing takes long enough to write that
# the hidden file it is written into can be caught.
BIG_AREA_FILES = 30000


def make_big_area(drive, small_areas=0):
    """\\BBS\\BIG with BIG_AREA_FILES empty files, then small_areas empty
    areas after it, so that the pass goes on past the big one."""
    drive.make_folder("BBS/BIG")
    for n in range(BIG_AREA_FILES):
        with open(drive.host("BBS/BIG/F%05d.TXT" % n), "wb"):
            pass
    for n in range(small_areas):
        drive.make_folder("BBS/Z%04d" % n)
    drive.fix_times()


def own_temporaries(drive):
    """Every hidden file of ours left anywhere on the drive."""
    return [os.path.join(folder, name) for folder, _, names in os.walk(drive.root)
            for name in names if name.startswith(".quendar.") and name.endswith(".tmp")]


def listing_order(entry):
    """Sort key of an entry (name, extension, size or None for a folder, ...)
    in a listing: folders, "." and ".." among them, before files, each by the
    bytes of the whole name, as DOSBox lists a folder."""
    name, extension, size = entry[:3]
    return (size is not None, dos_file_name(name, extension).encode("latin-1"))


def demo_area_names():
    """The demo areas in listing order, as 12-column area names."""
    names = []
    for area in sorted(DEMO_AREAS, key=lambda a: listing_order((a, "", None))):
        name, _, extension = area.partition(".")
        names.append("%-8s %-3s" % (name, extension) if extension else "%-12s" % name)
    return names


def demo_bbs_entries():
    """The entries of \\BBS as its listing shows them, in listing order."""
    entries = [("DIR", "", 0, None)]
    entries += [(a.partition(".")[0], a.partition(".")[2], None, FIXED_TIME) for a in DEMO_AREAS]
    entries += [(n.upper().partition(".")[0], n.upper().partition(".")[2], None, FIXED_TIME)
                for n in DEMO_EXCLUDED]
    entries += [(n, e, s, FIXED_TIME) for n, e, s in DEMO_FILES]
    return entries


def demo_run_output(command_output):
    """What a run over the demo tree writes to a redirected standard output
    when DS.COM writes command_output (bytes)."""
    lines = [(MESSAGE + "\r\n").encode(), command_output, (BANNER + "\r\n").encode(),
             (HEADING + "\r\n").encode()]
    lines += [(name + TRAILER + "\r\n").encode() for name in demo_area_names()]
    return b"".join(lines)


def demo_area_entries(area):
    entries = [("DIR", "", 0, None)]
    entries += [(n, e, s, FIXED_TIME) for n, e, s in DEMO_AREAS[area]]
    return entries


def listing_patterns(dos_path, entries, letter="C"):
    """Regular expressions for the lines of the listing of `dos_path`:
    entries (name, extension, size or None, time or None for any time), in
    any order, with "." and "..", which take any time, unless it is the root;
    the lines come in listing_order."""
    rows = ["", " Volume in drive %s has no label" % letter,
            " Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}",
            re.escape(" Directory of %s:%s" % (letter, dos_path)), ""]
    listed = [(".", "", None, None), ("..", "", None, None)] if dos_path != "\\" else []
    listed = sorted(listed + list(entries), key=listing_order)
    for name, extension, size, mtime in listed:
        line = entry_line(name, extension, size, mtime or FIXED_TIME)
        rows.append(re.escape(line[:27]) + (re.escape(line[27:]) if mtime else ENTRY_WITH_ANY_TIME))
    total = sum(size or 0 for _, _, size, _ in listed)
    rows.append(re.escape("{:>9,} file(s){:>15,} bytes".format(len(listed), total)))
    rows.append(r"(?=.{32} bytes free$) *[0-9][0-9,]* bytes free")
    return rows


# --- checking screens -----------------------------------------------------

def screen_differences(screen, texts, blank_fg, rows=None):
    """Every cell of `rows` (all rows by default) checked: the cells of
    `texts`, a list of (row, column, text, colour), hold that text in that
    colour; every other cell is a blank in blank_fg; all on black, none
    blinking. Returns the cells that differ, as readable lines."""
    expected = {}
    for row, column, text, colour in texts:
        for offset, char in enumerate(text):
            expected[(row, column + offset)] = (char, colour)
    differences = []
    for row in rows or range(1, LINES + 1):
        for column in range(1, COLUMNS + 1):
            char, colour = expected.get((row, column), (" ", blank_fg))
            cell = screen.cell(row, column)
            if cell != Cell(char, colour, 0, False):
                differences.append("row %d column %d: %r, expected %r"
                                   % (row, column, cell, Cell(char, colour, 0, False)))
    return differences


def assert_screen(testcase, screen, texts, blank_fg, rows=None):
    differences = screen_differences(screen, texts, blank_fg, rows)
    testcase.assertEqual(differences[:8], [], "%d cells differ; the screen:\n%s"
                         % (len(differences), screen.dump()))


def assert_listing(testcase, data, patterns):
    lines = listing_lines(data)
    testcase.assertEqual(len(lines), len(patterns), "\n".join(lines))
    for number, (line, pattern) in enumerate(zip(lines, patterns), 1):
        testcase.assertRegex(line, "^" + pattern + "$", "line %d of:\n%s" % (number, "\n".join(lines)))


def printed_after(raw, marker):
    """What the bytes after the last `marker` would print: the text left
    once escape sequences, and the blanks with which a terminal that erases
    in its own colours is cleared, are taken out."""
    tail = raw[raw.rfind(marker) + len(marker):]
    text = re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|[\x0e\x0f]", b"", tail)
    return text.replace(b" ", b"")


BANNER = "QUENDAR utility for ZORVALIN PBBS pgm. by VARNO, Version 1.0."
HEADING = "Creating ASCII directories for \\BBS\\"
MESSAGE = "Looking for DS.COM"
TRAILER = " " * 10
REPORT = re.compile(r"File not found in module QUENDAR  at address [0-9A-F]{4}:[0-9A-F]{4}")
PROMPT = "Hit any key to return to system"


# --- what a run tells on standard error -----------------------------------

def host_side(call, host_path, reason):
    """A host failure as every message tells it: the host call that failed
    (none where the program knows of none), the file's real host path and the
    host's reason."""
    where = os.path.realpath(host_path)
    return "%s %s: %s" % (call, where, reason) if call else "%s: %s" % (where, reason)


def listing_failure(command, directory, complaint, host_path=None, reason=None, call=None):
    """Why a listing was not written, as standard error tells it: the command,
    where it ran, the interpreter's message and, where a host file was behind
    it, the failed call, that file's real host path and the host's reason."""
    text = "%s in %s failed: %s" % (command, directory, complaint)
    if host_path is not None:
        text += " (%s)" % host_side(call, host_path, reason)
    return text


def told_on_host(report, host_path, reason, unwritten=None, call=None):
    """The line on standard error after the report of a failure on a host
    file: the report's line, the failed call, the file's real host path and
    the host's reason and, when that file is a listing the run could not
    write, why that listing failed (listing_failure)."""
    text = "quendar: %s: %s" % (report, host_side(call, host_path, reason))
    if unwritten is not None:
        text += "; the listing was not written: " + unwritten
    return text


def rows_holding(text, first_row, columns=80):
    """The rows of a screen `columns` wide that text written from the start
    of first_row takes."""
    return range(first_row, first_row + (len(text) + columns - 1) // columns)
