"""What a run refuses before it shows, runs or writes anything (a command line
it does not understand, a drive without \\BBS, a board someone else planted,
a board another run is working on), and names that cannot drive the terminal
that reads the plain lines and messages."""

import os
import pwd
import unittest

import quendar_harness as h


def user_shown(uid):
    try:
        return "%s (uid %d)" % (pwd.getpwuid(uid).pw_name, uid)
    except KeyError:
        return "uid %d" % uid


class refused_start(unittest.TestCase):
    """A refused run: status 1, the one message on standard error, nothing on
    standard output or the screen, DS not run, the drive as it was."""

    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.drive.install_ds()

    def assert_refused(self, message, mode="no_terminal_apart", **options):
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive, mode=mode, **options)
        self.assertEqual(run.status, 1)
        if mode == "terminal":
            self.assertEqual(run.clear_count(), 0)
            self.assertNotIn(b"\x1b", run.raw)
            shown = run.raw.decode("utf-8", "replace").replace("\r\n", "\n")
            self.assertEqual(shown, message)
        else:
            self.assertEqual(run.stdout_bytes(), b"")
            self.assertEqual(run.stderr_bytes().decode("utf-8", "replace"), message)
        self.assertEqual(self.drive.ds_calls(), [])
        self.assertEqual(self.drive.snapshot(), before)
        return run

    def test_a_command_line_it_does_not_understand_changes_nothing(self):
        h.make_demo_tree(self.drive)
        self.drive.make_folder("BBS/MAIL/it's")
        root = self.drive.root
        cases = [
            # A word that names a folder was meant as the drive; one that
            # names none gets no hint.
            ([root], "unexpected argument '%s'; did you mean --drive=%s?" % (root, root)),
            (["--check", "it's"], "unexpected argument 'it's'; did you mean --drive='it'\\''s'?"),
            (["--", "--help"], "unexpected argument '--help'"),
            (["--dry-run"], "unrecognized option '--dry-run'"),
            (["/other/board"], "unexpected argument '/other/board'"),
            (["-v"], "invalid option -- 'v'"),
            (["--bogus", "--help"], "unrecognized option '--bogus'"),
            (["N/S"], "unexpected argument 'N/S'"),
            (["--drive"], "option '--drive' requires an argument"),
        ]
        for args, problem in cases:
            for mode in ["terminal", "no_terminal_apart"]:
                with self.subTest(args=args, mode=mode):
                    self.assert_refused("quendar: %s\nTry 'quendar --help'.\n" % problem,
                                        mode=mode, args=args, cwd=self.drive.host("BBS/MAIL"))

    def test_a_drive_without_a_folder_bbs_is_refused_and_a_bbs_folder_gets_its_parent(self):
        h.make_demo_tree(self.drive)
        self.drive.make_folder("EMPTY")
        self.drive.make_file("FILEBBS/BBS", b"not a folder")
        self.drive.make_folder("OUTSIDE")
        os.symlink("/no/such/folder", self.drive.host("OUTSIDE/BBS"))
        self.drive.make_folder("DANGLING")
        os.symlink("gone", self.drive.host("DANGLING/BBS"))
        root = os.path.realpath(self.drive.root)
        bbs = os.path.join(root, "BBS")
        no_board = "quendar: the drive %s holds no folder BBS"
        cases = [
            ({"QUENDAR_DRIVE": bbs}, [],
             no_board % bbs + "; did you mean QUENDAR_DRIVE=%s?\n" % root),
            ({"QUENDAR_DRIVE": "d:" + bbs + "/"}, [],
             no_board % bbs + "; did you mean QUENDAR_DRIVE=D:%s?\n" % root),
            ({}, ["--drive=" + bbs], no_board % bbs + "; did you mean --drive=%s?\n" % root),
            ({"QUENDAR_DRIVE": self.drive.host("EMPTY")}, [],
             no_board % os.path.join(root, "EMPTY") + "\n"),
            ({}, ["--drive", self.drive.host("FILEBBS")],
             no_board % os.path.join(root, "FILEBBS") + ": %s is no folder on the drive\n"
             % os.path.join(root, "FILEBBS", "BBS")),
            # A link is followed inside the drive only, and one that is not says why.
            ({"QUENDAR_DRIVE": self.drive.host("OUTSIDE")}, [],
             no_board % os.path.join(root, "OUTSIDE") + ": %s: link not followed: it leads out "
             "of the drive\n" % os.path.join(root, "OUTSIDE", "BBS")),
            ({"QUENDAR_DRIVE": self.drive.host("DANGLING")}, [],
             no_board % os.path.join(root, "DANGLING") + ": %s: link leads nowhere\n"
             % os.path.join(root, "DANGLING", "BBS")),
        ]
        for env, args, message in cases:
            with self.subTest(env=env, args=args):
                self.assert_refused(message, env=env, args=args)

    def test_the_option_wins_over_the_setting(self):
        h.make_demo_tree(self.drive)
        run = h.run_to_end(self.drive, mode="no_terminal_apart",
                           args=["--drive=" + self.drive.root],
                           env={"QUENDAR_DRIVE": "/no/such/board"})
        self.assertEqual(run.status, 0)
        self.assertEqual(self.drive.ds_calls(),
                         [(os.path.realpath(self.drive.host("BBS")), ["N/S"])])

    def planted_board(self):
        """A world-writable folder (mode 1777) below the drive folder, where
        user nobody made a board with its own DS.COM; root works in a folder
        of its own below it. Returns (the shared folder, the working one)."""
        if os.geteuid() != 0:
            self.skipTest("planting a board for another user needs root")
        shared = self.drive.make_folder("shared")
        os.chmod(shared, 0o1777)
        planted = os.path.join(shared, "bbs")
        os.mkdir(planted)
        os.mkdir(os.path.join(planted, "AREA"))
        marker = os.path.join(self.drive.base, "planted-ds-ran")
        with open(os.path.join(planted, "DS.COM"), "w") as f:
            f.write("#!/bin/sh\n: > '%s'\n" % marker)
        os.chmod(os.path.join(planted, "DS.COM"), 0o755)
        for path in [planted, os.path.join(planted, "AREA"), os.path.join(planted, "DS.COM")]:
            os.chown(path, h.NOBODY, h.NOBODY)
        work = os.path.join(shared, "work")
        os.mkdir(work)
        self.marker = marker
        return os.path.realpath(shared), work

    def test_a_board_another_user_planted_is_not_adopted(self):
        shared, work = self.planted_board()
        refusal = ("quendar: the board found at %s is not trusted: %s/bbs is owned by %s, "
                   "not by %s%s; if you trust it, set QUENDAR_DRIVE=%s\n")
        cases = [
            (None, refusal % (shared, shared, user_shown(h.NOBODY), user_shown(0), "", shared)),
            ("1000", refusal % (shared, shared, user_shown(h.NOBODY), user_shown(0),
                                " or %s, who ran sudo" % user_shown(1000), shared)),
            ("nobody", refusal % (shared, shared, user_shown(h.NOBODY), user_shown(0), "", shared)),
        ]
        for sudo_uid, message in cases:
            with self.subTest(sudo_uid=sudo_uid):
                self.assert_refused(message, cwd=work,
                                    env={"QUENDAR_DRIVE": None, "SUDO_UID": sudo_uid})
                self.assertFalse(os.path.exists(self.marker))

    def test_a_found_board_is_trusted_when_its_owner_ran_sudo_or_it_is_set(self):
        shared, work = self.planted_board()
        for env in [{"QUENDAR_DRIVE": None, "SUDO_UID": str(h.NOBODY)},
                    {"QUENDAR_DRIVE": shared, "SUDO_UID": None}]:
            with self.subTest(env=env):
                run = h.run_to_end(self.drive, mode="no_terminal_apart", cwd=work, env=env)
                self.assertEqual(run.status, 0, run.stderr_bytes())
                self.assertTrue(os.path.exists(self.marker))
                self.assertTrue(os.path.isfile(os.path.join(shared, "bbs", "AREA", "DIR")))
                os.unlink(self.marker)


