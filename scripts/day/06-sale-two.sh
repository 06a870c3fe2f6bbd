# shellcheck shell=bash
# 6. Sale 2: the USB scanner unplugged, the keyboard-like scanner types a
# code the catalogue lacks, which the cloud's product search finds; paid on
# the PAX terminal that the terminal type screen finds, its bank host over
# the TLS relay, the slip's two copies printed. Then its return by the
# payment's reference number: the terminal cancels the payment and the
# return receipt follows. The terminal refuses (NAK) the payment's request
# once: it is sent again and charged once. The sale screen is left ready.

S06_CODE=4607001234567  # in the cloud's catalogue only
S06_NAME="Кефир Утро"
S06_PRICE=8900          # kopecks
S06_SUM="89,00"         # as the screens show it
# The bank host's approval: the payment's authorisation code and reference.
S06_HOST_ANSWER=$'RC=00 AUTH=606001 RRN=000000060601\n'

s06_bank_ready() { [ -s "$ROOT/bankhostsim/port" ]; }
s06_pax_ready() { [ -L "$ROOT/dev/ttyPos0" ] || [ -e "$ROOT/dev/ttyPos0" ]; }
peers_06() {
  # The bank host over TLS with the test CA's server certificate, demanding
  # the terminal's client certificate; its approval names this step's codes.
  start_sim bankhostsim "$ROOT/bankhostsim.log" s06_bank_ready --root "$ROOT" --port 0 \
    --answer "$S06_HOST_ANSWER" \
    --tls-cert "$PKI/server.pem" --tls-key "$PKI/server.key" --tls-ca "$PKI/ca.pem"
  # The pinpad on the PAX line; it reaches its host through the register.
  start_sim paxsim "$ROOT/paxsim.out" s06_pax_ready --root "$ROOT" --dev ttyPos0 \
    --bank "127.0.0.1:$(cat "$ROOT/bankhostsim/port")" \
    --tls-ca "$PKI/ca.pem" --tls-cert "$PKI/client.pem" --tls-key "$PKI/client.key" --nak 1 --nak-op 1
}

