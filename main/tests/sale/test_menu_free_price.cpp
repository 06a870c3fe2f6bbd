// The free-price sale switch and the start-up notice, with keys from the
// keyboard stand-in: what the list offers, what ends up in the database and
// in both copies of the configuration, and whether the notice waits.
#include "EncodeConvertor.h"
#include "events_peek.h"
#include "test_menu_fixture.h"
#include "sqlWrapper.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The captions of the list screens among the events, the cursor row with ">".
std::vector<std::string> ListRows(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        const json j = json::parse(e);
        if (!j.contains("data") || !j["data"].contains("lcdData") || !j["data"]["lcdData"].contains("listScreen"))
            continue;
        const json& list = j["data"]["lcdData"]["listScreen"];
        int row = 0;
        for (const json& item : list.at("items"))
            out.push_back((++row == list.at("curPos").get<int>() ? ">" : "") + item.at("text").get<std::string>());
    }
    return out;
}

bool Contains(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

const std::string kNotice =
    NotificationEvent("NOTIFICATION_WARNING", {"Cуммовой режим", "запрещен", "по №290-ФЗ", "с 1 февраля"});

class FreePriceTest : public MenuTest {
protected:
    static void store(bool on)
    {
        sqlWrapper db;
        Config cfg;
        cfg.FREE_PRICE_SALE = on;
        ASSERT_EQ(0, db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg));
    }
    static bool stored()
    {
        sqlWrapper db;
        Config cfg;
        cfg.FREE_PRICE_SALE = false;
        EXPECT_EQ(0, db.updateOptimized(1, ::FREE_PRICE_SALE, &cfg));
        return cfg.FREE_PRICE_SALE;
    }
};

}  // namespace

TEST_F(FreePriceTest, ANewConfigurationHasTheModeOn)
{
    EXPECT_TRUE(stored());
}

TEST_F(FreePriceTest, SwitchOffersTheOppositeAndEnterInvertsDatabaseAndBothCopies)
{
    struct Case {
        bool before;
        uint8_t key;
        std::string row;
        bool after;
    } cases[] = {
        {true, KEY_ENTER, ">1.Отключить", false},
        {false, KEY_ENTER, ">1.Включить", true},
        // Cancel changes nothing anywhere.
        {true, KEY_CANCEL, ">1.Отключить", true},
        {false, KEY_CANCEL, ">1.Включить", false},
    };
    for (const Case& c : cases) {
        store(c.before);
        Menu& m = make();
        // The copies start out wrong: the database's value is the one shown.
        m.config.FREE_PRICE_SALE = !c.before;
        m.editConfig.FREE_PRICE_SALE = !c.before;
        press(c.key);
        withClock([&] { m.setFreePriceSale(); });
        EXPECT_EQ(std::vector<std::string>{c.row}, ListRows(TakeEvents(*m.testApi))) << c.row;
        EXPECT_EQ(c.after, stored()) << c.row;
        EXPECT_EQ(c.after, m.config.FREE_PRICE_SALE) << c.row;
        EXPECT_EQ(c.after, m.editConfig.FREE_PRICE_SALE) << c.row;
    }
}

TEST_F(FreePriceTest, NoticeWaitsForAKeyWhileTheModeIsOn)
{
    Menu& m = make();
    m.updateStatusBarName("");  // no title left by an earlier screen of this process
    auto done = std::async(std::launch::async, [&] { m.freePriceWarning(); });
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "запрещен"));
    for (int i = 0; i < 100; ++i)  // a second of the platform clock
        Platform_TicksAdvance(1);
    EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(50)));
    press(KEY_CANCEL);
    for (int i = 0; i < 400 && done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++i)
        Platform_TicksAdvance(1);
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(1)));
    EXPECT_TRUE(Contains(TakeEvents(*m.testApi), kNotice));
    ExpectGoldenScreen("free_price_notice");
    EXPECT_TRUE(m.config.FREE_PRICE_SALE);
}

TEST_F(FreePriceTest, SwitchedOffTheNextStartShowsNoNotice)
{
    {
        Menu& m = make();
        press(KEY_ENTER);
        withClock([&] { m.setFreePriceSale(); });
    }
    Menu& m = make();
    m.config.FREE_PRICE_SALE = true;
    withClock([&] { m.freePriceWarning(); });
    EXPECT_TRUE(TakeEvents(*m.testApi).empty());
    EXPECT_FALSE(m.config.FREE_PRICE_SALE);
}
