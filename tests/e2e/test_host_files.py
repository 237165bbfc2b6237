"""What the host sees of a run: a replaced listing keeps the owner and mode
of the file it replaces, and DS is told its own host path."""

import os
import stat
import unittest

import quendar_harness as h

NOBODY = 65534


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
        os.chown(old, NOBODY, NOBODY)
        os.chmod(old, 0o664)
        run = h.run_to_end(self.drive, umask=0o077)
        self.assertEqual(run.status, 0)
        info = os.stat(old)
        self.assertEqual((info.st_uid, info.st_gid), (NOBODY, NOBODY))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o664)
        h.assert_listing(self, self.drive.read("BBS/MAIL/DIR"),
                         h.listing_patterns("\\BBS\\MAIL", h.demo_area_entries("MAIL")))
        # A listing that did not exist before is made as any new file is.
        fresh = os.stat(self.drive.host("BBS/OFFICE/DIR"))
        self.assertEqual(stat.S_IMODE(fresh.st_mode), 0o600)
        self.assertEqual(fresh.st_uid, os.geteuid())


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
