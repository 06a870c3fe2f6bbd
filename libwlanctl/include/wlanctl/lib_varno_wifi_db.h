// Pass phrase store of the Wi-Fi library: for every network joined, the pass
// phrase last used, keyed by a hash of the access point's BSSID, in the SQLite
// file /Varno/wifi/wifiDB.db (created 0600 in a directory that is not
// world-writable). One store per process; every operation opens and closes
// its own connection under the store's mutex. Logs nothing.
#pragma once
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

class Varno_Wifi_DB {
public:
    // The process's store, created on first use (which creates the directory
    // and the table). instance/releaseInstance take no lock: a program builds
    // its Wi-Fi manager, and so the store, before other threads use it.
    static Varno_Wifi_DB* instance();
    static void releaseInstance();

    ~Varno_Wifi_DB();
    Varno_Wifi_DB(const Varno_Wifi_DB&) = delete;
    Varno_Wifi_DB& operator=(const Varno_Wifi_DB&) = delete;

    bool savePassword(const std::string& bssid, const std::string& password);
    // The stored pass phrase, or "" when there is none or the file cannot be read.
    std::string getPassword(const std::string& bssid);
    bool clearDB();

private:
    Varno_Wifi_DB();
    bool createDB();
    bool isWifiDirExist();
    bool open();
    void close();

    static std::unique_ptr<Varno_Wifi_DB> _wifi_db;
    sqlite3* wifiDB = nullptr;
    std::mutex mutexDB;
};
