"""Resident memory of a server that holds many idle connections, as a crowd of open but silent
browsers leaves it."""
import resource
import socket
import time

from processes import status_value


def rss_with_idle_connections(pid, address, count):
    """Opens count connections that send nothing, reads the server's VmRSS while it holds them,
    closes them; gives (connections held, kB). The descriptor limit is raised to its ceiling first."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    count = min(count, hard - 200)
    host, port = address.split(":")
    held = []
    try:
        for _ in range(count):
            held.append(socket.create_connection((host, int(port)), timeout=10))
        time.sleep(1)  # every one accepted and its session waiting for a head
        return len(held), status_value(pid, "VmRSS")
    finally:
        for connection in held:
            connection.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
