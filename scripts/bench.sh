#!/usr/bin/env bash
# Benchmarks of the fiscal core against its simulators (not run by the tests):
# the round trip of a one-field command, the main program's benchmarks
# (main/bench: the client library against the core and against a fake core),
# and N whole sale receipts with the printer output going to a text file
# (fiscore -d), the drawing layer's full-screen redraw and the display
# library's running progress bar and whole screens through its colour display.
# Last, a running Varno: key to screen on its main menu, and a sale as a
# cashier makes it (50 receipts, 3 in the short run).
#   bash scripts/bench.sh [receipts]
#   bash scripts/bench.sh --short     a few rounds of each, so CI keeps them running
set -euo pipefail
cd "$(dirname "$0")/.."
SHORT=0
if [ "${1:-}" = "--short" ]; then SHORT=1; shift; fi
if [ "$SHORT" = 1 ]; then N=${1:-5}; ROUNDS=50; MIN_TIME=0.01; else N=${1:-200}; ROUNDS=500; MIN_TIME=0.5; fi
# The long run counts instructions with callgrind (valgrind).
[ "$SHORT" = 1 ] || bash scripts/deps.sh bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs the blocks below run (BENCH_JOBS: the build's jobs).
cmake --build build -j"${BENCH_JOBS:-$(nproc)}" --target fiscore fnsim printsim ofdsim fcctl fcday fcbench \
  fcecho statbench iocount varno_bench varno_bench_stores Varno vtclient keypress gfx_bench dispgfx_bench \
  dispgfx_screens_bench fnsim_bench dispgfx_ico cabsim varnoprep cardlink_bench cardlink_tls_bench bankterm_bench briselsim paxsim regclock \
  dispsim scansim fbshot bankhostsim scalesim smssim modemsim utmsim >/dev/null
export PATH="$PWD/platform/tests/hostguard:$PATH"
ROOT=$(mktemp -d /tmp/register-bench.XXXXXX)
# The root goes with the run (BENCH_KEEP_ROOT=1 keeps it for a look).
remove_root() { [ -n "${BENCH_KEEP_ROOT:-}" ] || rm -rf "$ROOT"; }
# The ports lie below the kernel's range for outgoing connections
# (32768-60999): a port in it can be held by any client's connection, the
# benchmark's own included, and the echo or a Varno then cannot bind it.
# FISCORE_PORT given, the agent port follows it (two runs side by side).
export FISCORE_PORT=${FISCORE_PORT:-24003}
export REGISTER_ROOT="$ROOT" FISCORE_AGENT_PORT=${FISCORE_AGENT_PORT:-$((FISCORE_PORT + 1))}
BIN="$PWD/build/bin"
# A root laid out for Varno (framebuffer, icons, keyboard font) with fnsim,
# printsim and fiscore running on core port $2, the core given its serial
# number and, with $4 = registered, registered with the OFD simulator
# running: the blocks below run their register in it. The pids go to the
# array named $3, the core's also to BENCH_CORE_PID; 1 when the core does
# not start or is not registered.
start_bench_register() {
  local R=$1 fp=$2 kp
  local -n started=$3
  mkdir -p "$R/dev" "$R/run" "$R/var" "$R/Varno" "$R/ofd"
  head -c $((960 * 272)) /dev/zero >"$R/dev/fb0"
  cp -r "$PWD/build/share/dispgfx/ico" "$R/Varno/ico"
  cp "$PWD/build/share/dispgfx/keyrus.fnt" "$R/Varno/"
  # A register that ran before: the start-up keeps its clock and zone.
  echo 1700000000 >"$R/Varno/timestamp"
  export REGISTER_ROOT="$R" FISCORE_PORT="$fp" FISCORE_AGENT_PORT=$((fp + 1))
  # A produced register (its UUID): a new one would stop at the factory mode.
  (cd "$R/Varno" && "$BIN/varnoprep" --plant 0000012345 >/dev/null) || return 1
  "$BIN/fnsim" --root "$R" >"$R/fnsim.log" 2>&1 & started+=($!)
  "$BIN/printsim" --root "$R" >"$R/printsim.log" 2>&1 & started+=($!)
  for _ in $(seq 100); do [ -e "$R/dev/i2c-0" ] && [ -e "$R/dev/ttyS10" ] && break; sleep 0.05; done
  bench_core() {
    (cd "$R" && exec "$BIN/fiscore" >"$R/fiscore.out" 2>&1) & kp=$!
    for _ in $(seq 400); do grep -q "All Inited OK" "$R/mordix.log" 2>/dev/null && return 0; sleep 0.05; done
    return 1
  }
  bench_core || { started+=("$kp"); return 1; }
  "$BIN/fcctl" 90 "$(date +%d%m%y)" "$(date +%H%M%S)" 00100000012345 >/dev/null || true
  kill "$kp"; wait "$kp" 2>/dev/null || true; rm -f "$R/mordix.log"
  if [ "${4:-}" = registered ]; then
    "$BIN/ofdsim" --port 0 --dir "$R/ofd" >"$R/ofdsim.out" 2>&1 & started+=($!)
    for _ in $(seq 100); do [ -s "$R/ofd/port" ] && break; sleep 0.05; done
    REGISTER_TICKS=jump bench_core || { started+=("$kp"); return 1; }
    register_core "$R" || { started+=("$kp"); return 1; }
    # The core measured runs on the clock alone.
    kill "$kp"; wait "$kp" 2>/dev/null || true; rm -f "$R/mordix.log"
  fi
  bench_core || { started+=("$kp"); return 1; }
  started+=("$kp"); BENCH_CORE_PID=$kp
}
# Registers the core running in root $1, whose OFD simulator has written its
# port to $1/ofd/port, through the protocol as scripts/run.sh does: start of
# work, the OFD server's address, the registration (fcday -r). A core started
# with REGISTER_TICKS=jump passes its pauses of the registration (about 12 s)
# by jumps of its ticks, once its log has been still for a fifth of a second
# (it then waits on a timer, not on a peer), as scripts/run.sh does.
register_core() {
  local reg size=-1 still=0 now
  "$BIN/fcday" -r 127.0.0.1 "$(cat "$1/ofd/port")" >"$1/fcday.out" 2>&1 & reg=$!
  while kill -0 "$reg" 2>/dev/null; do
    sleep 0.05
    now=$(stat -c %s "$1/mordix.log" 2>/dev/null || echo 0)
    if [ "$now" != "$size" ]; then
      size=$now; still=0
    elif [ $((++still)) -ge 4 ]; then
      "$BIN/regclock" --root "$1" --jump 6 >/dev/null; still=0
    fi
  done
  wait "$reg"
}
# Stops the programs of the array named $1 and removes the root $2.
stop_bench_register() {
  local -n running=$1
  for p in "${running[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${running[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$2"; running=()
}

# A running Varno -t with fiscore, fnsim and printsim, the core registered
# with the OFD simulator running ($1 = registered) or not (unregistered), its
# shift open, the code entry on (free-price sale off) and one good in
# goodsDb.db. First nothing happens for a while on the sale screen: Varno's
# CPU per second, by thread, and the core's with Varno connected. For each
# receipt the 13 digits of the good's code are typed with the keyboard
# stand-in (keypress; the test server's runner pauses 500 ms after each
# task), each once the screen of the last has come on 3426; then Enter, cash
# (entry 1), 200 and Enter, and the change screen's Enter. Figures: Varno's
# CPU time per receipt (utime + stime from /proc) and, per code, the last
# digit's KEY event to the "salesListScreen" event (the goods look-up and
# the redraw). Printed beside the targets and the board (about fifty times
# slower for Varno, thirty for the core); never judged. A step that does not
# come prints "skipped". $2: the receipts (3 in the short run, else 50).
# With $1 = card the registered register pays each receipt "cashless" on
# the PAX pinpad (TERMINAL_MODE 3, paxsim on dev/ttyPos0 approving at once,
# no WAIT packets, the reply whole): Enter on the card screen, the slip's
# two copies and the receipt printed; Varno runs with REGISTER_TICKS=jump
# and the bridge's 10-s pause after each operation is jumped with regclock
# before the card screen's Enter.
sale_bench() {
  local R n tp ep kp fp vp idle_s mode=$1
  R=$(mktemp -d /tmp/register-sale.XXXXXX)
  n=${2:-$([ "$SHORT" = 1 ] && echo 3 || echo 50)}
  idle_s=$([ "$SHORT" = 1 ] && echo 3 || echo 10)
  # Each mode its own ports: the last one's may not be free yet.
  tp=$((FISCORE_PORT + 41)); ep=$((FISCORE_PORT + 42)); fp=$((FISCORE_PORT + 43))
  [ "$mode" = unregistered ] && { tp=$((tp + 3)); ep=$((ep + 3)); fp=$((fp + 3)); }
  [ "$mode" = card ] && { tp=$((tp + 6)); ep=$((ep + 6)); fp=$((fp + 6)); }
  SALE_PIDS=(); SALE_ROOT="$R"
  sale_cleanup() { stop_bench_register SALE_PIDS "$SALE_ROOT"; }
  trap 'sale_cleanup; key_cleanup; speed_cleanup' EXIT
  start_bench_register "$R" "$fp" SALE_PIDS "$([ "$mode" = card ] && echo registered || echo "$mode")" ||
    { echo "  sale ($mode): skipped (fiscore did not start or was not registered)"; sale_cleanup; return; }
  kp=$BENCH_CORE_PID
  "$BIN/fcctl" 10 "$(date +%d%m%y)" "$(date +%H%M%S)" >/dev/null || true
  "$BIN/fcctl" 23 "Иванов" >/dev/null || true
  "$BIN/varno_bench_stores" 4600000000017 || { echo "  sale ($mode): skipped (the stores were not made)"; sale_cleanup; return; }
  local ticks=""
  if [ "$mode" = card ]; then
    python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("UPDATE CONFIG SET TERMINAL_MODE=3"); c.commit()' \
      "$R/Varno/configDb.db" || { echo "  sale ($mode): skipped (the terminal mode was not stored)"; sale_cleanup; return; }
    "$BIN/paxsim" --root "$R" --dev ttyPos0 --wait 0 --parts 1 >"$R/paxsim.out" 2>&1 & SALE_PIDS+=($!)
    for _ in $(seq 100); do [ -e "$R/dev/ttyPos0" ] && break; sleep 0.05; done
    ticks=jump
  fi
  (cd "$R/Varno" && REGISTER_TICKS=$ticks VARNO_TEST_PORT=$tp VARNO_EVENTS_PORT=$ep exec "$BIN/Varno" -t \
    >"$R/varno.out" 2>&1) &
  vp=$!; SALE_PIDS+=("$vp")
  "$BIN/vtclient" --port "$tp" --events-port "$ep" --timeout $((n * 60 + 120)) --events "$R/sale.jsonl" \
    >/dev/null 2>&1 & SALE_PIDS+=($!)
  python3 - "$BIN/keypress" "$R" "$R/sale.jsonl" "$n" "$vp" "$kp" "$idle_s" "$mode" "$BIN/regclock" <<'PY' ||
import json, os, subprocess, sys, time
keypress, root, path, n, pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
core, idle_s, mode, regclock = sys.argv[6], float(sys.argv[7]), sys.argv[8], sys.argv[9]
CODE = "4600000000017"
def lines():
    out = []
    try:
        for l in open(path, encoding="utf-8", errors="replace"):
            try:
                out.append(json.loads(l))
            except ValueError:
                pass
    except OSError:
        pass
    return out
def text(l):
    return json.dumps(l.get("event", {}), ensure_ascii=False)
def key(name):
    subprocess.run([keypress, "--root", root, name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def until(name, want, seconds=5, attempts=5):
    # A key pressed before its screen's wait begins may be dropped: again.
    for _ in range(attempts):
        mark = len(lines())
        if name:
            key(name)
        end = time.time() + seconds
        while time.time() < end:
            got = lines()[mark:]
            for i, l in enumerate(got):
                if want in text(l):
                    return got[:i + 1]
            time.sleep(0.005)
    return None
def cpu():
    f = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
def oncpu(p=pid):
    # The process's CPU clock (all its threads, in nanoseconds): the clock
    # ticks of /proc are too coarse for a few seconds of a mostly idle program.
    return time.clock_gettime(((~int(p)) << 3) | 2)
def threads():
    # Each thread's name and time on the CPU (ns, schedstat's first field).
    out = {}
    for t in os.listdir("/proc/%s/task" % pid):
        try:
            name = open("/proc/%s/task/%s/comm" % (pid, t)).read().strip()
            out[t] = (name, int(open("/proc/%s/task/%s/schedstat" % (pid, t)).read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass
    return out
def skip(why):
    print("  sale (%s): skipped (%s)" % (mode, why)); sys.exit(0)
if not until(None, "отсутствует", 60, 1) or not until("KEY_ENTER", "INPUT_PASSWORD"):
    skip("the start-up did not reach the login")
for d in "4927351":
    key("KEY_" + d)
if not until(None, '"inputValue": ""', 20, 1):
    skip("the login did not reach the sale screen")
# What the programs take while nobody types: the window is the figure
# itself, not a wait for something.
idle0, core0, th0, t0 = oncpu(), oncpu(core), threads(), time.time()
time.sleep(idle_s)
span = time.time() - t0
idle, core_idle, th1 = (oncpu() - idle0) / span, (oncpu(core) - core0) / span, threads()
busy = sorted(((th1[t][1] - th0[t][1]) / span / 1e6, th1[t][0], t) for t in th1 if t in th0)[::-1]
print("  Varno idle on the sale screen:       %.2f ms of CPU per second (over %.0f s)   target <= 1 ms/s;"
      " board x50: %.0f %% of the processor" % (1000 * idle, span, 50 * idle * 100))
print("    by thread (ms/s): " + ", ".join("%s[%s] %.2f" % (name, t, ms) for ms, name, t in busy[:6]))
print("  fiscore idle with Varno connected:   %.2f ms of CPU per second   target <= 0.5 ms/s;"
      " board x30: %.0f %% of the processor" % (1000 * core_idle, 30 * core_idle * 100))
spans, start, wall = [], cpu(), time.time()
for r in range(n):
    typed = ""
    for d in CODE[:-1]:
        typed += d
        if not until("KEY_" + d, '"inputValue": "%s"' % typed):
            skip("a digit was not taken")
    got = until("KEY_" + CODE[-1], "salesListScreen")
    if not got:
        skip("the good was not shown")
    keys = [l for l in got if l.get("event", {}).get("type") == "KEY"]
    spans.append(1000 * (got[-1]["arrival"] - keys[-1]["arrival"]))
    if mode == "card":
        if not (until("KEY_ENTER", "1. Наличными") and until("KEY_2", "NOTIFICATION_SALE_CONFIRM")):
            skip("the card screen did not open")
        # The last operation's pause (the start-up's check, the last payment).
        subprocess.run([regclock, "--root", root, "--jump", "11"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    else:
        if not (until("KEY_ENTER", "1. Наличными") and until("KEY_1", "INPUT")):
            skip("the payment did not open")
        typed = ""
        for d in "200":
            typed += d
            if not until("KEY_" + d, '"inputValue": "%s"' % typed):
                skip("the cash was not taken")
    if not until("KEY_ENTER", "Отдайте", 30, 1) or not until("KEY_ENTER", '"inputValue": ""'):
        skip("the receipt did not close")
per = 1000 * (cpu() - start) / n
wall = (time.time() - wall) / n
spans.sort()
p95 = spans[min(len(spans) - 1, int(round(0.95 * (len(spans) - 1))))]
targets = {"registered": "target <= 15 ms", "card": "target <= 30 ms"}
print("  Varno's CPU per receipt (%d receipts): %.1f ms   %s; board x50: %.0f ms (budget 1 s)"
      % (n, per, targets.get(mode, "no target"), 50 * per))
print("    of which the idle threads' share: %.1f ms (%.1f ms of CPU per second idle, %.2f s per receipt);"
      " the rest: %.1f ms" % (1000 * idle * wall, 1000 * idle, wall, per - 1000 * idle * wall))
print("  last digit's KEY event to the list:   p50 %.2f ms, p95 %.2f ms   target p95 <= 5 ms; board x50: %.0f ms"
      " (budget: the found good within 250 ms)" % (spans[len(spans) // 2], p95, 50 * p95))
PY
    echo "  sale ($mode): skipped (the figures could not be read)"
  sale_cleanup
}
# The registered register's sale, then in the long run the unregistered one
# beside it over fewer receipts (its figures move less).
sales() {
  echo "a sale as a cashier makes it (13 digits, cash, the change), through the keyboard stand-in:"
  echo " registered, with the OFD simulator:"
  sale_bench registered
  echo " paid by card on the PAX pinpad (paxsim approving at once, the bridge's pause jumped):"
  sale_bench card "$([ "$SHORT" = 1 ] && echo 3 || echo 20)"
  [ "$SHORT" = 1 ] && return
  echo " unregistered:"
  sale_bench unregistered 10
}
# BENCH_ONLY=sale runs only that block (the figure that is being worked on).
if [ "${BENCH_ONLY:-}" = sale ]; then
  key_cleanup() { :; }; speed_cleanup() { remove_root; }
  sales; exit 0
fi
core=""; fn=""
cleanup() { [ -n "$core" ] && kill "$core" 2>/dev/null; [ -n "$fn" ] && kill "$fn" 2>/dev/null; wait 2>/dev/null || true; remove_root; }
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
# BENCH_ONLY=core runs only the fiscal core speed block below (on the core
# registered above).
if [ "${BENCH_ONLY:-}" != core ]; then
echo "round trip of a no-operation command:"
"$BIN/fcbench" -n "$ROUNDS"
if [ -x "$BIN/varno_bench" ]; then
  echo "main program: the client library (median of 3 runs):"
  "$BIN/varno_bench" --benchmark_min_time="$MIN_TIME" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_filter='-GoodsUpdates|Lcd_|SaleScreen_|DataMatrix_Parse|ReceiptsDb_|Visibility_|Cloud|ScanChecks_|RegisterImage_'
fi
# ---- the register image (main/bench/bench_register_image.cpp): packed and
# enciphered for the upload of a shift; target median <= 300 ms ----
if [ -x "$BIN/varno_bench" ]; then
  echo "register image:"
  "$BIN/varno_bench" --benchmark_filter='^RegisterImage_' --benchmark_min_time="$MIN_TIME"
fi

# ---- goods tasks from the cloud and automatic discounts (issue 35) ----
# getBestAutoDiscount of one good among 100,000 with 1,000 automatic
# discounts (target: median 1 ms), and a catalogue task of new goods then
# 10,000 updates through addGood in batches (target: 2,000 goods per second;
# a commit per good shown beside it). The short run loads 2,000 goods.
# GoodsUpdates_CloudUpsert: upsert_product tasks read by parseUpsertProduct
# and handed to a catalogue of 10,000 in one batch, as the task manager
# hands over a poll's goods (target: 1,000 goods per second), and with a
# commit each beside it.
if [ -x "$BIN/varno_bench" ]; then
  echo "goods updates and discounts:"
  BENCH_GOODS_UPDATES_N=$([ "$SHORT" = 1 ] && echo 2000 || echo 100000) \
    "$BIN/varno_bench" --benchmark_min_time="$MIN_TIME" --benchmark_filter=GoodsUpdates
fi
# ---- marking codes (main/bench/bench_datamatrix.cpp): a scan parses one ----
if [ -x "$BIN/varno_bench" ]; then
  echo "marking codes, DataMatrix parsing of a mix of the seven forms:"
  "$BIN/varno_bench" --benchmark_filter='^DataMatrix_Parse' --benchmark_min_time="$MIN_TIME" 2>/dev/null |
    awk '/^DataMatrix_Parse/ { for (i = 1; i <= NF; i++) if ($i ~ /^codes\/s=/) { sub(/^codes\/s=/, "", $i); sub(/\/s$/, "", $i)
      printf "  %-34s %s codes per second   target >= 20k/s\n", "DataMatrix init():", $i } }'
fi
# ---- the card plug-in bridge (main/bench/bench_cardplug.cpp): one card ----
# request against the plug-in stand-in, with its three loads of the plug-in.
if [ -x "$BIN/varno_bench" ]; then
  echo "card plug-in, one card request:"
  "$BIN/varno_bench" --benchmark_filter='^Cardplug_' --benchmark_min_time="$MIN_TIME" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/^Cardplug_CardRequest_median/ { printf "  %-34s %s %s CPU median   target <= 2 ms\n", "NexGo::card:", $4, $5 }'
fi
echo "whole receipts (printing to a text file):"
"$BIN/fcbench" -r -n "$N" -P "$core"
fi

# ---- fiscal core speed: each figure beside its target ----
# The status round trip against a minimal echo of the same frame, the core's
# and fnsim's CPU per status command and per receipt (text file and printer
# simulator), first unregistered, then registered through the protocol with
# its exchange with the OFD simulator running, synced writes and bytes
# written to the state directory (counted by a preloaded layer), the core's
# peak RSS and, in the long mode, the user instructions per receipt
# (callgrind, registered). BENCH_FISCORE=path measures another build of the
# core (e.g. main's, for a before/after comparison).
FISCORE="${BENCH_FISCORE:-$BIN/fiscore}"
echo_pid=""; print_pid=""; ofd_pid=""
speed_cleanup() {
  for p in "$echo_pid" "$print_pid" "$ofd_pid" "$core" "$fn"; do if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; fi; done
  wait 2>/dev/null || true
  remove_root
}
trap speed_cleanup EXIT
COUNTS="$ROOT/iocount.bin"
counts() { od -An -t u8 -v "$COUNTS" 2>/dev/null | tr -s ' \n' ' ' || echo "0 0 0"; }  # syncs writes bytes
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12, $13 }' "/proc/$1/stat"; }       # user system
start_counted_core() {  # $@: extra options of the core
  (cd "$ROOT" && IOCOUNT_DIR="$ROOT/solum_memory_files" IOCOUNT_FILE="$COUNTS" \
    LD_PRELOAD="$BIN/../lib/libiocount.so" exec ${CORE_WRAP:-} "$FISCORE" "$@" >"$ROOT/fiscore.out" 2>&1) & core=$!
  # Under callgrind on a loaded machine the start takes tens of seconds.
  for _ in $(seq 1800); do grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null && break; sleep 0.05; done
  grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null || { echo "fiscore did not start" >&2; exit 1; }
  "$BIN/fcctl" 10 "$(date +%d%m%y)" "$(date +%H%M%S)" >/dev/null
  "$BIN/fcctl" 23 "Иванов" >/dev/null
}
stop_core() { kill "$core" 2>/dev/null; wait "$core" 2>/dev/null || true; core=""; rm -f "$ROOT/mordix.log"; }
# Receipts with the core's and fnsim's CPU (user, system) and the state
# directory's counts per receipt. Registered ($3 = ofd), the figures take the
# receipts' exchange with the OFD simulator too: they end once the storage
# module holds no message for it (the core sends most of them after the
# receipts, so its idle time until then is in them as well); the receipts'
# own CPU is printed beside.
measure_receipts() {  # $1: label, $2: target in ms ("" for none), $3: ofd when registered
  local c0 c1 t0 t1 tr="" f0 f1 tck out after=""
  tck=$(getconf CLK_TCK)
  c0=$(counts); t0=$(cpu_ticks "$core"); f0=$(cpu_ticks "$fn")
  out=$("$BIN/fcbench" -r -n "$N")
  if [ "${3:-}" = ofd ]; then
    tr=$(cpu_ticks "$core")
    # The simulator acknowledges a few documents a second: a bound that grows with them.
    after=$("$BIN/statbench" -o $((N + 30)) 2>/dev/null) || true
  fi
  c1=$(counts); t1=$(cpu_ticks "$core"); f1=$(cpu_ticks "$fn")
  awk -v a="$t0" -v b="$t1" -v r="$tr" -v fa="$f0" -v fb="$f1" -v n="$N" -v tck="$tck" -v label="$1" \
    -v out="$out" -v target="$2" -v after="$after" 'BEGIN {
    split(a, x, " "); split(b, y, " "); split(fa, p, " "); split(fb, q, " ");
    u = 1000 * (y[1] - x[1]) / tck / n; s = 1000 * (y[2] - x[2]) / tck / n;
    match(out, /[0-9.]+ receipts\/s/); rps = substr(out, RSTART, RLENGTH);
    goal = target == "" ? "no target" : "target <= " target " ms"
    printf "  %-34s %s; core CPU %.2f ms/receipt (user %.2f, system %.2f)%s   %s; board x30: %.0f ms\n",
      label, rps, u + s, u, s, r == "" ? "" : " with its OFD exchange", goal, 30 * (u + s)
    if (r != "") {
      split(r, z, " ")
      if (split(after, w, " ") == 3)
        wait = sprintf("%d of %d documents waited for the OFD after the last receipt, %s", w[2], n,
          w[3] == 0 ? sprintf("every one acknowledged %.1f s later", w[1]) : sprintf("%d still after %.1f s", w[3], w[1]))
      else
        wait = "the documents waiting for the OFD could not be read"
      printf "  %-34s the receipts alone %.2f ms/receipt; %s\n", "", 1000 * (z[1] + z[2] - x[1] - x[2]) / tck / n, wait
    }
    printf "  %-34s %.2f ms/receipt (user %.2f, system %.2f)   no target\n", "fnsim CPU:",
      1000 * (q[1] + q[2] - p[1] - p[2]) / tck / n, 1000 * (q[1] - p[1]) / tck / n, 1000 * (q[2] - p[2]) / tck / n }'
  awk -v a="$c0" -v b="$c1" -v n="$N" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "  %-34s %.1f synced writes, %.0f bytes (%.1f write calls) per receipt   target: one commit per commit point (about 7); bytes beside 13 KB before\n",
      "state directory:", (y[1] - x[1]) / n, (y[3] - x[3]) / n, (y[2] - x[2]) / n }'
}

echo "fiscal core speed:"
ECHO_PORT=${BENCH_ECHO_PORT:-$((FISCORE_PORT + 17))}
"$BIN/fcecho" "$ECHO_PORT" & echo_pid=$!
sleep 0.2
stop_core
start_counted_core -d
"$BIN/statbench" -n 20 >/dev/null  # the first commands after a start
# The echo and the core take turns, PAIRS times: where the scheduler puts a
# client and its server moves the echo's own median between about 7 and 23 us
# on the development machine, so one pair alone decides little. Each pair's
# ratio is printed; the figure is their median.
PAIRS=$([ "$SHORT" = 1 ] && echo 1 || echo 5)
pairs=""
c0=$(counts)
for _ in $(seq "$PAIRS"); do
  read -r e50 e90 < <("$BIN/statbench" -e -p "$ECHO_PORT" -n "$ROUNDS")
  read -r s50 s90 scpu < <("$BIN/statbench" -n "$ROUNDS" -P "$core")
  pairs="$pairs $e50 $e90 $s50 $s90 $scpu"
done
c1=$(counts)
awk -v pairs="$pairs" 'function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  BEGIN {
    n = split(pairs, v, " ") / 5; list = ""; cpu = 0
    for (i = 1; i <= n; i++) {
      e50[i] = v[5 * i - 4]; e90[i] = v[5 * i - 3]; s50[i] = v[5 * i - 2]; s90[i] = v[5 * i - 1]
      cpu += v[5 * i]; r[i] = s50[i] / e50[i]; list = list sprintf(" %.1f", r[i])
    }
    printf "  %-34s median %.0f us, p90 %.0f us; echo median %.0f us, p90 %.0f us; ratio %.1f (pairs:%s)   target ratio <= 3\n",
      "status round trip:", median(s50, n), median(s90, n), median(e50, n), median(e90, n), median(r, n), list
    printf "  %-34s %.0f us   (echo: a few us)\n", "core CPU per status command:", cpu / n }'
awk -v a="$c0" -v b="$c1" -v n="$((ROUNDS * PAIRS))" 'BEGIN { split(a, x, " "); split(b, y, " ");
  printf "  %-34s %.2f synced writes, %.0f bytes per status command   target 0 synced writes\n",
    "state directory:", (y[1] - x[1]) / n, (y[3] - x[3]) / n }'
# Every information request in turn (0x01 to 0x06 with each request number,
# and 0x13): none of them changes a record.
INFO_N=$((SHORT == 1 ? 104 : 1040))  # the 104 requests once, or ten times
c0=$(counts)
"$BIN/statbench" -i -n "$INFO_N" >/dev/null
c1=$(counts)
awk -v a="$c0" -v b="$c1" -v n="$INFO_N" 'BEGIN { split(a, x, " "); split(b, y, " ");
  printf "  %-34s %.2f synced writes, %.0f bytes per information command   target 0 synced writes\n",
    "state directory:", (y[1] - x[1]) / n, (y[3] - x[3]) / n }'
measure_receipts "unregistered, text file:" 1.8
echo "  core peak RSS:                     $(awk '/VmHWM/ { print $2, $3 }' "/proc/$core/status")   (no target)"
stop_core
"$BIN/printsim" --root "$ROOT" >"$ROOT/printsim.out" 2>&1 & print_pid=$!
for _ in $(seq 100); do [ -e "$ROOT/dev/ttyS10" ] && break; sleep 0.05; done
start_counted_core
measure_receipts "unregistered, printer simulator:" ""
stop_core
# The registration, as scripts/run.sh makes it (fcday -r, the OFD simulator
# running), once the unregistered shift is closed; then a shift opened.
mkdir -p "$ROOT/ofd"
"$BIN/ofdsim" --port 0 --dir "$ROOT/ofd" >"$ROOT/ofdsim.out" 2>&1 & ofd_pid=$!
for _ in $(seq 100); do [ -s "$ROOT/ofd/port" ] && break; sleep 0.05; done
REGISTER_TICKS=jump start_counted_core -d
"$BIN/fcctl" 21 "Иванов" >/dev/null
register_core "$ROOT" || { echo "fiscore was not registered; its log: $ROOT/mordix.log" >&2; exit 1; }
"$BIN/fcctl" 23 "Иванов" >/dev/null
stop_core
start_counted_core -d
measure_receipts "registered with OFD, text file:" 2.5 ofd
stop_core
start_counted_core
measure_receipts "registered with OFD, printer sim.:" 4.5 ofd
stop_core
kill "$print_pid" 2>/dev/null; wait "$print_pid" 2>/dev/null || true; print_pid=""
if [ "$SHORT" = 0 ] && command -v valgrind >/dev/null && command -v callgrind_control >/dev/null; then
  CORE_WRAP="valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=$ROOT/callgrind.out.%p" \
    start_counted_core -d
  "$BIN/statbench" -n 20 >/dev/null
  "$BIN/fcbench" -r -n 2 >/dev/null
  CG=20; CS=200
  # Each measured stretch is its own dump: the status commands, then the receipts.
  callgrind_control -i on "$core" >/dev/null
  "$BIN/statbench" -n "$CS" >/dev/null
  callgrind_control -i off "$core" >/dev/null
  callgrind_control -d "$core" >/dev/null
  callgrind_control -i on "$core" >/dev/null
  "$BIN/fcbench" -r -n "$CG" >/dev/null
  callgrind_control -i off "$core" >/dev/null
  callgrind_control -d "$core" >/dev/null
  # Instrumentation (not collection) is what is switched on and off around the
  # load; each dump's "totals:" line holds what it counted since the last dump
  # ("summary:" of a dump made with instrumentation off at the start reads 0).
  for _ in $(seq 100); do [ -e "$ROOT/callgrind.out.$core.2" ] && break; sleep 0.1; done
  dump_ir() { awk '/^totals:/ { s += $2 } END { print s + 0 }' "$ROOT/callgrind.out.$core.$1" 2>/dev/null || echo 0; }
  ir=$(dump_ir 2)
  echo "  user instructions per status:      $(( $(dump_ir 1) / CS )) (callgrind, every thread)   (no target; lower is better)"
  echo "  user instructions per receipt:     $((ir / CG)) (callgrind, every thread)   (no target; lower is better)"
  stop_core
else
  echo "  user instructions per receipt:     skipped (short mode or no valgrind)"
fi
# System calls of every thread of the core per status command and per receipt
# (text file), less those of an idle stretch as long as strace's start; the
# server thread's 5-ms client reads make the receipt's count grow with its time.
if [ "$SHORT" = 0 ] && command -v strace >/dev/null; then
  start_counted_core -d
  "$BIN/statbench" -n 20 >/dev/null
  "$BIN/fcbench" -r -n 2 >/dev/null
  syscalls() {  # $1: output file, the rest: the load; prints the count
    local out=$1 tracer
    shift
    strace -c -f -qq -o "$out" -p "$core" & tracer=$!
    sleep 0.5
    "$@" >/dev/null
    kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
    awk '$NF == "total" { print $4 + 0 }' "$out"
  }
  idle=$(syscalls "$ROOT/strace.idle" true)
  st=$(syscalls "$ROOT/strace.status" "$BIN/statbench" -n 200)
  rc=$(syscalls "$ROOT/strace.receipt" "$BIN/fcbench" -r -n 20)
  awk -v i="$idle" -v s="$st" -v r="$rc" 'BEGIN {
    printf "  %-34s %.1f per status command, %.0f per receipt (text file)   (no target; lower is better)\n",
      "system calls:", (s - i) / 200, (r - i) / 20 }'
  stop_core
fi
if [ "${BENCH_ONLY:-}" = core ]; then exit 0; fi

# ---- drawing layer (platform/gfx/bench): a full-screen redraw ----
# GFX_BENCH_SHORT=1 for the short run that CI makes (no figure asserted).
echo "drawing layer, full-screen redraw:"
"$BIN/gfx_bench" "$PWD/platform/gfx/tests/data/icon48.png" ${GFX_BENCH_SHORT:+--short}

# ---- screen adapter (main/bench/bench_lcd.cpp): one dialog through Lcd ----
# From call to return with its drawing, update and event, while an events
# client reads: a four-line info message and a list of 10 rows, then the
# events alone. Printed beside the targets and the board (about fifty times
# slower) and its budget; never judged.
# The screen benchmarks report median, target, board estimate and budget as counters.
screen_figures() {  # $1: benchmark name pattern; $2: a label for every line (else the benchmark's name)
  "$BIN/varno_bench" --benchmark_filter="$1" --benchmark_min_time="$MIN_TIME" 2>/dev/null |
    awk -v label="${2:-}" '/^[A-Za-z]+_/ { name = $1; sub(/\/real_time/, "", name); m = t = e = bb = "";
      for (i = 2; i <= NF; i++) { split($i, kv, "=");
        if (kv[1] == "median_us") m = kv[2]; else if (kv[1] == "target_us") t = kv[2];
        else if (kv[1] == "board_est_us") e = kv[2]; else if (kv[1] == "board_budget_us") bb = kv[2] }
      if (label != "") printf "  %-34s", label; else printf "  %-18s", name
      printf " median %s us   target %s us", m, t
      if (e != "") printf "   board estimate %s us   board budget %s us", e, bb
      printf "\n" }'
}
if [ -x "$BIN/varno_bench" ]; then
  echo "screen adapter, a dialog through Lcd (targets: dialog median <= 1500 us, event <= 200 us;"
  echo "  board estimate x50 within 75 ms a dialog):"
  screen_figures '^Lcd_'
