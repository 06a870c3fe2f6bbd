// SqliteStore: the one way the main program's stores reach their SQLite
// files. A request opens the file (made 0600 from its first byte, with a
// busy time-out), runs its statements in order with their values bound to
// the '?' parameters, hands each result row to the caller and closes the
// file again (or keeps it open in a Handle for the next one). A list of
// statements may run as one transaction, so a failure part-way leaves the
// file as it was. The start-up probe tells a missing,
// empty, damaged (a quick check reads every page) or merely unreachable
// table apart, and a damaged file is moved aside under a time-stamped name
// instead of being deleted; what the cashier must hear of it is noted.
//
// No function here logs a statement or a value: the callers own their log
// lines (some statements carry secrets).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// State of a database file as seen at start-up: recreate only on MISSING or
// EMPTY; an ERROR is transient and leaves the file alone; a CORRUPT file is
// moved aside (SqliteStore::moveAside) before a new one is made.
enum class DbState { OK, EMPTY, MISSING, CORRUPT, ERROR };

namespace SqliteStore {

constexpr int kBusyTimeoutMs = 5000;

// The statements of one open file kept prepared between requests: a request
// that runs a statement text again resets and binds the kept one instead of
// preparing it anew. Finalized when the file is closed.
class Statements;

// A store's file kept open between its requests, so that each request does
// not open it and read its schema again (nor prepare its statements again:
// statements()). The file at the path is checked on
// every use: moved aside, removed or replaced, it is opened anew (made as
// open() makes it). Not locked: its owner uses it under its own lock.
class Handle {
public:
    // With `reopenAfterOthers`, a file that another connection has written
    // since the last use is opened anew as well: SQLite checks a statement
    // only against the schema it read, so a column or table another
    // connection added or dropped would otherwise fail (or pass) wrongly.
    explicit Handle(std::string path, int busyTimeoutMs = kBusyTimeoutMs, bool reopenAfterOthers = false);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // The open file, or null with SQLite's result in *rc and its text in
    // *error.
    sqlite3* get(int* rc, std::string* error);
    // Closed, its kept statements finalized; the next get() opens the file
    // again.
    void close();
    // The kept statements of the open file, for run, exec and
    // execTransaction; null while the file is not open.
    Statements* statements();
    const std::string& path() const { return path_; }
    int busyTimeoutMs() const { return busyTimeoutMs_; }
    // How many times the file was opened (for the tests).
    unsigned opens() const { return opens_; }

private:
    std::string path_;
    int busyTimeoutMs_;
    bool reopenAfterOthers_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    long long dataVersion_ = -1;
    unsigned long long dev_ = 0, ino_ = 0;
    unsigned opens_ = 0;
};

// The classic row callback: user pointer, column count, value texts (null for
// SQL NULL), column names.
using RowCallback = int (*)(void*, int, char**, char**);
// A row as the statement holds it, for callers that read typed columns.
using RowReader = std::function<void(sqlite3_stmt*)>;

// Opens `path` read-write, creating it 0600 (and its directory) when absent.
// SQLite's result code; on failure *db is null and `error` holds the text.
int open(const std::string& path, sqlite3** db, std::string* error = nullptr, int busyTimeoutMs = kBusyTimeoutMs);

// Runs every statement of `sql` in order; the texts of `binds` go to the '?'
// parameters in order across the statements. Each result row goes to
// `row` when given. Stops at the first failing statement; SQLite's result.
// With `kept` (the Handle's statements of `db`), each statement is taken
// from them when it ran before and kept for the next run.
int run(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, const RowReader& row,
        Statements* kept = nullptr);
// The same with a row callback (values as texts, NULL as a null pointer).
int exec(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb, void* data,
         Statements* kept = nullptr);
// The same inside one transaction (BEGIN IMMEDIATE ... COMMIT); on any
// failure it is rolled back and nothing of `sql` stays written.
int execTransaction(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb,
                    void* data, Statements* kept = nullptr);

// Whether `table` of the file at `path` exists and holds a row; CORRUPT also
// when any page of the file is damaged.
DbState probe(const std::string& path, const char* table, int busyTimeoutMs = kBusyTimeoutMs);
// Whether the file at `path` is there and not a sound database (a damaged
// page anywhere counts).
bool isDamaged(const std::string& path);
// Renames a damaged file to <path>.corrupt.<seconds since 1970>; logged and
// noted for the cashier (takeNotes).
bool moveAside(const std::string& path);
// Makes `path` as an empty file readable by its owner only; false when it
// exists already or cannot be made.
bool createPrivate(const std::string& path);
// The start-up's verdict on a store from its probe: true when the start-up
// may go on with it (a damaged file is first moved aside); false leaves a
// busy, locked or unreadable file alone. Logged.
bool usableAtStart(DbState state, const std::string& path);
// What the cashier is told once about the stores: a damaged one replaced by a
// fresh one (its old file kept as `aside`), or one that could not be made
// for want of space.
struct StoreNote {
    enum Kind { REPLACED, NO_SPACE };
    Kind kind;
    std::string path;
    std::string aside;
    uint64_t sequence;  // the order in which the notes were made
};
constexpr unsigned long long kMinFreeBytes = 64 * 1024;
// Whether the directory of `path` is too full to make a store in.
bool outOfSpace(const std::string& path);
// A store whose contents were lost and that was made anew (`aside`: where
// its old file is kept, empty when nothing was kept).
void noteReplaced(const std::string& path, const std::string& aside);
// After a store could not be made: noted (and logged) when it was for want of
// space, so that the cashier hears that and not a later symptom.
void noteNotMade(const std::string& path);
// The sequence number the next note will have.
uint64_t noteMark();
// The notes made from `since` (a noteMark) on, each store and kind once,
// oldest first; every note is dropped, older ones too.
std::vector<StoreNote> takeNotes(uint64_t since);
// Removes a store file that holds nothing worth keeping before a new one is
// made; a file already gone is fine. A failure is logged.
void removeEmpty(const std::string& path);

}  // namespace SqliteStore
