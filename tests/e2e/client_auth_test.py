#!/usr/bin/env python3
"""Each client_auth_type on the real executable, beside Debian's node_exporter on the same file.

The executable's readiness probe has no client certificate; under every type it must still find
the server up: the start banner, and the process still serving 5 s after its start. Then a
request without a certificate, with one the configured CA signed, and with a stranger's that signs
itself gets node_exporter's answer: the handshake refused where a certificate is required and none
is given, or where a given one does not verify; 200 otherwise (RequireAnyClientCert takes any).
Each server listens on a free loopback port of its own.

Usage: client_auth_test.py PATH_TO_VELKARO [PATH_TO_NODE_EXPORTER]
"""
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prometheus"))
from peers import stop_processes, wait_until_listening  # noqa: E402

exe = os.path.realpath(sys.argv[1])
node_exporter = sys.argv[2] if len(sys.argv) > 2 else shutil.which("prometheus-node-exporter")
failures = 0

# client_auth_type -> the answers without a certificate, with the CA's, with a stranger's.
TYPES = {
    "NoClientCert": ("200", "200", "200"),
    "RequestClientCert": ("200", "200", "200"),
    "RequireAnyClientCert": ("refused", "200", "200"),
    "VerifyClientCertIfGiven": ("200", "200", "refused"),
    "RequireAndVerifyClientCert": ("refused", "200", "refused"),
}
CLIENTS = ("no certificate", "the CA's certificate", "a stranger's certificate")


def check(name, condition, detail=""):
    global failures
    print(("ok - " if condition else "FAILED - ") + name + ("" if condition else f": {detail}"))
    failures += 0 if condition else 1


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_files(work):
    """A CA, a server certificate for 127.0.0.1 and a client certificate it signed, a stranger's
    certificate that signs itself, and one web configuration file per type."""
    def run(*command):
        subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=ca")
    for name, extra in (("server", ["-addext", "subjectAltName=IP:127.0.0.1"]), ("client", [])):
        run("openssl", "req", *key, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}", *extra)
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-copy_extensions", "copy", "-out", f"{name}.crt", "-days", "2")
    run("openssl", "req", "-x509", *key, "-keyout", "stranger.key", "-out", "stranger.crt", "-days", "2",
        "-subj", "/CN=stranger")
    for auth in TYPES:
        # Both refuse a CA without a type that asks for certificates.
        ca = "" if auth == "NoClientCert" else "  client_ca_file: ca.crt\n"
        with open(os.path.join(work, f"{auth}.yml"), "w") as out:
            out.write(f"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n{ca}"
                      f"  client_auth_type: {auth}\n")


def answer(work, port, certificate):
    """The status of GET /metrics over TLS, or "refused" when the server ended the exchange first."""
    context = ssl.create_default_context(cafile=os.path.join(work, "ca.crt"))
    if certificate:
        context.load_cert_chain(os.path.join(work, f"{certificate}.crt"), os.path.join(work, f"{certificate}.key"))
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=20)
    try:
        connection.request("GET", "/metrics")
        return str(connection.getresponse().status)
    except (ssl.SSLError, ConnectionError) as error:
        return "refused" if not isinstance(error, ssl.SSLCertVerificationError) else f"server not trusted: {error}"
    finally:
        connection.close()


def start(command, log):
    with open(log, "w") as out:
        return subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env={"PATH": "/nonexistent"})


def wait_for_verdict(log, process, seconds=30):
    """Waits until the start banner or the hints are printed, or the process ends."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        text = open(log, encoding="utf-8", errors="replace").read()
        if "服务器启动成功" in text or "请检查端口" in text:
            return text
        time.sleep(0.1)
    return open(log, encoding="utf-8", errors="replace").read()


def main():
    started = []
    with tempfile.TemporaryDirectory(prefix="velkaro-client-auth-") as work:
        make_files(work)
        servers = {}
        try:
            # All five at once, each on its own port: one wait of 5 s covers them.
            began = time.monotonic()
            for auth in TYPES:
                config = os.path.join(work, f"{auth}.yml")
                port = free_port()
                log = os.path.join(work, f"{auth}.log")
                process = start([exe, "--web-config", config, "--bind", "127.0.0.1", "--port", str(port),
                                 "--no-browser"], log)
                started.append(process)
                peer = None
                if node_exporter:
                    peer_port = free_port()
                    peer = (peer_port, start([node_exporter, f"--web.listen-address=127.0.0.1:{peer_port}",
                                              f"--web.config.file={config}", "--collector.disable-defaults",
                                              "--collector.loadavg"], os.path.join(work, f"{auth}.node.log")))
                    started.append(peer[1])
                servers[auth] = (port, process, log, peer)
            for auth, (port, process, log, peer) in servers.items():
                text = wait_for_verdict(log, process)
                time.sleep(max(0.0, began + 5 - time.monotonic()))
                alive = process.poll() is None
                check(f"{auth}: the readiness check finds it up and it still serves after 5 s",
                      alive and "服务器启动成功" in text and "readiness check failed" not in text,
                      f"exit status {process.poll()}; output: {text!r}")
                if not alive:
                    continue
                if peer:
                    wait_until_listening(f"127.0.0.1:{peer[0]}")
                    check(f"{auth}: node_exporter serves the same file", peer[1].poll() is None)
                for client, expected, certificate in zip(CLIENTS, TYPES[auth], (None, "client", "stranger")):
                    ours = answer(work, port, certificate)
                    detail = f"velkaro {ours}"
                    if peer:
                        theirs = answer(work, peer[0], certificate)
                        detail += f", node_exporter {theirs}"
                        check(f"{auth}, {client}: the same answer as node_exporter", ours == theirs, detail)
                    check(f"{auth}, {client}: {expected}", ours == expected, detail)
        finally:
            stop_processes(started, seconds=20)
    if not node_exporter:
        print("skip - node_exporter is not installed: its answers were not compared")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
