#!/usr/bin/python3
"""Reads a log back with Python's own csv and json modules and prints one
line per record: event, the ten channels (1, 0 or ?), changed, count,
duration_ms, detail; and the checks of each record's fields.

Usage: read_log.py FILE   (CSV, or JSON Lines by the extension .jsonl)"""
import csv
import datetime
import json
import sys

CHANNELS = ["IN1", "IN2", "IN3", "IN4", "RY1", "RY2", "RY3", "RY4", "RY5", "RY6"]


def records(path):
    with open(path, newline="", encoding="utf-8") as f:
        if path.endswith(".jsonl"):
            for line in f:
                yield json.loads(line)
        else:
            yield from csv.DictReader(f, strict=True)


def text(value):
    return "" if value is None else str(value)


def main():
    path = sys.argv[1]
    for r in records(path):
        if int(r["schema"]) != 1:
            sys.exit("schema %r" % r["schema"])
        when = datetime.datetime.fromisoformat(r["time"])
        if when.utcoffset() is None or len(r["time"].split(".")[1]) != 9:   # ".123+08:00"
            sys.exit("time %r" % r["time"])
        states = "".join("?" if r[c] in (None, "") else text(r[c]) for c in CHANNELS)
        where = text(r["endpoint"]) + ("@" + text(r["station"]) if text(r["station"]) else "")
        print("|".join([r["event"], where, states, text(r["changed"]), text(r["count"]),
                        text(r["duration_ms"]), text(r["detail"])]))


main()
