#!/usr/bin/python3
"""pty_bytes.py PROGRAM [ARG...]

Runs PROGRAM on an 80x25 pseudo-terminal that is its controlling terminal and
prints the number of bytes it wrote to the terminal. A terminal emulator
(pyte) reads the output so that queries such as the cursor position report
get their answers, as on a real terminal. Exit status: the program's, or 124
when it wrote nothing for TIMEOUT seconds (default 120) and was killed.
"""
import os
import pty
import select
import signal
import struct
import sys
import termios
import fcntl

import pyte

TIMEOUT = float(os.environ.get("TIMEOUT", "120"))


class answering_screen(pyte.Screen):
    """A screen that sends the terminal's answers back to the program."""

    def __init__(self, master_fd):
        super().__init__(80, 25)
        self.master_fd = master_fd

    def write_process_input(self, data):
        os.write(self.master_fd, data.encode())


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    pid, master_fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.environ.setdefault("TERM", "xterm")
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)
    screen = answering_screen(master_fd)
    stream = pyte.ByteStream(screen)
    written = 0
    while True:
        ready, _, _ = select.select([master_fd], [], [], TIMEOUT)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print(written)
            return 124
        try:
            data = os.read(master_fd, 65536)
        except OSError:  # EIO: the last holder of the terminal closed it
            data = b""
        if not data:
            break
        written += len(data)
        stream.feed(data)
    _, status = os.waitpid(pid, 0)
    print(written)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
