// The item dispatcher's frame, its item table and the steps its branches
// share, on a Menu whose fiscal-storage test is counted and whose fiscal-core
// client flags are set by hand (the core is not reached: the refresh of the
// OFD state fails outside the fiscal mode and leaves the flags as set).
#include "EncodeConvertor.h"
#include "test_menu_fixture.h"
#include "bios.h"

#include <algorithm>
#include <vector>

namespace {

// Stands in for the fiscal-storage test: each call only raises fnTests and reports failure, so a
// test can read how often the menu asked for the check.
class CountingMenu : public Menu {
public:
    bool valid_fn_test() override
    {
        ++fnTests;
        return false;
    }
    int fnTests = 0;
};

// The null-pointer test searches the log for this text followed by " Null ptr!", so it must match
// the logged line character for character.
const std::string kFnName = "int Menu::item_action_by_id(Lcd::MENU_ID)";

// The notification screens among the events.
std::vector<std::string> Notifications(std::vector<std::string> events)
{
    // remove_if moves the kept events to the front in their old order and erase cuts the tail. The
    // list is taken by value, so the caller's copy keeps its other events.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.find("notificationScreen") == std::string::npos; }),
                 events.end());
    return events;
}

size_t Count(const std::string& text, const std::string& part)
{
    // The search resumes one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<std::string> OfdMessage(const std::string& days)
{
    return {"Документы", "не уходят в ОФД", days + " дней,", "проверьте настройки"};
}

}  // namespace

class MenuDispatchTest : public MenuTest {
protected:
    CountingMenu& makeCounting()
    {
        auto m = std::make_unique<CountingMenu>();
        // The reference is taken before the move and stays valid after it, because moving a
        // unique_ptr hands over the pointer and not the object. It lasts until menu is given
        // another Menu.
        CountingMenu& ref = *m;
        menu = std::move(m);
        menu->keypad->keyClick = false;
        menu->testApi->eventsOpen();
        // The events gathered so far are taken and dropped, so a test reads only what its own
        // calls caused.
        TakeEvents(*menu->testApi);
        return ref;
    }
    // Something drawn into the cashier's text buffer, not yet shown.
    void dirtyTextBuffer() { std::fill(menu->lcd->cashierBuf.begin(), menu->lcd->cashierBuf.end(), 0x5A); }
    bool textBufferClear() const
    {
        const std::vector<uint8_t>& b = menu->lcd->cashierBuf;
        return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
    }
    bool textBufferUntouched() const
    {
        // Any byte written since dirtyTextBuffer() fails this check, while textBufferClear() needs
        // every byte zeroed; a partly written buffer fails both.
        const std::vector<uint8_t>& b = menu->lcd->cashierBuf;
        return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0x5A; });
    }
    std::vector<std::string> events() { return TakeEvents(*menu->testApi); }
    // The cast lets plain numbers such as -5 or 1000 reach the dispatcher, whether or not the
    // enumeration names them.
    static Lcd::MENU_ID item(int n) { return static_cast<Lcd::MENU_ID>(n); }
};

