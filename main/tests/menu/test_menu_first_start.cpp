// The first-start mode, the who-am-I binding and the image upload once per
// shift of each storage, on a Menu whose cloud client answers what the test
// sets and whose pauses pass by moving the platform clock.
#include "EncodeConvertor.h"
#include "fake_cloud.h"
#include "register_image.h"
#include "test_menu_fixture.h"
#include "testsupport/poll.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

namespace {

constexpr uint32_t kSecond = 100;  // ticks

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The cloud's who-am-I answers in turn (the last repeats), the link as set,
// and the image store's upload target request answered empty (no image
// wanted) or with a failure.
class BindingCloud : public FakeCloud {
public:
    std::vector<std::string> whoAmI{""};
    std::vector<bool> links{true};  // one a link check; the last repeats
    int imageRequest = 0;
    std::atomic<int> posts{0};
    std::atomic<int> linkChecks{0};
    std::atomic<int> imageRequests{0};

    int sendData(std::string body, std::string url, bool) override
    {
        lastBody = body;
        if (url == urlWhoAmI) {
            const size_t n = static_cast<size_t>(posts++);
            answer = whoAmI[std::min(n, whoAmI.size() - 1)];
        }
        return 0;
    }
    bool isSiteServerResolved() override
    {
        const size_t n = static_cast<size_t>(linkChecks++);
        return links[std::min(n, links.size() - 1)];
    }
    int sendRequest(METHODS kind, std::string, const Config*) override
    {
        if (kind == IMAGE_UPLOAD)
            ++imageRequests;
        answer = std::string();
        return imageRequest;
    }
};

// The image store of one register: the download answer names `fs` and the
// file is served from `image` (a real path); nothing else is reached.
class ImageCloud : public FakeCloud {
public:
    std::string fs;
    std::string image;
    std::vector<std::string> urls;

    int sendRequest(METHODS kind, std::string, const Config* cfg) override
    {
        kinds.push_back(kind);
        answer = kind == IMAGE_DOWNLOAD && cfg && !fs.empty()
                     ? "{\"data\": {\"uuid\": \"reg-1\", \"fn_number\": \"" + fs +
                           "\", \"url\": \"https://cabinet.test/files/images/" + fs + ".enc\"}}"
                     : std::string();
        return 0;
    }
    int downloadTo(std::string url, std::string path, int64_t) override
    {
        urls.push_back(url);
        // The directory of the download, as the client makes it.
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        std::ifstream in(image, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        return in ? 0 : 255;
    }
};

const char kBound[] =
    "{\"result\": \"OK\", \"data\": {\"owner\": \"boss@shop.test\", \"display_company\": \"ООО \\\"Ромашка\\\"\", "
    "\"display_inn\": \"7701234567\"}}";
const char kNoOwner[] = "{\"result\": \"OK\", \"data\": {\"owner\": \"null\"}}";

class FirstStartTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // No core listens: a request fails at once.
        libSetTimeouts(100, 200);
    }
    void TearDown() override
    {
        if (menu)
            menu->stopServiceThreads();
        if (thread_.joinable())
            thread_.join();
        MenuTest::TearDown();
        libSetTimeouts(3000, 30000);
    }
    BindingCloud& bind(Menu& m)
    {
        auto cloud = std::make_shared<BindingCloud>();
        m.cloud = cloud;
        m.config.UUID = "reg-1";
        return *cloud;
    }
    // Runs `body` on a thread, passing each of its service pauses by moving
    // the clock 300 s (the longest), until it returns.
    void runPassingPauses(std::function<void()> body)
    {
        std::atomic<bool> done{false};
        thread_ = std::thread([&] {
            body();
            done = true;
        });
        uint32_t seen = 0;
        // Polls: the thread under test begins its pauses without a notice.
        const bool ended = PollUntil(
            [&] {
                if (menu->serviceSleeps > seen) {
                    seen = menu->serviceSleeps;
                    Platform_TicksAdvance(300 * kSecond);
                } else {
                    // The screens' holds run on the ticks too.
                    Platform_TicksAdvance(1);
                }
                return done.load();
            },
            60000, std::chrono::milliseconds(1));
        ASSERT_TRUE(ended) << "the mode never ended";
        thread_.join();
    }
    // The stored keys of the binding and the image.
    struct Stored {
        bool cabinet = false;
        std::string owner, organisation, inn;
        uint32_t imageShift = 0;
    };
    Stored stored()
    {
        ::sqlWrapper db;
        Config cfg;
        db.updateOptimized(1, ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::ORGANIZATION_NAME | ::ORGANIZATION_INN |
                                  ::IMAGE_SHIFT,
                           &cfg);
        return {cfg.IS_CABINET_ENABLE, cfg.CABINET_REG_EMAIL, cfg.ORGANIZATION_NAME, cfg.ORGANIZATION_INN,
                cfg.IMAGE_SHIFT};
    }
    std::thread thread_;
};

}  // namespace

