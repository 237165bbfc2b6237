"""Links on the drive, followed as DOSBox follows them where that is safe:
as the host resolves them, but inside the drive only, and only where root
or the owner of what a link leads to owns the link. Any other link is left
out of the listings and leads nowhere; a run tells each one of \\BBS that
could be an area, and --check tells them all. The board found above the
working directory may be a link by the same rule."""

import os
import unittest

import quendar_harness as h

TARGET_TIME = h.FIXED_TIME + 30 * 86400


def listing(drive, path):
    return h.listing_lines(drive.read(path))


def make_link_board(d):
    """\\BBS with links to areas and, in MAIL, to files: followed, owned by
    another user, dangling, out of the drive. Returns the host folder outside
    the drive that two of them lead to."""
    d.make_folder("BBS/MAIL")
    d.make_file("BBS/MAIL/MSG1.TXT", b"hello")
    d.make_folder("big/files", mtime=TARGET_TIME)
    d.make_file("big/files/A.TXT", b"12345", mtime=TARGET_TIME)
    d.make_folder("private")
    d.make_folder("third")
    d.make_file("third/T.TXT", b"third")
    outside = os.path.join(d.base, "outside")
    os.makedirs(os.path.join(outside, "SNEAKY"))
    with open(os.path.join(outside, "SECRET.TXT"), "w") as f:
        f.write("secret")
    os.chown(d.host("third"), h.THIRD, h.THIRD)
    os.chown(d.host("third/T.TXT"), h.THIRD, h.THIRD)
    # \BBS: an area on another folder inside the drive, one by another user
    # into a folder of root's, one the third user made to his own folder, one
    # that dangles, two that lead out.
    h.make_link("../big/files", d.host("BBS/FILES"))
    h.make_link("../private", d.host("BBS/THEIRS"), h.NOBODY)
    h.make_link("../third", d.host("BBS/OWNED"), h.THIRD)
    h.make_link("nowhere", d.host("BBS/GONE"))
    h.make_link(outside, d.host("BBS/OUTABS"))
    h.make_link("../../outside", d.host("BBS/OUTREL"))
    # File links in an area: owner matching, and not.
    h.make_link("../../big/files/A.TXT", d.host("BBS/MAIL/LINKED.TXT"))
    h.make_link("../../big/files/A.TXT", d.host("BBS/MAIL/THEIRS.TXT"), h.NOBODY)
    h.make_link("../../third/T.TXT", d.host("BBS/MAIL/OWNED.TXT"), h.NOBODY)
    d.fix_times()
    return outside


