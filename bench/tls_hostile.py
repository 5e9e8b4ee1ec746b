#!/usr/bin/env python3
"""Hostile clients of the TLS port, on loopback: connections that open it and send nothing, and
clients that trickle a ClientHello at one byte a second beside silent ones. Prints the server's
resident memory before, while it holds them and after they closed, beside the plain port's figure
for the same silent crowd. Bounded in count and time; every process it starts it stops by PID.
Usage: bench/tls_hostile.py VELKARO_EXECUTABLE [--connections N] [--slow N] [--trickle-seconds S]"""
import argparse
import os
import resource
import selectors
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_view import free_port  # noqa: E402
from processes import Started, status_value  # noqa: E402

HOST = "127.0.0.1"
started = Started()


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def client_hello():
    """The first flight of Python's own TLS client, as a browser would send it."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = client_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def get(port, tls, path="/api/stats"):
    with socket.create_connection((HOST, port), timeout=10) as raw:
        sock = client_context().wrap_socket(raw, server_hostname="localhost") if tls else raw
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
        return reply[:12]


def start_server(exe, port, web_config=None):
    empty = tempfile.mkdtemp(prefix="velkaro-hostile-path-")
    command = [exe, "--port", str(port), "--bind", HOST, "--no-browser"]
    if web_config:
        command += ["--web-config", web_config]
    server = started.start(command, env={"PATH": empty})
    for _ in range(100):
        try:
            if get(port, web_config is not None, "/").startswith(b"HTTP/1.1 200"):
                break
        except OSError:
            time.sleep(0.1)
    # Each endpoint once, and every I/O thread through a whole exchange, before the figure before:
    # the first of each opens tables and arenas the process keeps for its life.
    for path in ("/api/stats", "/metrics", "/api/processes", "/api/history?range=1h"):
        get(port, web_config is not None, path)
    for _ in range(2 * (os.cpu_count() or 1)):
        get(port, web_config is not None, "/")
    time.sleep(3.5)  # the history's first tick
    return server


def rss_mb(pid):
    return status_value(pid, "VmRSS") / 1024


def open_silent(port, count):
    return [socket.create_connection((HOST, port), timeout=10) for _ in range(count)]


def close_all(sockets):
    for sock in sockets:
        sock.close()
    sockets.clear()


def silent_crowd(pid, port, count):
    """(before, held, after) in MB for count connections that send nothing."""
    before = rss_mb(pid)
    held = open_silent(port, count)
    time.sleep(1)  # every one accepted and waiting
    holding = rss_mb(pid)
    close_all(held)
    time.sleep(2)  # every session ended
    return before, holding, rss_mb(pid)


def slow_crowd(pid, port, count, seconds):
    """Half of count silent, half sending a ClientHello one byte a second for `seconds`; (before,
    peak, after) in MB."""
    hello = client_hello()
    before = rss_mb(pid)
    silent = open_silent(port, count // 2)
    tricklers = open_silent(port, count - count // 2)
    peak = rss_mb(pid)
    for second in range(min(seconds, len(hello) - 1)):  # never the whole hello: it stays pending
        for sock in tricklers:
            try:
                sock.send(hello[second:second + 1])
            except OSError:
                pass  # closed by the server: its limit passed
        peak = max(peak, rss_mb(pid))
        time.sleep(1)
    peak = max(peak, rss_mb(pid))
    close_all(silent)
    close_all(tricklers)
    time.sleep(2)
    return before, peak, rss_mb(pid)


def handshaken_crowd(pid, port, count):
    """(before, held, after) in MB for count connections past their handshake, then idle."""
    context = client_context()
    before = rss_mb(pid)
    held = [context.wrap_socket(sock, server_hostname="localhost") for sock in open_silent(port, count)]
    time.sleep(1)
    holding = rss_mb(pid)
    close_all(held)
    time.sleep(2)
    return before, holding, rss_mb(pid)


def closed_by_server(sockets, seconds):
    """How many of the sockets the server closed within `seconds`."""
    watch = selectors.DefaultSelector()
    for sock in sockets:
        sock.setblocking(False)
        watch.register(sock, selectors.EVENT_READ)
    closed, deadline = 0, time.monotonic() + seconds
    while closed < len(sockets) and time.monotonic() < deadline:
        for key, _ in watch.select(timeout=1):
            watch.unregister(key.fileobj)
            closed += 1
    watch.close()
    return closed


def make_web_config(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", "server.key", "-out", "server.crt", "-days", "2", "-subj", "/CN=localhost"],
                   cwd=folder, check=True, capture_output=True)
    path = os.path.join(folder, "web.yml")
    with open(path, "w") as config:
        config.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--connections", type=int, default=10000)
    parser.add_argument("--slow", type=int, default=2000)
    parser.add_argument("--trickle-seconds", type=int, default=20)
    parser.add_argument("--handshaken", type=int, default=2000, help="connections past their handshake, then idle")
    parser.add_argument("--time-limit", action="store_true",
                        help="also wait out the head's limit (60 s) for a silent TLS connection")
    options = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    count = min(options.connections, hard - 200)
    slow = min(options.slow, hard - 200)
    folder = tempfile.mkdtemp(prefix="velkaro-hostile-")
    rows = []
    try:
        port = free_port()
        plain = start_server(options.exe, port)
        before, held, after = silent_crowd(plain.pid, port, count)
        rows.append((f"plain port, {count:,} silent", before, held, after))
        started.stop_all()

        port = free_port()
        tls = start_server(options.exe, port, make_web_config(folder))
        before, held, after = silent_crowd(tls.pid, port, count)
        rows.append((f"TLS port, {count:,} silent", before, held, after))
        before, peak, after = slow_crowd(tls.pid, port, slow, options.trickle_seconds)
        rows.append((f"TLS port, {slow // 2:,} silent + {slow - slow // 2:,} ClientHello at 1 B/s "
                     f"for {options.trickle_seconds} s (peak)", before, peak, after))
        before, held, after = handshaken_crowd(tls.pid, port, min(options.handshaken, hard - 200))
        rows.append((f"TLS port, {options.handshaken:,} past their handshake, idle", before, held, after))
        status = get(port, True)
        print(f"after the crowds, a TLS request: {status.decode(errors='replace')}")
        if options.time_limit:
            start = time.monotonic()
            waiting = open_silent(port, 10)
            closed = closed_by_server(waiting, 75)
            print(f"silent TLS connections closed by the server: {closed} of 10 "
                  f"within {time.monotonic() - start:.0f} s")
            close_all(waiting)
    finally:
        started.stop_all()
    print(f"{'case':<72} {'before':>8} {'held':>8} {'after':>8}   per connection")
    for name, before, held, after in rows:
        connections = slow if "ClientHello" in name else options.handshaken if "handshake" in name else count
        print(f"{name:<72} {before:7.1f}M {held:7.1f}M {after:7.1f}M   "
              f"{(held - before) * 1024 / connections:.1f} kB")


if __name__ == "__main__":
    main()
