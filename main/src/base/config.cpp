// The configuration record: defaults, clearing, the key-to-member table and
// the plain-file backup of configDb.db. Records are used by one thread each;
// the backup runs on the menu thread at start-up and touches only
// /Varno/configDb.db and /Varno/Backup/.
#include "config.h"
#include "filesvo.h"

#include "logstore/logstore.h"
#include "platform/root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VARNO_REC_SENDER_EMAIL
// The vendor's sender address of e-mailed receipts, set at build time.
#define VARNO_REC_SENDER_EMAIL "receipts@localhost"
#endif
#ifndef VARNO_DEFAULT_ADMIN_PASSWORD
// Stands in only when the build does not define the macro itself. The constructor copies the value
// into DEFAULT_ADMIN_PASSWORD, and config_clear does not touch that member.
#define VARNO_DEFAULT_ADMIN_PASSWORD "6084"
#endif
#ifndef VARNO_DEFAULT_CASHIER_PASSWORD
#define VARNO_DEFAULT_CASHIER_PASSWORD "4927351"
#endif
#ifndef VARNO_EDITION_ADMIN_PASSWORD
#define VARNO_EDITION_ADMIN_PASSWORD "5930"
#endif
#ifndef VARNO_CABINET_UNBIND_PIN
#define VARNO_CABINET_UNBIND_PIN "00000"
#endif
#ifndef VARNO_FACTORY_AUTH_CODE
// Overridable at build time like the macros above; it reaches the rest of the program through the
// FACTORY_AUTH_CODE member that the constructor fills.
#define VARNO_FACTORY_AUTH_CODE "527316058263751"
#endif
#ifndef VARNO_SCREENSHOT_UPLOAD_HOST
#define VARNO_SCREENSHOT_UPLOAD_HOST ""
#endif

