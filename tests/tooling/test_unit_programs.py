"""The unit-test runner's reading of a shard: what a stand-in test program
prints and how it ends decide what is counted as passed and failed."""
import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import unit_programs  # noqa: E402

NAMES = ["Suite.First", "Suite.Second"]


def stand_in(folder, body):
    """A test program that prints gtest's result lines and ends as told."""
    path = os.path.join(folder, "stand_in_tests")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class ShardResults(unittest.TestCase):
    CASES = [
        # (what the program does, passed, failed)
        ("both pass", 'echo "[       OK ] Suite.First (0 ms)"; echo "[       OK ] Suite.Second (1 ms)"', 2, 0),
        ("a leak report at exit after both passed",
         'echo "[       OK ] Suite.First (0 ms)"; echo "[       OK ] Suite.Second (1 ms)"; exit 23', 2, 1),
        ("one fails", 'echo "[       OK ] Suite.First (0 ms)"; echo "[  FAILED  ] Suite.Second (2 ms)"; exit 1', 1, 1),
        ("a crash before the second", 'echo "[       OK ] Suite.First (0 ms)"; kill -ABRT $$', 1, 1),
        ("a hang after the first", 'echo "[       OK ] Suite.First (0 ms)"; exec sleep 30', 1, 1),
        ("a skipped test and one not asked for",
         'echo "[  SKIPPED ] Suite.First (0 ms)"; echo "[       OK ] Suite.Second (0 ms)";'
         ' echo "[       OK ] Other.Test (0 ms)"', 1, 0),
    ]

    def test_each_ending(self):
        for what, body, passed, failed in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                key = ((stand_in(d, body),), "", ())
                k, names, index, results, status, _, text = unit_programs.run_shard(key, NAMES, 1, 0, 2, d)
                bad = [(k, names, index, status, text)] if status != "ok" or "FAILED" in results.values() else []
                p, f, _, report = unit_programs.tally({key: NAMES}, results, bad)
                self.assertEqual((p, f), (passed, failed), "\n".join(report))


if __name__ == "__main__":
    unittest.main()
