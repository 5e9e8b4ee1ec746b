#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: one prepared prefix per build folder, and one
# wineserver kept alive for the whole run (without it ctest crawls or hangs).
set -euo pipefail
build=${1:-build-win}
export WINEDEBUG=-all
# Tests that meet what Wine lacks (and Windows has) say so instead of failing; Wine passes the
# environment on to the programs it runs.
export VELKARO_UNDER_WINE=1
export WINEPREFIX=$(realpath "$build")/wineprefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: preparing the Wine prefix (about 15 s, once per build folder)"
  wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  wine winecfg -v win10 >/dev/null 2>&1 # the default prefix reports Windows 7
  "$wineserver" -w
fi
# The server must not hold any test's output pipe (ctest would wait for it to close), and it must
# be up before the first test starts, or that test's process would start its own.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true # already running for this prefix is fine
trap '"$wineserver" -k 2>/dev/null || true' EXIT
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j 2
