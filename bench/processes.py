"""What the bench needs to know about a running process: its CPU time and its wake-ups, read from
/proc; and starting and stopping the processes it runs, each by its PID."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "prometheus"))
from peers import stop_processes  # noqa: E402  the tests stop what they start the same way

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class Started:
    """The processes the bench started, stopped by PID on exit."""

    def __init__(self):
        self.processes = []

    def start(self, command, **options):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def stop_all(self):
        stop_processes(self.processes, seconds=10)


def cpu_seconds(pids):
    """User + system time of the processes, their exited threads included."""
    total = 0.0
    for pid in pids:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return total


def run_time_seconds(pid):
    """Time on a CPU of every live thread, to the nanosecond (the scheduler's own account): fine
    enough for a few requests, where /proc/PID/stat counts in 10 ms ticks. A thread that ended is
    not counted; the servers measured keep theirs."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0])
        except OSError:  # the thread ended meanwhile
            pass
    return total / 1e9


def status_value(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def wakeups(pid):
    """Voluntary and involuntary context switches of every live thread: each is one time the
    process was put to sleep or pre-empted, so their sum counts how often it woke."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:  # the thread ended meanwhile
            pass
    return total


def with_children(pid):
    """The process and its direct children: nginx's master and the workers that do its serving."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                children += [int(child) for child in listed.read().split()]
        except OSError:  # the thread ended meanwhile
            pass
    return [pid] + children


def process_count():
    return sum(1 for entry in os.listdir("/proc") if entry.isdigit())
