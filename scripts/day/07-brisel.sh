# shellcheck shell=bash
# Step 7 of the day (sourced by scripts/day.sh): the Brisel terminals.
# briselsim's USB node (a ttyACMn node of the terminal's vendor, kind 2) is
# plugged in and the terminal type screen takes it; sale 3, the marked
# tobacco pack and the vodka with its excise mark, goes to utmsim (its
# address by "SET_UTM"), which signs the cheque, and is paid on the USB
# terminal, whose bank host the library relays; then the second Brisel
# terminal is paired over Bluetooth (the BlueZ stand-ins, rfcomm0) and sale 4
# is paid on it.
#
# The codes go through the test server's "SCANNER": the pack's mark needs
# its group separators, and step 6 leaves the USB scanner unplugged when it
# ran, so one way serves both (DAY_STEPS="3 4 7" and the whole day); the
# bread of sale 4 is typed. The cabinet hands out the alcohol's minimum
# prices first (a task in cabsim's model); the alcohol settings the slip
# needs (alcohol sale, the slip with the module's QR; the organisation's
# KPP when the registration gave none) are set by keys on the way.
# The cabinet's purchase documents of both sales are awaited at the end.

S07_USB_NODE=ttyACM3
S07_BT_MAC=5C:F8:21:0A:3B:7E
S07_KPP=770101001
S07_VODKA=4600000000046
S07_BREAD=4600000000015
# A pack of the tobacco good (its EAN-13 in the GTIN), its MRC that of the
# catalogue price, 189,00.
S07_PACK='0104600000000039''21Lt7A001'$'\x1d''8005018900'$'\x1d''93ab+/'
# A 150-character excise mark of the new form.
S07_MARK="123456""00000001""05""20""123$(printf 'V%.0s' $(seq 129))"

# The peers live in folders of their own: the USB terminal's node is made in
# its box and only plugged into the root at the step; each simulator's
# records stay apart (the Bluetooth terminal's in ROOT/briselsim/, as its
# stand-ins need the root).
s07_dirs() {
  S07_USB=$ROOT/brisel-usb
  S07_BANK_DIR=$ROOT/bankhost-brisel
  S07_BANK_BT_DIR=$ROOT/bankhost-brisel-bt
  S07_UTM=$ROOT/utm
}
s07_utm_ready() { [ -s "$S07_UTM/port" ]; }
s07_bank_ready() { [ -s "$S07_BANK_DIR/bankhostsim/port" ]; }
s07_bank_bt_ready() { [ -s "$S07_BANK_BT_DIR/bankhostsim/port" ]; }
s07_usb_ready() { [ -e "$S07_USB/sys/class/tty/$S07_USB_NODE/device/uevent" ]; }
s07_bt_ready() { grep -q "$S07_BT_MAC" "$ROOT/standin/hcitool_scan" 2>/dev/null; }
peers_07() {
  s07_dirs
  mkdir -p "$S07_USB" "$S07_BANK_DIR" "$S07_BANK_BT_DIR" "$S07_UTM"
  start_sim utmsim "$ROOT/utmsim.log" s07_utm_ready --port 0 --dir "$S07_UTM"
  # A bank host for each terminal, each approving with codes of its own: a
  # reference number names one payment.
  start_sim bankhostsim "$ROOT/bankhost-brisel.log" s07_bank_ready --root "$S07_BANK_DIR" --port 0 \
    --answer $'RC=00 AUTH=707001 RRN=000000070701\n'
  start_sim bankhostsim "$ROOT/bankhost-brisel-bt.log" s07_bank_bt_ready --root "$S07_BANK_BT_DIR" --port 0 \
    --answer $'RC=00 AUTH=707002 RRN=000000070702\n'
  S07_BANK=127.0.0.1:$(cat "$S07_BANK_DIR/bankhostsim/port")
  S07_BANK_BT=127.0.0.1:$(cat "$S07_BANK_BT_DIR/bankhostsim/port")
  start_sim briselsim "$ROOT/briselsim-usb.log" s07_usb_ready --root "$S07_USB" --dev "$S07_USB_NODE" --bank "$S07_BANK"
  start_sim briselsim "$ROOT/briselsim-bt.log" s07_bt_ready --root "$ROOT" --bluetooth "$S07_BT_MAC" \
    --bank "$S07_BANK_BT" --expect-pack 250
  echo "peers of step 7: utmsim (port $(cat "$S07_UTM/port")), briselsim on USB (not plugged yet) and over" \
    "Bluetooth ($S07_BT_MAC), their bank hosts $S07_BANK and $S07_BANK_BT"
}

