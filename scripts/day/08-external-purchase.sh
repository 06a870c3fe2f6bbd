# shellcheck shell=bash
# Step 8: the cabinet hands out an external purchase; the register
# fiscalizes it and reports its result and its purchase document (with its
# rem_id). Meanwhile the OFD is down for an hour of the day's clock: ofdsim
# stops before the purchase and comes back on the same port and directory,
# and the documents kept meanwhile go to it then.
S08_TASK=801
S08_REM_ID=ext-day-1

s08_reported() {
  cab_holds "'$S08_TASK' in d.get('task_results', {}) and any('$S08_REM_ID' in json.dumps(p) for p in d.get('purchase_documents', []))"
}
# The count of documents the storage still has to send to the OFD, as the
# test server tells it, into S08_UNSENT. Never called in a subshell: the
# day's requests are numbered in this one.
s08_unsent() {
  ask '{"tasks":[{"command":"GET_OFD_DOCS_CNT","task_id":1}]}' >"$ROOT/day08-answer.json"
  S08_UNSENT=$(python3 -c 'import json,sys; t=json.load(sys.stdin)["tasks"][0]; print(t["need_send_to_ofd"] if t.get("result") == "OK" else -1)' \
    <"$ROOT/day08-answer.json")
}
s08_all_sent() { s08_unsent; [ "$S08_UNSENT" = 0 ]; }
# The documents ofdsim has taken, by its log (a restarted ofdsim numbers its
# message files afresh).
s08_ofd_messages() { grep -c '^message .*document' "$ROOT/ofd/ofdsim.log" 2>/dev/null || true; }
# ofdsim's process among the day's peers.
s08_ofdsim_pid() {
  local p
  for p in "${pids[@]}"; do
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q "^$BIN/ofdsim " && { echo "$p"; return 0; }
  done
  return 1
}

day_08() {
  after_shift 8 || return 0
  step "8. external purchase"
  local ofd port task before down
  port=$(cat "$ROOT/ofd/port")
  ofd=$(s08_ofdsim_pid) || fail "ofdsim is not among the day's peers"
  kill "$ofd"
  wait "$ofd" 2>/dev/null || true
  local kept=()
  for p in "${pids[@]}"; do [ "$p" = "$ofd" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  port_taken "$port" && fail "ofdsim still serves port $port after its stop"
  before=$(s08_ofd_messages)
  echo "--- ofdsim stopped (port $port, $before documents taken so far)"

  # The cabinet's task, after the tasks it handed out before.
  task=$(python3 - "$S08_TASK" "$S08_REM_ID" <<'PY'
import json, sys
print(json.dumps({"task_id": int(sys.argv[1]), "type": "external_purchase", "data": {
    "rem_id": sys.argv[2], "type": "SALE", "tax_mode": "DEFAULT",
    "positions": [{"name": "Молоко", "type": "COUNTABLE", "quantity": 2, "price": 5000, "total": 10000, "tax": "NDS_20"}],
    "payments": [{"type": "CASH", "sum": 10000}],
    "total": {"total_sum": 10000}}}, ensure_ascii=False))
PY
)
  cab_model task "$task"
  LIMIT=120 clock_until s08_reported ||
    fail "the external purchase $S08_REM_ID was not reported: results $(cab_state "d.get('task_results')")"
  echo "--- task $S08_TASK: $(cab_state "d['task_results']['$S08_TASK'].get('result')"); its purchase document reported"

  # An hour of the day passes without the OFD.
  jump 3600
  s08_unsent
  down=$S08_UNSENT
  [ "$down" -ge 1 ] 2>/dev/null || fail "with the OFD down the storage has no document to send: '$down'"
  [ "$(s08_ofd_messages)" = "$before" ] || fail "ofdsim took messages while it was stopped"
  echo "$down" >"$ROOT/day08-unsent"
  rm -f "$ROOT/ofd/port"
  start_sim ofdsim "$ROOT/ofdsim.back.log" ofd_ready --port "$port" --dir "$ROOT/ofd"
  [ "$(cat "$ROOT/ofd/port")" = "$port" ] || fail "ofdsim came back on port $(cat "$ROOT/ofd/port"), not $port"
  LIMIT=120 clock_until s08_all_sent || fail "the storage still holds $S08_UNSENT documents for the OFD after its return"
  echo "--- the OFD back after an hour: $down documents kept, then sent ($(s08_ofd_messages) taken in all)"
  alive
}

summary_08() {
  after_shift || return 0
  echo "external purchase: task $S08_TASK ($S08_REM_ID) $(cab_state "d['task_results']['$S08_TASK'].get('result')");" \
    "OFD down an hour with $(cat "$ROOT/day08-unsent" 2>/dev/null) documents kept, all sent after"
}
