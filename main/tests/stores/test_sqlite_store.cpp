// The kept statements of an open store file: a request run again reuses the
// statements prepared for it (reset, its values bound afresh), answers as a
// freshly prepared one, and the file closes whole when the handle does.
#include "log_root_test.h"
#include "sqlite_rows.h"
#include "sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class SqliteStoreKept : public LogRootTest {
protected:
    std::string path() const { return root_.at("/Varno/kept.db"); }

    // Every row of `sql` as "a|b" lines, run through the handle's kept
    // statements or, with `fresh`, prepared anew on a connection of its own.
    std::string rows(const std::string& sql, const std::vector<std::string>& binds, bool fresh = false)
    {
        std::string out;
        const SqliteStore::RowReader reader = [&out](sqlite3_stmt* st) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out += "\n";
        };
        int rc = SQLITE_OK;
        if (fresh) {
            sqlite3* db = nullptr;
            EXPECT_EQ(SQLITE_OK, SqliteStore::open(path(), &db));
            rc = SqliteStore::run(db, sql, binds, reader);
            sqlite3_close(db);
        } else {
            std::string error;
            sqlite3* db = file_.get(nullptr, &error);
            EXPECT_NE(nullptr, db) << error;
            rc = SqliteStore::run(db, sql, binds, reader, file_.statements());
        }
        return rc == SQLITE_OK ? out : "error " + std::to_string(rc);
    }

    // The statements open on the handle's connection and how often each ran.
    std::vector<std::string> openStatements()
    {
        std::vector<std::string> out;
        std::string error;
        sqlite3* db = file_.get(nullptr, &error);
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
            out.push_back(std::string(sqlite3_sql(st)) + " x" +
                          std::to_string(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0)));
        return out;
    }

    SqliteStore::Handle file_{root_.at("/Varno/kept.db")};
};

TEST_F(SqliteStoreKept, ARequestRunAgainReusesItsStatementsAndAnswersAsAFreshOne)
{
    ASSERT_EQ("", rows("CREATE TABLE T(A TEXT, B TEXT);", {}));
    const std::string insert = "INSERT INTO T(A, B) VALUES(?, ?);";
    const std::string select = "SELECT A, B FROM T WHERE A=? ORDER BY rowid;";
    struct Case {
        const char* what;
        std::vector<std::string> values;  // bound to the insert
        const char* read;                 // what a select of A = values[0] gives
    };
    const Case cases[] = {
        {"both values", {"x", "1"}, "x|1\n"},
        {"again, other values", {"y", "2"}, "y|2\n"},
        // A value left out is NULL, never the one of the run before.
        {"one value short", {"z"}, "z|NULL\n"},
        {"a quote and a ';' inside a value", {"a';b", "c;"}, "a';b|c;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ("", rows(insert + select, c.values));
        EXPECT_EQ(c.read, rows(select, {c.values[0]}));
        EXPECT_EQ(rows(select, {c.values[0]}, true), rows(select, {c.values[0]}));
    }
    // One statement per text, each run as often as it was asked for.
    const std::vector<std::string> expected = {"CREATE TABLE T(A TEXT, B TEXT); x1",
                                               "INSERT INTO T(A, B) VALUES(?, ?); x4", select + " x12"};
    std::vector<std::string> open = openStatements();
    std::sort(open.begin(), open.end());
    EXPECT_EQ(expected, open);
    EXPECT_EQ(1u, file_.opens());

    // Closed, the connection goes with every statement kept on it; the next
    // request opens the file and prepares afresh.
    file_.close();
    EXPECT_EQ("x|1\n", rows(select, {"x"}));
    EXPECT_EQ(std::vector<std::string>{select + " x1"}, openStatements());
    EXPECT_EQ(2u, file_.opens());
}

// A text whose statement does not end at its first ';' (a trigger's body, a
// ';' inside a quoted value) is prepared each time and runs as written.
TEST_F(SqliteStoreKept, AStatementThatGoesOnPastItsFirstSemicolonRunsWholeEveryTime)
{
    const std::string make = "CREATE TABLE IF NOT EXISTS T(A TEXT); CREATE TABLE IF NOT EXISTS LOG(N INTEGER);"
                             "CREATE TRIGGER IF NOT EXISTS COUNTED AFTER INSERT ON T BEGIN "
                             "INSERT INTO LOG VALUES((SELECT COUNT(*) FROM T)); END;";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ("", rows(make + "INSERT INTO T VALUES('p;q'); INSERT INTO T VALUES(?);", {"r"}));
    }
    EXPECT_EQ("p;q\nr\np;q\nr\n", SqliteRows(path(), "SELECT A FROM T ORDER BY rowid;"));
    EXPECT_EQ("1\n2\n3\n4\n", SqliteRows(path(), "SELECT N FROM LOG ORDER BY rowid;"));
    for (const std::string& open : openStatements()) {
        EXPECT_EQ(std::string::npos, open.find("TRIGGER")) << open;
        EXPECT_EQ(std::string::npos, open.find("'p;q'")) << open;
    }
}

// Another connection changes the table under a kept statement: the
// statement reads the table as it is now.
TEST_F(SqliteStoreKept, AKeptStatementFollowsAChangeMadeByAnotherConnection)
{
    ASSERT_EQ("", rows("CREATE TABLE T(A TEXT); INSERT INTO T VALUES('a');", {}));
    EXPECT_EQ("a\n", rows("SELECT * FROM T;", {}));
    ASSERT_EQ("", SqliteRows(path(), "ALTER TABLE T ADD COLUMN B TEXT DEFAULT 'b';"));
    EXPECT_EQ("a|b\n", rows("SELECT * FROM T;", {}));
    ASSERT_EQ("", SqliteRows(path(), "DROP TABLE T;"));
    EXPECT_EQ("error " + std::to_string(SQLITE_ERROR), rows("SELECT * FROM T;", {}));
}

}  // namespace
