"""Special files where a run opens names, and links out of the drive on a
PATH folder inside it: a FIFO, socket or device named like DS is no program,
one where a listing goes cannot be created, and none of them is waited on; a
PATH folder inside the drive is searched through the drive, so a link there
that leads out of it runs nothing."""

import os
import re
import stat
import unittest

import quendar_harness as h

# A run over the demo tree takes well under this; a run that waits on a
# special file never ends.
SHORT_TIMEOUT = 30.0

NOT_A_PROGRAM = "Cannot run %s here: not a program for this system"
CREATION_ERROR = "File creation error"
ACCESS_REPORT = ("Path/File access error in module QUENDAR  at address "
                 "[0-9A-F]{4}:[0-9A-F]{4}")


def make_special(path, kind):
    """Makes a FIFO, socket or character device (like /dev/null) at path."""
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "socket":
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.bind(path)
    elif kind == "device":
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    else:
        raise ValueError(kind)


def special_kinds():
    # Only root may make a device.
    return ["fifo", "socket"] + (["device"] if os.geteuid() == 0 else [])


def run_briefly(drive, **options):
    """Runs quendar to its end, failing when it takes longer than a run
    that waits on nothing can."""
    run = h.Run(drive, mode="no_terminal", **options)
    try:
        run.wait_exit(timeout=SHORT_TIMEOUT)
    finally:
        run.close()
    return run


def output_text(run):
    return run.stdout_bytes().decode("latin-1")


def assert_area_listings(testcase, drive):
    for area in h.DEMO_AREAS:
        h.assert_listing(testcase, drive.read("BBS/%s/DIR" % area),
                         h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))


class special_file_named_like_ds(unittest.TestCase):
    def make_drive(self):
        drive = h.demo_drive(self)
        return drive

    def check_no_program(self, drive, shown_name, special):
        run = run_briefly(drive)
        self.assertEqual(run.status, 0)
        self.assertIn(NOT_A_PROGRAM % shown_name, output_text(run))
        assert_area_listings(self, drive)
        self.assertFalse(stat.S_ISREG(os.lstat(special).st_mode), "left as it was")

    def test_in_bbs_it_is_no_program_and_the_run_goes_on(self):
        cases = [(name, "fifo") for name in ["DS.COM", "DS.EXE", "DS.BAT", "ds.com"]]
        cases += [("DS.COM", kind) for kind in special_kinds() if kind != "fifo"]
        for name, kind in cases:
            with self.subTest(name=name, kind=kind):
                drive = self.make_drive()
                special = drive.host("BBS/" + name)
                make_special(special, kind)
                # The drive's DOS name of what was found, in capitals.
                self.check_no_program(drive, name.upper(), special)

    def test_on_path_it_is_no_program_and_the_run_goes_on(self):
        for name, kind in [("DS.COM", "fifo"), ("ds.bat", "fifo"), ("DS.COM", "socket")]:
            with self.subTest(name=name, kind=kind):
                drive = self.make_drive()
                special = os.path.join(drive.bin, name)
                make_special(special, kind)
                # A PATH folder's own name of the file.
                self.check_no_program(drive, name, special)


