// A scanned code reaches a running Varno's sale flow through the test
// server's "SCANNER" task, sent with vtclient over the real socket: the code
// is handed over as given (the sale input and its log line), a long or
// unprintable one too, refused only by the marking-code parser.
#include "fiscal_fixture.h"
#include "varno_root.h"

#include <nlohmann/json.hpp>

namespace {

class VarnoScanner : public FiscalRegister {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        testPort_ = FreePort();
        eventsPort_ = FreePort();
    }
    // A registered register with its shift open, printing on the simulator.
    std::vector<std::string> coreArgs() const override { return {}; }
    void TearDown() override { varno_.kill(); }
    std::map<std::string, std::string> varnoEnv() const
    {
        auto e = env();
        e["VARNO_TEST_PORT"] = std::to_string(testPort_);
        e["VARNO_EVENTS_PORT"] = std::to_string(eventsPort_);
        return e;
    }
    // Sends one "SCANNER" task; returns vtclient's answer.
    nlohmann::json scan(const std::string& code)
    {
        const nlohmann::json request = {
            {"tasks", {{{"command", "SCANNER"}, {"task_id", 1}, {"data", {{"code", code}}}}}}};
        std::string out;
        EXPECT_EQ(0, RunToEnd("vtclient",
                              {"--port", std::to_string(testPort_), "--events-port", std::to_string(eventsPort_),
                               "-e", request.dump()},
                              root_.path(), {}, out))
            << out;
        return nlohmann::json::parse(out, nullptr, false);
    }
    static std::string taskResult(const nlohmann::json& answer)
    {
        if (answer.is_discarded() || !answer.contains("tasks") || answer["tasks"].empty())
            return "no answer";
        return answer["tasks"][0].value("result", "none");
    }
    ChildProcess printsim_;
    VarnoProcess varno_;
    int testPort_ = 0, eventsPort_ = 0;
};

}  // namespace

TEST_F(VarnoScanner, ScannerTaskReachesTheHandOverAsGiven)
{
    conn_.close();  // the core serves one client: Varno
    ASSERT_TRUE(varno_.start(root_, {"-t", "-l", "DEBUG"}, varnoEnv()));
    ASSERT_TRUE(WaitForVarnoLog(root_, "thread update_statusbar_ started"))
        << VarnoLog(root_) << ReadWholeFile(root_.at("/varno.out"));
    struct Case {
        const char* name;
        std::string code;
        bool refusedAsMarking;
    } cases[] = {
        {"a 19-character code", "4601234567890123456", false},
        {"5000 characters", std::string(5000, 'Z'), true},
        {"bytes that are not printable", std::string("\x01\x02\x7f") + std::string(20, '\x1d'), true},
    };
    for (const Case& c : cases) {
        const size_t opsBefore = VarnoLog(root_).size();
        EXPECT_EQ("OK", taskResult(scan(c.code))) << c.name;
        // The hand-over puts the code into the sale input and logs it.
        EXPECT_TRUE(WaitForVarnoLog(root_, "barcodeString: " + c.code, 10000)) << c.name;
        const std::string after = VarnoLog(root_).substr(opsBefore);
        EXPECT_EQ(c.refusedAsMarking, after.find("scannerEmulate Ops!") != std::string::npos) << c.name << after;
    }
    EXPECT_EQ(-1, varno_.exitCode(0));  // the program goes on
}
