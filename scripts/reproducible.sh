#!/usr/bin/env bash
# Builds the current commit twice, in two folders of different names and without any compiler
# cache, and compares velkaro, the .deb, velkaro.exe and the Windows zip byte for byte.
# Usage: scripts/reproducible.sh [work-folder]    (make reproducible; JOBS sets the parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build-reproducible}")
jobs=${JOBS:-2}
commit=$(git rev-parse --short HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
export CCACHE_DISABLE=1
umask 022 # CPack makes the packages' folders under it

rm -rf "$work"
copies=(first second-copy)
for copy in "${copies[@]}"; do
  source=$work/$copy/velkaro
  echo "reproducible: building $commit in $source"
  mkdir -p "$source"
  git archive HEAD | tar -x -C "$source"
  cmake -S "$source" -B "$source/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_TESTS=OFF >/dev/null
  cmake --build "$source/build" -j "$jobs" >/dev/null
  (cd "$source/build" && cpack -G DEB >/dev/null)
  cmake -S "$source" -B "$source/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVELKARO_TESTS=OFF >/dev/null
  cmake --build "$source/build-win" -j "$jobs" >/dev/null
  (cd "$source/build-win" && TZ=UTC cpack -G ZIP >/dev/null) # a zip entry's date is local time
done

echo "reproducible: $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"
differ=0
for output in build/velkaro build/velkaro_*_amd64.deb build-win/velkaro.exe build-win/velkaro-*-windows-x86_64.zip; do
  files=()
  for copy in "${copies[@]}"; do
    # shellcheck disable=SC2206 # the pattern names exactly one file
    match=($work/$copy/velkaro/$output)
    files+=("${match[0]}")
  done
  sum=$(sha256sum "${files[0]}" | cut -d' ' -f1)
  if cmp -s "${files[0]}" "${files[1]}"; then
    printf 'identical  %s  %s (%s bytes)\n' "$sum" "${files[0]#"$work/${copies[0]}/velkaro/"}" "$(stat -c %s "${files[0]}")"
  else
    printf 'DIFFERENT  %s\n' "${files[0]#"$work/${copies[0]}/velkaro/"}"
    cmp "${files[0]}" "${files[1]}" || true
    differ=1
  fi
done
exit "$differ"
