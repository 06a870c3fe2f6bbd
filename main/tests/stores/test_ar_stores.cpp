// The benefit, route and tare stores on their SQLite files in a test root.
#include "ar_routes.h"
#include "ar_tares.h"
#include "privileges.h"

#include "log_root_test.h"
#include "toolrun/tool_runner.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

// A failure of stat for whatever reason counts as absent.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// What the sqlite3 tool prints for `sql` on the file.
std::string sqlite3Tool(const std::string& path, const std::string& sql)
{
    // The run's own result is not looked at. A failed run shows itself through output that does
    // not match what the test expects.
    std::string out;
    toolrun::CaptureTool({"sqlite3", path, sql}, out);
    return out;
}

// The route and tare stores are single instances, released around each test so that they open
// their files in that test's root. This happens after the base class has made the root and before
// it ends it.
class ArStores : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        AR::RoutesBase::releaseInstance();
        AR::ScaleTareBase::releaseInstance();
    }
    void TearDown() override
    {
        AR::RoutesBase::releaseInstance();
        AR::ScaleTareBase::releaseInstance();
        LogRootTest::TearDown();
    }
};

// The benefit store has no release: one test takes it through its whole life.
TEST_F(ArStores, BenefitsKeyOrderDeleteAndQuotes)
{
    const std::string file = root_.at(Privileges::_dB);
    ASSERT_FALSE(exists(file));
    Privileges* store = Privileges::instance();
    // A process that ran other tests first made the store on their root's
    // file: it is connected again, to this root.
    store->disconnect();
    ASSERT_TRUE(store->connect());
    store->update();
    EXPECT_EQ(store, Privileges::instance());
    EXPECT_EQ("CREATE TABLE IF NOT EXISTS \"Privileges\" (\"id\" INTEGER PRIMARY KEY, \"name\" TEXT, "
              "\"discount\" INTEGER);\n",
              sqlite3Tool(file, ".schema"));
    // The vector starts with one blank element, so finding it empty shows that selectAll() clears
    // what the caller had in it.
    std::vector<Privileges::Privilege> all{{}};
    store->selectAll(all);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(logged("Privileges::selectAll 0 Privileges found"));
    EXPECT_EQ(0, store->count());

    Privileges::Privilege p;
    // The id given here is not used: the table hands out the keys, and the three inserts below get
    // 1, 2 and 3.
    p.id = 7;
    p.name = "Пенсионер's";
    p.discount = -50;
    store->insert(p);
    p.name = "Студент";
    p.discount = 30;
    store->insert(p);
    p.name = "Школьник";
    store->insert(p);
    store->del(2);
    store->del(99);  // no such row: nothing changes
    // The record's own id chooses the row to rewrite, so row 3 gets a new name and discount, and
    // row 1 goes from -50 to 60.
    Privileges::Privilege rewritten{3, "Школьник \"А\"", 25};
    store->update(rewritten);
    rewritten = {1, "Пенсионер's", 60};
    store->update(rewritten);
    // The key column is an INTEGER PRIMARY KEY without AUTOINCREMENT, so SQLite takes the largest
    // present key plus one: 3 gives 4, and the gap left by row 2 is not filled.
    store->insert(p);

    store->selectAll(all);
    ASSERT_EQ(3u, all.size());
    const uint64_t keys[] = {1, 3, 4};
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(keys[i], all[i].id);
    EXPECT_EQ("Пенсионер's", all[0].name);
    EXPECT_EQ(60, all[0].discount);
    EXPECT_EQ("Школьник \"А\"", all[1].name);
    EXPECT_EQ(3, store->count());
    // The tool is a separate process with its own connection, so this shows what is in the file
    // and not what the store object remembers.
    EXPECT_EQ("1|Пенсионер's|60\n3|Школьник \"А\"|25\n4|Школьник|30\n",
              sqlite3Tool(file, "select * from Privileges order by id;"));
    EXPECT_EQ(25, store->select(3).discount);
    EXPECT_EQ(3u, store->select(3).id);
    EXPECT_THROW(store->select(2), ActiveRecord::ActiveRecordException);
    // A discount that is not a number fails on its read.
    sqlite3Tool(file, "update Privileges set discount = 'x' where id = 4;");
    // SQLite keeps 'x' as text even in an INTEGER column, since it cannot be turned into a number,
    // and the read then finds a string where it asks for an integer.
    EXPECT_THROW(store->select(4), boost::bad_get);
}

