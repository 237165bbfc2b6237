"""--check and a run on the same boards: for every folder of \\BBS the
check's verdict is what the run then does (listing written, told, or
silent), the check's status is the run's, and where the listing of \\BBS
itself ends the run the check gives the report line it ends with. On the
hostile boards the check creates, writes or changes nothing."""

import os
import re
import shutil
import stat
import unittest

import quendar_harness as h
import test_special_files

# Every board holds these; USERLOGS and CATALOG are left out by design.
COMMON_AREAS = ["MAIL", "NEWS", "USERLOGS", "CATALOG"]


# Each board: what is done to the common one, and who runs check and run.
def folder_dir(d):
    d.make_folder("BBS/DIR")


def fifo_dir(d):
    os.mkfifo(d.host("BBS/DIR"))


def board_unwritable(d):
    os.chmod(d.host("BBS"), 0o555)


def stale_listing(d):
    """The old listing names NEWS, now gone, and not NEWER, made since."""
    shutil.rmtree(d.host("BBS/NEWS"))
    d.make_folder("BBS/NEWER")
    board_unwritable(d)


def area_dir_folder(d):
    d.make_folder("BBS/MAIL/DIR")


def area_dir_special(d):
    test_special_files.make_special(d.host("BBS/MAIL/DIR"), "fifo")
    test_special_files.make_special(d.host("BBS/NEWS/DIR"), "device")
    d.make_folder("BBS/SOCK")
    test_special_files.make_special(d.host("BBS/SOCK/DIR"), "socket")


def area_unreadable(d):
    os.chmod(d.host("BBS/MAIL"), 0o333)
    d.make_folder("BBS/SHUT")
    os.chmod(d.host("BBS/SHUT"), 0o000)


def area_unwritable(d):
    os.chmod(d.host("BBS/MAIL"), 0o555)


def every_kind(d):
    d.make_folder("BBS/semi;c")
    d.make_folder("BBS/v1.2")
    d.make_folder("BBS/FOLDIR/DIR")
    os.mkfifo(d.host("BBS/NEWS/DIR"))
    os.chmod(d.host("BBS/MAIL"), 0o555)
    d.make_file("BBS/OPEN/x;y")


def followed_links(d, writable=True):
    """CDROM and FILES, links out of the drive into folders QUENDAR_FOLLOW
    names (CDROM's one the run cannot write unless writable), and OUT, one
    that leads out elsewhere."""
    for name in ("cdrom", "files", "elsewhere"):
        os.makedirs(os.path.join(d.base, name))
    os.symlink(os.path.join(d.base, "cdrom"), d.host("BBS/CDROM"))
    os.symlink("../../files", d.host("BBS/FILES"))
    os.symlink(os.path.join(d.base, "elsewhere"), d.host("BBS/OUT"))
    if not writable:
        os.chmod(os.path.join(d.base, "cdrom"), 0o555)
    d.env = {"QUENDAR_FOLLOW": os.path.join(d.base, "cdrom") + ":" + os.path.join(d.base, "files")}
    # The verdicts the board is made for: the links followed, one of them
    # into a folder the run cannot write.
    d.verdicts = {"CDROM": "listed" if writable else "certain to fail", "FILES": "listed",
                  "OUT": "passed over"}


def followed_unwritable(d):
    followed_links(d, writable=False)


BOARDS = [
    # name, setup, an earlier run's listings there, run as nobody, \BBS mounted read-only
    ("healthy", None, False, False, False),
    ("healthy as nobody", None, False, True, False),
    ("folder DIR in BBS", folder_dir, False, False, False),
    ("FIFO DIR in BBS", fifo_dir, False, False, False),
    ("BBS unwritable", board_unwritable, False, True, False),
    ("BBS unwritable, old DIR", board_unwritable, True, True, False),
    ("BBS unwritable, stale old DIR", stale_listing, True, True, False),
    ("BBS read-only mount", None, False, False, True),
    ("BBS read-only mount, old DIR", None, True, False, True),
    ("area DIR a folder", area_dir_folder, False, False, False),
    ("area DIR FIFO, device, socket", area_dir_special, False, False, False),
    ("area unreadable", area_unreadable, False, True, False),
    ("area unwritable", area_unwritable, False, True, False),
    ("every kind", every_kind, False, True, False),
    ("links into followed folders", followed_links, False, False, False),
    ("a followed folder unwritable", followed_unwritable, False, True, False),
]

