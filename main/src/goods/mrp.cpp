// Minimum retail prices: the cloud's tables and their SQLite store.
#include "mrp.h"

#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlite_store.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MRP {

const char* const MRPdb::_dbName = "mrpDb.sqlite3";
// Holds the result of the latest getMRP call, whichever object made it, and is 0 before the first.
uint64_t MRPdb::mrp = 0;

namespace {

// A busy database gets at most five attempts with four pauses between them, so 4 * 500 ms = 2 s of
// waiting on top of the attempts.
constexpr int kTries = 5;
constexpr uint64_t kPauseMs = 500;

std::string dbPath() { return Platform_Path(std::string("/Varno/") + MRPdb::_dbName); }

// Writes a number as plain decimal text for use inside SQL, without an exponent: fixed(0.5, 3)
// gives 0.500.
std::string fixed(long double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Lf", decimals, v);
    return buf;
}

// A pause on the tick source; in manual mode it lasts until the test moves
// the ticks on.
void pause()
{
    static std::mutex m;
    static std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    // The predicate never holds, so only the passing of ticks ends the wait. The caller of request
    // keeps its lock meanwhile.
    Platform_TickWaitFor(cv, lk, Platform_MsToTicks(kPauseMs), [] { return false; });
}

// The limit of nine digits keeps the later strtol within range even where long has 32 bits, as
// 999999999 is below 2147483647.
bool isDecimal(const std::string& s)
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The price column and reference volume of an alcohol type code.
std::pair<const char*, const char*> priceGroup(long code)
{
    // Both strings are literals, so getMRP can place them in its SQL directly. A code not listed
    // here is priced as LIQUOR per 0.5 l.
    switch (code) {
    case 200: return {"VODKA", "0.5"};
    case 229: case 230: case 233: case 234: case 235: return {"COGNAC", "0.5"};
    case 232: case 237: case 238: case 239: case 241: case 242: case 252: return {"BRANDY", "0.5"};
    case 440: case 441: case 442: case 443: case 450: case 451: case 452: case 453: return {"CHAMPAGNE", "0.75"};
    default: return {"LIQUOR", "0.5"};
    }
}

// A price in kopecks: absent is 0, a number below 0 or past 64 bits is a
// faulty element (converted, -1 became the largest price there is).
uint64_t kopecksOf(const nlohmann::json& price, const char* key)
{
    // find on something other than an object just reports no match, which would turn a malformed
    // price into 0.
    if (!price.is_object())
        throw nlohmann::json::type_error::create(306, std::string("price is not an object: ") + key, nullptr);
    const auto it = price.find(key);
    if (it == price.end())
        return 0;
    // The JSON parser stores integers from 0 upwards as unsigned, so a parsed integer that is not
    // unsigned must be negative.
    const bool negative = it->is_number_integer() ? !it->is_number_unsigned() : it->is_number() && it->get<double>() < 0;
    // The bound is 2 to the power of 64, the first value that no longer fits. Written as a negated
    // comparison, it also refuses NaN.
    if (negative || (it->is_number_float() && !(it->get<double>() < 18446744073709551616.0)))
        throw nlohmann::json::type_error::create(302, std::string("price out of range: ") + key, nullptr);
    // A fraction is cut off, so 1999.9 becomes 1999. A string or null makes get throw, which the
    // reader of the tables handles like its other faults.
    return it->get<uint64_t>();
}

}  // namespace

void MRPtables::Table::reset()
{
    start_date.clear();
    conditions.clear();
}

