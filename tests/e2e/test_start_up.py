"""How a run starts and where its messages go: the drive found above the
working directory, settings that name no drive, --help and --version, and
failure messages when standard output is redirected."""

import os
import re
import unittest

import quendar_harness as h

NO_BOARD = "no board found"


def board_above(folder):
    """The first folder at or above `folder` that holds a folder BBS (any case)."""
    folder = os.path.realpath(folder)
    while True:
        try:
            names = os.listdir(folder)
        except OSError:
            names = []
        if any(n.upper() == "BBS" and os.path.isdir(os.path.join(folder, n)) and
               not os.path.islink(os.path.join(folder, n)) for n in names):
            return folder
        if folder == "/":
            return None
        folder = os.path.dirname(folder)


class finding_the_drive(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)

    def test_unset_in_a_folder_without_a_board_changes_nothing_and_says_why(self):
        # A home folder with a file of notes named like the listing.
        self.drive.make_folder("home")
        self.drive.make_file("home/dir", b"my notes\n")
        self.drive.fix_times()
        home = self.drive.host("home")
        if board_above(home) is not None:
            self.skipTest("a folder BBS lies above %s on this host" % home)
        before = self.drive.snapshot()
        for mode in ["terminal", "no_terminal_apart"]:
            with self.subTest(mode=mode):
                run = h.run_to_end(self.drive, mode=mode, cwd=home,
                                   env={"QUENDAR_DRIVE": None})
                self.assertEqual(run.status, 1)
                self.assertEqual(self.drive.snapshot(), before)
                if mode == "terminal":
                    self.assertEqual(run.clear_count(), 0)
                    self.assertNotIn(b"\x1b", run.raw)
                    message = run.final_screen().text().replace("\n", "")
                else:
                    self.assertEqual(run.stdout_bytes(), b"")
                    message = run.stderr_bytes().decode()
                    self.assertRegex(message, "^quendar: [^\n]*\n$")
                for part in [NO_BOARD, "QUENDAR_DRIVE", os.path.realpath(home)]:
                    self.assertIn(part, message)

    def test_unset_inside_a_board_runs_on_the_board_it_lies_in(self):
        h.make_demo_tree(self.drive)
        self.drive.install_ds()
        run = h.run_to_end(self.drive, cwd=self.drive.host("BBS/MAIL"),
                           env={"QUENDAR_DRIVE": None})
        self.assertEqual(run.status, 0)
        self.assertEqual(self.drive.ds_calls(),
                         [(os.path.realpath(self.drive.host("BBS")), ["N/S"])])
        h.assert_listing(self, self.drive.read("BBS/DIR"),
                         h.listing_patterns("\\BBS", h.demo_bbs_entries()))
        for area in h.DEMO_AREAS:
            h.assert_listing(self, self.drive.read("BBS/%s/DIR" % area),
                             h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))

    def test_an_empty_setting_or_a_letter_alone_is_no_drive(self):
        h.make_demo_tree(self.drive)
        before = self.drive.snapshot()
        for value in ["", "C:", "d:"]:
            with self.subTest(value=value):
                run = h.run_to_end(self.drive, mode="no_terminal_apart",
                                   cwd=self.drive.host("BBS"), env={"QUENDAR_DRIVE": value})
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout_bytes(), b"")
                self.assertRegex(run.stderr_bytes().decode(), "^quendar: .*QUENDAR_DRIVE.*\n$")
                self.assertEqual(self.drive.snapshot(), before)


class options(unittest.TestCase):
    def test_help_and_version_answer_and_touch_neither_drive_nor_terminal(self):
        drive = h.demo_drive(self)
        drive.install_ds()
        before = drive.snapshot()
        cases = [(["--help"], "Usage: quendar"), (["-h", "--version"], "Usage: quendar"),
                 (["--version", "--drive=/no/such/board"], "quendar 1.0.0")]
        for args, first_line in cases:
            with self.subTest(args=args):
                run = h.run_to_end(drive, args=args, cwd=drive.host("BBS/MAIL"),
                                   env={"QUENDAR_DRIVE": None})
                self.assertEqual(run.status, 0)
                self.assertTrue(run.final_screen().row_text(1).startswith(first_line))
                self.assertNotIn(b"\x1b", run.raw)
                self.assertEqual(run.termios_after, run.termios_before)
                self.assertEqual(drive.snapshot(), before)
                self.assertEqual(drive.ds_calls(), [])


class messages_when_output_is_redirected(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)

    def test_a_failed_run_tells_its_report_on_standard_error_too(self):
        h.make_demo_tree(self.drive)
        self.drive.make_folder("BBS/DIR")  # the listing of \BBS cannot be written
        self.drive.install_ds()
        run = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 53)
        output = run.stdout_bytes().decode("latin-1")
        errors = run.stderr_bytes().decode("latin-1")
        report = re.search("\r\n(" + h.REPORT.pattern + ")\r\n$", output)
        self.assertIsNotNone(report, output)
        listing = self.drive.host("BBS/DIR")
        self.assertEqual(errors.splitlines()[-1],
                         h.told_on_host(report.group(1), listing, "No such file or directory",
                                        h.listing_failure("DIR>DIR", "C:\\BBS",
                                                          "File creation error", listing,
                                                          "Is a directory")))
        self.assertIn("File creation error", errors)
        self.assertNotIn("File creation error", output)

    def test_a_thread_count_not_understood_is_told_and_the_run_goes_on(self):
        h.make_demo_tree(self.drive)
        automatic = min(len(os.sched_getaffinity(0)), 8)
        for typed in ["0", "65", "many", "4 "]:
            with self.subTest(typed=typed):
                run = h.run_to_end(self.drive, mode="no_terminal_apart",
                                   env={"QUENDAR_THREADS": typed})
                self.assertEqual(run.status, 0)
                self.assertEqual(
                    run.stderr_bytes().decode().splitlines()[0],
                    "quendar: QUENDAR_THREADS=%s is not a number of threads from 1 to 64: %d used"
                    % (typed, automatic))
                for area in h.DEMO_AREAS:
                    self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)))

    def test_the_interpreters_complaints_leave_standard_output_to_the_printed_lines(self):
        h.make_demo_tree(self.drive)  # and no DS anywhere
        for mode in ["no_terminal_apart", "stdout_file"]:
            with self.subTest(mode=mode):
                run = h.run_to_end(self.drive, mode=mode)
                self.assertEqual(run.status, 0)
                output = run.stdout_bytes()
                self.assertNotIn(b"Bad command", output)
                self.assertTrue(output.startswith(h.MESSAGE.encode() + b"\r\n"), output)
                if mode == "no_terminal_apart":
                    self.assertEqual(run.stderr_bytes(), b"Bad command or file name\r\n")
                else:
                    # Standard error is the terminal the screens are drawn
                    # on: the complaint shows there, at the display cursor
                    # (the printed line went to the file and left it on row 1).
                    start = run.screen_before_clear(3)
                    self.assertEqual(start.row_text(1).rstrip(), "Bad command or file name")
                    self.assertEqual(start.cell(1, 1)[1:], (h.LIGHT_RED, 0, False))
                for area in h.DEMO_AREAS:
                    self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)))


if __name__ == "__main__":
    unittest.main()
