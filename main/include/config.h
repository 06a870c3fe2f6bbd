// Config: the main program's configuration record, one member per
// configuration key (106 keys, numbered as their field masks) plus a few
// members that no key selects (fiscal-storage status, the time zone). It is
// never copied whole: FilesVO::cfg_data_copy moves the members a mask selects,
// and sqlWrapper::updateOptimized reads or writes them in configDb.db.
// A record belongs to the thread that made it; nothing here locks.
// Also here: clearing a record and the plain-file backup of configDb.db
// (kept in /Varno/Backup, written by copy, fsync and rename, so that the
// previous backup survives until the new one is complete).
#pragma once
#include "convert.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Width of the two option blocks (scales, scanner).
constexpr unsigned CONFIG_OPTIONS_SIZE = 64;

// How a key's member is held.
enum class ConfigFieldType { I32, U8, FLAG, U16, LONG, U32, U64, I64, TEXT, OPTIONS, LIST };

// A typed pointer to the member of one key.
struct ConfigFieldRef {
    ConfigFieldType type;
    void* ptr;
};

class Config {
public:
    Config();
    ~Config() = default;
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The member of key `index` (0..105); a null pointer outside that range.
    ConfigFieldRef field(int index);
    // The key's name, as its field mask is named; null outside 0..105.
    static const char* keyName(int index);

