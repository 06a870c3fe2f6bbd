// The transport edition's route data, driver check, shift report and
// transport settings on a Menu with the real route store (routesDb.sqlite3)
// and ticket-counter row (atp.sqlite3): keys come from the keyboard
// stand-in, screens are read as test-server events and the stores back from
// their files.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "ar_routes.h"
#include "constants.h"
#include "events_peek.h"
#include "key_text.h"
#include "screen_lines.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"
#include "text_files.h"
#include "loader.h"
#include "sqlWrapper.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLoading = "UNDEFINED:Идёт загрузка маршрутов|из Кабинета Орвика|";  // kind 28 has no name there

}  // namespace

class MenuTransportTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        dropStores();
    }
    void TearDown() override
    {
        MenuTest::TearDown();
        dropStores();
        AmI::releaseInstance();
    }
    // Each test starts from no route and no ticket-counter file.
    static void dropStores()
    {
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
        storeArticle(article);
        AmI::releaseInstance();
        return make();
    }
    Menu& makeBus() { return makeEdition(AmI::_busArticles.front()); }

    void pressKeys(const std::string& keys)
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    // The counters as DRIVER_ID|TICKET_NUMBER|TICKETS_AMOUNT|TICKETS_SUM.
    static std::string atpRow()
    {
        return SqliteRows(atpPath(), "SELECT DRIVER_ID, TICKET_NUMBER, TICKETS_AMOUNT, TICKETS_SUM FROM ATP;");
    }
    static void setCounters(int64_t ticketNumber, int64_t amount, int64_t sum)
    {
        AR::ATPbase* atp = AR::ATPbase::instance();
        atp->set(AR::ATPbase::TICKET_NUMBER, ticketNumber);
        atp->set(AR::ATPbase::TICKETS_AMOUNT, amount);
        atp->set(AR::ATPbase::TICKETS_SUM, sum);
    }
    // The route rows as id|213|214|215|216|217|218|219|220|221|222 (the
    // items' fields in item order), one line each.
    static std::string routeRows()
    {
        return SqliteRows(routesPath(), "SELECT id, inspectorId, driverId, runId, tailNumber, routeId, startZone, "
                                        "plateNumber, vehicleId, vehicleType, operatorId FROM Routes ORDER BY id;");
    }
    static size_t routeCount()
    {
        std::vector<AR::RoutesBase::Route> rows;
        AR::RoutesBase::instance()->selectAll(rows);
        return rows.size();
    }
    // Every later rewrite of a route row is counted in the file itself.
    static void countRewrites()
    {
        AR::RoutesBase::instance();
        SqliteRows(routesPath(), "CREATE TABLE Rewrites (id INTEGER);");
        SqliteRows(routesPath(), "CREATE TRIGGER counted AFTER UPDATE ON Routes BEGIN INSERT INTO Rewrites "
                                 "VALUES (NEW.id); END;");
    }
    static std::string rewrites() { return SqliteRows(routesPath(), "SELECT count(*) FROM Rewrites;"); }
    // A bus register as start-up leaves it: the default route and the transport tree.
    Menu& startBus()
    {
        Menu& m = makeBus();
        m.createMenu();
        return m;
    }
    std::string subscript(int id)
    {
        const MenuItem* item = menu->mainTree.root ? menu->mainTree.root->FindItmById(id) : nullptr;
        return item ? Utf(item->subscript) : "<no item>";
    }
    // Items 213 to 222 as "213=..|214=..".
    std::string routeItems()
    {
        std::string out;
        for (int id = 213; id <= 222; ++id)
            out += (out.empty() ? "" : "|") + std::to_string(id) + "=" + subscript(id);
        return out;
    }
    void runItem(int id, const std::string& keys = "")
    {
        pressKeys(keys);
        withClock([&] { return menu->item_action_by_id(static_cast<Lcd::MENU_ID>(id)); });
    }
    // Item 237 binds a bus register with three goods to load while
    // `deliver` brings them on another thread: each shown as it comes,
    // then the end.
    void routeDownloadShowsEachGood(const std::function<void(Menu&)>& deliver)
    {
        Menu& m = startBus();
        ASSERT_NE(nullptr, m.cloud);
        ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
        m.cloud->cabinetRegister.response.productCount = 3;
        m.systemCalls.registerInCabinet = [](const std::string&, bool) { return 0; };
        TakeEvents(*m.testApi);
        std::thread cloudTasks([&] {
            ASSERT_TRUE(routeLoaderRuns());
            deliver(m);
        });
        runItem(237, "12345E" "E" "E");  // the PIN, "Касса успешно подключена", "Загрузка завершена"
        cloudTasks.join();
        std::vector<std::string> shown;
        for (const std::string& line : screens())
            if (line.rfind("UNDEFINED:", 0) == 0 || line.rfind("NOTIFICATION_OK:", 0) == 0)
                shown.push_back(line);
        EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_OK:Касса|успешно|подключена",
                                            kLoading + std::string("0 из 3"), kLoading + std::string("1 из 3"),
                                            kLoading + std::string("2 из 3"), kLoading + std::string("3 из 3"),
                                            "NOTIFICATION_OK:Загрузка|завершена"}),
                  shown);
    }
    // Waits (moving the clock) until the menu's route loader runs. Polls:
    // the download tells of its loader only through the member.
    bool routeLoaderRuns()
    {
        for (int i = 0; i < 20000; ++i) {
            {
                std::lock_guard<std::mutex> lock(menu->routeLoaderMutex);
                if (menu->routeLoader && menu->routeLoader->getState() == Loader::RUNNING)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The configuration database's copy of the keys of `mask`.
    static std::unique_ptr<Config> stored(const DYNAMIC_MASK& mask)
    {
        auto cfg = std::make_unique<Config>();
        ::sqlWrapper().updateOptimized(1, mask, cfg.get());
        return cfg;
    }
    void logIn(const std::string& tabNumber, const std::string& name)
    {
        menu->user.tabNumber = tabNumber;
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
        AR::ATPbase::instance()->set(AR::ATPbase::DRIVER_ID, std::string("7"));
        setCounters(17, 12, 54000);
        TakeEvents(*m.testApi);
        pressKeys(c.keys);
        EXPECT_EQ(c.key, withClock([&] { return static_cast<int>(m.atpReport()); })) << c.keys;
        EXPECT_EQ(c.row, atpRow()) << c.keys;
        const std::vector<std::string> events = TakeEvents(*m.testApi);
        const std::vector<std::string> shown = ScrollScreenLines(events);
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_EQ(report, shown.front()) << c.keys;
        const std::vector<std::string> notes = ScreenLines(events);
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
    const std::vector<std::string> shown = ScrollScreenLines(TakeEvents(*m.testApi));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("Водитель 3:|Петров|Билетов: 0|На сумму: 0.00 руб.|          [НАЧАТЬ НОВУЮ СМЕНУ?]", shown.front());
}

TEST_F(MenuTransportTest, ShiftReportOfARowThatCannotBeOpenedSaysSoAndShowsNothing)
{
    Menu& m = makeBus();
    ASSERT_EQ(0, ::mkdir(atpPath().c_str(), 0755));  // a directory where the file should be
    TakeEvents(*m.testApi);
    EXPECT_EQ(0, static_cast<int>(withClock([&] { return m.atpReport(); })));
    EXPECT_TRUE(logged("ATPbase::atpReport exception:\t")) << logText();
    EXPECT_TRUE(ScrollScreenLines(TakeEvents(*m.testApi)).empty());
    ::rmdir(atpPath().c_str());
}

// ---- the driver check at the start of a route sale ----

TEST_F(MenuTransportTest, AnotherDriverStartsANewShiftSilentlyTheSameDriverIsAsked)
{
    Menu& m = makeBus();
    logIn("7", "Иванов");
    setCounters(17, 3, 12000);
    ASSERT_EQ("1|17|3|12000\n", atpRow());  // the created row's driver
    TakeEvents(*m.testApi);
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
    const std::string before = FileBytes(atpPath());
    ASSERT_FALSE(before.empty());
    Menu& m = makeBus();
    logIn("9", "Сидоров");
    EXPECT_ANY_THROW(m.checkDriver());
    AR::ATPbase::releaseInstance();
    EXPECT_EQ(before, FileBytes(atpPath()));
}

// ---- route data on a fresh bus register ----

TEST_F(MenuTransportTest, AFreshBusRegisterGetsOneDefaultRouteOtherEditionsNone)
{
    startBus();
    EXPECT_EQ("1|0|0|0|0|0|0||0|1|0\n", routeRows());
    EXPECT_EQ("213=0|214=0|215=0|216=0|217=0|218=0|219=|220=0|221=Автобус|222=0", routeItems());

    menu.reset();
    AR::RoutesBase::releaseInstance();
    startBus();  // the second start
    EXPECT_EQ(1u, routeCount());

    for (const std::string& article : {AmI::_courierArticles.front(), std::string("4600000000999")}) {
        menu.reset();
        dropStores();
        makeEdition(article).createMenu();
        EXPECT_EQ(0u, routeCount()) << article;
    }
}

TEST_F(MenuTransportTest, RouteItemsStoreTheNumberEnteredInRowOne)
{
    const struct {
        int item;
        const char* column;
    } items[] = {
        {213, "inspectorId"}, {214, "driverId"},  {215, "runId"},     {216, "tailNumber"},
        {217, "routeId"},     {218, "startZone"}, {220, "vehicleId"}, {222, "operatorId"},
    };
    Menu& m = startBus();
    countRewrites();
    int written = 0;
    for (const auto& it : items) {
        const auto column = [&] {
            return SqliteRows(routesPath(), std::string("SELECT ") + it.column + " FROM Routes WHERE id = 1;");
        };
        runItem(it.item, "75E");  // the entry starts from "0"
        EXPECT_EQ("75\n", column()) << it.item;
        EXPECT_EQ("75", subscript(it.item)) << it.item;
        EXPECT_EQ(std::to_string(++written) + "\n", rewrites()) << it.item;

        runItem(it.item, "D9C");  // the exit key: nothing written
        EXPECT_EQ("75\n", column()) << it.item;
        EXPECT_EQ(std::to_string(written) + "\n", rewrites()) << it.item;

        m.mainTree.updateSubscriptById(it.item, "x");
        press(KEY_9);
        press(KEY_MENU);  // another ending key: the row rewritten as it was, the value shown again
        withClock([&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(it.item)); });
        EXPECT_EQ("75\n", column()) << it.item;
        EXPECT_EQ("75", subscript(it.item)) << it.item;
        EXPECT_EQ(std::to_string(++written) + "\n", rewrites()) << it.item;
    }
    EXPECT_EQ("1|75|75|75|75|75|75||75|1|75\n", routeRows());

    runItem(213, "DD1234567890123E");  // twelve digits at most
    EXPECT_EQ("123456789012", subscript(213));
    EXPECT_EQ("1|123456789012|75|75|75|75|75||75|1|75\n", routeRows());
}

TEST_F(MenuTransportTest, RouteItemsWithoutARouteDoNothing)
{
    Menu& m = makeBus();
    m.menu_transport_tree_create();
    TakeEvents(*m.testApi);
    AR::RoutesBase::Route route;
    EXPECT_FALSE(m.getCurrentRouteData(route));
    m.setInspectorId();  // would wait for keys if it asked
    m.updateRouteDataMenu();
    EXPECT_TRUE(screens().empty());
    EXPECT_EQ("", routeRows());
    EXPECT_EQ("213=|214=|215=|216=|217=|218=|219=|220=|221=|222=", routeItems());
}

TEST_F(MenuTransportTest, ARouteStoreThatRefusesTheRewriteIsLoggedAndChangesNothing)
{
    Menu& m = startBus();
    SqliteRows(routesPath(), "CREATE TRIGGER refused BEFORE UPDATE ON Routes BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    runItem(215, "75E");
    EXPECT_EQ("1|0|0|0|0|0|0||0|1|0\n", routeRows());
    EXPECT_EQ("0", subscript(215));
    EXPECT_TRUE(logged("ATPbase::setRunId exception:\t")) << logText();
    EXPECT_TRUE(logged("refused")) << logText();
    runItem(216, "8E");  // the menu goes on
    EXPECT_EQ("0", subscript(216));
    runItem(221, "3E");
    EXPECT_EQ("Автобус", subscript(221));
    EXPECT_TRUE(logged("ATPbase::setVechicleType exception:\t")) << logText();
    EXPECT_EQ("1|0|0|0|0|0|0||0|1|0\n", routeRows());
    (void)m;
}

TEST_F(MenuTransportTest, RouteItemsShowTheStoredRoute)
{
    Menu& m = makeBus();
    m.menu_transport_tree_create();
    AR::RoutesBase::Route route;
    route.inspectorId = 1;
    route.driverId = 2;
    route.runId = 3;
    route.tailNumber = 4;
    route.routeId = 5;
    route.startZone = 6;
    route.plateNumber = toCp866("Е123КХ198");
    route.vehicleId = 8;
    route.vehicleType = 0;
    route.operatorId = 10;
    AR::RoutesBase::instance()->insert(route);
    m.updateRouteDataMenu();
    EXPECT_EQ("213=1|214=2|215=3|216=4|217=5|218=6|219=Е123КХ198|220=8|221=Неизвестное ТС|222=10", routeItems());
}

// ---- the route download ----

namespace {
const std::vector<std::string> kAdvice = {
    "Маршруты не загружены:",
    "1. Проверьте подключение к",
    "интернету. Можете подключиться с",
    "помощью wi-fi, проводного интернета",
    "или сим-карты.",
    "2. Повторно подключите кассу",
    "к Кабинету Орвика.",
    "Продолжить?",
};
}  // namespace

TEST_F(MenuTransportTest, RouteDownloadAfterTheCabinetBindingShowsEachGoodAndEnds)
{
    routeDownloadShowsEachGood([](Menu& m) {
        for (int i = 0; i < 3; ++i)
            m.routeGoodLoaded();
    });
}

TEST_F(MenuTransportTest, TheTaskManagerMovesTheRouteDownloadOnWithEachUpsertedGood)
{
    routeDownloadShowsEachGood([](Menu& m) {
        std::lock_guard<std::mutex> polling(m.pollMutex);
        for (uint64_t id = 1; id <= 3; ++id) {
            JSON::JSON_UPSERT_PRODUCT good;
            good.taskId = id;
            good.product.meta.remId = "route-" + std::to_string(id);
            good.product.meta.name = "Tariff";
            m.poll.taskData.upsertProducts.push_back(good);
            m.poll.tasks.push_back({id, JSON::UPSERT_PRODUCT_TYPE, -1, ""});
        }
        m.runPollTasks();
    });
}

TEST_F(MenuTransportTest, RouteDownloadResults)
{
    Menu& m = makeBus();
    TakeEvents(*m.testApi);
    EXPECT_FALSE(m.loadRoutesBlocking(0));  // nothing to wait for
    EXPECT_TRUE(screens().empty());

    std::atomic<bool> stop{false};
    std::thread cloudTasks([&] {
        if (!routeLoaderRuns())
            return;
        for (int i = 0; i < 3; ++i)
            m.routeGoodLoaded();
        while (!stop)
            m.routeGoodLoaded();  // goods beyond the count change nothing
    });
    pressKeys("E");
    EXPECT_TRUE(withClock([&] { return m.loadRoutesBlocking(3); }));
    stop = true;
    cloudTasks.join();
}

TEST_F(MenuTransportTest, RouteDownloadWithoutProgressFor120SecondsGivesAdvice)
{
    Menu& m = makeBus();
    TakeEvents(*m.testApi);
    pressKeys("vvvE");  // the advice scrolled to its end and closed
    std::atomic<int> tid{0};
    auto f = AsyncTracked(tid, [&] { return m.loadRoutesBlocking(3); });
    ASSERT_TRUE(routeLoaderRuns());
    const auto settled = [&] { return AsleepOrDone(tid, [&] { return FutureReady(f); }); };
    m.routeGoodLoaded();  // one good: the 120 s count again from here
    EXPECT_TRUE(settled());  // waits again, from the good on
    Platform_TicksAdvance(Platform_MsToTicks(100000));
    // Woken by the clock, the download checked its deadline and waits again.
    EXPECT_TRUE(settled());
    EXPECT_NE(std::future_status::ready, f.wait_for(std::chrono::milliseconds(0)));
    int steps = 0;
    while (settled() && !FutureReady(f) && ++steps < 5000)
        Platform_TicksAdvance(10);
    ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(f.get());
    // Every line of the pages shown, in order.
    std::vector<std::string> lines;
    for (const std::string& page : ScrollScreenLines(TakeEvents(*m.testApi))) {
        size_t from = 0;
        for (;;) {
            const size_t bar = page.find('|', from);
            const std::string line = page.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(line);
            if (bar == std::string::npos)
                break;
            from = bar + 1;
        }
    }
    EXPECT_EQ(kAdvice, lines);
}

// The last good comes after the download has made its loader but before
// the loader runs (the download is held at its first drawing meanwhile): the
// download still ends as complete, not after its 120 s.
TEST_F(MenuTransportTest, AGoodThatComesBeforeTheLoaderRunsStillCompletesTheDownload)
{
    Menu& m = makeBus();
    TakeEvents(*m.testApi);
    pressKeys("E");  // "Загрузка завершена"
    const auto installed = [&] {
        std::lock_guard<std::mutex> lock(m.routeLoaderMutex);
        return m.routeLoader != nullptr;
    };
    std::future<bool> download;
    std::thread cloudTasks;
    {
        std::unique_lock<std::mutex> screen(m.lcd->lcdMutex);
        download = std::async(std::launch::async, [&] { return m.loadRoutesBlocking(1); });
        // Polls: the download tells of its loader only through the member,
        // and the cloud task of its good only through the count.
        for (int i = 0; i < 20000 && !installed(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(installed());
        cloudTasks = std::thread([&] { m.routeGoodLoaded(); });
        for (int i = 0; i < 20000 && m.routesLoaded.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Counted while the download cannot pass its first drawing.
        EXPECT_EQ(1u, m.routesLoaded.load());
    }
    EXPECT_TRUE(finish(download));
    cloudTasks.join();
    const std::vector<std::string> shown = screens();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("NOTIFICATION_OK:Загрузка|завершена", shown.back());
}

// A download started again while the cloud task thread is still inside the
// first loader: the replaced loader must outlive that step (under ASan a
// freed one shows here).
TEST_F(MenuTransportTest, ASecondDownloadWhileProgressStepsRunStaysSound)
{
    Menu& m = makeBus();
    std::atomic<bool> stop{false};
    std::thread cloudTasks([&] {
        while (!stop)
            m.routeGoodLoaded();
    });
    for (int round = 0; round < 20; ++round) {
        pressKeys("E");
        EXPECT_TRUE(withClock([&] { return m.loadRoutesBlocking(3); })) << round;
    }
    stop = true;
    cloudTasks.join();
}

// ---- the transport settings ----

TEST_F(MenuTransportTest, VehicleTypeOpensOnTheStoredTypeAndStoresTheChoice)
{
    Menu& m = startBus();
    SqliteRows(routesPath(), "UPDATE Routes SET vehicleType = 2 WHERE id = 1;");
    m.updateRouteDataMenu();
    TakeEvents(*m.testApi);
    runItem(221, "1C");  // Cancel: nothing
    EXPECT_EQ("2\n", SqliteRows(routesPath(), "SELECT vehicleType FROM Routes;"));
    EXPECT_EQ("Трамвай", subscript(221));
    const std::vector<std::string> cancelled = screens();
    ASSERT_FALSE(cancelled.empty());
    EXPECT_EQ("LIST:1. Автобус|>2. Трамвай*|3. Троллейбус", cancelled.front());
    runItem(221, "3E");
    EXPECT_EQ("3\n", SqliteRows(routesPath(), "SELECT vehicleType FROM Routes;"));
    EXPECT_EQ("Троллейбус", subscript(221));
}

TEST_F(MenuTransportTest, TariffOrderStoresOnlyAChangedChoice)
{
    Menu& m = startBus();
    const struct {
        const char* keys;
        int stored;
        const char* list;
    } cases[] = {
        {"E", 0, "LIST:>1.По стоимости*|2.По артикулу"},
        {"2C", 0, "LIST:>1.По стоимости*|2.По артикулу"},
        {"2E", 1, "LIST:>1.По стоимости*|2.По артикулу"},
        {"E", 1, "LIST:1.По стоимости|>2.По артикулу*"},
        {"1E", 0, "LIST:1.По стоимости|>2.По артикулу*"},
    };
    for (const auto& c : cases) {
        TakeEvents(*m.testApi);
        runItem(144, c.keys);
        EXPECT_EQ(c.stored, stored(::SORT_TARIF)->SORT_TARIF) << c.keys;
        EXPECT_EQ(c.stored, m.config.SORT_TARIF) << c.keys;
        const std::vector<std::string> shown = screens();
        ASSERT_FALSE(shown.empty()) << c.keys;
        EXPECT_EQ(c.list, shown.front()) << c.keys;
    }
}

TEST_F(MenuTransportTest, ARefusedTariffOrderWriteChangesNoValue)
{
    Menu& m = startBus();
    SqliteRows(LcdRoot().at("/Varno/configDb.db"),
               "CREATE TRIGGER refuse_writes BEFORE UPDATE ON CONFIG BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    TakeEvents(*m.testApi);
    runItem(144, "2E" "E");
    EXPECT_EQ("NOTIFICATION_WARNING:Ошибка|выполнения|операции", screens().back());
    EXPECT_EQ(0, stored(::SORT_TARIF)->SORT_TARIF);
    EXPECT_EQ(0, m.config.SORT_TARIF);
    EXPECT_EQ(0, m.editConfig.SORT_TARIF);
    TakeEvents(*m.testApi);
    runItem(144, "C");  // opens on the order still in force
    const std::vector<std::string> shown = screens();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("LIST:>1.По стоимости*|2.По артикулу", shown.front());
}

TEST_F(MenuTransportTest, PlateNumberTypedWithTheMultiTapIsCheckedBeforeItIsStored)
{
    Menu& m = startBus();
    const auto plate = [] { return Utf(SqliteRows(routesPath(), "SELECT plateNumber FROM Routes;")); };
    // The entry starts from the stored plate; a digit is its key pressed
    // past the key's eight letters, a letter its key pressed to its place.
    const struct {
        const char* before;
        std::vector<uint8_t> keys;
        const char* after;
        bool warned;
    } cases[] = {
        {"Е123КХ1", std::vector<uint8_t>(9, KEY_9), "Е123КХ19", false},
        {"Е123КХ19", std::vector<uint8_t>(9, KEY_8), "Е123КХ198", false},
        {"Е123КХ198", {KEY_DELETE, KEY_4, KEY_4, KEY_4}, "Е123КХ198", true},  // "Е123КХ19К"
        {"1123КХ19", std::vector<uint8_t>(9, KEY_8), "1123КХ19", true},      // "1123КХ198"
    };
    for (const auto& c : cases) {
        SqliteRows(routesPath(), "UPDATE Routes SET plateNumber = ? WHERE id = 1;", {toCp866(c.before)});
        m.updateRouteDataMenu();
        TakeEvents(*m.testApi);
        for (uint8_t k : c.keys)
            press(k);
        press(KEY_ENTER);
        if (c.warned)
            press(KEY_ENTER);
        withClock([&] { return m.item_action_by_id(static_cast<Lcd::MENU_ID>(219)); });
        EXPECT_EQ(std::string(c.after) + "\n", plate()) << c.before;
        EXPECT_EQ(c.after, subscript(219)) << c.before;
        const std::vector<std::string> shown = screens();
        const bool warned = !shown.empty() && shown.back() == "NOTIFICATION_WARNING:Введите ГТС|Пример:|Е123КХ198";
        EXPECT_EQ(c.warned, warned) << c.before;
    }
    SqliteRows(routesPath(), "UPDATE Routes SET plateNumber = ? WHERE id = 1;", {toCp866("Е123КХ19")});
    runItem(219, "DDC");  // Cancel: nothing
    EXPECT_EQ("Е123КХ19\n", plate());
}

// A whole plate typed from an empty entry with the Cyrillic multi-tap: a
// letter is its key pressed to its place, a digit the key pressed past its
// eight letters, and the same key again for a new character waits for the
// letter timer to commit the last one (the platform clock moved past it).
TEST_F(MenuTransportTest, AWholePlateTypedWithTheLetterTimerIsStored)
{
    Menu& m = startBus();
    std::atomic<int> timerTid{0};
    std::thread timer([&] {
        timerTid = CurrentThreadId();
        m.keypad->mixedModeRoutine();
    });
    while (!m.keypad->timerThreadRunning())
        std::this_thread::yield();
    const auto plate = [] { return Utf(SqliteRows(routesPath(), "SELECT plateNumber FROM Routes;")); };
    // Until the entry shows `text`, looked for in the queue (a take would
    // lose a screen drawn meanwhile). The keys are read at the dialog's pace:
    // an entry that polled before they came sleeps on the test's clock, so
    // the clock moves a tick at a time until the entry has drawn its first
    // key (its caption twice), and then stands, so that the letter timer
    // cannot commit a letter meanwhile. Polls: the queue gives no notice.
    const auto shows = [&](const std::string& text) {
        for (int i = 0; i < 10000; ++i) {
            if (EventsPeek::count(*m.testApi, "\"" + text + "\"") > 0)
                return true;
            if (EventsPeek::count(*m.testApi, "ГТС трансп. средства") < 2)
                Platform_TicksAdvance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    const auto tap = [&](uint8_t key, int times) {
        for (int i = 0; i < times; ++i)
            press(key);
    };
    const struct {
        const char* plate;
        bool lastEight;  // the last digit 8 typed
    } cases[] = {{"Е123КХ198", true}, {"Е123КХ19", false}};
    for (const auto& c : cases) {
        SqliteRows(routesPath(), "UPDATE Routes SET plateNumber = '' WHERE id = 1;");
        m.updateRouteDataMenu();
        TakeEvents(*m.testApi);
        auto entry = std::async(std::launch::async, [&] {
            m.item_action_by_id(static_cast<Lcd::MENU_ID>(219));
            return 0;
        });
        tap(KEY_9, 2);  // Е
        tap(KEY_1, 9);
        tap(KEY_2, 9);
        tap(KEY_3, 9);
        tap(KEY_4, 3);  // К
        tap(KEY_1, 2);  // Х
        // A failure ends the entry, not the test body: the entry still waits
        // for keys, and its future would wait for it for ever.
        const auto giveUp = [&](const std::string& why) {
            ADD_FAILURE() << c.plate << why;
            press(KEY_CANCEL);
            finish(entry);
        };
        if (!shows("Е123КХ")) {
            const std::vector<std::string> inputs = InputTexts(TakeEvents(*m.testApi));
            giveUp(inputs.empty() ? std::string() : inputs.back());
            break;
        }
        // The timer takes its window as it wakes from the last press, and
        // sleeps again in it.
        EXPECT_TRUE(AsleepOrDone(timerTid, [] { return false; }));
        // The dialog takes the commit at once (and marks it handled).
        const auto committed = [&] {
            const g_keypad_t state = m.keypad->dialogKeyState.load();
            return state == KEYPAD_COMMITTED || state == KEYPAD_HANDLED;
        };
        // Bounded by many seconds of real time as well: an emulated run's
        // timer thread may take its window late.
        for (int t = 0; t < 30000 && !committed(); ++t) {
            Platform_TicksAdvance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!committed()) {
            giveUp(": the letter was never committed");
            break;
        }
        tap(KEY_1, 9);
        tap(KEY_9, 9);
        if (c.lastEight)
            tap(KEY_8, 9);
        press(KEY_ENTER);
        finish(entry);
        EXPECT_EQ(std::string(c.plate) + "\n", plate());
        EXPECT_EQ(c.plate, subscript(219));
    }
    menu.reset();  // the keypad ends its timer
    timer.join();
}
