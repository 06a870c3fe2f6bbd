// The modem's serial port and the PPP set-up against the modem simulator on
// a pseudo-terminal of a fresh root, with pppd and killall replaced by the
// stand-ins: the commands in their order, the chat script, pppd's arguments
// and log (the tool runner's appending start), and the failure of each step
// with its lines. The pauses are manual ticks; each exchange still waits the
// port's real read time-out.
#include "EncodeConvertor.h"
#include "log_root_test.h"
#include "modemsim/modemsim.h"
#include "platform/ticks.h"
#include "ppp.h"
#include "serialPort.h"
#include "testsupport/poll.h"
#include "testsupport/testroot.h"
#include "toolrun/tool_runner.h"
#include "../../../tests/standins/standins.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ModemTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        // The port and the set-up are the process's: an earlier test's go.
        PPP::releaseInstance();
        SerialPort::releaseInstance();
        Platform_TicksSetManual(true);
        root_.mkdirs("/etc/ppp/chatscripts");
        char cwd[PATH_MAX];
        ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
        cwd_ = cwd;
        // pppd.log lies in the working directory: the root's, here.
        ASSERT_EQ(0, ::chdir(root_.path().c_str()));
        tools = std::make_unique<StandIns>(root_.path());
    }
    void TearDown() override
    {
        PPP::releaseInstance();
        SerialPort::releaseInstance();
        sim.reset();
        tools.reset();
        EXPECT_EQ(0, ::chdir(cwd_.c_str()));
        Platform_TicksSetManual(false);
        LogRootTest::TearDown();
    }
    modemsim::ModemSim& plug(modemsim::Config c = {})
    {
        c.root = root_.path();
        sim = std::make_unique<modemsim::ModemSim>(c);
        EXPECT_TRUE(sim->Start()) << sim->error();
        return *sim;
    }
    // The failure of a start, or FAIL 0 when it started.
    ATcommander::ATexception start()
    {
        try {
            PPP::instance(PPP::INST_START);
        } catch (const ATcommander::ATexception& e) {
            return e;
        }
        return ATcommander::ATexception(static_cast<ATcommander::ATexception::AT_FAIL>(0), "", {});
    }
    std::string carrier() const { return root_.readFile("/sys/class/net/ppp0/carrier"); }

    std::unique_ptr<modemsim::ModemSim> sim;
    std::unique_ptr<StandIns> tools;
    std::string cwd_;
};

const Lines kStarted = {"AT+CFUN=1,1", "ATE0", "AT+CPIN?", "AT+CIMI", "AT+IPR=?", "AT+IPR=115200"};

}  // namespace

TEST_F(ModemTest, ThePortReadsCleanLinesAndKeepsItsFirstRate)
{
    plug();
    SerialPort* port = SerialPort::instance(SerialPort::TTY_S6, 115200, 1000);
    ASSERT_TRUE(port->opened);
    EXPECT_TRUE(port->isOpen());
    // A second caller with another rate gets the open port at the old one.
    EXPECT_EQ(port, SerialPort::instance(SerialPort::TTY_S6, 9600, 1000));
    EXPECT_EQ(8u, port->write("AT+CIMI\n"));
    Lines lines;
    port->read(lines);
    EXPECT_EQ((Lines{"250020123456789", "OK"}), lines);
    EXPECT_EQ((std::vector<std::string>{"AT+CIMI"}), sim->Commands());
    EXPECT_TRUE(logged("25002**********"));
    EXPECT_FALSE(logged("250020123456789"));

    Lines cleaned = {"\r\n", "\r\n", "+CPIN: READY\r\n", "\r\n", "O\rK\r\n"};
    SerialPort::filter(cleaned, "\n");
    SerialPort::filter(cleaned, "\r");
    EXPECT_EQ((Lines{"+CPIN: READY", "OK"}), cleaned);
}

