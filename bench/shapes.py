#!/usr/bin/env python3
"""Manifests of one shape and a given size, for timing the manifest reader.

Each shape is an offering manifest whose bulk is one kind of XML construct:
one long token (a comment, an attribute value, ...) or many small ones.
Usage: shapes.py SHAPE BYTES FILE  (writes FILE); shapes.py --list
"""

import sys

URI = "http://127.0.0.1/setup.exe"


def manifest(prolog="", attributes="", introduction="New", rest="", encoding="UTF-8"):
    return ('<?xml version="1.0" encoding="%s"?>\n%s<update-info><general%s>'
            '<version>3.0</version><introduction>%s</introduction>'
            '<downloadURI>%s</downloadURI></general>%s</update-info>\n' %
            (encoding, prolog, attributes, introduction, URI, rest))


def many_attributes(n):
    return "".join(' a%x=""' % i for i in range(n))


def lines(n):
    return ("i" * 49 + "\n") * (n // 50 + 1)


# Each makes the bulk of about n bytes.
SHAPES = {
    "comment": lambda n: manifest(rest="<!--" + "c" * n + "-->"),
    "attribute value": lambda n: manifest(attributes=' a="' + "v" * n + '"'),
    "processing instruction": lambda n: manifest(rest="<?pi " + "p" * n + "?>"),
    "CDATA": lambda n: manifest(introduction="<![CDATA[" + "d" * n + "]]>"),
    "text, one line": lambda n: manifest(introduction="x" * n),
    "text, short lines": lambda n: manifest(introduction=lines(n)),
    "many elements": lambda n: manifest(rest="<a/>" * (n // 4)),
    "element name": lambda n: manifest(rest="<" + "e" * n + "/>"),
    "white space in a start tag": lambda n: manifest(attributes=" " * n),
    "DOCTYPE entity value": lambda n: manifest(
        prolog='<!DOCTYPE update-info [<!ENTITY e "' + "v" * n + '">]>\n'),
    "comment in the internal subset": lambda n: manifest(
        prolog="<!DOCTYPE update-info [<!--" + "c" * n + "-->]>\n"),
    "SYSTEM literal": lambda n: manifest(
        prolog='<!DOCTYPE update-info SYSTEM "' + "s" * n + '">\n'),
    "many attributes": lambda n: manifest(attributes=many_attributes(n // 8)),
}


def make(shape, size):
    """The shape's manifest, as bytes, of at most about size bytes."""
    frame = len(SHAPES[shape](0).encode())
    return SHAPES[shape](max(size - frame, 0)).encode()


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(SHAPES))
        return
    shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "wb") as f:
        f.write(make(shape, size))


if __name__ == "__main__":
    main()
