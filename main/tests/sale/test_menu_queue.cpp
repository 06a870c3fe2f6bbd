// The purchase queue and its worker against a real receiptsDb.db, the purchase
// backup, LAST_FD in configDb.db, the clean-up of the receipt with the default
// agent of agentsDb.db, the busy-screen texts and the paper watchdog on the
// platform clock.
#include "ami.h"
#include "screen_lines.h"
#include "support/sqlite_rows.h"
#include "test_menu_fixture.h"
#include "agentsDB.h"
#include "bios.h"
#include "counters.h"
#include "goods.h"
#include "receiptsDb.h"
#include "sqlWrapper.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace {

// Each identifying field is derived from fd, so a stored row can be predicted: fd 11 gives FPD
// 1000011 and REM_ID "rem-11". With fd 0 the FPD is still 1000000, which is how the backup tests
// get a receipt that has no document number yet.
Receipt_new Fiscalized(int32_t fd, uint64_t total = 1000, int32_t number = 1)
{
    Receipt_new r;
    r.SHIFT_NUM = 3;
    r.FD_NUMBER = fd;
    r.FPD_NUMBER = 1000000u + static_cast<uint32_t>(fd);
    r.RECEIPT_NUM = number;
    r.TOTAL_SUM_RECEIPT = total;
    r.REM_ID = "rem-" + std::to_string(fd);
    r.TYPE = Receipt_new::SALE;
    return r;
}

// One line of 15 roubles paid in cash, as the sale screen sends it.
void putOneLine(Receipt_new& receipt)
{
    Position_new p;
    p.goods_name = "Goods";
    p.pos_num = 1;
    p.quantity = 1;
    // The line sum, the receipt total and the cash payment must agree, so the same 1500 is used
    // for the three of them.
    p.unit_price = p.pos_cost = p.total_pos_sum = 1500;
    receipt.positions.push_back(p);
    receipt.TOTAL_SUM_RECEIPT = 1500;
    receipt.payments = {{Receipt_new::PAYMENT_CASH, 1500}};
}

// Counts the receipts the worker has saved, so a test waits for them.
class CountingMenu : public Menu {
public:
    // The base call runs first and outside the lock, so once the count rises the store and the
    // test server already have their result. A receipt that could not be saved is counted too.
    bool saveReceiptData(Receipt_new receipt) override
    {
        const bool saved = Menu::saveReceiptData(receipt);
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        cv.notify_all();
        return saved;
    }
    // n is the total since the Menu was made, not since the last wait. The condition is checked
    // before sleeping, so a save that ended earlier is not missed; false means ten real seconds
    // passed without it.
    bool waitSaved(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
};

// A store whose first `failures` save requests fail.
class FailingReceiptsDb : public ReceiptsDb {
public:
    explicit FailingReceiptsDb(int failures) : failures(failures) {}
    int updateReceiptsDb(Receipt_new* receipt, int how) override
    {
        // The order of the two conditions matters: calls grows only for requests with how equal to
        // 0. With failures at 2, calls 1 and 2 return -1 and call 3 reaches the real store.
        if (how == 0 && ++calls <= failures)
            return -1;
        return ReceiptsDb::updateReceiptsDb(receipt, how);
    }
    int failures;
    int calls = 0;
};

// A store on a full disk while `full` is set: no backup gets in.
class FullBackupStore : public ReceiptsDb {
public:
    int saveReceipt(Receipt_new& receipt) override
    {
        // Only backups are refused; an ordinary receipt would still be stored while the flag is
        // set.
        if (receipt.IS_BACKUP && full)
            return -1;
        return ReceiptsDb::saveReceipt(receipt);
    }
    bool full = true;
};

}  // namespace

