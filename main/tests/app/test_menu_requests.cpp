// The menu thread's requests: posted from other threads, run on the menu
// thread in its key waits and between flows, in order; and the view of its
// records that other threads read while it publishes.
#include "paced_clock.h"
#include "test_menu_fixture.h"

#include <future>
#include <stdexcept>
#include <thread>

namespace {

// The keypad's poll drains this Menu's requests for the test's span, the
// view published by each drain, as the program's start sets them up.
class MenuRequestsTest : public MenuTest {
protected:
    Menu& owned()
    {
        Menu& m = make();
        m.requests.setPublish([&m] { m.publishRecords(); });
        MenuRequests::setPolled(&m.requests);
        return m;
    }
    void TearDown() override
    {
        MenuRequests::setPolled(nullptr);
        MenuTest::TearDown();
    }
};

}  // namespace

TEST_F(MenuRequestsTest, PostsAndACallFromAnotherThreadRunInTheMenuThreadsKeyWaitInOrder)
{
    Menu& m = owned();
    std::promise<void> waiting;
    std::vector<int> order;  // the menu thread's alone
    std::vector<std::thread::id> ranOn;
    uint64_t stageSeenAfterCall = 0;
    std::thread poster([&] {
        waiting.get_future().wait();
        m.requests.post("first", [&] {
            order.push_back(1);
            ranOn.push_back(std::this_thread::get_id());
        });
        // The call returns once the menu thread has run it; the view then
        // carries what it changed.
        m.requests.call([&] {
            order.push_back(2);
            ranOn.push_back(std::this_thread::get_id());
            m.config.STAGE = 7;
        });
        stageSeenAfterCall = m.publishedRecords().stage;
        m.requests.post("enter", [&] {
            order.push_back(3);
            ranOn.push_back(std::this_thread::get_id());
            press(KEY_ENTER);
        });
    });
    std::thread::id menuThread;
    const int key = withClock([&] {
        menuThread = std::this_thread::get_id();
        m.requests.setOwner(menuThread);
        waiting.set_value();
        return m.keypad->key1_get(0);
    });
    poster.join();
    EXPECT_EQ(KEY_ENTER, key);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
    EXPECT_EQ(std::vector<std::thread::id>(3, menuThread), ranOn);
    EXPECT_EQ(7u, stageSeenAfterCall);
    EXPECT_EQ(0u, m.requests.pending());
}

// A request posted while the menu thread sleeps in its key wait runs at once,
// with the clock standing still.
TEST_F(MenuRequestsTest, APostWakesTheMenuThreadsKeyWait)
{
    Menu& m = owned();
    std::atomic<int> tid{0};
    std::promise<std::thread::id> ranOn;
    auto f = AsyncTracked(tid, [&] {
        m.requests.setOwner(std::this_thread::get_id());
        return m.keypad->key1_get(0);
    });
    ASSERT_TRUE(AsleepOrDone(tid, [&] { return FutureReady(f); }));
    const uint32_t before = Platform_Ticks();
    m.requests.post("wake", [&] {
        ranOn.set_value(std::this_thread::get_id());
        press(KEY_ENTER);
    });
    // Bounded: a wait that needs the clock to move never ends here.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the post did not wake the key wait";
        Platform_TicksAdvance(10);
    }
    EXPECT_EQ(KEY_ENTER, f.get());
    EXPECT_EQ(before, Platform_Ticks());
    EXPECT_NE(std::this_thread::get_id(), ranOn.get_future().get());
    m.requests.setOwner(std::thread::id());
}

