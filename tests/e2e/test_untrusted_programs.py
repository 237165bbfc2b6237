"""Which programs a run of root's starts, with user nobody as the attacker: a
PATH folder or a DOSBox path that leads onto the drive is walked by the
drive's link rule, so that a link nobody planted there out of the drive ends
the search with why, and a program in a folder others may write (or a file
they may write) is not started; --check tells both. strace shows that
nothing else ran."""

import os
import subprocess
import sys
import unittest

import quendar_harness as h

OUT_OF_THE_DRIVE = ("the search for programs stops here: link not followed: it leads out of the "
                    "drive")
ROOTS = ", and the run is root's"


def as_nobody(*command):
    """What the attacker does: a command run as user nobody."""
    subprocess.run(command, preexec_fn=h.become_nobody, check=True)


def write_marking_script(path, marker):
    """A script at path that adds a line "ran" to the file marker."""
    h.write_script(path, "echo ran >> '%s'\n" % marker)


def traced_run(drive, env=None, cwd=None):
    """A run without a terminal under strace: its status, its output
    (standard output, then standard error) and the programs it started, each
    execve or execveat of it and its children after its own start."""
    traced = h.run_traced(drive, ["execveat"], env=env, cwd=cwd)
    started = [line for line in traced.all_calls if "execve(" in line or "execveat(" in line]
    started.remove(traced.own_calls[0])
    return traced.status, (traced.stdout + traced.stderr).decode("utf-8", "replace"), started


