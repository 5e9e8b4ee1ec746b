#!/usr/bin/env python3
"""How long a password check makes a client wait, by kind: a user not in the file, a wrong password
and a right one at its first login (never remembered yet), with a file of cost-10 users and with
the exporters' own test mix (alice 12, bob 18, carol and dave 10, as in exporter-toolkit's
web_config_users.good.yml), beside node_exporter on the same files when it is installed. Each
request is sequential and new to both servers' caches. Figures only: nothing here passes or fails.
Usage: password_timing.py PATH_TO_VELKARO [REQUESTS_PER_KIND]"""
import base64
import ctypes
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

VELKARO_PORT, NODE_PORT = 19490, 19491
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")


def bcrypt(password, cost):
    """libxcrypt's own bcrypt (htpasswd stops at cost 17)."""
    crypt = ctypes.CDLL("libcrypt.so.1")
    crypt.crypt_gensalt.restype = ctypes.c_char_p
    crypt.crypt.restype = ctypes.c_char_p
    setting = crypt.crypt_gensalt(b"$2b$", cost, None, 0)
    return crypt.crypt(password.encode(), setting).decode()


def wait_listening(port, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def seconds_for(port, user, password):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    started = time.monotonic()
    conn.request("GET", "/", headers={"Authorization": "Basic " + token})
    reply = conn.getresponse()
    reply.read()
    elapsed = time.monotonic() - started
    conn.close()
    return elapsed, reply.status


def measure(port, users, count, tag):
    """Median and highest wait in ms for each kind; `users` maps name to (password, cost)."""
    cost10 = [name for name, (_, cost) in users.items() if cost == 10]
    kinds = {
        "unknown user": [(f"nobody{tag}{i}", "guess") for i in range(count)],
        "wrong password (cost 10)": [(cost10[0], f"wrong{tag}{i}") for i in range(count)],
        "right password, first login (cost 10)": [(name, users[name][0]) for name in cost10],
    }
    figures = {}
    for kind, pairs in kinds.items():
        waits = []
        for user, password in pairs:
            elapsed, status = seconds_for(port, user, password)
            expected = 200 if users.get(user, (None,))[0] == password else 401
            assert status == expected, (kind, user, status)
            waits.append(elapsed * 1000)
        figures[kind] = (statistics.median(waits), max(waits), len(waits))
    return figures


def serve(command, port):
    server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={"PATH": "/nonexistent"})
    wait_listening(port)
    time.sleep(2.5)  # past Velkaro's readiness probe
    return server


def main():
    exe = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    files = {
        "cost-10 users": {f"user{i}": (f"password{i}", 10) for i in range(count)},
        "exporters' mix": {"alice": ("alice123", 12), "bob": ("bob123", 18), "carol": ("carol123", 10),
                           "dave": ("dave123", 10)},
    }
    work = tempfile.mkdtemp(prefix="velkaro-password-timing-")
    try:
        for round_, (title, users) in enumerate(files.items()):
            path = os.path.join(work, f"web{round_}.yml")
            with open(path, "w") as out:
                out.write("basic_auth_users:\n")
                for name, (password, cost) in users.items():
                    out.write(f"  {name}: {bcrypt(password, cost)}\n")
            servers = [("velkaro", [exe, "--port", str(VELKARO_PORT), "--bind", "127.0.0.1", "--no-browser",
                                    "--web-config", path], VELKARO_PORT)]
            if NODE_EXPORTER:
                servers.append(("node_exporter", [NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{NODE_PORT}",
                                                  f"--web.config.file={path}"], NODE_PORT))
            print(f"{title}:")
            for name, command, port in servers:
                server = serve(command, port)
                try:
                    figures = measure(port, users, count, round_)
                finally:
                    server.terminate()
                    server.wait()
                for kind, (median, highest, n) in figures.items():
                    print(f"  {name:14} {kind:40} median {median:8.1f} ms, highest {highest:8.1f} ms ({n})")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
