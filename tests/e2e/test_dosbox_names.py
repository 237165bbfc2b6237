"""The names in our listings held against the real DOSBox (Debian's dosbox):
folders of awkward host names on one drive, each area's DIR written by a run
of quendar, and DOSBox's own DIR of the same folder, run headless. The board
asks DOSBox for the names our listing shows, so every entry must agree in
name, extension, size, folder or not, and order; where two entries share a
name, both show the file DOSBox finds under it. Hidden host names, which
DOSBox shows and our listings leave out, are the one difference allowed.

Each fixture entry is told apart by what no name rule touches: file i of an
area has i + 1 bytes, and every entry's time of day is 01:00 plus i minutes
(folders show no size). Both sides read the same folders, so whatever order
the build's file system lists them in, both see the same one.
"""

import difflib
import os
import random
import re
import string
import tempfile
import unittest

import quendar_harness as h

# 01:00 UTC on the day of the harness's fixed time; entry i is i minutes on.
BASE_TIME = h.FIXED_TIME - h.FIXED_TIME % 86400 + 3600

# Punctuation Linux allows in a name ("/" never, "." has fixtures of its own).
PUNCTUATION = [c for c in string.punctuation if c not in "/."]

# Each area's fixture: (host name, True for a folder), in creation order.
FILE, FOLDER = False, True
FIXTURES = {
    "AREA1": [(name, FILE) for name in [
        # Several dots, trailing dots, and names whose dot sorts against a
        # neighbour's "-" or "!" (bytes below ".").
        "file.tar.gz", "file.tgz", "x.y.z", "v1.2.3.zip", "a..b", "abcdefgh.y.z", "abc.",
        "x.abcd.", "x.abcd", "abcd.e.", "a.b", "a-c", "a!b", "ab", "a.b.c.d.e", "ab.cd.ef",
        # A name ending in a dot is looked up without it: "q.." (Q.) finds
        # nothing, "n.." finds the N of "n.".
        "toolongname.a.b", "n.", "q..", "n..", "long.extension"]],
    "AREA2": [(name, FILE) for name in [
        # Blanks before, inside and after the name, and nothing but blanks.
        " lead.txt", "in side.txt", "trail .txt", "ext.t t", "trail.txt ", "   ", " ",
        "a b", "ab", "two  blanks", "blank. ext", "x y.z w", "sp ace.dot.ted"]],
    "AREA3": [("a%sb.txt" % c, FILE) for c in PUNCTUATION] +
             [("e.a%s" % c, FILE) for c in PUNCTUATION] +
             [("%s" % c, FILE) for c in "!#$+;,=[]~"],
    "AREA4": [(name, FILE) for name in [
        # UTF-8: bytes from 80h, which no ASCII case rule changes.
        "caf\u00e9.txt", "CAF\u00c9.TXT", "na\u00efve.doc", "\u65e5\u672c\u8a9e.txt",
        "\u00c4.TXT", "\u00e4.txt", "r\u00e9sum\u00e9 final.doc", "\u00df", "\u20acuro.txt",
        "x.\u00e9", "m\u00fcnchen-long-name.txt", "\u00e9\u00e9\u00e9\u00e9\u00e9.\u00e9\u00e9"]],
    "AREA5": [(name, FILE) for name in [
        # Case twins: the first the host lists keeps the name.
        "readme.txt", "README.TXT", "ReadMe.txt", "Makefile", "makefile", "MAKEFILE",
        "LongName.Txt", "longname.txt", "LONGNAME.TXT", "longnamelonger.txt"]],
    # AREA6: ~N host names beside their long twins, made below.
    "AREA7": [("numberedfile%03d.txt" % n, FILE) for n in range(1, 106)] +
             [("tenfile%02d" % n, FILE) for n in range(1, 13)],
    "AREA8": [(name, FOLDER) for name in [
        "long folder name", "x.y.z", "abc.", "Folder.With.Dots", "a+b", "caf\u00e9",
        ".config", ".abcdefghij", "FOLDER~1", "folderlongname", "readme.txt", "a b",
        "sharedstem2", "!old", "+x", "-y"]] +
             [("manyfolders%02d" % n, FOLDER) for n in range(1, 13)] +
             [(name, FILE) for name in ["README.TXT", "sharedstem1.txt", "x.y.w"]],
    "AREA9": [(name, FILE) for name in [
        # Names that clash once shortened, and hidden names, which DOSBox
        # shows and which take alias numbers as any other.
        "longfilename.txt", "longfilenames.txt", "longfilename.text", "longfil.txt",
        "x.abcf", "x.abce", "x.abc", "aaaa.bbbb", "aaaa.bbbc", "aaaaaaaa.bbbb",
        ".profile", "profile", "profilename", ".abcdefghij", "abcdefghijk",
        ".hidden.txt", "hidden.txt", "hiddenfile.txt", ".x", "..y.z", "y.z"]],
}