class special_file_where_a_listing_goes(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)
        self.drive.install_ds()

    def test_bbs_listing_cannot_be_created_and_reading_it_ends_the_run_with_an_access_error(self):
        # Nothing waits on it: the listing is refused, and so is the read
        # of it that follows, which ends the run before any area.
        for kind in special_kinds():
            with self.subTest(kind=kind):
                listing = self.drive.host("BBS/DIR")
                make_special(listing, kind)
                run = run_briefly(self.drive)
                self.assertEqual(run.status, 75)
                text = output_text(run)
                # The listing's line in its place, not the interpreter's message.
                self.assertNotIn(CREATION_ERROR + "\r\n", text)
                self.assertIn(h.MESSAGE + "\r\nquendar: "
                              + h.listing_failure("DIR>DIR", "C:\\BBS", CREATION_ERROR, listing,
                                                  "not a regular file")
                              + "\n" + h.BANNER + "\r\n", text)
                # Standard output and error are one file here: the report,
                # then the line that names the listing and why it is missing.
                report = re.search("\r\n(" + ACCESS_REPORT + ")\r\n", text)
                self.assertIsNotNone(report, text)
                told = h.told_on_host(report.group(1), listing, "not a regular file",
                                      h.listing_failure("DIR>DIR", "C:\\BBS", CREATION_ERROR,
                                                        listing, "not a regular file"),
                                      call="open")
                self.assertTrue(text.endswith(report.group(0) + told + "\n"), text)
                self.assertFalse(stat.S_ISREG(os.lstat(listing).st_mode), "left as it was")
                for area in h.DEMO_AREAS:
                    self.assertFalse(os.path.exists(self.drive.host("BBS/%s/DIR" % area)), area)
                os.remove(listing)

    def test_an_areas_listing_cannot_be_created_and_the_pass_goes_on(self):
        listing = self.drive.host("BBS/MAIL/DIR")
        make_special(listing, "fifo")
        run = run_briefly(self.drive)
        text = output_text(run)
        self.assertNotIn(CREATION_ERROR + "\r\n", text)
        self.assertEqual(run.status, 2, "the unwritten listing is told by the exit status")
        # In its place, after the area's name and before the next one's;
        # the count last.
        self.assertIn("MAIL" + " " * 8 + h.TRAILER + "\r\nquendar: "
                      + h.listing_failure("DIR>DIR", "C:\\BBS\\MAIL", CREATION_ERROR, listing,
                                          "not a regular file")
                      + "\nNEWS     OLD", text)
        self.assertTrue(text.endswith("\r\nquendar: 1 listing could not be written\n"), text)
        self.assertTrue(stat.S_ISFIFO(os.lstat(listing).st_mode))
        for area in h.DEMO_AREAS:
            if area != "MAIL":
                h.assert_listing(self, self.drive.read("BBS/%s/DIR" % area),
                                 h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))


class path_folder_inside_the_drive(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)
        self.tools = self.drive.make_folder("TOOLS")
        self.marker = os.path.join(self.drive.base, "escaped")
        self.outside = os.path.join(self.drive.base, "outside.sh")
        with open(self.outside, "w") as f:
            f.write("#!/bin/sh\n: > '%s'\n" % self.marker)
        os.chmod(self.outside, 0o755)

    def run_with_tools_on_path(self):
        return run_briefly(self.drive, env={"PATH": self.tools + ":" + h.SYSTEM_PATH})

    def test_a_link_there_out_of_the_drive_runs_nothing(self):
        for target in [self.outside, os.path.relpath(self.outside, self.tools)]:
            with self.subTest(target=target):
                link = os.path.join(self.tools, "DS.COM")
                os.symlink(target, link)
                run = self.run_with_tools_on_path()
                # Refused with why, which the exit status tells.
                self.assertEqual(run.status, 2)
                self.assertFalse(os.path.exists(self.marker), "the host script ran")
                self.assertIn("quendar: %s: the search for programs stops here: link not "
                              "followed: it leads out of the drive\n" %
                              os.path.join(os.path.realpath(self.tools), "DS.COM"),
                              output_text(run))
                assert_area_listings(self, self.drive)
                os.remove(link)

    def test_a_program_there_runs(self):
        self.drive.install_ds()
        os.rename(os.path.join(self.drive.bin, "DS.COM"), os.path.join(self.tools, "DS.COM"))
        run = self.run_with_tools_on_path()
        self.assertEqual(run.status, 0)
        self.assertEqual(self.drive.ds_calls(), [(os.path.realpath(self.drive.host("BBS")),
                                                  ["N/S"])])
        assert_area_listings(self, self.drive)


if __name__ == "__main__":
    unittest.main()
