// The cabinet thread's step state as other flows set it: the step queue,
// the poll period, and the counters step's choice of source. No fiscal core
// runs: every command to it fails.
#include "constants.h"
#include "counters.h"
#include "fcclient/records.h"
#include "test_menu_fixture.h"

#include <memory>

namespace {

// Records which counters sender the step chose and with what.
class CountersCloud : public HttpsExchange {
public:
    int sendCountersReport(Config*, std::shared_ptr<Counters> counters) override
    {
        calls.push_back("own " + std::to_string(counters ? counters->get(::CASH) : -1));
        return 0;
    }
    int sendCountersReport_bios(Config*, OPERATION<double>&, uint64_t&) override
    {
        calls.push_back("core");
        return 0;
    }
    std::vector<std::string> calls;
};

}  // namespace

class MenuCabinetStateTest : public MenuTest {};

TEST_F(MenuCabinetStateTest, QueuedStepsWaitInCallOrder)
{
    Menu& m = make();
    EXPECT_EQ(Menu::TASK_IDLE, m.cabinetTask);
    EXPECT_FALSE(m.needHandshake);
    const Menu::TASK steps[] = {Menu::TASK_MONEY_DOCUMENT_REPORT, Menu::TASK_COUNTERS_REPORT,
                                Menu::TASK_SHIFT_DOCUMENT_REPORT};
    for (const Menu::TASK step : steps)
        m.setTerminalTask(step);
    ASSERT_EQ(3u, m.terminalTasks.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i], m.terminalTasks[i].task) << i;
        EXPECT_EQ(2, m.terminalTasks[i].state) << i;
    }
}

TEST_F(MenuCabinetStateTest, APollPeriodBelowOneSecondLeavesThePeriod)
{
    Menu& m = make();
    EXPECT_EQ(60, m.pollPeriod);
    const struct {
        int32_t seconds;
        int32_t period;
        bool refused;
    } cases[] = {{5, 5, false}, {0, 5, true}, {-1, 5, true}, {60, 60, false}};
    for (const auto& c : cases) {
        FreshLogDb(logPath());
        m.setPollTime(c.seconds);
        EXPECT_EQ(c.period, m.pollPeriod) << c.seconds;
        EXPECT_EQ(c.refused, logged("Wrong poll value!")) << c.seconds;
    }
}

TEST_F(MenuCabinetStateTest, TheCountersStepFailsWithoutItsClientsOrTheCoresFigures)
{
    Menu& m = make();
    auto cloud = std::make_shared<CountersCloud>();
    m.cloud = cloud;
    ASSERT_EQ(0, m.counters->startUp());
    ASSERT_EQ(0, m.counters->set(::CASH, 4500));

    m.config.STAGE = 0;
    EXPECT_EQ(0, m.sendCounters());
    EXPECT_EQ(std::vector<std::string>{"own 4500"}, cloud->calls);

    // In the fiscal stage a failed read of the core sends no zeros: the step
    // fails and runs again.
    m.config.STAGE = 2;
    FreshLogDb(logPath());
    EXPECT_EQ(-1, m.sendCounters());
    EXPECT_TRUE(logged("COUNTERS_REPORT: ERROR WHILE READ COUNTERS!"));
    EXPECT_EQ(1u, cloud->calls.size());

    // A missing client is no sent report.
    const std::shared_ptr<BIOS> bios = m.bios;
    m.bios.reset();
    EXPECT_EQ(-1, m.sendCounters());
    m.bios = bios;
    m.cloud.reset();
    EXPECT_EQ(-1, m.sendCounters());
    EXPECT_TRUE(logged("int Menu::sendCounters() nullptr!"));
    EXPECT_EQ(1u, cloud->calls.size());
}
