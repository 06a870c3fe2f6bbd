// The test server's session control and the reset to the delivery state on
// a running Varno -t (the sale fixture's register, no cabinet reachable: its
// link is down), driven through one in-process session: CLOSE_SESSION in the
// middle of a request, then "RESET" cancelled after the failed unlink, then
// "RESET" left to run to its power-off, recorded in the root; and the
// power-off and restart items' countdowns with their pictures.
#include "platform/system.h"
#include "session_client.h"
#include "varno_excise_fixture.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

nlohmann::json Task(const std::string& command, int id, const nlohmann::json& data = nullptr)
{
    nlohmann::json t = {{"command", command}, {"task_id", id}};
    if (!data.is_null())
        t["data"] = data;
    return t;
}

const char kAskToGoOn[] = "\"продолжить?\"";

}  // namespace

class VarnoPower : public VarnoSale {
protected:
    std::string column(const std::string& names) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + names + " FROM CONFIG;");
    }
    std::string goodsCount() const
    {
        return SqliteRows(root_.at("/Varno/goodsDb.db"), "SELECT COUNT(*) FROM GOODS;");
    }
    std::string events() const { return client_.events(); }
    SessionClient client_;
};

TEST_F(VarnoPower, CloseSessionEndsTheRequestAndAResetGoesOnlyPastItsQuestion)
{
    prepareStores();
    ASSERT_FALSE(HasFatalFailure());
    {
        // Two settings away from their defaults.
        sqlWrapper db;
        Config cfg;
        cfg.SOUND_BUTTON = true;
        cfg.INC_POS = 0;
        ASSERT_EQ(0, db.updateOptimized(0, ::SOUND_BUTTON | ::INC_POS, &cfg));
    }
    startVarno();
    ASSERT_FALSE(HasFatalFailure());
    toPasswordEntry();
    ASSERT_FALSE(HasFatalFailure());
    // The recorder's session ends; the test's own takes the server.
    session_.stop();
    const std::map<std::string, std::string> ports = session_.env();
    const int port = std::stoi(ports.at("VARNO_TEST_PORT"));
    const int eventsPort = std::stoi(ports.at("VARNO_EVENTS_PORT"));
    ownSessions_ = 2;
    ASSERT_TRUE(client_.open(port, eventsPort)) << diagnostics();

    // CLOSE_SESSION mid-request: the task before it runs, the one after
    // does not, no answer comes, and the next client is served.
    ASSERT_TRUE(client_.send({{"tasks",
                               {Task("LOADER_STATUS", 1), Task("CLOSE_SESSION", 2),
                                Task("KEYPAD_ACTION", 3, {{"action", "KEY_DOWN"}, {"key1", 2}, {"key2", 0}})}}}));
    std::string extra;
    EXPECT_TRUE(client_.closedByServer(20000, &extra)) << extra << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "CLIENT DISCONNECT")) << diagnostics();
    EXPECT_NE(std::string::npos, VarnoLog(root_).find("LOADER_STATUS GET")) << diagnostics();
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find("REMOTE KEYPAD ACTION")) << "the task after CLOSE_SESSION ran";
    ASSERT_TRUE(client_.open(port, eventsPort)) << diagnostics();
    const std::string status = client_.ask({{"tasks", {Task("LOADER_STATUS", 4)}}});
    EXPECT_NE(std::string::npos, status.find("\"task_id\": 4")) << status << diagnostics();

    // The unlink fails (no link): the question; Cancel within its 5 s, typed
    // while the menu thread waits at the password entry too, reaches the
    // reset, which changes nothing.
    ASSERT_EQ("1|0\n", column("SOUND_BUTTON, INC_POS"));
    const std::string kept = column("ARTICLE, UUID");
    const std::string configBefore = column("STAGE, SOUND_BUTTON, INC_POS") + kept;
    ASSERT_EQ("1\n", goodsCount());
    size_t mark = events().size();
    ASSERT_TRUE(client_.send({{"tasks", {Task("RESET", 5)}}}));
    ASSERT_TRUE(client_.waitEvents(mark, kAskToGoOn)) << events() << diagnostics();
    session_.press("KEY_CANCEL");
    const std::string cancelled = client_.answer(30000);
    EXPECT_NE(std::string::npos, cancelled.find("\"task_id\": 5")) << cancelled << diagnostics();
    EXPECT_EQ(configBefore, column("STAGE, SOUND_BUTTON, INC_POS") + column("ARTICLE, UUID"));
    EXPECT_EQ("1\n", goodsCount());
    EXPECT_EQ(-1, varno_.exitCode(0)) << "the register went off";
    EXPECT_FALSE(std::filesystem::exists(root_.at("/var/log/register_events")));

    // Without a key the question times out and the reset runs: defaults but
    // for the register's names, the stores emptied, the last messages, and
    // the power-off recorded.
    mark = events().size();
    ASSERT_TRUE(client_.send({{"tasks", {Task("RESET", 7)}}}));
    ASSERT_TRUE(client_.waitEvents(mark, kAskToGoOn)) << events() << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 120)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("poweroff\n", ReadWholeFile(root_.at("/var/log/register_events")));
    const std::string shown = events().substr(mark);
    const size_t replace = shown.find("\"Замените ФН\",\"на новый\",\"Выкл. ККТ\"");
    const size_t off = shown.find("\"Выключите\",\"ККТ\"");
    EXPECT_NE(std::string::npos, replace) << shown;
    EXPECT_NE(std::string::npos, off) << shown;
    EXPECT_LT(replace, off);
    EXPECT_EQ("0|0|1\n", column("STAGE, SOUND_BUTTON, INC_POS"));
    EXPECT_EQ(kept, column("ARTICLE, UUID"));
    EXPECT_EQ("0\n", goodsCount());
    EXPECT_EQ("2\n", SqliteRows(root_.at("/Varno/usersDb.db"), "SELECT COUNT(*) FROM USERS;"));
}