# Waits (the clock moved on) for the text $1 on 3426 past the mark $2.
s07_see() { LIMIT=${3:-60} clock_until events_after "$2" "$1" || fail "no \"$1\" on 3426"; }
# From the sale screen to the main menu, and back.
s07_to_menu() { press KEY_CANCEL listScreen; }
s07_to_sale() {
  press KEY_MENU listScreen
  press KEY_CANCEL NOTIFICATION_SALE_ENTER_SUM
}
# A code through the test server's "SCANNER", then $2 on 3426.
s07_scan() {
  local mark
  mark=$(events_size)
  s07_ask "$(python3 -c 'import json,sys; print(json.dumps({"tasks": [{"command": "SCANNER", "task_id": 7, "data": {"code": sys.argv[1]}}]}))' "$1")"
  case $S07_ANSWER in *'"OK"'*) ;; *) fail "SCANNER answered: $S07_ANSWER" ;; esac
  [ -z "${2:-}" ] || LIMIT=20 real_until events_after "$mark" "$2" || fail "after the code ${1:0:24}...: no \"$2\" on 3426"
}
# The age question past the mark $1, when the screen asks it, answered;
# then the sale screen with the good $2.
s07_age_then_sale() {
  S07_MARK_AT=$1
  LIMIT=20 real_until s07_asked_or_sold || fail "neither the age question nor the sale screen after the code"
  if events_after "$1" "Проверьте паспорт"; then press KEY_ENTER salesListScreen; fi
  LIMIT=20 real_until events_after "$1" "$2" || fail "no \"$2\" in the receipt"
}
s07_asked_or_sold() { events_after "$S07_MARK_AT" "Проверьте паспорт" || events_after "$S07_MARK_AT" salesListScreen; }
# The receipts Varno's log says it saved (counted in the database: the log
# holds CP866 lines too, which a UTF-8 reading of every line stops at).
s07_receipts() {
  python3 - "$ROOT/Varno/logDb.db" <<'PY'
import sqlite3, sys
try:
    print(sqlite3.connect(sys.argv[1], timeout=5).execute(
        "SELECT COUNT(*) FROM LOG WHERE TEXT LIKE '%Save receipts in data base OK!%'").fetchone()[0])
except sqlite3.Error:
    print(0)
PY
}
s07_saved_more() { [ "$(s07_receipts)" -gt "$1" ]; }
# The card payment of the receipt on the screen on the terminal of the
# mode: the payment list, the cashless entry, Enter; the terminal's result
# (kept as the picture $1: it stands a second of the clock, which moves
# only once it is taken), the receipt saved, back to the sale screen.
s07_pay_card() {
  local saved mark
  saved=$(s07_receipts)
  press KEY_ENTER "1. Наличными"
  press KEY_2 NOTIFICATION_SALE_CONFIRM
  shot "$1-total"
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=120 real_until events_after "$mark" "выполнена" || fail "no result of the terminal's purchase on 3426 (see $2)"
  shot "$1-result"
  LIMIT=120 clock_until s07_saved_more "$saved" || fail "the card payment saved no receipt (see $2)"
  s07_see "Отдайте" "$mark"
  press KEY_ENTER NOTIFICATION_SALE_ENTER_SUM
}