TWIN_AREA = "AREA6"
TWIN_STEMS = ["abcdefghij", "bcdefghijk", "cdefghijkl", "defghijklm", "efghijklmn",
              "fghijklmno", "ghijklmnop", "hijklmnopq", "ijklmnopqr", "jklmnopqrs",
              "klmnopqrst", "lmnopqrstu", "mnopqrstuv", "nopqrstuvw", "opqrstuvwx",
              "pqrstuvwxy"]


def twin_pair(stem):
    """An 8.3 host name that looks like an alias, and the long name whose
    alias it is."""
    return stem[:6].upper() + "~1.TXT", stem + ".txt"


def setUpModule():
    h.require_dosbox()


def entry_time(index):
    return BASE_TIME + 60 * index


def minute_of_day(seconds):
    return seconds % 86400 // 60


def make_area_fixture(drive, area, entries):
    for index, (name, is_folder) in enumerate(entries):
        path = "BBS/%s/%s" % (area, name)
        if is_folder:
            drive.make_folder(path, mtime=entry_time(index))
        else:
            drive.make_file(path, b"x" * (index + 1), mtime=entry_time(index))


def make_twin_fixture(drive):
    """Pairs of an alias-like 8.3 name and its long twin, made in alternate
    order until the host lists at least one pair each way round (the order
    decides which of the two keeps the name). Returns the entries."""
    drive.make_folder("BBS/" + TWIN_AREA)
    entries = []
    folder = drive.host("BBS/" + TWIN_AREA)
    for number, stem in enumerate(TWIN_STEMS):
        short, long_name = twin_pair(stem)
        pair = [(short, FILE), (long_name, FILE)]
        for name, is_folder in pair if number % 2 == 0 else pair[::-1]:
            index = len(entries)
            entries.append((name, is_folder))
            drive.make_file("BBS/%s/%s" % (TWIN_AREA, name), b"x" * (index + 1),
                            mtime=entry_time(index))
        if number >= 1 and len({short_listed_first(os.listdir(folder), s)
                                for s in TWIN_STEMS[:number + 1]}) == 2:
            return entries
    raise AssertionError("the host lists every ~1 name on the same side of its twin: %s"
                         % os.listdir(folder))


def short_listed_first(listed, stem):
    short, long_name = twin_pair(stem)
    return listed.index(short) < listed.index(long_name)


# --- reading listings -----------------------------------------------------

ENTRY_TIME = re.compile(r"(\d\d?):(\d\d)([ap]?)$")


def parse_listing(data):
    """The entry lines of a DIR listing, ours or DOSBox's, as dicts of
    name, extension, folder, size (None for a folder), minute (of the day)
    and the line itself. A name longer than eight (DOSBox shows ABCDEFGH.Y Z)
    shifts the rest of its line."""
    entries = []
    for line in data.decode("latin-1").split("\r\n"):
        if not line or line.startswith(" ") or not ENTRY_TIME.search(line):
            continue  # header, summary
        name = line.split(" ")[0]
        width = max(8, len(name))
        extension = line[width + 1:width + 4].rstrip()
        fields = line[width + 4:].split()
        hour, minute, half = ENTRY_TIME.search(line).groups()
        hour = int(hour)
        if half:
            hour = hour % 12 + (12 if half == "p" else 0)
        folder = bool(fields) and fields[0] == "<DIR>"
        size = None if folder or not fields else int(fields[0].replace(",", ""))
        entries.append(dict(name=name, extension=extension, folder=folder, size=size,
                            minute=hour * 60 + int(minute), line=line))
    return entries