TEST_F(MenuDispatchTest, ItemTablePlacesNumbersOnTheirBranches)
{
    // A null branch means the number has no handler. Several rows sit on an edge: 202 still
    // belongs to tradeRuleItems and 203 to nothing, 257 is the last number with a branch and 258
    // is past it. Number 8 shows a gap inside the range of the shift items.
    const struct {
        int item;
        Menu::ItemBranch branch;
    } cases[] = {
        {3, &Menu::shiftItems},        {10, &Menu::shiftItems},          {8, nullptr},
        {17, &Menu::documentItems},    {18, nullptr},                    {16, nullptr},
        {33, &Menu::systemItems},      {36, nullptr},                    {66, &Menu::systemItems},
        {69, &Menu::registrationItems}, {73, &Menu::fsReplacementItems}, {79, &Menu::registrationItems},
        {191, &Menu::envdModeItem},    {190, &Menu::tradeRuleItems},     {201, &Menu::tradeRuleItems},
        {202, &Menu::tradeRuleItems},  {203, nullptr},                   {242, &Menu::receiptDeliveryItems},
        {244, nullptr},                {256, &Menu::routeOnlineStoreItems}, {257, &Menu::routeOnlineStoreItems},
        {2, nullptr},                  {0, nullptr},                     {-1, nullptr},
        {258, nullptr},                {1000, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Menu::itemBranch(item(c.item)) == c.branch) << c.item;
}

TEST_F(MenuDispatchTest, EveryNumberClearsTheTextBufferAndAnswersMinusOne)
{
    // Submenus, numbers outside 3-257, and items with a branch.
    Menu& m = make();
    m.peripheryCalls.authorization = [](bool&, bool&) { return false; };  // item 257 would wait for a login
    for (int n : {2, 8, 16, 0, 1, 258, 300, -5, 257}) {
        // Filled again for every number, so a clear done for the previous one cannot pass for this
        // one.
        dirtyTextBuffer();
        EXPECT_EQ(-1, m.item_action_by_id(item(n))) << n;
        EXPECT_TRUE(textBufferClear()) << n;
    }
    EXPECT_TRUE(Notifications(events()).empty());
    // Item 5's X report is refused without a core, and its message is held.
    EXPECT_EQ(-1, withClock([&] { return m.item_action_by_id(item(5)); }));
    // The events are joined so the word is found whichever event carries it. The quotes in the
    // searched text make it a whole JSON string and not a piece of a longer one.
    std::string shown;
    for (const std::string& e : events())
        shown += e;
    EXPECT_GT(Count(shown, "\"выполнения\""), 0u);
}

TEST_F(MenuDispatchTest, WithoutTheConfigurationDatabaseOrTheGoodsServiceNothingRuns)
{
    // Kept outside the loop because the log keeps the line of the first round: one line is
    // expected after the first round and two after the second.
    size_t lines = 0;
    for (const bool dropDatabase : {true, false}) {
        Menu& m = make();
        if (dropDatabase)
            m.sqlWrapper.reset();
        else
            m.goodsNew.reset();
        dirtyTextBuffer();
        EXPECT_EQ(-1, m.item_action_by_id(item(5)));
        // The dispatcher answers -1 for handled items too, so the untouched buffer is what shows
        // that it left before its usual clearing.
        EXPECT_TRUE(textBufferUntouched());
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(++lines, Count(logText(), kFnName + " Null ptr!")) << dropDatabase;
    }
}

TEST_F(MenuDispatchTest, PreCheckTestsTheStorageOnlyWhileTheFnOkFlagIsSet)
{
    CountingMenu& m = makeCounting();
    m.fsOk = 0;
    m.fsPreCheck();
    EXPECT_EQ(0, m.fnTests);
    m.fsOk = 1;
    m.fsPreCheck();
    EXPECT_EQ(1, m.fnTests);
}

TEST_F(MenuDispatchTest, StudyAndEnvdStagesAreBelowTheFiscalStage)
{
    Menu& m = make();
    // The row with -1 matters: only 0 and 1 count as below the fiscal stage, so a plain "less than
    // 2" would fail here.
    const struct {
        int64_t stage;
        bool below;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {-1, false}};
    for (const auto& c : cases) {
        m.config.STAGE = c.stage;
        EXPECT_EQ(c.below, m.belowFiscalStage()) << c.stage;
    }
}

TEST_F(MenuDispatchTest, ConfirmedMessageIgnoresOtherKeysAndAnswersTheEndingOne)
{
    Menu& m = make();
    for (const KEYS key : {KEY_ENTER, KEY_CANCEL}) {
        // The digit is queued ahead of the ending key. If it ended the message, the answer would
        // be KEY_1 and not the expected key.
        press(KEY_1);
        press(key);
        EXPECT_EQ(key, withClock([&] {
                      return m.confirmedMessage(toCp866("Смена"), toCp866("открыта"), " ", " ");
                  }));
        EXPECT_EQ((std::vector<std::string>{NotificationEvent("NOTIFICATION_WARNING", {"Смена", "открыта", " ", " "})}),
                  Notifications(events()));
    }
}

TEST_F(MenuDispatchTest, OfdDelayWarningHasThreeOutcomes)
{
    // With both flags set the 30-day message wins. Both day counts can be shown, but only the
    // 30-day one answers ended; the 20-day one answers warned.
    const struct {
        bool days30, days20;
        Menu::OfdDelay outcome;
        const char* days;  // the message shown, null for none
    } cases[] = {
        {true, true, Menu::OfdDelay::ended, "30"},
        {true, false, Menu::OfdDelay::ended, "30"},
        {false, true, Menu::OfdDelay::warned, "20"},
        {false, false, Menu::OfdDelay::silent, nullptr},
    };
    for (const auto& c : cases) {
        Menu& m = make();
        const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
        rus->ofdDisconnect30Days = c.days30;
        rus->ofdDisconnect20Days = c.days20;
        // Set in every round, so the checks below can tell a message, which clears it, from the
        // silent outcome, which must leave it set.
        rus->ofdDisconnectOther = true;
        // Only a round that shows a message gets a key, since the silent outcome has nothing to
        // confirm.
        if (c.days)
            press(KEY_ENTER);
        EXPECT_EQ(c.outcome, withClock([&] { return m.ofdDelayWarning(); })) << c.days30 << c.days20;
        const std::vector<std::string> shown = Notifications(events());
        if (c.days) {
            EXPECT_EQ((std::vector<std::string>{NotificationEvent("NOTIFICATION_WARNING", OfdMessage(c.days))}), shown);
            // The flag that made the message and the pending warning are cleared.
            EXPECT_FALSE(rus->ofdDisconnectOther);
            EXPECT_FALSE(c.days30 ? rus->ofdDisconnect30Days : rus->ofdDisconnect20Days);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(rus->ofdDisconnectOther);
        }
    }
}

TEST_F(MenuDispatchTest, GoldenPictureOfThe30DayOfdMessage)
{
    Menu& m = make();
    m.lcd->displayClear();  // the renderer redraws only the changed lines of a like screen
    m.bios->rus()->ofdDisconnect30Days = true;
    press(KEY_ENTER);
    ASSERT_EQ(Menu::OfdDelay::ended, withClock([&] { return m.ofdDelayWarning(); }));
    ExpectGoldenScreen("dispatch_ofd_30_days");
}
