#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing, and says which.
# Usage: scripts/install-deps.sh build|test|windows|bench
set -euo pipefail

build_packages=(g++ cmake ninja-build make libboost1.81-dev libssl-dev libcrypt-dev zlib1g-dev)
test_packages=(libgtest-dev libgmock-dev googletest curl python3 prometheus prometheus-node-exporter chromium
               fonts-noto-cjk fonts-noto-color-emoji clang-16 libclang-rt-16-dev strace iproute2 lintian
               openssl apache2-utils golang-github-prometheus-exporter-toolkit-dev)
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64)
bench_packages=(python3 wrk nginx-light prometheus-node-exporter binutils glances python3-bottle procps)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}") ;;
  windows) wanted=("${build_packages[@]}" "${windows_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 build|test|windows|bench" >&2; exit 2 ;;
esac

# Node.js may come from elsewhere than Debian; only a missing one is installed from Debian.
if [ "${1:-build}" = test ] && ! { command -v node && command -v npm; } >/dev/null; then
  wanted+=(nodejs npm)
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
