"""What the host sees of a run: a replaced listing keeps the owner and mode
of the file it replaces, and DS is told its own host path."""

import os
import re
import stat
import unittest

import quendar_harness as h


class listing_owner_and_mode(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)
        self.drive.install_ds()

    def test_a_replaced_listing_keeps_owner_and_mode_and_a_new_one_follows_the_umask(self):
        if os.geteuid() != 0:
            self.skipTest("giving a file to another user needs root")
        old = self.drive.host("BBS/MAIL/DIR")
        self.drive.make_file("BBS/MAIL/DIR", b"old listing\r\n")
        os.chown(old, h.NOBODY, h.NOBODY)
        os.chmod(old, 0o664)
        run = h.run_to_end(self.drive, umask=0o077)
        self.assertEqual(run.status, 0)
        info = os.stat(old)
        self.assertEqual((info.st_uid, info.st_gid), (h.NOBODY, h.NOBODY))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o664)
        h.assert_listing(self, self.drive.read("BBS/MAIL/DIR"),
                         h.listing_patterns("\\BBS\\MAIL", h.demo_area_entries("MAIL")))
        # A listing that did not exist before is made as any new file is.
        fresh = os.stat(self.drive.host("BBS/OFFICE/DIR"))
        self.assertEqual(stat.S_IMODE(fresh.st_mode), 0o600)
        self.assertEqual(fresh.st_uid, os.geteuid())


class new_listings_on_a_board_of_another_user(unittest.TestCase):
    def test_a_root_run_gives_a_new_listing_its_folders_owner_and_the_next_run_replaces_it(self):
        if os.geteuid() != 0:
            self.skipTest("a board of nobody's and a run as nobody need root")
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        h.make_demo_tree(drive)
        drive.make_folder("BBS/ROOTS")
        drive.make_file("BBS/MAIL/DIR", b"old listing\r\n")
        h.write_script(os.path.join(drive.bin, "DS.COM"), "exit 0\n")
        # The board is nobody's; one area is root's own (its group nobody's,
        # so that nobody may write there too); the old listing of MAIL
        # belongs to a third user.
        h.give_to_nobody(drive.base)
        os.chown(os.path.join(drive.bin, "DS.COM"), 0, 0)
        os.chmod(drive.base, 0o755)
        os.chown(drive.host("BBS/ROOTS"), 0, h.NOBODY)
        os.chmod(drive.host("BBS/ROOTS"), 0o775)
        os.chown(drive.host("BBS/MAIL/DIR"), h.THIRD, h.THIRD)
        run = h.run_to_end(drive, mode="no_terminal_apart")
        self.assertEqual((run.status, run.stderr_bytes()), (0, b""))
        # (listing, its owner and group after a run of root's)
        cases = [("BBS/DIR", (h.NOBODY, h.NOBODY)), ("BBS/OFFICE/DIR", (h.NOBODY, h.NOBODY)),
                 ("BBS/ROOTS/DIR", (0, h.NOBODY)), ("BBS/MAIL/DIR", (h.THIRD, h.THIRD))]
        written = {}
        for listing, owner in cases:
            with self.subTest(listing=listing):
                info = os.stat(drive.host(listing))
                self.assertEqual((info.st_uid, info.st_gid), owner)
                written[listing] = info.st_ino
        # The next run, nobody's, replaces each of them.
        run = h.run_to_end(drive, mode="no_terminal_apart", child_setup=h.become_nobody)
        self.assertEqual((run.status, run.stderr_bytes()), (0, b""))
        for listing, inode in written.items():
            with self.subTest(listing=listing, run="nobody's"):
                self.assertNotEqual(os.stat(drive.host(listing)).st_ino, inode)
                folder = "C:\\" + listing[:-len("/DIR")].replace("/", "\\")
                self.assertIn(b" Directory of " + folder.encode() + b"\r\n", drive.read(listing))


    def test_the_owner_is_given_on_the_temporarys_descriptor_before_its_rename(self):
        if os.geteuid() != 0:
            self.skipTest("a board of nobody's needs root")
        drive = h.demo_drive(self)
        h.give_to_nobody(drive.root)
        traced = h.run_traced(drive, ["fchown", "fchownat", "chown", "lchown", "renameat",
                                      "renameat2", "rename"])
        self.assertEqual(traced.status, 0, traced.stderr)
        calls = [line for line in traced.all_calls if not line.startswith("execve")]
        # Each listing: its temporary given to nobody by descriptor, then
        # renamed over DIR; no owner is set through a path.
        renamed = [i for i, line in enumerate(calls)
                   if re.match(r'renameat\(\d+, "[^"]+", \d+, "DIR"\) += 0', line)]
        self.assertEqual(len(renamed), 1 + len(h.DEMO_AREAS), "\n".join(calls))
        for i in renamed:
            self.assertRegex(calls[i - 1], r"^fchown\(\d+, %d, %d\) += 0$" % (h.NOBODY, h.NOBODY),
                             "\n".join(calls))
        self.assertEqual([line for line in calls if not line.startswith(("fchown(", "renameat("))],
                         [], "\n".join(calls))


class ds_is_told_its_own_path(unittest.TestCase):
    # A script runs from the descriptor it was found by, so $0 is /dev/fd/N;
    # its host path is in QUENDAR_PROGRAM_PATH.
    def test_quendar_program_path_is_the_host_path_of_the_ds_that_runs(self):
        for where in ["drive", "PATH"]:
            with self.subTest(where=where):
                drive = h.demo_drive(self)
                record = os.path.join(drive.base, "dollar_zero")
                folder = drive.host("BBS") if where == "drive" else drive.bin
                script = os.path.join(folder, "ds.com")
                with open(script, "w") as f:
                    # A wrapper finds its own folder from the path it is told.
                    f.write('#!/bin/sh\nprintf "%%s\\n%%s\\n%%s\\n" "$0" "$QUENDAR_PROGRAM_PATH" '
                            '"$(cd "$(dirname "$QUENDAR_PROGRAM_PATH")" && pwd -P)" > \'%s\'\n'
                            % record)
                os.chmod(script, 0o755)
                run = h.run_to_end(drive)
                self.assertEqual(run.status, 0)
                with open(record) as f:
                    zero, told, its_folder = f.read().split("\n")[:3]
                self.assertRegex(zero, r"^/dev/fd/\d+$")
                self.assertEqual(os.path.realpath(told), os.path.realpath(script))
                self.assertTrue(told.startswith("/"), told)
                self.assertEqual(its_folder, os.path.realpath(folder))


if __name__ == "__main__":
    unittest.main()