TEST_F(ArStores, FirstUseCreatesFileAndTable)
{
    // The store is reached through a function so that instance() runs only after the loop has
    // checked that the file is absent. Each function starts with two blank elements and returns
    // the size left after the read, so 0 also proves the vector was cleared.
    struct Case {
        const std::string& board;
        const char* table;
        std::function<size_t()> selectAll;
        const char* logLine;
    };
    const Case cases[] = {
        {AR::RoutesBase::_dB, "Routes",
         [] {
             std::vector<AR::RoutesBase::Route> v(2);
             AR::RoutesBase::instance()->selectAll(v);
             return v.size();
         },
         "RoutesBase::selectAll 0 routes found"},
        {AR::ScaleTareBase::_dB, "Tares",
         [] {
             std::vector<AR::ScaleTareBase::Tare> v(2);
             AR::ScaleTareBase::instance()->selectAll(v);
             return v.size();
         },
         "ScaleTareBase::selectAll 0 tares found"},
    };
    for (const Case& c : cases) {
        const std::string file = root_.at(c.board);
        ASSERT_FALSE(exists(file)) << c.table;
        EXPECT_EQ(0u, c.selectAll()) << c.table;
        // The whole output is compared, so a second table in the file would fail the test.
        EXPECT_EQ(std::string(c.table) + "\n", sqlite3Tool(file, ".tables")) << c.table;
        EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
    EXPECT_NE(std::string::npos, sqlite3Tool(root_.at(AR::RoutesBase::_dB), ".schema")
                                     .find("\"plateNumber\" TEXT, \"tailNumber\" INTEGER, \"startZone\" INTEGER"));
}

TEST_F(ArStores, VehicleTypeNames)
{
    // 0 and 4 lie just outside the known kinds 1 to 3, and 255 is the largest value the field can
    // hold. They all give the name for an unknown vehicle.
    const std::pair<int, const char*> cases[] = {
        {1, "Автобус"}, {2, "Трамвай"}, {3, "Троллейбус"}, {0, "Неизвестное ТС"}, {4, "Неизвестное ТС"},
        {255, "Неизвестное ТС"},
    };
    for (const auto& c : cases) {
        AR::RoutesBase::Route r;
        r.vehicleType = static_cast<uint8_t>(c.first);
        EXPECT_EQ(c.second, r.getVechicleType()) << c.first;
    }
    // A new route already has vehicle type 1, a known kind, while its other fields checked here
    // are zero or empty.
    AR::RoutesBase::Route fresh;
    EXPECT_EQ(1, fresh.vehicleType);
    EXPECT_EQ(0, fresh.routeId);
    EXPECT_TRUE(fresh.plateNumber.empty());
}

TEST_F(ArStores, RouteRewriteAndReset)
{
    AR::RoutesBase* store = AR::RoutesBase::instance();
    AR::RoutesBase::Route r;
    r.routeId = 12;
    // Nine billion does not fit in 32 bits, so the driver's id has to be kept as a 64-bit number
    // on the way in and out.
    r.driverId = 9000000000LL;
    r.plateNumber = "А'123'ВС";
    r.startZone = -1;
    store->insert(r);
    // This blank record becomes row 2 and is there to be deleted below.
    store->insert(AR::RoutesBase::Route());
    r.vehicleType = 2;
    r.tailNumber = 77;
    // A route's key is passed beside the record, whereas the benefit and tare stores take it from
    // the record's id.
    store->update(1, r);
    AR::RoutesBase::Route back = store->select(1);
    EXPECT_EQ(2, back.vehicleType);
    EXPECT_EQ("Трамвай", back.getVechicleType());
    EXPECT_EQ(9000000000LL, back.driverId);
    EXPECT_EQ("А'123'ВС", back.plateNumber);
    EXPECT_EQ(77, back.tailNumber);
    EXPECT_EQ(-1, back.startZone);
    store->del(2);
    EXPECT_THROW(store->select(2), ActiveRecord::ActiveRecordException);

    const std::string file = root_.at(AR::RoutesBase::_dB);
    // reset() removes the file but keeps the instance. Until it is released, the store reads as
    // empty, insert() and del() pass without effect, and no file appears.
    EXPECT_EQ(0, store->reset());
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(store, AR::RoutesBase::instance());
    std::vector<AR::RoutesBase::Route> all(1);
    store->selectAll(all);
    EXPECT_TRUE(all.empty());
    store->insert(r);
    store->del(1);
    // The record handed to insert() had vehicle type 2, so the 1 here is the default of a new
    // Route and not a stored row.
    EXPECT_EQ(1, store->select(1).vehicleType);  // the new record: no connection
    EXPECT_FALSE(exists(file));
    // disconnect() still reports success with the connection already gone, but update() without
    // arguments needs one and throws.
    EXPECT_TRUE(store->disconnect());
    EXPECT_THROW(store->update(), ActiveRecord::ActiveRecordException);
    // A second reset finds no file.
    EXPECT_EQ(-1, store->reset());
    // Released, the next instance makes a fresh file.
    AR::RoutesBase::releaseInstance();
    AR::RoutesBase::instance()->selectAll(all);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(exists(file));
}

TEST_F(ArStores, TaresFollowTheirKeys)
{
    AR::ScaleTareBase* store = AR::ScaleTareBase::instance();
    for (const char* name : {"Ящик", "Лоток 'малый'", "Поддон"}) {
        AR::ScaleTareBase::Tare t;
        // Each tare asks for id 42 and the store ignores it: the rows get keys 1, 2 and 3 in the
        // order of insertion.
        t.id = 42;
        t.name = name;
        t.weight = 150;
        store->insert(t);
    }
    store->update({1, "Ящик большой", 900});
    store->del(2);
    std::vector<AR::ScaleTareBase::Tare> all;
    store->selectAll(all);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1u, all[0].id);
    EXPECT_EQ("Ящик большой", all[0].name);
    EXPECT_EQ(900, all[0].weight);
    EXPECT_EQ(3u, all[1].id);
    EXPECT_EQ("Поддон", store->select(3).name);
    EXPECT_THROW(store->select(2), ActiveRecord::ActiveRecordException);
    EXPECT_EQ(0, store->reset());
    // Key 3 held a tare before the reset. With the file gone select() returns a blank record with
    // id 0, while on the connected store above a missing key threw.
    EXPECT_EQ(0u, store->select(3).id);
    EXPECT_FALSE(exists(root_.at(AR::ScaleTareBase::_dB)));
}

