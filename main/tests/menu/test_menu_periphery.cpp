// The periphery branches of the item dispatcher with keys injected through
// the keyboard stand-in: the benefit dialogs and items on the bus edition
// with a real privileges.sqlite3, the connection and date items, the scales
// and Bluetooth call orders, the bank terminal codes, the alcohol items, the
// route choice on a real goods catalogue and the online-store switch. The
// operations of later work log "... not built"; their order in the log is
// the order of the calls. Where a case needs an answer or an argument, a
// recorder sits in peripheryCalls.
#include "fake_cloud.h"
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_routes.h"
#include "ar_tares.h"
#include "fcclient/fclib.h"
#include "fixed_clock.h"
#include "text_files.h"
#include "ux.h"
#include "constants.h"
#include "events_peek.h"
#include "key_text.h"
#include "ntpd.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "users.h"
#include "bios.h"
#include "sqlWrapper.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

namespace {

// Names in the stores and in the Menu are CP866, while the literals of this file are UTF-8.
std::string Cp(const char* utf8) { return toCp866(utf8); }
// The screen events carry UTF-8.
Lcd::MENU_ID Item(int n) { return static_cast<Lcd::MENU_ID>(n); }

// The clock of the time service as a recorder: the seconds it was asked to set.
class ClockRecorder : public Ntpd {
public:
    // The base is not called, so no real clock moves. The call goes into the list shared with
    // setHardwareClock, which keeps the order between the two.
    int setSystemClock(const time_t& seconds) override
    {
        calls.push_back("system " + std::to_string(seconds));
        return systemAnswer;
    }
    int setHardwareClock() override
    {
        calls.push_back("hardware");
        return hardwareAnswer;
    }
    // Zero stands for success; the tests set other values to make the date item report an error.
    int systemAnswer = 0;
    int hardwareAnswer = 0;
    std::vector<TimeZone> getZoneinfo() const override
    {
        // The count goes up and the real zone list is still returned, so the chooser works as
        // usual. The method is const, hence the mutable counter.
        ++zoneLists;
        return Ntpd::getZoneinfo();
    }
    std::vector<std::string> calls;
    mutable int zoneLists = 0;  // the zone chooser asks once per run
};

// Searches depth first and looks at an item before its children, so the first match in menu order
// wins. A null start or an absent id gives null, which callers have to check.
const MenuItem* FindItem(const MenuItem* at, MenuId id)
{
    if (!at)
        return nullptr;
    if (at->id == id)
        return at;
    for (const MenuItem* child : at->children)
        if (const MenuItem* found = FindItem(child, id))
            return found;
    return nullptr;
}

}  // namespace

// Brings up a Menu with the default accounts and gives the tests their common tools: runItem feeds
// keys to one item, screens collects what was drawn, calls reads the operations named in the log,
// and rows shows the stored benefits.
class MenuPeripheryTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // The singleton outlives a test, so it is dropped to have prepareStore work on a new
        // instance.
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    void TearDown() override
    {
        // The benefit singleton is made once per process and is not renewed here, so its rows are
        // deleted by hand or the next test would find them. The Menu goes before the users store,
        // and the base class cleans up last.
        if (menu)
            clearBenefits();
        menu.reset();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    Menu& makeBus()
    {
        // The article comes first so that the Menu is made as the bus edition; the transport tree
        // has to exist before its visibility is worked out.
        storeArticle(AmI::_busArticles.front());
        Menu& m = make();
        m.menu_transport_tree_create();
        m.Correct_tree_visibility(nullptr);
        clearBenefits();
        return m;
    }
    static void clearBenefits()
    {
        // All the rows are read into a list first, and the deletions by id follow once the
        // selection is over.
        std::vector<Privileges::Privilege> all;
        Privileges::instance()->selectAll(all);
        for (const Privileges::Privilege& p : all)
            Privileges::instance()->del(p.id);
    }
    static std::vector<Privileges::Privilege> benefits()
    {
        std::vector<Privileges::Privilege> all;
        Privileges::instance()->selectAll(all);
        return all;
    }
    // Name and discount of every stored benefit, "name=discount" in id order.
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (const Privileges::Privilege& p : benefits())
            out.push_back(p.name + "=" + std::to_string(p.discount));
        return out;
    }
    // Presses the keys, then runs the item while the clock moves.
    void runItem(int n, const std::string& keys = "")
    {
        // The queued text must carry the item through to its end, messages included: while the
        // item runs, nothing more is pressed.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // The dispatcher answers -1 after these items, cancelled or not, so the result says
        // nothing about success. Tests look at the stores, the log and the screens instead.
        EXPECT_EQ(-1, withClock([&] { return menu->item_action_by_id(Item(n)); }, 3000)) << n;
    }
    // Takes the events out, so a second call shows what was drawn after the first.
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The Bluetooth operations the items call, recorded by their names.
    static void recordBluetooth(Menu& m, std::vector<std::string>& recorded)
    {
        // The inner lambda keeps the name by value and refers to the caller's vector, which
        // therefore has to live as long as the items are run. It must not refer to recorder
        // itself, which ends with this function.
        const auto recorder = [&](const char* name) { return [&recorded, name] { recorded.push_back(name); }; };
        m.peripheryCalls.bluetoothUp = recorder("Menu::bluetoothUp");
        m.peripheryCalls.bluetoothDown = recorder("Menu::bluetoothDown");
        m.peripheryCalls.bluetoothPair = recorder("Menu::bluetoothPair");
        m.peripheryCalls.bluetoothCheckerUp = recorder("Menu::bluetoothCheckerUp");
        m.peripheryCalls.bluetoothCheckerDown = recorder("Menu::bluetoothCheckerDown");
    }
    // The operations of later work called so far, in order.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        // The match iterator points into this text, so it needs a named variable that outlives the
        // loop.
        const std::string text = logText();
        // The group in brackets cuts out the name: "Menu::x not built" gives "Menu::x". The whole
        // log is searched, so a test that needs the calls of one item starts a fresh log before
        // it.
        static const std::regex line("(Menu::[A-Za-z_0-9]+) not built");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }
    bool visible(MenuId id) const
    {
        const MenuItem* item = FindItem(menu->mainTree.root, id);
        // An id that is not in the main tree counts as hidden too.
        return item && item->visible;
    }
    // The name the name entry gives for these keys (mode 7 letters).
    std::string typed(const std::string& keys)
    {
        // Runs the real name entry, so tests need not spell out which letter a key gives.
        Menu::CorrectionData d;
        d.keypadMode = 7;
        d.maxLength = 256;
        for (uint8_t k : KeysOfText(keys + "E"))
            press(k);
        withClock([&] { return menu->getDataPro(d, false); });
        // Dropped so that the next screens() does not report this side entry.
        TakeEvents(*menu->testApi);
        return d.value;
    }
};

