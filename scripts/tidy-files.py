#!/usr/bin/env python3
"""Prints the source files of src/ that a clang-tidy run checks, one a line.

  tidy-files.py <compile database> <filter> <shards> <shard> [<since>]

- The part: a file belongs to part (a stable hash of its path) modulo
  <shards>, so adding or removing a file moves no other one; <shard> -1
  takes no part.
- With <since> (a commit): every source changed since then, and every source
  that includes a header changed since then, directly or through other
  headers, as the database's include paths resolve them.
- Everything when a setting of the check itself changed since then
  (.clang-tidy, the tidy scripts, the build's flags in CMake, the package
  list that pins the toolchain) or when the installed toolchain differs from
  the one the last clean run in this build folder used (TIDY_STAMP names the
  file that holds it; tidy.sh writes it after a clean run).
"""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Changes that can turn any file's findings: the checks, how they run, the
# compile flags.
SETTINGS = re.compile(r"^(\.clang-tidy|scripts/tidy[^/]*|scripts/deps\.sh|CMakeLists\.txt|cmake/.*)$")


def part_of(path, shards):
    return int(hashlib.sha1(path.encode()).hexdigest()[:8], 16) % shards


def include_dirs(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = []
    for i, word in enumerate(words):
        for flag in ("-I", "-iquote", "-isystem"):
            if word == flag and i + 1 < len(words):
                out.append(words[i + 1])
            elif word.startswith(flag) and len(word) > len(flag):
                out.append(word[len(flag):])
    return [os.path.normpath(os.path.join(entry["directory"], d)) for d in out]


class Includes:
    """The project headers each file includes, found as the compiler would."""

    def __init__(self, root):
        self.root = root
        self.direct = {}

    def of(self, path, dirs):
        key = (path, tuple(dirs))
        if key not in self.direct:
            found = []
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        for d in [os.path.dirname(path)] + dirs:
                            candidate = os.path.normpath(os.path.join(d, m.group(1)))
                            if os.path.isfile(candidate):
                                if candidate.startswith(self.root + os.sep):
                                    found.append(candidate)
                                break
            except OSError:
                pass
            self.direct[key] = found
        return self.direct[key]

    def closure(self, source, dirs):
        seen, todo = set(), [source]
        while todo:
            for header in self.of(todo.pop(), dirs):
                if header not in seen:
                    seen.add(header)
                    todo.append(header)
        return seen


def toolchain():
    lines = []
    for cmd in (["clang-tidy-16", "--version"], ["c++", "--version"]):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True, check=False).stdout
        except OSError:
            out = "missing"
        lines.append(" ".join(out.split()))
    return "\n".join(lines) + "\n"


def main():
    database, filt, shards, shard = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    since = sys.argv[5] if len(sys.argv) > 5 else ""
    root = os.getcwd()
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    dirs_of = {}
    for e in entries:
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        dirs_of[os.path.relpath(path, root)] = include_dirs(e)

    sources = sorted(
        os.path.relpath(os.path.join(d, n), root)
        for d, _, names in os.walk("src")
        for n in names
        if n.endswith(".cpp")
    )
    sources = [s for s in sources if re.match(filt, s)]
    chosen = {s for s in sources if shard >= 0 and part_of(s, shards) == shard}

    stamp = os.environ.get("TIDY_STAMP", "")
    # No stamp (a fresh build folder, as in CI) tells nothing.
    if stamp and os.path.isfile(stamp):
        with open(stamp, encoding="utf-8") as f:
            if f.read() != toolchain():
                chosen = set(sources)

    if since:
        changed = subprocess.run(["git", "diff", "--name-only", since], capture_output=True, text=True,
                                 check=True).stdout.split()
        if any(SETTINGS.match(c) for c in changed):
            chosen = set(sources)
        headers = {os.path.join(root, c) for c in changed if c.startswith("src/") and c.endswith(".h")}
        chosen |= {c for c in changed if c in sources and os.path.isfile(c)}
        if headers:
            includes = Includes(root)
            src_dir = os.path.join(root, "src")  # for a source the database does not list yet
            for s in sources:
                if s not in chosen and includes.closure(os.path.join(root, s), dirs_of.get(s, [src_dir])) & headers:
                    chosen.add(s)
    for s in sorted(chosen):
        print(s)


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--toolchain":
        sys.stdout.write(toolchain())
    else:
        main()
