// The production run over a scripted production server (the cloud client's
// requests answered by the test), the scripted fake core, the scanner's
// hand-over and the stand-in of the MAC script: the server's answers judged,
// the MAC that reaches the script, the run from authorisation to the restart
// with its failures, and the finished register that goes on at once.
#include "bios.h"
#include "constants.h"
#include "events_peek.h"
#include "screen_lines.h"
#include "sqlWrapper.h"
#include "standins.h"
#include "test_menu_fixture.h"
#include "testsupport/poll.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace {

// The production server: each request kind answers the next of its
// scripted (code, body) pairs, the last one repeating; every request is
// recorded with the fields the client carried.
class ProductionServer : public HttpsExchange {
public:
    struct Call {
        METHODS kind;
        std::string url, uuid, article, plantNumber;
    };
    void script(METHODS kind, std::deque<std::pair<int, std::string>> answers)
    {
        std::lock_guard<std::mutex> g(mutex_);
        answers_[kind] = std::move(answers);
    }
    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }
    std::vector<METHODS> kinds() const
    {
        std::vector<METHODS> k;
        for (const Call& c : calls())
            k.push_back(c.kind);
        return k;
    }
    int sendRequest(METHODS kind, std::string url, const Config*) override
    {
        std::lock_guard<std::mutex> g(mutex_);
        calls_.push_back({kind, url, uuid, partNumber, serialNumber});
        std::deque<std::pair<int, std::string>>& a = answers_[kind];
        if (a.empty())
            return 255;
        const std::pair<int, std::string> next = a.front();
        if (a.size() > 1)
            a.pop_front();
        last_ = next.first == 0 ? next.second : std::string();
        return next.first;
    }
    std::string getAnswer() const override
    {
        std::lock_guard<std::mutex> g(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::map<METHODS, std::deque<std::pair<int, std::string>>> answers_;
    std::vector<Call> calls_;
    std::string last_;
};

const char* const kAuthCode = "527316058263751";
const char* const kArticle = "4600000001001";  // a model with the fiscal storage
const char* const kBusArticle = "4600000000101";
const char* const kPlant = "0010000042";
const char* const kMac = "02:00:5e:10:00:01";
const char* const kScanScreen = "NOTIFICATION_WARNING:Отсканируйте|зав. номер|и артикул| ";

class MenuFactoryTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        standIns.installFactory();
        standIns.remove("setMacAddress.sh.fail");
        standIns.remove("mac.set");
        standIns.clearCalls();
        ASSERT_TRUE(fake.start());
    }
    Menu& production()
    {
        Menu& m = make();
        m.systemCalls.reboot = [this] { ++reboots; };
        server = std::make_shared<ProductionServer>();
        m.cloud = server;
        linkToFakeCore(m, fake);
        fake.setDefault(0x90, {0, {}});
        // Checks that need a device pass; the keyboard's is its own test.
        for (Equipment::MODULE_ID id : {Equipment::KEYBOARD_BEEPER, Equipment::USB, Equipment::FS})
            m.checkFunc[id] = [] { return true; };
        return m;
    }
    // Collects the screens until `want` shows; the flow draws from its own
    // thread and tells of a screen by no event the test can wait on. The
    // events are taken with the channel left open: a screen drawn during a
    // take that closes it would be lost.
    bool shows(Menu& m, const std::string& want)
    {
        const bool seen = PollUntil(
            [&] {
                for (const std::string& e : EventsPeek::take(*m.testApi)) {
                    events.push_back(e);
                    for (const std::string& s : ScreenLines({e}))
                        screens.push_back(s);
                }
                return std::find(screens.begin(), screens.end(), want) != screens.end();
            },
            20000);
        EXPECT_TRUE(seen) << want;
        screens.clear();
        return seen;
    }
    // The flow asleep again after a scan that must change nothing.
    void settled(std::future<int>& flow) { AsleepOrDone(flowTid_, [&] { return FutureReady(flow); }); }
    // Plant number and article scanned, Enter, and the diagnostics' keys
    // (a key after each of `modules` results and one for the final message).
    void scanIdentity(Menu& m, const std::string& article, size_t modules, bool fromItsScreen = true)
    {
        if (fromItsScreen) {
            ASSERT_TRUE(shows(m, kScanScreen));
        }
        m.scannerEmulate(article);
        ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:Артикул:|" + article + "|Зав. номер:| "));
        m.scannerEmulate(kPlant);
        ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:Артикул:|" + article + "|Зав. номер:|" + kPlant));
        for (size_t i = 0; i < modules + 2; ++i)
            press(KEY_ENTER);
    }
    std::future<int> start(Menu& m)
    {
        return AsyncTracked(flowTid_, [&m] {
            m.factory();
            return 0;
        });
    }
    // The stored identity, as the next start reads it.
    static void stored(Config& cfg)
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.updateOptimized(1, FABRICATION_MASK | ::NDS_FREE_PRICE | ::FREE_PRICE_SALE, &cfg));
    }
    std::vector<fcfake::Received> zeroings() const
    {
        std::vector<fcfake::Received> z;
        for (const fcfake::Received& r : fake.received())
            if (r.code == 0x90)
                z.push_back(r);
        return z;
    }

    StandIns standIns{LcdRoot().path()};
    fcfake::FakeCore fake;
    std::shared_ptr<ProductionServer> server;
    std::vector<std::string> events, screens;
    int reboots = 0;
};

}  // namespace

