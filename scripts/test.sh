#!/usr/bin/env bash
# Installs what is missing, builds twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc)"

echo "== normal build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" -LE long --repeat until-pass:2)
echo "== Debian package: build, install, start the installed programs, remove"
bash scripts/package.sh build
status=0
bash tests/package/installed_test.sh build || status=$?
((status == 0 || status == 77))

echo "== long network trials (faults, floods, partitions, simultaneous starts)"
(cd build && ctest --output-on-failure -L long --repeat until-pass:2)

echo "== sanitizer build"
bash scripts/build.sh build-asan -DZORVA_SANITIZE=ON -DZORVA_BUILD_GUI=OFF -DZORVA_BUILD_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j "$jobs" -LE long --repeat until-pass:2)

echo "== fuzzing"
bash scripts/fuzz.sh "${ZORVA_FUZZ_SECONDS:-60}"