fi

# ---- a scanned code's checks before the catalogue (main/bench/bench_scan_checks.cpp) ----
if [ -x "$BIN/varno_bench" ]; then
  echo "scanned code, EAN-13 and weight barcode checks (target: median <= 10 us; board x30 within 0.3 ms):"
  screen_figures '^ScanChecks_' "isEan13 + weightBarcodeParse:"
fi

# ---- test server answers (main/bench/bench_test_queries.cpp) ----
# 100 recorded fiscal documents as JSON with the answer around them, and the
# 125 configuration keys without the fiscal core's refresh; printed beside
# their targets, never judged.
if [ -x "$BIN/varno_bench" ]; then
  echo "test server, answers (targets: documents median <= 10000 us, configuration keys <= 1000 us):"
  screen_figures '^TestQueries_DocsAnswer' "GET_DOC_FROM_FS 0, 100 documents:"
  screen_figures '^TestQueries_CfgGet' "CFG_GET, 125 keys:"
fi

# ---- sale screen (main/bench/bench_sale_screen.cpp): one key on a 50-position receipt ----
# Down moves the cursor; the window, the drawing, the update, the event and
# the customer display's two lines, while an events client reads. Printed
# beside the target and the board (about fifty times slower) and its budget;
# never judged.
if [ -x "$BIN/varno_bench" ]; then
  echo "sale screen, one key (Down) on a receipt of 50 positions:"
  screen_figures '^SaleScreen_' "redraw after Down:"
