// The card slip store.
#include "slipsDB.h"

#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>

namespace {

// Stores card slips and operation statuses in two tables of an SQLite file, masking the card
// number before a slip is written. An operation sets query_ and binds_, then one of two runners
// opens the file, runs that one statement and closes the file again. A search leaves its rows in
// dbString as a flat list of column names and values, which the parseAnswer overloads turn into
// records. These members are shared between calls, so a search must be parsed before the next one
// replaces its rows.
const char* const kSlipColumns[] = {"DATE", "AUTHORIZATION_CODE", "PAN", "RRN", "SHIFT_NUM"};
const char* const kStatusColumns[] = {"AUTHORIZATION_CODE", "AMOUNT", "STATUS"};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// The pointer leads into s and is good only as long as s is. Null for an unknown name lets the
// parsers skip a column that the record does not have.
std::string* slipField(SlipsDB::Slip& s, const std::string& name)
{
    if (name == "DATE")
        return &s.date;
    if (name == "AUTHORIZATION_CODE")
        return &s.authorizationCode;
    if (name == "PAN")
        return &s.pan;
    if (name == "RRN")
        return &s.rrn;
    if (name == "SHIFT_NUM")
        return &s.shiftNum;
    return nullptr;
}

std::string* statusField(SlipsDB::StatusOp& s, const std::string& name)
{
    if (name == "AUTHORIZATION_CODE")
        return &s.authorizationCode;
    if (name == "AMOUNT")
        return &s.amount;
    if (name == "STATUS")
        return &s.status;
    return nullptr;
}

// One record from the answer: every pair naming one of its fields sets it,
// so with several rows the last row's values remain.
template <class Record, class Field>
void parseOne(const std::vector<std::string>& a, Record* record, Field field)
{
    if (!record)
        return;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        if (std::string* f = field(*record, a[i]))
            *f = a[i + 1];
}

// Records from the answer: one is appended once all its fields were seen.
template <class Record, class Field>
void parseList(const std::vector<std::string>& a, std::vector<Record>& out, Field field, size_t fields)
{
    Record current;
    size_t seen = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        std::string* f = field(current, a[i]);
        if (!f)
            continue;
        *f = a[i + 1];
        // The list has no mark between rows, so the count finds their ends: with five fields a
        // slip takes 10 strings, and 20 strings make two slips. A record left incomplete at the
        // end is dropped.
        if (++seen == fields) {
            out.push_back(current);
            current = Record();
            seen = 0;
        }
    }
}

}  // namespace

// The default path goes through Platform_Path; a given one is used as it is.
SlipsDB::SlipsDB(const std::string& path) : path_(path.empty() ? Platform_Path("/Varno/slips.db") : path) {}

std::string SlipsDB::maskPan(const std::string& pan)
{
    size_t digits = 0;
    for (char c : pan)
        if (std::isdigit(static_cast<unsigned char>(c)))
            ++digits;
    // With ten digits or fewer the first six and the last four cover the whole number. The early
    // return also keeps digits - 4 below from wrapping round zero.
    if (digits <= 10)
        return pan;
    std::string out = pan;
    size_t n = 0;
    for (char& c : out) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            continue;
        // n counts digits only, so separators keep their places: of 16 digits those with n from 6
        // to 11 are hidden, and 1234 5678 9012 3456 becomes 1234 56** **** 3456.
        if (n >= 6 && n < digits - 4)
            c = '*';
        ++n;
    }
    return out;
}

int SlipsDB::queryNotSaveResult()
{
    error_.clear();
    if (SqliteStore::open(path_, &db_, &error_) != SQLITE_OK) {
        logERR_c(0, "Error: slips.db not open!");
        return -1;
    }
    const int rc = SqliteStore::run(db_, query_, binds_, nullptr);
    // Taken before the close, as sqlite3_errmsg needs the open connection.
    if (rc != SQLITE_OK)
        error_ = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return rc == SQLITE_OK ? 0 : -1;
}

int SlipsDB::querySaveResult()
{
    error_.clear();
    if (SqliteStore::open(path_, &db_, &error_) != SQLITE_OK) {
        logERR_c(0, "Error: slips.db not open!");
        return -1;
    }
    dbString.clear();
    const int rc = SqliteStore::run(db_, query_, binds_, [this](sqlite3_stmt* st) {
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            // A column adds exactly two strings, its name and then its value, so that the parsers
            // can step by two. The strings are copies, since SQLite's pointers do not outlive the
            // row.
            dbString.emplace_back(sqlite3_column_name(st, c));
            char buf[64];
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(st, c)));
                dbString.emplace_back(buf);
                break;
            case SQLITE_FLOAT:
                std::snprintf(buf, sizeof buf, "%f", sqlite3_column_double(st, c));
                dbString.emplace_back(buf);
                break;
            case SQLITE_TEXT:
                dbString.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                      static_cast<size_t>(sqlite3_column_bytes(st, c)));
                break;
            // A NULL or a blob becomes the word NULL, which keeps the pairs complete but reads
            // back like a stored text of that word.
            default: dbString.emplace_back("NULL"); break;
            }
        }
    });
    if (rc != SQLITE_OK)
        error_ = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    return rc == SQLITE_OK ? 0 : -1;
}

