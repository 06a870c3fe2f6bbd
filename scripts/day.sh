#!/usr/bin/env bash
# The day of a new register on this machine: a fresh root as the board leaves
# its maker (no identity in the main program's stores, the fiscal core only
# given its serial number through its protocol), the peers started each with
# its own log, and Varno driven through one test-server session per start
# and the keyboard stand-in:
#   1. factory: the bench's codes from the USB scanner, the diagnostics, the
#      production server's start and finish, the production page, the
#      recorded restart (the run starts Varno again in the same root);
#   2. first start: the time from the NTP stand-in, the cabinet finds the
#      register bound by its UUID, handshake, cash information, statistics;
#   3-9. the steps of scripts/day/NN-*.sh, in their order: each file defines
#      day_NN (the step) and may define peers_NN (its peers, started with
#      the others) and summary_NN (its lines of the summary).
# One line per step with its time; after each checked step the screen is
# saved into screens/ (index.txt); a summary at the end.
#
#   bash scripts/run.sh
#
# REGISTER_BIN=DIR uses the programs there and builds nothing (the tests).
# DAY_STEPS="3 4 7" runs steps 1 and 2, then only those (a step is written
# for the state the steps before it leave).
# The root is left in place, named at the start.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
T0=$(date +%s)
step() { STEP=$1; printf '=== %s (%s, +%s s)\n' "$1" "$(date +%T)" "$(($(date +%s) - T0))"; }
# Whether the register is registered, the cashier logged in and the shift
# open by steps 3 and 4 of this run, which a later step needs; with a step
# number given, says that step is left out when they are not.
after_shift() {
  declare -F day_03 >/dev/null && declare -F day_04 >/dev/null && return 0
  [ -z "${1:-}" ] || echo "--- step $1 left out: it needs steps 3 and 4 (registration, the open shift)"
  return 1
}
STEP=start

. "$SRC/scripts/run_lib.sh"
programs "fiscore, Varno, simulators, client tools" fiscore fnsim printsim ofdsim dispsim cabsim scansim fcctl \
  Varno vtclient keypress fbshot regclock dispgfx_ico paxsim briselsim bankhostsim scalesim smssim modemsim utmsim

# The day's fixed morning, on the root's clock (never the host's).
MORNING_DATE=2027-03-15
MORNING_TIME=05:30:00  # UTC: 08:30 in Moscow
# What the factory's bench scans (the authorisation code, the article of a
# model with the fiscal storage, the plant number) and the MAC its server
# hands out.
AUTH_CODE=527316058263751
ARTICLE=4600000001001
PLANT=0010000042
MAC=02:00:5e:10:00:01
ETH_MAC=02:00:5e:aa:bb:01

# The later steps, each from its own file.
DAY_FILES=()
for f in "$SRC"/scripts/day/[0-9][0-9]-*.sh; do
  [ -e "$f" ] || continue
  n=$(basename "$f"); n=${n%%-*}
  if [ "${DAY_STEPS:-all}" = all ] || [[ " $DAY_STEPS " == *" $((10#$n)) "* ]]; then
    DAY_FILES+=("$n")
    . "$f"
  fi
done
# The reference pictures: day_picture FILE NAME after each screen saved,
# day_paper once at the end, when scripts/day_pictures.sh defines them.
[ ! -e "$SRC/scripts/day_pictures.sh" ] || . "$SRC/scripts/day_pictures.sh"
# Runs the function $1_NN of each chosen step that has one.
each_step() { local n; for n in "${DAY_FILES[@]}"; do ! declare -F "$1_$n" >/dev/null || "$1_$n"; done; }

export REGISTER_TICKS=jump
ROOT=$(mktemp -d /tmp/register-day.XXXXXX)
export REGISTER_ROOT="$ROOT"
echo "register root: $ROOT"
# The board's tools resolve to stand-ins that record their calls in
# ROOT/standin/calls.log.
export PATH="$SRC/tests/standins:$SRC/platform/tests/hostguard:$PATH"