class MenuQueueTest : public MenuTest {
protected:
    // The worker works on the Menu, so it has to end before the base class tears down. A test that
    // ended its worker itself passes through here again, as workerStarted is not cleared.
    void TearDown() override
    {
        if (menu && workerStarted) {
            menu->queuePurchasesDown();
            EXPECT_TRUE(menu->purchaseQueueWorkerEnded(1000));
        }
        MenuTest::TearDown();
    }
    template <class M = Menu>
    M& makeWith()
    {
        // This replaces any earlier Menu. The cast at the end is valid because the object was made
        // as an M right here.
        menu = std::make_unique<M>();
        menu->keypad->keyClick = false;
        menu->testApi->eventsOpen();
        // Drops the events seen so far, so that what a test takes later comes from its own steps.
        TakeEvents(*menu->testApi);
        EXPECT_EQ(0, menu->receiptsDb->createReceiptsDb());
        return static_cast<M&>(*menu);
    }
    void startWorker()
    {
        // Set before the worker starts, so TearDown stops it even when the test is left early by a
        // failed ASSERT.
        workerStarted = true;
        menu->queuePurchasesUp();
    }
    size_t queued()
    {
        // The worker takes receipts out on its own thread, so the size is read under the queue's
        // mutex.
        std::lock_guard<std::mutex> lock(menu->purchaseQueueMutex);
        return menu->purchaseQueue.size();
    }
    // The stores of a fresh register again, for the next Menu of a table.
    void freshStores()
    {
        // The Menu goes first, so nothing of it still uses the databases when their files are
        // removed.
        menu.reset();
        removeDatabases();
        // A new log keeps logged() from finding a line that an earlier case of the table wrote.
        FreshLogDb(logPath());
        sqlWrapper db;
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(0, db.createConfigDb());
    }
    std::string receiptsDbPath() const { return LcdRoot().at("/Varno/receiptsDb.db"); }
    std::string storedReceipts()
    {
        // Fields are joined by "|" and each row ends in a line feed, so a saved receipt 11 reads
        // "11|1000011|rem-11|0". Ordering by ID shows the order in which rows were inserted.
        return SqliteRows(receiptsDbPath(), "SELECT FD_NUMBER, FPD_NUMBER, REM_ID, IS_BACKUP FROM RECEIPTS ORDER BY ID;");
    }
    bool workerStarted = false;
};

TEST_F(MenuQueueTest, AFullQueueDropsTheOldestOnlyForAReceiptItQueues)
{
    // No worker is started here, so nothing empties the queue and its front and back can be read
    // without the lock.
    Menu& m = makeWith();
    m.config.STAGE = 2;
    for (int32_t fd = 1; fd <= 1024; ++fd)
        ASSERT_TRUE(m.addPurchaseInQueue(Fiscalized(fd)));
    ASSERT_EQ(1024u, queued());

    Receipt_new invalid = Fiscalized(5000);
    // At stage 2 a zero FPD is enough for a refusal. The refused receipt arrives at a full queue,
    // so it would show if room were made before the check.
    invalid.FPD_NUMBER = 0;
    EXPECT_FALSE(m.addPurchaseInQueue(invalid));
    EXPECT_EQ(1024u, queued());
    EXPECT_EQ(1, m.purchaseQueue.front().FD_NUMBER);
    EXPECT_TRUE(logged("addPurchaseInQueue invalid purchase!"));
    // Has to be checked before the next add, which writes this very line to the same log.
    EXPECT_FALSE(logged("Queue is overfill!"));

    // Receipt 1025 pushes out receipt 1: the size stays 1024, the front becomes 2 and the back
    // 1025.
    EXPECT_TRUE(m.addPurchaseInQueue(Fiscalized(1025)));
    EXPECT_EQ(1024u, queued());
    EXPECT_EQ(2, m.purchaseQueue.front().FD_NUMBER);
    EXPECT_EQ(1025, m.purchaseQueue.back().FD_NUMBER);
    EXPECT_TRUE(logged("Queue is overfill!"));
}

