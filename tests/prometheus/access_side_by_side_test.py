#!/usr/bin/env python3
"""Velkaro and Debian's node_exporter behind one web configuration file (a certificate made by
`openssl req`, a user made by `htpasswd -nbBC 10`): the same table of requests gets the same
status from both, and Debian's Prometheus scrapes Velkaro over TLS with basic auth.
Usage: access_side_by_side_test.py PATH_TO_VELKARO [PROMETHEUS]"""
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import peers

VELKARO = "127.0.0.1:19443"
NODE_EXPORTER = "127.0.0.1:19444"
PROMETHEUS = "127.0.0.1:19445"
USER, PASSWORD = "alice", "wonderland"
check = peers.Checks()


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_files(work):
    """A CA, a server certificate for 127.0.0.1 and a client certificate it signed, the user, and
    two files: TLS with basic auth, and the same asking for a client certificate."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=ca"], work)
    for name, extra in (("server", ["-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"]), ("client", [])):
        run(["openssl", "req", *key, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}", *extra],
            work)
        run(["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
             "-copy_extensions", "copy", "-out", f"{name}.crt", "-days", "2"], work)
    user = subprocess.run(["htpasswd", "-nbBC", "10", USER, PASSWORD], check=True, capture_output=True,
                          text=True).stdout.strip()
    name, hashed = user.split(":", 1)
    common = (f"  cert_file: server.crt\n  key_file: server.key\n  min_version: TLS12\n")
    rest = f"http_server_config:\n  headers:\n    X-Frame-Options: deny\nbasic_auth_users:\n  {name}: {hashed}\n"
    files = {"web.yml": "tls_server_config:\n" + common + rest,
             "web-mtls.yml": "tls_server_config:\n" + common +
                             "  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n" + rest}
    for file, text in files.items():
        with open(os.path.join(work, file), "w") as out:
            out.write(text)


def status(address, *options, scheme="https"):
    """The status curl gets for /metrics, or "000" when no HTTP answer came."""
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                             "--cacert", "ca.crt", *options, f"{scheme}://{address}/metrics"],
                            capture_output=True, text=True, cwd=WORK[0])
    return result.stdout.strip() or "000"


WORK = [None]


def start_both(started, exe, config):
    empty = os.path.join(started.work, "empty")
    os.makedirs(empty, exist_ok=True)
    host, port = VELKARO.split(":")
    started.start([exe, "--web-config", config, "--bind", host, "--port", port, "--no-browser"], VELKARO,
                  env={"PATH": empty})
    started.start(peers.node_exporter_command(NODE_EXPORTER)[:1] +
                  [f"--web.listen-address={NODE_EXPORTER}", f"--web.config.file={config}",
                   "--collector.disable-defaults", "--collector.loadavg"], NODE_EXPORTER)


def stop_all(started):
    peers.stop_processes(started.started, seconds=20)
    started.started.clear()


def compare_table(rows):
    for title, expected, options in rows:
        ours = status(VELKARO, *options["args"], scheme=options.get("scheme", "https"))
        theirs = status(NODE_EXPORTER, *options["args"], scheme=options.get("scheme", "https"))
        check(f"{title}: same status", ours == theirs, f"velkaro {ours}, node_exporter {theirs}")
        check(f"{title}: {expected}", ours == expected, ours)


def main():
    exe = sys.argv[1]
    prometheus = sys.argv[2] if len(sys.argv) > 2 else "prometheus"
    right = ["-u", f"{USER}:{PASSWORD}"]
    with peers.Peers() as started:
        work = WORK[0] = started.work
        make_files(work)

        start_both(started, exe, os.path.join(work, "web.yml"))
        compare_table([
            ("no credentials", "401", {"args": []}),
            ("wrong password", "401", {"args": ["-u", f"{USER}:wonderlanD"]}),
            ("unknown user", "401", {"args": ["-u", f"mallory:{PASSWORD}"]}),
            ("right user", "200", {"args": right}),
            ("plain HTTP to the TLS port", "400", {"args": right, "scheme": "http"}),
            ("TLS 1.1 when min_version is TLS12", "000",
             {"args": right + ["--tlsv1.1", "--tls-max", "1.1", "--ciphers", "DEFAULT:@SECLEVEL=0"]}),
        ])

        # Prometheus scrapes Velkaro over TLS with basic auth, checking its certificate by the CA.
        with open(os.path.join(work, "prometheus.yml"), "w") as config:
            config.write("global:\n  scrape_interval: 1s\nscrape_configs:\n"
                         "  - job_name: velkaro\n    scheme: https\n"
                         f"    tls_config:\n      ca_file: {work}/ca.crt\n"
                         f"    basic_auth:\n      username: {USER}\n      password: {PASSWORD}\n"
                         f"    static_configs:\n      - targets: ['{VELKARO}']\n")
        started.start([prometheus, "--config.file=" + os.path.join(work, "prometheus.yml"),
                       "--storage.tsdb.path=" + os.path.join(work, "data"),
                       "--web.listen-address=" + PROMETHEUS], PROMETHEUS)
        health = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and health != "up":
            time.sleep(0.5)
            try:
                with urllib.request.urlopen(f"http://{PROMETHEUS}/api/v1/targets", timeout=5) as reply:
                    targets = json.load(reply)["data"]["activeTargets"]
                health = targets[0]["health"] if targets else None
                error = targets[0].get("lastError", "") if targets else ""
            except OSError:
                pass
        check("Prometheus scrapes Velkaro over TLS with basic auth: target up", health == "up", f"{health} {error}")
        query = urllib.parse.urlencode({"query": "up{job=\"velkaro\"}"})
        with urllib.request.urlopen(f"http://{PROMETHEUS}/api/v1/query?{query}", timeout=5) as reply:
            result = json.load(reply)["data"]["result"]
        check("up{job=\"velkaro\"} is 1", bool(result) and result[0]["value"][1] == "1", json.dumps(result)[:200])
        stop_all(started)

        start_both(started, exe, os.path.join(work, "web-mtls.yml"))
        compare_table([
            ("no client certificate when one is required", "000", {"args": right}),
            ("the client certificate the CA signed", "200", {"args": right + ["--cert", "client.crt", "--key", "client.key"]}),
        ])
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