// Key order: the flag of each key's mask.
#define CONFIG_KEY_LIST(X) \
    X(CONFIG_VER, I32) \
    X(KKT_MODE, U8) \
    X(TERMINAL_MODE, U8) \
    X(FS_REPLACE_MODE, U8) \
    X(SHIFT_TIMER, U8) \
    X(VARNO_VERSION, TEXT) \
    X(KKT_REG_VERSION, TEXT) \
    X(ARTICLE, TEXT) \
    X(UUID, TEXT) \
    X(ETH_UP, FLAG) \
    X(IP_ADDRESS, TEXT) \
    X(MASK, TEXT) \
    X(ROUTER, TEXT) \
    X(WIFI_UP, FLAG) \
    X(NET_WIFI_NAME, TEXT) \
    X(NET_WIFI_KEY, I32) \
    X(NET_WIFI_SIGNAL, I32) \
    X(NET_PASS, TEXT) \
    X(FS_NUMBER, TEXT) \
    X(FS_NUMBER_COUNT, U16) \
    X(FS_NUMBERS_TABLE, LIST) \
    X(CASHIER_INN, TEXT) \
    X(ORGANIZATION_NAME, TEXT) \
    X(CALCULATION_ADDRESS, TEXT) \
    X(CALCULATION_PLACE, TEXT) \
    X(ORGANIZATION_INN, TEXT) \
    X(ORGANIZATION_KPP, TEXT) \
    X(KKT_REG_NUM, TEXT) \
    X(KKT_PLANT_NUM, TEXT) \
    X(TAX_SYSTEMS, U8) \
    X(CUR_TAX_SYSTEM, U8) \
    X(ENCRYPTION_SIGN, U8) \
    X(EXCISABLE_SIGN, U8) \
    X(CLC_SERVICE_SIGN, U8) \
    X(GAMBLING_SIGN, U8) \
    X(LOTTERY_SIGN, U8) \
    X(PAYING_AGENT_SIGN, U8) \
    X(OFD_CHOOSE, U8) \
    X(OFD_INN, TEXT) \
    X(OFD_SERVER_ADDRESS, TEXT) \
    X(OFD_NAME, TEXT) \
    X(OFD_SERVER_PORT, I32) \
    X(CHECK_RECEIPT_ADDRESS, TEXT) \
    X(OFD_SERVER_IP, TEXT) \
    X(OPEN_SHIFT_DATE, TEXT) \
    X(AGENT_MASK, U8) \
    X(CURRENT_AGENT, I32) \
    X(LOG_TYPE, U8) \
    X(IS_CABINET_ENABLE, FLAG) \
    X(START_TIME, LONG) \
    X(LAST_MSG_OFD, LONG) \
    X(NDS_FREE_PRICE, I32) \
    X(SCALE_TYPE, I32) \
    X(SCALE_SPEED, I32) \
    X(SCALE_PORT_NAME, TEXT) \
    X(SCALE_OPTIONS, OPTIONS) \
    X(SCANNER_TYPE, I32) \
    X(SCANNER_SPEED, I32) \
    X(SCANNER_PORT_NAME, TEXT) \
    X(SCANNER_OPTIONS, OPTIONS) \
    X(DNS_MAIN, TEXT) \
    X(DNS_ADD, TEXT) \
    X(ETH_MANUAL, FLAG) \
    X(AUTO_CASH_OUT, FLAG) \
    X(FFD_KKT_VER, U8) \
    X(BSO, U8) \
    X(KKT_SIGNS, U8) \
    X(ADD_KKT_SIGNS, U8) \
    X(AUTO_PRINTER_NUM, TEXT) \
    X(AUTO_OPEN_SHIFT, FLAG) \
    X(STAGE, I64) \
    X(INTERNET_RECIEPT, I32) \
    X(CONNECT_TO, I32) \
    X(CLOUD_REG_STATUS, I32) \
    X(CLOUD_TEL, TEXT) \
    X(CLOUD_PIN, TEXT) \
    X(CLOUD_ORG_FNS_NUM, TEXT) \
    X(CLOUD_KKT_FNS_NUM, TEXT) \
    X(CABINET_REG_EMAIL, TEXT) \
    X(CUR_DEPARTMENT, U8) \
    X(REC_SENDER_EMAIL, TEXT) \
    X(INC_POS, I32) \
    X(SOUND_BUTTON, FLAG) \
    X(CURRENT_ROUTE, TEXT) \
    X(CLOUD_GOODS, FLAG) \
    X(IS_2G_UP, FLAG) \
    X(IMAGE_SHIFT, U32) \
    X(LAST_FD, U64) \
    X(TARE_DEFAULT, U64) \
    X(IS_TARE_USE, FLAG) \
    X(FREE_PRICE_SALE, FLAG) \
    X(FREE_PRICE_SALE_MAX_SUM, U64) \
    X(BT_STATE, FLAG) \
    X(BT_PAIR, TEXT) \
    X(REVERT_VER, TEXT) \
    X(SALE_ALCOHOL, FLAG) \
    X(UTM_ADDRESS, TEXT) \
    X(UTM_PORT, U32) \
    X(UTM_TIMEOUT, LONG) \
    X(PRINT_EGAIS, FLAG) \
    X(CHECK_ALC_SALE_TIME, FLAG) \
    X(ALC_SALE_HR_START, I32) \
    X(ALC_SALE_HR_FINISH, I32) \
    X(ENTER_WEIGHT, FLAG) \
    X(TOBACCO_COST_FROM, U8) \
    X(SORT_TARIF, U8) \

namespace {

// Names are made by stringizing CONFIG_KEY_LIST, the same list that Config::field expands, so
// index n means the same key in both. Inserting a key in the middle renumbers the keys after it.
const char* const kKeyNames[] = {
#define KEY_NAME(name, type) #name,
    CONFIG_KEY_LIST(KEY_NAME)
#undef KEY_NAME
};
// Ties the list to the literal 106 in Config::keyName. When a key is added or removed, the build
// stops here until the number is changed, and the bound in keyName has to be changed with it.
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == 106, "one name per key");

}  // namespace