class links_on_the_drive(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.outside = make_link_board(self.drive)
        self.drive.install_ds()
        self.board = os.path.realpath(self.drive.host("BBS"))

    def names_listed(self, path):
        return {line[:12].rstrip() for line in listing(self.drive, path)}

    def test_a_run_follows_a_link_where_its_owner_may_and_passes_the_rest_over(self):
        outside_before = sorted(os.walk(self.outside))
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 2, run.stderr_bytes())

        # The linked area is listed with what it leads to, and its listing
        # goes behind the link.
        bbs = listing(self.drive, "BBS/DIR")
        self.assertIn(h.entry_line("FILES", mtime=TARGET_TIME), bbs)
        self.assertIn("OWNED", self.names_listed("BBS/DIR"))
        self.assertTrue(os.path.islink(self.drive.host("BBS/FILES")))
        behind = listing(self.drive, "big/files/DIR")
        self.assertIn(" Directory of C:\\BBS\\FILES", behind)
        self.assertIn(h.entry_line("A", "TXT", 5, TARGET_TIME), behind)
        self.assertTrue(os.path.isfile(self.drive.host("third/DIR")))
        # The rest are left out, and nothing is written behind them.
        for name in ["THEIRS", "GONE", "OUTABS", "OUTREL"]:
            self.assertNotIn(name, self.names_listed("BBS/DIR"))
        self.assertEqual(os.listdir(self.drive.host("private")), [])
        self.assertEqual(sorted(os.walk(self.outside)), outside_before)
        # A file link by its target's size where its owner may, else left out.
        mail = listing(self.drive, "BBS/MAIL/DIR")
        self.assertIn(h.entry_line("LINKED", "TXT", 5, TARGET_TIME), mail)
        self.assertNotIn("THEIRS   TXT", self.names_listed("BBS/MAIL/DIR"))
        self.assertNotIn("OWNED    TXT", self.names_listed("BBS/MAIL/DIR"))
        after = self.drive.snapshot()
        self.assertEqual(sorted(set(after) - set(before)),
                         ["BBS/DIR", "BBS/MAIL/DIR", "big/files/DIR", "third/DIR"])

        # Each link of \BBS not followed that could be an area is told, by its
        # host path and why; the dangling one, which DOSBox leaves out too, not.
        names = [n for n in os.listdir(self.board) if n in ("THEIRS", "OUTABS", "OUTREL")]
        why = {"THEIRS": h.LINK_BY_NOBODY, "OUTABS": h.link_out_to(self.outside),
               "OUTREL": h.link_out_to(self.outside)}
        told = ["%s/%s: area passed over: %s" % (self.board, n, why[n]) for n in names]
        self.assertEqual(run.stderr_bytes().decode().splitlines(),
                         ["quendar: " + line for line in told]
                         + ["quendar: 3 listings could not be written"])

    def test_a_dangling_link_is_left_out_in_silence(self):
        for name in ["THEIRS", "OUTABS", "OUTREL"]:
            os.remove(self.drive.host("BBS/" + name))
        run = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 0, run.stderr_bytes())
        self.assertEqual(run.stderr_bytes(), b"")
        self.assertNotIn("GONE", self.names_listed("BBS/DIR"))
        self.assertIn("FILES", self.names_listed("BBS/DIR"))

    def test_check_tells_each_link_left_out_with_its_host_path_and_why(self):
        check = h.run_check(self.drive)
        self.assertEqual(check.status, 2, check.stderr)
        lines = check.stdout.decode().split("\n")
        folders = lines[lines.index("Folders of C:\\BBS") + 1:lines.index("", 1 + lines.index(
            "Folders of C:\\BBS"))]
        self.assertIn("FILES         listed", folders)
        self.assertIn("OWNED         listed", folders)
        for name in ["THEIRS", "OUTABS", "OUTREL"]:
            self.assertIn("%-14spassed over: link not followed, see below" % name, folders)
        self.assertFalse([row for row in folders if row.startswith("GONE")], folders)
        start = lines.index("Links left out of the listings") + 1
        items = []
        for line in lines[start:lines.index("", start)]:
            if line.startswith("        "):
                items[-1] += " " + line.strip()
            else:
                items.append(line)
        mail = os.path.join(self.board, "MAIL")
        by_nobody_third = ("link not followed: owned by nobody (uid 65534), what it leads to by "
                           "uid %d" % h.THIRD)
        self.assertEqual(sorted(items), sorted([
            "%s/THEIRS: %s" % (self.board, h.LINK_BY_NOBODY),
            "%s/GONE: link leads nowhere" % self.board,
            "%s/OUTABS: %s" % (self.board, h.link_out_to(self.outside)),
            "%s/OUTREL: %s" % (self.board, h.link_out_to(self.outside)),
            "%s/THEIRS.TXT: %s" % (mail, h.LINK_BY_NOBODY),
            "%s/OWNED.TXT: %s" % (mail, by_nobody_third),
        ]))
        self.assertEqual(lines[-4:], ["3 areas would be listed, 0 left out, 3 passed over, "
                                      "0 certain to fail",
                                      "0 files DOSBox cannot open",
                                      "6 links left out of the listings", ""])
        for line in lines:
            self.assertLessEqual(len(line), 80, line)


class a_board_found_through_a_link(unittest.TestCase):
    """Without a setting, the board is found above the working directory;
    its BBS may be a link that the drive follows."""

    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.drive.make_folder("real-bbs/MAIL")
        h.make_link("real-bbs", self.drive.host("BBS"))
        self.drive.install_ds()
        self.root = os.path.realpath(self.drive.root)

    def test_a_bbs_link_owned_by_the_board_s_owner_is_the_board(self):
        run = h.run_to_end(self.drive, mode="no_terminal_apart", cwd=self.drive.root,
                           env={"QUENDAR_DRIVE": None, "SUDO_UID": None})
        self.assertEqual(run.status, 0, run.stderr_bytes())
        self.assertTrue(os.path.isfile(self.drive.host("real-bbs/DIR")))
        self.assertTrue(os.path.isfile(self.drive.host("real-bbs/MAIL/DIR")))

    def test_a_bbs_link_another_user_owns_is_refused_and_says_why(self):
        os.lchown(self.drive.host("BBS"), h.NOBODY, h.NOBODY)
        before = self.drive.snapshot()
        run = h.run_to_end(self.drive, mode="no_terminal_apart", cwd=self.drive.root,
                           env={"QUENDAR_DRIVE": None, "SUDO_UID": None})
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr_bytes().decode(),
                         "quendar: the board found at %s is refused: %s/BBS: %s\n"
                         % (self.root, self.root, h.LINK_BY_NOBODY))
        self.assertEqual(self.drive.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
