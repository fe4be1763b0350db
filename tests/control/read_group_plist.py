#!/usr/bin/env python3
"""Prints a preset-group file's root dictionary with the standard library's
plistlib, one "key=int:N" or "key=str:hex(UTF-8)" line per entry in key
order.  Exit status 2 when the root is not a dictionary of integers and
strings."""
import plistlib
import sys

with open(sys.argv[1], "rb") as f:
    root = plistlib.load(f)
if not isinstance(root, dict):
    sys.exit(2)
for key in sorted(root):
    value = root[key]
    if isinstance(value, bool):
        sys.exit(2)
    if isinstance(value, int):
        print(key + "=int:" + str(value))
    elif isinstance(value, str):
        print(key + "=str:" + value.encode("utf-8").hex())
    else:
        sys.exit(2)
