// The transport edition's route data, driver check, shift report and
// transport settings on a Menu with the real route store (routesDb.sqlite3)
// and ticket-counter row (atp.sqlite3): keys come from the keyboard
// stand-in, screens are read as test-server events and the stores back from
// their files.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "ar_routes.h"
#include "key_text.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests put a known driver and known counters in the ticket-counter row, press keys, run the
// Menu's shift report or driver check, and compare the row, the screens or the whole file
// afterwards. The stores and the article are process-wide instances, so the fixture releases them
// around each test, and an edition is chosen before its Menu is made. Keys are pressed before the
// blocking call that reads them, and that call runs inside withClock. Events are taken from the
// test server's queue, so a check sees just those since the last take.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

class MenuTransportTest : public MenuTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because the store paths come from LcdRoot().
        MenuTest::SetUp();
        dropStores();
    }
    void TearDown() override
    {
        // The base fixture is torn down before the stores are released, and the edition goes last,
        // so the next test chooses its own.
        MenuTest::TearDown();
        dropStores();
        AmI::releaseInstance();
    }
    // Each test starts from no route and no ticket-counter file.
    static void dropStores()
    {
        // The instances are released before their files are unlinked, so the next instance() opens
        // a new file instead of reusing an object left by the previous test.
        AR::ATPbase::releaseInstance();
        AR::RoutesBase::releaseInstance();
        ::unlink(atpPath().c_str());
        ::unlink(routesPath().c_str());
    }
    static std::string atpPath() { return LcdRoot().at(AR::ATPbase::_dB); }
    static std::string routesPath() { return LcdRoot().at(AR::RoutesBase::_dB); }
    // A Menu of the bus edition (or of the article given).
    Menu& makeEdition(const std::string& article)
    {
        // The article is stored before the AmI instance is dropped and the Menu made, so the
        // edition is worked out from the new article and not from one kept in memory.
        storeArticle(article);
        AmI::releaseInstance();
        return make();
    }
    Menu& makeBus() { return makeEdition(AmI::_busArticles.front()); }

    void pressKeys(const std::string& keys)
    {
        // In these tests C cancels, E confirms and v scrolls.
        for (uint8_t k : KeysOfText(keys))
            press(k);
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The lines of every scroll screen among `events`, "|" between lines.
    static std::vector<std::string> scrollScreens(const std::vector<std::string>& events)
    {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            // Parsing is done without exceptions, so an event that is not JSON is skipped like one
            // without a scroll screen. The keys are tested from the outside in, which keeps each
            // lookup on a level known to exist.
            const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
            if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
                !j["data"]["lcdData"].contains("scrollScreen"))
                continue;
            std::string text;
            for (const nlohmann::json& item : j["data"]["lcdData"]["scrollScreen"]["items"])
                text += (text.empty() ? "" : "|") + item.at("text").get<std::string>();
            out.push_back(text);
        }
        return out;
    }
    // The counters as DRIVER_ID|TICKET_NUMBER|TICKETS_AMOUNT|TICKETS_SUM.
    static std::string atpRow()
    {
        return SqliteRows(atpPath(), "SELECT DRIVER_ID, TICKET_NUMBER, TICKETS_AMOUNT, TICKETS_SUM FROM ATP;");
    }
    static void setCounters(int64_t ticketNumber, int64_t amount, int64_t sum)
    {
        // The values go through the same instance the Menu uses, so the Menu and the file agree.
        // Sums are in hundredths of a rouble: 54000 is shown as 540.00.
        AR::ATPbase* atp = AR::ATPbase::instance();
        atp->set(AR::ATPbase::TICKET_NUMBER, ticketNumber);
        atp->set(AR::ATPbase::TICKETS_AMOUNT, amount);
        atp->set(AR::ATPbase::TICKETS_SUM, sum);
    }
    void logIn(const std::string& tabNumber, const std::string& name)
    {
        menu->user.tabNumber = tabNumber;
        // The Menu keeps names in CP866, while the tests are written in UTF-8 and read the screens
        // back as UTF-8.
        menu->user.name = toCp866(name);
    }
};

// ---- the driver's shift report ----

