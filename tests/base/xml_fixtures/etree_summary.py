#!/usr/bin/env python3
"""Prints what python's xml.etree sees in an XML file: for every element in
document order its path, its attributes and its trimmed text and tail.
Used by the XML library tests to compare a file before and after a save."""
import sys
import xml.etree.ElementTree as ET


def walk(element, path, out):
    here = path + "/" + element.tag
    attributes = sorted(element.attrib.items())
    out.append("%s %r text=%r tail=%r" % (here, attributes, (element.text or "").strip(),
                                          (element.tail or "").strip()))
    for child in element:
        walk(child, here, out)


def summary(path):
    root = ET.parse(path).getroot()
    root.tail = None
    lines = []
    walk(root, "", lines)
    return "\n".join(lines) + "\n"


def main():
    # Each argument is a file to summarise on stdout, or FILE=OUT to write
    # the summary to OUT (one interpreter start for many files).
    for argument in sys.argv[1:]:
        source, _, target = argument.partition("=")
        if target:
            with open(target, "w", encoding="utf-8") as out:
                out.write(summary(source))
        else:
            sys.stdout.write(summary(source))


if __name__ == "__main__":
    main()
