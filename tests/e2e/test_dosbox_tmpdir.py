"""Where DOSBox's private folder goes, run as root with the real DOSBox: a
TMPDIR that another user could swap the folder in is not used, and says so,
with another user racing to plant a dosbox.conf there; a good TMPDIR is used;
a TMPDIR nearly full tells that the program's output was not wholly kept.
"""

import glob
import os
import re
import subprocess
import sys
import unittest

import quendar_harness as h

SHOWN_TAIL = b"TAIL: N/S"

# Run as nobody: until the file `stop` is there (or a minute has gone), every
# private folder of ours that shows in `tmpdir` is renamed away and a folder
# of nobody's put at its name, with a dosbox.conf whose start-up commands
# write PLANTED.TXT into `target`, a folder only root may write, and what
# DOSBox's own command line needs; a dosbox.conf of root's put there later is
# replaced. The names it swapped, and the renames refused, go to `log`.
ATTACKER = r"""
import os, sys, time
tmpdir, target, stop, log = sys.argv[1:5]
conf = ("[autoexec]\nmount e %s\necho planted > e:\\PLANTED.TXT\n" % target).encode()
planted = []
deadline = time.monotonic() + 60
def plant(folder):
    spare = os.path.join(tmpdir, "spare.%d" % os.getpid())
    with open(spare, "wb") as f:
        f.write(conf)
    os.replace(spare, os.path.join(folder, "dosbox.conf"))
with open(log, "a", buffering=1) as told:
    while time.monotonic() < deadline and not os.path.exists(stop):
        try:
            names = os.listdir(tmpdir)
        except OSError:
            names = []
        for name in names:
            path = os.path.join(tmpdir, name)
            if not name.startswith("quendar-dos.") or path in planted:
                continue
            try:
                os.rename(path, os.path.join(tmpdir, "stolen." + name))
            except OSError as e:
                told.write("refused %s %d\n" % (name, e.errno))
                planted.append(path)
                continue
            try:
                os.mkdir(path)
                os.chmod(path, 0o777)
                for part in ("home", "capture"):
                    os.mkdir(os.path.join(path, part), 0o777)
                os.chmod(os.path.join(path, "capture"), 0o777)
                plant(path)
            except OSError:
                pass
            planted.append(path)
            told.write("swapped %s\n" % name)
        for path in planted:
            try:
                if os.lstat(os.path.join(path, "dosbox.conf")).st_uid != os.getuid():
                    plant(path)
            except OSError:
                pass
"""


def read_text(path):
    with open(path) as f:
        return f.read()