TEST_F(MenuTransportTest, ShiftReportShowsTheDriverAndClearsTheShiftOnlyWhenConfirmed)
{
    Menu& m = makeBus();
    logIn("7", "Иванов И.И.");
    const std::string report =
        "Водитель 7:|Иванов И.И.|Билетов: 12|На сумму: 540.00 руб.|          [НАЧАТЬ НОВУЮ СМЕНУ?]";
    // ENTER on the report only opens the question. In "EC" the question is declined, so the result
    // is still KEY_ENTER but 12 tickets and 54000 stay; in "EE" both become 0, while the ticket
    // number 17 runs on into the new shift.
    const struct {
        const char* keys;
        int key;
        const char* row;  // afterwards
        bool asked;
    } cases[] = {
        {"C", KEY_CANCEL, "7|17|12|54000\n", false},
        {"v5vC", KEY_CANCEL, "7|17|12|54000\n", false},  // keys that only scroll or are skipped
        {"EC", KEY_ENTER, "7|17|12|54000\n", true},
        {"EE", KEY_ENTER, "7|17|0|0\n", true},
    };
    for (const auto& c : cases) {
        // The row is set afresh for each case, since a confirmed case clears it.
        AR::ATPbase::instance()->set(AR::ATPbase::DRIVER_ID, std::string("7"));
        setCounters(17, 12, 54000);
        TakeEvents(*m.testApi);
        pressKeys(c.keys);
        EXPECT_EQ(c.key, withClock([&] { return static_cast<int>(m.atpReport()); })) << c.keys;
        EXPECT_EQ(c.row, atpRow()) << c.keys;
        const std::vector<std::string> events = TakeEvents(*m.testApi);
        const std::vector<std::string> shown = scrollScreens(events);
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_EQ(report, shown.front()) << c.keys;
        const std::vector<std::string> notes = ScreenLines(events);
        // The question must be the last screen shown; the report itself comes before it in the
        // same events.
        const bool asked = !notes.empty() && notes.back() == "NOTIFICATION_CLOSE_SHIFT:Начать|новую|смену?";
        EXPECT_EQ(c.asked, asked) << c.keys;
    }
}

TEST_F(MenuTransportTest, ShiftReportOfAFreshRowShowsNothingSold)
{
    Menu& m = makeBus();
    logIn("3", "Петров");
    pressKeys("C");
    EXPECT_EQ(KEY_CANCEL, withClock([&] { return m.atpReport(); }));
    const std::vector<std::string> shown = scrollScreens(TakeEvents(*m.testApi));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("Водитель 3:|Петров|Билетов: 0|На сумму: 0.00 руб.|          [НАЧАТЬ НОВУЮ СМЕНУ?]", shown.front());
}

TEST_F(MenuTransportTest, ShiftReportOfARowThatCannotBeOpenedSaysSoAndShowsNothing)
{
    Menu& m = makeBus();
    // SQLite cannot open a directory as a database, so the report fails at its first read: it
    // returns 0 and no key is needed to end it.
    ASSERT_EQ(0, ::mkdir(atpPath().c_str(), 0755));  // a directory where the file should be
    TakeEvents(*m.testApi);
    EXPECT_EQ(0, static_cast<int>(withClock([&] { return m.atpReport(); })));
    EXPECT_TRUE(logged("ATPbase::atpReport exception:\t")) << logText();
    EXPECT_TRUE(scrollScreens(TakeEvents(*m.testApi)).empty());
    ::rmdir(atpPath().c_str());
}

// ---- the driver check at the start of a route sale ----

TEST_F(MenuTransportTest, AnotherDriverStartsANewShiftSilentlyTheSameDriverIsAsked)
{
    Menu& m = makeBus();
    logIn("7", "Иванов");
    setCounters(17, 3, 12000);
    // The new row belongs to driver 1 while driver 7 is logged in, so the first check finds a
    // different driver. It stores 7 and clears amount and sum without asking.
    ASSERT_EQ("1|17|3|12000\n", atpRow());  // the created row's driver
    TakeEvents(*m.testApi);
    // The lambda returns 0 just to give withClock a result to pass on.
    withClock([&] { m.checkDriver(); return 0; });
    EXPECT_EQ("7|17|0|0\n", atpRow());
    EXPECT_TRUE(screens().empty());

    const struct {
        const char* keys;
        const char* row;
    } cases[] = {
        {"C", "7|17|3|12000\n"},
        {"E", "7|17|0|0\n"},
    };
    // Driver 7 now owns the row, so each check asks: cancel keeps 3 tickets and 12000, ENTER
    // clears them.
    for (const auto& c : cases) {
        setCounters(17, 3, 12000);
        pressKeys(c.keys);
        withClock([&] { m.checkDriver(); return 0; });
        EXPECT_EQ(c.row, atpRow()) << c.keys;
        EXPECT_EQ(std::vector<std::string>{"NOTIFICATION_CLOSE_SHIFT:Начать|новую|смену?"}, screens()) << c.keys;
    }
}

TEST_F(MenuTransportTest, ADriverStoredAsANumberStopsTheCheckAndLeavesTheFileAsItWas)
{
    // A file of another make: DRIVER_ID declared as a number.
    SqliteRows(atpPath(), "CREATE TABLE ATP (id INTEGER PRIMARY KEY, DRIVER_ID INTEGER, TICKET_NUMBER INTEGER, "
                          "TICKETS_AMOUNT INTEGER, TICKETS_SUM INTEGER, TRANSPORT_TYPE TEXT);");
    SqliteRows(atpPath(), "INSERT INTO ATP VALUES (1, 7, 5, 2, 8000, 'Автобус');");
    // The bytes are taken after the row is inserted and before the Menu is made, so a write by
    // either the Menu or the check would show up in the comparison.
    const std::string before = FileBytes(atpPath());
    ASSERT_FALSE(before.empty());
    Menu& m = makeBus();
    logIn("9", "Сидоров");
    EXPECT_ANY_THROW(m.checkDriver());
    // The instance is released before the file is read again, so the comparison is made after the
    // store has been closed.
    AR::ATPbase::releaseInstance();
    EXPECT_EQ(before, FileBytes(atpPath()));
}