// Sets the scalar members and the built-in codes; members left out of the list, such as IP_ADDRESS
// and the other plain texts, rely on their own default construction. Defaults that are not zero,
// such as LOG_TYPE 3, NDS_FREE_PRICE 6 and INC_POS 1, are repeated in config_clear and have to be
// kept equal in both places.
Config::Config()
    : CONFIG_VER(0), KKT_MODE(0), TERMINAL_MODE(0), FS_REPLACE_MODE(0), SHIFT_TIMER(0), ETH_UP(false),
      ETH_MANUAL(false), WIFI_UP(false), NET_WIFI_KEY(0), NET_WIFI_SIGNAL(0), FS_NUMBER_COUNT(0), TAX_SYSTEMS(0),
      CUR_TAX_SYSTEM(0), CUR_DEPARTMENT(0), ENCRYPTION_SIGN(0), EXCISABLE_SIGN(0), CLC_SERVICE_SIGN(0),
      GAMBLING_SIGN(0), LOTTERY_SIGN(0), PAYING_AGENT_SIGN(0), OFD_CHOOSE(0), OFD_SERVER_PORT(0), AGENT_MASK(0),
      CURRENT_AGENT(0), LOG_TYPE(3), IS_CABINET_ENABLE(false), START_TIME(0), LAST_MSG_OFD(0), NDS_FREE_PRICE(6),
      SCALE_TYPE(0), SCALE_SPEED(0), SCALE_OPTIONS{}, SCANNER_TYPE(0), SCANNER_SPEED(0), SCANNER_OPTIONS{},
      AUTO_CASH_OUT(false), FFD_KKT_VER(0), FFD_FS_VER(0), FS_VALIDITY(0), BSO(0), KKT_SIGNS(0), ADD_KKT_SIGNS(0),
      AUTO_OPEN_SHIFT(false), STAGE(0), INTERNET_RECIEPT(1), CONNECT_TO(0), INC_POS(1), SOUND_BUTTON(false),
      CLOUD_GOODS(false), CLOUD_REG_STATUS(0), CABINET_REG_RESERVED(0), timeZone(0),
      REC_SENDER_EMAIL(VARNO_REC_SENDER_EMAIL), DEFAULT_ADMIN_PASSWORD(VARNO_DEFAULT_ADMIN_PASSWORD),
      DEFAULT_CASHIER_PASSWORD(VARNO_DEFAULT_CASHIER_PASSWORD), EDITION_ADMIN_PASSWORD(VARNO_EDITION_ADMIN_PASSWORD),
      CABINET_UNBIND_PIN(VARNO_CABINET_UNBIND_PIN),
      SCREENSHOT_UPLOAD_HOST(VARNO_SCREENSHOT_UPLOAD_HOST),
      FACTORY_AUTH_CODE(VARNO_FACTORY_AUTH_CODE),
      DATE_BLOCK{}, TOBACCO_COST_FROM(0), SORT_TARIF(0), FURTHER_INT(0),
      FURTHER_BYTE(0), FS_FLAGS{}, IS_2G_UP(false), ENTER_WEIGHT(true), IMAGE_SHIFT(0), NEED_SEND_TO_OFD(0),
      LAST_FD(0), TARE_DEFAULT(0), IS_TARE_USE(false), FREE_PRICE_SALE(true), FREE_PRICE_SALE_MAX_SUM(100000),
      BT_STATE(false), SALE_ALCOHOL(false), UTM_PORT(0), UTM_TIMEOUT(60), PRINT_EGAIS(false),
      CHECK_ALC_SALE_TIME(false), ALC_SALE_HR_START(10), ALC_SALE_HR_FINISH(22), convert(new Convert())
{
    // Done in the body because it calls through convert, which is sure to exist only once the
    // member initializers have run; the 0 given in the list is just a placeholder.
    timeZone = convert->getTimeZone();
}

// Maps a key index to the type tag and address of its member. The pointer leads into this object,
// so it is usable only while the Config lives. An index outside the list yields a null pointer
// with the tag I32, so callers must test the pointer and not the tag.
ConfigFieldRef Config::field(int index)
{
    // Counts through the expanded list: each generated test compares index with i and then steps
    // i. For index 1 the first test compares with 0 and fails, the second compares with 1 and
    // returns KKT_MODE as U8.
    int i = 0;
// The type column of the list has to be an enumerator of ConfigFieldType, and the name column a
// member of Config; a wrong entry fails to compile. That the tag fits the member's real type is
// not checked, because the address is passed on as void*.
#define KEY_FIELD(name, type) \
    if (index == i++) \
        return ConfigFieldRef{ConfigFieldType::type, static_cast<void*>(&name)};
    CONFIG_KEY_LIST(KEY_FIELD)
#undef KEY_FIELD
    return ConfigFieldRef{ConfigFieldType::I32, nullptr};
}

