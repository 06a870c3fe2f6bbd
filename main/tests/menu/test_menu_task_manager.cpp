// The task manager's runs on a Menu with its real stores: the poll's tasks
// executed in order with one stored result each, the refused and unknown
// ones answered without being run, the counters report only after a run
// with purchases, and a result the TASKS table refuses carried by the next
// poll all the same.
#include "fake_cloud.h"
#include "goods_new.h"
#include "receiptsDb.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"

#include <string>
#include <vector>

namespace {

class TaskCloud : public FakeCloud {
public:
    int sendCountersReport(Config*, std::shared_ptr<Counters>) override
    {
        ++countersCalls;
        return 0;
    }
    int sendPollNew(Config*, JSON::JSON_POLL_* poll) override
    {
        polled.push_back(poll->taskResults);
        return 0;
    }
    std::atomic<int> countersCalls{0};
    std::vector<std::vector<JSON::JSON_TASK_RESULTS>> polled;
};

// One result as "id result message" for the tables below.
std::string Line(const JSON::JSON_TASK_RESULTS& r)
{
    return std::to_string(r.taskId) + " " + std::to_string(r.result) + " " + r.message;
}

std::vector<std::string> Lines(const std::vector<JSON::JSON_TASK_RESULTS>& results)
{
    std::vector<std::string> out;
    for (const JSON::JSON_TASK_RESULTS& r : results)
        out.push_back(Line(r));
    return out;
}

class MenuTaskManager : public MenuTest {
protected:
    Menu& start()
    {
        Menu& m = make();
        cloud = std::make_shared<TaskCloud>();
        m.cloud = cloud;
        EXPECT_EQ(0, m.goodsNew->makeGoodsDbReady());
        EXPECT_TRUE(Users::instance()->prepareStore());
        EXPECT_LE(0, m.receiptsDb->createTasksDb());
        return m;
    }
    static void list(Menu& m, uint64_t id, int32_t type, int32_t status = -1, const std::string& message = "")
    {
        m.poll.tasks.push_back({id, type, status, message});
    }
    static std::vector<std::string> stored(Menu& m)
    {
        std::vector<JSON::JSON_TASK_RESULTS> rows;
        EXPECT_EQ(0, m.receiptsDb->readTasksDb(rows));
        return Lines(rows);
    }
    std::shared_ptr<TaskCloud> cloud;
};

}  // namespace

TEST_F(MenuTaskManager, EachTaskIsAnsweredInTheListsOrderAndThePollIsCleared)
{
    Menu& m = start();
    JSON::JSON_UPSERT_PRODUCT good;
    good.taskId = 1;
    good.product.meta.remId = "g-1";
    good.product.meta.name = "Kefir";
    good.product.meta.price = 7990;
    good.product.meta.barcodes = "4600000000017";
    m.poll.taskData.upsertProducts.push_back(good);
    m.poll.taskData.deleteProducts.push_back({2, "g-1"});
    m.poll.taskData.deleteCashiers.push_back({6, "9999"});
    // id, kind, status and message as the poll parser lists them.
    list(m, 1, JSON::UPSERT_PRODUCT_TYPE);
    list(m, 3, JSON::BIND_PRODUCT_TYPE);
    list(m, 4, 0, 2, "");                                   // a type that names no kind
    list(m, 5, JSON::UPSERT_CASHIER_TYPE, 2, "bad upsert");  // refused by the parser
    list(m, 2, JSON::DELETE_PRODUCT_TYPE);
    list(m, 6, JSON::DELETE_CASHIER_TYPE);                   // no such tab number
    list(m, 7, JSON::UPDATE_MRP_TABLES_TYPE);                // listed without its tables
    list(m, 8, JSON::PURCHASE_DOCUMENT_RESULT_TYPE);         // no record
    list(m, 9, 7);                                           // a kind the register does not run
    list(m, 10, JSON::DELETE_DISCOUNT_TYPE, 0);              // done in an earlier run

    // The good is in the catalogue while the run goes on: looked up by the
    // delete that follows it.
    m.runPollTasks();

    EXPECT_EQ((std::vector<std::string>{"1 0 OK", "3 1 IGNORE", "4 2 ", "5 2 bad upsert", "2 0 OK", "6 0 OK",
                                        "7 2 Update MRP tables fail!", "8 1 IGNORE", "9 2 UNKNOWN_TASK"}),
              stored(m));
    EXPECT_TRUE(m.poll.tasks.empty());
    EXPECT_TRUE(m.poll.taskData.upsertProducts.empty());
    EXPECT_EQ(-1, m.poll.result);
    EXPECT_EQ(0, cloud->countersCalls.load());  // no purchases in the run
    EXPECT_TRUE(logged("UNKNOWN TASK FOR KKT!"));
    int32_t id = 0;
    EXPECT_FALSE(m.goodsNew->getGoodsIDByRemID("g-1", id));  // added, then deleted
}

