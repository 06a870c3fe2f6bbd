// The test server's configuration, counter and fiscal document queries.
#include "varno_test_queries.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "json_dump.h"
#include "menu.h"
#include "printer.h"

#include "logstore/logstore.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>

using json = nlohmann::json;

namespace {

// Turns CP866 text into the UTF-8 that JSON strings need; nlohmann's dump() throws by default on
// invalid bytes. The converter's error code is dropped, so the caller gets whatever text came
// back.
std::string utf8(const std::string& cp866)
{
    EncodeConvertor conv;
    int err = 0;
    return conv.CP866toUTF8(cp866, &err);
}

// ---- configuration keys ----

// Where a key's value comes from: the configuration, or the fiscal core's
// state (a null BIOS leaves those empty).
struct CfgKey {
    // Each table entry sets exactly one of the two functions. cfgFieldsFill() tests this one and
    // otherwise calls `state` without a test, so an entry with neither would throw
    // std::bad_function_call.
    std::function<std::string(const Config&)> config;
    std::function<std::string(BIOS&, BIOS::RUS&)> state;
};

// Beside the signed overload, a plain int or uint8_t argument is ambiguous, which is why the
// macros and table entries convert to a 64-bit type first. The signed overload keeps negative
// values: -1 gives "-1", not a huge number.
std::string dec(uint64_t v) { return std::to_string(v); }
std::string dec(int64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }

// Passes through uint8_t before widening, so a byte held in a signed type prints as 0 to 255: -56
// gives "200". A wider field would lose its upper bits here and belongs in CFG_INT or CFG_U64.
#define CFG_U8(k) {#k, {[](const Config& c) { return dec(static_cast<uint64_t>(static_cast<uint8_t>(c.k))); }, nullptr}}
// #k makes the member's own name the key, here as in the other macros, so renaming a Config member
// also renames the key that requests use.
#define CFG_INT(k) {#k, {[](const Config& c) { return dec(static_cast<int64_t>(c.k)); }, nullptr}}
#define CFG_U64(k) {#k, {[](const Config& c) { return dec(static_cast<uint64_t>(c.k)); }, nullptr}}
#define CFG_TEXT(k) {#k, {[](const Config& c) { return c.k; }, nullptr}}
// sizeof gives the buffer's length only while the member is an array; for a pointer it would be
// the pointer's size.
#define CFG_CHARS(k) {#k, {[](const Config& c) { return Convert::charToString(c.k, sizeof(c.k)); }, nullptr}}
// The key is known and answers with an empty string, so it can be requested without the value
// leaving the program. `k` is used just as text, so the compiler does not check that Config has
// such a member.
#define CFG_SECRET(k) {#k, {[](const Config&) { return std::string(); }, nullptr}}
// The expression sees the BIOS as `b` and its state as `r`, and is evaluated at every read, not
// when the table is built. The void casts keep the compiler quiet about whichever parameter an
// expression leaves unused.
#define CFG_STATE(k, expr) {#k, {nullptr, [](BIOS & b, BIOS::RUS & r) { (void)b; (void)r; return (expr); }}}

// Built on the first call and shared afterwards. A name listed twice would keep its first entry
// without an error. Reading LAST_FD_NUM sends a request of its own through last_fd_num_ask() and
// gives an empty text when that fails.
const std::unordered_map<std::string, CfgKey>& cfgKeys()
{
    static const std::unordered_map<std::string, CfgKey> keys = {
        CFG_INT(CONFIG_VER), CFG_U8(KKT_MODE), CFG_U8(TERMINAL_MODE), CFG_U8(FS_REPLACE_MODE),
        CFG_U8(SHIFT_TIMER), CFG_TEXT(VARNO_VERSION), CFG_TEXT(KKT_REG_VERSION), CFG_TEXT(ARTICLE),
        CFG_TEXT(UUID), CFG_U8(ETH_UP), CFG_TEXT(IP_ADDRESS), CFG_TEXT(MASK), CFG_TEXT(ROUTER), CFG_U8(WIFI_UP),
        CFG_TEXT(NET_WIFI_NAME), CFG_INT(NET_WIFI_KEY), CFG_INT(NET_WIFI_SIGNAL), CFG_SECRET(NET_PASS),
        CFG_TEXT(FS_NUMBER), CFG_INT(FS_NUMBER_COUNT),
        {"FS_NUMBERS_TABLE",
         {[](const Config& c) {
              // The result is one text, not a JSON array: entries A and B give "[A,B]" without
              // quotes, and an empty table gives "[]".
              std::string out = "[";
              for (size_t i = 0; i < c.FS_NUMBERS_TABLE.size(); ++i)
                  out += (i ? "," : "") + c.FS_NUMBERS_TABLE[i];
              return out + "]";
          },
          nullptr}},
        CFG_TEXT(CASHIER_INN), CFG_TEXT(ORGANIZATION_NAME), CFG_TEXT(CALCULATION_ADDRESS),
        CFG_TEXT(CALCULATION_PLACE), CFG_TEXT(ORGANIZATION_INN), CFG_TEXT(ORGANIZATION_KPP), CFG_TEXT(KKT_REG_NUM),
        CFG_TEXT(KKT_PLANT_NUM), CFG_U8(TAX_SYSTEMS), CFG_U8(CUR_TAX_SYSTEM), CFG_U8(ENCRYPTION_SIGN),
        CFG_U8(EXCISABLE_SIGN), CFG_U8(CLC_SERVICE_SIGN), CFG_U8(GAMBLING_SIGN), CFG_U8(LOTTERY_SIGN),
        CFG_U8(PAYING_AGENT_SIGN), CFG_U8(OFD_CHOOSE), CFG_TEXT(OFD_INN), CFG_TEXT(OFD_SERVER_ADDRESS),
        CFG_TEXT(OFD_NAME), CFG_INT(OFD_SERVER_PORT), CFG_TEXT(CHECK_RECEIPT_ADDRESS), CFG_TEXT(OFD_SERVER_IP),
        CFG_TEXT(OPEN_SHIFT_DATE), CFG_U8(AGENT_MASK), CFG_INT(CURRENT_AGENT), CFG_U8(LOG_TYPE),
        CFG_U8(IS_CABINET_ENABLE), CFG_INT(START_TIME), CFG_INT(LAST_MSG_OFD), CFG_INT(NDS_FREE_PRICE),
        CFG_INT(SCALE_TYPE), CFG_INT(SCALE_SPEED), CFG_TEXT(SCALE_PORT_NAME), CFG_CHARS(SCALE_OPTIONS),
        CFG_INT(SCANNER_TYPE), CFG_INT(SCANNER_SPEED), CFG_TEXT(SCANNER_PORT_NAME), CFG_CHARS(SCANNER_OPTIONS),
        CFG_TEXT(DNS_MAIN), CFG_TEXT(DNS_ADD), CFG_U8(ETH_MANUAL), CFG_U8(AUTO_CASH_OUT), CFG_U8(FFD_KKT_VER),
        CFG_U8(BSO), CFG_U8(KKT_SIGNS), CFG_U8(ADD_KKT_SIGNS), CFG_TEXT(AUTO_PRINTER_NUM), CFG_U8(AUTO_OPEN_SHIFT),
        CFG_U64(STAGE), CFG_INT(INTERNET_RECIEPT), CFG_INT(CONNECT_TO), CFG_INT(CLOUD_REG_STATUS),
        CFG_TEXT(CLOUD_TEL), CFG_SECRET(CLOUD_PIN), CFG_TEXT(CLOUD_ORG_FNS_NUM), CFG_TEXT(CLOUD_KKT_FNS_NUM),
        CFG_TEXT(CABINET_REG_EMAIL),
        {"LAST_FD_NUM",
         {nullptr, [](BIOS&, BIOS::RUS& r) { return r.last_fd_num_ask() ? dec(uint64_t{r.getLastFdNum()}) : ""; }}},
        CFG_STATE(SHIFT_NUM, dec(uint64_t{r.shift_num_get()})),
        CFG_STATE(RECEIPT_NUM, dec(uint64_t{r.reciept_num_get()})),
        CFG_STATE(IS_SHIFT_OPEN, flag(r.isShiftOpen_get())),
        CFG_STATE(IS_READY_TO_FISCAL, flag(r.isReadyToFiscal_get())),
        CFG_STATE(IS_FISCAL_MODE, flag(r.isFiscalMode_get())),
        CFG_STATE(IS_POST_FISCAL_MODE, flag(r.isPostFiscalMode_get())),
        CFG_STATE(IS_DOC_OPEN, flag(r.documentOpen.load())),
        CFG_STATE(IS_IMMEDIATE_REPLACEMENT, flag(r.getImmediateReplacement())),
        CFG_STATE(IS_RESOURCES_EXHAUSTION, flag(r.getResourcesExhastion())),
        CFG_STATE(IS_MEMORY_OVERFLOW, flag(r.getMemOverflow())),
        CFG_STATE(UNDELEGATED_DOCS_CNT, dec(uint64_t{r.getUndelegatedDocsCnt()})),
        CFG_STATE(FIRST_UNDELEGATED_DOC, dec(uint64_t{r.ofdFirstUnsentNumber})),
        CFG_STATE(DATE_OF_FIRST_UNDELEGATED_DOC, r.ofdFirstUnsentDate),
        CFG_STATE(OFD_DISCONNECT_05D, flag(r.ofdDisconnect5Days)),
        CFG_STATE(OFD_DISCONNECT_20D, flag(r.ofdDisconnect20Days)),
        CFG_STATE(OFD_DISCONNECT_30D, flag(r.getOFDdisconnect30days())),
        CFG_STATE(IS_SHIFT_24H, flag(b.KKT_IS_SHIFT_24H.load())),
        CFG_STATE(REG_DATA_CHANGE, flag(r.fnFlags[BIOS::RUS::REASON_REQUISITES])),
        CFG_STATE(OFD_DATA_CHANGE, flag(r.fnFlags[BIOS::RUS::REASON_OFD])),
        CFG_STATE(FS_CHANGE_KKT_MODE, flag(r.fnFlags[BIOS::RUS::REASON_FN] || r.fnFlags[BIOS::RUS::REASON_MODE])),
        CFG_INT(INC_POS), CFG_U8(SOUND_BUTTON), CFG_TEXT(CURRENT_ROUTE), CFG_U8(CLOUD_GOODS), CFG_U8(IS_2G_UP),
        CFG_U64(IMAGE_SHIFT), CFG_U64(LAST_FD), CFG_U64(TARE_DEFAULT), CFG_U8(IS_TARE_USE), CFG_U8(FREE_PRICE_SALE),
        CFG_U64(FREE_PRICE_SALE_MAX_SUM), CFG_U8(BT_STATE), CFG_TEXT(BT_PAIR), CFG_TEXT(REVERT_VER),
        CFG_U8(SALE_ALCOHOL), CFG_TEXT(UTM_ADDRESS), CFG_U64(UTM_PORT), CFG_INT(UTM_TIMEOUT), CFG_U8(ENTER_WEIGHT),
        CFG_U8(TOBACCO_COST_FROM), CFG_U8(SORT_TARIF), CFG_U8(PRINT_EGAIS), CFG_U8(CHECK_ALC_SALE_TIME),
        CFG_INT(ALC_SALE_HR_START), CFG_INT(ALC_SALE_HR_FINISH),
    };
    return keys;
}

#undef CFG_U8
#undef CFG_INT
#undef CFG_U64
#undef CFG_TEXT
#undef CFG_CHARS
#undef CFG_SECRET
#undef CFG_STATE

// ---- counter groups ----

json payments(const OPERATION<double>& o)
{
    // nlohmann takes a braced list of pairs that each begin with a string as an object, so this
    // yields keys with values, not an array of arrays.
    return {{"CASH", o.CASH}, {"CARD", o.CARD}, {"ADVANCE", o.ADVANCE}, {"CREDIT", o.CREDIT}, {"EXCHANGE", o.EXCHANGE}};
}

// paymentGroup<T>() picks between the two overloads by T, so a payment kind added to one has to be
// added to the other for sums and counts to keep the same keys.
json payments(const OPERATION<unsigned long long>& o)
{
    return {{"CASH", o.CASH}, {"CARD", o.CARD}, {"ADVANCE", o.ADVANCE}, {"CREDIT", o.CREDIT}, {"EXCHANGE", o.EXCHANGE}};
}

json taxes(const TAX_SUMS& t)
{
    return {{"NDS_18", t.NDS_18},         {"NDS_10", t.NDS_10},         {"NDS_0", t.NDS_0},
            {"WITHOUT_NDS", t.WITHOUT_NDS}, {"NDS_18_118", t.NDS_18_118}, {"NDS_10_110", t.NDS_10_110}};
}

// One group's request: true with its member set into `out`.
using CounterGroup = std::function<bool(BIOS&, json& out)>;

// Wraps a BIOS getter in the common CounterGroup form. `read` is a pointer to a member function
// applied to the BIOS given at request time, so the shared table holds no BIOS of its own. T is
// spelled out by the caller, as the argument gives the compiler nothing to deduce it from.
template <typename T, typename Read>
CounterGroup paymentGroup(Read read)
{
    return [read](BIOS& b, json& out) {
        OPERATION<T> o;
        // The sums become JSON only after the getter reports success, so a half-filled structure
        // is not published.
        if (!(b.*read)(o))
            return false;
        out = payments(o);
        return true;
    };
}

CounterGroup taxGroup(bool (BIOS::*read)(TAX_SUMS&))
{
    return [read](BIOS& b, json& out) {
        TAX_SUMS t;
        if (!(b.*read)(t))
            return false;
        out = taxes(t);
        return true;
    };
}

// The parameter is a reference to an array of exactly 16, so a getter with another size doesn't
// compile. The result is a bare array where the position carries the meaning, and zeros are kept
// so that positions don't shift.
CounterGroup departmentGroup(bool (BIOS::*read)(double (&)[16]))
{
    return [read](BIOS& b, json& out) {
        double sums[16] = {};
        if (!(b.*read)(sums))
            return false;
        out = json::array();
        for (double v : sums)
            out.push_back(v);
        return true;
    };
}

CounterGroup numberGroup(bool (BIOS::*read)(unsigned long long&))
{
    return [read](BIOS& b, json& out) {
        unsigned long long n = 0;
        if (!(b.*read)(n))
            return false;
        out = n;
        return true;
    };
}

// One getter delivers both numbers and `first` picks the one to publish, so a request for both
// counters makes the call twice.
CounterGroup recCountGroup(bool first)
{
    return [first](BIOS& b, json& out) {
        unsigned long long purchases = 0, returns = 0;
        if (!b.getCounters_RecCount(purchases, returns))
            return false;
        out = first ? purchases : returns;
        return true;
    };
}

// Pairs a counter's name with the function that reads it. A new group needs a name and a function
// that either fills `out` and returns true, or returns false.
const std::vector<std::pair<std::string, CounterGroup>>& counterGroups()
{
    using V = VARNO_TEST_API;
    static const std::vector<std::pair<std::string, CounterGroup>> groups = {
        {V::SHIFT_NUM_, numberGroup(&BIOS::getCounters_CurShiftNum)},
        {V::NEXT_REC_NUM_, numberGroup(&BIOS::getCounters_NextRecNum)},
        {V::SALE_SUMS_, paymentGroup<double>(&BIOS::getCounters_SaleSumByPay)},
        {V::PURCHASE_SUMS_, paymentGroup<double>(&BIOS::getCounters_SaleSumByType)},
        {V::RET_SUMS_, paymentGroup<double>(&BIOS::getCounters_RetSaleSumByPay)},
        {V::RET_PURCHASE_SUMS_, paymentGroup<double>(&BIOS::getCounters_RetSumByType)},
        {V::SALE_CNTS_, paymentGroup<unsigned long long>(&BIOS::getCounters_SaleCntByPay)},
        {V::RET_CNTS_, paymentGroup<unsigned long long>(&BIOS::getCounters_RetSaleCntByPay)},
        {V::REC_CNTS_,
         [](BIOS& b, json& out) {
             REC_CNTS c;
             if (!b.getCounters_RecCntsByType(c))
                 return false;
             out = {{"SALE", c.SALE},         {"RET", c.RET},       {"CANCELED", c.CANCELED},
                    {"DEFFERED", c.DEFFERED}, {"INSERT", c.INSERT}, {"RESERVE", c.RESERVE}};
             return true;
         }},
        {V::REC_SUMS_,
         [](BIOS& b, json& out) {
             // This group carries four kinds; sales and returns appear among the counts above but
             // not here.
             REC_SUMS s;
             if (!b.getCounters_RecSumsByType(s))
                 return false;
             out = {{"CANCELED", s.CANCELED}, {"DEFFERED", s.DEFFERED}, {"INSERT", s.INSERT}, {"RESERVE", s.RESERVE}};
             return true;
         }},
        {V::SALE_TAXS_, taxGroup(&BIOS::getCounters_TaxSumsSale)},
        {V::RET_TAXS_, taxGroup(&BIOS::getCounters_TaxSumsRets)},
        {V::X_Z_DATA_,
         [](BIOS& b, json& out) {
             // One call fills the whole structure, so these numbers come from a single reading,
             // whereas separately requested groups are read one after another.
             X_Z_DATA d;
             if (!b.getCounters_XZ(d))
                 return false;
             out = {{"OPERATION_CNT", d.OPERATION_CNT}, {"DOC_NUM", d.DOC_NUM},
                    {"CASH_IN_DRAWER", d.CASH_IN_DRAWER}, {"SALE_CNT", d.SALE_CNT},
                    {"SALE_SUM", d.SALE_SUM},           {"RET_CNT", d.RET_CNT},
                    {"RET_SUM", d.RET_SUM},             {"CANCELED_CNT", d.CANCELED_CNT},
                    {"CANCELED_SUM", d.CANCELED_SUM},   {"INSERT_CNT", d.INSERT_CNT},
                    {"INSERT_SUM", d.INSERT_SUM},       {"RESERVE_CNT", d.RESERVE_CNT},
                    {"RESERVE_SUM", d.RESERVE_SUM}};
             return true;
         }},
        {V::DEP_SALE_SUM_, departmentGroup(&BIOS::getCounters_depSaleSum)},
        {V::DEP_RET_SUM_, departmentGroup(&BIOS::getCounters_depRetSum)},
        {V::PURCHASE_CNT_, recCountGroup(true)},
        {V::RET_PURCHASE_CNT_, recCountGroup(false)},
        {V::COR_DATA_,
         [](BIOS& b, json& out) {
             COR_DATA d;
             if (!b.getCounters_CorData(d))
                 return false;
             out = {{"CNT", d.CNT}, {"CASH", d.CASH}, {"CARD", d.CARD}};
             return true;
         }},
    };
    return groups;
}

// ---- fiscal tags ----

// A number with `places` decimals: "987,65", ",005", "7,0".
std::string decimalText(uint8_t places, uint64_t n)
{
    // Works on the digits as text, so no floating-point rounding comes in. For 98765 with 2 places
    // the comma goes in at position 5 - 2 = 3, giving "987,65".
    std::string text = std::to_string(n);
    // Padding keeps size() - places from wrapping below zero, which would make insert() throw. For
    // 5 with 3 places the text becomes "005" and the comma lands at position 0: ",005".
    if (text.size() < places)
        text.insert(0, places - text.size(), '0');
    text.insert(text.size() - places, ",");
    // With no decimals the comma would end the text, so 7 goes from "7," to "7,0".
    if (places == 0)
        text += "0";
    return text;
}

json tagValue(const Requisites::Requisite& r, const Requisites& names, Convert& convert, bool& has)
{
    // True unless a branch finds nothing to show and resets it; requisitesJson() then leaves the
    // "value" key out instead of writing null.
    has = true;
    const std::vector<uint8_t>& b = r.bytes_value;
    switch (r.type) {
    case Requisites::ASCII: {
        const std::string raw(r.text_value.begin(), r.text_value.end());
        return utf8(Convert::charToString(raw.c_str(), static_cast<unsigned>(raw.size())));
    }
    case Requisites::INT16:
    case Requisites::INT32: return r.int_value;
    case Requisites::UNIXTIME: return convert.dateTimeToStr(static_cast<time_t>(r.int_value));
    // The first byte is the number of decimals and up to eight more hold the integer, low byte
    // first. Bytes 02 CD 81 01 give 2 places and 0x181CD, which is 98765, so the text is "987,65".
    case Requisites::FVLN: {
        const uint8_t places = b.empty() ? 0 : b[0];
        // The size is tested before subtracting, as 0 - 1 would wrap, and the limit of 8 is what a
        // 64-bit number can hold. Without number bytes the value is 0, so an empty record reads
        // "0,0".
        const size_t n = b.size() > 1 ? std::min<size_t>(b.size() - 1, 8) : 0;
        const uint64_t value =
            n ? static_cast<uint64_t>(Printer::uchar_le_to_int64_convert(b.data() + 1, static_cast<unsigned short>(n))) : 0;
        return decimalText(places, value);
    }
    case Requisites::BYTES:
        if (r.tag == 1077) {
            // The record's length counts the two leading bytes the reading
            // of the document may already have dropped from its value.
            const size_t n = r.cur_len > 2 ? std::min<size_t>({size_t{r.cur_len} - 2u, 4u, b.size()}) : 0;
            // With cur_len 6 and four bytes in `b`, n is 4; a cur_len of 2 or less gives 0, and
            // "0" goes on to fpdValid(). The converter differs from the low-byte-first one used
            // for FVLN and VLN.
            const uint64_t sign =
                n ? static_cast<uint64_t>(Printer::uchar_to_int64_convert(b.data(), static_cast<unsigned short>(n))) : 0;
            return Convert::fpdValid(std::to_string(sign));
        }
        // No bytes means no value here, in contrast to VLN, where an empty value reads as 0.
        if (b.empty()) {
            has = false;
            return json();
        }
        // A single byte is given as a bare number and several as an array of numbers: 05 gives 5,
        // while 05 06 gives [5,6]. Whoever reads the JSON has to accept both forms.
        if (b.size() == 1)
            return b[0];
        return json(b);
    case Requisites::VLN: {
        // Low byte first, eight bytes at most: 10 27 is 0x2710, that is 10000. Bytes after the
        // eighth are ignored.
        const size_t n = std::min<size_t>(b.size(), 8);
        return n ? Printer::uchar_le_to_int64_convert(b.data(), static_cast<unsigned short>(n)) : 0;
    }
    // Nested records go back through requisitesJson(), so children carry the same keys as their
    // parent at every depth.
    case Requisites::STLV: return requisitesJson(r.children, names, convert);
    default: has = false; return json();
    }
}

}  // namespace

