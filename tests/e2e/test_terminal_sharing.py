"""How a run shares the terminal: with a window too small and the smallest
that draws, from a background job (one that fails too), with a terminal type
that cannot place the cursor, with a window size that is no size; what the
shell finds after a run (colours, cursor, the keys typed during it). The
shell cases run in tmux, as a user at a prompt."""

import os
import re
import signal
import termios
import time
import unittest

import quendar_harness as h
import tmux_session as t

# What tmux is given time to show after keys are typed, when the test checks
# that they did not show.
ECHO_SETTLE = 0.5


def notice(reason):
    return "quendar: %s: the screens are not drawn" % reason


def plain_lines(command_output):
    """The lines a run over the demo tree prints when it draws nothing, with
    DS.COM writing command_output (bytes), trailing blanks dropped."""
    text = h.demo_run_output(command_output).decode("latin-1")
    return [line.rstrip() for line in re.split(r"\r?\n", text)[:-1]]


def through_the_terminal(data):
    """Bytes as the terminal passes them on: each LF goes out as CR LF."""
    return data.replace(b"\n", b"\r\n")


def check_listings(testcase, drive):
    """The listings of \\BBS and of every area of the demo tree, as usual."""
    h.assert_listing(testcase, drive.read("BBS/DIR"),
                     h.listing_patterns("\\BBS", h.demo_bbs_entries()))
    for area in h.DEMO_AREAS:
        with testcase.subTest(listing=area):
            h.assert_listing(testcase, drive.read("BBS/%s/DIR" % area),
                             h.listing_patterns("\\BBS\\" + area, h.demo_area_entries(area)))


def demo_drive(testcase, **ds):
    """A drive with the demo tree, removed at the test's end; DS.COM prints
    "DS ready" (ds: install_ds's other options)."""
    drive = h.Drive()
    testcase.addCleanup(drive.cleanup)
    h.make_demo_tree(drive)
    drive.install_ds(output="DS ready\n", **ds)
    return drive


class a_window_too_small(unittest.TestCase):
    # (columns, lines) of the tmux window: each a column or a row short of
    # 80x24, the smallest that draws, or far short.
    WINDOWS = [(36, 25), (79, 24), (80, 11), (80, 23)]

    def test_the_run_prints_its_lines_plainly_writes_every_listing_and_says_why_once(self):
        for columns, lines in self.WINDOWS:
            with self.subTest(window="%dx%d" % (columns, lines)):
                drive = demo_drive(self)
                session = t.open_session(self, drive, columns, lines)
                self.assertEqual(session.size(), (columns, lines))
                errors = os.path.join(drive.base, "errors")
                session.enter('quendar 2>%s; echo "STATUS:$?"' % errors)
                session.wait_for_line(r"STATUS:\d+")
                session.wait_for_prompt()

                pane = session.lines()
                self.assertIn("STATUS:0", pane, session.pane_dump())
                with open(errors) as f:
                    self.assertEqual(f.read(), notice("window %dx%d is smaller than 80x24"
                                                      % (columns, lines)) + "\n")
                check_listings(self, drive)
                # The lines follow each other as printed, each on its own,
                # none placed on a drawn screen, then the shell's own line.
                expected = plain_lines(b"DS ready\n") + ["STATUS:0"]
                self.assertIn(h.MESSAGE, pane, session.pane_dump())
                first = pane.index(h.MESSAGE)
                self.assertEqual(pane[first:first + len(expected)], expected, session.pane_dump())
                self.assertNotIn(b"\x1b", session.output())


class the_smallest_window_that_draws(unittest.TestCase):
    def test_80x24_draws_the_screens_without_a_notice(self):
        drive = demo_drive(self)
        session = t.open_session(self, drive, 80, 24)
        self.assertEqual(session.size(), (80, 24))
        errors = os.path.join(drive.base, "errors")
        session.enter('quendar 2>%s; echo "STATUS:$?"' % errors)
        session.wait_for_line(r"STATUS:\d+")
        session.wait_for_prompt()

        with open(errors) as f:
            self.assertEqual(f.read(), "")
        output = session.output()
        self.assertIn(b"\x1b", output)
        for text in [h.MESSAGE, h.BANNER, h.HEADING]:
            self.assertIn(text.encode(), output)
        # The end screen was cleared with the cursor left at its top: the
        # shell's lines start there, on a pane blank below them.
        rows = session.rows()
        self.assertEqual(rows[:2], ["STATUS:0", t.PROMPT.rstrip()], session.pane_dump())
        self.assertEqual(rows[2:], [""] * 22, session.pane_dump())
        check_listings(self, drive)


