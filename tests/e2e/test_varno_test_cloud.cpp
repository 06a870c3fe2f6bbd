// The test server's cloud commands on a running Varno -t beside cabsim (the
// cloud stand-in on verified TLS, its plain-HTTP test hub on loopback), the
// Ethernet link up, the cabinet on and a registration report left pending,
// which the link thread sends each second of the clock while its file is
// there. "JSON_SNIFFER" gives the requests cabsim recorded, then nothing;
// "HUB_MODE_ON" sends the next report to the hub, without the cloud's
// credentials; "HUB_MODE_OFF" sends the one after to the cloud again.
// "RESET" then unlinks the register in the cabinet (so it asks nothing),
// has the core zero the register, shows "Замените ФН" (its picture) and
// powers it off.
#include "cabsim_runner.h"
#include "varno_sale_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kReport[] = "{\"data\": {\"fn_number\": \"9999078900001234\", \"reg_number\": \"0000000001012345\", "
                       "\"result\": 0, \"type\": 1}, \"uuid\": \"5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44\"}\n";
const char kUuid[] = "5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44";
const char kReportPath[] = "/orvikat/registration_report/v1";

nlohmann::json Task(const char* command, int id, nlohmann::json args = nlohmann::json::object())
{
    args["command"] = command;
    args["task_id"] = id;
    return args;
}

class VarnoTestCloud : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/carrier", "1\n");
        root_.writeFile("/sys/class/net/eth0/operstate", "up\n");
        cabsim_.start(root_);
        root_.writeFile("/Varno/ex_reg_rep", kReport);
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        cabsim_.stop();
    }
    void enableCabinet()
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.IS_CABINET_ENABLE = true;
        cfg.UUID = kUuid;  // the name the cabinet knows the register by
        ASSERT_EQ(0, db.updateOptimized(0, ::IS_CABINET_ENABLE | ::UUID, &cfg));
    }
    // The report's requests cabsim has recorded on its port `server`.
    std::vector<nlohmann::json> reportRequests(const std::string& server) const
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& r : cabsim_.requests()) {
            const bool report = r.value("path", "") == kReportPath ||
                                r.value("body", "").find(kReportPath) != std::string::npos;
            if (r.value("server", "") == server && report)
                found.push_back(r);
        }
        return found;
    }
    bool reportPending() const { return std::filesystem::exists(root_.at("/Varno/ex_reg_rep")); }
    unsigned hubPort() const
    {
        unsigned https = 0, hub = 0;
        std::sscanf(ReadWholeFile(root_.at("/cabsim/ports")).c_str(), "https %u\nhub %u", &https, &hub);
        return hub;
    }
    // The answers to one request of `list` (a vector: a one-task brace list
    // would make an object, not an array).
    nlohmann::json tasks(const std::vector<nlohmann::json>& list)
    {
        const std::string answer = ask({{"tasks", list}});
        EXPECT_NE(std::string::npos, answer.find('{')) << diagnostics();
        if (answer.find('{') == std::string::npos)
            return nlohmann::json::array();
        return nlohmann::json::parse(answer.substr(answer.find('{'))).at("tasks");
    }
    std::string diagnostics() const { return VarnoSale::diagnostics() + cabsim_.diagnostics(); }

    CabsimRunner cabsim_;
};

}  // namespace

