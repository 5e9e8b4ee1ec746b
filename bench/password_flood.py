#!/usr/bin/env python3
"""A flood of wrong passwords on connections the client closes at once, then the first login of
another user: what the flood costs the server (CPU, descriptors held after it) and how long that
login waits. Loopback only; stops only the server it started.

Usage: bench/password_flood.py PATH_TO_VELKARO [GUESSES]
"""
import base64
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_view import free_port  # noqa: E402
from processes import Started, cpu_seconds  # noqa: E402


def hashed(password, cost=10):
    return subprocess.run(["htpasswd", "-nbBC", str(cost), "x", password], capture_output=True, text=True,
                          check=True).stdout.strip().split(":", 1)[1]


def ask(port, user, password, close_at_once=False):
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
        sock.sendall(f"GET /api/stats HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic {token}\r\n"
                     "Connection: close\r\n\r\n".encode())
        if close_at_once:
            return None
        reply = b""
        while chunk := sock.recv(65536):
            reply += chunk
        return int(reply[9:12])


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    exe = sys.argv[1]
    guesses = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    folder = tempfile.mkdtemp()
    config = os.path.join(folder, "web.yml")
    with open(config, "w") as file:
        file.write(f"basic_auth_users:\n  alice: {hashed('wonderland')}\n  bob: {hashed('builder')}\n")
    started = Started()
    try:
        port = free_port()
        server = started.start([exe, "--port", str(port), "--bind", "127.0.0.1", "--no-browser",
                                "--web-config", config], env={"PATH": "/nonexistent"})
        for _ in range(100):
            try:
                ask(port, "nobody", "x")
                break
            except OSError:
                time.sleep(0.1)
        for _ in range(4 * os.cpu_count()):  # each I/O thread opens its event descriptors at its first connection
            ask(port, "nobody", "x")
        time.sleep(1)
        before_cpu, before_fds = cpu_seconds([server.pid]), descriptors(server.pid)
        flood_start = time.monotonic()
        for _ in range(guesses):
            ask(port, "alice", "wrong", close_at_once=True)
        flood = time.monotonic() - flood_start
        time.sleep(0.5)
        during = descriptors(server.pid)
        login_start = time.monotonic()
        status = ask(port, "bob", "builder")
        login = time.monotonic() - login_start
        held = descriptors(server.pid)
        print(f"{exe}: {guesses} guesses sent in {flood:.2f} s; bob's first login {status} after {login:.2f} s; "
              f"descriptors {before_fds} before, {during} 0.5 s after the flood, {held} after the login; server CPU {cpu_seconds([server.pid]) - before_cpu:.2f} s"
              " until then")
    finally:
        started.stop_all()


if __name__ == "__main__":
    main()
