#!/usr/bin/env bash
# velkaro.exe under Wine behind a web configuration file: basic auth on every path with this
# build's own bcrypt, the file's headers, and TLS through SChannel as far as Wine carries it: a key
# that cannot be used is refused in one line with exit status 2, the certificate and key load and
# the credentials are acquired, and the handshake is served where Wine's SChannel has a server
# side. Wine 8's has none (AcceptSecurityContext answers SEC_E_UNSUPPORTED_FUNCTION, 0x80090302):
# that is detected by its exact status and reported as skipped, not failed. The key goes into a
# named CryptoAPI container of the user (Wine's CNG imports no private key; Wine keeps containers
# under HKCU\Software\Wine\Crypto\RSA), which SChannel's credentials are acquired with.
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

. "$(dirname "$0")/../support/checks.sh"

# alice's password is "wonderland" (htpasswd -nbBC 4).
hash='$2y$04$JSMpz5YzwjH8PpBS.ANMO.D0A86vw90ZPEmF7tqllYqHt6DW0xL/i'
printf 'http_server_config:\n  headers:\n    X-Frame-Options: deny\nbasic_auth_users:\n  alice: %s\n' "$hash" >"$work/web.yml"
tls=$root/tests/fixtures/tls
tls_file() { printf 'tls_server_config:\n  cert_file: %s\n  key_file: %s\n' "$tls/$1" "$tls/$2" >"$work/tls.yml"; }

tls_file server-ec.crt server-rsa.pkcs8.key
"$root/scripts/wine-run.sh" "$1" --web-config "$work/tls.yml" --port $port --no-browser >"$work/tls.out" 2>"$work/tls.err"
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$work/tls.err")" -eq 1 ] &&
  grep -q 'tls.yml:3: tls_server_config.key_file: does not match the certificate of cert_file' "$work/tls.err"
check "a key that is not the certificate's: exit status 2 and one line ($status: $(cat "$work/tls.err"))" $?

# The TLS key containers of the server certificate in the prefix's user key store.
thumbprint=$(openssl x509 -in "$tls/server-rsa.crt" -outform DER | sha256sum | cut -c1-16)
key_containers() {
  "$root/scripts/wine-run.sh" reg query 'HKCU\Software\Wine\Crypto\RSA' 2>/dev/null | tr -d '\r' |
    grep -o "Velkaro TLS $thumbprint [0-9a-f]\{8\} [0-9]\{10\} [0-9]\{10\}\$"
}
# Left by earlier runs of this test, whose servers ended without unwinding.
key_containers | while read -r name; do
  "$root/scripts/wine-run.sh" reg delete "HKCU\\Software\\Wine\\Crypto\\RSA\\$name" /f >/dev/null 2>&1
done

# The server's side of TLS under Wine: the probe's handshake (its client side is SChannel's too)
# either succeeds, or fails on the server's side with a status the server logs once.
skipped=
tls_file server-rsa.crt server-rsa.pkcs1.key
start_tls_server() {
  "$root/scripts/wine-run.sh" "$1" --web-config "$work/tls.yml" --bind 127.0.0.1 --port $port --no-browser \
    >"$work/tls.out" 2>"$work/tls.err" &
  pid=$!
  for _ in $(seq 300); do grep -q '服务器启动' "$work/tls.out" 2>/dev/null && break; sleep 0.1; done
}
stop_server() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
start_tls_server "$1"
if grep -q '服务器启动成功' "$work/tls.out"; then
  code=$(curl -sk -o /dev/null -w '%{http_code}' -m 20 "https://127.0.0.1:$port/api/stats")
  [ "$code" = 200 ]; check "TLS: the probe's handshake succeeds and /api/stats answers 200 over https (got $code)" $?
  code=$(curl -s -o /dev/null -w '%{http_code}' -m 20 "http://127.0.0.1:$port/")
  [ "$code" = 400 ]; check "TLS: plain http is answered 400 (got $code)" $?
elif grep -q "AcceptSecurityContext: .*(0x80090302)" "$work/tls.err"; then
  check "TLS: certificate and key loaded, credentials acquired (the server started and answered a handshake)" 0
  skipped="the TLS exchange: Wine's SChannel has no server side (AcceptSecurityContext: SEC_E_UNSUPPORTED_FUNCTION, 0x80090302)"
else
  check "TLS: the server neither served the probe nor named Wine's missing server side: $(tail -2 "$work/tls.err")" 1
fi
stop_server
containers=$(key_containers)
if [ -n "$skipped" ]; then
  # A failed probe ends the process, which deletes its key first (before the lines that say so).
  [ -z "$containers" ]
  check "TLS: a run that ends after its failed probe leaves no key (${containers:-none left})" $?
else
  # Killed while serving, it leaves its key's container until the next load sweeps it; the stop
  # paths and the context's own end delete theirs (velkaro_windows_tests, TlsKey).
  [ "$(printf '%s\n' "$containers" | grep -c '0000000001$')" -eq 1 ]
  check "TLS: the key went into one named container of the user (${containers:-none})" $?
  first=$containers
  start_tls_server "$1"
  stop_server
  containers=$(key_containers)
  [ "$(printf '%s\n' "$containers" | grep -c .)" -eq 1 ] && [ "$containers" != "$first" ]
  check "TLS: the next run deletes the key the killed one left (${containers:-none})" $?
fi
key_containers | while read -r name; do
  "$root/scripts/wine-run.sh" reg delete "HKCU\\Software\\Wine\\Crypto\\RSA\\$name" /f >/dev/null 2>&1
done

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

[ -n "$skipped" ] && echo "skipped - $skipped"
summary
