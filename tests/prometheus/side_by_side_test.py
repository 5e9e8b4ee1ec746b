#!/usr/bin/env python3
"""Velkaro beside Debian's node_exporter on this machine, scraped as node_exporter, Velkaro, then
node_exporter again: every family of the list below that node_exporter gives, Velkaro gives with
the same type and label keys; facts that cannot drift have the same values, and counters lie
between node_exporter's two readings.
Then each fixture machine with sensors and network tables, its tree served to both (node_exporter
through --path.procfs and --path.sysfs, Velkaro through a server of its routes over the tree): the
same families, types, help texts, samples and values, but for Velkaro's deliberate departures.
Usage: side_by_side_test.py PATH_TO_VELKARO [PATH_TO_FIXTURE_SERVER FIXTURES_FOLDER]"""
import os
import re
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
             "node_network_info", "node_network_receive_nohandler_total", "node_scrape_collector_success",
             "node_scrape_collector_duration_seconds",
             "process_cpu_seconds_total", "process_resident_memory_bytes", "process_virtual_memory_bytes",
             "process_open_fds", "process_max_fds", "process_start_time_seconds"] +
            [f"node_timex_{f}" for f in ("estimated_error_seconds", "frequency_adjustment_ratio", "loop_time_constant",
                                         "maxerror_seconds", "offset_seconds", "pps_calibration_total",
                                         "pps_error_total", "pps_frequency_hertz", "pps_jitter_seconds",
                                         "pps_jitter_total", "pps_shift_seconds", "pps_stability_exceeded_total",
                                         "pps_stability_hertz", "status", "sync_status", "tai_offset_seconds",
                                         "tick_seconds")] +
            ["node_arp_entries", "node_udp_queues"] +
            [f"node_softnet_{f}_total" for f in ("processed", "dropped", "times_squeezed")] +
            [f"node_nf_conntrack_{f}" for f in ("entries", "entries_limit", "stat_found", "stat_invalid",
                                                "stat_ignore", "stat_insert", "stat_insert_failed", "stat_drop",
                                                "stat_early_drop", "stat_search_restart")])
# The families of the collectors that read a fixture tree.
TREE_FAMILY_PREFIXES = ("node_hwmon_", "node_thermal_zone_", "node_cooling_device_", "node_power_supply_",
                        "node_arp_", "node_nf_conntrack_", "node_softnet_", "node_udp_")
MACHINES = ["thinkpad-laptop", "ipmi-server", "kvm-guest", "gaming-desktop"]
check = peers.Checks()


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
    families = FAMILIES + sorted(n for n in before if n.startswith(("node_memory_", "node_sockstat_", "node_netstat_",
                                                                    "node_hwmon_", "node_power_supply_",
                                                                    "node_thermal_zone_")))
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

    between("node_network_receive_nohandler_total", "device")
    between("node_softnet_processed_total", "cpu")
    for name in ("node_timex_tick_seconds", "node_timex_status", "node_timex_sync_status",
                 "node_nf_conntrack_entries_limit"):
        if name in before:
            check(f"{name} the same", value(ours, name) == value(before, name) == value(after, name))

    if len(sys.argv) > 3:
        for machine in MACHINES:
            compare_on_tree(sys.argv[2], os.path.join(sys.argv[3], "linux", machine))

    return check.summary()


def suspended_chips(root):
    """node_exporter's chip labels of the monitor chips whose device is in runtime suspend."""
    chips = set()
    hwmon = os.path.join(root, "sys/class/hwmon")
    for entry in os.listdir(hwmon) if os.path.isdir(hwmon) else []:
        device = os.path.realpath(os.path.join(hwmon, entry, "device"))
        try:
            with open(os.path.join(device, "power/runtime_status")) as status:
                if status.read().strip() == "suspended":
                    parent, name = device.split("/")[-2:]
                    chips.add(re.sub(r"[^a-z0-9:_]", "_", f"{parent}_{name}".lower()).strip("_"))
        except OSError:
            pass
    return chips


