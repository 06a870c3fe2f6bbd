// The cabinet thread's passes on the manual tick clock, against a cloud
// double that records each exchange: the start's handshake and the one
// cash information report, the queued steps in order, the poll period, the
// wake-up of the task manager, the handshake loop, the detach, and the
// shift and money documents kept until the cabinet's verdict.
#include "constants.h"
#include "sqlWrapper.h"
#include "test_menu_fixture.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The next of a list of results (the last one repeats; none: 0).
int next(std::vector<int>& results)
{
    const int r = results.empty() ? 0 : results.front();
    if (results.size() > 1)
        results.erase(results.begin());
    return r;
}

class ThreadCloud : public HttpsExchange {
public:
    using HttpsExchange::sendRequest;
    bool isSiteServerResolved() override { return false; }
    int sendHandshake(const Config& cfg) override
    {
        calls.push_back("handshake");
        uuids.push_back(cfg.UUID);
        return next(handshakes);
    }
    int sendCashInfoReport(Config*) override
    {
        calls.push_back("cash info");
        return 0;
    }
    int sendCountersReport(Config*, std::shared_ptr<Counters>) override
    {
        calls.push_back("counters");
        return 0;
    }
    int sendPollNew(Config*, JSON::JSON_POLL_* poll) override
    {
        calls.push_back("poll " + std::to_string(poll->taskResults.size()));
        const int verdict = next(polls);
        if (verdict == 0 && withTasks)
            poll->tasks.push_back({5, 3, -1, ""});
        return verdict;
    }
    int sendRequest(const JSON::SHIFT_DOCUMENT_REPORT_JSON* report) override
    {
        calls.push_back("shift " + report->shifts.at(0).type);
        return answered();
    }
    int sendRequest(JSON::MONEY_DOCUMENT_REPORT_JSON* report) override
    {
        calls.push_back("money " + std::to_string(report->documents.at(0).sum));
        return answered();
    }
    // The document posts' answers: the text, or "" for a failed transfer.
    int answered()
    {
        const std::string text = reportAnswers.empty() ? R"({"result":"OK"})" : reportAnswers.front();
        if (reportAnswers.size() > 1)
            reportAnswers.erase(reportAnswers.begin());
        answer = text;
        return text.empty() ? 255 : 0;
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
    std::vector<int> handshakes;
    std::vector<std::string> uuids;  // of each handshake
    std::vector<int> polls;
    std::vector<std::string> reportAnswers;
    bool withTasks = false;
};

using Calls = std::vector<std::string>;

class MenuCabinetThreadTest : public MenuTest {
protected:
    // A Menu bound to the cabinet whose thread has made its start, the
    // documents its store kept loaded.
    Menu& start()
    {
        Menu& m = make();
        m.receiptsDb->startUp(nullptr);
        m.loadKeptReports();
        cloud_ = std::make_shared<ThreadCloud>();
        m.cloud = cloud_;
        m.config.UUID = "reg-1";
        m.config.IS_CABINET_ENABLE = true;
        std::lock_guard<std::mutex> lock(m.cabinetMutex);
        m.cabinetLastPoll = Platform_Ticks();
        m.need_handshake_set();
        return m;
    }
    // `n` passes, a second apart.
    void passes(Menu& m, int n)
    {
        for (int i = 0; i < n; ++i) {
            Platform_TicksAdvance(100);
            m.cabinetPass();
        }
    }
    std::shared_ptr<ThreadCloud> cloud_;
};

}  // namespace

TEST_F(MenuCabinetThreadTest, TheHandshakeComesFirstThenTheCashInformationOnceThenQueuedStepsInOrder)
{
    Menu& m = start();
    m.setTerminalTask(Menu::TASK_MONEY_DOCUMENT_REPORT);
    m.setTerminalTask(Menu::TASK_SHIFT_DOCUMENT_REPORT);
    m.setTerminalTask(Menu::TASK_COUNTERS_REPORT);
    passes(m, 6);
    // The money step goes on with its counters report; nothing kept: the
    // money and shift steps send nothing.
    EXPECT_EQ((Calls{"handshake", "cash info", "counters", "counters"}), cloud_->take());
    EXPECT_TRUE(m.terminalTasks.empty());
    EXPECT_EQ(Menu::TASK_IDLE, m.cabinetTask);
    EXPECT_FALSE(m.needHandshake);
}

