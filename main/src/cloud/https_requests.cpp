// The dispatcher of the simple cloud requests, the handshake and the
// counters and cash information reports and the purchase document: each builds its body from the
// request parameters and reads the cabinet's answer into one result code.
//
// Documents built as JSON values are written with sorted keys, a 4-space
// indent and UTF-8 as it is; the poll and the product search are written as
// text byte for byte, every value through the JSON string escaper.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "ami.h"
#include "config.h"
#include "constants.h"
#include "counters.h"
#include "fcclient/records.h"
#include "filesvo.h"
#include "https_documents.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "receipt_new.h"
#include "tax.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

using cloud_doc::logDocument;
using cloud_doc::utf8;
using cloud_doc::withoutBlanks;
using cloud_doc::written;

// Name and number pairs that getHandshakeJson copies into the "out" object of the handshake. Their
// order here has no effect, as the JSON object sorts its keys; a name listed twice would keep its
// last number.
const std::pair<const char*, int> kMethodsOut[] = {
    {"cash_info_report", 1}, {"counters_report", 1},          {"handshake", 2},
    {"kkt_register_info", 1}, {"money_document_report", 1},   {"poll", 3},
    {"purchase_document_report", 3}, {"register", 1},         {"registration_report", 1},
    {"reload_products", 1},  {"request_mrp_tables", 1},       {"search_product", 2},
    {"shift_document_report", 1}, {"unregister", 1},          {"who_am_i", 1},
};
// The counterpart for the "in" object. The handshake announces to the cabinet whatever stands
// here, so a name added or a number changed alters what the device declares about itself at the
// next handshake.
const std::pair<const char*, int> kMethodsIn[] = {
    {"bind_product", 1},     {"delete_cashier", 1},   {"delete_discount", 1}, {"delete_product", 1},
    {"external_purchase", 3}, {"fn_document_request", 1}, {"modify_banner", 1}, {"purchase_document_result", 1},
    {"registration", 4},     {"update_mrp_tables", 1}, {"upsert_cashier", 1},  {"upsert_discount", 1},
    {"upsert_product", 8},
};

// The MAC address of an interface when its file holds a valid one.
bool interfaceMac(Convert& convert, const char* iface, std::string& mac)
{
    // The text in mac counts only when the result is true: a file that was read but holds no valid
    // address also gives false, and mac may then hold that text.
    FilesVO files;
    return files.strFromFile(Platform_Path(std::string("/sys/class/net/") + iface + "/address"), mac) ==
               FilesVO::FILE_READ_OK &&
           convert.isMacValid(mac);
}


// Rounds to the nearest kopeck, because a product such as 19.99 * 100.0 comes out slightly under
// 1999 and a plain cast would cut it to 1998. Zero and negative sums give 0; cast to an unsigned
// type, a negative one would not keep its value.
uint64_t kopecks(double rubles) { return rubles <= 0 ? 0 : static_cast<uint64_t>(std::llround(rubles * 100.0)); }

}  // namespace