const char* Config::keyName(int index)
{
    // Indexes outside 0..105 give a null pointer, which lets a caller walk the keys from 0 until
    // null comes back.
    if (index < 0 || index >= 106)
        return nullptr;
    return kKeyNames[index];
}

// Puts the members named below back to their starting values and returns 0, or -1 for a null
// record. It is not the same as constructing a new record: members not named here, such as STAGE,
// LAST_FD, REC_SENDER_EMAIL, the UTM settings and the default passwords, keep what they hold. A
// new member must be added here by hand if clearing should reset it.
int config_clear(Config* cfg)
{
    if (!cfg) {
        logERR_c(0, "ERROR! config_clear() NULL POINTER!");
        return -1;
    }
    Config& c = *cfg;
    c.CONFIG_VER = 0;
    c.KKT_MODE = c.TERMINAL_MODE = c.FS_REPLACE_MODE = c.SHIFT_TIMER = 0;
    c.VARNO_VERSION.clear();
    c.KKT_REG_VERSION.clear();
    c.ARTICLE.clear();
    c.UUID.clear();
    c.ETH_UP = c.ETH_MANUAL = false;
    c.IP_ADDRESS.clear();
    c.MASK.clear();
    c.ROUTER.clear();
    c.DNS_MAIN.clear();
    c.DNS_ADD.clear();
    c.WIFI_UP = false;
    c.NET_WIFI_NAME.clear();
    c.NET_WIFI_KEY = c.NET_WIFI_SIGNAL = 0;
    c.NET_PASS.clear();
    c.FS_NUMBER.clear();
    c.FS_NUMBER_COUNT = 0;
    c.FS_NUMBERS_TABLE.clear();
    c.CASHIER_INN.clear();
    c.ORGANIZATION_NAME.clear();
    c.CALCULATION_ADDRESS.clear();
    c.CALCULATION_PLACE.clear();
    c.ORGANIZATION_INN.clear();
    c.ORGANIZATION_KPP.clear();
    c.KKT_REG_NUM.clear();
    c.KKT_PLANT_NUM.clear();
    c.TAX_SYSTEMS = c.CUR_TAX_SYSTEM = c.CUR_DEPARTMENT = 0;
    c.ENCRYPTION_SIGN = c.EXCISABLE_SIGN = c.CLC_SERVICE_SIGN = c.GAMBLING_SIGN = c.LOTTERY_SIGN = 0;
    c.PAYING_AGENT_SIGN = c.OFD_CHOOSE = 0;
    c.OFD_INN.clear();
    c.OFD_SERVER_ADDRESS.clear();
    c.OFD_NAME.clear();
    c.OFD_SERVER_PORT = 0;
    c.CHECK_RECEIPT_ADDRESS.clear();
    c.OFD_SERVER_IP.clear();
    c.OPEN_SHIFT_DATE.clear();
    c.AGENT_MASK = 0;
    c.CURRENT_AGENT = 0;
    c.LOG_TYPE = 3;
    c.IS_CABINET_ENABLE = false;
    c.START_TIME = c.LAST_MSG_OFD = 0;
    c.NDS_FREE_PRICE = 6;
    c.SCALE_TYPE = c.SCALE_SPEED = 0;
    c.SCALE_PORT_NAME.clear();
    std::memset(c.SCALE_OPTIONS, 0, sizeof c.SCALE_OPTIONS);
    c.SCANNER_TYPE = c.SCANNER_SPEED = 0;
    c.SCANNER_PORT_NAME.clear();
    std::memset(c.SCANNER_OPTIONS, 0, sizeof c.SCANNER_OPTIONS);
    c.AUTO_CASH_OUT = false;
    c.FFD_KKT_VER = c.FFD_FS_VER = 0;
    c.FS_VALIDITY = 0;
    c.BSO = c.KKT_SIGNS = c.ADD_KKT_SIGNS = 0;
    c.AUTO_PRINTER_NUM.clear();
    c.AUTO_OPEN_SHIFT = false;
    c.INTERNET_RECIEPT = 1;
    c.CONNECT_TO = 0;
    c.INC_POS = 1;
    c.SOUND_BUTTON = false;
    c.CLOUD_GOODS = true;
    c.CURRENT_ROUTE.clear();
    c.CLOUD_REG_STATUS = 0;
    c.CLOUD_TEL.clear();
    c.CLOUD_PIN.clear();
    c.CLOUD_ORG_FNS_NUM.clear();
    c.CLOUD_KKT_FNS_NUM.clear();
    // The zone is read again from the clock instead of being zeroed, since it describes the device
    // and not the stored settings. Without a converter it falls back to 0.
    c.timeZone = c.convert ? c.convert->getTimeZone() : 0;
    c.TOBACCO_COST_FROM = c.SORT_TARIF = 0;
    std::memset(c.FS_FLAGS, 0, sizeof c.FS_FLAGS);
    c.IMAGE_SHIFT = 0;
    c.NEED_SEND_TO_OFD = 0;
    return 0;
}

