// A running Varno's sale under faults: the core killed while it closes a paid
// receipt (the module has it, its reply never comes), a power cut after the
// close, a store write that fails, a store directory that fills up. Every
// receipt the module holds ends exactly once in receiptsDb.db with the
// module's own date and numbers, the counters count it once, and no second
// fiscal document is made.
//
// The failed store write comes from Varno's test hook (VARNO_STORE_FAULT
// names a file whose presence fails the write as a full disk fails it).
#include "small_fs.h"
#include "varno_sale_fixture.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>

namespace {

class VarnoFaultsSale : public VarnoSale {
protected:
    // fnsim logs every command it carries out (-v) into /fnsim.err; the
    // format queries' waits are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    std::map<std::string, std::string> env() const override
    {
        auto e = VarnoSale::env();
        e["VARNO_STORE_FAULT"] = root_.at("/store.fault");
        return e;
    }
    // Logged in, a line of 150,00 on the receipt, paid with 200,00 in cash:
    // the next Enter closes it (Varno dies at `killAt`, when one is given).
    void upToTheClose(const std::string& killAt = "")
    {
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        prepareStores();
        startVarno(killAt);
        loginIntoSale();
        if (HasFatalFailure())
            return;
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    }
    // The close sent with Enter; the core stopped the moment the module has
    // carried out its receipt command (0x16), before its answer goes back,
    // then killed: the receipt is in the module, its reply lost.
    void killTheCoreInTheClose()
    {
        closeUntilTheModuleHasIt();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, ::kill(proc_.pid(), SIGSTOP));
        killCore();
        ASSERT_TRUE(waitEvents(started_, "выполнения", 30)) << diagnostics();
    }
    // Enter on the paid receipt, up to the moment the module has carried out
    // its receipt command (0x16), before its answer goes back.
    void closeUntilTheModuleHasIt()
    {
        const std::string err = root_.at("/fnsim.err");
        const size_t mark = ReadWholeFile(err).size();
        press("KEY_ENTER");
        // Polls fnsim's log as tightly as it can: the core answers the module
        // within milliseconds, and nothing else tells of the command.
        const bool written = WaitUntil(
            [&] {
                std::ifstream in(err, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(mark));
                const std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                return fresh.find("command 0x16") != std::string::npos;
            },
            20000, std::chrono::microseconds(100));
        ASSERT_TRUE(written) << diagnostics();
    }
    // The core started again; the test's own connection given back to Varno.
    void coreBack()
    {
        startCoreD();
        conn_.close();
    }
    // The date and time of document `fd` as the module keeps them, in the
    // receipt store's form (day, month, year, hour, minute).
    std::string moduleDate(uint32_t fd)
    {
        const std::vector<fiscal::Tlv> doc = archived(fd);
        const fiscal::Tlv* t = fiscal::Find(doc, 1012);
        if (!t)
            return "none";
        const time_t when = static_cast<time_t>(fiscal::Le(t->value));
        struct tm local = {};
        localtime_r(&when, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%d|%d|%d|%d|%d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                      local.tm_hour, local.tm_min);
        return text;
    }
    // After Varno and the core have stopped: the one receipt of the sale is
    // stored once with the module's date, counted once, and the module made
    // no document after it.
    void expectSoldOnce()
    {
        EXPECT_EQ("3|0\n", SqliteRows(receiptsDb(), "SELECT FD_NUMBER, IS_BACKUP FROM RECEIPTS;"));
        EXPECT_EQ("3\n", SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"));
        EXPECT_EQ("15000|1\n", counters("CASH, CASH_CNT")) << "counted once";
        const std::string stored = SqliteRows(receiptsDb(), "SELECT DAY, MONTH, YEAR, HOURS, MINUTES FROM RECEIPTS;");
        EXPECT_EQ(3u, lastFd()) << "no second fiscal document";
        EXPECT_EQ(moduleDate(3) + "\n", stored);
    }
};

// What the cashier does on the error screen after the lost reply.
struct LostReplyCase {
    const char* key;
};

class VarnoLostReply : public VarnoFaultsSale, public ::testing::WithParamInterface<LostReplyCase> {};

}  // namespace