TEST_F(MenuCabinetThreadTest, APollIsArmedAfterMoreThanThePeriodAndWakesTheTaskManagerOnlyForTasks)
{
    Menu& m = start();
    passes(m, 2);  // the handshake, then the cash information
    EXPECT_EQ((Calls{"handshake", "cash info"}), cloud_->take());
    passes(m, 58);
    EXPECT_TRUE(cloud_->take().empty());  // 60 s after the start: not yet
    EXPECT_EQ(Menu::TASK_IDLE, m.cabinetTask);
    passes(m, 1);
    EXPECT_EQ(Menu::TASK_POLL, m.cabinetTask);  // armed at 61 s
    passes(m, 1);
    EXPECT_EQ((Calls{"poll 0"}), cloud_->take());
    EXPECT_EQ(0u, m.pollsWithTasks);

    m.setPollTime(5);
    cloud_->withTasks = true;
    passes(m, 6);
    EXPECT_TRUE(cloud_->take().empty());
    passes(m, 1);
    EXPECT_EQ((Calls{"poll 0"}), cloud_->take());
    EXPECT_EQ(1u, m.pollsWithTasks);

    // While the task manager holds the poll, the step waits for it.
    std::promise<void> held, release;
    std::thread taskManager([&] {
        std::lock_guard<std::mutex> lock(m.pollMutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    passes(m, 10);
    EXPECT_TRUE(cloud_->take().empty());
    EXPECT_EQ(Menu::TASK_POLL, m.cabinetTask);
    release.set_value();
    taskManager.join();
    passes(m, 1);
    EXPECT_EQ((Calls{"poll 0"}), cloud_->take());
    EXPECT_EQ(2u, m.pollsWithTasks);
}

TEST_F(MenuCabinetThreadTest, NeedHandshakeStartsALoopOfOneAttemptEvery30Seconds)
{
    Menu& m = start();
    cloud_->handshakes = {1, 1, 0};
    m.setPollTime(100000);
    passes(m, 1);
    EXPECT_EQ((Calls{"handshake"}), cloud_->take());
    EXPECT_TRUE(m.needHandshake);
    m.setTerminalTask(Menu::TASK_COUNTERS_REPORT);
    // Bound anew meanwhile (who-am-I stores the identity): the retry names it.
    m.config.UUID = "reg-2";
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::UUID, &m.config));
    passes(m, 29);
    EXPECT_TRUE(cloud_->take().empty());  // nothing else meanwhile
    passes(m, 1);
    EXPECT_EQ((Calls{"handshake"}), cloud_->take());
    ASSERT_EQ(2u, cloud_->uuids.size());
    EXPECT_EQ("reg-2", cloud_->uuids[1]);
    passes(m, 30);
    EXPECT_EQ((Calls{"handshake"}), cloud_->take());
    EXPECT_FALSE(m.needHandshake);
    passes(m, 2);
    // The cash information waits for the first handshake that succeeded.
    EXPECT_EQ((Calls{"cash info", "counters"}), cloud_->take());

    // A poll's NEED_HANDSHAKE: the same loop.
    m.setPollTime(5);
    cloud_->polls = {2, 0};
    cloud_->handshakes = {0};
    passes(m, 2);
    EXPECT_EQ((Calls{"poll 0"}), cloud_->take());
    EXPECT_TRUE(m.needHandshake);
    passes(m, 29);
    EXPECT_TRUE(cloud_->take().empty());
    passes(m, 1);
    EXPECT_EQ((Calls{"handshake"}), cloud_->take());
}

TEST_F(MenuCabinetThreadTest, NeedRegisteredDetachesTheRegisterAndPollsStayIdle)
{
    Menu& m = start();
    m.config.CABINET_REG_EMAIL = "owner@cabinet.test";
    m.config.AUTO_OPEN_SHIFT = true;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(0, ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::AUTO_OPEN_SHIFT,
                                               &m.config));
    cloud_->polls = {1};
    m.setPollTime(5);
    passes(m, 6);
    // The message holds the screen for 2 s of ticks.
    withClock([&] {
        Platform_TicksAdvance(100);
        m.cabinetPass();
        return 0;
    });
    EXPECT_EQ((Calls{"handshake", "cash info", "poll 0"}), cloud_->take());
    Config stored;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL | ::AUTO_OPEN_SHIFT,
                                               &stored));
    EXPECT_FALSE(stored.IS_CABINET_ENABLE);
    EXPECT_EQ("", stored.CABINET_REG_EMAIL);
    EXPECT_FALSE(stored.AUTO_OPEN_SHIFT);
    EXPECT_FALSE(m.config.IS_CABINET_ENABLE);
    passes(m, 20);
    EXPECT_TRUE(cloud_->take().empty());

    // Bound again: the polls go on.
    cloud_->polls = {0};
    m.config.IS_CABINET_ENABLE = true;
    passes(m, 2);
    EXPECT_EQ((Calls{"poll 0"}), cloud_->take());
}

