"""Links out of the drive into the folders the user names (--follow,
QUENDAR_FOLLOW): followed as DOSBox follows them where root or the owner of
what they lead to owns every link on the way, the area's listing written
beneath that folder and nowhere else. Any other link out of the drive is
passed over and told with the setting that would follow it; nothing is
followed out of the drive by default, not even root's link to / or /etc."""

import os
import random
import re
import threading
import unittest

import quendar_harness as h


def make_folder_with_file(path, name="A.TXT", content=b"12345"):
    os.makedirs(path)
    with open(os.path.join(path, name), "wb") as f:
        f.write(content)
    return path


def tree_of(folder):
    """Every entry below folder, for telling that nothing was made there."""
    return sorted((parent, sorted(folders), sorted(files))
                  for parent, folders, files in os.walk(folder))


class follow_test(unittest.TestCase):
    """\\BBS with MAIL and two links out of the drive, as a sysop has them:
    CDROM (absolute) to base/mnt/cdrom/files and FILES (relative, climbing
    out) to base/srv/big/files; base/secret is never to be written."""

    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        d = self.drive
        d.make_folder("BBS/MAIL")
        base = os.path.realpath(d.base)
        self.cdrom = make_folder_with_file(os.path.join(base, "mnt/cdrom/files"))
        self.big = make_folder_with_file(os.path.join(base, "srv/big/files"))
        self.secret = make_folder_with_file(os.path.join(base, "secret"))
        h.make_link(self.cdrom, d.host("BBS/CDROM"))
        h.make_link("../../srv/big/files", d.host("BBS/FILES"))
        d.install_ds()
        self.board = os.path.realpath(d.host("BBS"))

    def run_board(self, args=(), env=None, **options):
        return h.run_to_end(self.drive, mode="no_terminal_apart", args=list(args), env=env,
                            **options)

    def told(self, run):
        return run.stderr_bytes().decode().splitlines()

    def assert_written_behind(self, folder, dos_name):
        with open(os.path.join(folder, "DIR"), "rb") as f:
            lines = h.listing_lines(f.read())
        self.assertIn(" Directory of C:\\BBS\\" + dos_name, lines)
        self.assertTrue(any(re.match(r"A +TXT +5 ", line) for line in lines), lines)

    def remove_listings(self):
        for folder in (self.cdrom, self.big, self.drive.host("BBS"), self.drive.host("BBS/MAIL")):
            if os.path.exists(os.path.join(folder, "DIR")):
                os.remove(os.path.join(folder, "DIR"))

    def test_by_default_a_link_out_is_passed_over_and_told_with_the_setting(self):
        run = self.run_board()
        self.assertEqual(run.status, 2, run.stderr_bytes())
        for name, target in [("CDROM", self.cdrom), ("FILES", self.big)]:
            self.assertIn("quendar: %s/%s: area passed over: %s"
                          % (self.board, name, h.link_out_to(target)), self.told(run))
        self.assertEqual(os.listdir(self.cdrom), ["A.TXT"])
        self.assertEqual(os.listdir(self.big), ["A.TXT"])
        check = h.run_check(self.drive)
        self.assertEqual(check.status, 2)
        text = " ".join(check.stdout.decode().split())
        self.assertIn("%s/CDROM: %s" % (self.board, h.link_out_to(self.cdrom)), text)

    def test_each_setting_follows_the_folders_it_names_and_both_follow_their_union(self):
        parent = os.path.dirname(self.cdrom)
        cases = [
            # args, environment, the folders followed
            (["--follow=" + self.cdrom, "--follow", self.big], None, {"CDROM", "FILES"}),
            ([], {"QUENDAR_FOLLOW": self.cdrom + "::" + self.big + ":"}, {"CDROM", "FILES"}),
            (["--follow=" + self.cdrom], {"QUENDAR_FOLLOW": self.big}, {"CDROM", "FILES"}),
            # Beneath a folder named is followed; the other link is not.
            (["--follow=" + parent + "/"], None, {"CDROM"}),
            ([], {"QUENDAR_FOLLOW": self.big}, {"FILES"}),
        ]
        folders = {"CDROM": self.cdrom, "FILES": self.big}
        for args, env, followed in cases:
            with self.subTest(args=args, env=env):
                self.remove_listings()
                secret_before = tree_of(self.secret)
                run = self.run_board(args, env)
                self.assertEqual(run.status, 0 if len(followed) == 2 else 2, run.stderr_bytes())
                shown = {line[:12].rstrip() for line in
                         h.listing_lines(self.drive.read("BBS/DIR"))}
                for name, folder in folders.items():
                    self.assertEqual(name in shown, name in followed, name)
                    self.assertEqual(os.path.exists(os.path.join(folder, "DIR")),
                                     name in followed, name)
                    if name in followed:
                        self.assert_written_behind(folder, name)
                        self.assertTrue(os.path.islink(self.drive.host("BBS/" + name)))
                    else:
                        self.assertIn("quendar: %s/%s: area passed over: %s"
                                      % (self.board, name, h.link_out_to(folder)), self.told(run))
                self.assertEqual(tree_of(self.secret), secret_before)
                check = h.run_check(self.drive, args=["--check"] + args, env=env)
                self.assertEqual(check.status, run.status, check.stdout)

    def test_a_folder_named_must_be_an_absolute_existing_folder(self):
        missing = os.path.join(self.drive.base, "none")
        a_file = os.path.join(self.cdrom, "A.TXT")
        cases = [
            (["--follow=mnt/cdrom"], None,
             '--follow: the followed folder "mnt/cdrom" is not an absolute path'),
            (["--follow="], None, '--follow: the followed folder "" is not an absolute path'),
            (["--follow"], None, "option '--follow' requires an argument"),
            (["--follow=" + missing], None,
             '--follow: the followed folder "%s" does not exist' % missing),
            ([], {"QUENDAR_FOLLOW": self.cdrom + ":" + a_file},
             'QUENDAR_FOLLOW: the followed folder "%s" is not a folder' % a_file),
            ([], {"QUENDAR_FOLLOW": "cdrom"},
             'QUENDAR_FOLLOW: the followed folder "cdrom" is not an absolute path'),
        ]
        before = self.drive.snapshot()
        for args, env, problem in cases:
            for check in ([], ["--check"]):
                with self.subTest(args=args + check, env=env):
                    run = self.run_board(check + args, env)
                    self.assertEqual(run.status, 1)
                    self.assertEqual(run.stdout_bytes(), b"")
                    # A wrong command line is also sent to the usage.
                    usage = ["Try 'quendar --help'."] if problem.startswith("option") else []
                    self.assertEqual(self.told(run), ["quendar: " + problem] + usage)
                    self.assertEqual(self.drive.ds_calls(), [])
                    self.assertEqual(self.drive.snapshot(), before)
        self.assertEqual(os.listdir(self.cdrom), ["A.TXT"])

    def test_every_link_on_the_way_passes_the_owner_rule(self):
        d = self.drive
        base = os.path.dirname(self.secret)
        third = make_folder_with_file(os.path.join(base, "srv/third"), "T.TXT")
        for path in (third, os.path.join(third, "T.TXT")):
            os.chown(path, h.THIRD, h.THIRD)
        h.make_link(third, d.host("BBS/MINE"), h.THIRD)  # the target's owner's
        h.make_link(third, d.host("BBS/ROOTS"))  # root's, to another user's folder
        h.make_link(self.big, d.host("BBS/THEIRS"), h.NOBODY)  # another user's, to root's
        h.make_link("../../srv/third", d.host("BBS/REL"), h.THIRD)
        run = self.run_board(["--follow=" + os.path.join(base, "srv")])
        self.assertEqual(run.status, 2, run.stderr_bytes())
        shown = {line[:12].rstrip() for line in h.listing_lines(d.read("BBS/DIR"))}
        self.assertEqual(shown & {"MINE", "ROOTS", "THEIRS", "REL", "FILES"},
                         {"MINE", "ROOTS", "REL", "FILES"})
        self.assertTrue(os.path.isfile(os.path.join(third, "DIR")))
        # Told as any link its owner may not make: no hint to follow it.
        self.assertEqual([told for told in self.told(run) if "/THEIRS:" in told],
                         ["quendar: %s/THEIRS: area passed over: %s"
                          % (self.board, h.LINK_BY_NOBODY)])

    def test_a_chain_stays_beneath_the_followed_folder_or_is_refused(self):
        d = self.drive
        base = os.path.dirname(self.secret)
        hop = make_folder_with_file(os.path.join(base, "hop/real"))
        hop = os.path.dirname(hop)
        h.make_link(self.secret, os.path.join(hop, "esc"))  # out of every folder followed
        h.make_link("../secret", os.path.join(hop, "up"))
        h.make_link("real", os.path.join(hop, "in"))
        h.make_link(d.host("BBS/MAIL"), os.path.join(hop, "home"))  # back into the drive
        h.make_link(os.path.join(hop, "esc"), d.host("BBS/ESC"))
        h.make_link(os.path.join(hop, "up"), d.host("BBS/UP"))
        h.make_link(os.path.join(hop, "in"), d.host("BBS/IN"))
        h.make_link(os.path.join(hop, "home"), d.host("BBS/HOME"))
        secret_before = tree_of(self.secret)
        run = self.run_board(["--follow=" + hop, "--follow=" + self.cdrom,
                              "--follow=" + self.big])
        self.assertEqual(run.status, 2, run.stderr_bytes())
        self.assertTrue(os.path.isfile(os.path.join(hop, "real/DIR")))
        self.assertTrue(os.path.isfile(d.host("BBS/MAIL/DIR")))
        self.assertEqual(tree_of(self.secret), secret_before)
        for name in ("esc", "up"):
            line = "%s/%s: area passed over: link not followed: the link %s/%s on its way " \
                   "leads out of the drive to %s (--follow=%s or QUENDAR_FOLLOW would follow " \
                   "it)" % (self.board, name.upper(), hop, name, self.secret, self.secret)
            self.assertIn("quendar: " + line, self.told(run))
        self.assertEqual(len([t for t in self.told(run) if "passed over" in t]), 2,
                         self.told(run))

    def test_root_s_links_to_the_host_s_root_and_etc_lead_no_run_there(self):
        d = self.drive
        h.make_link("/", d.host("BBS/SLASH"))
        h.make_link("/etc", d.host("BBS/ETC"))
        h.make_link("../../../../../../../../../../etc", d.host("BBS/UPETC"))
        etc_before = sorted(os.listdir("/etc"))
        for args in ([], ["--follow=" + self.cdrom]):
            with self.subTest(args=args):
                run = self.run_board(args)
                self.assertEqual(run.status, 2, run.stderr_bytes())
                text = run.stderr_bytes().decode()
                self.assertIn("%s/SLASH: area passed over: %s to /\n" % (self.board, h.LINK_OUT),
                              text)
                self.assertIn("%s/ETC: area passed over: %s"
                              % (self.board, h.link_out_to("/etc")), text)
                self.assertIn("%s/UPETC: area passed over: %s"
                              % (self.board, h.link_out_to("/etc")), text)
                self.assertFalse(os.path.exists("/DIR"))
                self.assertEqual(sorted(os.listdir("/etc")), etc_before)

    def test_a_read_only_target_fails_as_any_read_only_area(self):
        h.mount_read_only(self, self.cdrom)
        run = self.run_board(["--follow=" + self.cdrom, "--follow=" + self.big])
        self.assertEqual(run.status, 2, run.stderr_bytes())
        # Named as the drive names it, through the link.
        self.assertIn("quendar: DIR>DIR in C:\\BBS\\CDROM failed: File creation error (open "
                      "%s/CDROM/DIR: Read-only file system)" % self.board, self.told(run))
        self.assertEqual(os.listdir(self.cdrom), ["A.TXT"])
        self.assert_written_behind(self.big, "FILES")
        check = h.run_check(self.drive, args=["--check", "--follow=" + self.cdrom,
                                              "--follow=" + self.big])
        self.assertEqual(check.status, 2)
        self.assertRegex(check.stdout.decode(), r"CDROM +certain to fail")

    def test_a_target_the_run_cannot_write_fails_as_any_unwritable_area(self):
        h.give_to_nobody(self.drive.base)
        os.chmod(self.drive.base, 0o777)
        os.chmod(self.cdrom, 0o555)
        run = self.run_board(["--follow=" + self.cdrom, "--follow=" + self.big],
                             child_setup=h.become_nobody)
        self.assertEqual(run.status, 2, run.stderr_bytes())
        self.assertIn("quendar: DIR>DIR in C:\\BBS\\CDROM failed: File creation error (open "
                      "%s/CDROM/DIR: Permission denied)" % self.board, self.told(run))
        self.assertEqual(os.listdir(self.cdrom), ["A.TXT"])
        self.assert_written_behind(self.big, "FILES")


