// The first sale of a running Varno: a registered register with its shift
// open, the goods store made through the goods code, the login straight into
// the sale screen, a free-price position and a found good, the cash payment;
// then what the storage, the paper, the receipt store, LAST_FD, the counters
// and the events hold. Keys come from the keyboard stand-in, screens from the
// test server's events (a vtclient records them from the start).
#include "EncodeConvertor.h"
#include "drawer/drawer_api.h"
#include "fiscal_fixture.h"
#include "goods_new.h"
#include "constants.h"
#include "sqlWrapper.h"
#include "sqlite_rows.h"
#include "users.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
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
        // The customer display is on its line before Varno opens it.
        ASSERT_TRUE(dispsim_.start("dispsim", {"--root", root_.path(), "--screen", root_.at("/buyer.txt")},
                                   root_.path(), {{"REGISTER_ROOT", root_.path()}}, root_.at("/dispsim.out")));
        for (int i = 0; i < 500 && !std::filesystem::exists(root_.at("/sys/class/tty/ttyACM0/device/uevent")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    void TearDown() override
    {
        varno_.kill();
        recorder_.stop();
        dispsim_.stop();
    }
    // The free-price sale switched on and one good of 35.50 at VAT 20 %.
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
        good.price = 3550;
        good.nds = TAX_VAT20;
        good.rem_id = "bread-1";
        ASSERT_EQ(0, goods.addGood(&good));
    }
    void startVarno(const std::string& killAt = "")
    {
        conn_.close();  // the core serves one client: Varno
        auto e = env();
        if (!killAt.empty())
            e["VARNO_KILL_AT"] = killAt;
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        e["REGISTER_TICKS"] = "jump";
        ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, e));
        startRecorder();
    }
    void startRecorder()
    {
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
    // Until the log holds `text` `n` times (60 s at most).
    bool waitLogCount(const std::string& text, size_t n)
    {
        for (int i = 0; i < 3000; ++i) {
            const std::string log = VarnoLog(root_);
            size_t count = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++count;
            if (count >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void loginIntoSale(const std::string& restored = "restorePurchaseBackup: no purchase backup", size_t start = 1)
    {
        ASSERT_TRUE(waitLogCount("thread update_statusbar_ started", start)) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "отсутствует")) << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "INPUT_PASSWORD")) << diagnostics();
        for (char digit : Users::getDefaultCashier().password)
            press(std::string("KEY_") + digit);
        ASSERT_TRUE(WaitForVarnoLog(root_, restored)) << diagnostics();
    }
    // Typed one key at a time, each seen in the entry before the next.
    void typeSum(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const auto& k : keys)
            ASSERT_TRUE(pressUntil(k.first, "\"inputValue\":\"" + k.second + "\"")) << k.first << diagnostics();
    }
    std::string receiptsDb() const { return root_.at("/Varno/receiptsDb.db"); }
    // Every page printsim has finished, in order.
    std::string pages() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(root_.at("/paper")))
            for (const auto& e : std::filesystem::directory_iterator(root_.at("/paper")))
                if (e.path().extension() == ".txt")
                    names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& n : names)
            all += ReadWholeFile(n);
        return all;
    }
    std::string buyerScreen(const std::string& want)
    {
        std::string got;
        for (int i = 0; i < 300; ++i) {
            got = ReadWholeFile(root_.at("/buyer.txt"));
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }
    // The payment list, the cash entry and the sum, the change screen.
    void payCash(const std::string& openWith, const std::vector<std::string>& sum)
    {
        ASSERT_TRUE(pressUntil(openWith, openWith == "KEY_ENTER" ? "1. Наличными" : "\"INPUT")) << diagnostics();
        if (openWith == "KEY_ENTER") {
            ASSERT_TRUE(pressUntil("KEY_1", "\"INPUT")) << diagnostics();
        }
        std::string typed;
        for (const std::string& k : sum) {
            typed += k.substr(4);
            ASSERT_TRUE(pressUntil(k, "\"inputValue\":\"" + typed + "\"")) << k << diagnostics();
        }
    }
    // A free-price line of 150,00 and the good found by its typed code.
    void addTwoLines()
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}, {"KEY_COMMA", "150,"}, {"KEY_0", "150,0"},
                 {"KEY_0", "150,00"}});
        ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
        typeCode(kBarcode);
        ASSERT_TRUE(pressUntil("KEY_GOODS", "Bread")) << diagnostics();
    }
    void typeCode(const std::string& digits)
    {
        std::string code;
        for (char d : digits) {
            code += d;
            typeSum({{std::string("KEY_") + d, code}});
        }
    }
    std::string counters(const std::string& columns) const
    {
        return SqliteRows(root_.at("/Varno/countersDb.db"), "SELECT " + columns + " FROM COUNTERS;");
    }

    // Hands one code over through the test server's "SCANNER" task and
    // waits until the events grow with `expect`. The server takes one client:
    // the recorder makes way and the task's own client records meanwhile;
    // the runner's pause after the task ends with a jump of the clock.
    bool scan(const std::string& code, const std::string& expect)
    {
        const nlohmann::json request = {
            {"tasks", {{{"command", "SCANNER"}, {"task_id", 1}, {"data", {{"code", code}}}}}}};
        const size_t mark = events().size();
        recorder_.stop();
        ChildProcess client;
        EXPECT_TRUE(client.start("vtclient",
                                 {"--port", std::to_string(testPort_), "--events-port", std::to_string(eventsPort_),
                                  "--timeout", "20", "--events", eventsFile(), "-e", request.dump()},
                                 root_.path(), {}, root_.at("/scan.out")));
        bool came = false;
        for (int i = 0; i < 500 && !came; ++i) {
            came = events().find(expect, mark) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        JumpClock(root_, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.stop();
        startRecorder();
        return came;
    }

    ChildProcess dispsim_;
    ChildProcess printsim_;
    ChildProcess recorder_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};

}  // namespace

