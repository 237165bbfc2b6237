"""Runs that complete their steps but cannot write every listing (a full or
read-only drive, an area that cannot be entered) end with status 2; each
listing not written is told once on standard error, in its place when no
screen is drawn there and once the screens are done when one is, and their
count comes last; DS.COM's failures alone leave the status 0."""

import ctypes
import errno
import os
import re
import shutil
import subprocess
import sys
import unittest

import quendar_harness as h

# \BBS and each demo area: the listings a run writes.
LISTINGS = 1 + len(h.DEMO_AREAS)

PR_CAPBSET_DROP = 24
CAP_DAC_OVERRIDE = 1
CAP_DAC_READ_SEARCH = 2


def count_line(count):
    """The line that closes a run whose count listings were not written."""
    return "quendar: %d %s could not be written\n" % (count, "listing" if count == 1 else "listings")


def told(*reasons):
    """Standard error of a run whose listings not written are reasons: each
    told once, in the run's order, then their count."""
    return "".join("quendar: %s\n" % reason for reason in reasons) + count_line(len(reasons))


def demo_directories():
    """\\BBS and each demo area as DOS names it, in the run's order."""
    areas = sorted(h.DEMO_AREAS, key=lambda area: h.listing_order((area, "", None)))
    return [("C:\\BBS", "BBS")] + [("C:\\BBS\\" + area, "BBS/" + area) for area in areas]


def mount(testcase, *args):
    """Runs mount with args; skips the test when not run as root, and fails
    it where root may not mount: the suite runs as root."""
    if os.geteuid() != 0:
        testcase.skipTest("mounting needs root")
    done = subprocess.run(["mount", *args], capture_output=True, text=True)
    if done.returncode != 0:
        testcase.fail("mount %s is not permitted here: %s" % (" ".join(args),
                                                             done.stderr.strip()))


def unmount(folder):
    if subprocess.run(["umount", folder], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", folder], capture_output=True)


def fill_file_system(path):
    """Writes `path` until its file system has no byte left."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for chunk in (1 << 16, 1 << 12, 1):
            try:
                while True:
                    os.write(fd, b"\0" * chunk)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
    finally:
        os.close(fd)


def drop_file_access_override():
    """In the child: uid 0 without the capabilities that pass over file
    modes, so that a folder's mode 000 keeps even root out."""
    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH):
        if libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def can_drop_file_access_override():
    probe = ("import ctypes, sys; libc = ctypes.CDLL(None); "
             "sys.exit(any(libc.prctl(%d, c, 0, 0, 0) for c in (%d, %d)))"
             % (PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH))
    return subprocess.run([sys.executable, "-c", probe]).returncode == 0