// Replaces the old tables with those of the document. A table is added only once it has been read
// in full, and the first fault ends the reading: if the second of three elements is faulty, only
// the first is kept. The caller sees this from the log and the table count, not from a return
// code.
MRPtables& MRPtables::operator=(const nlohmann::json& doc)
{
    static const char* const fn = "MRP::MRPtables& MRP::MRPtables::operator=(const json&)";
    tables.clear();
    logDBG_c(0, "%s %s", fn, doc.dump().c_str());
    try {
        for (const nlohmann::json& element : doc) {
            Table table;
            table.start_date = element.value("start_date", std::string());
            // Asking for the array itself throws if data has another type, whereas a plain loop
            // would also accept an object or a single value.
            for (const nlohmann::json& item : element.at("data").get_ref<const nlohmann::json::array_t&>()) {
                const nlohmann::json& cond = item.at("cond");
                const nlohmann::json& price = item.at("price");
                Condition c;
                // A missing bound becomes 0, while a missing cond or price object throws.
                c.gt = cond.value("gt", 0.0);
                c.lte = cond.value("lte", 0.0);
                Price p;
                p.vodka = kopecksOf(price, "vodka");
                p.cognac = kopecksOf(price, "cognac");
                p.brandy = kopecksOf(price, "brandy");
                p.liquor = kopecksOf(price, "liquor");
                p.champagne = kopecksOf(price, "champagne");
                table.conditions.emplace_back(c, p);
            }
            tables.push_back(std::move(table));
        }
    } catch (const nlohmann::json::exception& e) {
        logERR_c(0, "%s msg: %s\texception id: %d", fn, e.what(), e.id);
        logERR_c(0, "%s", doc.dump().c_str());
    } catch (const std::exception&) {
        logERR_c(0, "%s Ops! : %s", doc.dump().c_str(), fn);
    }
    return *this;
}

// SQLite calls this for each result row, and returning 0 lets it continue. Columns are told apart
// by name, so the queries must produce exactly COUNT(*) or MRP to reach cnt or price. A NULL there
// counts as 0; other columns are kept as name and value pairs, without NULLs.
int MRPdb::rowReader(void* store, int n, char** values, char** names)
{
    MRPdb& s = *static_cast<MRPdb*>(store);
    for (int i = 0; i < n; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (std::strcmp(name, "COUNT(*)") == 0)
            s.cnt = value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
        else if (std::strcmp(name, "MRP") == 0)
            s.price = value ? std::strtoull(value, nullptr, 10) : 0;
        else if (value) {
            s.foundMrpDbResults.emplace_back(name);
            s.foundMrpDbResults.emplace_back(value);
        }
    }
    return 0;
}

MRPdb::~MRPdb()
{
    // request sets db to null after closing it, so no handle is closed twice here.
    if (db)
        sqlite3_close(db);
}

// Runs the member query with binds on a connection opened for this call alone. The caller holds
// the lock, fills both members first and reads the results that rowReader leaves in the object.
// Returns the SQLite result code.
int MRPdb::request()
{
    static const char* const fn = "request";
    std::string error;
    int rc = SqliteStore::open(dbPath(), &db, &error, 0);
    if (rc != SQLITE_OK) {
        logINFO_c(0, "%s Can't open %s db: %s", fn, _dbName, error.c_str());
        return rc;
    }
    extendedCode = 0;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        rc = SqliteStore::exec(db, query, binds, rowReader, this);
        if (rc == SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
            return SQLITE_OK;
        }
        // Has to be read before the ROLLBACK, which replaces the connection's error state. insert
        // uses it to recognise a date that is already stored.
        extendedCode = sqlite3_extended_errcode(db);
        // Autocommit is off while the batch's BEGIN is still open. Left open, it would make the
        // BEGIN of the next attempt fail.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);  // a batch is all or nothing
        // Only a lock held elsewhere can clear up by waiting; other errors end the loop at once,
        // as does the last attempt.
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == kTries)
            break;
        if (onBusy)
            onBusy(attempt);
        pause();
    }
    // Copied into a string because SQLite's own text is gone once the connection is closed.
    const std::string message = sqlite3_errmsg(db);
    logERR_c(0, "%s SQL error: %s %s %d", fn, sqlite3_errstr(rc), message.c_str(), rc);
    sqlite3_close(db);
    db = nullptr;
    // newer SQLite says only "file is not a database"
    if (rc == SQLITE_NOTADB || message.find("is encrypted or is not a database") != std::string::npos) {
        // kept aside for a look, not deleted; the next start makes a new one
        logERR_c(0, "%s Moving aside %s (encrypted)", fn, _dbName);
        SqliteStore::moveAside(dbPath());
        ::sync();
    }
    return rc;
}

