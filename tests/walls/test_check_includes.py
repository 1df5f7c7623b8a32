#!/usr/bin/env python3
"""The walls check over a tiny tree finds exactly its wrong includes among the kinds that
are fine (through a link's link, relative to the file, a target's own compiled sources,
headers not ours, a folder shared by two libraries), and exactly the breaks of the finer
rules: the store including the log or the dialogs, a thread started outside the thread
primitives (asking for the number of cores, a comment, another folder's log include and
the primitives' own files being fine)."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")


class WallsCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"),
                                   os.path.join(FIXTURE, "walls.txt"), os.path.join(FIXTURE, "src")],
                                  capture_output=True, text=True)
        cls.lines = cls.run_.stdout.splitlines()

    def test_names_file_line_and_include_of_each_wrong_include_and_fails(self):
        self.assertEqual([line for line in self.lines if "does not link" in line], [
            'src/low/Low.cpp:2: includes "Talk.h" of talk, which low does not link',
            'src/low/Low.h:2: includes "mid/Mid.h" of mid, which low does not link',
        ])
        self.assertEqual(self.run_.returncode, 1)

    def test_names_each_break_of_the_finer_rules(self):
        why = "the store raises its failures, it never logs or shows them"
        use = "use TWorker (platform/thread/Worker.h) or TThread"
        self.assertEqual([line for line in self.lines if "does not link" not in line], [
            f"src/low/Spawn.cpp:5: starts a thread with std::thread: {use}",
            f"src/low/Spawn.cpp:6: starts a thread with std::async: {use}",
            f'src/store/Rows.cpp:2: includes "app/unLog.h": {why}',
            f'src/store/Rows.cpp:3: includes "../platform/ui/Dialogs.h": {why}',
        ])


if __name__ == "__main__":
    unittest.main()
