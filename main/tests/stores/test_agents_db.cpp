// The agents' store on a real agentsDb.db in a fresh root: the empty table,
// texts with quotes, ids, refusals, over-long stored texts, the kind counts,
// a reopen, and the move of the older table with and without a failure.
#include "EncodeConvertor.h"
#include "agentsDB.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

namespace {

// Each test gets a new root with its own log database and a store object on the default path.
// SetUp() builds the store but makes no table, so a test that needs one calls createDB() itself.
// execSql() and tables() go past the store on connections of their own, which lets a test change
// or inspect the file as another program would.
class AgentsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite makes a missing file but not a missing directory, so the directory comes before
        // the log database is put in it.
        root_.mkdirs("/Varno");
        FreshLogDb(logPath());
        db_ = std::make_unique<AgentsDB>(AgentsDB::defaultPath(), "AGENTS_DATA", "AGENTS");
    }
    std::string logPath() const { return root_.at("/Varno/logDb.db"); }
    std::string log() { return FlushedLogDbText(logPath()); }
    // ASSERT_EQ leaves only this helper, not the test that called it: after a failed open the test
    // is marked failed and still runs on. Several statements may be given in one string;
    // sqlite3_exec runs them in order and stops at the first error.
    void execSql(const std::string& sql)
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(AgentsDB::defaultPath().c_str(), &h));
        char* err = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
        // The message is allocated by SQLite and must go back through sqlite3_free, which accepts
        // the null left by a successful run.
        sqlite3_free(err);
        sqlite3_close(h);
    }
    // Reads the table names from the schema, leaving out SQLite's own tables. They come sorted, so
    // a test can compare the result with a literal list.
    std::vector<std::string> tables()
    {
        std::vector<std::string> out;
        sqlite3* h = nullptr;
        sqlite3_open(AgentsDB::defaultPath().c_str(), &h);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }
    // The id stays at INVALID_ID until a test calls setId(), and the tests of add() and update()
    // rely on that.
    static Agent agent(Agent::AGENT_TYPE type, const std::string& name)
    {
        Agent a(type);
        a.set(Agent::ATTR_AGENT_NAME, name);
        return a;
    }
    // Members are destroyed in reverse order, so the store declared below goes first, while the
    // root it works in still exists.
    TestRoot root_;
    std::unique_ptr<AgentsDB> db_;
};

TEST_F(AgentsStore, EmptyTableGivesNothingWithItsLogLines)
{
    ASSERT_TRUE(db_->createDB());
    EXPECT_TRUE(db_->getAllAgents().empty());
    Agent a = agent(Agent::PAYING_AGENT, "kept?");
    // A recognisable id is set beforehand: if the failed lookup of id 5 left the agent untouched,
    // 9 would still be there instead of INVALID_ID.
    a.setId(9);
    EXPECT_FALSE(db_->getAgent(5, a));
    EXPECT_EQ(Agent::INVALID_ID, a.getId()) << "the agent is reset first";
    EXPECT_EQ(0u, db_->getAgentsByTypeCnt(Agent::PAYING_AGENT));
    EXPECT_EQ(0u, db_->getAvailable2ApplyAgentsCnt(4));
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("getAllAgents:: На ККТ нет сохраненных агентов!"));
    EXPECT_NE(std::string::npos, text.find("getAgent:: Агент id=5 не задан"));
}

