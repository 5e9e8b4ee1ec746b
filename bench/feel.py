"""Rows of the bench report for the cost that users feel: the sparse window, the idle wake-ups.
Run alone for a trial: bench/feel.py VELKARO_EXECUTABLE (window from VELKARO_BENCH_WINDOW)."""
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
import peers  # noqa: E402  the node_exporter collector list the tests compare against
from peers import wait_until_listening  # noqa: E402
from processes import Started  # noqa: E402
from sparse import DASHBOARD_PERIOD, SCRAPE_PERIOD, idle_wakeups_per_minute, sparse_window  # noqa: E402

DASHBOARD = "127.0.0.1:18890"
SCRAPED = "127.0.0.1:18891"
EXPORTER_DASHBOARD = "127.0.0.1:19103"
EXPORTER_SCRAPED = "127.0.0.1:19104"
# Past Velkaro's longest connection time limit (75 s idle) and its readiness probe.
SETTLE_SECONDS = 80
# node_exporter's collectors behind the snapshot's figures.
COMPARABLE = ["cpu", "meminfo", "filesystem", "netdev", "diskstats", "loadavg", "processes", "sockstat"]


def window_seconds():
    """10 minutes unless VELKARO_BENCH_WINDOW (seconds) shortens it for a trial."""
    return float(os.environ.get("VELKARO_BENCH_WINDOW", "600"))


def idle_seconds():
    return float(os.environ.get("VELKARO_BENCH_IDLE", "60"))


def exporter_command(address, collectors):
    return (["prometheus-node-exporter", f"--web.listen-address={address}", "--collector.disable-defaults"] +
            [f"--collector.{name}" for name in collectors])


def cost_users_feel(exe, started, empty_path):
    window, idle = window_seconds(), idle_seconds()
    port = lambda address: address.split(":")[1]
    velkaro = lambda address: started.start([exe, "--port", port(address), "--bind", "127.0.0.1", "--no-browser"],
                                            env={"PATH": empty_path})
    servers = {
        "dashboard": velkaro(DASHBOARD),
        "scraped": velkaro(SCRAPED),
        "exporter dashboard": started.start(exporter_command(EXPORTER_DASHBOARD, COMPARABLE)),
        "exporter scraped": started.start(peers.node_exporter_command(EXPORTER_SCRAPED)),
    }
    for address in (DASHBOARD, SCRAPED, EXPORTER_DASHBOARD, EXPORTER_SCRAPED):
        wait_until_listening(address)
    for name, process in servers.items():
        if process.poll() is not None:
            raise RuntimeError(f"{name}: {process.args[0]} could not listen")
    # One request each, on a connection closed at once, so that what the window and the idle
    # minute see is a server that has started all its threads. The idle minute starts once that
    # connection's time limits have run out too: a timer cancelled when its connection closed still
    # wakes the server once at its old deadline (both servers do it).
    for address, path in ((DASHBOARD, "/api/stats"), (SCRAPED, "/metrics"), (EXPORTER_DASHBOARD, "/metrics"),
                          (EXPORTER_SCRAPED, "/metrics")):
        urllib.request.urlopen(f"http://{address}{path}", timeout=10).read()
    time.sleep(SETTLE_SECONDS)

    idle_rates = idle_wakeups_per_minute([process.pid for process in servers.values()], idle)
    results = sparse_window([
        ("dashboard", servers["dashboard"].pid, DASHBOARD, "/api/stats", DASHBOARD_PERIOD),
        ("exporter dashboard", servers["exporter dashboard"].pid, EXPORTER_DASHBOARD, "/metrics", DASHBOARD_PERIOD),
        ("scraped", servers["scraped"].pid, SCRAPED, "/metrics", SCRAPE_PERIOD),
        ("exporter scraped", servers["exporter scraped"].pid, EXPORTER_SCRAPED, "/metrics", SCRAPE_PERIOD),
    ], window)
    for process in servers.values():
        process.terminate()

    minutes = f"{window / 60:g} min"

    def pair(ours, theirs, what, peer):
        a, b = results[ours], results[theirs]
        ratio = b["cpu"] / a["cpu"] if a["cpu"] > 0 else float("inf")
        return (f"{what} for {minutes} ({a['requests']} requests)",
                f"{a['cpu'] * 1000:.0f} ms CPU ({a['cpu'] * 1000 / a['requests']:.2f} ms per request), "
                f"{a['wakeups']} wake-ups",
                f"{peer} {b['cpu'] * 1000:.0f} ms CPU, {b['wakeups']} wake-ups; ratio {ratio:.1f}×", "≥ 10× less")

    rows = [pair("dashboard", "exporter dashboard", f"one dashboard: /api/stats every {DASHBOARD_PERIOD:g} s",
                 f"node_exporter ({', '.join(COMPARABLE)}) every {DASHBOARD_PERIOD:g} s"),
            pair("scraped", "exporter scraped", f"one Prometheus: /metrics every {SCRAPE_PERIOD:g} s",
                 f"node_exporter with the same collectors every {SCRAPE_PERIOD:g} s")]
    rate = lambda name: idle_rates[servers[name].pid]
    rows.append((f"idle wake-ups per minute, nobody asking ({idle:g} s, from {SETTLE_SECONDS} s after one request)",
                 f"{rate('dashboard'):.1f} and {rate('scraped'):.1f} (the two instances)",
                 f"node_exporter {rate('exporter dashboard'):.1f} and {rate('exporter scraped'):.1f}",
                 "the history's sampler alone: ≤ 60 (3 a sample)"))
    return rows


if __name__ == "__main__":
    import tempfile
    started = Started()
    empty = tempfile.mkdtemp(prefix="velkaro-bench-")
    try:
        for row in cost_users_feel(sys.argv[1], started, empty):
            print(" | ".join(row))
    finally:
        started.stop_all()
        os.rmdir(empty)
