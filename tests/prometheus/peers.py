"""Velkaro and Debian's node_exporter started by hand on loopback for the Prometheus tests, each
stopped by its PID, and a parser of the text exposition format."""
import os
import re
import socket
import subprocess
import tempfile
import time
import urllib.request

VELKARO = "127.0.0.1:8888"
NODE_EXPORTER = "127.0.0.1:19101"
# The collectors whose families Velkaro gives; the bench uses the same list.
# The sensors and power supplies, and the network tables beside the interface counters: the
# collectors that read below --path.sysfs and --path.procfs, so that a fixture tree feeds them.
TREE_COLLECTORS = ["hwmon", "thermal_zone", "powersupplyclass", "arp", "conntrack", "softnet", "udp_queues"]
COLLECTORS = ["cpu", "stat", "meminfo", "loadavg", "pressure", "time", "uname", "os", "filefd", "entropy", "vmstat",
              "filesystem", "diskstats", "netdev", "netclass", "sockstat", "netstat", "timex"] + TREE_COLLECTORS


def node_exporter_command(address=NODE_EXPORTER):
    return (["prometheus-node-exporter", f"--web.listen-address={address}", "--collector.disable-defaults"] +
            [f"--collector.{name}" for name in COLLECTORS] +
            # Every interface, as Velkaro shows them: by default the loopback one is left out.
            ["--collector.netdev.device-exclude=^$"])


def node_exporter_on_tree(root, address=NODE_EXPORTER):
    """node_exporter's tree collectors reading a fixture machine's /proc and /sys."""
    return (["prometheus-node-exporter", f"--web.listen-address={address}", "--collector.disable-defaults",
             f"--path.procfs={root}/proc", f"--path.sysfs={root}/sys"] +
            [f"--collector.{name}" for name in TREE_COLLECTORS])


class Peers:
    """Starts what it is asked to and stops exactly those processes on exit."""

    def __init__(self):
        self.started = []
        self.work = tempfile.mkdtemp(prefix="velkaro-peers-")

    def start(self, command, address, **options):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
        self.started.append(process)
        wait_until_listening(address)
        return process

    def start_velkaro(self, exe, attempts=10):
        """Waits while another test holds the port, and proves that what answers is this process."""
        # No browser launcher on its PATH: the launch has nothing to open.
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty, exist_ok=True)
        for _ in range(attempts):
            wait_until_free(VELKARO)
            process = self.start([exe], VELKARO, env={"PATH": empty})
            time.sleep(0.5)
            if process.poll() is None:
                return process
        raise RuntimeError(f"port {VELKARO} stayed taken")

    def start_node_exporter(self, address=NODE_EXPORTER):
        return self.start(node_exporter_command(address), address)

    def start_fixture_server(self, exe, root):
        """Velkaro's routes over a fixture tree on an ephemeral port; gives the process and its address."""
        process = subprocess.Popen([exe, root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.started.append(process)
        address = f"127.0.0.1:{process.stdout.readline().strip()}"
        wait_until_listening(address)
        return process, address

    def stop(self, process):
        stop_processes([process], seconds=20)
        self.started.remove(process)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        stop_processes(self.started, seconds=20)


def stop_processes(processes, seconds):
    """Asks each process that still runs to end, then kills what has not ended within the time."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_until_listening(address, seconds=20):
    host, port = address.split(":")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, int(port)), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {address}")


def wait_until_free(address, seconds=120):
    host, port = address.split(":")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, int(port)), timeout=1).close()
            time.sleep(0.5)
        except OSError:
            return


def fetch(address, path="/metrics"):
    with urllib.request.urlopen(f"http://{address}{path}", timeout=10) as reply:
        return reply.read().decode()


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def parse(text):
    """{family: {"type": t, "help": h, "samples": [(labels dict, value)]}}; each sample under its own name."""
    families = {}
    types = {}
    helps = {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ", 3)
            types[name] = kind
            continue
        if line.startswith("# HELP "):
            _, _, name, help_text = line.split(" ", 3)
            helps[name] = help_text
            continue
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        if not match:
            raise ValueError(f"not a sample line: {line!r}")
        name, labels, value = match.groups()
        family = families.setdefault(name, {"type": types.get(name, "untyped"), "help": helps.get(name), "samples": []})
        family["samples"].append(({k: v for k, v in LABEL.findall(labels or "")}, float(value)))
    return families


class Checks:
    """A test's checks, each printed as it is made; `summary` gives the exit status."""

    def __init__(self):
        self.made = 0
        self.failed = []

    def __call__(self, name, ok, detail=""):
        self.made += 1
        print(("ok - " if ok else "FAILED - ") + name + (f" ({detail})" if detail else ""), flush=True)
        if not ok:
            self.failed.append(name)

    def summary(self):
        print(f"{self.made - len(self.failed)} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0