class a_path_link_out_of_the_drive(unittest.TestCase):
    """nobody owns a folder on the drive, PUB, and makes PUB/BIN a link to a
    folder outside holding DS.COM and dosbox: root's run, with PUB/BIN on
    PATH or as QUENDAR_DOSBOX's folder, reached by its own path or through a
    link outside that leads onto the drive, starts neither and says why."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("an attacker of another user needs root")
        self.drive = h.demo_drive(self)
        os.chmod(self.drive.base, 0o755)
        self.real = os.path.realpath(self.drive.root)
        self.marker = os.path.join(self.drive.base, "outside-ran")
        self.outside = os.path.join(self.drive.base, "outside")
        os.mkdir(self.outside)
        write_marking_script(os.path.join(self.outside, "DS.COM"), self.marker)
        write_marking_script(os.path.join(self.outside, "dosbox"), self.marker)
        pub = self.drive.make_folder("PUB")
        os.chown(pub, h.NOBODY, h.NOBODY)
        as_nobody("ln", "-s", self.outside, os.path.join(pub, "BIN"))
        # A folder of nobody's outside the drive, with a link onto it.
        shared = os.path.join(self.drive.base, "shared")
        os.mkdir(shared)
        os.chown(shared, h.NOBODY, h.NOBODY)
        self.via = os.path.join(shared, "x")
        as_nobody("ln", "-s", self.drive.root, self.via)

    def dos_ds(self):
        self.drive.make_dos_program("BBS/DS.COM", "SHOW_TAIL")

    def test_neither_ds_nor_dosbox_outside_runs_and_the_search_says_why(self):
        link = os.path.join(self.real, "PUB", "BIN")
        told_ds = "%s: %s" % (link, OUT_OF_THE_DRIVE)
        # QUENDAR_DOSBOX's folder is the link refused.
        told_dosbox = told_ds
        on_path = self.drive.host("PUB/BIN") + ":" + self.drive.bin + ":" + h.SYSTEM_PATH
        through = os.path.join(self.via, "PUB", "BIN")
        cases = [
            # (what DS is, the settings, the screen's line, the line on standard error)
            ("host", {"PATH": on_path}, "Cannot run DS: " + OUT_OF_THE_DRIVE, told_ds),
            ("host", {"PATH": through + ":" + h.SYSTEM_PATH}, "Cannot run DS: " + OUT_OF_THE_DRIVE,
             told_ds),
            ("dos", {"PATH": on_path}, "DS.COM is a DOS program: DOSBox " + told_dosbox,
             told_dosbox),
            ("dos", {"QUENDAR_DOSBOX": self.drive.host("PUB/BIN/dosbox")},
             "DS.COM is a DOS program: DOSBox " + told_dosbox, told_dosbox),
            ("dos", {"QUENDAR_DOSBOX": through + "/dosbox"},
             "DS.COM is a DOS program: DOSBox " + told_dosbox, told_dosbox),
        ]
        self.drive.install_ds()  # later on PATH: never reached
        for kind, env, shown, told in cases:
            with self.subTest(kind=kind, env=env):
                if kind == "dos":
                    self.dos_ds()
                tmpdir = os.path.join(self.drive.base, "tmp")
                os.makedirs(tmpdir, exist_ok=True)
                env = dict(env, TMPDIR=tmpdir, HOME=self.drive.base)
                status, output, started = traced_run(self.drive, env)
                self.assertEqual(started, [], "a program was started")
                self.assertFalse(os.path.exists(self.marker), "the program outside ran")
                self.assertEqual(self.drive.ds_calls(), [])
                self.assertEqual(status, 2, output)
                self.assertIn(shown, output)
                self.assertIn("quendar: " + told + "\n", output)
                for area in h.DEMO_AREAS:
                    self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)))
                if kind == "dos":
                    os.remove(self.drive.host("BBS/DS.COM"))

    def test_check_tells_the_search_stops_at_the_link(self):
        link = os.path.join(self.real, "PUB", "BIN")
        checked = h.run_check(self.drive, env={"PATH": self.drive.host("PUB/BIN")})
        self.assertEqual(checked.status, 2)
        self.assertIn("DS      DS on PATH, refused: a run does not start it\n"
                      "        %s\n"
                      "        the search for programs stops here: link not followed: it leads out of\n"
                      "        the drive\n" % link, checked.stdout.decode())
        self.dos_ds()
        checked = h.run_check(self.drive, env={"QUENDAR_DOSBOX": self.drive.host("PUB/BIN/dosbox")})
        self.assertEqual(checked.status, 2)
        shown = " ".join(checked.stdout.decode().split())
        self.assertIn("not run: DS.COM is a DOS program: DOSBox %s: %s" %
                      (link, OUT_OF_THE_DRIVE), shown)
        self.assertFalse(os.path.exists(self.marker))


# nobody's swapper: the two names given exchanged (renameat2 with
# RENAME_EXCHANGE) again and again until it is killed.
SWAPPER = """
import ctypes, ctypes.util, sys
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
first, second = (name.encode() for name in sys.argv[1:3])
while True:
    libc.renameat2(-100, first, -100, second, 2)
