// The first sale of a running Varno: a registered register with its shift
// open, the goods store made through the goods code, the login straight into
// the sale screen, a free-price position and a found good, the cash payment;
// then what the storage, the paper, the receipt store, LAST_FD, the counters
// and the events hold. Keys come from the keyboard stand-in, screens from the
// test server's events (a vtclient records them from the start).
#include "fiscal_fixture.h"
#include "goods_new.h"
#include "constants.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "users.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace {

constexpr const char* kBarcode = "4600000000017";

class VarnoSale : public FiscalRegister {
protected:
    // Autonomous: the core closes a receipt without a place of settlement.
    uint8_t workModes() const override { return 0x02; }
    std::vector<std::string> coreArgs() const override { return {}; }
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    void TearDown() override
    {
        varno_.kill();
        recorder_.stop();
    }
    // The free-price sale switched on and one good of 50.00 at VAT 20 %.
    void prepareStores()
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.FREE_PRICE_SALE = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg));
        Goods_new goods;
        ASSERT_EQ(0, goods.makeGoodsDbReady());
        GoodsStructure_new good;
        good.name = "Bread";
        good.barcode = kBarcode;
        good.price = 5000;
        good.nds = TAX_VAT20;
        good.rem_id = "bread-1";
        ASSERT_EQ(0, goods.addGood(&good));
    }
    void startVarno()
    {
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        e["REGISTER_TICKS"] = "jump";
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        ASSERT_TRUE(recorder_.start("vtclient",
                                    {"--port", std::to_string(testPort_), "--events-port",
                                     std::to_string(eventsPort_), "--timeout", "120", "--events", eventsFile()},
                                    root_.path(), {}, root_.at("/vtclient.out")));
    }
    std::string eventsFile() const { return root_.at("/events.jsonl"); }
    std::string events() const { return ReadWholeFile(eventsFile()); }
    void press(const std::string& key)
    {
        std::string out;
        EXPECT_EQ(0, RunToEnd("keypress", {"--root", root_.path(), key}, root_.path(), {}, out)) << out;
    }
    // A key pressed while a screen is drawn but before its wait begins may
    // be dropped: the key is pressed again until the events grow past `mark`
    // with `text`.
    bool pressUntil(const std::string& key, const std::string& text, int seconds = 5)
    {
        const size_t mark = events().size();
        for (int attempt = 0; attempt < 5; ++attempt) {
            press(key);
            for (int i = 0; i < seconds * 50; ++i) {
                const std::string all = events();
                if (all.size() > mark && all.find(text, mark) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return false;
    }
    std::string diagnostics() const { return VarnoLog(root_) + ReadWholeFile(root_.at("/varno.out")); }
    // The first login, up to the sale screen that first_start opens.
    void loginIntoSale()
    {
        ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started")) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "отсутствует")) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
        for (char digit : Users::getDefaultCashier().password)
            press(std::string("KEY_") + digit);
        ASSERT_TRUE(WaitForVarnoLog(root_, "restorePurchaseBackup: no purchase backup")) << diagnostics();
    }
    // Typed one key at a time, each seen in the entry before the next.
    void typeSum(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const auto& k : keys)
            ASSERT_TRUE(pressUntil(k.first, "\"inputValue\":\"" + k.second + "\"")) << k.first << diagnostics();
    }
    std::string receiptsDb() const { return root_.at("/Varno/receiptsDb.db"); }

    ChildProcess printsim_;
    ChildProcess recorder_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};

}  // namespace

// Disabled: it does not pass yet. The free-price line comes and the good is
// found and added (log), but the list event after "Товары" is not seen in the
// recorded events; the steps after it are untried.
TEST_F(VarnoSale, DISABLED_FirstLoginSellsAFreePriceLineAndAFoundGoodForCash)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores();
    startVarno();
    loginIntoSale();

    typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}, {"KEY_COMMA", "150,"}, {"KEY_0", "150,0"},
             {"KEY_0", "150,00"}});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
    std::string code;
    for (const char* p = kBarcode; *p; ++p) {
        code += *p;
        typeSum({{std::string("KEY_") + *p, code}});
    }
    ASSERT_TRUE(pressUntil("KEY_GOODS", "salesListScreen")) << diagnostics();
    ASSERT_NE(std::string::npos, events().find("Bread")) << events().substr(events().size() > 4000 ? events().size() - 4000 : 0);
    ASSERT_TRUE(pressUntil("KEY_ENTER", "Способ расчёта:")) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_1", "INPUT")) << diagnostics();
    for (const char* k : {"KEY_2", "KEY_0", "KEY_0"})
        press(k);
    ASSERT_TRUE(pressUntil("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();

    const std::string all = events();
    EXPECT_NE(std::string::npos, all.find("Спасибо")) << all;
    EXPECT_NE(std::string::npos, all.find("за покупку!"));
    const size_t list = all.find("salesListScreen");
    const size_t payment = all.find("Способ расчёта:");
    const size_t farewell = all.find("Отдайте");
    EXPECT_LT(list, payment);
    EXPECT_LT(payment, farewell);

    // The receipt store: the receipt with its numbers, no backup.
    const std::string rows = SqliteRows(receiptsDb(), "SELECT FD_NUMBER, FPD_NUMBER, IS_BACKUP FROM RECEIPTS;");
    ASSERT_EQ(1u, std::count(rows.begin(), rows.end(), '\n')) << rows;
    EXPECT_EQ("0", rows.substr(rows.rfind('|') + 1, 1)) << rows;
    const uint32_t fd = static_cast<uint32_t>(std::stoul(rows.substr(0, rows.find('|'))));
    EXPECT_GT(fd, 1u);
    EXPECT_EQ(std::to_string(fd) + "\n",
              SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"));

    // The paper: both lines, the total, the cash payment.
    const std::string page = paper();
    EXPECT_NE(std::string::npos, page.find("НАЛИЧНЫМИ")) << page;
    EXPECT_NE(std::string::npos, page.find("Bread")) << page;
    EXPECT_NE(std::string::npos, page.find("200.00")) << page;

    // The storage holds the receipt with both positions and the cash.
    varno_.kill();
    stopCore();
    EXPECT_EQ(fd, lastFd());
    const std::vector<fiscal::Tlv> tlvs = archived(fd);
    const fiscal::Tlv* cash = fiscal::Find(tlvs, 1031);
    ASSERT_NE(nullptr, cash);
    EXPECT_EQ(20000u, fiscal::Le(cash->value));
    EXPECT_EQ(2, std::count_if(tlvs.begin(), tlvs.end(), [](const fiscal::Tlv& t) { return t.tag == 1059; }));
}
