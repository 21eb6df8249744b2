#!/usr/bin/env python3
"""Benchmarks of the updater on loopback; run by bench/run.sh.

Every figure is the median of several runs. Where two programs are compared
their runs alternate within this one invocation and the figure is the ratio
of the medians. Peak RSS and CPU time come from GNU time (/usr/bin/time), wall
time from a monotonic clock around spawn and reap. Loopback only; the fixed ports (10102 for the client link, 18480 and
18481 for the loopback build's update server and probe) are best given a
private network namespace (run.sh uses unshare when it can).
"""

import argparse
import http.server
import os
import shutil
import signal
import socket
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shapes  # noqa: E402

CLIENT_PORT = 10102
UPDATE_PORT = 18480
PROBE_PORT = 18481
TIME = "/usr/bin/time"
MANIFEST_PATH = "/Tarnwick2.0/configupdate/Win32/Beta_CheckUpdate.xml"
OFFER_PREFIX = "Request: Update ###"


# ---------------------------------------------------------------- servers

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, files):
        self.files = files  # URL path -> file path
        self.stall = 0.0  # seconds to wait before answering
        self.on_stall = None  # called with "start"/"end" around the wait
        super().__init__(("127.0.0.1", port), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        if server.stall > 0:
            if server.on_stall:
                server.on_stall("start")
            time.sleep(server.stall)
            if server.on_stall:
                server.on_stall("end")
        path = server.files.get(self.path.split("?")[0])
        if path is None:
            self.send_error(404)
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        # The kernel copies the body: the server is not what limits a
        # transfer's speed.
        with open(path, "rb") as body:
            offset = 0
            while offset < size:
                sent = os.sendfile(self.connection.fileno(), body.fileno(), offset, size - offset)
                if sent <= 0:
                    break
                offset += sent


def start_server(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def start_probe_listener():
    """Accepts and closes connections: the connectivity probe's target."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", PROBE_PORT))
    listener.listen(64)

    def loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.close()

    threading.Thread(target=loop, daemon=True).start()
    return listener


# ---------------------------------------------------------------- processes

class Result:
    def __init__(self, wall, rss_kb, cpu, status, exit_time):
        self.wall = wall  # seconds
        self.rss_kb = rss_kb
        self.cpu = cpu  # user + system seconds
        self.status = status
        self.exit_time = exit_time  # time.time() when reaped


def measure(argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, started=None):
    """Runs argv to its end under GNU time: wall time, peak RSS and CPU time.

    GNU time, not wait4 from here: a child's peak RSS starts from its
    parent's at the fork, and this interpreter is far bigger than the
    programs measured."""
    report = tempfile.NamedTemporaryFile(prefix="time-", delete=False)
    report.close()
    begin = time.perf_counter()
    proc = subprocess.Popen([TIME, "-f", "%M %U %S %x", "-o", report.name] + list(argv), env=env,
                            stdout=stdout, stderr=stderr)
    if started:
        started(proc.pid)
    proc.wait()
    exit_time = time.time()
    wall = time.perf_counter() - begin
    with open(report.name) as f:
        fields = f.read().split()
    os.remove(report.name)
    # "Command exited with non-zero status N" may come first.
    rss_kb, user, system, status = fields[-4:]
    return Result(wall, int(rss_kb), float(user) + float(system), int(status), exit_time)


def memory_kb(pid):
    """(VmRSS, RssAnon, RssFile) of a running process in KB, or None."""
    if pid is None:
        return None
    values = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("VmRSS", "RssAnon", "RssFile"):
                    values[name] = int(rest.split()[0])
        return values["VmRSS"], values["RssAnon"], values["RssFile"]
    except (OSError, ValueError, KeyError):
        return None


def child_of(pid):
    """The one child of pid (the program GNU time runs), or None."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except (OSError, ValueError):
        return None


def cpu_seconds(pid):
    """CPU time of a running process, all its threads, from the scheduler."""
    if pid is None:
        return None
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return total / 1e9


class Peer:
    """The reference client peer, listening on the client port, timestamps on."""

    def __init__(self, binary, folder):
        self.out_path = os.path.join(folder, "peer.out")
        self.out = open(self.out_path, "w+")
        self.proc = subprocess.Popen(
            [binary, "--port", str(CLIENT_PORT), "--timeout", "120", "--timestamps"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while "listening" not in self.text():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the client peer did not start listening")
            time.sleep(0.005)

    def text(self):
        with open(self.out_path) as f:
            return f.read()

    def finish(self):
        """Waits for the peer; returns [(time, text)] of its lines."""
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        lines = []
        for line in self.text().splitlines():
            stamp, _, rest = line.partition(" ")
            lines.append((float(stamp), rest))
        return lines


def offer_time(lines):
    for stamp, rest in lines:
        _, _, text = rest.partition(" ")
        if text.startswith(OFFER_PREFIX):
            return stamp
    return None


def median(values):
    return statistics.median(values)


# ---------------------------------------------------------------- benchmarks

class Bench:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-bench-")
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, "AppData", "Local", "Tarnwick2"))
        self.env = dict(os.environ, HOME=self.home)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                     "ALL_PROXY", "no_proxy", "NO_PROXY"):
            self.env.pop(name, None)
        self.manifest = args.manifest
        self.xvfb = None
        self.rows = []  # (measurement, figure, target, verdict)
        self.notes = []

    def close(self):
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def section(self, title):
        self.rows.append(("**%s**" % title, "", "", ""))
        print(title, flush=True)

    def row(self, measurement, figure, target="", ok=None):
        verdict = "" if ok is None else ("met" if ok else "MISSED")
        self.rows.append((measurement, figure, target, verdict))
        print("  %-58s %-34s %-14s %s" % (measurement, figure, target, verdict), flush=True)

    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.gui_env = dict(self.env, DISPLAY=":" + number.decode())

    def run_updater(self, program, env):
        """One check-mode run against a fresh peer: its Result and the
        seconds from the peer's receipt of the offer to the updater's exit."""
        peer = Peer(self.args.peer, self.tmp)
        result = measure([program], env=env)
        lines = peer.finish()
        offered = offer_time(lines)
        if result.status != 0 or offered is None:
            raise RuntimeError("%s: exit %d, peer saw %r" % (program, result.status, lines))
        return result, result.exit_time - offered

    # 1, 2, 6: whole check-mode runs
    def whole_runs(self, runs):
        url = "http://127.0.0.1:%d%s" % (UPDATE_PORT, MANIFEST_PATH)
        out = os.path.join(self.tmp, "curl.out")
        curl, headless, headless_exit = [], [], []
        # Untimed first runs: libraries into the page cache.
        measure(["curl", "-s", "-o", out, url], env=self.env)
        self.run_updater(self.args.headless, self.env)
        for _ in range(runs):
            curl.append(measure(["curl", "-s", "-o", out, url], env=self.env))
            result, exit_after = self.run_updater(self.args.headless, self.env)
            headless.append(result)
            headless_exit.append(exit_after)
        if any(r.status != 0 for r in curl):
            raise RuntimeError("curl failed")

        c_wall = median([r.wall for r in curl])
        h_wall = median([r.wall for r in headless])
        c_rss = median([r.rss_kb for r in curl])
        h_rss = median([r.rss_kb for r in headless])
        self.section("1. whole check-mode run, loopback, update offered (%d runs each)" % runs)
        self.row("headless updater wall time", "%.1f ms" % (h_wall * 1e3))
        self.row("curl fetching the manifest (floor) wall time", "%.1f ms" % (c_wall * 1e3))
        self.row("headless / curl wall time", "%.2fx" % (h_wall / c_wall), "<= 2x",
                 h_wall / c_wall <= 2)
        self.row("headless updater peak RSS", "%.1f MB" % (h_rss / 1024))
        self.row("curl peak RSS", "%.1f MB" % (c_rss / 1024))
        self.row("headless / curl peak RSS", "%.2fx" % (h_rss / c_rss), "<= 2x",
                 h_rss / c_rss <= 2)

        gui, bare, gui_exit, bare_exit = [], [], [], []
        if self.args.gui:
            self.start_display()
            stamp = os.path.join(self.tmp, "bare.out")
            measure([self.args.bare], env=self.gui_env)
            self.run_updater(self.args.gui, self.gui_env)
            for _ in range(runs):
                with open(stamp, "w") as out:
                    bare.append(measure([self.args.bare], env=self.gui_env, stdout=out))
                with open(stamp) as out:
                    bare_exit.append(bare[-1].exit_time - float(out.read().split()[0]))
                result, exit_after = self.run_updater(self.args.gui, self.gui_env)
                gui.append(result)
                gui_exit.append(exit_after)
            if any(r.status != 0 for r in bare):
                raise RuntimeError("the bare wxGTK program failed")
            b_wall = median([r.wall for r in bare])
            g_wall = median([r.wall for r in gui])
            b_rss = median([r.rss_kb for r in bare])
            g_rss = median([r.rss_kb for r in gui])
            self.row("GTK updater (Xvfb) wall time", "%.1f ms" % (g_wall * 1e3))
            self.row("bare wxGTK program (floor) wall time", "%.1f ms" % (b_wall * 1e3))
            self.row("GTK updater / bare wxGTK wall time", "%.2fx" % (g_wall / b_wall),
                     "<= 1.2x", g_wall / b_wall <= 1.2)
            self.row("bare wxGTK CPU time (start-up and exit of GTK)",
                     "%.0f ms" % (median([r.cpu for r in bare]) * 1e3))
            self.row("GTK updater peak RSS", "%.1f MB" % (g_rss / 1024))
            self.row("bare wxGTK peak RSS", "%.1f MB" % (b_rss / 1024))
            self.row("GTK updater / bare wxGTK peak RSS", "%.2fx" % (g_rss / b_rss), "<= 1.2x",
                     g_rss / b_rss <= 1.2)

        self.section("2. peak RSS")
        self.row("headless updater peak RSS", "%.1f MB" % (h_rss / 1024), "<= 12 MB",
                 h_rss / 1024 <= 12)

        self.section("6. offer received by the client -> updater exited")
        h_exit = median(headless_exit) * 1e3
        self.row("headless (median; max %.1f ms)" % (max(headless_exit) * 1e3),
                 "%.1f ms" % h_exit, "< 20 ms", h_exit < 20)
        if gui_exit:
            g_exit = median(gui_exit) * 1e3
            self.row("GTK (median; max %.1f ms)" % (max(gui_exit) * 1e3), "%.1f ms" % g_exit,
                     "< 20 ms", g_exit < 20)
            self.row("bare wxGTK: main loop ended -> exited (floor)",
                     "%.1f ms" % (median(bare_exit) * 1e3))

    # 3: CPU while the update server stalls
    def stalled_runs(self, runs, stall):
        server = self.update_server
        programs = [("headless", self.args.headless, self.env)]
        if self.args.gui and not self.xvfb:
            self.start_display()
        if self.args.gui:
            programs.append(("GTK", self.args.gui, self.gui_env))
        self.section("3. CPU while the update server stalls %g s (%d runs each)" % (stall, runs))
        for name, program, env in programs:
            whole, window, memory, cpu = [], [], [], []
            for _ in range(runs):
                marks = {}
                current = {}

                def on_stall(what):
                    if what == "start":
                        current["program"] = child_of(current["pid"])
                        current["memory"] = memory_kb(current["program"])
                    marks[what] = (time.perf_counter(), cpu_seconds(current.get("program")))

                server.stall = stall
                server.on_stall = on_stall
                peer = Peer(self.args.peer, self.tmp)
                try:
                    result = measure([program], env=env,
                                     started=lambda pid: current.update(pid=pid))
                finally:
                    server.stall = 0
                    server.on_stall = None
                peer.finish()
                if result.status != 0:
                    raise RuntimeError("%s failed in the stall run" % program)
                whole.append(result.cpu / result.wall)
                cpu.append(result.cpu)
                if current.get("memory"):
                    memory.append(current["memory"])
                (t0, c0), (t1, c1) = marks["start"], marks["end"]
                if c0 is not None and c1 is not None:
                    window.append((c1 - c0) / (t1 - t0))
            share = median(whole) * 100
            self.row("%s: CPU / wall, whole run (CPU %.0f ms)" % (name, median(cpu) * 1e3),
                     "%.2f %%" % share, "< 1 %", share < 1)
            if window:
                during = median(window) * 100
                self.row("%s: CPU / wall, during the stall only" % name, "%.3f %%" % during,
                         "< 1 %", during < 1)
            if memory:
                rss, anon, files = memory[len(memory) // 2]
                self.row("%s: RSS while waiting: anonymous + file-backed" % name,
                         "%.1f MB = %.1f + %.1f" % (rss / 1024, anon / 1024, files / 1024))

    # 4: streaming a large body through DownloadFile
    def streaming(self, runs, megabytes):
        big = os.path.join(self.tmp, "big.bin")
        small = os.path.join(self.tmp, "small.bin")
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(megabytes):
                f.write(chunk)
        with open(small, "wb") as f:
            f.write(os.urandom(2048))
        self.update_server.files["/big.bin"] = big
        self.update_server.files["/small.bin"] = small
        base = "http://127.0.0.1:%d" % UPDATE_PORT
        target = os.path.join(self.tmp, "download.out")
        size = megabytes * (1 << 20)

        def one(argv):
            result = measure(argv, env=self.env)
            if result.status != 0:
                raise RuntimeError("%s failed" % argv)
            os.remove(target)
            return result

        drv_big, drv_small, curl_big = [], [], []
        for _ in range(runs):
            curl_big.append(one(["curl", "-s", "-o", target, base + "/big.bin"]))
            drv_big.append(one([self.args.download, base + "/big.bin", target]))
            drv_small.append(one([self.args.download, base + "/small.bin", target]))
        self.section("4. streaming a %d MB body through DownloadFile (%d runs each)" %
                     (megabytes, runs))
        rss_big = median([r.rss_kb for r in drv_big]) / 1024
        rss_small = median([r.rss_kb for r in drv_small]) / 1024
        self.row("peak RSS, %d MB body" % megabytes, "%.1f MB" % rss_big)
        self.row("peak RSS, 2 KB body", "%.1f MB" % rss_small)
        self.row("difference", "%+.2f MB" % (rss_big - rss_small), "<= 2 MB",
                 rss_big - rss_small <= 2)
        t_drv = size / median([r.wall for r in drv_big]) / 1e6
        t_curl = size / median([r.wall for r in curl_big]) / 1e6
        self.row("DownloadFile throughput", "%.0f MB/s" % t_drv)
        self.row("curl throughput, same server and folder", "%.0f MB/s" % t_curl)
        self.row("DownloadFile / curl throughput", "%.2fx" % (t_drv / t_curl), ">= 0.8x",
                 t_drv / t_curl >= 0.8)
        os.remove(big)

    # 5: parse-and-decide growth
    def growth(self, sizes):
        self.section("5. parse and decide, manifests with N force entries (none forces)")
        proc = subprocess.run([self.args.growth, self.tmp] + [str(n) for n in sizes],
                              stdout=subprocess.PIPE, check=True, text=True)
        per_entry = []
        for line in proc.stdout.split("\n"):
            if not line.strip():
                continue
            n, parse_ms, decide_ms, parse_cpu, decide_cpu = line.split()
            n = int(n)
            wall_us = (float(parse_ms) + float(decide_ms)) * 1e3 / n
            cpu_us = (float(parse_cpu) + float(decide_cpu)) * 1e3 / n
            per_entry.append(cpu_us)
            self.row("N = %d: parse %.1f ms + decide %.1f ms (CPU)" %
                     (n, float(parse_cpu), float(decide_cpu)),
                     "%.2f us/entry CPU, %.2f wall" % (cpu_us, wall_us))
        spread = max(per_entry) / min(per_entry)
        self.row("largest / smallest CPU time per entry", "%.2fx" % spread, "flat (<= 2x)",
                 spread <= 2)

    # 7: the largest manifest the download accepts
    def largest_manifest(self, runs, limit, max_nodes):
        """Whole headless runs against a manifest of force entries (none
        forces) just within the download's size limit and the reader's node
        limit; its peak RSS against that of the small manifest of section 1."""
        path = os.path.join(self.tmp, "largest.xml")
        head = ('<?xml version="1.0" encoding="UTF-8"?>\n<update-info>\n  <general>\n'
                '    <version>2.0.2</version>\n    <introduction>Largest</introduction>\n'
                '    <downloadURI>http://127.0.0.1/setup.exe</downloadURI>\n  </general>\n'
                '  <force>\n')
        tail = "</force>\n</update-info>\n"
        entries = []
        size = len(head) + len(tail)
        nodes = 16  # the head's and tail's own, generously
        while True:
            i = len(entries)
            # Three nodes each: valid, version and its text.
            entry = "<valid><version>1.%d.%d.0</version></valid>" % (i // 1000, i % 1000)
            if size + len(entry) > limit or nodes + 3 > max_nodes:
                break
            nodes += 3
            entries.append(entry)
            size += len(entry)
        with open(path, "w") as f:
            f.write(head + "".join(entries) + tail)
        self.update_server.files[MANIFEST_PATH] = path
        try:
            self.run_updater(self.args.headless, self.env)  # untimed
            large = [self.run_updater(self.args.headless, self.env)[0] for _ in range(runs)]
        finally:
            self.update_server.files[MANIFEST_PATH] = self.manifest
        small = [self.run_updater(self.args.headless, self.env)[0] for _ in range(runs)]
        self.section("7. largest accepted manifest: %d bytes, %d force entries (%d runs each)" %
                     (size, len(entries), runs))
        l_rss = median([r.rss_kb for r in large]) / 1024
        s_rss = median([r.rss_kb for r in small]) / 1024
        self.row("headless updater peak RSS, largest manifest", "%.1f MB" % l_rss)
        self.row("headless updater peak RSS, demo manifest", "%.1f MB" % s_rss)
        self.row("peak RSS added per manifest byte",
                 "%.1f bytes" % ((l_rss - s_rss) * (1 << 20) / size))
        self.row("headless updater wall time, largest manifest",
                 "%.0f ms" % (median([r.wall for r in large]) * 1e3))
    # 7: a check whose manifest must verify next to one that is believed as is
    def signed_runs(self, runs):
        signed_copy = os.path.join(self.tmp, "CheckUpdate.xml")
        shutil.copyfile(self.manifest, signed_copy)
        subprocess.run(["minisign", "-S", "-s", self.args.secret_key, "-m", signed_copy],
                       stdout=subprocess.DEVNULL, check=True)
        self.update_server.files[MANIFEST_PATH + ".minisig"] = signed_copy + ".minisig"
        self.run_updater(self.args.headless, self.env)
        self.run_updater(self.args.signed, self.env)
        unsigned, signed = [], []
        for _ in range(runs):
            unsigned.append(self.run_updater(self.args.headless, self.env)[0])
            signed.append(self.run_updater(self.args.signed, self.env)[0])
        u_wall = median([r.wall for r in unsigned])
        s_wall = median([r.wall for r in signed])
        self.section("8. signed manifest: whole headless run, loopback, update offered "
                     "(%d runs each)" % runs)
        self.row("unsigned build wall time", "%.1f ms" % (u_wall * 1e3))
        self.row("signed build (+ .minisig request, verification) wall time",
                 "%.1f ms" % (s_wall * 1e3))
        self.row("signed / unsigned wall time", "%.2fx" % (s_wall / u_wall), "<= 1.2x",
                 s_wall / u_wall <= 1.2)
        self.row("signed / unsigned CPU time", "%.2fx" % (
            median([r.cpu for r in signed]) / median([r.cpu for r in unsigned])))
        self.row("signed / unsigned peak RSS", "%.2fx" % (
            median([r.rss_kb for r in signed]) / median([r.rss_kb for r in unsigned])))

    # 9: reading manifests of each shape, up to the download limit
    def manifest_shapes(self, runs):
        self.section("9. reading a manifest of each shape with tarnwick-manifest-check "
                     "(median of %d runs: wall / CPU, outcome)" % runs)
        token = 128 * 1024 - 200  # constructs just within the token limit
        units = {"many attributes": len(shapes.many_attributes(1700)),  # 250 each
                 "text, short lines": 200 * 1000}
        sizes = [64 << 10, 1 << 20, 4 << 20]
        path = os.path.join(self.tmp, "shape.xml")
        worst = 0.0

        def one(shape, size, unit):
            with open(path, "wb") as f:
                f.write(shapes.make(shape, size, unit))
            walls, cpus, outcome = [], [], None
            for _ in range(runs):
                m = measure([self.args.check, path])
                walls.append(m.wall)
                cpus.append(m.cpu)
                outcome = {0: "read", 10: "refused"}.get(m.status, "status %s" % m.status)
            return median(walls), median(cpus), outcome

        for shape in shapes.SHAPES:
            figures = []
            for size, unit in [(n, None) for n in sizes] + [(4 << 20, units.get(shape, token))]:
                if shape == "SYSTEM literal" and unit is not None:
                    continue  # one literal only
                wall, cpu, outcome = one(shape, size, unit)
                worst = max(worst, wall)
                label = "%d KiB" % (size >> 10) if size < (1 << 20) else "%d MiB" % (size >> 20)
                if unit is not None:
                    label += " of %d KB pieces" % (unit // 1000)
                figures.append("%s: %.2f / %.2f s %s" % (label, wall, cpu, outcome))
            self.row(shape, "; ".join(figures))
        self.row("slowest of all (wall)", "%.2f s" % worst, "well under 2 s", worst < 1.5)

    def run(self):
        files = {MANIFEST_PATH: self.manifest}
        self.update_server = start_server(Server(UPDATE_PORT, files))
        probe = start_probe_listener()
        wanted = set(self.args.sections)
        try:
            if "runs" in wanted:
                self.whole_runs(self.args.runs)
            if "stall" in wanted:
                self.stalled_runs(self.args.stall_runs, self.args.stall)
            # Before the streaming: 2 GB through the page cache slow down the
            # page faults of the growth runs afterwards (about 2x here).
            if "growth" in wanted:
                self.growth(self.args.growth_sizes)
            if "largest" in wanted:
                self.largest_manifest(self.args.largest_runs, self.args.manifest_max_bytes,
                                      self.args.manifest_max_nodes)
            if "stream" in wanted:
                self.streaming(self.args.stream_runs, self.args.stream_mb)
            if "signed" in wanted and self.args.signed:
                self.signed_runs(self.args.runs)
            if "shapes" in wanted and self.args.check:
                self.manifest_shapes(self.args.shape_runs)
        finally:
            self.update_server.shutdown()
            probe.close()

    def write(self, path):
        with open(path, "w") as f:
            f.write("# Benchmark results\n\n")
            f.write("Measured by `bench/run.sh` on %s (%s, %d CPUs); medians.\n\n" %
                    (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.uname().release,
                     os.cpu_count()))
            f.write("| Measurement | Figure | Target | |\n|---|---|---|---|\n")
            for measurement, figure, target, verdict in self.rows:
                f.write("| %s | %s | %s | %s |\n" % (measurement, figure, target, verdict))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--headless", required=True)
    parser.add_argument("--signed", help="the headless updater of a build with a manifest key")
    parser.add_argument("--secret-key", help="the minisign secret key of that build (with --signed)")
    parser.add_argument("--gui", help="the GTK updater; run under a private Xvfb")
    parser.add_argument("--bare", help="the bare wxGTK program (with --gui)")
    parser.add_argument("--peer", required=True)
    parser.add_argument("--download", required=True)
    parser.add_argument("--growth", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--check", help="tarnwick-manifest-check: time each manifest shape")
    parser.add_argument("--shape-runs", type=int, default=3)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--stall", type=float, default=10)
    parser.add_argument("--stall-runs", type=int, default=3)
    parser.add_argument("--stream-mb", type=int, default=200)
    parser.add_argument("--stream-runs", type=int, default=5)
    parser.add_argument("--growth-sizes", type=int, nargs="+",
                        default=[1000, 10000, 70000])
    parser.add_argument("--largest-runs", type=int, default=5)
    parser.add_argument("--manifest-max-bytes", type=int, default=4 << 20,
                        help="the build's TARNWICK_MANIFEST_MAX_BYTES")
    parser.add_argument("--manifest-max-nodes", type=int, default=262144,
                        help="the manifest reader's node limit")
    sections = ["runs", "stall", "growth", "largest", "stream", "signed", "shapes"]
    parser.add_argument("--sections", nargs="+", choices=sections, default=sections,
                        help="run only these (runs: 1, 2, 6; stall: 3; stream: 4; "
                             "growth: 5; largest: 7; signed: 8, with --signed; shapes: 9, "
                             "with --check)")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    bench = Bench(args)
    try:
        bench.run()
        bench.write(args.out)
    finally:
        bench.close()
    print("written to %s" % args.out)


if __name__ == "__main__":
    main()
