// Excise alcohol sold on a running Varno: the vodka entered through the sale
// screen by its code, its excise mark handed over by the test server's
// "SCANNER" task, paid in cash with keys from the keyboard stand-in; utmsim
// on 127.0.0.1 is probed and takes the cheque before fnsim holds the receipt.
#include "convert.h"
#include "varno_excise_fixture.h"

#include <chrono>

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
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    EXPECT_TRUE(utmRequests().empty()) << "nothing goes to the module before the payment";

    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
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

// A paid vodka receipt and, with PRINT_EGAIS, the slip: the module's URL and
// its signature in groups of four on printsim's page, the URL as a QR code
// that reads back from the picture. A refund of the vodka then tells the
// module of negative prices.
TEST_F(VarnoUtmSale, TheSlipCarriesTheModulesAnswerAndARefundIsNegative)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareExciseStores();
    SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET PRINT_EGAIS=1;");
    startVarno();
    loginIntoSale();
    enterVodka(AlcoholMark('A'));
    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_EQ(1u, utmParts().size());
    const std::string sale = utmParts()[0];
    const std::string number = xmlAttribute(sale, "number");
    const std::string url = "https://check.utmsim.test/?id=" + std::string(fiscal::kFnNumber) +
                            "&dt=" + xmlAttribute(sale, "datetime") + "&cn=" + number;
    const std::string list = utmCheques();
    ASSERT_EQ(0u, list.rfind(number + " 1 accepted ", 0)) << list;
    const std::string sign = list.substr(list.rfind(' ') + 1, list.find('\n') - list.rfind(' ') - 1);
    ASSERT_GE(sign.size(), 12u) << list;
    // The refund: from the sale screen to the main menu and the refund item.
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu({"Расход и Возврат", "Возврат", "Возврат прихода"})) << menuTrail_ << diagnostics();
    enterVodka(AlcoholMark('A'));
    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", "500")) << diagnostics();
    const size_t refunded = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION", 20)) << diagnostics();
    ASSERT_TRUE(waitLogCount("Save receipts in data base OK!", 2)) << events().substr(refunded);
    const std::vector<std::string> parts = utmParts();
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(std::to_string(std::stoull(number) + 1), xmlAttribute(parts[1], "number"));
    EXPECT_EQ("-500.00", xmlAttribute(parts[1], "price")) << parts[1];
    // The slip on printsim's pages (the refund's receipt has ended its
    // page): the signature in groups of four, the URL, and the URL as a QR
    // code read back from the pictures.
    const std::string groups = sign.substr(0, 4) + " " + sign.substr(4, 4) + " " + sign.substr(8, 4);
    std::string paper;
    // Polls the paper: printsim finishes its pages in another process.
    for (int i = 0; i < 500 && paper.find(groups) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        paper = pages();
    }
    EXPECT_NE(std::string::npos, paper.find(groups)) << sign << "\n" << paper;
    EXPECT_NE(std::string::npos, paper.find(url.substr(0, 30))) << paper;
    std::string read;
    // Polls the pictures: the QR code goes after the slip's cut, on the page
    // the refund's receipt ends, which printsim finishes in its own time.
    for (int i = 0; i < 250 && read.find(url) == std::string::npos; ++i) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        read.clear();
        for (const std::string& png : pageFiles(".png"))
            read += Convert::execArgv({"zbarimg", "--quiet", "--raw", png});
    }
    EXPECT_NE(std::string::npos, read.find(url)) << read << pageFiles(".png").size();
    varno_.kill();
    stopCore();
    EXPECT_EQ(std::stoull(number) + 1, lastFd());
}

// A module that answers status 500 but signs the cheque has taken it.
TEST_F(VarnoUtmSale, AnAnswerOfStatus500WithASignatureIsAccepted)
{
    startUtm("status500");
    startInSale();
    enterVodka(AlcoholMark('A'));
    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    const std::string number = xmlAttribute(utmParts().at(0), "number");
    EXPECT_EQ(0u, utmCheques().rfind(number + " 1 accepted ", 0)) << utmCheques();
    varno_.kill();
    stopCore();
    EXPECT_EQ(std::stoull(number), lastFd());
}