// Picks the body by kind and posts it to url. The values come from members, so the caller fills
// those its kind uses before the call. Zero means the exchange went through and the reply waits in
// answer; -1 stands for a missing pointer, 255 for an unknown kind or an empty search.
// ADDTOCABINET differs, as it also parses the reply and returns the parser's code.
// CASH_INFO_REPORT refuses a null cfg, while the simple reports pass nullptr.
int HttpsExchange::sendRequest(METHODS kind, std::string url, const Config* cfg)
{
    // Checked once for every kind, including those that do not use it, since interfaceMac and
    // cashInfoJson dereference it further down.
    if (!convert) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    // Emptied before anything is sent, so that after a failed or refused request the reply to an
    // earlier one cannot be taken for this one's.
    answer.clear();
    const auto post = [&](const std::string& body) { return sendData(body, url, true); };
    switch (kind) {
    case HANDSHAKE:
        return post(getHandshakeJson());
    case ADDTOCABINET: {
        // A braced list whose elements are all pairs starting with a string becomes a JSON object,
        // so the nesting here gives data.pin and data.model.model. Changing one pair to three
        // elements would turn its whole level into an array.
        const nlohmann::json body = {
            {"uuid", uuid},
            {"data", {{"pin", requestValue}, {"model", {{"model", upModelName}, {"readable_model", "Orvika Tarvel"}}}}}};
        const int sent = post(written(body));
        // A failed send returns its own code at once; the parser below runs only on the reply of a
        // completed exchange.
        if (sent != 0) {
            logERR_c(0, "%s Error send ADDTOCABINET", __PRETTY_FUNCTION__);
            return sent;
        }
        const int parsed = JSON::jsonRegCabinetParser(answer.get(), cabinetRegister);
        if (parsed > 0)
            logERR_c(0, "%s Failed to parse jsonRegCabinetParser err = %d, message = '%s'", "sendRequest", parsed,
                     cabinetRegister.response.message.c_str());
        return parsed;
    }
    case DELFROMCABINET:
    // Both kinds send nothing but the uuid and share one body; they differ in the url given by the
    // caller and in that this one is logged.
    case KKT_REGISTER_INFO: {
        const std::string body = written(nlohmann::json{{"uuid", uuid}});
        if (kind == KKT_REGISTER_INFO)
            logDocument(LOGSTORE_INFO, "sendRequest Запрос параметров регистрации: %s", body);
        return post(body);
    }
    case TEST_START:
    case TEST_FINISH: {
        nlohmann::json body = {{"partNumber", partNumber}, {"serialNumber", serialNumber}};
        // The finish request is the start request plus "fields". Only DEVICE_UUID is certain to be
        // there: the FN number and the two MAC addresses are left out when absent, not sent as
        // empty texts.
        if (kind == TEST_FINISH) {
            nlohmann::json fields = {{"DEVICE_UUID", uuid}};
            if (!fnNumber.empty())
                fields["FN_REG_NUMBER"] = fnNumber;
            // One buffer serves both interfaces, which works because it is read only straight
            // after interfaceMac returned true for that interface.
            std::string mac;
            if (interfaceMac(*convert, "wlan0", mac))
                fields["WLAN_MAC"] = mac;
            if (interfaceMac(*convert, "eth0", mac))
                fields["ETH_MAC"] = mac;
            body["fields"] = fields;
        }
        const std::string text = written(body);
        logDocument(LOGSTORE_INFO,
                    kind == TEST_START ? "sendRequest Запрос начала производства: %s"
                                       : "sendRequest Запрос окончания производства: %s",
                    text);
        return post(text);
    }
    case CASH_INFO_REPORT: {
        if (!cfg) {
            logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
            return -1;
        }
        const std::string body = cashInfoJson(*cfg);
        logDocument(LOGSTORE_DEBUG, "Message to server: %s", body);
        return post(body);
    }
    case POLL: {
        // The braces of "data" are added here, so pollData has to hold bare members without an
        // outer pair. Empty pollData still gives a well-formed document with an empty "data"
        // object.
        const std::string body = "{\"uuid\" : " + jsonQuoted(uuid) + ",\"data\": {" + pollData + "}}";
        // The text is already copied into body, so it can be dropped before the send. A later POLL
        // without fresh data then sends an empty object and does not repeat old events; after a
        // failure the text has to be built again, as sendPollNew does on each call.
        pollData.clear();
        return post(body);
    }
    case COUNTERS_REPORT: {
        // The "receipts" value is a sum of money, not a number of receipts: cash 150000 and
        // cashless 50000 give 200000. The balance is sent beside it and takes no part in that sum.
        const nlohmann::json body = {{"uuid", uuid},
                                     {"data",
                                      {{"cash", cashTotal},
                                       {"cashless", cashlessTotal},
                                       {"receipts", cashTotal + cashlessTotal},
                                       {"balance", balanceTotal}}}};
        return post(written(body));
    }
    case SEARCH_PRODUCT:
        // Without a barcode there is nothing to look up, so the request ends with 255 and no
        // exchange takes place.
        if (requestValue.empty())
            return 255;
        return post("{\"uuid\":" + jsonQuoted(uuid) + ",\"data\":{\"barcode\":" + jsonQuoted(requestValue) + "}}");
    case FACTORY_MAC:
        return sendGetRequest(url);
    case UPDATE:
    case LOGS:
    case IMAGE_UPLOAD:
    case IMAGE_DOWNLOAD:
        return directTransfer(kind, url, cfg);
    case DOWNLOAD:
        return downloadRequest(url);
    }
    // Reached only by a kind that has no case above, as each case returns. The two messages differ
    // by number range, the result does not.
    if (kind >= 13 && kind <= 16)
        logERR_c(0, "Unknown type METHODS!!!");
    else
        logERR_c(0, "%s Unknown request type!", __PRETTY_FUNCTION__);
    return 255;
}

// Turns the two tables into data.methods.out and data.methods.in. Both start as explicit objects,
// so that even an empty table would be written as {} and not as null. The uuid member must be set
// beforehand.
std::string HttpsExchange::getHandshakeJson()
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    nlohmann::json out = nlohmann::json::object(), in = nlohmann::json::object();
    for (const auto& m : kMethodsOut)
        out[m.first] = m.second;
    for (const auto& m : kMethodsIn)
        in[m.first] = m.second;
    return written({{"uuid", uuid}, {"data", {{"methods", {{"out", out}, {"in", in}}}}}});
}

// The result comes from one of three places: a failed send passes its own code through, an empty
// reply gives 254 and an unreadable one 253, and otherwise it is the verdict the parser took from
// the reply. -1 marks a missing parser, or a verdict that was never filled in.
int HttpsExchange::sendHandshake(const Config& cfg)
{
    if (!json) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendHandshake");
    // Must precede sendRequest, because the handshake body is built from this member and not from
    // cfg.
    uuid = cfg.UUID;
    version = cfg.VARNO_VERSION;
    int result = sendRequest(HANDSHAKE, urlHandshake, nullptr);
    if (result == 0) {
        const std::string text = answer.get();
        logDocument(LOGSTORE_INFO, "HANDSHAKE ANSWER: %s", forLog(text));
        if (text.empty()) {
            result = 254;
        } else {
            int verdict = -1;
            result = json->jsonParser(1, text, &verdict) == 0 ? verdict : 253;
        }
    }
    logWARN_c(0, "END HANDSHAKE WITH RESULT: %d", result);
    return result;
}

// The common end of the report methods, called after a send that returned 0 and with json already
// checked. A non-zero unreadable replaces the parser's error code and moves the log line to debug
// level; zero keeps the parser's code. If the parser fails with 3, sendCountersReport returns 3
// and sendCashInfoReport 253. answerLine is a format with one %s for the reply.
int HttpsExchange::reportAnswer(const char* answerLine, int unreadable)
{
    const std::string text = answer.get();
    logDocument(unreadable ? LOGSTORE_DEBUG : LOGSTORE_INFO, answerLine, forLog(text));
    // An empty reply is told apart from an unreadable one and gives 254 whatever the caller
    // passed.
    if (text.empty())
        return 254;
    // Starts at -1, so that a parser which reports success without filling the verdict does not
    // read as an accepted report.
    int verdict = -1;
    const int read = json->jsonParser(1, text, &verdict);
    if (read != 0)
        return unreadable ? unreadable : read;
    return verdict;
}

