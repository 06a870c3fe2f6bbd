// The purchases of cloud tasks: the outcome of a purchase the cabinet
// fiscalized, the external purchase the register fiscalizes with its tag
// checks, their clears and listings, and the name hash.
//
// The external purchase reader refuses instead of letting a member of the
// wrong type out as the JSON library's error: sums and quantities are
// unsigned 64-bit kopecks, and a negative or fractional number would wrap.
#include "json.h"

#include "config.h"
#include "logstore/logstore.h"
#include "ntpd.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, so logging a refused
// task cannot raise a second error. The indent of -1 keeps the text on one line.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string indented(const nlohmann::json& v) { return v.dump(4, ' ', false, nlohmann::json::error_handler_t::replace); }

// Readers test with this before using operator[], because on a const object that operator must not
// be given a missing key. A key whose value is null still counts as present.
bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

// A member that cannot be taken: the reading stops with this code.
struct Refused {
    // Becomes the return value of parseExternalPurchase, which catches this type separately
    // because it does not derive from std::exception.
    JSON::EXTERNAL_PURCHASE_ERR code;
};

// Absent and null both give an empty string, so a caller that requires the text must also test for
// emptiness. A number, boolean, array or object throws the caller's code.
std::string textOf(const nlohmann::json& object, const char* key, JSON::EXTERNAL_PURCHASE_ERR code)
{
    if (!has(object, key) || object[key].is_null())
        return {};
    if (!object[key].is_string())
        throw Refused{code};
    return object[key].get<std::string>();
}

// A non-negative integer of at most 64 bits; 0 when absent.
uint64_t amountOf(const nlohmann::json& object, const char* key, JSON::EXTERNAL_PURCHASE_ERR code)
{
    if (!has(object, key) || object[key].is_null())
        return 0;
    const nlohmann::json& v = object[key];
    // Tested first because is_number_integer is also true for unsigned values, and reading one
    // above the signed 64-bit maximum as int64_t would change it.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    // Reached by integers the library holds as signed: a non-negative one is accepted, while -5
    // falls through to the throw, as do 1.5, 1.0 and the string "10".
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    throw Refused{code};
}

// A task id: 64-bit, a negative one keeps its bits (-1 is all bits set).
uint64_t taskIdOf(const nlohmann::json& task)
{
    // Never throws: an absent id, a string or a fractional number gives 0, so 0 can also mean that
    // no usable id came with the task.
    if (!has(task, "task_id") || !task["task_id"].is_number_integer())
        return 0;
    const nlohmann::json& v = task["task_id"];
    return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}

const std::set<std::string>& taxModes()
{
    // Built on the first call and shared afterwards. The match is exact and case-sensitive, so
    // "default" is not found.
    static const std::set<std::string> modes = {"DEFAULT", "SIMPLE", "SIMPLE_WO", "ENVD", "AGRICULT", "PATENT"};
    return modes;
}

// The unnamed second argument only selects the overload: pushTags passes its record, and the
// record's type decides which tag set applies. Another record type needs its own overload here.
const std::set<JSON::EX_TAGS>& allowedTags(const JSON& json, const JSON::JSON_POSITION_EXTERNAL&)
{
    return json.positionTags;
}
const std::set<JSON::EX_TAGS>& allowedTags(const JSON& json, const JSON::JSON_EXTERNAL_PURCHASE&)
{
    return json.purchaseTags;
}

void dashes()
{
    logDBG_c(0, "-----------------------------------");
    logDBG_c(0, "-----------------------------------");
}
void line(const char* name, const std::string& value) { logDBG_c(0, " %-17s %15s ", name, value.c_str()); }
void line(const char* name, uint64_t value)
{
    // The cast matches %llu on platforms where uint64_t is unsigned long. The widths are minimums,
    // so a longer value is printed whole and only shifts the column.
    logDBG_c(0, " %-17s %15llu ", name, static_cast<unsigned long long>(value));
}

}  // namespace

