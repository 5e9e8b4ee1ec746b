#!/usr/bin/env python3
"""Velkaro beside Debian's node_exporter on this machine, scraped as node_exporter, Velkaro, then
node_exporter again: every family of the list below that node_exporter gives, Velkaro gives with
the same type and label keys; facts that cannot drift have the same values, and counters lie
between node_exporter's two readings.
Usage: side_by_side_test.py PATH_TO_VELKARO"""
import sys
import time

import peers

DISKSTATS = ["reads_completed_total", "reads_merged_total", "read_bytes_total", "read_time_seconds_total",
             "writes_completed_total", "writes_merged_total", "written_bytes_total", "write_time_seconds_total",
             "io_now", "io_time_seconds_total", "io_time_weighted_seconds_total", "discards_completed_total",
             "discards_merged_total", "discarded_sectors_total", "discard_time_seconds_total",
             "flush_requests_total", "flush_requests_time_seconds_total"]
NETDEV = [f"receive_{c}_total" for c in ("bytes", "packets", "errs", "drop", "fifo", "compressed", "frame",
                                          "multicast")] + \
         [f"transmit_{c}_total" for c in ("bytes", "packets", "errs", "drop", "fifo", "compressed", "colls",
                                           "carrier")]
FAMILIES = (["node_cpu_seconds_total", "node_cpu_guest_seconds_total", "node_load1", "node_load5", "node_load15"] +
            [f"node_pressure_{r}_{k}_seconds_total" for r in ("cpu", "io", "memory") for k in ("waiting", "stalled")] +
            ["node_boot_time_seconds", "node_time_seconds", "node_context_switches_total", "node_forks_total",
             "node_intr_total", "node_procs_running", "node_procs_blocked", "node_uname_info", "node_os_info",
             "node_filefd_allocated", "node_filefd_maximum", "node_entropy_available_bits"] +
            [f"node_vmstat_{f}" for f in ("oom_kill", "pgfault", "pgmajfault", "pgpgin", "pgpgout", "pswpin",
                                          "pswpout")] +
            [f"node_filesystem_{f}" for f in ("size_bytes", "free_bytes", "avail_bytes", "files", "files_free",
                                              "readonly", "device_error")] +
            [f"node_disk_{f}" for f in DISKSTATS] + [f"node_network_{f}" for f in NETDEV] +
            ["node_network_up", "node_network_carrier", "node_network_mtu_bytes", "node_network_speed_bytes",
             "node_network_info", "node_scrape_collector_success", "node_scrape_collector_duration_seconds",
             "process_cpu_seconds_total", "process_resident_memory_bytes", "process_virtual_memory_bytes",
             "process_open_fds", "process_max_fds", "process_start_time_seconds"])
failures = []
checks = [0]


def check(name, ok, detail=""):
    checks[0] += 1
    print(("ok - " if ok else "FAILED - ") + name + (f" ({detail})" if detail else ""), flush=True)
    if not ok:
        failures.append(name)


def by_label(family, key):
    return {labels.get(key): value for labels, value in family["samples"]} if family else {}