int HttpsExchange::sendCountersReport(Config* cfg, std::shared_ptr<Counters> counters)
{
    if (!cfg || !json || !counters) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendCountersReport");
    uuid = cfg->UUID;
    // The three totals are handed over through members: the COUNTERS_REPORT case reads them, so
    // they have to be set before sendRequest. They go out as stored, without any conversion.
    cashTotal = static_cast<uint64_t>(counters->get(::CASH));
    cashlessTotal = static_cast<uint64_t>(counters->get(::CARD));
    balanceTotal = static_cast<uint64_t>(counters->get(::CASH_IN_FINAL));
    int result = sendRequest(COUNTERS_REPORT, urlCountersReport, nullptr);
    if (result == 0)
        result = reportAnswer("sendCountersReport JSON _STR_ IS: %s", 0);
    logINFO_c(0, "End sendCountersReport with result: %d", result);
    return result;
}

// The same report from sums kept in rubles as floating point numbers. cash and card go through
// kopecks(), so 12.5 becomes 1250 and a negative sum becomes 0. cashInDrawer is passed on as it is
// and must therefore already be in kopecks.
int HttpsExchange::sendCountersReport_bios(Config* cfg, OPERATION<double>& sums, uint64_t& cashInDrawer)
{
    if (!cfg || !json) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendCountersReport");
    uuid = cfg->UUID;
    cashTotal = kopecks(sums.CASH);
    cashlessTotal = kopecks(sums.CARD);
    balanceTotal = cashInDrawer;
    int result = sendRequest(COUNTERS_REPORT, urlCountersReport, nullptr);
    if (result == 0)
        result = reportAnswer("sendCountersReport_bios JSON _STR_ IS: %s", 0);
    logINFO_c(0, "End sendCountersReport_bios with result: %d", result);
    return result;
}

