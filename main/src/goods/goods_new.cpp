// The goods catalogue: its schema, SQL functions, runners and lookups.
#include "goods_new.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "platform/sqlite_murmur2.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Keeps the goods catalogue in an SQLite file and answers lookups from it. A request takes
// goodsBaseMutex, puts its SQL and bound texts into query and calls a runner, which gets a
// connection from openDb and lets go of it through closeDb. Rows land in goodsDbString as name and
// value pairs, or go straight into receipt positions, and parseColumn spreads them over the
// fields. Writes between beginGoodsBatch and endGoodsBatch share transactions on a connection of
// their own; other requests use a kept one. The mutex is not recursive, so a method holding it
// calls only helpers that do not lock.
std::mutex Goods_new::goodsBaseMutex;

namespace {

const char* const kDbName = "goodsDb.db";

std::string dbPath() { return Platform_Path("/Varno/goodsDb.db"); }

// UTF(text): a CP866 name as UTF-8, so that LIKE compares it with a UTF-8
// fragment. An empty or NULL name gives the empty text and the search goes on.
void sqlUtf(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // The function is registered with -1, which lets SQL pass any number of arguments, so the
    // count is checked here.
    if (argc != 1) {
        sqlite3_result_error(ctx, "SQLite invalid argument!", -1);
        return;
    }
    // The text is fetched before its length: the fetch may convert the value, and the length has
    // to be that of the converted bytes.
    const unsigned char* text = sqlite3_value_text(argv[0]);
    const int len = sqlite3_value_bytes(argv[0]);
    if (!text || len <= 0) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }
    EncodeConvertor conv;
    int err = 0;
    const std::string out = conv.CP866toUTF8(reinterpret_cast<const char*>(text), static_cast<unsigned>(len), &err);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because out is destroyed on return. The empty
    // literal above outlives the call, so SQLITE_STATIC is enough there.
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Renders a cell by its stored type: the integer 250 gives "250", the real 0.5 gives "0.500000"
// with the six decimals of %f. A NULL or a blob gives the word NULL, which the row parsers take as
// a sign to leave the field alone.
std::string valueText(sqlite3_stmt* st, int c)
{
    char buf[64];
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(st, c)));
        return buf;
    case SQLITE_FLOAT: std::snprintf(buf, sizeof buf, "%f", sqlite3_column_double(st, c)); return buf;
    case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           static_cast<size_t>(sqlite3_column_bytes(st, c)));
    default: return "NULL";
    }
}

// Reads the leading number in base 10 and drops the rest: "12.5" gives 12, and a text that starts
// with no number gives 0 without an error.
uint64_t toU64(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }
int64_t toI64(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// Accepts a text only when strtod reads it to the end and stays in range. "18.5" gives 18.5 and
// true; "18.5x" or an empty text gives 0.0 and false, so out is written on both paths.
bool toDouble(const std::string& s, double* out)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an ERANGE left by
    // earlier code would make a good number fail.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end == s.c_str() || *end != '\0' || errno == ERANGE) {
        *out = 0.0;
        return false;
    }
    *out = v;
    return true;
}

// Cuts spaces at the end only: "ab  " becomes "ab", spaces in front or inside stay, and a text of
// nothing but spaces becomes empty.
std::string trimRight(const std::string& s)
{
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Which parser reads a column: they differ in trimming and in what they fill.
enum class Parser { FullRow, OneColumn, PositionOnly };

// One column of a GOODS row into the good's record (when given) and the
// receipt position.
void parseColumn(Parser kind, const std::string& column, const std::string& raw, GoodsData* g, Positions::Position* line,
                 Position_new& p)
{
    // Only the full row parser trims, and only the fields below that take value; those that take
    // raw get the text exactly as stored.
    const bool trim = kind == Parser::FullRow;
    const std::string value = trim ? trimRight(raw) : raw;
    if (column == "NAME") {
        if (g)
            g->name = value;
        p.goods_name = value;
    } else if (column == "PRECISION") {
        if (g)
            g->precision = raw;
        // The same column ends in different position fields: PositionOnly stores it as a number in
        // precision, while the other two parsers store its text in unit_name.
        if (kind == Parser::PositionOnly)
            p.precision = static_cast<int32_t>(toI64(raw));
        else
            p.unit_name = raw;
    } else if (column == "ARTICUL") {
        if (g)
            g->article = value;
        p.article = value;
    } else if (column == "ATTRIBUTES") {
        const auto v = static_cast<uint32_t>(toU64(raw));
        if (g)
            g->attributes = v;
        // The 32 bits are kept and only the sign is read differently: 4294967295 in the record is
        // -1 in the position.
        p.attributes = static_cast<int32_t>(v);
    } else if (column == "NDS") {
        const auto v = static_cast<uint8_t>(toU64(raw));
        if (g)
            g->nds = v;
        p.tax_number = v;
    } else if (column == "NDS_MANUAL") {
        double v = 0.0;
        // A text that is not a number is logged and then stored as 0.0; the rest of the row is
        // still parsed.
        if (!toDouble(raw, &v))
            logERR_c(0, "%s", kind == Parser::FullRow ? "Goods_new::parseGoodsAnswer::Invalid value 'NDS_MANUAL' in goodsDb!!!"
                                                      : "Invalid value 'NDS_MANUAL' in goodsDb!!!");
        if (g)
            g->nds_manual = v;
        p.nds_manual = v;
    } else if (column == "PRICE") {
        const uint64_t v = toU64(raw);
        if (g)
            g->price = v;
        if (line)
            line->price = v;
        // PositionOnly fills pos_cost alone and leaves unit_price as it was; the other parsers set
        // both to the same price.
        if (kind != Parser::PositionOnly)
            p.unit_price = v;
        p.pos_cost = v;
    } else if (column == "GOODS_TYPE") {
        const auto v = static_cast<int32_t>(toI64(raw));
        if (g)
            g->goods_type = v;
        // The step through uint32_t stops sign extension: -1 becomes 4294967295 in the 64-bit
        // field, so the upper 32 bits stay zero and bit tests see only the stored type.
        p.goods_type = static_cast<uint64_t>(static_cast<uint32_t>(v));
    } else if (column == "BARCODE") {
        if (g)
            g->barcode = value;
        p.barcode = value;
    } else if (column == "REM_ID") {
        // REM_ID and DEP_NAME go to the receipt position only; the good's record is not given
        // them.
        p.rem_id = raw;
    } else if (column == "DEP_NAME") {
        p.dep_name = raw;
    } else if (column == "ORIGIN_COUNTRY_CODE") {
        if (g)
            g->origin_country_code = raw;
        p.origin_country_code = raw;
    } else if (column == "CUSTOM_ENTRY_NUM") {
        if (g)
            g->custom_entry_num = value;
        p.custom_entry_num = value;
    } else if (column == "EXCISE_DUTY") {
        const auto v = static_cast<uint32_t>(toU64(raw));
        // One column feeds both duty fields, the same pair that GoodsData::resetExcise sets to
        // zero.
        if (g)
            g->excise_duty = g->excise_duty_goods = v;
        p.excise_duty = p.excise_duty_goods = v;
    } else if (column == "MARKED") {
        if (g)
            g->marked = toI64(raw) != 0;
        p.marked = toI64(raw) != 0;
    } else if (column == "MEASURE") {
        if (g)
            g->measure = raw;
        p.measure = raw;
    } else {
        // The alcohol columns; the per-column parser leaves them in the record.
        const bool toPos = kind != Parser::OneColumn;
        double d = 0.0;
        if (column == "ALCOHOL") {
            if (g)
                g->alcohol = toI64(raw) != 0;
            if (toPos)
                p.alcohol = toI64(raw) != 0;
        } else if (column == "ALC_CODE") {
            if (g)
                g->alc_code = raw;
            if (toPos)
                p.alc_code = raw;
        } else if (column == "ALC_TYPE_CODE") {
            if (g)
                g->alc_type_code = raw;
            if (toPos)
                p.alc_type_code = raw;
        } else if (column == "CAPACITY") {
            toDouble(raw, &d);
            if (g)
                g->capacity = d;
            if (toPos)
                p.capacity = d;
        } else if (column == "ALC_CONTENT") {
            toDouble(raw, &d);
            if (g)
                g->alc_content = d;
            if (toPos)
                p.alc_content = d;
        } else if (column == "KEG") {
            // The last name tested. Columns such as ID, UUID and HASH_REM_ID, which SELECT * also
            // returns, match no branch and change nothing.
            if (g)
                g->keg = toI64(raw) != 0;
            if (toPos)
                p.keg = toI64(raw) != 0;
        }
    }
}

}  // namespace

