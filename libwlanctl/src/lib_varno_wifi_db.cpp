// Pass phrase store; see lib_varno_wifi_db.h. Values always go to SQLite as
// bound parameters, so any character of a pass phrase is stored as typed.
#include "wlanctl/lib_varno_wifi_db.h"

#include "platform/sqlite_murmur2.h"
#include "platform/root.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps Wi-Fi pass phrases in one SQLite table, each row keyed by a hash of the access point's
// BSSID text. The first instance() call builds the single object, and its constructor creates the
// directory, file and table. After that, saving, loading and clearing each take mutexDB, open the
// file, run one statement and close it again, so no connection stays open between calls. Failures
// come back as false or an empty string, and releaseInstance() drops the object but not the stored
// rows.
std::unique_ptr<Varno_Wifi_DB> Varno_Wifi_DB::_wifi_db;

namespace {

const char* const WIFI_DIR = "/Varno/wifi";
const char* const WIFI_DB = "/Varno/wifi/wifiDB.db";

const char* const CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS PWD_LOCKER(BSSID_HASH INT PRIMARY KEY NOT NULL,PWD        TEXT NOT NULL);";
const char* const CREATE_INDEX = "CREATE UNIQUE INDEX IF NOT EXISTS BSSID_INDEX ON PWD_LOCKER(BSSID_HASH);";
// SQLite calls hash() itself, here and in LOAD, so both must run on a connection that has been
// through RegisterHash(). OR REPLACE makes a second save for the same key overwrite the row
// instead of failing on the primary key.
const char* const SAVE = "INSERT OR REPLACE INTO PWD_LOCKER(BSSID_HASH, PWD) VALUES(hash(?1), ?2);";
const char* const LOAD = "SELECT PWD FROM PWD_LOCKER WHERE BSSID_HASH = hash(?1);";
const char* const CLEAR = "DELETE FROM PWD_LOCKER;";

// SQL functions belong to one connection, so this has to be repeated after each open().
bool RegisterHash(sqlite3* db)
{
    return sqlite3_create_function(db, "hash", 1, SQLITE_ANY, nullptr, platform::SqliteMurmur2, nullptr, nullptr) ==
           SQLITE_OK;
}

// Runs one statement with up to two bound texts; true when it finished.
bool Exec(sqlite3* db, const char* sql, const std::string* a = nullptr, const std::string* b = nullptr)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    if (a)
        sqlite3_bind_text(st, 1, a->data(), static_cast<int>(a->size()), SQLITE_TRANSIENT);
    if (b)
        sqlite3_bind_text(st, 2, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    // One step is enough because the statements passed here return no rows; SQLITE_ROW would count
    // as failure.
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

} // namespace

Varno_Wifi_DB* Varno_Wifi_DB::instance()
{
    if (!_wifi_db)
        _wifi_db.reset(new Varno_Wifi_DB());
    return _wifi_db.get();
}

void Varno_Wifi_DB::releaseInstance() { _wifi_db.reset(); }

Varno_Wifi_DB::Varno_Wifi_DB() { createDB(); }

Varno_Wifi_DB::~Varno_Wifi_DB() { close(); }

// mkdir makes only the last path component, so this fails when /Varno itself is absent.
bool Varno_Wifi_DB::isWifiDirExist()
{
    std::string dir = Platform_Path(WIFI_DIR);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return true;
    // Readable by the other programs, writable by the owner only.
    return ::mkdir(dir.c_str(), 0755) == 0;
}

// Opens the file, making it owner-only first so the pass phrases are never
// readable by others, not even for a moment.
bool Varno_Wifi_DB::open()
{
    std::string path = Platform_Path(WIFI_DB);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);  // also a file left readable by an older build
    ::close(fd);
    // The file exists by now, so SQLite needs no create flag. A failed open can still leave a
    // handle, which is why close() runs on that path too.
    if (sqlite3_open_v2(path.c_str(), &wifiDB, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        close();
        return false;
    }
    return true;
}

void Varno_Wifi_DB::close()
{
    if (wifiDB)
        sqlite3_close(wifiDB);
    // Resetting the pointer lets close() run again harmlessly, as the destructor does after an
    // operation has already closed.
    wifiDB = nullptr;
}

bool Varno_Wifi_DB::createDB()
{
    if (!isWifiDirExist())
        return false;
    // open() and close() change the shared wifiDB without locking, so the caller holds mutexDB
    // from before open() until after close().
    std::lock_guard<std::mutex> lock(mutexDB);
    if (!open())
        return false;
    if (!Exec(wifiDB, CREATE_TABLE)) {
        close();
        return false;
    }
    bool ok = Exec(wifiDB, CREATE_INDEX);
    close();
    return ok;
}

bool Varno_Wifi_DB::savePassword(const std::string& bssid, const std::string& password)
{
    std::lock_guard<std::mutex> lock(mutexDB);
    if (!open())
        return false;
    if (!RegisterHash(wifiDB)) {
        close();
        return false;
    }
    bool ok = Exec(wifiDB, SAVE, &bssid, &password);
    close();
    return ok;
}

std::string Varno_Wifi_DB::getPassword(const std::string& bssid)
{
    std::lock_guard<std::mutex> lock(mutexDB);
    std::string result;
    // An empty result can mean a failed open, an unknown BSSID or a stored empty pass phrase.
    if (!open())
        return result;
    if (!RegisterHash(wifiDB)) {
        close();
        return result;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(wifiDB, LOAD, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, bssid.data(), static_cast<int>(bssid.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to the statement, so it is copied out before the finalize below.
            // The byte count keeps any NUL inside it.
            const unsigned char* text = sqlite3_column_text(st, 0);
            int len = sqlite3_column_bytes(st, 0);
            if (text)
                result.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
        }
    }
    sqlite3_finalize(st);
    close();
    return result;
}

bool Varno_Wifi_DB::clearDB()
{
    std::lock_guard<std::mutex> lock(mutexDB);
    if (!open())
        return false;
    bool ok = Exec(wifiDB, CLEAR);
    close();
    return ok;
}
