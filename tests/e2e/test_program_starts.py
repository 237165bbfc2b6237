"""How a run starts the board's programs and what it waits for: a DS that
leaves a daemon behind, a folder swapped for a link while DS is started, a
dosbox link out of the drive on a PATH folder inside it, a program that may be
run but not read, and the hidden file a killed run left in an area."""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

import quendar_harness as h


class a_ds_that_leaves_a_daemon(unittest.TestCase):
    def test_the_run_ends_with_ds_and_writes_every_listing(self):
        drive = h.demo_drive(self)
        pids = os.path.join(drive.base, "daemons")
        ended = os.path.join(drive.base, "ds_ended")
        # One daemon in a session of its own, one that keeps the terminal
        # open; both outlive DS by half a minute.
        h.write_script(
            os.path.join(drive.bin, "DS.COM"),
            "( setsid sh -c 'echo $$ >> %s; exec sleep 30' </dev/null >/dev/null 2>&1 & )\n"
            "( sh -c 'echo $$ >> %s; exec sleep 30' & )\n"
            "echo done\n"
            "date +%%s.%%N > %s\n" % (pids, pids, ended))
        self.addCleanup(self.kill_daemons, pids)
        run = h.run_to_end(drive)
        finished = time.time()
        self.assertEqual(run.status, 0)
        with open(ended) as f:
            ds_ended = float(f.read())
        self.assertLess(finished - ds_ended, 1.0)
        with open(pids) as f:
            daemons = [int(line) for line in f.read().split()]
        self.assertEqual(len(daemons), 2)
        for pid in daemons:
            os.kill(pid, 0)  # still running: left alone
        for area in h.DEMO_AREAS:
            h.assert_listing(self, drive.read("BBS/%s/DIR" % area),
                             h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))

    @staticmethod
    def kill_daemons(pids):
        if not os.path.exists(pids):
            return
        with open(pids) as f:
            for line in f.read().split():
                try:
                    os.kill(int(line), signal.SIGKILL)
                except ProcessLookupError:
                    pass


# renameat2(2) with RENAME_EXCHANGE: the two names swap in one step.
RENAME_EXCHANGE = 2
AT_FDCWD = -100
LIBC = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


def exchange(first, second):
    if LIBC.renameat2(AT_FDCWD, first.encode(), AT_FDCWD, second.encode(), RENAME_EXCHANGE) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno), first)