// ---- benefits ----

TEST_F(MenuPeripheryTest, AddingTheFirstBenefitShowsEditAndDeleteAndDeletingTheLastHidesThem)
{
    Menu& m = makeBus();
    // makeBus leaves the table empty, so there is nothing to edit or delete yet.
    EXPECT_FALSE(visible(55));
    EXPECT_FALSE(visible(56));
    const std::string name = typed("1");
    // One key must give one CP866 byte; the key texts below rely on it.
    ASSERT_EQ(1u, name.size());

    runItem(54, "1E50EE");  // name, discount, the message
    EXPECT_EQ((std::vector<std::string>{name + "=50"}), rows());
    EXPECT_EQ("NOTIFICATION_OK:Льгота добавлена", screens().back());
    EXPECT_TRUE(logged("SYSTEM_PRIVILEGES_ADD"));
    EXPECT_TRUE(visible(55));
    EXPECT_TRUE(visible(56));

    // The first Enter picks the only benefit and the second agrees to the question.
    runItem(56, "EE");  // the list, the question
    EXPECT_TRUE(rows().empty());
    const std::vector<std::string> shown = screens();
    EXPECT_EQ((std::vector<std::string>{"LIST:>" + Utf(name), "NOTIFICATION_WARNING:Вы|хотите удалить|эту|льготу?"}),
              shown);
    // Deleting the last row has to work out the visibility again, just as adding the first one
    // did.
    EXPECT_FALSE(visible(55));
    EXPECT_FALSE(visible(56));
    (void)m;
}

TEST_F(MenuPeripheryTest, EditAndDeleteChangeNothingUnlessTheListEndsWithEnter)
{
    makeBus();
    // Inserted straight into the store, with 0 for the id that the store assigns.
    Privileges::instance()->insert({0, Cp("Студент"), 30});
    const struct {
        int item;
        const char* keys;
    } cases[] = {
        {55, "C"},   // the list left
        {56, "C"},   // the list left
        {56, "EC"},  // Cancel at the question keeps the benefit
    };
    for (const auto& c : cases) {
        runItem(c.item, c.keys);
        EXPECT_EQ((std::vector<std::string>{Cp("Студент") + "=30"}), rows()) << c.item << c.keys;
        // The log is not renewed between the cases, so an edit logged by an earlier row would show
        // up here as well.
        EXPECT_FALSE(logged("SYSTEM_PRIVILEGES_EDIT")) << c.item << c.keys;
    }
    EXPECT_FALSE(visible(55));  // added behind the tree's back: neither 55 nor a kept benefit refreshes it
}

TEST_F(MenuPeripheryTest, NameChecksRefuseOnlyAnotherBenefitsExactName)
{
    makeBus();
    // rc begins with the letter of r, so an edit of r that adds one key arrives exactly at the
    // other benefit's name.
    const std::string r = typed("1");    // one capital letter
    const std::string rc = typed("12");  // the same and a second one
    const std::string clash = "NOTIFICATION_WARNING:Задайте|другое название|для этой|льготы";
    const std::string lower = Cp("ф");
    ASSERT_EQ(Cp("Ф"), r);  // the letter the lower-case benefit differs from only in case
    // In "EEDD50EE" the Enters pick the benefit and keep its name, two Deletes remove the old 10,
    // 50 is typed and confirmed, and the last Enter closes the message. In "E2EEC" the 2 turns r
    // into rc, Enter brings the refusal, the next Enter closes it, and Cancel leaves without a
    // change.
    const struct {
        const char* name;
        std::vector<Privileges::Privilege> stored;
        int item;
        const char* keys;
        std::vector<std::string> after;
        bool refused;
    } cases[] = {
        {"edit keeping its own name", {{0, r, 10}}, 55, "EEDD50EE", {r + "=50"}, false},
        {"edit to another's name", {{0, r, 10}, {0, rc, 20}}, 55, "E2EEC", {r + "=10", rc + "=20"}, true},
        {"add another's name", {{0, r, 10}}, 54, "1EEC", {r + "=10"}, true},
        {"add a name differing in case", {{0, lower, 10}}, 54, "1E5EE", {lower + "=10", r + "=5"}, false},
    };
    for (const auto& c : cases) {
        clearBenefits();
        // The rows go in after the clearing and in the listed order, since rows() is compared by
        // id.
        for (const Privileges::Privilege& p : c.stored)
            Privileges::instance()->insert(p);
        // logged() searches the whole log, so the refusal of an earlier row would otherwise count
        // for this one.
        FreshLogDb(logPath());
        runItem(c.item, c.keys);
        EXPECT_EQ(c.after, rows()) << c.name;
        const std::vector<std::string> shown = screens();
        // The refusal has to appear both on the screen and in the log, or in neither.
        EXPECT_EQ(c.refused, std::find(shown.begin(), shown.end(), clash) != shown.end()) << c.name;
        EXPECT_EQ(c.refused, logged("There is already a benefit with this name")) << c.name;
    }
}

TEST_F(MenuPeripheryTest, DiscountEntryTakesWholeNumbersUpToAHundredAndItsCancelAsksTheNameAgain)
{
    makeBus();
    const std::string r = typed("1");
    // In "1E101EE" the text 10 is kept when the last 1 would make 101, so 10 is stored. In
    // "1E5,5EE" the comma is ignored and the two fives join to 55. In "1E5C1E7EE" the Cancel drops
    // the 5 and returns to the name, which is typed again before the 7.
    const struct {
        const char* name;
        const char* keys;
        int64_t discount;  // -1: nothing stored
    } cases[] = {
        {"a hundred", "1E100EE", 100},
        {"above a hundred refused", "1E101EE", 10},
        {"no fraction", "1E5,5EE", 55},
        {"cancel goes back to the name", "1E5C1E7EE", 7},
        {"cancel twice leaves", "1E5CC", -1},
    };
    for (const auto& c : cases) {
        clearBenefits();
        runItem(54, c.keys);
        if (c.discount < 0)
            EXPECT_TRUE(rows().empty()) << c.name;
        else
            EXPECT_EQ((std::vector<std::string>{r + "=" + std::to_string(c.discount)}), rows()) << c.name;
    }
}

