#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs each one for
# a bounded time on its seed corpus in tests/fuzz/corpus/. A finding fails the run and
# leaves its input in build-fuzz/findings/.
#   bash scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DZORVA_BUILD_FUZZ=ON -DZORVA_BUILD_GUI=OFF \
  -DZORVA_BUILD_BENCH=OFF >/dev/null
targets=()
for src in tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build build-fuzz --target "${targets[@]}"
mkdir -p build-fuzz/findings
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  echo "== $t for ${seconds}s"
  rc=0
  ./build-fuzz/tests/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/findings/"$name"- -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$name" >build-fuzz/"$t".log 2>&1 || rc=$?
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|==[0-9]+==)" build-fuzz/"$t".log || true
  if ((rc != 0)) || ls build-fuzz/findings/"$name"-* >/dev/null 2>&1; then
    tail -40 build-fuzz/"$t".log
    echo "finding in $t (exit $rc): $(ls build-fuzz/findings/"$name"-* 2>/dev/null)"
    exit 1
  fi
done