int HttpsExchange::sendCashInfoReport(Config* cfg)
{
    if (!cfg || !json) {
        logERR_c(0, "%s NULL PTR!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendCashInfoReport");
    // cashInfoJson reads these members together with cfg, so all of them, and those of
    // requisitesFrom, are filled before the request is built. Left unset, they would carry the
    // values of an earlier call into the document.
    uuid = cfg->UUID;
    version = cfg->VARNO_VERSION;
    fnNumber = cfg->FS_NUMBER;
    serialNumber = cfg->KKT_PLANT_NUM;
    requisitesFrom(*cfg);
    int result = sendRequest(CASH_INFO_REPORT, urlCashInfoReport, cfg);
    if (result == 0)
        result = reportAnswer("sendCashInfoReport JSON _STR_ IS: %s", 253);
    logINFO_c(0, "End sendCashInfoReport with result: %d", result);
    return result;
}

// Copies the registration data of the device into the members from which cashInfoJson builds its
// sections.
void HttpsExchange::requisitesFrom(const Config& cfg)
{
    organizationName = cfg.ORGANIZATION_NAME;
    calculationAddress = cfg.CALCULATION_ADDRESS;
    calculationPlace = cfg.CALCULATION_PLACE;
    organizationInn = cfg.ORGANIZATION_INN;
    organizationKpp = cfg.ORGANIZATION_KPP;
    ffdVersion = "1.05";
    kktSigns = cfg.KKT_SIGNS;
    addKktSigns = cfg.ADD_KKT_SIGNS;
    payingAgentSign = cfg.PAYING_AGENT_SIGN;
    kktRegNum = cfg.KKT_REG_NUM;
    taxSystems = cfg.TAX_SYSTEMS;
    autonomic = cfg.KKT_MODE == 1;
    // In autonomic mode the OFD members keep what they held before. That does not reach the
    // document, as cashInfoJson writes "ofd_provider" only when autonomic is false; other readers
    // have to test the flag too.
    if (!autonomic) {
        ofdName = cfg.OFD_NAME;
        ofdServerAddress = cfg.OFD_SERVER_ADDRESS;
        ofdServerPort = cfg.OFD_SERVER_PORT;
        ofdInn = withoutBlanks(cfg.OFD_INN);
        checkReceiptAddress = cfg.CHECK_RECEIPT_ADDRESS;
    }
}

// Builds the document from cfg and from the members set by sendCashInfoReport. The versions, the
// "kkt_info" section and the local time are written in every case, the registration and shop
// sections from stage 2 on, and the FN fields only with a valid FN number.
std::string HttpsExchange::cashInfoJson(const Config& cfg)
{
    nlohmann::json data;
    // The explicit array() keeps "versions" a list, though it has a single element.
    data["versions"] = nlohmann::json::array(
        {{{"project", "varno"}, {"product", product}, {"version", version}, {"type", JSON::CASH}}});
    // Below stage 2 both the registration and the shop section are missing altogether, so the
    // cabinet gets no half-filled requisites.
    if (cfg.STAGE >= 2) {
        nlohmann::json reg = {{"registry_number", kktRegNum},
                              {"tax_modes", getTaxesArray(static_cast<uint8_t>(cfg.TAX_SYSTEMS))},
                              {"autonomic", autonomic},
                              {"work_mode", getWorkModeArray(kktSigns, addKktSigns, payingAgentSign != 0)}};
        if (!autonomic)
            reg["ofd_provider"] = {{"name", utf8(ofdName)},
                                   {"server_host", ofdServerAddress},
                                   {"server_port", ofdServerPort},
                                   {"inn", ofdInn},
                                   {"check_url", checkReceiptAddress}};
        // The agent list depends on the same sign that is given to getWorkModeArray above, so the
        // work modes and the agents are driven by one value.
        if (payingAgentSign != 0)
            reg["agents"] = getAgents(cfg.AGENT_MASK);
        if (!cfg.REC_SENDER_EMAIL.empty())
            reg["sender_email"] = utf8(cfg.REC_SENDER_EMAIL);
        if (!cfg.AUTO_PRINTER_NUM.empty())
            reg["automatic_device_number"] = utf8(cfg.AUTO_PRINTER_NUM);
        data["kkt_registration_info"] = reg;
        // The place of calculation is sent twice, as the shop's name and as its real address,
        // while "address" takes the calculation address.
        nlohmann::json shop = {{"legal_name", utf8(organizationName)},
                               {"shop_name", utf8(calculationPlace)},
                               {"address", utf8(calculationAddress)},
                               {"real_address", utf8(calculationPlace)},
                               {"inn", organizationInn}};
        if (!organizationKpp.empty())
            shop["kpp"] = organizationKpp;
        data["shop_info"] = shop;
    }
    // The one test that decides on all FN fields and on the expiry date below. An invalid number
    // still leaves a "kkt_info" section, with "is_fn" false and without those fields.
    const bool isFn = convert->isFnNumberValid(fnNumber);
    nlohmann::json kkt = {{"kkt_factory_number", serialNumber},
                          {"kkt_registry_name", "Тарвел"},
                          {"is_fn", isFn}};
    if (isFn) {
        kkt["fn_number"] = cfg.FS_NUMBER;
        kkt["fn_registered"] = cfg.fiscalMode != 0;
        kkt["fn_registry_name"] =
            "Шифровальное (криптографическое) средство защиты фискальных данных фискальный накопитель <ФН-1>";
        kkt["ffd_version"] = ffdVersion;
    }
    data["kkt_info"] = kkt;
    const std::string& valid = cfg.fnValidBefore;
    // The text is read as day, month and two-digit year: "310527" gives "2027-05-31T10:01:21",
    // with a fixed time of day. The length test keeps substr inside the text, and six zeros mean
    // no date, so the key is then left out.
    if (isFn && valid.size() == 6 && valid != "000000")
        data["kkt_expire_date"] =
            "20" + valid.substr(4, 2) + "-" + valid.substr(2, 2) + "-" + valid.substr(0, 2) + "T10:01:21";
    data["local_time"] = convert->dateTimeToStr(std::time(nullptr));
    return written({{"uuid", uuid}, {"data", data}});
}

namespace {

// A fixed name for the log, shared by purchaseDocument and sendReceiptRequest. __PRETTY_FUNCTION__
// would name the builder, or the lambda inside it, and split one operation over several names.
constexpr const char* kReceiptRequest = "int HttpsExchange::sendReceiptRequest(Receipt_new*)";

// The array a TAGS text holds, or null: not JSON, not an array, or empty.
nlohmann::json tagsOf(const std::string& text)
{
    // With exceptions switched off, bad or empty text yields a discarded value, which is not an
    // array and so ends as null. Callers test is_null() and leave the "tags" key out.
    nlohmann::json tags = nlohmann::json::parse(text, nullptr, false);
    return tags.is_array() && !tags.empty() ? tags : nlohmann::json();
}

// The quantity as the cabinet counts it: thousandths of a piece; a weight
// from the scales in its measure's thousandths ("г" grams, "т" tonnes).
uint64_t cabinetQuantity(const Position_new& p)
{
    // Goods sold by the piece: 3 pieces become 3000.
    if (!GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type)))
        return p.quantity * 1000;
    // A weight that was not taken from the scales is already in thousandths and is not scaled
    // again.
    if (!p.is_scale_use)
        return p.quantity;
    // The byte is "г" in CP866, the code page of the stored texts. A scale reading of 1500, that
    // is 1.5 kg, becomes 1500000 thousandths of a gram.
    if (p.measure == "\xA3")
        return p.quantity * 1000;
    // The byte is "т" in CP866. The division is an integer one: a reading of 25000, that is 25 kg,
    // becomes 25 thousandths of a tonne, and any remainder is dropped.
    if (p.measure == "\xE2")
        return p.quantity / 1000;
    return p.quantity;
}

}  // namespace

