#!/usr/bin/python3
"""Holds quendar's DOS names against the real DOSBox over many random name
sets, more than the suite runs: the sets of tests/e2e/test_dosbox_names.py,
seeds FIRST to FIRST+COUNT-1, on the temporary folder's file system (the
host's own order) and on the tmpfs at /dev/shm (newest first). Prints each
set on which they differ, with the host order; exits 1 if there is one.
Usage (after building the preset test):
  scripts/dosbox-names.py [--first N] [--count N] [--names N] [--batch N]
"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("QUENDAR_BINARY", os.path.join(HERE, "..", "build-test", "quendar"))
os.environ.setdefault("QUENDAR_DOS_PROGRAMS", os.path.join(HERE, "..", "build-test", "dos"))

import test_dosbox_names as names  # noqa: E402


def comparison_class(seeds, count, under):
    class random_sets(names.dosbox_comparison, names.h.SharedDriveTest):
        drive_under = under

        @classmethod
        def fixtures(cls):
            return names.random_fixtures(seeds, count)
    return random_sets


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--first", type=int, default=1000)
    parser.add_argument("--count", type=int, default=2000, help="name sets on each file system")
    parser.add_argument("--names", type=int, default=names.RANDOM_AREA_NAMES,
                        help="names in each set")
    parser.add_argument("--batch", type=int, default=400, help="sets to one DOSBox run")
    options = parser.parse_args()
    suite = unittest.TestSuite()
    for under in (None, names.tmpfs_folder()):
        for start in range(options.first, options.first + options.count, options.batch):
            seeds = range(start, min(start + options.batch, options.first + options.count))
            suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(
                comparison_class(seeds, options.names, under)))
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
