#!/usr/bin/env bash
# Runs the register on this machine.
#
#   bash scripts/run.sh                     the day of a new register
#                                           (scripts/day.sh: factory, first
#                                           start, cabinet tasks, shift, the
#                                           sales, closing), its screens and
#                                           paper against the reference
#                                           pictures of tests/data/day/
#   bash scripts/run.sh --rewrite-pictures  the same day, writing those
#                                           references instead (after a
#                                           reviewed change of what they show)
#   bash scripts/run.sh --sale              one sale on a registered register
#   bash scripts/run.sh --core-only         the fiscal core's working day (fcday)
# (--day is the day too.)
#
# --sale builds what is missing, lays out a fresh root as a register, starts
# the fiscal storage, printer, OFD and customer display simulators and the
# fiscal core, registers the register through the core's protocol (fcday
# -r), gives the main program's stores a produced register's identity and
# two goods (varnoprep), starts Varno with its test server and drives it as
# the automation client does (vtclient): login, shift opening, a sale paid
# in cash, shift closing. After each step the screen is saved as a picture;
# at the end a summary names the documents, the receipt, the OFD state and
# where everything is.
#
# REGISTER_BIN=DIR uses the programs there and builds nothing (the tests);
# FISCORE_PORT, FISCORE_AGENT_PORT, VARNO_TEST_PORT, VARNO_EVENTS_PORT given
# are used as they are (a taken one stops the run); those not given are free
# ports chosen here. The root is left in place, named at the start.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
step() { printf '=== %s (%s)\n' "$1" "$(date +%T)"; }
CORE_ONLY=0
case "${1:-}" in
  "" | --day) REWRITE_PICTURES=0 exec bash "$SRC/scripts/day.sh" ;;
  --rewrite-pictures) REWRITE_PICTURES=1 exec bash "$SRC/scripts/day.sh" ;;
  --sale) ;;
  --core-only) CORE_ONLY=1 ;;
  *) echo "usage: bash scripts/run.sh [--sale | --core-only | --rewrite-pictures | --day]" >&2; exit 2 ;;
esac

. "$SRC/scripts/run_lib.sh"
if [ "$CORE_ONLY" = 1 ]; then
  programs "fiscore, simulators, client tools" fiscore fnsim printsim ofdsim fcctl fcday
else
  programs "fiscore, Varno, simulators, client tools" fiscore fnsim printsim ofdsim dispsim fcctl fcday \
    Varno varnoprep vtclient fbshot regclock dispgfx_ico
fi

# The programs' ticks follow the clock plus the jumps of regclock (ROOT/run),
# so that a wait no key ends is ended by a jump instead of slept through.
[ "$CORE_ONLY" = 1 ] || export REGISTER_TICKS=jump
ROOT=$(mktemp -d /tmp/register.XXXXXX)
export REGISTER_ROOT="$ROOT"
echo "register root: $ROOT"
# Tools that would change this machine resolve to stand-ins: hwclock, and the
# network tools that the main program's Wi-Fi start runs, which record their
# arguments in ROOT/tools.log and find no supplicant and no interface.
export PATH="$SRC/platform/tests/hostguard:$PATH"

pick_port FISCORE_PORT "the fiscal core's protocol"
pick_port FISCORE_AGENT_PORT "the fiscal core's agent port"
if [ "$CORE_ONLY" = 0 ]; then
  pick_port VARNO_TEST_PORT "Varno's test server"
  pick_port VARNO_EVENTS_PORT "Varno's test events"
fi
echo "ports: fiscal core $FISCORE_PORT${VARNO_TEST_PORT:+, test server $VARNO_TEST_PORT, events $VARNO_EVENTS_PORT}"

mkdir -p "$ROOT/dev" "$ROOT/var" "$ROOT/run" "$ROOT/ofd"
gpio_files "$ROOT"
pids=()
core=""
varno=""
client=""
cleanup() {
  # The step's client too: it would wait out its time-out.
  stop_run "$client" "$varno" "$core"
  wait 2>/dev/null || true
}
trap cleanup EXIT