# The cloud's catalogue holds the code (cabsim's model).
s06_catalogue() {
  cab_model catalogue "$(printf '[{"name": "%s", "price": %d, "scale": false, "barcodes": ["%s"]}]' "$S06_NAME" "$S06_PRICE" "$S06_CODE")"
}
# How many lines of Varno's log hold $1 (counted by the database: some of
# its lines are not UTF-8).
s06_log_count() {
  python3 - "$ROOT/Varno/logDb.db" "$1" <<'PY'
import sqlite3, sys
try:
    print(sqlite3.connect(sys.argv[1], timeout=5).execute(
        "SELECT COUNT(*) FROM LOG WHERE instr(TEXT, ?) > 0", (sys.argv[2],)).fetchone()[0])
except sqlite3.Error:
    print(0)
PY
}
s06_log_more() { [ "$(s06_log_count "$1")" -gt "$2" ]; }
# The reference number on the last payment slip printed (the cashier reads it
# off the slip).
s06_slip_rrn() {
  local page
  page=$(grep -l " ОПЛАТА" "$ROOT"/paper/*.txt 2>/dev/null | sort | tail -n 1) || return 0
  [ -z "$page" ] || sed -n 's/^ *RRN: \([0-9]*\).*/\1/p' "$page" | tail -n 1
}
s06_slip_printed() { [ -n "$(s06_slip_rrn)" ]; }
# How many purchase documents the cabinet holds of this register.
s06_purchases() {
  python3 - "$ROOT/cabsim/registers" "$UUID" <<'PY'
import json, os, sys
try:
    print(len(json.load(open(os.path.join(sys.argv[1], sys.argv[2] + ".json"))).get("purchase_documents", [])))
except (OSError, ValueError):
    print(0)
PY
}
s06_purchases_above() { [ "$(s06_purchases)" -gt "$1" ]; }

day_06() {
  step "6. sale 2"
  local mark found rrn d purchases
  s06_catalogue
  purchases=$(s06_purchases)

  # The terminal: turned on if it is off, then its type searched for.
  press KEY_CANCEL listScreen
  menu Настройки Оборудование "Банковский терминал"
  if ! menu_listed "Тип терминала"; then
    menu Состояние
    press KEY_2 "2.Вкл."
    mark=$(events_size)
    press KEY_ENTER
    real_until events_after "$mark" "Тип терминала" || fail "the terminal turned on did not offer its type"
  fi
  menu "Тип терминала"
  press KEY_2 "2.Интегрированный"
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=120 real_until events_after "$mark" "подключен" || fail "the terminal type screen did not find the PAX terminal"
  shot terminal-found
  mark=$(events_size)
  LIMIT=60 clock_until events_after "$mark" listScreen || fail "the terminal found did not lead back to its menu"
  # The integrated terminal's service items stand in its menu once its kind is saved.
  real_until menu_listed "Сервисные операции" || fail "no service items for the integrated terminal: $(menu_list "" rows)"
  press KEY_MENU listScreen
  press KEY_CANCEL NOTIFICATION_SALE_ENTER_SUM

  # The USB scanner unplugged, the keyboard-like one plugged in.
  found=$(s06_log_count "SCANNER_OFF")
  printf 'unplug usb\n' >&7
  LIMIT=60 clock_until s06_log_more "SCANNER_OFF" "$found" || fail "Varno did not notice the USB scanner leave"
  [ ! -e "$ROOT/dev/ttyACM1" ] || fail "the USB scanner's node is still there"
  printf 'plug hid\n' >&7
  mark=$(events_size)
  printf 'hid %s\n' "$S06_CODE" >&7
  LIMIT=60 clock_until events_after "$mark" "облака?" || fail "the code $S06_CODE did not bring the cloud's question"
  press KEY_ENTER "Название товара:" 60
  real_until events_after "$mark" "$S06_NAME" || fail "the cloud's name \"$S06_NAME\" was not shown"
  # The name taken, then the good's VAT chosen.
  press KEY_ENTER "НДС 10%"
  mark=$(events_size)
  menu "НДС 10%"
  real_until events_after "$mark" "$S06_SUM" || fail "no line of $S06_SUM on the sale screen"

  # Paid on the terminal; its slip's two copies, then the receipt.
  press KEY_ENTER "Наличными"
  press KEY_2 NOTIFICATION_SALE_CONFIRM
  shot card-total
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=180 real_until events_after "$mark" "Отдайте" || fail "the card payment did not end in the receipt"
  shot terminal-result
  press KEY_ENTER NOTIFICATION_SALE_ENTER_SUM
  LIMIT=30 clock_until s06_slip_printed || fail "no payment slip with its reference number in $ROOT/paper/"
  rrn=$(s06_slip_rrn)
  [ -n "$rrn" ] || fail "no reference number on the payment's slip in $ROOT/paper/"
  echo "--- sale 2 paid by card, reference number $rrn"

  # Its return: the sum, the card, the reference number off the slip.
  press KEY_CANCEL listScreen
  mark=$(events_size)
  menu "Расход и Возврат" "Возврат" "Возврат прихода"
  real_until events_after "$mark" NOTIFICATION_REVERT_ENTER_SUM || fail "no return entry"
  d=${S06_SUM%%,*}
  press_digits "$d"
  press KEY_ENTER salesListScreen
  press KEY_ENTER "Наличными"
  press KEY_2 NOTIFICATION_SALE_CONFIRM
  press KEY_ENTER "ссылки"
  entry_digits "$rrn"
  # The entry's Enter, like its digits, comes without a key event.
  mark=$(events_size)
  "$BIN/keypress" --root "$ROOT" KEY_ENTER >/dev/null || fail "keypress KEY_ENTER"
  LIMIT=180 real_until events_after "$mark" "Отдайте" || fail "the return by the reference number $rrn did not end in its receipt"
  shot return-done
  press KEY_ENTER NOTIFICATION_REVERT_ENTER_SUM
  press KEY_CANCEL listScreen
  press KEY_MENU listScreen
  press KEY_CANCEL NOTIFICATION_SALE_ENTER_SUM

  # Nothing left to send: both receipts' purchase documents in the cabinet.
  LIMIT=120 clock_until s06_purchases_above $((purchases + 1)) ||
    fail "the cabinet holds $(s06_purchases) purchase documents, not those of the sale and its return"

  # The scanners as the step found them: the USB one read again.
  found=$(s06_log_count "USB_SERIAL FOUDND!")
  printf 'unplug hid\nplug usb\n' >&7
  LIMIT=60 clock_until s06_log_more "USB_SERIAL FOUDND!" "$found" || fail "Varno did not find the USB scanner plugged in again"
  # The terminal mode the step leaves stored (a later step may choose
  # another terminal), read for the checks.
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT TERMINAL_MODE FROM CONFIG").fetchone()[0])' \
    "$ROOT/Varno/configDb.db" >"$ROOT/day06-terminal-mode.txt"
  echo "--- the return cancelled the payment; the USB scanner plugged in again"
}

summary_06() {
  echo "PAX terminal (dev/ttyPos0): $(tr '\n' ';' <"$ROOT/paxsim/journal.log" 2>/dev/null)"
  echo "bank host over TLS: $(grep -c ' ok ' "$ROOT/bankhostsim/tls.log" 2>/dev/null || true) handshakes," \
    "$(wc -l <"$ROOT/bankhostsim/requests.log" 2>/dev/null || echo 0) requests"
  echo "slips: $(python3 -c 'import sqlite3,sys; print(" ".join("|".join(r) for r in sqlite3.connect(sys.argv[1]).execute("SELECT PAN, RRN, SHIFT_NUM FROM SLIPS")))' \
    "$ROOT/Varno/slips.db" 2>/dev/null || true)"
}
