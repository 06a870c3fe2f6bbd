// The visibility rules of a Menu with its whole object graph on the fiscal
// state that BIOS::RUS reads from the real fiscal core and FN simulator, in
// a registered register (shift closed, opened, closed again) and in an
// unregistered one.
#include "bios_fixture.h"
#include "menu.h"
#include "sqlWrapper.h"
#include "menu_visibility_probe.h"
#include "testsupport/logdb.h"
#include "users.h"
#include "varno_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using visprobe::IdSet;

// Puts one Menu on the core for each test. The template argument reaches the base fixture only
// through fiscal(), so both register kinds share the same set-up and differ only in the storage
// the core runs on.
template <bool Registered>
class MenuVisibilityCore : public FiscalRegister {
protected:
    bool fiscal() const override { return Registered; }
    void SetUp() override
    {
        FiscalRegister::SetUp();
        // A failed ASSERT inside the base SetUp returns only from that function, so it has to be
        // asked about here before the rest builds on it.
        if (HasFatalFailure())
            return;
        LayOutVarnoDisplay(root_, LCD_ICO_PARENT);
        root_.mkdirs("/run");
        root_.mkdirs("/var/log");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(::chdir(root_.at("/Varno").c_str()), 0);
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        // Users is shared by the whole process: dropping the instance before the Menu is built
        // keeps users of an earlier test out of this one.
        Users::releaseInstance();
        menu_ = std::make_unique<Menu>();
        menu_->keypad->keyClick = false;
        // The core serves one client: the menu's takes over.
        conn_.close();
        ConnectBios(*menu_->bios, port_);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Users::instance()->prepareStore());
        ASSERT_TRUE(visprobe::ConfigureRegistered(*menu_));
    }
    void TearDown() override
    {
        // The Menu goes before the Users instance, so its destructor still runs while that
        // instance exists.
        menu_.reset();
        Users::releaseInstance();
        setLogLevel_c(LOGSTORE_INFO);
    }
    // What the link thread reads: the storage's state, then the OFD queue.
    void readState()
    {
        menu_->fn_test();
        ASSERT_EQ(1, menu_->fsOk);
        // The OFD queue is asked for only in fiscal mode; on an unregistered storage the read ends
        // after fn_test().
        if (menu_->bios->rus()->isFiscalMode_get()) {
            ASSERT_TRUE(menu_->bios->rus()->getOfdDisconnectStatus());
        }
    }
    // Cuts the hidden ids down to those in FiscalStateIds(), so items hidden for other reasons
    // need not appear in the expected sets.
    IdSet hiddenStateIds() { return visprobe::Within(visprobe::HiddenByMainRules(*menu_), visprobe::FiscalStateIds()); }

    std::unique_ptr<Menu> menu_;
};

using RegisteredMenuVisibility = MenuVisibilityCore<true>;
using UnregisteredMenuVisibility = MenuVisibilityCore<false>;

TEST_F(RegisteredMenuVisibility, ShiftItemsFollowTheCoresShift)
{
    Menu& m = *menu_;
    m.menu_tree_create();
    const std::string cashier = Users::getDefaultAdministrator().name;
    // The steps build on each other: each starts from the shift state the one before left in the
    // core. Closing the shift must bring back exactly the set of the first step, while 22, 69 and
    // 77 stay hidden throughout.
    struct Step {
        const char* name;
        std::function<bool()> act;
        bool shiftOpen;
        IdSet hidden;  // within the fiscal-state ids
    } steps[] = {
        {"registered, shift closed", [] { return true; }, false, {4, 5, 6, 7, 30, 26, 27, 69, 22, 77}},
        {"shift opened", [&] { return m.bios->rus()->openShift(cashier); }, true,
         {3, 69, 70, 73, 75, 78, 76, 17, 22, 71, 77}},
        {"shift closed with its report", [&] { return m.bios->rus()->closeShift(cashier); }, false,
         {4, 5, 6, 7, 30, 26, 27, 69, 22, 77}},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(s.act()) << s.name;
        // Read again after each act, so that the getters and rules below see the new shift state.
        readState();
        ASSERT_TRUE(m.bios->rus()->isFiscalMode_get()) << s.name;
        EXPECT_FALSE(m.bios->rus()->isPostFiscalMode_get()) << s.name;
        EXPECT_EQ(s.shiftOpen, m.bios->rus()->isShiftOpen_get()) << s.name;
        EXPECT_EQ(s.hidden, hiddenStateIds()) << s.name;

        // The real tree: "Открыть смену" exactly while no shift is open.
        m.Correct_tree_visibility(nullptr);
        // Items 3 and 4 swap places: with the shift open 3 is in the hidden set and 4 is not, with
        // it closed the reverse.
        EXPECT_EQ(!s.shiftOpen, m.mainTree.root->FindItmById(3)->visible) << s.name;
        EXPECT_EQ(s.shiftOpen, m.mainTree.root->FindItmById(4)->visible) << s.name;
        EXPECT_TRUE(m.mainTree.root->FindItmById(208)->visible) << s.name << ": the web shop in fiscal mode";
    }
}

TEST_F(UnregisteredMenuVisibility, TheStateRowsOfANotFiscalStorage)
{
    Menu& m = *menu_;
    // One read serves all the cases, since they change only the configuration and leave the core
    // as it is.
    readState();
    ASSERT_FALSE(m.bios->rus()->isFiscalMode_get());
    ASSERT_FALSE(m.bios->rus()->isPostFiscalMode_get());
    // The first two rows differ only in fsCount: going from 0 to 1 shows 73 and hides 2, 22, 27,
    // 69, 133 and 135. Stage 0 hides 4 to 7 as well, and 208 is hidden in every row.
    struct Case {
        const char* name;
        int64_t stage;
        uint16_t fsCount;
        IdSet hidden;  // within the fiscal-state ids
    } cases[] = {
        {"fiscal stage, first storage", 2, 0, {16, 70, 71, 75, 78, 76, 73, 208}},
        {"fiscal stage, storage replaced", 2, 1, {22, 2, 27, 69, 70, 71, 75, 78, 76, 16, 133, 135, 208}},
        {"study stage, no shift", 0, 0, {22, 208, 16, 4, 5, 6, 7, 27, 70, 71, 73, 75, 78, 76}},
    };
    for (const Case& c : cases) {
        // The common settings are laid down anew for each case, and its stage and storage count go
        // on top of them, so this call has to come first.
        ASSERT_TRUE(visprobe::ConfigureRegistered(m));
        m.config.STAGE = c.stage;
        m.config.FS_NUMBER_COUNT = c.fsCount;
        EXPECT_EQ(c.hidden, hiddenStateIds()) << c.name;
    }
}

}  // namespace
