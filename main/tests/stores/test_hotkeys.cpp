// The hot-key table: key number bounds, adding, looking up, listing and
// deleting, texts with quotes and NULL, and persistence across a new object.
#include "hotkeys.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// Members are built in order and destroyed in reverse, so the test root exists before the store
// and outlives it.
class Hotkeys : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/Varno"); }
    TestRoot root_;
    sqlWrapper db_;
};

TEST_F(Hotkeys, MissingTableAndEmptyTable)
{
    // A size of -1 means there is no table and 0 means a table without rows, so callers can tell
    // the two apart. Creating it a second time fails.
    EXPECT_EQ(db_.sizeHotkeyDb(), -1);
    EXPECT_EQ(db_.hotkeyDbState(), DbState::MISSING);
    ASSERT_EQ(db_.createHotkeyDb(), 0);
    EXPECT_EQ(db_.createHotkeyDb(), -1);
    EXPECT_EQ(db_.sizeHotkeyDb(), 0);
    EXPECT_EQ(db_.hotkeyDbState(), DbState::EMPTY);
}

TEST_F(Hotkeys, KeyNumberBounds)
{
    ASSERT_EQ(db_.createHotkeyDb(), 0);
    struct Case {
        int key;
        int result;
    };
    // Keys 0 to 39 are accepted, and add, find and delete share the same bounds. Accepted keys are
    // deleted in the same turn, hence the size of 0 at the end.
    const Case cases[] = {{0, 0}, {39, 0}, {40, -1}, {-1, -1}, {1000, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(db_.addHotkey(c.key, "Act", "d"), c.result) << c.key;
        EXPECT_EQ(db_.findHotkey(c.key), c.result) << c.key;
        EXPECT_EQ(db_.deleteHotkey(c.key), c.result) << c.key;
    }
    EXPECT_EQ(db_.sizeHotkeyDb(), 0);
}

TEST_F(Hotkeys, AddFindListDeleteAndReopen)
{
    ASSERT_EQ(db_.createHotkeyDb(), 0);
    ASSERT_EQ(db_.addHotkey(5, "PositionByBarcode", "4600000000001"), 0);
    EXPECT_EQ(db_.addHotkey(5, "Other", "x"), -1);  // one row per key
    // An apostrophe in text pasted into SQL would end the literal early, so these strings must
    // come back unchanged below.
    ASSERT_EQ(db_.addHotkey(7, "It's", "say \"hi\"; DROP TABLE HOTKEY;"), 0);
    EXPECT_EQ(db_.findHotkey(6), -1);

    // A second object holds nothing from db_ in memory, so what it finds must come from the file.
    sqlWrapper reopened;
    EXPECT_EQ(reopened.hotkeyDbState(), DbState::OK);
    EXPECT_EQ(reopened.sizeHotkeyDb(), 2);
    ASSERT_EQ(reopened.findHotkey(7), 0);
    ASSERT_EQ(reopened.hotkeyNumKeys.size(), 1u);
    EXPECT_EQ(reopened.hotkeyNumKeys[0], 7);
    EXPECT_EQ(reopened.hotkeyActions[0], "It's");
    EXPECT_EQ(reopened.hotkeyData[0], "say \"hi\"; DROP TABLE HOTKEY;");

    // The listing replaces the result of the earlier find: 5, 7 and not 7, 5, 7.
    ASSERT_TRUE(reopened.getAllHotkeysFromDB());
    EXPECT_EQ(reopened.hotkeyNumKeys, (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(reopened.hotkeyActions, (std::vector<std::string>{"PositionByBarcode", "It's"}));

    EXPECT_EQ(reopened.deleteHotkey(5), 0);
    EXPECT_EQ(reopened.deleteHotkey(5), 0);  // no row: still fine
    EXPECT_EQ(reopened.sizeHotkeyDb(), 1);
}

TEST_F(Hotkeys, NullDataIsListedAsNULL)
{
    ASSERT_EQ(db_.createHotkeyDb(), 0);
    sqlite3* h = nullptr;
    // The row goes in over a separate connection because addHotkey is given text, not an SQL NULL.
    ASSERT_EQ(sqlite3_open(sqlWrapper::hotkeyDbPath().c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "INSERT INTO HOTKEY VALUES(3, 'A', NULL);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    ASSERT_TRUE(db_.getAllHotkeysFromDB());
    ASSERT_EQ(db_.hotkeyData.size(), 1u);
    EXPECT_EQ(db_.hotkeyData[0], "NULL");
}

}  // namespace
