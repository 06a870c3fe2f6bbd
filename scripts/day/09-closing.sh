# shellcheck shell=bash
# Step 9: the end of the day. Cash put in and taken out, an X report, the
# 2G link switched on and off through the menu against modemsim on
# dev/ttyS6, the log copied to the stick, the shift closed (the bank
# terminal's reconciliation when one is set) with its Z report, then the
# register switched off from the menu: its countdown and the recorded
# power-off. Varno ends here; nothing may ask it anything after this step.
S09_CASH_IN=500   # roubles, typed
S09_CASH_OUT=200
S09_IMSI=250020123456789

peers_09() {
  mkdir -p "$ROOT/etc/ppp/chatscripts"
  start_sim modemsim "$ROOT/modemsim.log" s09_modem_ready --root "$ROOT" --imsi "$S09_IMSI"
}
s09_modem_ready() { [ -e "$ROOT/dev/ttyS6" ]; }

# Back to the main menu from a list or the sale screen: the menu's window
# of four rows always shows its second, "Документы".
s09_main_menu() {
  local n want shown mark
  for n in 1 2 3 4 5; do
    read -r _ want shown <<<"$(menu_list "Документы")"
    [ "$want" != 0 ] && [ "$shown" = 1 ] && return 0
    mark=$(events_size)
    press KEY_CANCEL
    LIMIT=20 real_until events_after "$mark" lcdData || fail "Cancel brought no screen"
  done
  fail "not back in the main menu"
}
# A sum typed at the entry of a cash item, taken; back in the main menu.
s09_cash() {
  local item=$1 digits=$2 mark k
  menu "Смена" "$item"
  for ((k = 0; k < ${#digits}; k++)); do press "KEY_${digits:$k:1}"; done
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=60 clock_until events_after "$mark" listScreen || fail "the $item of $digits was not taken"
  s09_main_menu
}
# The core's counters, as the test server gives them.
s09_counters() {
  ask '{"tasks":[{"command":"COUNTERS_GET","task_id":1,"counters":["SHIFT_NUM","SALE_SUMS","RET_SUMS","REC_SUMS","REC_CNTS"]}]}'
}
s09_money_docs() { [ "$(cab_state "len(d.get('money_documents', []))")" -ge "$1" ] 2>/dev/null; }
s09_shift_closed_sent() {
  cab_holds "any(s.get('type') == 'CLOSE_SHIFT' for doc in d.get('shift_documents', []) for s in doc['data']['shifts'])"
}
s09_page_has() { grep -qlF -- "$1" "$ROOT"/paper/*.txt 2>/dev/null; }
s09_pages_with() { cat "$ROOT"/paper/*.txt 2>/dev/null | grep -cF -- "$1" || true; }
s09_more_x() { [ "$(s09_pages_with "ОТЧЕТ X ")" -gt "$S09_X" ]; }
s09_carrier() { [ "$(cat "$ROOT/sys/class/net/ppp0/carrier" 2>/dev/null)" = "$1" ]; }
s09_pppd_called() { grep -q '^pppd' "$ROOT/standin/calls.log" 2>/dev/null; }
s09_ended() { ! running "$varno"; }

# As step 8: after steps 3 and 4.
day_09() {
  after_shift 9 || return 0
  step "9. closing"
  local mark money
  s09_main_menu
  money=$(cab_state "len(d.get('money_documents', []))")
  s09_cash "Внесение" "$S09_CASH_IN"
  s09_cash "Изъятие" "$S09_CASH_OUT"
  LIMIT=90 clock_until s09_money_docs $((money + 2)) || fail "the cash-in and cash-out did not reach the cabinet"
  echo "--- cash in $S09_CASH_IN, out $S09_CASH_OUT: both money documents in the cabinet"

  S09_X=$(s09_pages_with "ОТЧЕТ X ")
  menu "Смена" "X-отчёт"
  LIMIT=60 clock_until s09_more_x || fail "no X report on paper"
  s09_main_menu
  echo "--- the X report printed"

  # 2G on through the menu: the modem's requirements, its start (the set-up's
  # pauses are seconds of the clock), the link up; then off again.
  mark=$(events_size)
  menu "Настройки" "Подключение к интернету" "2G" "Подключить"
  LIMIT=20 real_until events_after "$mark" "Требования 2G модема:" || fail "no 2G modem requirements shown"
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=90 clock_until s09_pppd_called || fail "the 2G start never called pppd; modemsim's record: $(tr '\n' ' ' <"$ROOT/modemsim/commands" 2>/dev/null)"
  LIMIT=30 real_until events_after "$mark" '"подключен"' || fail "no screen of the 2G link up"
  LIMIT=20 real_until s09_carrier 1 || fail "ppp0 has no carrier with 2G on"
  LIMIT=30 clock_until events_after "$mark" "Отключить" || fail "the 2G menu did not offer to switch it off"
  mark=$(events_size)
  menu "Отключить"
  LIMIT=30 clock_until events_after "$mark" '"отключён"' || fail "no screen of the 2G link down"
  LIMIT=20 real_until s09_carrier 0 || fail "ppp0 kept its carrier with 2G off"
  LIMIT=30 clock_until events_after "$mark" "Подключить" || fail "the 2G menu did not come back"
  s09_main_menu
  echo "--- 2G on and off through the menu"

  mark=$(events_size)
  menu "Система" "Логирование" "Записать лог на флешку"
  LIMIT=60 clock_until events_after "$mark" "сохранён" || fail "the log was not saved to the stick"
  [ -s "$ROOT/mnt/sda1/logDb.db" ] || fail "the stick holds no log"
  press KEY_ENTER listScreen
  s09_main_menu
  echo "--- the log on the stick"

  s09_counters >"$ROOT/day09-counters.json"
  mark=$(events_size)
  menu "Смена" "Закрыть смену"
  LIMIT=120 clock_until events_after "$mark" '"закрыта"' || fail "the shift was not closed"
  shot shift-closed
  LIMIT=200 clock_until s09_page_has "ЗАКР. СМ" || fail "no Z report on paper"
  LIMIT=90 clock_until s09_shift_closed_sent || fail "the closing's shift document did not reach the cabinet"
  s09_main_menu
  echo "--- the shift closed; its Z report printed and its document in the cabinet"

  each_step before_off
  mark=$(events_size)
  menu "Система" "Выключить кассу"
  LIMIT=20 real_until events_after "$mark" "lcdData" || true
  press KEY_ENTER '"Выключение"'
  LIMIT=20 real_until events_after "$mark" '"Выключение","ККТ","5"' || fail "no countdown of the switch-off"
  # The countdown's bar at the foot moves on while the picture is taken.
  day_mask countdown 0,250,480,22
  shot countdown
  LIMIT=60 clock_until s09_ended || fail "Varno did not end after the switch-off's countdown"
  wait "$varno" && code=0 || code=$?
  varno=""
  [ "$code" = 0 ] || fail "Varno ended with $code after the switch-off, not 0"
  stop_recorder
  tail -n 1 "$ROOT/var/log/register_events" | grep -qx poweroff || fail "no recorded power-off in var/log/register_events"
  echo "--- switched off: the countdown, then the recorded power-off"
}

summary_09() {
  after_shift || return 0
  echo "closing: cash in $S09_CASH_IN, out $S09_CASH_OUT; X and Z reports on paper; 2G on and off (modemsim:" \
    "$(wc -l <"$ROOT/modemsim/commands" 2>/dev/null) commands); the log on the stick; switched off"
}
