// Discounts of the goods catalogue: manual ones entered at the register,
// automatic ones from the cloud with the goods they apply to, the choice of
// the best automatic discount and its arithmetic on a position.
#include "goods_new.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <cmath>
#include <cstdlib>

namespace {

// Stores, deletes and reads the catalogue's discounts through SQL, picks the automatic discount
// that makes a good cheapest, and works a discount into a position's price and count. The database
// methods share the members query and goodsDbString, so each takes goodsBaseMutex before filling
// query and holds it until the result has been read. A result arrives as a flat list of strings,
// two per column with the value second, which is why values are read at odd indexes. clcDiscount()
// uses no database and works only on the data passed to it.
int32_t toInt(const std::string& s) { return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10)); }
double toReal(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// A discount value as whole kopecks: a hair under a kopeck still counts.
uint64_t kopecks(double v) { return !(v > 0.0) ? 0 : static_cast<uint64_t>(v + 0.1); }

// The largest fixed price whose thousandths still fit the unit price search.
constexpr double kMaxFixedPrice = 1.8e16;

}  // namespace

bool Goods_new::addDiscount(Discount& d)
{
    static const char* const fn = "bool Goods_new::addDiscount(Discount&)";
    logINFO_c(0, "DISCOUNT ADD ...");
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logINFO_c(0, "%s: DISCOUNT ID = %d ", fn, d.id);
    // The order of the binds must follow the column list. rem_id is bound twice, once as plain
    // text and once for HASH(?), because deletion and the linking of goods find a discount by the
    // hash.
    query = {{"INSERT INTO DISCOUNTS(NAME, TYPE, VALUE, REM_ID, HASH_REM_ID, MODE, START_ON_DATE, FINISH_ON_DATE) "
              "VALUES(?, ?, ?, ?, HASH(?), ?, ?, ?);",
              {d.name, std::to_string(d.type), Convert::double2str(d.value, 6), d.rem_id, d.rem_id,
               std::to_string(d.mode), std::to_string(d.start_date), std::to_string(d.finish_date)}}};
    logINFO_c(0, "%s: Query: %s", fn, query[0].sql.c_str());
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s: DISCAOUNT ADD FAILED!!!", fn);
        return false;
    }
    logINFO_c(0, "%s: DISCOUNT ADD SUCCESS!", fn);
    return true;
}

bool Goods_new::addDiscountGood(const std::string& discountRemId, const std::string& goodRemId)
{
    static const char* const fn = "bool Goods_new::addDiscountGood(const string&, const string&)";
    logINFO_c(0, "%s DISCOUNT GOOD ADD ...", fn);
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logINFO_c(0, "%s DISC_REM_ID = %s HASH REM ID = %s", fn, discountRemId.c_str(), goodRemId.c_str());
    // The discount has to be stored before its goods: the subselect finds its ID by hash and gives
    // NULL when there is no such discount. The good is linked by the hash of its rem_id, so no
    // good's ID is looked up here.
    query = {{"INSERT INTO DISCOUNT_GOODS(DISCOUNT_ID, HASH_GOOD_REM_ID) VALUES("
              "(SELECT ID FROM DISCOUNTS WHERE HASH_REM_ID = HASH(?) LIMIT 1), HASH(?));",
              {discountRemId, goodRemId}}};
    logINFO_c(0, "%s: Query: %s", fn, query[0].sql.c_str());
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s: FAILED!!!", fn);
        return false;
    }
    logINFO_c(0, "%s: SUCCESS", fn);
    return true;
}

bool Goods_new::delDiscount(const std::string& remId)
{
    static const char* const fn = "bool Goods_new::delDiscount(const string&)";
    logINFO_c(0, "DISCOUNT DEL REM_ID ...");
    // An empty rem_id is refused before the lock is taken, so it never becomes the key of a
    // DELETE.
    if (remId.empty()) {
        logERR_c(0, "%s: DISCOUNT REM_ID EMPTY", fn);
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"DELETE FROM DISCOUNTS WHERE HASH_REM_ID = HASH(?);", {remId}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s: REM_ID = %s FAILED!!!", fn, remId.c_str());
        return false;
    }
    logINFO_c(0, "%s: REM_ID = %s SUCCESS", fn, remId.c_str());
    return true;
}

