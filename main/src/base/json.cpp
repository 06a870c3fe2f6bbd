// Checks shared by every JSON text the main program receives.
#include "json.h"

#include "constants.h"
#include "logstore/logstore.h"

#include <nlohmann/json.hpp>

int JSON::jsonPreAnalizeErrors(const std::string& text)
{
    if (text.empty()) {
        logERR_c(0, "JSON IS EMPTY!");
        return 250;
    }
    if (!nlohmann::json::accept(text)) {
        logERR_c(0, "JSON INCORRECT!");
        return 250;
    }
    // A proxy's or portal's error page wrapped in JSON: the network failed.
    if (text.find("<html>") != std::string::npos) {
        logERR_c(0, "NET ERROR!");
        return 6;
    }
    return 0;
}

const std::string JSON::SALE = "SALE";
const std::string JSON::REFUND = "REFUND";
const std::string JSON::OUTFLOW = "OUTFLOW";
const std::string JSON::OUTFLOW_REFUND = "OUTFLOW_REFUND";
const std::string JSON::SALE_ANNUL = "SALE_ANNUL";
const std::string JSON::REFUND_ANNUL = "REFUND_ANNUL";
const std::string JSON::CASH = "CASH";
const std::string JSON::CASHLESS = "CASHLESS";
const std::string JSON::PREPAID = "PREPAID";
const std::string JSON::CREDIT = "CREDIT";
const std::string JSON::CONSIDERATION = "CONSIDERATION";

const std::string& JSON::GOOD_TYPE_COUNTABLE = ::GOOD_TYPE_COUNTABLE;
const std::string& JSON::GOOD_TYPE_SCALABLE = ::GOOD_TYPE_SCALABLE;
const std::string& JSON::GOOD_TYPE_ALCOHOL = ::GOOD_TYPE_ALCOHOL;
const std::string& JSON::GOOD_TYPE_CLOTHES = ::GOOD_TYPE_CLOTHES;
const std::string& JSON::GOOD_TYPE_SHOES = ::GOOD_TYPE_SHOES;
const std::string& JSON::GOOD_TYPE_SERVICE = ::GOOD_TYPE_SERVICE;
const std::string& JSON::GOOD_TYPE_TOBACCO = ::GOOD_TYPE_TOBACCO;
const std::string& JSON::GOOD_TYPE_MILK = ::GOOD_TYPE_MILK;

GoodsData::GOODS_TYPE JSON::goodsTypeFromCabToOur(const std::string& goodsTypeCabinet)
{
    logDBG_c(0, "%s goodsTypeCabinet = %s", "goodsTypeFromCabToOur", goodsTypeCabinet.c_str());
    static const std::map<std::string, GoodsData::GOODS_TYPE> table = {
        {GOOD_TYPE_COUNTABLE, GoodsData::GOODS_COUNTABLE}, {GOOD_TYPE_SCALABLE, GoodsData::GOODS_WEIGHT},
        {GOOD_TYPE_ALCOHOL, GoodsData::GOODS_ALCOHOL},     {GOOD_TYPE_CLOTHES, GoodsData::GOODS_CLOTHES},
        {GOOD_TYPE_SHOES, GoodsData::GOODS_SHOES},         {GOOD_TYPE_SERVICE, GoodsData::GOODS_SERVICE},
        {GOOD_TYPE_TOBACCO, GoodsData::GOODS_TOBACCO},     {GOOD_TYPE_MILK, GoodsData::GOODS_MILK},
    };
    const auto it = table.find(goodsTypeCabinet);
    return it == table.end() ? static_cast<GoodsData::GOODS_TYPE>(0) : it->second;
}

void JSON::task_data_clear(TASK_DATA* data)
{
    if (data != nullptr)
        *data = TASK_DATA{};
}

void JSON::json_poll_clear(JSON_POLL_* poll)
{
    if (poll == nullptr)
        return;
    poll->taskResults.clear();
    json_poll_clear(poll, 1);
}

void JSON::json_poll_clear(JSON_POLL_* poll, int mode)
{
    if (poll == nullptr)
        return;
    if (mode == 1) {
        poll->result = -1;
        poll->tasks.clear();
        task_data_clear(&poll->taskData);
    } else if (mode == 2) {
        poll->taskResults.clear();
    }
}