TEST_F(MenuPeripheryTest, ListShowsDiscountsAndAnEmptyTableSaysSo)
{
    Menu& m = makeBus();
    Privileges::Privilege chosen;
    // Closes the message about the empty table; the list then returns 0, the same answer as for
    // Cancel.
    press(KEY_ENTER);
    EXPECT_EQ(0, withClock([&] { return m.privilegePrintList(true, chosen); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:На|Кассе|нет|льгот"}), screens());

    Privileges::instance()->insert({0, Cp("Студент"), 50});
    Privileges::instance()->insert({0, Cp("Пенсионер"), 100});
    for (const bool withDiscount : {true, false}) {
        // One step down from the first row selects the second benefit, the one with 100.
        press(KEY_ARROW_DOWN);
        press(KEY_ENTER);
        // Emptied so that the second pass cannot succeed with what the first one left.
        chosen = {};
        EXPECT_EQ(KEY_ENTER, withClock([&] { return m.privilegePrintList(withDiscount, chosen); }));
        EXPECT_EQ(Cp("Пенсионер"), chosen.name);
        EXPECT_EQ(100, chosen.discount);
        EXPECT_NE(0u, chosen.id);
        // The flag changes just the labels: the chosen record carries its discount in both passes.
        EXPECT_EQ(withDiscount ? "LIST:>Студент:50%|Пенсионер:100%" : "LIST:>Студент|Пенсионер", screens().front())
            << withDiscount;
    }
    // Nothing of the earlier lists may remain in the picture compared below.
    m.lcd->displayClear();
    press(KEY_CANCEL);
    EXPECT_EQ(0, withClock([&] { return m.privilegePrintList(true, chosen); }));
    ExpectGoldenScreen("benefits_list");
}

TEST_F(MenuPeripheryTest, NamesWithQuotesAndSemicolonsAreStoredUnchanged)
{
    makeBus();
    // Put into a statement as plain text, this name would end it early and drop the table; the row
    // and the table have to survive the edit.
    const std::string name = Cp("Школьник \"А\"; 'Б'; drop table Privileges;--");
    Privileges::instance()->insert({0, name, 30});
    runItem(55, "EEDD45EE");  // the list, the name kept, a new discount, the message
    EXPECT_EQ((std::vector<std::string>{name + "=45"}), rows());
    EXPECT_EQ("NOTIFICATION_OK:Льгота обновлена", screens().back());
    EXPECT_TRUE(logged("SYSTEM_PRIVILEGES_EDIT id: "));
    // Read from the database file itself and not through the singleton. One row shows that the
    // edit replaced the benefit instead of adding another.
    EXPECT_EQ("1\n", SqliteRows(LcdRoot().at(Privileges::_dB), "select count(*) from Privileges;"));
}

TEST_F(MenuPeripheryTest, NameAndDiscountEntriesShowTheirStepsAndPicture)
{
    Menu& m = makeBus();
    m.lcd->displayClear();
    // The text stops at the typed discount with no closing key, so the item stays open while its
    // screen is examined.
    for (uint8_t k : KeysOfText("1E5"))
        press(k);
    // The item waits for keys and would block this thread, which still has to take the picture and
    // press Cancel.
    auto run = std::async(std::launch::async, [&] { return m.item_action_by_id(Item(54)); });
    // The two waits put the threads in step: first the discount entry must be on show, then the 5
    // in it. An earlier picture could catch the name entry.
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Сохранить льготу"));
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "\"5\""));  // the typed discount drawn
    { std::lock_guard<std::mutex> drawn(m.lcd->lcdMutex); }      // and its screen refreshed
    ExpectGoldenScreen("benefits_discount_entry");
    press(KEY_CANCEL);  // back to the name
    press(KEY_CANCEL);  // out
    // The item ends once the ticks move, so its result is awaited inside withClock. Both Cancels
    // are queued by then.
    EXPECT_EQ(-1, withClock([&] { return run.get(); }));
    // The texts of the whole run are searched, from the first step to the return to the name, and
    // their order is not checked.
    const std::vector<std::string> texts = InputTexts(TakeEvents(*m.testApi));
    const auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("1/2 Введите название льготы:"));
    EXPECT_TRUE(has("2/2 Введите скидку:"));
    EXPECT_TRUE(has("Сохранить льготу \"Отмена\" \\ \"Ввод\""));
    EXPECT_TRUE(rows().empty());
}

TEST_F(MenuPeripheryTest, GoldenPictureOfTheDeleteQuestion)
{
    Menu& m = makeBus();
    Privileges::instance()->insert({0, Cp("Студент"), 30});
    m.lcd->displayClear();
    // Enter picks the benefit and Cancel answers the question, whose picture is compared
    // afterwards.
    runItem(56, "EC");
    EXPECT_EQ(1u, rows().size());
    ExpectGoldenScreen("benefits_delete_question");
}