// Enter retries, Cancel gives up: either way the module's receipt is sold,
// completed from its document, with the change screen as after its close.
TEST_P(VarnoLostReply, TheReceiptTheModuleHoldsIsCompletedOnce)
{
    upToTheClose();
    const size_t logMark = VarnoLog(root_).size();
    killTheCoreInTheClose();
    if (HasFatalFailure())
        return;
    coreBack();
    const size_t mark = events().size();
    // The failed close and the failed cancel each raise a message, shown
    // over the error screen as the background thread finds them: the key
    // goes once they are off it.
    ASSERT_TRUE(pressPastCoreMessages(GetParam().key, logMark)) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "Отдайте", 30)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "BIOS: link restarted (the connection was lost)", 1000)) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "the module holds the receipt as 3: completed", 1000)) << diagnostics();
    varno_.kill();
    stopCore();
    expectSoldOnce();
}

INSTANTIATE_TEST_SUITE_P(Keys, VarnoLostReply, ::testing::Values(LostReplyCase{"KEY_ENTER"}, LostReplyCase{"KEY_CANCEL"}),
                         [](const ::testing::TestParamInfo<LostReplyCase>& info) {
                             return std::string(info.param.key).substr(4);
                         });

// A power cut after the close: the start-up stores the receipt with the
// module's date, and the old-receipt cleaner's next pass keeps it.
TEST_F(VarnoFaultsSale, ARestoredReceiptKeepsItsDateAndOutlivesTheCleaner)
{
    upToTheClose("closed");
    if (HasFatalFailure())
        return;
    press("KEY_ENTER");
    ASSERT_EQ(128 + SIGKILL, varno_.exitCode(20000)) << diagnostics();
    session_.stop();

    startVarno();
    loginIntoSale("restorePurchaseBackup fiscalized as 3, saved", 2);
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    // A receipt four days old beside it: its removal shows the cleaner's pass.
    SqliteRows(receiptsDb(), "INSERT INTO RECEIPTS(FD_NUMBER, IS_BACKUP, RECEIPT_CREATE_DATE) VALUES(1, 0, ?);",
               {[] {
            const time_t then = ::time(nullptr) - 4 * 24 * 3600;
            struct tm t = {};
            localtime_r(&then, &t);
            char text[16];
            std::strftime(text, sizeof text, "%d%m%y%H%M", &t);
            return std::string(text);
        }()});
    ASSERT_EQ("2\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
    ASSERT_TRUE(DriveClockUntil(
        root_, [&] { return SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE FD_NUMBER=1;") == "0\n"; },
        120, 5))
        << diagnostics();
    varno_.kill();
    stopCore();
    expectSoldOnce();
    EXPECT_EQ("1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE RECEIPT_CREATE_DATE != '0000000000';"));
}

namespace {

// Where the receipt whose store write failed is written again.
struct FullCase {
    const char* name;
    bool restart;  // at the next start; else before the next sale
};

class VarnoFullStore : public VarnoFaultsSale, public ::testing::WithParamInterface<FullCase> {};

}  // namespace

TEST_P(VarnoFullStore, AFailedWriteKeepsTheBackupTellsTheCashierAndIsWrittenAgain)
{
    root_.writeFile("/store.fault", "");
    upToTheClose();
    const size_t mark = events().size();
    press("KEY_ENTER");
    ASSERT_TRUE(waitEvents(mark, "сохранены", 30)) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "Отдайте", 30)) << "the sale goes on: the module holds it" << diagnostics();
    EXPECT_EQ("1|1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*), SUM(IS_BACKUP) FROM RECEIPTS;")) << "the backup stays";
    EXPECT_EQ("15000|1\n", counters("CASH, CASH_CNT"));

    ::unlink(root_.at("/store.fault").c_str());
    if (GetParam().restart) {
        varno_.kill();
        session_.stop();
        startVarno();
        loginIntoSale("restorePurchaseBackup fiscalized as 3, saved", 2);
        ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    } else {
        // The next receipt's payment settles the one left first.
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
        typeSum({{"KEY_5", "5"}, {"KEY_0", "50"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        payCash("KEY_ENTER", {"KEY_5", "KEY_0"});
        ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 30)) << diagnostics();
        ASSERT_TRUE(WaitForVarnoLog(root_, "settleLeftBackup fiscalized as 3, saved", 20000)) << diagnostics();
    }
    varno_.kill();
    stopCore();
    if (GetParam().restart) {
        expectSoldOnce();
    } else {
        EXPECT_EQ("3|0\n4|0\n", SqliteRows(receiptsDb(), "SELECT FD_NUMBER, IS_BACKUP FROM RECEIPTS ORDER BY FD_NUMBER;"));
        EXPECT_EQ("20000|2\n", counters("CASH, CASH_CNT")) << "each counted once";
        EXPECT_EQ(4u, lastFd());
    }
}

