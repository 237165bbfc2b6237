"""Signals during a run: a program broken off with Ctrl-C, the signals that
end a run while a listing is written, and Ctrl-Z during the pass and at the
key prompt, with screens and without. The shell cases run in tmux, as a user at a prompt."""

import os
import re
import resource
import signal
import termios
import unittest

import quendar_harness as h
import tmux_session as t

# Every signal that ends a run when it arrives from outside.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                  signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPIPE]

NO_CORE = {resource.RLIMIT_CORE: (0, 0)}


def limited_to(limits):
    """A child_setup that gives the program the resource limits named
    ({resource.RLIMIT_...: (soft, hard)})."""
    def set_limits():
        for limit, values in limits.items():
            resource.setrlimit(limit, values)
    return set_limits


def process_state(pid):
    """The state letter of /proc/PID/stat, or None once the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except FileNotFoundError:
        return None
    return stat[stat.rindex(")") + 2]


def make_many_areas(drive, count):
    drive.make_folder("BBS")
    areas = ["A%04d" % n for n in range(count)]
    for area in areas:
        drive.make_folder("BBS/" + area)
    drive.fix_times()
    return areas


class a_program_broken_off(unittest.TestCase):
    def test_a_ds_left_in_cbreak_without_echo_leaves_the_shell_its_modes(self):
        drive = h.demo_drive(self)
        script = os.path.join(drive.bin, "DS.COM")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nstty -icanon -echo\n: > '%s'\nsleep 30\n" % drive.ds_started)
        os.chmod(script, 0o755)
        before = os.path.join(drive.base, "modes-before")
        after = os.path.join(drive.base, "modes-after")
        session = t.open_session(self, drive)
        session.enter('stty -g > %s; quendar; echo "STATUS:$?"; stty -a > %s' % (before, after))
        session.wait_for(lambda: os.path.exists(drive.ds_started), "DS.COM running")
        session.press("C-c")
        session.wait_for_line(r"STATUS:\d+", timeout=h.RUN_TIMEOUT)
        session.wait_for_prompt()
        # The program is broken off, the run goes on and ends as usual.
        self.assertIn("STATUS:0", session.lines(), session.pane_dump())
        self.assertTrue(os.path.isfile(drive.host("BBS/MAIL/DIR")))
        session.enter("stty -g")
        with open(before) as f:
            saved = f.read().strip()
        session.wait_for_line(r"[0-9a-f:]{20,}")
        self.assertIn(saved, session.lines(), session.pane_dump())
        with open(after) as f:
            words = f.read().split()
        self.assertIn("icanon", words)
        self.assertIn("echo", words)


class a_run_ended_by_a_signal_while_a_listing_is_written(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.drive = h.Drive()
        h.make_big_area(cls.drive)
        cls.drive.install_ds()

    @classmethod
    def tearDownClass(cls):
        cls.drive.cleanup()

    def setUp(self):
        for path in [self.drive.host("BBS/DIR"), self.drive.host("BBS/BIG/DIR")]:
            if os.path.exists(path):
                os.remove(path)

    def check_given_back(self, run, number):
        self.assertEqual(run.wait_exit(), -number)
        self.assertEqual(h.own_temporaries(self.drive), [])
        self.assertFalse(os.path.exists(self.drive.host("BBS/BIG/DIR")))
        self.assertEqual(run.termios_after, run.termios_before)
        self.assertTrue(run.termios_after[3] & termios.ECHO)
        give_back = (h.terminfo_string("Se") + h.terminfo_string("cnorm") +
                     h.terminfo_string("sgr0"))
        self.assertTrue(run.raw.endswith(give_back), run.raw[-60:])
        self.assertTrue(run.screen.cursor_shown())

    def hold_while_the_listing_is_written(self):
        """A run held still (SIGSTOP) while the big area's hidden file is
        there, so that a signal comes for certain while the listing is
        written. A busy machine may see the file only as it is renamed, or
        not at all before the run ends: then another run is tried."""
        for _ in range(5):
            self.setUp()
            run = h.Run(self.drive, child_setup=limited_to(NO_CORE))
            self.addCleanup(run.close)
            pid = run.process.pid
            try:
                run.wait_for(lambda: h.own_temporaries(self.drive), "the listing's hidden file",
                             timeout=60)
            except AssertionError as failure:
                # Only a run that ended between two looks is tried again.
                if not str(failure).startswith("the run ended"):
                    raise
                run.close()
                continue
            os.kill(pid, signal.SIGSTOP)
            # A run that ended before the stop came is tried again as well.
            run.wait_for(lambda: process_state(pid) in ("T", "Z", None), "the run held")
            if process_state(pid) == "T" and h.own_temporaries(self.drive):
                return run
            run.close()
        self.fail("the listing was always written before the run was held")

    def test_each_ending_signal_leaves_no_temporary_and_ends_the_run_by_itself(self):
        for number in ENDING_SIGNALS:
            with self.subTest(signal=signal.Signals(number).name):
                run = self.hold_while_the_listing_is_written()
                pid = run.process.pid
                self.assertFalse(run.read_terminal_modes()[3] & termios.ECHO)
                os.kill(pid, number)
                os.kill(pid, signal.SIGCONT)
                self.check_given_back(run, number)

    def test_a_full_file_size_limit_ends_the_run_by_sigxfsz_and_leaves_no_temporary(self):
        # \BBS's own listing fits; the big area's does not.
        limit = 100000
        run = h.Run(self.drive,
                    child_setup=limited_to({**NO_CORE, resource.RLIMIT_FSIZE: (limit, limit)}))
        self.addCleanup(run.close)
        self.check_given_back(run, signal.SIGXFSZ)
        self.assertTrue(os.path.isfile(self.drive.host("BBS/DIR")))


class a_run_stopped_with_ctrl_z(unittest.TestCase):
    AREAS = 6000

    def shell_modes(self, session, drive, name):
        """The terminal's modes as the shell at its prompt has them."""
        path = os.path.join(drive.base, name)
        session.enter("stty -g > %s; echo SAVED-%s" % (path, name))
        session.wait_for_line("SAVED-" + name)
        session.wait_for_prompt()
        with open(path) as f:
            return f.read().strip()

    def stop_and_check_given_back(self, session, drive, pid, before):
        session.wait_for(lambda: process_state(pid) == "T", "the run stopped")
        session.wait_for_line(r".*Stopped.*")
        session.wait_for_prompt()
        self.assertTrue(session.cursor_shown(), session.pane_dump())
        self.assertEqual(self.shell_modes(session, drive, "during"), before)

    def drawn_cells(self, session, rows):
        """(text, colours of each cell) of the given rows, 1-based."""
        screen = session.screen()
        return [(screen.display[row - 1],
                 [(cell.fg, cell.bg, cell.bold) for cell in
                  (screen.buffer[row - 1][column] for column in range(screen.columns))])
                for row in rows]

    def wait_for_redraw(self, session, expected, rows):
        def redrawn():
            if any("Stopped" in row or t.PROMPT.strip() in row for row in session.rows()):
                return False
            return self.drawn_cells(session, rows) == expected
        session.wait_for(redrawn, "the screen drawn again")

    def test_during_the_pass_the_terminal_is_given_back_and_after_fg_drawn_again(self):
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        areas = make_many_areas(drive, self.AREAS)
        drive.install_ds()
        session = t.open_session(self, drive)
        before = self.shell_modes(session, drive, "before")
        session.enter("quendar")
        pid = session.wait_for(lambda: list(session.processes("quendar")), "the run")[0]
        session.wait_for(lambda: os.path.exists(drive.host("BBS/%s/DIR" % areas[0])),
                         "the first area's listing", timeout=60)
        session.wait_for(lambda: session.rows()[11].startswith(h.HEADING), "the heading")
        # Rows 1-11: the banner among blanks, in the colours drawn.
        drawn = self.drawn_cells(session, range(1, 12))
        self.assertEqual(drawn[9][0].rstrip(), h.BANNER)

        session.press("C-z")
        self.stop_and_check_given_back(session, drive, pid, before)
        self.assertFalse(os.path.exists(drive.host("BBS/%s/DIR" % areas[-1])),
                         "the pass ended before the stop")

        # fg's status is the job's.
        session.enter('fg; echo "STATUS:$?"')
        self.wait_for_redraw(session, drawn, range(1, 12))
        session.wait_for_line("STATUS:0", timeout=h.RUN_TIMEOUT)
        for area in areas:
            self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)

    def failing_board(self):
        """The demo tree whose \\BBS listing cannot be written: the run fails."""
        drive = h.demo_drive(self)
        drive.make_folder("BBS/DIR")
        drive.fix_times()
        drive.install_ds()
        return drive

    def test_at_the_key_prompt_the_terminal_is_given_back_and_after_fg_drawn_again(self):
        drive = self.failing_board()
        session = t.open_session(self, drive)
        before = self.shell_modes(session, drive, "before")
        session.enter("quendar")
        pid = session.wait_for(lambda: list(session.processes("quendar")), "the run")[0]
        session.wait_for(lambda: session.rows()[14] == h.PROMPT, "the key prompt")
        drawn = self.drawn_cells(session, range(1, 16))
        self.assertRegex(drawn[12][0], h.REPORT)

        # Ctrl-Z is a key there, as Ctrl-C is; a stop comes from job control.
        os.kill(pid, signal.SIGTSTP)
        self.stop_and_check_given_back(session, drive, pid, before)

        # fg's status is the job's.
        session.enter('fg; echo "STATUS:$?"')
        self.wait_for_redraw(session, drawn, range(1, 16))
        session.wait_for(lambda: process_state(pid) in "SR", "the run waiting for its key")
        session.type("x")
        session.wait_for_line("STATUS:53", timeout=h.RUN_TIMEOUT)
        session.wait_for_prompt()
        self.assertTrue(session.cursor_shown())
        self.assertEqual(self.shell_modes(session, drive, "after"), before)

    def test_at_the_key_prompt_without_screens_the_terminal_is_given_back_and_taken_again(self):
        drive = self.failing_board()
        session = t.open_session(self, drive)
        before = self.shell_modes(session, drive, "before")
        pane = session.display("#{pane_tty}")

        def waiting_for_a_key():
            fd = os.open(pane, os.O_RDWR | os.O_NOCTTY)
            try:
                return not termios.tcgetattr(fd)[3] & (termios.ICANON | termios.ECHO)
            finally:
                os.close(fd)

        session.enter("TERM=dumb quendar")
        pid = session.wait_for(lambda: list(session.processes("quendar")), "the run")[0]
        session.wait_for(lambda: h.PROMPT in session.rows(), "the key prompt")
        session.wait_for(waiting_for_a_key, "the wait for a key")

        os.kill(pid, signal.SIGTSTP)
        self.stop_and_check_given_back(session, drive, pid, before)

        # fg's status is the job's; the wait takes its modes again, so one
        # key ends it and does not show ("#" is in nothing else the pane gets).
        session.enter('fg; echo "STATUS:$?"')
        session.wait_for(waiting_for_a_key, "the wait for a key again")
        session.type("#")
        session.wait_for_line("STATUS:53", timeout=h.RUN_TIMEOUT)
        session.wait_for_prompt()
        self.assertNotIn(b"#", session.output())
        self.assertEqual(self.shell_modes(session, drive, "after"), before)

    def test_while_ds_runs_the_job_stops_and_goes_on_whole_with_the_terminal_untouched(self):
        # The terminal is DS's: Ctrl-Z stops DS and the run as any job, the
        # run's own stop reaching DS too, and fg continues them all.
        drive = h.demo_drive(self)
        drive.install_ds(seconds=3)
        session = t.open_session(self, drive, shell="bash")
        before = self.shell_modes(session, drive, "before")
        session.enter("quendar")
        session.wait_for(lambda: os.path.exists(drive.ds_started), "DS.COM running")
        pid = list(session.processes("quendar"))[0]
        session.press("C-z")
        session.wait_for(lambda: {state for name, state in session.processes().values()
                                  if name != "bash"} == {"T"}, "DS and the run stopped")
        session.wait_for_line(r"\[1\]\+\s+Stopped\s+quendar")
        session.wait_for_prompt()
        self.assertEqual(self.shell_modes(session, drive, "during"), before)
        self.assertEqual(process_state(pid), "T")

        session.enter('fg; echo "STATUS:$?"')
        session.wait_for_line("STATUS:0", timeout=h.RUN_TIMEOUT)
        self.assertTrue(os.path.isfile(drive.host("BBS/MAIL/DIR")))
        session.wait_for_prompt()
        self.assertTrue(session.cursor_shown(), session.pane_dump())
        self.assertEqual(self.shell_modes(session, drive, "after"), before)

    def job_states(self, *pids):
        return [process_state(pid) for pid in pids]

    def start_in_a_wrapper(self, shell):
        """A run of many areas started by a shell script at the prompt of
        `shell`, once its heading is drawn: (drive, areas, session, the
        shell's modes before, the run's process id, the wrapper's, the
        cells of rows 1-11)."""
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        areas = make_many_areas(drive, self.AREAS)
        drive.install_ds()
        wrapper = os.path.join(drive.base, "wrapper")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nquendar\n")
        os.chmod(wrapper, 0o755)
        session = t.open_session(self, drive, shell=shell)
        before = self.shell_modes(session, drive, "before")
        session.enter(wrapper)
        pid = session.wait_for(lambda: list(session.processes("quendar")), "the run")[0]
        wrapper_pid = list(session.processes("wrapper"))[0]
        session.wait_for(lambda: os.path.exists(drive.host("BBS/%s/DIR" % areas[0])),
                         "the first area's listing", timeout=60)
        session.wait_for(lambda: session.rows()[11].startswith(h.HEADING), "the heading")
        drawn = self.drawn_cells(session, range(1, 12))
        return drive, areas, session, before, pid, wrapper_pid, drawn

    def test_in_a_wrapper_script_bg_stops_the_whole_job_again_and_fg_ends_it(self):
        # bash continues with fg only a job it saw stop: a run that stopped
        # only itself would be left stopped behind a running wrapper.
        drive, areas, session, before, pid, wrapper_pid, drawn = self.start_in_a_wrapper("bash")

        session.press("C-z")
        self.stop_and_check_given_back(session, drive, pid, before)
        self.assertEqual(process_state(wrapper_pid), "T")

        # Continued behind the shell, the run wants its terminal: the whole
        # job stops again, and the shell tells so.
        session.enter("bg")
        session.wait_for_line(r"\[1\]\+ .*wrapper &")
        session.wait_for(lambda: self.job_states(pid, wrapper_pid) == ["T", "T"],
                         "the run and its wrapper stopped again")
        session.press("Enter")
        told_stopped = re.compile(r"\[1\]\+\s+Stopped\s+.*wrapper")
        session.wait_for(lambda: len(list(filter(told_stopped.fullmatch, session.lines()))) == 2,
                         "the shell telling of the second stop")
        session.wait_for_prompt()
        self.assertTrue(session.cursor_shown(), session.pane_dump())

        self.bring_back_and_check_the_end(session, drive, areas, drawn, before)

    def bring_back_and_check_the_end(self, session, drive, areas, drawn, before):
        """fg: the run is drawn again, ends with 0 having listed every area,
        and leaves the shell its cursor and modes."""
        session.enter('fg; echo "STATUS:$?"')
        self.wait_for_redraw(session, drawn, range(1, 12))
        session.wait_for_line("STATUS:0", timeout=h.RUN_TIMEOUT)
        for area in areas:
            self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)
        session.wait_for_prompt()
        self.assertTrue(session.cursor_shown(), session.pane_dump())
        self.assertEqual(self.shell_modes(session, drive, "after"), before)

    def test_a_stop_that_comes_after_the_shell_took_the_terminal_back_still_gives_it_back(self):
        # Ctrl-Z stops the wrapper at once, and the shell takes the terminal
        # back before the run's own stop is handled on a busy machine: the
        # run, held still meanwhile, is stopped once the shell prompts.
        for shell in ["sh", "bash"]:
            with self.subTest(shell=shell):
                drive, areas, session, before, pid, wrapper_pid, drawn = (
                    self.start_in_a_wrapper(shell))
                os.kill(pid, signal.SIGSTOP)
                session.wait_for(lambda: process_state(pid) == "T", "the run held")
                os.kill(wrapper_pid, signal.SIGTSTP)
                session.wait_for_line(r".*Stopped.*")
                session.wait_for_prompt()
                # A continue throws a waiting stop away: the stop comes after it.
                os.kill(pid, signal.SIGCONT)
                os.kill(pid, signal.SIGTSTP)
                self.stop_and_check_given_back(session, drive, pid, before)

                self.bring_back_and_check_the_end(session, drive, areas, drawn, before)

    def stop_while_a_listing_is_written(self, session, drive):
        """A run started at the prompt and stopped with Ctrl-Z while a
        listing's hidden file is there; its process id. A busy machine may
        stop it only after the file is renamed: then the job is killed and
        another run tried."""
        for _ in range(5):
            for path in [drive.host("BBS/DIR"), drive.host("BBS/BIG/DIR")]:
                if os.path.exists(path):
                    os.remove(path)
            session.enter("quendar")
            pid = session.wait_for(lambda: list(session.processes("quendar")), "the run")[0]
            session.wait_for(lambda: h.own_temporaries(drive), "the listing's hidden file",
                             timeout=60)
            session.press("C-z")
            session.wait_for(lambda: process_state(pid) == "T", "the run stopped")
            session.wait_for_prompt()
            if h.own_temporaries(drive):
                return pid
            session.enter("kill -KILL %1")
            session.wait_for(lambda: pid not in session.processes(), "the run killed")
            session.wait_for_prompt()
        self.fail("the run always stopped after the listing was written")

    def test_kill_of_the_stopped_job_ends_it_by_sigterm_with_everything_given_back(self):
        # bash's kill sends SIGTERM, then SIGCONT to a stopped job, which is
        # continued behind the shell.
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        h.make_big_area(drive, small_areas=50)
        drive.install_ds()
        session = t.open_session(self, drive, shell="bash")
        before = self.shell_modes(session, drive, "before")
        pid = self.stop_while_a_listing_is_written(session, drive)

        session.enter("kill %1")
        session.wait_for(lambda: pid not in session.processes(), "the run ended")
        session.press("Enter")
        session.wait_for_line(r"\[1\]\+\s+Terminated\s+quendar")
        session.wait_for_prompt()
        self.assertEqual(h.own_temporaries(drive), [])
        self.assertFalse(os.path.exists(drive.host("BBS/BIG/DIR")))
        self.assertTrue(session.cursor_shown(), session.pane_dump())
        self.assertEqual(self.shell_modes(session, drive, "after"), before)


