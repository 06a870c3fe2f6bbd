// The printed-document store.
#include "fiscal_doc_db.h"

#include "convert.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

namespace {

// IF NOT EXISTS lets this run both from the constructor and at each change of path without harm to
// a table already there.
const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS FISCAL_DOC(FD_NUMBER INTEGER,TYPE INTEGER,FONT INTEGER,FONT_MODE INEGER,MESS TEXT);";
// The five marks follow the column order of kCreate. saveSteps pushes its values in that same
// order, so a change to the columns has to be made in all three places.
const char kInsert[] = "INSERT INTO FISCAL_DOC VALUES(?,?,?,?,?);";

// Index of the result column called `name`, or -1.
int columnIndex(sqlite3_stmt* st, const char* name)
{
    // The comparison is exact, case included, so a query must name its columns as the reader asks
    // for them, with AS where needed. A missing column gives -1, which the readers check before
    // they touch the value.
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
        const char* col = sqlite3_column_name(st, c);
        if (col && std::string(col) == name)
            return c;
    }
    return -1;
}

}  // namespace

FiscalDocDb* FiscalDocDb::_docDb = nullptr;

// Built on the first call and again on the first call after releaseInstance.
FiscalDocDb* FiscalDocDb::instance()
{
    if (!_docDb)
        _docDb = new FiscalDocDb();
    return _docDb;
}

// Pointers handed out earlier are dead after this; the null makes the next instance() build a new
// store.
void FiscalDocDb::releaseInstance()
{
    delete _docDb;
    _docDb = nullptr;
}

FiscalDocDb::FiscalDocDb() : convert_(std::make_unique<Convert>())
{
    createTable();
}

FiscalDocDb::~FiscalDocDb() = default;

std::string FiscalDocDb::dbPath() { return Platform_Path("/Varno/fiscalDocDb.db"); }

// Opens the file unless a connection is already there. `opened` tells the caller whether it made
// the connection and so has to close it. Inside saveFiscalDoc the nested calls get false, work on
// the outer connection and leave it open.
int FiscalDocDb::openIfClosed(bool& opened, std::string& error)
{
    opened = false;
    if (connection_)
        return SQLITE_OK;
    const std::string path = dbPath();
    const int rc = SqliteStore::open(path, &connection_, &error);
    opened = rc == SQLITE_OK;
    // The path follows the root, which may change after the table was made
    // (each test has its own): the new file gets the table, and the numbers
    // counted in the old one go.
    if (opened && path != tablePath_) {
        // tablePath_ changes only on success, so after a failure the next open tries to make the
        // table again. The function still returns the result of the open, not of this statement.
        if (SqliteStore::exec(connection_, kCreate, {}, nullptr, nullptr) == SQLITE_OK)
            tablePath_ = path;
        else
            logERR_c(0, " ERROR create table!!! ");
        min_fd_ = max_fd_ = count_ = 0;
    }
    return rc;
}

void FiscalDocDb::closeIfOpened(bool opened)
{
    if (!opened)
        return;
    sqlite3_close(connection_);
    connection_ = nullptr;
}

void FiscalDocDb::createTable()
{
    // The lock is taken here because makeRequestNotSave takes none.
    std::lock_guard<std::mutex> g(mutex_);
    if (makeRequestNotSave(kCreate) != SQLITE_OK)
        logERR_c(0, " ERROR create table!!! ");
}

// Takes no lock: the caller must hold mutex_. With `transaction` set, the statements in sql go
// through execTransaction as one unit, otherwise through plain exec.
int FiscalDocDb::makeRequestNotSave(const std::string& sql, const std::vector<std::string>& binds, bool transaction)
{
    std::string error;
    bool opened = false;
    int rc = openIfClosed(opened, error);
    if (rc != SQLITE_OK) {
        logERR_c(0, " ERROR open file : %s", error.c_str());
        return rc;
    }
    rc = transaction ? SqliteStore::execTransaction(connection_, sql, binds, nullptr, nullptr)
                     : SqliteStore::exec(connection_, sql, binds, nullptr, nullptr);
    // The message is read before closeIfOpened, which may close the connection it belongs to.
    if (rc != SQLITE_OK)
        logERR_c(0, " ERROR exec request : %s", sqlite3_errmsg(connection_));
    closeIfOpened(opened);
    return rc;
}

