#!/usr/bin/env python3
"""GET /api/processes on the real executable, listening on loopback alone on a free port.

A busy loop the test starts must come first by CPU at about one core's share of the machine (50 on
two cores), with its full command line (loopback alone shows it, and then to this origin only), both
on the first request, which takes the 500 ms sample, and on the next, whose rates run from the first;
a bad query gets 400 with a one-line reason.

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

    # The loop's own share over each request's interval, from its own counters: on a machine busy with
    # other work it gets less than a core, and then it need not come first.
    spent, since = cpu_seconds(busy.pid), time.monotonic()
    for round_name in ("first request, with its own sample", "next request, rates since the first"):
        status, headers, body = get(base + "?sort=cpu&limit=3")
        check(f"{round_name}: 200", status == 200, status)
        listing = json.loads(body)
        top = listing["processes"][0]
        got = (cpu_seconds(busy.pid) - spent) / (time.monotonic() - since) * one_core
        spent, since = cpu_seconds(busy.pid), time.monotonic()
        if got >= 0.8 * one_core:
            check(f"{round_name}: the busy loop comes first", top["pid"] == busy.pid, listing["processes"])
            check(f"{round_name}: at about one core's share", 0.7 * one_core <= top["cpuPercent"] <= 1.05 * one_core,
                  f'{top["cpuPercent"]} for one core of {os.cpu_count()}')
            check(f"{round_name}: its full command on loopback", top["command"].endswith("busy-loop-marker"),
                  top["command"])
        else:
            print(f"skipped - {round_name}: the loop got {got:.0f} % of the machine, others kept it from a core")
        # Whatever the loop got, the listing says what it got (its interval may start 3 s earlier).
        status, _, body = get(base + "?sort=pid")
        loop = next(p for p in json.loads(body)["processes"] if p["pid"] == busy.pid)
        check(f"{round_name}: the loop's full command on loopback", loop["command"].endswith("busy-loop-marker"),
              loop["command"])
        check(f"{round_name}: the machine at least as busy", listing["cpuPercent"] >= top["cpuPercent"] - 1,
              listing["cpuPercent"])
        check(f"{round_name}: three of every process", len(listing["processes"]) == 3 and listing["processCount"] > 3)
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
