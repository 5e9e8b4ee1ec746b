#!/usr/bin/env python3
"""Velkaro beside its peers on this machine: node_exporter for the snapshot's cost, nginx for the
static files. Every process it starts it stops by PID. Writes a Markdown report.
Usage: bench/run.py VELKARO_EXECUTABLE REPORT_PATH [ROUNDS]"""
import os
import json
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
import peers  # noqa: E402  the node_exporter collector list the tests compare against
from feel import COMPARABLE, cost_users_feel, exporter_command, window_seconds  # noqa: E402
from held_connections import rss_with_idle_connections  # noqa: E402
from peers import wait_until_listening  # noqa: E402
from processes import Started, cpu_seconds, process_count, status_value, with_children  # noqa: E402

VELKARO = "127.0.0.1:8888"
NGINX = "127.0.0.1:18080"
EXPORTER = "127.0.0.1:19100"
SAME_COLLECTORS = "127.0.0.1:19101"
WITH_PROCESSES = "127.0.0.1:19102"
DASHBOARDS_SECONDS = 30
STATIC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "handlers", "static")
IDLE_CONNECTIONS = 10000
started = Started()
start = started.start


def wrk(url, connections, seconds, threads=2):
    threads = min(threads, connections)
    output = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s", "--latency",
                             "--timeout", "10s", url], capture_output=True, text=True, check=True).stdout
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))

    def latency(percent):
        match = re.search(rf"^\s+{percent}%\s+([\d.]+)(us|ms|s)\s*$", output, re.M)
        value, unit = float(match.group(1)), match.group(2)
        return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value

    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    return {"requests": requests, "rate": rate, "p50": latency(50), "p99": latency(99),
            "errors": sum(int(g) for g in errors.groups()) if errors else 0,
            "non2xx": int(non2xx.group(1)) if non2xx else 0}


def measured(pids, url, connections, seconds):
    """A wrk run, with the servers' CPU per request over it in ms."""
    before = cpu_seconds(pids)
    result = wrk(url, connections, seconds)
    result["cpu"] = (cpu_seconds(pids) - before) / max(result["requests"], 1) * 1000
    return result


def cpu_per_request(pids, url, connections, seconds):
    return measured(pids, url, connections, seconds)["cpu"]


def listing_floor(bench_exe):
    """CPU per listing of /proc alone, which a count of processes by listing cannot go below."""
    if not os.path.exists(bench_exe):
        return None
    output = subprocess.run([bench_exe, "--benchmark_filter=procListing", "--benchmark_format=json"],
                            capture_output=True, text=True, check=True).stdout
    return json.loads(output)["benchmarks"][0]["cpu_time"] / 1000  # µs to ms


