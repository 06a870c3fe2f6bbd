// The test server's requests: the command vocabulary, the counter names,
// the reading of a request into task records, and the answer envelope.
#include "EncodeConvertor.h"
#include "convert.h"
#include "json.h"
#include "json_dump.h"
#include "receipt_new.h"
#include "tax.h"
#include "varno_test_api.h"

#include "logstore/logstore.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Turns a request packet into task records, and completed tasks back into one JSON answer. parse()
// runs the packet through readTask() and stores the records in tasks once the entire request has
// been read; problems inside the readers travel as exceptions and become return codes there.
// answer_create() walks the same tasks, so their results and data have to be filled in between.
// taskAnswer() builds the item for one task, using the JSON builders for goods, receipts, menu
// leaves and discounts. The name lists serve as the vocabulary for both directions.
#define VT_COUNTER(name) const char* const VARNO_TEST_API::name##_ = #name;
// Expands to a definition of SHIFT_NUM_ holding the text "SHIFT_NUM", so the constant and its wire
// name cannot drift apart.
VT_COUNTER(SHIFT_NUM)
VT_COUNTER(NEXT_REC_NUM)
VT_COUNTER(SALE_SUMS)
VT_COUNTER(SALE_CNTS)
VT_COUNTER(RET_SUMS)
VT_COUNTER(RET_CNTS)
VT_COUNTER(PURCHASE_SUMS)
VT_COUNTER(RET_PURCHASE_SUMS)
VT_COUNTER(CASH)
VT_COUNTER(CARD)
VT_COUNTER(ADVANCE)
VT_COUNTER(CREDIT)
VT_COUNTER(EXCHANGE)
VT_COUNTER(REC_SUMS)
VT_COUNTER(REC_CNTS)
VT_COUNTER(DISCOUNT_SUMS)
VT_COUNTER(SALE)
VT_COUNTER(RET)
VT_COUNTER(CANCELED)
VT_COUNTER(DEFFERED)
VT_COUNTER(INSERT)
VT_COUNTER(RESERVE)
VT_COUNTER(SALE_TAXS)
VT_COUNTER(RET_TAXS)
VT_COUNTER(NDS_18)
VT_COUNTER(NDS_10)
VT_COUNTER(NDS_0)
VT_COUNTER(WITHOUT_NDS)
VT_COUNTER(NDS_18_118)
VT_COUNTER(NDS_10_110)
VT_COUNTER(X_Z_DATA)
VT_COUNTER(OPERATION_CNT)
VT_COUNTER(DOC_NUM)
VT_COUNTER(CASH_IN_DRAWER)
VT_COUNTER(SALE_CNT)
VT_COUNTER(SALE_SUM)
VT_COUNTER(RET_CNT)
VT_COUNTER(RET_SUM)
VT_COUNTER(CANCELED_CNT)
VT_COUNTER(CANCELED_SUM)
VT_COUNTER(INSERT_CNT)
VT_COUNTER(INSERT_SUM)
VT_COUNTER(RESERVE_CNT)
VT_COUNTER(RESERVE_SUM)
VT_COUNTER(DEP_SALE_SUM)
VT_COUNTER(DEP_RET_SUM)
VT_COUNTER(PURCHASE_CNT)
VT_COUNTER(RET_PURCHASE_CNT)
VT_COUNTER(COR_DATA)
VT_COUNTER(CNT)
#undef VT_COUNTER

