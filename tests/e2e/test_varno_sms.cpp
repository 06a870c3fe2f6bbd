// The receipt by SMS from a running Varno: a cash sale with the buyer's
// telephone, given through the sale screen's "Меню" tree, reaches the SMS
// gateway simulator with the telephone and the text percent-encoded and the
// Host header; a gateway that never answers holds the sale only until its
// bound runs out on the jumped clock, and the sale screen comes back.
#include "smssim/server.h"
#include "varno_sale_fixture.h"

#include <algorithm>
#include <regex>

namespace {

class VarnoSms : public VarnoSale {
protected:
    // Receipts go by SMS only off the autonomous mode: the core needs the
    // place of settlement then.
    uint8_t workModes() const override { return 0; }
    // The gateway of the deployment's settings is the simulator.
    void gatewayFor(const smssim::Server& server) const
    {
        root_.writeFile("/Varno/deploy.conf",
                        "smsGatewayHost=127.0.0.1\nsmsGatewayPort=" + std::to_string(server.port()) + "\n");
    }
    // A free-price line of 15,00 and the buyer's telephone through the tree:
    // На чек > Отправить чек > Чек в СМС.
    void lineWithTelephone(const std::string& digits)
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_MENU", "На чек")) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_2", "Отправить чек")) << diagnostics();
        // The item's number as the list shows it ("N.Отправить чек").
        std::smatch m;
        const std::string all = events();
        const std::string tail = all.substr(all.rfind("listScreen"));
        ASSERT_TRUE(std::regex_search(tail, m, std::regex("\"([0-9])\\. ?Отправить чек\""))) << tail;
        ASSERT_TRUE(pressFor("KEY_" + m[1].str(), "Чек в СМС")) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_1", "\"inputValue\":\"+7\"")) << diagnostics();
        // Each digit redraws the entry (its text grouped for reading).
        for (char d : digits)
            ASSERT_TRUE(session_.pressInEntry(std::string("KEY_") + d, "inputScreen")) << d << diagnostics();
        ASSERT_TRUE(session_.pressInEntry("KEY_ENTER", "salesListScreen")) << diagnostics();
    }
};

}  // namespace

TEST_F(VarnoSms, ASaleWithATelephoneSendsTheReceiptAndASilentGatewayOnlyDelaysTheSale)
{
    smssim::Config config;
    config.host = "127.0.0.1";
    smssim::Server gateway(config);
    ASSERT_TRUE(gateway.Start()) << gateway.error();
    gatewayFor(gateway);
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    restartWithSettlementPlace();
    prepareStores();
    startVarno();
    loginIntoSale();
    if (HasFatalFailure())
        return;
    lineWithTelephone("9001234567");
    if (HasFatalFailure())
        return;
    payCash("KEY_ENTER", {"KEY_2", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Net::sendSMSreq result 0")) << diagnostics();
    const auto messages = gateway.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("+79001234567", messages[0].phones);
    EXPECT_EQ("127.0.0.1", messages[0].host);
    EXPECT_EQ("trebolk", messages[0].login);
    EXPECT_NE(std::string::npos, messages[0].text.find("15.00")) << messages[0].text;
    // Three parts: every space of the text went percent-encoded.
    const std::string& line = messages[0].requestLine;
    EXPECT_EQ(2, std::count(line.begin(), line.end(), ' ')) << line;
    EXPECT_NE(std::string::npos, line.find("&phones=%2B79001234567&mes=")) << line;
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("vanoq482")) << "the password is never logged";
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();

    // A gateway that takes the request and never answers.
    smssim::Config silentConfig;
    silentConfig.host = "";
    silentConfig.mode = smssim::Mode::Silent;
    smssim::Server silent(silentConfig);
    ASSERT_TRUE(silent.Start()) << silent.error();
    gatewayFor(silent);
    lineWithTelephone("9001234568");
    if (HasFatalFailure())
        return;
    payCash("KEY_ENTER", {"KEY_2", "KEY_0"});
    // Screens after the payment's Enter only: a screen drawn again later
    // (the payment list among them) must not hide the change screen.
    const size_t paid = events().size();
    press("KEY_ENTER");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return silent.messages().size() == 1; })) << diagnostics();
    // The gateway holds the request: the clock goes on in steps of 5 s (the
    // exchange's bound is 30 s), few enough that a loaded machine's slow
    // jumps cannot use up the wait.
    ASSERT_TRUE(DriveClockUntil(
        root_, [&] { return eventsHoldAfter(paid, "Отдайте"); }, 60, 5))
        << events().substr(paid) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "Net::sendSMSreq result 1")) << diagnostics();
    EXPECT_EQ("+79001234568", silent.messages()[0].phones);
}
