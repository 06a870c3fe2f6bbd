// The Brisel bridge: requests, the library call, answers, the INI file and
// the text tables of the terminal flows.
#include "brisel.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"
#include "slipsDB.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>

using nlohmann::json;

namespace {

// Turns a terminal function into a JSON-RPC request, runs it through the pointer runOperation and
// reads the JSON answer into a Response. Control goes from exec to getRequest, then to the
// library, then to the Response assignment from text, which also fills the transport card. Static
// callbacks, to be registered by configureLibrary beforehand, serve the library; printFunction
// gathers the slip in the static receipt, which exec clears first and getLastReceipt reads under
// the same mutex. Screen texts are held as UTF-8 and leave as CP866. A money operation whose
// answer gives no readable code ends as CODE_REFUSED.
struct FuncRow {
    const char* name;
    std::vector<const char*> lines;
    const char* method;     // nullptr: no request method
    const char* operation;  // the Transaction's operation word, or nullptr
};

// One row per terminal function: its log name, its screen lines and its request.
const std::map<Brisel::TERM_FUNC, FuncRow>& funcTable()
{
    // Built on the first call and shared afterwards; C++11 makes the initialisation of a local
    // static thread-safe. The pointers refer to string literals, so a row can be handed out by
    // reference. An empty string among the lines gives a blank screen line. A function without a
    // row gets a request with no method.
    static const std::map<Brisel::TERM_FUNC, FuncRow> table = {
        {Brisel::TEST_CONNECTION, {"Тест соединения с терминалом", {"Тест", "соединения", "с терминалом"}, "TestConnection", nullptr}},
        {Brisel::TEST_CONNECTION_WITH_HOST, {"Тест соединения с банком", {"Тест", "соединения", "с банком"}, "TestConnectionWithHost", nullptr}},
        {Brisel::RECONCILIATION, {"Сверка итогов", {"Сверка", "итогов"}, "Reconciliation", nullptr}},
        {Brisel::SERVICE_MENU, {"Сервисное меню", {"Сервисное", "меню"}, "ServiceMenu", nullptr}},
        {Brisel::SESSION_TMS, {"Сессия TMS", {"Сессия", "TMS"}, "SessionTMS", nullptr}},
        {Brisel::ACTIVATION, {"Активация", {"Активация"}, "Activation", nullptr}},
        {Brisel::PURCHASE, {"Оплата", {"Следуйте", "инструкциям", "на терминале"}, "Transaction", "Purchase"}},
        {Brisel::REVERSAL_LAST, {"Отмена последней операции", {"Отмена", "последней", "операции"}, "Transaction", "ReversalLast"}},
        {Brisel::CANCEL, {"Отмена", {"Следуйте", "инструкциям", "на терминале"}, "Transaction", "Cancel"}},
        {Brisel::REFUND, {"Возврат", {"Следуйте", "инструкциям", "на терминале"}, "Transaction", "Refund"}},
        {Brisel::SET_DATE_TIME, {"Установка даты", {"Установка", "даты"}, "SetDateTime", nullptr}},
        {Brisel::REBOOT, {"Перезагрузка терминала", {"", "Перезагрузка", "терминала"}, "Reboot", nullptr}},
        {Brisel::SHORT_REPORT, {"Краткий отчёт", {"", "Краткий", "отчёт"}, "ShortReport", nullptr}},
        {Brisel::FULL_REPORT, {"Полный отчёт", {"", "Полный", "отчёт"}, "FullReport", nullptr}},
        {Brisel::TC_INFO, {"Чтение транспортной карты", {"Чтение", "транспортной", "карты"}, "TCInfo", nullptr}},
        {Brisel::TC_VALIDATE, {"Валидация транспортной карты", {"Валидация", "транспортной", "карты"}, "TCValidate", nullptr}},
        {Brisel::TC_PURCHASE, {"Оплата поездки транспортной картой", {"Оплата", "поездки", "транспортной", "картой"}, "Transaction", "TCPurchase"}},
    };
    return table;
}

// Screen texts by result code. Response keeps the code from the answer's params and the code of a
// JSON-RPC error in one field, so both kinds are looked up here, the latter under negative keys. A
// code without a row falls to the general text of getCodeMsg.
const std::map<int32_t, std::vector<const char*>>& codeTable()
{
    static const std::map<int32_t, std::vector<const char*>> table = {
        {0, {"Команда", "выполнена", "успешно"}},
        {1, {"В операции", "отказано"}},
        {2, {"Первое", "предъявление", "карты"}},
        {3, {"Повторное", "предъявление", "карты"}},
        {4, {"", "Карта", "не годна"}},
        {5, {"", "Карта", "заблокирована"}},
        {15, {"Нет", "связи", "с хостом"}},
        {19, {"Повторите", "операцию"}},
        {50, {"Требуется", "сверка", "итогов"}},
        {90, {"Настройте", "дату", "и время"}},
        {91, {"Используйте", "другую", "карту"}},
        {99, {"Отказ", "хоста"}},
        {-32001, {"Используйте", "другую", "карту"}},
        {-32002, {"", "Повторите", "операцию"}},
        {-32600, {"", "Неверный", "запрос"}},
        {-32601, {"", "Неверный", "метод"}},
        {-32602, {"", "Неверные", "параметры"}},
        {-32603, {"", "Ошибка", "JSON-RPC"}},
    };
    return table;
}

// Log texts for statusHandler, keyed by the numeric value of the library's status.
const std::map<int, const char*>& statusTable()
{
    static const std::map<int, const char*> table = {
        {0, "Старт операции"},
        {1, "Выбор валюты"},
        {2, "Ввод суммы"},
        {3, "Выбор способа оплаты"},
        {4, "Проверка владельца карты"},
        {5, "Соединение"},
        {6, "Запрос"},
        {7, "Ответ"},
        {8, "Операция прервана"},
        {9, "Операция провалена"},
        {10, "Операция выполнена успешно"},
        {11, "Таймаут выполнения операции"},
        {12, "Операция завершена"},
        {13, "Неизвестный статус операции"},
    };
    return table;
}

// Converts string by string, so the order and the blank lines of the tables are kept.
std::vector<std::string> cp866Lines(const std::vector<const char*>& lines)
{
    std::vector<std::string> out;
    for (const char* line : lines)
        out.push_back(toCp866(line));
    return out;
}

// The functions whose answer must carry its result code: money moves.
bool isTransaction(Brisel::TERM_FUNC func)
{
    // exec relies on this list: for a function named here an answer without a code is turned into
    // a refusal. A new money operation has to be added, or its answer would keep whatever code the
    // parsing left.
    switch (func) {
    case Brisel::PURCHASE:
    case Brisel::REVERSAL_LAST:
    case Brisel::CANCEL:
    case Brisel::REFUND:
    case Brisel::TC_PURCHASE: return true;
    default: return false;
    }
}

// A missing key, or a value that is not an object at all, gives an empty string. A key that is
// present with another type, such as a number, makes get() throw json::type_error, which the
// parsing methods catch.
std::string stringOr(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? std::string() : it->get<std::string>();
}

// A numeric text read by its leading digits; false when it has none.
bool leadingNumber(const std::string& text, int32_t& value)
{
    // c_str() ends with a NUL, so an empty text or a lone sign reaches that NUL here and is
    // rejected as no digit.
    const char* p = text.c_str();
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    // isdigit is undefined for negative values, and a char above 0x7F may be negative, hence the
    // cast.
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    // Parsing starts at the sign and stops at the first non-digit: "000" gives 0, "-32001" gives
    // -32001 and "05X" gives 5. On failure value is left untouched, which numberText uses for its
    // default.
    value = static_cast<int32_t>(std::strtol(p, nullptr, 10));
    return true;
}

// For numbers that the answer carries as JSON strings. Missing or non-numeric text gives 0; a bare
// JSON number throws, because stringOr asks for a string.
int32_t numberText(const json& object, const char* key)
{
    int32_t value = 0;
    leadingNumber(stringOr(object, key), value);
    return value;
}

// The counterpart of numberText for bare JSON numbers: a missing key gives 0, and a value in
// quotes throws.
int32_t numberOr(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? 0 : it->get<int32_t>();
}

// The answer as it may be logged: the card number masked, the other card
// fields left out; a text that is not JSON with its digit runs masked.
std::string loggable(const std::string& answer)
{
    // The third argument turns parse exceptions off; bad text comes back as a discarded value
    // instead. This matters because Response calls loggable before its try block and again inside
    // its catch blocks.
    json parsed = json::parse(answer, nullptr, false);
    if (parsed.is_discarded())
        return Brisel::maskCardNumbers(answer);
    if (parsed.is_object()) {
        const auto params = parsed.find("params");
        if (params != parsed.end() && params->is_object()) {
            // Erasing by key does nothing when the key is absent, so no check is needed first.
            for (const char* secret : {"Expiry date", "SHA1", "Track1", "Track2", "Track 2", "Slip"})
                params->erase(secret);
            const auto pan = params->find("PAN");
            if (pan != params->end() && pan->is_string())
                *pan = SlipsDB::maskPan(pan->get<std::string>());
        }
    }
    // The whole dump goes through the masking once more, so digit runs outside PAN are covered
    // too. The replace handler keeps dump from throwing on bytes that are not valid UTF-8.
    return Brisel::maskCardNumbers(parsed.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Cyrillic letters of CP866 to upper case (the locale's classes know ASCII only).
void cp866Upper(std::string& text)
{
    // CP866 keeps the lower-case Cyrillic letters in two separate blocks, so two offsets are
    // needed: 0xA1 becomes 0x81, and 0xE0 becomes 0x90. The letter at 0xF1 has its capital just
    // below it. Other bytes, ASCII included, stay as they are.
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xA0 && b <= 0xAF)
            c = static_cast<char>(b - 0x20);
        else if (b >= 0xE0 && b <= 0xEF)
            c = static_cast<char>(b - 0x50);
        else if (b == 0xF1)
            c = static_cast<char>(0xF0);
    }
}

// Formats the local time, not UTC.
std::string nowText(const char* format)
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    // Room for 15 characters and the NUL. The two formats used here give six characters; a longer
    // format needs a larger buffer, since strftime leaves the contents unspecified when the text
    // does not fit.
    char text[16] = {};
    ::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

// Static because the library's callbacks are plain functions without an object. It holds the slip
// of the latest exec only.
std::string Brisel::receipt;
// The answer continueTransaction gives to the library; configureLibrary sets it back to true.
bool Brisel::continueTransactionFlag = true;
// Has no directory, so createIni writes it into the current working directory.
const std::string Brisel::_iniFile = "bankterm_config.ini";
const std::string Brisel::DEF_BT_DEV_PATH = "/dev/rfcomm0";
// The single place where the library's entry is chosen; exec calls through this pointer, so
// another function of the same type can stand in for it.
Brisel::RunOperation Brisel::runOperation = RunOperationOnTerminal;

// Takes the sum in the smallest money unit. 2147483647 is the largest that passes; 2147483648 sets
// the flag and leaves the amount at 0, and exec then refuses the operation without calling the
// library.
void Brisel::TermFuncData::setAmount(uint64_t kopecks)
{
    amountOutOfRange = kopecks > static_cast<uint64_t>(INT32_MAX);
    amount = amountOutOfRange ? 0 : static_cast<int32_t>(kopecks);
}

Brisel::Brisel(std::string comPortPath, uint32_t baudRate, uint32_t packSize)
    : comPortPath(std::move(comPortPath)), baudRate(baudRate), packSize(packSize)
{
}

// Hands the library the three static callbacks. They read and write static state only, so they do
// not depend on any Brisel object being alive.
void Brisel::configureLibrary()
{
    continueTransactionFlag = true;
    ConfigureLibrary(LibraryConfiguration{continueTransaction, printFunction, statusHandler});
}

bool Brisel::continueTransaction()
{
    return continueTransactionFlag;
}

// Takes no lock: exec already holds the mutex across runOperation, and a callback made from inside
// that call on the same thread would block on it.
void Brisel::printFunction(StringView text)
{
    // The text is appended by its size, so it needs no terminating NUL. A null pointer adds
    // nothing, and the newline below then makes an empty line on the slip.
    if (text.data)
        receipt.append(text.data, text.size);
    receipt += '\n';
}

// Only logs. The text is converted to CP866 because exec switches the log's UTF-8 mode off again
// before it calls the library.
void Brisel::statusHandler(OperationStatuses status)
{
    const auto it = statusTable().find(static_cast<int>(status));
    if (it == statusTable().end()) {
        logERR_c(0, "%s Unknown operation status!", "statusHandler");
        return;
    }
    logWARN_c(0, "\t%s: %s", "statusHandler", toCp866(it->second).c_str());
}

// Writes the link settings given to the constructor. An earlier file is truncated, so settings
// edited by hand are lost. A failure to open is logged but not reported to the caller.
void Brisel::createIni() const
{
    logINFO_c(0, "[Brisel::%s]--->[...]", "createIni");
    std::ofstream ini(_iniFile, std::ios::out | std::ios::trunc);
    if (!ini) {
        logERR_c(0, "[Brisel::%s]<---[fail]", "createIni");
        return;
    }
    ini << "[terminal]\n"
        << "ComPortPath=" << comPortPath << "\n"
        << "BaudRate=" << baudRate << "\n"
        << "PackSize=" << packSize << "\n"
        << "[logger]\n"
        << "FileSize=" << _logSize << "\n"
        << "Level=info\n"
        << "UseConsole=false\n"
        << "UseFile=true\n";
    ini.close();
    logWARN_c(0, "[Brisel::%s]<---[ok]", "createIni");
}

// Builds the request in the member string and returns a view into it. The view holds until the
// next getRequest or the end of the object, so exec must keep its lock until the library has
// returned. A function without a table row yields an object with just "jsonrpc" and "id".
StringView Brisel::getRequest(const TermFuncData& data)
{
    json out = json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = "1";
    // Cleared first, so that a request without route data does not keep the route of an earlier
    // one.
    route = AR::RoutesBase::Route();
    const auto row = funcTable().find(data.func);
    if (row != funcTable().end()) {
        out["method"] = row->second.method;
        json params = json::object();
        const json currency = {{"Code", data.currencyCode}, {"Name", data.currencyName}, {"Exp", data.currencyExp}};
        // Amounts travel as decimal text in the smallest unit, without a point: 12.50 is sent as
        // "1250".
        const std::string amount = std::to_string(data.amount);
        if (row->second.operation)
            params["Operation"] = row->second.operation;
        switch (data.func) {
        case REVERSAL_LAST: params["Currency"] = currency; break;
        // These two add the reference number and the original amount, then fall into the purchase
        // fields. A refund of 1250 therefore carries "1250" both as "Amount original" and as
        // "Amount", which means the whole sum is returned.
        case CANCEL:
        case REFUND:
            params["Rrn"] = data.rrn;
            params["Amount original"] = amount;
            [[fallthrough]];
        case PURCHASE:
        case TC_PURCHASE:
            params["Terminal ID"] = "";
            params["Amount"] = amount;
            params["Currency"] = currency;
            break;
        case SET_DATE_TIME:
            params["Date"] = data.date;
            params["Time"] = data.time;
            break;
        case TC_INFO:
        case TC_VALIDATE: params["Terminal ID"] = ""; break;
        default: break;
        }
        if (data.func == TC_VALIDATE) {
            std::vector<AR::RoutesBase::Route> routes;
            try {
                AR::RoutesBase::instance()->selectAll(routes);
            } catch (const ActiveRecord::ActiveRecordException& e) {
                logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", "getRequest", e.message().c_str(), e.line(),
                         e.file().c_str());
                // Drops rows that may have been read before the exception. Validation does not
                // depend on the route: with no rows the request still goes out, only without the
                // four route fields.
                routes.clear();
            }
            if (!routes.empty()) {
                route = routes.front();
                params["VehicleType"] = route.vehicleType;
                params["RouteId"] = route.routeId;
                params["VehicleId"] = route.vehicleId;
                params["InspectorId"] = route.inspectorId;
            }
        }
        if (data.func == TC_PURCHASE) {
            std::vector<AR::RoutesBase::Route> routes;
            // Without a route row or a plate number the request goes out with no "TransportCard"
            // member.
            if (tcPurchaseAvailable(routes)) {
                route = routes.front();
                Convert::toUpperCase(route.plateNumber);
                // Must come before the conversion to UTF-8, because it works on single CP866
                // bytes. The change is made in the member route, which keeps the upper-case plate.
                cp866Upper(route.plateNumber);
                int err = 0;
                params["TransportCard"] = {
                    {"RunId", route.runId},         {"OperatorId", route.operatorId},
                    {"RouteId", route.routeId},     {"DriverId", route.driverId},
                    {"VehicleId", route.vehicleId}, {"TailNumber", route.tailNumber},
                    {"InspectorId", route.inspectorId}, {"StartZone", route.startZone},
                    {"PlateNumber", EncodeConvertor().CP866toUTF8(route.plateNumber, &err)},
                };
            }
        }
        // Functions without parameters, such as TEST_CONNECTION, send no "params" member at all
        // rather than an empty object.
        if (!params.empty())
            out["params"] = params;
    }
    // The texts come from the database and the caller; with the replace handler a byte that is not
    // valid UTF-8 becomes a replacement character instead of an exception.
    request = out.dump(4, ' ', false, json::error_handler_t::replace);
    // The size counts the terminating NUL as well.
    return StringView{request.c_str(), request.size() + 1};
}

// The lock spans the whole operation, so the request string, the route and the receipt belong to
// one call at a time. Exceptions from building the request, the library or the parsing end as
// CODE_REFUSED instead of reaching the caller.
Brisel::Response Brisel::exec(const TermFuncData& data)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Done before any early return, so that after a refused sum getLastReceipt gives an empty text
    // and not the previous slip.
    receipt.clear();
    Response result;
    const std::string name = getTermFuncName(data.func);
    if (data.amountOutOfRange) {
        // The terminal's amount is 32-bit: such a sum would reach it cut.
        logERR_c(0, "[Brisel::%s]<---[amount out of range]", name.c_str());
        // The code is set here without asking the terminal; codeRead marks it as a definite
        // result.
        result.code = CODE_INVALID_PARAMS;
        result.codeRead = true;
        return result;
    }
    try {
        logWARN_c(0, "[Brisel::%s]--->[...]", name.c_str());
        const StringView view = getRequest(data);
        // The request is UTF-8, while names and status texts are logged in CP866, so the mode is
        // switched for this one line and put back before the library starts reporting its status.
        setCode_UTF8_c(true);
        logWARN_c(0, "[Brisel::]--->[request]\n%s", request.c_str());
        setCode_UTF8_c(false);
        const StringView answer = runOperation(view);
        // No answer at all is a refusal for any function, not only for those that move money.
        if (!answer.data) {
            logERR_c(0, "[Brisel::%s]<---[nullptr]", name.c_str());
            result.code = CODE_REFUSED;
            result.codeRead = false;
        } else {
            // Copies the library's buffer into a string, then the Response assignment parses it.
            // That assignment does not let parse errors out; it turns them into CODE_REFUSED.
            result = std::string(answer.data, answer.size);
            logWARN_c(0, "[Brisel::%s]<---[ok]", name.c_str());
            setCode_UTF8_c(true);
            logWARN_c(0, "[Brisel::%s]<---[receipt]\n%s\n", name.c_str(), maskCardNumbers(receipt).c_str());
            setCode_UTF8_c(false);
        }
        // A card operation is confirmed only by its code.
        if (isTransaction(data.func) && !result.codeRead)
            result.code = CODE_REFUSED;
    } catch (...) {
        // The exception may have come between switching the UTF-8 mode on and off, so it is
        // restored before anything else is logged.
        setCode_UTF8_c(false);
        logERR_c(0, "[Brisel::%s]<---[exception]", name.c_str());
        result.code = CODE_REFUSED;
        logERR_c(0, "[Brisel::%s]<---[fail]", name.c_str());
    }
    return result;
}

