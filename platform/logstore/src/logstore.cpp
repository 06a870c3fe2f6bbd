// liblogstore stand-in (see logstore.h). The queue and the settings live in
// one object under one mutex; the writer takes a batch out of the queue under
// that mutex and writes it without holding it, so callers never wait on disk.
// A second mutex keeps two writers (the daemon and a flush) apart.
//
// The database keeps a write-ahead log: a commit appends to "logDb.db-wal"
// and waits for no disk flush, so a batch written is in the files (for any
// reader, and after a crash or a kill of the program) at once, and a
// checkpoint at most every kCheckpointSeconds flushes it to the disk (what a
// power cut may lose). A commit in the rollback journal waited for three
// flushes, some milliseconds of CPU twice a second on a busy register.
#include "logstore/logstore.h"

#include "platform/cp866.h"
#include "platform/root.h"
#include "platform/system.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lines waiting for the writer beyond this are dropped (and counted), so a
// stalled database never grows the process without bound.
constexpr size_t kMaxPending = 20000;

// The most seconds a written line waits for its flush to the disk.
constexpr long long kCheckpointSeconds = 30;

struct Line {
    long long time;
    int level;
    std::string text;
};

struct Store {
    std::mutex m;
    std::deque<Line> pending;
    size_t dropped = 0;
    int level = LOGSTORE_INFO;
    bool utf8 = false;
    size_t maxQuery = 200;
    long periodUs = 500000;
    std::mutex writer;
};

Store& store()
{
    static Store s;
    return s;
}

std::string cp866ToUtf8(const std::string& in) { return Cp866_ToUtf8(in.data(), in.size()); }