KINDS = ["listed", "left out", "passed over", "certain to fail"]


def read_check(text):
    """From a check's text: {shown name: kind}, the listing of \\BBS's
    lines (joined, blanks folded) or None, and the closing counts."""
    lines = text.split("\n")
    folders = {}
    start = lines.index("Folders of C:\\BBS") + 1
    for row in lines[start:lines.index("", start)]:
        name, verdict = row[:14].rstrip(), row[14:]
        kind = verdict.split(":")[0]
        assert kind in KINDS, row
        folders[name] = kind
    listing = None
    if "Listing" in [line[:8].rstrip() for line in lines]:
        first = [line[:8].rstrip() for line in lines].index("Listing")
        item = [lines[first][8:]]
        for line in lines[first + 1:]:
            if not line.startswith("        "):
                break
            item.append(line[8:])
        listing = " ".join(" ".join(item).split())
    counts = re.search(r"(\d+) areas? would be listed, (\d+) left out, (\d+) passed over, "
                       r"(\d+) certain to fail\n(\d+) files? DOSBox", text)
    return folders, listing, [int(n) for n in counts.groups()] if counts else None


def listing_states(d):
    """{folder of BBS: what its DIR is now}: kind, inode and time stamp."""
    states = {}
    for name in os.listdir(d.host("BBS")) + [""]:
        folder = d.host("BBS/" + name)
        if not os.path.isdir(folder):
            continue
        try:
            info = os.lstat(os.path.join(folder, "DIR"))
            states[name] = (stat.S_IFMT(info.st_mode), info.st_ino, info.st_mtime_ns)
        except OSError:
            states[name] = None
    return states


def written(before, after):
    """The folders whose DIR a run wrote anew: a regular file not there before."""
    return {name for name, state in after.items()
            if state is not None and stat.S_ISREG(state[0]) and state != before.get(name)}


# What a check may not do: make, remove, rename, change or write a file.
CHANGES = re.compile(r"^(\d+ +)?(mkdir|rename|unlink|rmdir|link|symlink|chmod|fchmod|chown|fchown|"
                     r"lchown|truncate|ftruncate|utime|mknod|creat)\w*\(")
OPEN_TO_WRITE = re.compile(r"^(\d+ +)?open\w*\(.*(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC)")
WRITE = re.compile(r"^(\d+ +)?p?write\w*\((\d+),")


