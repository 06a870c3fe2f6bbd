// IMAGE_CONFIG, VERSIONS, TIME_FS and DELAYED_REGISTRATIONS of configDb.db. Each operation holds the
// configuration lock for its own request; values go in as bound parameters.
#include "config_image.h"

#include "constants.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <cerrno>
#include <cstdlib>

// Runs SQL on four configuration tables through one shared request: a method fills configQuery and
// configBinds, calls makeConfigRequest, and a read then takes its values from foundCfgValue.
// Because these members are shared, each method that builds a request holds configMutex until it
// has finished with them. The mutex is not recursive, so the two copy methods, which call locking
// methods, must not hold it themselves. Result senses differ: the image-table methods return true
// on failure, the copy methods return 0 or 1, and the later bool methods return true on success.
bool sqlWrapper::createImageTable()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "CREATE TABLE IF NOT EXISTS IMAGE_CONFIG(UUID          TEXT,ARTICLE       TEXT,KKT_PLANT_NUM TEXT);";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO create image config!!!");
        return true;
    }
    return false;
}

bool sqlWrapper::addImageTable(Config& cfg)
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "INSERT INTO IMAGE_CONFIG(UUID, ARTICLE, KKT_PLANT_NUM) VALUES(?, ?, ?);";
    // The order of the values must follow the column list, since the placeholders are positional.
    // The table has no unique key, so each call adds a row instead of replacing one.
    configBinds = {cfg.UUID, cfg.ARTICLE, cfg.KKT_PLANT_NUM};
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO update image config!!!");
        return true;
    }
    return false;
}

bool sqlWrapper::getImageTable(Config& cfg)
{
    std::lock_guard<std::mutex> lock(configMutex);
    foundCfgValue.clear();
    updateConfigFlag = true;
    configQuery = "SELECT UUID, ARTICLE, KKT_PLANT_NUM FROM IMAGE_CONFIG;";
    configBinds.clear();
    int rc = makeConfigRequest();
    // Lowered before rc is looked at, so that the early return on failure can't leave the flag
    // raised for the next request.
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED TO update image config!!!");
        return true;
    }
    // Exactly one row of three columns is accepted. The check comes before the first assignment,
    // so cfg is unchanged on failure.
    if (foundCfgValue.size() != 3) {
        logERR_c(0, "ERROR count field image config!!!");
        return true;
    }
    cfg.UUID = foundCfgValue[0];
    cfg.ARTICLE = foundCfgValue[1];
    cfg.KKT_PLANT_NUM = foundCfgValue[2];
    return false;
}

bool sqlWrapper::configImageDrop()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "DROP TABLE IF EXISTS IMAGE_CONFIG;";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO drop image config!!!");
        return true;
    }
    return false;
}

// Saves three identity fields of cfg in IMAGE_CONFIG, from where copyImageToConfig can bring them
// back after CONFIG is rebuilt.
int sqlWrapper::copyConfigToImage(Config& cfg)
{
    if (createImageTable()) {
        logERR_c(0, "Error create table IMAGE_CONFIG!!!");
        return 1;
    }
    if (addImageTable(cfg)) {
        logERR_c(0, "Error update table IMAGE_CONFIG!!!");
        return 1;
    }
    return 0;
}

int sqlWrapper::copyImageToConfig(Config& cfg)
{
    // The image is read before CONFIG is dropped: if it can't be read, the method stops with the
    // old table still in place.
    if (getImageTable(cfg)) {
        logERR_c(0, "Error get value from IMAGE_CONFIG!!!");
        return 1;
    }
    if (configDrop()) {
        logERR_c(0, "Error drop table CONFIG!!!");
        return 1;
    }
    if (createConfigDb() != 0) {
        logERR_c(0, "Error create table CONFIG!!!");
        return 1;
    }
    // The mask names the three fields that came from the image, so these are the ones requested
    // for writing into the new table.
    if (updateOptimized(0, ::UUID | ::ARTICLE | ::KKT_PLANT_NUM, &cfg) != 0) {
        logERR_c(0, "Error update table CONFIG!!!");
        return 1;
    }
    // The image goes last. If any earlier step fails, IMAGE_CONFIG is still there to restore from.
    if (configImageDrop()) {
        logERR_c(0, "Error drop table IMAGE_CONFIG!!!");
        return 1;
    }
    return 0;
}

bool sqlWrapper::storeVersion(const std::string& version)
{
    // One lock covers both the CREATE and the INSERT, so no other method can overwrite the shared
    // query and binds between them.
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "CREATE TABLE IF NOT EXISTS VERSIONS(ID            INTEGER PRIMARY KEY AUTOINCREMENT,VARNO_VERSION TEXT    NOT NULL);";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "---- FAILED TO create table VERSIONS!!! ----");
        return false;
    }
    configQuery = "INSERT INTO VERSIONS(VARNO_VERSION) VALUES(?);";
    configBinds = {version};
    if (makeConfigRequest() != 0) {
        logERR_c(0, "---- FAILED TO INSERT in table VERSIONS!!! ----");
        return false;
    }
    return true;
}