// Works from the last character to the first, each step being h = h * 37 ^ byte modulo 2^32,
// starting from 10007. For "ab": 10007 * 37 = 370259, ^ 98 = 370225, * 37 = 13698325, ^ 97 =
// 13698420. The text must not be null, and start must not lie past its terminator; at the
// terminator the result is 10007.
uint32_t hashString(const char* text, unsigned start)
{
    // Iterative over pairs from the end: a long name does not deepen the stack.
    const char* s = text + start;
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    size_t i = n % 2 ? n - 1 : n;
    // An odd length leaves the last character without a partner, so it is folded in here: 370259
    // is 10007 * 37, the same step the loop applies. The uint8_t cast keeps bytes above 127 from
    // being sign-extended where char is signed.
    uint32_t h = n % 2 ? 370259u ^ static_cast<uint8_t>(s[n - 1]) : 10007u;
    while (i >= 2) {
        i -= 2;
        const uint32_t c = static_cast<uint8_t>(s[i]);
        const uint32_t d = static_cast<uint8_t>(s[i + 1]);
        h = ((d ^ h * 37u) * 37u) ^ c;
    }
    return h;
}

// Returns 1 when the outcome could be read, whether the purchase succeeded or failed;
// record.status tells the two apart, with 0 for success and 2 otherwise. A return of 0 means the
// task was unreadable, and the record may then be partly filled, since members are assigned as
// they are read.
int JSON::parsePurchaseDocumentResult(const nlohmann::json& task, JSON_PURCHASE_DOCUMENT_RESULT& record) const
{
    static const char* const fn = "parsePurchaseDocumentResult";
    logINFO_c(0, "%s", fn);
    if (!convert) {
        logERR_c(0, "%s\tnullptr!", fn);
        return 0;
    }
    // Logs the whole task and yields 0, so a check can end the method with return missing().
    const auto missing = [&] {
        logERR_c(0, CP866_TEXT("%s: Отсутствуют обязательные поля JSON :\n %s"), fn, indented(task).c_str());
        return 0;
    };
    try {
        if (!has(task, "data") || !has(task["data"], "origin") || !has(task["data"], "result") ||
            !has(task["data"]["origin"], "number") || !has(task["data"]["origin"], "shift"))
            return missing();
        const nlohmann::json& data = task["data"];
        const nlohmann::json& origin = data["origin"];
        const nlohmann::json& result = data["result"];
        // Read as signed and then cast, so a negative number keeps its bits. A string here makes
        // get throw, which ends in the catch below with 0.
        record.number = static_cast<uint64_t>(origin["number"].get<int64_t>());
        record.shift = static_cast<uint64_t>(origin["shift"].get<int64_t>());
        record.taskId = taskIdOf(task);
        // A missing status counts as a failure, like any text other than "SUCCESS". A status that
        // is not a string throws, and the method returns 0.
        record.status = has(data, "status") && data["status"].get<std::string>() == "SUCCESS" ? 0 : 2;
        if (record.status == 0) {
            // The receipt fields are taken all together or not at all: with one key missing, none
            // of the six is copied and the method returns 0, though the status is already set.
            bool all = true;
            for (const char* key : {"t", "s", "fn", "i", "fp", "n"})
                all = all && has(result, key);
            if (all) {
                record.date = convert->parseISO8601_2004(result["t"].get<std::string>());
                Ntpd* clock = Ntpd::instance();
                const int offset = clock->getZoneinfo().at(clock->getCurrentZoneIndex()).offset;
                // The zone offset is counted in hours, so an offset of 3 adds 10800 seconds. A
                // zone index outside the list makes at throw, and the task is then reported as
                // unreadable.
                record.dateTime = Convert::dateIsoToTimet(record.date) + offset * 3600;
                // The value must arrive as a JSON string, since a number would make get throw. It
                // is kept as the double the text spells, "123.45" giving 123.45, unlike the
                // integer kopecks of the external purchase.
                record.sum = static_cast<double>(std::strtold(result["s"].get<std::string>().c_str(), nullptr));
                record.fn = result["fn"].get<std::string>();
                // Keys and members do not pair by name: "n", a number, is stored as text in i,
                // while "i", a string, is parsed into fd below.
                record.i = std::to_string(result["n"].get<int>());
                record.fp = result["fp"].get<std::string>();
                record.fd = std::strtoull(result["i"].get<std::string>().c_str(), nullptr, 10);
            }
            // Done before the result is decided, so the phone is copied even when receipt fields
            // are missing. A customer without a phone gives an empty string.
            if (has(data, "customer"))
                record.phone = data["customer"].value("phone", std::string());
            return all ? 1 : missing();
        }
        if (!result.is_object() || !has(result, "code") || !has(result, "message"))
            return missing();
        // A code absent from the table makes at throw, so the method returns 0 instead of passing
        // on an unknown failure; status is already 2 by then.
        record.code = purchaseDocumentCodes.at(result["code"].get<std::string>());
        record.message = toCp866(result["message"].get<std::string>());
        return 1;
    } catch (const std::exception&) {
        logERR_c(0, "%s Ooops!", fn);
        logERR_c(0, "%s", indented(task).c_str());
        return 0;
    }
}