    int32_t CONFIG_VER;
    uint8_t KKT_MODE;
    uint8_t TERMINAL_MODE;
    uint8_t FS_REPLACE_MODE;
    uint8_t SHIFT_TIMER;
    std::string VARNO_VERSION;
    std::string REVERT_VER;
    std::string KKT_REG_VERSION;
    std::string ARTICLE;
    std::string UUID;
    bool ETH_UP;
    bool ETH_MANUAL;
    std::string IP_ADDRESS;
    std::string MASK;
    std::string ROUTER;
    std::string DNS_MAIN;
    std::string DNS_ADD;
    bool WIFI_UP;
    std::string NET_WIFI_NAME;
    int32_t NET_WIFI_KEY;
    int32_t NET_WIFI_SIGNAL;
    std::string NET_PASS;  // secret: never logged
    std::string FS_NUMBER;
    uint16_t FS_NUMBER_COUNT;  // entries of FS_NUMBERS_TABLE
    std::vector<std::string> FS_NUMBERS_TABLE;
    std::string CASHIER_INN;
    std::string ORGANIZATION_NAME;
    std::string CALCULATION_ADDRESS;
    std::string CALCULATION_PLACE;
    std::string ORGANIZATION_INN;
    std::string ORGANIZATION_KPP;
    std::string KKT_REG_NUM;
    std::string KKT_PLANT_NUM;
    uint8_t TAX_SYSTEMS;
    uint8_t CUR_TAX_SYSTEM;
    uint8_t CUR_DEPARTMENT;
    uint8_t ENCRYPTION_SIGN;
    uint8_t EXCISABLE_SIGN;
    uint8_t CLC_SERVICE_SIGN;
    uint8_t GAMBLING_SIGN;
    uint8_t LOTTERY_SIGN;
    uint8_t PAYING_AGENT_SIGN;  // also set when AGENT_MASK is read from the database
    uint8_t OFD_CHOOSE;
    std::string OFD_INN;
    std::string OFD_SERVER_ADDRESS;
    std::string OFD_NAME;
    int32_t OFD_SERVER_PORT;
    std::string CHECK_RECEIPT_ADDRESS;
    std::string OFD_SERVER_IP;
    std::string OPEN_SHIFT_DATE;
    uint8_t AGENT_MASK;
    int32_t CURRENT_AGENT;
    uint8_t LOG_TYPE;
    bool IS_CABINET_ENABLE;
    long START_TIME;
    long LAST_MSG_OFD;
    int32_t NDS_FREE_PRICE;
    int32_t SCALE_TYPE;
    int32_t SCALE_SPEED;
    std::string SCALE_PORT_NAME;
    char SCALE_OPTIONS[CONFIG_OPTIONS_SIZE];
    int32_t SCANNER_TYPE;
    int32_t SCANNER_SPEED;
    std::string SCANNER_PORT_NAME;
    char SCANNER_OPTIONS[CONFIG_OPTIONS_SIZE];
    bool AUTO_CASH_OUT;  // column AUTO_RESERVE
    uint8_t FFD_KKT_VER;
    uint8_t FFD_FS_VER;  // no key: the fiscal storage's FFD version
    uint16_t FS_VALIDITY;  // no key: the fiscal storage's key resource
    uint8_t BSO;
    uint8_t KKT_SIGNS;
    uint8_t ADD_KKT_SIGNS;
    std::string AUTO_PRINTER_NUM;
    bool AUTO_OPEN_SHIFT;
    int64_t STAGE;
    int32_t INTERNET_RECIEPT;
    int32_t CONNECT_TO;
    int32_t INC_POS;
    bool SOUND_BUTTON;
    bool CLOUD_GOODS;
    std::string CURRENT_ROUTE;
    int32_t CLOUD_REG_STATUS;
    std::string CLOUD_TEL;
    std::string CLOUD_PIN;  // secret: never logged
    std::string CLOUD_ORG_FNS_NUM;
    std::string CLOUD_KKT_FNS_NUM;
    std::string CABINET_REG_EMAIL;
    int32_t CABINET_REG_RESERVED;  // no key
    int32_t timeZone;  // no key: hours east of UTC, from Convert
    std::string REC_SENDER_EMAIL;
    // No key: default account passwords (secrets: never logged), set at build
    // time; the users store and the edition identity take them from here.
    std::string DEFAULT_ADMIN_PASSWORD;
    std::string DEFAULT_CASHIER_PASSWORD;
    std::string EDITION_ADMIN_PASSWORD;  // administrator of the bus and courier editions
    // The code the cabinet's unbinding request carries (a secret: never
    // logged or shown).
    std::string CABINET_UNBIND_PIN;
    // No key: the host of the development screenshot upload, set at build
    // time; empty (the default) uploads nothing.
    std::string SCREENSHOT_UPLOAD_HOST;
    // No key: the code that authorises the production run of a new register
    // (scanned at the bench), set at build time.
    std::string FACTORY_AUTH_CODE;
    std::string DATE_STR;  // no key: DDMMYY, "000000" when not set
    uint8_t DATE_BLOCK[32];  // no key
    uint8_t TOBACCO_COST_FROM;
    uint8_t SORT_TARIF;
    int32_t FURTHER_INT;  // no key
    uint8_t FURTHER_BYTE;  // no key
    uint8_t FS_FLAGS[4];  // no key: replacement needed, resources exhausted, overflow, critical error
    bool IS_2G_UP;
    bool ENTER_WEIGHT;
    uint32_t IMAGE_SHIFT;
    int32_t NEED_SEND_TO_OFD;  // no key: OFD backlog
    uint64_t LAST_FD;
    uint64_t TARE_DEFAULT;
    bool IS_TARE_USE;
    bool FREE_PRICE_SALE;
    uint64_t FREE_PRICE_SALE_MAX_SUM;
    bool BT_STATE;
    std::string BT_PAIR;
    bool SALE_ALCOHOL;
    std::string UTM_ADDRESS;
    uint32_t UTM_PORT;
    long UTM_TIMEOUT;
    bool PRINT_EGAIS;
    bool CHECK_ALC_SALE_TIME;
    int32_t ALC_SALE_HR_START;
    int32_t ALC_SALE_HR_FINISH;
    int32_t batteryVoltage = 0;  // no key: the fiscal core's backup battery (mV), 0 when unknown
    uint8_t fiscalMode = 0;  // no key: the fiscal core was in fiscal mode when last asked
    std::string fnValidBefore;  // no key: the storage's valid-before date, DDMMYY ("000000" none given)
    // No key: the sizes the statistics document reports, refreshed before each send.
    uint64_t goodsDbSize = 0;
    uint64_t usersDbSize = 0;
    uint64_t hotKeysDbSize = 0;

    std::unique_ptr<Convert> convert;
};

// Resets the record as after a first start: most keys to 0 or empty, the
// identity of later use (versions to roll back, stage, cabinet e-mail, the
// sale settings 85 and 87..103) kept. 0, or -1 for a null record.
int config_clear(Config* cfg);

// The backup of configDb.db in /Varno/Backup. createBackupConfig replaces it
// with a fresh copy (the old backup stays when the copy fails);
// isBackupConfigExist tells whether a readable SQLite file is there;
// restoreConfig puts it in place of configDb.db, keeping the replaced file
// beside it with a time stamp. True on success.
bool createBackupConfig();
bool isBackupConfigExist();
bool restoreConfig();

// Where these files lie (through the root).
std::string configDbPath();
std::string configBackupPath();
