#!/usr/bin/env python3
"""The walls check over a tiny tree finds exactly its two wrong includes among the kinds
that are fine: through a link's link, relative to the file, a target's own compiled
sources, headers not ours, and a folder shared by two libraries."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")


class WallsCheck(unittest.TestCase):
    def test_names_file_line_and_include_of_each_wrong_include_and_fails(self):
        run = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"),
                              os.path.join(FIXTURE, "walls.txt"), os.path.join(FIXTURE, "src")],
                             capture_output=True, text=True)
        self.assertEqual(run.stdout.splitlines(), [
            'src/low/Low.cpp:2: includes "Talk.h" of talk, which low does not link',
            'src/low/Low.h:2: includes "mid/Mid.h" of mid, which low does not link',
        ])
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
