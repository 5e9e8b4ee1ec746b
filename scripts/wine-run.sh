#!/usr/bin/env bash
# Runs a Windows program under Wine with the build's own prefix (WINEPREFIX set by the caller,
# or build-win/wineprefix beside this script's project).
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-win/wineprefix}
# Into a pipe (ctest's, for one), the output goes through files: a console host Wine starts
# beside the program can outlive it holding what it inherited, and the reader waits for the pipe
# to close (once for four minutes, until the host was killed). Elsewhere the program is this
# process, so that its callers can stop it by PID.
if [ ! -p /dev/stdout ] && [ ! -p /dev/stderr ]; then
  exec wine "$@"
fi
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
status=0
wine "$@" >"$output/out" 2>"$output/err" || status=$?
cat "$output/out"
cat "$output/err" >&2
exit "$status"