// Checks the receipt while building it, so the first failing check in document order decides the
// code. On refusal code is negative and the text empty; code, not the text, tells success. convert
// and taxes are used unchecked here, so the caller tests them first, as sendReceiptRequest does.
std::string HttpsExchange::purchaseDocument(Receipt_new& r, int& code)
{
    // Logs the reason, stores the code through the reference and returns the empty text, so that
    // each check can leave the method in one statement.
    const auto refuse = [&code](int result, const char* what) {
        logERR_c(0, "%s %s", kReceiptRequest, what);
        code = result;
        return std::string();
    };
    code = 0;
    nlohmann::json purchase = nlohmann::json::object();
    // Leaves the key out for an empty value; the cabinet then sees a missing field and not an
    // empty one.
    const auto setText = [](nlohmann::json& object, const char* key, const std::string& value) {
        if (!value.empty())
            object[key] = value;
    };
    setText(purchase, "rem_id", r.REM_ID);
    setText(purchase, "legal_entity_name", utf8(r.LEGAL_ENTITY_NAME));
    setText(purchase, "legal_entity_inn", utf8(r.LEGAL_ENTITY_INN));

    const AmI* edition = AmI::instance("");
    const bool terminal = edition && (edition->aBus() || edition->aCourier());
    // These editions skip the shift and receipt number checks and send no fiscal data. The cashier
    // and the ticket travel as tags instead, the ticket prefixed with the serial number: "123" and
    // "45" give "123-45".
    if (terminal) {
        purchase["terminal"] = true;
        purchase["number"] = r.RECEIPT_NUM;
        purchase["tags"] = nlohmann::json::array(
            {{{"tag", 1021}, {"value", utf8(r.cashier.CASHIER_NAME)}},
             {{"tag", 1085}, {"value", "Серия и номер билета"}},
             {{"tag", 1086}, {"value", utf8(serialNumber + "-" + r.TICKET_NUMBER)}}});
    } else {
        if (r.SHIFT_NUM < 1)
            return refuse(-1, "Wrong shift num!");
        purchase["shift"] = r.SHIFT_NUM;
        if (r.RECEIPT_NUM < 1)
            return refuse(-2, "Wrong receipt num!");
        purchase["number"] = r.RECEIPT_NUM;
        // Fiscal data go all together or not at all. Without an FN number the receipt is sent with
        // none of them; with one, the registration number, the document number and the fiscal sign
        // must all be present, or the receipt is refused with -3.
        if (!r.FS_NUMBER.empty()) {
            if (r.KKT_REG_NUM.empty() || r.FD_NUMBER == 0 || r.FPD_NUMBER == 0)
                return refuse(-3, "Wrong fiscal data!");
            purchase["number_fn"] = r.FS_NUMBER;
            purchase["registry_number"] = r.KKT_REG_NUM;
            // Both fiscal numbers are sent as texts, unlike "shift" and "number", which stay JSON
            // numbers.
            purchase["number_fd"] = std::to_string(static_cast<uint32_t>(r.FD_NUMBER));
            purchase["fiscal_sign"] = std::to_string(r.FPD_NUMBER);
        }
    }
    purchase["date"] = convert->intDateTimeToStr(r.YEAR, r.MONTH, r.DAY, r.HOURS, r.MINUTES, r.SECONDS, r.TIMEZONE);
    // The order of this table is the numbering of r.TYPE from 1: type 2 reads element 1, the
    // refund. A new type needs its place here and a wider range check below.
    static const std::string* const kTypes[] = {&JSON::SALE,          &JSON::REFUND,     &JSON::OUTFLOW,
                                                &JSON::OUTFLOW_REFUND, &JSON::SALE_ANNUL, &JSON::REFUND_ANNUL};
    // Has to come before the table is indexed, since 0 or 7 would read outside it.
    if (r.TYPE < 1 || r.TYPE > 6)
        return refuse(-4, "Unknown doc type!");
    purchase["type"] = *kTypes[r.TYPE - 1];
    purchase["total_sum"] = r.TOTAL_SUM_RECEIPT;
    // The discounts and the sum before them are worked out by the receipt itself; they are logged
    // to let the sent sums be compared with the receipt.
    const auto [discounts, withoutDiscounts] = r.getDiscounts();
    logINFO_c(0, "%s Receipt_new::Discounts.discountsSum = %llu", "sendReceiptRequest",
              static_cast<unsigned long long>(discounts));
    logINFO_c(0, "%s Receipt_new::Discounts.sumWithoutDiscounts = %llu", "sendReceiptRequest",
              static_cast<unsigned long long>(withoutDiscounts));
    purchase["discount_sum"] = discounts;
    purchase["sum_without_discounts"] = withoutDiscounts;
    nlohmann::json cashier = {{"name", utf8(r.cashier.CASHIER_NAME)}};
    setText(cashier, "inn", r.cashier.CASHIER_INN);
    setText(cashier, "tab_number", r.cashier.CASHIER_TAB_NUMBER);
    setText(cashier, "password", r.cashier.CASHIER_PASSWORD);
    purchase["cashier"] = cashier;
    setText(purchase, "ticket_num", r.TICKET_NUMBER);

    // Checked ahead of the loop, which would otherwise pass over an empty list and send a purchase
    // without goods.
    if (r.positions.empty())
        return refuse(-5, "Positions list is empty!");
    nlohmann::json positions = nlohmann::json::array();
    for (const Position_new& p : r.positions) {
        nlohmann::json pos = {{"number", p.pos_num}};
        // Tests the stored quantity, before cabinetQuantity scales it.
        if (p.quantity == 0)
            return refuse(-6, "Wrong position quantity!");
        pos["quantity"] = cabinetQuantity(p);
        const std::string tax = taxes->get_tax_name_for_hub(static_cast<E_TAXES>(p.tax_number));
        pos["price"] = p.unit_price;
        pos["discount"] = p.discount;
        pos["tax"] = tax;
        // The mode tells how the position was entered: 1 by barcode, 2 by article, 0 by a free
        // price, which adds no key. Any other number refuses the whole receipt, not just this
        // position.
        if (p.mode == 1)
            pos["barcode"] = Convert::escapingOfQuotes(p.mode_value);
        else if (p.mode == 2)
            pos["article"] = Convert::escapingOfQuotes(p.mode_value);
        else if (p.mode != 0)
            return refuse(-7, "Unknown mode!!! Available barcode/article/free_price!");
        setText(pos, "excise_barcode", p.data_matrix);
        setText(pos, "product_code", p.product_code_bs64);
        // The same discount appears twice: as a number in "discount", and here as text beside the
        // id of the discount it came from.
        if (!p.discount_rem_id.empty())
            pos["discounts"] = nlohmann::json::array(
                {{{"rem_id", p.discount_rem_id}, {"sum", std::to_string(p.discount)}}});
        if (p.goods_name.empty())
            return refuse(-8, "Goods name is empty!");
        nlohmann::json product = nlohmann::json::object();
        std::string index;
        // The product's key takes the first identity available: barcode, then article, then the
        // MD5 of the name. The prefix keeps the kinds apart, so barcode "123" gives "B_123" and
        // article "123" gives "V_123". The generic name "Товар", compared in CP866 as it is
        // stored, identifies nothing and gets no index.
        if (!p.barcode.empty())
            index = "B_" + p.barcode;
        else if (!p.article.empty())
            index = "V_" + p.article;
        else if (p.goods_name != toCp866("Товар"))
            index = "I_" + getMd5Sum(p.goods_name);
        if (!index.empty())
            product["index"] = Convert::escapingOfSlash(index);
        // Escapes the slashes and then the quotes while the text is still in CP866, and converts
        // to UTF-8 last.
        const auto shown = [](const std::string& cp866) {
            return utf8(Convert::escapingOfQuotes(Convert::escapingOfSlash(cp866)));
        };
        const bool weight = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type));
        nlohmann::json meta = nlohmann::json::object();
        // A product with a rem_id is referred to by it; name and scale are sent only for one
        // without. Note that "scale" is the text "true" or "false", while "alcohol" and "marked"
        // are JSON booleans.
        if (!p.rem_id.empty()) {
            meta["rem_id"] = p.rem_id;
        } else {
            meta["name"] = shown(p.goods_name);
            meta["scale"] = weight ? "true" : "false";
        }
        // One field may hold several codes separated by commas: "111,222" is sent here as two
        // entries, while the index above uses the whole text.
        if (!p.article.empty())
            meta["articles"] = getSplitStringWithSeparator(p.article, ',');
        if (!p.barcode.empty())
            meta["barcodes"] = getSplitStringWithSeparator(p.barcode, ',');
        if (!p.dep_name.empty())
            meta["group_name"] = shown(p.dep_name);
        meta["price"] = p.unit_price;
        meta["tax"] = tax;
        setText(meta, "origin_country_code", utf8(p.origin_country_code));
        setText(meta, "custom_entry_num", utf8(p.custom_entry_num));
        if (p.excise_duty != 0)
            meta["excise_duty"] = p.excise_duty;
        if (p.alcohol) {
            meta["alcohol"] = true;
            meta["alcohol_meta"] = {{"alc_code", p.alc_code},
                                    {"alc_type_code", p.alc_type_code},
                                    {"capacity", p.capacity},
                                    {"alc_content", p.alc_content},
                                    {"keg", p.keg}};
        }
        setText(meta, "measure", utf8(p.measure));
        // Only the low 32 bits of goods_type select the type, the same part that isGoodsWeight is
        // given.
        meta["type"] = JSON::goodsTypeFromOurToCab(
            static_cast<GoodsData::GOODS_TYPE>(static_cast<uint32_t>(p.goods_type & 0xFFFFFFFFu)));
        product["meta"] = meta;
        pos["product"] = product;
        pos["marked"] = p.marked;
        const nlohmann::json tags = tagsOf(p.tags);
        if (!tags.is_null())
            pos["tags"] = tags;
        positions.push_back(pos);
    }
    purchase["positions"] = positions;

    nlohmann::json payments = nlohmann::json::array();
    const auto fallbackType = static_cast<enum Receipt_new::PAYMENT_TYPE>(r.PAYMENT_TYPE);
    // A receipt without a rem_id has one payment for the whole total, named by PAYMENT_TYPE. Card
    // and cash together are refused with -10, as one entry cannot show the split; with neither
    // flag set the type must be 3, 4 or 5, or the code is -9.
    if (r.REM_ID.empty()) {
        if (r.IS_PAID_CARD && r.IS_PAID_CASH)
            return refuse(-10, "This type of payments is not available!");
        if (!r.IS_PAID_CARD && !r.IS_PAID_CASH && (r.PAYMENT_TYPE < 3 || r.PAYMENT_TYPE > 5))
            return refuse(-9, "Unknown payment type!");
        payments.push_back({{"type", r.getPaymentName(fallbackType)}, {"sum", std::to_string(r.TOTAL_SUM_RECEIPT)}});
    } else {
        if (r.payments.empty()) {
            logERR_c(0, "%s pyments is empty!", "sendReceiptRequest");
            code = -9;
            return std::string();
        }
        // Payments of zero are skipped: cash 0 and card 5000 leave the card entry alone.
        for (const Receipt_new::Payment& pay : r.payments)
            if (pay.sum != 0)
                payments.push_back({{"type", r.getPaymentName(pay.type)}, {"sum", pay.sum}});
        // When every payment was zero, one entry with the total and the receipt's own payment type
        // is added, so that "payments" never goes out empty.
        if (payments.empty())
            payments.push_back({{"type", r.getPaymentName(fallbackType)}, {"sum", r.TOTAL_SUM_RECEIPT}});
    }
    purchase["payments"] = payments;
    // One contact is sent at most, and the phone wins over the email when both are known.
    if (!r.TEL_NUMBER.empty())
        purchase["customer"] = {{"phone", r.TEL_NUMBER}};
    else if (!r.BYER_EMAIL.empty())
        purchase["customer"] = {{"email", r.BYER_EMAIL}};
    const nlohmann::json tags = tagsOf(r.TAGS);
    // A usable array replaces the whole "tags" value, the entries written for the terminal
    // editions included; a null leaves what stands there.
    if (!tags.is_null())
        purchase["tags"] = tags;

    // array() is spelled out because a brace list around a single JSON value may be taken as a
    // copy of that value, which would drop the list around the purchase.
    const nlohmann::json doc = {{"uuid", uuid}, {"data", {{"purchases", nlohmann::json::array({purchase})}}}};
    // Stored texts that are not UTF-8 become replacement characters: the
    // report goes on.
    return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds and posts the receipt without the dispatcher, so it makes its own pointer checks and