// A total is compared only for the countable type and only when it is not 0, so a position may
// omit it. With quantity 3 and price 5000, totals 15000 and 0 pass and 14999 is refused; for
// another type 14999 passes too.
bool JSON::isValidPosition(const std::string& name, const std::string& type, uint64_t quantity, uint64_t price,
                           uint64_t total)
{
    uint64_t product = 0;
    // The builtin returns true when the product does not fit 64 bits. Such a position is refused
    // whatever its type, so the comparison below never sees a wrapped product.
    if (type.empty() || quantity == 0 || price == 0 || __builtin_mul_overflow(quantity, price, &product)) {
        logERR_c(0,
                 CP866_TEXT("isValidPosition:: Неверные входные данные: name = '%s', type = '%s', quantity = "
                            "'%llu', price = '%llu'"),
                 name.c_str(), type.c_str(), static_cast<unsigned long long>(quantity),
                 static_cast<unsigned long long>(price));
        return false;
    }
    if (total == 0 || type != GOOD_TYPE_COUNTABLE || total == product)
        return true;
    logERR_c(0,
             CP866_TEXT("isValidPosition:: данные по позиции не сходятся: name = '%s', type = '%s', quantity = "
                        "'%llu', price = '%llu', total = '%llu'"),
             name.c_str(), type.c_str(), static_cast<unsigned long long>(quantity),
             static_cast<unsigned long long>(price), static_cast<unsigned long long>(total));
    return false;
}

// Expects what parseTags has already checked: both keys present and "tag" a number. Otherwise
// indexing the const object or reading the double would go wrong.
template <class Record>
JSON::EXTERNAL_PURCHASE_ERR JSON::pushTags(const nlohmann::json& tag, Record& record)
{
    const nlohmann::json& number = tag["tag"];
    const nlohmann::json& value = tag["value"];
    if (value.is_null() || value.is_object() || value.is_array())
        return EX_PURCHASE_BAD_TAG;
    // Read as a double so that every JSON number form takes the same path: 1036 and 1036.0 name
    // the same tag, while 1036.5 fails the whole-number test.
    const double n = number.get<double>();
    const std::set<EX_TAGS>& allowed = allowedTags(*this, record);
    // The range tests must come first, because converting a double outside int32_t is undefined;
    // 3000000000 is refused before any cast is evaluated.
    if (n < 0 || n > std::numeric_limits<int32_t>::max() || n != static_cast<int32_t>(n) ||
        allowed.count(static_cast<EX_TAGS>(static_cast<int32_t>(n))) == 0)
        return EX_PURCHASE_TAG_NOT_ALLOWED;
    const int key = static_cast<int32_t>(n);
    // The JSON type picks the TAG_VALUE constructor. Negative and fractional numbers match no
    // branch and end as a bad tag. With insert_or_assign, the later of two entries for the same
    // tag wins.
    if (value.is_number_unsigned())
        record.tags.insert_or_assign(key, TAG_VALUE(value.get<uint64_t>()));
    else if (value.is_number_integer() && value.get<int64_t>() >= 0)
        record.tags.insert_or_assign(key, TAG_VALUE(static_cast<uint64_t>(value.get<int64_t>())));
    else if (value.is_string())
        record.tags.insert_or_assign(key, TAG_VALUE(toCp866(value.get<std::string>())));
    else if (value.is_boolean())
        record.tags.insert_or_assign(key, TAG_VALUE(value.get<bool>()));
    else
        return EX_PURCHASE_BAD_TAG;
    return EX_PURCHASE_OK;
}

