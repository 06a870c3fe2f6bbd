// The dispatcher of the simple cloud requests, the handshake and the
// counters and cash information reports: each builds its body from the
// request parameters and reads the cabinet's answer into one result code.
//
// Documents built as JSON values are written with sorted keys, a 4-space
// indent and UTF-8 as it is; the poll and the product search are written as
// text byte for byte, every value through the JSON string escaper.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "counters.h"
#include "fcclient/records.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

std::string written(const nlohmann::json& doc)
{
    // Texts of the register may hold bytes that are not UTF-8: they are
    // dropped rather than failing the document.
    return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::ignore);
}

std::string utf8(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

// The log line of a document holds JSON: it is stored as UTF-8.
void logDocument(int level, const char* format, const std::string& text)
{
    setCode_UTF8_c(true);
    if (level == LOGSTORE_DEBUG)
        logDBG_c(0, format, text.c_str());
    else
        logINFO_c(0, format, text.c_str());
    setCode_CP866_c();
}

const std::pair<const char*, int> kMethodsOut[] = {
    {"cash_info_report", 1}, {"counters_report", 1},          {"handshake", 2},
    {"kkt_register_info", 1}, {"money_document_report", 1},   {"poll", 3},
    {"purchase_document_report", 3}, {"register", 1},         {"registration_report", 1},
    {"reload_products", 1},  {"request_mrp_tables", 1},       {"search_product", 2},
    {"shift_document_report", 1}, {"unregister", 1},          {"who_am_i", 1},
};
const std::pair<const char*, int> kMethodsIn[] = {
    {"bind_product", 1},     {"delete_cashier", 1},   {"delete_discount", 1}, {"delete_product", 1},
    {"external_purchase", 3}, {"fn_document_request", 1}, {"modify_banner", 1}, {"purchase_document_result", 1},
    {"registration", 4},     {"update_mrp_tables", 1}, {"upsert_cashier", 1},  {"upsert_discount", 1},
    {"upsert_product", 8},
};

// The MAC address of an interface when its file holds a valid one.
bool interfaceMac(Convert& convert, const char* iface, std::string& mac)
{
    FilesVO files;
    return files.strFromFile(Platform_Path(std::string("/sys/class/net/") + iface + "/address"), mac) ==
               FilesVO::FILE_READ_OK &&
           convert.isMacValid(mac);
}

std::string withoutBlanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

uint64_t kopecks(double rubles) { return rubles <= 0 ? 0 : static_cast<uint64_t>(std::llround(rubles * 100.0)); }

}  // namespace

