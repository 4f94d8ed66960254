#!/usr/bin/env python3
"""Prints the build targets that the tests of a configured build tree run.

Usage: test-targets.py BUILD_DIR [ctest options...]

The tests are those `ctest --show-only=json-v1` lists with the given options
(e.g. -LE bench). Each test's program, when it is one of the tree's own (in
BUILD_DIR/bin), is a target; so are the programs the end-to-end tests start
from TQ38_BIN_DIR (tq38tool, tq38ctl, tq38sim). Tests that run a system tool
need no target.
"""
import json
import os
import subprocess
import sys

PROGRAMS = ["tq38tool", "tq38ctl", "tq38sim"]


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    out = subprocess.run(["ctest", "--show-only=json-v1", *sys.argv[2:]],
                         cwd=build, check=True, capture_output=True, text=True).stdout
    bindir = os.path.join(build, "bin")
    targets = []
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        if not command:
            continue
        program = os.path.abspath(command[0])
        if os.path.dirname(program) == bindir:
            targets.append(os.path.basename(program))
    for program in PROGRAMS:
        targets.append(program)
    print(" ".join(sorted(set(targets))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