# What changes the host: a file made, opened to write, renamed, removed or
# linked; its paths (descriptors shown with theirs by strace -y, and the
# names they are given) are checked.
CHANGE = re.compile(r"^(\d+ +)?(mkdir|rename|unlink|rmdir|link|symlink|creat|open\w*\(.*"
                    r"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC))")


class a_link_swapped_while_runs_start(unittest.TestCase):
    """A thread swaps \\BBS\\CDROM between a followed folder and one that is
    not, as fast as it can, while runs start one after the other: no run
    makes, writes or renames anything outside the drive and the followed
    folder."""

    RUNS = 20

    def test_nothing_is_changed_outside_the_drive_and_the_followed_folder(self):
        d = h.Drive()
        self.addCleanup(d.cleanup)
        d.make_folder("BBS/MAIL")
        d.install_ds()
        base = os.path.realpath(d.base)
        cdrom = make_folder_with_file(os.path.join(base, "cdrom"))
        secret = make_folder_with_file(os.path.join(base, "secret"))
        h.make_link(cdrom, d.host("BBS/CDROM"))
        stop = threading.Event()

        def swap():
            targets = [cdrom, secret, cdrom, "../../secret", cdrom, cdrom + "/../secret"]
            n = 0
            while not stop.wait(random.uniform(0, 0.004)):
                fresh = d.host("BBS/.swap")
                os.symlink(targets[n % len(targets)], fresh)
                os.rename(fresh, d.host("BBS/CDROM"))
                n += 1

        swapper = threading.Thread(target=swap)
        swapper.start()
        allowed = [os.path.realpath(d.root) + "/", cdrom + "/", "/dev/",
                   os.path.join(base, "sanitizer-"), os.path.join(base, "traced-"),
                   d.ds_record, d.ds_started]
        statuses = []
        made_in_followed = False  # a change seen there: the trace shows its paths
        try:
            for _ in range(self.RUNS):
                traced = h.run_traced(d, ["%file", "write", "pwrite64", "writev"],
                                      args=["--follow=" + cdrom], show_paths=True)
                statuses.append(traced.status)
                for line in traced.all_calls:
                    if " = -1 " in line or not CHANGE.match(line):
                        continue
                    paths = re.findall(r"<(/[^>]*)>", line) + re.findall(r'"(/[^"]*)"', line)
                    for path in paths:
                        self.assertTrue(any(path.startswith(p) or path + "/" == p
                                            for p in allowed), line)
                        made_in_followed |= path.startswith(cdrom + "/")
        finally:
            stop.set()
            swapper.join()
        self.assertEqual(set(statuses) - {0, 2}, set(), statuses)
        self.assertEqual(sorted(os.listdir(secret)), ["A.TXT"])
        self.assertIn("DIR", os.listdir(cdrom), "no run followed the link: the race was not run")
        self.assertTrue(made_in_followed)


if __name__ == "__main__":
    unittest.main()
