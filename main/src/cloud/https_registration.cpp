// The registration report and the registration info of the cabinet, and the
// OFD application through it.
//
// A registration report is kept on disk until the cabinet has taken it: a
// completed transfer whose status is 2xx (an error page is no acceptance).
// A report still pending when a new one is made goes out first; when it
// cannot, it moves to a file of its own, so a new report never replaces
// one the cabinet has not seen.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "filesvo.h"
#include "https_documents.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "users.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using cloud_doc::logDocument;
using cloud_doc::utf8;
using cloud_doc::written;

namespace {

// The presence of this file is the only mark that a report is waiting, so the state survives a
// restart of the program.
const char kPendingReport[] = "/Varno/ex_reg_rep";
// Older reports the cabinet has not taken: "ex_reg_rep.N", N from 1 up.
const char kKeptPrefix[] = "ex_reg_rep.";

// One row ties a numeric resultCode to the name and text that go into the report's error object.
struct Failure {
    int32_t code;
    const char* name;
    const char* message;  // UTF-8 here, CP866 in the record
};

// Codes are unique but names are not: 4, 17, 22 and 23 all give FS_ERROR, so a name cannot be
// turned back into its code. A code without a row, such as 24, gets kUnknownFailure.
const Failure kFailures[] = {
    {2, "CABINET_IS_DISCONNECTED", "Ошибка связи с Кабинетом"},
    {3, "KKT_NOT_FISCAL", "ККТ не зарегистрирована"},
    {4, "FS_ERROR", "Ошибка выполнения операции в ККТ"},
    {5, "KKT_IS_ALREADY_FISCAL", "ККТ уже зарегистрирована"},
    {6, "FN_CLOSED", "ФН закрыт"},
    {7, "FN_NOT_REGISTERED", "ФН не зарегистрирован"},
    {8, "CFG_ERROR", "Ошибка настроек ККМ"},
    {9, "DATE_ERROR", "Недопустимое расхождение даты ККТ и ККМ"},
    {10, "KKT_REG_NUM_EMPTY", "Не заполнен регистрационный номер ККТ"},
    {11, "INVALID_KKT_REG_NUM", "Указан невалидный регистрационный номер ККТ"},
    {12, "KKT_INN_EMPTY", "Не заполнен ИНН"},
    {13, "ADDR_EMPTY", "Не заполнен адрес организации"},
    {14, "REAL_ADDR_EMPTY", "Не заполнено место расчетов"},
    {15, "KKT_REGISTER_INFO_FAILED", "Отсутствует СНО"},
    {16, "KKT_REGISTER_INFO_FAILED", "Отсутствует наименование организации"},
    {17, "FS_ERROR", "Обрыв связи ФН"},
    {18, "CLOUD_REGISTRATION_STARTED", "Регистрация уже выполняется"},
    {19, "SHIFT_IS_OPENED", "Смена открыта"},
    {20, "HAS_UNSENT_DOCUMENTS", "Есть неотправленные документы в ОФД"},
    {21, "KKT_REGISTER_INFO_FAILED", "Ошибка получения данных о регистрациии"},
    {22, "FS_ERROR", "Ошибка выполнения операции в ККТ"},
    {23, "FS_ERROR", "Ошибка выполнения операции в ККТ"},
    {25, "AUTOMAT_NUMBER_IS_EMPTY", "Отсутствует номер автомата"},
};
const Failure kUnknownFailure = {0, "UNKNOWN ERROR!", "Неизвестная ошибка!"};

// This one value of resultCode means success. It decides whether the error fields are filled and
// whether the report carries registration_data or error.
constexpr int32_t kRegistered = 26;

// The number N of a kept report's file name; 0 for any other name.
unsigned keptNumber(const std::string& name)
{
    // sizeof counts the closing zero byte, so one is taken off: "ex_reg_rep." gives 11.
    const size_t prefix = sizeof kKeptPrefix - 1;
    // Nine digits at most keep the number within 999999999, which fits a 32-bit unsigned.
    // "ex_reg_rep.12" gives 12, while "ex_reg_rep", "ex_reg_rep.1a" and "ex_reg_rep.0" all give 0
    // and are passed over.
    if (name.compare(0, prefix, kKeptPrefix) != 0 || name.size() == prefix || name.size() > prefix + 9 ||
        name.find_first_not_of("0123456789", prefix) != std::string::npos)
        return 0;
    return static_cast<unsigned>(std::strtoul(name.c_str() + prefix, nullptr, 10));
}

// Returns the numbers in ascending order, which callers rely on: the last is the highest, and
// sending goes from the lowest. A directory that cannot be opened looks the same as one with no
// kept reports.
std::vector<unsigned> keptNumbers()
{
    std::vector<unsigned> numbers;
    DIR* dir = ::opendir(Platform_Path("/Varno").c_str());
    if (!dir)
        return numbers;
    while (const dirent* e = ::readdir(dir)) {
        const unsigned n = keptNumber(e->d_name);
        if (n > 0)
            numbers.push_back(n);
    }
    ::closedir(dir);
    // readdir promises no order, and sorting numbers rather than names puts 2 before 10.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string keptPath(unsigned n) { return Platform_Path(std::string("/Varno/") + kKeptPrefix + std::to_string(n)); }

// The sync pushes the removal to disk, so that a power cut does not bring back a report the
// cabinet has already taken and have it sent twice.
void removeAndSync(const std::string& path)
{
    std::remove(path.c_str());
    ::sync();
}

// A hand-built member: its name and its value through the JSON escaper.
std::string member(const char* name, const std::string& value)
{
    // Only the value is escaped. The name is pasted in as it stands, so it must be a plain key
    // that needs no escaping.
    return std::string("\"") + name + "\":" + JSON::jsonString(value);
}

}  // namespace

// Fills errorCode and errorMessage from resultCode, and has to run before
// RegistrationReportJsonCreate, which reads them. The return tells only whether the pointer was
// null (1), not whether the registration succeeded.
int HttpsExchange::err_reg_res_init(EX_REG_RESULT* result)
{
    if (!result) {
        logERR_c(0, "%s", "NULL EX_REG_RESULT PTR!!!");
        return 1;
    }
    // A successful result keeps whatever its error fields held; the report does not read them in
    // that case.
    if (result->resultCode == kRegistered)
        return 0;
    const Failure* found = &kUnknownFailure;
    for (const Failure& f : kFailures)
        if (f.code == result->resultCode)
            found = &f;
    result->errorCode = found->name;
    // Stored in CP866 because the report's builder passes this field through utf8() again when it
    // writes the error object.
    result->errorMessage = toCp866(found->message);
    return 0;
}

// Builds the report from the result, from cfg and from members of this object, so
// sendRegistrationReport sets uuid and the requisites first. On failure it also writes the current
// time into the caller's result.
std::string HttpsExchange::RegistrationReportJsonCreate(EX_REG_RESULT* result, Config* cfg)
{
    logDBG_c(0, "REGISTRATION REPORT JSON CREATE");
    if (!result || !cfg || !convert) {
        logERR_c(0, "%s", "NULL PTR!!!");
        return "null";
    }
    nlohmann::json data;
    logERR_c(0, "%s REGISTRATION TYPE : %d", __PRETTY_FUNCTION__, result->regType);
    static const std::string* const kinds[] = {&JSON::REGISTRATION, &JSON::CHANGE_PARAMETERS,
                                               &JSON::CHANGE_PARAMETERS_AND_FN, &JSON::CLOSE_FN};
    // regType counts from 1 and the table from 0: type 3 picks kinds[2], CHANGE_PARAMETERS_AND_FN.
    // Any other value still yields a report, with a type text that says so.
    if (result->regType >= 1 && result->regType <= 4) {
        data["type"] = *kinds[result->regType - 1];
    } else {
        logERR_c(0, "%s UNKNOWN REGISTRATION TYPE : %d", __PRETTY_FUNCTION__, result->regType);
        data["type"] = "UNKNOWN REGISTRATION TYPE";
    }
    if (result->reason != 0)
        data["reason"] = result->reason;
    // A registered result keeps the date it came with. A failed one gets the present moment and
    // time zone instead.
    if (result->resultCode != kRegistered) {
        Convert::DATE_ISO_8601& d = result->date;
        Convert::dateTimeToDDate(convert->cur_unixtime_get(), &d.year, &d.month, &d.day, &d.hours, &d.minutes,
                                 &d.seconds);
        d.time_zone = convert->getTimeZone();
    }
    data["date"] = convert->DateISO8601Create(&result->date, Convert::PREC_S);
    data["cashier"] = {{"name", utf8(Users::User::DEFAULT_NAME)}};
    if (result->resultCode == kRegistered) {
        nlohmann::json shop = nlohmann::json::object();
        // An empty value leaves its key out altogether, so the cabinet sees a missing field and
        // not an empty string.
        const auto put = [](nlohmann::json& obj, const char* key, const std::string& value) {
            if (!value.empty())
                obj[key] = value;
        };
        put(shop, "legal_name", utf8(organizationName));
        put(shop, "address", utf8(calculationAddress));
        put(shop, "real_address", utf8(calculationPlace));
        // The place of settlement serves twice, as real_address above and as the shop's name here.
        put(shop, "shop_name", utf8(calculationPlace));
        put(shop, "kpp", organizationKpp);
        put(shop, "inn", organizationInn);
        nlohmann::json info = nlohmann::json::object();
        put(info, "registry_number", kktRegNum);
        info["tax_modes"] = getJSONForTaxes(static_cast<uint8_t>(taxSystems));
        info["autonomic"] = autonomic;
        put(info, "sender_email", senderEmail);
        // A register in autonomic mode has no ofd_provider object at all. Otherwise the port is
        // written in every case, while empty text fields are dropped.
        if (!autonomic) {
            nlohmann::json ofd = nlohmann::json::object();
            put(ofd, "name", utf8(ofdName));
            put(ofd, "server_host", ofdServerAddress);
            ofd["server_port"] = ofdServerPort;
            put(ofd, "inn", ofdInn);
            put(ofd, "check_url", checkReceiptAddress);
            info["ofd_provider"] = ofd;
        }
        info["work_mode"] = getWorkModeArray(kktSigns, addKktSigns, payingAgentSign != 0);
        if (payingAgentSign != 0)
            info["agents"] = getAgents(cfg->AGENT_MASK);
        put(info, "automatic_device_number", utf8(cfg->AUTO_PRINTER_NUM));
        // When put left shop without a single key, shop_info is written as null rather than as an
        // empty object.
        data["registration_data"] = {{"number_fd", result->numberFd},
                                     {"fiscal_sign", result->fiscalSign},
                                     {"shop_info", shop.empty() ? nlohmann::json() : shop},
                                     {"kkt_registration_info", info}};
    } else {
        data["error"] = {{"code", result->errorCode}, {"message", utf8(result->errorMessage)}};
    }
    return written({{"uuid", uuid}, {"data", data}});
}

// A zero from sendData means only that the transfer completed, so the HTTP status is checked as
// well. Transfer errors keep their own code; a completed exchange with status 404, for instance,
// returns 255.
int HttpsExchange::sendDataTaken(const std::string& body, const std::string& url, const char* what)
{
    const int sent = sendData(body, url, true);
    if (sent != 0)
        return sent;
    const long status = getAnswerStatus();
    if (status < 200 || status > 299) {
        logERR_c(0, "%s the cabinet did not take the request (HTTP %ld)", what, status);
        return 255;
    }
    return 0;
}

int HttpsExchange::postRegistrationReport(const std::string& text)
{
    return sendDataTaken(text, urlRegistrationReport, __func__);
}

// Lists the waiting reports oldest first: the kept ones by number, then the unnumbered file, which
// is newer than any moved aside before it. With .2, .10 and ex_reg_rep on disk the order is just
// that.
std::vector<std::string> HttpsExchange::pendingRegistrationReports()
{
    std::vector<std::string> paths;
    for (unsigned n : keptNumbers())
        paths.push_back(keptPath(n));
    const std::string pending = Platform_Path(kPendingReport);
    if (::access(pending.c_str(), F_OK) == 0)
        paths.push_back(pending);
    return paths;
}

// Returns 0 when every waiting report was taken, 1 when there was nothing to send or files is
// null, and otherwise the code of the first report that failed.
int HttpsExchange::sendPendingRegistrationReports()
{
    const std::vector<std::string> paths = pendingRegistrationReports();
    if (paths.empty() || !files)
        return 1;
    for (const std::string& path : paths) {
        std::string text;
        files->strFromFile(path, text);
        // The first failure ends the loop, so later reports are not sent ahead of an earlier one.
        // Those already taken were removed one by one and are not sent again.
        const int sent = postRegistrationReport(text);
        if (sent != 0)
            return sent;
        removeAndSync(path);
    }
    return 0;
}

// Tries the waiting reports, moves aside one that would be in the way, then stores the new report
// and posts it. The return is the outcome of that last post, or -1 for a null pointer; trouble
// with older reports does not change it.
int HttpsExchange::sendRegistrationReport(Config* cfg, EX_REG_RESULT* result)
{
    logDBG_c(0, "SENDING REGISTRATION REPOPRT ...");
    if (!cfg || !result || !files) {
        logERR_c(0, "%s", "NULL PTR!!!");
        return -1;
    }
    // The error fields, uuid and requisites must all be in place before the JSON is built further
    // down, since the builder takes them from the result and from this object.
    err_reg_res_init(result);
    uuid = cfg->UUID;
    version = cfg->VARNO_VERSION;
    serialNumber = cfg->KKT_PLANT_NUM;
    requisitesFrom(*cfg);
    // The address from cfg wins over what requisitesFrom left, but only when it is filled in.
    if (!cfg->REC_SENDER_EMAIL.empty())
        senderEmail = cfg->REC_SENDER_EMAIL;

    const std::string path = Platform_Path(kPendingReport);
    // The order of the conditions matters, because the second one does the sending. The file is
    // looked for only afterwards: it may have been absent from the start, with just numbered
    // reports failing, and then there is nothing to move.
    if (!pendingRegistrationReports().empty() && sendPendingRegistrationReports() != 0 &&
        ::access(path.c_str(), F_OK) == 0) {
        // Read after the attempt above, which may have removed some of the numbered files.
        const std::vector<unsigned> kept = keptNumbers();
        // One past the highest number, not the first gap, keeps the numbers in order of age: with
        // 2 and 5 on disk the report becomes 6. With none kept it becomes 1.
        const std::string own = keptPath(kept.empty() ? 1 : kept.back() + 1);
        logERR_c(0, "%s Keep old registration report in %s", __PRETTY_FUNCTION__, own.c_str());
        if (std::rename(path.c_str(), own.c_str()) == 0)
            ::sync();
    }
    logERR_c(0, "%s Create new registration report", __PRETTY_FUNCTION__);
    const std::string text = RegistrationReportJsonCreate(result, cfg);
    // Written only where no report waits: one the cabinet has not taken is
    // never overwritten.
    const bool stored = files->str_to_file(path, text) == FilesVO::FILE_WRITE_OK;
    // The report is posted from memory, so it goes out even if it could not be stored. If the post
    // fails, the stored copy stays on disk and the next call tries it first.
    const int sent = postRegistrationReport(text);
    if (sent == 0) {
        const std::string taken = getAnswer();
        // The answer is logged as UTF-8, so the log's encoding is switched for this one line and
        // set back to CP866 straight after.
        setCode_UTF8_c(true);
        logDBG_c(0, "SEND REGISTRATION REPORT JSON IS:(%d) %s", static_cast<int>(taken.size()), forLog(taken).c_str());
        setCode_CP866_c();
        // When this report was not stored, a file at the path would be an older one still waiting,
        // and it must not be deleted on the strength of this success.
        if (stored)
            removeAndSync(path);
    }
    logDBG_c(0, "END SEND REGISTRATION REPORT WITH RESULT: %d", sent);
    return sent;
}

// Returns -1 for a null pointer, the request's own code when that fails, 254 for an empty answer
// and otherwise the parser's result. answerText is assigned only once the request has succeeded,
// so until then it keeps the caller's text.
int HttpsExchange::sendKKTRegistrInfo(Config* cfg, JSONKKTRegInfo* info, std::string& answerText)
{
    if (!json || !cfg || !info) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logERR_c(0, "SENDING KKT REGISTER INFO ...");
    uuid = cfg->UUID;
    int result = sendRequest(KKT_REGISTER_INFO, urlKktRegistrationInfo, nullptr);
    if (result != 0)
        return result;
    answerText = getAnswer();
    setCode_UTF8_c(true);
    logERR_c(0, "%s:: KKT REGISTER INFO FROM HUB: %s", "sendKKTRegistrInfo", forLog(answerText).c_str());
    setCode_CP866_c();
    result = answerText.empty() ? 254 : json->jsonParser(4, answerText, info);
    logDBG_c(0, "End sendKKTRegistrInfo with result: %d", result);
    return result;
}

// ---- the OFD application ----

int HttpsExchange::postOfdBody(const std::string& body, const std::string& url)
{
    // The whole body is converted at once, after assembly. Its braces, quotes and keys are ASCII
    // and come through unchanged.
    const std::string text = utf8(body);
    logDocument(LOGSTORE_DEBUG, "MESSAGE TO SERVER: %s", forLog(text));
    return sendData(text, url, true);
}

// Puts the application together as text, so the commas and braces in the literals have to balance
// by hand when a field is added or removed.
int HttpsExchange::sendRequest(JSON::JSON_OFD_REGISTER* record)
{
    logDBG_c(0, "OFD_REGISTER JSON CREATE");
    if (!record) {
        logERR_c(0, "%s", "NULL OFD REGISTER POINTER!!!");
        return -1;
    }
    // Cleared so that an earlier reply cannot be read as the answer to this request when
    // ofdExchange calls getAnswer.
    answer.clear();
    const JSON::JSON_OFD_REGISTER& r = *record;
    std::string body = "{" + member("uuid", r.uuid) + ",\"data\":{";
    body += "\"shop_info\":{" + member("shop_name", r.shopName) + "," + member("real_address", r.realAddress) + "," +
            member("inn", r.inn) + "," + member("fns_number", r.orgFnsNumber) + "," + member("pin", r.pin) + "," +
            member("phone", r.phone) + "},";
    body += "\"kkt_info\":{" + member("kkt_factory_number", r.kktFactoryNumber) + "," +
            member("kkt_registry_name", r.kktRegistryName) + "," + member("fn_number", r.fnNumber) + "},";
    // autonomic is the bit of value 2 in kktSigns: 3 gives true, 9 gives false. With kktSigns 2,
    // addKktSigns 0 and no agent sign the object ends here, without a work mode.
    body += "\"kkt_registration_info\":{" + member("fns_number", r.kktFnsNumber) + "," +
            getJSONStrForTaxes(r.taxSystems) + ",\"autonomic\":" + ((r.kktSigns & 2) ? "true" : "false");
    // Automatic, strict-reporting forms and internet alone name no work mode.
    if ((r.addKktSigns & 7) != 0 || (r.kktSigns & 9) != 0 || r.payingAgentSign != 0)
        body += "," + getJSONStrForWorkMode(r.kktSigns, r.addKktSigns, r.payingAgentSign != 0);
    // Closes kkt_registration_info, data and the outer object, in that order.
    body += "}}}";
    return postOfdBody(body, urlOfdRegister);
}

int HttpsExchange::sendRequest(JSON::JSON_OFD_REGISTRATION_STATUS* record)
{
    logDBG_c(0, "OFD_REGISTRATION_STATUS JSON CREATE");
    if (!record) {
        logERR_c(0, "%s", "NULL JSON OFD REG STATUS PONTER!!!");
        return -1;
    }
    answer.clear();
    return postOfdBody("{" + member("uuid", record->uuid) + "}", urlOfdRegistrationStatus);
}

// Sends the code from the record under the application's uuid; the reply is parsed back into the
// same record by ofdExchange.
int HttpsExchange::sendRequest(JSON::JSON_OFD_SIGN* record)
{
    logDBG_c(0, "OFD_SIGN JSON CREATE");
    if (!record) {
        logERR_c(0, "%s", "NULL JSON OFD SIGN POINTER!!!");
        return -1;
    }
    answer.clear();
    return postOfdBody("{" + member("uuid", record->uuid) + ",\"data\":{" + member("code", record->code) + "}}",
                       urlOfdSign);
}

// The common course of the three OFD calls. The type of record selects the sendRequest overload,
// and parse must accept the answer text and that same pointer. Callers get -1 for a null record,
// the request's code, 254 for an empty answer, or the parser's result.
template <class Record, class Parse>
int HttpsExchange::ofdExchange(Record* record, const char* kind, const char* nullLine, Parse parse)
{
    logDBG_c(0, "SEND %s", kind);
    if (!record) {
        logERR_c(0, "%s", nullLine);
        return -1;
    }
    int result = sendRequest(record);
    if (result == 0) {
        const std::string text = getAnswer();
        setCode_UTF8_c(true);
        logINFO_c(0, "SEND %s JSON IS:(%d) %s", kind, static_cast<int>(text.size()), forLog(text).c_str());
        setCode_CP866_c();
        // A completed request with no text is an error here, unlike in the image exchange, because
        // the record would be left unfilled.
        result = text.empty() ? 254 : parse(text, record);
    }
    logDBG_c(0, "END SEND %s WITH RESULT: %d", kind, result);
    return result;
}

int HttpsExchange::sendOFDRegister(JSON::JSON_OFD_REGISTER* record)
{
    return ofdExchange(record, "OFD REGISTER", "NULL OFD REGISTER POINTER!!!", JSON::jsonOFDRegisterParser);
}

// Only the record's uuid goes out, so it must be set beforehand; the parser then receives the same
// record to fill.
int HttpsExchange::sendOFDRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record)
{
    return ofdExchange(record, "OFD REGISTRATION STATUS", "NULL JSON OFD REG STATUS PONTER!!!",
                       JSON::jsonRegistrationStatusParser);
}

int HttpsExchange::sendOFDSign(JSON::JSON_OFD_SIGN* record)
{
    return ofdExchange(record, "OFD SIGN", "NULL JSON OFD SIGN POINTER!!!", JSON::jsonOfdSignParser);
}