namespace {

// The first `part` at or after `from`; none when `from` is none.
size_t FindFrom(const std::string& all, const std::string& part, size_t from)
{
    return from == std::string::npos ? std::string::npos : all.find(part, from);
}

uint32_t SignOf(const std::vector<fiscal::Tlv>& tlvs)
{
    const fiscal::Tlv* t = fiscal::Find(tlvs, 1077);
    if (!t || t->value.size() < 6)
        return 0;
    const auto& v = t->value;
    return static_cast<uint32_t>(v[2]) << 24 | static_cast<uint32_t>(v[3]) << 16 | static_cast<uint32_t>(v[4]) << 8 | v[5];
}

}  // namespace

TEST_F(VarnoSale, FirstLoginSellsAFreePriceLineAndAFoundGoodForCash)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores();
    startVarno();
    loginIntoSale();
    addTwoLines();
    const size_t found = events().rfind("salesListScreen");
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    // The change screen goes with a key; the next receipt starts empty.
    ASSERT_TRUE(pressUntil("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();

    const std::string all = events();
    const size_t payment = FindFrom(all, "1. Наличными", found);
    const size_t farewell = FindFrom(all, "Отдайте", payment);
    EXPECT_NE(std::string::npos, FindFrom(all, "покупателю", farewell)) << all.substr(found);
    EXPECT_NE(std::string::npos, FindFrom(all, "чек и сдачу", farewell));
    EXPECT_EQ(std::string::npos, FindFrom(all, "salesListScreen", farewell)) << "the next receipt is empty";
    const std::string thanks = std::string(6, ' ') + toCp866("Спасибо") + std::string(7, ' ') + "\n" +
                               std::string(4, ' ') + toCp866("за покупку!") + std::string(5, ' ') + "\n";
    EXPECT_EQ(thanks, buyerScreen(thanks));

    // The receipt store: the receipt with its numbers, no backup.
    const std::string rows = SqliteRows(receiptsDb(), "SELECT FD_NUMBER, FPD_NUMBER, IS_BACKUP FROM RECEIPTS;");
    ASSERT_EQ(1u, std::count(rows.begin(), rows.end(), '\n')) << rows;
    EXPECT_EQ("0", rows.substr(rows.rfind('|') + 1, 1)) << rows;
    const uint32_t fd = static_cast<uint32_t>(std::stoul(rows.substr(0, rows.find('|'))));
    const uint32_t fpd = static_cast<uint32_t>(std::stoul(rows.substr(rows.find('|') + 1)));
    EXPECT_GT(fd, 1u);
    EXPECT_EQ(std::to_string(fd) + "\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"));
    // The counters: one cash sale of 185,50.
    EXPECT_EQ("18550|1|18550|1\n", counters("ADVENT, ADVENT_CNT, CASH, CASH_CNT"));
    EXPECT_EQ("1\n", root_.readFile(DRAWER_OPENINGS_PATH));

    // The paper: both lines, the total, the cash payment and the change.
    const std::string page = pages();
    for (const char* text : {"Bread", "Товар", "150.00", "35.50", "ИТОГ", "185.50", "НАЛИЧНЫМИ", "200.00", "СДАЧА", "14.50"})
        EXPECT_NE(std::string::npos, page.find(text)) << text << "\n" << page;

    // The storage holds the receipt with both positions, their VAT and the cash.
    varno_.kill();
    stopCore();
    EXPECT_EQ(fd, lastFd());
    const std::vector<fiscal::Tlv> tlvs = archived(fd);
    EXPECT_EQ(fpd, SignOf(tlvs));
    EXPECT_NE(0u, fpd);
    const fiscal::Tlv* cash = fiscal::Find(tlvs, 1031);
    ASSERT_NE(nullptr, cash);
    EXPECT_EQ(18550u, fiscal::Le(cash->value));
    std::vector<uint64_t> rates;
    for (const fiscal::Tlv& t : tlvs)
        if (t.tag == 1059) {
            const std::vector<fiscal::Tlv> inner = fiscal::Parse(t.value);
            const fiscal::Tlv* rate = fiscal::Find(inner, 1199);
            rates.push_back(rate ? fiscal::Le(rate->value) : 0);
        }
    // The free-price line at the configured kind, the bread at 20 %.
    EXPECT_EQ((std::vector<uint64_t>{6, 1}), rates);
    ASSERT_NE(nullptr, fiscal::Find(tlvs, 1102));
    EXPECT_EQ(592u, fiscal::Le(fiscal::Find(tlvs, 1102)->value));  // 20/120 of 35,50
    ASSERT_NE(nullptr, fiscal::Find(tlvs, 1105));
    EXPECT_EQ(15000u, fiscal::Le(fiscal::Find(tlvs, 1105)->value));
    // The test server's last purchase is not read here: its GET_LAST_PURCHASE
    // task is not run by the runner yet (answered "ERROR"); the queue's own
    // tests read it from the object.
}

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The module refuses every closing of a receipt.
class VarnoSaleRefused : public VarnoSale {
protected:
    std::vector<std::string> fnArgs() const override { return {"--error", "0x16:0x02:-1:50"}; }
};

}  // namespace

