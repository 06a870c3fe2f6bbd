// The visibility rules on the fiscal state that BIOS::RUS caches from a
// scripted fake core: the states the real core and fnsim are not driven to
// in a test (post-fiscal mode, a replaced storage, the OFD silent for 30
// days), read through the menu's own status query and OFD check.
#include "fcfake/fcfake.h"
#include "fcclient/fclib.h"
#include "menu_visibility_probe.h"
#include "test_menu_fixture.h"
#include "users.h"
#include "bios.h"
#include "sqlWrapper.h"

namespace {

using visprobe::IdSet;

// The storage state word of the status query: bit 1 fiscal mode, bit 2
// post-fiscal mode, bit 5 shift open (bit 0: ready for registration).
constexpr int kReady = 0x01, kFiscal = 0x03, kPostFiscal = 0x07, kShiftOpen = 0x20;

class MenuVisibilityFcfake : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
        ASSERT_TRUE(fake.start());
        Menu& m = make();
        linkToFakeCore(m, fake);
    }
    void TearDown() override
    {
        libSetTimeouts(3000, 30000);
        menu.reset();
        fake.stop();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    // The status query as the link thread makes it: the storage number,
    // then the state word.
    bool readState(int word, uint8_t error = 0)
    {
        fake.push(0x78, {0, {"1", "9999078900001234"}});
        fake.push(0x78, {error, {"2", std::to_string(word), "0", "0"}});
        withClock([&] {
            menu->fn_test();
            return 0;
        });
        return menu->fsOk == 1;
    }
    // The OFD queue: `first` is the date (DDMMYY) of the oldest unsent
    // document, none when empty.
    void readOfd(const std::string& first)
    {
        fake.push(0x78, {0, {"7", "1", first.empty() ? "0" : "3", "12", first}});
        withClock([&] { return menu->bios->rus()->getOfdDisconnectStatus(); });
    }
    IdSet hiddenStateIds() { return visprobe::Within(visprobe::HiddenByMainRules(*menu), visprobe::FiscalStateIds()); }

    fcfake::FakeCore fake;
};

TEST_F(MenuVisibilityFcfake, StateRowsFollowTheCachedFiscalState)
{
    struct Case {
        const char* name;
        int word;
        std::string ofdFirstUnsent;  // "" : nothing waits for the OFD
        uint16_t fsCount;
        uint8_t fsReplace, kktMode;
        IdSet hidden;  // within the fiscal-state ids
    } cases[] = {
        {"post-fiscal, storage replaced", kPostFiscal, "", 1, 0, 0, {22, 2, 17, 26, 27, 68, 133, 135, 136, 208, 77}},
        {"post-fiscal, first storage, replacement mode", kPostFiscal, "", 0, 1, 0,
         {16, 70, 71, 75, 78, 76, 69, 208, 77}},
        {"post-fiscal, first storage", kPostFiscal, "", 0, 0, 0, {16, 70, 71, 75, 78, 76, 73, 208, 77}},
        {"closed storage replaced, new one not registered", kReady, "", 1, 0, 0,
         {22, 2, 27, 69, 70, 71, 75, 78, 76, 16, 133, 135, 208}},
        {"not registered", kReady, "", 0, 0, 0, {16, 70, 71, 75, 78, 76, 73, 208}},
        {"fiscal, shift open", kFiscal | kShiftOpen, "", 0, 0, 0, {3, 69, 70, 73, 75, 78, 76, 17, 22, 71, 77}},
        {"fiscal, shift open, OFD silent for 30 days", kFiscal | kShiftOpen, "010120", 0, 0, 0,
         {3, 69, 70, 73, 75, 78, 76, 17, 22, 77}},
        {"fiscal, shift open, OFD silent for a day", kFiscal | kShiftOpen, "today", 0, 0, 0,
         {3, 69, 70, 73, 75, 78, 76, 17, 22, 71, 77}},
        {"fiscal, shift closed", kFiscal, "", 0, 0, 0, {4, 5, 6, 7, 30, 26, 27, 69, 22, 77}},
        {"fiscal, shift closed, autonomous", kFiscal, "", 0, 0, 1, {4, 5, 6, 7, 30, 26, 27, 69, 71, 77}},
    };
    for (const Case& c : cases) {
        Menu& m = *menu;
        ASSERT_TRUE(visprobe::ConfigureRegistered(m));
        m.config.FS_NUMBER_COUNT = c.fsCount;
        m.config.FS_REPLACE_MODE = c.fsReplace;
        m.config.KKT_MODE = c.kktMode;
        ASSERT_TRUE(readState(c.word)) << c.name;
        if (c.word & 0x02) {
            std::string first = c.ofdFirstUnsent;
            if (first == "today")
                first = m.convert->time_str_get(m.convert->cur_unixtime_get()).substr(0, 6);
            readOfd(first);
        }
        EXPECT_EQ(c.hidden, hiddenStateIds()) << c.name;
    }
}

TEST_F(MenuVisibilityFcfake, ARefusedStatusQueryLeavesTheLastStateInForce)
{
    Menu& m = *menu;
    ASSERT_TRUE(visprobe::ConfigureRegistered(m));
    ASSERT_TRUE(readState(kFiscal | kShiftOpen));
    const IdSet open = hiddenStateIds();
    EXPECT_TRUE(open.count(3)) << "shift open: no second opening";

    // The core refuses the query: the menu keeps what it knew.
    EXPECT_FALSE(readState(kFiscal, 0x01));
    EXPECT_TRUE(m.bios->rus()->isShiftOpen_get());
    EXPECT_EQ(open, hiddenStateIds());

    // The next answer counts again.
    ASSERT_TRUE(readState(kFiscal));
    EXPECT_EQ((IdSet{4, 5, 6, 7, 30, 26, 27, 69, 22, 77}), hiddenStateIds());
}

TEST_F(MenuVisibilityFcfake, LeavingPostFiscalModeOnTheRealTreeShowsTheShiftAgain)
{
    // The same Menu's main tree follows the cached state from one call to
    // the next, whatever an earlier call hid.
    Menu& m = *menu;
    m.menu_tree_create();
    ASSERT_TRUE(visprobe::ConfigureRegistered(m));
    m.config.FS_NUMBER_COUNT = 1;
    ASSERT_TRUE(readState(kPostFiscal));
    m.Correct_tree_visibility(nullptr);
    MenuItem* shift = m.mainTree.root->FindItmById(2);
    ASSERT_NE(nullptr, shift);
    EXPECT_FALSE(shift->visible);

    ASSERT_TRUE(readState(kFiscal));
    readOfd("");
    m.Correct_tree_visibility(nullptr);
    EXPECT_TRUE(shift->visible);
    ASSERT_NE(nullptr, m.mainTree.root->FindItmById(3));
    EXPECT_TRUE(m.mainTree.root->FindItmById(3)->visible) << "Открыть смену";
}

}  // namespace
