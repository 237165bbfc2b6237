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


    def test_an_empty_option_tells_what_was_typed(self):
        h.make_demo_tree(self.drive)
        before = self.drive.snapshot()
        give = "give --drive=FOLDER, the folder that holds \\BBS\n"
        cases = [("--drive=", "quendar: --drive= names no folder: " + give),
                 ("--drive=d:", "quendar: --drive names the drive letter D: but no folder: " + give)]
        for typed, told in cases:
            with self.subTest(typed=typed):
                run = h.run_to_end(self.drive, mode="no_terminal_apart", args=[typed],
                                   cwd=self.drive.host("BBS"))
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout_bytes(), b"")
                self.assertEqual(run.stderr_bytes().decode(), told)
                self.assertEqual(self.drive.snapshot(), before)


class home_folders(unittest.TestCase):
    """Users' home folders on the drive (as the password database names them,
    one through a link): home/bbs, the home of a user named bbs, which holds
    notes and no board; home/sysop, a home that holds a board."""

    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.drive.make_folder("home/bbs/notes")
        self.drive.make_folder("home/sysop/BBS/FILES")
        self.drive.make_file("home/sysop/BBS/FILES/GAME.ZIP", b"zip")
        self.drive.fix_times()
        self.drive.install_ds()
        self.root = os.path.realpath(self.drive.root)
        link = os.path.join(self.drive.base, "bbs-home")
        os.symlink(os.path.join(self.root, "home", "bbs"), link)
        self.passwd = os.path.join(self.drive.base, "passwd")
        h.write_user_database(self.passwd, [("bbs", 4242, link),
                                            ("sysop", 4243, self.drive.host("home/sysop"))])

    def run_with_homes(self, args=(), cwd=None):
        return h.run_to_end(self.drive, mode="no_terminal_apart", args=args,
                            cwd=self.drive.host(cwd) if cwd else self.root,
                            env={"QUENDAR_DRIVE": None},
                            child_setup=h.seeing_user_database(self.passwd))

    def test_discovery_never_takes_a_home_for_the_board_and_no_hint_leads_into_one(self):
        root = self.root
        home = os.path.join(root, "home", "bbs")
        try_help = "\nTry 'quendar --help'.\n"
        # (what, owner of home/bbs, args, working folder, status, standard
        # error, the listings written)
        cases = [
            ("found above a home's folder", 0, [], "home/bbs/notes", 1,
             "quendar: no board found: no folder BBS at or above %s/notes; %s is the home folder "
             "of bbs (uid 4242) and is never taken for \\BBS; set QUENDAR_DRIVE to the folder "
             "that holds \\BBS\n" % (home, home), []),
            ("a home of its user's, not the caller's", 4242, [], "home/bbs/notes", 1,
             "quendar: no board found: no folder BBS at or above %s/notes; %s is the home folder "
             "of bbs (uid 4242) and is never taken for \\BBS; set QUENDAR_DRIVE to the folder "
             "that holds \\BBS\n" % (home, home), []),
            ("a board inside a home is found", 0, [], "home/sysop/BBS/FILES", 0,
             "", ["home/sysop/BBS/DIR", "home/sysop/BBS/FILES/DIR"]),
            ("--drive takes a home's parent as given", 0, ["--drive=" + root + "/home"], None, 0,
             "", ["home/bbs/DIR", "home/bbs/notes/DIR"]),
            ("a set home named bbs gets no parent", 0, ["--drive=" + home], None, 1,
             "quendar: the drive %s holds no folder BBS\n" % home, []),
            ("an argument whose BBS is a home gets no hint", 0, [root + "/home"], None, 1,
             "quendar: unexpected argument '%s/home'" % root + try_help, []),
            ("an argument whose BBS is no home gets one", 0, [root + "/home/sysop"], None, 1,
             "quendar: unexpected argument '%s/home/sysop'; did you mean --drive=%s/home/sysop?"
             % (root, root) + try_help, []),
        ]
        for what, owner, args, cwd, status, errors, written in cases:
            with self.subTest(what):
                os.chown(home, owner, owner)
                before = self.drive.snapshot()
                run = self.run_with_homes(args, cwd)
                self.assertEqual(run.stderr_bytes().decode(), errors)
                self.assertEqual(run.status, status)
                after = self.drive.snapshot()
                self.assertEqual(sorted(set(after) - set(before)), written)
                for listing in written:
                    os.remove(self.drive.host(listing))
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
        automatic = min(len(os.sched_getaffinity(0)), 6)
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
