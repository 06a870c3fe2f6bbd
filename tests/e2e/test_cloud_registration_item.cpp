// The cloud side of the registration end to end: a running Varno -t bound
// to cabsim, with the real fiscal core, fnsim and printsim. Registration
// reports left pending by earlier runs stay on disk while the cabinet
// answers with an error page, and reach it, oldest first, after the next
// handshake. The registration item of a register whose OFD application
// waits asks cabsim for the application's state and shows it.
#include "cabsim/model.h"
#include "cabsim_runner.h"
#include "testsupport/poll.h"
#include "varno_excise_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUuid[] = "7a3c1e90-2b4d-4f6a-8c1e-5d9b0a7f3e21";
const char kReportPath[] = "/orvikat/registration_report/v1";
const char kStatusPath[] = "/orvikat/ofd_registration_status/v1";

// A pending report as an earlier registration left it.
std::string Report(const std::string& code)
{
    return nlohmann::json{{"uuid", kUuid},
                          {"data", {{"type", "REGISTRATION"}, {"error", {{"code", code}, {"message", "x"}}}}}}
        .dump(4);
}

}  // namespace

class CloudRegistrationItem : public VarnoExcise {
protected:
    // Not registered yet: the registration item is there.
    bool fiscal() const override { return false; }
    void prepareRoot() override
    {
        VarnoExcise::prepareRoot();
        root_.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
        ::chmod(root_.at("/bin/route").c_str(), 0755);
        // Down at the start, whose screens tell it; up once logged in.
        setLink(false);
        cabsim_.start(root_);
    }
    void setLink(bool up)
    {
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n");
        root_.writeFile("/sys/class/net/eth0/operstate", up ? "up\n" : "down\n");
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        cabsim_.stop();
    }
    cabsim::Model model() const { return cabsim::Model(root_.path()); }
    size_t requestsTo(const std::string& path) const
    {
        size_t n = 0;
        for (const nlohmann::json& r : cabsim_.requests())
            n += r.value("path", "") == path ? 1 : 0;
        return n;
    }
    bool exists(const std::string& path) const { return ::access(root_.at(path).c_str(), F_OK) == 0; }
    std::string column(const char* name) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), std::string("SELECT ") + name + " FROM CONFIG;");
    }
    std::string diagnostics() const { return VarnoExcise::diagnostics() + cabsim_.diagnostics(); }

    CabsimRunner cabsim_;
};

TEST_F(CloudRegistrationItem, PendingReportsWaitForTheCabinetAndTheItemShowsTheApplicationsState)
{
    prepareStores();
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.IS_CABINET_ENABLE = true;
        cfg.CABINET_REG_EMAIL = "owner@cabinet.test";
        cfg.CLOUD_REG_STATUS = 2;  // the OFD application waits
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID | ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::CLOUD_REG_STATUS, &cfg));
    }
    // Two reports pending: an older one kept in its own file.
    root_.writeFile("/Varno/ex_reg_rep.1", Report("FN_CLOSED"));
    root_.writeFile("/Varno/ex_reg_rep", Report("DATE_ERROR"));
    cabsim_.script({{std::string("POST ") + kReportPath, {{"status", 500}, {"body", "{\"result\": \"ERROR\"}"}}}});
    ASSERT_TRUE(model().SetOfd(R"({"status": "REGISTERED", "registry_number": "0000000001012345"})"));

    startVarno();
    // The greeting goes with a key; a register not yet registered opens no
    // sale screen: the main menu.
    loginToGreeting();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << events() << diagnostics();
    setLink(true);
    // Each handshake tries the oldest report, which the error page does not
    // take: both stay.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return requestsTo(kReportPath) >= 1; })) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "the cabinet did not take the request (HTTP 500)")) << diagnostics();
    EXPECT_TRUE(exists("/Varno/ex_reg_rep.1"));
    EXPECT_TRUE(exists("/Varno/ex_reg_rep"));
    for (const nlohmann::json& r : cabsim_.requests()) {
        if (r.value("path", "") == kReportPath) {
            EXPECT_NE(std::string::npos, r.value("body", "").find("FN_CLOSED")) << r.dump();
        }
    }
    EXPECT_TRUE(model().State(kUuid).registrationReports.empty());

    // The registration item asks for the application's state.
    ASSERT_TRUE(openMenu({"Настройки", "Регистрация ККТ", "Продолжить"})) << menuTrail_ << diagnostics();
    const size_t mark = events().size();
    ASSERT_TRUE(waitEvents(0, "\"Заявка в ОФД\"", 60)) << diagnostics();
    EXPECT_TRUE(waitEvents(0, "\"принята\"")) << events().substr(mark);
    ASSERT_EQ(1u, requestsTo(kStatusPath));
    for (const nlohmann::json& r : cabsim_.requests()) {
        if (r.value("path", "") == kStatusPath) {
            EXPECT_EQ(nlohmann::json({{"uuid", kUuid}}), nlohmann::json::parse(r.value("body", "{}")));
        }
    }
    // A registered application ends the cloud registration: the item is
    // "Регистрация" again.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return column("CLOUD_REG_STATUS") == "0\n"; })) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "END SEND OFD REGISTRATION STATUS WITH RESULT: 0")) << diagnostics();

    // The cabinet takes reports again and asks for a handshake: both go,
    // the older first, and their files with them.
    cabsim_.script(nlohmann::json::object());
    ASSERT_TRUE(model().SetPollVerdict("NEED_HANDSHAKE", kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return model().State(kUuid).registrationReports.size() >= 2; }, 120, 5))
        << diagnostics();
    ASSERT_TRUE(model().SetPollVerdict("OK", kUuid));
    const std::vector<std::string> got = model().State(kUuid).registrationReports;
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("FN_CLOSED", nlohmann::json::parse(got[0]).at("data").at("error").at("code"));
    EXPECT_EQ("DATE_ERROR", nlohmann::json::parse(got[1]).at("data").at("error").at("code"));
    EXPECT_TRUE(PollUntil([&] { return !exists("/Varno/ex_reg_rep") && !exists("/Varno/ex_reg_rep.1"); }, 10000,
                          std::chrono::milliseconds(20)));
}
