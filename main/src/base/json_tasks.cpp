// The readers of the smaller cloud tasks: discounts, cashier accounts, the
// promo banner, the request of a fiscal document and the minimum-price
// tables. Each is given the whole task object and reads its "data".
#include "json.h"

#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <cinttypes>

namespace {

// The replace handler matters because this text is made inside catch blocks: a dump that threw on
// bad UTF-8 there would escape the parser.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string indented(const nlohmann::json& v) { return v.dump(4, ' ', false, nlohmann::json::error_handler_t::replace); }

// False for null, lists and plain values too, so a task of the wrong shape reads as one without
// the member. A const object may be indexed only after this test.
bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

// The member, or null when the object has none.
const nlohmann::json& memberOf(const nlohmann::json& object, const char* key)
{
    // Static because the function returns a reference, which must outlive the call. Otherwise the
    // reference leads into the given object, so the task has to live as long as the result is
    // used.
    static const nlohmann::json none;
    return has(object, key) ? object[key] : none;
}
const nlohmann::json& dataOf(const nlohmann::json& task) { return memberOf(task, "data"); }

// A text member; empty when absent or null (a member of another type throws).
std::string textOf(const nlohmann::json& object, const char* key)
{
    if (!has(object, key) || object[key].is_null())
        return {};
    // The exception is one of nlohmann's, and the parsers below call this inside their try blocks.
    // A new caller needs such a block too.
    return object[key].get<std::string>();
}

// The task as written to the log: a cashier's password left out.
std::string loggable(const nlohmann::json& task)
{
    nlohmann::json copy = task;
    // Erasing by key from a value that is not an object throws, and this function is also called
    // from catch blocks, so the shape is checked first.
    if (copy.is_object() && has(copy, "data") && copy["data"].is_object())
        copy["data"].erase("password");
    return indented(copy);
}

}  // namespace

// Mode 1 is also what any mode other than AUTO is read as. Kind 0 is given by no parsed task,
// where the kind is 1, 2 or 3.
void JSON::upsert_discount_clear(JSON_UPSERT_DISCOUNT& record)
{
    record.mode = 1;
    record.remId.clear();
    record.name.clear();
    record.value.clear();
    record.startDate = 0;
    record.finishDate = 0;
    record.kind = 0;
    record.products.clear();
}

void JSON::delete_discount_clear(JSON_DELETE_DISCOUNT& record) { record.remId.clear(); }

