// The menu's start-up of the counters store runs the store's own sequence,
// and gives what the store's start-up gives: the legacy counters.bin moved
// into a new table once.
#include "counters.h"
#include "sqlite_rows.h"
#include "test_menu_fixture.h"

#include <unistd.h>

#include <string>

namespace {

// Counts the runs of the store's start-up sequence.
class CountedCounters : public Counters {
public:
    int prepareStore() override
    {
        ++runs;
        return Counters::prepareStore();
    }
    int runs = 0;
};

// 256 bytes: 32 counters of 8 bytes, little-endian, each its own value.
std::string legacyFile()
{
    std::string file;
    for (int p = 0; p < 32; ++p) {
        const uint64_t v = 9100 + static_cast<uint64_t>(p);
        for (int b = 0; b < 8; ++b)
            file += static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return file;
}

class CountersStartUp : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        ::unlink(legacy().c_str());
    }
    void TearDown() override
    {
        ::unlink(legacy().c_str());
        MenuTest::TearDown();
    }
    static std::string legacy() { return LcdRoot().at("/Varno/counters.bin"); }
    static bool legacyExists() { return ::access(legacy().c_str(), F_OK) == 0; }
    static std::string row() { return SqliteRows(Counters::dbPath(), "SELECT * FROM COUNTERS;"); }
};

TEST_F(CountersStartUp, TheMenuRunsTheStoresSequenceAndMigratesTheLegacyFileOnce)
{
    // What the store's own start-up makes of the legacy file.
    LcdRoot().writeFile("/Varno/counters.bin", legacyFile());
    {
        Counters store;
        ASSERT_EQ(0, store.startUp());
        EXPECT_EQ(9100, store.get(CASH_ON_TOP));
    }
    const std::string expected = row();
    ASSERT_FALSE(legacyExists());
    ASSERT_EQ(0, ::unlink(Counters::dbPath().c_str()));

    LcdRoot().writeFile("/Varno/counters.bin", legacyFile());
    Menu& m = make();
    auto counted = std::make_shared<CountedCounters>();
    m.counters = counted;
    m.startupCountersStore();
    EXPECT_EQ(1, counted->runs);
    EXPECT_FALSE(legacyExists());
    EXPECT_EQ(expected, row());

    // The next start finds the table: a legacy file appearing again stays unread.
    LcdRoot().writeFile("/Varno/counters.bin", std::string(256, '\x01'));
    m.startupCountersStore();
    EXPECT_EQ(2, counted->runs);
    EXPECT_TRUE(legacyExists());
    EXPECT_EQ(expected, row());
}

}  // namespace
