// The counters step and item 191's cash information report of a Menu with
// its whole object graph against the real fiscal core and cabsim on verified
// TLS: before the fiscal stage the register's own counters go to the
// cabinet, in it the core's sale sums by payment kind and the cash in its
// drawer; the cash information carries the storage's dates from the core.
#include "cabsim/model.h"
#include "bsp.h"
#include "cabsim_runner.h"
#include "constants.h"
#include "counters.h"
#include "menu.h"
#include "menu_core.h"

#include <cstdlib>

namespace {

const char kUuid[] = "5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44";

class CloudReportsCore : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        link_.start(root_);
        cabsim_.start(root_);
        libSetTimeouts(3000, 30000);
    }
    void TearDown() override
    {
        menu_.reset();
        cabsim_.stop();
        link_.stop();
    }
    // The data of the register's latest counters report in cabsim.
    nlohmann::json reported() const
    {
        const std::string text = cabsim::Model(root_.path()).State(kUuid).countersReport;
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        return doc.is_object() ? doc.value("data", nlohmann::json()) : nlohmann::json();
    }
    // A closed sale of one line paid whole by the payment kind given.
    void sell(const std::string& price, const std::string& payment)
    {
        ASSERT_EQ(0, command(0x30, {"2", "1", fiscal::kCashier}).error);
        ASSERT_EQ(0, command(0x42, {fiscal::kGoods, "", "1", price, "0"}).error);
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {payment, price}).error);
        ASSERT_EQ(0, command(0x31, fiscal::kPlace).error);
    }

    CabsimRunner cabsim_;
    std::unique_ptr<Menu> menu_;
    CloudLinkStandIn link_;
};

class CloudReportsTraining : public CloudReportsCore {
protected:
    bool fiscal() const override { return false; }
};

}  // namespace

TEST_F(CloudReportsCore, TheStageChoosesTheRegistersOwnCountersOrTheCores)
{
    sell("45.67", "0");  // cash
    sell("0.29", "1");   // card
    StartMenuOnCore(conn_, port_, menu_);
    ASSERT_FALSE(HasFatalFailure());
    Menu& m = *menu_;
    m.config.UUID = kUuid;
    ASSERT_EQ(0, m.counters->startUp());
    ASSERT_EQ(0, m.counters->set(::CASH, 100));
    ASSERT_EQ(0, m.counters->set(::CARD, 250));
    ASSERT_EQ(0, m.counters->set(::CASH_IN_FINAL, 70));

    m.config.STAGE = 0;
    ASSERT_EQ(0, m.sendCounters()) << cabsim_.diagnostics();
    EXPECT_EQ(nlohmann::json::parse(R"({"balance":70,"cash":100,"cashless":250,"receipts":350})"), reported());

    m.config.STAGE = 2;
    ASSERT_EQ(0, m.sendCounters()) << cabsim_.diagnostics();
    const nlohmann::json data = reported();
    EXPECT_EQ(4567u, data.value("cash", 0u)) << data.dump();
    EXPECT_EQ(29u, data.value("cashless", 0u)) << data.dump();
    EXPECT_EQ(4596u, data.value("receipts", 0u)) << data.dump();
    // Only the cash sale went into the drawer.
    EXPECT_EQ(4567u, data.value("balance", 0u)) << data.dump();
}

TEST_F(CloudReportsTraining, TheEnvdItemLeftInItsStageSendsTheCashInformation)
{
    StartMenuOnCore(conn_, port_, menu_);
    ASSERT_FALSE(HasFatalFailure());
    Menu& m = *menu_;
    m.config.UUID = kUuid;
    m.config.STAGE = 0;
    m.config.KKT_PLANT_NUM = serial();
    ASSERT_TRUE(m.bios->rus()->fs_number_ask());
    m.config.FS_NUMBER = m.bios->rus()->fs_number_get();
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::STAGE, &m.config));
    // "2.Откл." stands chosen in training: Enter keeps the stage.
    KeyDown(KEY_ENTER);
    KeyUp(KEY_ENTER);
    EXPECT_EQ(-1, RunMenuFlow([&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(191)); }));
    const std::string text = cabsim::Model(root_.path()).State(kUuid).cashInfoReport;
    ASSERT_NE("", text) << cabsim_.diagnostics();
    const nlohmann::json data = nlohmann::json::parse(text).at("data");
    EXPECT_FALSE(data.contains("kkt_registration_info")) << data.dump(2);
    EXPECT_FALSE(data.contains("shop_info"));
    const nlohmann::json& kkt = data.at("kkt_info");
    EXPECT_EQ(true, kkt.at("is_fn")) << data.dump(2);
    EXPECT_EQ(m.config.FS_NUMBER, kkt.at("fn_number"));
    EXPECT_EQ(false, kkt.at("fn_registered"));  // refreshed from the core under the report
    EXPECT_EQ(serial(), kkt.at("kkt_factory_number"));
    // The storage's valid-before date as the core gave it, DDMMYY.
    const std::string& valid = m.config.fnValidBefore;
    ASSERT_EQ(6u, valid.size());
    EXPECT_EQ("20" + valid.substr(4, 2) + "-" + valid.substr(2, 2) + "-" + valid.substr(0, 2) + "T10:01:21",
              data.value("kkt_expire_date", "")) << data.dump(2);
}