class check_agrees_with_run(unittest.TestCase):
    def make_board(self, setup, earlier_run, as_nobody, read_only):
        d = h.Drive()
        self.addCleanup(d.cleanup)
        for area in COMMON_AREAS:
            d.make_folder("BBS/" + area)
        d.make_file("BBS/MAIL/MSG1.TXT", b"hello")
        if earlier_run:
            self.assertEqual(h.run_to_end(d, mode="no_terminal_apart").status, 0)
        if setup is not None:
            setup(d)
        if as_nobody:
            # nobody's board, which nobody reaches; its sanitizers write beside it.
            h.give_to_nobody(d.base)
            os.chmod(d.base, 0o777)
        if read_only:
            h.mount_read_only(self, d.host("BBS"))
        return d

    def compare(self, d, as_nobody):
        setup = h.become_nobody if as_nobody else None
        before = listing_states(d)
        # What the board's setup asks of the environment (the folders followed).
        env = getattr(d, "env", None)
        check = h.run_check(d, child_setup=setup, env=env)
        self.assertEqual(listing_states(d), before, "the check changed a DIR")
        folders, listing, counts = read_check(check.stdout.decode())
        for name, kind in getattr(d, "verdicts", {}).items():
            self.assertEqual(folders.get(name), kind, check.stdout.decode())
        run = h.run_to_end(d, mode="no_terminal_apart", child_setup=setup, env=env)
        stderr = run.stderr_bytes().decode()
        self.assertEqual(check.status, run.status, "check:\n%s\nrun:\n%s"
                         % (check.stdout.decode(), stderr))
        self.assertEqual(counts[:4] if counts else None,
                         [list(folders.values()).count(kind) for kind in KINDS])
        anew = written(before, listing_states(d))
        error_ended = run.status not in (0, 2)
        if listing is not None and error_ended:
            # The report line the check foretold is the one the run ended with.
            told = re.search(r"a run ends with error (\d+): (.*)", listing)
            self.assertIsNotNone(told, listing)
            self.assertEqual(int(told.group(1)), run.status)
            # Last of all, after the listings not written before it.
            report = [line for line in stderr.split("\n") if line.startswith("quendar: ")]
            self.assertTrue(" ".join(report[-1].split()).startswith("quendar: " + told.group(2)),
                            "%r\n%r" % (told.group(2), stderr))
            self.assertEqual(anew, set(), "a run that ends at the listing of \\BBS lists no area")
            return
        self.assertFalse(error_ended, stderr)
        self.assertEqual("" in anew, listing is None, "the listing of \\BBS: " + str(listing))
        # The folders there, and those the listing the pass reads names.
        host_names = {}
        for host_name in os.listdir(d.host("BBS")):
            base, _, extension = host_name.upper().partition(".")
            if os.path.isdir(d.host("BBS/" + host_name)) and host_name != "DIR":
                host_names[base.ljust(9) + extension if extension else base] = host_name
        for shown in sorted(set(host_names) | set(folders)):
            host_name, kind = host_names.get(shown), folders.get(shown)
            if host_name is None:
                self.assertEqual(kind, "certain to fail", shown)
            with self.subTest(folder=shown, verdict=kind):
                self.assertEqual(host_name in anew, kind == "listed", stderr)
                # An area passed over by its name, or a link not followed.
                passed_over = re.search(r"(the area %s was passed over|/BBS/%s: area passed over)"
                                        % (re.escape(shown), re.escape(shown)), stderr)
                # Its listing's own failure, or that of the change into it,
                # which another folder's listing may follow.
                failed = re.search(r"(DIR>DIR in C:\\BBS\\%s failed|CD\\BBS\\%s in \S+ failed)"
                                   % (re.escape(shown), re.escape(shown)), stderr)
                if kind == "passed over":
                    self.assertIsNotNone(passed_over, stderr)
                    self.assertIsNone(failed, stderr)
                if kind in ("listed", "left out", None):
                    self.assertIsNone(passed_over, stderr)
                    self.assertIsNone(failed, stderr)
        # Each listing not written, the run counts; the check foretold each.
        unwritten = re.search(r"quendar: (\d+) listings? could not be written", stderr)
        self.assertEqual(int(unwritten.group(1)) if unwritten else 0,
                         counts[2] + counts[3] + (listing is not None))

    def test_check_and_run_agree_on_every_board(self):
        for name, setup, earlier_run, as_nobody, read_only in BOARDS:
            with self.subTest(board=name):
                d = self.make_board(setup, earlier_run, as_nobody, read_only)
                self.compare(d, as_nobody)

    def test_check_changes_nothing_on_hostile_boards(self):
        for name, setup, earlier_run, as_nobody, read_only in BOARDS:
            if setup is None and not read_only:
                continue
            with self.subTest(board=name):
                d = self.make_board(setup, earlier_run, as_nobody, read_only)
                traced = h.run_traced(d, ["%file", "write", "pwrite64", "writev", "ftruncate",
                                          "fchmod", "fchown"], args=["--check"],
                                      user="nobody" if as_nobody else None,
                                      env=getattr(d, "env", None))
                self.assertIn(b"Folders of C:\\BBS", traced.stdout, traced.stderr)
                # A call that failed changed nothing (mkdir of an existing TMPDIR).
                calls = [line for line in traced.all_calls
                         if not line.startswith("+++") and " = -1 " not in line]
                self.assertTrue(any("faccessat" in line for line in traced.all_calls),
                                traced.all_calls[:20])
                for line in calls:
                    self.assertIsNone(CHANGES.match(line), line)
                    self.assertIsNone(OPEN_TO_WRITE.match(line), line)
                    write = WRITE.match(line)
                    if write:
                        self.assertIn(write.group(2), ("1", "2"), line)


if __name__ == "__main__":
    unittest.main()