// The live database file; Platform_Path turns the register's path into the one used on the running
// platform, so callers should not build the path themselves.
std::string configDbPath()
{
    return Platform_Path("/Varno/configDb.db");
}

std::string configBackupPath()
{
    return Platform_Path("/Varno/Backup/configDb.db");
}

// Copies the live database over the previous backup. Returns false, with the reason logged, if the
// directory or the copy fails.
bool createBackupConfig()
{
    logINFO_c(0, "createBackupConfig() START");
    const std::string dir = Platform_Path("/Varno/Backup");
    // An existing directory is the normal case from the second backup on, so EEXIST is not an
    // error. mkdir makes one level only, so /Varno itself must already be there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        logERR_c(0, "createBackupConfig() can't create %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    // Source comes first, destination second. The result is 0 on success and otherwise an errno
    // value, which is why it goes to strerror directly and errno is not consulted.
    if (const int rc = FilesVO::replaceFileSynced(configDbPath(), configBackupPath(), 0600)) {
        logERR_c(0, "createBackupConfig() copy FAILED: %s", std::strerror(rc));
        return false;
    }
    return true;
}

bool isBackupConfigExist()
{
    // Usable means readable through and starting with the SQLite header: an
    // empty or foreign file would only be restored again at every start.
    int fd = ::open(configBackupPath().c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    // The array holds 15 characters and the closing zero, 16 bytes in all, which is exactly the
    // magic at the start of an SQLite 3 file. The zero is part of the comparison.
    static const char header[] = "SQLite format 3";
    char head[sizeof header] = {};
    // A file shorter than 16 bytes gives a short read and is refused here, before memcmp looks at
    // the contents.
    bool ok = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
              std::memcmp(head, header, sizeof header) == 0;
    char buf[16384];
    ssize_t n;
    // Reads the rest and throws the data away; the aim is to meet a read error now and not in the
    // middle of a restore. An interrupted read is repeated, another error ends the loop with
    // false, and a wrong header skips the loop.
    while (ok && (n = ::read(fd, buf, sizeof buf)) != 0)
        if (n < 0 && errno != EINTR)
            ok = false;
    ::close(fd);
    return ok;
}

// Puts the backup in place of the live database. It does not examine the backup's contents itself;
// that test is isBackupConfigExist, to be made beforehand.
bool restoreConfig()
{
    logINFO_c(0, "restoreConfig() START");
    const std::string db = configDbPath();
    // The file being replaced is kept aside, never thrown away.
    struct stat st;
    // If there is no live file there is nothing to keep, and the restore goes straight to the
    // copy.
    if (::stat(db.c_str(), &st) == 0) {
        char suffix[32];
        // The suffix is the system time in seconds, so restores at different seconds keep separate
        // files.
        std::snprintf(suffix, sizeof suffix, ".%ld", static_cast<long>(::time(nullptr)));
        const std::string aside = db + suffix;
        // A hard link gives the old file a second name without copying its data, so it must happen
        // before the replacement. It preserves the old contents as long as the replacement puts a
        // new file under the name and does not write into the old one. EEXIST means a file was
        // already kept in this second. Another failure is logged and the restore continues.
        if (::link(db.c_str(), aside.c_str()) != 0 && errno != EEXIST)
            logERR_c(0, "restoreConfig() can't keep %s: %s", aside.c_str(), std::strerror(errno));
    }
    if (const int rc = FilesVO::replaceFileSynced(configBackupPath(), db, 0600)) {
        logERR_c(0, "restoreConfig() copy FAILED: %s", std::strerror(rc));
        return false;
    }
    return true;
}
