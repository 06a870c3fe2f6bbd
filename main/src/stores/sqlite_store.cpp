// The shared SQLite request runner of the main program's stores.
#include "sqlite_store.h"

#include "logstore/logstore.h"

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace SqliteStore {

namespace {

// These two codes speak of the file's content. Busy, I/O and permission errors do not, so they
// must stay out of here: callers take a yes as grounds to move the file away.
bool damaged(int rc)
{
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

struct Notes {
    std::mutex lock;
    std::vector<StoreNote> list;
    // Grows with each note and is not set back when the list is emptied, so a mark taken earlier
    // still compares rightly.
    uint64_t next = 0;
};

// Built at first use, which C++ guarantees to happen once even when threads race for it.
Notes& notes()
{
    static Notes n;
    return n;
}

void note(StoreNote::Kind kind, const std::string& path, const std::string& aside)
{
    Notes& n = notes();
    std::lock_guard<std::mutex> g(n.lock);
    // One notice per store and kind, the first; told to a reader that asks
    // only for newer notes too, as this one is.
    for (StoreNote& old : n.list)
        if (old.kind == kind && old.path == path) {
            // With next at 3, an old note numbered 0 becomes 3 and next becomes 4, so a reader
            // holding mark 2 still gets it. The aside name of the first notice stays.
            old.sequence = n.next++;
            return;
        }
    n.list.push_back({kind, path, aside, n.next++});
}

// Every page read through: a damaged page of a table not touched by the
// start-up's own requests shows up here and not at the first sale.
int quickCheck(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check;", -1, &st, nullptr);
    bool ok = false;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            // The text belongs to the statement, so it is compared before the finalize below. A
            // sound file gives the single row "ok"; other text describes damage.
            const unsigned char* text = sqlite3_column_text(st, 0);
            ok = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
        }
    }
    sqlite3_finalize(st);
    // A row means the check itself ran, and its verdict decides. Otherwise the prepare or step
    // code goes back as it is, so that a busy file is not taken for a damaged one.
    if (rc == SQLITE_ROW)
        return ok ? SQLITE_OK : SQLITE_CORRUPT;
    return rc;
}

}  // namespace

bool createPrivate(const std::string& path)
{
    // O_EXCL makes this fail on an existing file, which is thus neither opened nor closed here.
    // Closing a second descriptor of a database would drop the POSIX locks that SQLite holds on it
    // in this process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int open(const std::string& path, sqlite3** db, std::string* error, int busyTimeoutMs)
{
    *db = nullptr;
    const std::string dir = path.substr(0, path.find_last_of('/'));
    // Makes one level only; the parent must exist. A failure is just logged, as the open below
    // then reports its own code.
    if (!dir.empty() && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        logERR_c(0, "CAN'T CREATE %s: %s", dir.c_str(), std::strerror(errno));
    // A new file is private from its first byte.
    createPrivate(path);
    const int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when the open fails. The message is read
        // from it before it is closed; without one, the code's general text serves.
        if (error)
            *error = *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc);
        sqlite3_close(*db);
        *db = nullptr;
        return rc;
    }
    sqlite3_busy_timeout(*db, busyTimeoutMs);
    return SQLITE_OK;
}

// Prepared statements of one connection, owned here and found by their exact text. They must be
// finalized before that connection closes, and they mean nothing to another one.
class Statements {
public:
    // A store runs a few dozen distinct texts; past this many a new text is
    // prepared for its run only, so that no caller can grow the set.
    static constexpr size_t kMostKept = 64;

    ~Statements() { finalizeAll(); }
    void finalizeAll()
    {
        for (auto& kept : byText_)
            sqlite3_finalize(kept.second);
        byText_.clear();
    }
    sqlite3_stmt* find(const std::string& text) const
    {
        const auto it = byText_.find(text);
        return it == byText_.end() ? nullptr : it->second;
    }
    // On false, for a full set or a text already held, the statement stays the caller's to
    // finalize.
    bool keep(std::string text, sqlite3_stmt* st)
    {
        if (byText_.size() >= kMostKept)
            return false;
        return byText_.emplace(std::move(text), st).second;
    }

private:
    std::unordered_map<std::string, sqlite3_stmt*> byText_;
};

