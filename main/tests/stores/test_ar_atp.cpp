// The ticket counter row on its SQLite file in a test root.
#include "ar_atp.h"

#include "log_root_test.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using AR::ATPbase;

// ATPbase is one instance for the whole process, while each test has a root of its own. The
// fixture releases the instance at both ends, so that each test opens the file in its own root and
// leaves no open store to the next one.
class AtpRow : public LogRootTest {
protected:
    void SetUp() override
    {
        // The root is made first; then an instance left by an earlier test is dropped, so that the
        // next instance() call opens the file here.
        LogRootTest::SetUp();
        ATPbase::releaseInstance();
    }
    void TearDown() override
    {
        // The reverse order of SetUp(): the store lets go of its file before the base class ends
        // the root.
        ATPbase::releaseInstance();
        LogRootTest::TearDown();
    }
    // The whole row as DRIVER_ID|TICKET_NUMBER|TICKETS_AMOUNT|TICKETS_SUM|TRANSPORT_TYPE.
    static std::string row()
    {
        // The instance is fetched on each call and not kept, so row() also works right after a
        // release, when this call makes a new one.
        ATPbase* atp = ATPbase::instance();
        return atp->get<std::string>(ATPbase::DRIVER_ID) + "|" +
               std::to_string(atp->get<int64_t>(ATPbase::TICKET_NUMBER)) + "|" +
               std::to_string(atp->get<int64_t>(ATPbase::TICKETS_AMOUNT)) + "|" +
               std::to_string(atp->get<int64_t>(ATPbase::TICKETS_SUM)) + "|" +
               atp->get<std::string>(ATPbase::TRANSPORT_TYPE);
    }
    static void fill()
    {
        ATPbase* atp = ATPbase::instance();
        atp->set(ATPbase::DRIVER_ID, std::string("42"));
        atp->set(ATPbase::TICKET_NUMBER, int64_t(17));
        // A plain int is accepted here as well, and row() reads it back as int64_t like the other
        // numbers.
        atp->set(ATPbase::TICKETS_AMOUNT, 3);
        atp->set(ATPbase::TICKETS_SUM, int64_t(13500));
        atp->set(ATPbase::TRANSPORT_TYPE, std::string("Автобус 'городской'"));
    }
};

TEST_F(AtpRow, FirstInstanceCreatesTheRowOnce)
{
    const std::string created = "1|1|0|0|Тип транспортного средства";
    EXPECT_EQ(created, row());
    EXPECT_EQ(1, ATPbase::instance()->size());
    fill();
    // A later start finds the row and adds nothing.
    ATPbase::releaseInstance();
    EXPECT_EQ("42|17|3|13500|Автобус 'городской'", row());
    EXPECT_EQ(1, ATPbase::instance()->size());
    // Calling create() with the row in place reports success and adds no second row.
    EXPECT_TRUE(ATPbase::instance()->create());
    EXPECT_EQ(1, ATPbase::instance()->size());
    // Reset and release: the next instance starts from the created row.
    EXPECT_EQ(0, ATPbase::instance()->reset());
    // A failing stat shows that reset() removed the file itself and did not just empty the table.
    struct stat st;
    EXPECT_NE(0, ::stat(root_.at(ATPbase::_dB).c_str(), &st));
    ATPbase::releaseInstance();
    EXPECT_EQ(created, row());
}

TEST_F(AtpRow, ClearingKeepsWhatItShould)
{
    fill();
    // clearShift() zeroes only the amount and the sum: 42|17|3|13500 becomes 42|17|0|0. clear()
    // further down also sets the driver to "0" and empties the transport type. The ticket number
    // 17 survives both.
    ATPbase::instance()->clearShift();
    EXPECT_EQ("42|17|0|0|Автобус 'городской'", row());
    fill();
    ATPbase::instance()->clear();
    EXPECT_EQ("0|17|0|0|", row());
}

