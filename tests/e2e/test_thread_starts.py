"""A run whose read-ahead threads cannot all start: the host refuses a
thread (EAGAIN, as under a limit on a user's processes), injected by
strace(1) into clone3 or, for a libc that starts threads by clone, into
clone; or a real RLIMIT_NPROC lowered for a run as nobody. Fewer threads
start, down to none beyond the run's own, and the run must still write
every listing with the very bytes, output, standard error and status of a
run with QUENDAR_THREADS=1."""

import errno
import os
import resource
import time
import unittest

import quendar_harness as h
import test_read_ahead

THREADS = "4"  # three threads beyond the run's own
# Areas beside the demo ones, so that the pass starts all three (one for
# every four folders at most).
MORE_AREAS = 12

# How a thread start is refused: the call strace makes fail with EAGAIN,
# for every thread the pass starts or for its second alone, after the
# injections that lead the libc there (glibc tries clone3 and falls back to
# clone only where the kernel has no clone3, ENOSYS, as a libc that starts
# threads by clone does at once); and how many threads then run beside the
# run's own.
INJECTIONS = {
    "clone3 refuses every start": ([], "clone3", "every", 0),
    "clone3 refuses the second start": ([], "clone3", "second", 1),
    "clone refuses every start": (["clone3:error=ENOSYS"], "clone", "every", 0),
    "clone refuses the second start": (["clone3:error=ENOSYS"], "clone", "second", 1),
}


def make_board(testcase):
    """The demo tree and MORE_AREAS areas more on a file system of its
    own (so that the free bytes the listings end with stay the same from
    run to run); its state as made (test_read_ahead.drive_state)."""
    drive = test_read_ahead.drive_on_its_own_file_system(testcase)
    h.make_demo_tree(drive)
    for number in range(MORE_AREAS):
        drive.make_file("BBS/MORE%02d/F%d.TXT" % (number, number), b"f" * number)
    drive.fix_times()
    return drive, test_read_ahead.drive_state(drive)


def finished(state, status, started, output, errors):
    """The Outcome of a run that ended with status and wrote output and
    errors, the listings being those written since state was taken; the
    drive is put back."""
    listings = {path: test_read_ahead.mask_command_time(path, data, started, time.time())
                for path, data in state.listings_written().items()}
    state.put_back()
    return test_read_ahead.Outcome(status, output, errors, listings)


def traced_run(state, threads, injections):
    """A run with QUENDAR_THREADS=threads under strace, each of injections
    given to strace's -e inject=: its Outcome, and the clone and clone3
    calls of the run's own thread."""
    started = time.time()
    traced = h.run_traced(state.drive, ["clone", "clone3"], injections,
                          env={"QUENDAR_THREADS": threads})
    return (finished(state, traced.status, started, traced.stdout, traced.stderr),
            traced.own_calls)


def is_thread_start(line):
    return line.startswith(("clone(", "clone3(")) and "CLONE_THREAD" in line


def find_fork(calls):
    """Where calls fork DS.COM: the pass's threads start after it, and only
    a runtime's own (a sanitizer's) before it."""
    forks = [n for n, line in enumerate(calls)
             if line.startswith(("clone(", "clone3(")) and not is_thread_start(line)]
    if len(forks) != 1:
        raise AssertionError("not one fork:\n" + "\n".join(calls))
    return forks[0]


def pass_thread_starts(calls):
    """(started, refused): the pass's thread starts that made a thread,
    and those the injected EAGAIN refused (a clone3 refused with ENOSYS is
    the libc's cue to try clone, and counts as neither)."""
    starts = [line for line in calls[find_fork(calls):] if is_thread_start(line)]
    started = [line for line in starts if not line.rsplit("=", 1)[1].strip().startswith("-1")]
    refused = [line for line in starts if "= -1 EAGAIN" in line and line.endswith("(INJECTED)")]
    return started, refused


def refusal(calls, call, which):
    """strace's inject= for call failing with EAGAIN at every thread start
    of the pass (which "every") or at its second (which "second"), counted
    in calls, a run's own calls without it."""
    before = sum(1 for line in calls[:find_fork(calls) + 1] if line.startswith(call + "("))
    return "%s:error=EAGAIN:when=%s" % (call, "%d+" % (before + 1) if which == "every"
                                        else "%d" % (before + 2))


def starts_a_thread_of_its_own():
    """Whether the binary is a ThreadSanitizer build (scripts/tsan-test.sh),
    whose runtime starts its background thread at the first thread start."""
    with open(h.quendar_binary(), "rb") as f:
        return b"libtsan.so" in f.read()