// Returns a copy, taken under the lock that exec holds. It waits for a running operation to end
// and must not be called from a library callback.
std::string Brisel::getLastReceipt()
{
    std::lock_guard<std::mutex> lock(mutex);
    return receipt;
}

// An unknown function gives an empty name, not an error; exec goes on with it.
std::string Brisel::getTermFuncName(TERM_FUNC func)
{
    const auto it = funcTable().find(func);
    if (it == funcTable().end()) {
        logERR_c(0, "[Brisel::%s]<---[not found]", "getTermFuncName");
        return std::string();
    }
    return toCp866(it->second.name);
}

// An unknown function gives an empty list, so the caller draws a message without lines.
std::vector<std::string> Brisel::getTermFuncMsg(TERM_FUNC func)
{
    const auto it = funcTable().find(func);
    if (it == funcTable().end()) {
        logERR_c(0, "[Brisel::%s]<---[not found]", "getTermFuncMsg");
        return {};
    }
    return cp866Lines(it->second.lines);
}

// Always returns lines to show: a code missing from the table, 77 for instance, gets the general
// failure text.
std::vector<std::string> Brisel::getCodeMsg(int32_t code)
{
    const auto it = codeTable().find(code);
    if (it == codeTable().end()) {
        logERR_c(0, "[Brisel::%s]<---[not found]", "getCodeMsg");
        return cp866Lines({"Ошибка", "выполнения", "операции"});
    }
    return cp866Lines(it->second);
}