// Appends to `lines` without clearing it, one item per row. A column missing from the result, or a
// NULL text, leaves the field as fiscal_doc sets it. The caller must hold mutex_.
int FiscalDocDb::makeRequestSave(const std::string& sql, const std::vector<std::string>& binds,
                                 std::vector<fiscal_doc>& lines)
{
    std::string error;
    bool opened = false;
    int rc = openIfClosed(opened, error);
    if (rc != SQLITE_OK) {
        logERR_c(0, " ERROR open file fiscal doc: %s", error.c_str());
        return rc;
    }
    rc = SqliteStore::run(connection_, sql, binds, [&lines](sqlite3_stmt* st) {
        fiscal_doc item;
        const int type = columnIndex(st, "TYPE");
        const int font = columnIndex(st, "FONT");
        const int mode = columnIndex(st, "FONT_MODE");
        const int mess = columnIndex(st, "MESS");
        if (type >= 0)
            item.type = sqlite3_column_int(st, type);
        // The font is kept in eight bits, so a stored 255 survives while 256 would come back as 0.
        if (font >= 0)
            item.font = static_cast<uint8_t>(sqlite3_column_int(st, font));
        if (mode >= 0)
            item.font_mode = sqlite3_column_int64(st, mode) != 0;
        if (mess >= 0) {
            // The text is asked for before its length: sqlite3_column_text may convert the value,
            // and sqlite3_column_bytes then gives the size of the converted text. The explicit
            // length also keeps zero bytes inside it.
            const unsigned char* t = sqlite3_column_text(st, mess);
            if (t)
                item.text.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, mess)));
        }
        lines.push_back(std::move(item));
    });
    closeIfOpened(opened);
    return rc;
}

// Refreshes min_fd_, max_fd_ and count_ from the table; on failure it returns 1 and leaves them
// unchanged by the query. It needs mutex_ held, and saveSteps runs it both before and after the
// insert.
int FiscalDocDb::fillMinMaxFD()
{
    std::string error;
    bool opened = false;
    if (openIfClosed(opened, error) != SQLITE_OK) {
        logERR_c(0, " ERROR open file fiscal doc: %s", error.c_str());
        return 1;
    }
    bool first = true;
    int32_t mn = 0, mx = 0;
    const int rc = SqliteStore::run(connection_, "SELECT MIN(FD_NUMBER) AS MIN,MAX(FD_NUMBER) AS MAX FROM FISCAL_DOC;",
                                    {}, [&](sqlite3_stmt* st) {
                                        if (!first)
                                            return;
                                        first = false;
                                        const int a = columnIndex(st, "MIN");
                                        const int b = columnIndex(st, "MAX");
                                        // MIN and MAX over an empty table are NULL, which
                                        // sqlite3_column_int reads as 0, so an empty table ends
                                        // with both numbers at 0.
                                        mn = a >= 0 ? sqlite3_column_int(st, a) : 0;
                                        mx = b >= 0 ? sqlite3_column_int(st, b) : 0;
                                    });
    closeIfOpened(opened);
    if (rc != SQLITE_OK)
        return 1;
    // Widened with their sign, as the numbers were always read.
    min_fd_ = static_cast<uint64_t>(static_cast<int64_t>(mn));
    max_fd_ = static_cast<uint64_t>(static_cast<int64_t>(mx));
    // This is the span of numbers, not a count of rows: numbers 5 to 14 give 14 + 1 - 5 = 10,
    // however many lines each document has and whether or not a number between them is missing. A
    // minimum of 0 stands for an empty table.
    count_ = min_fd_ != 0 ? max_fd_ + 1 - min_fd_ : 0;
    return 0;
}

int FiscalDocDb::loadCountFiscalDoc()
{
    std::lock_guard<std::mutex> g(mutex_);
    return fillMinMaxFD();
}