namespace {
// The one open batch of a catalogue task; guarded by goodsBaseMutex.
struct GoodsBatch {
    // Used only for comparing addresses, never followed. Null means that no task is running, and
    // then no object takes the batch path.
    const Goods_new* owner = nullptr;
    sqlite3* db = nullptr;  // open with its transaction while goods are pending
    // How many goods writes share one transaction. beginGoodsBatch turns 0 into 1, which commits
    // after each write.
    size_t perCommit = 1;
    size_t pending = 0;
    bool lost = false;  // a transaction of the task was rolled back
};
// One for the whole process, not one per Goods_new: a second object sees the first one's batch and
// has to commit it before its own work.
GoodsBatch batch;

// The catalogue's file kept open between requests (guarded by goodsBaseMutex);
// its SQL functions are registered on each open.
struct KeptFile {
    std::unique_ptr<SqliteStore::Handle> file;
    // The value of the handle's opens() when the functions were last registered. A different value
    // means that the connection is a new one and does not know them yet.
    unsigned functionsAt = 0;
};
KeptFile kept;

// Registers the catalogue's SQL functions on a connection; 0 or -1.
int addFunctions(sqlite3* db, bool withHash, bool withUtf)
{
    // SQLite ignores case in function names, so "hash" serves the HASH(?) of the queries.
    // SQLITE_DETERMINISTIC tells it that equal input gives equal output, so HASH(?) can be worked
    // out once and looked up in an index.
    if (withHash && sqlite3_create_function_v2(db, "hash", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                               platform::SqliteMurmur2, nullptr, nullptr, nullptr) != SQLITE_OK) {
        logERR_c(0, "Failed to create hash function!");
        return -1;
    }
    if (withUtf && sqlite3_create_function_v2(db, "UTF", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlUtf,
                                              nullptr, nullptr, nullptr) != SQLITE_OK) {
        logERR_c(0, "Failed to create regexp function!");
        return -1;
    }
    return 0;
}

// Ends the batch connection and resets db and pending together, so a null db goes with nothing
// pending. The owner, perCommit and lost stay, because the task goes on and its next request opens
// a new connection.
void closeBatchConnection(bool rollback)
{
    if (!batch.db)
        return;
    if (rollback)
        sqlite3_exec(batch.db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(batch.db);
    batch.db = nullptr;
    batch.pending = 0;
}
}  // namespace

Goods_new::Goods_new() : convert(new Convert()) {}

// The batch has to be ended before the object goes, because batch.owner holds its address.
// endGoodsBatch takes the mutex itself, so the destructor must not run in a thread that already
// holds it.
Goods_new::~Goods_new()
{
    endGoodsBatch();  // commits a task's goods still pending
    closeDb();
    delete convert;
}

// Gives the caller a connection with the requested functions, which the caller then has to close.
// On failure the result is -1 and a null pointer, whether the open or the registration failed.
int Goods_new::openConnection(sqlite3** out, bool withHash, bool withUtf)
{
    std::string error;
    if (SqliteStore::open(dbPath(), out, &error) != SQLITE_OK)
        logINFO_c(0, "Can't open %s db: %s", kDbName, error.c_str());
    else if (addFunctions(*out, withHash, withUtf) == 0)
        return 0;
    // SQLite can hand back a handle even when the open failed, and that handle has to be closed
    // too.
    if (*out)
        sqlite3_close(*out);
    *out = nullptr;
    return -1;
}

// Points db at the connection for this request: the batch connection when this object runs the
// task, the kept one otherwise. The caller holds goodsBaseMutex and ends with closeDb or, after an
// error, failDb.
int Goods_new::openDb()
{
    // Another object's pending goods are invisible to the kept connection, and its open
    // transaction would hold up a write from here, so it is committed first. If that commit fails,
    // batch.lost carries the news to the owner's endGoodsBatch.
    if (batch.db && batch.owner != this)
        commitBatch("other operation");
    if (batch.owner != this) {
        const std::string path = dbPath();
        // The path is worked out anew for each request, so a kept handle for a different path is
        // replaced. Its functions count starts again from 0.
        if (!kept.file || kept.file->path() != path) {
            kept.file = std::make_unique<SqliteStore::Handle>(path, SqliteStore::kBusyTimeoutMs, true);
            kept.functionsAt = 0;
        }
        std::string error;
        db = kept.file->get(nullptr, &error);
        if (!db) {
            logINFO_c(0, "Can't open %s db: %s", kDbName, error.c_str());
            return -1;
        }
        // Opened anew: the functions go with the connection.
        if (kept.functionsAt != kept.file->opens()) {
            // Without the functions, queries with HASH or UTF would fail. The connection is
            // dropped on an error, so the next request starts from a new open.
            if (addFunctions(db, true, true) != 0) {
                dropKeptFile();
                return -1;
            }
            kept.functionsAt = kept.file->opens();
        }
        return 0;
    }
    // The owner's lookups come this way too, so they see goods the task has written but not yet
    // committed. After each commit the connection is gone, and the next request opens it with a
    // fresh BEGIN.
    if (!batch.db) {
        if (openConnection(&batch.db, true, true) != 0)
            return -1;
        // a task touches pages all over the catalogue: keep them for its batch
        if (sqlite3_exec(batch.db, "PRAGMA cache_size = -16384; BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The message belongs to the connection and has to be read before the close.
            logERR_c(0, "SQL error: %s", sqlite3_errmsg(batch.db));
            closeBatchConnection(false);
            return -1;
        }
    }
    db = batch.db;
    return 0;
}

// Lets go of the connection without closing it: the kept file and the batch stay open for the next
// request. A batch transaction is left running, since it is meant to span several requests.
void Goods_new::closeDb()
{
    // A transaction a request left open is not carried into the next one.
    if (db && db != batch.db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    db = nullptr;
}

// Closes the kept connection but keeps its handle object, which opens the file again when next
// asked. A db that points to it is cleared first, so that closeDb does not touch a closed
// connection. The batch connection is not affected.
void Goods_new::dropKeptFile()
{
    if (db && db != batch.db)
        db = nullptr;
    if (kept.file)
        kept.file->close();  // opened afresh next time, so a damaged file is seen as it is
}

// Cleans up after a failed statement. Inside a batch the whole open transaction is undone: if the
// third of ten goods fails, the first two go with it. Callers read sqlite3_errmsg before this
// call, as the connection does not survive it.
void Goods_new::failDb()
{
    if (db && db == batch.db) {
        logERR_c(0, "goods batch of %u rolled back", static_cast<unsigned>(batch.pending));
        closeBatchConnection(true);
        batch.lost = true;
    }
    // This has to come before closeDb. After a batch rollback batch.db is null while db still
    // holds the closed connection; dropKeptFile sees that they differ and clears db, so closeDb
    // does not query a dead handle.
    dropKeptFile();
    closeDb();
}

// Commits the open transaction and closes its connection. With nothing open it returns true, even
// if an earlier transaction was lost, so the result speaks for this commit alone. The reason goes
// only to the log.
bool Goods_new::commitBatch(const char* why)
{
    if (!batch.db)
        return true;
    logDBG_c(0, "goods batch of %u committed (%s)", static_cast<unsigned>(batch.pending), why);
    if (sqlite3_exec(batch.db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        logERR_c(0, "SQL error: %s", sqlite3_errmsg(batch.db));
        // A COMMIT that fails can leave the transaction open, so it is rolled back explicitly
        // before the close.
        closeBatchConnection(true);
        batch.lost = true;
        return false;
    }
    closeBatchConnection(false);
    return true;
}

// Makes this object the owner of the batch and sets the size of its transactions. No file is
// opened here; the first request of the task does that through openDb.
void Goods_new::beginGoodsBatch(size_t perCommit)
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    commitBatch("new batch");
    // The reset also clears lost, so a rollback in an earlier task does not count against this
    // one.
    batch = GoodsBatch();
    batch.owner = this;
    batch.perCommit = perCommit > 0 ? perCommit : 1;
}

// Commits what is left and gives up ownership. The result covers the whole task: -1 if this commit
// fails or if any earlier transaction was rolled back. An object that does not own the batch gets
// 0 and changes nothing.
int Goods_new::endGoodsBatch()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    if (batch.owner != this)
        return 0;
    const bool committed = commitBatch("end of task");
    // Read after the last commit, which may set it, and before the reset below, which clears it.
    const bool lost = batch.lost;
    batch = GoodsBatch();
    return committed && !lost ? 0 : -1;
}

// Writes one good, given as a list of statements, as a unit. The caller has to hold
// goodsBaseMutex, since batch and query are used without a lock here. In a batch the good joins
// the running transaction; otherwise it gets one of its own.
int Goods_new::runGoodsWrite(std::vector<Statement> body)
{
    if (batch.owner == this) {
        query = std::move(body);
        if (queryNotSaveResult() != 0)
            return -1;
        // Counts calls, not statements. With perCommit 3 the first two goods wait at 1 and 2, and
        // the third commits all three and brings pending back to 0.
        if (++batch.pending >= batch.perCommit && !commitBatch("full"))
            return -1;
        return 0;
    }
    query.clear();
    // Two places more than the body, for BEGIN and COMMIT.
    query.reserve(body.size() + 2);
    query.push_back({"BEGIN TRANSACTION;", {}});
    for (Statement& s : body)
        query.push_back(std::move(s));
    query.push_back({"COMMIT;", {}});
    return queryNotSaveResult();
}

// Runs the statements of query in order and stops at the first failure. It adds no transaction:
// outside a batch, statements that must stand or fall together need the BEGIN and COMMIT that
// runGoodsWrite puts around them.
int Goods_new::queryNotSaveResult()
{
    if (openDb() != 0)
        return -1;
    for (const Statement& s : query) {
        const int rc = SqliteStore::run(db, s.sql, s.binds, nullptr);
        if (rc != SQLITE_OK) {
            logERR_c(0, "SQL error: %s %d", sqlite3_errmsg(db), rc);
            failDb();
            return -1;
        }
    }
    closeDb();
    return 0;
}

// Runs query and leaves the rows in goodsDbString, flat: name, value, name, value, row after row.
// Two rows of three columns give 12 entries. Finding nothing still returns 0, so callers test
// goodsDbString for empty.
int Goods_new::querySaveResult()
{
    if (openDb() != 0)
        return -1;
    // Cleared only after the open has succeeded; when openDb fails, the previous answer is still
    // there, so the result code has to be checked first.
    goodsDbString.clear();
    for (const Statement& s : query) {
        const int rc = SqliteStore::run(db, s.sql, s.binds, [this](sqlite3_stmt* st) {
            const int n = sqlite3_column_count(st);
            for (int c = 0; c < n; ++c) {
                goodsDbString.emplace_back(sqlite3_column_name(st, c));
                goodsDbString.push_back(valueText(st, c));
            }
        });
        if (rc != SQLITE_OK) {
            logERR_c(0, "SQL error: %s %d", sqlite3_errmsg(db), rc);
            failDb();
            return -1;
        }
        // A statement is followed by the next only if something has been found so far.
        if (goodsDbString.empty())
            break;
    }
    closeDb();
    return 0;
}

// Turns each row into a pair at the same place in the order: a position for the receipt list and a
// Position_new. found is emptied first, but positions is appended to, so its earlier entries stay.
int Goods_new::querySaveResult(std::vector<Positions::Position>& positions, std::vector<Position_new>& found)
{
    found.clear();
    if (openDb() != 0)
        return -1;
    for (const Statement& s : query) {
        const int rc = SqliteStore::run(db, s.sql, s.binds, [&](sqlite3_stmt* st) {
            Positions::Position line;
            Position_new pos;
            const int n = sqlite3_column_count(st);
            for (int c = 0; c < n; ++c) {
                const int type = sqlite3_column_type(st, c);
                // Here NULL and blob cells become an empty text, not the word NULL, so the parser
                // does write the field: a text becomes empty and a number 0.
                const std::string value = type == SQLITE_NULL || type == SQLITE_BLOB ? std::string() : valueText(st, c);
                parseGoodsAnswerOne(sqlite3_column_name(st, c), value, line, pos);
            }
            positions.push_back(line);
            found.push_back(pos);
        });
        if (rc != SQLITE_OK) {
            logERR_c(0, "SQL error: %s %d", sqlite3_errmsg(db), rc);
            failDb();
            return -1;
        }
        break;  // the first statement that completes is the answer
    }
    closeDb();
    return 0;
}

// Runs the steps one by one and goes on after a failure: each bad step logs its own message, and
// the result is -1 if any failed. IF NOT EXISTS leaves existing objects as they are, so columns
// missing from an existing table are not added here.
int Goods_new::createGoodsDb()
{
    struct Step {
        const char* sql;
        const char* failure;
    };
    // Tables stand before their triggers and indexes, since SQLite refuses to build those on a
    // missing table. The triggers remove the rows that belong to a deleted good or discount, and
    // the unique index over GOODS_CODE keeps a code from being stored twice for one good and type.
    static const Step steps[] = {
        {"CREATE TABLE IF NOT EXISTS GOODS(ID INTEGER PRIMARY KEY AUTOINCREMENT, PRECISION INT, MEASURE TEXT, "
         "NAME TEXT, BARCODE TEXT, ARTICUL TEXT, GOODS_TYPE TEXT, PRICE INT, NDS INT, ATTRIBUTES INT, UUID TEXT, "
         "REM_ID TEXT NOT NULL, DEP_NAME TEXT, HASH_REM_ID INT, NDS_MANUAL REAL, ORIGIN_COUNTRY_CODE TEXT NOT NULL, "
         "CUSTOM_ENTRY_NUM TEXT NOT NULL, EXCISE_DUTY INT NOT NULL, MARKED INTEGER NOT NULL, ALCOHOL INTEGER NOT NULL, "
         "ALC_CODE TEXT NOT NULL, ALC_TYPE_CODE TEXT NOT NULL, CAPACITY REAL NOT NULL, ALC_CONTENT REAL NOT NULL, "
         "KEG INTEGER NOT NULL);",
         "Failed to create table GOODS"},
        {"CREATE TABLE IF NOT EXISTS WEAR(ID INTEGER NOT NULL, ID_PARENT INTEGER NOT NULL, PARENT_NAME TEXT, "
         "SIZE_NAME TEXT NOT NULL, SORT_ORDER INTEGER);",
         "Failed to create table WEAR"},
        {"CREATE TABLE IF NOT EXISTS DISCOUNTS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL, "
         "TYPE INTEGER NOT NULL, VALUE REAL NOT NULL, REM_ID TEXT, HASH_REM_ID INTEGER NOT NULL, MODE INTEGER NOT NULL, "
         "START_ON_DATE INTEGER, FINISH_ON_DATE INTEGER);",
         "FAILED TO CREATE TABLE DISCOUNTS"},
        {"CREATE TABLE IF NOT EXISTS DISCOUNT_GOODS(DISCOUNT_ID INTEGER NOT NULL, HASH_GOOD_REM_ID INTEGER NOT NULL);",
         "Failed to create table DISCOUNT_GOODS"},
        {"CREATE TABLE IF NOT EXISTS GOODS_CODE(GOODS_ID INTEGER NOT NULL, HASH_VAL INTEGER NOT NULL, "
         "TYPE INTEGER NOT NULL);",
         "Failed to create table GOODS_CODE!"},
        {"CREATE TRIGGER IF NOT EXISTS DELETE_GOODS AFTER DELETE ON GOODS FOR EACH ROW BEGIN "
         "DELETE FROM WEAR WHERE ID = OLD.ID OR ID_PARENT = OLD.ID; "
         "DELETE FROM GOODS_CODE WHERE GOODS_ID = OLD.ID; END;",
         "!!!!!!!!!!!!!!!!!!!!!!!!!!Failed to create table TRIGGERS!!!!!!!!!!!!!!!!!!!!!!"},
        {"CREATE TRIGGER IF NOT EXISTS DELETE_DISCOUNT AFTER DELETE ON DISCOUNTS FOR EACH ROW BEGIN "
         "DELETE FROM DISCOUNT_GOODS WHERE DISCOUNT_ID = OLD.ID; END;",
         "Failed to create trigger DELETE_DISCOUNT!"},
        {"CREATE INDEX IF NOT EXISTS GOODS_INDEX ON GOODS(ID);", "Failed to create index GOODS_INDEX ON GOODS(ID)!"},
        {"CREATE INDEX IF NOT EXISTS GOODS_CODE_INDEX ON GOODS_CODE(HASH_VAL);",
         "Failed to create index GOODS_CODE_INDEX on GOODS_CODE(HASH_VAL)!"},
        {"CREATE INDEX IF NOT EXISTS GOODS_CODE_INDEX_ID ON GOODS_CODE(GOODS_ID);",
         "Failed to create index GOODS_CODE_INDEX_ID on GOODS_CODE(GOODS_ID)!"},
        {"CREATE UNIQUE INDEX IF NOT EXISTS GOODS_CODE_INDEX_ALL ON GOODS_CODE(GOODS_ID,HASH_VAL,TYPE);",
         "Failed to create index GOODS_CODE_INDEX_ALL on GOODS_CODE(GOODS_ID,HASH_VAL,TYPE)!"},
        {"CREATE INDEX IF NOT EXISTS GOODS_HASH_REM_ID ON GOODS(HASH_REM_ID);",
         "Failed to create index GOODS_HASH_REM_ID ON GOODS(HASH_REM_ID)!"},
        {"CREATE INDEX IF NOT EXISTS DISCOUNTS_HASH ON DISCOUNTS(HASH_REM_ID);",
         "Failed to create index DISCOUNTS_HASH ON DISCOUNTS(HASH_REM_ID)!"},
        {"CREATE INDEX IF NOT EXISTS DISCOUNT_GOOD_HASH ON DISCOUNT_GOODS(HASH_GOOD_REM_ID);",
         "Failed to create index DISCOUNT_GOOD_HASH ON DISCOUNT_GOODS(HASH_GOOD_REM_ID)!"},
        {"CREATE TABLE IF NOT EXISTS UNITS(ID INT PRIMARY KEY NOT NULL, NAME TEXT, ACCURACY TEXT);",
         "Failed to create table UNITS"},
    };
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    int result = 0;
    for (const Step& step : steps) {
        query = {{step.sql, {}}};
        if (queryNotSaveResult() != 0) {
            logERR_c(0, "%s", step.failure);
            result = -1;
        }
    }
    query.clear();
    return result;
}

int Goods_new::makeGoodsDbReady()
{
    // A damaged page anywhere is found before a sale meets it; the damaged
    // file is kept aside and the schema below makes a fresh, empty one
    // (its handle sees the new file by itself).
    SqliteStore::usableAtStart(SqliteStore::probe(dbPath(), "GOODS"), dbPath());
    // createGoodsDb locks the mutex itself, so it must not be held at this point.
    if (createGoodsDb() < 0) {
        logERR_c(0, "Failed to create goodsDb.db");
        SqliteStore::noteNotMade(dbPath());
        return -1;
    }
    return 0;
}

// Puts the number of goods into goodsDbValuesCnt; the caller holds the mutex. It does not go
// through failDb, so a failed count drops the kept connection but does not roll back a running
// batch.
int Goods_new::fillGoodsCount()
{
    if (openDb() != 0)
        return -1;
    bool got = false;
    const int rc = SqliteStore::run(db, "SELECT COUNT(*) FROM GOODS;", {}, [&](sqlite3_stmt* st) {
        goodsDbValuesCnt = sqlite3_column_int(st, 0);
        got = true;
    });
    if (rc != SQLITE_OK) {
        logERR_c(0, "SQL error: %s %d", sqlite3_errmsg(db), rc);
        dropKeptFile();
        closeDb();
        return -1;
    }
    closeDb();
    return got ? 0 : -1;
}

// A count that cannot be read is also reported as empty. numberGoodsInBase tells the two cases
// apart with -1.
bool Goods_new::isGoodsBaseEmpty()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    if (fillGoodsCount() != 0)
        return true;
    logINFO_c(0, "goodsDbValuesCnt = %d", goodsDbValuesCnt);
    return goodsDbValuesCnt == 0;
}

int Goods_new::numberGoodsInBase()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    if (fillGoodsCount() != 0)
        return -1;
    logINFO_c(0, "goodsDbValuesCnt = %d", goodsDbValuesCnt);
    return goodsDbValuesCnt;
}

