// Excise alcohol sold on a running Varno: the vodka entered through the sale
// screen by its code, its excise mark handed over by the test server's
// "SCANNER" task, paid in cash with keys from the keyboard stand-in; utmsim
// on 127.0.0.1 is probed and takes the cheque before fnsim holds the receipt.
#include "varno_excise_fixture.h"

using namespace excise;

class VarnoUtmSale : public VarnoExcise {
protected:
    void startInSale()
    {
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        prepareExciseStores();
        startVarno();
        loginIntoSale();
    }
};

TEST_F(VarnoUtmSale, AVodkaPaidInCashReachesTheModuleBeforeTheStorage)
{
    startInSale();
    size_t mark = events().size();
    ASSERT_TRUE(scan(kVodka, "акцизную марку")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "\"Отсканируйте\",\"акцизную марку\",\"Данный алкоголь является\","
                                      "\"подакцизным\",\"товаром\""))
        << events().substr(mark);
    ASSERT_TRUE(scan(AlcoholMark('A'), "Проверьте паспорт")) << diagnostics();
    ASSERT_TRUE(pressUntil("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_TRUE(utmRequests().empty()) << "nothing goes to the module before the payment";

    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressUntil("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "receipt_send_rf send UTM(EGAIS) cheque ...", 1000));
    const std::vector<std::string> requests = utmRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0u, requests[0].rfind("GET / ", 0)) << requests[0];
    EXPECT_EQ(0u, requests[1].rfind("POST /xml ", 0)) << requests[1];
    const uint32_t fd = static_cast<uint32_t>(std::stoul(SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;")));
    // The cheque bears the number of the receipt, one bottle, accepted; the
    // name and address are those the running register took from the core's
    // registration into its configuration.
    const std::string list = utmCheques();
    EXPECT_EQ(0u, list.rfind(std::to_string(fd) + " 1 accepted ", 0)) << list;
    for (const std::string& text :
         {std::string("inn=\"") + kInn + "\"", std::string("kpp=\"") + kKpp + "\"", std::string("name=\"НАЗВАНИЕ ПОЛЬЗОВАТЕЛЯ\""),
          std::string("address=\"АДРЕС ПОЛЬЗОВАТЕЛЯ\""), std::string("kassa=\"") + fiscal::kFnNumber + "\"",
          std::string("number=\"") + std::to_string(fd) + "\"", std::string("price=\"500.00\""),
          "barcode=\"" + AlcoholMark('A') + "\"", std::string("ean=\"") + kVodka + "\"",
          std::string("shift=\"1\"")})
        EXPECT_NE(std::string::npos, requests[1].find(text)) << text;
    varno_.kill();
    stopCore();
    uint16_t type = 0;
    archived(fd, &type);
    EXPECT_EQ(3u, type) << "fnsim holds the receipt";
}
