#!/usr/bin/env bash
# velkaro.exe under Wine answers /metrics with the node_exporter families Windows can give and
# none of those it has no facility for. Wine answers some facilities (per-disk counters) less
# than Windows does; those may be missing, never faked.
# Usage: wine_families_test.sh PATH_TO_VELKARO_EXE
set -u
exe=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

present=(
  node_cpu_seconds_total node_boot_time_seconds node_time_seconds node_uname_info
  node_memory_MemTotal_bytes node_memory_MemAvailable_bytes
  node_filesystem_size_bytes node_filesystem_free_bytes node_filesystem_avail_bytes node_filesystem_device_error
  node_network_receive_bytes_total node_network_receive_packets_total node_network_receive_errs_total
  node_network_receive_drop_total node_network_transmit_bytes_total node_network_transmit_packets_total
  node_network_transmit_errs_total node_network_transmit_drop_total
  node_network_up node_network_carrier node_network_mtu_bytes node_network_info node_network_receive_nohandler_total
  velkaro_processes velkaro_threads velkaro_network_connections velkaro_build_info
  process_cpu_seconds_total process_resident_memory_bytes process_virtual_memory_bytes process_start_time_seconds
  node_scrape_collector_success node_scrape_collector_duration_seconds
)
absent=(
  node_cpu_guest_seconds_total node_load1 node_load5 node_load15 node_pressure_cpu_waiting_seconds_total
  node_pressure_io_waiting_seconds_total node_pressure_memory_waiting_seconds_total node_context_switches_total
  node_forks_total node_intr_total node_procs_running node_procs_blocked node_os_info node_filefd_allocated
  node_filefd_maximum node_entropy_available_bits node_vmstat_pgfault node_filesystem_files node_filesystem_readonly
  node_disk_reads_merged_total node_disk_io_time_seconds_total node_network_receive_fifo_total
  node_network_receive_frame_total node_network_receive_multicast_total node_network_transmit_colls_total
  node_sockstat_sockets_used node_netstat_Tcp_InSegs process_open_fds process_max_fds
  node_timex_sync_status node_arp_entries node_nf_conntrack_entries node_softnet_processed_total node_udp_queues
  node_hwmon_temp_celsius node_hwmon_chip_names
)
# Present on Windows; Wine may not answer them (Wine 8 lists no disk devices' counters, no
# SystemPageFileInformation, and gives no profiling privilege).
# The thermal zones and the power status are Windows' own answers, which a machine may lack too.
wine_may_lack=(node_disk_reads_completed_total node_disk_read_bytes_total node_disk_io_now node_memory_MemFree_bytes
  node_memory_SwapTotal_bytes node_memory_SwapFree_bytes node_thermal_zone_temp node_power_supply_online
  node_power_supply_info)

. "$(dirname "$0")/../support/checks.sh"

mkdir "$work/bin"
printf '#!/bin/sh\ntrue\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# Other tests may hold the port for a while: wait, and start again when the bind was refused.
for attempt in $(seq 10); do
  for _ in $(seq 300); do curl -s -o /dev/null http://127.0.0.1:8888/ || break; sleep 0.2; done
  PATH="$work/bin:$PATH" "$root/scripts/wine-run.sh" "$exe" >/dev/null 2>"$work/err" &
  pid=$!
  for _ in $(seq 300); do grep -q -e '✅ 正在' -e '❌' "$work/err" 2>/dev/null && break; sleep 0.1; done
  grep -q '❌' "$work/err" || break
  wait "$pid"; pid=
done
[ -n "$pid" ]; check "velkaro.exe serves on port 8888" $?

curl -s -m 30 -o "$work/metrics" http://127.0.0.1:8888/metrics
types=$(grep '^# TYPE ' "$work/metrics" | cut -d' ' -f3)
has() { grep -qx "$1" <<<"$types"; }
for family in "${present[@]}"; do has "$family"; check "present: $family" $?; done
for family in "${absent[@]}"; do ! has "$family"; check "absent: $family" $?; done
for family in "${wine_may_lack[@]}"; do has "$family" && echo "ok - present: $family" || echo "skip - Wine lacks $family"; done
grep -q '^node_uname_info{.*sysname="Windows"' "$work/metrics"; check "uname's sysname is Windows" $?
grep -q '^node_filesystem_size_bytes{device="C:",fstype="NTFS",mountpoint="C:"} [1-9]' "$work/metrics"
check "drive C: is a file system" $?
! grep -q '^node_scrape_collector_success{collector="\(loadavg\|pressure\|vmstat\|netstat\|timex\|arp\|conntrack\|softnet\|udp_queues\|hwmon\)"}' "$work/metrics"
check "no collector for what Windows lacks" $?
grep -q '^node_cpu_seconds_total{cpu="0",mode="softirq"} ' "$work/metrics"; check "DPC time as softirq" $?
# The page files' free space never exceeds their size (both absent where the OS does not say).
swap_total=$(awk '$1 == "node_memory_SwapTotal_bytes" {print $2}' "$work/metrics")
swap_free=$(awk '$1 == "node_memory_SwapFree_bytes" {print $2}' "$work/metrics")
echo "# SwapTotal=${swap_total:-absent} SwapFree=${swap_free:-absent}"
if [ -n "$swap_total$swap_free" ]; then
  [ -n "$swap_total" ] && [ -n "$swap_free" ] && awk -v t="$swap_total" -v f="$swap_free" 'BEGIN { exit !(f + 0 <= t + 0) }'
else
  true
fi
check "SwapFree never exceeds SwapTotal, and neither comes alone" $?
# Every CPU once, numbered from 0 without gaps.
cpus=$(grep '^node_cpu_seconds_total{.*mode="idle"}' "$work/metrics" | sed 's/.*cpu="\([0-9]*\)".*/\1/' | sort -n)
[ -n "$cpus" ] && [ "$(printf '%s\n' "$cpus" | tail -1)" = "$(($(printf '%s\n' "$cpus" | wc -l) - 1))" ] &&
  [ -z "$(printf '%s\n' "$cpus" | uniq -d)" ]
check "CPUs numbered 0 to $(printf '%s\n' "$cpus" | tail -1), each once" $?
grep '^node_scrape_collector_success' "$work/metrics"
# The sensors card's answer: JSON with the snapshot's headers, whatever sensors this machine has.
curl -s -m 30 -D "$work/sensors-head" -o "$work/sensors" http://127.0.0.1:8888/api/sensors
grep -q '^{"temperatures":\[.*"watching":[0-9]*}$' "$work/sensors" &&
  grep -qi '^Content-Type: application/json' "$work/sensors-head" &&
  grep -qi '^Access-Control-Allow-Origin: \*' "$work/sensors-head"
check "/api/sensors answers JSON with the snapshot's headers" $?
cat "$work/sensors"; echo

summary
