// A Menu with a receipt in progress for the sale-extra items: lines put into
// both records of the receipt (the sale screen's position list and the
// receipt model) as the position entry leaves them, keys typed as short
// texts, and the screens read back as list, notification and input lines.
#pragma once
#include "EncodeConvertor.h"
#include "key_text.h"
#include "screen_lines.h"
#include "test_menu_fixture.h"
#include "goods.h"

#include <nlohmann/json.hpp>

class SaleExtrasTest : public MenuTest {
protected:
    static void pressKeys(const std::string& keys)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
    }
    Positions& list() { return *menu->goods->positions; }
    // A piece good of `sum` kopecks as line n (1-based) of both records.
    unsigned addLine(uint64_t sum)
    {
        Positions::Position line;
        line.goods.goods_type = GoodsData::GOODS_COUNTABLE;
        line.quantity = 1;
        line.price = line.goods.price = sum;
        line.total_sum_pos = sum;
        list().setTaxes(menu->taxes);
        list().positions.push_back(line);
        Position_new pos;
        pos.goods_type = static_cast<uint64_t>(GoodsData::GOODS_COUNTABLE);
        pos.goods_name = "Line " + std::to_string(list().positions.size());
        pos.quantity = 1;
        pos.pos_cost = pos.unit_price = sum;
        pos.total_pos_sum = sum;
        menu->receipt.positions.push_back(pos);
        const unsigned n = static_cast<unsigned>(list().positions.size());
        list().calc_total_sum_receipt(n);
        menu->setCurPosSale(n);
        return n;
    }
    // Runs one item of the dispatcher with the keys typed first.
    void item(int id, const std::string& keys = "")
    {
        pressKeys(keys);
        withClock([&] { return menu->item_action_by_id(static_cast<Lcd::MENU_ID>(id)); });
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
    // Lists and notifications, then the input screens as "INPUT:caption=value"
    // (the last value of each dialog run).
    std::vector<std::string> screens() { return ScreenLines(events()); }
    static std::vector<std::string> Inputs(const std::vector<std::string>& events)
    {
        using nlohmann::json;
        std::vector<std::string> out;
        for (const std::string& e : events) {
            const json j = json::parse(e, nullptr, false);
            if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
                !j["data"]["lcdData"].contains("inputScreen"))
                continue;
            const json& s = j["data"]["lcdData"]["inputScreen"];
            const std::string caption = s.contains("topLabel") ? s["topLabel"].value("left", "") : "";
            const std::string line = "INPUT:" + caption + "=" + s.value("inputValue", "");
            const std::string head = "INPUT:" + caption + "=";
            if (!out.empty() && out.back().compare(0, head.size(), head) == 0)
                out.back() = line;
            else
                out.push_back(line);
        }
        return out;
    }
};