TEST_F(MenuFactoryTest, TheServersAnswersAreJudgedByTheirKind)
{
    Menu& m = production();
    m.config.UUID = "u-1";
    m.config.ARTICLE = kArticle;
    m.config.KKT_PLANT_NUM = kPlant;
    const struct {
        bool start;
        int code;
        const char* body;
        int result;
    } cases[] = {
        {true, 0, "{\"status\": 0}", 0},
        {true, 0, "{\"status\": 5}", 0},  // only the parse counts
        {true, 0, "", 254},
        {true, 0, "not json", 254},
        {true, 255, "", 255},
        {false, 0, "", 0},
        {false, 0, "{\"status\": 0}", 254},
        {false, 0, "OK", 254},
        {false, 28, "", 28},
    };
    for (const auto& c : cases) {
        server->script(c.start ? HttpsExchange::TEST_START : HttpsExchange::TEST_FINISH, {{c.code, c.body}});
        EXPECT_EQ(c.result, m.registerInFactory(c.start)) << c.start << " " << c.body;
        const ProductionServer::Call call = server->calls().back();
        EXPECT_EQ(c.start ? "http://production.invalid/v2/test/start" : "http://production.invalid/v2/test/finish",
                  call.url);
        EXPECT_EQ("u-1", call.uuid);
        EXPECT_EQ(kArticle, call.article);
        EXPECT_EQ(kPlant, call.plantNumber);
    }
}

TEST_F(MenuFactoryTest, OnlyAWholeColonMacReachesTheScript)
{
    Menu& m = production();
    const struct {
        int code;
        std::string body;
        bool scriptFails;
        bool written;
    } cases[] = {
        {0, kMac, false, true},
        {0, "02:00:5E:10:00:0A", false, true},
        {0, "02-00-5e-10-00-01", false, false},
        {0, std::string(kMac) + "\n", false, false},
        {0, std::string(kMac) + " extra", false, false},
        {0, std::string(kMac) + ";reboot", false, false},
        {0, "$(reboot)", false, false},
        {0, "", false, false},
        {255, "", false, false},
        {0, kMac, true, false},
    };
    for (const auto& c : cases) {
        standIns.clearCalls();
        if (c.scriptFails)
            standIns.set("setMacAddress.sh.fail", "1");
        server->script(HttpsExchange::FACTORY_MAC, {{c.code, c.body}});
        EXPECT_EQ(c.written, m.getMacFactory()) << c.body;
        EXPECT_EQ("http://production.invalid/mac?fileName=varno_mac.txt", server->calls().back().url);
        const std::vector<std::string> ran = standIns.calls("setMacAddress.sh");
        if (c.written || c.scriptFails)
            EXPECT_EQ(std::vector<std::string>{"setMacAddress.sh " + c.body}, ran) << c.body;
        else
            EXPECT_TRUE(ran.empty()) << c.body;
    }
    EXPECT_TRUE(logged("write file interfaces"));
}