INSTANTIATE_TEST_SUITE_P(WrittenAgain, VarnoFullStore,
                         ::testing::Values(FullCase{"AtTheNextStart", true}, FullCase{"BeforeTheNextSale", false}),
                         [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

namespace {

// The store directory a small file system that fills up: before a sale, or
// while the module closes it.
struct FullDiskCase {
    const char* name;
    bool inTheClose;  // filled once the module has the close; else before the Enter
};

class VarnoFullDisk : public VarnoFaultsSale, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    void prepareRoot() override
    {
        VarnoFaultsSale::prepareRoot();
        root_.mkdirs("/Varno");
        mounted_ = fs_.mount(root_.at("/Varno"), "4m");
        if (mounted_)
            MarkVarnoStartedBefore(root_);
    }
    void fill() { SmallFs::fill(root_.at("/Varno/filler"), 512); }
    void freeSpace() { ::unlink(root_.at("/Varno/filler").c_str()); }
    SmallFs fs_;
    bool mounted_ = false;
};

}  // namespace

// A receipt whose backup cannot be written goes nowhere; one the module
// closed keeps its backup; the cashier is told either way. With space again
// the next sale stores what was left: every receipt the module holds is in
// receiptsDb.db once with its date, and the counters are the module's.
TEST_P(VarnoFullDisk, NothingTheModuleHoldsIsLostAndTheCashierIsTold)
{
    if (!mounted_)
        GTEST_SKIP() << "no tmpfs here";
    const FullDiskCase& c = GetParam();
    upToTheClose();
    if (HasFatalFailure())
        return;
    const size_t mark = events().size();
    if (c.inTheClose) {
        closeUntilTheModuleHasIt();
        fill();
        ASSERT_TRUE(waitEvents(mark, "сохранены", 30)) << diagnostics();
        ASSERT_TRUE(waitEvents(mark, "Отдайте", 30)) << "the module holds it: sold" << diagnostics();
        EXPECT_EQ("1|1\n", SqliteRows(receiptsDb(), "SELECT COUNT(*), SUM(IS_BACKUP) FROM RECEIPTS;"))
            << "the backup stays";
        freeSpace();
        // The next receipt's payment stores the one left first.
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
        typeSum({{"KEY_5", "5"}, {"KEY_0", "50"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        payCash("KEY_ENTER", {"KEY_5", "KEY_0"});
    } else {
        fill();
        press("KEY_ENTER");
        ASSERT_TRUE(waitEvents(mark, "сохранены", 30)) << diagnostics();
        // Back on the sale screen with the receipt, paid again with space.
        ASSERT_TRUE(waitEvents(mark, "salesListScreen", 30)) << diagnostics();
        EXPECT_FALSE(eventsHoldAfter(mark, "Отдайте")) << events().substr(mark);
        EXPECT_EQ("0\n", SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS;"));
        freeSpace();
        payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    }
    if (HasFatalFailure())
        return;
    const size_t paid = events().size();
    press("KEY_ENTER");
    ASSERT_TRUE(waitEvents(paid, "Отдайте", 30)) << diagnostics();
    const uint32_t receipts = c.inTheClose ? 2 : 1;
    ASSERT_TRUE(waitLogCount("Save receipts in data base OK!", receipts)) << diagnostics();
    varno_.kill();
    stopCore();

    // Documents 1 and 2: the registration and the shift's opening.
    ASSERT_EQ(2 + receipts, lastFd()) << "no document for a receipt refused";
    std::string expected;
    uint64_t total = 0;
    for (uint32_t fd = 3; fd <= 2 + receipts; ++fd) {
        expected += std::to_string(fd) + "|0|" + moduleDate(fd) + "\n";
        const std::vector<fiscal::Tlv> doc = archived(fd);
        const fiscal::Tlv* sum = fiscal::Find(doc, 1020);
        ASSERT_NE(nullptr, sum) << fd;
        total += fiscal::Le(sum->value);
    }
    EXPECT_EQ(expected, SqliteRows(receiptsDb(), "SELECT FD_NUMBER, IS_BACKUP, DAY, MONTH, YEAR, HOURS, MINUTES "
                                                 "FROM RECEIPTS ORDER BY FD_NUMBER;"));
    EXPECT_EQ(std::to_string(total) + "|" + std::to_string(receipts) + "\n", counters("CASH, CASH_CNT"))
        << "the module's shift totals";
}

INSTANTIATE_TEST_SUITE_P(Fills, VarnoFullDisk,
                         ::testing::Values(FullDiskCase{"BeforeTheSale", false}, FullDiskCase{"InTheClose", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });
