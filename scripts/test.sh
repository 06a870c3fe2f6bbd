#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# normal build, once with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; STAGE_START=$(date +%s); }
done_stage() { echo "--- took $(( $(date +%s) - STAGE_START )) s"; }

stage "dependencies"; bash scripts/deps.sh; done_stage

stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
done_stage

stage "tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
done_stage

stage "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DREGISTER_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
done_stage

stage "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
done_stage