TEST_F(MenuFactoryTest, ANewRegisterIsAuthorisedScannedCheckedRegisteredStoredAndRestarted)
{
    Menu& m = production();
    server->script(HttpsExchange::FACTORY_MAC, {{0, "02-00-5e-10-00-01"}, {0, kMac}});
    server->script(HttpsExchange::TEST_START, {{0, "{\"status\": 5}"}});
    server->script(HttpsExchange::TEST_FINISH, {{0, ""}});
    std::future<int> flow = start(m);
    ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:ККТ|не|авторизована| "));
    m.scannerEmulate(kArticle);  // not the authorisation code
    settled(flow);
    for (const std::string& s : ScreenLines(EventsPeek::take(*m.testApi)))
        EXPECT_NE(kScanScreen, s);
    m.scannerEmulate(kAuthCode);
    ASSERT_TRUE(shows(m, kScanScreen));
    // Codes of 12 and 14 characters are no article and no plant number, and
    // Enter before both are known does nothing.
    for (const char* ignored : {"460000000100", "46000000010011"}) {
        m.scannerEmulate(ignored);
        settled(flow);
    }
    press(KEY_ENTER);
    settled(flow);
    m.scannerEmulate("4600000009999");
    ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:Артикул:|4600000009999|Зав. номер:| "));
    scanIdentity(m, kArticle, 6, false);
    finish(flow, 20000, &flowTid_);

    // Diagnostics without questions over the article's six modules.
    const std::string diagnostics = LcdRoot().readFile("/Varno/diagnostics");
    EXPECT_NE(std::string::npos, diagnostics.find("[FS] TEST COMPLETE SUCCESS\n")) << diagnostics;
    // The cabinet asked for an image first (none); the dash-notation MAC
    // asked again; the colon one written.
    EXPECT_EQ((std::vector<HttpsExchange::METHODS>{HttpsExchange::IMAGE_DOWNLOAD, HttpsExchange::FACTORY_MAC,
                                                   HttpsExchange::FACTORY_MAC,
                                                   HttpsExchange::TEST_START, HttpsExchange::TEST_FINISH}),
              server->kinds());
    EXPECT_EQ(std::vector<std::string>{std::string("setMacAddress.sh ") + kMac}, standIns.calls("setMacAddress.sh"));
    const ProductionServer::Call finishCall = server->calls().back();
    EXPECT_EQ(kArticle, finishCall.article);
    EXPECT_EQ(kPlant, finishCall.plantNumber);
    EXPECT_EQ(36u, finishCall.uuid.size());
    EXPECT_EQ(kPlant, finishCall.uuid.substr(26));
    // The identity stored, the core zeroed with the padded plant number,
    // and the restart.
    Config cfg;
    stored(cfg);
    EXPECT_EQ(finishCall.uuid, cfg.UUID);
    EXPECT_EQ(kArticle, cfg.ARTICLE);
    EXPECT_EQ(kPlant, cfg.KKT_PLANT_NUM);
    EXPECT_EQ(6, cfg.NDS_FREE_PRICE);  // not the bus edition: the defaults stay
    EXPECT_TRUE(cfg.FREE_PRICE_SALE);
    const std::vector<fcfake::Received> z = zeroings();
    ASSERT_EQ(1u, z.size());
    ASSERT_EQ(3u, z[0].fields.size());
    EXPECT_EQ(std::string(kPlant) + "    ", z[0].fields[2]);
    EXPECT_EQ(1, reboots);
    EXPECT_TRUE(logged("Register in factory success!"));
    bool finishedShown = false;
    for (const std::string& s : ScreenLines(events))
        finishedShown = finishedShown || s == "NOTIFICATION_WARNING:Производство|пройдено|успешно| ";
    for (const std::string& s : ScreenLines(EventsPeek::take(*m.testApi)))
        finishedShown = finishedShown || s == "NOTIFICATION_WARNING:Производство|пройдено|успешно| ";
    EXPECT_TRUE(finishedShown);
}