// The names come in the hash table's order, which is unspecified and need not match the order of
// the list above.
std::vector<std::string> cfgKeyNames()
{
    std::vector<std::string> names;
    for (const auto& key : cfgKeys())
        names.push_back(key.first);
    return names;
}

// Fills the requested fields in place. A name missing from the table, or a state key when there is
// no BIOS state, leaves field.value as the caller set it and reports no error.
void cfgFieldsFill(const Config& config, BIOS* bios, VARNO_TEST_API::CFG_GET_TASK& task)
{
    const auto& keys = cfgKeys();
    // Holding the shared_ptr keeps the state object alive for the whole loop. It can be non-null
    // only when `bios` is, so the test of `rus` below covers both dereferences.
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    for (VARNO_TEST_API::CFG_FIELD& field : task.fields) {
        const auto it = keys.find(field.name);
        if (it == keys.end())
            continue;
        logDBG_c(0, "%s GET", it->first.c_str());
        if (it->second.config)
            field.value = it->second.config(config);
        else if (rus)
            field.value = it->second.state(*bios, *rus);
    }
}

// Stores each group under its name in task.counters_data. A failing group does not stop the rest,
// but makes the final result false. A name that matches no group is passed over and does not
// affect the result.
bool countersFill(BIOS& bios, VARNO_TEST_API::CONTERS_GET_TASK& task)
{
    logDBG_c(0, "COUNTERS VALUES GET");
    bool ok = true;
    for (const std::string& name : task.counters) {
        for (const auto& group : counterGroups()) {
            if (group.first != name)
                continue;
            logDBG_c(0, "%s", name.c_str());
            json value;
            if (group.second(bios, value)) {
                task.counters_data[name] = std::move(value);
            } else {
                // Zeros would pass for counts: the group is left out.
                logERR_c(0, "%s %s request failed!", "counters_get", name.c_str());
                // A value from an earlier request may still be there and has to go. erase() by key
                // throws on JSON that is not an object, such as a null one before the first value
                // is stored.
                if (task.counters_data.is_object())
                    task.counters_data.erase(name);
                ok = false;
            }
        }
    }
    return ok;
}

