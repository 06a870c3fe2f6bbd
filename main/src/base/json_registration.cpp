// The readers of the registration parameters the cabinet prepared and of
// the OFD application's answers, and the application's filling.
//
// A member of an unexpected JSON type counts as missing. A text longer than
// its field of JSONKKTRegInfo refuses the document: a cut INN or registry
// number would register the wrong requisites.
#include "json.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "https_exchange.h"
#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

namespace {

using nlohmann::json;

const char kParser[] = "int JSON::parseKktRegistr(const string&, JSONKKTRegInfoStr&, JSONKKTRegInfo&)";

// The object `key` of `obj` when it is a non-empty object; null otherwise.
const json* section(const json& obj, const char* key)
{
    // A null pointer covers an absent member, a member of another type and an empty object alike,
    // so callers test one condition. The pointer leads into obj and is valid only while the parsed
    // document lives unchanged.
    const auto it = obj.find(key);
    return it != obj.end() && it->is_object() && !it->empty() ? &*it : nullptr;
}

// The fallback applies to an absent member or one that is not text. A present but empty text is
// returned as it is: with missing = "OK", a document holding "result": "" yields an empty text and
// not "OK".
std::string text(const json& obj, const char* key, const std::string& missing = std::string())
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : missing;
}

// Texts are converted before put measures them, so field sizes are compared with CP866 bytes, one
// per character. "Москва" takes 12 bytes in UTF-8 but 6 in CP866.
std::string cp866(const json& obj, const char* key)
{
    int err = 0;
    return EncodeConvertor().UTF8toCP866(text(obj, key), &err);
}

// Zero stands for an absent member, a fraction, a text and a number outside int32_t, so a caller
// can't tell these from a real 0.
int32_t integer(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        return 0;
    // The parser stores non-negative whole numbers as unsigned and negative ones as signed, hence
    // one bound for each. 3000000000 is unsigned and above 2147483647, so it gives 0; -5 is signed
    // and passes the lower bound. The unsigned value is compared in its own type because one above
    // the int64_t range would not survive in v.
    const int64_t v = it->get<int64_t>();
    if (it->is_number_unsigned() ? it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                 : v < std::numeric_limits<int32_t>::min())
        return 0;
    return static_cast<int32_t>(v);
}

// The text elements of the list `key`; null for an element of another type.
std::vector<const json*> elements(const json& obj, const char* key)
{
    // Each element goes into the list whatever its type, and the callers sort them out through
    // nameOf or is_object. The pointers lead into obj, which has to outlive the result. An absent
    // member or one that is not an array gives an empty list.
    std::vector<const json*> out;
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_array())
        for (const json& e : *it)
            out.push_back(&e);
    return out;
}

// An element that is not text gets an empty name, which matches none of the work modes and so ends
// in the log as an unknown one.
std::string nameOf(const json* e) { return e->is_string() ? e->get<std::string>() : std::string(); }

// The text into its field; false when it does not fit.
template <size_t N>
bool put(char (&field)[N], const std::string& value, const char* name)
{
    // A value of exactly N bytes is accepted and fills the field with no closing zero, so code
    // that reads the field has to stop at its size. For a field of 12, a text of 12 bytes fits and
    // one of 13 is refused.
    if (value.size() > N) {
        logERR_c(0, "%s the value of %s is longer than %u characters", kParser, name, static_cast<unsigned>(N));
        return false;
    }
    // Clearing the whole field first keeps the tail of a longer earlier value from staying behind
    // a shorter new one.
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
    return true;
}