// Stops at the first bad entry and returns its code; tags stored before it remain in the record.
// Each failure is logged here, so callers pass the code on without logging again.
template <class Record>
JSON::EXTERNAL_PURCHASE_ERR JSON::parseTags(const nlohmann::json& tags, Record& record)
{
    // The library's empty is true for null, [] and {}, so all three mean no tags. A string, even
    // "", is not empty and is refused as a non-array.
    if (tags.empty())
        return EX_PURCHASE_OK;
    if (!tags.is_array()) {
        logERR_c(0, CP866_TEXT("%s: Отсутствуют поля в тегах ФФД JSON:'%s'"), __PRETTY_FUNCTION__,
                 compact(tags).c_str());
        return EX_PURCHASE_BAD_TAG;
    }
    for (const nlohmann::json& tag : tags) {
        if (!has(tag, "tag") || !has(tag, "value")) {
            logERR_c(0, CP866_TEXT("%s: Отсутствуют поля в тегах ФФД JSON:'%s'"), __PRETTY_FUNCTION__,
                     compact(tag).c_str());
            return EX_PURCHASE_BAD_TAG;
        }
        if (!tag["tag"].is_number()) {
            logERR_c(0, CP866_TEXT("%s: Тег ФФД имеет неверный тип JSON:'%s'"), __PRETTY_FUNCTION__,
                     compact(tag).c_str());
            return EX_PURCHASE_BAD_TAG;
        }
        const EXTERNAL_PURCHASE_ERR err = pushTags(tag, record);
        if (err != EX_PURCHASE_OK) {
            logERR_c(0, CP866_TEXT("%s: Ошибка парса тегов ФФД JSON:'%s'"), __PRETTY_FUNCTION__, compact(tag).c_str());
            return err;
        }
    }
    return EX_PURCHASE_OK;
}

// The template bodies live in this source file, so other sources can link only against the record
// types instantiated here. A new record type needs its lines here as well as an allowedTags
// overload.
template JSON::EXTERNAL_PURCHASE_ERR JSON::parseTags(const nlohmann::json&, JSON_POSITION_EXTERNAL&);
template JSON::EXTERNAL_PURCHASE_ERR JSON::parseTags(const nlohmann::json&, JSON_EXTERNAL_PURCHASE&);
template JSON::EXTERNAL_PURCHASE_ERR JSON::pushTags(const nlohmann::json&, JSON_POSITION_EXTERNAL&);
template JSON::EXTERNAL_PURCHASE_ERR JSON::pushTags(const nlohmann::json&, JSON_EXTERNAL_PURCHASE&);