TEST_F(VarnoSaleRefused, BadInputAddsNothingAndARefusedClosingKeepsTheReceipt)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStores();
    startVarno();
    loginIntoSale();
    const std::string notFound = "Товар не найден!";

    // A code no good has, typed; then two scanned codes no good can have.
    typeCode("999");
    ASSERT_TRUE(pressUntil("KEY_GOODS", notFound)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    for (const std::string& code : {std::string(5000, '7'), std::string("\x01\x02\x7f") + std::string(20, '\x1d')}) {
        ASSERT_TRUE(scan(code, notFound)) << code.size() << diagnostics();
        ASSERT_TRUE(pressUntil("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    }
    EXPECT_EQ(3u, Count(events(), notFound));
    EXPECT_EQ(std::string::npos, events().find("salesListScreen")) << "nothing was added";

    // Nine rouble digits take no comma; the entry holds 13 characters.
    typeSum({{"KEY_1", "1"}, {"KEY_2", "12"}, {"KEY_3", "123"}, {"KEY_4", "1234"}, {"KEY_5", "12345"},
             {"KEY_6", "123456"}, {"KEY_7", "1234567"}, {"KEY_8", "12345678"}, {"KEY_9", "123456789"}});
    press("KEY_COMMA");
    typeSum({{"KEY_1", "1234567891"}, {"KEY_2", "12345678912"}, {"KEY_3", "123456789123"},
             {"KEY_4", "1234567891234"}});
    press("KEY_5");
    // Enter takes no such sum; Delete empties the entry again.
    press("KEY_ENTER");
    for (int i = 0; i < 12; ++i)
        press("KEY_DELETE");
    ASSERT_TRUE(pressUntil("KEY_DELETE", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    const std::string typed = events();
    EXPECT_EQ(std::string::npos, typed.find("\"inputValue\":\"123456789,")) << "no comma after nine digits";
    EXPECT_EQ(std::string::npos, typed.find("\"inputValue\":\"12345678912345\"")) << "no 14th character";
    EXPECT_EQ(std::string::npos, typed.find("salesListScreen")) << "no sum was added";

    // A line paid in cash whose closing the module refuses: the failure, then
    // Cancel; the receipt stays on the screen, nothing stored or counted.
    typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0"});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "выполнения", 20)) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_CANCEL", "salesListScreen")) << diagnostics();
    const std::string after = events();
    EXPECT_EQ(std::string::npos, after.find("Отдайте")) << "no change screen";
    EXPECT_TRUE(WaitForVarnoLog(root_, "fiscalization given up", 10000)) << diagnostics();
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    EXPECT_EQ("0|0\n", counters("ADVENT, CASH_CNT"));
    EXPECT_FALSE(std::filesystem::exists(root_.at(DRAWER_OPENINGS_PATH)));
    EXPECT_EQ(-1, varno_.exitCode(0));
    varno_.kill();
    stopCore();
    EXPECT_EQ(2u, lastFd()) << "the registration and the shift's opening only";
}

namespace {

// Where the power goes during the fiscalization of a paid receipt, and
// whether the storage holds the receipt by then.
struct CutCase {
    const char* point;
    bool fiscalized;
};

class VarnoPowerCut : public VarnoSale, public ::testing::WithParamInterface<CutCase> {};

}  // namespace

TEST_P(VarnoPowerCut, TheReceiptIsInTheStorageOnceAndReachesTheStore)
{
    const CutCase& c = GetParam();
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStores();
    startVarno(c.point);
    loginIntoSale();
    typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    press("KEY_ENTER");
    ASSERT_EQ(128 + SIGKILL, varno_.exitCode(20000)) << diagnostics();
    recorder_.stop();
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE IS_BACKUP = 1;"));

    startVarno();
    if (c.fiscalized) {
        loginIntoSale("restorePurchaseBackup fiscalized as 3, saved", 2);
    } else {
        // Not in the storage: offered again, Enter prints it.
        loginIntoSale("restorePurchaseBackup backup found", 2);
        bool offered = false;
        for (int i = 0; i < 500 && !offered; ++i) {
            offered = events().find("Чек не напечатан") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(offered) << diagnostics();
        press("KEY_ENTER");
    }
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    EXPECT_EQ("3|0\n", SqliteRows(receiptsDb(), "SELECT FD_NUMBER, IS_BACKUP FROM RECEIPTS;"));
    const std::string sign = SqliteRows(receiptsDb(), "SELECT FPD_NUMBER FROM RECEIPTS;");
    EXPECT_EQ("3\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"));
    EXPECT_EQ("15000|1\n", counters("CASH, CASH_CNT")) << "counted once";
    varno_.kill();
    stopCore();
    EXPECT_EQ(3u, lastFd()) << "one receipt after the shift's opening";
    // The sign read back (or given by the closing) is the storage's own.
    EXPECT_EQ(std::to_string(SignOf(archived(3))) + "\n", sign);
}

INSTANTIATE_TEST_SUITE_P(Points, VarnoPowerCut,
                         ::testing::Values(CutCase{"backup", false}, CutCase{"closed", true},
                                           CutCase{"lastfd", true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.point); });