TEST(ArStoreOpening, MissingDirectoryThrowsAndTheNextCallTriesAgain)
{
    TestRoot root;  // no /Varno
    AR::RoutesBase::releaseInstance();
    AR::ScaleTareBase::releaseInstance();
    // The calls are wrapped in functions so that they run inside the try block below and not while
    // this table is built.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { AR::RoutesBase::instance(); }, "Ошибка соединения с БД ТС-маршрут-кондуктор"},
        {[] { AR::ScaleTareBase::instance(); }, "Ошибка соединения с БД тар пользователей"},
    };
    for (const auto& c : cases) {
        try {
            c.first();
            ADD_FAILURE() << "no exception for " << c.second;
        } catch (const ActiveRecord::ActiveRecordException& e) {
            EXPECT_STREQ(c.second, e.what());
            EXPECT_GT(e.line(), 0);
        }
    }
    root.mkdirs("/Varno");
    // A failed open must leave no half-made instance, or the next call would return it. Here the
    // same calls succeed as soon as the directory exists.
    EXPECT_NE(nullptr, AR::RoutesBase::instance());
    EXPECT_NE(nullptr, AR::ScaleTareBase::instance());
    AR::RoutesBase::releaseInstance();
    AR::ScaleTareBase::releaseInstance();
}

TEST(ArStoreOpening, TwoThreadsGetOneStore)
{
    TestRoot root;
    root.mkdirs("/Varno");
    // Both threads must find no instance, otherwise they would just read an existing one and the
    // creation would not be contested.
    AR::ScaleTareBase::releaseInstance();
    // Each thread writes only its own element, so no lock is needed, and both are joined before
    // the two pointers are compared.
    AR::ScaleTareBase* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = AR::ScaleTareBase::instance(); });
    std::thread b([&] { seen[1] = AR::ScaleTareBase::instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    AR::ScaleTareBase::releaseInstance();
}

}  // namespace