int MRPdb::create()
{
    std::lock_guard<std::mutex> guard(lock);
    // The foreign key setting belongs to a connection and has no effect inside a transaction, so
    // each batch that relies on it repeats it ahead of BEGIN. The unique index is what lets
    // insertMRPvalues replace a row with the same ID and bounds.
    query = "PRAGMA foreign_keys = ON;"
            "BEGIN TRANSACTION;"
            "CREATE TABLE IF NOT EXISTS MIN_RETAIL_PRICES_DATES(ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
            "START_DATE INTEGER NOT NULL DEFAULT 0 UNIQUE);"
            "CREATE TABLE IF NOT EXISTS MIN_RETAIL_PRICES_VALUES(ID INTEGER NOT NULL, GT REAL NOT NULL DEFAULT .00, "
            "LTE REAL NOT NULL DEFAULT .00, VODKA INTEGER NOT NULL DEFAULT 0, COGNAC INTEGER NOT NULL DEFAULT 0, "
            "BRANDY INTEGER NOT NULL DEFAULT 0, LIQUOR INTEGER NOT NULL DEFAULT 0, "
            "CHAMPAGNE INTEGER NOT NULL DEFAULT 0, "
            "FOREIGN KEY(ID) REFERENCES MIN_RETAIL_PRICES_DATES(ID) ON DELETE CASCADE);"
            "CREATE UNIQUE INDEX IF NOT EXISTS ID_GT_LTE_IDX ON MIN_RETAIL_PRICES_VALUES(ID, GT, LTE);"
            "COMMIT;";
    binds.clear();
    return request();
}

// Dates are compared as seconds since 1970, so 2024-01-01 is looked up as 1704067200. A failed
// query also gives false, and cnt is cleared first so that an earlier count cannot pass for this
// one.
bool MRPdb::isDateExists(const std::string& date)
{
    std::lock_guard<std::mutex> guard(lock);
    query = "SELECT COUNT(*) FROM MIN_RETAIL_PRICES_DATES WHERE START_DATE = strftime('%s', ?);";
    binds = {date};
    cnt = 0;
    const bool exists = request() == SQLITE_OK && cnt > 0;
    cnt = 0;
    return exists;
}

int MRPdb::insertMRPdate(const MRPtables::Table& table)
{
    // Called before the lock is taken, since it locks the same mutex. A date added in between is
    // caught by the UNIQUE constraint on START_DATE.
    if (isDateExists(table.start_date))
        return SQLITE_OK;
    std::lock_guard<std::mutex> guard(lock);
    query = "PRAGMA foreign_keys = ON;"
            "BEGIN TRANSACTION;"
            "INSERT INTO MIN_RETAIL_PRICES_DATES(START_DATE) VALUES(strftime('%s', ?));"
            "COMMIT;";
    binds = {table.start_date};
    return request();
}

// Writes all price bands of a table in one transaction, with the date bound once per band. The
// date must be stored already: without it the subselect gives NULL, which the NOT NULL on ID
// refuses.
int MRPdb::insertMRPvalues(const MRPtables::Table& table)
{
    std::lock_guard<std::mutex> guard(lock);
    if (table.conditions.empty())
        return SQLITE_OK;
    query = "PRAGMA foreign_keys = ON;BEGIN TRANSACTION;";
    binds.clear();
    for (const auto& [cond, price] : table.conditions) {
        query += "INSERT OR REPLACE INTO MIN_RETAIL_PRICES_VALUES(ID, GT, LTE, VODKA, COGNAC, BRANDY, LIQUOR, "
                 "CHAMPAGNE) VALUES((SELECT ID FROM MIN_RETAIL_PRICES_DATES WHERE START_DATE = strftime('%s', ?)), " +
                 fixed(cond.gt, 6) + ", " + fixed(cond.lte, 6) + ", " + std::to_string(price.vodka) + ", " +
                 std::to_string(price.cognac) + ", " + std::to_string(price.brandy) + ", " +
                 std::to_string(price.liquor) + ", " + std::to_string(price.champagne) + ");";
        binds.push_back(table.start_date);
    }
    query += "COMMIT;";
    return request();
}

