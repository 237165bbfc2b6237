"""The area pass with its read-ahead held to the sequential pass: on the same
drive, a run with QUENDAR_THREADS unset (the run chooses) and one with 4
threads must write every listing (\\BBS's, each area's, those behind links)
with the very bytes a run with QUENDAR_THREADS=1 writes, and show the same
screens, standard output and error and exit status.

Every run gets the drive as the board's builder left it: what a run writes
is taken away and each folder's time put back before the next. The drive is
a file system of its own (a small tmpfs), so that the free bytes a listing
ends with are the same from run to run, and they tell when a listing was
made from what the drive held at another moment. The one field masked is
the time on DIR's own line, which is the time of the command: it must be a
minute the run lasted, and is then compared as "<command time>".

Then areas are changed while a run goes, ahead of where it is: files added,
removed, renamed, replaced, grown in place, a long name taken away so that
another takes its alias, and an area folder swapped for another of the same
name; some just ahead of the run, which its threads have read already, some
far ahead. An area no change touched must still get the sequential pass's
listing; a changed one the sequential pass's listing of the state after the
change, which was made before the run came to it. A file grown in place
leaves its folder's status as it was, so a table read ahead before may show
the state before instead.
"""

import collections
import ctypes
import difflib
import os
import random
import re
import stat
import time
import unittest

import quendar_harness as h
import test_area_pass
import test_dosbox_names
import test_links
import test_listing_values
import test_signals
import test_special_files
import test_unwritten_listings

SEQUENTIAL = "1"
# QUENDAR_THREADS of the runs held to the sequential pass: unset, the run's
# own choice; and a fixed number.
READ_AHEAD = {"threads chosen by the run": None, "4 threads": "4"}
# Both ways a run is watched: the terminal (screens and standard error on it
# together), and no terminal with standard output and error apart.
MODES = ("terminal", "no_terminal_apart")

# Room enough for every board; the sparse files of VALUES take none.
FILE_SYSTEM_SIZE = "256m"


def drive_on_its_own_file_system(testcase):
    """A drive whose folder is a tmpfs mounted for the test (mounted as
    test_unwritten_listings mounts)."""
    drive = h.Drive()
    testcase.addCleanup(drive.cleanup)
    test_unwritten_listings.mount(testcase, "-t", "tmpfs", "-o", "size=%s,mode=755"
                                  % FILE_SYSTEM_SIZE, "quendar-read-ahead", drive.root)
    testcase.addCleanup(test_unwritten_listings.unmount, drive.root)
    return drive


# --- the boards -----------------------------------------------------------

OLD_LISTING = b"an old listing\r\n" * 80
OLD_LISTING_TIME = h.FIXED_TIME - 400 * 86400