class a_background_job(unittest.TestCase):
    def test_a_job_under_tostop_completes_and_leaves_the_terminal_to_the_shell(self):
        drive = demo_drive(self)
        session = t.open_session(self, drive)
        session.enter("echo BEFORE-MARK")
        session.wait_for_line("BEFORE-MARK")
        session.wait_for_prompt()
        before = session.lines()
        while before and not before[-1]:
            before.pop()

        log = os.path.join(drive.base, "job-log")
        command = 'stty tostop; quendar >%s 2>&1 & wait; echo "STATUS:$?"' % log
        session.enter(command)
        session.wait_for_line(r"STATUS:\d+")
        session.wait_for_prompt()
        after = session.lines()
        while after and not after[-1]:
            after.pop()

        dump = session.pane_dump()
        self.assertNotIn("Stopped", dump)
        session.wait_for(lambda: not session.processes("quendar"), "the job's end")
        # The shell's lines are as they were; below them only what the
        # shell itself printed for this command line.
        self.assertEqual(after[:len(before) - 1], before[:-1], dump)
        self.assertEqual(after[len(before) - 1:len(before) + 1],
                         [t.PROMPT + command, "STATUS:0"], dump)
        self.assertEqual(after[-1], t.PROMPT.rstrip(), dump)
        for line in after[len(before) + 1:-1]:
            self.assertRegex(line, r"^\[1\] \+ Done ", dump)
        self.assertNotIn(b"\x1b", session.output())

        with open(log, "rb") as f:
            written = f.read()
        notice_line = (notice("running in the background") + "\n").encode()
        self.assertEqual(written.count(notice_line), 1, written)
        self.assertEqual(written.replace(notice_line, b""), h.demo_run_output(b"DS ready\n"))
        check_listings(self, drive)


class a_failed_background_job(unittest.TestCase):
    def test_it_ends_with_its_status_and_no_key_prompt(self):
        # Nobody answers a job's prompt: it would stop the job (SIGTTOU)
        # and hold the board's lock until brought to the foreground.
        drive = demo_drive(self)
        drive.make_folder("BBS/DIR")  # \BBS's listing cannot be written: the run fails
        drive.fix_times()
        session = t.open_session(self, drive)
        session.enter('quendar & wait $!; echo "STATUS:$?"')
        session.wait_for_line(r"STATUS:\d+", timeout=h.RUN_TIMEOUT)
        session.wait_for_prompt()
        dump = session.pane_dump()
        self.assertIn("STATUS:53", session.lines(), dump)
        self.assertNotIn("Stopped", dump)
        self.assertNotIn(h.PROMPT, dump)
        self.assertIn(notice("running in the background"), session.lines(), dump)
        self.assertRegex(dump, h.REPORT)
        self.assertNotIn(b"\x1b", session.output())


class a_terminal_type_that_cannot_draw(unittest.TestCase):
    # TERM (None: not set), and the reason the run gives.
    TYPES = [("dumb", 'terminal type "dumb" cannot place the cursor'),
             (None, "TERM is not set"),
             ("no-such-terminal", 'terminal type "no-such-terminal" is not known to terminfo')]

    def test_the_run_sends_no_escape_leaves_the_modes_and_writes_every_listing(self):
        for term, reason in self.TYPES:
            # Standard output the terminal, or a file with the terminal as /dev/tty.
            for mode in ["terminal", "stdout_file"]:
                with self.subTest(term=term, mode=mode):
                    drive = demo_drive(self)
                    run = h.run_to_end(drive, mode=mode, env={"TERM": term})
                    self.assertEqual(run.status, 0)
                    self.assertNotIn(b"\x1b", run.raw)
                    self.assertEqual(run.termios_after, run.termios_before)
                    shown = through_the_terminal((notice(reason) + "\n").encode())
                    printed = h.demo_run_output(b"DS ready\n")
                    if mode == "terminal":
                        self.assertEqual(run.raw.count(shown), 1, run.raw)
                        self.assertEqual(run.raw.replace(shown, b""),
                                         through_the_terminal(printed))
                    else:
                        self.assertEqual(run.raw, shown)
                        self.assertEqual(run.stdout_bytes(), printed)
                    check_listings(self, drive)


