// Discounts in a real goodsDb.db under a test root: storing, listing and
// deleting them, the best automatic discount of a good on the register's
// local date, and the arithmetic of a discount on a position.
#include "goods_new.h"
#include "sqlite_rows.h"
#include "support/clock_guards.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks Goods_new's discounts on two levels: rows in a SQLite file made anew for each fixture
// test, and the static clcDiscount(), which works on a record in memory. discount() fills a record
// from its arguments; addLinked() stores it and ties it to a good through the remote id, in that
// order, because a link to an unknown id is refused. getBestAutoDiscount() chooses among these
// links. count() reads the tables past the object under test, which shows leftover rows that its
// own methods would not report.
Discount discount(const std::string& rem, int mode, int type, double value, int32_t start = 0, int32_t finish = 0,
                  const std::string& name = "d")
{
    Discount d;
    d.rem_id = rem;
    d.mode = mode;
    d.type = type;
    d.value = value;
    d.start_date = start;
    d.finish_date = finish;
    d.name = name;
    return d;
}

class Discounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        // A failed ASSERT in SetUp() makes the framework skip the test body, so no test runs on a
        // missing schema.
        ASSERT_EQ(goods_.makeGoodsDbReady(), 0);
    }
    std::string log() const { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    int64_t count(const std::string& table)
    {
        return SqliteScalar(root_.at("/Varno/goodsDb.db"), "SELECT COUNT(*) FROM " + table);
    }
    // A failed ASSERT leaves this helper but not the test that called it, so further expectations
    // may fail as a consequence.
    void addLinked(Discount d, const std::string& good = "good")
    {
        ASSERT_TRUE(goods_.addDiscount(d));
        ASSERT_TRUE(goods_.addDiscountGood(d.rem_id, good));
    }

    // Declared before goods_, so the root exists when the object is built and is removed after the
    // object is gone.
    TestRoot root_;
    Goods_new goods_;
};

