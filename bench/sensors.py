#!/usr/bin/env python3
"""The cost of the sensors and of the collectors added beside them, each beside node_exporter's in
the same round: CPU per /api/sensors request (this machine, and the laptop fixture's tree through
the fixture server), CPU per /metrics scrape with every collector, and node_exporter's CPU per
scrape of the same collectors. Every process it starts it stops by PID. Prints a Markdown table.
Usage: bench/sensors.py BUILD_DIR [ROUNDS]"""
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
import peers  # noqa: E402
from run import cpu_per_request  # noqa: E402

ADDED = "127.0.0.1:19103"
LAPTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "linux", "thinkpad-laptop")


def added_collectors(address, root=None):
    """node_exporter with only the collectors Velkaro added here (on a tree: those that read one)."""
    paths = [f"--path.procfs={root}/proc", f"--path.sysfs={root}/sys"] if root else []
    names = peers.TREE_COLLECTORS + ([] if root else ["timex"])
    return (["prometheus-node-exporter", f"--web.listen-address={address}", "--collector.disable-defaults"] + paths +
            [f"--collector.{name}" for name in names])


def microseconds(bench, name, root=None):
    env = dict(os.environ, **({"VELKARO_BENCH_ROOT": root} if root else {}))
    output = subprocess.run([bench, f"--benchmark_filter=^{name}/", "--benchmark_repetitions=5",
                             "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
                            capture_output=True, text=True, check=True, env=env).stdout
    return next(b["cpu_time"] for b in json.loads(output)["benchmarks"] if b["name"].endswith("_median"))


def main():
    build, rounds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3
    median = lambda values: statistics.median(values) * 1000  # ms to µs
    with peers.Peers() as started:
        velkaro = started.start_velkaro(os.path.join(build, "velkaro"))
        same = started.start_node_exporter()
        added = started.start(added_collectors(ADDED), ADDED)
        server, fixture = started.start_fixture_server(os.path.join(build, "tests", "velkaro_fixture_server"),
                                                       os.path.abspath(LAPTOP))
        costs = {key: [] for key in ("sensors", "metrics", "same", "added", "fixture sensors", "fixture added")}
        for _ in range(rounds):
            costs["sensors"].append(cpu_per_request([velkaro.pid], f"http://{peers.VELKARO}/api/sensors", 2, 5))
            costs["metrics"].append(cpu_per_request([velkaro.pid], f"http://{peers.VELKARO}/metrics", 2, 5))
            costs["same"].append(cpu_per_request([same.pid], f"http://{peers.NODE_EXPORTER}/metrics", 2, 5))
            costs["added"].append(cpu_per_request([added.pid], f"http://{ADDED}/metrics", 2, 5))
            costs["fixture sensors"].append(cpu_per_request([server.pid], f"http://{fixture}/api/sensors", 2, 5))
        started.stop(added)
        on_tree = started.start(added_collectors(ADDED, os.path.abspath(LAPTOP)), ADDED)
        for _ in range(rounds):
            costs["fixture added"].append(cpu_per_request([on_tree.pid], f"http://{ADDED}/metrics", 2, 5))
    bench = os.path.join(build, "velkaro_bench")
    parts = microseconds(bench, "addedScrapeParts") if os.path.exists(bench) else None
    answer = microseconds(bench, "sensorsAnswer", os.path.abspath(LAPTOP)) if os.path.exists(bench) else None
    print("| Figure | Velkaro | node_exporter 1.5 |\n|---|---|---|")
    print(f"| CPU per /api/sensors request, this machine | {median(costs['sensors']):.0f} µs | — |")
    print(f"| the same over the laptop fixture's tree | {median(costs['fixture sensors']):.0f} µs"
          + (f" (reading and JSON alone: {answer:.0f} µs)" if answer else "") +
          f" | {median(costs['fixture added']):.0f} µs per scrape of its tree collectors |")
    print(f"| the added collectors (hwmon, thermal_zone, powersupplyclass, arp, conntrack, softnet, udp_queues, "
          f"timex), this machine | {parts:.0f} µs of reading and text per scrape |" if parts else "| the added collectors | — |",
          f" {median(costs['added']):.0f} µs per scrape of those alone |")
    print(f"| CPU per /metrics scrape, every collector | {median(costs['metrics']):.0f} µs | "
          f"{median(costs['same']):.0f} µs with the same collectors |")


if __name__ == "__main__":
    main()