bool Goods_new::delDiscount(int id)
{
    static const char* const fn = "bool Goods_new::delDiscount(int)";
    logINFO_c(0, "DISCOUNT DEL ...");
    // IDs below 1 are refused; 0 is also what toInt() gives for text that holds no number.
    if (id < 1) {
        logERR_c(0, "%s: DISCOUNT ID = %d", fn, id);
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"DELETE FROM DISCOUNTS WHERE ID = ?;", {std::to_string(id)}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s: ID = %d FAILED!!!", fn, id);
        return false;
    }
    logINFO_c(0, "%s: ID = %d SUCCESS", fn, id);
    return true;
}

// Returns true on a failed query or an unexpected result as well as for an empty table. In those
// failure cases count is not written, so a caller that needs to tell them apart must set it
// beforehand.
bool Goods_new::isDiscountsDbEmpty(int& count)
{
    static const char* const fn = "bool Goods_new::isDiscountsDbEmpty(int&)";
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"SELECT COUNT(*) FROM DISCOUNTS;", {}}};
    logDBG_c(0, "%s: QUERY: %s", fn, query[0].sql.c_str());
    if (querySaveResult() != 0) {
        logERR_c(0, "%s: FAILED!!!", fn);
        return true;
    }
    // One row of one column makes exactly two strings, with the count in the second.
    if (goodsDbString.size() != 2) {
        logERR_c(0, "%s: PARSE ERROR!!!", fn);
        return true;
    }
    count = toInt(goodsDbString[1]);
    logINFO_c(0, "%s %d DISCOUNTS IN TABLE", fn, count);
    return count < 1;
}

// The list is cleared first, so after a failure it is empty rather than stale. No matching
// discounts is a success with an empty list.
bool Goods_new::getDiscounts(std::vector<Discount>& discounts, DISCOUNT_MODE mode)
{
    static const char* const fn = "virtual bool Goods_new::getDiscounts(std::vector<Discount>&, DISCOUNT_MODE)";
    logINFO_c(0, "DISCOUNTS READ ...");
    discounts.clear();
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{std::string("SELECT ID, NAME, TYPE, VALUE, MODE, START_ON_DATE, FINISH_ON_DATE, REM_ID FROM DISCOUNTS "
                          "WHERE MODE ") +
                  (mode == DISCOUNT_MODE_ALL ? "> 0;" : "= ?;"),
              {}}};
    // The bind must match the text chosen above: only the "= ?" form has a placeholder, while the
    // form for all modes has none.
    if (mode != DISCOUNT_MODE_ALL)
        query[0].binds.push_back(std::to_string(mode));
    logDBG_c(0, "%s: QUERY: %s", fn, query[0].sql.c_str());
    if (querySaveResult() != 0) {
        logERR_c(0, "%s: DISCOUNTS READ FAILED!!!", fn);
        return false;
    }
    // Eight selected columns at two strings each. A change to the SELECT list must change this
    // number and the indexes below.
    constexpr size_t kRow = 16;
    if (goodsDbString.empty()) {
        logINFO_c(0, "%s: DISCOUNTS NOT FOUND!", fn);
        return true;
    }
    if (goodsDbString.size() % kRow != 0) {
        logERR_c(0, "%s: PARSE ERROR!!!", fn);
        return false;
    }
    for (size_t r = 0; r < goodsDbString.size(); r += kRow) {
        const std::string* v = &goodsDbString[r];
        Discount d;
        d.id = toInt(v[1]);
        d.name = v[3];
        d.type = toInt(v[5]);
        d.value = toReal(v[7]);
        d.mode = toInt(v[9]);
        d.start_date = toInt(v[11]);
        d.finish_date = toInt(v[13]);
        d.rem_id = v[15];
        logDBG_c(0, "%s: ID %d NAME %s TYPE %d VALUE %f MODE %d START %d FINISH %d REM_ID %s", fn, d.id,
                 d.name.c_str(), d.type, d.value, d.mode, d.start_date, d.finish_date, d.rem_id.c_str());
        // A row with no ID, name, type or value at all is dropped; any one of them is enough to
        // keep it.
        if (d.id > 0 || !d.name.empty() || d.type > 0 || d.value > 0.0)
            discounts.push_back(d);
    }
    logINFO_c(0, "READ %d DISCOUNTS SUCCESS", static_cast<int>(discounts.size()));
    return true;
}

