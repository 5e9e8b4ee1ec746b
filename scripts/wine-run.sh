#!/usr/bin/env bash
# Runs a Windows program under Wine with the build's own prefix (WINEPREFIX set by the caller,
# or build-win/wineprefix beside this script's project).
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-win/wineprefix}
exec wine "$@"