TEST_F(MenuTaskManager, ARunWithPurchasesThatCannotBeFiscalizedAnswersEachWithTheReasonAndSendsTheCounters)
{
    Menu& m = start();
    JSON::JSON_EXTERNAL_PURCHASE good;
    good.task_id = 21;
    JSON::JSON_EXTERNAL_PURCHASE bad;
    bad.task_id = 22;
    bad.valid = false;
    m.poll.taskData.externalPurchases = {good, bad};
    list(m, 21, JSON::EXTERNAL_PURCHASE_TYPE);
    list(m, 22, JSON::EXTERNAL_PURCHASE_TYPE);
    list(m, 23, JSON::EXTERNAL_PURCHASE_TYPE);  // no purchase record

    m.runPollTasks();

    // No fiscal core answers: the availability check's reason, in UTF-8.
    const std::vector<std::string> rows = stored(m);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ(0u, rows[0].rfind("21 2 ", 0)) << rows[0];
    EXPECT_GT(rows[0].size(), std::string("21 2 ").size()) << "a reason is given";
    EXPECT_EQ("22 2 BAD EXTERNAL PURCHASE", rows[1]);
    EXPECT_EQ("23 2 ", rows[2]);
    EXPECT_EQ(1, cloud->countersCalls.load());
    EXPECT_TRUE(logged("Fiscalization is not available!"));
}

TEST_F(MenuTaskManager, AResultTheTableRefusesGoesOutWithTheNextPollOnce)
{
    Menu& m = start();
    // The TASKS table gone: the store refuses every result.
    EXPECT_EQ("", SqliteRows(LcdRoot().at("/Varno/receiptsDb.db"), "DROP TABLE TASKS;"));
    m.poll.taskData.deleteCashiers.push_back({31, "9999"});
    list(m, 31, JSON::DELETE_CASHIER_TYPE);
    m.runPollTasks();
    ASSERT_EQ(1u, m.unstoredTaskResults.size());

    m.config.IS_CABINET_ENABLE = true;
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::lock_guard<std::mutex> lock(m.cabinetMutex);
            m.cabinetTask = Menu::TASK_POLL;
        }
        m.cabinetPass();
    }
    ASSERT_EQ(2u, cloud->polled.size());
    EXPECT_EQ((std::vector<std::string>{"31 0 OK"}), Lines(cloud->polled[0]));
    EXPECT_TRUE(cloud->polled[1].empty());
    EXPECT_TRUE(m.unstoredTaskResults.empty());
}

// A poll's goods go into the catalogue in one transaction and are answered
// once it is committed: a commit that cannot be made (another connection
// reads the catalogue the whole time) answers every good of it as ignored
// and leaves none of them; the next run stores and answers them.
TEST_F(MenuTaskManager, APollsGoodsAreAnsweredOnlyOnceTheirTransactionIsCommitted)
{
    Menu& m = start();
    const auto queue = [&m] {
        for (uint64_t id : {1, 2}) {
            JSON::JSON_UPSERT_PRODUCT good;
            good.taskId = id;
            good.product.meta.remId = "g-" + std::to_string(id);
            good.product.meta.name = "Good " + std::to_string(id);
            good.product.meta.price = 100 * static_cast<int64_t>(id);
            m.poll.taskData.upsertProducts.push_back(good);
            list(m, id, JSON::UPSERT_PRODUCT_TYPE);
        }
        list(m, 3, JSON::BIND_PRODUCT_TYPE);
    };
    sqlite3* reader = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(LcdRoot().at("/Varno/goodsDb.db").c_str(), &reader));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM GOODS;", nullptr, nullptr, nullptr));
    queue();
    m.runPollTasks();
    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ((std::vector<std::string>{"1 1 IGNORE", "2 1 IGNORE", "3 1 IGNORE"}), stored(m));
    int32_t id = 0;
    EXPECT_FALSE(m.goodsNew->getGoodsIDByRemID("g-1", id));
    EXPECT_FALSE(m.goodsNew->getGoodsIDByRemID("g-2", id));

    ASSERT_EQ(0, m.receiptsDb->resetTasksDb());
    queue();
    m.runPollTasks();
    EXPECT_EQ((std::vector<std::string>{"1 0 OK", "2 0 OK", "3 1 IGNORE"}), stored(m));
    EXPECT_TRUE(logged("goods batch of 2 committed (end of task)"));  // one commit for both
    EXPECT_TRUE(m.goodsNew->getGoodsIDByRemID("g-1", id));
    EXPECT_TRUE(m.goodsNew->getGoodsIDByRemID("g-2", id));
}
