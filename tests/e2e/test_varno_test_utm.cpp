// "SET_UTM" on a running Varno -t in sale: the settings name one utmsim,
// the test server another; the next vodka receipt's cheque goes to the one
// the test server gave, and the settings' module hears nothing.
#include "varno_excise_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace {

class VarnoTestUtm : public VarnoExcise {
protected:
    void TearDown() override
    {
        VarnoExcise::TearDown();
        other_.stop();
    }
    // A second module in a folder of its own, on a port it picks; its URL.
    std::string startOther()
    {
        root_.mkdirs("/utm2");
        EXPECT_TRUE(other_.start("utmsim", {"--port", "0", "--dir", root_.at("/utm2"), "--mode", "normal"},
                                 root_.path(), {}, root_.at("/utmsim2.out")));
        std::string port;
        // Polls for the port file: utmsim writes it from another process.
        WaitUntil([&] { return (port = ReadWholeFile(root_.at("/utm2/port"))).find('\n') != std::string::npos; },
                  5000);
        EXPECT_NE(std::string::npos, port.find('\n')) << "utmsim did not start";
        return "http://127.0.0.1:" + port.substr(0, port.find('\n'));
    }
    ChildProcess other_;
};

}  // namespace

TEST_F(VarnoTestUtm, TheNextChequeGoesToTheModuleTheTestServerGave)
{
    const std::string url = startOther();
    ASSERT_FALSE(HasFatalFailure());
    setClockDaysOn(1, 12, 0);  // within the sale hours
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareExciseStores();
    startVarno();
    loginIntoSale();
    ASSERT_FALSE(HasFatalFailure());

    const std::string answer =
        ask({{"tasks", nlohmann::json::array({{{"command", "SET_UTM"}, {"task_id", 1}, {"url", url}}})}});
    ASSERT_NE(std::string::npos, answer.find('{')) << diagnostics();
    EXPECT_EQ("OK", nlohmann::json::parse(answer.substr(answer.find('{'))).at("tasks").at(0).at("result")) << answer;

    enterVodka(excise::AlcoholMark('A'));
    ASSERT_FALSE(HasFatalFailure());
    payCash("KEY_ENTER", {"KEY_5", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 30)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "send UTM(EGAIS) cheque")) << diagnostics();
    const std::string cheques = ReadWholeFile(root_.at("/utm2/cheques.txt"));
    // One cheque of one bottle, accepted.
    EXPECT_EQ(1, std::count(cheques.begin(), cheques.end(), '\n')) << cheques;
    EXPECT_NE(std::string::npos, cheques.find(" 1 accepted ")) << cheques << diagnostics();
    EXPECT_TRUE(utmRequests().empty()) << utmCheques();
}
