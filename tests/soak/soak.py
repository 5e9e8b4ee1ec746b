#!/usr/bin/env python3
"""Load and fault test of the real executable on loopback: idle connections, a long keep-alive
run, a slow sender and a client that never reads. Bounded in count and time; prints its figures.
Then the time limits: idle connections released by them, on the same server with limits of seconds.
Usage: soak.py PATH_TO_VELKARO [IDLE_CONNECTIONS] [KEEPALIVE_REQUESTS] [--limits-server PATH]"""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST, PORT = "127.0.0.1", 8888
ROUTES = [b"/", b"/styles.css", b"/script.js", b"/index.html", b"/favicon.ico", b"//styles.css"]
failures = []


def check(name, ok, detail=""):
    print(("ok - " if ok else "FAILED - ") + name + (f" ({detail})" if detail else ""), flush=True)
    if not ok:
        failures.append(name)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def read_response(sock, buffer=b""):
    """Reads one response; returns (status, rest of buffer)."""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        buffer += chunk
    head, _, rest = buffer.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        rest += chunk
    return status, rest[length:]


def timed_get(path, timeout=5.0):
    start = time.monotonic()
    with socket.create_connection((HOST, PORT), timeout=timeout) as sock:
        sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: soak\r\nConnection: close\r\n\r\n")
        status, _ = read_response(sock)
    return status, time.monotonic() - start


def keepalive_worker(count, offset, errors):
    try:
        with socket.create_connection((HOST, PORT), timeout=10) as sock:
            rest = b""
            for i in range(count):
                path = ROUTES[(i + offset) % len(ROUTES)]
                sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: soak\r\n\r\n")
                status, rest = read_response(sock, rest)
                if status not in (200, 301, 404):
                    errors.append(status)
    except OSError as error:
        errors.append(str(error))


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def out_of_descriptors(exe, empty_path):
    """With a hard limit of 256 descriptors, 400 connections exhaust them: the server backs off
    instead of spinning, and serves again once they close."""
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, 256))
    server = subprocess.Popen([exe], env={"PATH": empty_path}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=limit)
    try:
        # Its own readiness probe needs a descriptor too: exhaust them only once it has passed.
        for line in server.stdout:
            if line.startswith("✅".encode()):
                break
        held = [socket.create_connection((HOST, PORT), timeout=5) for _ in range(400)]
        time.sleep(0.5)
        before = cpu_seconds(server.pid)
        time.sleep(2)
        spent = cpu_seconds(server.pid) - before
        check("out of descriptors, the server backs off instead of spinning", spent < 0.5, f"{spent:.2f} s CPU in 2 s")
        for sock in held:
            sock.close()
        time.sleep(1.5)
        status, took = timed_get(b"/")
        check("and serves again once connections close", status == 200, f"{took * 1000:.1f} ms")
    finally:
        server.terminate()
        server.communicate(timeout=10)
        os.rmdir(empty_path)


def every_thread_once(port):
    """A request on enough connections that each I/O thread gets some: a thread's event loop opens
    its descriptors (epoll, its timer and its wake-up) with its first connection, and those stay
    for the life of the process, so a baseline of descriptors is taken after them."""
    for _ in range(4 * (os.cpu_count() or 1)):
        timed_get_from(port, b"/favicon.ico")


def idle_wave(port, count):
    """Opens `count` connections that then idle: half never send a byte, half after one answer."""
    held = []
    for i in range(count):
        sock = socket.create_connection((HOST, port), timeout=10)
        if i % 2:
            sock.sendall(b"GET /favicon.ico HTTP/1.1\r\nHost: soak\r\n\r\n")
            read_response(sock)
        held.append(sock)
    return held