// Takes flags, numbers and bit masks straight into info, but leaves the texts in texts and device
// for parseKktRegistr, which copies them with put and checks their length. The device number has
// its own parameter because it is not kept in texts. Members whose section is absent stay as the
// caller passed them.
void readRegistrationInfo(const json& reg, JSONKKTRegInfoStr& texts, JSONKKTRegInfo& info, std::string& device)
{
    texts.registryNumber = text(reg, "registry_number");
    texts.cashNumber = integer(reg, "cash_number");
    const auto autonomic = reg.find("autonomic");
    // Only an explicit false switches autonomic mode off; an absent member or one of another type
    // counts as true.
    texts.autonomic = autonomic == reg.end() || !autonomic->is_boolean() || autonomic->get<bool>();
    info.autonomic = texts.autonomic;
    // The fallback is what a newly constructed Config holds. It is used when the address is absent
    // or not text, while an empty text in the document stays empty.
    texts.senderEmail = text(reg, "sender_email", Config().REC_SENDER_EMAIL);
    device = cp866(reg, "automatic_device_number");
    // Without a non-empty ofd_provider the provider's members are not written at all, so they keep
    // their earlier contents.
    if (const json* ofd = section(reg, "ofd_provider")) {
        texts.ofdName = cp866(*ofd, "name");
        texts.ofdServerHost = cp866(*ofd, "server_host");
        texts.checkUrl = cp866(*ofd, "check_url");
        texts.ofdServerPort = integer(*ofd, "server_port");
        info.ofdServerPort = texts.ofdServerPort;
        texts.ofdInn = text(*ofd, "inn");
    }
    // Bits are added to what info already holds, so the mask equals the list only when the caller
    // passes a record whose mask is zero. A repeated name changes nothing.
    for (const json* e : elements(reg, "tax_modes")) {
        const uint8_t bit = HttpsExchange::taxBitNamed(nameOf(e));
        // An unknown name is logged but does not refuse the document: OR with 0 leaves the mask as
        // it was, and the remaining names are still read.
        if (bit == 0)
            logERR_c(0, CP866_TEXT("%s Неизвестный тип системы налогообложения в задании регистрации!!!"), kParser);
        info.taxModes |= bit;
    }
    // Pointers to members tie each name to its flag, so a new mode needs one more row here and no
    // new branch. Names are compared exactly, including their case.
    const std::pair<const char*, bool JSONKKTRegInfo::*> modes[] = {
        {"CIPHER", &JSONKKTRegInfo::cipher},     {"EXCISE", &JSONKKTRegInfo::excise},
        {"SERVICES", &JSONKKTRegInfo::services}, {"GAMBLING", &JSONKKTRegInfo::gambling},
        {"LOTTERY", &JSONKKTRegInfo::lottery},   {"PAY_AGENTS", &JSONKKTRegInfo::payAgents},
        {"BSO", &JSONKKTRegInfo::bso},           {"INTERNET", &JSONKKTRegInfo::internet},
        {"AUTOMATIC", &JSONKKTRegInfo::automatic},
    };
    for (const json* e : elements(reg, "work_mode")) {
        const std::string name = nameOf(e);
        // The chained assignment in the loop below sets the mode's flag and marks the name as
        // known in one step. Flags are only ever raised here; a mode not in the list keeps the
        // value info came with.
        bool known = false;
        for (const auto& m : modes)
            if (name == m.first)
                known = info.*m.second = true;
        if (!known)
            logERR_c(0, CP866_TEXT("%s Неизвестный режим работы в задании регистрации!!!"), kParser);
    }
    for (const json* e : elements(reg, "agents")) {
        // Unlike tax modes and work modes, an agent is an object whose name stands in its "type".
        // An element of another type is looked up under an empty name.
        const uint8_t bit = HttpsExchange::agentBitNamed(e->is_object() ? text(*e, "type") : std::string());
        if (bit == 0)
            logERR_c(0, CP866_TEXT("%s Неизвестный агент в задании регистрации!!!"), kParser);
        info.agents |= bit;
    }
}

// The answer of an OFD exchange read by dotted paths; a number or a boolean
// gives its text, anything else missing an empty one.
std::string at(const json& doc, std::initializer_list<const char*> path)
{
    // Walks down one key at a time without copying. For {"data":{"result":5}} the path data,
    // result ends at the number 5 and gives "5"; a path that ends at an object, a list or null
    // gives an empty text.
    const json* node = &doc;
    for (const char* key : path) {
        // The test has to come before the indexing: operator[] on a const object with an absent
        // key is undefined behaviour in nlohmann.
        if (!node->is_object() || !node->contains(key))
            return std::string();
        node = &(*node)[key];
    }
    if (node->is_string())
        return node->get<std::string>();
    return node->is_number() || node->is_boolean() ? node->dump() : std::string();
}

// The parsers' shared steps; `read` takes the values into the record and
// says whether the required ones are there.
template <class Read>
int readOfdAnswer(const std::string& answer, Read read)
{
    // A non-zero code of the preliminary check goes back to the caller unchanged, and read is not
    // called, so the record keeps its earlier contents.
    const int pre = JSON::jsonPreAnalizeErrors(answer);
    if (pre != 0)
        return pre;
    logDBG_c(0, "JSON CORRECT");
    int result = 0;
    // An answer of eight bytes or fewer that passed the check above is not parsed: the result is 0
    // and read does not touch the record.
    if (answer.size() > 8) {
        // With exceptions switched off, malformed text comes back as a discarded value, which the
        // next test turns into 170.
        const json doc = json::parse(answer, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            logERR_c(0, "JSON PARSER ERROR!!!");
            result = 170;
        } else {
            result = read(doc);
        }
    }
    logDBG_c(0, "JSON PARS SUCCESS");
    return result;
}

