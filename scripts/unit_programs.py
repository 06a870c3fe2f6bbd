#!/usr/bin/env python3
"""Runs CTest's tests of one label a test program at a time: each program
whole, split into a few shards (gtest's own sharding) that run side by side,
instead of one process per test. A process start of a large test program
costs about as much as a short test (under emulation several times more), so
CI's unit tests run this way in every build.

  unit_programs.py --build DIR [--label unit] [--jobs N] [--exclude REGEX]
                   [--timeout SECONDS] [--tests REGEX]

--exclude and --tests are searched in the test names (Suite.Name), as
CTest's -E and -R are. Tests that are no
gtest case (a plain add_test) run through CTest itself. Prints every failing
test with its shard's output, then "N passed, N failed, N skipped"; the exit
status is 1 when a test failed, did not run (its shard crashed or timed out),
a shard's program ended with a failure after its tests (a sanitizer's report
at exit), or none ran.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

FILTER = "--gtest_filter="
# Tests per shard: enough that a process start is small beside them, few
# enough that the shards of the two largest programs keep every job busy.
PER_SHARD = 60


def ctest_tests(build, label):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-L", label],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out).get("tests", [])


def props(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def group(tests, exclude, only):
    """(programs, plain): programs maps (command, workdir, env) to its names."""
    programs, plain = {}, []
    for t in tests:
        name = t["name"]
        if (exclude and exclude.search(name)) or (only and not only.search(name)):
            continue
        cmd = t.get("command", [])
        at = [i for i, a in enumerate(cmd) if a.startswith(FILTER)]
        p = props(t)
        # A test CTest would not run (a gtest DISABLED_ case) is filtered
        # away with those left out.
        if p.get("DISABLED"):
            continue
        if not at:
            plain.append(name)
            continue
        rest = tuple(a for i, a in enumerate(cmd) if i != at[0])
        key = (rest, p.get("WORKING_DIRECTORY", ""), tuple(p.get("ENVIRONMENT", [])))
        programs.setdefault(key, []).append(name)
    return programs, plain


RESULT = re.compile(r"^\[\s+(OK|FAILED|SKIPPED)\s+\] (\S+?)( \(\d+ ms\))?$")


def program(cmd):
    """The test program's name: the argument before gtest's own flags."""
    at = [i for i, x in enumerate(cmd) if x.startswith("--gtest")]
    return os.path.basename(cmd[at[0] - 1] if at and at[0] > 0 else cmd[-1])


def run_shard(key, names, shards, index, timeout, logdir):
    cmd, workdir, env_list = key
    env = dict(os.environ)
    for kv in env_list:
        k, _, v = kv.partition("=")
        env[k] = v
    env["GTEST_TOTAL_SHARDS"] = str(shards)
    env["GTEST_SHARD_INDEX"] = str(index)
    log = os.path.join(logdir, "%s.%d.log" % (program(cmd), index))
    # Only the program's own tests that CTest left out are filtered away, so
    # a shard runs exactly its part of CTest's list.
    listed = set(names)
    args = list(cmd)
    status = "ok"
    try:
        with open(log, "w") as f:
            rc = subprocess.run(args, cwd=workdir or None, env=env, stdout=f, stderr=subprocess.STDOUT,
                                timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        rc, status = -1, "timed out after %d s" % timeout
    results = {}
    with open(log, errors="replace") as f:
        text = f.read()
    for line in text.splitlines():
        m = RESULT.match(line)
        if m and m.group(2) in listed:
            results[m.group(2)] = m.group(1)
    if rc != 0 and status == "ok" and not any(r == "FAILED" for r in results.values()):
        status = "ended with status %d" % rc
    return key, names, index, results, status, log, text


def tally(programs, seen, bad_shards):
    """(passed, failed, skipped, lines to print) of the shards' results."""
    passed = failed = skipped = 0
    report = []
    for key, names in programs.items():
        for n in names:
            r = seen.get(n)
            if r == "OK":
                passed += 1
            elif r == "SKIPPED":
                skipped += 1
            else:
                failed += 1
                report.append("FAILED: %s%s" % (n, "" if r == "FAILED" else " (did not run: its shard crashed or timed out)"))
    for key, names, index, status, text in bad_shards:
        # A program that fails after all its tests passed (a sanitizer's leak
        # report at exit, a crash in a destructor) fails the run too.
        if status != "ok" and all(seen.get(n) in ("OK", "SKIPPED") for n in names):
            failed += 1
            report.append("FAILED: %s shard %d %s after its tests" % (program(key[0]), index, status))
        lines = text.splitlines()
        report.append("\n--- %s shard %d: %s; its last lines:" % (program(key[0]), index, status))
        report.extend(lines[-150:])
    return passed, failed, skipped, report


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--label", default="unit")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--exclude", default="")
    ap.add_argument("--tests", default="")
    ap.add_argument("--timeout", type=int, default=1800)
    a = ap.parse_args()
    exclude = re.compile(a.exclude) if a.exclude else None
    only = re.compile(a.tests) if a.tests else None
    tests = ctest_tests(a.build, a.label)
    programs, plain = group(tests, exclude, only)
    if not programs and not plain:
        print("no test to run")
        return 1

    # Every test of a program that CTest lists but this run leaves out is
    # filtered away by name; the rest are the program's whole list.
    all_names = {}
    for t in tests:
        cmd = t.get("command", [])
        at = [i for i, x in enumerate(cmd) if x.startswith(FILTER)]
        if at:
            rest = tuple(x for i, x in enumerate(cmd) if i != at[0])
            all_names.setdefault(rest, []).append(t["name"])

    jobs = []
    for key, names in programs.items():
        left_out = sorted(set(all_names.get(key[0], [])) - set(names))
        cmd = list(key[0]) + ([FILTER + "-" + ":".join(left_out)] if left_out else [])
        shards = max(1, math.ceil(len(names) / PER_SHARD))
        for i in range(shards):
            jobs.append(((tuple(cmd), key[1], key[2]), names, shards, i))
    # The largest programs' shards first, so that none is left for the end.
    jobs.sort(key=lambda j: -len(j[1]) / j[2])

    logdir = tempfile.mkdtemp(prefix="unit-programs.")
    seen = {}
    bad_shards = []
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = [pool.submit(run_shard, k, n, s, i, a.timeout, logdir) for k, n, s, i in jobs]
        for f in futures:
            key, names, index, results, status, log, text = f.result()
            seen.update(results)
            if status != "ok" or any(r == "FAILED" for r in results.values()):
                bad_shards.append((key, names, index, status, text))
    passed, failed, skipped, report = tally(programs, seen, bad_shards)
    print("\n".join(report))

    if plain:
        rc = subprocess.run(["ctest", "--test-dir", a.build, "--output-on-failure", "-j", str(a.jobs),
                             "--timeout", "600", "-L", a.label, "-R", "|".join("^%s$" % re.escape(n) for n in plain)]).returncode
        # CTest counted these itself; a failure among them fails the run.
        if rc != 0:
            failed += 1
        else:
            passed += len(plain)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