class drive_that_takes_no_listing(unittest.TestCase):
    """The demo tree with its listings written by a first run; the drive is
    then made full or read-only, and a second run can write none of them."""

    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.drive.install_ds()

    def write_listings_once(self):
        h.make_demo_tree(self.drive)
        first = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(first.status, 0)
        self.assertEqual(first.stderr_bytes(), b"")

    def test_a_full_drive_keeps_every_old_listing_and_ends_with_status_2(self):
        mount(self, "-t", "tmpfs", "-o", "size=4m,mode=755", "quendar-full", self.drive.root)
        self.addCleanup(unmount, self.drive.root)
        self.write_listings_once()
        fill_file_system(self.drive.host("FILLER"))
        before = self.drive.snapshot()

        run = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 2)
        # Each listing by its own folder, none by the interpreter's bare message.
        reasons = [h.listing_failure("DIR>DIR", directory, "Insufficient disk space",
                                     self.drive.host(folder + "/DIR"), "No space left on device",
                                     call="write")
                   for directory, folder in demo_directories()]
        self.assertEqual(len(reasons), LISTINGS)
        self.assertEqual(run.stderr_bytes().decode("latin-1"), told(*reasons))
        # Nothing changed, and no temporary was left behind.
        self.assertEqual(self.drive.snapshot(), before)

    def test_a_read_only_drive_shows_the_summary_after_the_last_clear(self):
        self.write_listings_once()
        before = self.drive.snapshot()
        mount(self, "--bind", self.drive.root, self.drive.root)
        self.addCleanup(unmount, self.drive.root)
        mount(self, "-o", "remount,bind,ro", self.drive.root)

        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 2)
        lines = told(*[h.listing_failure("DIR>DIR", directory, "File creation error",
                                         self.drive.host(folder + "/DIR"),
                                         "Read-only file system", call="open")
                       for directory, folder in demo_directories()]).splitlines()
        # The steps and screens are those of any run, with the interpreter's
        # message below the heading; each listing's line and the count
        # follow the closing clear, in the run's order, on the screen the run
        # leaves behind.
        self.assertEqual(run.clear_count(), 4)
        progress = run.screen_before_clear(4)
        h.assert_screen(self, progress,
                        [(10, 1, h.BANNER, h.LIGHT_BLUE), (12, 1, h.HEADING, h.YELLOW),
                         (12, 37, h.demo_area_names()[-1] + h.TRAILER, h.YELLOW)],
                        h.LIGHT_GREEN, rows=[row for row in range(1, h.LINES + 1) if row != 13])
        self.assertEqual(progress.row_text(13).rstrip(), "File creation error")
        self.assertEqual(h.printed_after(run.raw, h.CLEAR),
                         "".join(line + "\r\n" for line in lines).replace(" ", "")
                         .encode("latin-1"))
        # The screen keeps the last of them, the count on the row the cursor left.
        final = run.final_screen()
        last = final.cursor_at()[0] - 1
        self.assertEqual(final.row_text(last).rstrip(), lines[-1])
        shown = lines[-2]
        rows = range(last - (len(shown) + 79) // 80, last)
        self.assertEqual("".join(final.row_text(row) for row in rows).rstrip(), shown)
        self.assertTrue(final.cursor_shown())
        self.assertEqual(run.termios_after, run.termios_before)
        self.assertEqual(self.drive.snapshot(), before)


class area_that_takes_no_listing(unittest.TestCase):
    """Runs whose child, when root, cannot pass over file modes, so that a
    folder's mode holds."""

    def setUp(self):
        # The suite runs as root: a root that cannot hold to modes fails here.
        if os.geteuid() == 0 and not can_drop_file_access_override():
            self.fail("root here cannot give up passing over file modes")
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)
        self.drive.install_ds()

    def run_held_to_modes(self):
        return h.run_to_end(self.drive, mode="no_terminal_apart",
                            child_setup=drop_file_access_override if os.geteuid() == 0 else None)

    def set_mode(self, path, mode):
        os.chmod(self.drive.host(path), mode)
        self.addCleanup(os.chmod, self.drive.host(path), 0o755)

    def test_an_area_closed_to_writing_is_named_and_the_others_are_written(self):
        # Closed to everything, its names unread: the folder is named; or
        # open to reading only: the listing.
        unread = "Cannot read directory C:\\BBS\\OFFICE: Permission denied"
        for mode, complaint, host_path in [(0, unread, "BBS/OFFICE"),
                                           (0o555, "File creation error", "BBS/OFFICE/DIR")]:
            with self.subTest(mode=oct(mode)):
                for area in h.DEMO_AREAS:
                    if os.path.exists(self.drive.host("BBS/%s/DIR" % area)):
                        os.remove(self.drive.host("BBS/%s/DIR" % area))
                self.set_mode("BBS/OFFICE", mode)
                run = self.run_held_to_modes()
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr_bytes().decode("latin-1"),
                                 told(h.listing_failure("DIR>DIR", "C:\\BBS\\OFFICE", complaint,
                                                        self.drive.host(host_path),
                                                        "Permission denied", call="open")))
                os.chmod(self.drive.host("BBS/OFFICE"), 0o755)
                self.assertFalse(os.path.exists(self.drive.host("BBS/OFFICE/DIR")))
                for area in h.DEMO_AREAS:
                    if area != "OFFICE":
                        self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)

    def test_a_bbs_closed_to_writing_ends_with_the_report_and_says_why_on_standard_error(self):
        # No listing of \\BBS was ever written, and none can be now: the
        # pass finds no file to read.
        self.set_mode("BBS", 0o555)
        run = self.run_held_to_modes()
        self.assertEqual(run.status, 53)
        output = run.stdout_bytes().decode("latin-1")
        report = re.search("\r\n(" + h.REPORT.pattern + ")\r\n$", output)
        self.assertIsNotNone(report, output)
        listing = self.drive.host("BBS/DIR")
        told_line = h.told_on_host(report.group(1), listing, "No such file or directory",
                              h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error",
                                                listing, "Permission denied", call="open"))
        # The listing's line in place of the interpreter's message, then
        # the failure's, which says what it follows from.
        self.assertEqual(run.stderr_bytes().decode("latin-1"),
                         "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS",
                                                         "File creation error", listing,
                                                         "Permission denied", call="open")
                         + "\n" + told_line + "\n")
        self.assertFalse(os.path.exists(listing))

    def test_an_area_that_an_old_listing_names_but_is_gone_cannot_be_entered(self):
        # A first run lists GONE in \BBS's listing; then GONE goes, and
        # \BBS takes no new listing, so the pass reads the old one.
        self.drive.make_folder("BBS/GONE")
        self.drive.fix_times()
        self.assertEqual(h.run_to_end(self.drive).status, 0)
        shutil.rmtree(self.drive.host("BBS/GONE"))
        self.set_mode("BBS", 0o555)
        run = self.run_held_to_modes()
        self.assertEqual(run.status, 2)
        # The change into GONE failed in the area before it, whose listing
        # the next command would write again: the change is why GONE's
        # listing was not written, and its message is not told beside it.
        self.assertEqual(run.stderr_bytes().decode("latin-1"),
                         told(h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error",
                                                self.drive.host("BBS/DIR"), "Permission denied",
                                                call="open"),
                              h.listing_failure("CD\\BBS\\GONE", "C:\\BBS\\EMPTY",
                                                "Invalid directory", self.drive.host("BBS/GONE"),
                                                "No such file or directory")))


