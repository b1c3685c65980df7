#!/usr/bin/env python3
"""Prints every float of a TOML file as Python's tomllib reads it, one
"PATH REPR" a line (PATH as the program names keys: settings.budgetUsd,
projects[0].budgetUsd), or "unreadable ERROR" when tomllib refuses it.

usage: tomllib_floats.py FILE.toml
"""
import sys
import tomllib


def walk(value, path):
    if isinstance(value, dict):
        for k, v in value.items():
            walk(v, f"{path}.{k}" if path else k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            walk(v, f"{path}[{i}]")
    elif isinstance(value, float):
        print(path, repr(value))


def main():
    try:
        with open(sys.argv[1], "rb") as f:
            doc = tomllib.load(f)
    except Exception as e:  # the caller shows whatever went wrong
        print("unreadable", str(e).replace("\n", " "))
        return 0
    walk(doc, "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
