// Damaged stores and private files: a damaged page that the start-up's own
// queries never read is found by the quick check; the receipts, goods and
// transport stores keep a damaged file aside and carry on with a fresh one
// holding their whole schema; the notes for the cashier, each store once;
// new stores and the log made 0600.
#include "ami.h"
#include "ar_routes.h"
#include "goods_new.h"
#include "log_root_test.h"
#include "sqlite_rows.h"
#include "sqlite_store.h"
#include "test_receipts_db_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The root page of `table` overwritten with junk.
void DamageTable(const std::string& path, const std::string& table)
{
    const std::string page = SqliteRows(path, "SELECT rootpage FROM sqlite_master WHERE name='" + table + "';");
    ASSERT_FALSE(page.empty()) << table;
    const long number = std::stol(page);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string junk(4096, '\x5a');
    EXPECT_EQ(4096, ::pwrite(fd, junk.data(), junk.size(), (number - 1) * 4096));
    ::close(fd);
}

std::vector<std::string> Aside(const std::string& dir, const std::string& file)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind(file + ".corrupt.", 0) == 0)
                names.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return names;
}

unsigned Mode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
}

class StoreDamage : public LogRootTest {
protected:
    std::string at(const std::string& file) const { return root_.at("/Varno/" + file); }
    // A store with the probed table T, sound, and a second table U (its rows
    // on pages of their own) that the start-up never reads.
    std::string twoTables()
    {
        const std::string path = at("two.db");
        Exec(path, "CREATE TABLE T(X INTEGER); INSERT INTO T VALUES(1);"
                   "CREATE TABLE U(Y TEXT); INSERT INTO U VALUES(hex(randomblob(3000)));");
        return path;
    }
};

}  // namespace

TEST_F(StoreDamage, APageNoQueryOfTheStartUpReadsIsFoundAndTheFileKeptAside)
{
    const std::string path = twoTables();
    EXPECT_EQ(DbState::OK, SqliteStore::probe(path, "T"));
    EXPECT_FALSE(SqliteStore::isDamaged(path));
    DamageTable(path, "U");
    ASSERT_EQ("1\n", SqliteRows(path, "SELECT X FROM T;")) << "the probed table reads as before";

    EXPECT_EQ(DbState::CORRUPT, SqliteStore::probe(path, "T"));
    EXPECT_TRUE(SqliteStore::isDamaged(path));
    EXPECT_FALSE(SqliteStore::isDamaged(at("none.db"))) << "a missing file is no damaged one";
    const uint64_t mark = SqliteStore::noteMark();
    ASSERT_TRUE(SqliteStore::usableAtStart(DbState::CORRUPT, path));
    const std::vector<std::string> aside = Aside(root_.at("/Varno"), "two.db");
    ASSERT_EQ(1u, aside.size());
    const std::vector<SqliteStore::StoreNote> notes = SqliteStore::takeNotes(mark);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(SqliteStore::StoreNote::REPLACED, notes[0].kind);
    EXPECT_EQ(path, notes[0].path);
    EXPECT_EQ(aside[0], notes[0].aside);
}

TEST_F(StoreDamage, EachStoreIsNotedOnceAndOnlyFromTheMarkOn)
{
    SqliteStore::noteReplaced(at("old.db"), "");
    SqliteStore::noteReplaced(at("again.db"), "");
    const uint64_t mark = SqliteStore::noteMark();
    // Replaced again after the mark: told from the mark on.
    SqliteStore::noteReplaced(at("again.db"), "");
    SqliteStore::noteReplaced(at("a.db"), "");
    SqliteStore::noteReplaced(at("a.db"), at("a.db.corrupt.1"));
    SqliteStore::noteReplaced(at("b.db"), "");
    // Room enough here: a failure to make a store is no matter of space.
    SqliteStore::noteNotMade(at("c.db"));
    const std::vector<SqliteStore::StoreNote> notes = SqliteStore::takeNotes(mark);
    ASSERT_EQ(3u, notes.size());
    EXPECT_EQ(at("again.db"), notes[0].path);
    EXPECT_EQ(at("a.db"), notes[1].path);
    EXPECT_EQ("", notes[1].aside) << "the first note of a store stands";
    EXPECT_EQ(at("b.db"), notes[2].path);
    EXPECT_TRUE(SqliteStore::takeNotes(0).empty()) << "taken once";
}