# The terminal type screen: Brisel's USB node plugged, "2.Интегрированный".
s07_plug_usb() {
  local node
  node=$(readlink "$S07_USB/dev/$S07_USB_NODE") || fail "briselsim's USB node is not in its box: $S07_USB/dev"
  ln -sfn "$node" "$ROOT/dev/$S07_USB_NODE"
  mkdir -p "$ROOT/sys/class/tty/$S07_USB_NODE/device"
  cp "$S07_USB/sys/class/tty/$S07_USB_NODE/device/uevent" "$ROOT/sys/class/tty/$S07_USB_NODE/device/uevent"
}
# ask, its answer in S07_ANSWER.
s07_ask() { S07_ANSWER=$(ask "$1"); }
# A field of the configuration through the test server's "CFG_GET" in
# S07_VALUE ("null" when empty).
s07_cfg() {
  s07_ask "{\"tasks\":[{\"command\":\"CFG_GET\",\"task_id\":7,\"cfg_data\":{\"fields\":[\"$1\"]}}]}"
  S07_VALUE=$(python3 -c 'import json,sys; print(json.loads(sys.argv[2])["tasks"][0]["cfg_data"][sys.argv[1]])' \
    "$1" "$S07_ANSWER") || fail "CFG_GET gave no $1: $S07_ANSWER"
}
# "1. Да" of a yes-or-no setting, from its item in the list on the screen.
s07_yes() {
  local mark
  mark=$(events_size)
  menu "$1"
  s07_see "1. Да" "$mark" 20
  press KEY_1
  press KEY_ENTER listScreen
}
# The alcohol settings the vodka's slip needs, from the main menu: the
# organisation's KPP when the registration gave none (alcohol sale asks for
# it), alcohol sale, the slip with the module's QR.
s07_alcohol_settings() {
  local mark
  s07_cfg ORGANIZATION_KPP
  if [[ $S07_VALUE =~ ^[0-9]{9}$ ]]; then
    menu "Настройки"
  else
    [ "$S07_VALUE" = null ] || fail "the KPP stored is neither empty nor nine digits: $S07_VALUE"
    mark=$(events_size)
    menu "Настройки" "Регистрация ККТ" "КПП"
    s07_see '"inputValue":""' "$mark" 20
    entry_digits "$S07_KPP"
    entry_key KEY_ENTER listScreen
    press KEY_CANCEL listScreen
  fi
  menu "Правила торговли" "ЕГАИС"
  s07_yes "Продажа алкоголя"
  menu "Настроить УТМ"
  s07_yes "Печатать слип к чеку"
  s07_cfg SALE_ALCOHOL
  [ "$S07_VALUE" = 1 ] || fail "alcohol sale was not stored: $S07_VALUE"
  s07_cfg PRINT_EGAIS
  [ "$S07_VALUE" = 1 ] || fail "the module's slip was not stored: $S07_VALUE"
  echo "--- alcohol sale on, with the module's slip"
}

# The terminal type screen on the USB terminal just plugged in, from the
# main menu; it ends in the bank terminal's submenu.
s07_usb_terminal() {
  local mark
  s07_plug_usb
  mark=$(events_size)
  menu "Настройки" "Оборудование" "Банковский терминал"
  s07_see "Состояние" "$mark" 20
  # With no terminal chosen the type's item shows once one is switched on.
  if ! menu_listed "Тип терминала"; then
    mark=$(events_size)
    menu "Состояние"
    s07_see "2.Вкл." "$mark" 20
    press KEY_2 "2.Вкл."
    press KEY_ENTER "Тип терминала"
  fi
  mark=$(events_size)
  menu "Тип терминала"
  s07_see "2.Интегрированный" "$mark" 20
  press KEY_2 "2.Интегрированный"
  mark=$(events_size)
  press KEY_ENTER
  s07_see "подключен" "$mark"
  events_after "$mark" "успешно" || fail "the terminal type screen did not reach the USB terminal"
  shot brisel-usb-found
  press KEY_ENTER "Тип терминала"
  s07_cfg TERMINAL_MODE
  [ "$S07_VALUE" = 4 ] || fail "the terminal type screen left the mode $S07_VALUE, not 4 (Brisel)"
  echo "--- the terminal type screen took briselsim's USB node ($S07_USB_NODE)"
}
# Bluetooth on and the second terminal paired, from the main menu; it ends
# in the Bluetooth submenu.
s07_pair() {
  local mark
  menu "Настройки" "Оборудование" "Bluetooth"
  if menu_listed "Включить"; then
    mark=$(events_size)
    menu "Включить"
    s07_see "включен" "$mark"
    press KEY_ENTER listScreen
  fi
  mark=$(events_size)
  menu "Подключение устройства"
  s07_see "Brisel T2" "$mark"
  shot bluetooth-devices
  mark=$(events_size)
  menu "Brisel T2"
  s07_see "подключено" "$mark"
  shot brisel-bt-paired
  press KEY_ENTER listScreen
  [ -L "$ROOT/dev/rfcomm0" ] || fail "the pairing bound no rfcomm0"
  echo "--- Bluetooth on, the second Brisel terminal ($S07_BT_MAC) paired on rfcomm0"
}