TEST_F(FirstStartTest, WhoAmIStoresTheOwnerAndOrganisationThenIntroducesTheRegister)
{
    Menu& m = make();
    BindingCloud& cloud = bind(m);
    cloud.whoAmI = {kBound};
    cloud.handshakes = {0};
    EXPECT_EQ(0, withClock([&] { return m.who_am_i(); }, 1000));
    const Stored cfg = stored();
    EXPECT_TRUE(cfg.cabinet);
    EXPECT_EQ("boss@shop.test", cfg.owner);
    EXPECT_EQ(toCp866("ООО \"Ромашка\""), cfg.organisation);
    EXPECT_EQ("7701234567", cfg.inn);
    EXPECT_EQ(1, cloud.handshakeCalls.load());
    EXPECT_EQ(1, cloud.cashInfoCalls.load());
    EXPECT_NE(std::string::npos, cloud.lastBody.find("\"uuid\": \"reg-1\"")) << cloud.lastBody;

    // Bound now: the next start asks nothing.
    EXPECT_EQ(0, m.who_am_i());
    EXPECT_EQ(1, cloud.posts.load());
}

TEST_F(FirstStartTest, AnUnboundRegisterAsksWithoutWaitingForTheCabinetThreadsHandshake)
{
    Menu& m = make();
    BindingCloud& cloud = bind(m);
    cloud.whoAmI = {kBound};
    cloud.handshakes = {0};
    // The cabinet thread starts with its handshake due, made once bound.
    m.needHandshake = true;
    int result = -1;
    runPassingPauses([&] { result = m.who_am_i(); });
    EXPECT_EQ(0, result);
    EXPECT_TRUE(stored().cabinet);
    EXPECT_EQ(1, cloud.handshakeCalls.load());
    EXPECT_EQ(1, cloud.cashInfoCalls.load());
}

TEST_F(FirstStartTest, AWhoAmIWithoutAnOwnerOrUuidSavesNothing)
{
    const struct {
        const char* what;
        const char* uuid;
        const char* answer;
        int posts;
    } cases[] = {
        {"an owner \"null\"", "reg-1", kNoOwner, 1},
        {"an empty owner", "reg-1", "{\"result\": \"OK\", \"data\": {\"owner\": \"\"}}", 1},
        {"no data", "reg-1", "{\"result\": \"OK\"}", 1},
        {"an empty UUID", "", kBound, 0},
    };
    for (const auto& c : cases) {
        Menu& m = make();
        BindingCloud& cloud = bind(m);
        m.config.UUID = c.uuid;
        cloud.whoAmI = {c.answer};
        EXPECT_EQ(1, m.who_am_i()) << c.what;
        EXPECT_EQ(c.posts, cloud.posts.load()) << c.what;
        EXPECT_FALSE(stored().cabinet) << c.what;
        EXPECT_EQ(0, cloud.handshakeCalls.load()) << c.what;
    }
}

