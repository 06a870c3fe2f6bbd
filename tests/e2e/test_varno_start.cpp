// Varno's start in a fresh root: with the fiscal core, its FN and printer
// simulators it starts its threads in their fixed order and makes the
// missing system log; without a core, after the 300-s link wait (ended by a
// jump of the platform clock), it shows the error notice and ends with 1.
#include "fiscal_fixture.h"
#include "varno_root.h"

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
    bool ticksJump() const override { return true; }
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
    // The start-up, its clock moved on over its pauses.
    const auto started = [&] { return VarnoLog(root_).find("thread update_statusbar_ started") != std::string::npos; };
    ASSERT_TRUE(DriveClockUntil(root_, started)) << VarnoLog(root_) << ReadWholeFile(root_.at("/varno.out"));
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
    EXPECT_NE(std::string::npos, log.find("virtual int Ntpd::stopNtpd()")) << log;
    EXPECT_NE(std::string::npos, log.find("LOG FILE IS NOT EXIST!!!")) << log;
    std::string messages = "missing";
    EXPECT_NO_THROW(messages = ReadWholeFile(root_.at("/var/log/messages")));
    EXPECT_TRUE(std::filesystem::is_regular_file(root_.at("/var/log/messages")));
    EXPECT_EQ("", messages);
}

namespace {

// Varno with nothing on the core's port (claimed, nobody listens), its
// platform clock moved by jumps.
class VarnoWithoutCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayOutVarnoRoot(root_);
        corePort_ = FreePort();
    }
    void TearDown() override { varno_.kill(); }
    std::map<std::string, std::string> env() const
    {
        return {{"REGISTER_ROOT", root_.path()},
                {"REGISTER_TICKS", "jump"},
                {"FISCORE_PORT", std::to_string(corePort_)}};
    }
    TestRoot root_;
    int corePort_ = 0;
    VarnoProcess varno_;
};

}  // namespace

TEST_F(VarnoWithoutCore, AfterTheLinkWaitShowsTheErrorNoticeAndEndsWithOne)
{
    ASSERT_TRUE(varno_.start(root_, {"-l", "DEBUG"}, env()));
    // The system log is made just before the link thread starts and the
    // start-up wait begins (polled for: Varno makes it).
    for (int i = 0; i < 1000 && ::access(root_.at("/var/log/messages").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(-1, varno_.exitCode(0));  // waiting for the link
    // The start-up wait gives up after 300 s of its clock: the error notice,
    // and status 1. The clock is moved in steps of 10 s, so the wait's
    // deadline counts from wherever it began; it ends no sooner than 300 s
    // of the clock after the file came.
    const auto begun = std::chrono::steady_clock::now();
    const uint64_t jumpedBefore = Platform_TicksJumpTotal();
    int code = -1;
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return (code = varno_.exitCode(0)) != -1; }, 30, 10));
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() +
                          static_cast<double>(Platform_TicksJumpTotal() - jumpedBefore) / 100;
    EXPECT_GE(passed, 300.0);
    EXPECT_EQ(1, code);
    ExpectVarnoScreen(root_, "start_link_failed");
    const std::string log = VarnoLog(root_);
    // Nothing past the link thread was started.
    EXPECT_EQ(std::vector<std::string>{"varno_bios_"}, StartedThreads(log)) << log;
    EXPECT_EQ(std::string::npos, ReadWholeFile(root_.at("/varno.out")).find("terminate"));
}