def main():
    exe = sys.argv[1]
    with peers.Peers() as started:
        started.start_node_exporter()
        started.start_velkaro(exe)
        before = peers.parse(peers.fetch(peers.NODE_EXPORTER))
        ours = peers.parse(peers.fetch(peers.VELKARO))
        after = peers.parse(peers.fetch(peers.NODE_EXPORTER))

    # Every family node_exporter gives here, with the same type and label keys.
    families = FAMILIES + sorted(n for n in before if n.startswith(("node_memory_", "node_sockstat_", "node_netstat_")))
    for name in families:
        theirs = before.get(name)
        if theirs is None:
            print(f"skip - {name}: node_exporter has none here")
            continue
        mine = ours.get(name)
        if mine is None and name == "node_network_speed_bytes" and all(v < 0 for _, v in theirs["samples"]):
            print(f"skip - {name}: node_exporter shows the drivers' unknown speed as negative, Velkaro leaves it out")
            continue
        check(f"{name} present", mine is not None)
        if mine is None:
            continue
        check(f"{name} type {theirs['type']}", mine["type"] == theirs["type"], mine["type"])
        their_keys = {tuple(sorted(labels)) for labels, _ in theirs["samples"]}
        our_keys = {tuple(sorted(labels)) for labels, _ in mine["samples"]}
        check(f"{name} label keys", our_keys == their_keys, f"{our_keys} vs {their_keys}")

    # Facts that cannot drift.
    value = lambda scrape, name: scrape[name]["samples"][0][1]
    check("memory total", value(ours, "node_memory_MemTotal_bytes") == value(before, "node_memory_MemTotal_bytes"))
    check("boot time", abs(value(ours, "node_boot_time_seconds") - value(before, "node_boot_time_seconds")) <= 1)
    cpus = lambda scrape: {labels["cpu"] for labels, _ in scrape["node_cpu_seconds_total"]["samples"]}
    check("CPU count", cpus(ours) == cpus(before), f"{len(cpus(ours))} CPUs")
    interfaces = lambda scrape: set(by_label(scrape["node_network_receive_bytes_total"], "device"))
    check("interface names", interfaces(ours) == interfaces(before), ", ".join(sorted(interfaces(ours))))
    disks = lambda scrape: set(by_label(scrape.get("node_disk_reads_completed_total"), "device"))
    # Whole fixed disks only, as the disk I/O totals count them: zram, loop and the like stay out.
    check("disk names", disks(ours) <= disks(before) and (disks(ours) or not disks(before)),
          f"{sorted(disks(ours))} of {sorted(disks(before))}")
    sizes = lambda scrape: {labels["mountpoint"]: v for labels, v in scrape["node_filesystem_size_bytes"]["samples"]}
    shared = sizes(ours).keys() & sizes(before).keys()
    check("root file system in both", "/" in shared, ", ".join(sorted(shared)))
    check("file-system sizes", all(sizes(ours)[m] == sizes(before)[m] for m in shared))
    infos = lambda scrape: sorted(sorted(labels.items()) for labels, _ in scrape["node_network_info"]["samples"])
    check("interface facts", infos(ours) == infos(before), f"{infos(ours)} vs {infos(before)}")
    check("uname", before["node_uname_info"]["samples"][0][0] == ours["node_uname_info"]["samples"][0][0])
    check("os-release", before["node_os_info"]["samples"][0][0] == ours["node_os_info"]["samples"][0][0])

    # Counters lie between node_exporter's two readings (the kernel's ticks may round either way).
    def between(name, key, slack=0.0):
        low, mine, high = by_label(before.get(name), key), by_label(ours.get(name), key), by_label(after.get(name), key)
        bad = [k for k in mine if k in low and k in high and not low[k] - slack <= mine[k] <= high[k] + slack]
        check(f"{name} between the two readings", not bad, f"outside: {bad[:4]}")

    for name in ("node_context_switches_total", "node_forks_total", "node_intr_total"):
        between(name, None)
    between("node_network_receive_bytes_total", "device")
    between("node_network_transmit_packets_total", "device")
    between("node_disk_reads_completed_total", "device")
    low = {(l["cpu"], l["mode"]): v for l, v in before["node_cpu_seconds_total"]["samples"]}
    high = {(l["cpu"], l["mode"]): v for l, v in after["node_cpu_seconds_total"]["samples"]}
    bad = [k for l, v in ours["node_cpu_seconds_total"]["samples"]
           for k in [(l["cpu"], l["mode"])] if not low[k] - 0.011 <= v <= high[k] + 0.011]
    check("node_cpu_seconds_total between the two readings", not bad, f"outside: {bad[:4]}")

    print(f"{checks[0] - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
