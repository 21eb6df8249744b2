#!/usr/bin/env python3
"""TCP_NODELAY on the client's end of the link: with and without it.

Builds the minimal acceptor of docs/integration.md twice (as printed, and
without its setsockopt line), each with time stamps added after the accept
and after every read, runs both in turn against the loopback updater of a
build tree, and prints the medians: from the accept to the first message,
from the first message to the outcome, and the whole run.

Usage: python3 bench/nodelay.py [BUILD_DIR] [RUNS]   (defaults: build, 18)
Uses ports 10102, 18480 and 18481 and the updater's lock; as root, run it in
private namespaces (unshare -n -i, with `ip link set lo up`) on a shared
machine.
"""
import http.server
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 18
UPDATER = os.path.join(BUILD, "app/updater2.0/updater/tarnwick-updater-headless-loopback")

STAMP = ('std::fprintf(stderr, "stamp %.3f\\n", std::chrono::duration<double, std::milli>('
         'std::chrono::steady_clock::now().time_since_epoch()).count());')


def example():
    guide = open(os.path.join(ROOT, "docs/integration.md"), encoding="utf-8").read()
    match = re.search(r"```cpp\n(// acceptor\.cpp:.*?)```", guide, re.S)
    if not match:
        sys.exit("no acceptor example in docs/integration.md")
    source = "#include <chrono>\n" + match.group(1)
    source = source.replace("== 0)\n    {\n", "== 0)\n    {\n        " + STAMP + "\n", 1)
    source = source.replace("if (size <= 0)", STAMP + "\n            if (size <= 0)", 1)
    return source


def build(folder, name, source):
    path = os.path.join(folder, name + ".cpp")
    with open(path, "w", encoding="utf-8") as out:
        out.write(source)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "ACE"], check=True,
                           capture_output=True, text=True).stdout.split()
    binary = os.path.join(folder, name)
    subprocess.run(["g++", "-std=c++17", "-O2", path, "-o", binary] + flags, check=True)
    return binary


def serve(root, port):
    handler = lambda *args: http.server.SimpleHTTPRequestHandler(*args, directory=root)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"):
        os.environ.pop(name, None)
    with tempfile.TemporaryDirectory() as work:
        source = example()
        variants = {
            "TCP_NODELAY set": build(work, "nodelay", source),
            "TCP_NODELAY not set": build(work, "nagle", re.sub(r"\n *setsockopt\([^;]*;", "", source)),
        }
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "Tarnwick2.0/configupdate/Win32"))
        with open(os.path.join(ROOT, "tools/demo/Beta_CheckUpdate.xml"), "rb") as src, \
                open(os.path.join(www, "Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml"), "wb") as dst:
            dst.write(src.read())
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "AppData/Local/Tarnwick2"))
        servers = [serve(www, 18480), serve(www, 18481)]
        figures = {name: [] for name in variants}
        for _ in range(RUNS):
            for name, binary in variants.items():
                start = time.monotonic()
                run = subprocess.run([binary, UPDATER], capture_output=True, text=True,
                                     env=dict(os.environ, HOME=home), timeout=120)
                whole = (time.monotonic() - start) * 1000
                stamps = [float(v) for v in re.findall(r"^stamp ([\d.]+)$", run.stderr, re.M)]
                if len(run.stdout.splitlines()) != 3 or len(stamps) < 3:
                    print("unexpected run:", run.stdout, run.stderr, file=sys.stderr)
                    continue
                figures[name].append((stamps[1] - stamps[0], stamps[2] - stamps[1], whole))
        for server in servers:
            server.shutdown()
    print("| Acceptor | runs | accept to first message | first message to outcome | whole run |")
    print("|---|---|---|---|---|")
    for name, rows in figures.items():
        if rows:
            medians = [statistics.median(row[i] for row in rows) for i in range(3)]
            print("| %s | %d | %.1f ms | %.1f ms | %.0f ms |" % ((name, len(rows)) + tuple(medians)))


if __name__ == "__main__":
    main()
