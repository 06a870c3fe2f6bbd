// The counters store: the record, its accessors, the COUNTERS table of
// countersDb.db, the legacy counters.bin and the start-up of the store.
// Statements are built only from the fixed column list and numbers.
#include "counters.h"

#include "constants.h"
#include "counters_table.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace counters {

const Column kColumns[39] = {
    {"CASH_ON_TOP", &CASH_ON_TOP, 0},
    {"ADVENT", &ADVENT, 1},
    {"ADVENT_CNT", &ADVENT_CNT, 2},
    {"CONSUMPTION", &CONSUMPTION, 3},
    {"CONSUMPTION_CNT", &CONSUMPTION_CNT, 4},
    {"ADVENT_RETURN", &ADVENT_RETURN, 7},
    {"ADVENT_RETURN_CNT", &ADVENT_RETURN_CNT, 8},
    {"CONSUMPTION_RETURN", &CONSUMPTION_RETURN, 9},
    {"CONSUMPTION_RETURN_CNT", &CONSUMPTION_RETURN_CNT, 10},
    {"INSERTION", &INSERTION, 13},
    {"RESERVE", &RESERVE, 15},
    {"CASH_IN_FINAL", &CASH_IN_FINAL, 17},
    {"ADVENT_CARD", &ADVENT_CARD, 18},
    {"ADVENT_CARD_CNT", &ADVENT_CARD_CNT, 19},
    {"ADVENT_RETURN_CARD", &ADVENT_RETURN_CARD, 20},
    {"ADVENT_RETURN_CARD_CNT", &ADVENT_RETURN_CARD_CNT, 21},
    {"ADVENT_TOTAL", &ADVENT_TOTAL, 22},
    {"CONSUMPTION_TOTAL", &CONSUMPTION_TOTAL, 23},
    {"ADVENT_RETURN_TOTAL", &ADVENT_RETURN_TOTAL, 24},
    {"CONSUMPTION_RETURN_TOTAL", &CONSUMPTION_RETURN_TOTAL, 25},
    {"REALIZATION_TOTAL", &REALIZATION_TOTAL, 26},
    {"REPORT_CNT", &REPORT_CNT, 27},
    {"CASH", &CASH, 28},
    {"CARD", &CARD, 29},
    {"CASH_CNT", &CASH_CNT, 30},
    {"CARD_CNT", &CARD_CNT, 31},
    {"INSERTION_CNT", &INSERTION_CNT, 14},
    {"RESERVE_CNT", &RESERVE_CNT, 16},
    {"CONSUMPTION_CARD", &CONSUMPTION_CARD, 5},
    {"CONSUMPTION_CARD_CNT", &CONSUMPTION_CARD_CNT, 6},
    {"RET_CONSUMPTION_CARD", &RET_CONSUMPTION_CARD, 11},
    {"RET_CONSUMPTION_CARD_CNT", &RET_CONSUMPTION_CARD_CNT, 12},
    {"ADVENT_TOTAL_ABS", &ADVENT_TOTAL_ABS, 32},
    {"CONSUMPTION_TOTAL_ABS", &CONSUMPTION_TOTAL_ABS, 33},
    {"ADVENT_RETURN_TOTAL_ABS", &ADVENT_RETURN_TOTAL_ABS, 34},
    {"CONSUMPTION_RETURN_TOTAL_ABS", &CONSUMPTION_RETURN_TOTAL_ABS, 35},
    {"REALIZATION_TOTAL_ABS", &REALIZATION_TOTAL_ABS, 36},
    {"CURR_RECEIPT_NUM", &CURR_RECEIPT_NUM, 37},
    {"CURR_SHIFT_NUM", &CURR_SHIFT_NUM, 38},
};

// As the mask index, but each insertion and withdrawal count beside its sum.
const int kTableOrder[39] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  26, 10, 27, 11, 12, 13, 14, 15, 16, 17,
                             18, 19, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};