class one_run_at_a_time(unittest.TestCase):
    def test_a_second_run_on_the_board_stops_and_the_first_completes(self):
        drive = h.demo_drive(self)
        drive.install_ds(seconds=2)
        first = h.Run(drive)
        self.addCleanup(first.close)
        first.wait_for_file(drive.ds_started)
        before = drive.snapshot()

        second = h.run_to_end(drive, mode="no_terminal_apart", cwd=drive.host("BBS/MAIL"),
                              env={"QUENDAR_DRIVE": None, "SUDO_UID": None})
        self.assertEqual(second.status, 1)
        self.assertEqual(second.stdout_bytes(), b"")
        self.assertEqual(second.stderr_bytes().decode(),
                         "quendar: another run (pid %d) is working on %s\n"
                         % (first.process.pid, os.path.realpath(drive.root)))
        self.assertEqual(drive.snapshot(), before)

        self.assertEqual(first.wait_exit(), 0)
        self.assertEqual(len(drive.ds_calls()), 1)
        for area in h.DEMO_AREAS:
            self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)
        # The lock went with the first run.
        third = h.run_to_end(drive, mode="no_terminal_apart")
        self.assertEqual(third.status, 0, third.stderr_bytes())
        self.assertEqual(len(drive.ds_calls()), 2)


class names_on_plain_streams(unittest.TestCase):
    def test_a_name_holding_an_8_bit_control_sends_no_such_byte(self):
        drive = h.demo_drive(self)
        drive.install_ds()
        # 9Bh is CSI to a terminal that reads 8-bit controls: ESC[2J, a clear.
        # No board's DOSBox enters it, so the run passes it over and says so.
        os.mkdir(os.path.join(os.fsencode(drive.host("BBS")), b"\x9b2J"))
        cases = [("C", "\\x9b2J"), ("C.UTF-8", "\u00a22J")]
        for locale, shown in cases:
            with self.subTest(locale=locale):
                run = h.run_to_end(drive, mode="no_terminal_apart", env={"LC_ALL": locale})
                self.assertEqual(run.status, 2)
                output, errors = run.stdout_bytes(), run.stderr_bytes()
                self.assertNotIn(b"\x9b", output)
                self.assertNotIn(b"\x9b", errors)
                self.assertIn(("the area %s was passed over: it holds the byte 9Bh" % shown)
                              .encode(), errors)
                check = h.run_check(drive, env={"LC_ALL": locale})
                self.assertEqual(check.status, 2)
                self.assertNotIn(b"\x9b", check.stdout)
                self.assertIn(shown.encode() + b" ", check.stdout)


if __name__ == "__main__":
    unittest.main()
