#!/usr/bin/env python3
"""The launcher's timing and its failed-probe path, on the real executable.

1. A probe that fails for real: the executable runs in a network namespace of its own whose
   loopback is down, so it listens but its probe of http://localhost:8888 cannot connect. The
   console shows the banner, the port hint and the other-port hint, after a log line that names
   the reason; nothing is launched, and the process ends with status 1 after the 2 s wait (a
   failed start, which a supervisor's restart-on-failure acts on).
2. A normal start under strace: the main thread sleeps exactly 2 s before the probe and 100 ms
   after a started browser launch. It too runs in a namespace of its own, with loopback up, so that
   port 8888 is its own whatever else runs on the machine.

Usage: launcher_test.py PATH_TO_VELKARO
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

exe = os.path.realpath(sys.argv[1])
failures = 0


def check(name, condition):
    global failures
    print(("ok - " if condition else "FAILED - ") + name)
    failures += 0 if condition else 1


def fake_launcher(folder):
    """An xdg-open that records its arguments and ends at once."""
    launcher = os.path.join(folder, "xdg-open")
    with open(launcher, "w") as out:
        out.write('#!/bin/sh\necho "$@" >> "%s/launched"\n' % folder)
    os.chmod(launcher, 0o755)
    return os.path.join(folder, "launched")


def failed_probe(work):
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        print("skip - no network namespace can be made here")
        return
    launched = fake_launcher(work)
    env = {"PATH": work + ":/usr/sbin:/usr/bin:/sbin:/bin"}
    start = time.monotonic()
    # Within the timeout: a probe that hung instead of failing would show as a failure here. One
    # pipe for both streams, so that the order of the log line and the hints shows.
    run = subprocess.run(["unshare", "-n", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                         timeout=30)
    elapsed = time.monotonic() - start
    lines = run.stdout.decode().splitlines(keepends=True)
    logged = [line for line in lines if re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", line)]
    printed = "".join(line for line in lines if line not in logged)
    expected = ("🚀 Velkaro工具启动中...\n"
                "📊 服务器地址: http://localhost:8888\n"
                "❌ 服务器启动失败，请检查端口 8888 是否被占用\n"
                "💡 尝试使用其他端口或关闭占用端口的程序\n")
    check("a failed probe prints the banner and the two hints byte for byte", printed == expected)
    reasons = [i for i, line in enumerate(lines) if "readiness check failed: could not connect: " in line]
    hint = next((i for i, line in enumerate(lines) if line.startswith("❌ ")), None)
    check(f"one log line names the reason, before the hints: {logged}",
          len(reasons) == 1 and hint is not None and reasons[0] < hint)
    check("a failed probe exits with status 1", run.returncode == 1)
    check("a failed probe launches nothing", not os.path.exists(launched))
    check("a failed probe logs no launch", "浏览器" not in "".join(logged))
    check(f"a failed probe ends after the 2 s wait ({elapsed:.1f} s)", 1.9 <= elapsed < 10)


def sleeps_of_a_normal_start(work):
    if shutil.which("strace") is None or shutil.which("ip") is None:
        print("skip - strace or ip is missing")
        return
    launched = fake_launcher(work)
    trace = os.path.join(work, "trace")
    env = {"PATH": work + ":/usr/sbin:/usr/bin:/sbin:/bin"}
    inside = 'ip link set lo up && exec "$0"'
    server = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=nanosleep,clock_nanosleep", "-o", trace,
                               "unshare", "-n", "sh", "-c", inside, exe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not os.path.exists(launched):
            time.sleep(0.1)
        time.sleep(0.5)  # past the pause that follows the launch
    finally:
        # A killed strace leaves its tracee running: the group started here goes as one.
        os.killpg(server.pid, signal.SIGKILL)
        server.wait()
    with open(trace) as lines:
        sleeps = [(int(m.group(1)), int(m.group(2))) for m in
                  (re.search(r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", line) for line in lines if "nanosleep(" in line) if m]
    check("the launcher was started", os.path.exists(launched))
    check(f"the main flow sleeps 2 s before the probe, then 100 ms after the launch: {sleeps}",
          sleeps[:2] == [(2, 0), (0, 100_000_000)])


with tempfile.TemporaryDirectory() as work:
    os.mkdir(os.path.join(work, "a"))
    os.mkdir(os.path.join(work, "b"))
    failed_probe(os.path.join(work, "a"))
    sleeps_of_a_normal_start(os.path.join(work, "b"))
sys.exit(1 if failures else 0)
