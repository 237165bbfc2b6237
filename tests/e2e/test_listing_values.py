"""Sizes and dates past what DOS holds, in an area's listing written by a run:
files over 4,294,967,295 bytes (sparse, so they take no room), and files
dated before 1980 and after 2107. Each shows as the nearest value DOS holds,
so every line keeps its columns: the board's readers take the date from the
columns an ordinary file's line has it in."""

import calendar
import os
import unittest

import quendar_harness as h

FIVE_GIB = 5 << 30
ONE_TIB = 1 << 40
IN_1960 = calendar.timegm((1960, 6, 1, 10, 0, 0))
IN_2108 = calendar.timegm((2108, 1, 1, 0, 0, 0))


def make_values_area(drive):
    """\\BBS\\VALUES: a plain file beside files too large or dated too early
    or too late for DOS."""
    drive.make_folder("BBS")
    drive.make_folder("BBS/VALUES")
    drive.make_file("BBS/VALUES/PLAIN.TXT", b"x" * 10)
    huge = drive.make_file("BBS/VALUES/HUGE.BIN")
    os.truncate(huge, FIVE_GIB)
    os.truncate(drive.make_file("BBS/VALUES/HUGER.BIN"), ONE_TIB)
    drive.make_file("BBS/VALUES/OLD.TXT", b"old", mtime=IN_1960)
    drive.make_file("BBS/VALUES/FUTURE.TXT", b"f", mtime=IN_2108)
    drive.fix_times()


class listing_values(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        make_values_area(self.drive)

    def test_sizes_and_dates_past_what_dos_holds_show_its_nearest_in_their_columns(self):
        self.assertEqual(os.stat(self.drive.host("BBS/VALUES/HUGER.BIN")).st_size, ONE_TIB)
        run = h.run_to_end(self.drive)
        self.assertEqual(run.status, 0)
        lines = h.listing_lines(self.drive.read("BBS/VALUES/DIR"))
        self.assertEqual(len(lines), 15, lines)
        plain = h.entry_line("PLAIN", "TXT", 10)
        # ".", ".." and the listing itself, whose times are the run's.
        self.assertEqual([line[:27] for line in lines[5:8]],
                         [".            <DIR>         ", "..           <DIR>         ",
                          "DIR                      0 "])
        self.assertEqual(lines[8:14], [
            "FUTURE   TXT             1 12-31-07  11:59p",
            "HUGE     BIN 4,294,967,295 " + plain[27:],
            "HUGER    BIN 4,294,967,295 " + plain[27:],
            "OLD      TXT             3 01-01-80  12:00a",
            plain,
            "        8 file(s)  4,294,967,295 bytes"])
        for line in lines[5:13]:
            self.assertRegex(line, "^.{27}" + h.ENTRY_WITH_ANY_TIME + "$")
        self.assertRegex(lines[14], r"^(?=.{32} bytes free$) *[0-9][0-9,]* bytes free$")


if __name__ == "__main__":
    unittest.main()
