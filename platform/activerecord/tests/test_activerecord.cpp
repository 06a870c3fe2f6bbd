// The object-relational layer against a real SQLite file.
#include "activerecord/activerecord.h"

#include "testsupport/testroot.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <sqlite3.h>

using ActiveRecord::INTEGER;
using ActiveRecord::TEXT;

namespace {

// Runs a small two-column model through the object-relational layer on a real SQLite file,
// checking inserts, typed reads, rewrites, ordering, schema upkeep and failures. Before each
// fixture test the database is opened, the model bound to that connection and the schema brought
// up to date, in that order. The tests then save rows through the model and read them back by key
// or query, and the literal ids they expect rest on starting with an empty table.
class Item : public ActiveRecord::Base<Item> {
public:
    using Base::Base;
    static ActiveRecord::Table table(ActiveRecord::Connection* connection)
    {
        return ActiveRecord::Table(connection, "Items", {{"name", TEXT}, {"weight", INTEGER}});
    }
};

class ActiveRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Item::class_name = "Item";
        path_ = root_.at("/item.sqlite3");
        connection_.connect({{"adapter", "sqlite"}, {"database", path_}});
        // A failed open only leaves connected() false, so the assertion stops the set-up before
        // the model is bound to a dead connection.
        ASSERT_TRUE(connection_.connected());
        Item::setup(&connection_);
        connection_.update_database();
    }
    // The item is built without a key, so save() inserts and id() then gives the key the database
    // chose.
    int64_t add(const std::string& name, int64_t weight)
    {
        Item item;
        item.set("name", name);
        item.set("weight", weight);
        item.save();
        return item.id();
    }
    // Members are destroyed in reverse order, so the connection goes before the root that holds
    // its file.
    TestRoot root_;
    std::string path_;
    ActiveRecord::Sqlite3Connection connection_;
};

TEST_F(ActiveRecordTest, InsertGivesTheDatabaseKeysAndTypedReads)
{
    EXPECT_EQ(1, add("it's \"quoted\"; drop table Items;--", -5));
    EXPECT_EQ(2, add("", 0));
    Item first(1);
    EXPECT_EQ("it's \"quoted\"; drop table Items;--", first.text("name"));
    EXPECT_EQ(-5, first.integer("weight"));
    EXPECT_THROW(first.integer("name"), boost::bad_get);
    EXPECT_THROW(first.text("weight"), boost::bad_get);
    EXPECT_THROW(first["nope"], ActiveRecord::ActiveRecordException);
    // The int assignment stores the value extended to 64 bits.
    first.set("weight", -7);
    // Saving an item that was built from a key rewrites its row: the count below stays 2.
    first.save();
    // A new object is read here, so the check sees the stored value and not the one held by first.
    EXPECT_EQ(-7, Item(1).integer("weight"));
    EXPECT_EQ(2u, ActiveRecord::Query<Item>().order("id asc").all().size());
}

TEST_F(ActiveRecordTest, KeyWithoutRowThrowsOnFirstAccess)
{
    Item missing(42);  // nothing read yet
    try {
        missing.text("name");
        FAIL() << "no exception";
    } catch (const ActiveRecord::ActiveRecordException& e) {
        EXPECT_EQ(e.message(), e.what());
        EXPECT_NE(std::string::npos, e.file().find("activerecord.cpp"));
        EXPECT_GT(e.line(), 0);
    }
}

TEST_F(ActiveRecordTest, QueryOrdersByKeyAfterMixedRewritesAndDeletes)
{
    for (const char* name : {"a", "b", "c", "d"})
        add(name, 1);
    Item third(3);
    third.set("name", "C");
    third.save();
    Item first(1);
    first.set("weight", 9);
    first.save();
    connection_.execute("delete from Items where id = ?;", {int64_t(2)});
    // No row has this key; deleting nothing must not throw.
    connection_.execute("delete from Items where id = ?;", {int64_t(77)});
    std::vector<Item> asc = ActiveRecord::Query<Item>().order("id asc").all();
    // Four inserts less key 2 leave 1, 3 and 4. The size is asserted because the lines below index
    // the vector.
    ASSERT_EQ(3u, asc.size());
    EXPECT_EQ(1, asc[0].id());
    EXPECT_EQ(9, asc[0].integer("weight"));
    EXPECT_EQ(3, asc[1].id());
    EXPECT_EQ("C", asc[1].text("name"));
    EXPECT_EQ(4, asc[2].id());
    EXPECT_EQ(4, ActiveRecord::Query<Item>().order("id desc").all().front().id());
}

TEST_F(ActiveRecordTest, OrderClauseTakesOnlyAColumnAndADirection)
{
    // In turn: a second statement, an unknown column, an unknown direction, and two columns.
    for (const char* bad : {"id; drop table Items", "nope asc", "id sideways", "name asc, id"})
        EXPECT_THROW(ActiveRecord::Query<Item>().order(bad).all(), ActiveRecord::ActiveRecordException) << bad;
    EXPECT_NO_THROW(ActiveRecord::Query<Item>().order("weight DESC").all());
}

TEST_F(ActiveRecordTest, SchemaUpkeepKeepsRowsAndBadSqlThrows)
{
    add("kept", 3);
    // SetUp has already run this once; the repeat must leave the row in place.
    connection_.update_database();
    EXPECT_EQ("kept", Item(1).text("name"));
    EXPECT_THROW(connection_.execute("delete from Nowhere where id = ?;", {int64_t(1)}),
                 ActiveRecord::ActiveRecordException);
    // The placeholder gets no value here, which must throw and not delete by an unbound key.
    EXPECT_THROW(connection_.execute("delete from Items where id = ?;"), ActiveRecord::ActiveRecordException);
}

TEST(ActiveRecordConnection, OpensOnlyInAnExistingDirectory)
{
    TestRoot root;
    ActiveRecord::Sqlite3Connection connection;
    connection.connect({{"adapter", "sqlite"}, {"database", root.at("/missing/x.sqlite3")}});
    EXPECT_FALSE(connection.connected());
    EXPECT_THROW(connection.execute("select 1;"), ActiveRecord::ActiveRecordException);
    // An unknown adapter throws from connect itself, unlike the failed open above.
    EXPECT_THROW(connection.connect({{"adapter", "mysql"}, {"database", root.at("/x")}}),
                 ActiveRecord::ActiveRecordException);
    connection.connect({{"adapter", "sqlite"}, {"database", root.at("/x.sqlite3")}});
    EXPECT_TRUE(connection.connected());
    connection.disconnect();
    EXPECT_FALSE(connection.connected());
}

}  // namespace
