// HOTKEY of hotkeyDb.db: creation, count, listing, adding, deleting and the
// lookup of one key. Menu thread only; every value is a bound parameter.
#include "hotkeys.h"

#include "logstore/logstore.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

// Runs whatever hotkeyQuery and hotkeyBinds hold, on a connection opened for this one request.
// Rows go to callbackHotkey, which fills the members, and both query and values must be set before
// each call.
int sqlWrapper::makeHotkeyRequest()
{
    int rc = openDb(hotkeyDbPath(), &hotkeyDbHandle);
    if (rc != SQLITE_OK)
        return -1;
    rc = execBound(hotkeyDbHandle, hotkeyQuery, hotkeyBinds, callbackHotkey, this);
    sqlite3_close(hotkeyDbHandle);
    hotkeyDbHandle = nullptr;
    // Emptied so that the values of this request cannot reach the next one.
    hotkeyBinds.clear();
    return rc == SQLITE_OK ? 0 : -1;
}

// Called for a row of the result; columns are told apart by name. A row of HOTKEY adds one entry
// to each of the three lists, so the same index in hotkeyNumKeys, hotkeyActions and hotkeyData
// describes one key.
int sqlWrapper::callbackHotkey(void* data, int argc, char** argv, char** colNames)
{
    auto* self = static_cast<sqlWrapper*>(data);
    if (!self)
        return 0;
    if (argc == 0) {
        self->queryHotkeyRdy = true;
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        // A NULL becomes the word "NULL" rather than being skipped, which keeps the three lists
        // the same length.
        const char* v = argv[i] ? argv[i] : "NULL";
        logDBG_c(0, "%s = %s", colNames[i], v);
        if (std::strcmp(colNames[i], "COUNT(*)") == 0)
            self->hotkeyDbSize = std::strcmp(v, "NULL") == 0 ? 0 : std::atoi(v);
        else if (std::strcmp(colNames[i], "NUM_KEY") == 0)
            self->hotkeyNumKeys.push_back(std::atoi(v));
        else if (std::strcmp(colNames[i], "ACTION") == 0)
            self->hotkeyActions.push_back(v);
        else if (std::strcmp(colNames[i], "DATA") == 0)
            self->hotkeyData.push_back(v);
    }
    self->queryHotkeyRdy = true;
    return 0;
}

int sqlWrapper::createHotkeyDb()
{
    logDBG_c(0, "CREATE hotkeyDb DB");
    // There is no IF NOT EXISTS, so on a file that already has the table the request fails and the
    // method returns -1.
    hotkeyQuery = "CREATE TABLE HOTKEY(NUM_KEY     INTEGER PRIMARY KEY,ACTION      TEXT,DATA        TEXT)";
    hotkeyBinds.clear();
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "FAILED TO CREATE TABLE HOTKEY!");
        return -1;
    }
    logDBG_c(0, "CREATE HOTKEY DB SUCCESS");
    return 0;
}

int sqlWrapper::sizeHotkeyDb()
{
    logDBG_c(0, "sizeHotkeyDb:: START");
    hotkeyQuery = "SELECT COUNT(*) FROM HOTKEY;";
    hotkeyBinds.clear();
    // Zeroed first so that an earlier count cannot be returned. The result is 0 for an empty table
    // and -1 for a failed request, such as one on a missing table.
    hotkeyDbSize = 0;
    queryHotkeyRdy = false;
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "sizeHotkeyDb:: FAILED TO SIZE hotkeyDb.db");
        return -1;
    }
    if (hotkeyDbSize > 0)
        logDBG_c(0, "sizeHotkeyDb:: CONFIG DB SIZE IS =%d", hotkeyDbSize);
    return hotkeyDbSize;
}

bool sqlWrapper::getAllHotkeysFromDB()
{
    // The callback appends, so old entries must go first. An empty table also returns true, with
    // the lists left empty.
    hotkeyNumKeys.clear();
    hotkeyActions.clear();
    hotkeyData.clear();
    queryHotkeyRdy = false;
    hotkeyQuery = "SELECT * FROM HOTKEY;";
    hotkeyBinds.clear();
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "getHotkeysFromDB::Failed to getAllHotkeysFromDB query");
        return false;
    }
    return true;
}

int sqlWrapper::addHotkey(int numKey, std::string action, std::string data)
{
    logDBG_c(0, "addHotkey: START num_key = %d\n", numKey);
    // As unsigned, a negative number becomes huge (-1 turns into 4294967295), so this one
    // comparison refuses negatives as well as numbers above HOTKEY_MAX. Both 0 and HOTKEY_MAX
    // itself pass.
    if (static_cast<unsigned>(numKey) > HOTKEY_MAX) {
        logERR_c(0, "addHotkey: invalid num_key = %d\n", numKey);
        return -1;
    }
    hotkeyQuery = "INSERT INTO HOTKEY(NUM_KEY, ACTION, DATA) VALUES(?, ?, ?);";
    // NUM_KEY is the primary key, so adding a number that already has a row fails with -1; the old
    // row has to be deleted first.
    hotkeyBinds = {std::to_string(numKey), action, data};
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "addHotkey:Failed to execute users query");
        return -1;
    }
    logDBG_c(0, "addHotkey: OK! num_key = %d added.\n", numKey);
    return 0;
}

// Deleting a key that has no row is a success too, since the statement runs and simply matches
// nothing.
int sqlWrapper::deleteHotkey(int numKey)
{
    if (static_cast<unsigned>(numKey) > HOTKEY_MAX) {
        logERR_c(0, "deleteHotkey: invalid num_key = %d\n", numKey);
        return -1;
    }
    hotkeyQuery = "DELETE FROM HOTKEY WHERE NUM_KEY=?;";
    hotkeyBinds = {std::to_string(numKey)};
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "deleteHotkey:: Failed to execute users query");
        return -1;
    }
    return 0;
}

// On success the row is at index 0 of the three lists, and the primary key allows no second one.
// An invalid number, a failed request and a key without a row all return -1.
int sqlWrapper::findHotkey(int numKey)
{
    logDBG_c(0, "findHotkey:: START");
    if (static_cast<unsigned>(numKey) > HOTKEY_MAX) {
        logERR_c(0, "findHotkey: invalid num_key = %d\n", numKey);
        return -1;
    }
    hotkeyNumKeys.clear();
    hotkeyActions.clear();
    hotkeyData.clear();
    hotkeyQuery = "SELECT * FROM HOTKEY WHERE NUM_KEY=?;";
    hotkeyBinds = {std::to_string(numKey)};
    queryHotkeyRdy = false;
    if (makeHotkeyRequest() != 0) {
        logERR_c(0, "findHotkey:: num_key = %d.Failed to execute Hotkey query", numKey);
        return -1;
    }
    // The request has run to its end: a key without a row answers at once.
    return queryHotkeyRdy && !hotkeyNumKeys.empty() ? 0 : -1;
}