class a_window_size_that_is_no_size(unittest.TestCase):
    # (columns, lines) that the terminal reports.
    SIZES = [(65535, 65535), (1001, 25), (80, 1001)]

    def test_the_run_draws_as_on_80x25_and_completes(self):
        last_area = h.demo_area_names()[-1]
        progress = {10: h.BANNER, 12: h.HEADING + last_area + h.TRAILER}
        for size in self.SIZES:
            with self.subTest(window="%dx%d" % size):
                drive = demo_drive(self)
                run = h.run_to_end(drive, window=size)
                self.assertEqual(run.status, 0, run.raw[-2000:].decode("latin-1"))
                self.assertNotRegex(run.raw, t.SANITIZER_REPORT)
                start = run.screen_before_clear(3)
                self.assertEqual(start.row_text(1).rstrip(), h.MESSAGE, start.dump())
                self.assertEqual(start.row_text(2).rstrip(), "DS ready", start.dump())
                screen = run.screen_before_clear(4)
                rows = [screen.row_text(row) for row in range(1, h.LINES + 1)]
                self.assertEqual(rows, [progress.get(row, "").ljust(h.COLUMNS)
                                        for row in range(1, h.LINES + 1)], screen.dump())
                self.assertEqual(run.final_screen().text().strip(), "")
                check_listings(self, drive)


class after_a_run(unittest.TestCase):
    def test_text_the_shell_prints_next_has_the_default_colours_and_the_cursor_shows(self):
        drive = demo_drive(self)
        session = t.open_session(self, drive)
        session.enter('quendar; echo "AFTER:$?"')
        session.wait_for_line(r"AFTER:\d+")
        session.wait_for_prompt()

        # The run drew its screens here: tmux's terminal type draws.
        output = session.output()
        self.assertIn(b"\x1b", output)
        self.assertIn(h.BANNER.encode(), output)
        self.assertNotIn("the screens are not drawn", session.pane_dump())

        screen = session.screen()
        rows = [row.rstrip() for row in screen.display]
        self.assertIn("AFTER:0", rows, session.pane_dump())
        row = rows.index("AFTER:0")
        for column, char in enumerate("AFTER:0"):
            cell = screen.buffer[row][column]
            self.assertEqual((cell.data, cell.fg, cell.bg, cell.bold, cell.italics,
                              cell.underscore, cell.strikethrough, cell.reverse),
                             (char, "default", "default", False, False, False, False, False),
                             "column %d" % (column + 1))
        self.assertTrue(session.cursor_shown())


