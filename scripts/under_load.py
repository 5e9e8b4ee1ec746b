#!/usr/bin/env python3
"""Runs a command while every core of this machine is kept busy, so that a test which passes only on
a quiet machine fails here. The loops are this script's own children: each ends by itself after
--at-most seconds and all are stopped by PID when the command ends.

Usage: under_load.py [--at-most SECONDS] -- COMMAND [ARGUMENTS...]
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def busy_until(deadline):
    while time.monotonic() < deadline:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--at-most", type=float, default=1800)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    deadline = time.monotonic() + options.at_most
    loops = []
    for _ in range(len(os.sched_getaffinity(0))):  # the processors this run may use
        pid = os.fork()
        if pid == 0:
            busy_until(deadline)
        loops.append(pid)
    print(f"under_load: {len(loops)} busy loops, pids {loops[0]}..{loops[-1]}", flush=True)
    try:
        return subprocess.call(command)
    finally:
        for pid in loops:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in loops:
            os.waitpid(pid, 0)


if __name__ == "__main__":
    sys.exit(main())