void add(int level, const char* fmt, va_list ap)
{
    Store& s = store();
    bool utf8;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (level > s.level)
            return;
        utf8 = s.utf8;
    }
    if (!fmt)
        return;
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (n < 0)
        return;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!utf8)
        text = cp866ToUtf8(text);

    std::lock_guard<std::mutex> lock(s.m);
    if (s.pending.size() >= kMaxPending) {
        ++s.dropped;
        return;
    }
    s.pending.push_back(Line{static_cast<long long>(Platform_Time()), level, std::move(text)});
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Writes one batch in one transaction; false leaves the database untouched.
bool writeBatch(sqlite3* db, const std::vector<Line>& batch)
{
    if (!exec(db, "BEGIN"))
        return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO LOG (TIME, LEVEL, TEXT) VALUES (?1, ?2, ?3)", -1, &st, nullptr) != SQLITE_OK) {
        exec(db, "ROLLBACK");
        return false;
    }
    bool ok = true;
    for (const Line& l : batch) {
        sqlite3_bind_int64(st, 1, l.time);
        sqlite3_bind_int(st, 2, l.level);
        sqlite3_bind_text(st, 3, l.text.data(), static_cast<int>(l.text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) {
            ok = false;
            break;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (ok && exec(db, "COMMIT"))
        return true;
    exec(db, "ROLLBACK");
    return false;
}

// The log file stays open between writes (under the writer's mutex): no
// open and schema read every half second. Another path (a new root) or
// another file at it (removed, replaced) is opened anew.
struct OpenLog {
    sqlite3* db = nullptr;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    long long checkpointed = 0;  // platform time of the last flush to the disk
    bool unflushed = false;      // lines written since it
};

OpenLog& openLogState()
{
    static OpenLog o;
    return o;
}

void closeLog()
{
    OpenLog& o = openLogState();
    if (o.db)
        sqlite3_close(o.db);  // the last connection copies the lines into the file
    o.db = nullptr;
    o.unflushed = false;
}

sqlite3* openLog()
{
    OpenLog& o = openLogState();
    const std::string path = logDbPath_c();
    struct stat st;
    const bool present = ::stat(path.c_str(), &st) == 0;
    if (o.db && (path != o.path || !present || st.st_dev != o.dev || st.st_ino != o.ino))
        closeLog();
    if (o.db)
        return o.db;
    // The log names files and users: private from its first byte (SQLite
    // gives its journal the same mode).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 1000);
    // SQLite gives the log's side files the database's mode, and drops a
    // write-ahead log found beside an empty file (one left by a file removed
    // or moved away). Should the mode not be taken, the log stays in its
    // rollback journal.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    if (!exec(db, "CREATE TABLE IF NOT EXISTS LOG (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                  "TIME INTEGER NOT NULL, LEVEL INTEGER NOT NULL, TEXT TEXT NOT NULL)")) {
        sqlite3_close(db);
        return nullptr;
    }
    if (::stat(path.c_str(), &st) == 0) {
        o.dev = st.st_dev;
        o.ino = st.st_ino;
    }
    o.db = db;
    o.path = path;
    o.checkpointed = static_cast<long long>(Platform_Time());
    return db;
}

// Copies the written lines into the database file and flushes them to the
// disk: always when asked, else once kCheckpointSeconds have passed since the
// last time (a reader holding the log back only delays it).
void checkpoint(bool now)
{
    OpenLog& o = openLogState();
    const long long time = static_cast<long long>(Platform_Time());
    const bool due = time - o.checkpointed >= kCheckpointSeconds || time < o.checkpointed;
    if (!o.db || !o.unflushed || !(now || due))
        return;
    o.checkpointed = time;
    o.unflushed = false;
    sqlite3_wal_checkpoint_v2(o.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// Writes every queued line; `toDisk` also flushes them to the database file
// and the disk at once (as flushLogDb_c promises), the daemon leaves that to
// the checkpoint's period.
int writeQueued(bool toDisk)
{
    Store& s = store();
    std::lock_guard<std::mutex> writer(s.writer);
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (s.pending.empty() && s.dropped == 0) {
            checkpoint(toDisk);
            return 0;
        }
    }
    sqlite3* db = openLog();
    if (!db)
        return -1;
    int written = 0;
    for (;;) {
        std::vector<Line> batch;
        {
            std::lock_guard<std::mutex> lock(s.m);
            if (s.dropped) {
                char note[64];
                std::snprintf(note, sizeof note, "%zu log lines dropped", s.dropped);
                s.pending.push_front(Line{static_cast<long long>(Platform_Time()), LOGSTORE_WARNING, note});
                s.dropped = 0;
            }
            size_t n = std::min(s.maxQuery, s.pending.size());
            batch.assign(std::make_move_iterator(s.pending.begin()), std::make_move_iterator(s.pending.begin() + static_cast<long>(n)));
            s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(n));
        }
        if (batch.empty())
            break;
        bool ok = writeBatch(db, batch);
        if (!ok) {
            // The file kept open may be out of date (its table dropped by
            // another connection): once more on a fresh open.
            closeLog();
            db = openLog();
            ok = db && writeBatch(db, batch);
        }
        if (!ok) {
            // Put the batch back in front, in order, for the next try.
            std::lock_guard<std::mutex> lock(s.m);
            s.pending.insert(s.pending.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            while (s.pending.size() > kMaxPending) {
                s.pending.pop_back();
                ++s.dropped;
            }
            closeLog();
            return -1;
        }
        written += static_cast<int>(batch.size());
        openLogState().unflushed = true;
    }
    checkpoint(toDisk);
    return written;
}

} // namespace

#define LOGSTORE_CALL(level)          \
    va_list ap;                       \
    va_start(ap, fmt);                \
    add((level), fmt, ap);            \
    va_end(ap)

void logERR_c(int, const char* fmt, ...) { LOGSTORE_CALL(LOGSTORE_ERROR); }
void logWARN_c(int, const char* fmt, ...) { LOGSTORE_CALL(LOGSTORE_WARNING); }
void logINFO_c(int, const char* fmt, ...) { LOGSTORE_CALL(LOGSTORE_INFO); }
void logDBG_c(int, const char* fmt, ...) { LOGSTORE_CALL(LOGSTORE_DEBUG); }

void setLogLevel_c(int level)
{
    if (level < LOGSTORE_ERROR)
        level = LOGSTORE_ERROR;
    if (level > LOGSTORE_DEBUG)
        level = LOGSTORE_DEBUG;
    std::lock_guard<std::mutex> lock(store().m);
    store().level = level;
}

int getLogLevel_c()
{
    std::lock_guard<std::mutex> lock(store().m);
    return store().level;
}

void setCode_UTF8_c(bool utf8)
{
    std::lock_guard<std::mutex> lock(store().m);
    store().utf8 = utf8;
}

void setCode_CP866_c() { setCode_UTF8_c(false); }

void setMaxQuerySize_c(size_t lines)
{
    std::lock_guard<std::mutex> lock(store().m);
    store().maxQuery = lines ? lines : 1;
}

void setWriteDBPeriod_c(long microseconds)
{
    std::lock_guard<std::mutex> lock(store().m);
    store().periodUs = microseconds > 0 ? microseconds : 1;
}

std::string logDbPath_c() { return Platform_Path("/Varno/logDb.db"); }

int flushLogDb_c() { return writeQueued(true); }

void runLogDaemon()
{
    for (;;) {
        writeQueued(false);
        long period;
        {
            std::lock_guard<std::mutex> lock(store().m);
            period = store().periodUs;
        }
        ::usleep(static_cast<useconds_t>(period));
    }
}
