#!/usr/bin/env bash
# The real executable: console bytes, log-line form, browser launch paths, and a taken port.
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

passed=0 failed=0
check() { # name, condition result
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok - $1"; else failed=$((failed + 1)); echo "FAILED - $1"; fi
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
printf '#!/bin/sh\necho "$@" > "%s/launched"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
wait_for_port_free
(cd "$work" && PATH="$work/bin:/usr/bin:/bin" exec "$exe" >"$work/out3" 2>"$work/err3") &
pids+=($!)
for _ in $(seq 60); do grep -q '✅ 正在' "$work/err3" 2>/dev/null && [ -s "$work/launched" ] && break; sleep 0.1; done
grep -qE "${log_line}✅ 正在自动打开浏览器...$" "$work/err3"; check "a started launcher logs that the browser is opening" $?
[ "$(cat "$work/launched" 2>/dev/null)" = "http://localhost:8888" ]; check "the launcher gets the dashboard address" $?
! grep -q '⚠️' "$work/err3"; check "a started launcher logs no failure" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
