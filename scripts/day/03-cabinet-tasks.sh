# 3. The cabinet's tasks: the register's registration through the core (its
# report reaching the cabinet), then the day's goods, cashier and discount;
# the poll period of 5 s set through the test server, so that results come
# in the next poll. Once, the cabinet answers a poll with an HTML page: the
# register sends its results again, each task is answered once.
#
# The tasks, as the cabinet sends them:
# | id  | type            | what                                                                |
# | 301 | registration    | REGISTRATION: ООО Ромашка, ИНН 7701234567, the OFD at ofdsim        |
# | 302 | upsert_product  | bread-1  Хлеб          COUNTABLE 4500  NDS_10 4600000000015 "шт"    |
# | 303 | upsert_product  | apples-1 Яблоки        SCALABLE  12000 NDS_10 2000000000015 "кг"    |
# | 304 | upsert_product  | cigs-1   Сигареты Лето TOBACCO   18900 NDS_20 4600000000039 marked  |
# | 305 | upsert_product  | vodka-1  Водка Зимняя  ALCOHOL   45000 NDS_20 4600000000046 alcohol,|
# |     |                 |   alcohol_meta 0000000000012345678 / "200" / 40.0 % / 0.5 l         |
# | 306 | upsert_cashier  | tab_number "21", Петрова, password 2468013                          |
# | 307 | upsert_discount | d-bread "Скидка на хлеб", AUTO, PERCENT 10 % on bread-1             |
S03_INN=7701234567
S03_TASKS="301 302 303 304 305 306 307"

# The registry number the tax service issues for the order, the taxpayer
# and the register's serial: the order, then the CRC of the three.
s03_reg_number() {
  python3 - "$1" "$2" "$3" <<'PY'
import binascii, sys
order, inn, serial = sys.argv[1:4]
text = order + inn.rjust(12, "0") + serial.rjust(20, "0")
print(order + "%06u" % binascii.crc_hqx(text.encode(), 0xFFFF))
PY
}

# The cabinet's model: the register's tasks.
s03_set_tasks() {
  cab_model tasks "$(python3 - "$1" "$S03_INN" "$(cat "$ROOT/ofd/port")" <<'PY'
import json, sys
regnum, inn, ofd_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
def task(i, kind, data):
    return {"task_id": i, "type": kind, "data": data}
def product(rem_id, name, kind, price, tax, barcode, measure, **extra):
    data = {"rem_id": rem_id, "name": name, "type": kind, "price": price, "tax": tax,
            "barcodes": [barcode], "measure": measure}
    data.update(extra)
    return data
tasks = [
    task(301, "registration", {
        "type": "REGISTRATION",
        "shop_info": {"legal_name": "ООО Ромашка", "address": "Москва, ул. Садовая, 1",
                      "real_address": "Магазин у дома", "inn": inn},
        "kkt_registration_info": {
            "registry_number": regnum, "autonomic": False, "sender_email": "shop@cabinet.test",
            "tax_modes": ["DEFAULT"],
            "ofd_provider": {"name": "ОФД", "server_host": "127.0.0.1", "server_port": ofd_port,
                             "inn": "7704358518"}},
        "cashier": {"name": "Петрова"}}),
    task(302, "upsert_product", product("bread-1", "Хлеб", "COUNTABLE", 4500, "NDS_10", "4600000000015", "шт")),
    task(303, "upsert_product", product("apples-1", "Яблоки", "SCALABLE", 12000, "NDS_10", "2000000000015", "кг")),
    task(304, "upsert_product", product("cigs-1", "Сигареты Лето", "TOBACCO", 18900, "NDS_20", "4600000000039",
                                        "шт", marked=True)),
    task(305, "upsert_product", product("vodka-1", "Водка Зимняя", "ALCOHOL", 45000, "NDS_20", "4600000000046",
                                        "шт", alcohol=True,
                                        alcohol_meta={"alc_code": "0000000000012345678", "alc_type_code": "200",
                                                      "alc_content": 40.0, "capacity": 0.5})),
    task(306, "upsert_cashier", {"tab_number": "21", "name": "Петрова", "password": "2468013"}),
    task(307, "upsert_discount", {
        "rem_id": "d-bread", "name": "Скидка на хлеб", "mode": "AUTO",
        "result": {"type": "PERCENT", "value": 1000},
        "targets": [{"data": {"products": [{"rem_id": "bread-1"}]}}]}),
]
print(json.dumps(tasks, ensure_ascii=False))
PY
)"
}

s03_polls() { cab_paths https | grep -cxF /orvikat/poll/v3 || true; }
s03_polls_above() { [ "$(s03_polls)" -gt "$1" ]; }
# cabsim's script, written whole.
s03_script() { printf '%s' "$1" >"$ROOT/cabsim/script.json.tmp" && mv "$ROOT/cabsim/script.json.tmp" "$ROOT/cabsim/script.json"; }

day_03() {
  step "3. cabinet tasks"
  local before polls reg ids
  # Past the binding's notice to the password entry.
  press KEY_ENTER INPUT_PASSWORD
  ask '{"tasks": [{"command": "SET_POLL_TIME", "task_id": 3, "poll_time": 5}]}' | grep -q '"result": "OK"' ||
    fail "SET_POLL_TIME 5 was not taken"
  reg=$(s03_reg_number 0000000001 "$S03_INN" "$PLANT")
  s03_set_tasks "$reg"
  ids="[$(echo "$S03_TASKS" | tr ' ' ',')]"
  LIMIT=120 clock_until cab_holds "all(t in d.get('handed_tasks', []) for t in $ids)" ||
    fail "the cabinet did not hand out the tasks $ids"
  # The next poll gets an HTML page instead of the cabinet's answer.
  polls=$(s03_polls)
  before=$(cat "$ROOT/cabsim/script.json")
  s03_script "$(python3 -c 'import json, sys; s = json.loads(sys.argv[1]); s.setdefault("https", {})["POST /orvikat/poll/v3"] = [{"html": True}, {}]; print(json.dumps(s))' "$before")"
  echo "$polls" >"$ROOT/day03.html-poll"
  LIMIT=120 clock_until s03_polls_above "$polls" || fail "no poll came after the tasks were handed out"
  s03_script "$before"
  LIMIT=180 clock_until cab_holds "all(str(t) in d.get('task_results', {}) for t in $ids)" ||
    fail "the cabinet did not get a result of every task $ids: $(cab_state "d.get('task_results')")"
  cab_holds "all(r.get('result') == 'SUCCESS' for r in d['task_results'].values())" ||
    fail "a task failed: $(cab_state "d.get('task_results')")"
  LIMIT=60 clock_until cab_holds "any('registration_data' in r.get('data', {}) for r in d.get('registration_reports', []))" ||
    fail "no registration report with the document reached the cabinet"
  LIMIT=60 clock_until cab_holds "d.get('cash_info_report', {}).get('data', {}).get('kkt_info', {}).get('fn_registered')" ||
    fail "no cash information report of the registered storage reached the cabinet"
  shot tasks-done
  echo "--- registered (registry number $reg), goods, cashier and discount from the cabinet; poll $((polls + 1)) answered with an HTML page"
}

summary_03() {
  echo "cabinet tasks: $(cab_state '" ".join("%s %s" % (k, v["result"]) for k, v in sorted(d["task_results"].items()))')"
}