fn_ready() { [ -e "$ROOT/dev/i2c-0" ]; }
printer_ready() { [ -e "$ROOT/dev/ttyS10" ]; }
ofd_ready() { [ -s "$ROOT/ofd/port" ]; }
display_ready() { [ -e "$ROOT/sys/class/tty/ttyACM0/device/uevent" ]; }

step "simulators"
start_sim fnsim "$ROOT/fnsim.log" fn_ready --root "$ROOT"
start_sim printsim "$ROOT/printsim.log" printer_ready --root "$ROOT"
start_sim ofdsim "$ROOT/ofdsim.out" ofd_ready --port 0 --dir "$ROOT/ofd"
[ "$CORE_ONLY" = 1 ] || start_sim dispsim "$ROOT/dispsim.out" display_ready --root "$ROOT" --screen "$ROOT/buyer.txt"
PRINTSIM=${pids[1]}
OFD_PORT=$(cat "$ROOT/ofd/port")

core_up() { grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null; }
# The core's pauses (its start-up's, the storage module's) pass by jumps
# once its log has been still for a fifth of a second: it then waits on a
# timer, not on a peer.
core_log_size=0
core_log_still=0
core_still_jump() {
  local now
  now=$(stat -c %s "$ROOT/mordix.log" 2>/dev/null || echo 0)
  if [ "$now" != "$core_log_size" ]; then
    core_log_size=$now
    core_log_still=0
  elif [ "$CORE_ONLY" = 0 ] && [ $((++core_log_still)) -ge 4 ]; then
    "$BIN/regclock" --root "$ROOT" --jump 6 >/dev/null
    core_log_still=0
  fi
}
core_up_or_jump() { core_up && return 0; core_still_jump; return 1; }
start_core() {
  (cd "$ROOT" && exec "$BIN/fiscore" >"$ROOT/fiscore.out" 2>&1) &
  core=$!
  if ! wait_until_fast core_up_or_jump 400; then
    echo "FAILED at step '$1': fiscore did not start on port $FISCORE_PORT; its log: $ROOT/mordix.log, $ROOT/fiscore.out" >&2
    exit 1
  fi
}
stop_core() { kill "$core"; wait "$core" 2>/dev/null || true; core=""; mv "$ROOT/mordix.log" "$ROOT/mordix.$1.log"; }
fc() {
  local out
  out=$("$BIN/fcctl" -t 20000 "$@") || { echo "command $1 failed: $out" >&2; exit 1; }
  echo "$out"
}
# The printer simulator ends a document when the paper stops: it is stopped
# before the paper is read, once its pages have been still for half a second
# (three seconds at most).
paper_age_ms() {
  local newest
  newest=$(stat -c %.3Y "$ROOT"/paper/* "$ROOT/printsim.log" 2>/dev/null | sort -n | tail -n 1 | tr -d .)
  echo $(( $(date +%s%3N) - ${newest:-0} ))
}
stop_printer() {
  local i
  for ((i = 0; i < 30; i++)); do
    [ "$(paper_age_ms)" -ge 500 ] && break
    sleep 0.1
  done
  kill "$PRINTSIM" 2>/dev/null || true
  wait "$PRINTSIM" 2>/dev/null || true
}

D=$(date +%d%m%y); T=$(date +%H%M%S)
step "fiscal core"
start_core "fiscal core"
echo "--- serial number (formats the state records)"
fc 90 "$D" "$T" 00100000012345 >/dev/null
stop_core format
start_core "fiscal core"

if [ "$CORE_ONLY" = 1 ]; then
  step "the working day"
  if ! "$BIN/fcday" 127.0.0.1 "$OFD_PORT"; then
    echo "the day stopped; the core's log: $ROOT/mordix.log" >&2
    exit 1
  fi
  stop_core day
  stop_printer
  # The paper after the cut already carries the next document's header.
  last=$(grep -l "КАССОВЫЙ ЧЕК" "$ROOT"/paper/*.txt | sort | head -n 1)
  echo "--- the first receipt as printed ($last):"
  cat "$last"
  echo "--- every printed document, as text and as a picture: $ROOT/paper/"
  ls "$ROOT"/paper/*.png | sed 's/^/  /'
  exit 0
fi

jump() { "$BIN/regclock" --root "$ROOT" --jump "$1" >/dev/null; }
step "registration through the core's protocol"
"$BIN/fcday" -r 127.0.0.1 "$OFD_PORT" &
reg=$!
while running "$reg"; do
  sleep 0.05
  core_still_jump
done
if ! wait "$reg"; then
  echo "FAILED at step 'registration'; the core's log: $ROOT/mordix.log" >&2
  exit 1
fi

step "Varno's stores: factory identity, free-price sale, goods"
mkdir -p "$ROOT/Varno"
cp -r "$SHARE/ico" "$ROOT/Varno/ico"
# A register started once before: its zone is chosen, and the start-up's
# time synchronisation keeps the clock (later than this stamp).
echo 1700000000 > "$ROOT/Varno/timestamp"
cp "$SHARE/keyrus.fnt" "$ROOT/Varno/keyrus.fnt"
head -c 261120 /dev/zero >"$ROOT/dev/fb0"
if ! (cd "$ROOT/Varno" && "$BIN/varnoprep" --plant 0000012345 --free-price \
        --good "4600000000017:3550:1:Хлеб" --good "4600000000024:8990:2:Молоко"); then
  echo "FAILED at step 'stores': varnoprep could not write the stores under $ROOT/Varno" >&2
  exit 1
fi

step "Varno"
mkdir -p "$ROOT/screens"
EVENTS="$ROOT/events.jsonl"
: >"$EVENTS"
: >"$ROOT/screens/index.txt"
(cd "$ROOT/Varno" && exec "$BIN/Varno" -t -l DEBUG >"$ROOT/varno.out" 2>&1) &
varno=$!

N=0
LAST_SHOT="none"
last_event() { grep -v '"sent"' "$EVENTS" | tail -n 1 | cut -c1-300; }
fail_step() {
  echo "FAILED at step '$1': waited for $2" >&2
  echo "  last event received: $(last_event)" >&2
  echo "  last screen saved: $LAST_SHOT" >&2
  echo "  logs: $ROOT/varno.out, $ROOT/Varno/logDb.db, $ROOT/mordix.log; events: $EVENTS" >&2
  exit 1
}
alive() {
  if ! running "$varno"; then
    echo "FAILED at step '$1': Varno has stopped; its output: $ROOT/varno.out" >&2
    exit 1
  fi
  if ! running "$core"; then
    echo "FAILED at step '$1': fiscore has stopped (port $FISCORE_PORT); its log: $ROOT/mordix.log" >&2
    exit 1
  fi
}
# STEP-NAME WAIT [KEY...]: sends the keys through the test server and waits
# for the event WAIT (vtclient's TYPE[.FIELD=VALUE]). Waits that no key ends
# pass by jumps of the ticks, and only those, since a jump in the middle of
# an exchange would end its time-out instead:
# - without keys (the start-up: the Wi-Fi start's settling pauses, the
#   storage module's pauses, the test server's pause when a client comes), a
#   jump once nothing has come for about a tenth of a second;
# - with keys, a one-second jump every few hundredths of a second until the
#   first KEY event (the test server rests a second before it looks for a
#   client or a request again), one as soon as each KEY event comes and
#   again every few hundredths until the next (the server rests half a
#   second after each key action); none once the request is answered, while
#   the register works on the last key.
key_events() { grep -c '"type":"KEY"' "$EVENTS" || true; }
drive() {
  local name=$1 wait=$2 t0 size quiet=0 tick=0 keys seen bar=0 answer="$ROOT/vtclient.answer"
  shift 2
  [ "${1:-}" = --bar-first ] && { bar=1; shift; }
  alive "$name"
  t0=$(date +%s%3N)
  local args=(--events "$EVENTS" --timeout 60 --wait "$wait")
  [ $# -gt 0 ] && args+=(keys "$@")
  seen=$(key_events)
  : >"$answer"
  "$BIN/vtclient" "${args[@]}" >"$answer" 2>>"$ROOT/vtclient.out" &
  client=$!
  size=$(stat -c %s "$EVENTS")
  while running "$client"; do
    sleep 0.01
    alive "$name"
    if [ $# -gt 0 ]; then
      [ -s "$answer" ] && continue
      keys=$(key_events)
      if [ "$keys" -gt "$seen" ]; then
        seen=$keys
        tick=0
        jump 1
      elif [ $((++tick)) -ge 3 ]; then
        tick=0
        jump 1
      fi
    elif [ "$(stat -c %s "$EVENTS")" != "$size" ]; then
      size=$(stat -c %s "$EVENTS")
      quiet=0
    elif [ $((++quiet)) -ge 8 ]; then
      jump "${JUMP:-3}"
      quiet=0
    fi
  done
  cat "$answer" >>"$ROOT/vtclient.out"
  if ! wait "$client"; then
    client=""
    fail_step "$name" "$wait"
  fi
  client=""
  [ "$bar" = 1 ] && status_bar_first_pass
  shot "$name" "$wait" "$t0"
}
# The status bar's thread draws its icons a period (10 s) after it starts,
# and the start-up's screens come at about that time: the period is jumped
# over once the thread runs, and the run goes on once the bar has changed
# (three seconds at most), so that every run's pictures show the same bar.
bar_thread_started() {
  python3 - "$ROOT/Varno/logDb.db" <<'PY'
import sqlite3, sys
try:
    rows = sqlite3.connect(sys.argv[1], timeout=1).execute(
        "SELECT COUNT(*) FROM LOG WHERE TEXT LIKE 'thread update_statusbar_ started%'").fetchone()
    sys.exit(0 if rows[0] > 0 else 1)
except sqlite3.Error:
    sys.exit(1)
PY
}
status_bar_first_pass() {
  local i before="$ROOT/bar-before.png" now="$ROOT/bar-now.png"
  wait_until bar_thread_started 50 || true
  "$BIN/fbshot" --root "$ROOT" "$before" >/dev/null
  jump 10
  for ((i = 0; i < 30; i++)); do
    sleep 0.1
    "$BIN/fbshot" --root "$ROOT" "$now" >/dev/null
    "$BIN/fbshot" --compare "$before" "$now" --mask 432,0,48,30 --mask 0,30,480,242 >/dev/null 2>&1 || break
  done
  rm -f "$before" "$now"
}
shot() {
  local name=$1 wait=$2 t0=$3 file
  N=$((N + 1))
  file=$(printf '%02d-%s.png' "$N" "$name")
  if ! "$BIN/fbshot" --root "$ROOT" --wait-still 120 "$ROOT/screens/$file" >/dev/null; then
    echo "FAILED at step '$name': fbshot could not save the screen" >&2
    exit 1
  fi
  LAST_SHOT="$ROOT/screens/$file"
  printf '%s\t%s\t%s\n' "$name" "$wait" "$file" >>"$ROOT/screens/index.txt"
  printf -- "--- %-22s %6s ms  %s\n" "$name" "$(( $(date +%s%3N) - t0 ))" "screens/$file"
}

# Each picture is named after the screen it shows. vtclient compares a list
# of lines as its JSON text.
JUMP=6 drive free-price-notice 'LCD.text=["Cуммовой режим","запрещен","по №290-ФЗ","с 1 февраля"]' --bar-first
drive no-internet-notice 'LCD.text=["Интернет","соединение","отсутствует"," "]' KEY_ENTER
drive password LCD.type=INPUT_PASSWORD KEY_ENTER
drive greeting LCD.type=NOTIFICATION_USER KEY_4 KEY_9 KEY_2 KEY_7 KEY_3 KEY_5 KEY_1
drive main-menu LCD.listScreen KEY_ENTER
drive shift-menu LCD.listScreen KEY_ENTER
drive date-check LCD.type=NOTIFICATION_WARNING KEY_ENTER
drive shift-opened SHIFT.status=SHIFT_OPENED KEY_ENTER
drive free-price-line LCD.salesListScreen KEY_1 KEY_5 KEY_0 KEY_COMMA KEY_0 KEY_0 KEY_ENTER
drive good-by-code LCD.salesListScreen KEY_4 KEY_6 KEY_0 KEY_0 KEY_0 KEY_0 KEY_0 KEY_0 KEY_0 KEY_0 KEY_0 KEY_1 KEY_7 KEY_GOODS
drive payment-list LCD.listScreen KEY_ENTER
drive cash-entry LCD.inputScreen KEY_1
drive change LCD.type=NOTIFICATION_SALE_FINISH_SUM KEY_2 KEY_0 KEY_0 KEY_ENTER
drive next-receipt LCD.type=NOTIFICATION_SALE_ENTER_SUM KEY_ENTER
drive main-menu-2 LCD.listScreen KEY_CANCEL
drive shift-menu-2 LCD.listScreen KEY_ENTER
drive shift-closed SHIFT.status=SHIFT_CLOSED KEY_ENTER
drive main-menu-after-z LCD.listScreen KEY_CANCEL

step "the OFD's acknowledgements"
# The core serves one client: Varno lets it go before fcday asks.
kill "$varno"; wait "$varno" 2>/dev/null || true; varno=""
if ! "$BIN/fcday" -s -t 60 127.0.0.1 "$OFD_PORT" >"$ROOT/documents.txt"; then
  cat "$ROOT/documents.txt"
  echo "FAILED at step 'OFD': not every document was acknowledged; the core's log: $ROOT/mordix.log, the OFD simulator's: $ROOT/ofdsim.out" >&2
  exit 1
fi
stop_core day
stop_printer

step "summary"
grep -v '^\[' "$ROOT/documents.txt"
receipt=$(grep -l "КАССОВЫЙ ЧЕК" "$ROOT"/paper/*.txt | sort | head -n 1 || true)
if [ -n "$receipt" ]; then
  echo "the receipt ($receipt):"
  grep -E "ИТОГ|НАЛИЧНЫМИ|СДАЧА" "$receipt" | sed 's/^/  /'
fi
echo "the customer display's last two lines:"
iconv -f CP866 -t UTF-8 "$ROOT/buyer.txt" | sed 's/^/  |/; s/$/|/'
echo "drawer openings: $(cat "$ROOT/run/drawer_openings" 2>/dev/null || echo 0)"
# From each KEY event to the first screen event after it.
python3 - "$EVENTS" <<'PY'
import json, sys
key, lat = None, []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    j = json.loads(line)
    e = j.get("event")
    if not isinstance(e, dict):
        continue
    if e.get("type") == "KEY":
        key = j["arrival"]
    elif e.get("type") == "LCD" and key is not None:
        lat.append((j["arrival"] - key) * 1000)
        key = None
lat.sort()
if lat:
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
    print("key-to-screen latency over %d keys: p50 %.1f ms, p95 %.1f ms" % (len(lat), pick(0.5), pick(0.95)))
PY
echo "screens: $ROOT/screens/ (index.txt: step, event, file)"
echo "paper:   $ROOT/paper/ (NNNN.png and NNNN.txt per document)"
# What each page is. The core's first start in the fresh root finds its
# state records not yet formatted and says so on its start-up ticket; the
# serial number (the factory's step) formats them.
for f in "$ROOT"/paper/*.txt; do
  page=$(basename "$f" .txt)
  if grep -q "ДИАГНОСТИКА" "$f"; then
    what="start-up ticket: $(grep -v -e "ДИАГНОСТИКА" -e "ОШИБКА!" -e '^\s*$' "$f" | head -n 1 | sed 's/^ *//')"
    [ "$page" = 0001 ] && what="$what (the first start, before the factory step formats the core's records)"
  elif grep -q -E "ОТЧЕТ|ОТЧ\.|КАССОВЫЙ ЧЕК" "$f"; then
    what=$(grep -m 1 -E "ОТЧЕТ|ОТЧ\.|КАССОВЫЙ ЧЕК" "$f" | sed 's/^ *//; s/ *$//')
  elif [ -s "$f" ]; then
    what="the next document's header, printed after the last cut"
  else
    what="blank"
  fi
  echo "  $page  $what"
done
echo "events:  $EVENTS"
