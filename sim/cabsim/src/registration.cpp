// The registration report keeps every document as it came (the register
// resends a pending one as it stored it). The OFD application runs, per
// register: application -> "WAITING" -> (one status query) "NEED_SIGN" ->
// the code accepted -> "REGISTERED"; a refused application makes it
// "ERROR". The setting "ofd" prepares it:
//   "application": the "data.result" of the application's answer ("OK");
//   "code": the confirmation code accepted ("123456");
//   "status": a status answered whatever the state ("NEED_REPORT", ...);
//   "registry_number": sent with "NEED_REPORT" and "REGISTERED".
#include "registration.h"

namespace cabsim {

// The header's extern declarations give these constants external linkage. Without that include a
// const at namespace scope would be local to this file, and registers.cpp would not link.
const char kRegistrationReport[] = "/orvikat/registration_report/v1";
const char kOfdRegister[] = "/orvikat/ofd_register/v1";
const char kOfdStatus[] = "/orvikat/ofd_registration_status/v1";
const char kOfdSign[] = "/orvikat/ofd_sign/v1";

namespace {

using nlohmann::json;

// True when each of `keys` is there with a text. A missing object arrives here as null from the
// value() calls below and gives false, so one message covers both cases.
bool Texts(const json& obj, std::initializer_list<const char*> keys)
{
    if (!obj.is_object())
        return false;
    for (const char* key : keys)
        if (!obj.contains(key) || !obj[key].is_string())
            return false;
    return true;
}

std::string CheckApplication(const json& doc)
{
    const json& data = doc["data"];
    if (!data.is_object())
        return "data is not an object";
    if (!Texts(data.value("shop_info", json()), {"shop_name", "real_address", "inn", "fns_number", "pin", "phone"}))
        return "shop_info lacks a text";
    if (!Texts(data.value("kkt_info", json()), {"kkt_factory_number", "kkt_registry_name", "fn_number"}))
        return "kkt_info lacks a text";
    const json reg = data.value("kkt_registration_info", json());
    if (!Texts(reg, {"fns_number"}) || !reg.contains("tax_modes") || !reg["tax_modes"].is_array() ||
        !reg.contains("autonomic") || !reg["autonomic"].is_boolean())
        return "kkt_registration_info lacks fns_number, tax_modes or autonomic";
    if (reg.contains("work_mode") && !reg["work_mode"].is_array())
        return "work_mode is not a list";
    return "";
}

// A setting of another type than text counts as not set and gives the fallback.
std::string Setting(const json& ofd, const char* key, const char* fallback)
{
    return ofd.is_object() && ofd.contains(key) && ofd[key].is_string() ? ofd[key].get<std::string>() : fallback;
}

}  // namespace

bool ServesRegistration(const std::string& path)
{
    return path == kRegistrationReport || path == kOfdRegister || path == kOfdStatus || path == kOfdSign;
}

void AnswerRegistration(const std::string& path, const json& body, const json& ofd, json& state, json& answer,
                        std::string& why)
{
    answer = {{"result", "OK"}};
    if (path == kRegistrationReport) {
        if (!state.contains("registration_reports") || !state["registration_reports"].is_array())
            state["registration_reports"] = json::array();
        state["registration_reports"].push_back(body);
        return;
    }
    // A reference into `state`, so the changes below land in what Answer writes to the file. A
    // refused application leaves its mark too: the status "NOT_REGISTERED" is set before the
    // check.
    json& mine = state["ofd"];
    if (!mine.is_object())
        mine = {{"status", "NOT_REGISTERED"}};
    if (path == kOfdRegister) {
        why = CheckApplication(body);
        if (!why.empty())
            return;
        mine["application"] = body;
        const std::string verdict = Setting(ofd, "application", "OK");
        // The current status is not looked at, so a new application starts over even from
        // "REGISTERED". A refusal by the setting is still a 200 answer, with the verdict in
        // data.result and `why` empty.
        mine["status"] = verdict == "OK" ? "WAITING" : "ERROR";
        answer["data"] = {{"result", verdict}};
        if (verdict != "OK")
            answer["data"]["error_message"] = "refused by the OFD";
    } else if (path == kOfdStatus) {
        std::string status = Setting(ofd, "status", "");
        // A status from the setting is only reported: the stored one does not move. Otherwise the
        // stored status is read before it moves, so the first query after an application answers
        // "WAITING" and the second "NEED_SIGN".
        if (status.empty()) {
            status = mine.value("status", "NOT_REGISTERED");
            if (status == "WAITING")
                mine["status"] = "NEED_SIGN";
        }
        answer["data"] = {{"status", status}};
        const std::string number = Setting(ofd, "registry_number", "");
        if (!number.empty() && (status == "NEED_REPORT" || status == "REGISTERED"))
            answer["data"]["kkt_registration_info"] = {{"registry_number", number}};
        mine["status_queries"] = mine.value("status_queries", 0u) + 1;
    } else {
        if (!Texts(body["data"], {"code"})) {
            why = "data.code is not a text";
            return;
        }
        const std::string code = body["data"]["code"];
        if (!mine.contains("codes") || !mine["codes"].is_array())
            mine["codes"] = json::array();
        // Each code is kept in order of arrival, also one that comes too early or is wrong.
        mine["codes"].push_back(code);
        // Before a status query has moved the application on from "WAITING", even the right code
        // gets this answer.
        if (mine.value("status", "") != "NEED_SIGN") {
            answer["data"] = {{"result", "ERROR"}, {"error_message", "no signature awaited"}};
        } else if (code == Setting(ofd, "code", "123456")) {
            mine["status"] = "REGISTERED";
            answer["data"] = {{"result", "OK"}};
        } else {
            // The status stays "NEED_SIGN", so the register can send another code.
            answer["data"] = {{"result", "INVALID_CODE"}};
        }
    }
}

}  // namespace cabsim