// Stops at the first empty text, so one log line is written however many values are absent. It
// takes pointers to avoid copying the record's strings.
int required(std::initializer_list<const std::string*> values)
{
    for (const std::string* v : values)
        if (v->empty()) {
            logERR_c(0, "REQUIRED FIELDS DONT FOUND!!! ");
            return 170;
        }
    return 0;
}

}  // namespace

// Returns 0 on success, -1 when the document itself reports an error, and 170 when it can't be
// used. The result members are written only on the failures found after parsing; unparsable text
// and success leave them as they were. The records are not cleared at the start, so the caller
// should pass fresh ones.
int JSON::parseKktRegistr(const std::string& answer, JSONKKTRegInfoStr& texts, JSONKKTRegInfo& info)
{
    const json doc = json::parse(answer, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        logERR_c(0, CP866_TEXT("%s Ошибка при попытке парса JSON с данными для регистрации!!!"), kParser);
        return 170;
    }
    // A document with no "result" counts as a good one and goes on to its data.
    const std::string result = text(doc, "result", "OK");
    if (result != "OK") {
        // The caller gets -1, and the code for the reported error is found in the result members
        // of both records.
        texts.result = info.result = getAnswerError(result);
        // This message and the reported text are UTF-8, while the other Russian messages here pass
        // through CP866_TEXT. The log is therefore switched for this one line and has to be
        // switched back right after it.
        setCode_UTF8_c(true);
        logERR_c(0, "%s Ошибка в JSON с данными для регистрации (result : %s)!!!", kParser, result.c_str());
        setCode_CP866_c();
        return -1;
    }
    // Two layouts are accepted: the sections inside "data", or the sections at the top level. In
    // the second case the whole document takes the place of data, so shop_info is looked for at
    // the top level too.
    const json* data = section(doc, "data");
    if (!data) {
        logWARN_c(0, "%s:: no section 'data:', maybe it's json from poll?", "parseKktRegistr");
        if (section(doc, "kkt_registration_info")) {
            logWARN_c(0, "%s:: it is json from poll, reset json", "parseKktRegistr");
            data = &doc;
        }
    }
    if (!data) {
        texts.result = info.result = 170;
        return 170;
    }
    if (const json* shop = section(*data, "shop_info")) {
        texts.legalName = cp866(*shop, "legal_name");
        texts.address = cp866(*shop, "address");
        texts.realAddress = cp866(*shop, "real_address");
        texts.inn = text(*shop, "inn");
        texts.kpp = text(*shop, "kpp");
    }
    // Declared outside the branch so that it stays empty without a registration section; put then
    // fills the device field with zeros.
    std::string device;
    if (const json* reg = section(*data, "kkt_registration_info"))
        readRegistrationInfo(*reg, texts, info, device);
    // The chain stops at the first text that does not fit, when the fields before it are already
    // written. The texts record keeps the values as read, including the one that was too long.
    const bool fits = put(info.kpp, texts.kpp, "kpp") && put(info.automaticDeviceNumber, device, "automatic_device_number") &&
                      put(info.senderEmail, texts.senderEmail, "sender_email") &&
                      put(info.legalName, texts.legalName, "legal_name") && put(info.address, texts.address, "address") &&
                      put(info.realAddress, texts.realAddress, "real_address") && put(info.inn, texts.inn, "inn") &&
                      put(info.registryNumber, texts.registryNumber, "registry_number") &&
                      put(info.ofdName, texts.ofdName, "ofd name") && put(info.ofdInn, texts.ofdInn, "ofd inn") &&
                      put(info.checkUrl, texts.checkUrl, "check_url") &&
                      put(info.ofdServerHost, texts.ofdServerHost, "server_host");
    if (!fits) {
        // No half-filled parameters reach a registration.
        info = JSONKKTRegInfo();
        // The code is set after the reset, because the assignment of an empty record would wipe it
        // out of info.
        texts.result = info.result = 170;
        return 170;
    }
    return 0;
}