def make_mixed_board(drive):
    """The demo tree (areas, excluded words, files of \\BBS), the folders of
    hostile names and links out of test_area_pass, VALUES of
    test_listing_values, and beside them: special files in an area, in
    \\BBS and where a listing goes; areas closed to reading, to searching,
    to writing; old listings (one another user's, one a lowercase host
    name); nested folders; folder names DOSBox shortens alike; many files."""
    h.make_demo_tree(drive)
    test_area_pass.make_hostile_folders(drive)
    test_listing_values.make_values_area(drive)
    for area in ["SPECIAL", "FIFODIR", "OLDDIR", "THEIRDIR", "LOWDIR", "NEST", "NEST/INNER",
                 "NEST/INNER/DEEP", "BULK"]:
        drive.make_folder("BBS/" + area)
    drive.make_file("BBS/SPECIAL/PLAIN.TXT", b"plain")
    specials = [("BBS/SPECIAL/" + kind.upper(), kind)
                for kind in test_special_files.special_kinds()]
    specials += [("BBS/PIPE.FIF", "fifo"), ("BBS/FIFODIR/DIR", "fifo")]
    for path, kind in specials:
        test_special_files.make_special(drive.host(path), kind)
        os.utime(drive.host(path), (h.FIXED_TIME, h.FIXED_TIME))
    drive.make_file("BBS/FIFODIR/A.TXT", b"a")
    for area, mode in [("CLOSED", 0), ("NOREAD", 0o311), ("NOSEARCH", 0o644), ("READONLY", 0o555)]:
        drive.make_file("BBS/%s/INSIDE.TXT" % area, b"inside")
        os.chmod(drive.make_folder("BBS/" + area), mode)
    drive.make_file("BBS/OLDDIR/DIR", OLD_LISTING, mtime=OLD_LISTING_TIME)
    drive.make_file("BBS/OLDDIR/KEPT.TXT", b"kept")
    theirs = drive.make_file("BBS/THEIRDIR/DIR", OLD_LISTING[:300], mtime=OLD_LISTING_TIME)
    os.chown(theirs, 65534, 65534)
    drive.make_file("BBS/LOWDIR/dir", OLD_LISTING[:10], mtime=OLD_LISTING_TIME)
    drive.make_file("BBS/MAIL/DIR", OLD_LISTING[:5], mtime=OLD_LISTING_TIME)
    drive.make_file("BBS/NEST/INNER/DEEP/F.TXT", b"deep")
    drive.make_folder("BBS/NEST/MAIL")
    for name in ["longfoldername1", "longfoldername2", "LongFolderName3", "Twin", "TWIN"]:
        drive.make_folder("BBS/" + name)
        drive.make_file("BBS/%s/%s.TXT" % (name, name[:4]), name.encode())
    for number, name in enumerate(test_dosbox_names.random_names(7, 300)):
        drive.make_file("BBS/BULK/" + name, b"b" * number, mtime=h.FIXED_TIME + 60 * number)
    drive.fix_times()


def make_dosbox_names_board(drive):
    """The areas test_dosbox_names holds to DOSBox: the named fixtures, the
    ~1 twins, those of a tmpfs's order and the suite's random name sets."""
    fixtures = dict(test_dosbox_names.FIXTURES)
    fixtures.update(test_dosbox_names.TMPFS_FIXTURES)
    fixtures.update(test_dosbox_names.random_fixtures(test_dosbox_names.SUITE_SEEDS))
    drive.make_folder("BBS")
    for area, entries in fixtures.items():
        drive.make_folder("BBS/" + area)
        test_dosbox_names.make_area_fixture(drive, area, entries)
    test_dosbox_names.make_twin_fixture(drive)
    drive.fix_times()


MANY_AREAS = 2000
MANY_AREAS_SEED = 2000
# DOS dates from 1980 to 2107, and a few past both ends.
EARLIEST_TIME, LATEST_TIME = 0, 4300000000


def make_many_areas(drive, count=MANY_AREAS, seed=MANY_AREAS_SEED):
    """The areas A0000... of test_signals, each with up to six files of
    random names (test_dosbox_names's, which clash once shortened), sizes
    (sparse, so they take no room) and times, drawn from seed. Returns the
    area names."""
    areas = test_signals.make_many_areas(drive, count)
    generator = random.Random(seed)
    for number, area in enumerate(areas):
        for name in test_dosbox_names.random_names(seed + number, generator.randint(0, 6)):
            path = drive.make_file("BBS/%s/%s" % (area, name),
                                   mtime=generator.randint(EARLIEST_TIME, LATEST_TIME))
            os.truncate(path, generator.choice([0, 1, 999, 1000, 123456, 5 << 30])
                        + generator.randint(0, 99))
    drive.fix_times()
    return areas


BOARDS = {
    "mixed": make_mixed_board,
    "links": test_links.make_link_board,
    "DOSBox names": make_dosbox_names_board,
    "%d areas" % MANY_AREAS: make_many_areas,
}


# --- what a run wrote, and the drive put back -----------------------------

def drive_entries(drive):
    """{path below the drive: os.lstat} of every entry, links not followed."""
    entries = {}
    for folder, folders, files in os.walk(drive.root):
        for name in folders + files:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, drive.root)] = os.lstat(path)
    return entries


