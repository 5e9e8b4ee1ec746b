#!/usr/bin/env python3
"""A real Prometheus (Debian's, started by hand on loopback with its own data folder) scrapes the
real executable and Debian's node_exporter every second; the PromQL expressions dashboards use
then give the same answers, within tolerance, for both targets.
Usage: scrape_test.py PATH_TO_VELKARO [PROMETHEUS]"""
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import peers

PROMETHEUS_ADDRESS = "127.0.0.1:19090"
check = peers.Checks()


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


def per_job(expression, key=None):
    """{job: value} or {(job, label): value} of an expression aggregated by job."""
    answers = {}
    for series in query(expression):
        labels = series["metric"]
        answers[(labels["job"], labels[key]) if key else labels["job"]] = float(series["value"][1])
    return answers


def compare(title, expression, tolerance):
    answers = per_job(expression)
    ours, theirs = answers.get("velkaro"), answers.get("node")
    close = ours is not None and theirs is not None and abs(ours - theirs) <= tolerance(theirs)
    check(title, close, f"velkaro {ours!r}, node_exporter {theirs!r}; {expression}")


def main():
    exe = sys.argv[1]
    prometheus = sys.argv[2] if len(sys.argv) > 2 else "prometheus"
    with peers.Peers() as started:
        work = started.work
        with open(os.path.join(work, "prometheus.yml"), "w") as config:
            config.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                         f"  - job_name: velkaro\n    static_configs:\n      - targets: ['{peers.VELKARO}']\n"
                         f"  - job_name: node\n    static_configs:\n      - targets: ['{peers.NODE_EXPORTER}']\n")
        started.start_velkaro(exe)
        started.start_node_exporter()
        started.start([prometheus, "--config.file=" + os.path.join(work, "prometheus.yml"),
                       "--storage.tsdb.path=" + os.path.join(work, "data"),
                       "--web.listen-address=" + PROMETHEUS_ADDRESS], PROMETHEUS_ADDRESS)
        up = wait_for('count(up == 1) == 2', 30)
        check("Prometheus scrapes both targets", bool(up))
        build = wait_for("velkaro_build_info", 10)
        check("velkaro_build_info is stored", bool(build), json.dumps(build)[:200])
        version = subprocess.run([exe, "--version"], capture_output=True, text=True).stdout.split()[-1]
        check("velkaro_build_info names the version --version prints",
              bool(build) and build[0]["metric"].get("version") == version, version)
        # A collector may fail where node_exporter's fails too: hwmon on a machine without monitor chips.
        failed = {s["metric"]["collector"] for s in query("node_scrape_collector_success{job=\"velkaro\"} == 0")}
        theirs = {s["metric"]["collector"] for s in query("node_scrape_collector_success{job=\"node\"} == 0")}
        check("every Velkaro collector succeeds where node_exporter's does", not failed - theirs,
              json.dumps(sorted(failed - theirs)))
        time.sleep(12)  # enough scrapes for ten-second rates

        cores = os.cpu_count()
        compare("CPU count", "count by (job) (count by (job, cpu) (node_cpu_seconds_total))", lambda _: 0)
        compare("busy CPU in cores", 'sum by (job) (rate(node_cpu_seconds_total{mode!="idle"}[10s]))',
                lambda theirs: 0.25 * cores)
        compare("root file-system use", 'max by (job) (1 - node_filesystem_avail_bytes{mountpoint="/"}'
                ' / node_filesystem_size_bytes{mountpoint="/"})', lambda _: 0.005)
        compare("memory available ratio", "max by (job) (node_memory_MemAvailable_bytes / node_memory_MemTotal_bytes)",
                lambda _: 0.02)
        compare("memory total", "max by (job) (node_memory_MemTotal_bytes)", lambda _: 0)
        compare("uptime", "max by (job) (node_time_seconds - node_boot_time_seconds)", lambda _: 5)
        rates = per_job("sum by (job, device) (rate(node_network_receive_bytes_total[10s]))", "device")
        devices = sorted({device for _, device in rates})
        for device in devices:
            ours, theirs = rates.get(("velkaro", device)), rates.get(("node", device))
            # Both targets' own scrapes cross the loopback interface, so its rate moves the most.
            close = ours is not None and theirs is not None and abs(ours - theirs) <= max(50_000, 0.5 * theirs)
            check(f"network receive rate of {device}", close, f"velkaro {ours!r} B/s, node_exporter {theirs!r} B/s")
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
