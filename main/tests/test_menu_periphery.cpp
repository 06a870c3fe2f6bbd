// The periphery branches of the item dispatcher with keys injected through
// the keyboard stand-in: the benefit dialogs and items on the bus edition
// with a real privileges.sqlite3, the connection and date items, the scales
// and Bluetooth call orders, the bank terminal codes, the alcohol items, the
// route choice on a real goods catalogue and the online-store switch. The
// operations of later work log "... not built"; their order in the log is
// the order of the calls. Where a case needs an answer or an argument, a
// recorder sits in peripheryCalls.
#include "EncodeConvertor.h"
#include "ami.h"
#include "constants.h"
#include "key_text.h"
#include "ntpd.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "users.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

namespace {

std::string Cp(const char* utf8) { return toCp866(utf8); }
// The screen events carry UTF-8.
std::string Utf(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}
Lcd::MENU_ID Item(int n) { return static_cast<Lcd::MENU_ID>(n); }

// The clock of the time service as a recorder: the seconds it was asked to set.
class ClockRecorder : public Ntpd {
public:
    int setSystemClock(const time_t& seconds) override
    {
        calls.push_back("system " + std::to_string(seconds));
        return 0;
    }
    int setHardwareClock() override
    {
        calls.push_back("hardware");
        return 0;
    }
    std::vector<std::string> calls;
};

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

class MenuPeripheryTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        Users::releaseInstance();
        ASSERT_TRUE(Users::instance()->prepareStore());
    }
    void TearDown() override
    {
        if (menu)
            clearBenefits();
        menu.reset();
        Users::releaseInstance();
        MenuTest::TearDown();
    }
    Menu& makeBus()
    {
        storeArticle(AmI::_busArticles.front());
        Menu& m = make();
        m.menu_transport_tree_create();
        m.Correct_tree_visibility(nullptr);
        clearBenefits();
        return m;
    }
    static void clearBenefits()
    {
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
        for (uint8_t k : KeysOfText(keys))
            press(k);
        EXPECT_EQ(-1, withClock([&] { return menu->item_action_by_id(Item(n)); }, 3000)) << n;
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The operations of later work called so far, in order.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        const std::string text = logText();
        static const std::regex line("(Menu::[A-Za-z_0-9]+) not built");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            out.push_back((*it)[1]);
        return out;
    }
    bool visible(MenuId id) const
    {
        const MenuItem* item = FindItem(menu->mainTree.root, id);
        return item && item->visible;
    }
    // The name the name entry gives for these keys (mode 7 letters).
    std::string typed(const std::string& keys)
    {
        Menu::CorrectionData d;
        d.keypadMode = 7;
        d.maxLength = 256;
        for (uint8_t k : KeysOfText(keys + "E"))
            press(k);
        withClock([&] { return menu->getDataPro(d, false); });
        TakeEvents(*menu->testApi);
        return d.value;
    }
};

// ---- benefits ----

TEST_F(MenuPeripheryTest, AddingTheFirstBenefitShowsEditAndDeleteAndDeletingTheLastHidesThem)
{
    Menu& m = makeBus();
    EXPECT_FALSE(visible(55));
    EXPECT_FALSE(visible(56));
    const std::string name = typed("1");
    ASSERT_EQ(1u, name.size());

    runItem(54, "1E50EE");  // name, discount, the message
    EXPECT_EQ((std::vector<std::string>{name + "=50"}), rows());
    EXPECT_EQ("NOTIFICATION_OK:Льгота добавлена", screens().back());
    EXPECT_TRUE(logged("SYSTEM_PRIVILEGES_ADD"));
    EXPECT_TRUE(visible(55));
    EXPECT_TRUE(visible(56));

    runItem(56, "EE");  // the list, the question
    EXPECT_TRUE(rows().empty());
    const std::vector<std::string> shown = screens();
    EXPECT_EQ((std::vector<std::string>{"LIST:>" + Utf(name), "NOTIFICATION_WARNING:Вы|хотите удалить|эту|льготу?"}),
              shown);
    EXPECT_FALSE(visible(55));
    EXPECT_FALSE(visible(56));
    (void)m;
}