// True means only that the query went through, not that a discount was found: an aggregate without
// GROUP BY gives one row even when nothing matches, and with an empty result d stays untouched.
// The caller should look at d.id. price is only read; the reduced price goes no further than the
// log.
bool Goods_new::getBestAutoDiscount(Discount& d, const std::string& goodRemId, uint64_t& price)
{
    static const char* const fn = "virtual bool Goods_new::getBestAutoDiscount(Discount&, const string&, uint64_t&)";
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // Start and finish are compared as local calendar days with the
    // register's clock; min() with bare columns gives the row of the lowest price.
    const std::string p = std::to_string(price);
    const std::string now = std::to_string(static_cast<long long>(Platform_Time()));
    // Type 2 is a percentage, 3 a fixed price, and anything else an amount taken off. For a price
    // of 10000, 10 percent gives 9000, a fixed 9500 gives 9500 and an amount of 700 gives 9300, so
    // the percentage wins. A finish date of 0 means no end. Only numbers made here are joined into
    // the text; the good's rem_id is bound.
    query = {{"SELECT D.ID, D.NAME, D.TYPE, D.VALUE, D.REM_ID, min(CASE D.TYPE WHEN 2 THEN " + p +
                  " * (100 - D.VALUE) / 100 WHEN 3 THEN D.VALUE ELSE " + p +
                  " - D.VALUE END) AS PRICE FROM DISCOUNTS D JOIN DISCOUNT_GOODS G ON D.ID = G.DISCOUNT_ID "
                  "WHERE D.MODE = 2 AND G.HASH_GOOD_REM_ID = HASH(?) "
                  "AND date(D.START_ON_DATE, 'unixepoch', 'localtime') <= date(" + now + ", 'unixepoch', 'localtime') "
                  "AND (D.FINISH_ON_DATE = 0 OR date(D.FINISH_ON_DATE, 'unixepoch', 'localtime') >= date(" + now +
                  ", 'unixepoch', 'localtime'));",
              {goodRemId}}};
    if (querySaveResult() != 0) {
        logERR_c(0, "ERROR UNLOAD DISCOUNT!!!");
        return false;
    }
    // Six selected columns at two strings each, PRICE being the last, at index 11.
    constexpr size_t kRow = 12;
    if (goodsDbString.empty()) {
        logINFO_c(0, "%s: DISCOUNTS NOT FOUND!", fn);
        return true;
    }
    if (goodsDbString.size() % kRow != 0) {
        logERR_c(0, "%s: PARSE ERROR!!!", fn);
        return false;
    }
    const std::string* v = &goodsDbString[0];
    d.id = toInt(v[1]);
    d.name = v[3];
    d.type = toInt(v[5]);
    d.value = toReal(v[7]);
    d.rem_id = v[9];
    // MODE is not among the selected columns; the WHERE clause has already limited the rows to
    // automatic discounts.
    d.mode = DISCOUNT_AUTO;
    logDBG_c(0, "%s: ID %d NAME %s TYPE %d VALUE %f REM_ID %s PRICE %s", fn, d.id, d.name.c_str(), d.type, d.value,
             d.rem_id.c_str(), v[11].c_str());
    return true;
}

