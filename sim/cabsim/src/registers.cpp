// The cabinet's endpoints that know the registers. Each document is checked
// as the cabinet would check it before it changes a register's state; a
// document of another shape is refused with what is wrong, so that a fault
// of the register shows up in its tests.
#include "registers.h"

#include <algorithm>
#include <map>

#include "files.h"
#include "model_files.h"
#include "registration.h"

namespace cabsim {

namespace {

using nlohmann::json;

// Paths are compared whole, with no prefix match. A request reaches Answer only when its path also
// stands in kJsonPosts of server.cpp, so a new endpoint has to be added there, in Serves and in
// Answer.
const char kHandshake[] = "/orvikat/handshake/v2";
const char kRegister[] = "/orvikat/register/v1";
const char kUnregister[] = "/orvikat/unregister/v1";
const char kRegisterInfo[] = "/orvikat/kkt_register_info/v1";
const char kCounters[] = "/orvikat/counters_report/v1";
const char kCashInfo[] = "/orvikat/cash_info_report/v1";
const char kPurchase[] = "/orvikat/purchase_document_report/v3";
const char kSearch[] = "/kemo/v1/search_product/v2";
const char kWhoAmI[] = "/orvikat/who_am_i/v1";
// ---- the task side: the poll and the register's own cash documents ----
const char kPoll[] = "/orvikat/poll/v3";
const char kShiftDocuments[] = "/orvikat/shift_document_report/v1";
const char kMoneyDocuments[] = "/orvikat/money_document_report/v1";

// The methods and versions that the cabinet speaks with this software.
const std::map<std::string, int> kOut = {
    {"cash_info_report", 1}, {"counters_report", 1},         {"handshake", 2},          {"kkt_register_info", 1},
    {"money_document_report", 1}, {"poll", 3},              {"purchase_document_report", 3}, {"register", 1},
    {"registration_report", 1}, {"reload_products", 1},     {"request_mrp_tables", 1}, {"search_product", 2},
    {"shift_document_report", 1}, {"unregister", 1},        {"who_am_i", 1},
};
// The handshake's "in" list. A register that announces "registration" as 3 is refused with "in
// registration is 3, not 4". Neither table routes requests: they only say what a handshake must
// announce.
const std::map<std::string, int> kIn = {
    {"bind_product", 1},        {"delete_cashier", 1}, {"delete_discount", 1},  {"delete_product", 1},
    {"external_purchase", 3},   {"fn_document_request", 1}, {"modify_banner", 1}, {"purchase_document_result", 1},
    {"registration", 4},        {"update_mrp_tables", 1}, {"upsert_cashier", 1}, {"upsert_discount", 1},
    {"upsert_product", 8},
};

// Empty when `value` is an object of exactly the keys `keys`, else what is wrong.
std::string Keys(const json& value, const char* name, std::initializer_list<const char*> keys)
{
    // Tested first, because the callers go on to index `value` with the keys proved present here.
    // On a const json, operator[] with a missing key is undefined, so the order of checks in the
    // callers matters.
    if (!value.is_object())
        return std::string(name) + " is not an object";
    for (const char* key : keys) {
        if (!value.contains(key))
            return std::string(name) + " has no " + key;
    }
    // With all of `keys` found, the sizes differ only when there is a key too many. {"pin",
    // "model", "x"} against pin and model has 3 members to 2 and gives "data has an unknown key
    // x".
    if (value.size() != keys.size()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }) == keys.end())
                return std::string(name) + " has an unknown key " + it.key();
        }
    }
    return "";
}

// Empty when `list` names exactly the methods of `expected`, each with the same version, else the
// first difference. Missing methods and other versions are reported before unknown names.
std::string Methods(const json& list, const char* name, const std::map<std::string, int>& expected)
{
    if (!list.is_object())
        return std::string(name) + " is not an object";
    for (const auto& m : expected) {
        const auto it = list.find(m.first);
        if (it == list.end())
            return std::string(name) + " has no " + m.first;
        // For a version 2, both 2.0 and the text "2" are refused. dump() shows the value as it was
        // sent, so a text keeps its quotes in the message.
        if (!it->is_number_integer() || it->get<long long>() != m.second)
            return std::string(name) + " " + m.first + " is " + it->dump() + ", not " + std::to_string(m.second);
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!expected.count(it.key()))
            return std::string(name) + " has an unknown method " + it.key();
    }
    return "";
}

