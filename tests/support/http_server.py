#!/usr/bin/env python3
"""Local HTTP server for the tests (standard library only).

    http_server.py --port N --root DIR [--log FILE] [--alias PATH=ROUTE ...]

Listens on 127.0.0.1:N (0 picks a free port) and prints "PORT <n>" once it
listens. GET serves the files under DIR; these paths are scripted instead:

    /status/404, /status/500   an HTML error page with that status
    /stall                     reads the request, then sends nothing, ever
    /stall-after-headers       sends headers with a Content-Length, then nothing
    /cutoff                    announces more body than it sends, then closes
    /slow?seconds=S            a few bytes every 0.5 s for S seconds (default 3)
    /big?bytes=N               N bytes of body; with &length=none the length
                               is not announced (the body ends with the
                               connection)
    /endless                   a body without a length that never ends, as
                               fast as the client takes it
    /trickle?every=S           a body without a length, one byte every S
                               seconds (default 0.5), never ending
    /redirect?to=URL           a 302 answer whose Location is URL (default /)
    /hold?until=PATH           reads the request, then sends nothing until the
                               file PATH exists (at most 120 s), then a short
                               body "held" that is no manifest

--alias PATH=ROUTE (repeatable) answers a GET of PATH as ROUTE, a scripted
path with its query or a file's path: --alias /a.xml=/stall.

Any other method (a CONNECT from a client that takes this server for a proxy,
say) is logged and refused with 502, which lets tests read the request an
HTTP proxy would receive.

The log gets, for every accepted connection, the line "* connection from
HOST:PORT" at accept time, and for every request its request line and header
lines followed by an empty line. Lines end in LF; the file is flushed after
each entry.
"""

import argparse
import http.server
import os
import sys
import threading
import time
import urllib.parse

FOREVER = threading.Event()  # never set: the scripted stalls wait on it


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", newline="\n") if path else None
        self._lock = threading.Lock()

    def write(self, text):
        if not self._file:
            return
        with self._lock:
            self._file.write(text)
            self._file.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    log = None
    aliases = {}

    def process_request(self, request, client_address):
        # Runs in the accepting thread, so connections are logged in order.
        self.log.write("* connection from %s:%d\n" % client_address[:2])
        super().process_request(request, client_address)


class Handler(http.server.SimpleHTTPRequestHandler):
    server_version = "TarnwickTest/1"

    def log_message(self, format, *args):
        pass

    def parse_request(self):
        ok = super().parse_request()
        entry = self.requestline + "\n"
        headers = getattr(self, "headers", None)
        if headers is not None:
            for name, value in headers.items():
                entry += "%s: %s\n" % (name, value)
        self.server.log.write(entry + "\n")
        return ok

    def _query(self):
        parsed = urllib.parse.urlsplit(self.path)
        return parsed.path, urllib.parse.parse_qs(parsed.query)

    def _head(self, status, length, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def _unannounced(self, chunks):
        # HTTP/1.0 without Content-Length: the body ends when the connection
        # does. A client that hangs up ends the loop.
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.close_connection = True
        try:
            for chunk in chunks:
                self.wfile.write(chunk)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        path, _ = self._query()
        if path in self.server.aliases:
            self.path = self.server.aliases[path]
        path, query = self._query()
        if path.startswith("/status/"):
            try:
                code = int(path[len("/status/"):])
            except ValueError:
                code = 400
            self.send_error(code)
        elif path == "/stall":
            FOREVER.wait()
        elif path == "/stall-after-headers":
            self._head(200, 100)
            FOREVER.wait()
        elif path == "/cutoff":
            self._head(200, 1000)
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/slow":
            seconds = float(query.get("seconds", ["3"])[0])
            chunk = b"slow\n"
            count = max(1, int(seconds / 0.5))
            self._head(200, len(chunk) * count, "text/plain")
            for _ in range(count):
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(0.5)
        elif path == "/hold":
            # The test releases the answer by making the file.
            until = query.get("until", [""])[0]
            deadline = time.monotonic() + 120
            while until and not os.path.exists(until) and time.monotonic() < deadline:
                time.sleep(0.01)
            body = b"held\n"
            self._head(200, len(body), "text/plain")
            self.wfile.write(body)
        elif path == "/redirect":
            body = b"<html><body>moved</body></html>"
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/big":
            remaining = int(query.get("bytes", ["0"])[0])
            block = bytes(range(256)) * 256

            def pieces(remaining):
                while remaining > 0:
                    piece = block[: min(remaining, len(block))]
                    yield piece
                    remaining -= len(piece)

            if query.get("length", [""])[0] == "none":
                self._unannounced(pieces(remaining))
            else:
                self._head(200, remaining)
                for piece in pieces(remaining):
                    self.wfile.write(piece)
        elif path == "/endless":
            block = bytes(range(256)) * 256
            self._unannounced(iter(lambda: block, None))
        elif path == "/trickle":
            every = float(query.get("every", ["0.5"])[0])

            def trickle():
                while True:
                    yield b"t"
                    time.sleep(every)

            self._unannounced(trickle())
        else:
            super().do_GET()

    def _refuse(self):
        self.send_error(502, "Not a proxy")

    do_CONNECT = do_POST = do_PUT = do_DELETE = do_OPTIONS = _refuse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--alias", action="append", default=[], metavar="PATH=ROUTE")
    args = parser.parse_args()

    Server.log = Log(args.log)
    for alias in args.alias:
        path, sep, route = alias.partition("=")
        if not sep or not path.startswith("/") or not route.startswith("/"):
            parser.error("--alias wants PATH=ROUTE, both starting with /: %s" % alias)
        Server.aliases[path] = route
    handler = lambda *a, **kw: Handler(*a, directory=args.root, **kw)
    server = Server(("127.0.0.1", args.port), handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