// The background pass leaves the overdue shift's close to the menu thread,
// once however many passes come before it runs; the cabinet's registration
// waits for the menu thread to run it.
TEST_F(MenuRequestsTest, TheBackgroundCloseAndTheCabinetRegistrationWaitForTheMenuThread)
{
    Menu& m = owned();
    m.requests.setOwner(std::this_thread::get_id());  // the test is the menu thread
    m.bios->KKT_IS_SHIFT_24H = true;
    Menu::BackgroundMemory memory;
    withClock([&] { m.backgroundEventsPass(memory); });
    withClock([&] { m.backgroundEventsPass(memory); });
    EXPECT_EQ(1u, m.requests.pending());
    EXPECT_FALSE(logged("extCloseShift SHIFT IS 24 HOURS!!!"));
    EXPECT_EQ(1u, m.requests.drain());
    EXPECT_TRUE(logged("extCloseShift SHIFT IS 24 HOURS!!!"));

    JSON::JSON_REGISTRATION task;
    task.regType = 9;
    auto cabinet = std::async(std::launch::async, [&] { m.regFromHub(task); });
    // The cabinet's thread posts on its own, and the queue tells nobody.
    PollUntil([&] { return m.requests.pending() != 0; }, 10000, std::chrono::milliseconds(5));
    ASSERT_EQ(1u, m.requests.pending());
    EXPECT_NE(std::future_status::ready, cabinet.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(1u, m.requests.drain());
    cabinet.get();
    EXPECT_EQ(8, m.exRegResult.resultCode);
    m.requests.setOwner(std::thread::id());
}

TEST(MenuRequests, WithoutAnOwnerEachRunsAtOnceElseInOrderWithQueuedNamesOnce)
{
    MenuRequests q;
    std::string ran;
    q.post("a", [&] { ran += "a"; });
    q.call([&] { ran += "c"; });
    EXPECT_EQ("ac", ran);

    ran.clear();
    q.setOwner(std::this_thread::get_id());
    // A nested drain (a request's own key wait) leaves the rest to the drain
    // that runs it.
    q.post("a", [&] {
        ran += "a";
        EXPECT_EQ(0u, q.drain());
    });
    q.post("a", [&] { ran += "A"; });  // "a" still queued: dropped
    q.post("", [&] { ran += "1"; });
    q.post("", [&] { ran += "2"; });  // nameless: never dropped
    q.post("b", [&] { q.post("b", [&] { ran += "B"; }); });
    EXPECT_EQ(4u, q.pending());
    std::thread other([&] { EXPECT_EQ(0u, q.drain()); });  // not the owner
    other.join();
    EXPECT_EQ(5u, q.drain());
    EXPECT_EQ("a12B", ran);
    q.call([&] { ran += "!"; });  // on the owner: at once
    EXPECT_EQ("a12B!", ran);
}

TEST(MenuRequests, ACallFromAnotherThreadGetsTheRequestsException)
{
    MenuRequests q;
    q.setOwner(std::this_thread::get_id());
    auto caller = std::async(std::launch::async, [&] { q.call([] { throw std::runtime_error("refused"); }); });
    // The caller posts on its own thread, and the queue tells nobody.
    PollUntil([&] { return q.pending() != 0; }, 10000, std::chrono::milliseconds(5));
    EXPECT_EQ(1u, q.drain());
    EXPECT_THROW(caller.get(), std::runtime_error);
}

// Every view read while the menu thread publishes is one it published whole.
TEST(MenuRecordsSnapshot, AReaderSeesOnlyWholeViewsWhileTheWriterPublishes)
{
    MenuRecordsSnapshot snapshot;
    constexpr uint64_t kViews = 5000;
    std::thread writer([&] {
        for (uint64_t n = 1; n <= kViews; ++n) {
            MenuRecordsView v;
            v.stage = n;
            v.cabinetEnabled = n % 2 == 1;
            v.article = "article " + std::to_string(n);
            v.ethUp = n % 3 == 0;
            snapshot.publish(v);
        }
    });
    uint64_t last = 0;
    size_t torn = 0, backwards = 0;
    while (last < kViews) {
        const MenuRecordsView v = snapshot.get();
        if (v.stage == 0)
            continue;  // nothing published yet
        if (v.article != "article " + std::to_string(v.stage) || v.cabinetEnabled != (v.stage % 2 == 1) ||
            v.ethUp != (v.stage % 3 == 0))
            ++torn;
        if (v.stage < last)
            ++backwards;
        last = v.stage;
    }
    writer.join();
    EXPECT_EQ(0u, torn);
    EXPECT_EQ(0u, backwards);
}
