// sqlWrapper: the main program's access to its configuration database
// /Varno/configDb.db (table CONFIG, one row holding the configuration record,
// and the small tables IMAGE_CONFIG, VERSIONS, TIME_FS, DELAYED_REGISTRATIONS)
// and to the hot-key
// database /Varno/hotkeyDb.db (table HOTKEY).
// Callers name configuration keys with field masks; column names come only
// from the fixed key table, every value goes in as a bound parameter. The
// configuration file stays open between requests (opened afresh after a
// failed one or when the root changed); each hot-key request opens its file
// and closes it again; a file is created 0600. configMutex (not recursive)
// serialises the configuration operations that take it and guards their
// answers; configFileMutex_ guards the kept-open file; the hot-key
// operations run on the menu thread without either.
// Secret columns (NET_PASS, CLOUD_PIN) are never written to a log.
#pragma once
#include "config.h"
#include "dynamic_mask.h"
#include "json.h"
#include "sqlite_store.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

// Key table of the configuration database, one row per key in key order.
struct ConfigColumn {
    const char* column;       // CONFIG column, null for the keys kept by the fiscal core
    const char* declaration;  // as written in the creating statement
    const char* blank;        // blank-row value: "" empty text, else a decimal
    const char* dbClass;      // int, byte, flag, short, time, uint, port, timeout, u64, stage, text, options, table
};
const ConfigColumn& ConfigDb_column(int index);
// The key's value as the database holds it, "***" for a secret key.
std::string ConfigDb_shownValue(Config& cfg, int index);

class sqlWrapper {
public:
    enum DELAY_REG_STATUS { DELAY_REG_WAITING = 0, DELAY_REG_SUCCESS = 1, DELAY_REG_FAILED = 2 };

    // Column name of each key (key name for the keys without a column): a
    // fixed table, made once, read by every object.
    static const std::vector<std::string>& fieldNames();
    // Makes the table if it is not made yet.
    static void fieldNamesInit();
    static std::string hotkeyDbPath();

    sqlWrapper();
    virtual int makeConfigRequest();
    virtual ~sqlWrapper();

    // how 1 reads the selected keys into cfg, how 0 writes them; 0 or -1.
    virtual int updateOptimized(int how, const DYNAMIC_MASK& mask, Config* cfg);
    // A copy of a record that the store's reads may be filling on another
    // thread, made under the lock those reads hold.
    void copyConfig(Config* to, Config* from, DYNAMIC_MASK mask);

    std::vector<std::string> parseMask(const DYNAMIC_MASK& mask);
    int parseSelectedValue(const DYNAMIC_MASK& mask, std::vector<std::string> values, Config* cfg);
    std::vector<std::string> parseUpdateValue(std::vector<std::string> names, Config* cfg);
    // Append one statement; the value of an update travels as a parameter.
    void addConfigSelectQuery(std::string& request, const std::string& column);
    void addConfigUpdateQuery(std::string& request, const std::string& column, const std::string& value);
    void addConfigCountQuery(std::string& request);

    int configFieldOperation(const std::string& column, std::string& value, int how);
    int createConfigDb();
    int createBlankConfig();
    int addIntColumnToConfig(const std::string& column, const int64_t& def);
    int addTextColumnToConfig(const std::string& column, const std::string& def);
    // Adds the columns that older files lack (defaults from cfg and lastFd),
    // then writes CONFIG_VER 35 once every column is there; 0 or -1.
    int upgradeConfigSchema(Config& cfg, uint64_t lastFd);
    int sizeConfigDb();
    int printConfigDb();
    bool configDrop();  // true on failure
    void configDbLock();
    void configDbUnlock();

    // Start-up probes and the keeping aside of a corrupt file.
    DbState configDbState();
    DbState hotkeyDbState();
    static bool moveAside(const std::string& path);

    // Values collected by the last configuration request.
    const std::vector<std::string>& collected() const { return foundCfgValue; }

    // Identity image, versions and time offsets of the fiscal storages.
    bool createImageTable();  // true on failure
    bool addImageTable(Config& cfg);  // true on failure
    bool getImageTable(Config& cfg);  // true on failure
    bool configImageDrop();  // true on failure
    int copyConfigToImage(Config& cfg);  // 0, or 1 on failure
    int copyImageToConfig(Config& cfg);  // 0, or 1 on failure
    bool storeVersion(const std::string& version);  // true when stored
    std::string getLastUpdVersion();
    virtual bool setFsTime(const std::string& fsNumber, const long& offset);
    virtual bool getFsTime(const std::string& fsNumber, long& offset);

    // A registration task to run on its day (DELAYED_REGISTRATIONS): storing
    // one replaces the task still waiting; the earliest waiting task is read
    // back with its day (local midnight, seconds since 1970) and marked
    // done or failed by that day.
    bool storeDelayedRegistration(const JSON::JSON_REGISTRATION& task);
    virtual bool getLastDelayedRegistration(JSON::JSON_REGISTRATION& task, int64_t& regDate);
    bool updateDelayRegStatus(const int64_t& regDate, DELAY_REG_STATUS status);

    // Hot keys 0..39.
    int makeHotkeyRequest();
    int createHotkeyDb();
    virtual int sizeHotkeyDb();
    bool getAllHotkeysFromDB();
    int addHotkey(int numKey, std::string action, std::string data);
    int deleteHotkey(int numKey);
    int findHotkey(int numKey);

    static int callbackConfig(void* data, int argc, char** argv, char** colNames);
    static int callbackHotkey(void* data, int argc, char** argv, char** colNames);

    std::vector<int32_t> hotkeyNumKeys;
    std::vector<std::string> hotkeyActions;
    std::vector<std::string> hotkeyData;

protected:
    sqlite3* configDbHandle = nullptr;
    sqlite3* hotkeyDbHandle = nullptr;
    std::string configQuery;  // statements with '?' for every value
    std::vector<std::string> configBinds;  // the values, in order
    std::string hotkeyQuery;
    std::vector<std::string> hotkeyBinds;
    std::mutex configMutex;
    // The configuration file kept open between requests, for its path.
    std::mutex configFileMutex_;
    std::unique_ptr<SqliteStore::Handle> configFile_;
    std::string configFilePath_;

    std::vector<std::string> foundCfgValue;
    std::string foundCfgSize;
    int32_t configDbSize = 0;
    bool updateConfigFlag = false;
    bool queryConfigRdy = false;
    int32_t hotkeyDbSize = 0;
    bool queryHotkeyRdy = false;

    using RowCallback = int (*)(void*, int, char**, char**);
    // Opens (creating 0600) a database file; SQLite's result.
    static int openDb(const std::string& path, sqlite3** db);
    // Runs every statement of sql, binding the texts of binds to the '?'
    // parameters in order, and calls cb once per result row; SQLite's result.
    // With `kept`, the statements stay prepared on the open file.
    static int execBound(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb,
                         void* data, SqliteStore::Statements* kept = nullptr);

private:
    bool columnExists(const std::string& column);
    static DbState probeTable(const std::string& path, const char* table);
};
