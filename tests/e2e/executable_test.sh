#!/usr/bin/env bash
# The real executable: console bytes, log-line form, browser launch paths, a taken port, and the
# command line (refusals, --port, --bind, --no-browser), and the Hosts a server on loopback alone answers.
# Usage: executable_test.sh PATH_TO_VELKARO
set -u
exe=$(realpath "$1")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../support/checks.sh"
stop_started() { # every instance this script started and still runs
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  pids=()
}
wait_for_port_free() {
  for _ in $(seq 50); do curl -s -o /dev/null http://127.0.0.1:8888/ || return 0; sleep 0.1; done
}

log_line='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
rule=$(printf '=%.0s' $(seq 52))
expected_stdout=$(printf '🚀 Velkaro工具启动中...\n📊 服务器地址: http://localhost:8888\n✅ 服务器启动成功！\n⏹️  按 Ctrl+C 停止服务\n%s\n\n' "$rule"; echo x)
expected_stdout=${expected_stdout%x}

# 1. A normal start on a machine with no browser launcher: the launch fails, serving goes on.
mkdir "$work/empty"
wait_for_port_free
(cd "$work" && PATH="$work/empty" exec "$exe" >"$work/out1" 2>"$work/err1") &
pids+=($!)
for _ in $(seq 60); do grep -q '📋' "$work/err1" 2>/dev/null && break; sleep 0.1; done
actual_stdout=$(cat "$work/out1"; echo x)
actual_stdout=${actual_stdout%x}
[ "$actual_stdout" = "$expected_stdout" ]; check "normal start writes the five banner texts byte for byte" $?
grep -qvE "$log_line" "$work/err1"; [ $? -ne 0 ]; check "every stderr line has the log-line form" $?
sed -E "s#$log_line##" "$work/err1" >"$work/err1.messages"
cat >"$work/err1.expected" <<'TXT'
🌐 启动HTTP服务器在端口 8888...
🐧 检测到Linux系统，使用默认浏览器打开...
⚠️ 无法自动打开浏览器: exec: "xdg-open": executable file not found in $PATH
📋 请手动打开浏览器访问: http://localhost:8888
TXT
diff "$work/err1.expected" "$work/err1.messages" >/dev/null; check "a missing launcher logs the server start, the announcement, the launch failure and the open-by-hand hint" $?
code=$(curl -s -o "$work/stats.json" -w '%{http_code}' http://127.0.0.1:8888/api/stats)
[ "$code" = 200 ] && grep -q '"cpuCores":' "$work/stats.json"; check "the running executable answers /api/stats" $?
code=$(curl -s -o /dev/null -w '%{http_code}' 'http://[::1]:8888/')
[ "$code" = 200 ]; check "the dashboard answers over IPv6 too" $?

# 2. Port 8888 is taken (by the instance above): the fatal server line and status 1 well before the probe.
start=$(date +%s%N)
(cd "$work" && PATH="$work/empty" "$exe" >"$work/out2" 2>"$work/err2"); status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" -eq 1 ]; check "a taken port exits with status 1" $?
[ "$elapsed_ms" -lt 1500 ]; check "a taken port ends before the probe (${elapsed_ms} ms)" $?
grep -qE "${log_line}❌ 服务器启动失败: listen tcp :8888: bind: address already in use$" "$work/err2"
check "a taken port logs the fatal server line with the listen error" $?
! grep -q '请检查端口' "$work/out2"; check "a taken port prints no probe hint" $?
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null; pids=()

# 3. A launcher that starts: "opening the browser" is logged, and it receives the dashboard address.
mkdir "$work/bin"
printf '#!/bin/sh\ngrep SigIgn /proc/$$/status > "%s/ignored"\necho "$@" > "%s/launched"\n' "$work" "$work" \
  >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
wait_for_port_free
(cd "$work" && PATH="$work/bin:/usr/bin:/bin" exec "$exe" >"$work/out3" 2>"$work/err3") &
pids+=($!)
for _ in $(seq 60); do grep -q '✅ 正在' "$work/err3" 2>/dev/null && [ -s "$work/launched" ] && break; sleep 0.1; done
grep -qE "${log_line}✅ 正在自动打开浏览器...$" "$work/err3"; check "a started launcher logs that the browser is opening" $?
[ "$(cat "$work/launched" 2>/dev/null)" = "http://localhost:8888" ]; check "the launcher gets the dashboard address" $?
! grep -q '⚠️' "$work/err3"; check "a started launcher logs no failure" $?
# The server ignores SIGPIPE and SIGCHLD (signals 13 and 17); the launcher must not inherit that.
ignored=$((16#$(awk '{print $2}' "$work/ignored" 2>/dev/null || echo ffffffff)))
[ $((ignored & (1 << 12 | 1 << 16))) -eq 0 ]; check "the launcher starts with SIGPIPE and SIGCHLD at their defaults" $?

stop_started

# 4. Command lines that never start the monitor: exit status, first line of standard error, and
#    no listener (nothing logged, nothing answering on the port they name).
# Web configuration files that cannot be used: a key the exporters know and Velkaro does not act on,
# a key file that is not there, aliases that would expand to a billion nodes, and a key of 878 KB
# (one short line each).
printf 'tls_server_config:\n  cert: inline\n' >"$work/bad-key.yml"
printf 'tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n' >"$work/no-key.yml"
{
  echo 'a: &a [x, x, x, x, x, x, x, x, x]'
  for pair in ba cb dc ed fe gf hg ih; do
    level=${pair:0:1} previous=${pair:1:1}
    echo "$level: &$level [$(printf "*$previous, %.0s" 1 2 3 4 5 6 7 8)*$previous]"
  done
} >"$work/laughs.yml"
{ printf 'basic_auth_users:\n  '; head -c 899072 /dev/zero | tr '\0' k; printf ': x\n'; } >"$work/long-key.yml"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null -out "$work/cert.pem" \
  -days 2 -subj /CN=localhost >/dev/null 2>&1
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
timeout=$(command -v timeout)
while IFS='|' read -r args want_status want_first; do
  # shellcheck disable=SC2086 # the table's arguments are split on blanks on purpose
  (cd "$work" && PATH="$work/empty" "$timeout" 5 "$exe" $args >"$work/out4" 2>"$work/err4"); status=$?
  first=$(head -n 1 "$work/err4")
  listened=no
  grep -q '🌐' "$work/err4" && listened=yes
  curl -s -o /dev/null -m 1 "http://127.0.0.1:$port/" && listened=yes
  [ "$status" = "$want_status" ] && [ "$first" = "$want_first" ] && [ "$listened" = no ]
  check "'velkaro $args': status $status, '$first', listener: $listened" $?
done <<TABLE
--port $port --bogus|2|velkaro: unknown option: --bogus
--port|2|velkaro: --port needs a value
--port http|2|velkaro: --port: not a number: 'http'
--port 0|2|velkaro: --port: out of range (1 to 65535): 0
--port 65536|2|velkaro: --port: out of range (1 to 65535): 65536
--port $port --bind localhost|2|velkaro: --bind: not an IPv4 or IPv6 address: 'localhost'
--port $port --port $port|2|velkaro: --port given twice
--port $port extra|2|velkaro: unexpected argument: extra
--port $port --install-service|2|velkaro: --install-service exists on Windows only
--port $port --help|0|
--version|0|
--port $port --web-config missing.yml|2|velkaro: --web-config: missing.yml: No such file or directory
--port $port --web-config bad-key.yml|2|velkaro: --web-config: bad-key.yml:2: tls_server_config.cert: not supported by Velkaro
--port $port --web-config no-key.yml|2|velkaro: --web-config: no-key.yml:3: tls_server_config.key_file: 'key.pem' does not exist
--port $port --web-config laughs.yml|2|velkaro: --web-config: laughs.yml:4: anchors and aliases copy more than 10000 nodes
--port $port --web-config long-key.yml|2|velkaro: --web-config: long-key.yml:2: a key longer than 1024 characters: 'kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk…kkkkkkkkkkkkkkkkkkkkk'
TABLE
(cd "$work" && "$exe" --bogus >"$work/out4" 2>"$work/err4")
[ ! -s "$work/out4" ] && [ "$(sed -n 2p "$work/err4")" = "Usage: velkaro [--port N] [--bind ADDRESS] [--web-config FILE] [--no-browser]" ]
check "a refusal prints the usage after its line, and nothing on standard output" $?
"$exe" --help >"$work/help"
head -n 1 "$work/help" | grep -q '^Usage: velkaro ' && grep -q -- '--bind 127.0.0.1' "$work/help"
check "--help prints the usage and the line on the default's security" $?
[ "$("$exe" --version)" = "velkaro 1.0.0" ]; check "--version prints the version" $?

# 5. --port with --no-browser: the banners carry the new address, no launch is tried or logged.
rm -f "$work/launched"
(cd "$work" && PATH="$work/bin:/usr/bin:/bin" exec "$exe" --port "$port" --no-browser >"$work/out5" 2>"$work/err5") &
pids+=($!)
for _ in $(seq 60); do grep -q '✅' "$work/out5" 2>/dev/null && break; sleep 0.1; done
sleep 0.3 # a launch would have been logged by now
expected5=$(printf '🚀 Velkaro工具启动中...\n📊 服务器地址: http://localhost:%s\n✅ 服务器启动成功！\n⏹️  按 Ctrl+C 停止服务\n%s\n\n' "$port" "$rule"; echo x)
actual5=$(cat "$work/out5"; echo x)
[ "$actual5" = "$expected5" ]; check "--port $port: the banners carry http://localhost:$port" $?
[ "$(sed -E "s#$log_line##" "$work/err5")" = "🌐 启动HTTP服务器在端口 $port..." ]
check "--no-browser: the server line only, no launch texts" $?
[ ! -e "$work/launched" ]; check "--no-browser: no launcher started" $?
code=$(curl -s -o /dev/null -w '%{http_code}' "http://[::1]:$port/api/stats")
[ "$code" = 200 ]; check "--port $port serves on every interface, IPv6 included" $?
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: evil.example:$port" "http://127.0.0.1:$port/api/stats")
[ "$code" = 200 ]; check "on every interface any Host is answered ($code)" $?
stop_started

# A server on loopback alone refuses a rebound name's Host on every path and answers its own names.
refusal='403 Forbidden: this server listens on loopback alone and answers only a Host of localhost, a name under .localhost or a loopback address'
host_checks() { # ADDRESS as in a URL, and a Host that names this machine besides localhost
  local address=$1 own=$2
  for path in /api/processes /metrics /api/stats / /api/history; do
    reply=$(curl -s -m 10 -w ' %{http_code}' -H "Host: evil.example:$port" "http://$address:$port$path")
    [ "$reply" = "$refusal"$'\n'" 403" ]; check "Host evil.example:$port on $path: 403 with its reason" $?
    for host in "localhost:$port" "$own:$port"; do
      code=$(curl -s -m 10 -o /dev/null -w '%{http_code}' -H "Host: $host" "http://$address:$port$path")
      [ "$code" = 200 ]; check "Host $host on $path: $code" $?
    done
  done
}

# 6. --bind 127.0.0.1: listening on loopback only (seen in /proc/net/tcp), the address in the banner.
(cd "$work" && PATH="$work/empty" exec "$exe" --bind 127.0.0.1 --port "$port" --no-browser >"$work/out6" 2>"$work/err6") &
pids+=($!)
for _ in $(seq 60); do grep -q '✅' "$work/out6" 2>/dev/null && break; sleep 0.1; done
hex_port=$(printf '%04X' "$port")
listeners=$(awk -v p=":$hex_port" '$4 == "0A" && $2 ~ p"$" {print $2}' /proc/net/tcp /proc/net/tcp6 | sort -u | tr '\n' ' ')
[ "$listeners" = "0100007F:$hex_port " ]; check "--bind 127.0.0.1 listens on 127.0.0.1:$port only ($listeners)" $?
grep -q "^📊 服务器地址: http://127.0.0.1:$port$" "$work/out6"; check "the banner names http://127.0.0.1:$port" $?
curl -s -o /dev/null -m 2 "http://[::1]:$port/"; [ $? -ne 0 ]; check "nothing answers on ::1:$port" $?
host_checks 127.0.0.1 127.0.0.1
code=$(curl -s -0 -o /dev/null -w '%{http_code}' -H 'Host:' "http://127.0.0.1:$port/api/stats")
[ "$code" = 403 ]; check "HTTP/1.0 without Host on loopback alone: $code" $?

# 7. The same address and port again: the fatal line names them, status 1.
(cd "$work" && PATH="$work/empty" "$exe" --bind 127.0.0.1 --port "$port" --no-browser >"$work/out7" 2>"$work/err7"); status=$?
[ "$status" -eq 1 ] && grep -qE "${log_line}❌ 服务器启动失败: listen tcp 127.0.0.1:$port: bind: address already in use$" "$work/err7"
check "a taken address logs 'listen tcp 127.0.0.1:$port: bind: ...' and exits with status 1" $?
(cd "$work" && PATH="$work/empty" "$exe" --port "$port" --no-browser >"$work/out7" 2>"$work/err7"); status=$?
[ "$status" -eq 1 ] && grep -qE "${log_line}❌ 服务器启动失败: listen tcp :$port: bind: address already in use$" "$work/err7"
check "every interface on a taken port logs 'listen tcp :$port: bind: ...'" $?
stop_started

# 8. --bind ::1: the readiness check names [::1] as a Host must, and the same Hosts are refused.
(cd "$work" && PATH="$work/empty" exec "$exe" --bind ::1 --port "$port" --no-browser >"$work/out8" 2>"$work/err8") &
pids+=($!)
for _ in $(seq 60); do grep -q '✅' "$work/out8" 2>/dev/null && break; sleep 0.1; done
grep -q '^✅' "$work/out8"; check "--bind ::1 starts (its readiness check is answered)" $?
host_checks '[::1]' '[::1]'
stop_started

summary