// Builds an array in record order, so repeated tags each keep their own entry, which an object
// keyed by tag would lose. `out` starts as null and turns into an array at the first push_back(),
// so an empty list gives null, not [].
json requisitesJson(const std::vector<Requisites::Requisite>& tags, const Requisites& names, Convert& convert)
{
    json out;
    for (const Requisites::Requisite& r : tags) {
        json tag;
        tag["tag"] = r.tag;
        tag["name"] = utf8(names.req_name_search(r.tag));
        bool has = false;
        json value = tagValue(r, names, convert, has);
        if (has)
            tag["value"] = std::move(value);
        out.push_back(std::move(tag));
    }
    return out;
}

// The requests to the fiscal core have to come before the fill, or the state keys would show what
// was held earlier. Without a state object they are skipped, a null BIOS is passed on, and the
// keys from Config are still answered.
void Menu::cfg_mask_get(VARNO_TEST_API::CFG_GET_TASK& task)
{
    logDBG_c(0, "CFG MASK GET");
    std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (rus) {
        // One request each; the keys show what the state holds after them.
        rus->fs_status_get();
        rus->getFSshiftParam();
        rus->getOfdDisconnectStatus();
        bios->getStatusBIOS();
    }
    cfgFieldsFill(config, rus ? bios.get() : nullptr, task);
}