TEST_F(StoreDamage, ReceiptsDamagedBeforeTheStartAreKeptAsideAndMadeWhole)
{
    {
        ReceiptsDb db;
        db.startUp(nullptr);
    }
    const std::string path = at("receiptsDb.db");
    DamageTable(path, "TASKS");
    ReceiptsDb db;
    db.startUp(nullptr);
    EXPECT_EQ(1u, Aside(root_.at("/Varno"), "receiptsDb.db").size());
    EXPECT_EQ("CABINET_REPORTS\nCANCELED\nPOSITIONS\nRECEIPTS\nTASKS\nsqlite_sequence\n",
              SqliteRows(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
    EXPECT_EQ(0, db.receiptDbSize());
}

// Found damaged by a request while the register works: the next receipt and
// its backup go into a fresh file that has every table already.
TEST_F(StoreDamage, ReceiptsDamagedWhileWorkingAreMadeWholeAtOnce)
{
    {
        ReceiptsDb first;
        first.startUp(nullptr);
    }
    const std::string path = at("receiptsDb.db");
    DamageTable(path, "RECEIPTS");
    // A store whose start-up is past: its next request meets the damage.
    ReceiptsDb db;
    EXPECT_EQ(-1, db.receiptDbSize());
    ASSERT_EQ(1u, Aside(root_.at("/Varno"), "receiptsDb.db").size());
    EXPECT_EQ("CABINET_REPORTS\nCANCELED\nPOSITIONS\nRECEIPTS\nTASKS\nsqlite_sequence\n",
              SqliteRows(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"));
    Receipt_new r;
    r.FD_NUMBER = 7;
    EXPECT_EQ(0, db.saveReceipt(r)) << logText();
    EXPECT_EQ(1, db.receiptDbSize());
    EXPECT_TRUE(logged("receiptsDb.db MADE ANEW WITH ITS TABLES"));
}

TEST_F(StoreDamage, ADamagedCatalogueIsKeptAsideAndAnEmptyOneMade)
{
    Goods_new goods;
    ASSERT_EQ(0, goods.makeGoodsDbReady());
    GoodsStructure_new good;
    good.name = "Bread";
    good.barcode = "4600000000017";
    good.price = 3550;
    good.rem_id = "bread-1";
    ASSERT_EQ(0, goods.addGood(&good));
    const std::string path = at("goodsDb.db");
    DamageTable(path, "GOODS");

    EXPECT_EQ(0, goods.makeGoodsDbReady());
    EXPECT_EQ(1u, Aside(root_.at("/Varno"), "goodsDb.db").size());
    EXPECT_TRUE(goods.isGoodsBaseEmpty());
    EXPECT_EQ("1\n", SqliteRows(path, "SELECT COUNT(*) FROM sqlite_master WHERE name='UNITS';"));
}

TEST_F(StoreDamage, NewStoresAndTheLogArePrivate)
{
    // The log, made by its first line.
    ::unlink(logPath().c_str());
    logERR_c(0, "a line");
    flushLogDb_c();
    ASSERT_TRUE(logged("a line"));
    // A transport store at its first use, and one found damaged.
    AR::RoutesBase::releaseInstance();
    std::vector<AR::RoutesBase::Route> routes;
    AR::RoutesBase::instance()->selectAll(routes);
    AR::RoutesBase::releaseInstance();
    const std::string routesPath = root_.at(AR::RoutesBase::_dB);
    root_.writeFile(AR::RoutesBase::_dB, std::string(4096, 'x'));
    AR::RoutesBase::instance()->selectAll(routes);
    AR::RoutesBase::releaseInstance();
    EXPECT_EQ(1u, Aside(root_.at("/Varno"), "routesDb.sqlite3").size());

    for (const std::string& path : {logPath(), routesPath}) {
        EXPECT_EQ(0600u, Mode(path)) << path;
    }
    EXPECT_TRUE(SqliteStore::createPrivate(at("new.db")));
    EXPECT_EQ(0600u, Mode(at("new.db")));
    EXPECT_FALSE(SqliteStore::createPrivate(at("new.db"))) << "an existing file is left as it is";
}