"""


class a_path_folder_swapped_for_a_link_out(unittest.TestCase):
    """nobody swaps PUB/BIN, on PATH, between a folder of root's whose DS
    marks "inside" and a link to an outside folder whose DS marks "outside",
    while root runs again and again: some runs start the DS inside, none the
    one outside."""

    RUNS = 100

    def test_no_run_starts_the_program_outside(self):
        if os.geteuid() != 0:
            self.skipTest("an attacker of another user needs root")
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        os.mkdir(drive.host("BBS"))
        os.chmod(drive.base, 0o755)
        marks = os.path.join(drive.base, "marks")
        outside = os.path.join(drive.base, "outside")
        os.mkdir(outside)
        h.write_script(os.path.join(outside, "DS.COM"), "echo outside >> %s\n" % marks)
        pub = drive.make_folder("PUB")
        os.chown(pub, h.NOBODY, h.NOBODY)
        real = drive.make_folder("PUB/REAL")
        h.write_script(os.path.join(real, "DS.COM"), "echo inside >> %s\n" % marks)
        as_nobody("ln", "-s", outside, os.path.join(pub, "BIN"))
        swapper = subprocess.Popen(
            [sys.executable, "-c", SWAPPER, os.path.join(pub, "BIN"), real],
            preexec_fn=h.become_nobody)
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        env = h.program_environment(drive, os.path.join(drive.base, "sanitizer"))
        env["PATH"] = os.path.join(pub, "BIN") + ":" + h.SYSTEM_PATH
        # One run at a time: the board's lock would keep a second one out.
        outcomes = []
        for _ in range(self.RUNS):
            done = subprocess.run([h.quendar_binary()], cwd=drive.base, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True, timeout=60)
            outcomes.append(done.returncode)
        with open(marks) as f:
            ran = f.read().split()
        self.assertEqual(h.sanitizer_logs_found(os.path.join(drive.base, "sanitizer")), [])
        self.assertNotIn("outside", ran)
        # The swaps met the runs: some found the folder, ran its DS (status
        # 0), and some the link, which they refused (status 2).
        self.assertIn("inside", ran)
        self.assertEqual(set(outcomes), {0, 2})


class a_path_link_inside_the_drive(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("links of another user need root")
        self.drive = h.demo_drive(self)
        self.drive.install_ds()
        self.real = os.path.realpath(self.drive.root)

    def test_one_the_rule_follows_runs_its_ds_and_one_it_refuses_says_why(self):
        tools = self.drive.make_folder("TOOLS")
        os.rename(os.path.join(self.drive.bin, "DS.COM"), os.path.join(tools, "DS.COM"))
        # root's link to root's folder: followed.
        os.symlink("TOOLS", self.drive.host("ROOTS"))
        # nobody's link to root's folder: refused by the link rule.
        os.symlink("TOOLS", self.drive.host("NOBODYS"))
        os.lchown(self.drive.host("NOBODYS"), h.NOBODY, h.NOBODY)
        cases = [
            ("ROOTS", 0, None),
            ("NOBODYS", 2, "%s/NOBODYS: the search for programs stops here: link not followed: "
                           "owned by nobody (uid 65534), what it leads to by root (uid 0)"
             % self.real),
        ]
        for name, status, told in cases:
            with self.subTest(name=name):
                env = {"PATH": self.drive.host(name) + ":" + h.SYSTEM_PATH}
                run = h.run_to_end(self.drive, mode="no_terminal", env=env)
                self.assertEqual(run.status, status, run.stdout_bytes())
                if told is None:
                    self.assertEqual(self.drive.ds_calls(),
                                     [(os.path.realpath(self.drive.host("BBS")), ["N/S"])])
                else:
                    self.assertIn(("quendar: %s\n" % told).encode(), run.stdout_bytes())
                    self.assertEqual(self.drive.ds_calls(), [])
                if os.path.exists(self.drive.ds_record):
                    os.remove(self.drive.ds_record)


class a_program_in_a_folder_others_may_write(unittest.TestCase):
    """A board root owns, found from the working directory, whose \\BBS
    others may write: the DS.COM nobody put there is not started."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a run of root's needs root")
        self.drive = h.demo_drive(self)
        os.chmod(self.drive.base, 0o755)
        self.bbs = os.path.join(os.path.realpath(self.drive.root), "BBS")
        self.marker = os.path.join(self.drive.base, "planted-ran")

    def run_found(self):
        return traced_run(self.drive, env={"QUENDAR_DRIVE": None},
                          cwd=self.drive.host("BBS/MAIL"))

    def test_ds_that_nobody_planted_in_a_loose_bbs_is_not_started(self):
        for mode, loose in [(0o777, "anyone (mode 0777)"), (0o1777, "anyone (mode 1777)"),
                            (0o775, "its group (mode 0775)")]:
            with self.subTest(mode=oct(mode)):
                os.chmod(self.drive.host("BBS"), mode)
                # nobody's group may write a folder of mode 0775.
                os.chown(self.drive.host("BBS"), 0, h.NOBODY)
                program = self.drive.host("BBS/DS.COM")
                as_nobody("sh", "-c", "printf '#!/bin/sh\\necho ran >> %s\\n' > %s && chmod 755 %s"
                          % (self.marker, program, program))
                status, output, started = self.run_found()
                self.assertEqual(started, [])
                self.assertFalse(os.path.exists(self.marker), "the planted DS.COM ran")
                why = "not started: its folder %s may be written by %s%s" % (self.bbs, loose,
                                                                            ROOTS)
                self.assertEqual(status, 2, output)
                self.assertIn("Cannot run DS.COM: " + why, " ".join(output.split()))
                self.assertIn("quendar: %s/DS.COM: %s\n" % (self.bbs, why), output)
                for area in h.DEMO_AREAS:
                    self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)))
                os.remove(program)

    def test_a_file_others_may_write_or_own_is_not_started_and_a_kept_one_runs(self):
        program = self.drive.host("BBS/DS.COM")
        cases = [
            (0o755, 0o775, 0, "not started: it may be written by its group (mode 0775)" + ROOTS),
            (0o755, 0o755, h.NOBODY,
             "not started: it is owned by nobody (uid 65534), not by root" + ROOTS),
            (0o755, 0o755, 0, None),
            (0o700, 0o700, 0, None),
        ]
        for folder_mode, file_mode, owner, why in cases:
            with self.subTest(folder=oct(folder_mode), file=oct(file_mode), owner=owner):
                os.chmod(self.drive.host("BBS"), folder_mode)
                write_marking_script(program, self.marker)
                os.chmod(program, file_mode)
                os.chown(program, owner, owner)
                status, output, started = self.run_found()
                if why is None:
                    self.assertEqual(status, 0, output)
                    self.assertTrue(any(line.endswith(" = 0") for line in started), started)
                    self.assertTrue(os.path.exists(self.marker))
                    os.remove(self.marker)
                else:
                    self.assertEqual(status, 2, output)
                    self.assertEqual(started, [])
                    self.assertFalse(os.path.exists(self.marker))
                    self.assertIn("quendar: %s/DS.COM: %s\n" % (self.bbs, why), output)

    def test_dosbox_in_a_folder_others_may_write_is_not_started(self):
        self.drive.make_dos_program("BBS/DS.COM", "SHOW_TAIL")
        loose = os.path.join(self.drive.base, "loose")
        os.mkdir(loose)
        os.chmod(loose, 0o1777)
        dosbox = os.path.join(loose, "dosbox")
        write_marking_script(dosbox, self.marker)
        tmpdir = os.path.join(self.drive.base, "tmp")
        os.mkdir(tmpdir)
        status, output, started = traced_run(
            self.drive, env={"QUENDAR_DOSBOX": dosbox, "TMPDIR": tmpdir})
        self.assertEqual(started, [])
        self.assertFalse(os.path.exists(self.marker))
        told = ("%s: not started: its folder %s may be written by anyone (mode 1777)%s"
                % (dosbox, loose, ROOTS))
        self.assertEqual(status, 2, output)
        self.assertIn("DS.COM is a DOS program: DOSBox " + told, " ".join(output.split()))
        self.assertIn("quendar: %s\n" % told, output)

    def test_check_tells_why_ds_is_not_started(self):
        os.chmod(self.drive.host("BBS"), 0o777)
        write_marking_script(self.drive.host("BBS/DS.COM"), self.marker)
        checked = h.run_check(self.drive, env={"QUENDAR_DRIVE": None},
                              cwd=self.drive.host("BBS/MAIL"))
        self.assertEqual(checked.status, 2)
        text = checked.stdout.decode()
        self.assertIn("DS      DS.COM in C:\\BBS, refused: a run does not start it\n"
                      "        %s/DS.COM\n" % self.bbs, text)
        self.assertIn("not started: its folder %s may be written by anyone (mode 0777), and the "
                      "run is root's" % self.bbs, " ".join(text.split()))
        self.assertFalse(os.path.exists(self.marker))


if __name__ == "__main__":
    unittest.main()