// Each step after the first indexes what the step before proved to be there, so none may run once
// `why` is set, and their order must stay.
std::string CheckHandshake(const json& doc)
{
    std::string why = Keys(doc["data"], "data", {"methods"});
    if (why.empty())
        why = Keys(doc["data"]["methods"], "methods", {"in", "out"});
    if (why.empty())
        why = Methods(doc["data"]["methods"]["out"], "out", kOut);
    if (why.empty())
        why = Methods(doc["data"]["methods"]["in"], "in", kIn);
    return why;
}

// Only the shape is judged here. A wrong PIN is no fault of the document and gets its own answer
// in Answer.
std::string CheckBinding(const json& doc)
{
    std::string why = Keys(doc["data"], "data", {"pin", "model"});
    if (why.empty() && !doc["data"]["pin"].is_string())
        why = "pin is not a text";
    if (why.empty())
        why = Keys(doc["data"]["model"], "model", {"model", "readable_model"});
    if (why.empty() && !(doc["data"]["model"]["model"].is_string() && doc["data"]["model"]["readable_model"].is_string()))
        why = "the model names are not texts";
    return why;
}

// The binding's document without the PIN: a "pin" sent here is an unknown key and refused.
std::string CheckWhoAmI(const json& doc)
{
    std::string why = Keys(doc["data"], "data", {"model"});
    if (why.empty())
        why = Keys(doc["data"]["model"], "model", {"model", "readable_model"});
    if (why.empty() && !(doc["data"]["model"]["model"].is_string() && doc["data"]["model"]["readable_model"].is_string()))
        why = "the model names are not texts";
    return why;
}

std::string CheckCounters(const json& doc)
{
    const json& data = doc["data"];
    std::string why = Keys(data, "data", {"balance", "cash", "cashless", "receipts"});
    if (!why.empty())
        return why;
    for (auto it = data.begin(); it != data.end(); ++it) {
        // The parser gives whole numbers from zero up the unsigned type, so -5 and 1.5 are both
        // refused. This must come before the sum below, which reads the members as uint64_t.
        if (!it->is_number_unsigned())
            return it.key() + " is not a count of kopecks";
    }
    // Cash 15000 and cashless 5000 need receipts 20000. The balance takes no part in the sum.
    if (data["receipts"].get<uint64_t>() != data["cash"].get<uint64_t>() + data["cashless"].get<uint64_t>())
        return "receipts is not cash + cashless";
    return "";
}

std::string CheckCashInfo(const json& doc)
{
    const json& data = doc["data"];
    // "data" is not held to an exact set of keys here, unlike in the counters report: members not
    // asked for below pass unmentioned. The entries of "versions" do have exact keys.
    if (!data.is_object())
        return "data is not an object";
    if (!data.contains("versions") || !data["versions"].is_array() || data["versions"].empty())
        return "no versions";
    for (const json& v : data["versions"]) {
        std::string why = Keys(v, "a version", {"product", "project", "type", "version"});
        if (!why.empty())
            return why;
    }
    const auto kkt = data.find("kkt_info");
    if (kkt == data.end() || !kkt->is_object() || !kkt->contains("is_fn") || !(*kkt)["is_fn"].is_boolean())
        return "no kkt_info with is_fn";
    if (!data.contains("local_time") || !data["local_time"].is_string())
        return "no local_time";
    // Registration data come only from a register in its fiscal stage, both at once.
    if (data.contains("kkt_registration_info") != data.contains("shop_info"))
        return "kkt_registration_info and shop_info come together";
    return "";
}

std::string CheckPurchase(const json& doc)
{
    std::string why = Keys(doc["data"], "data", {"purchases"});
    // At least one purchase is needed. Of the purchases themselves only their being objects is
    // checked.
    if (why.empty() && !(doc["data"]["purchases"].is_array() && !doc["data"]["purchases"].empty()))
        why = "purchases is not a list of purchases";
    if (why.empty()) {
        for (const json& p : doc["data"]["purchases"]) {
            if (!p.is_object())
                return "a purchase is not an object";
        }
    }
    return why;
}

// The register bound to the account, which the answer names.
json Bind(json& state, const json& account)
{
    // Changes the state and hands the account back for the answer's "data". An account with no
    // text "owner" binds the register too, and the state then keeps an empty owner.
    state["bound"] = true;
    state["owner"] = account.is_object() && account.contains("owner") && account["owner"].is_string() ? account["owner"]
                                                                                                    : json("");
    return account;
}