// Items 34 and 35 from the administrator's menu: the countdown on the
// cashier's screen and, for the restart, on the customer display, then the
// machine's call recorded in the root and the program ended.
class VarnoPowerItems : public VarnoExcise {
protected:
    // A line of the customer display, centred in its 20 characters.
    static std::string buyerLine(const std::string& utf8)
    {
        const std::string text = toCp866(utf8);
        const size_t left = (20 - text.size()) / 2;
        return std::string(left, ' ') + text + std::string(20 - text.size() - left, ' ') + "\n";
    }
    // Up to the item's question and through it with Enter.
    void confirmItem(const std::string& caption, const std::string& then)
    {
        loginIntoMenu();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(openMenu({"Система", caption})) << menuTrail_ << diagnostics();
        ASSERT_TRUE(pressFor("KEY_ENTER", then)) << diagnostics();
    }
    // The program's end, the clock moved on meanwhile.
    void expectEnded(const std::string& event)
    {
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 60)) << diagnostics();
        EXPECT_EQ(0, varno_.exitCode(0));
        EXPECT_EQ(event + "\n", ReadWholeFile(root_.at("/var/log/register_events")));
    }
};

TEST_F(VarnoPowerItems, TheRestartCountsDownFromFiveOnBothDisplays)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // an open shift, as at work
    startVarno();
    const size_t mark = events().size();
    confirmItem("Перезагрузить кассу", "\"через\",\"5\"");
    ASSERT_FALSE(HasFatalFailure());
    // Each number stands 2 s.
    ExpectVarnoScreenSettles(root_, "varno_reboot_5", "0,0,480,30", 2);
    ASSERT_TRUE(waitEvents(mark, "\"через\",\"1\"")) << diagnostics();
    expectEnded("reboot");
    const std::string shown = events().substr(mark);
    size_t at = 0;
    size_t buyerAt = 0;
    for (int n = 5; n > 0; --n) {
        at = shown.find("\"через\",\"" + std::to_string(n) + "\"", at);
        ASSERT_NE(std::string::npos, at) << n;
        // The customer display's line, drawn beside the cashier's message.
        buyerAt = shown.find("\"через " + std::to_string(n) + "\"", buyerAt);
        ASSERT_NE(std::string::npos, buyerAt) << n;
    }
    EXPECT_NE(std::string::npos, shown.find("\"Перезагрузка\",\"ККТ\",\" \",\" \"", at));
    const std::string last = buyerLine("Перезагрузка") + buyerLine("ККТ");
    EXPECT_EQ(last, buyerScreen(last));
    ExpectVarnoScreen(root_, "varno_reboot_last", "0,0,480,30");
}

TEST_F(VarnoPowerItems, TheShutdownCountsDownThenAsksToSwitchOff)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    startVarno();
    const size_t mark = events().size();
    confirmItem("Выключить кассу", "\"Выключение\"");
    ASSERT_FALSE(HasFatalFailure());
    expectEnded("poweroff");
    const std::string shown = events().substr(mark);
    size_t at = 0;
    for (int n = 5; n > 0; --n) {
        at = shown.find("\"Выключение\",\"ККТ\",\"" + std::to_string(n) + "\"", at);
        ASSERT_NE(std::string::npos, at) << n << shown;
    }
    EXPECT_NE(std::string::npos, shown.find("\"Выключите\",\"ККТ\"", at));
    ExpectVarnoScreen(root_, "varno_shutdown_last", "0,0,480,30");
}