int SlipsDB::createDB()
{
    // Neither statement below has placeholders, so values of an earlier call must go. IF NOT
    // EXISTS keeps the rows of tables that are already there.
    binds_.clear();
    query_ = "CREATE TABLE IF NOT EXISTS SLIPS(DATE TEXT,AUTHORIZATION_CODE TEXT,PAN TEXT,RRN TEXT,SHIFT_NUM TEXT);";
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "Error: create table SLIPS failed! [ %s ]", query_.c_str());
        return -1;
    }
    query_ = "CREATE TABLE IF NOT EXISTS OPS_STATUSES(AUTHORIZATION_CODE TEXT,AMOUNT TEXT,STATUS TEXT);";
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "Error: create table OPS_STATUSES failed! [ %s ]", query_.c_str());
        return -1;
    }
    return 0;
}

int SlipsDB::add(Slip* slip)
{
    if (!slip)
        return -1;
    table_ = "SLIPS";
    // The statement names no columns, so the order in binds_ must follow the column order in
    // createDB.
    query_ = "INSERT INTO SLIPS VALUES(?,?,?,?,?);\n";
    binds_ = {slip->date, slip->authorizationCode, maskPan(slip->pan), slip->rrn, slip->shiftNum};
    return add();
}

int SlipsDB::add(StatusOp* status)
{
    if (!status)
        return -1;
    table_ = "OPS_STATUSES";
    query_ = "INSERT INTO OPS_STATUSES VALUES(?,?,?);\n";
    binds_ = {status->authorizationCode, status->amount, status->status};
    return add();
}

// Runs what one of the overloads above has prepared; called without that, it would repeat whatever
// query_ last held.
int SlipsDB::add()
{
    if (queryNotSaveResult() != 0) {
        // The table and SQLite's reason; the values (a card number) stay out.
        logERR_c(0, "Error: add to slips.db failed! [ %s: %s ]", table_.c_str(), error_.c_str());
        return -1;
    }
    return 0;
}

int SlipsDB::find(const std::string& table, const std::string& column, const std::string& value)
{
    // A table or column name cannot be a bound parameter and goes into the SQL text itself, so
    // just the listed names are let through.
    const bool known = (table == "SLIPS" && listed(kSlipColumns, column)) ||
                       (table == "OPS_STATUSES" && listed(kStatusColumns, column));
    if (!known) {
        logERR_c(0, "Error: find on slips.db refused: not a column of the store");
        return -1;
    }
    table_ = table;
    query_ = "SELECT * FROM " + table + " WHERE " + column + " = ?;";
    // Compared as given: the PAN column holds masked numbers, so a search there must bring the
    // masked form.
    binds_ = {value};
    if (querySaveResult() != 0) {
        logERR_c(0, "Error: find on slips.db failed! [ %s: %s ]", table_.c_str(), error_.c_str());
        return -1;
    }
    // Rows found give 1, none give 0 and an error gives -1; the bool searches below fold the last
    // two into false.
    return dbString.empty() ? 0 : 1;
}

int SlipsDB::findSlip(const std::string& column, const std::string& value) { return find("SLIPS", column, value); }

int SlipsDB::findStatus(const std::string& column, const std::string& value)
{
    return find("OPS_STATUSES", column, value);
}

bool SlipsDB::findSlip(const std::string& column, const std::string& value, Slip* slip)
{
    if (findSlip(column, value) != 1)
        return false;
    parseAnswer(slip);
    return true;
}

bool SlipsDB::findStatus(const std::string& column, const std::string& value, StatusOp* status)
{
    if (findStatus(column, value) != 1)
        return false;
    parseAnswer(status);
    return true;
}

bool SlipsDB::findSlip(const std::string& column, const std::string& value, std::vector<Slip>& slips)
{
    if (findSlip(column, value) != 1)
        return false;
    parseAnswer(slips);
    return true;
}

bool SlipsDB::findStatus(const std::string& column, const std::string& value, std::vector<StatusOp>& statuses)
{
    if (findStatus(column, value) != 1)
        return false;
    parseAnswer(statuses);
    return true;
}

void SlipsDB::parseAnswer(Slip* slip) { parseOne(dbString, slip, slipField); }
void SlipsDB::parseAnswer(StatusOp* status) { parseOne(dbString, status, statusField); }
// The 5 here and the 3 below must equal the number of columns that slipField and statusField know:
// a smaller number would split a row, a larger one would mix two. Records are appended, so what
// the vector held before stays.
void SlipsDB::parseAnswer(std::vector<Slip>& slips) { parseList(dbString, slips, slipField, 5); }
void SlipsDB::parseAnswer(std::vector<StatusOp>& statuses) { parseList(dbString, statuses, statusField, 3); }

void SlipsDB::clearStatTbl()
{
    binds_.clear();
    query_ = "DELETE FROM OPS_STATUSES;";
    if (queryNotSaveResult() != 0)
        logERR_c(0, "Error: clear statuses table on slips.db failed! [ %s ]", query_.c_str());
}

void SlipsDB::clearSlipsTbl()
{
    binds_.clear();
    query_ = "DELETE FROM SLIPS;";
    if (queryNotSaveResult() != 0)
        logERR_c(0, "Error: clear slips table on slips.db failed! [ %s ]", query_.c_str());
}

void SlipsDB::clearSlipsDb()
{
    // Two separate statements: a failure of the first is logged and the second still runs, so one
    // table may be emptied without the other.
    clearStatTbl();
    clearSlipsTbl();
}