const std::vector<std::string>& VARNO_TEST_API::counterNames()
{
    // Built on the first call and shared afterwards. It repeats the constants defined above in the
    // same order; a new counter needs an entry in both places.
    static const std::vector<std::string> names = {
        SHIFT_NUM_, NEXT_REC_NUM_, SALE_SUMS_, SALE_CNTS_, RET_SUMS_, RET_CNTS_, PURCHASE_SUMS_,
        RET_PURCHASE_SUMS_, CASH_, CARD_, ADVANCE_, CREDIT_, EXCHANGE_, REC_SUMS_, REC_CNTS_,
        DISCOUNT_SUMS_, SALE_, RET_, CANCELED_, DEFFERED_, INSERT_, RESERVE_, SALE_TAXS_, RET_TAXS_,
        NDS_18_, NDS_10_, NDS_0_, WITHOUT_NDS_, NDS_18_118_, NDS_10_110_, X_Z_DATA_, OPERATION_CNT_,
        DOC_NUM_, CASH_IN_DRAWER_, SALE_CNT_, SALE_SUM_, RET_CNT_, RET_SUM_, CANCELED_CNT_,
        CANCELED_SUM_, INSERT_CNT_, INSERT_SUM_, RESERVE_CNT_, RESERVE_SUM_, DEP_SALE_SUM_,
        DEP_RET_SUM_, PURCHASE_CNT_, RET_PURCHASE_CNT_, COR_DATA_, CNT_};
    return names;
}

const std::vector<std::string>& VARNO_TEST_API::commandNames()
{
    // readTask() refuses a request naming a command absent from this list. A new command also
    // needs a branch there if it takes arguments, and one in taskAnswer() if it returns data.
    static const std::vector<std::string> names = {
        "KEYPAD_ACTION", "GET_WIFI_STATUS", "LCD_SCREEN", "FS_RESET", "KILL_NTPD", "GET_LAST_PURCHASE",
        "KEYPAD_MODE", "LOADER_STATUS", "SCANNER", "GET_LEAF", "SET_POLL_TIME", "CLOSE_SESSION",
        "SEARCH_GOODS", "SEARCH_POSITION", "CFG_GET", "COUNTERS_GET", "JSON_SNIFFER", "HUB_MODE_ON",
        "HUB_MODE_OFF", "SET_UTM", "GET_DISCOUNTS", "LAST_FD_NUM_GET", "GET_DOC_FROM_FS", "GET_CUR_DATE",
        "RESET", "SET_DATE_TO_FS", "GET_DATE_FROM_FS", "GET_OFD_DOCS_CNT"};
    return names;
}

namespace {

using nlohmann::json;

// A request of the wrong shape.
struct ShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A request naming a command we do not know, or a scanner task without data.
struct Rejected : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An integer member: absent gives `fallback`, fractions are cut off, and
// anything that is not a number in range makes the request fail.
int64_t intMember(const json& object, const char* key, int64_t fallback, int64_t lo = INT_MIN, int64_t hi = INT_MAX)
{
    // A member that is present but null is not absent: it reaches the last throw instead of giving
    // the fallback.
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number_integer()) {
        // Unsigned values are compared before the signed conversion: 18446744073709551615 would
        // turn into -1 as int64_t and slip through the range test below.
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi))
            throw ShapeError(key);
        const int64_t v = it->get<int64_t>();
        if (v < lo || v > hi)
            throw ShapeError(key);
        return v;
    }
    if (it->is_number_float()) {
        // Truncation goes toward zero, so 2.9 gives 2 and -0.5 gives 0. The range is tested before
        // the cast, because casting a double that int64_t cannot hold is undefined; writing the
        // test negated also refuses NaN.
        const double v = std::trunc(it->get<double>());
        if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)))
            throw ShapeError(key);
        return static_cast<int64_t>(v);
    }
    throw ShapeError(key);
}

// A missing member gives an empty text, while null or another type fails the request. Callers
// therefore cannot tell a missing text from an empty one.
std::string textMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::string();
    if (!it->is_string())
        throw ShapeError(key);
    return it->get<std::string>();
}

// Unlike textMember(), a missing member is an error here. The result refers into the parsed
// document, so it must not be used after that document is gone.
const json& objectMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        throw ShapeError(key);
    return *it;
}

// An empty array is accepted; a missing or null one fails. The result is a reference into the
// document, as with objectMember().
const json& arrayMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        throw ShapeError(key);
    return *it;
}

// The non-empty texts of a list of names.
std::vector<std::string> names(const json& list)
{
    std::vector<std::string> out;
    for (const json& item : list) {
        // One item that is not a string fails the whole list, whereas an empty string is just
        // dropped: ["CASH", "", "CARD"] gives two names.
        if (!item.is_string())
            throw ShapeError("name");
        std::string name = item.get<std::string>();
        if (!name.empty())
            out.push_back(std::move(name));
    }
    return out;
}