// clears answer itself. 255 means a missing pointer and a negative code a receipt refused by
// purchaseDocument, in which case nothing was sent; otherwise the code is that of sendData.
int HttpsExchange::sendReceiptRequest(Receipt_new* receipt)
{
    logINFO_c(0, "%s Send purchase document report", kReceiptRequest);
    if (!receipt || !convert || !taxes || !json) {
        logERR_c(0, "%s Null nullptr", kReceiptRequest);
        return 255;
    }
    answer.clear();
    int code = 0;
    const std::string body = purchaseDocument(*receipt, code);
    if (code != 0)
        return code;
    return sendData(body, urlReceipt, true);
}

// cfg may be null: the uuid of an earlier call is then used. A null receipt is caught by
// sendReceiptRequest, which returns 255.
int HttpsExchange::sendReceipt(Config* cfg, Receipt_new* receipt)
{
    if (!json) {
        logERR_c(0, "%s nullptr!", "virtual int HttpsExchange::sendReceipt(Config*, Receipt_new*)");
        return -1;
    }
    logINFO_c(0, "Start sendReceipt");
    if (cfg)
        uuid = cfg->UUID;
    int result = sendReceiptRequest(receipt);
    if (result == 0) {
        // receipt can be dereferenced here without a test, because a result of 0 already proves it
        // was not null.
        logERR_c(21, "SENDING: Shift = %u\t FD = %u\t FPD = %u", static_cast<unsigned>(receipt->SHIFT_NUM),
                 static_cast<unsigned>(receipt->FD_NUMBER), receipt->FPD_NUMBER);
        result = reportAnswer("sendReceipt JSON _STR_ IS: %s", 0);
        logERR_c(21, "RESULT = %d", result);
    }
    logINFO_c(0, "End sendReceipt with result: %d", result);
    return result;
}