// Finds the new position price first, then a unit price and count that multiply back to it within
// a kopeck or so. Units that spoil the division are moved to free_count. data is written only at
// the end, so a false return leaves it unchanged.
bool Goods_new::clcDiscount(CLC_DISCOUNT_DATA& data)
{
    static const char* const fn = "bool Goods_new::clcDiscount(Goods_new::CLC_DISCOUNT_DATA&)";
    const double value = data.discount.value;
    const uint64_t pos = data.pos_price;
    logINFO_c(0, "%s discount value %f", fn, value);
    logINFO_c(0, "%s unit price %llu", fn, static_cast<unsigned long long>(data.unit_price));
    logINFO_c(0, "%s unit count %f", fn, data.count);
    logINFO_c(0, "%s position price %llu", fn, static_cast<unsigned long long>(pos));

    uint64_t newPos = 0;
    switch (data.discount.type) {
    case DISCOUNT_AMOUNT:
        // An amount that covers the whole price gives 0 instead of wrapping the unsigned
        // subtraction. With a price of 1000, a value of 99.95 counts as 100 and leaves 900.
        newPos = value >= static_cast<double>(pos) ? 0 : pos - kopecks(value);
        break;
    case DISCOUNT_PERCENT:
        // A percent not above 0 takes nothing off, as an amount not above 0 does.
        newPos = value >= 100.0 ? 0
                 : !(value > 0.0)
                     ? pos
                     : static_cast<uint64_t>(static_cast<double>(pos) - static_cast<double>(pos) * value / 100.0);
        break;
    case DISCOUNT_FIXED:
        logINFO_c(0, CP866_TEXT("%s Фиксированная стоимость товара (скидка)!"), fn);
        // Written as a negation so that NaN is refused too, since every comparison with NaN is
        // false.
        if (!(value < kMaxFixedPrice)) {
            logERR_c(0, "%s FIXED PRICE OUT OF RANGE!!!", fn);
            return false;
        }
        // The fixed value is the price of the whole position, whatever its count.
        newPos = kopecks(value);
        break;
    default: logERR_c(0, "%s UNKNOWN DISCOUNT TYPE!!!", fn); return false;
    }
    logINFO_c(0, "%s NEW POS PRICE : %llu", fn, static_cast<unsigned long long>(newPos));

    // The count in whole thousandths, so that lowering it never steps past 0.
    const long long given = std::llround(data.count * 1000.0);
    if (given <= 0) {
        logERR_c(0, "%s FAILED!!!", fn);
        return false;
    }
    long long count = given;
    uint64_t unit = 0;
    if (newPos == 0) {
        logINFO_c(0, "%s FREEWARE POSITION!", fn);
        // One unit at no price, the rest given free; less than a unit stays whole.
        count = given < 1000 ? given : 1000;
    } else {
        // The price is scaled by 1000 to match the count in thousandths, so scaled / count is the
        // price of one whole unit.
        const unsigned long long scaled = static_cast<unsigned long long>(newPos) * 1000ULL;
        // Whole kopecks of the position price that unit * count fails to reach. The division cuts
        // off fractions, so a gap below 2 kopecks passes as 1 or 0.
        auto remainder = [&] {
            const unsigned long long covered = unit * static_cast<unsigned long long>(count);
            return covered >= scaled ? 0ULL : (scaled - covered) / 1000ULL;
        };
        unit = scaled / static_cast<unsigned long long>(count);
        // Lowers the paid count until the gap is at most 1. For a price of 1000 and a count of 7:
        // 7 units at 142 miss 6, 6 at 166 miss 4, 5 at 200 miss 0, so 5 are paid and 2 are free.
        // For a count of 3, 333 each misses only 1 and is accepted at once.
        for (unsigned long long delta = remainder(); delta > 1; delta = remainder()) {
            logINFO_c(0, "%s DELTA %llu IS TOO HIGH!!!", fn, delta);
            logINFO_c(0, "%s count %lld.%03lld", fn, count / 1000, count % 1000);
            // A fractional count goes down by thousandths until it is whole, and from then on by
            // whole units.
            const long long step = count % 1000 != 0 ? 1 : 1000;
            // Keeps count above 0, as it is the divisor of the next unit price.
            if (count <= step) {
                logERR_c(0, "%s FAILED!!!", fn);
                return false;
            }
            count -= step;
            unit = scaled / static_cast<unsigned long long>(count);
        }
    }
    data.unit_price = unit;
    data.count = static_cast<double>(count) / 1000.0;
    // This is the exact discounted price, which may be slightly more than unit_price * count, as
    // with 1000 against 3 * 333.
    data.pos_price = newPos;
    data.free_count = static_cast<double>(given - count) / 1000.0;
    logINFO_c(0, "%s", "==============================");
    logINFO_c(0, "%s unit price %llu count %f position price %llu free count %f", fn,
              static_cast<unsigned long long>(data.unit_price), data.count,
              static_cast<unsigned long long>(data.pos_price), data.free_count);
    logINFO_c(0, "%s SUCCESS", fn);
    logINFO_c(0, "%s", "==============================");
    return true;
}
