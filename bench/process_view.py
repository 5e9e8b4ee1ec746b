#!/usr/bin/env python3
"""CPU per refresh of a process view, side by side in one run: Velkaro's /api/processes, Debian's
glances serving /api/3/processlist over its REST API, and `top -b -n 2 -d 0.5`; on this machine's
processes and again with extra processes started (and stopped, by PID) by the bench, a tenth of
which wake every 3 s.

Both servers listen on loopback alone (so Velkaro reads command lines too) and are asked every 3 s,
as an open page asks; a server's CPU is the scheduler's account of all its threads over the run,
so glances' own refresh timer counts, as it would for a user.

Usage: process_view.py PATH_TO_VELKARO [EXTRA_PROCESSES [ROUNDS]]
"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import Started, process_count, run_time_seconds, status_value  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(url, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as reply:
                reply.read()
                return
        except OSError:
            time.sleep(0.2)
    raise RuntimeError(f"{url} never answered")


def fetch(url):
    with urllib.request.urlopen(url, timeout=30) as reply:
        return len(reply.read())


def top_cpu(times=3):
    """CPU of one `top -b -n 2 -d 0.5` (two screens, the second with rates over 0.5 s), the best of a few."""
    best = None
    for _ in range(times):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(["top", "-b", "-n", "2", "-d", "0.5"], stdout=subprocess.DEVNULL, check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        spent = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = spent if best is None else min(best, spent)
    return best


def measure(exe, rounds, started):
    velkaro_port, glances_port = free_port(), free_port()
    velkaro = started.start([exe, "--port", str(velkaro_port), "--bind", "127.0.0.1", "--no-browser"],
                            env={"PATH": "/nonexistent"})
    glances = started.start(["glances", "-w", "--disable-webui", "-B", "127.0.0.1", "-p", str(glances_port),
                             "--disable-autodiscover", "--disable-check-update"]) if shutil.which("glances") else None
    ours = f"http://127.0.0.1:{velkaro_port}/api/processes"
    theirs = f"http://127.0.0.1:{glances_port}/api/3/processlist"
    wait_for(ours)
    if glances:
        wait_for(theirs)
    time.sleep(3)  # past the first sample and glances' start-up
    fetch(ours)
    if glances:
        fetch(theirs)
    time.sleep(3)
    # The page's own refresh first (the top 15 by CPU), then the whole list beside glances' whole list.
    page_cpu = run_time_seconds(velkaro.pid)
    start = time.monotonic()
    for i in range(rounds):
        time.sleep(max(0.0, start + 3 * (i + 1) - time.monotonic()))
        page_size = fetch(ours + "?sort=cpu&limit=15")
    page_cpu = run_time_seconds(velkaro.pid) - page_cpu
    cpu = {"velkaro": run_time_seconds(velkaro.pid)}
    if glances:
        cpu["glances"] = run_time_seconds(glances.pid)
    sizes = {"page": page_size}
    start = time.monotonic()
    for i in range(rounds):
        time.sleep(max(0.0, start + 3 * (i + 1) - time.monotonic()))
        sizes["velkaro"] = fetch(ours)
        if glances:
            sizes["glances"] = fetch(theirs)
    cpu["velkaro"] = run_time_seconds(velkaro.pid) - cpu["velkaro"]
    if glances:
        cpu["glances"] = run_time_seconds(glances.pid) - cpu["glances"]
    cpu["page"] = page_cpu
    rss = status_value(velkaro.pid, "VmRSS")
    started.stop_all()
    return {name: spent / rounds * 1000 for name, spent in cpu.items()}, sizes, rss


def main():
    exe = sys.argv[1]
    extra = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    for label, count in (("this machine", 0), (f"with {extra} extra processes, a tenth waking every 3 s", extra)):
        sleepers = Started()
        try:
            # A tenth of them wake every 3 s without forking (a read that times out on a pipe
            # nobody writes), so each listing has processes to read again besides new ones.
            for i in range(count):
                if i % 10 == 0:
                    sleepers.start(["bash", "-c", "while read -r -t 3 _ || [ $? -gt 128 ]; do :; done"],
                                   stdin=subprocess.PIPE)  # ends at the pipe's end
                else:
                    sleepers.start(["sleep", "100000"])
            processes = process_count()
            per_refresh, sizes, rss = measure(exe, rounds, Started())
            top = top_cpu() * 1000
        finally:
            sleepers.stop_all()
        print(f"{label}: {processes} processes, {rounds} refreshes 3 s apart")
        print(f"  velkaro /api/processes?sort=cpu&limit=15 (the page's refresh): {per_refresh['page']:.2f} ms CPU "
              f"per refresh ({sizes['page']} bytes)")
        print(f"  velkaro /api/processes, every process with its command line: {per_refresh['velkaro']:.2f} ms CPU "
              f"per refresh ({sizes['velkaro']} bytes, resident {rss} kB)")
        if "glances" in per_refresh:
            print(f"  glances /api/3/processlist (every process): {per_refresh['glances']:.2f} ms CPU per refresh "
                  f"({sizes['glances']} bytes): {per_refresh['glances'] / per_refresh['page']:.1f}x the page's "
                  f"refresh, {per_refresh['glances'] / per_refresh['velkaro']:.1f}x velkaro's whole list")
        print(f"  top -b -n 2 -d 0.5: {top:.2f} ms CPU")


if __name__ == "__main__":
    main()