// Checks that the required keys exist, then reads values with type checks, then checks each
// position's arithmetic. Nothing is rolled back on refusal: the purchase keeps what was read so
// far, so only EX_PURCHASE_OK means it is complete. The valid member stays true from the clear and
// does not reflect the result.
JSON::EXTERNAL_PURCHASE_ERR JSON::parseExternalPurchase(const nlohmann::json& task, JSON_EXTERNAL_PURCHASE& purchase,
                                                        const Config& cfg)
{
    const char* const fn = __PRETTY_FUNCTION__;
    logINFO_c(0, "%s", fn);
    if (!convert) {
        logERR_c(0, "%s\tnullptr!", fn);
        return EX_PURCHASE_NO_DATA;
    }
    // Positions and payments are appended below, so a reused record would otherwise keep those of
    // the previous task.
    external_purchase_clear(&purchase);
    // Every format passed here needs exactly two %s, the function name and then the task, because
    // the arguments are fixed.
    const auto fail = [&](const char* utf8Format, EXTERNAL_PURCHASE_ERR code) {
        logERR_c(0, toCp866(utf8Format).c_str(), fn, compact(task).c_str());
        return code;
    };
    if (!has(task, "data"))
        return fail("%s: Отсутствуют обязательное поле data/ JSON:'%s'", EX_PURCHASE_NO_DATA);
    // Taken before data is examined, so a refused purchase still carries its task id.
    purchase.task_id = taskIdOf(task);
    const nlohmann::json& data = task["data"];
    // Also catches "data": null, which counts as present and as empty. A plain number is not empty
    // and is refused by the next check for lacking rem_id.
    if (data.empty())
        return fail("%s: Поле date пустое!/ JSON:'%s'", EX_PURCHASE_DATA_EMPTY);
    if (!has(data, "rem_id"))
        return fail("%s: Отсутствуют обязательное поле rem_id/ JSON:'%s'", EX_PURCHASE_NO_REM_ID);
    // Table order decides the code when several keys are missing: without both type and total, the
    // answer is EX_PURCHASE_NO_TYPE.
    static const std::pair<const char*, EXTERNAL_PURCHASE_ERR> required[] = {
        {"type", EX_PURCHASE_NO_TYPE},
        {"positions", EX_PURCHASE_NO_POSITIONS},
        {"payments", EX_PURCHASE_NO_PAYMENTS},
        {"total", EX_PURCHASE_NO_TOTAL},
    };
    for (const auto& r : required)
        if (!has(data, r.first))
            return fail(("%s: Отсутствуют обязательное поле " + std::string(r.first) + "/ JSON:'%s'").c_str(),
                        r.second);
    if (!has(data["total"], "total_sum"))
        return fail("%s: Отсутствуют обязательное поле total_sum/ JSON:'%s'", EX_PURCHASE_NO_TOTAL_SUM);
    try {
        purchase.rem_id = textOf(data, "rem_id", EX_PURCHASE_NO_DATA);
        purchase.tax_mode = textOf(data, "tax_mode", EX_PURCHASE_NO_DATA);
        purchase.type = textOf(data, "type", EX_PURCHASE_NO_DATA);
        // The presence checks let null through and textOf turns it into an empty string, so null
        // and "" are both refused here.
        if (purchase.rem_id.empty() || purchase.type.empty())
            return fail("%s: Обязательное поле содержит пустое значение/ JSON:'%s'", EX_PURCHASE_EMPTY_VALUE);
        // An unknown tax system would reach the fiscal core's receipt.
        if (!purchase.tax_mode.empty() && taxModes().count(purchase.tax_mode) == 0)
            return fail("%s: tax_mode! JSON:'%s'", EX_PURCHASE_NO_DATA);
        if (has(data, "attributes")) {
            const nlohmann::json& attributes = data["attributes"];
            const std::string email = textOf(attributes, "email", EX_PURCHASE_NO_DATA);
            // An address or number of the right type that fails validation is dropped and the
            // purchase goes on; one of the wrong JSON type refuses the whole purchase.
            if (convert->isEmailValid(email))
                purchase.attributes.email = email;
            const std::string phone = textOf(attributes, "phone", EX_PURCHASE_NO_DATA);
            if (convert->isTelNumberValid(phone))
                purchase.attributes.phone = phone;
        }
        const nlohmann::json& total = data["total"];
        purchase.total.total_sum = amountOf(total, "total_sum", EX_PURCHASE_NO_TOTAL_SUM);
        if (has(total, "taxes_sum")) {
            const nlohmann::json& taxes = total["taxes_sum"];
            JSON_TAXES& t = purchase.total.taxes_sum;
            t.NDS_10 = amountOf(taxes, "NDS_10", EX_PURCHASE_NO_TOTAL_SUM);
            t.NDS_18 = amountOf(taxes, "NDS_18", EX_PURCHASE_NO_TOTAL_SUM);
            // The cloud's CALCULATED keys are stored under the 10_110 and 18_118 names. NDS_NO and
            // NDS_0 are not read and stay as the clear left them.
            t.NDS_10_110 = amountOf(taxes, "NDS_10_CALCULATED", EX_PURCHASE_NO_TOTAL_SUM);
            t.NDS_18_118 = amountOf(taxes, "NDS_18_CALCULATED", EX_PURCHASE_NO_TOTAL_SUM);
        }
        const nlohmann::json& positions = data["positions"];
        // Iterating an object would visit its member values as if they were positions, so it is
        // refused. Null and [] both run the loop zero times and leave the purchase without
        // positions.
        if (!positions.is_null() && !positions.is_array())
            throw Refused{EX_PURCHASE_NO_POSITIONS};
        for (const nlohmann::json& p : positions) {
            static const std::pair<const char*, EXTERNAL_PURCHASE_ERR> keys[] = {
                {"name", EX_PURCHASE_POSITION_NO_NAME},
                {"type", EX_PURCHASE_POSITION_NO_TYPE},
                {"quantity", EX_PURCHASE_POSITION_NO_QUANTITY},
                {"price", EX_PURCHASE_POSITION_NO_PRICE},
            };
            for (const auto& k : keys)
                if (!has(p, k.first))
                    return fail(("%s: Отсутствуют обязательное поле " + std::string(k.first) +
                                 " из positions / JSON:'%s'")
                                    .c_str(),
                                k.second);
            JSON_POSITION_EXTERNAL position;
            const EXTERNAL_PURCHASE_ERR bad = EX_PURCHASE_POSITION_INVALID;
            position.name = toCp866(textOf(p, "name", bad));
            position.type = textOf(p, "type", bad);
            position.quantity = amountOf(p, "quantity", bad);
            position.price = amountOf(p, "price", bad);
            position.total = amountOf(p, "total", bad);
            position.tax = textOf(p, "tax", bad);
            position.tax_sum = amountOf(p, "tax_sum", bad);
            if (has(p, "tags")) {
                const EXTERNAL_PURCHASE_ERR err = parseTags(p["tags"], position);
                if (err != EX_PURCHASE_OK)
                    return err;
                // Keeps the tags as the cloud sent them, in one-line UTF-8 JSON, beside the parsed
                // map whose strings are CP866. Empty tags leave the text empty.
                if (!p["tags"].empty())
                    position.tags_text = compact(p["tags"]);
            }
            if (position.name.empty() || position.type.empty())
                return fail("%s: Обязательное поле содержит пустое значение/ JSON:'%s'", EX_PURCHASE_EMPTY_VALUE);
            position.rem_id = textOf(p, "rem_id", bad);
            // Added before its sums are checked, so after a refusal on the next line the offending
            // position is the last in the list.
            purchase.positions.push_back(position);
            if (!isValidPosition(position.name, position.type, position.quantity, position.price, position.total))
                return fail("%s: Не бьется сумма по позиции/ JSON:'%s'", bad);
        }
        if (has(data, "tags")) {
            const EXTERNAL_PURCHASE_ERR err = parseTags(data["tags"], purchase);
            if (err != EX_PURCHASE_OK)
                return err;
            // Has to follow parseTags, which fills the map. Tag 1036 passes only with bit value 4
            // set in KKT_SIGNS: 5 passes, 3 is refused.
            if (purchase.tags.count(TAG_1036) && (cfg.KKT_SIGNS & 4) == 0) {
                logERR_c(0, "%s: 1036! NOT REGISTRED AUTOMATIC!", fn);
                return EX_PURCHASE_NOT_AUTOMATIC;
            }
            if (!data["tags"].empty())
                purchase.tags_text = compact(data["tags"]);
        }
        const nlohmann::json& payments = data["payments"];
        // Unlike positions, payments may not be null or []: a purchase needs at least one.
        if (payments.empty())
            return fail("%s: Отсутствует поле payments/ JSON:'%s'", EX_PURCHASE_NO_PAYMENTS);
        if (!payments.is_array())
            throw Refused{EX_PURCHASE_NO_PAYMENTS};
        uint64_t paid = 0;
        for (const nlohmann::json& p : payments) {
            if (!has(p, "sum"))
                return fail("%s: Отсутствует обязательное поле sum в payments/ JSON:'%s'", EX_PURCHASE_PAYMENT_NO_SUM);
            JSON_PAYMENT payment;
            payment.type = textOf(p, "type", EX_PURCHASE_PAYMENT_NO_SUM);
            payment.count = amountOf(p, "count", EX_PURCHASE_PAYMENT_NO_SUM);
            payment.sum = amountOf(p, "sum", EX_PURCHASE_PAYMENT_NO_SUM);
            // The running sum serves only to refuse payments that together exceed 64 bits. The
            // builtin writes the new sum into paid on each pass.
            if (__builtin_add_overflow(paid, payment.sum, &paid))
                throw Refused{EX_PURCHASE_PAYMENT_NO_SUM};
            purchase.payments.push_back(payment);
        }
    } catch (const Refused& r) {
        // The code is the one chosen by the reader that threw, so the caller learns which field
        // was refused.
        return fail("%s: Неверный тип или значение поля/ JSON:'%s'", r.code);
    } catch (const nlohmann::json::exception&) {
        return fail("%s: Неверный тип или значение поля/ JSON:'%s'", EX_PURCHASE_NO_DATA);
    }
    return EX_PURCHASE_OK;
}

