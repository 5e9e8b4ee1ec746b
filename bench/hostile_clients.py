#!/usr/bin/env python3
"""Hostile clients against a server of a build, on loopback, each attack bounded in time and size;
the server and every process started here are stopped by PID at the end.

  listing-burst BUILD_DIR [--processes 300] [--command-kb 120] [--clients 20] [--varied]
      starts that many sleeping processes whose command lines are KB of "<" (each written as
      \\u003c in JSON), then the clients ask for the full process list at once (--varied: each a
      query of its own, so no two can share a reply). Reports the reply's size, the server's
      resident memory before, at its peak and after, and /api/stats's time meanwhile.
  history-readers BUILD_DIR [--clients 200] [--seconds 20] [--points 1200] [--cpus 0,1]
      the clients ask /api/history?range=1h with gzip, each about once a second, from a server
      whose hour is full (velkaro_history_server). Reports requests a second, the server's CPU per
      request, and /api/stats's median unloaded and under the readers.

Other attacks may be added as subcommands of their own."""
import argparse
import http.client
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_view import free_port  # noqa: E402
from processes import Started, cpu_seconds, status_value  # noqa: E402  the bench's own process helpers

HOST = "127.0.0.1"


def get(port, target, headers=None, timeout=120):
    """Status, body size and seconds of one request; the body is read and dropped in pieces."""
    started = time.monotonic()
    connection = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        connection.request("GET", target, headers=headers or {})
        reply = connection.getresponse()
        size = 0
        while piece := reply.read(1 << 20):
            size += len(piece)
        return reply.status, size, time.monotonic() - started
    finally:
        connection.close()


