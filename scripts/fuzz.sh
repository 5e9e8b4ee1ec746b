#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for the given seconds, starting from
# the seed corpus in fuzz/corpus/ (new inputs it finds stay in the build folder), with the target's
# dictionary in fuzz/ where it has one.
# Usage: scripts/fuzz.sh SECONDS [BUILD_DIR]
set -euo pipefail
seconds=${1:-10}
build=${2:-build-fuzz}
cd "$(dirname "$0")/.."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_C_COMPILER=clang-16 -DVELKARO_FUZZ=ON -DVELKARO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_request fuzz_range fuzz_path fuzz_json_string fuzz_proc_parsers \
  fuzz_web_config fuzz_authorization
status=0
for name in request range path json_string proc_parsers web_config authorization; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/findings/$name"
  log="$build/fuzz_$name.log"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  if "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       "${dict[@]}" -artifact_prefix="$build/findings/$name/" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}') executions, no finding"
  else
    echo "fuzz $name: FINDING, see $log and $build/findings/$name/"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