// The steps run in the inner read, so that one try block covers them all. A failure part way
// leaves in the record what was read before it, for example the products of earlier targets; the
// record is to be used only after DISCOUNT_ERR_SUCCESS.
JSON::DISCOUNT_ERR JSON::parseUpsertDiscount(const nlohmann::json& task, JSON_UPSERT_DISCOUNT& record)
{
    const char* const fn = __PRETTY_FUNCTION__;
    logDBG_c(0, "%s", fn);
    // The common exit of the parser: it logs the line with the function's name and hands the code
    // back. On success line is not used, which is why a null may be passed for it.
    const auto fail = [&](const char* line, DISCOUNT_ERR code) {
        if (code == DISCOUNT_ERR_SUCCESS)
            logDBG_c(0, "%s Success", fn);
        else
            logERR_c(0, line, fn);
        return code;
    };
    if (!convert)
        return fail("%s Null ptr!", DISCOUNT_ERR_NULL_PTR);
    // Done before the first look at the task, so nothing of an earlier discount is left in the
    // record when this one is refused.
    upsert_discount_clear(record);
    if (task.is_null())
        return fail("%s DISCOUNT_ERR_EMPTY_JSON!", DISCOUNT_ERR_EMPTY_JSON);
    const auto read = [&]() -> DISCOUNT_ERR {
        const nlohmann::json& data = dataOf(task);
        // True for an absent member, null, an empty object and an empty list. A plain value such
        // as a number passes here but has no members, so the test of rem_id and name refuses it.
        if (data.empty())
            return fail("%s DISCOUNT_ERR_DATA_EMPTY!", DISCOUNT_ERR_DATA_EMPTY);
        record.remId = textOf(data, "rem_id");
        record.name = textOf(data, "name");
        if (record.remId.empty() || record.name.empty())
            return fail("%s EMPTY DISCOUNT DATA!", DISCOUNT_ERR_DATA_EMPTY);
        const std::string mode = textOf(data, "mode");
        if (mode.empty())
            return fail("%s EMPTY DISCOUNT MODE!", DISCOUNT_ERR_EMPTY_MODE);
        // Only the exact text AUTO gives 2. Any other non-empty mode gives 1, and an empty one was
        // refused above.
        record.mode = mode == "AUTO" ? 2 : 1;
        record.startDate = static_cast<int32_t>(convert->dateToUnix(textOf(data, "start_on_date")));
        record.finishDate = static_cast<int32_t>(convert->dateToUnix(textOf(data, "finish_on_date")));
        const nlohmann::json& result = memberOf(data, "result");
        if (result.empty())
            return fail("%s DISCOUNT_ERR_RESULT_EMPTY!", DISCOUNT_ERR_RESULT_EMPTY);
        const std::string kind = textOf(result, "type");
        // SUM gives 1 and FIXSUM 3; any other type, an absent one included, gives 2.
        record.kind = kind == "SUM" ? 1 : kind == "FIXSUM" ? 3 : 2;
        // Kept as text: the number 150 becomes "150" and an absent value "0". A value written in
        // quotes throws, and the task is refused.
        record.value = std::to_string(has(result, "value") ? result["value"].get<int64_t>() : 0);
        // Targets are optional, and without them the product list stays empty. But once a target
        // is listed it needs data, products and an id for each product, or the whole task is
        // refused.
        if (has(data, "targets"))
            for (const nlohmann::json& target : data["targets"]) {
                const nlohmann::json& targetData = dataOf(target);
                if (targetData.empty())
                    return fail("%s DISCOUNT_ERR_TARGET_DATA_EMPTY!", DISCOUNT_ERR_TARGET_DATA_EMPTY);
                const nlohmann::json& products = memberOf(targetData, "products");
                if (products.empty())
                    return fail("%s DISCOUNT_ERR_TARGET_PRODUCTS_EMPTY!", DISCOUNT_ERR_TARGET_PRODUCTS_EMPTY);
                for (const nlohmann::json& product : products) {
                    JSON_UPSDISC_PRODUCT good{textOf(product, "rem_id")};
                    if (good.remId.empty())
                        return fail("%s DISCOUNT_ERR_EMPTY_PRODUCT_REM_ID!", DISCOUNT_ERR_EMPTY_PRODUCT_REM_ID);
                    // The products of all targets go into one list in document order; repeated ids
                    // are kept.
                    record.products.push_back(good);
                }
            }
        // Converted last, once nothing else can refuse the task; until then the name is held as it
        // came.
        record.name = toCp866(record.name);
        return fail(nullptr, DISCOUNT_ERR_SUCCESS);
    };
    try {
        return read();
    } catch (const nlohmann::json::exception&) {
        // A member of the wrong type: this task alone is refused.
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", compact(task).c_str());
        return DISCOUNT_ERR_DATA_EMPTY;
    }
}

