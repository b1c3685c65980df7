#!/usr/bin/env python3
"""Checks that a store file written by the program parses with Python's
tomllib to the same values as the program's own JSON form of the record.

usage: tomllib_check.py STORE.toml RECORD.json

The JSON side writes absent optional texts as null and 32-bit floats in
their shortest 32-bit form, while the TOML side leaves absent keys out and
widens those floats; both differences are normalised before comparing.
"""
import json
import struct
import sys
import tomllib

F32_KEYS = {"lineHeight", "letterSpacing", "minContrast"}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def same(a, b, path):
    if isinstance(a, dict) and isinstance(b, dict):
        b = {k: v for k, v in b.items() if v is not None}
        if set(a) != set(b):
            return f"{path}: keys differ: {sorted(set(a) ^ set(b))}"
        for k in a:
            err = same(a[k], b[k], f"{path}.{k}")
            if err:
                return err
        return None
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: lengths differ"
        for i, (x, y) in enumerate(zip(a, b)):
            err = same(x, y, f"{path}[{i}]")
            if err:
                return err
        return None
    if isinstance(a, bool) or isinstance(b, bool):
        return None if a is b else f"{path}: {a!r} != {b!r}"
    if isinstance(a, float) or isinstance(b, float):
        if not isinstance(a, float):
            return f"{path}: TOML holds {a!r} where a float belongs"
        key = path.rsplit(".", 1)[-1]
        if key in F32_KEYS:
            return None if f32(a) == f32(b) else f"{path}: {a!r} != {b!r}"
        return None if a == b else f"{path}: {a!r} != {b!r}"
    return None if a == b and type(a) is type(b) else f"{path}: {a!r} != {b!r}"


def main():
    with open(sys.argv[1], "rb") as f:
        toml_side = tomllib.load(f)
    with open(sys.argv[2], "rb") as f:
        json_side = json.load(f)
    err = same(toml_side, json_side, "$")
    if err:
        print(err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