// Fills only the request's side of the record. The members result, dataResult and errorMessage are
// left alone; jsonOFDRegisterParser writes them in the same record type when the answer comes.
int JSON::JSON_OFDRegisterCreate(const Config* cfg, JSON_OFD_REGISTER* record)
{
    logDBG_c(0, "JSON OFD REGISTER CREATE");
    if (!cfg || !record) {
        logERR_c(0, "NULL POINTER!!!");
        return 1;
    }
    JSON_OFD_REGISTER& r = *record;
    r.uuid = cfg->UUID;
    r.taxSystems = cfg->TAX_SYSTEMS;
    r.payingAgentSign = cfg->PAYING_AGENT_SIGN;
    r.addKktSigns = cfg->ADD_KKT_SIGNS;
    r.kktSigns = cfg->KKT_SIGNS;
    r.fnNumber = cfg->FS_NUMBER;
    // The literal is converted because the address and place copied from the configuration below
    // are held in CP866.
    r.kktRegistryName = toCp866("Тарвел");
    // Without its leading zeros; nine significant digits travel as ten. A
    // number of zeros alone becomes an empty text.
    r.kktFactoryNumber = cfg->KKT_PLANT_NUM.empty() ? std::string() : Convert::zero_erase(cfg->KKT_PLANT_NUM, Convert::LEFT);
    // "00123456789" is stripped to "123456789" and becomes "0123456789". Other lengths are not
    // padded: "0012345678" stays "12345678".
    if (r.kktFactoryNumber.size() == 9)
        r.kktFactoryNumber = "0" + r.kktFactoryNumber;
    r.phone = cfg->CLOUD_TEL;
    r.pin = cfg->CLOUD_PIN;
    r.realAddress = cfg->CALCULATION_ADDRESS;
    r.shopName = cfg->CALCULATION_PLACE;
    r.orgFnsNumber = cfg->CLOUD_ORG_FNS_NUM;
    r.kktFnsNumber = cfg->CLOUD_KKT_FNS_NUM;
    r.inn = cfg->ORGANIZATION_INN;
    return 0;
}

int JSON::JSON_OFDRegistrationStatusCreate(const Config* cfg, JSON_OFD_REGISTRATION_STATUS* record)
{
    logDBG_c(0, "JSON OFD REGISTRATION STATUS CREATE");
    if (!cfg || !record) {
        logERR_c(0, "NULL POINTER!!!");
        return 1;
    }
    record->uuid = cfg->UUID;
    return 0;
}

// Both checks come before the first assignment, so a refused call leaves the record as it was.
int JSON::JSON_OFD_Sign(const Config* cfg, const std::string& code, JSON_OFD_SIGN* record)
{
    logDBG_c(0, "JSON OFD SIGN CREATE");
    if (!cfg || !record) {
        logERR_c(0, "NULL POINTER!!!");
        return 1;
    }
    if (code.empty()) {
        logERR_c(0, "TEH CODE IS EMPTY!!!");
        return 1;
    }
    record->uuid = cfg->UUID;
    record->code = code;
    return 0;
}

namespace {

// The application's and the code's answers: "result" and the data's own
// "result", both required, and its error text.
template <class Record>
int readOutcomeAnswer(const std::string& answer, Record* record)
{
    // A template, because two unrelated record types share these member names. The members are
    // assigned before the check, so even when 170 is returned the record holds what was found, the
    // error text included.
    return readOfdAnswer(answer, [record](const json& doc) {
        record->result = at(doc, {"result"});
        record->dataResult = at(doc, {"data", "result"});
        record->errorMessage = at(doc, {"data", "error_message"});
        return required({&record->result, &record->dataResult});
    });
}

}  // namespace

// A null record gives -1, which tells it from the 170 of an unusable answer.
int JSON::jsonOFDRegisterParser(std::string answer, JSON_OFD_REGISTER* record)
{
    logDBG_c(0, "JSON OFD REGISTER PARSER");
    if (!record) {
        logERR_c(0, "NULL OFD REGISTER POINTER!!!");
        return -1;
    }
    return readOutcomeAnswer(answer, record);
}

int JSON::jsonRegistrationStatusParser(std::string answer, JSON_OFD_REGISTRATION_STATUS* record)
{
    logINFO_c(0, "JSON REGISTRATION STATUS PARSER");
    if (!record) {
        logERR_c(0, "NULL JSON OFD REG STATUS PONTER!!!");
        return -1;
    }
    return readOfdAnswer(answer, [record](const json& doc) {
        record->result = at(doc, {"result"});
        record->status = at(doc, {"data", "status"});
        record->errorMessage = at(doc, {"data", "error_message"});
        record->registryNumber = at(doc, {"data", "kkt_registration_info", "registry_number"});
        const int code = required({&record->result, &record->status});
        // The registry number is demanded for NEED_REPORT alone; with another status it may be
        // empty and the result is still 0. Testing code first keeps this message from being added
        // to that of an absent required value.
        if (code == 0 && record->status == "NEED_REPORT" && record->registryNumber.empty()) {
            logERR_c(0, "REG NUMBER IS EMPTY!!!");
            return 170;
        }
        return code;
    });
}

int JSON::jsonOfdSignParser(std::string answer, JSON_OFD_SIGN* record)
{
    logDBG_c(0, "JSON OFD SIGN PARSER");
    if (!record) {
        logERR_c(0, "NULL JSON OFD SIGN POINTER!!!");
        return -1;
    }
    return readOutcomeAnswer(answer, record);
}