def shown(entry):
    """An entry as the comparison reads it."""
    if entry is None:
        return "(none)"
    size = "<DIR>" if entry["folder"] else entry["size"]
    return "%r %r %s" % (entry["name"], entry["extension"], size)


def listed_entries(data):
    return [e for e in parse_listing(data)
            if (e["name"], e["extension"]) not in ((".", ""), ("..", ""), ("DIR", ""))]


# --- the runs -------------------------------------------------------------

def run_dosbox(drive, areas, base):
    """DOSBox's DIR of each area, as {area: bytes}."""
    capture = os.path.join(base, "capture")
    os.mkdir(capture)
    batch = ["@ECHO OFF"]
    for number, area in enumerate(areas, 1):
        batch += ["CD \\BBS\\" + area, "DIR > Q:\\%d.TXT" % number]
    with open(os.path.join(capture, "RUN.BAT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in batch).encode())
    h.run_dosbox(drive.root, capture, ["C:", "CALL Q:\\RUN.BAT"], base)
    listings = {}
    for number, area in enumerate(areas, 1):
        with open(os.path.join(capture, "%d.TXT" % number), "rb") as f:
            listings[area] = f.read()
    return listings


# --- random name sets -----------------------------------------------------

# Few letters, so that names clash once shortened; the blank, "~", "-" and
# "_" and the dot, which the alias rules treat each in their own way.
RANDOM_ALPHABET = "aAbB12" + " ~-_." * 2
RANDOM_AREA_NAMES = 60


def random_names(seed, count=RANDOM_AREA_NAMES):
    """count distinct host names drawn from RANDOM_ALPHABET by a generator
    seeded with seed, about one in eight starting with a dot."""
    generator = random.Random(seed)
    names = []
    while len(names) < count:
        name = "".join(generator.choice(RANDOM_ALPHABET)
                       for _ in range(generator.randint(1, 13)))
        if generator.random() < 0.125:
            name = "." + name
        if name not in (".", "..") and name not in names:
            names.append(name)
    return names


def random_fixtures(seeds, count=RANDOM_AREA_NAMES):
    return {"R%d" % seed: [(name, FILE) for name in random_names(seed, count)] for seed in seeds}


def tmpfs_folder():
    """/dev/shm when it is a tmpfs, which lists a folder's newest entry
    first, so that a fixture's creation order decides the host order."""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[1] == "/dev/shm" and fields[2] == "tmpfs":
                return "/dev/shm"
    raise RuntimeError("no tmpfs at /dev/shm to hold fixtures in a known host order")


# --- the comparison -------------------------------------------------------

class dosbox_comparison:
    """Every area of fixtures() listed by quendar and by DOSBox's own DIR;
    a test class takes it with h.SharedDriveTest."""

    @classmethod
    def fixtures(cls):
        raise NotImplementedError

    @classmethod
    def make_fixture(cls):
        cls.areas_made = dict(cls.fixtures())
        cls.drive.make_folder("BBS")
        for area, entries in cls.areas_made.items():
            cls.drive.make_folder("BBS/" + area)
            make_area_fixture(cls.drive, area, entries)
        cls.make_more_fixtures()
        cls.drive.fix_times()
        cls.areas = sorted(cls.areas_made)
        run = h.run_to_end(cls.drive, mode="no_terminal",
                           env={"HOME": cls.drive.base, "TMPDIR": cls.drive.base})
        if run.status != 0:
            raise AssertionError("quendar ended with status %s:\n%s"
                                 % (run.status, run.stdout_bytes().decode("latin-1")))
        cls.ours = {area: cls.drive.read("BBS/%s/DIR" % area) for area in cls.areas}
        with tempfile.TemporaryDirectory(prefix="quendar-dosbox-") as base:
            cls.dosbox = run_dosbox(cls.drive, cls.areas, base)

    @classmethod
    def make_more_fixtures(cls):
        """Areas whose entries are made another way than make_area_fixture's."""

    def host_name_of(self, area, entry):
        """The host name whose data an entry shows: a file's size or a
        folder's time tells it; None when neither does."""
        for index, (name, is_folder) in enumerate(self.areas_made[area]):
            if is_folder != entry["folder"]:
                continue
            if (entry["minute"] == minute_of_day(entry_time(index)) if is_folder
                    else entry["size"] == index + 1):
                return name
        return None

    def compared(self, area, entries):
        """Entries as the comparison reads them, each with the host name it
        shows, those that show a hidden host name left out: DOSBox shows
        them, our listings do not."""
        rows = []
        for entry in entries:
            host = self.host_name_of(area, entry)
            # A DOS name starts with a dot only where its host name does
            # ("...." is "...", which DOSBox shows as a folder). One that
            # ends in two dots ("b..." is B..) no program opens: DOSBox's
            # DIR shows it with one, with the data of the host file named
            # so, and our listings leave it out.
            if (entry["name"].startswith(".") or entry["name"].endswith(".")
                    or (host is not None and host.startswith("."))):
                continue
            row = ("%s %r" % (shown(entry), host), shown(entry))
            # A hidden host name DOSBox gives the name of a listed one shows
            # the listed one's data in DOSBox's DIR, a second line alike.
            if not rows or rows[-1][1] != row[1]:
                rows.append(row)
        return rows

    def test_each_area_lists_every_entry_as_dosbox_shows_it(self):
        for area in self.areas:
            with self.subTest(area=area):
                ours = self.compared(area, listed_entries(self.ours[area]))
                theirs = self.compared(area, listed_entries(self.dosbox[area]))
                hidden = [e for e in listed_entries(self.ours[area])
                          if e["name"].startswith(".")
                          or (self.host_name_of(area, e) or "x").startswith(".")]
                self.assertEqual(hidden, [], "%s: hidden host names listed" % area)
                # Entry by entry, in order: name, extension, size or <DIR>.
                # Two entries DOSBox names alike both show the file DOSBox
                # finds under the name, so the sizes say that too.
                if [row[1] for row in ours] != [row[1] for row in theirs]:
                    host_order = os.listdir(self.drive.host("BBS/" + area))
                    self.fail("%s: listings differ (ours -, DOSBox +), host name shown "
                              "after each:\n%s\nhost order: %r" % (area, "\n".join(
                                  difflib.unified_diff(
                                      [row[0] for row in ours], [row[0] for row in theirs],
                                      lineterm="", n=2)), host_order))


class dosbox_names(dosbox_comparison, h.SharedDriveTest):
    """The named fixtures, in the order the build's file system lists them."""

    @classmethod
    def fixtures(cls):
        return FIXTURES

    @classmethod
    def make_more_fixtures(cls):
        cls.areas_made[TWIN_AREA] = make_twin_fixture(cls.drive)


# Seeds of the random name sets the suite runs; scripts/dosbox-names.py
# runs as many more as it is asked to.
SUITE_SEEDS = range(1, 81)


class dosbox_random_names(dosbox_comparison, h.SharedDriveTest):
    """Random name sets in the order the build's file system lists them."""

    @classmethod
    def fixtures(cls):
        return random_fixtures(SUITE_SEEDS)


# Made in this order on a tmpfs, which lists the newest first: "~1-b .txt",
# "1 a", "...", "ab b". The alias "...", given as "~1.", is placed among the
# earlier aliases before its trailing dot goes, after "~1-B~1.TXT", so that
# "ab b" is ABB~2 to DOSBox.
TMPFS_FIXTURES = {
    "ORDER1": [(name, FILE) for name in ["ab b", "...", "1 a", "~1-b .txt"]],
    # Listed "B", "B.", "b...": B, B~1, and B.. (which nothing opens);
    # listed the other way round, B. takes B first.
    "ORDER2": [(name, FILE) for name in ["b...", "B.", "B"]],
    "ORDER3": [(name, FILE) for name in ["B", "B.", "b..."]],
}


class dosbox_names_in_creation_order(dosbox_comparison, h.SharedDriveTest):
    """Fixtures and random name sets on a tmpfs, where the order entries
    were made in is the host's order (newest first)."""

    drive_under = tmpfs_folder()

    @classmethod
    def fixtures(cls):
        fixtures = dict(TMPFS_FIXTURES)
        fixtures.update(random_fixtures(SUITE_SEEDS))
        return fixtures


if __name__ == "__main__":
    unittest.main()