TEST_F(FirstStartTest, AFirstStartWaitsForTheLinkTakesTheImageStepThenBinds)
{
    const struct {
        const char* what;
        uint16_t fsNumbers;
        const char* regNumber;
        std::vector<int> imageSteps;  // the step's results in turn
        std::vector<std::string> whoAmI;
        int imageCalls;
        size_t sleeps60, sleeps300;
        int linkChecks;
    } cases[] = {
        {"a first start", 0, "", {0}, {kBound}, 1, 0, 0, 2},
        {"an image step repeated twice", 0, "", {1, 1, 0}, {kBound}, 3, 2, 0, 2},
        {"a binding asked again", 0, "", {0}, {kNoOwner, kBound}, 1, 0, 1, 2},
        {"a registry number", 0, "0000000001012345", {0}, {kBound}, 0, 0, 0, 0},
        {"fiscal storages known", 1, "", {0}, {kBound}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Menu& m = make();
        FreshLogDb(logPath());
        BindingCloud& cloud = bind(m);
        cloud.whoAmI = c.whoAmI;
        cloud.handshakes = {0};
        // The network is down at first: one 15-s wait.
        cloud.links = {false, true};
        m.config.FS_NUMBER_COUNT = c.fsNumbers;
        m.config.KKT_REG_NUM = c.regNumber;
        m.menuReady = 1;
        int imageCalls = 0;
        m.firstStartImageUpdate = [&] {
            const int r = c.imageSteps[std::min<size_t>(static_cast<size_t>(imageCalls), c.imageSteps.size() - 1)];
            ++imageCalls;
            // The binding waits for the image step.
            EXPECT_EQ(0, cloud.posts.load());
            return r;
        };
        runPassingPauses([&] { m.first_start_mode(); });
        const std::string log = logText();
        EXPECT_EQ(c.imageCalls, imageCalls);
        EXPECT_EQ(c.sleeps60, count(log, "-----SLEEP 60 SEC STEP-----"));
        EXPECT_EQ(c.sleeps300, count(log, "-----SLEEP 300 SEC STEP-----"));
        // The link is asked for only on a first start, every 15 s until up
        // (the binding's own transfers are the cloud's, answered here).
        EXPECT_EQ(c.linkChecks, cloud.linkChecks.load());
        EXPECT_EQ(1u, count(log, "-----FIRST START THREAD EXIT-----"));
        EXPECT_EQ("boss@shop.test", stored().owner);
        TearDown();
        SetUp();
    }
}

TEST_F(FirstStartTest, TheImageGoesOncePerShiftOfEachStorage)
{
    Menu& m = make();
    setLogLevel_c(LOGSTORE_DEBUG);
    BindingCloud& cloud = bind(m);
    const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
    m.config.STAGE = 2;
    m.config.FS_NUMBER = "9999078900001234";
    rus->shiftOpen = true;
    rus->shiftNumber = 3;
    const struct {
        const char* what;
        const char* fs;
        uint32_t shift;
        int request;  // the upload target request's result
        int requests;
        uint32_t recorded;
    } steps[] = {
        {"the first shift: an empty answer records it", "9999078900001234", 3, 0, 1, 3},
        {"a second wake-up in that shift", "9999078900001234", 3, 0, 1, 3},
        {"a failed request records nothing", "9999078900001234", 4, 255, 2, 3},
        {"so the next wake-up asks again", "9999078900001234", 4, 0, 3, 4},
        {"a new storage starts from shift 1", "9999078900005678", 1, 0, 4, 1},
        {"whose second wake-up sends nothing", "9999078900005678", 1, 0, 4, 1},
    };
    for (const auto& s : steps) {
        m.config.FS_NUMBER = s.fs;
        rus->shiftNumber = s.shift;
        cloud.imageRequest = s.request;
        m.sendImage();
        EXPECT_EQ(s.requests, cloud.imageRequests.load()) << s.what;
        EXPECT_EQ(s.recorded, stored().imageShift) << s.what;
    }
    EXPECT_TRUE(logged("sendImage:: Exit! Image sent on shift=1, currentshift=1"));

    // Before the fiscal stage, or with the shift closed: nothing.
    rus->shiftNumber = 9;
    m.config.STAGE = 1;
    m.sendImage();
    m.config.STAGE = 2;
    rus->shiftOpen = false;
    m.sendImage();
    EXPECT_EQ(4, cloud.imageRequests.load());
    EXPECT_TRUE(logged("sendImage:: Exit! not fiscal mode!"));
    EXPECT_TRUE(logged("sendImage:: Exit! shift NOT opened!"));
}

TEST_F(FirstStartTest, AnImageOfTheSameStoragePutsTheRegisterBack)
{
    Menu& m = make();
    const TestRoot& root = LcdRoot();
    root.mkdirs("/solum_memory_files");
    root.mkdirs("/work");
    root.writeFile("/Varno/timestamp", "1767000000\n");
    root.writeFile("/solum_memory_files/fn_state.bin", std::string(3000, 'S'));
    std::string error;
    // The image the cloud keeps, made of this register's files.
    ASSERT_TRUE(RegisterImage::pack(root.path(), root.at("/work/image.tar"), error)) << error;
    ASSERT_TRUE(RegisterImage::encipher(root.at("/work/image.tar"), root.at("/work/good.enc"), "plovesbirk", error));
    ASSERT_TRUE(RegisterImage::encipher(root.at("/work/image.tar"), root.at("/work/other.enc"), "otherphrase", error));
    auto cloud = std::make_shared<ImageCloud>();
    m.cloud = cloud;
    m.bios->rus()->fnNumber = "9999078900001234";

    const struct {
        const char* what;
        const char* fs;  // the FS number the answer names; empty: no image kept
        const char* image;
        bool applied;
        size_t downloads;
    } cases[] = {
        {"no image kept", "", "good.enc", false, 0},
        {"an image of another storage", "9999000000000001", "good.enc", false, 0},
        {"an image under another pass phrase", "9999078900001234", "other.enc", false, 1},
        {"the register's image", "9999078900001234", "good.enc", true, 2},
    };
    for (const auto& c : cases) {
        // The files as a fresh register has them.
        root.writeFile("/Varno/timestamp", "0\n");
        root.writeFile("/solum_memory_files/fn_state.bin", "fresh");
        cloud->fs = c.fs;
        cloud->image = root.at(std::string("/work/") + c.image);
        EXPECT_EQ(c.applied, m.applyImage()) << c.what;
        EXPECT_EQ(c.downloads, cloud->urls.size()) << c.what;
        EXPECT_EQ(c.applied ? "1767000000\n" : "0\n", root.readFile("/Varno/timestamp")) << c.what;
        EXPECT_EQ(c.applied ? std::string(3000, 'S') : "fresh", root.readFile("/solum_memory_files/fn_state.bin"))
            << c.what;
        // No downloaded image nor work file stays.
        EXPECT_NE(0, ::access(root.at(m.cloud->imageFilePath).c_str(), F_OK)) << c.what;
        EXPECT_NE(0, ::access(root.at("/Varno/image.tar").c_str(), F_OK)) << c.what;
    }
    EXPECT_EQ("9999078900001234", m.config.FS_NUMBER);
    EXPECT_EQ("https://cabinet.test/files/images/9999078900001234.enc", cloud->urls.back());
    EXPECT_TRUE(logged("Ошибка обновления образом! Файл не скачан!"));
}
