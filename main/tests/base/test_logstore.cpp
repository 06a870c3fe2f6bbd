// liblogstore: levelled lines reach "/Varno/logDb.db" in the test root, with
// the level filter, the code page, batching and a database that cannot be
// opened yet.
#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "paced_clock.h"
#include "testsupport/log_db.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Rows = testsupport::LogRows;

class LogStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        // Lines queued by earlier tests go out first and are thrown away.
        setLogLevel_c(LOGSTORE_DEBUG);
        flushLogDb_c();
        ::unlink(root_.at("/Varno/logDb.db").c_str());
        setCode_CP866_c();
        setMaxQuerySize_c(200);
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        setCode_CP866_c();
    }

    Rows rows() { return testsupport::ReadLogDb(root_.at("/Varno/logDb.db")); }

    TestRoot root_;
};

TEST_F(LogStore, WritesEveryLevelAsARow)
{
    EXPECT_EQ(logDbPath_c(), root_.at("/Varno/logDb.db"));
    logERR_c(0, "error %d", 1);
    logWARN_c(0, "warning %s", "two");
    logINFO_c(0, "info");
    logDBG_c(0, "debug\n");
    EXPECT_EQ(flushLogDb_c(), 4);
    EXPECT_EQ(rows(), (Rows{{1, "error 1"}, {2, "warning two"}, {3, "info"}, {4, "debug"}}));
    EXPECT_EQ(flushLogDb_c(), 0);
}

TEST_F(LogStore, LevelFiltersLines)
{
    struct Case {
        int level;
        size_t kept;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 1}, {9, 4}};
    size_t total = 0;
    for (const Case& c : cases) {
        setLogLevel_c(c.level);
        EXPECT_EQ(getLogLevel_c(), std::min(std::max(c.level, 1), 4));
        logERR_c(0, "e");
        logWARN_c(0, "w");
        logINFO_c(0, "i");
        logDBG_c(0, "d");
        total += c.kept;
        EXPECT_EQ(flushLogDb_c(), static_cast<int>(c.kept)) << c.level;
    }
    EXPECT_EQ(rows().size(), total);
}

TEST_F(LogStore, StoresCp866AndUtf8TextsAsUtf8)
{
    logERR_c(0, "%s: %d", toCp866("Ошибка ФН").c_str(), 7);
    setCode_UTF8_c(true);
    logERR_c(0, "%s", "Касса");
    logERR_c(0, "%s", "it's'); DROP TABLE LOG; --");
    ASSERT_EQ(flushLogDb_c(), 3);
    EXPECT_EQ(rows(), (Rows{{1, "Ошибка ФН: 7"}, {1, "Касса"}, {1, "it's'); DROP TABLE LOG; --"}}));
}

TEST_F(LogStore, KeepsLinesUntilTheDatabaseCanBeWritten)
{
    RemoveTree(root_.at("/Varno"));
    logERR_c(0, "waiting");
    EXPECT_EQ(flushLogDb_c(), -1);
    root_.mkdirs("/Varno");
    EXPECT_EQ(flushLogDb_c(), 1);
    EXPECT_EQ(rows(), (Rows{{1, "waiting"}}));
}

// The file stays open between writes, yet every write goes to the file at
// the path: one removed is made again, and a table dropped by another
// connection is made again for the same write.
TEST_F(LogStore, WritesFollowTheFileAtThePath)
{
    const std::string path = root_.at("/Varno/logDb.db");
    logERR_c(0, "first");
    ASSERT_EQ(flushLogDb_c(), 1);
    ASSERT_EQ(0, ::unlink(path.c_str()));
    logERR_c(0, "second");
    ASSERT_EQ(flushLogDb_c(), 1);
    EXPECT_EQ(rows(), (Rows{{1, "second"}}));

    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &other));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "DROP TABLE LOG;", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    logERR_c(0, "third");
    EXPECT_EQ(flushLogDb_c(), 1);
    EXPECT_EQ(rows(), (Rows{{1, "third"}}));
}

// A line the daemon wrote is in the files for a reader at once and stays
// there when the program dies without closing the log (as a kill leaves
// it); the files stay private; a log moved away with its side files left
// behind does not come back into the next one.
TEST_F(LogStore, AWrittenLineOutlivesTheProgramAndAMovedLogStaysOut)
{
    const std::string path = root_.at("/Varno/logDb.db");
    const auto has = [](const Rows& rows, const std::string& text) {
        return std::find(rows.begin(), rows.end(), std::make_pair(1, text)) != rows.end();
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setWriteDBPeriod_c(1000);
        std::thread(runLogDaemon).detach();
        logERR_c(0, "before the kill");
        // Polls the file (ten seconds at most): the daemon writes it.
        _exit(PollUntil([&] { return has(testsupport::ReadLogDb(path), "before the kill"); }, 10000,
                        std::chrono::milliseconds(1))
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(has(rows(), "before the kill"));
    for (const char* file : {"", "-wal", "-shm"}) {
        struct stat st;
        ASSERT_EQ(::stat((path + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    ASSERT_EQ(0, ::rename(path.c_str(), root_.at("/Varno/logDb.prev.db").c_str()));
    logERR_c(0, "next start");
    ASSERT_GE(flushLogDb_c(), 1);
    EXPECT_TRUE(has(rows(), "next start"));
    EXPECT_FALSE(has(rows(), "before the kill"));
}

TEST_F(LogStore, WritesInBatchesFromManyThreads)
{
    setMaxQuerySize_c(7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                logINFO_c(0, "thread %d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(flushLogDb_c(), 100);
    EXPECT_EQ(rows().size(), 100u);
}

} // namespace