// Resets every part through its own clear method. Since valid becomes true here, code that marks a
// purchase invalid must do so after this call.
void JSON::external_purchase_clear(JSON_EXTERNAL_PURCHASE* purchase)
{
    if (!purchase) {
        logERR_c(0, "ERROR! EXTERNAL PURCHASE CLEAR NULL PTR!");
        return;
    }
    purchase->task_id = 0;
    purchase->rem_id.clear();
    purchase->type.clear();
    purchase->tax_mode.clear();
    purchase->valid = true;
    payments_clear(&purchase->payments);
    positions_ex_clear(&purchase->positions);
    attributes_clear(&purchase->attributes);
    total_clear(&purchase->total);
    purchase->tags.clear();
    purchase->tags_text.clear();
}

// The elements are reset and then removed; the vector itself stays with its owner. A null pointer
// is ignored without a log line, as in payments_clear.
void JSON::positions_ex_clear(std::vector<JSON_POSITION_EXTERNAL>* positions)
{
    if (!positions)
        return;
    for (JSON_POSITION_EXTERNAL& p : *positions)
        position_ex_clear(&p);
    positions->clear();
}

void JSON::position_ex_clear(JSON_POSITION_EXTERNAL* position)
{
    if (position)
        *position = JSON_POSITION_EXTERNAL();
}