TEST_F(MenuFactoryTest, ARefusedFinishOrZeroingStoresNothingAndTheOperatorScansAgain)
{
    Menu& m = production();
    server->script(HttpsExchange::FACTORY_MAC, {{0, kMac}});
    server->script(HttpsExchange::TEST_START, {{0, "{\"status\": 0}"}});
    server->script(HttpsExchange::TEST_FINISH, {{0, "{\"error\": \"unknown device\"}"}, {0, ""}});
    fake.setDefault(0x90, {0x01, {}});
    std::future<int> flow = start(m);
    ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:ККТ|не|авторизована| "));
    m.scannerEmulate(kAuthCode);

    // The finish answer has a body: the device is not found.
    scanIdentity(m, kArticle, 6);
    ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:Устройство|не найдено!| | "));
    settled(flow);
    EXPECT_TRUE(m.config.UUID.empty());
    EXPECT_TRUE(m.config.ARTICLE.empty());
    EXPECT_TRUE(m.config.KKT_PLANT_NUM.empty());
    press(KEY_ENTER);

    // The core refuses the plant number: nothing stored, no restart.
    scanIdentity(m, kArticle, 6);
    ASSERT_TRUE(shows(m, "NOTIFICATION_WARNING:Производство|не пройдено| | "));
    settled(flow);
    Config cfg;
    stored(cfg);
    EXPECT_TRUE(cfg.UUID.empty());
    EXPECT_TRUE(cfg.ARTICLE.empty());
    EXPECT_TRUE(m.config.UUID.empty());
    EXPECT_EQ(0, reboots);
    EXPECT_EQ(1u, zeroings().size());

    // Then the bus edition's article passes: its prices are set too.
    fake.setDefault(0x90, {0, {}});
    press(KEY_ENTER);
    scanIdentity(m, kBusArticle, 5);
    finish(flow, 20000, &flowTid_);
    stored(cfg);
    EXPECT_EQ(kBusArticle, cfg.ARTICLE);
    EXPECT_EQ(1, cfg.NDS_FREE_PRICE);
    EXPECT_FALSE(cfg.FREE_PRICE_SALE);
    EXPECT_EQ(1, reboots);
    const std::vector<HttpsExchange::METHODS> kinds = server->kinds();
    EXPECT_EQ(3, std::count(kinds.begin(), kinds.end(), HttpsExchange::TEST_START));
    EXPECT_EQ(3, std::count(kinds.begin(), kinds.end(), HttpsExchange::TEST_FINISH));
}

TEST_F(MenuFactoryTest, AFinishedRegisterGoesOnAndARestoredOneRestarts)
{
    Menu& m = production();
    m.config.UUID = "u-1";
    int images = 0;
    m.systemCalls.applyImage = [&] { return ++images > 0; };
    withClock([&] {
        m.factory();
        return 0;
    });
    EXPECT_TRUE(logged("Factory already finished!"));
    EXPECT_EQ(0, images);
    EXPECT_EQ(0, reboots);

    m.config.UUID.clear();
    withClock([&] {
        m.factory();
        return 0;
    });
    EXPECT_EQ(1, images);
    EXPECT_EQ(1, reboots);
    EXPECT_TRUE(logged("Касса была восстановлена образом с сервера!"));
    EXPECT_FALSE(logged("Fabrication start"));
    EXPECT_TRUE(server->calls().empty());
}