int Goods_new::clearGoodsDb()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // The codes go first, so that the DELETE_GOODS trigger finds none left to remove for each
    // good. Discounts and units are not touched. ID is AUTOINCREMENT, so deleting the rows does
    // not make SQLite hand out old ids again.
    query = {{"DELETE FROM GOODS_CODE;DELETE FROM GOODS;DELETE FROM WEAR;", {}}};
    if (queryNotSaveResult() != 0) {
        logINFO_c(0, "Failed to clear goods base");
        return -1;
    }
    return 0;
}

void Goods_new::printGoodsDb()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"SELECT * FROM GOODS", {}}};
    logDBG_c(0, "printGoodsDb Query: %s", query[0].sql.c_str());
    if (queryNotSaveResult() != 0)
        logERR_c(0, "Failed to show goods");
}

// Common part of the three methods below, which differ in the column's type and default. Names are
// joined into the SQL because SQLite binds values only, not identifiers. A column that already
// exists is an error and gives false.
bool Goods_new::alterColumn(const char* operation, const std::string& table, const std::string& column,
                            const std::string& tail)
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"ALTER TABLE " + table + " ADD COLUMN " + column + " " + tail + ";", {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s, FAILED TO add column %s to %s", operation, column.c_str(), table.c_str());
        return false;
    }
    return true;
}