void JSON::payments_clear(std::vector<JSON_PAYMENT>* payments)
{
    if (!payments)
        return;
    for (JSON_PAYMENT& p : *payments)
        payment_clear(&p);
    payments->clear();
}

void JSON::payment_clear(JSON_PAYMENT* payment)
{
    if (!payment) {
        logERR_c(0, "ERROR! PAYMENT CLEAR NULL PTR!");
        return;
    }
    *payment = JSON_PAYMENT();
}

void JSON::attributes_clear(JSON_ATTRIBUTES* attributes)
{
    if (!attributes) {
        logERR_c(0, "ERROR! ATTRIBUTES CLEAR NULL PTR!");
        return;
    }
    *attributes = JSON_ATTRIBUTES();
}

// Resets the sum directly and leaves the nested taxes to taxes_clear, so a tax member added to
// JSON_TAXES is covered by that type's default construction.
void JSON::total_clear(JSON_TOTAL* total)
{
    if (!total) {
        logERR_c(0, "ERROR! TOTAL CLEAR NULL PTR!");
        return;
    }
    total->total_sum = 0;
    taxes_clear(&total->taxes_sum);
}

void JSON::taxes_clear(JSON_TAXES* taxes)
{
    if (!taxes) {
        logERR_c(0, "ERROR! TAXES CLEAR NULL PTR!");
        return;
    }
    *taxes = JSON_TAXES();
}