// Reads one element of the request by checking the command against the vocabulary, then picking up
// the arguments that command takes. It reports trouble by throwing: ShapeError for a wrong
// structure, Rejected for an unknown command. parse() maps the two to different codes.
VARNO_TEST_API::TASK readTask(const json& element)
{
    if (!element.is_object())
        throw ShapeError("task");
    VARNO_TEST_API::TASK task;
    task.command = textMember(element, "command");
    // The default bounds of intMember() are those of int, so this narrowing, and the similar ones
    // below, cannot lose bits.
    task.task_id = static_cast<int>(intMember(element, "task_id", 0));
    // Only names of our vocabulary reach the log, never other client text.
    const std::vector<std::string>& known = VARNO_TEST_API::commandNames();
    // A missing command was read as an empty text, which is not in the list, so it is rejected
    // here as well.
    if (std::find(known.begin(), known.end(), task.command) == known.end()) {
        logERR_c(0, "UNKNOWN TASK!!! (%zu bytes)", task.command.size());
        throw Rejected("command");
    }
    logDBG_c(0, "TASK COMMAND %s", task.command.c_str());
    logDBG_c(0, "TASK ID %d", task.task_id);
    const std::string& c = task.command;
    if (c == "COUNTERS_GET")
        logDBG_c(0, "COUNTERS_GET TASK\tCOUNTERS PARSE :");
    else
        logDBG_c(0, "%s TASK", c.c_str());
    // Argument values are not logged: they may be typed digits or addresses.
    if (c == "KEYPAD_ACTION") {
        // The data object is required, but its members are optional: a missing action becomes
        // empty and a missing key 0.
        const json& data = objectMember(element, "data");
        task.keypad_ctrl.action = textMember(data, "action");
        task.keypad_ctrl.key1 = static_cast<int>(intMember(data, "key1", 0));
        task.keypad_ctrl.key2 = static_cast<int>(intMember(data, "key2", 0));
    } else if (c == "SCANNER") {
        const auto it = element.find("data");
        if (it == element.end())
            throw ShapeError("data");
        // Absent data and empty data are told apart: without the member, parse() returns 170; with
        // null, {} or [] it returns -16.
        if (it->is_null() || it->empty())
            throw Rejected("data");
        task.scanner_code = textMember(*it, "code");
    } else if (c == "GET_LEAF") {
        task.menu.leaf = textMember(objectMember(element, "leaf_data"), "leaf");
    } else if (c == "SET_POLL_TIME") {
        // The fallback of -1 keeps a missing poll_time distinct from an explicit 0.
        task.poll_time = static_cast<int>(intMember(element, "poll_time", -1));
    } else if (c == "SEARCH_GOODS") {
        task.goods.code = textMember(element, "code");
    } else if (c == "SEARCH_POSITION") {
        task.goods.pos_num = intMember(element, "pos_num", 0);
    } else if (c == "CFG_GET") {
        // The value starts out empty and is to be filled when the task is carried out; a field
        // still empty in the answer is shown as "null".
        for (std::string& name : names(arrayMember(objectMember(element, "cfg_data"), "fields")))
            task.cfg_get.fields.push_back({std::move(name), std::string()});
        logDBG_c(0, "%zu FIELDS PARSED FRM REMOTE CLIENT", task.cfg_get.fields.size());
    } else if (c == "COUNTERS_GET") {
        task.counters_get.counters = names(arrayMember(element, "counters"));
        logDBG_c(0, "%zu COUNTERS PARSED ROM REMOTE CLIENT", task.counters_get.counters.size());
    } else if (c == "HUB_MODE_ON") {
        task.hub_url = textMember(element, "url");
    } else if (c == "SET_UTM") {
        task.utm_url = textMember(element, "url");
    } else if (c == "GET_DOC_FROM_FS") {
        task.fd = static_cast<int>(intMember(element, "fd", 0));
    } else if (c == "SET_DATE_TO_FS") {
        task.date = static_cast<int>(intMember(element, "date", 0));
    }
    return task;
}

}  // namespace

