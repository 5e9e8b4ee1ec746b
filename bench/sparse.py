"""The cost that users feel: one open dashboard and one Prometheus server ask rarely, so every
request meets caches gone cold. Velkaro and node_exporter are each asked on the same clock in the
same window; a clock per client keeps the requests on their schedule whatever the answers take."""
import http.client
import threading
import time

from processes import run_time_seconds, wakeups

DASHBOARD_PERIOD = 3.0
SCRAPE_PERIOD = 15.0


def ask_on_schedule(address, path, period, until, failures):
    """One kept-alive connection, as a browser or Prometheus keeps it; a request at each tick."""
    host, port = address.split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=10)
    tick = time.monotonic()
    while tick < until:
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            if response.status != 200:
                failures.append(f"{address}{path}: {response.status}")
        except (OSError, http.client.HTTPException) as error:
            failures.append(f"{address}{path}: {error}")
            connection.close()
        tick += period
        time.sleep(max(0.0, tick - time.monotonic()))
    connection.close()


def usage(pid):
    return run_time_seconds(pid), wakeups(pid)


def idle_wakeups_per_minute(pids, seconds):
    """Wake-ups of each process while nobody asks anything."""
    before = {pid: wakeups(pid) for pid in pids}
    time.sleep(seconds)
    return {pid: (wakeups(pid) - before[pid]) * 60 / seconds for pid in pids}


def sparse_window(clients, seconds):
    """clients: (name, pid, address, path, period). Runs them all at once for the window and gives,
    per name, the CPU seconds and wake-ups of its server and the number of requests it answered."""
    until = time.monotonic() + seconds
    before = {name: usage(pid) for name, pid, *_ in clients}
    failures = []
    threads = [threading.Thread(target=ask_on_schedule, args=(address, path, period, until, failures))
               for _, _, address, path, period in clients]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    results = {}
    for name, pid, _, _, period in clients:
        cpu, woke = usage(pid)
        results[name] = {"cpu": cpu - before[name][0], "wakeups": woke - before[name][1],
                         "requests": int(-(-seconds // period))}
    if failures:
        raise RuntimeError("requests failed in the sparse window: " + "; ".join(failures[:5]))
    return results
