"""scripts/check-floors.sh over small trees of src/: each case adds one
file with one include to a tree whose floors hold, and the gate must pass
or fail as the floors say, naming the file and line it fails on; modules
(a .h with its .cc) that include each other in a cycle fail it, tests left
out; and the gate passes on this tree's own src/."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
GATE = os.path.join(SOURCE_DIR, "scripts", "check-floors.sh")

# A tree whose floors hold: each floor includes the one below it.
GOOD_TREE = {
    "src/host/posix.h": "#pragma once\n#include <unistd.h>\n",
    "src/dos/drive.h": '#pragma once\n#include "host/posix.h"\n',
    "src/runtime/text_console.h": '#pragma once\n#include "dos/drive.h"\n',
    "src/board/tally.h": '#pragma once\n#include "runtime/text_console.h"\n'
                         '#include "dos/drive.h"\n#include "host/posix.h"\n',
    "src/app/area_pass.cc": '#include "board/tally.h"\n#include "runtime/text_console.h"\n',
    "src/main.cc": '#include "app/area_pass.h"\n',
}

# (file added, its text, whether the gate passes, what its finding names)
CASES = [
    ("src/host/x.cc", '#include "dos/drive.h"\n', False, "src/host/x.cc:1: host includes dos/drive.h"),
    ("src/dos/x.h", '// one\n#include "runtime/text_console.h"\n', False,
     "src/dos/x.h:2: dos includes runtime/text_console.h"),
    ("src/runtime/x.cc", '#include "board/tally.h"\n', False, "runtime includes board/tally.h"),
    ("src/board/x.cc", '#include "app/area_pass.h"\n', False, "board includes app/area_pass.h"),
    ("src/runtime/x.cc", '  #  include "app/area_pass.h"\n', False, "runtime includes app/"),
    ("src/app/x.cc", '#include "dos/drive.h"\n', False,
     "src/app/x.cc:1: app includes dos/drive.h, past board and runtime"),
    ("src/app/x.h", '#include "host/posix.h"\n', False, "app includes host/posix.h, past"),
    ("src/app/x_test.cc", '#include "dos/drive.h"\n#include "support/temporary_drive.h"\n', True, ""),
    ("src/board/x.cc", '#include "dos/drive.h"\n#include "host/posix.h"\n', True, ""),
    ("src/dos/x.cc", '#include <thread>\n#include "dos/drive.h"\n', True, ""),
    ("src/main.cc", '#include "app/area_pass.h"\n#include "board/tally.h"\n', True, ""),
    ("src/extra/x.cc", "", False, "src/extra/x.cc: in no floor"),
]

# (files changed in the good tree, whether the gate passes, its findings)
CYCLE_CASES = [
    # A module's .cc closes the circle its header does not show.
    ({"src/host/result.h": "#pragma once\n", "src/host/result.cc": '#include "host/posix.h"\n',
      "src/host/posix.h": '#pragma once\n#include "host/result.h"\n'}, False,
     ["src/host/posix.h:2: modules include each other: host/posix -> host/result -> host/posix"]),
    # Three headers round, found from the module first in name order.
    ({"src/dos/a.h": '#include "dos/b.h"\n', "src/dos/b.h": '#include "dos/c.h"\n',
      "src/dos/c.cc": '// c\n#include "dos/a.h"\n'}, False,
     ["src/dos/a.h:1: modules include each other: dos/a -> dos/b -> dos/c -> dos/a"]),
    # Two separate circles, one line each; the rest of the tree is no part of them.
    ({"src/dos/a.h": '#include "dos/b.h"\n', "src/dos/b.cc": '#include "dos/a.h"\n',
      "src/runtime/p.h": '#include "runtime/q.h"\n',
      "src/runtime/q.h": '#include "runtime/p.h"\n#include "dos/drive.h"\n'}, False,
     ["src/dos/a.h:1: modules include each other: dos/a -> dos/b -> dos/a",
      "src/runtime/p.h:1: modules include each other: runtime/p -> runtime/q -> runtime/p"]),
    # A test may include what includes its own module.
    ({"src/dos/x.h": '#include "dos/drive.h"\n',
      "src/dos/drive_test.cc": '#include "dos/drive.h"\n#include "dos/x.h"\n'}, True, []),
    # A .cc including its own header, and paths that meet without a circle.
    ({"src/dos/x.h": '#include "dos/drive.h"\n', "src/dos/x.cc": '#include "dos/x.h"\n#include "dos/drive.h"\n',
      "src/dos/y.cc": '#include "dos/x.h"\n#include "dos/drive.h"\n'}, True, []),
]


def run_gate(root):
    return subprocess.run(["bash", GATE, root], capture_output=True, text=True)


class floor_gate(unittest.TestCase):
    def make_tree(self, files):
        root = tempfile.mkdtemp(prefix="floors_")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return root

    def test_a_tree_whose_floors_hold_passes(self):
        got = run_gate(self.make_tree(GOOD_TREE))
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)

    def test_each_include_passes_or_fails_as_the_floors_say(self):
        for path, text, passes, finding in CASES:
            with self.subTest(path=path, text=text):
                got = run_gate(self.make_tree(dict(GOOD_TREE, **{path: text})))
                self.assertEqual(got.returncode == 0, passes, got.stdout + got.stderr)
                if not passes:
                    self.assertIn(finding, got.stdout)
                    self.assertEqual(got.returncode, 1)

    def test_modules_that_include_each_other_fail(self):
        for files, passes, findings in CYCLE_CASES:
            with self.subTest(files=sorted(files)):
                got = run_gate(self.make_tree(dict(GOOD_TREE, **files)))
                self.assertEqual(got.returncode, 0 if passes else 1, got.stdout + got.stderr)
                cycles = [line for line in got.stdout.splitlines() if "modules include each other:" in line]
                self.assertEqual(cycles, findings, got.stdout)

    def test_this_tree_holds_its_floors(self):
        got = run_gate(SOURCE_DIR)
        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)


if __name__ == "__main__":
    unittest.main()
