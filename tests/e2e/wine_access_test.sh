#!/usr/bin/env bash
# velkaro.exe under Wine behind a web configuration file: basic auth on every path with this
# build's own bcrypt, the file's headers, and a file asking for TLS refused in one line with exit
# status 2, since the Windows build has no TLS yet.
# Usage: wine_access_test.sh PATH_TO_VELKARO_EXE
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
port=19446
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok - $1"; else failed=$((failed + 1)); echo "FAILED - $1"; fi
}

# alice's password is "wonderland" (htpasswd -nbBC 4).
hash='$2y$04$JSMpz5YzwjH8PpBS.ANMO.D0A86vw90ZPEmF7tqllYqHt6DW0xL/i'
printf 'http_server_config:\n  headers:\n    X-Frame-Options: deny\nbasic_auth_users:\n  alice: %s\n' "$hash" >"$work/web.yml"
printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n' >"$work/tls.yml"

"$root/scripts/wine-run.sh" "$1" --web-config "$work/tls.yml" --port $port --no-browser >"$work/tls.out" 2>"$work/tls.err"
status=$?
[ "$status" -eq 2 ]; check "a file asking for TLS: exit status 2 (got $status)" $?
[ "$(wc -l <"$work/tls.err")" -eq 1 ] && grep -q 'tls.yml:1: tls_server_config: TLS is not supported by the Windows build yet' "$work/tls.err"
check "one line names the file, line and key: $(cat "$work/tls.err")" $?

"$root/scripts/wine-run.sh" "$1" --web-config "$work/web.yml" --bind 127.0.0.1 --port $port --no-browser \
  >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 300); do grep -q '服务器启动' "$work/out" 2>/dev/null && break; sleep 0.1; done
grep -q '服务器启动成功' "$work/out"; check "the probe takes the 401 as an answer" $?
for path in / /api/stats /metrics; do
  code=$(curl -s -o "$work/body" -w '%{http_code}' -m 20 "http://127.0.0.1:$port$path")
  [ "$code" = 401 ] && ! grep -q cpu "$work/body"; check "$path without a password: 401, no figure" $?
  code=$(curl -s -o /dev/null -w '%{http_code}' -m 20 -u alice:wonderlanD "http://127.0.0.1:$port$path")
  [ "$code" = 401 ]; check "$path with a wrong password: 401" $?
  code=$(curl -s -o /dev/null -w '%{http_code}' -m 20 -u alice:wonderland "http://127.0.0.1:$port$path")
  [ "$code" = 200 ]; check "$path with alice's password: 200" $?
done
curl -s -D - -o /dev/null -m 20 "http://127.0.0.1:$port/" | tr -d '\r' >"$work/head"
grep -q '^WWW-Authenticate: Basic realm="Velkaro"$' "$work/head" && grep -q '^X-Frame-Options: deny$' "$work/head"
check "the challenge and the file's header" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
