#!/usr/bin/python3
"""What a DOSBox that keeps running sees of a folder the host changes under it.

Debian's dosbox runs headless with a folder AREA on C: (15 files), lists it
(DIR, which reads the folder's names into DOSBox's cache of names) and
waits (tests/dos/wait_file.asm) while the host adds 8 files and removes 2.
Then it runs the commands of one way to catch up (none, RESCAN, RESCAN C:,
a mount with -nocachedir, ...), lists AREA again and opens through INT 21h
(tests/dos/open_names.asm) every name a fresh DOSBox lists for the changed
folder: the names a listing written by quendar then shows. Each file holds
its own host name, so the first line read tells which file a name opened.

For each way it prints how many of those names opened the same file as in
the fresh DOSBox, another file, or none, whether its second DIR shows the
fresh DOSBox's names, and whether dosbox then ended by itself. The steps
run from a batch file: dosbox 0.74 runs no more than 11 -c commands and
drops the rest without a word. Needs dosbox and nasm (apt-get install
dosbox nasm); takes about 20 seconds. Usage:
scripts/dosbox-cache-experiment.py [-v]   (-v: each name, both files)

With dosbox 0.74-3-4+b1 only a RESCAN made while C: is the current drive
(whatever letter or switch RESCAN is given) and a new mount of C: show the
new names; RESCAN from another drive, RESCAN C: from another drive, and a
mount with -nocachedir (which MOUNT takes without a word) change nothing.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dos")
CONF = "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[dos]\nkeyboardlayout=none\n"
TIMEOUT = 60

BEFORE = ["report_%02d.txt" % n for n in range(1, 11)] + [
    "SHORT1.TXT", "short2.txt", "longer name.doc", "abc", "notes.text"]
ADDED = ["report_%02d.txt" % n for n in range(11, 15)] + [
    "NEW1.TXT", "new2.txt", "added long name.doc", "xyz"]
REMOVED = ["report_03.txt", "short2.txt"]

# The ways to catch up: (what to call it, mount options of C:, the commands
# after the host's change, with Q: current).
WAYS = [
    ("nothing", "", []),
    ("RESCAN", "", ["rescan"]),
    ("RESCAN C:", "", ["rescan c:"]),
    ("RESCAN /A", "", ["rescan /a"]),
    ("C:, RESCAN, Q:", "", ["c:", "rescan", "q:"]),
    ("C:, RESCAN Q:, Q:", "", ["c:", "rescan q:", "q:"]),
    ("C:, CD \\AREA, RESCAN, Q:", "", ["c:", "cd \\area", "rescan", "q:"]),
    ("C:, Q:", "", ["c:", "q:"]),
    ("MOUNT C ... -nocachedir", " -nocachedir", []),
    ("MOUNT -U C, MOUNT C again", "", ["mount -u c", "mount c {drive}"]),
]


def start_dosbox(base, drive, capture, commands):
    """dosbox headless, Q: the capture folder and current, typing each
    command at its prompt, then leaving."""
    home = os.path.join(base, "home")
    os.makedirs(home, exist_ok=True)
    conf = os.path.join(base, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONF)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "TZ": "UTC", "LC_ALL": "C",
           "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"}
    arguments = ["dosbox", "-conf", conf, "-c", "mount q " + capture, "-c", "q:"]
    for command in commands + ["exit"]:
        arguments += ["-c", command]
    return subprocess.Popen(arguments, env=env, cwd=base, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def finish(process, timeout=TIMEOUT):
    """Whether dosbox ended by itself within timeout; it is stopped if not."""
    try:
        process.wait(timeout)
        return True
    except subprocess.TimeoutExpired:
        stop(process)
        return False


def make_capture(base, name):
    """A capture folder with the programs and the files the host fills in
    later, each there (empty) before DOSBox starts, so that no cache of
    names stands between."""
    capture = os.path.join(base, name)
    os.mkdir(capture)
    for source, program in [("wait_file.asm", "WF.COM"), ("open_names.asm", "RN.COM")]:
        subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(capture, program),
                        os.path.join(PROGRAMS, source)], check=True)
    for name in ["GO.TXT", "NAMES.TXT"]:
        open(os.path.join(capture, name), "wb").close()
    return capture


def read(capture, name):
    path = os.path.join(capture, name)
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def wait_until(process, what, test):
    deadline = time.monotonic() + TIMEOUT
    while not test():
        if time.monotonic() > deadline or process.poll() is not None:
            raise SystemExit("dosbox never got to " + what)
        time.sleep(0.05)


def listed_names(dir_output):
    """The file names of a DOSBox DIR ("NAME     EXT   size date time")."""
    names = []
    for line in dir_output.split("\r\n"):
        if len(line.split()) < 4 or line.startswith(" ") or "<DIR>" in line:
            continue
        name, extension = line[:8].rstrip(), line[9:12].rstrip()
        names.append(name + "." + extension if extension else name)
    return names


def write_names(capture, names):
    with open(os.path.join(capture, "NAMES.TXT"), "wb") as f:
        f.write("".join("R C:\\AREA\\%s\r\n" % name for name in names).encode("latin-1"))


def opened_files(capture, names):
    """{DOS name: the host name its file holds, or None}, from RESULT.TXT."""
    answers = read(capture, "RESULT.TXT").split("\r\n")
    return {name: answer[len("Yhost:"):] if answer.startswith("Yhost:") else None
            for name, answer in zip(names, answers)}


def fresh_view(base, drive):
    """The changed folder's names in a DOSBox started now, and the file each
    opens there."""
    capture = make_capture(base, "fresh")
    if not finish(start_dosbox(base, drive, capture,
                               ["mount c " + drive, "dir c:\\area > q:\\dir.txt"])):
        raise SystemExit("the fresh dosbox did not end")
    names = listed_names(read(capture, "DIR.TXT"))
    write_names(capture, names)
    if not finish(start_dosbox(base, drive, capture, ["mount c " + drive, "rn"])):
        raise SystemExit("the fresh dosbox did not end")
    return names, opened_files(capture, names)


def make_file(folder, name):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(("host:%s\r\n" % name).encode())


def try_way(base, mount_options, commands, verbose):
    """Runs one way; returns the names, how many opened the same file, another
    or none, whether the second DIR listed the fresh names and whether dosbox
    ended by itself."""
    drive = os.path.join(base, "drive")
    area = os.path.join(drive, "AREA")
    os.makedirs(area)
    for name in BEFORE:
        make_file(area, name)
    capture = make_capture(base, "running")
    # The steps in a batch file: dosbox 0.74 runs no more than 11 -c commands.
    steps = (["@echo off", "mount c " + drive + mount_options, "dir c:\\area > q:\\before.txt",
              "wf q:\\go.txt"] + [command.format(drive=drive) for command in commands] +
             ["dir c:\\area > q:\\after.txt", "rn", ""])
    with open(os.path.join(capture, "STEPS.BAT"), "wb") as f:
        f.write("\r\n".join(steps).encode())
    process = start_dosbox(base, drive, capture, ["call steps"])
    try:
        # The change comes once the first DIR has read the folder.
        wait_until(process, "its first DIR", lambda: "free" in read(capture, "BEFORE.TXT"))
        for name in ADDED:
            make_file(area, name)
        for name in REMOVED:
            os.remove(os.path.join(area, name))
        fresh_base = os.path.join(base, "fresh-base")
        os.mkdir(fresh_base)
        names, expected = fresh_view(fresh_base, drive)
        write_names(capture, names)
        with open(os.path.join(capture, "GO.TXT"), "wb") as f:
            f.write(b"go")
        wait_until(process, "the end of its checks",
                   lambda: read(capture, "RESULT.TXT").endswith("END\r\n"))
        ended = finish(process, 10)
    finally:
        stop(process)

    opened = opened_files(capture, names)
    counts = {"same": 0, "other": 0, "none": 0}
    for name in names:
        found = opened[name]
        kind = "none" if found is None else "same" if found == expected[name] else "other"
        counts[kind] += 1
        if verbose:
            print("    %-12s fresh: %-22s running: %-22s %s"
                  % (name, expected[name], found, kind))
    second_dir = listed_names(read(capture, "AFTER.TXT"))
    return (len(names), counts["same"], counts["other"], counts["none"],
            sorted(second_dir) == sorted(names), ended)


def main():
    verbose = "-v" in sys.argv[1:]
    for program in ["dosbox", "nasm"]:
        if shutil.which(program, path="/usr/bin:/bin") is None:
            raise SystemExit("no %s: apt-get install dosbox nasm" % program)
    print("%-26s %5s %5s %5s %5s  %-16s %s" % ("way", "names", "same", "other", "none",
                                              "2nd DIR as fresh", "ended by itself"))
    for label, mount_options, commands in WAYS:
        base = tempfile.mkdtemp(prefix="dosbox-cache-")
        try:
            if verbose:
                print(label)
            listed, same, other, none, dir_agrees, ended = try_way(base, mount_options, commands,
                                                                   verbose)
        finally:
            shutil.rmtree(base, ignore_errors=True)
        print("%-26s %5d %5d %5d %5d  %-16s %s" % (label, listed, same, other, none,
                                                  "yes" if dir_agrees else "no",
                                                  "yes" if ended else "no"))


if __name__ == "__main__":
    main()
