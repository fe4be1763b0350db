#!/usr/bin/env python3
"""Prints a property-list file's root dictionary, one "key=hex(UTF-8 value)"
line per entry in key order, using only the standard library's plistlib.
Exit status 2 when the file is not a dictionary of strings."""
import plistlib
import sys

with open(sys.argv[1], "rb") as f:
    root = plistlib.load(f)
if not isinstance(root, dict):
    sys.exit(2)
for key in sorted(root):
    value = root[key]
    if not isinstance(value, str):
        sys.exit(2)
    print(key + "=" + value.encode("utf-8").hex())
