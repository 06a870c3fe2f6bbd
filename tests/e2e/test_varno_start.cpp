// Varno's start in a fresh root: with the fiscal core, its FN and printer
// simulators it starts its threads in their fixed order and makes the
// missing system log; without a core it shows the link's error every 5 s
// plus the 3-s hold and, after the 300-s wait, the error notice, and ends
// with 1. The programs' waits are ended by jumps of the platform clock.
#include "fiscal_fixture.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

namespace {

// The "thread ... started" lines, in the order they were logged.
std::vector<std::string> StartedThreads(const std::string& log)
{
    std::vector<std::string> names;
    const std::string head = "thread ", tail = " started";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at);
        if (line.size() > head.size() + tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
    return names;
}

class VarnoStart : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
    }
    // A registered register with its shift open, printing on the simulator.
    std::vector<std::string> coreArgs() const override { return {}; }
    void TearDown() override { varno_.kill(); }
    ChildProcess printsim_;
    VarnoProcess varno_;
};

}  // namespace

TEST_F(VarnoStart, StartsItsThreadsInOrderAndMakesTheMissingSystemLog)
{
    ASSERT_NE(0, ::access(root_.at("/var/log").c_str(), F_OK));
    conn_.close();  // the core serves one client: Varno
    ASSERT_TRUE(varno_.start(root_, {"-l", "DEBUG", "-n"}, env()));
    ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started"))
        << VarnoLog(root_) << ReadWholeFile(root_.at("/varno.out"));
    EXPECT_EQ(-1, varno_.exitCode(0));  // it goes on
    const std::string log = VarnoLog(root_);
    // Before the link only the link thread; the menus' threads after the
    // menu thread (which sets menuReady); no test server without -t.
    const std::vector<std::string> order = {
        "varno_bios_",          "log_db_thread_",    "main_",           "barcodeScannerThread_",
        "keypad_mixed_mode_",   "background_events_", "send_statistic_", "cabTerminalThread_",
        "taskManagerThread_",   "receipts_query_",    "log_servant_thread_", "receipts_Db_Clean_thread_",
        "updateVarno_",         "updateDowload_",     "thread_image_send", "first_start_",
        "update_statusbar_"};
    EXPECT_EQ(order, StartedThreads(log)) << log;
    // -n: the time service is asked to stop the NTP daemon.
    EXPECT_NE(std::string::npos, log.find("Ntpd::stopNtpd not built")) << log;
    EXPECT_NE(std::string::npos, log.find("LOG FILE IS NOT EXIST!!!")) << log;
    std::string messages = "missing";
    EXPECT_NO_THROW(messages = ReadWholeFile(root_.at("/var/log/messages")));
    EXPECT_TRUE(std::filesystem::is_regular_file(root_.at("/var/log/messages")));
    EXPECT_EQ("", messages);
}

namespace {

// Varno with the test server and nothing on the core's port: the screens it
// draws come as events to a vtclient that keeps them in a file.
class VarnoWithoutCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayOutVarnoRoot(root_);
        corePort_ = FreePort();  // claimed, and nobody listens on it
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    void TearDown() override
    {
        varno_.kill();
        events_.kill9();
    }
    std::map<std::string, std::string> env() const
    {
        return {{"REGISTER_ROOT", root_.path()},
                {"REGISTER_TICKS", "jump"},
                {"FISCORE_PORT", std::to_string(corePort_)},
                {"VARNO_TEST_PORT", std::to_string(testPort_)},
                {"VARNO_EVENTS_PORT", std::to_string(eventsPort_)}};
    }
    // The events that carry `text` so far.
    int eventsWith(const std::string& text) const
    {
        std::ifstream in(root_.at("/events.txt"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool waitEvents(const std::string& text, int count, int ms)
    {
        for (int i = 0; i < ms / 20; ++i) {
            if (eventsWith(text) >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    TestRoot root_;
    int corePort_ = 0, testPort_ = 0, eventsPort_ = 0;
    VarnoProcess varno_;
    ChildProcess events_;
};

}  // namespace

TEST_F(VarnoWithoutCore, ShowsTheLinkErrorEveryEightSecondsThenTheNoticeAndEndsWithOne)
{
    ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, env()));
    ASSERT_TRUE(events_.start("vtclient",
                              {"--port", std::to_string(testPort_), "--events-port", std::to_string(eventsPort_),
                               "--timeout", "60", "--events", root_.at("/events.txt")},
                              root_.path(), {}));
    // The client's failure text, held for 3 s.
    const std::string shown = "XXXX";
    ASSERT_TRUE(waitEvents(shown, 1, 10000)) << ReadWholeFile(root_.at("/events.txt"));
    const int first = eventsWith(shown);
    // 3 s of hold and 4 of the 5-s pause: nothing new yet.
    JumpClock(root_, 3);
    JumpClock(root_, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(first, eventsWith(shown));
    // The pause ends: the next attempt shows the text again.
    JumpClock(root_, 1);
    EXPECT_TRUE(waitEvents(shown, first + 1, 8000)) << ReadWholeFile(root_.at("/events.txt"));
    EXPECT_EQ(-1, varno_.exitCode(0));
    // The start-up wait gives up after 300 s: the error notice, and status 1.
    JumpClock(root_, 300);
    EXPECT_EQ(1, varno_.exitCode(10000));
    ExpectVarnoScreen(root_, "start_link_failed");
    const std::string log = VarnoLog(root_);
    EXPECT_NE(std::string::npos, log.find("BIOS: Error init initConnection!!!")) << log;
    // Nothing past the link thread was started.
    EXPECT_EQ((std::vector<std::string>{"VarnoTestServer_", "varno_bios_"}), StartedThreads(log)) << log;
    EXPECT_EQ(std::string::npos, ReadWholeFile(root_.at("/varno.out")).find("terminate"));
}
