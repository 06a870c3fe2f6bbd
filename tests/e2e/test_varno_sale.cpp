// The first sale of a running Varno: a registered register with its shift
// open, the goods store made through the goods code, the login straight into
// the sale screen, a free-price position and a found good, the cash payment;
// then what the storage, the paper, the receipt store, LAST_FD, the counters
// and the events hold. Keys come from the keyboard stand-in, screens from the
// test server's events (a vtclient records them from the start).
#include "varno_sale_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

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
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    // The change screen goes with a key; the next receipt starts empty.
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();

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
    // The first receipt after the start holds the registration number the
    // start read from the core.
    EXPECT_EQ(std::string(fiscal::kRegNumber) + "\n", SqliteRows(receiptsDb(), "SELECT KKT_REG_NUM FROM RECEIPTS;"));
    EXPECT_EQ(std::to_string(fd) + "\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"));
    // The counters: one cash sale of 185,50.
    EXPECT_EQ("18550|1|18550|1\n", counters("ADVENT, ADVENT_CNT, CASH, CASH_CNT"));
    EXPECT_EQ("1\n", root_.readFile(DRAWER_OPENINGS_PATH));

    // The test server's last purchase, over TCP: a copy of the receipt.
    const std::string answer =
        ask({{"tasks", {{{"command", "GET_LAST_PURCHASE"}, {"task_id", 16}}}}});
    ASSERT_FALSE(answer.empty()) << ReadWholeFile(root_.at("/vtclient.out")) << diagnostics();
    const nlohmann::json task = nlohmann::json::parse(answer.substr(answer.find('{'))).at("tasks").at(0);
    EXPECT_EQ("OK", task.at("result"));
    const nlohmann::json& purchase = task.at("purchase");
    ASSERT_TRUE(purchase.is_object()) << answer;
    EXPECT_EQ("SALE", purchase.at("type"));
    EXPECT_EQ(fd, purchase.at("fd_number"));
    EXPECT_EQ(fpd, purchase.at("fpd_number"));
    EXPECT_EQ(18550u, purchase.at("total_sum_receipt"));
    EXPECT_EQ(1450u, purchase.at("delivery"));
    EXPECT_TRUE(purchase.at("isPaidCash"));
    ASSERT_EQ(2u, purchase.at("positions").size());
    EXPECT_EQ(15000u, purchase.at("positions").at(0).at("total_pos_sum"));
    EXPECT_EQ("Bread", purchase.at("positions").at(1).at("goods_name"));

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
    ASSERT_TRUE(pressFor("KEY_GOODS", notFound)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    for (const std::string& code : {std::string(5000, '7'), std::string("\x01\x02\x7f") + std::string(20, '\x1d')}) {
        ASSERT_TRUE(scan(code, notFound)) << code.size() << diagnostics();
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    }
    EXPECT_EQ(3u, Count(events(), notFound));
    EXPECT_EQ(std::string::npos, events().find("salesListScreen")) << "nothing was added";

    // Nine rouble digits take no comma; the entry holds 13 characters.
    typeSum({{"KEY_1", "1"}, {"KEY_2", "12"}, {"KEY_3", "123"}, {"KEY_4", "1234"}, {"KEY_5", "12345"},
             {"KEY_6", "123456"}, {"KEY_7", "1234567"}, {"KEY_8", "12345678"}, {"KEY_9", "123456789"}});
    ASSERT_TRUE(session_.pressTaken("KEY_COMMA")) << diagnostics();
    typeSum({{"KEY_1", "1234567891"}, {"KEY_2", "12345678912"}, {"KEY_3", "123456789123"},
             {"KEY_4", "1234567891234"}});
    ASSERT_TRUE(session_.pressTaken("KEY_5")) << diagnostics();
    // Enter takes no such sum; Delete empties the entry again.
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(session_.pressTaken("KEY_DELETE")) << i << diagnostics();
    ASSERT_TRUE(pressFor("KEY_DELETE", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    const std::string typed = events();
    EXPECT_EQ(std::string::npos, typed.find("\"inputValue\":\"123456789,")) << "no comma after nine digits";
    EXPECT_EQ(std::string::npos, typed.find("\"inputValue\":\"12345678912345\"")) << "no 14th character";
    EXPECT_EQ(std::string::npos, typed.find("salesListScreen")) << "no sum was added";

    // A line paid in cash whose closing the module refuses: the failure, then
    // Cancel; the receipt stays on the screen, nothing stored or counted.
    typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}});
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0"});
    const size_t messages = coreMessages();
    ASSERT_TRUE(pressFor("KEY_ENTER", "выполнения", 20)) << diagnostics();
    // The storage's refusal is also told over the screen: keys wait for it.
    ASSERT_TRUE(passCoreMessage(messages)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "salesListScreen")) << diagnostics();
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
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    press("KEY_ENTER");
    ASSERT_EQ(128 + SIGKILL, varno_.exitCode(20000)) << diagnostics();
    session_.stop();
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE IS_BACKUP = 1;"));

    startVarno();
    if (c.fiscalized) {
        loginIntoSale("restorePurchaseBackup fiscalized as 3, saved", 2);
    } else {
        // Not in the storage: offered again, Enter prints it.
        loginIntoSale("restorePurchaseBackup backup found", 2);
        ASSERT_TRUE(waitEvents(0, "Чек не напечатан", 10)) << diagnostics();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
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
                                           CutCase{"counted", true}, CutCase{"lastfd", true}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.point); });
