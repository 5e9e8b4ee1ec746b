#!/usr/bin/env bash
# velkaro.exe as a Windows service under Wine's service manager: install from a download folder
# (twice), the copy under Program Files registered, start, RUNNING, /api/stats and /metrics on the
# configured address, the log file, a stop within 10 s, a taken port's STOPPED with our exit code,
# uninstall (twice) removing the copy, the firewall line for a service on every interface.
# Usage: wine_service_test.sh PATH_TO_VELKARO_EXE
set -u
exe=$(realpath "$1")
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix}
work=$(mktemp -d)
# Installed from a folder of the user's own, as an unpacked download would be.
download="$WINEPREFIX/drive_c/users/Public/Downloads/velkaro download"
mkdir -p "$download"
cp "$exe" "$download/velkaro.exe"
installer='C:\users\Public\Downloads\velkaro download\velkaro.exe'
copy="$WINEPREFIX/drive_c/Program Files/Velkaro/velkaro.exe"
logs="$WINEPREFIX/drive_c/ProgramData/Velkaro"
log="$logs/velkaro.log"

holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  wine sc stop Velkaro >/dev/null 2>&1
  wine "$installer" --uninstall-service >/dev/null 2>&1
  rm -rf "$work" "$download" "$logs".untrusted-*
}
trap cleanup EXIT

. "$(dirname "$0")/../support/checks.sh"
# Runs a command, shows it and its output as the test's record, and keeps the output and status.
run() {
  echo "\$ $*"
  out=$("$@" 2>&1); rc=$?
  out=$(printf '%s' "$out" | tr -d '\r')
  [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/  /'
  return 0
}
state() { wine sc query Velkaro 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
wait_state() { # wanted state, seconds
  for _ in $(seq $(($2 * 5))); do [ "$(state)" = "$1" ] && return 0; sleep 0.2; done
  return 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
wine "$installer" --uninstall-service >/dev/null 2>&1 # a run cut short earlier
# A log folder made first by someone else (here: not through Windows, so not by the administrators).
rm -rf "$logs" "$logs".untrusted-*
mkdir -p "$logs"

run wine "$installer" --install-service --port "$port" --bind 127.0.0.1
[ "$rc" = 0 ] && printf '%s' "$out" | grep -qF -- "--service --port $port --bind 127.0.0.1"
check "--install-service registers the service with its quoted path and the options" $?
printf '%s' "$out" | grep -qF '  "C:\Program Files\Velkaro\velkaro.exe" --service'
check "the command line starts with the full, quoted path of the copy under Program Files" $?
cmp -s "$exe" "$copy"; check "the copy under Program Files is this executable" $?
! printf '%s' "$out" | grep -q 'netsh'; check "no firewall line for a service on loopback only" $?
printf '%s' "$out" | grep -q 'ProgramData\\Velkaro was made by someone else' && ls -d "$logs".untrusted-* >/dev/null 2>&1 &&
  [ -d "$logs" ]
check "a log folder someone else made is moved aside and made afresh" $?
wine "$installer" --install-service --port "$port" >"$work/again" 2>&1; status=$?
[ "$status" = 1 ] && grep -q 'already installed' "$work/again"; check "installing twice says it is already installed ($(tr -d '\r' <"$work/again"))" $?

# Wine's sc has no "qc": the service's registry key shows the same configuration.
run wine reg query 'HKLM\System\CurrentControlSet\Services\Velkaro'
printf '%s' "$out" | grep -qF 'ImagePath    REG_SZ    "C:\Program Files\Velkaro\velkaro.exe" --service'
check "the registered image path is the copy under Program Files" $?
printf '%s' "$out" | grep -qE 'Start +REG_DWORD +0x2' && printf '%s' "$out" | grep -q 'LocalService' &&
  printf '%s' "$out" | grep -q 'DisplayName.*Velkaro system monitor' && printf '%s' "$out" | grep -q 'Description.*dashboard'
check "automatic start, as LocalService, with its display name and description" $?

run wine sc start Velkaro
wait_state RUNNING 30; check "sc query shows RUNNING" $?
run wine sc query Velkaro
code=$(curl -s -m 20 -o "$work/stats.json" -w '%{http_code}' "http://127.0.0.1:$port/api/stats")
[ "$code" = 200 ] && grep -q '"cpuCores":' "$work/stats.json"; check "/api/stats answers on 127.0.0.1:$port" $?
code=$(curl -s -m 20 -o "$work/metrics.txt" -w '%{http_code}' "http://127.0.0.1:$port/metrics")
[ "$code" = 200 ] && grep -q '^velkaro_build_info' "$work/metrics.txt"; check "/metrics answers on 127.0.0.1:$port" $?
grep -q "启动HTTP服务器在端口 $port" "$log" 2>/dev/null; check "the log file has the server's start line" $?
! grep -qE '🪟|浏览器' "$log" 2>/dev/null; check "the service never launches a browser" $?

run wine sc stop Velkaro
wait_state STOPPED 10; check "sc stop ends in STOPPED within 10 s" $?
curl -s -m 2 -o /dev/null "http://127.0.0.1:$port/"; [ $? -ne 0 ]; check "nothing answers once it has stopped" $?
grep -q '✅ 服务已停止' "$log" 2>/dev/null; check "the log file has the stop" $?

# The port taken: STOPPED with the service-specific exit code, the reason in the log.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "$port" &
holder=$!
for _ in $(seq 50); do python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null && break; sleep 0.1; done
run wine sc start Velkaro
wait_state STOPPED 30
run wine sc query Velkaro
printf '%s' "$out" | grep -qE 'WIN32_EXIT_CODE +: +1066' && printf '%s' "$out" | grep -qE 'SERVICE_EXIT_CODE +: +1 '
check "a taken port stops the service with ERROR_SERVICE_SPECIFIC_ERROR and exit code 1" $?
grep -q "❌ 服务器启动失败: listen tcp 127.0.0.1:$port: bind: " "$log" 2>/dev/null; check "the log has the listen error" $?
kill "$holder"; holder=

run wine "$installer" --uninstall-service
[ "$rc" = 0 ]; check "--uninstall-service removes it" $?
[ ! -e "$copy" ]; check "the copy under Program Files is removed with it" $?
run wine sc query Velkaro
[ -z "$(state)" ]; check "sc query no longer finds it" $?
wine "$installer" --uninstall-service >"$work/again" 2>&1; status=$?
[ "$status" = 1 ] && grep -q 'not installed' "$work/again"; check "removing twice says it is not installed" $?

echo "--- the service's log file:"
tr -d '\r' <"$log" 2>/dev/null | sed 's/^/  /'

# On every interface: the one command that lets other machines in, for this service alone.
run wine "$installer" --install-service --port "$port"
printf '%s' "$out" | grep -qxF "  netsh advfirewall firewall add rule name=\"Velkaro\" dir=in action=allow protocol=TCP localport=$port program=\"C:\\Program Files\\Velkaro\\velkaro.exe\" service=Velkaro"
check "a service on every interface is told its firewall command" $?
wine "$installer" --uninstall-service >/dev/null 2>&1

summary