class dosbox_private_folder(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            raise RuntimeError("these tests run as root: another user races the run")
        h.require_dosbox()
        self.drive = h.demo_drive(self)
        self.drive.make_dos_program("BBS/DS.COM", "SHOW_TAIL")
        self.drive.fix_times()
        # The attacker must reach the TMPDIRs made beside the drive.
        os.chmod(self.drive.base, 0o755)
        self.home = os.path.join(self.drive.base, "home")
        os.mkdir(self.home)

    def make_tmpdir(self, name, mode, owner=0):
        path = os.path.join(self.drive.base, name)
        os.mkdir(path)
        os.chown(path, owner, owner)
        os.chmod(path, mode)
        return path

    def start_attacker(self, tmpdir):
        """nobody racing every run in tmpdir until the test ends, aiming at
        self.target, a new folder only root may write."""
        name = os.path.basename(tmpdir)
        self.target = os.path.join(self.drive.base, "rootonly-" + name)
        os.mkdir(self.target, 0o700)
        stop = os.path.join(self.drive.base, "stop-attacker-" + name)
        log = os.path.join(self.drive.base, "attacker-log-" + name)
        open(log, "w").close()
        os.chmod(log, 0o666)
        attacker = subprocess.Popen(
            [sys.executable, "-c", ATTACKER, tmpdir, self.target, stop, log],
            preexec_fn=h.become_nobody)

        def end():
            open(stop, "w").close()
            attacker.wait(timeout=30)
        self.addCleanup(end)
        return log

    def run_ds(self, tmpdir):
        return h.run_to_end(self.drive, mode="no_terminal_apart",
                            env={"HOME": self.home, "TMPDIR": tmpdir})

    def ours_in(self, folder):
        return glob.glob(os.path.join(folder, "quendar-dos.*"))

    def test_a_tmpdir_another_user_could_swap_it_in_is_not_used_and_is_told(self):
        cases = [
            ("open", 0o777, 0, "others may write it (mode 0777) and it has no sticky bit"),
            ("group", 0o770, 0, "others may write it (mode 0770) and it has no sticky bit"),
            ("nobodys", 0o755, h.NOBODY, "it belongs to nobody (uid 65534)"),
            ("nobodys-sticky", 0o1777, h.NOBODY, "it belongs to nobody (uid 65534)"),
        ]
        for name, mode, owner, reason in cases:
            with self.subTest(tmpdir=name):
                tmpdir = self.make_tmpdir(name, mode, owner)
                # nobody cannot read a folder of root's group, but swaps in the others.
                attacker_log = self.start_attacker(tmpdir)
                told = "quendar: TMPDIR %s is not used: %s; /tmp used\n" % (tmpdir, reason)
                # Several runs: on a TMPDIR it used, one of them would lose the race.
                for attempt in range(4):
                    run = self.run_ds(tmpdir)
                    self.assertEqual(os.listdir(self.target), [], "the planted dosbox.conf ran")
                    self.assertEqual(run.stderr_bytes().decode(), told)
                    self.assertEqual(run.status, 0)
                    self.assertIn(SHOWN_TAIL, run.stdout_bytes())
                    self.assertEqual(self.drive.read("BBS/TAIL.TXT"), b" N/S")
                    self.assertEqual(self.ours_in(tmpdir), [])
                    self.assertEqual(glob.glob("/tmp/quendar-dos.%d.*" % run.process.pid), [])
                self.assertEqual(read_text(attacker_log), "", "nothing of ours showed there")
                # The check tells it where it tells the DOSBox a run would use.
                check = h.run_check(self.drive, env={"HOME": self.home, "TMPDIR": tmpdir})
                self.assertEqual(check.stderr, b"")
                self.assertIn(told[len("quendar: "):-1], " ".join(check.stdout.decode().split()))

    def test_a_tmpdir_no_one_else_can_swap_it_in_is_used(self):
        # Sticky: nobody sees our folder and cannot rename it. Root's own, of
        # any name: DOSBox is handed no path through it.
        for name, mode in [("sticky", 0o1777), ("root's tmp", 0o700), ("plain", 0o755)]:
            with self.subTest(tmpdir=name):
                self.drive.make_dos_program("BBS/DS.COM", "WAIT_KEY")
                tmpdir = self.make_tmpdir(name, mode)
                attacker_log = self.start_attacker(tmpdir)
                run = h.Run(self.drive, env={"HOME": self.home, "TMPDIR": tmpdir}, echo=False)
                self.addCleanup(run.close)
                run.wait_for(
                    lambda: glob.glob(os.path.join(tmpdir, "quendar-dos.*", "capture", "OUT.TXT")),
                    "DOSBox running DS.COM in " + tmpdir)
                self.assertTrue(run.still_running_after(0.5), run.screen.dump())
                run.send(b"\x03")
                self.assertEqual(run.wait_exit(timeout=30), 0)
                self.assertEqual(os.listdir(tmpdir), [])
                self.assertEqual(os.listdir(self.target), [])
                self.assertNotIn(b"TMPDIR", run.raw)
                # It saw our folder only where it may read the folder, and
                # could not rename it.
                self.assertRegex(read_text(attacker_log),
                                 r"^refused quendar-dos\.%d\.\w{6} \d+\n$" % run.process.pid
                                 if mode & 0o5 == 0o5 else r"^$")

    def test_a_tmpdir_nearly_full_tells_the_output_was_not_wholly_kept(self):
        self.drive.make_dos_program("BBS/DS.COM", "MANY_LINES")
        small = self.make_tmpdir("small", 0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", small],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=True)
        # Full, then 16 pages given back: room for DOSBox's files, not for
        # the program's 256 KiB.
        filler = os.path.join(small, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"x" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        os.truncate(filler, os.path.getsize(filler) - 16 * 4096)
        run = self.run_ds(small)
        self.assertEqual(run.status, 2, run.stderr_bytes())
        # The message where the DOS program's messages go, then the summary's
        # line with the host path.
        self.assertRegex(
            run.stderr_bytes().decode(),
            r"^DS\.COM's output was not wholly kept: No space left on device\r\n"
            r"quendar: DS\.COM's output was not wholly kept: "
            r"write %s/quendar-dos\.%d\.\w{6}/capture/OUT\.TXT: No space left on device\n$" % (re.escape(small), run.process.pid))
        self.assertIn(b"LINE OF OUTPUT", run.stdout_bytes())
        self.assertEqual(os.listdir(small), ["filler"])
        # With room, the same run keeps it all and says nothing.
        os.remove(filler)
        run = self.run_ds(small)
        self.assertEqual(run.status, 0, run.stderr_bytes())
        self.assertEqual(run.stderr_bytes(), b"")
        self.assertEqual(run.stdout_bytes().count(b"LINE OF OUTPUT"), 4096)


if __name__ == "__main__":
    unittest.main()