def is_listing(path, info):
    """A listing: a regular file that DOS names DIR (LOWDIR's is "dir")."""
    return os.path.basename(path).upper() == "DIR" and stat.S_ISREG(info.st_mode)


class drive_state:
    """What a run may change on a drive, taken when made: its entries, each
    folder's time, and the old listings there."""

    def __init__(self, drive):
        self.drive = drive
        self.entries = drive_entries(drive)
        self.folder_times = {path: info.st_mtime_ns for path, info in self.entries.items()
                             if stat.S_ISDIR(info.st_mode)}
        self.old_listings = {path: (drive.read(path), info.st_mtime_ns)
                             for path, info in self.entries.items() if is_listing(path, info)}

    def listings_written(self):
        """{path: bytes} of each listing new or changed since."""
        written = {}
        for path, info in drive_entries(self.drive).items():
            if is_listing(path, info):
                data = self.drive.read(path)
                if self.old_listings.get(path) != (data, info.st_mtime_ns):
                    written[path] = data
        return written

    def entries_left(self):
        """The entries made since that are not listings."""
        return sorted(path for path, info in drive_entries(self.drive).items()
                      if path not in self.entries and not is_listing(path, info))

    def put_back(self, times=None):
        """Takes away the listings made since, gives the old ones back their
        bytes and times, and each folder its time; and each entry that
        times names ({path: mtime in ns}) that time."""
        for path in self.listings_written():
            if path in self.old_listings:
                data, mtime_ns = self.old_listings[path]
                with open(self.drive.host(path), "wb") as f:
                    f.write(data)
                os.utime(self.drive.host(path), ns=(mtime_ns, mtime_ns))
            else:
                os.remove(self.drive.host(path))
        given = dict(self.folder_times)
        given.update(times or {})
        for path, mtime_ns in given.items():
            if os.path.lexists(self.drive.host(path)):
                os.utime(self.drive.host(path), ns=(mtime_ns, mtime_ns), follow_symlinks=False)


# --- the runs -------------------------------------------------------------

# What a run showed and wrote: the exit status; in mode "terminal" the
# bytes the terminal got (screens and standard error), errors None; in mode
# "no_terminal_apart" standard output and standard error; and each listing
# it wrote by its path, DIR's own time masked.
Outcome = collections.namedtuple("Outcome", "status output errors listings")

COMMAND_TIME_LINE = re.compile(r"^(DIR {22}0 )(%s)$" % h.ENTRY_WITH_ANY_TIME)
COMMAND_TIME = "<command time>"


def start_run(drive, threads, mode):
    """Starts quendar on drive with QUENDAR_THREADS threads (None: unset),
    its file modes holding for it also when root. Returns the Run and the
    time it was started at."""
    started = time.time()
    return h.Run(drive, mode=mode, env={"QUENDAR_THREADS": threads},
                 child_setup=held_to_modes()), started


def run_pass(drive, state, threads, mode="no_terminal_apart"):
    """A run of start_run to its end: its Outcome (finish_run)."""
    return finish_run(state, *start_run(drive, threads, mode))


def finish_run(state, run, started):
    """Waits for the end of a run started at started, and returns its
    Outcome, the listings being those written since state was taken."""
    try:
        run.wait_exit()
    finally:
        run.close()
    ended = time.time()
    listings = {path: mask_command_time(path, data, started, ended)
                for path, data in state.listings_written().items()}
    if run.mode == "terminal":
        outcome = Outcome(run.status, run.raw, None, listings)
    else:
        outcome = Outcome(run.status, run.stdout_bytes(), run.stderr_bytes(), listings)
    return outcome


def held_to_modes():
    if os.geteuid() == 0 and test_unwritten_listings.can_drop_file_access_override():
        return test_unwritten_listings.drop_file_access_override
    return None


