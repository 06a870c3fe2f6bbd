#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the flows and the
# other tests in a normal build, the unit tests with AddressSanitizer and
# UBSan (and the board's under its emulator),
# then the end-to-end tests that run across threads with ThreadSanitizer,
# then each fuzz target for a short while (FUZZ_SECONDS, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on processes, pseudo-terminals and sockets: twice as many
# as there are cores keep the cores busy.
testjobs=$((jobs * 2))
# A flow spends most of its time waiting on its programs and their timers
# (on two CPUs: 380 s at 4 flows side by side, 206 s at 8, 160 s at 12), so
# the flows run six to a core, at most 32 at once.
flowjobs=$((jobs * 6))
[ "$flowjobs" -le 32 ] || flowjobs=32
stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; STAGE_START=$(date +%s); }
done_stage() { echo "--- took $(( $(date +%s) - STAGE_START )) s"; }

stage "dependencies"; bash scripts/deps.sh; done_stage

# The four builds below (gcc, armel, clang ASan + UBSan, clang TSan) must all
# stay in the compiler cache for the next run to build in minutes: ccache's
# default of 5 GB holds about three of them, so each run evicted the first.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"

# No debug information in these builds (a developer's own build keeps it),
# line tables alone in the sanitizers' for their stack traces: it cost a
# fifth of the compile time and most of the link time.
# The unit test programs are left out of this build: the sanitizer build
# below runs every one of them, and the board's emulator those of the board
# (they were half of this build's compile time). The programs, the flows and
# the unit tests that only this build can run (the power cut's) stay.
stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREGISTER_DEBUG_INFO=OFF -DREGISTER_UNIT_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"
done_stage

# A build that runs beside the stages after it, at the lowest priority and
# in a process group of its own ($1: its log's name in build/, then the
# command): those stages wait on their programs' timers most of the time and
# the build takes only what they leave of the processors. Its log is shown
# when it is joined.
beside_pid=""
beside_log=""
beside() {
  beside_log="$PWD/build/$1.log"; shift
  set -m
  nice -n 19 "$@" </dev/null >"$beside_log" 2>&1 &
  beside_pid=$!
  set +m
}
join_beside() {
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  cat "$beside_log"
  [ "$status" = 0 ] || { echo "failed: $beside_log" >&2; exit 1; }
}
trap '[ -z "$beside_pid" ] || kill -- "-$beside_pid" 2>/dev/null || true' EXIT

# The board's processor: 32-bit ARM (armel), unit tests under qemu-arm. Only
# what runs on the board (not the simulators' tests nor the end-to-end
# flows). REGISTER_CI_BOARD=0 leaves it out of a local run. Its build (810 s
# of a two-core machine on its own) runs beside the flows and the benchmarks.
board=${REGISTER_CI_BOARD:-1}
[ "$board" != 1 ] || beside board-build env CROSS_SUBSET=board CROSS_DEBUG_INFO=OFF CROSS_STEP=build bash scripts/cross.sh

# The flows and the other tests through CTest, a process each; the unit
# tests left in this build a program at a time in shards side by side
# (scripts/unit_programs.py): a process per unit test cost a third of their
# time.
stage "tests"
ctest --test-dir build --output-on-failure -j"$flowjobs" --timeout 300 -LE unit
python3 scripts/unit_programs.py --build build --label unit --jobs "$testjobs" --timeout 600
done_stage

# The benchmarks keep building and running; no figure is judged here.
stage "benchmarks (short)"
bash scripts/bench.sh --short
done_stage

if [ "$board" = 1 ]; then
  stage "board build (armel), what is left of it, and its unit tests under emulation"
  join_beside
  CROSS_SUBSET=board CROSS_DEBUG_INFO=OFF CROSS_STEP=test bash scripts/cross.sh
  done_stage
fi

# The sanitizer build is clang's: every library with ASan + UBSan and the
# coverage the fuzz targets need, so one build serves both.
stage "sanitizer build (clang, ASan + UBSan, fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DREGISTER_FUZZ=ON -DREGISTER_DEBUG_INFO=LINES >/dev/null
cmake --build build-fuzz -j"$jobs"
done_stage

stage "sanitizer unit tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  python3 scripts/unit_programs.py --build build-fuzz --label unit --jobs "$testjobs" --timeout 600
done_stage

# ThreadSanitizer: the core and the simulators built with it run the flows
# whose threads share state (the OFD link and relay, the RS-232 reader and
# the main thread's replies, TCP ENQ, the storage exchange queue in a working
# day and under a hung module, an OFD server at fault). Any report of a child
# process fails the stage; the build compiles only these flows' files
# (tests/e2e/CMakeLists.txt lists them). One flow per core:
# the instrumented programs are several times slower.
stage "thread sanitizer build (clang, TSan)"
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREGISTER_TSAN=ON -DREGISTER_DEBUG_INFO=LINES >/dev/null
cmake --build build-tsan -j"$jobs" --target e2e_tests
done_stage

stage "thread sanitizer flows"
tsan_reports="$PWD/build-tsan/tsan-reports"
rm -rf "$tsan_reports" && mkdir -p "$tsan_reports"
TSAN_OPTIONS="log_path=$tsan_reports/report second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 \
  -R '(^|/)((OfdFlow[A-Za-z]*|OfdRefusedReceipts|OfdServerFaults|FnFaults|FnInfoRelay|SerialCore|WorkingDay|VarnoThreads)\.|InfoCore\.SpeedCommand|Fiscore\.EnqOverTcp|VarnoSale\.FirstLoginSellsAFreePriceLineAndAFoundGoodForCash)'
if compgen -G "$tsan_reports/report*" >/dev/null; then
  cat "$tsan_reports"/report*
  echo "ThreadSanitizer reported the above" >&2
  exit 1
fi
done_stage

# Each target's seed corpus must still reach its parser before it is fuzzed.
stage "fuzzing"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz_reach
FUZZ_BUILD_DIR="$PWD/build-fuzz" bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
done_stage