TEST_F(ModemTest, AMissingDeviceGivesAClosedPortThatWritesNothing)
{
    SerialPort* port = SerialPort::instance(SerialPort::TTY_S6, 115200, 1000);
    EXPECT_FALSE(port->opened);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(0u, port->write("ATE0\n"));
    Lines lines = {"kept?"};
    port->read(lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(logged("SerialPort\t"));
}

TEST_F(ModemTest, AStartWritesTheChatScriptAndStartsPppdAtTheHighestRate)
{
    plug();
    ASSERT_EQ(0, start().fail);
    EXPECT_EQ(kStarted, sim->Commands());
    // pppd runs on its own: bounded, since a stand-in that never starts
    // must fail the test rather than hang it.
    EXPECT_TRUE(PollUntil([&] { return carrier() == "1\n"; }, 10000));
    const std::string script = root_.readFile("/etc/ppp/chatscripts/megafon.chat");
    EXPECT_EQ(14, std::count(script.begin(), script.end(), '\n'));
    EXPECT_NE(std::string::npos, script.find("OK 'AT+CGDCONT=1,\"IP\",\"internet\"'\n"));
    EXPECT_EQ((Lines{"pppd debug 115200 call megafon"}), tools->calls("pppd"));
    EXPECT_EQ("1\n", carrier());
    EXPECT_NE(std::string::npos, root_.readFile("/pppd.log").find("pppd options in effect: debug 115200 call megafon"));
    EXPECT_TRUE(logged("getIMSI IMSI:\t25002"));

    // While it exists the object is handed back without a word to the modem.
    EXPECT_NE(nullptr, PPP::instance(PPP::INST_CHECK));
    EXPECT_EQ(kStarted.size(), sim->Commands().size());

    // Released: pppd stopped, the modem restarted.
    PPP::releaseInstance();
    EXPECT_TRUE(PollUntil([&] { return carrier() == "0\n"; }, 10000));
    EXPECT_EQ("AT+CFUN=1,1", sim->Commands().back());
    EXPECT_EQ((Lines{"killall pppd", "killall pppd"}), tools->calls("killall"));
    PPP::releaseInstance();  // none: nothing happens
    EXPECT_EQ(kStarted.size() + 1, sim->Commands().size());
}

TEST_F(ModemTest, ACheckOnlyRestartsTheModemAndSwitchesItsEchoOff)
{
    plug();
    EXPECT_NE(nullptr, PPP::instance(PPP::INST_CHECK));
    EXPECT_EQ((Lines{"AT+CFUN=1,1", "ATE0"}), sim->Commands());
    EXPECT_TRUE(tools->calls("pppd").empty());
}

TEST_F(ModemTest, TheResultLineBeforeTheValueStartsAsWell)
{
    modemsim::Config c;
    c.mode = modemsim::Mode::OkFirst;
    plug(c);
    EXPECT_EQ(0, start().fail);
    EXPECT_EQ(kStarted, sim->Commands());
}

struct FailCase {
    const char* name;
    modemsim::Config sim;
    const char* deploy;  // deploy.conf
    ATcommander::ATexception::AT_FAIL fail;
    std::vector<const char*> lines;
    size_t commands;  // the commands the modem heard
};

class ModemFailTest : public ModemTest, public ::testing::WithParamInterface<FailCase> {};

modemsim::Config With(void (*set)(modemsim::Config&))
{
    modemsim::Config c;
    set(c);
    return c;
}

const FailCase kFailCases[] = {
    {"Silent", With([](modemsim::Config& c) { c.mode = modemsim::Mode::Silent; }), "",
     ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
    {"ErrorToAll", With([](modemsim::Config& c) { c.mode = modemsim::Mode::ErrorAll; }), "",
     ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
    {"SimPin", With([](modemsim::Config& c) { c.simPin = true; }), "", ATcommander::ATexception::FAIL_SIM,
     {"Подключите SIM", "и отключите", "PIN"}, 3},
    {"UnknownNetwork", With([](modemsim::Config& c) { c.imsi = "250980123456789"; }), "",
     ATcommander::ATexception::FAIL_OPERATOR, {"Убедитесь,", "что данный", "оператор", "поддерживается"}, 4},
    {"ImsiWithLetters", With([](modemsim::Config& c) { c.imsi = "25002A12345678"; }), "",
     ATcommander::ATexception::FAIL_OPERATOR, {"Убедитесь,", "что данный", "оператор", "поддерживается"}, 4},
    {"QuotedAccessPoint", With([](modemsim::Config& c) { c.imsi = "250010123456789"; }), "apnMts=mts\"x\n",
     ATcommander::ATexception::FAIL_OPERATOR, {"Убедитесь,", "что данный", "оператор", "поддерживается"}, 4},
    {"RateRefused", With([](modemsim::Config& c) { c.iprError = true; }), "", ATcommander::ATexception::FAIL_BAUD,
     {"Ошибка", "инициализации", "модема"}, 6},
    {"ListBeyond32Bits", With([](modemsim::Config& c) { c.mode = modemsim::Mode::HugeList; }), "",
     ATcommander::ATexception::FAIL_BAUD, {"Ошибка", "инициализации", "модема"}, 5},
    {"Garbage", With([](modemsim::Config& c) { c.mode = modemsim::Mode::Raw; c.raw = "\x01\xfe zz\r\n"; }), "",
     ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
    {"LoneCarriageReturns", With([](modemsim::Config& c) { c.mode = modemsim::Mode::Raw; c.raw = "\r\r\r"; }), "",
     ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
    {"LoneLineFeeds", With([](modemsim::Config& c) { c.mode = modemsim::Mode::Raw; c.raw = "\n\n"; }), "",
     ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
    {"OverlongLine", With([](modemsim::Config& c) { c.mode = modemsim::Mode::Raw; c.raw = std::string(70000, 'O') + "K\r\n"; }),
     "", ATcommander::ATexception::FAIL_MODEM, {"", "Подключите", "модем"}, 2},
};

TEST_P(ModemFailTest, AFailedStepThrowsItsOwnLinesAndLeavesNoObjectNoScriptNoPppd)
{
    const FailCase& c = GetParam();
    if (*c.deploy)
        root_.writeFile("/Varno/deploy.conf", c.deploy);
    plug(c.sim);
    const ATcommander::ATexception e = start();
    EXPECT_EQ(c.fail, e.fail);
    std::vector<std::string> lines;
    for (const char* l : c.lines)
        lines.push_back(toCp866(l));
    EXPECT_EQ(lines, e.lines);
    EXPECT_EQ(c.commands, sim->Commands().size());
    EXPECT_TRUE(tools->calls("pppd").empty());
    if (c.fail != ATcommander::ATexception::FAIL_BAUD) {
        EXPECT_EQ("", root_.readFile("/etc/ppp/chatscripts/megafon.chat"));
        EXPECT_EQ("", root_.readFile("/etc/ppp/chatscripts/mts.chat"));
    }
    // The line stays at its rate: the modem hears the next start.
    EXPECT_EQ(115200u, sim->Rate());
}

INSTANTIATE_TEST_SUITE_P(Steps, ModemFailTest, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST(ToolRunAppending, TheToolsOutputGoesAfterWhatTheFileHeldAndAnUnopenableFileStartsNothing)
{
    TestRoot root;
    const std::string log = root.at("/tool.log");
    root.writeFile("/tool.log", "before\n");
    ASSERT_TRUE(toolrun::StartToolAppendingTo({"echo", "one", "two"}, log));
    // The tool runs on its own: bounded, a tool that never writes fails here.
    EXPECT_TRUE(PollUntil([&] { return root.readFile("/tool.log") == "before\none two\n"; }, 10000))
        << root.readFile("/tool.log");
    EXPECT_FALSE(toolrun::StartToolAppendingTo({"echo", "lost"}, root.at("/missing/dir/tool.log")));
}