# The cabinet hands out the minimum retail prices of alcohol (the vodka's
# bottle is refused without them): a task added to cabsim's model, its
# result in the next poll.
s07_mrp_task() {
  cab_model task '{"task_id": 701, "type": "update_mrp_tables", "data": {"tables": [
    {"start_date": "2025-01-01", "data": [{"cond": {"gt": 28.0, "lte": 40.0},
     "price": {"vodka": 33000, "cognac": 44000, "brandy": 38000, "liquor": 22000, "champagne": 28000}}]}]}}'
  LIMIT=120 clock_until s07_task_done 701 || fail "the cabinet's task 701 (update_mrp_tables) got no result"
  grep -h '"701"' -A3 "$ROOT"/cabsim/registers/*.json | grep -q SUCCESS || fail "the minimum prices' task failed"
}
# The purchase documents cabsim holds.
s07_purchase_docs() {
  python3 - "$ROOT/cabsim/registers" <<'PY'
import glob, json, sys
n = 0
for f in glob.glob(sys.argv[1] + "/*.json"):
    try:
        n += len(json.load(open(f)).get("purchase_documents", []))
    except (OSError, ValueError):
        pass
print(n)
PY
}
s07_docs_above() { [ "$(s07_purchase_docs)" -gt "$1" ]; }
s07_task_done() {
  python3 - "$ROOT/cabsim/registers" "$1" <<'PY'
import glob, json, sys
for f in glob.glob(sys.argv[1] + "/*.json"):
    try:
        if sys.argv[2] in json.load(open(f)).get("task_results", {}):
            sys.exit(0)
    except (OSError, ValueError):
        pass
sys.exit(1)
PY
}
# Sale 3 from the empty sale screen: the module's address, the tobacco pack
# and the vodka with its mark, paid on the USB terminal.
s07_sale3() {
  local mark
  s07_ask "{\"tasks\":[{\"command\":\"SET_UTM\",\"task_id\":7,\"url\":\"http://127.0.0.1:$(cat "$S07_UTM/port")\"}]}"
  case $S07_ANSWER in *'"OK"'*) ;; *) fail "SET_UTM answered: $S07_ANSWER" ;; esac
  mark=$(events_size)
  s07_scan "$S07_PACK"
  s07_age_then_sale "$mark" "Сигареты Лето"
  s07_scan "$S07_VODKA" "акцизную марку"
  mark=$(events_size)
  s07_scan "$S07_MARK"
  s07_age_then_sale "$mark" "Водка Зимняя"
  shot sale3-positions
  s07_pay_card sale3 "$S07_USB/briselsim/"
  echo "--- sale 3: the tobacco pack and the vodka, paid on the USB terminal"
}
# Sale 4: the bread by its typed code, paid on the terminal over Bluetooth.
s07_sale4() {
  press_digits "$S07_BREAD"
  press KEY_GOODS "Хлеб"
  shot sale4-positions
  s07_pay_card sale4 "$ROOT/briselsim/"
  echo "--- sale 4: the bread, paid on the terminal over Bluetooth"
}

day_07() {
  local docs
  step "7. brisel"
  s07_dirs
  docs=$(s07_purchase_docs)
  s07_mrp_task
  s07_to_menu
  s07_alcohol_settings
  press KEY_MENU listScreen
  s07_usb_terminal
  s07_to_sale
  s07_sale3
  s07_to_menu
  s07_pair
  s07_to_sale
  s07_sale4
  # The cabinet's purchase documents of both receipts, sent in the
  # background.
  LIMIT=120 clock_until s07_docs_above "$((docs + 1))" || fail "the cabinet got no purchase documents of sales 3 and 4"
}

summary_07() {
  s07_dirs
  echo "Brisel on USB, its journal: $(tr '\n' ';' <"$S07_USB/briselsim/journal.log" 2>/dev/null)"
  echo "Brisel over Bluetooth, its journal: $(tr '\n' ';' <"$ROOT/briselsim/journal.log" 2>/dev/null)"
  echo "UTM cheques: $(tr '\n' ';' <"$S07_UTM/cheques.txt" 2>/dev/null)"
}
