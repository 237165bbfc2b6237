"""Failed runs and interruptions: the error report, the key prompt, the exit
status, Ctrl-C during a command, and a drive setting that names no folder."""

import os
import re
import termios
import unittest

import quendar_harness as h

# Longer than the prompt's pause, so a key typed after it counts.
AFTER_THE_PAUSE = 1.5


def make_unwritable_listing(drive):
    """A \\BBS whose listing cannot be written: DIR there is a folder."""
    h.make_demo_tree(drive)
    drive.make_folder("BBS/DIR")
    drive.fix_times()


def listing_not_written(drive):
    """What standard error tells of the listing of \\BBS: a folder stands
    where it goes."""
    listing = drive.host("BBS/DIR")
    return "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error", listing,
                                           "Is a directory")


def told_after_the_report(drive, report):
    """What standard error tells after the report: the listing of \\BBS is
    missing, since a folder stands where it goes."""
    listing = drive.host("BBS/DIR")
    return h.told_on_host(report, listing, "No such file or directory",
                          h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error", listing,
                                            "Is a directory"))


def told_beside_the_report(drive):
    """What standard error tells after the report on the terminal that shows
    it: the missing listing and why; why it is missing is the line before."""
    return "quendar: %s: No such file or directory" % os.path.realpath(drive.host("BBS/DIR"))