// Carries on with the remaining tables after a failure and returns the first error.
int MRPdb::insert(const MRPtables& set)
{
    int first = SQLITE_OK;
    for (const MRPtables::Table& table : set.tables) {
        int rc = insertMRPdate(table);
        // A unique violation means the date is already there, so its values can still be written.
        // After any other failure they would have no date to refer to.
        if (rc != SQLITE_OK && extendedCode != SQLITE_CONSTRAINT_UNIQUE) {
            if (first == SQLITE_OK)
                first = rc;
            continue;
        }
        rc = insertMRPvalues(table);
        if (rc != SQLITE_OK && first == SQLITE_OK)
            first = rc;
    }
    return first;
}

int MRPdb::insertAlcGroup(const std::string& group)
{
    // A column name cannot be bound as a parameter, so only these fixed names get into the
    // statement.
    static const char* const groups[] = {"VODKA", "COGNAC", "BRANDY", "LIQUOR", "CHAMPAGNE"};
    bool known = false;
    for (const char* g : groups)
        known = known || group == g;
    if (!known) {
        logERR_c(0, "%s unknown price group %s", "insertAlcGroup", group.c_str());
        return SQLITE_MISUSE;
    }
    std::lock_guard<std::mutex> guard(lock);
    query = "ALTER TABLE MIN_RETAIL_PRICES_VALUES ADD COLUMN " + group + " INTEGER NOT NULL DEFAULT 0;";
    binds.clear();
    return request();
}

// Scales the price of the matching band from the reference volume to the given one. Returns 0 for
// a bad code, a failed query or no matching date or band.
uint64_t MRPdb::getMRP(const std::string& date, const std::string& alcTypeCode, long double strength,
                       long double volume)
{
    if (!isDecimal(alcTypeCode)) {
        logERR_c(0, "%s bad alcohol type code %s", "getMRP", alcTypeCode.c_str());
        return 0;
    }
    const long code = std::strtol(alcTypeCode.c_str(), nullptr, 10);
    const auto [column, reference] = priceGroup(code);
    // Vodka between 0.375 and 0.5 l costs at least as much as half a litre.
    const long double used = code == 200 && strength > 28 && volume > 0.375L && volume < 0.5L ? 0.5L : volume;
    const std::string s = fixed(strength, 2);
    std::lock_guard<std::mutex> guard(lock);
    // Uses the latest table that starts no later than the date, and the band with GT < strength <=
    // LTE, so 40 falls in 38 to 40 and not in 40 to 45. A vodka price of 29900 at 0.25 l gives
    // 29900 * 0.250 / 0.5 = 14950. The outer SELECT returns a row even without a match, with NULL
    // as MRP.
    query = std::string("SELECT (SELECT CAST(V.") + column + " * " + fixed(used, 3) + " / " + reference +
            " AS INTEGER) FROM MIN_RETAIL_PRICES_VALUES V WHERE V.ID = (SELECT ID FROM MIN_RETAIL_PRICES_DATES "
            "WHERE START_DATE <= strftime('%s', ?) ORDER BY START_DATE DESC LIMIT 1) AND V.GT < " +
            s + " AND " + s + " <= V.LTE) AS MRP;";
    binds = {date};
    // Cleared so that a price from an earlier call cannot remain.
    price = 0;
    const int rc = request();
    {
        // mrp is one value for all objects of the class, so writing it has a mutex of its own.
        static std::mutex lastLock;
        std::lock_guard<std::mutex> last(lastLock);
        mrp = price;
    }
    return rc == SQLITE_OK ? price : 0;
}

}  // namespace MRP