// DISCOUNT_ERR_DATA_EMPTY stands for three cases: no data, an id that is not text, and an absent
// or empty id. The record is cleared first, so after a refusal its id is empty.
JSON::DISCOUNT_ERR JSON::parseDeleteDiscount(const nlohmann::json& task, JSON_DELETE_DISCOUNT& record)
{
    const char* const fn = __PRETTY_FUNCTION__;
    logDBG_c(0, "%s", fn);
    delete_discount_clear(record);
    if (task.is_null()) {
        logERR_c(0, "%s DISCOUNT_ERR_EMPTY_JSON!", fn);
        return DISCOUNT_ERR_EMPTY_JSON;
    }
    const nlohmann::json& data = dataOf(task);
    if (data.empty()) {
        logERR_c(0, "%s DISCOUNT_ERR_DATA_EMPTY!", fn);
        return DISCOUNT_ERR_DATA_EMPTY;
    }
    try {
        record.remId = textOf(data, "rem_id");
    } catch (const nlohmann::json::exception&) {
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", compact(task).c_str());
        return DISCOUNT_ERR_DATA_EMPTY;
    }
    if (record.remId.empty()) {
        logERR_c(0, "%s EMPTY DISCOUNT REM ID!", fn);
        return DISCOUNT_ERR_DATA_EMPTY;
    }
    logDBG_c(0, "%s Success", fn);
    return DISCOUNT_ERR_SUCCESS;
}

// The record comes back either complete or in its default state: each refusal after reading has
// begun resets it, so half an account can't reach the caller.
bool JSON::parseUpsertCashier(const nlohmann::json& task, JSON_UPSERT_CASHIER& record) const
{
    static const char* const fn = "parseUpsertCashier";
    logINFO_c(0, "%s", fn);
    record = JSON_UPSERT_CASHIER();
    const nlohmann::json& data = dataOf(task);
    // Only presence is tested here, which is what makes the indexing below valid. Types are left
    // to the try block and empty texts to the last check.
    if (!data.is_object() || !has(data, "tab_number") || !has(data, "name") || !has(data, "password")) {
        logERR_c(0, CP866_TEXT("%s: Отсутствуют обязательные поля JSON :\n %s"), fn, loggable(task).c_str());
        return false;
    }
    try {
        // The number has to be a JSON text: "12" is accepted, while a bare 12 throws and refuses
        // the task.
        record.tabNumber = toCp866(data["tab_number"].get<std::string>());
        record.name = toCp866(data["name"].get<std::string>());
        // The only optional member: absent or null gives an empty text, but a value of another
        // type still refuses the account.
        record.inn = textOf(data, "inn");
        record.password = data["password"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
        record = JSON_UPSERT_CASHIER();
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", loggable(task).c_str());
        return false;
    }
    // Catches members that are present but hold "", which pass both the presence test and the
    // conversion.
    if (record.tabNumber.empty() || record.name.empty() || record.password.empty()) {
        record = JSON_UPSERT_CASHIER();
        return false;
    }
    return true;
}

bool JSON::parseDeleteCashier(const nlohmann::json& task, JSON_DELETE_CASHIER& record) const
{
    static const char* const fn = "parseDeleteCashier";
    logINFO_c(0, "%s", fn);
    record = JSON_DELETE_CASHIER();
    const nlohmann::json& data = dataOf(task);
    if (!data.is_object() || !has(data, "tab_number")) {
        logERR_c(0, CP866_TEXT("%s: Отсутствуют обязательные поля JSON :\n %s"), fn, loggable(task).c_str());
        return false;
    }
    try {
        record.tabNumber = toCp866(data["tab_number"].get<std::string>());
    } catch (const nlohmann::json::exception&) {
        record = JSON_DELETE_CASHIER();
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", loggable(task).c_str());
        return false;
    }
    // An empty number is refused here, so a deletion can't go ahead without naming a cashier.
    return !record.tabNumber.empty();
}

bool JSON::parseModifyBanner(const nlohmann::json& task, JSON_MODIFY_BANNER& record)
{
    static const char* const fn = "parseModifyBanner";
    // The task arrives already parsed, but jsonPreAnalizeErrors works on text, so it is written
    // out again. The same text serves the log.
    const std::string text = indented(task);
    logINFO_c(0, "JSON: %s", text.c_str());
    if (jsonPreAnalizeErrors(text) != 0)
        return false;
    const nlohmann::json& data = dataOf(task);
    // The type of "delete" is not tested here; a value that is not a boolean throws below and
    // refuses the task there. An empty image text is accepted.
    if (data.empty() || !has(data, "image") || !data["image"].is_string() || !has(data, "delete")) {
        logERR_c(0, "%s data isnt valid!\n%s", fn, compact(task).c_str());
        return false;
    }
    // Cleared only after the checks, so a task refused above leaves the record's earlier values in
    // place, and the caller must go by the returned value.
    record.imageUrl.clear();
    record.isDelete = false;
    logINFO_c(0, "INIT VALUE!");
    try {
        record.imageUrl = data["image"].get<std::string>();
        record.isDelete = data["delete"].get<bool>();
    } catch (const nlohmann::json::exception&) {
        logERR_c(0, "%s", fn);
        logERR_c(0, "%s", text.c_str());
        return false;
    }
    return true;
}

bool JSON::parseFnDocumentRequest(const nlohmann::json& task, JSON_FN_DOCUMENT_REQUEST& record)
{
    static const char* const fn = "parseFnDocumentRequest";
    const nlohmann::json& data = dataOf(task);
    // Cleared before the checks, so a request without the required members leaves an empty number
    // and 0.
    record.fnNumber.clear();
    record.fdNumber = 0;
    logINFO_c(0, "parseFnDocumentRequest:count fdNumber %d fnNumber %d", has(data, "fd_number") ? 1 : 0,
              has(data, "fn_number") ? 1 : 0);
    if (!has(data, "fd_number") || !has(data, "fn_number")) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка в таске fn_document_request, не хватает обязательных полей: '%s'"), fn,
                 compact(task).c_str());
        return false;
    }
    const nlohmann::json& fd = data["fd_number"];
    const nlohmann::json& fnNumber = data["fn_number"];
    // Whole non-negative numbers only: a fraction or a sign would name another document.
    if (!fd.is_number_integer() || !fnNumber.is_number_unsigned()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка в таске fn_document_request, Неправильные поля в запросе: '%s'"), fn,
                 compact(task).c_str());
        return false;
    }
    // The storage number arrives as a JSON number and is kept as text. It must be unsigned, so one
    // sent in quotes was refused above.
    record.fnNumber = std::to_string(fnNumber.get<uint64_t>());
    // A number above the int64_t range becomes 0 and is refused by the next test, together with a
    // real 0 and negative numbers: -5 is a whole number, passes the type check and stops there.
    record.fdNumber = fd.is_number_unsigned() && fd.get<uint64_t>() > INT64_MAX ? 0 : fd.get<int64_t>();
    if (record.fnNumber.empty() || record.fdNumber <= 0) {
        logERR_c(0, "%s", compact(task).c_str());
        return false;
    }
    return true;
}

