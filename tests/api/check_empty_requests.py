#!/usr/bin/env python3
"""Checks the request schemas of the API document against the routes that
took an empty body.

    check_empty_requests.py <docs/openapi.yaml> <file of accepted routes>

The file ("POST /path" a line) is what test_api's EmptyRequests wrote: the
JSON routes whose handler took "{}". The body "{}" must validate against
the request schema of each of them, and must not against that of any
other JSON route: a client generated from the document then demands what
the server demands, no more. Fails when the file is missing or empty.
"""
import pathlib
import sys

import jsonschema
import yaml


def json_requests(doc):
    for path, item in doc["paths"].items():
        for method, op in item.items():
            content = op.get("requestBody", {}).get("content", {})
            if "application/json" in content:
                yield f"{method.upper()} {path}", content["application/json"]["schema"]


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    doc = yaml.safe_load(pathlib.Path(argv[1]).read_text(encoding="utf-8"))
    listed = pathlib.Path(argv[2])
    accepted = set(listed.read_text(encoding="utf-8").split("\n")) - {""} if listed.exists() else set()
    if not accepted:
        print(f"check_empty_requests: no accepted routes in {listed}", file=sys.stderr)
        return 1
    problems = []
    routes = dict(json_requests(doc))
    for route in sorted(accepted - routes.keys()):
        problems.append(f"{route}: took {{}} but has no JSON request schema")
    for route, body in sorted(routes.items()):
        # The document's components travel with the schema so that its
        # references resolve.
        schema = dict(body, components=doc["components"])
        jsonschema.Draft202012Validator.check_schema(schema)
        errors = [e.message for e in jsonschema.Draft202012Validator(schema).iter_errors({})]
        if route in accepted and errors:
            problems.append(f"{route}: the server takes {{}}, the document refuses it: {errors[0][:200]}")
        elif route not in accepted and not errors:
            problems.append(f"{route}: the server refuses {{}}, the document takes it")
    print(f"check_empty_requests: {len(routes)} request schemas, {len(accepted)} take {{}}")
    for p in problems:
        print(f"  {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