class thread_starts_refused_by_the_host(unittest.TestCase):
    def assert_same_outcome(self, expected, got):
        self.assertEqual(test_read_ahead.listing_differences(expected.listings, got.listings), [])
        self.assertEqual(got.status, expected.status, got.errors)
        self.assertEqual(got.errors, expected.errors)
        self.assertEqual(got.output, expected.output)

    def test_fewer_threads_write_every_listing_as_one_does(self):
        if starts_a_thread_of_its_own():
            self.skipTest("ThreadSanitizer starts a thread of its own at the pass's first start, "
                          "which shifts the starts counted here")
        drive, state = make_board(self)
        drive.install_ds()
        sequential, calls = traced_run(state, "1", [])
        self.assertEqual(pass_thread_starts(calls), ([], []))
        self.assertEqual(sequential.status, 0, sequential.errors)
        self.assertEqual(sequential.errors, b"")
        self.assertEqual(len(sequential.listings), 1 + len(h.DEMO_AREAS) + MORE_AREAS)
        for case, (leading, call, which, threads_left) in INJECTIONS.items():
            with self.subTest(case=case):
                unhindered, calls = traced_run(state, THREADS, leading)
                self.assertEqual(len(pass_thread_starts(calls)[0]), int(THREADS) - 1,
                                 "\n".join(calls))
                self.assert_same_outcome(sequential, unhindered)
                got, calls = traced_run(state, THREADS, leading + [refusal(calls, call, which)])
                started, refused = pass_thread_starts(calls)
                self.assertEqual(len(started), threads_left, "\n".join(calls))
                self.assertEqual(len(refused), 1, "\n".join(calls))
                self.assert_same_outcome(sequential, got)

    def test_a_user_at_its_process_limit_gets_every_listing(self):
        """As nobody, whose RLIMIT_NPROC is lowered to 1 while DS.COM runs
        (the run's one process then takes all it allows): no thread starts,
        where the kernel refuses it, not strace."""
        if os.geteuid() != 0:
            self.skipTest("a run as nobody needs root")
        drive, state = make_board(self)
        # DS.COM waits, with no process of its own, until the test has
        # lowered the limit and lets it end.
        go = os.path.join(drive.base, "go")
        os.mkfifo(go)
        script = os.path.join(drive.bin, "DS.COM")
        h.write_script(script, "read line < '%s'\n" % go)
        h.give_to_nobody(drive.base)
        os.chown(script, 0, 0)
        os.chmod(drive.base, 0o755)
        state = test_read_ahead.drive_state(drive)
        outcomes = {}
        for threads, limit in [("1", None), (THREADS, 1)]:
            # LeakSanitizer's own thread could not start under the limit;
            # a report of the others would land on standard error.
            run = h.Run(drive, mode="no_terminal_apart", child_setup=h.become_nobody,
                        env={"QUENDAR_THREADS": threads, "ASAN_OPTIONS": "detect_leaks=0"})
            started = time.time()
            try:
                with open_when_read(go, run) as release:
                    if limit is not None:
                        lower_process_limit(run.process.pid, limit)
                    release.write("go\n")
                run.wait_exit()
            finally:
                run.close()
            outcomes[threads] = finished(state, run.status, started, run.stdout_bytes(),
                                         run.stderr_bytes())
        self.assertEqual(outcomes["1"].status, 0, outcomes["1"].errors)
        self.assertEqual(len(outcomes["1"].listings), 1 + len(h.DEMO_AREAS) + MORE_AREAS)
        self.assert_same_outcome(outcomes["1"], outcomes[THREADS])


def open_when_read(fifo, run):
    """The FIFO opened to write once the run's DS.COM has opened it to read."""
    deadline = time.monotonic() + h.WAIT_TIMEOUT
    while True:
        try:
            return os.fdopen(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK), "w")
        except OSError as error:
            if error.errno != errno.ENXIO or run.process.poll() is not None or \
                    time.monotonic() > deadline:
                raise AssertionError("DS.COM did not start: %s" % error)
        time.sleep(0.01)


def lower_process_limit(pid, limit):
    """Lowers RLIMIT_NPROC of nobody's process pid to limit, from a child
    that has become nobody: root without CAP_SYS_RESOURCE (as in a
    container) may not change another user's limits."""
    child = os.fork()
    if child == 0:
        try:
            h.become_nobody()
            resource.prlimit(pid, resource.RLIMIT_NPROC, (limit, limit))
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("the limit of %d could not be lowered" % pid)


if __name__ == "__main__":
    unittest.main()