TEST_F(AgentsStore, NamesWithQuotesRoundTripAndUniquenessIsExact)
{
    ASSERT_TRUE(db_->createDB());
    // Pasted into a statement as it is, the quote after the O would end the literal and the rest
    // would run as SQL. Getting the same text back from a table that still exists shows it was
    // handled as data.
    const std::string name = "O'Brien \"Ко\"'); DROP TABLE AGENTS_DATA;--";
    Agent a = agent(Agent::PAYING_AGENT, name);
    a.set(Agent::ATTR_PROVIDER_TEL_NUM, "+79990001122");
    ASSERT_TRUE(db_->isUnique(Agent::PAYING_AGENT, name));
    ASSERT_TRUE(db_->add(a));
    EXPECT_EQ(Agent::INVALID_ID, a.getId()) << "add leaves the agent's id alone";

    struct Case {
        Agent::AGENT_TYPE type;
        std::string name;
        bool unique;
    };
    // Only the same kind with the same text counts as taken. A different case of the first letter,
    // another kind, or the stored name's first word alone each leave the name free.
    const Case cases[] = {
        {Agent::PAYING_AGENT, name, false},
        {Agent::PAYING_AGENT, "o'brien \"Ко\"'); DROP TABLE AGENTS_DATA;--", true},
        {Agent::PAYING_SUBAGENT, name, true},
        {Agent::PAYING_AGENT, "O'Brien", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unique, db_->isUnique(c.type, c.name)) << c.name << " " << c.type;

    const std::vector<Agent> got = db_->getAgents(Agent::PAYING_AGENT);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(name, got[0].get(Agent::ATTR_AGENT_NAME));
    EXPECT_EQ("+79990001122", got[0].get(Agent::ATTR_PROVIDER_TEL_NUM));
    EXPECT_FALSE(got[0].isExist(Agent::ATTR_PROVIDER_NAME)) << "an empty stored text is no attribute";
    EXPECT_EQ(1, got[0].getId());
}

TEST_F(AgentsStore, IdsUpdatesRefusalsAndAReopen)
{
    ASSERT_TRUE(db_->createDB());
    Agent a = agent(Agent::BANK_PAYING_AGENT, "Bank");
    ASSERT_TRUE(db_->add(a));
    // Row 1 exists already. The add below neither replaces it nor fails on the duplicate id: the
    // table gives the second row its own id, 2.
    a.setId(1);
    ASSERT_TRUE(db_->add(a)) << "an agent that has an id is inserted again";
    std::vector<Agent> all = db_->getAllAgents();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1, all[0].getId());
    EXPECT_EQ(2, all[1].getId());

    Agent none = agent(Agent::WITHOUT_AGENT, "none");
    EXPECT_FALSE(db_->add(none));
    Agent invalid = agent(Agent::BANK_PAYING_AGENT, "changed");
    EXPECT_FALSE(db_->update(invalid)) << "INVALID_ID";
    Agent changed = agent(Agent::BANK_PAYING_AGENT, "changed");
    // update() finds its row by the agent's id, so this rewrites row 2 and leaves row 1 for the
    // deletion below.
    changed.setId(2);
    changed.set(Agent::ATTR_TRANSFER_OPERATOR_INN, "7700000000");
    ASSERT_TRUE(db_->update(changed));
    ASSERT_TRUE(db_->deleteAgent(1));
    // Deleting an id that no row has still returns true, so the result does not tell whether a row
    // was removed.
    int32_t absent = 77;
    EXPECT_TRUE(db_->deleteAgent(absent));

    // A second store object on the same path can know only what reached the file. The surviving
    // agent keeps id 2 after row 1 is gone: ids are not renumbered.
    AgentsDB reopened(AgentsDB::defaultPath(), "AGENTS_DATA", "AGENTS");
    all = reopened.getAllAgents();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(2, all[0].getId());
    EXPECT_EQ(Agent::BANK_PAYING_AGENT, all[0].getAgentType());
    EXPECT_EQ("changed", all[0].get(Agent::ATTR_AGENT_NAME));
    EXPECT_EQ("7700000000", all[0].get(Agent::ATTR_TRANSFER_OPERATOR_INN));
    Agent one;
    const uint32_t id = 2;
    ASSERT_TRUE(reopened.getAgent(id, one));
    EXPECT_EQ("changed", one.get(Agent::ATTR_AGENT_NAME));
}

