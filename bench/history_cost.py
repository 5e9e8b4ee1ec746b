#!/usr/bin/env python3
"""The history's cost on this machine: the idle server's CPU and wake-ups (the sampler's, since
nothing else runs on a period), beside node_exporter idle over the same span; then
/api/history?range=1h: CPU per request and its bytes plain and gzipped; and the resident memory.

Usage: bench/history_cost.py BUILD_DIR [SECONDS]   (loopback only; stops only what it started)"""
import gzip
import os
import shutil
import subprocess
import sys
import time
import urllib.request

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        for line in open(f"/proc/{pid}/task/{task}/status"):
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def resident_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
    return 0


def idle_cost(process, seconds):
    before = (cpu_seconds(process.pid), wakeups(process.pid))
    time.sleep(seconds)
    after = (cpu_seconds(process.pid), wakeups(process.pid))
    cpu = after[0] - before[0]
    return cpu, (after[1] - before[1]) * 60 / seconds


def get(url, gzip_wanted):
    request = urllib.request.Request(url, headers={"Accept-Encoding": "gzip"} if gzip_wanted else {})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.read(), reply.headers.get("Content-Encoding")


def main():
    build = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    port = 18931
    server = subprocess.Popen([os.path.join(build, "velkaro"), "--port", str(port), "--bind", "127.0.0.1",
                               "--no-browser"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    exporter = None
    try:
        time.sleep(10)  # past the start's probe, and the first points
        cpu, wakes = idle_cost(server, seconds)
        samples = seconds / 3
        print(f"velkaro idle, sampling: {cpu * 1000 / samples:.2f} ms CPU per sample, "
              f"{cpu / seconds * 100:.3f} % of one core, {cpu * 3600 / seconds:.2f} s an hour, "
              f"{wakes:.0f} wake-ups a minute, over {seconds:.0f} s")
        print(f"velkaro resident: {resident_kb(server.pid)} kB")
        node = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
        if node:
            exporter = subprocess.Popen([node, "--web.listen-address=127.0.0.1:18932"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(5)
            cpu, wakes = idle_cost(exporter, seconds)
            print(f"node_exporter idle: {cpu / seconds * 100:.3f} % of one core, {wakes:.0f} wake-ups a minute")
        url = f"http://127.0.0.1:{port}/api/history?range=1h"
        plain, _ = get(url, False)
        packed, coding = get(url, True)
        assert coding == "gzip" and gzip.decompress(packed) == plain
        print(f"/api/history?range=1h: {len(plain)} bytes plain, {len(packed)} gzipped "
              f"({plain.count(b',') + 1} values about)")
        for wanted in (False, True):
            rounds = 50
            before = cpu_seconds(server.pid)
            for _ in range(rounds):
                get(url, wanted)
            spent = cpu_seconds(server.pid) - before
            print(f"  CPU per request ({'gzip' if wanted else 'plain'}): {spent * 1000 / rounds:.2f} ms "
                  f"(the sampler's share over the same time included)")
    finally:
        for process in (server, exporter):
            if process:
                process.terminate()
                process.wait(timeout=10)


if __name__ == "__main__":
    main()
