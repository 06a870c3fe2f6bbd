// Fuzzes the readers of the cloud's purchase tasks and the smaller tasks.
// Input: [operation][text]. Operation 0 reads the text as an external
// purchase, which when taken holds only non-zero quantities and prices,
// countable totals that are quantity x price, at least one payment and
// payments whose sum fits 64 bits; 1 as a purchase document result; 2 as a
// discount task (upsert then delete); 3 as a cashier, banner, document
// request and table task, none of which may keep a half-read record.
#include "fuzz_main.h"

#include "config.h"
#include "json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

JSON& Holder()
{
    static JSON json;
    return json;
}

nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

void externalPurchase(const std::string& text)
{
    const nlohmann::json task = parsed(text);
    if (task.is_discarded())
        return;
    static Config cfg;
    cfg.KKT_SIGNS = text.size() % 2 ? 4 : 0;
    JSON::JSON_EXTERNAL_PURCHASE p;
    if (Holder().parseExternalPurchase(task, p, cfg) != JSON::EX_PURCHASE_OK)
        return;
    if (p.payments.empty() || p.rem_id.empty() || p.type.empty())
        std::abort();
    for (const JSON::JSON_POSITION_EXTERNAL& pos : p.positions) {
        if (pos.quantity == 0 || pos.price == 0 || pos.name.empty())
            std::abort();
        if (pos.type == "COUNTABLE" && pos.total != 0 && pos.total != pos.quantity * pos.price)
            std::abort();
    }
    uint64_t paid = 0;
    for (const JSON::JSON_PAYMENT& pay : p.payments)
        if (__builtin_add_overflow(paid, pay.sum, &paid))
            std::abort();
    if (p.tags.count(JSON::TAG_1036) && (cfg.KKT_SIGNS & 4) == 0)
        std::abort();
}

void purchaseResult(const std::string& text)
{
    const nlohmann::json task = parsed(text);
    if (task.is_discarded())
        return;
    JSON::JSON_PURCHASE_DOCUMENT_RESULT r;
    if (Holder().parsePurchaseDocumentResult(task, r) != 0 && r.status != 0 && r.status != 2)
        std::abort();
}

void discounts(const std::string& text)
{
    const nlohmann::json task = parsed(text);
    if (task.is_discarded())
        return;
    JSON::JSON_UPSERT_DISCOUNT d;
    if (Holder().parseUpsertDiscount(task, d) == JSON::DISCOUNT_ERR_SUCCESS &&
        (d.remId.empty() || d.name.empty() || (d.mode != 1 && d.mode != 2) || d.kind < 1 || d.kind > 3))
        std::abort();
    JSON::JSON_DELETE_DISCOUNT del;
    if (Holder().parseDeleteDiscount(task, del) == JSON::DISCOUNT_ERR_SUCCESS && del.remId.empty())
        std::abort();
}

void smallTasks(const std::string& text)
{
    const nlohmann::json task = parsed(text);
    if (task.is_discarded())
        return;
    JSON::JSON_UPSERT_CASHIER c;
    const bool cashier = Holder().parseUpsertCashier(task, c);
    if (cashier == (c.tabNumber.empty() || c.name.empty() || c.password.empty()))
        std::abort();
    JSON::JSON_DELETE_CASHIER dc;
    if (Holder().parseDeleteCashier(task, dc) == dc.tabNumber.empty())
        std::abort();
    JSON::JSON_MODIFY_BANNER b;
    Holder().parseModifyBanner(task, b);
    JSON::JSON_FN_DOCUMENT_REQUEST fd;
    if (Holder().parseFnDocumentRequest(task, fd) && (fd.fdNumber <= 0 || fd.fnNumber.empty()))
        std::abort();
    JSON::JSON_UPDATE_MRP_TABLES t;
    if (Holder().parseUpdateMRPtables(task, t) == t.tables.tables.empty())
        std::abort();
}

}  // namespace

FUZZ_TEXT_TARGET(70000, externalPurchase, purchaseResult, discounts, smallTasks)