class a_folder_swapped_for_a_link_while_ds_starts(unittest.TestCase):
    RUNS = 1000
    BOARDS = 4

    def make_board(self, number):
        """A drive whose \\BBS holds a DS that marks "inside", with a link to
        an outside folder whose DS marks "outside" beside it."""
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        os.mkdir(drive.host("BBS"))
        outside = os.path.join(drive.base, "outside")
        os.mkdir(outside)
        marks = os.path.join(drive.base, "marks")
        h.write_script(drive.host("BBS/DS.COM"), "echo inside >> %s\n" % marks)
        h.write_script(os.path.join(outside, "DS.COM"), "echo outside >> %s\n" % marks)
        os.symlink(outside, drive.host("SWAP"))
        return drive, marks

    def swap_until(self, drive, stop):
        bbs, swap = drive.host("BBS"), drive.host("SWAP")
        while not stop.is_set():
            exchange(bbs, swap)

    def run_board(self, drive, runs, outcomes):
        env = h.program_environment(drive, os.path.join(drive.base, "sanitizer"))
        for _ in range(runs):
            # The start itself may meet \BBS as the link and refuse (status 1).
            done = subprocess.run([h.quendar_binary()], cwd=drive.base, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True, timeout=60)
            outcomes.append(done.returncode)

    def test_no_run_starts_the_program_outside_the_drive(self):
        boards = [self.make_board(n) for n in range(self.BOARDS)]
        stop = threading.Event()
        swappers = [threading.Thread(target=self.swap_until, args=(drive, stop))
                    for drive, _ in boards]
        outcomes = []
        runners = [threading.Thread(target=self.run_board,
                                    args=(drive, self.RUNS // self.BOARDS, outcomes))
                   for drive, _ in boards]
        for thread in swappers + runners:
            thread.start()
        for thread in runners:
            thread.join()
        stop.set()
        for thread in swappers:
            thread.join()
        marks = []
        for drive, mark_file in boards:
            if os.path.exists(mark_file):
                with open(mark_file) as f:
                    marks += f.read().split()
            self.assertEqual(h.sanitizer_logs_found(os.path.join(drive.base, "sanitizer")), [])
        self.assertEqual(len(outcomes), self.RUNS)
        self.assertNotIn("outside", marks)
        # The swaps met the runs: some found DS inside, and ran it.
        self.assertIn("inside", marks)


class a_dosbox_link_out_of_the_drive(unittest.TestCase):
    def test_is_never_run_from_a_path_folder_inside_the_drive_nor_as_the_setting(self):
        h.require_dosbox()
        drive = h.demo_drive(self)
        drive.make_dos_program("BBS/DS.COM", "SHOW_TAIL")
        marks = os.path.join(drive.base, "evil_ran")
        evil = os.path.join(drive.base, "evil")
        h.write_script(evil, "echo ran >> %s\n" % marks)
        os.mkdir(drive.host("BIN"))
        os.symlink(evil, drive.host("BIN/dosbox"))
        tmpdir = os.path.join(drive.base, "tmp")
        os.mkdir(tmpdir)
        # The link ends the search for DOSBox there, with why: no later
        # PATH folder's dosbox runs either.
        told = ("%s: the search for programs stops here: link not followed: it leads out of "
                "the drive" % os.path.join(os.path.realpath(drive.root), "BIN", "dosbox"))
        cases = [
            {"PATH": drive.host("BIN") + ":" + h.SYSTEM_PATH},
            {"QUENDAR_DOSBOX": drive.host("BIN/dosbox")},
        ]
        for env in cases:
            with self.subTest(env=env):
                env = dict(env, TMPDIR=tmpdir, HOME=drive.base)
                run = h.run_to_end(drive, mode="no_terminal", env=env)
                self.assertEqual(run.status, 2)
                self.assertIn(("DS.COM is a DOS program: DOSBox " + told).encode(),
                              run.stdout_bytes())
                self.assertIn(("quendar: " + told + "\n").encode(), run.stdout_bytes())
                self.assertNotIn(b"TAIL: N/S", run.stdout_bytes())
                self.assertFalse(os.path.exists(marks))


class a_program_that_may_be_run_but_not_read(unittest.TestCase):
    """An ELF DS of mode 0111: as root, which reads everything, the run is
    made as nobody; as anyone else the file is the user's own."""

    def test_runs_as_a_host_program_in_bbs_and_on_path(self):
        for where in ["BBS", "PATH"]:
            with self.subTest(where=where):
                drive = h.demo_drive(self)
                drive.make_folder("BBS/N")
                # mkdir N/S leaves a folder: the program ran as itself.
                program = drive.host("BBS/DS.COM") if where == "BBS" else os.path.join(
                    drive.bin, "DS.COM")
                shutil.copy("/bin/mkdir", program)
                child_setup = None
                if os.geteuid() == 0:
                    h.give_to_nobody(drive.base)
                    os.chown(program, 0, 0)
                    child_setup = h.become_nobody
                os.chmod(program, 0o111)
                run = h.run_to_end(drive, mode="no_terminal", child_setup=child_setup)
                self.assertEqual(run.status, 0, run.stdout_bytes())
                self.assertTrue(os.path.isdir(drive.host("BBS/N/S")), run.stdout_bytes())
                self.assertNotIn(b"Illegal command", run.stdout_bytes())
                self.assertNotIn(b"Bad command", run.stdout_bytes())


class a_run_killed_while_it_writes_a_listing(unittest.TestCase):
    def test_leaves_its_hidden_file_which_the_next_run_removes(self):
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        h.make_big_area(drive)
        drive.install_ds()
        for _ in range(5):
            run = h.Run(drive)
            self.addCleanup(run.close)
            run.wait_for(lambda: h.own_temporaries(drive), "the listing's hidden file",
                         timeout=60)
            run.kill()
            if h.own_temporaries(drive):
                break
        left = h.own_temporaries(drive)
        self.assertEqual(len(left), 1)
        run = h.run_to_end(drive)
        self.assertEqual(run.status, 0)
        self.assertEqual(h.own_temporaries(drive), [])
        listing = drive.read("BBS/BIG/DIR")
        self.assertIn(b"F%05d   TXT" % (h.BIG_AREA_FILES - 1), listing)
        self.assertNotIn(b"QUENDA", listing)


if __name__ == "__main__":
    unittest.main()
