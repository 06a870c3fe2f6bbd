// The NEXGO card-operation table: create, save, read by receipt number. The
// values go in as bound parameters; a read parses the rows of its own call.
#include "nexgo.h"

#include "logstore/logstore.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace DB {

// Keeps card-operation records in an SQLite table through one shared object, which instance()
// makes and releaseInstance() destroys. An operation puts its SQL and its string values into the
// inherited request and binds under the mutex, lets the mutex go and then runs makeRequest. A read
// hands makeRequest a vector of its own, which nexGoCallback fills with alternating column names
// and values and parse turns into fields of the record. An ExcDb raised on the way is logged and
// passed on to the caller.
NexGoBase* NexGoBase::_instance = nullptr;

namespace {
const char* okText(int rc) { return rc == 0 ? "OK" : "FAILED!"; }
} // namespace

NexGoBase::NexGoBase() : DataBase("NEXGO", &NexGoBase::nexGoCallback, 4) {}

NexGoBase::~NexGoBase() = default;

NexGoBase* NexGoBase::instance()
{
    if (!_instance) {
        NexGoBase* made = new NexGoBase();
        try {
            made->create();
        } catch (...) {
            delete made;
            throw;
        }
        // Set only once create() has returned: after an exception the pointer is still null, so
        // the next call tries again from the start.
        _instance = made;
    }
    return _instance;
}

void NexGoBase::releaseInstance()
{
    delete _instance;
    _instance = nullptr;
}

int NexGoBase::create()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = "CREATE TABLE IF NOT EXISTS " + name +
                  "(ID INTEGER PRIMARY KEY AUTOINCREMENT,RECEIPT_NUM INTEGER DEFAULT 0,ORIGINAL_CODE INTEGER DEFAULT "
                  "0,RRN INTEGER DEFAULT 0);";
        // The statement has no placeholders, so values left from an earlier request must go.
        binds.clear();
    }
    int rc = -1;
    try {
        rc = makeRequest();
    } catch (const ExcDb&) {
        logINFO_c(0, "Create data base %s\t\t\t%s", name.c_str(), okText(-1));
        throw;
    }
    logINFO_c(0, "Create data base %s\t\t\t%s", name.c_str(), okText(rc));
    return rc;
}

int NexGoBase::save(const Record& record)
{
    logINFO_c(0, "Save in data base %s record {%d, %llu, %llu}", name.c_str(), record.receiptNum,
              static_cast<unsigned long long>(record.originalCode), static_cast<unsigned long long>(record.rrn));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Integers in SQLite are signed 64-bit: the unsigned values keep their
        // bit pattern and read back through the unsigned parse.
        request = "INSERT INTO NEXGO(RECEIPT_NUM, ORIGINAL_CODE, RRN) VALUES (CAST(? AS INTEGER), CAST(? AS "
                  "INTEGER), CAST(? AS INTEGER));";
        // For example, 18446744073709551615 goes in as "-1"; strtoull in parse negates in unsigned
        // arithmetic and gives 18446744073709551615 back.
        binds = {std::to_string(record.receiptNum), std::to_string(static_cast<int64_t>(record.originalCode)),
                 std::to_string(static_cast<int64_t>(record.rrn))};
    }
    int rc = -1;
    try {
        rc = makeRequest();
    } catch (const ExcDb&) {
        logINFO_c(0, "Save in data base %s\t\t\t%s", name.c_str(), okText(-1));
        throw;
    }
    logINFO_c(0, "Save in data base %s\t\t\t%s", name.c_str(), okText(rc));
    return rc;
}

int NexGoBase::read(Record& record)
{
    std::vector<std::string> cells;
    {
        std::lock_guard<std::mutex> lock(mutex);
        request = "SELECT ORIGINAL_CODE, RRN FROM NEXGO WHERE RECEIPT_NUM=CAST(? AS INTEGER) LIMIT 1;";
        binds = {std::to_string(record.receiptNum)};
    }
    int rc = -1;
    try {
        makeRequest(&cells);
        // Called with the mutex free, since parse locks it itself and a std::mutex must not be
        // locked twice by one thread. With no matching row cells stays empty, and the ExcDb that
        // parse throws lands in the handler below.
        rc = parse(record, cells);
    } catch (const ExcDb&) {
        logINFO_c(0, "Read from data base %s where receipt_num = %d %s", name.c_str(), record.receiptNum,
                  okText(-1));
        throw;
    }
    logINFO_c(0, "Read from data base %s where receipt_num = %d %s", name.c_str(), record.receiptNum, okText(rc));
    return rc;
}

int NexGoBase::parse(Record& record, const std::vector<std::string>& cells)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Two selected columns give four cells, a name and a value each. The callback leaves out a
    // NULL column, so a row with one counts as not found too, and record keeps its former values.
    if (cells.size() != expectedCells) {
        logERR_c(0, "%s Record in data base %s\t\tNOT FOUND!", "parse", name.c_str());
        throw ExcDb{"Record in data base " + name + " NOT FOUND!", 12};
    }
    for (size_t i = 0; i + 1 < cells.size(); i += 2) {
        const uint64_t value = std::strtoull(cells[i + 1].c_str(), nullptr, 10);
        if (cells[i] == "ORIGINAL_CODE")
            record.originalCode = value;
        else if (cells[i] == "RRN")
            record.rrn = value;
    }
    logINFO_c(0, "%s Parse from data base %s\tOK", "parse", name.c_str());
    return 0;
}

int NexGoBase::nexGoCallback(void* cells, int count, char** values, char** names)
{
    auto* list = static_cast<std::vector<std::string>*>(cells);
    if (!list)
        return 0;
    // Runs once per row, so the last row's cells remain; the LIMIT 1 in read allows one row at
    // most.
    list->clear();
    for (int i = 0; i < count; ++i) {
        if (!names[i] || std::strcmp(names[i], "COUNT(*)") == 0 || !values[i])
            continue;
        list->push_back(names[i]);
        list->push_back(values[i]);
    }
    return 0;
}

} // namespace DB
