"""DS.COM as a real DOS program, run through the real DOSBox (Debian's dosbox)
headless: its tail, its output on the start screen or standard output, its
current directory, DOSBox missing, stopped at the time limit or by Ctrl-C, and
what a run leaves behind on the drive, in HOME and in TMPDIR.

The DOS programs are tests/dos/*.asm as the build assembles them (nasm).
"""

import glob
import os
import shutil
import signal
import time
import unittest

import quendar_harness as h

SHOW_TAIL = "SHOW_TAIL"  # prints "TAIL:" and its tail, writes the tail to TAIL.TXT
WAIT_KEY = "WAIT_KEY"  # prints "WAITING FOR A KEY" and waits for a key for ever

SHOWN_TAIL = "TAIL: N/S"
WAITING = "WAITING FOR A KEY"
NO_DOSBOX = "DS.COM is a DOS program: install dosbox to run it"


def setUpModule():
    # Missing pieces fail every test here loudly instead of skipping it.
    for name in (SHOW_TAIL, WAIT_KEY):
        h.dos_program(name)
    if shutil.which("dosbox", path=h.SYSTEM_PATH) is None:
        raise RuntimeError("no dosbox on %s: install Debian's dosbox (scripts/install-deps.sh)"
                           % h.SYSTEM_PATH)


def private_folders(tmpdir):
    """The private folders of DOSBox runs in tmpdir whose command has started:
    the redirection makes the capture file before the program runs."""
    return glob.glob(os.path.join(tmpdir, "quendar-dos.*", "capture", "OUT.TXT"))


class dos_program_run(unittest.TestCase):
    def make_board(self, program, where="BBS/DS.COM", folder_name="drive"):
        """The demo tree with `program` as `where`, a drive path, or as DS.COM
        on the PATH folder when where is None; HOME and TMPDIR are empty
        folders beside the drive. Returns the drive."""
        drive = h.Drive(folder_name)
        self.addCleanup(drive.cleanup)
        h.make_demo_tree(drive)
        if where is None:
            shutil.copy(h.dos_program(program), os.path.join(drive.bin, "DS.COM"))
        else:
            drive.make_dos_program(where, program)
        drive.fix_times()
        self.home = os.path.join(drive.base, "home")
        self.tmpdir = os.path.join(drive.base, "tmp")
        os.mkdir(self.home)
        os.mkdir(self.tmpdir)
        return drive

    def environment(self, **extra):
        return dict({"HOME": self.home, "TMPDIR": self.tmpdir}, **extra)

    def check_listings(self, drive, bbs_entries):
        """Every listing written: \\BBS's with the demo entries and
        bbs_entries, each area's with its own."""
        entries = h.demo_bbs_entries() + bbs_entries
        h.assert_listing(self, drive.read("BBS/DIR"), h.listing_patterns("\\BBS", entries))
        for area in h.DEMO_AREAS:
            h.assert_listing(self, drive.read("BBS/%s/DIR" % area),
                             h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))

    def check_nothing_left(self, run):
        """HOME gained nothing, TMPDIR is empty again, no process of the run's
        session (DOSBox) is left."""
        self.assertEqual(os.listdir(self.home), [])
        self.assertEqual(os.listdir(self.tmpdir), [])
        self.assertEqual(h.session_commands(run.process.pid), [])

    def check_start_screen(self, run, rows):
        """The start screen before the progress screen clears it: the message,
        then `rows` from row 2, all in light red like the blanked cells."""
        texts = [(1, 1, h.MESSAGE, h.LIGHT_GREEN)]
        texts += [(row, 1, text, h.LIGHT_RED) for row, text in enumerate(rows, 2)]
        h.assert_screen(self, run.screen_before_clear(3), texts, h.LIGHT_RED)


