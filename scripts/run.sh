#!/usr/bin/env bash
# Runs a working day of the register on this machine: builds what is
# missing, lays out a fresh root, starts the fiscal storage, printer and OFD
# simulators and the fiscal core, formats the register by its serial number
# and hands over to fcday, which drives the day through the command protocol
# (registration, shift, receipts, return, withdrawal, correction, X and Z
# reports) and waits for the OFD's acknowledgements. The printer simulator
# keeps every document as text and as a picture of the paper.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '=== %s (%s)\n' "$1" "$(date +%T)"; }
step "packages"
bash scripts/deps.sh build
step "configure"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the day runs: the tests are built by scripts/test.sh. The build
# tool's progress lines show that it is working.
step "build: fiscore, simulators, client tools"
start=$(date +%s)
cmake --build build -j"$(nproc)" --target fiscore fnsim printsim ofdsim fcctl fcday
echo "--- built in $(( $(date +%s) - start )) s"
step "the register"

# Tools that would change this machine (hwclock) resolve to stand-ins.
export PATH="$PWD/platform/tests/hostguard:$PATH"
ROOT=$(mktemp -d /tmp/register.XXXXXX)
export REGISTER_ROOT="$ROOT"
export FISCORE_PORT=${FISCORE_PORT:-50003}
export FISCORE_AGENT_PORT=${FISCORE_AGENT_PORT:-50004}
mkdir -p "$ROOT/dev" "$ROOT/sys/class/gpio"
BIN="$PWD/build/bin"
pids=()
core=""
cleanup() {
  [ -n "$core" ] && kill "$core" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$BIN/fnsim" --root "$ROOT" >"$ROOT/fnsim.log" 2>&1 &
pids+=($!)
"$BIN/printsim" --root "$ROOT" >"$ROOT/printsim.log" 2>&1 &
pids+=($!)
mkdir -p "$ROOT/ofd"
"$BIN/ofdsim" --port 0 --dir "$ROOT/ofd" >"$ROOT/ofdsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$ROOT/dev/i2c-0" ] && [ -e "$ROOT/dev/ttyS10" ] && [ -s "$ROOT/ofd/port" ] && break; sleep 0.05; done

start_core() {
  (cd "$ROOT" && exec "$BIN/fiscore" >"$ROOT/fiscore.out" 2>&1) &
  core=$!
  for _ in $(seq 200); do grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null && return; sleep 0.05; done
  echo "fiscore did not start; see $ROOT/mordix.log" >&2
  exit 1
}
stop_core() { kill "$core"; wait "$core" 2>/dev/null || true; core=""; rm -f "$ROOT/mordix.log"; }
fc() {
  local out
  out=$("$BIN/fcctl" -t 20000 "$@") || { echo "command $1 failed: $out" >&2; exit 1; }
  echo "$out"
}

D=$(date +%d%m%y); T=$(date +%H%M%S)
echo "register root: $ROOT"
start_core
echo "--- serial number (formats the state records)"
fc 90 "$D" "$T" 00100000012345 >/dev/null
stop_core
start_core
echo "--- the working day"
if ! "$BIN/fcday" 127.0.0.1 "$(cat "$ROOT/ofd/port")"; then
  echo "the day stopped; the core's log: $ROOT/mordix.log" >&2
  exit 1
fi
sleep 1.5   # the printer simulator ends a document when the paper stops
stop_core
kill "${pids[1]}" 2>/dev/null || true
wait "${pids[1]}" 2>/dev/null || true
# The paper after the cut already carries the next document's header.
last=$(grep -l "КАССОВЫЙ ЧЕК" "$ROOT"/paper/*.txt | sort | head -n 1)
echo "--- the first receipt as printed ($last):"
cat "$last"
echo "--- every printed document, as text and as a picture: $ROOT/paper/"
ls "$ROOT"/paper/*.png | sed 's/^/  /'