// The newest version is the row with the highest ID, as IDs grow with each insert. An empty string
// stands both for a failed query and for no single value found.
std::string sqlWrapper::getLastUpdVersion()
{
    std::lock_guard<std::mutex> lock(configMutex);
    foundCfgValue.clear();
    updateConfigFlag = true;
    queryConfigRdy = false;
    configQuery = "SELECT VARNO_VERSION FROM VERSIONS  ORDER BY ID DESC LIMIT 1; SELECT COUNT(*) FROM VERSIONS;";
    configBinds.clear();
    int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED TO select last version!!!");
        return std::string();
    }
    return foundCfgValue.size() == 1 ? foundCfgValue[0] : std::string();
}

bool sqlWrapper::setFsTime(const std::string& fsNumber, const long& offset)
{
    std::lock_guard<std::mutex> lock(configMutex);
    logERR_c(20, "%s:: fsNumber = %s, offset = %ld", "setFsTime", fsNumber.c_str(), offset);
    configQuery = "CREATE TABLE IF NOT EXISTS TIME_FS(FS_NUMBER    TEXT    UNIQUE NOT NULL,OFFSET       INTEGER NOT NULL);";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(20, "---- FAILED TO create table TIME_FS!!! ----");
        return false;
    }
    // FS_NUMBER is unique, so a second call for the same number replaces its row: storing 100 and
    // then 200 leaves one row with 200.
    configQuery = "INSERT OR REPLACE INTO TIME_FS(FS_NUMBER, OFFSET) VALUES(?,?);";
    configBinds = {fsNumber, std::to_string(offset)};
    if (makeConfigRequest() != 0) {
        logERR_c(20, "---- FAILED TO INSERT in table TIME_FS!!! ----");
        return false;
    }
    return true;
}

bool sqlWrapper::getFsTime(const std::string& fsNumber, long& offset)
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "SELECT OFFSET FROM TIME_FS WHERE FS_NUMBER = ?;SELECT COUNT(*) FROM TIME_FS;";
    configBinds = {fsNumber};
    foundCfgValue.clear();
    updateConfigFlag = true;
    queryConfigRdy = false;
    int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(20, "FAILED TO select fiscal store time offset!!!");
        return false;
    }
    // An unknown number ends here with false, and offset keeps what the caller had in it.
    if (foundCfgValue.size() != 1) {
        logERR_c(20, "FAILED TO select fiscal store time offset, fs number not found!!!");
        return false;
    }
    const std::string& text = foundCfgValue[0];
    // strtoull reports overflow only through errno and doesn't clear it on success, so an old
    // ERANGE would otherwise reject a good value.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        logERR_c(20, "%s : %s", "bool sqlWrapper::getFsTime(const string&, long int&)",
                 end == text.c_str() ? "no conversion" : "out of range");
        return false;
    }
    // Negative offsets survive the unsigned parse: "-180" wraps to 2^64 - 180, and the cast to a
    // two's complement long gives -180 again.
    offset = static_cast<long>(v);
    logERR_c(20, "%s:: fsNumber = %s, offset = %ld", "getFsTime", fsNumber.c_str(), offset);
    return true;
}

namespace {

const char* const kCreateDelayed =
    "CREATE TABLE IF NOT EXISTS DELAYED_REGISTRATIONS(TASK_ID         INTEGER NOT_NULL,REG_TYPE        INTEGER "
    "NOT_NULL,CASHIER_NAME    TEXT,CASHIER_INN     TEXT,JSON_REG_STRING TEXT    NOT NULL,REG_DATE        INTEGER NOT "
    "NULL,STATUS          INTEGER DEFAULT 0);";

// A whole decimal text as a signed 64-bit number.
bool ParseInt64(const std::string& text, int64_t& out)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be consumed: "12" passes, while "12x" stops at the x and fails, as
    // does an empty string. The output is written only on success.
    if (text.empty() || *end != '\0' || errno == ERANGE)
        return false;
    out = v;
    return true;
}

}  // namespace

