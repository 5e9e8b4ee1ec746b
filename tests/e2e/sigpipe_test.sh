#!/usr/bin/env bash
# The real executable keeps serving when nobody reads its console: `velkaro | head -1`, where the
# banners after the readiness probe go to a pipe whose reader has gone.
# Usage: sigpipe_test.sh PATH_TO_VELKARO
set -u
exe=$(realpath "$1")
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/empty"

# Other programs may hold port 8888 for a while: wait for it rather than test someone else's server.
wait_for_port() {
  until [ "$SECONDS" -ge 60 ]; do
    curl -s -o /dev/null --max-time 1 http://127.0.0.1:8888/
    [ $? -eq 7 ] && return 0 # connection refused
    sleep 0.1
  done
  echo "FAILED - port 8888 stayed taken"
  exit 1
}

# Both streams into one pipe whose reader takes the first line and leaves; no browser launcher.
# Returns 2 when another program took the port first (the executable then exits with status 1).
attempt() {
  wait_for_port
  rm -f "$work/console" "$work/first"
  mkfifo "$work/console"
  head -n 1 <"$work/console" >"$work/first" &
  local reader=$!
  (cd "$work" && PATH="$work/empty" exec "$exe" >"$work/console" 2>&1) &
  pid=$!
  wait "$reader" # the reader has gone before the probe's banners are written

  # The probe answers after 2 s; the success banners and the launch lines follow at once.
  for _ in $(seq 60); do
    sleep 0.1
    kill -0 "$pid" 2>/dev/null || break
    [ "$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8888/)" = 200 ] && break
  done
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    pid=
    [ "$status" -eq 1 ] && return 2
    echo "FAILED - it ended with status $status after writing to the closed console"
    return 1
  fi
  code=$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8888/api/stats)
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=
  [ "$code" = 200 ] || { echo "FAILED - /api/stats answered $code"; return 1; }
  first=$(cat "$work/first")
  [ "$first" = "🚀 Velkaro工具启动中..." ] || { echo "FAILED - the reader got: $first"; return 1; }
  echo "ok - it keeps serving /api/stats after writing to the closed console"
  return 0
}

for _ in 1 2 3; do
  attempt
  result=$?
  [ "$result" -ne 2 ] && exit "$result"
  echo "# another program took port 8888 first; again"
done
echo "FAILED - port 8888 was taken at every attempt"
exit 1
