# shellcheck shell=bash
# Sourced by run.sh and day.sh: the programs, ports, bounded waits and
# simulators. Uses $BIN and appends the ids of the simulators it starts to pids.

# The programs of a run: those in $REGISTER_BIN as they are (the tests
# build them), or, after the packages the build needs, the targets $2...
# built here ($1 says what they are). Only what the run uses: the tests are
# built by scripts/test.sh. Sets BIN and SHARE.
programs() {
  local what=$1 start
  shift
  if [ -n "${REGISTER_BIN:-}" ]; then
    BIN=$REGISTER_BIN
    SHARE=${REGISTER_SHARE:-$BIN/../share/dispgfx}
    return 0
  fi
  step "packages"
  bash scripts/deps.sh build
  step "configure"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # The build tool's progress lines show that it is working.
  step "build: $what"
  start=$(date +%s)
  cmake --build build -j"$(nproc)" --target "$@"
  echo "--- built in $(($(date +%s) - start)) s"
  BIN="$PWD/build/bin"
  SHARE="$PWD/build/share/dispgfx"
}
# Stops the programs whose ids are given (empty ones passed over), then the
# simulators started.
stop_run() {
  local p
  for p in "$@" "${pids[@]}"; do
    if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi
  done
}
# The GPIO files the programs write as on the board under the root $1: the
# export file, the core's two state lights and the main program's beeper.
gpio_files() {
  local line
  mkdir -p "$1/sys/class/gpio"
  : >"$1/sys/class/gpio/export"
  for line in 96 97 205; do
    mkdir -p "$1/sys/class/gpio/gpio$line"
    : >"$1/sys/class/gpio/gpio$line/direction"
    : >"$1/sys/class/gpio/gpio$line/value"
  done
}
# Whether something listens on 127.0.0.1:$1.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# A port not in use: the kernel's choice for a socket bound to port 0.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# NAME: the port given in the environment, which must be free, or a free one.
pick_port() {
  local name=$1 what=$2 p
  p=${!name:-}
  if [ -n "$p" ]; then
    if port_taken "$p"; then
      echo "FAILED at step 'ports': port $p ($name, $what) is already taken by another program" >&2
      exit 1
    fi
  else
    p=$(free_port)
  fi
  export "$name=$p"
}

# Waits up to $2 tenths (wait_until) or twentieths (wait_until_fast) of a
# second for the test $1 (a shell function name).
wait_until() { local i; for ((i = 0; i < $2; i++)); do "$1" && return 0; sleep 0.1; done; "$1"; }
wait_until_fast() { local i; for ((i = 0; i < $2; i++)); do "$1" && return 0; sleep 0.05; done; "$1"; }
# Whether the child $1 runs (an ended child stays a zombie until waited for).
running() { local state; read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" && [ "$state" != Z ]; }
# Starts a simulator: NAME LOG READY-TEST ARGS... A simulator that ends
# before it is ready fails at once.
ready_or_ended() { "$ready" || ! running "$sim"; }
start_sim() {
  local name=$1 log=$2 ready=$3 sim
  shift 3
  "$BIN/$name" "$@" >"$log" 2>&1 &
  pids+=($!)
  sim=$!
  if ! wait_until ready_or_ended 50 || ! "$ready"; then
    echo "FAILED at step 'simulators': $name did not start; its log: $log" >&2
    tail -n 5 "$log" >&2 || true
    exit 1
  fi
}