class a_run_stopped_in_an_orphaned_process_group(unittest.TestCase):
    def test_sigtstp_is_discarded_and_the_run_goes_on_with_its_terminal(self):
        # A harness run is a session of its own, as under cron or setsid:
        # the kernel discards the stop, and the run must not wait for a
        # continue that never comes.
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        areas = make_many_areas(drive, a_run_stopped_with_ctrl_z.AREAS)
        drive.install_ds()
        run = h.Run(drive)
        self.addCleanup(run.close)
        pid = run.process.pid
        run.wait_for_file(drive.host("BBS/%s/DIR" % areas[0]), timeout=60)
        self.assertFalse(os.path.exists(drive.host("BBS/%s/DIR" % areas[-1])),
                         "the pass ended before the stop")
        os.kill(pid, signal.SIGTSTP)
        states = set()

        def written_to_the_end():
            if os.path.exists(drive.host("BBS/%s/DIR" % areas[-1])):
                return True
            states.add(process_state(pid))
            return False
        run.wait_for(written_to_the_end, "the last listing", timeout=h.RUN_TIMEOUT)
        self.assertEqual(run.wait_exit(), 0)
        self.assertNotIn("T", states)
        for area in areas:
            self.assertTrue(os.path.isfile(drive.host("BBS/%s/DIR" % area)), area)
        self.assertEqual(run.termios_after, run.termios_before)
        # Given back at the stop, then taken again at once: the whole screen
        # drawn again, its banner among it.
        give_back = (h.terminfo_string("Se") + h.terminfo_string("cnorm") +
                     h.terminfo_string("sgr0"))
        self.assertIn(give_back, run.raw)
        self.assertIn(h.BANNER.encode(), run.raw[run.raw.index(give_back):])


if __name__ == "__main__":
    unittest.main()