int HttpsExchange::sendRequest(METHODS kind, std::string url, const Config* cfg)
{
    if (!convert) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    answer.clear();
    const auto post = [&](const std::string& body) { return sendData(body, url, true); };
    switch (kind) {
    case HANDSHAKE:
        return post(getHandshakeJson());
    case ADDTOCABINET: {
        const nlohmann::json body = {
            {"uuid", uuid},
            {"data", {{"pin", requestValue}, {"model", {{"model", upModelName}, {"readable_model", "Orvika Tarvel"}}}}}};
        const int sent = post(written(body));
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
    case KKT_REGISTER_INFO: {
        const std::string body = written(nlohmann::json{{"uuid", uuid}});
        if (kind == KKT_REGISTER_INFO)
            logDocument(LOGSTORE_INFO, "sendRequest Запрос параметров регистрации: %s", body);
        return post(body);
    }
    case TEST_START:
    case TEST_FINISH: {
        nlohmann::json body = {{"partNumber", partNumber}, {"serialNumber", serialNumber}};
        if (kind == TEST_FINISH) {
            nlohmann::json fields = {{"DEVICE_UUID", uuid}};
            if (!fnNumber.empty())
                fields["FN_REG_NUMBER"] = fnNumber;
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
        const std::string body = "{\"uuid\" : " + jsonQuoted(uuid) + ",\"data\": {" + pollData + "}}";
        pollData.clear();
        return post(body);
    }
    case COUNTERS_REPORT: {
        const nlohmann::json body = {{"uuid", uuid},
                                     {"data",
                                      {{"cash", cashTotal},
                                       {"cashless", cashlessTotal},
                                       {"receipts", cashTotal + cashlessTotal},
                                       {"balance", balanceTotal}}}};
        return post(written(body));
    }
    case SEARCH_PRODUCT:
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
    if (kind >= 13 && kind <= 16)
        logERR_c(0, "Unknown type METHODS!!!");
    else
        logERR_c(0, "%s Unknown request type!", __PRETTY_FUNCTION__);
    return 255;
}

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

int HttpsExchange::sendHandshake(const Config& cfg)
{
    if (!json) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendHandshake");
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

int HttpsExchange::reportAnswer(const char* answerLine, int unreadable)
{
    const std::string text = answer.get();
    logDocument(unreadable ? LOGSTORE_DEBUG : LOGSTORE_INFO, answerLine, forLog(text));
    if (text.empty())
        return 254;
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
    cashTotal = static_cast<uint64_t>(counters->get(::CASH));
    cashlessTotal = static_cast<uint64_t>(counters->get(::CARD));
    balanceTotal = static_cast<uint64_t>(counters->get(::CASH_IN_FINAL));
    int result = sendRequest(COUNTERS_REPORT, urlCountersReport, nullptr);
    if (result == 0)
        result = reportAnswer("sendCountersReport JSON _STR_ IS: %s", 0);
    logINFO_c(0, "End sendCountersReport with result: %d", result);
    return result;
}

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
    uuid = cfg->UUID;
    version = cfg->VARNO_VERSION;
    fnNumber = cfg->FS_NUMBER;
    serialNumber = cfg->KKT_PLANT_NUM;
    kktRegNum = cfg->KKT_REG_NUM;
    taxSystems = cfg->TAX_SYSTEMS;
    autonomic = cfg->KKT_MODE == 1;
    kktSigns = cfg->KKT_SIGNS;
    addKktSigns = cfg->ADD_KKT_SIGNS;
    payingAgentSign = cfg->PAYING_AGENT_SIGN;
    organizationName = cfg->ORGANIZATION_NAME;
    calculationAddress = cfg->CALCULATION_ADDRESS;
    calculationPlace = cfg->CALCULATION_PLACE;
    organizationInn = cfg->ORGANIZATION_INN;
    organizationKpp = cfg->ORGANIZATION_KPP;
    if (!autonomic) {
        ofdName = cfg->OFD_NAME;
        ofdServerAddress = cfg->OFD_SERVER_ADDRESS;
        ofdServerPort = cfg->OFD_SERVER_PORT;
        ofdInn = withoutBlanks(cfg->OFD_INN);
        checkReceiptAddress = cfg->CHECK_RECEIPT_ADDRESS;
    }
    int result = sendRequest(CASH_INFO_REPORT, urlCashInfoReport, cfg);
    if (result == 0)
        result = reportAnswer("sendCashInfoReport JSON _STR_ IS: %s", 253);
    logINFO_c(0, "End sendCashInfoReport with result: %d", result);
    return result;
}

std::string HttpsExchange::cashInfoJson(const Config& cfg)
{
    nlohmann::json data;
    data["versions"] = nlohmann::json::array(
        {{{"project", "varno"}, {"product", product}, {"version", version}, {"type", JSON::CASH}}});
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
        if (payingAgentSign != 0)
            reg["agents"] = getAgents(cfg.AGENT_MASK);
        if (!cfg.REC_SENDER_EMAIL.empty())
            reg["sender_email"] = utf8(cfg.REC_SENDER_EMAIL);
        if (!cfg.AUTO_PRINTER_NUM.empty())
            reg["automatic_device_number"] = utf8(cfg.AUTO_PRINTER_NUM);
        data["kkt_registration_info"] = reg;
        nlohmann::json shop = {{"legal_name", utf8(organizationName)},
                               {"shop_name", utf8(calculationPlace)},
                               {"address", utf8(calculationAddress)},
                               {"real_address", utf8(calculationPlace)},
                               {"inn", organizationInn}};
        if (!organizationKpp.empty())
            shop["kpp"] = organizationKpp;
        data["shop_info"] = shop;
    }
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
    if (isFn && valid.size() == 6 && valid != "000000")
        data["kkt_expire_date"] =
            "20" + valid.substr(4, 2) + "-" + valid.substr(2, 2) + "-" + valid.substr(0, 2) + "T10:01:21";
    data["local_time"] = convert->dateTimeToStr(std::time(nullptr));
    return written({{"uuid", uuid}, {"data", data}});
}
