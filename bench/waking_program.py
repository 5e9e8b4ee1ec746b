#!/usr/bin/env python3
"""A program that sleeps through several listings, then takes a core for 3 s, on a machine whose
other cores are busy: what /api/processes and the history's busiest programs say of it, beside its
true share from its own counters. The question a process view exists to answer, asked where a
guess would fail (many cores, all busy but one).

Usage: bench/waking_program.py PATH_TO_VELKARO [BUSY_CORES]   (loopback only; stops what it started)
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_view import free_port, wait_for  # noqa: E402
from processes import Started, cpu_seconds  # noqa: E402

SLEEPER = """
import sys, time
sys.stdin.read(1)
end = time.monotonic() + 3
while time.monotonic() < end:
    pass
sys.stdin.read(1)
"""


def get(url):
    with urllib.request.urlopen(url, timeout=30) as reply:
        return json.loads(reply.read())


def main():
    exe = sys.argv[1]
    cores = os.cpu_count()
    busy = int(sys.argv[2]) if len(sys.argv) > 2 else cores - 1
    started = Started()
    try:
        port = free_port()
        server = started.start([exe, "--port", str(port), "--bind", "127.0.0.1", "--no-browser"],
                               env={"PATH": "/nonexistent"})
        base = f"http://127.0.0.1:{port}"
        wait_for(base + "/api/processes")
        for _ in range(busy):  # each ends with the bench, by PID
            started.start([sys.executable, "-c", "while True: pass"])
        sleeper = started.start([sys.executable, "-c", SLEEPER], stdin=subprocess.PIPE)
        for _ in range(4):  # the page's pace: it sleeps through four listings
            time.sleep(3)
            get(base + "/api/processes?sort=cpu&limit=15")
        spent, since = cpu_seconds([sleeper.pid]), time.monotonic()
        sleeper.stdin.write(b"w")
        sleeper.stdin.flush()
        time.sleep(3.2)
        listing = get(base + "/api/processes?sort=pid")
        ran, over = cpu_seconds([sleeper.pid]) - spent, time.monotonic() - since
        true_share = ran / over * 100 / cores
        row = next((p for p in listing["processes"] if p["pid"] == sleeper.pid), None)
        time.sleep(3.5)  # the sampler's next point
        history = get(base + "/api/history?range=5m")
        # The history's busiest of the points since the wake: the sleeper's figure where it is named,
        # else the lowest figure named (a busy loop has as much as it, so it may tie and lose).
        points = history.get("busiest", [])[-3:]
        named = [program[2] for point in points for program in point["cpu"] if program[1] == sleeper.pid]
        lowest = min((program[2] for point in points for program in point["cpu"]), default=None)
        print(f"{exe}: {cores} cores, {busy} busy loops; the sleeper woke for 3 s: listed at "
              f"{row['cpuPercent'] if row else 'missing'} % over {listing['intervalSeconds']} s, its true share "
              f"{true_share:.2f} % ({ran:.2f} s run in {over:.2f} s); in the history's busiest: "
              + (f"named at {max(named):.2f} %" if named else f"not named (the lowest named: {lowest} %)"))
        print(f"  server CPU over the run: {cpu_seconds([server.pid]):.2f} s")
    finally:
        started.stop_all()


if __name__ == "__main__":
    main()