int Goods_new::addTxtColumn(const std::string& table, const std::string& column)
{
    // SQLite adds a NOT NULL column only with a default that is not NULL, because existing rows
    // need a value at once. The integer and real variants follow the same rule.
    return alterColumn("addTxtColumn", table, column, "TEXT NOT NULL DEFAULT ''") ? 0 : -1;
}

int Goods_new::addIntColumn(const std::string& table, const std::string& column)
{
    return alterColumn("addIntColumn", table, column, "INTEGER NOT NULL DEFAULT 0") ? 0 : -1;
}

int Goods_new::addRealColumn(const std::string& table, const std::string& column)
{
    return alterColumn("addRealColumn", table, column, "REAL NOT NULL DEFAULT 0") ? 0 : -1;
}

namespace {
// A text as an SQL literal: a column default cannot be a bound parameter.
std::string literal(const std::string& text)
{
    // A quote inside the text is doubled, as SQL asks: O'Neil becomes 'O''Neil'. An empty text
    // gives two quotes, which is a valid empty literal.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}
}  // namespace

// Adds a column of the caller's type and then writes the default into every row. The table, column
// and type must not be empty, but the default may be. It goes in as a literal for ALTER and as a
// bound value for UPDATE.
bool Goods_new::addClmToTable(const std::string& table, const std::string& column, const std::string& type,
                              const std::string& def)
{
    if (table.empty() || column.empty() || type.empty()) {
        logERR_c(0, "%s FAILED!!!", "addClmToTable");
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"ALTER TABLE " + table + " ADD COLUMN " + column + " " + type + " DEFAULT " + literal(def) + ";", {}},
             {"UPDATE " + table + " SET " + column + " = ?;", {def}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s %s FAILED!!!", "addClmToTable", query[0].sql.c_str());
        return false;
    }
    return true;
}

// Unlike addIntColumn, the caller chooses the default and the column may hold NULL. A number needs
// no quoting, so it goes into the SQL directly.
bool Goods_new::addIntClm2Table(const std::string& table, const std::string& column, int64_t def)
{
    if (table.empty() || column.empty()) {
        logERR_c(0, "%s FAILED!!!", "addIntClm2Table");
        return false;
    }
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"ALTER TABLE " + table + " ADD COLUMN " + column + " INTEGER DEFAULT " +
                  std::to_string(static_cast<long long>(def)) + ";",
              {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "%s %s FAILED!!!", "addIntClm2Table", query[0].sql.c_str());
        return false;
    }
    return true;
}

