#!/usr/bin/env python3
"""Checks the answers an end-to-end run captured against the API document.

    check_answers.py <docs/openapi.yaml> <folder of captured answers>

Each captured answer (one JSON file: method, path, status, content_type,
body) must belong to a documented route and answer a documented HTTP
status; a JSON answer must match the status's schema (the envelope with
the route's "data"). Fails when the folder holds no answers: a run that
captured nothing checked nothing.
"""
import json
import pathlib
import re
import sys

import jsonschema
import yaml


def routes_of(doc):
    out = []
    for path, item in doc["paths"].items():
        pattern = "^" + re.sub(r"\\\{[^}]*\\\}", ".+", re.escape(path)) + "$"
        for method, op in item.items():
            # Exact paths before a directory's files.
            out.append(("{" in path, method.upper(), re.compile(pattern), path, op))
    out.sort(key=lambda r: r[0])
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    doc = yaml.safe_load(pathlib.Path(argv[1]).read_text(encoding="utf-8"))
    files = sorted(pathlib.Path(argv[2]).glob("*.json"))
    if not files:
        print(f"check_answers: no answers captured in {argv[2]}", file=sys.stderr)
        return 1
    routes = routes_of(doc)
    problems = []
    covered = set()
    checked = 0
    for f in files:
        a = json.loads(f.read_text(encoding="utf-8"))
        what = f"{a['method']} {a['path']} -> {a['status']} ({f.name})"
        match = next((r for r in routes if r[1] == a["method"] and r[2].match(a["path"])), None)
        if match is None:
            problems.append(f"{what}: no such route in the document")
            continue
        _, method, _, path, op = match
        answer = op["responses"].get(str(a["status"]))
        if answer is None:
            problems.append(f"{what}: HTTP status not in the document")
            continue
        covered.add(f"{method} {path}")
        checked += 1
        content = answer.get("content", {})
        if "application/json" not in content:
            continue
        try:
            body = json.loads(a["body"])
        except json.JSONDecodeError as e:
            problems.append(f"{what}: not JSON: {e}")
            continue
        # The document's components travel with the schema so that its
        # references resolve.
        schema = dict(content["application/json"]["schema"], components=doc["components"])
        for error in jsonschema.Draft202012Validator(schema).iter_errors(body):
            # An envelope that is neither success nor failure: the errors of
            # the branch its "status" chose (0: success, else failure).
            if error.context:
                branch = 0 if isinstance(body, dict) and body.get("status") == 0 else 1
                chosen = [e for e in error.context if e.relative_schema_path[0] == branch]
                error = jsonschema.exceptions.best_match(chosen or error.context)
            where = "/".join(str(p) for p in error.absolute_path) or "(the answer)"
            problems.append(f"{what}: {where}: {error.message[:300]}")
    print(f"check_answers: {checked} answers of {len(covered)} routes checked")
    for p in problems:
        print(f"  {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
