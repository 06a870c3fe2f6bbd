// The statistics document end to end: a running Varno -t with the real
// fiscal core, fnsim, printsim and cabsim (verified TLS, the test CA). The
// statistics thread posts the register's document to the hub's statistics
// service once the menus are built, then every minute while the test server
// runs; its top-level keys in byte order, the Ethernet block only with the
// link up, the storage's four flags in the fiscal stage (the core here is
// registered).
#include "cabsim_runner.h"
#include "varno_sale_fixture.h"

namespace {

const char kUuid[] = "5c2e8a41-7d0f-4b93-a1e6-2f9c3b7d8e05";

class VarnoStatistics : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        if (HasFatalFailure())
            return;
        CloudRootLinkUp(root_);
        cabsim_.start(root_);
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        cabsim_.stop();
    }
    std::vector<std::string> documents() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == "/orvikat/stats")
                out.push_back(r.value("body", ""));
        return out;
    }

    CabsimRunner cabsim_;
};

}  // namespace

TEST_F(VarnoStatistics, TheDocumentGoesAtTheStartAndThenEveryMinute)
{
    prepareStores();
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
    }
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !documents().empty(); })) << diagnostics()
                                                                                 << cabsim_.diagnostics();
    const std::string body = documents()[0];
    const nlohmann::json doc = nlohmann::json::parse(body);
    EXPECT_EQ(kUuid, doc.at("uuid"));
    size_t at = 0;
    for (const char* key : {"data", "kkt_model", "kkt_readable_model", "model", "readable_model", "uuid", "version"}) {
        const size_t next = body.find("\n    \"" + std::string(key) + "\"");
        ASSERT_NE(std::string::npos, next) << key << ": " << body;
        EXPECT_LE(at, next) << key;
        at = next;
    }
    const nlohmann::json& data = doc.at("data");
    EXPECT_TRUE(data.contains("eth"));
    EXPECT_FALSE(data.contains("wlan"));
    ASSERT_TRUE(data.contains("fn_flags")) << body;
    for (const char* flag : {"immediate_replacement", "resources_exhastion", "mem_overflow", "critical_fn_err"})
        EXPECT_TRUE(data.at("fn_flags").at(flag).is_boolean()) << flag;
    EXPECT_EQ("FISCAL", data.at("main_info").at("stage"));
    EXPECT_FALSE(data.contains("update"));
    ASSERT_TRUE(data.at("net_ip").is_array());
    ASSERT_EQ(1u, data.at("net_ip").size());
    EXPECT_TRUE(data.at("net_ip")[0].is_array());
    // With the test server the next one comes a minute later.
    const size_t first = documents().size();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return documents().size() > first; }, 60, 5)) << cabsim_.diagnostics();
}