def mask_command_time(path, data, started, ended):
    """The listing with the time on DIR's own line, which must be one of
    the minutes from started to ended, as COMMAND_TIME; fails when there is
    not one such line."""
    minutes = {h.listing_date_time(t) for t in range(int(started) // 60 * 60, int(ended) + 60, 60)}
    lines = h.listing_lines(data)
    own = [number for number, line in enumerate(lines) if COMMAND_TIME_LINE.match(line)]
    if len(own) != 1:
        raise AssertionError("%s: not one line of DIR itself:\n%s" % (path, "\n".join(lines)))
    prefix, shown = COMMAND_TIME_LINE.match(lines[own[0]]).groups()
    if shown not in minutes:
        raise AssertionError("%s: DIR's own line shows %s, no minute of the run (%s):\n%s"
                             % (path, shown, ", ".join(sorted(minutes)), "\n".join(lines)))
    lines[own[0]] = prefix + COMMAND_TIME
    return "\n".join(lines)


def listing_differences(expected, got):
    """The listings that differ, each with a unified diff; none when equal."""
    texts = []
    for path in sorted(set(expected) | set(got)):
        if path not in got:
            texts.append("%s: not written" % path)
        elif path not in expected:
            texts.append("%s: written, but not by the sequential pass:\n%s" % (path, got[path]))
        elif got[path] != expected[path]:
            texts.append("%s:\n%s" % (path, "\n".join(difflib.unified_diff(
                expected[path].split("\n"), got[path].split("\n"), "sequential", "read-ahead",
                lineterm="", n=2))))
    return texts


def output_difference(expected, got):
    """Where two outputs first differ, with the text around it."""
    at = next((n for n, (a, b) in enumerate(zip(expected, got)) if a != b),
              min(len(expected), len(got)))
    return "from byte %d of %d/%d:\nsequential %r\nread-ahead %r" % (
        at, len(expected), len(got), expected[max(0, at - 80):at + 120],
        got[max(0, at - 80):at + 120])


# --- areas changed while a run goes ---------------------------------------

AT_FDCWD = -100
RENAME_EXCHANGE = 2
LIBC = ctypes.CDLL(None, use_errno=True)


def exchange(first, second):
    """Swaps two host entries in one step (renameat2, RENAME_EXCHANGE)."""
    if LIBC.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second),
                      RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), first)


# Each change is one step in \BBS (what it brings is made beforehand in
# STAGE, what goes is moved to TRASH), and every file of the changes is
# sparse, so that the free bytes stay those of the sequential pass's
# listings. Growing a file changes no folder's status.
CHANGES = ["add", "remove", "rename", "alias", "replace a file", "grow a file",
           "replace the folder"]
GROWN = "grow a file"
CHANGED_EACH_WAY = 5
CHANGED = len(CHANGES) * CHANGED_EACH_WAY
# The areas changed far ahead of the run, which no thread has read yet.
FIRST_FAR = 1601
CHANGEABLE_FILES = ["F0.TXT", "F1.TXT", "F2.TXT", "longfilename one.txt", "longfilename two.txt"]


def make_sparse_file(path, size, mtime):
    with open(path, "wb"):
        pass
    os.truncate(path, size)
    os.utime(path, (mtime, mtime))


def make_changing_board(drive):
    """The board of make_many_areas, every area with the files the changes
    take (short names, and two long ones with aliases), and the folders
    STAGE and TRASH beside \\BBS."""
    areas = make_many_areas(drive)
    for number, area in enumerate(areas):
        for index, name in enumerate(CHANGEABLE_FILES):
            make_sparse_file(drive.host("BBS/%s/%s" % (area, name)), 100 * index + number,
                             h.FIXED_TIME + 60 * index)
    drive.make_folder("STAGE")
    drive.make_folder("TRASH")
    drive.fix_times()