int VARNO_TEST_API::parse()
{
    logDBG_c(0, "PARSE ...");
    // This return comes before tasks is cleared, so the records of an earlier request are still
    // there. The caller must check the code before using tasks.
    const int pre = JSON::jsonPreAnalizeErrors(packet);
    if (pre != 0)
        return pre;
    logDBG_c(0, "JSON CORRECT");
    // Cleared first and filled after the last element has been read: a failure midway leaves no
    // tasks rather than the first few of a broken request.
    tasks.clear();
    std::vector<TASK> parsed;
    try {
        const json root = json::parse(packet);
        // A null root, a missing "tasks" or a null "tasks" is a valid request with zero tasks, and
        // returns 0.
        if (!root.is_null()) {
            if (!root.is_object())
                throw ShapeError("root");
            const auto it = root.find("tasks");
            if (it != root.end() && !it->is_null()) {
                // An object is accepted too; iterating over it yields its member values, so {"a":
                // {...}, "b": {...}} is read as two tasks.
                if (!it->is_array() && !it->is_object())
                    throw ShapeError("tasks");
                for (const json& element : *it)
                    parsed.push_back(readTask(element));
            }
        }
    } catch (const Rejected&) {
        // Rejected derives from std::exception, so its handler has to stand before the general
        // one; in the other order these requests would return 170.
        return -16;
    } catch (const std::exception&) {
        // Syntax errors thrown by json::parse() arrive here along with ShapeError.
        logERR_c(0, "JSON parser error!");
        return 170;
    }
    tasks = std::move(parsed);
    logDBG_c(0, "%zu TASKS PARSED FROM REMOTE CLIENT", tasks.size());
    logDBG_c(0, "PARSE SUCCESS");
    return 0;
}

namespace {

// Texts the register keeps in CP866, for the UTF-8 document.
std::string utf8(const std::string& cp866)
{
    // Pass a text through here once. Non-ASCII text already in UTF-8 would have its bytes read as
    // CP866 letters and come out garbled; plain ASCII is unchanged.
    EncodeConvertor conv;
    int err = 0;
    return conv.CP866toUTF8(cp866, &err);
}

}  // namespace

// Gives one of two views of the same record: GOODS_DATA describes the article, POSITION_DATA its
// place and sums in a receipt. Another source is logged and gives a JSON null, not an empty
// object.
json VARNO_TEST_API::GoodsDataJsonCreate(const Position_new& p, POS_SOURCE source)
{
    json out;
    if (source == GOODS_DATA) {
        out["barcode"] = p.barcode;
        out["goods_name"] = utf8(p.goods_name);
        out["unit_name"] = utf8(p.unit_name);
        out["directory_code"] = p.directory_code;
        out["goods_group_code"] = p.goods_group_code;
        out["id_goods_group"] = p.id_goods_group;
        out["goods_code"] = p.goods_code;
        out["rem_id"] = p.rem_id;
        out["measure"] = p.measure;
        out["dep_name"] = utf8(p.dep_name);
        out["agents_info"] = p.agents_info;
        out["unit_price"] = p.unit_price;
        out["attributes"] = p.attributes;
        out["precision"] = p.precision;
        out["tax_number"] = static_cast<unsigned>(p.tax_number);
        out["goods_type"] = p.goods_type;
        out["article"] = utf8(p.article);
        return out;
    }
    if (source == POSITION_DATA) {
        out["goods_name"] = utf8(p.goods_name);
        // The name decides whether the pair is sent: a discount sum without a name is left out,
        // and the margin below follows the same rule.
        if (!p.discountName.empty()) {
            out["discountName"] = utf8(p.discountName);
            out["discountSum"] = p.discountSum;
        }
        if (!p.marginName.empty()) {
            out["marginName"] = utf8(p.marginName);
            out["marginSum"] = p.marginSum;
        }
        out["pos_num"] = p.pos_num;
        out["clc_full_prepayment"] = p.clc_full_prepayment;
        out["clc_imprest"] = p.clc_imprest;
        out["clc_prepayment"] = p.clc_prepayment;
        out["clc_full_credit"] = p.clc_full_credit;
        out["clc_credit"] = p.clc_credit;
        out["clc_pl_agent"] = p.clc_pl_agent;
        out["prepayment"] = p.prepayment;
        out["credit"] = p.credit;
        out["quantity"] = p.quantity;
        out["pos_cost"] = p.pos_cost;
        out["total_pos_sum"] = p.total_pos_sum;
        out["pos_sum_display"] = p.pos_sum_display;
        out["tax_sum"] = p.tax_sum;
        out["mode"] = p.mode;
        out["mode_value"] = p.mode_value;
        return out;
    }
    logERR_c(0, "UNKNOWN POSITION SOURCE!!!");
    return json();
}

