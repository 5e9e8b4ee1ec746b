#!/usr/bin/env python3
"""GET /api/processes on the real executable, listening on loopback alone on a free port.

A busy loop the test starts must be listed at its own share of the machine, as its own counters
bound it, and sorted by it among the others, whatever else runs (a lone busy thread ties with every
other one, so it need not come first), with its full command line (loopback alone shows it, and then
to this origin only), both on the first request, which takes the 500 ms sample, and on the next,
whose rates run from the first; a bad query gets 400 with a one-line reason.

Usage: processes_test.py PATH_TO_VELKARO
"""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prometheus"))
from peers import stop_processes, wait_until_listening  # noqa: E402

exe = os.path.realpath(sys.argv[1])
failures = 0


def check(name, condition, detail=""):
    global failures
    print(("ok - " if condition else "FAILED - ") + name + ("" if condition else f": {detail}"))
    failures += 0 if condition else 1


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ahead_of_others():
    """A higher priority where the account may give one, so that on a machine busy with other work
    (the other tests) the loop still gets about a core."""
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except PermissionError:
        pass


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return reply.status, dict(reply.headers), reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read().decode()


port = free_port()
base = f"http://127.0.0.1:{port}/api/processes"
started = []
try:
    server = subprocess.Popen([exe, "--port", str(port), "--bind", "127.0.0.1", "--no-browser"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={"PATH": "/nonexistent"})
    started.append(server)
    busy = subprocess.Popen([sys.executable, "-c", "import sys\nwhile True: pass", "busy-loop-marker"],
                            preexec_fn=ahead_of_others)
    started.append(busy)
    wait_until_listening(f"127.0.0.1:{port}")
    time.sleep(1)
    one_core = 100 / os.cpu_count()

    # The loop's share is its own: from its counters read before the first request and after each,
    # and each request's interval lies between the two reads. It cannot have run more than one core
    # outside that interval, nor more than it spent over both reads; whatever else the machine runs,
    # the listing must put it within those bounds (a tick either way), sorted among the others by it.
    tick = 1 / os.sysconf("SC_CLK_TCK")
    spent, since = cpu_seconds(busy.pid), time.monotonic()
    for round_name in ("first request, with its own sample", "next request, rates since the first"):
        status, headers, body = get(base + "?sort=cpu")
        until = time.monotonic()
        check(f"{round_name}: 200", status == 200, status)
        listing = json.loads(body)
        ran = cpu_seconds(busy.pid) - spent
        interval, span = listing["intervalSeconds"], until - since
        order = [p["pid"] for p in listing["processes"]]
        check(f"{round_name}: the busy loop is listed", busy.pid in order)
        loop = listing["processes"][order.index(busy.pid)] if busy.pid in order else {"cpuPercent": -1}
        lowest = max(0.0, ran - (span - interval) - 2 * tick) / interval * one_core
        highest = (ran + 2 * tick) / interval * one_core
        check(f"{round_name}: at its own share of this machine", lowest - 0.01 <= loop["cpuPercent"] <= highest + 0.01,
              f'{loop["cpuPercent"]} outside {lowest:.2f}..{highest:.2f} ({ran:.2f} s run, {interval} s interval, '
              f'{span:.2f} s span, one core {one_core:.2f})')
        shares = [p["cpuPercent"] if p["cpuPercent"] is not None else -1 for p in listing["processes"]]
        check(f"{round_name}: sorted by CPU, busiest first", shares == sorted(shares, reverse=True))
        check(f"{round_name}: the machine at least as busy", listing["cpuPercent"] >= loop["cpuPercent"] - 1,
              listing["cpuPercent"])
        # Whatever the loop got, the listing says what it got (its interval may start 3 s earlier).
        status, _, body = get(base + "?sort=pid")
        command = next(p["command"] for p in json.loads(body)["processes"] if p["pid"] == busy.pid)
        check(f"{round_name}: the loop's full command on loopback", command.endswith("busy-loop-marker"), command)
        status, _, body = get(base + "?sort=cpu&limit=3")
        check(f"{round_name}: three of every process", len(json.loads(body)["processes"]) == 3
              and json.loads(body)["processCount"] > 3)
        # With command lines in it, the list is not offered to other origins.
        check(f"{round_name}: headers", "Access-Control-Allow-Origin" not in headers
              and headers.get("Cache-Control") == "no-cache" and headers.get("Content-Type") == "application/json",
              headers)
        time.sleep(2)

    for query, reason in (("?sort=size", 'unknown sort "size": use cpu, memory, io, name or pid'),
                          ("?limit=ten", 'limit "ten" is not a whole number'),
                          ("?limit=-1", 'limit "-1" is not a whole number'),
                          ("?top=5", 'unknown query key "top": use sort and limit')):
        status, _, body = get(base + query)
        check(f"{query}: 400 with its reason", status == 400 and body == f"400 Bad Request: {reason}\n", (status, body))
finally:
    stop_processes(started, seconds=10)

print(f"{'FAILED' if failures else 'passed'}: {failures} failure(s)")
sys.exit(1 if failures else 0)