// A poll carries an empty "data" or the results of the tasks run since the
// last one: SUCCESS alone, WARNING and ERROR with a code and a message.
std::string CheckPoll(const json& doc)
{
    // Answer lets a poll through with "uuid" alone, so "data" may be missing here. That and an
    // empty object both mean that there are no results to record.
    if (!doc.contains("data"))
        return "";
    const json& data = doc["data"];
    if (!data.is_object())
        return "data is not an object";
    if (data.empty())
        return "";
    std::string why = Keys(data, "data", {"task_results"});
    if (!why.empty())
        return why;
    if (!data["task_results"].is_array() || data["task_results"].empty())
        return "task_results is not a list of results";
    for (const json& r : data["task_results"]) {
        if (!r.is_object() || !r.contains("result") || !r["result"].is_string())
            return "a task result without a result text";
        const std::string result = r["result"];
        if (result != "SUCCESS" && result != "WARNING" && result != "ERROR")
            return "a task result is " + result;
        // The exact keys depend on the result: a SUCCESS with a "message" is refused, and so is an
        // ERROR without one.
        why = result == "SUCCESS" ? Keys(r, "a SUCCESS result", {"task_id", "result"})
                                  : Keys(r, "a task result", {"task_id", "result", "error_code", "message"});
        if (!why.empty())
            return why;
        // Answer reads the id as uint64_t to make the key under which it records the result, so
        // any other type has to stop here.
        if (!r["task_id"].is_number_unsigned())
            return "a task_id is not an unsigned number";
        if (result != "SUCCESS" && !(r["error_code"].is_string() && r["message"].is_string()))
            return "error_code and message are not texts";
    }
    return "";
}

// A document of one list `key` of objects, not empty.
std::string CheckDocuments(const json& doc, const char* key)
{
    std::string why = Keys(doc["data"], "data", {key});
    if (why.empty() && !(doc["data"][key].is_array() && !doc["data"][key].empty()))
        why = std::string(key) + " is not a list of documents";
    // When `why` is set, "data" or its list may be missing and must not be indexed, so an empty
    // array takes its place.
    for (const json& d : why.empty() ? doc["data"][key] : json::array()) {
        if (!d.is_object())
            return "a document is not an object";
    }
    return why;
}

// The register's tasks not yet handed out; they are marked handed.
json NewTasks(const json& tasks, json& state)
{
    // The state remembers ids, not tasks. With tasks 1 and 2 and the ids [1] remembered, this poll
    // gets task 2 and the state keeps [1, 2]; the next poll gets an empty list.
    json handed = state.value("handed_tasks", json::array());
    json out = json::array();
    for (const json& t : tasks.is_array() ? tasks : json::array()) {
        const json id = t.is_object() ? t.value("task_id", json()) : json();
        // Ids are compared as JSON values. A task without "task_id" counts as id null, so after
        // the first such task the others are passed over.
        if (std::find(handed.begin(), handed.end(), id) != handed.end())
            continue;
        handed.push_back(id);
        out.push_back(t);
    }
    // A task counts as handed from here on, whether or not the answer reaches the register. The
    // caller has to write the state for this to last.
    state["handed_tasks"] = handed;
    return out;
}

void Append(json& state, const char* key, const json& doc)
{
    // Whatever is no list under `key` is replaced by an empty one, since push_back needs an array.
    if (!state.contains(key) || !state[key].is_array())
        state[key] = json::array();
    state[key].push_back(doc);
}
// ---- (end of the task side) ----

// The catalogue's products that carry `barcode` among their "barcodes".
json Found(const json& catalogue, const std::string& barcode)
{
    json products = json::array();
    if (!catalogue.is_array())
        return products;
    for (const json& p : catalogue) {
        const auto codes = p.is_object() ? p.find("barcodes") : p.end();
        if (codes == p.end() || !codes->is_array())
            continue;
        // The code is compared as a JSON text, so a barcode that the catalogue holds as a number
        // is not found.
        if (std::find(codes->begin(), codes->end(), json(barcode)) != codes->end())
            products.push_back(p);
    }
    return products;
}

}  // namespace

