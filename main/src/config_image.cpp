// IMAGE_CONFIG, VERSIONS and TIME_FS of configDb.db. Each operation holds the
// configuration lock for its own request; values go in as bound parameters.
#include "config_image.h"

#include "constants.h"
#include "logstore/logstore.h"

#include <cerrno>
#include <cstdlib>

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
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED TO update image config!!!");
        return true;
    }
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
    if (updateOptimized(0, ::UUID | ::ARTICLE | ::KKT_PLANT_NUM, &cfg) != 0) {
        logERR_c(0, "Error update table CONFIG!!!");
        return 1;
    }
    if (configImageDrop()) {
        logERR_c(0, "Error drop table IMAGE_CONFIG!!!");
        return 1;
    }
    return 0;
}

bool sqlWrapper::storeVersion(const std::string& version)
{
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
    if (foundCfgValue.size() != 1) {
        logERR_c(20, "FAILED TO select fiscal store time offset, fs number not found!!!");
        return false;
    }
    const std::string& text = foundCfgValue[0];
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
        logERR_c(20, "%s : %s", "bool sqlWrapper::getFsTime(const string&, long int&)",
                 end == text.c_str() ? "no conversion" : "out of range");
        return false;
    }
    offset = static_cast<long>(v);
    logERR_c(20, "%s:: fsNumber = %s, offset = %ld", "getFsTime", fsNumber.c_str(), offset);
    return true;
}
