"""The console's cell model and an independent terminal emulator agree.

Runs console_agreement_driver (path in CONSOLE_AGREEMENT_DRIVER) in an 80x25
pseudo-terminal whose far side is a pyte screen that also answers cursor
position reports. At every checkpoint the driver writes its cell model; the
emulator's screen, replayed up to the checkpoint's marker, must hold the same
character and colour (foreground, background, blink) in every cell.

Run with Debian's python3 (python3-pyte): /usr/bin/python3 check_agreement.py
"""

import collections
import fcntl
import os
import select
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import pyte

WIDTH, HEIGHT = 80, 25
MARKER = b"\x1b]0;checkpoint\x07"
DRIVER = os.environ.get("CONSOLE_AGREEMENT_DRIVER", "")

# DOS colour numbers of the ANSI colour names pyte uses.
DOS_OF_NAME = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
               "magenta": 5, "brown": 6, "white": 7}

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


Cell = collections.namedtuple(
    "Cell", "data fg bg bold italics underscore strikethrough reverse blink bright",
    defaults=("default", "default", False, False, False, False, False, False, False))


class DosScreen(pyte.Screen):
    """pyte's screen with two gaps closed that the comparison needs:
    erasing the display reaches cells never written (pyte erases only those
    it has stored), and SGR 5/25 (blink) and the bright foregrounds 90-97
    are kept per cell (pyte 0.8 drops blink and folds bright into bold)."""

    @property
    def default_char(self):
        return Cell(data=" ")

    def reset(self):
        super().reset()
        self.cursor.attrs = self.default_char

    def erase_in_display(self, how=0, *args, **kwargs):
        if how == 0:
            rows = range(self.cursor.y + 1, self.lines)
        elif how == 1:
            rows = range(self.cursor.y)
        else:
            rows = range(self.lines)
        for y in rows:
            line = self.buffer[y]
            for x in range(self.columns):
                line[x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)

    def select_graphic_rendition(self, *attrs):
        attrs = attrs or (0,)
        rest, blink, bright = [], None, None
        for attr in attrs:
            if attr == 0:
                blink, bright = False, False
                rest.append(attr)
            elif attr in (5, 25):
                blink = attr == 5
            elif 30 <= attr <= 37:
                bright = False
                rest.append(attr)
            elif 90 <= attr <= 97:
                bright = True
                rest.append(attr)
            else:
                rest.append(attr)
        if rest:
            super().select_graphic_rendition(*rest)
        changes = {}
        if blink is not None:
            changes["blink"] = blink
        if bright is not None:
            changes["bright"] = bright
        self.cursor.attrs = self.cursor.attrs._replace(**changes)


def dos_colour(char):
    # A cell the terminal never coloured shows its defaults, grey on black,
    # which is also what the model assumes of a screen it has not drawn.
    foreground = 7 if char.fg == "default" else DOS_OF_NAME[char.fg] + (8 if char.bright else 0)
    background = 0 if char.bg == "default" else DOS_OF_NAME[char.bg]
    return foreground, background, bool(char.blink)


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
    live = DosScreen(WIDTH, HEIGHT)
    live.write_process_input = lambda text: os.write(master, text.encode())
    stream = pyte.ByteStream(live)

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    out = open(stdout_file, "wb") if stdout_file else slave
    process = subprocess.Popen(
        [DRIVER, scenario, os.path.join(folder, "dump")],
        stdin=slave, stdout=out, stderr=subprocess.PIPE,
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


def screen_after(raw):
    screen = DosScreen(WIDTH, HEIGHT)
    pyte.ByteStream(screen).feed(raw)
    return screen


class Agreement(unittest.TestCase):
    def compare(self, screen, model, where):
        mismatches = []
        for y in range(HEIGHT):
            for x in range(WIDTH):
                char = screen.buffer[y][x]
                code, fg, bg, blink = model["cells"][y][x]
                seen = (char.data,) + dos_colour(char)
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
                screen = screen_after(upto)
                where = "%s checkpoint %d" % (scenario, n)
                self.compare(screen, model, where)
                self.assertEqual(upto.count(b"\x1b[2J"), model["clears"], where)
                self.assertIn(screen.margins, (None, (0, HEIGHT - 1)), where)
                last = n == count
                # The cursor is hidden while the program's own output shows,
                # and shown at the console cursor once the run has ended.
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
        self.assertIn(b"\x1b[3 q", raw)  # the command's cursor: an underline ...
        self.assertTrue(raw.endswith(b"\x1b[0 q\x1b[?25h" + MARKER))  # ... given back
        # The cursor read back after the other program stood on the last row:
        # the viewport scrolled and the next line went to its bottom row.
        self.assertEqual(model_row(models[2], 23), "after the program")
        self.assertEqual(model_row(models[2], 21), "next output")

    def test_start_on_last_row(self):
        _, models = self.run_scenario("start_on_last_row")
        # Started on row 25: the console began on row 24, and its line end scrolled.
        self.assertEqual(model_row(models[0], 23), "first")

    def test_redirected_output(self):
        with tempfile.TemporaryDirectory(prefix="console-agreement-") as folder:
            output = os.path.join(folder, "output")
            raw = run_driver("redirected", folder, stdout_file=output)
            with open(output, "rb") as printed:
                self.assertEqual(printed.read(),
                                 b"Looking for DS.COM\r\na\r\nb\r\nc\r\n\r\nFile not found\r\n")
            model = read_dump(os.path.join(folder, "dump.1"))
            screen = screen_after(raw)
            # Only the clears reached the screen: blank in the last clear's colour.
            self.compare(screen, model, "redirected")
            self.assertEqual(set(model["cells"][y][x] for y in range(HEIGHT)
                                 for x in range(WIDTH)), {(32, 9, 0, False)})
            self.assertEqual(raw.count(b"\x1b[2J"), 2)
            self.assertFalse(screen.cursor.hidden)


if __name__ == "__main__":
    unittest.main()