TEST_F(MenuPeripheryTest, EditAndDeleteChangeNothingUnlessTheListEndsWithEnter)
{
    makeBus();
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
        EXPECT_FALSE(logged("SYSTEM_PRIVILEGES_EDIT")) << c.item << c.keys;
    }
    EXPECT_FALSE(visible(55));  // added behind the tree's back: neither 55 nor a kept benefit refreshes it
}

TEST_F(MenuPeripheryTest, NameChecksRefuseOnlyAnotherBenefitsExactName)
{
    makeBus();
    const std::string r = typed("1");    // one capital letter
    const std::string rc = typed("12");  // the same and a second one
    const std::string clash = "NOTIFICATION_WARNING:Задайте|другое название|для этой|льготы";
    const std::string lower = Cp("ф");
    ASSERT_EQ(Cp("Ф"), r);  // the letter the lower-case benefit differs from only in case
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
        for (const Privileges::Privilege& p : c.stored)
            Privileges::instance()->insert(p);
        FreshLogDb(logPath());
        runItem(c.item, c.keys);
        EXPECT_EQ(c.after, rows()) << c.name;
        const std::vector<std::string> shown = screens();
        EXPECT_EQ(c.refused, std::find(shown.begin(), shown.end(), clash) != shown.end()) << c.name;
        EXPECT_EQ(c.refused, logged("There is already a benefit with this name")) << c.name;
    }
}

TEST_F(MenuPeripheryTest, DiscountEntryTakesWholeNumbersUpToAHundredAndItsCancelAsksTheNameAgain)
{
    makeBus();
    const std::string r = typed("1");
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
    press(KEY_ENTER);
    EXPECT_EQ(0, withClock([&] { return m.privilegePrintList(true, chosen); }));
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:На|Кассе|нет|льгот"}), screens());

    Privileges::instance()->insert({0, Cp("Студент"), 50});
    Privileges::instance()->insert({0, Cp("Пенсионер"), 100});
    for (const bool withDiscount : {true, false}) {
        press(KEY_ARROW_DOWN);
        press(KEY_ENTER);
        chosen = {};
        EXPECT_EQ(KEY_ENTER, withClock([&] { return m.privilegePrintList(withDiscount, chosen); }));
        EXPECT_EQ(Cp("Пенсионер"), chosen.name);
        EXPECT_EQ(100, chosen.discount);
        EXPECT_NE(0u, chosen.id);
        EXPECT_EQ(withDiscount ? "LIST:>Студент:50%|Пенсионер:100%" : "LIST:>Студент|Пенсионер", screens().front())
            << withDiscount;
    }
    m.lcd->displayClear();
    press(KEY_CANCEL);
    EXPECT_EQ(0, withClock([&] { return m.privilegePrintList(true, chosen); }));
    ExpectGoldenScreen("benefits_list");
}

TEST_F(MenuPeripheryTest, NamesWithQuotesAndSemicolonsAreStoredUnchanged)
{
    makeBus();
    const std::string name = Cp("Школьник \"А\"; 'Б'; drop table Privileges;--");
    Privileges::instance()->insert({0, name, 30});
    runItem(55, "EEDD45EE");  // the list, the name kept, a new discount, the message
    EXPECT_EQ((std::vector<std::string>{name + "=45"}), rows());
    EXPECT_EQ("NOTIFICATION_OK:Льгота обновлена", screens().back());
    EXPECT_TRUE(logged("SYSTEM_PRIVILEGES_EDIT id: "));
    EXPECT_EQ("1\n", SqliteRows(LcdRoot().at(Privileges::_dB), "select count(*) from Privileges;"));
}

TEST_F(MenuPeripheryTest, GoldenPictureOfTheDeleteQuestion)
{
    Menu& m = makeBus();
    Privileges::instance()->insert({0, Cp("Студент"), 30});
    m.lcd->displayClear();
    runItem(56, "EC");
    EXPECT_EQ(1u, rows().size());
    ExpectGoldenScreen("benefits_delete_question");
}

// A store that cannot be opened: the benefit singleton is made once per
// process, so the case runs in a process of its own.
TEST_F(MenuPeripheryTest, ABenefitStoreThatIsNotADatabaseEndsTheItemsAsCancelled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ofstream(LcdRoot().at(Privileges::_dB), std::ios::trunc) << "not a database, only some text here";
            storeArticle(AmI::_busArticles.front());
            Menu& m = make();
            bool ok = true;
            for (const int item : {54, 55, 56}) {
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
