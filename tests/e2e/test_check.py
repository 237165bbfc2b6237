"""quendar --check: what a run would do on a board, told on standard output
in plain columns, with nothing written, run, locked or drawn; and the run
on the same board, which tells the areas it passes over."""

import hashlib
import os
import shutil
import stat
import unittest

import quendar_harness as h

# The board the checks are about: host folders of \BBS, as a sysop makes them.
AREAS = ["MAIL", "a+b", "semi;c", "v1.2.3", "USERLOGS", "news.old"]

FOLDER_ROWS = [
    "A+B           listed",
    "MAIL          listed",
    "NEWS     OLD  listed",
    'SEMI;C        passed over: holds ";", which DOSBox refuses in a name',
    'USERLOGS      left out: holds "LOG", which names no area',
    'V1.2     3    left out: holds ".", which no area\'s line may hold',
]


def tree_digest(root):
    """Every entry below root with what a change would change: type, mode,
    size, modification and change times, and a file's bytes or a link's
    target. Reading leaves all of it as it was."""
    digest = {}
    for folder, folders, files in os.walk(root):
        for name in [""] + folders + files:
            path = os.path.join(folder, name) if name else folder
            info = os.lstat(path)
            data = (stat.S_IFMT(info.st_mode), info.st_mode, info.st_size, info.st_mtime_ns,
                    info.st_ctime_ns)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    data += (hashlib.sha256(f.read()).hexdigest(),)
            elif stat.S_ISLNK(info.st_mode):
                data += (os.readlink(path),)
            digest[os.path.relpath(path, root)] = data
    return digest


