// Damaged and missing stores at Varno's start, on a running register with the
// fiscal core, fnsim and printsim, its shift open and one receipt sold: one
// store damaged (a page overwritten) or emptied while Varno is down. The
// next start keeps the damaged file aside and names it in the log, puts a
// fresh store in its place, tells the cashier once, takes lost counters from
// the core's open shift; the next receipt is stored and counted. A store
// directory too full for the first start is said as such.
#include "small_fs.h"
#include "varno_sale_fixture.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct StoreCase {
    const char* name;
    const char* file;
    bool emptied;  // else one page overwritten
    const char* notice;  // the store's name on the notice
    const char* receipts;  // the receipts in the store after the second sale
};

class VarnoStores : public VarnoSale, public ::testing::WithParamInterface<StoreCase> {
protected:
    // A free-price line of 150,00 paid with 200,00 in cash, up to the next
    // empty receipt; the `n`-th receipt saved in this root.
    void sellFreeLine(size_t n)
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
        ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте")) << diagnostics();
        ASSERT_TRUE(waitLogCount("Save receipts in data base OK!", n)) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    }
    void damage(const StoreCase& c)
    {
        const std::string path = root_.at(std::string("/Varno/") + c.file);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        if (c.emptied) {
            ASSERT_EQ(0, ::truncate(path.c_str(), 0));
            return;
        }
        // The second page, the root of the first table made.
        ASSERT_GE(std::filesystem::file_size(path), 8192u) << path;
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string junk(4096, '\x5a');
        EXPECT_EQ(4096, ::pwrite(fd, junk.data(), junk.size(), 4096));
        ::close(fd);
    }
    // The files of the store directory whose names begin with `prefix`.
    std::vector<std::string> storeFiles(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_.at("/Varno")))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(e.path().string());
        return names;
    }
};

}  // namespace

TEST_P(VarnoStores, ADamagedStoreIsKeptAsideReplacedToldOnceAndTheNextReceiptStored)
{
    const StoreCase& c = GetParam();
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStores();
    startVarno();
    loginIntoSale();
    sellFreeLine(1);
    varno_.kill();
    session_.stop();
    damage(c);

    startVarno();
    loginIntoSale("restorePurchaseBackup: no purchase backup", 2);
    sellFreeLine(2);

    // Told once, by the store's name.
    const std::string told = events().substr(started_);
    EXPECT_EQ(1u, countOf(told, "восстановлена")) << told;
    EXPECT_NE(std::string::npos, told.find(c.notice)) << told;
    // The damaged file kept aside under its time, and named in the log.
    const std::vector<std::string> aside = storeFiles(std::string(c.file) + ".corrupt.");
    const std::string log = VarnoLog(root_);
    if (c.emptied) {
        EXPECT_TRUE(aside.empty());
    } else {
        ASSERT_EQ(1u, aside.size());
        EXPECT_NE(std::string::npos, log.find("kept as " + aside[0])) << log;
    }
    // Both receipts counted, as the core counts the shift; the later one stored.
    EXPECT_EQ("30000|2|30000|2\n", counters("ADVENT, ADVENT_CNT, CASH, CASH_CNT"));
    EXPECT_EQ(std::string(c.receipts) + "\n",
              SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE IS_BACKUP = 0 AND FD_NUMBER > 0;"));
    // Every store and the log readable by the register alone.
    std::vector<std::string> private_files = {root_.at("/var/log/messages")};
    for (const std::string& f : storeFiles(""))
        if (std::filesystem::path(f).extension() == ".db" || std::filesystem::path(f).extension() == ".sqlite3")
            private_files.push_back(f);
    for (const std::string& f : private_files) {
        struct stat st;
        ASSERT_EQ(0, ::stat(f.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777) << f;
    }
    varno_.kill();
    stopCore();
    EXPECT_EQ(4u, lastFd()) << "two receipts after the shift's opening";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VarnoStores,
    ::testing::Values(StoreCase{"receipts", "receiptsDb.db", false, "чеков", "1"},
                      StoreCase{"countersEmptied", "countersDb.db", true, "счётчиков", "2"},
                      StoreCase{"countersDamaged", "countersDb.db", false, "счётчиков", "2"},
                      StoreCase{"goods", "goodsDb.db", false, "товаров", "2"},
                      StoreCase{"users", "usersDb.db", false, "пользователей", "2"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

namespace {

// The store directory on a small file system, full before the first start.
class VarnoFullStores : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        root_.mkdirs("/Varno");
        mounted_ = fs_.mount(root_.at("/Varno"), "256k");
        if (mounted_)
            MarkVarnoStartedBefore(root_);
    }
    void fill() { SmallFs::fill(root_.at("/Varno/filler"), 4096); }
    SmallFs fs_;
    bool mounted_ = false;
};

}  // namespace

TEST_F(VarnoFullStores, AFullDirectoryWithoutTheStoresNamesEachItCannotMake)
{
    if (!mounted_)
        GTEST_SKIP() << "no tmpfs here";
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    // The configuration is kept (without one the start-up stops at its
    // critical error: a full directory cannot take a new one); every other
    // store is to be made.
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.FREE_PRICE_SALE = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::FREE_PRICE_SALE, &cfg));
    }
    fill();
    startVarno();
    // Each store that could not be made is named; the accounts' among them.
    ASSERT_TRUE(startUpTo("\"Нет места\",\"для базы\",\"пользователей\"")) << events();
    const std::string told = events().substr(started_);
    EXPECT_EQ(1u, countOf(told, "\"пользователей\"")) << told;
    EXPECT_EQ(std::string::npos, told.find("восстановлена")) << told;
}