TEST_F(AtpRow, FieldsOutOfRangeAndTypes)
{
    ATPbase* atp = ATPbase::instance();
    // Valid ids run from 1 to 5, so 0 and 6 are the nearest ones outside. Asking for their names
    // gives an empty text and a log line, while get() and set() throw for them.
    const std::pair<ATPbase::FIELD_ID, const char*> names[] = {
        {ATPbase::DRIVER_ID, "DRIVER_ID"},           {ATPbase::TICKET_NUMBER, "TICKET_NUMBER"},
        {ATPbase::TICKETS_AMOUNT, "TICKETS_AMOUNT"}, {ATPbase::TICKETS_SUM, "TICKETS_SUM"},
        {ATPbase::TRANSPORT_TYPE, "TRANSPORT_TYPE"}, {static_cast<ATPbase::FIELD_ID>(0), ""},
        {static_cast<ATPbase::FIELD_ID>(6), ""},
    };
    for (const auto& n : names)
        EXPECT_EQ(n.second, atp->field(n.first)) << n.first;
    EXPECT_TRUE(logged("field Ops!"));
    for (int64_t bad : {0, 6}) {
        const auto id = static_cast<ATPbase::FIELD_ID>(bad);
        EXPECT_THROW(atp->get<std::string>(id), std::out_of_range);
        EXPECT_THROW(atp->get<int64_t>(id), std::out_of_range);
        EXPECT_THROW(atp->set(id, 1), std::out_of_range);
        EXPECT_THROW(atp->set(id, std::string("x")), std::out_of_range);
    }
    // A value must be read as the type it is held in: the ticket number is an integer, and asking
    // for it as a string is refused instead of converted.
    try {
        atp->get<std::string>(ATPbase::TICKET_NUMBER);
        ADD_FAILURE() << "no bad_get";
    } catch (const boost::bad_get& e) {
        EXPECT_STREQ("boost::bad_get: failed value get using boost::get", e.what());
    }
    EXPECT_THROW(atp->get<int64_t>(ATPbase::TRANSPORT_TYPE), boost::bad_get);
    atp->set(ATPbase::TICKETS_SUM, -5);
    EXPECT_EQ(-5, atp->get<int64_t>(ATPbase::TICKETS_SUM));
    // This is below the 32-bit minimum of -2147483648, so it comes back whole only if 64 bits are
    // kept all the way.
    atp->set(ATPbase::TICKETS_SUM, int64_t(-9000000000LL));
    EXPECT_EQ(-9000000000LL, atp->get<int64_t>(ATPbase::TICKETS_SUM));
}

TEST_F(AtpRow, AfterResetTheRowIsUnreachable)
{
    // The pointer stays usable after reset(), because the object is not released; what it has lost
    // is its row, so reads and writes throw.
    ATPbase* atp = ATPbase::instance();
    EXPECT_EQ(0, atp->reset());
    EXPECT_THROW(atp->get<int64_t>(ATPbase::TICKET_NUMBER), ActiveRecord::ActiveRecordException);
    EXPECT_THROW(atp->set(ATPbase::TICKET_NUMBER, 2), ActiveRecord::ActiveRecordException);
    EXPECT_THROW(atp->update(), ActiveRecord::ActiveRecordException);
    EXPECT_TRUE(logged("update Ops!"));
}

TEST(AtpRowOpening, MissingDirectoryThrows)
{
    TestRoot root;
    // Without the release, an instance left by an earlier test would be returned and nothing would
    // be opened.
    ATPbase::releaseInstance();
    try {
        ATPbase::instance();
        ADD_FAILURE() << "no exception";
    } catch (const ActiveRecord::ActiveRecordException& e) {
        EXPECT_STREQ("Ошибка соединения с БД АТП", e.what());
    }
    // The failed attempt left no instance behind, so once the directory exists the same call opens
    // the file and makes the first row.
    root.mkdirs("/Varno");
    EXPECT_EQ(1, ATPbase::instance()->get<int64_t>(ATPbase::TICKET_NUMBER));
    ATPbase::releaseInstance();
}

}  // namespace
