"""The console's cell model and an independent terminal emulator agree.

Runs console_agreement_driver (path in CONSOLE_AGREEMENT_DRIVER) in a
pseudo-terminal of the end-to-end tests' size (80 by QUENDAR_TEST_LINES, else
25 rows) whose far side is a pyte screen that also answers cursor
position reports. At every checkpoint the driver writes its cell model; the
emulator's screen, replayed up to the checkpoint's marker, must hold the same
character and colour (foreground, background, blink) in every cell.

Run with Debian's python3 (python3-pyte): /usr/bin/python3 check_agreement.py
"""

import curses
import fcntl
import os
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

# The end-to-end tests' screen: pyte with DOS colours, blink and whole-screen
# erasing.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from quendar_harness import (COLUMNS, LINES, CLEAR, DosScreen, TERM, replay,  # noqa: E402
                             terminfo_string)

WIDTH, HEIGHT = COLUMNS, LINES
MARKER = b"\x1b]0;checkpoint\x07"
DRIVER = os.environ.get("CONSOLE_AGREEMENT_DRIVER", "")

# Glyphs of the control codes in code page 437; 128-255 come from Python's
# own cp437 codec.
CONTROL_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9"
                  "\u2642\u2640\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6"
                  "\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2"
                  "\u25bc")


def glyph(code):
    if code < 32:
        return CONTROL_GLYPHS[code]
    if code == 127:
        return "\u2302"
    return bytes([code]).decode("cp437")




def read_dump(path):
    with open(path) as dump:
        lines = dump.read().splitlines()
    cursor = tuple(int(n) for n in lines[0].split()[1:])
    clears = int(lines[1].split()[1])
    cells = []
    for text in lines[2:]:
        row = []
        for i in range(0, len(text), 5):
            item = text[i:i + 5]
            row.append((int(item[0:2], 16), int(item[2], 16), int(item[3]), item[4] == "1"))
        cells.append(row)
    return {"cursor": cursor, "clears": clears, "cells": cells}


def model_row(model, row):
    return "".join(chr(cell[0]) for cell in model["cells"][row - 1]).rstrip()


def run_driver(scenario, folder, stdout_file=None):
    """Runs the driver on a fresh pty that is its controlling terminal;
    returns all it wrote to the terminal."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", HEIGHT, WIDTH, 0, 0))
    live = DosScreen(responder=lambda data: os.write(master, data))
    stream = pyte.ByteStream(live)

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    out = open(stdout_file, "wb") if stdout_file else slave
    process = subprocess.Popen(
        [DRIVER, scenario, os.path.join(folder, "dump")],
        stdin=slave, stdout=out, stderr=subprocess.PIPE, env=dict(os.environ, TERM=TERM),
        start_new_session=True, preexec_fn=take_terminal)
    os.close(slave)
    if stdout_file:
        out.close()
    raw = bytearray()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break  # the driver and its terminal are gone
            if not chunk:
                break
            raw += chunk
            stream.feed(chunk)
        elif process.poll() is not None:
            break
    process.wait(timeout=10)
    os.close(master)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise AssertionError("driver failed (%d): %s" % (process.returncode, errors))
    return bytes(raw)


class Agreement(unittest.TestCase):
    def compare(self, screen, model, where):
        mismatches = []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                # The emulator keeps colours as DOS numbers; a cell the
                # terminal never coloured shows grey on black, which is also
                # what the model assumes of a screen it has not drawn.
                cell = screen.cell(y + 1, x + 1)
                code, fg, bg, blink = model["cells"][y][x]
                seen = (cell.char, cell.fg, cell.bg, cell.blink)
                wanted = (glyph(code), fg, bg, blink)
                if seen != wanted:
                    mismatches.append("row %d col %d: terminal %r, model %r"
                                      % (y + 1, x + 1, seen, wanted))
        self.assertEqual(mismatches[:10], [], "%s: %d cells differ" % (where, len(mismatches)))

    def run_scenario(self, scenario):
        """Returns the raw output and the model of each checkpoint."""
        with tempfile.TemporaryDirectory(prefix="console-agreement-") as folder:
            raw = run_driver(scenario, folder)
            pieces = raw.split(MARKER)
            count = len(pieces) - 1
            self.assertGreater(count, 0, "no checkpoint reached the terminal")
            models = []
            for n in range(1, count + 1):
                model = read_dump(os.path.join(folder, "dump.%d" % n))
                models.append(model)
                upto = MARKER.join(pieces[:n])
                screen = replay(upto)
                where = "%s checkpoint %d" % (scenario, n)
                self.compare(screen, model, where)
                self.assertEqual(upto.count(CLEAR), model["clears"], where)
                self.assertIn(screen.margins, (None, (0, HEIGHT - 1)), where)
                last = n == count
                # The cursor is hidden while the program's own output shows,
                # and shown at the console cursor once the run has ended.
                if terminfo_string("civis"):  # else the terminal cannot hide it
                    self.assertEqual(screen.cursor.hidden, not last, where)
                if last:
                    self.assertEqual((screen.cursor.y + 1, screen.cursor.x + 1),
                                     model["cursor"], where)
            return raw, models

    def test_colours(self):
        self.run_scenario("colours")

    def test_characters(self):
        self.run_scenario("characters")

    def test_control_codes(self):
        raw, _ = self.run_scenario("control_codes")
        self.assertEqual(raw.replace(MARKER, b"").count(b"\a"), 1)  # the beep

    def test_scrolling(self):
        self.run_scenario("scrolling")

    def test_commands(self):
        raw, models = self.run_scenario("commands")
        self.assertEqual(raw.replace(MARKER, b"").count(b"\a"), 1)  # the beep
        # The command's cursor: an underline where the terminal type has shapes ...
        shape = terminfo_string("Ss")
        if shape:
            self.assertIn(curses.tparm(shape, 3), raw)
        # ... and at the end the terminal's own colours, shape and cursor.
        self.assertIn(terminfo_string("sgr0"), raw[raw.rfind(CLEAR):])
        end = (terminfo_string("Se") if shape else b"") + terminfo_string("cnorm")
        self.assertTrue(raw.endswith(end + MARKER), raw[-40:])
        # The cursor read back after the other program stood on the last row:
        # the viewport scrolled and the next line went to its bottom row,
        # then scrolled up with that line's end.
        self.assertEqual(model_row(models[2], HEIGHT - 2), "after the program")
        self.assertEqual(model_row(models[2], HEIGHT - 4), "next output")

    def test_start_on_last_row(self):
        _, models = self.run_scenario("start_on_last_row")
        # Started on the last row: the console began on the viewport's bottom
        # row, the one above, and its line end scrolled.
        self.assertEqual(model_row(models[0], HEIGHT - 2), "first")

    def test_redirected_output(self):
        with tempfile.TemporaryDirectory(prefix="console-agreement-") as folder:
            output = os.path.join(folder, "output")
            raw = run_driver("redirected", folder, stdout_file=output)
            with open(output, "rb") as printed:
                self.assertEqual(printed.read(),
                                 b"Looking for DS.COM\r\na\r\nb\r\nc\r\n\r\nFile not found\r\n")
            model = read_dump(os.path.join(folder, "dump.1"))
            screen = replay(raw)
            # Only the clears reached the screen: blank in the last clear's colour.
            self.compare(screen, model, "redirected")
            self.assertEqual(set(model["cells"][y][x] for y in range(HEIGHT)
                                 for x in range(WIDTH)), {(32, 9, 0, False)})
            self.assertEqual(raw.count(CLEAR), 2)
            self.assertFalse(screen.cursor.hidden)


if __name__ == "__main__":
    unittest.main()