// Builds the document of the last receipt in a local object and moves it to out at the very end,
// so a false return leaves out as it was. taskAnswer() relies on the bool to choose between the
// document and a fixed text.
bool VARNO_TEST_API::purchaseJsonCreate(json& out)
{
    static const char* const kName = "bool VARNO_TEST_API::purchaseJsonCreate(nlohmann::json&)";
    // Our own reference: the sale flow may replace the receipt meanwhile.
    const std::shared_ptr<const Receipt_new> shared = lastPurchase();
    if (!shared) {
        logERR_c(0, "%s Null ptr!", kName);
        return false;
    }
    // Indexed directly by the receipt's TYPE, as kPayments is by PAYMENT_TYPE. Changing the length
    // of either table means changing the matching bound check below.
    static const char* const kTypes[] = {"UNKNOWN TYPE", "SALE", "RETURN", "PURHASE", "RETURN_PURHASE"};
    static const char* const kPayments[] = {"", "CASHLESS", "ELECTRON", "ADVANCE", "CREDIT", "EXCHANGE"};
    // A working copy: the shared receipt is const, and tax names may have to be set further down.
    Receipt_new r = *shared;
    Convert convert;
    json o;
    o["id"] = r.ID;
    o["rem_id"] = r.REM_ID;
    json positions = json::array();
    for (const Position_new& p : r.positions)
        positions.push_back(GoodsDataJsonCreate(p, POSITION_DATA));
    o["positions"] = std::move(positions);
    // A negative count is sent as 0; cast directly, -1 would become 4294967295.
    o["pos_count"] = static_cast<uint32_t>(r.POS_COUNT < 0 ? 0 : r.POS_COUNT);
    o["spec_clc_method"] = r.SPEC_CLC_METHOD;
    o["clc_advance"] = r.CLC_ADVANCE;
    o["clc_credit_pay"] = r.CLC_CREDIT_PAY;
    o["advance"] = r.ADVANCE;
    o["credit_pay"] = r.CREDIT_PAY;
    o["received"] = r.RECEIVED;
    o["delivery"] = r.DELIVERY;
    o["prepayment"] = r.PREPAYMENT;
    o["credit"] = r.CREDIT;
    o["shift_num"] = r.SHIFT_NUM;
    o["cashier_name"] = utf8(r.cashier.CASHIER_NAME);
    o["cashier_sur_name"] = utf8(r.cashier.CASHIER_SUR_NAME);
    o["cashier_mid_name"] = utf8(r.cashier.CASHIER_MID_NAME);
    o["cashier_inn_num"] = r.cashier.CASHIER_INN;
    o["isPaidCard"] = r.IS_PAID_CARD;
    o["isPaidCash"] = r.IS_PAID_CASH;
    o["kkt_email"] = r.KKT_EMAIL;
    o["kkt_plant_num"] = r.KKT_PLANT_NUM;
    o["cur_tax_system"] = static_cast<unsigned>(r.CUR_TAX_SYSTEM);
    o["reciept_num"] = r.RECEIPT_NUM;
    // The table has five entries, so 4 is the last valid index: TYPE 2 gives "RETURN", while 5
    // abandons the document before the lookup.
    if (r.TYPE > 4) {
        logERR_c(0, "%s Unknown purchase type!", kName);
        return false;
    }
    o["type"] = kTypes[r.TYPE];
    o["tel_number"] = r.TEL_NUMBER;
    o["buyer_email"] = r.BYER_EMAIL;
    // The receipt model keeps no synchronisation mark of its date.
    o["date_sync"] = false;
    // Filled by position, so this order has to match the member order of DATE_ISO_8601.
    const Convert::DATE_ISO_8601 date{r.DAY, r.MONTH, r.YEAR, r.HOURS, r.MINUTES, r.SECONDS, r.TIMEZONE};
    o["date"] = convert.DateISO8601Create(&date, Convert::PREC_MS);
    // The registration and fiscal members depend on a valid storage number. Otherwise these keys
    // are missing altogether, not empty, and a client has to allow for that.
    if (convert.isFnNumberValid(r.FS_NUMBER)) {
        o["fs_number"] = r.FS_NUMBER;
        o["organization_name"] = utf8(r.ORGANIZATION_NAME);
        o["calculation_address"] = utf8(r.CALCULATION_ADDR);
        o["calculation_place"] = utf8(r.CALCULATION_PLACE);
        o["organization_inn"] = r.ORGANIZATION_INN;
        o["kkt_reg_num"] = r.KKT_REG_NUM;
        // Keeps the low byte of the agent type: 0x0120 would be sent as 32.
        o["cur_agent"] = static_cast<unsigned>(r.agent.getAgentType() & 0xFF);
        o["offline_mode"] = r.OFFLINE_MODE;
        if (!r.OFFLINE_MODE) {
            o["ofd_name"] = utf8(r.OFD_NAME);
            o["ofd_inn"] = r.OFD_INN;
            o["ofd_server_address"] = r.OFD_SERVER_ADDR;
            o["ofd_server_ip"] = r.OFD_SERVER_IP;
            o["check_reciept_address"] = r.OFD_CHECK_RECEIPT_ADDR;
            o["ofd_server_port"] = r.OFD_SERVER_PORT;
        }
        o["fd_number"] = static_cast<uint32_t>(r.FD_NUMBER);
        o["fpd_number"] = r.FPD_NUMBER;
    }
    o["excess"] = r.EXCESS;
    // The flag itself is sent in both cases; the name and position follow when it is set.
    if (r.EXCESS) {
        o["excess_name"] = utf8(r.excess_position_name);
        o["excess_of_cost"] = GoodsDataJsonCreate(r.excess_position, POSITION_DATA);
    }
    if (r.CREDIT != 0) {
        o["credit_payment_name"] = utf8(r.credit_pay_position_name);
        o["credit_payment"] = GoodsDataJsonCreate(r.credit_pay_position, POSITION_DATA);
    }
    o["discountName"] = utf8(r.discount_name);
    o["marginName"] = utf8(r.margin_name);
    o["discountSumPubl"] = r.getDiscounts().first;
    o["marginSumPubl"] = r.margin_sum;
    o["isCabinetSend"] = r.IS_CABINET_SEND;
    // Index 5 is the last entry of kPayments. This late return discards everything gathered in the
    // local object.
    if (r.PAYMENT_TYPE > 5) {
        logERR_c(0, "%s Unknown payment type!", kName);
        return false;
    }
    // Type 0 has an empty text in the table, so the key is omitted instead of being sent blank.
    if (r.PAYMENT_TYPE != 0)
        o["payment_type"] = kPayments[r.PAYMENT_TYPE];
    o["total_sum_receipt"] = r.TOTAL_SUM_RECEIPT;
    o["total_sum_display"] = r.TOTAL_SUM_DISPLAY;
    // The copy may come without its tax names: the printed ones then.
    if (!r.taxes)
        r.setTaxes(std::make_shared<Taxes>());
    // Tax names become keys at the top level of the document. Two names with the same text would
    // leave the later sum, and a name equal to a key set above would replace that value.
    for (const auto& tax : r.getTaxes())
        o[utf8(tax.first)] = tax.second;
    out = std::move(o);
    return true;
}