bool Registers::Serves(const std::string& path)
{
    for (const char* p : {kHandshake, kRegister, kUnregister, kRegisterInfo, kCounters, kCashInfo, kPurchase, kSearch,
                          kWhoAmI, kPoll, kShiftDocuments, kMoneyDocuments}) {
        if (path == p)
            return true;
    }
    return ServesRegistration(path);
}

// Presence decides, not the value: a null set for one register hides the general setting. With
// {"pin": "1", "registers": {"A": {"pin": "2"}}} register A has "2" and the others "1".
json Registers::Setting(const json& model, const std::string& uuid, const char* key) const
{
    if (model.is_object()) {
        const auto registers = model.find("registers");
        if (registers != model.end() && registers->is_object()) {
            const auto own = registers->find(uuid);
            if (own != registers->end() && own->is_object() && own->contains(key))
                return (*own)[key];
        }
        if (model.contains(key))
            return model[key];
    }
    const std::string name = key;
    if (name == "pin")
        return config_.pin;
    if (name == "verdict")
        return config_.verdict;
    if (name == "account")
        return AccountJson(config_.account);
    if (name == "purchase_verdict")
        return config_.purchaseVerdict;
    if (name == "held")
        return false;
    if (name == "poll_verdict" || name == "document_verdict")
        return "OK";
    if (name == "tasks")
        return json::array();
    if (name == "ofd")
        return json::object();
    // A text that does not parse gives a discarded value instead of an exception. Server::Start
    // refuses such a Config before it makes the Registers.
    if (name == "catalogue")
        return config_.catalogue.empty() ? json::array() : json::parse(config_.catalogue, nullptr, false);
    // Reached by "registration_info" and by any key not named above, so a new setting needs its
    // own line before this one. Null makes Answer say that no registration is prepared.
    return config_.registrationInfo.empty() ? json(nullptr) : json::parse(config_.registrationInfo, nullptr, false);
}

