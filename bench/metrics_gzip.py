#!/usr/bin/env python3
"""/metrics plain and gzipped, beside node_exporter with the same collectors: the server's CPU per
scrape (its threads' run time around each request, the median over the run) and the bytes sent.
Plain and gzip scrapes alternate, PERIOD seconds apart, so both meet the same caches and load.
Each server in turn on a loopback port of its own, stopped by PID; several Velkaro executables
(builds at different zlib levels, say) are measured one after the other in the same run.
Usage: bench/metrics_gzip.py SCRAPES PERIOD VELKARO_EXECUTABLE [VELKARO_EXECUTABLE...]
VELKARO_ADDRESS and EXPORTER_ADDRESS (host:port) move the servers off 127.0.0.1:18887 and :19187."""
import gzip
import os
import statistics
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
import peers  # noqa: E402
from processes import Started, run_time_seconds  # noqa: E402

VELKARO = os.environ.get("VELKARO_ADDRESS", "127.0.0.1:18887")
EXPORTER = os.environ.get("EXPORTER_ADDRESS", "127.0.0.1:19187")


def scrape(address, gzip_taken):
    headers = {"Accept-Encoding": "gzip"} if gzip_taken else {}
    request = urllib.request.Request(f"http://{address}/metrics", headers=headers)
    with urllib.request.urlopen(request, timeout=10) as reply:
        body = reply.read()
        coded = reply.headers.get("Content-Encoding") == "gzip"
    return len(body), len(gzip.decompress(body) if coded else body), coded


def measure(pid, address, scrapes, period):
    """{False: (median ms, bytes sent), True: (...)}, and whether every gzip scrape came gzipped."""
    cpu = {False: [], True: []}
    sent = {}
    all_coded = True
    for i in range(2 * scrapes):
        taken = (i % 2 == 0) == (i // 2 % 2 == 0)  # plain, gzip, gzip, plain, ...
        before = run_time_seconds(pid)
        sent[taken], _, coded = scrape(address, taken)
        cpu[taken].append((run_time_seconds(pid) - before) * 1000)
        all_coded = all_coded and (coded == taken)
        time.sleep(period)
    return {taken: (statistics.median(cpu[taken]), sent[taken]) for taken in cpu}, all_coded


def report(name, pid, address, scrapes, period):
    scrape(address, False)  # the first scrape's one-time work out of the figures
    figures, coded = measure(pid, address, scrapes, period)
    (plain_ms, plain_bytes), (gzip_ms, gzip_bytes) = figures[False], figures[True]
    print(f"{name}: plain {plain_ms:.3f} ms {plain_bytes} B; gzip {gzip_ms:.3f} ms {gzip_bytes} B "
          f"(+{(gzip_ms / plain_ms - 1) * 100:.0f} % CPU){'' if coded else '; NOT always gzipped'}", flush=True)


def main():
    scrapes, period, executables = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    for address in (VELKARO, EXPORTER):
        try:
            peers.wait_until_listening(address, seconds=0.1)
            sys.exit(f"{address} is taken: another program would be measured")
        except RuntimeError:
            pass
    runs = [(exe, [exe, "--port", VELKARO.split(":")[1], "--bind", VELKARO.split(":")[0], "--no-browser"], VELKARO)
            for exe in executables] + [("node_exporter", peers.node_exporter_command(EXPORTER), EXPORTER)]
    for name, command, address in runs:
        started = Started()
        try:
            process = started.start(command)
            peers.wait_until_listening(address)
            report(name, process.pid, address, scrapes, period)
        finally:
            started.stop_all()


if __name__ == "__main__":
    main()
