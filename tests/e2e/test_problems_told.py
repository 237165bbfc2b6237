"""What a run tells of its problems: each listing not written, each area or
link passed over and each step not done once, in the run's order, the count
of listings not written last; in its place where standard error shows no
screen (cron, the journal), after the run where it does. Under the journal
(JOURNAL_STREAM naming standard output or error) the printed lines are
dropped and one closing line with the time ends every run; elsewhere a
run that went well and whose output is thrown away tells nothing."""

import os
import re
import subprocess
import threading
import unittest

import quendar_harness as h

SEARCH_STOPS = "the search for programs stops here: " + h.LINK_OUT
CLOSING = re.compile(r"quendar: (\d+) listings? written in \d+\.\d s\n")


class troubled_board:
    """A board of nobody's, run as nobody: areas A1 and A4 take their
    listings; A2 is read-only, A3 closed to everything and A5 holds a folder
    DIR, so that theirs cannot be written, each for a reason of its own; the
    link LNK leads out of the drive, and the PATH folder PUB/BIN is a link out
    of it too, so that DS is not started."""

    AREAS = ["A1", "A2", "A3", "A4", "A5"]

    def __init__(self, testcase):
        self.drive = h.Drive()
        testcase.addCleanup(self.drive.cleanup)
        d = self.drive
        os.chmod(d.base, 0o755)
        for area in self.AREAS:
            d.make_folder("BBS/" + area)
        d.make_folder("BBS/A5/DIR")
        outside = os.path.join(d.base, "outside")
        os.mkdir(outside)
        d.make_folder("PUB")
        os.symlink("/etc", d.host("BBS/LNK"))
        os.symlink(outside, d.host("PUB/BIN"))
        d.fix_times()
        h.give_to_nobody(d.root)
        os.chmod(d.host("BBS/A2"), 0o555)
        os.chmod(d.host("BBS/A3"), 0)
        testcase.addCleanup(os.chmod, d.host("BBS/A3"), 0o755)
        self.env = {"PATH": d.host("PUB/BIN") + ":" + h.SYSTEM_PATH}
        root = os.path.realpath(d.root)
        area = lambda name: os.path.join(root, "BBS", name)
        self.ds_complaint = "Cannot run DS: " + SEARCH_STOPS
        self.step_not_done = "quendar: %s: %s" % (os.path.join(root, "PUB", "BIN"), SEARCH_STOPS)
        # Nobody's link to root's /etc: no setting would follow it.
        self.link_passed_over = ("quendar: %s: area passed over: %s to /etc (owned by neither "
                                 "root nor the owner of what it leads to)"
                                 % (area("LNK"), h.LINK_OUT))
        self.unwritten = [
            "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS\\A2", "File creation error",
                                            area("A2/DIR"), "Permission denied", call="open"),
            "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS\\A3",
                                            "Cannot read directory C:\\BBS\\A3: Permission denied",
                                            area("A3"), "Permission denied", call="open"),
            "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS\\A5", "File creation error",
                                            area("A5/DIR"), "Is a directory"),
        ]
        self.count = "quendar: 4 listings could not be written"
        self.written = 3  # \BBS, A1 and A4

    def check_problems(self, testcase, lines):
        """lines: the run's "quendar: " lines but its closing one, in order."""
        testcase.assertEqual(lines, self.problems())

    def problems(self):
        """The run's problem lines, in its order."""
        return [self.step_not_done, self.link_passed_over] + self.unwritten


def screen_text(screen):
    """The screen's rows one after the other, so that a wrapped line is whole."""
    return "".join(screen.row_text(row) for row in range(1, h.LINES + 1))