int Registers::Answer(const std::string& path, const json& body, json& answer, std::string& why)
{
    // Answered before the uuid check and the lock, as it needs neither. No state file is written,
    // so a search does not make a register known.
    if (path == kSearch) {
        // The search changes no register; a document without a code to
        // look up finds nothing.
        answer = {{"result", "OK"}};
        const json* code = body.is_object() && body.contains("data") && body["data"].is_object() &&
                                   body["data"].contains("barcode") && body["data"]["barcode"].is_string()
                               ? &body["data"]["barcode"]
                               : nullptr;
        // Without a code the answer has no "data" at all; a code that no product carries gets an
        // empty "products".
        if (code) {
            const std::string uuid = body.contains("uuid") && body["uuid"].is_string() ? body["uuid"].get<std::string>() : "";
            answer["data"] = {{"products", Found(Setting(ReadJsonFile(ModelFile(root_)), uuid, "catalogue"), code->get<std::string>())}};
        }
        return 200;
    }
    // The uuid names the state file, so without one there is nothing to record and this returns
    // before the write at the end.
    if (!body.is_object() || !body.contains("uuid") || !body["uuid"].is_string() || body["uuid"].get<std::string>().empty()) {
        why = "no uuid";
        return 400;
    }
    const std::string uuid = body["uuid"];
    // These three endpoints take the uuid alone, and a "data" sent to them is an unknown key. For
    // the others this check is what allows the Check functions to index doc["data"].
    const bool withData = path != kUnregister && path != kRegisterInfo && path != kOfdStatus;
    why = withData ? Keys(body, "the document", {"uuid", "data"}) : Keys(body, "the document", {"uuid"});
    // A registration report is kept as it came.
    if (path == kRegistrationReport)
        why.clear();
    // A poll without "data" asks for tasks and carries no results.
    if (path == kPoll && !body.contains("data"))
        why = Keys(body, "the document", {"uuid"});

    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held until the file is written. Two requests of one register at the same time
    // could otherwise both read the old state, and the later write would drop the other's change.
    const std::string file = StateFile(root_, uuid);
    json state = ReadJsonFile(file);
    if (!state.is_object())
        state = {{"uuid", uuid}, {"bound", false}, {"handshakes", 0}};
    // Read anew for each request, so a test can change model.json between two of them.
    const json model = ReadJsonFile(ModelFile(root_));

    int status = 200;
    answer = {{"result", "OK"}};
    if (why.empty()) {
        if (path == kHandshake) {
            why = CheckHandshake(body);
            if (why.empty()) {
                state["handshakes"] = state.value("handshakes", 0u) + 1;
                state["handshake"] = body;
                // The verdict goes into the body; the HTTP status stays 200. The handshake is
                // counted and kept whatever the verdict is.
                answer["result"] = Setting(model, uuid, "verdict");
            }
        } else if (path == kRegister) {
            why = CheckBinding(body);
            if (why.empty() && body["data"]["pin"] == Setting(model, uuid, "pin")) {
                answer["data"] = Bind(state, Setting(model, uuid, "account"));
            } else if (why.empty()) {
                // A wrong PIN is a regular answer: `why` stays empty, the status is 200 and an
                // earlier binding is left as it was.
                answer = {{"result", "USER_FAILURE"}, {"message", "Неверный PIN-код"}, {"data", {{"owner", ""}}}};
            }
        } else if (path == kWhoAmI) {
            why = CheckWhoAmI(body);
            // A register bound in the cabinet by its UUID learns its account;
            // any other hears of no owner.
            if (why.empty() && Setting(model, uuid, "held") == json(true)) {
                answer["data"] = Bind(state, Setting(model, uuid, "account"));
            } else if (why.empty()) {
                answer["data"] = {{"owner", ""}};
            }
        } else if (path == kUnregister) {
            // Not refused when the register is not bound, so a second unregistering succeeds like
            // the first.
            state["bound"] = false;
            state.erase("owner");
        } else if (path == kRegisterInfo) {
            const json prepared = Setting(model, uuid, "registration_info");
            if (prepared.is_object())
                answer["data"] = prepared;
            else
                answer = {{"result", "REQUEST_FAILURE"}, {"message", "no registration prepared"}};
        } else if (path == kCounters) {
            why = CheckCounters(body);
            // Only the latest accepted report is kept, in place of the one before; purchases, in
            // contrast, are collected in a list.
            if (why.empty())
                state["counters_report"] = body;
        } else if (path == kCashInfo) {
            why = CheckCashInfo(body);
            if (why.empty())
                state["cash_info_report"] = body;
        } else if (path == kPurchase) {
            why = CheckPurchase(body);
            if (why.empty()) {
                // Every document is kept, a refused one too: a test sees each post.
                if (!state.contains("purchase_documents") || !state["purchase_documents"].is_array())
                    state["purchase_documents"] = json::array();
                state["purchase_documents"].push_back(body);
                answer["result"] = Setting(model, uuid, "purchase_verdict");
            }
        } else if (path == kPoll) {
            why = CheckPoll(body);
            if (why.empty()) {
                // Results are recorded before the verdict is looked up, so a poll answered with
                // another verdict than "OK" still delivers them. Task 7 is recorded under the key
                // "7", as JSON keys are texts.
                state["polls"] = state.value("polls", 0u) + 1;
                state["last_poll"] = body;
                // Each result is recorded against its task, the latest kept.
                for (const json& r : body.value("data", json::object()).value("task_results", json::array()))
                    state["task_results"][std::to_string(r["task_id"].get<uint64_t>())] = r;
                answer["result"] = Setting(model, uuid, "poll_verdict");
                // NewTasks marks what it returns, so it runs only for an accepted poll. Tasks held
                // back by another verdict go out with the next poll that gets "OK".
                if (answer["result"] == "OK")
                    answer["data"] = {{"tasks", NewTasks(Setting(model, uuid, "tasks"), state)}};
            }
        } else if (ServesRegistration(path)) {
            AnswerRegistration(path, body, Setting(model, uuid, "ofd"), state, answer, why);
        } else if (path == kShiftDocuments || path == kMoneyDocuments) {
            const bool shift = path == kShiftDocuments;
            why = CheckDocuments(body, shift ? "shifts" : "documents");
            if (why.empty()) {
                Append(state, shift ? "shift_documents" : "money_documents", body);
                answer["result"] = Setting(model, uuid, "document_verdict");
            }
        }
    }
    // Covers the check of the outer shape before the lock and the refusals of the branches alike.
    // What a branch left in `answer` is then of no use: the caller sends `why` instead.
    if (!why.empty())
        status = 400;
    // A register is known from its first request that names it, refused or not.
    if (!WriteFile(file, state.dump(4))) {
        why = "cannot write " + file;
        status = 500;
    }
    return status;
}

}  // namespace cabsim