// CASH_ON_TOP, ADVENT, ADVENT_CNT, CONSUMPTION, CONSUMPTION_CNT,
// CONSUMPTION_CARD(_CNT), ADVENT_RETURN(_CNT), CONSUMPTION_RETURN(_CNT),
// INSERTION(_CNT), RESERVE(_CNT), CASH_IN_FINAL, ADVENT_CARD(_CNT),
// ADVENT_RETURN_CARD(_CNT), RET_CONSUMPTION_CARD(_CNT), the four totals,
// REALIZATION_TOTAL, the five lasting totals, REPORT_CNT, CASH, CARD,
// CASH_CNT, CARD_CNT, CURR_SHIFT_NUM, CURR_RECEIPT_NUM.
const int kSaveOrder[39] = {0,  1,  2,  3,  4,  28, 29, 5,  6,  7,  8,  9,  26, 10, 27, 11, 12, 13, 14, 15,
                            30, 31, 16, 17, 18, 19, 20, 32, 33, 34, 35, 36, 21, 22, 23, 24, 25, 38, 37};

int indexOf(const DYNAMIC_MASK& field)
{
    for (int i = 0; i < 39; ++i)
        if (field == *kColumns[i].mask)
            return i;
    return -1;
}

}  // namespace counters

using counters::kColumns;