TEST_F(MenuCabinetThreadTest, AnUnboundRegisterOnlyHandshakesAndSendsTheCashInformationOnce)
{
    Menu& m = start();
    m.config.IS_CABINET_ENABLE = false;
    cloud_->handshakes = {255, 0};
    m.setTerminalTask(Menu::TASK_COUNTERS_REPORT);
    passes(m, 200);
    // A failed handshake is tried again 30 s later; the counters step then
    // stays current, sending nothing, and the poll step is never armed.
    EXPECT_EQ((Calls{"handshake", "handshake", "cash info"}), cloud_->take());
    EXPECT_EQ(Menu::TASK_COUNTERS_REPORT, m.cabinetTask);

    // Bound: the step goes out.
    m.config.IS_CABINET_ENABLE = true;
    passes(m, 1);
    EXPECT_EQ((Calls{"counters"}), cloud_->take());
}

TEST_F(MenuCabinetThreadTest, EachMoneyAndShiftDocumentIsKeptUntilTheCabinetsVerdict)
{
    Menu& m = start();
    m.setPollTime(100000);
    passes(m, 2);
    cloud_->take();
    // Two cash operations before the thread's first report: both go out.
    ASSERT_EQ(0, m.money_rep_send_to_cab(1000, ::INSERTION));
    ASSERT_EQ(0, m.money_rep_send_to_cab(300, ::RESERVE));
    EXPECT_EQ("MONEY_OUT", m.moneyReport.documents.at(0).type);
    passes(m, 5);
    EXPECT_EQ((Calls{"money 1000", "counters", "money 300", "counters"}), cloud_->take());
    EXPECT_TRUE(m.moneyReports.empty());

    // The link down, then an HTML page: kept and tried again 30 s later;
    // any verdict ends it.
    cloud_->reportAnswers = {"", "<html>502</html>", R"({"result":"USER_FAILURE"})"};
    ASSERT_EQ(0, m.send2CabShiftRep());
    passes(m, 2);
    EXPECT_EQ((Calls{"shift CLOSE_SHIFT"}), cloud_->take());
    ASSERT_EQ(1u, m.shiftReports.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
        passes(m, 29);
        EXPECT_TRUE(cloud_->take().empty()) << attempt;
        passes(m, 2);
        EXPECT_EQ((Calls{"shift CLOSE_SHIFT"}), cloud_->take()) << attempt;
    }
    EXPECT_TRUE(m.shiftReports.empty());
    passes(m, 60);
    EXPECT_TRUE(cloud_->take().empty());

    // Built with the cabinet off: the record is made, nothing is kept or queued.
    m.config.IS_CABINET_ENABLE = false;
    ASSERT_EQ(0, m.money_rep_send_to_cab(500, ::INSERTION));
    EXPECT_EQ(500u, m.moneyReport.documents.at(0).sum);
    EXPECT_TRUE(m.moneyReports.empty());
    EXPECT_TRUE(m.terminalTasks.empty());
}