def recorder(path, marker):
    """A host program at path that leaves marker when it starts."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n: > '%s'\n" % marker)
    os.chmod(path, 0o755)


class check_and_run(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        for area in AREAS:
            self.drive.make_folder("BBS/" + area)
        self.drive.make_file("BBS/MAIL/MSG1.TXT", b"hello")
        self.drive.fix_times()

    def test_a_run_lists_what_cd_and_dosbox_enter_and_tells_what_it_passes_over(self):
        self.drive.install_ds()
        run = h.run_to_end(self.drive, mode="no_terminal_apart")
        self.assertEqual(run.status, 2)
        for area in ["MAIL", "a+b", "news.old"]:
            self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)
        for area in ["semi;c", "v1.2.3", "USERLOGS"]:
            self.assertFalse(os.path.exists(self.drive.host("BBS/%s/DIR" % area)), area)
        # The selection's own rules are the board's design: only SEMI;C is told.
        self.assertEqual(
            run.stderr_bytes().decode(),
            'quendar: the area SEMI;C was passed over: it holds ";", which DOSBox refuses in a '
            'name\nquendar: 1 listing could not be written\n')

    def test_check_tells_each_folder_and_changes_nothing_and_starts_nothing(self):
        marker = os.path.join(self.drive.base, "started")
        dosbox = os.path.join(self.drive.base, "dosbox")
        recorder(dosbox, marker)
        root = os.path.realpath(self.drive.root)
        # A DS.COM in \BBS that is a host program, and one that is a DOS
        # program with a DOSBox that would run it: neither starts.
        shows = [("host", ["DS      DS.COM in C:\\BBS, a host program",
                           "        %s/BBS/DS.COM" % root]),
                 ("dos", ["DS      DS.COM in C:\\BBS, a DOS program",
                          "        %s/BBS/DS.COM" % root,
                          "        run by %s" % dosbox])]
        for kind, ds_rows in shows:
            with self.subTest(ds=kind):
                if kind == "host":
                    recorder(self.drive.host("BBS/DS.COM"), marker)
                else:
                    shutil.copy(h.dos_program("SHOW_TAIL"), self.drive.host("BBS/DS.COM"))
                before = tree_digest(self.drive.base)
                check = h.run_check(self.drive, env={"QUENDAR_DOSBOX": dosbox})
                self.assertEqual(tree_digest(self.drive.base), before)
                self.assertFalse(os.path.exists(marker))
                self.assertEqual(check.status, 2, check.stderr)
                self.assertEqual(check.stderr, b"")
                self.assertEqual(check.stdout.decode().split("\n"), [
                    "Drive   C: %s" % root,
                    "        given by QUENDAR_DRIVE"] + ds_rows + [
                    "",
                    "Folders of C:\\BBS"] + FOLDER_ROWS + [
                    "",
                    "3 areas would be listed, 2 left out, 1 passed over, 0 certain to fail",
                    "0 files DOSBox cannot open",
                    ""])

    def test_check_of_a_board_with_nothing_to_tell_ends_with_0(self):
        for area in ["semi;c", "v1.2.3", "USERLOGS"]:
            os.rmdir(self.drive.host("BBS/" + area))
        # Found above the working directory: why it is trusted is a long
        # text, which wraps under its label.
        check = h.run_check(self.drive, cwd=self.drive.host("BBS/MAIL"),
                            env={"QUENDAR_DRIVE": None, "SUDO_UID": "65534"})
        self.assertEqual(check.status, 0, check.stdout)
        lines = check.stdout.decode().split("\n")
        self.assertEqual(lines[0], "Drive   C: " + os.path.realpath(self.drive.root))
        trust = " ".join(line[8:] for line in lines[1:lines.index("", 1)]
                         if line.startswith("        "))
        self.assertTrue(trust.startswith("found above the working directory; it and its BBS are "
                                         "owned by "), trust)
        self.assertIn('DS      none in C:\\BBS or on PATH: a run shows "Bad command or file name"',
                      lines)
        self.assertEqual(lines[-3:-1], ["3 areas would be listed, 0 left out, 0 passed over, "
                                        "0 certain to fail", "0 files DOSBox cannot open"])
        for line in lines:
            self.assertLessEqual(len(line), 80, line)

    def test_check_names_the_files_dosbox_cannot_open_a_few_an_area(self):
        names = ["x%02d;y" % n for n in range(12)] + ["a.b.c", "ok.txt"]
        for name in names:
            self.drive.make_file("BBS/MAIL/" + name)
        self.drive.make_file(b"BBS/news.old/caf\xc3\xa9.txt".decode(errors="surrogateescape"))
        check = h.run_check(self.drive, env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(check.status, 2)
        text = check.stdout.decode()
        files = text[text.index("Files DOSBox cannot open"):].split("\n")
        # The listing's order: by the DOS name's bytes.
        self.assertEqual(files[:15], [
            "Files DOSBox cannot open: it refuses a part of their names",
            "area          listed as     refused       host name",
            "MAIL          A.B.C         a second dot  a.b.c"] + [
            'MAIL          X%02d;Y         ";"           x%02d;y' % (n, n) for n in range(9)] + [
            "MAIL          and 3 more files",
            # The listing's bytes C3h A9h are the glyphs of code page 437.
            "NEWS     OLD  CAF\u251c\u2310.TXT     the byte C3h  caf\u00e9.txt",
            ""])
        self.assertEqual(files[-3:-1], ["3 areas would be listed, 2 left out, 1 passed over, "
                                        "0 certain to fail", "14 files DOSBox cannot open"])

    def test_check_takes_no_lock_and_runs_beside_a_run(self):
        self.drive.install_ds(seconds=2)
        run = h.Run(self.drive)
        self.addCleanup(run.close)
        run.wait_for_file(self.drive.ds_started)
        check = h.run_check(self.drive)
        self.assertEqual(check.status, 2, check.stderr)
        self.assertIn(b"\nMAIL          listed\n", check.stdout)
        self.assertEqual(run.wait_exit(), 2)

    def test_check_in_a_terminal_draws_no_screen(self):
        run = h.run_to_end(self.drive, args=["--check"])
        self.assertEqual(run.status, 2)
        self.assertEqual(run.clear_count(), 0)
        self.assertNotIn(b"\x1b", run.raw)
        self.assertEqual(run.termios_after, run.termios_before)
        screen = run.final_screen()
        self.assertEqual(screen.row_text(8), "NEWS     OLD  listed".ljust(80))
        # Plain text in the terminal's own colours, not the screens' palette.
        self.assertEqual({screen.cell(8, column)[1:] for column in range(1, 81)},
                         {(h.LIGHT_GREY, 0, False)})

    def test_check_that_cannot_be_written_or_has_no_board_ends_with_1(self):
        with open("/dev/full", "wb") as full:
            lost = h.run_check(self.drive, stdout=full)
        self.assertEqual(lost.status, 1)
        self.assertEqual(lost.stderr, b"quendar: write error: No space left on device\n")
        # A reader that went away (as "quendar --check | head -0"): no death by SIGPIPE.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            unread = h.run_check(self.drive, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(unread.status, 1)
        self.assertEqual(unread.stderr, b"quendar: write error: Broken pipe\n")
        shutil.rmtree(self.drive.host("BBS"))
        check = h.run_check(self.drive)
        self.assertEqual(check.status, 1)
        self.assertEqual(check.stdout, b"")
        self.assertEqual(check.stderr.decode(), "quendar: the drive %s holds no folder BBS\n"
                         % os.path.realpath(self.drive.root))


if __name__ == "__main__":
    unittest.main()