// Only builds and posts the request; the uuid must be set before, and the reply is left in answer
// for sendWhoAmI to parse. The model name fills both model fields.
int HttpsExchange::sendRequestWhoAmI()
{
    logDBG_c(0, CP866_TEXT("%s Создание запроса WHO_AM_I"), __PRETTY_FUNCTION__);
    const std::string model = utf8(upModelName);
    const std::string body =
        written({{"uuid", uuid}, {"data", {{"model", {{"model", model}, {"readable_model", model}}}}}});
    logDocument(LOGSTORE_DEBUG, "int HttpsExchange::sendRequestWhoAmI() Отправка запроса WHO_AM_I : %s",
                body);
    answer.clear();
    return sendData(body, urlWhoAmI, true);
}

int HttpsExchange::sendWhoAmI(std::string id, JSON::JSON_REGISTER& record)
{
    static const char* const kName = "int HttpsExchange::sendWhoAmI(std::string, JSON::JSON_REGISTER&)";
    logERR_c(0, CP866_TEXT("%s Отправка запроса WHO_AM_I ..."), kName);
    // Cleared first, so that an owner left in a reused record cannot pass for the one in this
    // answer, even if the request fails.
    record.response.owner.clear();
    if (id.empty()) {
        logERR_c(0, CP866_TEXT("%s Пустой uuid при отправке запроса WHO_AM_I"), kName);
        return 255;
    }
    uuid = std::move(id);
    int result = sendRequestWhoAmI();
    if (result == 0) {
        const std::string text = answer.get();
        // The code page is switched for one log line and set back right after it. A return placed
        // between the two calls would leave later CP866 lines marked as UTF-8.
        setCode_UTF8_c(true);
        // The answer is UTF-8 JSON: the line is stored in that code page.
        logINFO_c(0, "%s Отправка запроса WHO_AM_I (%d) : %s", kName, static_cast<int>(text.size()),
                  forLog(text).c_str());
        setCode_CP866_c();
        // This request has its own code for an empty reply, 175, where the reports use 254.
        if (text.empty()) {
            result = 175;
        } else {
            result = JSON::jsonRegCabinetParser(text, record);
            const std::string& owner = record.response.owner;
            // Zero is returned only when an owner is named. An empty owner or the text "null"
            // counts as none and turns a cleanly parsed answer into 255.
            if (result == 0 && !owner.empty() && owner != "null") {
                logERR_c(0, CP866_TEXT("%s Запрос WHO_AM_I выполнен, владелец : %s!"), kName, owner.c_str());
            } else if (result == 0) {
                logERR_c(0, CP866_TEXT("%s Запрос WHO_AM_I выполнен, но в ответе отсутствует владелец!"), kName);
                result = 255;
            }
        }
    }
    logINFO_c(0, CP866_TEXT("%s Запрос WHO_AM_I закончен с результатом: %d!"), kName, result);
    return result;
}

// ---- the poll and the shift and money document reports ----

int HttpsExchange::sendPollNew(Config* cfg, JSON::JSON_POLL_* poll)
{
    logINFO_c(0, "SEND POLL");
    if (!json || !cfg || !poll) {
        logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
        return 255;
    }
    uuid = cfg->UUID;
    // Built on each call, right before the request, because the POLL case empties pollData once it
    // has used it.
    pollData = JSON::jsonPollStrCreate(poll);
    int result = sendRequest(POLL, urlPoll, nullptr);
    if (result == 0) {
        const std::string text = answer.get();
        // The poll structure serves both ways: the request was built from it, and the parser is
        // given it together with the answer. An empty reply gives 254 and leaves the parser
        // uncalled.
        result = text.empty() ? 254 : json->jsonPollParser(text, poll, *cfg);
    }
    logINFO_c(0, "End sendPoll with result: %d", result);
    return result;
}

