"""A \\BBS renamed away and made anew while a run works: the run's lock stays
on the folder it took, so the new \\BBS is another board, which a second run
may lock and list. The first run must write nothing into it from the listing
it read of the old one: before each area it finds \\BBS replaced, and stops
with a message and status 2."""

import os
import shutil
import time
import unittest

import quendar_harness as h
import test_read_ahead
import test_signals

# Enough areas that the terminal nobody reads is full in the middle of the pass.
MANY_AREAS = 1500
NEW_AREA = "NEWAREA"


def stop_message(drive):
    return ("quendar: the board's folder %s was moved away or replaced during the run; "
            "no further listing is written" % os.path.join(os.path.realpath(drive.root), "BBS")
            ).encode()


def copy_board(drive, to):
    """Copies \BBS to the host folder to with no area's listing (\BBS's own
    kept), and adds one more area there."""
    bbs = drive.host("BBS")
    shutil.copytree(bbs, to, ignore=lambda folder, names: [
        name for name in names if name == "DIR" and folder != bbs])
    os.mkdir(os.path.join(to, NEW_AREA))


def listings_in(folder):
    """The files named DIR anywhere under the host folder."""
    return sorted(os.path.relpath(os.path.join(path, "DIR"), folder)
                  for path, _, files in os.walk(folder) if "DIR" in files)


def remove_listings(drive):
    for listing in listings_in(drive.root):
        os.unlink(os.path.join(drive.root, listing))


def board_snapshot(drive):
    """What drive.snapshot() holds of \\BBS."""
    return {path: entry for path, entry in drive.snapshot().items()
            if path.split(os.sep)[0] == "BBS"}


def new_board_areas(drive):
    return sorted(name for name in os.listdir(drive.host("BBS"))
                  if os.path.isdir(drive.host("BBS/" + name)))


class board_replaced_during_a_run(unittest.TestCase):
    def assert_lists_every_area(self, drive, areas):
        """A run now locks \\BBS and writes the listing of every area given."""
        run = h.run_to_end(drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 0, run.stderr_bytes())
        for area in areas:
            self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)

    def test_a_board_ds_replaces_gets_no_listing_from_the_old_one(self):
        """DS, run in \\BBS, puts another board there, with its own listing of
        \\BBS: the run lists none of its areas."""
        drive = h.demo_drive(self)
        drive.install_ds()
        self.assert_lists_every_area(drive, h.DEMO_AREAS)
        new_board = os.path.join(drive.base, "NEWBBS")
        copy_board(drive, new_board)
        remove_listings(drive)
        h.write_script(os.path.join(drive.bin, "DS.COM"), "mv '%s' '%s' && cp -R '%s' '%s'\n"
                       % (drive.host("BBS"), drive.host("OLDBBS"), new_board, drive.host("BBS")))

        run = h.run_to_end(drive, mode="no_terminal_apart")
        self.assertEqual((run.status, run.stderr_bytes()), (2, stop_message(drive) + b"\n"))
        self.assertEqual(listings_in(drive.host("BBS")), ["DIR"])
        with open(os.path.join(new_board, "DIR"), "rb") as f:
            self.assertEqual(drive.read("BBS/DIR"), f.read())
        # The listing the run wrote after DS went into the folder it was in.
        self.assertEqual(listings_in(drive.host("OLDBBS")), ["DIR"])

        drive.install_ds()
        self.assert_lists_every_area(drive, list(h.DEMO_AREAS) + [NEW_AREA])

    def test_a_board_replaced_while_the_run_waits_keeps_what_a_second_run_wrote(self):
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        test_signals.make_many_areas(drive, MANY_AREAS)
        drive.install_ds()
        first = h.Run(drive, mode="terminal")
        self.addCleanup(first.close)
        deadline = time.monotonic() + h.WAIT_TIMEOUT
        while not (os.path.exists(drive.host("BBS/DIR"))
                   and test_read_ahead.waits_to_write(first.process.pid)):
            self.assertIsNone(first.process.poll(), "the run ended before its terminal was full")
            self.assertLess(time.monotonic(), deadline, "the run never waited for its terminal")
            time.sleep(0.02)
        self.assertLess(len(listings_in(drive.host("BBS"))), MANY_AREAS,
                        "the run listed every area")
        new_board = os.path.join(drive.base, "NEWBBS")
        copy_board(drive, new_board)
        os.rename(drive.host("BBS"), drive.host("OLDBBS"))
        os.rename(new_board, drive.host("BBS"))

        # The lock is on the old folder: a second run takes the new one.
        self.assert_lists_every_area(drive, new_board_areas(drive))
        second_run_left = board_snapshot(drive)
        self.assertEqual(first.wait_exit(), 2)
        self.assertIn(stop_message(drive) + b"\r\n", first.raw)
        self.assertEqual(board_snapshot(drive), second_run_left)


if __name__ == "__main__":
    unittest.main()