def wait_until_serving(port, path="/api/stats", seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if get(port, path, timeout=5)[0] == 200:
                return
        except OSError:
            time.sleep(0.2)
    raise SystemExit(f"no answer on port {port} within {seconds} s")


class StatsProbe(threading.Thread):
    """/api/stats asked one after another until stopped: the time each took."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.times, self.stopping = port, [], threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.times.append(get(self.port, "/api/stats")[2])

    def stop(self):
        self.stopping.set()
        self.join(timeout=10)
        return self.times


class PeakRss(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.stopping = pid, 0, threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.peak = max(self.peak, status_value(self.pid, "VmRSS"))
            time.sleep(0.02)

    def stop(self):
        self.stopping.set()
        self.join(timeout=5)
        return self.peak


def listing_burst(arguments, started):
    port = free_port()
    server = started.start([os.path.join(arguments.build, "velkaro"), "--port", str(port), "--bind", HOST,
                            "--no-browser"])
    wait_until_serving(port)
    # Sleepers whose whole command line is their first argument: `sleep` run under a long name.
    name = "<" * (arguments.command_kb * 1000)
    for _ in range(arguments.processes):
        started.start([name, "600"], executable="/bin/sleep")
    time.sleep(1)
    get(port, "/api/processes?limit=1")  # the rates' first listing, and the route's memory
    time.sleep(2)
    before = status_value(server.pid, "VmRSS")
    peak, probe = PeakRss(server.pid), StatsProbe(port)
    peak.start()
    probe.start()
    results = [None] * arguments.clients

    def client(i):
        target = f"/api/processes?sort=pid&limit={100000 + i}" if arguments.varied else "/api/processes"
        results[i] = get(port, target)

    clients = [threading.Thread(target=client, args=(i,)) for i in range(arguments.clients)]
    began = time.monotonic()
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join(timeout=600)
    took = time.monotonic() - began
    stats = probe.stop()
    highest = peak.stop()
    time.sleep(2)
    after = status_value(server.pid, "VmRSS")
    time.sleep(8)
    later = status_value(server.pid, "VmRSS")
    sizes = sorted({size for status, size, _ in results if status == 200})
    print(f"listing burst: {arguments.clients} clients{' (varied queries)' if arguments.varied else ''}, "
          f"{arguments.processes} processes with {arguments.command_kb} KB command lines")
    answered = sum(1 for status, _, _ in results if status == 200)
    print(f"  reply: {sizes[0] / 1e6:.3f}" + (f" to {sizes[-1] / 1e6:.3f}" if len(sizes) > 1 else "") +
          f" MB; {answered} of {arguments.clients} answered in {took:.2f} s")
    print(f"  server RSS: {before / 1024:.1f} MB before, peak {highest / 1024:.1f} MB, "
          f"{after / 1024:.1f} MB 2 s after, {later / 1024:.1f} MB 10 s after "
          f"({(later - before) / 1024:+.1f} MB)")
    if stats:
        print(f"  /api/stats meanwhile: {len(stats)} requests, median {statistics.median(stats) * 1000:.0f} ms, "
              f"longest {max(stats) * 1000:.0f} ms")


def history_readers(arguments, started):
    pinned = ["taskset", "-c", arguments.cpus] if arguments.cpus else []  # taskset execs: the same pid
    server = subprocess.Popen(pinned + [os.path.join(arguments.build, "velkaro_history_server"), str(arguments.points)],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    started.processes.append(server)
    server_port = int(server.stdout.readline())
    wait_until_serving(server_port)
    unloaded = [get(server_port, "/api/stats")[2] for _ in range(9)]
    gzip = {"Accept-Encoding": "gzip"}
    plain = get(server_port, "/api/history?range=1h")[1]
    size = get(server_port, "/api/history?range=1h", gzip)[1]
    stopping, done = threading.Event(), []
    lock = threading.Lock()

    def reader(i):
        connection = http.client.HTTPConnection(HOST, server_port, timeout=60)
        next_at = time.monotonic() + i / arguments.clients  # spread over the first second
        while not stopping.is_set():
            time.sleep(max(0.0, next_at - time.monotonic()))
            next_at += 1.0
            try:
                connection.request("GET", "/api/history?range=1h", headers=gzip)
                reply = connection.getresponse()
                reply.read()
                with lock:
                    done.append(reply.status)
            except (OSError, http.client.HTTPException):
                connection.close()
                connection = http.client.HTTPConnection(HOST, server_port, timeout=60)
        connection.close()

    readers = [threading.Thread(target=reader, args=(i,), daemon=True) for i in range(arguments.clients)]
    for thread in readers:
        thread.start()
    time.sleep(3)  # all of them under way
    probe = StatsProbe(server_port)
    with lock:
        first = len(done)
    cpu_before, began = cpu_seconds([server.pid]), time.monotonic()
    probe.start()
    time.sleep(arguments.seconds)
    stats = probe.stop()
    cpu = cpu_seconds([server.pid]) - cpu_before
    span = time.monotonic() - began
    with lock:
        requests = len(done) - first
    stopping.set()
    for thread in readers:
        thread.join(timeout=70)
    print(f"history readers: {arguments.clients} clients, range=1h with gzip ({size / 1000:.1f} KB, "
          f"{plain / 1000:.0f} KB plain, {arguments.points} points), over {span:.0f} s")
    print(f"  {requests / span:.0f} requests a second; server CPU {cpu * 1000 / max(requests, 1):.3f} ms a request "
          f"(its sampler and the /api/stats probe included)")
    print(f"  /api/stats median: {statistics.median(unloaded) * 1000:.0f} ms unloaded, "
          f"{statistics.median(stats) * 1000:.0f} ms under the readers (longest {max(stats) * 1000:.0f} ms, "
          f"{len(stats)} requests)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    attacks = parser.add_subparsers(dest="attack", required=True)
    burst = attacks.add_parser("listing-burst")
    burst.add_argument("build")
    burst.add_argument("--processes", type=int, default=300)
    burst.add_argument("--command-kb", type=int, default=120)
    burst.add_argument("--clients", type=int, default=20)
    burst.add_argument("--varied", action="store_true")
    readers = attacks.add_parser("history-readers")
    readers.add_argument("build")
    readers.add_argument("--clients", type=int, default=200)
    readers.add_argument("--seconds", type=float, default=20)
    readers.add_argument("--points", type=int, default=1200)
    readers.add_argument("--cpus", help="the server's processors, as taskset takes them (e.g. 0,1 for a 2-core machine)")
    arguments = parser.parse_args()
    for name, limit in (("processes", 2000), ("clients", 1000)):
        if getattr(arguments, name, 0) > limit:
            raise SystemExit(f"--{name} is at most {limit}")
    started = Started()
    try:
        {"listing-burst": listing_burst, "history-readers": history_readers}[arguments.attack](arguments, started)
    finally:
        started.stop_all()


if __name__ == "__main__":
    main()