fi

# ---- display library (libdispgfx/bench): a running progress bar's CPU ----
echo "display library, progress bar:"
"$BIN/dispgfx_bench" $([ "$SHORT" = 1 ] && echo --short)

# ---- display library (libdispgfx/bench): whole screens through the colour display ----
echo "display library, whole screens:"
"$BIN/dispgfx_screens_bench" $([ "$SHORT" = 1 ] && echo --short)
# ---- FN simulator at scale and the printer port (issue 23: printer link, fnsim) ----
# fnsim's CPU per sale receipt (with its trip to the OFD) once its archive
# holds 100 and 10,000 documents, and the ratio, each over 500 receipts (fewer
# let one busy moment of the machine double the figure); the short run uses
# 20 and 200.
echo "FN simulator, CPU per receipt as its archive grows:"
if [ "$SHORT" = 1 ]; then
  "$BIN/fnsim_bench" --at 20 --at 200 --window 10 2>/dev/null
else
  "$BIN/fnsim_bench" --at 100 --at 10000 --window 500 2>/dev/null
fi
# System calls on the printer port per receipt, the core printing to the
# printer simulator (long run only, with strace).
if [ "$SHORT" = 0 ] && command -v strace >/dev/null; then
  PN=20
  if [ -n "$core" ]; then kill "$core" 2>/dev/null || true; wait "$core" 2>/dev/null || true; fi; core=""
  "$BIN/printsim" --root "$ROOT" >"$ROOT/printsim.out" 2>&1 & printer=$!
  trap 'kill "$printer" 2>/dev/null || true; speed_cleanup' EXIT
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

