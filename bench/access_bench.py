#!/usr/bin/env python3
"""What access control costs, on loopback: server CPU per /api/stats request without access
control, with basic auth (the pair verified once, then from the cache) and with TLS as well; TLS
handshakes per second (openssl s_time); and a burst of 100 wrong passwords, with how long the page
takes for a good user meanwhile. Figures only: nothing here passes or fails.
Usage: access_bench.py PATH_TO_VELKARO"""
import base64
import http.client
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PORT = 19480
USER, PASSWORD = "alice", "wonderland"


def cpu_seconds(pid):
    """The process's CPU time to the nanosecond: its threads' schedstat, since /proc/PID/stat
    counts in ticks of 10 ms, coarser than a few hundred requests cost."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def wait_listening(seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("velkaro did not start")


def connection(tls, work):
    if not tls:
        return http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    context = ssl.create_default_context(cafile=os.path.join(work, "server.crt"))
    context.check_hostname = False
    return http.client.HTTPSConnection("127.0.0.1", PORT, timeout=30, context=context)


def get(conn, path, password=PASSWORD):
    token = base64.b64encode(f"{USER}:{password}".encode()).decode()
    conn.request("GET", path, headers={"Authorization": "Basic " + token})
    reply = conn.getresponse()
    reply.read()
    return reply.status


def stats_cpu(pid, tls, work, threads=8, each=20):
    """Server CPU per /api/stats request, over kept-alive connections, after one warm-up each."""
    conns = [connection(tls, work) for _ in range(threads)]
    for conn in conns:
        get(conn, "/api/stats")
    before = cpu_seconds(pid)
    statuses = []
    def worker(conn):
        for _ in range(each):
            statuses.append(get(conn, "/api/stats"))
    running = [threading.Thread(target=worker, args=(c,)) for c in conns]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    used = cpu_seconds(pid) - before
    assert set(statuses) == {200}, statuses
    return used / len(statuses) * 1000


def handshakes(work):
    run = subprocess.run(["openssl", "s_time", "-connect", f"127.0.0.1:{PORT}", "-new", "-time", "5"],
                         capture_output=True, text=True, cwd=work)
    for line in run.stdout.splitlines():
        if "connections in" in line and "real seconds" in line:
            return line.strip()
    return run.stdout[-300:]


def burst(pid, tls, work, guesses=100, threads=20):
    """100 wrong passwords from 20 connections at once; meanwhile a good user asks for the page."""
    latencies = []
    done = threading.Event()
    def good_user():
        conn = connection(tls, work)
        while not done.is_set():
            started = time.monotonic()
            assert get(conn, "/") == 200
            latencies.append(time.monotonic() - started)
            time.sleep(0.05)
    watcher = threading.Thread(target=good_user)
    watcher.start()
    time.sleep(0.3)
    before = cpu_seconds(pid)
    started = time.monotonic()
    statuses = []
    def guesser(count):
        conn = connection(tls, work)
        for i in range(count):
            statuses.append(get(conn, "/api/stats", password=f"guess{i}"))
    running = [threading.Thread(target=guesser, args=(guesses // threads,)) for _ in range(threads)]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    wall = time.monotonic() - started
    used = cpu_seconds(pid) - before
    done.set()
    watcher.join()
    assert set(statuses) == {401}, set(statuses)
    return wall, used, latencies


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velkaro-access-bench-")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", "server.key", "-out", "server.crt", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1"], cwd=work, check=True, capture_output=True)
        user = subprocess.run(["htpasswd", "-nbBC", "10", USER, PASSWORD], check=True, capture_output=True,
                              text=True).stdout.strip().replace(":", ": ", 1)
        files = {"auth.yml": f"basic_auth_users:\n  {user}\n",
                 "tls.yml": f"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  {user}\n"}
        for name, text in files.items():
            with open(os.path.join(work, name), "w") as out:
                out.write(text)
        for title, config, tls in (("no access control", None, False), ("basic auth, cached", "auth.yml", False),
                                   ("TLS + basic auth, cached", "tls.yml", True)):
            command = [exe, "--port", str(PORT), "--bind", "127.0.0.1", "--no-browser"]
            if config:
                command += ["--web-config", os.path.join(work, config)]
            server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env={"PATH": "/nonexistent"})
            try:
                wait_listening()
                time.sleep(2.5)  # past the readiness probe
                rounds = [stats_cpu(server.pid, tls, work) for _ in range(3)]
                print(f"{title}: CPU per /api/stats request {statistics.median(rounds):.2f} ms "
                      f"(rounds: {', '.join(f'{r:.2f}' for r in rounds)})", flush=True)
                if tls:
                    before = cpu_seconds(server.pid)
                    line = handshakes(work)
                    print(f"{title}: handshakes: {line}; server CPU {cpu_seconds(server.pid) - before:.2f} s", flush=True)
                if config:
                    wall, used, latencies = burst(server.pid, tls, work)
                    print(f"{title}: 100 wrong passwords: {wall:.2f} s wall, {used:.2f} s server CPU "
                          f"({used * 10:.1f} ms each); the page for a good user meanwhile: "
                          f"{len(latencies)} answers, median {statistics.median(latencies) * 1000:.1f} ms, "
                          f"max {max(latencies) * 1000:.1f} ms", flush=True)
            finally:
                server.terminate()
                server.wait(timeout=20)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
