"""The area pass on a real drive: which folders get a listing, what each holds,
what row 12 shows meanwhile, and that nothing else on the drive changes."""

import os
import unittest

import quendar_harness as h

# Folders of \BBS by host name, with the DOS name the listing shows: DOSBox
# enters these, and CD takes them as they are (E5h is one of the few bytes
# from 80h that DOSBox finds; the host name is that byte).
HOSTILE_LISTED = {"long name here": "LONGNA~1", "dots.in.name": "DOTS~1   NAM", "a+b": "A+B",
                  "x*y": "X*Y", "caf\udce5": "CAF\u00e5"}
# DOSBox shows these as they are; CD or DOSBox could not enter them.
HOSTILE_PASSED_OVER = {"a>b": ('holds ">", which CD would take as a redirection', "A>B"),
                       "x|y": ('holds "|", which CD would take as a pipe', "X|Y"),
                       "semi;c": ('holds ";", which DOSBox refuses in a name', "SEMI;C"),
                       "x[1]": ('holds "[", which DOSBox refuses in a name', "X[1]")}


def make_hostile_folders(drive):
    """The folders of HOSTILE_LISTED and HOSTILE_PASSED_OVER in \\BBS, and
    two links there (TOOUT, UPOUT) out of the drive to a folder beside it,
    whose host path it returns."""
    outside = os.path.join(drive.base, "outside")
    os.mkdir(outside)
    for host_name in list(HOSTILE_LISTED) + list(HOSTILE_PASSED_OVER):
        drive.make_folder("BBS/" + host_name)
    os.symlink(outside, drive.host("BBS/TOOUT"))
    os.symlink("../../outside", drive.host("BBS/UPOUT"))
    drive.fix_times()
    return outside


class area_pass(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)

    def test_each_area_gets_its_listing_and_nothing_else_on_the_drive_changes(self):
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        after = self.drive.snapshot()

        written = ["BBS/DIR"] + ["BBS/%s/DIR" % area for area in h.DEMO_AREAS]
        self.assertEqual(sorted(set(after) - set(before)), sorted(written))
        self.assertEqual(sorted(set(before) - set(after)), [])
        for path in before:
            self.assertEqual(after[path], before[path], path)

        h.assert_listing(self, self.drive.read("BBS/DIR"),
                         h.listing_patterns("\\BBS", h.demo_bbs_entries()))
        for area in h.DEMO_AREAS:
            with self.subTest(area=area):
                h.assert_listing(self, self.drive.read("BBS/%s/DIR" % area),
                                 h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))
        # The listings of one drive name one volume.
        serials = {self.drive.read(path).split(b"\r\n")[2] for path in written}
        self.assertEqual(len(serials), 1, serials)

    def test_row_12_shows_each_area_in_listing_order_after_the_heading(self):
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        # The heading may reach the terminal together with the first name.
        shown = [text for text in run.row_history(12) if text.strip() and text != h.HEADING.ljust(80)]
        expected = [(h.HEADING + name + h.TRAILER).ljust(80) for name in h.demo_area_names()]
        self.assertEqual(shown, expected)

    def test_areas_are_listed_one_after_the_other_in_listing_order(self):
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        order = sorted(h.DEMO_AREAS, key=lambda a: tuple(a.partition(".")[::2]))
        times = [os.stat(self.drive.host("BBS/%s/DIR" % area)).st_mtime_ns for area in order]
        self.assertEqual(times, sorted(times))
        self.assertLessEqual(os.stat(self.drive.host("BBS/DIR")).st_mtime_ns, times[0])

    def test_folders_are_listed_as_dosbox_names_them_and_passed_over_when_cd_or_dosbox_cannot_enter(self):
        outside = make_hostile_folders(self.drive)
        listed, passed_over = HOSTILE_LISTED, HOSTILE_PASSED_OVER
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive, mode="no_terminal_apart", env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(run.status, 2)
        after = self.drive.snapshot()

        self.assertEqual(os.listdir(outside), [])
        new = sorted(set(after) - set(before))
        for host_name in listed:
            self.assertIn("BBS/%s/DIR" % host_name, new)
        for host_name in passed_over:
            self.assertNotIn("BBS/%s/DIR" % host_name, new)
        for path in new:
            self.assertEqual(os.path.basename(path), "DIR", new)
        for path in before:
            self.assertEqual(after[path], before[path], path)
        shown = {line[:12].rstrip() for line in h.listing_lines(self.drive.read("BBS/DIR"))}
        for dos_name in list(listed.values()) + [name for _, name in passed_over.values()]:
            self.assertIn(dos_name, shown)
        # The links out of the drive are left out of the listing and not
        # followed; they are passed over first, in the host's order, told by
        # their host paths. Then each area passed over is told once, with why,
        # in the listing's order, and their count last.
        self.assertNotIn("TOOUT", shown)
        self.assertNotIn("UPOUT", shown)
        board = os.path.realpath(self.drive.host("BBS"))
        links = [name for name in os.listdir(board) if name in ("TOOUT", "UPOUT")]
        told_links = ["%s/%s: area passed over: link not followed: it leads out of the drive to "
                      "%s (--follow=%s or QUENDAR_FOLLOW would follow it)"
                      % (board, name, outside, outside) for name in links]
        told_areas = ["the area %s was passed over: it %s" % (name, why)
                      for why, name in sorted(passed_over.values(), key=lambda p: p[1])]
        told = [line for line in run.stderr_bytes().decode().splitlines()
                if line.startswith("quendar: ")]
        self.assertEqual(told, ["quendar: " + line for line in told_links + told_areas]
                         + ["quendar: 6 listings could not be written"])

if __name__ == "__main__":
    unittest.main()