// Fills GOODS_CODE from the comma lists in GOODS, barcodes as type 1 and articles as type 2, the
// types by which the lookups search. The two run separately: if the articles fail, the barcodes
// already moved are not undone here.
int Goods_new::moveCodesToGoodsCodeTable()
{
    // Each part up to the next comma; the rest after the last comma is a
    // part when it is not empty. Parts are not trimmed.
    auto statement = [](const char* column, int type) {
        // For "12,34" the recursion gives (NULL, "12,34"), ("12", "34") and ("34", ""), then stops
        // on the empty rest. The final filter drops the NULL seed row. With the unique index in
        // place, OR REPLACE lets a second run replace rows instead of doubling them.
        return std::string("WITH RECURSIVE split(id, part, rest) AS (SELECT ID, NULL, ") + column +
               " FROM GOODS WHERE " + column +
               " <> '' UNION ALL SELECT id, CASE WHEN instr(rest, ',') > 0 THEN substr(rest, 1, instr(rest, ',') - 1) "
               "ELSE rest END, CASE WHEN instr(rest, ',') > 0 THEN substr(rest, instr(rest, ',') + 1) ELSE '' END "
               "FROM split WHERE rest <> '') INSERT OR REPLACE INTO GOODS_CODE(GOODS_ID, HASH_VAL, TYPE) "
               "SELECT id, HASH(part), " +
               std::to_string(type) + " FROM split WHERE part IS NOT NULL;";
    };
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logDBG_c(0, "MOVE ALL BARCODE AND ARTICLES");
    query = {{statement("BARCODE", 1), {}}};
    if (queryNotSaveResult() != 0) {
        logINFO_c(0, "BARCODE CLEAR!");
        return -1;
    }
    query = {{statement("ARTICUL", 2), {}}};
    if (queryNotSaveResult() != 0) {
        logINFO_c(0, "ARTICUL CLEAR!");
        return -1;
    }
    return 0;
}

