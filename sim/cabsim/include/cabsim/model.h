// The cabinet's model of the registers it knows, by UUID: handshake/v2,
// register/v1 (binding with a PIN), unregister/v1, kkt_register_info/v1,
// counters_report/v1, cash_info_report/v1, purchase_document_report/v3,
// who_am_i/v1, search_product/v2, the registration reports and the OFD
// application (see sim/cabsim/README.md).
//
// Two kinds of files under ROOT/cabsim/, so that each has one writer:
// - model.json: what a test chose (the PIN, the handshake verdict, the
//   account a binding names, the prepared registration parameters, the
//   purchase verdict, the search catalogue), for
//   every register or for one UUID; written whole by Model, read by cabsim
//   for every request. What it leaves out comes from cabsim's Config (the
//   program's options).
// - registers/<name>.json: one register's state, written whole by cabsim
//   alone; <name> is the UUID, its bytes outside [A-Za-z0-9._-] as %XX.
// Model works on the files alone: the same calls serve a cabsim::Server in
// the test's process and a cabsim program beside it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cabsim {

// The account a binding answer names (texts in UTF-8).
struct Account {
    std::string owner = "owner@cabinet.test";
    std::string kktName = "Касса 1";
    std::string shopName = "Магазин у дома";
    std::string displayInn = "7701234567";
    std::string displayCompany = "ООО \"Ромашка\"";
    uint64_t productCount = 0;
};

// What the model knows of one register.
struct RegisterState {
    bool known = false;   // it has sent a request naming its UUID
    bool bound = false;   // bound to an account by register/v1
    std::string owner;    // the account's owner while bound
    unsigned handshakes = 0;      // handshake documents that passed the check
    // The latest documents as JSON text; empty when none came.
    std::string handshake;
    std::string countersReport;
    std::string cashInfoReport;
    // Every purchase document posted that passed the check, in order.
    std::vector<std::string> purchaseDocuments;
    // The task side: polls taken, the latest poll, each task's latest
    // result by task id, every shift and money document (JSON texts).
    unsigned polls = 0;
    std::string lastPoll;
    std::map<uint64_t, std::string> taskResults;
    std::vector<std::string> shiftDocuments;
    std::vector<std::string> moneyDocuments;
    // The registration side: every registration report posted, in order;
    // the OFD application's state ("NOT_REGISTERED" before one came), the
    // application and the confirmation codes posted (JSON texts).
    std::vector<std::string> registrationReports;
    std::string ofdStatus;
    std::string ofdApplication;
    std::vector<std::string> ofdCodes;
};

// An account from a JSON object with the binding answer's names ("owner",
// "kkt_name", "shop_name", "display_inn", "display_company",
// "product_count"); a name left out keeps its value in `out`. False with a
// reason for another shape.
bool AccountFromJson(const std::string& text, Account& out, std::string& error);

// The file name of a register's state: the UUID, its other bytes as %XX.
std::string RegisterFileName(const std::string& uuid);

class Model {
public:
    explicit Model(std::string root) : root_(std::move(root)) {}

    // Settings, for every register when `uuid` is empty, else for that one
    // (over the general setting). False when model.json cannot be written
    // or, for the registration parameters, `dataJson` is no JSON object.
    bool SetPin(const std::string& pin, const std::string& uuid = "") const;
    // The "result" of a handshake answer: "OK", "NEED_UPDATE", ...
    bool SetVerdict(const std::string& verdict, const std::string& uuid = "") const;
    bool SetAccount(const Account& account, const std::string& uuid = "") const;
    // The "data" object kkt_register_info/v1 answers; "" takes it back
    // (the model then answers "REQUEST_FAILURE").
    bool SetRegistrationInfo(const std::string& dataJson, const std::string& uuid = "") const;
    // The "result" a purchase document gets: "OK" or a refusal.
    bool SetPurchaseVerdict(const std::string& verdict, const std::string& uuid = "") const;
    // The products search_product/v2 answers from, a JSON list of product
    // objects; a search gets those whose "barcodes" hold its code. False
    // when `productsJson` is no JSON list.
    bool SetCatalogue(const std::string& productsJson, const std::string& uuid = "") const;
    // The release the update server offers for `product` ("tarvel", the
    // software; "current_image", the system image): `version` and a file
    // of the file store (below files/), served with Range; the answer names
    // its MD5 (or `md5` when given: a wrong one on purpose) and size. An
    // empty version takes it back.
    bool SetRelease(const std::string& product, const std::string& version, const std::string& file,
                    const std::string& md5 = "") const;
    // Binds the register of `uuid` in the cabinet (false takes it back):
    // its who_am_i/v1 then answers the account, and the register counts as
    // bound; any other register's answer names no owner.
    bool HoldByUuid(bool held, const std::string& uuid) const;

    // The task side. The register's tasks, a JSON list of task objects
    // with their "task_id": a poll answered "OK" hands out those not
    // handed out before. The "result" of a poll's answer ("NEED_HANDSHAKE",
    // "NEED_REGISTERED": no tasks then) and of a shift or money document's.
    bool SetTasks(const std::string& tasksJson, const std::string& uuid) const;
    bool SetPollVerdict(const std::string& verdict, const std::string& uuid = "") const;
    bool SetDocumentVerdict(const std::string& verdict, const std::string& uuid = "") const;
    // The OFD application's preparation, a JSON object of texts:
    // "application" (the application's "data.result", "OK"), "code" (the
    // confirmation code accepted, "123456"), "status" (answered whatever
    // the state), "registry_number" (with "NEED_REPORT" and "REGISTERED").
    // False when `ofdJson` is no JSON object.
    bool SetOfd(const std::string& ofdJson, const std::string& uuid = "") const;

    // The state the model holds; `known` false for a UUID never seen.
    RegisterState State(const std::string& uuid) const;
    // The UUIDs of the registers known, in file name order.
    std::vector<std::string> Registers() const;

private:
    bool Set(const std::string& key, const std::string& valueJson, const std::string& uuid) const;
    std::string root_;
};

}  // namespace cabsim