# ---- receipts database (main/bench/bench_receipts_db.cpp): save and the next receipt to report ----
# The stores the program fills (a tenth in the short run), every figure
# beside its target, never asserted: the save of a receipt, the next receipt
# to report at each size with the ratio of the largest to the smallest, the
# other periodic queries and the CPU of a sale's writes.
if [ -x "$BIN/varno_bench" ]; then
  echo "receipts database:"
  RECEIPTS_BENCH_SHORT=$SHORT "$BIN/varno_bench" --benchmark_filter='^ReceiptsDb_' \
    --benchmark_min_time="$MIN_TIME" 2>/dev/null | awk '
    # A counter as the benchmark library prints it: 1.5k, 24.1m, 3u.
    function number(t,   f) { f = 1; if (t ~ /k$/) f = 1e3; else if (t ~ /M$/) f = 1e6
      else if (t ~ /m$/) f = 1e-3; else if (t ~ /u$/) f = 1e-6; return (t + 0) * f }
    /^ReceiptsDb_/ { delete v; name = $1; sub(/^ReceiptsDb_/, "", name); sub(/\/real_time.*/, "", name)
      sub(/\/[0-9]+$/, "", name); gsub("/", " ", name)
      for (i = 2; i <= NF; i++) if (split($i, kv, "=") == 2) v[kv[1]] = number(kv[2]) }
    /^ReceiptsDb_Save/ { printf "  %-34s %.1f receipts/s with %d stored; bare statements %.1f/s   target >= %d/s\n",
      "save of a 10-line receipt:", v["receipts_per_s"], v["stored"], v["bare_statements_per_s"], v["target_per_s"]; next }
    /^ReceiptsDb_NextToSend/ { printf "  %-34s median %.3f ms among %d stored   target <= %g ms\n",
      "next receipt to report (code 2):", v["median_ms"], v["stored"], v["target_median_ms"]
      if (!(1 in next_ms) || v["stored"] < small) { small = v["stored"]; next_ms[1] = v["median_ms"] }
      if (!(2 in next_ms) || v["stored"] > large) { large = v["stored"]; next_ms[2] = v["median_ms"] }
      sizes++; next }
    /^ReceiptsDb_/ && ("median_ms" in v) { printf "  %-34s median %.3f ms among %d stored   target <= %g ms\n",
      name ":", v["median_ms"], v["stored"], v["target_median_ms"]; next }
    /^ReceiptsDb_/ && ("cpu_ms_per_sale" in v) { printf "  %-34s %.2f ms of CPU per sale with %d stored   no target\n",
      "a sale'"'"'s writes to the store:", v["cpu_ms_per_sale"], v["stored"] }
    END { if (sizes > 1 && next_ms[1] > 0)
      printf "  %-34s %.1f times its time at %d stored   target <= 2\n", "next to report at " large ":", next_ms[2] / next_ms[1], small }'
fi

# ---- menu visibility (main/bench/bench_visibility.cpp): the rules over the main tree ----
# One call of the visibility rules with the inputs a registered register
# reads (configuration database, users database, the cached fiscal state),
# as it runs after every flow. Printed beside the target and the board
# (about fifty times slower) and its budget; never judged.
if [ -x "$BIN/varno_bench" ]; then
  echo "menu visibility, the rules over the main tree (target: median <= 1000 us; board x50 within 50 ms):"
  screen_figures '^Visibility_' "visibility of the main tree:"
fi

# ---- cloud exchange (main/bench/bench_cloud_transport.cpp, bench_cloud_json.cpp) ----
# sendData's round trip to cabsim, the cloud stand-in, over TLS verified
# against the test CA (made here by scripts/test_pki.sh): each report with a
# new transfer handle, connection and handshake, as the program sends them;
# and the answer reader's verdict (jsonParser of kind 1) of a 64-KB answer.
# Medians beside their targets, never judged; a figure that cannot be taken
# prints "skipped".
cloud_bench() {
  local R port min
  R=$(mktemp -d /tmp/register-cloud.XXXXXX)
  min=$([ "$SHORT" = 1 ] && echo 0.3 || echo 3)
  CLOUD_ROOT="$R"; CLOUD_PID=""
  cloud_cleanup() {
    if [ -n "$CLOUD_PID" ]; then kill "$CLOUD_PID" 2>/dev/null || true; wait "$CLOUD_PID" 2>/dev/null || true; fi
    CLOUD_PID=""; rm -rf "$CLOUD_ROOT"
  }
  trap 'cloud_cleanup; speed_cleanup' EXIT
  if ! scripts/test_pki.sh "$R/pki" >/dev/null 2>&1; then
    echo "  sendData round trip: skipped (the test PKI could not be made)"; cloud_cleanup; return
  fi
  "$BIN/cabsim" --root "$R" --pki "$R/pki" >"$R/cabsim.out" 2>&1 & CLOUD_PID=$!
  for _ in $(seq 200); do grep -q '^prod ' "$R/cabsim/ports" 2>/dev/null && break; sleep 0.05; done
  port=$(awk '$1 == "https" { print $2 }' "$R/cabsim/ports" 2>/dev/null || true)
  # The register's side: the settings pointing at cabsim, the CA store (a
  # board path inside the root), Ethernet up, and the link check's 2G route
  # commands recorded instead of run.
  mkdir -p "$R/Varno" "$R/etc/ssl" "$R/sys/class/net/eth0" "$R/bin"
  cp "$R/pki/ca.pem" "$R/etc/ssl/cabinet-test-ca.pem"
  printf 'cloudConnectTo=127.0.0.1:%s\ncloudCaStore=/etc/ssl/cabinet-test-ca.pem\nsiteServer=cabinet.test\nhubName=hub\n' \
    "${port:-0}" >"$R/Varno/deploy.conf"
  chmod 600 "$R/Varno/deploy.conf"
  echo 1 >"$R/sys/class/net/eth0/carrier"; echo up >"$R/sys/class/net/eth0/operstate"
  printf '#!/bin/sh\necho "route $*" >> "$REGISTER_ROOT/route.log"\n' >"$R/bin/route"; chmod 755 "$R/bin/route"
  [ -n "$port" ] || echo "  sendData round trip: skipped (cabsim did not start)"
  (cd "$R/Varno" && REGISTER_ROOT="$R" PATH="$R/bin:$PATH" "$BIN/varno_bench" \
    --benchmark_filter='^Cloud(Transport_SendData|Json_ParserKind1_64KB|Update_Download20MB|Json_PollParser_1000Upserts)' --benchmark_min_time="$min" 2>&1) |
    awk -v started="$port" '
    # A counter as the benchmark library prints it: 1.5k, 24.1m, 3u.
    function number(t,   f) { f = 1; if (t ~ /k$/) f = 1e3; else if (t ~ /M$/) f = 1e6
      else if (t ~ /m$/) f = 1e-3; else if (t ~ /u$/) f = 1e-6; return (t + 0) * f }
    /^CloudJson_ParserKind1_64KB/ { j = 1 }
    /^Cloud/ { delete v; for (i = 2; i <= NF; i++) if (split($i, kv, "=") == 2) v[kv[1]] = number(kv[2]) }
    /^CloudTransport_SendData/ && ("median_ms" in v) { printf "  %-34s median %.2f ms, p90 %.2f ms   target median <= %g ms\n",
      "sendData round trip (new TLS):", v["median_ms"], v["p90_ms"], v["target_ms"]; next }
    /^CloudTransport_SendData/ && started != "" { sub(/^[^ ]+ +/, ""); print "  sendData round trip: skipped (" $0 ")"; next }
    /^CloudJson_ParserKind1_64KB/ && ("median_us" in v) { printf "  %-34s median %.1f us   target median <= %g us\n",
      "jsonParser kind 1, 64-KB answer:", v["median_us"], v["target_us"]; next }
    /^CloudJson_ParserKind1_64KB/ { sub(/^[^ ]+ +/, ""); print "  jsonParser kind 1, 64-KB answer: skipped (" $0 ")"; next }
    /^CloudUpdate_Download20MB/ && ("median_mbs" in v) { printf "  %-34s median %.1f MB/s   target >= %g MB/s\n",
      "20-MB release fetched and checked:", v["median_mbs"], v["target_mbs"]; next }
    /^CloudUpdate_Download20MB/ { sub(/^[^ ]+ +/, ""); print "  20-MB release fetched and checked: skipped (" $0 ")"; next }
    /^CloudJson_PollParser_1000Upserts/ && ("median_ms" in v) { printf "  %-34s median %.1f ms   target median <= %g ms\n",
      "jsonPollParser, 1,000 upserts:", v["median_ms"], v["target_ms"]; next }
    /^CloudJson_PollParser_1000Upserts/ { sub(/^[^ ]+ +/, ""); print "  jsonPollParser, 1,000 upserts: skipped (" $0 ")"; next }
    END { if (!j) print "  jsonParser kind 1, 64-KB answer: skipped (CloudJson_ParserKind1_64KB is not in varno_bench)" }'
  cloud_cleanup
}
if [ -x "$BIN/varno_bench" ]; then
  echo "cloud exchange:"
  cloud_bench
fi

# ---- cloud task payloads (main/bench/bench_cloud_tasks.cpp) ----
# The external purchase reader over a purchase of 50 positions with tags.
# The median beside its target, never judged.
if [ -x "$BIN/varno_bench" ]; then
  echo "cloud task payloads:"
  (cd /tmp && "$BIN/varno_bench" --benchmark_filter='^CloudTasks_ExternalPurchase50' 2>&1) | awk '
    function number(t,   f) { f = 1; if (t ~ /k$/) f = 1e3; else if (t ~ /m$/) f = 1e-3; else if (t ~ /u$/) f = 1e-6
      return (t + 0) * f }
    /^CloudTasks_ExternalPurchase50/ { seen = 1; delete v; for (i = 2; i <= NF; i++) if (split($i, kv, "=") == 2) v[kv[1]] = number(kv[2]) }
    /^CloudTasks_ExternalPurchase50/ && ("median_us" in v) { printf "  %-34s median %.1f us   target median <= %g us\n",
      "parseExternalPurchase, 50 positions:", v["median_us"], v["target_us"]; next }
    /^CloudTasks_ExternalPurchase50/ { sub(/^[^ ]+ +/, ""); print "  parseExternalPurchase, 50 positions: skipped (" $0 ")" }
    END { if (!seen) print "  parseExternalPurchase, 50 positions: skipped (not in varno_bench)" }'
fi
# The task manager's run of a poll of 1,000 "upsert_product" tasks on a whole
# Menu: every good stored, one result each, the 10-ms pause per good included.
# Seconds beside the target, never judged.
if [ -x "$BIN/varno_bench" ]; then
  (cd /tmp && "$BIN/varno_bench" --benchmark_filter='^CloudTasks_TaskManager1000Upserts' 2>&1) | awk '
    function number(t,   f) { f = 1; if (t ~ /k$/) f = 1e3; else if (t ~ /m$/) f = 1e-3; else if (t ~ /u$/) f = 1e-6
      return (t + 0) * f }
    /^CloudTasks_TaskManager1000Upserts/ { seen = 1; delete v; for (i = 2; i <= NF; i++) if (split($i, kv, "=") == 2) v[kv[1]] = number(kv[2]) }
    /^CloudTasks_TaskManager1000Upserts/ && ("seconds" in v) { printf "  %-34s %.1f s   target <= %g s\n",
      "task manager, 1,000 upserts:", v["seconds"], v["target_seconds"]; next }
    /^CloudTasks_TaskManager1000Upserts/ { sub(/^[^ ]+ +/, ""); print "  task manager, 1,000 upserts: skipped (" $0 ")" }
    END { if (!seen) print "  task manager, 1,000 upserts: skipped (not in varno_bench)" }'
fi

# ---- card link (libcardlink/bench): an exchange waiting for a silent terminal ----
# The library's wait for the terminal's answer, on a pseudo-terminal nobody
# answers: CPU per second of waiting, beside its target; never judged.
if [ -x "$BIN/cardlink_bench" ]; then
  echo "card link, waiting for a silent terminal:"
  CARD_DIR=$(mktemp -d /tmp/register-cardlink.XXXXXX)  # its daily log goes to the working directory
  # Its own pseudo-terminal is a path of this machine, not of a register's root.
  (cd "$CARD_DIR" && env -u REGISTER_ROOT "$BIN/cardlink_bench" --runs "$([ "$SHORT" = 1 ] && echo 1 || echo 3)" 2>&1) |
    awk '/^cardlink_wait_cpu_ms_per_s:/ { sub(/^[^:]+: */, ""); print "  CPU per second of waiting:         " $0; found = 1 }
    END { if (!found) print "  CPU per second of waiting: skipped (the benchmark printed no figure)" }' || true
  rm -rf "$CARD_DIR"
fi

# ---- card link over the TLS relay (libcardlink/bench): one payment ----
# The key exchange with its RSA-1024 key generation, the TLS handshake with
# the client certificate and one relayed block, against the PAX terminal and
# bank host simulators inside the benchmark: the library thread's CPU per
# payment (median), beside its target; never judged.
if [ -x "$BIN/cardlink_tls_bench" ]; then
  echo "card link, a payment over the TLS relay:"
  (cd /tmp && env -u REGISTER_ROOT "$BIN/cardlink_tls_bench" --runs "$([ "$SHORT" = 1 ] && echo 3 || echo 9)" 2>&1) |
    awk '/^cardlink_tls_cpu_ms:/ { sub(/^[^:]+: */, ""); print "  CPU per payment:                   " $0; found = 1 }
    END { if (!found) print "  CPU per payment: skipped (the benchmark printed no figure)" }' || true
fi

# ---- bank terminal (libbankterm/bench): one purchase against briselsim ----
# The library's whole purchase (ten messages, a 2-KB slip, pack size 250)
# against briselsim on a pseudo-terminal and bankhostsim's thread: the
# calling thread's CPU, median of the runs, beside its target (20 ms).
if [ -x "$BIN/bankterm_bench" ]; then
  echo "bank terminal, one purchase against briselsim:"
  BANK_DIR=$(mktemp -d /tmp/register-bankterm.XXXXXX)
  # Its own root and pseudo-terminal, not those of the register's run above.
  (cd "$BANK_DIR" && env -u REGISTER_ROOT "$BIN/bankterm_bench" --runs "$([ "$SHORT" = 1 ] && echo 3 || echo 21)" 2>&1) |
    awk '/^bankterm_purchase_cpu_ms:/ { sub(/^[^:]+: */, ""); print "  CPU of one purchase:               " $0; found = 1 }
    END { if (!found) print "  CPU of one purchase: skipped (the benchmark printed no figure)" }' || true
  rm -rf "$BANK_DIR"
fi

# ---- key to screen through the test server (main/tools/vtclient) ----
# A running Varno -t on the main menu of a registered register (fnsim,
# fiscore, printsim): once the free-price notice, the offline notice and the
# default cashier's login are passed with the keyboard stand-in, vtclient
# sends KEY_DOWN and KEY_UP of Down N times, each request once the last was
# answered, and records when each was sent and when each KEY event and the
# list screen after it arrived. Printed beside the targets and the board
# (about fifty times slower); never judged. Any step that does not come
# prints "skipped" and the rest goes on.
key_bench() {
  local R n tp ep kp fp i
  R=$(mktemp -d /tmp/register-keys.XXXXXX)
  n=$([ "$SHORT" = 1 ] && echo 5 || echo 100)
  tp=$((FISCORE_PORT + 31)); ep=$((FISCORE_PORT + 32)); fp=$((FISCORE_PORT + 33))
  KEY_PIDS=(); KEY_ROOT="$R"
  # Only this block's programs: the simulator of the blocks above runs on.
  key_cleanup() { stop_bench_register KEY_PIDS "$KEY_ROOT"; }
  trap 'key_cleanup; speed_cleanup' EXIT
  start_bench_register "$R" "$fp" KEY_PIDS || { echo "  key to screen: skipped (fiscore did not start)"; key_cleanup; return; }
  (cd "$R/Varno" && VARNO_TEST_PORT=$tp VARNO_EVENTS_PORT=$ep exec "$BIN/Varno" -t >"$R/varno.out" 2>&1) &
  KEY_PIDS+=($!)
  "$BIN/vtclient" --port "$tp" --events-port "$ep" --timeout 300 --events "$R/login.jsonl" >/dev/null 2>&1 &
  local recorder=$!
  KEY_PIDS+=("$recorder")
  seen() { for _ in $(seq 3000); do grep -q "$1" "$R/login.jsonl" 2>/dev/null && return 0; sleep 0.02; done; return 1; }
  key() { "$BIN/keypress" --root "$R" "$@" >/dev/null 2>&1; }
  if ! { seen "290-ФЗ" && key KEY_ENTER && seen "отсутствует" && key KEY_ENTER && seen INPUT_PASSWORD; }; then
    echo "  key to screen: skipped (the start-up did not reach the login)"; key_cleanup; return
  fi
  for i in 4 9 2 7 3 5 1; do key "KEY_$i"; done
  if ! { seen NOTIFICATION_USER && key KEY_ENTER && seen listScreen; }; then
    echo "  key to screen: skipped (the login did not reach the main menu)"; key_cleanup; return
  fi
  kill "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true
  sleep 1
  # vtclient records until its time-out; it is stopped once every key's
  # screen has come.
  "$BIN/vtclient" --port "$tp" --events-port "$ep" --timeout $((n * 3 + 30)) --repeat "$n" \
    --events "$R/keys.jsonl" keys KEY_ARROW_DOWN >/dev/null 2>&1 &
  local vc=$! shown
  for _ in $(seq $((n * 60 + 600))); do
    shown=$(grep -c listScreen "$R/keys.jsonl" 2>/dev/null) || true
    [ "${shown:-0}" -ge "$n" ] && break
    kill -0 "$vc" 2>/dev/null || break
    sleep 0.05
  done
  sleep 0.2; kill "$vc" 2>/dev/null || true; wait "$vc" 2>/dev/null || true
  python3 - "$R/keys.jsonl" <<'PY' || echo "  key to screen: skipped (the figures could not be read)"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8", errors="replace") if l.strip()]
req, key = [], []
sent = None; k = None
for l in lines:
    if "sent" in l:
        sent, k = l["sent"], None
        continue
    e = l.get("event", {})
    if not isinstance(e, dict) or sent is None:
        continue
    if e.get("type") == "KEY" and k is None:
        k = l["arrival"]
    elif "listScreen" in json.dumps(e.get("data", {})) and k is not None:
        req.append(1000 * (l["arrival"] - sent)); key.append(1000 * (l["arrival"] - k))
        sent = None
def pct(v, p):
    v = sorted(v); return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]
if not req:
    print("  key to screen: skipped (no screen followed the keys)")
else:
    print("  request to screen (%d keys):     p50 %.1f ms, p95 %.1f ms   targets p50 <= 35 ms, p95 <= 60 ms"
          % (len(req), pct(req, 50), pct(req, 95)))
    print("  KEY event to screen:              p50 %.2f ms, p95 %.2f ms   target p95 <= 2 ms; board x50: %.0f ms"
          " beyond the keypad's poll (budget: the new menu within 150 ms of the key)"
          % (pct(key, 50), pct(key, 95), 50 * pct(key, 95)))
PY
  key_cleanup
}
echo "key to screen on the main menu, through the test server:"
key_bench

