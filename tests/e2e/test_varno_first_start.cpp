// The first start of a new register on a running Varno -t beside cabsim: a
// register whose core is not registered (no storage numbers, no registry
// number) waits for its link, asks for a system image release, then asks
// the cabinet who holds it by its UUID; once an account holds it the owner
// and organisation are stored and a handshake and a cash information report
// follow.
#include "cabsim/model.h"
#include "varno_cabinet_fixture.h"

namespace {

const char kUuid[] = "3e7b1c90-5a2d-4f6e-8b14-c0d9a7e25f63";
const char kOwner[] = "first@cabinet.test";
const char kImagePath[] = "/v2/projects/varno/products/current_image/updates/";

class VarnoFirstStart : public VarnoBesideCabsim {
protected:
    // A register not registered yet: its first start.
    bool fiscal() const override { return false; }
    void prepareNewRegister()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        cabsim::Account account;
        account.owner = kOwner;
        account.displayCompany = "ООО \"Первая\"";
        account.displayInn = "7709876543";
        ASSERT_TRUE(cabsim::Model(root_.path()).SetAccount(account));
    }
    // The paths cabsim was asked, in order, of those starting with `prefix`.
    std::vector<std::string> asked(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests()) {
            const std::string path = r.value("path", "");
            if (path.rfind(prefix, 0) == 0)
                out.push_back(path);
        }
        return out;
    }
    size_t whoAmIs() const { return asked("/orvikat/who_am_i/v1").size(); }
    std::string stored(const std::string& columns) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + columns + " FROM CONFIG;");
    }
};

}  // namespace

// The link down, then up; no image release; the cabinet first holds no
// account for the register (asked again 300 s later), then holds it.
TEST_F(VarnoFirstStart, TheRegisterWaitsForItsLinkAndIsBoundByItsUuid)
{
    prepareNewRegister();
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return VarnoLog(root_).find("IS NETWORK READY STEP") != std::string::npos; }))
        << diagnostics();
    // Two of the wait's 15-s pauses with the link down: nothing is asked.
    for (int i = 0; i < 2; ++i)
        JumpClock(root_, 15);
    ASSERT_TRUE(WaitForVarnoLog(root_, "NET is not Ready")) << diagnostics();
    EXPECT_TRUE(asked(kImagePath).empty());
    EXPECT_EQ(0u, whoAmIs());

    setLink(true);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() > 0; }, 60, 5)) << diagnostics()
                                                                              << cabsim_.diagnostics();
    // The image release first: none on offer.
    const std::vector<std::string> order = asked("/");
    const auto image = std::find_if(order.begin(), order.end(),
                                    [](const std::string& p) { return p.rfind(kImagePath, 0) == 0; });
    const auto who = std::find(order.begin(), order.end(), "/orvikat/who_am_i/v1");
    ASSERT_NE(order.end(), image) << cabsim_.diagnostics();
    EXPECT_LT(image - order.begin(), who - order.begin());
    ASSERT_TRUE(WaitForVarnoLog(root_, "WHO AM I REPEAT")) << diagnostics();
    EXPECT_EQ("0|\n", stored("IS_CABINET_ENABLE, CABINET_REG_EMAIL"));

    // Held now: the next question, 300 s on, binds it.
    ASSERT_TRUE(cabsim::Model(root_.path()).HoldByUuid(true, kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() > 1; }, 60, 10)) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return !cabsim::Model(root_.path()).State(kUuid).cashInfoReport.empty();
    }, 60)) << diagnostics() << cabsim_.diagnostics();
    EXPECT_EQ(2u, whoAmIs());
    // The register's texts in its code page.
    EXPECT_EQ(std::string("1|") + kOwner + "|" + toCp866("ООО \"Первая\"") + "|7709876543\n",
              stored("IS_CABINET_ENABLE, CABINET_REG_EMAIL, ORGANIZATION_NAME, ORGANIZATION_INN"));
    const cabsim::RegisterState state = cabsim::Model(root_.path()).State(kUuid);
    EXPECT_TRUE(state.bound);
    EXPECT_GE(state.handshakes, 1u);
    ASSERT_TRUE(WaitForVarnoLog(root_, "FIRST START THREAD EXIT")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
}