// The file stays open between operations: what another connection wrote,
// a file removed or one put in its place is seen all the same at the next.
TEST_F(AgentsStore, TheKeptFileShowsWhatOthersDidToIt)
{
    ASSERT_TRUE(db_->createDB());
    Agent a = agent(Agent::BANK_PAYING_AGENT, "Bank");
    ASSERT_TRUE(db_->add(a));
    const uint32_t id = 1;
    Agent got;
    ASSERT_TRUE(db_->getAgent(id, got));

    // The store has just read this row, so an answer kept from that read would still say "Bank".
    execSql("UPDATE AGENTS_DATA SET AGENT_NAME = 'Renamed' WHERE ID = 1;");
    ASSERT_TRUE(db_->getAgent(id, got));
    EXPECT_EQ("Renamed", got.get(Agent::ATTR_AGENT_NAME));
    // The new column changes the schema under the store's kept connection, and the new row leaves
    // the columns it does not name NULL. The store must still read both agents.
    execSql("ALTER TABLE AGENTS_DATA ADD COLUMN EXTRA TEXT; INSERT INTO AGENTS_DATA (AGENT_NAME, AGENT_TYPE) "
            "VALUES ('Second', 2);");
    EXPECT_EQ(2u, db_->getAllAgents().size());

    const std::string path = AgentsDB::defaultPath();
    {
        // Another file with one agent of its own takes the store's place.
        AgentsDB other(path + ".new", "AGENTS_DATA", "AGENTS");
        ASSERT_TRUE(other.createDB());
        Agent b = agent(Agent::PAYING_AGENT, "Other");
        ASSERT_TRUE(other.add(b));
    }
    // The inner block has ended, so the other store object is gone before its file is moved. A
    // rename swaps the file behind the path, while a handle opened earlier still refers to the old
    // one. Both files have an agent with id 1, so the name tells which was read: "Other" or
    // "Renamed".
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    ASSERT_TRUE(db_->getAgent(id, got));
    EXPECT_EQ("Other", got.get(Agent::ATTR_AGENT_NAME));

    // As with the rename, an open handle would go on reading the unlinked file and still find the
    // agent.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    EXPECT_FALSE(db_->getAgent(id, got)) << "a removed file is made anew, without the table";
    ASSERT_TRUE(db_->createDB());
    EXPECT_TRUE(db_->getAllAgents().empty());
    ASSERT_TRUE(db_->add(a));
    // A new store object opens the path afresh, so finding one agent shows that the add above went
    // into the file now at the path and not into the unlinked one.
    EXPECT_EQ(1u, AgentsDB(path, "AGENTS_DATA", "AGENTS").getAllAgents().size());
}

TEST_F(AgentsStore, StoredTextsBeyondTheKindsLimitsAreLeftOut)
{
    ASSERT_TRUE(db_->createDB());
    // A telephone of 20 characters (limit 19) and an attribute the kind lacks.
    execSql("INSERT INTO AGENTS_DATA(AGENT_NAME,AGENT_TYPE,AGENT_TEL_NUM,TRANSFER_OPERATOR_NAME,PROVIDER_INN,PROVIDER_NAME) "
            "VALUES('A',4,'12345678901234567890','op','123456789012',NULL);");
    Agent a;
    // The first row of a new table has id 1. One unusable column does not refuse the agent: the
    // telephone and the transfer operator's name are dropped, the name and the INN still load.
    ASSERT_TRUE(db_->getAgent(1, a));
    EXPECT_EQ("A", a.get(Agent::ATTR_AGENT_NAME));
    EXPECT_FALSE(a.isExist(Agent::ATTR_AGENT_TEL_NUM));
    EXPECT_FALSE(a.isExist(Agent::ATTR_TRANSFER_OPERATOR_NAME));
    EXPECT_EQ("123456789012", a.get(Agent::ATTR_PROVIDER_INN));
}

TEST_F(AgentsStore, AvailableCountUsesTheMasksHighestKindAndMaskZeroOpensNothing)
{
    // This has to run before createDB(), since the absent file is the proof that nothing was
    // opened.
    EXPECT_EQ(0u, db_->getAvailable2ApplyAgentsCnt(0));
    EXPECT_NE(0, ::access(AgentsDB::defaultPath().c_str(), F_OK)) << "no file opened";

    ASSERT_TRUE(db_->createDB());
    // The paying agent is added twice so that counting agents gives another result than counting
    // kinds.
    for (Agent::AGENT_TYPE t : {Agent::BANK_PAYING_AGENT, Agent::BANK_PAYING_SUBAGENT, Agent::PAYING_AGENT,
                                Agent::PAYING_SUBAGENT, Agent::PAYING_AGENT}) {
        Agent a = agent(t, "n");
        ASSERT_TRUE(db_->add(a));
    }
    struct Case {
        uint8_t mask;
        uint32_t count;
    };
    // The count takes in the mask's highest kind and the kinds below it. Mask 4 gives 4: one agent
    // of each bank kind and two paying agents, where the masked kind alone would give 2. Mask 64
    // lies above the stored kinds and gives all 5. The cast prints the mask as a number, because a
    // uint8_t would be streamed as a character.
    for (const Case& c : {Case{4, 4}, Case{1, 1}, Case{8, 5}, Case{2 | 1, 2}, Case{64, 5}})
        EXPECT_EQ(c.count, db_->getAvailable2ApplyAgentsCnt(c.mask)) << int(c.mask);
    EXPECT_EQ(2u, db_->getAgentsByTypeCnt(Agent::PAYING_AGENT));
}