TEST_F(MenuCabinetThreadTest, KeptDocumentsGoOutAfterARestartAndLeaveTheStoreOnTheVerdict)
{
    const auto storedRows = [this] {
        std::vector<ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>> shifts;
        std::vector<ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>> money;
        EXPECT_EQ(0, menu->receiptsDb->readCabinetReports(shifts, money));
        return std::to_string(shifts.size()) + " shift, " + std::to_string(money.size()) + " money";
    };
    {
        Menu& m = start();
        m.setPollTime(100000);
        passes(m, 2);
        cloud_->take();
        cloud_->reportAnswers = {""};  // the link down
        ASSERT_EQ(0, m.money_rep_send_to_cab(1000, ::INSERTION));
        ASSERT_EQ(0, m.send2CabShiftRep());
        passes(m, 4);
        EXPECT_EQ((Calls{"money 1000", "counters", "shift CLOSE_SHIFT"}), cloud_->take());
        EXPECT_EQ("1 shift, 1 money", storedRows());
    }
    // The restart: the new run's thread sends both, oldest first; the
    // cabinet's NEED_HANDSHAKE keeps the shift document for after the handshake.
    menu.reset();
    Menu& m = start();
    m.setPollTime(100000);
    cloud_->reportAnswers = {R"({"result":"OK"})", R"({"result":"NEED_HANDSHAKE"})", R"({"result":"OK"})"};
    passes(m, 5);
    EXPECT_EQ((Calls{"handshake", "cash info", "money 1000", "counters", "shift CLOSE_SHIFT"}), cloud_->take());
    EXPECT_TRUE(m.needHandshake);
    EXPECT_EQ("1 shift, 0 money", storedRows());
    passes(m, 31);
    passes(m, 31);
    EXPECT_EQ((Calls{"handshake", "shift CLOSE_SHIFT"}), cloud_->take());
    EXPECT_EQ("0 shift, 0 money", storedRows());
    EXPECT_TRUE(m.shiftReports.empty());
}

TEST_F(MenuCabinetThreadTest, TheReceiptQueryNeverReplacesAHandedOverDocumentStep)
{
    Menu& m = start();
    std::lock_guard<std::mutex> lock(m.cabinetMutex);
    m.needHandshake = false;
    struct Case {
        Menu::TASK current;
        Menu::TASK after;
    };
    const Case cases[] = {{Menu::TASK_IDLE, Menu::TASK_PURCHASE_REPORT},
                          {Menu::TASK_COUNTERS_REPORT, Menu::TASK_PURCHASE_REPORT},
                          {Menu::TASK_PURCHASE_REPORT, Menu::TASK_PURCHASE_REPORT},
                          {Menu::TASK_MONEY_DOCUMENT_REPORT, Menu::TASK_MONEY_DOCUMENT_REPORT},
                          {Menu::TASK_SHIFT_DOCUMENT_REPORT, Menu::TASK_SHIFT_DOCUMENT_REPORT},
                          {Menu::TASK_POLL, Menu::TASK_POLL}};
    for (const Case& c : cases) {
        m.cabinetTask = c.current;
        m.pendingPurchaseStep = false;
        m.armCabinetStep(Menu::TASK_PURCHASE_REPORT);
        EXPECT_EQ(c.after, m.cabinetTask) << c.current;
        EXPECT_EQ(c.after != Menu::TASK_PURCHASE_REPORT, m.pendingPurchaseStep) << c.current;
    }
}
