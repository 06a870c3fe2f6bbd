// The periodic and service threads on the manual platform clock: their
// periods, the system log's cleaning and its retry, and the image upload's
// kept wake-up. The cloud calls still placeholders log one line each, so
// the lines count the calls; the statistics and the update query go to a
// recorder.
#include "test_menu_fixture.h"
#include "update_cloud.h"
#include "threads.h"
#include "log_servant.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Polls `done` while the thread under test runs; false after ten seconds.
template <class P>
bool eventually(P done)
{
    // Polls: the service's threads change what `done` reads, without a
    // notice to the test.
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

constexpr uint32_t kSecond = 100;  // ticks

}  // namespace

class ServiceThreadTest : public MenuTest {
protected:
    void TearDown() override
    {
        if (menu)
            menu->stopServiceThreads();
        if (thread_.joinable())
            thread_.join();
        MenuTest::TearDown();
    }
    void start(void (*body)(Menu*))
    {
        tid_ = 0;
        thread_ = std::thread([this, body] {
            tid_ = CurrentThreadId();
            body(menu.get());
        });
    }
    // Waits until the thread under test has begun its n-th pause.
    void pauses(uint32_t n)
    {
        ASSERT_TRUE(eventually([&] { return menu->serviceSleeps >= n; })) << "pause " << n;
        EXPECT_EQ(n, menu->serviceSleeps.load());
    }
    size_t calls(const std::string& line) { return count(logText(), line); }
    // Waits until the woken thread sleeps again (past the check it woke
    // for) before a check that nothing happened.
    void settle() { ASSERT_TRUE(tid_ != 0 && ThreadBlocked(tid_, 20000)) << "the thread under test never slept again"; }

    std::thread thread_;
    std::atomic<int> tid_{0};
};

TEST_F(ServiceThreadTest, StatisticsGoAtOnceThenEveryMinuteWithTestServerElseEveryTwoHours)
{
    for (const bool testApi : {true, false}) {
        SCOPED_TRACE(testApi ? "-t" : "no -t");
        Menu& m = make();
        const auto cloud = std::make_shared<UpdateCloud>();
        m.cloud = cloud;
        FreshLogDb(logPath());
        m.testApiEnabled = testApi;
        const uint32_t period = testApi ? 60 : 7200;
        start(send_statistic_);
        pauses(1);
        EXPECT_EQ(1u, cloud->sent().size());
        Platform_TicksAdvance(period * kSecond - 1);
        settle();
        EXPECT_EQ(1u, cloud->sent().size());
        Platform_TicksAdvance(1);
        pauses(2);
        EXPECT_EQ(2u, cloud->sent().size());
        TearDown();
        SetUp();
    }
}

TEST_F(ServiceThreadTest, ReceiptsQueryRunsEveryTwoSecondsOnlyWithTheCabinet)
{
    for (const bool cabinet : {false, true}) {
        SCOPED_TRACE(cabinet ? "cabinet" : "no cabinet");
        Menu& m = make();
        FreshLogDb(logPath());
        m.config.IS_CABINET_ENABLE = cabinet;
        start(receipts_query_);
        pauses(1);
        Platform_TicksAdvance(2 * kSecond);
        pauses(2);
        EXPECT_EQ(cabinet ? 2u : 0u, calls("RECEIPTS QUERY"));
        TearDown();
        SetUp();
    }
}

TEST_F(ServiceThreadTest, SystemLogAboveTheLimitIsEmptiedWithinAnHourAndRetriedEveryTenSeconds)
{
    Menu& m = make();
    FreshLogDb(logPath());
    const std::string path = LogServant::logPath();
    ASSERT_EQ(1, m.logServant.clearLog());
    auto makeBig = [&] {
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, LogServant::kLimit + 1));
        ::close(fd);
    };
    auto size = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    };

    start(log_servant_thread_);
    pauses(1);  // the hour's pause
    makeBig();
    Platform_TicksAdvance(3600 * kSecond);
    pauses(2);
    EXPECT_EQ(1, size());

    // A log that cannot be emptied, even by root: a sealed memory file of
    // the limit's size behind the log's name.
    const int sealed = ::memfd_create("messages", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_GE(sealed, 0);
    ASSERT_EQ(0, ::ftruncate(sealed, LogServant::kLimit));
    ASSERT_EQ(0, ::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE));
    ::unlink(path.c_str());
    ASSERT_EQ(0, ::symlink(("/proc/self/fd/" + std::to_string(sealed)).c_str(), path.c_str()));
    Platform_TicksAdvance(3600 * kSecond);
    pauses(3);  // ten seconds after the failure
    EXPECT_EQ(1u, calls("Failed to clean system log!"));
    Platform_TicksAdvance(10 * kSecond);
    pauses(4);
    EXPECT_EQ(2u, calls("Failed to clean system log!"));

    makeBig();
    Platform_TicksAdvance(10 * kSecond);
    pauses(5);  // emptied: the next hour's pause
    EXPECT_EQ(1, size());
    EXPECT_EQ(2u, calls("Failed to clean system log!"));
    ::close(sealed);
}

TEST_F(ServiceThreadTest, ImageUploadKeepsAWakeUpThatCameWhileItWasNotWaiting)
{
    Menu& m = make();
    FreshLogDb(logPath());
    // Each pass of the upload (a register before its fiscal stage) says so at debug level.
    setLogLevel_c(LOGSTORE_DEBUG);
    // Woken before it waits, as during an upload: the pass is not lost.
    m.imageSendWake();
    start(thread_image_send);
    ASSERT_TRUE(eventually([&] { return calls("sendImage:: Exit! not fiscal mode!") == 1; }));
    // Another wake-up gives one more pass; a notify with nothing pending
    // (a spurious wake) gives none.
    m.imageSendWake();
    ASSERT_TRUE(eventually([&] { return calls("sendImage:: Exit! not fiscal mode!") == 2; }));
    m.imageSendCv.notify_all();
    settle();
    m.stopServiceThreads();
    thread_.join();
    EXPECT_EQ(2u, calls("sendImage:: Exit! not fiscal mode!"));
    EXPECT_EQ(2u, calls("imageSendCv!"));
}

TEST_F(ServiceThreadTest, UpdateCheckRunsOnceAfterTenMinutes)
{
    Menu& m = make();
    const auto cloud = std::make_shared<UpdateCloud>();
    m.cloud = cloud;
    m.timeSync.reset();
    FreshLogDb(logPath());
    start(updateVarno_);
    pauses(1);
    Platform_TicksAdvance(600 * kSecond - 1);
    settle();
    EXPECT_EQ(0u, cloud->queries().size());
    Platform_TicksAdvance(1);
    thread_.join();
    EXPECT_EQ(1u, cloud->queries().size());
}