TEST_F(VarnoTestCloud, TheSnifferAndTheHubModeFollowTheCloudRequestsAndTheResetUnlinksFirst)
{
    enableCabinet();
    startVarno();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !reportRequests("https").empty() && !reportPending(); }))
        << diagnostics();
    // The cabinet thread's start-up exchanges (the handshake, then the cash
    // information once) are over before the sniffer is read twice.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "").find("/cash_info_report/") != std::string::npos)
                return true;
        return false;
    })) << diagnostics();

    // What went to the cloud, as cabsim saw it, then nothing more.
    const nlohmann::json sniffed = tasks({Task("JSON_SNIFFER", 1), Task("JSON_SNIFFER", 2)});
    ASSERT_EQ(2u, sniffed.size()) << sniffed.dump();
    const nlohmann::json& records = sniffed[0].at("sniffer_data");
    const auto report = std::find_if(records.begin(), records.end(), [](const nlohmann::json& r) {
        return r.at("url").get<std::string>().find(kReportPath) != std::string::npos;
    });
    ASSERT_NE(records.end(), report) << records.dump();
    EXPECT_EQ(reportRequests("https").at(0).at("body"), report->at("request")) << report->dump();
    EXPECT_NE(std::string::npos, report->at("jsonData").get<std::string>().find("OK")) << report->dump();
    EXPECT_EQ(nlohmann::json::array(), sniffed[1].at("sniffer_data"));

    // The hub on loopback: the next report goes there, naming the cloud's
    // URL in its body and carrying no credentials.
    const std::string hub = "http://127.0.0.1:" + std::to_string(hubPort());
    const nlohmann::json on = tasks({Task("HUB_MODE_ON", 3, {{"url", hub}})});
    ASSERT_EQ(1u, on.size());
    EXPECT_EQ("OK", on[0].at("result")) << on.dump();
    root_.writeFile("/Varno/ex_reg_rep", kReport);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !reportRequests("hub").empty(); })) << diagnostics();
    const nlohmann::json atHub = reportRequests("hub").at(0);
    EXPECT_FALSE(atHub.at("headers").contains("Authorization")) << atHub.dump();
    const nlohmann::json body = nlohmann::json::parse(atHub.value("body", "{}"), nullptr, false);
    ASSERT_TRUE(body.is_object()) << atHub.dump();
    EXPECT_NE(std::string::npos, body.value("real_url", "").find(kReportPath)) << atHub.dump();
    EXPECT_EQ(1u, reportRequests("https").size());

    // Back to the cloud.
    const nlohmann::json off = tasks({Task("HUB_MODE_OFF", 4)});
    ASSERT_EQ(1u, off.size());
    EXPECT_EQ("OK", off[0].at("result")) << off.dump();
    const size_t hubCount = reportRequests("hub").size();
    root_.writeFile("/Varno/ex_reg_rep", kReport);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return reportRequests("https").size() == 2 && !reportPending(); }))
        << diagnostics();
    EXPECT_EQ(hubCount, reportRequests("hub").size());

    // The reset: the cabinet unlinks the register, so no question comes;
    // then the core's zeroing, the delivery settings and the power-off.
    const size_t mark = events().size();
    session_.send({{"tasks", {Task("RESET", 5)}}});
    // Up to "Замените ФН" on the clock as it runs: the reset keeps that screen
    // for six seconds of the clock (a pause, then a wait for Enter), which a
    // jumped clock would pass before the picture is taken.
    ASSERT_TRUE(waitEvents(mark, "\"Замените ФН\"", 60)) << diagnostics();
    ExpectVarnoScreenSettles(root_, "varno_replace_fn", "0,0,480,30", 5);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 120)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("poweroff\n", ReadWholeFile(root_.at("/var/log/register_events")));
    size_t unlinks = 0;
    for (const nlohmann::json& r : cabsim_.requests())
        unlinks += r.value("path", "") == "/orvikat/unregister/v1" && r.value("server", "") == "https";
    EXPECT_EQ(1u, unlinks) << cabsim_.diagnostics();
    const std::string shown = events().substr(mark);
    EXPECT_EQ(std::string::npos, shown.find("\"продолжить?\"")) << shown;
    const size_t replace = shown.find("\"Замените ФН\",\"на новый\",\"Выкл. ККТ\"");
    EXPECT_NE(std::string::npos, replace) << shown;
    EXPECT_NE(std::string::npos, shown.find("\"Выключите\",\"ККТ\"", replace)) << shown;
    ExpectVarnoScreen(root_, "varno_shutdown_last", "0,0,480,30");  // the program has ended on it
    const std::string log = VarnoLog(root_);
    const size_t zeroing = log.find("techZeroing() ");
    ASSERT_NE(std::string::npos, zeroing) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    // The core's result closes the line.
    const std::string line = log.substr(zeroing, log.find('\n', zeroing) - zeroing);
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(" = 0", line.substr(line.size() - 4)) << line;
    EXPECT_EQ("0|0\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT STAGE, IS_CABINET_ENABLE FROM CONFIG;"));
}