def apply_change(drive, area, change):
    """Makes the change in \\BBS\\area, and returns the times it gave
    (folders' and files'), by their paths on the drive."""
    folder = drive.host("BBS/" + area)
    staged = os.path.join(drive.host("STAGE"), area)
    trash = os.path.join(drive.host("TRASH"), area)
    if change == "add":
        make_sparse_file(staged, 77, h.FIXED_TIME + 86400)
        os.rename(staged, os.path.join(folder, "NEW.TXT"))
    elif change == "remove":
        os.rename(os.path.join(folder, "F0.TXT"), trash)
    elif change == "rename":
        os.rename(os.path.join(folder, "F1.TXT"), os.path.join(folder, "G1.TXT"))
    elif change == "alias":
        # The long name the host lists first goes; the other takes its alias.
        first = next(name for name in os.listdir(folder) if name.startswith("longfilename"))
        os.rename(os.path.join(folder, first), trash)
    elif change == "replace a file":
        make_sparse_file(staged, 4321, h.FIXED_TIME + 2 * 86400)
        exchange(staged, os.path.join(folder, "F2.TXT"))
    elif change == GROWN:
        grown = os.path.join(folder, "F2.TXT")
        os.truncate(grown, os.stat(grown).st_size + 10)
    elif change == "replace the folder":
        os.mkdir(staged)
        for size, name in enumerate(["NEW1.TXT", "longfilename three.txt"], 8):
            make_sparse_file(os.path.join(staged, name), size, h.FIXED_TIME)
        os.utime(staged, (h.FIXED_TIME + 3 * 86400,) * 2)
        exchange(staged, folder)
    else:
        raise ValueError(change)
    changed = ["BBS/" + area] + (["BBS/%s/F2.TXT" % area] if change == GROWN else [])
    return {path: os.stat(drive.host(path)).st_mtime_ns for path in changed}


def planned_changes(first_near):
    """[(area, change)]: CHANGED areas from number first_near on, and as
    many from FIRST_FAR on, each way of CHANGES in turn."""
    numbers = list(range(first_near, first_near + CHANGED)) + list(
        range(FIRST_FAR, FIRST_FAR + CHANGED))
    return [("A%04d" % number, CHANGES[n % len(CHANGES)]) for n, number in enumerate(numbers)]


# write(2)'s number, by machine.
WRITE_CALL = {"x86_64": "1", "aarch64": "64"}


def waits_to_write(pid):
    """Whether the process's main thread sleeps in a write: in a run whose
    terminal nobody reads, one to the full terminal, until it is read."""
    with open("/proc/%d/stat" % pid) as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    with open("/proc/%d/syscall" % pid) as f:
        call = f.read().split()
    return state == "S" and call[:1] == [WRITE_CALL[os.uname().machine]]


class read_ahead_against_the_sequential_pass(unittest.TestCase):
    def assert_same_outcome(self, expected, got):
        differences = listing_differences(expected.listings, got.listings)
        self.assertEqual(differences[:3], [], "%d listings differ" % len(differences))
        self.assertEqual(got.status, expected.status)
        for what, a, b in [("output", expected.output, got.output),
                           ("standard error", expected.errors, got.errors)]:
            if a != b:
                self.fail("the %s differs %s" % (what, output_difference(a, b)))

    def test_each_board_gets_the_sequential_pass_s_listings_screens_and_outputs(self):
        for board, make_board in BOARDS.items():
            with self.subTest(board=board):
                drive = drive_on_its_own_file_system(self)
                make_board(drive)
                state = drive_state(drive)
                for mode in MODES:
                    expected = run_pass(drive, state, SEQUENTIAL, mode)
                    state.put_back()
                    # The board was listed: \BBS and at least one area.
                    self.assertIn("BBS/DIR", expected.listings)
                    self.assertGreater(len(expected.listings), 1)
                    for setting, threads in READ_AHEAD.items():
                        with self.subTest(mode=mode, threads=setting):
                            got = run_pass(drive, state, threads, mode)
                            left = state.entries_left()
                            state.put_back()
                            self.assertEqual(left, [], "left on the drive")
                            self.assert_same_outcome(expected, got)