// Writes debug lines only and changes nothing. Position tags appear as their stored JSON text, not
// as the parsed values.
void JSON::task_display(const JSON_EXTERNAL_PURCHASE* purchase)
{
    if (!purchase)
        return;
    dashes();
    logDBG_c(0, "EXTERNAL PURCHASE");
    line("TASK ID", purchase->task_id);
    line("REM_ID", purchase->rem_id);
    line("TYPE", purchase->type);
    line("TAX MODE", purchase->tax_mode);
    line("TAGS", purchase->tags_text);
    line("IS VALID", std::string(purchase->valid ? "TRUE" : "FALSE"));
    for (const JSON_POSITION_EXTERNAL& p : purchase->positions)
        position_ex_display(&p);
    for (const JSON_PAYMENT& p : purchase->payments)
        payment_display(&p);
    attributes_display(&purchase->attributes);
    total_display(&purchase->total);
}

void JSON::position_ex_display(const JSON_POSITION_EXTERNAL* position)
{
    if (!position)
        return;
    dashes();
    logDBG_c(0, "POSITION EXTERNAL");
    line("NAME", position->name);
    line("TAX", position->tax);
    line("TYPE", position->type);
    line("TAX SUM", position->tax_sum);
    line("PRICE", position->price);
    line("QUANTITY", position->quantity);
    line("TOTAL", position->total);
    line("TAGS", position->tags_text);
}

void JSON::payment_display(const JSON_PAYMENT* payment)
{
    if (!payment)
        return;
    dashes();
    logDBG_c(0, "PAYMENT");
    line("TYPE", payment->type);
    line("COUNT", payment->count);
    line("SUM", payment->sum);
}

void JSON::attributes_display(const JSON_ATTRIBUTES* attributes)
{
    if (!attributes)
        return;
    dashes();
    logDBG_c(0, "ATTRIBUTES");
    line("EMAIL ID", attributes->email);
    line("PHONE", attributes->phone);
}

// Prints no separator of its own, so after task_display the sum appears directly under the
// attributes; the taxes then open their own block.
void JSON::total_display(const JSON_TOTAL* total)
{
    if (!total)
        return;
    line("TOTAL SUM", total->total_sum);
    taxes_display(&total->taxes_sum);
}

void JSON::taxes_display(const JSON_TAXES* taxes)
{
    if (!taxes)
        return;
    dashes();
    logDBG_c(0, "TAXES");
    line("NDS_NO", taxes->NDS_NO);
    line("NDS_0", taxes->NDS_0);
    line("NDS_10", taxes->NDS_10);
    line("NDS_18", taxes->NDS_18);
    line("NDS_10_110", taxes->NDS_10_110);
    line("NDS_18_118", taxes->NDS_18_118);
}