int Goods_new::createHashRemId()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // Fails if the column is already there, and the method then returns before any hash is
    // written.
    query = {{"ALTER TABLE GOODS ADD HASH_REM_ID INTEGER;", {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "ERROR ADD COLUMN HASH_REM_ID!");
        return -1;
    }
    // An empty REM_ID is hashed as NULL, so goods without an id share one hash whether the column
    // holds NULL or an empty text.
    query = {{"UPDATE GOODS SET HASH_REM_ID = CASE WHEN REM_ID IS NULL OR REM_ID = '' THEN HASH(NULL) "
              "ELSE HASH(REM_ID) END;",
              {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "ERROR UPDATE HASH(REM_ID)!");
        return -1;
    }
    return 0;
}

int Goods_new::removeAllRemIds()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logDBG_c(0, "REMOVE ALL REM_IDS");
    // The column is declared NOT NULL, so an empty text stands for no id. getGoodsFromDepartment
    // leaves out goods in that state.
    query = {{"UPDATE GOODS SET REM_ID='';", {}}};
    if (queryNotSaveResult() != 0) {
        logERR_c(0, "Failed to execute goods query");
        return -1;
    }
    return 0;
}

// Builds one hash test per code, with a placeholder for each. Two codes give " HASH_VAL=HASH(?) OR
// HASH_VAL=HASH(?) "; no codes give an empty text, which codeOwner avoids by returning earlier.
std::string Goods_new::getStringHashVal(const std::vector<std::string>& codes)
{
    std::string out;
    for (size_t i = 0; i < codes.size(); ++i)
        out += " HASH_VAL=HASH(?) OR";
    if (!out.empty())
        out.erase(out.size() - 2);  // the last "OR"
    return out;
}

// Returns an SQL expression for the id of the good that owns one of the codes and appends the
// codes to binds. Placeholders are matched by position, so the values for those standing earlier
// in the statement must already be in binds.
std::string Goods_new::codeOwner(int type, const std::vector<std::string>& codes, std::vector<std::string>& binds)
{
    // A comparison with NULL is never true, so ID = NULL finds no row and the statement remains
    // valid.
    if (codes.empty())
        return "NULL";
    binds.insert(binds.end(), codes.begin(), codes.end());
    return "(SELECT GOODS_ID FROM GOODS_CODE WHERE TYPE = " + std::to_string(type) + " AND (" +
           getStringHashVal(codes) + ") LIMIT 1)";
}