# ---- a sale as a cashier makes it (main/bench/stores: the stores) ----
sales

# ---- the whole day (scripts/day.sh) on two cores: its wall time, and the
# time from each key to the first screen after it (keys.log: when the key
# went in; the LCD events' arrival on 3426) ----
day_bench() {
  local out rc root
  out=$(mktemp)
  local t0 t1
  t0=$(date +%s.%N)
  REGISTER_BIN="$BIN" taskset -c 0,1 bash scripts/day.sh >"$out" 2>&1 && rc=0 || rc=$?
  t1=$(date +%s.%N)
  root=$(sed -n 's/^register root: //p' "$out" | head -n 1)
  if [ "$rc" != 0 ]; then
    echo "  the day failed ($rc): $(grep -m1 '^FAILED' "$out" || tail -n 1 "$out"); its output: $out"
    return 0
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "  the day'"'"'s wall time on two cores:    %.0f s   target <= 300 s\n", b - a }'
  python3 - "$root/keys.log" "$root/events.jsonl" <<'PY'
import json, sys
keys = [float(l.split()[0]) for l in open(sys.argv[1]) if l.strip()]
lcd = []
for l in open(sys.argv[2], encoding="utf-8", errors="replace"):
    try:
        j = json.loads(l)
    except ValueError:
        continue
    if isinstance(j.get("event"), dict) and j["event"].get("type") == "LCD":
        lcd.append(j["arrival"])
lat = []
for i, k in enumerate(keys):
    nxt = keys[i + 1] if i + 1 < len(keys) else float("inf")
    after = [t for t in lcd if k <= t < nxt]
    if after:
        lat.append(1000 * (after[0] - k))
if not lat:
    print("  key to screen over the day: skipped (no screen followed a key)")
else:
    lat.sort()
    p95 = lat[min(len(lat) - 1, int(round(0.95 * (len(lat) - 1))))]
    print("  key to screen over the day (%d of %d keys): p50 %.1f ms, p95 %.1f ms   target p95 <= 60 ms"
          % (len(lat), len(keys), lat[len(lat) // 2], p95))
PY
  [ -n "${BENCH_KEEP_ROOT:-}" ] || rm -rf "$root"
  rm -f "$out"
}
echo "the whole day (scripts/day.sh), pinned to two cores:"
if [ "$SHORT" = 1 ]; then
  echo "  skipped in the short run (the WholeDay test runs the day)"
else
  day_bench
fi
