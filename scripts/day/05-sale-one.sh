# shellcheck shell=bash
# Step 5 of the day (sourced by scripts/day.sh): sale 1. The bread from the
# USB scanner (its discount of 10 % comes by itself), the apples weighed on
# scalesim, the buyer's telephone through the sale screen's "Меню" tree, cash.
# The customer display shows the total while the cash is typed.
# Bad input, once each: every answer of the scale comes in two writes; the
# SMS gateway answers the receipt's message with 500 (the register neither
# repeats it nor tells it: the sale ends as usual); the USB scanner sends a
# code longer than the scanner's reader takes (dropped, nothing added).
# What the checks read afterwards is kept in $ROOT/day05/.

S05_BREAD=4600000000015
S05_APPLES=2000000000015
S05_GRAMS=1250  # on the scale: 1.250 kg of apples at 120.00 a kilogram
S05_PHONE=9001234567
# dispsim is ttyACM0, the USB scanner ttyACM1, step 7's terminal ttyACM3.
S05_SCALE_NODE=2

s05_scale_ready() { [ -e "$ROOT/sys/class/tty/ttyACM$S05_SCALE_NODE/device/uevent" ]; }
s05_sms_ready() { [ -s "$ROOT/smssim/port" ]; }
peers_05() {
  # A Massa-K scale, found by its vendor on the USB node, weighing in grams;
  # the register's scale settings stay as they come (no tare, the weight
  # may be typed instead).
  start_sim scalesim "$ROOT/scalesim.log" s05_scale_ready --root "$ROOT" --node "$S05_SCALE_NODE" --kind massak \
    --weight "$S05_GRAMS" --division 1 --fault two-pieces
  start_sim smssim "$ROOT/smssim.log" s05_sms_ready --port 0 --dir "$ROOT" --host 127.0.0.1 --mode status500
}

s05_purchase_documents() { cab_paths https | grep -cxF /orvikat/purchase_document_report/v3 || true; }
s05_more_documents() { [ "$(s05_purchase_documents)" -gt "$1" ]; }
s05_sms_kept() { ls "$ROOT"/smssim/message-*.txt >/dev/null 2>&1; }
day_05() {
  step "5. sale 1"
  local mark docs item
  mkdir -p "$ROOT/day05"
  # The SMS gateway of the deployment's settings, read at each message
  # (day.sh writes the file after the peers start).
  printf 'smsGatewayHost=127.0.0.1\nsmsGatewayPort=%s\n' "$(cat "$ROOT/smssim/port")" >>"$ROOT/Varno/deploy.conf"
  docs=$(s05_purchase_documents)

  # The bread from the USB scanner, with its automatic discount.
  mark=$(events_size)
  scan_usb "$S05_BREAD"
  LIMIT=30 clock_until events_after "$mark" '"name":"1.Хлеб"' || fail "the scanned bread $S05_BREAD is not on the sale screen"
  events_after "$mark" '"description":"Скидка 4.50 "' || fail "no discount of 4.50 on the bread"

  # A code over the reader's 8 KiB: dropped whole, no line and no message.
  mark=$(events_size)
  printf 'usb %s\n' "$(printf '%09000d' 0)" >&7
  LIMIT=30 clock_until log_has "readCodeString:: code over 8192 bytes dropped" ||
    fail "the over-long code of the USB scanner was not dropped"
  ! events_after "$mark" "не найден" || fail "the over-long code was looked for as a good"
  ! events_after "$mark" "salesListScreen" || fail "the over-long code changed the sale screen"
  echo "--- the USB scanner's code of 9000 digits dropped; nothing added"

  # The apples, weighed: the scale's weight on the weighing screen, Enter.
  mark=$(events_size)
  scan_usb "$S05_APPLES"
  LIMIT=30 clock_until events_after "$mark" "Обнулить" || fail "no weighing screen for the apples $S05_APPLES"
  # The net weight is on the picture only; the scale's answer, read whole
  # from its two pieces, in the log.
  LIMIT=30 clock_until log_has "Weight : $S05_GRAMS" || fail "the scale's $S05_GRAMS g were not read"
  shot sale-weighing
  mark=$(events_size)
  press KEY_ENTER salesListScreen
  events_after "$mark" '"count":"1,250","description":"","name":"2.Яблоки","price":"150,00"' ||
    fail "the apples are not on the sale screen at 1,250 kg for 150,00"
  events_after "$mark" '"totalSum":"190,50"' || fail "the receipt's total is not 190,50"
  shot sale-positions

  # The buyer's telephone: На чек > Отправить чек > Чек в СМС.
  mark=$(events_size)
  press KEY_MENU "На чек"
  press KEY_2 "Отправить чек"
  item=$(tail -c +"$((mark + 1))" "$EVENTS" | grep -o '"[0-9]\. \?Отправить чек"' | tail -n 1 | cut -c2)
  [ -n "$item" ] || fail "no numbered item \"Отправить чек\" on 3426"
  press "KEY_$item" "Чек в СМС"
  press KEY_1 '"inputValue":"+7"'
  local i
  for ((i = 0; i < ${#S05_PHONE}; i++)); do entry_key "KEY_${S05_PHONE:i:1}" inputScreen; done
  entry_key KEY_ENTER salesListScreen

  # Cash: the payment list, 200 typed; the customer display shows the total.
  press KEY_ENTER "1. Наличными"
  press KEY_1 '"INPUT'
  press_digits 200
  cp "$ROOT/buyer.txt" "$ROOT/day05/buyer-total.txt"
  shot sale-cash
  mark=$(events_size)
  press KEY_ENTER "Отдайте" 60
  LIMIT=60 clock_until log_has "Save receipts in data base OK!" || fail "the sale's receipt was not saved"
  LIMIT=60 clock_until s05_sms_kept || fail "no message reached smssim"
  LIMIT=60 clock_until log_has "Net::sendSMSreq result 1" || fail "the gateway's 500 was not taken as a failed message"
  shot sale-result
  press KEY_ENTER "NOTIFICATION_SALE_ENTER_SUM"
  ask '{"tasks":[{"command":"GET_LAST_PURCHASE","task_id":501}]}' >"$ROOT/day05/purchase.json"
  grep -q '"fd_number"' "$ROOT/day05/purchase.json" || fail "no last purchase from the test server: $(cat "$ROOT/day05/purchase.json")"
  LIMIT=120 clock_until s05_more_documents "$docs" || fail "the sale's purchase document did not reach the cabinet"
  [ "$(ls "$ROOT"/smssim/message-*.txt | wc -l)" = 1 ] || fail "the message to the buyer went more than once"
  echo "--- sale 1: $(python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); p=a["tasks"][0]["purchase"]; print("FD %s, sign %s, total %s kopecks" % (p["fd_number"], p["fpd_number"], p["total_sum_receipt"]))' "$ROOT/day05/purchase.json")"
}

summary_05() {
  echo "sale 1: $(python3 -c 'import json,sys; p=json.load(open(sys.argv[1]))["tasks"][0]["purchase"]; print("FD %s, fiscal sign %s, %s kopecks in cash" % (p["fd_number"], p["fpd_number"], p["total_sum_receipt"]))' "$ROOT/day05/purchase.json" 2>/dev/null || echo none)"
  echo "SMS: $(ls "$ROOT"/smssim/message-*.txt 2>/dev/null | wc -l) in $ROOT/smssim/ (answered 500)"
  echo "customer display at the payment: $(iconv -f CP866 -t UTF-8 "$ROOT/day05/buyer-total.txt" 2>/dev/null | tr -s ' \n' ' ')"
}