// True means that each table sent was read and there is at least one. taskId is only set to 0 here
// and not taken from the task.
bool JSON::parseUpdateMRPtables(const nlohmann::json& task, JSON_UPDATE_MRP_TABLES& record) const
{
    static const char* const fn = "parseUpdateMRPtables";
    logINFO_c(0, "%s", fn);
    record.taskId = 0;
    record.tables.tables.clear();
    try {
        const nlohmann::json& data = dataOf(task);
        if (!has(data, "tables") || !data["tables"].is_array() || data["tables"].empty()) {
            logERR_c(0, CP866_TEXT("%s: Отсутствуют обязательные поля [data] или [data][tables]:\n%s"), fn,
                     indented(task).c_str());
            return false;
        }
        // The conversion may stop early without throwing, so the sizes are compared afterwards:
        // with three tables sent and two read, the list is cleared and the result is false.
        record.tables = data["tables"];
        // A faulty table stops the reading: store nothing rather than a part.
        if (record.tables.tables.size() != data["tables"].size()) {
            logERR_c(0, "%s Ooops!", fn);
            logERR_c(0, "%s", indented(task).c_str());
            record.tables.tables.clear();
        }
        // False after the clearing above; a throw in the conversion ends in the handler below with
        // the same answer.
        return !record.tables.tables.empty();
    } catch (const nlohmann::json::exception&) {
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", indented(task).c_str());
        return false;
    }
}