class dos_program_that_ends(dos_program_run):
    def test_ds_com_runs_in_bbs_with_its_tail_and_its_output_shows_on_the_start_screen(self):
        # The host path of the drive folder is given to DOSBox's mount and
        # must not be split at the blank nor quoted at the apostrophe.
        for folder_name in ("drive", "board one's"):
            with self.subTest(drive=folder_name):
                drive = self.make_board(SHOW_TAIL, folder_name=folder_name)
                before = drive.snapshot()
                run = h.run_to_end(drive, env=self.environment())
                self.assertEqual(run.status, 0)
                self.check_start_screen(run, [SHOWN_TAIL])
                self.assertEqual(drive.read("BBS/TAIL.TXT"), b" N/S")
                size = os.path.getsize(h.dos_program(SHOW_TAIL))
                self.check_listings(drive, [("DS", "COM", size, h.FIXED_TIME),
                                            ("TAIL", "TXT", 4, None)])
                new = sorted(set(drive.snapshot()) - set(before))
                self.assertEqual(new, sorted(["BBS/DIR", "BBS/TAIL.TXT"] +
                                             ["BBS/%s/DIR" % area for area in h.DEMO_AREAS]))
                self.check_nothing_left(run)

    def test_a_dos_program_on_path_runs_with_bbs_current_and_its_folder_gains_nothing(self):
        drive = self.make_board(SHOW_TAIL, where=None)
        path_folder_before = os.listdir(drive.bin)
        run = h.run_to_end(drive, env=self.environment())
        self.assertEqual(run.status, 0)
        self.check_start_screen(run, [SHOWN_TAIL])
        self.assertEqual(drive.read("BBS/TAIL.TXT"), b" N/S")
        self.assertEqual(os.listdir(drive.bin), path_folder_before)
        self.check_listings(drive, [("TAIL", "TXT", 4, None)])
        self.check_nothing_left(run)

    def test_with_standard_output_redirected_the_program_output_goes_to_it(self):
        drive = self.make_board(SHOW_TAIL)
        run = h.run_to_end(drive, mode="stdout_file", env=self.environment())
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout_bytes(), h.demo_run_output(SHOWN_TAIL.encode() + b"\r\n"))
        self.assertEqual(drive.read("BBS/TAIL.TXT"), b" N/S")
        self.check_nothing_left(run)

    def test_without_dosbox_the_message_shows_and_the_run_goes_on(self):
        drive = self.make_board(SHOW_TAIL)
        # Only the drive's empty PATH folder: no dosbox to be found.
        run = h.run_to_end(drive, env=self.environment(PATH=drive.bin, QUENDAR_DOSBOX=None))
        self.assertEqual(run.status, 0)
        self.check_start_screen(run, [NO_DOSBOX])
        self.assertFalse(os.path.exists(drive.host("BBS/TAIL.TXT")))
        size = os.path.getsize(h.dos_program(SHOW_TAIL))
        self.check_listings(drive, [("DS", "COM", size, h.FIXED_TIME)])
        self.check_nothing_left(run)


class dos_program_that_never_ends(dos_program_run):
    def setUp(self):
        self.drive = self.make_board(WAIT_KEY)
        self.size = os.path.getsize(h.dos_program(WAIT_KEY))

    def start(self, **options):
        """Starts the run and waits until DOSBox runs the program."""
        run = h.Run(self.drive, **options)
        self.addCleanup(run.close)
        run.wait_for(lambda: private_folders(self.tmpdir), "DOSBox running DS.COM in TMPDIR")
        self.assertIn("dosbox", h.session_commands(run.process.pid))
        return run

    def check_run_went_on(self, run):
        self.check_listings(self.drive, [("DS", "COM", self.size, h.FIXED_TIME)])
        h.assert_screen(self, run.final_screen(), [], h.YELLOW)
        self.assertEqual(run.termios_after, run.termios_before)
        self.check_nothing_left(run)

    def test_at_the_time_limit_dosbox_is_stopped_with_a_message_and_the_run_goes_on(self):
        run = self.start(env=self.environment(QUENDAR_DOS_TIMEOUT="2"))
        self.assertEqual(run.wait_exit(timeout=30), 0)
        self.assertGreaterEqual(time.monotonic() - run.started, 2)
        # Asked to end, DOSBox closes the capture file: the line shows.
        self.check_start_screen(
            run, [WAITING, "DS.COM did not end within 2 seconds: DOSBox was stopped"])
        self.check_run_went_on(run)

    def test_ctrl_c_ends_dosbox_and_the_run_goes_on(self):
        # No echo, so that the screen shows only what the program wrote.
        run = self.start(env=self.environment(), echo=False)
        # The capture file is made just before the program starts: time for
        # it to print its line and wait.
        self.assertTrue(run.still_running_after(0.5), run.screen.dump())
        run.send(b"\x03")
        # Well within the default limit of 600 seconds.
        self.assertEqual(run.wait_exit(timeout=30), 0)
        self.check_start_screen(run, [WAITING])
        self.check_run_went_on(run)


    def test_an_ending_signal_stops_dosbox_and_leaves_nothing_in_tmpdir(self):
        for number in [signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE]:
            with self.subTest(signal=number.name):
                run = self.start(env=self.environment())
                self.assertTrue(run.still_running_after(0.5), run.screen.dump())
                os.kill(run.process.pid, number)
                self.assertEqual(run.wait_exit(timeout=30), -number)
                self.assertEqual(run.termios_after, run.termios_before)
                self.check_nothing_left(run)

    def test_what_a_killed_run_left_in_tmpdir_goes_at_the_next_run(self):
        run = self.start(env=self.environment())
        os.kill(run.process.pid, signal.SIGKILL)
        self.assertEqual(run.wait_exit(timeout=30), -signal.SIGKILL)
        # DOSBox dies with the run; its private folder stays behind.
        deadline = time.monotonic() + h.WAIT_TIMEOUT
        while "dosbox" in h.session_commands(run.process.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(h.session_commands(run.process.pid), [])
        left = glob.glob(os.path.join(self.tmpdir, "quendar-dos.%d.*" % run.process.pid))
        self.assertEqual(len(left), 1)
        # Not ours to remove: a live run's, and names that only look alike.
        others = ["quendar-dos.1.AbC123", "quendar-dos.%d.AbC12" % run.process.pid, "notes"]
        for name in others:
            os.mkdir(os.path.join(self.tmpdir, name))
        again = h.run_to_end(self.drive, env=self.environment(QUENDAR_DOS_TIMEOUT="1"))
        self.assertEqual(again.status, 0)
        self.assertEqual(sorted(os.listdir(self.tmpdir)), sorted(others))


if __name__ == "__main__":
    unittest.main()
