// The runner's commands reaching a menu's own objects: the catalogue, the
// current receipt, the configuration, the cloud client's sniffer and hub
// routing, the poll period, the loader and the clock.
#include "test_menu_fixture.h"
#include "varno_test_runner.h"

#include <nlohmann/json.hpp>

namespace {

// These tests send JSON commands through the runner that a real Menu builds for itself, so the
// answers come from the Menu's own catalogue, receipt, settings and cloud client. Each test fills
// those objects first, sends its commands as one request, and reads the answers by position, in
// the order of the commands. The log level and the sniffer switch are shared by the whole process,
// so the tests put them back before the assertions that could end them early.
class MenuTestServicesTest : public MenuTest {
protected:
    // The answer's tasks to one request run through the menu's runner.
    nlohmann::json run(Menu& m, const std::string& tasks)
    {
        // The request takes the server's own path: the packet is parsed into tasks, the runner
        // fills in their results, and answer_create turns them into text. The runner is made anew
        // for each request.
        m.testApi->packet = "{\"tasks\": [" + tasks + "]}";
        EXPECT_EQ(0, m.testApi->parse());
        VarnoTestRunner runner = m.testRunner();
        uint16_t code = VARNO_TEST_API::ACTIONS_CODE;
        runner.VarnoTestAction(code);
        return nlohmann::json::parse(m.testApi->answer_create()).at("tasks");
    }
    // The catalogue with one good, its barcode 4600000000017.
    static void addBread(Menu& m)
    {
        // An ASSERT in this helper leaves only the helper, so callers check HasFatalFailure()
        // before they go on.
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        GoodsStructure_new good;
        good.name = "Bread";
        good.barcode = "4600000000017";
        good.price = 3550;
        ASSERT_EQ(0, m.goodsNew->addGood(&good));
    }
};

TEST_F(MenuTestServicesTest, CommandsReadAndSetTheMenusObjects)
{
    Menu& m = make();
    // The configuration query refreshes the core's state first.
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    linkToFakeCore(m, fake);
    addBread(m);
    ASSERT_FALSE(HasFatalFailure());
    Position_new line;
    line.pos_num = 1;
    line.goods_name = "Milk";
    line.quantity = 2000;
    m.receipt.positions = {line};
    m.config.IS_2G_UP = true;
    m.config.CLOUD_GOODS = false;
    m.config.NET_PASS = "secret";
    // exchange turns the sniffer on and keeps the former setting, which is put back after the run.
    const bool sniffing = HttpsExchange::jsonSnifferEnable.exchange(true);
    m.cloud->snifferDataIns("https://cabinet.test/poll", {"{\"a\": 1}", "{\"b\": 2}"});

    // Some commands come in pairs to show what the first one leaves behind: the second
    // JSON_SNIFFER finds nothing, and the refused poll time of 0 follows an accepted 5.
    const nlohmann::json t = run(m, R"({"command": "SEARCH_GOODS", "code": "4600000000017"},
        {"command": "SEARCH_GOODS", "code": "4600000000024"},
        {"command": "SEARCH_POSITION", "pos_num": 1},
        {"command": "SEARCH_POSITION", "pos_num": 2},
        {"command": "CFG_GET", "cfg_data": {"fields": ["IS_2G_UP", "CLOUD_GOODS", "NET_PASS"]}},
        {"command": "JSON_SNIFFER"}, {"command": "JSON_SNIFFER"},
        {"command": "SET_POLL_TIME", "poll_time": 5}, {"command": "SET_POLL_TIME", "poll_time": 0},
        {"command": "HUB_MODE_ON", "url": "http://127.0.0.1:9/hub/"},
        {"command": "LOADER_STATUS"}, {"command": "GET_CUR_DATE"}, {"command": "KEYPAD_MODE"})");
    HttpsExchange::jsonSnifferEnable = sniffing;
    // The timeouts are process-wide too and are set again for the tests that follow.
    libSetTimeouts(3000, 30000);
    ASSERT_EQ(13u, t.size());
    EXPECT_EQ("Bread", t[0].at("GoodsData").at("goods_name"));
    EXPECT_EQ("4600000000017", t[0].at("GoodsData").at("barcode"));
    EXPECT_EQ("ERROR", t[1].at("result"));
    EXPECT_EQ("Milk", t[2].at("PositionData").at("goods_name"));
    EXPECT_EQ(2000u, t[2].at("PositionData").at("quantity"));
    EXPECT_EQ("ERROR", t[3].at("result"));
    // Flags are answered as "1" and "0". NET_PASS holds "secret" but is answered as "null", so the
    // password does not leave the register.
    const nlohmann::json cfg = {{"IS_2G_UP", "1"}, {"CLOUD_GOODS", "0"}, {"NET_PASS", "null"}};
    EXPECT_EQ(cfg, t[4].at("cfg_data"));
    ASSERT_EQ(1u, t[5].at("sniffer_data").size());
    EXPECT_EQ("https://cabinet.test/poll", t[5].at("sniffer_data").at(0).at("url"));
    EXPECT_EQ(nlohmann::json::array(), t[6].at("sniffer_data")) << "taken once";
    EXPECT_EQ("OK", t[7].at("result"));
    EXPECT_EQ("ERROR", t[8].at("result"));
    EXPECT_EQ(5, m.pollPeriod) << "the refused period keeps the one before";
    EXPECT_EQ("OK", t[9].at("result"));
    EXPECT_EQ("OFF", t[10].at("loader_status"));
    EXPECT_FALSE(t[11].at("date").get<std::string>().empty());
    EXPECT_EQ(KEYPAD_MODE_FREE, t[12].at("keypad_mode"));
}

TEST_F(MenuTestServicesTest, AFoundGoodAndAFoundPositionAreDumpedToTheLogAtTheProgramsLevel)
{
    Menu& m = make();
    addBread(m);
    ASSERT_FALSE(HasFatalFailure());
    Position_new line;
    line.pos_num = 1;
    line.goods_name = "Milk";
    line.barcode = "4600000000024";
    m.receipt.positions = {line};
    // A level below debug: the dumps come all the same, the level stays.
    setLogLevel_c(LOGSTORE_ERROR);
    const nlohmann::json t = run(m, R"({"command": "SEARCH_GOODS", "code": "4600000000017"},
        {"command": "SEARCH_GOODS", "code": "4600000000031"}, {"command": "SEARCH_POSITION", "pos_num": 1},
        {"command": "SEARCH_POSITION", "pos_num": 2})");
    // The level is read before it is set back to debug, to show that the dumps did not change it.
    EXPECT_EQ(LOGSTORE_ERROR, getLogLevel_c());
    setLogLevel_c(LOGSTORE_DEBUG);
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ("OK", t[0].at("result"));
    EXPECT_EQ("OK", t[2].at("result"));
    const std::string log = logText();
    size_t dumps = 0;
    // A dump is counted where the eight letters before " #" are POSITION, so other number signs in
    // the log do not count. Four searches with two hits must give two.
    for (size_t at = log.find(" #"); at != std::string::npos; at = log.find(" #", at + 1))
        dumps += log.compare(at - 8, 8, "POSITION") == 0;
    EXPECT_EQ(2u, dumps) << log;  // the two found, not the two missing
    const size_t bread = log.find("4600000000017  ||");
    const size_t milk = log.find("Milk  ||");
    EXPECT_NE(std::string::npos, bread) << log;
    EXPECT_NE(std::string::npos, milk) << log;
    // The dumps follow the order of the commands, the good before the receipt line.
    EXPECT_LT(bread, milk);
    EXPECT_EQ(std::string::npos, log.find("GOODS FOR VARNO TEST API")) << "logged at the error level";
}

}  // namespace