Handle::Handle(std::string path, int busyTimeoutMs, bool reopenAfterOthers)
    : path_(std::move(path)), busyTimeoutMs_(busyTimeoutMs), reopenAfterOthers_(reopenAfterOthers)
{
}

Handle::~Handle() { close(); }

void Handle::close()
{
    // A connection with statements left unfinalized would not close.
    statements_.reset();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    // A data version compares only with others read on the same connection, so it goes with it.
    dataVersion_ = -1;
}

// The result lasts until close(), which get() may call too: ask for it after get(), not before.
// The null given without a connection makes run() prepare every statement anew.
Statements* Handle::statements()
{
    if (!db_)
        return nullptr;
    if (!statements_)
        statements_ = std::make_unique<Statements>();
    return statements_.get();
}

namespace {

// The file's change count as this connection sees it (other connections'
// commits only); -1 when it cannot be read. Asked before every request: its
// statement is kept with the file's others.
long long dataVersion(sqlite3* db, Statements* kept)
{
    long long version = -1;
    run(db, "PRAGMA data_version;", {}, [&version](sqlite3_stmt* st) { version = sqlite3_column_int64(st, 0); },
        kept);
    return version;
}

}  // namespace

// Returns the open connection if it still fits the file, else opens a new one. rc is written only
// when an open is tried, so the caller must set it beforehand. The pointer holds until the next
// get() or close().
sqlite3* Handle::get(int* rc, std::string* error)
{
    struct stat st;
    const bool present = ::stat(path_.c_str(), &st) == 0;
    // A file renamed or replaced under the same path has another inode, while the open connection
    // would go on using the old one.
    if (db_ && (!present || st.st_dev != dev_ || st.st_ino != ino_))
        close();  // not the file that is open any more
    if (db_ && reopenAfterOthers_ && (dataVersion_ < 0 || dataVersion(db_, statements()) != dataVersion_))
        close();  // written by another connection: its schema is read again
    if (db_)
        return db_;
    const int opened = open(path_, &db_, error, busyTimeoutMs_);
    if (rc)
        *rc = opened;
    if (opened != SQLITE_OK)
        return nullptr;
    ++opens_;
    // Asked again after the open, which may just have created the file.
    if (::stat(path_.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    // The baseline for the next call. Commits made through this connection do not change it, so
    // the handle's own writes cause no reopening.
    if (reopenAfterOthers_)
        dataVersion_ = dataVersion(db_, statements());
    return db_;
}

// Runs the statements of sql in turn, stopping at the first error. The binds are one list shared
// by them all: with two parameters in the first statement and one in the second, the second takes
// binds[2]. A parameter beyond the list stays NULL.
int run(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, const RowReader& row,
        Statements* kept)
{
    const char* tail = sql.c_str();
    const char* const end = tail + sql.size();
    size_t next = 0;
    int rc = SQLITE_OK;
    std::string text;
    while (tail < end) {
        while (tail < end && std::isspace(static_cast<unsigned char>(*tail)))
            ++tail;
        if (tail == end)
            break;
        // A kept statement is found by its text up to its first ';'; a text
        // whose statement goes on past it (a trigger's body, a ';' inside a
        // quoted value) is never kept, so it is prepared as before.
        const void* semi = std::memchr(tail, ';', static_cast<size_t>(end - tail));
        const char* stop = semi ? static_cast<const char*>(semi) + 1 : end;
        sqlite3_stmt* st = nullptr;
        bool reused = false;
        if (kept) {
            text.assign(tail, stop);
            st = kept->find(text);
            reused = st != nullptr;
        }
        if (reused) {
            tail = stop;
        } else {
            const char* rest = nullptr;
            rc = sqlite3_prepare_v2(db, tail, -1, &st, &rest);
            if (rc != SQLITE_OK)
                break;
            // True when SQLite's own end of the statement is the first ';' (or the end of sql), so
            // that the text looked up is exactly what was prepared.
            const bool whole = rest == stop;
            tail = rest;
            if (!st)
                continue;  // blank or comment
            // From here on, reused means that the set owns the statement, whether found or just
            // added, so it is reset and not finalized.
            reused = kept && whole && kept->keep(text, st);
        }
        const int params = sqlite3_bind_parameter_count(st);
        for (int p = 1; p <= params; ++p, ++next) {
            // The values live until the statement is reset or finalized below.
            if (next < binds.size())
                sqlite3_bind_text(st, p, binds[next].data(), static_cast<int>(binds[next].size()), SQLITE_STATIC);
        }
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (row)
                row(st);
        }
        if (reused) {
            sqlite3_reset(st);
            // The bindings point into the caller's binds, which may be gone by the next run.
            // Clearing them also keeps an old value from filling a parameter that gets none.
            sqlite3_clear_bindings(st);
        } else {
            sqlite3_finalize(st);
        }
        if (rc != SQLITE_DONE)
            break;
        rc = SQLITE_OK;
    }
    return rc;
}

int exec(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb, void* data,
         Statements* kept)
{
    // One set of buffers for every row of the request.
    std::vector<std::string> vals, names;
    std::vector<char*> argv, colv;
    return run(
        db, sql, binds,
        [&](sqlite3_stmt* st) {
            if (!cb)
                return;
            const int n = sqlite3_column_count(st);
            const auto count = static_cast<size_t>(n);
            // Sized before any pointer is taken below, since growing vals or names would move the
            // strings. The pointers given to cb hold for that call only.
            vals.resize(count);
            names.resize(count);
            argv.resize(count);
            colv.resize(count);
            for (int c = 0; c < n; ++c) {
                const auto i = static_cast<size_t>(c);
                const unsigned char* t = sqlite3_column_text(st, c);
                if (t)
                    vals[i].assign(reinterpret_cast<const char*>(t));
                else
                    vals[i].clear();
                argv[i] = t ? &vals[i][0] : nullptr;
                names[i].assign(sqlite3_column_name(st, c));
                colv[i] = &names[i][0];
            }
            cb(data, n, argv.data(), colv.data());
        },
        kept);
}

int execTransaction(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb,
                    void* data, Statements* kept)
{
    // Takes the write lock at once, so a busy database is reported before any statement of sql has
    // run.
    int rc = run(db, "BEGIN IMMEDIATE;", {}, nullptr, kept);
    if (rc != SQLITE_OK)
        return rc;
    rc = exec(db, sql, binds, cb, data, kept);
    if (rc == SQLITE_OK)
        rc = run(db, "COMMIT;", {}, nullptr, kept);
    // A failed COMMIT can leave the transaction open, while some errors make SQLite roll back by
    // itself. Autocommit being off tells that there is still something to undo. rc keeps the first
    // error.
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return rc;
}

DbState probe(const std::string& path, const char* table, int busyTimeoutMs)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? DbState::MISSING : DbState::ERROR;
    sqlite3* db = nullptr;
    // No CREATE flag: looking at a store must not make one.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return damaged(rc) ? DbState::CORRUPT : DbState::ERROR;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    DbState state = DbState::ERROR;
    sqlite3_stmt* st1 = nullptr;
    // SQLite reads the file at the first request rather than at the open, so a file that is no
    // database usually fails here.
    rc = sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?;", -1, &st1, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st1, 1, table, -1, SQLITE_STATIC);
        rc = sqlite3_step(st1);
    }
    const bool exists = rc == SQLITE_ROW && sqlite3_column_int(st1, 0) > 0;
    sqlite3_finalize(st1);
    if (rc != SQLITE_ROW) {
        state = damaged(rc) ? DbState::CORRUPT : DbState::ERROR;
    } else if (!exists) {
        state = DbState::MISSING;
    } else {
        sqlite3_stmt* st2 = nullptr;
        // A table name cannot be bound as a parameter, so table must be a plain identifier.
        const std::string q = std::string("SELECT COUNT(*) FROM ") + table + ";";
        rc = sqlite3_prepare_v2(db, q.c_str(), -1, &st2, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(st2);
        if (rc == SQLITE_ROW)
            state = sqlite3_column_int(st2, 0) > 0 ? DbState::OK : DbState::EMPTY;
        else
            state = damaged(rc) ? DbState::CORRUPT : DbState::ERROR;
        sqlite3_finalize(st2);
    }
    // Also done when the table is missing, so that a damaged file is not passed on as one merely
    // lacking its table.
    if (state == DbState::OK || state == DbState::EMPTY || state == DbState::MISSING) {
        rc = quickCheck(db);
        if (rc != SQLITE_OK)
            state = damaged(rc) ? DbState::CORRUPT : DbState::ERROR;
    }
    sqlite3_close(db);
    return state;
}