namespace {

constexpr int kReceiptNum = 37;
constexpr int kShiftNum = 38;

bool isColumnName(const std::string& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

int64_t readLe64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

}  // namespace

int Counters::callbackCounters(void* store, int argc, char** argv, char** colNames)
{
    Counters& s = *static_cast<Counters*>(store);
    logDBG_c(0, "CALLBACK COUNTERS!");
    if (argc == 0) {
        s.queryRdy_ = true;
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        const char* name = colNames[i] ? colNames[i] : "";
        const char* value = argv[i];
        const bool isCount = std::strcmp(name, "COUNT(*)") == 0;
        if (s.countRequested_ && isCount)
            s.baseSize_ = (!value || std::strcmp(value, "NULL") == 0) ? 0 : std::atoi(value);
        if (s.unloadRequested_ && !isCount && value && std::strcmp(value, "NULL") != 0) {
            logDBG_c(0, "%s = %s", name, value);
            s.unloaded_.push_back(name);
            s.unloaded_.push_back(value);
        }
    }
    s.queryRdy_ = true;
    return 0;
}

Counters::Counters()
{
    legacy_.fill(0);
    record_.fill(0);
    to_default();
    reset(ALL);
    std::lock_guard<std::mutex> g(valueLock_);
    record_[0] = 1;
}

Counters::~Counters() = default;

std::string Counters::dbPath() { return Platform_Path("/Varno/countersDb.db"); }
std::string Counters::legacyPath() const { return Platform_Path("/Varno/" + legacyName_); }

int64_t& Counters::at(int maskIndex) { return record_[1 + static_cast<size_t>(kColumns[maskIndex].position)]; }

int64_t Counters::version() const { return record_[0]; }

long long Counters::get(const DYNAMIC_MASK& field)
{
    std::lock_guard<std::mutex> g(valueLock_);
    return get_safely(field);
}

long long Counters::get_safely(const DYNAMIC_MASK& field)
{
    const int i = counters::indexOf(field);
    if (i < 0)
        return -1;
    int64_t& v = at(i);
    if ((i == kReceiptNum || i == kShiftNum) && v < 1)
        v = 1;
    return v;
}

int Counters::set(const DYNAMIC_MASK& field, int64_t value)
{
    std::lock_guard<std::mutex> g(valueLock_);
    return set_safely(field, value);
}

int Counters::set_safely(const DYNAMIC_MASK& field, int64_t value)
{
    const int i = counters::indexOf(field);
    if (i < 0)
        return -1;
    at(i) = value;
    return 0;
}

uint16_t Counters::reset(const DYNAMIC_MASK& mask)
{
    std::lock_guard<std::mutex> g(valueLock_);
    return reset_safely(mask);
}

uint16_t Counters::reset_safely(const DYNAMIC_MASK& mask)
{
    uint16_t cleared = 0;
    for (int i = 0; i < FIELDS; ++i) {
        if (mask && *kColumns[i].mask) {
            at(i) = 0;
            ++cleared;
        }
    }
    return cleared;
}

int Counters::to_default()
{
    std::lock_guard<std::mutex> g(valueLock_);
    record_.fill(0);
    return 0;
}

void Counters::setRdy(bool ready)
{
    std::lock_guard<std::mutex> g(databaseLock_);
    queryRdy_ = ready;
}

std::string Counters::getCounterVal(const std::string& name)
{
    return "SELECT  " + name + " FROM COUNTERS WHERE ID = 1; ";
}

int Counters::runRequest(bool transaction, const std::vector<std::string>& binds)
{
    const std::string path = dbPath();
    // A new root or time-out since the last request: a handle of its own.
    if (!file_ || file_->path() != path || file_->busyTimeoutMs() != busyTimeoutMs_)
        file_ = std::make_unique<SqliteStore::Handle>(path, busyTimeoutMs_, true);
    std::string error;
    sqlite3* db = file_->get(nullptr, &error);
    if (!db) {
        logERR_c(0, "Can't open %s db: %s", path.c_str(), error.c_str());
        return -1;
    }
    logINFO_c(0, "Open %s db successfully", path.c_str());
    SqliteStore::Statements* kept = file_->statements();
    const int rc = transaction ? SqliteStore::execTransaction(db, request_, binds, callbackCounters, this, kept)
                               : SqliteStore::exec(db, request_, binds, callbackCounters, this, kept);
    if (rc != SQLITE_OK) {
        logERR_c(0, "SQL error: %s %s %d", sqlite3_errstr(rc), sqlite3_errmsg(db), rc);
        // Opened afresh next time, so that a damaged or replaced file is seen as it is.
        file_->close();
    }
    return rc == SQLITE_OK ? 0 : -1;
}

int Counters::makeCountersRequest() { return runRequest(false); }

int Counters::countersBaseSize()
{
    std::lock_guard<std::mutex> g(databaseLock_);
    queryRdy_ = false;
    countRequested_ = true;
    baseSize_ = 0;
    request_ = "SELECT COUNT(*) FROM COUNTERS;";
    const int rc = makeCountersRequest();
    countRequested_ = false;
    if (rc != 0) {
        logERR_c(0, "Failed to get countersDb size!");
        return -1;
    }
    // The callback runs inside the request: the count row has set the flag
    // by now, or it never will.
    return queryRdy_ ? baseSize_ : -1;
}

int Counters::createCountersBase()
{
    {
        std::lock_guard<std::mutex> g(databaseLock_);
        logDBG_c(0, "CREATE COUNTERS DB\n");
        request_ = "CREATE TABLE COUNTERS (ID INTEGER PRIMARY KEY AUTOINCREMENT";
        for (int i : counters::kTableOrder)
            request_ += std::string(", ") + kColumns[i].name + " INTEGER";
        request_ += ");";
        if (makeCountersRequest() != 0) {
            logERR_c(0, "FAILED TO CREATE TABLE COUNTERS!");
            return -1;
        }
    }
    if (createBlankCounters() != 0)
        return -1;
    logDBG_c(0, "CREATE COUNTERS DB SUCCESS");
    return 0;
}

int Counters::createBlankCounters()
{
    std::lock_guard<std::mutex> g(databaseLock_);
    logDBG_c(0, "CREATE BLANK");
    request_ = "INSERT INTO COUNTERS (";
    std::string values;
    for (int i = 0; i < FIELDS; ++i) {
        request_ += std::string(i ? ", " : "") + kColumns[i].name;
        values += i ? ", 0" : "0";
    }
    request_ += ") VALUES (" + values + ");";
    if (makeCountersRequest() != 0) {
        logERR_c(0, "COUNTERS FIELD OPERATION FAILED!");
        return -1;
    }
    logDBG_c(0, "CREATE BLANK SUCCESS");
    return 0;
}

int Counters::addIntColumnToCounters(const std::string& name)
{
    // A column name cannot be bound: only plain identifiers are taken.
    if (!isColumnName(name)) {
        logERR_c(0, "FAILED TO add column to counters");
        return -1;
    }
    std::lock_guard<std::mutex> g(databaseLock_);
    request_ = "ALTER TABLE COUNTERS ADD COLUMN " + name + " INTEGER;";
    if (makeCountersRequest() != 0) {
        logERR_c(0, "FAILED TO add column to counters");
        return -1;
    }
    return 0;
}

bool Counters::hasCountedTable()
{
    countRequested_ = true;
    baseSize_ = 0;
    request_ = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'COUNTED';";
    const bool has = makeCountersRequest() == 0 && baseSize_ > 0;
    countRequested_ = false;
    return has;
}

int Counters::download()
{
    logINFO_c(0, "SAVE COUNTERS IN BASE");
    std::lock_guard<std::mutex> v(valueLock_);
    std::lock_guard<std::mutex> g(databaseLock_);
    // One statement of the same text for every save, its values bound: it
    // is prepared once for the open file.
    std::vector<std::string> binds;
    request_ = "UPDATE COUNTERS SET ";
    for (int i : counters::kSaveOrder) {
        request_ += std::string(binds.empty() ? "" : ", ") + kColumns[i].name + " = ?";
        binds.push_back(std::to_string(static_cast<long long>(at(i))));
    }
    // The mark of the counted document goes in the same transaction: a
    // document is never in the totals without it, nor marked without them.
    request_ +=
        " WHERE ID = 1; "
        "CREATE TABLE IF NOT EXISTS COUNTED (ID INTEGER PRIMARY KEY, FN TEXT, FD INTEGER); "
        "INSERT OR REPLACE INTO COUNTED (ID, FN, FD) VALUES (1, ?, ?);";
    binds.push_back(counted_.fn);
    binds.push_back(std::to_string(static_cast<unsigned long long>(counted_.fd)));
    if (runRequest(true, binds) != 0) {
        logERR_c(0, "Failed to download counters!");
        return -1;
    }
    logINFO_c(0, "SAVE COUNTERS IN BASE COMPLETE");
    return 0;
}

int Counters::unload()
{
    logINFO_c(0, "READ COUNTERS FROM BASE");
    std::lock_guard<std::mutex> v(valueLock_);
    std::lock_guard<std::mutex> g(databaseLock_);
    // A store from before the mark has no table of it.
    const bool marked = hasCountedTable();
    unloaded_.clear();
    queryRdy_ = false;
    unloadRequested_ = true;
    request_.clear();
    for (int i : counters::kSaveOrder)
        request_ += getCounterVal(kColumns[i].name);
    if (marked)
        request_ += " SELECT FN AS COUNTED_FN, FD AS COUNTED_FD FROM COUNTED WHERE ID = 1;";
    request_ += " SELECT COUNT(*) FROM COUNTERS;";
    const int rc = makeCountersRequest();
    unloadRequested_ = false;
    if (rc != 0 || !queryRdy_) {
        logERR_c(0, "Failed to download counters!");
        return -1;
    }
    parseBaseAnswer();
    logINFO_c(0, "READ COUNTERS FROM BASE COMPLETE");
    return 0;
}

void Counters::parseBaseAnswer()
{
    counted_ = CountedMark();
    for (size_t p = 0; p + 1 < unloaded_.size(); p += 2) {
        if (unloaded_[p] == "COUNTED_FN") {
            counted_.fn = unloaded_[p + 1];
            continue;
        }
        if (unloaded_[p] == "COUNTED_FD") {
            counted_.fd = std::strtoull(unloaded_[p + 1].c_str(), nullptr, 10);
            continue;
        }
        for (int i = 0; i < FIELDS; ++i) {
            if (unloaded_[p] == kColumns[i].name) {
                at(i) = static_cast<int64_t>(std::strtoull(unloaded_[p + 1].c_str(), nullptr, 10));
                break;
            }
        }
    }
}

int Counters::update(const DYNAMIC_MASK& direction)
{
    if (direction == UNLOAD && unload() != 0)
        return -1;
    if (direction == DOWNLOAD && download() != 0)
        return -1;
    return 0;
}

int Counters::unloadFromBin()
{
    logINFO_c(0, "READ COUNTERS FROM FILE");
    int result = -1;
    std::ifstream in(legacyPath(), std::ios::binary);
    if (!in) {
        logERR_c(0, "ERROR OPENING COUNTERS FILE!\n");
    } else {
        in.seekg(0, std::ios::end);
        const std::streamoff length = in.tellg();
        in.seekg(0, std::ios::beg);
        if (length == 256) {
            unsigned char bytes[256];
            in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
            if (in.gcount() != static_cast<std::streamsize>(sizeof bytes)) {
                result = -3;
            } else {
                logINFO_c(0, "UPDATE COUNTERS FILE");
                to_default();
                std::lock_guard<std::mutex> g(valueLock_);
                for (size_t p = 0; p < 32; ++p) {
                    legacy_[p] = readLe64(bytes + 8 * p);
                    record_[1 + p] = legacy_[p];
                }
                logINFO_c(0, "READ COUNTERS FROM FILE COMPLETE");
                return 0;
            }
        } else {
            unsigned char bytes[320];
            in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
            if (in.gcount() != static_cast<std::streamsize>(sizeof bytes)) {
                logERR_c(0, "ERROR READ COUNTERS FILE!");
            } else {
                std::lock_guard<std::mutex> g(valueLock_);
                for (size_t p = 0; p < record_.size(); ++p)
                    record_[p] = readLe64(bytes + 8 * p);
                logINFO_c(0, "READ COUNTERS FROM FILE COMPLETE");
                return 0;
            }
        }
    }
    logINFO_c(0, "RESTORE COUNTERS FILE");
    to_default();
    download();
    return result;
}

int Counters::prepareStore()
{
    const std::string path = dbPath();
    storeLost_ = false;
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    const DbState state = SqliteStore::probe(path, "COUNTERS", busyTimeoutMs_);
    if (state == DbState::OK)
        return 0;
    if (!SqliteStore::usableAtStart(state, path))
        return -1;
    // The table is missing or has no row: a new file, so that its row is ID 1.
    SqliteStore::removeEmpty(path);
    logERR_c(0, "Counters base is not exist!");
    if (createCountersBase() < 0) {
        logERR_c(0, "Failed to create empty counters base");
        SqliteStore::noteNotMade(path);
        return -1;
    }
    // A file that was there but held no counters lost them; a damaged one
    // was noted when it was moved aside.
    storeLost_ = existed;
    if (existed && state != DbState::CORRUPT)
        SqliteStore::noteReplaced(path, "");
    migrateLegacy();
    return 0;
}

void Counters::migrateLegacy()
{
    // Older software kept the counters in a file: moved into the new table
    // once, and the file goes only when they are safely there.
    const std::string legacy = legacyPath();
    if (::access(legacy.c_str(), F_OK) != 0)
        return;
    if (unloadFromBin() < 0) {
        logERR_c(0, "FAILED TO LOAD CONFIG FROM BINARY FILE!!!");
        return;
    }
    logDBG_c(0, "LOAD CONFIG FROM BINARY FILE OK!!!");
    if (download() < 0) {
        logERR_c(0, "Failed to download counters from bin file to base!");
        return;
    }
    if (::unlink(legacy.c_str()) != 0)
        logERR_c(0, "CAN'T REMOVE %s: %s", legacy.c_str(), std::strerror(errno));
}

int Counters::startUp()
{
    if (prepareStore() != 0 || unload() != 0)
        return -1;
    DYNAMIC_MASK all(ALL);
    display(all);
    return 0;
}
