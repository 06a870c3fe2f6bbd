// The current-date item against the real fiscal core and FN simulator of a
// registered register: in the fiscal mode the core's shift decides whether
// the date may change, whatever the menu's own shift flag says. The time
// service's clock is a recorder, so no clock of the machine is touched.
#include "bios_fixture.h"
#include "menu_core.h"
#include "bsp.h"
#include "menu.h"
#include "ntpd.h"
#include "printer_events.h"
#include "sqlWrapper.h"
#include "testsupport/logdb.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ClockRecorder : public Ntpd {
public:
    int setSystemClock(const time_t&) override
    {
        calls.push_back("system");
        return 0;
    }
    int setHardwareClock() override
    {
        calls.push_back("hardware");
        return 0;
    }
    std::vector<std::string> calls;
};

class MenuDateCore : public FiscalRegister {
protected:
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        LayOutMenuRoot(root_);
        if (HasFatalFailure())
            return;
        set_keypad_mode(KEYPAD_MODE_FREE);
    }
    void TearDown() override
    {
        menu_.reset();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // The menu on the core, the shift opened first when asked.
    void start(bool shiftOpen)
    {
        if (shiftOpen) {
            ASSERT_EQ(0, command(0x23, {"IVANOV"}).error);  // opens the shift
        }
        conn_.close();  // the core serves one client: the menu's takes over
        MakeMenuOnCore(menu_, port_);
        if (HasFatalFailure())
            return;
        menu_->config.STAGE = 2;
        menu_->fn_test();
        ASSERT_EQ(1, menu_->fsOk);
        menu_->peripheryCalls.clock = &clock_;
    }
    // Item 91 with the keys pressed first; the notifications it showed.
    std::vector<std::string> runDate(const std::vector<uint8_t>& keys)
    {
        for (uint8_t k : keys) {
            KeyDown(k);
            KeyUp(k);
        }
        auto run = std::async(std::launch::async, [&] { return menu_->item_action_by_id(static_cast<Lcd::MENU_ID>(91)); });
        if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the date item still waits";
            KeyDown(KEY_CANCEL);
            KeyUp(KEY_CANCEL);
        }
        EXPECT_EQ(-1, run.get());
        std::vector<std::string> shown;
        for (const std::string& e : TakeEvents(*menu_->testApi))
            if (e.find("notificationScreen") != std::string::npos)
                shown.push_back(e);
        return shown;
    }
    std::unique_ptr<Menu> menu_;
    ClockRecorder clock_;
};

}  // namespace

TEST_F(MenuDateCore, TheCoresOpenShiftOnlyShowsTheDate)
{
    start(true);
    if (HasFatalFailure())
        return;
    menu_->config.SHIFT_TIMER = 0;  // the menu's own flag is not asked in the fiscal mode
    const std::vector<std::string> shown = runDate({KEY_1, KEY_ENTER});
    EXPECT_TRUE(menu_->bios->rus()->isShiftOpen_get());
    EXPECT_TRUE(clock_.calls.empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(MenuDateCore, TheCoresClosedShiftLetsTheDateBeSet)
{
    start(false);
    if (HasFatalFailure())
        return;
    menu_->config.SHIFT_TIMER = 1;
    const std::vector<std::string> shown = runDate({KEY_ENTER, KEY_ENTER});
    EXPECT_FALSE(menu_->bios->rus()->isShiftOpen_get());
    EXPECT_EQ((std::vector<std::string>{"system", "hardware"}), clock_.calls);
    ASSERT_EQ(1u, shown.size());
    EXPECT_NE(std::string::npos, shown[0].find("\"успешно\""));
    EXPECT_NE(std::string::npos, shown[0].find("NOTIFICATION_OK"));
}
