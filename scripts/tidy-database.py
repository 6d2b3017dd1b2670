#!/usr/bin/env python3
"""Writes a compile database with one entry per source file for clang-tidy.

A unity build's database (CMAKE_UNITY_BUILD) lists the batch files
(unity_<n>_cxx.cxx), each of which only #includes its sources: clang-tidy
reports what it finds in the main file, so it would check nothing. Each batch
becomes one entry per source it includes, with the batch's command. Entries
that are not batches are kept as they are.
  tidy-database.py <build dir>/compile_commands.json <out dir>/compile_commands.json
"""
import json
import re
import sys

INCLUDE = re.compile(r'^#include "(.+)"$')


def expand(entry):
    if not re.search(r"/unity_[0-9]+_cxx\.cxx$", entry["file"]):
        return [entry]
    out = []
    with open(entry["file"], encoding="utf-8") as batch:
        for line in batch:
            match = INCLUDE.match(line.strip())
            if not match:
                continue
            source = match.group(1)
            copy = dict(entry)
            copy["file"] = source
            if "command" in copy:
                copy["command"] = copy["command"].replace(entry["file"], source)
            if "arguments" in copy:
                copy["arguments"] = [source if a == entry["file"] else a for a in copy["arguments"]]
            out.append(copy)
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        database = json.load(f)
    expanded = [e for entry in database for e in expand(entry)]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(expanded, f, indent=1)


if __name__ == "__main__":
    main()