class areas_changed_while_a_run_goes(unittest.TestCase):
    """A run in the terminal that nothing reads waits once the terminal is
    full, some 650 areas in, in the middle of the pass: its threads have read
    the areas ahead meanwhile. The areas just ahead of where it waits are
    changed then, and as many far ahead; then the terminal is read again."""

    def run_changing_areas(self, drive, state, threads):
        """The run with QUENDAR_THREADS threads. Returns its Outcome, the
        changes made, and the times they gave."""
        run, started = start_run(drive, threads, "terminal")
        self.addCleanup(run.close)
        deadline = time.monotonic() + h.WAIT_TIMEOUT
        while not (os.path.exists(drive.host("BBS/DIR")) and waits_to_write(run.process.pid)):
            self.assertIsNone(run.process.poll(), "the run ended before its terminal was full")
            self.assertLess(time.monotonic(), deadline, "the run never waited for its terminal")
            time.sleep(0.02)
        # The threads read their areas ahead.
        time.sleep(0.5)
        listed = [area for area in sorted(os.listdir(drive.host("BBS")))
                  if os.path.exists(drive.host("BBS/%s/DIR" % area))]
        # The next area may be the one the run shows as it waits.
        changes = planned_changes(len(listed) + 1)
        self.assertLess(len(listed) + 1 + CHANGED, FIRST_FAR,
                        "the run listed %d areas before its terminal was full" % len(listed))
        times = {}
        for area, change in changes:
            times.update(apply_change(drive, area, change))
        # The run was where it was all along.
        self.assertTrue(waits_to_write(run.process.pid))
        self.assertEqual(listed, [area for area in sorted(os.listdir(drive.host("BBS")))
                                  if os.path.exists(drive.host("BBS/%s/DIR" % area))])
        return finish_run(state, run, started), changes, times

    def test_a_changed_area_is_listed_as_after_its_change_and_every_other_as_ever(self):
        for setting, threads in [("sequential", SEQUENTIAL)] + list(READ_AHEAD.items()):
            with self.subTest(threads=setting):
                drive = drive_on_its_own_file_system(self)
                make_changing_board(drive)
                state = drive_state(drive)
                before = run_pass(drive, state, SEQUENTIAL, "terminal")
                state.put_back()
                got, changes, times = self.run_changing_areas(drive, state, threads)
                # Nothing went into the folders swapped out of \BBS.
                self.assertEqual([path for path in got.listings if path.startswith("STAGE/")], [])
                state.put_back(times)
                after = run_pass(drive, state, SEQUENTIAL, "terminal")

                self.assertEqual(got.status, before.status)
                if got.output != before.output:
                    self.fail("the screens differ " + output_difference(before.output, got.output))
                changed = {"BBS/%s/DIR" % area: change for area, change in changes}
                for path, change in changed.items():
                    # Each change shows in the sequential pass's listings.
                    self.assertNotEqual(before.listings[path], after.listings[path], change)
                    # Each was made before the run came to its area. A file
                    # grown leaves its folder's status as it was: a table
                    # read ahead before may show its size from then.
                    states = [after.listings[path]]
                    if change == GROWN and threads != SEQUENTIAL:
                        states.append(before.listings[path])
                    if got.listings.get(path) not in states:
                        self.fail("%s (%s), against the state after:\n%s" % (
                            path, change, "\n".join(listing_differences(
                                {path: after.listings[path]},
                                {path: got.listings[path]} if path in got.listings else {}))))
                untouched = {path: data for path, data in before.listings.items()
                             if path not in changed}
                self.assertEqual(listing_differences(untouched, {
                    path: data for path, data in got.listings.items() if path not in changed})[:3],
                    [])
                # \BBS's listing was made before any change, and shows each
                # area's time: in the state after, the changed ones' are new.
                del untouched["BBS/DIR"]
                self.assertEqual(listing_differences(untouched, {
                    path: data for path, data in after.listings.items()
                    if path not in changed and path != "BBS/DIR"})[:3], [])

if __name__ == "__main__":
    unittest.main()