def softnet_processors(root):
    """The processor each line of softnet_stat is, by its 13th column (Linux 5.10 and later)."""
    with open(os.path.join(root, "proc/net/softnet_stat")) as table:
        return {str(index): str(int(line.split()[12], 16)) for index, line in enumerate(table) if len(line.split()) > 12}


def expected_of_theirs(theirs, root):
    """node_exporter's samples as Velkaro means to give them: its departures applied."""
    asleep = suspended_chips(root)
    cpus = softnet_processors(root) if os.path.exists(os.path.join(root, "proc/net/softnet_stat")) else {}
    # Temperatures and fans outside physical sense are left out, with their labels and limits.
    senseless = {(labels["chip"], labels["sensor"])
                 for name, within in (("node_hwmon_temp_celsius", lambda v: -40 <= v <= 150),
                                      ("node_hwmon_fan_rpm", lambda v: 0 <= v <= 50000))
                 for labels, v in theirs.get(name, {"samples": []})["samples"] if not within(v)}
    expected = {}
    for name, family in theirs.items():
        samples = []
        for labels, v in family["samples"]:
            sensor = (labels.get("chip"), labels.get("sensor"))
            if name.startswith("node_hwmon_") and name != "node_hwmon_chip_names" and labels.get("chip") in asleep:
                continue  # left unread: reading would wake the device
            if name.startswith("node_hwmon_") and (sensor in senseless or labels.get("sensor") == "temp0"):
                continue  # temp0: node_exporter's reading of a thermal zone's own temp file as a sensor
            if name in ("node_hwmon_temp_max_celsius", "node_hwmon_temp_crit_celsius") and not 0 < v <= 150:
                continue
            if name == "node_thermal_zone_temp" and not -40 <= v <= 150:
                continue
            if name.startswith("node_softnet_"):
                labels = {**labels, "cpu": cpus.get(labels["cpu"], labels["cpu"])}
            samples.append((labels, v))
        if samples:
            expected[name] = {**family, "samples": samples}
    return expected


def compare_on_tree(server, root):
    machine = os.path.basename(root)
    with peers.Peers() as started:
        exporter = started.start(peers.node_exporter_on_tree(root), peers.NODE_EXPORTER)
        _, address = started.start_fixture_server(server, root)
        theirs = peers.parse(peers.fetch(peers.NODE_EXPORTER))
        ours = peers.parse(peers.fetch(address))
        started.stop(exporter)
    tree = lambda scrape: {n: f for n, f in scrape.items() if n.startswith(TREE_FAMILY_PREFIXES)}
    expected, mine = expected_of_theirs(tree(theirs), root), tree(ours)
    check(f"{machine}: the same families", sorted(mine) == sorted(expected),
          f"only Velkaro: {sorted(set(mine) - set(expected))}, only node_exporter: {sorted(set(expected) - set(mine))}")
    for name in sorted(set(mine) & set(expected)):
        same_kind = mine[name]["type"] == expected[name]["type"] and mine[name]["help"] == expected[name]["help"]
        check(f"{machine}: {name} type and help", same_kind, f"{mine[name]['type']} {mine[name]['help']!r}")
        key = lambda labels: tuple(sorted(labels.items()))
        their_values = {key(labels): v for labels, v in expected[name]["samples"]}
        our_values = {key(labels): v for labels, v in mine[name]["samples"]}
        differ = sorted(k for k in their_values.keys() | our_values.keys()
                        if k not in their_values or k not in our_values
                        or abs(their_values[k] - our_values[k]) > 1e-9 * max(1, abs(their_values[k])))
        check(f"{machine}: {name} samples", not differ, f"differ: {differ[:3]}")
    success = lambda scrape: {labels["collector"]: v for labels, v in scrape["node_scrape_collector_success"]["samples"]
                              if labels["collector"] in peers.TREE_COLLECTORS}
    check(f"{machine}: each collector succeeds or fails alike", success(ours) == success(theirs),
          f"{success(ours)} vs {success(theirs)}")


if __name__ == "__main__":
    sys.exit(main())
