"""The area pass on a real drive: which folders get a listing, what each holds,
what row 12 shows meanwhile, and that nothing else on the drive changes."""

import os
import unittest

import quendar_harness as h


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

    def test_folders_are_listed_as_dosbox_names_them_and_passed_over_when_no_dos_name_could_be(self):
        outside = os.path.join(self.drive.base, "outside")
        os.mkdir(outside)
        listed = {"long name here": "LONGNA~1", "dots.in.name": "DOTS~1   NAM"}
        # DOSBox shows these as they are; a command line could not take them.
        passed_over = {"a>b": "A>B", "x|y": "X|Y", "semi;colon": "SEMI;C~1"}
        for host_name in list(listed) + list(passed_over):
            self.drive.make_folder("BBS/" + host_name)
        os.symlink(outside, self.drive.host("BBS/TOOUT"))
        os.symlink("../../outside", self.drive.host("BBS/UPOUT"))
        self.drive.fix_times()
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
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
        for dos_name in list(listed.values()) + list(passed_over.values()):
            self.assertIn(dos_name, shown)


if __name__ == "__main__":
    unittest.main()