TEST_F(MenuQueueTest, AReceiptWithoutItsFiscalNumbersIsQueuedOnlyBelowTheFiscalStage)
{
    Menu& m = makeWith();
    struct Case {
        const char* name;
        int64_t stage;
        int32_t shift, fd;
        uint32_t fpd;
        bool queued;
    } cases[] = {
        {"FPD 0 at stage 2", 2, 3, 7, 0, false},   {"FD 0 at stage 2", 2, 3, 0, 9, false},
        {"shift 0 at stage 2", 2, 0, 7, 9, false}, {"all set at stage 2", 2, 3, 7, 9, true},
        {"FPD 0 at stage 0", 0, 3, 7, 0, true},    {"nothing set at stage 1", 1, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the size afterwards is 1 for an accepted receipt and 0 for a
        // refused one.
        m.purchaseQueue.clear();
        m.config.STAGE = c.stage;
        Receipt_new r;
        r.SHIFT_NUM = c.shift;
        r.FD_NUMBER = c.fd;
        r.FPD_NUMBER = c.fpd;
        EXPECT_EQ(c.queued, m.addPurchaseInQueue(r)) << c.name;
        EXPECT_EQ(c.queued ? 1u : 0u, queued()) << c.name;
    }
}

TEST_F(MenuQueueTest, TheWorkerSavesQueuedReceiptsInOrderAndHandsTheLastToTheTestServer)
{
    CountingMenu& m = makeWith<CountingMenu>();
    m.config.STAGE = 2;
    // Nothing was handed over yet, so the receipt found at the end must come from the worker.
    EXPECT_EQ(nullptr, m.testApi->lastPurchase());
    startWorker();
    for (int32_t fd : {11, 12, 13})
        ASSERT_TRUE(m.addPurchaseInQueue(Fiscalized(fd)));
    // The count rises after the base save has returned, so the rows and the last purchase can be
    // read from here on without a race.
    ASSERT_TRUE(m.waitSaved(3));
    EXPECT_EQ("11|1000011|rem-11|0\n12|1000012|rem-12|0\n13|1000013|rem-13|0\n", storedReceipts());
    const std::shared_ptr<const Receipt_new> last = m.testApi->lastPurchase();
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(13, last->FD_NUMBER);
    EXPECT_EQ("rem-13", last->REM_ID);
    EXPECT_EQ(0u, queued());
    EXPECT_TRUE(logged("purchase # 13\trem id :\trem-13"));
}

// Any notice of the new receipt is given before there is a worker to hear it. The worker must
// therefore look at the queue before it waits, or this receipt would lie there until the next one
// came.
TEST_F(MenuQueueTest, AReceiptQueuedBeforeTheWorkerStartsIsSavedWithoutWaitingForAnother)
{
    CountingMenu& m = makeWith<CountingMenu>();
    ASSERT_TRUE(m.addPurchaseInQueue(Fiscalized(21)));
    startWorker();
    ASSERT_TRUE(m.waitSaved(1));
    EXPECT_EQ("21|1000021|rem-21|0\n", storedReceipts());
}

// Calls saveReceiptData directly on the test's thread, so the result and the number of attempts
// can be checked without a worker.
TEST_F(MenuQueueTest, AFailedStoreWriteIsRetriedThenLoggedWithItsNumber)
{
    struct Case {
        const char* name;
        int failures;
        bool saved;
        int calls;
        std::string rows;
    } cases[] = {
        {"two failures, then stored", 2, true, 3, "77|1000077|rem-77|0\n"},
        {"every attempt fails", 10, false, 3, ""},
    };
    for (const Case& c : cases) {
        freshStores();
        Menu& m = makeWith();
        auto* store = new FailingReceiptsDb(c.failures);
        // The pointer is a raw one, so the store made by the Menu is deleted before it is
        // overwritten. The local pointer stays good for reading calls as long as this Menu lives.
        delete m.receiptsDb;
        m.receiptsDb = store;
        ASSERT_EQ(0, store->createReceiptsDb());
        EXPECT_EQ(c.saved, m.saveReceiptData(Fiscalized(77))) << c.name;
        // Three calls in both cases: with 2 failures the third attempt gets through, with 10 the
        // third is the last one made.
        EXPECT_EQ(c.calls, store->calls) << c.name;
        EXPECT_EQ(c.rows, storedReceipts()) << c.name;
        EXPECT_EQ(!c.saved, logged("purchase # 77 is not saved after 3 attempts!")) << c.name;
        // Logged for a failed attempt, so it is there even when a later attempt succeeds; the line
        // about 3 attempts appears only when the receipt is given up.
        EXPECT_TRUE(logged("Error insert receipt in base!!!")) << c.name;
        // The test server has it either way.
        ASSERT_NE(nullptr, m.testApi->lastPurchase()) << c.name;
        EXPECT_EQ(77, m.testApi->lastPurchase()->FD_NUMBER) << c.name;
    }
}

TEST_F(MenuQueueTest, TheBusEditionCountsEachSavedReceiptAsACashSale)
{
    struct Case {
        const char* name;
        std::string article;
        long long nextNumber, cash;  // nextNumber -1: as the blank row has it
    } cases[] = {
        {"bus edition", AmI::_busArticles.front(), 9, 4000},
        {"standard edition", "", -1, 0},
    };
    for (const Case& c : cases) {
        freshStores();
        // Stored after freshStores, which would remove it, and before the Menu is made, so that
        // the Menu starts with this edition.
        storeArticle(c.article);
        CountingMenu& m = makeWith<CountingMenu>();
        ASSERT_EQ(0, m.counters->startUp()) << c.name;
        // Read before any sale, as the standard edition is expected to leave this number as it
        // was.
        const long long blankNumber = m.counters->get(CURR_RECEIPT_NUM);
        workerStarted = true;
        m.queuePurchasesUp();
        ASSERT_TRUE(m.addPurchaseInQueue(Fiscalized(1, 1500, 7)));
        // The totals add up to 1500 + 2500 = 4000 in CASH, and receipt number 8 makes 9 the next
        // number. The standard edition leaves both counters alone.
        ASSERT_TRUE(m.addPurchaseInQueue(Fiscalized(2, 2500, 8)));
        ASSERT_TRUE(m.waitSaved(2)) << c.name;
        EXPECT_EQ(c.nextNumber < 0 ? blankNumber : c.nextNumber, m.counters->get(CURR_RECEIPT_NUM)) << c.name;
        EXPECT_EQ(c.cash, m.counters->get(CASH)) << c.name;
        // The worker is ended in each round, because freshStores destroys this Menu at the start
        // of the next one.
        m.queuePurchasesDown();
        ASSERT_TRUE(m.purchaseQueueWorkerEnded(1000)) << c.name;
    }
}

TEST_F(MenuQueueTest, ThePurchaseBackupIsStoredAsABackupAndTheCallersReceiptIsLeftAsItWas)
{
    Menu& m = makeWith();
    // Both starting values are needed: a call that simply cleared the flag afterwards would pass
    // with false and fail with true.
    for (bool before : {false, true}) {
        SqliteRows(receiptsDbPath(), "DELETE FROM RECEIPTS;");
        Receipt_new r = Fiscalized(0);
        r.IS_BACKUP = before;
        EXPECT_EQ(0, m.createPurchaseBackup(r));
        EXPECT_EQ(before, r.IS_BACKUP);
        EXPECT_EQ("0|1000000|rem-0|1\n", storedReceipts());
    }
    Receipt_new loaded;
    // The table is emptied at the start of each round, so exactly one backup is left here, and the
    // load returns 1 for it.
    EXPECT_EQ(1, m.receiptsDb->loadPurchaseBackup(loaded));
    EXPECT_EQ("rem-0", loaded.REM_ID);
}

// A store file without its tables (never made, or emptied while working)
// takes the backup all the same: they are made first.
TEST_F(MenuQueueTest, ABackupIntoAStoreWithoutItsTablesMakesThemFirst)
{
    // make() is used instead of makeWith(), which would create the tables itself.
    Menu& m = make();
    ASSERT_EQ(0, m.createPurchaseBackup(Fiscalized(0)));
    EXPECT_EQ("0|1000000|rem-0|1\n", storedReceipts());
}

// Without its backup a receipt whose close reply is lost could not be found
// again: it is not sent; the cashier is told and the receipt stays as it was
// for the next try, which goes to the core once the backup is stored.
TEST_F(MenuQueueTest, AReceiptWhoseBackupIsNotStoredIsNotSentAndStaysForTheNextTry)
{
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    Menu& m = makeWith();
    auto* store = new FullBackupStore;
    delete m.receiptsDb;
    m.receiptsDb = store;
    ASSERT_EQ(0, store->createReceiptsDb());
    linkToFakeCore(m, fake);
    // A fatal failure inside linkToFakeCore only returns from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;
    fake.setDefault(0x78, {0, {"3", "7"}});  // the module's last document
    putOneLine(m.receipt);
    // True once the record holds a request with code 0x30, the one that opens a receipt in the
    // core.
    auto opened = [&] {
        for (const fcfake::Received& r : fake.received())
            if (r.code == 0x30)
                return true;
        return false;
    };

    // Cancel, pressed once, is for the error screen of the try that reaches
    // the core (the fake refuses to open the receipt): the refused try reads
    // no key.
    press(KEY_CANCEL);
    // Forgets the requests made while linking, so the record holds those of this try alone.
    fake.clearRecord();
    EXPECT_EQ(-1, withClock([&] { return m.receipt_send_rf(m.goods->positions.get(), &m.receipt); }));
    ASSERT_FALSE(opened()) << "nothing goes to the core without its backup";
    const std::vector<std::string> told = ScreenLines(TakeEvents(*m.testApi));
    EXPECT_NE(told.end(), std::find(told.begin(), told.end(), "NOTIFICATION_WARNING:Данные|чека|не|сохранены"))
        << ::testing::PrintToString(told);
    EXPECT_EQ("", storedReceipts());
    // The receipt must keep its position and its sums, since the next try sends the same object
    // again.
    ASSERT_EQ(1u, m.receipt.positions.size());
    EXPECT_EQ(1500u, m.receipt.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(1500u, m.receipt.positions[0].total_pos_sum);

    // Space again: the receipt goes to the core behind its backup; Cancel
    // gives it up, as the module holds nothing.
    store->full = false;
    fake.clearRecord();
    EXPECT_EQ(-1, withClock([&] { return m.receipt_send_rf(m.goods->positions.get(), &m.receipt); }));
    EXPECT_TRUE(opened());
    const std::vector<std::string> again = ScreenLines(TakeEvents(*m.testApi));
    EXPECT_EQ(again.end(), std::find(again.begin(), again.end(), "NOTIFICATION_WARNING:Данные|чека|не|сохранены"))
        << ::testing::PrintToString(again);
    // A backup was stored during this try, as the core was reached; an empty table means it was
    // deleted when the receipt was given up.
    EXPECT_EQ("", storedReceipts()) << "the backup goes with the receipt given up";
    fake.stop();
}

// The core's last document is asked once for a receipt's backup: the sale
// flow's backup carries the number it asked for, which LAST_FD takes; a
// backup without one asks the core itself.
TEST_F(MenuQueueTest, TheCoresLastDocumentIsAskedOnceForABackup)
{
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    Menu& m = makeWith();
    linkToFakeCore(m, fake);
    if (HasFatalFailure())
        return;
    fake.setDefault(0x78, {0, {"3", "7"}});  // the module's last document
    auto asked = [&] {
        int n = 0;
        for (const fcfake::Received& r : fake.received())
            n += r.code == 0x78;
        return n;
    };
    struct Case {
        int32_t carried;
        int asks;
        uint64_t lastFd;
    };
    // A backup carrying 0 makes one request and takes the 7 from the core's reply; one carrying 5
    // makes none and LAST_FD becomes 5.
    for (const Case& c : {Case{0, 1, 7}, Case{5, 0, 5}}) {
        // Reset to 0 so that a 7 or 5 read afterwards can only have been written by this round's
        // backup.
        ASSERT_EQ(0, m.setLastPurchaseNum(0));
        fake.clearRecord();
        EXPECT_EQ(0, m.createPurchaseBackup(Fiscalized(c.carried))) << c.carried;
        EXPECT_EQ(c.asks, asked()) << c.carried;
        EXPECT_EQ(c.lastFd, m.getLastPurchaseNumCfg()) << c.carried;
        EXPECT_EQ(0, m.receiptsDb->deleteAllPurchasesBackup());
    }

    // A receipt sent: one question before the core is told to open it (the
    // fake refuses; Cancel gives it up).
    putOneLine(m.receipt);
    press(KEY_CANCEL);
    fake.clearRecord();
    EXPECT_EQ(-1, withClock([&] { return m.receipt_send_rf(m.goods->positions.get(), &m.receipt); }));
    int before = 0;
    bool opened = false;
    for (const fcfake::Received& r : fake.received()) {
        // The flag is updated before the count, so a 0x78 request that follows the opening is not
        // counted. The comparison adds 1 or 0.
        opened = opened || r.code == 0x30;
        before += !opened && r.code == 0x78;
    }
    EXPECT_TRUE(opened);
    EXPECT_EQ(1, before);
    // The last round of the table left 5 here, so 7 shows that the sending stored the number it
    // had asked for.
    EXPECT_EQ(7u, m.getLastPurchaseNumCfg());
    fake.stop();
}

TEST_F(MenuQueueTest, LastFdIsWrittenToTheConfigurationAndReadBack)
{
    Menu& m = makeWith();
    // The value does not fit in 32 bits, so a narrowing anywhere on the way to the database and
    // back would show.
    EXPECT_EQ(0, m.setLastPurchaseNum(123456789012ULL));
    EXPECT_EQ(123456789012ULL, m.config.LAST_FD);
    // A separate wrapper and an empty Config are used, so the value comes from the database and
    // not from the Menu's memory.
    sqlWrapper db;
    Config stored;
    ASSERT_EQ(0, db.updateOptimized(1, ::LAST_FD, &stored));
    EXPECT_EQ(123456789012ULL, stored.LAST_FD);
    // Zeroing the copy in memory forces the getter to prove that it reads the stored value.
    m.config.LAST_FD = 0;
    EXPECT_EQ(123456789012ULL, m.getLastPurchaseNumCfg());
    // Without a core to ask, a backup leaves LAST_FD as it was.
    EXPECT_EQ(0, m.createPurchaseBackup(Fiscalized(0)));
    EXPECT_EQ(123456789012ULL, m.getLastPurchaseNumCfg());
}

class MenuCleanReceiptTest : public MenuQueueTest {
protected:
    // A stored agent of kind 4; its id.
    int32_t storeAgent(Menu& m, const std::string& name)
    {
        Agent a(Agent::PAYING_AGENT);
        a.set(Agent::ATTR_AGENT_NAME, name);
        EXPECT_TRUE(m.agentsDb->add(a));
        // The id is looked up by name, so a test has to give each of its agents a different name.
        for (const Agent& stored : m.agentsDb->getAllAgents())
            if (stored.get(Agent::ATTR_AGENT_NAME) == name)
                return stored.getId();
        ADD_FAILURE() << "agent not stored";
        return Agent::INVALID_ID;
    }
    // Writes CURRENT_AGENT to the database only; the Menu's own config is not touched, so the Menu
    // has to read the setting afresh to see it.
    static void setDefaultAgent(int32_t id)
    {
        sqlWrapper db;
        Config cfg;
        cfg.CURRENT_AGENT = id;
        ASSERT_EQ(0, db.updateOptimized(0, ::CURRENT_AGENT, &cfg));
    }
};

TEST_F(MenuCleanReceiptTest, TheDefaultAgentIsTheStoredAgentOfCurrentAgentWithAKind)
{
    Menu& m = makeWith();
    const int32_t id = storeAgent(m, "Agent One");
    // Gives an id that was once valid, so CURRENT_AGENT can point to a row that no longer exists.
    const int32_t gone = storeAgent(m, "Agent Gone");
    ASSERT_TRUE(m.agentsDb->deleteAgent(gone));
    struct Case {
        const char* name;
        int32_t current;
        bool found;
    } cases[] = {
        {"none configured", Agent::INVALID_ID, false},
        {"row deleted", gone, false},
        {"stored agent", id, true},
    };
    for (const Case& c : cases) {
        setDefaultAgent(c.current);
        Agent a;
        EXPECT_EQ(c.found, m.isDefaultAgentSet(a)) << c.name;
        // When no agent is found, the caller's Agent must stay as it was constructed: invalid id
        // and empty name.
        EXPECT_EQ(c.found ? id : Agent::INVALID_ID, a.getId()) << c.name;
        EXPECT_EQ(c.found ? "Agent One" : "", a.get(Agent::ATTR_AGENT_NAME)) << c.name;
    }
}

TEST_F(MenuCleanReceiptTest, AReturnReceiptStaysAReturnWithNoPositionsAndTheDefaultAgent)
{
    Menu& m = makeWith();
    const int32_t id = storeAgent(m, "Default Agent");
    struct Case {
        const char* name;
        int32_t current;
        int32_t agentId;
        Agent::AGENT_TYPE kind;
    } cases[] = {
        {"default agent set", id, id, Agent::PAYING_AGENT},
        {"no default agent", Agent::INVALID_ID, Agent::INVALID_ID, Agent::WITHOUT_AGENT},
    };
    for (const Case& c : cases) {
        setDefaultAgent(c.current);
        m.config.ORGANIZATION_NAME = "Org";
        m.receipt.TYPE = Receipt_new::RETURN;
        m.receipt.FD_NUMBER = 5;
        m.receipt.ORGANIZATION_NAME = "old";
        m.receipt.positions.resize(2);
        m.receipt.agent = Agent(Agent::SIMPLE_AGENT);
        // A leftover agent that is not in the store; neither its id nor its kind may survive the
        // cleaning, with or without a default agent.
        m.receipt.agent.setId(99);
        m.position.total_pos_sum = 500;
        // Points into the vector that the cleaning empties, so it must become null or it would
        // dangle.
        m.selectedPosition = &m.receipt.positions[0];
        m.goods->positions->positions.resize(2);
        m.goods->positions->rec_clc_mthd_set(8, 300);
        m.printer->fiscal_data.buyer_address = "buyer@example.ru";
        m.bios->rus()->payments[1] = 1500;

        m.clean_receipt();

        EXPECT_EQ(Receipt_new::RETURN, m.receipt.TYPE) << c.name;
        EXPECT_TRUE(m.receipt.positions.empty()) << c.name;
        EXPECT_EQ(0, m.receipt.FD_NUMBER) << c.name;
        EXPECT_EQ("Org", m.receipt.ORGANIZATION_NAME) << c.name;
        EXPECT_EQ(c.agentId, m.receipt.agent.getId()) << c.name;
        EXPECT_EQ(c.kind, m.receipt.agent.getAgentType()) << c.name;
        EXPECT_EQ(0u, m.position.total_pos_sum) << c.name;
        EXPECT_EQ(nullptr, m.selectedPosition) << c.name;
        EXPECT_TRUE(m.goods->positions->positions.empty()) << c.name;
        EXPECT_FALSE(m.goods->positions->is_advance_exist()) << c.name;
        EXPECT_EQ("", m.printer->fiscal_data.buyer_address) << c.name;
        EXPECT_TRUE(m.bios->rus()->payments.empty()) << c.name;
    }
    // The round without a default agent came last, so currentAgent still holds the agent of the
    // first round: the cleaning resets the receipt's agent but not this one.
    EXPECT_EQ(id, m.currentAgent.getId());
}

TEST_F(MenuQueueTest, TheBusyScreenTextsOfPrintingAReceiptByEdition)
{
    struct Case {
        const char* name;
        std::string article;
        std::vector<std::string> lines;
    } cases[] = {
        {"courier edition", AmI::_courierArticles.front(), {"Ожидание", "фискализации", "чека"}},
        {"standard edition", "", {"Печать", "кассового", "чека"}},
    };
    for (const Case& c : cases) {
        freshStores();
        storeArticle(c.article);
        Menu& m = makeWith();
        m.setPrintReceiptLoaderMessage();
        std::string l1, l2, l3;
        m.lcd->lcd_get_custom_loader_strings(l1, l2, l3);
        // The loader strings are kept in CP866, so the expected words are converted before they
        // are compared.
        EXPECT_EQ((std::vector<std::string>{toCp866(c.lines[0]), toCp866(c.lines[1]), toCp866(c.lines[2])}),
                  (std::vector<std::string>{l1, l2, l3}))
            << c.name;
    }
}

class PaperWatchdogTest : public MenuTest {
protected:
    void TearDown() override
    {
        // The flag is global and would otherwise make the next test's watchdog believe a closing
        // is under way.
        IsCloseFunctionRun = false;
        // The watchdog's thread restarts the bar: one left running by a thread
        // that has ended holds up the next Menu's first screen.
        if (menu)
            menu->loader(false);
        MenuTest::TearDown();
    }
    Menu& makePrinting()
    {
        Menu& m = make();
        m.setPrintReceiptLoaderMessage();
        m.loader(true);
        // Also takes the loader's own screen out of the events, so that later calls of screens()
        // return what the watchdog showed.
        EXPECT_EQ(std::vector<std::string>{loaderScreen}, screens());
        return m;
    }
    // Moves the clock until the watchdog's state is released by its thread.
    // Polls: the detached thread lets the state go without a notice.
    void advanceUntilReleased(const std::weak_ptr<Menu::PaperWatch>& watch, uint32_t maxTicks)
    {
        // Takes a weak_ptr, as a shared one would itself keep the state alive and the loop would
        // never see it expire.
        for (uint32_t t = 0; !watch.expired(); ++t) {
            if (t == maxTicks) {
                ADD_FAILURE() << "the watchdog still runs after " << maxTicks << " ticks";
                return;
            }
            // The first, longer pause lets the thread reach its wait before the clock moves; the
            // short ones give it time to react to each tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(t == 0 ? 20 : 2));
            Platform_TicksAdvance(1);
        }
    }
    std::vector<std::string> screens() { return ScreenLines(TakeEvents(*menu->testApi)); }
    const std::string loaderScreen = "NOTIFICATION_PRINT:Печать|кассового|чека";
    const std::vector<std::string> paperMessage = {"NOTIFICATION_WARNING:Замените|бумагу и|ожидайте"};
};

TEST_F(PaperWatchdogTest, AClosingThatLastsBeyondTenSecondsAsksForPaperAndTheLoaderComesBack)
{
    Menu& m = makePrinting();
    IsCloseFunctionRun = true;
    auto watch = std::make_shared<Menu::PaperWatch>();
    const uint32_t start = Platform_Ticks();
    // A tick is 10 ms, so the ten seconds are 1000 ticks and the limit of 1200 leaves room for the
    // watchdog to finish by itself.
    withClock([&] { m.paperWatchdog(watch); }, 1200);
    EXPECT_GE(Platform_Ticks() - start, 1000u);
    EXPECT_EQ(paperMessage, screens());
    EXPECT_TRUE(m.lcd->loaderActive);
    const std::string log = logText();
    const size_t shown = log.find("Show the message \"Check the paper\"");
    ASSERT_NE(std::string::npos, shown);
    // If no "loader OFF" comes before the message, rfind returns npos, the largest value, and the
    // comparison fails as it should.
    EXPECT_LT(log.rfind("loader OFF", shown), shown);
    EXPECT_NE(std::string::npos, log.find("loader ON", shown));
    // The fiscalization ends later, as the caller sees it: loader off, the
    // message stays under the bar's last band.
    Menu::paperWatchFinish(*watch);
    m.loader(false);
    ExpectGoldenScreen("paper_watchdog");
}

TEST_F(PaperWatchdogTest, AReceiptClosedWithinTenSecondsShowsNothing)
{
    Menu& m = makePrinting();
    IsCloseFunctionRun = true;
    // Taken before the start, so the watchdog's thread can be told apart as the one that is new.
    const std::vector<int> threads = ThreadIds();
    std::shared_ptr<Menu::PaperWatch> watch = m.paperWatchStart();
    const std::weak_ptr<Menu::PaperWatch> running = watch;
    const std::atomic<int> watchdog{NewThreadId(threads)};
    EXPECT_NE(0, watchdog.load());
    // Nine seconds, a tick at a time once the watchdog sleeps again.
    for (int t = 0; t < 900; ++t) {
        // Without waiting for the thread to sleep again, the clock could run ahead of it. The
        // condition is always false, so only sleeping or ending stops the wait.
        AsleepOrDone(watchdog, [] { return false; });
        Platform_TicksAdvance(1);
    }
    IsCloseFunctionRun = false;
    Menu::paperWatchFinish(*watch);
    // Drops the test's own reference; from here the state expires as soon as the watchdog's thread
    // lets it go.
    watch.reset();
    // 900 + 50 ticks stay below the 1000 of the paper message, so the watchdog must end because it
    // was told to and not because its time ran out.
    advanceUntilReleased(running, 50);
    EXPECT_EQ(std::vector<std::string>(), screens());
    EXPECT_TRUE(m.lcd->loaderActive);
    EXPECT_FALSE(logged("Check the paper"));
}

TEST_F(PaperWatchdogTest, ACallThatFailsBeforeClosingEndsTheWatchdogAtOnce)
{
    // IsCloseFunctionRun is left false, so the watchdog is still polling for the closing to begin.
    Menu& m = makePrinting();
    auto watch = std::make_shared<Menu::PaperWatch>();
    std::atomic<int> tid{0};
    auto f = AsyncTracked(tid, [&] { m.paperWatchdog(watch); });
    EXPECT_TRUE(AsleepOrDone(tid, [] { return false; }));  // in its poll
    const uint32_t start = Platform_Ticks();
    Menu::paperWatchFinish(*watch);
    // The five seconds are real time. The platform clock stands still, so the watchdog must be
    // woken by the finish itself.
    ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(start, Platform_Ticks());  // no tick was needed
    EXPECT_EQ(std::vector<std::string>(), screens());
    EXPECT_FALSE(logged("Check the paper"));
}

TEST_F(PaperWatchdogTest, TheWatchdogOutlivesItsCallerOnItsOwnState)
{
    Menu& m = makePrinting();
    // Stays true for both rounds, so in the first one the finish alone can end the watchdog.
    IsCloseFunctionRun = true;
    struct Case {
        const char* name;
        bool finished;  // the caller told the end before it let go
        std::vector<std::string> screens;
    } cases[] = {
        {"caller finished and gone", true, {}},
        {"caller gone without finishing", false, paperMessage},
    };
    for (const Case& c : cases) {
        std::weak_ptr<Menu::PaperWatch> left;
        {
            const std::vector<int> threads = ThreadIds();
            std::shared_ptr<Menu::PaperWatch> watch = m.paperWatchStart();
            // The shared_ptr dies with this block as the caller's would; the weak one shows
            // whether the thread still holds the state.
            left = watch;
            const std::atomic<int> watchdog{NewThreadId(threads)};
            EXPECT_NE(0, watchdog.load()) << c.name;
            EXPECT_TRUE(AsleepOrDone(watchdog, [] { return false; })) << c.name;
            Platform_TicksAdvance(20);  // the watchdog is in its 10-s wait
            if (c.finished)
                Menu::paperWatchFinish(*watch);
        }
        // Not checked for the finished case, where the thread may or may not have ended by now.
        if (!c.finished) {
            EXPECT_FALSE(left.expired()) << c.name;  // the watchdog keeps it
        }
        // 1200 ticks are more than the ten-second wait, so the watchdog left without a finish gets
        // to its message and then releases the state.
        advanceUntilReleased(left, 1200);
        EXPECT_EQ(c.screens, screens()) << c.name;
    }
}
