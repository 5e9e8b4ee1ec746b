"""CPU per /api/stats snapshot of the Windows executable under Wine, every Wine process counted (the
executable, wineserver and the services Wine starts), for one or more builds in alternating rounds:

    WINEPREFIX=$PWD/build-win/wineprefix python3 bench/wine_snapshot.py OLD/velkaro.exe build-win/velkaro.exe

The prefix is one scripts/test-windows.sh prepared. Each round starts the executable afresh, asks
once so that what start-up asks is behind it, then times REQUESTS snapshots in a row and the same
span with nobody asking, and counts the difference."""
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
from peers import wait_until_listening  # noqa: E402
from processes import CLOCK_TICKS, Started  # noqa: E402

ADDRESS = "127.0.0.1:18895"
REQUESTS = 30
ROUNDS = 4


def wine_cpu_seconds(prefix):
    """User + system time of every live process of the prefix (each carries it in its environment)."""
    marker = b"WINEPREFIX=" + prefix.encode()
    total = 0.0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except OSError:  # ended meanwhile
            pass
    return total


def ask(connection):
    connection.request("GET", "/api/stats")
    response = connection.getresponse()
    response.read()
    if response.status != 200:
        raise RuntimeError(f"/api/stats answered {response.status}")


def one_round(exe, prefix, started):
    host, port = ADDRESS.split(":")
    server = started.start(["wine", exe, "--port", port, "--bind", host, "--no-browser"])
    try:
        wait_until_listening(ADDRESS, seconds=60)  # Wine starts slowly
        connection = http.client.HTTPConnection(host, int(port), timeout=30)
        ask(connection)  # what start-up asks is behind it
        before = wine_cpu_seconds(prefix)
        start = time.monotonic()
        for _ in range(REQUESTS):
            ask(connection)
        span = time.monotonic() - start
        busy = wine_cpu_seconds(prefix) - before
        connection.close()
        before = wine_cpu_seconds(prefix)
        time.sleep(span)
        idle = wine_cpu_seconds(prefix) - before
        return (busy - idle) / REQUESTS * 1000  # ms
    finally:
        server.terminate()
        server.wait(timeout=30)


def main():
    prefix = os.environ["WINEPREFIX"]
    exes = sys.argv[1:]
    wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    subprocess.run([wineserver, "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    started = Started()
    figures = {exe: [] for exe in exes}
    try:
        for _ in range(ROUNDS):
            for exe in exes:
                figures[exe].append(one_round(exe, prefix, started))
                print(f"{exe}: {figures[exe][-1]:.1f} ms per snapshot", flush=True)
    finally:
        started.stop_all()
        subprocess.run([wineserver, "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for exe in exes:
        print(f"{exe}: median {statistics.median(figures[exe]):.1f} ms per snapshot "
              f"({', '.join(f'{figure:.1f}' for figure in figures[exe])})")
    if len(exes) == 2:
        first, second = (statistics.median(figures[exe]) for exe in exes)
        print(f"ratio {first / second:.2f}")


if __name__ == "__main__":
    main()