class keys_typed_during_the_area_pass(unittest.TestCase):
    AREAS = 3000

    def setUp(self):
        # Enough areas that the pass can be caught midway.
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        self.drive.make_folder("BBS")
        self.areas = ["A%04d" % n for n in range(self.AREAS)]
        for area in self.areas:
            self.drive.make_folder("BBS/" + area)
        self.drive.fix_times()
        self.drive.install_ds(seconds=1)

    def test_they_do_not_show_and_the_shell_reads_them_after_the_run(self):
        session = t.open_session(self, self.drive)
        session.enter("""sh -c 'quendar; read line; echo "GOT:$line"'""")
        first = self.drive.host("BBS/%s/DIR" % self.areas[0])
        last = self.drive.host("BBS/%s/DIR" % self.areas[-1])

        # Held still midway through the pass, as a slow drive would hold it.
        pids = session.wait_for(lambda: list(session.processes("quendar")), "the run")
        self.assertEqual(len(pids), 1, session.processes())
        pid = pids[0]
        session.wait_for(lambda: os.path.exists(first), "the first area's listing", timeout=60)
        os.kill(pid, signal.SIGSTOP)  # should the test fail, close() ends it stopped or not
        session.wait_for(lambda: session.processes("quendar").get(pid, ("", ""))[1] == "T",
                         "the run held")
        self.assertFalse(os.path.exists(last), "the pass ended before it could be held")
        self.assertTrue(session.rows()[11].startswith(h.HEADING), session.pane_dump())

        session.enter("TYPED")
        time.sleep(ECHO_SETTLE)
        rows = session.rows()
        self.assertTrue(rows[11].startswith(h.HEADING), session.pane_dump())
        self.assertNotIn("TYPED", "\n".join(rows), session.pane_dump())

        os.kill(pid, signal.SIGCONT)
        got = session.wait_for_line(r"GOT:.*", timeout=h.RUN_TIMEOUT)
        self.assertEqual(got.group(0), "GOT:TYPED", session.pane_dump())
        output = session.output()
        self.assertNotIn(b"TYPED", output[:output.index(b"GOT:")])
        for area in self.areas:
            self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)


class keys_typed_while_ds_runs(unittest.TestCase):
    def test_they_reach_the_shell_after_the_run(self):
        # DS has the terminal as the user set it, so the keys show while it
        # runs; the program's cursor question after DS must not eat them.
        drive = demo_drive(self, seconds=2)
        session = t.open_session(self, drive)
        session.enter("""sh -c 'quendar; read line; echo "GOT:$line"'""")
        session.wait_for(lambda: os.path.exists(drive.ds_started), "DS.COM running")
        session.enter("DURING")
        got = session.wait_for_line(r"GOT:.*", timeout=h.RUN_TIMEOUT)
        self.assertEqual(got.group(0), "GOT:DURING", session.pane_dump())
        check_listings(self, drive)


class the_terminal_given_back(unittest.TestCase):
    def test_a_program_gets_the_modes_the_run_found_echo_on(self):
        drive = demo_drive(self)
        modes = os.path.join(drive.base, "ds-modes")
        with open(os.path.join(drive.bin, "DS.COM"), "w") as f:
            f.write("#!/bin/sh\nstty -g > '%s'\n" % modes)
        run = h.run_to_end(drive)
        self.assertEqual(run.status, 0)
        with open(modes) as f:
            seen = [int(field, 16) for field in f.read().strip().split(":")[:4]]
        self.assertEqual(seen, run.termios_before[:4])
        self.assertTrue(seen[3] & termios.ECHO)
        self.assertEqual(run.termios_after, run.termios_before)

    def test_a_run_ended_by_a_signal_gives_back_modes_cursor_and_colours(self):
        for number in [signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=signal.Signals(number).name):
                drive = h.Drive()
                self.addCleanup(drive.cleanup)
                drive.make_folder("BBS")
                areas = ["A%04d" % n for n in range(3000)]
                for area in areas:
                    drive.make_folder("BBS/" + area)
                drive.fix_times()
                drive.install_ds()
                run = h.Run(drive)
                self.addCleanup(run.close)
                run.wait_for_file(drive.host("BBS/%s/DIR" % areas[0]), timeout=60)
                # Mid-pass: the progress screen drawn, echo off.
                run.wait_for_text(h.HEADING)
                self.assertFalse(run.read_terminal_modes()[3] & termios.ECHO)
                run.process.send_signal(number)
                self.assertEqual(run.wait_exit(), -number)
                self.assertFalse(os.path.exists(drive.host("BBS/%s/DIR" % areas[-1])))
                self.assertEqual(run.termios_after, run.termios_before)
                give_back = (h.terminfo_string("Se") + h.terminfo_string("cnorm") +
                             h.terminfo_string("sgr0"))
                self.assertTrue(run.raw.endswith(give_back), run.raw[-60:])
                self.assertTrue(run.screen.cursor_shown())


if __name__ == "__main__":
    unittest.main()