int HttpsExchange::sendRequest(const JSON::SHIFT_DOCUMENT_REPORT_JSON* report)
{
    // Done ahead of the null check, so that even a refused call leaves no old reply behind. The
    // uuid comes from the report and the uuid member is not touched.
    answer.clear();
    if (!report) {
        logERR_c(0, "%s NULL POINTER!", "sendRequest");
        return -1;
    }
    nlohmann::json shifts = nlohmann::json::array();
    for (const JSON::SHIFTS& s : report->shifts) {
        // Two values are possible in the output: whatever is not CLOSE_SHIFT is sent as
        // OPEN_SHIFT.
        const bool closing = s.type == JSON::CLOSE_SHIFT;
        // The cabinet takes the shift's numbers as texts.
        nlohmann::json entry = {{"shift", std::to_string(s.shift)},
                                {"number", std::to_string(s.number)},
                                {"sum_cash_begin", std::to_string(s.sum_cash_begin)},
                                {"date", s.date},
                                {"type", closing ? JSON::CLOSE_SHIFT : JSON::OPEN_SHIFT},
                                {"cashier", {{"name", utf8(s.cashier)}}}};
        // The closing sum and the cash counts are known only once a shift ends, so an opening
        // entry goes without these keys.
        if (closing) {
            entry["sum_cash_end"] = std::to_string(s.sum_cash_end);
            entry["count_cash_out"] = std::to_string(s.count_cash_out);
            entry["count_cash_in"] = std::to_string(s.count_cash_in);
        }
        // Counters are nested by operation type and then by payment type. A shift without them has
        // no "counters" key at all, not an empty list.
        if (!s.counters.empty()) {
            nlohmann::json counters = nlohmann::json::array();
            for (const JSON::COUNTERS& c : s.counters) {
                nlohmann::json payments = nlohmann::json::array();
                for (const JSON::PAYMENTS& p : c.payments)
                    payments.push_back({{"type", p.type}, {"count", p.count}, {"sum", p.sum}});
                counters.push_back({{"type", c.type}, {"payments", payments}});
            }
            entry["counters"] = counters;
        }
        shifts.push_back(entry);
    }
    const std::string body = written({{"uuid", report->uuid}, {"data", {{"shifts", shifts}}}});
    logDocument(LOGSTORE_DEBUG, "MESSAGE TO SERVER: %s", body);
    return sendData(body, urlShiftDocumentReport, true);
}

int HttpsExchange::sendRequest(JSON::MONEY_DOCUMENT_REPORT_JSON* report)
{
    answer.clear();
    if (!report) {
        logERR_c(0, "NULL POINTER!");
        return -1;
    }
    // By hand, keys in the cabinet's order; the name goes through the
    // escaper, so that no name can break the document.
    std::string text = "{\"uuid\":\"" + report->uuid + "\",\"data\":{\"documents\":[";
    // The comma goes in front of each document but the first, so no trailing comma can appear; an
    // empty report gives "documents":[].
    for (size_t i = 0; i < report->documents.size(); ++i) {
        const JSON::MONEY_DOCUMENT_REPORT& d = report->documents[i];
        if (i > 0)
            text += ',';
        text += "{\"shift\":" + std::to_string(d.shift) + ",\"number\":" + std::to_string(d.number) +
                ",\"date\":\"" + d.date + "\",\"type\":\"" + d.type + "\",\"cashier\":{\"name\":" +
                jsonQuoted(d.cashier) + "},\"sum\":" + std::to_string(d.sum) + "}";
    }
    text += "]}}";
    // The conversion is done once over the finished text. The JSON punctuation is ASCII and stays
    // the same, so only the stored texts change.
    const std::string body = utf8(text);
    logDocument(LOGSTORE_DEBUG, "MESSAGE TO SERVER: %s", body);
    return sendData(body, urlMoneyDocumentReport, true);
}

// Joins the send and the reading of the reply for both document reports. The argument sent is the
// result of a request that has already run: a failure passes through untouched, and an unreadable
// reply becomes 253.
int HttpsExchange::documentReport(const char* kind, int sent)
{
    if (sent != 0)
        return sent;
    // kind becomes part of a format string, where the %s left at the end receives the reply; kind
    // itself must therefore hold no percent sign.
    const std::string line = std::string("SEND ") + kind + " DOCUMENT REPORT JSON IS: %s";
    return reportAnswer(line.c_str(), 253);
}

int HttpsExchange::sendShiftDocumentReport(JSON::SHIFT_DOCUMENT_REPORT_JSON* report)
{
    logDBG_c(0, "SEND SHIFT DOCUMENT REPORT");
    // json is needed only when the reply is read, but it is tested before sending, so that no
    // report goes out whose answer could not be understood.
    if (!json || !report) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    const int result = documentReport("SHIFT", sendRequest(static_cast<const JSON::SHIFT_DOCUMENT_REPORT_JSON*>(report)));
    logDBG_c(0, "END SEND SHIFT DOCUMENT REPORT WITH RESULT: %d", result);
    return result;
}

int HttpsExchange::sendMoneyDocumentReport(JSON::MONEY_DOCUMENT_REPORT_JSON* report)
{
    logDBG_c(0, "SEND MONEY DOCUMENT REPORT");
    if (!json || !report) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    // The request runs while the arguments are evaluated, so documentReport gets its finished
    // result and reads the reply from answer.
    const int result = documentReport("MONEY", sendRequest(report));
    logDBG_c(0, "END SEND MONEY DOCUMENT REPORT WITH RESULT: %d", result);
    return result;
}
