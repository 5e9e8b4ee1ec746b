#!/usr/bin/env bash
# velkaro.exe under Wine: banners, a snapshot from the Windows facilities, the page, and the
# browser launch through "cmd /c start", which Wine hands to the host's xdg-open (a fake here).
# The executable runs from a folder of its own that also holds a planted cmd.exe (the test child,
# which notes that it ran), as a download folder might: the system's cmd.exe must be the one run.
# Usage: wine_executable_test.sh PATH_TO_VELKARO_EXE PATH_TO_TEST_CHILD_EXE
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../support/checks.sh"

mkdir "$work/bin" "$work/app"
cp "$1" "$work/app/velkaro.exe"
cp "$2" "$work/app/cmd.exe"
exe=$work/app/velkaro.exe
printf '#!/bin/sh\necho "$@" >> "%s/launched"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# Other programs on this machine may hold port 8888 for a while: wait for it, and start again when
# another took it first.
for _ in $(seq 5); do
  for _ in $(seq 120); do curl -s -o /dev/null -m 2 http://127.0.0.1:8888/ || break; sleep 1; done
  (cd "$work/app" && PATH="$work/bin:$PATH" exec "$root/scripts/wine-run.sh" "$exe" >"$work/out" 2>"$work/err") &
  pid=$!
  for _ in $(seq 300); do grep -q '✅ 正在\|服务器启动失败' "$work/err" 2>/dev/null && break; sleep 0.1; done
  grep -q '服务器启动失败' "$work/err" || break
  wait "$pid"
  pid=
done

rule=$(printf '=%.0s' $(seq 52))
expected=$(printf '🚀 Velkaro工具启动中...\n📊 服务器地址: http://localhost:8888\n✅ 服务器启动成功！\n⏹️  按 Ctrl+C 停止服务\n%s\n\n' "$rule"; echo x)
actual=$(cat "$work/out"; echo x)
[ "${actual%x}" = "${expected%x}" ]; check "banners byte for byte, no carriage returns" $?
grep -q '🪟 检测到Windows系统，使用默认浏览器打开...$' "$work/err"; check "the launch announces Windows" $?
grep -q '✅ 正在自动打开浏览器...$' "$work/err"; check "cmd /c start was started" $?

curl -s -m 20 -o "$work/stats.json" http://127.0.0.1:8888/api/stats
node -e '
  const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ok = s.cpuCores > 0 && s.memoryTotal > 0 && /Windows/.test(s.platform) && s.uptime > 0 &&
             Array.isArray(s.diskPartitions) && s.diskPartitions.length > 0 && s.diskPartitions[0].device === "C:" &&
             s.processCount > 0 && s.threadCount > 0 && s.diskTotal > 0;
  process.exit(ok ? 0 : 1);' "$work/stats.json"
check "the snapshot carries Windows figures: $(head -c 400 "$work/stats.json")" $?
grep -q '获取磁盘IO统计失败: DeviceIoControl: ' "$work/err"; check "disk I/O that Wine cannot answer is logged" $?
code=$(curl -s -o "$work/page.html" -w '%{http_code}' http://127.0.0.1:8888/)
[ "$code" = 200 ] && grep -q 'Velkaro工具' "$work/page.html"; check "the page loads" $?
for _ in $(seq 50); do [ -s "$work/launched" ] && break; sleep 0.1; done
grep -q 'http://localhost:8888' "$work/launched" 2>/dev/null; check "the host browser launcher got the address" $?
planted=$(cat "$work/app/launched.txt" 2>/dev/null)
[ -z "$planted" ]; check "the cmd.exe beside the executable was not run${planted:+: it ran as $planted}" $?

summary
