#!/usr/bin/env python3
"""Prints the build targets that the tests of a configured build tree run.

Usage: test-targets.py BUILD_DIR [ctest options...]

The tests are those `ctest --show-only=json-v1` lists with the given options
(e.g. -LE bench). A test named after a target of the tree is that target's
program; a test whose program ctest already knows (once built) names it; and
the programs the end-to-end tests start from TQ38_BIN_DIR (tq38tool, tq38ctl,
tq38sim) are always made, with what installing them needs (the compressed
manual pages), so that the package can be made. Tests that run a system tool
need no target.
"""
import json
import os
import subprocess
import sys

PROGRAMS = ["tq38tool", "tq38ctl", "tq38sim"]
INSTALLED = ["tq38_compressed_docs"]


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    out = subprocess.run(["ctest", "--show-only=json-v1", *sys.argv[2:]],
                         cwd=build, check=True, capture_output=True, text=True).stdout
    helptext = subprocess.run(["cmake", "--build", build, "--target", "help"],
                              check=True, capture_output=True, text=True).stdout
    known = {line[4:].split()[0] for line in helptext.splitlines() if line.startswith("... ")}
    targets = []
    for test in json.loads(out).get("tests", []):
        if test.get("name") in known:
            targets.append(test["name"])
        command = test.get("command") or []
        if command and os.path.basename(command[0]) in known:
            targets.append(os.path.basename(command[0]))
    targets.extend(PROGRAMS)
    targets.extend(t for t in INSTALLED if t in known)
    print(" ".join(sorted(set(targets))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