pids=()
core=""
varno=""
recorder=""
scanner_in=""
cleanup() {
  stop_run "$recorder" "$varno" "$core"
  [ -n "$scanner_in" ] && exec 7>&- || true
  # The stand-in daemons, by their recorded ids only.
  local f
  for f in "$ROOT"/standin/*.pid; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

N=0
LAST_SHOT="none"
EVENTS="$ROOT/events.jsonl"
last_event() { grep -v '"sent"' "$EVENTS" 2>/dev/null | tail -n 1 | cut -c1-300; }
# The step, what differed, the last event and picture; then the end.
fail() {
  echo "FAILED at step '$STEP': $1" >&2
  echo "  last event received: $(last_event)" >&2
  echo "  last screen saved: $LAST_SHOT" >&2
  echo "  logs: $ROOT/*.log, $ROOT/*.out, $ROOT/Varno/logDb.db; events: $EVENTS" >&2
  exit 1
}

# ---- the root as the board leaves its maker ----
step "root"
mkdir -p "$ROOT"/{dev,var,run,ofd,screens,requests,mnt/sda1,bin,standin,Varno/connect,userScripts}
: >"$ROOT/screens/index.txt"
gpio_files "$ROOT"
# The Ethernet carrier up; the link check's route commands go to a stand-in.
mkdir -p "$ROOT/sys/class/net/eth0"
echo 1 >"$ROOT/sys/class/net/eth0/carrier"
echo up >"$ROOT/sys/class/net/eth0/operstate"
echo "$ETH_MAC" >"$ROOT/sys/class/net/eth0/address"
printf '#!/bin/sh\nexit 0\n' >"$ROOT/bin/route"
chmod 755 "$ROOT/bin/route"
# The system image's tools, run by their paths.
board_tool() { mkdir -p "$ROOT/$1"; ln -sf "$SRC/tests/standins/$2" "$ROOT/$1/$2"; }
board_tool userScripts setMacAddress.sh
board_tool Varno/connect heatprint_test
board_tool usr/bin ntpdate
board_tool sbin hwclock
board_tool etc/init.d S49ntp
for zone in Europe/Kaliningrad Europe/Moscow Europe/Samara Asia/Yekaterinburg Asia/Omsk Asia/Krasnoyarsk \
            Asia/Irkutsk Asia/Yakutsk Asia/Vladivostok Asia/Magadan Asia/Kamchatka; do
  mkdir -p "$ROOT/usr/share/zoneinfo/posix/${zone%/*}"
  cp "/usr/share/zoneinfo/posix/$zone" "$ROOT/usr/share/zoneinfo/posix/$zone"
done
# The stick in the USB port.
echo '/dev/sda1: UUID="1234-ABCD" TYPE="vfat"' >"$ROOT/standin/blkid.out"
# The display's icons and font, the framebuffer.
cp -r "$SHARE/ico" "$ROOT/Varno/ico"
cp "$SHARE/keyrus.fnt" "$ROOT/Varno/keyrus.fnt"
head -c 261120 /dev/zero >"$ROOT/dev/fb0"
# The NTP stand-in sets the root's clock to the time the server gives.
echo "$BIN/regclock" >"$ROOT/standin/regclock.path"
"$BIN/regclock" --root "$ROOT" --set "$MORNING_DATE $MORNING_TIME" >/dev/null
# The NTP server's time, taken once the zone is chosen (Moscow's time).
echo "$MORNING_DATE 08:31:00" >"$ROOT/standin/ntpdate.time"

# ---- the peers ----
fn_ready() { [ -e "$ROOT/dev/i2c-0" ]; }
printer_ready() { [ -e "$ROOT/dev/ttyS10" ]; }
ofd_ready() { [ -s "$ROOT/ofd/port" ]; }
display_ready() { [ -e "$ROOT/sys/class/tty/ttyACM0/device/uevent" ]; }
cabsim_ready() { grep -q "^prod " "$ROOT/cabsim/ports" 2>/dev/null; }
scanner_ready() { [ -e "$ROOT/sys/class/tty/ttyACM1/device/uevent" ]; }
PKI="$ROOT/pki"
# The peers the steps so far need; a later step adds its own here.
start_peers() {
  start_sim fnsim "$ROOT/fnsim.log" fn_ready --root "$ROOT"
  start_sim printsim "$ROOT/printsim.log" printer_ready --root "$ROOT"
  start_sim ofdsim "$ROOT/ofdsim.log" ofd_ready --port 0 --dir "$ROOT/ofd"
  start_sim dispsim "$ROOT/dispsim.log" display_ready --root "$ROOT" --screen "$ROOT/buyer.txt"
  bash "$SRC/scripts/test_pki.sh" "$PKI" >/dev/null
  start_sim cabsim "$ROOT/cabsim.log" cabsim_ready --root "$ROOT" --pki "$PKI"
  # The USB scanner reads its codes from a pipe kept open by the run.
  mkfifo "$ROOT/scansim.in"
  "$BIN/scansim" --root "$ROOT" --usb 1 <"$ROOT/scansim.in" >"$ROOT/scansim.log" 2>&1 &
  pids+=($!)
  exec 7>"$ROOT/scansim.in"
  scanner_in=7
  wait_until scanner_ready 50 || fail "scansim did not plug its USB scanner; its log: $ROOT/scansim.log"
  each_step peers
}
step "peers"
start_peers
# The programs' own ports once the peers hold theirs: a port chosen free
# here is not held, and a peer bound to port 0 could be handed it.
pick_port FISCORE_PORT "the fiscal core's protocol"
pick_port FISCORE_AGENT_PORT "the fiscal core's agent port"
pick_port VARNO_TEST_PORT "Varno's test server"
pick_port VARNO_EVENTS_PORT "Varno's test events"
echo "ports: fiscal core $FISCORE_PORT, test server $VARNO_TEST_PORT, events $VARNO_EVENTS_PORT"
CAB_HTTPS=$(sed -n 's/^https //p' "$ROOT/cabsim/ports")
CAB_PROD=$(sed -n 's/^prod //p' "$ROOT/cabsim/ports")
# Every cloud host at cabsim over verified TLS with the test CA; the
# factory's server at its production listener.
mkdir -p "$ROOT/etc/ssl"
cp "$PKI/ca.pem" "$ROOT/etc/ssl/cabinet-test-ca.pem"
cat >"$ROOT/Varno/deploy.conf" <<EOF
cloudConnectTo=127.0.0.1:$CAB_HTTPS
cloudCaStore=/etc/ssl/cabinet-test-ca.pem
siteServer=cabinet.test
updateSiteServer=cabinet.test
hubName=hub
hubNameBeta=hub-beta
updateName=update
updateNameBeta=update-beta
productionServer=http://127.0.0.1:$CAB_PROD
bankHostAllow=127.0.0.1
EOF
chmod 600 "$ROOT/Varno/deploy.conf"
printf '{"prod": {"GET /mac": {"body": "%s"}}}' "$MAC" >"$ROOT/cabsim/script.json"
echo "peers: fnsim, printsim, ofdsim, dispsim, cabsim (https $CAB_HTTPS, production $CAB_PROD), scansim (USB ttyACM1)"

# ---- the fiscal core, given its serial number as its maker does ----
core_up() { grep -q "All Inited OK" "$ROOT/mordix.log" 2>/dev/null; }
jump() { "$BIN/regclock" --root "$ROOT" --jump "$1" >/dev/null; }
core_up_or_jump() { core_up && return 0; jump 2; return 1; }
start_core() {
  # The core takes its local time in the zone the main program chose.
  (cd "$ROOT" && REGISTER_CORE_ZONE=root exec "$BIN/fiscore" >"$ROOT/fiscore.out" 2>&1) &
  core=$!
  wait_until_fast core_up_or_jump 600 || fail "fiscore did not start on port $FISCORE_PORT; its log: $ROOT/mordix.log"
}
step "fiscal core: serial number"
start_core
D=$(date -d "$MORNING_DATE" +%d%m%y)
if ! out=$("$BIN/fcctl" -t 20000 90 "$D" "${MORNING_TIME//:/}" 00100000012345 2>&1); then
  fail "the serial number command: $out"
fi
kill "$core"; wait "$core" 2>/dev/null || true; core=""
mv "$ROOT/mordix.log" "$ROOT/mordix.format.log"
start_core

# ---- Varno and its session ----
# The text of Varno's log so far (its log database); with a text, whether
# the log holds it.
varno_log() {
  python3 - "$ROOT/Varno/logDb.db" "$@" <<'PY'
import sqlite3, sys
try:
    db = sqlite3.connect(sys.argv[1], timeout=5)
    # The log's rows are CP866 as often as UTF-8: read whatever they hold.
    db.text_factory = lambda b: b.decode("utf-8", "replace")
    rows = db.execute("SELECT TEXT FROM LOG ORDER BY ID").fetchall()
except sqlite3.Error:
    rows = []
text = "\n".join(t or "" for (t,) in rows)
if len(sys.argv) > 2:
    sys.exit(0 if sys.argv[2] in text else 1)
print(text)
PY
}
log_has() { varno_log "$1"; }
events_size() { stat -c %s "$EVENTS" 2>/dev/null || echo 0; }
# Whether the events past the byte $1 hold the text $2.
events_after() { tail -c +"$(($1 + 1))" "$EVENTS" 2>/dev/null | grep -F -- "$2" >/dev/null; }
key_events() { grep -c '"type":"KEY"' "$EVENTS" 2>/dev/null || true; }
alive() {
  running "$varno" || fail "Varno has stopped; its output: $ROOT/varno.out"
  running "$core" || fail "fiscore has stopped; its log: $ROOT/mordix.log"
}
start_varno() {
  (cd "$ROOT/Varno" && exec "$BIN/Varno" -t -l DEBUG >>"$ROOT/varno.out" 2>&1) &
  varno=$!
  # The session right after the start, so that it is the server's first.
  "$BIN/vtclient" --timeout 3600 --events "$EVENTS" --requests "$ROOT/requests" >>"$ROOT/vtclient.out" 2>&1 &
  recorder=$!
}
stop_recorder() { [ -n "$recorder" ] && { kill "$recorder" 2>/dev/null || true; wait "$recorder" 2>/dev/null || true; }; recorder=""; }
# Moves the clock on a second at a time until the test "$@" holds ($LIMIT
# seconds of real time at most, 60 unless given).
clock_until() {
  local until=$(($(date +%s) + ${LIMIT:-60}))
  while [ "$(date +%s)" -lt "$until" ]; do
    "$@" && return 0
    jump 1
    sleep 0.005
  done
  "$@"
}
# Without jumps: the test "$@" within $LIMIT seconds (20 unless given).
real_until() {
  local until=$(($(date +%s) + ${LIMIT:-20}))
  while [ "$(date +%s)" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.02
  done
  "$@"
}
# The key once through the keyboard stand-in: its KEY event, then (past it)
# the text $2 when given.
press() {
  local key=$1 want=${2:-} seconds=${3:-20} keys mark
  alive
  keys=$(key_events)
  mark=$(events_size)
  # When each key went in (the benchmark's key-to-screen latency).
  printf '%s %s\n' "$(date +%s.%N)" "$key" >>"$ROOT/keys.log"
  "$BIN/keypress" --root "$ROOT" "$key" >/dev/null || fail "keypress $key"
  LIMIT=$seconds real_until key_taken "$keys" || fail "the key $key was not taken"
  [ -z "$want" ] || LIMIT=$seconds real_until events_after "$mark" "$want" || fail "after $key: no \"$want\" on 3426"
}
key_taken() { [ "$(key_events)" -gt "$1" ]; }
# The digits of $1 typed into an entry that gives key events, each seen in
# it before the next.
press_digits() {
  local i
  for ((i = 0; i < ${#1}; i++)); do press "KEY_${1:i:1}" "\"inputValue\":\"${1:0:i+1}\""; done
}
# A key of an entry that reads its keys without a KEY event: then $2 on
# 3426 ($3 seconds at most, 20 unless given).
entry_key() {
  local mark
  alive
  mark=$(events_size)
  "$BIN/keypress" --root "$ROOT" "$1" >/dev/null || fail "keypress $1"
  LIMIT=${3:-20} real_until events_after "$mark" "$2" || fail "after $1 in the entry: no \"$2\" on 3426"
}
# The digits of $1 into such an entry, each seen in it before the next.
entry_digits() {
  local i
  for ((i = 0; i < ${#1}; i++)); do entry_key "KEY_${1:i:1}" "\"inputValue\":\"${1:0:i+1}\""; done
}
# The last list screen on 3426: "CURSOR ROW SHOWN", ROW the 1-based row
# that holds $1 (0: none), SHOWN 1 when no other screen came after it; the
# rows themselves with $2 = rows. The events' tail is enough (a list
# follows the key).
menu_list() {
  python3 - "$1" "${2:-}" <(tail -c 200000 "$EVENTS") <<'PY'
import json, sys
def find(j):
    if isinstance(j, dict):
        if "curPos" in j and "items" in j:
            return j
        j = list(j.values())
    if isinstance(j, list):
        for v in j:
            f = find(v)
            if f is not None:
                return f
    return None
last, shown = None, 0
for line in open(sys.argv[3], "rb").read().decode("utf-8", "replace").splitlines():
    if '"listScreen"' in line:
        try:
            last, shown = find(json.loads(line)), 1
        except ValueError:
            pass
    elif '"lcdData"' in line:
        shown = 0
items = [i.get("text", "") for i in (last or {}).get("items", [])]
if sys.argv[2] == "rows":
    print(" | ".join(items) if last else "no list")
else:
    row = next((n + 1 for n, t in enumerate(items) if sys.argv[1] in t), 0)
    print((last or {}).get("curPos", 0), row, shown)
PY
}
# Whether the list on the screen has a row holding $1.
menu_listed() {
  local row
  read -r _ row _ <<<"$(menu_list "$1")"
  [ "$row" != 0 ]
}
# Down the menus by their captions, from the list on the screen: the cursor
# moved by the arrows (it wraps round) to the row holding each caption, then
# Enter. The last Enter waits for nothing: the caller waits for what the
# item shows.
menu() {
  local caption cur row n i=0
  for caption in "$@"; do
    i=$((i + 1))
    for ((n = 0; ; n++)); do
      read -r cur row _ <<<"$(menu_list "$caption")"
      [ "$row" != 0 ] && [ "$row" = "$cur" ] && break
      [ "$n" -lt 40 ] || fail "no row \"$caption\" in the menu: $(menu_list "" rows)"
      if [ "$row" != 0 ] && [ "$row" -lt "$cur" ]; then press KEY_ARROW_UP listScreen; else press KEY_ARROW_DOWN listScreen; fi
    done
    if [ "$i" -lt "$#" ]; then press KEY_ENTER listScreen; else press KEY_ENTER; fi
  done
}
# A request of the test server through the day's session (the recorder
# sends each file moved into requests/): its answer on standard output.
# The count is kept in a file: an ask inside $(...) runs in a subshell.
answered() { [ -e "$1" ]; }
ask() {
  local name n
  alive
  n=$(($(cat "$ROOT/requests.count" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$ROOT/requests.count"
  name=$(printf '%04d' "$n")
  printf '%s' "$1" >"$ROOT/requests/$name.tmp"
  mv "$ROOT/requests/$name.tmp" "$ROOT/requests/$name.json"
  LIMIT=${2:-30} real_until answered "$ROOT/requests/$name.answer" || fail "no answer to the request $1"
  cat "$ROOT/requests/$name.answer"
}
# The USB scanner's code, handed over (the scanner thread logs it).
scan_usb() {
  printf 'usb %s\n' "$1" >&7
  clock_until log_has "$1" || fail "the scanned code $1 never reached Varno"
}
# The screen as it stands, into screens/.
shot() {
  local name=$1 file
  N=$((N + 1))
  file=$(printf '%02d-%s.png' "$N" "$name")
  "$BIN/fbshot" --root "$ROOT" --wait-still 120 "$ROOT/screens/$file" >/dev/null || fail "fbshot could not save the screen"
  LAST_SHOT="$ROOT/screens/$file"
  printf '%s\t%s\t%s\n' "$STEP" "$name" "$file" >>"$ROOT/screens/index.txt"
  ! declare -F day_picture >/dev/null || day_picture "$ROOT/screens/$file" "$name"
  printf -- '--- %-28s screens/%s\n' "$name" "$file"
}
# cabsim's model of the cabinet changed: `cab_model WHAT JSON` sets the
# register's WHAT (held, tasks) to the JSON value, adds a task (`task`: one
# of the same number replaced) or sets the cloud's catalogue (`catalogue`).
# The file is replaced whole: cabsim reads it at any time.
cab_model() {
  python3 - "$ROOT/cabsim/model.json" "$UUID" "$1" "$2" <<'PY'
import json, os, sys
path, uuid, what, value = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
try:
    model = json.load(open(path))
except (OSError, ValueError):
    model = {}
if what == "catalogue":
    model["catalogue"] = value
else:
    register = model.setdefault("registers", {}).setdefault(uuid, {})
    if what == "task":
        register["tasks"] = [t for t in register.get("tasks", []) if t.get("task_id") != value["task_id"]] + [value]
    else:
        register[what] = value
open(path + ".tmp", "w").write(json.dumps(model, ensure_ascii=False))
os.rename(path + ".tmp", path)
PY
}
# The register's state as cabsim keeps it: the value of the Python
# expression $1 over it (`d`), or nothing while there is no state.
cab_state() {
  python3 - "$ROOT/cabsim/registers/$UUID.json" "$1" <<'PY' 2>/dev/null
import json, sys
d = json.load(open(sys.argv[1]))
print(eval(sys.argv[2]))
PY
}
# Whether the expression $1 over that state holds.
cab_holds() { [ "$(cab_state "bool($1)")" = True ]; }
# cabsim's records: the paths asked, in order, of one listener.
cab_paths() {
  python3 - "$ROOT/cabsim/requests.jsonl" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if line.endswith("\n"):
        r = json.loads(line)
        if r.get("server") == sys.argv[2]:
            print(r.get("path", ""))
PY
}
# grep reads to the end: with -q it would leave at the first match, and the
# writer's broken pipe fails the pipeline.
cab_asked() { cab_paths "$1" | grep -xF -- "$2" >/dev/null; }
# Whether the cabinet's server $1 was asked $3 after it was first asked $2.
cab_asked_after() { cab_paths "$1" | awk -v a="$2" -v b="$3" '$0 == a { seen = 1 } seen && $0 == b { found = 1 } END { exit !found }'; }

# ---- 1. factory ----
step "1. factory"
: >"$EVENTS"
start_varno
mark=0
LIMIT=90 clock_until events_after "$mark" "авторизована" || fail "no authorisation screen of the factory mode"
shot factory-authorisation
clock_until log_has "USB_SERIAL FOUDND!" || fail "Varno did not find the USB scanner"
mark=$(events_size)
scan_usb "$AUTH_CODE"
LIMIT=20 real_until events_after "$mark" "зав. номер" || fail "the authorisation code did not lead to the plant number"
mark=$(events_size)
scan_usb "$ARTICLE"
LIMIT=20 real_until events_after "$mark" "Артикул:" || fail "the article was not taken"
mark=$(events_size)
scan_usb "$PLANT"
LIMIT=20 real_until events_after "$mark" "$PLANT" || fail "the plant number was not taken"
shot factory-identity
echo "--- authorised; article $ARTICLE, plant number $PLANT"
press KEY_ENTER
LIMIT=60 real_until log_has "checkModule [" || fail "the diagnostics did not start"
# The keyboard test takes every tile once.
for key in KEY_CANCEL KEY_ARROW_DOWN KEY_ARROW_UP KEY_MENU KEY_7 KEY_8 KEY_9 KEY_DELETE KEY_GOODS KEY_4 KEY_5 \
           KEY_6 KEY_PLUS KEY_CARD KEY_1 KEY_2 KEY_3 KEY_MINUS KEY_CASH KEY_0 KEY_COMMA KEY_MULTIPLY; do
  press "$key"
done
press KEY_ENTER "без ошибок"
# The module checks that follow (the stick, NAND, printer, drawer, ...): each
# result closed with Enter.
for _ in 1 2 3 4 5; do press KEY_ENTER "без ошибок" 60; done
LIMIT=20 real_until log_has "checkFS FS: " || fail "the fiscal storage check did not run"
FN=$(varno_log | sed -n 's/.*checkFS FS: \([0-9]\{16\}\).*/\1/p' | sed -n 1p)
shot factory-diagnostics
press KEY_ENTER "завершена!"
shot factory-finished
echo "--- diagnostics done; the fiscal storage $FN"
press KEY_ENTER
varno_ended() { ! running "$varno"; }
LIMIT=120 clock_until varno_ended || fail "Varno did not restart after the factory mode"
wait "$varno" && code=0 || code=$?
varno=""
[ "$code" = 0 ] || fail "Varno ended with $code after the factory mode, not 0"
grep -qx reboot "$ROOT/var/log/register_events" 2>/dev/null || fail "no recorded restart in var/log/register_events"
stop_recorder
UUID=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT UUID FROM CONFIG").fetchone()[0] or "")' \
  "$ROOT/Varno/configDb.db")
[ ${#UUID} = 36 ] || fail "the stores hold no UUID after the factory mode: '$UUID'"
for p in /mac /v2/test/start /v2/test/finish; do
  cab_asked prod "$p" || fail "the production server was not asked $p"
done
page_has_uuid() { grep -qlF -- "$UUID" "$ROOT"/paper/*.txt 2>/dev/null; }
LIMIT=20 real_until page_has_uuid || fail "no production page with the UUID $UUID"
echo "--- produced: UUID $UUID, MAC $(cat "$ROOT/standin/mac.set" 2>/dev/null); the recorded restart"

# ---- 2. first start ----
step "2. first start"
# The register's owner bound it in the cabinet by its UUID.
cab_model held true
mark=$(events_size)
start_varno
# No time saved yet: the zone is chosen first (Moscow).
LIMIT=90 clock_until events_after "$mark" "2.Московский" || fail "no time zone list at the first start"
press KEY_ARROW_DOWN '"curPos":2'
shot zone-choice
press KEY_ENTER
ntp_asked() { grep -q '^ntpdate' "$ROOT/standin/calls.log" 2>/dev/null; }
LIMIT=90 clock_until ntp_asked || fail "the start never asked the NTP server"
LIMIT=90 clock_until cab_asked https /orvikat/who_am_i/v1 || fail "no who-am-I request reached the cabinet"
# The unbound cabinet thread's own handshake and cash information may come
# before who-am-I; the binding's follow it.
LIMIT=120 clock_until cab_asked_after https /orvikat/who_am_i/v1 /orvikat/cash_info_report/v1 ||
  fail "no cash information report reached the cabinet after the binding"
cab_asked_after https /orvikat/who_am_i/v1 /orvikat/handshake/v2 || fail "no handshake after the binding"
LIMIT=60 clock_until cab_asked https /orvikat/stats || fail "no statistics document reached the cabinet"
LIMIT=20 real_until events_after "$mark" "Подключен к" || fail "no notice of the cabinet's binding"
shot cabinet-bound
# Every listening socket of the core and of Varno is on 127.0.0.1.
for p in "$core" "$varno"; do
  wide=$(python3 - "$p" <<'PY'
import os, sys
pid = sys.argv[1]
inodes = set()
for fd in os.listdir("/proc/%s/fd" % pid):
    try:
        link = os.readlink("/proc/%s/fd/%s" % (pid, fd))
    except OSError:
        continue
    if link.startswith("socket:["):
        inodes.add(link[8:-1])
listening = 0
for table, local in (("tcp", "0100007F"), ("tcp6", "0000000000000000FFFF00000100007F")):
    for line in open("/proc/%s/net/%s" % (pid, table)).readlines()[1:]:
        f = line.split()
        if f[3] == "0A" and f[9] in inodes:
            listening += 1
            if f[1].split(":")[0] != local:
                print("wide", f[1])
print("listening", listening)
PY
)
  case "$wide" in
    *wide*) fail "process $p listens beyond 127.0.0.1: $wide" ;;
    "listening 0") fail "process $p listens on no port" ;;
  esac
done
echo "--- every listening socket of fiscore and Varno is on 127.0.0.1"
echo "--- the clock from NTP: $("$BIN/regclock" --root "$ROOT" --show 2>/dev/null || true)"
# From now on the NTP server agrees with the register's clock: a later
# synchronisation (the clock's jumps bring one) sets nothing back.
rm -f "$ROOT/standin/ntpdate.time"

each_step day
! declare -F day_paper >/dev/null || day_paper

step "summary"
echo "fiscal storage: $FN; UUID: $UUID"
echo "cabinet, production listener: $(cab_paths prod | tr '\n' ' ')"
echo "cabinet, HTTPS: $(cab_paths https | sort | uniq -c | awk '{printf "%s x%s, ", $2, $1}')"
echo "pages printed: $(ls "$ROOT"/paper/*.txt 2>/dev/null | wc -l) in $ROOT/paper/"
echo "screens: $ROOT/screens/ (index.txt: step, name, file)"
echo "events:  $EVENTS"
each_step summary
echo "the day's steps 1-2${DAY_FILES:+ and ${DAY_FILES[*]}} done in $(($(date +%s) - T0)) s"