def main():
    exe, report_path = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="velkaro-bench-")
    shm = tempfile.mkdtemp(prefix="velkaro-bench-", dir="/dev/shm")
    rows = []
    try:
        # Velkaro, started the way a user starts it (no browser launcher on its PATH).
        os.mkdir(os.path.join(work, "empty"))
        spawn = time.monotonic()
        velkaro = start([exe], env={"PATH": os.path.join(work, "empty")})
        first_answer = None
        while first_answer is None:
            try:
                with socket.create_connection(("127.0.0.1", 8888), timeout=1) as probe:
                    probe.sendall(b"GET / HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
                    if probe.recv(12).startswith(b"HTTP/1.1 200"):
                        first_answer = (time.monotonic() - spawn) * 1000
            except OSError:
                time.sleep(0.001)
        time.sleep(3)  # past its own readiness probe
        idle_rss = status_value(velkaro.pid, "VmRSS")

        # Peers: nginx over the same three files in memory-backed storage, node_exporter with the
        # collectors that match the snapshot's figures.
        for name in ("index.html", "script.js", "styles.css"):
            shutil.copy(os.path.join(STATIC_DIR, name), shm)
        with open(os.path.join(work, "nginx.conf"), "w") as conf:
            conf.write(f"""worker_processes {os.cpu_count()};
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  include /etc/nginx/mime.types;
  keepalive_requests 100000000;
  client_body_temp_path {work}/body; proxy_temp_path {work}/proxy; fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi; scgi_temp_path {work}/scgi;
  server {{ listen {NGINX}; root {shm}; }}
}}
""")
        nginx = start(["nginx", "-c", os.path.join(work, "nginx.conf"), "-g", "daemon off;"])
        exporter = start(exporter_command(EXPORTER, COMPARABLE))
        for address in (NGINX, EXPORTER):
            wait_until_listening(address)
        wrk(f"http://{EXPORTER}/metrics", 1, 1)  # warm up
        for process in (nginx, exporter):
            if process.poll() is not None:  # another program holds its port: its figures would be 0
                raise RuntimeError(f"{process.args[0]} could not listen")
        processes = process_count()

        # 1. CPU per snapshot, and per node_exporter scrape: node_exporter with the collectors behind
        # the snapshot's figures, with the collectors whose families /metrics gives, and with its
        # processes collector too, which does the work behind velkaro_processes and velkaro_threads.
        same = start(peers.node_exporter_command(SAME_COLLECTORS))
        with_processes = start(peers.node_exporter_command(WITH_PROCESSES) + ["--collector.processes"])
        for address, process in ((SAME_COLLECTORS, same), (WITH_PROCESSES, with_processes)):
            wait_until_listening(address)
            wrk(f"http://{address}/metrics", 1, 1)  # warm up
            if process.poll() is not None:  # another program holds the port: its figure would be 0
                raise RuntimeError(f"node_exporter could not listen on {address}")
        # Round by round, each figure beside its peer's: this machine's speed drifts by a fifth
        # within minutes, and a ratio of figures taken minutes apart drifts with it.
        ours, theirs, metrics, same_cost, processes_cost = [], [], [], [], []
        for _ in range(rounds):
            ours.append(cpu_per_request([velkaro.pid], f"http://{VELKARO}/api/stats", 50, 5))
            theirs.append(cpu_per_request([exporter.pid], f"http://{EXPORTER}/metrics", 2, 5))
            metrics.append(cpu_per_request([velkaro.pid], f"http://{VELKARO}/metrics", 2, 5))
            same_cost.append(cpu_per_request([same.pid], f"http://{SAME_COLLECTORS}/metrics", 2, 5))
            processes_cost.append(cpu_per_request([with_processes.pid], f"http://{WITH_PROCESSES}/metrics", 2, 5))
        same.terminate()
        with_processes.terminate()
        rows.append((f"CPU per /api/stats snapshot, {processes} processes", f"{statistics.median(ours):.3f} ms",
                     f"node_exporter {statistics.median(theirs):.2f} ms per scrape "
                     f"({statistics.median(t / o for t, o in zip(theirs, ours)):.1f}× ours)", "≥ 15× less"))
        ratio = lambda costs: statistics.median(t / o for t, o in zip(costs, metrics))
        rows.append(("CPU per /metrics scrape vs node_exporter with the same collectors",
                     f"{statistics.median(metrics):.3f} ms",
                     f"node_exporter {statistics.median(same_cost):.2f} ms ({ratio(same_cost):.1f}× ours); with its "
                     f"processes collector {statistics.median(processes_cost):.2f} ms ({ratio(processes_cost):.1f}× ours)",
                     "≥ 15× less"))

        # 2. The same with 2,000 extra sleeping processes.
        sleepers = [start(["sleep", "600"]) for _ in range(2000)]
        ours = [cpu_per_request([velkaro.pid], f"http://{VELKARO}/api/stats", 50, 5) for _ in range(rounds)]
        theirs = [cpu_per_request([exporter.pid], f"http://{EXPORTER}/metrics", 2, 5) for _ in range(rounds)]
        floor = listing_floor(os.path.join(os.path.dirname(exe), "velkaro_bench"))
        for sleeper in sleepers:
            sleeper.terminate()
        for sleeper in sleepers:
            sleeper.wait()
        floor_text = f"; listing /proc alone, which the kernel's count spares: {floor:.3f} ms" if floor is not None else ""
        rows.append((f"the same with 2,000 extra sleeping processes", f"{statistics.median(ours):.3f} ms{floor_text}",
                     f"node_exporter {statistics.median(theirs):.2f} ms "
                     f"({statistics.median(t / o for t, o in zip(theirs, ours)):.1f}× ours)", "≤ 1.5 ms"))

        # 3. Static file, keep-alive, beside nginx, round by round. wrk shares the two cores with the
        # server, so each server's own CPU per request is given too: the part of the rate it decides.
        pairs = []
        nginx_processes = with_children(nginx.pid)
        for _ in range(rounds):
            pairs.append((measured([velkaro.pid], f"http://{VELKARO}/styles.css", 50, 10),
                          measured(nginx_processes, f"http://{NGINX}/styles.css", 50, 10)))
        median = lambda side, key: statistics.median(p[side][key] for p in pairs)
        rows.append(("static /styles.css, wrk -t2 -c50 -d10s",
                     f"{median(0, 'rate'):,.0f} req/s, p99 {median(0, 'p99'):.2f} ms, {median(0, 'cpu') * 1000:.1f} µs CPU "
                     f"per request", f"nginx {median(1, 'rate'):,.0f} req/s, p99 {median(1, 'p99'):.2f} ms, "
                     f"{median(1, 'cpu') * 1000:.1f} µs CPU per request; ratio "
                     f"{statistics.median(p[0]['rate'] / p[1]['rate'] for p in pairs):.2f}×", "≥ 1.2× nginx"))

        # 4. A thousand dashboards at once; the peak resident memory is counted from here on.
        with open(f"/proc/{velkaro.pid}/clear_refs", "w") as clear:
            clear.write("5")  # resets VmHWM
        runs = []
        peak_threads = 0
        # 30 s, not 10: no reply can come in the first half second, and a 10 s run counts whole
        # rounds of 0.5 s and a little more, 19 per connection: 1,887 req/s at most, far from the
        # steady ceiling of 2,000 that the figure is about.
        for _ in range(rounds):
            load = subprocess.Popen(["wrk", "-t", "2", "-c", "1000", "-d", f"{DASHBOARDS_SECONDS}s", "--latency",
                                     "--timeout", "10s", f"http://{VELKARO}/api/stats"], stdout=subprocess.PIPE,
                                    text=True)
            time.sleep(5)
            peak_threads = max(peak_threads, len(os.listdir(f"/proc/{velkaro.pid}/task")))
            output = load.communicate()[0]
            rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
            p50 = re.search(r"^\s+50%\s+([\d.]+)(ms|s)", output, re.M)
            p99 = re.search(r"^\s+99%\s+([\d.]+)(ms|s)", output, re.M)
            to_ms = lambda m: float(m.group(1)) * (1000 if m.group(2) == "s" else 1)
            errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
            runs.append((rate, to_ms(p50), to_ms(p99), sum(int(g) for g in errors.groups()) if errors else 0))
        rows.append((f"1,000 dashboards: wrk -c1000 -d{DASHBOARDS_SECONDS}s /api/stats",
                     f"{statistics.median(r[0] for r in runs):,.0f} req/s, p50 {statistics.median(r[1] for r in runs):.0f} ms, "
                     f"p99 {statistics.median(r[2] for r in runs):.0f} ms, {max(r[3] for r in runs)} socket errors, "
                     f"{peak_threads} threads", "", f"≥ 1,900 req/s, p99 < 600 ms, no errors, threads ≤ {os.cpu_count()} + pool"))

        # 5. Memory and size.
        peak_rss = status_value(velkaro.pid, "VmHWM")
        held, held_rss = rss_with_idle_connections(velkaro.pid, VELKARO, IDLE_CONNECTIONS)
        rows.append(("resident memory", f"{idle_rss / 1024:.1f} MB idle, {peak_rss / 1024:.1f} MB peak during the c1000 runs, "
                     f"{held_rss / 1024:.1f} MB holding {held:,} idle connections",
                     "", "≤ 4 MB idle, ≤ 16 MB at c1000, ≤ 40 MB with 10,000 idle connections"))
        stripped = os.path.join(work, "velkaro-stripped")
        subprocess.run(["strip", "-o", stripped, exe], check=True)
        rows.append(("executable size, start to first answer",
                     f"{os.path.getsize(stripped) / 1024:.0f} KiB stripped; first 200 on \"/\" {first_answer:.1f} ms after exec",
                     "", "report"))

        # 6. The cost that users feel: rare requests, each meeting cold caches, and nobody asking.
        rows += cost_users_feel(exe, started, os.path.join(work, "empty"))
    finally:
        started.stop_all()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)

    machine = f"{os.cpu_count()} cores, {os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30:.0f} GiB, " \
              f"{open('/proc/sys/kernel/osrelease').read().strip()}"
    lines = ["| Figure | Velkaro | Peer | Target |", "|---|---|---|---|"]
    lines += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    load = open("/proc/loadavg").read().split()[:3]
    report = f"Machine: {machine}; load average {' '.join(load)} at the end; medians of {rounds} rounds " \
             f"(the rare-request window: {window_seconds():g} s, once).\n\n" + "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(report_path)), exist_ok=True)
    with open(report_path, "w") as out:
        out.write(report)
    print(report)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