// The older table has neither an id nor a name column. Its rows are of kinds 1, 4 and 4, so a
// search for the first agent of kind 4 has two to choose from and must find the second row.
const char kOldTable[] =
    "CREATE TABLE AGENTS(AGENT_TYPE INTEGER,AGENT_TEL_NUM TEXT,BILLING_OPERATOR_TEL_NUM TEXT,PROVIDER_TEL_NUM TEXT,"
    "TRANSFER_OPERATOR_TEL_NUM TEXT,PAYING_AGENT_OPERATION TEXT,TRANSFER_OPERATOR_NAME TEXT,"
    "TRANSFER_OPERATOR_ADRESS TEXT,TRANSFER_OPERATOR_INN TEXT,PROVIDER_INN TEXT);"
    "INSERT INTO AGENTS VALUES(1,'+7111',NULL,'+7100',NULL,NULL,NULL,NULL,NULL,NULL);"
    "INSERT INTO AGENTS VALUES(4,'+7222',NULL,'+7200',NULL,NULL,NULL,NULL,NULL,'770000000001');"
    "INSERT INTO AGENTS VALUES(4,'+7333',NULL,'+7300',NULL,NULL,NULL,NULL,NULL,NULL);";

TEST_F(AgentsStore, MigrationWithoutTheOlderTableGivesFalse)
{
    ASSERT_TRUE(db_->createDB());
    // Starting from 5 shows that the output is written on failure too, as -1.
    int32_t now = 5;
    EXPECT_FALSE(db_->migrationAgents(4, now));
    EXPECT_EQ(-1, now);
    EXPECT_NE(std::string::npos, log().find("migrationAgents:: Exit, already new database, no table AGENTS!"));
}

TEST_F(AgentsStore, MigrationMovesTheOlderAgentsAtOnceOrNotAtAll)
{
    ASSERT_TRUE(db_->createDB());
    execSql(kOldTable);
    // The trigger aborts each insert into the new table, so the move fails after it has found the
    // older table and begun its work.
    execSql("CREATE TRIGGER refuse BEFORE INSERT ON AGENTS_DATA BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    int32_t now = 0;
    EXPECT_FALSE(db_->migrationAgents(4, now));
    EXPECT_EQ(-1, now);
    EXPECT_EQ((std::vector<std::string>{"AGENTS", "AGENTS_DATA"}), tables()) << "no TMP_AGENTS left behind";
    EXPECT_NE(std::string::npos, log().find("migrationAgents:: Error while migration AGENTS!"));

    // The same call is repeated with the obstacle gone, which works only if the failed run left
    // the older table whole.
    execSql("DROP TRIGGER refuse;");
    ASSERT_TRUE(db_->migrationAgents(4, now));
    // The old rows of kinds 1, 4 and 4 become ids 1, 2 and 3, so the first of kind 4 is id 2.
    EXPECT_EQ(2, now) << "the first moved agent of kind 4";
    EXPECT_EQ((std::vector<std::string>{"AGENTS_DATA"}), tables());
    const std::vector<Agent> all = db_->getAllAgents();
    ASSERT_EQ(3u, all.size());
    const char* const names[] = {"+7100", "+7200", "+7300"};
    // The size check above also keeps this index inside the three names.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(names[i], all[i].get(Agent::ATTR_AGENT_NAME)) << "named after the old supplier telephone";
        EXPECT_FALSE(all[i].isExist(Agent::ATTR_PROVIDER_NAME));
    }
    EXPECT_EQ("770000000001", all[1].get(Agent::ATTR_PROVIDER_INN));
    EXPECT_FALSE(db_->migrationAgents(4, now)) << "a second run finds no older table";
}

}  // namespace