// A store that cannot be opened: the benefit singleton is made once per
// process, so the case runs in a process of its own.
TEST_F(MenuPeripheryTest, ABenefitStoreThatIsNotADatabaseEndsTheItemsAsCancelled)
{
    // This style starts the test program anew for the child, so no benefit singleton from earlier
    // tests exists there and the spoilt file is the first thing it opens.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks in the child reach the parent through the exit code alone, so they are gathered
    // in ok. The Menu is reset by hand before std::exit.
    EXPECT_EXIT(
        {
            std::ofstream(LcdRoot().at(Privileges::_dB), std::ios::trunc) << "not a database, only some text here";
            storeArticle(AmI::_busArticles.front());
            Menu& m = make();
            bool ok = true;
            for (const int item : {54, 55, 56}) {
                // The && stops at the first failure, so later items are not run once ok is false.
                // No keys are pressed: these calls have to end without any.
                ok = ok && m.item_action_by_id(Item(item)) == -1;
            }
            Privileges::Privilege p;
            ok = ok && m.privilegeInsert(p, false) == 0 && m.privilegePrintList(true, p) == 0;
            ok = ok && logText().find(" exception:\t") != std::string::npos;
            menu.reset();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- connection and date ----

TEST_F(MenuPeripheryTest, NetworkItemsGuardTheModulesAndThe2GFlag)
{
    Menu& m = make();
    const std::string ethOff = "NOTIFICATION_WARNING:Модуль|Ethernet|выключен| ";
    const std::string wifiOff = "NOTIFICATION_WARNING:Модуль|Wi-Fi|выключен| ";
    // In the lists > marks the cursor and * the current setting, so a flag that is off opens with
    // ">2.Выкл.*". The guarded items answer a switched-off module with the warning and nothing
    // else.
    const struct {
        int item;
        bool flag;  // ETH_UP, WIFI_UP or IS_2G_UP as the item reads it
        const char* keys;
        std::vector<std::string> calls;
        std::vector<std::string> shown;
    } cases[] = {
        {82, false, "C", {}, {"LIST:1.Вкл.|>2.Выкл.*"}},
        {83, false, "E", {}, {ethOff}},
        {83, true, "C", {}, {"LIST:>1.Автоматич.*|2.Ручная"}},
        {85, false, "C", {}, {"LIST:1.Вкл.|>2.Выкл.*"}},
        {86, false, "C", {}, {wifiOff}},
        {86, true, "E", {}, {"NOTIFICATION_WARNING:Инициализация|Wi-Fi| | "}},
        // The requirements (a scroll screen) closed with cancel: no start.
        {88, false, "C", {}, {}},
        {89, false, "", {}, {}},
        {89, true, "E", {}, {"NOTIFICATION_LOADING:Отключение|2G|модема", "NOTIFICATION_OK:2G|модем|отключён"}},
    };
    for (const auto& c : cases) {
        // One value serves all three flags, since each item looks at its own.
        m.config.ETH_UP = m.config.WIFI_UP = m.config.IS_2G_UP = c.flag;
        m.net_data_update();  // the guards read the working network record
        // calls() reads the whole log, so it has to start empty for every row.
        FreshLogDb(logPath());
        runItem(c.item, c.keys);
        EXPECT_EQ(c.calls, calls()) << c.item << " " << c.flag;
        EXPECT_EQ(c.shown, screens()) << c.item << " " << c.flag;
    }
    // The Ethernet guard follows the working record, not the configuration.
    m.config.ETH_UP = true;
    // Now the two records disagree: the configuration says on and the working record says off, and
    // the item refuses.
    m.net_cfg.eth_up = false;
    runItem(83, "E");
    EXPECT_EQ(std::vector<std::string>{ethOff}, screens());
}

// Puts a recording clock and a fixed time under the date and zone items, and lets a test choose
// who says that the shift is open: the core's cached state or SHIFT_TIMER.
class MenuDateTest : public MenuPeripheryTest {
protected:
    void SetUp() override
    {
        MenuPeripheryTest::SetUp();
        libSetTimeouts(20, 20);  // no core here: the status refresh fails at once and keeps the flags set
        Menu& m = make();
        // The Menu and the UX singleton get the address of the same recorder, so calls through
        // either end up in one list.
        m.peripheryCalls.clock = &clock;
        UX::instance()->setConvert(std::make_shared<FixedClock>());  // 17.12.26 14:05:09
        UX::instance()->setNtpd(&clock);
    }
    void TearDown() override
    {
        // UX outlives the test while the recorder is a member of it, so the pointer is taken back
        // before the fixture goes. This happens while the Menu still exists, because its converter
        // is handed back too.
        UX::instance()->setNtpd(nullptr);
        UX::instance()->setConvert(menu ? menu->convert : nullptr);
        // The timeouts are not tied to this fixture, so the short ones must not stay behind for
        // other tests.
        libSetTimeouts(3000, 30000);
        MenuPeripheryTest::TearDown();
    }
    // fiscal: the core's cached fiscal mode and shift; timer: SHIFT_TIMER.
    void shift(bool fiscal, bool coreOpen, uint8_t timer)
    {
        // Sets the flags that the items read. With fiscal on the core's shift decides; with it off
        // the timer does, 1 meaning open.
        menu->bios->rus()->fiscalMode = fiscal;
        menu->bios->rus()->shiftOpen = coreOpen;
        menu->config.SHIFT_TIMER = timer;
    }
    static time_t local(int day, int month, int year, int hour, int minute, int second)
    {
        tm t{};
        t.tm_mday = day;
        // tm counts months from 0 and years from 1900, so 17.12.2026 is stored as 11 and 126.
        t.tm_mon = month - 1;
        t.tm_year = year - 1900;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // A negative value has mktime find out whether summer time applies. The fields are read in
        // the local zone.
        t.tm_isdst = -1;
        return mktime(&t);
    }
    ClockRecorder clock;
};

TEST_F(MenuDateTest, DateOfAnOpenShiftIsOnlyShown)
{
    // Each row has one source saying open: the core while the fiscal mode is on, the timer while
    // it is off.
    const struct {
        const char* name;
        bool fiscal, coreOpen;
        uint8_t timer;
    } cases[] = {
        {"the core's shift", true, true, 0},
        {"SHIFT_TIMER 1 below the fiscal mode", false, false, 1},
    };
    for (const auto& c : cases) {
        shift(c.fiscal, c.coreOpen, c.timer);
        runItem(91, "0101E");  // digits change nothing in the show mode
        // An open shift must leave both clocks alone, even though digits and Enter were pressed.
        EXPECT_TRUE(clock.calls.empty()) << c.name;
        EXPECT_TRUE(screens().empty()) << c.name;  // no success message
        EXPECT_TRUE(logged("---DATE AND TIME UPDATE---")) << c.name;
    }
}

TEST_F(MenuDateTest, DateOfAClosedShiftGoesToTheTimeServiceClock)
{
    const std::string done = "NOTIFICATION_OK:Дата и время|успешно|установлены";
    // "0101301200EE" fills in day 01, month 01, year 30, hour 12 and minute 00; the 9 seconds stay
    // from the fixed clock, so 12:00:09 is set. The last Enter closes the message. In the second
    // row the fiscal mode is on, so the closed shift of the core outweighs the timer's 1.
    const struct {
        const char* name;
        bool fiscal, coreOpen;
        uint8_t timer;
        const char* keys;
        time_t set;  // 0: no clock call and no message
    } cases[] = {
        {"a new date", false, false, 0, "0101301200EE", local(1, 1, 2030, 12, 0, 9)},
        {"the core's shift closed though the timer says open", true, false, 1, "EE", local(17, 12, 2026, 14, 5, 9)},
        // Day 37 is refused by the entry: the date stays as it was.
        {"not a real day", false, false, 0, "3EE", local(17, 12, 2026, 14, 5, 9)},
        {"not a real day, then Cancel", false, false, 0, "3C", 0},
        {"Cancel", false, false, 0, "01C", 0},
    };
    for (const auto& c : cases) {
        shift(c.fiscal, c.coreOpen, c.timer);
        // The recorder belongs to the whole test, so the calls of the row before have to go.
        clock.calls.clear();
        runItem(91, c.keys);
        const std::vector<std::string> shown = screens();
        if (c.set == 0) {
            EXPECT_TRUE(clock.calls.empty()) << c.name;
            EXPECT_TRUE(shown.empty()) << c.name;
            continue;
        }
        // The comparison holds the order as well: the system clock is set first and the hardware
        // clock after it.
        EXPECT_EQ((std::vector<std::string>{"system " + std::to_string(c.set), "hardware"}), clock.calls) << c.name;
        EXPECT_EQ((std::vector<std::string>{done}), shown) << c.name;
    }
}

TEST_F(MenuDateTest, AClockThatIsNotSetIsReportedAsAnError)
{
    // A system clock that fails ends the item before the hardware clock is tried, hence the single
    // call. Both 1 and -1 count as failures.
    const struct {
        const char* name;
        int system, hardware;
        std::vector<std::string> calls;
    } cases[] = {
        {"the hardware clock fails", 0, 1, {"system", "hardware"}},
        {"the system clock fails", -1, 0, {"system"}},
    };
    // The date is confirmed unchanged, so the fixed time is what reaches the clock.
    const time_t set = local(17, 12, 2026, 14, 5, 9);
    for (const auto& c : cases) {
        shift(false, false, 0);
        clock.calls.clear();
        clock.systemAnswer = c.system;
        clock.hardwareAnswer = c.hardware;
        runItem(91, "EE");
        std::vector<std::string> expected;
        // The rows name the calls without their argument; here "system" gets the seconds that the
        // recorder writes after it.
        for (const std::string& call : c.calls)
            expected.push_back(call == "system" ? "system " + std::to_string(set) : call);
        EXPECT_EQ(expected, clock.calls) << c.name;
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_ERROR:Ошибка|установки!| | "}), screens()) << c.name;
    }
}

TEST_F(MenuDateTest, GoldenPictureOfTheDateSet)
{
    menu->lcd->displayClear();
    // The first Enter accepts the date shown and the second closes the message, which is the
    // picture compared.
    runItem(91, "EE");
    ExpectGoldenScreen("date_time_set");
}

TEST_F(MenuDateTest, TimeZoneOfAnOpenShiftOnlyOnTheTransportEditions)
{
    const std::string refused = "NOTIFICATION_WARNING:Необходимо|закрыть|смену| ";
    // Just the standard edition with an open shift is refused; the same shift on a bus or courier
    // article still gets the zone choice.
    const struct {
        const char* name;
        std::string article;
        bool open;
        bool chooses;  // the zone choice runs
    } cases[] = {
        {"standard, open", "", true, false},
        {"standard, closed", "", false, true},
        {"bus, open", AmI::_busArticles.front(), true, true},
        {"courier, open", AmI::_courierArticles.front(), true, true},
    };
    for (const auto& c : cases) {
        AmI::releaseInstance();  // the edition is read once per process
        // The article is written into the configuration after the release, so the next use of AmI
        // works out the edition from it.
        menu->config.ARTICLE = c.article;
        shift(false, false, c.open ? 1 : 0);
        FreshLogDb(logPath());
        // The counter tells the chooser from the refusal, as the refusal never asks for the zone
        // list.
        clock.zoneLists = 0;
        runItem(92, "C");  // cancels the chooser or closes the refusal
        EXPECT_TRUE(logged("---TIME ZONE UPDATE---")) << c.name;
        EXPECT_EQ(c.chooses, clock.zoneLists > 0) << c.name;
        const std::vector<std::string> shown = screens();
        EXPECT_EQ(!c.chooses, std::find(shown.begin(), shown.end(), refused) != shown.end()) << c.name;
    }
    // The last row leaves the courier edition behind, which the next test must not inherit.
    AmI::releaseInstance();
}

// ---- scales and Bluetooth ----

TEST_F(MenuPeripheryTest, ScaleAndBluetoothItemsCallTheirOperationsInOrder)
{
    Menu& m = make();
    std::vector<std::string> recorded;
    const auto recorder = [&](const char* name) { return [&recorded, name] { recorded.push_back(name); }; };
    // With the hooks in place the items do not open their own dialogs, so no keys are needed.
    m.peripheryCalls.useTareSwitch = recorder("useTareSwitch");
    m.peripheryCalls.createTare = recorder("createTare");
    m.peripheryCalls.tareAction = recorder("tareAction");
    m.peripheryCalls.chooseDefaultTare = recorder("chooseDefaultTare");
    m.peripheryCalls.viewScaleInfo = recorder("viewScaleInfo");
    recordBluetooth(m, recorded);
    // The lists give the order as well. Items 128 and 130 stop the checker, do their work and
    // start it again; item 129 switches the module off first and stops the checker last.
    const struct {
        int item;
        std::vector<std::string> calls;
    } cases[] = {
        {95, {"useTareSwitch"}},
        {97, {"createTare"}},
        {98, {"tareAction"}},
        {99, {"chooseDefaultTare"}},
        {100, {"viewScaleInfo"}},
        // The placeholder module answers nothing: the checker is started again all the same.
        {128, {"Menu::bluetoothCheckerDown", "Menu::bluetoothUp", "Menu::bluetoothCheckerUp"}},
        {129, {"Menu::bluetoothDown", "Menu::bluetoothCheckerDown"}},
        // The device list of the placeholder offers no choice: restarted all the same.
        {130, {"Menu::bluetoothCheckerDown", "Menu::bluetoothPair", "Menu::bluetoothCheckerUp"}},
    };
    for (const auto& c : cases) {
        FreshLogDb(logPath());
        recorded.clear();
        runItem(c.item);
        // The recorded calls come first and those found in the log are added, so an operation that
        // slipped past the hooks would make the list too long.
        std::vector<std::string> got = recorded;
        for (const std::string& call : calls())
            got.push_back(call);
        EXPECT_EQ(c.calls, got) << c.item;
        EXPECT_TRUE(screens().empty()) << c.item;
    }
}

TEST_F(MenuPeripheryTest, ATareAddedThroughItem97IsInTheTareTable)
{
    make();
    std::vector<AR::ScaleTareBase::Tare> before;
    // The table may hold rows already, so the test compares its size before and after instead of
    // expecting one row.
    AR::ScaleTareBase::instance()->selectAll(before);
    // A name of one character, then 1,5 kg.
    runItem(97, "1E1,5E");
    std::vector<AR::ScaleTareBase::Tare> after;
    AR::ScaleTareBase::instance()->selectAll(after);
    // Stops the test if the row is missing, since back() below needs it to be there.
    ASSERT_EQ(before.size() + 1, after.size());
    EXPECT_FALSE(after.back().name.empty());
    // The weight is typed in kilograms and kept in grams: 1,5 gives 1500.
    EXPECT_EQ(1500u, static_cast<uint64_t>(after.back().weight));
}

TEST_F(MenuPeripheryTest, AfterSwitchingBluetoothOffNoCheckerRuns)
{
    Menu& m = make();
    FreshLogDb(logPath());
    std::vector<std::string> recorded;
    recordBluetooth(m, recorded);
    // The order is that of use: switching on, pairing, switching off.
    for (const int item : {128, 130, 129})
        runItem(item);
    // Each start follows a stop that returns once the old checker ended, so
    // at most one runs; the last call leaves none.
    int running = 1;  // the checker of the start-up
    // Replays the record with a counter of live checkers. It goes from 1 to 0 and back to 1 for
    // item 128, the same for item 130, and ends at 0 with item 129.
    for (const std::string& call : recorded) {
        if (call == "Menu::bluetoothCheckerDown")
            running = 0;
        if (call == "Menu::bluetoothCheckerUp") {
            EXPECT_EQ(0, running) << "a second checker started";
            running = 1;
        }
    }
    EXPECT_EQ(0, running);
    // The stop has to be the very last call, so that nothing after it could start a checker again.
    EXPECT_EQ("Menu::bluetoothCheckerDown", recorded.back());
}

// ---- bank terminal ----

TEST_F(MenuPeripheryTest, BankTerminalItemsPassTheirCodesWhateverTheMode)
{
    storeArticle(AmI::_busArticles.front());
    Menu& m = make();
    m.menu_transport_tree_create();
    std::vector<std::string> recorded;
    // Writes down the code as text, so it shares one ordered list with the other operations.
    m.peripheryCalls.termAdOperations = [&](int code) { recorded.push_back("code " + std::to_string(code)); };
    m.peripheryCalls.briselWrapper = [&](const Brisel::TermFuncData& d) {
        // These service functions carry no payment: the amount is 0 and the reference, date and
        // time stay empty.
        EXPECT_EQ(0, d.amount);
        EXPECT_TRUE(d.rrn.empty() && d.date.empty() && d.time.empty());
        recorded.push_back("brisel " + std::to_string(d.func));
        return Brisel::Response{};
    };
    // recorded is captured from the test, and the name is copied into the lambda that is returned.
    const auto recorder = [&recorded](const char* name) {
        return [&recorded, name] { recorded.push_back(name); };
    };
    m.peripheryCalls.checkBriselConnection = recorder("Menu::checkBriselConnection");
    m.peripheryCalls.briselTcValidate = recorder("Menu::briselTcValidate");
    m.peripheryCalls.briselSetDateTime = recorder("Menu::briselSetDateTime");
    m.peripheryCalls.chooseTerminalState = [&] { recorded.push_back("Menu::choose_terminal_state"); return 130; };
    m.peripheryCalls.chooseTerminalType = [&] { recorded.push_back("Menu::chooseTerminalType"); return 130; };
    // Items 106 to 112 pass their distance from 106, so 109 gives code 3. The brisel rows show the
    // function number that reaches the wrapper.
    const struct {
        int item;
        std::vector<std::string> calls;
    } cases[] = {
        {102, {"Menu::choose_terminal_state"}}, {103, {"Menu::chooseTerminalType"}},
        {106, {"code 0"}}, {107, {"code 1"}}, {108, {"code 2"}}, {109, {"code 3"}},
        {110, {"code 4"}}, {111, {"code 5"}}, {112, {"code 6"}},
        {114, {"brisel 7"}}, {116, {"Menu::checkBriselConnection"}}, {117, {"brisel 14"}},
        {118, {"brisel 15"}}, {120, {"Menu::briselTcValidate"}}, {121, {"brisel 13"}},
        {123, {"Menu::briselSetDateTime"}}, {124, {"brisel 3"}}, {125, {"brisel 4"}}, {126, {"brisel 5"}},
    };
    // The whole table is repeated for each mode, because these items must not look at
    // TERMINAL_MODE.
    for (const uint8_t mode : {0, 1, 2, 3, 4}) {
        m.config.TERMINAL_MODE = mode;
        for (const auto& c : cases) {
            FreshLogDb(logPath());
            recorded.clear();
            runItem(c.item);
            // Adds operations that were merely logged, so a call to one without a hook would fail
            // the comparison.
            for (const std::string& call : calls())
                recorded.push_back(call);
            EXPECT_EQ(c.calls, recorded) << c.item << " mode " << int(mode);
        }
    }
    // The transport tree's top-level shortcuts are the same items.
    const std::vector<MenuId> top = [&] {
        // Takes the direct children of the root and nothing deeper, so an item inside a submenu
        // would not count as a shortcut.
        std::vector<MenuId> ids;
        for (const MenuItem* child : m.bankTerminalTree.root->children)
            ids.push_back(child->id);
        return ids;
    }();
    for (const MenuId id : {114, 116, 120, 121})
        EXPECT_NE(top.end(), std::find(top.begin(), top.end(), id)) << id;
}

TEST_F(MenuPeripheryTest, ReconciliationFollowsTheTerminalMode)
{
    Menu& m = make();
    std::vector<int> functions;
    // Keeps the function number and returns an empty response, so the item goes on without a
    // terminal.
    m.peripheryCalls.briselWrapper = [&](const Brisel::TermFuncData& d) {
        functions.push_back(d.func);
        return Brisel::Response{};
    };
    std::vector<std::string> recorded;
    m.peripheryCalls.reconTotal = [&] {
        recorded.push_back("Menu::recon_total");
        return 0;
    };
    // Modes 2 and 3 go to reconTotal and mode 4 to the Brisel function. The remaining modes here,
    // 7 among them, reach neither and leave the log entry about an unknown type.
    const struct {
        uint8_t mode;
        std::vector<std::string> calls;
        std::vector<int> brisel;
        bool unknown;
    } cases[] = {
        {0, {}, {}, true}, {1, {}, {}, true}, {2, {"Menu::recon_total"}, {}, false},
        {3, {"Menu::recon_total"}, {}, false}, {4, {}, {Brisel::RECONCILIATION}, false}, {7, {}, {}, true},
    };
    for (const auto& c : cases) {
        m.config.TERMINAL_MODE = c.mode;
        // A row that expects no such log entry would find the one from the row before without
        // this.
        FreshLogDb(logPath());
        functions.clear();
        recorded.clear();
        runItem(115);
        EXPECT_EQ(c.calls, recorded) << int(c.mode);
        EXPECT_EQ(c.brisel, functions) << int(c.mode);
        EXPECT_EQ(c.unknown, logged("item_action_by_id unknown pinpad type!")) << int(c.mode);
        EXPECT_TRUE(screens().empty()) << int(c.mode);
    }
}

// ---- alcohol ----

// The dialogs of the built alcohol items are tested in test_menu_excise.cpp.
TEST_F(MenuPeripheryTest, AlcoholItemsRunTheirDialogOnceAndTheMinimumPricesInteractively)
{
    Menu& m = make();
    std::vector<bool> mrp;
    // Item 189 asks the cabinet for the tables with its screens.
    auto cloud = std::make_shared<FakeCloud>();
    cloud->tablesRequest = 0;
    m.cloud = cloud;
    runItem(189, "E");
    EXPECT_EQ(1, cloud->tablesCalls);
    EXPECT_TRUE(calls().empty());
    // From here the hook stands in for the request and shows the argument the item passes.
    m.peripheryCalls.requestMRPtables = [&](bool interactive) {
        mrp.push_back(interactive);
        return 0;
    };
    runItem(189);
    // Exactly one call, with the interactive flag set.
    EXPECT_EQ((std::vector<bool>{true}), mrp);
}

// ---- routes and the online store ----

class MenuRouteTest : public MenuPeripheryTest {
protected:
    void SetUp() override
    {
        MenuPeripheryTest::SetUp();
        storeArticle(AmI::_busArticles.front());
        Menu& m = make();
        // Replaces the sale, so an item that opens it returns at once and the count tells how
        // often it did.
        m.peripheryCalls.saleRouteWrapper = [this] { ++sales; };
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        ASSERT_TRUE(Users::instance()->setUser(admin, true));
        ASSERT_TRUE(Users::instance()->setUser(cashier, true));
    }
    void addGoods(const std::string& name, const std::string& department)
    {
        // Routes are the department names of the goods, so one inserted row is enough to offer a
        // route. The texts are bound as parameters, and the REM_ID follows from the name, so
        // different names give different ids.
        SqliteRows(LcdRoot().at("/Varno/goodsDb.db"),  // the catalogue keeps CP866
                   "INSERT INTO GOODS(NAME, REM_ID, DEP_NAME, ORIGIN_COUNTRY_CODE, CUSTOM_ENTRY_NUM, EXCISE_DUTY, "
                   "MARKED, ALCOHOL, ALC_CODE, ALC_TYPE_CODE, CAPACITY, ALC_CONTENT, KEG) "
                   "VALUES(?, ?, ?, '', '', 0, 0, 0, '', '', 0, 0, 0);",
                   {toCp866(name), "r-" + name, toCp866(department)});
    }
    std::string storedRoute()
    {
        // Called with 1, updateOptimized reads the field into the record it is given; with 0 it
        // writes the field. Reading into a blank Config keeps the Menu's own value out of the
        // answer.
        Config stored;
        menu->sqlWrapper->updateOptimized(1, ::CURRENT_ROUTE, &stored);
        return stored.CURRENT_ROUTE;
    }
    Users::User admin{"adm", "111111", "", "1", Users::RIGHTS_ADMIN};
    Users::User cashier{"cas", "222222", "", "2", Users::RIGHTS_CASHIER};
    int sales = 0;  // route sales the items opened
};

TEST_F(MenuRouteTest, WithoutRoutesTheWarningAndNoSale)
{
    // The catalogue is not empty, but an empty department offers no route, and that is enough for
    // the warning.
    addGoods("Билет", "");
    menu->user = cashier;
    FreshLogDb(logPath());
    runItem(256, "E");
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Загрузите|маршруты|из Кабинета|Орвика"}), screens());
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(0, sales);
    EXPECT_TRUE(logged("item_action_by_id:: Нет маршрутов на кассе!"));
}

TEST_F(MenuRouteTest, GoldenPictureOfTheNoRoutesWarning)
{
    menu->user = cashier;
    menu->lcd->displayClear();
    // Enter closes the warning, whose picture is compared afterwards.
    runItem(256, "E");
    ExpectGoldenScreen("routes_none");
}

TEST_F(MenuRouteTest, RouteChoiceByRightsAndTheChosenRoute)
{
    // Two of the goods share a department, yet the list below names Маршрут 12 once.
    addGoods("Билет 1", "Маршрут 12");
    addGoods("Билет 2", "Маршрут 7");
    addGoods("Билет 3", "Маршрут 12");
    const std::string list = "LIST:>Маршрут 12|Маршрут 7";
    // A cashier whose route still exists goes straight to the sale; an empty or removed route
    // brings the list. "vE" steps down to Маршрут 7 and confirms it, while "1" takes the first
    // entry without Enter. An administrator who chooses gets no sale but a demand to log in; one
    // who cancels goes on to the sale.
    const struct {
        const char* name;
        bool isAdmin;
        std::string route;  // CURRENT_ROUTE before
        const char* keys;
        bool listShown;
        std::string after;  // CURRENT_ROUTE after
        bool stored;        // written to the database
        bool sale;
        bool loginDemanded;
    } cases[] = {
        {"cashier with a route", false, "Маршрут 7", "", false, "Маршрут 7", false, true, false},
        {"cashier without a route chooses", false, "", "vE", true, "Маршрут 7", true, true, false},
        {"cashier without a route cancels", false, "", "C", true, "", false, true, false},
        {"cashier with a removed route", false, "Маршрут 99", "1", true, "Маршрут 12", true, true, false},
        {"administrator chooses", true, "Маршрут 7", "1", true, "Маршрут 12", true, false, true},
        {"administrator cancels", true, "", "C", true, "", false, true, false},
    };
    for (const auto& c : cases) {
        Config blank;
        // The dash is no route in any row, so finding it afterwards proves that the item wrote
        // nothing, even where the route is empty.
        blank.CURRENT_ROUTE = "-";
        menu->sqlWrapper->updateOptimized(0, ::CURRENT_ROUTE, &blank);
        menu->user = c.isAdmin ? admin : cashier;
        // The catalogue holds CP866, so the current route must be in the same encoding to be found
        // there.
        menu->config.CURRENT_ROUTE = toCp866(c.route);
        menu->authRequired = false;
        FreshLogDb(logPath());
        sales = 0;
        runItem(256, c.keys);
        const std::vector<std::string> shown = screens();
        EXPECT_EQ(c.listShown, !shown.empty() && shown.front() == list) << c.name;
        EXPECT_EQ(toCp866(c.after), menu->config.CURRENT_ROUTE) << c.name;
        // A choice has to reach the database as well as the configuration; without one the dash is
        // still there.
        EXPECT_EQ(c.stored ? toCp866(c.after) : std::string("-"), storedRoute()) << c.name;
        EXPECT_EQ(c.sale ? 1 : 0, sales) << c.name;
        EXPECT_EQ(c.loginDemanded, menu->authRequired) << c.name;
    }
}

TEST_F(MenuRouteTest, CourierSaleOnlyAfterASuccessfulLogin)
{
    for (const bool success : {false, true}) {
        bool flagsCleared = false;
        menu->peripheryCalls.authorization = [&](bool& isAdmin, bool& changed) {
            // The item must hand over both flags as false; what it passed is noted before they are
            // overwritten.
            flagsCleared = !isAdmin && !changed;
            // Both flags are set even for a failed login, which shows that the sale depends on the
            // returned value and not on them.
            isAdmin = changed = true;
            return success;
        };
        FreshLogDb(logPath());
        sales = 0;
        runItem(257);
        EXPECT_TRUE(flagsCleared);
        EXPECT_EQ(success ? 1 : 0, sales);
    }
}

TEST_F(MenuRouteTest, RouteDataAndTariffItemsCallTheirOperations)
{
    // The route items edit the one route row a fresh bus register has.
    AR::RoutesBase::releaseInstance();
    ::unlink(LcdRoot().at(AR::RoutesBase::_dB).c_str());
    // One blank row gives the items something to edit, and the queries below then return a single
    // line.
    AR::RoutesBase::instance()->insert(AR::RoutesBase::Route());
    const std::string routes = LcdRoot().at(AR::RoutesBase::_dB);
    // The number entries are checked in the database by column and the choices by their first
    // screen. Items with neither are checked for calls alone, apart from 219, which has its own
    // test below.
    const struct {
        int item;
        const char* keys;
        const char* column;  // the route field the number entry writes, or none
        const char* shown;   // the first screen, or none
        const char* call;    // an operation still to be built, or none
    } cases[] = {
        {213, "5E", "inspectorId", nullptr, nullptr},
        {214, "5E", "driverId", nullptr, nullptr},
        {215, "5E", "runId", nullptr, nullptr},
        {216, "5E", "tailNumber", nullptr, nullptr},
        {217, "5E", "routeId", nullptr, nullptr},
        {218, "5E", "startZone", nullptr, nullptr},
        {220, "5E", "vehicleId", nullptr, nullptr},
        {222, "5E", "operatorId", nullptr, nullptr},
        {221, "C", nullptr, "LIST:>1. Автобус*|2. Трамвай|3. Троллейбус", nullptr},
        {144, "C", nullptr, "LIST:>1.По стоимости*|2.По артикулу", nullptr},
        {219, "C", nullptr, nullptr, nullptr},
        {194, "C", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        FreshLogDb(logPath());
        // Removes events left by the row before, so that front() below is this item's first
        // screen.
        TakeEvents(*menu->testApi);
        runItem(c.item, c.keys);
        const std::vector<std::string> events = TakeEvents(*menu->testApi);
        if (c.column) {
            // The query result ends each row with a line break, and the table has one row, so a
            // stored 5 reads "5\n".
            EXPECT_EQ("5\n", SqliteRows(routes, std::string("SELECT ") + c.column + " FROM Routes;")) << c.item;
        }
        if (c.shown) {
            const std::vector<std::string> shown = ScreenLines(events);
            EXPECT_TRUE(!shown.empty() && shown.front() == c.shown) << c.item;
        }
        if (c.item == 219) {  // the plate entry under its caption
            // The caption and the input screen must be in the same event; found in two different
            // events they would prove nothing.
            bool entry = false;
            for (const std::string& e : events)
                entry = entry || (e.find("inputScreen") != std::string::npos &&
                                  e.find("ГТС трансп. средства") != std::string::npos);
            EXPECT_TRUE(entry) << c.item;
        }
        EXPECT_EQ(c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}, calls()) << c.item;
    }
    // Has the next user of the routes open the store anew instead of going on with this instance.
    AR::RoutesBase::releaseInstance();
}

TEST_F(MenuPeripheryTest, OnlineStorePrintingSwitch)
{
    Menu& m = make();
    // Asks the database each time, so it shows what was saved and not what the Menu holds in
    // memory.
    const auto stored = [&] {
        Config c;
        m.sqlWrapper->updateOptimized(1, ::INTERNET_RECIEPT, &c);
        return c.INTERNET_RECIEPT;
    };
    // A digit moves the cursor here and Enter confirms: "2E" switches off, while "2C" leaves the
    // setting as it was.
    const struct {
        const char* name;
        int32_t before;
        const char* keys;
        int32_t after;
        const char* list;
    } cases[] = {
        {"off", 1, "2E", 0, "LIST:>1.Вкл.*|2.Откл."},
        {"on", 0, "1E", 1, "LIST:1.Вкл.|>2.Откл.*"},
        {"the state already set", 1, "E", 1, "LIST:>1.Вкл.*|2.Откл."},
        {"Cancel", 1, "2C", 1, "LIST:>1.Вкл.*|2.Откл."},
    };
    for (const auto& c : cases) {
        Config set;
        set.INTERNET_RECIEPT = c.before;
        // The starting state goes into the database first, and the item must take its list from
        // there.
        ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::INTERNET_RECIEPT, &set));
        m.config.INTERNET_RECIEPT = 1 - c.before;  // the switch starts from the database
        FreshLogDb(logPath());
        runItem(209, c.keys);
        EXPECT_EQ(c.after, stored()) << c.name;
        // The memory value began as the opposite, so the Cancel row expecting 1 shows that the
        // item loads the stored setting even when nothing is chosen.
        EXPECT_EQ(c.after, m.config.INTERNET_RECIEPT) << c.name;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << c.name;
        EXPECT_EQ(c.list, shown.front()) << c.name;
    }
}
