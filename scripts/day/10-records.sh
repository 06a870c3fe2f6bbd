# shellcheck shell=bash
# 10. The day's records, once the register is switched off: what the core
# said through the test server while it still ran (before_off_10, called by
# the switch-off's step right before it), then what the peers hold, read
# from their own files. The cross-checks themselves are the test's
# (tests/e2e/test_whole_day_10.cpp); this step keeps the answers and tells
# where everything is.

# Every counter group the test server knows.
S10_COUNTERS='["SHIFT_NUM","NEXT_REC_NUM","SALE_SUMS","PURCHASE_SUMS","RET_SUMS","RET_PURCHASE_SUMS","SALE_CNTS",
"RET_CNTS","REC_CNTS","REC_SUMS","SALE_TAXS","RET_TAXS","X_Z_DATA","DEP_SALE_SUM","DEP_RET_SUM","PURCHASE_CNT",
"RET_PURCHASE_CNT","COR_DATA"]'

# The number of documents the core still has to send to the OFD, from a
# "GET_OFD_DOCS_CNT" answer on standard input ("" when it gives none).
s10_unsent() {
  python3 -c '
import json, sys
text = sys.stdin.read()
try:
    task = json.loads(text[text.index("{"):])["tasks"][0]
    print(task["need_send_to_ofd"] if task.get("result") == "OK" else "")
except (ValueError, KeyError, IndexError):
    print("")
'
}
s10_all_sent() {
  ask '{"tasks": [{"command": "GET_OFD_DOCS_CNT", "task_id": 1002}]}' >"$ROOT/records/ofd_docs_cnt.json"
  [ "$(s10_unsent <"$ROOT/records/ofd_docs_cnt.json")" = 0 ]
}

# While Varno runs: the documents of the storage, the OFD's queue (once the
# last document is sent: the clock moves on meanwhile) and the counters.
before_off_10() {
  mkdir -p "$ROOT/records"
  # An unregistered core has no OFD exchange to ask about.
  if [ -z "$(s10_signed)" ]; then
    s10_all_sent || true
  else
    LIMIT=${S10_OFD_LIMIT:-120} clock_until s10_all_sent ||
      fail "GET_OFD_DOCS_CNT stayed '$(s10_unsent <"$ROOT/records/ofd_docs_cnt.json")', not 0: the OFD did not take
  every document (ofdsim acknowledged $(s10_acknowledged | sort -u | wc -l) of the $(s10_signed | wc -l) signed)"
  fi
  ask '{"tasks": [{"command": "GET_DOC_FROM_FS", "task_id": 1001, "fd": 0}]}' 120 >"$ROOT/records/docs_from_fs.json"
  ask "{\"tasks\": [{\"command\": \"COUNTERS_GET\", \"task_id\": 1003, \"counters\": $S10_COUNTERS}]}" \
    >"$ROOT/records/counters.json"
  echo "--- the core's records: $ROOT/records/ (GET_DOC_FROM_FS 0, GET_OFD_DOCS_CNT, COUNTERS_GET)"
}

# The fiscal documents the storage module signed, as fnsim logs them:
# "FD TYPE FPD" lines.
s10_signed() {
  sed -n 's/.*document FD \([0-9]*\) type \([0-9]*\) signed FPD \([0-9]*\).*/\1 \2 \3/p' "$ROOT/fnsim.log" 2>/dev/null
}
# The OFD's acknowledgements: messages of ofdsim's log that it answered
# whole (more than a session header).
s10_acknowledged() {
  awk '/^message [0-9]+: / { doc = $8 } /^answered with / && doc != "" { if ($3 > 30) print doc; doc = "" }' \
    "$ROOT/ofd/ofdsim.log" 2>/dev/null
}
# The cabinet's records of the register: "kind count" lines.
s10_cabinet() {
  python3 - "$ROOT/cabsim/registers" <<'PY'
import glob, json, sys
for path in glob.glob(sys.argv[1] + "/*.json"):
    s = json.load(open(path, encoding="utf-8"))
    purchases = sum(len(json.loads(d if isinstance(d, str) else json.dumps(d)).get("data", {}).get("purchases", []))
                    for d in s.get("purchase_documents", []))
    print("purchases %d, shift documents %d, money documents %d, task results %d, registration reports %d"
          % (purchases, len(s.get("shift_documents", [])), len(s.get("money_documents", [])),
             len(s.get("task_results", {})), len(s.get("registration_reports", []))))
PY
}

day_10() {
  step "10. records"
  # Without the switch-off's step, Varno still runs: the core is asked here.
  declare -F day_09 >/dev/null || before_off_10
  local f
  for f in docs_from_fs.json ofd_docs_cnt.json counters.json; do
    [ -s "$ROOT/records/$f" ] || fail "no answer kept in records/$f"
  done
  [ -z "$(s10_signed)" ] || [ "$(s10_unsent <"$ROOT/records/ofd_docs_cnt.json")" = 0 ] ||
    fail "GET_OFD_DOCS_CNT is not 0"
  local signed acked
  signed=$(s10_signed | wc -l)
  acked=$(s10_acknowledged | sort -u | wc -l)
  [ "$acked" -ge "$signed" ] || fail "ofdsim acknowledged $acked documents of the $signed the storage signed"
  echo "--- $signed fiscal documents signed, $acked acknowledged by the OFD"
}

summary_10() {
  echo "fiscal documents (FD type FPD): $(s10_signed | awk '{ printf "%s:%s:%s ", $1, $2, $3 }')"
  echo "OFD: $(s10_acknowledged | wc -l) acknowledged;" \
    "unsent at the end: $(s10_unsent <"$ROOT/records/ofd_docs_cnt.json" 2>/dev/null)"
  echo "cabinet records: $(s10_cabinet | tr '\n' ' ')"
  echo "slips (RRN/shift): $(python3 -c 'import os, sqlite3, sys
try:
    rows = os.path.exists(sys.argv[1]) and sqlite3.connect(sys.argv[1]).execute("SELECT RRN, SHIFT_NUM FROM SLIPS").fetchall()
except sqlite3.Error:
    rows = []
print(" ".join("%s/%s" % r for r in rows or []) or "none")' "$ROOT/Varno/slips.db")"
  echo "SMS messages: $(find "$ROOT" -path '*smssim/message-*.txt' 2>/dev/null | wc -l)"
  echo "UTM cheques: $(find "$ROOT" -name cheques.txt -exec cat {} + 2>/dev/null | grep -c . || true)"
  echo "pictures: $ROOT/screens/ (screens), $ROOT/paper/ (pages); the core's answers: $ROOT/records/"
}
