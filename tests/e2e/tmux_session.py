"""Runs a shell in a window of a private tmux server, so that a test can type
at it as a user would and read the pane as the user sees it.

The server has a socket of its own and reads no configuration; it is started
detached, so the test process needs no terminal (CI has none). The shell gets
the environment a harness run gets, except TERM, which tmux sets for its
panes. Everything the pane's programs write is also kept raw (pipe-pane), for
checks that a capture of the screen cannot make, such as that no escape
sequence was sent. Every wait is bounded and fails with the pane's text.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import pyte

import quendar_harness as h

PROMPT = "sh$ "
POLL = 0.05
TMUX_TIMEOUT = 10.0

# The first line of a sanitizer's report, where it reached a terminal.
SANITIZER_REPORT = re.compile(rb"runtime error: |==\d+==ERROR: \w*Sanitizer")

# Settings of the test's own environment that would reach the shell or the
# program and change what they do: a nesting tmux, start-up files of the
# shell, and sizes that terminfo takes over the window's.
_DROPPED = {"TMUX", "TMUX_PANE", "ENV", "BASH_ENV", "LINES", "COLUMNS", "TERM"}


# The interactive shells a session can run, each prompting PROMPT from the
# start-up file given. They treat jobs differently: bash continues a job
# with fg only when it saw the job stop, and its kill sends SIGCONT after
# the signal to a stopped job; dash (sh) sends SIGCONT on every fg.
SHELLS = {
    "sh": lambda start_file: "sh -i",  # reads ENV
    "bash": lambda start_file: "bash --noprofile --rcfile %s -i" % shlex.quote(start_file),
}


class TmuxSession:
    """One tmux window of columns x lines running an interactive shell (a
    name of SHELLS), prompting PROMPT, in the drive's folder. `quendar` on
    its PATH is the binary under test, found before any installed one; the
    drive's PATH folder comes first, as in a harness run. close() ends it
    all."""

    def __init__(self, drive, columns=80, lines=25, shell="sh"):
        self.drive = drive
        self.folder = tempfile.mkdtemp(prefix="quendar-tmux-")
        self.socket = os.path.join(self.folder, "socket")
        self.output_log = os.path.join(self.folder, "pane-output")
        self.sanitizer_logs = os.path.join(drive.base, "sanitizer-tmux")
        programs = os.path.join(self.folder, "programs")
        os.mkdir(programs)
        os.symlink(os.path.abspath(h.quendar_binary()), os.path.join(programs, "quendar"))
        shell_start = os.path.join(self.folder, "shrc")
        with open(shell_start, "w") as f:
            f.write("PS1=%s\n" % shlex.quote(PROMPT))
        environment = h.program_environment(drive, self.sanitizer_logs)
        self.environment = {k: v for k, v in environment.items() if k not in _DROPPED}
        self.environment.update({
            "PATH": drive.bin + ":" + programs + ":" + h.SYSTEM_PATH,
            "ENV": shell_start,  # read by an interactive sh
            "HISTFILE": "/dev/null",
        })
        self.pane_pid = None
        try:
            # The server takes its environment from the client that starts it.
            self.tmux("new-session", "-d", "-x", str(columns), "-y", str(lines),
                      "-c", drive.root, SHELLS[shell](shell_start))
            self.tmux("pipe-pane", "-o", "cat >> " + shlex.quote(self.output_log))
            self.pane_pid = int(self.display("#{pane_pid}"))
        except BaseException:
            self.close()
            raise

    # --- talking to the server ---

    def tmux(self, *args):
        """Runs one tmux command on this server and returns what it printed."""
        done = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              env=self.environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TMUX_TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("tmux %s failed (%d): %s"
                                 % (shlex.join(args), done.returncode,
                                    done.stderr.decode(errors="replace")))
        return done.stdout.decode(errors="replace")

    def display(self, format_text):
        return self.tmux("display-message", "-p", format_text).rstrip("\n")

    def size(self):
        """The pane's (columns, lines)."""
        columns, lines = self.display("#{pane_width} #{pane_height}").split()
        return int(columns), int(lines)

    def cursor_shown(self):
        return self.display("#{cursor_flag}") == "1"

    # --- typing ---

    def type(self, text):
        """Types `text` as it is. (tmux would take an argument ending in ";"
        for the end of its command.)"""
        assert not text.endswith(";"), text
        self.tmux("send-keys", "-l", text)

    def press(self, key):
        """Presses a key by its tmux name: "Enter", "C-c"."""
        self.tmux("send-keys", key)

    def enter(self, line):
        """Types a command line and Enter."""
        self.type(line)
        self.press("Enter")

    # --- reading the pane ---

    def rows(self):
        """The rows the pane shows now, trailing blanks dropped."""
        return [row.rstrip() for row in self.tmux("capture-pane", "-p").split("\n")[:-1]]

    def lines(self):
        """Every line the pane has held, its history first, wrapped rows
        joined into the lines that were written, trailing blanks dropped."""
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-")
        return [line.rstrip() for line in text.split("\n")[:-1]]

    def screen(self):
        """The pane as it shows now, each cell with its colours and
        attributes, read back into a pyte screen of the pane's size."""
        rows = self.tmux("capture-pane", "-p", "-e").split("\n")[:-1]
        screen = pyte.Screen(*self.size())
        # No line end after the last row: it would scroll the first one off.
        pyte.Stream(screen).feed("\r\n".join(rows))
        return screen

    def output(self):
        """All that the pane's programs wrote, as raw bytes."""
        try:
            with open(self.output_log, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def pane_dump(self):
        return "\n".join("%3d |%s" % (n, line) for n, line in enumerate(self.lines(), 1))

    def wait_for(self, predicate, what, timeout=h.WAIT_TIMEOUT):
        """Polls predicate() until it holds; fails with the pane's text once
        `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("waited %.0f s for %s; the pane:\n%s"
                                     % (timeout, what, self.pane_dump()))
            time.sleep(POLL)

    def wait_for_line(self, pattern, timeout=h.WAIT_TIMEOUT):
        """Waits for a line of the pane that matches the regular expression
        `pattern` as a whole; returns the match."""
        regex = re.compile(pattern)

        def find():
            for line in self.lines():
                match = regex.fullmatch(line)
                if match:
                    return match
            return None
        return self.wait_for(find, "a line %r" % pattern, timeout)

    def wait_for_prompt(self, timeout=h.WAIT_TIMEOUT):
        """Waits for the shell's prompt with nothing typed after it on the
        pane's last written row."""
        def prompting():
            written = [row for row in self.rows() if row]
            return bool(written) and written[-1] == PROMPT.rstrip()
        self.wait_for(prompting, "the prompt", timeout)

    # --- the pane's processes ---

    def processes(self, name=None):
        """{pid: (command name, state)} of the processes in the pane's session
        (the shell's and every job's), those named `name` when given."""
        if self.pane_pid is None:
            return {}
        return {pid: process for pid, process in h.session_processes(self.pane_pid).items()
                if name is None or process[0] == name}

    # --- the end ---

    def sanitizer_reports(self):
        """The reports in the sanitizers' log files, and any that reached the
        pane instead."""
        text = "".join(h.sanitizer_logs_found(self.sanitizer_logs))
        shown = SANITIZER_REPORT.search(self.output())
        if shown:
            text += self.output()[shown.start():].decode("latin-1")
        return text

    def close(self):
        # A job left stopped would outlive the server's hang-up; end the
        # pane's processes by their ids first.
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.environment,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=TMUX_TIMEOUT)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def open_session(testcase, drive, columns=80, lines=25, shell="sh"):
    """A session for one test: closed at its end, and its sanitizer reports
    fail the test. Returns once the shell prompts."""
    session = TmuxSession(drive, columns, lines, shell)
    # Cleanups run last-in first-out: the check reads the pane's output
    # before close() removes it.
    testcase.addCleanup(session.close)
    testcase.addCleanup(lambda: testcase.assertEqual(session.sanitizer_reports(), ""))
    session.wait_for_prompt()
    return session
