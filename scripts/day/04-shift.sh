# 4. The cabinet's cashier, Петрова, logs in by her password's keys; the
# shift opens from the menu; the shift document reaches the cabinet, the
# register's image its store. The sale screen stands ready, nothing in the
# receipt.
S04_PASSWORD=2468013

# Whether cabsim's image store holds the register's image.
s04_image_stored() { [ -s "$ROOT/cabsim/files/images/$FN.enc" ]; }

day_04() {
  step "4. login and shift"
  local mark i digit
  for ((i = 0; i < ${#S04_PASSWORD}; i++)); do
    digit=${S04_PASSWORD:i:1}
    if ((i + 1 < ${#S04_PASSWORD})); then press "KEY_$digit" INPUT_PASSWORD; else press "KEY_$digit" '"text":["Петрова"]'; fi
  done
  shot login
  press KEY_ENTER '"text":"1. Смена"'
  press KEY_ENTER '"text":"1. Открыть смену"'
  press KEY_ENTER "Продолжить?"
  mark=$(events_size)
  press KEY_ENTER
  LIMIT=30 real_until events_after "$mark" '"status":"SHIFT_OPENED"' || fail "no SHIFT_OPENED event after the opening"
  LIMIT=30 real_until events_after "$mark" '"text":["Смена","открыта"]' || fail "no \"Смена открыта\" after the opening"
  shot shift-open
  LIMIT=60 clock_until events_after "$mark" NOTIFICATION_SALE_ENTER_SUM || fail "no sale screen after the shift opened"
  LIMIT=120 clock_until cab_holds "any(doc['data']['shifts'][0].get('type') == 'OPEN_SHIFT' for doc in d.get('shift_documents', []))" ||
    fail "no OPEN_SHIFT document reached the cabinet: $(cab_state "d.get('shift_documents')")"
  LIMIT=120 clock_until s04_image_stored || fail "the register's image did not reach the cabinet's store (cabsim/files/images/$FN.enc)"
  echo "--- Петрова logged in, shift opened; its document and the image (cabsim/files/images/$FN.enc) in the cabinet"
}

summary_04() {
  echo "cabinet shift documents: $(cab_state '" ".join(doc["data"]["shifts"][0]["type"] + " " + doc["data"]["shifts"][0]["shift"] for doc in d.get("shift_documents", []))'); image: cabsim/files/images/$FN.enc"
}
