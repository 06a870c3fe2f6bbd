#!/usr/bin/env bash
# Benchmarks of the fiscal core against its simulators (not run by the tests):
# the round trip of a one-field command, the main program's benchmarks
# (main/bench: the client library against the core and against a fake core),
# and N whole sale receipts with the printer output going to a text file
# (fiscore -d), the drawing layer's full-screen redraw and the display
# library's running progress bar and whole screens through its colour display.
#   bash scripts/bench.sh [receipts]
#   bash scripts/bench.sh --short     a few rounds of each, so CI keeps them running
set -euo pipefail
cd "$(dirname "$0")/.."
SHORT=0
if [ "${1:-}" = "--short" ]; then SHORT=1; shift; fi
if [ "$SHORT" = 1 ]; then N=${1:-5}; ROUNDS=50; MIN_TIME=0.01; else N=${1:-200}; ROUNDS=500; MIN_TIME=0.5; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
export PATH="$PWD/platform/tests/hostguard:$PATH"
ROOT=$(mktemp -d /tmp/register-bench.XXXXXX)
export REGISTER_ROOT="$ROOT" FISCORE_PORT=${FISCORE_PORT:-51003} FISCORE_AGENT_PORT=${FISCORE_AGENT_PORT:-51004}
BIN="$PWD/build/bin"
core=""; fn=""
cleanup() { [ -n "$core" ] && kill "$core" 2>/dev/null; [ -n "$fn" ] && kill "$fn" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
mkdir -p "$ROOT/dev"
"$BIN/fnsim" --root "$ROOT" >"$ROOT/fnsim.log" 2>&1 & fn=$!
for _ in $(seq 100); do [ -e "$ROOT/dev/i2c-0" ] && break; sleep 0.05; done
start_core() {
  (cd "$ROOT" && exec "$BIN/fiscore" -d >"$ROOT/fiscore.out" 2>&1) & core=$!
  for _ in $(seq 200); do grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null && return; sleep 0.05; done
  echo "fiscore did not start" >&2; exit 1
}
D=$(date +%d%m%y); T=$(date +%H%M%S)
start_core
"$BIN/fcctl" 90 "$D" "$T" 00100000012345 >/dev/null
kill "$core"; wait "$core" 2>/dev/null || true; rm -f "$ROOT/mordix.log"
start_core
"$BIN/fcctl" 10 "$D" "$T" >/dev/null
"$BIN/fcctl" 23 "Иванов" >/dev/null
echo "round trip of a no-operation command:"
"$BIN/fcbench" -n "$ROUNDS"
if [ -x "$BIN/varno_bench" ]; then
  echo "main program: the client library (median of 3 runs):"
  "$BIN/varno_bench" --benchmark_min_time="$MIN_TIME" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
fi
echo "whole receipts (printing to a text file):"
"$BIN/fcbench" -r -n "$N" -P "$core"

# ---- drawing layer (platform/gfx/bench): a full-screen redraw ----
# GFX_BENCH_SHORT=1 for the short run that CI makes (no figure asserted).
echo "drawing layer, full-screen redraw:"
"$BIN/gfx_bench" "$PWD/platform/gfx/tests/data/icon48.png" ${GFX_BENCH_SHORT:+--short}

# ---- display library (libdispgfx/bench): a running progress bar's CPU ----
echo "display library, progress bar:"
"$BIN/dispgfx_bench" $([ "$SHORT" = 1 ] && echo --short)

# ---- display library (libdispgfx/bench): whole screens through the colour display ----
echo "display library, whole screens:"
"$BIN/dispgfx_screens_bench" $([ "$SHORT" = 1 ] && echo --short)
# ---- FN simulator at scale and the printer port (issue 23: printer link, fnsim) ----
# fnsim's CPU per sale receipt (with its trip to the OFD) once its archive
# holds 100 and 10,000 documents, and the ratio; the short run uses 20 and 200.
echo "FN simulator, CPU per receipt as its archive grows:"
if [ "$SHORT" = 1 ]; then
  "$BIN/fnsim_bench" --at 20 --at 200 --window 10 2>/dev/null
else
  "$BIN/fnsim_bench" --at 100 --at 10000 --window 100 2>/dev/null
fi
# System calls on the printer port per receipt, the core printing to the
# printer simulator (long run only, with strace).
if [ "$SHORT" = 0 ] && command -v strace >/dev/null; then
  PN=20
  kill "$core"; wait "$core" 2>/dev/null || true; core=""
  "$BIN/printsim" --root "$ROOT" >"$ROOT/printsim.out" 2>&1 & printer=$!
  trap 'kill "$printer" 2>/dev/null || true; cleanup' EXIT
  for _ in $(seq 100); do [ -e "$ROOT/dev/ttyS10" ] && break; sleep 0.05; done
  rm -f "$ROOT/mordix.log"
  (cd "$ROOT" && exec "$BIN/fiscore" >"$ROOT/fiscore.out" 2>&1) & core=$!
  for _ in $(seq 200); do grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null && break; sleep 0.05; done
  pts=$(readlink -f "$ROOT/dev/ttyS10")
  "$BIN/fcctl" 10 "$(date +%d%m%y)" "$(date +%H%M%S)" >/dev/null
  "$BIN/fcbench" -r -n 2 >/dev/null
  strace -f -y -qq -o "$ROOT/strace.out" -p "$core" & tracer=$!
  sleep 1
  echo "whole receipts (printing to the printer simulator, under strace):"
  "$BIN/fcbench" -r -n "$PN"
  kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
  calls=$(grep -c -F "$pts" "$ROOT/strace.out" || true)
  echo "printer port system calls per receipt: $((calls / PN))"
  kill "$printer" 2>/dev/null; wait "$printer" 2>/dev/null || true
fi
