"""What quendar --check says the board's DOSBox cannot reach, held against
the real DOSBox (Debian's dosbox): a small DOS program asks DOS, through
INT 21h as a board's own programs do, to open every file and enter every
folder by the name our listings show, and the names it is refused must be
exactly those the check tells (files it cannot open, folders passed over),
over every punctuation byte Linux allows in a name, every byte from 80h,
and names with several dots."""

import os
import shutil
import string
import tempfile
import unittest

import quendar_harness as h

# "/" no name holds; "." has names of its own below.
PUNCTUATION = [c.encode() for c in string.punctuation if c not in "/."]
HIGH_BYTES = [bytes([b]) for b in range(0x80, 0x100)]
# A folder's name is "D" and the byte; a file's "A", the byte, "B".
FILE_NAMES = [b"A" + c + b"B" for c in PUNCTUATION + HIGH_BYTES] + [
    b"A.B.C", b"X.Y.Z", b"AB.C.D", b"A..B", b"A.B", b"ABCDEFGH.XYZ"]
FOLDER_NAMES = [b"D" + c for c in PUNCTUATION + HIGH_BYTES]
# The check shows the first ten refused files of an area by name.
FILES_PER_AREA = 10
COLUMN = 14


def area_of(index):
    return b"F%02d" % (index // FILES_PER_AREA)


def shown(dos_name):
    """A DOS name as the check shows it in a UTF-8 locale: code page 437."""
    return dos_name.decode("cp437")


class dosbox_reach(h.SharedDriveTest):
    @classmethod
    def make_fixture(cls):
        h.require_dosbox()
        bbs = os.fsencode(cls.drive.make_folder("BBS"))
        for index, name in enumerate(FILE_NAMES):
            os.makedirs(os.path.join(bbs, area_of(index)), exist_ok=True)
            with open(os.path.join(bbs, area_of(index), name), "wb") as f:
                f.write(b"x")
        for name in FOLDER_NAMES:
            os.mkdir(os.path.join(bbs, name))
        cls.check = h.run_check(cls.drive, env={"LC_ALL": "C.UTF-8"})
        cls.refused = cls.ask_dosbox()

    @classmethod
    def ask_dosbox(cls):
        """The names DOSBox refused, as ("F", area, name) and ("D", name)."""
        asked = [(b"F", area_of(i), name) for i, name in enumerate(FILE_NAMES)]
        asked += [(b"D", name) for name in FOLDER_NAMES]
        lines = [b"F C:\\BBS\\" + a[1] + b"\\" + a[2].upper() if a[0] == b"F"
                 else b"D C:\\BBS\\" + a[1].upper() for a in asked]
        with tempfile.TemporaryDirectory(prefix="quendar-dosbox-") as base:
            capture = os.path.join(base, "capture")
            os.mkdir(capture)
            shutil.copy(h.dos_program("OPEN_NAMES"), os.path.join(capture, "ASK.COM"))
            with open(os.path.join(capture, "NAMES.TXT"), "wb") as f:
                f.write(b"".join(line + b"\r\n" for line in lines))
            h.run_dosbox(cls.drive.root, capture, ["ASK.COM"], base)
            with open(os.path.join(capture, "RESULT.TXT"), "rb") as f:
                answers = f.read().split(b"\r\n")
        if len(answers) < len(asked):
            raise AssertionError("DOSBox answered %d of %d names" % (len(answers), len(asked)))
        return {tuple(a) for a, answer in zip(asked, answers) if answer.startswith(b"N")}

    def section(self, heading):
        """The rows of the check's section under heading, up to a blank line."""
        lines = self.check.stdout.decode().split("\n")
        start = next(i for i, line in enumerate(lines) if line.startswith(heading)) + 1
        end = lines.index("", start)
        return lines[start:end]

    def test_check_tells_exactly_the_files_dosbox_cannot_open(self):
        told = {(row[:COLUMN].rstrip(), row[COLUMN:2 * COLUMN].rstrip())
                for row in self.section("Files DOSBox cannot open")[1:]}
        refused = {(shown(area), shown(name.upper()))
                   for kind, *rest in self.refused if kind == b"F" for area, name in [rest]}
        self.assertTrue(refused, "DOSBox found every name: the fixture shows nothing")
        self.assertEqual(sorted(told - refused), [], "told, but DOSBox opens them")
        self.assertEqual(sorted(refused - told), [], "DOSBox cannot open them, but not told")

    def test_check_passes_over_exactly_the_folders_dosbox_cannot_enter(self):
        rows = self.section("Folders of C:\\BBS")
        passed_over = {row[:COLUMN].rstrip() for row in rows if "passed over" in row}
        listed = {row[:COLUMN].rstrip() for row in rows if row.endswith(" listed")}
        refused = {shown(rest[0].upper()) for kind, *rest in self.refused if kind == b"D"}
        self.assertEqual(sorted(passed_over - refused), [], "passed over, but DOSBox enters them")
        self.assertEqual(sorted(refused - passed_over), [], "DOSBox cannot enter them, but listed")
        self.assertEqual(len(listed) + len(passed_over), len(FOLDER_NAMES) +
                         len({area_of(i) for i in range(len(FILE_NAMES))}))


if __name__ == "__main__":
    unittest.main()
