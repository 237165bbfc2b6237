"""What the area pass asks of the host for each area, seen by strace(1): the
calls a run over its own listings has no need of stay out of the pass."""

import os
import re
import subprocess
import unittest

import quendar_harness as h

# Traced, and what of them the pass must not make for an area: a signal mask
# changed for SIGPIPE, the pending signals looked at or taken, the process id
# asked again, an owner or a mode given that the listing has already.
TRACED = "write,rt_sigprocmask,rt_sigpending,rt_sigtimedwait,getpid,fchown,fchmod"
NOT_IN_THE_PASS = re.compile(
    r"rt_sigprocmask\(.*PIPE|rt_sigpending\(|rt_sigtimedwait\(|getpid\(|fchown\(|fchmod\(")


def traced_run(testcase, drive):
    """The calls of one run without a terminal (the TRACED ones, each
    process's), as strace prints them, one a line."""
    trace = os.path.join(drive.base, "trace")
    logs = os.path.join(drive.base, "sanitizer-traced")
    env = h.program_environment(drive, logs)
    # LeakSanitizer cannot work under ptrace; the other runs look for leaks.
    env["ASAN_OPTIONS"] += ":detect_leaks=0"
    with open(os.devnull, "rb") as no_input, open(os.path.join(drive.base, "out"), "wb") as out:
        finished = subprocess.run(
            ["strace", "-f", "-qq", "-e", "trace=" + TRACED, "-o", trace, h.quendar_binary()],
            cwd=drive.root, stdin=no_input, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True, timeout=h.RUN_TIMEOUT, env=env)
    testcase.assertEqual(h.sanitizer_logs_found(logs), [])
    testcase.assertEqual(finished.returncode, 0)
    with open(trace) as f:
        return f.read().splitlines()


class area_pass(unittest.TestCase):
    def test_over_its_own_listings_it_asks_for_no_signal_mask_pid_owner_or_mode(self):
        drive = h.demo_drive(self)
        drive.install_ds()
        self.assertEqual(h.run_to_end(drive, mode="no_terminal").status, 0)
        calls = traced_run(self, drive)
        # From the area written first to the last one: every area between.
        areas = h.demo_area_names()
        told = [i for i, line in enumerate(calls)
                if any('write(1, "%s' % name.rstrip() in line for name in areas)]
        self.assertEqual(len(told), len(areas), "\n".join(calls))
        pass_calls = calls[told[0]:told[-1]]
        self.assertEqual([line for line in pass_calls if NOT_IN_THE_PASS.search(line)], [])


if __name__ == "__main__":
    unittest.main()
