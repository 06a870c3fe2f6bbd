// Fuzzes the cabinet's product search answer and the goods task readers.
// Input: [operation][text]. Operation 0 reads the text as a search answer,
// which leaves the record as it was unless it succeeds; 1, 2 and 3 read it
// as an upsert, bind or delete task, whose records must hold what the task
// named whenever the reader takes it.
#include "fuzz_main.h"

#include "goods_data.h"
#include "json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

JSON& Holder()
{
    static JSON json;
    return json;
}

// The task's data member, when it is an object.
const nlohmann::json* dataOf(const nlohmann::json& task)
{
    if (!task.is_object() || !task.contains("data") || !task["data"].is_object())
        return nullptr;
    return &task["data"];
}

void search(const std::string& text)
{
    JSON::JSON_PRODUCT record;
    record.meta.name = "kept";
    record.meta.price = 77;
    record.meta.barcodes = "kept";
    const int code = JSON::jsonSearchProductParser(text, record);
    if (code != 0 && code != -1 && code != 6 && code != 170 && code != 250)
        std::abort();
    if (code != 0 && (record.meta.name != "kept" || record.meta.price != 77 || record.meta.barcodes != "kept"))
        std::abort();
}

void upsert(const std::string& text)
{
    const nlohmann::json task = nlohmann::json::parse(text, nullptr, false);
    if (task.is_discarded())
        return;
    JSON::JSON_UPSERT_PRODUCT record;
    if (!Holder().parseUpsertProduct(task, record))
        return;
    const nlohmann::json* data = dataOf(task);
    const JSON::JSON_META& m = record.product.meta;
    if (!data || m.remId.empty() || !(*data)["rem_id"].is_string() || m.remId != (*data)["rem_id"].get<std::string>())
        std::abort();
    if (m.price > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || m.nds < 1 || m.nds > 6)
        std::abort();
    if (m.goodsType == 0 || m.scale != (m.goodsType == GoodsData::GOODS_WEIGHT))
        std::abort();
    // Every code is in the joined list, with no more than a comma each.
    const auto it = data->find("barcodes");
    if (it != data->end() && it->is_array()) {
        size_t room = 0;
        for (const nlohmann::json& code : *it) {
            const std::string c = code.get<std::string>();
            if (m.barcodes.find(c) == std::string::npos)
                std::abort();
            room += c.size() + 1;
        }
        if (m.barcodes.size() > room)
            std::abort();
    }
}

void bind(const std::string& text)
{
    const nlohmann::json task = nlohmann::json::parse(text, nullptr, false);
    if (task.is_discarded())
        return;
    JSON::JSON_BIND_PRODUCT record;
    if (!Holder().parseBindProduct(task, record))
        return;
    const nlohmann::json* data = dataOf(task);
    if (!data || record.itemId.empty() || record.remId.empty() || (*data)["item_id"] != record.itemId ||
        (*data)["rem_id"] != record.remId)
        std::abort();
}

void drop(const std::string& text)
{
    const nlohmann::json task = nlohmann::json::parse(text, nullptr, false);
    if (task.is_discarded())
        return;
    JSON::JSON_DELETE_PRODUCT record;
    record.remId = "kept";
    const bool taken = Holder().parseDeleteProduct(task, record);
    const nlohmann::json* data = dataOf(task);
    if (taken != !record.remId.empty())
        std::abort();
    if (taken && (!data || (*data)["rem_id"] != record.remId))
        std::abort();
}

}  // namespace

FUZZ_TEXT_TARGET(70000, search, upsert, bind, drop)
