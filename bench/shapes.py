#!/usr/bin/env python3
"""Manifests of one shape and a given size, for timing the manifest reader.

Each shape is an offering manifest whose bulk is one kind of XML construct:
one long token (a comment, an attribute value, ...) or many small ones; or,
with a unit, the bulk cut into constructs of that size each.
Usage: shapes.py SHAPE BYTES FILE [UNIT]  (writes FILE); shapes.py --list
"""

import sys

URI = "http://127.0.0.1/setup.exe"


def manifest(prolog="", attributes="", introduction="New", rest="", encoding="UTF-8"):
    return ('<?xml version="1.0" encoding="%s"?>\n%s<update-info><general%s>'
            '<version>3.0</version><introduction>%s</introduction>'
            '<downloadURI>%s</downloadURI></general>%s</update-info>\n' %
            (encoding, prolog, attributes, introduction, URI, rest))


def many_attributes(n):
    parts, size = [], 0
    while size < n:
        parts.append(' a%x=""' % len(parts))
        size += len(parts[-1])
    return "".join(parts)


def lines(n):
    return ("i" * 49 + "\n") * (n // 50 + 1)


def doctype(subset):
    return "<!DOCTYPE update-info [%s]>\n" % subset


# name: (where the bulk goes, one construct of about n bytes)
SHAPES = {
    "comment": ("rest", lambda n: "<!--" + "c" * n + "-->"),
    "attribute value": ("rest", lambda n: '<a b="' + "v" * n + '"/>'),
    "processing instruction": ("rest", lambda n: "<?pi " + "p" * n + "?>"),
    "CDATA": ("rest", lambda n: "<t><![CDATA[" + "d" * n + "]]></t>"),
    "text, one line": ("rest", lambda n: "<t>" + "x" * n + "</t>"),
    "text, short lines": ("rest", lambda n: "<t>" + lines(n) + "</t>"),
    "many elements": ("rest", lambda n: "<a/>" * (n // 4)),
    "element name": ("rest", lambda n: "<" + "e" * n + "/>"),
    "white space in a start tag": ("rest", lambda n: "<a" + " " * n + "/>"),
    "DOCTYPE entity value": ("subset", lambda n: '<!ENTITY e "' + "v" * n + '">'),
    "comment in the internal subset": ("subset", lambda n: "<!--" + "c" * n + "-->"),
    "SYSTEM literal": ("prolog", lambda n: '<!DOCTYPE update-info SYSTEM "' + "s" * n + '">\n'),
    "many attributes": ("rest", lambda n: "<a" + many_attributes(n) + "/>"),
}


def build(shape, bulk, unit):
    place, construct = SHAPES[shape]
    if unit is None or place == "prolog":
        pieces = construct(bulk)
    else:
        one = construct(unit)
        pieces = one * max(bulk // len(one), 1)
    if place == "rest":
        return manifest(rest=pieces)
    if place == "subset":
        return manifest(prolog=doctype(pieces))
    return manifest(prolog=pieces)


def make(shape, size, unit=None):
    """The shape's manifest, as bytes, of at most size bytes (close to it)."""
    bulk = size - len(build(shape, 0, None).encode())
    data = build(shape, bulk, unit).encode()
    while len(data) > size:
        bulk -= len(data) - size
        data = build(shape, bulk, unit).encode()
    return data


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(SHAPES))
        return
    shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    unit = int(sys.argv[4]) if len(sys.argv) > 4 else None
    with open(path, "wb") as f:
        f.write(make(shape, size, unit))


if __name__ == "__main__":
    main()
