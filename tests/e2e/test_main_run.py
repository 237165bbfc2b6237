"""A whole run as a sysop sees it: the screens, the commands, the files, the status."""

import os
import unittest

import quendar_harness as h


class normal_run(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)

    def check_whole_run(self, run):
        """The start screen, the progress screen, the end, DS.COM's one call
        and the listings of a run over the demo tree with DS.COM printing
        "DS ready"."""
        self.assertEqual(run.status, 0)
        self.assertEqual(run.clear_count(), 4)

        start = run.screen_before_clear(3)
        h.assert_screen(self, start, [(1, 1, h.MESSAGE, h.LIGHT_GREEN)], h.LIGHT_RED,
                        rows=[1] + list(range(3, h.LINES + 1)))
        self.assertEqual(start.row_text(2).rstrip(), "DS ready")
        # DS.COM's text takes the colour its cells were blanked in.
        self.assertEqual({start.cell(2, c).fg for c in range(1, 9)}, {h.LIGHT_RED})

        progress = run.screen_before_clear(4)
        last_area = h.demo_area_names()[-1]
        h.assert_screen(self, progress,
                        [(10, 1, h.BANNER, h.LIGHT_BLUE), (12, 1, h.HEADING, h.YELLOW),
                         (12, 37, last_area + h.TRAILER, h.YELLOW)], h.LIGHT_GREEN)

        final = run.final_screen()
        h.assert_screen(self, final, [], h.YELLOW)
        self.assertEqual(final.cursor_at(), (1, 1))
        self.assertTrue(final.cursor_shown())
        self.assertEqual(h.printed_after(run.raw, h.CLEAR), b"")

        self.assertEqual(self.drive.ds_calls(),
                         [(os.path.realpath(self.drive.host("BBS")), ["N/S"])])
        h.assert_listing(self, self.drive.read("BBS/DIR"),
                         h.listing_patterns("\\BBS", h.demo_bbs_entries()))

    def test_a_run_shows_its_screens_runs_ds_once_in_bbs_and_writes_the_listings(self):
        self.drive.install_ds(output="DS ready\n")
        run = h.run_to_end(self.drive)
        self.check_whole_run(run)
        for area in h.DEMO_AREAS:
            self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)

    def test_the_cursor_shows_at_the_console_cursor_while_a_command_runs(self):
        self.drive.install_ds(seconds=3)
        run = h.Run(self.drive)
        self.addCleanup(run.close)
        run.wait_for_file(self.drive.ds_started)
        # The emulator starts with its cursor shown at 1,1: wait until it has
        # seen the program hide it, print the message and show it again.
        run.wait_for(lambda: h.MESSAGE in run.screen.text() and run.screen.cursor_shown(),
                     "the cursor shown after the message")
        self.assertEqual(run.screen.cursor_at(), (2, 1))
        self.assertEqual(run.wait_exit(), 0)
        self.assertFalse(run.screen_before_clear(4).cursor_shown())


class run_without_pieces(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)

    def test_without_ds_com_the_complaint_shows_below_the_message_and_the_run_goes_on(self):
        h.make_demo_tree(self.drive)
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        start = run.screen_before_clear(3)
        self.assertEqual(start.row_text(1).rstrip(), h.MESSAGE)
        self.assertEqual(start.row_text(2).rstrip(), "Bad command or file name")
        h.assert_screen(self, start, [], h.LIGHT_RED, rows=range(3, h.LINES + 1))
        h.assert_listing(self, self.drive.read("BBS/DIR"),
                         h.listing_patterns("\\BBS", h.demo_bbs_entries()))
        for area in h.DEMO_AREAS:
            self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)

    def test_a_bbs_without_areas_still_shows_the_progress_screen_and_ends(self):
        self.drive.make_folder("BBS/CATALOG")
        self.drive.make_file("BBS/USERS.DAT", b"u" * 512)
        self.drive.fix_times()
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        h.assert_screen(self, run.screen_before_clear(4),
                        [(10, 1, h.BANNER, h.LIGHT_BLUE), (12, 1, h.HEADING, h.YELLOW)],
                        h.LIGHT_GREEN)
        h.assert_screen(self, run.final_screen(), [], h.YELLOW)
        after = self.drive.snapshot()
        self.assertEqual(sorted(set(after) - set(before)), ["BBS/DIR"])


class run_without_the_screen(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)
        self.drive.install_ds(output="DS ready\n")

    def check_listings(self):
        h.assert_listing(self, self.drive.read("BBS/DIR"),
                         h.listing_patterns("\\BBS", h.demo_bbs_entries()))
        for area in h.DEMO_AREAS:
            h.assert_listing(self, self.drive.read("BBS/%s/DIR" % area),
                             h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))

    def test_with_standard_output_redirected_the_file_gets_the_lines_and_the_screen_the_clears(self):
        run = h.run_to_end(self.drive, mode="stdout_file")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout_bytes(), h.demo_run_output(b"DS ready\n"))
        self.assertEqual(run.clear_count(), 4)
        h.assert_screen(self, run.screen_before_clear(3), [], h.LIGHT_RED)
        h.assert_screen(self, run.screen_before_clear(4), [], h.LIGHT_GREEN)
        h.assert_screen(self, run.final_screen(), [], h.YELLOW)
        self.assertEqual(run.termios_after, run.termios_before)
        self.check_listings()

    def test_without_a_terminal_the_run_writes_the_same_files(self):
        run = h.run_to_end(self.drive, mode="no_terminal")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout_bytes(), h.demo_run_output(b"DS ready\n"))
        self.check_listings()


if __name__ == "__main__":
    unittest.main()