class problems_in_the_runs_order(unittest.TestCase):
    def test_without_a_terminal_each_is_told_once_in_its_place_and_the_count_last(self):
        board = troubled_board(self)
        run = h.run_to_end(board.drive, mode="no_terminal_apart", env=board.env,
                           child_setup=h.become_nobody)
        self.assertEqual(run.status, 2)
        errors = run.stderr_bytes().decode()
        # DS.COM's complaint as ever, its bare messages for no listing.
        self.assertTrue(errors.startswith(board.ds_complaint + "\r\n"), errors)
        self.assertNotIn("\r\n", errors[len(board.ds_complaint) + 2:])
        self.assertTrue(errors.endswith("\n" + board.count + "\n"), errors)
        lines = errors[len(board.ds_complaint) + 2:].splitlines()
        board.check_problems(self, lines[:-1])
        self.assertTrue(all(line.startswith("quendar: ") for line in lines), lines)
        # Each area named by one line at most; A1 and A4 by none.
        for area, times in [("A1", 0), ("A2", 1), ("A3", 1), ("A4", 0), ("A5", 1)]:
            self.assertEqual(sum("BBS\\" + area + " " in line or "BBS/" + area + "/" in line
                                 for line in lines), times, (area, lines))
        for area in ["A1", "A4"]:
            self.assertTrue(os.path.isfile(board.drive.host("BBS/%s/DIR" % area)), area)

    def test_on_a_terminal_the_screen_shows_the_complaints_and_the_lines_follow_the_run(self):
        board = troubled_board(self)
        run = h.run_to_end(board.drive, env=board.env, child_setup=h.become_nobody)
        self.assertEqual(run.status, 2)
        # DOS's complaints where the interpreter wrote them, on the screens.
        self.assertIn(board.ds_complaint, screen_text(run.screen_before_clear(3)))
        # Each area's below the heading, over what the one before left there.
        self.assertEqual([text.rstrip() for text in run.row_history(13)],
                         ["", "File creation error",
                          "Cannot read directory C:\\BBS\\A3: Permission denied",
                          "File creation errorry C:\\BBS\\A3: Permission denied", ""])
        self.assertNotIn("quendar:", screen_text(run.screen_before_clear(4)))
        # Once the terminal is given back, after the closing clear: the lines
        # in the run's order, the count last, nothing else.
        after = h.printed_after(run.raw, h.CLEAR).decode()
        self.assertTrue(after.endswith("\r\n"), after)
        lines = after[:-2].split("\r\n")
        self.assertEqual(lines[-1], board.count.replace(" ", ""))
        self.assertEqual(lines[:-1], [line.replace(" ", "") for line in board.problems()])
        final = run.final_screen()
        self.assertEqual(final.row_text(final.cursor_at()[0] - 1).rstrip(), board.count)


def identity(fd):
    status = os.fstat(fd)
    return "%d:%d" % (status.st_dev, status.st_ino)