class failed_run(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        make_unwritable_listing(self.drive)

    def told_rows(self, told_from, report=None):
        """Each line standard error tells once the run has ended, from row
        told_from on, with the rows it takes: the listing not written, then
        the line that names the missing listing: beside the report the
        terminal shows, or whole (report) where the terminal does not show it."""
        rows = []
        last = told_after_the_report(self.drive, report) if report else told_beside_the_report(
            self.drive)
        for line in [listing_not_written(self.drive), last]:
            rows.append((line, h.rows_holding(line, rows[-1][1][-1] + 1 if rows else told_from)))
        return rows

    def check_report_rows(self, screen, prompt, told_from=None):
        """The report on row 13 and row 15 blank or, when prompt, the prompt
        there; from told_from on, once the run has ended, the lines on
        standard error (told_rows); every other row blank."""
        # The display cursor stood at row 12, where the heading was placed;
        # the report's first line end leads to row 13. Its cells were last
        # blanked by the progress screen's clear, in light green, and so were
        # the prompt's on row 15.
        self.assertRegex(screen.row_text(13), "^" + h.REPORT.pattern + " *$")
        told = self.told_rows(told_from) if told_from else []
        told_rows = [row for _, rows in told for row in rows]
        drawn = [row for row in (13, 15) if row not in told_rows]
        others = [row for row in range(1, h.LINES + 1) if row not in drawn and row not in told_rows]
        h.assert_screen(self, screen, [(10, 1, h.BANNER, h.LIGHT_BLUE),
                                       (12, 1, h.HEADING, h.YELLOW)], h.LIGHT_GREEN, rows=others)
        for line, rows in told:
            self.assertEqual("".join(screen.row_text(row) for row in rows).rstrip(), line)
        if 15 in drawn:
            self.assertEqual(screen.row_text(15), (h.PROMPT if prompt else "").ljust(80))
        for row in drawn:
            for column in range(1, 81):
                self.assertEqual(screen.cell(row, column)[1:], (h.LIGHT_GREEN, 0, False),
                                 (row, column))

    def run_to_the_prompt(self, **options):
        self.drive.install_ds(seconds=2)
        run = h.Run(self.drive, **options)
        self.addCleanup(run.close)
        run.wait_for_file(self.drive.ds_started)
        return run

    def check_end_after_the_key(self, run, key):
        run.wait_for_text(h.PROMPT)
        self.assertTrue(run.still_running_after(AFTER_THE_PAUSE),
                        "the wait ended without a key:\n" + run.screen.dump())
        self.check_report_rows(run.screen, prompt=True)
        run.send(key)
        self.assertEqual(run.wait_exit(), 53)
        final = run.final_screen()
        # The key is read without echo: nothing follows the prompt but, once
        # the terminal is given back, the lines on standard error.
        self.check_report_rows(final, prompt=True, told_from=17)
        told = self.told_rows(17)
        self.assertEqual(final.cursor_at(), (told[-1][1][-1] + 1, 1))
        self.assertTrue(final.cursor_shown())
        self.assertEqual(run.termios_after, run.termios_before)
        # The closing sequence did not run: no fourth clear.
        self.assertEqual(run.clear_count(), 3)

    def test_the_report_waits_for_one_key_typed_after_the_prompt(self):
        run = self.run_to_the_prompt()
        self.check_end_after_the_key(run, b"k")

    def test_keys_typed_before_the_prompt_do_not_end_the_wait_and_ctrl_c_is_a_key(self):
        # Keys typed while DS.COM runs, and more once the cursor has been
        # read back after it; the terminal does not echo them here, so that
        # the screen shows only what the program wrote.
        run = self.run_to_the_prompt(echo=False, typed_after_answer={1: b"asdf"})
        run.send(b"qwerty\r")
        self.check_end_after_the_key(run, b"\x03")

    def test_with_standard_input_redirected_the_report_shows_and_nothing_waits(self):
        run = h.run_to_end(self.drive, mode="stdin_redirected")
        self.assertEqual(run.status, 53)
        self.check_report_rows(run.final_screen(), prompt=False, told_from=15)

    def test_with_standard_output_redirected_the_report_is_in_the_file_and_nothing_waits(self):
        for mode in ["stdout_file", "no_terminal"]:
            with self.subTest(mode=mode):
                run = h.run_to_end(self.drive, mode=mode)
                self.assertEqual(run.status, 53)
                output = run.stdout_bytes().decode("latin-1")
                report = re.search("\r\n(" + h.REPORT.pattern + ")\r\n", output)
                self.assertIsNotNone(report, output)
                told = told_after_the_report(self.drive, report.group(1))
                self.assertNotIn(h.PROMPT, output)
                self.assertTrue(output.startswith(h.MESSAGE + "\r\n"), output)
                if mode == "stdout_file":
                    # The terminal shows the lines on standard error alone,
                    # in the run's order, none of the redirected report's
                    # own text.
                    self.assertTrue(output.endswith(report.group(0)), output)
                    final = run.final_screen()
                    shown = [row for row in range(1, h.LINES + 1) if final.row_text(row).strip()]
                    lines = self.told_rows(shown[0], report.group(1))
                    self.assertEqual(shown, [row for _, rows in lines for row in rows])
                    for line, rows in lines:
                        self.assertEqual("".join(final.row_text(row) for row in rows).rstrip(),
                                         line)
                    self.assertEqual(run.termios_after, run.termios_before)
                else:
                    # One file: the listing not written in its place (after
                    # the message of DS.COM, which is not there), and the
                    # line on standard error after the report.
                    self.assertTrue(output.startswith(h.MESSAGE + "\r\nBad command or file name\r\n"
                                                      + listing_not_written(self.drive) + "\n"
                                                      + h.BANNER + "\r\n"), output)
                    self.assertTrue(output.endswith(report.group(0) + told + "\n"), output)


class failed_run_without_screens(unittest.TestCase):
    # What keeps the screens from being drawn on a terminal that is standard
    # input and output: Run's options, and the notice that says so.
    CASES = [("TERM=dumb", dict(env={"TERM": "dumb"}),
              'terminal type "dumb" cannot place the cursor'),
             ("a window too small", dict(window=(79, 24)), "window 79x24 is smaller than 80x24")]

    def test_the_plain_report_prompts_and_waits_for_one_key_not_echoed(self):
        for name, options, reason in self.CASES:
            with self.subTest(name):
                drive = h.Drive()
                self.addCleanup(drive.cleanup)
                make_unwritable_listing(drive)
                drive.install_ds()
                run = h.Run(drive, **options)
                self.addCleanup(run.close)
                run.wait_for(lambda: h.PROMPT.encode() in run.raw, "the prompt")
                self.assertTrue(run.still_running_after(AFTER_THE_PAUSE),
                                "the wait ended without a key:\n" + run.raw.decode("latin-1"))
                # Waiting for a key, not a line, and not echoing it.
                waiting = run.read_terminal_modes()
                self.assertFalse(waiting[3] & (termios.ECHO | termios.ICANON))
                run.send(b"k")
                self.assertEqual(run.wait_exit(), 53)
                self.assertEqual(run.termios_after, run.termios_before)

                # Plain text through the terminal (each LF out as CR LF): the
                # notice, the report's line ends and blank line, the prompt,
                # its line end after the key and nothing of the key, then the
                # line on standard error.
                raw = run.raw.decode("latin-1")
                self.assertNotIn("\x1b", raw)
                self.assertTrue(raw.startswith("quendar: %s: the screens are not drawn\r\n"
                                               % reason), raw)
                report = re.search("\r\r\n(" + h.REPORT.pattern + ")\r\r\n\r\r\n"
                                   + re.escape(h.PROMPT) + "(.*)$", raw, re.S)
                self.assertIsNotNone(report, raw)
                self.assertIsNotNone(h.REPORT.fullmatch(report.group(1)), raw)
                told = told_beside_the_report(drive)
                self.assertEqual(report.group(2), "\r\r\n" + told + "\r\n")


class failure_line_beside_the_report(unittest.TestCase):
    def test_the_terminal_that_shows_the_report_gets_only_what_it_does_not_show(self):
        # The drive seen at /mnt, so that the lines are short.
        listing = "/mnt/BBS/DIR"
        failed = "quendar: " + h.listing_failure("DIR>DIR", "C:\\BBS", "File creation error",
                                                 listing, "Is a directory")
        missing = "quendar: %s: No such file or directory" % listing
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        make_unwritable_listing(drive)
        drive.install_ds()
        run = h.run_to_end(drive, mode="stdin_redirected", window=(80, h.LINES),
                           env={"QUENDAR_DRIVE": "/mnt"},
                           child_setup=h.in_mount_namespace([(drive.root, "/mnt")]))
        self.assertEqual(run.status, 53)
        final = run.final_screen()
        self.assertRegex(final.row_text(13), "^" + h.REPORT.pattern + " *$")
        # After the report and its blank line: the listing not written, then
        # the file the report failed on and why, each once, and the cursor
        # on the row after them.
        self.assertTrue(run.raw.endswith(("%s\r\n%s\r\n" % (failed, missing)).encode()),
                        run.raw[-300:])
        self.assertEqual(run.raw.count(b"quendar:"), 2)
        failed_rows = list(h.rows_holding(failed, 15))
        missing_rows = list(h.rows_holding(missing, failed_rows[-1] + 1))
        shown = [row for row in range(14, h.LINES + 1) if final.row_text(row).strip()]
        self.assertEqual(shown, failed_rows + missing_rows)
        for line, rows in [(failed, failed_rows), (missing, missing_rows)]:
            self.assertEqual("".join(final.row_text(row) for row in rows).rstrip(), line)
        self.assertEqual(final.cursor_at(), (missing_rows[-1] + 1, 1))


class interrupted_run(unittest.TestCase):
    def setUp(self):
        self.drive = h.Drive()
        self.addCleanup(self.drive.cleanup)
        h.make_demo_tree(self.drive)

    def test_ctrl_c_during_a_long_command_ends_only_that_command(self):
        self.drive.install_ds(output="DS finished", seconds=120)
        run = h.Run(self.drive)
        self.addCleanup(run.close)
        run.wait_for_file(self.drive.ds_started)
        # Ctrl-C once DS.COM's sleep runs: typed before the script has started
        # it, the script alone would die and leave the sleep to be waited for.
        run.wait_for(lambda: "sleep" in h.session_commands(run.process.pid), "DS.COM's sleep")
        run.send(b"\x03")
        self.assertEqual(run.wait_exit(timeout=60), 0)
        self.assertNotIn("DS finished", run.screen_before_clear(3).text())
        for area in h.DEMO_AREAS:
            self.assertTrue(os.path.isfile(self.drive.host("BBS/%s/DIR" % area)), area)
        h.assert_screen(self, run.final_screen(), [], h.YELLOW)
        self.assertEqual(run.termios_after, run.termios_before)


class start_up_failure(unittest.TestCase):
    def test_a_drive_setting_that_names_no_folder_stops_the_run_before_anything_shows(self):
        drive = h.Drive()
        self.addCleanup(drive.cleanup)
        missing = os.path.join(drive.base, "no-such-folder")
        run = h.run_to_end(drive, env={"QUENDAR_DRIVE": missing})
        self.assertEqual(run.status, 1)
        self.assertEqual(run.clear_count(), 0)
        text = run.final_screen().text()
        self.assertIn("QUENDAR_DRIVE", text)
        self.assertIn(missing, text.replace("\n", ""))
        self.assertNotIn("at address", text)
        self.assertNotIn(h.PROMPT, text)


if __name__ == "__main__":
    unittest.main()