def closed_by_server(sock):
    sock.settimeout(0.5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except OSError:
        return False


def time_limits(limits_server, count):
    """Idle connections are released by the time limits (a head within 60 s of the connection's
    start, 75 s idle after a reply; 10 s here), and the memory they held goes back to the allocator:
    a second wave as large grows the process no further."""
    limit = 10
    server = subprocess.Popen([limits_server, str(limit * 1000), str(limit * 1000)], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        every_thread_once(port)
        rss_start, fds_start = rss_kb(server.pid), fds(server.pid)
        peaks = []
        for wave in (1, 2):
            started = time.monotonic()
            held = idle_wave(port, count)
            opened = time.monotonic() - started
            fds_held, rss_held = fds(server.pid), rss_kb(server.pid)
            deadline = time.monotonic() + limit + 15
            while fds(server.pid) > fds_start and time.monotonic() < deadline:
                time.sleep(0.2)
            released = time.monotonic() - started
            closed = sum(closed_by_server(sock) for sock in held[:200])
            for sock in held:
                sock.close()
            peaks.append(rss_held)
            print(f"time limits, wave {wave}: {count} opened in {opened:.1f} s, {fds_held} descriptors and "
                  f"RSS {rss_held} kB held, all released {released:.1f} s after the first opened", flush=True)
            check(f"wave {wave}: {count} idle connections released by the {limit} s limits",
                  fds(server.pid) <= fds_start and released >= limit and closed == 200,
                  f"{fds_start} → {fds_held} → {fds(server.pid)} descriptors; {closed} of 200 sampled saw the close")
        rss_end = rss_kb(server.pid)
        print(f"time limits: RSS {rss_start} kB at start, peaks {peaks[0]} and {peaks[1]} kB, {rss_end} kB at the end",
              flush=True)
        # Reused, not leaked: the second wave may move the peak by allocator noise (a few MB seen), never
        # by another wave's worth, which a leak of the released connections would add.
        first_growth = peaks[0] - rss_start
        check("the memory of released connections is reused: the second wave adds under a quarter of the first",
              peaks[1] - peaks[0] < first_growth / 4, f"{rss_start} → {peaks[0]} → {peaks[1]} kB")
    finally:
        server.terminate()
        server.communicate(timeout=10)


def attacks(pid, large_heads):
    """The attacks once shipped faults: each answered as it should, and none leaves the server holding
    memory for it."""
    def exchange(raw):
        with socket.create_connection((HOST, PORT), timeout=10) as sock:
            try:
                sock.sendall(raw)
            except OSError:
                pass  # refused and closed before all of it was read
            replies = b""
            try:
                while chunk := sock.recv(65536):
                    replies += chunk
            except OSError:
                pass
            return replies

    rss_start = rss_kb(pid)
    endless = exchange(b"GET / HTTP/1.1\r\nHost: x\r\na:\r" + b"\na:\r" * (1 << 20))
    check("a 4 MB head of unfinished lines is refused with 431 at the limit",
          endless.startswith(b"HTTP/1.1 431 "), f"RSS {rss_start} → {rss_kb(pid)} kB")
    smuggled = exchange(b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
                        b"GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n")
    check("a body in a coding the server cannot read is refused with 501, never taken for a request",
          smuggled.startswith(b"HTTP/1.1 501 ") and smuggled.count(b"HTTP/1.1") == 1, smuggled[:40])
    ranges = exchange(b"GET /styles.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\nRange: bytes=" +
                      b",".join([b"-1"] * 9000) + b"\r\n\r\n")
    whole = exchange(b"GET /styles.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    check("9,000 ranges get the file once", ranges.startswith(b"HTTP/1.1 200 ") and len(ranges) == len(whole),
          f"{len(ranges)} bytes, the file whole {len(whole)}")
    large = exchange(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 1000000)
    check("a body over 64 KiB is refused with 413 before it is read", large.startswith(b"HTTP/1.1 413 "), large[:40])

    # Kept-alive connections after a large head cost no more than after a small one.
    rss_before = rss_kb(pid)
    held = []
    head = b"GET /favicon.ico HTTP/1.1\r\nHost: soak\r\nX: " + b"a" * 60000 + b"\r\n\r\n"
    for _ in range(large_heads):
        sock = socket.create_connection((HOST, PORT), timeout=10)
        sock.sendall(head)
        read_response(sock)
        held.append(sock)
    time.sleep(0.5)
    rss_held = rss_kb(pid)
    for sock in held:
        sock.close()
    print(f"attacks: RSS {rss_start} kB at start, {rss_before} kB after the four attacks, {rss_held} kB with "
          f"{large_heads} connections idle after a 60 KB head", flush=True)
    check(f"{large_heads} connections idle after a 60 KB head hold no large buffer",
          rss_held - rss_before < large_heads * 12, f"{(rss_held - rss_before) / large_heads:.1f} kB each")


def timed_get_from(port, path):
    with socket.create_connection((HOST, port), timeout=5) as sock:
        sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: soak\r\nConnection: close\r\n\r\n")
        return read_response(sock)


def main():
    arguments = sys.argv[1:]
    limits_server = None
    if "--limits-server" in arguments:
        at = arguments.index("--limits-server")
        limits_server = arguments[at + 1]
        del arguments[at:at + 2]
    exe = arguments[0]
    if limits_server is None:
        limits_server = os.path.join(os.path.dirname(exe), "tests", "velkaro_limits_server")
    idle_count = int(arguments[1]) if len(arguments) > 1 else 10000
    requests = int(arguments[2]) if len(arguments) > 2 else 100000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle_count = min(idle_count, hard - 200)

    empty = tempfile.mkdtemp()
    server = subprocess.Popen([exe], env={"PATH": empty}, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for _ in range(100):
            try:
                timed_get(b"/")
                break
            except OSError:
                time.sleep(0.1)
        # Every endpoint once before measuring: the first of each opens the kernel tables the reader
        # then holds for the life of the process, and those are not leaks.
        for warm_up in (b"/api/stats", b"/metrics", b"/api/processes", b"/api/sensors", b"/api/history?range=1h"):
            timed_get(warm_up)
        every_thread_once(PORT)
        time.sleep(3.5)  # and the history's sampler past its first tick, which reads tables of its own
        rss_before, fds_before = rss_kb(server.pid), fds(server.pid)
        print(f"start: RSS {rss_before} kB, {fds_before} descriptors, {threads(server.pid)} threads", flush=True)

        # 1. Idle connections held open while the page and the snapshot still answer.
        idle = []
        for _ in range(idle_count):
            idle.append(socket.create_connection((HOST, PORT), timeout=10))
        time.sleep(0.5)
        status, page_time = timed_get(b"/")
        check(f"{idle_count} idle connections held; '/' answers", status == 200, f"{page_time * 1000:.1f} ms")
        status, stats_time = timed_get(b"/api/stats")
        check("/api/stats answers beside them", status == 200, f"{stats_time * 1000:.0f} ms")
        print(f"/api/stats beside them: {stats_time * 1000:.0f} ms", flush=True)
        print(f"with idle connections: RSS {rss_kb(server.pid)} kB, {fds(server.pid)} descriptors", flush=True)
        for sock in idle:
            sock.close()
        idle.clear()
        time.sleep(1)
        # The allocator keeps the pages of 10,000 closed sessions for reuse; the long run below
        # must not grow beyond them.
        rss_before, fds_settled = rss_kb(server.pid), fds(server.pid)
        print(f"after closing them: RSS {rss_before} kB, {fds_settled} descriptors", flush=True)
        check("descriptors released with the connections", fds_settled <= fds_before + 2, f"{fds_before} → {fds_settled}")

        # 2. Keep-alive requests over a mix of routes.
        workers, errors = 20, []
        start = time.monotonic()
        pool = [threading.Thread(target=keepalive_worker, args=(requests // workers, i, errors)) for i in range(workers)]
        for thread in pool:
            thread.start()
        for thread in pool:
            thread.join(timeout=300)
        elapsed = time.monotonic() - start
        check(f"{requests} keep-alive requests without error", not errors, f"{requests / elapsed:.0f} req/s; {errors[:3]}")

        # 3. A sender of one byte a second, and a client that never reads, stop nobody else.
        slow = socket.create_connection((HOST, PORT))
        stuffed = socket.create_connection((HOST, PORT))
        stuffed.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuffed.settimeout(2)
        try:
            sent = 0
            while sent < 2000:
                stuffed.sendall(b"GET /styles.css HTTP/1.1\r\nHost: soak\r\n\r\n" * 50)
                sent += 50
        except OSError:
            pass  # its send buffer filled up because the server stopped reading it: that is the point
        slowest = 0.0
        for byte in b"GET / HTTP/1.1\r\nHost":
            slow.send(bytes([byte]))
            status, took = timed_get(ROUTES[byte % 3])
            slowest = max(slowest, took)
            if status != 200:
                break
            time.sleep(0.05 if os.environ.get("CI") else 1)
        # Each request was answered while the slow head was still incomplete: nobody waited for it.
        check("a slow sender and a non-reader hold up nobody", status == 200, f"status {status}")
        print(f"beside a slow sender and a non-reader: slowest request {slowest * 1000:.1f} ms", flush=True)
        slow.close()
        stuffed.close()
        time.sleep(1.5)

        rss_after, fds_after = rss_kb(server.pid), fds(server.pid)
        print(f"end: RSS {rss_after} kB, {fds_after} descriptors, {threads(server.pid)} threads", flush=True)
        check("descriptors back where they started", fds_after <= fds_before + 2, f"{fds_before} → {fds_after}")
        check("resident memory flat over the long run (within 2 MB)", rss_after <= rss_before + 2048,
              f"{rss_before} → {rss_after} kB")
        check("the server is still running", server.poll() is None)

        # 4. The attacks.
        attacks(server.pid, min(2000, idle_count))
        check("the server is still running after them", server.poll() is None)
    finally:
        server.terminate()
        _, log = server.communicate(timeout=10)
        os.rmdir(empty)
    accept_errors = log.decode("utf-8", "replace").count("Accept error")
    print(f"accept errors logged: {accept_errors}")
    out_of_descriptors(exe, empty_path=tempfile.mkdtemp())
    checks = 16
    if os.access(limits_server, os.X_OK):
        time_limits(limits_server, idle_count)
        checks += 3
    else:
        print(f"no {limits_server}: time limits not soaked")
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