def run_with_streams(testcase, drive, journal, stdout_to, env=None, as_nobody=False):
    """A run without a terminal (a session of its own, standard input
    /dev/null) whose standard error is a pipe and standard output a pipe,
    /dev/null or a file (stdout_to "pipe", "null", "file"); JOURNAL_STREAM
    names the stream journal says ("error", "output", "other": a file that is
    neither, None: unset). Returns the status and what each stream got
    (None for /dev/null)."""
    logs = os.path.join(drive.base, "sanitizer-streams-%d" % id(testcase))
    environment = h.program_environment(drive, logs)
    environment["TERM"] = h.TERM
    environment.update(env or {})
    error_read, error_write = os.pipe()
    output_path = os.path.join(drive.base, "stdout-streams")
    other_path = os.path.join(drive.base, "another-stream")
    output_read = None
    if stdout_to == "pipe":
        output_read, output_write = os.pipe()
    elif stdout_to == "null":
        output_write = os.open(os.devnull, os.O_WRONLY)
    else:
        output_write = os.open(output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    other = os.open(other_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    streams = {"error": identity(error_write), "output": identity(output_write),
               "other": identity(other)}
    environment.pop("JOURNAL_STREAM", None)
    if journal is not None:
        environment["JOURNAL_STREAM"] = streams[journal]
    got = {}

    def read_all(name, fd):
        chunks = []
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            chunks.append(chunk)
        os.close(fd)
        got[name] = b"".join(chunks).decode("latin-1")

    readers = [threading.Thread(target=read_all, args=("error", error_read))]
    if output_read is not None:
        readers.append(threading.Thread(target=read_all, args=("output", output_read)))
    for reader in readers:
        reader.start()
    try:
        process = subprocess.Popen([h.quendar_binary()], cwd=drive.root, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=output_write,
                                   stderr=error_write, start_new_session=True,
                                   preexec_fn=h.become_nobody if as_nobody else None)
    finally:
        os.close(error_write)
        os.close(output_write)
        os.close(other)
    status = process.wait(h.RUN_TIMEOUT)
    for reader in readers:
        reader.join(h.RUN_TIMEOUT)
    reports = h.sanitizer_logs_found(logs)
    testcase.assertEqual(reports, [])
    if stdout_to == "file":
        with open(output_path, "rb") as f:
            got["output"] = f.read().decode("latin-1")
    return status, got.get("output"), got["error"]


class journal_stream(unittest.TestCase):
    def test_under_the_journal_only_the_problems_and_one_closing_line_are_written(self):
        # DS.COM a DOS program, whose output the console prints.
        drive = h.demo_drive(self)
        drive.make_dos_program("BBS/DS.COM", "SHOW_TAIL")
        drive.fix_times()
        env = {"HOME": os.path.join(drive.base, "home"), "TMPDIR": os.path.join(drive.base, "tmp")}
        for folder in env.values():
            os.mkdir(folder)
        listings = 1 + len(h.DEMO_AREAS)
        printed = h.demo_run_output(b"TAIL: N/S\r\n")
        cases = [
            # (JOURNAL_STREAM names, standard output, the journal's)
            ("error", "pipe", True),
            ("error", "file", True),
            ("output", "file", True),
            ("output", "pipe", True),
            ("error", "null", True),
            ("other", "pipe", False),
            ("other", "file", False),
            (None, "pipe", False),
            # Thrown away, as a cron line does: a run that went well tells nothing.
            (None, "null", False),
            ("other", "null", False),
        ]
        for journal, stdout_to, under_journal in cases:
            with self.subTest(journal=journal, stdout=stdout_to):
                status, output, errors = run_with_streams(self, drive, journal, stdout_to, env)
                self.assertEqual(status, 0, errors)
                self.assertEqual(drive.read("BBS/TAIL.TXT"), b" N/S")
                if under_journal:
                    self.assertIn(output, ("", None))
                    found = CLOSING.fullmatch(errors)
                    self.assertIsNotNone(found, errors)
                    self.assertEqual(int(found.group(1)), listings)
                else:
                    if output is not None:
                        self.assertEqual(output.encode("latin-1"), printed)
                    self.assertEqual(errors, "")

    def test_under_the_journal_the_problems_come_in_order_then_the_count_and_the_time(self):
        board = troubled_board(self)
        for journal, stdout_to in [("error", "pipe"), ("output", "file")]:
            with self.subTest(journal=journal):
                status, output, errors = run_with_streams(self, board.drive, journal, stdout_to,
                                                          env=board.env, as_nobody=True)
                self.assertEqual(status, 2)
                self.assertEqual(output, "")
                self.assertTrue(errors.startswith(board.ds_complaint + "\r\n"), errors)
                lines = errors[len(board.ds_complaint) + 2:].splitlines()
                board.check_problems(self, lines[:-1])
                self.assertRegex(lines[-1], r"^%s; %d written in \d+\.\d s$"
                                 % (re.escape(board.count), board.written))
        # Another stream's identity changes nothing: the printed lines, no time.
        status, output, errors = run_with_streams(self, board.drive, "other", "pipe",
                                                  env=board.env, as_nobody=True)
        self.assertEqual(status, 2)
        self.assertTrue(output.startswith(h.MESSAGE + "\r\n"), output)
        self.assertTrue(errors.endswith("\n" + board.count + "\n"), errors)

    def test_under_the_journal_a_failure_is_told_there_by_its_line(self):
        drive = h.demo_drive(self)
        drive.install_ds()
        drive.make_folder("BBS/DIR")
        listing = drive.host("BBS/DIR")
        for journal, stdout_to in [("error", "pipe"), ("output", "pipe")]:
            with self.subTest(journal=journal):
                status, output, errors = run_with_streams(self, drive, journal, stdout_to)
                self.assertEqual(status, 53)
                self.assertEqual(output, "")
                lines = errors.splitlines()
                self.assertEqual(len(lines), 2, errors)
                self.assertEqual(lines[0], "quendar: " + h.listing_failure(
                    "DIR>DIR", "C:\\BBS", "File creation error", listing, "Is a directory"))
                report = re.match("quendar: (" + h.REPORT.pattern + "): ", lines[1])
                self.assertIsNotNone(report, lines[1])
                self.assertEqual(lines[1], h.told_on_host(
                    report.group(1), listing, "No such file or directory",
                    h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error", listing,
                                      "Is a directory")))


if __name__ == "__main__":
    unittest.main()