// Splits as moveCodesToGoodsCodeTable does, so that a looked-up part hashes like the stored one:
// "12,,34" gives "12", "" and "34", while "12," gives only "12". Spaces are kept.
std::vector<std::string> Goods_new::splitCodes(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        const size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(list.substr(start));
            break;
        }
        out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The good owning the first code row of `type` among the codes' hashes.
int Goods_new::findByCodes(const std::vector<std::string>& codes, int type)
{
    query = {{"SELECT * FROM GOODS WHERE ID = ", {}}};
    // codeOwner adds its codes to the binds of this same statement, which has no other
    // placeholders.
    query[0].sql += codeOwner(type, codes, query[0].binds) + ";";
    return querySaveResult();
}

// Looks for any code of a comma list and fills both the current good and the position. It returns
// 0 when found and -1 otherwise, with the position already cleared by then, unless a null pointer
// ended the call at once.
int Goods_new::findGood(const std::string& code, Goods* goods, Position_new* pos)
{
    if (!goods || !pos)
        return -1;
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    pos->clear(Position_new::ALL_FIELDS);
    query.clear();
    const std::vector<std::string> codes = splitCodes(code);
    if (!codes.empty()) {
        // Barcodes are tried before articles, so a code that exists as both finds the good by its
        // barcode.
        for (int type : {1, 2}) {
            if (findByCodes(codes, type) != 0) {
                logINFO_c(0, "Failed to find goods");
                return -1;
            }
            if (!goodsDbString.empty()) {
                parseGoodsAnswer(goods, pos);
                pos->mode = type;
                // mode tells which kind of code matched, 1 for a barcode and 2 for an article.
                // mode_value keeps the whole list as it was asked for, not the part that matched.
                pos->mode_value = code;
                return 0;
            }
        }
    }
    pos->mode = 0;
    pos->mode_value.clear();
    return -1;
}

// Looks up by row id, which starts at 1 in this table. False covers a bad argument, a failed query
// and an id that does not exist; only the first two are logged here.
bool Goods_new::findGood(int id, Goods* goods, Position_new* pos)
{
    static const char* const fn = "bool Goods_new::findGood(int, Goods*, Position_new*)";
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    if (id < 1) {
        logERR_c(0, CP866_TEXT("%s: Ошибка, плохой ID = %d"), fn, id);
        return false;
    }
    if (!goods || !pos) {
        logERR_c(0, CP866_TEXT("%s: Ошибка, data || pos_new == nullptr"), fn);
        return false;
    }
    pos->clear(Position_new::ALL_FIELDS);
    // Binds are texts, but ID has integer affinity, so SQLite compares the text "5" as the number
    // 5.
    query = {{"SELECT * FROM GOODS WHERE ID = ?;\n", {std::to_string(id)}}};
    if (querySaveResult() != 0) {
        logERR_c(0, "%s: Failed to find goods", fn);
        return false;
    }
    if (goodsDbString.empty())
        return false;
    parseGoodsAnswer(goods, pos);
    return true;
}

// Takes the code as one barcode without splitting it, so a comma would be part of the code, and
// does not try articles. Only the position is filled, through the parser that leaves unit_price
// alone.
int Goods_new::findGood_new(const std::string& code, Position_new* pos)
{
    if (!pos)
        return -1;
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    pos->clear(Position_new::ALL_FIELDS);
    if (findByCodes({code}, 1) != 0) {
        logINFO_c(0, "Failed to find goods");
        return -1;
    }
    if (goodsDbString.empty())
        return -1;
    parseGoodsAnswer_new(pos);
    return 0;
}

// Finds a barcode and prepares the position for sale. It returns -1 for a null position or no
// match and -2 for an empty barcode. The mutex is taken inside findGood_new, so it must not be
// held here.
int Goods_new::search(const std::string& barcode, Position_new* pos)
{
    if (!pos) {
        logERR_c(0, "NULL POSITION POINTER!\n");
        return -1;
    }
    if (barcode.empty()) {
        logERR_c(0, "BARCODE IS CLEAR!\n");
        return -2;
    }
    logDBG_c(0, "SEARH GOODS WITH BARCODE: %s", barcode.c_str());
    if (findGood_new(barcode, pos) != 0) {
        logDBG_c(0, "GOODS NOT FOUND");
        return -1;
    }
    logDBG_c(0, "GOODS FOUND");
    // Set after the lookup, because findGood_new clears the position first. For one piece without
    // a discount the total equals pos_cost, which the parser took from PRICE.
    pos->quantity = 1;
    pos->discount = 0;
    pos->discount_unit = 0;
    pos->total_pos_sum = pos->pos_cost;
    return 0;
}

// Finds by a named column and leaves the row in goodsDbString without parsing it. That buffer is
// shared by the object's lookups, so the next saved query overwrites it. Only BARCODE, ARTICUL and
// REM_ID are known.
int Goods_new::findGood(const std::string& column, const std::string& value)
{
    if (value.empty())
        return -1;
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    logINFO_c(0, "find goods by field = %s value = %s", column.c_str(), value.c_str());
    int rc = -1;
    if (column == "BARCODE" || column == "ARTICUL") {
        rc = findByCodes(splitCodes(value), column == "BARCODE" ? 1 : 2);
    } else if (column == "REM_ID") {
        // through the indexed hash: a catalogue task asks this for every good
        query = {{"SELECT * FROM GOODS WHERE HASH_REM_ID = HASH(?) AND REM_ID = ?;", {value, value}}};
        // The value is bound twice: the hash narrows the search through its index, and the text
        // comparison rules out a different id with the same hash.
        rc = querySaveResult();
    } else {
        logERR_c(0, "find goods: unknown field %s", column.c_str());
        return -1;
    }
    if (rc != 0) {
        logERR_c(0, "Failed to execute goods query");
        return -1;
    }
    if (goodsDbString.empty()) {
        logINFO_c(0, "Failed goodsDbString empty!");
        return -1;
    }
    return 0;
}

