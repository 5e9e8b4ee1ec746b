#!/usr/bin/env python3
"""A real Prometheus (Debian's, started by hand on loopback with its own data folder) scrapes the
real executable every second; the series it stores are then read back through its HTTP API.
Usage: scrape_test.py PATH_TO_VELKARO [PROMETHEUS]"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PROMETHEUS_ADDRESS = "127.0.0.1:19090"
failures = []


def check(name, ok, detail=""):
    print(("ok - " if ok else "FAILED - ") + name + (f" ({detail})" if detail else ""), flush=True)
    if not ok:
        failures.append(name)


def query(expression):
    url = f"http://{PROMETHEUS_ADDRESS}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=5) as reply:
        return json.load(reply)["data"]["result"]


def wait_for(expression, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            result = query(expression)
            if result:
                return result
        except OSError:
            pass
        time.sleep(0.5)
    return []


def main():
    exe = sys.argv[1]
    prometheus = sys.argv[2] if len(sys.argv) > 2 else "prometheus"
    work = tempfile.mkdtemp(prefix="velkaro-prometheus-")
    os.mkdir(os.path.join(work, "empty"))
    with open(os.path.join(work, "prometheus.yml"), "w") as config:
        config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                     "scrape_configs:\n  - job_name: velkaro\n    static_configs:\n"
                     "      - targets: ['127.0.0.1:8888']\n")
    velkaro = subprocess.Popen([exe], env={"PATH": os.path.join(work, "empty")},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen([prometheus, "--config.file=" + os.path.join(work, "prometheus.yml"),
                               "--storage.tsdb.path=" + os.path.join(work, "data"),
                               "--web.listen-address=" + PROMETHEUS_ADDRESS],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "prometheus.log"), "w"))
    try:
        up = wait_for('up{job="velkaro"} == 1', 30)
        check("Prometheus scrapes the executable", bool(up))
        build = wait_for("velkaro_build_info", 10)
        check("velkaro_build_info is stored", bool(build), json.dumps(build)[:200])
        memory = wait_for("velkaro_memory_total_bytes > 0", 10)
        check("memory total is stored", bool(memory), memory[0]["value"][1] if memory else "")
        filesystems = wait_for("velkaro_filesystem_size_bytes", 10)
        check("file systems carry their labels", bool(filesystems) and "mountpoint" in filesystems[0]["metric"],
              json.dumps(filesystems[0]["metric"]) if filesystems else "")
        time.sleep(4)  # a few more scrapes for the rate
        cores = os.cpu_count()
        busy = wait_for('sum(rate(velkaro_cpu_seconds_total{mode!="idle"}[5s]))', 15)
        value = float(busy[0]["value"][1]) if busy else -1
        check(f"busy CPU rate lies between 0 and {cores} cores", 0 <= value <= cores, f"{value:.4f}")
        total = wait_for("sum(rate(velkaro_cpu_seconds_total[5s]))", 5)
        print(f"all modes together: {float(total[0]['value'][1]):.3f} CPU seconds per second" if total else "")
    finally:
        server.terminate()
        velkaro.terminate()
        server.wait(timeout=20)
        velkaro.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{5 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