namespace {

const char* const kTooLong = "answer too long";

// Optional parts are omitted rather than sent empty: rem_id when blank, and either date when 0.
json discountJson(const Discount& d)
{
    json o;
    o["id"] = d.id;
    if (!d.rem_id.empty())
        o["rem_id"] = d.rem_id;
    // Values other than 1 and 2 come out as "NONE"; the type below is treated likewise.
    o["mode"] = d.mode == 1 ? "MANUAL" : d.mode == 2 ? "AUTO" : "NONE";
    o["name"] = utf8(d.name);
    o["type"] = d.type == 1 ? "RUB" : d.type == 2 ? "PER" : "NONE";
    o["value"] = d.value;
    if (d.start_date != 0)
        o["start_on_date"] = Convert::getStrFullDateTime(static_cast<time_t>(d.start_date));
    if (d.finish_date != 0)
        o["finish_on_date"] = Convert::getStrFullDateTime(static_cast<time_t>(d.finish_date));
    return o;
}

// The requested leaf selects the parts: "PARENT", "CURRENT" or "CHILD" gives one, "ALL" gives the
// three together. The comparison is exact, so "all" matches nothing.
json leafJson(const VARNO_TEST_API::MENU& m)
{
    const bool all = m.leaf == "ALL";
    // Starts as an object, so a leaf that matches nothing yields {} and not null.
    json o = json::object();
    if (all || m.leaf == "PARENT")
        o["parent"] = utf8(m.parent);
    if (all || m.leaf == "CURRENT")
        o["current"] = utf8(m.current);
    if (all || m.leaf == "CHILD") {
        json childs = json::array();
        for (const std::string& c : m.childs)
            childs.push_back(utf8(c));
        o["childs"] = std::move(childs);
    }
    return o;
}

}  // namespace

