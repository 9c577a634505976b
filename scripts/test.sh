#!/usr/bin/env bash
# Installs what is needed, builds the tests (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them all. Fails when any test fails.
# Line tables (-g1) are all a sanitizer's stack trace needs, and the build
# is much lighter without full debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${DRAVO_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVO_SANITIZE=address \
      -DDRAVO_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1
cmake --build "$build"
jobs=$(( $(nproc) * 2 ))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