// The module stopped: the payment asks whether to try again. Ten seconds of
// platform clock end it with nothing paid; Enter once the module is back
// goes on to the payment.
TEST_F(VarnoUtmSale, AModuleThatCannotBeReachedHoldsThePaymentUntilItIsBack)
{
    startInSale();
    enterVodka(AlcoholMark('A'));
    stopUtm();
    const std::string retry = "Повторить тест соединения?";
    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", retry, 3 * kUtmTimeout + 5)) << diagnostics();
    // The question gives up after ten seconds counted in the keypad's 50-ms
    // polls: jumps of the ticks end the poll under way, one each, so the
    // wait passes in far less than its ten seconds.
    const size_t mark = events().size();
    const bool back = DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "salesListScreen"); }, 20);
    EXPECT_TRUE(back) << events().substr(mark);
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));

    ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", retry, 3 * kUtmTimeout + 5)) << diagnostics();
    startUtm();
    ASSERT_TRUE(pressFor("KEY_ENTER", "\"INPUT", 3 * kUtmTimeout + 5)) << diagnostics();
    typeSum({{"KEY_5", "5"}, {"KEY_0", "50"}, {"KEY_0", "500"}});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_EQ(1u, utmParts().size());
    const std::string number = xmlAttribute(utmParts()[0], "number");
    EXPECT_EQ(0u, utmCheques().rfind(number + " 1 accepted ", 0)) << utmCheques();
    varno_.kill();
    stopCore();
    EXPECT_EQ(std::stoull(number), lastFd());
    EXPECT_EQ(3u, lastFd()) << "the registration, the shift's opening and this receipt";
}

// A bottle whose data the module cannot take (a capacity of 0) is refused
// at the mark and adds nothing.
TEST_F(VarnoUtmSale, ABottleWithoutItsCapacityIsRefused)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareExciseStores();
    Goods_new goods;
    addGood(goods, "Водка без объёма", "4601234567800", "128", 50000, false, true, "200", 0, 40);
    startVarno();
    loginIntoSale();
    ASSERT_TRUE(scanCode("4601234567800", "акцизную марку")) << diagnostics();
    ASSERT_TRUE(scanCode(AlcoholMark('A'), "\"Данных об\",\"алкоголе\",\"не достаточно!\"")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    EXPECT_TRUE(saleLines().empty());
    // The same mark on the vodka is taken: nothing of it was held.
    enterVodka(AlcoholMark('A'));
    EXPECT_EQ(1u, saleLines().size());
}

// The first closing of a receipt is refused by fnsim.
class VarnoUtmRefusedClose : public VarnoUtmSale {
protected:
    std::vector<std::string> fnArgs() const override { return {"--error", "0x16:0x02"}; }
    // A vodka paid in cash up to the refused closing's error.
    void toRefusedClosing()
    {
        startInSale();
        enterVodka(AlcoholMark('A'));
        payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
        const size_t messages = coreMessages();
        ASSERT_TRUE(pressFor("KEY_ENTER", "\"Ошибка\",\"выполнения\",\"операции\"", 20)) << diagnostics();
        // The storage's refusal is also told over the screen: keys wait for it.
        ASSERT_TRUE(passCoreMessage(messages)) << diagnostics();
    }
};

// The cashier gives up.
TEST_F(VarnoUtmRefusedClose, AClosingGivenUpSendsTheCounterpart)
{
    ASSERT_NO_FATAL_FAILURE(toRefusedClosing());
    ASSERT_TRUE(pressFor("KEY_CANCEL", "salesListScreen", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "fiscalization given up", 10000)) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "cancel UTM(EGAIS) cheque ...", 1000));
    const std::vector<std::string> parts = utmParts();
    ASSERT_EQ(2u, parts.size());
    const uint64_t number = std::stoull(xmlAttribute(parts[0], "number"));
    EXPECT_EQ("500.00", xmlAttribute(parts[0], "price"));
    EXPECT_EQ(std::to_string(number + 1000000), xmlAttribute(parts[1], "number"));
    EXPECT_EQ("-500.00", xmlAttribute(parts[1], "price")) << parts[1];
    const std::string list = utmCheques();
    EXPECT_NE(std::string::npos, list.find(std::to_string(number) + " 1 cancelled ")) << list;
    EXPECT_NE(std::string::npos, list.find(std::to_string(number + 1000000) + " 1 accepted ")) << list;
    // The receipt stays; nothing is stored or in fnsim.
    EXPECT_EQ(1u, saleLines().size());
    EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    varno_.kill();
    stopCore();
    EXPECT_EQ(number - 1, lastFd());
}

TEST_F(VarnoUtmRefusedClose, AClosingRetriedSendsNoCounterpart)
{
    ASSERT_NO_FATAL_FAILURE(toRefusedClosing());
    // Enter closes it again, and fnsim takes it this time.
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    const std::vector<std::string> parts = utmParts();
    ASSERT_EQ(1u, parts.size()) << "no counterpart";
    const std::string number = xmlAttribute(parts[0], "number");
    EXPECT_EQ("500.00", xmlAttribute(parts[0], "price"));
    EXPECT_EQ(0u, utmCheques().rfind(number + " 1 accepted ", 0)) << utmCheques();
    EXPECT_EQ(std::string::npos, utmCheques().find("cancelled")) << utmCheques();
    // The log is written in order: past the saved receipt, no counterpart.
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("cancel UTM(EGAIS) cheque ..."));
    varno_.kill();
    stopCore();
    EXPECT_EQ(std::stoull(number), lastFd());
}