// Searches for a fragment anywhere in the name. Matches are appended to positions and replace the
// contents of found; no match still returns 0.
int Goods_new::findGoodName(const std::string& fragment, std::vector<Positions::Position>& positions,
                            std::vector<Position_new>& found)
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    EncodeConvertor conv;
    int err = 0;
    const std::string utf8 = conv.CP866toUTF8(fragment, &err);
    // The fragment is a LIKE pattern, so % and _ in it act as wildcards. SQLite's LIKE ignores
    // case for ASCII letters only, so Cyrillic has to match in case. An empty fragment gives "%%"
    // and returns the whole catalogue.
    query = {{"SELECT * FROM GOODS WHERE UTF(NAME) LIKE ?;", {"%" + utf8 + "%"}}};
    if (querySaveResult(positions, found) != 0) {
        logERR_c(0, "Failed to find goods");
        return -1;
    }
    return 0;
}

// Lists a department's goods that have a REM_ID, numbered from 0 in display order. Mode 0 sorts by
// price, other modes by article and then price. A failed query gives the same empty result as a
// department without goods.
Goods_new::DEPARTMENT_GOODS Goods_new::getGoodsFromDepartment(const std::string& department, uint8_t mode)
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{std::string("SELECT * FROM GOODS WHERE DEP_NAME = ? AND REM_ID <> '' ORDER BY ") +
                  (mode == 0 ? "PRICE;" : "ARTICUL, PRICE;"),
              {department}}};
    std::vector<Positions::Position> lines;
    std::vector<Position_new> found;
    DEPARTMENT_GOODS out;
    if (querySaveResult(lines, found) != 0) {
        logERR_c(0, CP866_TEXT("%s Ошибка получения списка товаров из отдела '%s'"),
                 "Goods_new::DEPARTMENT_GOODS Goods_new::getGoodsFromDepartment(const string&, uint8_t)",
                 department.c_str());
        return out;
    }
    // Goods with an article first (by article, then price), then the others.
    if (mode == 1 && !found.empty() && !found.back().article.empty())
        while (found.front().article.empty()) {
            // SQL sorts empty articles first, so they are moved to the back one at a time: "", "",
            // "A", "B" becomes "A", "B", "", "". Order within each group is kept. The test that
            // the last article is not empty guarantees that the loop ends.
            found.push_back(found.front());
            found.erase(found.begin());
        }
    // The index becomes the key, so the numbering follows the order reached above.
    for (size_t i = 0; i < found.size(); ++i)
        out.emplace(static_cast<uint32_t>(i), found[i]);
    return out;
}

// Collects the distinct department names in sorted order. It returns true only if there is at
// least one. A failed query leaves the caller's list untouched, while an empty answer clears it.
bool Goods_new::getAllRoutes(std::vector<std::string>& routes)
{
    static const char* const fn = "bool Goods_new::getAllRoutes(std::vector<std::basic_string<char> >&)";
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    query = {{"SELECT DISTINCT DEP_NAME FROM GOODS WHERE DEP_NAME <> '' ORDER BY DEP_NAME;", {}}};
    if (querySaveResult() != 0) {
        logINFO_c(0, CP866_TEXT("%s:: Выгрузка маршрутов из БД не выполнена!"), fn);
        return false;
    }
    routes.clear();
    if (goodsDbString.size() % 2 != 0) {
        logERR_c(0, CP866_TEXT("%s:: Неверный размер результата выгрузки size = %u"), fn,
                 static_cast<unsigned>(goodsDbString.size()));
        return false;
    }
    // The query has one column, so each row is a pair: the name DEP_NAME at an even index and its
    // value at the odd index after it.
    for (size_t i = 1; i < goodsDbString.size(); i += 2)
        routes.push_back(goodsDbString[i]);
    goodsDbString.clear();
    if (routes.empty()) {
        logINFO_c(0, CP866_TEXT("%s:: Нет маршрутов на кассе!"), fn);
        return false;
    }
    return true;
}

bool Goods_new::hasShoes()
{
    std::lock_guard<std::mutex> lock(goodsBaseMutex);
    // One row is enough to answer the question, so the search stops at the first. A failed query
    // also answers false, after a log line.
    query = {{"SELECT ID FROM GOODS WHERE GOODS_TYPE = '30' LIMIT 1;", {}}};
    if (querySaveResult() != 0) {
        logERR_c(0, "Failed to find shoes in goods");
        return false;
    }
    return !goodsDbString.empty();
}

// Moves the saved answer into the current good and the position. Cells holding the word NULL are
// skipped, so their fields keep what they had before; callers clear the position beforehand for
// that reason.
void Goods_new::parseGoodsAnswer(Goods* goods, Position_new* pos)
{
    if (!goods || !pos) {
        logERR_c(0, "Parse goods answer error nullptr!!!");
        return;
    }
    logDBG_c(0, "parseGoodsAnswer start!");
    Positions::Position& cur = goods->positions->current;
    // Steps by pairs; the i + 1 test keeps an odd entry at the end from being read past the
    // buffer.
    for (size_t i = 0; i + 1 < goodsDbString.size(); i += 2) {
        if (goodsDbString[i + 1] == "NULL") {
            logDBG_c(0, "%s:: NULL VALUE! field = %s", "parseGoodsAnswer", goodsDbString[i].c_str());
            continue;
        }
        parseColumn(Parser::FullRow, goodsDbString[i], goodsDbString[i + 1], &cur.goods, &cur, *pos);
    }
}

// Handles one cell for the runner that builds lists. That runner passes NULL cells as empty texts,
// so the skip here applies only to a cell whose text is the word NULL.
void Goods_new::parseGoodsAnswerOne(const std::string& column, const std::string& value, Positions::Position& line,
                                    Position_new& pos)
{
    if (value == "NULL") {
        logDBG_c(0, "%s:: NULL VALUE! columnName = %s", "parseGoodsAnswerOne", column.c_str());
        return;
    }
    parseColumn(Parser::OneColumn, column, value, &line.goods, &line, pos);
}

// The same walk over the pairs, for lookups that need only the position: no good's record or
// receipt line is passed, and parseColumn skips both when they are null.
void Goods_new::parseGoodsAnswer_new(Position_new* pos)
{
    if (!pos)
        return;
    for (size_t i = 0; i + 1 < goodsDbString.size(); i += 2) {
        if (goodsDbString[i + 1] == "NULL") {
            logDBG_c(0, "%s:: NULL VALUE! field = %s", "parseGoodsAnswer_new", goodsDbString[i].c_str());
            continue;
        }
        parseColumn(Parser::PositionOnly, goodsDbString[i], goodsDbString[i + 1], nullptr, nullptr, *pos);
    }
}