// Builds the answer item of one task. With withData false it stops after id, result and message;
// answer_create() uses that short form to measure and cut long answers.
json VARNO_TEST_API::taskAnswer(const TASK& task, bool withData)
{
    json item;
    item["task_id"] = task.task_id;
    item["result"] = task.result;
    if (!task.message.empty())
        item["message"] = utf8(task.message);
    // Data goes out for a result of exactly "OK"; for other results the data fields may still hold
    // their initial values.
    if (!withData || task.result != "OK")
        return item;
    // A command without a branch here, such as KEYPAD_ACTION, answers with the common members
    // alone.
    const std::string& c = task.command;
    if (c == "LAST_FD_NUM_GET") {
        item["last_fd_num"] = task.last_fd_num;
    } else if (c == "LCD_SCREEN") {
        item["lcd_screen"] = task.lcd_screen.screen_codes;
    } else if (c == "GET_CUR_DATE") {
        item["date"] = task.cur_date;
    } else if (c == "KEYPAD_MODE") {
        item["keypad_mode"] = task.keypad_mode.mode;
    } else if (c == "GET_WIFI_STATUS") {
        item["wifi_status"] = task.wifi_status;
    } else if (c == "SEARCH_GOODS") {
        item["GoodsData"] = GoodsDataJsonCreate(task.goods.position, GOODS_DATA);
    } else if (c == "SEARCH_POSITION") {
        // The one position found is sent in both views, article and receipt line.
        item["GoodsData"] = GoodsDataJsonCreate(task.goods.position, GOODS_DATA);
        item["PositionData"] = GoodsDataJsonCreate(task.goods.position, POSITION_DATA);
    } else if (c == "GET_LAST_PURCHASE") {
        json purchase;
        // The member is an object on success and a plain text otherwise, so a client must check
        // its type.
        if (purchaseJsonCreate(purchase))
            item["purchase"] = std::move(purchase);
        else
            item["purchase"] = "no_last_purchase";
    } else if (c == "GET_LEAF") {
        item["leaf"] = leafJson(task.menu);
    } else if (c == "GET_DOC_FROM_FS") {
        item["docs_from_fs"] = task.docs_from_fs;
    } else if (c == "GET_DATE_FROM_FS") {
        Convert convert;
        tm local{};
        const time_t t = task.date_from_fs;
        // Splits the time in the process's local time zone; the _r form writes to our own tm
        // instead of the library's shared one.
        localtime_r(&t, &local);
        const Convert::DATE_ISO_8601 date = convert.tmToISODate(local);
        item["date_from_fs"] = convert.DateISO8601Create(&date, Convert::PREC_MS);
    } else if (c == "JSON_SNIFFER") {
        json records = json::array();
        // A record nests as (url, (request, data)), and one with any of the three texts empty is
        // left out.
        for (const SNIFFER_RECORD& r : task.sniffer_data)
            if (!r.first.empty() && !r.second.first.empty() && !r.second.second.empty())
                records.push_back({{"url", r.first}, {"request", r.second.first}, {"jsonData", r.second.second}});
        item["sniffer_data"] = std::move(records);
    } else if (c == "LOADER_STATUS") {
        item["loader_status"] = task.loader_status;
    } else if (c == "CFG_GET") {
        json cfg = json::object();
        // An empty value is sent as the text "null", not a JSON null. A field name asked for twice
        // gives one member, holding the later value.
        for (const CFG_FIELD& f : task.cfg_get.fields)
            cfg[f.name] = f.value.empty() ? std::string("null") : utf8(Convert::escapingOfQuotes(f.value));
        item["cfg_data"] = std::move(cfg);
    } else if (c == "COUNTERS_GET") {
        item["counters_data"] = task.counters_get.counters_data;
    } else if (c == "GET_DISCOUNTS") {
        json list = json::array();
        for (const Discount& d : task.discounts)
            list.push_back(discountJson(d));
        item["discounts"] = std::move(list);
    } else if (c == "GET_OFD_DOCS_CNT") {
        item["need_send_to_ofd"] = task.need_send_to_ofd;
    }
    return item;
}