// Without a BIOS the task is left untouched and the result is false, the same result as for a
// failed group.
bool Menu::counters_get(VARNO_TEST_API::CONTERS_GET_TASK& task)
{
    if (!bios) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return false;
    }
    return countersFill(*bios, task);
}

// Works without a printer or converter: the names then come from a default-constructed Requisites,
// and `local` does the conversions. `local` is declared in this scope because it is passed on by
// reference and has to outlive the call.
json Menu::getRequisite(const std::vector<Requisites::Requisite>& tags)
{
    Convert local;
    const Requisites names = printer ? printer->getReqToPrint() : Requisites();
    return requisitesJson(tags, names, convert ? *convert : local);
}

// The result has different shapes: the number -1 when a needed object is absent, an object with
// err_msg when the document can't be read, and otherwise the JSON from getRequisite(). A caller
// has to check the type before using it.
json Menu::getDocFromFs(uint32_t number)
{
    std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!convert || !printer || !rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    std::vector<Requisites::Requisite> records;
    if (!rus->getDocSTLV(static_cast<int>(number), records)) {
        logERR_c(0, "%s Get doc from fs failed!", __PRETTY_FUNCTION__);
        return {{"err_msg", "Get doc from fs failed"}};
    }
    return getRequisite(records);
}

// Number 0 asks for every document from 1 to the last. Another number returns that document's JSON
// directly, not wrapped in an array. An absent object, a failed request for the last number and a
// number beyond it all give an empty array.
json Menu::getDocsFromFs(uint32_t number)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    json docs = json::array();
    std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!convert || !rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return docs;
    }
    // Has to succeed before getLastFdNum() is used, since that number is both the limit for
    // `number` and the end of the loop.
    if (!rus->last_fd_num_ask()) {
        logERR_c(0, "%s, Last fd number get FAILED!", __PRETTY_FUNCTION__);
        return docs;
    }
    if (number > rus->getLastFdNum()) {
        logERR_c(0, "%s, This document not found!", __PRETTY_FUNCTION__);
        return docs;
    }
    if (number != 0)
        return getDocFromFs(number);
    // A document that can't be read still takes its place, with the error JSON from
    // getDocFromFs(), so document n stays at index n - 1.
    for (uint32_t n = 1; n <= rus->getLastFdNum(); ++n)
        docs.push_back(getDocFromFs(n));
    return docs;
}

// Runs display() with the log level at debug and then puts back the level read beforehand, so the
// order of these four calls matters.
void dumpFoundPosition(const Position_new& position)
{
    // The level is the program's own (its -l option or a menu item): a
    // lower one after the dump would silence the debug log from then on.
    const int level = getLogLevel_c();
    setLogLevel_c(LOGSTORE_DEBUG);
    position.display(kFoundPositionMask);
    setLogLevel_c(level);
}

// Returns 0 when the code is found. An absent goods store and a nonzero result from findGood_new()
// both come back as -1; the log line for the null pointer tells the first from the second. The
// position is dumped only after a successful search.
int Menu::search_goods(std::string code, Position_new& position)
{
    logDBG_c(0, "SEARCH GOODS FOR VARNO TEST API ...");
    if (!goodsNew) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    if (goodsNew->findGood_new(code, &position) != 0)
        return -1;
    dumpFoundPosition(position);
    return 0;
}
