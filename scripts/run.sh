#!/usr/bin/env bash
# Runs the register on this machine: builds what is missing, lays out a fresh
# root, starts the simulators of the outside parties and the fiscal core, and
# drives the core through its command protocol.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

# Tools that would change this machine (hwclock) resolve to stand-ins.
export PATH="$PWD/platform/tests/hostguard:$PATH"
ROOT=$(mktemp -d /tmp/register.XXXXXX)
export REGISTER_ROOT="$ROOT"
export FISCORE_PORT=${FISCORE_PORT:-50003}
export FISCORE_AGENT_PORT=${FISCORE_AGENT_PORT:-50004}
mkdir -p "$ROOT/dev" "$ROOT/sys/class/gpio"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -x build/bin/fnsim ]; then
  build/bin/fnsim --socket "$ROOT/dev/i2c-0" --state "$ROOT/fnsim.state" >"$ROOT/fnsim.log" 2>&1 &
  pids+=($!)
fi
if [ -x build/bin/printsim ]; then
  build/bin/printsim --device "$ROOT/dev/ttyS10" --out "$ROOT/paper" >"$ROOT/printsim.log" 2>&1 &
  pids+=($!)
fi
sleep 0.5
(cd "$ROOT" && exec "$OLDPWD/build/bin/fiscore" -d >"$ROOT/fiscore.out" 2>&1) &
pids+=($!)

fc() { build/bin/fcctl -t 20000 "$@"; }
echo "register root: $ROOT"
echo "--- fiscal core reply to a no-operation command (65):"
fc 65
echo "--- the core's log:"
tail -n 5 "$ROOT/mordix.log"