TEST_F(Discounts, StoringListingAndDeleting)
{
    // Starts at -1 to prove that the count of 0 was really written; the method returns whether the
    // table is empty and puts the number of rows in n.
    int n = -1;
    EXPECT_TRUE(goods_.isDiscountsDbEmpty(n));
    EXPECT_EQ(n, 0);
    // The apostrophe in the name would end an SQL string literal if the text were pasted into the
    // statement unescaped.
    addLinked(discount("auto-1", DISCOUNT_AUTO, DISCOUNT_PERCENT, 10, 100, 200, "It's -10 %"), "g1");
    // A second link to the same discount, so that the delete further down has two rows to take
    // along.
    ASSERT_TRUE(goods_.addDiscountGood("auto-1", "g2"));
    Discount manual = discount("", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 50.5, 0, 0, "Hand");
    ASSERT_TRUE(goods_.addDiscount(manual));
    EXPECT_FALSE(goods_.addDiscountGood("nobody", "g1")) << "no discount of that remote id";
    EXPECT_FALSE(goods_.isDiscountsDbEmpty(n));
    EXPECT_EQ(n, 2);

    struct Case {
        DISCOUNT_MODE mode;
        std::vector<std::string> names;
    };
    const Case cases[] = {{DISCOUNT_MODE_ALL, {"It's -10 %", "Hand"}}, {DISCOUNT_MANUAL, {"Hand"}},
                          {DISCOUNT_AUTO, {"It's -10 %"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Starts with a stale entry: getDiscounts() has to replace the contents of the list, not
        // append to them.
        std::vector<Discount> list{discount("stale", 1, 1, 1)};
        ASSERT_TRUE(goods_.getDiscounts(list, c.mode));
        std::vector<std::string> names;
        for (const Discount& d : list)
            names.push_back(d.name);
        EXPECT_EQ(names, c.names);
    }
    std::vector<Discount> list;
    ASSERT_TRUE(goods_.getDiscounts(list, DISCOUNT_AUTO));
    ASSERT_EQ(list.size(), 1u);
    // The database assigns the identifier, so no fixed value is expected.
    EXPECT_GT(list[0].id, 0);
    EXPECT_EQ(list[0].rem_id, "auto-1");
    EXPECT_EQ(list[0].type, DISCOUNT_PERCENT);
    EXPECT_DOUBLE_EQ(list[0].value, 10.0);
    EXPECT_EQ(list[0].start_date, 100);
    EXPECT_EQ(list[0].finish_date, 200);

    // identifier 0 fails before the database; deleting takes the links along
    const int64_t before = count("DISCOUNTS");
    EXPECT_FALSE(goods_.delDiscount(0));
    // The manual discount above is stored with an empty remote id, so an empty argument that was
    // let through could match it.
    EXPECT_FALSE(goods_.delDiscount(std::string()));
    EXPECT_EQ(count("DISCOUNTS"), before);
    EXPECT_NE(log().find("bool Goods_new::delDiscount(int): DISCOUNT ID = 0"), std::string::npos);
    EXPECT_EQ(count("DISCOUNT_GOODS"), 2);
    EXPECT_TRUE(goods_.delDiscount(std::string("auto-1")));
    // Both links went with their discount; one left behind would tie a good to an identifier that
    // no longer exists.
    EXPECT_EQ(count("DISCOUNT_GOODS"), 0);
    ASSERT_TRUE(goods_.getDiscounts(list, DISCOUNT_MODE_ALL));
    ASSERT_EQ(list.size(), 1u);
    addLinked(discount("auto-2", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 5));
    ASSERT_TRUE(goods_.getDiscounts(list, DISCOUNT_AUTO));
    // The same cascade has to work when the discount is deleted by its number instead of its
    // remote id.
    EXPECT_TRUE(goods_.delDiscount(list[0].id));
    EXPECT_EQ(count("DISCOUNT_GOODS"), 0);
    EXPECT_TRUE(goods_.delDiscount(9999)) << "nothing to delete is no failure";
}

TEST_F(Discounts, TheBestAutomaticDiscountOnTheLocalDate)
{
    // In a POSIX zone string the sign counts westwards, so "UTC-3" lies east of Greenwich.
    ZoneGuard zone("UTC-3");                  // local time is three hours ahead
    const int32_t now = 1797633000;           // 2026-12-19 01:30 local, still the 18th in UTC
    // 5400 seconds are the hour and a half since local midnight.
    const int32_t todayStart = now - 5400;    // 00:00 local today
    const int32_t tomorrow = todayStart + 86400;
    ClockGuard clock(now);
    struct Case {
        const char* what;
        int32_t start;
        int32_t finish;
        bool applies;
    };
    // Whole local days are compared, not seconds. An end at 00:01 today still applies at 01:30,
    // and a start at 02:30 today applies already. Using the UTC date would shift every limit by a
    // day at this hour. A finish of 0 means no end.
    const Case cases[] = {
        {"ends today, before now", todayStart - 86400, todayStart + 60, true},
        {"ended yesterday", todayStart - 86400 * 3, todayStart - 60, false},
        {"starts later today", now + 3600, 0, true},
        {"starts tomorrow", tomorrow, 0, false},
        {"never ends", 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        addLinked(discount("d", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 25, c.start, c.finish, "x"));
        Discount best;
        uint64_t price = 400;
        // The call succeeds even when no discount applies; the answer lies in the type and the
        // identifier, which are then 0.
        ASSERT_TRUE(goods_.getBestAutoDiscount(best, "good", price));
        EXPECT_EQ(best.type, c.applies ? DISCOUNT_AMOUNT : 0);
        EXPECT_EQ(best.id > 0, c.applies);
        // Removed so that the next case has the table to itself.
        ASSERT_TRUE(goods_.delDiscount(std::string("d")));
    }
}

TEST_F(Discounts, TheLowestPriceWins)
{
    addLinked(discount("pct", DISCOUNT_AUTO, DISCOUNT_PERCENT, 10, 0, 0, "ten"));
    addLinked(discount("kop", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 50, 0, 0, "fifty"));
    // This one and the next take 300 off and would win at either price, 100 against 350 for
    // example, if the choice ignored the mode or the good.
    addLinked(discount("man", DISCOUNT_MANUAL, DISCOUNT_AMOUNT, 300, 0, 0, "manual"));
    addLinked(discount("other", DISCOUNT_AUTO, DISCOUNT_AMOUNT, 300, 0, 0, "other good"), "another");
    struct Case {
        uint64_t price;
        const char* name;
    };
    // 400: 360 against 350; 1000: 900 against 950
    const Case cases[] = {{400, "fifty"}, {1000, "ten"}};
    for (const Case& c : cases) {
        Discount best;
        uint64_t price = c.price;
        ASSERT_TRUE(goods_.getBestAutoDiscount(best, "good", price));
        EXPECT_EQ(best.name, c.name);
        EXPECT_EQ(best.mode, DISCOUNT_AUTO);
    }
    // A fixed price replaces the good's price, so 99 beats both 350 and 360.
    addLinked(discount("fix", DISCOUNT_AUTO, DISCOUNT_FIXED, 99, 0, 0, "fixed"));
    Discount best;
    uint64_t price = 400;
    ASSERT_TRUE(goods_.getBestAutoDiscount(best, "good", price));
    EXPECT_EQ(best.name, "fixed");
    EXPECT_EQ(best.rem_id, "fix");
    EXPECT_DOUBLE_EQ(best.value, 99.0);

    // no qualifying discount: the aggregate's row of NULLs, refused by clcDiscount
    Discount none;
    ASSERT_TRUE(goods_.getBestAutoDiscount(none, "nothing", price));
    EXPECT_EQ(none.id, 0);
    EXPECT_EQ(none.type, 0);
    // The name holds the text NULL, not an empty string, so an empty name is no test for a missing
    // discount.
    EXPECT_EQ(none.name, "NULL");
    // The type is 0, which names no kind of discount, so the calculation has nothing to apply and
    // returns false.
    Goods_new::CLC_DISCOUNT_DATA data{none, 400, 1.0, 400, 0.0};
    EXPECT_FALSE(Goods_new::clcDiscount(data));
}

// In every accepted row the count afterwards plus the free count equals the count before: 2 + 1
// for three pieces, 2.498 + 0.002 for 2.5. Code that changes one of the two has to change the
// other.
TEST(ClcDiscount, TheCasesOfADiscountOnAPosition)
{
    struct Case {
        const char* what;
        int type;
        double value;
        uint64_t unit;
        double count;
        uint64_t pos;
        bool ok;
        uint64_t unitAfter;
        double countAfter;
        uint64_t posAfter;
        double freeAfter;
    };
    // An amount is rounded first, so 149.99999 takes off 150 and leaves 850. For 1001 over three
    // pieces, one piece becomes free and two remain at 500, while the position keeps its exact
    // 1001. For 1000 the unit price is 333 and all three stay, though 3 * 333 is 999. A count of
    // 0.0004 is 0 in thousandths and is refused like 0.
    const Case cases[] = {
        {"amount above the price: free", 1, 2500, 1000, 2, 1999, true, 0, 1, 0, 1},
        {"amount a hair under 150", 1, 149.99999, 1000, 1, 1000, true, 850, 1, 850, 0},
        {"10 % of 999", 2, 10, 999, 1, 999, true, 899, 1, 899, 0},
        {"100 %: free", 2, 100, 500, 3, 1500, true, 0, 1, 0, 2},
        {"100 % of half a kilo: free, none given beyond it", 2, 100, 500, 0.5, 250, true, 0, 0.5, 0, 0},
        {"fixed above the price", 3, 1500, 1000, 1, 1000, true, 1500, 1, 1500, 0},
        {"1001 over 3", 3, 1001, 400, 3, 1200, true, 500, 2, 1001, 1},
        {"1000 over 3", 3, 1000, 400, 3, 1200, true, 333, 3, 1000, 0},
        {"1002 over 2.5", 3, 1002, 400, 2.5, 1000, true, 401, 2.498, 1002, 0.002},
        {"weight with its thousandths", 3, 1000, 0, 0.7, 700, true, 1428, 0.7, 1000, 0},
        {"-10 %: nothing off", 2, -10, 500, 1, 500, true, 500, 1, 500, 0},
        {"-1e30 %: nothing off", 2, -1e30, 500, 2, 1000, true, 500, 2, 1000, 0},
        {"fixed past any position's price", 3, 1e30, 400, 1, 400, false, 0, 0, 0, 0},
        {"type 0", 0, 10, 400, 1, 400, false, 0, 0, 0, 0},
        {"type 4", 4, 10, 400, 1, 400, false, 0, 0, 0, 0},
        {"count 0", 1, 10, 400, 0, 400, false, 0, 0, 0, 0},
        {"count below 0", 1, 10, 400, -1, 400, false, 0, 0, 0, 0},
        {"count that is 0 in thousandths", 3, 10, 400, 0.0004, 400, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Goods_new::CLC_DISCOUNT_DATA data;
        data.discount = discount("r", 2, c.type, c.value);
        data.unit_price = c.unit;
        data.count = c.count;
        data.pos_price = c.pos;
        // -7 is no possible result: a refusal has to leave it alone and a success has to overwrite
        // it.
        data.free_count = -7;
        EXPECT_EQ(Goods_new::clcDiscount(data), c.ok);
        if (!c.ok) {
            // A refusal may not leave the record half changed, so each number is compared with its
            // input.
            EXPECT_EQ(data.unit_price, c.unit);
            EXPECT_EQ(data.count, c.count);
            EXPECT_EQ(data.pos_price, c.pos);
            EXPECT_EQ(data.free_count, -7);
            continue;
        }
        EXPECT_EQ(data.unit_price, c.unitAfter);
        EXPECT_DOUBLE_EQ(data.count, c.countAfter);
        EXPECT_EQ(data.pos_price, c.posAfter);
        // 2.5 - 2.498 is not exactly 0.002 in binary floating point, hence the tolerance.
        EXPECT_NEAR(data.free_count, c.freeAfter, 1e-9);
        // The discount itself stays as given: the rounding of 149.99999 to 150 is not written
        // back.
        EXPECT_EQ(data.discount.value, c.value);
    }
}

}  // namespace