bool isDamaged(const std::string& path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = quickCheck(db);
    sqlite3_close(db);
    // A file that is absent, locked or unreadable gives false: only proven damage counts.
    return damaged(rc);
}

bool moveAside(const std::string& path)
{
    char suffix[48];
    // At time 1700000000, a.db becomes a.db.corrupt.1700000000, in the same directory and so on
    // the same file system, as rename needs.
    std::snprintf(suffix, sizeof suffix, ".corrupt.%ld", static_cast<long>(::time(nullptr)));
    const std::string aside = path + suffix;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        logERR_c(0, "CAN'T MOVE %s ASIDE: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    logERR_c(0, "CORRUPT DATABASE MOVED TO %s", aside.c_str());
    note(StoreNote::REPLACED, path, aside);
    return true;
}

// True means that the caller may go on to open path: the file is usable, or the path is free for a
// new one. An ERROR file may be whole and just locked, so it is left in place.
bool usableAtStart(DbState state, const std::string& path)
{
    switch (state) {
    case DbState::ERROR:
        logERR_c(0, "%s NOT READABLE, KEPT AS IT IS", path.c_str());
        return false;
    case DbState::CORRUPT:
        logERR_c(0, "%s IS NOT A DATABASE, MOVED ASIDE", path.c_str());
        return moveAside(path);
    default:
        return true;
    }
}

bool outOfSpace(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    struct statvfs fs;
    // A failed query is not taken for a full disk.
    if (::statvfs(dir.c_str(), &fs) != 0)
        return false;
    // Less than a few pages: no store can be made there.
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kMinFreeBytes;
}

void noteReplaced(const std::string& path, const std::string& aside)
{
    note(StoreNote::REPLACED, path, aside);
}

void noteNotMade(const std::string& path)
{
    // Other causes of a failed creation leave no note.
    if (!outOfSpace(path))
        return;
    logERR_c(0, "NO SPACE TO CREATE %s", path.c_str());
    note(StoreNote::NO_SPACE, path, "");
}

// The number the next note will get: takeNotes() with this mark returns that note and later ones.
uint64_t noteMark()
{
    Notes& n = notes();
    std::lock_guard<std::mutex> g(n.lock);
    return n.next;
}

std::vector<StoreNote> takeNotes(uint64_t since)
{
    Notes& n = notes();
    std::lock_guard<std::mutex> g(n.lock);
    std::vector<StoreNote> out;
    for (const StoreNote& note : n.list)
        if (note.sequence >= since)
            out.push_back(note);
    // Emptied under the same lock as the copying, so a note from another thread cannot slip in
    // between and be lost.
    n.list.clear();
    return out;
}

// Does not look at the content: the caller must know that the file holds nothing. A file already
// gone counts as removed.
void removeEmpty(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        logERR_c(0, "CAN'T REMOVE %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace SqliteStore