bool sqlWrapper::storeDelayedRegistration(const JSON::JSON_REGISTRATION& task)
{
    const char* op = "storeDelayedRegistration";
    Convert convert;
    // An empty date becomes 0 and is rejected below together with anything that converts to zero
    // or less. This happens before the lock and the first query, so a bad date leaves the table
    // untouched.
    const time_t day = task.executeDate.empty() ? 0 : convert.dateToUnix(task.executeDate);
    if (day <= 0) {
        logERR_c(0, "%s:: Error, bad reg time!", op);
        return false;
    }
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = kCreateDelayed;
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "---- FAILED TO create table DELAYED_REGISTRATIONS!!! ----");
        return false;
    }
    // Rows with STATUS 0 are the pending ones. Removing them before the insert means that the new
    // task is the only pending one, while rows with another status stay. The statement has no
    // placeholders and relies on the binds cleared above.
    configQuery = "DELETE FROM DELAYED_REGISTRATIONS WHERE STATUS=0;";
    logERR_c(0, "%s:: configQuery = %s", op, configQuery.c_str());
    if (makeConfigRequest() != 0) {
        logERR_c(0, "%s:: FAILED to clear all not complite reg tasks from DELAYED_REGISTRATIONS!!! ----", op);
        return false;
    }
    // STATUS is not listed, so the new row takes the default 0 and counts as pending.
    configQuery = "INSERT INTO DELAYED_REGISTRATIONS(TASK_ID, REG_TYPE, CASHIER_NAME, CASHIER_INN, JSON_REG_STRING, "
                  "REG_DATE) VALUES(?, ?, ?, ?, ?, ?);";
    configBinds = {std::to_string(task.taskId), std::to_string(task.regType), task.cashierName, task.cashierInn,
                   task.regData, std::to_string(static_cast<long>(day))};
    if (makeConfigRequest() != 0) {
        logERR_c(0, "---- FAILED TO INSERT in table DELAYED_REGISTRATIONS!!! ----");
        return false;
    }
    return true;
}

// Picks the pending task with the earliest REG_DATE, despite the name. When no usable row is
// found, regDate is 0 and task.regData is emptied.
bool sqlWrapper::getLastDelayedRegistration(JSON::JSON_REGISTRATION& task, int64_t& regDate)
{
    const char* op = "getLastDelayedRegistration";
    regDate = 0;
    std::lock_guard<std::mutex> lock(configMutex);
    foundCfgValue.clear();
    updateConfigFlag = true;
    queryConfigRdy = false;
    configQuery = "SELECT REG_DATE,JSON_REG_STRING, TASK_ID, REG_TYPE, CASHIER_NAME, CASHIER_INN FROM "
                  "DELAYED_REGISTRATIONS WHERE STATUS=0 ORDER BY REG_DATE LIMIT 1; SELECT COUNT(*) FROM "
                  "DELAYED_REGISTRATIONS;";
    configBinds.clear();
    const int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED TO select last delayed registration!!!");
        return false;
    }
    logERR_c(0, "%s:: foundCfgValue.size() = %u", op, static_cast<unsigned>(foundCfgValue.size()));
    // Six values make one full row, in the order of the SELECT: date, JSON text, task id, type,
    // cashier name, cashier INN. The indexes below depend on that order.
    if (foundCfgValue.size() != 6) {
        logERR_c(0, "%s:: No values!", op);
        task.regData.clear();
        return false;
    }
    int64_t date = 0, id = 0, kind = 0;
    // All three numbers are parsed into locals first, so a bad one can't leave the task half
    // filled with new values.
    if (!ParseInt64(foundCfgValue[0], date) || !ParseInt64(foundCfgValue[2], id) ||
        !ParseInt64(foundCfgValue[3], kind)) {
        logERR_c(0, "%s : %s", op, "not a number");
        task.regData.clear();
        return false;
    }
    regDate = date;
    task.executeDate = Convert::getStrShortDate(static_cast<time_t>(date), false);
    task.regData = foundCfgValue[1];
    task.taskId = static_cast<uint64_t>(id);
    task.regType = static_cast<int32_t>(kind);
    task.cashierName = foundCfgValue[4];
    task.cashierInn = foundCfgValue[5];
    return true;
}

bool sqlWrapper::updateDelayRegStatus(const int64_t& regDate, DELAY_REG_STATUS status)
{
    std::lock_guard<std::mutex> lock(configMutex);
    // regDate is the value handed out by getLastDelayedRegistration. The STATUS = 0 condition
    // keeps rows that already have another status from being changed again. A true result says
    // that the request ran, not that a row matched.
    configQuery = "UPDATE DELAYED_REGISTRATIONS SET STATUS = ? WHERE REG_DATE=? AND STATUS = 0;";
    configBinds = {std::to_string(static_cast<int>(status)), std::to_string(regDate)};
    if (makeConfigRequest() != 0) {
        logERR_c(0, "%s:: FAILED to update status of delayed reg with date = %llu", "updateDelayRegStatus",
                 static_cast<unsigned long long>(regDate));
        return false;
    }
    return true;
}