def first_read_of(calls, folder_name):
    """Which getdents64 of calls (the run's own thread's, counted from 1 as
    strace's when= counts them) first reads the folder that an openat of
    folder_name opened to read."""
    opened = re.compile(r'^openat\(\d+, "%s", [^)]*O_DIRECTORY[^)]*\) = (\d+)$'
                        % re.escape(folder_name))
    descriptor = None
    reads = 0
    for line in calls:
        found = opened.match(line)
        if found and "O_PATH" not in line and descriptor is None:
            descriptor = found.group(1)
        if line.startswith("getdents64("):
            reads += 1
            if descriptor is not None and line.startswith("getdents64(%s," % descriptor):
                return reads
    raise AssertionError("%s is never read:\n%s" % (folder_name, "\n".join(calls)))


class area_that_cannot_be_read(unittest.TestCase):
    def test_an_input_output_error_names_the_folder_that_could_not_be_read(self):
        drive = h.demo_drive(self)
        drive.install_ds()
        # The run's own reads alone, so that the one that reads OFFICE is
        # known from a run before.
        env = {"QUENDAR_THREADS": "1"}
        probe = h.run_traced(drive, ["openat", "getdents64"], env=env)
        self.assertEqual(probe.status, 0, probe.stderr)
        read = first_read_of(probe.own_calls, "OFFICE")
        for area in ["", *h.DEMO_AREAS]:
            os.remove(drive.host("BBS/%s/DIR" % area))
        drive.fix_times()
        run = h.run_traced(drive, ["getdents64"], ["getdents64:error=EIO:when=%d" % read], env)
        self.assertEqual(run.status, 2)
        complaint = "Cannot read directory C:\\BBS\\OFFICE: Input/output error"
        self.assertEqual(run.stderr.decode("latin-1"),
                         told(h.listing_failure("DIR>DIR", "C:\\BBS\\OFFICE", complaint,
                                                drive.host("BBS/OFFICE"), "Input/output error",
                                                call="getdents64")))
        self.assertEqual([line for line in run.own_calls if "(INJECTED)" in line],
                         [line for line in run.own_calls if "= -1 EIO" in line])
        self.assertFalse(os.path.exists(drive.host("BBS/OFFICE/DIR")))
        for area in ["", *h.DEMO_AREAS]:
            if area != "OFFICE":
                self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)


class ds_failing_alone(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)

    def test_a_missing_or_failing_ds_com_leaves_the_status_0_and_tells_nothing_more(self):
        failing = os.path.join(self.drive.bin, "DS.COM")
        cases = [
            ("missing", None, b"Bad command or file name\r\n"),
            ("failing", "#!/bin/sh\necho 'DS: no nodes' >&2\nexit 3\n", b"DS: no nodes\n"),
        ]
        for name, script, errors in cases:
            with self.subTest(ds=name):
                if script is not None:
                    with open(failing, "w") as f:
                        f.write(script)
                    os.chmod(failing, 0o755)
                run = h.run_to_end(self.drive, mode="no_terminal_apart")
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr_bytes(), errors)
                for area in h.DEMO_AREAS:
                    self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)


if __name__ == "__main__":
    unittest.main()
