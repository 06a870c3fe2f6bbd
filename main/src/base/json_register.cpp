// The cabinet's answer to a binding: the account that owns the register, the
// names the cabinet knows it by and the size of its catalogue.
#include "json.h"

#include "cloud_log.h"
#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

std::string memberText(const nlohmann::json& data, const char* key)
{
    const auto it = data.find(key);
    return it == data.end() ? std::string() : it->get<std::string>();
}

std::string memberCp866(const nlohmann::json& data, const char* key)
{
    int err = 0;
    return EncodeConvertor().UTF8toCP866(memberText(data, key), &err);
}

// A text counts up to its first byte that is not a digit; a number as its
// whole part; anything else as none.
uint64_t productCount(const nlohmann::json& value)
{
    if (value.is_string()) {
        uint64_t count = 0;
        for (const char c : value.get_ref<const std::string&>()) {
            if (c < '0' || c > '9')
                break;
            count = count * 10 + static_cast<uint64_t>(c - '0');
        }
        return count;
    }
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer())
        return static_cast<uint64_t>(value.get<int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d <= 0)
            return 0;
        return d >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
    }
    return 0;
}

}  // namespace

int JSON::jsonRegCabinetParser(std::string answer, JSON_REGISTER& record)
{
    logINFO_c(0, "%s", __PRETTY_FUNCTION__);
    const int pre = jsonPreAnalizeErrors(answer);
    if (pre != 0)
        return pre;
    logDBG_c(0, CP866_TEXT("%s Json валидный по структуре!"), __PRETTY_FUNCTION__);
    // Read into a fresh record, kept only when the answer could be read: a
    // refused answer leaves the last binding's record as it was.
    JSON_REGISTER::RESPONSE r;
    try {
        const nlohmann::json doc = nlohmann::json::parse(answer);
        const auto data = doc.is_object() ? doc.find("data") : doc.end();
        if (!doc.is_object() || data == doc.end() || !data->is_object() || !data->contains("owner"))
            return 170;
        r.owner = memberText(*data, "owner");
        r.kktName = memberCp866(*data, "kkt_name");
        r.shopName = memberCp866(*data, "shop_name");
        r.displayCompany = memberCp866(*data, "display_company");
        r.displayInn = memberText(*data, "display_inn");
        const auto count = data->find("product_count");
        if (count != data->end())
            r.productCount = productCount(*count);
        if (!r.owner.empty()) {
            record.response = r;
            return 0;
        }
        logERR_c(0, CP866_TEXT("%s Отсутствует необходимое поле(owner)!"), __PRETTY_FUNCTION__);
        const auto result = doc.find("result");
        if (result == doc.end())
            return 170;
        r.result = getAnswerError(result->get<std::string>());
        r.message = memberText(doc, "message");
        record.response = r;
        return r.result;
    } catch (const std::exception&) {
        logERR_c(0, "%s Ooops!", __PRETTY_FUNCTION__);
        setCode_UTF8_c(true);
        logERR_c(0, "%s", cloudLogText(answer, {}).c_str());
        setCode_CP866_c();
        return 170;
    }
}