// Builds the message for the tasks at hand. An empty string means no answer could be built, either
// because something threw or because even the shortened form is too long. Shortening also changes
// the task records.
std::string VARNO_TEST_API::answer_create()
{
    logDBG_c(0, "ANSWER TO CLIENT CREATE ...");
    try {
        json answer;
        answer["tasks"] = json::array();
        answer["uuid"] = getUuid();
        // A reference into answer, so items replaced through list show up in the next dump of
        // answer.
        json& list = answer["tasks"];
        for (const TASK& task : tasks)
            list.push_back(taskAnswer(task, true));
        std::string text = jsonDump(answer);
        // Leaves room for the delimiter in the buffer: with a 4-byte delimiter the limit is
        // BUF_SIZE - 4.
        const size_t limit = BUF_SIZE - std::strlen(DELIMITER);
        if (text.size() <= limit)
            return text;
        // Too long for one message: the task whose data passes the limit,
        // and every one after it that would, answers "ERROR" instead, so the
        // client learns which data it did not get.
        std::vector<json> full(list.begin(), list.end());
        // Gives out the space in task order. Leaving the short parts aside, with a limit of 100
        // and data of 50, 60 and 20, the first fits, the second would make 110 and is cut, and the
        // third fits again at 70.
        for (size_t i = 0; i < tasks.size(); ++i) {
            // While task i is tried, it and the later ones are first set to short form, so the
            // space for their ids and results is already counted. Earlier tasks keep what was
            // decided for them.
            for (size_t k = i; k < tasks.size(); ++k)
                list[k] = taskAnswer(tasks[k], false);
            list[i] = full[i];
            // The whole answer is dumped again for the comparison, since escaping and separators
            // count toward its length too.
            if (jsonDump(answer).size() <= limit)
                continue;
            TASK& cut = tasks[i];
            // Written to the stored task, not just to the answer, so tasks agrees with what the
            // client is told.
            cut.result = "ERROR";
            cut.message = kTooLong;
            list[i] = taskAnswer(cut, false);
            logERR_c(0, "%s task %zu (%s): answer too long", "answer_create", i, cut.command.c_str());
        }
        text = jsonDump(answer);
        // The short items alone can exceed the limit when there are many tasks or long messages;
        // then the empty string is returned, never a truncated JSON text.
        return text.size() <= limit ? text : std::string();
    } catch (const std::exception& e) {
        logERR_c(0, "%s answer not built: %s", "answer_create", e.what());
    }
    return std::string();
}