// Each line of a document is a row with the same number, so this removes the whole document with
// the lowest number. It takes no lock because saveSteps calls it under mutex_. An empty table
// matches nothing and still gives 0.
int FiscalDocDb::clearLastFiscalDoc()
{
    return makeRequestNotSave("DELETE FROM FISCAL_DOC WHERE FD_NUMBER=(SELECT MIN(FD_NUMBER) FROM FISCAL_DOC);") ==
                   SQLITE_OK
               ? 0
               : 1;
}

int FiscalDocDb::clearFiscalDb()
{
    std::lock_guard<std::mutex> g(mutex_);
    return makeRequestNotSave("DELETE FROM FISCAL_DOC;") == SQLITE_OK ? 0 : 1;
}

int FiscalDocDb::saveFiscalDoc(std::vector<fiscal_doc>& lines, uint64_t fd)
{
    std::lock_guard<std::mutex> g(mutex_);
    // The steps share one connection, so the table's pages are read once
    // per save rather than once per step.
    std::string error;
    // Opened before saveSteps so that each request inside it finds a connection and does not open
    // its own.
    bool opened = false;
    if (openIfClosed(opened, error) != SQLITE_OK) {
        logERR_c(0, " ERROR open file fiscal doc: %s", error.c_str());
        logERR_c(0, "ERROR fill min max!!! ");
        return 1;
    }
    const int rc = saveSteps(lines, fd);
    closeIfOpened(opened);
    return rc;
}

int FiscalDocDb::saveSteps(std::vector<fiscal_doc>& lines, uint64_t fd)
{
    if (fillMinMaxFD() != 0) {
        logERR_c(0, "ERROR fill min max!!! ");
        return 1;
    }
    // Makes room before the insert. With a limit_ of 100 and documents 1 to 100 stored, count_ is
    // 100, so document 1 goes, and adding 101 leaves 2 to 101, again 100.
    if (count_ >= limit_ && clearLastFiscalDoc() != 0) {
        logERR_c(0, "ERROR delete last FD!!! ");
        return 1;
    }
    if (!lines.empty() || fd != 0) {
        // All lines in one transaction: a failing line or a power cut never
        // leaves half a document to be reprinted, and the save costs one commit.
        std::string sql;
        std::vector<std::string> binds;
        // The -1 drops the closing zero that sizeof counts. One insert is 41 characters, so a
        // document of three lines reserves 123 characters and 15 values.
        sql.reserve(lines.size() * (sizeof kInsert - 1));
        binds.reserve(lines.size() * 5);
        const std::string number = std::to_string(fd);
        // Each line adds one more INSERT to the string and five values to the list, so the values
        // must stay in step with the marks across the whole text.
        for (const fiscal_doc& item : lines) {
            sql += kInsert;
            binds.push_back(number);
            binds.push_back(std::to_string(item.type));
            binds.push_back(std::to_string(static_cast<unsigned>(item.font)));
            binds.push_back(item.font_mode ? "1" : "0");
            binds.push_back(item.text);
        }
        if (makeRequestNotSave(sql, binds, true) != SQLITE_OK) {
            logERR_c(0, "ERROR save fiscal document!!! ");
            return 1;
        }
    }
    // Counts again so that the numbers include the new document. The insert is already committed
    // here, so a 1 from this step does not mean that the document was not stored.
    if (fillMinMaxFD() != 0) {
        logERR_c(0, "ERROR fill min max after insert!!! ");
        return 1;
    }
    return 0;
}

int FiscalDocDb::loadFiscalDoc(std::vector<fiscal_doc>& lines, uint64_t fd)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Number 0 is answered as a success with `lines` untouched. A number that is not in the table
    // also gives 0, so the caller has to look at whether lines were added.
    if (fd == 0)
        return 0;
    const int rc =
        makeRequestSave("SELECT TYPE,FONT,FONT_MODE,MESS FROM FISCAL_DOC WHERE FD_NUMBER = ?;", {std::to_string(fd)}, lines);
    if (rc != SQLITE_OK) {
        logERR_c(0, "ERROR select from FISCAL_DOC");
        return 1;
    }
    return 0;
}