// Fills routes and tells whether its first row can serve a transport-card payment. On true the
// caller may use routes.front() without a further check; after a database exception the result is
// false, whatever was read.
bool Brisel::tcPurchaseAvailable(std::vector<AR::RoutesBase::Route>& routes)
{
    try {
        AR::RoutesBase::instance()->selectAll(routes);
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", "tcPurchaseAvailable", e.message().c_str(), e.line(),
                 e.file().c_str());
        return false;
    }
    return !routes.empty() && !routes.front().plateNumber.empty();
}

std::string Brisel::getCurrentDateStr()
{
    return nowText("%y%m%d");
}

std::string Brisel::getCurrentTimeStr()
{
    return nowText("%H%M%S");
}

// Splits the text into digit runs and the rest. In "No 12 RRN 345" the runs "12" and "345" go to
// SlipsDB::maskPan and the other characters are copied unchanged. Length is not looked at here, so
// amounts and dates pass through maskPan as well.
std::string Brisel::maskCardNumbers(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        // The current character is a digit, so end moves at least one step past i and the outer
        // loop always advances.
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        out += SlipsDB::maskPan(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Parses an answer into this object. Nothing of an earlier answer should remain, hence the reset
// first. A wrong type in any field read here throws and makes the whole answer a refusal, though
// fields read before it keep their values.
Brisel::Response& Brisel::Response::operator=(const std::string& answer)
{
    setCode_UTF8_c(true);
    reset();
    codeRead = false;
    logWARN_c(0, "[Brisel::]<---[response]\n%s", loggable(answer).c_str());
    logWARN_c(0, "[Brisel::parse]--->[...]");
    try {
        const json parsed = json::parse(answer);
        // Valid JSON such as an array or a bare number is sent down the same failure path as
        // broken text.
        if (!parsed.is_object())
            throw json::type_error::create(302, "the answer is not an object", &parsed);
        result = stringOr(parsed, "result");
        bool errorCode = false;
        // An error object counts as a readable code even when it has no "code"; CODE_NOT_CONNECTED
        // is used then. It is noted apart from codeRead and merged below, because params may still
        // override the code.
        if (parsed.contains("error")) {
            const json& error = parsed.at("error");
            const auto c = error.find("code");
            code = c == error.end() ? CODE_NOT_CONNECTED : c->get<int32_t>();
            errorCode = true;
            message = stringOr(error, "message");
        }
        if (parsed.contains("params")) {
            const json& params = parsed.at("params");
            const auto c = params.find("Code");
            // Read after the error, so a code in params wins over it. The value must be a JSON
            // string: "000" is success if CODE_OK is 0, while an unquoted 0 throws and ends as a
            // refusal.
            if (c != params.end()) {
                int32_t value = 0;
                if (leadingNumber(c->get<std::string>(), value)) {
                    code = value;
                    codeRead = true;
                } else {
                    code = CODE_REFUSED;  // a code that says nothing is no success
                }
            }
            // Replaces the error's message only when the key is there, so an error text survives
            // params without "Text".
            if (params.contains("Text"))
                message = stringOr(params, "Text");
            hostRc = numberText(params, "Host RC");
            rrn = stringOr(params, "RRN");
            date = stringOr(params, "Date");
            time = stringOr(params, "Time");
            amount = numberText(params, "Amount");
            pan = stringOr(params, "PAN");
            sha1 = stringOr(params, "SHA1");
            expireDate = stringOr(params, "Expiry date");
            // Parses the full answer a second time. That assignment catches its own exceptions, so
            // a malformed card section does not spoil the payment result read above.
            transportCard = answer;
        }
        // Still false when the answer held neither an error nor a numeric code; exec then refuses
        // money operations, and other functions keep the code they have.
        codeRead = codeRead || errorCode;
        logWARN_c(0, "[Brisel::parse]<---[ok]");
    } catch (const json::exception& e) {
        logERR_c(0, "%s msg: %s\texception id: %d", "operator=", e.what(), e.id);
        logERR_c(0, "[Brisel::parse]<---[fail]\n%s", loggable(answer).c_str());
        // Overrides a code that may have been read before the failing field, so half an answer is
        // not taken for success.
        code = CODE_REFUSED;
        codeRead = false;
    } catch (...) {
        logERR_c(0, "[Brisel::parse]<---[exception]\n%s", loggable(answer).c_str());
        logERR_c(0, "[Brisel::parse]<---[fail]");
        code = CODE_REFUSED;
        codeRead = false;
    }
    setCode_UTF8_c(false);
    return *this;
}

// Takes the whole answer, not just the card part. A failure is only logged: fields read before it
// stay, the later ones keep their values from reset(), and the payment code is not touched.
Brisel::Response::TrasportCard& Brisel::Response::TrasportCard::operator=(const std::string& answer)
{
    setCode_UTF8_c(true);
    reset();
    logWARN_c(0, "[Brisel::]<---[response][transport card]\n");
    logWARN_c(0, "[Brisel::parse][transport card]--->[...]");
    try {
        const json parsed = json::parse(answer);
        if (parsed.is_object() && parsed.contains("params")) {
            const json& params = parsed.at("params");
            // The card fields may sit in a nested "TransportCard" object or directly in params.
            // Both branches are references, so nothing is copied.
            const json& source =
                params.is_object() && params.contains("TransportCard") ? params.at("TransportCard") : params;
            availableFunds = stringOr(source, "AvailableFunds");
            validatorType = stringOr(source, "ValidatorType");
            signature = stringOr(source, "Signature");
            cardSerialId = stringOr(source, "CardSerialId");
            amount = stringOr(source, "Amount");
            // From here the fields are JSON numbers, unlike "Amount" above, which is text. One of
            // them in quotes would throw and stop the reading at that point.
            cardType = numberOr(source, "CardType");
            cardServiceType = numberOr(source, "CardServiceType");
            cardMotorCtr = numberOr(source, "CardMotorCtr");
            cardSubwayCtr = numberOr(source, "CardSubwayCtr");
            cardNumber = numberOr(source, "CardNumber");
            validatorId = numberOr(source, "ValidatorId");
            cardStartDate = numberOr(source, "CardStartDate");
            cardEndDate = numberOr(source, "CardEndDate");
            startZone = numberOr(source, "StartZone");
            endZone = numberOr(source, "EndZone");
        }
        logWARN_c(0, "[Brisel::parse][transport card]<---[ok]");
    } catch (const json::exception& e) {
        logERR_c(0, "%s msg: %s\texception id: %d", "operator=", e.what(), e.id);
        logERR_c(0, "[Brisel::parse][transport card]<---[fail]\n%s", loggable(answer).c_str());
    } catch (...) {
        logERR_c(0, "[Brisel::parse][transport card]<---[exception]\n%s", loggable(answer).c_str());
        logERR_c(0, "[Brisel::parse][transport card]<---[fail]");
    }
    setCode_UTF8_c(false);
    return *this;
}

// Logs the parsed fields for diagnosis. The card number goes through maskPan; sha1 and expireDate
// are not written.
void Brisel::Response::view() const
{
    logINFO_c(0, "\t[Response::%s] %d", "code", code);
    logINFO_c(0, "\t[Response::%s] %s", "result", result.c_str());
    logINFO_c(0, "\t[Response::%s] %s", "message", message.c_str());
    logINFO_c(0, "\t[Response::%s] %d", "hostRc", hostRc);
    logINFO_c(0, "\t[Response::%s] %d", "amount", amount);
    logINFO_c(0, "\t[Response::%s] %s", "date", date.c_str());
    logINFO_c(0, "\t[Response::%s] %s", "time", time.c_str());
    logINFO_c(0, "\t[Response::%s] %s", "pan", SlipsDB::maskPan(pan).c_str());
    logINFO_c(0, "\t[Response::%s] %s", "rrn", rrn.c_str());
    transportCard.view();
}

// Does not write signature or cardSerialId; a field added to the card has to be added here by
// hand.
void Brisel::Response::TrasportCard::view() const
{
    logINFO_c(0, "\t[Response::TrasportCard::%s] %s", "availableFunds", availableFunds.c_str());
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardType", cardType);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardServiceType", cardServiceType);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardMotorCtr", cardMotorCtr);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardSubwayCtr", cardSubwayCtr);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardNumber", cardNumber);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "validatorId", validatorId);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %s", "validatorType", validatorType.c_str());
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardStartDate", cardStartDate);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "cardEndDate", cardEndDate);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "startZone", startZone);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %d", "endZone", endZone);
    logINFO_c(0, "\t[Response::TrasportCard::%s] %s", "amount", amount.c_str());
}
