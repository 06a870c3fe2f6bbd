// The test's side of the register model: model.json written whole, the
// registers' state files read.
#include "cabsim/model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "files.h"
#include "model_files.h"

namespace cabsim {

using nlohmann::json;

// Different UUIDs get different names, since "%" itself is encoded as well: "a/b" becomes "a%2Fb",
// while "a%2Fb" becomes "a%252Fb".
std::string RegisterFileName(const std::string& uuid)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (size_t i = 0; i < uuid.size(); ++i) {
        // Unsigned, so that the shift below yields a digit index of 0 to 15 for bytes above 127
        // too.
        const unsigned char c = static_cast<unsigned char>(uuid[i]);
        // A leading dot is encoded too: no "." or "..", no hidden file.
        const bool plain = (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    return name;
}

// The keys must stay the same as those AccountFromJson accepts, which refuses any other.
json AccountJson(const Account& account)
{
    return {{"owner", account.owner},
            {"kkt_name", account.kktName},
            {"shop_name", account.shopName},
            {"display_inn", account.displayInn},
            {"display_company", account.displayCompany},
            {"product_count", account.productCount}};
}

bool AccountFromJson(const std::string& text, Account& out, std::string& error)
{
    // With exceptions off, broken text gives a discarded value, which is no object and so fails
    // the same test.
    const json value = json::parse(text, nullptr, false);
    if (!value.is_object()) {
        error = "the account is no JSON object";
        return false;
    }
    // Edits a copy: a field the text leaves out keeps the value it had in `out`, and an error
    // halfway leaves `out` unchanged.
    Account account = out;
    const std::pair<const char*, std::string*> texts[] = {{"owner", &account.owner},
                                                           {"kkt_name", &account.kktName},
                                                           {"shop_name", &account.shopName},
                                                           {"display_inn", &account.displayInn},
                                                           {"display_company", &account.displayCompany}};
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto field = std::find_if(std::begin(texts), std::end(texts),
                                        [&](const std::pair<const char*, std::string*>& t) { return it.key() == t.first; });
        // A known key with a wrong type matches neither branch and ends in the error. The count
        // must be a whole number without a sign: 3 passes, -3 and 3.0 do not.
        if (field != std::end(texts) && it->is_string()) {
            *field->second = it->get<std::string>();
        } else if (it.key() == "product_count" && it->is_number_unsigned()) {
            account.productCount = it->get<uint64_t>();
        } else {
            error = "the account's " + it.key() + " is unknown or of the wrong type";
            return false;
        }
    }
    out = account;
    return true;
}

std::string ModelFile(const std::string& root) { return root + "/cabsim/model.json"; }

std::string StateFile(const std::string& root, const std::string& uuid)
{
    return root + "/cabsim/registers/" + RegisterFileName(uuid) + ".json";
}

// A file that cannot be read and one that is no JSON both come back as null, so callers need only
// test for the type they want.
json ReadJsonFile(const std::string& path)
{
    std::string text;
    if (!ReadFile(path, text))
        return nullptr;
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

// The other setters end here. The model is read, one key is changed at the top level or, with a
// UUID, under that register's entry, and the whole is written back, so the other settings survive.
bool Model::Set(const std::string& key, const std::string& valueJson, const std::string& uuid) const
{
    // Empty text counts as null, and null removes the key instead of being stored.
    json value = valueJson.empty() ? json(nullptr) : json::parse(valueJson, nullptr, false);
    if (value.is_discarded())
        return false;
    json model = ReadJsonFile(ModelFile(root_));
    if (!model.is_object())
        model = json::object();
    // Anything but an object under "registers" is replaced, because indexing an array or a string
    // by UUID would throw.
    if (!uuid.empty() && !(model.contains("registers") && model["registers"].is_object()))
        model["registers"] = json::object();
    // A reference, so the change lands in `model` itself; indexing adds the register's entry when
    // it is new.
    json& place = uuid.empty() ? model : model["registers"][uuid];
    if (value.is_null())
        place.erase(key);
    else
        place[key] = value;
    return WriteFile(ModelFile(root_), model.dump(4));
}

// Dumping the text as JSON quotes and escapes it: the PIN 12345 goes in as a string, where the
// bare digits would parse as a number.
bool Model::SetPin(const std::string& pin, const std::string& uuid) const { return Set("pin", json(pin).dump(), uuid); }

// An empty verdict is stored as an empty string; it does not remove the key, since its dump is a
// pair of quotes.
bool Model::SetVerdict(const std::string& verdict, const std::string& uuid) const
{
    return Set("verdict", json(verdict).dump(), uuid);
}

bool Model::SetAccount(const Account& account, const std::string& uuid) const
{
    return Set("account", AccountJson(account).dump(), uuid);
}

bool Model::SetRegistrationInfo(const std::string& dataJson, const std::string& uuid) const
{
    // Empty text passes on purpose to Set, which then removes the key; the text "null" is refused
    // here.
    if (!dataJson.empty() && !json::parse(dataJson, nullptr, false).is_object())
        return false;
    return Set("registration_info", dataJson, uuid);
}

bool Model::SetPurchaseVerdict(const std::string& verdict, const std::string& uuid) const
{
    return Set("purchase_verdict", json(verdict).dump(), uuid);
}

bool Model::HoldByUuid(bool held, const std::string& uuid) const
{
    // False is written out as a value, so releasing the hold does not remove the key.
    return Set("held", json(held).dump(), uuid);
}

bool Model::SetCatalogue(const std::string& productsJson, const std::string& uuid) const
{
    // Empty text is no JSON and is refused, so this setter cannot remove the key; "[]" stores an
    // empty list.
    if (!json::parse(productsJson, nullptr, false).is_array())
        return false;
    return Set("catalogue", productsJson, uuid);
}

bool Model::SetTasks(const std::string& tasksJson, const std::string& uuid) const
{
    // Tasks need a register: without a UUID, Set would put them at the top level.
    if (uuid.empty() || !json::parse(tasksJson, nullptr, false).is_array())
        return false;
    return Set("tasks", tasksJson, uuid);
}

bool Model::SetPollVerdict(const std::string& verdict, const std::string& uuid) const
{
    return Set("poll_verdict", json(verdict).dump(), uuid);
}

bool Model::SetDocumentVerdict(const std::string& verdict, const std::string& uuid) const
{
    return Set("document_verdict", json(verdict).dump(), uuid);
}

bool Model::SetOfd(const std::string& ofdJson, const std::string& uuid) const
{
    if (!json::parse(ofdJson, nullptr, false).is_object())
        return false;
    return Set("ofd", ofdJson, uuid);
}

// Turns the register's state file into plain fields, with nested documents kept as JSON text. A
// register without a usable file gets the default state, so check `known` first.
RegisterState Model::State(const std::string& uuid) const
{
    RegisterState state;
    const json file = ReadJsonFile(StateFile(root_, uuid));
    // The UUID inside the file must match too; a file without one gives null here, which equals no
    // string.
    if (!file.is_object() || file.value("uuid", json()) != uuid)
        return state;
    state.known = true;
    state.bound = file.value("bound", false);
    state.owner = file.value("owner", "");
    state.handshakes = file.value("handshakes", 0u);
    // An absent key gives an empty string, while a stored null gives the text "null".
    const auto text = [&](const char* key) { return file.contains(key) ? file[key].dump(4) : std::string(); };
    state.handshake = text("handshake");
    state.countersReport = text("counters_report");
    state.cashInfoReport = text("cash_info_report");
    const auto documents = file.find("purchase_documents");
    if (documents != file.end() && documents->is_array()) {
        for (const json& doc : *documents)
            state.purchaseDocuments.push_back(doc.dump(4));
    }
    state.polls = file.value("polls", 0u);
    state.lastPoll = text("last_poll");
    const auto results = file.find("task_results");
    // JSON keys are text, so the task numbers are parsed back from them; std::stoull throws on a
    // key that does not start with a number.
    if (results != file.end() && results->is_object()) {
        for (auto it = results->begin(); it != results->end(); ++it)
            state.taskResults[std::stoull(it.key())] = it->dump(4);
    }
    // The empty object as default lets the lines below read a register without this part, which
    // then shows NOT_REGISTERED, no application and no codes.
    const json ofd = file.value("ofd", json::object());
    state.ofdStatus = ofd.value("status", "NOT_REGISTERED");
    state.ofdApplication = ofd.contains("application") ? ofd["application"].dump(4) : std::string();
    // Each code is dumped as JSON, so one stored as a string keeps its quotes.
    for (const json& code : ofd.value("codes", json::array()))
        state.ofdCodes.push_back(code.dump());
    // Pairs each key with the list it fills, so the three share one loop; a key that is absent or
    // holds no array leaves its list empty.
    for (const auto& list : {std::make_pair("shift_documents", &state.shiftDocuments),
                             std::make_pair("money_documents", &state.moneyDocuments),
                             std::make_pair("registration_reports", &state.registrationReports)}) {
        const auto found = file.find(list.first);
        if (found != file.end() && found->is_array()) {
            for (const json& doc : *found)
                list.second->push_back(doc.dump(4));
        }
    }
    return state;
}

std::vector<std::string> Model::Registers() const
{
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code, a missing folder gives an empty range instead of an exception, and so
    // no registers.
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/cabsim/registers", ec)) {
        // Also passes over WriteFile's temporaries, which end in ".part".
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting by path makes the result repeatable.
    std::sort(files.begin(), files.end());
    std::vector<std::string> uuids;
    for (const std::string& path : files) {
        // The UUID comes from the content, as the file name holds it encoded.
        const json file = ReadJsonFile(path);
        if (file.is_object() && file.contains("uuid") && file["uuid"].is_string())
            uuids.push_back(file["uuid"]);
    }
    return uuids;
}

// Set replaces a key's whole value, so the releases are first copied, changed for this one product
// and then handed over together. An empty version withdraws the product.
bool Model::SetRelease(const std::string& product, const std::string& version, const std::string& file,
                       const std::string& md5) const
{
    json model = ReadJsonFile(ModelFile(root_));
    json releases = model.is_object() && model.contains("releases") && model["releases"].is_object()
                        ? model["releases"]
                        : json::object();
    if (version.empty()) {
        releases.erase(product);
    } else {
        // Replaces the product's entry whole, so an earlier "md5" does not linger when none is
        // given now.
        releases[product] = {{"version", version}, {"file", file}};
        if (!md5.empty())
            releases[product]["md5"] = md5;
    }
    // The empty UUID places the releases at the top level, not under a register.
    return Set("releases", releases.dump(), "");
}

}  // namespace cabsim
